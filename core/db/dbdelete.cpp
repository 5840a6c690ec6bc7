// Removing what the store holds: ensemble rows with their large objects, document rows, the code
// rows of definitions, and whole tables with their rules, views, document links, registrations and
// dependent match lists.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/dbsql.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"

using namespace kvor::db;

namespace {

// The control tables of the store are never dropped through the table operations.
bool isControlTable(const char *table) {
    // The comparison is exact and depends on case, so the caller must pass the name just as the
    // store spells it.
    for (const char *t : {DB_CTLTABLE, DB_DOCTABLE, DB_LOTABLE, DB_LOGTABLE, DB_MOLTABLE})
        if (!std::strcmp(table, t)) return true;
    return false;
}

// The catalogue's handle of a table named exactly so.
std::string regclass(const char *table) { return "pg_catalog.to_regclass(" + sqlText(sqlName(table)) + ")"; }

// Drops what is cached about the table at the record's location. The drop operations below call it
// after failure as well, so that the next lookup starts from the database.
void flush(dbinfo *record, const char *table) {
    const DbId location = recordLocation(record);
    TSflushDbTableCache(&location, table);
}

// The names a query gives in its first field.
std::vector<std::string> names(dbinfo *record, const std::string &sql, bool *ok) {
    std::vector<std::string> out;
    Result r = exec(record, sql);
    *ok = succeeded(r);
    // A failed query leaves the list empty, which looks the same as no matches. Callers must
    // therefore test ok before they trust the list. Fields after the first are ignored.
    if (*ok)
        for (int i = 0; i < PQntuples(r.get()); ++i) out.emplace_back(PQgetvalue(r.get(), i, 0));
    return out;
}

}  // namespace

extern "C" {

/* The row and its large object go together or not at all. */
int delete_db_ens(dbinfo *record, const char *table, uint32_t oid) {
    if (!record || !record->conn || !strnonempty(table)) return 0;
    Transaction t(record, true);
    t.begin();
    // The object is found through the row's structure column, so it has to be removed before the
    // row is.
    if (!delete_lo(record, table, oid, "structure", 0, 1) ||
        !runOne(record, "DELETE FROM " + sqlName(table) + " WHERE oid = " + sqlOid(oid))) {
        t.abort();
        return 0;
    }
    return t.commit() ? 1 : 0;
}

// Takes decimal oids separated by white space. Each is deleted in its own transaction and the
// first failure ends the loop: with "12 15 19" and a failure at 15, row 12 is gone and row 19 is
// untouched.
int delete_db_ens_list(dbinfo *record, const char *table, const char *list) {
    for (const std::string &word : splitWords(list, " \t\n\r\v"))
        if (!delete_db_ens(record, table, static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 10)))) return 0;
    return 1;
}

/* The document's large object is released with reference counting; the row delete decides. */
int delete_doc_from_table(dbinfo *record, const char *table, uint32_t oid) {
    if (!record || !record->conn || !strnonempty(table)) return 0;
    Transaction t(record, true);
    t.begin();
    delete_lo(record, table, oid, "data", 0, 0);
    if (!runOne(record, "DELETE FROM " + sqlName(table) + " WHERE oid = " + sqlOid(oid))) {
        t.abort();
        return 0;
    }
    return t.commit() ? 1 : 0;
}

int TSdeleteDatabaseDocument(DbId *location, uint32_t oid) {
    if (!location) return 0;
    dbinfo *record = default_dbinfo();
    if (!record) return 0;
    // The default origin is released before the given one is copied over it. Parts the location
    // leaves empty are then filled in: database and host from the global settings, the table from
    // the default for documents. The record belongs to this function and is destroyed at the end,
    // whether or not the database could be opened.
    freeDbId(&record->id);
    TScopyDatabaseOrigin(&record->id, location);
    if (!record->id.database[0]) std::snprintf(record->id.database, DBID_NAMELEN, "%s", globcontrol.database ? globcontrol.database : "");
    if (!strnonempty(record->id.dbhost)) strrpl(&record->id.dbhost, globcontrol.dbhost);
    if (!record->id.table[0]) std::snprintf(record->id.table, DBID_NAMELEN, "%s", drop_default[DROP_DOC].table);
    int result = 0;
    if (ensure_open_db(record, 0) && table_exists(record, record->id.table)) {
        delete_doc_from_table(record, record->id.table, oid);
        result = 1;
    }
    destroy_dbinfo(record);
    return result;
}

/* The store's own control tables are refused. Every statement must succeed, or nothing changes. */
int unregister_standard_table(dbinfo *record, const char *table) {
    if (!record || !record->conn || !strnonempty(table) || isControlTable(table)) return 0;
    // The registry tells the type (a view may be gone from the catalogue already).
    int found = 0;
    const long registered = read_portallong(
        dbcmd(record, (std::string("SELECT tabletype FROM ") + DB_CTLTABLE + " WHERE relname = " + sqlText(table)).c_str()),
        "tabletype", &found);
    // The value -1 marks a table the registry does not know. Such a table is simply dropped, with
    // no search for functions, rules, views or links.
    const int type = found ? static_cast<int>(registered) : -1;
    if (type < 0) {
        const bool ok = run(record, "DROP TABLE " + sqlName(table));
        flush(record, table);
        return ok ? 1 : 0;
    }
    Transaction t(record, true);
    t.begin();
    // This must come before the table is dropped, because the names of the function tables and the
    // owners' oids are read from its rows.
    bool ok = delete_table_functions(record, table) == 1;
    if (ok && type == DBTABLE_ENS) {
        // The large objects of the stored ensembles go with their table.
        bool listed = false;
        // DISTINCT matters when several rows share one object, since a second unlink of the same
        // object would fail. The listed flag tells a failed query from a table without objects, as
        // both skip the loop.
        for (uint32_t lo : oidList(record, "SELECT DISTINCT structure FROM " + sqlName(table) + " WHERE structure <> 0",
                                   &listed))
            ok = ok && unlinkLargeObject(record, lo, true);
        ok = ok && listed;
    }
    // Views have to go before the table, because PostgreSQL refuses a plain DROP TABLE while a
    // view still depends on it. The 0 makes the view removal part of this transaction.
    if (ok && type != DBTABLE_VOID && type != DBTABLE_LIST && type != DBTABLE_IDX && type != DBTABLE_VIEW)
        ok = delete_table_rules(record, table) && delete_table_views(record, table, 0);
    if (ok && type != DBTABLE_VIEW)
        ok = run(record, "DROP TABLE " + sqlName(table)) &&
             run(record, std::string("DELETE FROM ") + DB_DOCTABLE + " WHERE doctable = " + sqlText(table) +
                             " OR objtable = " + sqlText(table));
    if (ok) ok = run(record, std::string("DELETE FROM ") + DB_CTLTABLE + " WHERE relname = " + sqlText(table));
    std::vector<std::string> dependents;
    if (ok && type != DBTABLE_VIEW) {
        dependents = names(record,
                           std::string("SELECT relname, tabletype FROM ") + DB_CTLTABLE + " WHERE refrelname = " +
                               sqlText(table),
                           &ok);
        // Tables registered as referring to the dropped one lose their registration whatever their
        // type. Only match lists that still exist are dropped themselves.
        for (const std::string &d : dependents) {
            if (!ok) break;
            if (table_type(record, d.c_str()) == DBTABLE_LIST && table_exists(record, d.c_str()))
                ok = run(record, "DROP TABLE " + sqlName(d));
            if (ok) ok = run(record, std::string("DELETE FROM ") + DB_CTLTABLE + " WHERE relname = " + sqlText(d));
        }
    }
    if (!ok) {
        t.abort();
        flush(record, table);
        return 0;
    }
    // The caches are flushed after the commit, so lookups that follow read the new state. The
    // dependents are included because their registrations went too.
    ok = t.commit();
    flush(record, table);
    for (const std::string &d : dependents) flush(record, d.c_str());
    return ok ? 1 : 0;
}

// Only the five types tested here are searched for function rows, and the others succeed at once.
// No transaction is opened, so undoing a partial deletion is up to the caller.
int delete_table_functions(dbinfo *record, const char *table) {
    const int type = table_type(record, table);
    if (type != DBTABLE_PROP && type != DBTABLE_DISPLAY && type != DBTABLE_FILEX && type != DBTABLE_CMDX &&
        type != DBTABLE_DATA)
        return 1;
    Result r = exec(record, "SELECT DISTINCT oid, functable FROM " + sqlName(table));
    if (!succeeded(r)) return 0;
    // A null functable is passed on as empty text, not as a null pointer. The null pointer would
    // make delete_item_functions query the row again, while empty text tells it there is nothing
    // to delete.
    for (int i = 0; i < PQntuples(r.get()); ++i)
        if (!delete_item_functions(record, table, static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), i, 0), nullptr, 10)),
                                   PQgetisnull(r.get(), i, 1) ? "" : PQgetvalue(r.get(), i, 1)))
            return 0;
    return 1;
}

/* 1 also when the row names no function table; 0 only when a statement fails. */
int delete_item_functions(dbinfo *record, const char *table, uint32_t oid, const char *functable) {
    if (!record || !strnonempty(table)) return 0;
    std::string ft = functable ? functable : "";
    if (!functable) {
        char *found = read_portalstring(
            dbcmd(record, ("SELECT functable FROM " + sqlName(table) + " WHERE oid = " + sqlOid(oid)).c_str()), "functable");
        ft = found ? found : "";
        free(found);
    }
    if (!strnonempty(ft.c_str())) return 1;
    bool ok = false;
    const std::vector<uint32_t> objects =
        oidList(record, "SELECT data FROM " + sqlName(ft) + " WHERE refoid = " + sqlOid(oid), &ok);
    // The objects are unlinked before the rows are deleted, because the data column is where their
    // oids were found. After the first failure the remaining objects and the row deletion are
    // skipped.
    for (uint32_t lo : objects) ok = ok && unlinkLargeObject(record, lo, true);
    return ok && run(record, "DELETE FROM " + sqlName(ft) + " WHERE refoid = " + sqlOid(oid)) ? 1 : 0;
}

int delete_table_rules(dbinfo *record, const char *table) {
    if (!record || !strnonempty(table)) return 0;
    bool ok = false;
    // The rule named _RETURN is how PostgreSQL implements a view and cannot be dropped on its own,
    // so it is left out. For a table that does not exist to_regclass gives NULL, no rule matches,
    // and the result is 1.
    const std::vector<std::string> rules =
        names(record,
              "SELECT R.rulename FROM pg_catalog.pg_rewrite R WHERE R.ev_class = " + regclass(table) +
                  " AND R.rulename <> '_RETURN'",
              &ok);
    for (const std::string &rule : rules) ok = ok && run(record, "DROP RULE " + sqlName(rule) + " ON " + sqlName(table));
    return ok ? 1 : 0;
}

/* The views that read the table (found through the server's dependency records, so that no other
 * table's views are touched). */
int delete_table_views(dbinfo *record, const char *table, int own) {
    if (!record || !strnonempty(table)) return 0;
    bool ok = false;
    // A view depends on a table through its rewrite rule, so the query goes from dependency to
    // rule to view. DISTINCT is needed because a view using three columns can have three
    // dependency records. The last condition keeps a view from being found as a reader of itself.
    const std::vector<std::string> views = names(
        record,
        "SELECT DISTINCT V.relname FROM pg_catalog.pg_depend D JOIN pg_catalog.pg_rewrite R ON R.oid = D.objid "
        "JOIN pg_catalog.pg_class V ON V.oid = R.ev_class WHERE D.classid = 'pg_catalog.pg_rewrite'::regclass "
        "AND D.refobjid = " + regclass(table) + " AND V.relkind = 'v' AND V.oid <> D.refobjid",
        &ok);
    if (!ok) return 0;
    Transaction t(record, own);
    t.begin();
    for (const std::string &view : views) {
        TStrace(TRACE_DBASE, "delete view %s", view.c_str());
        // Each view is dropped together with its registration, and one failure undoes them all
        // through the abort below, or through the caller's when own is 0.
        ok = ok && run(record, "DROP VIEW " + sqlName(view)) &&
             run(record, std::string("DELETE FROM ") + DB_CTLTABLE + " WHERE relname = " + sqlText(view));
    }
    if (!ok) {
        t.abort();
        return 0;
    }
    for (const std::string &view : views) flush(record, view.c_str());
    return t.commit() ? 1 : 0;
}

}  // extern "C"
