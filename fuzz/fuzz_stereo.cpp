// Fuzz target for stereo perception: a structure read from SMILES (first byte bit 0 clear; bit 1
// keeps the hydrogens implicit) or from a molfile with its wedges and coordinates (bit 0 set), then
// every stereo property computed in an order the first byte's upper bits vary: possible centres,
// label descriptors (those read from the file removed first, bit 2), R/S, E/Z, D/L, cis/trans,
// the hash-based descriptors and E_HASHS, the summaries, and the wedge bits of a drawing. Nothing
// may crash, hang or leak, whatever the structure.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kvor.h"

namespace {
std::string scratch;
int silent(ErrorFunc *, ErrorTxtP, va_list) { return 0; }

void perceive(EnsP ep, int mode, ErrorFuncP errf) {
    if (mode & 4) {
        TSzapProp(ep, A_LABSTEREO, 0, 0, 0, errf);
        TSzapProp(ep, B_LABSTEREO, 0, 0, 0, errf);
    }
    const PropCode first[] = {A_POSS_STEREO, A_LABSTEREO, B_LABSTEREO};
    const PropCode rest[] = {A_CIPSTEREO, B_CIPSTEREO, A_DLSTEREO, B_CTSTEREO, A_HASHSTEREO,
                             E_HASHS,     A_STEREOINFO, B_STEREOINFO, E_CHIRAL};
    PropAccess pac;
    TSneed(first[(mode >> 3) % 3], ep, 0, errf, &pac);
    for (PropCode p : rest) TSneed(p, ep, 0, errf, &pac);
    if (mode & 0x40) {
        TSzapProp(ep, B_FLAGS, 0, 0, 0, errf);
        TSneed(B_FLAGS, ep, 0, errf, &pac);
        TSzapProp(ep, A_LABSTEREO, 0, 0, 0, errf);
        TSneed(A_CIPSTEREO, ep, PCF_RECALC, errf, &pac);
    }
    if (mode & 0x80) TSneed(E_SMILES, ep, 0, errf, &pac);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    char templ[] = "/tmp/kvorfuzzstereoXXXXXX";
    int fd = mkstemp(templ);
    if (fd >= 0) close(fd);
    scratch = templ;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const int mode = data[0];
    ErrorFunc quiet{};
    quiet.func = silent;
    quiet.abort_level = ABORT_ABORT;
    quiet.output_level = OUTPUT_NOTHING;
    if (!(mode & 1)) {
        std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
        if (EnsP ep = TSdecodeSmiles(nullptr, text.c_str(), &quiet, 0, (mode >> 1) & 1, 0)) {
            perceive(ep, mode, &quiet);
            TSdestroyEns(ep, &quiet);
        }
        return 0;
    }
    if (scratch.empty()) return 0;
    FILE *fp = fopen(scratch.c_str(), "wb");
    if (!fp) return 0;
    fwrite(data + 1, 1, size - 1, fp);
    fclose(fp);
    FileInfo *fi = TSopenFile(scratch.c_str(), "r", nullptr, 0, &quiet);
    if (!fi) return 0;
    TSsetFileFormat(fi, FILE_MOLFILE, &quiet);
    for (int i = 0; i < 4; ++i) {
        EnsP ep = nullptr;
        if (!TSnextRecord(fi, &quiet, nullptr, nullptr, &ep, nullptr)) {
            if (fi->status.eor == EOR_DATASET || fi->status.eof) break;
            continue;
        }
        if (ep) {
            perceive(ep, mode, &quiet);
            TSdestroyEns(ep, &quiet);
        }
    }
    TScloseFile(fi, 1);
    return 0;
}
