// The command "atomcount": the number of atoms of an ensemble, or of the atoms of one element.
//   atomcount enshandle ?element?
// An example of a compiled command extension: loaded by "cmdx load atomcount", which finds this
// module as tclAtomcount, registers Tcl_AtomcountCmd and takes the description Atomcount_info.
// The initialisation sets the global Tcl variable atomcount_calls to 0, and every call counts in
// it; the destruction removes it again.
#include <cstdio>
#include <cstring>
#include <string>

#include "tsinterface.h"

namespace {
constexpr const char *kCounter = "atomcount_calls";
}

KVOR_MODULE_EXPORT int Tcl_AtomcountCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 2 || argc > 3) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj((std::string("wrong # args: should be \"") + argv[0] +
                                                   " enshandle ?element?\"").c_str(), -1));
        return TCL_ERROR;
    }
    EnsP ep = TSdecodeEnsHandle(interp, argv[1]);
    if (!ep) return TCL_ERROR;
    int element = 0;
    if (argc == 3) {
        int type = 0;
        if (!TSdecodeAtomSymbol(argv[2], 0, &type, &element, nullptr, nullptr) || type != ATYPE_NORMAL) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj((std::string("unknown element \"") + argv[2] + "\"").c_str(), -1));
            return TCL_ERROR;
        }
    }
    long count = 0;
    if (element == 0) {
        count = ep->a.n;
    } else {
        PropAccess pac;
        TSinitPac(&pac, globcontrol.tclerrfunc);
        if (!TSneed(A_ELEMENT, ep, 0, globcontrol.tclerrfunc, &pac)) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("atomcount: element numbers cannot be computed", -1));
            return TCL_ERROR;
        }
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
            if (cp->pval[pac.slot].l == element) ++count;
    }
    Tcl_Obj *calls = Tcl_GetVar2Ex(interp, kCounter, nullptr, TCL_GLOBAL_ONLY);
    long n = 0;
    if (calls && Tcl_GetLongFromObj(nullptr, calls, &n) == TCL_OK)
        Tcl_SetVar2Ex(interp, kCounter, nullptr, Tcl_NewLongObj(n + 1), TCL_GLOBAL_ONLY);
    Tcl_SetObjResult(interp, Tcl_NewLongObj(count));
    return TCL_OK;
}

KVOR_MODULE_EXPORT int Tcl_AtomcountInit(const char *, Tcl_Interp *interp) {
    Tcl_SetVar2Ex(interp, kCounter, nullptr, Tcl_NewLongObj(0), TCL_GLOBAL_ONLY);
    return 1;
}

KVOR_MODULE_EXPORT int Tcl_AtomcountDestroy(const char *, Tcl_Interp *interp) {
    Tcl_UnsetVar2(interp, kCounter, nullptr, TCL_GLOBAL_ONLY);
    return 1;
}

KVOR_MODULE_EXPORT CmdX Atomcount_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("atomcount", "1.0", 1767225600, 0, "number of atoms of an ensemble or of one element"),
    .portable = 1,
};
