/* Stand-in for the validity test that never computes: the property is attached to its class's
 * set-up list and its slot is valid. Weak, so the access and validity module replaces it. */
#include "kvor.h"

extern "C" __attribute__((weak)) int TSneedValid(PropCode pid, EnsP ep, ErrorFuncP errf, PropAccessP pac) {
    PropAccess local;
    if (!pac) pac = &local;
    PropStaticP ps = TSgetPropDefinition(pid, 0);
    ControlP ctl = ps && ep ? TSfindPropControl(ps, (ChemobjP)ep, 0, errf) : nullptr;
    if (ctl && ctl->status.setup && TSfindPropOnCtl(ps, ctl, 1, errf, pac) && pac->slot >= 0 &&
        (ctl->propdesc[pac->slot].status & PD_VALID))
        return 1;
    TSinitPac(pac, errf);
    return 0;
}
