// Facts about tables: a process-wide cache of 50 registered tables (type, protection, log flag,
// owner, access list, rows, archive mode, memo, columns), replaced round-robin, and the readers that
// ask the catalogue directly for tables that are not registered.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/dbsql.h"
#include "objects/tserror.h"
#include "objects/tsstring.h"

using namespace kvor::db;

namespace {

// Answers questions about tables from a fixed array in the process and goes to the server on a
// miss. checkdbcache fills a slot from the control table joined to pg_class, so a table without a
// control row never enters the cache and is looked up again on each call. Type, protection, log
// flag, memo and columns go through it; existence, size, access list and owner only look with
// findcache and otherwise run a catalogue query of their own. Apart from the memo, which
// updateCachedMemo can replace, stored facts are not refreshed: a change on the server shows after
// TSflushDbTableCache or once the slot is reused.
constexpr int kEntries = 50;

struct CacheEntry {
    DbId id;  // location and table; an empty database marks a free entry
    int type;
    int protect;
    int logged;
    char *owner;
    char *acl;
    long rows;
    int archive;
    char *memo;
    char *columns;  // filled on first demand
};

CacheEntry db_cache[kEntries];
// Next slot to fill. It can stand at 50 after the last slot was used, so it is taken modulo
// kEntries, where 50 means slot 0.
int db_cache_ptr = 0;

// Frees what the slot owns and clears it for reuse. columns has to end up null, since checkdbcache
// does not set it and table_fields would otherwise give the old table's columns for the new one.
void drop(int i) {
    TStrace(TRACE_DBASE, "invalidating table cache slot %d", i);
    CacheEntry &e = db_cache[i];
    freeDbId(&e.id);
    for (char **t : {&e.owner, &e.acl, &e.memo, &e.columns}) {
        free(*t);
        *t = nullptr;
    }
    e.type = e.protect = e.logged = e.archive = 0;
    e.rows = 0;
}

char *dup(const char *s) { return s ? strdup(s) : nullptr; }

// The value of field in the first row, or null for SQL NULL.
const char *value(const PGresult *r, const char *field) {
    const int f = fieldIndex(r, field);
    // PQgetvalue returns an empty string for SQL NULL, so PQgetisnull has to tell the two apart.
    // The text belongs to the result and goes with it, which is why the cache stores copies.
    return f < 0 || PQgetisnull(r, 0, f) ? nullptr : PQgetvalue(r, 0, f);
}

bool truth(const char *s) { return s && (*s == 't' || *s == 'T' || *s == '1'); }

// The catalogue's row estimate; never analysed (-1) counts as empty.
long estimate(const char *s) {
    // reltuples is a floating-point column whose text may read 1.5e+06: strtod makes that 1500000,
    // where an integer parse would stop at 1.
    const double n = s ? std::strtod(s, nullptr) : 0;
    return n > 0 ? static_cast<long>(n + 0.5) : 0;
}

// The condition that selects the catalogue row of the table a name refers to.
std::string classOf(const char *alias, const char *table) {
    // The visibility test follows the search path, so a table of the same name in a schema outside
    // it is not matched.
    return std::string(alias) + ".relname = " + sqlText(table) + " AND pg_catalog.pg_table_is_visible(" + alias +
           ".oid)";
}

// The rows of a catalogue query, or null when it failed.
Result ask(dbinfo *record, const std::string &sql) {
    Result r = exec(record, sql);
    return succeeded(r) ? std::move(r) : Result();
}

}  // namespace

namespace kvor::db {

// The host pointer is borrowed from the connection, or from the record when there is none. The
// result must therefore not be freed, and it has to be copied before it is kept, as checkdbcache
// does.
DbId recordLocation(const dbinfo *record) {
    DbId location{};
    if (!record) return location;
    if (PGconn *conn = record->conn) {
        location.dbhost = const_cast<char *>(PQhost(conn));
        const char *port = PQport(conn);
        location.dbport = port && *port ? std::atoi(port) : 5432;
        std::snprintf(location.database, DBID_NAMELEN, "%s", PQdb(conn));
    } else {
        location = record->id;
        location.table[0] = '\0';
    }
    location.dbtype = DBTYPE_POSTGRES;
    return location;
}

void updateCachedMemo(dbinfo *record, const char *table, const char *memo) {
    // Looks without filling: a table that is not cached gets its memo from the server when it is
    // next asked for.
    const int i = findcache(record, table);
    if (i >= 0) strrpl(&db_cache[i].memo, memo);
}

}  // namespace kvor::db

extern "C" {

int findcache(dbinfo *record, const char *table) {
    if (!record || !table) return -1;
    const DbId location = recordLocation(record);
    for (int i = 0; i < kEntries; ++i) {
        const CacheEntry &e = db_cache[i];
        // Stored names are cut to DBID_NAMELEN - 1 characters, so no more than that is compared.
        if (!e.id.database[0] || std::strncmp(e.id.table, table, DBID_NAMELEN - 1) != 0) continue;
        if (!dbcmp(&e.id, &location, table)) continue;
        // A hit on the slot due for replacement moves the pointer on, so the table just used is
        // not the next to go: with the pointer at 7, a hit in slot 7 makes slot 8 next.
        if (i == db_cache_ptr % kEntries) db_cache_ptr = i + 1;
        return i;
    }
    return -1;
}

// Returns the slot, or -1 on null arguments, a failed query or an unregistered table. The index
// holds only until the next fill or flush, so callers use it at once.
int checkdbcache(dbinfo *record, const char *table) {
    const int hit = findcache(record, table);
    if (hit >= 0 || !record || !table) return hit;
    TStrace(TRACE_DBASE, "fill table cache for table `%s'", table);
    Result r = exec(record, std::string("SELECT pg_catalog.pg_get_userbyid(C.relowner) AS usename, C.reltuples, "
                                        "C.relacl, S.tabletype, S.protected, S.logged, S.memo FROM ") +
                                DB_CTLTABLE + " S, pg_catalog.pg_class C WHERE S.relname = " + sqlText(table) +
                                " AND " + classOf("C", table));
    if (!succeeded(r)) {
        TStrace(TRACE_DBASE, "table cache fill FAILED/error");
        return -1;
    }
    if (PQntuples(r.get()) < 1) {
        TStrace(TRACE_DBASE, "table cache fill FAILED/noentry");
        return -1;
    }
    const int i = db_cache_ptr % kEntries;
    // The old entry goes only after the query has brought a row, so a failed lookup leaves the
    // cache as it was.
    if (db_cache[i].id.database[0]) drop(i);
    CacheEntry &e = db_cache[i];
    DbId location = recordLocation(record);
    TScopyDatabaseOrigin(&e.id, &location);
    std::snprintf(e.id.table, DBID_NAMELEN, "%s", table);
    const PGresult *row = r.get();
    e.type = std::atoi(value(row, "tabletype") ? value(row, "tabletype") : "0");
    e.protect = truth(value(row, "protected"));
    e.logged = truth(value(row, "logged"));
    e.memo = dup(value(row, "memo"));
    // A NULL access list is kept as empty text, so table_acl gives "" and not null for such a
    // cached table.
    e.acl = strdup(value(row, "relacl") ? value(row, "relacl") : "");
    e.owner = dup(value(row, "usename"));
    e.rows = estimate(value(row, "reltuples"));
    e.archive = 0;  // the server keeps no archive mode of its own
    db_cache_ptr = i + 1;
    return i;
}

int table_type(dbinfo *record, const char *table) {
    const int i = checkdbcache(record, table);
    return i < 0 ? -1 : db_cache[i].type;
}

int table_protected(dbinfo *record, const char *table) {
    const int i = checkdbcache(record, table);
    return i < 0 ? -1 : db_cache[i].protect;
}

int table_logged(dbinfo *record, const char *table) {
    const int i = checkdbcache(record, table);
    return i < 0 ? -1 : db_cache[i].logged;
}

const char *table_memo(dbinfo *record, const char *table) {
    const int i = checkdbcache(record, table);
    // This is the cache's own string: the caller must not free it, and it goes stale when the slot
    // is dropped or the memo replaced.
    return i < 0 ? nullptr : db_cache[i].memo;
}

int table_exists(dbinfo *record, const char *table) {
    if (findcache(record, table) >= 0) return 1;
    if (!record || !table) return 0;
    Result r = ask(record, "SELECT C.oid FROM pg_catalog.pg_class C WHERE " + classOf("C", table));
    return r && PQntuples(r.get()) > 0 ? 1 : 0;
}

/* The server keeps no archive mode: a table that can be asked about is 0. */
int table_archive(dbinfo *record, const char *table) {
    const int i = findcache(record, table);
    if (i >= 0) return db_cache[i].archive;
    if (!record || !table) return -1;
    return ask(record, "SELECT C.oid FROM pg_catalog.pg_class C WHERE " + classOf("C", table)) ? 0 : -1;
}

/* Cached or not, the size is the catalogue's estimate (0 for a table never analysed) unless exact
 * asks for a count. */
long table_size(dbinfo *record, const char *table, int exact) {
    if (!record || !table) return -1;
    if (exact) {
        // Counting bypasses the cache and leaves the cached estimate alone.
        Result r = ask(record, "SELECT count(*) AS reltuples FROM " + sqlName(table));
        return r && PQntuples(r.get()) > 0 ? std::atol(PQgetvalue(r.get(), 0, 0)) : -1;
    }
    const int i = findcache(record, table);
    if (i >= 0) return db_cache[i].rows;
    Result r = ask(record, "SELECT C.reltuples FROM pg_catalog.pg_class C WHERE " + classOf("C", table));
    if (!r || PQntuples(r.get()) < 1) return -1;
    return estimate(PQgetvalue(r.get(), 0, 0));
}

char *table_acl(dbinfo *record, const char *table) {
    const int i = findcache(record, table);
    // The caller gets a copy to free, so a later drop of the slot cannot pull the text from under
    // it.
    if (i >= 0) return dup(db_cache[i].acl);
    if (!record || !table) return nullptr;
    char *list = nullptr;
    read_portalstrings(dbcmd(record, ("SELECT C.relacl FROM pg_catalog.pg_class C WHERE " + classOf("C", table)).c_str()),
                       "relacl", &list);
    return list;
}

char *table_owner(dbinfo *record, const char *table) {
    const int i = findcache(record, table);
    if (i >= 0) return dup(db_cache[i].owner);
    if (!record || !table) return nullptr;
    return read_portalstring(dbcmd(record, ("SELECT pg_catalog.pg_get_userbyid(C.relowner) AS usename FROM "
                                            "pg_catalog.pg_class C WHERE " + classOf("C", table))
                                               .c_str()),
                             "usename");
}

char *table_fields(dbinfo *record, const char *table) {
    const int i = checkdbcache(record, table);
    if (i >= 0 && db_cache[i].columns) return strdup(db_cache[i].columns);
    if (!record || !table) return nullptr;
    char *list = nullptr;
    // System columns have negative numbers, and dropped columns stay in pg_attribute with a flag,
    // so both are filtered out.
    read_portalstrings(dbcmd(record, ("SELECT A.attname FROM pg_catalog.pg_attribute A, pg_catalog.pg_class C "
                                      "WHERE A.attrelid = C.oid AND A.attnum > 0 AND NOT A.attisdropped AND " +
                                      classOf("C", table) + " ORDER BY A.attnum")
                                         .c_str()),
                       "attname", &list);
    // The caller receives list itself, so the cache needs its own copy. For an unregistered table
    // i is -1 and nothing is kept.
    if (list && i >= 0) db_cache[i].columns = strdup(list);
    return list;
}

void TSflushDbTableCache(const DbId *location, const char *table) {
    TStrace(TRACE_DBASE, "flushing table cache for relation %s", table ? table : "");
    for (int i = 0; i < kEntries; ++i) {
        if (!db_cache[i].id.database[0]) continue;
        // Without a location every used slot is dropped, whatever table says.
        if (!location || dbcmp(&db_cache[i].id, location, table)) drop(i);
    }
}

}  // extern "C"
