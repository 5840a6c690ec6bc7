// Substructure matching criteria: whether a target atom or bond may stand for a query atom or bond
// (types, elements and query classes, search constraints, bond orders) and whether the label
// stereo descriptors of centres, double bonds and cumulated systems agree under a mapping.
#include <climits>

#include "chem/percutil.h"
#include "chem/ssearchint.h"
#include "chem/tssearch.h"
#include "chem/tshashcode.h"
#include "chem/tsstereo.h"
#include "io/tssmiles.h"

namespace {

// The slot indexes pval directly, so it must be zero or higher. Properties that may be unresolved
// are guarded before the read by a has-flag, a slot test or a search flag.
inline int32_t I(const void *o, const PropAccess &pac) { return ((ChemobjP)o)->pval[pac.slot].l; }
inline const PropValue &V(const void *o, const PropAccess &pac) { return ((ChemobjP)o)->pval[pac.slot]; }
inline bool mapped(const void *o, int b) { return (((ChemobjP)o)->bits >> b) & 1u; }

// Gives 0 when the label property was not resolved: initControl starts the slots at -1, and
// indexing pval with that would read outside the object.
long lab(const MatchControl *ctl, const void *a, bool query) {
    const PropAccess &pac = query ? ctl->q_label : ctl->t_label;
    return pac.slot >= 0 ? I(a, pac) : 0;
}

bool normalBond(BondP b, const PropAccess &btype) { return I(b, btype) == BTYPE_NORMAL; }

// Ring constraint of a query atom or bond (the A_RSEARCH / B_RSEARCH values) on ring count r,
// aromatic ring count a and bond order o.
bool ringSearch(int value, int r, int a, int o) {
    // The value picks a test on the target's counts. With value 5, r = 1 and a = 0 pass, while r =
    // 2 and a = 1 fail because one of the rings is aromatic.
    switch (value) {
        case 1: return r == 0;
        case 2: return a == 0;
        case 3: case 6: case 7: return r > 0;
        case 4: return a > 0;
        case 5: return a == 0 && r > 0;
        // Cases 8 to 10 also look at the bond order. The atom check passes o = 0, so for an atom 8
        // fails, and 9 and 10 come down to a > 0.
        case 8: return (o == 1 || o == 2) && a == 0;
        case 9: return a > 0 || o == 1;
        case 10: return a > 0 || o == 2;
        default: return true;
    }
}

// The parity of a label list (the permutation that sorts it into descending order).
int parity(std::vector<int> v) { return TSparitySort(v.data(), (int)v.size()); }

// Labels are long but the parity sort takes int. Saturating keeps a huge label at the large end of
// the order, where plain truncation could wrap its sign and change the parity.
int clampLabel(long l) { return l > INT_MAX ? INT_MAX : l < INT_MIN ? INT_MIN : (int)l; }

}  // namespace

extern "C" {

// Tests the element of one atom against the query class or list held by the other. TSatomMatch
// calls it in both directions, so infoatom may be the query atom or the target atom.
int TSmatchAtomList(PropAccess *elemacc, AtomP elematom, PropAccess *infoacc, AtomP infoatom) {
    if (!elemacc || !infoacc || !elematom || !infoatom || infoacc->slot < 0) return 0;
    const int e = I(elematom, *elemacc);
    const PropValue &v = V(infoatom, *infoacc);
    if (!v.c.fields) return 0;
    const int typeidx = TSgetNamedFieldIndex(infoacc->ps, "type");
    const int listidx = TSgetNamedFieldIndex(infoacc->ps, "list");
    if (typeidx < 0) return 0;
    switch (v.c.fields[typeidx].l) {
        case A_ANY: return 1;
        case A_LIST: {
            if (listidx < 0) return 0;
            const IVec &list = v.c.fields[listidx].iv;
            // Negative entries exclude an element and positive ones admit it. With {-7, -8},
            // element 7 returns 0 at once, while element 6 runs through the list and is accepted
            // through the flag. With {6, 7}, element 8 leaves the flag false and is refused.
            bool negative = false;
            for (uint32_t i = 0; i < list.size && list.elements; ++i) {
                const int x = list.elements[i];
                if (x < 0) {
                    if (-x == e) return 0;
                    negative = true;
                } else if (x == e) {
                    return 1;
                }
            }
            return negative;
        }
        case A_HETERO: case A_NOTCH: return e != 6 && e != 1;
        case A_HALOGEN: return e == 9 || e == 17 || e == 35;
        case A_NOTH: return e != 1;
        case A_NOTC: return e != 6;
        // The range test comes first because e indexes eldata; element 0 or a number of 120 and
        // above is refused without touching the table.
        case A_METAL: return e > 0 && e < 120 && eldata[e].ismetal;
        case A_PULL1: return e == 7 || e == 8 || e == 17 || e == 35;
        case A_PULL2: return e == 7 || e == 8 || e == 9 || e == 16 || e == 17 || e == 35;
        default: return 0;
    }
}

// Checks what lies beyond the element: charge, isotope, count masks and rings. TSatomMatch calls
// it once the types or elements agree. The first failing condition returns 0, and the ring test
// decides the rest.
int TSextendedAtomCheck(AtomP t, AtomP q, MatchControl *ctl) {
    const int flags = ctl->flags;
    if ((flags & SS_ACYCLIC_ATOMS) && I(t, ctl->t_ring) != 0) return 0;
    if ((flags & SS_CHARGE) && I(t, ctl->t_charge) != I(q, ctl->q_charge)) return 0;
    // A query isotope of 0 means no demand. A nonzero one fails against a target that has no
    // isotope data at all, as well as against a different isotope.
    if ((flags & SS_ISOTOPE) && ctl->q_has_isotope && I(q, ctl->q_isotope) != 0) {
        if (!ctl->t_has_isotope || I(t, ctl->t_isotope) != I(q, ctl->q_isotope)) return 0;
    }
    if (ctl->q_has_searchinfo) {
        const PropValue &v = V(q, ctl->q_searchinfo);
        const int fi = TSgetNamedFieldIndex(ctl->q_searchinfo.ps, "flags");
        const int sflags = (v.c.fields && fi >= 0) ? v.c.fields[fi].l : 0;
        // Bit 2 demands equal charges for this one atom even when the search runs without
        // SS_CHARGE. Bit 4 demands a target valence above its neighbour count.
        if ((sflags & 2) && I(t, ctl->t_charge) != I(q, ctl->q_charge)) return 0;
        if ((sflags & 4) && I(t, ctl->t_valence) <= I(t, ctl->t_neighbors)) return 0;
    }
    if (ctl->q_has_hsearch) {
        const uint32_t m = (uint32_t)I(q, ctl->q_hsearch);
        // Bit n of the mask admits a count of n, and a mask of 0 admits any count. A mask of 6 has
        // bits 1 and 2 set, so one or two hydrogens pass and three fail. The & 31 keeps the shift
        // inside the word; the valence and neighbour masks below work the same way.
        if (m && !((m >> ((unsigned)I(t, ctl->t_hcount) & 31u)) & 1u)) return 0;
    }
    if (ctl->q_has_vsearch) {
        const uint32_t m = (uint32_t)I(q, ctl->q_vsearch);
        if (m && !((m >> ((unsigned)I(t, ctl->t_valence) & 31u)) & 1u)) return 0;
    }
    if (ctl->q_has_lsearch) {
        const uint32_t m = (uint32_t)I(q, ctl->q_lsearch);
        if (m && !((m >> ((unsigned)I(t, ctl->t_neighbors) & 31u)) & 1u)) return 0;
    }
    const int r = I(t, ctl->t_ring), a = I(t, ctl->t_aroring);
    // An explicit ring constraint replaces the default comparison. Without one the query's ring
    // counts are lower bounds: a query atom in one ring accepts a target atom in two, but not one
    // in a chain.
    if (ctl->q_has_rsearch && I(q, ctl->q_rsearch) != 0) return ringSearch(I(q, ctl->q_rsearch), r, a, 0);
    return r >= I(q, ctl->q_ring) && a >= I(q, ctl->q_aroring);
}

// Chooses the comparison by the pair of atom types. The result is used as a yes or no by the
// sphere search and by the linear search.
int TSatomMatch(AtomP t, AtomP q, MatchControl *ctl) {
    if (ctl->ext && ctl->ext->smarts) {
        // A result of 0 or 1 from the SMARTS evaluation is final; a negative one hands the pair on
        // to the generic comparison below.
        const int r = kvor::ss::ssAtomMatch(ctl, t, q);
        if (r >= 0) return r;
    }
    const int qt = I(q, ctl->q_type), tt = I(t, ctl->t_type);
    if (qt == ATYPE_NORMAL) {
        if (tt == ATYPE_NORMAL)
            return I(t, ctl->t_element) == I(q, ctl->q_element) && TSextendedAtomCheck(t, q, ctl);
        if (tt == ATYPE_SEARCH) {
            if (!ctl->t_has_searchinfo) return 1;
            // The roles are swapped here: the list belongs to the target atom, and the query
            // atom's element is looked up in it.
            return TSmatchAtomList(&ctl->q_element, q, &ctl->t_searchinfo, t) && TSextendedAtomCheck(t, q, ctl);
        }
        return 0;
    }
    if (qt == ATYPE_SEARCH) {
        if (tt == ATYPE_NORMAL) {
            if (!ctl->q_has_searchinfo) return 0;
            return TSmatchAtomList(&ctl->t_element, t, &ctl->q_searchinfo, q) && TSextendedAtomCheck(t, q, ctl);
        }
        // Two search atoms are not compared list against list; the extended check alone decides.
        if (tt == ATYPE_SEARCH) return TSextendedAtomCheck(t, q, ctl);
        return 0;
    }
    return tt == qt;
}

int TSbondMatch(BondP t, BondP q, MatchControl *ctl) {
    const int flags = ctl->flags;
    const int r = I(t, ctl->t_bring), a = I(t, ctl->t_baroring), o = I(t, ctl->t_border);
    // This stands before the SMARTS branch, so the acyclic restriction also holds for bonds that a
    // SMARTS expression would accept.
    if ((flags & SS_ACYCLIC_BONDS) && r != 0) return 0;
    if (ctl->ext && ctl->ext->smarts) {
        const int s = kvor::ss::ssBondMatch(ctl, t, q);
        if (s >= 0) return s;
    }
    const int qtype = I(q, ctl->q_btype), ttype = I(t, ctl->t_btype);
    const bool order = flags & SS_BONDORDER;
    // A bond that must be absent accepts just target bonds that are not normal ones. Whether a
    // normal bond joins the two mapped atoms is tested later, by TScheckBondAbsence.
    if (qtype == BTYPE_SEARCHNOT) return ttype != BTYPE_NORMAL;
    if (qtype == BTYPE_JUST_LINK) return !order || I(q, ctl->q_border) < 2;
    if (qtype != BTYPE_NORMAL) return 0;
    if (ttype == BTYPE_JUST_LINK) {
        if (order && o > 1) return 0;
    } else {
        const PropValue *bs = ctl->q_has_bsearch ? &V(q, ctl->q_bsearch) : nullptr;
        // An explicit order range replaces the order comparison, and a lower end of -1 means no
        // range. A range of 1 to 2 accepts orders 1 and 2 and refuses 3.
        if (bs && bs->ip.ip_x != -1) {
            if (o < bs->ip.ip_x || o > bs->ip.ip_y) return 0;
        } else if (a == 0) {
            const int qo = I(q, ctl->q_border);
            if (order && qo != o) {
                auto product = [&](BondP b, const PropAccess &chg) {
                    return b->nbatoms >= 2 ? I(b->atoms[0], chg) * I(b->atoms[1], chg) : 0;
                };
                // A double bond may match its charge-separated form. Query order 2 against target
                // order 1 passes if the target's end charges are +1 and -1, since their product is
                // -1. In the reverse case the query's charges are tested.
                const bool ylid = (qo == 2 && o == 1 && product(t, ctl->t_charge) == -1) ||
                                  (qo == 1 && o == 2 && product(q, ctl->q_charge) == -1);
                if (!ylid) return 0;
            }
        } else {
            const int qo = I(q, ctl->q_border);
            // An aromatic target bond is not compared by order, because its single or double form
            // depends on how the ring was drawn. The two flags let a caller refuse a plain single
            // or double query bond there.
            if (I(q, ctl->q_baroring) == 0 &&
                (((flags & SS_NOSINGLEONARO) && qo == 1) || ((flags & SS_NODOUBLEONARO) && qo == 2)))
                return 0;
            // an aromatic ring bond is single or double: never a triple bond of a chain
            if (order && qo >= 3 && I(q, ctl->q_baroring) == 0) return 0;
        }
    }
    if (ctl->q_has_brsearch && I(q, ctl->q_brsearch) != 0) return ringSearch(I(q, ctl->q_brsearch), r, a, o);
    return r >= I(q, ctl->q_bring) && a >= I(q, ctl->q_baroring);
}

int TSmatchStereoAtom(MatchControl *ctl, SphereMapping *mp, AtomP t, AtomP q) {
    // With spare target candidates (m > n) the ligands of the centre are not settled, so the
    // descriptor is not judged and the mapping passes.
    if (!(ctl->flags & SS_STEREO) || mp->m != mp->n) return 1;
    // The centre of an odd cumulated system has its ligands on the terminal atoms;
    // TScheckAllenicSystems judges it at the full match.
    if (I(t, ctl->t_allene) == ALLENE_ODD) return 1;
    if (!ctl->q_has_labstereo || I(q, ctl->q_labstereo) == 0) return 1;
    const int td = I(t, ctl->t_labstereo), qd = I(q, ctl->q_labstereo);
    // A query centre with a descriptor refuses a target centre without one. The bond check is more
    // lenient and accepts a 0 on either side.
    if (td == 0) return 0;
    std::vector<int> ql, tl;
    // Neighbours mapped earlier come first, then the atoms of the current sphere. Both lists grow
    // in step, so position k holds a query ligand and its partner; the parities can be compared
    // only because of that.
    for (int k = 0; k < q->nabonds; ++k) {
        BondP b = q->bonds[k];
        if (!normalBond(b, ctl->q_btype)) continue;
        AtomP p = TSfindOtherBondAtom(b, q);
        if (!p || !mapped(p, ctl->q_mappedbit)) continue;
        ql.push_back(clampLabel(lab(ctl, p, true)));
        tl.push_back(clampLabel(lab(ctl, p->scratch.ap, false)));
    }
    for (int i = 0; i < mp->n; ++i) {
        // A closure atom is already mapped, so the loop above has taken it. Adding it again would
        // put a ligand in twice.
        if (mp->closure[i]) continue;
        ql.push_back(clampLabel(lab(ctl, mp->qatoms[i], true)));
        tl.push_back(clampLabel(lab(ctl, mp->tatoms[mp->assign[i]], false)));
    }
    if (ql.size() != 3 && ql.size() != 4) return 1;
    // A centre with three listed ligands gets the same placeholder on both sides, which stands for
    // the fourth ligand in the permutation.
    if (ql.size() == 3) {
        ql.push_back(STEREO_NOLABEL);
        tl.push_back(STEREO_NOLABEL);
    }
    // Take descriptors 1 and 1 and query labels 1, 2, 3, 4. Partners 5, 6, 7, 8 give equal
    // parities and a positive product; partners 5, 6, 8, 7 differ by one swap, so the product is
    // negative and the match is refused. A product of 0 passes.
    return td * qd * parity(ql) * parity(tl) >= 0;
}

// Compares the double bond q-p with t-tp. Ligands of q come from the sphere being tried, those of
// p from mappings already registered, so p must have been mapped and expanded before.
int TSmatchStereoBond(MatchControl *ctl, SphereMapping *mp, AtomP q, AtomP p, AtomP t, AtomP tp) {
    if (!(ctl->flags & SS_STEREO) || !ctl->q_has_blabstereo) return 1;
    // Terminal atoms of an even cumulated system are left to TScheckAllenicSystems, which sees the
    // whole chain.
    if (I(t, ctl->t_allene) == ALLENE_EVEN && I(tp, ctl->t_allene) == ALLENE_EVEN) return 1;
    BondP qb = TSfindBond(q, p, &ctl->q_btype, BTYPE_NORMAL);
    BondP tb = TSfindBond(t, tp, &ctl->t_btype, BTYPE_NORMAL);
    if (!qb || !tb) return 1;
    const int qd = I(qb, ctl->q_blabstereo), td = I(tb, ctl->t_blabstereo);
    if (qd == 0 || td == 0) return 1;
    std::vector<int> ql1, tl1, ql2, tl2;
    for (int i = 0; i < mp->n; ++i) {
        if (mp->qatoms[i] == p) continue;
        ql1.push_back(clampLabel(lab(ctl, mp->qatoms[i], true)));
        tl1.push_back(clampLabel(lab(ctl, mp->tatoms[mp->assign[i]], false)));
    }
    for (int k = 0; k < p->nabonds; ++k) {
        BondP b = p->bonds[k];
        if (!normalBond(b, ctl->q_btype)) continue;
        AtomP x = TSfindOtherBondAtom(b, p);
        if (!x || x == q || !mapped(x, ctl->q_mappedbit)) continue;
        ql2.push_back(clampLabel(lab(ctl, x, true)));
        tl2.push_back(clampLabel(lab(ctl, x->scratch.ap, false)));
    }
    // Swapping the two ligands at one end flips the sign and refuses the mapping; swapping them at
    // both ends flips it twice and gives the same geometry again.
    return qd * td * parity(ql1) * parity(tl1) * parity(ql2) * parity(tl2) >= 0;
}

// Runs from TSprocessFullMatch, once the mapping is complete, because the ligands that define the
// descriptor sit at both ends of the chain and may be mapped in different spheres.
int TScheckAllenicSystems(MatchControl *ctl) {
    if (!(ctl->flags & SS_STEREO)) return 1;
    PropAccess qallene = ctl->q_allene, tallene = ctl->t_allene;
    if (qallene.slot < 0 || tallene.slot < 0) return 1;
    for (ChemobjP o = ctl->qens->a.first; o; o = o->next) {
        AtomP q = (AtomP)o;
        if (!mapped(q, ctl->q_mappedbit)) continue;
        const int kind = I(q, qallene);
        if (kind != ALLENE_ODD && kind != ALLENE_EVEN) continue;
        AtomP t = q->scratch.ap;
        ChemobjP qc = nullptr, tc = nullptr;
        AtomP qe1, qn1, qe2, qn2, te1, tn1, te2, tn2;
        if (!TSgetAlleneAtoms(q, &qallene, &ctl->q_btype, &ctl->q_border, &qc, &qe1, &qn1, &qe2, &qn2) ||
            !TSgetAlleneAtoms(t, &tallene, &ctl->t_btype, &ctl->t_border, &tc, &te1, &tn1, &te2, &tn2))
            continue;
        // the four ligand slots: two substituents of each terminal atom other than its chain neighbour
        int qs[4] = {0, 0, 0, 0}, ts[4] = {0, 0, 0, 0};
        // Fills two slots of qs and ts from one end, in the query's bond order. The target label
        // is reached through the mapping, not through the target's bonds, so both arrays stay
        // paired. A ligand that is absent or not mapped leaves 0.
        auto fill = [&](AtomP end, AtomP chain, int base) {
            int k = 0;
            for (int i = 0; i < end->nabonds && k < 2; ++i) {
                BondP b = end->bonds[i];
                if (!normalBond(b, ctl->q_btype)) continue;
                AtomP x = TSfindOtherBondAtom(b, end);
                if (!x || x == chain) continue;
                qs[base + k] = clampLabel(lab(ctl, x, true));
                ts[base + k] = mapped(x, ctl->q_mappedbit) ? clampLabel(lab(ctl, x->scratch.ap, false)) : 0;
                ++k;
            }
        };
        if (!qe1 || !qe2) continue;
        fill(qe1, qn1, 0);
        fill(qe2, qn2, 2);
        if (kind == ALLENE_ODD) {
            // In an odd system qc is the central atom. The other odd atoms of the chain are passed
            // over, so the system is judged at its centre, with the four end ligands treated like
            // those of one tetrahedral atom.
            if (!ctl->q_has_labstereo || qc != (ChemobjP)q || tc != (ChemobjP)t) continue;
            const int qd = I(q, ctl->q_labstereo), td = I(t, ctl->t_labstereo);
            if (qd == 0 || td == 0) continue;
            std::vector<int> a(qs, qs + 4), b(ts, ts + 4);
            if (qd * td * parity(a) * parity(b) < 0) return 0;
        } else {
            if (!ctl->q_has_blabstereo || !qc || !tc) continue;
            BondP qb = (BondP)qc;
            // In an even system qc is the central bond, and only its two atoms go on to the test.
            // Each end then contributes the parity of its own pair, as for a double bond.
            if (qb->nbatoms < 2 || (qb->atoms[0] != q && qb->atoms[1] != q)) continue;
            const int qd = I(qc, ctl->q_blabstereo), td = I(tc, ctl->t_blabstereo);
            if (qd == 0 || td == 0) continue;
            int sign = qd * td;
            sign *= parity({qs[0], qs[1]}) * parity({ts[0], ts[1]});
            sign *= parity({qs[2], qs[3]}) * parity({ts[2], ts[3]});
            if (sign < 0) return 0;
        }
    }
    return 1;
}

}  // extern "C"
