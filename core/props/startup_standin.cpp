// Stand-ins for the property-system start-up calls of the core start-up, until the filters and
// the loader land. Weak, so the real definitions take over.
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSinitFilters(void) { return 1; }

// Without the object-file linker, starting it can only succeed when dynamic loading is off.
__attribute__((weak)) int TSinitDld(const char *program, const char *script) { return globcontrol.dynload ? 0 : 1; }

}
