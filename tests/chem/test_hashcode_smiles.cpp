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

namespace {

const std::string kZinc = std::string(KVOR_SHARED_DIR) + "/data/peers/rdkit/Regress/Data/znp.50k.smi.gz";

std::vector<std::string> first_smiles(size_t n) {
    std::vector<std::string> out;
    gzFile f = gzopen(kZinc.c_str(), "rb");
    if (!f) return out;
    char line[4096];
    while (out.size() < n && gzgets(f, line, sizeof line)) {
        std::string s(line);
        const size_t end = s.find_first_of(" \t\r\n");
        if (end != 0) out.push_back(s.substr(0, end));
    }
    gzclose(f);
    return out;
}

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
    const std::vector<std::string> smiles = first_smiles(1000);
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
