/* Biographies, documentation slots, database origins and loader tables: the bookkeeping
 * records that every definition (property, value type, format, command, filter, tool) carries. */
#ifndef KVOR_TSBIO_H
#define KVOR_TSBIO_H

#include <stdint.h>
#include <rpc/xdr.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Database identities and origins ---- */

typedef enum {
    DBTYPE_UNDEF = 0,
    DBTYPE_POSTGRES = 1,
    DBTYPE_MSQL = 2,
    DBTYPE_SYBASE = 3,
    DBTYPE_GDBM = 4
} DbType;

#define DBID_NAMELEN 17

/* Where a stored object lives: host, port, database, table and kind of server. */
typedef struct DbId {
    char *dbhost;
    int dbport;
    char database[DBID_NAMELEN];
    char table[DBID_NAMELEN];
    DbType dbtype;
} DbId, *DbIdP;

/* One database-origin slot; in use when oid is set. Definition records hold DB_HISTORY_SLOTS. */
typedef struct DbStore {
    DbId id;
    uint32_t oid;
    int flags;
} DbStore, *DbStoreP;

#define DB_HISTORY_SLOTS 10

/* Locations (the database layer defines these). clearDbId empties a location; freeDbId also
 * releases its host text; TScopyDatabaseOrigin gives dst its own copy of src's host, names cut to
 * 16 characters. */
void clearDbId(DbId *id);
void freeDbId(DbId *id);
void TScopyDatabaseOrigin(DbId *dst, const DbId *src);

/* Origin slots. Init zeroes one slot; clear empties all ten without releasing their host texts
 * (a record copied field by field shares them); copy clears dst and gives it its own copies of
 * src's slots (0 without src); dynamize gives each slot its own copy of its host text. Each
 * gives 1, or 0 for no slots. */
int TSinitDatabaseHistory(DbStore *slot);
int TSclearDatabaseHistory(DbStore *slots);
int TScopyDatabaseHistory(DbStore *dst, const DbStore *src);
int dynamize_dbstore(DbStore *slots);
/* 1 when any slot holds a row. */
int any_dbstore(const DbStore *slots);
/* The first slot in use holding oid (0: any) at the location (host null: any; port 0: any;
 * database empty: any; table null: any); -1 when none. */
int find_dbstore(const DbStore *slots, const char *host, const char *database, int port, const char *table,
                 int dbtype, uint32_t oid);
/* Records oid at location with flags (added to a slot that holds them already); flag 1 also sets
 * the last object database. The slot's index, or -1 when all ten are taken. */
int TSregisterDatabaseHistory(DbStore *slots, const DbId *location, uint32_t oid, int flags);
/* Releases a slot's host text and empties it. */
void delete_dbstore_slot(DbStore *slots, int index);
/* globcontrol.lastobjdb becomes a copy of the first slot with a row and flag 1, else empty. */
void TSrememberLastDatabaseHistory(DbStore *slots);
/* "database@host#port" of a slot in use (a buffer the next call overwrites), else null. */
char *TSgetDatabaseHistoryString(DbStore *slot);

/* ---- Biographies ---- */

typedef enum {
    SIGNATURE_NONE = 0,
    SIGNATURE_MYSELF = 1,
    SIGNATURE_READ = 2,
    SIGNATURE_VERIFIED = 3,
    SIGNATURE_INVALID = 4
} SignatureStatus;

/* Who made a definition, when, and under which registry number. */
typedef struct Biography {
    char *name;
    char *author;
    char *email;
    char *version;
    uint32_t date;      /* seconds since the epoch (32 bits on the wire) */
    int32_t regid;      /* registry number, 0 when none */
    int showname;
    char *comment;
    char *pubkey;
    char *md5;
    char *signature;
    SignatureStatus sigstat;
} Biography, *BiographyP;

/* ---- Documentation slots ---- */

typedef enum {
    DOC_INVALID = 0,
    DOC_UNIXFILE = 1,
    DOC_DBTUPLE = 2,
    DOC_BOTH = 3
} DocFileType;

typedef enum {
    DOC_UNKNOWN = 0,
    DOC_ASCII = 1,
    DOC_HTML = 2,
    DOC_FMBIN = 3,
    DOC_TROFF = 4,
    DOC_PS = 5,
    DOC_MIF = 6,
    DOC_OBJ = 7
} DocType;

typedef enum {
    DOC_UNDEF = 0,
    DOC_USERMANUAL = 1,
    DOC_OVERVIEW = 2,
    DOC_PROGMANUAL = 3,
    DOC_ALGORITHM = 4,
    DOC_RESULTS = 5,
    DOC_SOURCE = 6,
    DOC_OBJECT = 7
} DocContent;

#define DOC_SLOTS 10
#define DOC_OWNS_STRINGS 0x1

typedef struct Documentation {
    char *filename;
    DbId id;
    uint32_t oid;
    DocFileType filetype;
    DocType doctype;
    DocContent doccontent;
    Biography bio;
    char *keywords;
    int listrow;
    unsigned long flags;
} Documentation, *DocumentationP;

typedef enum {
    REGID_FILEX = 1,
    REGID_CMDX = 2,
    REGID_TYPEX = 3,
    REGID_PROP = 4,
    REGID_OBJX = 5
} RegidType;

void TSinitBiography(Biography *bio, int showname, int owned);
void TSfreeBiography(Biography *bio, int owned);
void TScopyBiography(Biography *dst, const Biography *src);
void TSdynamizeBiography(Biography *bio);
char *TSgetQualifiedName(char *buf, const Biography *bio);
bool_t xdr_bio(XDR *xdrs, Biography **bio);

void init_doc_slot(Documentation *slots, int idx);
void TSinitDocumentation(Documentation *slots);
int TSdynamizeDocumentationSlot(Documentation *slots, int idx);
int purge_doc_slot(Documentation *slots, int idx, int hard);
void TSclearDocumentStorage(Documentation *slots, int hard);
void TScopyDocumentationSlot(Documentation *dst, int didx, Documentation *src, int sidx);
Documentation *TScopyDocumentation(Documentation *dst, Documentation *src);
int TSfindFreeDocumentationSlot(Documentation *slots);

int TSscanRegidDirs(void);
int TSscanRegidFile(const char *dir, RegidType kind);
char *TSlookupRegid(long number, RegidType kind);
void TSclearRegidCache(void);
long TSextractRegid(const char *name);
long TSextractInstance(const char *name);
char *TSextractPropname(char *buf, const char *name, int bufsize);

/* ---- Loader tables ---- */

typedef enum {
    LOAD_FAILED = 0,
    LOAD_DLD = 1,
    LOAD_DLOPEN = 2,
    LOAD_TCLSCRIPT = 3
} LoadType;

typedef enum {
    LOAD_OBJ = 0,
    LOAD_LIB = 1,
    LOAD_SCRIPT = 2
} LoadOrigin;

#define DLOAD_CHUNK 5

/* The files loaded for one record; the arrays are parallel and indexed by entry. */
typedef struct Dload {
    int nfiles;
    int nalloc;
    char *startsym;
    char **file;
    LoadType *type;
    LoadOrigin *origin;
    void **handle;
    long *tstamp;
} Dload, *DloadP;

#ifdef __cplusplus
}
#endif

#endif
