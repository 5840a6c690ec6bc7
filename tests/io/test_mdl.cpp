// MDL molfiles and SD files: real PubChem, solubility and PDB-ligand records read against RDKit,
// written back and read again by RDKit, the block reader's edge cases (header shifts, charge codes,
// isotopes, query atoms, 2D/3D choice), SD items and their names, and the post-read sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "io/mdl_fixture.h"
#include "objects/objmodel.h"
#include "objects/pool.h"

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

namespace {

/* Reads every record of a text (written to a temporary file with the given suffix); the
 * ensembles are kept until the end of the test. */
struct Read {
    Recorder rec;
    std::vector<EnsP> ens;
    int failures = 0;
    Read(const std::string &text, const std::string &suffix = ".sdf", ReadHint *rh = nullptr) {
        TempFile f(text, suffix);
        FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, rec.sink());
        if (!fi) return;
        for (int guard = 0; guard < 1000; ++guard) {
            EnsP ep = nullptr;
            size_t before = rec.codes.size();
            if (!TSnextRecord(fi, rec.sink(), rh, nullptr, &ep, nullptr)) {
                if (fi->status.eor == EOR_DATASET || (rec.codes.size() > before && rec.codes.back() == 26)) break;
                ++failures;
                continue;
            }
            ens.push_back(ep);
        }
        TScloseFile(fi, 1);
    }
    ~Read() {
        for (EnsP e : ens) TSdestroyEns(e, nullptr);
    }
    Read(const Read &) = delete;
    Read &operator=(const Read &) = delete;
};

std::vector<ChemobjP> atomsOf(EnsP ep) {
    std::vector<ChemobjP> v;
    for (ChemobjP a = ep->a.first; a; a = a->next) v.push_back(a);
    return v;
}

std::vector<int> atomInts(EnsP ep, PropCode pid) {
    std::vector<int> v;
    for (ChemobjP a : atomsOf(ep)) v.push_back(intProp(ep, a, pid));
    return v;
}

std::string atomLine(double x, double y, double z, const char *sym, int massdiff = 0, int charge = 0, int hq = 0) {
    char buf[128];
    snprintf(buf, sizeof buf, "%10.4f%10.4f%10.4f %-3s%2d%3d  0%3d  0  0  0  0  0  0  0  0\n", x, y, z, sym, massdiff,
             charge, hq);
    return buf;
}

std::string molfile(const std::vector<std::string> &atoms, const std::vector<std::string> &bonds,
                    const std::vector<std::string> &props = {}, const char *program = "  test    0101252359") {
    char counts[64];
    snprintf(counts, sizeof counts, "%3zu%3zu  0  0  0  0  0  0  0  0999 V2000\n", atoms.size(), bonds.size());
    std::string s = std::string("name\n") + program + "\n\n" + counts;
    for (auto &a : atoms) s += a;
    for (auto &b : bonds) s += b;
    for (auto &p : props) s += p + "\n";
    return s + "M  END\n";
}

TEST(MdlBlock, ChargeCodesIsotopesAndPropertyLines) {
    /* charge code 4 is a doublet radical with charge 0; "M  CHG" discards every charge of the atom
       block once per record; mass differences go through the reference table */
    std::string text = molfile({atomLine(0, 0, 0, "C", 1, 3), atomLine(1, 0, 0, "D", 1), atomLine(2, 0, 0, "Fe", 1, 4),
                                atomLine(3, 0, 0, "N", 0, 5), atomLine(4, 0, 0, "O", -1)},
                               {"  1  2  1  0  0  0  0\n", "  2  3  1  0  0  0  0\n", "  3  4  1  0  0  0  0\n",
                                "  4  5  1  0  0  0  0\n"}) +
                       "$$$$\n" +
                       molfile({atomLine(0, 0, 0, "C", 0, 3), atomLine(1, 0, 0, "N", 0, 5), atomLine(2, 0, 0, "C")},
                               {"  1  2  1  0  0  0  0\n", "  2  3  1  0  0  0  0\n"},
                               {"M  CHG  1   3  -1", "M  ISO  1   1  14"}) +
                       "$$$$\n";
    Read r(text);
    ASSERT_EQ(r.ens.size(), 2u) << r.failures << " " << ::testing::PrintToString(r.rec.codes);
    EnsP a = r.ens[0], b = r.ens[1];
    EXPECT_EQ(atomInts(a, A_NOM_CHARGE), (std::vector<int>{1, 0, 0, -1, 0}));
    EXPECT_EQ(atomInts(a, A_RADICAL), (std::vector<int>{0, 0, 2, 0, 0}));
    EXPECT_EQ(atomInts(a, A_ISOTOPE), (std::vector<int>{13, 2, 0, 0, 15}));
    EXPECT_EQ(atomInts(b, A_NOM_CHARGE), (std::vector<int>{0, 0, -1}));
    EXPECT_EQ(atomInts(b, A_ISOTOPE), (std::vector<int>{14, 0, 0}));
}

TEST(MdlBlock, HeaderShiftsAndEmptyRecords) {
    /* counts line on header line 2 (" V2000" found early), a leading "$$$$" passed over */
    std::string shifted = "$$$$\nshort header\n  1  0  0  0  0  0  0  0  0  0999 V2000\n" + atomLine(0, 0, 0, "Cl") + "M  END\n";
    Read r(shifted, ".mol");
    ASSERT_EQ(r.ens.size(), 1u);
    EXPECT_EQ(r.ens[0]->a.n, 1u);
    Read empty("\n\n", ".sdf");
    EXPECT_TRUE(empty.ens.empty());
}

TEST(MdlBlock, QueryAtomsHydrogenQueriesAndWedges) {
    std::string text = molfile({atomLine(0, 0, 0, "C"), atomLine(1, 0, 0, "Q"), atomLine(2, 0, 0, "A"), atomLine(3, 0, 0, "*"),
                                atomLine(4, 0, 0, "L"), atomLine(5, 0, 0, "N", 0, 0, 1), atomLine(6, 0, 0, "O", 0, 0, 3),
                                atomLine(7, 0, 0, "H")},
                               {"  3  1  1  1  0  0  0\n", "  1  2  1  1  0  0  0\n", "  1  4  1  4  0  0  0\n",
                                "  1  5  1  0  0  0  0\n", "  1  6  8  0  0  2  0\n", "  6  7  1  0  0  0  0\n", "  7  8  1  0  0  0  0\n"},
                               {"M  ALS   5  2 F C   N   "}) +
                       "$$$$\n";
    Read r(text);
    ASSERT_EQ(r.ens.size(), 1u) << r.failures;
    EnsP ep = r.ens[0];
    EXPECT_EQ(atomInts(ep, A_TYPE), (std::vector<int>{1, 2, 2, 2, 2, 1, 1, 1}));
    std::vector<int> hs = atomInts(ep, A_HSEARCH);
    EXPECT_EQ(hs[5], 1);                                      /* query 1: no hydrogen */
    EXPECT_EQ(static_cast<uint32_t>(hs[6]), 0xFFFFFFF8u); /* query 3: bits 2..31, shifted by its one H */
    PropAccess fl;
    TSinitPac(&fl, nullptr);
    ASSERT_TRUE(TSneedValid(B_FLAGS, ep, nullptr, &fl));
    std::vector<unsigned> flags;
    for (ChemobjP b = ep->b.first; b; b = b->next) flags.push_back(b->pval[fl.slot].u);
    EXPECT_EQ(flags[0], 32u);    /* 3 -> 1, stereo 1: lowwedge */
    EXPECT_EQ(flags[1], 64u);    /* 1 -> 2: highwedge */
    EXPECT_EQ(flags[2], 16384u); /* wavy */
    PropAccess rs;
    TSinitPac(&rs, nullptr);
    ASSERT_TRUE(TSneedValid(B_RSEARCH, ep, nullptr, &rs));
    EXPECT_EQ(ep->b.first->next->next->next->next->pval[rs.slot].l, 1); /* topology 2: acyclic */
}

/* The bond properties only some bond lines set (stereo flags, query topology and types) are there
 * when a line sets them, in the slots they have when attached before the first bond, with the
 * defaults on the bonds read before that line, also when the record's reaction centres come
 * first; the slots of those a record does not set are taken by what is computed after the read
 * (ring membership, and the stereo flags of this test registry) as before. */
TEST(MdlBlock, BondPropertiesSetByLaterLinesKeepTheirSlots) {
    struct Case {
        const char *what;
        std::vector<std::string> bonds;
        const char *slots;  // each attached bond slot: number, name and every bond's value
    } cases[] = {
        {"plain", {"  1  2  1  0  0  0  0\n", "  2  3  1  0  0  0  0\n", "  3  4  1  0  0  0  0\n"},
         "0 B_TYPE: 2 2 2|1 B_ORDER: 1 1 1|2 B_LABEL: 1 2 3|3 B_RINGS:   |4 B_RING_COUNT: 0 0 0|5 B_FLAGS: 0 0 0|"},
        {"wedge on the second bond", {"  1  2  1  0  0  0  0\n", "  2  3  1  1  0  0  0\n", "  3  4  1  0  0  0  0\n"},
         "0 B_TYPE: 2 2 2|1 B_ORDER: 1 1 1|2 B_LABEL: 1 2 3|3 B_RINGS:   |4 B_FLAGS: 0 64 0|5 B_RING_COUNT: 0 0 0|"},
        {"reaction centre after a wedge", {"  1  2  1  0  0  0  0\n", "  2  3  1  1  0  0  0\n", "  3  4  1  0  0  0  1\n"},
         "0 B_TYPE: 2 2 2|1 B_ORDER: 1 1 1|2 B_LABEL: 1 2 3|3 B_RINGS:   |4 B_FLAGS: 0 64 0|5 B_RING_COUNT: 0 0 0|"
         "6 B_REACTION_CENTER: 0 0 1|"},
        {"reaction centre first", {"  1  2  1  0  0  0  2\n", "  2  3  1  0  0  0  0\n", "  3  4  1  6  0  0  0\n"},
         "0 B_TYPE: 2 2 2|1 B_ORDER: 1 1 1|2 B_LABEL: 1 2 3|3 B_RINGS:   |4 B_FLAGS: 0 0 70|5 B_RING_COUNT: 0 0 0|"
         "6 B_REACTION_CENTER: 2 0 0|"},
        {"query topology and type", {"  1  2  1  0  0  0  0\n", "  2  3  1  0  0  1  0\n", "  3  4  6  0  0  0  0\n"},
         "0 B_TYPE: 2 2 2|1 B_ORDER: 1 1 1|2 B_LABEL: 1 2 3|3 B_RSEARCH: 0 3 9|4 B_RINGS:   |5 B_RING_COUNT: 0 0 0|"
         "6 B_FLAGS: 0 0 0|"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Read r(molfile({atomLine(0, 0, 0, "C"), atomLine(1, 0, 0, "C"), atomLine(2, 0, 0, "C"), atomLine(3, 0, 0, "N")},
                       c.bonds) +
               "$$$$\n");
        ASSERT_EQ(r.ens.size(), 1u) << r.failures;
        ControlP ctl = &r.ens[0]->b;
        std::string got;
        char buf[256];
        for (int s = 0; s < kvor::descriptorCount(ctl); ++s) {
            PropDesc &pd = ctl->propdesc[s];
            if (!pd.ref) continue;
            got += std::to_string(s) + " " + pd.ref->bio.name + ":";
            for (ChemobjP b = ctl->first; b; b = b->next) {
                TSvalueToString(pd.ref->pvtype, buf, sizeof buf, &b->pval[s], 0, pd.ref->penum, pd.ref->precision, -1,
                                "test", nullptr);
                got += std::string(" ") + buf;
            }
            got += "|";
        }
        EXPECT_EQ(got, c.slots);
    }
}

/* The stereo care box (fourth flag word) and the exact-change flag (eleventh) go into the flags of
 * A_SEARCHINFO; a record whose flag words are all 0 keeps no search information. */
TEST(MdlBlock, SearchFlagsKeepSearchInformationOnlyWhenSet) {
    auto flagged = [](const char *sym, int care, int exact) {
        char buf[128];
        snprintf(buf, sizeof buf, "%10.4f%10.4f%10.4f %-3s 0  0  0  0%3d  0  0  0  0  0  0%3d\n", 0.0, 0.0, 0.0, sym, care,
                 exact);
        return std::string(buf);
    };
    const std::string bonds[] = {"  1  2  1  0  0  0  0\n", "  2  3  1  0  0  0  0\n"};
    std::string text = molfile({flagged("C", 0, 0), flagged("C", 0, 0), flagged("O", 0, 0)}, {bonds[0], bonds[1]}) +
                       "$$$$\n" +
                       molfile({flagged("C", 1, 0), flagged("C", 0, 1), flagged("O", 0, 0)}, {bonds[0], bonds[1]}) +
                       "$$$$\n";
    Read r(text);
    ASSERT_EQ(r.ens.size(), 2u) << r.failures;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    EXPECT_FALSE(TSgetPropertyAccess((PropCode)A_SEARCHINFO, &r.ens[0]->a, nullptr, &pac));
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSgetPropertyAccess((PropCode)A_SEARCHINFO, &r.ens[1]->a, nullptr, &pac));
    int idx = TSgetNamedFieldIndex(pac.ps, "flags");
    ASSERT_GE(idx, 0);
    std::vector<int> flags;
    for (ChemobjP a : atomsOf(r.ens[1])) flags.push_back(a->pval[pac.slot].c.fields ? a->pval[pac.slot].c.fields[idx].l : -1);
    EXPECT_EQ(flags, (std::vector<int>{1, 2, 0}));
}

TEST(MdlBlock, DimensionOfRecordsWithoutCode) {
    /* a 2D record, then a 3D record without dimension code whose first atom has z = 0: the second
       keeps its 3D coordinates (RDKit keeps the 3D conformer) */
    std::string twoD = molfile({atomLine(0, 0, 0, "C"), atomLine(1.5, 0, 0, "O")}, {"  1  2  1  0  0  0  0\n"}, {},
                               "  test    01012523592D");
    std::string threeD = molfile({atomLine(0, 0, 0, "C"), atomLine(1.2, 0.3, 0.9, "O")}, {"  1  2  1  0  0  0  0\n"}, {},
                                 "  test    0101252359");
    Read r(twoD + "$$$$\n" + threeD + "$$$$\n" + twoD + "$$$$\n");
    ASSERT_EQ(r.ens.size(), 3u);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    EXPECT_TRUE(TSneedValid(A_XY, r.ens[0], nullptr, &pac));
    ASSERT_TRUE(TSneedValid(A_XYZ, r.ens[1], nullptr, &pac)) << TSneedValid(A_XY, r.ens[1], nullptr, &pac);
    EXPECT_FLOAT_EQ(r.ens[1]->a.last->pval[pac.slot].fv.elements[2], 0.9f);
    EXPECT_TRUE(TSneedValid(A_XY, r.ens[2], nullptr, &pac));
    /* all coordinates zero and more than one atom: no coordinates at all */
    Read z(molfile({atomLine(0, 0, 0, "C"), atomLine(0, 0, 0, "O")}, {}) + "$$$$\n");
    ASSERT_EQ(z.ens.size(), 1u);
    EXPECT_FALSE(TSneedValid(A_XY, z.ens[0], nullptr, &pac));
    EXPECT_FALSE(TSneedValid(A_XYZ, z.ens[0], nullptr, &pac));
}

TEST(MdlBlock, SyntaxErrorsAreReportedAndTheNextRecordIsRead) {
    struct Case {
        const char *what;
        std::string record;
        int code;
    };
    std::string good = molfile({atomLine(0, 0, 0, "C")}, {});
    std::vector<Case> cases = {
        {"bad element", molfile({atomLine(0, 0, 0, "Xq")}, {}), 42},
        {"bond to a missing atom", molfile({atomLine(0, 0, 0, "C")}, {"  1  5  1  0  0  0  0\n"}), 45},
        {"bond type 9", molfile({atomLine(0, 0, 0, "C"), atomLine(1, 0, 0, "C")}, {"  1  2  9  0  0  0  0\n"}), 65},
        {"bond to itself", molfile({atomLine(0, 0, 0, "C")}, {"  1  1  1  0  0  0  0\n"}), 42},
        {"M CHG count", molfile({atomLine(0, 0, 0, "C")}, {}, {"M  CHG  9   1   1"}), 42},
        {"item without <", good + "> NAME\nx\n\n", 143},
        {"short line after the block", good + "abc\n", 42},
        {"bad counts line", "x\n\n\n 1x  0  0  0  0  0  0  0  0  0999 V2000\n", 42},
    };
    for (const Case &c : cases) {
        Read r(good + "$$$$\n" + c.record + "$$$$\n" + good + "$$$$\n");
        EXPECT_EQ(r.ens.size(), 2u) << c.what;
        EXPECT_TRUE(r.rec.has(c.code)) << c.what;
    }
}

TEST(MdlItems, NamesValuesAndSafeDefinitions) {
    std::string good = molfile({atomLine(0, 0, 0, "C")}, {});
    std::string text = good + "> <melting point>\n 12.5 \nsecond line\n\n> <../../etc/x>\nv\n\n" +
                       "======================== 12\n> <A/B>  (7)\nw\n\n$$$$\n";
    Read r(text);
    ASSERT_EQ(r.ens.size(), 1u) << r.failures;
    auto it = items(r.ens[0]);
    EXPECT_EQ(it["melting point"], "12.5\tsecond line");
    EXPECT_EQ(it["../../etc/x"], "v");
    EXPECT_EQ(it["A/B"], "w");
    EXPECT_NE(TSgetPropDefinition(reinterpret_cast<PropCode>("E_*MELTING_POINT*"), 0), nullptr);
    /* no definition was made or loaded under a name with "/" or ".." */
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_*A_B*"), 0);
    ASSERT_NE(ps, nullptr);
    EXPECT_STREQ(ps->porigname, "A/B");
    /* a definition deleted between two reads is found or made again, not taken from the items read
       before */
    const char *boiling = "E_*BOILING_POINT*";
    for (const char *value : {"80", "81"}) {
        Read again(good + "> <boiling point>\n" + value + "\n\n$$$$\n" + good + "> <boiling point>\n" + value + "\n\n$$$$\n");
        ASSERT_EQ(again.ens.size(), 2u) << again.failures;
        for (EnsP ep : again.ens) EXPECT_EQ(items(ep)["boiling point"], value);
        PropStaticP def = TSgetPropDefinition(reinterpret_cast<PropCode>(boiling), 0);
        ASSERT_NE(def, nullptr);
        EXPECT_STREQ(def->porigname, "boiling point");
        for (EnsP ep : again.ens) TSdestroyEns(ep, nullptr);
        again.ens.clear();
        EXPECT_TRUE(TSdeletePropDefinition(reinterpret_cast<PropCode>(boiling), nullptr));
    }
}

TEST(MdlPeers, PdbLigandsReadWithoutFailure) {
    std::string path = peerFile("openbabel/pdb_ligands_13997.sdf.gz");
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing";
    Recorder rec;
    int failures = 0;
    long atoms = 0;
    int n = readAll(path, rec, [&](EnsP ep) { atoms += static_cast<long>(ep->a.n); }, nullptr, &failures);
    EXPECT_EQ(n, 13997);
    EXPECT_EQ(failures, 0);
    EXPECT_GT(atoms, 13997L * 10);
}

/* Every slot of an ensemble's lists as a caller sees it: slot number, definition, status and each
 * member's value as text. */
static std::string slotDump(EnsP ep) {
    std::string out;
    char buf[4096];
    for (ControlP ctl : {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r}) {
        out += "[";
        out += ctl->typeinfo ? ctl->typeinfo->bio.name : "?";
        out += " " + std::to_string(ctl->n) + "]\n";
        for (unsigned s = 0; ctl->propdesc && s < ctl->status.pvslot_alloc; ++s) {
            PropDesc &pd = ctl->propdesc[s];
            if (!pd.ref) continue;
            out += std::to_string(s) + " " + pd.ref->bio.name + " " + std::to_string(pd.status) + ":";
            for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
                EXPECT_GT(cp->pvslot_alloc, s) << pd.ref->bio.name;
                if (cp->pvslot_alloc <= s) break;
                TSvalueToString(pd.ref->pvtype, buf, sizeof buf, &cp->pval[s], 0, pd.ref->penum, pd.ref->precision, 0,
                                "slotDump", nullptr);
                out += std::string(" ") + buf;
                if (ctl == &ep->e) break;
            }
            out += "\n";
        }
    }
    return out;
}

/* A reader sizes the lists of a record after those of the records before it in the same file;
 * only room may differ: each record read in a run has the slots and values it has when read alone
 * from a file of its own. Ligands (varied data items, some without bonds) and PubChem records. */
TEST(MdlRead, RecordsReadInARunEqualRecordsReadAlone) {
    for (const char *rel : {"openbabel/pdb_ligands_13997.sdf.gz", "rdkit/Regress/Data/mols.1000.sdf.gz"}) {
        SCOPED_TRACE(rel);
        std::string path = peerFile(rel);
        if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing";
        std::string text = gunzipFile(path);
        std::vector<std::string> records;
        for (size_t at = 0; records.size() < 150 && at < text.size();) {
            size_t end = text.find("$$$$\n", at);
            if (end == std::string::npos) break;
            records.push_back(text.substr(at, end + 5 - at));
            at = end + 5;
        }
        std::string head;
        for (const std::string &r : records) head += r;
        TempFile run(head, ".sdf");
        Recorder rec;
        std::vector<std::string> inRun;
        readAll(run.path, rec, [&](EnsP ep) { inRun.push_back(slotDump(ep)); });
        ASSERT_EQ(inRun.size(), records.size());
        for (size_t k = 0; k < records.size(); ++k) {
            run.write(records[k]);  // the same path: E_FILE names it
            std::vector<std::string> one;
            readAll(run.path, rec, [&](EnsP ep) { one.push_back(slotDump(ep)); });
            ASSERT_EQ(one.size(), 1u) << "record " << k + 1;
            EXPECT_EQ(inRun[k], one[0]) << "record " << k + 1;
        }
    }
}

/* A record read in a run keeps no descriptors its lists do not use: what the reader attached for
 * the lines that might have set it and dropped again is not held with every record. Its bonds are
 * made with the slots of the bond properties the file's records use (the ligands set no stereo,
 * query or aromatic bond field, the PubChem records do), the rings perceived after the read with
 * the ring list sized after the earlier records; each member has exactly the slots its list uses,
 * in its own block. */
TEST(MdlRead, RecordsReadInARunKeepOnlyTheDescriptorsTheyUse) {
    for (const char *rel : {"openbabel/pdb_ligands_13997.sdf.gz", "rdkit/Regress/Data/mols.1000.sdf.gz"}) {
        SCOPED_TRACE(rel);
        std::string path = peerFile(rel);
        if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing";
        std::string text = gunzipFile(path);
        size_t end = 0;
        for (int k = 0; k < 400 && end != std::string::npos; ++k) end = text.find("$$$$\n", end + 1);
        ASSERT_NE(end, std::string::npos);
        TempFile run(text.substr(0, end + 5), ".sdf");
        Recorder rec;
        int k = 0, rings = 0;
        readAll(run.path, rec, [&](EnsP ep) {
            ++k;
            for (ControlP ctl : {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r}) {
                if (!ctl->propdesc) continue;
                EXPECT_EQ(kvor::descriptorCount(ctl), std::max(kvor::usedDescriptors(ctl), 1))
                    << "record " << k << " " << TSctlTypeName(ctl);
            }
            if (k <= 10) return;  /* the sizes are learnt from the first records */
            for (ControlP ctl : {&ep->b, &ep->r})
                for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
                    EXPECT_EQ(cp->pvslot_alloc, kvor::usedDescriptors(ctl)) << "record " << k << " " << TSctlTypeName(ctl);
                    EXPECT_TRUE(kvor::hasInlineSlots(cp)) << "record " << k;
                }
            rings += (int)ep->r.n;
        });
        EXPECT_EQ(k, 400);
        EXPECT_GT(rings, 400);
    }
}

/* What an atom symbol makes of its atom is worked out once per symbol text and then taken from a
 * table: the same text means the same in every record read, whatever its case or the records read
 * before it, and a symbol that is no element fails every time. */
TEST(MdlBlock, AtomSymbolsMeanTheSameInEveryRecord) {
    struct Case {
        const char *sym;
        int type, element;
        const char *symbol;
    };
    const Case cases[] = {
        {"C", 1, 6, "C"},      {"cl", 1, 17, "Cl"},  {"CL", 1, 17, "Cl"},    {"Cl", 1, 17, "Cl"}, {"D", 1, 1, "D"},
        {"T", 1, 1, "T"},      {"Na", 1, 11, "Na"},  {"Q", 2, 0, "Q"},       {"A", 2, 0, "A"},    {"M", 2, 0, "M"},
        {"L", 2, 0, "L"},      {"*", 2, 0, "??"},    {"LP", 4, 0, "EPAIR"},  {"XX", 8, 0, " XX "},  {"Ph", 16, 0, "~"},
    };
    std::vector<std::string> atoms;
    for (const Case &c : cases) atoms.push_back(atomLine(static_cast<double>(atoms.size()), 0, 0, c.sym));
    const std::string record = molfile(atoms, {}) + "$$$$\n";
    const std::string bad = molfile({atomLine(0, 0, 0, "C"), atomLine(1, 0, 0, "Xq")}, {}) + "$$$$\n";
    Read r(record + bad + record + bad + record);
    ASSERT_EQ(r.ens.size(), 3u) << r.failures;
    EXPECT_EQ(r.failures, 2);
    const std::string first = slotDump(r.ens[0]);
    for (size_t k = 1; k < r.ens.size(); ++k) EXPECT_EQ(slotDump(r.ens[k]), first) << "record " << k + 1;
    PropAccess sym;
    TSinitPac(&sym, nullptr);
    ASSERT_TRUE(TSneedValid(A_SYMBOL, r.ens[0], nullptr, &sym));
    std::vector<ChemobjP> list = atomsOf(r.ens[0]);
    ASSERT_EQ(list.size(), std::size(cases));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(cases[i].sym);
        EXPECT_EQ(intProp(r.ens[0], list[i], A_TYPE), cases[i].type);
        EXPECT_EQ(intProp(r.ens[0], list[i], A_ELEMENT), cases[i].element);
        EXPECT_STREQ(list[i]->pval[sym.slot].ss, cases[i].symbol);
    }
}

/* The flag columns: the usual eleven zero fields are recognised at once; a field that goes on
 * without a blank after them (exact change "05") is a word of its own and is read as such. */
TEST(MdlBlock, FlagColumnsAfterTheZeroFields) {
    const std::string zeros = "  0  0  0  0  0  0  0  0  0  0  0";
    auto line = [&](const std::string &tail) {
        char buf[64];
        snprintf(buf, sizeof buf, "%10.4f%10.4f%10.4f C   0", 0.0, 0.0, 0.0);
        return std::string(buf) + tail + "\n";
    };
    std::string text = molfile({line(zeros), line(zeros + "5"), line(zeros + "  1"), line(zeros + " ")}, {}) + "$$$$\n";
    Read r(text);
    ASSERT_EQ(r.ens.size(), 1u) << r.failures;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSgetPropertyAccess((PropCode)A_SEARCHINFO, &r.ens[0]->a, nullptr, &pac));
    int idx = TSgetNamedFieldIndex(pac.ps, "flags");
    ASSERT_GE(idx, 0);
    std::vector<int> flags;
    for (ChemobjP a : atomsOf(r.ens[0])) flags.push_back(a->pval[pac.slot].c.fields ? a->pval[pac.slot].c.fields[idx].l : -1);
    EXPECT_EQ(flags, (std::vector<int>{0, 2, 0, 0}));
}

/* Atom lines in the usual fixed form (coordinates "%10.4f", the columns from 34 on all zero) are
 * read as the general reading reads the same line with a tab for a leading blank of each
 * coordinate and a blank after the last column: same slots, values and coordinate bits. The
 * table has fields that only look fixed (a digit, letter or point right after a field that
 * starts with a blank, a fifth fraction digit, a plus sign, no digit before the point). */
TEST(MdlBlock, FixedColumnAtomLinesReadAsTheGeneralReading) {
    const char *const heads[] = {
        "   15.0880   10.7980   23.5470   N",  "  -15.0880  -10.7980  -23.5470   C",
        "    0.0000    0.0000    0.0000   O",  "   -0.0001    0.0001   -0.0000   S",
        "99999.9999-9999.9999-1234.5678   C",  "    1.2345    2.3456    3.4567Cl  ",
        "   15.0880123.456789    0.0000   C", "   15.088012345.6789    0.0000   C",
        "    1.0000    2.0000    3.0000A  C",
        "   +1.0000    2.0000    3.0000   C",
        "     .1234    2.0000    3.0000   C",  "    1.23456   2.0000    3.0000   C",
        "    7.1000    8.2000    9.3000   D",  "   10.0000   -2.5000    1.2500  Ph",
    };
    const std::string tail = " 0  0  0  0  0  0  0  0  0  0  0  0";
    auto general = [](std::string head) {
        for (size_t at = 0; at < 30; at += 10)
            if (head[at] == ' ') head[at] = '\t';
        return head;
    };
    std::vector<std::string> fixedLines, generalLines;
    for (const char *h : heads) {
        fixedLines.push_back(std::string(h) + tail + "\n");
        generalLines.push_back(general(h) + tail + " \n");
    }
    /* the same path for both: E_FILE names it */
    struct Seen {
        std::string dump;
        std::vector<float> xyz;
    };
    auto readText = [](TempFile &f, const std::string &text) {
        f.write(text);
        Recorder rec;
        std::vector<Seen> seen;
        readAll(f.path, rec, [&](EnsP ep) {
            Seen one{slotDump(ep), {}};
            PropAccess pac;
            TSinitPac(&pac, nullptr);
            if (TSgetPropertyAccess((PropCode)A_XYZ, &ep->a, nullptr, &pac))
                for (ChemobjP cp : atomsOf(ep)) {
                    const PropValue &v = cp->pval[pac.slot];
                    for (uint32_t c = 0; c < v.fv.size && v.fv.elements; ++c) one.xyz.push_back(v.fv.elements[c]);
                }
            seen.push_back(one);
        });
        return seen;
    };
    TempFile f("", ".sdf");
    const std::vector<Seen> fixed = readText(f, molfile(fixedLines, {}) + "$$$$\n");
    const std::vector<Seen> other = readText(f, molfile(generalLines, {}) + "$$$$\n");
    ASSERT_EQ(fixed.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(fixed[0].dump, other[0].dump);
    ASSERT_EQ(fixed[0].xyz.size(), 3 * std::size(heads));
    ASSERT_EQ(other[0].xyz.size(), 3 * std::size(heads));
    /* bit for bit (-0 and 0 alike in the dump) */
    EXPECT_EQ(memcmp(fixed[0].xyz.data(), other[0].xyz.data(), fixed[0].xyz.size() * sizeof(float)), 0);
    EXPECT_FLOAT_EQ(fixed[0].xyz[0], 15.088f);
    EXPECT_FLOAT_EQ(fixed[0].xyz[13], -9999.9999f);
    EXPECT_TRUE(std::signbit(fixed[0].xyz[11]));
    /* a digit right after a field that starts with a blank goes on with its fraction */
    EXPECT_FLOAT_EQ(fixed[0].xyz[21], 15.0880123f);
    EXPECT_FLOAT_EQ(fixed[0].xyz[22], 45.6789f);
}

/* Writes every record of an SD file back as SD (all data items) and lets RDKit read both. */
TEST(MdlWrite, PubChemRecordsWrittenBackReadTheSameInRdkit) {
    std::string path = peerFile("rdkit/Regress/Data/mols.1000.sdf.gz");
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing";
    if (!havePeerPython()) GTEST_SKIP() << "python3 with rdkit missing";
    TempFile out("", ".sdf");
    Recorder rec;
    FileInfo *wf = TSopenFile(out.path.c_str(), "w", nullptr, 0, rec.sink());
    ASSERT_NE(wf, nullptr);
    int written = 0;
    readAll(path, rec, [&](EnsP ep) {
        std::string list;
        ControlP ctl = &ep->e;
        for (unsigned s = 0; s < ctl->status.pvslot_alloc; ++s) {
            PropDesc &pd = ctl->propdesc[s];
            if (pd.ref && (pd.status & PD_VALID) && (pd.ref->pflags & PFLAG_SYNTHETIC)) list += std::string(pd.ref->bio.name) + " ";
        }
        WriteHint wh = wf->writehint;
        wh.positive_list = list.data();
        wh.negative_list = nullptr;
        wh.eolchars = nullptr;
        if (TSwriteRecord(wf, rec.sink(), &wh, ep)) ++written;
    });
    TScloseFile(wf, 1);
    EXPECT_EQ(written, 1000);
    std::vector<std::string> before = rdkitSummary(path), after = rdkitSummary(out.path);
    ASSERT_EQ(before.size(), after.size());
    int differ = 0;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i] && ++differ <= 3)
            ADD_FAILURE() << "record " << i + 1 << "\n before: " << before[i].substr(0, 600) << "\n after:  " << after[i].substr(0, 600);
    EXPECT_EQ(differ, 0);
}

}  // namespace

namespace {

const char *const kCdk = "cdk/storage/ctab/src/test/resources/org/openscience/cdk/io/";
const char *const kRxnDir = "rdkit/Code/GraphMol/ChemReactions/testData/";

int countRole(ReactionP rp, int role) {
    int n = 0;
    for (int i = 0; i < rp->nens; ++i)
        if (rp->ens[i] && static_cast<int>(rp->ens[i]->status.reaction) == role) ++n;
    return n;
}

/* Reads a reaction file under a scope; records and the reactions of the last record. */
struct ReactionRead {
    Recorder rec;
    int records = 0, failures = 0;
    std::vector<ReactionP> reactions;
    ReactionRead(const std::string &path, ReadScope scope) {
        FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, rec.sink());
        if (!fi) return;
        ReadHint rh = fi->readhint;
        rh.readscope = scope;
        for (int guard = 0; guard < 100; ++guard) {
            EnsP ep = nullptr;
            size_t before = rec.codes.size();
            if (!TSnextRecord(fi, rec.sink(), &rh, nullptr, &ep, nullptr)) {
                if (fi->status.eor == EOR_DATASET || (rec.codes.size() > before && rec.codes.back() == 26)) break;
                ++failures;
                continue;
            }
            ++records;
            if (ep && ep->R)
                reactions.push_back(reinterpret_cast<ReactionP>(ep->R->father));
            else if (ep)
                TSdestroyEns(ep, nullptr);
        }
        TScloseFile(fi, 1);
    }
    ~ReactionRead() {
        for (ReactionP rp : reactions) TSdestroyReaction(rp, nullptr, 0);
    }
};

TEST(MdlReactions, RxnFilesGiveRdkitsReactantAndProductCounts) {
    /* reactant, product and agent templates of AllChem.ReactionFromRxnFile (RDKit 2022.09) */
    struct Case {
        const char *file;
        int reactants, products, agents;
    };
    const Case cases[] = {{"AmideBond.rxn", 2, 1, 0},        {"SN2_FlagProd.retain.rxn", 2, 2, 0},
                          {"SN2_FlagProd.rxn", 2, 2, 0},     {"SN2_FlagReact.rxn", 2, 2, 0},
                          {"atomflags.rxn", 2, 1, 0},        {"cyclization1.rxn", 2, 1, 0},
                          {"cyclization2.rxn", 2, 1, 0},     {"github1950_1.rxn", 2, 1, 0},
                          {"github1950_2.rxn", 2, 1, 0},     {"github243.rxn", 1, 1, 0},
                          {"kekule_reaction.rxn", 1, 1, 0},  {"testRXNChirality.rxn", 1, 1, 0},
                          {"testRXNChiralityAgentV2000.rxn", 1, 1, 1}};
    for (const Case &c : cases) {
        std::string path = peerFile((std::string(kRxnDir) + c.file).c_str());
        if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing";
        ReactionRead mol(path, READ_MOL);
        EXPECT_EQ(mol.records, c.reactants + c.products + c.agents) << c.file;
        EXPECT_EQ(mol.failures, 0) << c.file;
        ReactionRead reac(path, READ_REAC);
        ASSERT_GE(reac.reactions.size(), 1u) << c.file;
        ReactionP rp = reac.reactions[0];
        EXPECT_EQ(countRole(rp, 1), 1) << c.file;
        EXPECT_EQ(countRole(rp, 2), 1) << c.file;
    }
}

TEST(MdlReactions, RxnWrittenAndReadBackByRdkit) {
    std::string path = peerFile((std::string(kRxnDir) + "AmideBond.rxn").c_str());
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing";
    ReactionRead reac(path, READ_REAC);
    ASSERT_EQ(reac.reactions.size(), 1u);
    ReactionP rp = reac.reactions[0];
    TempFile out("", ".rxn");
    Recorder rec;
    FileInfo *wf = TSopenFile(out.path.c_str(), "w", nullptr, 0, rec.sink());
    ASSERT_NE(wf, nullptr);
    WriteHint wh = wf->writehint;
    wh.write_end = WRITE_BLOCK_END;
    ASSERT_TRUE(TSwriteRecord(wf, rec.sink(), &wh, rp->ens[0]));
    EXPECT_EQ(wh.write_end, WRITE_BLOCK_END);
    TScloseFile(wf, 1);
    std::string text = readAll(out.path);
    EXPECT_EQ(text.compare(0, 5, "$RXN\n"), 0);
    if (!havePeerPython()) GTEST_SKIP() << "python3 with rdkit missing";
    auto lines = commandLines("/usr/bin/python3 -c \"from rdkit.Chem import AllChem; r=AllChem.ReactionFromRxnFile('" +
                              out.path + "'); print(r.GetNumReactantTemplates(), r.GetNumProductTemplates())\"");
    ASSERT_EQ(lines.size(), 1u);
    /* the two reactant blocks were read into one ensemble under this scope */
    EXPECT_EQ(lines[0], "1 1");
}

TEST(MdlReactions, RdFileWithDataFields) {
    std::string path = peerFile((std::string(kCdk) + "rdfile_oneRecord_rfmt_rxn_dataBlock.rdf").c_str());
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing";
    ReactionRead reac(path, READ_REAC);
    EXPECT_EQ(reac.failures, 0);
    ASSERT_EQ(reac.reactions.size(), 1u);
    ReactionP rp = reac.reactions[0];
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSneedValid(reinterpret_cast<PropCode>("X_*IDENTIFIER*"), rp->ens[0], nullptr, &pac));
    EXPECT_STREQ(reinterpret_cast<ChemobjP>(rp)->pval[pac.slot].s, "141");
    ASSERT_TRUE(TSneedValid(reinterpret_cast<PropCode>("X_*LONGMULTILINEDATUM*"), rp->ens[0], nullptr, &pac));
    std::string v = reinterpret_cast<ChemobjP>(rp)->pval[pac.slot].s;
    EXPECT_EQ(std::count(v.begin(), v.end(), '\t'), 2) << v;
}

TEST(MdlReactions, BrokenRdFilesFailCleanly) {
    /* Every broken file of the set reads without a crash or a leak (the sanitizers watch). The
       faults that the format's rules cover fail the record with their error; the others (line
       lengths, version mix-ups, component counts that still parse) are not errors of this reader. */
    struct Case {
        const char *file;
        int code; /* expected error, 0: none required, -1: the record fails without a message */
    };
    const Case cases[] = {{"rdfile_error_line1.rdf", 0},
                          {"rdfile_error_line2.rdf", 0},
                          {"rdfile_error_line3_mfmt_rireg.rdf", 0},
                          {"rdfile_error_line3_notMfmt_NotRfmt.rdf", 0},
                          {"rdfile_error_line3_rmft_nonsense.rdf", 0},
                          {"rdfile_error_line4_mfmt_rxn.rdf", 0},
                          {"rdfile_error_line4_rfmt_mol.rdf", 0},
                          {"rdfile_error_line8_componentCounts_oneDigit.rdf", 0},
                          {"rdfile_error_line8_componentCounts_oneDigitOneLetter.rdf", -1},
                          {"rdfile_error_line9_mfmt_noMEnd.rdf", 0},
                          {"rdfile_error_line10_molfile_lineStartsWithDollarSign.rdf", 0},
                          {"rdfile_error_line33_inconsistentCtabVersion.rdf", 0},
                          {"rdfile_error_line40_invalidCtabVersion.rdf", 0},
                          {"rdfile_error_line56_rxnfile_countsDontMatchMolfiles.rdf", 0},
                          {"rdfile_error_line57_datumExpected.rdf", 143},
                          {"rdfile_error_line58_dtypeExpected.rdf", 42},
                          {"rdfile_error_line58_dtypeValueExpected.rdf", 143},
                          {"rdfile_error_line59_plusSignExpected.rdf", 0},
                          {"rdfile_error_line60_datumLineWithMoreThan81Characters.rdf", 0}};
    for (const Case &c : cases) {
        std::string path = peerFile((std::string(kCdk) + c.file).c_str());
        if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing";
        for (ReadScope scope : {READ_MOL, READ_ENS, READ_REAC}) {
            ReactionRead reac(path, scope);
            if (c.code > 0) {
                EXPECT_TRUE(reac.rec.has(c.code)) << c.file;
            }
            if (c.code < 0) {
                EXPECT_GE(reac.failures, 1) << c.file;
            }
        }
    }
}

}  // namespace

namespace {

TEST(MdlReactions, ReactantsFormOneRecordUnderReadEns) {
    std::string path = peerFile((std::string(kRxnDir) + "AmideBond.rxn").c_str());
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing";
    Recorder rec;
    ReadHint rh{};
    std::vector<std::pair<unsigned long, unsigned long>> sizes;
    FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    rh = fi->readhint;
    rh.readscope = READ_ENS;
    TScloseFile(fi, 1);
    readAll(path, rec, [&](EnsP ep) { sizes.push_back({ep->a.n, ep->b.n}); }, &rh);
    /* the two reactant blocks (3 atoms, 2 bonds and 1 atom) in one ensemble, then the product */
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], (std::pair<unsigned long, unsigned long>{4, 2}));
    EXPECT_EQ(sizes[1], (std::pair<unsigned long, unsigned long>{3, 2}));
}

TEST(MdlReactions, LaterThreeDimensionalBlocksKeepNothingStale) {
    /* two 3D reactant blocks read into one ensemble: the bonds of the second block invalidate the
       coordinates of the first; nothing is written into a removed property (the sanitizers watch) */
    std::string block = "\n  test    01012523593D\n\n  2  1  0  0  0  0  0  0  0  0999 V2000\n" +
                        std::string("    0.0000    0.0000    0.5000 C   0  0  0  0  0  0  0  0  0  0  0  0\n") +
                        "    1.0000    0.0000    0.5000 O   0  0  0  0  0  0  0  0  0  0  0  0\n" +
                        "  1  2  2  0  0  0  0\nM  END\n";
    std::string rxn = "$RXN\n\n  test\n\n  2  1\n$MOL\n" + block + "$MOL\n" + block + "$MOL\n" + block;
    ReadHint rh{};
    rh.readscope = READ_ENS;
    rh.haddmode = H_IGNORE;
    Read r(rxn, ".rxn", &rh);
    ASSERT_EQ(r.ens.size(), 2u) << r.failures;
    EXPECT_EQ(r.ens[0]->a.n, 4u);
    EXPECT_EQ(r.ens[0]->b.n, 2u);
}

}  // namespace

namespace {

std::string writeOne(EnsP ep, Recorder &rec, int *ok, const char *path = nullptr, WriteHint *hint = nullptr) {
    TempFile out("", ".sdf");
    FileInfo *wf = TSopenFile(path ? path : out.path.c_str(), "w", nullptr, 0, rec.sink());
    if (!wf) {
        *ok = -1;
        return {};
    }
    if (path) TSsetFileFormat(wf, FILE_MOLFILE, rec.sink());
    WriteHint wh = hint ? *hint : wf->writehint;
    *ok = TSwriteRecord(wf, rec.sink(), &wh, ep);
    TScloseFile(wf, 1);
    return path ? std::string() : readAll(out.path);
}

TEST(MdlWrite, CountsLimitsAndUnwrittenAtoms) {
    /* 1,000 atoms do not fit the 3-column counts: refused with error 174 */
    EnsP big = TScreateEns(nullptr, 0);
    ASSERT_TRUE(TSaddAtomChain(1000, big, nullptr));
    PropAccess sym;
    TSinitPac(&sym, nullptr);
    ASSERT_TRUE(TSattachProp(A_SYMBOL, big, 1, nullptr, &sym));
    for (ChemobjP a = big->a.first; a; a = a->next) strcpy(a->pval[sym.slot].ss, "C");
    TSpacSetPropStatus(&sym, 1, PROP_ORIGIN_FILE, -1);
    Recorder rec;
    int ok = 0;
    writeOne(big, rec, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(rec.has(174)) << ::testing::PrintToString(rec.codes);
    TSdestroyEns(big, nullptr);
    /* a bond to a 3D point atom (not written) is not written either */
    Read r(molfile({atomLine(0, 0, 0, "C"), atomLine(1, 0, 0, "XX"), atomLine(2, 0, 0, "O")},
                   {"  1  2  1  0  0  0  0\n", "  1  3  1  0  0  0  0\n"}) +
           "$$$$\n");
    ASSERT_EQ(r.ens.size(), 1u) << r.failures;
    Recorder rec2;
    std::string text = writeOne(r.ens[0], rec2, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_NE(text.find("  2  1  0  0  0  0  0  0  0  0  1 V2000"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  1  2  1  0  0  0  0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("  0  1  0"), std::string::npos) << text;
}

TEST(MdlWrite, MetalBondsAndOpenAtomsAreWrittenBack) {
    /* Trimethyltin hydroxide without hydrogens: the processing after the read makes the four tin
       bonds complex; "*" is an atom of any kind. */
    Read r(molfile({atomLine(0, 0, 0, "Sn"), atomLine(1, 0, 0, "O"), atomLine(0, 1, 0, "C"), atomLine(-1, 0, 0, "C"),
                    atomLine(0, -1, 0, "C"), atomLine(2, 0, 0, "*")},
                   {"  1  2  1  0  0  0  0\n", "  1  3  1  0  0  0  0\n", "  1  4  1  0  0  0  0\n",
                    "  1  5  1  0  0  0  0\n", "  2  6  1  0  0  0  0\n"}) +
           "$$$$\n");
    ASSERT_EQ(r.ens.size(), 1u) << r.failures;
    Recorder rec;
    int ok = 0;
    std::string text = writeOne(r.ens[0], rec, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_NE(text.find("  6  5  0  0  0  0  0  0  0  0  1 V2000"), std::string::npos) << text;
    for (const char *bond : {"  1  2  1  0", "  1  3  1  0", "  1  4  1  0", "  1  5  1  0", "  2  6  1  0"})
        EXPECT_NE(text.find(std::string("\n") + bond), std::string::npos) << bond << "\n" << text;
    EXPECT_NE(text.find("    0.0000 *   0"), std::string::npos) << text;
    EXPECT_EQ(text.find("??"), std::string::npos) << text;
}

TEST(MdlRead, AromaticBondsGetKekuleOrdersAndTheChiralFlagStays) {
    /* Phenol written with aromatic bonds, without hydrogens, chiral flag set. */
    std::string text = molfile({atomLine(0, 1.4, 0, "C"), atomLine(1.2, 0.7, 0, "C"), atomLine(1.2, -0.7, 0, "C"),
                                atomLine(0, -1.4, 0, "C"), atomLine(-1.2, -0.7, 0, "C"), atomLine(-1.2, 0.7, 0, "C"),
                                atomLine(0, 2.8, 0, "O")},
                               {"  1  2  4  0\n", "  2  3  4  0\n", "  3  4  4  0\n", "  4  5  4  0\n", "  5  6  4  0\n",
                                "  6  1  4  0\n", "  1  7  1  0\n"});
    text.replace(text.find("999 V2000") - 18, 3, "  1");
    Read r(text + "$$$$\n");
    ASSERT_EQ(r.ens.size(), 1u) << r.failures;
    EnsP ep = r.ens[0];
    std::vector<int> orders;
    for (ChemobjP b = ep->b.first; b; b = b->next) orders.push_back(intProp(ep, b, B_ORDER));
    EXPECT_EQ(std::count(orders.begin(), orders.begin() + 6, 2), 3) << ::testing::PrintToString(orders);
    EXPECT_EQ(std::count(orders.begin(), orders.begin() + 6, 1), 3) << ::testing::PrintToString(orders);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_EQ(TSneedValid(E_CHIRAL, ep, nullptr, &pac), 1);
    EXPECT_EQ(reinterpret_cast<ChemobjP>(ep)->pval[pac.slot].ip.ip_x, 2);
    Recorder rec;
    int ok = 0;
    std::string out = writeOne(ep, rec, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_NE(out.find("  7  7  0  0  1  0  0  0  0  0  1 V2000"), std::string::npos) << out;
}

TEST(MdlWrite, ASecondRecordMakesTheFileAnSdFile) {
    Read r(molfile({atomLine(0, 0, 0, "C")}, {}) + "$$$$\n" + molfile({atomLine(0, 0, 0, "N")}, {}) + "$$$$\n" +
           molfile({atomLine(0, 0, 0, "O")}, {}) + "$$$$\n");
    ASSERT_EQ(r.ens.size(), 3u) << r.failures;
    auto write = [&](size_t n, const char *mode, const std::string &path) {
        Recorder rec;
        FileInfo *wf = TSopenFile(path.c_str(), mode, nullptr, 0, rec.sink());
        if (!wf) return false;
        TSsetFileFormat(wf, FILE_MOLFILE, rec.sink());
        bool ok = true;
        for (size_t i = 0; i < n; ++i) ok = TSwriteRecord(wf, rec.sink(), nullptr, r.ens[i]) && ok;
        TScloseFile(wf, 1);
        return ok;
    };
    auto dollars = [](const std::string &t) {
        size_t n = 0;
        for (size_t p = t.find("$$$$"); p != std::string::npos; p = t.find("$$$$", p + 1)) ++n;
        return n;
    };
    TempFile one("", ".mol"), three("", ".mol");
    ASSERT_TRUE(write(1, "w", one.path));
    EXPECT_EQ(dollars(readAll(one.path)), 0u);
    ASSERT_TRUE(write(3, "w", three.path));
    std::string t = readAll(three.path);
    EXPECT_EQ(dollars(t), 3u) << t;
    EXPECT_EQ(t.substr(t.size() - 5), "$$$$\n");
    /* Appending to a molfile of one record separates the two. */
    ASSERT_TRUE(write(1, "a", one.path));
    EXPECT_EQ(dollars(readAll(one.path)), 2u) << readAll(one.path);
    Read back(readAll(one.path));
    EXPECT_EQ(back.ens.size(), 2u);
}

TEST(MdlWrite, WriteErrorsAreReported) {
    FILE *full = fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "/dev/full missing";
    Read r(molfile({atomLine(0, 0, 0, "C")}, {}) + "$$$$\n");
    ASSERT_EQ(r.ens.size(), 1u);
    FileInfo *fi = TSnewFileInfo(0);
    fi->fp = full;
    fi->fmt = FILE_MOLFILE;
    fi->writable = 1;
    Recorder rec;
    EXPECT_EQ(TSwriteRecord(fi, rec.sink(), nullptr, r.ens[0]), 0);
    EXPECT_TRUE(rec.has(39));
    fclose(full);
    fi->fp = nullptr;
    TSdestroyFileInfo(fi);
}

TEST(MdlPostRead, FilePropertiesAndPositions) {
    std::string one = molfile({atomLine(0, 0, 0, "C"), atomLine(1, 0, 0, "O")}, {"  1  2  2  0  0  0  0\n"});
    Read r(one + "$$$$\n" + one + "$$$$\n");
    ASSERT_EQ(r.ens.size(), 2u);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSneedValid(E_FILE, r.ens[1], nullptr, &pac));
    PropValue *f = reinterpret_cast<ChemobjP>(r.ens[1])->pval[pac.slot].c.fields;
    ASSERT_NE(f, nullptr);
    int frec = TSgetNamedFieldIndex(pac.ps, "FREC"), lrec = TSgetNamedFieldIndex(pac.ps, "LREC"),
        line = TSgetNamedFieldIndex(pac.ps, "LINE"), format = TSgetNamedFieldIndex(pac.ps, "FORMAT");
    EXPECT_EQ(f[frec].l, 2);
    EXPECT_EQ(f[lrec].l, 2);
    EXPECT_EQ(f[line].l, 10); /* the second record begins on line 10 */
    EXPECT_STREQ(f[format].s, "MDL");
}

}  // namespace

namespace {

TEST(MdlReactions, MoleculeRecordsOfRdFiles) {
    /* "$MFMT $MIREG n" records hold one molecule each; the third record is a reaction */
    std::string path = peerFile((std::string(kCdk) + "rdfile_fourRecords_mol_mol_rxn_mol.rdf").c_str());
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "peer file missing";
    Recorder rec;
    std::vector<std::string> idents;
    std::vector<unsigned long> atoms;
    int failures = 0;
    readAll(path, rec, [&](EnsP ep) {
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        const char *id = TSneedValid(E_IDENT, ep, nullptr, &pac) ? reinterpret_cast<ChemobjP>(ep)->pval[pac.slot].s : nullptr;
        idents.push_back(id ? id : "");
        atoms.push_back(ep->a.n);
    }, nullptr, &failures);
    EXPECT_EQ(failures, 0);
    ASSERT_GE(idents.size(), 3u);
    EXPECT_EQ(idents[0], "141");
    EXPECT_EQ(idents[1], "142");
    for (unsigned long n : atoms) EXPECT_GT(n, 0u);
}

}  // namespace
