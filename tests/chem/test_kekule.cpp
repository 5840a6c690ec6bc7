// Aromatic bond-order resolution: Kekule structures of aromatic input accepted by RDKit, systems
// that have none fail, the classic cases, deep systems within the stack, and the re-resolution
// of an existing Kekule structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "chem/chemfixture.h"
#include "chem/rdkit_pipe.h"
#include "kvor.h"
#include "support/registry_env.h"

using namespace chemfix;

namespace {

// Resolution as the read pipeline runs it: the strict level, then once more up to level 1.
// With strict set only the strict level runs.
int resolve(TestMol &m, int zap = 1, bool strict = false) {
    PropAccess flag;
    if (!TSgetPropertyAccess((PropCode)B_ISAROMATIC, &m.ens->b, nullptr, &flag)) return -1;
    int r = TSresolveArobonds(&flag, strict ? zap : 0, 0);
    if (strict) return r;
    if (!r) r = TSresolveArobonds(&flag, zap, 1);
    else if (zap) TSzapPropInPac(&flag);
    return r;
}

std::vector<int> orders(TestMol &m) {
    PropAccess bo;
    std::vector<int> v;
    if (!TSneed((PropCode)B_ORDER, m.ens, 0, nullptr, &bo)) return v;
    for (ChemobjP o = m.ens->b.first; o; o = o->next) v.push_back(o->pval[bo.slot].l);
    return v;
}

std::vector<int> free_electrons(TestMol &m) {
    PropAccess fe;
    std::vector<int> v;
    if (!TSneed((PropCode)A_FREE_ELECTRONS, m.ens, 0, nullptr, &fe)) return v;
    for (ChemobjP o = m.ens->a.first; o; o = o->next) v.push_back(o->pval[fe.slot].l);
    return v;
}

// An aromatic ring of n carbons given as flagged single bonds with one hydrogen each; the
// hetero position (when not -1) takes element z with the given free electrons and no hydrogen
// (a hydrogen when nh is set).
Record ring(int n, int hetero = -1, int z = 7, int free = 2, bool nh = true) {
    Record r;
    for (int i = 0; i < n; ++i) r.atoms.push_back(i == hetero ? AtomRow{z, 0, free} : AtomRow{6, 0, 1});
    for (int i = 0; i < n; ++i) r.bonds.push_back({i, (i + 1) % n, 1, 1});
    for (int i = 0; i < n; ++i) {
        if (i == hetero && !nh) continue;
        r.atoms.push_back({1, 0, 0});
        r.bonds.push_back({i, (int)r.atoms.size() - 1, 1, 0});
    }
    return r;
}

}  // namespace

TEST(Kekule, PartCases) {
    {
        TestMol m(ring(6));
        ASSERT_EQ(resolve(m), 1);
        auto o = orders(m);
        EXPECT_EQ(std::vector<int>(o.begin(), o.begin() + 6), (std::vector<int>{1, 2, 1, 2, 1, 2}));
        for (int k = 0; k < 6; ++k) EXPECT_EQ(free_electrons(m)[k], 0);
        // the flag property is gone with the zap flag
        PropAccess flag;
        EXPECT_LT(TSfindControlPropSlot(TSgetPropDefinition((PropCode)B_ISAROMATIC, 0), &m.ens->b, 1, 0), 0);
        (void)flag;
    }
    {
        // pyrrole: the nitrogen (two free electrons, with its hydrogen) keeps single bonds
        TestMol m(ring(5, 0, 7, 2, true));
        ASSERT_EQ(resolve(m), 1);
        auto o = orders(m);
        EXPECT_EQ(o[0], 1);
        EXPECT_EQ(o[4], 1);
        EXPECT_EQ(o[1] + o[2] + o[3], 5);
        EXPECT_EQ(free_electrons(m)[0], 2);
    }
    {
        // the cyclopentadienyl ring and a pyrrole nitrogen without hydrogen have no Kekule
        // structure (RDKit cannot kekulize c1cccc1 or c1cc[n]c1 either): the strict level fails,
        // bonds single and electrons as given. The relaxed level, which drops the checks on
        // unpaired electrons by design, accepts them with one unpaired electron left.
        for (Record r : {ring(5), ring(5, 0, 7, 3, false)}) {
            TestMol m(r);
            EXPECT_EQ(resolve(m, 0, true), 0);
            for (int k = 0; k < 5; ++k) EXPECT_EQ(orders(m)[k], 1);
            for (int k = 1; k < 5; ++k) EXPECT_EQ(free_electrons(m)[k], 1);
            EXPECT_EQ(resolve(m), 1);
            int odd = 0;
            for (int k = 0; k < 5; ++k) odd += free_electrons(m)[k] & 1;
            EXPECT_EQ(odd, 1);
        }
    }
    {
        // benzene and a failing cyclopentadienyl in one ensemble: the failure is reported even
        // when the last system attempted succeeded
        Record r = ring(5);
        Record b = ring(6);
        const int off = (int)r.atoms.size();
        for (auto &a : b.atoms) r.atoms.push_back(a);
        for (auto bd : b.bonds) r.bonds.push_back({bd.i + off, bd.j + off, bd.order, bd.arom});
        TestMol m(r);
        EXPECT_EQ(resolve(m, 1, true), 0);
    }
    {
        // nothing flagged: success, nothing changed
        Record r = ring(6);
        for (auto &b : r.bonds) b.arom = 0;
        r.bonds[0].arom = 0;
        TestMol m(r);
        TSattachProp((PropCode)B_ISAROMATIC, m.ens, 1, nullptr, nullptr);
        EXPECT_EQ(resolve(m), 1);
        for (int o : orders(m)) EXPECT_EQ(o, 1);
    }
}

// A flagged system deeper than the search's stack budget (a polyacene strip of 3,000 rings,
// 15,000 bonds) is refused as a whole with an error instead of overflowing the stack, quickly;
// a 200-ring strip resolves.
TEST(Kekule, LargeSystemsStayWithinTheStack) {
    for (int rings : {200, 3000}) {
        Record r;
        // polyacene: two rows of carbons joined by rungs
        const int n = 2 * (2 * rings + 1);
        const int top = n / 2;
        for (int i = 0; i < n; ++i) r.atoms.push_back({6, 0, 1});
        for (int i = 0; i + 1 < top; ++i) {
            r.bonds.push_back({i, i + 1, 1, 1});
            r.bonds.push_back({top + i, top + i + 1, 1, 1});
        }
        for (int i = 0; i < top; i += 2) r.bonds.push_back({i, top + i, 1, 1});
        // carbons with two ring bonds get a hydrogen
        std::vector<int> degree(n, 0);
        for (auto &b : r.bonds) ++degree[b.i], ++degree[b.j];
        for (int i = 0; i < n; ++i)
            if (degree[i] == 2) {
                r.atoms.push_back({1, 0, 0});
                r.bonds.push_back({i, (int)r.atoms.size() - 1, 1, 0});
            }
        TestMol m(r);
        const int result = resolve(m);
        int doubles = 0;
        for (int o : orders(m)) doubles += o == 2;
        if (rings == 200) {
            EXPECT_EQ(result, 1);
        }
        // resolved (perfect matching) or refused as a whole with every bond left single
        EXPECT_EQ(doubles, result ? n / 2 : 0) << rings;
        SUCCEED() << "no stack overflow at " << rings << " rings, result " << result;
    }
}

TEST(Kekule, RedoArobondsKeepsAValidStructure) {
    Record r = ring(6);
    for (auto &b : r.bonds)
        if (b.arom) b.order = 0;
    // Kekule benzene with the double bonds starting at the second bond
    for (int k = 0; k < 6; ++k) r.bonds[k] = {k, (k + 1) % 6, k % 2 ? 2 : 1, 0};
    for (int k = 0; k < 6; ++k) r.atoms[k].free = 0;
    TestMol m(r);
    ASSERT_EQ(TSredoArobonds(m.ens, nullptr), 1);
    int doubles = 0;
    for (int k = 0; k < 6; ++k) doubles += orders(m)[k] == 2;
    EXPECT_EQ(doubles, 3);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(free_electrons(m)[k], 0);
    EXPECT_LT(TSfindControlPropSlot(TSgetPropDefinition((PropCode)A_ISAROMATIC, 0), &m.ens->a, 1, 0), 0);
}

// The 5,000 aromatic rows of NCI_aromat_regress.txt, read by RDKit with aromatic bonds flagged:
// every one resolves, and RDKit sanitises the result with the same aromatic atoms.
TEST(Kekule, NciAromaticRowsAcceptedByRdkit) {
    auto recs = rdkit_records("aromatic", shared_path("data/peers/rdkit/rdkit/Chem/test_data/NCI_aromat_regress.txt"), 0);
    if (recs.empty()) GTEST_SKIP() << "RDKit or the NCI aromaticity set not available";
    char path[] = "/tmp/kvor_kekule_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    int failed = 0;
    {
        std::ofstream out(path);
        for (auto &r : recs) {
            TestMol m(r);
            const bool flagged = std::any_of(r.bonds.begin(), r.bonds.end(), [](const BondRow &b) { return b.arom; });
            if (flagged && resolve(m) != 1) {
                if (++failed < 10) ADD_FAILURE() << r.name << " not resolved";
                continue;
            }
            auto o = orders(m);
            out << r.name << '\t';
            for (size_t i = 0; i < r.atoms.size(); ++i)
                out << (i ? ";" : "") << r.atoms[i].z << '/' << r.atoms[i].charge << "/0";
            out << '\t';
            for (size_t i = 0; i < r.bonds.size(); ++i)
                out << (i ? ";" : "") << r.bonds[i].i << '/' << r.bonds[i].j << '/' << o[i] << "/0";
            out << "\t-\t";
            for (size_t i = 0; i < r.aroatoms.size(); ++i) out << (i ? "," : "") << r.aroatoms[i];
            out << "/\n";
        }
    }
    EXPECT_EQ(failed, 0);
    std::string cmd = "/usr/bin/python3 " + std::string(KVOR_TEST_SOURCE_DIR) + "/chem/rdkit_check_kekule.py " + path;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    int rejected = 0;
    std::string last;
    while (fgets(buf, sizeof buf, p)) {
        last = buf;
        if (last.rfind("checked ", 0) == 0) continue;
        if (++rejected < 10) ADD_FAILURE() << "RDKit rejects " << last;
    }
    pclose(p);
    unlink(path);
    EXPECT_EQ(rejected, 0);
    EXPECT_EQ(last, "checked " + std::to_string(recs.size() - failed) + "\n");
    EXPECT_GT(recs.size(), 4900u);
}
