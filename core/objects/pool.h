/* Storage of object records (not part of the public interface).
 *
 * Every record made by TSallocateChemobj is one block: a block head, the values and filter bytes
 * of its first PVSLOT_CHUNK slots, then the record itself. The record's pval and ok point into the
 * block until the slots outgrow it; the values then live in a separate array pair.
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

/* The head of every record block: the pool the block belongs to (0: the heap) and, for a pool
 * block, its size; a heap record of an ensemble keeps the id of the pool it owns in `owned`. */
struct BlockHead {
    uint32_t pool;
    uint32_t size;  /* pool blocks: bytes of the block; heap records: the pool the record owns */
};

constexpr size_t kInlineValueBytes = PVSLOT_CHUNK * sizeof(PropValue);
constexpr size_t kInlineFilterBytes = (PVSLOT_CHUNK * sizeof(FilterStatus) + 7) / 8 * 8;
constexpr size_t kRecordOffset = sizeof(BlockHead) + kInlineValueBytes + kInlineFilterBytes;

inline PropValue *inlineValues(ChemobjP cp) {
    return (PropValue *)((char *)cp - kInlineValueBytes - kInlineFilterBytes);
}
inline FilterStatus *inlineFilters(ChemobjP cp) { return (FilterStatus *)((char *)cp - kInlineFilterBytes); }

/* Whether the object's values sit in its own block (a comparison only: safe for any record). */
inline bool hasInlineSlots(ChemobjP cp) { return cp->pval == inlineValues(cp) && cp->ok == inlineFilters(cp); }

/* A record block of `size` record bytes, zeroed, with its first slot chunk; from the pool of the
 * current allocation target (PoolTarget) when there is one, else from the heap. None when memory
 * is short. */
ChemobjP newRecord(size_t size);
/* The same, always from the heap (ensembles, reactions, datasets). */
ChemobjP newHeapRecord(size_t size);
/* Frees the record's separate value arrays (not the values) and its block. */
void freeRecord(ChemobjP cp);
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
void adoptMembers(EnsP ep, ControlP src);

/* Ensemble teardown: between begin and end, members of the ensemble's own pool are not released
 * one by one; end (after a complete teardown) resets the pool for refilling, or hands it over to
 * the ensembles still holding members of it. */
void beginSweep(EnsP ep);
void endSweep(EnsP ep, bool complete);

/* Makes room for `bytes` in one piece in the ensemble's pool, for records that will be made at
 * once (a chain of atoms, the bonds a reader has counted); recordBlockBytes gives the bytes a
 * record of `size` takes there. */
size_t recordBlockBytes(size_t size);
void reservePool(EnsP ep, size_t bytes);

/* While one lives, records made by TSallocateChemobj come from the ensemble's pool. */
class PoolTarget {
public:
    explicit PoolTarget(EnsP ep);
    ~PoolTarget();
    PoolTarget(const PoolTarget &) = delete;
    PoolTarget &operator=(const PoolTarget &) = delete;

private:
    uint32_t saved_;
};

}  // namespace kvor

#endif
