// Fuzz target for the index readers: the index file format (first line, then record numbers) read
// from a stream, and the auxiliary index file beside a data file read into the position table.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_memstream.h"
#include "kvor.h"

namespace {

/* A fresh directory for one input, removed with its files afterwards. */
struct WorkDir {
    std::string dir;
    WorkDir() {
        char templ[] = "/tmp/kvorfuzzidxXXXXXX";
        if (!mkdtemp(templ)) __builtin_trap();
        dir = templ;
    }
    ~WorkDir() {
        for (const char *f : {"/data.sdf", "/data.idx"}) unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    // The index file format.
    FILE *fp = fuzzMemoryStream(data, size);
    if (!fp) return 0;
    FileIndex *fx = TSreadIndexInfo(nullptr, fp, nullptr, "fuzz.idx");
    if (fx) {
        if (fx->nreadidx < 1 || fx->nreadidx > fx->nalloc || !fx->reffile || !fx->recnos) __builtin_trap();
        for (unsigned i = 0; i < fx->nreadidx; ++i)
            if (fx->recnos[i] == 0) __builtin_trap();
        TSfreeIndexInfo(fx);
    }
    fclose(fp);
    // The auxiliary index beside a data file.
    WorkDir work;
    const std::string &dir = work.dir;
    const std::string dataPath = dir + "/data.sdf", idxPath = dir + "/data.idx";
    FILE *d = fopen(dataPath.c_str(), "w");
    if (!d) return 0;
    fputs("x\n", d);
    fclose(d);
    FILE *ix = fopen(idxPath.c_str(), "w");
    if (!ix) return 0;
    if (size > 0) fwrite(data, 1, size, ix);
    fclose(ix);
    FileInfo *fi = TSnewFileInfo(0);
    fi->fp = fopen(dataPath.c_str(), "r");
    fi->readable = fi->rewindable = 1;
    fi->name = strdup(dataPath.c_str());
    fi->mtime = 0;
    if (TSreadIndexFile(fi, nullptr)) {
        if (!(fi->flags & FILEFLAG_INDEXED) || fi->nknowpos > fi->nallocpos || (fi->nknowpos && !fi->positions))
            __builtin_trap();
    }
    TScloseFile(fi, 0);
    return 0;
}
