/* Stand-in for the ring flatness test and the aromatic bond-order resolution until they land: no
 * ring counts as flat, and nothing is resolved. Weak, so the real ones replace them. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSringIsFlatLikeAromat(RingP, PropAccessP, double, double) { return 0; }

__attribute__((weak)) int TSresolveArobonds(PropAccessP, int, int) { return 0; }

}
