// Fuzz target for the VRML carrier format module: check, skip, read and write over the input as a file.
#include "modulefuzz.h"

#include "../FILEX/vrml/vrml.cpp"

namespace {
int format = -1;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    format = modulefuzz::install(vrml_info);
    modulefuzz::define("E_VRML", P_FILE, P_ENS);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return modulefuzz::run(format, data, size); }
