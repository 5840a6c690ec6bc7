// Fuzz target for the XYZ format: check, skip, read and write over the input as a file.
#include "coordfuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    coordfuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return coordfuzz::run(FILE_XYZ, data, size);
}
