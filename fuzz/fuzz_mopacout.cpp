// Fuzz target for the MOPAC output format module, compiled in: check, skip and read over
// the input as a file, through the format's record in a slot of the format table.
#include "coordfuzz.h"

#include "../FILEX/mopacout/mopacout.cpp"

namespace {
constexpr FileFormat kSlot = static_cast<FileFormat>(FILETAB_SIZE - 1);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    coordfuzz::init();
    filetab[kSlot] = mopacout_info;
    // the format has no writer; the shared body writes every structure read
    filetab[kSlot].write_record_function = TSwriteMopacOutputFile;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return coordfuzz::run(kSlot, data, size);
}
