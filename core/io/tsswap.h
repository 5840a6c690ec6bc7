/* Swap files of ensembles: the file layer's part in releasing an ensemble. */
#ifndef KVOR_TSSWAP_H
#define KVOR_TSSWAP_H

#include <stddef.h>

#include "objects/tserror.h"
#include "objects/tsobjects.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes this process's private swap directory (mode 0700, removed at exit by this process). */
int TSswapInit(void);
/* Removes the swap directory and its files, when this process made it. */
void TSswapEnd(void);
/* "directory/handle" of the ensemble's swap file in buffer (size bytes); null when it cannot be. */
char *TSswapFileName(char *buffer, size_t size, EnsP ep);
/* Writes the ensemble to its swap file and frees its data; 1 or 0 (ensemble unchanged). */
int TSswapEnsOut(EnsP ep, int magic, ErrorFuncP errf);
/* Reads a swapped-out ensemble back and removes its file; 1 or 0 (still swapped out). */
int TSswapEnsIn(EnsP ep, ErrorFuncP errf);

/* Deletes the ensemble's swap file when it is swapped out (clearing that bit); 1 when there was
 * nothing to delete, else whether the file was removed. */
int TSswapDelete(EnsP ep);

#ifdef __cplusplus
}
#endif

#endif
