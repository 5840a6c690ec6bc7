/* Stand-in for the text of Tcl procedures until the procedure services land: each named procedure
 * of the main interpreter as a "proc" command (arguments with their defaults, the body), one per
 * line; the database form writes line ends, tabs and quotes escaped. Weak, so the real one
 * replaces it. */
#include <cstdarg>
#include <string>

#include "tsinterface.h"

namespace {

// Rebuilds Tcl procedures as text by asking the interpreter about them, so nothing is read from
// Tcl's internal records. The exported function splits its lists into names and saves the
// interpreter's result around each lookup. The lookup runs "info args", "info default" and "info
// body" and joins the answers as a Tcl list, whose quoting makes the text a command that can be
// evaluated again. A name that is no procedure yields an empty string and is skipped. The text
// collects in the caller's Tcl_DString.
std::string procedure(Tcl_Interp *ip, const std::string &name) {
    Tcl_Obj *words[] = {Tcl_NewStringObj("info", -1), Tcl_NewStringObj("args", -1), Tcl_NewStringObj(name.c_str(), -1)};
    for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
    std::string text;
    if (Tcl_EvalObjv(ip, 3, words, TCL_EVAL_GLOBAL) == TCL_OK) {
        // The next evaluation replaces the result, so a copy is held; argv points into it until
        // the loop ends.
        Tcl_Obj *args = Tcl_DuplicateObj(Tcl_GetObjResult(ip));
        Tcl_IncrRefCount(args);
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(list);
        int n = 0;
        Tcl_Obj **argv = nullptr;
        Tcl_ListObjGetElements(nullptr, args, &n, &argv);
        for (int i = 0; i < n; ++i) {
            Tcl_Obj *one = Tcl_NewListObj(0, nullptr);
            Tcl_ListObjAppendElement(nullptr, one, argv[i]);
            // "info default" answers 1 and stores the default in the named variable, or answers 0.
            // For {a {b 5}} the loop builds the one-word list a and then the pair b 5.
            Tcl_Obj *dw[] = {Tcl_NewStringObj("info", -1), Tcl_NewStringObj("default", -1), words[2], argv[i],
                             Tcl_NewStringObj("::tcl::procdefault", -1)};
            for (Tcl_Obj *w : dw) Tcl_IncrRefCount(w);
            if (Tcl_EvalObjv(ip, 5, dw, TCL_EVAL_GLOBAL) == TCL_OK && std::string(Tcl_GetStringResult(ip)) == "1")
                Tcl_ListObjAppendElement(nullptr, one, Tcl_GetVar2Ex(ip, "::tcl::procdefault", nullptr, TCL_GLOBAL_ONLY));
            for (Tcl_Obj *w : dw) Tcl_DecrRefCount(w);
            Tcl_ListObjAppendElement(nullptr, list, one);
        }
        Tcl_UnsetVar(ip, "::tcl::procdefault", TCL_GLOBAL_ONLY);
        words[1] = Tcl_NewStringObj("body", -1);
        Tcl_IncrRefCount(words[1]);
        if (Tcl_EvalObjv(ip, 3, words, TCL_EVAL_GLOBAL) == TCL_OK) {
            Tcl_Obj *proc = Tcl_NewListObj(0, nullptr);
            Tcl_IncrRefCount(proc);
            Tcl_ListObjAppendElement(nullptr, proc, Tcl_NewStringObj("proc", -1));
            Tcl_ListObjAppendElement(nullptr, proc, words[2]);
            Tcl_ListObjAppendElement(nullptr, proc, list);
            Tcl_ListObjAppendElement(nullptr, proc, Tcl_GetObjResult(ip));
            text = Tcl_GetString(proc);
            Tcl_DecrRefCount(proc);
        }
        Tcl_DecrRefCount(list);
        Tcl_DecrRefCount(args);
    }
    for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
    return text;
}

// Backslashes are escaped too, so a backslash and n already in a body stay distinct from an
// escaped line end.
std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\v': out += "\\v"; break;
        case '"': case '\'': case '\\': out += '\\'; out += c; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

// The returned pointer belongs to ds and lasts only until ds is changed or freed.
extern "C" __attribute__((weak)) char *TSgetTclProcedureDump(Tcl_DString *ds, int dbform, int count, ...) {
    Tcl_DStringInit(ds);
    Tcl_Interp *ip = globcontrol.tclip;
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i) {
        const char *list = va_arg(args, const char *);
        // A null list counts as empty, and "f, g;h" gives the three names f, g and h.
        for (const char *p = list ? list : ""; ip && *p;) {
            p += strspn(p, " \t\n\r\v,:;");
            const size_t n = strcspn(p, " \t\n\r\v,:;");
            if (!n) break;
            Tcl_SavedResult saved;
            Tcl_SaveResult(ip, &saved);
            const std::string text = procedure(ip, std::string(p, n));
            Tcl_RestoreResult(ip, &saved);
            p += n;
            if (text.empty()) continue;
            Tcl_DStringAppend(ds, (dbform ? escaped(text) : text).c_str(), -1);
            Tcl_DStringAppend(ds, dbform ? "\\n" : "\n", -1);
        }
    }
    va_end(args);
    return Tcl_DStringValue(ds);
}
