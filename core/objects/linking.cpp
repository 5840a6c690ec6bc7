/* Atom and bond linking: creating atoms, bonds, molecules, rings and other atom-storing objects
 * inside an ensemble, numbering them, growing atom and bond records (which moves them) with every
 * reference the object model keeps, and reaction membership. */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objmodel.h"
#include "pool.h"

using namespace kvor;

namespace {

/* The access record of a property on a list, attaching it (with defaults when asked) when missing. */
bool takeProperty(PropCode pid, EnsP ep, ControlP ctl, bool setdefault, ErrorFuncP errf, PropAccessP pac) {
    TSinitPac(pac, errf);
    if (TSgetPropertyAccess(pid, ctl, errf, pac)) return true;
    return TSattachProp(pid, ep, setdefault ? 1 : 0, errf, pac) != 0;
}

/* Replaces every reference to old by nu in the object's atom storage. */
void patchAtomStore(ControlP ctl, ChemobjP o, AtomP old, AtomP nu) {
    if (listType(ctl) == LIST_SPHERE) {
        auto *sp = (SphereP)o;
        if (sp->atom == old) sp->atom = nu;
        return;
    }
    auto *as = (AtomSetP)o;
    for (int i = 0; i < as->natoms; ++i)
        if (as->atoms[i] == old) as->atoms[i] = nu;
}

void patchAtomLists(EnsP ep, AtomP old, AtomP nu) {
    auto visit = [&](ControlP ctl) {
        if (!ctl || !ctl->typeinfo || !ctl->typeinfo->stores_atoms || !ctl->n) return;
        for (ChemobjP o = ctl->first; o; o = o->next) patchAtomStore(ctl, o, old, nu);
    };
    visit(&ep->a);
    visit(&ep->b);
    visit(&ep->e);
    visit(&ep->m);
    visit(&ep->r);
    for (int i = 0; i < ep->nauxctl; ++i) visit(ep->auxctl[i]);
}

/* Undoes a bond that could not be completed: references, values, membership, record. */
void discardBond(EnsP ep, BondP bp, int linked, ErrorFuncP errf) {
    for (int i = 0; i < linked; ++i)
        if (bp->atoms[i]) TSdeleteAtomBondRefs(bp->atoms[i], bp);
    TSfreeChemobjProps((ChemobjP)bp, nullptr, errf);
    TSunlinkChemobjFromControl(&ep->b, (ChemobjP)bp);
    TSfreeChemobj((ChemobjP)bp);
}

/* Grows a record with a trailing pointer array by k entries; every reference follows. */
template <typename T>
T *enlargeRecord(T *old, size_t offset, uint16_t T::*cap, int k, ErrorFuncP errf) {
    if (!old) return nullptr;
    if (k <= 0) return old;
    size_t oldcap = old->*cap;
    if (oldcap + (size_t)k > 0xffff) {
        TSerror(errf, 1);
        return nullptr;
    }
    auto *nu = (T *)regrowRecord((ChemobjP)old, offset + oldcap * sizeof(void *), offset + (oldcap + (size_t)k) * sizeof(void *));
    if (!nu) {
        TSerror(errf, 1);
        return nullptr;
    }
    nu->*cap = (uint16_t)(oldcap + (size_t)k);
    TSupdateControlAfterResize((ChemobjP)nu, (ChemobjP)old);
    freeRecordBlock((ChemobjP)old);
    return nu;
}

}  // namespace

extern "C" {

/* Moves every reference the object model keeps from the old record to the new one. */
int TSupdateControlAfterResize(ChemobjP nu, ChemobjP old) {
    if (!nu || !old || nu == old) return 1;
    ControlP ctl = old->control;
    if (!ctl) return 1;
    if (nu->prev) nu->prev->next = nu; else if (ctl->first == old) ctl->first = nu;
    if (nu->next) nu->next->prev = nu; else if (ctl->last == old) ctl->last = nu;
    if (ctl->first == old) ctl->first = nu;
    if (ctl->last == old) ctl->last = nu;
    int lt = listType(ctl);
    if (lt == LIST_ATOMS) {
        auto *na = (AtomP)nu;
        if (EnsP ep = ownerEnsemble(ctl)) patchAtomLists(ep, (AtomP)old, na);
        for (int i = 0; i < na->nabonds; ++i) {
            BondP bp = na->bonds[i];
            if (!bp) continue;
            for (int j = 0; j < bp->nbatoms; ++j)
                if (bp->atoms[j] == (AtomP)old) bp->atoms[j] = na;
        }
    } else if (lt == LIST_BONDS) {
        auto *nb = (BondP)nu;
        for (int i = 0; i < nb->nbatoms; ++i) {
            AtomP ap = nb->atoms[i];
            if (!ap) continue;
            for (int j = 0; j < ap->nabonds; ++j)
                if (ap->bonds[j] == (BondP)old) ap->bonds[j] = nb;
        }
    }
    if (ctl->array) {
        for (unsigned long i = 0; i < ctl->array_alloc; ++i)
            if (ctl->array[i] == old) {
                ctl->array[i] = nu;
                break;
            }
    }
    return 1;
}

/* A copy of the atom with k more bond entries; the old record is freed. None on failure (the old
 * record stays valid). */
AtomP TSenlargeAtomBondArea(AtomP ap, int k, ErrorFuncP errf) {
    return enlargeRecord<kvor_atom>(ap, offsetof(kvor_atom, bonds), &kvor_atom::nabonds_alloc, k, errf);
}

BondP TSenlargeAtomAreaInBond(BondP bp, int k, ErrorFuncP errf) {
    return enlargeRecord<kvor_bond>(bp, offsetof(kvor_bond, atoms), &kvor_bond::nbatoms_alloc, k, errf);
}

/* Appends bp to the atom's bond array, growing the atom when full; returns the atom's address. */
AtomP TSaddBondToAtom(AtomP ap, BondP bp, ErrorFuncP errf, int unique) {
    if (!ap || !bp) return nullptr;
    if (unique)
        for (int i = 0; i < ap->nabonds; ++i)
            if (ap->bonds[i] == bp) return ap;
    if (ap->nabonds >= ap->nabonds_alloc) {
        ap = TSenlargeAtomBondArea(ap, ATOM_BOND_GROWTH, errf);
        if (!ap) return nullptr;
    }
    ap->bonds[ap->nabonds++] = bp;
    return ap;
}

BondP TSaddAtomToBond(BondP bp, AtomP ap, ErrorFuncP errf, int unique) {
    if (!ap || !bp) return nullptr;
    if (unique)
        for (int i = 0; i < bp->nbatoms; ++i)
            if (bp->atoms[i] == ap) return bp;
    if (bp->nbatoms >= bp->nbatoms_alloc) {
        bp = TSenlargeAtomAreaInBond(bp, BOND_ATOM_GROWTH, errf);
        if (!bp) return nullptr;
    }
    bp->atoms[bp->nbatoms++] = ap;
    return bp;
}

/* Appends a created atom to the ensemble's atom list and gives it the next label. */
int TSlinkAtom(AtomP ap, EnsP ep, int filterreset, ErrorFuncP errf) {
    if (!ap || !ep) return 0;
    ControlP ctl = &ep->a;
    PropCode label = ctl->typeinfo && ctl->typeinfo->keyprop ? ctl->typeinfo->keyprop : (PropCode)A_LABEL;
    PropAccess pac;
    if (!ctl->propdesc) {
        if (!TSenlargePropdescVector(ctl, freshDescriptorCount(ctl), errf)) return 0;
        if (!TSattachProp((PropCode)A_TYPE, ep, 1, errf, nullptr)) return 0;
        if (!TSattachProp(label, ep, 1, errf, nullptr)) return 0;
    }
    if (!TSaddDefaultProperties(ctl, (ChemobjP)ap, errf)) return 0;
    if (!TSappendControl(ctl, (ChemobjP)ap, filterreset, errf)) return 0;
    if (!takeProperty(label, ep, ctl, true, errf, &pac)) return 0;
    return TSassignLastObjectMaximumValue(&pac);
}

/* Creates and links n atoms with room for 4 bonds each. */
int TSaddAtomChain(int n, EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    if (n > 0 && !appendAtoms(ep, n, ATOM_DEFAULT_BONDS, nullptr, errf)) return 0;
    TScheckEnsProps(ep, INVAL_ACHNGE | INVAL_MOL);
    TSclearFilters(&ep->a);
    return TSdestroyMolecules(ep, 0, errf);
}

}  // extern "C"

/* Makes a record for ep with the allocator, from the ensemble's pool. */
template <typename Make>
static auto pooled(EnsP ep, ControlP list, Make make) {
    PoolTarget pool(ep, list);
    return make();
}

/* Undoes an object that could not be linked: membership, values, record. */
static void discardNew(ChemobjP cp, ErrorFuncP errf) {
    if (cp->control) TSunlinkChemobjFromControl(cp->control, cp);
    TSfreeChemobjProps(cp, nullptr, errf);
    TSfreeChemobj(cp);
}

int kvor::appendAtoms(EnsP ep, int n, int cap, AtomP *out, ErrorFuncP errf, DefaultRow *keptrow,
                      PropAccessP keptlabel) {
    ControlP ctl = &ep->a;
    PropCode label = ctl->typeinfo && ctl->typeinfo->keyprop ? ctl->typeinfo->keyprop : (PropCode)A_LABEL;
    if (n > 1) reservePool(ep, (size_t)n * recordBlockBytes(trailingSize<kvor_atom, BondP>((size_t)(cap < 0 ? 0 : cap)), ctl));
    int i = 0;
    PropAccess local;
    PropAccessP pac = keptlabel ? keptlabel : &local;
    const bool known = keptlabel && keptlabel->slot >= 0 && keptlabel->ctl == ctl && ctl->propdesc &&
                       keptlabel->slot < descriptorCount(ctl) && ctl->propdesc[keptlabel->slot].ref == keptlabel->ps;
    if (!known) TSinitPac(pac, errf);
    if (!known && (!ctl->propdesc || !TSgetPropertyAccess(label, ctl, errf, pac))) {
        /* the first atom sets the list up */
        AtomP ap = pooled(ep, ctl, [&] { return TScreateAtom(errf, cap); });
        if (!ap) return 0;
        if (!TSlinkAtom(ap, ep, 0, errf)) {
            discardNew((ChemobjP)ap, errf);
            return 0;
        }
        if (out) out[0] = ap;
        if (!TSgetPropertyAccess(label, ctl, errf, pac)) return 0;
        i = 1;
    }
    if (i >= n) return 1;
    DefaultRow fresh;
    const DefaultRow &row = keptrow ? keptrow->current(ctl) : (fresh.take(ctl), fresh);
    /* the list's descriptors stay as they are while the run is made: one allocation target, the
       records made in batches */
    PoolTarget pool(ep, ctl);
    constexpr int kBatch = 64;
    AtomP made[kBatch];
    while (i < n) {
        const int k = std::min(n - i, kBatch);
        const bool all = createAtoms(errf, cap, (size_t)k, made);
        for (int j = 0; j < k; ++j, ++i) {
            AtomP ap = made[j];
            if (!ap || !row.giveNew((ChemobjP)ap, errf) || !appendNewMember(ctl, (ChemobjP)ap, errf)) {
                if (ap) discardNew((ChemobjP)ap, errf);
                for (int r = j + 1; r < k; ++r)
                    if (made[r]) TSfreeChemobj((ChemobjP)made[r]);
                return 0;
            }
            assignLastLabel(pac);
            if (out) out[i] = ap;
        }
        if (!all) return 0;
    }
    return 1;
}

/* A kept member record made as a new one is: out of any list, no values, marks or atoms. */
static ChemobjP renewAtomSet(ChemobjP cp) {
    if (cp->pval) memset((void *)cp->pval, 0, (size_t)cp->pvslot_alloc * sizeof(PropValue));
    if (cp->ok) memset(cp->ok, 0, (size_t)cp->pvslot_alloc * sizeof(FilterStatus));
    cp->next = cp->prev = nullptr;
    cp->control = nullptr;
    cp->bits = 0;
    cp->scratch = pv_null;
    auto *as = (AtomSetP)cp;
    as->natoms = 0;
    memset((void *)as->atoms, 0, (size_t)as->natoms_alloc * sizeof(AtomP));
    return cp;
}

int kvor::appendAtomSets(EnsP ep, ControlP ctl, int n, const int *sizes, chemobjfunc_t allocator, ChemobjP *out,
                         ErrorFuncP errf, KeptRecords *keep) {
    if (!ep || !ctl || !allocator) return 0;
    if (n <= 0) return 1;
    if (!ctl->propdesc) {
        const int want = freshDescriptorCount(ctl);
        if (keep && keep->descriptors && keep->ndescriptors >= want) {
            /* the kept vector, every entry in the state of a new one */
            PropDesc empty;
            memset(&empty, 0, sizeof empty);
            TSclearPropdescEntry(&empty);
            for (int i = 0; i < want; ++i) memcpy(&keep->descriptors[i], &empty, sizeof empty);
            ctl->propdesc = keep->descriptors;
            ctl->status.pvslot_alloc = (unsigned)want;
            keep->descriptors = nullptr;
            keep->ndescriptors = 0;
        } else if (!TSenlargePropdescVector(ctl, want, errf)) {
            return 0;
        }
    }
    const bool counted = ctl->typeinfo && ctl->typeinfo->stores_atoms && listType(ctl) != LIST_SPHERE;
    DefaultRow row;
    row.take(ctl);
    /* Kept records with room for an object's atoms take it (the first that fits); the others are
       made, side by side in the ensemble's storage (sizes below a class's minimum capacity ask for
       a little less than they take). */
    std::vector<ChemobjP> local;
    ChemobjP *taken = out;
    if (keep && counted && !keep->records.empty() && !taken) {
        local.assign((size_t)n, nullptr);
        taken = local.data();
    }
    size_t bytes = 0;
    for (int i = 0; i < n; ++i) {
        ChemobjP reuse = nullptr;
        if (keep && counted)
            for (ChemobjP &cp : keep->records)
                if (cp && ((AtomSetP)cp)->natoms_alloc >= sizes[i]) {
                    reuse = cp;
                    cp = nullptr;
                    break;
                }
        if (taken) taken[i] = reuse;
        if (!reuse) bytes += recordBlockBytes(trailingSize<kvor_atomset, AtomP>((size_t)std::max(sizes[i], 0)), ctl);
    }
    if (bytes) reservePool(ep, bytes);
    /* on failure the kept records not yet used go as well */
    auto fail = [&](int from) {
        for (int j = from; taken && j < n; ++j)
            if (taken[j]) TSfreeChemobj(taken[j]);
        return 0;
    };
    for (int i = 0; i < n; ++i) {
        ChemobjP cp = taken && taken[i] ? renewAtomSet(taken[i]) : pooled(ep, ctl, [&] { return allocator(errf, sizes[i]); });
        if (!cp) return fail(i + 1);
        if (!row.give(cp, errf) || !appendNewMember(ctl, cp, errf)) {
            discardNew(cp, errf);
            return fail(i + 1);
        }
        if (counted) ((AtomSetP)cp)->natoms = (uint16_t)(sizes[i] > 0 ? sizes[i] : 0);
        if (out) out[i] = cp;
    }
    TSclearFilters(ctl);
    return 1;
}

/* A bond over natoms atoms linked into the bond list and into each atom; entries of atoms whose
 * records grew are replaced by the new addresses. Without a row, the bond's defaults are taken
 * from the list; with clear, the filter state of the bond list is reset as the bond enters and
 * once it is complete. The record may have been made beforehand (made). */
static BondP linkBond(EnsP ep, ErrorFuncP errf, PropAccessP labelpac, int natoms, AtomP *atoms,
                      const DefaultRow *row, bool clear, BondP made = nullptr) {
    BondP bp = made ? made : pooled(ep, &ep->b, [&] { return TScreateBond(errf, natoms); });
    if (!bp) return nullptr;
    int given = row ? row->giveNew((ChemobjP)bp, errf) : TSaddDefaultProperties(&ep->b, (ChemobjP)bp, errf);
    if (!given ||
        !(clear ? TSappendControl(&ep->b, (ChemobjP)bp, 1, errf) : appendNewMember(&ep->b, (ChemobjP)bp, errf))) {
        discardNew((ChemobjP)bp, errf);
        return nullptr;
    }
    for (int i = 0; i < natoms; ++i) {
        AtomP ap = atoms[i];
        if (ap && ap->nabonds >= ap->nabonds_alloc) {
            AtomP grown = TSenlargeAtomBondArea(ap, ATOM_BOND_GROWTH, errf);
            if (!grown) {
                discardBond(ep, bp, i, errf);
                return nullptr;
            }
            for (int j = 0; j < natoms; ++j)
                if (atoms[j] == ap) atoms[j] = grown;
            ap = grown;
        }
        bp->atoms[i] = ap;
        if (ap) ap->bonds[ap->nabonds++] = bp;
        bp->nbatoms = (uint16_t)(i + 1);  /* a later growth of the same atom patches this entry too */
    }
    bp->nbatoms = (uint16_t)natoms;
    if (labelpac->ctl == &ep->b) assignLastLabel(labelpac);
    if (clear) TSclearFilters(&ep->b);
    return bp;
}

BondP kvor::appendBond(EnsP ep, ErrorFuncP errf, PropAccessP labelpac, int natoms, AtomP *atoms,
                       const DefaultRow &row, BondP made) {
    return linkBond(ep, errf, labelpac, natoms, atoms, &row, false, made);
}

extern "C" {

/* Creates a bond over natoms atoms, links it into the bond list and into each atom; entries of
 * atoms whose records grew are replaced by the new addresses. */
BondP TSlinkBond(EnsP ep, ErrorFuncP errf, PropAccessP labelpac, int natoms, AtomP *atoms) {
    if (!ep || natoms < 0 || (natoms > 0 && !atoms)) return nullptr;
    PropAccess local;
    if (!labelpac) {
        PropCode label = ep->b.typeinfo && ep->b.typeinfo->keyprop ? ep->b.typeinfo->keyprop : (PropCode)B_LABEL;
        TSinitPac(&local, errf);
        if (!TSneed(label, ep, 0, errf, &local)) return nullptr;
        labelpac = &local;
    }
    return linkBond(ep, errf, labelpac, natoms, atoms, nullptr, true);
}

/* Bonds the atoms in *a1 and *a2 (updated when they move); returns the new or existing bond. */
BondP TSaddBond(AtomP *a1, AtomP *a2, int btype, int order, unsigned int deltypes, ErrorFuncP errf,
                PropAccessP typepac, PropAccessP orderpac) {
    if (!a1 || !a2 || !*a1 || !*a2 || *a1 == *a2) return nullptr;
    if (!(*a1)->control) return nullptr;
    auto ep = (EnsP)(*a1)->control->father;
    PropAccess tpac, opac, lpac;
    PropAccessP tp = typepac ? typepac : &tpac;
    PropAccessP op = orderpac ? orderpac : &opac;
    PropCode label = ep->b.typeinfo && ep->b.typeinfo->keyprop ? ep->b.typeinfo->keyprop : (PropCode)B_LABEL;
    if (!takeProperty((PropCode)B_TYPE, ep, &ep->b, true, errf, tp) ||
        !takeProperty((PropCode)B_ORDER, ep, &ep->b, true, errf, op) ||
        !takeProperty(label, ep, &ep->b, true, errf, &lpac))
        return nullptr;
    if (BondP old = TSfindBond(*a1, *a2, tp, (unsigned)btype)) {
        if (btype == BTYPE_NORMAL && order != 0) {
            if (order == -1) old->pval[op->slot].l += 1;
            else old->pval[op->slot].l = order;
        }
        return old;
    }
    AtomP before[2] = {*a1, *a2};
    AtomP atoms[2] = {*a1, *a2};
    BondP bp = TSlinkBond(ep, errf, &lpac, 2, atoms);
    /* A grown atom's old record is freed: the caller's slots follow at once, even on failure. */
    *a1 = atoms[0];
    *a2 = atoms[1];
    if (!bp) return nullptr;
    bp->pval[tp->slot].l = btype;
    if (btype == BTYPE_NORMAL) {
        if (order == -1) bp->pval[op->slot].l += 1;
        else if (order != 0) bp->pval[op->slot].l = order;
    }
    TScheckEnsProps(ep, INVAL_BCHNGE);
    if (!TSdestroyMoleculesAndRings(ep, errf)) return nullptr;
    if (deltypes) TSdeleteBondType(ep, deltypes, errf);
    if (atoms[0] != before[0] || atoms[1] != before[1]) TSglobalAtomPointerExchange(ep, 2, before, atoms);
    /* A bond of a type to delete went with the others: there is none to hand back. */
    return (deltypes & (unsigned)btype) ? nullptr : bp;
}

/* Creates an atom-storing object with room for n atoms and appends it to ctl. */
ChemobjP TSlinkChemobj(int n, EnsP ep, ErrorFuncP errf, ControlP ctl, PropCode labelprop, unsigned int mask,
                       chemobjfunc_t allocator, ensmaskfunc_t cleanup) {
    auto fail = [&]() -> ChemobjP {
        if (cleanup) cleanup(ep, mask, errf);
        return nullptr;
    };
    if (!ep || !ctl || !allocator) return fail();
    if (!ctl->propdesc) {
        if (!TSenlargePropdescVector(ctl, freshDescriptorCount(ctl), errf)) return fail();
        if (labelprop && !TSattachProp(labelprop, ep, 0, errf, nullptr)) return fail();
    }
    ChemobjP cp;
    {
        PoolTarget pool(ep, ctl);
        cp = allocator(errf, n);
    }
    if (!cp) return fail();
    if (!TSaddDefaultProperties(ctl, cp, errf) || !TSappendControl(ctl, cp, 1, errf)) {
        if (cp->control) TSunlinkChemobjFromControl(cp->control, cp);
        TSfreeChemobjProps(cp, nullptr, errf);
        TSfreeChemobj(cp);
        return fail();
    }
    if (labelprop) {
        /* Every new object is numbered: the highest label of the list plus 1. */
        PropAccess pac;
        if (!takeProperty(labelprop, ep, ctl, true, errf, &pac)) return fail();
        TSassignLastObjectMaximumValue(&pac);
    }
    if (ctl->typeinfo && ctl->typeinfo->stores_atoms && listType(ctl) != LIST_SPHERE)
        ((AtomSetP)cp)->natoms = (uint16_t)(n > 0 ? n : 0);
    TSclearFilters(ctl);
    return cp;
}

RingP TSlinkRing(int n, EnsP ep, ErrorFuncP errf) {
    if (!ep) return nullptr;
    return (RingP)TSlinkChemobj(n, ep, errf, &ep->r, (PropCode)R_LABEL, INVAL_RING,
                                [](ErrorFuncP e, int k) { return (ChemobjP)TScreateRing(e, k); }, TSdestroyRings);
}

/* Numbers the molecules: old ones keep their labels, new ones (after the first `old`) follow. */
static int numberMolecules(EnsP ep, unsigned long old, ErrorFuncP errf) {
    PropAccess pac;
    PropCode label = ep->m.typeinfo && ep->m.typeinfo->keyprop ? ep->m.typeinfo->keyprop : (PropCode)M_LABEL;
    if (!takeProperty(label, ep, &ep->m, true, errf, &pac)) return 0;
    int running = 0;
    unsigned long k = 0;
    for (ChemobjP o = ep->m.first; o; o = o->next, ++k) {
        if (k < old) {
            if (o->pval[pac.slot].l > running) running = o->pval[pac.slot].l;
        } else {
            o->pval[pac.slot].l = ++running;
        }
    }
    TSzapMinMaxPropdesc(&ep->m.propdesc[pac.slot]);
    TSclearFilters(&ep->m);
    ep->m.status.setup = 1;
    return 1;
}

int TSaddMoleculeChain(int n, EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    ControlP ctl = &ep->m;
    PropCode label = ctl->typeinfo && ctl->typeinfo->keyprop ? ctl->typeinfo->keyprop : (PropCode)M_LABEL;
    if (!ctl->propdesc) {
        if (!TSenlargePropdescVector(ctl, freshDescriptorCount(ctl), errf)) return TSdestroyMolecules(ep, INVAL_MOL, errf);
        if (!TSattachProp(label, ep, 0, errf, nullptr)) return 0;
    }
    unsigned long old = ctl->n;
    for (int i = 0; i < n; ++i) {
        MolP mp;
        {
            PoolTarget pool(ep, ctl);
            mp = TScreateMolecule(errf);
        }
        if (!mp || !TSaddDefaultProperties(ctl, (ChemobjP)mp, errf) || !TSappendControl(ctl, (ChemobjP)mp, 0, errf)) {
            if (mp) {
                if (mp->control) TSunlinkChemobjFromControl(mp->control, (ChemobjP)mp);
                TSfreeChemobjProps((ChemobjP)mp, nullptr, errf);
                TSfreeChemobj((ChemobjP)mp);
            }
            TSdestroyMolecules(ep, 0, errf);
            return 0;
        }
    }
    return numberMolecules(ep, old, errf);
}

int TScreateMoleculeChain(int n, EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    if (ep->m.status.setup && ep->m.n == (unsigned long)n) return numberMolecules(ep, ep->m.n, errf);
    if (!TSdestroyMolecules(ep, 0, errf)) return 0;
    return TSaddMoleculeChain(n, ep, errf);
}

/* The set-up function of the molecule class. */
int TSbuildMolecules(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSneed((PropCode)E_NMOLECULES, ep, 0, errf, &pac)) return 0;
    return TScreateMoleculeChain(ep->pval[pac.slot].l, ep, errf);
}

/* Returns the reaction with room for capacity ensembles. The record itself stays in place; only
 * its ensemble array is reallocated. */
ReactionP TSenlargeReaction(ReactionP rp, int capacity, ErrorFuncP errf) {
    if (!rp) return nullptr;
    if (capacity <= rp->nens_alloc) return rp;
    if (capacity > 0xffff) {
        TSerror(errf, 1);
        return nullptr;
    }
    auto *ens = (EnsP *)realloc(rp->ens, (size_t)capacity * sizeof(EnsP));
    if (!ens) {
        TSerror(errf, 1);
        return nullptr;
    }
    memset(ens + rp->nens_alloc, 0, (size_t)(capacity - rp->nens_alloc) * sizeof(EnsP));
    rp->ens = ens;
    rp->nens_alloc = (uint16_t)capacity;
    return rp;
}

/* Makes the ensemble a member of the reaction whose list r is given (new ones when none). */
int TSlinkEnsToReaction(EnsP ep, ControlP rlist, ErrorFuncP errf) {
    if (rlist && (listType(rlist) != LIST_REACTION || !rlist->father)) return 0;  /* no reaction's list */
    bool madeEns = false;
    if (!ep) {
        ep = TScreateEns(errf, 1);
        if (!ep) return 0;
        TSsetEnsPropsValid(ep);
        madeEns = true;
    }
    if (!rlist) {
        ReactionP nr = TScreateReaction(errf, REACTION_ENS_GROWTH);
        if (!nr) {
            if (madeEns) TSdestroyEns(ep, errf);
            return 0;
        }
        rlist = &nr->r;
    }
    if (ep->R == rlist) return 1;
    if (ep->R && !TSremoveEnsFromReaction(ep, errf, 1)) return 0;
    auto rp = (ReactionP)rlist->father;
    if (rp->nens >= rp->nens_alloc) {
        ReactionP grown = TSenlargeReaction(rp, rp->nens_alloc + REACTION_ENS_GROWTH, errf);
        if (!grown) return 0;
        rp = grown;
        for (int i = 0; i < rp->nens; ++i)
            if (rp->ens[i]) rp->ens[i]->R = &rp->r;
    }
    ep->R = &rp->r;
    rp->ens[rp->nens++] = ep;
    return 1;
}

}  // extern "C"
