/* The native binary record: the slot records and definition records that binary files and the
 * RPC link write to an XDR stream. */
#ifndef KVOR_TSBINREC_H
#define KVOR_TSBINREC_H

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "props/tsprops.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the slot record of the property starting at slot (force: whether or not its filewrite
 * mark is set); leaves the slot's rpcwrite at 2. 1, or 0 on a failed write. */
int TSwriteBinControlSlot(XDR *xdrs, ControlP ctl, int slot, int force, ErrorFuncP errf);
/* Transfers a whole property definition with the files it names. */
bool_t xdr_std_ps(XDR *xdrs, PropStaticP *psp);

#ifdef __cplusplus
}
#endif

#endif
