// Fuzz target for the file layer's word and line readers. The first byte picks the separators and
// end characters. The rest is read as words three ways: from the stream, from a mapped image, and
// after format checks probed the first lines of a positionable file; all three must agree. The
// same text is also read as lines mapped and unmapped, which must agree too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_memstream.h"
#include "kvor.h"

namespace {

const char *const kSeps[] = {" ", " \t\n", " \t\r\n", ",;", " \n"};
const char *const kEnds[] = {nullptr, ";", ">", "=", "\n"};

FileInfo *open(const uint8_t *data, size_t size, bool map) {
    FILE *fp = fuzzMemoryStream(data, size);
    if (!fp) return nullptr;
    FileInfo *fi = TSnewFileInfo(0);
    fi->fp = fp;
    fi->readable = 1;
    fi->rewindable = 1;
    if (map && size > 0 && !TSmapFile(fi, static_cast<long>(size), 1)) __builtin_trap();
    return fi;
}

std::string words(FileInfo *fi, const char *seps, const char *ends) {
    std::string out;
    int len = 0, crossed = 0, n = 0;
    while (char *w = TSgetFileWord(&len, &crossed, seps, ends, fi)) {
        if (len != static_cast<int>(strlen(w))) __builtin_trap();
        out += w;
        out += "|" + std::to_string(fi->status.lc) + "\n";
        if (++n > 100000) break;
    }
    return out;
}

std::string lines(FileInfo *fi) {
    std::string out;
    int len = 0, n = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        out += l;
        out += "|" + std::to_string(len) + "\n";
        if (++n > 100000) break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const char *seps = kSeps[data[0] % 5];
    const char *ends = kEnds[(data[0] / 5) % 5];
    ++data;
    --size;
    FileInfo *plain = open(data, size, false), *mapped = open(data, size, true), *probed = open(data, size, false);
    if (!plain || !mapped || !probed) __builtin_trap();
    int len = 0;
    for (int i = 0; i < 3; ++i) TSgetFileCheckLine(&len, probed);
    rewind(probed->fp);
    probed->nunget = 0;
    std::string a = words(plain, seps, ends), b = words(mapped, seps, ends), c = words(probed, seps, ends);
    if (a != b || a != c) __builtin_trap();
    TScloseFile(plain, 0);
    TScloseFile(mapped, 0);
    TScloseFile(probed, 0);
    FileInfo *l1 = open(data, size, false), *l2 = open(data, size, true);
    if (lines(l1) != lines(l2)) __builtin_trap();
    TScloseFile(l1, 0);
    TScloseFile(l2, 0);
    return 0;
}
