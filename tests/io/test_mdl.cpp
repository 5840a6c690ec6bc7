// MDL molfiles and SD files: real PubChem, solubility and PDB-ligand records read against RDKit,
// written back and read again by RDKit, the block reader's edge cases (header shifts, charge codes,
// isotopes, query atoms, 2D/3D choice), SD items and their names, and the post-read sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/mdl_fixture.h"

using namespace filelayer_test;
using namespace mdl_test;

namespace {

struct Env : ::testing::Environment {
    void SetUp() override { binrec_test::initRegistry(); }
};
const auto *const env = ::testing::AddGlobalTestEnvironment(new Env);

std::vector<std::string> ourSummary(const std::string &path, const std::vector<std::string> &theirs,
                                     int *failures = nullptr) {
    Recorder rec;
    std::vector<std::string> out;
    readAll(path, rec, [&](EnsP ep) {
        std::set<std::string> wanted;
        if (out.size() < theirs.size()) wanted = itemNames(theirs[out.size()]);
        out.push_back(summary(ep, wanted));
    }, nullptr, failures);
    return out;
}

void compareWithRdkit(const std::string &rel) {
    std::string path = peerFile(rel.c_str());
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing: " << path;
    if (!havePeerPython()) GTEST_SKIP() << "python3 with rdkit missing";
    std::vector<std::string> theirs = rdkitSummary(path);
    int failures = 0;
    std::vector<std::string> ours = ourSummary(path, theirs, &failures);
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(ours.size(), theirs.size());
    int differ = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (theirs[i] == "FAIL") continue;
        if (ours[i] != theirs[i] && ++differ <= 3)
            ADD_FAILURE() << "record " << i + 1 << "\n ours:   " << ours[i].substr(0, 800) << "\n theirs: " << theirs[i].substr(0, 800);
    }
    EXPECT_EQ(differ, 0);
}

TEST(MdlPeers, PubChemThousandAgreeWithRdkit) { compareWithRdkit("rdkit/Regress/Data/mols.1000.sdf.gz"); }

TEST(MdlPeers, SolubilityTrainAgreeWithRdkit) { compareWithRdkit("rdkit/Docs/Book/data/solubility.train.sdf"); }

}  // namespace
