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
__attribute__((weak)) int TSchargeStrangeRadicals(EnsP, ErrorFuncP) { return skipped("charged radicals"); }
__attribute__((weak)) int TScombineCharges(EnsP, ErrorFuncP) { return skipped("charge combination"); }
__attribute__((weak)) int TSbalanceCharges(EnsP, ErrorFuncP) { return skipped("charge balance"); }
__attribute__((weak)) int TScorrectNitrate(EnsP, ErrorFuncP) { return skipped("nitrate correction"); }
__attribute__((weak)) int TSaddMissing3DCoordinates(EnsP, ErrorFuncP) { return skipped("missing 3D coordinates"); }
__attribute__((weak)) int TSsetBondsComplex(EnsP, ErrorFuncP, PropAccessP) { return skipped("complex bonds"); }
__attribute__((weak)) int TSterminalLinkShift(EnsP, ErrorFuncP) { return skipped("terminal link shift"); }
__attribute__((weak)) int TSresolveFirstPeriodMultiDb(EnsP, ErrorFuncP) { return skipped("first-period double bonds"); }
__attribute__((weak)) int TSketonize(EnsP, ErrorFuncP) { return skipped("ketonization"); }
__attribute__((weak)) int TSaddMissing2DCoordinates(EnsP, ErrorFuncP) { return skipped("missing 2D coordinates"); }
__attribute__((weak)) int TSputDoubleBondsInside(EnsP, int, ErrorFuncP) { return skipped("inside double bonds"); }
}
