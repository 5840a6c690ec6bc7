/* Weak stand-in until structure editing lands: write history entries are not kept yet. */
#include "kvor.h"

extern "C" {
__attribute__((weak)) int TSaddHistory(EnsP ep, struct PropAccess *, ErrorFuncP) { return ep ? 1 : 0; }
__attribute__((weak)) int TSremoveHistory(EnsP ep, ErrorFuncP) { return ep ? 1 : 0; }
}
