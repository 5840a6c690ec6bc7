// The ring, sigma, pi and group commands: one ring-like object of an ensemble by handle and
// label, with the same subcommands for the four classes.
#include <cstring>
#include <string>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "enscmd_internal.h"

using kvor::enscmd::Cmd;

namespace {

// Pairs a subcommand word with the function that yields the labels of the related objects.
struct Member {
    const char *word;
    TSlabelListFunc func;
};

// One class: its list, its own label word and its member words.
struct RingClass {
    // The members array has exactly six places and each table below fills them all. The search in
    // ringlike compares every word with strcmp, so a place left empty would hand it a null
    // pointer.
    ListType list;
    const char *own;
    Member members[6];
};

// Each table names atoms, bonds, mols and the three other classes, but not its own class, whose
// word is kept in own and answered separately.
const RingClass kRing{LIST_RINGS,
                      "ring",
                      {{"atoms", alabel_from_rptr},
                       {"bonds", blabel_from_rptr},
                       {"mols", mlabel_from_rptr},
                       {"sigma", slabel_from_rptr},
                       {"pi", plabel_from_rptr},
                       {"groups", glabel_from_rptr}}};
// All label functions share one type, so the compiler does not notice an entry taken from another
// class's table. The functions have to match the list, because ringlike passes them the object
// found there.
const RingClass kSigma{LIST_SIGMA,
                       "sigma",
                       {{"atoms", alabel_from_sptr},
                        {"bonds", blabel_from_sptr},
                        {"mols", mlabel_from_sptr},
                        {"rings", rlabel_from_sptr},
                        {"pi", plabel_from_sptr},
                        {"groups", glabel_from_sptr}}};
const RingClass kPi{LIST_PI,
                    "pi",
                    {{"atoms", alabel_from_pptr},
                     {"bonds", blabel_from_pptr},
                     {"mols", mlabel_from_pptr},
                     {"sigma", slabel_from_pptr},
                     {"rings", rlabel_from_pptr},
                     {"groups", glabel_from_pptr}}};
const RingClass kGroup{LIST_GROUP,
                       "group",
                       {{"atoms", alabel_from_gptr},
                        {"bonds", blabel_from_gptr},
                        {"mols", mlabel_from_gptr},
                        {"sigma", slabel_from_gptr},
                        {"pi", plabel_from_gptr},
                        {"rings", rlabel_from_gptr}}};

// Serves all four commands; only the table differs. The helpers return -1 when the call should go
// on, and any other value is the finished Tcl result, which is returned unchanged.
int ringlike(const RingClass &rc, Tcl_Interp *interp, int argc, const char **argv) {
    Cmd c{interp, argc, argv};
    EnsP ep = nullptr;
    ControlP ctl = nullptr;
    ChemobjP cp = nullptr;
    if (int r = kvor::enscmd::openObject(c, rc.list, rc.own, &ep, &ctl, &cp); r != -1) return r;
    const char *sub = argv[1];
    // The property subcommands are tried first, so a word they accept never reaches the tests
    // below, even if a table also lists it.
    if (int r = kvor::enscmd::propertySubcommand(c, ep, cp); r != -1) return r;
    // The class's own word asks for the label of the object itself, as in "ring ring" or "pi pi";
    // the object may have been found without its label being known here, so keyLabel reads it
    // back.
    if (!strcmp(sub, rc.own)) {
        long label = 0;
        if (!kvor::enscmd::keyLabel(ep, cp, &label))
            return Tcl_ErrorResult(interp, "no", rc.own, "labels in ensemble", argv[2], nullptr);
        return c.resultLong(label);
    }
    // Gives the place of the object in the ensemble's list of this class, which is a different
    // thing from its label.
    if (!strcmp(sub, "index")) return c.resultLong(TSfindControlObject(ctl, cp));
    for (const Member &m : rc.members)
        if (!strcmp(sub, m.word)) return Tcl_StructMembers(interp, cp, argc, argv, 4, m.func);
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", sub, "\":", argv[0], sub, argv[2], argv[3], nullptr);
}

}  // namespace

extern "C" {

// The four entry points add nothing but the choice of table, so a change in ringlike reaches all
// of them.
int Tcl_RingCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) { return ringlike(kRing, interp, argc, argv); }
int Tcl_SigmaCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    return ringlike(kSigma, interp, argc, argv);
}
int Tcl_PiCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) { return ringlike(kPi, interp, argc, argv); }
int Tcl_GroupCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    return ringlike(kGroup, interp, argc, argv);
}

}  // extern "C"
