// The mol command: one molecule (connected fragment) of an ensemble by handle and label.
#include <cstring>
#include <string>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "chem/tsgeometry.h"
#include "enscmd_internal.h"

using kvor::enscmd::Cmd;

namespace {

// Answers null for a word that is no member list, so Tcl_MolCmd can use the call itself as the
// test and fall through to its other subcommands.
TSlabelListFunc memberFunc(const char *w) {
    if (!strcmp(w, "atoms")) return alabel_from_mptr;
    if (!strcmp(w, "bonds")) return blabel_from_mptr;
    if (!strcmp(w, "rings")) return rlabel_from_mptr;
    if (!strcmp(w, "sigma")) return slabel_from_mptr;
    if (!strcmp(w, "pi")) return plabel_from_mptr;
    if (!strcmp(w, "groups")) return glabel_from_mptr;
    return nullptr;
}

// The copy goes into the queue of the source ensemble, or into the one named by the optional fifth
// word. With four words q stays ep->q, and when that is null the copy is not requeued.
int dup(const Cmd &c, EnsP ep, ChemobjP mp) {
    if (c.argc > 5) return c.usage("enshandle label ?queuehandle?\"");
    ControlP q = ep->q;
    if (c.argc == 5) {
        q = TSdecodeControlHandle(c.ip, c.argv[4]);
        if (!q) return TCL_ERROR;
    }
    EnsP copy = TSdupMol(mp, globcontrol.tclerrfunc);
    if (!copy) return c.failed();
    // A copy that already carries a handle keeps it; the handle must exist by the end because it
    // is the result.
    if (!copy->handle[0] && !TSallocateEnsembleHandle(nullptr, copy)) return c.failed();
    if (q && !TSrequeueChemobj(reinterpret_cast<ChemobjP>(copy), q, -1, globcontrol.tclerrfunc)) return c.failed();
    return c.result(copy->handle);
}

}  // namespace

extern "C" int Tcl_MolCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    Cmd c{interp, argc, argv};
    EnsP ep = nullptr;
    ControlP ctl = nullptr;
    ChemobjP mp = nullptr;
    // Here and for propertySubcommand below, -1 means the caller goes on; any other value is the
    // finished Tcl return code, with the result already left in the interpreter.
    if (int rc = kvor::enscmd::openObject(c, LIST_MOLS, "molecule", &ep, &ctl, &mp); rc != -1) return rc;
    const char *sub = argv[1];
    ErrorFuncP errf = globcontrol.tclerrfunc;

    // The 4 matches the words already used up: command, subcommand, ensemble handle and label.
    if (TSlabelListFunc f = memberFunc(sub)) return Tcl_StructMembers(interp, mp, argc, argv, 4, f);
    if (!strcmp(sub, "index")) return c.resultLong(TSfindControlObject(mp->control, mp));
    if (!strcmp(sub, "mol")) {
        long label = 0;
        if (!kvor::enscmd::keyLabel(ep, mp, &label)) return c.failed();
        return c.resultLong(label);
    }
    if (!strcmp(sub, "delete")) {
        if (!TSdeleteMolecule(reinterpret_cast<MolP>(mp), INVAL_MERGE, errf)) return c.failed();
        return c.empty();
    }
    if (!strcmp(sub, "dup")) return dup(c, ep, mp);
    if (!strcmp(sub, "hadd")) {
        if (!TShadd(mp, errf, 0, 0, H_ADD, nullptr, 0, 0)) return c.failed();
        // The new hydrogens belong to the molecule: its membership is derived anew on demand.
        TSdestroyMolecules(ep, INVAL_MOL, nullptr);
        return c.empty();
    }
    if (!strcmp(sub, "hstrip")) return kvor::enscmd::hstripObject(c, mp);
    // Asked after the names above, so a word compared earlier in this chain is not offered to the
    // property subcommands.
    if (int rc = kvor::enscmd::propertySubcommand(c, ep, mp); rc != -1) return rc;
    if (!strcmp(sub, "expand")) return kvor::enscmd::expandObject(c, mp);
    if (!strcmp(sub, "collisions")) {
        // The count starts at 0 and is what the script gets; the return value of the check is not
        // looked at.
        int count = 0;
        TScheckCollisions(ep, mp, errf, &count);
        return c.resultLong(count);
    }
    if (!strcmp(sub, "translate")) {
        if (argc < 5 || argc > 6) return c.usage("enshandle label pt ?pt2?\"");
        return kvor::enscmd::translateObject(c, mp, 4);
    }
    if (!strcmp(sub, "rotate")) {
        if (argc < 6 || argc > 7) return c.usage("enshandle label angle pt1 ?pt2?\"");
        return kvor::enscmd::rotateObject(c, ep, mp, static_cast<PropCode>(M_CENTER), 4);
    }
    if (!strcmp(sub, "image")) return Tcl_EnsImageCommand(interp, mp, argc, argv);
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", sub, "\":", argv[0], sub, argv[2], argv[3], nullptr);
}
