/* Stand-in for the computation-server and e-mail requests until the network layer lands: requests
 * fail. Weak, so the real ones replace them. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSlaunchServerComputation(PropAccessP, int) { return 0; }

__attribute__((weak)) int TSsendEmailComputationRequest(PropAccessP) { return 0; }

}
