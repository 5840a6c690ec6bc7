/* Weak stand-ins for the minimum and maximum of integer slots and compound arrays, until the
 * comparison and compound-value code lands. */
#include "kvor.h"
#include "props/tsprops.h"

extern "C" {

__attribute__((weak)) int TScomputeMinMax(PropAccessP pac) {
    if (!pac || !pac->ctl || pac->slot < 0) return 0;
    bool any = false;
    int lo = 0, hi = 0;
    for (ChemobjP o = pac->ctl->first; o; o = o->next) {
        int v = o->pval[pac->slot].l;
        if (!any || v < lo) lo = v;
        if (!any || v > hi) hi = v;
        any = true;
    }
    if (!any) return 0;
    PropDescP pd = &pac->ctl->propdesc[pac->slot];
    pd->minv.l = lo;
    pd->maxv.l = hi;
    pd->status |= PD_MINVALID | PD_MAXVALID;
    return 1;
}

__attribute__((weak)) int TSsetMinimum(PropAccessP pac, PropValueP value, int) {
    if (!pac || !pac->ctl || pac->slot < 0 || !value) return 0;
    pac->ctl->propdesc[pac->slot].minv = *value;
    pac->ctl->propdesc[pac->slot].status |= PD_MINVALID;
    return 1;
}

__attribute__((weak)) int TSsetMaximum(PropAccessP pac, PropValueP value, int) {
    if (!pac || !pac->ctl || pac->slot < 0 || !value) return 0;
    pac->ctl->propdesc[pac->slot].maxv = *value;
    pac->ctl->propdesc[pac->slot].status |= PD_MAXVALID;
    return 1;
}

__attribute__((weak)) int TSresizeCompoundArrays(PropValueP, int, ErrorFuncP errf) { return TSerror(errf, 80); }

}  // extern "C"
