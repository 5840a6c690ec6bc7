/* Stand-in for the swap-file deletion of the file layer: no swap files are written yet, so an
 * ensemble only loses its swapped-out mark. Weak, so the file layer replaces it. */
#include "io/tsswap.h"

extern "C" __attribute__((weak)) int TSswapDelete(EnsP ep) {
    if (ep) ep->status.swapout = 0;
    return 1;
}
