/* What the registry, slot and access code share inside the library. */
#ifndef KVOR_PROPINTERNAL_H
#define KVOR_PROPINTERNAL_H

#include <cmath>

#include "objects/tsglobal.h"
#include "props/tsprops.h"
#include "props/tsvalue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Settings given to the definitions the registry makes: the documentation base URL of the
 * built-in records and the contact address of synthetic definitions. */
extern const char *prop_doc_baseurl;
extern const char *prop_maintainer_email;

#ifdef __cplusplus
}

/* A slot not looked up yet (below every slot and below -1, "not attached"). */
constexpr int kPropSlotUnknown = -2;

/* The access record of the property's slot on a list found by the caller: 1 when the list is set
 * up and the slot (the exact instance when exact is set) is valid, else 0 with the record reset.
 * The valid path of a computation request looks the list up once and asks this. A caller that
 * has looked the slot up already (TSfindControlPropSlot without needvalid) passes it as found. */
int prop_valid_on_list(pstatic *ps, ControlP ctl, int exact, ErrorFuncP errf, PropAccess *pac,
                       int found = kPropSlotUnknown);

/* TSattachPropPS on the ensemble's list of the definition's class, ctl, where the caller has
 * looked the exact instance up already (slot: TSfindControlPropSlot with exact set, -1 when it is
 * not attached). The access record has been reset by the caller. */
int prop_attach_on_list(pstatic *ps, EnsP ep, ControlP ctl, int slot, int setdefault, ErrorFuncP errf,
                        PropAccess *pac);

/* Every change to what a look-up by name can find (definitions linked, unlinked, renamed, given
 * another instance, key or validity; aliases changed) is announced here: the registry keeps the
 * results of plain-name look-ups until the next change. */
void prop_registry_changed();

/* The number of such changes so far: look-up results kept elsewhere hold while it stays. */
unsigned long prop_registry_generation();

/* The number of requests so far that started a computation from outside any other (TSneedPS):
 * a computation under way (globcontrol.recursion above 0) belongs to the latest. */
unsigned long prop_request_serial();

/* Whether values of the value type are plain: no free or copy handler, so that a copy is the
 * value itself (a default fill stores the one value in every slot). */
inline bool prop_plain_value_type(int vtype) {
    return vtype >= 0 && vtype < PVTAB_SIZE && pvtab[vtype].bio.name && !pvtab[vtype].fre && !pvtab[vtype].dup;
}

/* TSpacGetScopeBits; with fill, the walk that sets the scope bits also stores *fill in the
 * property's slots of every object, as a default fill of a plain value type stores its value. */
int prop_scope_bits(PropAccessP pac, const PropValue *fill);

namespace kvor {
/* Doubles within tolerance are equal. Equal values (infinities included) are equal outright, and
 * a NaN sorts after every number and equals another NaN, so that the order stays total. */
inline int compare_doubles(double a, double b, bool absolute, double tolerance) {
    if (absolute) a = std::fabs(a), b = std::fabs(b);
    if (a == b) return 0;
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    const double d = a - b;
    if (std::fabs(d) < tolerance) return 0;
    return d < 0 ? -1 : 1;
}

/* TScomparePropValues with flags 0 for values of one type, the way of comparing worked out once
 * for a run of comparisons (the filter marks of a slot, the fields of compounds). */
class ValueComparer {
public:
    explicit ValueComparer(int vtype);
    int operator()(PropValueP a, PropValueP b, ErrorFuncP errf) const {
        if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
        switch (kind_) {
        case Kind::Integer: return a->l < b->l ? -1 : (a->l > b->l ? 1 : 0);
        case Kind::Real: return compare_doubles(a->d, b->d, false, vtype_ == P_DOUBLE ? 1e-12 : 1e-6);
        case Kind::Handler: {
            const int32_t r = cmp_(a, b, 0);
            return r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        case Kind::General: break;
        }
        return TScomparePropValues(a, b, vtype_, 0, errf);
    }

private:
    enum class Kind { Integer, Real, Handler, General };
    int vtype_;
    Kind kind_ = Kind::General;
    PropCmpFunc cmp_ = nullptr;
};
/* Whether two values of a built-in type hold the same content (same bits, texts, elements or
 * fields), so that a comparison of any value with the one answers as with the other; no when
 * that cannot be told. */
bool sameValueContent(const PropValue &a, const PropValue &b, int vtype);

/* TSreplaceCompoundField with the field given by its place in the layout of the access record's
 * definition (as TSgetNamedFieldIndex finds it), for a caller that stores the field of many
 * objects. */
int replaceCompoundField(PropAccessP pac, ChemobjP cp, int index, PropValueP value, int takeover);
}  // namespace kvor

/* The list type of an object list, -1 when the list has no class row. */
inline int prop_list_type(const control *ctl) {
    return (ctl && ctl->typeinfo) ? static_cast<int>(ctl->typeinfo->ltype) : -1;
}
#endif

#endif
