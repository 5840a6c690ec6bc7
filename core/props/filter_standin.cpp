/* Stand-in for the filter evaluation that array export relies on: every object of the list is in
 * scope and passes, as under the filter "No Filter". Weak, so the filter module replaces it. */
#include "kvor.h"

namespace {

// Makes a property column look fully filtered without evaluating anything. Both entry points
// reject a slot range the control cannot hold, set the column's count and valid flag, then walk
// the control's object list and mark the ok entries. On an ensemble list the walk stops after the
// first object.
template <class F>
void eachObject(ControlP ctl, F &&f) {
    for (ChemobjP o = ctl->first; o; o = o->next) {
        f(o);
        if (ctl->typeinfo && ctl->typeinfo->ltype == LIST_ENS) break;
    }
}

int width(PropAccessP pac) { return pac->ps && pac->ps->pwidth > 0 ? pac->ps->pwidth : 1; }

// Covers the whole column group, not just its first slot: slot 6 with width 3 needs at least 9
// allocated slots. A width below 1 counts as 1.
bool slotsInRange(PropAccessP pac) {
    return pac && pac->ctl && pac->ctl->propdesc && pac->slot >= 0 &&
           pac->slot + width(pac) <= (int)pac->ctl->status.pvslot_alloc;
}

}  // namespace

extern "C" {

__attribute__((weak)) int TSpacGetScopeBits(PropAccessP pac) {
    if (!slotsInRange(pac)) return 0;
    ControlP ctl = pac->ctl;
    for (int k = 0; k < width(pac); ++k) {
        ctl->propdesc[pac->slot + k].nok = (uint32_t)ctl->n;
        ctl->propdesc[pac->slot + k].status |= PD_SCOPEVALID;
    }
    eachObject(ctl, [&](ChemobjP o) {
        for (int k = 0; k < width(pac); ++k)
            if (pac->slot + k < o->pvslot_alloc) o->ok[pac->slot + k] = FILTER_STATUS_SCOPE;
    });
    return 1;
}

__attribute__((weak)) long TScountFilledFilteredPropSlots(PropCode, EnsP, PropAccessP pac, const char *,
                                                          unsigned int bits) {
    if (!slotsInRange(pac)) return -1;
    ControlP ctl = pac->ctl;
    for (int k = 0; k < width(pac); ++k) {
        ctl->propdesc[pac->slot + k].nxfilter = 0;
        ctl->propdesc[pac->slot + k].status |= PD_XFILTERVALID;
    }
    eachObject(ctl, [&](ChemobjP o) {
        for (int k = 0; k < width(pac); ++k) {
            // The bits are added with OR, so scope marks set by an earlier call survive.
            if (pac->slot + k < o->pvslot_alloc) o->ok[pac->slot + k] |= (FilterStatus)bits;
            ctl->propdesc[pac->slot + k].nxfilter++;
        }
    });
    return (long)ctl->propdesc[pac->slot].nxfilter;
}

}
