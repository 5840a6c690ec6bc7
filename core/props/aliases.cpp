/* Property aliases: second names for existing definitions, consulted first by every look-up
 * by name and always resolving to the target's id. */
#include <cstdlib>
#include <cstring>

#include "objects/tsstring.h"
#include "props/tsprops.h"
#include "props/propinternal.h"

namespace {

constexpr int kNameMax = 32;
constexpr int kAliasGrowth = 20;

bool is_id(const PropDb *db, PropCode code) { return code <= db->maxpid; }

}  // namespace

/* Empties the list. */
void TSinitPropAliasList(PropAliasList *list) {
    if (!list) return;
    list->allocated = 0;
    list->used = 0;
    list->entries = nullptr;
}

/* Index of the alias entry for name, -1 when there is none (ids are never aliases). */
int TSfindAlias(PropDb *db, PropAliasList *list, const char *text) {
    if (!db || !list || list->used == 0 || !text || is_id(db, reinterpret_cast<PropCode>(text))) return -1;
    uint32_t h = strhash(text, 1, kNameMax);
    for (int i = 0; i < list->allocated; i++) {
        const AliasEntry &e = list->entries[i];
        if (e.aliasname && e.aliashash == h && strncmp(e.aliasname, text, kNameMax) == 0) return i;
    }
    return -1;
}

/* The argument unchanged, or the id its alias names. */
PropCode TSresolvePropertyAlias(PropDb *db, PropAliasList *list, PropCode code) {
    if (!db || !list || list->used == 0) return code;
    for (;;) {
        int i = TSfindAlias(db, list, reinterpret_cast<const char *>(code));
        if (i < 0) return code;
        code = list->entries[i].truecode;
    }
}

/* Index of a free entry, growing the array by 20 when all are used; -1 when none can be had. */
int TSfindFreeAliasSlot(PropAliasList *list) {
    if (!list) return -1;
    if (list->allocated > list->used) {
        for (int i = 0; i < list->allocated; i++)
            if (!list->entries[i].aliasname) return i;
        return -1;
    }
    int size = list->allocated + kAliasGrowth;
    auto *entries = static_cast<AliasEntry *>(realloc(list->entries, size * sizeof(AliasEntry)));
    if (!entries) return -1;
    memset(entries + list->allocated, 0, kAliasGrowth * sizeof(AliasEntry));
    int first = list->allocated;
    list->entries = entries;
    list->allocated = size;
    return first;
}

/* Frees both names of the entry. */
void TSfreePropAlias(PropAliasList *list, AliasEntry *entry) {
    if (!list || !entry || !entry->aliasname) return;
    free(entry->aliasname);
    free(entry->truename);
    entry->aliasname = nullptr;
    entry->truename = nullptr;
    entry->aliashash = entry->truehash = 0;
    entry->truecode = 0;
    list->used--;
}

/* Makes alias a second name of the target; 1, or 0 when the name or target does not fit. */
int TScreatePropAlias(PropDb *db, PropAliasList *list, const char *alias, PropCode target) {
    if (!db || !list || !TSlooksLikeProperty(alias)) return 0;
    pstatic *ps = TSgetPropDefinition(target, 1);
    if (!ps || !TScheckPropnameVsAttachment(alias, ps->pattach)) return 0;
    TSdeletePropAlias(db, list, alias);
    int i = TSfindFreeAliasSlot(list);
    if (i < 0) return 0;
    char *aname = strdup(alias);
    char *tname = strdup(ps->bio.name ? ps->bio.name : "");
    if (!aname || !tname) {
        free(aname);
        free(tname);
        return 0;
    }
    AliasEntry &e = list->entries[i];
    e.aliasname = aname;
    e.aliashash = strhash(alias, 1, kNameMax);
    e.truename = tname;
    e.truecode = ps->pid;
    e.truehash = ps->namehash;
    TSinvalidatePnameCacheEntry(db, nullptr, ps);
    list->used++;
    return 1;
}

/* Removes the alias of that name; 1 when one was removed. */
int TSdeletePropAlias(PropDb *db, PropAliasList *list, const char *alias) {
    if (!alias) return 0;
    int i = TSfindAlias(db, list, alias);
    if (i < 0) return 0;
    TSinvalidatePnameCacheEntry(db, list->entries[i].aliasname, nullptr);
    TSfreePropAlias(list, &list->entries[i]);
    return 1;
}

/* Removes every alias of the target id; returns their number. */
int TSdeletePropAliasTo(PropDb *db, PropAliasList *list, uint32_t target) {
    if (!db || !list) return 0;
    int removed = 0;
    for (int i = 0; i < list->allocated; i++) {
        AliasEntry &e = list->entries[i];
        if (!e.aliasname || e.truecode != target) continue;
        TSinvalidatePnameCacheEntry(db, e.aliasname, nullptr);
        TSfreePropAlias(list, &e);
        removed++;
    }
    return removed;
}
