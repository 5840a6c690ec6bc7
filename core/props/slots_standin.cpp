/* Stand-in for the property layer that object building relies on: the few definitions of labels,
 * atom and bond types and orders, slot attachment with defaults, access records, validity and
 * minimum/maximum of integer slots. Weak, so the registry, slot and computation modules replace
 * each function as they land. */
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "kvor.h"

namespace {

// Leaving out the last member gives P_INT, so the integer rows of the table name four values and
// the others add their type.
struct MiniDef {
    PropCode id;
    const char *name;
    PropAttachment cls;
    int deflt;
    PropValueType type = P_INT;
};

const MiniDef kDefs[] = {
    {E_NMOLECULES, "E_NMOLECULES", P_ENS, 0}, {A_TYPE, "A_TYPE", P_ATOM, ATYPE_NORMAL},
    {A_LABEL, "A_LABEL", P_ATOM, 0},          {B_TYPE, "B_TYPE", P_BOND, BTYPE_NORMAL},
    {B_ORDER, "B_ORDER", P_BOND, 1},          {B_LABEL, "B_LABEL", P_BOND, 0},
    {M_LABEL, "M_LABEL", P_MOL, 0},           {R_LABEL, "R_LABEL", P_RING, 0},
    {S_LABEL, "S_LABEL", P_SIGMA, 0},         {P_LABEL, "P_LABEL", P_PI, 0},
    {G_LABEL, "G_LABEL", P_GROUP, 0},         {A_ELEMENT, "A_ELEMENT", P_ATOM, 1},
    {A_FREE_ELECTRONS, "A_FREE_ELECTRONS", P_ATOM, 0}, {A_WEIGHT, "A_WEIGHT", P_ATOM, 0, P_FLOAT},
    {A_COLOR, "A_COLOR", P_ATOM, 0, P_STRING},
};
constexpr int kNDefs = sizeof kDefs / sizeof kDefs[0];
// Parallel to kDefs by index. Static storage starts zeroed, so a pid of 0 marks a record that
// miniDef has not filled yet.
pstatic gDefs[kNDefs];

// Fills a record at its first lookup and afterwards hands out the same pointer, so changes to it
// such as the reference count persist. Gives null when no row matches.
PropStaticP miniDef(PropCode pid) {
    for (int i = 0; i < kNDefs; ++i) {
        // A code below 1000 is a property number and anything larger is the address of a name: 46
        // and a pointer to "A_LABEL" both reach the A_LABEL row.
        bool match = pid < 1000 ? kDefs[i].id == pid : strcmp((const char *)pid, kDefs[i].name) == 0;
        if (!match) continue;
        pstatic &ps = gDefs[i];
        if (!ps.pid) {
            ps.pid = (uint32_t)kDefs[i].id;
            ps.bio.name = const_cast<char *>(kDefs[i].name);
            ps.pvtype = kDefs[i].type;
            ps.pattach = kDefs[i].cls;
            ps.pwidth = 1;
            ps.instance = 1;
            ps.pvalid = 1;
            ps.default_pval.l = kDefs[i].deflt;
            ps.pstatus = PSTAT_DEFAULT_OK;
        }
        return &ps;
    }
    return nullptr;
}

// Counts allocated slots, not occupied ones, so a scan must still test each descriptor's ref for
// null.
int slotCount(ControlP ctl) { return ctl && ctl->propdesc ? (int)ctl->status.pvslot_alloc : 0; }

// The first five lists are embedded in the ensemble and returned by address. Sigma, pi and group
// lists are looked up by name, and callers must handle a null result for them.
ControlP classList(PropStaticP ps, EnsP ep, int create, ErrorFuncP errf) {
    switch (ps->pattach) {
        case P_ENS: return &ep->e;
        case P_MOL: return &ep->m;
        case P_ATOM: return &ep->a;
        case P_BOND: return &ep->b;
        case P_RING: return &ep->r;
        case P_SIGMA: return TSfindTypedControl("sigmasys", ep, create, errf);
        case P_PI: return TSfindTypedControl("pisys", ep, create, errf);
        case P_GROUP: return TSfindTypedControl("group", ep, create, errf);
        default: return nullptr;
    }
}

// Records the present modification counts next to the slot. The slot must be a valid index,
// because propdesc is read unchecked; a null pac is accepted and ignored.
void fillPac(PropAccessP pac, ControlP ctl, int slot, ErrorFuncP errf) {
    if (!pac) return;
    pac->slot = slot;
    pac->ctl = ctl;
    pac->ps = ctl->propdesc[slot].ref;
    pac->errf = errf;
    pac->modcount = (uint32_t)ctl->modcount;
    auto ep = (EnsP)ctl->father;
    // The father is read as an ensemble only when the list is neither a dataset nor a reaction;
    // those, and lists without a father, get 0.
    pac->globmodcount = ep && ctl->typeinfo->ltype != LIST_DATASET && ctl->typeinfo->ltype != LIST_REACTION
                            ? (uint32_t)ep->globmodcount : 0;
    pac->flags = 0;
    pac->localcp = nullptr;
}

}  // namespace

extern "C" {

__attribute__((weak)) PropStaticP TSgetPropDefinition(PropCode pid, int) { return miniDef(pid); }

__attribute__((weak)) PropCode TSpropertyArrayAccessCode(PropStaticP ps) {
    if (!ps) return 0;
    return ps->pattach == P_ATOM ? (PropCode)A_SEQ_NUMBER : ps->pattach == P_BOND ? (PropCode)B_SEQ_NUMBER : 0;
}

__attribute__((weak)) void TSinitPac(PropAccessP pac, ErrorFuncP errf) {
    if (!pac) return;
    memset(pac, 0, sizeof *pac);
    // Zeroing alone would leave slot 0, which is a real index; -1 is what the other functions
    // reject as no slot.
    pac->slot = -1;
    pac->errf = errf;
}

// Matches by pid rather than by record address and returns the first matching descriptor. With
// needvalid, a match lacking PD_VALID counts as not found.
__attribute__((weak)) int TSfindControlPropSlot(PropStaticP ps, ControlP ctl, int, int needvalid) {
    if (!ps || !ctl) return -1;
    for (int i = 0; i < slotCount(ctl); ++i) {
        PropDescP pd = &ctl->propdesc[i];
        if (pd->ref && pd->ref->pid == ps->pid) {
            if (needvalid && !(pd->status & PD_VALID)) return -1;
            return i;
        }
    }
    return -1;
}

__attribute__((weak)) int TSfindPropOnCtl(PropStaticP ps, ControlP ctl, int exact, ErrorFuncP errf, PropAccessP pac) {
    int slot = TSfindControlPropSlot(ps, ctl, exact, 0);
    if (slot < 0) return 0;
    fillPac(pac, ctl, slot, errf);
    return 1;
}

__attribute__((weak)) int TSgetPropertyAccess(PropCode pid, ControlP ctl, ErrorFuncP errf, PropAccessP pac) {
    PropStaticP ps = TSgetPropDefinition(pid, 0);
    return ps ? TSfindPropOnCtl(ps, ctl, 0, errf, pac) : 0;
}

__attribute__((weak)) int TSsetPropValueToDefault(PropValueP value, PropStaticP ps, ErrorFuncP) {
    if (!value) return 0;
    *value = ps ? ps->default_pval : pv_null;
    return 1;
}

// Writes the default into the objects but leaves PD_VALID alone; the caller sets the status. The
// old minimum and maximum are dropped because they described the replaced values.
__attribute__((weak)) int TSsetPropDefault(PropAccessP pac, int) {
    if (!pac || !pac->ctl || pac->slot < 0) return 0;
    for (ChemobjP o = pac->ctl->first; o; o = o->next) {
        TSsetPropValueToDefault(&o->pval[pac->slot], pac->ps, pac->errf);
        if (pac->ctl->typeinfo->ltype == LIST_ENS) break;
    }
    TSzapMinMaxPropdesc(&pac->ctl->propdesc[pac->slot]);
    return 1;
}

// Returns 2 when the property already had a slot, 1 when a new one was taken and 0 on failure. In
// both successful cases the slot ends up not valid, so a caller that wants its values used must
// set the status afterwards.
__attribute__((weak)) int TSattachPropPS(PropStaticP ps, EnsP ep, int setdefault, ErrorFuncP errf, PropAccessP pac) {
    if (!ps || !ep) return 0;
    ControlP ctl = classList(ps, ep, 1, errf);
    if (!ctl) return 0;
    PropAccess local;
    if (!pac) pac = &local;
    int slot = TSfindControlPropSlot(ps, ctl, 1, 0);
    int result = 2;
    if (slot < 0) {
        result = 1;
        slot = TSfindFreePropSlot(ctl, ps->pwidth, 0);
        // Each round enlarges the arena by PVSLOT_CHUNK and searches from the old size on, since
        // the earlier slots have already been searched.
        while (slot < 0) {
            int old = slotCount(ctl);
            if (!TSenlargeControlPropertyArena(ctl, old + PVSLOT_CHUNK, errf)) return 0;
            slot = TSfindFreePropSlot(ctl, ps->pwidth, old);
        }
    }
    ps->prefcount++;
    // The lookup entry holds the slot plus one, so slot 0 is stored as 1 and readers must subtract
    // one.
    if (ps->pid < PLOOKUP_SIZE && ps->pattach <= P_RING) ep->plookup[ps->pid] = (uint16_t)(slot + 1);
    // Each slot of a wide property refers to the definition and carries its own offset: width 3 at
    // slot 4 gives slots 4, 5 and 6 the offsets 0, 1 and 2.
    for (int k = 0; k < ps->pwidth; ++k) {
        PropDescP pd = &ctl->propdesc[slot + k];
        pd->ref = ps;
        PD_SET_NTHOFSET(pd, k);
        pd->status &= ~PD_VALID;
        PD_SET_ORIGIN(pd, PROP_ORIGIN_EMPTY);
    }
    fillPac(pac, ctl, slot, errf);
    if (setdefault && !TSsetPropDefault(pac, 0)) return 0;
    return result;
}

__attribute__((weak)) int TSattachProp(PropCode pid, EnsP ep, int setdefault, ErrorFuncP errf, PropAccessP pac) {
    PropStaticP ps = TSgetPropDefinition(pid, 1);
    if (!ps) return TSerror(errf, 44, "?");
    return TSattachPropPS(ps, ep, setdefault, errf, pac);
}

// Passing -1 for valid, origin or minmax leaves that part unchanged. A minmax of 1 marks both
// limits valid without computing them, and 0 discards them.
__attribute__((weak)) int TSpacSetPropStatus(PropAccessP pac, int valid, int origin, int minmax) {
    if (!pac || !pac->ctl || pac->slot < 0 || !pac->ps) return 0;
    for (int k = 0; k < pac->ps->pwidth; ++k) {
        PropDescP pd = &pac->ctl->propdesc[pac->slot + k];
        if (valid != -1) pd->status = (valid & 1) ? pd->status | PD_VALID : pd->status & ~PD_VALID;
        if (origin != -1) PD_SET_ORIGIN(pd, origin);
        if (minmax == 1) pd->status |= PD_MAXVALID | PD_MINVALID;
        if (minmax == 0) TSzapMinMaxPropdesc(pd);
    }
    return 1;
}

// Takes triples of PropCode, int option and access pointer, ended by a zero that must be passed as
// a PropCode, the type va_arg reads. Option bit 1 writes defaults and bit 2 marks the slot valid.
// Stops at the first failure; properties attached before it stay attached.
__attribute__((weak)) int TSattachMultiProp(EnsP ep, ErrorFuncP errf, ...) {
    va_list ap;
    va_start(ap, errf);
    int ok = 1;
    for (;;) {
        PropCode pid = va_arg(ap, PropCode);
        if (!pid) break;
        int opt = va_arg(ap, int);
        PropAccessP pac = va_arg(ap, PropAccessP);
        PropAccess local;
        if (!pac) pac = &local;
        if (!TSattachProp(pid, ep, opt & 1, errf, pac)) {
            ok = 0;
            break;
        }
        // Has to follow the attachment, which clears PD_VALID. Option 3 therefore writes defaults
        // first and then declares them valid.
        if (opt & 2) TSpacSetPropStatus(pac, 1, PROP_ORIGIN_EMPTY, 0);
    }
    va_end(ap);
    return ok;
}

// Computes nothing: a missing property is attached with its default and marked valid with origin
// PROP_ORIGIN_DEFAULT, while a slot already valid keeps its status.
__attribute__((weak)) int TSneedPS(PropStaticP ps, EnsP ep, ChemobjP, unsigned int flags, ErrorFuncP errf,
                                   PropAccessP pac) {
    if (!ps || !ep) return 0;
    ControlP ctl = classList(ps, ep, 1, errf);
    if (!ctl) return 0;
    PropAccess local;
    if (!pac) pac = &local;
    if (!TSfindPropOnCtl(ps, ctl, 1, errf, pac) && !TSattachPropPS(ps, ep, 1, errf, pac)) return 0;
    if (!(ctl->propdesc[pac->slot].status & PD_VALID)) TSpacSetPropStatus(pac, 1, PROP_ORIGIN_DEFAULT, -1);
    // Set last because filling the access record resets its flags to 0.
    pac->flags = flags;
    return 1;
}

__attribute__((weak)) int TSneed(PropCode pid, EnsP ep, unsigned int flags, ErrorFuncP errf, PropAccessP pac) {
    PropStaticP ps = TSgetPropDefinition(pid, 1);
    if (!ps) return 0;
    return TSneedPS(ps, ep, nullptr, flags, errf, pac);
}

__attribute__((weak)) int TScheckEnsProps(EnsP, unsigned int) { return 1; }
__attribute__((weak)) int TSinvalidateDatasetProps(ControlP) { return 1; }
__attribute__((weak)) int TSsetEnsPropsValid(EnsP) { return 1; }

// Reads the integer member of each value, so the result has meaning for integer properties only.
// Values 3, -2 and 7 give -2 and 7; an empty list returns 0 and leaves the descriptor untouched.
__attribute__((weak)) int TScomputeMinMax(PropAccessP pac) {
    if (!pac || !pac->ctl || pac->slot < 0) return 0;
    bool any = false;
    int lo = 0, hi = 0;
    for (ChemobjP o = pac->ctl->first; o; o = o->next) {
        int v = o->pval[pac->slot].l;
        // The first object seeds both limits; otherwise the starting 0 would be reported as the
        // minimum of 3 and 7.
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

// Overwrites the stored minimum without comparing it to the old one or to the objects' values.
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

// The list must end with a null of pointer type, since each argument is read as a PropAccessP and
// the first null stops the loop.
extern "C" __attribute__((weak)) void TSinitPacs(ErrorFuncP errf, ...) {
    va_list ap;
    va_start(ap, errf);
    while (PropAccessP pac = va_arg(ap, PropAccessP)) TSinitPac(pac, errf);
    va_end(ap);
}
