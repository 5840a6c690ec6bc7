// Shared body of the fuzz targets of the format modules: the target compiles the module's source
// in, and its description record is taken into a free slot of the format table as the loader
// takes it; each input then goes through check, skip, read and write (coordfuzz::run).
#ifndef KVOR_FUZZ_MODULEFUZZ_H
#define KVOR_FUZZ_MODULEFUZZ_H

#include "textfuzz.h"

namespace modulefuzz {

// The module's format id (its slot, as for a module loaded into an empty table); -1 on failure.
inline int install(FileTab &record) {
    coordfuzz::init();
    const int slot = TSfindFreeFileExtensionSlot();
    if (slot < 0) return -1;
    FileTab prep;
    TSinitFileExtension(&prep);
    filetab[slot] = prep;
    TScopyFileExtension(&filetab[slot], &record);
    return filetab[slot].fmt == slot ? slot : -1;
}

// A definition that a site's definition files would give (file-valued carriers, spectra,
// trajectories), unless one exists; a compound one takes the field list.
inline void define(const char *name, PropValueType type, PropAttachment cls, const char *structure = nullptr) {
    if (!TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0)) textfuzz::defineOne(name, type, cls, structure);
}

inline int run(int fmt, const uint8_t *data, size_t size) {
    if (fmt < 0) __builtin_trap();
    return coordfuzz::run(static_cast<FileFormat>(fmt), data, size);
}

}  // namespace modulefuzz

#endif
