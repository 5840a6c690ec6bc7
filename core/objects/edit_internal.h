/* Structure-editing entry points shared inside the library (not part of the public interface). */
#ifndef KVOR_EDIT_INTERNAL_H
#define KVOR_EDIT_INTERNAL_H

#include "objects/tserror.h"
#include "objects/tsobjects.h"

#ifdef __cplusplus
extern "C" {
#endif

struct PropAccess;

/* Adds the missing hydrogens of every atom of the ensemble that is not a hydrogen and does not
 * carry the skip bit, with one hydrogen held back on atoms whose mark (aropac) is set; one common
 * clean-up. 1, or 0 at the first failure. */
int TSaddSmilesHydrogens(EnsP ep, int skipbit, struct PropAccess *aropac, ErrorFuncP errf);

#ifdef __cplusplus
}
#endif

#endif
