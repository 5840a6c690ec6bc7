// The SMILES reader and writer on real SMILES sets, checked against RDKit (python3-rdkit): heavy
// atoms with charges and isotopes, hydrogen counts, and the written text read back by RDKit to the
// same canonical SMILES as the input. The comparison runs tests/io/smiles_rdkit_check.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <zlib.h>

#include "io/smiles_util.h"
#include "support/registry_env.h"
#include "support/text_lines.h"

namespace {

const std::string kPeers = std::string(KVOR_SHARED_DIR) + "/data/peers/";
const char *kPython = "/usr/bin/python3";


bool rdkitAvailable() {
    return system((std::string(kPython) + " -c 'import rdkit' >/dev/null 2>&1").c_str()) == 0;
}

/* One line of the comparison input for a decoded (or failed) SMILES. */
std::string describe(const std::string &smiles) {
    EnsHolder e(TSdecodeSmiles(nullptr, smiles.c_str(), nullptr, 0, 0, 0));
    if (!e) return smiles + "\tFAIL\n";
    std::string heavy, hiso;
    int h = 0;
    for (AtomP a : atomsOf(e.get())) {
        ChemobjP o = (ChemobjP)a;
        int z = elementOf(a), iso = intValue(o, A_ISOTOPE);
        if (z == 1) {
            ++h;
            if (iso) hiso += (hiso.empty() ? "" : ",") + std::to_string(iso);
            continue;
        }
        heavy += (heavy.empty() ? "" : ",") + std::to_string(z) + ":" + std::to_string(intValue(o, A_NOM_CHARGE)) +
                 ":" + std::to_string(iso);
    }
    return smiles + "\t" + heavy + "\t" + std::to_string(h) + "\t" + hiso + "\t" + smilesOf(e.get()) + "\n";
}

struct Summary {
    std::map<std::string, int> counts;
    std::vector<std::string> diffs;
};

Summary compare(const std::vector<std::string> &smiles, bool stereo) {
    char path[] = "/tmp/kvor_smiles_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    {
        std::ofstream out(path);
        for (const std::string &s : smiles) out << describe(s);
    }
    close(fd);
    std::string cmd = std::string(kPython) + " " + KVOR_TEST_SOURCE_DIR + "/io/smiles_rdkit_check.py " + path +
                      (stereo ? " stereo" : "");
    Summary sum;
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_TRUE(p);
    char line[16384];
    bool first = true;
    while (p && fgets(line, sizeof line, p)) {
        if (first) {
            std::istringstream in(line);
            std::string k;
            int v;
            while (in >> k >> v) sum.counts[k] = v;
            first = false;
        } else {
            sum.diffs.push_back(line);
        }
    }
    if (p) pclose(p);
    unlink(path);
    return sum;
}

void report(const Summary &s, size_t show = 25) {
    for (size_t i = 0; i < s.diffs.size() && i < show; ++i) std::cerr << s.diffs[i];
}

class SmilesPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rdkitAvailable()) GTEST_SKIP() << "python3 with rdkit not installed";
    }
};

/* Every difference must come from the valence model of the hydrogen counts: phosphorus with three
 * bonds and a P=O (valence 4, odd free electrons) needs no hydrogen here where RDKit gives PH,
 * and RDKit writes hypervalent perchloric acid OCl(=O)(=O)=O with Cl+3. */
void expectOnlyValenceModelDifferences(const Summary &s) {
    for (const std::string &d : s.diffs)
        EXPECT_TRUE(d.find("P(=O)") != std::string::npos || d.find("P(C") != std::string::npos ||
                    d.find("Cl(=O)(=O)=O") != std::string::npos || d.find("[p@") != std::string::npos)
            << d;
}

TEST_F(SmilesPeers, Nci5k) {
    auto smiles = firstWords(kPeers + "debian/rdkit-data/first_5K.smi");
    if (smiles.empty()) GTEST_SKIP() << "first_5K.smi not found";
    Summary s = compare(smiles, false);
    report(s);
    EXPECT_EQ(s.counts["checked"], 4993); /* RDKit refuses 6 */
    EXPECT_EQ(s.counts["decodefail"], 0);
    EXPECT_EQ(s.counts["atoms"], 1);
    EXPECT_EQ(s.counts["hydrogens"], 5);
    EXPECT_EQ(s.counts["roundtrip"], 5);
    expectOnlyValenceModelDifferences(s);
}

TEST_F(SmilesPeers, Chembl10kChiralWithStereo) {
    auto smiles = firstWords(kPeers + "rdkit/Regress/Data/chembl_20_chiral.smi.gz");
    if (smiles.empty()) GTEST_SKIP() << "chembl_20_chiral.smi.gz not found";
    Summary s = compare(smiles, true);
    report(s);
    EXPECT_EQ(s.counts["checked"], 10000);
    EXPECT_EQ(s.counts["decodefail"], 0);
    EXPECT_EQ(s.counts["atoms"], 0);
    EXPECT_EQ(s.counts["hydrogens"], 2);
    /* and three cyclic phosphazenes written with aromatic p: RDKit does not take these rings as
     * aromatic, so each Kekule structure is another molecule to it, and the resolution here picks
     * another valid one than RDKit's reader (its canonical SMILES then differ in the double bonds
     * and the @ labels that follow from them) */
    EXPECT_EQ(s.counts["roundtrip"], 5);
    expectOnlyValenceModelDifferences(s);
}

}  // namespace

namespace {

/* Per-atom hydrogen counts of the heavy atoms, in text order, or "FAIL". */
std::string hydrogenAnswer(const std::string &smiles) {
    EnsHolder e(TSdecodeSmiles(nullptr, smiles.c_str(), nullptr, 0, 0, 0));
    if (!e) return "FAIL";
    std::string out;
    for (AtomP a : atomsOf(e.get())) {
        if (elementOf(a) == 1) continue;
        out += (out.empty() ? "" : " ") + std::to_string(hydrogensOn(a));
    }
    return out;
}

/* smilesreading: the aromatic SMILES CDK wrote for 47,464 ChEMBL structures, and RDKit's per-atom
 * hydrogen counts on reading them (3-results). The first 10,000 are compared. Differences seen
 * (8 of 9,990), all from the valence model: phosphorus with four bonds or a P=O and three more
 * (C1COCP(O1)(O)O, OP1=NP(=NP=N1)N, OP1(OC2C(OCC2)CO1)O, N1(P(=O)N(C2C1CCCC2)C)C,
 * C1N2CCN3P24N(C1)CCN4CC3) and hypervalent iodine (O1Cc2c(I1C)cccc2, C1c2c(cccc2)I(O1)N) get no
 * hydrogen here where RDKit gives one, and in c1n(=O)cccc1 the five aromatic carbons cannot all
 * pair, so each keeps two hydrogens. */
TEST(SmilesReadingHydrogens, CdkAromaticSmilesAgainstRdkitAnswers) {
    auto smiles = firstWords(kPeers + "smilesreading/2-aromaticsmiles/chembl/cdk_2.0.smi.gz", 10000);
    gzFile f = gzopen((kPeers + "smilesreading/3-results/chembl/rdkit_2018.03.1_reading_cdk_2.0.txt.gz").c_str(), "rb");
    if (smiles.empty() || !f) GTEST_SKIP() << "smilesreading files not found";
    std::map<long, std::string> answers;
    char line[65536];
    while (gzgets(f, line, sizeof line)) {
        char *end = nullptr;
        long idx = strtol(line, &end, 10);
        std::string rest = end ? end : "";
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        answers[idx] = rest;
        if (idx >= (long)smiles.size()) break;
    }
    gzclose(f);
    int compared = 0, differ = 0;
    std::vector<std::string> listed;
    for (size_t i = 0; i < smiles.size(); ++i) {
        auto it = answers.find((long)i);
        if (it == answers.end() || it->second.empty() || !isdigit((unsigned char)it->second[0])) continue;
        ++compared;
        std::string mine = hydrogenAnswer(smiles[i]);
        if (mine != it->second) {
            ++differ;
            if (listed.size() < 20) listed.push_back(smiles[i] + "  here: " + mine + "  RDKit: " + it->second);
        }
    }
    for (const std::string &l : listed) std::cerr << l << "\n";
    std::cerr << compared << " compared, " << differ << " differ\n";
    EXPECT_GT(compared, 9000);
    EXPECT_LE(differ, 10);
}

}  // namespace
