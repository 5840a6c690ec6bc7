/* Stand-in for filter evaluation until the filter module lands: simple filters compare the object's
 * value with the filter's values; other modes and operators pass. Weak, so the real code replaces it. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSapplyFilter(PropFilterP f, PropAccessP pac, ChemobjP cp, ErrorFuncP errf, int) {
    if (!f || !pac || !pac->ps || !pac->ctl || pac->slot < 0 || !cp) return 1;
    if (f->fmode != FILTER_SIMPLE || pac->slot >= cp->pvslot_alloc) return 1;
    PropValueP v = &cp->pval[pac->slot];
    const int t = pac->ps->pvtype;
    switch (f->foperator) {
    case FILTER_EXACT: return TScomparePropValues(v, &f->fv1, t, 0, errf) == 0;
    case FILTER_NOT: return TScomparePropValues(v, &f->fv1, t, 0, errf) != 0;
    case FILTER_SMALLER: return TScomparePropValues(v, &f->fv1, t, 0, errf) < 0;
    case FILTER_LARGER: return TScomparePropValues(v, &f->fv1, t, 0, errf) > 0;
    case FILTER_RANGE:
        return TScomparePropValues(v, &f->fv1, t, 0, errf) >= 0 && TScomparePropValues(v, &f->fv2, t, 0, errf) <= 0;
    default: return 1;
    }
}

__attribute__((weak)) int TSapplyFilterSet(int count, PropFilterP *filters, PropAccessP pacs, ChemobjP cp,
                                           ErrorFuncP errf) {
    for (int i = 0; i < count; i++)
        if (!TSapplyFilter(filters ? filters[i] : nullptr, pacs ? &pacs[i] : nullptr, cp, errf, 0)) return 0;
    return 1;
}

/* The scope filters of the definition, each on its property's valid slot in the object's ensemble. */
__attribute__((weak)) int pdefined(ChemobjP cp, PropStaticP ps) {
    if (!cp || !ps) return 1;
    for (PropFilterP f : ps->pfilter) {
        if (!f) continue;
        PropStaticP fps = TSgetPropDefinition(f->fcode, 0);
        if (!fps) continue;
        ChemobjP owner = cp->control && cp->control->typeinfo && cp->control->typeinfo->ltype != LIST_ENS
                             ? cp->control->father
                             : cp;
        ControlP ctl = owner ? TSfindPropControl(fps, owner, 0, nullptr) : nullptr;
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        if (!ctl || !TSfindPropOnCtl(fps, ctl, 1, nullptr, &pac) || pac.slot < 0 ||
            !(ctl->propdesc[pac.slot].status & PD_VALID))
            return 0;
        if (ctl == cp->control && !TSapplyFilter(f, &pac, cp, nullptr, 0)) return 0;
    }
    return 1;
}

}
