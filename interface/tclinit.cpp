// Interpreter set-up: the main interpreter and its slaves, the linked settings, start-up scripts,
// the command cache and command registration.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include <tclx8.4/tclExtend.h>
#include <unistd.h>

#ifdef KVOR_WITH_TK
#include <tk.h>
#endif

#include "tsinterface.h"
#include "tshandles_internal.h"

namespace {

// Brings up the Tcl side of the program: a main interpreter, and slaves created on demand below
// it. Each interpreter is joined to the same global settings through linked variables, so a
// script's write to a writable one changes the setting for all of them. TSinitTcl prepares the
// paths, links the variables, starts Tcl and TclX and registers the commands; TSinitSlave does the
// like for a slave and then reads the start-up scripts. The main interpreter has to exist first,
// because slaves are created from it. Commands run from C go through one shared cache of command
// objects.
constexpr const char *kProgram = "wb";

// ---- String links ----
// Tcl's own string links hand the linked text to Tcl's allocator, while the settings are heap texts
// of the C library; so string settings are linked through variable traces instead.

struct StringLink {
    char **field;
    bool readonly;
    std::string name1;
    std::string name2;  // empty for a scalar
};

// A deque leaves existing elements where they are when one is added at the end, so the record
// pointers held by traces stay valid. A vector would move them.
std::deque<StringLink> &stringLinks() {
    static auto *links = new std::deque<StringLink>;  // lives as long as the interpreters that use it
    return *links;
}

// Tcl takes a null second name for a scalar, while an empty string would name an array element.
const char *part2(const StringLink &l) { return l.name2.empty() ? nullptr : l.name2.c_str(); }

// Keeps variable and setting in step from both sides: a read first fetches the current setting, a
// write stores the new text in it. Tcl switches the variable's traces off while this runs, so the
// assignments in here do not call it again.
char *stringLinkTrace(ClientData cd, Tcl_Interp *interp, const char *, const char *, int flags) {
    auto *l = static_cast<StringLink *>(cd);
    // A dying interpreter must not get its variable and trace back.
    if (flags & TCL_INTERP_DESTROYED) return nullptr;
    if (flags & TCL_TRACE_UNSETS) {
        // Like Tcl's own links: the variable comes back with the setting's value and its trace.
        Tcl_SetVar2(interp, l->name1.c_str(), part2(*l), *l->field ? *l->field : "", TCL_GLOBAL_ONLY);
        Tcl_TraceVar2(interp, l->name1.c_str(), part2(*l), TCL_GLOBAL_ONLY | TCL_TRACE_READS | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                      stringLinkTrace, l);
        return nullptr;
    }
    if (flags & TCL_TRACE_READS) {
        Tcl_SetVar2(interp, l->name1.c_str(), part2(*l), *l->field ? *l->field : "", TCL_GLOBAL_ONLY);
        return nullptr;
    }
    if (flags & TCL_TRACE_WRITES) {
        if (l->readonly) {
            // Tcl has already stored the new value when a write trace runs, so the old one is put
            // back before the error is returned.
            Tcl_SetVar2(interp, l->name1.c_str(), part2(*l), *l->field ? *l->field : "", TCL_GLOBAL_ONLY);
            return const_cast<char *>("linked variable is read-only");
        }
        const char *v = Tcl_GetVar2(interp, l->name1.c_str(), part2(*l), TCL_GLOBAL_ONLY);
        // strrpl gets the address of the setting's pointer, so the text is replaced in the setting
        // itself and other interpreters see it at their next read.
        strrpl(l->field, v ? v : "");
    }
    return nullptr;
}

// The setting wins: whatever the variable held before is discarded. Each call adds a record, so
// every interpreter has its own links to the shared fields.
void linkString(Tcl_Interp *interp, const char *name1, const char *name2, char **field, bool readonly) {
    stringLinks().push_back({field, readonly, name1, name2 ? name2 : ""});
    StringLink *l = &stringLinks().back();
    Tcl_UnsetVar2(interp, name1, name2, TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp, name1, name2, *field ? *field : "", TCL_GLOBAL_ONLY);
    // The trace goes on after the first assignment, which would otherwise fail for a read-only
    // link.
    Tcl_TraceVar2(interp, name1, name2, TCL_GLOBAL_ONLY | TCL_TRACE_READS | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                  stringLinkTrace, l);
}

// ---- The command cache ----

constexpr int kCacheSlots = 100;
// A used slot owns its copy of the text and one reference to the object.
struct CacheSlot {
    char *text = nullptr;
    Tcl_Obj *obj = nullptr;
};
CacheSlot cacheSlots[kCacheSlots];
int cacheUsed = 0;
// The slot to be replaced next. It also advances while the cache fills, so after 100 entries it is
// back at 0, the oldest one.
int cacheNext = 0;

// Returns a borrowed object or null. A hit does not make an entry younger, so frequently used
// commands are replaced in their turn as well.
Tcl_Obj *cacheLookup(const char *text) {
    for (int i = 0; i < cacheUsed; ++i)
        if (std::strcmp(cacheSlots[i].text, text) == 0) return cacheSlots[i].obj;
    return nullptr;
}

// Replacement goes round in order: the 101st command takes slot 0, the 102nd slot 1. Dropping the
// slot's reference frees the old object unless someone else holds one, so callers take their own
// before evaluating.
Tcl_Obj *cacheStore(const char *text, Tcl_Obj *obj) {
    CacheSlot *slot;
    if (cacheUsed < kCacheSlots) {
        slot = &cacheSlots[cacheUsed++];
    } else {
        slot = &cacheSlots[cacheNext];
        std::free(slot->text);
        Tcl_DecrRefCount(slot->obj);
    }
    slot->text = strdup(text);
    slot->obj = obj;
    Tcl_IncrRefCount(obj);
    cacheNext = (cacheNext + 1) % kCacheSlots;
    return obj;
}

// A cached command of words: the key is the canonical list text, the object a list of the words,
// so Tcl evaluates it word by word without parsing.
Tcl_Obj *cacheWords(int nwords, const char *const *words) {
    // Tcl_Merge quotes where needed, so the single word "a b" gives the key {a b} and the two
    // words a and b give a b. The keys share one cache with plain command texts.
    char *merged = Tcl_Merge(nwords, words);
    Tcl_Obj *obj = cacheLookup(merged);
    if (!obj) {
        std::vector<Tcl_Obj *> objs;
        objs.reserve(nwords);
        for (int i = 0; i < nwords; ++i) objs.push_back(Tcl_NewStringObj(words[i], -1));
        obj = cacheStore(merged, Tcl_NewListObj(nwords, objs.data()));
    }
    // The merged text comes from Tcl's allocator and must go back there, not to free.
    Tcl_Free(merged);
    return obj;
}

// Numbers the slaves that get no name from their caller: i0, i1 and so on, across the whole
// process.
int slaveCounter = 0;

// The format must take exactly two strings, the program name and the interpreter's result. It only
// reports; whether set-up goes on is up to the caller.
void initMessage(Tcl_Interp *interp, const char *format) {
    std::fprintf(stderr, format, kProgram, interp ? Tcl_GetStringResult(interp) : "");
}

void closeAllAtExit() { TScloseAllFiles(); }

// strchr also finds the terminating zero of the separators, so a zero character has to be ruled
// out first.
bool splitChar(char c, const char *seps) { return c && std::strchr(seps, c); }

// Runs of separators count as one and empty entries vanish: "a,,b" split at commas gives a and b.
// A null list gives an empty result.
std::vector<std::string> splitAt(const char *list, const char *seps) {
    std::vector<std::string> out;
    if (!list) return out;
    const char *p = list;
    while (*p) {
        while (*p && splitChar(*p, seps)) ++p;
        const char *s = p;
        while (*p && !splitChar(*p, seps)) ++p;
        if (p > s) out.emplace_back(s, p - s);
    }
    return out;
}

bool hasElement(const std::vector<std::string> &v, const std::string &s) {
    for (const auto &e : v)
        if (e == s) return true;
    return false;
}

// Gives an empty string for a path that cannot be resolved, such as a missing directory; callers
// use that to drop it.
std::string realPath(const std::string &p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// Nothing is quoted. The result is meant to be split at blanks again, so entries must not contain
// any.
std::string joinBlank(const std::vector<std::string> &v) {
    std::string out;
    for (const auto &e : v) {
        if (!out.empty()) out += ' ';
        out += e;
    }
    return out;
}

// On failure the reason is left in the interpreter's result, where the callers pick it up for
// their message.
bool initTclX(Tcl_Interp *interp, bool safe) {
    int rc = safe ? Tclx_SafeInit(interp) : Tclx_Init(interp);
    return rc == TCL_OK;
}

}  // namespace

extern "C" {

// ---- Evaluation of word lists and the cache ----

Tcl_Obj *TScacheTclCommand(const char *text) {
    // The object returned belongs to the cache. A caller that evaluates it must hold a reference
    // of its own meanwhile, since nested commands can push it out.
    if (!text) text = "";
    Tcl_Obj *obj = cacheLookup(text);
    return obj ? obj : cacheStore(text, Tcl_NewStringObj(text, -1));
}

// Joins the pieces without any separator or quoting, so "set " and "x" become set x. The arguments
// must end with a null pointer of type char *, which stops the loop.
int Tcl_VarEvalObj(Tcl_Interp *interp, int global, ...) {
    std::string text;
    va_list ap;
    va_start(ap, global);
    while (const char *piece = va_arg(ap, const char *)) text += piece;
    va_end(ap);
    Tcl_Obj *obj = TScacheTclCommand(text.c_str());
    Tcl_IncrRefCount(obj);  // the cache may give it up while it runs
    int rc = Tcl_EvalObjEx(interp, obj, global ? TCL_EVAL_GLOBAL : 0);
    Tcl_DecrRefCount(obj);
    return rc;
}

// Each word reaches the command unchanged, even with blanks, dollar signs or brackets in it,
// because the list is not parsed as a script. Without an interpreter or words it returns TCL_ERROR
// and evaluates nothing.
int TSevalWords(Tcl_Interp *interp, int global, int nwords, const char *const *words) {
    if (!interp || nwords <= 0) return TCL_ERROR;
    Tcl_Obj *obj = cacheWords(nwords, words);
    Tcl_IncrRefCount(obj);
    int rc = Tcl_EvalObjEx(interp, obj, global ? TCL_EVAL_GLOBAL : 0);
    Tcl_DecrRefCount(obj);
    return rc;
}

// ---- The error function of the interpreter ----

int tcl_errfunc(ErrorFuncP sink, ErrorTxtP row, va_list args) {
    if (!row) return 0;
    ErrorInfo &info = globcontrol.errorinfo;
    info.time = static_cast<long>(std::time(nullptr));
    info.ecode = row;
    // Messages too long for the buffer are cut off, still with a terminating zero.
    std::vsnprintf(info.fulltxt, sizeof info.fulltxt, row->txt ? row->txt : "", args);
    row->cnt++;
    if (row->level == ERRLEV_ABORT) std::abort();
    // Smaller level numbers are the ones that end the program: a level up to and including the
    // sink's abort_level exits. ERRLEV_ABORT has aborted before this, with or without a sink.
    if (sink && static_cast<int>(row->level) <= static_cast<int>(sink->abort_level)) Exit(1);
    return 0;
}

int TSinitTclPurifyCommands(void) { return 0; }

// ---- Interpreter records ----

void TSinitInterpreterInfo(InterpreterInfo *ii) {
    if (!ii) return;
    ii->level = INTERP_NONE;
    ii->type = INTERP_TYPE_NONE;
    ii->name = nullptr;
    ii->ptr = nullptr;
}

// Raises a record to the wanted level, creating the interpreter when there is none yet. Levels
// only go up: a request at or below the present one succeeds without any work. INTERP_NONE is the
// exception, which tears everything down.
int TSsetInterpreterLevel(InterpreterInfo *ii, InterpreterType type, InterpreterLevel level, const char *name) {
    if (!ii) return 0;
    int result = 1;
    // A change of type cannot keep the old interpreter, so the record is first emptied under its
    // old type.
    if (type != ii->type && ii->level != INTERP_NONE) TSsetInterpreterLevel(ii, ii->type, INTERP_NONE, nullptr);
    if (level == INTERP_NONE) {
        // Deleting the interpreter happens while the type still says what the pointer is; after
        // that the record can be filled again.
        if (ii->type == INTERP_TYPE_TCL && ii->ptr) Tcl_DeleteInterp(static_cast<Tcl_Interp *>(ii->ptr));
        ii->ptr = nullptr;
        std::free(ii->name);
        ii->name = nullptr;
        ii->type = type;
        ii->level = INTERP_NONE;
        return 1;
    }
    if (ii->level >= level) return 1;
    ii->type = type;
    // A name once set is kept. The caller's name counts only for a record without one, and a
    // numbered name fills in when that is missing too.
    if (!ii->name || !*ii->name) {
        std::free(ii->name);
        if (name && *name) {
            ii->name = strdup(name);
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "i%d", slaveCounter++);
            ii->name = strdup(buf);
        }
    }
    if (type == INTERP_TYPE_TCL) {
        // Slaves hang below the main interpreter, so TSinitTcl must have set it before any Tcl
        // record can be raised.
        Tcl_Interp *master = globcontrol.tclip;
        if (!master) return 0;
        auto *slave = static_cast<Tcl_Interp *>(ii->ptr);
        if (!slave) {
            slave = Tcl_CreateSlave(master, ii->name, 0);
            if (!slave) return 0;
            ii->ptr = slave;
        }
        // A new slave gets the full set-up once, with Tk if the GUI level is wanted. A slave that
        // is already at a lower level only has Tk added, so its commands and start-up scripts are
        // not run a second time.
        if (ii->level == INTERP_NONE) {
            result = TSinitSlave(slave, level == INTERP_FULLGUI, 0, 1);
            // Tk opens its main window by itself, so it is hidden until a script wants it.
            if (result && level == INTERP_FULLGUI) Tcl_Eval(slave, "wm withdraw .");
        } else if (level == INTERP_FULLGUI) {
#ifdef KVOR_WITH_TK
            result = Tk_Init(slave) == TCL_OK ? 1 : 0;
#else
            if (!Tcl_PkgRequire(slave, "Tk", "4.2", 0)) return 0;
            result = 1;
#endif
            if (result) Tcl_Eval(slave, "wm withdraw .");
        }
    }
    ii->level = level;
    return result;
}

// ---- Paths and start-up scripts ----

char *TSdStringExpandFileList(Tcl_DString *ds, const char *list) {
    // Initialises the string itself, so the caller must not have content in it and has to free it
    // afterwards. The returned text lies inside it and ends with that call.
    Tcl_DStringInit(ds);
    std::vector<std::string> seen;
    for (const std::string &e : splitAt(list, " \t\n\r,;")) {
        std::string rp = realPath(e);
        // Duplicates are recognised after resolving: "/usr,/usr/." yields a single entry. Paths
        // that do not exist are left out.
        if (rp.empty() || hasElement(seen, rp)) continue;
        for (char &c : rp)
            if (c == '\\') c = '/';
        seen.push_back(rp);
        Tcl_DStringAppendElement(ds, rp.c_str());
    }
    return Tcl_DStringValue(ds);
}

// Builds the library search path and stores it back in the settings. Order matters, as earlier
// directories are searched first: the configured ones, then those from the environment, then the
// program's own library directory.
int TSinitAutoPath(void) {
    std::vector<std::string> list = splitAt(globcontrol.tclpath, " \t\n\r");
    static const char *const vars[] = {"TCLX_LIBRARY", "TCL_LIBRARY", "TKX_LIBRARY",
                                       "TK_LIBRARY",   "TIX_LIBRARY", "BLT_LIBRARY"};
    for (const char *var : vars) {
        const char *value = std::getenv(var);
        // A directory already listed in the same spelling is passed over together with its parent.
        if (!value || hasElement(list, value)) continue;
        std::string rp = realPath(value);
        if (!rp.empty() && !hasElement(list, rp)) list.push_back(rp);
        // The parent is added too, so /usr/lib/tcl8.4 also brings in /usr/lib, where sibling
        // packages may lie.
        rp = realPath(std::string(value) + "/..");
        if (!rp.empty() && !hasElement(list, rp)) list.push_back(rp);
    }
    if (globcontrol.basedir && mdata.os) {
        std::string rp = realPath(std::string(globcontrol.basedir) + "/LIB/" + mdata.os);
        if (!rp.empty() && !hasElement(list, rp)) list.push_back(rp);
    }
    std::string joined = joinBlank(list);
    Tcl_DString ds;
    // This last pass also resolves the configured entries, which were taken as they stood, and
    // removes doubles that show only now. The text is copied into the setting before the string is
    // freed.
    TSdStringExpandFileList(&ds, joined.c_str());
    strrpl(&globcontrol.tclpath, Tcl_DStringValue(&ds));
    Tcl_DStringFree(&ds);
    return 1;
}

// Evaluates the listed files in order. A file that is missing or fails is reported on stderr and
// skipped, so the others still run and the result is 1 in every case.
int TSreadTclLibs(Tcl_Interp *interp, const char *list, int withtk, const char *what) {
    TStrace(TRACE_INIT, "read standard tcl input files");
#ifndef KVOR_WITH_TK
    withtk = 0;
#endif
    for (const std::string &name : splitAt(list, " \t\n\r,:;")) {
        // The suffix follows the last dot and the stem precedes the first, so both menu.tk and
        // tk.tcl count as Tk files and are skipped when there is no Tk.
        std::string::size_type dot = name.rfind('.');
        std::string suffix = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        std::string::size_type firstdot = name.find('.');
        std::string stem = firstdot == std::string::npos ? std::string() : name.substr(0, firstdot);
        if (!withtk && (suffix == "tk" || stem == "tk")) continue;
        if (suffix == "itcl" || stem == "itcl") continue;
        char found[PATH_MAX + 1];
        const char *path = nullptr;
        // The name is tried as given first, relative to the working directory, and only then in
        // each directory of the search path.
        if (access(name.c_str(), R_OK) == 0) {
            path = name.c_str();
        } else {
            for (const std::string &dir : splitAt(globcontrol.tclpath, " \t\n\r")) {
                std::string candidate = dir + "/" + name;
                if (access(candidate.c_str(), R_OK) == 0) {
                    // Copied to the outer buffer because candidate is gone at the end of this
                    // round while path is still needed.
                    std::snprintf(found, sizeof found, "%s", candidate.c_str());
                    path = found;
                    break;
                }
            }
        }
        if (!path) {
            std::fprintf(stderr, "%s: Tcl auxiliary startup file %s not found for %s in \"%s\".\n", kProgram,
                         name.c_str(), what, globcontrol.tclpath ? globcontrol.tclpath : "");
            continue;
        }
        if (Tcl_EvalFile(interp, path) != TCL_OK) {
            std::fprintf(stderr, "%s: Tcl auxiliary startup file %s corrupted for %s: %s\n", kProgram, path, what,
                         Tcl_GetStringResult(interp));
            continue;
        }
        TStrace(TRACE_INIT, "read tcl source file %s", path);
    }
    TStrace(TRACE_INIT, "tcl input finished");
    return 1;
}

// ---- Linked variables ----

void TSlinkVariables(Tcl_Interp *interp) {
    // Overwrites the host's values; packageInit saves and restores these two variables around the
    // set-up for that reason.
    Tcl_SetVar(interp, "argv0", kProgram, TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp, "tcl_interactive", "1", TCL_GLOBAL_ONLY);
    linkString(interp, "auto_path", nullptr, &globcontrol.tclpath, false);
    // Tcl's own package directories stay on the package path, so that Tcl and TclX find their
    // libraries under the settings' directories.
    if (const char *own = Tcl_GetVar(interp, "tcl_pkgPath", TCL_GLOBAL_ONLY)) {
        // Has to happen before the link below, which replaces tcl_pkgPath with the setting.
        // Entries already present are not added again, so the setting does not grow with each new
        // slave.
        std::vector<std::string> list = splitAt(globcontrol.package_path, " \t\n\r");
        int n = 0;
        const char **elems = nullptr;
        if (Tcl_SplitList(nullptr, own, &n, &elems) == TCL_OK) {
            for (int i = 0; i < n; ++i)
                if (!hasElement(list, elems[i])) list.push_back(elems[i]);
            // Tcl_SplitList returns the pointers and texts in one block, so a single call frees it
            // all.
            Tcl_Free(reinterpret_cast<char *>(elems));
        }
        strrpl(&globcontrol.package_path, joinBlank(list).c_str());
    }
    linkString(interp, "tcl_pkgPath", nullptr, &globcontrol.package_path, false);

    // addr must point to a field of exactly the kind that type names, because writes from scripts
    // go straight through it. For strings it is the address of the char pointer, not the text.
    struct Row {
        const char *element;
        void *addr;
        int type;  // TCL_LINK_..., or TCL_LINK_STRING for the traced strings
        bool ro;
    };
    Globcontrol &g = globcontrol;
    // Each row becomes an element of the array internals, for instance internals(tracelevel). The
    // last column makes an element read-only for scripts; C code can still change the field.
    const Row rows[] = {
        {"version", &mdata.version, TCL_LINK_STRING, false},
        {"patchlevel", &mdata.patchlevel, TCL_LINK_INT, false},
        {"releasedate", &mdata.date, TCL_LINK_LONG, true},
        {"architecture", &mdata.architecture, TCL_LINK_STRING, true},
        {"os", &mdata.os, TCL_LINK_STRING, true},
        {"host", &mdata.hostname, TCL_LINK_STRING, true},
        {"user", &mdata.user, TCL_LINK_STRING, true},
        {"username", &mdata.fullusername, TCL_LINK_STRING, true},
        {"email", &mdata.email, TCL_LINK_STRING, false},
        {"program", &mdata.pgm, TCL_LINK_STRING, true},
        {"script", &mdata.script, TCL_LINK_STRING, true},
        {"domain", &mdata.domain, TCL_LINK_STRING, false},
        {"compatible", &mdata.bincomp, TCL_LINK_STRING, true},
        {"lineprinter", &g.lineprinter, TCL_LINK_STRING, false},
        {"laserprinter", &g.laserprinter, TCL_LINK_STRING, false},
        {"maplow", &g.startmap, TCL_LINK_WIDE_INT, false},
        {"maphigh", &g.endmap, TCL_LINK_WIDE_INT, false},
        {"tracelevel", &g.trace, TCL_LINK_UINT, false},
        {"nofilex", &g.nofilex, TCL_LINK_BOOLEAN, false},
        {"dynload", &g.dynload, TCL_LINK_BOOLEAN, false},
        {"norpc", &g.norpc, TCL_LINK_BOOLEAN, false},
        {"plugin", &g.isplugin, TCL_LINK_BOOLEAN, false},
        {"brenkcompatibility", &g.brenk_compat, TCL_LINK_BOOLEAN, false},
        {"propertypath", &g.prop_autopath, TCL_LINK_STRING, false},
        {"filterpath", &g.filter_autopath, TCL_LINK_STRING, false},
        {"objectpath", &g.obj_autopath, TCL_LINK_STRING, false},
        {"sourcepath", &g.source_autopath, TCL_LINK_STRING, false},
        {"executablepath", &g.exec_autopath, TCL_LINK_STRING, false},
        {"testdatapath", &g.testdata_autopath, TCL_LINK_STRING, false},
        {"auxdatapath", &g.auxdata_autopath, TCL_LINK_STRING, false},
        {"typexpath", &g.typex_autopath, TCL_LINK_STRING, false},
        {"filexpath", &g.filex_autopath, TCL_LINK_STRING, false},
        {"toolpath", &g.tool_autopath, TCL_LINK_STRING, false},
        {"cmdxpath", &g.cmdx_autopath, TCL_LINK_STRING, false},
        {"trustedpath", &g.trusted_script_path, TCL_LINK_STRING, true},
        {"url", &g.url, TCL_LINK_STRING, true},
        {"datadir", &g.datadir, TCL_LINK_STRING, false},
        {"cachelifetime", &g.cache_lifetime, TCL_LINK_INT, false},
        {"valuebuflen", &g.pvbuflen, TCL_LINK_ULONG, false},
        {"interrupted", &g.interrupted, TCL_LINK_BOOLEAN, false},
        {"servermaxrequest", &g.server_maxrequest, TCL_LINK_WIDE_INT, false},
        {"servermaxchildren", &g.server_maxchildren, TCL_LINK_INT, false},
    };
    // These two fields are handed to Tcl as wide integers, so a shorter long would let Tcl write
    // past them.
    static_assert(sizeof(long) == sizeof(Tcl_WideInt), "maplow and maphigh are linked as wide integers");
    for (const Row &r : rows) {
        if (r.type == TCL_LINK_STRING) {
            linkString(interp, "internals", r.element, static_cast<char **>(r.addr), r.ro);
            continue;
        }
        std::string name = std::string("internals(") + r.element + ")";
        // Drops an earlier link of the same element, so that linking an interpreter again does not
        // leave two; without one it does nothing.
        Tcl_UnlinkVar(interp, name.c_str());
        Tcl_LinkVar(interp, name.c_str(), static_cast<char *>(r.addr), r.type | (r.ro ? TCL_LINK_READ_ONLY : 0));
    }
}

// ---- Command registration ----

int TSinitMoleculeCommands(Tcl_Interp *interp, int withdisplay) {
    // The table ends at its first entry without a name, or at its full size.
    for (int i = 0; i < ATTACHTAB_SIZE && attachtab[i].bio.name; ++i) {
        const AttachmentDesc &d = attachtab[i];
        // Not every class has a command: entries lacking a name or function, or with a blank name,
        // are passed over.
        if (!d.tclcmd || !d.tclfunc) continue;
        const char *p = d.tclcmd;
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) continue;
        Tcl_CreateCommand(interp, d.tclcmd, reinterpret_cast<Tcl_CmdProc *>(d.tclfunc), nullptr, nullptr);
        TStrace(TRACE_INIT, "created object class command %s", d.tclcmd);
    }
    struct Cmd {
        const char *name;
        Tcl_CmdProc *proc;
    };
    // These come after the class commands, and Tcl replaces a command when the same name is
    // created again, so on a clash the entries here win.
    const Cmd cmds[] = {
        {"filter", Tcl_FilterCmd},   {"attachobj", Tcl_AttachCmd},
        {"queue", Tcl_QueueCmd},     {"qtable", Tcl_TableCmd},
        {"tool", reinterpret_cast<Tcl_CmdProc *>(Tcl_ToolCmd)},
        {"prop", Tcl_PropCmd},       {"match", Tcl_MatchCmd},
        {"screen", Tcl_ScreenCmd},   {"fetch", Tcl_FetchCmd},
        {"mimetype", Tcl_MimeTypeCmd}, {"mailcap", Tcl_MailcapCmd},
        {"shield", Tcl_ShieldCmd},   {"dbase", Tcl_DbaseCmd},
    };
    for (const Cmd &c : cmds) Tcl_CreateCommand(interp, c.name, c.proc, nullptr, nullptr);
    TSinitTclMathExtensions(interp);
    Tcl_CreateCommand(interp, "typex", reinterpret_cast<Tcl_CmdProc *>(Tcl_TypexCmd), nullptr, nullptr);
    Tcl_CreateCommand(interp, "filex", reinterpret_cast<Tcl_CmdProc *>(Tcl_FilexCmd), nullptr, nullptr);
    Tcl_CreateCommand(interp, "cmdx", reinterpret_cast<Tcl_CmdProc *>(Tcl_CmdxCmd), nullptr, nullptr);
#ifdef KVOR_WITH_TK
    // Drawing commands exist only where Tk is built in and the caller has a display.
    if (withdisplay) {
        Tcl_CreateCommand(interp, "plotbond", Tcl_PlotBondCmd, nullptr, nullptr);
        Tcl_CreateCommand(interp, "plotatom", Tcl_PlotAtomCmd, nullptr, nullptr);
        TSdefineTKBitmaps(interp);
    }
#else
    (void)withdisplay;
#endif
    return 1;
}

// ---- Slaves ----

int TSinitSlave(Tcl_Interp *slave, int withtk, int, int nofilex) {
    // A failure here is reported and set-up goes on, so a slave may end up without the TclX
    // commands.
    if (!initTclX(slave, false)) std::fprintf(stderr, "slave tclx init failed: %s\n", Tcl_GetStringResult(slave));
    TSlinkVariables(slave);
    Tcl_InitUtilityCommands(slave);
    Tcl_SetVar2(slave, "internals", "isslave", "1", TCL_GLOBAL_ONLY);
#ifdef KVOR_WITH_TK
    if (withtk) {
        if (Tk_Init(slave) != TCL_OK) std::fprintf(stderr, "slave tk init failed: %s\n", Tcl_GetStringResult(slave));
        std::fprintf(stderr, "slave tkx init failed: %s\n", "no TkX in this Tcl");
        NewAfter_Init(slave);
    }
#endif
    // Commands and linked variables must be in place before the start-up scripts below, which may
    // use them.
    TSinitMoleculeCommands(slave, withtk);
    // nofilex is one setting shared by all interpreters. It takes the slave's value only while the
    // start-up files run and is then put back, so the main interpreter keeps its own.
    int saved = globcontrol.nofilex;
    globcontrol.nofilex = nofilex;
    int rc = TSreadTclLibs(slave, globcontrol.tclinit, withtk, "slave interpreter");
    globcontrol.nofilex = saved;
    return rc;
}

// Returns the previous depth, so a caller can restore it later, or -1 when there is no interpreter
// or no cmdtrace command and nothing was changed. A null interpreter means the main one.
int TSsetTclTraceLevel(Tcl_Interp *interp, int depth) {
    if (!interp) interp = globcontrol.tclip;
    if (!interp) return -1;
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, "cmdtrace", &info)) return -1;
    Tcl_Obj *saved = Tcl_GetObjResult(interp);
    // The commands below overwrite the interpreter's result. This reference keeps the old result
    // alive until it is put back, so callers see no trace of the switch.
    Tcl_IncrRefCount(saved);
    int previous = 0;
    const char *q[] = {"cmdtrace", "depth"};
    if (TSevalWords(interp, 1, 2, q) == TCL_OK) {
        // An answer that is not a number counts as no tracing.
        if (Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &previous) != TCL_OK) previous = 0;
    }
    if (depth <= 0) {
        const char *off[] = {"cmdtrace", "off"};
        // Tracing is switched off only if it was on, which saves a command on the common path.
        if (previous) TSevalWords(interp, 1, 2, off);
    } else {
        std::string d = std::to_string(depth);
        const char *on[] = {"cmdtrace", d.c_str(), "stdout"};
        TSevalWords(interp, 1, 3, on);
    }
    Tcl_SetObjResult(interp, saved);
    Tcl_DecrRefCount(saved);
    return previous;
}

// ---- The main interpreter ----

int TSinitTcl(Tcl_Interp *interp, int, int packagemode) {
    TStrace(TRACE_INIT, "tcl initialization started");
    if (!interp) interp = Tcl_CreateInterp();
    if (!interp) {
        std::fprintf(stderr, "%s: failed to create basic TCL interpreter.\n", kProgram);
        return 0;
    }
    TStrace(TRACE_INIT, "tcl interpreter created");

    // Must precede TSlinkVariables, which makes the setting built here the value of auto_path.
    TSinitAutoPath();
    if (packagemode) {
        // A library loaded into a running application keeps the application's own package search.
        std::vector<std::string> list = splitAt(globcontrol.tclpath, " \t\n\r");
        Tcl_Obj *ap = Tcl_GetVar2Ex(interp, "auto_path", nullptr, TCL_GLOBAL_ONLY);
        Tcl_Obj **elems;
        int n;
        if (ap && Tcl_ListObjGetElements(nullptr, ap, &n, &elems) == TCL_OK)
            for (int i = 0; i < n; ++i)
                if (!hasElement(list, Tcl_GetString(elems[i]))) list.push_back(Tcl_GetString(elems[i]));
        strrpl(&globcontrol.tclpath, joinBlank(list).c_str());
    }
    // Scripts run during set-up may change auto_path, and the link carries that into the setting.
    // This copy is put back at the end.
    std::string savedpath = globcontrol.tclpath ? globcontrol.tclpath : "";
    TStrace(TRACE_INIT, "set tcl autoload path to `%s'", savedpath.c_str());

    globcontrol.tclip = interp;
    // An error function set earlier is kept, but its levels and handler are replaced either way.
    if (!globcontrol.tclerrfunc) globcontrol.tclerrfunc = TSdefaultErrorFunction();
    if (globcontrol.tclerrfunc) {
        globcontrol.tclerrfunc->abort_level = ABORT_ABORT;
        globcontrol.tclerrfunc->output_level = OUTPUT_MSG;
        globcontrol.tclerrfunc->func = tcl_errfunc;
    }

    const char *wd = globcontrol.tclworkdir ? globcontrol.tclworkdir : "";
    // Set-up continues in the present directory if the change fails.
    if (*wd && chdir(wd) != 0)
        std::fprintf(stderr, "%s: Illegal TCL work directory `%s' - directory not changed.\n", kProgram, wd);

    // Linked before Tcl_Init and TclX, so that they already search the configured directories.
    TSlinkVariables(interp);
    TStrace(TRACE_INIT, "tcl variables linked");

    if (packagemode) {
        if (!Tcl_PkgRequire(interp, "Tcl", "8.0", 0)) {
            std::fprintf(stderr, "%s: no Tcl module (version >=8.0)\n", kProgram);
            return 0;
        }
        Tcl_ResetResult(interp);
        if (!initTclX(interp, true)) initMessage(interp, "%s: failed to init TclX (%s)\n");
    } else {
        if (Tcl_Init(interp) != TCL_OK) initMessage(interp, "%s: failed to init Tcl (%s)\n");
        TStrace(TRACE_INIT, "tcl interpreter initialized");
        if (!initTclX(interp, false)) initMessage(interp, "%s: failed to init TclX (%s)\n");
    }
    TStrace(TRACE_INIT, "tclX initialized");

    if (Tcl_Eval(interp, "info exists embed_args") == TCL_OK) globcontrol.isplugin = atob(Tcl_GetStringResult(interp));
    // Clears the 0 or 1 left by the query above, so that it does not pass for the result of the
    // set-up.
    Tcl_ResetResult(interp);
    Tcl_SetVar2(interp, "internals", "isslave", "0", TCL_GLOBAL_ONLY);

    Tcl_InitUtilityCommands(interp);
    TStrace(TRACE_INIT, "utility command initialized");

#ifdef KVOR_WITH_TK
    if (packagemode) {
        // Tcl's version rule accepts only the same major number, so asking for 4.2 does not cover
        // Tk 8 and needs the second request.
        if (!Tcl_PkgRequire(interp, "Tk", "4.2", 0) && !Tcl_PkgRequire(interp, "Tk", "8.0", 0)) {
            std::fprintf(stderr, "%s: no Tk module (version >=4.2)\n", kProgram);
            return 0;
        }
    } else if (!Tcl_GetVar(interp, "tk_version", TCL_GLOBAL_ONLY)) {
        TStrace(TRACE_INIT, "tk not yet initialized");
        if (Tk_Init(interp) != TCL_OK) initMessage(interp, "%s: failed to init Tk (%s)\n");
        TStrace(TRACE_INIT, "tk initialized");
    }
    std::fprintf(stderr, "%s: failed to init TkX (%s)\n", kProgram, "no TkX in this Tcl");
    TStrace(TRACE_INIT, "tkX initialized");
    NewAfter_Init(interp);
    Tcl_CreateCommand(interp, "buttonstate", Tcl_ButtonStateCmd, nullptr, nullptr);
    // This part is optional: on failure the error text is dropped and set-up goes on.
    if (Netscape_remote_Init(interp) != TCL_OK) Tcl_ResetResult(interp);
    TSinitMoleculeCommands(interp, 1);
#else
    TSinitMoleculeCommands(interp, 0);
#endif
    TSinitTclPurifyCommands();

    // Comes before the base dataset asks for its handle further down.
    TSensureHandleTables();
    if (globcontrol.brenk_compat) TSensureCompatEnsembles();

    Tcl_SetVar(interp, "tcl_rcFileName", "~/.tclrc", TCL_GLOBAL_ONLY);
    if (Tcl_SetApplicationName) Tcl_SetApplicationName();  // the host program's, when there is one
    // An empty handle means none was given yet, so a repeated set-up keeps the existing one.
    if (!basedataset.handle[0]) TSallocateDatasetHandle(nullptr, &basedataset);
    Tcl_PkgProvide(interp, TS_PACKAGE_NAME, TS_PACKAGE_VERSION);

    // The read trace passes the restored path on to auto_path at its next use.
    strrpl(&globcontrol.tclpath, savedpath.c_str());
    TStrace(TRACE_INIT, "reset tcl autoload path to `%s'", savedpath.c_str());
    TStrace(TRACE_INIT, "basic tcl initialization finished");
    // Static, so the files are closed by one exit handler even if the set-up runs again.
    static bool registered = false;
    if (!registered) {
        std::atexit(closeAllAtExit);
        registered = true;
    }
    return 1;
}

// ---- Package entry points ----

static int packageInit(Tcl_Interp *interp) {
    // Loading the package twice into the same interpreter only announces it again. A second
    // interpreter is refused, since the settings know a single main interpreter.
    if (globcontrol.tclip == interp) return Tcl_PkgProvide(interp, TS_PACKAGE_NAME, TS_PACKAGE_VERSION);
    if (globcontrol.tclip) {
        Tcl_SetResult(interp, const_cast<char *>("the package is already set up in another interpreter"), TCL_STATIC);
        return TCL_ERROR;
    }
    // Without a version the core has not been started, as happens when a plain tclsh loads the
    // library, so it is started here with a minimal argument list.
    if (!mdata.version) {
        static char name[] = "tclsh";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 1);
    }
    // The host application's own variables stay as they are: a tclsh reading a script from a pipe
    // must not turn interactive (and prompt) because a package was loaded into it.
    std::vector<std::pair<const char *, Tcl_Obj *>> kept;
    for (const char *name : {"tcl_interactive", "argv0"}) {
        Tcl_Obj *value = Tcl_GetVar2Ex(interp, name, nullptr, TCL_GLOBAL_ONLY);
        // The reference keeps the value alive while the variable is overwritten. A null entry
        // records that the variable did not exist, so it is unset afterwards rather than left with
        // a new value.
        if (value) Tcl_IncrRefCount(value);
        kept.emplace_back(name, value);
    }
    const int ok = TSinitTcl(interp, 0, 1);
    // Runs before the outcome is checked, so the host gets its variables back after a failed
    // set-up as well.
    for (auto &[name, value] : kept) {
        if (value) {
            Tcl_SetVar2Ex(interp, name, nullptr, value, TCL_GLOBAL_ONLY);
            Tcl_DecrRefCount(value);
        } else {
            Tcl_UnsetVar(interp, name, TCL_GLOBAL_ONLY);
        }
    }
    if (!ok) {
        Tcl_SetResult(interp, const_cast<char *>("set-up of the package failed"), TCL_STATIC);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// Tcl's load command derives the name of the entry function from the library's file name, hence
// one function per name, both with the same set-up.
int Tcltavrix_Init(Tcl_Interp *interp) { return packageInit(interp); }
int Tktavrix_Init(Tcl_Interp *interp) { return packageInit(interp); }

}  // extern "C"
