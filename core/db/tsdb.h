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
#include "props/tsfiletab.h"
#include "props/tsprops.h"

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

/* ---- Users, groups and the access cache ----
 * A cache per database location (100 entries) of the database's owner, its users (roles that may
 * log in) and its groups (roles that may not). Users and groups are named by their name or, by a
 * text beginning with a digit, by their id (the role's oid). */

/* The cache entry of a location (no table), or -1. */
int TSfindDbAccessCacheEntry(const DbId *location);
/* Fills (or, force, refills) the entry of the record's database, opening the record unless open
 * says it is; the entry's index, or -1 (no such database, or all entries in use). */
int TSenterDbAccessCacheEntry(dbinfo *record, int force, int open);
/* Frees the entry of a location; the entries of a location or, null, all. */
void TSinvalidateDbAccessCacheEntry(const DbId *location);
void TSflushDbAccessCache(const DbId *location);
/* 1 when the record's database answers (its entry exists or can be filled). */
int TSdbExists(dbinfo *record, int open);
/* The owner's name of the record's database (heap copy), or null. */
char *TSdbOwner(dbinfo *record);
/* The index of a user (group) within the cache entry, whose index goes to *entry; -1. */
int TSfindDbUser(dbinfo *record, const char *name, int *entry);
int TSfindDbGroup(dbinfo *record, const char *name, int *entry);
/* Makes a user that may log in (power: and create databases; never a superuser), or, for a known
 * user, sets the create right when power asks for it or demote allows taking it. The id, or 0. */
int TSaddDbUser(dbinfo *record, const char *name, int power, int demote);
/* Makes a group, or sets a known group's members to exactly the given known users (n > 0). The
 * id, or 0. */
int TSaddDbGroup(dbinfo *record, const char *name, int n, const char **members);
/* Removes a user or group on the server and from the cache. 1 or 0. */
int TSdelDbUser(dbinfo *record, const char *name);
int TSdelDbGroup(dbinfo *record, const char *name);
/* Walks the cached users (name, id, create right) or groups (name, id) of the record's database;
 * their number, or -1 when the database has no entry. */
int TSdbUserList(dbinfo *record, void (*each)(void *arg, const char *name, int id, int create), void *arg);
int TSdbGroupList(dbinfo *record, void (*each)(void *arg, const char *name, int id), void *arg);
/* The interpreter's result becomes the list of users ({name id create}) or groups ({name id
 * {member ids}}); their number, or -1. (Defined by the interface library.) */
int Tcl_DbUsers(struct Tcl_Interp *interp, dbinfo *record);
int Tcl_DbGroups(struct Tcl_Interp *interp, dbinfo *record);

/* ---- Storing ensembles ---- */

/* Writes the ensemble as a row of table by the write mode (APPEND ... REPLACE_XHASH; the deleting
 * modes delete the rows of the ensemble instead): name, hash codes, the properties of proplist and
 * of every column named like a property, access lists, and the ensemble in the row (up to 4020
 * characters) or in a large object (registered in tvx_lo with reg; its oid to *loout). All of it
 * in one transaction. The row's oid (for deletions the first deleted), or 0. */
uint32_t TSwriteEnsToDatabase(dbinfo *record, EnsP ep, const char *table, int mode, const char *proplist, int reg,
                              uint32_t *loout);
/* The row a write goes to, by mode: REPLACE the row of the key (an E_HASHY text) or the one the
 * origin slots record; REPLACE_NAME the row whose insert column (the name column) holds the key;
 * REPLACE_OID the recorded row or the key's (a decimal oid); REPLACE_REGID the key's registry
 * number; REPLACE_HASH and REPLACE_XHASH the key's E_HASHY or E_HASHSY. A missing row is inserted
 * (insert set; *created 1) except for REPLACE. Slots record the row (flag 2). The oid, or 0. */
uint32_t TSprepareDatabaseStore(dbinfo *record, DbStore *slots, int mode, const char *table, const char *key,
                                const char *inscol, int *created, int insert);
/* Adds the marked slots of a list to the update *statement (a heap text the function replaces;
 * empty: it starts with head), sending pieces of at most 8192 characters with the where clause,
 * and the rest when last is set. 1 or 0. */
int TSwriteControltoDb(dbinfo *record, ControlP ctl, const char *head, const char *where, char **statement, int last,
                       const char *table);
/* The column text of a slot into buffer; 1, or 0 when there is none or it does not fit. */
int TSpropPostgresString(ControlP ctl, int slot, char *buffer, int size);
/* Database marks on the valid slots whose names match a column (letter case and characters other
 * than letters and digits ignored). */
int set_ens_dbwrite(EnsP ep, const char *columns);
int set_ctl_dbwrite(ControlP ctl, int n, char **columns);
/* Writes the ensemble (the properties its output marks choose) as blob text into the column of a
 * row: 1, or 0 when it does not fit maximum characters and the column was emptied. */
int TSdbWriteEnsBlob(dbinfo *record, const char *table, const char *column, uint32_t row, int maximum, EnsP ep);
/* Writes the ensemble into a new large object that takes the place of the present one of a row
 * of table (without table: n is the present large object, 0 none), readable by the roles the
 * ensemble's body access list names; without ensemble the present one is only removed. The new
 * large object's oid, or 0. */
uint32_t TSdbDumpEnsToLO(dbinfo *record, const char *table, uint32_t n, EnsP ep, int own, int reg);
/* The access-list literal of an ensemble's header or body into buffer, or null. */
char *TSaddHeaderACL(char *buffer, int size, const char *table, dbinfo *record, EnsP ep);
char *TSaddBodyACL(char *buffer, int size, const char *table, dbinfo *record, EnsP ep);
/* The column name of a property: its name cut to 32 characters with "/" as "_", "*" as "X" and
 * "%" as "O"; buf holds 33 characters. Returns buf. */
char *TSpostgresPropName(char *buf, const char *name);

/* ---- Storing definitions, code and documents ----
 * Each writer expects an open record, runs one transaction and reports a failure in the main
 * interpreter's result. */

int write_cmdx_to_db(dbinfo *record, CmdX *cx);
int write_typex_to_db(dbinfo *record, DataType *dt);
int write_filex_to_db(dbinfo *record, FileTab *ft);
int TSwriteFilterToDatabase(dbinfo *record, PropFilter *filter);
int TSwritePropdefToDb(dbinfo *record, PropStatic *ps);
/* Appends the biography assignments to *statement (a heap text the function replaces). */
char *TSformatBiographyFields(char **statement, const Biography *bio, int showname);
/* The function row of a piece of code of owner, found or made; 0 on failure. */
uint32_t func_write_prepare(dbinfo *record, uint32_t owner, int functype, int purpose, const char *opsys,
                            const char *functable, const char *name);
/* Links the object to its documents, writing those not stored at this location. 1 or 0. */
int TSwriteDocumentationToDatabase(Documentation *slots, dbinfo *record, uint32_t object, const char *objtable,
                                   int own, const char *deftitle);
/* One document as a row of the document table (replaced by title); the row's oid, or 0. */
uint32_t write_doc_slot_to_db(dbinfo *record, Documentation *slots, int i, const char *doctable, int mode, int own);
/* The deleting write modes for a definition: -1 for a storing mode, else 1 or 0 as the deletion by
 * recorded oid, registry number or name (del called per row) went. */
int TScatchDeletionDrops(dbinfo *record, const char *table, Biography *bio, DbStore *slots,
                         int (*del)(dbinfo *record, const char *table, uint32_t oid));

/* ---- Deleting ---- */

/* Deletes an ensemble row with its large object. 1 or 0. */
int delete_db_ens(dbinfo *record, const char *table, uint32_t oid);
/* Deletes the rows of a blank-separated list of oids, stopping at the first failure. 1 or 0. */
int delete_db_ens_list(dbinfo *record, const char *table, const char *list);
/* Deletes a document row, releasing its large object. 1 when the row went. */
int delete_doc_from_table(dbinfo *record, const char *table, uint32_t oid);
/* Deletes a stored document at a location (table "Documentation" when none). 1 when the document
 * table could be reached. */
int TSdeleteDatabaseDocument(DbId *location, uint32_t oid);
/* Removes a table with its code rows, rules, views, document links, registration and match lists
 * (a view: only its registration; the control tables never). 1 or 0. */
int unregister_standard_table(dbinfo *record, const char *table);
int delete_table_functions(dbinfo *record, const char *table);
int delete_item_functions(dbinfo *record, const char *table, uint32_t oid, const char *functable);
int delete_table_rules(dbinfo *record, const char *table);
/* Drops the views that read the table (and their registrations). 1 or 0. */
int delete_table_views(dbinfo *record, const char *table, int own);

/* ---- Retrieving ---- */

/* The ensemble of the row whose oidcopy is oid (with check: only when the user may read its body),
 * put into dataset when given, with E_DBASE when origin is set; null when none. */
EnsP TSretrieveEns(dbinfo *record, const char *table, int check, uint32_t oid, const char *time, ControlP dataset,
                   int cursor, int origin);
EnsP TSloadEnsFromLargeObject(dbinfo *record, uint32_t lo, ControlP dataset, int own, const char *table, uint32_t oid,
                              long time, int origin);
EnsP TSfastLoadEnsFromLargeObject(dbinfo *record, uint32_t lo, int flags);
/* Attaches E_DBASE (database, host, port, table, oid, time). 1 or 0. */
int TSaddDatabaseInfo(dbinfo *record, const char *table, uint32_t oid, long time, EnsP ep);
/* 1 when the document of a slot is a readable local file (one stored in a database is copied). */
int TSmakeDocumentFile(Documentation *slots, int i);
/* A temporary stream holding the row of a postgres: URL in the native binary format, or null; the
 * row's body access list is checked. */
FILE *TSfetchDbUrl(const char *host, int port, const char *database, const char *table, long record);
/* The write function of a record stream over a standard stream. */
int fpwrite(void *file, void *buf, int length);

/* ---- Updating ---- */

/* Rewrites every row of the record's current table (see the dbase command's update). 1 or 0. */
int TSdbUpdateMolTable(dbinfo *record, const char *columns, const char *structure, const char *zap, int recalc,
                       int rewrite, const char *callback, int keep);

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
