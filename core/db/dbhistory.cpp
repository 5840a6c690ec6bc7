// Origin slots of definitions: the ten DbStore records that say where a definition came from
// (flag 1) and where it was stored (flag 2), and the process's last object database.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/tsdb.h"
#include "objects/tsglobal.h"

extern "C" {

int TSinitDatabaseHistory(DbStore *slot) {
    if (!slot) return 0;
    std::memset(slot, 0, sizeof *slot);
    return 1;
}

/* Host texts are not released: a record copied field by field still shares them. */
int TSclearDatabaseHistory(DbStore *slots) {
    if (!slots) return 0;
    for (int i = 0; i < DB_HISTORY_SLOTS; ++i) {
        clearDbId(&slots[i].id);
        slots[i].oid = 0;
        slots[i].flags = 0;
    }
    return 1;
}

int TScopyDatabaseHistory(DbStore *dst, const DbStore *src) {
    if (!dst || dst == src) return dst ? 1 : 0;
    TSclearDatabaseHistory(dst);
    if (!src) return 0;
    for (int i = 0; i < DB_HISTORY_SLOTS; ++i) {
        TScopyDatabaseOrigin(&dst[i].id, &src[i].id);
        dst[i].oid = src[i].oid;
        dst[i].flags = src[i].flags;
    }
    return 1;
}

int dynamize_dbstore(DbStore *slots) {
    if (!slots) return 1;
    for (int i = 0; i < DB_HISTORY_SLOTS; ++i)
        if (slots[i].id.dbhost) slots[i].id.dbhost = strdup(slots[i].id.dbhost);
    return 1;
}

int any_dbstore(const DbStore *slots) {
    for (int i = 0; slots && i < DB_HISTORY_SLOTS; ++i)
        if (slots[i].oid) return 1;
    return 0;
}

/* Only slots in use are searched. */
int find_dbstore(const DbStore *slots, const char *host, const char *database, int port, const char *table,
                 int dbtype, uint32_t oid) {
    if (!slots) return -1;
    DbId pattern{};
    pattern.dbhost = const_cast<char *>(host);
    pattern.dbport = port;
    std::snprintf(pattern.database, DBID_NAMELEN, "%s", database ? database : "");
    pattern.dbtype = static_cast<DbType>(dbtype);
    for (int i = 0; i < DB_HISTORY_SLOTS; ++i) {
        if (!slots[i].oid || (oid && slots[i].oid != oid)) continue;
        if (dbcmp(&slots[i].id, &pattern, table)) return i;
    }
    return -1;
}

int TSregisterDatabaseHistory(DbStore *slots, const DbId *location, uint32_t oid, int flags) {
    if (!slots || !location) return -1;
    int index = find_dbstore(slots, location->dbhost, location->database, location->dbport, location->table,
                             location->dbtype, oid);
    if (index >= 0) {
        slots[index].flags |= flags;
    } else {
        for (int i = 0; i < DB_HISTORY_SLOTS && index < 0; ++i)
            if (!slots[i].oid) index = i;
        if (index < 0) return -1;
        clearDbId(&slots[index].id);  // a free slot owns no host text
        TScopyDatabaseOrigin(&slots[index].id, location);
        slots[index].oid = oid;
        slots[index].flags = flags;
    }
    if (flags & 1) TSrememberLastDatabaseHistory(slots);
    return index;
}

void delete_dbstore_slot(DbStore *slots, int index) {
    if (!slots || index < 0 || index >= DB_HISTORY_SLOTS) return;
    freeDbId(&slots[index].id);
    slots[index].oid = 0;
    slots[index].flags = 0;
}

void TSrememberLastDatabaseHistory(DbStore *slots) {
    DbStore &last = globcontrol.lastobjdb;
    freeDbId(&last.id);
    TSinitDatabaseHistory(&last);
    for (int i = 0; slots && i < DB_HISTORY_SLOTS; ++i) {
        if (slots[i].oid && (slots[i].flags & 1)) {
            TScopyDatabaseOrigin(&last.id, &slots[i].id);
            last.oid = slots[i].oid;
            last.flags = slots[i].flags;
            return;
        }
    }
}

/* The text lives in a buffer of the process that the next call overwrites. */
char *TSgetDatabaseHistoryString(DbStore *slot) {
    static char text[DB_LOCATION_LEN];
    if (!slot || !slot->oid) return nullptr;
    std::snprintf(text, sizeof text, "%s@%s#%d", slot->id.database, slot->id.dbhost ? slot->id.dbhost : "",
                  slot->id.dbport);
    return text;
}

}  // extern "C"
