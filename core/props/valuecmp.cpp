/* One comparison of two values of any value type, and the minimum and maximum of a property over
 * the objects of a list, cached in the slot descriptors. */
#include <cmath>
#include <cstdint>
#include <cstring>

#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "objects/objmodel.h"
#include "props/propinternal.h"
#include "props/tsprops.h"
#include "props/tsvalue.h"

namespace {

int sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

using kvor::compare_doubles;

bool usable_pac(PropAccessP pac) {
    if (!pac || !pac->ctl || !pac->ps || pac->slot < 0 || !pac->ctl->propdesc) return false;
    const int width = pac->ps->pwidth > 0 ? pac->ps->pwidth : 1;
    return pac->slot + width <= static_cast<int>(pac->ctl->status.pvslot_alloc);
}

int width_of(PropAccessP pac) { return pac->ps->pwidth > 0 ? pac->ps->pwidth : 1; }

/* Stores value as the minimum or maximum of every slot of the property. A slot without an
 * extreme gets a copy; an existing one is replaced with the caller's mode (0 hands the value
 * over, which only one slot may take: the others get copies). */
int set_extreme(PropAccessP pac, PropValueP value, int mode, bool minimum) {
    if (!usable_pac(pac) || !value) return 0;
    const uint32_t bit = minimum ? PD_MINVALID : PD_MAXVALID;
    bool handed_over = false;
    for (int k = 0; k < width_of(pac); k++) {
        PropDesc *pd = &pac->ctl->propdesc[pac->slot + k];
        PropValue *target = minimum ? &pd->minv : &pd->maxv;
        if (!(pd->status & bit)) {
            TSdupPropValue(target, value, pac->ps->pvtype, pac->errf);
        } else {
            const int copy = (mode || handed_over) ? 1 : 0;
            TSreplacePropValue(target, value, pac->ps, -1, copy, pac->errf);
            if (!copy) handed_over = true;
        }
        pd->status |= bit;
    }
    return 1;
}

}  // namespace

/* -1, 0 or 1 as a is smaller than, equal to or larger than b under the value type's rules. */
int TScomparePropValues(PropValueP a, PropValueP b, int vtype, unsigned int flags, ErrorFuncP errf) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    switch (vtype) {
    case P_BOOL: case P_BYTE: case P_SHORT: case P_INT: case P_BIT: {
        int64_t x = a->l, y = b->l;
        if (flags & CMP_ABS) x = x < 0 ? -x : x, y = y < 0 ? -y : y;
        return sign(x, y);
    }
    case P_UNKNOWN: case P_FLOAT: case P_DOUBLE: {
        if (flags & ~static_cast<unsigned int>(CMP_ABS)) {
            const int32_t r = TSdoubleComparison(a, b, flags);
            return r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        return compare_doubles(a->d, b->d, flags & CMP_ABS, vtype == P_DOUBLE ? 1e-12 : 1e-6);
    }
    default: {
        const int32_t r = TSvalueCompare(vtype, a, b, flags, "TScomparePropValues", errf, nullptr);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    }
}

namespace kvor {

ValueComparer::ValueComparer(int vtype) : vtype_(vtype) {
    switch (vtype) {
    case P_BOOL: case P_BYTE: case P_SHORT: case P_INT: case P_BIT: kind_ = Kind::Integer; return;
    case P_UNKNOWN: case P_FLOAT: case P_DOUBLE: kind_ = Kind::Real; return;
    default: break;
    }
    /* a type with a handler of its own (TSvalueCompare calls it); every other goes the general way */
    if (vtype < 0 || vtype >= PVTAB_SIZE || !pvtab[vtype].bio.name) return;
    const PropCmpFunc cmp = pvtab[vtype].cmp;
    if (!cmp || TS_IS_UNSUPPORTED(cmp)) return;
    cmp_ = cmp;
    kind_ = Kind::Handler;
}

bool sameValueContent(const PropValue &a, const PropValue &b, int vtype) {
    if (vtype < 0 || vtype >= PVTAB_SIZE || !pvtab[vtype].bio.name || !pvtab[vtype].builtin) return false;
    if (prop_plain_value_type(vtype)) return std::memcmp(&a, &b, sizeof a) == 0;
    const DataType &t = pvtab[vtype];
    switch (vtype) {
    case P_STRING: return a.s == b.s || (a.s && b.s && std::strcmp(a.s, b.s) == 0);
    case P_CVEC: case P_SVEC: case P_IVEC: case P_FVEC: case P_DVEC: case P_XYVEC: {
        /* the elements a vector has: none when its array is missing, as its comparison counts them */
        const uint32_t n = a.cv.elements ? a.cv.size : 0;
        if (n != (b.cv.elements ? b.cv.size : 0)) return false;
        if (n == 0 || a.cv.elements == b.cv.elements) return true;
        if (t.elsize <= 0) return false;
        return std::memcmp(a.cv.elements, b.cv.elements, static_cast<size_t>(n) * static_cast<size_t>(t.elsize)) == 0;
    }
    case P_COMPOUND: {
        if (a.c.info != b.c.info) return false;
        if (a.c.fields == b.c.fields) return true;
        if (!a.c.info || !a.c.fields || !b.c.fields) return false;
        const CompoundInfo &layout = a.c.info->cpdinfo;
        if (layout.nfields <= 0 || !layout.field_types) return false;
        for (int i = 0; i < layout.nfields; ++i)
            if (!sameValueContent(a.c.fields[i], b.c.fields[i], layout.field_types[i])) return false;
        return true;
    }
    default: return false;
    }
}

}  // namespace kvor

/* The extremes of the property over the objects in scope, magic values left out; with a filter
 * set only objects that pass it count. 1 with shallow copies in min and max, 0 when none. */
int TSgetMinMaxValues(PropAccessP pac, PropValueP min, PropValueP max, PropFilterP *filters, int nfilters,
                      PropAccessP filterpacs) {
    if (!usable_pac(pac) || !min || !max) return 0;
    PropStaticP ps = pac->ps;
    ControlP ctl = pac->ctl;
    PropValue magic = pv_null;
    // A magic text that does not decode gives no magic value, rather than the null value.
    if (strnonempty(ps->pmagic)) TSpropMagic(&magic, ps, pac->errf);
    const bool has_magic = strnonempty(ps->pmagic) && (ps->pstatus & PSTAT_MAGIC_OK);
    if (!(ctl->propdesc[pac->slot].status & PD_SCOPEVALID)) TSpacGetScopeBits(pac);

    /* integer types compare as TScomparePropValues does without flags, without the call */
    const int vtype = ps->pvtype;
    const bool integral = vtype == P_BOOL || vtype == P_BYTE || vtype == P_SHORT || vtype == P_INT || vtype == P_BIT;
    auto compare = [&](PropValue *a, PropValue *b) {
        if (integral) return a->l < b->l ? -1 : (a->l > b->l ? 1 : 0);
        return TScomparePropValues(a, b, vtype, 0, pac->errf);
    };
    bool found = false;
    kvor::forEachValueHolder(ctl, [&](ChemobjP cp) {
        if (pac->slot + width_of(pac) > cp->pvslot_alloc) return;
        if (!cp->ok || !(cp->ok[pac->slot] & FILTER_STATUS_SCOPE)) return;
        if (filters && nfilters > 0 && !TSapplyFilterSet(nfilters, filters, filterpacs, cp, pac->errf)) return;
        for (int k = 0; k < width_of(pac); k++) {
            PropValue *v = &cp->pval[pac->slot + k];
            if (has_magic && compare(v, &magic) == 0) continue;
            if (!found) {
                *min = *max = *v;
                found = true;
                continue;
            }
            if (compare(v, min) < 0) *min = *v;
            if (compare(v, max) > 0) *max = *v;
        }
    });
    return found ? 1 : 0;
}

/* Searches the extremes and caches copies in the slot descriptors (cleared when there are none or
 * the definition keeps none). Returns whether any value was found; 1 for a nominmax definition. */
int TScomputeMinMax(PropAccessP pac) {
    if (!usable_pac(pac)) return 0;
    if (pac->ps->pflags & PFLAG_NOMINMAX) {
        TSzapMinMax(pac);
        return 1;
    }
    PropValue lo, hi;
    if (!TSgetMinMaxValues(pac, &lo, &hi, nullptr, 0, nullptr)) {
        TSzapMinMax(pac);
        return 0;
    }
    TSsetMinimum(pac, &lo, 1);
    TSsetMaximum(pac, &hi, 1);
    return 1;
}

/* Stores value as the minimum of every slot of the property (see set_extreme for mode). 1. */
int TSsetMinimum(PropAccessP pac, PropValueP value, int mode) { return set_extreme(pac, value, mode, true); }

/* Stores value as the maximum of every slot of the property (see set_extreme for mode). 1. */
int TSsetMaximum(PropAccessP pac, PropValueP value, int mode) { return set_extreme(pac, value, mode, false); }
