/* Weak stand-ins for the normalisation steps that run after a record is read, until their owners
 * land (charged radicals, charge combination and balance, bond normalisers,
 * ketonization, missing 2D/3D coordinates, inside double bonds; the Kekule assignment has its own
 * stand-in with the ring services). Each changes nothing and says so
 * in the trace. */
#include "kvor.h"

namespace {
int skipped(const char *what) {
    TStrace(TRACE_FILEIO, "post-read step %s not available: skipped", what);
    return 0;
}
}  // namespace

extern "C" {
__attribute__((weak)) int TSaddMissing2DCoordinates(EnsP, ErrorFuncP) { return skipped("missing 2D coordinates"); }
}
