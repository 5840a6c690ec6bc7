/* Possible stereo centres: the candidate atoms and double bonds, and the passes that decide them
 * with ranking trees (A_POSS_STEREO, B_POSS_STEREO). */
#include <vector>

#include "chem/stereoint.h"
#include "chem/tshashcode.h"
#include "chem/tsrings.h"
#include "objects/tserror.h"

using namespace kvor_chem;
using namespace kvor_stereo;

namespace {

// A strict order of an end's substituents is 1 or -1. In the functions below 0 means they are
// equal, and other values leave the candidate open.
inline bool decided(int r) { return r == 1 || r == -1; }

/* The hydrogens an atom still needs count as implicit hydrogen neighbours; without the
 * property (it cannot be computed) there are none. */
bool need_implicit_h(EnsP ep, PropAccess &hn) {
    return TSneed((PropCode)A_HYDROGENS_NEEDED, ep, 0, nullptr, &hn) != 0;
}

/* The inputs of the candidate passes, gathered once. */
struct PossInputs {
    // The two gathering functions fill different parts: chg, rc and aro come from atoms(), while
    // br, baro, rs, rt and fl come from bonds(). Each weeding pass needs its own call first. The
    // records iso, fl and hn may be read only when isotopes, flags and implicit are set.
    PropAccess el, aro, td, bt, bo, chg, rc, al, br, baro, rs, rt, iso, fl, hn;
    bool isotopes = false, flags = false, implicit = false;
    bool atoms(EnsP ep, ErrorFuncP errf) {
        if (!TSneedMulti(ep, errf, (PropCode)A_ELEMENT, 0u, &el, (PropCode)A_ARORING_COUNT, 0u, &aro,
                         (PropCode)A_TERMDIST, 0u, &td, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo,
                         (PropCode)A_NOM_CHARGE, 0u, &chg, (PropCode)A_RING_COUNT, 0u, &rc, (PropCode)A_ALLENE, 0u,
                         &al, (PropCode)0))
            return false;
        isotopes = have_valid(A_ISOTOPE, &ep->a, &iso);
        implicit = need_implicit_h(ep, hn);
        return true;
    }
    bool bonds(EnsP ep, ErrorFuncP errf) {
        if (!TSneedMulti(ep, errf, (PropCode)B_ORDER, 0u, &bo, (PropCode)B_TYPE, 0u, &bt, (PropCode)A_ALLENE, 0u, &al,
                         (PropCode)B_RINGS, 0u, &br, (PropCode)B_ARORING_COUNT, 0u, &baro, (PropCode)R_SIZE, 0u, &rs,
                         (PropCode)R_TYPE, 0u, &rt, (PropCode)A_TERMDIST, 0u, &td, (PropCode)A_ELEMENT, 0u, &el,
                         (PropCode)0))
            return false;
        flags = have_valid(B_FLAGS, &ep->b, &fl);
        isotopes = have_valid(A_ISOTOPE, &ep->a, &iso);
        implicit = need_implicit_h(ep, hn);
        return true;
    }
};

// Decides one candidate atom by its trees and writes the outcome straight into the property, where
// later trees see it. An open case leaves the value as it was, so the caller must look at the
// value; the return value does not tell which decision was made.
int decide_atom(const StereoTreeInput &in, TagBit &tag, AtomP a, PropAccess &aposs, PropAccess &allene, PropAccess &bt,
                PropAccess &bo) {
    int32_t &v = C(a)->pval[aposs.slot].l;
    if (I(a, allene) == ALLENE_ODD) {
        ChemobjP centre = nullptr;
        AtomP e1 = nullptr, n1 = nullptr, e2 = nullptr, n2 = nullptr;
        // For the centre of an odd cumulated chain the substituents at both chain ends decide.
        // When the chain cannot be found, or this atom is not its centre, the ordinary atom tree
        // is used below.
        if (TSgetAlleneAtoms(a, &allene, &bt, &bo, &centre, &e1, &n1, &e2, &n2) && centre == C(a) && e1 && e2) {
            int r1 = 0, r2 = 0;
            const int res = build_bond_trees(in, tag, e1, n1, e2, n2, &r1, &r2);
            free_tree(e1);
            free_tree(e2);
            if (decided(r1) && decided(r2)) {
                v = STEREO_CHECKYES;
            } else if (r1 == 0 || r2 == 0) {
                // One end with equal substituents is enough to rule the centre out: r1 = 1 with r2
                // = 0 gives STEREO_CHECKNO, however the other end ranks.
                v = STEREO_CHECKNO;
                return 1;
            }
            return res;
        }
    }
    int equal = 0, undecided = 0;
    const int res = build_atom_tree(in, tag, a, &equal, &undecided);
    free_tree(a);
    // Equal substituents count against the atom only if nothing is undecided; as long as something
    // is, the candidate stays for a later pass.
    if (!equal && !undecided) v = STEREO_CHECKYES;
    else if (equal && !undecided) v = STEREO_CHECKNO;
    return res;
}

// Works like decide_atom, but returns 1 only when the bond was settled either way. It returns 0
// without touching the value when the two ends cannot be found, or when neither end is equal and
// at least one is open.
int decide_bond(const StereoTreeInput &in, TagBit &tag, BondP b, PropAccess &bposs, PropAccess &allene, PropAccess &bt,
                PropAccess &bo) {
    AtomP a1, x1, a2, x2;
    if (!bond_ends(b, allene, bt, bo, a1, x1, a2, x2)) return 0;
    int r1 = 0, r2 = 0;
    build_bond_trees(in, tag, a1, x1, a2, x2, &r1, &r2);
    free_tree(a1);
    free_tree(a2);
    int32_t &v = C(b)->pval[bposs.slot].l;
    if (decided(r1) && decided(r2)) {
        v = STEREO_CHECKYES;
        return 1;
    }
    if (r1 == 0 || r2 == 0) {
        v = STEREO_CHECKNO;
        return 1;
    }
    return 0;
}

}  // namespace

extern "C" {

// Picks candidate atoms from local features alone: element, neighbours, hydrogens, multiple bonds
// and charge. It builds no tree, so what it lets through is only STEREO_MAYBE and still has to go
// through decide_atom.
static int weed_atoms(PropAccess *apac, PossInputs &pi) {
    EnsP ep = ens_of(apac);
    const PropAccess &el = pi.el, &td = pi.td, &aro = pi.aro, &iso = pi.iso, &hn = pi.hn, &chg = pi.chg;
    PropAccess &al = pi.al, &bo = pi.bo, &bt = pi.bt;
    const bool isotopes = pi.isotopes, implicit = pi.implicit;
    if (!scope_ready(*apac)) return 0;
    /* every atom is written: the candidates maybe, the others the default */
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        o->pval[apac->slot].l = STEREO_NO;
        if (!in_scope(o, apac)) continue;
        AtomP a = (AtomP)o;
        const int z = I(a, el);
        // The accepted elements are C, N, Si, P, S, Ge, As, Se and Sb.
        if (z != 6 && z != 7 && z != 14 && z != 15 && z != 16 && z != 32 && z != 33 && z != 34 && z != 51) continue;
        if (I(a, td) == 0 || I(a, aro) > 0) continue;
        // n counts all neighbours; hp, hd and ht count ordinary hydrogen, deuterium and tritium; m
        // counts multiple bonds and mz holds the element at the last one; x counts N, O and S
        // neighbours. Without valid isotopes every hydrogen goes into hp.
        int n = 0, hp = 0, hd = 0, ht = 0, m = 0, x = 0, mz = 0;
        for (int k = 0; k < (int)a->nabonds; ++k) {
            BondP b = a->bonds[k];
            if (!b || !normal_bond(b, bt)) continue;
            AtomP nb = other_atom(b, a);
            if (!nb) continue;
            ++n;
            const int nz = I(nb, el);
            if (nz == 1) {
                const int mass = isotopes ? I(nb, iso) : 0;
                if (mass == 2) ++hd;
                else if (mass == 3) ++ht;
                else ++hp;
            }
            if (I(b, bo) > 1) {
                ++m;
                mz = nz;
            }
            if (nz == 7 || nz == 8 || nz == 16) ++x;
        }
        const int ih = implicit ? implicit_h(a, &hn) : 0;
        n += ih;
        hp += ih;
        const int allene = I(a, al);
        // Two hydrogens of the same kind are equal substituents. CHDBrCl passes with hp = 1, hd =
        // 1 and n = 4, while CH2BrCl fails with hp = 2. The middle carbon of C=C=C still passes
        // with n = 2, m = 2 and hp = 0, and needs the exception in the next test.
        if (hp > 1 || hd > 1 || ht > 1 || m > 2 || n - hp < 2) continue;
        if (n != 3 && n != 4 && allene != ALLENE_ODD) continue;
        const int q = I(a, chg);
        const bool noh = hp + hd + ht == 0;
        const bool heteromulti = m == 1 && (mz == 7 || mz == 8 || mz == 16);
        bool maybe = false;
        switch (z) {
            case 6: {
                maybe = q == 0 && n == 4;
                ChemobjP centre = nullptr;
                // A carbon without four neighbours can be a candidate only as the centre of an odd
                // cumulated chain, so each chain gives one candidate atom.
                if (!maybe && allene == ALLENE_ODD)
                    maybe = TSgetAlleneAtoms(a, &al, &bt, &bo, &centre, nullptr, nullptr, nullptr, nullptr) &&
                            centre == o;
                break;
            }
            case 14:
            case 32: maybe = n == 4 && q == 0 && m == 0; break;
            // Both ways of drawing a sulfoxide pass: S=O has n = 3, m = 1 and mz = 8, and the
            // charge-separated form has n = 3, m = 0 and q = 1.
            case 16: maybe = (noh && n == 3 && m == 0 && (q == 1 || x > 0)) || (heteromulti && n >= 3); break;
            default:
                // Three neighbours without hydrogen suffice for these elements except nitrogen. A
                // phosphine oxide passes by its one multiple bond with n = 4 and mz = 8, a
                // quaternary ammonium nitrogen by four neighbours, no multiple bond and no
                // hydrogen.
                maybe = (noh && z != 7 && m == 0 && n == 3) || (heteromulti && n == 4) || (m == 0 && n == 4 && noh);
                break;
        }
        if (maybe) o->pval[apac->slot].l = STEREO_MAYBE;
    }
    return 1;
}

// Picks candidate double bonds from their type, rings, flags and direct neighbours, again without
// trees. Each end must have one or two substituents that are not obviously equal; finer
// differences are left to decide_bond.
static int weed_bonds(PropAccess *bpac, PossInputs &pi) {
    EnsP ep = ens_of(bpac);
    ErrorFuncP errf = bpac->errf;
    const PropAccess &el = pi.el, &td = pi.td, &aro = pi.baro, &iso = pi.iso, &hn = pi.hn, &fl = pi.fl, &rs = pi.rs,
                     &rt = pi.rt, &br = pi.br;
    PropAccess &al = pi.al, &bo = pi.bo, &bt = pi.bt;
    const bool isotopes = pi.isotopes, implicit = pi.implicit, flags = pi.flags;
    if (!scope_ready(*bpac)) return 0;
    auto wavy = [&](BondP b) { return flags && (C(b)->pval[fl.slot].u & BFLAG_WAVY); };
    /* every bond is written: the candidates maybe, the others the default */
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        o->pval[bpac->slot].l = STEREO_NO;
        if (!in_scope(o, bpac)) continue;
        BondP b = (BondP)o;
        if (!normal_bond(b, bt) || I(b, bo) != 2 || I(b, aro) > 0 || b->nbatoms != 2) continue;
        AtomP a1 = b->atoms[0], a2 = b->atoms[1];
        if (!a1 || !a2) continue;
        if (flags) {
            // A wavy double bond, or a wavy bond next to it, takes the bond out of the candidates.
            if (wavy(b)) continue;
            BondP adj[30];
            const int na = adjbonds(b, BTYPE_NORMAL, errf, 30, adj);
            bool any = false;
            for (int k = 0; k < na && !any; ++k) any = wavy(adj[k]);
            if (any) continue;
        }
        if (I(a1, al) == ALLENE_EVEN && I(a2, al) == ALLENE_EVEN) {
            ChemobjP centre = nullptr;
            // In an even cumulated chain only the central bond goes on, so the chain is
            // represented once.
            if (!TSgetAlleneAtoms(a1, &al, &bt, &bo, &centre, nullptr, nullptr, nullptr, nullptr) || centre != o)
                continue;
        }
        const PropValue &rv = o->pval[br.slot];
        int plain = 0;
        bool small = false;
        for (uint32_t k = 0; k < rv.iv.size && rv.iv.elements; ++k) {
            RingP r = TSfindLabelRing(ep, rv.iv.elements[k], 0, errf);
            if (!r || (I(r, rt) & RING_ENVELOPE)) continue;
            ++plain;
            // Envelope rings do not count. A ring of fewer than eight atoms rules the bond out,
            // and so does membership in more than one counted ring: the bond in cyclohexene is
            // dropped, the one in cyclooctene goes on.
            if (I(r, rs) < 8) small = true;
        }
        if (small || plain > 1) continue;
        bool ok = true;
        for (int e = 0; e < 2 && ok; ++e) {
            AtomP end = b->atoms[e], other = b->atoms[1 - e];
            AtomP nb[30];
            int n = 0;
            for (int k = 0; k < (int)end->nabonds && n < 30; ++k) {
                BondP x = end->bonds[k];
                if (!x || !normal_bond(x, bt)) continue;
                AtomP y = other_atom(x, end);
                if (y && y != other) nb[n++] = y;
            }
            const int ih = implicit ? implicit_h(end, &hn) : 0;
            const int total = n + ih;
            if (I(end, al) == ALLENE_EVEN) {
                // Inside a chain the end's one remaining neighbour is the next chain atom. The
                // substituents at the far ends are not looked at here; the trees compare them
                // later.
                ok = total == 1;
                continue;
            }
            if (total < 1 || total > 2) {
                ok = false;
                continue;
            }
            if (total == 2) {
                /* two equal terminal neighbours (an implicit hydrogen is a terminal hydrogen) */
                const int z0 = n > 0 ? I(nb[0], el) : 1, z1 = n > 1 ? I(nb[1], el) : 1;
                const bool t0 = n > 0 ? I(nb[0], td) == 0 : true, t1 = n > 1 ? I(nb[1], td) == 0 : true;
                if (z0 == z1 && t0 && t1) {
                    // An implicit hydrogen has mass 0, like an atom without a set isotope. So =CH2
                    // is dropped with 0 and 0, while an explicit deuterium beside an implicit
                    // hydrogen gives 2 and 0 and is kept if isotopes are valid.
                    const int m0 = isotopes && n > 0 ? I(nb[0], iso) : 0, m1 = isotopes && n > 1 ? I(nb[1], iso) : 0;
                    if (!isotopes || m0 == m1) ok = false;
                }
            } else {
                /* a lone substituent must be nitrogen or oxygen (an implicit hydrogen is not) */
                const int z = n == 1 ? I(nb[0], el) : 1;
                ok = z == 7 || z == 8;
            }
        }
        if (ok) o->pval[bpac->slot].l = STEREO_MAYBE;
    }
    return 1;
}

int TSweedPossStereoAtoms(PropAccess *apac) {
    EnsP ep = ens_of(apac);
    PossInputs pi;
    return ep && pi.atoms(ep, apac->errf) ? weed_atoms(apac, pi) : 0;
}

int TSweedPossStereoBonds(PropAccess *bpac, PropAccess *apac) {
    (void)apac;
    EnsP ep = ens_of(bpac);
    PossInputs pi;
    return ep && pi.bonds(ep, bpac->errf) ? weed_bonds(bpac, pi) : 0;
}

int TSdecidePossibleAtomStero(AtomP atom, PropAccess *apac, PropAccess *allenepac, PropAccess *btypepac,
                              PropAccess *borderpac) {
    if (!atom || !apac || !allenepac || !btypepac || !borderpac || !C(atom)->control) return 0;
    // The tree inputs are gathered for this one call, in mode 0 without R/S and E/Z, and the tag
    // bit is released when ti goes out of scope. TSgetPossibleStereoCenters gathers them once for
    // all candidates instead.
    TreeInputs ti;
    if (!ti.init((EnsP)C(atom)->control->father, apac->errf, 0)) return 0;
    return decide_atom(ti.in, ti.tag, atom, *apac, *allenepac, *btypepac, *borderpac);
}

int TSdecidePossibleBondStereo(BondP bond, PropAccess *bpac, PropAccess *allenepac, PropAccess *btypepac,
                               PropAccess *borderpac) {
    if (!bond || !bpac || !allenepac || !btypepac || !borderpac || !C(bond)->control) return 0;
    TreeInputs ti;
    if (!ti.init((EnsP)C(bond)->control->father, bpac->errf, 0)) return 0;
    return decide_bond(ti.in, ti.tag, bond, *bpac, *allenepac, *btypepac, *borderpac);
}

// Fills both properties of one ensemble: local weeding first, then tree passes until nothing more
// is ruled out, then a rule for the candidates still open. Both records must belong to the same
// ensemble.
int TSgetPossibleStereoCenters(PropAccess *apac, PropAccess *bpac) {
    EnsP ep = ens_of(apac);
    if (!ep || ens_of(bpac) != ep) return 0;
    ErrorFuncP errf = apac->errf;
    PossInputs pi;
    if (!pi.atoms(ep, errf) || !weed_atoms(apac, pi) || !pi.bonds(ep, errf) || !weed_bonds(bpac, pi)) return 0;
    PropAccess &al = pi.al, &bt = pi.bt, &bo = pi.bo, &rc = pi.rc;
    /* the trees read both properties while they are decided */
    TSpacSetPropStatus(apac, 1, PROP_ORIGIN_COMPUTED, 0);
    TSpacSetPropStatus(bpac, 1, PROP_ORIGIN_COMPUTED, 0);
    TreeInputs ti;
    if (!ti.init(ep, errf, 0)) return 0;
    // Cleared after the inputs have been gathered, because a computation started by that step may
    // itself have used the scratch fields in which the trees will hang.
    TSclearScratchFields(&ep->a);
    std::vector<AtomP> atoms;
    std::vector<BondP> bonds;
    for (ChemobjP o = ep->a.first; o; o = o->next)
        if (o->pval[apac->slot].l == STEREO_MAYBE) atoms.push_back((AtomP)o);
    for (ChemobjP o = ep->b.first; o; o = o->next)
        if (o->pval[bpac->slot].l == STEREO_MAYBE) bonds.push_back((BondP)o);
    /* The passes repeat until one changes nothing. The trees see a candidate only through its
     * being possible (maybe, checkyes or ringct): a pass whose decisions were all checkyes leaves
     * every tree as it was, so the pass after it would change nothing and is left out. */
    for (bool again = !atoms.empty() || !bonds.empty(); again;) {
        again = false;
        for (AtomP a : atoms) {
            if (I(a, *apac) != STEREO_MAYBE) continue;
            decide_atom(ti.in, ti.tag, a, *apac, al, bt, bo);
            // Ruling out a centre can make two branches elsewhere equal, so only STEREO_CHECKNO
            // asks for another pass. Each repeat uses up at least one candidate, which bounds the
            // number of passes.
            again = again || I(a, *apac) == STEREO_CHECKNO;
        }
        for (BondP b : bonds) {
            if (I(b, *bpac) != STEREO_MAYBE) continue;
            decide_bond(ti.in, ti.tag, b, *bpac, al, bt, bo);
            again = again || I(b, *bpac) == STEREO_CHECKNO;
        }
    }
    // Atoms still open have substituents the trees could not settle. Outside rings they are
    // accepted, in more than two rings they are rejected, and those in one or two rings are
    // collected for the decision below.
    std::vector<AtomP> ringed;
    for (AtomP a : atoms) {
        int32_t &v = C(a)->pval[apac->slot].l;
        if (v != STEREO_MAYBE) continue;
        const int n = I(a, rc);
        if (n == 0) v = STEREO_CHECKYES;
        else if (n > 2) v = STEREO_CHECKNO;
        else ringed.push_back(a);
    }
    // A lone leftover ring atom has no partner to be cis or trans to: it is accepted in one ring
    // and rejected in two. Two or more, counted over the whole ensemble and not ring by ring, all
    // become STEREO_RINGCT.
    if (ringed.size() == 1) {
        C(ringed[0])->pval[apac->slot].l = I(ringed[0], rc) == 1 ? STEREO_CHECKYES : STEREO_CHECKNO;
    } else {
        for (AtomP a : ringed) C(a)->pval[apac->slot].l = STEREO_RINGCT;
    }
    // Open bonds are accepted without a ring rule.
    for (BondP b : bonds)
        if (I(b, *bpac) == STEREO_MAYBE) C(b)->pval[bpac->slot].l = STEREO_CHECKYES;
    return 1;
}

// Atom and bond possibilities depend on each other, so a request for one attaches and fills the
// other as well. If the computation fails, both lose their valid status, so that half-decided
// values are not taken for results.
static int get_poss(PropAccess *pac, bool atomside, const char *name) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    if (pid_of(pac) != (atomside ? A_POSS_STEREO : B_POSS_STEREO)) return TSerror(pac->errf, 30, name, 1), 0;
    PropAccess other;
    TSinitPac(&other, pac->errf);
    /* no default fill: the candidate passes write every value */
    if (!TSattachProp(atomside ? (PropCode)B_POSS_STEREO : (PropCode)A_POSS_STEREO, ep, 0, pac->errf, &other))
        return 0;
    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_COMPUTED, 0);
    TSpacSetPropStatus(&other, 1, PROP_ORIGIN_COMPUTED, 0);
    // TSgetPossibleStereoCenters expects the atom record first, whichever side was requested.
    const int ok = atomside ? TSgetPossibleStereoCenters(pac, &other) : TSgetPossibleStereoCenters(&other, pac);
    if (!ok) {
        TSpacSetPropStatus(pac, 0, PROP_ORIGIN_ERROR, 0);
        TSpacSetPropStatus(&other, 0, PROP_ORIGIN_ERROR, 0);
    }
    return ok;
}

int get_aposs(PropAccess *pac) { return get_poss(pac, true, "get_aposs"); }
int get_bposs(PropAccess *pac) { return get_poss(pac, false, "get_bposs"); }

}  // extern "C"
