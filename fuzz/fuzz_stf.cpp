// Fuzz target for the stf volume format: check, skip, read and write over the input as a file.
#include "volumefuzz.h"
#include "../FILEX/stf/stf.cpp"
#include "coordfuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    volumefuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int slot = volumefuzz::enterFormat(&stf_info);
    return coordfuzz::run(static_cast<FileFormat>(slot), data, size);
}
