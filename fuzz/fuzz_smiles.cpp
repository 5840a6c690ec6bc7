// Fuzz target for the SMILES and SMARTS reader, the writer and the SMILES file reader. The first
// byte picks the path: bit 0 the compatibility test first, bit 1 no hydrogens, bit 2 the text is
// read as a SMILES file (every record decoded in turn); every decoded ensemble is written back to
// SMILES, the text decoded again, and everything destroyed.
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

void writeAndReread(EnsP ep) {
    PropAccess pac;
    if (!TSneed((PropCode)E_SMILES, ep, 0, nullptr, &pac)) return;
    const char *s = ep->pval[pac.slot].s;
    if (!s) return;
    std::string copy(s);
    if (EnsP back = TSdecodeSmiles(nullptr, copy.c_str(), nullptr, 0, 0, 0)) TSdestroyEns(back, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const int mode = data[0];
    if (mode & 4) {
        FileInfo fi;
        memset(&fi, 0, sizeof fi);
        fi.fp = fuzzMemoryStream(data + 1, size - 1, "r+");
        if (!fi.fp) return 0;
        fi.status.rc = 1;
        TScheckSmilesFile(&fi);
        for (int i = 0; i < 8; ++i) {
            EnsP ep = TScreateEns(nullptr, 0);
            if (!ep) break;
            int ok = TSreadSmilesFile(&fi, nullptr, nullptr, ep);
            if (ok) writeAndReread(ep);
            TSdestroyEns(ep, nullptr);
            if (!ok && fi.status.eof) break;
        }
        fclose(fi.fp);
        return 0;
    }
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    EnsP ep = TSdecodeSmiles(nullptr, text.c_str(), nullptr, mode & 1, (mode >> 1) & 1, 0);
    if (ep) {
        writeAndReread(ep);
        TSdestroyEns(ep, nullptr);
    }
    return 0;
}
