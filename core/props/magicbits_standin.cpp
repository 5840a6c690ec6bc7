/* Stand-in for the non-default and non-magic filter bits until the filter module lands. Weak, so
 * the filter module replaces it. */
#include "kvor.h"

// Recomputes, for one property, which objects of a list hold a value that differs from the default
// and from the magic value. It clears the counters of the property's slots, makes sure the scope
// bits exist, then marks each object in scope and counts it. Returns 0 if the access is unusable
// or the scope bits cannot be had.
extern "C" __attribute__((weak)) int TSpacGetMagicBits(PropAccessP pac) {
    if (!pac || !pac->ctl || !pac->ps || pac->slot < 0 || !pac->ctl->propdesc) return 0;
    ControlP ctl = pac->ctl;
    PropStaticP ps = pac->ps;
    const int width = ps->pwidth > 0 ? ps->pwidth : 1;
    if (pac->slot + width > (int)ctl->status.pvslot_alloc) return 0;
    for (int k = 0; k < width; ++k) {
        PropDescP pd = &ctl->propdesc[pac->slot + k];
        pd->nnondef = pd->nnonmagic = 0;
        pd->status |= PD_NONDEFVALID | PD_NONMAGICVALID;
    }
    // The loop below reads the scope bit of each object, so those bits must be computed first.
    if (!(ctl->propdesc[pac->slot].status & PD_SCOPEVALID) && !TSpacGetScopeBits(pac)) return 0;
    PropValue def, magic;
    TSpropDefault(&def, ps, pac->errf);
    TSpropMagic(&magic, ps, pac->errf);
    const int type = ctl->typeinfo ? (int)ctl->typeinfo->ltype : -1;
    for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
        if (pac->slot + width <= cp->pvslot_alloc) {
            // Old marks are cleared even for objects out of scope, which then stay unmarked.
            for (int k = 0; k < width; ++k) cp->ok[pac->slot + k] &= (FilterStatus)~(FILTER_STATUS_NONDEF | FILTER_STATUS_NONMAGIC);
            if (cp->ok[pac->slot] & FILTER_STATUS_SCOPE) {
                bool nondef = false, nonmagic = false;
                for (int k = 0; k < width; ++k) {
                    PropValueP v = &cp->pval[pac->slot + k];
                    // One differing slot is enough: with width 2 and only the second slot changed,
                    // both slots get the mark and both counters rise.
                    nondef = nondef || TScomparePropValues(v, &def, ps->pvtype, 0, pac->errf) != 0;
                    nonmagic = nonmagic || TScomparePropValues(v, &magic, ps->pvtype, 0, pac->errf) != 0;
                }
                for (int k = 0; k < width; ++k) {
                    if (nondef) cp->ok[pac->slot + k] |= FILTER_STATUS_NONDEF, ctl->propdesc[pac->slot + k].nnondef++;
                    if (nonmagic) cp->ok[pac->slot + k] |= FILTER_STATUS_NONMAGIC, ctl->propdesc[pac->slot + k].nnonmagic++;
                }
            }
        }
        // An ensemble list is judged by its first object alone.
        if (type == LIST_ENS) break;
    }
    return 1;
}
