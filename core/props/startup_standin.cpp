// Stand-ins for the property-system start-up calls of the core start-up, until the property
// registry, aliases, filters and loader land. Weak, so the real definitions take over.
#include "kvor.h"

#include <cstring>

extern "C" {

// An empty built-in definition list.
__attribute__((weak)) pstatic propdata[1] = {};

__attribute__((weak)) int TSinitPropDatabase(PropDbP db, PropStaticP first) {
    if (!db) return 0;
    std::memset(db, 0, sizeof *db);
    return 1;
}

__attribute__((weak)) void TSinitPropAliasList(PropAliasList *list) {
    if (!list) return;
    list->allocated = 0;
    list->used = 0;
    list->entries = nullptr;
}

__attribute__((weak)) int TSinitFilters(void) { return 1; }

// Without the object-file linker, starting it can only succeed when dynamic loading is off.
__attribute__((weak)) int TSinitDld(const char *program, const char *script) { return globcontrol.dynload ? 0 : 1; }

}
