/* Stand-in for the filter table until the filters land: every slot is empty. Weak, so the real
 * table replaces it. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) PropFilter filtertab[FILTERTAB_SIZE];

}
