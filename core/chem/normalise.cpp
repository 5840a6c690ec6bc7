// Normalisers that run after a structure is read: metal-ligand bonds made complex, terminal link
// shifts, first-period atoms with two double bonds, neighbouring opposite charges, charge
// balance, nitrate groups, imidic acids, chain sp2 atoms, and the side of ring double bonds.
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "chem/percutil.h"
#include "kvor.h"

using namespace kvor::chem;

namespace {

// Repairs bond types, bond orders, charges and free electron counts of an ensemble in place, one
// chemical pattern per entry point. Each function first requests the property slots it needs and
// gives up with 0 if they can't be had, then walks the atom or bond list and edits values through
// ival, setival and add. Electron bookkeeping ties the steps together: a change of bond order or
// charge goes with a matching change of free electrons on the atoms concerned. TSketonize differs
// in that it edits the bond graph itself, and resolve_chain_sp2 serves callers that already know
// the ring atoms.
const ElementData *element(int z) {
    if (z < 1 || z > 103) return nullptr;
    return &eldata[z - 1];
}
bool is_metal(int z) {
    const ElementData *e = element(z);
    return e && e->ismetal;
}

// A null bond counts as not normal, so callers can pass entries of an atom's bond array unchecked.
inline bool normal_bond(BondP b, const PropAccess &bt) { return b && btype_in(b, bt, BTYPE_NORMAL); }
inline void add(void *o, const PropAccess &pac, int delta) { setival(o, pac, ival(o, pac) + delta); }

bool need_type(EnsP ep, ErrorFuncP errf, PropAccess *at) {
    return TSneed((PropCode)A_TYPE, ep, PCF_NOFUNCDEFAULT, errf, at) != 0;
}

}  // namespace

extern "C" {

// Looks at each normal bond of each metal atom and decides by the ligand's free electrons whether
// to break it into a complex bond of order 0, handing electrons back to both ends. Returns the
// number of bonds changed; 0 also stands for missing properties or no metal.
int TSsetBondsComplex(EnsP ep, ErrorFuncP errf, PropAccessP flagpac) {
    if (!ep) return 0;
    PropAccess at, bt, bo, fe, el, chg;
    if (!need_type(ep, errf, &at) ||
        !TSneedMulti(ep, errf, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo, (PropCode)A_FREE_ELECTRONS, 0u,
                     &fe, (PropCode)A_ELEMENT, 0u, &el, (PropCode)0))
        return 0;
    // Charges are optional here: if this request fails, the bonds are still converted and only the
    // charge correction is left out.
    const bool charges = TSneedValid((PropCode)A_NOM_CHARGE, ep, errf, &chg) != 0;
    int nh = 0, nmetal = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        if (ival(o, at) != ATYPE_NORMAL) continue;
        const int z = ival(o, el);
        if (z == 1) ++nh;
        if (is_metal(z)) ++nmetal;
    }
    if (!nmetal) return 0;
    TStrace(TRACE_ARESOL, "complex bond type change started");
    int count = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP m = (AtomP)o;
        if (ival(m, at) != ATYPE_NORMAL || !is_metal(ival(m, el))) continue;
        for (unsigned i = 0; i < m->nabonds; ++i) {
            BondP b = m->bonds[i];
            if (!normal_bond(b, bt)) continue;
            AtomP x = TSfindOtherBondAtom(b, m);
            if (!x) continue;
            // f is the parity expected of the ligand's free electrons: even by default, odd as
            // soon as one of its bonds carries the caller's flag.
            int f = 0;
            if (flagpac && flagpac->slot >= 0)
                for (unsigned k = 0; k < x->nabonds && !f; ++k)
                    if (x->bonds[k] && ival(x->bonds[k], *flagpac)) f = 1;
            bool made = false;
            if ((ival(x, fe) & 1) != f) {
                // A ligand of the wrong parity is released if it is a metal too, if this metal has
                // more than two bonds, or if hydrogens make up at least a third of the atoms. The
                // division rounds down, so 10 atoms need 3 hydrogens.
                if (is_metal(ival(x, el)) || m->nabonds > 2 || nh >= (int)ep->a.n / 3) {
                    add(x, fe, 1);
                    add(m, fe, 1);
                    made = true;
                }
            } else if (ival(x, el) == 7 && x->nabonds >= 4) {
                const int order = ival(b, bo);
                // A nitrogen with four or more bonds gets its share of the bond back. With a
                // single bond and no free electrons it goes from 0 to 1, which is odd, so it takes
                // one more to complete the pair and its charge drops by one, +1 becoming 0. A
                // negative metal gives up one unit of charge in return.
                add(x, fe, order);
                if (ival(x, fe) & 1) {
                    add(x, fe, 1);
                    if (charges) {
                        add(x, chg, -1);
                        if (ival(m, chg) < 0) add(m, chg, 1);
                    }
                }
                add(m, fe, order);
                made = true;
            }
            if (made) {
                setival(b, bo, 0);
                setival(b, bt, BTYPE_COMPLEX);
                ++count;
                TStrace(TRACE_ARESOL, "make bond complex");
            }
        }
    }
    return count;
}

// Moves a complex or plain link from a terminal atom to the bond on the far side of its neighbour:
// in t~c-d the link t~c becomes a normal single bond and c-d becomes the complex one.
int TSterminalLinkShift(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess bt, at, bo, fe;
    if (!need_type(ep, errf, &at) || !TSneedMulti(ep, errf, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo,
                                                  (PropCode)A_FREE_ELECTRONS, 0u, &fe, (PropCode)0))
        return 0;
    int count = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP t = (AtomP)o;
        if (ival(t, at) != ATYPE_NORMAL || t->nabonds != 1) continue;
        BondP l = t->bonds[0];
        if (!l) continue;
        const int lt = ival(l, bt);
        if (lt != BTYPE_COMPLEX && lt != BTYPE_JUST_LINK) continue;
        AtomP c = TSfindOtherBondAtom(l, t);
        if (!c || ival(c, at) != ATYPE_NORMAL) continue;
        for (unsigned i = 0; i < c->nabonds; ++i) {
            BondP n = c->bonds[i];
            if (!normal_bond(n, bt)) continue;
            AtomP d = TSfindOtherBondAtom(n, c);
            // d must have an odd electron count, since it gains one from the broken bond, for
            // example 1 to 2, while t spends one on its new bond.
            if (!d || ival(d, at) != ATYPE_NORMAL || d->nabonds <= 2 || !(ival(d, fe) & 1)) continue;
            setival(l, bt, BTYPE_NORMAL);
            setival(l, bo, 1);
            setival(n, bt, BTYPE_COMPLEX);
            setival(n, bo, 0);
            add(t, fe, -1);
            add(d, fe, 1);
            ++count;
            // The terminal atom has used its only bond, so at most one shift is made for it.
            break;
        }
    }
    TStrace(TRACE_CONNEC, "%d terminal shifts", count);
    return count;
}

// Splits two double bonds on one atom with an element number below 11, carbon and nitrogen
// excepted, into single bonds and a pair of charges on the two neighbours.
int TSresolveFirstPeriodMultiDb(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess bt, at, bo, el, fe, chg;
    if (!need_type(ep, errf, &at) ||
        !TSneedMulti(ep, errf, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo, (PropCode)A_ELEMENT, 0u, &el,
                     (PropCode)A_FREE_ELECTRONS, 0u, &fe, (PropCode)A_NOM_CHARGE, 0u, &chg, (PropCode)0))
        return 0;
    int count = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        const int z = ival(a, el);
        if (ival(a, at) != ATYPE_NORMAL || a->nabonds < 2 || z >= 11 || z == 6 || z == 7) continue;
        BondP b1 = nullptr, b2 = nullptr;
        for (unsigned i = 0; i < a->nabonds; ++i) {
            BondP b = a->bonds[i];
            if (!normal_bond(b, bt) || ival(b, bo) != 2) continue;
            AtomP x = TSfindOtherBondAtom(b, a);
            if (!x || ival(x, at) != ATYPE_NORMAL) continue;
            // b1 is the first double bond found and b2 the last, so with three of them the middle
            // one is left alone.
            if (!b1)
                b1 = b;
            else
                b2 = b;
        }
        if (!b1 || !b2) continue;
        AtomP x1 = TSfindOtherBondAtom(b1, a), x2 = TSfindOtherBondAtom(b2, a);
        // The centre loses two bond orders and gets two electrons. x1 also gets two, one from the
        // bond and one with its negative charge; x2 gives its electron up, so its charge rises by
        // one and its free count stays.
        add(x1, fe, 2);
        add(a, fe, 2);
        add(b1, bo, -1);
        add(b2, bo, -1);
        add(x2, chg, 1);
        add(x1, chg, -1);
        ++count;
    }
    return count;
}

// Cancels opposite charges on neighbouring atoms by moving one charge unit, with one free electron
// the other way, across a normal bond. Bond orders are not changed. Returns the number of such
// moves.
int TScombineCharges(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess chg, fe, el, bt, at, bo;
    if (!need_type(ep, errf, &at) ||
        !TSneedMulti(ep, errf, (PropCode)A_NOM_CHARGE, 0u, &chg, (PropCode)A_FREE_ELECTRONS, 0u, &fe,
                     (PropCode)A_ELEMENT, 0u, &el, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo, (PropCode)0))
        return 0;
    // scratch.l remembers a charge for later visits, with 0 meaning nothing remembered, so stale
    // values would be taken for charges if they weren't cleared first.
    TSclearScratchFields(&ep->a);
    auto remembered = [](AtomP a) { return a->scratch.l; };
    int count = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        if (ival(a, at) != ATYPE_NORMAL) continue;
        const int za = ival(a, el);
        if (za == 6) {
            bool boron = false;
            for (unsigned i = 0; i < a->nabonds && !boron; ++i) {
                BondP b = a->bonds[i];
                AtomP x = normal_bond(b, bt) ? TSfindOtherBondAtom(b, a) : nullptr;
                boron = x && ival(x, el) == 5 && ival(x, chg) != 0;
            }
            // A carbon may start a move only if it is bonded to a charged boron.
            if (!boron) continue;
        }
        // An atom qualifies by a remembered charge, or by a present charge together with an odd
        // number of free electrons.
        if (!remembered(a) && !(ival(a, chg) != 0 && (ival(a, fe) & 1))) continue;
        int r = remembered(a);
        if (!r) {
            r = ival(a, chg);
            a->scratch.l = r;
        }
        const bool heavyacceptor = za == 5 || za == 15 || za == 33 || za == 51 || is_metal(za);
        for (unsigned i = 0; i < a->nabonds; ++i) {
            BondP b = a->bonds[i];
            if (!normal_bond(b, bt)) continue;
            AtomP x = TSfindOtherBondAtom(b, a);
            if (!x || ival(x, at) != ATYPE_NORMAL) continue;
            // Carbon neighbours take part only when the starting atom is boron, phosphorus,
            // arsenic, antimony or a metal.
            if (ival(x, el) == 6 && !heavyacceptor) continue;
            const int c = remembered(x) ? remembered(x) : ival(x, chg);
            // The signs are compared on r, which keeps its value through the loop while the stored
            // charge shrinks. An atom at +2 with two neighbours at -1 makes two moves, reaches 0
            // and stops.
            if (!((r > 0 && c < 0) || (r < 0 && c > 0))) continue;
            const bool had = remembered(x) != 0;
            // The signs are opposite and c is not 0, so c below 1 means a negative partner.
            if (c < 1) {
                add(x, chg, 1);
                add(x, fe, -1);
                add(a, chg, -1);
                add(a, fe, 1);
                if (!had) x->scratch.l = c + 1;
            } else {
                add(x, chg, -1);
                add(x, fe, 1);
                add(a, chg, 1);
                add(a, fe, -1);
                if (!had) x->scratch.l = c - 1;
            }
            ++count;
            if (ival(a, chg) == 0) {
                a->scratch.l = 0;
                break;
            }
        }
    }
    return count;
}

// Brings the total charge of the normal atoms towards 0 by charging neutral atoms in three passes,
// from the likeliest carriers to the more special ones. Returns the number of atoms changed.
int TSbalanceCharges(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess chg, fe, el, at;
    if (!need_type(ep, errf, &at) || !TSneedMulti(ep, errf, (PropCode)A_NOM_CHARGE, 0u, &chg,
                                                  (PropCode)A_FREE_ELECTRONS, 0u, &fe, (PropCode)A_ELEMENT, 0u, &el,
                                                  (PropCode)0))
        return 0;
    int total = 0, nmetal = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        if (ival(o, at) != ATYPE_NORMAL) continue;
        total += ival(o, chg);
        if (is_metal(ival(o, el))) ++nmetal;
    }
    int count = 0;
    // Both loops end as soon as the total is 0, so the list order decides which of several equal
    // candidates is charged.
    for (int pass = 0; pass < 3 && total != 0; ++pass) {
        for (ChemobjP o = ep->a.first; o && total != 0; o = o->next) {
            AtomP a = (AtomP)o;
            if (ival(a, at) != ATYPE_NORMAL || ival(a, chg) != 0) continue;
            const int z = ival(a, el), f = ival(a, fe), nb = a->nabonds;
            // Keeps charge, free electrons and running total in step: dq of +1 raises the charge
            // and the total by one and takes one electron.
            auto change = [&](int dq) {
                add(a, chg, dq);
                add(a, fe, -dq);
                total += dq;
                ++count;
            };
            if (pass == 0) {
                // First choice: nitrogen with free electrons turns positive, and chlorine, bromine
                // or iodine without any bond turns negative.
                if (total < 0 && z == 7 && f > 0) change(1);
                else if (total > 0 && (z == 17 || z == 35 || z == 53) && nb == 0) change(-1);
            } else if (pass == 1) {
                // Second choice: sulfur turns positive, and boron with four bonds turns negative.
                if (total < 0 && z == 16) change(1);
                else if (total > 0 && z == 5 && nb == 4) change(-1);
            } else {
                if (total < 0 && z == 53 && nb == 2) {
                    change(1);
                } else if (total > 0 && z == 8 && nb == 1 && f == 5) {
                    // A one-bonded oxygen with five free electrons turns negative only on an atom
                    // other than carbon that has more than two bonds.
                    AtomP x = TSfindOtherBondAtom(a->bonds[0], a);
                    if (x && ival(x, el) != 6 && x->nabonds > 2) change(-1);
                } else if (total < 0 && is_metal(z) && nmetal == 1 && f >= -total) {
                    // A lone metal takes the whole remainder in one step, if it has the electrons
                    // for it: a total of -2 makes it +2 and costs it two.
                    const int m = -total;
                    add(a, chg, m);
                    add(a, fe, -m);
                    total = 0;
                    ++count;
                }
            }
        }
    }
    return count;
}

// Finds neutral nitrogens with three single bonds to oxygen and rewrites them with one double bond
// and a charge pair. The result counts the matching groups.
int TScorrectNitrate(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess el, bt, bo, at, chg, fe;
    if (!need_type(ep, errf, &at) ||
        !TSneedMulti(ep, errf, (PropCode)A_ELEMENT, 0u, &el, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo,
                     (PropCode)A_NOM_CHARGE, 0u, &chg, (PropCode)A_FREE_ELECTRONS, 0u, &fe, (PropCode)0))
        return 0;
    int count = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP n = (AtomP)o;
        if (ival(n, at) != ATYPE_NORMAL || ival(n, el) != 7 || ival(n, chg) != 0 || n->nabonds != 3) continue;
        bool all = true;
        for (unsigned i = 0; i < 3 && all; ++i) {
            BondP b = n->bonds[i];
            AtomP x = normal_bond(b, bt) ? TSfindOtherBondAtom(b, n) : nullptr;
            all = x && ival(b, bo) == 1 && ival(x, el) == 8 && ival(x, at) == ATYPE_NORMAL;
        }
        if (!all) continue;
        ++count;
        bool doubled = false;
        for (unsigned i = 0; i < 3; ++i) {
            BondP b = n->bonds[i];
            AtomP x = TSfindOtherBondAtom(b, n);
            // Oxygens that already carry a charge keep their single bond.
            if (ival(x, chg) != 0) continue;
            // The first neutral oxygen gets the double bond, the second the negative charge. With
            // two free electrons on nitrogen and five on each oxygen, the first oxygen ends at 4,
            // the second at 6 with charge -1, and nitrogen at 0 with charge +1. The third is not
            // touched.
            if (!doubled) {
                setival(b, bo, 2);
                add(x, fe, -1);
                add(n, fe, -1);
                doubled = true;
            } else {
                add(x, chg, -1);
                add(x, fe, 1);
                add(n, chg, 1);
                add(n, fe, -1);
                break;
            }
        }
    }
    return count;
}

// Collects groups H-O-C=N, or the same with sulfur, and moves the hydrogen to the nitrogen by four
// bond edits. The result is 1 on success, also when no group was found, and 0 on failure.
int TSketonize(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess el, rc, at, bt, bo, fe;
    if (!need_type(ep, errf, &at) ||
        !TSneedMulti(ep, errf, (PropCode)A_ELEMENT, 0u, &el, (PropCode)A_RING_COUNT, 0u, &rc, (PropCode)B_TYPE, 0u,
                     &bt, (PropCode)B_ORDER, 0u, &bo, (PropCode)A_FREE_ELECTRONS, 0u, &fe, (PropCode)0))
        return 0;
    // Edits may move atoms (they grow when they take a bond): collect the groups first.
    struct Group {
        AtomP o, h, c, n;
    };
    std::vector<Group> groups;
    for (ChemobjP obj = ep->a.first; obj; obj = obj->next) {
        AtomP o = (AtomP)obj;
        const int z = ival(o, el);
        if (ival(o, at) != ATYPE_NORMAL || (z != 8 && z != 16) || o->nabonds != 2) continue;
        AtomP h = nullptr, c = nullptr;
        for (unsigned i = 0; i < o->nabonds; ++i) {
            BondP b = o->bonds[i];
            AtomP x = normal_bond(b, bt) ? TSfindOtherBondAtom(b, o) : nullptr;
            if (!x) continue;
            if (ival(x, el) == 1) h = x;
            // The carbon must lie outside rings, so ring tautomers are left as they are.
            if (ival(x, el) == 6 && ival(x, rc) == 0) c = x;
        }
        if (!h || !c || c->nabonds != 3) continue;
        AtomP n = nullptr;
        for (unsigned i = 0; i < c->nabonds && !n; ++i) {
            BondP b = c->bonds[i];
            AtomP x = normal_bond(b, bt) ? TSfindOtherBondAtom(b, c) : nullptr;
            if (x && ival(b, bo) == 2 && ival(x, el) == 7 && ival(x, fe) > 1) n = x;
        }
        if (n) groups.push_back({o, h, c, n});
    }
    // Pairs of old and new address for atoms that an edit has replaced; the collected groups still
    // hold the old ones.
    std::vector<std::pair<AtomP, AtomP>> moved;
    auto now = [&](AtomP p) {
        // Follows replacements to the end of the chain: with A moved to B and B moved to C, asking
        // for A yields C.
        for (bool again = true; again;) {
            again = false;
            for (auto &m : moved)
                if (m.first == p) {
                    p = m.second;
                    again = true;
                    break;
                }
        }
        return p;
    };
    auto edit = [&](AtomP x, AtomP y, BondEdit mode) {
        // Both ends are brought up to date before the edit and compared after it, so all edits
        // have to go through this lambda for the table to stay complete.
        AtomP a = now(x), b = now(y), a0 = a, b0 = b;
        const int ok = TSeditBond(&a, &b, errf, mode, 0);
        if (a != a0) moved.emplace_back(a0, a);
        if (b != b0) moved.emplace_back(b0, b);
        return ok != 0;
    };
    for (auto &g : groups) {
        // The two cuts come before the two joins, and each of the four atoms is an end of one cut
        // and one join. The first edit that fails ends the run with 0, and edits made up to then
        // remain.
        if (!edit(g.c, g.n, BEDIT_RCUT) || !edit(g.o, g.h, BEDIT_RCUT) || !edit(g.o, g.c, BEDIT_RJOIN) ||
            !edit(g.h, g.n, BEDIT_RJOIN))
            return 0;
    }
    return 1;
}

int TSresolveChainSP2Atoms(PropAccessP markerpac, PropAccessP flagpac) {
    return kvor::chem::resolve_chain_sp2(markerpac, flagpac, nullptr);
}

}  // extern "C"

// Turns free electrons on neighbouring marked atoms outside rings into higher bond orders. The
// marker record supplies the ensemble, the error function and the marks, which are cleared as
// atoms are paired.
int kvor::chem::resolve_chain_sp2(PropAccessP markerpac, PropAccessP flagpac, const std::vector<char> *ringAtoms) {
    if (!markerpac || !markerpac->ctl) return 0;
    EnsP ep = (EnsP)markerpac->ctl->father;
    ErrorFuncP errf = markerpac->errf;
    PropAccess bo, rc, fe, bt;
    if (!ep || !TSneedMulti(ep, errf, (PropCode)B_ORDER, 0u, &bo, (PropCode)A_FREE_ELECTRONS, 0u, &fe,
                            (PropCode)B_TYPE, 0u, &bt, (PropCode)0))
        return 0;
    /* Only whether an atom lies in a ring matters: without perceived rings the bond graph tells,
     * and the rings are perceived only where it cannot. */
    std::vector<char> atomInRing, bondInRing;
    // The caller's vector is used only if it has one entry per atom; otherwise it is ignored.
    const bool given = ringAtoms && ringAtoms->size() == ep->a.n;
    const std::vector<char> &ringAtom = given ? *ringAtoms : atomInRing;
    // The graph test runs only if no ring atoms were given and the ring list is not set up; if it
    // declines, the ring count property is requested instead.
    const bool byGraph = given || (!ep->r.status.setup && ring_members(ep, bt, atomInRing, bondInRing));
    if (!byGraph && !TSneed((PropCode)A_RING_COUNT, ep, 0, errf, &rc)) return 0;
    // List positions are put into the atoms' scratch fields to index ringAtom, so the guard has to
    // save the old values before the loop below overwrites them.
    ScratchGuard keepatoms(byGraph ? &ep->a : nullptr);
    if (byGraph) {
        int32_t k = 0;
        for (ChemobjP o = ep->a.first; o; o = o->next) o->scratch.l = k++;
    }
    auto inRing = [&](AtomP a) { return byGraph ? ringAtom[(size_t)a->scratch.l] != 0 : ival(a, rc) != 0; };
    // The reserved bit marks atoms that were paired in the first pass.
    const int bit = TSreserveBitSlot(&ep->a, 0);
    if (bit < 0) return 0;
    if (!(bo.ctl->propdesc[bo.slot].status & PD_SCOPEVALID)) TSpacGetScopeBits(&bo);
    auto in_scope = [&](ChemobjP o) {
        // A bond without status flags, or with too few of them, counts as in scope.
        return !o->ok || bo.slot >= o->pvslot_alloc || (o->ok[bo.slot] & FILTER_STATUS_SCOPE);
    };
    auto pair = [&](BondP b) {
        AtomP a1 = b->atoms[0], a2 = b->atoms[1];
        // Each atom spends one free electron on the bond: two atoms with 1 each end at 0, and a
        // single bond becomes double.
        add(a1, fe, -1);
        add(a2, fe, -1);
        add(b, bo, 1);
        setival(a1, *markerpac, 0);
        setival(a2, *markerpac, 0);
        if (flagpac && flagpac->slot >= 0) setival(b, *flagpac, 0);
    };
    // The first pass pairs atoms that are both marked, the second extends from a paired atom to
    // one still marked. In a chain A-B-C, all marked, with 1, 2 and 1 free electrons, pass 0 joins
    // A and B and clears their marks; pass 1 uses B's second electron for C, giving A=B=C.
    for (int pass = 0; pass < 2; ++pass) {
        for (ChemobjP o = ep->b.first; o; o = o->next) {
            BondP b = (BondP)o;
            if (!in_scope(o) || b->nbatoms < 2) continue;
            AtomP a1 = b->atoms[0], a2 = b->atoms[1];
            if (inRing(a1) || inRing(a2) || ival(a1, fe) <= 0 || ival(a2, fe) <= 0) continue;
            if (pass == 0) {
                if (!ival(a1, *markerpac) || !ival(a2, *markerpac)) continue;
                pair(b);
                set_bit(a1, bit);
                set_bit(a2, bit);
            } else {
                const bool h1 = has_bit(a1, bit), h2 = has_bit(a2, bit);
                // Exactly one end must come from the first pass; no bits are set in this pass, so
                // the extension goes one bond far.
                if (h1 == h2) continue;
                AtomP other = h1 ? a2 : a1;
                if (!ival(other, *markerpac)) continue;
                pair(b);
            }
        }
    }
    // The bit is set back to 0 on the atoms before it is given up.
    TSinitBitSlot(&ep->a, bit, 0);
    TSreleaseBitSlot(&ep->a, bit);
    return 1;
}

extern "C" {

// Sets a side flag on each ring double bond so that its second line is drawn towards the inside of
// a chosen ring.
int TSputDoubleBondsInside(EnsP ep, int force, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess bt, bo, rt, br, lab, xy, aro, fl;
    if (!TSneedMulti(ep, errf, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo, (PropCode)R_TYPE, 0u, &rt,
                     (PropCode)B_RINGS, 0u, &br, (PropCode)A_LABEL, 0u, &lab, (PropCode)A_XY,
                     (unsigned)PCF_MAGICFILTER, &xy, (PropCode)R_AROMATIC, 0u, &aro, (PropCode)0))
        return 0;
    if (!TSfindPropOnCtl(TSgetPropDefinition((PropCode)B_FLAGS, 0), &ep->b, 1, errf, &fl) &&
        !TSattachProp((PropCode)B_FLAGS, ep, 1, errf, &fl))
        return 0;
    const unsigned sides = BFLAG_LEFT | BFLAG_RIGHT;
    // Unless forced, existing side flags are respected: one flagged bond is enough to leave the
    // whole ensemble as it is.
    if (!force) {
        if (!ep->r.n) return 1;
        for (ChemobjP o = ep->b.first; o; o = o->next)
            if ((unsigned)ival(o, fl) & sides) return 1;
    }
    auto has_xy = [&](AtomP a, double &x, double &y) {
        PropValueP v = pvalue(a, xy);
        // An x of 123456 counts as having no position.
        if (!v || v->fp.fp_x == 123456.0f) return false;
        x = v->fp.fp_x;
        y = v->fp.fp_y;
        return true;
    };
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        BondP b = (BondP)o;
        // Old side flags go first, so a bond skipped further down ends without a side.
        setival(b, fl, (int32_t)((unsigned)ival(b, fl) & ~sides));
        PropValueP rv = pvalue(b, br);
        if (ival(b, bo) != 2 || !rv || !rv->iv.size || b->nbatoms < 2) continue;
        RingP chosen = nullptr;
        for (uint32_t k = 0; k < rv->iv.size; ++k) {
            RingP r = TSfindLabelRing(ep, rv->iv.elements[k], 0, errf);
            if (!r || (ival(r, rt) & RING_ENVELOPE)) continue;
            // The first ring that is no envelope is the default. A later aromatic ring replaces
            // it, and a later six-membered ring does so while the chosen one is not aromatic.
            if (!chosen) chosen = r;
            else if (ival(r, aro) == RING_AROMATIC) chosen = r;
            else if (ival(chosen, aro) == 0 && r->natoms == 6) chosen = r;
        }
        if (!chosen) continue;
        AtomP a1 = b->atoms[0], a2 = b->atoms[1], x = nullptr;
        for (unsigned i = 0; i < a2->nabonds && !x; ++i) {
            BondP nb = a2->bonds[i];
            if (!nb || (globcontrol.ringbond && !btype_in(nb, bt, globcontrol.ringbond))) continue;
            AtomP c = TSfindOtherBondAtom(nb, a2);
            // x is a ring neighbour of a2 other than a1; its position shows on which side of the
            // bond the ring lies.
            if (c && c != a1 && std::count(chosen->atoms, chosen->atoms + chosen->natoms, c)) x = c;
        }
        double x1, y1, x2, y2, x3, y3;
        if (!x || !has_xy(a1, x1, y1) || !has_xy(a2, x2, y2) || !has_xy(x, x3, y3)) continue;
        // The angle at a2 between the directions to a1 and x, brought back into the range from -pi
        // to pi. With a1 at (0,-1), a2 at (0,0) and x at (-1,0) it is -pi/2 - pi, which wraps to
        // pi/2; positive means left when going from a1 to a2.
        double d = std::atan2(y1 - y2, x1 - x2) - std::atan2(y3 - y2, x3 - x2);
        if (d > M_PI) d -= 2 * M_PI;
        if (d < -M_PI) d += 2 * M_PI;
        int side = d < 0 ? 1 : -1;
        // The side is stored as seen from the lower label to the higher one, so it flips when a1
        // has the higher label.
        if (ival(a1, lab) >= ival(a2, lab)) side = -side;
        setival(b, fl, (int32_t)((unsigned)ival(b, fl) | (side < 0 ? BFLAG_LEFT : BFLAG_RIGHT)));
    }
    return 1;
}

}  // extern "C"
