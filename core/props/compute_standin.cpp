/* Weak stand-in until computation on demand lands: a valid value is used; a property that is
 * not attached is attached with its defaults; a definition whose function is not in the library
 * yet is taken at the values its slots hold, marked valid with origin default; otherwise the
 * bound compiled function computes the value. */
#include "props/propinternal.h"
#include "props/tsprops.h"

__attribute__((weak)) int TSneedPS(PropStaticP ps, EnsP ep, ChemobjP localcp, unsigned int flags, ErrorFuncP errf,
                                   PropAccessP pac) {
    PropAccess local;
    if (!pac) pac = &local;
    TSinitPac(pac, errf);
    if (!ps || !ep) return 0;
    if (!(flags & PCF_RECALC) && TSneedValidPS(ps, ep, errf, pac)) return 1;
    ControlP ctl = TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 1, errf);
    if (!ctl) return 0;
    if (!TSfindPropOnCtl(ps, ctl, 1, errf, pac) && !TSattachPropPS(ps, ep, 1, errf, pac)) return 0;
    pac->flags = flags;
    pac->localcp = localcp;
    if ((flags & 3u) == PCF_ALWAYSDEFAULT || !TSpropIsComputable(ps)) {
        TSpacSetPropStatus(pac, 1, PROP_ORIGIN_DEFAULT, -1);
        return 1;
    }
    if (!ps->pfunc || !ps->pfunc(pac)) return 0;
    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_COMPUTED, -1);
    return 1;
}

__attribute__((weak)) int TSneed(PropCode code, EnsP ep, unsigned int flags, ErrorFuncP errf, PropAccessP pac) {
    PropStaticP ps = TSgetPropDefinition(code, 1);
    if (!ps) {
        if (pac) TSinitPac(pac, errf);
        return code > globcontrol.prop_db.maxpid ? TSerror(errf, 44, reinterpret_cast<const char *>(code))
                                                 : TSerror(errf, 43, static_cast<long>(code));
    }
    return TSneedPS(ps, ep, nullptr, flags, errf, pac);
}
