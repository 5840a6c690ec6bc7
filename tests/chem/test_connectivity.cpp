// Bond perception from coordinates and radical/charge resolution: small molecules against RDKit's
// bonds and charges (in file order and reversed), the distance rules, link bonds and the charge
// budget, the grid above 300 atoms, and the radical and charge walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstring>
#include <vector>

#include "support/coord_fixture.h"

using namespace coord_test;

namespace {

struct Expected {
    std::vector<XyzAtom> atoms;
    std::vector<std::vector<int>> bonds;  // i, j, order
    std::vector<int> charges;
};

// ethylene: RDKit ETKDG+MMFF coordinates from C=C, with RDKit's Kekule bonds and formal charges
const Expected kEthylene = {{
    {"C", -0.6347, 0.0341, 0.2052},
    {"C", 0.6347, -0.0341, -0.2052},
    {"H", -1.2586, -0.8533, 0.2453},
    {"H", -1.0749, 0.9786, 0.5090},
    {"H", 1.0749, -0.9786, -0.5090},
    {"H", 1.2586, 0.8533, -0.2453},
  }, {{0, 1, 2}, {0, 2, 1}, {0, 3, 1}, {1, 4, 1}, {1, 5, 1}},
  {0, 0, 0, 0, 0, 0}};
// butadiene: RDKit ETKDG+MMFF coordinates from C=CC=C, with RDKit's Kekule bonds and formal charges
const Expected kButadiene = {{
    {"C", 1.8212, 0.0868, -0.1876},
    {"C", 0.5588, 0.4511, 0.0643},
    {"C", -0.5588, -0.4511, -0.0643},
    {"C", -1.8212, -0.0868, 0.1876},
    {"H", 2.6321, 0.7999, -0.0775},
    {"H", 2.0808, -0.9176, -0.5064},
    {"H", 0.3558, 1.4720, 0.3812},
    {"H", -0.3558, -1.4720, -0.3812},
    {"H", -2.6321, -0.7999, 0.0774},
    {"H", -2.0808, 0.9176, 0.5064},
  }, {{0, 1, 2}, {1, 2, 1}, {2, 3, 2}, {0, 4, 1}, {0, 5, 1}, {1, 6, 1}, {2, 7, 1}, {3, 8, 1}, {3, 9, 1}},
  {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
// nitrobenzene: RDKit ETKDG+MMFF coordinates from c1ccccc1[N+](=O)[O-], with RDKit's Kekule bonds and formal charges
const Expected kNitrobenzene = {{
    {"C", 0.2537, -1.1961, -0.1443},
    {"C", -1.1293, -1.2894, 0.0204},
    {"C", -1.8895, -0.1361, 0.2242},
    {"C", -1.2737, 1.1162, 0.2648},
    {"C", 0.1086, 1.2222, 0.1013},
    {"C", 0.8688, 0.0626, -0.1031},
    {"N", 2.3228, 0.1674, -0.2757},
    {"O", 2.8294, 1.2979, -0.2329},
    {"O", 2.9601, -0.8808, -0.4542},
    {"H", 0.8318, -2.1041, -0.3023},
    {"H", -1.6162, -2.2617, -0.0100},
    {"H", -2.9672, -0.2138, 0.3521},
    {"H", -1.8725, 2.0103, 0.4240},
    {"H", 0.5732, 2.2054, 0.1355},
  }, {{0, 1, 2}, {1, 2, 1}, {2, 3, 2}, {3, 4, 1}, {4, 5, 2}, {5, 6, 1}, {6, 7, 2}, {6, 8, 1}, {5, 0, 1}, {0, 9, 1}, {1, 10, 1}, {2, 11, 1}, {3, 12, 1}, {4, 13, 1}},
  {0, 0, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 0}};
// pyridine_n_oxide: RDKit ETKDG+MMFF coordinates from [O-][n+]1ccccc1, with RDKit's Kekule bonds and formal charges
const Expected kPyridineNOxide = {{
    {"O", 2.4935, -0.8698, -0.0055},
    {"N", 1.2960, -0.4521, -0.0029},
    {"C", 1.0183, 0.9040, -0.0113},
    {"C", -0.2930, 1.3780, -0.0085},
    {"C", -1.3472, 0.4699, 0.0030},
    {"C", -1.0865, -0.8968, 0.0115},
    {"C", 0.2351, -1.3412, 0.0085},
    {"H", 1.9025, 1.5223, -0.0198},
    {"H", -0.4849, 2.4474, -0.0152},
    {"H", -2.3747, 0.8284, 0.0053},
    {"H", -1.9019, -1.6148, 0.0205},
    {"H", 0.5429, -2.3754, 0.0144},
  }, {{0, 1, 1}, {1, 2, 2}, {2, 3, 1}, {3, 4, 2}, {4, 5, 1}, {5, 6, 2}, {6, 1, 1}, {2, 7, 1}, {3, 8, 1}, {4, 9, 1}, {5, 10, 1}, {6, 11, 1}},
  {-1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
// formamide: RDKit ETKDG+MMFF coordinates from NC=O, with RDKit's Kekule bonds and formal charges
const Expected kFormamide = {{
    {"N", -0.6876, -0.0355, 0.0769},
    {"C", 0.6601, 0.0503, -0.0739},
    {"O", 1.3885, -0.9261, -0.1527},
    {"H", -1.2819, 0.7783, 0.1412},
    {"H", -1.1038, -0.9562, 0.1257},
    {"H", 1.0247, 1.0893, -0.1172},
  }, {{0, 1, 1}, {1, 2, 2}, {0, 3, 1}, {0, 4, 1}, {1, 5, 1}},
  {0, 0, 0, 0, 0, 0}};
// acetamide: RDKit ETKDG+MMFF coordinates from CC(N)=O, with RDKit's Kekule bonds and formal charges
const Expected kAcetamide = {{
    {"C", -0.9960, -0.1179, -0.4694},
    {"C", 0.0932, -0.2229, 0.5595},
    {"N", 1.2602, 0.4043, 0.2447},
    {"O", -0.0389, -0.8251, 1.6181},
    {"H", -1.8850, 0.3179, -0.0058},
    {"H", -1.2274, -1.1168, -0.8486},
    {"H", -0.6965, 0.5158, -1.3088},
    {"H", 2.0297, 0.2929, 0.8924},
    {"H", 1.4607, 0.7519, -0.6821},
  }, {{0, 1, 1}, {1, 2, 1}, {1, 3, 2}, {0, 4, 1}, {0, 5, 1}, {0, 6, 1}, {2, 7, 1}, {2, 8, 1}},
  {0, 0, 0, 0, 0, 0, 0, 0, 0}};
// benzene: RDKit ETKDG+MMFF coordinates from c1ccccc1, with RDKit's Kekule bonds and formal charges
const Expected kBenzene = {{
    {"C", 0.8038, -1.1399, 0.0149},
    {"C", 1.3891, 0.1261, -0.0021},
    {"C", 0.5854, 1.2659, -0.0170},
    {"C", -0.8038, 1.1399, -0.0149},
    {"C", -1.3891, -0.1261, 0.0021},
    {"C", -0.5854, -1.2659, 0.0170},
    {"H", 1.4300, -2.0279, 0.0265},
    {"H", 2.4714, 0.2243, -0.0038},
    {"H", 1.0414, 2.2523, -0.0302},
    {"H", -1.4300, 2.0279, -0.0265},
    {"H", -2.4714, -0.2243, 0.0038},
    {"H", -1.0414, -2.2523, 0.0302},
  }, {{0, 1, 2}, {1, 2, 1}, {2, 3, 2}, {3, 4, 1}, {4, 5, 2}, {5, 0, 1}, {0, 6, 1}, {1, 7, 1}, {2, 8, 1}, {3, 9, 1}, {4, 10, 1}, {5, 11, 1}},
  {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
// carbon_monoxide: RDKit ETKDG+MMFF coordinates from [C-]#[O+], with RDKit's Kekule bonds and formal charges
const Expected kCarbonMonoxide = {{
    {"C", 0.0000, 0.0000, 0.0000},
    {"O", 1.1300, 0.0000, 0.0000},
  }, {{0, 1, 3}},
  {-1, 1}};

Summary expectedSummary(const Expected &e, const std::vector<int> &perm) {
    Summary s;
    for (size_t k = 0; k < perm.size(); ++k) {
        const int i = perm[k];
        int z = 0;
        TSdecodeAtomSymbol(e.atoms[i].symbol, 0, nullptr, &z, nullptr, nullptr);
        s.element.push_back(z);
        s.charge.push_back(e.charges[i]);
    }
    std::vector<int> pos(perm.size());
    for (size_t k = 0; k < perm.size(); ++k) pos[perm[k]] = static_cast<int>(k);
    for (auto &b : e.bonds) {
        int i = pos[b[0]], j = pos[b[1]];
        if (i > j) std::swap(i, j);
        s.bonds.push_back({i, j, b[2], BTYPE_NORMAL});
    }
    std::sort(s.bonds.begin(), s.bonds.end());
    return s;
}

/* Reads the atoms (in the order of perm) as an XYZ record and summarises what was perceived. */
Summary perceive(const std::vector<XyzAtom> &atoms, const std::vector<int> &perm) {
    std::vector<XyzAtom> ordered;
    for (int i : perm) ordered.push_back(atoms[i]);
    Temp f(xyzText(ordered), ".xyz");
    Records r;
    readAll(f.path, r);
    EXPECT_EQ(r.ens.size(), 1u);
    if (r.ens.empty()) return {};
    return summarize(r.ens[0]);
}

std::vector<int> identity(size_t n) {
    std::vector<int> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<int>(i);
    return p;
}

struct Case {
    const char *name;
    const Expected *mol;
};

class FromCoordinates : public ::testing::TestWithParam<Case> {};

/* N+ single-bonded to a one-bonded O- written as N=O with both neutral: the same group in the
 * pentavalent style that bond perception gives (the ionic style is the read hint's choice). */
Summary pentavalent(Summary s) {
    std::vector<int> degree(s.element.size(), 0);
    for (const BondRec &b : s.bonds) ++degree[b.i], ++degree[b.j];
    for (BondRec &b : s.bonds) {
        for (auto [n, o] : {std::pair{b.i, b.j}, std::pair{b.j, b.i}}) {
            if (s.element[n] == 7 && s.charge[n] == 1 && s.element[o] == 8 && s.charge[o] == -1 && degree[o] == 1 &&
                b.order == 1) {
                b.order = 2;
                s.charge[n] = s.charge[o] = 0;
            }
        }
    }
    return s;
}

TEST_P(FromCoordinates, OrdersAndChargesAsRDKitInEitherAtomOrder) {
    REQUIRE_RINGS();
    const Expected &e = *GetParam().mol;
    std::vector<int> forward = identity(e.atoms.size()), backward = forward;
    std::reverse(backward.begin(), backward.end());
    for (const auto &perm : {forward, backward}) {
        const Summary got = pentavalent(perceive(e.atoms, perm)), want = pentavalent(expectedSummary(e, perm));
        EXPECT_EQ(got.bonds.size(), want.bonds.size()) << GetParam().name;
        for (const BondRec &b : want.bonds) EXPECT_NE(got.order(b.i, b.j), 0) << GetParam().name << " bond " << b.i << "-" << b.j;
        EXPECT_EQ(got.signature(), want.signature()) << GetParam().name;
        EXPECT_EQ(got.links, 0);
    }
}

const Case kCases[] = {{"ethylene", &kEthylene},       {"butadiene", &kButadiene},
                       {"benzene", &kBenzene},         {"nitrobenzene", &kNitrobenzene},
                       {"pyridine_n_oxide", &kPyridineNOxide}, {"formamide", &kFormamide},
                       {"acetamide", &kAcetamide},     {"carbon_monoxide", &kCarbonMonoxide}};
INSTANTIATE_TEST_SUITE_P(Molecules, FromCoordinates, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

/* ---- Distance rules, link bonds and the charge budget ---- */

/* An ensemble with the atoms and their coordinates, nothing perceived yet. */
EnsP bare(const std::vector<XyzAtom> &atoms) {
    binrec_test::initRegistry();
    EnsP ep = TScreateEns(nullptr, 0);
    PropAccess sym, xyz;
    if (!TSaddAtomChain(static_cast<int>(atoms.size()), ep, nullptr) || !TSattachProp(A_SYMBOL, ep, 0, nullptr, &sym) ||
        !TSattachProp(A_XYZ, ep, 1, nullptr, &xyz)) {
        ADD_FAILURE() << "atoms not made";
        return ep;
    }
    size_t i = 0;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next, ++i) {
        memset(cp->pval[sym.slot].ss, 0, 8);
        strncpy(cp->pval[sym.slot].ss, atoms[i].symbol, 8);
        TSresizePropArray(&cp->pval[xyz.slot], 3, P_FVEC, nullptr);
        cp->pval[xyz.slot].fv.elements[0] = static_cast<float>(atoms[i].x);
        cp->pval[xyz.slot].fv.elements[1] = static_cast<float>(atoms[i].y);
        cp->pval[xyz.slot].fv.elements[2] = static_cast<float>(atoms[i].z);
    }
    TSsetEnsPropsValid(ep);
    return ep;
}

TEST(Connectivity, ThreeCloseHydrogensGiveOneNormalAndOneLinkBond) {
    REQUIRE_RINGS();
    // H-H limit: 2 x 0.32 x 1.18 x 1.15 = 0.8685.
    EnsP ep = bare({{"H", 0, 0, 0}, {"H", 0.74, 0, 0}, {"H", 0, 0.84, 0}});
    ASSERT_EQ(TSgetConnectivity(ep, 0, nullptr), 1);
    const Summary s = summarize(ep);
    EXPECT_EQ(s.bonds.size(), 1u);
    EXPECT_EQ(s.order(0, 1), 1);
    EXPECT_EQ(s.links, 1);
    EXPECT_TRUE(ep->b.status.setup);
    TSdestroyEns(ep, nullptr);
}

TEST(Connectivity, SaturatedCarbonTakesFurtherContactsAsLinks) {
    REQUIRE_RINGS();
    const double d = 1.09;
    EnsP ep = bare({{"C", 0, 0, 0}, {"H", d, 0, 0}, {"H", -d, 0, 0}, {"H", 0, d, 0}, {"H", 0, -d, 0}, {"H", 0, 0, 1.0}});
    ASSERT_EQ(TSgetConnectivity(ep, 0, nullptr), 1);
    const Summary s = summarize(ep);
    EXPECT_EQ(s.bonds.size(), 4u);
    EXPECT_EQ(s.links, 1);
    EXPECT_EQ(s.order(0, 5), 1) << "the nearest hydrogen gets a normal bond";
    TSdestroyEns(ep, nullptr);
}

TEST(Connectivity, KnownNegativeChargePaysForTheFourthBoronHydrogen) {
    REQUIRE_RINGS();
    const double d = 1.19;
    EnsP ep = bare({{"B", 0, 0, 0}, {"H", d, d, d}, {"H", -d, -d, d}, {"H", -d, d, -d}, {"H", d, -d, -d}});
    // Scale to B-H 1.19: the tetrahedron corners above are sqrt(3) d away.
    PropAccess xyz;
    ASSERT_TRUE(TSgetPropertyAccess(A_XYZ, &ep->a, nullptr, &xyz));
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
        for (int k = 0; k < 3; ++k) cp->pval[xyz.slot].fv.elements[k] /= static_cast<float>(std::sqrt(3.0));
    PropAccess q;
    ASSERT_TRUE(TSattachProp(E_CHARGE, ep, 1, nullptr, &q));
    ep->pval[q.slot].l = -1;
    TSpacSetPropStatus(&q, 1, PROP_ORIGIN_FILE, 0);
    ASSERT_EQ(TSgetConnectivity(ep, 0, nullptr), 1);
    const Summary s = summarize(ep);
    EXPECT_EQ(s.bonds.size(), 4u);
    EXPECT_EQ(s.links, 0);
    EXPECT_EQ(s.charge[0], -1);
    EXPECT_FALSE(ep->e.propdesc[q.slot].status & PD_LOCKED) << "the lock taken on E_CHARGE is released";
    TSdestroyEns(ep, nullptr);
}

TEST(Connectivity, AtomsWithoutCoordinatesOrOfOtherTypesTakeNoPart) {
    REQUIRE_RINGS();
    EnsP ep = bare({{"C", 0, 0, 0}, {"C", 1.5, 0, 0}, {"C", 0, 1.5, 0}, {"C", 0, 0, 1.5}});
    PropAccess type, xyz;
    ASSERT_TRUE(TSneed(A_TYPE, ep, 0, nullptr, &type));
    ASSERT_TRUE(TSgetPropertyAccess(A_XYZ, &ep->a, nullptr, &xyz));
    ChemobjP second = ep->a.first->next;
    second->pval[type.slot].l = ATYPE_3DPOINT;
    TSpacSetPropStatus(&type, 1, PROP_ORIGIN_FILE, 0);
    TSlockPropInPac(&type);  // as the readers do: the element computation keeps the types
    ChemobjP third = second->next;
    TSvalueFree(P_FVEC, &third->pval[xyz.slot], -1, "test", nullptr);
    TSsetPropValueToMagic(&third->pval[xyz.slot], xyz.ps, nullptr);
    ASSERT_EQ(TSgetConnectivity(ep, 0, nullptr), 1);
    const Summary s = summarize(ep);
    ASSERT_EQ(s.bonds.size(), 1u);
    EXPECT_NE(s.order(0, 3), 0);
    TSdestroyEns(ep, nullptr);
}

TEST(Connectivity, KeepingBondsLeavesALockItDidNotTake) {
    REQUIRE_RINGS();
    EnsP ep = bare({{"C", 0, 0, 0}, {"O", 1.21, 0, 0}});
    PropAccess xyz;
    ASSERT_TRUE(TSgetPropertyAccess(A_XYZ, &ep->a, nullptr, &xyz));
    AtomP a = reinterpret_cast<AtomP>(ep->a.first), b = reinterpret_cast<AtomP>(ep->a.first->next);
    TSlockPropInPac(&xyz);  // as a reader does: coordinates survive the bond edit
    ASSERT_TRUE(TSaddBond(&a, &b, BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr));
    ASSERT_EQ(TSgetConnectivity(ep, 1, nullptr), 1);
    EXPECT_TRUE(ep->a.propdesc[xyz.slot].status & PD_LOCKED);
    EXPECT_EQ(summarize(ep).order(0, 1), 2) << "C=O from the distance table";
    TSunlockPropInPac(&xyz);
    ASSERT_EQ(TSgetConnectivity(ep, 1, nullptr), 1);
    EXPECT_FALSE(ep->a.propdesc[xyz.slot].status & PD_LOCKED);
    TSdestroyEns(ep, nullptr);
}

/* The first 300 atoms of crambin with hydrogens placed nowhere near: the same bonds with one
 * more distant atom (301, perceived through the grid) as without (300). */
TEST(Connectivity, GridGivesTheSameBondsAsThePairScan) {
    REQUIRE_RINGS();
    const std::string path = peer("openbabel-test-set/original/1crn.pdb");
    if (!exists(path)) GTEST_SKIP() << "peer file missing: " << path;
    std::vector<XyzAtom> atoms;
    std::vector<std::string> symbols;
    FILE *fp = fopen(path.c_str(), "r");
    char line[256];
    symbols.reserve(400);
    while (fgets(line, sizeof line, fp) && atoms.size() < 300) {
        if (strncmp(line, "ATOM", 4) != 0) continue;
        std::string name(line + 12, 4);
        const size_t a = name.find_first_not_of(' ');
        symbols.push_back(name.substr(a, 1));
        atoms.push_back({nullptr, atof(std::string(line + 30, 8).c_str()), atof(std::string(line + 38, 8).c_str()),
                         atof(std::string(line + 46, 8).c_str())});
    }
    fclose(fp);
    ASSERT_EQ(atoms.size(), 300u);
    for (size_t i = 0; i < atoms.size(); ++i) atoms[i].symbol = symbols[i].c_str();
    EnsP small = bare(atoms);
    atoms.push_back({"C", 500.0, 500.0, 500.0});
    EnsP large = bare(atoms);
    ASSERT_EQ(TSgetConnectivity(small, 0, nullptr), 1);
    ASSERT_EQ(TSgetConnectivity(large, 0, nullptr), 1);
    Summary s = summarize(small), l = summarize(large);
    EXPECT_GT(s.bonds.size(), 290u);
    l.element.pop_back();
    l.charge.pop_back();
    EXPECT_EQ(s.bonds.size(), l.bonds.size());
    bool same = s.bonds.size() == l.bonds.size();
    for (size_t k = 0; same && k < s.bonds.size(); ++k)
        same = s.bonds[k].i == l.bonds[k].i && s.bonds[k].j == l.bonds[k].j && s.bonds[k].order == l.bonds[k].order;
    EXPECT_TRUE(same);
    EXPECT_EQ(s.charge, l.charge);
    TSdestroyEns(small, nullptr);
    TSdestroyEns(large, nullptr);
}

/* ---- Radical and charge resolution ---- */

#include "chem/chemfix.h"

TEST(Radicals, RadicalsAtTheEndsOfAnAlternatingChainPair) {
    // H2C.-CH=CH-CH2. -> H2C=CH-CH=CH2
    ChemMol m({{6}, {6}, {6}, {6}, {1}, {1}, {1}, {1}, {1}, {1}},
              {{0, 1, 1}, {1, 2, 2}, {2, 3, 1}, {0, 4, 1}, {0, 5, 1}, {1, 6, 1}, {2, 7, 1}, {3, 8, 1}, {3, 9, 1}});
    PropAccess fe, type, el, bo, bt;
    ASSERT_TRUE(TSneedMulti(m.ep, nullptr, (PropCode)A_FREE_ELECTRONS, 0u, &fe, (PropCode)A_TYPE, 0u, &type,
                            (PropCode)A_ELEMENT, 0u, &el, (PropCode)B_ORDER, 0u, &bo, (PropCode)B_TYPE, 0u, &bt,
                            (PropCode)0));
    EXPECT_EQ(m.ints(A_FREE_ELECTRONS), (std::vector<int>{1, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(TSresolveRadicals(&fe, &type, &el, &bo, &bt), 1);
    EXPECT_EQ(m.ints(B_ORDER), (std::vector<int>{2, 1, 2, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(m.ints(A_FREE_ELECTRONS), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Radicals, TwoSingleBondsInARowKeepTheRadicals) {
    // H2C.-CH2-CH2-CH2.
    ChemMol m({{6}, {6}, {6}, {6}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}},
              {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 4, 1}, {0, 5, 1}, {1, 6, 1}, {1, 7, 1}, {2, 8, 1}, {2, 9, 1},
               {3, 10, 1}, {3, 11, 1}});
    PropAccess fe, type, el, bo, bt;
    ASSERT_TRUE(TSneedMulti(m.ep, nullptr, (PropCode)A_FREE_ELECTRONS, 0u, &fe, (PropCode)A_TYPE, 0u, &type,
                            (PropCode)A_ELEMENT, 0u, &el, (PropCode)B_ORDER, 0u, &bo, (PropCode)B_TYPE, 0u, &bt,
                            (PropCode)0));
    ASSERT_EQ(TSresolveRadicals(&fe, &type, &el, &bo, &bt), 1);
    EXPECT_EQ(m.ints(B_ORDER), std::vector<int>(11, 1));
    EXPECT_EQ(m.ints(A_FREE_ELECTRONS)[0], 1);
    EXPECT_EQ(m.ints(A_FREE_ELECTRONS)[3], 1);
}

TEST(Radicals, StrangeRadicalChargesDoNotDependOnAtomOrder) {
    // Trimethylamine N-oxide drawn with single bonds: N has four bonds and one free electron, O one
    // bond and five. Both orders of N and O in the atom list give N+ and O-.
    for (bool oxygenFirst : {false, true}) {
        std::vector<AtomSpec> atoms = oxygenFirst ? std::vector<AtomSpec>{{8}, {7}, {6}, {6}, {6}}
                                                  : std::vector<AtomSpec>{{7}, {8}, {6}, {6}, {6}};
        const int n = oxygenFirst ? 1 : 0, o = oxygenFirst ? 0 : 1;
        ChemMol m(atoms, {{n, o, 1}, {n, 2, 1}, {n, 3, 1}, {n, 4, 1}});
        ASSERT_EQ(m.ints(A_FREE_ELECTRONS)[n], 1);
        ASSERT_EQ(TSchargeStrangeRadicals(m.ep), 1);
        const auto q = m.ints(A_NOM_CHARGE), f = m.ints(A_FREE_ELECTRONS);
        EXPECT_EQ(q[n], 1) << oxygenFirst;
        EXPECT_EQ(q[o], -1) << oxygenFirst;
        EXPECT_EQ(f[n], 0);
        EXPECT_EQ(f[o], 6);
    }
}

TEST(Charges, AnionAndCationAcrossADoubleBondPair) {
    // [CH2-]-CH=[N+]... as a plain chain: C(-) - C = N(+) becomes C=C-N.
    ChemMol m({{6, -1}, {6}, {7, 1}}, {{0, 1, 1}, {1, 2, 2}});
    PropAccess q, type, el, bo, bt;
    ASSERT_TRUE(TSneedMulti(m.ep, nullptr, (PropCode)A_NOM_CHARGE, 0u, &q, (PropCode)A_TYPE, 0u, &type,
                            (PropCode)A_ELEMENT, 0u, &el, (PropCode)B_ORDER, 0u, &bo, (PropCode)B_TYPE, 0u, &bt,
                            (PropCode)0));
    ASSERT_EQ(TSresolveCharges(&q, &type, &el, &bo, &bt), 1);
    EXPECT_EQ(m.ints(B_ORDER), (std::vector<int>{2, 1}));
    EXPECT_EQ(m.ints(A_NOM_CHARGE), (std::vector<int>{0, 0, 0}));
}

/* ---- Peer files: RDKit's bond perception test set ---- */

struct PeerCase {
    const char *file;
    const char *rdkit;     // signature of the reference SMILES of the file's comment line (RDKit, H added)
    const char *openbabel; // signature of Open Babel's perception of the same file ("" when none)
};

// Generated once with RDKit 2022.09 and Open Babel 3.1 ("obabel -ixyz f -osdf" read by RDKit);
// nitro-like N+-O- pairs written as N=O (pentavalent style) on both sides.
const PeerCase kPeers[] = {
#include "chem/connectivity_peers.inc"
};

/* The signature with orders and charges dropped: connectivity only. */
std::string connectivityOnly(const std::string &sig) {
    std::vector<std::string> atoms;
    size_t p = 0;
    while (p < sig.size()) {
        size_t e = sig.find(' ', p);
        if (e == std::string::npos) e = sig.size();
        std::string a = sig.substr(p, e - p);
        p = e + 1;
        if (a.empty()) continue;
        std::string out;
        const size_t paren = a.find('(');
        std::string head = a.substr(0, paren);
        const size_t sign = head.find_first_of("+-");
        if (sign != std::string::npos) head.resize(sign);
        out = head + "(";
        std::vector<std::string> nb;
        std::string body = a.substr(paren + 1, a.size() - paren - 2);
        size_t q = 0;
        while (q < body.size()) {
            size_t c = body.find(',', q);
            std::string item = body.substr(q, c - q);
            q = c + 1;
            nb.push_back(item.substr(0, item.find(':')));
        }
        std::sort(nb.begin(), nb.end(), [](const std::string &x, const std::string &y) { return std::stoi(x) < std::stoi(y); });
        for (auto &n : nb) out += n + ",";
        atoms.push_back(out + ")");
    }
    std::sort(atoms.begin(), atoms.end());
    std::string r;
    for (auto &a : atoms) r += a + " ";
    return r;
}

TEST(PeerFiles, BondsAndOrdersBesideRDKitAndOpenBabel) {
    REQUIRE_RINGS();
    const std::string base = peer("rdkit/Code/GraphMol/DetermineBonds/test_data/");
    if (!exists(base + "connectivity/test0.xyz")) GTEST_SKIP() << "peer files missing: " << base;
    int n = 0, sameBonds = 0, sameRdkit = 0, sameObabel = 0, obabelKnown = 0;
    std::string differences;
    for (const PeerCase &c : kPeers) {
        Records r;
        readAll(base + c.file, r);
        ASSERT_EQ(r.ens.size(), 1u) << c.file;
        ++n;
        const std::string got = pentavalent(summarize(r.ens[0])).signature();
        const bool bonds = connectivityOnly(got) == connectivityOnly(c.rdkit);
        sameBonds += bonds;
        sameRdkit += got == c.rdkit;
        if (*c.openbabel) {
            ++obabelKnown;
            sameObabel += got == c.openbabel;
        }
        if (got != c.rdkit) differences += std::string(c.file) + (bonds ? " (orders/charges)" : " (bonds)") + "\n";
    }
    std::printf("%d files: same bonds as RDKit %d, same orders and charges as RDKit %d, as Open Babel %d of %d\n"
                "differences from RDKit:\n%s",
                n, sameBonds, sameRdkit, sameObabel, obabelKnown, differences.c_str());
    EXPECT_EQ(sameBonds, n);
    // The charged fragments need the total charge, which XYZ files do not carry; Open Babel's
    // perception is close to this one.
    EXPECT_GE(sameRdkit, 18);
    EXPECT_GE(sameObabel, obabelKnown * 9 / 10);
}

}  // namespace
