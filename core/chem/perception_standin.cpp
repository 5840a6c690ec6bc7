/* Stand-in for the tree layout of the 2D coordinates until the layout code lands: it fails.
 * Weak, so the real one replaces it. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TStreeCoordinates(PropAccessP) { return 0; }

}
