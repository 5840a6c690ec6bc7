// The molfile command: structure files opened under handles or for one call, records read into
// ensembles, ensembles written, records counted, skipped and copied.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "molfile_internal.h"
#include "tsscript.h"
#include "tshandles_internal.h"

using molfile::Call;
using molfile::sink;

namespace {

// Text for the error on an unknown subcommand, nothing more. The dispatch is the chain of
// comparisons in Tcl_MolfileCmd, so a new name has to be entered in both places.
constexpr const char *kSubcommands =
    "backspace,checkline,close,copy,count,delete,dup,get,getline,getword,list,loop,open,pushback,putline,read,"
    "rewind,scan,set,skip,string,reorg,toggle,truncate,write";

// Null counts as blank. The cast matters because isspace is undefined for a negative char, which
// bytes above 127 are where char is signed.
bool isBlank(const char *s) {
    if (!s) return true;
    while (*s && isspace(static_cast<unsigned char>(*s))) ++s;
    return !*s;
}

// Needs the prefix, at least one digit and then the end of the word: "file12" is a channel, while
// "file" and "file1.mol" are not and are opened as paths by cmdOpen.
bool isChannelName(const char *s) {
    const char *p = nullptr;
    if (!std::strncmp(s, "file", 4)) p = s + 4;
    else if (!std::strncmp(s, "sock", 4)) p = s + 4;
    if (!p || !isdigit(static_cast<unsigned char>(*p))) return false;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
    return *p == '\0';
}

// A loop running over the records of a file. A file closed by the body of its own loop ends the
// loop: the loop must not read from it again.
struct LoopGuard {
    FileInfo *fi;
    bool closed = false;
    LoopGuard *outer;

    // Guards form a chain that follows the C++ stack: a new one becomes the head and remembers the
    // former head. Nested loops are left in reverse order, so the destructor only has to put the
    // outer guard back.
    explicit LoopGuard(FileInfo *f) : fi(f), outer(innermost()) { innermost() = this; }
    ~LoopGuard() { innermost() = outer; }
    // A copy would run the destructor a second time and reset the head of the chain wrongly, hence
    // no copying.
    LoopGuard(const LoopGuard &) = delete;
    LoopGuard &operator=(const LoopGuard &) = delete;

    // The head lives in a function-local static: one chain for the process, whichever interpreter
    // runs the loop.
    static LoopGuard *&innermost() {
        static LoopGuard *top = nullptr;
        return top;
    }
    // The file is about to be closed (every file when none is named).
    static void closing(FileInfo *f) {
        // The whole chain is walked, not just its head, because an outer loop may run over the
        // same file as an inner one, and both must stop.
        for (LoopGuard *g = innermost(); g; g = g->outer)
            if (!f || g->fi == f) g->closed = true;
    }
};

const char *handleOf(FileInfo *fi) { return fi && fi->mfp ? fi->mfp->handle : ""; }

// A Tcl list of several files as one read-only set; the master is already open.
bool makeFileSet(FileInfo *master, int n, const char **names) {
    // Every name of the list is appended, the first included, although the master is already open
    // on it. On failure the half-built set is deleted here, but the master stays open and is the
    // caller's to close.
    FileSet *fs = TSnewFileSet(n, sink());
    if (!fs) return false;
    for (int i = 0; i < n; ++i) {
        // Pipes run only when a script opens one by name alone, never as a member of a set.
        if (TSlooksLikePipe(names[i]) || !TSappendFileSet(fs, names[i], 1, sink())) {
            // A pipe name stops the test above before TSappendFileSet is called, so nothing has
            // been reported yet and the warning is given here. Other failures had the error sink
            // passed to them.
            if (TSlooksLikePipe(names[i])) TScustomError(sink(), ERRLEV_WARNING, "a pipe cannot be a member of a file set");
            TSdeleteFileSet(fs, 1);
            return false;
        }
    }
    // Linked in both directions only after every member was accepted, so a master is not left
    // pointing to a deleted set.
    fs->fimaster = master;
    master->fileset = fs;
    return true;
}

// The third word as an open file: a handle, or a file opened for this call.
int resolveFile(Call &c) {
    // A word that is a known handle wins over a file of the same name. Otherwise the word is split
    // as a Tcl list, where more than one element means a file set. A file opened here is marked
    // temp, which makes Call::finish close it.
    const char *arg = c.argv[2];
    if (FileInfo *fi = TSdecodeMolfileHandle(arg, nullptr)) {
        c.fi = fi;
        return TCL_OK;
    }
    static const char *const appendModes[] = {"reorg", "reorganize", "set", "append", "write", "delete"};
    // Subcommands that change a file open it for appending, so its contents survive the opening;
    // the others get it read-only.
    const char *mode = "r";
    for (const char *s : appendModes)
        if (!std::strcmp(c.sub(), s)) mode = "a";
    int n = 0;
    const char **names = nullptr;
    if (Tcl_SplitList(c.ip, arg, &n, &names) != TCL_OK) return TCL_ERROR;
    // The words are copied and Tcl's block is freed at once, so none of the returns below has to
    // free it.
    std::vector<std::string> list(names, names + n);
    Tcl_Free(reinterpret_cast<char *>(names));
    const char *first = n ? list[0].c_str() : "";
    if (n > 1 && *mode == 'a') {
        // Refused before anything is opened, so the first file is left untouched.
        Tcl_SetResult(c.ip, const_cast<char *>("access to file sets is read-only"), TCL_STATIC);
        return TCL_ERROR;
    }
    // In append mode the test is W_OK, which fails for a path that does not exist: a mistyped
    // handle given to write or set is reported as such instead of creating a file of that name.
    // URLs, libraries and "stdin" pass without the access test.
    bool accessible = n && !TSlooksLikePipe(first) &&
                      (access(first, *mode == 'r' ? R_OK : W_OK) == 0 || TSlooksLikeUrl(first) ||
                       TSlooksLikeLibrary(first) == 1 || !std::strcmp(first, "stdin"));
    if (!accessible) {
        Tcl_ErrorResult(c.ip, "illegal molfile handle \"", arg, "\"", nullptr);
        return TCL_ERROR;
    }
    FileInfo *fi = TSopenFile(first, mode, nullptr, 1, sink());
    if (!fi) {
        Tcl_ErrorResult(c.ip, "file, channel, library or URL \"", arg, "\" is not accessible", nullptr);
        return TCL_ERROR;
    }
    if (n > 1) {
        std::vector<const char *> ptrs;
        for (const auto &s : list) ptrs.push_back(s.c_str());
        if (!makeFileSet(fi, n, ptrs.data())) {
            // The file is not yet entered in the call, so Call::finish would not find it and it
            // has to be closed by hand.
            TScloseFile(fi, 0);
            TStransferErrorString(c.cmd(), c.sub(), "failed:");
            if (c.ip != globcontrol.tclip) Tcl_SetObjResult(c.ip, Tcl_GetObjResult(globcontrol.tclip));
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(c.ip);
    c.fi = fi;
    // From here on an exit that bypasses Call::finish would leave the file open.
    c.temp = true;
    return TCL_OK;
}

// ---- open, close, dup, toggle ----

int cmdOpen(Call &c) {
    // Three words give the name alone, four add the mode, and five add a single word that should
    // be a format. From six on, attribute and value pairs follow the mode, so the total must be
    // even: "open f w format x" has six words.
    if (c.argc > 5 && c.argc % 2) return c.usage("bad subcommand arguments:", "filename ?mode? ?attribute value?");
    std::string name = c.argv[2];
    if (TSlooksLikePipe(name.c_str())) {
        // The command line of a pipe stays one name.
        const char *one = c.argv[2];
        // Merging a single word quotes it, so "|prog a b" becomes "{|prog a b}" and the split
        // below yields one element instead of three.
        char *merged = Tcl_Merge(1, &one);
        name = merged;
        Tcl_Free(merged);
    }
    int n = 0;
    const char **names = nullptr;
    if (Tcl_SplitList(c.ip, name.c_str(), &n, &names) != TCL_OK) return TCL_ERROR;
    std::vector<std::string> list(names, names + n);
    Tcl_Free(reinterpret_cast<char *>(names));
    if (!n) return c.error("no file or file set specified");
    const char *mode = c.argc > 3 ? c.argv[3] : nullptr;
    // Points into list, so list must not change while first is in use.
    const char *first = list[0].c_str();
    // A set opened for writing is refused before its first file is opened (and emptied).
    if (n > 1 && mode && (*mode == 'w' || *mode == 'a')) return c.error("cannot open file set for writing");
    FileInfo *fi;
    if (isChannelName(first)) {
        ClientData stream = nullptr;
        // A missing or empty mode reads, as do modes starting with r or p; any other mode takes
        // the channel for output.
        bool reading = !mode || !*mode || *mode == 'r' || *mode == 'p';
        // The 1 asks Tcl to check the direction: a channel not open for the access wanted gives an
        // error here.
        if (Tcl_GetOpenFile(c.ip, first, reading ? 0 : 1, 1, &stream) != TCL_OK) return TCL_ERROR;
        // The stream is already open and is handed over with one of two special names in place of
        // a path.
        fi = TSopenFile(reading ? "uSeInPuT" : "uSeOuTpUt", mode ? mode : (reading ? "r" : "w"),
                        static_cast<FILE *>(stream), 1, sink());
    } else {
        if (n > 1 && TSlooksLikePipe(first)) {
            TScustomError(sink(), ERRLEV_WARNING, "a pipe cannot be a member of a file set");
            return c.failed();
        }
        // The script asked for this name, so a pipe form may run its command.
        fi = TSopenFileEx(first, mode ? mode : "r", nullptr, 1, n == 1 ? TSOPEN_ALLOW_PIPE : 0, sink());
    }
    if (!fi) return c.failed();
    if (n > 1) {
        // The test before opening saw just the first letter of the mode; this one asks the opened
        // file itself.
        if (fi->writable) {
            TScloseFile(fi, 0);
            return c.error("cannot open file set for writing");
        }
        std::vector<const char *> ptrs;
        for (const auto &s : list) ptrs.push_back(s.c_str());
        if (!makeFileSet(fi, n, ptrs.data())) {
            TScloseFile(fi, 0);
            return c.failed();
        }
    }
    // The handle has to exist before the attributes are set, since the set command below finds the
    // file by it.
    if (!TSallocateFileHandle(c.ip, fi)) {
        TScloseFile(fi, 0);
        return TCL_ERROR;
    }
    std::string handle = handleOf(fi);
    int fmt = -1;
    // A single extra word is tried as a format name first. If it is none, fmt stays negative and
    // the word goes to the set command below; that makes four words, which setValues refuses with
    // its usage message, and the file is closed again.
    if (c.argc == 5) {
        fmt = TSdecodeFileFormatSpec(c.argv[4], 1);
        if (fmt >= 0) TSsetFileFormat(fi, static_cast<FileFormat>(fmt), sink());
    }
    if (c.argc >= 6 || (c.argc == 5 && fmt < 0)) {
        // The pairs run as a "set" on the new handle, so they get the same checks as in a script.
        // Evaluating it overwrites the interpreter result, which is why the handle is stored only
        // at the end.
        std::vector<const char *> words{c.cmd(), "set", handle.c_str()};
        for (int i = 4; i < c.argc; ++i) words.push_back(c.argv[i]);
        if (TSevalWords(c.ip, 0, static_cast<int>(words.size()), words.data()) != TCL_OK) {
            TScloseFile(fi, 0);
            return TCL_ERROR;
        }
    }
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(handle.c_str(), -1));
    return TCL_OK;
}

// Runs before any file is resolved, so its words are taken purely as handles and no file is opened
// just to be closed. Words that are no handle are passed over; the result is the number of words
// given.
int cmdClose(Call &c) {
    if (c.argc == 3 && !std::strcmp(c.argv[2], "all")) {
        LoopGuard::closing(nullptr);
        Tcl_SetObjResult(c.ip, Tcl_NewIntObj(TScloseAllFiles()));
        return TCL_OK;
    }
    for (int i = 2; i < c.argc; ++i)
        if (FileInfo *fi = TSdecodeMolfileHandle(c.argv[i], nullptr)) {
            // Loops are told first, while the pointer still names an open file; a loop woken after
            // the close must find its guard already marked.
            LoopGuard::closing(fi);
            TScloseFile(fi, 1);
        }
    Tcl_SetObjResult(c.ip, Tcl_NewIntObj(c.argc - 2));
    return TCL_OK;
}

// A file set is refused. On success the original is finished before the result is set, so that
// closing a file opened for this call cannot replace the new handle as the result.
int cmdDup(Call &c) {
    if (c.argc != 3) return c.usage("bad subcommand arguments:", "filehandle");
    if (c.fi->fileset) return c.error("cannot duplicate file set");
    FileInfo *copy = TSdupFile(c.fi, sink());
    if (!copy) return c.failed();
    if (!TSallocateFileHandle(c.ip, copy)) {
        TScloseFile(copy, 0);
        return c.tclError();
    }
    std::string handle = handleOf(copy);
    c.finish(TCL_OK);
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(handle.c_str(), -1));
    return TCL_OK;
}

int cmdToggle(Call &c) {
    if (c.argc != 3) return c.usage("bad subcommand arguments:", "filehandle");
    if (c.fi->fileset) return c.error("cannot toggle file set");
    if (!TStoggleFile(c.fi, sink())) return c.error("cannot toggle piped/special file");
    Tcl_ResetResult(c.ip);
    return c.ok();
}

// ---- Records ----

bool evalCount(Call &c, const char *word, long &count) {
    // The word is a Tcl expression, so "2*5" counts as 10. On failure Tcl's own message stays in
    // the interpreter.
    return Tcl_ExprLong(c.ip, word, &count) == TCL_OK;
}

// Adds the handles of all ensembles of the reaction that ep belongs to. With a count of one they
// go directly into the result, as in "a b"; otherwise each reaction becomes a sublist, as in "{a
// b} {c d}", so that the script can tell the records apart.
void appendReaction(Call &c, EnsP ep, bool countGivenAsOne, Tcl_Obj *result) {
    auto rp = reinterpret_cast<ReactionP>(ep->R->father);
    Tcl_Obj *inner = countGivenAsOne ? result : Tcl_NewListObj(0, nullptr);
    // Empty slots in the reaction are skipped, and a missing reaction adds nothing.
    for (int i = 0; rp && i < rp->nens; ++i)
        if (rp->ens[i]) Tcl_ListObjAppendElement(nullptr, inner, Tcl_NewStringObj(rp->ens[i]->handle, -1));
    if (!countGivenAsOne) Tcl_ListObjAppendElement(c.ip, result, inner);
}

// Reads records from the present position and returns their handles. Just the first record can go
// into an ensemble named by the script; later ones are read with a null target. A named dataset is
// passed along for each record.
int cmdRead(Call &c) {
    if (c.argc < 3 || c.argc > 5)
        return c.usage("bad subcommand arguments:", "filehandle ?queuehandle|enshandle? ?#records|all?");
    if (!c.fi->readable) return c.quoted("file handle \"", c.argv[2], "\" is not readable");
    EnsP target = nullptr;
    ControlP dataset = nullptr;
    const char *where = c.argc > 3 && *c.argv[3] ? c.argv[3] : nullptr;
    if (!TSgetEnsOrQueue(c.ip, where, &target, &dataset)) return c.tclError();
    long count = 1;
    bool all = false, countIsOne = true;
    if (c.argc > 4 && !isBlank(c.argv[4])) {
        if (!std::strcmp(c.argv[4], "all")) {
            all = true;
        } else if (!evalCount(c, c.argv[4], count)) {
            return c.tclError();
        }
        // Taken from the number as written, before it is adjusted: a negative count reads to the
        // end, and 0 reads one record but keeps the sublist form for reactions.
        countIsOne = !all && count == 1;
        if (count < 0) all = true;
        if (count == 0) count = 1;
    }
    Tcl_ResetResult(c.ip);
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    // The reference held here keeps the list alive until it is handed over. Every way out below
    // this line has to give it up.
    Tcl_IncrRefCount(result);
    bool first = true;
    for (;;) {
        EnsP ep = first ? target : nullptr;
        first = false;
        if (!TSnextRecord(c.fi, sink(), nullptr, dataset, &ep, nullptr)) {
            // For a file set the end may show on the set or on the member being read, so both are
            // asked, and no current member also counts as the end. Reaching the end is the normal
            // finish for "all"; with a fixed count, running out of records is an error.
            FileInfo *real = TSgetRealFileInfoP(c.fi);
            bool atEnd = c.fi->status.eof || !real || real->status.eof;
            if (all && atEnd) break;
            Tcl_DecrRefCount(result);
            return c.failed();
        }
        if (ep && ep->R && ep->R->father)
            appendReaction(c, ep, countIsOne, result);
        else if (ep)
            Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(ep->handle, -1));
        // With a count of 3 it drops to 2, 1 and 0 and stops after the third record.
        if (!all && --count <= 0) break;
    }
    Tcl_SetObjResult(c.ip, result);
    Tcl_DecrRefCount(result);
    return c.ok();
}

int cmdWrite(Call &c) {
    if (!c.fi->writable) return c.quoted("file handle \"", c.argv[2], "\" is not writable");
    // Without a usable format there is no record writer: the call flushes the stream, leaves the
    // remaining words alone and succeeds. The range test must come before filetab is indexed.
    if (c.fi->fmt < 0 || c.fi->fmt >= FILETAB_SIZE || !filetab[c.fi->fmt].bio.name) {
        if (c.fi->fp) std::fflush(c.fi->fp);
        Tcl_ResetResult(c.ip);
        return c.ok();
    }
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(result);
    // Releases the list, then closes through the call. With true the message already in the
    // interpreter stays; with false it is fetched from the file layer.
    auto fail = [&](bool tclerror) {
        Tcl_DecrRefCount(result);
        return tclerror ? c.tclError() : c.failed();
    };
    for (int i = 3; i < c.argc; ++i) {
        int n = 0;
        const char **elems = nullptr;
        if (Tcl_SplitList(c.ip, c.argv[i], &n, &elems) != TCL_OK) return fail(true);
        std::vector<std::string> list(elems, elems + n);
        Tcl_Free(reinterpret_cast<char *>(elems));
        for (const std::string &e : list) {
            // Each element is tried as ensemble, dataset and file in turn. The null interpreter is
            // passed because a miss here is no error yet; the message is set once all three have
            // failed.
            if (EnsP ep = TSdecodeEnsHandle(nullptr, e.c_str())) {
                if (!TSwriteRecord(c.fi, sink(), nullptr, ep)) return fail(false);
                Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(ep->handle, -1));
            } else if (DatasetP dp = TSdecodeDatasetHandle(nullptr, e.c_str())) {
                for (ChemobjP cp = dp->q.first; cp; cp = cp->next) {
                    auto ep2 = reinterpret_cast<EnsP>(cp);
                    if (!TSwriteRecord(c.fi, sink(), nullptr, ep2)) return fail(false);
                    Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(ep2->handle, -1));
                }
            } else if (FileInfo *src = TSdecodeMolfileHandle(e.c_str(), nullptr); src && src->readable) {
                // Copies the source from its present position on. The ensembles read are temporary
                // and destroyed after writing, so unlike those of the other two branches they do
                // not appear in the result.
                for (;;) {
                    EnsP rec = nullptr;
                    if (!TSnextRecord(src, sink(), nullptr, nullptr, &rec, nullptr)) break;
                    int ok = TSwriteRecord(c.fi, sink(), nullptr, rec);
                    TSdestroyEns(rec, sink());
                    if (!ok) return fail(false);
                }
            } else {
                Tcl_DecrRefCount(result);
                Tcl_ErrorResult(c.ip, "handle \"", e.c_str(),
                                "\" represents neither an ensemble nor a dataset, nor a (readable) molfile handle",
                                nullptr);
                return c.tclError();
            }
        }
    }
    Tcl_SetObjResult(c.ip, result);
    Tcl_DecrRefCount(result);
    return c.ok();
}

// Writes an ensemble to a scratch file and returns the text. The third word is an ensemble, not a
// file, so this runs before resolveFile; c.fi stays null, and the scratch file has to be closed on
// each exit by hand.
int cmdString(Call &c) {
    if (!(c.argc == 3 || (c.argc >= 5 && c.argc % 2 == 1)))
        return c.usage("bad subcommand arguments:", "ehandle ?attribute value?..");
    EnsP ep = TSdecodeEnsHandle(c.ip, c.argv[2]);
    if (!ep) return TCL_ERROR;
    FileInfo *sf = TSscratchFile(1, sink());
    if (!sf) return c.failed();
    // Needed so that the set command below can name the scratch file; a null interpreter is
    // passed.
    TSallocateFileHandle(nullptr, sf);
    // A default, set ahead of the pairs so that a "format" among them replaces it.
    TSsetFileFormat(sf, FILE_MOLFILE, sink());
    if (c.argc >= 5) {
        std::string handle = handleOf(sf);
        std::vector<const char *> words{c.cmd(), "set", handle.c_str()};
        for (int i = 3; i < c.argc; ++i) words.push_back(c.argv[i]);
        if (TSevalWords(c.ip, 0, static_cast<int>(words.size()), words.data()) != TCL_OK) {
            TScloseFile(sf, 0);
            return TCL_ERROR;
        }
    }
    if (!TSwriteRecord(sf, sink(), nullptr, ep)) {
        TScloseFile(sf, 0);
        return c.failed();
    }
    // The text is read back through the stream it was written to, so that stream must first go
    // back to the start.
    TSrewindFile(sf, sink(), 0);
    std::string text;
    if (sf->fp) {
        std::fflush(sf->fp);
        std::vector<char> chunk(100000);
        size_t got;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), sf->fp)) > 0) text.append(chunk.data(), got);
    }
    TScloseFile(sf, 1);
    Tcl_SetObjResult(c.ip, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
    return TCL_OK;
}

int cmdLoop(Call &c) {
    if (c.argc != 5 && c.argc != 6) return c.usage("wrong #args: should be \"", " filehandle var body ?max?\"");
    // -1 stands for no limit.
    long max = -1;
    if (c.argc == 6 && !evalCount(c, c.argv[5], max)) return c.tclError();
    // Tried before the first record is read, so a variable that cannot be set fails without moving
    // the file.
    if (!Tcl_SetVar(c.ip, c.argv[3], "", TCL_LEAVE_ERR_MSG)) return c.tclError();
    long done = 0;
    bool readFailed = false;
    // Stays on the chain while the body runs, which is how a close inside the body reaches this
    // loop.
    LoopGuard guard{c.fi};
    for (;;) {
        EnsP ep = nullptr;
        if (!TSnextRecord(c.fi, sink(), nullptr, nullptr, &ep, nullptr) || !ep) {
            readFailed = true;
            break;
        }
        ++done;
        std::string handle = ep->handle;
        if (!Tcl_SetVar(c.ip, c.argv[3], handle.c_str(), TCL_LEAVE_ERR_MSG)) {
            TSdestroyEns(ep, sink());
            return c.tclError();
        }
        // The loop destroys the ensemble itself after the body, so the body must not delete it
        // first. The mark is taken off again before the destroy.
        ep->status.undeletable = 1;
        // Without this, Tcl_Eval outside any running script turns break, continue and return from
        // the body into errors.
        Tcl_AllowExceptions(c.ip);
        int rc = Tcl_Eval(c.ip, c.argv[4]);
        ep->status.undeletable = 0;
        TSdestroyEns(ep, sink());
        // Has to come before any further use of c.fi, since the body may have closed it.
        if (guard.closed) {
            // The body closed the file: the loop ends with the records read so far.
            if (rc == TCL_ERROR) return c.tclError();
            Tcl_SetObjResult(c.ip, Tcl_NewLongObj(done));
            return c.ok();
        }
        if (rc == TCL_ERROR) return c.tclError();
        // A return in the body ends the loop and leaves the body's result in place of the record
        // count. Break also ends it, but the count is returned and includes the current record;
        // continue goes on like a normal end of the body.
        if (rc == TCL_RETURN) return c.ok();
        if (rc == TCL_BREAK) break;
        if (max != -1 && done >= max) break;
    }
    if (readFailed) {
        // The same end test as in cmdRead: running out of records is the normal finish, anything
        // else an error.
        FileInfo *real = TSgetRealFileInfoP(c.fi);
        bool atEnd = c.fi->status.eof || !real || real->status.eof;
        if (!atEnd) return c.failed();
    }
    Tcl_SetObjResult(c.ip, Tcl_NewLongObj(done));
    return c.ok();
}

// Moves to the given record if there is one, then copies count records, one by default, to the
// output, which is stdout unless named. Records are not turned into ensembles here.
int cmdCopy(Call &c) {
    if (c.argc < 3 || c.argc > 6) return c.usage("bad subcommand arguments:", "filehandle ?record? ?count? ?outfile?");
    if (!c.fi->readable) return c.error("cannot copy from output file");
    if (c.argc > 3) {
        unsigned long rec;
        if (!Tcl_GetUnsignedLong(c.ip, c.argv[3], 0, &rec)) return c.tclError();
        if (!TSpositionFile(c.fi, rec, sink())) return c.failed();
    }
    long count = 1;
    bool toEnd = false;
    if (c.argc > 4) {
        // Any word starting with e means up to the end of the file; other words are evaluated as a
        // number.
        if (c.argv[4][0] == 'e')
            toEnd = true;
        else if (!evalCount(c, c.argv[4], count))
            return c.tclError();
    }
    FileInfo *out = nullptr;
    // An output opened here is closed here, while one given by molfile handle belongs to the
    // script and stays open. Stdout is closed without the finishing step.
    bool ownOut = true, standard = false;
    if (c.argc > 5) {
        const char *o = c.argv[5];
        if (!std::strncmp(o, "file", 4) || !std::strncmp(o, "sock", 4)) {
            ClientData stream = nullptr;
            if (Tcl_GetOpenFile(c.ip, o, 1, 1, &stream) != TCL_OK) return c.tclError();
            out = TSopenFile("uSeOuTpUt", "a", static_cast<FILE *>(stream), 0, sink());
        } else if (!std::strncmp(o, "molfile", 7)) {
            out = TSdecodeMolfileHandle(o, nullptr);
            if (!out) return c.quoted("file handle \"", o, "\" is unknown");
            ownOut = false;
        } else if (TSlooksLikePipe(o)) {
            TScustomError(sink(), ERRLEV_WARNING, "a pipe is opened only by molfile open");
            return c.failed();
        } else {
            // Opened for appending, so copies add to a file that already has contents.
            out = TSopenFile(o, "a", nullptr, 0, sink());
        }
    } else {
        out = TSopenFile("stdout", "a", nullptr, 0, sink());
        standard = true;
    }
    if (!out) return c.failed();
    auto closeOut = [&](int finish) {
        if (ownOut) TScloseFile(out, finish && !standard);
    };
    // The output takes on the input's format, also when it is a file the script had open.
    if (!TSsetFileFormat(out, c.fi->fmt, sink())) {
        closeOut(0);
        return c.failed();
    }
    for (long i = 0; toEnd || i < count; ++i) {
        // Skipping with an output file given is what does the copying. When copying to the end, a
        // failed skip is how the loop finishes; with a fixed count it is an error.
        if (!TSskipFile(c.fi, sink(), 1, out)) {
            if (toEnd) break;
            closeOut(0);
            return c.failed();
        }
    }
    closeOut(1);
    Tcl_ResetResult(c.ip);
    return c.ok();
}

int cmdCount(Call &c) {
    if (c.argc != 3) return c.usage("wrong #args: should be \"", " filehandle\"");
    FileInfo *fi = c.fi;
    unsigned long n;
    // Index and library files know their number of records. Otherwise the file is walked record by
    // record, which for a file set is the way taken in any case.
    if (!fi->fileset && fi->indexinfo) {
        n = fi->indexinfo->nreadidx;
    } else if (!fi->fileset && fi->ptr_fp) {
        n = fi->lib_recs;
    } else {
        // Kept so that a file held open by the script can go back to where it was.
        FileStatus saved = fi->status;
        while (TSpositionFile(fi, fi->status.rc + 1, nullptr)) {
        }
        // The record number is that of the next record: after walking three records it stands at
        // 4, giving 3. The null sink in the walk keeps its final, expected failure from being
        // reported.
        n = fi->status.rc ? fi->status.rc - 1 : 0;
        // A file opened for this call is closed next, so its position does not matter. For a set,
        // restoring the status alone is not enough: it is also positioned again at the saved
        // record.
        if (!c.temp) {
            TSrestoreFileStatus(fi, &saved);
            if (fi->fileset) TSpositionFile(fi, saved.rc, nullptr);
        }
    }
    Tcl_SetObjResult(c.ip, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(n)));
    return c.ok();
}

int cmdSkip(Call &c) {
    if (c.argc != 3 && c.argc != 4) return c.usage("bad subcommand arguments:", "filehandle ?records?");
    if (!c.fi->readable) return c.error("cannot skip on write-only file");
    unsigned long n = 1;
    if (c.argc == 4 && !Tcl_GetUnsignedLong(c.ip, c.argv[3], 1, &n)) return c.tclError();
    if (c.fi->status.eof) return c.error("already at end of file");
    // The target is counted from the next record: at record 3, skipping 2 leads to record 5, which
    // is also the result.
    if (!TSpositionFile(c.fi, c.fi->status.rc + n, sink())) {
        // Positioning stopped at the end of the file: the records asked for are not there.
        FileInfo *real = TSgetRealFileInfoP(c.fi);
        if (c.fi->status.eof || (real && real->status.eof)) return c.error("already at end of file");
        return c.error("file positioning failed");
    }
    Tcl_SetObjResult(c.ip, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(c.fi->status.rc)));
    return c.ok();
}

int cmdBackspace(Call &c) {
    if (c.argc != 3 && c.argc != 4) return c.usage("bad subcommand arguments:", "filehandle ?records?");
    unsigned long n = 1;
    if (c.argc == 4 && !Tcl_GetUnsignedLong(c.ip, c.argv[3], 1, &n)) return c.tclError();
    unsigned long rc = c.fi->status.rc;
    if (rc <= 1) return c.error("already at beginning of file");
    // At record 5, going back 2 leads to 3. Going back 5 would give 0 and is taken as record 1,
    // while 6 fails; n > rc is tested first because the unsigned difference would wrap around.
    if (n > rc || !TSpositionFile(c.fi, n == rc ? 1 : rc - n, sink())) return c.error("file positioning failed");
    Tcl_SetObjResult(c.ip, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(c.fi->status.rc)));
    return c.ok();
}

int cmdRewind(Call &c) {
    if (c.argc != 3) return c.usage("bad subcommand arguments:", "filehandle");
    // A compressed file may be rewound even when its stream is not marked rewindable.
    if (!c.fi->rewindable && !(c.fi->flags & FILEFLAG_COMPRESSED))
        return c.quoted("file handle \"", c.argv[2], "\" cannot rewind");
    TSrewindFile(c.fi, sink(), 1);
    Tcl_ResetResult(c.ip);
    return c.ok();
}

}  // namespace

extern "C" {

// Enters the file in the handle table and writes the handle into its mfp part; without that part
// there is nowhere to keep it, and 0 is returned. The tables are set up first because this may be
// the first handle. The interpreter may be null, as in cmdString.
int TSallocateFileHandle(Tcl_Interp *interp, FileInfo *fi) {
    if (!fi || !fi->mfp) return 0;
    TSensureHandleTables();
    return Tcl_AllocHandle(interp, fi, globcontrol.tclmfhash, "file", fi->mfp->handle);
}

int Tcl_MolfileCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    // Handled ahead of the word count test, as "list" is complete with two words.
    if (argc >= 2 && !std::strcmp(argv[1], "list")) {
        Tcl_ResetResult(interp);
        return Tcl_DumpHandles(interp, globcontrol.tclmfhash, argc > 2 ? argv[2] : nullptr);
    }
    if (argc < 3) {
        Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], "subcommand handle|filename ?args?\"", nullptr);
        return TCL_ERROR;
    }
    Call c{interp, argc, argv};
    const std::string sub = argv[1];
    // These three read their words in their own way, as a name to open, handles to close or an
    // ensemble. They must come before resolveFile, which would take the third word for a file.
    if (sub == "open" || sub == "create") return cmdOpen(c);
    if (sub == "close") return cmdClose(c);
    if (sub == "string") return cmdString(c);
    // From here on c.fi is set, possibly to a file opened for this call, so each branch below has
    // to return through one of the Call methods.
    if (resolveFile(c) != TCL_OK) return TCL_ERROR;
    if (sub == "read") return cmdRead(c);
    if (sub == "write") return cmdWrite(c);
    if (sub == "loop") return cmdLoop(c);
    if (sub == "copy") return cmdCopy(c);
    if (sub == "count") return cmdCount(c);
    if (sub == "skip") return cmdSkip(c);
    if (sub == "backspace" || sub == "back") return cmdBackspace(c);
    if (sub == "rewind") return cmdRewind(c);
    if (sub == "dup") return cmdDup(c);
    if (sub == "toggle") return cmdToggle(c);
    if (sub == "set" || sub == "append") return molfile::setValues(c);
    if (TSisTclRetrievalCmd(argv[1])) return molfile::getValue(c);
    if (sub == "properties" || sub == "props") return molfile::properties(c);
    int rc = TCL_OK;
    // The return value tells whether the word was recognised, so the Tcl code has to come back
    // through rc.
    if (molfile::lineCommand(c, sub, &rc)) return rc;
    if (sub == "scan") return molfile::scan(c);
    Tcl_ErrorResult(interp, "unrecognized subcommand \"", argv[1], "\", must be one of", kSubcommands, nullptr);
    return c.tclError();
}

}  // extern "C"
