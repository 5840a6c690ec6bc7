/* Stand-in for the vectors of ensembles in the display build: it reports that the subcommand is
 * not implemented, as the build without Tk does. Weak, so the
 * real ones replace them. */
#include "tsinterface.h"
#include "tsscript.h"

#ifdef KVOR_WITH_TK

extern "C" {

__attribute__((weak)) int Tcl_EnsVectorCommand(Tcl_Interp *interp, EnsP, int, const char **argv) {
    return Tcl_ErrorResult(interp, argv[0], argv[1], "command not implemented (requires BLT, which requires TK)", nullptr);
}


}  // extern "C"

#endif
