/* Mail and web message headers in front of an input, multipart messages split into file sets, the
 * file sets themselves, and the (empty) mailbox format. */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "io/fileinternal.h"
#include "io/tsfile.h"
#include "objects/tsfileutil.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

namespace {

// Decides whether the first lines of an input are a mail or web header, and either takes them into
// the file's mail data or puts the input back where it was. TSskipMailHeader drives this line by
// line, using mark and restore to undo what it has read. A multipart/mixed body goes on to
// splitParts, which copies each part to a temporary file and collects the files in a file set with
// the input as master. The file set functions share the links between set, master and members,
// which have to be set and cleared together. The mailbox functions do nothing and return 0.
const char kBlanks[] = " \t\r\n\v";

// Also true for an empty string.
bool blank(const std::string &l) { return l.find_first_not_of(kBlanks) == std::string::npos; }

bool startsNoCase(const std::string &l, const char *p) { return strncasecmp(l.c_str(), p, strlen(p)) == 0; }

// Runs of separators count as one and give no empty words: with comma and semicolon as separators,
// ",,a;b" gives a and b.
std::vector<std::string> words(const std::string &s, const char *seps) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t a = s.find_first_not_of(seps, i);
        if (a == std::string::npos) break;
        size_t b = s.find_first_of(seps, a);
        out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
        i = b == std::string::npos ? s.size() : b;
    }
    return out;
}

std::string stripAddress(std::string w) {
    while (!w.empty() && strchr("<\"=+", w.front())) w.erase(0, 1);
    while (!w.empty() && strchr(">\"=+", w.back())) w.pop_back();
    return w;
}

/* The address of a From: or Reply-To: line. */
std::string addressOf(const std::string &rest, bool fromline) {
    // The first word that looks like an address wins. It needs an at sign, or a first dot that is
    // not its last character, so "Dr." is passed over.
    std::vector<std::string> ws = words(rest, kBlanks);
    for (const std::string &w : ws) {
        size_t dot = w.find('.');
        if (w.find('@') != std::string::npos || (dot != std::string::npos && dot + 1 < w.size()))
            return stripAddress(w);
    }
    // A From: line may also name a local user without at sign or dot, such as <root>. This is
    // tried only after the whole line had no better match.
    if (fromline)
        for (const std::string &w : ws)
            if (w.size() >= 2 && w.front() == '<' && w.back() == '>') return stripAddress(w);
    return std::string();
}

/* A generic header line: a word of letters, digits and "-" directly followed by ":". */
bool genericHeader(const std::string &l) {
    // At least one character must precede the colon, and a blank inside the name rules the line
    // out: "X-Note: a" passes, "X Note: a" does not.
    size_t i = 0;
    while (i < l.size() && (isalnum(static_cast<unsigned char>(l[i])) || l[i] == '-')) ++i;
    return i > 0 && i < l.size() && l[i] == ':';
}

/* Header names that only real mail or web headers carry: a header must hold one of them. */
bool standardHeader(const std::string &l) {
    // The names include the colon, so that ordinary text such as "Dated" does not match.
    static const char *const names[] = {"from:", "to:", "cc:", "subject:", "date:", "content-type:",
                                        "content-transfer-encoding:", "mime-version:", "message-id:",
                                        "reply-to:", "received:", "return-path:", "server:",
                                        "content-length:", "last-modified:", "content-disposition:",
                                        "sender:", "x-mailer:", "user-agent:", "connection:",
                                        "content-encoding:", "transfer-encoding:", "etag:", "accept-ranges:"};
    for (const char *n : names)
        if (startsNoCase(l, n)) return true;
    return false;
}

// Replaces an owned string. An empty value stores null and counts as success; false means that the
// copy could not be allocated.
bool setString(char **slot, const std::string &v) {
    free(*slot);
    *slot = v.empty() ? nullptr : strdup(v.c_str());
    return v.empty() || *slot;
}

/* Where the input stands, to go back to it. */
struct Mark {
    // A file offset for positionable inputs, a read position in the look-ahead buffer for the
    // others. restore makes the same distinction.
    long pos;
    long lc;
};

Mark mark(FileInfo *fi) {
    Mark m{0, fi->status.lc};
    // Characters pushed back into the FileInfo have already been read from the stream, so they are
    // subtracted: offset 120 with 3 pushed back means position 117.
    if (TSfileIsPositionable(fi))
        m.pos = fi->fp ? ftell(fi->fp) - fi->nunget : 0;
    else
        m.pos = fi->ahead_readpos;
    return m;
}

void restore(FileInfo *fi, const Mark &m) {
    if (TSfileIsPositionable(fi)) {
        if (fi->fp) {
            clearerr(fi->fp);
            fseek(fi->fp, m.pos, SEEK_SET);
        }
        // The marked position already allows for pushed-back characters; keeping them would
        // deliver them twice.
        fi->nunget = 0;
    } else {
        fi->ahead_readpos = m.pos;
    }
    fi->status.lc = m.lc;
    // Looking ahead may have reached the end of the input, which no longer holds after going back.
    fi->status.eof = 0;
}

/* The next check line as a string; false at the end of the input. */
bool nextLine(FileInfo *fi, std::string &out) {
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    if (!l) return false;
    // Copies the line, so the text stays available while further lines are read.
    out.assign(l);
    return true;
}

/* A delimiter line of a multipart body: "--" and the boundary, then "--" or white space only. */
bool delimiterLine(const std::string &l, const std::string &boundary) {
    // The first test has to come first: it fails for lines shorter than two characters, for which
    // comparing from position 2 would throw.
    if (l.compare(0, 2, "--") != 0 || l.compare(2, boundary.size(), boundary) != 0) return false;
    // With the boundary abc, both "--abc" and "--abc--" are delimiters, but "--abcd" is not,
    // because a d remains.
    std::string rest = l.substr(2 + boundary.size());
    if (rest.compare(0, 2, "--") == 0) rest.erase(0, 2);
    return blank(rest);
}

bool closingDelimiter(const std::string &l, const std::string &boundary) {
    // The full delimiter test comes first and also makes sure that the line is long enough for the
    // second comparison.
    return delimiterLine(l, boundary) && l.compare(2 + boundary.size(), 2, "--") == 0;
}

/* Splits a multipart body into temporary files gathered in a file set whose master is fi. */
int splitParts(FileInfo *fi, const std::string &boundary, ErrorFuncP errf) {
    std::string line;
    // Text in front of the first delimiter is dropped. If the input ends before one is found,
    // there is nothing to split and the result is 0.
    for (;;) {
        if (!nextLine(fi, line)) return 0;
        if (delimiterLine(line, boundary)) break;
    }
    FileSet *fs = TSnewFileSet(2, errf);
    if (!fs) return 0;
    // A closing delimiter right at the start means a body without parts.
    bool more = !closingDelimiter(line, boundary);
    while (more) {
        std::string templ = std::string(TSgetCurrentTmpDir()) + "/wbXXXXXX";
        // mkostemp creates the file and puts its final name into templ, which is the name used
        // from here on. The flag keeps the descriptor from being inherited by programs started
        // later.
        int fd = mkostemp(templ.data(), O_CLOEXEC);
        if (fd < 0) break;
        TSregisterTmpFile(templ.c_str());
        FILE *out = fdopen(fd, "w");
        if (!out) {
            close(fd);
            unlink(templ.c_str());
            break;
        }
        int nonblank = 0;
        bool ok = true, havePending = false;
        // Each line is held back until the next one is read, since only then is it known whether
        // its line end is part of the content or of a delimiter.
        std::string pending;
        // Stays false if the input ends without a delimiter, so the last part is still kept but
        // the loop ends after it.
        more = false;
        while (nextLine(fi, line)) {
            if (delimiterLine(line, boundary)) {
                more = !closingDelimiter(line, boundary);
                /* the line end before a delimiter belongs to the delimiter */
                if (havePending && !pending.empty() && pending.back() == '\n') pending.pop_back();
                if (havePending && !pending.empty() && pending.back() == '\r') pending.pop_back();
                break;
            }
            if (!blank(line)) ++nonblank;
            if (havePending && fputs(pending.c_str(), out) < 0) ok = false;
            pending = line;
            havePending = true;
        }
        // Writes the last line held back, without its line end if a delimiter followed.
        if (havePending && fputs(pending.c_str(), out) < 0) ok = false;
        if (fclose(out) != 0) ok = false;
        // Parts with blank lines only, and parts that could not be written or added, are removed.
        // The continue goes on to the loop condition, so the parts after them are still read.
        if (!ok || nonblank == 0 || !TSappendFileSet(fs, templ.c_str(), 1, errf)) {
            unlink(templ.c_str());
            continue;
        }
        /* Part files are the layer's own: closing the member removes them. */
        FileInfo *member = fs->slots[fs->nfiles - 1].fi;
        if (member) member->flags |= FILEFLAG_SCRATCH;
    }
    // No usable part is not an error: the input simply gets no file set.
    if (fs->nfiles == 0) {
        TSdeleteFileSet(fs, 0);
        return 1;
    }
    // Set and master are linked only once there is a member. The back pointer lets
    // TSgetRealFileInfoP recognise the master and pass on to the current part.
    fi->fileset = fs;
    fs->fimaster = fi;
    return 1;
}

}  // namespace

extern "C" {

// Overwrites the pointers without freeing them, so it is for a new structure or one whose strings
// have been handed over to another owner.
void TSinitMailData(MailData *md) {
    if (!md) return;
    memset(md, 0, sizeof *md);
    md->nextchar = 4;
}

// Leaves null pointers behind, so a second call does no harm.
void TSfreeMailData(MailData *md) {
    if (!md) return;
    for (char **s : {&md->from, &md->replyto, &md->sessionkey, &md->signature, &md->mimeboundary, &md->mimetype}) {
        free(*s);
        *s = nullptr;
    }
    free(md->props);
    md->props = nullptr;
    md->nprops = 0;
    md->returnfmt = FILE_UNKNOWN;
}

// Makes the target own separate copies. Its old strings are freed first, so it must have been
// initialised; copying onto itself is refused because that would free the source.
void TScopyMailData(MailData *t, const MailData *s) {
    if (!t || !s || t == s) return;
    auto cp = [](char **dst, const char *src) {
        free(*dst);
        *dst = src ? strdup(src) : nullptr;
    };
    cp(&t->from, s->from);
    cp(&t->replyto, s->replyto);
    cp(&t->sessionkey, s->sessionkey);
    cp(&t->signature, s->signature);
    cp(&t->mimeboundary, s->mimeboundary);
    cp(&t->mimetype, s->mimetype);
    free(t->props);
    t->props = nullptr;
    t->nprops = 0;
    if (s->nprops > 0 && s->props) {
        t->props = static_cast<unsigned *>(malloc(sizeof(unsigned) * static_cast<size_t>(s->nprops)));
        if (t->props) {
            // The count is set only along with the array, so a failed allocation leaves an empty
            // list and not a count without data.
            memcpy(t->props, s->props, sizeof(unsigned) * static_cast<size_t>(s->nprops));
            t->nprops = s->nprops;
        }
    }
    t->returnfmt = s->returnfmt;
}

// Returns 1 both when a header was taken and when none was found and the input was put back. A
// result of 0 means that there was no line to read, the input ended within a content type, memory
// ran out or splitting failed.
int TSskipMailHeader(FileInfo *fi, ErrorFuncP errf) {
    if (!fi) return 0;
    const Mark start = mark(fi);
    MailData md;
    TSinitMailData(&md);
    // Frees the collected data on every way out. Where a header is accepted, the data is handed to
    // the file and md is reset, so that nothing is left here to free.
    struct Cleanup {
        MailData *m;
        ~Cleanup() { TSfreeMailData(m); }
    } cleanup{&md};
    // Becomes true once a line is seen that only a real header has. Until then, whatever was read
    // may be a data file's own text and has to be put back in full.
    bool multipart = false, standard = false;
    int propalloc = 0;
    // A line that starts with a blank or tab continues a header only right after one that allows
    // it.
    enum { NONE, CONTINUABLE } prev = NONE;
    std::string line;
    for (int n = 1;; ++n) {
        // The start of the current line, to give it back if it turns out to belong to the body.
        const Mark before = mark(fi);
        if (!nextLine(fi, line)) {
            /* The input ended inside what looked like a header: it was none. */
            if (n == 1) return 0;
            restore(fi, start);
            return 1;
        }
        if (n == 1 && blank(line) && (fi->wwwdata.flags & WWWDATA_INHEADER)) {
            /* An HTTP reply whose header is the status line alone: the blank line ends it. */
            fi->wwwdata.flags &= ~static_cast<unsigned long>(WWWDATA_INHEADER);
            // Resets the line count so that it runs from the start of the body and leaves out the
            // header.
            fi->status.lc = start.lc;
            return 1;
        }
        // The flag matters for the first line only.
        fi->wwwdata.flags &= ~static_cast<unsigned long>(WWWDATA_INHEADER);
        // A blank first line or a binary file means that there is no header, and the line goes
        // back unread.
        if (n == 1 && (blank(line) || (fi->flags & FILEFLAG_BINARY))) {
            restore(fi, before);
            return 1;
        }
        if (n > 1 && blank(line)) {
            if (!standard) {
                /* A blank line after text that is no mail or web header: a data file's own lines. */
                restore(fi, start);
                return 1;
            }
            /* The header ends here; the lines after it are the body. */
            fi->status.lc = start.lc;
            TSfreeMailData(&fi->maildata);
            // The structure copy passes ownership of the strings to the file, whose old ones were
            // freed just before. The reset of md must follow, or both would free the same memory.
            fi->maildata = md;
            TSinitMailData(&md);
            fi->maildata.nextchar = 4;
            // Both the multipart type and a boundary are needed; otherwise the body is left as one
            // input.
            if (multipart && fi->maildata.mimeboundary) return splitParts(fi, fi->maildata.mimeboundary, errf);
            return 1;
        }
        if (prev == CONTINUABLE && (line[0] == ' ' || line[0] == '\t')) continue;
        prev = NONE;
        // These status lines prove a web header by themselves. The shorter forms count only on the
        // first line.
        if (startsNoCase(line, "HTTP/1.0 200 OK") || startsNoCase(line, "HTTP 200 Document follows") ||
            (n == 1 && (startsNoCase(line, "HTTP/1.1 200") || startsNoCase(line, "HTTP/1.0 200")))) {
            standard = true;
            continue;
        }
        const unsigned char c0 = static_cast<unsigned char>(line[0]);
        // Header lines must start with a capital letter, so a line starting with a digit, blank or
        // small letter ends the header.
        if (!(c0 >= 'A' && c0 <= 'Z') || startsNoCase(line, "ID:")) {
            /* The body (or a data file) starts here. */
            if (n == 1 || !standard) {
                restore(fi, n == 1 ? before : start);
                return 1;
            }
            // Only the current line goes back, as it is the first one of the body; the header
            // lines before it stay consumed.
            restore(fi, before);
            fi->status.lc = start.lc;
            TSfreeMailData(&fi->maildata);
            fi->maildata = md;
            TSinitMailData(&md);
            return 1;
        }
        if (standardHeader(line)) standard = true;
        if (startsNoCase(line, "From: ")) {
            std::string a = addressOf(line.substr(6), true);
            if (!setString(&md.from, a)) return 0;
        } else if (startsNoCase(line, "Content-Transfer-Encoding: ")) {
            // If several words name an encoding, the last one counts. Unknown words change
            // nothing.
            for (const std::string &w : words(line.substr(27), kBlanks)) {
                if (strlazycmp(w.c_str(), "7bit") == 0) md.encoding = MAILENCODING_ASCII;
                else if (strlazycmp(w.c_str(), "8bit") == 0) md.encoding = MAILENCODING_ISO;
                else if (strlazycmp(w.c_str(), "base64") == 0) md.encoding = MAILENCODING_BASE64;
                else if (strlazycmp(w.c_str(), "quoted-printable") == 0) md.encoding = MAILENCODING_QUOTED;
                else if (strlazycmp(w.c_str(), "utf8") == 0) md.encoding = MAILENCODING_UTF8;
            }
        } else if (startsNoCase(line, "Content-Type: ")) {
            std::string value = line.substr(14);
            // Collects the continuation lines at once, since the boundary is often on one of them.
            // The first line that is no continuation is read too and must be put back for the main
            // loop.
            for (;;) {
                const Mark m2 = mark(fi);
                std::string next;
                if (!nextLine(fi, next)) return 0;
                if (!next.empty() && (next[0] == ' ' || next[0] == '\t')) {
                    value += " " + next;
                    continue;
                }
                restore(fi, m2);
                break;
            }
            // A repeated content type replaces the earlier one, even if the new line holds no
            // words.
            free(md.mimetype);
            md.mimetype = nullptr;
            bool first = true;
            // The first word is the type. From multipart/mixed; boundary="abc" come the words
            // multipart/mixed and boundary="abc".
            for (const std::string &w : words(value, " \t\r\n\v,:;")) {
                if (first) {
                    if (!setString(&md.mimetype, w)) return 0;
                    first = false;
                }
                if (strcasecmp(w.c_str(), "multipart/mixed") == 0) multipart = true;
                if (startsNoCase(w, "boundary=")) {
                    // Delimiter lines carry the boundary without quotes, so "abc" is stored as
                    // abc.
                    std::string b = w.substr(9);
                    while (!b.empty() && strchr("\" \t", b.front())) b.erase(0, 1);
                    while (!b.empty() && strchr("\" \t", b.back())) b.pop_back();
                    if (!setString(&md.mimeboundary, b)) return 0;
                }
            }
            prev = CONTINUABLE;
        } else if (line.compare(0, 10, "Reply-To: ") == 0) {
            std::string a = addressOf(line.substr(10), false);
            // Unlike for From:, a line without a usable address keeps the one found before.
            if (!a.empty() && !setString(&md.replyto, a)) return 0;
        } else if (startsNoCase(line, "Subject: ")) {
            // The subject may carry requests as words of the form key=value. A value ends at the
            // next blank, and other words are ignored.
            for (const std::string &w : words(line.substr(9), kBlanks)) {
                if (startsNoCase(w, "Props=")) {
                    for (const std::string &pn : words(w.substr(6), " \t\r\n\v,:;")) {
                        PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(pn.c_str()), 0);
                        if (!ps) continue;
                        unsigned id = ps->pid;
                        bool have = false;
                        // Each property is kept once, in the order of first mention; names without
                        // a definition were skipped above.
                        for (int i = 0; i < md.nprops; ++i) have = have || md.props[i] == id;
                        if (have) continue;
                        // Grows in steps of ten. If that fails, the old array still belongs to md
                        // and is freed on return.
                        if (md.nprops == propalloc) {
                            auto *g = static_cast<unsigned *>(
                                realloc(md.props, sizeof(unsigned) * static_cast<size_t>(propalloc + 10)));
                            if (!g) return 0;
                            md.props = g;
                            propalloc += 10;
                        }
                        md.props[md.nprops++] = id;
                    }
                } else if (startsNoCase(w, "SessionKey=")) {
                    if (!setString(&md.sessionkey, w.substr(11))) return 0;
                } else if (startsNoCase(w, "Signature=")) {
                    if (!setString(&md.signature, w.substr(10))) return 0;
                } else if (startsNoCase(w, "ReturnFormat=")) {
                    int f = TSdecodeFileFormatSpec(w.substr(13).c_str(), 0);
                    if (f > 0) md.returnfmt = static_cast<FileFormat>(f);
                }
            }
        } else if (startsNoCase(line, "From ")) {
            /* the separator line of a mailbox */
        } else if (genericHeader(line)) {
            // Accepted as part of a header, but no proof of one: data files may also have lines
            // with a name and a colon.
            prev = CONTINUABLE;
        } else {
            // A line that starts with a capital but has no header form is treated like any other
            // start of the body.
            if (n == 1 || !standard) {
                restore(fi, n == 1 ? before : start);
                return 1;
            }
            restore(fi, before);
            fi->status.lc = start.lc;
            TSfreeMailData(&fi->maildata);
            fi->maildata = md;
            TSinitMailData(&md);
            return 1;
        }
    }
}

/* ---- The mailbox format: nothing is recognised, read, written or skipped ---- */

int TScheckMailbox(FileInfo *) { return 0; }
int TSreadMailbox(FileInfo *, ErrorFuncP, ReadHint *, EnsP) { return 0; }
int TSwriteMailbox(FileInfo *, ErrorFuncP, WriteHint *, ChemobjP) { return 0; }
int TSskipMailbox(FileInfo *, ErrorFuncP, int, FileInfo *) { return 0; }

/* ---- File sets ---- */

FileSet *TSnewFileSet(int nslots, ErrorFuncP errf) {
    if (nslots <= 0) nslots = 10;
    auto *fs = static_cast<FileSet *>(calloc(1, sizeof(FileSet)));
    // Zeroed memory gives a set without files or master whose current slot is 0.
    if (fs) fs->slots = static_cast<FileSetSlot *>(calloc(static_cast<size_t>(nslots), sizeof(FileSetSlot)));
    if (!fs || !fs->slots) {
        free(fs);
        TSerror(errf, 1);
        return nullptr;
    }
    fs->nfilesalloc = nslots;
    return fs;
}

// Frees the set and, on request, closes its members. Without that request the open members stay
// with the caller.
int TSdeleteFileSet(FileSet *fs, int closemembers) {
    if (!fs) return 0;
    if (fs->fimaster && fs->fimaster->fileset == fs) fs->fimaster->fileset = nullptr;
    // The links back to the set are cleared in a pass of their own, so that no member refers to
    // the set while members are being closed.
    for (int i = 0; i < fs->nfiles; ++i)
        if (fs->slots[i].fi) fs->slots[i].fi->fileset = nullptr;
    for (int i = 0; i < fs->nfiles; ++i) {
        if (closemembers && fs->slots[i].fi) TScloseFile(fs->slots[i].fi, 1);
        free(fs->slots[i].name);
    }
    free(fs->slots);
    free(fs);
    return 1;
}

// Gives the slot index, or -1 if the file has no set or is linked to one without holding a slot,
// as a master can be.
int TSfindFileInFileSet(FileInfo *fi) {
    if (!fi || !fi->fileset) return -1;
    FileSet *fs = fi->fileset;
    for (int i = 0; i < fs->nfiles; ++i)
        if (fs->slots[i].fi == fi) return i;
    return -1;
}

int TSremoveFromFileSet(FileInfo *fi) {
    if (!fi || !fi->fileset) return 0;
    FileSet *fs = fi->fileset;
    // The set depends on its master, so removing the master closes the members and ends the set.
    if (fs->fimaster == fi) return TSdeleteFileSet(fs, 1);
    int i = TSfindFileInFileSet(fi);
    if (i < 0) return 0;
    free(fs->slots[i].name);
    for (int k = i; k + 1 < fs->nfiles; ++k) fs->slots[k] = fs->slots[k + 1];
    fs->nfiles--;
    // Keeps the same file current when one before it goes: with slot 3 current, removing slot 1
    // makes it slot 2. If the current file itself is removed, the index then means the file that
    // followed it.
    if (fs->curslot > i) fs->curslot--;
    fi->fileset = nullptr;
    // An empty set is freed at once, so callers must not use a set pointer they kept after
    // removing its last file.
    if (fs->nfiles == 0) TSdeleteFileSet(fs, 0);
    return 1;
}

// With open set, the file must open now or nothing is added. Otherwise only the name is stored and
// the file is opened when its turn comes.
int TSappendFileSet(FileSet *fs, const char *name, int open, ErrorFuncP errf) {
    if (!fs || !name) return 0;
    if (fs->nfiles == fs->nfilesalloc) {
        // The slot array may move here, so references to slots do not outlast an append.
        auto *g = static_cast<FileSetSlot *>(realloc(fs->slots, sizeof(FileSetSlot) * static_cast<size_t>(fs->nfilesalloc + 10)));
        if (!g) return 0;
        fs->slots = g;
        fs->nfilesalloc += 10;
    }
    FileInfo *member = nullptr;
    if (open) {
        member = TSopenFile(name, "r", nullptr, 0, errf);
        if (!member) return 0;
        member->fileset = fs;
    }
    char *copy = strdup(name);
    if (!copy) {
        if (member) {
            // The file never got a slot, so its link to the set is removed before it is closed.
            member->fileset = nullptr;
            TScloseFile(member, 0);
        }
        return 0;
    }
    fs->slots[fs->nfiles].name = copy;
    fs->slots[fs->nfiles].fi = member;
    fs->nfiles++;
    return 1;
}

FileInfo *TSnextFileFromSet(FileSet *fs, ErrorFuncP errf) {
    if (!fs) {
        TSerror(errf, 187);
        return nullptr;
    }
    // At the last file the current slot stays where it is, so a repeated call fails in the same
    // way.
    if (fs->curslot + 1 >= fs->nfiles) {
        TSerror(errf, 188);
        return nullptr;
    }
    fs->curslot++;
    FileSetSlot &s = fs->slots[fs->curslot];
    // A file added by name is opened on first use, while one that is already open is rewound to be
    // read from its start.
    if (!s.fi) {
        s.fi = TSopenFile(s.name, "r", nullptr, 0, errf);
        if (!s.fi) return nullptr;
        s.fi->fileset = fs;
    } else if (!TSrewindFile(s.fi, errf, 1)) {
        return nullptr;
    }
    return s.fi;
}

// Gives the current member if it still has input, otherwise the next one that has, opening files
// as needed.
FileInfo *TSnextReadableFileFromSet(FileInfo *fi, ErrorFuncP errf) {
    if (!fi || !fi->fileset) return nullptr;
    FileSet *fs = fi->fileset;
    if (fs->curslot >= fs->nfiles) return nullptr;
    FileSetSlot &s = fs->slots[fs->curslot];
    if (!s.fi) {
        s.fi = TSopenFile(s.name, "r", nullptr, 0, errf);
        if (!s.fi) return nullptr;
        s.fi->fileset = fs;
    }
    // Moves on past members at their end. No error function is passed, as running out of files is
    // a normal result here and gives null.
    FileInfo *m = s.fi;
    while (m && m->status.eof) m = TSnextFileFromSet(fs, nullptr);
    return m;
}

FileInfo *TSgetRealFileInfoP(FileInfo *fi) {
    if (!fi) return nullptr;
    FileSet *fs = fi->fileset;
    // A master stands for the current member of its set, which may be null if that file has not
    // been opened yet. Other files stand for themselves.
    if (fs && fs->fimaster == fi) return fs->curslot < fs->nfiles ? fs->slots[fs->curslot].fi : nullptr;
    return fi;
}

}  // extern "C"
