// Fuzz target for the SMD 5 format: check, skip, read and write over the input as a file.
#include "textfuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    coordfuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return textfuzz::run(FILE_SMD, data, size); }
