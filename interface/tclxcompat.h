/* Calls of the older extended Tcl that the present one no longer exports. Needs tcl.h. */
#ifndef KVOR_TCLXCOMPAT_H
#define KVOR_TCLXCOMPAT_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the interpreter's error (with the error stack unless TCLXENV(noDump) is "1") and msg,
 * when given, to the standard error and ends the process with exitcode through Tcl's exit. */
void TclX_ErrorExit(Tcl_Interp *interp, int exitcode, const char *msg);
/* Sources the file named by tcl_rcFileName when it exists; an error ends the process (status 1). */
void TclX_EvalRCFile(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif
