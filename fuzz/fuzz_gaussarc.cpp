// Fuzz target for the Gaussian archive format module, compiled in: check, skip and read over
// the input as a file, through the format's record in a slot of the format table.
#include "coordfuzz.h"

#include "../FILEX/gaussarc/gaussarc.cpp"

namespace {
constexpr FileFormat kSlot = static_cast<FileFormat>(FILETAB_SIZE - 1);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    coordfuzz::init();
    filetab[kSlot] = gaussarc_info;
    // the format has no writer; the shared body writes every structure read (here: as XYZ)
    filetab[kSlot].write_record_function = filetab[FILE_XYZ].write_record_function;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return coordfuzz::run(kSlot, data, size);
}
