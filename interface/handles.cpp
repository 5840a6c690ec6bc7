// Object handles (ens12, queue0, molfile3 ...) in TclX handle tables, and the small Tcl services
// every command uses: error results, argument decoding, quiet evaluation, the trust check and dates.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <tclx8.4/tclExtend.h>

#include "tshandles_internal.h"

namespace {

// A private interpreter for table translations that must leave no message anywhere, and that
// initialises TclX's access to Tcl when no main interpreter was set up.
Tcl_Interp *quietInterp() {
    // Made on first use and kept for the life of the process. Callers clear its result after a
    // failed translation, so that no old message piles up in it.
    static Tcl_Interp *quiet = nullptr;
    if (!quiet) {
        // Tcl has to initialise itself before the first interpreter is created. With a main
        // interpreter present that has already happened.
        if (!globcontrol.tclip) Tcl_FindExecutable(nullptr);
        quiet = Tcl_CreateInterp();
        Tclx_SafeInit(quiet);
        Tcl_ResetResult(quiet);
    }
    return quiet;
}

// Each row names a table by the member of globcontrol that holds it, not by its address, because
// the rows are constant while the tables are created later.
struct TableDef {
    void *Globcontrol::*field;
    const char *prefix;
    int initial;
};
// These rows drive both the creation of the tables and the way back from a table to its prefix. A
// table without a row here cannot be looked up or freed by handle.
const TableDef kTables[] = {
    {&Globcontrol::tclmfhash, "molfile", 10}, {&Globcontrol::tclqhash, "queue", 5},
    {&Globcontrol::tclehash, "ens", 200},     {&Globcontrol::tclbhash, "dbase", 5},
    {&Globcontrol::tclrhash, "reaction", 10}, {&Globcontrol::tcltbhash, "qtable", 10},
    {&Globcontrol::tclthash, "tool", 10},
};

bool startsWith(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// A handle is its table's prefix and a decimal entry number without leading zeros.
bool wellFormed(const char *handle, const char *prefix) {
    // Accepted are "ens0" and "ens12"; turned down are "ens" (no number), "ens007" (leading zeros)
    // and "ens12x" (trailing text). Each entry thus has exactly one spelling, and handles can be
    // compared as text.
    if (!handle || !startsWith(handle, prefix)) return false;
    const char *p = handle + std::strlen(prefix);
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    if (*p == '0' && p[1]) return false;
    for (; *p; ++p)
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
    // The handle with its terminator has to fit the HANDLE_LEN characters that Tcl_AllocHandle
    // also keeps to.
    return std::strlen(handle) < HANDLE_LEN;
}

// Tables are told apart by address. The result is null for a table that is not in kTables, and
// callers treat that as an unknown handle.
const char *tablePrefix(void *table) {
    for (const TableDef &t : kTables)
        if (globcontrol.*(t.field) == table) return t.prefix;
    return nullptr;
}

bool isBlank(const char *s) {
    if (!s) return true;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    return *s == '\0';
}

// Saves and restores the main interpreter's state (result, error information) around hooks.
struct SavedState {
    Tcl_Interp *ip;
    Tcl_InterpState state;
    explicit SavedState(Tcl_Interp *i) : ip(i), state(Tcl_SaveInterpState(i, TCL_OK)) {}
    // Restoring uses up the saved state, so the pointer is cleared and the destructor does nothing
    // a second time.
    void restore() {
        if (state) Tcl_RestoreInterpState(ip, state);
        state = nullptr;
    }
    // Gives up the saved state and leaves the interpreter as it is now. This is the way to let a
    // result outlive the scope.
    void discard() {
        if (state) Tcl_DiscardInterpState(state);
        state = nullptr;
    }
    // Every return from the scope puts the old result back unless discard came first. Whatever a
    // function wants from the new result must be read before it returns.
    ~SavedState() { restore(); }
};

// Whole names are compared, so "ens10" is not taken for "ens1".
bool inCompatRange(const char *handle) {
    return !std::strcmp(handle, "ens0") || !std::strcmp(handle, "ens1") || !std::strcmp(handle, "ens2");
}

// With a null interpreter the error is silent and the caller only sees the null pointer or zero it
// gets back.
void setError(Tcl_Interp *interp, const char *a, const char *b) {
    if (!interp) return;
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, a, b, nullptr);
}

// ---- The trust check ----

struct UrlParts {
    std::string scheme;  // lower case, "file" for plain paths
    std::string host;    // lower case, with its port; none for local files
    std::vector<std::string> path;  // normalised components
    bool ok = true;
};

// One pass only: "%252e" becomes "%2e" and is not decoded again. A percent sign without two hex
// digits after it stays as it stands.
std::string percentDecode(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            // Skips the two digits; the loop's own step moves past the percent sign.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The parts of a URL as the URL client itself splits it (so that what is checked is what would be
// fetched): scheme, host with port, and the normalised path of directory and file. A URL whose host
// part the client refuses, or whose path climbs above its root, is not ok.
UrlParts splitUrl(const std::string &text) {
    UrlParts u;
    WWWData w;
    TSinitWWWData(&w);
    TSsplitUrl(&w, text.c_str());
    if (w.flags & WWWDATA_BADURL) u.ok = false;
    // A text without a scheme is a plain path and is handled as a file URL, so both spellings of a
    // local file compare equal in scheme.
    u.scheme = w.proto ? w.proto : "file";
    for (char &c : u.scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // A local file is read from this host whatever host the URL names.
    if (u.scheme != "file") {
        u.host = w.host ? w.host : "";
        for (char &c : u.host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // The port belongs to the compared text: host "a.org" on port 8080 becomes "a.org:8080",
        // and a pattern for another port does not match it.
        u.host += ":" + std::to_string(w.port);
    }
    std::string rest = w.dir ? w.dir : "";
    if (w.filespecified && w.file) rest += "/" + std::string(w.file);
    // The fields have been copied into strings by now, so the record can be released.
    TSfreeWWWData(&w);
    // Decoding comes before the split into components. Done the other way round, "a/%2e%2e/b"
    // would keep "%2e%2e" as an ordinary name; this way it is ".." and the path becomes "b".
    rest = percentDecode(rest);
    std::string comp;
    auto flush = [&]() {
        // Doubled slashes give empty components, which are dropped along with ".", so "/a//./b"
        // and "/a/b" are the same path.
        if (comp.empty() || comp == ".") {
        } else if (comp == "..") {
            // For "/a/../../b" the first ".." removes "a" and the second finds nothing left, which
            // marks the URL as not ok. Later components are still collected, but nothing sets the
            // mark back.
            if (u.path.empty())
                u.ok = false;  // climbs above the root
            else
                u.path.pop_back();
        } else {
            u.path.push_back(comp);
        }
        comp.clear();
    };
    for (char c : rest) {
        // A backslash separates components just like a slash, so "..\" cannot pass as part of a
        // file name.
        if (c == '/' || c == '\\')
            flush();
        else
            comp += c;
    }
    // The last component has no separator after it and would be lost without this call.
    flush();
    return u;
}

// Host names match label by label; a "*" in a label never spans a dot.
bool hostMatches(const std::string &pattern, const std::string &host) {
    // Also settles local files, whose host is empty on both sides.
    if (pattern == host) return true;
    std::vector<std::string> pl, hl;
    auto split = [](const std::string &s, std::vector<std::string> &out) {
        std::string::size_type start = 0;
        for (;;) {
            std::string::size_type dot = s.find('.', start);
            out.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
    };
    split(pattern, pl);
    split(host, hl);
    // The label counts must agree before any label is compared: "*.org:80" has two and matches
    // "a.org:80", but not "a.b.org:80" with three. The port is part of the last label.
    if (pl.size() != hl.size()) return false;
    for (size_t i = 0; i < pl.size(); ++i)
        if (!Tcl_StringMatch(hl[i].c_str(), pl[i].c_str())) return false;
    return true;
}

// Tests one element of the path list against a URL already split. An element is either "*", a
// directory whose contents match at any depth, or a directory with a name pattern at its end.
bool trustedBy(const std::string &element, const UrlParts &url) {
    if (element == "*") return true;
    std::string pat = element;
    bool lastGlob = false;  // "dir/name*": the last component is a pattern
    if (!pat.empty() && pat.back() == '*') {
        pat.pop_back();
        if (!pat.empty() && pat.back() != '/' && pat.back() != ':') {
            lastGlob = true;
            pat += '*';
        }
    }
    // The element goes through the same split as the URL, so case, dots and percent codes are
    // levelled alike on both sides. An element that is itself not ok matches nothing.
    UrlParts p = splitUrl(pat);
    if (!p.ok || p.scheme != url.scheme || !hostMatches(p.host, url.host)) return false;
    if (lastGlob) {
        // A name pattern matches at its own depth only: "/pub/job*" takes "/pub/job7" but not
        // "/pub/job7/x". The test for an empty path also protects the calls to back() below.
        if (p.path.empty() || url.path.size() != p.path.size()) return false;
        for (size_t i = 0; i + 1 < p.path.size(); ++i)
            if (p.path[i] != url.path[i]) return false;
        return Tcl_StringMatch(url.path.back().c_str(), p.path.back().c_str()) != 0;
    }
    // Whole components are compared, never raw text, so "/pub/" covers "/pub/a/b" but not
    // "/public/a". The URL must have at least one component more than the directory.
    if (url.path.size() <= p.path.size()) return false;  // a file inside the directory
    for (size_t i = 0; i < p.path.size(); ++i)
        if (p.path[i] != url.path[i]) return false;
    return true;
}

}  // namespace

// The ensemble table stands for the whole set: once it exists nothing more is done, which makes
// repeated calls cheap. Tables that are already set are kept.
void TSensureHandleTables() {
    if (globcontrol.tclehash) return;
    quietInterp();  // TclX reaches Tcl only after its initialisation in some interpreter
    // An entry holds just a pointer to the object, so the tables never own or move the objects
    // themselves.
    for (const TableDef &t : kTables)
        if (!(globcontrol.*(t.field))) globcontrol.*(t.field) = TclX_HandleTblInit(t.prefix, sizeof(void *), t.initial);
}

// Ensembles that already exist are left alone. The wanted name is not passed on, so this depends
// on the table handing out these entries next and belongs before other ensembles are made.
void TSensureCompatEnsembles() {
    for (const char *h : {"ens0", "ens1", "ens2"})
        if (!TShandleLookup(globcontrol.tclehash, h)) TScreateEns(nullptr, 1);
}

// The common way from a handle to its object, used by the decoders below. The spelling is checked
// before TclX sees it, and TclX's own message stays in the quiet interpreter, so failure is just a
// null pointer.
void *TShandleLookup(void *table, const char *handle) {
    const char *prefix = tablePrefix(table);
    if (!prefix || !wellFormed(handle, prefix)) return nullptr;
    Tcl_Interp *quiet = quietInterp();
    auto **entry = static_cast<void **>(TclX_HandleXlate(quiet, table, handle));
    if (!entry) {
        Tcl_ResetResult(quiet);
        return nullptr;
    }
    // The entry is a slot in the table that contains the object's address, hence the second
    // dereference.
    return *entry;
}

extern "C" {

// ---- Error results ----

static void appendJoined(Tcl_Interp *interp, const char *first, va_list ap) {
    // Adds the pieces up to the null that must end the argument list. A space goes between two
    // pieces unless either side has a space or a double quote at the joint: "illegal handle" and
    // "x" give "illegal handle x", while "name \"", "x" and "\"" join without gaps.
    std::string text = first;
    while (const char *next = va_arg(ap, const char *)) {
        bool glue = !text.empty() && *next && text.back() != ' ' && text.back() != '"' && next[0] != ' ' &&
                    next[0] != '"';
        if (glue) text += ' ';
        text += next;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
}

// Returns TCL_ERROR so that a command can return the call itself. No piece may point into the
// interpreter's current result, because that is reset before the pieces are read.
int Tcl_ErrorResult(Tcl_Interp *interp, ...) {
    va_list ap;
    va_start(ap, interp);
    const char *first = va_arg(ap, const char *);
    if (interp) {
        Tcl_ResetResult(interp);
        appendJoined(interp, first ? first : "", ap);
    }
    va_end(ap);
    return TCL_ERROR;
}

int TStransferErrorString(const char *prefix1, const char *prefix2, const char *text) {
    Tcl_Interp *ip = globcontrol.tclip;
    if (!ip) return 1;
    const char *last = globcontrol.errorinfo.fulltxt;
    const char *pieces[4];
    int n = 0;
    if (prefix1) pieces[n++] = prefix1;
    if (prefix2) pieces[n++] = prefix2;
    // The last recorded error closes the message in either case. Without a text of the caller's
    // own it takes that place, so one to four pieces result.
    pieces[n++] = text ? text : last;
    if (text) pieces[n++] = last;
    // A variable argument list cannot be filled from an array, so each count has its own call.
    switch (n) {
    case 1: Tcl_ErrorResult(ip, pieces[0], nullptr); break;
    case 2: Tcl_ErrorResult(ip, pieces[0], pieces[1], nullptr); break;
    case 3: Tcl_ErrorResult(ip, pieces[0], pieces[1], pieces[2], nullptr); break;
    default: Tcl_ErrorResult(ip, pieces[0], pieces[1], pieces[2], pieces[3], nullptr); break;
    }
    return 1;
}

// Returns 1 or 0, not a Tcl code, and writes the result only on success. Commands therefore test
// it with "!" and not against TCL_OK.
int Tcl_GetUnsignedLong(Tcl_Interp *interp, const char *text, int allowzero, unsigned long *result) {
    const char *s = text ? text : "";
    const char *p = s;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    // The minus sign has to be caught here, because strtoull accepts "-1" and wraps it to a huge
    // number.
    bool bad = *p == '-' || *p == '\0';
    unsigned long value = 0;
    if (!bad) {
        if (*p == '+') ++p;
        // A digit must follow the optional plus; otherwise "+-5" would get past the sign check
        // above.
        bad = !isdigit(static_cast<unsigned char>(*p));
    }
    if (!bad) {
        errno = 0;
        char *end = nullptr;
        // Base 0 takes C notation: "0x10" is 16 and "010" is 8.
        unsigned long long v = std::strtoull(p, &end, 0);
        // Too large a number is not an error but is cut to LONG_MAX, so the result can be cast to
        // a signed long.
        if (errno == ERANGE || v > static_cast<unsigned long long>(LONG_MAX)) v = LONG_MAX;
        while (end && isspace(static_cast<unsigned char>(*end))) ++end;
        // Only blanks may follow the number: "12 " passes and "12a" is refused.
        bad = !end || *end != '\0';
        value = static_cast<unsigned long>(v);
    }
    if (bad) {
        if (interp) Tcl_AppendResult(interp, "expected unsigned integer but got \"", s, "\"", nullptr);
        return 0;
    }
    if (value == 0 && !allowzero) {
        if (interp) Tcl_AppendResult(interp, "expected integer >= 1 but got \"", s, "\"", nullptr);
        return 0;
    }
    if (result) *result = value;
    return 1;
}

// Returns 1 with the definitions in list order. The array is allocated with malloc, ends with a
// null pointer and passes to the caller; an empty list gives a count of 0 and just the end mark.
// An unknown name leaves both outputs untouched.
int Tcl_PropListDecode(Tcl_Interp *interp, const char *list, int *count, PropStaticP **defs, int lookupflag) {
    int argc = 0;
    const char **argv = nullptr;
    if (Tcl_SplitList(interp, list ? list : "", &argc, &argv) != TCL_OK) return 0;
    std::vector<PropStaticP> found;
    for (int i = 0; i < argc; ++i) {
        PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(argv[i]), lookupflag);
        if (!ps) {
            if (interp) {
                Tcl_ResetResult(interp);
                // The message quotes argv[i], so it is composed before the split list is freed.
                Tcl_AppendResult(interp, "unknown property \"", argv[i], "\"", nullptr);
            }
            Tcl_Free(reinterpret_cast<char *>(argv));
            return 0;
        }
        found.push_back(ps);
    }
    Tcl_Free(reinterpret_cast<char *>(argv));
    if (count) *count = static_cast<int>(found.size());
    if (defs) {
        *defs = static_cast<PropStaticP *>(std::malloc((found.size() + 1) * sizeof(PropStaticP)));
        if (!*defs) {
            if (interp) Tcl_SetResult(interp, const_cast<char *>("out of memory"), TCL_STATIC);
            return 0;
        }
        for (size_t i = 0; i < found.size(); ++i) (*defs)[i] = found[i];
        (*defs)[found.size()] = nullptr;
    }
    return 1;
}

// Returns the first name that is not defined, or null if there is none. The text lives in a static
// buffer that the next failing call overwrites, and it is cut to 32 characters. Unlike
// Tcl_PropListDecode it splits at commas, colons and semicolons too, so it needs no proper Tcl
// list.
const char *Tcl_PropListSyntaxCheck(Tcl_Interp *interp, const char *list) {
    static char bad[33];
    const char *p = list ? list : "";
    const char *seps = " \t\n\r,:;";
    while (*p) {
        while (*p && std::strchr(seps, *p)) ++p;
        const char *s = p;
        while (*p && !std::strchr(seps, *p)) ++p;
        // Reached when separators end the text: no name is left and the loop stops by itself.
        if (p == s) continue;
        std::string name(s, p - s);
        // Lookup flag 0 is used here, whereas Tcl_PropListDecode lets its caller choose.
        if (TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 0)) continue;
        std::snprintf(bad, sizeof bad, "%s", name.c_str());
        if (interp) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "property \"", bad, "\" is undefined", nullptr);
        }
        return bad;
    }
    return nullptr;
}

// The counterpart of Tcl_PropListDecode for ensemble handles, with the same ownership and end
// mark. It looks up the table directly, so it neither swaps an ensemble in nor knows the special
// names that TSdecodeEnsHandle accepts.
int TScheckEnsHandleList(Tcl_Interp *interp, const char *list, int *count, EnsP **ensembles) {
    int argc = 0;
    const char **argv = nullptr;
    if (Tcl_SplitList(interp, list ? list : "", &argc, &argv) != TCL_OK) return 0;
    std::vector<EnsP> found;
    for (int i = 0; i < argc; ++i) {
        auto ep = static_cast<EnsP>(TShandleLookup(globcontrol.tclehash, argv[i]));
        if (!ep) {
            if (interp) {
                Tcl_ResetResult(interp);
                Tcl_AppendResult(interp, "illegal ensemble handle \"", argv[i], "\"", nullptr);
            }
            Tcl_Free(reinterpret_cast<char *>(argv));
            return 0;
        }
        found.push_back(ep);
    }
    Tcl_Free(reinterpret_cast<char *>(argv));
    if (count) *count = static_cast<int>(found.size());
    if (ensembles) {
        *ensembles = static_cast<EnsP *>(std::malloc((found.size() + 1) * sizeof(EnsP)));
        if (!*ensembles) {
            if (interp) Tcl_SetResult(interp, const_cast<char *>("out of memory"), TCL_STATIC);
            return 0;
        }
        for (size_t i = 0; i < found.size(); ++i) (*ensembles)[i] = found[i];
        (*ensembles)[found.size()] = nullptr;
    }
    return 1;
}

int Tcl_DldUndefError(Tcl_Interp *interp, const char *name) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "command \"", name, "\" is not executable:", nullptr);
    // Shared objects are loaded with the system loader, which leaves no symbol undefined.
    return 1;
}

void Tcl_AppendIntElement(Tcl_Interp *interp, int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", value);
    Tcl_AppendElement(interp, buf);
}
void Tcl_AppendUlongElement(Tcl_Interp *interp, unsigned long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lu", value);
    Tcl_AppendElement(interp, buf);
}
void Tcl_DStringAppendInt(Tcl_DString *ds, int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d", value);
    Tcl_DStringAppendElement(ds, buf);
}
void Tcl_DStringAppendLong(Tcl_DString *ds, long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", value);
    Tcl_DStringAppendElement(ds, buf);
}
void Tcl_DStringAppendChar(Tcl_DString *ds, int c) {
    // The character is added raw, without the separator that the element functions put in. The
    // length of 1 is needed because the single character has no terminator.
    char ch = static_cast<char>(c);
    Tcl_DStringAppend(ds, &ch, 1);
}

// ---- Handles ----

int Tcl_AllocHandle(Tcl_Interp *interp, void *object, void *table, const char *kind, char *handle) {
    // Needed even though a table is passed: the caller may be the first to use handles. A table
    // argument read before the tables existed is still null and fails below.
    TSensureHandleTables();
    char buf[64];
    void **entry = table ? static_cast<void **>(TclX_HandleAlloc(table, buf)) : nullptr;
    // The order matters: the name buffer is filled only if an entry was given. A name too long for
    // the object's handle field gives its entry back, and the caller's text stays unchanged.
    if (!entry || std::strlen(buf) >= HANDLE_LEN) {
        if (entry) TclX_HandleFree(table, entry);
        if (interp) {
            char msg[128];
            std::snprintf(msg, sizeof msg, "%s handle allocation failed", kind ? kind : "object");
            Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
        }
        return 0;
    }
    *entry = object;
    std::memcpy(handle, buf, std::strlen(buf) + 1);
    if (interp) Tcl_SetObjResult(interp, Tcl_NewStringObj(handle, -1));
    return 1;
}

int TSallocateEnsembleHandle(Tcl_Interp *interp, EnsP ep) {
    if (!ep) return 0;
    // The table pointer in the call below is read before Tcl_AllocHandle runs, so its own check
    // would come too late for the first handle.
    TSensureHandleTables();
    // An earlier handle is released first, so the ensemble is never reachable under two names. An
    // empty handle passes through without effect.
    Tcl_ClearHandle(ep->handle);
    return Tcl_AllocHandle(interp, ep, globcontrol.tclehash, "ensemble", ep->handle);
}

int TSallocateDatasetHandle(Tcl_Interp *interp, DatasetP dp) {
    if (!dp) return 0;
    TSensureHandleTables();
    Tcl_ClearHandle(dp->handle);
    return Tcl_AllocHandle(interp, dp, globcontrol.tclqhash, "queue", dp->handle);
}

int TSallocReactionHandle(Tcl_Interp *interp, ReactionP rp) {
    if (!rp) return 0;
    TSensureHandleTables();
    return Tcl_AllocHandle(interp, rp, globcontrol.tclrhash, "reaction", rp->handle);
}

int Tcl_FreeHandle(void *table, const char *handle, void **object) {
    // Cleared before any test, so the caller finds null after each kind of failure.
    if (object) *object = nullptr;
    if (!table || !handle) return 0;
    const char *prefix = tablePrefix(table);
    if (!prefix || !wellFormed(handle, prefix)) return 0;
    Tcl_Interp *quiet = quietInterp();
    void *entry = TclX_HandleXlate(quiet, table, handle);
    if (!entry) {
        Tcl_ResetResult(quiet);
        return 0;
    }
    // The object's address is read while the entry is still in use; after the release it may be
    // overwritten. Only the entry goes, and the object remains the caller's concern.
    if (object) *object = *static_cast<void **>(entry);
    TclX_HandleFree(table, entry);
    // The fixed ensembles of the compatibility mode always exist while scripts run.
    if (table == globcontrol.tclehash && globcontrol.brenk_compat && globcontrol.tclip && inCompatRange(handle))
        TScreateEns(nullptr, 1);
    return 1;
}

// Empties the handle text and releases its table entry; the kind is found from the prefix. No
// prefix in the list begins with another one, so their order does not matter. A blank handle
// counts as already cleared and gives 1.
int Tcl_ClearHandle(char *handle) {
    if (!handle || isBlank(handle)) return 1;
    struct Kind {
        const char *prefix;
        void *Globcontrol::*field;
    };
    static const Kind kinds[] = {
        {"ens", &Globcontrol::tclehash},   {"molfile", &Globcontrol::tclmfhash}, {"queue", &Globcontrol::tclqhash},
        {"tool", &Globcontrol::tclthash},  {"dbase", &Globcontrol::tclbhash},    {"reaction", &Globcontrol::tclrhash},
        {"qtable", &Globcontrol::tcltbhash},
    };
    for (const Kind &k : kinds) {
        if (!startsWith(handle, k.prefix)) continue;
        // Script variables named after the ensemble go first, while the handle text needed to find
        // them is still there.
        if (k.field == &Globcontrol::tclehash && globcontrol.tclip)
            TSdeleteTclVariableGroup(globcontrol.tclip, handle);
        // The text is emptied before the release, so a fixed ensemble made anew can take the name.
        char copy[HANDLE_LEN + 1];
        std::snprintf(copy, sizeof copy, "%s", handle);
        handle[0] = '\0';
        return Tcl_FreeHandle(globcontrol.*(k.field), copy, nullptr);
    }
    // Text of no known kind is emptied as well, but the 0 tells that nothing was released.
    handle[0] = '\0';
    return 0;
}

// Differs from a plain lookup in two ways: in compatibility mode it accepts the special names, and
// it brings a swapped-out ensemble back before returning it. Callers that read the ensemble's data
// should come through here.
EnsP TSdecodeEnsHandle(Tcl_Interp *interp, const char *handle) {
    if (!handle) return nullptr;
    const char *name = handle;
    bool replaced = false;
    if (globcontrol.brenk_compat) {
        static const char *const specials[][2] = {{"VORHER", "ens0"}, {"MOLINF", "ens1"}, {"NACHER", "ens2"}};
        // The first letter must match exactly and the rest in either case: "Vorher" is taken for
        // ens0, but "vorher" is not.
        for (const auto &sp : specials)
            if (handle[0] == sp[0][0] && strcasecmp(handle + 1, sp[0] + 1) == 0) {
                name = sp[1];
                replaced = true;
            }
    }
    auto ep = static_cast<EnsP>(TShandleLookup(globcontrol.tclehash, name));
    if (!ep) {
        setError(interp, replaced ? "panic: illegal special ensemble handle " : "illegal ensemble handle ", name);
        return nullptr;
    }
    // A failed swap-in is reported as an error, so that no caller receives an ensemble whose data
    // is still out.
    if (ep->status.swapout && !TSswapEnsIn(ep, nullptr)) {
        setError(interp, "panic: swap-in failed", "");
        return nullptr;
    }
    return ep;
}

DatasetP TSdecodeDatasetHandle(Tcl_Interp *interp, const char *handle) {
    auto dp = static_cast<DatasetP>(TShandleLookup(globcontrol.tclqhash, handle));
    if (!dp) setError(interp, "illegal queue handle ", handle ? handle : "");
    return dp;
}

ControlP TSdecodeControlHandle(Tcl_Interp *interp, const char *handle) {
    DatasetP dp = TSdecodeDatasetHandle(interp, handle);
    // The control block lies inside the dataset, so the pointer is valid only as long as the
    // dataset exists.
    return dp ? &dp->q : nullptr;
}

ReactionP TSrpFromHandle(Tcl_Interp *interp, const char *handle) {
    auto rp = static_cast<ReactionP>(TShandleLookup(globcontrol.tclrhash, handle));
    if (!rp) setError(interp, "illegal reaction handle ", handle ? handle : "");
    return rp;
}

FileInfo *TSdecodeMolfileHandle(const char *handle, void **entry) {
    auto fi = static_cast<FileInfo *>(TShandleLookup(globcontrol.tclmfhash, handle));
    // The optional output receives the same pointer as the return value, null included, and not
    // the slot in the table.
    if (entry) *entry = fi;
    return fi;
}

const char *TSgetQueueHandleFromEnsHandle(const char *enshandle) {
    auto ep = static_cast<EnsP>(TShandleLookup(globcontrol.tclehash, enshandle));
    // Follows the links from the ensemble to its queue and on to the dataset that holds the queue.
    // A missing link means the ensemble is in no dataset, which gives null.
    if (!ep || !ep->q || !ep->q->father) return nullptr;
    auto dp = reinterpret_cast<DatasetP>(ep->q->father);
    // The text belongs to the dataset and must not be freed; it changes when the dataset's handle
    // is cleared.
    return dp->handle[0] ? dp->handle : nullptr;
}

int move_with_handles(const char *enshandle, const char *queuehandle) {
    auto ep = static_cast<EnsP>(TShandleLookup(globcontrol.tclehash, enshandle));
    if (!ep) return 0;
    ControlP ctl = nullptr;
    // No queue handle is a valid request and passes a null queue on. A handle that is given but
    // unknown stops the call before anything is moved.
    if (queuehandle) {
        DatasetP dp = TSdecodeDatasetHandle(nullptr, queuehandle);
        if (!dp) return 0;
        ctl = &dp->q;
    }
    return TSrequeueChemobj(reinterpret_cast<ChemobjP>(ep), ctl, -1, nullptr);
}

int TSscrapEnsembleQueue(const char *handle, int mode) {
    DatasetP dp = TSdecodeDatasetHandle(nullptr, handle);
    if (!dp) return 0;
    // Mode 0 works on the queue alone. Other modes destroy the dataset, and the flag is true just
    // for mode 1.
    if (mode == 0) return TSclearEnsembleQueue(&dp->q, nullptr);
    return TSdestroyDataset(dp, mode == 1, nullptr);
}

// Unsets the variables visible in the current scope whose names begin with the given one. The
// interpreter's result is preserved, and the return value is 0 whatever happened.
int TSdeleteTclVariableGroup(Tcl_Interp *interp, const char *name) {
    if (!interp) interp = globcontrol.tclip;
    if (!interp || !name || !*name) return 0;
    SavedState saved(interp);
    std::string pattern;
    for (const char *p = name; *p; ++p) {
        // Pattern characters in the name are escaped so they match only themselves: "a[1]" becomes
        // "a\[1\]*".
        if (std::strchr("*?[]\\", *p)) pattern += '\\';
        pattern += *p;
    }
    pattern += '*';
    /* "info vars pattern" as the words of one command, without a script to parse or to keep */
    static thread_local Tcl_Obj *const info = [] {
        Tcl_Obj *o = Tcl_NewStringObj("info", -1);
        Tcl_IncrRefCount(o);
        return o;
    }();
    static thread_local Tcl_Obj *const vars = [] {
        Tcl_Obj *o = Tcl_NewStringObj("vars", -1);
        Tcl_IncrRefCount(o);
        return o;
    }();
    Tcl_Obj *words[] = {info, vars, Tcl_NewStringObj(pattern.data(), static_cast<int>(pattern.size()))};
    Tcl_IncrRefCount(words[2]);
    const int rc = Tcl_EvalObjv(interp, 3, words, 0);
    Tcl_DecrRefCount(words[2]);
    if (rc != TCL_OK) return 0;
    Tcl_Obj *list = Tcl_GetObjResult(interp);
    // Unsetting a variable can run a trace script that replaces the result, so the list needs a
    // reference of its own while it is walked.
    Tcl_IncrRefCount(list);
    Tcl_Obj **elems;
    int n = 0;
    size_t len = std::strlen(name);
    bool numbered = isdigit(static_cast<unsigned char>(name[len - 1]));
    if (Tcl_ListObjGetElements(nullptr, list, &n, &elems) == TCL_OK) {
        for (int i = 0; i < n; ++i) {
            const char *v = Tcl_GetString(elems[i]);
            // A name ending in a number owns no variable whose name goes on with a further digit
            // (ens7 never takes ens70 along).
            if (numbered && isdigit(static_cast<unsigned char>(v[len]))) continue;
            Tcl_UnsetVar(interp, v, 0);
        }
    }
    Tcl_DecrRefCount(list);
    return 0;
}

// ---- Procedures, commands and hooks ----

int Tcl_ProcedureKnown(Tcl_Interp *interp, const char *name) {
    if (!interp) interp = globcontrol.tclip;
    if (!interp || !name || !*name) return 0;
    SavedState saved(interp);
    // "info args" fails for commands written in C, so the answer is yes only for procedures.
    const char *words[] = {"info", "args", name};
    return TSevalWords(interp, 0, 3, words) == TCL_OK;
}

int Tcl_CommandKnown(Tcl_Interp *interp, const char *name, int tryautoload) {
    if (!interp) interp = globcontrol.tclip;
    if (!interp || isBlank(name)) return 0;
    Tcl_CmdInfo info;
    // The plain lookup leaves the interpreter's result alone; saving the state is needed only for
    // the autoload below.
    if (Tcl_GetCommandInfo(interp, name, &info)) return 1;
    if (!tryautoload) return 0;
    SavedState saved(interp);
    const char *words[] = {"auto_load", name};
    if (TSevalWords(interp, 1, 2, words) != TCL_OK) return 0;
    // The answer of auto_load is read here, before the destructor of the saved state puts the old
    // result back.
    return TStclResultCheck(interp);
}

// Three answers: -1 if there is no such command, 0 if it failed, 1 if it succeeded. With a delay,
// 1 means only that the call was scheduled. The interpreter's result is not preserved.
int TSexecuteProcIfKnown(int delay, const char *proc, const char *arg1, const char *arg2, const char *arg3) {
    Tcl_Interp *ip = globcontrol.tclip;
    if (!ip || !Tcl_CommandKnown(ip, proc, 1)) return -1;
    std::vector<const char *> words{proc};
    for (const char *a : {arg1, arg2, arg3}) {
        // The first null ends the arguments, so anything after a gap is ignored.
        if (!a) break;
        words.push_back(a);
    }
    int rc;
    if (delay) {
        // The delayed script is the canonical list of the words, so it is one command of them.
        char *script = Tcl_Merge(static_cast<int>(words.size()), words.data());
        std::string ms = std::to_string(delay);
        // A delay of 500 gives the three words "after", "500" and the merged command.
        const char *after[] = {"after", ms.c_str(), script};
        rc = TSevalWords(ip, 1, 3, after);
        // The merged text was allocated by Tcl, so Tcl has to free it.
        Tcl_Free(script);
    } else {
        rc = TSevalWords(ip, 1, static_cast<int>(words.size()), words.data());
    }
    return rc == TCL_OK ? 1 : 0;
}

int TScallTclCallback(const char *handle, const char *cmd, const char *value, int keepresult, int bgerror) {
    Tcl_Interp *ip = globcontrol.tclip;
    if (!ip || isBlank(cmd) || !handle || !*handle) return 0;
    if (!Tcl_CommandKnown(ip, cmd, 1)) return 0;
    SavedState saved(ip);
    const char *words[] = {cmd, handle, value};
    int rc = TSevalWords(ip, 1, value ? 3 : 2, words);
    // The error is reported before the saved state returns, because the report reads the message
    // from the interpreter.
    if (rc != TCL_OK && bgerror) Tcl_BackgroundException(ip, rc);
    // Dropping the saved state leaves the callback's result for the caller; otherwise leaving the
    // function restores the old one.
    if (keepresult) saved.discard();
    return rc == TCL_OK ? 1 : 0;
}

int TSsilentTclCmd(const char *cmd, int report) {
    Tcl_Interp *ip = globcontrol.tclip;
    if (!ip || !cmd) return 0;
    SavedState saved(ip);
    // The cast makes the end mark a true pointer in the variable argument list, which a bare zero
    // need not be.
    int rc = Tcl_VarEvalObj(ip, 1, cmd, static_cast<const char *>(nullptr));
    if (rc != TCL_OK && report) Tcl_BackgroundException(ip, rc);
    return rc == TCL_OK ? 1 : 0;
}

int TStryAutoload(const char *name, const char *kind) {
    Tcl_Interp *ip = globcontrol.tclip;
    if (!ip || !name || !kind) return 0;
    SavedState saved(ip);
    // Tracing is off while the load command runs and comes back at its old level whether or not
    // the load succeeded.
    int previous = TSsetTclTraceLevel(ip, 0);
    const char *words[] = {kind, "load", name};
    int rc = TSevalWords(ip, 1, 3, words);
    if (previous > 0) TSsetTclTraceLevel(ip, previous);
    return rc == TCL_OK ? 1 : 0;
}

int TStclResultCheck(Tcl_Interp *interp) {
    if (!interp) interp = globcontrol.tclip;
    if (!interp) return 0;
    // The current result is interpreted, so this must follow the evaluation directly, before
    // anything else writes a result.
    return atob(Tcl_GetStringResult(interp));
}

// The request's password stays out of the array: scripts never see it.
int TSsetEnsgateVars(const ServerCompRequest *req) {
    Tcl_Interp *ip = globcontrol.tclip;
    if (!ip || !req) return 1;
    // A null field is stored as an empty string, so scripts can read the elements without testing
    // that they exist. The array is global even when a procedure is running.
    auto text = [&](const char *element, const char *value) {
        Tcl_SetVar2(ip, "server", element, value ? value : "", TCL_GLOBAL_ONLY);
    };
    char buf[64];
    text("user", req->user);
    text("email", req->email);
    text("host", req->host);
    text("account", req->account);
    text("remotehandle", req->handle);
    text("session", req->sessionkey);
    text("async", req->async ? "1" : "0");
    text("prop", req->pname);
    text("signature", req->signature);
    std::snprintf(buf, sizeof buf, "%d", req->replyport);
    text("port", buf);
    // Both halves are padded to eight hex digits: 1A and 2B give "0000001A0000002B". Without the
    // padding, different pairs could give the same text.
    std::snprintf(buf, sizeof buf, "%08lX%08lX", static_cast<unsigned long>(req->hash.h),
                  static_cast<unsigned long>(req->hash.l));
    text("hash", buf);
    std::snprintf(buf, sizeof buf, "%lu", req->t);
    text("time", buf);
    std::snprintf(buf, sizeof buf, "%ld", req->hostid);
    text("hostid", buf);
    return 1;
}

// Returns 1 if an element of the configured list covers the URL. With no list configured nothing
// is accepted.
int TScheckUrl(const char *url) {
    if (!url || !globcontrol.trusted_script_path) return 0;
    UrlParts u = splitUrl(url);
    // This stands before the list is read, so a URL that is not ok is refused even if the list
    // contains "*".
    if (!u.ok) return 0;
    const char *p = globcontrol.trusted_script_path;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        // Elements are separated by blanks, so a blank inside one has to be written as %20, which
        // the split turns back.
        const char *s = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
        if (p > s && trustedBy(std::string(s, p - s), u)) return 1;
    }
    return 0;
}

// Tries Tcl's own date scanner first and then fixed layouts in local time. The result is 0 unless
// the return value is 1.
int TSdecodeTime(const char *text, long *result) {
    if (result) *result = 0;
    if (isBlank(text)) return 0;
    if (Tcl_Interp *ip = globcontrol.tclip) {
        SavedState saved(ip);
        const char *words[] = {"clock", "scan", text};
        Tcl_WideInt t;
        // The number is fetched inside this block, while the scanner's result is still there;
        // leaving the block restores the old one.
        if (TSevalWords(ip, 1, 3, words) == TCL_OK &&
            Tcl_GetWideIntFromObj(nullptr, Tcl_GetObjResult(ip), &t) == TCL_OK) {
            if (result) *result = static_cast<long>(t);
            return 1;
        }
    }
    // The layouts of the system's own date output, then the American forms older files carry.
    static const char *const layouts[] = {"%Y-%m-%d %T", "%a %b %d %T %Y", "%b %d %T %Y", "%m/%d/%Y %T", "%m/%d/%Y"};
    for (const char *layout : layouts) {
        time_t now = std::time(nullptr);
        struct tm tm;
        // The fields start with the current local time, so a part that the layout does not set has
        // a sensible value.
        localtime_r(&now, &tm);
        // Only the layouts beginning with the month number are affected. "03/04/2001" fails the
        // form with a time, then matches the last one and gives 4 March 2001 at 00:00:00 and not
        // at the present time of day.
        if (layout[1] == 'm') std::memset(&tm, 0, sizeof tm);  // a date alone means its midnight
        const char *end = strptime(text, layout, &tm);
        if (!end) continue;
        while (*end == ' ' || *end == '\t') ++end;
        // Text left over means that the layout did not cover the whole input, so the next one is
        // tried.
        if (*end) continue;
        // Lets mktime work out whether daylight saving time applies on that date.
        tm.tm_isdst = -1;
        time_t t = mktime(&tm);
        if (t == static_cast<time_t>(-1)) continue;
        if (result) *result = static_cast<long>(t);
        return 1;
    }
    return 0;
}

// ---- Lists for commands ----

char *TSgetAliasList(Tcl_DString *ds) {
    // The string is initialised here, so one that still holds allocated text must not be passed
    // in. The returned pointer lies inside it and the caller frees the string. The property filter
    // list below follows the same rule.
    Tcl_DStringInit(ds);
    const PropAliasList &al = globcontrol.alias;
    for (int i = 0; i < al.used && al.entries; ++i) {
        const AliasEntry &e = al.entries[i];
        if (!e.aliasname) continue;
        // Each alias becomes a sublist of two elements, the alias and its true name, the latter
        // empty if there is none.
        Tcl_DStringStartSublist(ds);
        Tcl_DStringAppendElement(ds, e.aliasname);
        Tcl_DStringAppendElement(ds, e.truename ? e.truename : "");
        Tcl_DStringEndSublist(ds);
    }
    return Tcl_DStringValue(ds);
}

static std::string firstRecog(const char *recog) {
    if (!recog) return {};
    std::string s = recog;
    std::string::size_type cut = s.find_first_of(",:");
    return cut == std::string::npos ? s : s.substr(0, cut);
}

char *TSgetPropertyFilterList(Tcl_DString *ds, PropStaticP ps) {
    Tcl_DStringInit(ds);
    if (!ps) return Tcl_DStringValue(ds);
    for (int i = 0; i < PROP_FILTERS; ++i) {
        PropFilter *f = ps->pfilter[i];
        if (!f) continue;
        // The biography name stands in when there is no recognition text. If both are missing the
        // name comes out empty and the filter is skipped.
        std::string name = firstRecog(f->recog ? f->recog : f->bio.name);
        if (!name.empty()) Tcl_DStringAppendElement(ds, name.c_str());
    }
    return Tcl_DStringValue(ds);
}

int TSgetFilterListForAttachment(Tcl_DString *ds, int attach) {
    Tcl_DStringInit(ds);
    int n = 0;
    for (int i = 0; i < FILTERTAB_SIZE; ++i) {
        const PropFilter &f = filtertab[i];
        if (!f.bio.name || static_cast<int>(f.fattach) != attach) continue;
        // The separator goes before each name but the first, since n is tested before it is
        // raised. Two filters give "a:b", a colon list and not a Tcl list, and the return value 2.
        if (n++) Tcl_DStringAppend(ds, ":", 1);
        Tcl_DStringAppend(ds, f.bio.name, -1);
    }
    return n;
}

}  // extern "C"
