/* Stand-in for computing a property with a Tcl procedure until the interpreter services land:
 * there is no interpreter, so the computation fails. Weak, so the real one replaces it. */
#include "kvor.h"

extern "C" __attribute__((weak)) int TScomputePropWithTclScript(EnsP, ChemobjP, PropAccessP, unsigned int) {
    return 0;
}
