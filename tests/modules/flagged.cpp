// A value type with flags, comparison operators and a type number of its own, and a biography
// name that starts with an upper-case letter (its handlers are TSflaggedComparison ...).
#include <cstring>

#include "kvor.h"

KVOR_MODULE_EXPORT int32_t TSflaggedComparison(pval *a, pval *b, uint32_t) { return a->l < b->l ? -1 : a->l > b->l; }

KVOR_MODULE_EXPORT DataType flagged_info = {
    .bio = {.name = const_cast<char *>("Flagged"), .version = const_cast<char *>("2.5"), .regid = 105,
            .comment = const_cast<char *>("test type")},
    .official = const_cast<char *>("P_FLAGGED"),
    .recog = const_cast<char *>("flagged,flagtype"),
    .cmp = TSflaggedComparison,
    .pgsingle = const_cast<char *>("int4"),
    .pgarray = const_cast<char *>("int4A"),
    .elsize = 4,
    .flags = PV_MULTILINE | PV_VECTOR,
    .cmpops = CMP_NOCASE | CMP_REGEXP,
    .type = static_cast<PropValueType>(77),
};
