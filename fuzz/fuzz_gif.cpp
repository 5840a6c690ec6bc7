// Fuzz target for the GIF carrier format module: check, skip, read and write over the input as a file.
#include "modulefuzz.h"

#include "../FILEX/gif/gif.cpp"

namespace {
int format = -1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    format = modulefuzz::install(gif_info);
    modulefuzz::define("E_GIF", P_FILE, P_ENS);
    modulefuzz::define("E_METADATA", P_STRING, P_ENS);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return modulefuzz::run(format, data, size); }
