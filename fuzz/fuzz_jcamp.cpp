// Fuzz target for the JCAMP-DX format: check, skip, read and write over the input as a file, with
// the spectrum definitions that JCAMP blocks fill.
#include "coordfuzz.h"
#include "../tests/support/jcamp_defs.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    coordfuzz::init();
    jcamp_defs::load();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return coordfuzz::run(FILE_JCAMP, data, size);
}
