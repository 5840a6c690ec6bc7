/* Stand-in for the canonical copy of an ensemble until the superatom and canonical-copy code
 * lands: it reports that the function is missing. Weak, so that code replaces it. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) EnsP TScanonicEns(EnsP, int, ErrorFuncP errf) {
    TSerror(errf, 85, "TScanonicEns", "the core library");
    return nullptr;
}

}
