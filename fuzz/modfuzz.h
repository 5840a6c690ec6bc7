// Shared body of the fuzz targets of the format modules: the target compiles the module's source
// in, puts its record into a free slot of the format table and runs the input through check, skip,
// read and write as the built-in formats are run (coordfuzz::run).
#ifndef KVOR_FUZZ_MODFUZZ_H
#define KVOR_FUZZ_MODFUZZ_H

#include "coordfuzz.h"

namespace modfuzz {

constexpr int kSlot = FILETAB_SIZE - 1;

inline void install(const FileTab &record) {
    coordfuzz::init();
    filetab[kSlot] = record;
    filetab[kSlot].fmt = static_cast<FileFormat>(kSlot);
}

inline int run(const uint8_t *data, size_t size) { return coordfuzz::run(static_cast<FileFormat>(kSlot), data, size); }

}  // namespace modfuzz

#endif
