/* Stand-in for bridging hydrogens until structure editing lands: nothing is changed. Weak, so
 * the real one replaces it. */
#include "kvor.h"

extern "C" __attribute__((weak)) int TSresolveMultibondedHydrogen(EnsP ep, ErrorFuncP) { return ep ? 1 : 0; }
