/* Stand-in for the access cache of database users and groups until it lands: a database exists
 * while its connection answers, and nothing is cached. Weak, so the real ones replace them. */
#include <libpq-fe.h>

#include "db/tsdb.h"

extern "C" {

__attribute__((weak)) int TSdbExists(dbinfo *record, int) {
    return record && record->conn && PQstatus(record->conn) == CONNECTION_OK;
}

__attribute__((weak)) int TSenterDbAccessCacheEntry(dbinfo *, int, int) { return -1; }

}
