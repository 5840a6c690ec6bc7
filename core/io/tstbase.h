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
struct ReadHint;
struct WriteHint;
struct kvor_ens;
struct chemobj;

/* ---- Format functions of the tbase slot of the format table (1 success, 0 failure) ---- */

int TScheckTbaseFile(struct FileInfo *fi);
/* Makes the open-file state and reads the header; a new file open for writing gets the default
 * field set first. */
int TSinitTbaseFile(struct FileInfo *fi, ErrorFuncP errf);
int TSskipTbaseFile(struct FileInfo *fi, ErrorFuncP errf, int report, struct FileInfo *copy);
int TSreadTbaseFile(struct FileInfo *fi, ErrorFuncP errf, struct ReadHint *rh, struct kvor_ens *ep);
int TSwriteTbaseFile(struct FileInfo *fi, ErrorFuncP errf, struct WriteHint *wh, struct chemobj *cp);
/* Writes a deferred header and frees the state; 0 for a file without state. */
int TScloseTbaseFile(struct FileInfo *fi, ErrorFuncP errf, struct WriteHint *wh);

/* ---- Header and layout ---- */

/* Writes the header without index growth: the attributes are built again and the index area takes
 * the size hint of the file's write hint when it is set. */
int TSwriteTbaseHeader2(struct FileInfo *fi, ErrorFuncP errf);
/* Offsets of the record count, the index area, the cluster table and the first record; -1 for a file
 * that is not a tbase file. */
long TSgetTbaseNrecOffset(struct FileInfo *fi);
long TSgetTbaseIdxOffset(struct FileInfo *fi);
long TSgetTbaseClusterOffset(struct FileInfo *fi);
long TSgetTbaseDataOffset(struct FileInfo *fi);
/* Fills the file layer's record positions from the index; 0 when they cannot be allocated. */
int TStransferIndexInfo(struct FileInfo *fi);
/* Header update mode (1: after every record, 0: at the close) and valid-only mode (1: store only
 * values that are valid already); a negative argument keeps the mode. The previous value, or -1. */
int TSsetTbaseHeaderUpdate(struct FileInfo *fi, int mode);
int TSsetTbaseValidOnly(struct FileInfo *fi, int mode);

/* ---- Maintenance ---- */

/* Changes the field set: a list that begins with "+" adds or changes fields, "-" removes them,
 * anything else sets the field set. Each element is a name, optionally followed by "|"-separated flags
 * and an extra text. Existing records are written again with the new fields. 1 success, 0 failure. */
int TSupdateTbaseFields(struct FileInfo *fi, const char *fields, ErrorFuncP errf);
/* Deletes the numbered records (from 1; others ignored, repeats once). The number deleted, -1 when the
 * file is not a tbase file open for writing. */
int TSdeleteTbaseRecords(struct FileInfo *fi, unsigned long *recnos, int n, ErrorFuncP errf);
/* Squeezes out deleted records and unused index and cluster space. 1 success, 0 failure. */
int TSreorganizeTbaseFile(struct FileInfo *fi, ErrorFuncP errf);
/* Directory plus data length of a record; -1 for 0 or a number beyond the record count. */
long TSgetTotalRecordLength(struct FileInfo *fi, unsigned long recno);

/* Index of the field whose name equals name exactly; -1 when there is none or the file is not a
 * tbase file. */
int TSfindTbaseField(struct FileInfo *fi, const char *name);

/* The definition of a property field, else null (also for a field that does not exist). */
PropStaticP TSgetTbaseFieldDefinition(struct FileInfo *fi, int field);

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
