// Ring perception of the layout engine: ring-closure bonds of a breadth-first spanning tree, all
// cycles through each closure bond enumerated on the trimmed graph, reduction to the rings that
// contain no smaller kept ring, then ring systems, ring ranks, codes and excess.
#include <algorithm>
#include <bitset>
#include <cstring>

#include "internal.h"

int lfatal_ = 0;

namespace depict {

namespace {

// Steps one path search may take before it gives up (each step tries one neighbour). Real ring
// systems need a few thousand; dense random graphs can need astronomically many.
constexpr long kSearchBudget = 2000000;

}  // namespace

PathSearch find_paths(const int *table, const int *counts, int a, int b, int pathlim, int candlim, int storelim,
                      int &next, int &ncand, int *starts, int *store, long budget, bool early_stop) {
    const int start = counts[b - 1] < counts[a - 1] ? b : a;
    const int target = start == a ? b : a;
    // the path and, per position, the next neighbour to try; a simple path holds each atom once
    int path[kMaxAtoms + 1], iter[kMaxAtoms + 1], depth = 1;
    char onpath[kMaxAtoms + 1] = {};
    path[0] = start, iter[0] = 0;
    onpath[start] = 1;
    long steps = 0;
    // Whether the target can still be reached from v without passing the path: a step that
    // cannot lead to a path is not taken. Those are exactly the steps the search would take back
    // without finding anything, so the paths and their order stay the same, while the search no
    // longer wanders through every cycle of the parts of the graph that lead nowhere.
    int seen[kMaxAtoms + 1] = {}, stamp = 0, queue[kMaxAtoms];
    auto leads_to_target = [&](int v) {
        ++stamp;
        int tail = 0;
        queue[tail++] = v;
        seen[v] = stamp;
        for (int h = 0; h < tail; ++h) {
            const int u = queue[h];
            for (int k = 1; k <= counts[u - 1]; ++k) {
                const int w = nb(table, k, u);
                if (w == target) return true;
                if (w < 1 || w > kMaxAtoms || onpath[w] || seen[w] == stamp) continue;
                seen[w] = stamp;
                queue[tail++] = w;
            }
        }
        return false;
    };
    while (depth > 0) {
        const int u = path[depth - 1];
        int &k = iter[depth - 1];
        if (k >= counts[u - 1]) {
            onpath[u] = 0;
            --depth;
            continue;
        }
        if (++steps > budget) return PathSearch::GaveUp;
        const int v = nb(table, ++k, u);
        if (v < 1 || v > kMaxAtoms) continue;
        if (v == target) {
            const int size = depth + 1;
            if (size > pathlim) continue;
            if (ncand + 1 > candlim || next + size > storelim) {
                // no room: counted, not stored, and the search ends
                ++ncand;
                next += size + 1;
                return PathSearch::Overflow;
            }
            store[next - 1] = size;
            for (int p = 0; p < size - 1; ++p) store[next + p] = path[p];
            store[next + size - 1] = target;
            starts[ncand] = next;
            ++ncand;
            next += size + 1;
            // once the candidate table is full the search would only end at the next path
            if (early_stop && ncand >= candlim) return PathSearch::Filled;
            continue;
        }
        if (onpath[v] || depth + 2 > pathlim || depth >= kMaxAtoms) continue;
        onpath[v] = 1;
        if (!leads_to_target(v)) {
            onpath[v] = 0;
            continue;
        }
        path[depth] = v, iter[depth] = 0;
        ++depth;
    }
    return PathSearch::Complete;
}

std::vector<int> first_path(const int *table, const int *counts, int a, int b) {
    int store[kMaxAtoms + 1], starts[1], next = 1, ncand = 0;
    if (find_paths(table, counts, a, b, kMaxAtoms, 1, kMaxAtoms + 1, next, ncand, starts, store, kSearchBudget, true) ==
        PathSearch::GaveUp) {
        // Too many dead ends for the ordered search: any simple path serves, found breadth first.
        std::vector<int> parent(kMaxAtoms + 1, 0), queue{a};
        parent[a] = a;
        for (size_t h = 0; h < queue.size() && !parent[b]; ++h)
            for (int k = 1; k <= counts[queue[h] - 1]; ++k) {
                const int v = nb(table, k, queue[h]);
                if (!parent[v]) parent[v] = queue[h], queue.push_back(v);
            }
        std::vector<int> path;
        if (!parent[b]) return path;
        for (int v = b; v != a; v = parent[v]) path.push_back(v);
        path.push_back(a);
        return path;
    }
    if (ncand < 1 || next > kMaxAtoms + 2) return {};
    const int size = store[0];
    return std::vector<int>(store + 1, store + 1 + size);
}

}  // namespace depict

using namespace depict;

extern "C" {

void stcrg_(const int *n, const int *table, const int *counts, int *parent, int *nclos, int *first, int *second) {
    char visited[kMaxAtoms + 1] = {};
    int queue[kMaxAtoms];
    *nclos = 0;
    if (*n > kMaxAtoms) return;
    for (int root = 1; root <= *n; ++root) {
        if (visited[root]) continue;
        visited[root] = 1;
        parent[root - 1] = 0;
        int tail = 0;
        queue[tail++] = root;
        for (int h = 0; h < tail; ++h) {
            const int a = queue[h];
            for (int k = 1; k <= counts[a - 1]; ++k) {
                const int c = nb(table, k, a);
                if (!visited[c]) {
                    visited[c] = 1;
                    parent[c - 1] = a;
                    queue[tail++] = c;
                } else if (a <= c && c != parent[a - 1]) {
                    first[*nclos] = a;
                    second[*nclos] = c;
                    ++*nclos;
                }
            }
        }
    }
}

void delbnd_(const int *nclos, const int *first, const int *second, int *table, int *counts) {
    auto remove = [&](int a, int b) {
        int &cnt = counts[a - 1];
        for (int k = 1; k <= cnt; ++k) {
            if (nb(table, k, a) != b) continue;
            for (int m = k; m < cnt; ++m) nb(table, m, a) = nb(table, m + 1, a);
            --cnt;
            return;
        }
    };
    for (int c = 0; c < *nclos; ++c) {
        remove(first[c], second[c]);
        remove(second[c], first[c]);
    }
}

void findph_(const int *table, const int *counts, const int *a, const int *b, const int *pathlim, const int *candlim,
             const int *storelim, int *next, int *ncand, int *starts, int *store) {
    find_paths(table, counts, *a, *b, *pathlim, *candlim, *storelim, *next, *ncand, starts, store, kSearchBudget,
               false);
}

void reduc_(const int *n, const int *ncand, const int *cstarts, const int *store, int *nring, int *rstarts) {
    using Set = std::bitset<kMaxAtoms + 1>;
    std::vector<int> kept;
    std::vector<Set> keptset;
    kept.reserve(*ncand);
    for (int c = 0; c < *ncand; ++c) {
        const int st = cstarts[c], size = size_of(store, st);
        Set r;
        for (int k = 1; k <= size; ++k) {
            const int atom = elem(store, st, k);
            if (atom >= 1 && atom <= *n) r.set(atom);
        }
        bool rejected = false;
        for (size_t i = 0; i < kept.size();) {
            if (size_of(store, kept[i]) == size) {
                ++i;
                continue;
            }
            const bool k_has_more = (keptset[i] & ~r).any(), r_has_more = (r & ~keptset[i]).any();
            if (!k_has_more && r_has_more) {
                rejected = true;
                break;
            }
            if (k_has_more && !r_has_more) {
                kept.erase(kept.begin() + (long)i);
                keptset.erase(keptset.begin() + (long)i);
                continue;
            }
            ++i;
        }
        if (!rejected) {
            kept.push_back(st);
            keptset.push_back(r);
        }
    }
    *nring = (int)kept.size();
    for (size_t i = 0; i < kept.size(); ++i) rstarts[i] = kept[i];
}

void rdcy_(const int *n, const int *nbr, const int *nnbr, int *nring, int *rstarts, int *rstore) {
    int table[kTable], counts[kMaxAtoms], parent[kMaxAtoms];
    // the working copy: the fragment's rows of every column
    for (int k = 0; k < kMaxNbr; ++k) std::memcpy(table + kLead * k, nbr + kLead * k, sizeof(int) * (size_t)*n);
    std::memcpy(counts, nnbr, sizeof(int) * (size_t)*n);
    int first[kMaxAtoms * kMaxNbr / 2], second[kMaxAtoms * kMaxNbr / 2];
    int nclos = 0;
    *nring = 0;
    stcrg_(n, table, counts, parent, &nclos, first, second);
    if (nclos == 0) return;
    trim_(n, table, counts);
    delbnd_(&nclos, first, second, table, counts);

    int cstarts[kStarts];
    int next = 1, ncand = 0;
    auto search = [&](int a, int b) {
        return find_paths(table, counts, a, b, kMaxAtoms, kStarts, kStore, next, ncand, cstarts, rstore,
                          kSearchBudget, true);
    };
    // After a search the count may include one ring that did not fit: only stored rings are kept.
    auto drop_unstored = [&](PathSearch result) {
        if (result == PathSearch::Overflow) --ncand;
        next = ncand ? cstarts[ncand - 1] + size_of(rstore, cstarts[ncand - 1]) + 1 : 1;
    };
    for (int c = 0; c < nclos; ++c) {
        const int a = first[c], b = second[c];
        const int before = ncand;
        PathSearch result = search(a, b);
        auto full = [&] {
            return result == PathSearch::Overflow || result == PathSearch::Filled ||
                   (result == PathSearch::Complete && (ncand >= kStarts || next > kStore));
        };
        if (full()) {
            // Make room: keep only the rings found before this bond, packed to the front, and search again.
            int kept = 0, keptstarts[kStarts];
            reduc_(n, &before, cstarts, rstore, &kept, keptstarts);
            int pos = 1;
            for (int r = 0; r < kept; ++r) {
                const int size = size_of(rstore, keptstarts[r]);
                std::memmove(rstore + pos - 1, rstore + keptstarts[r] - 1, sizeof(int) * (size_t)(size + 1));
                cstarts[r] = pos;
                pos += size + 1;
            }
            next = pos;
            ncand = kept;
            result = search(a, b);
            if (full()) lfatal_ = 1;
        }
        if (result == PathSearch::GaveUp) lfatal_ = 1;
        drop_unstored(result);
        // the bond goes back into the working copy
        if (counts[a - 1] < kMaxNbr && counts[b - 1] < kMaxNbr) {
            nb(table, ++counts[a - 1], a) = b;
            nb(table, ++counts[b - 1], b) = a;
        }
    }
    reduc_(n, &ncand, cstarts, rstore, nring, rstarts);
}

void drstup_(const int *n, const int *nbr, const int *nnbr, int *rstore, int *nring, int *rstarts, int *nsys,
             int *sysnum, int *rdeg, int *rbnbr, int *rrank, int *syscode, int *ringsys, int *excess, int *grank) {
    rdcy_(n, nbr, nnbr, nring, rstarts, rstore);

    // ring bonds
    for (int r = 0; r < *nring; ++r) {
        const int st = rstarts[r], size = size_of(rstore, st);
        for (int k = 1; k <= size; ++k) {
            const int p = elem(rstore, st, k), q = elem(rstore, st, k == size ? 1 : k + 1);
            if (bdonct_(rdeg, rbnbr, &p, &q)) continue;
            if (rdeg[p - 1] >= kMaxNbr || rdeg[q - 1] >= kMaxNbr) continue;
            nb(rbnbr, ++rdeg[p - 1], p) = q;
            nb(rbnbr, ++rdeg[q - 1], q) = p;
        }
    }
    rank_(rbnbr, rdeg, n, rrank);

    // ring systems: connected pieces of the ring-bond graph
    int atoms[kMaxAtoms + 1] = {}, degsum[kMaxAtoms + 1] = {}, rings[kMaxAtoms + 1] = {}, queue[kMaxAtoms];
    *nsys = 0;
    for (int i = 1; i <= *n; ++i) {
        if (rdeg[i - 1] == 0 || sysnum[i - 1] != 0) continue;
        const int s = ++*nsys;
        syscode[s - 1] = 0;
        sysnum[i - 1] = s;
        int tail = 0;
        queue[tail++] = i;
        for (int h = 0; h < tail; ++h) {
            const int a = queue[h];
            ++atoms[s];
            degsum[s] += rdeg[a - 1];
            syscode[s - 1] = wrap_add(syscode[s - 1], rrank[a - 1]);
            for (int k = 1; k <= rdeg[a - 1]; ++k) {
                const int c = nb(rbnbr, k, a);
                if (sysnum[c - 1]) continue;
                sysnum[c - 1] = s;
                queue[tail++] = c;
            }
        }
    }
    for (int r = 0; r < *nring; ++r) {
        ringsys[r] = sysnum[elem(rstore, rstarts[r], 1) - 1];
        ++rings[ringsys[r]];
    }
    for (int s = 1; s <= *nsys; ++s) excess[s - 1] = rings[s] - degsum[s] / 2 + atoms[s] - 1;
    rank_(nbr, nnbr, n, grank);
}

}  // extern "C"
