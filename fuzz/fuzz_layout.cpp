// Fuzz target for the 2D layout engine drct_: the input is a recipe for a graph of up to 300 atoms
// with at most six neighbours each (a spanning tree, then extra bonds that close and fuse rings,
// random bond orders and double-bond descriptors, sometimes given atoms, rarely two pieces). The
// tables are allocated at exactly the engine's sizes, so that the sanitizer sees any access past
// them. A layout that reports success must give every atom finite coordinates and directions.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chem/tslayout.h"

namespace {

struct Reader {
    const uint8_t *p;
    size_t n, i = 0;
    uint32_t next() { return i < n ? p[i++] : 0; }
    bool more() const { return i < n; }
};

struct Graph {
    int n;
    std::vector<int> nnbr, nbr, order, stereo, fixed;
    std::vector<float> x, y, dir;
    explicit Graph(int atoms)
        : n(atoms), nnbr(LAYOUT_MAXATOMS, 0), nbr(LAYOUT_MAXATOMS * LAYOUT_MAXNBR, 0),
          order(LAYOUT_MAXATOMS * LAYOUT_MAXNBR, 0), stereo(LAYOUT_MAXATOMS * LAYOUT_MAXNBR, 0),
          fixed(LAYOUT_MAXATOMS, 0), x(LAYOUT_MAXATOMS, LAYOUT_UNPLACED), y(LAYOUT_MAXATOMS, LAYOUT_UNPLACED),
          dir(LAYOUT_MAXATOMS, 0.0f) {}
    int &at(std::vector<int> &t, int i, int k) { return t[(i - 1) + LAYOUT_MAXATOMS * (k - 1)]; }
    bool bonded(int a, int b) {
        for (int k = 1; k <= nnbr[a - 1]; ++k)
            if (at(nbr, a, k) == b) return true;
        return false;
    }
    bool add(int a, int b, int o, int s) {
        if (a == b || a < 1 || b < 1 || a > n || b > n || bonded(a, b)) return false;
        if (nnbr[a - 1] >= LAYOUT_MAXNBR || nnbr[b - 1] >= LAYOUT_MAXNBR) return false;
        const int ka = ++nnbr[a - 1], kb = ++nnbr[b - 1];
        at(nbr, a, ka) = b, at(nbr, b, kb) = a;
        at(order, a, ka) = at(order, b, kb) = o;
        at(stereo, a, ka) = at(stereo, b, kb) = s;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    Reader in{data, size};
    // mostly drug-sized graphs, which run fast; one in eight up to the full 300 atoms
    const uint32_t size_byte = in.next();
    const int n = 3 + (int)(size_byte < 224 ? size_byte % 58 : (size_byte * 7u + in.next()) % (LAYOUT_MAXATOMS - 2));
    const uint32_t flags = in.next();
    Graph g(n);
    auto bond_order = [&] {
        const uint32_t b = in.next();
        return b < 200 ? 1 : b < 240 ? 2 : 3;
    };
    auto descriptor = [&](int o) { return o == 2 ? (int)(in.next() % 3) - 1 : 0; };
    // a spanning tree, each atom bound to one of the few atoms before it (one piece unless asked)
    for (int i = 2; i <= n; ++i) {
        if ((flags & 0x1f) == 0x1f && i == n / 2 + 1) continue;
        const int back = 1 + (int)(in.next() % 4);
        const int parent = std::max(1, i - back);
        const int o = bond_order();
        if (!g.add(parent, i, o, descriptor(o))) {
            for (int p = i - 1; p >= 1; --p)
                if (g.add(p, i, o, 0)) break;
        }
    }
    // further bonds: ring closures near and far, fused rings from consecutive closures; about as
    // many rings as real structures of this size carry at most
    for (int extra = 0, limit = n / 3 + 2; in.more() && extra < limit; ++extra) {
        const uint32_t kind = in.next();
        const int a = 1 + (int)(in.next() % n);
        int b;
        if (kind < 160) b = a + 2 + (int)(in.next() % 7);  // a small ring along the tree
        else b = 1 + (int)(in.next() % n);                // anywhere
        const int o = bond_order();
        g.add(a, b > n ? b - n : b, o, descriptor(o));
    }
    // some atoms given, with their coordinates and directions
    if (flags & 0x20)
        for (int i = 1; i <= n; i += 1 + (int)(flags >> 6)) {
            g.fixed[i - 1] = (flags & 0x40) ? 3 : 6;
            g.x[i - 1] = (float)(i % 17) * 0.87f, g.y[i - 1] = (float)(i % 5) * 0.5f;
            g.dir[i - 1] = (float)(i % 7);
        }
    std::vector<int> rstore(LAYOUT_RINGSTORE), rstarts(LAYOUT_RINGSTARTS);
    int anchor = -1, fail = -1;
    drct_(&g.n, g.nnbr.data(), g.nbr.data(), g.order.data(), g.stereo.data(), g.fixed.data(), g.x.data(), g.y.data(),
          g.dir.data(), &anchor, &fail, rstore.data(), rstarts.data());
    if (fail != 0 && fail != 1) abort();
    if (fail == 0) {
        if (anchor < 1 || anchor > n) abort();
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(g.x[i]) || !std::isfinite(g.y[i]) || !std::isfinite(g.dir[i]) ||
                std::fabs(g.x[i]) > 1e5f || std::fabs(g.y[i]) > 1e5f)
                abort();
    }
    return 0;
}
