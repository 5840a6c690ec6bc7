/* Stand-in for the vectors and images of ensembles in the display build until the display layer
 * lands: they report that they are not implemented, as the build without it does. Weak, so the
 * real ones replace them. */
#include "tsinterface.h"
#include "tsscript.h"

#ifdef KVOR_WITH_TK

extern "C" {

__attribute__((weak)) int Tcl_EnsVectorCommand(Tcl_Interp *interp, EnsP, int, const char **argv) {
    return Tcl_ErrorResult(interp, argv[0], argv[1], "command not implemented (requires BLT, which requires TK)", nullptr);
}

__attribute__((weak)) int Tcl_EnsImageCommand(Tcl_Interp *interp, ChemobjP, int, const char **argv) {
    return Tcl_ErrorResult(interp, argv[0], argv[1], "command not implemented", nullptr);
}

}  // extern "C"

#endif
