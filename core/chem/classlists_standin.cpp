/* Stand-in for the builders of the sigma-system, pi-system and group lists until the chemistry
 * algorithms land: they fail. Weak, so the real ones replace them. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSbuildSigma(EnsP, ErrorFuncP) { return 0; }
__attribute__((weak)) int TSbuildPi(EnsP, ErrorFuncP) { return 0; }
__attribute__((weak)) int TSbuildGroups(EnsP, ErrorFuncP) { return 0; }

}
