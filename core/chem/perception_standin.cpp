/* Stand-in for the structure perception services until the chemistry algorithms land: ring
 * building and the tree layout fail. Weak, so the real ones replace them. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSbuildRings(EnsP, ErrorFuncP) { return 0; }

__attribute__((weak)) int TStreeCoordinates(PropAccessP) { return 0; }

}
