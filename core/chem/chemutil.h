/* Small helpers shared by the chemistry computation functions: the ensemble of an access record,
 * validity of an attached property, scope tests and list walks. */
#ifndef KVOR_CHEMUTIL_H
#define KVOR_CHEMUTIL_H

#include "objects/tsobjects.h"
#include "props/tsprops.h"

namespace kvor_chem {

/* The ensemble that owns the access record's list. */
inline EnsP ens_of(const PropAccess *pac) { return pac && pac->ctl ? (EnsP)pac->ctl->father : nullptr; }

/* Fills pac when pid is attached to ctl and valid there; never computes. */
inline bool have_valid(PropCode pid, ControlP ctl, PropAccess *pac) {
    PropStaticP ps = TSgetPropDefinition(pid, 0);
    TSinitPac(pac, nullptr);
    if (!ps || !ctl || !TSfindPropOnCtl(ps, ctl, 0, nullptr, pac)) return false;
    if (!(ctl->propdesc[pac->slot].status & PD_VALID)) {
        TSinitPac(pac, nullptr);
        return false;
    }
    return true;
}

/* The scope marks of the slot, computed unless present; false without a slot or on failure. */
inline bool scope_ready(PropAccess &pac) {
    if (!pac.ctl || pac.slot < 0) return false;
    if (!(pac.ctl->propdesc[pac.slot].status & PD_SCOPEVALID)) return TSpacGetScopeBits(&pac) != 0;
    return true;
}

inline bool in_scope(const ChemobjP cp, const PropAccess *pac) { return cp->ok[pac->slot] & FILTER_STATUS_SCOPE; }

inline PropValue &val(ChemobjP cp, const PropAccess &pac) { return cp->pval[pac.slot]; }
inline PropValue &val(ChemobjP cp, const PropAccess *pac) { return cp->pval[pac->slot]; }

inline int pid_of(const PropAccess *pac) { return pac && pac->ps ? (int)pac->ps->pid : 0; }

}  // namespace kvor_chem

#endif
