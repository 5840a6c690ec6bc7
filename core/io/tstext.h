/* The system's own text formats: native ASCII (nested blocks of objects and property values), RVL
 * (keyword blocks, the default output format), SMD version 5, the 441 coordinate format and the
 * CHIRON format. Each fills its slot of the format table with check, skip, read and write. */
#ifndef KVOR_TSTEXT_H
#define KVOR_TSTEXT_H

#include <stdio.h>

#include "io/tsfile.h"
#include "objects/tsobjects.h"
#include "props/tsprops.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Native ASCII (format slot FILE_TASCII) ---- */

/* A property definition carried by a data file, read from fp: the registered definition of its name
 * (name, or the definition's own when null) when there is one, so that a file never replaces a live
 * definition; else the file's definition, registered in data-only form. Null when the text is no
 * definition or cannot be registered. *lines (may be null) gets the number of lines read. */
PropStaticP TSadoptFileDefinition(FILE *fp, const char *path, const char *name, int *lines, ErrorFuncP errf);

/* Levels of a line that closes or opens a record (EorType and the same numbers for starts). */
typedef enum { SOR_NOT = 0, SOR_MOL = 1, SOR_ENS = 2, SOR_REACTION = 3, SOR_DATASET = 4 } SorType;

int TScheckAsciiFile(FileInfo *fi);
int TSskipAsciiFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy);
int TSreadAsciiFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rhint, EnsP ep);
int TSwriteAsciiFile(FileInfo *fi, ErrorFuncP errf, WriteHint *whint, ChemobjP cp);
/* A block header at the hint's indentation (name null: none; count -1: none); indents further. */
int TSwriteAsciiHeader(FileInfo *fi, WriteHint *whint, const char *name, long count);
/* A block end (name null: none; endchar 0: none); 1 without writing when the indentation is 0. */
int TSwriteAsciiTail(FileInfo *fi, WriteHint *whint, const char *name, int endchar);
/* The reaction frame's header, written only to files of this format. */
int TSwriteReactionHeader(FileInfo *fi);
int TSwriteAsciiIDLine(FileInfo *fi);
int TSwriteAsciiConnectivity(FileInfo *fi, WriteHint *whint, ChemobjP cp);
int TSwriteAsciiRinglikes(FileInfo *fi, WriteHint *whint, ChemobjP cp);
int TSwriteAsciiControl(FileInfo *fi, WriteHint *whint, ControlP ctl, ChemobjP cp, ErrorFuncP errf);
int TSwriteAsciiProperty(FileInfo *fi, WriteHint *whint, ChemobjP cp, PropAccess *pac);
int TSreadAsciiBonds(FileInfo *fi, EnsP ep, long atomsbefore, long n, ErrorFuncP errf);
int TSreadAsciiRinglikeObjects(FileInfo *fi, EnsP ep, ControlP ctl, long atomsbefore, long n, ErrorFuncP errf);
int TSskipBrackets(FileInfo *fi, long n);
int skip_propend(FileInfo *fi, const char *name);
int TSreadTasciiProp(FileInfo *fi, PropStaticP ps, long n, ChemobjP target, long base, ErrorFuncP errf);
int file_line_eor(const char *line);
int file_line_sor(const char *line);
int escalate_eor(FileInfo *fi, FileInfo *fcopy, ErrorFuncP errf);

/* ---- RVL (format slot FILE_RVL) ---- */

int TScheckRVLFile(FileInfo *fi);
int TSskipRVLFile(FileInfo *fi, ErrorFuncP errf, int strict, FileInfo *out);
int TSreadRVLFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rhint, EnsP ep);
int TSwriteRVLFile(FileInfo *fi, ErrorFuncP errf, WriteHint *whint, ChemobjP cp);
int TSwriteRVLKeywordHeader(FileInfo *fi, const char *keyword, int items, int lines);
int TSwriteRVLPropValue(FILE *fp, PropAccess *pac, int index, int separator, unsigned int flags, ErrorFuncP errf,
                        int *linecount, int indent);
int TSwriteRVLAtoms(FileInfo *fi, EnsP ep, ErrorFuncP errf);
int TSwriteRVLStereo(FileInfo *fi, EnsP ep, ErrorFuncP errf);
int TSwriteRVLHistory(FileInfo *fi, EnsP ep, ErrorFuncP errf);
int TSwriteRVLSearchinfo(FileInfo *fi, EnsP ep, ErrorFuncP errf);
int TSwriteRVLIRSpec(FileInfo *fi, EnsP ep, ErrorFuncP errf);
int TSwriteRVLMSSpec(FileInfo *fi, EnsP ep, ErrorFuncP errf);
int TSwriteRVLPropertyData(FileInfo *fi, EnsP ep, ErrorFuncP errf, WriteHint *whint, int natoms, int nbondlines);
/* The one-letter value-type key of a property declaration ("F", "I", "S", "B", or a blank). */
const char *TSRVLKeywordTypeKey(PropStaticP ps);
/* Reads a whole IRFULL block of nlines lines into a new instance of E_IRSPECTRUM. */
int TSreadRvlIrSpectrum(FileInfo *fi, EnsP ep, int nlines, ErrorFuncP errf);

/* ---- SMD version 5 (format slot FILE_SMD) ---- */

int TScheckSMD5File(FileInfo *fi);
int TSskipSMD5File(FileInfo *fi, ErrorFuncP errf, int strict, FileInfo *out);
int TSreadSMD5File(FileInfo *fi, ErrorFuncP errf, ReadHint *rhint, EnsP ep);
int TSwriteSMD5File(FileInfo *fi, ErrorFuncP errf, WriteHint *whint, ChemobjP cp);
int smd_auxdata_attach(FileInfo *fi, ErrorFuncP errf);
int smd_auxdata_reset(FileInfo *fi, ErrorFuncP errf);
int smd_auxdata_free(FileInfo *fi);
int smd_auxdata_dup(FileInfo *dup, FileInfo *orig, ErrorFuncP errf);
/* Sets the 14 default codes of an SMD settings array to their defaults. */
void smd_init_default(int *codes);

/* ---- 441 coordinates (format slot FILE_441) ---- */

int TScheck441File(FileInfo *fi);
int TSskip441File(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy);
int TSread441File(FileInfo *fi, ErrorFuncP errf, ReadHint *rhint, EnsP ep);
int TSwrite441File(FileInfo *fi, ErrorFuncP errf, WriteHint *whint, ChemobjP cp);

/* ---- CHIRON (format slot FILE_CIF) ---- */

int TScheckCIFFile(FileInfo *fi);
int TSskipCIFFile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy);
int TSreadCIFFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rhint, EnsP ep);
int TSwriteCIFFile(FileInfo *fi, ErrorFuncP errf, WriteHint *whint, ChemobjP cp);

#ifdef __cplusplus
}
#endif

#endif
