// Vectors and images of ensembles in the library without the display layer: both report that they
// are not implemented here.
#include "tsinterface.h"
#include "tsscript.h"

#ifndef KVOR_WITH_TK

extern "C" {

int Tcl_EnsVectorCommand(Tcl_Interp *interp, EnsP, int, const char **argv) {
    return Tcl_ErrorResult(interp, argv[0], argv[1], "command not implemented (requires BLT, which requires TK)", nullptr);
}

int Tcl_EnsImageCommand(Tcl_Interp *interp, ChemobjP, int, const char **argv) {
    return Tcl_ErrorResult(interp, argv[0], argv[1], "command not implemented", nullptr);
}

}  // extern "C"

#endif
