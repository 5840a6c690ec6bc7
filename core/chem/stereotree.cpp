/* Ranking trees of the substituents of a stereo centre or of a double-bond end: spheres grown
 * one at a time, nodes signed by element, isotope, stereo possibility, descriptors and bond
 * kind, branches sorted by rank after every growth. */
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "chem/stereoint.h"
#include "chem/tshashcode.h"
#include "objects/tserror.h"

using namespace kvor_chem;
using namespace kvor_stereo;

namespace {

/* Bump allocation of the nodes and branch arrays of one tree; freed with the tree. Blocks and
 * tree holders of finished trees are kept for the next tree. */
class Arena {
public:
    ~Arena() { reset(); }
    void reset() {
        for (int i = 0; i < nblocks_; ++i) recycle(blocks_[i]);
        nblocks_ = 0;
        used_ = kBlock;
    }
    void *take(size_t n) {
        n = (n + 15) & ~size_t(15);
        if (n > kBlock) return nullptr;
        if (used_ + n > kBlock) {
            if (nblocks_ == kMaxBlocks) return nullptr;
            char *b = fresh();
            if (!b) return nullptr;
            blocks_[nblocks_++] = b;
            used_ = 0;
        }
        void *p = blocks_[nblocks_ - 1] + used_;
        used_ += n;
        return p;
    }

private:
    static constexpr size_t kBlock = 32768;
    static constexpr int kMaxBlocks = 4096; /* 128 MB: far beyond 7 spheres of 50 branches in practice */
    /* the kept blocks, freed at exit */
    struct Pool : std::vector<char *> {
        ~Pool() {
            for (char *b : *this) ::operator delete(b);
        }
    };
    static Pool &pool() {
        static Pool p;
        return p;
    }
    static char *fresh() {
        auto &p = pool();
        if (!p.empty()) {
            char *b = p.back();
            p.pop_back();
            return b;
        }
        return static_cast<char *>(::operator new(kBlock, std::nothrow));
    }
    static void recycle(char *b) {
        auto &p = pool();
        if (p.size() < 64) p.push_back(b);
        else ::operator delete(b);
    }
    char *blocks_[kMaxBlocks];
    int nblocks_ = 0;
    size_t used_ = kBlock;
};

/* The root of a tree with the storage of the whole tree; the root node comes first, so a root
 * pointer is the holder's address. */
struct RootHolder {
    Stereo root;
    Arena arena;
};

/* the kept holders, freed at exit */
struct Spares : std::vector<RootHolder *> {
    ~Spares();
};

Spares &spare_holders() {
    static Spares s;
    return s;
}

Spares::~Spares() {
    for (RootHolder *h : *this) delete h;
}

RootHolder *new_holder() {
    auto &s = spare_holders();
    if (!s.empty()) {
        RootHolder *h = s.back();
        s.pop_back();
        return h;
    }
    return new (std::nothrow) RootHolder;
}

void free_holder(RootHolder *h) {
    h->arena.reset();
    auto &s = spare_holders();
    if (s.size() < 16) s.push_back(h);
    else delete h;
}

Arena &arena_of(Stereo *node) {
    while (node->prev) node = node->prev;
    return reinterpret_cast<RootHolder *>(node)->arena;
}

int label_for_trace(AtomP a) {
    EnsP ep = a && C(a)->control ? (EnsP)C(a)->control->father : nullptr;
    if (!ep) return 0;
    PropAccess lab;
    if (!TSgetLabelPacOfControl(&ep->a, nullptr, &lab) || lab.slot < 0 || lab.slot >= C(a)->pvslot_alloc) return 0;
    return I(a, lab);
}

inline bool possible(int v) { return v != STEREO_NO && v != STEREO_CHECKNO; }

/* The signature of a node for neighbour n reached through bond b, without the bit of the first
 * node. */
uint32_t signature(const StereoTreeInput &in, AtomP n, BondP b, bool aromatic) {
    uint32_t s = (uint32_t)I(n, *in.element) << 24;
    if (in.isotope) s += (uint32_t)I(n, *in.isotope) * 65536u;
    if (possible(I(n, *in.aposs))) s |= STEREOSIG_POSSATOM;
    if (possible(I(b, *in.bposs))) s |= STEREOSIG_POSSBOND;
    if (in.mode) {
        if (in.bcip) s |= ((uint32_t)(I(b, *in.bcip) + 2) & 3u) << 12;
        if (in.acip) s |= ((uint32_t)(I(n, *in.acip) + 2) & 3u) << 10;
    }
    if (aromatic) s |= STEREOSIG_AROMATIC;
    return s;
}

/* One sphere added below a node; touched (when given) collects the atoms newly tagged. */
struct Growth {
    const StereoTreeInput &in;
    AtomP excluded;
    int bit, level, count;
    std::vector<AtomP> *touched;
};

int compare(const Stereo *t1, const Stereo *t2, int stop, int ignore) {
    if (!t1 || !t2) return t1 ? 1 : t2 ? -1 : 0;
    constexpr uint32_t kStereoBits = 0xFC00u, kPossBits = STEREOSIG_POSSATOM | STEREOSIG_POSSBOND;
    uint32_t s1 = t1->sig & ~kStereoBits, s2 = t2->sig & ~kStereoBits;
    if (s1 != s2) return s1 > s2 ? 1 : -1;
    const int n = t1->nsuc < t2->nsuc ? t1->nsuc : t2->nsuc;
    bool undecided = false;
    for (int k = 0; k < n; ++k) {
        const int r = compare(t1->sucs[k], t2->sucs[k], stop, ignore);
        if (r == 1 || r == -1) return r;
        if (r == -2) undecided = true;
    }
    if (t1->nsuc != t2->nsuc) return t1->nsuc > t2->nsuc ? 1 : -1;
    if (!ignore) {
        s1 = t1->sig & ~kPossBits;
        s2 = t2->sig & ~kPossBits;
        if (s1 != s2) return s1 > s2 ? 1 : -1;
    }
    if (stop) return 0;
    return ((t1->sig | t2->sig) & kPossBits) || undecided ? -2 : 0;
}

/* Sorts a node's branches into decreasing rank: an exchange of neighbours wherever the
 * structures rank the later one higher, or, when they tie, the descriptors do. The order compared
 * is a lexicographic one over the subtrees, so insertion (a stable sort, as the exchange of
 * neighbours is) gives the same order with fewer comparisons. Without descriptors in the
 * signatures (structure mode) the second comparison can only tie and is left out. */
void sort_node(Stereo *node, bool descriptors) {
    const int n = node->nsuc;
    if (n < 2) return;
    STRACE("sorting stereo tree");
    auto lower = [&](const Stereo *a, const Stereo *b) {
        int r = compare(a, b, 1, 1);
        if (r == 0 && descriptors) r = compare(a, b, 1, 0);
        return r == -1;
    };
    for (int i = 1; i < n; ++i) {
        Stereo *t = node->sucs[i];
        const unsigned char ad = node->added[i], nw = node->newatoms[i];
        int j = i;
        for (; j > 0 && lower(node->sucs[j - 1], t); --j) {
            node->sucs[j] = node->sucs[j - 1];
            node->added[j] = node->added[j - 1];
            node->newatoms[j] = node->newatoms[j - 1];
        }
        node->sucs[j] = t;
        node->added[j] = ad;
        node->newatoms[j] = nw;
    }
}

int grow(Stereo *node, Growth &g) {
    bool reached = false;
    const int before = g.count;
    if (node->level == g.level - 1) {
        if (!(node->sig & STEREOSIG_REAL) || node->nsuc || !node->atom) return 1;
        const StereoTreeInput &in = g.in;
        AtomP a = node->atom;
        STRACE("expand in level %d around atom %d", g.level, label_for_trace(a));
        AtomP parent = node->prev ? node->prev->atom : nullptr;
        const int implicit = in.hydrogens ? std::max(0, (int)I(a, *in.hydrogens)) : 0;
        /* room for the branches: at most three per bond and one per implicit hydrogen, and
         * STEREO_MAXSUC */
        const int cap = std::min(STEREO_MAXSUC, 3 * (int)a->nabonds + implicit);
        if (!cap) return 1;
        Arena &ar = arena_of(node);
        auto *nodes = static_cast<Stereo *>(ar.take(sizeof(Stereo) * (size_t)cap));
        auto **sucs = static_cast<Stereo **>(ar.take(sizeof(Stereo *) * (size_t)cap));
        auto *flags = static_cast<unsigned char *>(ar.take(2 * (size_t)cap));
        if (!nodes || !sucs || !flags) return 0;
        int k = 0;
        for (int i = 0; i < (int)a->nabonds && k < cap; ++i) {
            BondP b = a->bonds[i];
            if (!b || !normal_bond(b, *in.btype)) continue;
            AtomP n = other_atom(b, a);
            if (!n || n == g.excluded || n == parent || I(n, *in.atype) != ATYPE_NORMAL) continue;
            if (!(C(n)->bits & (1u << g.bit))) {
                C(n)->bits |= 1u << g.bit;
                if (g.touched) g.touched->push_back(n);
                reached = true;
                STRACE("added NEW atom %d element %d", label_for_trace(n), I(n, *in.element));
            }
            const bool aromatic = I(b, *in.aroring) > 0;
            const int units = aromatic ? 1 : std::max(1, (int)I(b, *in.border));
            const uint32_t sig = signature(in, n, b, aromatic);
            for (int u = 0; u < units && k < cap; ++u, ++k) {
                nodes[k] = Stereo{u == 0 ? sig | STEREOSIG_REAL : sig, n, g.level, 0, nullptr, nullptr, nullptr, node};
                sucs[k] = &nodes[k];
                flags[k] = 1;
                flags[cap + k] = reached;
                ++g.count;
            }
        }
        /* implicit hydrogens: leaves as explicit hydrogens would be, each new */
        for (int h = 0; h < implicit && k < cap; ++h, ++k) {
            reached = true;
            nodes[k] = Stereo{(1u << 24) | STEREOSIG_REAL, nullptr, g.level, 0, nullptr, nullptr, nullptr, node};
            sucs[k] = &nodes[k];
            flags[k] = 1;
            flags[cap + k] = 1;
            ++g.count;
        }
        if (!k) return 1;
        node->sucs = sucs;
        node->added = flags;
        node->newatoms = flags + cap;
        node->nsuc = k;
    } else if (node->level < g.level - 1) {
        for (int i = 0; i < node->nsuc; ++i) {
            const int was = g.count;
            const int r = grow(node->sucs[i], g);
            if (!r) return 0;
            node->added[i] = g.count > was;
            if (r == 2) reached = true;
            node->newatoms[i] = reached;
        }
    }
    /* a node below which nothing grew keeps its order */
    if (g.count > before) sort_node(node, g.in.mode != 0);
    return reached ? 2 : 1;
}

/* Whether a subtree cannot grow: every leaf is a duplicate, an implicit hydrogen, or an atom
 * without other neighbours to expand to. */
bool closed(const Stereo *node, const StereoTreeInput &in, AtomP excluded) {
    if (node->nsuc) {
        for (int k = 0; k < node->nsuc; ++k)
            if (!closed(node->sucs[k], in, excluded)) return false;
        return true;
    }
    if (!(node->sig & STEREOSIG_REAL) || !node->atom) return true;
    AtomP a = node->atom, parent = node->prev ? node->prev->atom : nullptr;
    if (in.hydrogens && I(a, *in.hydrogens) > 0) return false;
    for (int i = 0; i < (int)a->nabonds; ++i) {
        BondP b = a->bonds[i];
        if (!b || !normal_bond(b, *in.btype)) continue;
        AtomP n = other_atom(b, a);
        if (n && n != excluded && n != parent && I(n, *in.atype) == ATYPE_NORMAL) return false;
    }
    return true;
}

/* An end's ranking: the comparison of its consecutive branches up to the first tie or
 * undecided pair; 1 with at most one branch. */
int end_ranking(const Stereo *t) {
    if (!t || t->nsuc <= 1) return 1;
    int r = 1;
    for (int k = 0; k + 1 < t->nsuc; ++k) {
        r = compare(t->sucs[k], t->sucs[k + 1], 0, 0);
        if (r == 0 || r == -2) break;
    }
    return r;
}

inline bool decided(int r) { return r == 1 || r == -1; }

}  // namespace

namespace kvor_stereo {

bool TreeInputs::init(EnsP ep, ErrorFuncP errf, int mode) {
    if (!ep) return false;
    if (!TSneedMulti(ep, errf, (PropCode)A_ELEMENT, 0u, &el, (PropCode)A_TYPE, 0u, &atype, (PropCode)B_TYPE, 0u,
                     &btype, (PropCode)B_ORDER, 0u, &border, (PropCode)A_POSS_STEREO, 0u, &aposs,
                     (PropCode)B_POSS_STEREO, 0u, &bposs, (PropCode)B_ARORING_COUNT, 0u, &aroring, (PropCode)0))
        return false;
    if (!tag.reserve(&ep->a)) return false;
    in = StereoTreeInput{&el, &atype, &btype, &border, &aposs, &bposs, &aroring, nullptr, nullptr, nullptr, mode, nullptr};
    if (TSneed((PropCode)A_HYDROGENS_NEEDED, ep, 0, nullptr, &hn)) in.hydrogens = &hn;
    if (have_valid(A_ISOTOPE, &ep->a, &iso)) in.isotope = &iso;
    if (mode) {
        if (have_valid(A_CIPSTEREO, &ep->a, &acip)) in.acip = &acip;
        if (have_valid(B_CIPSTEREO, &ep->b, &bcip)) in.bcip = &bcip;
    }
    return true;
}

bool bond_ends(BondP b, PropAccess &allene, PropAccess &bt, PropAccess &bo, AtomP &a1, AtomP &x1, AtomP &a2,
               AtomP &x2) {
    if (!b || b->nbatoms != 2 || !b->atoms[0] || !b->atoms[1]) return false;
    a1 = b->atoms[0];
    a2 = b->atoms[1];
    x1 = a2;
    x2 = a1;
    if (I(a1, allene) == ALLENE_EVEN && I(a2, allene) == ALLENE_EVEN) {
        AtomP e1 = nullptr, n1 = nullptr, e2 = nullptr, n2 = nullptr;
        if (TSgetAlleneAtoms(a1, &allene, &bt, &bo, nullptr, &e1, &n1, &e2, &n2) && e1 && e2 && n1 && n2) {
            a1 = e1;
            x1 = n1;
            a2 = e2;
            x2 = n2;
        }
    }
    return true;
}

void free_tree(AtomP atom) {
    if (!atom) return;
    TSdestroyStereoTree(tree_of(atom));
    C(atom)->scratch.v = nullptr;
}

bool TagBit::reserve(ControlP atoms) {
    release();
    bit = atoms ? TSreserveBitSlot(atoms, 0) : -1;
    ctl = bit >= 0 ? atoms : nullptr;
    touched.clear();
    return bit >= 0;
}

void TagBit::clear() {
    for (AtomP a : touched) C(a)->bits &= ~(1u << bit);
    touched.clear();
}

void TagBit::release() {
    if (bit < 0) return;
    clear();
    TSreleaseBitSlot(ctl, bit);
    bit = -1;
    ctl = nullptr;
}

static int grow_atom(const StereoTreeInput &in, TagBit &tag, AtomP atom, int level, AtomP excluded) {
    if (!atom || level >= STEREO_MAXLEVEL + 1) return 0;
    Stereo *root = tree_of(atom);
    if (!root) {
        RootHolder *h = new_holder();
        if (!h) return 0;
        h->root = Stereo{STEREOSIG_REAL, atom, 0, 0, nullptr, nullptr, nullptr, nullptr};
        root = &h->root;
        C(atom)->scratch.v = root;
        if (!(C(atom)->bits & (1u << tag.bit))) {
            C(atom)->bits |= 1u << tag.bit;
            tag.touched.push_back(atom);
        }
    }
    Growth g{in, excluded, tag.bit, level, 0, &tag.touched};
    return grow(root, g);
}

int build_atom_tree(const StereoTreeInput &in, TagBit &tag, AtomP atom, int *equal, int *undecided) {
    int eq = 0, un = 0;
    if (equal) *equal = 0;
    if (undecided) *undecided = 0;
    if (!atom || tag.bit < 0) return 0;
    C(atom)->scratch.v = nullptr;
    STRACE("build stereo tree around atom %d", label_for_trace(atom));
    int result = 0;
    for (int level = 1;; ++level) {
        const int res = grow_atom(in, tag, atom, level, atom);
        STRACE("level %d expanded, res = %d", level, res);
        if (!res && in.mode == 0) break;
        Stereo *root = tree_of(atom);
        if (!root) break;
        const bool fresh = res == 2;
        const int ignore = in.mode == 0 || fresh;
        bool final_tie = false;
        eq = un = 0;
        for (int i = 0; i < root->nsuc && !final_tie; ++i)
            for (int j = i + 1; j < root->nsuc; ++j) {
                const int r = compare(root->sucs[i], root->sucs[j], 0, ignore);
                STRACE("compare subtree %d(added:%d,new:%d) and %d(added:%d,new:%d): %d", i, root->added[i],
                       root->newatoms[i], j, root->added[j], root->newatoms[j], r);
                if (r == 0) {
                    eq = 1;
                    const bool ai = root->added[i], aj = root->added[j];
                    if ((!ai && !aj) || (ai && aj && !root->newatoms[i] && !root->newatoms[j])) {
                        final_tie = true;
                        break;
                    }
                    /* Two equal subtrees that cannot grow any more tie for good in the next
                     * level, where neither grows; structure mode compares them there as here,
                     * so the tie is final now (the next level would be grown for nothing). */
                    if (in.mode == 0 && fresh && level < STEREO_MAXLEVEL && closed(root->sucs[i], in, atom) &&
                        closed(root->sucs[j], in, atom)) {
                        final_tie = true;
                        break;
                    }
                } else if (r == -2) {
                    un = 1;
                }
            }
        if (!eq && !un) {
            result = 1;
            break;
        }
        if (fresh && !final_tie) continue;
        if (final_tie) {
            result = 1;
            un = 0;
        }
        break;
    }
    tag.clear();
    if (equal) *equal = eq;
    if (undecided) *undecided = un;
    return result;
}

int build_bond_trees(const StereoTreeInput &in, TagBit &tag, AtomP a1, AtomP x1, AtomP a2, AtomP x2, int *r1,
                     int *r2) {
    int k1 = 0, k2 = 0, result = 0;
    if (a1 && a2 && tag.bit >= 0) {
        C(a1)->scratch.v = nullptr;
        C(a2)->scratch.v = nullptr;
        bool can1 = true, can2 = true;
        for (int level = 1;; ++level) {
            bool failed = false;
            if (can1 && !decided(k1)) {
                const int res = grow_atom(in, tag, a1, level, x1);
                if (!res) failed = true;
                can1 = res == 2;
                k1 = end_ranking(tree_of(a1));
            }
            if (!failed && can2 && !decided(k2)) {
                const int res = grow_atom(in, tag, a2, level, x2);
                if (!res) failed = true;
                can2 = res == 2;
                k2 = end_ranking(tree_of(a2));
            }
            if (decided(k1) && decided(k2)) {
                result = 1;
                break;
            }
            if (failed || !((can1 && !decided(k1)) || (can2 && !decided(k2)))) break;
        }
        tag.clear();
    }
    if (r1) *r1 = k1;
    if (r2) *r2 = k2;
    return result;
}

}  // namespace kvor_stereo

extern "C" {

int TSgrowStereoSphere(Stereo *node, AtomP excluded, int tagbit, int level, int *newcount, const StereoTreeInput *in) {
    if (!node || !in || tagbit < 0 || tagbit > 31) return 0;
    Growth g{*in, excluded, tagbit, level, 0, nullptr};
    const int r = grow(node, g);
    if (newcount) *newcount += g.count;
    return r;
}

int TSgrowAtomSphere(AtomP atom, int tagbit, int level, AtomP excluded, int mode) {
    if (!atom || !C(atom)->control || tagbit < 0 || tagbit > 31) return 0;
    TreeInputs ti;
    if (!ti.init((EnsP)C(atom)->control->father, nullptr, mode)) return 0;
    /* the caller's tag bit: the atoms it marks stay marked */
    ti.tag.release();
    TagBit tag;
    tag.bit = tagbit;
    const int r = grow_atom(ti.in, tag, atom, level, excluded);
    tag.touched.clear();
    tag.bit = -1;
    return r;
}

int TScompareStereoTree(const Stereo *t1, const Stereo *t2, int stop, int ignore) {
    return compare(t1, t2, stop, ignore);
}

void TSsortStereoTree(Stereo *node) {
    if (node) sort_node(node, true);
}

void TSdestroyStereoTree(Stereo *node) {
    /* the nodes of a tree live in its root's storage: freeing the root frees them all */
    if (node && !node->prev) free_holder(reinterpret_cast<RootHolder *>(node));
}

int TSbuildAtomStereoTree(AtomP atom, int *equal, int *undecided, int mode) {
    if (equal) *equal = 0;
    if (undecided) *undecided = 0;
    if (!atom || !C(atom)->control) return 0;
    TreeInputs ti;
    if (!ti.init((EnsP)C(atom)->control->father, nullptr, mode)) return 0;
    return build_atom_tree(ti.in, ti.tag, atom, equal, undecided);
}

int TSbuildBondStereoTree(AtomP a1, AtomP x1, AtomP a2, AtomP x2, int *r1, int *r2, int mode) {
    if (r1) *r1 = 0;
    if (r2) *r2 = 0;
    if (!a1 || !a2 || !C(a1)->control) return 0;
    TreeInputs ti;
    if (!ti.init((EnsP)C(a1)->control->father, nullptr, mode)) return 0;
    return build_bond_trees(ti.in, ti.tag, a1, x1, a2, x2, r1, r2);
}

}  // extern "C"
