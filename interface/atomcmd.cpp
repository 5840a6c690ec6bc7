// The atom command: atoms of an ensemble by handle and label; creation from element symbols,
// deletion, replacement by a fragment, related objects, ligand spheres, paths, display flags
// and property values.
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "chem/tselement.h"
#include "enscmd_internal.h"

using kvor::enscmd::Cmd;

namespace {

// Size of the fixed ligand array in replace, and so the largest number of bonds it carries over to
// the fragment.
constexpr int kMaxLigands = 50;
// The path buffer holds this many atoms, so no path is longer.
constexpr int kPathAtoms = 30;
// Bounds of one path enumeration: the paths listed and the walk steps taken.
constexpr long kMaxPaths = 100000;
constexpr long kMaxPathSteps = 20000000;
// These are two bits of A_FLAGS. displayFlag keeps them linked so that setting the symbol bit also
// sets the node bit.
constexpr uint32_t kSymbolBit = 1u << 28;
constexpr uint32_t kNodeBit = 1u << 27;

// Maps a subcommand word to the function that lists the labels of the related objects. Null means
// the word is not one of these, and the dispatcher goes on to its later subcommands.
TSlabelListFunc memberFunc(const char *w) {
    if (!strcmp(w, "bonds")) return blabel_from_aptr;
    if (!strcmp(w, "mols") || !strcmp(w, "mol")) return mlabel_from_aptr;
    if (!strcmp(w, "rings")) return rlabel_from_aptr;
    if (!strcmp(w, "sigma")) return slabel_from_aptr;
    if (!strcmp(w, "pi")) return plabel_from_aptr;
    if (!strcmp(w, "groups")) return glabel_from_aptr;
    return nullptr;
}

// Appends one atom to the end of the atom list, fills its values from the optional symbol and
// returns its label. A property that cannot be provided is skipped without failing the command.
int add(const Cmd &c, EnsP ep) {
    if (c.argc > 4) return c.usage("enshandle ?symbol?\"");
    ErrorFuncP errf = globcontrol.tclerrfunc;
    PropAccess el, sym;
    TSinitPac(&el, nullptr);
    TSinitPac(&sym, nullptr);
    const bool haveEl = TSneed(static_cast<PropCode>(A_ELEMENT), ep, 0, nullptr, &el) && el.slot >= 0;
    const bool haveSym = TSneed(static_cast<PropCode>(A_SYMBOL), ep, 0, nullptr, &sym) && sym.slot >= 0;
    if (!TSaddAtomChain(1, ep, errf) || !ep->a.last) return c.failed();
    ChemobjP ap = ep->a.last;
    if (c.argc == 4) {
        const char *word = c.argv[3];
        int type = 0, z = 0, iso = 0;
        // An unknown word is not an error: the atom is still created with type 0, while its
        // element, isotope and symbol values are left as they are.
        const bool known = TSdecodeAtomSymbol(word, 1, &type, &z, &iso, nullptr) != 0;
        if (!known) type = 0;
        // Every value is made valid before any is set: computing one may fill the others.
        PropAccess ipac, tpac;
        TSinitPac(&ipac, nullptr);
        TSinitPac(&tpac, nullptr);
        const bool haveType = TSneed(static_cast<PropCode>(A_TYPE), ep, 0, nullptr, &tpac) && tpac.slot >= 0;
        // The isotope property is requested only if the word names an isotope, so a plain symbol
        // does not cause it to be created here.
        const bool haveIso = known && iso && TSneed(static_cast<PropCode>(A_ISOTOPE), ep, PCF_ALWAYSDEFAULT, nullptr, &ipac) &&
                             ipac.slot >= 0;
        if (known) {
            if (haveEl) ap->pval[el.slot].l = z;
            if (haveIso) ap->pval[ipac.slot].l = iso;
            if (haveSym) {
                PropValue &v = ap->pval[sym.slot];
                std::memset(v.ss, 0, sizeof v.ss);
                const char *text = word;
                // A word with a leading mass number must not be stored as the symbol. For 13C,
                // decoded to element 6, the symbol comes from the element record and is C.
                if (word[0] >= '0' && word[0] <= '9')
                    if (const ElementData *e = TSelementRecord(z)) text = e->symbol;
                std::strncpy(v.ss, text, sizeof v.ss);
            }
        }
        if (haveType) ap->pval[tpac.slot].l = type;
    }
    TSinitAtomTableProps(reinterpret_cast<AtomP>(ap), errf);
    long label = 0;
    if (!kvor::enscmd::keyLabel(ep, ap, &label)) return c.failed();
    return c.resultLong(label);
}

// Deletes the atom already decoded by the dispatcher, then those named by further arguments. Each
// further label is decoded just before its deletion, so a bad one ends the command with the
// earlier atoms already gone.
int remove(const Cmd &c, EnsP ep, ChemobjP ap) {
    TSdeleteAtom(reinterpret_cast<AtomP>(ap), INVAL_ACHNGE, 0, globcontrol.tclerrfunc);
    // Molecules, rings and secondary attachments were built for the old set of atoms, so they are
    // dropped once an atom has gone.
    TSdestroyMoleculesAndRings(ep, nullptr);
    TSdestroySecondaryAttachments(ep, nullptr);
    for (int i = 4; i < c.argc; ++i) {
        ChemobjP next = kvor::enscmd::decodeSpec(c.ip, &ep->a, c.argv[i]);
        if (!next) return TCL_ERROR;
        TSdeleteAtom(reinterpret_cast<AtomP>(next), 0, 0, globcontrol.tclerrfunc);
    }
    return c.empty();
}

// Swaps an atom for a fragment: it notes the atom's normal bonds and their orders, severs them,
// deletes the atom, merges a copy of the fragment into the ensemble and bonds the former
// neighbours to the attachment atom.
int replace(const Cmd &c, EnsP ep, ChemobjP target) {
    if (c.argc < 5 || c.argc > 6) return c.usage("enshandle atomlabel fragment ?fragmentlabel?", true);
    ErrorFuncP errf = globcontrol.tclerrfunc;
    int temporary = 0;
    ChemobjP frag = TSdecodeEnsOrMol(c.ip, c.argv[4], 0, &temporary);
    if (!frag) return TCL_ERROR;
    EnsP copy = nullptr;
    // The merge uses up its source, so a temporary ensemble is taken directly while a lasting one
    // is duplicated first. A molecule is copied on its own, without the rest of its ensemble.
    if (temporary)
        copy = reinterpret_cast<EnsP>(frag);
    else if (frag->control && frag->control->typeinfo && frag->control->typeinfo->ltype == LIST_MOLS)
        copy = TSdupMol(frag, errf);
    else
        copy = TSdupEns(reinterpret_cast<EnsP>(frag), errf);
    if (!copy) return c.failed();
    // Without a fragment label the first atom becomes the attachment point; it is null for an
    // empty fragment, which is refused below before the target's bonds are touched.
    ChemobjP attach = copy->a.first;
    if (c.argc == 6) {
        attach = kvor::enscmd::decodeSpec(c.ip, &copy->a, c.argv[5]);
        if (!attach) {
            TSdestroyEns(copy, nullptr);
            return TCL_ERROR;
        }
    }
    if (!attach) {
        TSdestroyEns(copy, nullptr);
        return Tcl_ErrorResult(c.ip, "empty fragment:", c.argv[4], nullptr);
    }
    PropAccess bt, bo;
    TSinitPac(&bt, nullptr);
    TSinitPac(&bo, nullptr);
    TSneed(static_cast<PropCode>(B_TYPE), ep, 0, nullptr, &bt);
    TSneed(static_cast<PropCode>(B_ORDER), ep, 0, nullptr, &bo);
    AtomP ap = reinterpret_cast<AtomP>(target);
    AtomP ligands[kMaxLigands];
    int n = TSgetAtomLigands(ap, BTYPE_NORMAL, 0, nullptr, kMaxLigands, ligands);
    std::vector<std::pair<AtomP, int>> partners;
    for (int i = 0; i < n; ++i) {
        BondP b = TSfindBond(ap, ligands[i], &bt, BTYPE_NORMAL);
        // The order has to be read before the bond is severed. If the bond or its order is not
        // available, a single bond is assumed.
        int order = b && bo.slot >= 0 ? reinterpret_cast<ChemobjP>(b)->pval[bo.slot].l : 1;
        // Bond edits may move atom records: the updated addresses are kept.
        AtomP a1 = ap, a2 = ligands[i];
        TSeditBond(&a1, &a2, nullptr, BEDIT_RSEVER, 0);
        ap = a1;
        partners.emplace_back(a2, order);
    }
    TSdeleteAtom(ap, INVAL_ACHNGE, 0, errf);
    TSdestroyMoleculesAndRings(ep, nullptr);
    TSdestroySecondaryAttachments(ep, nullptr);
    // Until the merge succeeds the copy belongs to this function and is destroyed on failure;
    // afterwards its atoms are part of ep and it must not be destroyed here.
    if (!TSmergeEns(ep, copy, 0, errf)) {
        TSdestroyEns(copy, nullptr);
        return c.failed();
    }
    // The attachment atom was looked up in the copy, so using it here relies on the merge moving
    // atom records without changing their addresses.
    AtomP a = reinterpret_cast<AtomP>(attach);
    // A bond is rebuilt one order at a time: a neighbour once held by a double bond is joined
    // twice. A join that fails returns an error with the ensemble already changed.
    for (auto &[partner, order] : partners)
        for (int k = 0; k < order; ++k) {
            AtomP a1 = a, a2 = partner;
            if (!TSeditBond(&a1, &a2, errf, BEDIT_RJOIN, 0)) return c.failed();
            // Both addresses are carried forward, as the next join may concern the same atoms;
            // partner is a reference, so the stored entry is updated too.
            a = a1;
            partner = a2;
        }
    return c.empty();
}

// Returns the flag as it was before the call and, given a status, changes it. Setting symbol also
// sets node, and clearing node also clears symbol. With only the node bit set, turning symbol on
// yields both bits and returns 0.
int displayFlag(const Cmd &c, EnsP ep, ChemobjP ap, bool symbol) {
    if (c.argc > 5) return c.usage(symbol ? "enshandle label ?status?" : "enshandle label ?status?");
    int status = 0;
    if (c.argc == 5 && Tcl_GetBoolean(c.ip, c.argv[4], &status) != TCL_OK) return TCL_ERROR;
    PropAccess pac;
    TSinitPac(&pac, globcontrol.tclerrfunc);
    if (!TSneed(static_cast<PropCode>(A_FLAGS), ep, PCF_ALWAYSDEFAULT, globcontrol.tclerrfunc, &pac) || pac.slot < 0) return c.failed();
    // A reference into the atom's own value, so the assignments below change the atom directly.
    uint32_t &flags = ap->pval[pac.slot].u;
    const uint32_t own = symbol ? kSymbolBit : kNodeBit;
    const bool was = (flags & own) != 0;
    if (c.argc == 5) {
        if (symbol)
            flags = status ? flags | kSymbolBit | kNodeBit : flags & ~kSymbolBit;
        else
            flags = status ? flags | kNodeBit : flags & ~(kNodeBit | kSymbolBit);
    }
    return c.result(was ? "1" : "0");
}

int ligands(const Cmd &c, ChemobjP ap) {
    if (c.argc > 7) return c.usage("enshandle label ?filters? ?sphere? ?dup?\"");
    int nf = 0;
    const char **filters = nullptr;
    if (c.argc > 4 && Tcl_SplitList(c.ip, c.argv[4], &nf, &filters) != TCL_OK) return TCL_ERROR;
    // Releases the split filter list on every return path below; without a filter argument the
    // pointer stays null and nothing is freed.
    struct Free {
        const char **p;
        ~Free() {
            if (p) Tcl_Free(reinterpret_cast<char *>(p));
        }
    } guard{filters};
    // Sphere 1, the directly bonded neighbours, is the default.
    unsigned long sphere = 1;
    if (c.argc > 5 && !Tcl_GetUnsignedLong(c.ip, c.argv[5], 0, &sphere)) return TCL_ERROR;
    int dup = 0;
    if (c.argc > 6 && Tcl_GetBoolean(c.ip, c.argv[6], &dup) != TCL_OK) return TCL_ERROR;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    if (!TSgetLigandLabelList(&ds, reinterpret_cast<AtomP>(ap), nf, const_cast<char **>(filters),
                              static_cast<int>(sphere), 0, globcontrol.tclerrfunc)) {
        Tcl_DStringFree(&ds);
        return c.failed();
    }
    // This hands the string over to the interpreter and leaves ds empty, so only the failure path
    // above has to free it.
    Tcl_DStringResult(c.ip, &ds);
    return TCL_OK;
}

// Counts the listed paths and stops the walk beyond the limit.
struct PathCount {
    long paths = 0;
};

// Called by the walk for each path found; returning 0 ends the walk. Path 100001 is counted but
// not listed, which lets the caller tell a list that exceeded the limit from one that just reached
// it.
int registerPath(PathControlP pc, int depth) {
    auto *count = static_cast<PathCount *>(pc->auxdata2);
    if (++count->paths > kMaxPaths) return 0;
    return TSregisterTclPath(pc, depth);
}

int paths(const Cmd &c, EnsP ep, ChemobjP ap) {
    if (c.argc < 5 || c.argc > 7) return c.usage("enshandle label1 label2 ?pathmin? ?pathmax?\"");
    long pathmin = -1, pathmax = -1;
    if (c.argc > 5 && Tcl_ExprLong(c.ip, c.argv[5], &pathmin) != TCL_OK) return TCL_ERROR;
    if (c.argc > 6 && Tcl_ExprLong(c.ip, c.argv[6], &pathmax) != TCL_OK) return TCL_ERROR;
    // A single bound serves as both minimum and maximum.
    if (c.argc == 6) pathmax = pathmin;
    ChemobjP target = kvor::enscmd::decodeSpec(c.ip, &ep->a, c.argv[4]);
    if (!target) return TCL_ERROR;
    PropAccess bt, lab;
    TSinitPac(&bt, nullptr);
    TSinitPac(&lab, nullptr);
    if (!TSneedMulti(ep, globcontrol.tclerrfunc, static_cast<PropCode>(B_TYPE), 0u, &bt, static_cast<PropCode>(A_LABEL),
                     0u, &lab, static_cast<PropCode>(0)))
        return c.failed();
    PathControl pc;
    init_pathcontrol(&pc, &bt, nullptr, nullptr, registerPath, 5);
    // Bounds of 3 and 40 give a mindepth of 2 and a maxdepth of 30, the cap that keeps paths
    // within the buffer. Without a minimum mindepth is 1; without a maximum the value from
    // init_pathcontrol stands.
    pc.mindepth = pathmin >= 0 ? static_cast<int>(pathmin - 1) : 1;
    if (pathmax >= 0) pc.maxdepth = static_cast<int>(pathmax < kPathAtoms ? pathmax : kPathAtoms);
    AtomP buffer[kPathAtoms + 1] = {};
    PathCount count;
    pc.pac_aux1 = &lab;
    pc.auxdata1 = c.ip;
    pc.auxdata2 = &count;
    pc.apath = buffer;
    pc.maxsteps = kMaxPathSteps;
    // The callback collects the paths in the interpreter through auxdata1, so the result must be
    // empty before the walk and is not set again on success.
    Tcl_ResetResult(c.ip);
    TSwalkPaths(reinterpret_cast<AtomP>(ap), reinterpret_cast<AtomP>(target), &pc, 0);
    // A walk cut short by either limit is reported as an error, so a script does not mistake a
    // partial list for the full one.
    if (count.paths > kMaxPaths || pc.steps > pc.maxsteps)
        return Tcl_ErrorResult(c.ip, "too many paths between atoms", c.argv[3], "and", c.argv[4], nullptr);
    return TCL_OK;
}

}  // namespace

// Resolves the ensemble first, then the atom, and hands both to the subcommand. Creation is
// dispatched before the atom is decoded because it has none to name yet.
extern "C" int Tcl_AtomCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 3)
        return Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], "subcommand enshandle ?args?\"", nullptr);
    Cmd c{interp, argc, argv};
    EnsP ep = TSdecodeEnsHandle(interp, argv[2]);
    if (!ep) return TCL_ERROR;
    const char *sub = argv[1];
    Tcl_ResetResult(interp);
    if (!strcmp(sub, "add") || !strcmp(sub, "create")) return add(c, ep);
    if (argc < 4)
        return Tcl_ErrorResult(interp, "wrong # args: should be \"", argv[0], "subcommand enshandle atomlabel\"",
                               nullptr);
    ChemobjP ap = kvor::enscmd::decodeSpec(interp, &ep->a, argv[3]);
    // This must come before the null check, since a label that cannot be decoded is a normal
    // answer of 0 here and an error for the other subcommands.
    if (!strcmp(sub, "exists")) return c.result(ap ? "1" : "0");
    if (!ap) return TCL_ERROR;
    Tcl_ResetResult(interp);
    ErrorFuncP errf = globcontrol.tclerrfunc;

    if (!strcmp(sub, "delete")) return remove(c, ep, ap);
    if (!strcmp(sub, "replace")) return replace(c, ep, ap);
    if (!strcmp(sub, "index")) return c.resultLong(TSfindControlObject(&ep->a, ap));
    if (!strcmp(sub, "atom")) {
        long label = 0;
        if (!kvor::enscmd::keyLabel(ep, ap, &label)) return c.failed();
        return c.resultLong(label);
    }
    if (!strcmp(sub, "hdelete")) {
        TSdeleteAtomPlusH(reinterpret_cast<AtomP>(ap), errf);
        TSdestroyMoleculesAndRings(ep, nullptr);
        TSdestroySecondaryAttachments(ep, nullptr);
        return c.empty();
    }
    if (!strcmp(sub, "hstrip")) return kvor::enscmd::hstripObject(c, ap);
    if (!strcmp(sub, "hadd")) {
        if (!TShadd(ap, errf, 0, 0, H_ADD, nullptr, 0, 0)) return c.failed();
        return c.empty();
    }
    if (!strcmp(sub, "symbol")) return displayFlag(c, ep, ap, true);
    if (!strcmp(sub, "node")) return displayFlag(c, ep, ap, false);
    if (TSlabelListFunc f = memberFunc(sub)) return Tcl_StructMembers(interp, ap, argc, argv, 4, f);
    if (!strcmp(sub, "ligands") || !strcmp(sub, "neighbors") || !strcmp(sub, "neighbours")) return ligands(c, ap);
    if (!strcmp(sub, "paths")) return paths(c, ep, ap);
    if (!strcmp(sub, "expand")) return kvor::enscmd::expandObject(c, ap);
    // A return of -1 means the word is not a property subcommand either; any other value, TCL_OK
    // included, is the finished result. Coming last, this lets the words tested above take
    // precedence.
    if (int rc = kvor::enscmd::propertySubcommand(c, ep, ap); rc != -1) return rc;
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", sub, "\":", argv[0], sub, argv[2], argv[3], nullptr);
}
