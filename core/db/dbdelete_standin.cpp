/* Stand-in for removing tables until the deletion layer lands: a table loses its registration
 * (what the protection switch needs for its view). Weak, so the real one replaces it. */
#include "db/dbsql.h"

using namespace kvor::db;

extern "C" __attribute__((weak)) int unregister_standard_table(dbinfo *record, const char *table) {
    if (!record || !table) return 0;
    const bool ok = run(record, std::string("DELETE FROM ") + DB_CTLTABLE + " WHERE relname = " + sqlText(table));
    const DbId location = recordLocation(record);
    TSflushDbTableCache(&location, table);
    return ok ? 1 : 0;
}
