// Computing a property with a Tcl procedure: the definition's procedure runs in the definition's
// own slave interpreter with the object's handle as its argument and stores the value itself.
#include <cstring>
#include <string>

#include "objects/objmodel.h"
#include "tsinterface.h"

namespace {

// The handle a procedure gets for the object whose values the list holds.
std::string handleOf(EnsP ep, ControlP ctl) {
    if (ctl && kvor::listType(ctl) == LIST_DATASET && ctl->father)
        return reinterpret_cast<DatasetP>(ctl->father)->handle;
    return ep ? ep->handle : "";
}

// Loads a library or source file of the definition once; false when it is no Tcl script.
bool loadOnce(PropStaticP ps, const char *path, LoadOrigin kind, uint32_t mark) {
    if (!path || !*path || (ps->pstatus & mark)) return true;
    if (TSloadDynamic(&ps->dload, nullptr, path, kind, 0) != LOAD_TCLSCRIPT) return false;
    ps->pstatus |= mark;
    return true;
}

}  // namespace

extern "C" int TScomputePropWithTclScript(EnsP ep, ChemobjP second, PropAccessP pac, unsigned int flags) {
    if (!pac || !pac->ps) return 0;
    PropStaticP ps = pac->ps;
    Tcl_Interp *main = globcontrol.tclip;
    const std::string first = handleOf(ep, pac->ctl);
    const std::string other = second ? reinterpret_cast<EnsP>(second)->handle : "";
    if (flags & PCF_RELOAD) ps->pstatus &= ~(PSTAT_LIB_LOADED | PSTAT_SCRIPT_LOADED);
    if (!loadOnce(ps, ps->pfunclib, LOAD_LIB, PSTAT_LIB_LOADED) ||
        !loadOnce(ps, ps->pfuncsfile, LOAD_SCRIPT, PSTAT_SCRIPT_LOADED))
        return 0;
    const char *text = second ? ps->mfuncname : ps->pfuncname;
    if (!text || !*text) return 0;
    if (!TSsetInterpreterLevel(&ps->ipinfo, INTERP_TYPE_TCL, INTERP_BASIC, ps->bio.name)) return 0;
    auto *slave = static_cast<Tcl_Interp *>(ps->ipinfo.ptr);
    if (!slave) return 0;
    // The procedure's name is the first word of the text.
    const char *p = text + std::strspn(text, " \t\r\n");
    std::string name(p, std::min<size_t>(std::strcspn(p, " \t\r\n"), 199));
    if (!Tcl_ProcedureKnown(slave, name.c_str())) {
        const char *words[] = {"auto_load", name.c_str()};
        if (TSevalWords(slave, 1, 2, words) != TCL_OK || !TStclResultCheck(slave)) {
            if (main) Tcl_ErrorResult(main, "Undefined function: ", text, nullptr);
            return 0;
        }
    }
    std::string command = name + " " + first;
    if (second) command += " " + other;
    const int previous = TSsetTclTraceLevel(slave, (ps->pflags & PFLAG_TRACE) ? globcontrol.tcl_standard_trace : 0);
    Tcl_Obj *cmd = TScacheTclCommand(command.c_str());
    Tcl_IncrRefCount(cmd);
    const int rc = Tcl_EvalObjEx(slave, cmd, 0);
    Tcl_DecrRefCount(cmd);
    if (previous >= 0) TSsetTclTraceLevel(slave, previous);
    if (rc != TCL_OK) {
        if (main) Tcl_ErrorResult(main, "Error in Tcl function", name.c_str(), ":", Tcl_GetStringResult(slave), nullptr);
        return 0;
    }
    return 1;
}
