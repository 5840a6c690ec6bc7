/* Property slots: attaching definitions to object lists, numbered instances of multi
 * definitions, default and magic values, and the computation environment of a slot. */
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objects/objmodel.h"
#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"
#include "props/propinternal.h"
#include "props/tsvalue.h"

namespace {

constexpr int kArenaGrowth = 20;

enum class Handler { None, Unsupported, Present };

Handler free_handler(int vtype) {
    if (vtype < 0 || vtype >= PVTAB_SIZE || !pvtab[vtype].fre) return Handler::None;
    return TS_IS_UNSUPPORTED(pvtab[vtype].fre) ? Handler::Unsupported : Handler::Present;
}

/* Built-in value types whose copy handler makes an empty value (all bytes zero) of an empty one
 * (a file value is given a new record even then). */
bool copiesEmptyAsEmpty(int vtype) {
    if (vtype < 0 || vtype >= PVTAB_SIZE || !pvtab[vtype].bio.name || !pvtab[vtype].builtin) return false;
    switch (vtype) {
    case P_STRING: case P_BLOB: case P_BVEC: case P_CVEC: case P_SVEC: case P_IVEC: case P_FVEC: case P_DVEC:
    case P_ZVEC: case P_XYVEC: case P_COMPOUND: case P_STRUCTURE: case P_DICTIONARY:
        return !TS_IS_UNSUPPORTED(pvtab[vtype].dup);
    default:
        return false;
    }
}

bool fill_default(PropAccess *pac, bool free_old) {
    ControlP ctl = pac->ctl;
    pstatic *ps = pac->ps;
    PropValue def;
    TSpropDefault(&def, ps, pac->errf);
    bool ok = true;
    /* A plain value type (no free or copy handler) takes the default as it is. */
    if (prop_plain_value_type(ps->pvtype)) {
        /* Slot and width in locals: the stores into the values could alias the records they
         * come from, which would have them read again for every object. */
        const PropValue value = def;
        const int first = pac->slot;
        const int end = first + ps->pwidth;
        if (end == first + 1) {
            kvor::forEachValueHolder(ctl, [value, first](ChemobjP cp) {
                if (first < cp->pvslot_alloc) cp->pval[first] = value;
            });
            return ok;
        }
        kvor::forEachValueHolder(ctl, [value, first, end](ChemobjP cp) {
            for (int s = first; s < end && s < cp->pvslot_alloc; s++) cp->pval[s] = value;
        });
        return ok;
    }
    /* An empty default of a type whose copy of an empty value is empty needs no copies. */
    const bool empty = !free_old && copiesEmptyAsEmpty(ps->pvtype) && kvor::emptyValue(def);
    kvor::forEachValueHolder(ctl, [&](ChemobjP cp) {
        for (int k = 0; k < ps->pwidth; k++) {
            int s = pac->slot + k;
            if (s >= cp->pvslot_alloc) continue;
            if (empty) {
                cp->pval[s] = pv_null;
                continue;
            }
            if (free_old) TSvalueFree(ps->pvtype, &cp->pval[s], -1, "TSsetPropDefault", pac->errf);
            if (!TSvalueDuplicate(ps->pvtype, &cp->pval[s], &def, "TSsetPropDefault", pac->errf)) ok = false;
        }
    });
    return ok;
}

/* The definition of the next numbered instance of ps not yet attached to ctl. */
pstatic *next_free_instance(pstatic *ps, ControlP ctl) {
    std::string base(ps->bio.name ? ps->bio.name : "");
    size_t slash = base.find('/');
    if (slash != std::string::npos) base.erase(slash);
    for (int n = 2; n < 10000; n++) {
        std::string name = base + "/" + std::to_string(n);
        pstatic *inst = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 1);
        if (!inst) return nullptr;
        if (TSfindControlPropSlot(inst, ctl, 1, 0) < 0) return inst;
    }
    return nullptr;
}

}  // namespace

/* Looks the definition up with autoload and attaches it; see TSattachPropPS. */
int TSattachProp(PropCode code, EnsP ep, int setdefault, ErrorFuncP errf, PropAccess *pac) {
    pstatic *ps = TSgetPropDefinition(code, 1);
    if (!ps) {
        if (code <= globcontrol.prop_db.maxpid)
            TSerror(errf, 43, static_cast<long>(code));
        else
            TSerror(errf, 44, reinterpret_cast<const char *>(code));
        if (pac) TSinitPac(pac, errf);
        return 0;
    }
    return TSattachPropPS(ps, ep, setdefault, errf, pac);
}

/* Attaches the definition to the ensemble's list of its class: 1 when new slots were claimed,
 * 2 when the property was attached already, 0 on failure. The access record is filled. */
int TSattachPropPS(pstatic *ps, EnsP ep, int setdefault, ErrorFuncP errf, PropAccess *pac) {
    PropAccess local;
    if (!pac) pac = &local;
    TSinitPac(pac, errf);
    if (!ps || !ep) return 0;
    ControlP ctl = TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 1, errf);
    if (!ctl) return 0;
    return prop_attach_on_list(ps, ep, ctl, TSfindControlPropSlot(ps, ctl, 1, 0), setdefault, errf, pac);
}

/* See propinternal.h. */
int prop_attach_on_list(pstatic *ps, EnsP ep, ControlP ctl, int slot, int setdefault, ErrorFuncP errf,
                        PropAccess *pac) {
    if (slot >= 0 && (ps->pflags & PFLAG_MULTI)) {
        ps = next_free_instance(ps, ctl);
        if (!ps) return 0;
        slot = -1;
    }
    bool reused = slot >= 0;
    if (!reused) {
        int width = ps->pwidth > 0 ? ps->pwidth : 1;
        slot = TSfindFreePropSlot(ctl, width, 0);
        if (slot < 0) {
            /* a list without descriptors is given as many as it had before (kvor::
               freshDescriptorCount), any other list grows by kArenaGrowth */
            int old = kvor::descriptorCount(ctl);
            int want = old ? old + kArenaGrowth : std::max(kvor::freshDescriptorCount(ctl), width);
            if (!TSenlargeControlPropertyArena(ctl, want, errf)) return 0;
            slot = TSfindFreePropSlot(ctl, width, old);
            if (slot < 0) return 0;
        }
    }

    pac->slot = slot;
    pac->ctl = ctl;
    pac->ps = ps;
    pac->modcount = static_cast<uint32_t>(ctl->modcount);
    pac->globmodcount = (ep->control && prop_list_type(ep->control) == LIST_ENS)
                            ? static_cast<uint32_t>(ep->globmodcount) : 0;
    ps->prefcount++;

    int type = prop_list_type(ctl);
    if (ps->pid < PLOOKUP_SIZE && type >= LIST_ENS && type <= LIST_RINGS && ps->instance <= 1) {
        auto *owner = reinterpret_cast<EnsP>(ctl->father);
        if (owner) owner->plookup[ps->pid] = static_cast<uint16_t>(slot + 1);
    }

    /* each slot: its place in the run, not valid, origin empty, the filter counts stale (the
       scope too for a new attachment) */
    const uint32_t cleared = PD_NTHOFSET_MASK | PD_VALID | PD_ORIGIN_MASK | PD_NONDEFVALID | PD_NONMAGICVALID |
                             PD_XFILTERVALID | (reused ? 0u : PD_SCOPEVALID);
    for (int k = 0; k < ps->pwidth; k++) {
        PropDesc *pd = &ctl->propdesc[slot + k];
        pd->ref = ps;
        pd->status = (pd->status & ~cleared) | (static_cast<uint32_t>(k) << PD_NTHOFSET_SHIFT) |
                     (static_cast<uint32_t>(PROP_ORIGIN_EMPTY) << PD_ORIGIN_SHIFT);
        if (reused)
            TSfreePropEnvironment(&pd->env);
        else
            TSinitPropEnvironment(&pd->env);
    }

    if (setdefault) {
        /* The default fill leaves a locked slot alone, so its values are not released either. */
        bool locked = ctl->propdesc[slot].status & PD_LOCKED;
        if (reused && !locked && free_handler(ps->pvtype) == Handler::Present) {
            kvor::forEachValueHolder(ctl, [&](ChemobjP cp) {
                for (int k = 0; k < ps->pwidth; k++)
                    if (slot + k < cp->pvslot_alloc)
                        TSvalueFree(ps->pvtype, &cp->pval[slot + k], -1, "TSattachPropPS", errf);
            });
        }
        if (!TSsetPropDefault(pac, 0)) return 0;
    }
    return reused ? 2 : 1;
}

/* Attaches each (id, option bits, access record) triple in turn up to id 0; option 1 fills
 * defaults, option 2 marks the slots valid with origin empty. 1, or 0 at the first failure. */
int TSattachMultiProp(EnsP ep, ErrorFuncP errf, ...) {
    va_list args;
    va_start(args, errf);
    int result = 1;
    for (;;) {
        PropCode code = va_arg(args, PropCode);
        if (!code) break;
        int options = va_arg(args, int);
        PropAccess *pac = va_arg(args, PropAccess *);
        PropAccess local;
        if (!pac) pac = &local;
        if (!TSattachProp(code, ep, 0, errf, pac)) {
            TStrace(TRACE_PCALC, "failed to attach property %d", static_cast<int>(code));
            result = 0;
            break;
        }
        if (options & 1) {
            if (!TSsetPropDefault(pac, 0)) {
                TStrace(TRACE_PCALC, "failed to init property %d", static_cast<int>(code));
                result = 0;
                break;
            }
            TSzapMinMax(pac);
        }
        if (options & 2) TSpacSetPropStatus(pac, 1, PROP_ORIGIN_EMPTY, -1);
    }
    va_end(args);
    if (result) TStrace(TRACE_PCALC, "all properties attached");
    return result;
}

/* Gives every object of the list (its owner for reaction and dataset lists) a copy of the
 * default; a locked slot is left alone. 1, or 0 when values cannot be freed or copied. */
int TSsetPropDefault(PropAccess *pac, int free_old) {
    if (!pac || pac->slot < 0 || !pac->ctl || !pac->ps || !pac->ctl->propdesc) return 0;
    if (pac->ctl->propdesc[pac->slot].status & PD_LOCKED) return 1;
    if (free_old && free_handler(pac->ps->pvtype) == Handler::Unsupported)
        return TSerror(pac->errf, 75, "TSsetPropDefault", static_cast<int>(pac->ps->pvtype));
    bool ok = fill_default(pac, free_old);
    TSzapMinMax(pac);
    TSpacResetFilters(pac, 0);
    return ok ? 1 : 0;
}

/* The definition's default value, decoded once and kept; the null value without definition. */
PropValue *TSpropDefault(PropValue *value, pstatic *ps, ErrorFuncP errf) {
    if (!value) return nullptr;
    *value = pv_null;
    if (!ps) return value;
    if (!(ps->pstatus & PSTAT_DEFAULT_OK)) {
        int ok = 0;
        TSdecodeDefaultValue(&ps->default_pval, ps->pdefault, ps, &ok, errf);
        if (!ok) return value;
        ps->pstatus |= PSTAT_DEFAULT_OK;
    }
    *value = ps->default_pval;
    return value;
}

/* The definition's magic value, decoded once and kept; the null value without definition. */
PropValue *TSpropMagic(PropValue *value, pstatic *ps, ErrorFuncP errf) {
    if (!value) return nullptr;
    *value = pv_null;
    if (!ps) return value;
    if (!(ps->pstatus & PSTAT_MAGIC_OK)) {
        int ok = 0;
        TSdecodeDefaultValue(&ps->magic_pval, ps->pmagic, ps, &ok, errf);
        if (!ok) return value;
        ps->pstatus |= PSTAT_MAGIC_OK;
    }
    *value = ps->magic_pval;
    return value;
}

/* Decodes a default or magic text with the value type's default handler. */
PropValue *TSdecodeDefaultValue(PropValue *value, const char *text, pstatic *ps, int *ok, ErrorFuncP errf) {
    int status = 1;
    int vtype = ps ? ps->pvtype : P_UNKNOWN;
    PropValue result = TSvalueDefault(vtype, text, ps, "TSdecodeDefaultValue", errf, &status);
    if (value) *value = result;
    if (ok) *ok = status;
    return value;
}

/* Replaces one value with a copy of the definition's default. */
int TSsetPropValueToDefault(PropValue *value, pstatic *ps, ErrorFuncP errf) {
    PropValue def;
    if (!value || !ps) return 0;
    TSpropDefault(&def, ps, errf);
    return TSreplacePropValue(value, &def, ps, -1, 1, errf);
}

/* Replaces one value with a copy of the definition's magic value. */
int TSsetPropValueToMagic(PropValue *value, pstatic *ps, ErrorFuncP errf) {
    PropValue magic;
    if (!value || !ps) return 0;
    TSpropMagic(&magic, ps, errf);
    return TSreplacePropValue(value, &magic, ps, -1, 1, errf);
}

/* Empties an environment without releasing anything. */
void TSinitPropEnvironment(PropEnvironment *env) {
    if (env) memset(env, 0, sizeof *env);
}

/* Releases the texts and bounds of an environment and zeroes its run data. */
void TSfreePropEnvironment(PropEnvironment *env) {
    if (!env) return;
    if (kvor::ownsData(env))
        for (char **text : {&env->parameters, &env->method, &env->program, &env->machine, &env->comments}) {
            free(*text);
            *text = nullptr;
        }
    if (env->dim) {
        free(env->dim->lowbounds);
        free(env->dim->highbounds);
        free(env->dim->unit);
        free(env->dim);
        env->dim = nullptr;
    }
    env->runtime = 0;
    env->starttime = 0;
    env->flags = 0;
}

/* Deep copy of src into dst (dst is overwritten, not released). */
int TSdupPropEnvironment(PropEnvironment *dst, PropEnvironment *src) {
    if (!dst || !src) return 0;
    *dst = *src;
    dst->parameters = src->parameters ? strdup(src->parameters) : nullptr;
    dst->method = src->method ? strdup(src->method) : nullptr;
    dst->program = src->program ? strdup(src->program) : nullptr;
    dst->machine = src->machine ? strdup(src->machine) : nullptr;
    dst->comments = src->comments ? strdup(src->comments) : nullptr;
    dst->dim = nullptr;
    if (src->dim) {
        auto *dim = static_cast<Dimensionality *>(calloc(1, sizeof(Dimensionality)));
        if (!dim) return 0;
        dim->ndim = src->dim->ndim;
        dim->unit = src->dim->unit ? strdup(src->dim->unit) : nullptr;
        if (dim->ndim > 0) {
            size_t bytes = static_cast<size_t>(dim->ndim) * sizeof(double);
            dim->lowbounds = static_cast<double *>(malloc(bytes));
            dim->highbounds = static_cast<double *>(malloc(bytes));
            if (dim->lowbounds && src->dim->lowbounds) memcpy(dim->lowbounds, src->dim->lowbounds, bytes);
            if (dim->highbounds && src->dim->highbounds) memcpy(dim->highbounds, src->dim->highbounds, bytes);
        }
        dst->dim = dim;
    }
    return 1;
}
