// Fuzz target for the jme format module: check, skip, read and write over the input as a file.
#include "../FILEX/jme/jme.cpp"
#include "modfuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    modfuzz::install(jme_info);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return modfuzz::run(data, size); }
