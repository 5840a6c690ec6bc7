/* Stand-in for the binary slot and definition records until the binary record format lands: a
 * slot record carries only the definition's name, a definition record only its name. Weak, so the
 * real writers replace it. */
#include "io/tsbinrec.h"

extern "C" {

__attribute__((weak)) int TSwriteBinControlSlot(XDR *xdrs, ControlP ctl, int slot, int force, ErrorFuncP) {
    if (!xdrs || !ctl || !ctl->propdesc || slot < 0 || slot >= (int)ctl->status.pvslot_alloc) return 0;
    PropDesc *pd = &ctl->propdesc[slot];
    if (pd->ref && (force || (pd->status & PD_FILEWRITE)) && PD_GET_NTHOFSET(pd) == 0) {
        char *name = pd->ref->bio.name;
        if (!xdr_string(xdrs, &name, 37)) return 0;
    }
    pd->status = (pd->status & ~PD_RPCWRITE_MASK) | (2u << PD_RPCWRITE_SHIFT);
    return 1;
}

__attribute__((weak)) bool_t xdr_std_ps(XDR *xdrs, PropStaticP *psp) {
    if (!xdrs || !psp || !*psp || xdrs->x_op != XDR_ENCODE) return FALSE;
    return xdr_string(xdrs, &(*psp)->bio.name, 37);
}

}
