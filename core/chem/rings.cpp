// Ring perception: the smallest set of smallest rings from one breadth-first walk per ring
// region, then extended rings (the shortest ring through every pair of adjacent ring bonds that
// no ring covers) and envelope rings around pairs of fused rings, as the ring-set setting asks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>
#include <tuple>
#include <vector>

#include "chem/percutil.h"
#include "kvor.h"
#include "objects/objmodel.h"

using namespace kvor::chem;

namespace {

// The largest ring the smallest-set walk perceives. Larger cycles are reported, not dropped
// silently.
constexpr int kMaxSssrRing = 1000;
// Extended and envelope rings keep to 80 atoms.
constexpr int kMaxExtraRing = 80;

// Atom scratch during perception: level in the walk tree and the depth at which the atom was
// last found as a ring root.
inline int16_t level_of(AtomP a) { return a->scratch.ip.ip_x; }
inline void set_level(AtomP a, int lv) { a->scratch.ip.ip_x = (int16_t)lv; }
inline int16_t rootdepth_of(AtomP a) { return a->scratch.ip.ip_y; }
inline void set_rootdepth(AtomP a, int d) { a->scratch.ip.ip_y = (int16_t)d; }
inline int32_t bondmark(BondP b) { return b->scratch.l; }
// After the walk: the number of the walk's rings that hold the atom.
inline int16_t ringcount_of(AtomP a) { return a->scratch.iq.iq_w; }

// What the store function of the walk needs beyond the walk record.
struct WalkContext {
    EnsP ep = nullptr;
    ErrorFuncP errf = nullptr;
    PropAccess label{};
    int maxdepth = kMaxSssrRing - 2;
    bool failed = false;     // a ring object could not be made
    bool toolarge = false;   // a closing bond found no root within the depth limit
    bool gaps = false;       // a closing bond gave no ring (the walk's rings are no cycle basis)
    long regions = 0;        // walks started
    bool complete = false;   // a ring for every independent cycle of the walked structure
    bool shared = false;     // an atom lies in two of the walk's rings
    bool plain = false;      // walked over the index arrays, and no two bonds join the same atoms
    long budget = 0;         // steps of the root search left for this perception
    std::vector<AtomP> path;
    std::vector<int> side;
    // The walk's rings, one per closing bond, in the order found: their atoms one ring after
    // another in ringatoms. The ring objects are made in one run when the set is final.
    struct Found {
        size_t begin;
        int size;
        BondP closing;
    };
    std::vector<AtomP> ringatoms;
    std::vector<Found> found;
    const AtomP *atoms(const Found &f) const { return ringatoms.data() + f.begin; }
    // Room for a ring of n atoms at the end of ringatoms, recorded with its closing bond.
    AtomP *add(int n, BondP closing) {
        found.push_back({ringatoms.size(), n, closing});
        ringatoms.resize(ringatoms.size() + (size_t)n);
        return ringatoms.data() + found.back().begin;
    }
};

long label_or_pos(AtomP a, const PropAccess &label) {
    if (label.slot >= 0) return ival(a, label);
    return atom_label(a);
}

// The position of the first of n atoms with the smallest label; *ties counts the later ones with
// that label.
int lowest_label(const AtomP *atoms, int n, const PropAccess &label, int *ties) {
    int lo = 0;
    *ties = 0;
    long best = label_or_pos(atoms[0], label);
    for (int i = 1; i < n; ++i) {
        const long l = label_or_pos(atoms[i], label);
        if (l < best) {
            lo = i;
            best = l;
            *ties = 0;
        } else if (l == best) {
            ++*ties;
        }
    }
    return lo;
}

// Puts the atoms of a ring into canonical order given the label slot: the first atom with the
// smallest label first, then towards the lower-labelled of its two neighbours.
void normalize_atoms(AtomP *atoms, int n, const PropAccess &label) {
    if (n < 2) return;
    int ties;
    const int best = lowest_label(atoms, n, label, &ties);
    if (best) std::rotate(atoms, atoms + best, atoms + n);
    if (n > 2 && label_or_pos(atoms[n - 1], label) < label_or_pos(atoms[1], label)) std::reverse(atoms + 1, atoms + n);
}

// Whether normalize_atoms puts a ring of m atoms into the same order from whichever atom it
// starts at: its smallest label unique and its two ring neighbours' labels different.
bool normal_order_unique(const AtomP *ring, int m, const PropAccess &label) {
    int ties;
    const int lo = lowest_label(ring, m, label, &ties);
    return !ties && label_or_pos(ring[(lo + 1) % m], label) != label_or_pos(ring[(lo + m - 1) % m], label);
}

void normalize_with(RingP r, const PropAccess &label) { normalize_atoms(r->atoms, r->natoms, label); }

// Links the smallest set found (their atoms one ring after another) as the ring list, in one run:
// the perception numbers its rings once when it is done (R_LABEL), so a ring is not labelled as it
// is made. False when a ring could not be made (the list is then dropped).
bool link_rings(EnsP ep, const std::vector<int> &sizes, const AtomP *atoms, ErrorFuncP errf,
                std::vector<ChemobjP> &made, kvor::KeptRecords *kept = nullptr) {
    made.resize(sizes.size());
    if (!kvor::appendAtomSets(ep, &ep->r, (int)sizes.size(), sizes.data(),
                              [](ErrorFuncP e, int k) { return (ChemobjP)TScreateRing(e, k); }, made.data(), errf,
                              kept)) {
        TSdestroyRings(ep, INVAL_RING, errf);
        return false;
    }
    for (ChemobjP o : made) {
        RingP r = (RingP)o;
        std::copy(atoms, atoms + r->natoms, r->atoms);
        atoms += r->natoms;
    }
    return true;
}

bool atom_in(AtomP a, int n, const AtomP *atoms) {
    for (int i = 0; i < n; ++i)
        if (atoms[i] == a) return true;
    return false;
}

int ring_count(EnsP ep) { return (int)ep->r.n; }

AtomP find_root(AtomP p, AtomP q, BondP c, AtomP best, AtomP prev, int d, AtomP t1, AtomP t2, AtomP *path,
                int *side, int s, int maxdepth, bool *limit, long *budget) {
    if (budget && --*budget < 0) return nullptr;  // the caller takes another way
    if (d > maxdepth) {
        if (limit) *limit = true;
        return nullptr;
    }
    const int lp = level_of(p);
    for (unsigned i = 0; i < p->nabonds; ++i) {
        BondP b = p->bonds[i];
        if (!b || b == c || bondmark(b) == 0) continue;
        for (unsigned j = 0; j < b->nbatoms; ++j) {
            AtomP y = b->atoms[j];
            if (!y || y == p || y == prev || y == t1 || y == t2) continue;
            const int ly = level_of(y);
            if (ly > lp || ly < lp - 1) continue;
            if (best && d >= rootdepth_of(best)) return best;
            if (y == q) {
                set_rootdepth(q, d);
                path[d] = p;
                side[d] = s;
                path[d + 1] = q;
                side[d + 1] = s;
                if (tracing(TRACE_RING)) TStrace(TRACE_RING, "found root atom %ld in depth %d", atom_label(q), d);
                return q;
            }
            // Only a root found below this step (another atom than the best passed down, or the
            // same one shallower) puts this step on the path: a branch that found nothing new
            // must not overwrite the path of the best root.
            AtomP before = best;
            const int beforedepth = best ? rootdepth_of(best) : 0x7fff;
            AtomP r = (ly == lp) ? find_root(y, q, c, best, p, d + 1, t1, t2, path, side, s, maxdepth, limit, budget)
                                 : find_root(q, y, c, best, nullptr, d + 1, t1, t2, path, side, 1 - s, maxdepth, limit,
                                             budget);
            if (budget && *budget < 0) return nullptr;
            best = r;
            if (r && (r != before || rootdepth_of(r) < beforedepth)) {
                path[d] = p;
                side[d] = s;
            }
        }
    }
    return best;
}

// The root search follows every way down the walk tree that can still beat the best root; on
// dense fused systems (long chains of three-membered rings) their number grows exponentially.
// Each perception may spend this many steps on it; after that the rings of the remaining closing
// bonds are the shortest cycles through them (a breadth-first search), so that perception time
// stays polynomial. Ordinary molecules take a few hundred steps.
constexpr long kRootSearchBudget = 2000000;

// The shortest cycle through the closing bond c of atoms a and x over the bonds the walk has
// marked so far (tree and earlier closing bonds), of at most maxatoms atoms: its atoms from a to
// x, or empty when there is none.
std::vector<AtomP> marked_cycle(AtomP a, AtomP x, BondP c, int maxatoms) {
    std::vector<std::pair<AtomP, int>> queue{{a, -1}};
    std::vector<int> depth{1};
    std::unordered_set<AtomP> seen{a};
    auto visited = [&](AtomP y) { return seen.count(y) != 0; };
    for (size_t head = 0; head < queue.size(); ++head) {
        AtomP p = queue[head].first;
        if (depth[head] >= maxatoms) break;
        for (unsigned i = 0; i < p->nabonds; ++i) {
            BondP b = p->bonds[i];
            if (!b || b == c || bondmark(b) == 0) continue;
            for (unsigned j = 0; j < b->nbatoms; ++j) {
                AtomP y = b->atoms[j];
                if (!y || y == p || visited(y)) continue;
                seen.insert(y);
                queue.emplace_back(y, (int)head);
                depth.push_back(depth[head] + 1);
                if (y != x) continue;
                std::vector<AtomP> out;
                for (int k = (int)queue.size() - 1; k >= 0; k = queue[k].second) out.push_back(queue[k].first);
                std::reverse(out.begin(), out.end());
                return out;
            }
        }
    }
    return {};
}

// The breadth-first walk of one ring region (the tree walk of the object model, inline here so
// that the walk costs no more than the atoms it visits). 0 when its queue cannot be had.
bool walk_region(AtomP start, TreeControl *tc, std::vector<AtomP> &queue) {
    queue.clear();
    set_bit(start, tc->bitslot);
    tc->level = 0;
    tc->lastbond = nullptr;
    tc->lastatom = nullptr;
    tc->startatom = start;
    ++tc->visited;
    if (!tc->store_func(start, tc)) return true;
    queue.push_back(start);
    for (size_t head = 0; head < queue.size(); ++head) {
        AtomP a = queue[head];
        const int la = level_of(a);
        for (unsigned i = 0; i < a->nabonds; ++i) {
            BondP b = a->bonds[i];
            if (!b || !btype_in(b, tc->pac_btype, tc->ok_btype)) continue;
            for (unsigned j = 0; j < b->nbatoms; ++j) {
                AtomP x = b->atoms[j];
                if (!x || x == a || has_bit(x, tc->bitslot)) continue;
                if (tc->acheck_func && !tc->acheck_func(x, &tc->pac_acheck)) continue;
                set_bit(x, tc->bitslot);
                ++tc->visited;
                tc->level = la + 1;
                tc->lastbond = b;
                tc->lastatom = a;
                if (tc->store_func(x, tc)) queue.push_back(x);
                // the store function may have grown nothing: bonds of a are unchanged
            }
        }
    }
    return true;
}


// The walk of the smallest set over index arrays: the atoms of the ensemble by list position and,
// for every atom the walk may visit (not peripheral), its ring-type bonds to other such atoms as
// (atom, bond) entries in the order of its bond list. Bonds to peripheral atoms are left out: the
// walk never enters such an atom, and a bond of two atoms gets a mark only when both were
// visited. The walk's levels and root depths are arrays; the bonds' marks stay in their scratch
// values, as the steps after the walk read them there. It visits, marks and searches exactly as
// the walk over the objects (walk_region with TSfindPrimaryRing and find_root) does, in the same
// order, without a bond-type look-up or a call through the tree walk's function pointers per
// step; visited atoms get the walk's bit as well.
struct IndexWalk {
    std::vector<AtomP> atoms;
    std::vector<int> off, nbr;
    std::vector<BondP> via;
    std::vector<char> eligible, visited;
    std::vector<int16_t> level, rootdepth;  // as wide as the scratch fields of the object walk
    std::vector<int> queue, path, side, seen;
    std::vector<int> neardist, fardist, far;
    std::vector<uint32_t> nearmark, farmark;
    uint32_t nearstamp = 0, farstamp = 0;
    bool parallel = false;  // two bonds join the same two walkable atoms
    bool selfloop = false;  // a ring-type bond of a walkable atom joins it to itself

    // Numbers the atoms and makes the entries; false when a ring-type bond of a walkable atom has
    // more than two atoms or reaches an atom outside the atom list (the object walk is taken
    // then, with the atoms' scratch values cleared). Otherwise each atom's scratch value holds its
    // index (in .l, the rest cleared). The bonds' scratch values must be cleared already.
    bool build(EnsP ep, const TreeControl &tc) {
        const PropAccess &peri = tc.pac_acheck;
        size_t na = 0;
        for (ChemobjP o = ep->a.first; o; o = o->next) ++na;
        atoms.resize(na);
        eligible.resize(na);
        size_t entries = 0;
        {
            size_t i = 0;
            for (ChemobjP o = ep->a.first; o; o = o->next, ++i) {
                o->scratch = pv_null;
                o->scratch.l = (int32_t)i;
                atoms[i] = (AtomP)o;
                const bool walkable = peri.slot < 0 || ival(o, peri) == 0;
                eligible[i] = walkable;
                if (walkable) entries += ((AtomP)o)->nabonds;
            }
        }
        off.resize(na + 1);
        nbr.resize(entries);
        via.resize(entries);
        seen.assign(na, 0);
        parallel = selfloop = false;
        bool ok = true;
        int *nb = nbr.data();
        BondP *vb = via.data();
        int used = 0;
        off[0] = 0;
        for (size_t i = 0; i < na; ++i) {
            if (eligible[i] && ok) {
                AtomP a = atoms[i];
                for (unsigned k = 0; k < a->nabonds; ++k) {
                    BondP b = a->bonds[k];
                    if (!b || !btype_in(b, tc.pac_btype, tc.ok_btype)) continue;
                    if (b->nbatoms != 2) {
                        ok = false;
                        break;
                    }
                    AtomP y = b->atoms[0] == a ? b->atoms[1] : b->atoms[0];
                    if (!y) continue;
                    if (y == a) {
                        selfloop = true;
                        continue;
                    }
                    const uint32_t yi = (uint32_t)((ChemobjP)y)->scratch.l;
                    if (y->control != &ep->a || yi >= na || atoms[yi] != y || (b->atoms[0] != a && b->atoms[1] != a)) {
                        ok = false;
                        break;
                    }
                    if (!eligible[yi]) continue;
                    if (seen[yi] == (int)i + 1) parallel = true;
                    seen[yi] = (int)i + 1;
                    nb[used] = (int)yi;
                    vb[used] = b;
                    ++used;
                }
            }
            off[i + 1] = used;
        }
        if (!ok) {
            for (AtomP a : atoms) ((ChemobjP)a)->scratch = pv_null;
            return false;
        }
        nbr.resize((size_t)used);
        via.resize((size_t)used);
        visited.assign(na, 0);
        level.assign(na, 0);
        rootdepth.assign(na, 0);
        return true;
    }

    // find_root over the arrays (-1 for none).
    int root(int p, int q, BondP c, int best, int prev, int d, int t1, int t2, int s, int maxdepth, bool *limit,
             long *budget) {
        if (--*budget < 0) return -1;
        if (d > maxdepth) {
            *limit = true;
            return -1;
        }
        const int lp = level[(size_t)p];
        for (int k = off[(size_t)p]; k < off[(size_t)p + 1]; ++k) {
            BondP b = via[(size_t)k];
            if (b == c || bondmark(b) == 0) continue;
            const int y = nbr[(size_t)k];
            if (y == prev || y == t1 || y == t2) continue;
            const int ly = level[(size_t)y];
            if (ly > lp || ly < lp - 1) continue;
            if (best >= 0 && d >= rootdepth[(size_t)best]) return best;
            if (y == q) {
                rootdepth[(size_t)q] = (int16_t)d;
                path[(size_t)d] = p;
                side[(size_t)d] = s;
                path[(size_t)d + 1] = q;
                side[(size_t)d + 1] = s;
                if (tracing(TRACE_RING))
                    TStrace(TRACE_RING, "found root atom %ld in depth %d", atom_label(atoms[(size_t)q]), d);
                return q;
            }
            const int before = best;
            const int beforedepth = best >= 0 ? rootdepth[(size_t)best] : 0x7fff;
            const int r = (ly == lp) ? root(y, q, c, best, p, d + 1, t1, t2, s, maxdepth, limit, budget)
                                     : root(q, y, c, best, -1, d + 1, t1, t2, 1 - s, maxdepth, limit, budget);
            if (*budget < 0) return -1;
            best = r;
            if (r >= 0 && (r != before || rootdepth[(size_t)r] < beforedepth)) {
                path[(size_t)d] = p;
                side[(size_t)d] = s;
            }
        }
        return best;
    }

    // TSfindPrimaryRing for atom a reached at level lv over bond lastbond (-1 for a start atom):
    // false when a is not to be expanded.
    bool reached(int a, int lv, BondP lastbond, WalkContext &ctx) {
        level[(size_t)a] = (int16_t)lv;
        if (!lastbond) return true;
        lastbond->scratch.l = 1;
        AtomP ap = atoms[(size_t)a];
        for (int k = off[(size_t)a]; k < off[(size_t)a + 1]; ++k) {
            BondP b = via[(size_t)k];
            const int x = nbr[(size_t)k];
            if (b == lastbond || !visited[(size_t)x]) continue;
            b->scratch.l = 2;
            bool limit = false;
            int found = -1;
            if (ctx.budget > 0)
                found = root(a, x, b, -1, -1, 0, a, x, 0, ctx.maxdepth, &limit, &ctx.budget);
            if (ctx.budget <= 0) {
                std::vector<AtomP> cycle = marked_cycle(ap, atoms[(size_t)x], b, ctx.maxdepth + 2);
                if (cycle.empty()) {
                    ctx.toolarge = ctx.gaps = true;
                    return false;
                }
                AtomP *r = ctx.add((int)cycle.size(), b);
                std::copy(cycle.begin(), cycle.end(), r);
                normalize_atoms(r, (int)cycle.size(), ctx.label);
                continue;
            }
            if (found < 0) {
                if (limit) ctx.toolarge = true;
                ctx.gaps = true;
                return false;
            }
            const int size = rootdepth[(size_t)found] + 2;
            if (tracing(TRACE_RING))
                TStrace(TRACE_RING, "found ring of size %d with root %ld and terminals %ld %ld", size,
                        atom_label(atoms[(size_t)found]), atom_label(ap), atom_label(atoms[(size_t)x]));
            AtomP *r = ctx.add(size, b);
            int up = 0, down = size - 1;
            for (int k2 = 0; k2 < size; ++k2) {
                if (side[(size_t)k2] == 1)
                    r[up++] = atoms[(size_t)path[(size_t)k2]];
                else
                    r[down--] = atoms[(size_t)path[(size_t)k2]];
            }
            normalize_atoms(r, size, ctx.label);
        }
        return true;
    }

    // The walk of one ring region from atom start.
    void walk(int start, int bitslot, WalkContext &ctx) {
        visited[(size_t)start] = 1;
        set_bit(atoms[(size_t)start], bitslot);
        if (!reached(start, 0, nullptr, ctx)) return;
        queue.assign(1, start);
        for (size_t head = 0; head < queue.size(); ++head) {
            const int a = queue[head];
            const int la = level[(size_t)a];
            for (int k = off[(size_t)a]; k < off[(size_t)a + 1]; ++k) {
                const int x = nbr[(size_t)k];
                if (visited[(size_t)x] || !eligible[(size_t)x]) continue;
                visited[(size_t)x] = 1;
                set_bit(atoms[(size_t)x], bitslot);
                if (reached(x, la + 1, via[(size_t)k], ctx)) queue.push_back(x);
                if (ctx.failed) return;
            }
        }
    }

    // Whether atoms s and t (indices) are joined by a path of at most maxbonds bonds that does not
    // use bond skip: a search from each end, to about half the length each, that meet.
    bool within(int s, int t, BondP skip, int maxbonds) {
        if (maxbonds < 1) return false;
        const size_t na = atoms.size();
        next_stamp(nearmark, nearstamp, na);
        next_stamp(farmark, farstamp, na);
        neardist.resize(na);
        fardist.resize(na);
        const int h1 = (maxbonds + 1) / 2, h2 = maxbonds - h1;
        // from s: every atom up to h1 bonds away, with its distance
        queue.assign(1, s);
        nearmark[(size_t)s] = nearstamp;
        neardist[(size_t)s] = 0;
        for (size_t head = 0; head < queue.size(); ++head) {
            const int p = queue[head];
            const int d = neardist[(size_t)p];
            if (d >= h1) break;
            for (int k = off[(size_t)p]; k < off[(size_t)p + 1]; ++k) {
                const int y = nbr[(size_t)k];
                if (nearmark[(size_t)y] == nearstamp || via[(size_t)k] == skip) continue;
                if (y == t) return true;
                nearmark[(size_t)y] = nearstamp;
                neardist[(size_t)y] = d + 1;
                queue.push_back(y);
            }
        }
        // from t, up to h2 bonds: a path of the length meets an atom of the first search
        far.assign(1, t);
        farmark[(size_t)t] = farstamp;
        fardist[(size_t)t] = 0;
        for (size_t head = 0; head < far.size(); ++head) {
            const int p = far[head];
            const int d = fardist[(size_t)p];
            if (d >= h2) break;
            for (int k = off[(size_t)p]; k < off[(size_t)p + 1]; ++k) {
                const int y = nbr[(size_t)k];
                if (farmark[(size_t)y] == farstamp || via[(size_t)k] == skip) continue;
                if (nearmark[(size_t)y] == nearstamp && neardist[(size_t)y] + d + 1 <= maxbonds) return true;
                farmark[(size_t)y] = farstamp;
                fardist[(size_t)y] = d + 1;
                far.push_back(y);
            }
        }
        return false;
    }

    static void next_stamp(std::vector<uint32_t> &mark, uint32_t &stamp, size_t n) {
        if (mark.size() < n) mark.resize(n, 0);
        if (++stamp == 0) {
            std::fill(mark.begin(), mark.end(), 0);
            stamp = 1;
        }
    }

    // Walks every ring region, in atom list order.
    void walk_all(int bitslot, WalkContext &ctx) {
        if ((int)path.size() < ctx.maxdepth + 3) {
            path.resize((size_t)ctx.maxdepth + 3);
            side.resize((size_t)ctx.maxdepth + 3);
        }
        for (size_t i = 0; i < atoms.size(); ++i) {
            if (visited[i] || !eligible[i]) continue;
            ++ctx.regions;
            walk((int)i, bitslot, ctx);
            if (ctx.failed) break;
        }
    }
};

// The atoms of the walk and the bonds between them (those of the ring-bond types) as index
// arrays, built once when the walk's rings need the minimality test: the shortest-path searches
// then cost a few array reads per step instead of bond-type look-ups and mark bits on the atoms.
// Neighbours keep the order of the atoms' bond lists (and of the atoms within a bond), so a search
// visits atoms in the same order as a search over the objects would. Each walked atom's index + 1
// is in scratch.al.level (the walk's own values are in the first half of the scratch value);
// each walked bond's index + 1 in the bond's scratch.al.level once ring_bonds has numbered them.
struct RegionGraph {
    // The arrays made from the objects, or those of the index walk, which this then reads.
    std::vector<AtomP> ownatoms;
    std::vector<int> ownoff, ownnbr;
    std::vector<BondP> ownvia;
    const AtomP *atoms = nullptr;
    const int *off = nullptr, *nbr = nullptr;
    BondP const *via = nullptr;
    size_t n = 0;
    bool walkindex = false;  // an atom's index is in scratch.l (the walk's), else scratch.al.level - 1
    std::vector<int> seen, parent, depth, queue;
    int stamp = 0;
    // Work arrays of the minimisation, kept from one perception to the next.
    struct Cand {
        size_t begin, size;
        bool existing;
    };
    std::vector<AtomP> candatoms, found;
    std::vector<Cand> cands;
    std::vector<const Cand *> chosen;
    std::vector<BondP> ringbonds;
    std::vector<char> search;
    std::vector<uint64_t> basis, row;
    std::vector<size_t> pivots;

    int index(AtomP a) const {
        return walkindex ? ((ChemobjP)a)->scratch.l : ((ChemobjP)a)->scratch.al.level - 1;
    }

    void build(EnsP ep, const TreeControl &tc) {
        ownatoms.clear();
        for (ChemobjP o = ep->a.first; o; o = o->next)
            if (has_bit(o, tc.bitslot)) {
                ownatoms.push_back((AtomP)o);
                o->scratch.al.level = (int32_t)ownatoms.size();
            }
        walkindex = false;
        ownoff.assign(1, 0);
        ownnbr.clear();
        ownvia.clear();
        for (AtomP a : ownatoms) {
            for (unsigned i = 0; i < a->nabonds; ++i) {
                BondP b = a->bonds[i];
                if (!b || !btype_in(b, tc.pac_btype, tc.ok_btype)) continue;
                for (unsigned j = 0; j < b->nbatoms; ++j) {
                    AtomP y = b->atoms[j];
                    if (!y || y == a || !has_bit(y, tc.bitslot)) continue;
                    ownnbr.push_back(index(y));
                    ownvia.push_back(b);
                }
            }
            ownoff.push_back((int)ownnbr.size());
        }
        atoms = ownatoms.data();
        off = ownoff.data();
        nbr = ownnbr.data();
        via = ownvia.data();
        n = ownatoms.size();
        reset_search();
    }

    // The arrays of the index walk, which hold the ring-type bonds between walkable atoms in the
    // same order (every walkable atom is walked once the walk is done; the others have no
    // entries). Each atom's scratch value holds its index there.
    void build(const IndexWalk &w) {
        atoms = w.atoms.data();
        off = w.off.data();
        nbr = w.nbr.data();
        via = w.via.data();
        n = w.atoms.size();
        walkindex = true;
        reset_search();
    }

    void reset_search() {
        seen.assign(n, 0);
        parent.resize(n);
        depth.resize(n);
        stamp = 0;
    }

    // Breadth-first shortest path from one walked atom to another, not over the bond skip; the
    // path (from .. to) has at most maxatoms atoms. out (when given) receives its atoms.
    bool path(AtomP from, AtomP to, BondP skip, int maxatoms, std::vector<AtomP> *out) {
        const int s = index(from), t = index(to);
        if (s < 0 || t < 0) return false;
        if (++stamp == 0) {
            std::fill(seen.begin(), seen.end(), 0);
            stamp = 1;
        }
        queue.clear();
        queue.push_back(s);
        seen[(size_t)s] = stamp;
        depth[(size_t)s] = 1;
        parent[(size_t)s] = -1;
        bool found = false;
        for (size_t head = 0; head < queue.size() && !found; ++head) {
            const int p = queue[head];
            const int d = depth[(size_t)p];
            if (d >= maxatoms) break;
            for (int k = off[p]; k < off[p + 1]; ++k) {
                const int y = nbr[k];
                if (seen[(size_t)y] == stamp || via[k] == skip) continue;
                seen[(size_t)y] = stamp;
                depth[(size_t)y] = d + 1;
                parent[(size_t)y] = p;
                queue.push_back(y);
                if (y == t) {
                    found = true;
                    break;
                }
            }
        }
        if (!found || !out) return found;
        out->clear();
        for (int k = t; k >= 0; k = parent[(size_t)k]) out->push_back(atoms[k]);
        std::reverse(out->begin(), out->end());
        return true;
    }

    // The first bond (in a's bond list) between two walked atoms, as findBond gives it.
    BondP bond(AtomP a, AtomP y) const {
        const int p = index(a), q = index(y);
        if (p < 0 || q < 0) return nullptr;
        for (int k = off[p]; k < off[p + 1]; ++k)
            if (nbr[k] == q) return via[k];
        return nullptr;
    }
};

// The walk gives one ring per closing bond, each running down the walk tree to where the two
// sides meet. Where a ring system is entered from two atoms at once (cyclophanes, some bridged
// systems) that ring can be larger than a cycle the set lacks. The set is then made minimal:
// the walk's rings and the shortest cycle through every ring bond, by size, each taken when it
// is independent (over GF(2) on the bonds) of those already taken.
//
// Only a ring that shares a bond with another ring of the walk needs the shortest-path test: when
// every closing bond gave its ring, the walk's rings form a cycle basis, and a basis ring that
// shares no bond with the others is a whole biconnected part of the graph by itself (removing its
// bonds leaves its atoms unconnected), so no shorter path joins its closing atoms. A ring shares a
// bond only where two neighbouring atoms of it are both in other rings.
//
// count_ring_atoms counts for every atom the walk's rings that hold it; shares_bond tells whether
// a ring may share a bond with another.
bool shares_bond(const WalkContext &ctx, const WalkContext::Found &r) {
    if (!ctx.complete) return true;
    const AtomP *atoms = ctx.atoms(r);
    for (int i = 0; i < r.size; ++i)
        if (ringcount_of(atoms[i]) > 1 && ringcount_of(atoms[(i + 1) % r.size]) > 1) return true;
    return false;
}

// Two rings of a complete basis that share bonds with each other and no atom with any other ring
// are a ring system of their own: any further cycle of it would need a basis ring holding one of
// its atoms. Such a system is two branch atoms joined by three paths; the rings share one path of
// s bonds and s + 1 atoms, and the third cycle has r1 + r2 - 2s atoms. A closing bond off the
// shared path lies on its ring and on the third cycle only, so the shortest-path test passes for
// it exactly when the other ring has at least 2s atoms: the test is then not run. A closing bond
// whose atoms both lie in the other ring (on the shared path: a fused pair of a five- and a
// six-membered ring closed over the shared bond) fails the test whenever the other ring is
// smaller, though the two rings are the system's smallest set when both have at least 2s atoms
// (the third cycle is then the largest). The minimisation would keep them then: it takes the
// walk's rings before the other cycles of their size, and a smallest set's ring is taken by it
// before any cycle of its size or larger that depends on it; the test is not run then either.
bool pair_test_passes(const WalkContext &ctx, const WalkContext::Found &r) {
    BondP c = r.closing;
    if (!ctx.complete || c->nbatoms != 2) return false;
    const bool onpath = ringcount_of(c->atoms[0]) > 1 && ringcount_of(c->atoms[1]) > 1;
    const AtomP *ratoms = ctx.atoms(r);
    const WalkContext::Found *other = nullptr;
    int shared = 0;
    for (int i = 0; i < r.size; ++i) {
        AtomP a = ratoms[i];
        const int n = ringcount_of(a);
        if (n == 1) continue;
        if (n != 2) return false;
        if (!other) {
            for (const auto &q : ctx.found)
                if (&q != &r && atom_in(a, q.size, ctx.atoms(q))) {
                    other = &q;
                    break;
                }
            if (!other) return false;
        } else if (!atom_in(a, other->size, ctx.atoms(*other))) {
            return false;
        }
        ++shared;
    }
    if (!other || shared < 2) return false;
    int back = 0;
    const AtomP *oatoms = ctx.atoms(*other);
    for (int i = 0; i < other->size; ++i) {
        AtomP a = oatoms[i];
        const int n = ringcount_of(a);
        if (n == 1) continue;
        if (n != 2 || !atom_in(a, r.size, ratoms)) return false;
        ++back;
    }
    const int twice = 2 * (shared - 1);
    return back == shared && other->size >= twice && (!onpath || r.size >= twice);
}

// Whether the ring of a closing bond needs the shortest-path test.
bool needs_test(const WalkContext &ctx, const WalkContext::Found &r) {
    return shares_bond(ctx, r) && !pair_test_passes(ctx, r);
}

// Whether the walk gave as many rings as the walked structure has independent cycles (bonds minus
// atoms plus walks, counted over the walked atoms and the bonds the walk follows).
bool basis_complete(EnsP ep, const WalkContext &ctx, const TreeControl &tc) {
    long atoms = 0, bonds = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) atoms += has_bit(o, tc.bitslot);
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        BondP b = (BondP)o;
        if (!btype_in(b, tc.pac_btype, tc.ok_btype)) continue;
        int walked = 0;
        for (unsigned j = 0; j < b->nbatoms; ++j) walked += b->atoms[j] && has_bit(b->atoms[j], tc.bitslot);
        if (walked && b->nbatoms != 2) return false;  // a bond of more atoms: no such count
        bonds += walked == 2;
    }
    return bonds - atoms + ctx.regions == (long)ctx.found.size();
}

bool count_ring_atoms(WalkContext &ctx) {
    for (AtomP a : ctx.ringatoms) a->scratch.iq.iq_w = 0;
    bool shared = false;
    for (AtomP a : ctx.ringatoms) shared = ++a->scratch.iq.iq_w > 1 || shared;
    return shared;
}

// Whether any ring of the walk needs the shortest-path test.
// The atoms' ring counts are taken (count_ring_atoms) and some atom is in two rings.
bool any_ring_to_test(EnsP ep, WalkContext &ctx, const TreeControl &tc, const IndexWalk *walk) {
    // Over the arrays of the walk (no bond of an atom to itself), the walk gave a ring for every
    // independent cycle exactly when every closing bond gave one.
    if (walk && !walk->selfloop)
        ctx.complete = !ctx.gaps;
    else
        ctx.complete = basis_complete(ep, ctx, tc);
    for (const auto &r : ctx.found)
        if (needs_test(ctx, r)) return true;
    return false;
}

bool rings_are_minimal(WalkContext &ctx, RegionGraph &g) {
    for (const auto &r : ctx.found) {
        BondP b = r.closing;
        if (b->nbatoms != 2) continue;
        if (!needs_test(ctx, r)) continue;
        if (g.path(b->atoms[0], b->atoms[1], b, r.size - 1, nullptr)) return false;
    }
    return true;
}

// The same test over the arrays of the walk (each atom's scratch value holds its index there).
bool rings_are_minimal(WalkContext &ctx, IndexWalk &w) {
    for (const auto &r : ctx.found) {
        BondP b = r.closing;
        if (b->nbatoms != 2 || !needs_test(ctx, r)) continue;
        const int s = ((ChemobjP)b->atoms[0])->scratch.l, t = ((ChemobjP)b->atoms[1])->scratch.l;
        if (w.within(s, t, b, r.size - 2)) return false;
    }
    return true;
}

// The greedy choice over the walk's rings and the shortest cycle of at most maxatoms atoms
// through every ring bond (numbered in their scratch values), by size, each taken when it is
// independent (over GF(2) on the ring bonds) of those already taken, until there are as many as
// the walk's rings: the choice in g.chosen, true when it is complete.
bool choose_rings(const WalkContext &ctx, RegionGraph &g, int maxatoms) {
    // Candidate cycles: the walk's rings, then the shortest cycle through every ring bond; their
    // atoms one after another in g.candatoms.
    using Cand = RegionGraph::Cand;
    std::vector<AtomP> &flat = g.candatoms;
    std::vector<Cand> &cands = g.cands;
    flat.clear();
    cands.clear();
    for (const auto &f : ctx.found) {
        cands.push_back({flat.size(), (size_t)f.size, true});
        flat.insert(flat.end(), ctx.atoms(f), ctx.atoms(f) + f.size);
    }
    const size_t needed = cands.size();
    // With a complete basis (and no two bonds between the same atoms), a bond lies on a cycle only
    // as an edge of one of the walk's rings, and
    // the one cycle through an edge of a ring that shares no bond with another is that ring (a
    // whole biconnected part by itself), which the choice takes first: only the edges of rings
    // that share a bond are searched.
    std::vector<char> &search = g.search;
    const bool edges = ctx.complete && ctx.plain;
    search.assign(g.ringbonds.size(), !edges);
    if (edges)
        for (const auto &f : ctx.found) {
            if (!shares_bond(ctx, f)) continue;
            const AtomP *atoms = ctx.atoms(f);
            for (int i = 0; i < f.size; ++i) {
                BondP b = g.bond(atoms[i], atoms[i + 1 < f.size ? i + 1 : 0]);
                const int32_t k = b ? ((ChemobjP)b)->scratch.al.level : 0;
                if (k > 0 && (size_t)k <= search.size()) search[(size_t)k - 1] = 1;
            }
        }
    std::vector<AtomP> &path = g.found;
    for (size_t k = 0; k < g.ringbonds.size(); ++k) {
        BondP e = g.ringbonds[k];
        if (!search[k] || e->nbatoms != 2) continue;
        if (g.path(e->atoms[0], e->atoms[1], e, maxatoms, &path)) {
            cands.push_back({flat.size(), path.size(), false});
            flat.insert(flat.end(), path.begin(), path.end());
        }
    }
    std::stable_sort(cands.begin(), cands.end(), [](const Cand &x, const Cand &y) { return x.size < y.size; });
    // Greedy independence over GF(2) on the ring bonds: each row reduced by the rows taken, by
    // their pivots.
    const size_t nb = g.ringbonds.size(), words = (nb + 63) / 64;
    std::vector<uint64_t> &basis = g.basis, &row = g.row;
    std::vector<size_t> &pivots = g.pivots;
    std::vector<const Cand *> &chosen = g.chosen;
    basis.clear();
    pivots.clear();
    chosen.clear();
    row.resize(words);
    for (auto &c : cands) {
        if (chosen.size() == needed) break;
        std::fill(row.begin(), row.end(), 0);
        bool ok = true;
        const AtomP *atoms = flat.data() + c.begin;
        const size_t n = c.size;
        for (size_t i = 0; i < n && ok; ++i) {
            BondP b = g.bond(atoms[i], atoms[(i + 1) % n]);
            const int32_t k1 = b ? ((ChemobjP)b)->scratch.al.level : 0;
            if (k1 <= 0 || ((ChemobjP)b)->scratch.l == 0) {
                ok = false;
                break;
            }
            const size_t k = (size_t)(k1 - 1);
            row[k / 64] ^= 1ull << (k % 64);
        }
        if (!ok) continue;
        for (size_t r = 0; r < pivots.size(); ++r)
            if (row[pivots[r] / 64] >> (pivots[r] % 64) & 1)
                for (size_t w = 0; w < words; ++w) row[w] ^= basis[r * words + w];
        size_t pivot = nb;
        for (size_t w = 0; w < words && pivot == nb; ++w)
            if (row[w]) pivot = w * 64 + (size_t)__builtin_ctzll(row[w]);
        if (pivot == nb) continue;
        basis.insert(basis.end(), row.begin(), row.end());
        pivots.push_back(pivot);
        chosen.push_back(&c);
    }
    return chosen.size() == needed;
}

bool all_existing(const RegionGraph &g) {
    for (auto *c : g.chosen)
        if (!c->existing) return false;
    return true;
}

bool minimise_rings(EnsP ep, WalkContext &ctx, RegionGraph &g) {
    std::vector<BondP> &ringbonds = g.ringbonds;
    ringbonds.clear();
    for (ChemobjP o = ep->b.first; o; o = o->next)
        if (o->scratch.l != 0) {
            ringbonds.push_back((BondP)o);
            o->scratch.al.level = (int32_t)ringbonds.size();
        }
    // A cycle at least as large as the walk's largest ring comes after all the walk's rings: when
    // the choice among the walk's rings and the smaller cycles takes the walk's rings, so does the
    // choice among all cycles, and the walk's rings are kept.
    int largest = 0;
    for (const auto &f : ctx.found) largest = std::max(largest, f.size);
    if (choose_rings(ctx, g, largest - 1) && all_existing(g)) return true;
    if (!choose_rings(ctx, g, ctx.maxdepth + 2)) return true;  // keep the walk's rings
    if (all_existing(g)) return true;
    // The set becomes the chosen cycles, by size, each in canonical order.
    std::vector<AtomP> &flat = g.candatoms;
    ctx.found.clear();
    ctx.ringatoms.clear();
    for (auto *c : g.chosen) {
        AtomP *r = ctx.add((int)c->size, nullptr);
        std::copy(flat.begin() + (long)c->begin, flat.begin() + (long)(c->begin + c->size), r);
        normalize_atoms(r, (int)c->size, ctx.label);
    }
    return true;
}

// The work arrays of a perception, kept from one perception to the next. Taken once per
// perception through a reference: each use of a thread-local object in a shared library would
// otherwise ask for its address again.
struct PerceptionBuffers {
    kvor::KeptRecords kept;  // the records of the ring list being perceived anew
    bool keeping = false;    // kept is in use (a perception under way on this thread)
    WalkContext ctx;
    std::vector<AtomP> queue;
    IndexWalk walk;
    RegionGraph graph;
    std::vector<int> sizes;
    std::vector<ChemobjP> made;
};

[[gnu::noinline]] PerceptionBuffers &perception_buffers() {
    static thread_local PerceptionBuffers buffers;
    return buffers;
}

// Canonical codes of the atoms of the ring regions (those the walk visited): ring-bond count and
// bond count, refined by the codes of the ring neighbours until the classes stop splitting; atoms
// are ranked by their codes. Ring perception works on the bond graph alone, and so do the codes:
// they need (and compute) no property. Each visited atom's scratch value holds its index here (the
// walk's levels are no longer needed once the smallest set is made).
struct RingRanks {
    // Buffers kept from one perception to the next: the atoms by index, the ring-bond neighbours
    // of atom i in nbr[off[i]] .. nbr[off[i + 1] - 1] when the ranks make them, the ranked atoms
    // and the work arrays.
    struct Buffers {
        std::vector<AtomP> atoms;
        std::vector<int> off, nbr, members, dist, queue;
        std::vector<uint64_t> code, next, table;
    };
    Buffers &b;
    const AtomP *atoms = nullptr;
    const int *off = nullptr, *nbr = nullptr;
    size_t n = 0;
    bool ranked = false;

    // The atoms that have the bit and the ring-type bonds between them, from the objects.
    RingRanks(Buffers &buf, EnsP ep, const PropAccess &bt, unsigned mask, int bit) : b(buf) {
        b.atoms.clear();
        b.members.clear();
        for (ChemobjP o = ep->a.first; o; o = o->next)
            if (has_bit((AtomP)o, bit)) {
                o->scratch.l = (int32_t)b.atoms.size();
                b.members.push_back((int)b.atoms.size());
                b.atoms.push_back((AtomP)o);
            }
        b.off.assign(1, 0);
        b.nbr.clear();
        for (AtomP a : b.atoms) {
            for (unsigned k = 0; k < a->nabonds; ++k) {
                BondP bd = a->bonds[k];
                if (!bd || !btype_in(bd, bt, mask)) continue;
                for (unsigned j = 0; j < bd->nbatoms; ++j) {
                    AtomP x = bd->atoms[j];
                    if (x && x != a && has_bit(x, bit)) b.nbr.push_back(index(x));
                }
            }
            b.off.push_back((int)b.nbr.size());
        }
        atoms = b.atoms.data();
        off = b.off.data();
        nbr = b.nbr.data();
        start(b.atoms.size());
    }

    // The walked atoms and their ring-type bonds from the arrays of the walk, which hold the same
    // graph with the neighbours in the same order (each atom's scratch value is set to its index
    // there). Atoms the walk may not enter have no entries and are not ranked.
    RingRanks(Buffers &buf, const IndexWalk &w) : b(buf) {
        b.members.clear();
        for (size_t i = 0; i < w.atoms.size(); ++i) {
            ((ChemobjP)w.atoms[i])->scratch.l = (int32_t)i;
            if (w.visited[i]) b.members.push_back((int)i);
        }
        atoms = w.atoms.data();
        off = w.off.data();
        nbr = w.nbr.data();
        start(w.atoms.size());
    }

    void start(size_t count) {
        n = count;
        b.dist.assign(n, -1);
        b.queue.clear();
    }

    // Invariants as 64-bit codes, refined by the sum of the neighbours' codes (a sum does not
    // depend on the neighbours' order) until the classes stop splitting; equal codes are equal
    // ranks, and ranks go by the codes. Made once, when first needed.
    void rank() {
        if (ranked) return;
        ranked = true;
        const std::vector<int> &m = b.members;
        b.code.resize(n);
        b.next.resize(n);
        for (int i : m) b.code[(size_t)i] = mix(((uint64_t)(off[i + 1] - off[i]) << 16) | atoms[i]->nabonds);
        const size_t count = m.size();
        size_t classes = distinct(b.code);
        for (size_t round = 0; round < count && classes < count; ++round) {
            for (int i : m) {
                uint64_t sum = 0;
                for (int k = off[i]; k < off[i + 1]; ++k) sum += b.code[(size_t)nbr[k]];
                b.next[(size_t)i] = mix(b.code[(size_t)i] * 0x9e3779b97f4a7c15ULL ^ sum);
            }
            b.code.swap(b.next);
            const size_t now = distinct(b.code);
            if (now <= classes) break;
            classes = now;
        }
    }

    // The number of different codes of the ranked atoms (an open-addressed table of the codes).
    size_t distinct(const std::vector<uint64_t> &code) {
        const std::vector<int> &m = b.members;
        size_t size = 16;
        while (size < 2 * m.size()) size *= 2;
        b.table.assign(size, 0);
        size_t found = 0;
        bool zero = false;
        for (int i : m) {
            const uint64_t c = code[(size_t)i];
            if (c == 0) {
                found += !zero;
                zero = true;
                continue;
            }
            for (size_t h = (size_t)(c ^ (c >> 29)) & (size - 1);; h = (h + 1) & (size - 1)) {
                if (b.table[h] == c) break;
                if (b.table[h] == 0) {
                    b.table[h] = c;
                    ++found;
                    break;
                }
            }
        }
        return found;
    }

    static uint64_t mix(uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        return x ^ (x >> 33);
    }
    static int index(AtomP a) { return ((ChemobjP)a)->scratch.l; }
    // The atom's rank as a key: atoms compare as their ranks do.
    uint64_t of(AtomP a) const { return b.code[(size_t)index(a)]; }

    // Distances to y (in dist) by a search that avoids a (and so the bonds x-a and a-y) and stops
    // when it reaches x or kMaxExtraRing bonds; the distance of x, -1 when it was not reached. The
    // atoms it marked are in queue (their dist is reset by the next search).
    int search(AtomP x, AtomP a, AtomP y) {
        std::vector<int> &dist = b.dist, &queue = b.queue;
        for (int i : queue) dist[(size_t)i] = -1;
        queue.assign(1, index(y));
        dist[(size_t)index(y)] = 0;
        const int ia = index(a), ix = index(x);
        for (size_t head = 0; head < queue.size() && dist[(size_t)ix] < 0; ++head) {
            const int p = queue[head];
            const int d = dist[(size_t)p];
            if (d >= kMaxExtraRing) break;
            for (int k = off[p]; k < off[p + 1]; ++k) {
                const int q = nbr[k];
                if (q == ia || dist[(size_t)q] >= 0) continue;
                dist[(size_t)q] = d + 1;
                queue.push_back(q);
            }
        }
        return dist[(size_t)ix];
    }

    // The atoms of the ring of x, a and y closed by the shortest path from x to y that avoids a
    // and the bonds x-a and a-y (at most kMaxExtraRing bonds long): y, a, x and the path on to the
    // atom before y; among equally short paths the one whose atoms, from x on, have the lowest
    // ranks. 1, 0 when there is none; before the ranks are made, -1 when several paths are equally
    // short (one of them in ring: with one shortest path the ring does not depend on the ranks).
    int tripleRing(AtomP x, AtomP a, AtomP y, std::vector<AtomP> &ring) {
        if (search(x, a, y) < 0) return 0;
        const std::vector<int> &dist = b.dist;
        const std::vector<uint64_t> &code = b.code;
        ring.assign({y, a, x});
        const int ia = index(a);
        bool tie = false;
        for (int p = index(x); dist[(size_t)p] > 1;) {
            int best = -1;
            for (int k = off[p]; k < off[p + 1]; ++k) {
                const int q = nbr[k];
                if (q == ia || dist[(size_t)q] != dist[(size_t)p] - 1) continue;
                if (best < 0) {
                    best = q;
                } else if (!ranked) {
                    tie = true;
                } else if (code[(size_t)q] < code[(size_t)best]) {
                    best = q;
                }
            }
            p = best;
            ring.push_back(atoms[p]);
        }
        return tie ? -1 : 1;
    }
};

// The rings numbered afresh once they are perceived: what requesting the ring class's key
// property R_LABEL with recomputation (TSneed with PCF_RECALC) does when the label is the built-in
// one (a trusted compiled computation without timing, computed by get_rprops from the ring order),
// is not valid on the ring list (so nothing is backed up) and no trace is written, done here
// without the general request: the slot attached with its defaults and its environment reset, the
// scope marks, the database origin of the computation remembered, the labels, and the slot marked
// computed (empty for no rings). Else the general request.
void number_rings(EnsP ep, ErrorFuncP errf) {
    PropStaticP ps = TSgetPropDefinition((PropCode)R_LABEL, 1);
    ControlP ctl = &ep->r;
    const bool direct = ps && ps->pfunc == get_rprops && ps->pftype == PF_C && ps->pattach == P_RING &&
                        ps->pbuiltin && (ps->pflags & PFLAG_TRUSTED) && !(ps->pflags & (PFLAG_TIMING | PFLAG_MULTI)) &&
                        ps->pwidth == 1 && globcontrol.tracelevel <= 0 && !tracing(TRACE_PCALC) &&
                        globcontrol.recursion <= 100 && !ctl->status.locked && ctl->status.setup;
    if (direct) {
        const int slot = TSfindControlPropSlot(ps, ctl, 1, 0);
        if (slot >= 0 && (ctl->propdesc[slot].status & PD_VALID)) return (void)TSneed((PropCode)R_LABEL, ep, PCF_RECALC, errf, nullptr);
    } else {
        TSneed((PropCode)R_LABEL, ep, PCF_RECALC, errf, nullptr);
        return;
    }
    PropAccess pac;
    if (!TSattachPropPS(ps, ep, 1, errf, &pac) || pac.ctl != ctl || pac.slot < 0 ||
        pac.slot >= (int)ctl->status.pvslot_alloc)
        return;
    PropDesc &pd = ctl->propdesc[pac.slot];
    pd.status &= ~PD_MARK;
    TSpacResetFilters(&pac, 1);
    TSfreePropEnvironment(&pd.env);
    free(pd.env.parameters);
    pd.env.parameters = ps->parameters ? strdup(ps->parameters) : nullptr;
    if (ctl->n == 0) {
        TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_EMPTY, 0);
    } else {
        if (!TSpacGetScopeBits(&pac)) return;
        TSrememberLastDatabaseHistory(ps->dbstore);
        int k = 0;
        for (ChemobjP o = ctl->first; o; o = o->next) setival(o, pac, ++k);
        TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_COMPUTED, 0);
        if (TSgetControlSequenceProp(ctl) == (PropCode)R_LABEL) TSzapControlOrderArrays(ctl);
    }
    pd.env.runtime = 0.0;
    pd.env.starttime = 0;
}

}  // namespace

namespace kvor::chem {

namespace {
// The buffers of the scratch guards of the thread: the first depth of them are in use (each
// buffer stays in place as more are added).
struct GuardBuffers {
    std::vector<std::unique_ptr<std::vector<PropValue>>> buffers;
    size_t depth = 0;
};

[[gnu::noinline]] GuardBuffers &guard_buffers() {
    static thread_local GuardBuffers b;
    return b;
}
}  // namespace

std::vector<PropValue> &ScratchGuard::take_buffer() {
    GuardBuffers &b = guard_buffers();
    if (b.depth == b.buffers.size()) b.buffers.push_back(std::make_unique<std::vector<PropValue>>());
    return *b.buffers[b.depth++];
}

void ScratchGuard::give_back() { --guard_buffers().depth; }

ScratchGuard::ScratchGuard(ControlP ctl) : ctl_(ctl) {
    if (!ctl_) return;
    saved_ = &take_buffer();
    std::vector<PropValue> &v = *saved_;
    try {
        if (v.size() < ctl_->n) v.resize(ctl_->n);
        size_t k = 0;
        kvor::forEachMemberPrefetching(ctl_, [&](ChemobjP o) {
            if (k < v.size()) v[k] = o->scratch;
            else v.push_back(o->scratch);  // a chain longer than its count
            ++k;
        });
        count_ = k;
    } catch (...) {
        give_back();
        throw;
    }
}

long atom_label(AtomP ap) {
    if (!ap || !ap->control) return 0;
    PropAccess pac;
    if (TSgetPropertyAccess((PropCode)A_LABEL, ap->control, nullptr, &pac) && pac.slot >= 0)
        return ival(ap, pac);
    return TSfindControlObject(ap->control, (ChemobjP)ap) + 1;
}

bool ring_members(EnsP ep, const PropAccess &btype, std::vector<char> &atom_in_ring,
                  std::vector<char> &bond_in_ring) {
    if (!ep || btype.slot < 0 || (globcontrol.ringbond & ~globcontrol.molbond)) return false;
    const size_t na = ep->a.n, nb = ep->b.n;
    if (na + 2 > (size_t)kMaxSssrRing) return false;
    ScratchGuard keepatoms(&ep->a), keepbonds(&ep->b);
    int32_t k = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) o->scratch.l = k++;
    if ((size_t)k != na) return false;
    // The ring-type bonds as edges (their list positions) and the adjacency of the atoms.
    struct Edge {
        int32_t a, b, bond;
    };
    std::vector<Edge> edges;
    edges.reserve(nb);
    k = 0;
    for (ChemobjP o = ep->b.first; o; o = o->next, ++k) {
        BondP b = (BondP)o;
        if (!btype_in(b, btype, globcontrol.ringbond)) continue;
        if (b->nbatoms != 2 || !b->atoms[0] || !b->atoms[1] || b->atoms[0] == b->atoms[1]) return false;
        if (b->atoms[0]->control != &ep->a || b->atoms[1]->control != &ep->a) return false;
        edges.push_back({b->atoms[0]->scratch.l, b->atoms[1]->scratch.l, k});
    }
    if ((size_t)k != nb) return false;
    std::vector<int32_t> start(na + 1, 0), adj(edges.size() * 2);
    for (const Edge &e : edges) ++start[e.a + 1], ++start[e.b + 1];
    for (size_t i = 0; i < na; ++i) start[i + 1] += start[i];
    {
        std::vector<int32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < edges.size(); ++i) {
            adj[fill[edges[i].a]++] = (int32_t)i;
            adj[fill[edges[i].b]++] = (int32_t)i;
        }
    }
    // Two bonds between one pair of atoms make a cycle of two that ring perception does not see.
    std::vector<int32_t> seen(na, -1);
    for (size_t v = 0; v < na; ++v)
        for (int32_t j = start[v]; j < start[v + 1]; ++j) {
            const Edge &e = edges[adj[j]];
            const int32_t w = e.a == (int32_t)v ? e.b : e.a;
            if (seen[w] == (int32_t)v) return false;
            seen[w] = (int32_t)v;
        }
    // Bridges by depth-first search: the edge to a child whose subtree reaches no earlier atom.
    atom_in_ring.assign(na, 0);
    bond_in_ring.assign(nb, 0);
    std::vector<int32_t> order(na, -1), low(na, 0), via(na, -1), next(na, 0), stack;
    int32_t counter = 0;
    for (size_t root = 0; root < na; ++root) {
        if (order[root] >= 0) continue;
        order[root] = low[root] = counter++;
        next[root] = start[root];
        stack.push_back((int32_t)root);
        while (!stack.empty()) {
            const int32_t v = stack.back();
            if (next[v] < start[v + 1]) {
                const int32_t ei = adj[next[v]++];
                if (ei == via[v]) continue;
                const Edge &e = edges[ei];
                const int32_t w = e.a == v ? e.b : e.a;
                if (order[w] < 0) {
                    order[w] = low[w] = counter++;
                    via[w] = ei;
                    next[w] = start[w];
                    stack.push_back(w);
                } else {
                    low[v] = std::min(low[v], order[w]);
                    bond_in_ring[edges[ei].bond] = 1;  // a closing bond
                }
                continue;
            }
            stack.pop_back();
            if (via[v] < 0) continue;
            const Edge &e = edges[via[v]];
            const int32_t parent = e.a == v ? e.b : e.a;
            low[parent] = std::min(low[parent], low[v]);
            if (low[v] <= order[parent]) bond_in_ring[e.bond] = 1;
        }
    }
    for (const Edge &e : edges)
        if (bond_in_ring[e.bond]) atom_in_ring[e.a] = atom_in_ring[e.b] = 1;
    return true;
}

}  // namespace kvor::chem

extern "C" {

int TScheckPrimaryRingPath(AtomP ap, PropAccessP peripac) {
    if (!peripac || peripac->slot < 0) return 1;
    return ival(ap, *peripac) == 0;
}

void TSinvertRing(RingP rp) {
    if (!rp || rp->natoms < 3) return;
    std::reverse(rp->atoms + 1, rp->atoms + rp->natoms);
}

int TSnormalizeRingAtoms(RingP rp) {
    if (!rp || !rp->natoms) return 1;
    PropAccess label;
    label.slot = -1;
    ControlP ctl = rp->atoms[0] ? rp->atoms[0]->control : nullptr;
    if (!ctl || !TSgetPropertyAccess((PropCode)A_LABEL, ctl, nullptr, &label)) label.slot = -1;
    normalize_with(rp, label);
    return 1;
}

AtomP TSfindRingRoot(AtomP p, AtomP q, BondP closing, AtomP best, AtomP previous, int depth, AtomP t1, AtomP t2,
                     AtomP *path, int *sidepath, int side) {
    if (!p || !q || !path || !sidepath) return best;
    return find_root(p, q, closing, best, previous, depth, t1, t2, path, sidepath, side, 78, nullptr, nullptr);
}

}  // extern "C"

namespace {

int find_primary_ring(AtomP a, TreeControl *tc) {
    WalkContext *ctx = (WalkContext *)tc->pass_value.v;
    set_level(a, tc->level);
    if (!tc->lastbond) return 1;
    tc->lastbond->scratch.l = 1;
    for (unsigned i = 0; i < a->nabonds; ++i) {
        BondP b = a->bonds[i];
        if (!b || b == tc->lastbond || !btype_in(b, tc->pac_btype, tc->ok_btype)) continue;
        for (unsigned j = 0; j < b->nbatoms; ++j) {
            AtomP x = b->atoms[j];
            if (!x || x == a || !has_bit(x, tc->bitslot)) continue;
            b->scratch.l = 2;
            bool limit = false;
            AtomP root = nullptr;
            if (ctx->budget > 0)
                root = find_root(a, x, b, nullptr, nullptr, 0, a, x, ctx->path.data(), ctx->side.data(), 0,
                                 ctx->maxdepth, &limit, &ctx->budget);
            if (ctx->budget <= 0) {
                std::vector<AtomP> cycle = marked_cycle(a, x, b, ctx->maxdepth + 2);
                if (cycle.empty()) {
                    ctx->toolarge = true;
                    return 0;
                }
                AtomP *r = ctx->add((int)cycle.size(), b);
                std::copy(cycle.begin(), cycle.end(), r);
                normalize_atoms(r, (int)cycle.size(), ctx->label);
                continue;
            }
            if (!root) {
                if (limit) ctx->toolarge = true;
                return 0;
            }
            const int size = rootdepth_of(root) + 2;
            if (tracing(TRACE_RING))
                TStrace(TRACE_RING, "found ring of size %d with root %ld and terminals %ld %ld", size,
                        atom_label(root), atom_label(a), atom_label(x));
            AtomP *r = ctx->add(size, b);
            int up = 0, down = size - 1;
            for (int k = 0; k < size; ++k) {
                if (ctx->side[k] == 1)
                    r[up++] = ctx->path[k];
                else
                    r[down--] = ctx->path[k];
            }
            normalize_atoms(r, size, ctx->label);
        }
    }
    return 1;
}

}  // namespace

extern "C" {

int TSfindPrimaryRing(AtomP a, TreeControl *tc) {
    try {
        return find_primary_ring(a, tc);
    } catch (const std::bad_alloc &) {
        WalkContext *ctx = (WalkContext *)tc->pass_value.v;
        TSerror(ctx->errf, 1);
        ctx->failed = true;
        return 0;
    }
}

int TScompareRings(int n1, AtomP *a1, int n2, AtomP *a2, int cyclic) {
    if (n1 <= 0 || n2 <= 0 || !a1 || !a2) return RCMP_NCA;
    if (n1 != n2) {
        const int ns = n1 < n2 ? n1 : n2;
        AtomP *s = n1 < n2 ? a1 : a2;
        const int nl = n1 < n2 ? n2 : n1;
        AtomP *l = n1 < n2 ? a2 : a1;
        int count = 0;
        for (int i = 0; i < ns; ++i) {
            if (atom_in(s[i], nl, l))
                ++count;
            else if (count >= 2)
                return RCMP_DIFF;
        }
        if (count == 0) return RCMP_NCA;
        if (count == 1) return RCMP_SPIRO;
        return count == ns ? RCMP_ENV : RCMP_DIFF;
    }
    const int n = n1;
    if (!cyclic) {
        int count = 0;
        for (int i = 0; i < n; ++i) {
            if (atom_in(a1[i], n, a2))
                ++count;
            else if (count > 1)
                return RCMP_DIFF;
        }
        if (count == 0) return RCMP_NCA;
        if (count == 1) return RCMP_SPIRO;
        return count == n ? RCMP_EQU : RCMP_DIFF;
    }
    int i = -1, j = -1;
    for (int k = 0; k < n && i < 0; ++k)
        for (int m = 0; m < n; ++m)
            if (a1[k] == a2[m]) {
                i = k;
                j = m;
                break;
            }
    if (i < 0) return RCMP_NCA;
    auto at = [n](AtomP *v, int pos) { return v[((pos % n) + n) % n]; };
    int da = 0, db = 0;
    if (at(a2, j + 1) == at(a1, i + 1)) { da = 1; db = 1; }
    else if (at(a2, j - 1) == at(a1, i + 1)) { da = 1; db = -1; }
    else if (at(a2, j + 1) == at(a1, i - 1)) { da = -1; db = 1; }
    else if (at(a2, j - 1) == at(a1, i - 1)) { da = -1; db = -1; }
    else return RCMP_SPIRO;
    int agree = 0;
    for (int k = 0; k < n; ++k)
        if (at(a1, i + da * k) == at(a2, j + db * k)) ++agree;
    return agree == n ? RCMP_EQU : RCMP_DIFF;
}

int TScheckAtomRingNeighborhood2(RingP rp, AtomP a1, AtomP a2) {
    if (!rp) return -1;
    const int n = rp->natoms;
    for (int i = 0; i < n; ++i)
        if (rp->atoms[i] == a1 && rp->atoms[(i + 1) % n] == a2) return i;
    for (int i = 0; i < n; ++i)
        if (rp->atoms[i] == a2 && rp->atoms[(i + 1) % n] == a1) return i;
    return -1;
}

int TScheckAtomRingNeighborhood3(RingP rp, AtomP a1, AtomP a2, AtomP a3) {
    if (!rp) return -1;
    const int n = rp->natoms;
    for (int i = 0; i < n; ++i) {
        AtomP p0 = rp->atoms[i];
        if (p0 != a1 && p0 != a3) continue;
        if (rp->atoms[(i + 1) % n] != a2) continue;
        AtomP p2 = rp->atoms[(i + 2) % n];
        if ((p2 == a1 || p2 == a3) && p2 != p0) return i;
    }
    return -1;
}

RingP TScheckAllAtomRingNeighborhoods3(EnsP ep, AtomP a1, AtomP a2, AtomP a3) {
    if (!ep) return nullptr;
    for (ChemobjP o = ep->r.first; o; o = o->next)
        if (TScheckAtomRingNeighborhood3((RingP)o, a1, a2, a3) >= 0) return (RingP)o;
    return nullptr;
}

int TSfindShortestPath(AtomP start, AtomP goal, PropAccessP btypepac, unsigned int mask, int requiredbit,
                       BondP exclb1, BondP exclb2, AtomP excla1, AtomP excla2, int maxdepth, AtomP *path) {
    if (!start || !goal || !path || !start->control) return -1;
    ControlP ctl = start->control;
    const int bit = TSreserveBitSlot(ctl, 0);
    if (bit < 0) return -1;
    struct Entry {
        AtomP atom;
        int depth;
        int parent;
    };
    int result = -1;
    try {
        std::vector<Entry> queue;
        queue.reserve(50);
        queue.push_back({start, 0, -1});
        set_bit(start, bit);
        for (size_t head = 0; head < queue.size() && result < 0; ++head) {
            const Entry e = queue[head];
            if (e.depth >= maxdepth) break;
            AtomP a = e.atom;
            for (unsigned i = 0; i < a->nabonds && result < 0; ++i) {
                BondP b = a->bonds[i];
                if (!b || b == exclb1 || b == exclb2) continue;
                if (mask && btypepac && !btype_in(b, *btypepac, mask)) continue;
                for (unsigned j = 0; j < b->nbatoms; ++j) {
                    AtomP y = b->atoms[j];
                    if (!y || y == a || has_bit(y, bit) || y == excla1 || y == excla2) continue;
                    if (requiredbit >= 0 && !has_bit(y, requiredbit)) continue;
                    if (y == goal) {
                        path[e.depth + 1] = y;
                        int pos = e.depth;
                        for (int k = (int)head; k >= 0; k = queue[k].parent) path[pos--] = queue[k].atom;
                        result = e.depth + 2;
                        break;
                    }
                    queue.push_back({y, e.depth + 1, (int)head});
                    set_bit(y, bit);
                }
            }
        }
    } catch (const std::bad_alloc &) {
        result = -1;
    }
    TSinitBitSlot(ctl, bit, 0);
    TSreleaseBitSlot(ctl, bit);
    return result;
}

RingP TSaddAtomTripleRing(AtomP x, AtomP a, AtomP y, BondP bxa, BondP bay, PropAccessP btypepac, int bit,
                          ErrorFuncP errf) {
    AtomP path[kMaxExtraRing + 2];
    const int len = TSfindShortestPath(x, y, btypepac, globcontrol.ringbond, bit, bxa, bay, a, nullptr,
                                       kMaxExtraRing, path);
    if (len < 0) return nullptr;
    EnsP ep = owner_ens(a);
    RingP r = TSlinkRing(len + 1, ep, errf);
    if (!r) return nullptr;
    r->atoms[0] = y;
    r->atoms[1] = a;
    for (int k = 0; k < len - 1; ++k) r->atoms[2 + k] = path[k];
    TSnormalizeRingAtoms(r);
    return r;
}

}  // extern "C"

namespace {

// The work arrays of the extended rings, kept from one perception to the next.
struct ExtendedWork {
    // A pair of adjacent ring bonds x-a, a-y that no ring covers: the size of its shortest ring
    // (0 for none), whether that ring is the only one of its size, where its atoms are in
    // ringatoms, and the ranks of a, x and y once they are made.
    struct Triple {
        AtomP x, a, y;
        int size;
        bool unique;
        size_t ring;
        uint64_t ra, rx, ry;
    };
    // The two ring neighbours of an atom in one ring.
    struct Covered {
        AtomP u, w;
    };
    std::vector<Triple> triples;
    // The rings the search starts from as entries of their atoms: those of ranked atom i in
    // covered[coveroff[i]] .. covered[coveroff[i + 1] - 1]; then the entries of rings added since,
    // as (atom, neighbour, neighbour), in added.
    std::vector<Covered> covered;
    std::vector<int> coveroff;
    std::vector<std::pair<AtomP, Covered>> added;
    std::vector<AtomP> ringatoms, atoms, planned, pending;
    std::vector<size_t> plansizes;
    std::vector<int> order, pendingsizes, pendingtypes;
    std::vector<uint32_t> mark;
    uint32_t stamp = 0;
    RingRanks::Buffers ranks;
    // extended_by_shape: the pairs of rings that share atoms, the rings' union-find roots, the
    // fused pairs' envelopes (their atoms one after another).
    struct Pair {
        int k, j, shared, pos[2];
    };
    std::vector<Pair> pairs;
    std::vector<int> roots;
    std::vector<AtomP> envelopes;
    // An envelope: its size, where its atoms begin, and the centres (the shared bond's atoms)
    // and their neighbours of the two pairs of ring bonds that give it, then its place in the
    // rank order of those pairs.
    struct Envelope {
        int size;
        size_t begin;
        AtomP centre[2], x[2], y[2];
        uint64_t key[4];
    };
    std::vector<Envelope> envelopesizes;
};

[[gnu::noinline]] ExtendedWork &extended_work() {
    static thread_local ExtendedWork work;
    return work;
}

// The extended rings of the default set by the shape of the ring systems, where no atom lies in
// more than two rings of the smallest set and two rings share one atom (spiro), one bond (fused)
// or nothing, the rings joined so forming trees (fused rows, branched rows and spiro links: the
// usual ring systems of more than one ring), the set being a cycle basis of the walked structure
// (every closing bond of the walk gave its ring, no two bonds join the same two atoms) whose
// rings' atom counts (in scratch.iq.iq_w, count_ring_atoms) are taken. Then a pair of adjacent
// ring bonds that no ring covers lies at an atom of two rings: a spiro atom has no ring through
// such a pair (no path avoids it), and at either atom of a fused pair's shared bond the shortest
// path from one ring's neighbour to the other's avoids it round both rings (any other way goes
// round a further ring instead of one of its bonds, which is longer): both pairs give the one
// envelope of the two rings, which holds both (R_TYPE RING_ENVELOPE), and covers no pair of
// another fused pair. add_extended_rings finds just these, by size (in its plan when the sizes
// differ, else in the rank order of the pairs), when their atoms' labels put each into the same
// canonical order from every atom (the smallest label unique, its ring neighbours' labels
// different) and each keeps to the search's length; so only then are they made here, in work's
// pending arrays as add_extended_rings leaves them. False (nothing made) for every other case.
bool extended_by_shape(const WalkContext &ctx, const IndexWalk &walk, ExtendedWork &work) {
    const size_t n = ctx.found.size();
    // The pairs of rings that share atoms (k < j), with the positions of the shared atoms in k.
    using Pair = ExtendedWork::Pair;
    std::vector<Pair> &pairs = work.pairs;
    pairs.clear();
    for (size_t k = 0; k < n; ++k) {
        const WalkContext::Found &f = ctx.found[k];
        const AtomP *atoms = ctx.atoms(f);
        for (int i = 0; i < f.size; ++i) {
            const int c = ringcount_of(atoms[i]);
            if (c == 1) continue;
            if (c != 2) return false;
            size_t j = k + 1;
            while (j < n && !atom_in(atoms[i], ctx.found[j].size, ctx.atoms(ctx.found[j]))) ++j;
            if (j == n) continue;  // the other ring comes first: counted there
            Pair *pr = nullptr;
            for (Pair &q : pairs)
                if (q.k == (int)k && q.j == (int)j) pr = &q;
            if (!pr) {
                pairs.push_back({(int)k, (int)j, 0, {-1, -1}});
                pr = &pairs.back();
            }
            if (pr->shared == 2) return false;
            pr->pos[pr->shared++] = i;
        }
    }
    // the rings joined by the pairs form trees (union-find over the rings)
    std::vector<int> &root = work.roots;
    root.resize(n);
    for (size_t k = 0; k < n; ++k) root[k] = (int)k;
    auto find = [&root](int x) {
        while (root[(size_t)x] != x) x = root[(size_t)x] = root[(size_t)root[(size_t)x]];
        return x;
    };
    for (const Pair &q : pairs) {
        const int a = find(q.k), b = find(q.j);
        if (a == b) return false;
        root[(size_t)a] = b;
    }
    std::vector<AtomP> &env = work.envelopes;
    auto &sizes = work.envelopesizes;
    env.clear();
    sizes.clear();
    for (const Pair &q : pairs) {
        if (q.shared == 1) continue;  // spiro: nothing to add
        const WalkContext::Found &fk = ctx.found[(size_t)q.k], &fj = ctx.found[(size_t)q.j];
        const AtomP *a = ctx.atoms(fk), *b = ctx.atoms(fj);
        const int n1 = fk.size, n2 = fj.size, m = n1 + n2 - 2;
        // the shared atoms next to each other in both rings
        if (!(q.pos[1] == q.pos[0] + 1 || (q.pos[0] == 0 && q.pos[1] == n1 - 1))) return false;
        const int pu = q.pos[0];
        AtomP u = a[pu], v = a[q.pos[1]];
        int qv = 0;
        while (b[qv] != v) ++qv;
        if (b[(qv + 1) % n2] != u && b[(qv + n2 - 1) % n2] != u) return false;
        if (m - 2 >= kMaxExtraRing) return false;
        // round the first ring from u away from v (ending at v), then on round the second ring
        // away from u, up to the atom before u
        const int step1 = a[(pu + 1) % n1] == v ? n1 - 1 : 1;
        const size_t begin = env.size();
        for (int i = 0, p = pu; i < n1; ++i, p = (p + step1) % n1) env.push_back(a[p]);
        const int step2 = b[(qv + 1) % n2] == u ? n2 - 1 : 1;
        for (int i = 0, p = (qv + step2) % n2; i < n2 - 2; ++i, p = (p + step2) % n2) env.push_back(b[p]);
        // the centres u and v with their neighbours in the first and in the second ring
        ExtendedWork::Envelope e{m, begin, {u, v}, {env[begin + 1], env[begin + (size_t)n1 - 2]},
                                 {env.back(), b[(qv + step2) % n2]}, {0, 0, 0, 0}};
        // the canonical order must not depend on where the ring starts
        if (!normal_order_unique(env.data() + begin, m, ctx.label)) return false;
        sizes.push_back(e);
    }
    // Envelopes of one size are added in the rank order of their pairs of ring bonds (size, the
    // centre's rank, the lower and the higher neighbour's rank, then the pairs' order, which is
    // the centres' list order): the first of its two pairs places an envelope, the other is then
    // covered by it. The ranks are made only when two envelopes have one size.
    using Envelope = ExtendedWork::Envelope;
    std::sort(sizes.begin(), sizes.end(), [](const Envelope &p, const Envelope &q) { return p.size < q.size; });
    bool same = false;
    for (size_t k = 1; k < sizes.size(); ++k) same = same || sizes[k].size == sizes[k - 1].size;
    if (same) {
        RingRanks ranks(work.ranks, walk);
        ranks.rank();
        for (Envelope &e : sizes) {
            for (int t = 0; t < 2; ++t) {
                uint64_t rx = ranks.of(e.x[t]), ry = ranks.of(e.y[t]);
                if (ry < rx) std::swap(rx, ry);
                const uint64_t key[4] = {ranks.of(e.centre[t]), rx, ry, (uint64_t)RingRanks::index(e.centre[t])};
                if (t == 0 || std::lexicographical_compare(key, key + 4, e.key, e.key + 4)) std::copy(key, key + 4, e.key);
            }
        }
        std::sort(sizes.begin(), sizes.end(), [](const Envelope &p, const Envelope &q) {
            return p.size != q.size ? p.size < q.size
                                    : std::lexicographical_compare(p.key, p.key + 4, q.key, q.key + 4);
        });
    }
    work.pending.clear();
    work.pendingsizes.clear();
    work.pendingtypes.clear();
    for (const Envelope &e : sizes) {
        const int m = e.size;
        const size_t begin = e.begin;
        const size_t at = work.pending.size();
        work.pending.insert(work.pending.end(), env.begin() + (long)begin, env.begin() + (long)begin + m);
        normalize_atoms(work.pending.data() + at, m, ctx.label);
        work.pendingsizes.push_back(m);
        work.pendingtypes.push_back(RING_ENVELOPE);
    }
    return true;
}

// Rings given as atom arrays one after another.
struct RingArrays {
    const AtomP *atoms;
    const int *sizes;
    size_t n;
};

// TSaddESSSRRings. With walk (the arrays of the walk that set the bit) and base (the rings the
// ring list is to start with, not yet linked), the rings found are left in the work's pending
// arrays with their types, in canonical order, for the caller to link with the others (the
// perception numbers the rings once it is done); else they are linked to the ring list as they
// are found, and the search starts from the rings of the list. With basis, the rings to start from
// are a cycle basis of the walked structure (every closing bond of the walk gave its ring, no two
// bonds join the same two atoms): a bond then lies on a cycle exactly when it is an edge of one of
// these rings. A pair of adjacent bonds one of which lies on no cycle has no ring, so only pairs of
// ring edges at an atom of two or more rings are searched; the others would find no path and add
// nothing.
int add_extended_rings(EnsP ep, PropAccessP btypepac, PropAccessP rtypepac, int bit, ErrorFuncP errf,
                       const IndexWalk *walk, const RingArrays *base, bool basis) {
    if (!walk) base = nullptr;
    if (!ep || !btypepac || (!rtypepac && !base)) return 0;
    int count = 0;
    const unsigned mask = globcontrol.ringbond;
    ExtendedWork &work = extended_work();
    using Triple = ExtendedWork::Triple;
    using Covered = ExtendedWork::Covered;
    std::vector<AtomP> &pending = work.pending;
    std::vector<int> &pendingsizes = work.pendingsizes, &pendingtypes = work.pendingtypes;
    pending.clear();
    pendingsizes.clear();
    pendingtypes.clear();
    // The ranked atoms (those with the bit) get their index in the scratch value.
    RingRanks ranks = walk ? RingRanks(work.ranks, *walk) : RingRanks(work.ranks, ep, *btypepac, mask, bit);
    // The rings to start from, by their ranked atoms: a triple x, a, y lies in some ring when a's
    // entries hold x and y (TScheckAllAtomRingNeighborhoods3 without a pass over every ring for
    // every triple).
    std::vector<Covered> &covered = work.covered;
    std::vector<int> &coveroff = work.coveroff;
    auto for_each_start_ring = [&](auto fn) {
        if (base) {
            const AtomP *r = base->atoms;
            for (size_t k = 0; k < base->n; r += base->sizes[k++]) fn(r, base->sizes[k]);
        } else {
            for (ChemobjP o = ep->r.first; o; o = o->next) fn((const AtomP *)((RingP)o)->atoms, (int)((RingP)o)->natoms);
        }
    };
    auto index_covered = [&]() {
        coveroff.assign(ranks.n + 1, 0);
        for_each_start_ring([&](const AtomP *atoms, int n) {
            for (int i = 0; i < n; ++i)
                if (has_bit(atoms[i], bit) && atoms[i ? i - 1 : n - 1] != atoms[i + 1 < n ? i + 1 : 0])
                    ++coveroff[(size_t)RingRanks::index(atoms[i]) + 1];
        });
        for (size_t i = 0; i < ranks.n; ++i) coveroff[i + 1] += coveroff[i];
        covered.resize((size_t)coveroff[ranks.n]);
        for_each_start_ring([&](const AtomP *atoms, int n) {
            for (int i = 0; i < n; ++i) {
                AtomP u = atoms[i ? i - 1 : n - 1], w = atoms[i + 1 < n ? i + 1 : 0];
                if (has_bit(atoms[i], bit) && u != w) covered[(size_t)coveroff[(size_t)RingRanks::index(atoms[i])]++] = {u, w};
            }
        });
        for (size_t i = ranks.n; i > 0; --i) coveroff[i] = coveroff[i - 1];
        coveroff[0] = 0;
        work.added.clear();
    };
    index_covered();
    auto in_a_ring = [&](AtomP x, AtomP a, AtomP y) {
        const int i = RingRanks::index(a);
        for (int k = coveroff[(size_t)i]; k < coveroff[(size_t)i + 1]; ++k) {
            const Covered &c = covered[(size_t)k];
            if ((c.u == x && c.w == y) || (c.u == y && c.w == x)) return true;
        }
        for (const auto &[centre, c] : work.added)
            if (centre == a && ((c.u == x && c.w == y) || (c.u == y && c.w == x))) return true;
        return false;
    };
    // The pairs of adjacent ring bonds that no ring covers are taken by the size of their
    // shortest ring, then in the canonical order of the ring atoms, so that the rings added
    // depend on the structure only (a larger ring never covers a pair first whose own ring is
    // smaller), not on the order in which the structure was given.
    std::vector<Triple> &triples = work.triples;
    triples.clear();
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        if (!has_bit(a, bit)) continue;
        const Covered *from = covered.data() + coveroff[(size_t)RingRanks::index(a)];
        const Covered *to = covered.data() + coveroff[(size_t)RingRanks::index(a) + 1];
        // in one ring or none: every pair is covered or has no ring
        if (basis && to - from < 2) continue;
        // With a basis: whether x is a ring neighbour of a.
        auto ring_edge = [from, to](AtomP x) {
            for (const Covered *c = from; c != to; ++c)
                if (c->u == x || c->w == x) return true;
            return false;
        };
        for (unsigned i1 = 0; i1 < a->nabonds; ++i1) {
            BondP b1 = a->bonds[i1];
            if (!b1 || !btype_in(b1, *btypepac, mask)) continue;
            for (unsigned i2 = i1 + 1; i2 < a->nabonds; ++i2) {
                BondP b2 = a->bonds[i2];
                if (!b2 || !btype_in(b2, *btypepac, mask)) continue;
                for (unsigned j1 = 0; j1 < b1->nbatoms; ++j1) {
                    AtomP x = b1->atoms[j1];
                    if (!x || x == a || !has_bit(x, bit)) continue;
                    if (basis && !ring_edge(x)) continue;
                    for (unsigned j2 = 0; j2 < b2->nbatoms; ++j2) {
                        AtomP y = b2->atoms[j2];
                        if (!y || y == a || y == x || !has_bit(y, bit)) continue;
                        if (basis && !ring_edge(y)) continue;
                        if (!in_a_ring(x, a, y)) triples.push_back({x, a, y, 0, false, 0, 0, 0, 0});
                    }
                }
            }
        }
    }
    if (triples.empty()) return 0;
    // Each triple's shortest ring before the ranks are made: its size (the distance does not
    // depend on the direction) and, when no other path is as short, its atoms.
    std::vector<AtomP> &ringatoms = work.ringatoms, &atoms = work.atoms;
    ringatoms.clear();
    for (Triple &t : triples) {
        const int found = ranks.tripleRing(t.x, t.a, t.y, atoms);
        t.size = found ? (int)atoms.size() : 0;
        t.unique = found > 0;
        t.ring = ringatoms.size();
        if (t.unique) ringatoms.insert(ringatoms.end(), atoms.begin(), atoms.end());
    }
    PropAccess label;
    if (!TSgetPropertyAccess((PropCode)A_LABEL, &ep->a, nullptr, &label)) label.slot = -1;
    // Adds a ring of the atoms; false when it could not be linked (the ring list is then dropped).
    auto add = [&](const AtomP *ring, int n, bool track) {
        RingP r = nullptr;
        AtomP *in;
        if (base) {
            const size_t at = pending.size();
            pending.insert(pending.end(), ring, ring + n);
            in = pending.data() + at;
            normalize_atoms(in, n, label);
        } else {
            r = TSlinkRing(n, ep, errf);
            if (!r) return false;
            std::copy(ring, ring + n, r->atoms);
            TSnormalizeRingAtoms(r);
            in = r->atoms;
        }
        if (track)  // later triples are tested against this ring too
            for (int i = 0; i < n; ++i) {
                AtomP u = in[i ? i - 1 : n - 1], w = in[i + 1 < n ? i + 1 : 0];
                if (u != w) work.added.push_back({in[i], {u, w}});
            }
        int type = RING_TRIPLE;
        if (base) {
            // An envelope when every atom of a smaller ring lies in it (TScompareRings gives
            // RCMP_ENV), by marks on the ranked atoms of this ring.
            std::vector<uint32_t> &mark = work.mark;
            if (mark.size() < ranks.n) mark.assign(ranks.n, 0);
            if (++work.stamp == 0) {
                std::fill(mark.begin(), mark.end(), 0);
                work.stamp = 1;
            }
            for (int i = 0; i < n; ++i) mark[(size_t)RingRanks::index(in[i])] = work.stamp;
            auto envelope = [&](const AtomP *q, int m) {
                if (m >= n || m < 2 || type != RING_TRIPLE) return;
                int i = 0;
                while (i < m && mark[(size_t)RingRanks::index(q[i])] == work.stamp) ++i;
                if (i == m) type = RING_ENVELOPE;
            };
            for_each_start_ring(envelope);
            const AtomP *q = pending.data();
            for (size_t k = 0; k < pendingsizes.size(); q += pendingsizes[k++])
                envelope(q, pendingsizes[k]);
            pendingsizes.push_back(n);
            pendingtypes.push_back(type);
        } else {
            for (ChemobjP q = ep->r.first; q && q != (ChemobjP)r && type == RING_TRIPLE; q = q->next) {
                RingP rr = (RingP)q;
                if (rr->natoms < n && TScompareRings(rr->natoms, rr->atoms, n, in, 0) == RCMP_ENV) type = RING_ENVELOPE;
            }
            setival(r, *rtypepac, type);
        }
        ++count;
        return true;
    };
    // a failed link drops the ring list: the test goes on with the list as it is
    auto recover = [&]() { index_covered(); };
    // The triples in the order of their ring sizes, then of the ranks of their atoms (the rank of
    // x not above that of y).
    auto rank_order = [&]() {
        ranks.rank();
        for (Triple &t : triples) {
            t.ra = ranks.of(t.a);
            t.rx = ranks.of(t.x);
            t.ry = ranks.of(t.y);
            if (t.ry < t.rx) {
                std::swap(t.x, t.y);
                std::swap(t.rx, t.ry);
                if (t.unique) {
                    // the ring as it is found from the other end: x, a, y and the path back to x
                    AtomP *r = ringatoms.data() + t.ring;
                    std::swap(r[0], r[2]);
                    std::reverse(r + 3, r + t.size);
                }
            }
        }
        std::stable_sort(triples.begin(), triples.end(), [](const Triple &p, const Triple &q) {
            return std::tie(p.size, p.ra, p.rx, p.ry) < std::tie(q.size, q.ra, q.rx, q.ry);
        });
    };
    auto run = [&](size_t from) {
        for (size_t k = from; k < triples.size(); ++k) {
            const Triple &t = triples[k];
            if (!t.size || in_a_ring(t.x, t.a, t.y)) continue;
            const AtomP *ring = ringatoms.data() + t.ring;
            if (!t.unique) {
                if (ranks.tripleRing(t.x, t.a, t.y, atoms) <= 0) continue;
                ring = atoms.data();
            }
            if (!add(ring, t.size, true)) recover();
        }
    };
    // The ranks decide the order of triples whose rings have the same size and the path where
    // several are equally short. Where every triple of a size that no ring covers yet has one
    // shortest ring, and that ring is the same for all of them, the first of them in any order
    // adds that ring and the others are then covered by it: the rings do not depend on the order,
    // and the ranks are not needed. The plan holds the rings so found, by size.
    std::vector<AtomP> &planned = work.planned;
    std::vector<size_t> &plansizes = work.plansizes;
    auto make_plan = [&]() {
        planned.clear();
        plansizes.clear();
        std::vector<int> &order = work.order;
        order.clear();
        for (size_t k = 0; k < triples.size(); ++k)
            if (triples[k].size) order.push_back((int)k);
        std::stable_sort(order.begin(), order.end(),
                         [&](int p, int q) { return triples[(size_t)p].size < triples[(size_t)q].size; });
        for (size_t g = 0; g < order.size();) {
            const int size = triples[(size_t)order[g]].size;
            const size_t before = planned.size(), rings = plansizes.size();
            // covered by a ring to start from or by one planned for a smaller size
            auto covered_before = [&](const Triple &t) {
                if (in_a_ring(t.x, t.a, t.y)) return true;
                const AtomP *r = planned.data();
                for (size_t k = 0; k < rings; r += plansizes[k++]) {
                    const int m = (int)plansizes[k];
                    for (int i = 0; i < m; ++i)
                        if (r[i] == t.a) {
                            AtomP u = r[(i + m - 1) % m], w = r[(i + 1) % m];
                            if ((u == t.x && w == t.y) || (u == t.y && w == t.x)) return true;
                        }
                }
                return false;
            };
            for (; g < order.size() && triples[(size_t)order[g]].size == size; ++g) {
                const Triple &t = triples[(size_t)order[g]];
                if (covered_before(t)) continue;
                if (!t.unique) return false;
                const AtomP *ring = ringatoms.data() + t.ring;
                const int m = size;
                if (planned.size() == before) {
                    // The ring is put into its canonical order from whichever atom it starts at only
                    // when the smallest label is unique and its two ring neighbours differ in label.
                    if (!normal_order_unique(ring, m, label)) return false;
                    planned.insert(planned.end(), ring, ring + m);
                    plansizes.push_back((size_t)m);
                    continue;
                }
                // the same cycle as the ring planned for this size
                const AtomP *r = planned.data() + before;
                int j = 0;
                while (j < m && r[j] != ring[0]) ++j;
                if (j == m) return false;
                bool up = true, down = true;
                for (int i = 1; i < m && (up || down); ++i) {
                    up = up && ring[i] == r[(j + i) % m];
                    down = down && ring[i] == r[(j - i + m) % m];
                }
                if (!up && !down) return false;
            }
        }
        return true;
    };
    // (TSaddESSSRRings on its own, over the ring list, always takes the rank order.)
    if (!base || !make_plan()) {
        rank_order();
        run(0);
        return count;
    }
    const AtomP *ring = planned.data();
    for (size_t r = 0; r < plansizes.size(); ring += plansizes[r++]) {
        if (add(ring, (int)plansizes[r], !base)) continue;
        // The rank order reaches the same state up to the first triple of this ring's size that no
        // ring covers: its link failed; the rest go in the rank order after it.
        const int size = (int)plansizes[r];
        rank_order();
        size_t k = 0;
        while (k < triples.size() && (triples[k].size != size || in_a_ring(triples[k].x, triples[k].a, triples[k].y)))
            ++k;
        recover();
        run(k + 1);
        return count;
    }
    return count;
}

}  // namespace

extern "C" {

int TSaddESSSRRings(EnsP ep, PropAccessP btypepac, PropAccessP rtypepac, int bit, ErrorFuncP errf) {
    return add_extended_rings(ep, btypepac, rtypepac, bit, errf, nullptr, nullptr, false);
}

RingP TSaddSingleEnvelopeRing(RingP r1, RingP r2, ErrorFuncP errf, PropAccessP rtypepac) {
    if (!r1 || !r2 || !r1->natoms || !r2->natoms) return nullptr;
    const int n1 = r1->natoms, n2 = r2->natoms;
    for (int i = 0; i < n1; ++i) r1->atoms[i]->scratch.l = 1;
    for (int i = 0; i < n2; ++i) r2->atoms[i]->scratch.l = 2;
    int shared = 0;
    for (int i = 0; i < n1; ++i)
        if (r1->atoms[i]->scratch.l == 2) {
            r1->atoms[i]->scratch.l = 3;
            ++shared;
        }
    auto is_shared = [](AtomP a) { return a->scratch.l == 3; };
    const int k = n1 + n2 - 2 * shared;
    if (k == 0 || k > kMaxExtraRing - 2) return nullptr;
    int i0 = -1;
    for (int i = 0; i < n1; ++i)
        if (is_shared(r1->atoms[i]) && !is_shared(r1->atoms[(i + 1) % n1])) {
            i0 = i;
            break;
        }
    if (i0 < 0) return nullptr;
    std::vector<AtomP> path;
    path.push_back(r1->atoms[i0]);
    AtomP E = nullptr;
    for (int s = 1; s <= n1; ++s) {
        AtomP x = r1->atoms[(i0 + s) % n1];
        path.push_back(x);
        if (is_shared(x)) {
            E = x;
            break;
        }
    }
    if (!E) return nullptr;
    int j = -1;
    for (int m = 0; m < n2; ++m)
        if (r2->atoms[m] == E) {
            j = m;
            break;
        }
    if (j < 0) return nullptr;
    const int dir = is_shared(r2->atoms[(j + 1) % n2]) ? -1 : 1;
    AtomP F = nullptr;
    for (int s = 1; s <= n2; ++s) {
        AtomP x = r2->atoms[(((j + dir * s) % n2) + n2) % n2];
        if (is_shared(x)) {
            F = x;
            break;
        }
        path.push_back(x);
        if ((int)path.size() > k + 2) break;
    }
    if (F != r1->atoms[i0] || (int)path.size() != k + 2) return nullptr;
    EnsP ep = owner_ens(r1);
    for (ChemobjP o = ep->r.first; o; o = o->next) {
        RingP r = (RingP)o;
        if (r == r1 || r == r2 || r->natoms != k + 2) continue;
        if (TScompareRings(r->natoms, r->atoms, k + 2, path.data(), 1) == RCMP_EQU) {
            if (rtypepac && (ival(r1, *rtypepac) & RING_SSSR) && (ival(r2, *rtypepac) & RING_SSSR))
                setival(r, *rtypepac, ival(r, *rtypepac) + RING_K);
            return nullptr;
        }
    }
    RingP r = TSlinkRing(k + 2, ep, errf);
    if (!r) return nullptr;
    std::copy(path.begin(), path.end(), r->atoms);
    TSnormalizeRingAtoms(r);
    return r;
}

int TSaddEnvelopeRings(EnsP ep, RingP start, int level, PropAccessP rtypepac, ErrorFuncP errf) {
    if (!ep || !start || !rtypepac) return 0;
    int count = 0;
    ChemobjP end = ep->r.last;
    for (ChemobjP o1 = (ChemobjP)start; o1; o1 = o1->next) {
        RingP r1 = (RingP)o1;
        const bool s1 = (ival(r1, *rtypepac) & RING_SSSR) != 0;
        if (level == 1 && !s1) {
            if (o1 == end) break;
            continue;
        }
        for (ChemobjP o2 = ep->r.first; o2 && o2 != o1; o2 = o2->next) {
            RingP r2 = (RingP)o2;
            const bool s2 = (ival(r2, *rtypepac) & RING_SSSR) != 0;
            if (level == 1 && !s2) continue;
            if (level == 2 && s1 && s2) continue;
            if (TScompareRings(r1->natoms, r1->atoms, r2->natoms, r2->atoms, 0) != RCMP_DIFF) continue;
            RingP env = TSaddSingleEnvelopeRing(r1, r2, errf, rtypepac);
            if (!env) continue;
            ++count;
            int type = ival(env, *rtypepac);
            if (r1->natoms + r2->natoms == env->natoms + 2) type = RING_ENVELOPE;
            if (s1 && s2) type += RING_K;
            setival(env, *rtypepac, type);
            if ((unsigned)ring_count(ep) >= globcontrol.maxrings) {
                TSerror(errf, 53, ring_count(ep));
                return count;
            }
            if (TSinteruptCheck()) return count;
        }
        if (o1 == end) break;
    }
    return count;
}

int TScheckRing(RingP rp, PropAccessP btypepac, AtomP root, AtomP t1, AtomP t2) {
    bool ok = rp != nullptr;
    if (ok) {
        const int n = rp->natoms;
        int nroot = 0, n1 = 0, n2 = 0;
        for (int i = 0; i < n && ok; ++i) {
            AtomP a = rp->atoms[i];
            if (!a) {
                ok = false;
                break;
            }
            if (a == root) ++nroot;
            if (a == t1) ++n1;
            if (a == t2) ++n2;
            AtomP nb = rp->atoms[(i + 1) % n];
            if (!nb || !TSfindBond(a, nb, btypepac, btypepac ? globcontrol.ringbond : 0)) ok = false;
        }
        if (ok && (nroot != 1 || n1 != 1 || n2 != 1)) ok = false;
    }
    if (!ok) {
        fprintf(stderr, "ringcheck failed: ring root %ld ap1 %ld ap2 %ld\n", atom_label(root), atom_label(t1),
                atom_label(t2));
        return 0;
    }
    return 1;
}

int TSreportIncompleteRings(EnsP ep, ErrorFuncP errf) {
    if (!ep || !ep->r.status.incomplete) return 0;
    return TScustomError(errf, ERRLEV_WARNING, "Ring of more than %d atoms not perceived. Ring count %d incomplete",
                         kMaxSssrRing, (int)ep->r.n);
}

int TSbuildRings(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropStaticP rtps = TSgetPropDefinition((PropCode)R_TYPE, 0);
    if (ep->r.status.setup && rtps && TSfindControlPropSlot(rtps, &ep->r, 1, 0) >= 0) return 1;
    TStrace(TRACE_PCALC, "finding rings");
    // The ring list is destroyed with its records and descriptors kept, for the new rings to take
    // again (perceiving the rings of an ensemble anew then makes no record); what is not taken
    // goes when the perception ends.
    PerceptionBuffers &buffers = perception_buffers();
    kvor::KeptRecords local;
    kvor::KeptRecords &kept = buffers.keeping ? local : buffers.kept;
    struct Keeping {
        PerceptionBuffers &b;
        kvor::KeptRecords &k;
        bool mine;
        ~Keeping() {
            k.release();
            if (mine) b.keeping = false;
        }
    } keeping{buffers, kept, !buffers.keeping};
    buffers.keeping = true;
    if (!kvor::destroyControl(&ep->r, INVAL_RING, errf, &kept)) return 0;
    // Rings are perceived on demand, in the middle of other work: the scratch values of atoms
    // and bonds are borrowed and given back. The walk starts from cleared values (the atoms' are
    // cleared by IndexWalk::build).
    ScratchGuard keepatoms(&ep->a), keepbonds(&ep->b);
    for (ChemobjP o = ep->b.first; o; o = o->next) o->scratch = pv_null;

    WalkContext &ctx = buffers.ctx;
    std::vector<AtomP> &queue = buffers.queue;
    TreeControl tc;
    memset(&tc, 0, sizeof tc);
    if (!TSneedMulti(ep, errf, (PropCode)B_TYPE, 0u, &tc.pac_btype, (PropCode)A_PERIPHERAL, 0u, &tc.pac_acheck,
                     (PropCode)0))
        return 0;
    tc.bitslot = TSreserveBitSlot(&ep->a, 0);
    if (tc.bitslot < 0) return 0;
    tc.ok_btype = globcontrol.ringbond;
    tc.bredth_first = 1;
    tc.ctl = &ep->a;
    tc.errfunc = errf;
    tc.store_func = TSfindPrimaryRing;
    tc.acheck_func = TScheckPrimaryRingPath;
    ctx.ep = ep;
    ctx.errf = errf;
    ctx.failed = ctx.toolarge = ctx.gaps = ctx.complete = false;
    ctx.regions = 0;
    ctx.budget = kRootSearchBudget;
    ctx.found.clear();
    ctx.ringatoms.clear();
    if (!TSgetPropertyAccess((PropCode)A_LABEL, &ep->a, nullptr, &ctx.label)) ctx.label.slot = -1;
    const long natoms = (long)ep->a.n;
    ctx.maxdepth = (int)std::min<long>(kMaxSssrRing, std::max<long>(natoms, 80)) - 2;
    tc.pass_value.v = &ctx;
    auto release = [&]() {
        TSreleaseBitSlot(&ep->a, tc.bitslot);
    };
    bool indexed = false;
    try {
        indexed = buffers.walk.build(ep, tc);
        if ((int)ctx.path.size() < ctx.maxdepth + 3) {
            ctx.path.resize(ctx.maxdepth + 3);
            ctx.side.resize(ctx.maxdepth + 3);
        }
        TStrace(TRACE_RING, "finding sssr");
        if (indexed) {
            buffers.walk.walk_all(tc.bitslot, ctx);
        } else {
            for (ChemobjP o = ep->a.first; o; o = o->next) {
                AtomP a = (AtomP)o;
                if (has_bit(a, tc.bitslot) || !TScheckPrimaryRingPath(a, &tc.pac_acheck)) continue;
                ++ctx.regions;
                walk_region(a, &tc, queue);
                if (ctx.failed) break;
            }
        }
    } catch (const std::bad_alloc &) {
        release();
        TSdestroyRings(ep, INVAL_RING, errf);
        return TSerror(errf, 1);
    }
    if (ctx.failed) {
        // A ring could not be recorded: the list is incomplete, so perception fails.
        release();
        TSdestroyRings(ep, INVAL_RING, errf);
        return 0;
    }
    ctx.shared = ctx.found.size() > 1 && count_ring_atoms(ctx);
    ctx.plain = indexed && !buffers.walk.parallel;
    if (ctx.shared && any_ring_to_test(ep, ctx, tc, indexed ? &buffers.walk : nullptr)) {
        RegionGraph &graph = buffers.graph;
        bool ok = true;
        try {
            bool minimal;
            if (indexed) {
                minimal = rings_are_minimal(ctx, buffers.walk);
                if (!minimal) graph.build(buffers.walk);
            } else {
                graph.build(ep, tc);
                minimal = rings_are_minimal(ctx, graph);
            }
            if (!minimal) {
                ok = minimise_rings(ep, ctx, graph);
                ctx.shared = count_ring_atoms(ctx);
            }
        } catch (const std::bad_alloc &) {
            ok = false;
            TSerror(errf, 1);
        }
        if (!ok) {
            release();
            TSdestroyRings(ep, INVAL_RING, errf);
            return 0;
        }
    }
    const bool extended = globcontrol.ringset == RINGSET_ESSSR || globcontrol.ringset == RINGSET_FULL;
    const bool basis = indexed && !buffers.walk.parallel && !ctx.gaps;
    // With the walk's arrays and nothing else in the list, the extended rings are found from the
    // smallest set before it is linked, and all rings are linked in one run.
    const bool together = extended && indexed && !ctx.found.empty() && ep->r.n == 0;
    // Rings of a basis that share no atom leave no pair of ring bonds uncovered.
    const bool noextended = together && basis && !ctx.shared;
    std::vector<int> *types = nullptr;  // of the extended rings linked with the smallest set
    if (!ctx.found.empty()) {
        bool ok = true;
        try {
            buffers.sizes.clear();
            for (const auto &f : ctx.found) buffers.sizes.push_back(f.size);
            if (together && !noextended) {
                ExtendedWork &ext = extended_work();
                if (!basis || !extended_by_shape(ctx, buffers.walk, ext)) {
                    const RingArrays start{ctx.ringatoms.data(), buffers.sizes.data(), buffers.sizes.size()};
                    add_extended_rings(ep, &tc.pac_btype, nullptr, tc.bitslot, errf, &buffers.walk, &start, basis);
                }
                ctx.ringatoms.insert(ctx.ringatoms.end(), ext.pending.begin(), ext.pending.end());
                buffers.sizes.insert(buffers.sizes.end(), ext.pendingsizes.begin(), ext.pendingsizes.end());
                types = &ext.pendingtypes;
            }
            ok = link_rings(ep, buffers.sizes, ctx.ringatoms.data(), errf, buffers.made, &kept);
        } catch (const std::bad_alloc &) {
            ok = false;
            TSerror(errf, 1);
            TSdestroyRings(ep, INVAL_RING, errf);
        }
        if (!ok) {
            release();
            return 0;
        }
    }
    // A ring over the size limit is missing from the list: every count taken from it says so too
    // (TSreportIncompleteRings).
    ep->r.status.incomplete = ctx.toolarge ? 1 : 0;
    if (ctx.toolarge) TSreportIncompleteRings(ep, errf);
    PropAccess rtype;
    if (!TSattachProp((PropCode)R_TYPE, ep, 1, errf, &rtype)) {
        release();
        return 0;
    }
    if (ep->r.n) {
        const int base = globcontrol.ringset == RINGSET_K ? (RING_SSSR | RING_K) : (RING_SSSR | RING_TRIPLE);
        for (ChemobjP o = ep->r.first; o; o = o->next) setival(o, rtype, base);
        if (types) {
            const size_t first = buffers.made.size() - types->size();
            for (size_t k = 0; k < types->size(); ++k) setival(buffers.made[first + k], rtype, (*types)[k]);
        } else if (extended && !together) {
            try {
                add_extended_rings(ep, &tc.pac_btype, &rtype, tc.bitslot, errf, nullptr, nullptr, false);
            } catch (const std::bad_alloc &) {
                release();
                return TSerror(errf, 1);
            }
        }
        if (globcontrol.ringset == RINGSET_K || globcontrol.ringset == RINGSET_FULL)
            TSaddEnvelopeRings(ep, (RingP)ep->r.first, 1, &rtype, errf);
        if (globcontrol.ringset == RINGSET_FULL) {
            ChemobjP start = ep->r.first;
            do {
                ChemobjP last = ep->r.last;
                if (!TSaddEnvelopeRings(ep, (RingP)start, 2, &rtype, errf)) break;
                start = last;
            } while (ep->r.n < globcontrol.maxrings);
        }
    }
    TSpacSetPropStatus(&rtype, 1, PROP_ORIGIN_COMPUTED, 0);
    release();
    ep->r.status.setup = 1;
    number_rings(ep, errf);
    return 1;
}

}  // extern "C"
