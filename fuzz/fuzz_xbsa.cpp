// Fuzz target for the xbs scene format module: check, skip, read and write over the input as a file.
#include "modulefuzz.h"

#include "../FILEX/xbsa/xbsa.cpp"

namespace {
int format = -1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    format = modulefuzz::install(xbsa_info);
    modulefuzz::define("A_TRAJECTORY", P_FVEC, P_ATOM);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return modulefuzz::run(format, data, size); }
