/* Stand-ins for the parts of the file layer that have not landed yet: duplicating and switching
 * files (they fail) and swap files (an ensemble is in memory unless it is marked swapped out).
 * Weak, so the real file layer replaces them. */
#include "kvor.h"
#include "tsfilecalls.h"

extern "C" {

__attribute__((weak)) FileInfo *TSdupFile(FileInfo *, ErrorFuncP errf) {
    TScustomError(errf, ERRLEV_WARNING, "duplicating files is not available yet");
    return nullptr;
}
__attribute__((weak)) int TStoggleFile(FileInfo *, ErrorFuncP) { return 0; }
__attribute__((weak)) int TSswapEnsIn(EnsP ep, ErrorFuncP) { return ep && !ep->status.swapout; }

}
