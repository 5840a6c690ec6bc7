/* Stand-in for the definition record of the binary transfer until it lands: a definition record
 * carries only its name. Weak, so the real writer replaces it. */
#include "io/tsbinrec.h"

extern "C" {

__attribute__((weak)) bool_t xdr_std_ps(XDR *xdrs, PropStaticP *psp) {
    if (!xdrs || !psp || !*psp || xdrs->x_op != XDR_ENCODE) return FALSE;
    return xdr_string(xdrs, &(*psp)->bio.name, 37);
}

}
