/* Stand-ins for the file layer until it lands: nothing can be opened, read, written or
 * positioned, and every operation fails (opening records a warning). Weak, so the real file layer
 * replaces them. */
#include "kvor.h"
#include "tsfilecalls.h"

extern "C" {

__attribute__((weak)) FileInfo *TSopenFile(const char *, const char *, FILE *, int, ErrorFuncP errf) {
    TScustomError(errf, ERRLEV_WARNING, "the file layer is not available yet");
    return nullptr;
}
__attribute__((weak)) int TScloseFile(FileInfo *, int) { return 1; }
__attribute__((weak)) FileInfo *TSopenFileEx(const char *, const char *, FILE *, int, unsigned, ErrorFuncP errf) {
    TScustomError(errf, ERRLEV_WARNING, "the file layer is not available yet");
    return nullptr;
}
__attribute__((weak)) FileInfo *TSscratchFile(int, ErrorFuncP errf) {
    TScustomError(errf, ERRLEV_WARNING, "the file layer is not available yet");
    return nullptr;
}
__attribute__((weak)) int TSsetFileFormat(FileInfo *, FileFormat, ErrorFuncP) { return 0; }
__attribute__((weak)) int TSlooksLikeLibrary(const char *) { return -1; }
__attribute__((weak)) int TSnextRecord(FileInfo *, ErrorFuncP, ReadHint *, ControlP, EnsP *, ReactionP) { return 0; }
__attribute__((weak)) int TSwriteRecord(FileInfo *, ErrorFuncP, WriteHint *, EnsP) { return 0; }
__attribute__((weak)) int TSpositionFile(FileInfo *, unsigned long, ErrorFuncP) { return 0; }
__attribute__((weak)) int TSrestoreFileStatus(FileInfo *, FileStatus *) { return 0; }
__attribute__((weak)) int TSrewindFile(FileInfo *, ErrorFuncP, int) { return 0; }
__attribute__((weak)) int TSskipFile(FileInfo *, ErrorFuncP, int, FileInfo *) { return 0; }
__attribute__((weak)) FileInfo *TSdupFile(FileInfo *, ErrorFuncP) { return nullptr; }
__attribute__((weak)) int TStoggleFile(FileInfo *, ErrorFuncP) { return 0; }
__attribute__((weak)) FileSet *TSnewFileSet(int, ErrorFuncP) { return nullptr; }
__attribute__((weak)) int TSappendFileSet(FileSet *, const char *, int, ErrorFuncP) { return 0; }
__attribute__((weak)) int TSdeleteFileSet(FileSet *, int) { return 1; }
__attribute__((weak)) FileInfo *TSgetRealFileInfoP(FileInfo *fi) { return fi; }
__attribute__((weak)) int TSswapEnsIn(EnsP ep, ErrorFuncP) { return ep && !ep->status.swapout; }
__attribute__((weak)) int TSdecodeFileFormatSpec(const char *spec, int) {
    if (!spec) return -1;
    for (int i = 0; i < FILETAB_SIZE; ++i)
        if (filetab[i].bio.name && filetab[i].recog && decode_enum(spec, filetab[i].recog) >= 0) return i;
    return -1;
}

}
