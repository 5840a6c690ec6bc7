// List and value commands: lsearch (in place of Tcl's own, which keeps serving the options only it
// has), ldelete, lreverse, map and project.
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "utilcmds_internal.h"

namespace {

// Implements Tcl commands that search, delete from, reverse and map over lists, plus one that
// rescales a numeric variable. The search and delete commands share a path: readOptions settles
// the mode, SplitList cuts the list into words, and a Matcher for each pattern tests the words in
// turn. The search command hands calls with options it lacks to Tcl's own implementation, which
// must have been saved under this key in the interpreter before the name lsearch is taken over.
// Errors are left as the interpreter's result, with a Tcl return code.
constexpr const char *kBuiltinLsearch = "kvor:builtin-lsearch";

// Index compares an element's position instead of its text; only ldelete can select it.
enum class Mode { Exact, Nocase, Glob, Regexp, Index };

// The words of a split list, freed with the object.
class SplitList {
public:
    bool split(Tcl_Interp *interp, const char *text) { return Tcl_SplitList(interp, text, &count, &elems) == TCL_OK; }
    // elems stays null when nothing was split or the split failed. Tcl puts the pointer array and
    // the words in one block, so a single free releases both.
    ~SplitList() {
        if (elems) Tcl_Free(reinterpret_cast<char *>(elems));
    }
    int count = 0;
    const char **elems = nullptr;
};

bool equalNocase(const char *a, const char *b) {
    // Lengths are compared in characters, not bytes, because upper and lower case of a letter can
    // differ in UTF-8 size. The equal count also keeps "ab" from matching the start of "abc".
    const int n = Tcl_NumUtfChars(a, -1);
    return n == Tcl_NumUtfChars(b, -1) && Tcl_UtfNcasecmp(a, b, static_cast<unsigned long>(n)) == 0;
}

// One pattern under a mode; -1 when a regular expression fails, with Tcl's message. A regular
// expression lives in the pattern's own object, so any number of them stay compiled at once.
class Matcher {
public:
    Matcher(Tcl_Interp *interp, Mode mode, const char *pattern) : interp_(interp), mode_(mode), pattern_(pattern) {}
    ~Matcher() {
        if (obj_) Tcl_DecrRefCount(obj_);
    }
    // A copy would drop the same pattern reference a second time in its destructor.
    Matcher(const Matcher &) = delete;
    Matcher &operator=(const Matcher &) = delete;
    // Must succeed before matches() is used in Regexp mode, which runs re_; the other modes need
    // no preparation.
    bool compile() {
        if (mode_ != Mode::Regexp) return true;
        obj_ = Tcl_NewStringObj(pattern_, -1);
        // The compiled expression belongs to this object, so the reference has to last as long as
        // re_ is used.
        Tcl_IncrRefCount(obj_);
        re_ = Tcl_GetRegExpFromObj(interp_, obj_, TCL_REG_ADVANCED);
        return re_ != nullptr;
    }
    // Gives 1 for a hit and 0 for a miss; position matters to Index mode alone, text to the
    // others.
    int matches(const char *text, int position) const {
        switch (mode_) {
        case Mode::Exact: return std::strcmp(text, pattern_) == 0;
        case Mode::Nocase: return equalNocase(text, pattern_);
        case Mode::Glob: return Tcl_StringMatch(text, pattern_);
        case Mode::Regexp: return Tcl_RegExpExec(interp_, re_, text, text);
        case Mode::Index: return position == index();
        }
        return 0;
    }

private:
    // The leading decimal digits of the pattern; none counts as 0.
    int index() const {
        long v = 0;
        // "12abc" gives 12 and "end" gives 0. The loop stops once the value passes INT_MAX, and
        // the result is then clamped to it.
        for (const char *p = pattern_; isdigit(static_cast<unsigned char>(*p)) && v <= INT_MAX; ++p) v = v * 10 + (*p - '0');
        return v > INT_MAX ? INT_MAX : static_cast<int>(v);
    }
    Tcl_Interp *interp_;
    Mode mode_;
    const char *pattern_;
    Tcl_Obj *obj_ = nullptr;
    Tcl_RegExp re_ = nullptr;
};

// The options only Tcl's own lsearch knows; a call that names one goes to it unchanged.
bool builtinOnlyOption(const char *w) {
    static const char *const options[] = {"-inline", "-index",  "-sorted",     "-not",       "-start",
                                          "-ascii",  "-integer", "-real",      "-dictionary", "-increasing",
                                          "-decreasing", "-bisect", "-subindices"};
    for (const char *o : options)
        if (std::strcmp(w, o) == 0) return true;
    return false;
}

int callBuiltinLsearch(Tcl_Interp *interp, int argc, const char **argv) {
    auto *info = static_cast<Tcl_CmdInfo *>(Tcl_GetAssocData(interp, kBuiltinLsearch, nullptr));
    // -1 is neither TCL_OK nor TCL_ERROR, so the caller can tell that nothing was saved from a
    // real result of the command.
    if (!info) return -1;
    std::vector<Tcl_Obj *> objv;
    objv.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        objv.push_back(Tcl_NewStringObj(argv[i], -1));
        // New objects start with no references; holding one across the call keeps each argument
        // alive until the loop below releases it.
        Tcl_IncrRefCount(objv.back());
    }
    const int rc = info->objProc(info->objClientData, interp, argc, objv.data());
    for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    return rc;
}

// Tcl calls this when the interpreter goes away, which ends the life of the saved command record.
void freeBuiltinInfo(ClientData cd, Tcl_Interp *) { delete static_cast<Tcl_CmdInfo *>(cd); }

// The option words from argv[1] on: every word that begins with "-", up to one that does not or to
// "--" (which is consumed). take(word) applies a word and says whether it is an option. The index
// of the first word after the options, or -1 with *bad the word that is none.
template <class Take>
int readOptions(int argc, const char **argv, Take take, const char **bad) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        // A list that itself starts with "-" needs "--" in front, or it would be read as an
        // option.
        if (std::strcmp(argv[i], "--") == 0) return i + 1;
        if (!take(argv[i])) {
            *bad = argv[i];
            return -1;
        }
    }
    return i;
}

// The search modes both commands know.
bool modeWord(const char *w, Mode *mode) {
    static const struct {
        const char *word;
        Mode mode;
    } modes[] = {{"-exact", Mode::Exact}, {"-nocase", Mode::Nocase}, {"-glob", Mode::Glob}, {"-regexp", Mode::Regexp}};
    for (const auto &m : modes)
        if (std::strcmp(w, m.word) == 0) {
            *mode = m.mode;
            return true;
        }
    return false;
}

}  // namespace

namespace kvor {

// Has to run while lsearch still names Tcl's own command. A later call finds the saved record and
// returns, so it cannot overwrite it with the replacement.
void keepBuiltinLsearch(Tcl_Interp *interp) {
    if (Tcl_GetAssocData(interp, kBuiltinLsearch, nullptr)) return;
    Tcl_CmdInfo info;
    // Only a command registered with an object procedure is kept, as callBuiltinLsearch calls
    // objProc directly.
    if (!Tcl_GetCommandInfo(interp, "lsearch", &info) || !info.isNativeObjectProc || !info.objProc) return;
    Tcl_SetAssocData(interp, kBuiltinLsearch, freeBuiltinInfo, new Tcl_CmdInfo(info));
}

}  // namespace kvor

extern "C" {

// Matches by glob pattern unless told otherwise and returns the first matching position, or every
// one with -all.
int Tcl_NewLsearchCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    Mode mode = Mode::Glob;
    bool all = false;
    const char *bad = nullptr;
    const int i = readOptions(argc, argv, [&](const char *w) {
        if (std::strcmp(w, "-all") == 0 || std::strcmp(w, "-first") == 0) {
            // The letter after the dash tells -all from -first; if both are given, the last one
            // counts.
            all = w[1] == 'a';
            return true;
        }
        return modeWord(w, &mode);
    }, &bad);
    if (i < 0) {
        if (builtinOnlyOption(bad)) {
            // The whole argument vector is passed on, including options already read here, so Tcl
            // parses the call from the start.
            const int rc = callBuiltinLsearch(interp, argc, argv);
            if (rc >= 0) return rc;
        }
        Tcl_AppendResult(interp, "bad search mode \"", bad, "\": must be -first, -all, -exact, -glob, or -regexp", nullptr);
        return TCL_ERROR;
    }
    if (argc - i != 2) {
        Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " ?mode? list pattern\"", nullptr);
        return TCL_ERROR;
    }
    SplitList list;
    if (!list.split(interp, argv[i])) return TCL_ERROR;
    Matcher m(interp, mode, argv[i + 1]);
    if (!m.compile()) return TCL_ERROR;
    Tcl_Obj *found = all ? Tcl_NewListObj(0, nullptr) : nullptr;
    for (int k = 0; k < list.count; ++k) {
        const int hit = m.matches(list.elems[k], k);
        if (hit < 0) {
            // found has no reference yet, so this one decrement frees it.
            if (found) Tcl_DecrRefCount(found);
            return TCL_ERROR;
        }
        if (!hit) continue;
        if (!all) {
            Tcl_SetObjResult(interp, Tcl_NewIntObj(k));
            return TCL_OK;
        }
        Tcl_ListObjAppendElement(nullptr, found, Tcl_NewIntObj(k));
    }
    // No match gives -1 in the single form but an empty list with -all.
    Tcl_SetObjResult(interp, all ? found : Tcl_NewIntObj(-1));
    return TCL_OK;
}

// Copies the elements that match none of the patterns. Positions refer to the list as given, so
// -index with 0 and 2 on {a b a c} leaves {b c}; the first deletion does not shift the second.
int Tcl_LdeleteCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    Mode mode = Mode::Exact;
    const char *bad = nullptr;
    const int i = readOptions(argc, argv, [&](const char *w) {
        if (std::strcmp(w, "-index") != 0) return modeWord(w, &mode);
        mode = Mode::Index;
        return true;
    }, &bad);
    if (i < 0) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("illegal option: should be one of -exact, -nocase, -glob, -regexp, -index", -1));
        return TCL_ERROR;
    }
    if (argc - i < 2) {
        Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " ?mode? list pat ?pat?", nullptr);
        return TCL_ERROR;
    }
    SplitList list;
    if (!list.split(interp, argv[i])) return TCL_ERROR;
    // Matcher can be neither copied nor moved, so the growing vector holds pointers to them.
    std::vector<std::unique_ptr<Matcher>> patterns;
    for (int k = i + 1; k < argc; ++k) {
        patterns.push_back(std::make_unique<Matcher>(interp, mode, argv[k]));
        // All patterns are compiled before any element is looked at, so a bad expression is
        // reported even for an empty list.
        if (!patterns.back()->compile()) return TCL_ERROR;
    }
    Tcl_Obj *kept = Tcl_NewListObj(0, nullptr);
    for (int k = 0; k < list.count; ++k) {
        bool drop = false;
        for (const auto &m : patterns) {
            const int hit = m->matches(list.elems[k], k);
            if (hit < 0) {
                Tcl_DecrRefCount(kept);
                return TCL_ERROR;
            }
            if (hit) {
                drop = true;
                break;
            }
        }
        if (!drop) Tcl_ListObjAppendElement(nullptr, kept, Tcl_NewStringObj(list.elems[k], -1));
    }
    Tcl_SetObjResult(interp, kept);
    return TCL_OK;
}

// Reverses the concatenation of all its arguments by walking both the arguments and their elements
// from the end: {a b} {c d} gives {d c b a}. Without arguments the result is empty.
int Tcl_LreverseCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
    for (int i = argc - 1; i >= 1; --i) {
        SplitList list;
        if (!list.split(interp, argv[i])) {
            Tcl_DecrRefCount(out);
            return TCL_ERROR;
        }
        for (int k = list.count - 1; k >= 0; --k) {
            const char *e = list.elems[k];
            if (e[std::strspn(e, " \t\n\r\v")] == '\0') continue;  // empty or blank
            Tcl_ListObjAppendElement(nullptr, out, Tcl_NewStringObj(e, -1));
        }
    }
    Tcl_SetObjResult(interp, out);
    return TCL_OK;
}

// Runs the command once per element and collects the results: the list {1 2} with the command
// "expr 1 +" evaluates "expr 1 + 1" and "expr 1 + 2" and gives {2 3}.
int Tcl_MapCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc != 3) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("wrong # args, should be \"map list cmd\"", -1));
        return TCL_ERROR;
    }
    SplitList list;
    if (!list.split(interp, argv[1])) return TCL_ERROR;
    Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
    // Held across the evaluations and given up only after the interpreter's result has its own
    // reference.
    Tcl_IncrRefCount(out);
    for (int k = 0; k < list.count; ++k) {
        Tcl_DString cmd;
        Tcl_DStringInit(&cmd);
        Tcl_DStringAppend(&cmd, argv[2], -1);
        // Appended as a list element, so an element with blanks or braces reaches the command as
        // one word.
        Tcl_DStringAppendElement(&cmd, list.elems[k]);
        const int rc = Tcl_EvalEx(interp, Tcl_DStringValue(&cmd), Tcl_DStringLength(&cmd), 0);
        Tcl_DStringFree(&cmd);
        if (rc != TCL_OK) {
            Tcl_DecrRefCount(out);
            // Any code other than TCL_OK ends the loop and is passed on unchanged, so break or
            // return in the command reaches the caller; the results gathered so far are dropped.
            return rc;
        }
        // The list takes its own reference, so this result outlives the next evaluation.
        Tcl_ListObjAppendElement(nullptr, out, Tcl_GetObjResult(interp));
    }
    Tcl_SetObjResult(interp, out);
    Tcl_DecrRefCount(out);
    return TCL_OK;
}

// Replaces a variable's value by value * factor + offset and returns the new value: 5 with factor
// 2 and offset 1 becomes 11.0.
int Tcl_ProjectCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc != 4) {
        Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " var factor offset\"", nullptr);
        return TCL_ERROR;
    }
    double factor, offset, value;
    // Both expressions are evaluated before the variable is read, so a change they make to it is
    // seen below.
    if (Tcl_ExprDouble(interp, argv[2], &factor) != TCL_OK || Tcl_ExprDouble(interp, argv[3], &offset) != TCL_OK)
        return TCL_ERROR;
    const char *text = Tcl_GetVar(interp, argv[1], TCL_LEAVE_ERR_MSG);
    if (!text) return TCL_ERROR;
    // The value is arithmetic only: substitutions in it would run whatever the variable was given.
    if (std::strpbrk(text, "[$")) {
        Tcl_AppendResult(interp, "expected floating-point number but got \"", text, "\"", nullptr);
        return TCL_ERROR;
    }
    const std::string copy = text;  // evaluating may change the variable
    if (Tcl_ExprDouble(interp, copy.c_str(), &value) != TCL_OK) return TCL_ERROR;
    char buf[TCL_DOUBLE_SPACE];
    // Tcl_PrintDouble requires a buffer of at least TCL_DOUBLE_SPACE bytes and writes whole values
    // with ".0", so they read back as floating point.
    Tcl_PrintDouble(interp, value * factor + offset, buf);
    // Can fail even though the read worked, for example when a write trace refuses the value; the
    // message is then left in the result.
    if (!Tcl_SetVar(interp, argv[1], buf, TCL_LEAVE_ERR_MSG)) return TCL_ERROR;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(buf, -1));
    return TCL_OK;
}

}  // extern "C"
