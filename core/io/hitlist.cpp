/* Hit lists: text files of references to records kept elsewhere, one "URL [record]" entry per
 * line. Reading an entry opens the referenced source and reads that record; writing an ensemble
 * writes where it came from. */
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "kvor.h"
#include "io/fileinternal.h"

namespace {

constexpr const char *kBlank = " \t\n\r\v";
// Hit lists that refer to hit lists: deeper than this is taken for a cycle as well.
constexpr size_t kMaxNesting = 16;

bool isBlankLine(std::string_view s) { return s.find_first_not_of(kBlank) == std::string_view::npos; }

std::string_view trim(std::string_view s) {
    const size_t a = s.find_first_not_of(kBlank);
    if (a == std::string_view::npos) return {};
    const size_t b = s.find_last_not_of(kBlank);
    return s.substr(a, b - a + 1);
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// An entry: the URL and the record number after the first blank (0 when none). False when the
// text after the blank is not an unsigned decimal number followed only by white space, or the
// rest is no URL.
bool splitEntry(std::string_view line, std::string *url, unsigned long *recno) {
    line = trim(line);
    *recno = 0;
    const size_t blank = line.find(' ');
    if (blank != std::string_view::npos) {
        std::string_view num = trim(line.substr(blank + 1));
        if (num.empty() || num.find_first_not_of("0123456789") != std::string_view::npos || num.size() > 9)
            return false;
        *recno = std::stoul(std::string(num));
        line = line.substr(0, blank);
    }
    *url = std::string(line);
    return TSlooksLikeUrl(url->c_str()) != 0;
}

// The sources an entry may be read from: files, web and FTP servers and database rows. Pipes,
// mail addresses and the special channel names are never opened from a hit list.
bool openableSource(const std::string &url) {
    return startsWithNoCase(url, "file:") || startsWithNoCase(url, "http://") || startsWithNoCase(url, "ftp://") ||
           startsWithNoCase(url, "postgres://");
}

// The hit lists being read, innermost last, by device and inode (or name when not a local file).
struct Source {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;
    bool operator==(const Source &o) const { return name.empty() ? dev == o.dev && ino == o.ino : name == o.name; }
};
std::vector<Source> &reading() {
    static std::vector<Source> stack;
    return stack;
}

Source identify(FileInfo *fi) {
    Source s;
    struct stat st {};
    if (fi->fp && fi->fspecial == FSPEC_NORMAL && fstat(fileno(fi->fp), &st) == 0) {
        s.dev = st.st_dev;
        s.ino = st.st_ino;
    } else {
        s.name = fi->name ? fi->name : "?";
    }
    return s;
}

struct ReadingScope {
    explicit ReadingScope(const Source &s) { reading().push_back(s); }
    ~ReadingScope() { reading().pop_back(); }
};

// A compound field of the ensemble's property as text; empty when missing.
bool compoundField(EnsP ep, PropStaticP ps, const char *field, PropValueP *out) {
    const int idx = TSgetNamedFieldIndex(ps, field);
    PropAccess pac;
    if (idx < 0 || !TSneedValidPS(ps, ep, nullptr, &pac) || pac.slot < 0) return false;
    pval &v = ep->pval[pac.slot];
    if (!v.c.fields) return false;
    *out = &v.c.fields[idx];
    return true;
}

const char *text(PropValueP v) { return v && v->s ? v->s : ""; }

using kvorfile::withoutCredentials;

// The entry that tells where the ensemble came from, or empty.
std::string entryFor(EnsP ep) {
    PropStaticP db = TSgetPropDefinition(reinterpret_cast<PropCode>("E_DBASE"), 0);
    PropValueP host, port, database, table, oid;
    if (db && compoundField(ep, db, "host", &host) && compoundField(ep, db, "port", &port) &&
        compoundField(ep, db, "database", &database) && compoundField(ep, db, "table", &table) &&
        compoundField(ep, db, "oid", &oid)) {
        char buf[2048];
        snprintf(buf, sizeof buf, "postgres://%s:%ld/%s/%s/%ld 1\n", text(host), static_cast<long>(port->l),
                 text(database), text(table), static_cast<long>(oid->l));
        return buf;
    }
    PropStaticP url = TSgetPropDefinition(reinterpret_cast<PropCode>("E_URL"), 0);
    PropAccess pac;
    if (url && url->pvtype == P_STRING && TSneedValidPS(url, ep, nullptr, &pac) && pac.slot >= 0 &&
        ep->pval[pac.slot].s && !isBlankLine(ep->pval[pac.slot].s))
        return withoutCredentials(trim(ep->pval[pac.slot].s)) + " 1";
    PropStaticP file = TSgetPropDefinition(reinterpret_cast<PropCode>("E_FILE"), 0);
    PropValueP name, frec;
    if (file && compoundField(ep, file, "name", &name) && compoundField(ep, file, "frec", &frec) && name->s)
        return std::string("file:") + name->s + " " + std::to_string(static_cast<long>(frec->l));
    return {};
}

}  // namespace

extern "C" {

/* Recognises a hit list: entries after comments and blank lines; the fifth accepts, else at
 * least one by the end of the check lines. */
int TScheckHitFile(FileInfo *fi) {
    int entries = 0, len = 0;
    while (char *line = TSgetFileCheckLine(&len, fi)) {
        std::string_view l(line);
        if (isBlankLine(l) || trim(l).front() == '#') continue;
        std::string url;
        unsigned long recno;
        if (!splitEntry(l, &url, &recno)) return 0;
        if (++entries == 5) return 1;
    }
    return entries > 0 ? 1 : 0;
}

/* Skips one entry (copied to fcopy when given). */
int TSskipHitFile(FileInfo *fi, ErrorFuncP errf, int, FileInfo *fcopy) {
    int len = 0;
    while (char *line = TSgetFileLine(&len, fi)) {
        std::string_view l(line);
        if (fcopy) TSwriteFileLine((std::string(l) + (l.empty() || l.back() != '\n' ? "\n" : "")).c_str(), fcopy, 0, errf);
        if (isBlankLine(l) || trim(l).front() == '#') continue;
        fi->status.eor = EOR_ENS;
        fi->status.rc++;
        fi->status.error = 0;
        return 1;
    }
    if (!fi->status.eof) {
        fi->status.error = 1;
        return TSerror(errf, 29, fi->status.lc, static_cast<long>(fi->status.rc) - 1);
    }
    fi->status.eor = EOR_DATASET;
    fi->status.error = 0;
    return TSerror(errf, 26);
}

/* Reads the record the next entry refers to into ep. Only file, web, FTP and database sources are
 * opened; an entry that leads back into a hit list being read fails instead of recursing. */
int TSreadHitFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, EnsP ep) {
    int len = 0;
    char *line = nullptr;
    while ((line = TSgetFileLine(&len, fi)) != nullptr) {
        std::string_view l(line);
        if (!isBlankLine(l) && trim(l).front() != '#') break;
    }
    if (!line) return 0;
    // The entry is used up whatever becomes of it. A failed entry ends where the record loop
    // expects a record to end, so that it goes on with the next entry rather than skipping it.
    fi->status.rc++;
    fi->status.eor = rh ? static_cast<EorType>(rh->readscope) : EOR_ENS;
    std::string url;
    unsigned long recno = 0;
    if (!splitEntry(std::string_view(line), &url, &recno) || !openableSource(url))
        return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc) - 1);
    const Source self = identify(fi);
    if (reading().size() >= kMaxNesting) {
        TScustomError(errf, ERRLEV_FATAL, "Hit list `%s' refers to itself in line %ld",
                      fi->name ? fi->name : "", fi->status.lc);
        return 0;
    }
    ReadingScope scope(self);
    FileInfo *ref = TSopenFile(url.c_str(), "r", nullptr, 0, errf);
    if (!ref) return 0;
    if (ref->fmt == FILE_HIT) {
        const Source target = identify(ref);
        for (const Source &s : reading())
            if (s == target) {
                TScustomError(errf, ERRLEV_FATAL, "Hit list `%s' refers to itself in line %ld",
                              fi->name ? fi->name : "", fi->status.lc);
                TScloseFile(ref, 1);
                return 0;
            }
    }
    if (recno > 0 && !TSpositionFile(ref, recno, errf)) {
        TScloseFile(ref, 1);
        return 0;
    }
    EnsP got = ep;
    const int result = TSnextRecord(ref, errf, rh, ep ? ep->q : nullptr, &got, nullptr);
    TScloseFile(ref, 1);
    if (result) fi->status.eor = EOR_ENS;
    return result;
}

/* Writes the entry of the ensemble of cp: its database row, its URL (without credentials) or its
 * file and record; fails, writing nothing, when it has none. */
int TSwriteHitFile(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, ChemobjP cp) {
    if (!fi || !cp || !cp->control || !cp->control->father) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    std::string entry = entryFor(ep);
    if (entry.empty()) return 0;
    // Lines end in "\n"; the writer turns that into the write hint's end-of-line text.
    if (fi->status.rc < 2) {
        time_t now = time(nullptr);
        char when[64] = "";
        struct tm tmv {};
        if (localtime_r(&now, &tmv)) {
            asctime_r(&tmv, when);
            when[strcspn(when, "\n")] = '\0';
        }
        std::string comment = std::string("# TAVRIX database hitlist ") + when + " " + (mdata.user ? mdata.user : "") +
                              " " + (mdata.hostname ? mdata.hostname : "") + "\n";
        if (!TSwriteFileLine(comment.c_str(), fi, 0, errf)) return 0;
    }
    if (entry.back() != '\n') entry += "\n";
    if (!TSwriteFileLine(entry.c_str(), fi, 0, errf)) return 0;
    fi->status.rc++;
    return 1;
}

}  // extern "C"
