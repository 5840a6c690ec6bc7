// The routines the 2D layout engine calls back: counted ring lists, neighbour tables, ranks,
// ring polygons, group moves and the two energies, under the engine's calling convention.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kvor.h"

namespace {

constexpr int kLead = LAYOUT_MAXATOMS;

// A neighbour table in the engine's layout, from an edge list over atoms 1..n.
struct Table {
    int n;
    std::vector<int> nnbr = std::vector<int>(LAYOUT_MAXATOMS, 0);
    std::vector<int> nbr = std::vector<int>(LAYOUT_MAXATOMS * LAYOUT_MAXNBR, 0);
    Table(int atoms, const std::vector<std::pair<int, int>> &edges) : n(atoms) {
        for (auto [a, b] : edges) {
            nbr[(a - 1) + kLead * nnbr[a - 1]++] = b;
            nbr[(b - 1) + kLead * nnbr[b - 1]++] = a;
        }
    }
    int at(int k, int i) const { return nbr[(i - 1) + kLead * (k - 1)]; }
};

std::vector<std::pair<int, int>> cycle(int from, int to) {
    std::vector<std::pair<int, int>> e;
    for (int i = from; i < to; ++i) e.push_back({i, i + 1});
    e.push_back({to, from});
    return e;
}

double dist(const std::vector<float> &x, const std::vector<float> &y, int i, int j) {
    return std::hypot((double)x[i] - x[j], (double)y[i] - y[j]);
}

TEST(LayoutCallbacks, EnergiesOfCoincidentAndDistantAtoms) {
    std::vector<float> x{0, 0, 3}, y{0, 0, 4};
    const int n = 3;
    // coincident atoms count 1/0.0001, the third pair 1/25 each
    EXPECT_NEAR(energ_(x.data(), y.data(), &n), 10000.0 + 2 * 0.04, 1e-9);
    std::vector<int> mask{1, 1, 0};
    std::vector<float> w{2.0f, 0.5f, 7.0f};
    EXPECT_NEAR(smen_(x.data(), y.data(), &n, mask.data(), w.data()), 10000.0, 1e-6);
    // differences beyond 100 count as 100
    std::vector<float> fx{0, 1000}, fy{0, 0};
    std::vector<int> both{1, 1};
    std::vector<float> ones{1, 1};
    const int two = 2;
    EXPECT_NEAR(smen_(fx.data(), fy.data(), &two, both.data(), ones.data()), 1.0 / 10000.0, 1e-12);
    EXPECT_NEAR(energ_(fx.data(), fy.data(), &two), 1e-6, 1e-15);
}

TEST(LayoutCallbacks, CountedLists) {
    // a store with a filler word, then the list 3: (4 5 6)
    std::vector<int> store{99, 3, 4, 5, 6, 77};
    const int start = 2;
    rotate_(store.data(), &start);
    EXPECT_EQ(std::vector<int>(store.begin() + 1, store.begin() + 5), (std::vector<int>{3, 5, 6, 4}));
    invert_(store.data(), &start);
    EXPECT_EQ(std::vector<int>(store.begin() + 1, store.begin() + 5), (std::vector<int>{3, 4, 6, 5}));
    EXPECT_EQ(store[0], 99);
    EXPECT_EQ(store[5], 77);
    const int six = 6, absent = 9;
    EXPECT_EQ(atincy_(store.data(), &start, &six), start + 2);
    EXPECT_EQ(atincy_(store.data(), &start, &absent), 0);
    std::vector<int> weight{0, 0, 0, 10, 20, 30};
    int code = 0;
    codecy_(store.data(), &start, &code, weight.data());
    EXPECT_EQ(code, 60);
    const int five = 5;
    EXPECT_EQ(bmat_(store.data() + 1, &five), 4);
}

TEST(LayoutCallbacks, CyclicSuccessor) {
    std::vector<int> ring{3, 1, 2, 3};
    const int start = 1;
    struct Case {
        int p, q, expected;
    };
    for (Case c : {Case{1, 2, 0}, Case{2, 3, 0}, Case{3, 1, 0}, Case{2, 1, 1}, Case{1, 3, 1}, Case{7, 1, 0}})
        EXPECT_EQ(cw_(ring.data(), &start, &c.p, &c.q), c.expected) << c.p << " -> " << c.q;
}

TEST(LayoutCallbacks, InsertionSortPutsLaterEqualEntriesFirst) {
    std::vector<int> a{2, 1, 1}, b{1, 5, 5}, c{10, 20, 30}, d{-1, -2, -3};
    const int n = 3;
    dbinso_(a.data(), b.data(), &n, c.data(), d.data());
    EXPECT_EQ(a, (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(b, (std::vector<int>{5, 5, 1}));
    EXPECT_EQ(c, (std::vector<int>{30, 20, 10}));
    EXPECT_EQ(d, (std::vector<int>{-3, -2, -1}));
}

TEST(LayoutCallbacks, NeighbourQueriesAndTrimming) {
    // a six-membered ring 1..6 with a side chain 6-7-8
    Table t(8, cycle(1, 6));
    Table withchain(8, [] {
        auto e = cycle(1, 6);
        e.push_back({6, 7});
        e.push_back({7, 8});
        return e;
    }());
    const int one = 1, two = 2, four = 4;
    EXPECT_EQ(bdonct_(t.nnbr.data(), t.nbr.data(), &one, &two), 1);
    EXPECT_EQ(bdonct_(t.nnbr.data(), t.nbr.data(), &one, &four), 0);
    trim_(&withchain.n, withchain.nbr.data(), withchain.nnbr.data());
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(withchain.nnbr[i - 1], 2) << "ring atom " << i;
    EXPECT_EQ(withchain.nnbr[6], 0);
    EXPECT_EQ(withchain.nnbr[7], 0);
    // the ring atom that held the chain keeps the removed neighbour just past its count
    EXPECT_EQ(withchain.at(3, 6), 7);
    Table chain(4, {{1, 2}, {2, 3}, {3, 4}});
    trim_(&chain.n, chain.nbr.data(), chain.nnbr.data());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(chain.nnbr[i], 0);
}

TEST(LayoutCallbacks, RanksOfBenzeneAndBranches) {
    Table benzene(6, cycle(1, 6));
    std::vector<int> rank(6);
    rank_(benzene.nbr.data(), benzene.nnbr.data(), &benzene.n, rank.data());
    for (int r : rank) EXPECT_EQ(r, 781250);
    // the side of a bond: atoms reached from 3 without passing 2 on the chain 1-2-3-4 with 3-5
    Table t(5, {{1, 2}, {2, 3}, {3, 4}, {3, 5}});
    std::vector<int> mark(5, 9);
    const int i = 2, j = 3;
    branch_(t.nbr.data(), t.nnbr.data(), &t.n, &i, &j, mark.data());
    EXPECT_EQ(mark, (std::vector<int>{0, 0, 1, 1, 1}));
    cmbm_(mark.data(), &t.n);
    EXPECT_EQ(mark, (std::vector<int>{1, 1, 0, 0, 0}));
}

TEST(LayoutCallbacks, RingOrientation) {
    // ring 1..5 turned to begin at 3; rank A makes 2 the greater neighbour of 3, so the list is
    // reversed to continue with 2
    std::vector<int> ring{5, 1, 2, 3, 4, 5};
    const int start = 1, atom = 3;
    std::vector<int> rankA{1, 9, 1, 2, 1}, rankB(5, 0);
    slrgor_(ring.data(), &start, &atom, rankA.data(), rankB.data());
    EXPECT_EQ(ring, (std::vector<int>{5, 3, 2, 1, 5, 4}));
    // equal rank A and equal rank B: the list keeps its order
    std::vector<int> equalA(5, 1), rankB2{0, 5, 0, 5, 0};
    slrgor_(ring.data(), &start, &atom, equalA.data(), rankB2.data());
    EXPECT_EQ(ring, (std::vector<int>{5, 3, 2, 1, 5, 4}));
}

TEST(LayoutCallbacks, RegularPolygons) {
    const int six = 6;
    std::vector<float> x(6), y(6), a(6);
    const float x1 = 0, y1 = 0, x2 = 1, y2 = 0;
    fuse_(&x1, &y1, &x2, &y2, &six, x.data(), y.data(), a.data());
    EXPECT_NEAR(x[0], 1.0, 1e-6);
    EXPECT_NEAR(y[0], 0.0, 1e-6);
    EXPECT_NEAR(x[5], 0.0, 1e-5);  // the last vertex on the bond's first point
    EXPECT_NEAR(y[5], 0.0, 1e-5);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(dist(x, y, i, (i + 1) % 6), 1.0, 1e-5);
    for (int i = 0; i < 6; ++i) EXPECT_LT(y[i], 1e-5) << "the ring lies right of the bond";
    // the directions point away from the centre
    for (int i = 0; i < 6; ++i) {
        const double cx = 0.5, cy = -std::sqrt(3.0) / 2;
        EXPECT_NEAR(std::atan2(y[i] - cy, x[i] - cx), std::remainder(a[i], 2 * M_PI), 1e-5);
    }
    // spiro_: vertex 1 given, centre along the angle, clockwise
    const float up = (float)(M_PI / 2), len = 1.0f, ox = 2, oy = 3;
    spiro_(&up, &ox, &oy, &len, &six, x.data(), y.data(), a.data());
    EXPECT_FLOAT_EQ(x[0], 2.0f);
    EXPECT_FLOAT_EQ(y[0], 3.0f);
    EXPECT_NEAR(a[0], 1.5 * M_PI, 1e-6);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(dist(x, y, i, (i + 1) % 6), 1.0, 1e-5);
    EXPECT_NEAR(x[3], 2.0, 1e-5);
    EXPECT_NEAR(y[3], 5.0, 1e-5);
    EXPECT_LT(x[1], 2.0f) << "clockwise: the second vertex lies left of the first, below the centre";
}

TEST(LayoutCallbacks, GroupMoves) {
    // atoms 1 and 2 form group 1, atom 3 group 2
    std::vector<float> x{0, 1, 5}, y{0, 0, 5}, a{0, 0, 0};
    std::vector<int> group{1, 1, 2};
    const int n = 3, atom = 1, g = 1;
    const float quarter = (float)(M_PI / 2);
    turn_(x.data(), y.data(), a.data(), group.data(), &n, &atom, &quarter);
    EXPECT_NEAR(x[1], 0.0, 1e-6);
    EXPECT_NEAR(y[1], 1.0, 1e-6);
    EXPECT_NEAR(a[0], M_PI / 2, 1e-6);
    EXPECT_NEAR(a[1], M_PI / 2, 1e-6);
    EXPECT_FLOAT_EQ(x[2], 5.0f);
    flip_(x.data(), y.data(), a.data(), group.data(), &g, &n);
    EXPECT_NEAR(y[1], -1.0, 1e-6);
    EXPECT_NEAR(a[1], -M_PI / 2, 1e-6);
    EXPECT_FLOAT_EQ(y[2], 5.0f);
    const float tx = 10, ty = 20;
    const int second = 2;
    smtran_(x.data(), y.data(), &n, group.data(), &second, &tx, &ty);
    EXPECT_NEAR(x[1], 10.0, 1e-6);
    EXPECT_NEAR(y[1], 20.0, 1e-6);
    EXPECT_NEAR(x[0], 10.0, 1e-6);
    EXPECT_NEAR(y[0], 21.0, 1e-6);
    EXPECT_FLOAT_EQ(x[2], 5.0f);
}

TEST(LayoutCallbacks, BondMovesOfTheOverlapRepair) {
    // chain 1-2-3-4 bent at 2 and 3; the masked side of the bond 2-3 is {3, 4}
    Table t(4, {{1, 2}, {2, 3}, {3, 4}});
    std::vector<float> x{-1, 0, 1, 1.5f}, y{1, 0, 0, 1}, xo(4), yo(4), x2(4), y2(4);
    std::vector<int> mask{0, 0, 1, 1};
    const int i = 2, j = 3;
    // mirroring through the line of the bond 2-3 (the x axis) maps (1.5, 1) to (1.5, -1)
    rotat_(nullptr, nullptr, &t.n, &i, &j, x.data(), y.data(), mask.data(), xo.data(), yo.data());
    EXPECT_NEAR(xo[3], 1.5, 1e-5);
    EXPECT_NEAR(yo[3], -1.0, 1e-5);
    EXPECT_NEAR(xo[2], 1.0, 1e-5);
    EXPECT_NEAR(yo[2], 0.0, 1e-5);
    EXPECT_FLOAT_EQ(xo[0], -1.0f);
    // twice restores the start
    rotat_(nullptr, nullptr, &t.n, &i, &j, xo.data(), yo.data(), mask.data(), x2.data(), y2.data());
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(x2[k], x[k], 1e-5);
        EXPECT_NEAR(y2[k], y[k], 1e-5);
    }
    stret_(nullptr, nullptr, &t.n, &i, &j, x.data(), y.data(), mask.data(), xo.data(), yo.data());
    EXPECT_NEAR(xo[2], 2.18, 1e-5);
    EXPECT_NEAR(xo[3], 2.68, 1e-5);
    EXPECT_FLOAT_EQ(xo[1], 0.0f);
    // a bend turns the masked atoms about the pivot by factor x 30 degrees
    const float factor = 1.0f;
    bend_(nullptr, nullptr, &t.n, &i, mask.data(), x.data(), y.data(), xo.data(), yo.data(), &factor);
    EXPECT_NEAR(xo[2], std::cos(0.523598), 1e-5);
    EXPECT_NEAR(yo[2], std::sin(0.523598), 1e-5);
    EXPECT_NEAR(dist(xo, yo, 1, 3), dist(x, y, 1, 3), 1e-5);
    EXPECT_FLOAT_EQ(xo[0], -1.0f);
}

}  // namespace
