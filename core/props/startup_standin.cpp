// Stand-in for the loader start-up call of the core start-up, until the loader lands. Weak, so the real definitions take over.
#include "kvor.h"

extern "C" {

// Without the object-file linker, starting it can only succeed when dynamic loading is off.
__attribute__((weak)) int TSinitDld(const char *program, const char *script) { return globcontrol.dynload ? 0 : 1; }

}
