// Stand-in for the RPC checkout registry of the scripting interface until the RPC service lands.
// Weak, so the real definition takes over.
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSinitRpcCheckoutRegistry(void *registry) { return 1; }

}
