/* Access records, validity tests, slot status, locks, automatic update and the invalidation of
 * property values by change masks. */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "objects/tserror.h"
#include "objects/objmodel.h"
#include "objects/tsobjects.h"
#include "props/tsprops.h"
#include "props/propinternal.h"
#include "chem/ssearchint.h"

namespace {

bool has_descriptors(ControlP ctl) { return ctl && ctl->propdesc && ctl->status.pvslot_alloc > 0; }

int slot_count(ControlP ctl) { return ctl->status.pvslot_alloc; }

bool is_basic_list(int type) { return type >= LIST_ENS && type <= LIST_RINGS; }

/* The ensemble that owns a list, or none for reaction, dataset and file lists. */
EnsP owner_ensemble(ControlP ctl) {
    if (!ctl || !ctl->father) return nullptr;
    int type = prop_list_type(ctl);
    if (type == LIST_REACTION || type == LIST_DATASET || type == LIST_FILE) return nullptr;
    return reinterpret_cast<EnsP>(ctl->father);
}

// An ensemble through which the properties of a list are computed: the ensemble that owns the
// list, else the first ensemble of the owning reaction or dataset; none for file lists.
EnsP computing_ensemble(ControlP ctl) {
    if (!ctl) return nullptr;
    int type = prop_list_type(ctl);
    if (type == LIST_ENS) return reinterpret_cast<EnsP>(ctl->first);
    if (EnsP ep = owner_ensemble(ctl)) return ep;
    if (!ctl->father) return nullptr;
    if (type == LIST_REACTION) {
        auto *rp = reinterpret_cast<ReactionP>(ctl->father);
        return rp->nens && rp->ens ? rp->ens[0] : nullptr;
    }
    if (type == LIST_DATASET) return reinterpret_cast<EnsP>(reinterpret_cast<DatasetP>(ctl->father)->q.first);
    return nullptr;
}

void set_bits(ControlP ctl, int slot, uint32_t bits, bool on) {
    if (slot < 0 || !has_descriptors(ctl) || slot >= slot_count(ctl)) return;
    pstatic *ps = ctl->propdesc[slot].ref;
    if (!ps) return;
    for (int k = 0; k < ps->pwidth && slot + k < slot_count(ctl); k++) {
        uint32_t &status = ctl->propdesc[slot + k].status;
        status = on ? (status | bits) : (status & ~bits);
    }
}

void fill_pac(PropAccess *pac, ControlP ctl, int slot, ErrorFuncP errf) {
    pac->slot = slot;
    pac->ctl = ctl;
    pac->ps = ctl->propdesc[slot].ref;
    pac->errf = errf;
    pac->modcount = static_cast<uint32_t>(ctl->modcount);
    EnsP ep = owner_ensemble(ctl);
    pac->globmodcount = ep ? static_cast<uint32_t>(ep->globmodcount) : 0;
    pac->flags = 0;
    pac->localcp = nullptr;
}

/* Every list of the ensemble: the five basic lists, then the auxiliary lists. */
template <typename Fn>
void for_each_list(EnsP ep, Fn fn) {
    ControlP basic[] = {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r};
    for (ControlP ctl : basic) fn(ctl);
    for (int i = 0; i < ep->nauxctl; i++)
        if (ep->auxctl && ep->auxctl[i]) fn(ep->auxctl[i]);
}

/* Removes the property that starts at slot from the list, one slot at a time. */
void remove_property(ControlP ctl, int slot) {
    pstatic *ps = ctl->propdesc[slot].ref;
    int width = ps ? ps->pwidth : 1;
    for (int k = width - 1; k >= 0; k--)
        if (slot + k < slot_count(ctl)) TSfreePropSlot(ctl, slot + k);
}

}  // namespace

/* Resets an access record: no slot, no list, no definition. */
void TSinitPac(PropAccess *pac, ErrorFuncP errf) {
    if (!pac) return;
    memset(pac, 0, sizeof *pac);
    pac->slot = -1;
    pac->errf = errf;
}

/* Resets each record of a null-ended list. */
void TSinitPacs(ErrorFuncP errf, ...) {
    va_list args;
    va_start(args, errf);
    while (PropAccess *pac = va_arg(args, PropAccess *)) TSinitPac(pac, errf);
    va_end(args);
}

/* 1 when the record names a list. */
int TSpacIsInitialized(PropAccess *pac) { return pac && pac->ctl ? 1 : 0; }

/* 1 when the record still names a valid slot of its definition (and for no record at all). */
int TSpacIsValid(PropAccess *pac) {
    if (!pac) return 1;
    if (!pac->ps || !pac->ctl || pac->slot < 0 || !has_descriptors(pac->ctl) || pac->slot >= slot_count(pac->ctl))
        return 0;
    const PropDesc &pd = pac->ctl->propdesc[pac->slot];
    return pd.ref == pac->ps && (pd.status & PD_VALID) ? 1 : 0;
}

/* The first slot of the property on the list, or -1. */
int TSfindControlPropSlot(pstatic *ps, ControlP ctl, int exact, int needvalid) {
    if (!ps || !has_descriptors(ctl)) return -1;
    int slot = -1;
    bool scan = true;
    if (ps->pid < PLOOKUP_SIZE && is_basic_list(prop_list_type(ctl)) && ctl->father) {
        uint16_t entry = reinterpret_cast<EnsP>(ctl->father)->plookup[ps->pid];
        if (!exact) {
            if (entry) {
                slot = entry - 1;
                scan = false;
            }
        } else if (ps->instance <= 1) {
            slot = entry ? entry - 1 : -1;
            scan = false;
        }
    }
    if (scan) {
        for (int s = 0; s < slot_count(ctl); s++) {
            const pstatic *ref = ctl->propdesc[s].ref;
            if (!ref || ref->pid != ps->pid) continue;
            if (exact && ref->instance != ps->instance) continue;
            slot = s;
            break;
        }
    }
    if (slot >= slot_count(ctl)) return -1;
    if (slot >= 0 && needvalid && !(ctl->propdesc[slot].status & PD_VALID)) return -1;
    return slot;
}

/* Fills the record for the property's slot on the list; 0 when it is not attached. */
int TSfindPropOnCtl(pstatic *ps, ControlP ctl, int exact, ErrorFuncP errf, PropAccess *pac) {
    int slot = TSfindControlPropSlot(ps, ctl, exact, 0);
    if (slot < 0) return 0;
    const pstatic *ref = ctl->propdesc[slot].ref;
    if (ref && ref->pid != ps->pid) {
        fprintf(stderr, "compare failed prop %s / %s\n", ps->bio.name, ref->bio.name);
        fprintf(stderr, "slot is %d pid1 %d pid2 %d\n", slot, static_cast<int>(ps->pid), static_cast<int>(ref->pid));
    }
    if (pac) fill_pac(pac, ctl, slot, errf);
    return 1;
}

/* Fills the record for a property given by id or name, without computing it. */
int TSgetPropertyAccess(PropCode code, ControlP ctl, ErrorFuncP errf, PropAccess *pac) {
    pstatic *ps = TSgetPropDefinition(code, 0);
    if (!ps) return 0;
    return TSfindPropOnCtl(ps, ctl, 0, errf, pac);
}

/* See propinternal.h. */
int prop_valid_on_list(pstatic *ps, ControlP ctl, int exact, ErrorFuncP errf, PropAccess *pac, int found) {
    if (ctl && ctl->status.setup) {
        int slot = found == kPropSlotUnknown ? TSfindControlPropSlot(ps, ctl, exact, 1)
                   : found >= 0 && (ctl->propdesc[found].status & PD_VALID) ? found : -1;
        if (slot >= 0) {
            if (pac) fill_pac(pac, ctl, slot, errf);
            return 1;
        }
    }
    if (pac) TSinitPac(pac, errf);
    return 0;
}

namespace {
int need_valid(pstatic *ps, EnsP ep, int exact, ErrorFuncP errf, PropAccess *pac) {
    ControlP ctl = (ps && ep) ? TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 0, errf) : nullptr;
    return prop_valid_on_list(ps, ctl, exact, errf, pac);
}
}  // namespace

/* 1 when the property is attached (exact instance) to a set-up list and valid; never computes. */
int TSneedValidPS(pstatic *ps, EnsP ep, ErrorFuncP errf, PropAccess *pac) { return need_valid(ps, ep, 1, errf, pac); }

/* TSneedValidPS for a property given by id or name. */
int TSneedValid(PropCode code, EnsP ep, ErrorFuncP errf, PropAccess *pac) {
    return need_valid(TSgetPropDefinition(code, 0), ep, 1, errf, pac);
}

/* TSneedValidPS with any instance of the definition's id. */
int TSneedValidInstance(pstatic *ps, EnsP ep, ErrorFuncP errf, PropAccess *pac) {
    return need_valid(ps, ep, 0, errf, pac);
}

/* The number of valid instances of the named property; the first capacity fill pacs. */
int TSneedMultiValid(const char *name, EnsP ep, ErrorFuncP errf, PropAccess *pacs, int capacity) {
    pstatic *base = name ? TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0) : nullptr;
    if (!base || !ep) return 0;
    ControlP ctl = TSfindPropControl(base, reinterpret_cast<ChemobjP>(ep), 0, errf);
    if (!ctl || !ctl->status.setup || !has_descriptors(ctl)) return 0;
    int count = 0;
    for (int s = 0; s < slot_count(ctl); s++) {
        const PropDesc &pd = ctl->propdesc[s];
        if (!pd.ref || (pd.status & PD_NTHOFSET_MASK) || !(pd.status & PD_VALID)) continue;
        if (TSgetBasePropertyDescriptor(pd.ref) != base) continue;
        if (pacs && count < capacity) {
            fill_pac(&pacs[count], ctl, s, errf);
            pacs[count].ps = base;
        }
        count++;
    }
    return count;
}

/* Sets valid, origin and the min/max state of every slot of the property (-1 leaves one alone). */
int TSsetPropertyStatus(ControlP ctl, int slot, int valid, int origin, int minmax) {
    if (slot < 0 || !has_descriptors(ctl) || slot >= slot_count(ctl)) return 0;
    pstatic *ps = ctl->propdesc[slot].ref;
    if (!ps) return 0;
    // The run of slots and the bits in locals: the stores into the descriptors would otherwise
    // have the list's fields read again for every slot.
    PropDesc *descs = ctl->propdesc;
    const int end = std::min(slot + ps->pwidth, slot_count(ctl));
    uint32_t keep = ~0u, set = 0;
    if (valid != -1) {
        keep &= ~PD_VALID;
        set |= (valid & 1) ? PD_VALID : 0u;
    }
    if (origin != -1) {
        keep &= ~PD_ORIGIN_MASK;
        set |= (static_cast<uint32_t>(origin) << PD_ORIGIN_SHIFT) & PD_ORIGIN_MASK;
    }
    for (int s = slot; s < end; s++) {
        PropDesc *pd = &descs[s];
        pd->status = (pd->status & keep) | set;
        if (minmax != -1) {
            if (minmax & 1)
                pd->status |= PD_MAXVALID | PD_MINVALID;
            else
                kvor::zapMinMax(pd);
        }
    }
    return 1;
}

/* TSsetPropertyStatus for the record's slots. */
int TSpacSetPropStatus(PropAccess *pac, int valid, int origin, int minmax) {
    if (!pac) return 0;
    return TSsetPropertyStatus(pac->ctl, pac->slot, valid, origin, minmax);
}

namespace {
int set_lock(PropAccess *pac, bool on) {
    if (!pac || !pac->ctl || pac->slot < 0 || !has_descriptors(pac->ctl) || pac->slot >= slot_count(pac->ctl)) return 0;
    int previous = (pac->ctl->propdesc[pac->slot].status & PD_LOCKED) ? 1 : 0;
    set_bits(pac->ctl, pac->slot, PD_LOCKED, on);
    return previous;
}
}  // namespace

/* Locks the record's slots; returns the previous lock state of the first. */
int TSlockPropInPac(PropAccess *pac) { return set_lock(pac, true); }

/* Unlocks the record's slots; returns the previous lock state of the first. */
int TSunlockPropInPac(PropAccess *pac) { return set_lock(pac, false); }

/* Locks an attached property (computing it first with compute); 0 only without the class's list. */
int TSlockProp(EnsP ep, pstatic *ps, int compute, ErrorFuncP errf) {
    if (!ep) return 1;
    if (!ps) return 0;
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (compute) TSneedPS(ps, ep, nullptr, 0, errf, &pac);
    ControlP ctl = TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 0, errf);
    if (!ctl) return 0;
    if (TSfindPropOnCtl(ps, ctl, 1, errf, &pac)) TSlockPropInPac(&pac);
    return 1;
}

/* Unlocks an attached property; 0 without definition or class list. */
int TSunlockProp(EnsP ep, pstatic *ps, ErrorFuncP errf) {
    if (!ep) return 1;
    if (!ps) return 0;
    ControlP ctl = TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 0, errf);
    if (!ctl) return 0;
    PropAccess pac;
    if (TSfindPropOnCtl(ps, ctl, 1, errf, &pac)) TSunlockPropInPac(&pac);
    return 1;
}

namespace {
int set_control_locks(ControlP ctl, bool on) {
    if (!ctl) return 0;
    for (int s = 0; has_descriptors(ctl) && s < slot_count(ctl); s++) {
        uint32_t &status = ctl->propdesc[s].status;
        status = (status & PD_LOCKED) ? (status | PD_OLDLOCKED) : (status & ~PD_OLDLOCKED);
        status = on ? (status | PD_LOCKED) : (status & ~PD_LOCKED);
    }
    ctl->status.oldlocked = ctl->status.locked;
    ctl->status.locked = on ? 1 : 0;
    return 1;
}
}  // namespace

/* Locks every slot of the list and the list, remembering the previous states. */
int TSsetControlLocks(ControlP ctl) { return set_control_locks(ctl, true); }

/* Unlocks every slot of the list and the list, remembering the previous states. */
int TSresetControlLocks(ControlP ctl) { return set_control_locks(ctl, false); }

/* Unlocks every list of the ensemble and its reaction's property list. */
int TSresetAllLocks(EnsP ep) {
    if (!ep) return 0;
    for_each_list(ep, [](ControlP ctl) { TSresetControlLocks(ctl); });
    if (ep->R) TSresetControlLocks(ep->R);
    return 1;
}

/* Sets the automatic-update bit on the record's slots. */
int TSautoPropInPac(PropAccess *pac) {
    if (!pac || !pac->ctl || pac->slot < 0) return 0;
    set_bits(pac->ctl, pac->slot, PD_AUTOUPD, true);
    return 1;
}

/* Clears the automatic-update bit on the record's slots. */
int TSunautoPropInPac(PropAccess *pac) {
    if (!pac || !pac->ctl || pac->slot < 0) return 0;
    set_bits(pac->ctl, pac->slot, PD_AUTOUPD, false);
    return 1;
}

/* Makes an attached property update automatically; error 44 without the class's list. */
int TSsetPropAutomatic(EnsP ep, pstatic *ps, ErrorFuncP errf) {
    if (!ps) return 0;
    if (!ep) return 1;
    ControlP ctl = TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 0, errf);
    if (!ctl) return TSerror(errf, 44, ps->bio.name);
    PropAccess pac;
    if (!TSfindPropOnCtl(ps, ctl, 1, errf, &pac)) return 0;
    return TSautoPropInPac(&pac);
}

/* Stops the automatic update of an attached property. */
int TSsetPropNotAutomatic(EnsP ep, pstatic *ps, ErrorFuncP errf) {
    if (!ps) return 0;
    if (!ep) return 1;
    ControlP ctl = TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 0, errf);
    if (!ctl) return 0;
    PropAccess pac;
    if (!TSfindPropOnCtl(ps, ctl, 1, errf, &pac)) return 0;
    return TSunautoPropInPac(&pac);
}

/* Applies a change mask to a list: stale values are removed, or only marked invalid and then
 * recomputed for properties that update automatically. Locked lists and slots are left alone. */
int TSupdateControlProps(ControlP ctl, unsigned int mask) {
    // a search view of the owner is made anew when next asked for
    if (ctl && mask) kvor::ss::forgetTargetView(ctl->father);
    if (!has_descriptors(ctl) || mask == 0) return 1;
    int type = prop_list_type(ctl);
    if (mask == INVAL_RING && type == LIST_RINGS) return 1;
    if (mask & (INVAL_ACHNGE | INVAL_BCHNGE | INVAL_MOVE)) TSzapControlOrderArrays(ctl);
    if (ctl->status.locked) return 1;

    bool need_update = false;
    for (int s = 0; s < slot_count(ctl); s++) {
        PropDesc &pd = ctl->propdesc[s];
        if (!pd.ref || (pd.status & PD_NTHOFSET_MASK)) continue;
        if (!(pd.ref->pinvalmode & mask) || !(pd.status & PD_VALID) || (pd.status & PD_LOCKED)) continue;
        if (pd.status & PD_AUTOUPD) {
            set_bits(ctl, s, PD_VALID, false);
            need_update = true;
        } else {
            remove_property(ctl, s);
        }
    }
    if (!need_update) return 1;

    // Computations start from an ensemble: the list's own, else one of the reaction or dataset
    // that owns the list. Without one the values stay invalid until they are next asked for.
    EnsP ep = computing_ensemble(ctl);
    if (!ep) return 1;
    for (int s = 0; s < slot_count(ctl); s++) {
        PropDesc &pd = ctl->propdesc[s];
        if (!pd.ref || (pd.status & PD_NTHOFSET_MASK)) continue;
        if (!(pd.status & PD_AUTOUPD) || (pd.status & (PD_VALID | PD_LOCKED))) continue;
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        TSneedPS(pd.ref, ep, nullptr, 2, nullptr, &pac);
    }
    return 1;
}

/* Applies a change mask to every list of the ensemble and to its reaction's property list. */
int TScheckEnsProps(EnsP ep, unsigned int mask) {
    if (!ep) return 0;
    for_each_list(ep, [mask](ControlP ctl) { TSupdateControlProps(ctl, mask); });
    if (ep->R) TSupdateControlProps(ep->R, mask);
    return 1;
}

/* A change of list membership: the merge mask. */
int TSinvalidateDatasetProps(ControlP ctl) { return TSupdateControlProps(ctl, INVAL_MERGE); }

/* Marks the first slot of every attached property valid with origin file. */
int TSsetCtlPropsValid(ControlP ctl) {
    if (!has_descriptors(ctl)) return 1;
    for (int s = 0; s < slot_count(ctl); s++) {
        PropDesc &pd = ctl->propdesc[s];
        if (!pd.ref || (pd.status & PD_NTHOFSET_MASK)) continue;
        pd.status = (pd.status | PD_VALID) & ~PD_ORIGIN_MASK;
        pd.status |= static_cast<uint32_t>(PROP_ORIGIN_FILE) << PD_ORIGIN_SHIFT;
        kvor::zapMinMax(&pd);
    }
    return 1;
}

/* TSsetCtlPropsValid for the basic and auxiliary lists of the ensemble. */
int TSsetEnsPropsValid(EnsP ep) {
    if (!ep) return 0;
    for_each_list(ep, [](ControlP ctl) { TSsetCtlPropsValid(ctl); });
    return 1;
}

/* Sets every write mode back to Std except UMust and Udont. */
int TSresetControlWritemodes(ControlP ctl) {
    if (!has_descriptors(ctl)) return 1;
    for (int s = 0; s < slot_count(ctl); s++) {
        uint32_t &status = ctl->propdesc[s].status;
        uint32_t mode = (status & PD_WMODE_MASK) >> PD_WMODE_SHIFT;
        if (mode != 3 && mode != 4) status &= ~PD_WMODE_MASK;
    }
    return 1;
}

/* TSresetControlWritemodes for every list of the ensemble and its reaction's list. */
int TSresetEnsWritemodes(EnsP ep) {
    if (!ep) return 0;
    for_each_list(ep, [](ControlP ctl) { TSresetControlWritemodes(ctl); });
    if (ep->R) TSresetControlWritemodes(ep->R);
    return 1;
}

/* Says the per-object filter bits of the record's slots are stale (the scope bit too with scope). */
int TSpacResetFilters(PropAccess *pac, int scope) {
    if (!pac || !pac->ctl || pac->slot < 0) return 0;
    uint32_t bits = PD_NONDEFVALID | PD_NONMAGICVALID | PD_XFILTERVALID;
    if (scope) bits |= PD_SCOPEVALID;
    set_bits(pac->ctl, pac->slot, bits, false);
    return 1;
}

/* Sets or clears the output mark of every slot of the list. */
int TSmarkControlProps(ControlP ctl, int on) {
    if (!has_descriptors(ctl)) return 1;
    for (int s = 0; s < slot_count(ctl); s++) {
        uint32_t &status = ctl->propdesc[s].status;
        status = on ? (status | PD_MARK) : (status & ~PD_MARK);
    }
    return 1;
}

/* Marks every slot of every list of the ensemble. */
int TSmarkEnsembleProperties(EnsP ep) {
    if (!ep) return 0;
    for_each_list(ep, [](ControlP ctl) { TSmarkControlProps(ctl, 1); });
    return 1;
}

/* Forces file output for the slots whose mark equals mark. */
int TSforceMarkedPropOutputForControl(ControlP ctl, int mark) {
    if (!has_descriptors(ctl)) return 1;
    for (int s = 0; s < slot_count(ctl); s++) {
        uint32_t &status = ctl->propdesc[s].status;
        if (((status & PD_MARK) ? 1 : 0) == (mark ? 1 : 0)) status |= PD_FILEWRITE;
    }
    return 1;
}

/* Forces file output for the marked slots of every list of the ensemble. */
int TSforceMarkedPropOutput(EnsP ep) {
    if (!ep) return 0;
    for_each_list(ep, [](ControlP ctl) { TSforceMarkedPropOutputForControl(ctl, 1); });
    return 1;
}

/* Clears bits in the first slot's integer value of every object of the record's list. */
int TSclearPropertyBits(PropAccess *pac, uint32_t mask) {
    if (!pac || !pac->ctl || pac->slot < 0) return 0;
    int type = prop_list_type(pac->ctl);
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        if (pac->slot < cp->pvslot_alloc) cp->pval[pac->slot].u &= ~mask;
        if (type == LIST_ENS) break;
    }
    return 1;
}
