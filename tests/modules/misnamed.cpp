// A value type whose comparison handler is exported under a name that is not the standard one
// (TSmisnamedComparison): loading it must fail with the undefined-symbol error.
#include "kvor.h"

KVOR_MODULE_EXPORT int32_t TSmisnamedCompare(pval *a, pval *b, uint32_t) { return a->l - b->l; }

KVOR_MODULE_EXPORT DataType misnamed_info = {
    .bio = {.name = const_cast<char *>("Misnamed"), .version = const_cast<char *>("1.0")},
    .official = const_cast<char *>("P_MISNAMED"),
    .recog = const_cast<char *>("misnamed"),
    .cmp = TSmisnamedCompare,
};
