// The 2D layout engine: seeds, ring perception, ring-system drawing (fused, bridged, cages),
// preferred orientations, growth, overlap repair, and the limits of its calling contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "depict.h"

namespace {

constexpr int kLead = LAYOUT_MAXATOMS;
using Edges = std::vector<std::pair<int, int>>;

// One fragment in the engine's tables, with arrays of exactly the engine's sizes (so that the
// address sanitizer sees any write past them).
struct Fragment {
    int n;
    std::vector<int> nnbr, nbr, order, stereo, fixed, rstore, rstarts;
    std::vector<float> x, y, dir;
    int anchor = -1, fail = -1;

    Fragment(int atoms, const Edges &edges, const std::vector<int> &orders = {})
        : n(atoms), nnbr(LAYOUT_MAXATOMS, 0), nbr(LAYOUT_MAXATOMS * LAYOUT_MAXNBR, 0),
          order(LAYOUT_MAXATOMS * LAYOUT_MAXNBR, 1), stereo(LAYOUT_MAXATOMS * LAYOUT_MAXNBR, 0),
          fixed(LAYOUT_MAXATOMS, 0), rstore(LAYOUT_RINGSTORE, 0), rstarts(LAYOUT_RINGSTARTS, 0),
          x(LAYOUT_MAXATOMS, LAYOUT_UNPLACED), y(LAYOUT_MAXATOMS, LAYOUT_UNPLACED), dir(LAYOUT_MAXATOMS, 0.0f) {
        for (size_t e = 0; e < edges.size(); ++e) {
            auto [a, b] = edges[e];
            const int o = e < orders.size() ? orders[e] : 1;
            const int ka = nnbr[a - 1]++, kb = nnbr[b - 1]++;
            nbr[(a - 1) + kLead * ka] = b, order[(a - 1) + kLead * ka] = o;
            nbr[(b - 1) + kLead * kb] = a, order[(b - 1) + kLead * kb] = o;
        }
    }
    void run() {
        drct_(&n, nnbr.data(), nbr.data(), order.data(), stereo.data(), fixed.data(), x.data(), y.data(), dir.data(),
              &anchor, &fail, rstore.data(), rstarts.data());
    }
    double d(int i, int j) const { return std::hypot((double)x[i - 1] - x[j - 1], (double)y[i - 1] - y[j - 1]); }
    bool bonded(int i, int j) const {
        for (int k = 0; k < nnbr[i - 1]; ++k)
            if (nbr[(i - 1) + kLead * k] == j) return true;
        return false;
    }
    // Longest deviation of a bond length from 1.
    double worst_bond(const Edges &edges) const {
        double w = 0.0;
        for (auto [a, b] : edges) w = std::max(w, std::fabs(d(a, b) - 1.0));
        return w;
    }
    double closest_nonbonded() const {
        double c = 1e9;
        for (int i = 1; i <= n; ++i)
            for (int j = i + 1; j <= n; ++j)
                if (!bonded(i, j)) c = std::min(c, d(i, j));
        return c;
    }
    bool all_finite() const {
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || std::fabs(x[i]) > 1e4 || std::fabs(y[i]) > 1e4)
                return false;
        return true;
    }
};

// A test structure: a name, its atom count and its bonds.
struct NamedGraph {
    const char *name;
    int n;
    Edges edges;
};

Edges cycle(int from, int to) {
    Edges e;
    for (int i = from; i < to; ++i) e.push_back({i, i + 1});
    e.push_back({to, from});
    return e;
}
Edges join(Edges a, const Edges &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Ring perception of a fragment.
struct Rings {
    int nring = 0, nsys = 0;
    std::vector<int> rstore = std::vector<int>(LAYOUT_RINGSTORE), rstarts = std::vector<int>(LAYOUT_RINGSTARTS),
                     sysnum = std::vector<int>(LAYOUT_MAXATOMS, 0), rdeg = std::vector<int>(LAYOUT_MAXATOMS, 0),
                     rbnbr = std::vector<int>(LAYOUT_MAXATOMS * LAYOUT_MAXNBR),
                     rrank = std::vector<int>(LAYOUT_MAXATOMS), code = std::vector<int>(LAYOUT_MAXATOMS),
                     ringsys = std::vector<int>(LAYOUT_RINGSTARTS), excess = std::vector<int>(LAYOUT_MAXATOMS),
                     grank = std::vector<int>(LAYOUT_MAXATOMS);
    explicit Rings(Fragment &f) {
        drstup_(&f.n, f.nbr.data(), f.nnbr.data(), rstore.data(), &nring, rstarts.data(), &nsys, sysnum.data(),
                rdeg.data(), rbnbr.data(), rrank.data(), code.data(), ringsys.data(), excess.data(), grank.data());
    }
    std::multiset<int> sizes() const {
        std::multiset<int> s;
        for (int r = 0; r < nring; ++r) s.insert(rstore[rstarts[r] - 1]);
        return s;
    }
};

TEST(Layout, ThreeAtomChainStartsFromItsMiddle) {
    const Edges e{{1, 2}, {2, 3}};
    Fragment f(3, e);
    f.run();
    ASSERT_EQ(f.fail, 0);
    EXPECT_EQ(f.anchor, 2);
    EXPECT_FLOAT_EQ(f.x[1], 0.0f);
    EXPECT_FLOAT_EQ(f.y[1], 0.0f);
    EXPECT_NEAR(f.x[0], 0.866026, 1e-6);
    EXPECT_NEAR(f.y[0], 0.5, 1e-6);
    EXPECT_NEAR(f.d(2, 3), 1.0, 1e-5);
    EXPECT_NEAR(f.d(1, 3), std::sqrt(3.0), 1e-4) << "a zig-zag: 120 degrees at the middle atom";
}

TEST(Layout, AlkyneContinuesStraight) {
    // C-C#C-C: the triple-bonded atoms pass their direction straight on
    const Edges e{{1, 2}, {2, 3}, {3, 4}};
    Fragment f(4, e, {1, 3, 1});
    f.run();
    ASSERT_EQ(f.fail, 0);
    EXPECT_NEAR(f.d(1, 3), 2.0, 1e-4);
    EXPECT_NEAR(f.d(2, 4), 2.0, 1e-4);
}

TEST(Layout, BenzeneIsTheSeedInItsPreferredOrientation) {
    const Edges e = cycle(1, 6);
    Fragment f(6, e);
    f.run();
    ASSERT_EQ(f.fail, 0);
    EXPECT_EQ(f.anchor, 6);
    EXPECT_LT(f.worst_bond(e), 1e-5);
    // drawn above its start atom at the origin, then mirrored: the ring lies below it
    int origin = 0;
    double cy = 0.0;
    for (int i = 1; i <= 6; ++i) {
        if (std::hypot(f.x[i - 1], f.y[i - 1]) < 1e-5) origin = i;
        cy += f.y[i - 1] / 6.0;
    }
    EXPECT_NE(origin, 0);
    EXPECT_NEAR(cy, -1.0, 1e-5);
}

TEST(Layout, FusedAndJoinedRingSystemsKeepRegularPolygons) {
    const std::vector<NamedGraph> cases = {
        {"naphthalene", 10, join(cycle(1, 6), {{5, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 6}})},
        {"biphenyl", 12, join(join(cycle(1, 6), cycle(7, 12)), {{1, 7}})},
        {"spiro[4.5]decane", 10, join(cycle(1, 5), {{1, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 1}})},
        {"phenanthrene", 14,
         join(join(cycle(1, 6), {{5, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 6}}),
              {{9, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 10}})},
        {"cyclohexylpentyl chain", 11, join(cycle(1, 6), {{1, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 11}})},
    };
    for (const NamedGraph &c : cases) {
        Fragment f(c.n, c.edges);
        f.run();
        ASSERT_EQ(f.fail, 0) << c.name;
        EXPECT_LT(f.worst_bond(c.edges), 1e-4) << c.name;
        EXPECT_GT(f.closest_nonbonded(), 0.99) << c.name;
    }
}

TEST(Layout, NaphthaleneFusionAtomsPointOutwardsAlongTheSharedBond) {
    Fragment f(10, join(cycle(1, 6), {{5, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 6}}));
    f.run();
    ASSERT_EQ(f.fail, 0);
    // the shared bond 5-6: both directions lie along it, pointing away from each other
    const double along = std::atan2(f.y[4] - f.y[5], f.x[4] - f.x[5]);
    EXPECT_NEAR(std::remainder(f.dir[4] - along, 2 * M_PI), 0.0, 1e-4);
    EXPECT_NEAR(std::fabs(std::remainder(f.dir[5] - along, 2 * M_PI)), M_PI, 1e-4);
}

TEST(RingPerception, RingsSystemsRanksAndExcess) {
    {
        Fragment benzene(6, cycle(1, 6));
        Rings r(benzene);
        EXPECT_EQ(r.nring, 1);
        EXPECT_EQ(r.code[0], 4687500);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(r.rrank[i], 781250);
    }
    {
        // naphthalene: the envelope is not kept
        Fragment f(10, join(cycle(1, 6), {{5, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 6}}));
        Rings r(f);
        EXPECT_EQ(r.sizes(), (std::multiset<int>{6, 6}));
        EXPECT_EQ(r.nsys, 1);
        EXPECT_EQ(r.excess[0], 0);
    }
    {
        // bicyclo[2.2.2]octane: three six-membered rings against a cycle rank of two
        Fragment f(8, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}, {1, 7}, {7, 8}, {8, 4}});
        Rings r(f);
        EXPECT_EQ(r.sizes(), (std::multiset<int>{6, 6, 6}));
        EXPECT_EQ(r.excess[0], 1);
    }
    {
        // two rings joined by a chain: two systems, the chain atoms in none
        Fragment f(14, join(join(cycle(1, 6), cycle(9, 14)), {{1, 7}, {7, 8}, {8, 9}}));
        Rings r(f);
        EXPECT_EQ(r.nsys, 2);
        EXPECT_EQ(r.sysnum[6], 0);
        EXPECT_EQ(r.sysnum[7], 0);
        EXPECT_EQ(r.rdeg[6], 0);
        EXPECT_NE(r.sysnum[0], r.sysnum[8]);
    }
    {
        // cubane: the six faces and the four hexagons that hold no face, against a cycle rank of
        // five (a cage for the drawing)
        Fragment f(8, join(join(cycle(1, 4), cycle(5, 8)), {{1, 5}, {2, 6}, {3, 7}, {4, 8}}));
        Rings r(f);
        EXPECT_EQ(r.sizes(), (std::multiset<int>{4, 4, 4, 4, 4, 4, 6, 6, 6, 6}));
        EXPECT_EQ(r.excess[0], 5);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(r.rrank[i], 5038848);
    }
}

// A ladder of fused four-membered rings: the paths through each closure bond multiply with the
// rungs before it.
Edges ladder(int rungs) {
    Edges e;
    const int m = rungs + 1;
    for (int i = 1; i < m; ++i) e.push_back({i, i + 1}), e.push_back({m + i, m + i + 1});
    for (int i = 1; i <= m; ++i) e.push_back({i, m + i});
    return e;
}

TEST(RingPerception, ManyPathsAndAFullStore) {
    {
        // 40 rungs: every ring is found, and the search does not wander through the rings before
        const Edges e = ladder(40);
        Fragment f(82, e);
        Rings r(f);
        EXPECT_EQ(r.nring, 40);
        for (int s : r.sizes()) EXPECT_EQ(s, 4);
        EXPECT_EQ(lfatal_, 0);
        f.run();
        EXPECT_EQ(f.fail, 0);
        EXPECT_LT(f.worst_bond(e), 1e-4);
    }
    {
        // a 6 x 6 grid of four-membered rings has more cycles through a closure bond than the
        // store holds: the rings that fit are kept, the shortfall is noted, nothing overflows
        Edges e;
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < 6; ++col) {
                const int i = row * 6 + col + 1;
                if (col < 5) e.push_back({i, i + 1});
                if (row < 5) e.push_back({i, i + 6});
            }
        Fragment f(36, e);
        Rings r(f);
        EXPECT_EQ(lfatal_, 1);
        EXPECT_GT(r.nring, 0);
        f.run();
        if (!f.fail) {
            EXPECT_TRUE(f.all_finite());
        }
    }
}

// Coordinates as a set of points, relative to the first atom and rounded.
std::set<std::pair<long, long>> shape(const Fragment &f, float x0, float y0) {
    std::set<std::pair<long, long>> s;
    for (int i = 0; i < f.n; ++i) s.insert({std::lround((f.x[i] - x0) * 1000), std::lround((f.y[i] - y0) * 1000)});
    return s;
}

TEST(Cages, KnownCagesComeFromTheirTemplates) {
    struct Case {
        const char *name;
        int n;
        Edges edges;
        std::vector<std::pair<float, float>> tpl;  // the template's points
    };
    const std::vector<Case> cases = {
        {"tetrahedrane", 4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}},
         {{0, 0}, {1, 0}, {0.5f, 0.866f}, {0.5f, -0.866f}}},
        {"cubane", 8, join(join(cycle(1, 4), cycle(5, 8)), {{1, 5}, {2, 6}, {3, 7}, {4, 8}}),
         {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0.4f, 0.4f}, {0.4f, 1.4f}, {1.4f, 1.4f}, {1.4f, 0.4f}}},
        {"adamantane", 10,
         {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}, {1, 7}, {3, 8}, {5, 9}, {7, 10}, {8, 10}, {9, 10}},
         {{4.173f, 3.31266f}, {5.00918f, 3.61543f}, {5.00918f, 4.58097f}, {4.173f, 5.06375f}, {3.33679f, 4.58097f},
          {3.33679f, 3.61543f}, {2.5f, 3.13266f}, {3.48193f, 4.22563f}, {4.38757f, 2.70353f}, {3.48193f, 3.18033f}}},
    };
    for (const Case &c : cases) {
        Fragment f(c.n, c.edges);
        f.run();
        ASSERT_EQ(f.fail, 0) << c.name;
        // the drawing is the template moved as a whole (no entry turns these systems)
        float tx = 1e9, ty = 1e9, fx = 1e9, fy = 1e9;
        for (auto [px, py] : c.tpl) tx = std::min(tx, px), ty = std::min(ty, py);
        for (int i = 0; i < c.n; ++i) fx = std::min(fx, f.x[i]), fy = std::min(fy, f.y[i]);
        Fragment t = f;
        for (int i = 0; i < c.n; ++i) t.x[i] = c.tpl[i].first, t.y[i] = c.tpl[i].second;
        EXPECT_EQ(shape(f, fx, fy), shape(t, tx, ty)) << c.name;
    }
}

TEST(Cages, UnreducibleCageFailsTheLayout) {
    // the octahedron: every atom on four ring bonds, no template
    Fragment f(6, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 3}, {3, 4}, {4, 5}, {5, 2}, {6, 2}, {6, 3}, {6, 4}, {6, 5}});
    f.run();
    EXPECT_EQ(f.fail, 1);
}

TEST(Cages, BridgedBicyclicCores) {
    const std::vector<NamedGraph> cases = {
        {"norbornane", 7, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}, {1, 7}, {7, 4}}},
        {"bicyclo[2.2.2]octane", 8, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}, {1, 7}, {7, 8}, {8, 4}}},
        {"bicyclo[3.3.1]nonane with a phenyl", 15,
         join({{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 1}, {1, 9}, {9, 5}, {3, 10}},
              {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 15}, {15, 10}})},
    };
    for (const NamedGraph &c : cases) {
        Fragment f(c.n, c.edges);
        f.run();
        ASSERT_EQ(f.fail, 0) << c.name;
        EXPECT_TRUE(f.all_finite()) << c.name;
        EXPECT_GT(f.closest_nonbonded(), 0.2) << c.name;
    }
}

TEST(Orientation, TableLookup) {
    // rows of the table and codes that have none
    struct Row {
        int32_t code;
        int mirror, rotation;
    };
    const Row rows[] = {{2343750, 0, 90},    {4687500, 1, 0},    {3906250, 1, 0},     {10059458, 0, 360},
                        {13417476, 1, 240},  {22681728, 1, 45},  {24583798, 1, 342},  {42882302, 1, 180},
                        {45785708, 1, 278},  {52832790, 1, 324}, {57255082, 0, 90},   {11129106, 0, 0},
                        {23815200, 0, 0},    {33308082, 0, 356}, {43315070, 1, 0},    {31988660, 0, 360}};
    const int32_t *w = smhash_.w;
    auto find = [&](int32_t code, int &mirror, int &rotation) {
        for (int e = w[code % 251]; e; e = w[254 + e - 1])
            if (w[251 + e - 1] == code) {
                mirror = w[252 + e - 1], rotation = w[253 + e - 1];
                return true;
            }
        return false;
    };
    for (const Row &r : rows) {
        int m = -1, rot = -1;
        ASSERT_TRUE(find(r.code, m, rot)) << r.code;
        EXPECT_EQ(m, r.mirror) << r.code;
        EXPECT_EQ(rot, r.rotation) << r.code;
    }
    int entries = 0;
    for (int b = 0; b < 251; ++b)
        for (int e = w[b]; e; e = w[254 + e - 1]) {
            EXPECT_EQ(w[251 + e - 1] % 251, b) << "entry in the wrong bucket";
            ++entries;
        }
    EXPECT_EQ(entries, 86);
    int m, rot;
    for (int32_t none : {8593750, 7812500, 9375000, 10156250, 0, 5038848})
        EXPECT_FALSE(find(none, m, rot)) << none;  // rings of 10..13 atoms, cubane
}

TEST(Orientation, SingleRingsOfSomeSizesAreTurned) {
    // a ring is drawn with its start atom straight below the centre; a ring of seven is then turned
    // by 90 degrees (an atom due right of the centre), one of ten keeps its frame
    for (int size : {7, 10}) {
        Fragment f(size, cycle(1, size));
        f.run();
        ASSERT_EQ(f.fail, 0);
        double cx = 0, cy = 0;
        for (int i = 0; i < size; ++i) cx += f.x[i] / size, cy += f.y[i] / size;
        auto has_atom_at = [&](double degrees) {
            for (int i = 0; i < size; ++i) {
                const double a = std::atan2(f.y[i] - cy, f.x[i] - cx) * 180.0 / M_PI;
                if (std::fabs(std::remainder(a - degrees, 360.0)) < 0.01) return true;
            }
            return false;
        };
        EXPECT_EQ(has_atom_at(0.0), size == 7) << size;
        EXPECT_EQ(has_atom_at(270.0), size == 10) << size;
    }
}

TEST(Growth, GivenAtomsAreTheSeed) {
    // a chain of six with atoms 3 and 4 given: they keep their places and grow both ways
    const Edges e{{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};
    Fragment f(6, e);
    f.fixed[2] = f.fixed[3] = 6;
    f.x[2] = 10, f.y[2] = 5, f.dir[2] = (float)(5 * M_PI / 6);
    f.x[3] = 10.8669f, f.y[3] = 5.5f, f.dir[3] = (float)(11 * M_PI / 6);
    f.run();
    ASSERT_EQ(f.fail, 0);
    EXPECT_EQ(f.anchor, 3);
    EXPECT_FLOAT_EQ(f.x[2], 10.0f);
    EXPECT_FLOAT_EQ(f.y[3], 5.5f);
    EXPECT_LT(f.worst_bond({{1, 2}, {2, 3}, {4, 5}, {5, 6}}), 1e-4);
}

TEST(Growth, SortOrderOfEqualKeys) {
    // the partition sort's order among equal keys is part of the layout
    std::vector<int> k1{2, 1, 2}, c1{1, 2, 3};
    const int three = 3;
    dbsort_(k1.data(), c1.data(), &three);
    EXPECT_EQ(k1, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(c1, (std::vector<int>{2, 1, 3}));
    std::vector<int> k2{3, 3, 1}, c2{1, 2, 3};
    dbsort_(k2.data(), c2.data(), &three);
    EXPECT_EQ(k2, (std::vector<int>{1, 3, 3}));
    EXPECT_EQ(c2, (std::vector<int>{3, 2, 1}));
    std::vector<int> keys{5, 1, 4, 1, 5, 9, 2, 6}, comp{1, 2, 3, 4, 5, 6, 7, 8};
    const int eight = 8;
    dbsort_(keys.data(), comp.data(), &eight);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    std::vector<int> perm{3, 1, 4, 1, 5, 9, 2, 6}, out(8);
    dbbbso_(&eight, perm.data(), out.data());
    EXPECT_EQ(out, (std::vector<int>{6, 8, 5, 3, 1, 7, 2, 4})) << "descending, ties in their order";
}

TEST(Growth, CrowdedAtomsGetApart) {
    // a quaternary centre with four branched arms: every atom placed, none on another
    Edges e{{1, 2}, {1, 3}, {1, 4}, {1, 5}};
    int next = 6;
    for (int arm = 2; arm <= 5; ++arm)
        for (int k = 0; k < 3; ++k) e.push_back({arm, next++});
    Fragment f(next - 1, e);
    f.run();
    ASSERT_EQ(f.fail, 0);
    EXPECT_GT(f.closest_nonbonded(), 0.6);
}

TEST(OverlapRepair, DrawingWithoutClosePairsStays) {
    const Edges e{{1, 2}, {2, 3}, {3, 4}};
    Fragment f(4, e);
    const float x0[] = {0, 1, 2, 3}, y0[] = {0, 0.5f, 0, 0.5f};
    std::copy(x0, x0 + 4, f.x.begin());
    std::copy(y0, y0 + 4, f.y.begin());
    const int anchor = 1;
    Rings r(f);
    modify_(f.nbr.data(), f.nnbr.data(), &f.n, f.stereo.data(), f.fixed.data(), &anchor, r.rbnbr.data(),
            r.rdeg.data(), f.x.data(), f.y.data());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.x[i], x0[i]);
        EXPECT_EQ(f.y[i], y0[i]);
    }
}

TEST(OverlapRepair, ClosePairJoinedByChainBondsIsSeparated) {
    // a chain of six folded so that its ends touch; the ring-free path between them can move
    const Edges e{{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};
    Fragment f(6, e);
    const float x0[] = {0.1f, 1, 1.5f, 1, 0, -0.05f}, y0[] = {0, 0, 0.866f, 1.732f, 1.732f, 0.1f};
    std::copy(x0, x0 + 6, f.x.begin());
    std::copy(y0, y0 + 6, f.y.begin());
    ASSERT_LT(f.d(1, 6), 0.6);
    const int anchor = 3;
    Rings r(f);
    modify_(f.nbr.data(), f.nnbr.data(), &f.n, f.stereo.data(), f.fixed.data(), &anchor, r.rbnbr.data(),
            r.rdeg.data(), f.x.data(), f.y.data());
    EXPECT_GT(f.d(1, 6), 0.6);
    EXPECT_FLOAT_EQ(f.x[2], 1.5f) << "the anchor's side stays";

    // the same close pair held by given atoms: nothing moves
    Fragment g(6, e);
    std::copy(x0, x0 + 6, g.x.begin());
    std::copy(y0, y0 + 6, g.y.begin());
    for (int i = 0; i < 6; ++i) g.fixed[i] = 6;
    modify_(g.nbr.data(), g.nnbr.data(), &g.n, g.stereo.data(), g.fixed.data(), &anchor, r.rbnbr.data(),
            r.rdeg.data(), g.x.data(), g.y.data());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g.x[i], x0[i]);
}

TEST(Contract, InputTheEngineCannotHoldFailsWithoutTouchingTheDrawing) {
    auto untouched = [](const Fragment &f) {
        for (int i = 0; i < LAYOUT_MAXATOMS; ++i)
            if (f.x[i] != LAYOUT_UNPLACED || f.y[i] != LAYOUT_UNPLACED) return false;
        return true;
    };
    {
        Fragment f(3, {{1, 2}, {2, 3}});
        f.n = LAYOUT_MAXATOMS + 1;
        f.run();
        EXPECT_EQ(f.fail, 1);
        EXPECT_EQ(f.anchor, 0);
        EXPECT_TRUE(untouched(f));
    }
    {
        Fragment f(3, {{1, 2}, {2, 3}});
        f.nnbr[1] = 7;
        f.run();
        EXPECT_EQ(f.fail, 1);
        EXPECT_TRUE(untouched(f));
    }
    {
        Fragment f(3, {{1, 2}, {2, 3}});
        f.nnbr[2] = 0;  // 2 lists 3, 3 does not list 2
        f.run();
        EXPECT_EQ(f.fail, 1);
        EXPECT_TRUE(untouched(f));
    }
    {
        // two pieces: the growth runs out of atoms to place and stops
        Fragment f(6, {{1, 2}, {2, 3}, {4, 5}, {5, 6}});
        f.run();
        EXPECT_EQ(f.fail, 1);
    }
}

TEST(Contract, FullFragmentOfThreeHundredAtoms) {
    // 50 benzene rings in a chain: 300 atoms, every table entry in use at the edge
    Edges e;
    for (int r = 0; r < 50; ++r) {
        const int b = 6 * r;
        for (int k = 1; k <= 6; ++k) e.push_back({b + k, b + (k % 6) + 1});
        if (r) e.push_back({b - 2, b + 1});
    }
    Fragment f(LAYOUT_MAXATOMS, e);
    f.run();
    ASSERT_EQ(f.fail, 0);
    EXPECT_TRUE(f.all_finite());
    EXPECT_LT(f.worst_bond(e), 1e-3);
}

}  // namespace
