/* Shared pieces of the stereo code: the gathered inputs of the ranking trees and small value
 * helpers. */
#ifndef KVOR_CHEM_STEREOINT_H
#define KVOR_CHEM_STEREOINT_H

#include <vector>

#include "chem/chemutil.h"
#include "chem/tsstereo.h"
#include "objects/tsglobal.h"

/* Traces of the stereo code; the arguments are only evaluated when the category is on. */
#define STRACE(...)                                                      \
    do {                                                                 \
        if (globcontrol.trace & TRACE_STEREO) TStrace(TRACE_STEREO, __VA_ARGS__); \
    } while (0)

namespace kvor_stereo {

inline ChemobjP C(const void *p) { return (ChemobjP)p; }
inline int32_t I(const void *o, const PropAccess &pac) { return C(o)->pval[pac.slot].l; }
inline bool normal_bond(BondP b, const PropAccess &bt) { return (I(b, bt) & BTYPE_NORMAL) != 0; }
/* The other atom of a two-atom bond (null when a is not one of them). */
inline AtomP other_atom(BondP b, AtomP a) {
    if (!b || b->nbatoms < 2) return nullptr;
    return b->atoms[0] == a ? b->atoms[1] : b->atoms[1] == a ? b->atoms[0] : nullptr;
}
inline Stereo *tree_of(AtomP a) { return (Stereo *)C(a)->scratch.v; }

/* The tag bit that marks the atoms a tree has reached. Reserved once for a run of trees, it is
 * cleared after each tree on the atoms that tree marked only. */
struct TagBit {
    ControlP ctl = nullptr;
    int bit = -1;
    std::vector<AtomP> touched;
    TagBit() = default;
    TagBit(const TagBit &) = delete;
    TagBit &operator=(const TagBit &) = delete;
    ~TagBit() { release(); }
    bool reserve(ControlP atoms);
    void clear();
    void release();
};

/* The access records every tree computation needs, gathered before any tree hangs in a
 * scratch field (a computation started later could reuse the scratch fields). */
struct TreeInputs {
    PropAccess el, atype, btype, border, aposs, bposs, aroring, iso, acip, bcip, hn;
    StereoTreeInput in{};
    TagBit tag;
    TreeInputs() = default;
    TreeInputs(const TreeInputs &) = delete;
    TreeInputs &operator=(const TreeInputs &) = delete;
    /* Needs the inputs on the ensemble and reserves the tag bit (1, 0 on failure); mode 1 adds
     * the valid R/S and E/Z. */
    bool init(EnsP ep, ErrorFuncP errf, int mode);
};

/* Atom tree and bond trees with gathered inputs (the public functions gather them first). */
int build_atom_tree(const StereoTreeInput &in, TagBit &tag, AtomP atom, int *equal, int *undecided);
int build_bond_trees(const StereoTreeInput &in, TagBit &tag, AtomP a1, AtomP x1, AtomP a2, AtomP x2, int *r1,
                     int *r2);
/* The two ends of a double bond, each with the neighbour it excludes: the bond's atoms, or the
 * terminal atoms of an even cumulated chain (both atoms A_ALLENE 3) with their chain
 * neighbours. */
bool bond_ends(BondP b, PropAccess &allene, PropAccess &bt, PropAccess &bo, AtomP &a1, AtomP &x1, AtomP &a2,
               AtomP &x2);
/* Frees the tree that hangs in the atom's scratch field and clears the field. */
void free_tree(AtomP atom);

/* The inputs of the descriptor conversions: the tree inputs (descriptor mode when the named
 * descriptors are valid), the atom labels, A_ALLENE and, when it can be computed,
 * A_HYDROGENS_NEEDED. */
struct Conv {
    TreeInputs ti;
    PropAccess lab, allene, hn;
    bool implicit = false;
    bool init(EnsP ep, ErrorFuncP errf);
    /* The tree inputs for a mode (0 leaves the descriptors out of the signatures). */
    StereoTreeInput in(int mode) const {
        StereoTreeInput r = ti.in;
        r.mode = mode;
        return r;
    }
};

/* Conversion factors between the label descriptor and a named one: each named descriptor is
 * the label descriptor times the factor and back (0: cannot be derived). */
int rank_parity(Conv &cv, AtomP atom, int mode);
int bond_cip_factor(Conv &cv, BondP bond, int mode);
int bond_ct_factor(Conv &cv, BondP bond);
int dl_factor(Conv &cv, AtomP atom);
int collect_subst_parity(Conv &cv, int mode, AtomP e1, AtomP n1, AtomP e2, AtomP n2, int *parity);

/* Explicit and implicit hydrogens: the implicit ones are the hydrogens the atom still needs
 * (A_HYDROGENS_NEEDED), when that property is given. */
inline int implicit_h(AtomP a, const PropAccess *hneed) { return hneed ? I(a, *hneed) : 0; }

/* The atom's label (key property of the atom list); an implicit hydrogen (no atom) has the
 * highest. */
inline int label_of(AtomP a, const PropAccess &lab) { return a ? I(a, lab) : STEREO_NOLABEL; }

}  // namespace kvor_stereo

#endif
