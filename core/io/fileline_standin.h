/* Line services of the file layer that the SMILES file format calls (stand-ins in
 * fileline_standin.cpp until the file layer lands; its header replaces this one). */
#ifndef KVOR_FILELINE_STANDIN_H
#define KVOR_FILELINE_STANDIN_H

#include "io/tsfile.h"

#ifdef __cplusplus
extern "C" {
#endif

char *TSgetFileLine(int *len, FileInfo *fi);
char *TSgetFileCheckLine(int *len, FileInfo *fi);
int TSwriteFileLine(const char *text, FileInfo *out, int flush, ErrorFuncP errf);
int TSregisterFile(FileInfo *fi, ErrorFuncP errf);

#ifdef __cplusplus
}
#endif

#endif
