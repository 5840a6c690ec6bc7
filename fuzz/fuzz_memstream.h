// The fuzz input as a stdio stream over an anonymous in-memory file, positioned at its start
// (a real descriptor, so readers that stat, map or seek it behave as on a file). Null when the
// memory file cannot be made.
#ifndef KVOR_FUZZ_MEMSTREAM_H
#define KVOR_FUZZ_MEMSTREAM_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline FILE *fuzzMemoryStream(const uint8_t *data, size_t size, const char *mode = "r") {
    int fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return nullptr;
    }
    lseek(fd, 0, SEEK_SET);
    FILE *fp = fdopen(fd, mode);
    if (!fp) close(fd);
    return fp;
}

#endif
