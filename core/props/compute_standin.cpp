/* Weak stand-in until computation on demand lands: a valid value is used, a default is filled on
 * request, and otherwise the bound compiled function computes the value. */
#include "props/propinternal.h"
#include "props/tsprops.h"

__attribute__((weak)) int TSneedPS(PropStaticP ps, EnsP ep, ChemobjP localcp, unsigned int flags, ErrorFuncP errf, PropAccessP pac) {
    PropAccess local;
    if (!pac) pac = &local;
    TSinitPac(pac, errf);
    if (!ps || !ep) return 0;
    if (!(flags & PCF_RECALC) && TSneedValidPS(ps, ep, errf, pac)) return 1;
    if (!TSattachPropPS(ps, ep, 1, errf, pac)) return 0;
    pac->flags = flags;
    pac->localcp = localcp;
    unsigned int mode = flags & 3u;
    bool nofunc = !ps->pfunc && (ps->pftype == PF_NONE || ps->pftype == PF_C || ps->pftype == PF_MAIL);
    if (mode == PCF_ALWAYSDEFAULT || (mode == PCF_NOFUNCDEFAULT && nofunc)) {
        TSpacSetPropStatus(pac, 1, PROP_ORIGIN_DEFAULT, 1);
        return 1;
    }
    if (ps->pftype == PF_NONE) {
        TSerror(errf, 49, ps->bio.name, static_cast<int>(ps->pid));
        return 0;
    }
    if (!ps->pfunc || !ps->pfunc(pac)) return 0;
    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_COMPUTED, -1);
    return 1;
}

__attribute__((weak)) int TSneed(PropCode code, EnsP ep, unsigned int flags, ErrorFuncP errf, PropAccessP pac) {
    PropStaticP ps = TSgetPropDefinition(code, 1);
    if (!ps) {
        if (pac) TSinitPac(pac, errf);
        return code > prop_db.maxpid ? TSerror(errf, 44, reinterpret_cast<const char *>(code))
                                     : TSerror(errf, 43, static_cast<long>(code));
    }
    return TSneedPS(ps, ep, nullptr, flags, errf, pac);
}
