// The two calls of the older extended Tcl that hosts use and the present one no longer exports.
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "tclxcompat.h"

extern "C" {

// Reports an interpreter error and ends the process, and runs the startup file, whose failure
// takes that same exit. Standard output is flushed first so that earlier script output comes
// before the messages. The plain result stands in when errorInfo is empty or switched off.
void TclX_ErrorExit(Tcl_Interp *interp, int exitcode, const char *msg) {
    Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT);
    if (out) Tcl_Flush(out);
    const char *nodump = Tcl_GetVar2(interp, "TCLXENV", "noDump", TCL_GLOBAL_ONLY);
    const char *text = nullptr;
    if (!(nodump && std::strcmp(nodump, "1") == 0)) text = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
    if (!text || !*text) text = Tcl_GetStringResult(interp);
    if (msg && *msg) std::fprintf(stderr, "%s\n", msg);
    if (text && *text) std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    Tcl_Exit(exitcode);
}

void TclX_EvalRCFile(Tcl_Interp *interp) {
    const char *name = Tcl_GetVar(interp, "tcl_rcFileName", TCL_GLOBAL_ONLY);
    if (!name || !*name) return;
    Tcl_DString ds;
    const char *path = Tcl_TranslateFileName(interp, name, &ds);
    if (path && access(path, R_OK) == 0) {
        if (Tcl_EvalFile(interp, path) != TCL_OK) {
            Tcl_DStringFree(&ds);
            TclX_ErrorExit(interp, 1, nullptr);
        }
    }
    // An untranslatable name is ignored, so its message is cleared.
    Tcl_ResetResult(interp);
    // A null path means Tcl_TranslateFileName has already released ds.
    if (path) Tcl_DStringFree(&ds);
}

}
