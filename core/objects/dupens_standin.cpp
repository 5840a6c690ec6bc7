/* Stand-in for the ensemble copy of the duplication code: the ensemble packed into a blob and
 * unpacked as a new ensemble. Weak, so the duplication module replaces it. */
#include <cstdlib>

#include "kvor.h"

extern "C" __attribute__((weak)) EnsP TSdupEns(EnsP ep, ErrorFuncP) {
    if (!ep) return nullptr;
    char *blob = TScreateEnsBlob(ep, 100000000L, 0, nullptr, nullptr, nullptr, BLOBFORMAT_HEX);
    EnsP copy = blob ? TSdecodeEnsBlob(nullptr, blob) : nullptr;
    free(blob);
    return copy;
}
