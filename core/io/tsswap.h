/* Swap files of ensembles: the file layer's part in releasing an ensemble. */
#ifndef KVOR_TSSWAP_H
#define KVOR_TSSWAP_H

#include "objects/tsobjects.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Deletes the ensemble's swap file when it is swapped out (clearing that bit); 1 when there was
 * nothing to delete, else whether the file was removed. */
int TSswapDelete(EnsP ep);

#ifdef __cplusplus
}
#endif

#endif
