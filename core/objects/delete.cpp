/* The property side of removal: values and their elements, cached extremes, slot descriptors,
 * the slots of a list with their values, list teardown, and tainting of dependent values. */
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "objmodel.h"
#include "pool.h"

using namespace kvor;

namespace {

constexpr size_t kCallbackTextLimit = 200000;
constexpr const char *kWordSeparators = " \t\n\r\v";

int slotCount(ControlP ctl) { return descriptorCount(ctl); }

/* Lists that are complete whenever they exist (their set-up bit is never cleared for long). */
bool isBasicList(ControlP ctl) {
    int lt = listType(ctl);
    return lt >= LIST_ENS && lt <= LIST_RINGS;
}

/* Calls fn for every object that holds the list's values: the owner record of reaction and
 * dataset lists, the ensemble itself for its list e, else every member. */
template <typename Fn>
void forEachHolder(ControlP ctl, Fn fn) {
    int lt = listType(ctl);
    if (lt == LIST_REACTION || lt == LIST_DATASET) {
        if (ctl->father) fn(ctl->father);
        return;
    }
    for (ChemobjP cp = ctl->first; cp;) {
        ChemobjP next = cp->next;
        fn(cp);
        if (lt == LIST_ENS) break;
        cp = next;
    }
}

/* The handle text of the record that owns the list's values, "" when it has none. */
const char *ownerHandle(ControlP ctl) {
    if (!ctl || !ctl->father) return "";
    switch (listType(ctl)) {
        case LIST_REACTION: return ((ReactionP)ctl->father)->handle;
        case LIST_DATASET: return ((DatasetP)ctl->father)->handle;
        case LIST_FILE: return "";
        default: return ((EnsP)ctl->father)->handle;
    }
}

/* Every list of an ensemble: the five basic lists, then the auxiliary lists. */
template <typename Fn>
void forEachEnsList(EnsP ep, Fn fn) {
    ControlP basic[] = {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r};
    for (ControlP ctl : basic) fn(ctl);
    for (int i = 0; i < ep->nauxctl; ++i)
        if (ep->auxctl && ep->auxctl[i]) fn(ep->auxctl[i]);
}

/* The free handler slot of a value type: null for none (and for an unknown type number). */
PropFreeFunc freeHandler(int vtype) {
    if (vtype < 0 || vtype >= PVTAB_SIZE) return nullptr;
    return pvtab[vtype].fre;
}

bool isVectorType(int vtype) {
    return vtype >= 0 && vtype < PVTAB_SIZE && (pvtab[vtype].flags & PV_VECTOR) && vtype != P_COMPOUND;
}

/* Writes one list element: bare when it needs no quoting, in braces when that is exact, else
 * with backslashes. strict also quotes the characters that matter when a list is evaluated. */
void appendListElement(std::string &out, std::string_view word, bool strict) {
    auto special = [strict](char c) {
        if (strchr(" \t\n\r\v{}\\\"", c)) return true;
        return strict && (c == '[' || c == ']' || c == '$' || c == ';');
    };
    bool needs = word.empty() || (strict && word.front() == '#');
    for (char c : word) needs = needs || special(c);
    if (!needs) {
        out.append(word);
        return;
    }
    int depth = 0;
    bool braceable = word.find('\\') == std::string_view::npos;
    for (char c : word) {
        if (c == '{') ++depth;
        if (c == '}' && --depth < 0) braceable = false;
    }
    if (braceable && depth == 0) {
        out.push_back('{');
        out.append(word);
        out.push_back('}');
        return;
    }
    for (char c : word) {
        switch (c) {
            case '\n': out.append("\\n"); continue;
            case '\t': out.append("\\t"); continue;
            case '\r': out.append("\\r"); continue;
            case '\v': out.append("\\v"); continue;
            default: break;
        }
        if (strchr(" {}[]$;\"\\", c)) out.push_back('\\');
        out.push_back(c);
    }
}

/* The words of a text list: brace and quote groups are one word each; a text that is no
 * well-formed list is split at white space only. */
std::vector<std::string> splitWords(const char *text) {
    std::vector<std::string> words;
    char **array = nullptr;
    int count = 0;
    if (strsplit(text, kWordSeparators, &count, &array) && array) {
        for (int i = 0; i < count; ++i) words.emplace_back(array[i]);
        free(array);
        return words;
    }
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t start = rest.find_first_not_of(kWordSeparators);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t len = rest.find_first_of(kWordSeparators);
        words.emplace_back(rest.substr(0, len));
        rest.remove_prefix(len == std::string_view::npos ? rest.size() : len);
    }
    return words;
}

/* Replaces word `element` of a string value by newtext (appending when the list is shorter). */
int replaceStringElement(PropValueP value, const char *newtext, int element) {
    std::vector<std::string> words = splitWords(value->s);
    std::string word = newtext ? newtext : "";
    if ((size_t)element < words.size()) words[(size_t)element] = word;
    else words.push_back(word);
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) text.push_back(' ');
        appendListElement(text, words[i], false);
    }
    char *copy = strdup(text.c_str());
    if (!copy) return 0;
    free(value->s);
    value->s = copy;
    return 1;
}

/* Stores one element of a vector value from the first element of newvalue, whose element block
 * is then released. */
int replaceVectorElement(PropValueP value, PropValueP newvalue, int vtype, int element) {
    uint32_t count = value->iv.size;
    if (element < 0 || (uint32_t)element >= count || !value->iv.elements) return 0;
    void *src = newvalue->iv.elements;
    if (vtype == P_BVEC) {
        uint32_t *bits = value->bv.elements;
        bool on = src && newvalue->bv.size > 0 && (((uint32_t *)src)[0] & 1u);
        uint32_t mask = 1u << (element % 32);
        bits[element / 32] = on ? bits[element / 32] | mask : bits[element / 32] & ~mask;
    } else {
        size_t el = (size_t)pvtab[vtype].elsize;
        if (!src || newvalue->iv.size == 0 || el == 0) return 0;
        memcpy((char *)value->iv.elements + (size_t)element * el, src, el);
    }
    free(src);
    newvalue->iv.elements = nullptr;
    newvalue->iv.size = 0;
    return 1;
}

/* Whether element is a valid position of the value before anything is released. */
bool elementInRange(PropValueP value, PropStaticP ps, int element) {
    switch (ps->pvtype) {
        case P_FPAIR: case P_IPAIR: return element == 0 || element == 1;
        case P_IQUAD: return element >= 0 && element <= 3;
        case P_STRING: return element >= 0 && value->s && *value->s;
        case P_COMPOUND: {
            const Compound &c = value->c;
            return element >= 0 && c.info && c.fields && element < c.info->cpdinfo.nfields;
        }
        default:
            if (isVectorType(ps->pvtype)) return element >= 0 && (uint32_t)element < value->iv.size;
            return false;
    }
}

/* The release handler of a built-in value type, none for a type without one or not built in. */
PropFreeFunc builtinFreeHandler(int vtype) {
    if (vtype < 0 || vtype >= PVTAB_SIZE || !pvtab[vtype].bio.name || !pvtab[vtype].builtin) return nullptr;
    PropFreeFunc fre = pvtab[vtype].fre;
    return fre && !TS_IS_UNSUPPORTED(fre) ? fre : nullptr;
}

/* Whether the values of the definition need releasing one by one: a deletion callback, a type
 * with a free handler, or a type this build does not know. */
bool ownsValues(PropStaticP ps) {
    int vtype = ps->pvtype;
    return (ps->dfuncname && *ps->dfuncname) || vtype < 0 || vtype >= PVTAB_SIZE || !pvtab[vtype].bio.name ||
           pvtab[vtype].fre;
}

/* Removes the property from one slot (see TSfreePropSlot). With objectsGo the list's member
 * records are freed right after, so values that own nothing are left as they are. */
int releaseSlot(ControlP ctl, int slot, bool objectsGo = false) {
    if (!ctl || !ctl->propdesc || slot < 0 || slot >= slotCount(ctl)) return 1;
    PropDescP pd = &ctl->propdesc[slot];
    PropStaticP ps = pd->ref;
    if (!ps) return 1;
    if ((pd->status & PD_LOCKED) || ctl->status.locked) return 1;
    if (ps->pid < PLOOKUP_SIZE && isBasicList(ctl) && ctl->father) {
        auto *owner = (EnsP)ctl->father;
        if (owner->plookup[ps->pid] == (uint16_t)(slot + 1)) owner->plookup[ps->pid] = 0;
    }
    if (ps->pid == TSgetControlSequenceProp(ctl)) TSzapControlOrderArrays(ctl);
    TSclearPropdescEntry(pd);
    int result = objectsGo && !ownsValues(ps) ? 1 : TSfreePropSlotValues(ctl, slot, ps, 1, nullptr);
    /* The attachment counts once however many slots the property spans: it ends with its last slot.
       A definition holds one run of adjacent slots in a list (an attachment finds the run it has),
       so the others of the run lie within its width of this one. */
    const int width = ps->pwidth > 1 ? ps->pwidth : 1;
    bool last = true;
    for (int s = std::max(0, slot - width + 1); s < slotCount(ctl) && s < slot + width && last; ++s)
        last = ctl->propdesc[s].ref != ps;
    if (last) {
        ps->prefcount--;
        if (ps->prefcount <= 0 && !ps->pvalid) TSfreePropDefinition(ps);
    }
    return result;
}

bool dependsOn(PropStaticP ps, uint32_t pid) {
    for (int i = 0; ps->deps && i < ps->ndep; ++i)
        if (ps->deps[i] == pid) return true;
    return false;
}

int zapPropPS(EnsP ep, PropStaticP ps, int onlyifempty, int taint, int keepfile, ErrorFuncP errf) {
    if (!ep || !ps) return 0;
    if (taint) TStaintedProp(ep, (PropCode)ps->pid, keepfile, errf);
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (onlyifempty && TScountFilledPropSlots((PropCode)ps->pid, ep, &pac) > 0) return 0;
    ControlP ctl = TSfindPropControl(ps, (ChemobjP)ep, 0, errf);
    if (!ctl || !TSfindPropOnCtl(ps, ctl, 1, errf, &pac)) return onlyifempty ? 1 : 0;
    return TSzapPropInPac(&pac);
}

}  // namespace

extern "C" {

/* Releases a whole value through its type's free handler; 1, the handler's result, or 0 after
 * error 75 for a type whose release is not supported. */
int TSfreePropValue(PropValueP value, int vtype, ErrorFuncP errf) {
    if (!value) return 0;
    return TSvalueFree(vtype, value, -1, "TSfreePropValue", errf);
}

/* Replaces the whole value (element -1) or one element of it by newvalue (none: the null value).
 * The old value or element is released first; 1, or 0 for an element the type cannot replace. */
int TSreplacePropValue(PropValueP value, PropValueP newvalue, PropStaticP ps, int element, int copy,
                       ErrorFuncP errf) {
    if (!value || !ps) return 0;
    int vtype = ps->pvtype;
    PropFreeFunc fre = freeHandler(vtype);
    if (TS_IS_UNSUPPORTED(fre)) return TSerror(errf, 75, "TSfreePropValue", vtype);
    if (element == -1) {
        if (!TSvalueFree(vtype, value, -1, "TSfreePropValue", errf)) return 0;
        if (!newvalue) {
            *value = pv_null;
            return 1;
        }
        if (copy) return TSvalueDuplicate(vtype, value, newvalue, "TSreplacePropValue", errf);
        *value = *newvalue;
        return 1;
    }
    /* Positions are checked before anything is released, so a bad element loses nothing. */
    if (!elementInRange(value, ps, element)) return 0;
    PropValue nothing = pv_null;
    if (!newvalue) newvalue = &nothing;
    if (fre) fre(value, element);
    switch (vtype) {
        case P_FPAIR:
            (element == 0 ? value->fp.fp_x : value->fp.fp_y) = newvalue->fp.fp_x;
            return 1;
        case P_IPAIR:
            (element == 0 ? value->ip.ip_x : value->ip.ip_y) = newvalue->ip.ip_x;
            return 1;
        case P_IQUAD: {
            int16_t *members[] = {&value->iq.iq_x, &value->iq.iq_y, &value->iq.iq_w, &value->iq.iq_h};
            *members[element] = newvalue->iq.iq_x;
            return 1;
        }
        case P_STRING:
            if (!replaceStringElement(value, newvalue->s, element)) return TSerror(errf, 1);
            return 1;
        case P_COMPOUND: {
            PropValueP field = &value->c.fields[element];
            const CompoundInfo &layout = value->c.info->cpdinfo;
            int ftype = layout.field_types ? layout.field_types[element] : P_UNKNOWN;
            if (!TSvalueFree(ftype, field, -1, "TSfreePropValue", errf)) return 0;
            if (copy) return TSvalueDuplicate(ftype, field, newvalue, "TSreplacePropValue", errf);
            *field = *newvalue;
            return 1;
        }
        default:
            return replaceVectorElement(value, newvalue, vtype, element);
    }
}

/* Drops the cached maximum and minimum of a descriptor. 1. */
int TSzapMinMaxPropdesc(struct PropDesc *pd) {
    if (!pd) return 0;
    int vtype = pd->ref ? (int)pd->ref->pvtype : -1;
    if (pd->status & PD_MAXVALID) {
        if (vtype >= 0) TSvalueFree(vtype, &pd->maxv, -1, "TSzapMinMaxPropdesc", nullptr);
    }
    if (pd->status & PD_MINVALID) {
        if (vtype >= 0) TSvalueFree(vtype, &pd->minv, -1, "TSzapMinMaxPropdesc", nullptr);
    }
    pd->maxv = pv_null;
    pd->minv = pv_null;
    pd->status &= ~(PD_MAXVALID | PD_MINVALID);
    return 1;
}

/* TSzapMinMaxPropdesc for every slot of the access record's property. */
int TSzapMinMax(PropAccessP pac) {
    if (!pac || !pac->ctl || pac->slot < 0 || !pac->ctl->propdesc) return 0;
    int width = pac->ps && pac->ps->pwidth > 0 ? pac->ps->pwidth : 1;
    for (int k = 0; k < width && pac->slot + k < slotCount(pac->ctl); ++k)
        zapMinMax(&pac->ctl->propdesc[pac->slot + k]);
    return 1;
}

int TSclearMinMax(ControlP ctl) {
    for (int s = 0; s < slotCount(ctl); ++s) TSzapMinMaxPropdesc(&ctl->propdesc[s]);
    return 1;
}

/* Resets a descriptor to the empty state, releasing its extremes and environment. */
int TSclearPropdescEntry(struct PropDesc *pd) {
    if (!pd) return 0;
    zapMinMax(pd);
    pd->status &= ~(PD_VALID | PD_SCOPEVALID | PD_NONDEFVALID | PD_NONMAGICVALID | PD_XFILTERVALID | PD_LOCKED |
                    PD_WMODE_MASK | PD_AUTOUPD | PD_NTHOFSET_MASK | PD_TAINTED | PD_DBWRITE | PD_UNDERWAY |
                    PD_FILEWRITE);
    PD_SET_ORIGIN(pd, PROP_ORIGIN_EMPTY);
    pd->ref = nullptr;
    pd->nok = pd->nnondef = pd->nnonmagic = pd->nxfilter = 0;
    freeEnvironment(&pd->env);
    return 1;
}

/* Marks the filter results of every descriptor stale. */
int TSclearFilters(ControlP ctl) {
    for (int s = 0; s < slotCount(ctl); ++s)
        ctl->propdesc[s].status &= ~(PD_SCOPEVALID | PD_NONDEFVALID | PD_NONMAGICVALID | PD_XFILTERVALID);
    return 1;
}

/* Sets the access record's slot of every object to the null value, releasing nothing. 1. */
int TSnullControlValues(PropAccessP pac) {
    if (!pac || !pac->ctl || pac->slot < 0) return 1;
    forEachHolder(pac->ctl, [&](ChemobjP cp) {
        if (pac->slot < cp->pvslot_alloc) cp->pval[pac->slot] = pv_null;
    });
    return 1;
}

/* Runs the definition's deletion callback, if any, for a value about to be released. The
 * procedure gets the owner's handle and one further argument, a two-element list of the property
 * name and the value text (cut at 200000 characters); neither is ever evaluated as script text. */
int TSpropDeletionCallback(const char *handle, PropStaticP ps, PropValueP value) {
    if (!ps || !ps->dfuncname || !*ps->dfuncname) return 1;
    /* procedures from an origin that is not trusted never run */
    if (ps->pstatus & PSTAT_CODE_UNTRUSTED) return 1;
    const char *name = ps->bio.name ? ps->bio.name : "";
    std::string arg;
    appendListElement(arg, name, true);
    int vtype = ps->pvtype;
    PropStrOutFunc out = (vtype >= 0 && vtype < PVTAB_SIZE) ? pvtab[vtype].strout : nullptr;
    if (value && out && !TS_IS_UNSUPPORTED(out)) {
        std::vector<char> buf(kCallbackTextLimit + 1, '\0');
        if (TSvalueToString(vtype, buf.data(), (int)buf.size(), value, FORMAT_ENUM | FORMAT_PRECISION, ps->penum,
                            ps->precision, -1, "TSpropDeletionCallback", nullptr)) {
            buf[kCallbackTextLimit] = '\0';
            arg.push_back(' ');
            appendListElement(arg, buf.data(), true);
        }
    }
    TScallTclCallback(handle ? handle : "", ps->dfuncname, arg.c_str(), 0, 1);
    return 1;
}

/* Releases the slot's value of every holder (deletion callback first); with clearfilters their
 * filter bytes of the slot become 0. 1, or 0 when a release failed (the others are released). */
int TSfreePropSlotValues(ControlP ctl, int slot, PropStaticP ps, int clearfilters, ErrorFuncP errf) {
    if (!ctl || !ps || slot < 0) return 1;
    int result = 1;
    const char *handle = ownerHandle(ctl);
    /* Without a deletion callback, a value of a known type without free handler has nothing to release. */
    if (!ownsValues(ps)) {
        forEachHolder(ctl, [&](ChemobjP cp) {
            if (slot >= cp->pvslot_alloc || !cp->pval) return;
            cp->pval[slot] = pv_null;
            if (clearfilters && cp->ok) cp->ok[slot] = 0;
        });
        return result;
    }
    const bool callback = ps->dfuncname && *ps->dfuncname;
    /* A built-in type's handler releases nothing of an empty value (all bytes zero): those are
       passed over, the others go to the handler directly. */
    if (PropFreeFunc fre = callback ? nullptr : builtinFreeHandler(ps->pvtype)) {
        forEachHolder(ctl, [&](ChemobjP cp) {
            if (slot >= cp->pvslot_alloc || !cp->pval) return;
            PropValue &v = cp->pval[slot];
            if (!emptyValue(v) && !fre(&v, -1)) result = 0;
            v = pv_null;
            if (clearfilters && cp->ok) cp->ok[slot] = 0;
        });
        return result;
    }
    forEachHolder(ctl, [&](ChemobjP cp) {
        if (slot >= cp->pvslot_alloc || !cp->pval) return;
        if (callback) TSpropDeletionCallback(handle, ps, &cp->pval[slot]);
        if (!TSfreePropValue(&cp->pval[slot], ps->pvtype, errf)) result = 0;
        cp->pval[slot] = pv_null;
        if (clearfilters && cp->ok) cp->ok[slot] = 0;
    });
    return result;
}

/* Removes the property from one slot of the list (nothing for a locked slot or list). The result
 * is that of the value release. */
int TSfreePropSlot(ControlP ctl, int slot) { return releaseSlot(ctl, slot); }

/* Whether a descriptor owns anything: a definition's extremes, or computation notes. */
static bool ownsSomething(const PropDesc &pd) {
    const PropEnvironment &env = pd.env;
    return pd.ref || (pd.status & (PD_MAXVALID | PD_MINVALID)) || env.parameters || env.method || env.program ||
           env.machine || env.comments || env.dim;
}

/* Frees the item array, descriptors (into keep when given) and order arrays and empties the head;
 * objects stay. */
static void freeControlFields(ControlP ctl, kvor::KeptRecords *keep) {
    free(ctl->array);
    /* the vector goes: only what its descriptors own needs releasing */
    for (int s = 0; s < slotCount(ctl); ++s)
        if (ownsSomething(ctl->propdesc[s])) TSclearPropdescEntry(&ctl->propdesc[s]);
    rememberDescriptorCount(ctl);
    if (keep && ctl->propdesc && !keep->descriptors) {
        keep->descriptors = ctl->propdesc;
        keep->ndescriptors = slotCount(ctl);
    } else {
        free(ctl->propdesc);
    }
    free(ctl->order_sym);
    free(ctl->order_asym);
    ctl->array = nullptr;
    ctl->propdesc = nullptr;
    ctl->order_sym = ctl->order_asym = nullptr;
    ctl->first = ctl->last = nullptr;
    ctl->n = ctl->array_alloc = ctl->bitsused = 0;
    ctl->status.pvslot_alloc = 0;
    ctl->status.setup = 0;
    ctl->status.locked = 0;
}

/* Frees the item array, descriptors and order arrays and empties the head; objects stay. 1. */
int TSfreeControlFields(ControlP ctl) {
    if (!ctl) return 1;
    freeControlFields(ctl, nullptr);
    return 1;
}

/* Removes every slot (locks cleared), frees every member record and empties the list. Lists
 * whose chain holds records owned elsewhere (ensemble, reaction, dataset) keep those records.
 * 1, or 0 when a slot could not be released. */
int TSdestroyControlObjects(ControlP ctl, ErrorFuncP errf) {
    (void)errf;
    return kvor::destroyControlObjects(ctl, nullptr);
}

int TSzapControlOrderArrays(ControlP ctl) {
    if (!ctl) return 1;
    free(ctl->order_sym);
    free(ctl->order_asym);
    ctl->order_sym = ctl->order_asym = nullptr;
    return 1;
}

int TSdestroyOrderArrays(EnsP ep) {
    if (ep) forEachEnsList(ep, [](ControlP ctl) { TSzapControlOrderArrays(ctl); });
    return 1;
}

/* Frees an object's value and filter arrays and the record. 1. */
int TSfreeChemobj(ChemobjP cp) {
    freeRecord(cp);
    return 1;
}

/* Releases the object's values (deletion callbacks of valid slots first when an ensemble is
 * given) and frees its value and filter arrays. Every slot with a definition is released, valid
 * or not, since an invalid slot may still own a value. 1. */
int TSfreeChemobjProps(ChemobjP cp, EnsP ep, ErrorFuncP errf) {
    if (!cp) return 1;
    ControlP ctl = cp->control;
    int n = cp->pval ? cp->pvslot_alloc : 0;
    if (slotCount(ctl) < n) n = slotCount(ctl);
    for (int s = 0; s < n; ++s) {
        PropDescP pd = &ctl->propdesc[s];
        if (!pd->ref) continue;
        if (ep && (pd->status & PD_VALID)) TSpropDeletionCallback(ep->handle, pd->ref, &cp->pval[s]);
        TSfreePropValue(&cp->pval[s], pd->ref->pvtype, errf);
        cp->pval[s] = pv_null;
    }
    dropSlots(cp);
    return 1;
}

/* Removes the values that depend on the property (directly or through other values). */
int TStaintedProp(EnsP ep, PropCode pid, int keepfile, ErrorFuncP errf) {
    PropStaticP ps = TSgetPropDefinition(pid, 0);
    if (!ep || !ps) return 1;
    if (TScheckEnsTainting((ChemobjP)ep, (PropCode)ps->pid, (PropCode)ps->pid, errf) > 0)
        TSremoveTaintedProps(ep, keepfile);
    return 1;
}

/* Marks the slots of the ensemble (and its dataset list) whose definitions depend on pid; the
 * number of slots marked. 0 for anything but an ensemble. */
int TScheckEnsTainting(ChemobjP cp, PropCode pid, PropCode exclude, ErrorFuncP errf) {
    if (!cp || !cp->control || listType(cp->control) != LIST_ENS) return 0;
    auto *ep = (EnsP)cp;
    int marked = TScheckControlTainting(ep->q, pid, exclude, errf);
    forEachEnsList(ep, [&](ControlP ctl) { marked += TScheckControlTainting(ctl, pid, exclude, errf); });
    return marked;
}

int TScheckControlTainting(ControlP ctl, PropCode pid, PropCode exclude, ErrorFuncP errf) {
    if (!ctl || ctl->status.locked || !ctl->propdesc) return 0;
    int marked = 0;
    for (int s = 0; s < slotCount(ctl); ++s) {
        PropDescP pd = &ctl->propdesc[s];
        PropStaticP ref = pd->ref;
        if (!ref || ref->pid == (uint32_t)exclude || PD_GET_NTHOFSET(pd) != 0) continue;
        if (!(pd->status & PD_VALID) || (pd->status & (PD_LOCKED | PD_TAINTED))) continue;
        if (!dependsOn(ref, (uint32_t)pid)) continue;
        int width = ref->pwidth > 0 ? ref->pwidth : 1;
        for (int k = 0; k < width && s + k < slotCount(ctl); ++k) ctl->propdesc[s + k].status |= PD_TAINTED;
        marked += width;
        marked += TScheckEnsTainting(ctl->father, (PropCode)ref->pid, exclude, errf);
    }
    return marked;
}

int TSremoveTaintedProps(EnsP ep, int keepfile) {
    if (!ep) return 1;
    forEachEnsList(ep, [&](ControlP ctl) { TSremoveTaintedControlProps(ctl, keepfile); });
    TSremoveTaintedControlProps(ep->q, keepfile);
    return 1;
}

/* Removes the tainted slots of a list; with keepfile values read from a file stay. */
int TSremoveTaintedControlProps(ControlP ctl, int keepfile) {
    if (!ctl || !ctl->propdesc) return 1;
    for (int s = 0; s < slotCount(ctl); ++s) {
        PropDescP pd = &ctl->propdesc[s];
        bool removable = (pd->status & PD_TAINTED) && !(pd->status & PD_LOCKED) && !ctl->status.locked;
        if (removable && !(keepfile && PD_GET_ORIGIN(pd) == PROP_ORIGIN_FILE)) TSfreePropSlot(ctl, s);
        else pd->status &= ~PD_TAINTED;
    }
    return 1;
}

/* Removes a property (id or name) from the ensemble; see the flags. 1 or 0. */
int TSzapProp(EnsP ep, PropCode pid, int onlyifempty, int taint, int keepfile, ErrorFuncP errf) {
    if (!ep) return 0;
    return zapPropPS(ep, TSgetPropDefinition(pid, 0), onlyifempty, taint, keepfile, errf);
}

/* TSzapProp for every white-space separated name; 0 at the first failure. */
int TSzapPropList(EnsP ep, const char *names, int onlyifempty, int taint, int keepfile, ErrorFuncP errf) {
    if (!names) return 1;
    std::string_view rest(names);
    while (!rest.empty()) {
        size_t start = rest.find_first_not_of(kWordSeparators);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t len = rest.find_first_of(kWordSeparators);
        std::string name(rest.substr(0, len));
        rest.remove_prefix(len == std::string_view::npos ? rest.size() : len);
        if (!TSzapProp(ep, (PropCode)name.c_str(), onlyifempty, taint, keepfile, errf)) return 0;
    }
    return 1;
}

/* Removes every slot of the access record's property (slot locks cleared first); the ring type
 * instead destroys the whole ring list. */
int TSzapPropInPac(PropAccessP pac) {
    if (!pac || !pac->ctl || !pac->ps || pac->slot < 0) return 0;
    ControlP ctl = pac->ctl;
    if (pac->ps->pid == R_TYPE && listType(ctl) == LIST_RINGS)
        return TSdestroyRings(ownerEnsemble(ctl), INVAL_RING, nullptr);
    int width = pac->ps->pwidth > 0 ? pac->ps->pwidth : 1;
    int result = 1;
    for (int k = width - 1; k >= 0; --k) {
        int s = pac->slot + k;
        if (s >= slotCount(ctl) || ctl->propdesc[s].ref != pac->ps) continue;
        ctl->propdesc[s].status &= ~PD_LOCKED;
        if (!TSfreePropSlot(ctl, s)) result = 0;
    }
    return result;
}

/* Removes the access record's property from its ensemble when no object holds a filled value. */
int TSzapEmptyPropInPac(PropAccessP pac) {
    if (!pac || !pac->ctl || !pac->ps) return 0;
    EnsP ep = ownerEnsemble(pac->ctl);
    if (!ep) return 0;
    return zapPropPS(ep, pac->ps, 1, 0, 0, pac->errf);
}

/* TSzapEmptyPropInPac for each access record up to none; 1 when every one was removed. */
int TSzapEmptyPropsInPacs(PropAccessP pac, ...) {
    va_list args;
    va_start(args, pac);
    int result = 1;
    for (PropAccessP p = pac; p; p = va_arg(args, PropAccessP))
        if (!TSzapEmptyPropInPac(p)) result = 0;
    va_end(args);
    return result;
}

/* Removes the other registered instances of the definition's property from its list. */
void TSzapOtherInstanceProps(EnsP ep, PropStaticP ps, ErrorFuncP errf) {
    if (!ep || !ps) return;
    ControlP ctl = TSfindPropControl(ps, (ChemobjP)ep, 0, errf);
    for (int s = slotCount(ctl) - 1; s >= 0; --s) {
        PropStaticP ref = ctl->propdesc[s].ref;
        if (ref && ref != ps && ref->pvalid && ref->pid == ps->pid && ref->instance != ps->instance)
            TSfreePropSlot(ctl, s);
    }
}

}  // extern "C"

int kvor::destroyControlObjects(ControlP ctl, KeptRecords *keep) {
    if (!ctl) return 1;
    ctl->status.locked = 0;
    int lt = listType(ctl);
    bool owned = lt != LIST_ENS && lt != LIST_REACTION && lt != LIST_DATASET;
    for (int s = slotCount(ctl) - 1; s >= 0; --s) {
        ctl->propdesc[s].status &= ~PD_LOCKED;
        if (!releaseSlot(ctl, s, owned)) return 0;
    }
    bool hadObjects = ctl->first != nullptr;
    if (owned && !keep) {
        freeRecordChain(ctl->first);
    } else {
        for (ChemobjP cp = owned ? ctl->first : nullptr; cp;) {
            ChemobjP next = cp->next;
            bool kept = false;
            try {
                keep->records.push_back(cp);
                kept = true;
            } catch (const std::bad_alloc &) {
            }
            if (!kept) TSfreeChemobj(cp);
            cp = next;
        }
    }
    if (hadObjects) {
        ctl->modcount++;
        if (EnsP ep = ownerEnsemble(ctl)) ep->globmodcount++;
    }
    freeControlFields(ctl, owned ? keep : nullptr);
    return 1;
}

void kvor::KeptRecords::release() {
    for (ChemobjP cp : records) TSfreeChemobj(cp);
    records.clear();
    free(descriptors);
    descriptors = nullptr;
    ndescriptors = 0;
}
