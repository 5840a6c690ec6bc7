/* JCAMP-DX spectra and JCAMP-CS structures: the squeezed number codes, the ordinate and peak
 * tables of a spectrum block, and the record reader and writer of format slot 7. */
#ifndef KVOR_TSJCAMP_H
#define KVOR_TSJCAMP_H

#include <stdint.h>

#include "io/tsfile.h"
#include "props/tsprops.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Data forms of an ordinate table; 0 means "detect from the lines". */
typedef enum {
    JCAMP_FORM_UNKNOWN = 0,
    JCAMP_FORM_STD = 1,
    JCAMP_FORM_PAC = 2,
    JCAMP_FORM_SQZ = 3,
    JCAMP_FORM_DIF = 4,
    JCAMP_FORM_SQZDUP = 5,
    JCAMP_FORM_DIFDUP = 6
} JcampForm;

/* Data type codes of a block. */
typedef enum {
    JCAMP_TYPE_NONE = 0,
    JCAMP_TYPE_LINK = 1,
    JCAMP_TYPE_IR = 2,
    JCAMP_TYPE_UV = 3,
    JCAMP_TYPE_NMR = 4,
    JCAMP_TYPE_MS = 5,
    JCAMP_TYPE_CMS = 6,
    JCAMP_TYPE_GC = 7,
    JCAMP_TYPE_EPR = 8
} JcampDataType;

/* Token decoders: when the character under *cursor is a code of the function's table (SQZ, DIF,
 * DUP), the token (code and the digits behind it) is decoded into *value, the cursor moves behind
 * it and 1 is returned; otherwise 0, and neither changes. A token whose value leaves the 32-bit
 * range is no token. */
int TSgetJCAMPsqzNumber(const char **cursor, int32_t *value);
int TSgetJCAMPdifNumber(const char **cursor, int32_t *value);
int TSgetJCAMPdupNumber(const char **cursor, int32_t *value);

/* Reads the ordinate lines of one data table into vector (pairs for P_XYVEC, else floats; P_DVEC
 * gets doubles), which holds its count of elements already. firstx and lastx are in file units
 * (divided by the x factor); form is a JcampForm (0: detect). pac addresses the spectrum value
 * (its CODING field is set). 1 when exactly the count of values was read, else 0. */
int TSreadJcampVector(FileInfo *fi, int vtype, PropValueP vector, double firstx, double lastx, double yfactor,
                      double xfactor, int form, PropAccessP pac, ErrorFuncP errf);
/* Reads (x, y) pairs into xvec (pairs of doubles for P_XYVEC; yvec unused) or into the float
 * vectors xvec and yvec; as many pairs as xvec counts are expected. 1 or 0. */
int TSreadJcampPeaktable(FileInfo *fi, PropValueP xvec, PropValueP yvec, int vtype, double xfactor, double yfactor,
                         ErrorFuncP errf);
/* Writes the table header and the ordinate table or pair list of one spectrum; 1. */
int TSwriteJcampVector(FileInfo *fi, int vtype, ErrorFuncP errf, WriteHint *wh, PropValueP vector, double first,
                       double last, double xfactor, double yfactor);
/* Writes the header and peak table of a mass spectrum from two float vectors; 1. */
int TSwriteJcampPeaktable(FileInfo *fi, ErrorFuncP errf, PropValueP mass, PropValueP signal, double first,
                          double last, double xfactor, double yfactor);
/* 1 when the abscissae of the vector are equally spaced (also for none and up to two points). */
int TSxyvecIsRegular(const XYVec *v);

/* The functions of format slot 7. */
int TScheckJCAMPFile(FileInfo *fi);
int TSskipJCAMPFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy);
int TSreadJCAMPFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, struct kvor_ens *ep);
int TSwriteJCAMPFile(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, ChemobjP cp);
/* Writes one spectrum block of the spectrum property pac addresses; the table writer's result. */
int TSwriteJCAMPSpectrum(FileInfo *fi, WriteHint *wh, PropAccessP pac, const char *blockname, int blockno);
/* 1 for the data type codes of spectrum blocks (2 to 8). */
int TSspectrumDefined(int dtype);

#ifdef __cplusplus
}
#endif

#endif
