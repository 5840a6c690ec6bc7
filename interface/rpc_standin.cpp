/* Stand-in for the RPC service that the core calls when an ensemble is destroyed: there are no
 * RPC registrations yet. Weak, so the real service replaces it. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) int rpc_unregister_ep(EnsP) { return 1; }

}
