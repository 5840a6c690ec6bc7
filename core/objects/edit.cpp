/* Structure editing: stripping and adding hydrogens (with positions for new ones), bond edits with
 * explicit electron movement, nitro styles, neutralising, bridging hydrogens, stereo purity, the
 * record history, string-vector and vector merging, and the 3D hydrogen placement rules. */
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>
#include <vector>

#include "kvor.h"
#include "objects/objmodel.h"
#include "objects/pool.h"
#include "chem/tsrings.h"
#include "chem/tschemprops.h"
#include "objects/edit_internal.h"

namespace {

/* ---- Common frame ---- */

/* Every object list of an ensemble locked for the life of the record, earlier states put back. */
class ListLock {
public:
    // A null ensemble gives a record that holds nothing and restores nothing. The locked lists
    // must outlive the record, because the destructor writes to them.
    explicit ListLock(EnsP ep) {
        if (!ep) return;
        for (ControlP c : {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r}) hold(c);
        for (int i = 0; i < ep->nauxctl; ++i)
            if (ep->auxctl && ep->auxctl[i]) hold(ep->auxctl[i]);
    }
    ~ListLock() {
        // The earlier state is put back instead of a plain unlock, so records can be nested: an
        // inner one saves 1 and restores 1, and the list stays locked for the outer one.
        for (auto &s : saved_) s.first->status.locked = s.second;
    }
    // Two records with the same saved states would both restore them, the second at a time when
    // the lists may be in use under another lock.
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

private:
    void hold(ControlP c) {
        saved_.push_back({c, (unsigned)c->status.locked});
        c->status.locked = 1;
    }
    std::vector<std::pair<ControlP, unsigned>> saved_;
};

// The parameter is a plain function pointer, so a lambda passed here cannot capture anything.
void forEachList(EnsP ep, void (*f)(ControlP)) {
    for (ControlP c : {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r}) f(c);
    for (int i = 0; i < ep->nauxctl; ++i)
        if (ep->auxctl && ep->auxctl[i]) f(ep->auxctl[i]);
}

/* The clean-up after hydrogens came or went. */
void afterHydrogenChange(EnsP ep, unsigned mask, bool dropBondTypes, ErrorFuncP errf) {
    // Adding hydrogens drops the dihedral and torsional bonds; TShstrip passes false and leaves
    // them. Callers run this function after their ListLock has ended.
    if (dropBondTypes) TSdeleteBondType(ep, BTYPE_DIHEDRAL | BTYPE_TORSIONAL, errf);
    for (PropCode pid : {A_VALENCE, E_XYEXTENT, E_XYZEXTENT}) TStaintedProp(ep, pid, 0, errf);
    /* valences and the counts of missing hydrogens no longer hold: they are computed anew */
    TSzapProp(ep, (PropCode)A_VALENCE, 0, 0, 0, errf);
    TSzapProp(ep, (PropCode)A_HYDROGENS_NEEDED, 0, 0, 0, errf);
    TScheckEnsProps(ep, mask);
    // Extreme values and filter results were taken over the old set of objects and would describe
    // atoms that are gone or miss the new ones.
    forEachList(ep, [](ControlP c) {
        TSclearMinMax(c);
        TSclearFilters(c);
    });
    TSdestroyOrderArrays(ep);
    ep->globmodcount++;
}

// The result is null for an object that is in no list. TSeditBond compares two results to make
// sure that both atoms belong to the same ensemble.
EnsP ensembleOf(ChemobjP cp) {
    if (!cp || !cp->control) return nullptr;
    return (EnsP)cp->control->father;
}

int listTypeOf(ChemobjP cp) {
    return cp && cp->control && cp->control->typeinfo ? (int)cp->control->typeinfo->ltype : -1;
}

// A property without a slot reads as 0, so optional properties need no test at the place of use.
int ival(ChemobjP o, const PropAccess &pac) { return pac.slot >= 0 ? o->pval[pac.slot].l : 0; }
// Unlike ival this has no check for a missing slot, because it must return a place to write to.
// The caller makes sure that the slot exists.
int &iref(ChemobjP o, const PropAccess &pac) { return o->pval[pac.slot].l; }

bool need(PropCode pid, EnsP ep, ErrorFuncP errf, PropAccess *pac) { return TSneed(pid, ep, 0, errf, pac) != 0; }

/* The label of a molecule object and access to A_MOL_NUMBER; false when they cannot be had. */
bool moleculeScope(ChemobjP cp, EnsP ep, ErrorFuncP errf, PropAccess *molnum, int *label) {
    PropAccess lpac;
    if (!need(A_MOL_NUMBER, ep, errf, molnum) || !TSgetLabelPacOfControl(&ep->m, errf, &lpac)) return false;
    *label = ival(cp, lpac);
    return true;
}

/* Adds counts[i] hydrogens to atoms[i] for every i, in that order (an entry follows its atom when
 * it moves); mark sets bit 1 of the new atoms. Free electrons of both partners drop by one per
 * hydrogen. The result is that of TSaddSingleHydrogen called for one hydrogen after the other:
 * each hydrogen is appended to the atom list with the next label, element 1 and its table values,
 * then bonded to its atom by a normal single bond with the next bond label. The run takes the
 * defaults, slots and labels once, and announces the new bonds once at its end. 1, or 0 on
 * failure (the hydrogens bonded before stay); *added counts the hydrogens bonded. */
int addHydrogenRun(EnsP ep, std::vector<AtomP> &atoms, const std::vector<int> &counts, bool mark,
                   const PropAccess &fpac, ErrorFuncP errf, int *added) {
    *added = 0;
    int total = 0;
    // A negative count adds nothing, here or in the bonding loop. The counts 3, -1 and 2 give a
    // total of 5 hydrogens.
    for (int n : counts) total += n > 0 ? n : 0;
    if (!total) return 1;
    PropAccess tpac, opac, blabel, alabel, epac, hfpac;
    TSinitPacs(errf, &tpac, &opac, &blabel, &alabel, &epac, &hfpac, (PropAccessP) nullptr);
    // The bond class may name its own label property; B_LABEL is used when it names none.
    PropCode bl = ep->b.typeinfo && ep->b.typeinfo->keyprop ? ep->b.typeinfo->keyprop : (PropCode)B_LABEL;
    /* the bond properties a new bond needs, attached (with defaults) when missing */
    auto take = [&](PropCode pid, PropAccess *pac) {
        return TSgetPropertyAccess(pid, &ep->b, errf, pac) || TSattachProp(pid, ep, 1, errf, pac);
    };
    if (!take((PropCode)B_TYPE, &tpac) || !take((PropCode)B_ORDER, &opac) || !take(bl, &blabel)) return 0;
    // Memory for all the new atoms and bonds is reserved in one piece, with one bond entry per
    // hydrogen and two atom entries per bond.
    kvor::reservePool(ep, (size_t)total * (kvor::recordBlockBytes(kvor::trailingSize<kvor_atom, BondP>(1), &ep->a) +
                                           kvor::recordBlockBytes(kvor::trailingSize<kvor_bond, AtomP>(2), &ep->b)));
    std::vector<AtomP> hs((size_t)total);
    if (!kvor::appendAtoms(ep, total, 1, hs.data(), errf)) {
        // On failure the array may be partly filled, and its null entries mark the hydrogens that
        // were not made.
        for (AtomP h : hs)
            if (h) TSdeleteAtom(h, 0, 1, errf);
        return 0;
    }
    // The element and the free electrons are optional here. They are written to the new atoms only
    // if the atom list already carries them.
    const bool element = TSgetPropertyAccess((PropCode)A_ELEMENT, &ep->a, nullptr, &epac) && epac.slot >= 0;
    const bool electrons = TSgetPropertyAccess((PropCode)A_FREE_ELECTRONS, &ep->a, nullptr, &hfpac) && hfpac.slot >= 0;
    kvor::AtomTableFill table;
    const bool tabled = table.prepare(&ep->a, errf);
    kvor::DefaultRow row;
    row.take(&ep->b);
    TSclearFilters(&ep->b);
    // This is a reference to the counter of the caller, so *added is right at each way out,
    // including the failures in the loop.
    int &done = *added;
    /* the bond list's descriptors stay as they are over the run: its bonds are made at once */
    std::vector<BondP> bonds((size_t)total);
    bool made;
    {
        // The pool target lasts for the creation of the bonds alone.
        kvor::PoolTarget pool(ep, &ep->b);
        made = kvor::createBonds(errf, 2, bonds.size(), bonds.data());
    }
    if (!made) {
        for (BondP b : bonds)
            if (b) TSfreeChemobj((ChemobjP)b);
        // No bond has been attached yet, so the hydrogens can be taken away again and the ensemble
        // is left without new atoms.
        for (size_t j = hs.size(); j-- > 0;) TSdeleteAtom(hs[j], 0, 1, errf);
        TSclearFilters(&ep->b);
        return 0;
    }
    for (size_t i = 0; i < atoms.size(); ++i) {
        for (int k = 0; k < counts[i]; ++k) {
            AtomP h = hs[(size_t)done];
            // The element is set before the table is applied, and the free electrons are set after
            // it so that the table cannot replace them.
            if (element) iref((ChemobjP)h, epac) = 1;
            if (tabled) table.apply(h);
            /* a hydrogen brings one electron, whatever the table in use says */
            if (electrons) iref((ChemobjP)h, hfpac) = 1;
            AtomP pair[2] = {atoms[i], h};
            BondP bp = kvor::appendBond(ep, errf, &blabel, 2, pair, row, bonds[(size_t)done]);
            // Appending a bond can move the heavy atom, which shows as a changed pair[0]. Later
            // entries of the vector that name the same atom are corrected too, or they would refer
            // to its old address.
            if (pair[0] != atoms[i]) {
                for (size_t j = i + 1; j < atoms.size(); ++j)
                    if (atoms[j] == atoms[i]) atoms[j] = pair[0];
                atoms[i] = pair[0];
            }
            if (!bp) {
                /* this hydrogen and the ones not yet bonded go again, with the bonds not used */
                for (size_t j = (size_t)done + 1; j < bonds.size(); ++j) TSfreeChemobj((ChemobjP)bonds[j]);
                for (size_t j = hs.size(); j-- > (size_t)done;) TSdeleteAtom(hs[j], 0, 1, errf);
                TSclearFilters(&ep->b);
                // Hydrogens bonded before the failure stay, so the change of the bonds must still
                // be announced for them.
                if (done) {
                    TScheckEnsProps(ep, INVAL_BCHNGE);
                    TSdestroyMoleculesAndRings(ep, errf);
                }
                return 0;
            }
            bp->pval[tpac.slot].l = BTYPE_NORMAL;
            bp->pval[opac.slot].l = 1;
            // A carbon with 4 free electrons that receives 4 hydrogens ends at 0, and each
            // hydrogen goes from 1 to 0.
            if (fpac.slot >= 0) {
                iref((ChemobjP)atoms[i], fpac) -= 1;
                iref((ChemobjP)h, fpac) -= 1;
            }
            // TShstrip looks at this bit when it is asked to remove marked hydrogens only.
            if (mark) h->bits |= 1u;
            ++done;
        }
    }
    TSclearFilters(&ep->b);
    TScheckEnsProps(ep, INVAL_BCHNGE);
    // The molecules and rings were found without the new bonds, so they are discarded.
    TSdestroyMoleculesAndRings(ep, errf);
    return 1;
}

/* ---- 3D geometry helpers ---- */

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(V3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
// A vector without length has no direction; it gives a vector of the wanted length along x, which
// avoids a division by zero.
V3 unit(V3 a, double len) {
    double n = norm(a);
    return n > 0 ? a * (len / n) : V3{len, 0, 0};
}
// The turn is about the z axis, counterclockwise for positive angles, and z is kept. The vector
// (1, 0, 0) turned by 120 degrees becomes about (-0.5, 0.87, 0).
V3 rotz(V3 a, double deg) {
    double r = deg * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    return {a.x * c - a.y * s, a.x * s + a.y * c, a.z};
}

// Three numbers alone do not make a position. The value must also carry the nonmagic mark, so a
// default vector does not count as one.
bool hasPos(AtomP a, PropAccess *xyz) {
    return xyz && xyz->slot >= 0 && a->ok && (a->ok[xyz->slot] & FILTER_STATUS_NONMAGIC) &&
           a->pval[xyz->slot].fv.size >= 3 && a->pval[xyz->slot].fv.elements;
}
V3 pos(AtomP a, PropAccess *xyz) {
    const float *e = a->pval[xyz->slot].fv.elements;
    return {e[0], e[1], e[2]};
}
bool setPos(AtomP a, PropAccess *xyz, V3 p) {
    if (!xyz || xyz->slot < 0) return false;
    FVec &v = a->pval[xyz->slot].fv;
    // A vector that is too short or missing is enlarged in place. If that fails, the old array is
    // still held by the atom.
    if (v.size < 3 || !v.elements) {
        float *e = (float *)realloc(v.elements, 3 * sizeof(float));
        if (!e) return false;
        v.elements = e;
        v.size = 3;
    }
    v.elements[0] = (float)p.x;
    v.elements[1] = (float)p.y;
    v.elements[2] = (float)p.z;
    // With this mark hasPos accepts the atom, so a hydrogen placed by one call serves as a
    // positioned ligand for the next.
    a->ok[xyz->slot] |= FILTER_STATUS_NONMAGIC;
    return true;
}

/* Positioned ligands of a across normal bonds, not in the exclusion list, in bond order. */
std::vector<AtomP> placedLigands(AtomP a, PropAccess *xyz, PropAccess *typepac, std::initializer_list<AtomP> excl) {
    std::vector<AtomP> out;
    for (int i = 0; i < a->nabonds; ++i) {
        BondP b = a->bonds[i];
        // Without access to the bond type, bonds of every type count.
        if (typepac && typepac->slot >= 0 && b->pval[typepac->slot].l != BTYPE_NORMAL) continue;
        AtomP x = TSfindOtherBondAtom(b, a);
        if (!x || !hasPos(x, xyz)) continue;
        // Callers exclude the hydrogens that are about to be placed, so that a position left from
        // before does not influence the new one.
        bool skip = false;
        for (AtomP e : excl) skip = skip || e == x;
        if (!skip) out.push_back(x);
    }
    return out;
}

/* Two hydrogens at atom spanning the plane of centre z and its ligands p and q. */
int placeMethylene(PropAccessP xyz, V3 z, V3 p, V3 q, V3 atom, AtomP h1, AtomP h2, double len) {
    // The unit vectors point from the ligands to the centre, so their sum s leads away from both
    // ligands along the bisector. The cross product c stands upright on the plane of the ligands.
    // The directions s + c and s - c then put the hydrogens on opposite sides of that plane.
    V3 a = unit(z - p, 1.0), b = unit(z - q, 1.0);
    V3 s = (a + b) * (1.0 / std::sqrt(3.0)), c = cross(a, b) * std::sqrt(2.0 / 3.0);
    if (!setPos(h1, xyz, atom + unit(s + c, len))) return 0;
    // The second hydrogen may be null, in which case one is placed and the call succeeds.
    return h2 ? setPos(h2, xyz, atom + unit(s - c, len)) : 1;
}

}  // namespace

extern "C" {

// As a weak symbol this is null when no definition is linked in, so it has to be tested before it
// is called.
__attribute__((weak)) int TSaddMissing3DCoordinates(EnsP, ErrorFuncP);
/* Cumulated chains (chemistry floor). */
int TSgetAlleneAtoms(AtomP, PropAccess *, PropAccess *, PropAccess *, ChemobjP *, AtomP *, AtomP *, AtomP *, AtomP *);

}  // extern "C"

namespace {

void addMissingCoordinates(EnsP ep, bool no2d, bool no3d, ErrorFuncP errf) {
    PropAccess pac;
    TSinitPac(&pac, errf);
    // Coordinates are completed only where the ensemble already has valid ones; a missing set is
    // not computed. The lookup gets no error function, since a missing property is a normal case
    // here.
    if (!no2d && TSgetPropertyAccess((PropCode)A_XY, &ep->a, nullptr, &pac) && pac.slot >= 0 &&
        (ep->a.propdesc[pac.slot].status & PD_VALID))
        TSaddMissing2DCoordinates(ep, errf);
    TSinitPac(&pac, errf);
    if (!no3d && TSgetPropertyAccess((PropCode)A_XYZ, &ep->a, nullptr, &pac) && pac.slot >= 0 &&
        (ep->a.propdesc[pac.slot].status & PD_VALID) && TSaddMissing3DCoordinates)
        TSaddMissing3DCoordinates(ep, errf);
}

}  // namespace

extern "C" {

/* ---- Hydrogens ---- */

AtomP TSaddSingleHydrogen(EnsP ep, AtomP *ap, ErrorFuncP errf) {
    // The atom is passed by address because bonding can move it; the caller must go on with the
    // value in *ap.
    if (!ep || !ap || !*ap) return nullptr;
    AtomP h;
    {
        kvor::PoolTarget pool(ep, &ep->a);
        // One bond entry is enough for a hydrogen with a single bond.
        h = TScreateAtom(errf, 1);
    }
    if (!h) return nullptr;
    if (!TSlinkAtom(h, ep, 0, errf)) {
        if (h->control) TSunlinkChemobjFromControl(h->control, (ChemobjP)h);
        TSfreeChemobjProps((ChemobjP)h, nullptr, errf);
        TSfreeChemobj((ChemobjP)h);
        return nullptr;
    }
    PropAccess epac, fpac;
    TSinitPacs(errf, &epac, &fpac, (PropAccessP) nullptr);
    // The element must be known before TSinitAtomTableProps looks up the values that belong to it.
    if (TSgetPropertyAccess((PropCode)A_ELEMENT, &ep->a, nullptr, &epac) && epac.slot >= 0) iref((ChemobjP)h, epac) = 1;
    TSinitAtomTableProps(h, errf);
    /* a hydrogen brings one electron, whatever the table in use says */
    if (TSgetPropertyAccess((PropCode)A_FREE_ELECTRONS, &ep->a, nullptr, &fpac) && fpac.slot >= 0)
        iref((ChemobjP)h, fpac) = 1;
    // The electrons used by the bond are not subtracted here. The caller has to do it for the
    // hydrogen and for the atom, as TSuncharge does.
    if (!TSaddBond(ap, &h, BTYPE_NORMAL, 1, 0, errf, nullptr, nullptr)) {
        TSdeleteAtom(h, 0, 1, errf);
        return nullptr;
    }
    return h;
}

int TShadd(ChemobjP cp, ErrorFuncP errf, int reserve, int normalbondsonly, HAddMode mode, PropAccessP bondpac,
           int no2d, int no3d) {
    // Other modes ask for no hydrogens, which is a success without a change.
    if (mode != H_ADDBLIND && mode != H_ADD) return 1;
    EnsP ep = ensembleOf(cp);
    if (!ep) return 0;
    const int kind = listTypeOf(cp);
    PropAccess hpac, fpac, tpac, molnum;
    if (!need(A_HYDROGENS_NEEDED, ep, errf, &hpac) || !need(A_FREE_ELECTRONS, ep, errf, &fpac) ||
        !need(B_TYPE, ep, errf, &tpac))
        return 0;
    int label = 0;
    if (kind == LIST_MOLS && !moleculeScope(cp, ep, errf, &molnum, &label)) return 0;
    std::vector<AtomP> atoms;
    // For an atom the work is limited to it. Otherwise the whole atom list is taken, and for a
    // molecule the foreign atoms get a count of 0 below.
    if (kind == LIST_ATOMS) atoms.push_back((AtomP)cp);
    else
        for (ChemobjP o = ep->a.first; o; o = o->next) atoms.push_back((AtomP)o);
    std::vector<int> counts;
    counts.reserve(atoms.size());
    for (AtomP a : atoms) {
        // The reserve is the number of hydrogens to leave off: an atom that needs 3 receives 2
        // with a reserve of 1. Values below zero do no harm, as addHydrogenRun skips them.
        int n = ival((ChemobjP)a, hpac) - reserve;
        if (kind == LIST_MOLS && ival((ChemobjP)a, molnum) != label) n = 0;
        bool special = false;
        for (int i = 0; i < a->nabonds && n > 0; ++i) {
            BondP b = a->bonds[i];
            if (normalbondsonly && b->pval[tpac.slot].l != BTYPE_NORMAL) n = 0;
            if (bondpac && bondpac->slot >= 0 && b->pval[bondpac->slot].l) special = true;
        }
        // However many marked bonds the atom has, it gives up one hydrogen for them.
        if (special && n > 0) --n;
        // An entry is added for atoms without new hydrogens too, because atoms and counts are
        // matched by index.
        counts.push_back(n);
    }
    int added = 0, result = 1;
    {
        // The block ends the lock before the clean-up, so that afterHydrogenChange finds the lists
        // in their earlier lock state.
        ListLock lock(ep);
        result = addHydrogenRun(ep, atoms, counts, mode == H_ADD, fpac, errf, &added);
    }
    // The clean-up depends on the hydrogens that were added and not on success, since a failed run
    // keeps those already bonded. Coordinates are completed only after a full success.
    if (added) {
        afterHydrogenChange(ep, INVAL_MOVE | INVAL_HADD, true, errf);
        if (result) addMissingCoordinates(ep, no2d != 0, no3d != 0, errf);
    }
    return result;
}

int TSaddSmilesHydrogens(EnsP ep, int skipbit, PropAccessP aropac, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess hpac, fpac, epac;
    if (!need(A_HYDROGENS_NEEDED, ep, errf, &hpac) || !need(A_FREE_ELECTRONS, ep, errf, &fpac) ||
        !need(A_ELEMENT, ep, errf, &epac))
        return 0;
    std::vector<AtomP> atoms;
    std::vector<int> counts;
    atoms.reserve(ep->a.n);
    counts.reserve(ep->a.n);
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        // Hydrogens do not receive hydrogens. A negative skipbit turns the bit test off; otherwise
        // it is a bit number in the flag word of the atom.
        if (ival(o, epac) == 1 || (skipbit >= 0 && (o->bits & (1u << skipbit)))) continue;
        // An atom flagged in aropac gets one hydrogen less than it needs, so a need of 2 becomes 1
        // and a need of 1 adds nothing.
        int n = ival(o, hpac) - (aropac && aropac->slot >= 0 && ival(o, *aropac) ? 1 : 0);
        if (n > 0) {
            atoms.push_back((AtomP)o);
            counts.push_back(n);
        }
    }
    // With nothing to add, the clean-up is skipped as well and computed values stay as they are.
    if (atoms.empty()) return 1;
    int result = 1;
    {
        ListLock lock(ep);
        int added = 0;
        result = addHydrogenRun(ep, atoms, counts, false, fpac, errf, &added);
    }
    afterHydrogenChange(ep, INVAL_MOVE | INVAL_HADD, true, errf);
    return result;
}

int TShstrip(ChemobjP cp, int keepspecial, int onlymarked, ErrorFuncP errf) {
    EnsP ep = ensembleOf(cp);
    if (!ep) return 0;
    const int kind = listTypeOf(cp);
    PropAccess epac, tpac, spac, molnum;
    if (!need(A_ELEMENT, ep, errf, &epac) || !need(A_TYPE, ep, errf, &tpac)) return 0;
    if (keepspecial && !need(A_HSPECIAL, ep, errf, &spac)) return 0;
    int label = 0;
    // The molecule number is fetched only for a molecule; molnum is not used for the other kinds.
    if (kind == LIST_MOLS && !moleculeScope(cp, ep, errf, &molnum, &label)) return 0;
    auto isH = [&](ChemobjP o) { return ival(o, epac) == 1 && ival(o, tpac) == ATYPE_NORMAL; };
    // The hydrogens are collected first, because deleting one takes it out of the very list that
    // is being walked.
    std::vector<AtomP> victims;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        if (!isH(o)) continue;
        if (kind == LIST_MOLS && ival(o, molnum) != label) continue;
        if (keepspecial && ival(o, spac)) continue;
        if (onlymarked && !(o->bits & 1u)) continue;
        if (kind == LIST_ATOMS) {
            AtomP h = (AtomP)o;
            // For a single atom, a hydrogen qualifies when its first bond leads to that atom. A
            // hydrogen without bonds belongs to no atom and stays.
            if (!h->nabonds || TSfindOtherBondAtom(h->bonds[0], h) != (AtomP)cp) continue;
        }
        victims.push_back((AtomP)o);
    }
    int removed = 0, result = 1;
    {
        ListLock lock(ep);
        for (size_t i = 0; i < victims.size(); ++i) {
            AtomP h = victims[i];
            if (!h) continue;
            if (TShydrogenOnlyMol(h, &tpac, &epac)) {
                /* the whole hydrogen-only molecule goes */
                std::vector<AtomP> comp{h};
                // The list grows while it is walked, so each atom reached has its own bonds
                // followed in turn. Indexes are used because push_back may move the storage.
                for (size_t k = 0; k < comp.size(); ++k)
                    for (int j = 0; j < comp[k]->nabonds; ++j) {
                        AtomP x = TSfindOtherBondAtom(comp[k]->bonds[j], comp[k]);
                        if (x && std::find(comp.begin(), comp.end(), x) == comp.end()) comp.push_back(x);
                    }
                for (AtomP x : comp) {
                    // Other hydrogens of this component may still be waiting in victims. Their
                    // entries are cleared so that they are not deleted a second time.
                    for (AtomP &v : victims)
                        if (v == x) v = nullptr;
                    if (!TSdeleteAtom(x, INVAL_HADD, 1, errf)) result = 0;
                    ++removed;
                }
                // When a molecule was given, it has just been removed entirely and nothing of it
                // is left to do.
                if (!result || kind == LIST_MOLS) break;
                continue;
            }
            if (!TSdeleteAtom(h, INVAL_HADD, 1, errf)) {
                result = 0;
                break;
            }
            ++removed;
        }
    }
    if (removed) {
        afterHydrogenChange(ep, INVAL_MOVE | INVAL_HADD, false, errf);
        // If cp is a molecule, it is itself an entry of the molecule list, so that list is left in
        // place.
        if (kind != LIST_MOLS) TSdestroyMolecules(ep, INVAL_MOL, errf);
    }
    return result;
}

/* ---- Bond editing ---- */

int TSeditBond(AtomP *a1, AtomP *a2, ErrorFuncP errf, BondEdit mode, int rebuild) {
    // The atoms are passed by address because a new bond can move them. They must differ and
    // belong to the same ensemble.
    if (!a1 || !a2 || !*a1 || !*a2 || *a1 == *a2) return 0;
    EnsP ep = ensembleOf((ChemobjP)*a1);
    if (!ep || ep != ensembleOf((ChemobjP)*a2)) return 0;
    PropAccess fpac, cpac, tpac, opac, typac;
    if (!need(A_FREE_ELECTRONS, ep, errf, &fpac) || !need(A_NOM_CHARGE, ep, errf, &cpac) ||
        !need(B_TYPE, ep, errf, &tpac) || !need(B_ORDER, ep, errf, &opac))
        return 0;
    TSinitPac(&typac, errf);
    TSgetPropertyAccess((PropCode)A_TYPE, &ep->a, nullptr, &typac);
    // The reference is worked out anew at each use, because *a1 and *a2 may have changed when a
    // bond was added.
    auto free1 = [&]() -> int & { return iref((ChemobjP)*a1, fpac); };
    auto free2 = [&]() -> int & { return iref((ChemobjP)*a2, fpac); };
    BondP b = TSfindBond(*a1, *a2, &tpac, BTYPE_NORMAL);
    auto order = [&]() -> int & { return iref((ChemobjP)b, opac); };
    /* deleting the bond gives each normal atom back its share (TSdeleteBond does that) */
    auto dropBond = [&]() {
        TSdeleteBond(b, INVAL_BCHNGE, 0, errf);
        b = nullptr;
    };
    // An existing normal bond is strengthened by one order; a new one is made only where there is
    // none.
    auto join = [&]() -> bool {
        if (b) {
            order() += 1;
            return true;
        }
        b = TSaddBond(a1, a2, BTYPE_NORMAL, 1, 0, errf, &tpac, &opac);
        return b != nullptr;
    };
    switch (mode) {
        case BEDIT_RCUT:
            if (!b) return 0;
            if (order() > 1) {
                // A double bond becomes a single bond, and each atom gets one of the two electrons
                // back. Charges do not change in this mode.
                order() -= 1;
                free1() += 1;
                free2() += 1;
            } else {
                dropBond();
            }
            break;
        case BEDIT_RJOIN:
            // Each atom has to supply one electron. This is tested before the bond is touched, so
            // a refusal leaves the structure as it was.
            if (free1() < 1 || free2() < 1) return 0;
            if (!join()) return 0;
            free1() -= 1;
            free2() -= 1;
            break;
        case BEDIT_CCUT:
            if (!b) return 0;
            if (order() > 1) {
                // Both electrons of the removed pair go to the second atom.
                order() -= 1;
                free2() += 2;
            } else {
                dropBond();
                // Deleting the bond returned one electron to each atom. Moving one across gives
                // the second atom two and the first none, the same outcome as in the branch for
                // higher orders.
                free2() += 1;
                free1() -= 1;
            }
            iref((ChemobjP)*a1, cpac) += 1;
            iref((ChemobjP)*a2, cpac) -= 1;
            break;
        case BEDIT_CJOIN: {
            // The second atom supplies both electrons of the new pair. It becomes more positive by
            // one and the first more negative by one, the reverse of BEDIT_CCUT.
            if (free2() < 2) return 0;
            if (!join()) return 0;
            free2() -= 2;
            iref((ChemobjP)*a1, cpac) -= 1;
            iref((ChemobjP)*a2, cpac) += 1;
            // The free electrons have just been set to match the new charge. They are locked while
            // the charge is tainted so that they are kept, and a lock that was there before is
            // left in place.
            const bool waslocked = (fpac.ctl->propdesc[fpac.slot].status & PD_LOCKED) != 0;
            TSlockPropInPac(&fpac);
            TStaintedProp(ep, (PropCode)A_NOM_CHARGE, 0, errf);
            if (!waslocked) TSunlockPropInPac(&fpac);
            break;
        }
        case BEDIT_RSEVER:
        case BEDIT_RCUTX:
            // The whole bond goes at once, whatever its order, while BEDIT_RCUT takes one order at
            // a time.
            if (!b) return 0;
            dropBond();
            break;
        case BEDIT_DSPLIT: {
            if (!b) return 0;
            PropAccess epac;
            if (!need(A_ELEMENT, ep, errf, &epac)) return 0;
            // The order has to be read before dropBond, which sets b to null.
            const int n = order();
            const int z1 = ival((ChemobjP)*a1, epac), z2 = ival((ChemobjP)*a2, epac);
            dropBond();
            // A bond of order n is replaced by n new single bonds on each side, and each new atom
            // has the element of the opposite partner. Splitting C=O puts two oxygens on the
            // carbon and two carbons on the oxygen, four new atoms in total.
            for (int i = 0; i < n; ++i) {
                for (int side = 0; side < 2; ++side) {
                    AtomP *host = side == 0 ? a1 : a2;
                    AtomP x;
                    {
                        kvor::PoolTarget pool(ep, &ep->a);
                        x = TScreateAtom(errf, ATOM_DEFAULT_BONDS);
                    }
                    if (!x) return 0;
                    if (!TSlinkAtom(x, ep, 0, errf)) {
                        if (x->control) TSunlinkChemobjFromControl(x->control, (ChemobjP)x);
                        TSfreeChemobjProps((ChemobjP)x, nullptr, errf);
                        TSfreeChemobj((ChemobjP)x);
                        return 0;
                    }
                    iref((ChemobjP)x, epac) = side == 0 ? z2 : z1;
                    TSinitAtomTableProps(x, errf);
                    PropAccess shell;
                    // The new atom starts with its shell electrons; the bond to the host then
                    // takes one from each of the two.
                    if (TSneed((PropCode)A_SHELLELECTRONS, ep, PCF_RECALC, errf, &shell)) iref((ChemobjP)x, fpac) = ival((ChemobjP)x, shell);
                    if (!TSaddBond(host, &x, BTYPE_NORMAL, 1, 0, errf, &tpac, &opac)) return 0;
                    iref((ChemobjP)*host, fpac) -= 1;
                    iref((ChemobjP)x, fpac) -= 1;
                    // The new atom is filled up with hydrogens, but coordinates are not completed
                    // for it: both last arguments suppress that.
                    if (!TShadd((ChemobjP)x, errf, 0, 0, H_ADD, nullptr, 1, 1)) return 0;
                    // TShadd cleans up after itself and can change which values are present, so
                    // access to the free electrons is taken again before the next round.
                    if (!need(A_FREE_ELECTRONS, ep, errf, &fpac)) return 0;
                }
            }
            TSclearFilters(&ep->a);
            break;
        }
        default:
            break;
    }
    TStaintedProp(ep, (PropCode)B_ORDER, 0, errf);
    TStaintedProp(ep, (PropCode)A_FREE_ELECTRONS, 0, errf);
    /* values computed from the bonds (valences, hydrogen needs, the SMILES text) go as well */
    TScheckEnsProps(ep, INVAL_BCHNGE);
    // Without rebuild the molecules and rings are left for the caller to renew, which saves the
    // work when many bonds are edited in a row.
    if (rebuild) {
        if (!TSbuildMolecules(ep, errf)) return 0;
        return TSbuildRings(ep, errf);
    }
    return 1;
}

int TSrecodeNitro(EnsP ep, ErrorFuncP errf, NitroStyle style) {
    if (style == NITROSTYLE_IGNORE) return 1;
    if (!ep) return 0;
    PropAccess epac, cpac, fpac, opac, tpac;
    if (!need(A_ELEMENT, ep, errf, &epac) || !need(A_NOM_CHARGE, ep, errf, &cpac) ||
        !need(A_FREE_ELECTRONS, ep, errf, &fpac) || !need(B_ORDER, ep, errf, &opac) || !need(B_TYPE, ep, errf, &tpac))
        return 0;
    PropStaticP xyz = TSgetPropDefinition((PropCode)A_XYZ, 0);
    PropAccess xpac;
    TSinitPac(&xpac, errf);
    // Coordinates do not depend on how the electrons are drawn. They are locked during the edits,
    // but only if they were not locked before, so that the unlock at the end does not remove a
    // foreign lock.
    bool xyzlock = xyz && TSfindPropOnCtl(xyz, &ep->a, 1, nullptr, &xpac) && xpac.slot >= 0 &&
                   !(ep->a.propdesc[xpac.slot].status & PD_LOCKED);
    if (xyzlock) TSlockPropInPac(&xpac);
    int result = 1;
    std::vector<AtomP> nitrogens;
    for (ChemobjP o = ep->a.first; o; o = o->next)
        if (ival(o, epac) == 7 && ((AtomP)o)->nabonds >= 2) nitrogens.push_back((AtomP)o);
    for (AtomP n : nitrogens) {
        // The neighbours are sorted into roles: o1 and o2 are oxygens with the orders or1 and or2,
        // nn is a nitrogen with the order on, and s is the sum of the bond orders. The variable y
        // is set by another element with a multiple bond; x can be that neighbour or nn.
        AtomP o1 = nullptr, o2 = nullptr, nn = nullptr, x = nullptr, y = nullptr;
        int or1 = 0, or2 = 0, on = 0, s = 0;
        for (int i = 0; i < n->nabonds; ++i) {
            BondP b = n->bonds[i];
            if (b->pval[tpac.slot].l != BTYPE_NORMAL) continue;
            AtomP l = TSfindOtherBondAtom(b, n);
            if (!l) continue;
            int o = b->pval[opac.slot].l, z = ival((ChemobjP)l, epac);
            s += o;
            if (z == 8) {
                if (!o1) o1 = l, or1 = o;
                else o2 = l, or2 = o;
            } else if (z == 7) {
                nn = l, on = o;
                x = l;
            } else if (o > 1) {
                x = l;
                y = l;
            }
        }
        // A copy is passed to TSeditBond, which may replace the pointer.
        AtomP a1 = n;
        AtomP target = nullptr;
        BondEdit mode = BEDIT_CCUT;
        if (!o1) {
            if (!nn || !y) continue;
            // This is the diazo case. For C=N#N the sum is 2 + 3 = 5; the cut lowers the triple
            // bond to a double bond and gives the middle nitrogen +1 and the end nitrogen -1. The
            // other branch turns C=N=N with a sum of 4 back by joining a pair from the end
            // nitrogen.
            if (style == NITROSTYLE_IONIC && on == 3 && s > 4) target = nn;
            else if (style == NITROSTYLE_PENTA && on == 2 && s < 5) target = nn, mode = BEDIT_CJOIN;
        } else if (style == NITROSTYLE_IONIC) {
            // Below a sum of 5 the nitrogen is not written with five bonds, and nothing is cut.
            // With a sum of 5 or more but only single bonds to oxygen, the excess lies at x, and
            // that bond is reduced.
            if (s < 5 || (or1 < 2 && or2 < 2)) {
                if (x && s >= 5) target = x;
            } else if (!o2) {
                if (or1 >= 2) target = o1;
            } else {
                // For a nitro group with two double bonds the orders are 1 + 2 + 2 = 5. The first
                // oxygen is chosen, its bond becomes single, and the charges become +1 on nitrogen
                // and -1 on that oxygen.
                target = or1 < 2 ? o2 : o1;
            }
        } else if (s <= 4 && o2) {
            // In the ionic form the orders are 1 + 2 + 1 = 4. The oxygen with the single bond
            // gives a pair, which makes both oxygen bonds double and takes the charges away.
            mode = BEDIT_CJOIN;
            target = or1 == 1 ? o1 : or2 == 1 ? o2 : nullptr;
        }
        if (!target) continue;
        if (!TSeditBond(&a1, &target, errf, mode, 0)) {
            result = 0;
            break;
        }
        // TSeditBond taints these properties, so they are brought up to date before the next
        // nitrogen is read.
        if (!need(A_FREE_ELECTRONS, ep, errf, &fpac) || !need(B_ORDER, ep, errf, &opac) ||
            !need(A_NOM_CHARGE, ep, errf, &cpac)) {
            result = 0;
            break;
        }
    }
    if (xyzlock) TSunlockPropInPac(&xpac);
    return result;
}

// The result is the number of hydrogens added or removed, so 0 means that nothing had to be done;
// -1 tells of a failure before any change.
int TSuncharge(EnsP ep, ErrorFuncP errf) {
    if (!ep) return -1;
    PropAccess epac, cpac, tpac, typac, vpac, fpac, gpac;
    if (!need(A_ELEMENT, ep, errf, &epac) || !need(A_NOM_CHARGE, ep, errf, &cpac) || !need(B_TYPE, ep, errf, &tpac) ||
        !need(A_TYPE, ep, errf, &typac) || !need(A_VALENCE, ep, errf, &vpac) ||
        !need(A_FREE_ELECTRONS, ep, errf, &fpac) || !need(A_IUPAC_GROUP, ep, errf, &gpac))
        return -1;
    /* valid coordinates stay while hydrogens come and go */
    std::vector<std::pair<PropAccess, bool>> coordlocks;
    for (PropCode pid : {A_XY, A_XYZ}) {
        PropAccess pac;
        TSinitPac(&pac, errf);
        if (TSgetPropertyAccess(pid, &ep->a, nullptr, &pac) && pac.slot >= 0 &&
            (ep->a.propdesc[pac.slot].status & PD_VALID)) {
            bool was = (ep->a.propdesc[pac.slot].status & PD_LOCKED) != 0;
            TSlockPropInPac(&pac);
            coordlocks.push_back({pac, was});
        }
    }
    // The atoms are listed beforehand, so hydrogens added on the way are not visited themselves.
    std::vector<AtomP> atoms;
    for (ChemobjP o = ep->a.first; o; o = o->next) atoms.push_back((AtomP)o);
    int changes = 0;
    // The entries are compared by address only, since the atoms behind them no longer exist.
    std::vector<AtomP> gone; /* hydrogens taken away on the way */
    {
        ListLock lock(ep);
        for (AtomP a : atoms) {
            if (std::find(gone.begin(), gone.end(), a) != gone.end()) continue;
            ChemobjP o = (ChemobjP)a;
            const int g = ival(o, gpac);
            // Only normal atoms of groups 1, 2 and 13 to 17 are treated; metals of the middle
            // groups keep their charges.
            if (ival(o, typac) != ATYPE_NORMAL || !(g == 1 || g == 2 || (g >= 13 && g <= 17))) continue;
            int &q = iref(o, cpac);
            const int z = ival(o, epac);
            auto addH = [&]() -> bool {
                // The heavy atom may move when it is bonded. The new address is stored in a, and
                // the code below reads its charge through a again instead of using q.
                AtomP at = a;
                AtomP h = TSaddSingleHydrogen(ep, &at, errf);
                if (!h) return false;
                a = at;
                // The one electron of the hydrogen goes into the bond. What the heavy atom gives
                // differs from case to case and is settled by the caller.
                iref((ChemobjP)h, fpac) -= 1;
                ++changes;
                return true;
            };
            auto dropH = [&]() -> bool {
                for (int i = 0; i < a->nabonds; ++i) {
                    BondP b = a->bonds[i];
                    if (b->pval[tpac.slot].l != BTYPE_NORMAL) continue;
                    AtomP h = TSfindOtherBondAtom(b, a);
                    // The first hydrogen on a normal bond is taken. If there is none, the result
                    // is false and the charge of the atom stays.
                    if (!h || ival((ChemobjP)h, epac) != 1) continue;
                    /* the bond's electron stays with the atom: the charge goes, the lone pair returns */
                    gone.push_back(h);
                    if (!TSdeleteAtom(h, INVAL_HADD, 1, errf)) return false;
                    ++changes;
                    return true;
                }
                return false;
            };
            /* free electrons follow each step: a proton taken up uses a lone pair of the atom,
             * a hydride gives the bond both electrons, a proton given off leaves its pair */
            if (q < 0) {
                // An oxide ion with charge -2 and 8 free electrons takes up two hydrogens and ends
                // with charge 0 and 4 free electrons. The loop also ends when a hydrogen cannot be
                // added.
                while (iref((ChemobjP)a, cpac) < 0 && addH()) {
                    iref((ChemobjP)a, cpac) += 1;
                    iref((ChemobjP)a, fpac) -= 2;
                }
            } else if (q > 0) {
                // Positive carbon and silicon take up hydrides until they are neutral. Their own
                // free electrons are not touched, because the added hydrogen stands for both
                // electrons of the bond.
                if (z == 6 || z == 14) {
                    while (iref((ChemobjP)a, cpac) > 0 && addH()) iref((ChemobjP)a, cpac) -= 1;
                } else if (z == 7 || ((z == 8 || z == 16) && ival(o, vpac) > 2)) {
                    // One hydrogen at most is removed. In NH4 with charge +1, deletion returns one
                    // electron to the nitrogen and the second is added here, which restores the
                    // lone pair and makes the atom neutral.
                    if (dropH()) {
                        iref((ChemobjP)a, cpac) -= 1;
                        iref((ChemobjP)a, fpac) += 1;
                    }
                } else if ((z == 8 || z == 16) && ival(o, vpac) < 2) {
                    // An oxygen or sulfur with too few bonds takes up one hydride instead of
                    // giving off a hydrogen.
                    if (addH()) iref((ChemobjP)a, cpac) -= 1;
                }
            }
        }
    }
    if (changes) {
        afterHydrogenChange(ep, INVAL_ACHNGE | INVAL_BCHNGE | INVAL_MOVE | INVAL_HADD, true, errf);
        addMissingCoordinates(ep, false, false, errf);
        TSdestroyMolecules(ep, INVAL_MOL, errf);
        TSdestroySecondaryAttachments(ep, errf);
    }
    // Only locks set by this function are removed. This waits until the clean-up is over, since
    // that is what could invalidate the coordinates.
    for (auto &[pac, was] : coordlocks)
        if (!was) TSunlockPropInPac(&pac);
    return changes;
}

int TSresolveMultibondedHydrogen(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess epac, tpac, opac, fpac;
    if (!need(A_ELEMENT, ep, errf, &epac) || !need(B_TYPE, ep, errf, &tpac) || !need(B_ORDER, ep, errf, &opac) ||
        !need(A_FREE_ELECTRONS, ep, errf, &fpac))
        return 0;
    bool changed = false;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP h = (AtomP)o;
        // Only a hydrogen with two or more bonds can be a bridge.
        if (ival(o, epac) != 1 || h->nabonds < 2) continue;
        std::vector<std::pair<AtomP, BondP>> nb;
        for (int i = 0; i < h->nabonds; ++i)
            if (h->bonds[i]->pval[tpac.slot].l == BTYPE_NORMAL)
                if (AtomP x = TSfindOtherBondAtom(h->bonds[i], h)) nb.push_back({x, h->bonds[i]});
        // A neighbour takes part in one pair at most. If three neighbours are all bonded to each
        // other, the first two form the pair and the third keeps its bond to the hydrogen.
        std::vector<char> used(nb.size(), 0);
        for (size_t i = 0; i < nb.size(); ++i)
            for (size_t j = i + 1; j < nb.size() && !used[i]; ++j) {
                if (used[j]) continue;
                // The pair is resolved only if the two neighbours are joined by a normal bond of
                // their own; without one the hydrogen stays as it is.
                BondP link = TSfindBond(nb[i].first, nb[j].first, &tpac, BTYPE_NORMAL);
                if (!link || link->pval[tpac.slot].l != BTYPE_NORMAL) continue;
                link->pval[opac.slot].l += 1;
                for (BondP hb : {nb[i].second, nb[j].second}) {
                    // Both bonds to the hydrogen become complex bonds of order 0, so they no
                    // longer count as electron pairs, while the direct bond between the neighbours
                    // gains one order.
                    hb->pval[opac.slot].l = 0;
                    hb->pval[tpac.slot].l = BTYPE_COMPLEX;
                }
                // The two electrons that the hydrogen had put into its bonds are entered as free
                // again.
                iref(o, fpac) += 2;
                used[i] = used[j] = 1;
                changed = true;
            }
    }
    if (changed) TScheckEnsProps(ep, INVAL_BCHNGE);
    return 1;
}

/* ---- Stereo bookkeeping ---- */

int set_all_stereo_pure(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    struct Pair {
        PropCode info, rac;
        ControlP ctl;
    } pairs[] = {{A_STEREOINFO, A_RACEMAT, &ep->a}, {B_STEREOINFO, B_RACEMAT, &ep->b}};
    // Atoms and bonds are treated by the same code, and a kind without stereo information is
    // passed over.
    for (const Pair &p : pairs) {
        PropAccess ipac, rpac;
        TSinitPacs(errf, &ipac, &rpac, (PropAccessP) nullptr);
        if (!TSgetPropertyAccess(p.info, p.ctl, nullptr, &ipac) || ipac.slot < 0) continue;
        // The property is attached before it is known whether any object needs it; if none has
        // stereo information it is removed again below.
        if (!TSattachProp(p.rac, ep, 1, errf, &rpac)) return 0;
        int set = 0;
        for (ChemobjP o = p.ctl->first; o; o = o->next)
            if (o->pval[ipac.slot].l) {
                o->pval[rpac.slot].l = RACINFO_PURE;
                ++set;
            }
        if (!set) TSzapProp(ep, p.rac, 0, 0, 0, errf);
        else TSpacSetPropStatus(&rpac, 1, PROP_ORIGIN_COMPUTED, -1);
    }
    return 1;
}

int stereo_definition_info(EnsP ep, ErrorFuncP errf, int *natoms, int *nbonds) {
    if (natoms) *natoms = 0;
    if (nbonds) *nbonds = 0;
    if (!ep) return 0;
    struct Pair {
        PropCode info, rac;
        ControlP ctl;
        int *out;
    } pairs[] = {{A_STEREOINFO, A_RACEMAT, &ep->a, natoms}, {B_STEREOINFO, B_RACEMAT, &ep->b, nbonds}};
    for (const Pair &p : pairs) {
        PropAccess ipac, rpac;
        TSinitPacs(errf, &ipac, &rpac, (PropAccessP) nullptr);
        if (!TSgetPropertyAccess(p.info, p.ctl, nullptr, &ipac) || ipac.slot < 0) continue;
        // The property may be present but not valid, in which case its values must not be read and
        // every object with stereo information is counted.
        bool racvalid = TSgetPropertyAccess(p.rac, p.ctl, nullptr, &rpac) && rpac.slot >= 0 &&
                        (p.ctl->propdesc[rpac.slot].status & PD_VALID);
        int n = 0;
        for (ChemobjP o = p.ctl->first; o; o = o->next)
            if (o->pval[ipac.slot].l && (!racvalid || o->pval[rpac.slot].l > 1)) ++n;
        // The two counters are optional, and both were set to 0 at the start, so a kind without
        // stereo information reports 0.
        if (p.out) *p.out = n;
    }
    return 1;
}

/* ---- History ---- */

int TSenlargeHistory(EnsP ep, PropAccessP pac, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess local;
    // With a null pac a local record is used; otherwise the caller gets the access back filled in,
    // as TSaddHistory needs it.
    PropAccessP p = pac ? pac : &local;
    TSinitPac(p, errf);
    if (!TSgetPropertyAccess((PropCode)E_HISTORY, &ep->e, nullptr, p) || p->slot < 0) {
        if (!TSattachProp((PropCode)E_HISTORY, ep, 1, errf, p)) return 0;
    }
    int pf = TSgetNamedFieldIndex(p->ps, "program");
    if (pf < 0) return 0;
    PropValueP v = &ep->pval[p->slot];
    // The length of the program field is taken as the number of entries in the whole record.
    int n = v->c.fields ? (int)v->c.fields[pf].zv.size : 0;
    // A failed resize is an error only if the field array exists. If it does not, the array is
    // made first and the resize is tried again.
    if (!TSresizeCompoundArrays(v, n + 1, errf) && !(v->c.fields == nullptr)) return 0;
    if (!v->c.fields) {
        /* a fresh value: its field array is made on first resize */
        if (!TSresizeNamedCompoundField(p, (ChemobjP)ep, "program", n + 1)) return 0;
        if (!TSresizeCompoundArrays(v, n + 1, errf)) return 0;
    }
    // The result is the new number of entries, so the new one has the index n - 1. It is at least
    // 1 on success, which leaves 0 free to report failure.
    return n + 1;
}

int TSaddHistory(EnsP ep, PropAccessP pac, ErrorFuncP errf) {
    PropAccess local;
    PropAccessP p = pac ? pac : &local;
    int n = TSenlargeHistory(ep, p, errf);
    if (!n) return 0;
    PropValueP v = &ep->pval[p->slot];
    // A field that the definition lacks, or one that is shorter than the record, is passed over in
    // silence. The text is duplicated because the vector owns its strings, and a text already in
    // that place is released.
    auto setText = [&](const char *field, const char *text) {
        int f = TSgetNamedFieldIndex(p->ps, field);
        if (f < 0 || !v->c.fields) return;
        ZVec &z = v->c.fields[f].zv;
        if ((int)z.size < n) return;
        free(z.elements[n - 1]);
        z.elements[n - 1] = text ? strdup(text) : nullptr;
    };
    auto setInt = [&](const char *field, long value) {
        int f = TSgetNamedFieldIndex(p->ps, field);
        if (f < 0 || !v->c.fields) return;
        IVec &z = v->c.fields[f].iv;
        if ((int)z.size < n) return;
        z.elements[n - 1] = (int32_t)value;
    };
    char patch[16];
    snprintf(patch, sizeof patch, "%03d", mdata.patchlevel);
    // A running script is entered under its own name in preference to that of the program.
    setText("program", mdata.script ? mdata.script : mdata.pgm);
    setText("version", mdata.version);
    setText("patchlevel", patch);
    setInt("pgmdate", mdata.date);
    setText("user", mdata.user);
    setInt("date", (long)time(nullptr));
    setText("machine", mdata.hostname);
    TSpacSetPropStatus(p, 1, PROP_ORIGIN_COMPUTED, -1);
    return 1;
}

int TSremoveHistory(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess pac;
    TSinitPac(&pac, errf);
    // No history, or an empty one, counts as success, because there is nothing to remove.
    if (!TSgetPropertyAccess((PropCode)E_HISTORY, &ep->e, nullptr, &pac) || pac.slot < 0) return 1;
    PropValueP v = &ep->pval[pac.slot];
    if (!v->c.fields || !pac.ps->cpdinfo.field_types) return 1;
    for (int i = 0; i < pac.ps->cpdinfo.nfields; ++i) {
        PropValue &f = v->c.fields[i];
        // An empty field is skipped, as its last index would be -1.
        if (f.iv.size == 0) continue;
        // The strings of a text vector are allocated one by one, so the last one has to be
        // released before the size drops below it.
        if (pac.ps->cpdinfo.field_types[i] == P_ZVEC) {
            free(f.zv.elements[f.zv.size - 1]);
            f.zv.elements[f.zv.size - 1] = nullptr;
        }
        // The size is lowered through iv for every type of vector, which relies on the size lying
        // in the same place in all of them. The array itself is not made smaller.
        f.iv.size -= 1;
    }
    return 1;
}

/* ---- Vectors ---- */

int TSappendStringVector(ChemobjP cp, PropAccessP pac, const char *text, ErrorFuncP errf) {
    if (!cp || !pac || pac->slot < 0 || !text) return 0;
    while (isspace((unsigned char)*text)) ++text;
    std::string s(text);
    // Of a quoted text the part up to the next quote is kept, and what follows is dropped: "abc"
    // def becomes abc. Without a closing quote the rest is kept in full.
    if (!s.empty() && s[0] == '"') {
        s.erase(0, 1);
        size_t q = s.find('"');
        if (q != std::string::npos) s.erase(q);
    }
    // A text made up of blanks and question marks stands for no value. It is accepted but not
    // stored.
    if (s.find_first_not_of(" \t\n?") == std::string::npos) return 1;
    ZVec &z = cp->pval[pac->slot].zv;
    // A free entry inside the vector is filled before the vector grows, so the text does not
    // always end up last.
    for (uint32_t i = 0; i < z.size; ++i)
        if (!z.elements[i]) {
            z.elements[i] = strdup(s.c_str());
            return z.elements[i] ? 1 : TSerror(errf, 1);
        }
    char **e = (char **)realloc(z.elements, (z.size + 1) * sizeof(char *));
    if (!e) return TSerror(errf, 1);
    // The new address must be stored at once, because realloc has given up the old one. The size
    // is raised only after the text has been duplicated, so a failure leaves no counted entry
    // without a string.
    z.elements = e;
    z.elements[z.size] = strdup(s.c_str());
    if (!z.elements[z.size]) return TSerror(errf, 1);
    z.size++;
    return 1;
}

int TSmergeVector(PropValueP target, PropValueP source, PropStaticP ps, int copy, ErrorFuncP errf) {
    if (!target || !source || !ps) return 0;
    if (source->iv.size == 0) return 1;
    PropValue src = *source;
    // With copy set the source keeps its value and a duplicate is merged. Otherwise the target
    // takes over the memory, and the source is set to null so that it does not own it as well.
    if (copy) {
        if (!TSdupPropValue(&src, source, ps->pvtype, errf)) return 0;
    } else {
        *source = pv_null;
    }
    if (target->iv.size == 0) {
        // The target may still hold an allocated array in spite of its size of 0; it is released
        // before the merged value moves in whole.
        TSfreePropValue(target, ps->pvtype, errf);
        *target = src;
        return 1;
    }
    const uint32_t oldn = target->iv.size, add = src.iv.size;
    if (ps->pvtype == P_ZVEC) {
        char **e = (char **)realloc(target->zv.elements, (oldn + add) * sizeof(char *));
        if (!e) return TSerror(errf, 1);
        target->zv.elements = e;
        // Only the pointers are copied, so the strings now belong to the target.
        memcpy(e + oldn, src.zv.elements, add * sizeof(char *));
        target->zv.size = oldn + add;
        free(src.zv.elements); /* the texts moved over */
        return 1;
    }
    if (!TSresizePropArray(target, (int)(oldn + add), ps->pvtype, errf)) return 0;
    size_t esize = 0;
    switch (ps->pvtype) {
        case P_CVEC: esize = 1; break;
        case P_SVEC: esize = 2; break;
        case P_IVEC: case P_FVEC: esize = 4; break;
        case P_DVEC: esize = 8; break;
        case P_XYVEC: esize = sizeof(CoXY); break;
        case P_BVEC: esize = 0; break;
        default: esize = 4;
    }
    // The new elements are placed right behind the old ones. For 2 integers followed by 3 more, 12
    // bytes are written from byte 8 on.
    if (esize) memcpy((char *)target->iv.elements + oldn * esize, src.iv.elements, add * esize);
    // The elements were copied by value, so the array of the merged part can be released
    // completely.
    TSfreePropValue(&src, ps->pvtype, errf);
    return 1;
}

/* ---- 3D hydrogen placement ---- */

int TSaddArbitraryHydrogen3D(PropAccessP xyz, PropAccessP, AtomP heavy, AtomP h, double len) {
    if (!heavy || !h || !hasPos(heavy, xyz)) return 0;
    return setPos(h, xyz, pos(heavy, xyz) + V3{len, 0, 0});
}

int TSaddSPHydrogen3D(PropAccessP xyz, PropAccessP typepac, AtomP heavy, AtomP h, double len) {
    if (!heavy || !h || !hasPos(heavy, xyz)) return 0;
    auto l = placedLigands(heavy, xyz, typepac, {h});
    if (l.empty()) return 0;
    V3 a = pos(heavy, xyz);
    // The hydrogen continues the line from the ligand through the atom. With the ligand at x =
    // -1.2 and the atom at 0, a length of 1.1 puts it at x = 1.1.
    return setPos(h, xyz, a + unit(a - pos(l[0], xyz), len));
}

int TSaddSP2Hydrogen3D(PropAccessP xyz, PropAccessP typepac, AtomP heavy, AtomP h, double len) {
    if (!heavy || !h || !hasPos(heavy, xyz)) return 0;
    auto l = placedLigands(heavy, xyz, typepac, {h});
    V3 a = pos(heavy, xyz);
    /* the bisector of the two bond directions, whatever the bond lengths */
    if (l.size() >= 2)
        return setPos(h, xyz, a + unit(unit(a - pos(l[0], xyz), 1.0) + unit(a - pos(l[1], xyz), 1.0), len));
    // One ligand gives no plane, so the bond direction is turned by 120 degrees in the x-y plane.
    if (l.size() == 1) return setPos(h, xyz, a + rotz(unit(pos(l[0], xyz) - a, len), 120.0));
    return 0;
}

int TSaddTertiaryHydrogen3D(PropAccessP xyz, PropAccessP typepac, AtomP heavy, AtomP h, double len) {
    if (!heavy || !h || !hasPos(heavy, xyz)) return 0;
    auto l = placedLigands(heavy, xyz, typepac, {h});
    // Three positioned ligands are required. If there are more, the first three in bond order
    // decide.
    if (l.size() < 3) return 0;
    V3 a = pos(heavy, xyz), s;
    // Unit vectors are added so that a long bond does not weigh more than a short one. The
    // hydrogen then points away from their sum.
    for (int i = 0; i < 3; ++i) s = s + unit(pos(l[i], xyz) - a, 1.0);
    return setPos(h, xyz, a + unit(s * -1.0, len));
}

int TSaddMethylHydrogen3D(PropAccessP xyz, PropAccessP typepac, AtomP heavy, AtomP h, double len) {
    if (!heavy || !h || !hasPos(heavy, xyz)) return 0;
    auto l = placedLigands(heavy, xyz, typepac, {h});
    if (l.empty()) return 0;
    V3 a = pos(heavy, xyz), L = pos(l[0], xyz);
    // The ligands of the neighbour show how the chain runs on. The atom itself and the hydrogen
    // are left out, so that an actual third atom is found.
    auto m = placedLigands(l[0], xyz, typepac, {heavy, h});
    // The new bond runs parallel to the line from the third atom to the neighbour, which puts the
    // hydrogen opposite that atom and repeats the angle at the neighbour.
    if (!m.empty()) return setPos(h, xyz, a + unit(L - pos(m[0], xyz), len));
    // With no third atom to follow, the bond to the neighbour is turned by 109.5 degrees, the
    // tetrahedral angle.
    return setPos(h, xyz, a + rotz(unit(L - a, len), 109.5));
}

int TSaddMethylene(PropAccessP xyz, PropAccessP typepac, AtomP heavy, AtomP h1, AtomP h2, double len) {
    if (!heavy || !h1 || !hasPos(heavy, xyz)) return 0;
    auto l = placedLigands(heavy, xyz, typepac, {h1, h2});
    if (l.size() < 2) return 0;
    V3 z = pos(heavy, xyz);
    // Here the centre of the plane and the atom that receives the hydrogens are the same;
    // TSaddVinylHydrogens3D passes two different atoms.
    return placeMethylene(xyz, z, pos(l[0], xyz), pos(l[1], xyz), z, h1, h2, len);
}

int TSaddMethyleneHydrogens3D(PropAccessP xyz, PropAccessP typepac, AtomP heavy, AtomP h1, AtomP h2, double len) {
    return TSaddMethylene(xyz, typepac, heavy, h1, h2, len);
}

int TSaddVinylHydrogens3D(PropAccessP xyz, PropAccessP typepac, AtomP heavy, AtomP h1, AtomP h2, double len) {
    if (!heavy || !h1 || !h2 || !hasPos(heavy, xyz)) return 0;
    auto ligs = placedLigands(heavy, xyz, typepac, {h1, h2});
    if (ligs.empty()) return 0;
    AtomP L = ligs[0];
    V3 a = pos(heavy, xyz), Lp = pos(L, xyz);
    auto ab = placedLigands(L, xyz, typepac, {heavy});
    auto bothRotated = [&]() {
        V3 u = unit(Lp - a, len);
        return setPos(h1, xyz, a + rotz(u, 120.0)) && setPos(h2, xyz, a + rotz(u, -120.0));
    };
    // Each hydrogen is set parallel to the line from one ligand of the neighbour, which keeps both
    // of them in the plane of the double bond.
    if (ab.size() >= 2) {
        return setPos(h1, xyz, a + unit(Lp - pos(ab[0], xyz), len)) &&
               setPos(h2, xyz, a + unit(Lp - pos(ab[1], xyz), len));
    }
    // The neighbour has no further positioned ligand, so the plane is free and the hydrogens go to
    // both sides of the bond at 120 degrees.
    if (ab.empty()) return bothRotated() ? 1 : 0;
    PropAccess allene;
    TSinitPac(&allene, nullptr);
    EnsP ep = ensembleOf((ChemobjP)heavy);
    int alleneval = 0;
    if (ep && TSgetPropertyAccess((PropCode)A_ALLENE, &ep->a, nullptr, &allene) && allene.slot >= 0)
        alleneval = ival((ChemobjP)heavy, allene);
    if (alleneval == 0) {
        // The order matters: the first hydrogen is placed opposite the ligand of the neighbour,
        // and then counts as the second positioned ligand from which the other one is worked out.
        return TSaddMethylHydrogen3D(xyz, typepac, heavy, h1, len) && TSaddSP2Hydrogen3D(xyz, typepac, heavy, h2, len)
                   ? 1
                   : 0;
    }
    AtomP e1 = nullptr, e1n = nullptr, e = nullptr, en = nullptr;
    PropAccess opac;
    TSinitPac(&opac, nullptr);
    if (ep) TSgetPropertyAccess((PropCode)B_ORDER, &ep->b, nullptr, &opac);
    if (!TSgetAlleneAtoms(heavy, &allene, typepac, &opac, nullptr, &e1, &e1n, &e, &en)) return 0;
    // The two ends may come back in either order. After the swap e is the end away from the atom
    // being filled, and en is its neighbour in the chain.
    if (e == heavy) std::swap(e, e1), std::swap(en, e1n);
    if (!e) return 0;
    // The ligands at the far end fix the plane of the whole chain. The chain neighbour is left out
    // because it lies on the axis.
    auto pq = placedLigands(e, xyz, typepac, {en});
    if (pq.empty()) return bothRotated() ? 1 : 0;
    if (alleneval == 2) {
        if (pq.size() < 2) {
            /* a further ligand of the far end without a position is placed first and serves as Q;
             * with none there is no plane to span and the placement fails cleanly */
            AtomP q = nullptr;
            for (int i = 0; i < e->nabonds && !q; ++i) {
                AtomP x = TSfindOtherBondAtom(e->bonds[i], e);
                if (x && x != en && x != pq[0] && x != h1 && x != h2) q = x;
            }
            if (!q || !TSaddSP2Hydrogen3D(xyz, typepac, e, q, len)) return 0;
            pq.push_back(q);
        }
        // The directions are worked out at the far end but applied at the near atom, so the
        // hydrogens stand across the plane of the ligands there.
        return placeMethylene(xyz, pos(e, xyz), pos(pq[0], xyz), pos(pq[1], xyz), a, h1, h2, len);
    }
    // For the other values the hydrogens lie in the same plane as the ligands of the far end. The
    // first is set parallel to a bond there, and the second follows from it and the neighbour.
    return setPos(h1, xyz, a + unit(pos(e, xyz) - pos(pq[0], xyz), len)) &&
                   TSaddSP2Hydrogen3D(xyz, typepac, heavy, h2, len)
               ? 1
               : 0;
}

}  // extern "C"
