/* Stand-in for the computation-server and e-mail requests and the last database origin until the
 * network layer lands: requests fail, the origin is taken as described. Weak, so the real ones
 * replace them. */
#include <cstdlib>
#include <cstring>

#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSlaunchServerComputation(PropAccessP, int) { return 0; }

__attribute__((weak)) int TSsendEmailComputationRequest(PropAccessP) { return 0; }

/* The first origin with a row id and flag 1 becomes the settings record's last origin (with its
 * own copy of the host name); none clears it. */
__attribute__((weak)) void TSrememberLastDatabaseHistory(DbStore *slots) {
    DbStore &last = globcontrol.lastobjdb;
    free(last.id.dbhost);
    std::memset(&last, 0, sizeof last);
    for (int i = 0; slots && i < DB_HISTORY_SLOTS; ++i) {
        if (slots[i].oid && (slots[i].flags & 1)) {
            last = slots[i];
            last.id.dbhost = slots[i].id.dbhost ? strdup(slots[i].id.dbhost) : nullptr;
            return;
        }
    }
}

}
