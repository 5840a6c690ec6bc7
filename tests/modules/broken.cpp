// A command module without its command procedure Tcl_BrokenCmd.
#include "tsinterface.h"

KVOR_MODULE_EXPORT int Tcl_BrokenInit(const char *, Tcl_Interp *) { return 1; }
