/* The native binary record: the lossless XDR form of one ensemble (connectivity, every property
 * slot with status, statistics, environment and values), and the binary file format built on it. */
#ifndef KVOR_TSBINREC_H
#define KVOR_TSBINREC_H

#include <rpc/types.h>
#include <rpc/xdr.h>

#include "io/tsfile.h"
#include "objects/tsobjects.h"
#include "props/tsprops.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bounds of strings read from a record, and of the counts a reader accepts. */
#define BINREC_MAGIC_MAX 20
#define BINREC_NAME_MAX 37
#define BINREC_CLASSNAME_MAX 79
#ifndef BINREC_MAX_OBJECTS
#define BINREC_MAX_OBJECTS 1000000 /* objects of one list */
#endif
#define BINREC_MAX_DIM 10          /* bounds of a dimensionality record */
#define BINREC_MAX_NESTING 32      /* whole-ensemble transfers inside one another */

/* Results of TSreadBinPropSlot besides 1 (a slot) and 0 (failure). */
#define BINREC_END_OF_RECORD (-1)
#define BINREC_END_OF_BASIC (-2)

/* ---- The file format (format slot FILE_TBIN) ---- */

/* 1 when bytes 8 to 17 of the file carry the record magic (then coding becomes FILE_BINARY). */
int TScheckBinaryFile(FileInfoP fi);
/* Skips one record; at the end of the file error 26 (with report), on a read error error 29. */
int TSskipBinaryFile(FileInfoP fi, ErrorFuncP errf, int report, FileInfoP copy);
/* Reads the next record into ep (only section 1 with the read flag onlybasic). 1 or 0. */
int TSreadBinaryFile(FileInfoP fi, ErrorFuncP errf, ReadHintP rh, EnsP ep);
/* Writes the ensemble that owns cp as one record, the slots chosen by the write hint's lists. */
int TSwriteBinaryFile(FileInfoP fi, ErrorFuncP errf, WriteHintP wh, ChemobjP cp);
/* The next string of the file's record stream as a heap text the caller frees (no length limit),
 * or null at the end or on a read error; with skiprecord the rest of its record is passed over. */
char *TSreadBinaryFileString(FileInfoP fi, int skiprecord);
/* Writes the strings into the record stream, ending one fragment of it; 1, or 0 on a write error. */
int TSwriteBinaryFileStrings(FileInfoP fi, int n, const char *const *strings);

/* ---- Record routines ---- */

int TSwriteBinRecord(XDR *xdrs, EnsP ep, ErrorFuncP errf);
int TSwriteBinMagic(XDR *xdrs);
int TSreadBinMagic(XDR *xdrs);
int TSwriteBinConnectivity(XDR *xdrs, EnsP ep);
int TSreadBinConnectivity(XDR *xdrs, EnsP ep, ErrorFuncP errf);
/* One property section (1 basic, 2 the rest) with its closing mark; force writes every slot of
 * the section, else only slots marked for file output. */
int TSwriteBinProperties(XDR *xdrs, EnsP ep, int section, int force, ErrorFuncP errf);
int TSwriteBinControl(XDR *xdrs, ControlP ctl, int section, int force, ErrorFuncP errf);
int TSwriteBinControlSlot(XDR *xdrs, ControlP ctl, int slot, int force, ErrorFuncP errf);
/* 1 a slot read, BINREC_END_OF_BASIC, BINREC_END_OF_RECORD, or 0 on failure. */
int TSreadBinPropSlot(XDR *xdrs, EnsP ep, ErrorFuncP errf);
/* Slot records to the end of the record (or of section 1 with onlybasic): 1; -1 when section 1
 * was read but a later slot failed; 0 on failure. */
int TSreadBinProps(XDR *xdrs, EnsP ep, int onlybasic, ErrorFuncP errf);
int TSwriteBinPropValue(XDR *xdrs, PropValueP value, int vtype, ErrorFuncP errf);
/* keep 0 frees the old value first; keep 1 starts from the null value. A failed read leaves the
 * null value. */
int TSreadBinPropValue(XDR *xdrs, PropValueP value, int vtype, int keep, ErrorFuncP errf);

/* The slot status word of a PropDesc (wire layout: valid in bit 31 ... nthofset in bits 16-12). */
bool_t xdr_status(XDR *xdrs, uint32_t *status);
/* The computation environment of a slot; the free direction releases it. */
bool_t xdr_propenv(XDR *xdrs, PropEnvironment *env);
/* The whole-ensemble transfer: connectivity and both property sections, all slots. Decoding
 * makes a new ensemble; a failed decoding destroys it and clears *epp. */
bool_t xdr_fullens(XDR *xdrs, EnsP *epp);

/* Byte position of the file's record stream, -1 when unknown. */
long xdr_tell(FileInfoP fi);
/* Callbacks of the file's record stream: bytes moved, or -1 when none could be. */
int bin_readproc(void *fi, void *buf, int count);
int bin_writeproc(void *fi, void *buf, int count);

/* Transfers a whole property definition with the files it names. */
bool_t xdr_std_ps(XDR *xdrs, PropStaticP *psp);
/* Transfers a definition without the files (five empty file lists). */
bool_t xdr_nofiles_ps(XDR *xdrs, PropStaticP *psp);
/* The definition transfer, with or without files. Decoding reads the qualified name, decodes the
 * rest into a fresh record and only then puts it in place of the registered definition of that
 * name (or registers it); a failed decoding leaves the registry as it was. Code fields are taken
 * only from a trusted origin (TSsetDefinitionOrigin). The free direction fails. */
bool_t xdr_ps(XDR *xdrs, PropStaticP *psp, int nofiles);
/* The ten filter references of a definition as ten nullable names. */
bool_t xdr_pfilter(XDR *xdrs, struct PropFilter **filters);
/* A value type as its official name. */
bool_t xdr_pvtype(XDR *xdrs, PropValueType *type);
/* A file list: the count of its readable files, then each as a single file. Decoding gives the
 * local paths joined by blanks (a new string when *list is null). */
bool_t xdr_filelist(XDR *xdrs, char **list);
/* One file with its path, size, mode, device, inode and contents. Decoding gives a local path (a
 * new string when *path is null, else a caller's buffer of 1024 bytes); freeing removes the file
 * when it is a temporary file this process made. */
bool_t xdr_singlefile(XDR *xdrs, char **path);
/* Skips n bytes (rounded up to a multiple of 4) when decoding; does nothing otherwise. */
bool_t xdr_discard(XDR *xdrs, long n);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <vector>

namespace kvor::io {

/* Where the encoding of a slot of a list begins in a stream (slot -1: where the list's part of a
 * section ends). */
struct SlotPosition {
    int slot;
    u_int pos;
};
/* TSwriteBinProperties, noting the positions of list's slots (in slot order, then the end of the
 * list's part) into *noted. */
bool writeBinPropertiesNoting(XDR *xdrs, EnsP ep, int section, int force, ErrorFuncP errf, ControlP list,
                              std::vector<SlotPosition> *noted);
/* The property section (1 or 2) a definition's slots are written in. */
int recordSection(PropStaticP ps);

}  // namespace kvor::io
#endif

#endif
