// Graph walks: path and cycle counts of TSwalkPaths against networkx, its limits (depth, callback,
// interrupt time-out on C60), the tree walk breadth and depth first, and reachability.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

#include "kvor.h"
#include "objects/molbuild.h"
#include "support/registry_env.h"

namespace {

/* Cubane: two squares joined corner to corner. */
const std::vector<std::pair<int, int>> kCubaneBonds = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                                       {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
/* Spiro[4.5]decane skeleton: a five-ring and a six-ring sharing atom 3. */
const std::vector<std::pair<int, int>> kSpiroBonds = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {3, 5},
                                                      {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 3}};
/* C60 (buckminsterfullerene), bonds in RDKit's order for the SMILES of PubChem CID 123591. */
const std::vector<std::pair<int, int>> kC60Bonds = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 15}, {15, 16}, {16, 17}, {17, 18}, {18, 19}, {19, 20}, {20, 21}, {21, 22}, {22, 23}, {23, 24}, {24, 25}, {25, 26}, {26, 27}, {27, 28}, {28, 29}, {29, 30}, {30, 31}, {31, 32}, {32, 33}, {33, 34}, {34, 35}, {35, 36}, {36, 37}, {37, 38}, {38, 39}, {39, 40}, {40, 41}, {41, 42}, {42, 43}, {43, 44}, {44, 45}, {45, 46}, {46, 47}, {47, 48}, {48, 49}, {49, 50}, {50, 51}, {51, 52}, {52, 53}, {53, 54}, {54, 55}, {55, 56}, {56, 57}, {57, 58}, {58, 59}, {4, 0}, {19, 5}, {39, 20}, {54, 40}, {59, 55}, {8, 0}, {25, 9}, {44, 26}, {57, 45}, {11, 1}, {29, 12}, {47, 30}, {58, 48}, {14, 2}, {33, 15}, {50, 34}, {59, 51}, {17, 3}, {37, 18}, {53, 38}, {21, 6}, {41, 22}, {56, 42}, {24, 7}, {46, 27}, {28, 10}, {49, 31}, {32, 13}, {52, 35}, {36, 16}, {43, 23}};

struct Walk {
    Structure s;
    PropAccess btype;
    PathControl pc;
    std::vector<int> levcnt = std::vector<int>(64, 0);
    std::vector<AtomP> apath = std::vector<AtomP>(64, nullptr);
    std::vector<BondP> bpath = std::vector<BondP>(64, nullptr);
    Walk(int n, const std::vector<std::pair<int, int>> &bonds, unsigned mode, PathFunc func = nullptr) : s(n, bonds) {
        TSinitPac(&btype, nullptr);
        EXPECT_TRUE(TSneed(B_TYPE, s.ens, 0, nullptr, &btype));
        init_pathcontrol(&pc, &btype, nullptr, nullptr, func, mode);
        pc.levcnt = levcnt.data();
        pc.apath = apath.data();
        pc.bpath = bpath.data();
    }
    /* counts per path length from length 2 on */
    std::map<int, int> run(int from, int target, int maxdepth = 30) {
        pc.maxdepth = maxdepth;
        std::fill(levcnt.begin(), levcnt.end(), 0);
        EXPECT_EQ(TSwalkPaths(s.atoms[from], target >= 0 ? s.atoms[target] : nullptr, &pc, 0), 1);
        std::map<int, int> out;
        for (int k = 0; k < 64; ++k)
            if (levcnt[k]) out[k] = levcnt[k];
        return out;
    }
};

struct GraphCase {
    const char *name;
    int natoms;
    const std::vector<std::pair<int, int>> *bonds;
    std::map<int, int> paths;   // simple paths from atom 0 by bond count (all targets)
    std::map<int, int> cycles;  // simple cycles through atom 0 by length, both directions
    std::map<int, int> to5;     // simple paths from atom 0 to atom 5 by bond count
};

// From networkx 3.x (python3-networkx): all_simple_paths(G, 0, t) over all t, grouped by edge
// count; simple_cycles(G.to_directed()) holding node 0 with more than two nodes; all_simple_paths(G, 0, 5).
const GraphCase kGraphs[] = {
    {"naphthalene", 10, &kNaphthaleneBonds, {{2, 2}, {3, 3}, {4, 5}, {5, 6}, {6, 4}, {7, 4}, {8, 3}, {9, 2}},
     {{6, 2}, {10, 2}}, {{5, 3}, {7, 1}}},
    {"cubane", 8, &kCubaneBonds, {{2, 6}, {3, 12}, {4, 18}, {5, 30}, {6, 24}, {7, 18}}, {{4, 6}, {6, 24}, {8, 12}},
     {{2, 2}, {4, 6}, {6, 8}}},
    {"spiro[4.5]decane", 10, &kSpiroBonds, {{2, 2}, {3, 4}, {4, 6}, {5, 4}, {6, 4}, {7, 4}, {8, 2}}, {{5, 2}},
     {{3, 1}, {4, 1}, {7, 1}, {8, 1}}},
};

TEST(WalkPaths, CountsEqualNetworkx) {
    for (const GraphCase &g : kGraphs) {
        SCOPED_TRACE(g.name);
        Walk w(g.natoms, *g.bonds, 1);
        const unsigned long bits_before = w.s.ens->a.bitsused;
        EXPECT_EQ(w.run(0, -1), g.paths);
        w.pc.mode = 1 | 4;
        EXPECT_EQ(w.run(0, 0), g.cycles);
        std::map<int, int> to5 = w.run(0, 5);
        EXPECT_EQ(to5, g.to5);
        EXPECT_EQ(w.s.ens->a.bitsused, bits_before);  // the scratch bit is given back
        EXPECT_EQ(w.pc.start_atom, w.s.atoms[0]);
    }
}

TEST(WalkPaths, SixRingDepthBoundAndPathArrays) {
    Walk w(6, kBenzeneBonds, 1);
    EXPECT_EQ(w.run(0, 0), (std::map<int, int>{{6, 2}}));  // one ring path in each direction
    EXPECT_EQ(w.run(0, -1, 3), (std::map<int, int>{{2, 2}}));  // maxdepth 3: at most 2 bonds
    // the arrays hold the last reported path: apath[k] reached through bpath[k]
    w.pc.mode = 1 | 4;
    w.run(0, 3);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_NE(TSfindOtherBondAtom(w.bpath[k], w.apath[k]), nullptr);
        EXPECT_EQ(TSfindOtherBondAtom(w.bpath[k], w.apath[k]), w.apath[k - 1]);
    }
    EXPECT_EQ(w.apath[3], w.s.atoms[3]);
}

int stop_at_three(PathControlP pc, int length) {
    (void)pc;
    return length < 3;
}

TEST(WalkPaths, CallbackEndsTheWalk) {
    Walk w(10, kNaphthaleneBonds, 1, stop_at_three);
    const unsigned long bits = w.s.ens->a.bitsused;
    EXPECT_EQ(TSwalkPaths(w.s.atoms[0], nullptr, &w.pc, 0), 0);
    EXPECT_EQ(w.s.ens->a.bitsused, bits);
    for (AtomP ap : w.s.atoms) EXPECT_EQ(reinterpret_cast<ChemobjP>(ap)->bits, 0u);
}

TEST(WalkPaths, C60EndsWithinItsLimits) {
    Walk w(60, kC60Bonds, 1);
    // networkx, cutoff 7: simple paths from atom 0 by bond count
    EXPECT_EQ(w.run(0, -1, 8), (std::map<int, int>{{2, 6}, {3, 12}, {4, 24}, {5, 46}, {6, 86}, {7, 164}}));
    // the default depth of 30 explodes on a cage: the interrupt time-out ends it
    w.pc.maxdepth = 30;
    const unsigned long bits = w.s.ens->a.bitsused;
    TSsigHandler old = TSsetInterruptTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TSwalkPaths(w.s.atoms[0], nullptr, &w.pc, 0), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TSresetInterruptTimeout(old);
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(w.s.ens->a.bitsused, bits);
    globcontrol.interrupted = 0;
}

struct Tree {
    Structure s;
    TreeControlP tc = nullptr;
    Tree(int n, const std::vector<std::pair<int, int>> &bonds) : s(n, bonds) {}
    std::vector<int> visit(int from, int maxlevel, bool breadth, TreeStoreFunc store = nullptr,
                           PropAccessP storepac = nullptr) {
        tc = TSsetupTreeControl(nullptr, &s.ens->a, nullptr, store, storepac, nullptr, 0);
        EXPECT_NE(tc, nullptr);
        if (!tc) return {};
        tc->maxlevel = maxlevel;
        tc->bredth_first = breadth;
        EXPECT_EQ(atomtree(s.atoms[from], tc), 1);
        std::vector<int> out;
        for (size_t i = 0; i < s.atoms.size(); ++i)
            if (reinterpret_cast<ChemobjP>(s.atoms[i])->bits & (1u << tc->bitslot)) out.push_back(static_cast<int>(i));
        EXPECT_EQ(static_cast<long>(out.size()), tc->visited);
        TScleanupTreeControl(tc);
        return out;
    }
};

std::vector<int> order;
int record_order(AtomP ap, TreeControlP tc) {
    (void)tc;
    order.push_back(alabel(ap));
    return 1;
}

TEST(TreeWalk, LevelsBreadthAndDepthFirst) {
    // toluene skeleton: ring 0-5, methyl 6 on atom 1
    std::vector<std::pair<int, int>> bonds = kBenzeneBonds;
    bonds.push_back({1, 6});
    Tree t(7, bonds);
    EXPECT_EQ(t.visit(0, 1, true), (std::vector<int>{0}));
    EXPECT_EQ(t.visit(0, 2, true), (std::vector<int>{0, 1, 5}));
    EXPECT_EQ(t.visit(0, 3, true), (std::vector<int>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(t.visit(0, -1, true).size(), 7u);
    EXPECT_EQ(t.visit(0, -1, false).size(), 7u);
    EXPECT_EQ(t.visit(0, 2, false), (std::vector<int>{0, 1, 5}));
    // visiting order by labels: breadth first is sphere by sphere
    order.clear();
    t.visit(6, -1, true, record_order);
    EXPECT_EQ(order, (std::vector<int>{7, 2, 1, 3, 6, 4, 5}));
    order.clear();
    t.visit(6, -1, false, record_order);
    EXPECT_EQ(order, (std::vector<int>{7, 2, 1, 6, 5, 4, 3}));
}

TEST(TreeWalk, StoreFunctions) {
    Structure s(4, {{0, 1}, {1, 2}, {2, 3}});
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSattachProp(A_ISOTOPE, s.ens, 1, nullptr, &pac));
    TreeControlP tc = TSsetupTreeControl(nullptr, &s.ens->a, nullptr, tf_plain_store, &pac, nullptr, 0);
    ASSERT_NE(tc, nullptr);
    tc->pass_value.l = 13;
    ASSERT_EQ(atomtree(s.atoms[1], tc), 1);
    for (AtomP ap : s.atoms) EXPECT_EQ(reinterpret_cast<ChemobjP>(ap)->pval[pac.slot].l, 13);
    TScleanupTreeControl(tc);
    // tf_scratch refuses atoms whose value is 0 and goes no further from them
    reinterpret_cast<ChemobjP>(s.atoms[2])->pval[pac.slot].l = 0;
    TreeControl local{};
    tc = TSsetupTreeControl(&local, &s.ens->a, nullptr, tf_scratch, &pac, nullptr, 0);
    ASSERT_EQ(tc, &local);
    TSclearScratchFields(&s.ens->a);
    tc->pass_value.l = 99;
    ASSERT_EQ(atomtree(s.atoms[0], tc), 1);
    EXPECT_EQ(reinterpret_cast<ChemobjP>(s.atoms[1])->scratch.l, 99);
    EXPECT_EQ(reinterpret_cast<ChemobjP>(s.atoms[3])->scratch.l, 0);  // behind the refused atom
    EXPECT_EQ(tc->visited, 3);
    TScleanupTreeControl(tc);
}

TEST(Reachability, RingAndChainBonds) {
    std::vector<std::pair<int, int>> bonds = kBenzeneBonds;
    bonds.push_back({1, 6});
    bonds.push_back({6, 7});
    Structure s(8, bonds);
    PropAccess bt;
    TSinitPac(&bt, nullptr);
    ASSERT_TRUE(TSneed(B_TYPE, s.ens, 0, nullptr, &bt));
    // networkx: node_connected_component after removing the bond (1, 6): {0..5} and {6, 7}
    EXPECT_EQ(TSatomIsReachable(s.atoms[0], s.atoms[1], BTYPE_NORMAL, &bt), -1);  // ring bond
    EXPECT_EQ(TSatomIsReachable(s.atoms[1], s.atoms[6], BTYPE_NORMAL, &bt), 6);
    EXPECT_EQ(TSatomIsReachable(s.atoms[6], s.atoms[1], BTYPE_NORMAL, &bt), 2);
    EXPECT_EQ(TSatomIsReachable(s.atoms[7], nullptr, 0, nullptr), 8);
    EXPECT_EQ(reinterpret_cast<ChemobjP>(s.atoms[3])->scratch.l, 5);  // 4 bonds from atom 7, plus 1
}

}  // namespace
