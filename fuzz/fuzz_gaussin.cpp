// Fuzz target for the Gaussian input format module, compiled in: check, skip, read and write over
// the input as a file, through the format's record in a slot of the format table.
#include "coordfuzz.h"

#include "../FILEX/gaussin/gaussin.cpp"

namespace {
constexpr FileFormat kSlot = static_cast<FileFormat>(FILETAB_SIZE - 1);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    coordfuzz::init();
    filetab[kSlot] = gaussin_info;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return coordfuzz::run(kSlot, data, size);
}
