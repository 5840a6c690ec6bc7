/* The relational store: connection records and the statement layer over libpq, the table
 * registry, cached table facts, database locations and large objects. */
#ifndef KVOR_TSDB_H
#define KVOR_TSDB_H

#include <stddef.h>
#include <stdio.h>
#include <stdint.h>
#include <time.h>

#include "objects/tsobjects.h"
#include "props/tsbio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* libpq's connection and result records (PGconn, PGresult of libpq-fe.h). */
struct pg_conn;
struct pg_result;
struct Tcl_Interp;

/* ---- Codes ---- */

/* How ensembles and definitions are written (the dbinfo field writemode). */
typedef enum {
    APPEND = 0,        /* always a new row */
    REPLACE = 1,       /* the recorded row (definitions) or the row with the same E_HASHY */
    REPLACE_NAME = 2,  /* the row with the same name, else a new row */
    REPLACE_OID = 3,   /* the recorded or given row, else a new row */
    REPLACE_REGID = 4, /* the row with the same registry number, else a new row */
    REPLACE_HASH = 5,  /* the row with the same E_HASHY, else a new row */
    REPLACE_XHASH = 6, /* the row with the same E_HASHSY, else a new row */
    DELETE_OID = 7,
    DELETE_REGID = 8,
    DELETE_NAME = 9,
    DELETE_HASH = 10,
    DELETE_XHASH = 11
} DbWriteMode;

/* Which hosts a location text may name (globcontrol.dbautomode holds the default). */
typedef enum {
    LOOKUP_NO = 0,       /* none */
    LOOKUP_LOCAL = 1,    /* the local host */
    LOOKUP_DEFAULT = 2,  /* the default database host */
    LOOKUP_DEFLOCAL = 3, /* either of them */
    LOOKUP_ALL = 4       /* any host */
} DbLookupMode;

/* Table types of the registry (column tabletype of tvx_ctl). */
typedef enum {
    DBTABLE_VOID = 0,
    DBTABLE_ENS = 1,
    DBTABLE_PROP = 2,
    DBTABLE_FILTER = 3,
    DBTABLE_TOOL = 4,
    DBTABLE_DISPLAY = 5,
    DBTABLE_EDITOR = 6,
    DBTABLE_FILEX = 7,
    DBTABLE_CMDX = 8,
    DBTABLE_DATA = 9,
    DBTABLE_DOC = 10,
    DBTABLE_FUNCTION = 11,
    DBTABLE_DBFUNC = 12,
    DBTABLE_DIRECTORY = 13,
    DBTABLE_LIST = 14,
    DBTABLE_IDX = 15,
    DBTABLE_VIEW = 16
} DbTableType;

/* The drop targets of a connection record: the table that receives each kind of object. The
 * order differs from the table types. */
typedef enum {
    DROP_ENS = 0,
    DROP_PROP = 1,
    DROP_FILTER = 2,
    DROP_TOOL = 3,
    DROP_DISPLAY = 4,
    DROP_EDITOR = 5,
    DROP_CMDX = 6,
    DROP_FILEX = 7,
    DROP_TYPEX = 8,
    DROP_DOC = 9,
    DROP_FUNCTION = 10,
    DROP_DBFUNCTION = 11,
    DROP_DIRECTORY = 12
} DbDropTarget;

#define DB_DROP_TARGETS 13
#define DB_STANDARD_TABLES 15

/* One standard table: its name (none for the index), what it holds, and the kind word under which
 * the dbase command names its drop target (none for the last two). */
typedef struct DbStandardTable {
    const char *table;
    const char *description;
    const char *kind;
} DbStandardTable;

/* The 15 standard tables; the first 13 are the drop-target defaults in DbDropTarget order, then
 * the match list "List01" and the index. */
extern const DbStandardTable drop_default[DB_STANDARD_TABLES];

/* Rows of function tables: functype and purpose. */
#define DBFUNC_SCRIPT 1     /* script or source text in its own language */
#define DBFUNC_SOURCE 3     /* source of compiled code */
#define DBFUNC_OBJECT 6     /* relocatable object file */
#define DBFUNC_SHARED 7     /* shared object */
#define DBFUNC_LIBRARY 8    /* library of compiled code */
#define DBPURPOSE_PROP 1
#define DBPURPOSE_CMDX 4
#define DBPURPOSE_FILEX 5
#define DBPURPOSE_TYPEX 6

/* Kinds of large objects (column lotype of tvx_lo). */
#define DBLO_SCRIPT 2
#define DBLO_SOURCE 3
#define DBLO_OBJECT 4
#define DBLO_ENS 5
#define DBLO_DOC 6
#define DBLO_DATA 8

/* Grantee kinds of set_table_acl. */
#define DBGRANT_ALL 0
#define DBGRANT_GROUP 1
#define DBGRANT_USER 2

/* The names of the control tables. */
#define DB_CTLTABLE "tvx_ctl"
#define DB_DOCTABLE "tvx_doc"
#define DB_LOTABLE "tvx_lo"
#define DB_LOGTABLE "tvx_log"
#define DB_MOLTABLE "tvx_mol"

/* Buffer size that holds any location text of loc_from_dbinfo and TSgetDatabaseHistoryString. */
#define DB_LOCATION_LEN 200

/* ---- The connection record ---- */

/* A field condition of the dbase command; op indexes "~~:!~~:=:!=:%~:%!=:%=". */
typedef struct DbAuxCondition {
    char *name;
    char *value;
    int op;
} DbAuxCondition;

/* One connection to a database, as a script holds it through a dbase handle. Texts are heap
 * copies owned by the record. */
typedef struct dbinfo {
    DbId id;                                   /* location; id.table is the current table */
    char list[DBID_NAMELEN];                   /* match-list table */
    char drop[DB_DROP_TARGETS][DBID_NAMELEN];  /* tables receiving each kind (DbDropTarget) */
    int ssoid;                                 /* substructure-search settings of the dbase command */
    int ssoverlap;
    int exactformula;
    int fullstereo;
    int ssstereo;
    int archive;                               /* 0 none, 1 light, 2 heavy */
    int writemode;                             /* DbWriteMode */
    int lofd;                                  /* open large object on conn, -1 when none */
    char *user;                                /* login to use; the process's user name by default */
    char *password;                            /* password of user, or null (never shown) */
    struct pg_conn *conn;                      /* open connection, or null */
    char *proplist;
    char *query;
    unsigned long time;
    DbAuxCondition aux1;
    DbAuxCondition aux2;
    char handle[HANDLE_LEN];                   /* the dbase handle */
} dbinfo, *dbinfoP;

/* ---- Records and handles ---- */

/* A new record with the defaults (location from the settings dbhost, dbport and database, the
 * standard drop targets, APPEND) and a fresh dbase handle; null when memory is short. */
dbinfo *default_dbinfo(void);
/* Copies every field of source into target except the connection, the open large object, the
 * time and the handle; target's own texts are released first. */
void copy_dbinfo(dbinfo *target, const dbinfo *source);
/* Closes the connection, releases texts, location host and handle, frees the record. Null is
 * ignored. */
void destroy_dbinfo(dbinfo *record);
/* Gives the record a new dbase handle (its old one released); with an interpreter the handle is
 * its result, or "database handle allocation failed". 1 or 0. (Defined by the interface library.) */
int allocate_dbhandle(struct Tcl_Interp *interp, dbinfo *record);
/* The record of a dbase handle, or null with the error result `illegal dbase handle "<text>"`.
 * (Defined by the interface library.) */
dbinfo *Tcl_CheckDbHandle(struct Tcl_Interp *interp, const char *handle);
/* Copies the 13 standard table names into the drop targets. */
void reset_drop_targets(dbinfo *record);
/* The table of a drop target: the record's, or the standard one when that is blank. */
const char *db_drop_table(const dbinfo *record, int target);
/* "light" for 1, "heavy" for 2, else "none". */
const char *arcmode_string(int mode);

/* ---- Opening ---- */

/* 1 when the record is connected already, 2 when a connection was opened now, 0 when the server
 * refused. Login and password come from the record when it names a login other than the process's
 * own, else from libpq's usual places (environment, service file, ~/.pgpass). */
int open_db_conn(dbinfo *record);
/* 1 when the record has a working connection to the location in its id (reconnecting when the
 * location changed), else 0. notify calls the workbench refresh hook. */
int ensure_open_db(dbinfo *record, int notify);
/* The databases of the server of id, tab-separated (with_owner: name and owner pairs), as a heap
 * text the caller frees, or null when the server cannot be reached. */
char *dbase_list(DbId id, int with_owner);
/* The name of the access method whose oid the text gives ("heap" for null, blank or "NULL"; ""
 * when unknown). The text belongs to the process. */
const char *accessmethod(dbinfo *record, const char *text);
/* $POSTGRESHOME, else "~/postgres". */
const char *pghome(void);
/* The process's location record filled from a connection (host, port, database, dbtype 1, no
 * table); overwritten by the next call. */
DbId *currentDbId(struct pg_conn *conn);

/* ---- Statements ---- */

/* Sends one statement on the record's connection and returns libpq's result, which the caller
 * clears (PQclear or a reader below); null when nothing was sent. Blanks at both ends are cut; the
 * statement log is written when the setting dblogmode asks for it. One transaction is open at a
 * time in the process: "BEGIN" while one is open, and "END" or "ABORT" on a connection that has
 * none open, are refused with a message on the standard error stream and not sent; the three
 * transaction statements never return a result. A BEGIN refused on the connection that holds the
 * transaction joins it: the matching END is refused as well, and an ABORT in the joined part
 * makes the outer END roll back. */
struct pg_result *dbcmd(dbinfo *record, const char *statement);
/* 1 when the result is an error (bad response, non-fatal or fatal), after clearing it; 0 otherwise,
 * also for no result. */
int TSisDatabaseError(struct pg_result *result);
/* Rolls the record's open transaction back ("ABORT" through dbcmd) and traces "ERROR ABORT". */
void TSdbErrorAbort(dbinfo *record);

/* Result readers: each treats no result and an error as no rows, and clears the result. */
/* The field of the first row as a decimal number (found 1), or 0 (found 0). */
long read_portallong(struct pg_result *result, const char *field, int *found);
/* A heap copy of the field of the first row, or null. */
char *read_portalstring(struct pg_result *result, const char *field);
/* The number of rows; *list the field's values, tab-separated (null when none); 0 when the result
 * has no such field. */
int read_portalstrings(struct pg_result *result, const char *field, char **list);
/* The number of rows; *list the values of the named fields row by row, tab-separated, a null value
 * as "NULL". The field names end with a null. A missing field gives 0 rows and no list. */
int get_portalstrings(struct pg_result *result, char **list, ...);

/* Cursors; the name "blank" stands for no cursor. */
struct pg_result *fetchportal(dbinfo *record, const char *name);
void closeportal(dbinfo *record, const char *name);
void endportal(dbinfo *record, const char *name);
void abortportal(dbinfo *record, const char *name);

/* ---- Locations ---- */

/* 1 when both texts name the same machine (blank or "localhost": the local host). */
int TScompareHosts(const char *a, const char *b);
/* 1 when id lies at the pattern location: same dbtype, pattern host null or the same machine,
 * pattern port 0 or equal, pattern database empty or equal, table null or equal to id's. */
int dbcmp(const DbId *id, const DbId *pattern, const char *table);
/* The location text table.database@host#port of id into buf (DB_LOCATION_LEN bytes); the table
 * when not blank, the port when not 5432; the host by its full name. Returns buf. */
char *loc_from_dbinfo(char *buf, const DbId *id, const char *table);
/* A new connection record for a location text ([table.]database@[host][#port]); deftable is the
 * table when the text names none. Null when the text does not parse, the lookup mode refuses the
 * host or the host does not resolve. */
dbinfo *dbinfo_from_loc(const char *location, const char *deftable, int mode);
/* The oid of the first row at a location whose field matches value (:=:, the given operator, or
 * =); 0 when none. With out, an open record is handed over when a row was found (the caller
 * destroys it), else *out is null. */
uint32_t oid_via_enum(const char *location, const char *deftable, const char *value, const char *field, int mode,
                      dbinfo **out);
uint32_t oid_via_string(const char *location, const char *deftable, const char *value, const char *field, int mode,
                        dbinfo **out, const char *op);
uint32_t oid_via_long(const char *location, const char *deftable, long value, const char *field, int mode,
                      dbinfo **out);

/* ---- Users, groups and the access cache (what the connection layer uses of them) ---- */

/* 1 when the record's database answers; open: the record is taken as open. */
int TSdbExists(dbinfo *record, int open);
/* Fills (or, force, refills) the cached owner, users and groups of the record's database; the
 * entry's index, or -1. */
int TSenterDbAccessCacheEntry(dbinfo *record, int force, int open);

/* ---- Storing, retrieving and deleting (what this layer uses of them) ---- */

/* The column name of a property: its name cut to 32 characters with "/" as "_", "*" as "X" and
 * "%" as "O"; buf holds 33 characters. Returns buf. */
char *TSpostgresPropName(char *buf, const char *name);
/* Removes a table with its rules, views, document links, registration and match lists (a view:
 * only its registration). 1 or 0. */
int unregister_standard_table(dbinfo *record, const char *table);
/* A temporary stream holding the row of a postgres: URL in the native binary format, or null. */
FILE *TSfetchDbUrl(const char *host, int port, const char *database, const char *table, long record);

/* ---- Table registry ---- */

/* Registers table in tvx_ctl (shown name, referenced table and query time when given), sets its
 * rights and, for definition and document tables, the delete rule that drops document links. */
int register_standard_table(dbinfo *record, const char *table, int type, const char *reftable,
                            const char *fakename, const char *querytime, int protect, int public_readonly);
/* Switches the protection view table+"V" of an ensemble table on or off. 1 or 0. */
int set_table_protection(dbinfo *record, const char *table, int on);
/* Switches the access log of a registered table. 1 or 0. */
int TSsetDatabaseTableLog(dbinfo *record, const char *table, int on);
/* Sets (or, null or blank, clears) the memo of a registered table. 1 or 0. */
int set_table_memo(dbinfo *record, const char *table, const char *text);
/* Revokes every right of a grantee (DBGRANT_ALL, _GROUP or _USER with its name) on table and
 * grants the rights of the letters r, w, a (R is accepted and grants nothing); both in one step.
 * 1 or 0. */
int set_table_acl(dbinfo *record, const char *table, int kind, const char *name, const char *rights);
/* The owner may read, write and add; everybody else reads (public_readonly) or reads, writes and
 * adds. 1 or 0. */
int TSsetDbTableAccess(dbinfo *record, const char *table, int public_readonly);
/* Adds a column to the record's current table for every property of the list that can be stored
 * and has none; *added (when given) gets the names added, blank-separated (caller frees). */
int add_db_fields(dbinfo *record, const char *list, char **added);
/* Writes a row to the access log tvx_log for a command on table. 1 when written. */
int TSlogDatabaseAccess(dbinfo *record, const char *table, const char *command);

/* ---- Table facts ---- */

/* Index of the cached facts of table at the record's location, filled from the registry and the
 * catalogue when missing; -1 when the table is not registered or the statement fails. */
int checkdbcache(dbinfo *record, const char *table);
/* The same without filling. */
int findcache(dbinfo *record, const char *table);
int table_type(dbinfo *record, const char *table);
int table_protected(dbinfo *record, const char *table);
int table_logged(dbinfo *record, const char *table);
/* The cached memo (the cache's own text) or null. */
const char *table_memo(dbinfo *record, const char *table);
int table_exists(dbinfo *record, const char *table);
/* 0 (none), 1 (light), 2 (heavy), or -1 when the statement fails. */
int table_archive(dbinfo *record, const char *table);
/* Rows of table (counted when exact, else the catalogue's estimate), or -1 when not found. */
long table_size(dbinfo *record, const char *table, int exact);
/* Heap texts the caller frees, or null: the access list, the column names (tab-separated), the
 * owner's name. */
char *table_acl(dbinfo *record, const char *table);
char *table_fields(dbinfo *record, const char *table);
char *table_owner(dbinfo *record, const char *table);
/* Drops the cached facts of table at location, or of every table when location is null. */
void TSflushDbTableCache(const DbId *location, const char *table);

/* ---- Large objects ---- */

/* A new large object (registered in tvx_lo for table with reference count 1 when reg is set);
 * its oid, or 0. */
uint32_t TSmakeLargeObject(dbinfo *record, const char *table, int kind, int reg);
/* Puts length bytes of data into a new large object that the column of row refers to, releasing
 * the old one (unless keep). Without data the column becomes 0. release frees data on failure;
 * own runs a transaction of its own; bio also sets date, author and vers. 1 or 0. */
int TSreplaceLargeObjectData(dbinfo *record, const char *table, uint32_t row, const char *column, void *data,
                             size_t length, int release, int own, int bio, time_t date, const char *author,
                             const char *version, int kind, int keep);
/* The same from a file (null or blank path: none); bio takes date and author from the file. */
int TSreplaceLargeObjectFile(dbinfo *record, const char *table, uint32_t row, const char *column, const char *path,
                             int own, int bio, int kind, int keep);
/* The same from a text (its length without the terminating zero). */
int TSreplaceLargeObjectString(dbinfo *record, const char *table, uint32_t row, const char *column, char *text,
                               int release, int own, int kind, int keep);
/* Releases the large object the column of row refers to (direct: removed; else its reference
 * count in tvx_lo lowered, removed at zero). 1 when the row was found and the release went
 * through, else 0. */
int delete_lo(dbinfo *record, const char *table, uint32_t row, const char *column, int own, int direct);
/* A new temporary file (mode 0600) with the bytes of a large object; its path as a heap text the
 * caller frees (and removes), or null. */
char *db_load_tmp(dbinfo *record, uint32_t lo, int own);
/* Read and write functions of an XDR record stream over the large object open on the record
 * (handle is the dbinfo): reads from the object's position, writes at lo_pos, which the writer
 * sets to 0 before each stream. The number of bytes, or -1. */
int db_readproc(void *handle, void *buf, int length);
int db_writeproc(void *handle, void *buf, int length);
extern long lo_pos;

#ifdef __cplusplus
}
#endif

#endif
