// Compact views of search targets: what the query plan's walk reads of a target ensemble (elements,
// aromatic states, bond counts, bond keys and the neighbours of every atom, in list order) in one
// block, built once and kept with the ensemble until it changes. A search over many ensembles
// held in memory then reads a few lines per target instead of the atom, bond and value records
// that lie apart in memory.
#include <atomic>
#include <cstdlib>
#include <new>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "chem/ssearchint.h"

namespace kvor::ss {

namespace {

inline int32_t I(const void *o, const PropAccess &pac) { return ((ChemobjP)o)->pval[pac.slot].l; }

constexpr unsigned kItemBonds = BTYPE_NORMAL | BTYPE_SEARCHNOT;

// What a view was built from: when any of it differs, the view is stale.
struct Stamp {
    unsigned long globmod, amod, bmod, na, nb;
    ChemobjP afirst, bfirst;
    bool operator==(const Stamp &) const = default;
};

Stamp stampOf(const kvor_ens *ep) {
    return {ep->globmodcount, ep->a.modcount, ep->b.modcount, ep->a.n, ep->b.n, ep->a.first, ep->b.first};
}

// A view and what it was made from, in one block with the arrays after it.
struct Block {
    Stamp stamp;
    TargetView view;
};

constexpr size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// A table of views by ensemble, open addressing with linear probing: a search finds its view
// after one read of the table and one of the block.
class Table {
  public:
    ~Table() {
        for (Slot &s : slots_) std::free(s.block);
    }
    Block *find(const void *key) const {
        if (slots_.empty()) return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (s.key == key) return s.block;
            if (!s.key) return nullptr;
        }
    }
    // Puts a block in for the key; one there before is freed.
    void put(const void *key, Block *b) {
        if ((used_ + 1) * 4 > slots_.size() * 3) grow();
        size_t i = home(key);
        while (slots_[i].key && slots_[i].key != key) i = (i + 1) & mask_;
        if (slots_[i].key) std::free(slots_[i].block);
        else ++used_;
        slots_[i] = {key, b};
    }
    bool erase(const void *key) {
        if (slots_.empty()) return false;
        size_t i = home(key);
        while (slots_[i].key != key) {
            if (!slots_[i].key) return false;
            i = (i + 1) & mask_;
        }
        std::free(slots_[i].block);
        // the entries after it move back where their probe sequence allows
        for (size_t j = (i + 1) & mask_; slots_[j].key; j = (j + 1) & mask_) {
            const size_t h = home(slots_[j].key);
            if (((j - h) & mask_) >= ((j - i) & mask_)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = {};
        --used_;
        return true;
    }
    size_t size() const { return used_; }

  private:
    struct Slot {
        const void *key = nullptr;
        Block *block = nullptr;
    };
    size_t home(const void *key) const {
        return (size_t)(((uint64_t)(uintptr_t)key * 0x9e3779b97f4a7c15ull) >> 32) & mask_;
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        used_ = 0;
        for (const Slot &s : old)
            if (s.key) put(s.key, s.block);
    }
    std::vector<Slot> slots_;
    size_t mask_ = 0, used_ = 0;
};

// The views of all ensembles. Edits of an ensemble announce themselves (property updates, the
// change counts of its lists); destruction drops its view.
struct Registry {
    std::mutex lock;
    Table views;
    std::atomic<size_t> count{0};
};

Registry &registry() {
    static Registry *r = new Registry;  // outlives every ensemble destroyed at exit
    return *r;
}

inline AtomP partnerOf(BondP b, AtomP a) {
    if (b->nbatoms < 2) return nullptr;
    return b->atoms[0] == a ? b->atoms[1] : b->atoms[1] == a ? b->atoms[0] : nullptr;
}

// Makes the block of a view; the scratch fields of the target number its atoms and bonds
// meanwhile (what they held is put back). Null when the target is too large for a view.
Block *make(EnsP ep, const MatchControl *ctl) {
    const size_t na = ep->a.n, nb = ep->b.n;
    if (na >= TargetView::kNone || nb >= TargetView::kNone) return nullptr;
    size_t nadj = 0, ka = 0, kb = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next, ++ka) {
        const int nab = ((AtomP)o)->nabonds;
        // counts beyond a byte are left to the searches over the objects
        if (nab > 0xff || I(o, ctl->t_ring) < 0 || I(o, ctl->t_ring) > 0xff || I(o, ctl->t_aroring) < 0 ||
            I(o, ctl->t_aroring) > 0xff)
            return nullptr;
        nadj += (size_t)nab;
    }
    for (ChemobjP o = ep->b.first; o; o = o->next)
        if (I(o, ctl->t_bring) < 0 || I(o, ctl->t_bring) > 15 || I(o, ctl->t_baroring) < 0 ||
            I(o, ctl->t_baroring) > 15)
            return nullptr;
    for (ChemobjP o = ep->b.first; o; o = o->next) ++kb;
    if (nadj >= 0xffff || ka != na || kb != nb) return nullptr;
    const size_t oAtoms = align8(sizeof(Block)), oAdj = align8(oAtoms + na * sizeof(TargetView::Atom)),
                 oBonds = align8(oAdj + nadj * sizeof(TargetView::Adj)), oRings = oBonds + nb,
                 oAtomp = align8(oRings + nb),
                 oBondp = oAtomp + na * sizeof(AtomP), size = oBondp + nb * sizeof(BondP);
    auto *raw = static_cast<unsigned char *>(std::malloc(size));
    if (!raw) return nullptr;
    auto *blk = new (raw) Block{};
    auto *atoms = reinterpret_cast<TargetView::Atom *>(raw + oAtoms);
    auto *adj = reinterpret_cast<TargetView::Adj *>(raw + oAdj);
    auto *bonds = raw + oBonds;
    auto *bondrings = raw + oRings;
    auto *atomp = reinterpret_cast<AtomP *>(raw + oAtomp);
    auto *bondp = reinterpret_cast<BondP *>(raw + oBondp);
    blk->view = {(uint32_t)na, (uint32_t)nb, atoms, adj, bonds, bondrings, true, atomp, bondp};

    std::vector<PropValue> saved;
    saved.reserve(na + nb);
    for (const ControlP list : {&ep->a, &ep->b})
        for (ChemobjP o = list->first; o; o = o->next) saved.push_back(o->scratch);
    size_t i = 0;
    for (ChemobjP o = ep->b.first; o; o = o->next, ++i) {
        bondp[i] = (BondP)o;
        o->scratch.l = (long)i;
        const unsigned type = (unsigned)I(o, ctl->t_btype);
        const int ring = I(o, ctl->t_bring);
        uint8_t k = (uint8_t)ssBondKey(I(o, ctl->t_border), I(o, ctl->t_baroring) > 0, ring > 0);
        if (type == BTYPE_NORMAL) k |= TargetView::kNormal;
        if (type & kItemBonds) k |= TargetView::kItem;
        if (ring != 0) k |= TargetView::kCyclic;
        const BondP b = (BondP)o;
        if (b->nbatoms >= 2 && I(b->atoms[0], ctl->t_charge) * I(b->atoms[1], ctl->t_charge) == -1)
            k |= TargetView::kYlid;
        bonds[i] = k;
        bondrings[i] = (uint8_t)(ring | (I(o, ctl->t_baroring) << 4));
    }
    i = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next, ++i) {
        atomp[i] = (AtomP)o;
        o->scratch.l = (long)i;
    }
    size_t at = 0;
    for (i = 0; i < na; ++i) {
        AtomP a = atomp[i];
        const int e = I(a, ctl->t_element);
        TargetView::Atom &va = atoms[i];
        va.element = (int16_t)(e < INT16_MIN ? INT16_MIN : e > INT16_MAX ? INT16_MAX : e);
        va.flags = (uint8_t)((I(a, ctl->t_aroring) > 0 ? TargetView::kAromatic : 0) |
                             (I(a, ctl->t_type) == ATYPE_NORMAL ? TargetView::kNormalAtom : 0) |
                             (e == 1 ? TargetView::kHydrogen : 0));
        va.nbonds = (uint8_t)a->nabonds;
        va.rings = (uint8_t)I(a, ctl->t_ring);
        va.arorings = (uint8_t)I(a, ctl->t_aroring);
        if (!(va.flags & TargetView::kNormalAtom)) blk->view.allNormal = false;
        va.adj = (uint16_t)at;
        for (int k = 0; k < a->nabonds; ++k) {
            BondP b = a->bonds[k];
            AtomP other = partnerOf(b, a);
            adj[at++] = {other && other->control == &ep->a ? (uint16_t)other->scratch.l : TargetView::kNone,
                         (uint16_t)b->scratch.l};
        }
    }
    size_t k = 0;
    for (const ControlP list : {&ep->a, &ep->b})
        for (ChemobjP o = list->first; o && k < saved.size(); o = o->next) o->scratch = saved[k++];
    blk->stamp = stampOf(ep);
    return blk;
}

}  // namespace

const TargetView *targetView(EnsP ep, const MatchControl *ctl) {
    if (!ep || ep->status.swapout) return nullptr;
    Registry &r = registry();
    // the ensemble's change counts are asked for before the lock, which would wait for their reads,
    // and come in while the table is read
    __builtin_prefetch(&ep->a.modcount);
    __builtin_prefetch(&ep->b.modcount);
    __builtin_prefetch(&ep->globmodcount);
    std::lock_guard<std::mutex> g(r.lock);
    Block *found = r.views.find(ep);
    // the arrays follow the head: asked for together with it (a view of a drug-like molecule with
    // its hydrogens spans some 30 lines; the walk reads mostly the first ones)
    if (found)
        for (int l = 1; l < 16; ++l) __builtin_prefetch((const char *)found + 64 * l);
    const Stamp now = stampOf(ep);
    if (Block *b = found) {
        if (b->stamp == now) return &b->view;
        if (!ctl) return nullptr;
    }
    if (!ctl) return nullptr;
    Block *b = make(ep, ctl);
    if (!b) {
        r.views.erase(ep);
    } else {
        r.views.put(ep, b);
    }
    r.count.store(r.views.size(), std::memory_order_relaxed);
    return b ? &b->view : nullptr;
}

const TargetView *currentTargetView(EnsP ep) { return targetView(ep, nullptr); }

void forgetTargetView(const void *ens) {
    Registry &r = registry();
    if (!ens || r.count.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> g(r.lock);
    if (r.views.erase(ens)) r.count.store(r.views.size(), std::memory_order_relaxed);
}

}  // namespace kvor::ss
