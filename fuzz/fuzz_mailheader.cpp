// Fuzz target for mail and web headers in front of an input (and the multipart split into file
// sets), read as the format recognition reads them. The first byte picks a positionable file or an
// unpositionable one (read through the read-ahead copy). After recognition the body is read line
// by line; both ways must agree on whether the input was recognised (a test format accepts any
// input), and for recognised inputs that are not split into parts, on the header results and the
// body lines. Lines with raw bytes (NUL or 128, whose first seven bytes may
// hold line ends as data) can be cut differently where the read-ahead copy of unpositionable
// input ends, so inputs with such bytes are only read, not compared.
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

/* A format that takes any input after probing its first line, so that recognition succeeds
 * whenever the header could be passed. */
int anyCheck(FileInfo *fi) {
    int len = 0;
    TSgetFileCheckLine(&len, fi);
    return 1;
}

void installAny() {
    FileTab &t = filetab[45];
    if (t.bio.name) return;
    t.bio.name = const_cast<char *>("Any");
    t.check_function = anyCheck;
    t.fmt = static_cast<FileFormat>(45);
}

struct Reading {
    bool split = false;
    bool recognised = false;
    std::string text;
};

Reading readOnce(const uint8_t *data, size_t size, bool positionable) {
    Reading r;
    installAny();
    FILE *fp = fuzzMemoryStream(data, size);
    if (!fp) return r;
    FileInfo *fi = TSnewFileInfo(0);
    fi->fp = fp;
    fi->readable = 1;
    fi->rewindable = positionable ? 1 : 0;
    fi->name = strdup("fuzz");
    int ok = TSdetermineFileFormat(fi, nullptr);
    r.recognised = ok != 0;
    if (positionable && fi->fp) fseek(fi->fp, fi->headersize, SEEK_SET);
    r.split = fi->fileset != nullptr;
    r.text += "ok=" + std::to_string(ok) + " enc=" + std::to_string(fi->maildata.encoding);
    for (const char *s : {fi->maildata.from, fi->maildata.replyto, fi->maildata.mimetype, fi->maildata.mimeboundary,
                          fi->maildata.sessionkey, fi->maildata.signature})
        r.text += std::string("|") + (s ? s : "-");
    r.text += "\n";
    int len = 0, n = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        if (len < 0) __builtin_trap();
        r.text += l;
        if (++n > 100000) break;
    }
    fi->fp = fp;
    TScloseFile(fi, 0);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    Reading a = readOnce(data, size, true);
    Reading b = readOnce(data, size, false);
    const bool rawBytes = memchr(data, 0, size) || memchr(data, 128, size);
    if (a.recognised != b.recognised) __builtin_trap();
    /* A file whose recognition failed is closed by the opener: its reading is not compared. */
    if (a.recognised && !a.split && !b.split && !rawBytes && a.text != b.text) __builtin_trap();
    return 0;
}
