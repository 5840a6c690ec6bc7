// Hash codes of real molecules read from SMILES: the first 1,000 ZINC molecules of the shared
// peer data, each renumbered at random, and duplicate detection beside RDKit.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "chem/chemfix.h"
#include "kvor.h"
#include "support/registry_env.h"
#include "support/text_lines.h"

namespace {

const std::string kZinc = std::string(KVOR_SHARED_DIR) + "/data/peers/rdkit/Regress/Data/znp.50k.smi.gz";


uint64_t ehash(EnsP ep, PropCode pid) {
    PropAccess pac;
    if (!TSneed(pid, ep, 0, nullptr, &pac)) return 0;
    const Uint8 v = ep->e.first->pval[pac.slot].h;
    return ((uint64_t)v.h << 32) | v.l;
}

/* The decoded structure rebuilt with its atoms and bonds in a random order. */
std::unique_ptr<ChemMol> renumbered(EnsP ep, std::mt19937 &rng) {
    PropAccess el, q, bo;
    TSneed(A_ELEMENT, ep, 0, nullptr, &el);
    TSneed(A_NOM_CHARGE, ep, 0, nullptr, &q);
    TSneed(B_ORDER, ep, 0, nullptr, &bo);
    std::vector<ChemobjP> atoms;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        a->scratch.l = (int32_t)atoms.size();
        atoms.push_back(a);
    }
    std::vector<int> perm(atoms.size());
    for (size_t i = 0; i < perm.size(); ++i) perm[i] = (int)i;
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<AtomSpec> as(atoms.size());
    for (size_t i = 0; i < atoms.size(); ++i)
        as[(size_t)perm[i]] = AtomSpec{atoms[i]->pval[el.slot].l, atoms[i]->pval[q.slot].l, 0};
    std::vector<BondSpec> bs;
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        BondP bp = (BondP)b;
        int i = perm[(size_t)((ChemobjP)bp->atoms[0])->scratch.l], j = perm[(size_t)((ChemobjP)bp->atoms[1])->scratch.l];
        if (rng() & 1) std::swap(i, j);
        bs.push_back({i, j, b->pval[bo.slot].l});
    }
    std::shuffle(bs.begin(), bs.end(), rng);
    return std::make_unique<ChemMol>(as, bs, true);
}

}  // namespace

TEST(HashCodesZinc, InvariantUnderRenumberingAndSeparating) {
    const std::vector<std::string> smiles = firstWords(kZinc, 1000);
    if (smiles.size() < 1000) GTEST_SKIP() << "ZINC SMILES not found at " << kZinc;
    std::mt19937 rng(1000);
    std::set<uint64_t> distinct;
    int decoded = 0, changed = 0;
    for (size_t k = 0; k < smiles.size(); ++k) {
        EnsP ep = TSdecodeSmiles(nullptr, smiles[k].c_str(), nullptr, 0, 0, 0);
        if (!ep) continue;
        ++decoded;
        /* rebuilt once in the original order, then renumbered: E_HASH and E_HASHY must not move */
        std::mt19937 keep(0);
        auto base = renumbered(ep, keep);
        const uint64_t e0 = ehash(base->ep, E_HASH), y0 = ehash(base->ep, E_HASHY);
        distinct.insert(y0);
        const int rounds = k < 100 ? 50 : 3;
        for (int r = 0; r < rounds; ++r) {
            auto m = renumbered(ep, rng);
            if (ehash(m->ep, E_HASH) != e0 || ehash(m->ep, E_HASHY) != y0) {
                ++changed;
                ADD_FAILURE() << smiles[k] << " renumbering " << r;
                break;
            }
        }
        TSdestroyEns(ep, nullptr);
    }
    EXPECT_EQ(decoded, 1000);
    EXPECT_EQ(changed, 0);
    // RDKit 2022.09: 997 distinct canonical SMILES without stereo among these 1,000
    // (Chem.MolToSmiles(Chem.MolFromSmiles(s), isomericSmiles=False)).
    EXPECT_EQ(distinct.size(), 997u);
}

/* Stored codes are compared with codes computed later, so the numbers themselves are fixed: atoms
 * of five to seven ligands and the sphere code A_HASHZ take the general refinement path, the
 * others the per-ligand-count one. The values were computed before that split. A_HASHZ is taken
 * as a rolling combination of the atom codes in list order. */
TEST(HashCodesZinc, FixedValuesOfGeneralAndCommonAtoms) {
    struct Case {
        const char *smiles;
        uint64_t hashy, hashx, spheres;
    };
    const Case cases[] = {
        {"FS(F)(F)(F)(F)F", 0x114f5b1547f3b1cdull, 0x3ecfb6f4adaa2591ull, 0x049c7d55eb74a843ull},
        {"F[P-](F)(F)(F)(F)F", 0x26034e7d217236c9ull, 0x570447af927882d3ull, 0x3a01f33169e993c1ull},
        {"ClP(Cl)(Cl)(Cl)Cl", 0x4898903b437c0676ull, 0xf8ad0179f8ad0179ull, 0x25acf54f23708646ull},
        {"FI(F)(F)(F)(F)(F)F", 0x7a95854bb4aebc5bull, 0x0000000000000000ull, 0xf3c8b3f17e5a75d6ull},
        {"CC(C)(C)C", 0x1760a9c8fbadbee8ull, 0x9806bdc477dd85a6ull, 0x2eae44d7bc604330ull},
        {"c1ccccc1", 0x86c36efc0487888cull, 0x8038d52ce7b94595ull, 0xe31f95a668983f40ull},
        {"OC(=O)C1CCC(CC1)S(F)(F)(F)(F)F", 0x9a090802ad8d0423ull, 0x1a76affea44f9e71ull, 0xa7f912761b1b3050ull},
        {"C[N+](C)(C)C.[Cl-]", 0xfc94c3fdffe0a30full, 0x189ed783d2db0a34ull, 0x7208e658992c1c47ull},
    };
    for (const Case &c : cases) {
        EnsP ep = TSdecodeSmiles(nullptr, c.smiles, nullptr, 0, 0, 0);
        ASSERT_NE(ep, nullptr) << c.smiles;
        EXPECT_EQ(ehash(ep, E_HASHY), c.hashy) << c.smiles;
        EXPECT_EQ(ehash(ep, E_HASHX), c.hashx) << c.smiles;
        PropAccess z;
        ASSERT_TRUE(TSneed(A_HASHZ, ep, 0, nullptr, &z)) << c.smiles;
        uint64_t spheres = 0;
        for (ChemobjP a = ep->a.first; a; a = a->next) {
            const Uint8 w = a->pval[z.slot].h;
            spheres = spheres * 31 + (((uint64_t)w.h << 32) | w.l);
        }
        EXPECT_EQ(spheres, c.spheres) << c.smiles;
        TSdestroyEns(ep, nullptr);
    }
}
