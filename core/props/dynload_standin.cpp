/* Stand-in for loading a definition's computation function from its module until the dynamic
 * loader lands: a bound function is kept, anything else fails with the loader's error. Weak, so
 * the loader replaces it. */
#include "kvor.h"

namespace {
bool blank(const char *s) {
    if (!s) return true;
    while (*s == ' ' || *s == '\t' || *s == '\n') ++s;
    return *s == '\0';
}
}  // namespace

extern "C" {

__attribute__((weak)) int TSloadDynamicFunction(PropStaticP ps, const char *name, PropCompFunc *slot,
                                                ErrorFuncP errf) {
    if (!globcontrol.dynload) return TSerror(errf, 144);
    if (slot && *slot) return 1;
    if (!ps || blank(ps->pfuncofile)) return TSerror(errf, 105, name ? name : "");
    return TSerror(errf, 137);
}

__attribute__((weak)) int TSunloadPropCompFunctions(PropStaticP ps) {
    if (!ps) return 0;
    ps->pfunc = nullptr;
    ps->pstatus &= ~(PSTAT_FUNC_LOADED | PSTAT_LIB_LOADED);
    return 1;
}

}
