/* Destruction above the property level: derived lists made stale by an edit, single atoms, bonds,
 * molecules and ring-like objects with everything that refers to them, and whole ensembles,
 * reactions and datasets with their attachments outside the core. */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chem/ssearchint.h"
#include "io/tsswap.h"
#include "objmodel.h"
#include "pool.h"

using namespace kvor;

namespace {

/* Lists that are complete whenever they exist: emptied, they stay set up. */
bool alwaysBuilt(ControlP ctl) {
    switch (listType(ctl)) {
        case LIST_ENS: case LIST_ATOMS: case LIST_BONDS: case LIST_REACTION: case LIST_DATASET: case LIST_FILE:
            return true;
        default:
            return false;
    }
}

void announce(EnsP ep, unsigned int mask) {
    if (ep && mask) TScheckEnsProps(ep, mask);
}

int destroyNamed(EnsP ep, const char *classname, unsigned int mask, ErrorFuncP errf) {
    if (!ep) return 1;
    ControlP ctl = TSfindTypedControl(classname, ep, 0, errf);
    return ctl ? TSdestroyControl(ctl, mask, errf) : 1;
}

/* Whether an object of an atom-storing list refers to the atom (or, with test, to an atom for
 * which test is true). */
template <typename Pred>
bool holdsAtom(ControlP ctl, ChemobjP cp, Pred test) {
    if (listType(ctl) == LIST_SPHERE) return ((SphereP)cp)->atom && test(((SphereP)cp)->atom);
    auto *as = (AtomSetP)cp;
    for (int i = 0; i < as->natoms; ++i)
        if (as->atoms[i] && test(as->atoms[i])) return true;
    return false;
}

/* Deletes, with its class destructor, every object of the list that refers to an atom for which
 * test is true. */
template <typename Pred>
void deleteAtomHolders(ControlP ctl, Pred test, ErrorFuncP errf) {
    if (!ctl || !ctl->typeinfo || !ctl->typeinfo->stores_atoms) return;
    chemobjdelfunc_t destructor = ctl->typeinfo->destructor ? ctl->typeinfo->destructor : TSdeleteGeneric;
    for (ChemobjP cp = ctl->first; cp;) {
        ChemobjP next = cp->next;
        if (holdsAtom(ctl, cp, test)) destructor(cp, 0, errf);
        cp = next;
    }
}

/* Rings and the other atom-storing objects must not outlive an atom they refer to. */
void dropReferencesToAtom(EnsP ep, AtomP ap, ErrorFuncP errf) {
    auto same = [ap](AtomP other) { return other == ap; };
    deleteAtomHolders(&ep->r, same, errf);
    for (int i = 0; i < ep->nauxctl; ++i) deleteAtomHolders(ep->auxctl[i], same, errf);
}

/* Takes a bond out of the bond arrays of its atoms (last atom first). */
void detachBond(BondP bp) {
    for (int i = bp->nbatoms - 1; i >= 0; --i)
        if (bp->atoms[i]) TSdeleteAtomBondRefs(bp->atoms[i], bp);
}

/* Gives a normal bond's order back to the free electrons of its first two atoms. */
void restoreFreeElectrons(EnsP ep, BondP bp, ErrorFuncP errf) {
    PropAccess order, free, type;
    TSinitPacs(errf, &order, &free, &type, (PropAccessP) nullptr);
    if (!TSgetPropertyAccess((PropCode)B_ORDER, &ep->b, errf, &order) ||
        !TSgetPropertyAccess((PropCode)A_FREE_ELECTRONS, &ep->a, errf, &free))
        return;
    bool typed = TSgetPropertyAccess((PropCode)A_TYPE, &ep->a, errf, &type) != 0;
    int bo = bp->pval[order.slot].l;
    for (int i = 0; i < 2 && i < bp->nbatoms; ++i) {
        AtomP ap = bp->atoms[i];
        if (!ap || free.slot >= ap->pvslot_alloc) continue;
        if (typed && (type.slot >= ap->pvslot_alloc || ap->pval[type.slot].l != ATYPE_NORMAL)) continue;
        ap->pval[free.slot].l += bo;
    }
    TSzapMinMax(&free);
}

/* Releases a reaction record: its own values, handle, ensemble array and record. */
void freeReactionRecord(ReactionP rp, ErrorFuncP errf) {
    TSdestroyControlObjects(&rp->r, errf);
    Tcl_ClearHandle(rp->handle);
    free(rp->ens);
    rp->ens = nullptr;
    TSfreeChemobj((ChemobjP)rp);
}

}  // namespace

extern "C" {

/* Destroys the objects of a derived list after announcing mask to its ensemble; a locked list
 * survives. 1, or 0 when its slots could not be released. */
int TSdestroyControl(ControlP ctl, unsigned int mask, ErrorFuncP errf) {
    return kvor::destroyControl(ctl, mask, errf, nullptr);
}

int TSdestroyMolecules(EnsP ep, unsigned int mask, ErrorFuncP errf) {
    return ep ? TSdestroyControl(&ep->m, mask, errf) : 1;
}

/* Destroys the bond list. Atoms never keep references to the freed bonds: their bond arrays are
 * emptied whether or not clearatoms asks for it. */
int TSdestroyBonds(EnsP ep, unsigned int mask, int clearatoms, ErrorFuncP errf) {
    (void)clearatoms;
    if (!ep || ep->b.status.locked) return 1;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) ((AtomP)cp)->nabonds = 0;
    return TSdestroyControl(&ep->b, mask, errf);
}

int TSdestroyRings(EnsP ep, unsigned int mask, ErrorFuncP errf) {
    return ep ? TSdestroyControl(&ep->r, mask, errf) : 1;
}

int TSdestroySigma(EnsP ep, unsigned int mask, ErrorFuncP errf) { return destroyNamed(ep, "sigmasys", mask, errf); }
int TSdestroyPi(EnsP ep, unsigned int mask, ErrorFuncP errf) { return destroyNamed(ep, "pisys", mask, errf); }
int TSdestroyGroups(EnsP ep, unsigned int mask, ErrorFuncP errf) { return destroyNamed(ep, "group", mask, errf); }

int TSdestroyMoleculesAndRings(EnsP ep, ErrorFuncP errf) {
    if (!TSdestroyMolecules(ep, INVAL_MOL | INVAL_RING, errf)) return 0;
    return TSdestroyRings(ep, 0, errf);
}

/* Molecules and rings, then every auxiliary list with its class's change kind (their failures
 * do not count). */
int TSdestroySecondaryAttachments(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 1;
    int result = TSdestroyMoleculesAndRings(ep, errf);
    for (int i = 0; i < ep->nauxctl; ++i) {
        ControlP ctl = ep->auxctl[i];
        if (ctl) TSdestroyControl(ctl, ctl->typeinfo ? ctl->typeinfo->invalmode : 0, errf);
    }
    return result;
}

/* The objects of the atom list, then of the bond list, without announcements. */
int destroy_atoms_and_bonds(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 1;
    for (ControlP ctl : {&ep->a, &ep->b}) {
        if (!TSdestroyControlObjects(ctl, errf)) return 0;
        ctl->status.setup = 1;
    }
    return 1;
}

/* Removes bp from the atom's bond array, closing the gap; 1 when it was there. Atom and bond
 * records share their layout, so the same call removes an atom from a bond's atom array. */
int TSdeleteAtomBondRefs(AtomP ap, BondP bp) {
    if (!ap) return 0;
    int kept = 0, found = 0;
    for (int i = 0; i < ap->nabonds; ++i) {
        if (ap->bonds[i] == bp) ++found;
        else ap->bonds[kept++] = ap->bonds[i];
    }
    ap->nabonds = (uint16_t)kept;
    return found ? 1 : 0;
}

/* Deletes a bond: free electrons restored for a normal bond, references dropped, values
 * released, record freed; mask announced. With pers, deleting a persistent bond first deletes
 * every non-persistent bond. 1, or 0 for a bond outside an ensemble. */
int TSdeleteBond(BondP bp, unsigned int mask, int pers, ErrorFuncP errf) {
    if (!bp || !bp->control || listType(bp->control) != LIST_BONDS) return 0;
    EnsP ep = ownerEnsemble(bp->control);
    if (!ep) return 0;
    PropAccess type;
    TSinitPac(&type, errf);
    if (TSgetPropertyAccess((PropCode)B_TYPE, &ep->b, errf, &type)) {
        auto btype = (unsigned)bp->pval[type.slot].l;
        unsigned persistent = globcontrol.persbond;
        /* Only a bond whose type lies wholly inside the persistent types: one with a further bit
         * would itself be among the bonds deleted first. */
        if (pers && (btype & persistent) && !(btype & ~persistent)) TSdeleteBondType(ep, ~persistent, errf);
        if (btype == BTYPE_NORMAL) restoreFreeElectrons(ep, bp, errf);
    }
    detachBond(bp);
    TSfreeChemobjProps((ChemobjP)bp, ep, errf);
    TSunlinkChemobjFromControl(&ep->b, (ChemobjP)bp);
    TSclearMinMax(&ep->b);
    TSfreeChemobj((ChemobjP)bp);
    announce(ep, mask);
    return 1;
}

/* Deletes the atom's bonds, last first; only the first deletion announces the mask. */
int TSunbondAtom(AtomP ap, unsigned int mask, int pers, ErrorFuncP errf) {
    if (!ap) return 0;
    int result = 1;
    while (ap->nabonds > 0) {
        BondP bp = ap->bonds[ap->nabonds - 1];
        uint16_t before = ap->nabonds;
        if (!TSdeleteBond(bp, mask, pers, errf)) result = 0;
        mask = 0;
        /* A bond that could not be deleted must not stop the loop. */
        if (ap->nabonds == before) TSdeleteAtomBondRefs(ap, bp);
    }
    return result;
}

/* Deletes an atom with its bonds and every ring-like object that refers to it; the mask (with
 * INVAL_BCHNGE unless keepkinds) is announced once. 1, or 0 for an atom outside an ensemble. */
int TSdeleteAtom(AtomP ap, unsigned int mask, int keepkinds, ErrorFuncP errf) {
    if (!ap || !ap->control || listType(ap->control) != LIST_ATOMS) return 0;
    EnsP ep = ownerEnsemble(ap->control);
    if (!ep) return 0;
    if (!keepkinds) mask |= INVAL_BCHNGE;
    int result = TSunbondAtom(ap, 0, 0, errf);
    dropReferencesToAtom(ep, ap, errf);
    announce(ep, mask);
    TSfreeChemobjProps((ChemobjP)ap, ep, errf);
    TSunlinkChemobjFromControl(&ep->a, (ChemobjP)ap);
    TSclearMinMax(&ep->a);
    TSfreeChemobj((ChemobjP)ap);
    return result;
}

/* Deletes an atom and then the hydrogens that were bonded to it through normal bonds. 1, or 0
 * when the atom or one of the hydrogens could not be deleted. */
int TSdeleteAtomPlusH(AtomP ap, ErrorFuncP errf) {
    if (!ap || !ap->control || listType(ap->control) != LIST_ATOMS) return 0;
    EnsP ep = ownerEnsemble(ap->control);
    if (!ep) return 0;
    PropAccess type, element;
    TSinitPacs(errf, &type, &element, (PropAccessP) nullptr);
    bool typed = TSgetPropertyAccess((PropCode)B_TYPE, &ep->b, errf, &type) != 0;
    std::vector<AtomP> neighbours;
    for (int i = 0; i < ap->nabonds; ++i) {
        BondP bp = ap->bonds[i];
        if (typed && bp->pval[type.slot].l != BTYPE_NORMAL) continue;
        for (int j = 0; j < bp->nbatoms; ++j) {
            AtomP other = bp->atoms[j];
            if (other && other != ap && std::find(neighbours.begin(), neighbours.end(), other) == neighbours.end())
                neighbours.push_back(other);
        }
    }
    int result = TSdeleteAtom(ap, INVAL_ACHNGE, 0, errf);
    if (!TSgetPropertyAccess((PropCode)A_ELEMENT, &ep->a, errf, &element)) return result;
    for (AtomP h : neighbours) {
        if (element.slot >= h->pvslot_alloc || h->pval[element.slot].l != 1) continue;
        if (!TSdeleteAtom(h, INVAL_BCHNGE, 0, errf)) result = 0;
    }
    return result;
}

/* The destructor of rings, sigma and pi systems and groups. 1. */
int TSdeleteGeneric(ChemobjP cp, unsigned int mask, ErrorFuncP errf) {
    if (!cp) return 1;
    ControlP ctl = cp->control;
    EnsP ep = ownerEnsemble(ctl);
    announce(ep, mask);
    TSfreeChemobjProps(cp, ep, errf);
    TSunlinkChemobjFromControl(ctl, cp);
    TSclearMinMax(ctl);
    TSfreeChemobj(cp);
    return 1;
}

/* Deletes every bond whose type has a bit in btypes, without announcement. 1. */
int TSdeleteBondType(EnsP ep, unsigned int btypes, ErrorFuncP errf) {
    if (!ep) return 1;
    PropAccess type;
    TSinitPac(&type, errf);
    if (!TSgetPropertyAccess((PropCode)B_TYPE, &ep->b, errf, &type)) return 1;
    bool any = false;
    for (ChemobjP cp = ep->b.first; cp;) {
        ChemobjP next = cp->next;
        if ((unsigned)cp->pval[type.slot].l & btypes) {
            detachBond((BondP)cp);
            TSfreeChemobjProps(cp, ep, errf);
            TSunlinkChemobjFromControl(&ep->b, cp);
            TSfreeChemobj(cp);
            any = true;
        }
        cp = next;
    }
    if (any) TSclearMinMax(&ep->b);
    return 1;
}

/* Deletes a molecule with its atoms, their bonds and every ring-like object holding one of
 * them. 1, or 0 when the molecule labels cannot be had. */
int TSdeleteMolecule(MolP mp, unsigned int mask, ErrorFuncP errf) {
    if (!mp || !mp->control || listType(mp->control) != LIST_MOLS) return 0;
    EnsP ep = ownerEnsemble(mp->control);
    if (!ep) return 0;
    PropAccess amol, mlabel;
    TSinitPacs(errf, &amol, &mlabel, (PropAccessP) nullptr);
    if (!TSneed((PropCode)A_MOL_LABEL, ep, 0, errf, &amol) || !TSneed((PropCode)M_LABEL, ep, 0, errf, &mlabel))
        return 0;
    if (mlabel.slot >= mp->pvslot_alloc) return 0;
    int label = mp->pval[mlabel.slot].l;
    int aslot = amol.slot;
    TSlockPropInPac(&amol);
    auto inMolecule = [aslot, label](AtomP a) { return aslot < a->pvslot_alloc && a->pval[aslot].l == label; };
    announce(ep, INVAL_MERGE);
    if (ep->r.status.setup) deleteAtomHolders(&ep->r, inMolecule, errf);
    for (int i = 0; i < ep->nauxctl; ++i) {
        ControlP ctl = ep->auxctl[i];
        if (ctl && ctl->status.setup && ctl->typeinfo && ctl->typeinfo->destructor)
            deleteAtomHolders(ctl, inMolecule, errf);
    }
    for (ChemobjP cp = ep->a.first; cp;) {
        ChemobjP next = cp->next;
        if (inMolecule((AtomP)cp)) TSdeleteAtom((AtomP)cp, 0, 1, errf);
        cp = next;
    }
    TSunlockPropInPac(&amol);
    TSfreeChemobjProps((ChemobjP)mp, ep, errf);
    TSunlinkChemobjFromControl(&ep->m, (ChemobjP)mp);
    TSclearMinMax(&ep->m);
    TSfreeChemobj((ChemobjP)mp);
    announce(ep, mask);
    ep->globmodcount++;
    return 1;
}

/* Takes the ensemble out of its reaction; an emptied reaction is destroyed unless keep. 1. */
int TSremoveEnsFromReaction(EnsP ep, ErrorFuncP errf, int keep) {
    if (!ep || !ep->R) return 1;
    auto *rp = (ReactionP)ep->R->father;
    ep->R = nullptr;
    if (!rp) return 1;
    int kept = 0;
    for (int i = 0; i < rp->nens; ++i)
        if (rp->ens[i] != ep) rp->ens[kept++] = rp->ens[i];
    for (int i = kept; i < rp->nens; ++i) rp->ens[i] = nullptr;
    rp->nens = (uint16_t)kept;
    if (rp->nens == 0 && !keep) freeReactionRecord(rp, errf);
    return 1;
}

/* Releases everything an ensemble holds and leaves its record empty: lists, objects, values,
 * descriptors, auxiliary lists and the look-up table. 1, or 0 at the first failure. */
int TSdestroyEnsembleData(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 1;
    kvor::ss::forgetTargetView(ep);
    for (ControlP ctl : {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r}) ctl->status.locked = 0;
    for (int i = 0; i < ep->nauxctl; ++i)
        if (ep->auxctl[i]) ep->auxctl[i]->status.locked = 0;
    /* The members of the ensemble's pool go with the pool, in one sweep at the end. */
    beginSweep(ep);
    auto failed = [ep] {
        endSweep(ep, false);
        return 0;
    };
    if (!TSdestroyMoleculesAndRings(ep, errf)) return failed();
    if (!destroy_atoms_and_bonds(ep, errf)) return failed();
    for (int i = 0; i < ep->nauxctl; ++i)
        if (ep->auxctl[i] && !TSdestroyControl(ep->auxctl[i], 0, errf)) return failed();
    ControlP e = &ep->e;
    for (int s = descriptorCount(e) - 1; s >= 0; --s) {
        e->propdesc[s].status &= ~PD_LOCKED;
        if (!TSfreePropSlot(e, s)) return failed();
    }
    endSweep(ep, true);
    for (int i = 0; i < ep->nauxctl; ++i) free(ep->auxctl[i]);
    free(ep->auxctl);
    ep->auxctl = nullptr;
    ep->nauxctl = 0;
    dropSlots((ChemobjP)ep);
    TSfreeControlFields(e);
    e->status.setup = 1;
    memset(ep->plookup, 0, sizeof ep->plookup);
    return 1;
}

/* Detaches the ensemble from reaction, data tables, swap data, workbench and dataset, then
 * (unless undeletable) releases it with its handle. 1, or 0 when a step failed. */
int TSdestroyEns(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 1;
    int left = TSremoveEnsFromReaction(ep, errf, 1);
    TSremoveEnsAssocFromAllTables(ep);
    TSswapDelete(ep);
    rpc_unregister_ep(ep);
    if (ep->q) TSunlinkChemobjFromControl(ep->q, (ChemobjP)ep);
    if (ep->status.undeletable) return 1;
    /* An ensemble still held by its reaction must not be freed under it. */
    if (!left) return 0;
    int data = TSdestroyEnsembleData(ep, errf);
    Tcl_ClearHandle(ep->handle);
    TSfreeChemobj((ChemobjP)ep);
    return data;
}

/* Empties the ensemble for reuse; its handle stays. 1, or 0 when a step failed. */
int TSvirginEns(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 1;
    int left = TSremoveEnsFromReaction(ep, errf, 1);
    TSswapDelete(ep);
    rpc_unregister_ep(ep);
    if (ep->q) TSunlinkChemobjFromControl(ep->q, (ChemobjP)ep);
    if (!left) return 0;
    /* After a failed release the lists still hold what was not released: setting them up anew
     * would lose it. */
    if (!TSdestroyEnsembleData(ep, errf)) return 0;
    return TSinitEns(ep, errf);
}

/* Destroys a reaction; its ensembles are destroyed too unless keepens. 1, or 0 when an ensemble
 * could not be destroyed (the reaction then stays). */
int TSdestroyReaction(ReactionP rp, ErrorFuncP errf, int keepens) {
    if (!rp) return 1;
    while (rp->nens > 0) {
        EnsP ep = rp->ens[rp->nens - 1];
        uint16_t before = rp->nens;
        int ok = keepens ? TSremoveEnsFromReaction(ep, errf, 1) : TSdestroyEns(ep, errf);
        if (!ok) return 0;
        if (rp->nens == before) {
            /* A member that does not point back at the reaction: drop the entry. */
            rp->ens[--rp->nens] = nullptr;
        }
    }
    freeReactionRecord(rp, errf);
    return 1;
}

/* Destroys the ensembles of a dataset list, first to last. 1, or 0 at the first failure. */
int TSclearEnsembleQueue(ControlP ctl, ErrorFuncP errf) {
    if (!ctl) return 1;
    while (ctl->first) {
        ChemobjP first = ctl->first;
        if (!TSdestroyEns((EnsP)first, errf)) return 0;
        if (ctl->first == first) TSunlinkChemobjFromControl(ctl, first);
    }
    return 1;
}

/* Destroys a dataset's ensembles and values; the base dataset is emptied but kept, other
 * datasets lose their handle and, with freerecord, their record. 1, or 0 on failure. */
int TSdestroyDataset(DatasetP dp, int freerecord, ErrorFuncP errf) {
    if (!dp) return 1;
    ControlP q = &dp->q;
    q->status.locked = 1;
    if (!TSclearEnsembleQueue(q, errf)) return 0;
    /* The dataset's own values: the list lock only keeps invalidation away while it is emptied. */
    q->status.locked = 0;
    for (int s = descriptorCount(q) - 1; s >= 0; --s) {
        q->propdesc[s].status &= ~PD_LOCKED;
        if (!TSfreePropSlot(q, s)) return 0;
    }
    TSfreeControlFields(q);
    dropSlots((ChemobjP)dp);
    if (dp == &basedataset) {
        /* Kept for reuse: empty descriptors and value columns as at creation, so that ensembles
         * queued later find both in step. */
        q->status.setup = 1;
        return TSenlargeControlPropertyArena(q, PVSLOT_CHUNK, errf);
    }
    Tcl_ClearHandle(dp->handle);
    if (freerecord) TSfreeChemobj((ChemobjP)dp);
    return 1;
}

}  // extern "C"

int kvor::destroyControl(ControlP ctl, unsigned int mask, ErrorFuncP errf, KeptRecords *keep) {
    (void)errf;
    if (!ctl || ctl->status.locked) return 1;
    announce(ownerEnsemble(ctl), mask);
    ctl->status.setup = 0;
    int result = destroyControlObjects(ctl, keep);
    if (alwaysBuilt(ctl)) ctl->status.setup = 1;
    return result;
}
