// Fuzz target for the Cerius2 format module: check, skip, read and write over the input as a file.
#include "modulefuzz.h"

#include "../FILEX/cerius/cerius.cpp"

namespace {
int format = -1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    format = modulefuzz::install(cerius_info);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return modulefuzz::run(format, data, size); }
