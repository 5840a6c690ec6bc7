/* Storage of object records: record blocks with their first slot chunk, and the pools that
 * ensembles own for their members (see pool.h). The object model is used from one thread. */
#include "pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <malloc.h>

#include "objmodel.h"

#if defined(__SANITIZE_ADDRESS__)
#define KVOR_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVOR_POOL_ASAN 1
#endif
#endif

#ifdef KVOR_POOL_ASAN
#include <sanitizer/asan_interface.h>
/* Released pool storage is poisoned, so that a use after release is reported as it would be for
 * a block given back to the heap. */
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kvor {

namespace {

constexpr size_t kAlign = 8;
constexpr size_t kChunk = 4096 - 16;          /* with the allocator's own head, one page */
constexpr size_t kSmallChunk = 1024 - 16;     /* after a reservation: for the few records that follow */
constexpr size_t kLargestBlock = 2048;        /* larger records and arrays come from the heap */
constexpr size_t kKeptOnReset = 1u << 20;     /* chunk bytes an emptied ensemble keeps for refilling */

size_t roundUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

struct Chunk {
    char *base;
    size_t size;
};

struct FreeList {
    uint32_t size;
    void *head;
};

struct ObjectPool {
    uint32_t id = 0;
    int holders = 0;          /* the owning ensemble, and each pool that adopted members of this one */
    bool owned = false;
    bool sweeping = false;
    bool reserved = false;    /* the bulk of the members came in one reserved piece */
    std::vector<Chunk> chunks;
    size_t current = 0;       /* the chunk being filled */
    char *cur = nullptr;
    char *end = nullptr;
    size_t bytes = 0;         /* all chunk bytes */
    size_t bumped = 0;        /* bytes handed out from the chunks (in use or on a free list) */
    std::vector<FreeList> freeLists;
    std::vector<uint32_t> adopted;
};

/* Pools by id; id 0 stands for the heap. The tables outlive every static destructor, since
 * ensembles kept in static storage may still own pools at exit. */
std::vector<ObjectPool *> &pools() {
    static auto *table = new std::vector<ObjectPool *>(1, nullptr);
    return *table;
}
std::vector<uint32_t> &freeIds() {
    static auto *ids = new std::vector<uint32_t>;
    return *ids;
}

uint32_t target = 0;             /* pool of the current PoolTarget, 0 for none */
int targetSlots = PVSLOT_CHUNK;  /* first slots of the records made for it */

BlockHead *headOf(ChemobjP cp) { return (BlockHead *)((char *)cp - sizeof(BlockHead)); }
char *blockOf(ChemobjP cp) {
    const BlockHead *h = headOf(cp);
    return (char *)cp - slotPrefixBytes(h->slots, h->pool == 0);
}
/* The second head of a heap block (a record whose head names no pool). */
HeapHead *heapHeadOf(ChemobjP cp) { return (HeapHead *)((char *)cp - sizeof(BlockHead) - sizeof(HeapHead)); }

ObjectPool *poolById(uint32_t id) { return id && id < pools().size() ? pools()[id] : nullptr; }

ObjectPool *makePool() {
    auto *p = new (std::nothrow) ObjectPool;
    if (!p) return nullptr;
    if (!freeIds().empty()) {
        p->id = freeIds().back();
        freeIds().pop_back();
        pools()[p->id] = p;
    } else {
        p->id = (uint32_t)pools().size();
        pools().push_back(p);
    }
    return p;
}

void destroyPool(ObjectPool *p) {
    for (Chunk &c : p->chunks) {
        POOL_UNPOISON(c.base, c.size);
        free(c.base);
    }
    pools()[p->id] = nullptr;
    freeIds().push_back(p->id);
    delete p;
}

void unref(uint32_t id);

void releaseAdopted(ObjectPool *p) {
    std::vector<uint32_t> ids;
    ids.swap(p->adopted);
    for (uint32_t id : ids) unref(id);
}

void unref(uint32_t id) {
    ObjectPool *p = poolById(id);
    if (!p || --p->holders > 0) return;
    releaseAdopted(p);
    destroyPool(p);
}

/* Moves on to the next chunk with room for `size` bytes: one kept from before a reset, or a new
 * one of one page (after a reservation a small one), or of `size` when more is asked at once, and
 * of exactly `size` for a reservation (reservePool). Small chunks keep what an ensemble holds close
 * to what it uses. */
bool nextChunk(ObjectPool *p, size_t size, bool exact = false) {
    size_t next = p->cur ? p->current + 1 : 0;
    while (next < p->chunks.size() && p->chunks[next].size < size) ++next;
    if (next >= p->chunks.size()) {
        size_t want = exact ? roundUp(size) : std::max(roundUp(size), p->reserved ? kSmallChunk : kChunk);
        auto *base = (char *)malloc(want);
        if (!base) return false;
        /* the allocator rounds the request up to one of its sizes: the rounding is room too */
        want = std::max(want, malloc_usable_size(base)) & ~(kAlign - 1);
        POOL_POISON(base, want);
        p->chunks.push_back(Chunk{base, want});
        p->bytes += want;
        next = p->chunks.size() - 1;
    }
    p->current = next;
    p->cur = p->chunks[next].base;
    p->end = p->cur + p->chunks[next].size;
    return true;
}

/* A block of size bytes (a multiple of kAlign, at most kLargestBlock), not zeroed. */
void *take(ObjectPool *p, size_t size) {
    for (FreeList &f : p->freeLists) {
        if (f.size != size || !f.head) continue;
        void *b = f.head;
        POOL_UNPOISON(b, sizeof(void *));
        f.head = *(void **)b;
        POOL_UNPOISON(b, size);
        return b;
    }
    if ((size_t)(p->end - p->cur) < size && !nextChunk(p, size)) return nullptr;
    void *b = p->cur;
    p->cur += size;
    p->bumped += size;
    POOL_UNPOISON(b, size);
    return b;
}

/* Gives a block back for the next request of its size (nothing while the pool is swept). */
void give(ObjectPool *p, void *b, size_t size) {
    if (p->sweeping) {
        POOL_POISON(b, size);
        return;
    }
    auto it = std::find_if(p->freeLists.begin(), p->freeLists.end(), [size](const FreeList &f) { return f.size == size; });
    if (it == p->freeLists.end()) it = p->freeLists.insert(p->freeLists.end(), FreeList{(uint32_t)size, nullptr});
    *(void **)b = it->head;
    it->head = b;
    POOL_POISON(b, size);
}

/* Back to the first chunk, every block free; chunks beyond what a refill is likely to use go. */
void reset(ObjectPool *p) {
    p->freeLists.clear();
    size_t kept = 0, n = 0;
    while (n < p->chunks.size() && kept + p->chunks[n].size <= kKeptOnReset) kept += p->chunks[n++].size;
    if (n == 0 && !p->chunks.empty()) kept = p->chunks[n++].size;
    for (size_t i = n; i < p->chunks.size(); ++i) {
        POOL_UNPOISON(p->chunks[i].base, p->chunks[i].size);
        free(p->chunks[i].base);
    }
    p->chunks.resize(n);
    p->bytes = kept;
    p->bumped = 0;
    for (Chunk &c : p->chunks) POOL_POISON(c.base, c.size);
    p->current = 0;
    p->cur = p->chunks.empty() ? nullptr : p->chunks[0].base;
    p->end = p->chunks.empty() ? nullptr : p->chunks[0].base + p->chunks[0].size;
}

/* The pool an ensemble owns (made when asked). */
ObjectPool *ownedPool(EnsP ep, bool make) {
    HeapHead *h = heapHeadOf((ChemobjP)ep);
    if (ObjectPool *p = poolById(h->owned)) return p;
    if (!make) return nullptr;
    ObjectPool *p = makePool();
    if (!p) return nullptr;
    p->owned = true;
    p->holders = 1;
    h->owned = p->id;
    return p;
}

/* Top-level records (ensembles, reactions, datasets, file objects) never live in a pool; some of
 * them are made elsewhere and have no block head, so theirs is not read. */
bool topLevel(ChemobjP cp) {
    switch (listType(cp->control)) {
        case LIST_ENS: case LIST_REACTION: case LIST_DATASET: case LIST_FILE: return true;
        default: return false;
    }
}

/* The pool of an object's grown value arrays (0: the heap). */
uint32_t arrayPool(ChemobjP cp, int slots) {
    if (topLevel(cp) || slots <= 0) return 0;
    size_t size = roundUp((size_t)slots * (sizeof(PropValue) + sizeof(FilterStatus)));
    return size <= kLargestBlock ? headOf(cp)->pool : 0;
}

size_t arrayBytes(int slots) { return roundUp((size_t)slots * (sizeof(PropValue) + sizeof(FilterStatus))); }

/* Frees the object's separate value arrays (not the values). */
void releaseArrays(ChemobjP cp) {
    if (!cp->pval || hasInlineSlots(cp)) return;
    uint32_t id = arrayPool(cp, cp->pvslot_alloc);
    if (ObjectPool *p = poolById(id)) {
        give(p, cp->pval, arrayBytes(cp->pvslot_alloc));
        return;
    }
    free(cp->pval);
    free(cp->ok);
}

/* The slots a block holds for a request of n (the 8-byte rounding never leaves room for more). */
int blockSlots(int n) { return n < 0 ? 0 : n > 0xffff ? 0xffff : n; }

/* The record of a block (from the pool when pool is not 0, else from the heap). */
ChemobjP initBlock(char *block, uint32_t pool, uint32_t size, int slots) {
    auto cp = (ChemobjP)(block + slotPrefixBytes((size_t)slots, pool == 0));
    BlockHead *h = headOf(cp);
    h->pool = pool;
    h->size = (uint16_t)size;
    h->slots = (uint16_t)slots;
    if (slots) {
        cp->pval = (PropValue *)block;
        cp->ok = (FilterStatus *)(cp->pval + slots);
        cp->pvslot_alloc = (uint16_t)slots;
    }
    return cp;
}

}  // namespace

ChemobjP newHeapRecord(size_t size, int slots) {
    slots = blockSlots(slots);
    auto *block = (char *)calloc(1, slotPrefixBytes((size_t)slots, true) + size);
    return block ? initBlock(block, 0, 0, slots) : nullptr;
}

ChemobjP newRecord(size_t size) {
    int slots = blockSlots(targetSlots);
    size_t bytes = roundUp(slotPrefixBytes((size_t)slots) + size);
    ObjectPool *p = poolById(target);
    if (!p || bytes > kLargestBlock) return newHeapRecord(size, slots);
    auto *block = (char *)take(p, bytes);
    if (!block) return nullptr;
    memset(block, 0, bytes);
    return initBlock(block, p->id, (uint32_t)bytes, slots);
}

bool newRecords(size_t size, size_t n, ChemobjP *out) {
    const int slots = blockSlots(targetSlots);
    const size_t bytes = roundUp(slotPrefixBytes((size_t)slots) + size);
    ObjectPool *p = poolById(target);
    size_t i = 0;
    if (p && bytes <= kLargestBlock && n > 1) {
        /* one by one, a block given back would be taken first: then they are made so */
        bool kept = false;
        for (const FreeList &f : p->freeLists) kept = kept || (f.size == bytes && f.head);
        const size_t room = p->cur ? (size_t)(p->end - p->cur) / bytes : 0;
        if (!kept && room) {
            const size_t k = std::min(n, room);
            char *block = p->cur;
            p->cur += k * bytes;
            p->bumped += k * bytes;
            POOL_UNPOISON(block, k * bytes);
            /* block by block: small clears take the library's short path */
            for (; i < k; ++i, block += bytes) {
                memset(block, 0, bytes);
                out[i] = initBlock(block, p->id, (uint32_t)bytes, slots);
            }
        }
    }
    for (; i < n; ++i)
        if (!(out[i] = newRecord(size))) {
            for (size_t j = i + 1; j < n; ++j) out[j] = nullptr;
            return false;
        }
    return true;
}

void freeRecordBlock(ChemobjP cp) {
    if (!cp) return;
    BlockHead *h = headOf(cp);
    if (ObjectPool *p = poolById(h->pool)) {
        give(p, blockOf(cp), h->size);
        return;
    }
    if (ObjectPool *own = poolById(heapHeadOf(cp)->owned)) {
        /* an ensemble record goes: so do its pool's references, and the pool once unheld */
        own->owned = false;
        own->sweeping = false;
        releaseAdopted(own);
        unref(own->id);
    }
    free(blockOf(cp));
}

void freeRecord(ChemobjP cp) {
    if (!cp) return;
    releaseArrays(cp);
    freeRecordBlock(cp);
}

void freeRecordChain(ChemobjP cp) {
    /* the members of a chain mostly come from one pool: it is looked up when the pool changes */
    uint32_t id = 0;
    ObjectPool *p = nullptr;
    while (cp) {
        ChemobjP next = cp->next;
        releaseArrays(cp);
        const BlockHead *h = headOf(cp);
        if (h->pool != id) {
            id = h->pool;
            p = poolById(id);
        }
        if (p) {
            give(p, blockOf(cp), h->size);
        } else {
            freeRecordBlock(cp);  /* may release pools */
            id = 0;
            p = nullptr;
        }
        cp = next;
    }
}

ChemobjP regrowRecord(ChemobjP old, size_t oldsize, size_t newsize) {
    BlockHead *oh = headOf(old);
    const bool inlined = hasInlineSlots(old);
    ChemobjP nu;
    {
        /* the new block comes from where the old one did, with room for the values only when
           they sat in the old block */
        uint32_t saved = target;
        int savedSlots = targetSlots;
        target = oh->pool;
        targetSlots = inlined ? old->pvslot_alloc : 0;
        nu = newRecord(newsize);
        target = saved;
        targetSlots = savedSlots;
    }
    if (!nu) return nullptr;
    PropValue *pval = nu->pval;
    FilterStatus *ok = nu->ok;
    uint16_t room = nu->pvslot_alloc;
    memcpy((void *)nu, (const void *)old, std::min(oldsize, newsize));
    if (inlined) {
        memcpy(pval, old->pval, (size_t)old->pvslot_alloc * sizeof(PropValue));
        memcpy(ok, old->ok, (size_t)old->pvslot_alloc * sizeof(FilterStatus));
        nu->pval = pval;
        nu->ok = ok;
        nu->pvslot_alloc = room;
    }
    return nu;
}

bool growSlots(ChemobjP cp, int n) {
    if (cp->pval && cp->ok && cp->pvslot_alloc >= n) return true;
    int old = (cp->pval && cp->ok) ? cp->pvslot_alloc : 0;
    ObjectPool *p = poolById(arrayPool(cp, n));
    PropValue *pval;
    FilterStatus *ok;
    if (p) {
        auto *block = (char *)take(p, arrayBytes(n));
        if (!block) return false;
        pval = (PropValue *)block;
        ok = (FilterStatus *)(block + (size_t)n * sizeof(PropValue));
        if (old) {
            memcpy(pval, cp->pval, (size_t)old * sizeof(PropValue));
            memcpy(ok, cp->ok, (size_t)old * sizeof(FilterStatus));
        }
        releaseArrays(cp);
    } else if (!old || hasInlineSlots(cp) || poolById(arrayPool(cp, old))) {
        pval = (PropValue *)malloc((size_t)n * sizeof(PropValue));
        ok = (FilterStatus *)malloc((size_t)n * sizeof(FilterStatus));
        if (!pval || !ok) {
            free(pval);
            free(ok);
            return false;
        }
        if (old) {
            memcpy(pval, cp->pval, (size_t)old * sizeof(PropValue));
            memcpy(ok, cp->ok, (size_t)old * sizeof(FilterStatus));
        }
        releaseArrays(cp);
    } else {
        pval = (PropValue *)realloc(cp->pval, (size_t)n * sizeof(PropValue));
        if (!pval) return false;
        cp->pval = pval;
        ok = (FilterStatus *)realloc(cp->ok, (size_t)n * sizeof(FilterStatus));
        if (!ok) {
            /* the values grew alone: keep them with the old count */
            return false;
        }
    }
    memset(pval + old, 0, (size_t)(n - old) * sizeof(PropValue));
    memset(ok + old, 0, (size_t)(n - old) * sizeof(FilterStatus));
    cp->pval = pval;
    cp->ok = ok;
    cp->pvslot_alloc = (uint16_t)n;
    return true;
}

void dropSlots(ChemobjP cp) {
    releaseArrays(cp);
    cp->pval = nullptr;
    cp->ok = nullptr;
    cp->pvslot_alloc = 0;
}

bool takeSlots(ChemobjP dst, ChemobjP src) {
    dropSlots(dst);
    if (src->pval && hasInlineSlots(src)) {
        if (!growSlots(dst, src->pvslot_alloc)) return false;
        memcpy(dst->pval, src->pval, (size_t)src->pvslot_alloc * sizeof(PropValue));
        memcpy(dst->ok, src->ok, (size_t)src->pvslot_alloc * sizeof(FilterStatus));
        src->pval = nullptr;
        src->ok = nullptr;
        src->pvslot_alloc = 0;
        return true;
    }
    /* arrays of top-level records come from the heap: they simply change hands */
    dst->pval = src->pval;
    dst->ok = src->ok;
    dst->pvslot_alloc = src->pvslot_alloc;
    src->pval = nullptr;
    src->ok = nullptr;
    src->pvslot_alloc = 0;
    return true;
}

void adoptMember(EnsP ep, ChemobjP cp) {
    uint32_t id = headOf(cp)->pool;
    if (!id) return;
    ObjectPool *own = ownedPool(ep, false);
    if (own && own->id == id) return;
    if (!own && !(own = ownedPool(ep, true))) return;
    if (std::find(own->adopted.begin(), own->adopted.end(), id) != own->adopted.end()) return;
    own->adopted.push_back(id);
    pools()[id]->holders++;
}

void adoptMembers(EnsP ep, ControlP src) {
    for (ChemobjP cp = src ? src->first : nullptr; cp; cp = cp->next) adoptMember(ep, cp);
}

void beginSweep(EnsP ep) {
    if (ObjectPool *p = ownedPool(ep, false)) p->sweeping = true;
}

void endSweep(EnsP ep, bool complete) {
    ObjectPool *p = ownedPool(ep, false);
    if (!p) return;
    p->sweeping = false;
    if (!complete) return;
    releaseAdopted(p);
    if (p->holders == 1) {
        reset(p);
        return;
    }
    /* other ensembles still hold members of it: they keep it, the ensemble starts a new one */
    p->owned = false;
    heapHeadOf((ChemobjP)ep)->owned = 0;
    unref(p->id);
}

size_t recordBlockBytes(size_t size, ControlP list) {
    return roundUp(slotPrefixBytes((size_t)blockSlots(descriptorCount(list))) + size);
}

void reservePool(EnsP ep, size_t bytes) {
    if (!ep || !bytes) return;
    ObjectPool *p = ownedPool(ep, true);
    if (p && (size_t)(p->end - p->cur) < bytes && nextChunk(p, bytes, true)) p->reserved = true;
}

PoolBytes poolBytes(EnsP ep) {
    PoolBytes b;
    ObjectPool *p = ep ? ownedPool(ep, false) : nullptr;
    if (!p) return b;
    b.chunks = p->chunks.size();
    b.held = p->bytes;
    b.taken = p->bumped;
    for (const FreeList &f : p->freeLists)
        for (void *k = f.head; k;) {
            b.free += f.size;
            POOL_UNPOISON(k, sizeof(void *));
            void *next = *(void **)k;
            POOL_POISON(k, sizeof(void *));
            k = next;
        }
    return b;
}

PoolTarget::PoolTarget(EnsP ep, ControlP list) : saved_(target), savedSlots_(targetSlots) {
    ObjectPool *p = ep ? ownedPool(ep, true) : nullptr;
    target = p ? p->id : 0;
    targetSlots = list ? descriptorCount(list) : PVSLOT_CHUNK;
}

PoolTarget::~PoolTarget() {
    target = saved_;
    targetSlots = savedSlots_;
}

}  // namespace kvor
