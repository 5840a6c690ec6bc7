// Fuzz target for the buffered word and line readers. The first byte picks how the rest is read:
// plain lines or words, a base64 body, gzip-compressed lines, quoted-printable lines, or the plain
// stdio line and word readers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "objects/tsfilebuf.h"

namespace {

FILE *memory_stream(const uint8_t *data, size_t size) {
    int fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return nullptr;
    }
    lseek(fd, 0, SEEK_SET);
    FILE *fp = fdopen(fd, "r");
    if (!fp) close(fd);
    return fp;
}

void check_text(const FileBuffer &fb, const char *text) {
    // Every result is the buffer's own text, terminated, inside the buffer.
    if (text != fb.buf || fb.ptr < fb.buf || static_cast<size_t>(fb.ptr - fb.buf) >= fb.size || *fb.ptr != '\0')
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 6;
    FILE *fp = memory_stream(data + 1, size - 1);
    if (!fp) return 0;
    FileInfo fi{};
    fi.fp = fp;
    fi.maildata.nextchar = 3;
    if (mode == 2) fi.maildata.encoding = MAILENCODING_BASE64;
    if (mode == 3) fi.gzfile = gzdopen(dup(fileno(fp)), "rb");
    if (mode == 4) fi.maildata.encoding = MAILENCODING_QUOTED;
    FileBuffer fb;
    TSinitFileBuffer(&fb);
    int length = 0;
    switch (mode) {
        case 1: {
            const char *stops = (size > 1 && data[1] & 1) ? ";>" : nullptr;
            int n = 0;
            while (char *w = TSgetRawFileWord(&fi, fp, &length, " \t\n", stops, 0, &fb)) {
                check_text(fb, w);
                if (length != fb.ptr - fb.buf) __builtin_trap();
                if (++n % 3 == 0) TSungetFileChar(&fi, fp, 'x');
            }
            break;
        }
        case 5: {
            int index = 0;
            while (char *w = fgetword(&index, nullptr, data[0] & 8, fp))
                if (std::strlen(w) > size) __builtin_trap();
            break;
        }
        default:
            while (char *line = TSgetRawFileLine(&fi, fp, &length, 0, &fb)) {
                check_text(fb, line);
                if (fb.ptr == fb.buf || fb.ptr[-1] != '\n') __builtin_trap();
                if (mode == 4) {
                    TStranslateFileBuffer(&fb, &length, MAILENCODING_QUOTED);
                    check_text(fb, fb.buf);
                }
            }
            break;
    }
    TSfreeFileBuffer(&fb);
    if (fi.gzfile) gzclose(fi.gzfile);
    fclose(fp);
    return 0;
}
