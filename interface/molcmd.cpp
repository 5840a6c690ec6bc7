// The mol command: one molecule (connected fragment) of an ensemble by handle and label.
#include <cstring>
#include <string>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "chem/tsgeometry.h"
#include "objects/tsvector.h"
#include "enscmd_internal.h"

using kvor::enscmd::Cmd;

namespace {

TSlabelListFunc memberFunc(const char *w) {
    if (!strcmp(w, "atoms")) return alabel_from_mptr;
    if (!strcmp(w, "bonds")) return blabel_from_mptr;
    if (!strcmp(w, "rings")) return rlabel_from_mptr;
    if (!strcmp(w, "sigma")) return slabel_from_mptr;
    if (!strcmp(w, "pi")) return plabel_from_mptr;
    if (!strcmp(w, "groups")) return glabel_from_mptr;
    return nullptr;
}

int readPoint(const Cmd &c, const char *word, Vec3 &v) {
    if (!TSdecodeVec3(&v, word)) return Tcl_ErrorResult(c.ip, "syntax error in point specification:", word, nullptr);
    return TCL_OK;
}

int dup(const Cmd &c, EnsP ep, ChemobjP mp) {
    if (c.argc > 5) return c.usage("enshandle label ?queuehandle?\"");
    ControlP q = ep->q;
    if (c.argc == 5) {
        q = TSdecodeControlHandle(c.ip, c.argv[4]);
        if (!q) return TCL_ERROR;
    }
    EnsP copy = TSdupMol(mp, globcontrol.tclerrfunc);
    if (!copy) return c.failed();
    if (!copy->handle[0] && !TSallocateEnsembleHandle(nullptr, copy)) return c.failed();
    if (q && !TSrequeueChemobj(reinterpret_cast<ChemobjP>(copy), q, -1, globcontrol.tclerrfunc)) return c.failed();
    return c.result(copy->handle);
}

int translate(const Cmd &c, ChemobjP mp) {
    if (c.argc < 5 || c.argc > 6) return c.usage("enshandle label pt ?pt2?\"");
    Vec3 p{}, q{};
    if (readPoint(c, c.argv[4], p) != TCL_OK || (c.argc == 6 && readPoint(c, c.argv[5], q) != TCL_OK))
        return TCL_ERROR;
    const double v[3] = {p.x - q.x, p.y - q.y, p.z - q.z};
    if (!TStranslateMol(mp, v, globcontrol.tclerrfunc)) return c.failed();
    return c.empty();
}

}  // namespace

extern "C" int Tcl_MolCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 4)
        return Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], "subcommand enshandle label ?args?\"",
                               nullptr);
    Cmd c{interp, argc, argv};
    EnsP ep = TSdecodeEnsHandle(interp, argv[2]);
    if (!ep) return TCL_ERROR;
    const char *sub = argv[1];
    ControlP ctl = kvor::enscmd::readyList(ep, LIST_MOLS);
    ChemobjP mp = ctl ? kvor::enscmd::decodeSpec(interp, ctl, argv[3]) : nullptr;
    if (!strcmp(sub, "exists")) return c.result(mp ? "1" : "0");
    if (!mp)
        return Tcl_ErrorResult(interp, "invalid molecule label \"", argv[3], "\":", argv[0], sub, argv[2], argv[3],
                               nullptr);
    Tcl_ResetResult(interp);
    ErrorFuncP errf = globcontrol.tclerrfunc;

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
    if (!strcmp(sub, "hstrip")) {
        if (argc > 6) return c.usage("enshandle label ?nonspecialonly? ?addedonly?");
        int nonspecial = 0, added = 0;
        if (argc > 4 && Tcl_GetBoolean(interp, argv[4], &nonspecial) != TCL_OK) return TCL_ERROR;
        if (argc > 5 && Tcl_GetBoolean(interp, argv[5], &added) != TCL_OK) return TCL_ERROR;
        if (!TShstrip(mp, nonspecial, added, errf)) return c.failed();
        return c.empty();
    }
    if (TSisTclRetrievalCmd(sub)) return kvor::enscmd::retrieveObject(c, ep, mp, 4, false);
    if (!strcmp(sub, "redo")) return kvor::enscmd::retrieveObject(c, ep, mp, 4, true);
    if (!strcmp(sub, "set") || !strcmp(sub, "append")) return kvor::enscmd::setPairs(c, mp, 4);
    if (!strcmp(sub, "defined")) {
        if (argc != 5) return c.usage("enshandle label {props}\"");
        return Tcl_PropValid(interp, mp, argv[4]);
    }
    if (!strcmp(sub, "filter")) return Tcl_FilterChemobjP(interp, argc, argv, mp);
    if (!strcmp(sub, "expand")) {
        if (argc != 4) return c.usage("enshandle label\"");
        int n = TSexpandSuperatoms(mp, errf);
        if (n < 0) return c.failed();
        return c.resultLong(n);
    }
    if (!strcmp(sub, "collisions")) {
        int count = 0;
        TScheckCollisions(ep, mp, errf, &count);
        return c.resultLong(count);
    }
    if (!strcmp(sub, "translate")) return translate(c, mp);
    if (!strcmp(sub, "rotate")) {
        if (argc < 6 || argc > 7) return c.usage("enshandle label angle pt1 ?pt2?\"");
        return kvor::enscmd::rotateObject(c, ep, mp, static_cast<PropCode>(M_CENTER), 4);
    }
    if (!strcmp(sub, "image"))
        return Tcl_ErrorResult(interp, (std::string(argv[0]) + " " + sub + ": subcommand not available yet").c_str(), nullptr);
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", sub, "\":", argv[0], sub, argv[2], argv[3], nullptr);
}
