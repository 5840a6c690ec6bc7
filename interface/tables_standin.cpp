/* Stand-ins for the data-table and RPC services of the scripting interface that the core calls
 * when an ensemble is destroyed: there are no tables and no RPC registrations yet. Weak, so the
 * real services replace them. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSremoveEnsAssocFromAllTables(EnsP) { return 1; }
__attribute__((weak)) int rpc_unregister_ep(EnsP) { return 1; }

}
