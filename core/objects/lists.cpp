/* Object lists: linking objects in and out, moving ensembles between datasets, item arrays and
 * output orders, growth of the per-object value arrays, and the small value helpers that lists
 * and readers share. */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "objmodel.h"
#include "pool.h"

using namespace kvor;

namespace {

void dropOrderArrays(ControlP ctl) {
    if (ctl->order_sym) free(ctl->order_sym);
    if (ctl->order_asym) free(ctl->order_asym);
    ctl->order_sym = ctl->order_asym = nullptr;
}

void dropItemArray(ControlP ctl) {
    if (ctl->array) free(ctl->array);
    ctl->array = nullptr;
    ctl->array_alloc = 0;
}

/* Counts a change of membership on the list and its ensemble. */
void countChange(ControlP ctl) {
    ctl->modcount++;
    if (EnsP ep = ownerEnsemble(ctl)) ep->globmodcount++;
}

/* Dataset and reaction lists record an ensemble's membership in its q or R; any other object
 * there (a reaction in its own list r) has no such field and keeps it in its control. */
bool isEnsemble(ChemobjP cp) { return cp->control && listType(cp->control) == LIST_ENS; }

/* Records the object's membership in the list (or clears it when ctl is none). */
void setMembership(ControlP ctl, int lt, ChemobjP cp, ControlP value) {
    if (lt == LIST_DATASET && isEnsemble(cp)) {
        ((EnsP)cp)->q = value;
        TSinvalidateDatasetProps(ctl);
    } else if (lt == LIST_REACTION && isEnsemble(cp)) {
        ((EnsP)cp)->R = value;
    } else {
        cp->control = value;
    }
}

/* Links cp into ctl after prev (none: at the front). */
void linkAfter(ControlP ctl, ChemobjP prev, ChemobjP cp) {
    ChemobjP next = prev ? prev->next : ctl->first;
    cp->prev = prev;
    cp->next = next;
    if (prev) prev->next = cp; else ctl->first = cp;
    if (next) next->prev = cp; else ctl->last = cp;
}

/* Common tail of append and insert, after cp has left its old list. */
int enterList(ControlP ctl, ChemobjP cp, ChemobjP prev, bool filterreset, ErrorFuncP errf) {
    dropOrderArrays(ctl);
    linkAfter(ctl, prev, cp);
    int lt = listType(ctl);
    setMembership(ctl, lt, cp, ctl);
    if (lt != LIST_ENS && isEnsembleList(ctl) && ctl->father && !ownMember((EnsP)ctl->father, cp))
        adoptMember((EnsP)ctl->father, cp);
    ctl->n++;
    countChange(ctl);
    dropItemArray(ctl);
    if (!ctl->propdesc) {
        const int n = freshDescriptorCount(ctl);
        ctl->propdesc = TScreatePropdescVector(n, errf);
        if (!ctl->propdesc) return 0;
        ctl->status.pvslot_alloc = (unsigned)n;
    }
    if (filterreset) TSclearFilters(ctl);
    return 1;
}

/* The access record's slot lies inside the list's descriptors and, when cp is given, inside the
 * object's values. */
bool slotInside(PropAccessP pac, ChemobjP cp) {
    if (!pac || !pac->ctl || pac->slot < 0 || pac->slot >= descriptorCount(pac->ctl)) return false;
    return !cp || (cp->pval && pac->slot < cp->pvslot_alloc);
}

/* A vector value type of the value-type table (PV_VECTOR). */
bool isVectorType(int vtype) {
    return vtype >= 0 && vtype < PVTAB_SIZE && (pvtab[vtype].flags & PV_VECTOR) && vtype != P_COMPOUND;
}

/* Bytes of the element block of n elements; bit vectors hold ((n - 1) / 32 + 1) words. */
size_t vectorBytes(int vtype, uint32_t n) {
    size_t el = (size_t)pvtab[vtype].elsize;
    if (vtype == P_BVEC) return n ? (size_t)((n - 1) / 32 + 1) * el : 0;
    return (size_t)n * el;
}

}  // namespace

extern "C" {

/* The list that cp must leave before entering ctl. */
ControlP TSdeterminedListToUnlinkFrom(ControlP ctl, ChemobjP cp) {
    if (!ctl || !cp) return nullptr;
    int lt = listType(ctl);
    if (lt == LIST_DATASET && isEnsemble(cp)) return ((EnsP)cp)->q;
    if (lt == LIST_REACTION && isEnsemble(cp)) return ((EnsP)cp)->R;
    return cp->control;
}

/* Moves cp to the end of ctl; 1, or 0 when a descriptor vector could not be made. */
int TSappendControl(ControlP ctl, ChemobjP cp, int filterreset, ErrorFuncP errf) {
    if (!ctl || !cp) return 1;
    /* a new object is in no list yet: nothing to leave */
    if (ControlP from = TSdeterminedListToUnlinkFrom(ctl, cp)) TSunlinkChemobjFromControl(from, cp);
    return enterList(ctl, cp, ctl->last, filterreset != 0, errf);
}

}  // extern "C"

/* TSappendControl without filter reset; a record in no list yet has nothing to leave. */
int kvor::appendNewMember(ControlP ctl, ChemobjP cp, ErrorFuncP errf) {
    if (cp->control) return TSappendControl(ctl, cp, 0, errf);
    return enterList(ctl, cp, ctl->last, false, errf);
}

extern "C" {

/* Moves cp into ctl at position (0 = first; beyond the end appends). */
int TSinsertControl(ControlP ctl, ChemobjP cp, int position, ErrorFuncP errf) {
    if (!ctl || !cp) return 1;
    TSunlinkChemobjFromControl(TSdeterminedListToUnlinkFrom(ctl, cp), cp);  /* before walking */
    ChemobjP prev = nullptr;
    ChemobjP at = ctl->first;
    for (int i = 0; i < position && at; ++i) {
        prev = at;
        at = at->next;
    }
    return enterList(ctl, cp, prev, true, errf);
}

/* Takes cp out of ctl without freeing it; returns cp. */
ChemobjP TSunlinkChemobjFromControl(ControlP ctl, ChemobjP cp) {
    if (!ctl || !cp) return cp;
    int lt = listType(ctl);
    dropOrderArrays(ctl);
    if (cp != ctl->last) dropItemArray(ctl);
    if (ctl->n > 0) ctl->n--;
    countChange(ctl);
    if (ctl->first == cp) ctl->first = cp->next;
    if (ctl->last == cp) ctl->last = cp->prev;
    setMembership(ctl, lt, cp, nullptr);
    if (cp->prev) cp->prev->next = cp->next;
    if (cp->next) cp->next->prev = cp->prev;
    cp->next = cp->prev = nullptr;
    return cp;
}

/* Moves the ensemble that holds cp into ctl (position -1 appends unless already there). */
int TSrequeueChemobj(ChemobjP cp, ControlP ctl, int position, ErrorFuncP errf) {
    if (!cp) return 0;
    ChemobjP ens = (cp->control && listType(cp->control) != LIST_ENS) ? cp->control->father : cp;
    /* Only an ensemble moves: an object in no list, a dataset or a reaction has none to move. */
    if (!ens || listType(ens->control) != LIST_ENS) return 0;
    if (position == -1) {
        if (TSdeterminedListToUnlinkFrom(ctl, ens) == ctl && ctl) return 1;
        return TSappendControl(ctl, ens, 0, errf);
    }
    return TSinsertControl(ctl, ens, position, errf);
}

int TScreateControlItemArray(ControlP ctl, ErrorFuncP errf) {
    if (!ctl) return 0;
    if (ctl->array) return 1;
    return TScreateControlObjectAcessArray(ctl, errf);
}

/* (Re)builds the item array in list order. */
int TScreateControlObjectAcessArray(ControlP ctl, ErrorFuncP errf) {
    if (!ctl) return 0;
    if (ctl->array && ctl->array_alloc < ctl->n) dropItemArray(ctl);
    if (!ctl->array) {
        ctl->array = (ChemobjPP)malloc((ctl->n ? ctl->n : 1) * sizeof(ChemobjP));
        if (!ctl->array) {
            TSerror(errf, 1);
            return 0;
        }
        ctl->array_alloc = ctl->n;
    }
    unsigned long i = 0;
    for (ChemobjP o = ctl->first; o && i < ctl->array_alloc; o = o->next) {
        ctl->array[i++] = o;
        if (listType(ctl) == LIST_ENS) break;
    }
    return 1;
}

int TSdestroyControlItemArray(ControlP ctl) {
    if (!ctl) return 0;
    dropItemArray(ctl);
    return 1;
}

/* Makes the list's descriptor vector hold at least n descriptors. */
struct PropDesc *TSenlargePropdescVector(ControlP ctl, int n, ErrorFuncP errf) {
    if (!ctl) return nullptr;
    int have = descriptorCount(ctl);
    if (ctl->propdesc && have >= n) return ctl->propdesc;
    if (n > 0xffff) {
        TSerror(errf, 1);
        return nullptr;
    }
    auto *pd = (PropDescP)realloc(ctl->propdesc, (size_t)n * sizeof(PropDesc));
    if (!pd) {
        TSerror(errf, 1);
        return nullptr;
    }
    int from = ctl->propdesc ? have : 0;
    /* Every new entry is a cleared zero entry: clear one and copy it. */
    PropDesc empty;
    memset(&empty, 0, sizeof empty);
    TSclearPropdescEntry(&empty);
    for (int i = from; i < n; ++i) memcpy(&pd[i], &empty, sizeof empty);
    ctl->propdesc = pd;
    ctl->status.pvslot_alloc = (unsigned)(n > have ? n : have);
    return pd;
}

/* Gives cp at least n value and filter slots (and ctl, when given, n descriptors). */
int TSenlargePropColumn(ChemobjP cp, ControlP ctl, int n, ErrorFuncP errf) {
    if (!cp) return 0;
    if (n > 0xffff) {
        TSerror(errf, 1);
        return 0;
    }
    if ((cp->pvslot_alloc < n || !cp->pval || !cp->ok) && !growSlots(cp, n)) {
        TSerror(errf, 1);
        return 0;
    }
    if (ctl && !TSenlargePropdescVector(ctl, n, errf)) return 0;
    return 1;
}

/* Gives every object of the list (the dataset record for a dataset list) and the list n slots. */
int TSenlargeControlPropertyArena(ControlP ctl, int n, ErrorFuncP errf) {
    if (!ctl) return 0;
    if (listType(ctl) == LIST_DATASET) return TSenlargePropColumn(ctl->father, ctl, n, errf);
    if (!ctl->first) return TSenlargePropdescVector(ctl, n, errf) != nullptr;
    for (ChemobjP o = ctl->first; o; o = o->next) {
        if (!TSenlargePropColumn(o, ctl, n, errf)) return 0;
        if (listType(ctl) == LIST_ENS) break;
    }
    return 1;
}

}  // extern "C"

namespace {

/* A value type without free or copy handler: its values are copied as they are. */
bool plainType(int vtype) {
    return vtype >= 0 && vtype < PVTAB_SIZE && pvtab[vtype].bio.name && !pvtab[vtype].fre && !pvtab[vtype].dup;
}

/* A plain value whose default is decoded: copied as it is. */
bool plainDefault(PropStaticP ps) { return (ps->pstatus & PSTAT_DEFAULT_OK) && plainType(ps->pvtype); }

}  // namespace

void kvor::DefaultRow::take(ControlP ctl) {
    ctl_ = ctl;
    desc_ = ctl ? ctl->propdesc : nullptr;
    n_ = descriptorCount(ctl);
    plain_.clear();
    set_.clear();
    made_.clear();
    plain_.reserve((size_t)n_);
    refs_.assign((size_t)n_, nullptr);
    for (int i = 0; i < n_; ++i) {
        PropStaticP ps = ctl->propdesc[i].ref;
        refs_[(size_t)i] = ps;
        if (!ps) continue;
        if (plainDefault(ps)) {
            plain_.push_back({i, ps->default_pval});
            if (!emptyValue(ps->default_pval)) set_.push_back({i, ps->default_pval});
        } else {
            made_.push_back({i, ps});
        }
    }
}

bool kvor::DefaultRow::stale(ControlP ctl) const {
    if (ctl != ctl_ || !ctl || ctl->propdesc != desc_ || descriptorCount(ctl) != n_) return true;
    for (int i = 0; i < n_; ++i)
        if (ctl->propdesc[i].ref != refs_[(size_t)i]) return true;
    return false;
}

const kvor::DefaultRow &kvor::DefaultRow::current(ControlP ctl) {
    if (!(settled_ && ctl == ctl_) && stale(ctl)) take(ctl);
    return *this;
}

int kvor::DefaultRow::give(ChemobjP cp, ErrorFuncP errf) const {
    if (!ctl_ || !ctl_->propdesc) return 1;
    if (!TSenlargePropColumn(cp, nullptr, n_, errf)) return 0;
    for (const auto &[i, v] : plain_) {
        cp->pval[i] = v;
        cp->ok[i] = 0;
    }
    for (const auto &[i, ps] : made_) {
        cp->pval[i] = pv_null;
        if (!TSsetPropValueToDefault(&cp->pval[i], ps, errf)) return 0;
        cp->ok[i] = 0;
    }
    return 1;
}

int kvor::DefaultRow::giveNew(ChemobjP cp, ErrorFuncP errf) const {
    if (!ctl_ || !ctl_->propdesc) return 1;
    if ((cp->pvslot_alloc < n_ || !cp->pval || !cp->ok) && !TSenlargePropColumn(cp, nullptr, n_, errf)) return 0;
    for (const auto &[i, v] : set_) cp->pval[i] = v;
    for (const auto &[i, ps] : made_)
        if (!TSsetPropValueToDefault(&cp->pval[i], ps, errf)) return 0;
    return 1;
}

extern "C" {

/* Prepares cp to enter ctl: enough slots, and every occupied slot set to its default. */
int TSaddDefaultProperties(ControlP ctl, ChemobjP cp, ErrorFuncP errf) {
    if (!ctl || !cp || !ctl->propdesc) return 1;
    if (cp->control == ctl) return 1;
    if (cp->control && cp->control != ctl && listType(ctl) != LIST_DATASET && listType(ctl) != LIST_REACTION) {
        /* Values cannot move between lists; the object leaves its old list without them. */
        fputs("prop shift in list linking nyi\n", stdout);
        TSunlinkChemobjFromControl(cp->control, cp);
    }
    int n = descriptorCount(ctl);
    if (!TSenlargePropColumn(cp, nullptr, n, errf)) return 0;
    for (int i = 0; i < n; ++i) {
        PropStaticP ps = ctl->propdesc[i].ref;
        if (!ps) continue;
        if (plainDefault(ps)) {
            cp->pval[i] = ps->default_pval;
            cp->ok[i] = 0;
            continue;
        }
        cp->pval[i] = pv_null;
        if (!TSsetPropValueToDefault(&cp->pval[i], ps, errf)) return 0;
        cp->ok[i] = 0;
    }
    return 1;
}

/* Stores value in cp's slot of pac, as given (nocopy) or as a copy. */
int TSreplaceValue(PropAccessP pac, ChemobjP cp, PropValueP value, int nocopy) {
    if (!cp || !slotInside(pac, cp)) return 0;
    PropDescP pd = &pac->ctl->propdesc[pac->slot];
    zapMinMax(pd);
    PropValueP slot = &cp->pval[pac->slot];
    if (pac->ps) TSfreePropValue(slot, pac->ps->pvtype, pac->errf);
    if (nocopy || !pac->ps) *slot = value ? *value : pv_null;
    else if (value) TSdupPropValue(slot, value, pac->ps->pvtype, pac->errf);
    else *slot = pv_null;
    return 1;
}

/* Resizes a vector value to n elements, zero-filled. */
int TSresizePropArray(PropValueP value, int n, int vtype, ErrorFuncP errf) {
    if (!value || n < 0) return 0;
    if (vtype == P_COMPOUND) return TSresizeCompoundArrays(value, n, errf);
    if (!isVectorType(vtype)) return 0;
    /* Every vector is a 32-bit count followed by an element pointer; IVec stands for all. */
    uint32_t oldn = value->iv.size;
    /* the texts of a string vector beyond its new end go with their places */
    if (vtype == P_ZVEC && value->zv.elements)
        for (uint32_t i = (uint32_t)n; i < oldn; ++i) {
            free(value->zv.elements[i]);
            value->zv.elements[i] = nullptr;
        }
    size_t newbytes = vectorBytes(vtype, (uint32_t)n);
    size_t oldbytes = vectorBytes(vtype, oldn);
    void *block = value->iv.elements;
    if (newbytes == 0) {
        free(block);
        block = nullptr;
    } else {
        block = crealloc(block, newbytes, block ? oldbytes : 0, 0);
        if (!block) {
            TSerror(errf, 1);
            return 0;
        }
    }
    value->iv.elements = (int32_t *)block;
    value->iv.size = (uint32_t)n;
    return 1;
}

int TSresizePac(PropAccessP pac, ChemobjP cp, int n) {
    if (!cp || !slotInside(pac, cp) || !pac->ps) return 0;
    return TSresizePropArray(&cp->pval[pac->slot], n, pac->ps->pvtype, pac->errf);
}

/* A shared one-element string vector whose element is text; reused by every call. */
PropValue TSmakeStringArray(const char *text) {
    static char *element[1];
    PropValue v = pv_null;
    element[0] = const_cast<char *>(text);
    v.zv.size = 1;
    v.zv.elements = element;
    return v;
}

/* Sets an ensemble-level (or reaction-level) property from value. */
int TSensProp(PropCode pid, EnsP ep, PropValueP value, ErrorFuncP errf, PropAccessP pac) {
    if (!ep) return 0;
    PropStaticP ps = TSgetPropDefinition(pid, 1);
    if (!ps) return 0;
    ControlP ctl;
    ChemobjP holder;
    if (ps->pattach == P_ENS) {
        ctl = &ep->e;
        holder = (ChemobjP)ep;
    } else if (ps->pattach == P_REACTION) {
        if (!ep->R) return 0;
        ctl = ep->R;
        holder = ctl->father;
    } else {
        return 0;
    }
    PropAccess local;
    PropAccessP p = pac ? pac : &local;
    TSinitPac(p, errf);
    if (!TSfindPropOnCtl(ps, ctl, 1, errf, p)) {
        if (!TSattachPropPS(ps, ep, ctl->n > 1, errf, p)) return 0;
    }
    if (!TSreplaceValue(p, holder, value, 0)) return 0;
    TSpacSetPropStatus(p, 1, PROP_ORIGIN_FILE, -1);
    switch (ps->pvtype) {
        case P_BLOB: case P_STRING: case P_STRUCTURE: case P_DICTIONARY:
            break;
        default:
            if (isVectorType(ps->pvtype)) break;
            TSsetMaximum(p, value, 0);
            TSsetMinimum(p, value, 0);
    }
    return 1;
}

/* Numbers the last object of the list: the slot's maximum plus 1. */
int TSassignLastObjectMaximumValue(PropAccessP pac) {
    if (!pac || !pac->ctl || !pac->ctl->last || !slotInside(pac, pac->ctl->last)) return 0;
    PropDescP pd = &pac->ctl->propdesc[pac->slot];
    if (!(pd->status & PD_MAXVALID)) {
        TScomputeMinMax(pac);
        if (!(pd->status & PD_MAXVALID)) {
            pd->maxv = pv_null;
            pd->status |= PD_MAXVALID;
        }
    }
    pd->maxv.l += 1;
    pac->ctl->last->pval[pac->slot].l = pd->maxv.l;
    return 1;
}

/* Makes the class's label property valid for the list's owner and fills pac. */
int TSgetLabelPacOfControl(ControlP ctl, ErrorFuncP errf, PropAccessP pac) {
    if (!ctl || !ctl->typeinfo || !ctl->typeinfo->keyprop) return 0;
    PropStaticP ps = TSgetPropDefinition(ctl->typeinfo->keyprop, 1);
    if (!ps) return 0;
    EnsP ep = ownerEnsemble(ctl);
    return TSneedPS(ps, ep, nullptr, PCF_NOFUNCDEFAULT, errf, pac);
}

}  // extern "C"

namespace {

/* The element-table properties an atom takes from its element, in the order they are set. */
constexpr PropCode kTableProps[] = {A_FREE_ELECTRONS, A_SHELLELECTRONS, A_WEIGHT, A_IUPAC_GROUP,
                                    A_PSE_ROW, A_VDW_RADIUS, A_COVALENCY_RADIUS, A_COLOR};
constexpr int kTableEntries = sizeof kTableProps / sizeof kTableProps[0];

}  // namespace

bool kvor::AtomTableFill::prepare(ControlP ctl, ErrorFuncP errf) {
    n_ = 0;
    z_ = 0;
    TSinitPac(&element_, errf);
    PropAccess tpac;
    TSinitPac(&tpac, errf);
    if (!ctl || !TSgetPropertyAccess((PropCode)A_ELEMENT, ctl, errf, &element_) ||
        !TSgetPropertyAccess((PropCode)A_TYPE, ctl, errf, &tpac))
        return false;
    /* Entries the ensemble's lookup table does not place are found by one walk over the
     * descriptors (the first slot of the id), not by one walk each. */
    int walked[kTableEntries];
    uint32_t wanted[kTableEntries];
    bool walk = false;
    int lt = listType(ctl);
    EnsP owner = (lt >= LIST_ENS && lt <= LIST_RINGS && ctl->father) ? (EnsP)ctl->father : nullptr;
    for (int k = 0; k < kTableEntries; ++k) {
        walked[k] = -2;  /* not walked: looked up on its own */
        PropStaticP ps = owner ? TSgetPropDefinition(kTableProps[k], 0) : nullptr;
        if (ps && ps->pid < PLOOKUP_SIZE && !owner->plookup[ps->pid]) {
            walked[k] = -1;
            wanted[k] = ps->pid;
            walk = true;
        }
    }
    int pending[kTableEntries], npending = 0;
    for (int k = 0; walk && k < kTableEntries; ++k)
        if (walked[k] == -1) pending[npending++] = k;
    for (int s = 0; npending && ctl->propdesc && s < descriptorCount(ctl); ++s) {
        PropStaticP ref = ctl->propdesc[s].ref;
        if (!ref) continue;
        for (int j = 0; j < npending; ++j) {
            int k = pending[j];
            if (ref->pid != wanted[k]) continue;
            walked[k] = s;  /* the first slot of the id: no longer looked for */
            pending[j--] = pending[--npending];
        }
    }
    for (int k = 0; k < kTableEntries; ++k) {
        PropAccess &pac = entries_[n_].pac;
        TSinitPac(&pac, errf);
        if (walked[k] == -2) {
            if (!TSgetPropertyAccess(kTableProps[k], ctl, errf, &pac) || !pac.ps) continue;
        } else {
            if (walked[k] < 0 || !ctl->propdesc[walked[k]].ref) continue;
            pac.slot = walked[k];
            pac.ctl = ctl;
            pac.ps = ctl->propdesc[walked[k]].ref;
            pac.errf = errf;
        }
        entries_[n_].plain = plainType(pac.ps->pvtype);
        entries_[n_++].which = k;
    }
    return true;
}

void kvor::AtomTableFill::apply(AtomP ap) {
    int z = ap->pval[element_.slot].l;
    if (z < 1 || z > 103) return;
    if (z != z_) {
        /* the values of the element, worked out once for a run of atoms of it (hydrogens) */
        const ElementData &el = eldata[z - 1];
        for (int i = 0; i < n_; ++i) {
            double number = 0.0;
            const char *text = nullptr;
            switch (kTableProps[entries_[i].which]) {
                case A_FREE_ELECTRONS: case A_SHELLELECTRONS: number = el.shelle; break;
                case A_WEIGHT: number = el.wght; break;
                case A_IUPAC_GROUP: number = el.group; break;
                case A_PSE_ROW: number = el.row; break;
                case A_VDW_RADIUS: number = el.vdw; break;
                case A_COVALENCY_RADIUS: number = el.covrad; break;
                default: text = el.defcolor;
            }
            PropValue v = pv_null;
            const int vtype = entries_[i].pac.ps->pvtype;
            switch (vtype) {
                case P_FLOAT: case P_DOUBLE: case P_UNKNOWN: v.d = number; break;
                case P_STRING: case P_SHORTSTRING: v.s = const_cast<char *>(text ? text : ""); break;
                default: v.l = (int32_t)number;
            }
            entries_[i].value = v;
        }
        z_ = z;
    }
    for (int i = 0; i < n_; ++i) {
        PropAccess &pac = entries_[i].pac;
        PropValue v = entries_[i].value;
        /* a plain value (no free or copy handler) is stored as TSreplaceValue would, without
         * going through the value-type table twice */
        const bool plain = entries_[i].plain;
        if (plain && slotInside(&pac, (ChemobjP)ap)) {
            zapMinMax(&pac.ctl->propdesc[pac.slot]);  /* after the first atom of a run: nothing to zap */
            ap->pval[pac.slot] = v;
        } else {
            TSreplaceValue(&pac, (ChemobjP)ap, &v, 0);
        }
    }
}

extern "C" {

/* Copies element data into the atom's values of the table properties attached to its list. */
int TSinitAtomTableProps(AtomP ap, ErrorFuncP errf) {
    if (!ap || !ap->control) return 0;
    kvor::AtomTableFill fill;
    if (fill.prepare(ap->control, errf)) fill.apply(ap);
    return 1;
}

/* The class name of a list, "none" without one. */
const char *TSctlTypeName(ControlP ctl) {
    if (!ctl || !ctl->typeinfo || !ctl->typeinfo->bio.name) return "none";
    return ctl->typeinfo->bio.name;
}

/* The sign of the difference, computed without overflow for values of any magnitude. */
int TSqsortCompareInt(const void *a, const void *b) {
    int x = *(const int *)a, y = *(const int *)b;
    return (x > y) - (x < y);
}
int TSqsortCompareIntInverse(const void *a, const void *b) { return TSqsortCompareInt(b, a); }

/* Builds the output order of the list for the access record's definition. */
int TSgetObjectOrderArray(PropAccessP pac) {
    if (!pac || !pac->ctl || !pac->ps) return 0;
    ControlP ctl = pac->ctl;
    bool wide = pac->ps->pwidth >= 2;
    int **slot = wide ? &ctl->order_asym : &ctl->order_sym;
    if (*slot) return 1;
    bool bond = pac->ps->pattach == P_BOND;
    size_t len = bond ? 2 * ctl->n : ctl->n;
    int *order = (int *)calloc(len ? len : 1, sizeof(int));
    if (!order) {
        TSerror(pac->errf, 1);
        return 0;
    }
    PropCode seq = TSpropertyArrayAccessCode(pac->ps);
    if (!seq) {
        for (size_t k = 0; k < ctl->n; ++k) {
            if (bond) {
                order[2 * k] = (int)k + 1;
                order[2 * k + 1] = wide ? -((int)k + 1) : (int)k + 1;
            } else {
                order[k] = (int)k + 1;
            }
        }
    } else {
        PropAccess spac;
        TSinitPac(&spac, pac->errf);
        EnsP ep = ownerEnsemble(ctl);
        if (!TSneed(seq, ep, 514, pac->errf, &spac)) {
            free(order);
            return 0;
        }
        int k = 0;
        for (ChemobjP o = ctl->first; o; o = o->next, ++k) {
            int s1 = o->pval[spac.slot].l;
            if (s1 == 0) continue;
            if (!bond) {
                if (s1 >= 1 && (size_t)s1 <= len) order[s1 - 1] = k + 1;
                continue;
            }
            int s2 = o->pval[spac.slot + 1].l;
            if (s1 >= 1 && (size_t)s1 <= len) order[s1 - 1] = k + 1;
            if (s2 >= 1 && (size_t)s2 <= len) order[s2 - 1] = wide ? -(k + 1) : k + 1;
        }
    }
    *slot = order;
    return 1;
}

}  // extern "C"

int kvor::usedDescriptors(ControlP ctl) {
    int n = descriptorCount(ctl);
    while (n > 0 && !ctl->propdesc[n - 1].ref) --n;
    return n;
}

int kvor::sizeDescriptors(ControlP ctl, int n, ErrorFuncP errf) {
    if (!ctl || !ctl->propdesc) return 0;
    const int have = descriptorCount(ctl);
    n = std::max({n, usedDescriptors(ctl), 1});
    if (n > have) return TSenlargeControlPropertyArena(ctl, n, errf);
    if (n < have) {
        /* the dropped entries are empty: nothing in them to release. A new vector rather than
           realloc, which may keep the whole block for a moderate shrink. */
        auto *pd = (PropDescP)malloc((size_t)n * sizeof(PropDesc));
        if (!pd) return 1;  /* the larger vector stays: still consistent */
        memcpy((void *)pd, ctl->propdesc, (size_t)n * sizeof(PropDesc));
        free(ctl->propdesc);
        ctl->propdesc = pd;
        ctl->status.pvslot_alloc = (unsigned)n;
    }
    return 1;
}
