// The entry of the layout engine: 2D diagram coordinates for one connected fragment. Rings are
// perceived and every ring system is drawn in its own frame; the drawing starts from a seed (the
// given atoms, the most significant ring system, or the two most significant chain atoms) and
// grows outwards in rounds; overlaps are repaired at the end.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "internal.h"

using namespace depict;

namespace {

constexpr int32_t kRingKey = 1000000000;  // added to sort keys of atoms that bring a ring system
constexpr int kMaxCand = 8;               // candidate directions of one atom (at most six are used)

// A short list of fixed capacity.
template <class T, int N>
struct Short {
    T v[N];
    int n = 0;
    void push_back(T t) {
        if (n < N) v[n++] = t;
    }
    int size() const { return n; }
    T &operator[](int i) { return v[i]; }
    T *begin() { return v; }
    T *end() { return v + n; }
    const T &operator[](int i) const { return v[i]; }
    Short &operator=(std::initializer_list<T> l) {
        n = 0;
        for (T t : l) push_back(t);
        return *this;
    }
};
using Neighbours = Short<int, kMaxNbr>;
using Directions = Short<float, kMaxCand>;

// The state of one call, indexed by atom (1-based through the accessors) or ring system.
class Layout {
public:
    Layout(int n, const int *nnbr, const int *nbr, const int *border, const int *bstereo, const int *fixed, float *x,
           float *y, float *dir)
        : n_(n), nnbr_(nnbr), nbr_(nbr), border_(border), bstereo_(bstereo), fixed_(fixed), x_(x), y_(y), dir_(dir) {}

    // Returns the anchor atom, or 0 when the layout failed.
    int run(int *rstore, int *rstarts);

private:
    int nbr(int k, int i) const { return nb(nbr_, k, i); }
    int order(int k, int i) const { return nb(border_, k, i); }
    int stereo(int k, int i) const { return nb(bstereo_, k, i); }
    float &X(int i) { return x_[i - 1]; }
    float &Y(int i) { return y_[i - 1]; }
    float &D(int i) { return dir_[i - 1]; }
    int &state(int i) { return state_[i - 1]; }
    int sys(int i) const { return sysnum_[i - 1]; }

    bool seed_chain();
    void seed_ring_system(int nsys);
    bool grow();
    bool round();
    void handle(int a);
    void attach_ring_system(int a, int c, float d, float qx, float qy);
    double energy_at(double qx, double qy) const;
    bool stereo_order(const Neighbours &list, float *cd, float *cqx, float *cqy);
    void place_chain_atom(int c, float d, float qx, float qy) {
        X(c) = qx, Y(c) = qy, D(c) = d;
        state(c) = 1;
        ++count_;
    }

    int n_;
    const int *nnbr_, *nbr_, *border_, *bstereo_, *fixed_;
    float *x_, *y_, *dir_;
    int anchor_ = 0, count_ = 0;
    // Set up for the fragment's atoms by run(), or written before they are read by the phases: a
    // table entry (k, i) only once atom i has k neighbours there.
    int state_[kMaxAtoms], sysnum_[kMaxAtoms], rdeg_[kMaxAtoms], rbnbr_[kTable];
    int grank_[kMaxAtoms], rrank_[kMaxAtoms], minring_[kMaxAtoms];
    int syscode_[kMaxAtoms], excess_[kMaxAtoms], ringsys_[kStarts];
    int32_t sysrank_[kMaxAtoms + 1];
    float weight_[kMaxAtoms];
    int front_[kMaxAtoms], fkeys_[kMaxAtoms];                    // the frontier of a round
    float savex_[kMaxAtoms], savey_[kMaxAtoms], saved_[kMaxAtoms];  // a placement kept for comparison
};

// The input must be a graph the engine can hold: counts within 0..6, neighbours in range, no
// loops or repeated neighbours, every bond listed at both ends, given coordinates finite.
bool valid_input(int n, const int *nnbr, const int *nbr, const int *fixed, const float *x, const float *y,
                 const float *dir) {
    if (n < 1 || n > kMaxAtoms) return false;
    for (int i = 1; i <= n; ++i) {
        const int cnt = nnbr[i - 1];
        if (cnt < 0 || cnt > kMaxNbr) return false;
        for (int k = 1; k <= cnt; ++k) {
            const int j = nb(nbr, k, i);
            if (j < 1 || j > n || j == i) return false;
            for (int m = 1; m < k; ++m)
                if (nb(nbr, m, i) == j) return false;
            if (!bdonct_(nnbr, nbr, &j, &i)) return false;
        }
        if (fixed[i - 1] > 0 && !(std::isfinite(x[i - 1]) && std::isfinite(y[i - 1]) && std::isfinite(dir[i - 1]) &&
                                  std::fabs(x[i - 1]) < 1e6f && std::fabs(y[i - 1]) < 1e6f &&
                                  std::fabs(dir[i - 1]) < 1e6f))
            return false;
    }
    return true;
}

int Layout::run(int *rstore, int *rstarts) {
    // 1. start state
    int degsum = 0, given = 0;
    for (int i = 1; i <= n_; ++i) {
        degsum += nnbr_[i - 1];
        if (fixed_[i - 1] > 0) {
            ++given;
            state(i) = 1;
            if (!anchor_) anchor_ = i;
        } else {
            state(i) = 0;
        }
        sysnum_[i - 1] = rdeg_[i - 1] = 0;
        minring_[i - 1] = 1000;
        sysrank_[i] = 0;
    }
    count_ = given;
    // 2. rings when there are more bonds than a tree has
    const bool rings = degsum / 2 > n_ - 1;
    int nsys = 0;
    if (rings) {
        int nring = 0;
        drstup_(&n_, nbr_, nnbr_, rstore, &nring, rstarts, &nsys, sysnum_, rdeg_, rbnbr_, rrank_, syscode_, ringsys_,
                excess_, grank_);
        drsm_(&nsys, excess_, &nring, ringsys_, rstore, rstarts, rrank_, &n_, grank_, rdeg_, x_, y_, dir_, rbnbr_);
        for (int s = 1; s <= nsys; ++s)
            if (excess_[s - 1] > 1) return 0;
        // a ring system that could not be drawn whole leaves no sensible place for its atoms
        for (int i = 1; i <= n_; ++i)
            if (sys(i) && !placed(X(i))) return 0;
        for (int r = 0; r < nring; ++r) {
            const int st = rstarts[r], size = size_of(rstore, st);
            for (int k = 1; k <= size; ++k) {
                const int a = elem(rstore, st, k);
                minring_[a - 1] = std::min(minring_[a - 1], size);
            }
        }
        for (int i = 1; i <= n_; ++i)
            if (sys(i)) sysrank_[sys(i)] = wrap_add(sysrank_[sys(i)], grank_[i - 1]);
    } else {
        rank_(nbr_, nnbr_, &n_, grank_);
    }
    if (!given) {
        if (rings && nsys > 0) {
            seed_ring_system(nsys);
        } else if (!seed_chain()) {
            return 0;
        }
    }
    // 5. weights from the global ranks
    int32_t rmin = grank_[0], rmax = grank_[0];
    for (int i = 1; i < n_; ++i) rmin = std::min(rmin, grank_[i]), rmax = std::max(rmax, grank_[i]);
    for (int i = 0; i < n_; ++i)
        weight_[i] = rmin == rmax ? 1.0f : (float)(((double)grank_[i] - rmin) / ((double)rmax - rmin) + 0.5);
    // 6. growth
    if (!grow()) return 0;
    // 7. finish
    modify_(nbr_, nnbr_, &n_, bstereo_, fixed_, &anchor_, rbnbr_, rdeg_, x_, y_);
    for (int i = 1; i <= n_; ++i)
        if (!std::isfinite(X(i)) || !std::isfinite(Y(i)) || !placed(X(i)) || std::fabs(X(i)) > 1e5f ||
            std::fabs(Y(i)) > 1e5f)
            return 0;
    return anchor_;
}

// Without rings and given atoms: the atom of highest rank and its neighbour of highest rank.
bool Layout::seed_chain() {
    int seed = 1;
    for (int i = 2; i <= n_; ++i)
        if (grank_[i - 1] > grank_[seed - 1]) seed = i;
    if (nnbr_[seed - 1] < 1) return false;
    int partner = nbr(1, seed);
    for (int k = 2; k <= nnbr_[seed - 1]; ++k)
        if (grank_[nbr(k, seed) - 1] > grank_[partner - 1]) partner = nbr(k, seed);
    X(seed) = 0.0f, Y(seed) = 0.0f, D(seed) = 3.66519f;
    X(partner) = 0.866026f * kBond, Y(partner) = 0.5f * kBond, D(partner) = 0.523598f;
    state(seed) = state(partner) = 1;
    anchor_ = seed;
    count_ = 2;
    return true;
}

// With rings and no given atom: the ring system of greatest code, in its preferred orientation.
void Layout::seed_ring_system(int nsys) {
    int seed = 1;
    for (int s = 2; s <= nsys; ++s)
        if (syscode_[s - 1] > syscode_[seed - 1] ||
            (syscode_[s - 1] == syscode_[seed - 1] && sysrank_[s] > sysrank_[seed]))
            seed = s;
    int mirror = 0, rotation = 0;
    if (preferred_orientation(syscode_[seed - 1], mirror, rotation)) {
        int pivot = 0;
        if (rotation != 0) pivot = bmat_(sysnum_, &seed);
        if (mirror == 1) flip_(x_, y_, dir_, sysnum_, &seed, &n_);
        if (rotation != 0) {
            const float delta = (float)(rotation / 180.0 * 3.1415927);
            turn_(x_, y_, dir_, sysnum_, &n_, &pivot, &delta);
        }
    }
    for (int i = 1; i <= n_; ++i)
        if (sys(i) == seed) {
            state(i) = 1;
            ++count_;
            anchor_ = i;
        }
}

bool Layout::grow() {
    while (count_ < n_)
        if (!round()) return false;
    return true;
}

// One round of growth; false when it placed nothing.
bool Layout::round() {
    int nf = 0;
    for (int a = 1; a <= n_; ++a) {
        if (state(a) != 1) continue;
        bool marked = false, last_in_ring = false;
        for (int k = 1; k <= nnbr_[a - 1]; ++k) {
            const int c = nbr(k, a);
            if (state(c) != 0) continue;
            state(c) = sys(c) ? 3 : 2;
            marked = true;
            last_in_ring = sys(c) != 0;
        }
        if (!marked) continue;
        front_[nf] = a;
        fkeys_[nf++] = wrap_add(grank_[a - 1], last_in_ring ? kRingKey : 0);
    }
    if (nf == 0) return false;
    const int before = count_;
    dbsort_(fkeys_, front_, &nf);
    for (int f = nf - 1; f >= 0; --f) handle(front_[f]);
    return count_ > before;
}

double Layout::energy_at(double qx, double qy) const {
    double e = 0.0;
    for (int j = 0; j < n_; ++j) {
        if (state_[j] != 1) continue;
        const double dx = qx - x_[j], dy = qy - y_[j];
        e += weight_[j] / std::max(dx * dx + dy * dy, 0.0001);
    }
    return e;
}

// The place of the substituents of a chain double bond with a descriptor: true when it decided the
// order of the two candidates (swapping them when needed).
bool Layout::stereo_order(const Neighbours &list, float *cd, float *cqx, float *cqy) {
    const int l1 = list[0], l2 = list.size() > 1 ? list[1] : -99999;
    for (int ke = 1; ke <= nnbr_[l1 - 1]; ++ke) {
        const int e = nbr(ke, l1);
        if (order(ke, l1) != 1 || state(e) != 1) continue;
        for (int kg = 1; kg <= nnbr_[e - 1]; ++kg) {
            const int g = nbr(kg, e), s = stereo(kg, e);
            if (order(kg, e) != 2 || s == 0 || state(g) != 1) continue;
            bool complete = true;
            int r = 0;
            for (int k = 1; k <= nnbr_[g - 1]; ++k) {
                const int c = nbr(k, g);
                if (state(c) != 1) complete = false;
                if (c != e && (!r || c < r)) r = c;
            }
            if (!complete || !r) break;  // on with the next neighbour of l1
            const bool on_y = std::fabs(X(e) - X(g)) > std::fabs(Y(e) - Y(g));
            auto at = [&](int v) { return on_y ? Y(v) : X(v); };
            const float q1 = on_y ? cqy[0] : cqx[0];
            const bool t = ((s > 0) != (at(g) <= at(r))) != (q1 < at(e));
            if (t != (l2 < l1)) {
                std::swap(cd[0], cd[1]);
                std::swap(cqx[0], cqx[1]);
                std::swap(cqy[0], cqy[1]);
            }
            return true;
        }
    }
    return false;
}

// Places the new neighbours of one frontier atom.
void Layout::handle(int a) {
    Neighbours list, keys;
    for (int k = 1; k <= nnbr_[a - 1]; ++k) {
        const int c = nbr(k, a);
        if (state(c) != 2 && state(c) != 3) continue;
        list.push_back(c);
        keys.push_back(wrap_add(grank_[c - 1], state(c) == 3 ? kRingKey : 0));
    }
    const int m = list.size();
    if (m == 0) return;
    dbsort_(keys.v, list.v, &m);

    float z = D(a);
    Directions cand;
    const int fixed = fixed_[a - 1];
    if (!sys(a) && fixed <= 0) {
        const int k = nnbr_[a - 1];
        if (k < 4) {
            if (k == 2 && order(1, a) + order(2, a) > 3) cand = {z};
            else cand = {z - k60, z + k60};
        } else if (m < 4) {
            cand = {z + k90, z, z - k90};
        } else if (m == 4) {
            cand = {z + k36, z - k36, z + k108, z - k108};
        } else {
            cand = {z - k60, z + k60, z, z + k120, z - k120};
        }
    } else if (m == 1) {
        cand = {z};
    } else if (m == 2) {
        const float h = kPi / (float)(fixed > 0 ? fixed : minring_[a - 1]);
        cand = {z - h, z + h};
        if (fixed == 3) {
            const float t = (float)(60.0 * M_PI / 180.0);
            float shift = 0.0f;
            if (z > 3.5f && z < 3.7f) shift = -t;
            else if ((z > -0.7f && z < -0.5f) || (z > 2.5f && z < 2.7f)) shift = t;
            else if (z > 6.7f && z < 6.9f) shift = -t;
            for (float &c : cand) c += shift;
        }
    } else if (m == 3) {
        if (z < 0.0f) z += 2.0f * kPi, D(a) = z;
        cand = {z + k36, z - k36, z};
        if (fixed == 3) {
            const float d90 = k90, d150 = (float)(150.0 * M_PI / 180.0);
            if (z > 2.55f && z < 2.65f) cand = {z, z + d90, z + d150};
            else if (z > 3.65f && z < 3.67f) cand = {z, z - d150, z - d90};
            else if (z > 5.74f && z < 5.77f) cand = {z, z + d150, z + d90};
        }
    } else if (m == 4) {
        cand = {z - k18, z + k18, z - k54, z + k54};
    } else {
        // five or six new neighbours: a fan around the atom's direction, one step apart
        const float step = 2.0f * kPi / (float)(m + 1);
        for (int t = 1; t <= m; ++t) cand.push_back(z + ((float)t - (float)(m + 1) / 2.0f) * step);
    }
    // every new neighbour needs a candidate of its own
    for (int extra = 1; cand.size() < m; ++extra) cand.push_back(z + kPi + (float)extra * k36);

    const int nc = cand.size();
    float qx[kMaxCand], qy[kMaxCand];
    int score[kMaxCand], perm[kMaxCand];
    for (int c = 0; c < nc; ++c) {
        qx[c] = X(a) + kBond * std::cos(cand[c]);
        qy[c] = Y(a) + kBond * std::sin(cand[c]);
        score[c] = (int)std::min(1000.0 * energy_at(qx[c], qy[c]), 2147483647.0);
        perm[c] = c + 1;
    }
    bool decided = false;
    if (nc == 2 && m <= 2) decided = stereo_order(list, cand.v, qx, qy);
    if (!decided && nc > 1 && fixed == 0) dbsort_(score, perm, &nc);

    for (int t = 1; t <= m; ++t) {
        const int c = list[m - t], p = perm[t - 1] - 1;
        if (state(c) == 2) place_chain_atom(c, cand[p], qx[p], qy[p]);
        else if (state(c) == 3) attach_ring_system(a, c, cand[p], qx[p], qy[p]);
    }
}

// Puts the ring system of c at the end of the bond from a, c on (qx, qy), turned to point back
// along the bond, mirrored when that repels less or when a double-bond descriptor asks for it.
void Layout::attach_ring_system(int a, int c, float d, float qx, float qy) {
    int s = 0;
    for (int k = 1; k <= nnbr_[a - 1]; ++k)
        if (nbr(k, a) == c && order(k, a) == 2) s = stereo(k, a);
    const int system = sys(c);
    const bool two_exo = nnbr_[c - 1] - rdeg_[c - 1] == 2;
    float psi = d, phi = 0.0f;
    if (two_exo) {
        const float g = 2.0f * kPi / (float)minring_[c - 1];
        const float pa = d + kPi - g, pb = d + kPi + g;
        const float ax = qx + kBond * std::cos(pa), ay = qy + kBond * std::sin(pa);
        const float bx = qx + kBond * std::cos(pb), by = qy + kBond * std::sin(pb);
        const bool take_b = energy_at(bx, by) <= energy_at(ax, ay);
        phi = take_b ? pb : pa;
        int e = 0;
        for (int k = 1; k <= nnbr_[c - 1] && !e; ++k) {
            const int o = nbr(k, c);
            if (state(o) == 0 && sys(o) != system) e = o;
        }
        if (e && !sys(e)) place_chain_atom(e, phi, take_b ? bx : ax, take_b ? by : ay);
        psi = (phi + d + kPi) / 2.0f + kPi;
    }
    for (int i = 1; i <= n_; ++i)
        if (sys(i) == system && state(i) != 1) state(i) = 1, ++count_;

    auto put = [&] {
        const float delta = psi + kPi - D(c);
        turn_(x_, y_, dir_, sysnum_, &n_, &c, &delta);
        smtran_(x_, y_, &n_, sysnum_, &c, &qx, &qy);
        return smen_(x_, y_, &n_, state_, weight_);
    };
    const double e1 = put();
    std::copy(x_, x_ + n_, savex_), std::copy(y_, y_ + n_, savey_), std::copy(dir_, dir_ + n_, saved_);
    flip_(x_, y_, dir_, sysnum_, &system, &n_);
    const double e2 = put();
    bool keep_mirrored = e2 <= e1;
    if (s != 0) {
        int r1 = 0, r2 = 0;
        for (int k = 1; k <= nnbr_[a - 1]; ++k) {
            const int o = nbr(k, a);
            if (o != c && state(o) == 1 && (!r1 || o < r1)) r1 = o;
        }
        for (int k = 1; k <= rdeg_[c - 1]; ++k) {
            const int o = nb(rbnbr_, k, c);
            if (o != a && sys(o) == system && (!r2 || o < r2)) r2 = o;
        }
        if (r1 && r2) {
            const bool on_y = std::fabs(X(a) - X(c)) > std::fabs(Y(a) - Y(c));
            auto at = [&](int v) { return on_y ? Y(v) : X(v); };
            const bool t = (at(c) > at(r2)) != (at(a) <= at(r1));
            keep_mirrored = t == (s <= 0);
        }
    }
    if (!keep_mirrored) {
        std::copy(savex_, savex_ + n_, x_);
        std::copy(savey_, savey_ + n_, y_);
        std::copy(saved_, saved_ + n_, dir_);
    }
    if (two_exo) D(c) = phi;
}

}  // namespace

extern "C" {

void dbsort_(int *keys, int *companions, const int *count) {
    if (*count < 2) return;
    // pending ranges are disjoint and hold two entries or more: at most count / 2 of them
    std::pair<int, int> local[kMaxAtoms / 2 + 1];
    std::vector<std::pair<int, int>> large;
    if (*count > kMaxAtoms) large.resize(*count / 2 + 1);
    std::pair<int, int> *stack = large.empty() ? local : large.data();
    int top = 0;
    stack[top++] = {1, *count};
    while (top > 0) {
        const auto [lo, hi] = stack[--top];
        int i = lo, j = hi, f = 1;
        while (i < j) {
            if (keys[i - 1] > keys[j - 1]) {
                std::swap(keys[i - 1], keys[j - 1]);
                std::swap(companions[i - 1], companions[j - 1]);
                f = 3 - f;
            }
            if (f == 1) --j;
            else ++i;
        }
        if (lo < i - 1) stack[top++] = {lo, i - 1};
        if (i + 1 < hi) stack[top++] = {i + 1, hi};
    }
}

void drct_(const int *n, const int *nnbr, const int *nbr, const int *border, const int *bstereo, const int *fixed,
           float *x, float *y, float *dir, int *anchor, int *fail, int *rstore, int *rstarts) {
    *fail = 1;
    *anchor = 0;
    if (!valid_input(*n, nnbr, nbr, fixed, x, y, dir)) return;
    lfatal_ = 0;
    Layout layout(*n, nnbr, nbr, border, bstereo, fixed, x, y, dir);
    const int a = layout.run(rstore, rstarts);
    if (!a) return;
    *anchor = a;
    *fail = 0;
}

}  // extern "C"
