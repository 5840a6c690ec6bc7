/* Small inline helpers shared by the object-model sources (not part of the public interface). */
#ifndef KVOR_OBJMODEL_H
#define KVOR_OBJMODEL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>
#include "kvor.h"

namespace kvor {

inline int listType(ControlP ctl) { return (ctl && ctl->typeinfo) ? (int)ctl->typeinfo->ltype : -1; }

/* Lists of an ensemble's own: every list type but dataset, reaction and file, whose owner is
 * the dataset, reaction or file record itself. */
inline bool isEnsembleList(ControlP ctl) {
    int lt = listType(ctl);
    return lt != LIST_DATASET && lt != LIST_REACTION && lt != LIST_FILE;
}

/* The ensemble that owns an ensemble list, else none. */
inline EnsP ownerEnsemble(ControlP ctl) {
    return (ctl && isEnsembleList(ctl)) ? (EnsP)ctl->father : nullptr;
}

/* The lists whose records a walk has lately asked for (with the list's membership count then):
 * their records are in the caches, a new walk over them needs no prefetching. */
struct StreamedLists {
    static constexpr int kLists = 4;
    ControlP ctl[kLists] = {};
    unsigned long modcount[kLists] = {};
    int next = 0;
    bool recent(ControlP c) const {
        for (int i = 0; i < kLists; ++i)
            if (ctl[i] == c && modcount[i] == c->modcount) return true;
        return false;
    }
    void remember(ControlP c) {
        ctl[next] = c;
        modcount[next] = c->modcount;
        next = (next + 1) % kLists;
    }
};
inline StreamedLists streamedLists;

/* Walks the members of a list, calling fn for each. The members of a list are mostly made one after
 * another from their ensemble's pool and lie in a row of memory: a walk over a list it has not
 * lately walked streams the lines ahead of the record it is at (a few records' worth) into the
 * cache, so that they come from memory together instead of one by one as the links are followed.
 * A list elsewhere costs only the prefetches. The lines go to the second-level cache: the first
 * level has too few places for misses in flight to hold a stream this far ahead, and a walk that
 * fills them stalls on its own prefetches. */
template <typename Fn>
void forEachMemberPrefetching(ControlP ctl, Fn fn) {
    constexpr ptrdiff_t kAhead = 4096, kLine = 64;
    constexpr int kLevel = 2;  // the locality of __builtin_prefetch: the second-level cache
    ChemobjP cp = ctl->first;
    if (!cp) return;
    if (!cp->next || streamedLists.recent(ctl)) {
        for (; cp; cp = cp->next) fn(cp);
        return;
    }
    streamedLists.remember(ctl);
    // Not past the records left, at the distance of the first two.
    const ptrdiff_t stride = (const char *)cp->next - (const char *)cp;
    const bool regular = stride > 0 && stride < kAhead;
    long left = (long)ctl->n;
    const char *front = (const char *)cp - 8 * kLine;  // the slot values lie in front of a record
    for (; cp; cp = cp->next, --left) {
        const char *at = (const char *)cp;
        if (at + kAhead < front || at > front) front = at - 8 * kLine;  // a jump: stream from here
        const char *until = at + (regular && left * stride < kAhead ? left * stride : kAhead);
        for (; front < until; front += 4 * kLine) {  // four lines a step (at most three past until)
            __builtin_prefetch(front, 0, kLevel);
            __builtin_prefetch(front + kLine, 0, kLevel);
            __builtin_prefetch(front + 2 * kLine, 0, kLevel);
            __builtin_prefetch(front + 3 * kLine, 0, kLevel);
        }
        fn(cp);
    }
}

/* Calls fn for every object that holds values of the list: the owner of a reaction or dataset
 * list, the one object of an ensemble's own list, else every member. */
template <typename Fn>
void forEachValueHolder(ControlP ctl, Fn fn) {
    const int type = listType(ctl);
    if (type == LIST_REACTION || type == LIST_DATASET) {
        if (ctl->father) fn(ctl->father);
        return;
    }
    if (type == LIST_ENS) {  // one holder: the ensemble's own list has one member
        if (ctl->first) fn(ctl->first);
        return;
    }
    forEachMemberPrefetching(ctl, fn);
}

/* TSzapMinMaxPropdesc, a descriptor without extremes answered here. */
inline void zapMinMax(PropDesc *pd) {
    if (pd->status & (PD_MAXVALID | PD_MINVALID)) {
        TSzapMinMaxPropdesc(pd);
        return;
    }
    pd->maxv = pv_null;
    pd->minv = pv_null;
}

/* Whether an environment owns texts or bounds (the usual one owns nothing). */
inline bool ownsData(const PropEnvironment *env) {
    return env->parameters || env->method || env->program || env->machine || env->comments || env->dim;
}

/* TSfreePropEnvironment, an environment that owns nothing answered here. */
inline void freeEnvironment(PropEnvironment *env) {
    if (ownsData(env)) {
        TSfreePropEnvironment(env);
        return;
    }
    env->runtime = 0;
    env->starttime = 0;
    env->flags = 0;
}

/* Whether every byte of the value is zero (an empty value of every built-in type). */
inline bool emptyValue(const PropValue &v) {
    static_assert(sizeof(PropValue) == 2 * sizeof(uint64_t));
    uint64_t w[2];
    std::memcpy(w, &v, sizeof w);
    return (w[0] | w[1]) == 0;
}

inline int descriptorCount(ControlP ctl) { return ctl && ctl->propdesc ? (int)ctl->status.pvslot_alloc : 0; }

/* TSassignLastObjectMaximumValue for the list's last member, answered here while the label's
 * maximum is known (every object of a run after the first). */
inline int assignLastLabel(PropAccessP pac) {
    ControlP ctl = pac ? pac->ctl : nullptr;
    ChemobjP last = ctl ? ctl->last : nullptr;
    if (last && pac->slot >= 0 && pac->slot < descriptorCount(ctl) && last->pval && pac->slot < last->pvslot_alloc &&
        (ctl->propdesc[pac->slot].status & PD_MAXVALID)) {
        PropDescP pd = &ctl->propdesc[pac->slot];
        pd->maxv.l += 1;
        last->pval[pac->slot].l = pd->maxv.l;
        return 1;
    }
    return TSassignLastObjectMaximumValue(pac);
}

/* The descriptors a list without any is given: as many as it had when it last lost them (a derived
 * list emptied and rebuilt starts as large as before, which is PVSLOT_CHUNK unless it was sized to
 * what the ensemble's contents need), else PVSLOT_CHUNK. The count is kept in the list's spare
 * status bits while it has no descriptors. */
constexpr unsigned kMaxRememberedDescriptors = (1u << 11) - 1;
inline int freshDescriptorCount(ControlP ctl) {
    return ctl && !ctl->propdesc && ctl->status.spare ? (int)ctl->status.spare : PVSLOT_CHUNK;
}
inline void rememberDescriptorCount(ControlP ctl) {
    if (!ctl->propdesc) return;  /* emptied again before it was rebuilt: the count stays */
    const unsigned n = ctl->status.pvslot_alloc;
    ctl->status.spare = n <= kMaxRememberedDescriptors ? n : 0;
}

/* Byte size of a record with a trailing pointer array of n entries. */
template <typename T, typename E>
inline size_t trailingSize(size_t n) {
    if constexpr (requires { &T::bonds; }) return offsetof(T, bonds) + n * sizeof(E);
    else return offsetof(T, atoms) + n * sizeof(E);
}

/* The defaults of a list's occupied slots, taken from the definitions once for a run of new
 * objects: give() prepares one object that is in no list yet exactly as TSaddDefaultProperties
 * does (enough slots, every occupied slot set to its definition's default, filter byte 0). */
class DefaultRow {
public:
    void take(ControlP ctl);
    int give(ChemobjP cp, ErrorFuncP errf) const;
    /* give() for a record just made, whose values and filter bytes are all zero: only the
     * defaults that are not zero are written. */
    int giveNew(ChemobjP cp, ErrorFuncP errf) const;
    /* The row for ctl as its slots are now: taken again when the list, its descriptor vector or
     * the definition in any slot changed since the last take (a reader that keeps one row across
     * lines whose handling may attach properties). A new default of the same definition is not
     * seen: keep a row for one run of lines, not across script commands. */
    const DefaultRow &current(ControlP ctl);
    /* For a caller that knows when it attaches or removes properties: after settle(), current()
     * gives the row as it is, without the walk over the list's descriptors, until unsettle(). */
    void settle() { settled_ = ctl_ != nullptr; }
    void unsettle() { settled_ = false; }

private:
    bool stale(ControlP ctl) const;

    bool settled_ = false;
    ControlP ctl_ = nullptr;
    PropDesc *desc_ = nullptr;
    int n_ = 0;
    std::vector<PropStaticP> refs_;                  /* each slot's definition at the take */
    std::vector<std::pair<int, PropValue>> plain_;   /* slot and its value, copied as it is */
    std::vector<std::pair<int, PropValue>> set_;     /* the entries of plain_ whose value is not zero */
    std::vector<std::pair<int, PropStaticP>> made_;  /* slots whose default each object gets made */
};

/* The element-table values of an atom list (TSinitAtomTableProps), with the slots found once for
 * a run of atoms: prepare() is false when the list lacks A_ELEMENT or A_TYPE (nothing to set);
 * apply() sets an atom's values from the element it holds. */
class AtomTableFill {
public:
    bool prepare(ControlP ctl, ErrorFuncP errf);
    void apply(AtomP ap);

private:
    struct Entry {
        PropAccess pac;
        int which;
        PropValue value;  /* for the element last applied */
        bool plain;       /* stored as it is (no free or copy handler) */
    };
    PropAccess element_;
    Entry entries_[8];
    int n_ = 0;
    int z_ = 0;  /* the element whose values the entries hold, 0 for none */
};

/* Gives the list n descriptors, or as many as its last one in use needs when that is more: a
 * smaller vector drops empty descriptors only (its members keep their slots), a larger one is
 * TSenlargeControlPropertyArena. 1, or 0 when memory is short. */
int sizeDescriptors(ControlP ctl, int n, ErrorFuncP errf);
/* The descriptors up to the last one with a definition. */
int usedDescriptors(ControlP ctl);

/* count atoms as count calls of TScreateAtom(errf, n) make them, or bonds as TScreateBond(errf, n)
 * does, from the current allocation target (in one piece of its pool where there is room). False
 * when one could not be made (the ones made stay in out, the others are none). */
bool createAtoms(ErrorFuncP errf, int n, size_t count, AtomP *out);
bool createBonds(ErrorFuncP errf, int n, size_t count, BondP *out);

/* Appends n new atoms with room for cap bonds each to the ensemble's atom list: what n calls of
 * TScreateAtom and TSlinkAtom without filter reset do, with the defaults taken once. The atoms
 * go to out when given. A caller that appends atoms one run after another may keep the row
 * (brought up to date here) and the access record of the list's label property (looked up here
 * while its slot is negative). 1, or 0 when one could not be made (the ones before stay). */
int appendAtoms(EnsP ep, int n, int cap, AtomP *out, ErrorFuncP errf, DefaultRow *row = nullptr,
                PropAccessP labelpac = nullptr);

/* TSappendControl(ctl, cp, 0, errf) for a record that is in no list yet (one just made). */
int appendNewMember(ControlP ctl, ChemobjP cp, ErrorFuncP errf);

/* The member records and the descriptor vector of a list that destroyControl took away, for
 * appendAtomSets to use again instead of making new ones (a list rebuilt at once, as ring
 * perception does, then costs no record). Whatever is not used again goes with the holder. */
struct KeptRecords {
    std::vector<ChemobjP> records;  /* out of any list, their values released */
    PropDescP descriptors = nullptr;
    int ndescriptors = 0;
    KeptRecords() = default;
    KeptRecords(const KeptRecords &) = delete;
    KeptRecords &operator=(const KeptRecords &) = delete;
    ~KeptRecords() { release(); }
    void release();
};

/* TSdestroyControlObjects; with keep, the member records of a list that owns them and its
 * descriptor vector go there instead of being freed. */
int destroyControlObjects(ControlP ctl, KeptRecords *keep);

/* TSdestroyControl; with keep, the member records and the descriptor vector of a list that owns
 * its members are put into keep instead of being freed (the list is left as TSdestroyControl
 * leaves it). */
int destroyControl(ControlP ctl, unsigned int mask, ErrorFuncP errf, KeptRecords *keep);

/* Appends n new objects of an atom-storing list (rings, sigma and pi systems, groups) made by the
 * allocator, object k with room for and a count of sizes[k] atoms (left empty): what n calls of
 * TSlinkChemobj without a label property do, with the defaults taken once and the filter state
 * reset once at the end. With keep, records kept there that have room for an object's atoms are
 * used for it (made as a new record is) and so is the kept descriptor vector. The objects go to
 * out when given. 1, or 0 when one could not be made (the ones before stay; the caller cleans up
 * as TSlinkChemobj's clean-up would). */
int appendAtomSets(EnsP ep, ControlP ctl, int n, const int *sizes, chemobjfunc_t allocator, ChemobjP *out,
                   ErrorFuncP errf, KeptRecords *keep = nullptr);

/* TSlinkBond with the label access record given and the bond list's defaults taken beforehand
 * (row), without the filter resets, which the caller does once for a run of bonds. The record may
 * have been made beforehand (made: by createBonds for natoms atoms, with a PoolTarget for the bond
 * list); it is linked, or discarded on failure. */
BondP appendBond(EnsP ep, ErrorFuncP errf, PropAccessP labelpac, int natoms, AtomP *atoms, const DefaultRow &row,
                 BondP made = nullptr);

}  // namespace kvor

#endif
