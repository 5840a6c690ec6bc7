// Stand-ins for the scripting-interface services the core start-up names, until that
// library provides them. Weak, so the real definitions take over.
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSinitRpcCheckoutRegistry(void *registry) { return 1; }

__attribute__((weak)) struct pstatic *prop_autoload(const char *name) { return nullptr; }

__attribute__((weak)) struct PropFilter *filter_autoload(const char *name) { return nullptr; }

}
