/* Atom, bond, molecule and ensemble hash codes: 64-bit codes independent of the storage order of
 * atoms and bonds. Every step, with its word arithmetic and tie-breaks, fixes the numbers that
 * stored codes are compared with, so nothing here may be reordered or "simplified". */
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chem/chemutil.h"
#include "chem/tshashcode.h"
#include "objects/tsglobal.h"

using namespace kvor_chem;

// Derives the codes level by level. get_ahash seeds atoms with products of table primes and mixes
// in their ligands, get_bhash starts from the atom codes, TSgetMolHash folds atom codes into
// molecules and get_ehash folds molecules into the ensemble. Each function requests its input
// properties first and then works on value slots. The objects' scratch fields are shared: they
// hold list indices while neighbour lists are built and ring sums while paths are walked, so these
// uses have to follow one another. Combination is by XOR, with rotations that keep equal
// contributions from cancelling.
const int32_t prime[HASH_NPRIMES] = {
#include "hashprimes.inc"
};

namespace {

// Only the low five bits of the count are used, so 32 acts as 0 and leaves x as it is; a plain C++
// shift of a 32-bit word by 32 would be undefined.
inline uint32_t shl(uint32_t x, uint32_t c) { return (c & 31u) ? x << (c & 31u) : x; }
inline uint32_t shr(uint32_t x, uint32_t c) { return (c & 31u) ? x >> (c & 31u) : x; }

// A left shift by one in which the bit entering at the bottom is bit 63 XOR bit 12. S64 is the
// same step on a joined word, and the two must stay equal.
inline Uint8 S(Uint8 v) {
    const uint32_t f = ((v.h >> 31) ^ (v.l >> 12)) & 1u;
    return Uint8{(v.l << 1) | f, (v.h << 1) | (v.l >> 31)};
}

inline Uint8 R(Uint8 v, uint32_t n) {
    if (n == 0) return v;
    // For n = 33, a is 1 and b is 31, which rotates the 64 bits left by one. For n = 32 both are
    // 0, so each word becomes l | h; n = 0 needs the early return to escape that.
    const uint32_t a = n & 31u, b = (32u - n) & 31u;
    return Uint8{shl(v.l, a) | shr(v.h, b), shl(v.h, a) | shr(v.l, b)};
}

/* The same two steps on the code as one 64-bit word, high word above the low one. */
inline uint64_t w64(Uint8 v) { return ((uint64_t)v.h << 32) | v.l; }
inline Uint8 u8(uint64_t v) { return Uint8{(uint32_t)v, (uint32_t)(v >> 32)}; }
inline uint64_t S64(uint64_t v) { return (v << 1) | (((v >> 63) ^ (v >> 12)) & 1u); }
/* R: a rotation by n mod 32, except that a non-zero multiple of 32 ORs the two words into both */
inline uint64_t R64(uint64_t v, uint32_t n) {
    if (n == 0) return v;
    if ((n & 31u) == 0) {
        const uint64_t o = (v | (v >> 32)) & 0xffffffffu;
        return o | (o << 32);
    }
    return std::rotl(v, (int)(n & 31u));
}

/* The refinement's own step: the code shifted until the step count k reaches 1 + the low two bits
 * (at most four steps). The k bits shifted in are bits 63 ^ 12, 62 ^ 11, ... of the code, so k
 * follows from the lowest bit of the code and those four bits, and the result is one shift. */
constexpr unsigned steps_of(unsigned idx) {
    // Bit 4 of idx is the lowest bit of the code, and the incoming bits follow from bit 3 down.
    // After one step the low two bits are v0 and f1, after two f1 and f2, after three f2 and f3.
    // So idx 0 stops after 1 step, 16 after 2, 8 after 3 and 15 after 4.
    const unsigned v0 = idx >> 4, f1 = (idx >> 3) & 1u, f2 = (idx >> 2) & 1u, f3 = (idx >> 1) & 1u;
    return !v0 && !f1 ? 1u : !f1 ? 2u : !(f2 && f3) ? 3u : 4u;
}
constexpr auto kSteps = [] {
    std::array<uint8_t, 32> t{};
    for (unsigned i = 0; i < 32; ++i) t[i] = (uint8_t)steps_of(i);
    return t;
}();
inline uint64_t shift_steps(uint64_t v) {
    // All four incoming bits can be taken from the unshifted code, because within four steps no
    // bit that was shifted in reaches position 12 or 63.
    const unsigned f = (unsigned)((v >> 60) ^ (v >> 9)) & 15u;
    const unsigned k = kSteps[((unsigned)(v & 1u) << 4) | f];
    // The first k incoming bits sit at the top of f, so this shift puts them in the emptied places
    // in the order single steps would. The code 1 has f = 0 and index 16, so k = 2 and the result
    // is 4.
    return (v << k) | (f >> (4u - k));
}

inline bool eq(Uint8 a, Uint8 b) { return a.l == b.l && a.h == b.h; }
inline Uint8 x(Uint8 a, Uint8 b) { return Uint8{a.l ^ b.l, a.h ^ b.h}; }
inline Uint8 &code(ChemobjP cp, int slot) { return cp->pval[slot].h; }
inline ChemobjP C(void *p) { return (ChemobjP)p; }
inline int I(ChemobjP cp, const PropAccess &pac) { return cp->pval[pac.slot].l; }

// An index outside the table gives 1, which leaves a product unchanged.
inline int P(int idx) { return idx >= 0 && idx < HASH_NPRIMES ? prime[idx] : 1; }

/* Walk steps allowed for the ring paths of one start atom or bond. Beyond, the maximum path
 * length is lowered for the whole ensemble (the count of paths from an object does not depend on
 * the storage order, so the lowered length does not either). */
constexpr long kPathBudget = 60000;

bool bond_ok(BondP b, const PropAccess &bt, unsigned mask) {
    return bt.slot >= 0 && (C(b)->pval[bt.slot].u & mask);
}

// Keeps the order of the linked list. For molecules this matters, since A_MOL_NUMBER minus 1 is
// used as an index into the result.
template <class T> std::vector<ChemobjP> list_of(const T &ctl) {
    std::vector<ChemobjP> v;
    v.reserve(ctl.n);
    for (ChemobjP cp = ctl.first; cp; cp = cp->next) v.push_back(cp);
    return v;
}

/* Numbers the objects of a list in their scratch fields (0, 1, ...). */
void number_scratch(const std::vector<ChemobjP> &objs) {
    for (size_t i = 0; i < objs.size(); ++i) {
        objs[i]->scratch = pv_null;
        objs[i]->scratch.l = (int32_t)i;
    }
}

/* Depth-1 ligands of every atom (by index), through bonds whose type is in the mask; all on
 * sphere 1. */
struct Ligands {
    // The ligands of atom i run from idx[start[i]] up to, but not including, idx[start[i + 1]],
    // with sphere parallel to idx. Two equal start values mean no ligands, and one extra start
    // closes the last list.
    std::vector<int> start, idx, sphere;
    // number_scratch must have run on the same atom list, since ligands are read from the scratch
    // fields as indices.
    void build(const std::vector<ChemobjP> &atoms, const PropAccess &bt, unsigned mask) {
        start.resize(atoms.size() + 1);
        size_t cap = 0;
        // A first estimate of one ligand per bond. Bonds of more than two atoms give more, which
        // the growth check in the loop covers.
        for (ChemobjP a : atoms) cap += (size_t)((AtomP)a)->nabonds;
        idx.resize(cap);
        size_t at = 0;
        for (size_t i = 0; i < atoms.size(); ++i) {
            start[i] = (int)at;
            AtomP a = (AtomP)atoms[i];
            for (int k = 0; k < (int)a->nabonds; ++k) {
                BondP b = a->bonds[k];
                if (!b || !bond_ok(b, bt, mask)) continue;
                if (at + (size_t)b->nbatoms > idx.size()) idx.resize(2 * idx.size() + (size_t)b->nbatoms);
                for (int j = 0; j < (int)b->nbatoms; ++j) {
                    AtomP y = b->atoms[j];
                    if (y && y != a) idx[at++] = C(y)->scratch.l;
                }
            }
        }
        start[atoms.size()] = (int)at;
        idx.resize(at);
        sphere.assign(at, 1);
    }
};

/* ---- ring paths ---- */

struct PathWork {
    // pc is later pointed at levcnt and apath of this same object, so a PathWork must not be
    // copied or moved once set up. The 30 entries match the largest maxdepth used and the len < 30
    // test in the path callbacks.
    PathControl pc{};
    int levcnt[30]{};
    AtomP apath[30]{};
};

/* Walks from a to target (a itself for cycles) under the current maximum depth; false when the
 * step budget ran out. Interruption counts as failure of the computation (returned in *stop). */
bool bounded_walk(PathWork &w, AtomP a, AtomP target, bool *stop) {
    // Counts and steps start afresh for each walk, but the ring sum in the scratch field does not:
    // the caller has to clear it before a repeated attempt.
    std::memset(w.levcnt, 0, sizeof w.levcnt);
    w.pc.steps = 0;
    const int r = TSwalkPaths(a, target, &w.pc, 0);
    if (r) return true;
    if (globcontrol.interrupted) *stop = true;
    return false;
}

// Gives the largest listed length below depth: 30 leads to 24 and 5 to 4, while 4 or less gives 3.
int next_depth(int depth) {
    static const int steps[] = {30, 24, 20, 16, 13, 11, 9, 8, 7, 6, 5, 4};
    for (int d : steps)
        if (d < depth) return d;
    return 3;
}

}  // namespace

extern "C" {

Uint8 TShashShift(Uint8 v) { return S(v); }
Uint8 TShashRotate(Uint8 v, uint32_t n) { return R(v, n); }

int TShashChargeTerm(double charge) {
    /* (charge + 3) * 5 in the 64-bit significand of the x87 extended type: exact for every
     * charge that arises, so -0.2 (stored slightly below) gives 13 and not 14. */
    volatile long double q = ((long double)charge + 3.0L) * 5.0L;
    // The cast cuts toward zero: charge 0 gives 15, 1 gives 20 and -4 gives -5.
    return (int)q;
}

// Adds one path of length len to the start atom's scratch sum: its code rotated by levcnt[len],
// XOR its code rotated by len. The code itself is only read, so a repeated walk begins from the
// same value. Returns 1 even when a bad argument makes it add nothing.
int path_ahash_func(PathControl *pc, int len) {
    if (!pc || !pc->start_atom || !pc->pac_pass || len < 0 || len >= 30) return 1;
    ChemobjP s = C(pc->start_atom);
    const Uint8 v = code(s, pc->pac_pass->slot);
    const uint32_t m = pc->levcnt ? (uint32_t)pc->levcnt[len] : 0;
    s->scratch.h = x(x(s->scratch.h, R(v, m)), R(v, (uint32_t)len));
    return 1;
}

// Bond counterpart of path_ahash_func, using the two slot codes of the start bond. The code with
// the smaller low word is rotated by the path count and the other by the length, whichever slot it
// is in: with U.l = 5 and W.l = 9, U turns by m and W by len.
int path_bhash_func(PathControl *pc, int len) {
    if (!pc || !pc->start_bond || !pc->pac_pass || len < 0 || len >= 30) return 1;
    ChemobjP b = C(pc->start_bond);
    const Uint8 U = code(b, pc->pac_pass->slot), W = code(b, pc->pac_pass->slot + 1);
    const uint32_t m = pc->levcnt ? (uint32_t)pc->levcnt[len] : 0;
    if (W.l > U.l) b->scratch.h = x(x(b->scratch.h, R(U, m)), R(W, (uint32_t)len));
    else b->scratch.h = x(x(b->scratch.h, R(W, m)), R(U, (uint32_t)len));
    return 1;
}

// Computes atom codes from start values, then 32 refinement rounds. Stereo variants multiply
// descriptor primes into the start values, A_HASHZ takes its ligands with their spheres from
// TSgetExtendedAtomLigands, and the X variants go on with ring paths and extra rounds. Returns 0
// when a needed property fails or a walk is interrupted.
int get_ahash(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    ErrorFuncP errf = pac->errf;
    const int pid = pid_of(pac);
    const bool ext = pid == A_HASHX || pid == A_HASHSX;
    const bool stereo = pid == A_HASHS || pid == A_HASHSX;
    const bool sphere = pid == A_HASHZ;
    const unsigned molbond = globcontrol.molbond;
    PropAccess hc, nb, el, eq_, na, mn, bt, hs, bhs, per;
    for (PropAccess *p : {&hc, &nb, &el, &eq_, &na, &mn, &bt, &hs, &bhs, &per}) TSinitPac(p, errf);
    if (!TSneedMulti(ep, errf, (PropCode)A_HCOUNT, 0u, &hc, (PropCode)A_ALL_NEIGHBORS, 0u, &nb, (PropCode)A_ELEMENT,
                     0u, &el, (PropCode)A_EQUIL_CHARGE, 0u, &eq_, (PropCode)A_MOL_NUMBER, 0u, &mn,
                     (PropCode)M_NATOMS, 0u, &na, (PropCode)B_TYPE, 0u, &bt, (PropCode)0))
        return 0;
    if (stereo && !TSneedMulti(ep, errf, (PropCode)A_HASHSTEREO, 0u, &hs, (PropCode)B_HASHSTEREO, 0u, &bhs,
                               (PropCode)0))
        return 0;
    if (ext && !TSneed(A_PERIPHERAL, ep, 0, errf, &per)) return 0;
    if (!scope_ready(*pac)) return 0;
    const int slot = pac->slot;
    std::vector<ChemobjP> atoms = list_of(ep->a);
    std::vector<ChemobjP> mols = list_of(ep->m);
    const size_t n = atoms.size();
    // Both ways of filling the ligand lists read these indices, so the numbering comes first.
    number_scratch(atoms);

    /* 1. initial codes and ligand lists */
    std::vector<char> insc(n);
    std::vector<int> scoped;
    int n_branch = 0;
    Ligands lig;
    if (!sphere) lig.build(atoms, bt, molbond);
    else {
        lig.start.assign(n + 1, 0);
        std::vector<AtomP> out;
        std::vector<int> lev;
        for (size_t i = 0; i < n; ++i) {
            // Written before the scope test, so that a skipped atom still gets a valid, empty
            // range.
            lig.start[i] = (int)lig.idx.size();
            if (!in_scope(atoms[i], pac)) continue;
            const int cap = 8 * TSestimateNumberOfLigandsSphere2((AtomP)atoms[i]);
            if (cap <= 0) continue;
            out.assign((size_t)cap, nullptr);
            lev.assign((size_t)cap, 0);
            const int got = TSgetExtendedAtomLigands((AtomP)atoms[i], 3, 1, molbond, errf, cap, out.data(), lev.data());
            for (int k = 0; k < got; ++k) {
                lig.idx.push_back(C(out[(size_t)k])->scratch.l);
                lig.sphere.push_back(lev[(size_t)k]);
            }
        }
        lig.start[n] = (int)lig.idx.size();
    }
    for (size_t i = 0; i < n; ++i) {
        ChemobjP a = atoms[i];
        if (!in_scope(a, pac)) continue;
        insc[i] = 1;
        scoped.push_back((int)i);
        if (((AtomP)a)->nabonds > 1) ++n_branch;
        const int HC = I(a, hc), NB = I(a, nb);
        const int Q = TShashChargeTerm(a->pval[eq_.slot].d);
        // Q % 29 keeps the sign of Q, so qi starts between -8 and 48. Charge 0 gives Q = 15 and
        // index 35; charge -8 gives Q = -25 and -5, which the next line turns into 24.
        int qi = 20 + Q % 29;
        if (qi < 0) qi += 29; /* charges at or below -7.2: kept inside the table */
        // For counts of zero or more the first factor uses entries 0 to 6 and the second 7 to 19,
        // while charges from -3 upward use 20 to 48. The unsigned product wraps modulo 2^32.
        uint32_t l = (uint32_t)P(HC % 7) * (uint32_t)P(7 + NB % 13) * (uint32_t)P(qi);
        if (stereo) {
            const int s = I(a, hs);
            // A zero descriptor leaves the product alone; 1 takes entry 51 and -1 entry 49.
            if (s) l *= (uint32_t)P(50 + s);
            AtomP ap = (AtomP)a;
            for (int k = 0; k < (int)ap->nabonds; ++k) {
                if (!ap->bonds[k]) continue;
                const int bs = I(C(ap->bonds[k]), bhs);
                if (bs) {
                    l *= (uint32_t)P(53 + bs);
                    break;
                }
            }
        }
        const int EL = I(a, el);
        const int mol = I(a, mn);
        // Molecule numbers start at 1. A number outside the list gives NA = 0 and so entry 168.
        const int NA = mol >= 1 && (size_t)mol <= mols.size() ? I(mols[(size_t)mol - 1], na) : 0;
        const uint32_t h = (uint32_t)P(55 + (EL - 1) % 113) * (uint32_t)P(168 + NA % 257);
        code(a, slot) = Uint8{l, h};
    }

    /* 2. refinement, on the codes as 64-bit words (high word above the low one): the shift step
     * and the rotations are then single word operations. A ligand value seen r times before
     * among the ligands of an atom (on the same sphere) enters rotated by r. */
    std::vector<uint64_t> cur(n), nxt(n);
    for (size_t i = 0; i < n; ++i) cur[i] = w64(code(atoms[i], slot));
    nxt = cur; /* atoms out of scope keep their values in both */
    const int *lstart = lig.start.data(), *lidx = lig.idx.data(), *lsph = lig.sphere.data();
    /* the atoms of up to four ligands on the first sphere (nearly all of a molecule), by their
     * number of ligands, each as its index followed by its ligands; the others in general form */
    std::vector<int> bydeg[5], general;
    for (int i : scoped) {
        // Each record takes d + 1 integers: atom 7 with ligands 3 and 9 becomes 7, 3, 9 in
        // bydeg[2]. The loops below step by that width, so layout and strides must change
        // together. Sphere lists always go to general, because their entries need extra shifts.
        const int k0 = lstart[i], d = lstart[i + 1] - k0;
        if (sphere || d > 4) {
            general.push_back(i);
            continue;
        }
        bydeg[d].push_back(i);
        bydeg[d].insert(bydeg[d].end(), lidx + k0, lidx + k0 + d);
    }
    std::vector<uint64_t> lv; /* ligand values and spheres of one atom in general form */
    std::vector<int> ls;
    // Every new value is computed from cur alone and written to nxt, so the order in which atoms
    // are visited has no effect on a round.
    for (int it = 0; it < 32; ++it) {
        const uint64_t *cv = cur.data();
        uint64_t *nv = nxt.data();
        for (int i : bydeg[0]) nv[i] = shift_steps(cv[i]);
        for (const int *e = bydeg[1].data(), *end = e + bydeg[1].size(); e < end; e += 2)
            nv[e[0]] = shift_steps(cv[e[0]]) ^ cv[e[1]];
        for (const int *e = bydeg[2].data(), *end = e + bydeg[2].size(); e < end; e += 3) {
            const uint64_t v0 = cv[e[1]], v1 = cv[e[2]];
            // Two equal ligands would cancel under a plain XOR, so the second is rotated by one.
            // With more ligands, equal values get rotations 0, 1, 2 and so on, and the result does
            // not depend on the order of the list.
            nv[e[0]] = shift_steps(cv[e[0]]) ^ v0 ^ std::rotl(v1, v1 == v0);
        }
        for (const int *e = bydeg[3].data(), *end = e + bydeg[3].size(); e < end; e += 4) {
            const uint64_t v0 = cv[e[1]], v1 = cv[e[2]], v2 = cv[e[3]];
            nv[e[0]] = shift_steps(cv[e[0]]) ^ v0 ^ std::rotl(v1, v1 == v0) ^
                       std::rotl(v2, (v2 == v0) + (v2 == v1));
        }
        for (const int *e = bydeg[4].data(), *end = e + bydeg[4].size(); e < end; e += 5) {
            const uint64_t v0 = cv[e[1]], v1 = cv[e[2]], v2 = cv[e[3]], v3 = cv[e[4]];
            // Rotations here reach at most 3, so plain rotl agrees with R64, whose special case
            // for 32 can matter only in the general loop.
            nv[e[0]] = shift_steps(cv[e[0]]) ^ v0 ^ std::rotl(v1, v1 == v0) ^
                       std::rotl(v2, (v2 == v0) + (v2 == v1)) ^ std::rotl(v3, (v3 == v0) + (v3 == v1) + (v3 == v2));
        }
        for (int i : general) {
            uint64_t c = shift_steps(cv[i]);
            const int k0 = lstart[i], d = lstart[i + 1] - k0;
            const int *li = lidx + k0, *si = lsph + k0;
            // The buffers only grow. Entries left from another atom do no harm, as the search
            // below reads only those before j.
            if ((int)lv.size() < d) lv.resize((size_t)d), ls.resize((size_t)d);
            for (int j = 0; j < d; ++j) {
                const uint64_t v = cv[li[j]];
                const int sj = si[j];
                uint32_t r = 0;
                for (int t = 0; t < j; ++t) r += lv[(size_t)t] == v && ls[(size_t)t] == sj;
                lv[(size_t)j] = v;
                ls[(size_t)j] = sj;
                uint64_t e = R64(v, r);
                // A ligand on sphere 3 is shifted twice, one on sphere 1 not at all.
                for (int t = 1; t < sj; ++t) e = S64(e);
                c ^= e;
            }
            nv[i] = c;
        }
        std::swap(cur, nxt);
    }
    for (int i : scoped) code(atoms[(size_t)i], slot) = u8(cur[(size_t)i]);
    // With no atom in scope having two or more bonds, the X codes stay as the refinement left
    // them.
    if (!ext || n_branch == 0) return 1;

    /* 3. ring paths */
    PathWork w;
    init_pathcontrol(&w.pc, &bt, &per, pac, path_ahash_func, 5);
    w.pc.mindepth = 2;
    w.pc.maxdepth = 30;
    w.pc.ok_btype = molbond;
    w.pc.levcnt = w.levcnt;
    w.pc.apath = w.apath;
    w.pc.maxsteps = kPathBudget;
    // The indices have to go, because path_ahash_func sums into the same scratch fields. The
    // ligand lists stay valid, as they hold copies of the indices.
    TSclearScratchFields(&ep->a);
    std::vector<int> starts;
    for (int i : scoped)
        if (I(atoms[(size_t)i], per) == 0) starts.push_back(i);
    // Sums made under different maximum lengths must not be mixed, so a lowered length restarts
    // the pass over every start atom. The loop ends with the first pass in which no walk runs out
    // of steps.
    for (bool again = true; again;) {
        again = false;
        for (int i : starts) atoms[(size_t)i]->scratch = pv_null;
        for (int i : starts) {
            bool stop = false;
            while (!bounded_walk(w, (AtomP)atoms[(size_t)i], (AtomP)atoms[(size_t)i], &stop)) {
                if (stop) return 0;
                // The failed walk may have left a partial sum.
                atoms[(size_t)i]->scratch = pv_null;
                w.pc.maxdepth = next_depth(w.pc.maxdepth);
                again = true;
            }
            if (again) break; /* every start again under the lowered length */
        }
    }
    // Codes change only after all walks are done, since the callback reads the start atom's code
    // and a restart must find the original one.
    for (int i : starts) code(atoms[(size_t)i], slot) = x(code(atoms[(size_t)i], slot), atoms[(size_t)i]->scratch.h);

    /* 4. extended iterations */
    int rounds = (int)scoped.size() - n_branch;
    rounds = std::min(64, std::max(32, rounds));
    std::vector<Uint8> cur8(n), nxt8;
    for (size_t i = 0; i < n; ++i) cur8[i] = code(atoms[i], slot);
    struct Cnt {
        Uint8 v;
        int k;
    };
    std::vector<Cnt> ct;
    for (int it = 0; it < rounds; ++it) {
        // The copy carries over atoms out of scope, which the loop does not write.
        nxt8 = cur8;
        for (int i : scoped) {
            Uint8 c = R(cur8[(size_t)i], 1);
            const int k0 = lig.start[(size_t)i], k1 = lig.start[(size_t)i + 1];
            // A shortcut with the same result as the counting below: a single ligand has k = 1 and
            // is rotated by k + 1 = 2.
            if (k1 - k0 == 1) {
                nxt8[(size_t)i] = x(c, R(cur8[(size_t)lig.idx[(size_t)k0]], 2));
                continue;
            }
            ct.clear();
            for (int k = lig.start[(size_t)i]; k < lig.start[(size_t)i + 1]; ++k) {
                const Uint8 v = cur8[(size_t)lig.idx[(size_t)k]];
                bool found = false;
                for (Cnt &e : ct)
                    if (eq(e.v, v)) {
                        ++e.k;
                        found = true;
                        break;
                    }
                if (!found) ct.push_back({v, 1});
            }
            // Unlike in the refinement, each distinct ligand value enters once, rotated by its
            // count plus one: three equal ligands give a single term rotated by 4.
            for (const Cnt &e : ct) c = x(c, R(e.v, (uint32_t)(e.k + 1)));
            nxt8[(size_t)i] = c;
        }
        std::swap(cur8, nxt8);
    }
    for (int i : scoped) code(atoms[(size_t)i], slot) = cur8[(size_t)i];
    return 1;
}

// Gives each bond two codes in neighbouring slots, one from the side of each atom, then mixes in
// ring paths and adjacent bonds. Returns 0 for other property ids, failed requests and interrupted
// walks.
int get_bhash(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    ErrorFuncP errf = pac->errf;
    const int pid = pid_of(pac);
    if (pid != B_HASH && pid != B_HASHS) return TSerror(errf, 30, "get_bhash", 1), 0;
    const unsigned molbond = globcontrol.molbond;
    PropAccess ah, bt, bper, aper;
    for (PropAccess *p : {&ah, &bt, &bper, &aper}) TSinitPac(p, errf);
    if (!TSneedMulti(ep, errf, (PropCode)(pid == B_HASH ? A_HASH : A_HASHS), 0u, &ah, (PropCode)B_TYPE, 0u, &bt,
                     (PropCode)B_PERIPHERAL, 0u, &bper, (PropCode)A_PERIPHERAL, 0u, &aper, (PropCode)0))
        return 0;
    if (!scope_ready(*pac)) return 0;
    const int slot = pac->slot;
    std::vector<ChemobjP> bonds = list_of(ep->b);
    const size_t n = bonds.size();
    std::vector<int> scoped;
    for (size_t i = 0; i < n; ++i) {
        ChemobjP b = bonds[i];
        BondP bp = (BondP)b;
        if (!in_scope(b, pac) || bp->nbatoms < 2) continue;
        scoped.push_back((int)i);
        const Uint8 A = code(C(bp->atoms[0]), ah.slot), B = code(C(bp->atoms[1]), ah.slot);
        // Equal atom codes go unmixed into both slots. Otherwise each slot holds its own atom's
        // code XOR the other's rotated by one, so the slots trade places when the atoms do.
        if (eq(A, B)) code(b, slot) = code(b, slot + 1) = A;
        else {
            code(b, slot) = x(A, R(B, 1));
            code(b, slot + 1) = x(B, R(A, 1));
        }
    }
    /* ring paths between the two atoms of each bond */
    PathWork w;
    init_pathcontrol(&w.pc, &bt, &aper, pac, path_bhash_func, 5);
    w.pc.mindepth = 2;
    w.pc.maxdepth = 30;
    w.pc.ok_btype = molbond;
    w.pc.levcnt = w.levcnt;
    w.pc.apath = w.apath;
    w.pc.maxsteps = kPathBudget;
    // Clears all bonds, not only the start bonds: the copy into ring below reads each bond's
    // field, and a bond that starts no walk must contribute zero.
    TSclearScratchFields(&ep->b);
    std::vector<int> starts;
    for (int i : scoped)
        if (I(bonds[(size_t)i], bper) == 0) starts.push_back(i);
    for (bool again = true; again;) {
        again = false;
        for (int i : starts) bonds[(size_t)i]->scratch = pv_null;
        for (int i : starts) {
            BondP bp = (BondP)bonds[(size_t)i];
            // path_bhash_func finds the bond it sums for through this pointer. The restart rule is
            // the one used in get_ahash.
            w.pc.start_bond = bp;
            bool stop = false;
            while (!bounded_walk(w, bp->atoms[0], bp->atoms[1], &stop)) {
                if (stop) return 0;
                bonds[(size_t)i]->scratch = pv_null;
                w.pc.maxdepth = next_depth(w.pc.maxdepth);
                again = true;
            }
            if (again) break;
        }
    }
    std::vector<Uint8> ring(n);
    // The sums are saved before number_scratch reuses the fields for indices.
    for (size_t i = 0; i < n; ++i) ring[i] = bonds[i]->scratch.h;
    /* adjacent bonds (at most 10), then the ring contribution */
    number_scratch(bonds);
    // Ten places per bond, the same limit as passed to adjbonds: neighbour 2 of bond 3 is at
    // position 32.
    std::vector<int> adj(n * 10, -1), nadj(n, 0);
    BondP out[10];
    for (int i : scoped) {
        const int got = adjbonds((BondP)bonds[(size_t)i], molbond, errf, 10, out);
        for (int k = 0; k < got; ++k) adj[(size_t)i * 10 + (size_t)k] = C(out[k])->scratch.l;
        nadj[(size_t)i] = got;
        // The same ring value goes into both slots, so equal codes stay equal.
        code(bonds[(size_t)i], slot) = x(code(bonds[(size_t)i], slot), ring[(size_t)i]);
        code(bonds[(size_t)i], slot + 1) = x(code(bonds[(size_t)i], slot + 1), ring[(size_t)i]);
    }
    /* 10 iterations over the adjacent bonds; the accumulators are never reset */
    std::vector<Uint8> acc(n, Uint8{0, 0});
    struct Cnt {
        Uint8 v;
        int k;
    };
    std::vector<Cnt> ct;
    for (int it = 0; it < 10; ++it) {
        // All accumulators are formed from the old codes before the second loop changes any;
        // merging the loops would make the result depend on the bond order. A bond without
        // neighbours keeps its codes.
        for (int i : scoped) {
            ct.clear();
            for (int k = 0; k < nadj[(size_t)i]; ++k) {
                ChemobjP y = bonds[(size_t)adj[(size_t)i * 10 + (size_t)k]];
                const Uint8 y0 = code(y, slot), y1 = code(y, slot + 1);
                bool found = false;
                for (Cnt &e : ct)
                    if (eq(e.v, y0) || eq(e.v, y1)) {
                        ++e.k;
                        found = true;
                        break;
                    }
                // Two different codes enter as their XOR, which is the same whichever atom comes
                // first. Equal codes would XOR to zero, so the code itself is taken.
                if (!found) ct.push_back({eq(y0, y1) ? y0 : x(y0, y1), 1});
            }
            for (const Cnt &e : ct) acc[(size_t)i] = x(acc[(size_t)i], R(e.v, (uint32_t)e.k));
        }
        for (int i : scoped) {
            code(bonds[(size_t)i], slot) = x(code(bonds[(size_t)i], slot), acc[(size_t)i]);
            code(bonds[(size_t)i], slot + 1) = x(code(bonds[(size_t)i], slot + 1), acc[(size_t)i]);
        }
    }
    return 1;
}

}  // extern "C"

namespace {

// The property ids needed for one molecule code. A pop of 0 means no perturbation, and mol keeps
// the requested id, by which TSgetMolHash tells M_HASHS2Y from M_HASHSY.
struct MolVariant {
    int mol, atom, group, pop;
};

bool mol_variant(int pid, MolVariant &v) {
    switch (pid) {
    case M_HASH: v = {pid, A_HASH, A_HGROUP, 0}; return true;
    case M_HASHX: v = {pid, A_HASHX, A_HGROUPX, 0}; return true;
    case M_HASHS: v = {pid, A_HASHS, A_HGROUPS, 0}; return true;
    case M_HASHSX: v = {pid, A_HASHSX, A_HGROUPSX, 0}; return true;
    case M_HASHZ: v = {pid, A_HASHZ, A_HGROUPZ, 0}; return true;
    case M_HASHY: v = {pid, A_HASH, A_HGROUP, M_HGRPOP_A}; return true;
    case M_HASHSY:
    case M_HASHS2Y: v = {pid, A_HASHS, A_HGROUPS, M_HGRPOP_AS}; return true;
    default: return false;
    }
}

/* Steps 1 and 2 of the molecule codes, XORed into the molecule slots of pac. */
struct MolHasher {
    EnsP ep;
    PropAccess *pac;
    ErrorFuncP errf;
    // The member code hides the function code() inside these methods, which is why slots are
    // spelled out as pval[code.slot].h.
    PropAccess code, grp, pop, mn;

    // Must succeed before run. It sets up all four accessors anew, so it can be called again with
    // PCF_RECALC; the flags go to atom codes, groups and populations, but not to the molecule
    // numbers.
    bool need(const MolVariant &v, unsigned flags) {
        for (PropAccess *p : {&code, &grp, &pop, &mn}) TSinitPac(p, errf);
        if (!TSneed(A_MOL_NUMBER, ep, 0, errf, &mn)) return false;
        if (!TSneedMulti(ep, errf, (PropCode)v.atom, flags, &code, (PropCode)v.group, flags, &grp, (PropCode)0))
            return false;
        if (v.pop && !TSneed((PropCode)v.pop, ep, flags, errf, &pop)) return false;
        return scope_ready(code) && scope_ready(grp);
    }

    // Expects the caller to have zeroed the molecule slots. With perturb set, the atoms of one
    // group per molecule are disturbed in turn, and the signature of each run is folded in after
    // the plain sum.
    void run(bool perturb) {
        const unsigned molbond = globcontrol.molbond;
        std::vector<ChemobjP> atoms = list_of(ep->a), mols = list_of(ep->m);
        const size_t n = atoms.size(), nm = mols.size();
        const int slot = pac->slot;
        std::vector<int> molof(n, -1);
        for (size_t i = 0; i < n; ++i) {
            const int m = I(atoms[i], mn);
            if (m >= 1 && (size_t)m <= nm) molof[i] = m - 1;
        }
        /* 1. sum of the atoms */
        for (size_t i = 0; i < n; ++i) {
            ChemobjP a = atoms[i];
            if (!in_scope(a, &code) || molof[i] < 0) continue;
            Uint8 v = a->pval[code.slot].h;
            const Idx g = a->pval[grp.slot].ix;
            // The n-th member of a group is rotated by n - 1, so equal codes do not cancel in
            // pairs: the first enters as it is, the third rotated by 2.
            if (g.m_nth != 1) v = R(v, (uint32_t)(g.m_nth - 1u));
            Uint8 &mv = mols[(size_t)molof[i]]->pval[slot].h;
            mv = x(mv, v);
        }
        if (!perturb) return;
        /* 2.1 choice of the group to perturb */
        auto popof = [&](size_t i) -> int {
            // Group indices start at 1. An atom without a molecule, or a group without an entry in
            // the population list, counts as 0.
            if (molof[i] < 0) return 0;
            const IVec &iv = mols[(size_t)molof[i]]->pval[pop.slot].iv;
            const int k = atoms[i]->pval[grp.slot].ix.m_idx - 1;
            return k >= 0 && (uint32_t)k < iv.size && iv.elements ? iv.elements[k] : 0;
        };
        std::vector<int> chosen(nm, -1), single(nm, 0);
        std::vector<char> excluded(nm, 0);
        for (size_t i = 0; i < n; ++i) {
            if (!in_scope(atoms[i], &grp) || molof[i] < 0) continue;
            const size_t M = (size_t)molof[i];
            if (excluded[M]) continue;
            const int p = popof(i);
            // A population of 0 or 1 counts as a lone atom. One is tolerated, but a second rules
            // the molecule out and drops any group chosen before.
            if (p <= 1) {
                if (++single[M] > 1) {
                    excluded[M] = 1;
                    chosen[M] = -1;
                }
            } else if (chosen[M] < 0) {
                chosen[M] = (int)i;
            } else {
                const int q = popof((size_t)chosen[M]);
                const Uint8 ch = atoms[(size_t)chosen[M]]->pval[code.slot].h, av = atoms[i]->pval[code.slot].h;
                if (p < q || (p == q && (ch.h < av.h || (ch.l == av.h && ch.l < av.l)))) chosen[M] = (int)i;
            }
        }
        int Pmax = 0;
        for (size_t M = 0; M < nm; ++M)
            if (chosen[M] >= 0) Pmax = std::max(Pmax, popof((size_t)chosen[M]));
        /* no molecule to perturb (a chosen group has more than one member): nothing marked */
        if (Pmax <= 0) return;
        /* 2.2 working codes, neighbour lists, marks */
        std::vector<Uint8> work(n), base(n);
        // base keeps the undisturbed codes, so that each marked atom starts from the same state.
        for (size_t i = 0; i < n; ++i) base[i] = work[i] = atoms[i]->pval[code.slot].h;
        number_scratch(atoms);
        PropAccess bt;
        TSinitPac(&bt, errf);
        if (!TSneed(B_TYPE, ep, 0, errf, &bt)) return;
        Ligands lig;
        lig.build(atoms, bt, molbond);
        std::vector<int> marked;
        for (size_t i = 0; i < n; ++i) {
            if (!in_scope(atoms[i], &grp) || molof[i] < 0) continue;
            const int c = chosen[(size_t)molof[i]];
            // Every atom of the chosen group is marked, not only the one that stood for it in the
            // choice.
            if (c >= 0 && atoms[i]->pval[grp.slot].ix.m_idx == atoms[(size_t)c]->pval[grp.slot].ix.m_idx)
                marked.push_back((int)i);
        }
        if (marked.empty() || Pmax <= 0) return;
        /* 2.3 / 2.4 perturbation and signature */
        std::vector<Uint8> T(nm * (size_t)Pmax, Uint8{0, 0});
        std::vector<int> counter(nm, 0);
        std::vector<std::vector<int>> members(nm);
        for (size_t i = 0; i < n; ++i)
            if (molof[i] >= 0 && in_scope(atoms[i], &code)) members[(size_t)molof[i]].push_back((int)i);
        std::vector<Uint8> nxt;
        struct Cnt {
            Uint8 v;
            int k;
        };
        std::vector<Cnt> ct;
        for (size_t mk = 0; mk < marked.size(); ++mk) {
            const size_t a = (size_t)marked[mk];
            const size_t M = (size_t)molof[a];
            ++counter[M];
            // One shift step sets this atom apart from the rest of its group, and the rounds below
            // spread the difference along the bonds.
            work[a] = S(work[a]);
            for (int it = 0; it < 20; ++it) {
                nxt = work;
                for (int b : members[M]) {
                    Uint8 c = S(S(S(work[(size_t)b])));
                    ct.clear();
                    for (int k = lig.start[(size_t)b]; k < lig.start[(size_t)b + 1]; ++k) {
                        const Uint8 v = work[(size_t)lig.idx[(size_t)k]];
                        bool found = false;
                        for (Cnt &e : ct)
                            if (eq(e.v, v)) {
                                ++e.k;
                                found = true;
                                break;
                            }
                        if (!found) ct.push_back({v, 1});
                    }
                    // The rotation is the count itself, so a value seen once enters unrotated. The
                    // extended rounds of get_ahash use the count plus one, so the two loops are
                    // not interchangeable.
                    for (const Cnt &e : ct) c = x(c, R(e.v, (uint32_t)e.k));
                    nxt[(size_t)b] = c;
                }
                std::swap(work, nxt);
            }
            ct.clear(); /* representatives */
            const int col = counter[M] - 1;
            for (int b : members[M]) {
                const Uint8 wv = work[(size_t)b];
                Uint8 g = wv;
                bool found = false;
                for (Cnt &e : ct)
                    if (eq(e.v, wv)) {
                        // The first atom with a given code adds it unchanged, later ones a mixed
                        // form. As e.k becomes c + 4, c runs through 2, 7, 12; with c = 2 the new
                        // low word is l << 5 | h >> 30.
                        const uint32_t c = (uint32_t)e.k + 1u;
                        g = Uint8{shl(wv.l, c + 3) | shr(wv.h, 32u - c), shl(wv.h, c + 2) | shr(wv.l, 32u - (c + 1))};
                        e.k = (int)c + 4;
                        found = true;
                        break;
                    }
                if (!found) ct.push_back({wv, 1});
                if (col >= 0 && col < Pmax) T[M * (size_t)Pmax + (size_t)col] = x(T[M * (size_t)Pmax + (size_t)col], g);
            }
            if (mk + 1 < marked.size()) work = base;
        }
        /* 2.5 */
        for (size_t M = 0; M < nm; ++M) {
            if (chosen[M] < 0) continue;
            const int p = std::min(popof((size_t)chosen[M]), Pmax);
            Uint8 &mv = mols[M]->pval[slot].h;
            for (int j = 0; j < p; ++j) {
                Uint8 v = T[M * (size_t)Pmax + (size_t)j];
                // Equal columns are rotated by the number of equal ones before them. The
                // comparison stays valid because only the copy v is rotated, not the entry in T.
                uint32_t cnt = 0;
                for (int j2 = 0; j2 < j; ++j2)
                    if (eq(T[M * (size_t)Pmax + (size_t)j2], v)) ++cnt;
                if (cnt) v = R(v, cnt);
                mv = x(mv, v);
            }
        }
    }
};

// Swaps 1 and -1 in place and leaves other values alone, so a second call restores the first
// state.
void negate_stereo(EnsP ep, const PropAccess &hs) {
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        int32_t &v = a->pval[hs.slot].l;
        if (v == 1 || v == -1) v = -v;
    }
}

}  // namespace

extern "C" {

// Sums the atom codes through MolHasher; M_HASHS2Y adds a pass over the mirror image and keeps one
// result per molecule. That pass changes the stored atom descriptors themselves, so every way out
// after the first negate_stereo has to turn them back.
int TSgetMolHash(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    ErrorFuncP errf = pac->errf;
    MolVariant v{};
    if (!mol_variant(pid_of(pac), v)) return TSerror(errf, 30, "TSgetMolHash", 1), 0;
    const int slot = pac->slot;
    for (ChemobjP m = ep->m.first; m; m = m->next) m->pval[slot].h = Uint8{0, 0};
    MolHasher mh{ep, pac, errf, {}, {}, {}, {}};
    if (!mh.need(v, 0)) return 0;
    const bool perturb = v.pop != 0;
    mh.run(perturb);
    if (v.mol != M_HASHS2Y) return 1;
    /* the mirror image: all atom descriptors negated */
    std::vector<Uint8> saved;
    for (ChemobjP m = ep->m.first; m; m = m->next) {
        saved.push_back(m->pval[slot].h);
        m->pval[slot].h = Uint8{0, 0};
    }
    PropAccess hs;
    TSinitPac(&hs, errf);
    if (!TSneed(A_HASHSTEREO, ep, 0, errf, &hs)) return 0;
    negate_stereo(ep, hs);
    // Atom codes and groups depend on the descriptors, so they are requested again under the
    // negated ones.
    if (!mh.need(v, PCF_RECALC)) {
        negate_stereo(ep, hs);
        return 0;
    }
    mh.run(perturb);
    negate_stereo(ep, hs);
    // With the signs restored, one more recalculation brings the stored atom properties back in
    // line with the descriptors.
    if (!mh.need(v, PCF_RECALC)) return 0;
    size_t k = 0;
    for (ChemobjP m = ep->m.first; m; m = m->next, ++k) {
        const Uint8 sv = saved[k], mv = m->pval[slot].h;
        // The slot already holds the mirror image's code, so only the saved one ever needs
        // writing. saved was filled in list order, which keeps k in step.
        if (sv.h < mv.h || (sv.l == mv.h && sv.l < mv.l)) m->pval[slot].h = sv;
    }
    return 1;
}

// Folds the molecule codes into one value, stored in the first object of pac->ctl. An ensemble
// without molecules gets zero.
int get_ehash(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    ErrorFuncP errf = pac->errf;
    int mc = 0, mg = 0;
    switch (pid_of(pac)) {
    case E_HASH: mc = M_HASH, mg = M_HGROUP; break;
    case E_HASHX: mc = M_HASHX, mg = M_HGROUPX; break;
    case E_HASHS: mc = M_HASHS, mg = M_HGROUPS; break;
    case E_HASHSX: mc = M_HASHSX, mg = M_HGROUPSX; break;
    case E_HASHY: mc = M_HASHY, mg = M_HGROUPY; break;
    case E_HASHSY: mc = M_HASHSY, mg = M_HGROUPSY; break;
    case E_HASHS2Y: mc = M_HASHS2Y, mg = M_HGROUPS2Y; break;
    default: return TSerror(errf, 30, "get_ehash", 1), 0;
    }
    PropAccess cp, gp;
    TSinitPac(&cp, errf);
    TSinitPac(&gp, errf);
    if (!TSneedMulti(ep, errf, (PropCode)mc, 0u, &cp, (PropCode)mg, 0u, &gp, (PropCode)0)) return 0;
    Uint8 e{0, 0};
    for (ChemobjP m = ep->m.first; m; m = m->next) {
        Uint8 v = m->pval[cp.slot].h;
        const Idx g = m->pval[gp.slot].ix;
        // Identical molecules would otherwise cancel in pairs: a second copy is rotated by 1, a
        // third by 2.
        if (g.e_nth != 1) v = R(v, (uint32_t)(g.e_nth - 1u));
        e = x(e, v);
    }
    if (pac->ctl->first) pac->ctl->first->pval[pac->slot].h = e;
    return 1;
}

}  // extern "C"
