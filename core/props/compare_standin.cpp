/* Stand-in for value comparison: integer types by number, floating types by value, anything
 * else byte for byte. Weak, so the comparison module replaces it. */
#include <cstring>

#include "kvor.h"

extern "C" __attribute__((weak)) int TScomparePropValues(PropValueP a, PropValueP b, int vtype, unsigned int,
                                                          ErrorFuncP) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    switch (vtype) {
    case P_BOOL: case P_BYTE: case P_SHORT: case P_INT: case P_BIT:
        return a->l < b->l ? -1 : a->l > b->l;
    case P_UNKNOWN: case P_FLOAT: case P_DOUBLE:
        return a->d < b->d ? -1 : a->d > b->d;
    default: {
        const int c = memcmp(a, b, sizeof(pval));
        return c < 0 ? -1 : c > 0;
    }
    }
}
