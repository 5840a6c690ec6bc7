// Small inline helpers of the perception code: value access through access records, trace
// labels and the ring settings.
#ifndef KVOR_CHEM_PERCUTIL_H
#define KVOR_CHEM_PERCUTIL_H

#include <vector>

#include "kvor.h"
#include "chem/tsrings.h"

namespace kvor::chem {

inline int32_t ival(const void *obj, const PropAccess &pac) {
    const ChemobjP o = (ChemobjP)obj;
    return (pac.slot >= 0 && pac.slot < o->pvslot_alloc) ? o->pval[pac.slot].l : 0;
}
inline void setival(void *obj, const PropAccess &pac, int32_t v) {
    const ChemobjP o = (ChemobjP)obj;
    if (pac.slot >= 0 && pac.slot < o->pvslot_alloc) o->pval[pac.slot].l = v;
}
inline PropValueP pvalue(const void *obj, const PropAccess &pac) {
    const ChemobjP o = (ChemobjP)obj;
    return (pac.slot >= 0 && pac.slot < o->pvslot_alloc) ? &o->pval[pac.slot] : nullptr;
}
// Bond-type test: the bond's B_TYPE shares a bit with the mask.
inline bool btype_in(const void *bond, const PropAccess &btype, unsigned mask) {
    return ((unsigned)ival(bond, btype) & mask) != 0;
}
inline bool has_bit(const void *obj, int bit) {
    return bit >= 0 && (((ChemobjP)obj)->bits & (1u << bit)) != 0;
}
inline void set_bit(void *obj, int bit) { ((ChemobjP)obj)->bits |= (1u << bit); }

// The ensemble that owns an object of one of its lists, or none.
inline EnsP owner_ens(const void *obj) {
    const ChemobjP o = (ChemobjP)obj;
    if (!o || !o->control) return nullptr;
    return (EnsP)o->control->father;
}

// Saves the scratch values of a list's objects and puts them back when it goes out of scope: a
// computation on demand borrows them without changing what a caller keeps there. The values are
// kept in buffers of the thread that are used again by the next guard (guards nest as scopes do).
class ScratchGuard {
public:
    // Saves the scratch values of the list's members; this is often the first walk over them in a
    // while, so it streams the members into the cache ahead of itself (forEachMemberPrefetching).
    explicit ScratchGuard(ControlP ctl);
    ~ScratchGuard() {
        if (!ctl_) return;
        const PropValue *d = saved_->data();
        size_t k = 0;
        for (ChemobjP o = ctl_->first; o && k < count_; o = o->next) o->scratch = d[k++];
        give_back();
    }
    ScratchGuard(const ScratchGuard &) = delete;
    ScratchGuard &operator=(const ScratchGuard &) = delete;

private:
    static std::vector<PropValue> &take_buffer();
    static void give_back();
    ControlP ctl_;
    std::vector<PropValue> *saved_ = nullptr;
    size_t count_ = 0;
};

// Whether trace lines of the category are written (their arguments cost a look-up each).
inline bool tracing(unsigned bits) { return (globcontrol.trace & bits) != 0; }

// Label of an atom for traces (A_LABEL when attached, else its list position + 1).
long atom_label(AtomP ap);

// Which atoms and bonds (by list position) lie in a ring, from the bond graph alone: a bond of the
// ring-bond types lies in a ring exactly when it is no bridge of that graph, and an atom when one
// of its bonds does; this is what a ring perception would find, without perceiving the rings.
// False (nothing decided) for graphs where the two could differ: bonds of more or fewer than two
// atoms, two bonds between one pair of atoms, ring-bond types outside the molecule-bond types, and
// structures larger than the ring walk's depth.
bool ring_members(EnsP ep, const PropAccess &btype, std::vector<char> &atom_in_ring,
                  std::vector<char> &bond_in_ring);

// TSresolveChainSP2Atoms, with the ring atoms (by list position, from ring_members) when the
// caller has them already; without them, as TSresolveChainSP2Atoms finds them.
int resolve_chain_sp2(PropAccessP markerpac, PropAccessP flagpac, const std::vector<char> *ringAtoms);

}  // namespace kvor::chem

#endif
