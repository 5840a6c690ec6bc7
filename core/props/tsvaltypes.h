/* Handlers of the value types that own heap data: numeric, bit and point vectors, blobs, string
 * vectors, dictionaries, file-valued types, compounds and embedded structures. They fill the
 * matching rows of pvtab. */
#ifndef KVOR_TSVALTYPES_H
#define KVOR_TSVALTYPES_H

#include <stddef.h>
#include <stdio.h>
#include "props/tsvalue.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TS_DECLARE_VECTOR_HANDLERS(name)                                                              \
    int32_t TS##name##Comparison(pval *vp1, pval *vp2, uint32_t flags);                              \
    pval TS##name##Duplication(pval *vp, ErrorFuncP errfunc);                                        \
    pval TS##name##Default(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status);      \
    int TS##name##StringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *elist,   \
                               int prec, int fieldidx);                                              \
    pval TS##name##StringInput(const char *s, const char *elist, struct pstatic *ps, int fieldidx,   \
                               ErrorFuncP errfunc, int *status);                                     \
    int TS##name##FileOutput(FILE *fp, pval *vp, uint32_t format, const char *elist, int prec,       \
                             int *nlcnt, int indent, int fieldidx, const char *formatstring);        \
    int TS##name##DatabaseInput(pval *vp, const char *s, pval *vpmagic);

/* ---- Numeric, bit and point vectors; the tensor uses the double-vector handlers ---- */
TS_DECLARE_VECTOR_HANDLERS(bvec)
TS_DECLARE_VECTOR_HANDLERS(cvec)
TS_DECLARE_VECTOR_HANDLERS(svec)
TS_DECLARE_VECTOR_HANDLERS(ivec)
TS_DECLARE_VECTOR_HANDLERS(fvec)
TS_DECLARE_VECTOR_HANDLERS(dvec)
TS_DECLARE_VECTOR_HANDLERS(xyvec)
/* Nine doubles: all 0 for a blank text, else all the number the text starts with (error 112
 * and status 0 when it does not start with one). */
pval TStensorDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status);

/* A copy of the array of bytes bytes of a vector value (the size is copied as well); an empty copy
 * for a value without size or array, and after error 1 when memory is short. */
pval TSduplicateVector(pval *vp, size_t bytes, ErrorFuncP errfunc);
/* With fieldidx -1 frees the array and makes vp the null value; other indexes do nothing. 1. */
int TSfreeVector(pval *vp, int fieldidx);

/* ---- Blobs: opaque bytes ---- */
int32_t TSblobComparison(pval *vp1, pval *vp2, uint32_t flags);
pval TSblobDuplication(pval *vp, ErrorFuncP errfunc);
pval TSblobDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status);
int TSblobFree(pval *vp, int fieldidx);
int TSblobStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *elist, int prec,
                       int fieldidx);

/* ---- String vectors and dictionaries ---- */
TS_DECLARE_VECTOR_HANDLERS(zvec)
TS_DECLARE_VECTOR_HANDLERS(dictionary)
/* With fieldidx -1 frees every string and the array (vp becomes the null value); an index inside
 * the vector frees that one string. 1. */
int TSzvecFree(pval *vp, int fieldidx);
/* With fieldidx -1 frees the table with its keys and values (vp becomes the null value). 1. */
int TSdictionaryFree(pval *vp, int fieldidx);

/* ---- File-valued types ---- */
int32_t TSfileComparison(pval *vp1, pval *vp2, uint32_t flags);
pval TSfileDuplication(pval *vp, ErrorFuncP errfunc);
pval TSfileDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status);
pval TSmapFileDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status);
int TSfreeFile(pval *vp, int fieldidx);
int TSfileStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *elist, int prec,
                       int fieldidx);
pval TSfileStringInput(const char *s, const char *elist, struct pstatic *ps, int fieldidx,
                       ErrorFuncP errfunc, int *status);
pval TSmapFileStringInput(const char *s, const char *elist, struct pstatic *ps, int fieldidx,
                          ErrorFuncP errfunc, int *status);
int TSfileFileOutput(FILE *fp, pval *vp, uint32_t format, const char *elist, int prec, int *nlcnt,
                     int indent, int fieldidx, const char *formatstring);
int TSfileDatabaseInput(pval *vp, const char *s, pval *vpmagic);
/* 1 when the value's file is open (opening it now for reading and writing when needed), else 0. */
int TSensureFileIsOpened(pval *vp);
/* 1 when the file is open and, for a value with mapit, mapped: size -1 maps the file's length,
 * another size that many bytes. 0 when opening or mapping fails. */
int TSensureFileIsMapped(pval *vp, long size);
/* The common string input of the file-valued types; mapit 1 maps the file. */
pval TSgenericFileStringInput(const char *s, const char *elist, struct pstatic *ps, ErrorFuncP errfunc,
                              int *status, int mapit);

/* ---- Compounds: records of named, typed fields laid out by the value's definition ----
 * Every field goes through its own type's handlers; word i of the enumeration list (split at
 * blanks) is the list of field i. A value without definition or fields is empty. */
int32_t TScompoundComparison(pval *vp1, pval *vp2, uint32_t flags);
pval TScompoundDuplication(pval *vp, ErrorFuncP errfunc);
pval TScompoundDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status);
/* fieldidx -1 releases every field and the array (vp becomes the null value); an index inside the
 * layout releases that field alone. 1. */
int TScompoundFree(pval *vp, int fieldidx);
int TScompoundStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *elist, int prec,
                           int fieldidx);
/* fieldidx -1: the fields in order, or pairs of "<<NAME>>" and text; another index inside the layout
 * decodes the whole text as that field's own value. */
pval TScompoundStringInput(const char *s, const char *elist, struct pstatic *ps, int fieldidx,
                           ErrorFuncP errfunc, int *status);
int TScompoundFileOutput(FILE *fp, pval *vp, uint32_t format, const char *elist, int prec, int *nlcnt,
                         int indent, int fieldidx, const char *formatstring);

/* ---- Embedded structures: an ensemble owned by the value ---- */
TS_DECLARE_VECTOR_HANDLERS(structure)
/* With fieldidx -1 destroys the ensemble, even one marked undeletable (vp becomes the null value). 1. */
int TSstructureFree(pval *vp, int fieldidx);

#ifdef __cplusplus
}
#endif

#endif
