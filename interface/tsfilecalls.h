// The file-layer operations that the scripting interface calls.
#ifndef KVOR_TSFILECALLS_H
#define KVOR_TSFILECALLS_H

#include <stdio.h>

#include "kvor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of the flags of TSopenFileEx. */
#define TSOPEN_ALLOW_PIPE 0x1 /* a name beginning with "|" may start a command (a script or the
                                 command line opened it on purpose) */

FileInfo *TSopenFile(const char *name, const char *mode, FILE *stream, int fileobject, ErrorFuncP errf);
FileInfo *TSopenFileEx(const char *name, const char *mode, FILE *stream, int fileobject, unsigned flags,
                       ErrorFuncP errf);
int TScloseFile(FileInfo *fi, int closefunction);
FileInfo *TSscratchFile(int fileobject, ErrorFuncP errf);
int TSsetFileFormat(FileInfo *fi, FileFormat fmt, ErrorFuncP errf);
int TSlooksLikeLibrary(const char *path);
int TSnextRecord(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, ControlP target, struct kvor_ens **epp,
                 struct kvor_reaction *rp);
int TSwriteRecord(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, struct kvor_ens *ep);
int TSpositionFile(FileInfo *fi, unsigned long record, ErrorFuncP errf);
int TSrestoreFileStatus(FileInfo *fi, FileStatus *saved);
int TSrewindFile(FileInfo *fi, ErrorFuncP errf, int resetindex);
int TSskipFile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy);
FileInfo *TSdupFile(FileInfo *fi, ErrorFuncP errf);
int TStoggleFile(FileInfo *fi, ErrorFuncP errf);
FileSet *TSnewFileSet(int nfiles, ErrorFuncP errf);
int TSappendFileSet(FileSet *fs, const char *name, int open, ErrorFuncP errf);
int TSdeleteFileSet(FileSet *fs, int closemembers);
FileInfo *TSgetRealFileInfoP(FileInfo *fi);
int TSswapEnsIn(EnsP ep, ErrorFuncP errf);

#ifdef __cplusplus
}
#endif

#endif
