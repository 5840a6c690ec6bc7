/* Stand-in for the flatness test of rings until ring perception lands: no ring counts as flat.
 * Weak, so the real one replaces it. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSringIsFlatLikeAromat(RingP, PropAccessP, double, double) { return 0; }

}
