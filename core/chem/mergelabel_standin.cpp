/* Weak stand-in for the label merge function until the chemistry subsystem's merge functions land:
 * the labels of the merged ensemble's objects continue above the receiving ensemble's highest
 * label, and each ensemble keeps its labels from before the merge in the backup property (those of
 * the merged objects negative). */
#include <cstring>

#include "kvor.h"

extern "C" __attribute__((weak)) int merge_label(PropAccessP a, PropAccessP b) {
    if (!a || !b || !a->ps || !a->ctl || !b->ctl || a->slot < 0 || b->slot < 0) return 0;
    const char *name = a->ps->bio.name;
    if (name && *name && name[strlen(name) - 1] == '%') return 1;
    auto owner = [](ControlP ctl) -> EnsP {
        if (!ctl->typeinfo) return nullptr;
        if (ctl->typeinfo->ltype == LIST_ENS) return reinterpret_cast<EnsP>(ctl->first);
        return reinterpret_cast<EnsP>(ctl->father);
    };
    EnsP ea = owner(a->ctl), eb = owner(b->ctl);
    if (!ea || !eb) return 0;
    const bool a_has_objects = a->ctl->first != nullptr;
    if (a_has_objects && !(a->ctl->propdesc[a->slot].status & PD_MAXVALID) && !TScomputeMinMax(a)) return 0;
    const int32_t highest = a_has_objects ? a->ctl->propdesc[a->slot].maxv.l : 0;
    PropAccess bak_a, bak_b;
    TSinitPacs(a->errf, &bak_a, &bak_b, (PropAccessP) nullptr);
    if (!TSbackupProperty(a->ps->pid, ea, a->errf, &bak_a) || !TSbackupProperty(b->ps->pid, eb, b->errf, &bak_b))
        return 0;
    for (ChemobjP cp = b->ctl->first; cp; cp = cp->next) {
        if (bak_b.slot >= 0 && bak_b.slot < cp->pvslot_alloc) cp->pval[bak_b.slot].l = -cp->pval[bak_b.slot].l;
        if (a_has_objects && b->slot < cp->pvslot_alloc) cp->pval[b->slot].l += highest;
    }
    TSzapMinMax(b);
    return 1;
}
