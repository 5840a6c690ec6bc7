/* Weak stand-ins until the database layer lands: the database-origin slots that definition
 * records carry (clearing, copying, private copies of host names). */
#include <cstdlib>
#include <cstring>

#include "props/tsbio.h"

extern "C" {

__attribute__((weak)) void clearDbId(DbId *id) {
    if (id) memset(id, 0, sizeof *id);
}

__attribute__((weak)) void freeDbId(DbId *id) {
    if (!id) return;
    free(id->dbhost);
    memset(id, 0, sizeof *id);
}

__attribute__((weak)) void TScopyDatabaseOrigin(DbId *dst, const DbId *src) {
    if (!dst || !src || dst == src) return;
    *dst = *src;
    // The struct assignment has just copied src's host pointer, so it is replaced with a private
    // duplicate. Otherwise freeing either record would leave the other with a dangling host.
    dst->dbhost = src->dbhost ? strdup(src->dbhost) : nullptr;
}

__attribute__((weak)) void TSinitDatabaseHistory(DbStore *slots) {
    // The whole array of DB_HISTORY_SLOTS records is zeroed, so a pointer to a single record is
    // not enough here.
    if (slots) memset(slots, 0, DB_HISTORY_SLOTS * sizeof *slots);
}

__attribute__((weak)) void TSclearDatabaseHistory(DbStore *slots) {
    if (!slots) return;
    // Hosts are freed before the memset, which would wipe the only pointers to them.
    for (int i = 0; i < DB_HISTORY_SLOTS; i++) free(slots[i].id.dbhost);
    memset(slots, 0, DB_HISTORY_SLOTS * sizeof *slots);
}

__attribute__((weak)) void TScopyDatabaseHistory(DbStore *dst, const DbStore *src) {
    if (!dst || !src || dst == src) return;
    for (int i = 0; i < DB_HISTORY_SLOTS; i++) {
        dst[i] = src[i];
        dst[i].id.dbhost = src[i].id.dbhost ? strdup(src[i].id.dbhost) : nullptr;
    }
}

// Gives a flat copy its own host texts; the shared originals are not freed, as the source record
// still uses them.
__attribute__((weak)) void dynamize_dbstore(DbStore *slots) {
    if (!slots) return;
    for (int i = 0; i < DB_HISTORY_SLOTS; i++)
        if (slots[i].id.dbhost) slots[i].id.dbhost = strdup(slots[i].id.dbhost);
}


}
