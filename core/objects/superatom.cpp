/* Superatoms (abbreviated groups such as "Ph" or "CO2Me") expanded into their fragments, the
 * exchange of atom references, and the canonical copy of an ensemble built by growing bond
 * spheres in the order of the atom and bond hash codes. */
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chem/chemutil.h"
#include "io/tssmiles.h"
#include "kvor.h"
#include "objects/pool.h"
#include "objects/tsstring.h"
#include "objects/tssuperatom.h"

// Replaces atoms labelled with a group abbreviation by the atoms of that group, and separately
// rebuilds an ensemble with its atoms and bonds in hash order. For expansion, TSexpandSuperatoms
// picks the atoms, TSidentifySuperatom turns a label into a row of superatomtab, and
// TSreplaceFragment merges a copy of that row's fragment, decoded once and cached in the row. On
// the other path TScanonicEns numbers the source atoms in their scratch fields, and the sphere and
// duplicate functions share a CanonEntry array indexed by those numbers. The table ends at a null
// abbreviation, and an expandable SMILES must start with the placeholder atom followed by the
// attaching atom.
SuperatomDef superatomtab[] = {
    {"Benzyl", "Bn", "[*]CC1=CC=CC=C1", 1, nullptr},
    {"Methyl", "Me", "[*]C", 1, nullptr},
    {"Ethyl", "Et", "[*]CC", 1, nullptr},
    {"Propyl", "Pr", "[*]CCC", 1, nullptr},
    {"Isopropyl", "iPr", "[*]C(C)C", 1, nullptr},
    {"Methylester", "CO2Me", "[*]C(=O)OC", 1, nullptr},
    {"Ethylester", "CO2Et", "[*]C(=O)OCC", 1, nullptr},
    {"Carboxyl", "COOH", "[*]C(=O)O", 1, nullptr},
    {"Phenyl", "Ph", "[*]C1=CC=CC=C1", 1, nullptr},
    {"???", "Bo", "[*]C1=CC=CC=C1", 1, nullptr},
    {"Benzyl", "Bz", "[*]CC1=CC=CC=C1", 1, nullptr},
    {"Acetyl", "Ac", "[*]C(=O)C", 1, nullptr},
    {"Rest, unspecified", "R", nullptr, 0, nullptr},
    {"Substituent", "Z", nullptr, 0, nullptr},
    {"Substituent", "X", nullptr, 0, nullptr},
    {"Nucleophile", "Nu", nullptr, 0, nullptr},
    {"Ligand", "Ln", nullptr, 0, nullptr},
    {nullptr, nullptr, nullptr, 0, nullptr},
};

namespace {

inline ChemobjP C(void *p) { return (ChemobjP)p; }
// Reads the slot with no check, so the accessor must already have been resolved for the list that
// holds cp.
inline int I(ChemobjP cp, const PropAccess &pac) { return cp->pval[pac.slot].l; }

using kvor_chem::have_valid;

/* The "label" text of an atom's text-label compound value, or null. */
const char *text_label(ChemobjP a, const PropAccess &pac) {
    // An unresolved accessor means no text labels here. The string returned further down still
    // belongs to the atom's property value, so callers must not free it and must finish with it
    // before that value is released.
    if (!pac.ps || pac.slot < 0) return nullptr;
    const int idx = TSgetNamedFieldIndex(pac.ps, "label");
    const Compound &c = a->pval[pac.slot].c;
    if (idx < 0 || !c.fields) return nullptr;
    return c.fields[idx].s;
}

// The high word decides and the low word only breaks ties: h=1, l=0 is greater than h=0 with any
// l.
bool hash_greater(Uint8 a, Uint8 b) { return a.h != b.h ? a.h > b.h : a.l > b.l; }

/* A bond's hash pair ordered as (smaller, larger). */
void ordered_pair(ChemobjP b, int slot, Uint8 &lo, Uint8 &hi) {
    // The bond hash occupies two neighbouring slots. Sorting the two values makes the comparison
    // independent of which end of the bond was stored first.
    const Uint8 v0 = b->pval[slot].h, v1 = b->pval[slot + 1].h;
    if (hash_greater(v0, v1)) lo = v1, hi = v0;
    else lo = v0, hi = v1;
}

// Compares the smaller hashes first and the larger ones only on a tie. Hashes (9,2) and (5,3)
// become (2,9) and (3,5), so the second bond is greater because 3 > 2. Equal pairs return false in
// both directions.
bool pair_greater(ChemobjP a, ChemobjP b, int slot) {
    Uint8 alo, ahi, blo, bhi;
    ordered_pair(a, slot, alo, ahi);
    ordered_pair(b, slot, blo, bhi);
    if (hash_greater(alo, blo)) return true;
    if (hash_greater(blo, alo)) return false;
    return hash_greater(ahi, bhi);
}

/* Copies the property description of a source list into an empty target list. */
bool take_description(ControlP dst, ControlP src, ErrorFuncP errf) {
    // The column layout is taken over only while the target is empty. Later objects reuse it, so
    // everything copied into one target list has to come from the same source list.
    if (dst->n) return true;
    return TSdupPropDescription(dst, src, errf) != 0;
}

// Makes sure dst has as many value slots as its list has allocated before the flag bits and the
// property data of src are copied in.
bool fill_values(ChemobjP dst, ChemobjP src, ControlP dstctl, ErrorFuncP errf) {
    const int n = (int)dstctl->status.pvslot_alloc;
    if (n > 0 && !TSenlargePropColumn(dst, dstctl, n, errf)) return false;
    dst->bits = src->bits;
    return TSdupChemobjData(dst, src, errf) != 0;
}

}  // namespace

extern "C" {

// Returns the table row, or -1 for null, blank or unknown text. Rows without a SMILES, such as
// "R", are found too; TSreplaceFragment is what declines to expand them.
int TSidentifySuperatom(const char *text) {
    if (!text) return -1;
    while (*text && isspace((unsigned char)*text)) ++text;
    if (!*text) return -1;
    for (int i = 0; superatomtab[i].abbreviation; ++i) {
        const char *ab = superatomtab[i].abbreviation;
        // The first character has to match exactly, case included, before strlazycmp compares the
        // whole label.
        if (ab[0] == text[0] && strlazycmp(ab, text) == 0) return i;
    }
    return -1;
}

// Redirects references in the ring list and the auxiliary lists, and returns how many were
// changed. Bonds are not visited, so a caller that replaces an atom has to correct the bonds' atom
// arrays itself, as TSreplaceFragment does.
int TSglobalAtomPointerExchange(EnsP ep, int count, AtomP *oldatoms, AtomP *newatoms) {
    if (!ep || count <= 0 || !oldatoms || !newatoms) return 0;
    int done = 0;
    auto visit = [&](ControlP ctl) {
        // Lists that are not set up, or whose type stores no atoms, are passed over; the casts
        // below depend on this test.
        if (!ctl || !ctl->status.setup || !ctl->typeinfo || !ctl->typeinfo->stores_atoms) return;
        for (ChemobjP o = ctl->first; o; o = o->next) {
            for (int k = 0; k < count; ++k) {
                if (oldatoms[k] == newatoms[k]) continue;
                // A sphere holds a single atom, whereas the other atom-storing types are read as a
                // counted array.
                if (ctl->typeinfo->ltype == LIST_SPHERE) {
                    if (((SphereP)o)->atom == oldatoms[k]) ((SphereP)o)->atom = newatoms[k], ++done;
                    continue;
                }
                auto *as = (AtomSetP)o;
                for (int i = 0; i < as->natoms; ++i)
                    if (as->atoms[i] == oldatoms[k]) as->atoms[i] = newatoms[k], ++done;
            }
        }
    };
    visit(&ep->r);
    for (int i = 0; i < ep->nauxctl; ++i) visit(ep->auxctl[i]);
    return done;
}

// Moves, rather than copies, the values of valid properties flagged PFLAG_EXPANDPRIORITY. Both
// atoms must be in the same list, because one slot index is used for both.
int TStransferBasicAtomInfo(AtomP from, AtomP to, ErrorFuncP errf) {
    if (!from || !to || from->control != to->control) return 0;
    ControlP ctl = from->control;
    for (int s = 0; s < (int)ctl->status.pvslot_alloc; ++s) {
        PropDesc &pd = ctl->propdesc[s];
        if (!pd.ref || !(pd.status & PD_VALID) || !(pd.ref->pflags & PFLAG_EXPANDPRIORITY)) continue;
        // The target's old value is released before it is overwritten. The source slot is nulled
        // afterwards so that one value never has two owners when the source atom is deleted.
        TSfreePropValue(&C(to)->pval[s], pd.ref->pvtype, errf);
        C(to)->pval[s] = C(from)->pval[s];
        C(to)->ok[s] = C(from)->ok[s];
        C(from)->pval[s] = pv_null;
    }
    return 1;
}

// Turns and shifts the fragment in the plane so that its first real atom lands on the superatom
// and its attachment bond continues the direction of the superatom's first bond. Nothing is
// scaled. An unbonded superatom gives no direction, so the fragment stays where it is and the
// result is still 1.
int TSpositionFragment(AtomP super, AtomP attach, ErrorFuncP errf) {
    if (!super || !attach) return 0;
    if (super->nabonds == 0) return 1;
    EnsP ep = (EnsP)super->control->father;
    PropAccess xy;
    if (!have_valid((PropCode)A_XY, &ep->a, &xy)) return 0;
    AtomP N = TSfindOtherBondAtom(super->bonds[0], super);
    ChemobjP F = C(attach)->next;
    if (!N || !F) return 0;
    auto X = [&](ChemobjP a) -> float & { return a->pval[xy.slot].fp.fp_x; };
    auto Y = [&](ChemobjP a) -> float & { return a->pval[xy.slot].fp.fp_y; };
    // t is the angle of the bond attach to F minus the angle of the bond N to super, and the loop
    // rotates by -t. With F to the right of attach (0 degrees) and super at (0,1) above N at (0,0)
    // (90 degrees), t is -90 degrees, and an atom one unit right of F moves to (0,2).
    const double t = std::atan2(Y(F) - Y(C(attach)), X(F) - X(C(attach))) -
                     std::atan2(Y(C(super)) - Y(C(N)), X(C(super)) - X(C(N)));
    // F's position is saved first because F is the first atom the loop moves, and the others still
    // need its old coordinates.
    const double fx = X(F), fy = Y(F), sx = X(C(super)), sy = Y(C(super));
    const double c = std::cos(t), s = std::sin(t);
    // Runs to the end of the atom list, so the fragment's atoms must be the last ones in it. The
    // placeholder itself is not moved.
    for (ChemobjP a = F; a; a = a->next) {
        const double dx = X(a) - fx, dy = Y(a) - fy;
        X(a) = (float)(c * dx + s * dy + sx);
        Y(a) = (float)(-s * dx + c * dy + sy);
    }
    (void)errf;
    return 1;
}

// Expands the atom in *slot with the given table row and returns 1, or 0 if nothing was expanded
// or a step failed. The superatom is kept and takes the role of the fragment's attaching atom. For
// "CO2Me" the SMILES writes five atoms; the placeholder and the attaching carbon are deleted
// again, leaving three new atoms.
int TSreplaceFragment(EnsP ep, AtomP *slot, int row, PropAccess *typepac, PropAccess *btypepac, PropAccess *borderpac,
                      ErrorFuncP errf) {
    if (!ep || !slot || !*slot || row < 0) return 0;
    int rows = 0;
    while (superatomtab[rows].abbreviation) ++rows;
    if (row >= rows || !superatomtab[row].expandable || !superatomtab[row].smiles) return 0;
    SuperatomDef &def = superatomtab[row];
    // The decoded fragment is cached only after its properties have been computed, so a failed
    // attempt leaves the row empty and the next call tries again.
    if (!def.fragment) {
        EnsP frag = TSdecodeSmiles(nullptr, def.smiles, errf, 0, 0, 0);
        if (!frag) return 0;
        PropAccess p;
        TSinitPac(&p, errf);
        if (!TSneed(A_FLAGS, frag, 2, errf, &p) || !TSneed(A_NOM_CHARGE, frag, 0, errf, &p)) {
            TSdestroyEns(frag, errf);
            return 0;
        }
        def.fragment = frag;
    }
    // The merge uses up a copy, which keeps the cached fragment available for the next atom with
    // this label.
    EnsP dup = TSdupEns(def.fragment, errf);
    if (!dup) return 0;
    TSdestroyMoleculesAndRings(dup, errf);
    if (dup->a.n < 2) {
        TSdestroyEns(dup, errf);
        return 0;
    }
    // P is the placeholder and F the attaching atom. They are noted before the merge because they
    // can no longer be found as the first two atoms afterwards.
    AtomP P = (AtomP)dup->a.first, F = (AtomP)dup->a.first->next;
    if (!TSmergeEns(ep, dup, 0, errf)) return 0;
    TSzapProp(ep, A_FREE_ELECTRONS, 0, 0, 0, errf);
    AtomP S = *slot;
    // Placement needs P's coordinates, so it has to come before P is deleted. Its result is not
    // checked: without coordinates the expansion still goes ahead.
    TSpositionFragment(S, P, errf);
    TSdestroyMoleculesAndRings(ep, errf);
    TSdeleteAtom(P, 0, 0, errf);
    /* S takes over F's bonds; of its earlier bonds, links to normal atoms become normal bonds */
    const int before = (int)S->nabonds;
    for (int k = before - 1; k >= 0; --k) {
        BondP b = S->bonds[k];
        AtomP o = b ? TSfindOtherBondAtom(b, S) : nullptr;
        if (b && btypepac && typepac && o && I(C(b), *btypepac) == BTYPE_JUST_LINK && I(C(o), *typepac) == ATYPE_NORMAL)
            C(b)->pval[btypepac->slot].l = BTYPE_NORMAL;
    }
    for (int k = (int)F->nabonds - 1; k >= 0; --k) {
        BondP b = F->bonds[k];
        if (!b) continue;
        // The bond has to name S in place of F before it is entered in S's own bond list.
        for (int j = 0; j < (int)b->nbatoms; ++j)
            if (b->atoms[j] == F) b->atoms[j] = S;
        AtomP moved = TSaddBondToAtom(S, b, errf, 1);
        if (!moved) return 0;
        // TSaddBondToAtom can return the atom at a new address. The bond, S and the caller's *slot
        // must all follow it, or they would keep pointing to the old one.
        if (moved != S) {
            for (int j = 0; j < (int)b->nbatoms; ++j)
                if (b->atoms[j] == S) b->atoms[j] = moved;
            S = moved;
            *slot = S;
        }
    }
    // The bonds now belong to S; clearing the count keeps F's deletion from touching them.
    F->nabonds = 0;
    TStransferBasicAtomInfo(F, S, errf);
    // Properties and ring or auxiliary references must leave F before it is deleted below.
    TSglobalAtomPointerExchange(ep, 1, &F, &S);
    TSdeleteAtom(F, 0, 0, errf);
    (void)borderpac;
    return 1;
}

// Accepts an ensemble, a molecule or an atom and limits the work to it; other objects stand for
// their whole ensemble. Returns the number of atoms expanded, 0 if there are no labels to read, or
// -1 on failure.
int TSexpandSuperatoms(ChemobjP cp, ErrorFuncP errf) {
    if (!cp || !cp->control) return -1;
    ControlP own = cp->control;
    EnsP ep = own->typeinfo && own->typeinfo->ltype == LIST_ENS ? (EnsP)cp : (EnsP)own->father;
    if (!ep) return -1;
    PropAccess sp, tl;
    const bool hs = have_valid((PropCode)A_SUPERSTR, &ep->a, &sp), ht = have_valid((PropCode)A_TEXTLABEL, &ep->a, &tl);
    if (!hs && !ht) return 0;
    if (hs) TSlockPropInPac(&sp);
    if (ht) TSlockPropInPac(&tl);
    // Each return after the locks must call this. The slots are looked up afresh, since the edits
    // in between may have changed the property columns.
    auto unlock = [&]() {
        PropAccess p;
        if (have_valid((PropCode)A_SUPERSTR, &ep->a, &p)) TSunlockPropInPac(&p);
        if (have_valid((PropCode)A_TEXTLABEL, &ep->a, &p)) TSunlockPropInPac(&p);
    };
    PropAccess tp, btp, qp, bop, mn;
    for (PropAccess *p : {&tp, &btp, &qp, &bop, &mn}) TSinitPac(p, errf);
    // The variable arguments are groups of property code, flags and accessor, ended by a zero
    // code.
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &tp, (PropCode)B_TYPE, 0u, &btp, (PropCode)A_NOM_CHARGE, 0u, &qp,
                     (PropCode)B_ORDER, 0u, &bop, (PropCode)0)) {
        unlock();
        return -1;
    }
    const bool molecule = own == &ep->m;
    const bool atom = own == &ep->a;
    if (molecule && !TSneed(A_MOL_NUMBER, ep, 0, errf, &mn)) {
        unlock();
        return -1;
    }
    // Molecule numbers count from 1 in list order: if cp is the third molecule, k passes two
    // others and stops at 3.
    int mollabel = 0;
    if (molecule) {
        int k = 1;
        for (ChemobjP m = ep->m.first; m && m != cp; m = m->next) ++k;
        mollabel = k;
    }
    // The atoms are collected before the first replacement, because replacing adds and deletes
    // atoms and takes down the molecules. Atoms brought in by a fragment are therefore not
    // examined themselves.
    std::vector<AtomP> visit;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        if (atom && a != cp) continue;
        if (molecule && I(a, mn) != mollabel) continue;
        visit.push_back((AtomP)a);
    }
    int expanded = 0, unresolved = 0;
    for (AtomP a : visit) {
        have_valid((PropCode)A_SUPERSTR, &ep->a, &sp);
        have_valid((PropCode)A_TEXTLABEL, &ep->a, &tl);
        const int type = I(C(a), tp);
        const char *text = nullptr;
        if (type == ATYPE_SUPER && sp.ps) text = C(a)->pval[sp.slot].s;
        else if (type == ATYPE_NORMAL && tl.ps) text = text_label(C(a), tl);
        else continue;
        if (!text) continue;
        const int row = TSidentifySuperatom(text);
        if (row < 0) {
            ++unresolved;
            continue;
        }
        // The replacement may move the atom, so from here on slot is the valid pointer, not a.
        AtomP slot = a;
        if (!TSreplaceFragment(ep, &slot, row, &tp, &btp, &bop, errf)) continue;
        // The label has been used up. Its value is released and nulled so that the now ordinary
        // atom neither shows it nor frees it again.
        if (have_valid((PropCode)A_SUPERSTR, &ep->a, &sp)) {
            TSfreePropValue(&C(slot)->pval[sp.slot], P_STRING, errf);
            C(slot)->pval[sp.slot] = pv_null;
        }
        if (have_valid((PropCode)A_TEXTLABEL, &ep->a, &tl)) {
            TSfreePropValue(&C(slot)->pval[tl.slot], P_COMPOUND, errf);
            C(slot)->pval[tl.slot] = pv_null;
        }
        // Types and bond orders are requested again after the structure changed, and the atom's
        // type is set only then, so that a recomputation cannot overwrite it.
        TSneed(A_TYPE, ep, 0, errf, &tp);
        TSneed(B_TYPE, ep, 0, errf, &btp);
        TSneed(B_ORDER, ep, 0, errf, &bop);
        C(slot)->pval[tp.slot].l = ATYPE_NORMAL;
        ++expanded;
    }
    unlock();
    if (expanded) {
        TScheckEnsProps(ep, 4099);
        TStaintedProp(ep, A_TYPE, 1, errf);
        // One label that matched no row is enough to keep the superatom strings.
        if (!unresolved) TSzapProp(ep, A_SUPERSTR, 0, 0, 0, errf);
    }
    return expanded;
}

// Appends a copy of ap without bonds; TSaddBondDuplicate links it later. Returns null on failure,
// after unlinking and freeing a partly built atom.
AtomP TSaddAtomDuplicate(EnsP copy, AtomP ap, ErrorFuncP errf) {
    if (!copy || !ap || !ap->control) return nullptr;
    if (!take_description(&copy->a, ap->control, errf)) return nullptr;
    AtomP na;
    {
        kvor::PoolTarget pool(copy, &copy->a);
        na = TScreateAtom(errf, ap->nabonds > 2 ? ap->nabonds : 2);
    }
    if (!na) return nullptr;
    if (!TSaddDefaultProperties(&copy->a, C(na), errf) || !TSappendControl(&copy->a, C(na), 0, errf)) {
        if (na->control) TSunlinkChemobjFromControl(na->control, C(na));
        TSfreeChemobjProps(C(na), nullptr, errf);
        TSfreeChemobj(C(na));
        return nullptr;
    }
    fill_values(C(na), C(ap), &copy->a, errf);
    return na;
}

// Copies a bond and links it to the copies of its atoms, which are found through the index in each
// source atom's scratch field. The atoms should be copied first, since an end without a copy is
// left out.
BondP TSaddBondDuplicate(EnsP copy, BondP bp, CanonEntry *work, ErrorFuncP errf) {
    if (!copy || !bp || !bp->control || !work) return nullptr;
    if (!take_description(&copy->b, bp->control, errf)) return nullptr;
    BondP nb;
    {
        kvor::PoolTarget pool(copy, &copy->b);
        nb = TScreateBond(errf, bp->nbatoms);
    }
    if (!nb) return nullptr;
    if (!TSaddDefaultProperties(&copy->b, C(nb), errf) || !TSappendControl(&copy->b, C(nb), 0, errf)) {
        if (nb->control) TSunlinkChemobjFromControl(nb->control, C(nb));
        TSfreeChemobjProps(C(nb), nullptr, errf);
        TSfreeChemobj(C(nb));
        return nullptr;
    }
    for (int i = 0; i < (int)bp->nbatoms; ++i) {
        AtomP sa = bp->atoms[i];
        if (!sa) continue;
        CanonEntry &w = work[C(sa)->scratch.l];
        if (!w.copy) continue;
        AtomP moved = TSaddBondToAtom(w.copy, nb, errf, 0);
        if (!moved) return nullptr;
        // Both the atom and the bond can change address as they grow, so the work entry and nb are
        // updated at each step; later bonds find the atom through that entry.
        w.copy = moved;
        BondP grown = TSaddAtomToBond(nb, moved, errf, 0);
        if (!grown) return nullptr;
        nb = grown;
    }
    fill_values(C(nb), C(bp), &copy->b, errf);
    return nb;
}

// Copies everything reachable from start, which must already have its copy. In the work entries,
// state 0 means not copied, 1 copied but not expanded, and 2 expanded.
int TSexpandSphere(EnsP copy, AtomP start, PropAccess *bhashpac, int *atomsleft, int *bondsleft, CanonEntry *work,
                   ErrorFuncP errf) {
    if (!copy || !start || !bhashpac || !atomsleft || !bondsleft || !work) return 0;
    /* Each atom's noted neighbours are expanded in the order noted, depth first: a stack of the
     * atoms still to expand keeps that order without recursion. */
    std::vector<AtomP> stack{start};
    std::vector<AtomP> noted;
    while (!stack.empty()) {
        AtomP a = stack.back();
        stack.pop_back();
        work[C(a)->scratch.l].state = 2;
        noted.clear();
        while (*bondsleft > 0) {
            BondP best = nullptr;
            for (int k = 0; k < (int)a->nabonds; ++k) {
                BondP b = a->bonds[k];
                // A set scratch flag marks a bond that has been copied. Bonds with fewer than two
                // atoms are skipped here just as TScanonicEns leaves them out of bondsleft.
                if (!b || C(b)->scratch.l || b->nbatoms < 2) continue;
                if (!best || pair_greater(C(b), C(best), bhashpac->slot)) best = b;
            }
            if (!best) break;
            AtomP o = TSfindOtherBondAtom(best, a);
            // Only an atom met for the first time is copied and noted. If the far atom is already
            // copied, as when a ring closes, just the bond is added, so no atom enters the stack
            // twice.
            if (o && work[C(o)->scratch.l].state == 0) {
                CanonEntry &w = work[C(o)->scratch.l];
                w.copy = TSaddAtomDuplicate(copy, o, errf);
                if (!w.copy) return 0;
                w.state = 1;
                --*atomsleft;
                noted.push_back(o);
            }
            if (!TSaddBondDuplicate(copy, best, work, errf)) return 0;
            C(best)->scratch.l = 1;
            --*bondsleft;
        }
        // Pushed in reverse so that the neighbour noted first, over the greatest bond, is popped
        // first.
        for (size_t k = noted.size(); k-- > 0;) stack.push_back(noted[k]);
    }
    return 1;
}

// Returns a new ensemble that the caller owns, or null on failure. The scratch fields of the
// source's atoms and bonds are overwritten.
EnsP TScanonicEns(EnsP ep, int compute_keys, ErrorFuncP errf) {
    if (!ep) return nullptr;
    PropAccess ah, bh;
    TSinitPac(&ah, errf);
    TSinitPac(&bh, errf);
    if (!TSneedMulti(ep, errf, (PropCode)A_HASH, 0u, &ah, (PropCode)B_HASH, 0u, &bh, (PropCode)0)) return nullptr;
    std::vector<CanonEntry> work;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        a->scratch = pv_null;
        // This index links a source atom to its work entry for the whole run, so the vector's
        // order must not change.
        a->scratch.l = (int32_t)work.size();
        work.push_back(CanonEntry{(AtomP)a, nullptr, 0});
    }
    int atomsleft = (int)work.size(), bondsleft = 0;
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        b->scratch = pv_null;
        if (((BondP)b)->nbatoms >= 2) ++bondsleft;
    }
    EnsP copy = TScreateEns(errf, ep->handle[0] ? 1 : 0);
    if (!copy) return nullptr;
    auto fail = [&]() -> EnsP {
        TSdestroyEns(copy, errf);
        return nullptr;
    };
    while (atomsleft > 0 || bondsleft > 0) {
        const int before = atomsleft + bondsleft;
        CanonEntry *start = nullptr;
        // An atom already copied but not expanded goes first; otherwise the uncopied atom with the
        // greatest hash opens the next connected part. On equal hashes the earlier source atom
        // wins.
        for (CanonEntry &w : work)
            if (w.state == 1 && (!start || hash_greater(C(w.src)->pval[ah.slot].h, C(start->src)->pval[ah.slot].h)))
                start = &w;
        if (!start) {
            for (CanonEntry &w : work)
                if (w.state == 0 &&
                    (!start || hash_greater(C(w.src)->pval[ah.slot].h, C(start->src)->pval[ah.slot].h)))
                    start = &w;
            if (!start) break;
            start->copy = TSaddAtomDuplicate(copy, start->src, errf);
            if (!start->copy) return fail();
            start->state = start->src->nabonds ? 1 : 2;
            --atomsleft;
        }
        if ((atomsleft > 0 || bondsleft > 0) &&
            !TSexpandSphere(copy, start->src, &bh, &atomsleft, &bondsleft, work.data(), errf))
            return fail();
        start->state = 2;
        if (atomsleft + bondsleft >= before) break; /* nothing left that can be reached */
    }
    copy->a.status.setup = ep->a.status.setup;
    copy->b.status.setup = 1;
    TSclearFilters(&copy->b);
    if (!TSdupControlProperties(&copy->e, &ep->e, errf, nullptr, 0)) return fail();
    if (ep->m.status.setup) {
        if (!TScreateMoleculeChain((int)ep->m.n, copy, errf)) return fail();
        PropAccess mn;
        TSinitPac(&mn, errf);
        std::vector<ChemobjP> smols, cmols;
        for (ChemobjP m = ep->m.first; m; m = m->next) smols.push_back(m);
        if (!TSdupPropDescription(&copy->m, &ep->m, errf)) return fail();
        for (ChemobjP m = copy->m.first; m; m = m->next) cmols.push_back(m);
        // The source's slot number is used on the copied atoms below, which relies on both lists
        // having the same property layout.
        if (have_valid((PropCode)A_MOL_NUMBER, &ep->a, &mn) && ep->m.status.pvslot_alloc) {
            /* molecule k of the copy holds the k-th molecule met among the copied atoms */
            std::vector<char> done(smols.size(), 0);
            size_t next = 0;
            std::vector<int> remap(smols.size() + 1, 0);
            // If the first copied atom belongs to source molecule 2 and a later one to 1, remap[2]
            // becomes 1 and remap[1] becomes 2, and the values of source molecule 2 go to the
            // first molecule of the copy.
            for (ChemobjP a = copy->a.first; a; a = a->next) {
                const int m = a->pval[mn.slot].l;
                if (m < 1 || (size_t)m > smols.size() || done[(size_t)m - 1] || next >= cmols.size()) continue;
                done[(size_t)m - 1] = 1;
                remap[(size_t)m] = (int)next + 1;
                fill_values(cmols[next], smols[(size_t)m - 1], &copy->m, errf);
                ++next;
            }
            PropAccess cmn, cbmn;
            // Renumbering waits until the loop above is done, because that loop still reads the
            // old numbers from the copied atoms.
            if (have_valid((PropCode)A_MOL_NUMBER, &copy->a, &cmn))
                for (ChemobjP a = copy->a.first; a; a = a->next) {
                    const int m = a->pval[cmn.slot].l;
                    if (m >= 1 && (size_t)m < remap.size()) a->pval[cmn.slot].l = remap[(size_t)m];
                }
            if (have_valid((PropCode)B_MOL_NUMBER, &copy->b, &cbmn))
                for (ChemobjP b = copy->b.first; b; b = b->next) {
                    const int m = b->pval[cbmn.slot].l;
                    if (m >= 1 && (size_t)m < remap.size()) b->pval[cbmn.slot].l = remap[(size_t)m];
                }
        }
        copy->m.status.setup = 1;
    }
    // Keys are computed last, when the order and numbering of the copy are final. A key that
    // cannot be computed does not make the copy fail.
    if (compute_keys) {
        for (ControlP ctl : {&copy->a, &copy->b, &copy->m, &copy->e}) {
            if (!ctl->status.setup || !ctl->typeinfo || !ctl->typeinfo->keyprop) continue;
            PropAccess kp;
            TSinitPac(&kp, errf);
            TSneed(ctl->typeinfo->keyprop, copy, 0, errf, &kp);
        }
    }
    return copy;
}

}  // extern "C"
