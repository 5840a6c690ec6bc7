/* Stand-in for counting the objects that hold a value other than the default, until the filter
 * module lands: every object is in scope. Weak, so the filter module replaces it. */
#include "kvor.h"

extern "C" __attribute__((weak)) long TScountFilledPropSlots(PropCode pid, EnsP ep, PropAccessP pac) {
    PropAccess local;
    if (!pac) {
        TSinitPac(&local, nullptr);
        pac = &local;
    }
    ErrorFuncP errf = pac->errf;
    if (!TSneedValid(pid, ep, errf, pac) || !pac->ps || !pac->ctl || pac->slot < 0) return -1;
    PropValue def;
    TSpropDefault(&def, pac->ps, errf);
    long filled = 0;
    ControlP ctl = pac->ctl;
    int lt = ctl->typeinfo ? (int)ctl->typeinfo->ltype : -1;
    ChemobjP first = (lt == LIST_DATASET || lt == LIST_REACTION) ? ctl->father : ctl->first;
    for (ChemobjP cp = first; cp; cp = cp->next) {
        if (pac->slot < cp->pvslot_alloc &&
            TSvalueCompare(pac->ps->pvtype, &cp->pval[pac->slot], &def, 0, "TScountFilledPropSlots", errf, nullptr))
            ++filled;
        if (lt == LIST_ENS || lt == LIST_DATASET || lt == LIST_REACTION) break;
    }
    ctl->propdesc[pac->slot].nnondef = (uint32_t)filled;
    ctl->propdesc[pac->slot].status |= PD_NONDEFVALID;
    return filled;
}
