/* Stand-in for the value copy of the duplication code: a copy through the value type's handler.
 * Weak, so the duplication module replaces it. */
#include "kvor.h"

extern "C" __attribute__((weak)) PropValueP TSdupPropValue(PropValueP dst, PropValueP src, int vtype,
                                                           ErrorFuncP errf) {
    if (!dst) return dst;
    if (!src) *dst = pv_null;
    else TSvalueDuplicate(vtype, dst, src, "TSdupPropValue", errf);
    return dst;
}
