/* Merging a second ensemble into a first one (property alignment, merge functions, list
 * concatenation) and splitting an ensemble into one ensemble per molecule. */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvor.h"
#include "objects/objmodel.h"
#include "objects/pool.h"

namespace {

using kvor::listType;

// Joins two ensembles by relinking the object records of the second into the lists of the first,
// and takes an ensemble apart by duplicating its molecules. Values stay in their records and are
// found by slot number, so TSmergeEns first makes the property sets of paired lists match, runs
// the merge functions while both sides still exist, and moves each shared property to the same
// slot in both lists. TSmergeControl can then splice the records, which from then on are read
// through the descriptors of the receiving list. That order matters: records spliced before
// alignment would show values under the wrong property. Both TSmergeEns and a split into several
// molecules consume an input ensemble.
int slot_count(ControlP ctl) { return ctl && ctl->propdesc ? static_cast<int>(ctl->status.pvslot_alloc) : 0; }

// A null property or a width of zero counts as one slot, so callers that step over or move width
// slots handle at least one.
int width_of(PropStaticP ps) { return ps && ps->pwidth > 0 ? ps->pwidth : 1; }

/* The ensemble through which a list's properties are attached and computed. */
EnsP list_ensemble(ControlP ctl) {
    if (!ctl) return nullptr;
    // In an ensemble's own list the ensemble is both the sole member and the father (see
    // initEnsemble), so the father serves when the list has no member.
    if (listType(ctl) == LIST_ENS) return reinterpret_cast<EnsP>(ctl->first ? ctl->first : ctl->father);
    return kvor::ownerEnsemble(ctl);
}


// Without a descriptor vector slot_count reports 0 and no slot can be compared or moved, so the
// merge calls this before it touches a list. An existing vector is kept as it is.
bool ensure_descriptors(ControlP ctl, ErrorFuncP errf) {
    return ctl->propdesc || TSenlargePropdescVector(ctl, kvor::freshDescriptorCount(ctl), errf);
}

bool slots_free(ControlP ctl, int from, int w) {
    // A run that reaches past the end of the descriptors counts as not free. With 20 slots, a
    // property of width 2 cannot go to slot 19.
    if (from < 0 || from + w > slot_count(ctl)) return false;
    for (int s = from; s < from + w; ++s)
        if (ctl->propdesc[s].ref) return false;
    return true;
}

/* The first slot of a property on a list, or -1. */
int slot_of(PropStaticP ps, ControlP ctl) { return TSfindControlPropSlot(ps, ctl, 1, 0); }

}  // namespace

extern "C" {

// Success means that nothing stands in the way of the merge, not that a function ran: a property
// without a merge function name, or one not valid on both ensembles, also gives 1. Zero stops the
// whole merge in TSpreparePropertyMerge.
int TScomputeMergeFunction(PropStaticP ps, EnsP first, EnsP second, ErrorFuncP errf) {
    if (!ps || !first || !second) return 0;
    if (!ps->mfuncname || !*ps->mfuncname) return 1;
    PropAccess p1, p2;
    TSinitPacs(errf, &p1, &p2, (PropAccessP) nullptr);
    // p1 and p2 receive the location of the value in each ensemble. The native function gets both,
    // while the script variants get p1 and the second ensemble as an object.
    if (!TSneedValidPS(ps, first, nullptr, &p1) || !TSneedValidPS(ps, second, nullptr, &p2)) return 1;
    if (!ps->mfunc && ps->pftype != PF_TCLSCRIPT && ps->pftype != PF_PYTHONSCRIPT && ps->pftype != PF_JAVASCRIPT &&
        ps->pftype != PF_MAIL) {
        // The loaded address is kept in the property definition, so later merges with the same
        // property skip the loading. Types that are neither scripts, mail nor dynamic need mfunc
        // to be set already, otherwise error 104 is raised.
        if (ps->pftype == PF_DYNC) {
            PropCompFunc loaded = nullptr;
            if (!TSloadDynamicFunction(ps, ps->mfuncname, &loaded, errf) || !loaded) return 0;
            ps->mfunc = reinterpret_cast<PropMergeFunc>(reinterpret_cast<void *>(loaded));
        } else {
            TSerror(errf, 104, ps->bio.name ? ps->bio.name : "");
            return 0;
        }
    }
    int r = 0;
    switch (ps->pftype) {
    case PF_TCLSCRIPT: r = TScomputePropWithTclScript(first, reinterpret_cast<ChemobjP>(second), &p1, 0); break;
    case PF_PYTHONSCRIPT: r = TScomputePropWithPythonScript(first, reinterpret_cast<ChemobjP>(second), &p1, 0); break;
    case PF_JAVASCRIPT: r = TScomputePropWithJaveCode(first, reinterpret_cast<ChemobjP>(second), &p1, 0); break;
    case PF_MAIL: r = 0; break;
    default: r = ps->mfunc ? ps->mfunc(&p1, &p2) : 0; break;
    }
    return r ? 1 : 0;
}

// Runs while the two lists are still separate, since a merge function needs the values of both
// sides. Properties that are not valid on the second ensemble are skipped without an error.
int TSpreparePropertyMerge(ControlP ctl1, ControlP ctl2, ErrorFuncP errf) {
    if (!ctl1 || !ctl2) return 0;
    EnsP e1 = list_ensemble(ctl1), e2 = list_ensemble(ctl2);
    for (int s = 0; s < slot_count(ctl1); ++s) {
        PropStaticP ps = ctl1->propdesc[s].ref;
        if (!ps || !(ctl1->propdesc[s].status & PD_VALID)) continue;
        if (s > 0 && ctl1->propdesc[s - 1].ref == ps) continue; /* further slots of a wide property */
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        if (!e2 || !TSneedValidPS(ps, e2, nullptr, &pac)) continue;
        if (!TScomputeMergeFunction(ps, e1, e2, errf)) return 0;
    }
    return 1;
}

// Works in one direction: each valid property of ctl1 that ctl2 lacks is either obtained for ctl2
// or removed from ctl1. TSzapUnmatchedControlProperties calls it a second time with the lists
// exchanged to cover the other direction.
int TSzapOrGetControlProperties(ControlP ctl1, ControlP ctl2, int keeplocked, ErrorFuncP errf) {
    if (!ctl1 || !ctl2) return 0;
    ctl1->status.locked = 0;
    ctl2->status.locked = 0;
    EnsP e2 = list_ensemble(ctl2);
    for (int s = 0; s < slot_count(ctl1); ++s) {
        PropDescP pd = &ctl1->propdesc[s];
        PropStaticP ps = pd->ref;
        if (!ps || !(pd->status & PD_VALID) || slot_of(ps, ctl2) >= 0) continue;
        PropAccess pac;
        TSinitPac(&pac, errf);
        bool kept = false;
        // An empty list has no objects to compute values for, so the property is merely attached
        // and marked as of empty origin. This lets an empty first ensemble receive the properties
        // of the second instead of having them removed there.
        if (e2 && ctl2->n == 0 && listType(ctl2) != LIST_ENS) {
            // Only cheap local computation is tried on a populated list: a property of cost 4
            // qualifies, one of cost 5 does not, and server and mail functions are left out.
            kept = TSattachPropPS(ps, e2, 0, errf, &pac) && TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_EMPTY, -1);
        } else if (e2 && ps->pcost < 5 && ps->pftype != PF_SYNCSERVER && ps->pftype != PF_ASYNCSERVER &&
                   ps->pftype != PF_MAIL) {
            kept = TSneedPS(ps, e2, nullptr, PCF_IFCOMPUTABLE, errf, &pac) != 0;
        }
        // Second chance for locked properties when the caller asked to keep them. This request
        // ignores the limits on cost and function type above.
        if (!kept && e2 && keeplocked && (pd->status & PD_LOCKED)) kept = TSneedPS(ps, e2, nullptr, 1, errf, &pac) != 0;
        if (kept) continue;
        // The lock is lifted before the slot is released, as TSmergeEns also does when it clears
        // the first ensemble's own slots.
        ctl1->propdesc[s].status &= ~PD_LOCKED;
        TSfreePropSlot(ctl1, s);
    }
    return 1;
}

int TSzapUnmatchedControlProperties(ControlP ctl1, ControlP ctl2, int keeplocked, ErrorFuncP errf) {
    if (!ctl1 || !ctl2 || !ctl1->propdesc || !ctl2->propdesc) return 0;
    TSzapOrGetControlProperties(ctl1, ctl2, keeplocked, errf);
    TSzapOrGetControlProperties(ctl2, ctl1, keeplocked, errf);
    return 1;
}

// Returns the first slot of a run usable by both lists, or -1. Staying at slot1 or slot2 is
// preferred because then just one list has to move its values. With the property at 3 in ctl1 and
// 7 in ctl2, the result is 3 if slot 3 of ctl2 is free, else 7 if slot 7 of ctl1 is free, else a
// slot free in both.
int TSgetParallelControlSlots(ControlP ctl1, int slot1, ControlP ctl2, int slot2, ErrorFuncP errf) {
    if (!ctl1 || !ctl2 || slot1 < 0 || slot1 >= slot_count(ctl1)) return -1;
    if (slot1 == slot2) return slot1;
    const int w = width_of(ctl1->propdesc[slot1].ref);
    if (slots_free(ctl2, slot1, w)) return slot1;
    if (slots_free(ctl1, slot2, w)) return slot2;
    for (;;) {
        const int k = TSfindParallelFreePropSlot(ctl1, ctl2, w);
        if (k >= 0) return k;
        // With no common free run, both lists grow by 20 slots and the search is repeated, so the
        // loop ends with a slot or with a failed enlargement.
        if (!TSenlargeControlPropertyArena(ctl1, slot_count(ctl1) + 20, errf) ||
            !TSenlargeControlPropertyArena(ctl2, slot_count(ctl2) + 20, errf))
            return -1;
        /* lists without objects keep their descriptors only */
        if (!TSenlargePropdescVector(ctl1, slot_count(ctl1) < 20 ? 20 : slot_count(ctl1), errf)) return -1;
    }
}

int TSmovePropSlot(ControlP ctl, int from, int to) {
    if (!ctl || from == to) return 1;
    if (from < 0 || to < 0 || from >= slot_count(ctl) || to >= slot_count(ctl)) return 0;
    // The value is moved as a plain copy and the source set to null, so whatever it points to
    // keeps a single holder. A record whose arrays end before the source slot has no value to
    // move.
    kvor::forEachValueHolder(ctl, [&](ChemobjP cp) {
        if (from >= cp->pvslot_alloc) return;
        if (to >= cp->pvslot_alloc && !TSenlargePropColumn(cp, ctl, slot_count(ctl), nullptr)) return;
        cp->pval[to] = cp->pval[from];
        cp->pval[from] = pv_null;
        cp->ok[to] = cp->ok[from];
        cp->ok[from] = 0;
    });
    PropDescP pd = ctl->propdesc;
    pd[to] = pd[from];
    // After the structure copy both entries refer to the same env, minv and maxv. Blanking them in
    // the source leaves the target as their one holder before the source entry is cleared.
    std::memset(&pd[from].env, 0, sizeof pd[from].env);
    pd[from].minv = pd[from].maxv = pv_null;
    pd[from].status &= ~(PD_MINVALID | PD_MAXVALID);
    PropStaticP ps = pd[to].ref;
    TSclearPropdescEntry(&pd[from]);
    ctl->modcount++;
    if (EnsP ep = list_ensemble(ctl)) {
        if (listType(ctl) != LIST_REACTION && listType(ctl) != LIST_DATASET) {
            ep->globmodcount++;
            // The lookup table stores the slot number plus one, so a move to slot 4 writes 5. The
            // zeros set by initEnsemble are therefore distinct from slot 0.
            if (ps && ps->pid < PLOOKUP_SIZE && listType(ctl) <= LIST_RINGS) ep->plookup[ps->pid] = static_cast<uint16_t>(to + 1);
        }
    }
    return 1;
}

int TSalignProp(ControlP ctl1, int slot1, ControlP ctl2, int slot2, ErrorFuncP errf) {
    if (!ctl1 || !ctl2 || slot1 < 0 || slot1 >= slot_count(ctl1) || slot2 < 0 || slot2 >= slot_count(ctl2)) return 0;
    const int w = width_of(ctl1->propdesc[slot1].ref);
    const int k = TSgetParallelControlSlots(ctl1, slot1, ctl2, slot2, errf);
    if (k < 0) return 0;
    // Slots are moved one by one from the lowest. For the list that already has the property at k,
    // source and target are equal and TSmovePropSlot returns at once.
    for (int t = 0; t < w; ++t) {
        if (slot1 + t < slot_count(ctl1) && !TSmovePropSlot(ctl1, slot1 + t, k + t)) return 0;
        if (slot2 + t < slot_count(ctl2) && !TSmovePropSlot(ctl2, slot2 + t, k + t)) return 0;
    }
    return 1;
}

// Afterwards a property held by either list sits at the same slot in both, which TSmergeControl
// relies on.
int TSalignProps(ControlP ctl1, ControlP ctl2, ErrorFuncP errf) {
    if (!ctl1 || !ctl2) return 0;
    if (!ensure_descriptors(ctl1, errf) || !ensure_descriptors(ctl2, errf)) return 0;
    EnsP e1 = list_ensemble(ctl1), e2 = list_ensemble(ctl2);
    if (!e1 || !e2) return 0;
    auto align_from = [&](ControlP a, ControlP b, EnsP eb, bool a_is_first) {
        // The slot count is read anew in each round because aligning a property can enlarge the
        // lists. A property moved to a higher slot is met again there and passed over, as both
        // lists then agree.
        for (int i = 0; i < slot_count(a); ++i) {
            PropStaticP ps = a->propdesc[i].ref;
            if (!ps || (i > 0 && a->propdesc[i - 1].ref == ps)) continue;
            if (i < slot_count(b) && b->propdesc[i].ref == ps) continue;
            int j = slot_of(ps, b);
            if (j < 0) {
                PropAccess pac;
                TSinitPac(&pac, errf);
                // The property must land on the paired list itself. If it was attached to another
                // list, pac.slot would be a slot number of the wrong table.
                if (!TSattachPropPS(ps, eb, 1, errf, &pac) || pac.ctl != b) return false;
                j = pac.slot;
            }
            if (j == i) continue;
            // The arguments are exchanged in the second pass so that ctl1 stays the first list,
            // which keeps its slot preferred in both passes.
            if (!(a_is_first ? TSalignProp(a, i, b, j, errf) : TSalignProp(b, j, a, i, errf))) return false;
        }
        return true;
    };
    /* the properties of the first list, then those only the second list held */
    return align_from(ctl1, ctl2, e2, true) && align_from(ctl2, ctl1, e1, false) ? 1 : 0;
}

// Expects both lists to be aligned by TSalignProps. An empty source or a list merged with itself
// counts as done and changes nothing.
int TSmergeControl(ControlP dst, ControlP src, ErrorFuncP errf) {
    if (!dst || !src) return 0;
    if (dst == src || !src->first) return 1;
    const int n = slot_count(dst);
    // The incoming records need arrays as long as the descriptors of dst, or a later access by
    // slot could run past their end. This and the growth of the pointer array come before the
    // relinking, so a failure there leaves both chains intact.
    for (ChemobjP cp = src->first; cp; cp = cp->next)
        if (!TSenlargePropColumn(cp, src, n, errf)) return 0;
    const unsigned long moved = src->n;
    if (dst->array) {
        auto *grown = static_cast<ChemobjPP>(realloc(dst->array, (dst->n + moved) * sizeof(ChemobjP)));
        if (!grown) {
            TSerror(errf, 1);
            return 0;
        }
        dst->array = grown;
        unsigned long k = dst->n;
        for (ChemobjP cp = src->first; cp; cp = cp->next) dst->array[k++] = cp;
        dst->array_alloc = dst->n + moved;
    }
    for (ChemobjP cp = src->first; cp; cp = cp->next) cp->control = dst;
    // Must run before src is emptied below, since the members are reached through src.
    if (EnsP owner = kvor::ownerEnsemble(dst); owner && listType(dst) != LIST_ENS) kvor::adoptMembers(owner, src);
    if (dst->last) {
        dst->last->next = src->first;
        src->first->prev = dst->last;
    } else {
        dst->first = src->first;
    }
    dst->last = src->last;
    dst->n += moved;
    dst->modcount++;
    if (EnsP ep = kvor::ownerEnsemble(dst)) ep->globmodcount++;
    src->first = src->last = nullptr;
    src->n = 0;
    for (int s = 0; s < n; ++s) {
        // A validity bit survives only if both parts had it. If dst was marked PD_SCOPEVALID at
        // slot 5 and src was not, the joined list is not. Slots beyond the end of src count as
        // having no bits.
        const uint32_t have = s < slot_count(src) ? src->propdesc[s].status : 0;
        uint32_t &st = dst->propdesc[s].status;
        for (uint32_t bit : {PD_SCOPEVALID, PD_NONMAGICVALID, PD_NONDEFVALID})
            if (!(have & bit)) st &= ~bit;
        st &= ~PD_XFILTERVALID;
    }
    /* the emptied source releases its descriptors; the values moved with the objects */
    if (!TSdestroyControlObjects(src, errf)) return 0;
    TSclearMinMax(dst);
    return 1;
}

// Returns first, with second destroyed, or null on failure. Steps already done are not rolled back
// on failure, so the properties and lists of both ensembles may have changed by then.
EnsP TSmergeEns(EnsP first, EnsP second, int keeplocked, ErrorFuncP errf) {
    if (!first || !second || first == second) return nullptr;
    const bool had1 = first->a.n > 0, had2 = second->a.n > 0;
    for (ControlP c : {&first->a, &first->b, &second->a, &second->b, &first->e, &second->e})
        if (!ensure_descriptors(c, errf)) return nullptr;
    if (!TSzapUnmatchedControlProperties(&first->a, &second->a, keeplocked, errf) ||
        !TSzapUnmatchedControlProperties(&first->b, &second->b, keeplocked, errf) ||
        !TSpreparePropertyMerge(&first->a, &second->a, errf) || !TSpreparePropertyMerge(&first->b, &second->b, errf))
        return nullptr;
    // Decides what happens to a derived list pair: 1 to merge it, 0 to leave it out, -1 on
    // failure. It is merged if the second list is set up and the first is too, or the first
    // ensemble had no atoms. If just the first is set up, both are destroyed, because it would
    // describe only part of the joined ensemble.
    auto derived = [&](ControlP c1, ControlP c2, unsigned int mask, auto destroy) -> int {
        if (!had1 || c1->status.setup) {
            if (c2->status.setup) return ensure_descriptors(c1, errf) && ensure_descriptors(c2, errf) ? 1 : -1;
            if (c1->status.setup) return destroy(first, mask) && destroy(second, mask) ? 0 : -1;
        }
        return 0;
    };
    const int mols = derived(&first->m, &second->m, INVAL_MOL,
                             [&](EnsP e, unsigned int m) { return TSdestroyMolecules(e, m, errf); });
    const int rings = derived(&first->r, &second->r, INVAL_RING,
                              [&](EnsP e, unsigned int m) { return TSdestroyRings(e, m, errf); });
    if (mols < 0 || rings < 0) return nullptr;
    std::vector<std::pair<ControlP, ControlP>> aux;
    const int naux = first->nauxctl;
    for (int i = 0; i < naux; ++i) {
        ControlP c1 = first->auxctl[i];
        if (!c1 || !c1->typeinfo || !c1->typeinfo->bio.name) continue;
        ControlP c2 = TSfindTypedControl(c1->typeinfo->bio.name, second, 1, errf);
        if (!c2) return nullptr;
        if ((!had1 || c1->status.setup) && c2->status.setup) {
            if (!ensure_descriptors(c1, errf) || !ensure_descriptors(c2, errf)) return nullptr;
            aux.emplace_back(c1, c2);
        } else {
            const unsigned int mask = c1->typeinfo->invalmode;
            if (!TSdestroyControl(c1, mask, errf) || !TSdestroyControl(c2, mask, errf)) return nullptr;
        }
    }
    // Merge functions and the destruction of derived lists can change which atom and bond
    // properties exist, so the sets are matched again before slots are assigned.
    if (!TSzapUnmatchedControlProperties(&first->a, &second->a, keeplocked, errf) ||
        !TSzapUnmatchedControlProperties(&first->b, &second->b, keeplocked, errf))
        return nullptr;
    if (mols > 0 && !TSalignProps(&first->m, &second->m, errf)) return nullptr;
    if (rings > 0 && !TSalignProps(&first->r, &second->r, errf)) return nullptr;
    for (auto &[c1, c2] : aux)
        if (!TSalignProps(c1, c2, errf)) return nullptr;
    if (!TSalignProps(&first->a, &second->a, errf) || !TSalignProps(&first->b, &second->b, errf)) return nullptr;
    TScheckEnsProps(first, INVAL_MERGE);
    TScheckEnsProps(second, INVAL_MERGE);
    if (!TSmergeControl(&first->a, &second->a, errf) || !TSmergeControl(&first->b, &second->b, errf)) return nullptr;
    if (mols > 0 && !TSmergeControl(&first->m, &second->m, errf)) return nullptr;
    if (rings > 0 && !TSmergeControl(&first->r, &second->r, errf)) return nullptr;
    for (auto &[c1, c2] : aux)
        if (!TSmergeControl(c1, c2, errf)) return nullptr;
    // An empty first ensemble may have come without a molecule list set up; the one taken over
    // from the second is complete, so it is marked as such.
    if (mols > 0) first->m.status.setup = 1;
    if (rings > 0) first->r.status.setup = 1;
    if (!had1 && had2) {
        /* the first ensemble takes over the second's own values */
        ControlP e1 = &first->e, e2 = &second->e;
        e1->status.locked = 0;
        for (int s = slot_count(e1) - 1; s >= 0; --s) {
            e1->propdesc[s].status &= ~PD_LOCKED;
            TSfreePropSlot(e1, s);
        }
        if (!kvor::takeSlots(reinterpret_cast<ChemobjP>(first), reinterpret_cast<ChemobjP>(second))) {
            TSerror(errf, 1);
            return nullptr;
        }
        free(e1->propdesc);
        // The values taken by takeSlots are numbered by the second's descriptors, so the
        // descriptors, their count and the lookup table move along with them. Clearing the source
        // pointer keeps the destruction of second from reaching a vector that now belongs to
        // first.
        e1->propdesc = e2->propdesc;
        e1->status.pvslot_alloc = e2->status.pvslot_alloc;
        e2->propdesc = nullptr;
        e2->status.pvslot_alloc = 0;
        std::memcpy(first->plookup, second->plookup, sizeof first->plookup);
        e1->modcount++;
    }
    TScheckEnsProps(first, INVAL_MERGE);
    if (!TSdestroyEns(second, errf)) return nullptr;
    return first;
}

int TSremoveSmallMolecules(EnsP ep, int minatoms, ErrorFuncP errf) {
    if (!ep) return 0;
    if (minatoms < 1) return 1;
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSneed(M_NATOMS, ep, 0, errf, &pac)) return 0;
    // Candidates are collected before the first deletion because deleting changes the list being
    // walked. With minatoms 3, molecules of one or two atoms go and one of three stays.
    std::vector<MolP> small;
    for (ChemobjP m = ep->m.first; m; m = m->next)
        if (pac.slot < m->pvslot_alloc && m->pval[pac.slot].l < minatoms) small.push_back(reinterpret_cast<MolP>(m));
    for (MolP mp : small) {
        bool present = false;
        // The pointer is looked up in the current list before use, since an earlier deletion may
        // have removed or replaced the record.
        for (ChemobjP m = ep->m.first; m && !present; m = m->next) present = m == reinterpret_cast<ChemobjP>(mp);
        if (present && !TSdeleteMolecule(mp, 0, errf)) return 0;
    }
    if (!small.empty()) TScheckEnsProps(ep, INVAL_MERGE | INVAL_MOVE | INVAL_MOL);
    return 1;
}

// With several molecules each becomes a new ensemble and ep is destroyed; with a single one ep
// itself is the result; with none left ep is destroyed and the count stays 0.
int TSsplitEns(EnsP ep, int minatoms, EnsP *out, int *count, int maxcount, ErrorFuncP errf) {
    if (count) *count = 0;
    if (!ep) return 0;
    if (!TSneed(M_NATOMS, ep, 0, errf, nullptr) || !TSremoveSmallMolecules(ep, minatoms, errf)) return 0;
    // Removing molecules may have invalidated the counts and the molecule list, so they are
    // requested again before the list is read.
    if (!TSneed(M_NATOMS, ep, 0, errf, nullptr)) return 0;
    if (ep->m.n == 0) return TSdestroyEns(ep, errf);
    if (ep->m.n == 1) {
        if (count) *count = 1;
        if (out && maxcount > 0) out[0] = ep;
        return 1;
    }
    TScheckEnsProps(ep, INVAL_MERGE | INVAL_MOVE | INVAL_MOL);
    std::vector<MolP> mols;
    for (ChemobjP m = ep->m.first; m; m = m->next) mols.push_back(reinterpret_cast<MolP>(m));
    int stored = 0;
    for (MolP mp : mols) {
        EnsP copy = TSdupMol(reinterpret_cast<ChemobjP>(mp), errf);
        if (!copy) return 0;
        // Counts each molecule, including those that do not fit into out. With five molecules and
        // maxcount 3, out gets three ensembles and count becomes 5.
        if (count) ++*count;
        bool kept = false;
        if (out && stored < maxcount) {
            out[stored++] = copy;
            kept = true;
        }
        // If the original belongs to a queue, its copies join the same one, so those beyond
        // maxcount live on there.
        if (ep->q) {
            if (!TSrequeueChemobj(reinterpret_cast<ChemobjP>(copy), ep->q, -1, errf)) {
                if (!kept) TSdestroyEns(copy, errf);
                return 0;
            }
            kept = true;
        }
        /* a copy neither handed out nor queued would be lost */
        if (!kept) TSdestroyEns(copy, errf);
    }
    return TSdestroyEns(ep, errf);
}

}  // extern "C"
