// Stand-ins for the property-system start-up calls of the core start-up, until the filters
// land. Weak, so the real definitions take over.
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSinitFilters(void) { return 1; }

}
