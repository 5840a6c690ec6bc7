// Ring-system drawing: every ring system of the fragment in a frame of its own. Fused and spiro
// systems are drawn ring by ring as regular polygons from a start ring; systems with one ring
// beyond their cycle rank from a bridged bicyclic core; others from cage templates or by setting
// rings aside (cage.cpp).
#include <algorithm>
#include <numeric>

#include "internal.h"

using namespace depict;

namespace {

// Turns a counted ring list until it begins with atom (at most one full turn); false when the
// atom is not in it.
bool bring_first(int *store, int start, int atom) {
    const int size = size_of(store, start);
    for (int t = 0; t < size; ++t) {
        if (elem(store, start, 1) == atom) return true;
        rotate_(store, &start);
    }
    return elem(store, start, 1) == atom;
}

// Turns a ring list so that it begins with a followed by b, reversing it when needed.
void orient_pair(int *store, int start, int a, int b) {
    if (!bring_first(store, start, a)) return;
    if (size_of(store, start) >= 2 && elem(store, start, 2) == b) return;
    invert_(store, &start);
    bring_first(store, start, a);
}

int32_t ring_code(const int *store, int start, const int *weights) {
    int code = 0;
    codecy_(store, &start, &code, weights);
    return code;
}

struct System {
    std::vector<int> rings;   // indices (0-based) of the rings of the system, in ring order
    std::vector<int> starts;  // their starts in the ring store
    std::vector<int> codes;   // ring codes (ring ranks)
};

System rings_of(const RingDrawing &d, int s) {
    System sys;
    for (int r = 0; r < d.nring; ++r)
        if (d.ringsys[r] == s) {
            sys.rings.push_back(r);
            sys.starts.push_back(d.rstarts[r]);
            sys.codes.push_back(ring_code(d.rstore, d.rstarts[r], d.rrank));
        }
    return sys;
}

// The order in which the further rings of a system are attached (rgstsr_), ready for drst_.
struct Attachments {
    std::vector<int> attto, rst, sh1, sh2;
    int count = 0;
};

Attachments attachment_order(RingDrawing &d, const System &sys, std::vector<int> &done, std::vector<int> &mask,
                             int startring, int excl1, int excl2) {
    Attachments a;
    const int nr = (int)sys.rings.size();
    if (nr == 0) return a;
    // every ring is attached at most once, so the list never outgrows the system
    a.attto.resize(nr), a.rst.resize(nr), a.sh1.resize(nr), a.sh2.resize(nr);
    rgstsr_(d.rstore, mask.data(), &nr, done.data(), sys.starts.data(), sys.codes.data(), a.attto.data(),
            a.rst.data(), a.sh1.data(), a.sh2.data(), &a.count, &d.n, &startring, &excl1, &excl2);
    return a;
}

void draw_attachments(RingDrawing &d, const Attachments &a) {
    if (a.count == 0) return;
    drst_(&a.count, a.rst.data(), a.attto.data(), a.sh1.data(), a.sh2.data(), d.rstore, d.rrank, d.grank, d.x, d.y,
          d.dir);
}

void draw_simple(RingDrawing &d, int s) {
    const System sys = rings_of(d, s);
    const int nr = (int)sys.rings.size();
    if (nr == 0) return;
    std::vector<int32_t> code2(nr);
    for (int i = 0; i < nr; ++i) code2[i] = ring_code(d.rstore, sys.starts[i], d.grank);
    int best = 0;
    for (int i = 1; i < nr; ++i)
        if (sys.codes[i] > sys.codes[best] || (sys.codes[i] == sys.codes[best] && code2[i] > code2[best])) best = i;
    std::vector<int> done(nr, 0), mask(d.n, 0);
    done[best] = 1;
    const int start = sys.starts[best], size = size_of(d.rstore, start);
    for (int k = 1; k <= size; ++k) mask[elem(d.rstore, start, k) - 1] = 1;
    const Attachments order = attachment_order(d, sys, done, mask, start, 0, 0);

    // the start atom: greatest ring rank, then greatest global rank, then first in the list
    int atom = elem(d.rstore, start, 1);
    for (int k = 2; k <= size; ++k) {
        const int c = elem(d.rstore, start, k);
        if (d.rrank[c - 1] > d.rrank[atom - 1] ||
            (d.rrank[c - 1] == d.rrank[atom - 1] && d.grank[c - 1] > d.grank[atom - 1]))
            atom = c;
    }
    int st = start;
    slrgor_(d.rstore, &st, &atom, d.rrank, d.grank);
    float xo[kMaxAtoms], yo[kMaxAtoms], ao[kMaxAtoms];
    const float a0 = k90, zero = 0.0f, len = kBond;
    spiro_(&a0, &zero, &zero, &len, &size, xo, yo, ao);
    for (int k = 1; k <= size; ++k) {
        const int c = elem(d.rstore, start, k) - 1;
        d.x[c] = xo[k - 1], d.y[c] = yo[k - 1], d.dir[c] = ao[k - 1];
    }
    draw_attachments(d, order);
}

// Atoms of ring start that lie in the set.
int count_shared(const int *store, int start, const std::vector<char> &in) {
    int c = 0;
    for (int k = 1; k <= size_of(store, start); ++k) c += in[elem(store, start, k)];
    return c;
}

bool draw_bridged(RingDrawing &d, int s) {
    const System sys = rings_of(d, s);
    const int nr = (int)sys.rings.size();
    int *st = d.rstore;
    // 1. the first pair of rings sharing more than two atoms
    int i1 = -1, i2 = -1;
    std::vector<char> in(kMaxAtoms + 1, 0);
    for (int i = 0; i < nr && i1 < 0; ++i) {
        std::fill(in.begin(), in.end(), 0);
        for (int k = 1; k <= size_of(st, sys.starts[i]); ++k) in[elem(st, sys.starts[i], k)] = 1;
        for (int j = i + 1; j < nr; ++j)
            if (count_shared(st, sys.starts[j], in) > 2) {
                i1 = i, i2 = j;
                break;
            }
    }
    if (i1 < 0) return false;
    const int r1 = sys.starts[i1], r2 = sys.starts[i2];
    std::fill(in.begin(), in.end(), 0);
    for (int k = 1; k <= size_of(st, r1); ++k) in[elem(st, r1, k)] = 1;
    const int size1 = size_of(st, r1), size2 = size_of(st, r2);
    const int shared = count_shared(st, r2, in);

    // 2. three paths between the bridgeheads
    auto turn_until = [&](int start, auto ok) {
        for (int t = 0; t < size_of(st, start); ++t) {
            if (ok()) return true;
            rotate_(st, &start);
        }
        return ok();
    };
    if (!turn_until(r2, [&] { return in[elem(st, r2, 1)] && !in[elem(st, r2, size2)]; })) return false;
    std::vector<int> path[3];
    for (int k = 1; k <= shared; ++k) path[0].push_back(elem(st, r2, k));
    for (int k = shared; k <= size2; ++k) path[1].push_back(elem(st, r2, k));
    path[1].push_back(elem(st, r2, 1));
    // R1 shares R2's atoms as a path: R1 must start at a shared atom followed by one of its own
    std::vector<char> in2(kMaxAtoms + 1, 0);
    for (int k = 1; k <= size2; ++k) in2[elem(st, r2, k)] = 1;
    if (!turn_until(r1, [&] { return in2[elem(st, r1, 1)] && !in2[elem(st, r1, 2)]; })) return false;
    for (int k = 1; k <= size1 - shared + 2 && k <= size1; ++k) path[2].push_back(elem(st, r1, k));
    for (int p = 0; p < 3; ++p)
        if ((int)path[p].size() < 2) return false;
    // the shared atoms form one path whose ends are the bridgeheads
    for (int atom : path[0])
        if (!in[atom]) return false;
    const int bA = path[0].front(), bB = path[0].back();
    auto is_bridgehead = [&](int atom) { return atom == bA || atom == bB; };
    for (int p = 1; p < 3; ++p) {
        if (!is_bridgehead(path[p].front()) || !is_bridgehead(path[p].back()) || path[p].front() == path[p].back())
            return false;
        for (size_t k = 1; k + 1 < path[p].size(); ++k)
            if (is_bridgehead(path[p][k])) return false;
    }

    // 3. high and low bridgehead
    int high = bA, low = bB;
    if (d.rrank[bB - 1] > d.rrank[bA - 1] ||
        (d.rrank[bB - 1] == d.rrank[bA - 1] && d.grank[bB - 1] > d.grank[bA - 1]))
        high = bB, low = bA;

    // 4. the envelope: a further ring made of paths 2 and 3
    std::vector<char> env(kMaxAtoms + 1, 0);
    int envsize = 0;
    for (int p = 1; p < 3; ++p)
        for (int atom : path[p])
            if (!env[atom]) env[atom] = 1, ++envsize;
    int ienv = -1;
    for (int i = 0; i < nr && ienv < 0; ++i) {
        if (i == i1 || i == i2 || size_of(st, sys.starts[i]) != envsize) continue;
        if (count_shared(st, sys.starts[i], env) == envsize) ienv = i;
    }
    if (ienv < 0) return false;
    std::vector<int> done(nr, 0);
    done[i1] = done[i2] = done[ienv] = 1;

    // 5. paths sorted by code, each with the ring that contains it
    int code[3], code2[3], id[3] = {1, 2, 3}, pairing[3] = {r2, sys.starts[ienv], r1};
    for (int p = 0; p < 3; ++p) {
        code[p] = code2[p] = 0;
        bool inner_branch = false;
        for (size_t k = 0; k < path[p].size(); ++k) {
            const int atom = path[p][k];
            code[p] = wrap_add(code[p], d.rrank[atom - 1]);
            code2[p] = wrap_add(code2[p], d.grank[atom - 1]);
            if (k > 0 && k + 1 < path[p].size() && d.rdeg[atom - 1] > 2) inner_branch = true;
        }
        if (inner_branch) code[p] = wrap_add(code[p], 1000000000);
    }
    const int three = 3;
    dbinso_(code, code2, &three, id, pairing);

    // 6. orientation, then the path store for the core layouts
    std::vector<int> sorted[3];
    for (int p = 0; p < 3; ++p) {
        sorted[p] = path[id[p] - 1];
        const int begin = p == 1 ? low : high;
        if (sorted[p].front() != begin) std::reverse(sorted[p].begin(), sorted[p].end());
    }
    std::vector<int> pstore;
    int pstart[3];
    for (int p = 0; p < 3; ++p) {
        pstart[p] = (int)pstore.size() + 1;
        pstore.push_back((int)sorted[p].size());
        pstore.insert(pstore.end(), sorted[p].begin(), sorted[p].end());
    }
    // 7. the core
    const float len = kBond;
    if (d.rdeg[high - 1] < 4 && d.rdeg[low - 1] < 4)
        bicycl_(pstore.data(), &pstart[0], &pstart[1], &pstart[2], &len, d.x, d.y, d.dir);
    else
        bicyc2_(pstore.data(), &pstart[0], &pstart[1], &pstart[2], &len, d.x, d.y, d.dir);
    // 8. the rings paired with the paths begin like their paths
    for (int p = 0; p < 3; ++p) orient_pair(st, pairing[p], sorted[p][0], sorted[p][1]);
    // 9. the further rings, from each path in turn
    std::vector<int> mask(d.n, 0);
    for (int p = 2; p >= 0; --p) {
        for (int atom : sorted[p]) mask[atom - 1] = 1;
        draw_attachments(d, attachment_order(d, sys, done, mask, pairing[p], high, low));
    }
    return true;
}

}  // namespace

extern "C" {

void dbbbso_(const int *count, const int *keys, int *perm) {
    std::vector<int> idx((size_t)std::max(*count, 0));
    std::iota(idx.begin(), idx.end(), 1);
    std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return keys[a - 1] > keys[b - 1]; });
    for (int r = 0; r < *count; ++r) perm[r] = idx[r];
}

void rgstsr_(int *rstore, int *mask, const int *nr, int *done, const int *sysstarts, const int *codes, int *attto,
             int *rstart, int *shared1, int *shared2, int *count, const int *n, const int *startring,
             const int *excl1, const int *excl2) {
    *count = 0;
    int current = *startring, processed = 0;
    struct Cand {
        int ring, s1, s2;
    };
    std::vector<Cand> cands;
    std::vector<int> keys, perm;
    for (;;) {
        cands.clear();
        for (int li = 0; li < *nr; ++li) {
            if (done[li]) continue;
            const int st = sysstarts[li];
            int s1 = 0, s2 = 0;
            for (int k = 1; k <= size_of(rstore, st) && !s2; ++k) {
                const int atom = elem(rstore, st, k);
                if (atom < 1 || atom > *n || !mask[atom - 1]) continue;
                (s1 ? s2 : s1) = atom;
            }
            if (!s1) continue;
            if (!s2 && ((*excl1 && s1 == *excl1) || (*excl2 && s1 == *excl2))) continue;
            cands.push_back({li, s1, s2});
            done[li] = 1;
        }
        if (cands.size() > 1) {
            // A ring touching the current one in a single atom waits when a ring fused on in this round
            // holds that atom: it may share a bond with that ring later. Rings that touch in the same
            // single atom all stay (each would otherwise keep the others waiting for ever).
            std::vector<char> keep(cands.size(), 1);
            for (size_t c = 0; c < cands.size(); ++c) {
                if (cands[c].s2) continue;
                for (size_t o = 0; o < cands.size(); ++o)
                    if (o != c && cands[o].s2 && (cands[o].s1 == cands[c].s1 || cands[o].s2 == cands[c].s1))
                        keep[c] = 0;
            }
            std::vector<Cand> kept;
            for (size_t c = 0; c < cands.size(); ++c) {
                if (keep[c]) kept.push_back(cands[c]);
                else done[cands[c].ring] = 0;
            }
            cands.swap(kept);
        }
        const int nc = (int)cands.size();
        keys.resize(nc);
        perm.resize(nc);
        for (int c = 0; c < nc; ++c) keys[c] = codes[cands[c].ring];
        dbbbso_(&nc, keys.data(), perm.data());
        for (int r = nc - 1; r >= 0; --r) {
            const Cand &c = cands[perm[r] - 1];
            attto[*count] = current;
            rstart[*count] = sysstarts[c.ring];
            shared1[*count] = c.s1;
            shared2[*count] = c.s2;
            ++*count;
        }
        if (processed >= *count) return;
        current = rstart[processed++];
        for (int i = 0; i < *n; ++i) mask[i] = 0;
        for (int k = 1; k <= size_of(rstore, current); ++k) mask[elem(rstore, current, k) - 1] = 1;
    }
}

void drst_(const int *count, const int *rstart, const int *attto, const int *shared1, const int *shared2,
           int *rstore, const int *rrank, const int *grank, float *x, float *y, float *dir) {
    float xo[kMaxAtoms], yo[kMaxAtoms], ao[kMaxAtoms];
    const float len = kBond;
    // Several rings joined at one atom of the same ring fan out around that atom's direction.
    auto spiro_at = [&](int atom, int upto) {
        int c = 0;
        for (int f = 0; f < upto; ++f) c += !shared2[f] && shared1[f] == atom;
        return c;
    };
    for (int e = 0; e < *count; ++e) {
        int st = rstart[e];
        const int k = size_of(rstore, st);
        if (!shared2[e]) {
            int a = shared1[e];
            slrgor_(rstore, &st, &a, rrank, grank);
            float toward = dir[a - 1];
            const int fan = spiro_at(a, *count);
            if (fan > 1) toward += ((float)spiro_at(a, e + 1) - (float)(fan + 1) / 2.0f) * 2.0f * kPi / (float)(fan + 1);
            spiro_(&toward, &x[a - 1], &y[a - 1], &len, &k, xo, yo, ao);
            for (int p = 2; p <= k; ++p) {
                const int c = elem(rstore, st, p) - 1;
                x[c] = xo[p - 1], y[c] = yo[p - 1], dir[c] = ao[p - 1];
            }
            continue;
        }
        int a1 = shared1[e], a2 = shared2[e];
        if (cw_(rstore, &attto[e], &a1, &a2) == 0) std::swap(a1, a2);
        orient_pair(rstore, st, a1, a2);
        fuse_(&x[a1 - 1], &y[a1 - 1], &x[a2 - 1], &y[a2 - 1], &k, xo, yo, ao);
        for (int p = 3; p <= k; ++p) {
            const int c = elem(rstore, st, p) - 1;
            x[c] = xo[p - 2], y[c] = yo[p - 2], dir[c] = ao[p - 2];
        }
        dir[a1 - 1] = (float)std::atan2((double)y[a1 - 1] - y[a2 - 1], (double)x[a1 - 1] - x[a2 - 1]);
        dir[a2 - 1] = dir[a1 - 1] + 3.14159f;
    }
}

void bicycl_(const int *pstore, const int *p1, const int *p2, const int *p3, const float *bdln, float *x, float *y,
             float *dir) {
    const float L = *bdln;
    const int high = elem(pstore, *p1, 1), low = elem(pstore, *p2, 1);
    x[high - 1] = 0.0f, y[high - 1] = 0.0f, dir[high - 1] = 4.45059f;
    x[low - 1] = 0.25882f * L, y[low - 1] = 0.96593f * L, dir[low - 1] = 1.30833f;
    const float xl = x[low - 1], yl = y[low - 1];
    const float ends[3][4] = {
        {0.38823f * L, 1.44854f * L, 0.38823f * L - 0.86603f * L, 1.44854f * L - 0.5f * L},
        {0.86603f * L, -0.5f * L, 0.86603f * L + xl, yl - 0.5f * L},
        {-0.86603f * L - 0.5f * L, 0.86603f * L - 0.5f * L, -0.86603f * L, -0.5f * L},
    };
    const int starts[3] = {*p1, *p2, *p3};
    float xo[kMaxAtoms], yo[kMaxAtoms], ao[kMaxAtoms];
    for (int p = 0; p < 3; ++p) {
        const int size = size_of(pstore, starts[p]);
        fuse_(&ends[p][0], &ends[p][1], &ends[p][2], &ends[p][3], &size, xo, yo, ao);
        for (int k = 2; k < size; ++k) {
            const int c = elem(pstore, starts[p], k) - 1;
            x[c] = xo[k - 1], y[c] = yo[k - 1], dir[c] = ao[k - 1];
        }
    }
}

void bicyc2_(const int *pstore, const int *p1, const int *p2, const int *p3, const float *bdln, float *x, float *y,
             float *dir) {
    const int s1 = size_of(pstore, *p1), s2 = size_of(pstore, *p2), s3 = size_of(pstore, *p3);
    float xo[kMaxAtoms], yo[kMaxAtoms], ao[kMaxAtoms];
    // the envelope: paths 3 and 2 around one polygon
    const int envsize = s2 + s3 - 2;
    const float a0 = k90, zero = 0.0f, len = kBond;
    spiro_(&a0, &zero, &zero, &len, &envsize, xo, yo, ao);
    int v = 0;
    auto put = [&](int atom) {
        x[atom - 1] = xo[v], y[atom - 1] = yo[v], dir[atom - 1] = ao[v];
        ++v;
    };
    for (int k = 1; k <= s3; ++k) put(elem(pstore, *p3, k));
    for (int k = 2; k < s2; ++k) put(elem(pstore, *p2, k));
    // the bridge inside it
    const int b1 = elem(pstore, *p1, 1), b2 = elem(pstore, *p1, s1);
    const double theta = std::atan2((double)y[b2 - 1] - y[b1 - 1], (double)x[b2 - 1] - x[b1 - 1]);
    dir[b2 - 1] = (float)theta;
    dir[b1 - 1] = (float)(theta + 3.14159);
    double lp = *bdln;
    if (envsize - s1 == 1 || envsize - s1 == 2) lp *= 0.8;
    const double mx = (x[b1 - 1] + x[b2 - 1]) / 2.0, my = (y[b1 - 1] + y[b2 - 1]) / 2.0, h = lp / 2.0;
    const double side = s3 < s2 ? theta + M_PI / 2.0 : theta - M_PI / 2.0;
    const double qx = mx + h * std::cos(side), qy = my + h * std::sin(side);
    const int from = s3 < s2 ? b1 : b2, to = s3 < s2 ? b2 : b1;
    const float ax = (float)(qx + h * std::cos(dir[from - 1])), ay = (float)(qy + h * std::sin(dir[from - 1]));
    const float bx = (float)(qx + h * std::cos(dir[to - 1])), by = (float)(qy + h * std::sin(dir[to - 1]));
    fuse_(&ax, &ay, &bx, &by, &s1, xo, yo, ao);
    for (int k = 2; k < s1; ++k) {
        const int vertex = s3 < s2 ? s1 + 1 - k : k;
        const int c = elem(pstore, *p1, k) - 1;
        x[c] = xo[vertex - 1], y[c] = yo[vertex - 1], dir[c] = ao[vertex - 1];
    }
}

void drsm_(const int *nsys, int *excess, const int *nring, int *ringsys, int *rstore, const int *rstarts,
           const int *rrank, const int *n, const int *grank, const int *rdeg, float *x, float *y, float *dir,
           const int *rbnbr) {
    RingDrawing d{*n, *nring, excess, ringsys, rstore, rstarts, rrank, grank, rdeg, rbnbr, x, y, dir, {}};
    for (int s = 1; s <= *nsys; ++s) {
        // each pass either draws the system or sets rings aside, which can happen once per ring
        for (int attempt = 0;; ++attempt) {
            int &e = excess[s - 1];
            if (attempt > *nring + 2) {
                lfatal_ = 1;
                if (e <= 1) e = 1000;
                break;
            }
            if (e == 0) {
                draw_simple(d, s);
                break;
            }
            if (e == 1) {
                if (draw_bridged(d, s)) break;
                e = 1000;
                continue;
            }
            if (draw_cage_template(d, s)) {
                e = 1;
                break;
            }
            if (!reduce_cage(d, s)) {
                lfatal_ = 1;
                break;
            }
        }
    }
    draw_deferred_rings(d);
}

}  // extern "C"
