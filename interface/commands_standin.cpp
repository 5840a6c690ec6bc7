/* Stand-ins for the Tcl commands that TSinitMoleculeCommands registers but that later work
 * provides: each fails with "<command>: command not available yet". Also the host hooks of later work,
 * which register nothing. Weak, so
 * the real ones replace them. */
#include <string>

#include "tsinterface.h"

namespace {

int notYet(Tcl_Interp *interp, const char *const *argv) {
    std::string msg = std::string(argv && argv[0] ? argv[0] : "command") + ": command not available yet";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
    return TCL_ERROR;
}

}  // namespace

#define KV_STANDIN_CMD(name)                                                                                   \
    __attribute__((weak)) int name(ClientData, Tcl_Interp *interp, int, const char **argv) {                   \
        return notYet(interp, argv);                                                                           \
    }

extern "C" {

KV_STANDIN_CMD(Tcl_DbaseCmd)

__attribute__((weak)) int NewAfter_Init(Tcl_Interp *) { return TCL_OK; }

}
