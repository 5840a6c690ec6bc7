// Fuzz target for RVL: check, skip over lines, read (records one by one, gathered, as reactions)
// and write, then the skip over the bytes of a mapped file and the pedantic reader.
#include "textfuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    coordfuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    textfuzz::run(FILE_RVL, data, size);
    textfuzz::prepare();
    if (FILE *fp = coordfuzz::memoryFile(data, size)) {
        FileInfo *fi = coordfuzz::handle(fp, FILE_RVL, "r");
        if (fi) fi->rewindable = 1;
        if (fi && size > 0 && TSmapFile(fi, static_cast<long>(size), 1)) {
            for (int i = 0; i < 200 && !fi->status.eof; ++i) {
                const char *at = fi->mapptr;
                if (!TSskipRVLFile(fi, nullptr, i & 1, nullptr) && fi->mapptr == at) break;
            }
            TSunmapFile(fi);
        }
        coordfuzz::release(fi);
    }
    if (FILE *fp = coordfuzz::memoryFile(data, size)) {
        FileInfo *fi = coordfuzz::handle(fp, FILE_RVL, "r");
        ReadHint rh = fi->readhint;
        rh.rflags |= READFLAG_PEDANTIC | READFLAG_IGNOREVISIBILITY;
        rh.readscope = READ_ENS;
        for (int i = 0; fi && i < 50 && !fi->status.eof; ++i) {
            EnsP ep = TScreateEns(nullptr, 0);
            const long lc = fi->status.lc;
            const int ok = ep ? TSreadRVLFile(fi, nullptr, &rh, ep) : 0;
            if (ep) TSdestroyEns(ep, nullptr);
            if (!ok && fi->status.lc == lc) break;
        }
        coordfuzz::release(fi);
    }
    return 0;
}
