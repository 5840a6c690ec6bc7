/* Stand-in for the release side of the object model: slot descriptors, value and filter arrays,
 * list teardown and the destruction of derived lists, ensembles, reactions and datasets, reduced
 * to what building and linking need. Weak, so the full versions replace them. */
#include <cstdlib>
#include <cstring>

#include "kvor.h"

namespace {

// A null list, or one without type information, gives -1 instead of being dereferenced.
int listType(ControlP ctl) { return ctl && ctl->typeinfo ? (int)ctl->typeinfo->ltype : -1; }

// A class for which no list is found counts as already destroyed and gives 1, so callers cannot
// tell it from a list that was emptied.
int destroyNamed(EnsP ep, const char *cls, unsigned int mask, ErrorFuncP errf) {
    if (!ep) return 1;
    ControlP ctl = TSfindTypedControl(cls, ep, 0, errf);
    return ctl ? TSdestroyControl(ctl, mask, errf) : 1;
}

}  // namespace

extern "C" {

__attribute__((weak)) int TSfreePropValue(PropValueP value, int vtype, ErrorFuncP errf) {
    if (!value) return 0;
    return TSvalueFree(vtype, value, -1, "TSfreePropValue", errf);
}

// With a null src, *dst is simply overwritten with pv_null. A value dst still owns is not released
// there, so the caller must have freed it before.
__attribute__((weak)) PropValueP TSdupPropValue(PropValueP dst, PropValueP src, int vtype, ErrorFuncP errf) {
    if (!dst) return dst;
    if (!src) *dst = pv_null;
    else TSvalueDuplicate(vtype, dst, src, "TSdupPropValue", errf);
    return dst;
}

// Both bounds are dropped together with the flags that vouch for them, so that neither is taken as
// current after values have changed.
__attribute__((weak)) int TSzapMinMaxPropdesc(struct PropDesc *pd) {
    if (!pd) return 0;
    pd->maxv = pv_null;
    pd->minv = pv_null;
    pd->status &= ~(PD_MAXVALID | PD_MINVALID);
    return 1;
}

__attribute__((weak)) int TSclearMinMax(ControlP ctl) {
    if (!ctl || !ctl->propdesc) return 1;
    for (unsigned i = 0; i < ctl->status.pvslot_alloc; ++i) TSzapMinMaxPropdesc(&ctl->propdesc[i]);
    return 1;
}

// Returns a descriptor to its empty state. The property definition behind ref is only let go,
// while the env strings and dimension data belong to the descriptor and are freed.
__attribute__((weak)) int TSclearPropdescEntry(struct PropDesc *pd) {
    if (!pd) return 0;
    TSzapMinMaxPropdesc(pd);
    // Clearing PD_VALID and ref must come after the objects' values are released:
    // TSfreeChemobjProps needs both to find the values and their type. Status bits outside this
    // mask keep their setting.
    pd->status &= ~(PD_VALID | PD_SCOPEVALID | PD_NONDEFVALID | PD_NONMAGICVALID | PD_XFILTERVALID | PD_LOCKED |
                    PD_WMODE_MASK | PD_AUTOUPD | PD_NTHOFSET_MASK | PD_TAINTED | PD_DBWRITE | PD_UNDERWAY |
                    PD_FILEWRITE);
    PD_SET_ORIGIN(pd, PROP_ORIGIN_EMPTY);
    pd->ref = nullptr;
    pd->nok = pd->nnondef = pd->nnonmagic = pd->nxfilter = 0;
    free(pd->env.parameters);
    free(pd->env.method);
    free(pd->env.program);
    free(pd->env.machine);
    free(pd->env.comments);
    if (pd->env.dim) {
        free(pd->env.dim->lowbounds);
        free(pd->env.dim->highbounds);
        free(pd->env.dim->unit);
        free(pd->env.dim);
    }
    // Zeroing leaves null pointers behind, so clearing the same entry again frees nothing twice.
    memset(&pd->env, 0, sizeof pd->env);
    return 1;
}

// Only the flags go; the counts such as nnondef and nxfilter stay in the descriptor and mean
// nothing until their flag is set again.
__attribute__((weak)) int TSclearFilters(ControlP ctl) {
    if (!ctl || !ctl->propdesc) return 1;
    for (unsigned i = 0; i < ctl->status.pvslot_alloc; ++i)
        ctl->propdesc[i].status &= ~(PD_SCOPEVALID | PD_NONDEFVALID | PD_NONMAGICVALID | PD_XFILTERVALID);
    return 1;
}

// Frees the record and its two arrays, but not what the values in pval point to.
// TSfreeChemobjProps has to run first, while the list still has its descriptors.
__attribute__((weak)) int TSfreeChemobj(ChemobjP cp) {
    if (!cp) return 1;
    free(cp->pval);
    free(cp->ok);
    free(cp);
    return 1;
}

__attribute__((weak)) int TSfreeChemobjProps(ChemobjP cp, EnsP, ErrorFuncP errf) {
    if (!cp) return 1;
    ControlP ctl = cp->control;
    int n = cp->pvslot_alloc;
    // The object and its list may differ in allocated slots, and only slots present in both can be
    // examined. With 16 in the object and 8 in the list, the loop stops after 8.
    if (ctl && ctl->propdesc && (int)ctl->status.pvslot_alloc < n) n = (int)ctl->status.pvslot_alloc;
    for (int i = 0; ctl && ctl->propdesc && i < n; ++i) {
        PropDescP pd = &ctl->propdesc[i];
        if ((pd->status & PD_VALID) && pd->ref) TSfreePropValue(&cp->pval[i], pd->ref->pvtype, errf);
    }
    free(cp->pval);
    free(cp->ok);
    cp->pval = nullptr;
    cp->ok = nullptr;
    // Zero slots matches the null arrays, so a later slot check against pvslot_alloc does not
    // index them.
    cp->pvslot_alloc = 0;
    return 1;
}

// Releases the list's own arrays and resets it to empty, but does not free the objects linked in
// it: first and last are just forgotten. Callers must free or unlink the objects beforehand. The
// ctl record itself stays allocated.
__attribute__((weak)) int TSfreeControlFields(ControlP ctl) {
    if (!ctl) return 1;
    free(ctl->array);
    if (ctl->propdesc)
        for (unsigned i = 0; i < ctl->status.pvslot_alloc; ++i) TSclearPropdescEntry(&ctl->propdesc[i]);
    free(ctl->propdesc);
    free(ctl->order_sym);
    free(ctl->order_asym);
    ctl->array = nullptr;
    ctl->propdesc = nullptr;
    ctl->order_sym = ctl->order_asym = nullptr;
    ctl->first = ctl->last = nullptr;
    ctl->n = ctl->array_alloc = ctl->bitsused = 0;
    ctl->status.pvslot_alloc = 0;
    ctl->status.setup = 0;
    ctl->status.locked = 0;
    return 1;
}

// Overrides a lock; callers that must respect one test it first, as TSdestroyControl does.
__attribute__((weak)) int TSdestroyControlObjects(ControlP ctl, ErrorFuncP errf) {
    if (!ctl) return 1;
    ctl->status.locked = 0;
    int lt = listType(ctl);
    // Ensembles, reactions and datasets own more than a plain record, so members of such lists are
    // not freed here; only the list's links to them are dropped.
    if (lt != LIST_ENS && lt != LIST_REACTION && lt != LIST_DATASET) {
        for (ChemobjP o = ctl->first; o;) {
            ChemobjP next = o->next;
            // Values go before TSfreeControlFields below, which clears the descriptors that tell
            // their types.
            TSfreeChemobjProps(o, nullptr, errf);
            TSfreeChemobj(o);
            o = next;
        }
    }
    return TSfreeControlFields(ctl);
}

__attribute__((weak)) int TSdestroyControl(ControlP ctl, unsigned int mask, ErrorFuncP errf) {
    if (!ctl) return 1;
    // This test must precede TSdestroyControlObjects, which clears the lock.
    if (ctl->status.locked) return 1;
    int lt = listType(ctl);
    // Announced while the objects still exist. The father is cast to an ensemble, hence the
    // exclusion of dataset and reaction lists.
    if (mask && ctl->father && lt != LIST_DATASET && lt != LIST_REACTION) TScheckEnsProps((EnsP)ctl->father, mask);
    ctl->status.setup = 0;
    TSdestroyControlObjects(ctl, errf);
    ctl->modcount++;
    return 1;
}

__attribute__((weak)) int TSdestroyMolecules(EnsP ep, unsigned int mask, ErrorFuncP errf) {
    return ep ? TSdestroyControl(&ep->m, mask, errf) : 1;
}
__attribute__((weak)) int TSdestroyRings(EnsP ep, unsigned int mask, ErrorFuncP errf) {
    return ep ? TSdestroyControl(&ep->r, mask, errf) : 1;
}
__attribute__((weak)) int TSdestroySigma(EnsP ep, unsigned int mask, ErrorFuncP errf) {
    return destroyNamed(ep, "sigmasys", mask, errf);
}
__attribute__((weak)) int TSdestroyPi(EnsP ep, unsigned int mask, ErrorFuncP errf) {
    return destroyNamed(ep, "pisys", mask, errf);
}
__attribute__((weak)) int TSdestroyGroups(EnsP ep, unsigned int mask, ErrorFuncP errf) {
    return destroyNamed(ep, "group", mask, errf);
}
// The first call announces the change kinds of both lists, so the ring call passes no mask.
__attribute__((weak)) int TSdestroyMoleculesAndRings(EnsP ep, ErrorFuncP errf) {
    if (!TSdestroyMolecules(ep, INVAL_MOL | INVAL_RING, errf)) return 0;
    return TSdestroyRings(ep, 0, errf);
}

__attribute__((weak)) int TSdeleteAtomBondRefs(AtomP ap, BondP bp) {
    if (!ap) return 0;
    for (int i = 0; i < ap->nabonds; ++i)
        if (ap->bonds[i] == bp) {
            // Closes the gap and keeps the order of the rest: with 4 bonds and a match at index 1,
            // the 2 pointers behind it move down.
            memmove(&ap->bonds[i], &ap->bonds[i + 1], (size_t)(ap->nabonds - i - 1) * sizeof(BondP));
            ap->nabonds--;
            return 1;
        }
    return 0;
}

__attribute__((weak)) int TSdeleteGeneric(ChemobjP cp, unsigned int mask, ErrorFuncP errf) {
    if (!cp) return 1;
    ControlP ctl = cp->control;
    if (mask && ctl && ctl->father) TScheckEnsProps((EnsP)ctl->father, mask);
    TSfreeChemobjProps(cp, nullptr, errf);
    TSunlinkChemobjFromControl(ctl, cp);
    TSclearMinMax(ctl);
    TSfreeChemobj(cp);
    return 1;
}

__attribute__((weak)) int TSdeleteBondType(EnsP ep, unsigned int btypes, ErrorFuncP errf) {
    if (!ep) return 1;
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSgetPropertyAccess((PropCode)B_TYPE, &ep->b, errf, &pac)) return 1;
    for (ChemobjP o = ep->b.first; o;) {
        ChemobjP next = o->next;
        // A shared bit is enough: a mask of 6 selects types 2 and 4.
        if (o->pval[pac.slot].l & (int)btypes) {
            auto *bp = (BondP)o;
            // The atoms must drop their pointers before the bond record is freed.
            for (int i = bp->nbatoms - 1; i >= 0; --i)
                if (bp->atoms[i]) TSdeleteAtomBondRefs(bp->atoms[i], bp);
            TSfreeChemobjProps(o, nullptr, errf);
            TSunlinkChemobjFromControl(&ep->b, o);
            TSfreeChemobj(o);
        }
        o = next;
    }
    return 1;
}

// Compacts the array in place, keeping member order: taking B out of A, B, C leaves A, C and nens
// 2. With keep set, an emptied reaction survives, which TSdestroyReaction depends on while it
// still works through rp.
__attribute__((weak)) int TSremoveEnsFromReaction(EnsP ep, ErrorFuncP errf, int keep) {
    if (!ep || !ep->R) return 1;
    auto *rp = (ReactionP)ep->R->father;
    int j = 0;
    for (int i = 0; i < rp->nens; ++i)
        if (rp->ens[i] != ep) rp->ens[j++] = rp->ens[i];
    rp->nens = (uint16_t)j;
    ep->R = nullptr;
    if (rp->nens == 0 && !keep) {
        TSfreeControlFields(&rp->r);
        Tcl_ClearHandle(rp->handle);
        free(rp->ens);
        TSfreeChemobj((ChemobjP)rp);
    }
    (void)errf;
    return 1;
}

// Leaves the ensemble record itself to the caller. Null entries in auxctl are harmless, as both
// calls accept them.
static int destroyEnsData(EnsP ep, ErrorFuncP errf) {
    ControlP lists[] = {&ep->m, &ep->r, &ep->a, &ep->b};
    for (ControlP c : lists) TSdestroyControlObjects(c, errf);
    for (int i = 0; i < ep->nauxctl; ++i) {
        TSdestroyControlObjects(ep->auxctl[i], errf);
        free(ep->auxctl[i]);
    }
    free(ep->auxctl);
    ep->auxctl = nullptr;
    ep->nauxctl = 0;
    TSfreeControlFields(&ep->e);
    return 1;
}

__attribute__((weak)) int TSdestroyEns(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 1;
    TSremoveEnsFromReaction(ep, errf, 1);
    TSremoveEnsAssocFromAllTables(ep);
    rpc_unregister_ep(ep);
    if (ep->q) TSunlinkChemobjFromControl(ep->q, (ChemobjP)ep);
    // An undeletable ensemble is still detached from reaction, tables and dataset, but keeps its
    // data, handle and record.
    if (ep->status.undeletable) return 1;
    destroyEnsData(ep, errf);
    Tcl_ClearHandle(ep->handle);
    TSfreeChemobj((ChemobjP)ep);
    return 1;
}

__attribute__((weak)) int TSdestroyReaction(ReactionP rp, ErrorFuncP errf, int keepens) {
    if (!rp) return 1;
    // Runs from the end because TSdestroyEns shortens rp->ens through TSremoveEnsFromReaction;
    // removing the last entry shifts none of those still to be visited.
    for (int i = rp->nens - 1; i >= 0; --i) {
        EnsP ep = rp->ens[i];
        if (keepens) {
            ep->R = nullptr;
            rp->nens--;
        } else {
            TSdestroyEns(ep, errf);
        }
    }
    TSfreeControlFields(&rp->r);
    Tcl_ClearHandle(rp->handle);
    free(rp->ens);
    TSfreeChemobj((ChemobjP)rp);
    return 1;
}

__attribute__((weak)) int TSclearEnsembleQueue(ControlP ctl, ErrorFuncP errf) {
    if (!ctl) return 1;
    // The head is read anew each round, since destroying an ensemble takes it out of its queue.
    while (ctl->first) {
        auto *ep = (EnsP)ctl->first;
        TSdestroyEns(ep, errf);
        if (ctl->first == (ChemobjP)ep) TSunlinkChemobjFromControl(ctl, (ChemobjP)ep);
    }
    return 1;
}

// The ensembles go first, while the queue is intact to unlink them from. The handle is cleared in
// either case; without freerecord the record remains allocated.
__attribute__((weak)) int TSdestroyDataset(DatasetP dp, int freerecord, ErrorFuncP errf) {
    if (!dp) return 1;
    TSclearEnsembleQueue(&dp->q, errf);
    TSfreeControlFields(&dp->q);
    Tcl_ClearHandle(dp->handle);
    if (freerecord) TSfreeChemobj((ChemobjP)dp);
    return 1;
}

// Replaces oldatoms[k] by newatoms[k] in rings and auxiliary atom-storing lists and returns the
// number of pointers changed. Bond and atom records are not touched. Pairs apply in order to each
// object, so A to B followed by B to C turns an A into C.
__attribute__((weak)) int TSglobalAtomPointerExchange(EnsP ep, int count, AtomP *oldatoms, AtomP *newatoms) {
    if (!ep) return 0;
    int done = 0;
    auto visit = [&](ControlP ctl) {
        if (!ctl || !ctl->status.setup || !ctl->typeinfo || !ctl->typeinfo->stores_atoms) return;
        for (ChemobjP o = ctl->first; o; o = o->next) {
            for (int k = 0; k < count; ++k) {
                if (oldatoms[k] == newatoms[k]) continue;
                // A sphere holds a single atom pointer and cannot be read through the AtomSet
                // layout used below.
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

}  // extern "C"
