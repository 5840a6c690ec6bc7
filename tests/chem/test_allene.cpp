// Cumulated double-bond systems and the hash-based stereo descriptors.
#include <gtest/gtest.h>

#include <vector>

#include "chem/chemfix.h"
#include "chem/tshashcode.h"
#include "kvor.h"
#include "support/registry_env.h"

namespace {

struct Case {
    const char *name;
    std::vector<AtomSpec> atoms;
    std::vector<BondSpec> bonds;
    std::vector<int> allene;
};

}  // namespace

TEST(Allene, Classification) {
    const std::vector<Case> cases = {
        {"propadiene", {{6}, {6}, {6}, {1}, {1}, {1}, {1}}, {{0, 1, 2}, {1, 2, 2}, {0, 3}, {0, 4}, {2, 5}, {2, 6}},
         {2, 2, 2, 0, 0, 0, 0}},
        {"1,3-dichloroallene", {{6}, {6}, {6}, {17}, {1}, {17}, {1}}, {{0, 1, 2}, {1, 2, 2}, {0, 3}, {0, 4}, {2, 5}, {2, 6}},
         {2, 2, 2, 0, 0, 0, 0}},
        {"butatriene", {{6}, {6}, {6}, {6}, {1}, {1}, {1}, {1}}, {{0, 1, 2}, {1, 2, 2}, {2, 3, 2}, {0, 4}, {0, 5}, {3, 6}, {3, 7}},
         {3, 3, 3, 3, 0, 0, 0, 0}},
        {"ketene", {{6}, {6}, {8}, {1}, {1}}, {{0, 1, 2}, {1, 2, 2}, {0, 3}, {0, 4}}, {1, 1, 1, 0, 0}},
        {"ethene", {{6}, {6}, {1}, {1}, {1}, {1}}, {{0, 1, 2}, {0, 2}, {0, 3}, {1, 4}, {1, 5}}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        ChemMol m(c.atoms, c.bonds);
        EXPECT_EQ(m.ints(A_ALLENE), c.allene) << c.name;
        PropAccess al, bt, bo;
        ASSERT_TRUE(TSneed(A_ALLENE, m.ep, 0, nullptr, &al));
        ASSERT_TRUE(TSneed(B_TYPE, m.ep, 0, nullptr, &bt));
        ASSERT_TRUE(TSneed(B_ORDER, m.ep, 0, nullptr, &bo));
        for (size_t i = 0; i < c.atoms.size(); ++i) {
            ChemobjP centre = nullptr;
            AtomP e1 = nullptr, n1 = nullptr, e2 = nullptr, n2 = nullptr;
            const int r = TSgetAlleneAtoms(m.atoms[i], &al, &bt, &bo, &centre, &e1, &n1, &e2, &n2);
            const int v = c.allene[i];
            EXPECT_EQ(r, v == 2 || v == 3) << c.name << " atom " << i;
            if (!r) {
                EXPECT_EQ(centre, nullptr);
                continue;
            }
            // the ends are atoms 0 and the last chain atom, whichever way round
            const AtomP last = v == 2 ? m.atoms[2] : m.atoms[3];
            EXPECT_TRUE((e1 == m.atoms[0] && e2 == last) || (e2 == m.atoms[0] && e1 == last)) << c.name << " atom " << i;
            EXPECT_EQ(n1, e1 == m.atoms[0] ? m.atoms[1] : (v == 2 ? m.atoms[1] : m.atoms[2]));
            if (v == 2) EXPECT_EQ(centre, (ChemobjP)m.atoms[1]) << c.name;
            else EXPECT_EQ(centre, (ChemobjP)m.bonds[1]) << c.name;
        }
    }
}

TEST(HashStereo, CentresAndBonds) {
    // bromochlorofluoromethane with a descriptor on the carbon; methane-like CH2ClF without
    ChemMol m({{6}, {9}, {17}, {35}, {1}, {6}, {9}, {17}, {1}, {1}},
              {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {5, 6}, {5, 7}, {5, 8}, {5, 9}});
    m.set(A_LABSTEREO, [](size_t i) { return i == 0 || i == 5 ? 1 : 0; });
    m.set(B_LABSTEREO, [](size_t) { return 0; });
    const auto hs = m.ints(A_HASHSTEREO);
    ASSERT_EQ(hs.size(), 10u);
    EXPECT_TRUE(hs[0] == 1 || hs[0] == -1);
    EXPECT_EQ(hs[5], 0);  // two hydrogens tie
    // the same centre with its ligands listed in another order keeps its hash-based descriptor
    // when the label descriptor follows the new order (one swap flips both)
    ChemMol r({{6}, {17}, {9}, {35}, {1}}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}});
    r.set(A_LABSTEREO, [](size_t i) { return i == 0 ? -1 : 0; });
    r.set(B_LABSTEREO, [](size_t) { return 0; });
    EXPECT_EQ(r.ints(A_HASHSTEREO)[0], hs[0]);
    // 1,2-dichloroethene with a bond descriptor: each end has Cl and H, decided
    ChemMol d({{6}, {6}, {17}, {1}, {17}, {1}}, {{0, 1, 2}, {0, 2}, {0, 3}, {1, 4}, {1, 5}});
    d.set(A_LABSTEREO, [](size_t) { return 0; });
    d.set(B_LABSTEREO, [](size_t i) { return i == 0 ? 1 : 0; });
    const auto bh = d.ints(B_HASHSTEREO);
    ASSERT_EQ(bh.size(), 5u);
    EXPECT_TRUE(bh[0] == 1 || bh[0] == -1);
    // ethene-like end with two hydrogens ties: undecided
    ChemMol e({{6}, {6}, {17}, {1}, {1}, {1}}, {{0, 1, 2}, {0, 2}, {0, 3}, {1, 4}, {1, 5}});
    e.set(A_LABSTEREO, [](size_t) { return 0; });
    e.set(B_LABSTEREO, [](size_t i) { return i == 0 ? 1 : 0; });
    EXPECT_EQ(e.ints(B_HASHSTEREO)[0], 0);
}

TEST(HashStereo, StereoCodesAndMirrorImage) {
    // CHFClBr and its mirror image: A_HASHS differ, M_HASHS2Y equal (descriptors given directly)
    auto build = [](int d) {
        auto m = std::make_unique<ChemMol>(std::vector<AtomSpec>{{6}, {9}, {17}, {35}, {1}},
                                           std::vector<BondSpec>{{0, 1}, {0, 2}, {0, 3}, {0, 4}});
        m->set(A_HASHSTEREO, [d](size_t i) { return i == 0 ? d : 0; });
        m->set(B_HASHSTEREO, [](size_t) { return 0; });
        return m;
    };
    auto p = build(1), q = build(-1);
    const auto sp = p->values(M_HASHS), sq = q->values(M_HASHS);
    ASSERT_EQ(sp.size(), 1u);
    EXPECT_FALSE(sp[0].h.l == sq[0].h.l && sp[0].h.h == sq[0].h.h);
    const auto yp = p->values(M_HASHS2Y), yq = q->values(M_HASHS2Y);
    ASSERT_EQ(yp.size(), 1u);
    ASSERT_EQ(yq.size(), 1u);
    EXPECT_EQ(yp[0].h.l, yq[0].h.l);
    EXPECT_EQ(yp[0].h.h, yq[0].h.h);
    // descriptors are restored
    EXPECT_EQ(p->ints(A_HASHSTEREO)[0], 1);
    EXPECT_EQ(p->values(E_HASHS2Y).size(), 1u);
}
