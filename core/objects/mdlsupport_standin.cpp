/* Weak stand-ins until structure editing and the superatom table land: the history entry and
 * string-vector helpers the file readers need, and an empty superatom table. */
#include <cstdlib>
#include <cstring>

#include "kvor.h"

namespace {

/* Finds or attaches the ensemble property of the access record. */
bool ensSlot(EnsP ep, PropCode pid, PropAccess *pac, ErrorFuncP errf) {
    if (pac->ps && pac->ctl == &ep->e && pac->slot >= 0) return true;
    TSinitPac(pac, errf);
    return TSattachProp(pid, ep, 0, errf, pac) != 0;
}

}  // namespace

extern "C" {

/* Adds one entry (an element to every vector field) to the ensemble's E_HISTORY. */
__attribute__((weak)) int TSenlargeHistory(EnsP ep, struct PropAccess *pac, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess local;
    if (!pac) {
        TSinitPac(&local, errf);
        pac = &local;
    }
    if (!ensSlot(ep, E_HISTORY, pac, errf)) return 0;
    PropValue &v = reinterpret_cast<ChemobjP>(ep)->pval[pac->slot];
    PropStaticP ps = pac->ps;
    if (ps->cpdinfo.nfields <= 0) TSscanPropDefinitionCompoundStructure(ps, errf);
    int n = 0;
    if (ps->cpdinfo.nfields > 0 && ps->cpdinfo.field_names) {
        PropValue *f = nullptr;
        for (int i = 0; i < ps->cpdinfo.nfields && !f; ++i) {
            PropValue zero{};
            if (!v.c.fields && !TSreplaceCompoundField(pac, reinterpret_cast<ChemobjP>(ep), ps->cpdinfo.field_names[i],
                                                       &zero, 1))
                return 0;
            f = v.c.fields ? &v.c.fields[i] : nullptr;
        }
        if (f) n = static_cast<int>(f->iv.size);
    }
    if (!TSresizeCompoundArrays(&v, n + 1, errf)) return 0;
    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_FILE, -1);
    return 1;
}

/* Appends text to the string vector of the object's slot; empty texts and texts of blanks, tabs,
 * line ends and "?" only are dropped. */
__attribute__((weak)) int TSappendStringVector(ChemobjP cp, struct PropAccess *pac, const char *text, ErrorFuncP errf) {
    if (!cp || !pac || pac->slot < 0 || !text) return 0;
    if (text[strspn(text, " \t\r\n?")] == '\0') return 1;
    PropValue &v = cp->pval[pac->slot];
    uint32_t n = v.zv.size;
    if (!TSresizePropArray(&v, static_cast<int>(n + 1), P_ZVEC, errf)) return 0;
    v.zv.elements[n] = strdup(text);
    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_FILE, -1);
    return v.zv.elements[n] ? 1 : 0;
}

/* No superatom table yet: no text names a superatom. */
__attribute__((weak)) int TSidentifySuperatom(const char *) { return -1; }

}
