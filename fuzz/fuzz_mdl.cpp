// Fuzz target for the MDL readers: molfile blocks, SD records with data items, RXN and RD files.
// The first byte picks the format (molfile/SD, RXN, RD), the read scope and the pedantic flag;
// the rest is the file. Every record read is written back as SD and destroyed; the reader must
// never crash, hang or leak, whatever the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvor.h"
#include "props/propinternal.h"

namespace {
std::string scratch;
int silent(ErrorFunc *, ErrorTxtP, va_list) { return 0; }
FileInfo *sink = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    const char *dir = getenv("TMPDIR");
    std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/kvorfuzzmdlXXXXXX";
    int fd = mkstemp(templ.data());
    if (fd >= 0) {
        close(fd);
        scratch = templ;
        std::atexit([] { unlink(scratch.c_str()); });
    }
    sink = TSopenFile("/dev/null", "w", nullptr, 0, nullptr);
    if (sink) TSsetFileFormat(sink, FILE_MOLFILE, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || scratch.empty()) return 0;
    const uint8_t mode = data[0];
    FILE *fp = fopen(scratch.c_str(), "wb");
    if (!fp) return 0;
    fwrite(data + 1, 1, size - 1, fp);
    fclose(fp);
    static const FileFormat formats[] = {FILE_MOLFILE, FILE_RXN, FILE_RDF, FILE_MOLFILE};
    ErrorFunc quiet{};
    quiet.func = silent;
    quiet.abort_level = ABORT_ABORT;
    quiet.output_level = OUTPUT_NOTHING;
    FileInfo *fi = TSopenFile(scratch.c_str(), "r", nullptr, 0, &quiet);
    if (!fi) return 0;
    TSsetFileFormat(fi, formats[mode & 3], &quiet);
    ReadHint rh = fi->readhint;
    rh.readscope = static_cast<ReadScope>(1 + ((mode >> 2) % 3));
    if (mode & 0x20) rh.rflags |= READFLAG_PEDANTIC;
    if (mode & 0x40) rh.rflags |= READFLAG_ARORESOLVER;
    fi->readhint.rflags = rh.rflags;
    for (int i = 0; i < 200; ++i) {
        EnsP ep = nullptr;
        if (!TSnextRecord(fi, &quiet, &rh, nullptr, &ep, nullptr)) {
            if (fi->status.eor == EOR_DATASET || fi->status.eof) break;
            continue;
        }
        if (ep && sink && (mode & 0x80)) {
            WriteHint wh = sink->writehint;
            TSwriteRecord(sink, &quiet, &wh, ep);
        }
        if (ep) {
            if (ep->R) {
                ReactionP rp = reinterpret_cast<ReactionP>(ep->R->father);
                TSdestroyReaction(rp, &quiet, 0);
            } else {
                TSdestroyEns(ep, &quiet);
            }
        }
    }
    TScloseFile(fi, 1);
    return 0;
}
