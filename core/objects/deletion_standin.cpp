/* Weak stand-in until the deletion and invalidation code lands: freeing property slots, their values
 * and cached extremes, and replacing whole values. */
#include <cstdlib>
#include <cstring>

#include "objects/tsobjects.h"
#include "props/tsprops.h"

namespace {
// A null list or one without type information gives -1, so callers can compare the result without
// checking typeinfo themselves.
int list_type(ControlP ctl) { return (ctl && ctl->typeinfo) ? static_cast<int>(ctl->typeinfo->ltype) : -1; }
}  // namespace

__attribute__((weak)) int TSzapMinMaxPropdesc(PropDesc *pd) {
    if (!pd) return 0;
    // The value type comes from the attached definition, so this has to run while pd->ref is still
    // set.
    int vtype = pd->ref ? pd->ref->pvtype : P_UNKNOWN;
    if (pd->status & PD_MAXVALID) TSvalueFree(vtype, &pd->maxv, -1, "TSzapMinMaxPropdesc", nullptr);
    if (pd->status & PD_MINVALID) TSvalueFree(vtype, &pd->minv, -1, "TSzapMinMaxPropdesc", nullptr);
    pd->maxv = pv_null;
    pd->minv = pv_null;
    pd->status &= ~(PD_MAXVALID | PD_MINVALID);
    return 1;
}

__attribute__((weak)) int TSzapMinMax(PropAccess *pac) {
    if (!pac || !pac->ctl || !pac->ps || pac->slot < 0 || !pac->ctl->propdesc) return 0;
    // Extremes are kept per slot: a property of width 3 at slot 5 has descriptors 5, 6 and 7
    // reset.
    for (int k = 0; k < pac->ps->pwidth; k++) TSzapMinMaxPropdesc(&pac->ctl->propdesc[pac->slot + k]);
    return 1;
}

__attribute__((weak)) int TSclearPropdescEntry(PropDesc *pd) {
    if (!pd) return 0;
    // Must come before ref is set to null below, since the extremes are released by the
    // definition's type.
    TSzapMinMaxPropdesc(pd);
    pd->status &= ~(PD_VALID | PD_SCOPEVALID | PD_NONDEFVALID | PD_NONMAGICVALID | PD_XFILTERVALID | PD_LOCKED |
                    PD_WMODE_MASK | PD_AUTOUPD | PD_NTHOFSET_MASK | PD_TAINTED | PD_DBWRITE | PD_UNDERWAY |
                    PD_FILEWRITE);
    PD_SET_ORIGIN(pd, PROP_ORIGIN_EMPTY);
    pd->ref = nullptr;
    pd->nok = pd->nnondef = pd->nnonmagic = pd->nxfilter = 0;
    TSfreePropEnvironment(&pd->env);
    return 1;
}

__attribute__((weak)) int TSfreePropSlotValues(ControlP ctl, int slot, PropStaticP ps, int clearfilters, ErrorFuncP errf) {
    if (!ctl || !ps) return 1;
    int type = list_type(ctl);
    auto release = [&](ChemobjP cp) {
        // A record may have fewer value slots than the list has descriptors: with pvslot_alloc 4,
        // slot 4 is skipped.
        if (!cp || slot >= cp->pvslot_alloc) return;
        TSvalueFree(ps->pvtype, &cp->pval[slot], -1, "TSfreePropSlotValues", errf);
        // Nulling the slot keeps a later release from freeing the same storage twice.
        cp->pval[slot] = pv_null;
        if (clearfilters && cp->ok) cp->ok[slot] = 0;
    };
    if (type == LIST_REACTION || type == LIST_DATASET) {
        release(ctl->father);
        return 1;
    }
    for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
        release(cp);
        // Only the first ensemble is released; others chained behind it keep their values.
        if (type == LIST_ENS) break;
    }
    return 1;
}

__attribute__((weak)) int TSzapControlOrderArrays(ControlP ctl) {
    if (!ctl) return 1;
    free(ctl->order_sym);
    free(ctl->order_asym);
    ctl->order_sym = ctl->order_asym = nullptr;
    return 1;
}

__attribute__((weak)) int TSfreePropSlot(ControlP ctl, int slot) {
    if (!ctl || !ctl->propdesc || slot < 0 || slot >= static_cast<int>(ctl->status.pvslot_alloc)) return 1;
    PropDesc *pd = &ctl->propdesc[slot];
    pstatic *ps = pd->ref;
    // Locked slots also return 1, so the result does not prove removal.
    if (!ps || (pd->status & PD_LOCKED) || ctl->status.locked) return 1;
    // Slots of a property of width 3 have offsets 0, 1 and 2; only offset 0 lowers the count, once
    // per attachment.
    if (PD_GET_NTHOFSET(pd) == 0) ps->prefcount--;
    int type = list_type(ctl);
    if (ps->pid < PLOOKUP_SIZE && type >= LIST_ENS && type <= LIST_RINGS && ctl->father &&
        ps->instance <= 1 && PD_GET_NTHOFSET(pd) == 0)
        reinterpret_cast<EnsP>(ctl->father)->plookup[ps->pid] = 0;
    if (ps->pid == TSgetControlSequenceProp(ctl)) TSzapControlOrderArrays(ctl);
    TSclearPropdescEntry(pd);
    // Uses the saved ps, because the descriptor's ref is already null here.
    TSfreePropSlotValues(ctl, slot, ps, 1, nullptr);
    return 1;
}

__attribute__((weak)) int TSreplacePropValue(PropValueP value, PropValueP newvalue, PropStaticP ps, int element, int copy,
                       ErrorFuncP errf) {
    // Single elements are refused before anything is released.
    if (!value || !ps || element != -1) return 0;
    // The old value goes first, so newvalue must not share storage with it.
    if (!TSvalueFree(ps->pvtype, value, -1, "TSfreePropValue", errf)) return 0;
    if (!newvalue) {
        *value = pv_null;
        return 1;
    }
    // Without copy the assignment shares newvalue's pointers, so their ownership passes to value.
    if (copy) return TSvalueDuplicate(ps->pvtype, value, newvalue, "TSreplacePropValue", errf);
    *value = *newvalue;
    return 1;
}
