/* Storage of object records (not part of the public interface).
 *
 * Every record made by TSallocateChemobj is one block: the values and filter bytes of its first
 * slots, a block head, then the record itself (a block from the heap starts with a head of its
 * own). The record's pval and ok point into the block
 * until the slots outgrow it; the values then live in a separate array pair. A record made for a
 * list of an ensemble starts with as many slots as the list has descriptors, so that it needs no
 * second array while the list keeps its size; any other record starts with PVSLOT_CHUNK.
 *
 * The members of an ensemble (atoms, bonds, rings, sigma and pi systems, groups, molecules) come
 * from a pool the ensemble owns, as do their grown value arrays. A member deleted on its own goes
 * back to the pool for the next one of its size; the teardown of the whole ensemble frees nothing
 * one by one and releases (or, when the ensemble is emptied for refilling, resets) the pool in one
 * sweep. Records made outside any ensemble, ensembles, reactions and datasets come from the heap.
 *
 * A member may move into another ensemble (merging): that ensemble's pool then keeps the member's
 * pool alive until it is emptied or destroyed itself. */
#ifndef KVOR_POOL_H
#define KVOR_POOL_H

#include <cstddef>
#include <cstdint>

#include "kvor.h"

namespace kvor {

/* The head right before every record: the pool the block belongs to (0: the heap), the slots held
 * in the block and, for a pool block, its bytes (pool blocks hold at most 2,048). The head of a
 * heap block has a HeapHead in front of it. Blocks are 8-byte multiples on 8-byte bounds. */
struct BlockHead {
    uint32_t pool;
    uint16_t slots;
    uint16_t size;
};
/* Right before the head of a heap block: the pool a heap record (an ensemble) owns. */
struct HeapHead {
    uint32_t owned;
    uint32_t spare;
};

/* Bytes in front of a record whose block holds n slots: values, filter bytes, head(s). */
constexpr size_t slotPrefixBytes(size_t n, bool heap = false) {
    return (n * (sizeof(PropValue) + sizeof(FilterStatus)) + sizeof(BlockHead) + (heap ? sizeof(HeapHead) : 0) + 7) &
           ~(size_t)7;
}

/* Whether the object's values sit in its own block. Safe for any record: the head is read only
 * when the arrays lie right in front of the record, which they never do for a record made
 * elsewhere without a block (a separate array that happens to end there has another count). */
inline bool hasInlineSlots(ChemobjP cp) {
    const size_t n = cp->pvslot_alloc;
    if (!n || (char *)cp->ok != (char *)(cp->pval + n)) return false;
    const char *values = (const char *)cp->pval;
    bool heap;
    if (values == (char *)cp - slotPrefixBytes(n)) heap = false;
    else if (values == (char *)cp - slotPrefixBytes(n, true)) heap = true;
    else return false;
    const BlockHead *h = (const BlockHead *)((char *)cp - sizeof(BlockHead));
    return h->slots == n && (h->pool == 0) == heap;
}

/* A record block of `size` record bytes, zeroed, with its first slots (PVSLOT_CHUNK, or as the
 * current allocation target says); from the pool of the current allocation target (PoolTarget)
 * when there is one, else from the heap. None when memory is short. */
ChemobjP newRecord(size_t size);
/* n records as n calls of newRecord make them, in the same blocks: the ones that fit in the piece
 * of the pool being filled are cut from it and zeroed at once. False when memory is short (the
 * records made stay in out, the others are none). */
bool newRecords(size_t size, size_t n, ChemobjP *out);
/* The same, always from the heap and with `slots` first slots (ensembles, reactions, datasets). */
ChemobjP newHeapRecord(size_t size, int slots = PVSLOT_CHUNK);
/* Frees the record's separate value arrays (not the values) and its block. */
void freeRecord(ChemobjP cp);
/* freeRecord for every record of a chain linked by next: a member of a pool being swept costs
 * next to nothing. */
void freeRecordChain(ChemobjP first);
/* A block for a record of newsize bytes from the pool (or heap) of old, holding old's first
 * oldsize bytes and its values; old's block is not released (freeRecordBlock does that, after the
 * references have moved). */
ChemobjP regrowRecord(ChemobjP old, size_t oldsize, size_t newsize);
void freeRecordBlock(ChemobjP cp);

/* Gives the object n value slots (new ones zero); false when memory is short (nothing changed). */
bool growSlots(ChemobjP cp, int n);
/* Frees the object's value arrays (not the values in them); pval and ok none, no slots. */
void dropSlots(ChemobjP cp);
/* Gives the values and filter bytes of src to dst (whose own arrays must be dropped first): src is
 * left without arrays. A copy is made when src's values sit in its block; false when memory is
 * short. */
bool takeSlots(ChemobjP dst, ChemobjP src);

/* A member of another ensemble's pool entered a list of ep (or every member of the list src did):
 * ep's pool keeps the other pool alive. */
void adoptMember(EnsP ep, ChemobjP cp);
/* Whether the record is from the heap or from the ensemble's own pool (adoptMember has nothing
 * to do for it). */
inline bool ownMember(EnsP ep, ChemobjP cp) {
    const uint32_t pool = ((const BlockHead *)((const char *)cp - sizeof(BlockHead)))->pool;
    const HeapHead *own = (const HeapHead *)((const char *)ep - sizeof(BlockHead) - sizeof(HeapHead));
    return pool == 0 || pool == own->owned;
}
void adoptMembers(EnsP ep, ControlP src);

/* Ensemble teardown: between begin and end, members of the ensemble's own pool are not released
 * one by one; end (after a complete teardown) resets the pool for refilling, or hands it over to
 * the ensembles still holding members of it. */
void beginSweep(EnsP ep);
void endSweep(EnsP ep, bool complete);

/* Makes room for `bytes` in one piece in the ensemble's pool, for records that will be made at
 * once (a chain of atoms, the bonds a reader has counted, a ring set): the room left in the piece
 * being filled, else a piece of that size; recordBlockBytes gives the bytes a record of `size`
 * made for the list takes there. */
size_t recordBlockBytes(size_t size, ControlP list);
void reservePool(EnsP ep, size_t bytes);

/* The storage of the ensemble's own pool: the chunks and chunk bytes it holds, the bytes handed
 * out of them (records and arrays, in use or given back) and the bytes given back for reuse. */
struct PoolBytes {
    size_t chunks = 0, held = 0, taken = 0, free = 0;
};
PoolBytes poolBytes(EnsP ep);

/* While one lives, records made by TSallocateChemobj come from the ensemble's pool, with as many
 * first slots as the list they are made for has descriptors. */
class PoolTarget {
public:
    PoolTarget(EnsP ep, ControlP list);
    ~PoolTarget();
    PoolTarget(const PoolTarget &) = delete;
    PoolTarget &operator=(const PoolTarget &) = delete;

private:
    uint32_t saved_;
    int savedSlots_;
};

}  // namespace kvor

#endif
