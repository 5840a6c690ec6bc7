/* The structure-database file (tbase): random access to one stored field of one record, without
 * reading the record. Query trees and record maintenance use these; the format functions of the
 * file itself live with the rest of the tbase layer. */
#ifndef KVOR_TSTBASE_H
#define KVOR_TSTBASE_H

#include "objects/tserror.h"
#include "props/tsprops.h"

#ifdef __cplusplus
extern "C" {
#endif

struct FileInfo;

/* Index of the field whose name equals name exactly; -1 when there is none or the file is not a
 * tbase file. */
int TSfindTbaseField(struct FileInfo *fi, const char *name);

/* Comparison flags for string values of the field: 1 nocase, 0x20 chop, 0x40 nospace, 0x80 nominus. */
unsigned long TSgetFieldComparisonFlags(struct FileInfo *fi, int field);

/* The value(s) of field `field` of record `recno`, decoded into values[0..max-1] for definition ps.
 * prepare: normalise strings with the field's comparison flags; keep: how many cluster buffers stay
 * loaded (-1 all). Returns -1 error (also for field -1), -2 null, -3 unspecified, 0 when max is 0
 * and a value is present, else the number of values delivered (1 for an ensemble property). */
int TSextractPropValue(struct FileInfo *fi, long recno, int field, PropValue *values, int max, PropStaticP ps,
                       int prepare, int keep, ErrorFuncP errf);

#ifdef __cplusplus
}
#endif

#endif
