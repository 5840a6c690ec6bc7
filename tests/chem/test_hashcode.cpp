// Hash codes, hash groups and populations, equilibrated charges: the word operations and the
// prime table bit for bit, invariance under renumbering, separation of different structures,
// and the group numbering rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "chem/chemfix.h"
#include "chem/tshashcode.h"
#include "kvor.h"
#include "support/chem_fixtures.h"
#include "support/registry_env.h"

namespace {

uint64_t u64(Uint8 v) { return ((uint64_t)v.h << 32) | v.l; }
Uint8 mk(uint64_t x) { return Uint8{(uint32_t)x, (uint32_t)(x >> 32)}; }

/* A structure given as elements, charges and bonds, built with atom i at position perm[i] and
 * the bonds in the order border (each one reversed when flip says so). */
struct Structure {
    std::vector<int> z, q;
    std::vector<BondSpec> bonds;
};

std::unique_ptr<ChemMol> build(const Structure &s, std::mt19937 *rng = nullptr) {
    const size_t n = s.z.size();
    std::vector<int> perm(n);
    for (size_t i = 0; i < n; ++i) perm[i] = (int)i;
    std::vector<BondSpec> bs = s.bonds;
    if (rng) {
        std::shuffle(perm.begin(), perm.end(), *rng);
        std::shuffle(bs.begin(), bs.end(), *rng);
    }
    std::vector<AtomSpec> as(n);
    for (size_t i = 0; i < n; ++i) as[(size_t)perm[i]] = AtomSpec{s.z[i], i < s.q.size() ? s.q[i] : 0, 0};
    for (BondSpec &b : bs) {
        b.i = perm[(size_t)b.i];
        b.j = perm[(size_t)b.j];
        if (rng && ((*rng)() & 1)) std::swap(b.i, b.j);
    }
    return std::make_unique<ChemMol>(as, bs, true);
}

Structure from_fixture(const ChemFixture &f) {
    Structure s{f.elements, f.charges, {}};
    for (auto [i, j] : f.bonds) s.bonds.push_back({i, j});
    return s;
}

/* Hand-built structures with explicit hydrogens, bond orders as written. */
std::vector<std::pair<const char *, Structure>> extra_structures() {
    return {
        {"ethene", {{6, 6, 1, 1, 1, 1}, {}, {{0, 1, 2}, {0, 2}, {0, 3}, {1, 4}, {1, 5}}}},
        {"ethane", {{6, 6, 1, 1, 1, 1, 1, 1}, {}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 5}, {1, 6}, {1, 7}}}},
        {"propadiene", {{6, 6, 6, 1, 1, 1, 1}, {}, {{0, 1, 2}, {1, 2, 2}, {0, 3}, {0, 4}, {2, 5}, {2, 6}}}},
        {"cyclopropane", {{6, 6, 6, 1, 1, 1, 1, 1, 1}, {}, {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {0, 4}, {1, 5}, {1, 6}, {2, 7}, {2, 8}}}},
        {"propene", {{6, 6, 6, 1, 1, 1, 1, 1, 1}, {}, {{0, 1, 2}, {1, 2}, {0, 3}, {0, 4}, {1, 5}, {2, 6}, {2, 7}, {2, 8}}}},
        {"allyl cation", {{6, 6, 6, 1, 1, 1, 1, 1}, {0, 1, 0}, {{0, 1, 2}, {1, 2}, {0, 3}, {0, 4}, {1, 5}, {2, 6}, {2, 7}}}},
        {"methanol", {{6, 8, 1, 1, 1, 1}, {}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 5}}}},
        {"two waters", {{8, 1, 1, 8, 1, 1}, {}, {{0, 1}, {0, 2}, {3, 4}, {3, 5}}}},
        /* cis/trans-free isomers with one perturbation-sensitive case: 1,2- and 1,3-dimethylcyclobutane skeletons */
        {"bicyclo[1.1.0]butane", {{6, 6, 6, 6}, {}, {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 2}}}},
        {"cyclobutane ring C4", {{6, 6, 6, 6}, {}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}}},
        /* two regular graphs that colour refinement cannot tell apart: a 6-ring and two 3-rings */
        {"C6 ring", {{6, 6, 6, 6, 6, 6}, {}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}}}},
        {"two C3 rings", {{6, 6, 6, 6, 6, 6}, {}, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}}}},
        {"decalin skeleton", {{6, 6, 6, 6, 6, 6, 6, 6, 6, 6}, {}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {4, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 5}}}},
        {"bicyclo[4.2.2] isomer", {{6, 6, 6, 6, 6, 6, 6, 6, 6, 6}, {}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {0, 6}, {6, 7}, {7, 3}, {8, 9}}}},
    };
}

}  // namespace

TEST(HashWords, PrimeTable) {
    EXPECT_EQ(prime[0], 1);
    EXPECT_EQ(prime[1], 2);
    EXPECT_EQ(prime[24], 87);
    EXPECT_EQ(prime[25], 89);
    EXPECT_EQ(prime[26], 91);
    EXPECT_EQ(prime[27], 97);
    EXPECT_EQ(prime[35], 137);
    EXPECT_EQ(prime[36], 149);
    EXPECT_EQ(prime[1152], 9293);
    for (int i = 2; i < HASH_NPRIMES; ++i) EXPECT_LT(prime[i - 1], prime[i]) << i;
}

TEST(HashWords, ShiftAndRotate) {
    const Uint8 v = mk(0x8000000000001000ull);  // bits 63 and 12 set: new bit 0 is 1 ^ 1 = 0
    EXPECT_EQ(u64(TShashShift(v)), 0x2000ull);
    EXPECT_EQ(u64(TShashShift(mk(0x8000000000000000ull))), 1ull);
    EXPECT_EQ(u64(TShashShift(mk(0x1000ull))), 0x2001ull);
    EXPECT_EQ(u64(TShashShift(mk(0x80000000ull))), 0x100000000ull);
    const Uint8 w = mk(0x0123456789abcdefull);
    for (uint32_t n = 1; n < 32; ++n)
        EXPECT_EQ(u64(TShashRotate(w, n)), (0x0123456789abcdefull << n) | (0x0123456789abcdefull >> (64 - n))) << n;
    EXPECT_EQ(u64(TShashRotate(w, 0)), u64(w));
    const Uint8 r32 = TShashRotate(w, 32);
    EXPECT_EQ(r32.h, w.h | w.l);
    EXPECT_EQ(r32.l, w.h | w.l);
    EXPECT_EQ(u64(TShashRotate(w, 33)), u64(TShashRotate(w, 1)));
}

TEST(HashWords, ChargeTermInExtendedPrecision) {
    const std::vector<std::pair<double, int>> cases = {
        {-0.2, 13}, {-0.4, 12}, {0.6, 17}, {-7.0, -20}, {2.0, 25}, {0.0, 15}, {-1.0, 10}, {1.0 / 3.0, 16}};
    for (auto [q, want] : cases) EXPECT_EQ(TShashChargeTerm(q), want) << q;
    // Rounding the sum to double first gives 14 for -0.2: the extended type must be in use.
    volatile double sum = -0.2 + 3.0;
    EXPECT_EQ((int)(sum * 5.0), 14);
}

TEST(HashCodes, InvariantUnderRenumbering) {
    std::mt19937 rng(17);
    std::vector<std::pair<std::string, Structure>> all;
    for (const ChemFixture &f : chem_fixtures()) all.emplace_back(f.name, from_fixture(f));
    for (const ChemFixture &f : split_fixtures()) all.emplace_back(f.name, from_fixture(f));
    for (auto &[n, s] : extra_structures()) all.emplace_back(n, s);
    for (auto &[name, s] : all) {
        auto ref = build(s);
        const auto e0 = ref->values(E_HASH), y0 = ref->values(E_HASHY), x0 = ref->values(E_HASHX);
        ASSERT_EQ(e0.size(), 1u) << name;
        ASSERT_EQ(y0.size(), 1u) << name;
        ASSERT_EQ(x0.size(), 1u) << name;
        for (int k = 0; k < 50; ++k) {
            auto m = build(s, &rng);
            EXPECT_EQ(u64(m->values(E_HASH)[0].h), u64(e0[0].h)) << name << " renumbering " << k;
            EXPECT_EQ(u64(m->values(E_HASHY)[0].h), u64(y0[0].h)) << name << " renumbering " << k;
            if (k < 10) EXPECT_EQ(u64(m->values(E_HASHX)[0].h), u64(x0[0].h)) << name << " renumbering " << k;
        }
    }
}

TEST(HashCodes, DifferentStructuresDiffer) {
    std::map<uint64_t, std::string> seen, seenx;
    std::vector<std::pair<std::string, Structure>> all;
    for (const ChemFixture &f : chem_fixtures()) all.emplace_back(f.name, from_fixture(f));
    for (auto &[n, s] : extra_structures()) all.emplace_back(n, s);
    for (auto &[name, s] : all) {
        auto m = build(s);
        const uint64_t y = u64(m->values(E_HASHY)[0].h), xx = u64(m->values(E_HASHX)[0].h);
        EXPECT_TRUE(seen.emplace(y, name).second) << name << " and " << seen[y] << " share E_HASHY";
        /* Hydrogen-free rings of one atom class (every atom with two equal neighbours) lose their
         * extended code: the extended step maps c to R(c,1) ^ R(c,3), whose 32nd power is 0. */
        const bool regular = name == "C6 ring" || name == "two C3 rings" || name == "cyclobutane ring C4";
        if (regular) EXPECT_EQ(xx, 0u) << name;
        else EXPECT_TRUE(seenx.emplace(xx, name).second) << name << " and " << seenx[xx] << " share E_HASHX";
    }
}

TEST(HashCodes, SymmetryClassesAndBonds) {
    auto m = build(from_fixture(chem_fixtures()[0]));  // benzene
    const auto a = m->values(A_HASH);
    ASSERT_EQ(a.size(), 12u);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(u64(a[(size_t)i].h), u64(a[0].h));
    for (int i = 7; i < 12; ++i) EXPECT_EQ(u64(a[(size_t)i].h), u64(a[6].h));
    EXPECT_NE(u64(a[0].h), u64(a[6].h));
    PropAccess pac;
    ASSERT_TRUE(TSneed(B_HASH, m->ep, 0, nullptr, &pac));
    // ring C-C bonds join atoms of equal code: both values stay equal
    for (int k = 0; k < 6; ++k) EXPECT_EQ(u64(m->bonds[(size_t)k]->pval[pac.slot].h), u64(m->bonds[(size_t)k]->pval[pac.slot + 1].h));
    EXPECT_NE(u64(m->bonds[6]->pval[pac.slot].h), u64(m->bonds[6]->pval[pac.slot + 1].h));
    // groups: one carbon group and one hydrogen group; populations 6 and 6
    auto g = m->values(A_HGROUP);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(g[(size_t)i].ix.e_idx, i < 6 ? 1 : 2);
        EXPECT_EQ(g[(size_t)i].ix.e_nth, i % 6 + 1);
        EXPECT_EQ(g[(size_t)i].ix.m_idx, i < 6 ? 1 : 2);
    }
    auto pop = m->values(E_HGRPOP_A);
    ASSERT_EQ(pop.size(), 1u);
    ASSERT_EQ(pop[0].iv.size, 2u);
    EXPECT_EQ(pop[0].iv.elements[0], 6);
    EXPECT_EQ(m->ints(E_NAHASH), std::vector<int>{2});
    // 6 ring bonds with equal values count twice each in one group; 6 C-H bonds give 12 values
    auto bpop = m->values(E_HGRPOP_B);
    ASSERT_EQ(bpop.size(), 1u);
    ASSERT_GE(bpop[0].iv.size, 1u);
    EXPECT_EQ(bpop[0].iv.elements[0], 12);
}

TEST(HashCodes, TwoIdenticalMolecules) {
    auto m = build(extra_structures()[7].second);  // two waters
    const auto mh = m->values(M_HASH);
    ASSERT_EQ(mh.size(), 2u);
    EXPECT_EQ(u64(mh[0].h), u64(mh[1].h));
    const auto e = m->values(E_HASH);
    EXPECT_EQ(u64(e[0].h), u64(mh[0].h) ^ u64(TShashRotate(mh[1].h, 1)));
    const auto mg = m->values(M_HGROUP);
    EXPECT_EQ(mg[0].ix.e_nth, 1);
    EXPECT_EQ(mg[1].ix.e_nth, 2);
    EXPECT_EQ(mg[1].ix.m_idx, 1);
    EXPECT_EQ(mg[1].ix.m_nth, 2);
}

TEST(HashCodes, GroupsAcrossMolecules) {
    // three equal atoms, two in molecule 1 and one in molecule 2: O=C=O and a lone... use
    // carbon dioxide and a second carbon dioxide: oxygens 1,2 in molecule 1, 4,5 in molecule 2
    Structure s{{8, 6, 8, 8, 6, 8}, {}, {{0, 1, 2}, {1, 2, 2}, {3, 4, 2}, {4, 5, 2}}};
    auto m = build(s);
    auto g = m->values(A_HGROUP);
    ASSERT_EQ(g.size(), 6u);
    EXPECT_EQ(g[0].ix.e_idx, g[3].ix.e_idx);
    EXPECT_EQ(g[0].ix.e_nth, 1);
    EXPECT_EQ(g[2].ix.e_nth, 2);
    EXPECT_EQ(g[3].ix.e_nth, 3);
    EXPECT_EQ(g[5].ix.e_nth, 4);
    EXPECT_EQ(g[0].ix.m_nth, 1);
    EXPECT_EQ(g[2].ix.m_nth, 2);
    EXPECT_EQ(g[3].ix.m_nth, 1);
    EXPECT_EQ(g[3].ix.m_idx, 1);
    EXPECT_EQ(g[4].ix.m_idx, 2);
    auto mp = m->values(M_HGRPOP_A);
    ASSERT_EQ(mp.size(), 2u);
    ASSERT_EQ(mp[0].iv.size, 2u);
    EXPECT_EQ(mp[0].iv.elements[0], 2);
    EXPECT_EQ(mp[0].iv.elements[1], 1);
}

TEST(HashCodes, SingletonMoleculeIsNotPerturbed) {
    // methanol: every atom class of more than one member is the CH3 hydrogens; two singletons (C, O)
    auto m = build(extra_structures()[6].second);
    EXPECT_EQ(u64(m->values(M_HASHY)[0].h), u64(m->values(M_HASH)[0].h));
    // cyclobutane ring: one class of four, perturbed
    auto c = build(extra_structures()[9].second);
    EXPECT_NE(u64(c->values(M_HASHY)[0].h), u64(c->values(M_HASH)[0].h));
}

TEST(EquilibratedCharge, AllylCationAndBenzene) {
    auto m = build(extra_structures()[5].second);
    const auto q = m->doubles(A_EQUIL_CHARGE);
    ASSERT_EQ(q.size(), 8u);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(q[(size_t)i], 1.0 / 3.0);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(q[(size_t)i], 0.0);
    auto b = build(from_fixture(chem_fixtures()[0]));
    for (double v : b->doubles(A_EQUIL_CHARGE)) EXPECT_EQ(v, 0.0);
}

TEST(HashCodes, BabelTypeFailsWithError) {
    auto m = build(extra_structures()[0].second);
    EXPECT_TRUE(m->values(A_BABEL_TYPE).empty());
}

namespace {

/* Buckminsterfullerene: 60 carbons and the 90 bonds of RDKit's Kekule form of its SMILES
 * (Chem.MolFromSmiles + Chem.Kekulize, RDKit 2022.09), as "z/charge ... ; i-j/order ...". */
const char *kC60 = "6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 ; 0-1/2 1-2/1 2-3/2 3-4/1 4-5/2 5-6/1 6-7/2 7-8/1 8-9/2 9-10/1 10-11/2 11-12/1 12-13/2 12-14/1 14-15/2 15-16/1 16-17/1 17-18/2 18-19/1 19-20/2 20-21/1 21-22/2 22-23/1 23-24/2 24-25/1 25-26/2 26-27/1 27-28/2 28-29/1 29-30/2 30-31/1 31-32/2 32-33/1 33-34/2 34-35/1 35-36/1 36-37/2 37-38/1 38-39/2 39-40/1 40-41/2 41-42/1 42-43/2 43-44/1 44-45/2 43-46/1 46-47/2 47-48/1 48-49/2 49-50/1 50-51/2 51-52/1 52-53/2 53-54/1 54-55/2 55-56/1 56-57/2 56-58/1 58-59/2 5-0/1 27-9/1 47-28/1 57-48/1 13-0/1 33-15/1 59-34/1 14-1/1 35-16/2 53-36/1 59-54/1 17-2/1 37-18/1 52-38/1 19-3/1 39-20/1 45-40/1 55-50/1 22-4/1 44-24/1 23-6/1 46-25/1 26-7/1 57-29/1 13-8/1 45-21/1 30-10/1 58-31/1 32-11/1 51-41/1 49-42/1";

Structure parse_structure(const std::string &text) {
    Structure s;
    const size_t semi = text.find(';');
    std::istringstream a(text.substr(0, semi)), b(text.substr(semi + 1));
    for (std::string w; a >> w;) {
        int z = 0, q = 0;
        sscanf(w.c_str(), "%d/%d", &z, &q);
        s.z.push_back(z);
        s.q.push_back(q);
    }
    for (std::string w; b >> w;) {
        int i = 0, j = 0, o = 1;
        sscanf(w.c_str(), "%d-%d/%d", &i, &j, &o);
        s.bonds.push_back({i, j, o});
    }
    return s;
}

}  // namespace

TEST(HashCodes, CageRingPathsAreBoundedAndSymmetric) {
    const Structure c60 = parse_structure(kC60);
    ASSERT_EQ(c60.z.size(), 60u);
    std::mt19937 rng(60);
    uint64_t first = 0;
    for (int k = 0; k < 3; ++k) {
        auto m = build(c60, k ? &rng : nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        const auto x = m->values(A_HASHX);
        const auto b = m->values(B_HASH);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(secs, 10.0);  // well under a second in an optimised build
        ASSERT_EQ(x.size(), 60u);
        ASSERT_EQ(b.size(), 90u);
        // every atom of C60 is equivalent to every other
        for (const PropValue &v : x) EXPECT_EQ(u64(v.h), u64(x[0].h));
        if (k == 0) first = u64(x[0].h);
        else EXPECT_EQ(u64(x[0].h), first) << "renumbering " << k;
    }
    // the walk stops at the interrupt time-out and the computation fails
    auto m = build(extra_structures()[12].second);  // decalin skeleton
    globcontrol.interrupted = 1;
    EXPECT_TRUE(m->values(A_HASHX).empty());
    globcontrol.interrupted = 0;
    EXPECT_EQ(m->values(A_HASHX).size(), 10u);
}

TEST(HashCodes, VeryNegativeChargeStaysInsideThePrimeTable) {
    // -8 gives Q = -25: the prime index 20 + (-25 % 29) = -5 is taken as 24
    auto a = build(Structure{{17}, {-8}, {}});
    auto b = build(Structure{{17}, {-7}, {}});
    const auto ha = a->values(A_HASH), hb = b->values(A_HASH);
    ASSERT_EQ(ha.size(), 1u);
    ASSERT_EQ(hb.size(), 1u);
    EXPECT_NE(u64(ha[0].h), u64(hb[0].h));
}
