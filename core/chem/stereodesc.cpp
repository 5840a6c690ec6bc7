/* Named stereo descriptors: R/S and E/Z by ranking trees, D/L by the classes of a centre's
 * neighbours, cis/trans by a reference element, their conversions to and from the label
 * descriptors, and the summaries A_STEREOINFO, B_STEREOINFO and E_CHIRAL. */
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "chem/stereoint.h"
#include "chem/tshashcode.h"
#include "io/tssmiles.h"
#include "objects/tserror.h"

using namespace kvor_chem;
using namespace kvor_stereo;

namespace {

inline bool decided(int r) { return r == 1 || r == -1; }

// The "?" stands in when the access record, its property or the name is missing, so the trace in
// get_stereo has a string to print.
const char *name_of(const PropAccess *pac) { return pac && pac->ps && pac->ps->bio.name ? pac->ps->bio.name : "?"; }

/* The top-ranked substituent of an end's tree after a ranking r. */
AtomP top_of(const Stereo *t, int r) {
    if (!t || t->nsuc < 1) return nullptr;
    // A single successor is taken whatever r says. With two, r == 1 puts sucs[0] first and other
    // values choose sucs[1], which matches the swap for r == -1 in collect_subst_parity.
    if (r == 1 || t->nsuc < 2) return t->sucs[0]->atom;
    return t->sucs[1]->atom;
}

/* The lowest-labelled neighbour of an end through normal bonds, other than the excluded atom. */
AtomP lowest_of(AtomP end, AtomP excluded, const PropAccess &bt, const PropAccess &lab) {
    // The walk follows bonds, so an implicit hydrogen is not found here; an end with no other
    // neighbour gives null, and bond_cip_factor then returns 0.
    AtomP best = nullptr;
    for (int k = 0; k < (int)end->nabonds; ++k) {
        BondP b = end->bonds[k];
        if (!b || !normal_bond(b, bt)) continue;
        AtomP x = TSfindOtherBondAtom(b, end);
        if (!x || x == excluded) continue;
        if (!best || label_of(x, lab) < label_of(best, lab)) best = x;
    }
    return best;
}

/* One end of a double bond weighed for the cis/trans reference element. */
struct CtEnd {
    // Taken over all the neighbours weighed, including those whose element number falls outside 1
    // to 103 and which therefore get no representative.
    AtomP lowest = nullptr;
    AtomP rep[104] = {};   /* representative per element (null with has[z] for an implicit hydrogen) */
    bool has[104] = {};
    int chain = 0;         /* chain length of the carbon representative */
    bool unique = false;   /* the carbon representative's chain is the only longest one */
};

// Sorts the neighbours of one end by element into e, which must come in freshly initialized. It
// returns false when the end cannot serve as a reference: no neighbour besides the excluded one,
// two neighbours of the same element other than carbon, or a lone hydrogen beside the hydrogen
// that is assumed.
bool weigh_end(Conv &cv, AtomP end, AtomP excluded, CtEnd &e) {
    const PropAccess &bt = cv.ti.btype, &el = cv.ti.el, &lab = cv.lab;
    int n = 0;
    AtomP only = nullptr;
    for (int k = 0; k < (int)end->nabonds; ++k) {
        BondP b = end->bonds[k];
        if (!b || !normal_bond(b, bt)) continue;
        AtomP x = TSfindOtherBondAtom(b, end);
        if (!x || x == excluded) continue;
        ++n;
        only = x;
        if (!e.lowest || label_of(x, lab) < label_of(e.lowest, lab)) e.lowest = x;
        const int z = I(x, el);
        if (z < 1 || z > 103) continue;
        if (z == 6) {
            // Several carbons are told apart by chain length. With a methyl (length 1) and an
            // ethyl (length 2) the ethyl becomes the representative and unique stays true; with
            // two ethyls the second one ties, the first stays the representative and unique turns
            // false.
            const int len = TScarbonChainLength(end, x, &cv.ti.btype, &cv.ti.el);
            if (len < e.chain) continue;
            if (len > e.chain || !e.has[6]) {
                e.rep[6] = x;
                e.has[6] = true;
                e.chain = len;
                e.unique = true;
            } else {
                e.unique = false;
            }
            continue;
        }
        // Elements other than carbon have no tie-breaker, so a second atom of the same element
        // makes the whole end unusable, even if another element could have matched.
        if (e.has[z]) return false;
        e.rep[z] = x;
        e.has[z] = true;
    }
    if (!n) return false;
    if (n == 1) {
        /* a lone neighbour: the end also carries a hydrogen (never the lowest-labelled one) */
        if (I(only, el) == 1) return false;
        // The null representative matters in bond_ct_factor: lowest is a real atom here, so the
        // comparison of the two comes out as "not the lowest", as it should for a hydrogen without
        // a label of its own.
        e.has[1] = true;
        e.rep[1] = nullptr;
    }
    return true;
}

}  // namespace

namespace kvor_stereo {

// The tree inputs are gathered in mode 1 so that the same Conv serves both modes; in() picks the
// mode for each tree. The needed hydrogens are optional: their computation gets no error function,
// and on failure implicit stays false and hydrogens count only where they are atoms.
bool Conv::init(EnsP ep, ErrorFuncP errf) {
    if (!ep || !TSgetLabelPacOfControl(&ep->a, errf, &lab)) return false;
    if (!TSneed((PropCode)A_ALLENE, ep, 0, errf, &allene)) return false;
    if (!ti.init(ep, errf, 1)) return false;
    implicit = TSneed((PropCode)A_HYDROGENS_NEEDED, ep, 0, nullptr, &hn) != 0;
    return true;
}

// Ranks the substituents at both ends of a double bond or cumulated chain and turns their labels,
// written in rank order, into one parity. The return value is the result of the tree build; the
// parity comes back separately and stays 0 when the trees are missing or have more than four
// successors together.
int collect_subst_parity(Conv &cv, int mode, AtomP e1, AtomP n1, AtomP e2, AtomP n2, int *parity) {
    if (parity) *parity = 0;
    if (!e1 || !e2) return 0;
    // Both scratch fields are cleared first because tree_of reads them after the build: an old
    // pointer left there would be taken for a tree and freed at the end.
    C(e1)->scratch.v = nullptr;
    C(e2)->scratch.v = nullptr;
    int r1 = 0, r2 = 0;
    const int res = build_bond_trees(cv.in(mode), cv.ti.tag, e1, n1, e2, n2, &r1, &r2);
    const Stereo *t1 = tree_of(e1), *t2 = tree_of(e2);
    if (res && t1 && t2 && t1->nsuc + t2->nsuc < 5) {
        // Slots 0 and 1 belong to the first end and 2 and 3 to the second. A place without a real
        // substituent keeps STEREO_NOLABEL, the highest label, as an implicit hydrogen would have.
        int slots[4] = {STEREO_NOLABEL, STEREO_NOLABEL, STEREO_NOLABEL, STEREO_NOLABEL};
        auto fill = [&](const Stereo *t, int r, int at) {
            std::vector<AtomP> order;
            for (int k = 0; k < t->nsuc; ++k)
                if (t->sucs[k]->sig & STEREOSIG_REAL) order.push_back(t->sucs[k]->atom);
            // Successors come in tree order, so r == -1 means the second one ranks higher and the
            // two must change places. Successors with labels 5 and 2 and r == -1 fill the slots as
            // 2, 5.
            if (r == -1 && order.size() >= 2) std::swap(order[0], order[1]);
            for (size_t k = 0; k < order.size() && k < 2; ++k) slots[at + (int)k] = label_of(order[k], cv.lab);
        };
        fill(t1, r1, 0);
        fill(t2, r2, 2);
        if (parity) *parity = TSparitySort(slots, 4);
    }
    // The trees are freed whether or not the build succeeded, and only after the last read of t1
    // and t2, which point into them.
    free_tree(e1);
    free_tree(e2);
    return res;
}

// Gives the factor between the label descriptor and R/S for one atom: the parity of its
// substituents' labels taken in rank order. Zero means that no factor can be derived, because
// substituents are equal, undecided or not three or four in number.
int rank_parity(Conv &cv, AtomP atom, int mode) {
    if (I(atom, cv.allene) == ALLENE_ODD) {
        ChemobjP centre = nullptr;
        AtomP e1 = nullptr, n1 = nullptr, e2 = nullptr, n2 = nullptr;
        // The centre of an odd cumulated chain has its deciding substituents at the chain ends, so
        // the parity is taken from there. If this atom is not the centre found, or the end trees
        // cannot be built, the code goes on with the ordinary atom tree; a successful build
        // returns its parity even when that is 0.
        if (TSgetAlleneAtoms(atom, &cv.allene, &cv.ti.btype, &cv.ti.border, &centre, &e1, &n1, &e2, &n2) &&
            centre == C(atom)) {
            int parity = 0;
            if (collect_subst_parity(cv, mode, e1, n1, e2, n2, &parity)) return parity;
        }
    }
    int equal = 0, undecided = 0, parity = 0;
    const int res = build_atom_tree(cv.in(mode), cv.ti.tag, atom, &equal, &undecided);
    const Stereo *t = tree_of(atom);
    if (res && t && !equal && !undecided) {
        int slots[STEREO_MAXSUC];
        int n = 0;
        for (int k = 0; k < t->nsuc; ++k)
            if (t->sucs[k]->sig & STEREOSIG_REAL) {
                if (n < 20) slots[n] = label_of(t->sucs[k]->atom, cv.lab);
                // The count goes on past the last label stored, so an atom with too many real
                // successors fails the test for three or four instead of passing with a cut-off
                // list.
                ++n;
            }
        if (n == 3 || n == 4) {
            // With three real substituents the missing fourth takes the last rank and the highest
            // label. For labels 4, 9, 2 in rank order the sorted list is 4, 9, 2, STEREO_NOLABEL.
            if (n == 3) slots[3] = STEREO_NOLABEL;
            parity = TSparitySort(slots, 4);
        }
    }
    free_tree(atom);
    return parity;
}

// Compares, at each end, the substituent that ranks highest with the one that has the lowest
// label. The result is 1 or -1, or 0 if the ends, the trees or one of these four atoms cannot be
// had.
int bond_cip_factor(Conv &cv, BondP bond, int mode) {
    AtomP a1, x1, a2, x2;
    if (!bond_ends(bond, cv.allene, cv.ti.btype, cv.ti.border, a1, x1, a2, x2)) return 0;
    int r1 = 0, r2 = 0, factor = 0;
    if (build_bond_trees(cv.in(mode), cv.ti.tag, a1, x1, a2, x2, &r1, &r2)) {
        AtomP top1 = top_of(tree_of(a1), r1), top2 = top_of(tree_of(a2), r2);
        AtomP low1 = lowest_of(a1, x1, cv.ti.btype, cv.lab), low2 = lowest_of(a2, x2, cv.ti.btype, cv.lab);
        // Only agreement between the ends counts. If end 1 has labels 3 and 8 with 8 on top, and
        // end 2 has 4 and 6 with 4 on top, the tests give false and true, so the factor is 1. If
        // both tops are the lowest labels, or neither is, it is -1.
        if (top1 && top2 && low1 && low2) factor = (top1 == low1) == (top2 == low2) ? -1 : 1;
    }
    free_tree(a1);
    free_tree(a2);
    return factor;
}

// Derives the cis/trans factor without ranking trees: it looks for an element present at both ends
// and compares its atoms with the lowest-labelled neighbours.
int bond_ct_factor(Conv &cv, BondP bond) {
    AtomP a1, x1, a2, x2;
    if (!bond_ends(bond, cv.allene, cv.ti.btype, cv.ti.border, a1, x1, a2, x2)) return 0;
    CtEnd e1, e2;
    if (!weigh_end(cv, a1, x1, e1) || !weigh_end(cv, a2, x2, e2)) return 0;
    int z = 0;
    // The shared element with the smallest atomic number becomes the reference, so hydrogen wins
    // over carbon. In but-2-ene with implicit hydrogens both ends hold elements 1 and 6, and z
    // becomes 1.
    for (int k = 1; k <= 103 && !z; ++k)
        if (e1.has[k] && e2.has[k]) z = k;
    // Carbon can serve only if the longest chain is unique at both ends. When it is not, the
    // result is 0; no heavier shared element is tried.
    if (!z || (z == 6 && (!e1.unique || !e2.unique))) return 0;
    // A and B are worded in opposite senses, so they differ when the references at both ends are
    // the lowest-labelled neighbours or when neither is. For but-2-ene with implicit hydrogens
    // both references are null: A is true, B is false and the factor is 1. Note that
    // bond_cip_factor gives -1 for the same kind of agreement.
    const bool A = e2.rep[z] != e2.lowest, B = e1.rep[z] == e1.lowest;
    return A != B ? 1 : -1;
}

// Puts each of the four substituents in a class from 2 to 5 and compares the order of the classes
// with the order of the labels. It needs one substituent of each class: 2 is hydrogen, 4 an atom
// other than carbon or hydrogen, and 3 and 5 are carbons told apart by their own neighbours.
int dl_factor(Conv &cv, AtomP atom) {
    const PropAccess &bt = cv.ti.btype, &bo = cv.ti.border, &el = cv.ti.el;
    AtomP nb[5];
    int n = 0;
    for (int k = 0; k < (int)atom->nabonds; ++k) {
        BondP b = atom->bonds[k];
        if (!b || !normal_bond(b, bt)) continue;
        AtomP x = TSfindOtherBondAtom(b, atom);
        if (!x) continue;
        if (n == 4) return 0;
        nb[n++] = x;
    }
    const int ih = cv.implicit ? implicit_h(atom, &cv.hn) : 0;
    int labels[4], classes[4];
    bool ch2x[4] = {}, strong = false, anych2x = false;
    // This test guarantees that the loop and the implicit hydrogen below fill exactly four
    // entries; with one implicit hydrogen n is 3 and the hydrogen takes the last place.
    if (n + ih != 4 || ih > 1) return 0;
    for (int i = 0; i < n; ++i) {
        AtomP x = nb[i];
        labels[i] = label_of(x, cv.lab);
        const int z = I(x, el);
        if (z == 1) {
            classes[i] = 2;
            continue;
        }
        if (z != 6) {
            classes[i] = 4;
            continue;
        }
        // Here h counts the hydrogens on the neighbour carbon and s sums the bond orders to its
        // atoms other than carbon and hydrogen. COOH gives s = 2 + 1 = 3, CHO gives s = 2, CH2OH
        // gives s = 1 with h = 2, and CH3 gives s = 0. The bond back to the centre is walked too,
        // but a carbon centre adds nothing.
        int h = cv.implicit ? implicit_h(x, &cv.hn) : 0, s = 0;
        for (int k = 0; k < (int)x->nabonds; ++k) {
            BondP b = x->bonds[k];
            if (!b || !normal_bond(b, bt)) continue;
            AtomP y = TSfindOtherBondAtom(b, x);
            if (!y) continue;
            const int zy = I(y, el);
            if (zy == 1) ++h;
            else if (zy != 6) s += I(b, bo);
        }
        ch2x[i] = s == 1 && h == 2;
        // Carbons with s of 3 or more and CH2X groups start in class 3, the other carbons in class
        // 5. So COOH and CH2OH get 3, CHO and CH3 get 5.
        classes[i] = s < 3 && !ch2x[i] ? 5 : 3;
        strong = strong || s >= 3;
        anych2x = anych2x || ch2x[i];
    }
    if (ih) {
        labels[n] = STEREO_NOLABEL;
        classes[n] = 2;
    }
    // A CH2X group gives way to a carbon with s of 3 or more. In serine both COOH and CH2OH begin
    // as 3; moving CH2OH to 5 leaves classes 2, 3, 4 and 5 for H, COOH, N and CH2OH.
    if (anych2x && strong)
        for (int i = 0; i < n; ++i)
            if (ch2x[i]) classes[i] = 5;
    // With values from 2 to 5, four factors multiply to 120 only if each value occurs once, so
    // this single test rejects doubled and missing classes together.
    if (classes[0] * classes[1] * classes[2] * classes[3] != 120) return 0;
    bool negate = false;
    // When a CH2X group holds class 3, as in glyceraldehyde with CH2OH = 3 and CHO = 5, the
    // oxidized carbon sits in class 5 instead of 3. The two carbons have traded places compared
    // with an acid, and trading two entries inverts a parity, hence the change of sign.
    for (int i = 0; i < n; ++i) negate = negate || (classes[i] == 3 && ch2x[i]);
    // Both arrays follow the same neighbour order. Exchanging two neighbours changes both
    // parities, so the product does not depend on the order of the bonds in the atom.
    const int f = TSparitySort(labels, 4) * TSparitySort(classes, 4);
    return negate ? -f : f;
}

}  // namespace kvor_stereo

extern "C" {

// Searches breadth first through carbon atoms from start, which itself counts as 1 and is not
// tested for its element. The atom from is never entered, which keeps the search from crossing
// back over the double bond.
int TScarbonChainLength(AtomP from, AtomP start, PropAccess *btypepac, PropAccess *elementpac) {
    if (!start || !btypepac || !elementpac) return 0;
    std::vector<AtomP> queue{start};
    std::vector<int> depth{1};
    int best = 1;
    for (size_t k = 0; k < queue.size(); ++k) {
        // Atoms at depth 3 are not expanded, so the result lies between 1 and 3: methyl gives 1,
        // ethyl 2, and propyl and butyl both give 3 and tie in weigh_end.
        if (depth[k] >= 3) continue;
        AtomP a = queue[k];
        for (int i = 0; i < (int)a->nabonds; ++i) {
            BondP b = a->bonds[i];
            if (!b || !normal_bond(b, *btypepac)) continue;
            AtomP x = TSfindOtherBondAtom(b, a);
            if (!x || x == from || I(x, *elementpac) != 6) continue;
            // The queue keeps its finished atoms and so doubles as the list of visited ones; rings
            // cannot bring an atom in twice.
            if (std::find(queue.begin(), queue.end(), x) != queue.end()) continue;
            queue.push_back(x);
            depth.push_back(depth[k] + 1);
            best = std::max(best, depth[k] + 1);
            if (queue.size() >= 100) return best;
        }
    }
    return best;
}

int TScollectBondSubstLabelParity(int mode, AtomP end1, AtomP next1, AtomP end2, AtomP next2, PropAccess *labelpac,
                                  int *parity) {
    if (parity) *parity = 0;
    if (!end1 || !end2 || !C(end1)->control) return 0;
    Conv cv;
    if (!cv.init((EnsP)C(end1)->control->father, nullptr)) return 0;
    // The caller's labels replace those found by init, so the parity can be taken against another
    // numbering.
    if (labelpac) cv.lab = *labelpac;
    return collect_subst_parity(cv, mode, end1, next1, end2, next2, parity);
}

// The factor is 1, -1 or 0, so one multiplication converts the descriptor and a second one with
// the same factor would convert it back. Each call gathers all inputs anew, whereas get_cipstereo
// shares one Conv among all its atoms and bonds.
int TSgetCIPAtomFromLab(AtomP atom, int labdesc, int mode) {
    if (!labdesc || !atom || !C(atom)->control) return 0;
    Conv cv;
    if (!cv.init((EnsP)C(atom)->control->father, nullptr)) return 0;
    const int r = labdesc * rank_parity(cv, atom, mode);
    STRACE("got CIP atom descriptor from label for atom %ld pmdesc %d result %d", (long)label_of(atom, cv.lab),
           labdesc, r);
    return r;
}

int TSgetPMAtomFromCIP(AtomP atom, int value) {
    if (!value || !atom || !C(atom)->control) return 0;
    Conv cv;
    if (!cv.init((EnsP)C(atom)->control->father, nullptr)) return 0;
    // Mode 1 lets valid R/S and E/Z descriptors take part in the ranking, so the result can depend
    // on descriptors already set elsewhere in the ensemble.
    const int r = value * rank_parity(cv, atom, 1);
    STRACE("get PM atom descriptor for atom %ld from CIP %d result %d", (long)label_of(atom, cv.lab), value, r);
    return r;
}

int TSgetCIPBondFromLab(BondP bond, int labdesc, int mode) {
    if (!labdesc || !bond || !C(bond)->control) return 0;
    Conv cv;
    if (!cv.init((EnsP)C(bond)->control->father, nullptr)) return 0;
    return labdesc * bond_cip_factor(cv, bond, mode);
}

int TSgetPMBondFromCIP(BondP bond, int value) {
    if (!value || !bond || !C(bond)->control) return 0;
    Conv cv;
    if (!cv.init((EnsP)C(bond)->control->father, nullptr)) return 0;
    // As for atoms, the way back from the named descriptor ranks in mode 1, while
    // TSgetCIPBondFromLab leaves the mode to its caller.
    return value * bond_cip_factor(cv, bond, 1);
}

int TSgetDLAtomFromLab(AtomP atom, int labdesc) {
    if (!labdesc || !atom || !C(atom)->control) return 0;
    Conv cv;
    if (!cv.init((EnsP)C(atom)->control->father, nullptr)) return 0;
    // The class factor uses no ranking tree and no other descriptor, so no mode is needed and the
    // same factor serves TSgetPMAtomFromDL.
    const int r = labdesc * dl_factor(cv, atom);
    STRACE("got DL atom descriptor from label for atom %ld pmdesc %d result %d", (long)label_of(atom, cv.lab),
           labdesc, r);
    return r;
}

int TSgetPMAtomFromDL(AtomP atom, int value) {
    if (!value || !atom || !C(atom)->control) return 0;
    Conv cv;
    if (!cv.init((EnsP)C(atom)->control->father, nullptr)) return 0;
    const int r = value * dl_factor(cv, atom);
    STRACE("get PM atom descriptor for atom %ld from D/L %d result %d", (long)label_of(atom, cv.lab), value, r);
    return r;
}

int TSgetCTBondFromLab(BondP bond, int labdesc) {
    if (!labdesc || !bond || !C(bond)->control) return 0;
    Conv cv;
    if (!cv.init((EnsP)C(bond)->control->father, nullptr)) return 0;
    return labdesc * bond_ct_factor(cv, bond);
}

int TSgetPMBondFromCT(BondP bond, int value) {
    if (!value || !bond || !C(bond)->control) return 0;
    Conv cv;
    if (!cv.init((EnsP)C(bond)->control->father, nullptr)) return 0;
    return value * bond_ct_factor(cv, bond);
}

// Computes R/S and E/Z together, whichever of the two was asked for, because centres can depend on
// each other's descriptors through the trees. The requested property and its partner are both
// filled, and on failure both are marked as errors.
int get_cipstereo(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    ErrorFuncP errf = pac->errf;
    const int pid = pid_of(pac);
    if (pid != A_CIPSTEREO && pid != B_CIPSTEREO) return TSerror(errf, 30, "get_cipstereo", 1), 0;
    const bool atomside = pid == A_CIPSTEREO;
    PropAccess other;
    TSinitPac(&other, errf);
    /* no default fill: every value is written below */
    if (!TSattachProp(atomside ? (PropCode)B_CIPSTEREO : (PropCode)A_CIPSTEREO, ep, 0, errf, &other)) return 0;
    PropAccess &acip = atomside ? *pac : other, &bcip = atomside ? other : *pac;
    // Both properties are declared valid before Conv::init gathers the tree inputs, since mode 1
    // takes in R/S and E/Z only when they are valid. Their values are set to 0 below, before the
    // first tree reads them.
    TSpacSetPropStatus(&acip, 1, PROP_ORIGIN_COMPUTED, 0);
    TSpacSetPropStatus(&bcip, 1, PROP_ORIGIN_COMPUTED, 0);
    auto fail = [&]() {
        TSpacSetPropStatus(&acip, 0, PROP_ORIGIN_ERROR, 0);
        TSpacSetPropStatus(&bcip, 0, PROP_ORIGIN_ERROR, 0);
        return 0;
    };
    PropAccess aposs, bposs, alab, blab;
    if (!TSneedMulti(ep, errf, (PropCode)A_POSS_STEREO, 0u, &aposs, (PropCode)B_POSS_STEREO, 0u, &bposs,
                     (PropCode)A_LABSTEREO, 0u, &alab, (PropCode)B_LABSTEREO, 0u, &blab, (PropCode)0))
        return fail();
    STRACE("calc stereo property %s", atomside ? "A_CIPSTEREO" : "B_CIPSTEREO");
    Conv cv;
    if (!cv.init(ep, errf) || !scope_ready(acip) || !scope_ready(bcip)) return fail();
    std::vector<AtomP> atoms;
    std::vector<BondP> bonds;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        o->pval[acip.slot].l = 0;
        // Zero means "no descriptor yet" and is written to out-of-scope objects too. Only
        // STEREO_CHECKYES becomes work; centres marked STEREO_RINGCT keep 0.
        if (in_scope(o, &acip) && I(o, aposs) == STEREO_CHECKYES) atoms.push_back((AtomP)o);
    }
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        o->pval[bcip.slot].l = 0;
        if (in_scope(o, &bcip) && I(o, bposs) == STEREO_CHECKYES) bonds.push_back((BondP)o);
    }
    // The first pass ranks without descriptors, later ones use what has been found so far. Results
    // are stored at once, so in mode 1 a centre can already profit from one decided earlier in the
    // same pass.
    for (int mode = 0;; mode = 1) {
        int good = 0, bad = 0;
        for (AtomP a : atoms) {
            if (I(a, acip)) continue;
            const int lab = I(a, alab);
            const int r = lab == 1 || lab == -1 ? lab * rank_parity(cv, a, mode) : 0;
            STRACE("got CIP atom descriptor from label for atom %ld pmdesc %d result %d", (long)label_of(a, cv.lab),
                   lab, r);
            C(a)->pval[acip.slot].l = r;
            ++(r ? good : bad);
        }
        for (BondP b : bonds) {
            if (I(b, bcip)) continue;
            const int lab = I(b, blab);
            const int r = lab == 1 || lab == -1 ? lab * bond_cip_factor(cv, b, mode) : 0;
            C(b)->pval[bcip.slot].l = r;
            ++(r ? good : bad);
        }
        // Another pass makes sense only if this one found something new and left something open.
        // With four centres, passes might settle two, then one, then none, and the last centre
        // keeps 0. Each repeat settles at least one more, so the loop ends.
        if (!good || !bad) break;
    }
    return 1;
}

// Fills only the requested side and in one pass, as dl_factor and bond_ct_factor do not look at
// other named descriptors.
int get_dlstereo(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    ErrorFuncP errf = pac->errf;
    const int pid = pid_of(pac);
    if (pid != A_DLSTEREO && pid != B_CTSTEREO) return TSerror(errf, 30, "get_dlstereo", 1), 0;
    const bool atomside = pid == A_DLSTEREO;
    PropAccess poss, lab;
    if (!TSneedMulti(ep, errf, atomside ? (PropCode)A_POSS_STEREO : (PropCode)B_POSS_STEREO, 0u, &poss,
                     atomside ? (PropCode)A_LABSTEREO : (PropCode)B_LABSTEREO, 0u, &lab, (PropCode)0))
        return 0;
    STRACE("calc stereo property %s", atomside ? "A_DLSTEREO" : "B_CTSTEREO");
    Conv cv;
    if (!cv.init(ep, errf) || !scope_ready(*pac)) return 0;
    for (ChemobjP o = pac->ctl->first; o; o = o->next) {
        if (!in_scope(o, pac)) continue;
        o->pval[pac->slot].l = 0;
        const int l = I(o, lab);
        // The 0 written just before stays for objects that are not decided centres or whose label
        // descriptor is neither 1 nor -1.
        if (I(o, poss) != STEREO_CHECKYES || (l != 1 && l != -1)) continue;
        const int r = l * (atomside ? dl_factor(cv, (AtomP)o) : bond_ct_factor(cv, (BondP)o));
        if (atomside)
            STRACE("got DL atom descriptor from label for atom %ld pmdesc %d result %d", (long)label_of((AtomP)o, cv.lab),
                   l, r);
        o->pval[pac->slot].l = r;
    }
    return 1;
}

int get_stereo(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    ErrorFuncP errf = pac->errf;
    const int pid = pid_of(pac);
    STRACE("calculate stereo property %s", name_of(pac));
    if (pid == A_STEREOINFO || pid == B_STEREOINFO) {
        const bool atomside = pid == A_STEREOINFO;
        // The position in this array is the bit number in the summary: 0 for the label descriptor,
        // 1 for R/S or E/Z, 2 for D/L or cis/trans, 3 for the hash descriptor.
        const PropCode ids[4] = {atomside ? (PropCode)A_LABSTEREO : (PropCode)B_LABSTEREO,
                                 atomside ? (PropCode)A_CIPSTEREO : (PropCode)B_CIPSTEREO,
                                 atomside ? (PropCode)A_DLSTEREO : (PropCode)B_CTSTEREO,
                                 atomside ? (PropCode)A_HASHSTEREO : (PropCode)B_HASHSTEREO};
        PropAccess d[4];
        bool valid[4], any = false;
        // The call stands before "|| any" on purpose: the other way round, the first valid
        // property would stop the later records from being filled.
        for (int k = 0; k < 4; ++k) any = (valid[k] = have_valid(ids[k], pac->ctl, &d[k])) || any;
        if (!any) return 1;
        if (!scope_ready(*pac)) return 0;
        for (ChemobjP o = pac->ctl->first; o; o = o->next) {
            if (!in_scope(o, pac)) continue;
            uint32_t bits = 0;
            for (int k = 0; k < 4; ++k)
                if (valid[k] && I(o, d[k])) bits |= 1u << k;
            // The bits are added to the value already there. An object with nonzero label and R/S
            // descriptors gains 1 | 2 = 3.
            o->pval[pac->slot].u |= bits;
        }
        return 1;
    }
    if (pid == E_CHIRAL) {
        PropAccess aposs, bposs;
        if (!TSneedMulti(ep, errf, (PropCode)A_POSS_STEREO, 0u, &aposs, (PropCode)B_POSS_STEREO, 0u, &bposs,
                         (PropCode)0))
            return 0;
        // One side yields 1 only if it has a possible centre and a nonzero value in some valid
        // descriptor, not necessarily on the same object. Ring cis/trans centres count for atoms
        // but not for bonds.
        auto side = [&](ControlP ctl, const PropAccess &poss, std::initializer_list<PropCode> ids, bool ringct) {
            bool centre = false, desc = false;
            for (ChemobjP o = ctl->first; o && !centre; o = o->next) {
                const int v = I(o, poss);
                centre = v == STEREO_CHECKYES || (ringct && v == STEREO_RINGCT);
            }
            for (PropCode id : ids) {
                PropAccess d;
                if (desc || !have_valid(id, ctl, &d)) continue;
                for (ChemobjP o = ctl->first; o && !desc; o = o->next) desc = I(o, d) != 0;
            }
            return centre && desc ? 1 : 0;
        };
        // The result is a pair on the ensemble itself: x for the atoms, y for the bonds.
        PropValue &v = ((ChemobjP)ep)->pval[pac->slot];
        v.ip.ip_x = (int16_t)side(&ep->a, aposs,
                                  {(PropCode)A_LABSTEREO, (PropCode)A_CIPSTEREO, (PropCode)A_DLSTEREO,
                                   (PropCode)A_HASHSTEREO},
                                  true);
        v.ip.ip_y = (int16_t)side(&ep->b, bposs,
                                  {(PropCode)B_LABSTEREO, (PropCode)B_CIPSTEREO, (PropCode)B_CTSTEREO,
                                   (PropCode)B_HASHSTEREO},
                                  false);
        return 1;
    }
    return TSerror(errf, 30, "get_stereo", 1), 0;
}

}  // extern "C"
