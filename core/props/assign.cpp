/* Property assignment: the values of one property copied into another of the same object class,
 * converted between value types; and the backup of a property into NAME%. */
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvor.h"
#include "props/propinternal.h"
#include "props/valtypes_common.h"

using kvor::values::to_float;

namespace {

int width_of(PropStaticP ps) { return ps && ps->pwidth > 0 ? ps->pwidth : 1; }

bool is_integer(int t) { return t == P_BOOL || t == P_BYTE || t == P_SHORT || t == P_INT; }
bool is_real(int t) { return t == P_FLOAT || t == P_DOUBLE; }
bool is_vector(int t) { return t == P_CVEC || t == P_SVEC || t == P_IVEC || t == P_FVEC || t == P_DVEC; }

// A double cut toward zero to a 32-bit integer; out-of-range values give the nearest limit and
// a NaN gives 0, so no conversion is undefined.
int32_t truncate_int(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

int32_t clamp_long(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A new heap text made by a printf format.
char *format_text(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    char *text = n >= 0 ? static_cast<char *>(malloc(static_cast<size_t>(n) + 1)) : nullptr;
    if (text) vsnprintf(text, static_cast<size_t>(n) + 1, format, again);
    va_end(again);
    return text;
}

// One element of a numeric vector: bytes as unsigned, shorts and longs as signed integers,
// floats and doubles as doubles.
struct Element {
    bool real;
    int32_t i;
    double d;
};

Element element(const PropValue &v, int type, uint32_t k) {
    switch (type) {
    case P_CVEC: return {false, v.cv.elements[k], 0.0};
    case P_SVEC: return {false, v.sv.elements[k], 0.0};
    case P_IVEC: return {false, v.iv.elements[k], 0.0};
    case P_FVEC: return {true, 0, v.fv.elements[k]};
    default: return {true, 0, v.dv.elements[k]};
    }
}

// Stores an element into a numeric vector: integer destinations take the low bytes of the
// integer (reals truncated first), float destinations round doubles, double destinations widen.
void store(PropValue &v, int type, uint32_t k, const Element &e) {
    const int32_t i = e.real ? truncate_int(e.d) : e.i;
    switch (type) {
    case P_CVEC: v.cv.elements[k] = static_cast<uint8_t>(i); break;
    case P_SVEC: v.sv.elements[k] = static_cast<int16_t>(i); break;
    case P_IVEC: v.iv.elements[k] = i; break;
    case P_FVEC: v.fv.elements[k] = e.real ? to_float(e.d) : static_cast<float>(e.i); break;
    default: v.dv.elements[k] = e.real ? e.d : static_cast<double>(e.i); break;
    }
}

// Converts one value. The destination holds no owned memory when a text is stored (it was
// released or never filled). False when the table has no conversion or memory is short.
bool convert(PropValue &dst, int dtype, const PropValue &src, int stype, PropStaticP sps, ErrorFuncP errf) {
    if (dtype == P_BOOL) {
        if (is_integer(stype)) dst.l = src.l != 0;
        else if (is_real(stype)) dst.l = std::fabs(src.d) >= 1e-7;
        else if (stype == P_STRING) dst.l = src.s ? (atob(src.s) ? 1 : 0) : 0;
        else return false;
        return true;
    }
    if (dtype == P_BYTE || dtype == P_SHORT || dtype == P_INT) {
        if (is_integer(stype)) dst.l = src.l;
        else if (is_real(stype)) dst.l = truncate_int(src.d);
        else if (stype == P_STRING) dst.l = src.s ? clamp_long(strtol(src.s, nullptr, 10)) : 0;
        else return false;
        return true;
    }
    if (is_real(dtype)) {
        if (is_integer(stype)) dst.d = static_cast<double>(src.l);
        else if (is_real(stype)) dst.d = src.d;
        else if (stype == P_STRING) dst.d = src.s ? strtod(src.s, nullptr) : 0.0;
        else return false;
        return true;
    }
    if (dtype == P_STRING) {
        char *text = nullptr;
        switch (stype) {
        case P_BOOL: text = strdup(src.l ? "T" : "F"); break;
        case P_BYTE:
        case P_SHORT: text = encode_enum(nullptr, 0, src.l, sps ? sps->penum : nullptr, nullptr); break;
        case P_INT: text = format_text("%ld", static_cast<long>(src.l)); break;
        case P_FLOAT: text = format_text("%.6f", src.d); break;
        case P_DOUBLE: text = format_text("%.12f", src.d); break;
        case P_STRING:
            dst.s = src.s ? strdup(src.s) : nullptr;
            if (src.s && !dst.s) return TSerror(errf, 1) != 0;
            return true;
        default: return false;
        }
        if (!text) return TSerror(errf, 1) != 0;
        dst.s = text;
        return true;
    }
    if (dtype == P_FPAIR) {
        if (stype == P_BYTE || stype == P_SHORT || stype == P_INT) dst.fp = {static_cast<float>(src.l), 0.0f};
        else if (is_real(stype)) dst.fp = {to_float(src.d), 0.0f};
        else if (stype == P_FPAIR) dst.fp = src.fp;
        else if (stype == P_FVEC)
            dst.fp = {src.fv.size > 0 ? src.fv.elements[0] : 0.0f, src.fv.size > 1 ? src.fv.elements[1] : 0.0f};
        else return false;
        return true;
    }
    if (is_vector(dtype)) {
        if (stype == P_FPAIR) {
            const uint32_t n = dst.iv.size;
            for (uint32_t k = 0; k < n; ++k) {
                const double x = k == 0 ? src.fp.fp_x : k == 1 ? src.fp.fp_y : 0.0;
                store(dst, dtype, k, {true, 0, x});
            }
            return true;
        }
        if (!is_vector(stype)) return false;
        const uint32_t n = src.iv.size;
        if (!TSresizePropArray(&dst, static_cast<int>(n), dtype, errf)) return false;
        for (uint32_t k = 0; k < n; ++k) store(dst, dtype, k, element(src, stype, k));
        return true;
    }
    if (dtype != stype) return false;
    PropValue copy = src;
    return TSvalueDuplicate(dtype, &dst, &copy, "TSassignProperty", errf) != 0;
}

// Every object that holds values of the list: its one object for the ensemble class, the owner
// for reaction and dataset lists, else each object in turn.
template <typename Fn>
bool each_holder(ControlP ctl, Fn fn) {
    const int type = prop_list_type(ctl);
    if (type == LIST_REACTION || type == LIST_DATASET) return ctl->father ? fn(ctl->father) : true;
    for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
        if (!fn(cp)) return false;
        if (type == LIST_ENS) break;
    }
    return true;
}

bool has_free_handler(int type) {
    return type >= 0 && type < PVTAB_SIZE && pvtab[type].fre && !TS_IS_UNSUPPORTED(pvtab[type].fre);
}

}  // namespace

extern "C" {

/* Assigns the values of src to dst (ids or names) on the ensemble, converting between value
 * types; 1 when every value was assigned, else 0. The destination's record is filled. */
int TSassignProperty(PropCode dst, PropCode src, EnsP ep, ErrorFuncP errf, PropAccessP pac) {
    PropAccess local;
    if (!pac) pac = &local;
    TSinitPac(pac, errf);
    PropAccess spac;
    if (!TSneed(src, ep, PCF_NOFUNCDEFAULT, errf, &spac)) return 0;
    const uint32_t origin = PD_GET_ORIGIN(&spac.ctl->propdesc[spac.slot]);

    const int attached = TSattachProp(dst, ep, 0, errf, pac);
    if (!attached) return 0;
    PropStaticP sps = spac.ps;
    PropStaticP dps = pac->ps;
    if (sps->pattach != dps->pattach || spac.ctl != pac->ctl) {
        for (int k = width_of(dps) - 1; k >= 0; --k) TSfreePropSlot(pac->ctl, pac->slot + k);
        TSinitPac(pac, errf);
        return 0;
    }
    ControlP ctl = pac->ctl;
    // A property assigned to itself already holds its values.
    if (pac->slot == spac.slot) return TSpacSetPropStatus(pac, 1, static_cast<int>(origin), -1);

    const int dtype = dps->pvtype;
    const int stype = sps->pvtype;
    const int dwidth = width_of(dps);
    const int swidth = width_of(sps);
    if (attached == 2 && has_free_handler(dtype)) {
        each_holder(ctl, [&](ChemobjP cp) {
            for (int k = 0; k < dwidth; ++k)
                if (pac->slot + k < cp->pvslot_alloc) {
                    TSvalueFree(dtype, &cp->pval[pac->slot + k], -1, "TSassignProperty", errf);
                    cp->pval[pac->slot + k] = pv_null;
                }
            return true;
        });
    }

    for (int k = 0; k < dwidth; ++k) {
        const int dslot = pac->slot + k;
        const int sslot = spac.slot + (k < swidth ? k : swidth - 1);
        const bool ok = each_holder(ctl, [&](ChemobjP cp) {
            if (dslot >= cp->pvslot_alloc || sslot >= cp->pvslot_alloc) return false;
            return convert(cp->pval[dslot], dtype, cp->pval[sslot], stype, sps, errf);
        });
        if (!ok) return 0;
        PropEnvironment &env = ctl->propdesc[dslot].env;
        TSfreePropEnvironment(&env);
        TSdupPropEnvironment(&env, &ctl->propdesc[sslot].env);
    }
    return TSpacSetPropStatus(pac, 1, static_cast<int>(origin), 0);
}

/* Copies a valid property into its backup NAME% on the same ensemble; 0 when the property is not
 * valid (it is not computed for this) or is itself a backup. */
int TSbackupProperty(PropCode pid, EnsP ep, ErrorFuncP errf, PropAccessP pac) {
    PropAccess vpac;
    if (!TSneedValid(pid, ep, errf, &vpac)) {
        if (pac) TSinitPac(pac, errf);
        return 0;
    }
    const char *name = vpac.ps && vpac.ps->bio.name ? vpac.ps->bio.name : "";
    const size_t len = strlen(name);
    if (len == 0 || name[len - 1] == '%') {
        if (pac) TSinitPac(pac, errf);
        return 0;
    }
    const std::string backup = std::string(name) + "%";
    return TSassignProperty(reinterpret_cast<PropCode>(backup.c_str()), reinterpret_cast<PropCode>(name), ep, errf,
                            pac);
}

}  // extern "C"
