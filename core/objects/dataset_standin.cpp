// Stand-in dataset set-up for the core start-up, until the object constructors land.
// Weak, so the real definition takes over.
#include "kvor.h"

#include <cstring>

extern "C" __attribute__((weak)) int TSinitDataset(DatasetP dp, ErrorFuncP errf) {
    if (!dp) return 0;
    std::memset(static_cast<void *>(dp), 0, sizeof *dp);
    return 1;
}
