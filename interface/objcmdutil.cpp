// Pieces shared by the object commands: ready object lists, label decoding, key labels and the
// retrieval and assignment verbs on one object.
#include <cstring>
#include <string>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "enscmd_internal.h"

namespace kvor::enscmd {

// Picks the control of one list type. The atom, bond, molecule and ring lists are members of the
// ensemble, while the other three are looked up with TSfindTypedControl and may come back null. An
// unknown type also gives null, which openObject turns into an error.
ControlP readyList(EnsP ep, ListType lt) {
    ControlP ctl = nullptr;
    switch (lt) {
    case LIST_ATOMS: return &ep->a;
    case LIST_BONDS: ctl = &ep->b; break;
    case LIST_MOLS: ctl = &ep->m; break;
    case LIST_RINGS: ctl = &ep->r; break;
    case LIST_SIGMA: ctl = TSfindTypedControl("sigmasys", ep, 1, nullptr); break;
    case LIST_PI: ctl = TSfindTypedControl("pisys", ep, 1, nullptr); break;
    case LIST_GROUP: ctl = TSfindTypedControl("groups", ep, 1, nullptr); break;
    default: return nullptr;
    }
    // Runs the key property calculation only for a list that is not set up yet in an ensemble with
    // atoms. The result of TSneed is ignored, so the control is returned even when the calculation
    // fails.
    if (ctl && !ctl->status.setup && ep->a.n > 0 && attachtab[lt].keyprop)
        TSneed(attachtab[lt].keyprop, ep, 0, nullptr, nullptr);
    return ctl;
}

// The decoder takes a writable buffer, so it works on a copy and cannot change the argv string. A
// null word is decoded as an empty one.
ChemobjP decodeSpec(Tcl_Interp *ip, ControlP ctl, const char *word) {
    std::string copy = word ? word : "";
    return TSdecodeChemobjSpec(ip, ctl, copy.data());
}

// Returns false and leaves *label untouched when the object has no control, no key property or no
// valid slot.
bool keyLabel(EnsP ep, ChemobjP cp, long *label) {
    ControlP ctl = cp ? cp->control : nullptr;
    if (!ctl || !ctl->typeinfo || !ctl->typeinfo->keyprop) return false;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    // The slot index must lie inside this object's own pval array before it is used.
    if (!TSneed(ctl->typeinfo->keyprop, ep, 0, nullptr, &pac) || pac.slot < 0 || pac.slot >= cp->pvslot_alloc)
        return false;
    *label = cp->pval[pac.slot].l;
    return true;
}

// Returns -1 when the caller should go on, with ep, ctl and cp all set. Any other value is a
// finished Tcl result to be passed on.
int openObject(const Cmd &c, ListType lt, const char *word, EnsP *ep, ControlP *ctl, ChemobjP *cp) {
    if (c.argc < 4)
        return Tcl_ErrorResult(c.ip, "wrong # args: should be \"", c.argv[0], "subcommand enshandle label ?args?\"",
                               nullptr);
    *ep = TSdecodeEnsHandle(c.ip, c.argv[2]);
    if (!*ep) return TCL_ERROR;
    *ctl = readyList(*ep, lt);
    if (!*ctl) return Tcl_ErrorResult(c.ip, "cannot attach the", word, "list to", c.argv[2], nullptr);
    *cp = decodeSpec(c.ip, *ctl, c.argv[3]);
    // This comes before the null check so that an unknown label answers 0 instead of raising an
    // error.
    if (!strcmp(c.argv[1], "exists")) return c.result(*cp ? "1" : "0");
    if (!*cp)
        return Tcl_ErrorResult(c.ip, "invalid", word, "label \"", c.argv[3], "\":", c.argv[0], c.argv[1], c.argv[2],
                               c.argv[3], nullptr);
    Tcl_ResetResult(c.ip);
    return -1;
}

// The argument first is the argv index of the property list: with 4, an argc of 5 or 6 is
// accepted, the sixth word being the filters. An empty filter word counts as none.
int retrieveObject(const Cmd &c, EnsP ep, ChemobjP cp, int first, bool redo) {
    if (c.argc < first + 1 || c.argc > first + 2) {
        std::string text = std::string(first == 4 ? "enshandle label" : "enshandle") + " {props} ?filters?\"";
        return c.usage(text.c_str());
    }
    const char *filters = c.argc > first + 1 && c.argv[first + 1][0] ? c.argv[first + 1] : nullptr;
    if (redo) return Tcl_GetProp(c.ip, cp, c.argv[first], 1, 1, 1, 0, 0, filters);
    if (TSisTclNewCmd(c.argv[1])) TSzapPropList(ep, c.argv[first], 0, 0, 0, nullptr);
    return Tcl_GetProp(c.ip, cp, c.argv[first], !TSisTclShowCmd(c.argv[1]), 0, 1, 0, TSisTclDatabaseCmd(c.argv[1]),
                       filters);
}

// Pairs are applied in order up to the first failure, and the pairs before it stay set.
int setPairs(const Cmd &c, ChemobjP cp, int first) {
    if (c.argc < first + 2 || (c.argc - first) % 2)
        return c.usage("enshandle label property value ?property value?\"");
    const int append = c.argv[1][0] == 'a';
    for (int i = first; i + 1 < c.argc; i += 2)
        if (Tcl_SetProp(c.ip, cp, c.argv[i], c.argv[i + 1], append) != TCL_OK) return TCL_ERROR;
    return c.empty();
}

// Returns -1 for a subcommand it does not handle, so that the caller can tell this from a Tcl
// result.
int propertySubcommand(const Cmd &c, EnsP ep, ChemobjP cp) {
    const char *sub = c.argv[1];
    if (TSisTclRetrievalCmd(sub)) return retrieveObject(c, ep, cp, 4, false);
    if (!strcmp(sub, "redo")) return retrieveObject(c, ep, cp, 4, true);
    if (!strcmp(sub, "set") || !strcmp(sub, "append")) return setPairs(c, cp, 4);
    if (!strcmp(sub, "defined")) {
        if (c.argc != 5) return c.usage("enshandle label {props}\"");
        return Tcl_PropValid(c.ip, cp, c.argv[4]);
    }
    if (!strcmp(sub, "filter")) return Tcl_FilterChemobjP(c.ip, c.argc, c.argv, cp);
    return -1;
}

int hstripObject(const Cmd &c, ChemobjP cp) {
    if (c.argc > 6) return c.usage("enshandle label ?nonspecialonly? ?addedonly?");
    int nonspecial = 0, added = 0;
    if (c.argc > 4 && Tcl_GetBoolean(c.ip, c.argv[4], &nonspecial) != TCL_OK) return TCL_ERROR;
    if (c.argc > 5 && Tcl_GetBoolean(c.ip, c.argv[5], &added) != TCL_OK) return TCL_ERROR;
    if (!TShstrip(cp, nonspecial, added, globcontrol.tclerrfunc)) return c.failed();
    return c.empty();
}

int expandObject(const Cmd &c, ChemobjP cp) {
    if (c.argc != 4) return c.usage("enshandle label\"");
    // Zero is a valid count here; only a negative one is a failure.
    int n = TSexpandSuperatoms(cp, globcontrol.tclerrfunc);
    if (n < 0) return c.failed();
    return c.resultLong(n);
}

}  // namespace kvor::enscmd
