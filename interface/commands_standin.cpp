/* Stand-ins for the host hooks of later work, which register nothing. Weak, so the real ones
 * replace them. */
#include "tsinterface.h"

extern "C" {

__attribute__((weak)) int NewAfter_Init(Tcl_Interp *) { return TCL_OK; }

}
