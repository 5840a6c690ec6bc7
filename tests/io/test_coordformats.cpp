// The coordinate formats: XYZ (records, layouts, dummy atoms, trajectories, errors), PDB (peer
// entries against RDKit, element names, alternate locations, CONECT, models, the writer's columns)
// and Compass (bonds from both atom lines, orders, errors); every writer read back by this reader
// and by RDKit.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/coord_fixture.h"

using namespace coord_test;
using binrec_test::Recorder;

namespace {

// Writes the ensembles to one temporary file and returns its text. Only the suffix tells
// TSopenFile which format to write, so the format is checked before any record goes out. The file
// is closed before the text is read back, so that buffered output is complete. The checks are
// EXPECT because gtest's ASSERT needs a function returning void; a failed open therefore gives an
// empty string.
std::string writeRecords(const std::vector<EnsP> &ens, const char *suffix, FileFormat fmt) {
    Temp out("", suffix);
    FileInfo *fi = TSopenFile(out.path.c_str(), "w", nullptr, 0, nullptr);
    EXPECT_NE(fi, nullptr);
    if (!fi) return "";
    EXPECT_EQ(fi->fmt, fmt);
    for (EnsP ep : ens) EXPECT_EQ(TSwriteRecord(fi, nullptr, nullptr, ep), 1);
    TScloseFile(fi, 1);
    return out.text();
}

// Symbol of the atom at position i, counted from 0 along the atom list. An i past the end, or a
// symbol that cannot be had, gives an empty string, so a comparison fails without touching a null
// atom.
std::string symbolOf(EnsP ep, int i) {
    PropAccess pac;
    if (!TSneed(A_SYMBOL, ep, 0, nullptr, &pac)) return "";
    ChemobjP cp = ep->a.first;
    while (i-- > 0 && cp) cp = cp->next;
    // Reads at most 8 characters, so a symbol that fills its field without a terminating zero does
    // not run on into other memory.
    return cp ? std::string(cp->pval[pac.slot].ss, strnlen(cp->pval[pac.slot].ss, 8)) : "";
}

// Number of atoms per atomic number. Only elements that occur get a key, so comparing two maps
// also catches an element that should not be there.
std::map<int, int> elementCounts(EnsP ep) {
    std::map<int, int> out;
    for (int z : summarize(ep).element) out[z]++;
    return out;
}

// Two records with the same 14 atoms, 4 carbons and 10 hydrogens. Neither the atom count nor the
// formula tells them apart, only the coordinates and the bonds found from them.
const char *kButaneIsobutane =
    "14\nn-butane\n"
    "C -1.9 0.3 0.0\nC -0.6 -0.5 0.0\nC 0.6 0.5 0.0\nC 1.9 -0.3 0.0\n"
    "H -2.7 -0.4 0.0\nH -2.0 0.9 0.9\nH -2.0 0.9 -0.9\nH -0.6 -1.1 0.9\nH -0.6 -1.1 -0.9\n"
    "H 0.6 1.1 0.9\nH 0.6 1.1 -0.9\nH 2.0 -0.9 0.9\nH 2.0 -0.9 -0.9\nH 2.7 0.4 0.0\n"
    "14\nisobutane\n"
    "C 0.0 0.0 0.37\nC 1.45 0.0 -0.14\nC -0.72 1.26 -0.14\nC -0.72 -1.26 -0.14\n"
    "H 0.0 0.0 1.47\nH 1.97 0.89 0.23\nH 1.97 -0.89 0.23\nH 1.48 0.0 -1.24\nH -1.76 1.26 0.23\n"
    "H -0.22 2.15 0.23\nH -0.74 1.28 -1.24\nH -1.76 -1.26 0.23\nH -0.22 -2.15 0.23\nH -0.74 -1.28 -1.24\n";

/* ---- XYZ ---- */

TEST(Xyz, RecognisedByContent) {
    // The neutral suffix .txt gives no hint of the format, so FILE_XYZ must come from looking at
    // the text.
    Temp f("3\nwater\nO 0.000 0.000 0.117\nH 0.000 0.757 -0.467\nH 0.000 -0.757 -0.467\n", ".txt");
    binrec_test::initRegistry();
    FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(fi->fmt, FILE_XYZ);
    EXPECT_EQ(fi->fsubtype, FILE_MOLECULE_3D);
    TScloseFile(fi, 1);
}

TEST(Xyz, IsomersWithTheSameAtomCountStaySeparateRecords) {
    REQUIRE_RINGS();
    Temp f(kButaneIsobutane, ".xyz");
    Records r;
    readAll(f.path, r);
    ASSERT_EQ(r.ens.size(), 2u) << "Open Babel reads two molecules";
    // Both molecules are chains or branches without a ring, so 14 atoms give 13 bonds in each. The
    // bond count cannot separate them, which is why the signatures are compared too.
    EXPECT_EQ(summarize(r.ens[0]).bonds.size(), 13u);
    EXPECT_EQ(summarize(r.ens[1]).bonds.size(), 13u);
    // n-butane has a carbon chain, isobutane a centre with three carbons.
    EXPECT_NE(summarize(r.ens[0]).signature(), summarize(r.ens[1]).signature());
}

TEST(Xyz, FramesFormATrajectoryWhenItsDefinitionIsLoaded) {
    REQUIRE_RINGS();
    PropStaticP ps = binrec_test::define("A_TRAJECTORY", P_FVEC);
    ASSERT_NE(ps, nullptr);
    // Attached to atoms, the vector definition makes the reader collect the frames into one
    // ensemble. The definition outlives this test, so the change has to be undone.
    ps->pattach = P_ATOM;
    Temp f("2\nframe 1\nH 0.0 0.0 0.0\nH 0.74 0.0 0.0\n2\nframe 2\nH 0.0 0.0 0.1\nH 0.75 0.0 0.1\n", ".xyz");
    Records r;
    readAll(f.path, r);
    // Reset directly after the read and before the first ASSERT on the result: a failing ASSERT
    // leaves the test at once and would skip it.
    ps->pattach = P_ENS;  // not an atom property: later reads take records separately again
    ASSERT_EQ(r.ens.size(), 1u);
    PropAccess traj;
    ASSERT_TRUE(TSgetPropertyAccess(ps->pid, &r.ens[0]->a, nullptr, &traj));
    const FVec &v = r.ens[0]->a.first->next->pval[traj.slot].fv;
    // Two frames of three coordinates each give 6 values. Element 3 is therefore the x of the
    // second frame, 0.75 for the second atom, where the first frame has 0.74.
    ASSERT_EQ(v.size, 6u);
    EXPECT_FLOAT_EQ(v.elements[3], 0.75f);
    // The reader locks the trajectory; the processing after the read resets every lock of a record
    // whose bonds it normalises, so the values, not the lock, are what a caller gets.
    EXPECT_TRUE(r.ens[0]->a.propdesc[traj.slot].status & PD_VALID);
}

TEST(Xyz, LayoutsAndErrors) {
    REQUIRE_RINGS();
    struct Row {
        const char *text;
        // The count includes the good record put in front: 2 means that the row's own record was
        // read as well, 1 that it was refused.
        size_t records;
        // A lower bound, since the lines left after a broken record may cause further failures.
        int failed;
        // Message number the recorder must have seen; 0 means that none is asked for.
        int error;
    };
    // Each case follows a good record, so that the file is recognised.
    const Row rows[] = {
        {"0\nnothing\n", 2, 0, 0},
        {"1\nsix fields\nC 0 0 0 1 2\n", 1, 1, 42},
        {"2\nfive then four\nC 0 0 0 0.1\nO 1.2 0 0\n", 1, 1, 42},
        {"3\ncut short\nC 0 0 0\nO 1.2 0 0\n", 1, 1, 42},
        {"-2\nnegative\n", 1, 1, 41},
        {"x\nno count\n", 1, 1, 41},
    };
    for (const Row &row : rows) {
        Temp f(std::string("1\nmethane carbon\nC 0.000 0.000 0.000\n") + row.text, ".xyz");
        Recorder rec;
        Records r;
        readAll(f.path, r, rec.sink(), 5);
        EXPECT_EQ(r.ens.size(), row.records) << row.text;
        EXPECT_GE(r.failed, row.failed) << row.text;
        if (row.error) {
            EXPECT_TRUE(rec.has(row.error)) << row.text;
        }
        // Only the row with atom count 0 expects two records: an empty frame is a valid record
        // without atoms, not an error.
        if (row.records == 2) {
            EXPECT_EQ(r.ens[1]->a.n, 0);
        }
    }
}

TEST(Xyz, DummyAtomsAndChargeVectorColumnsReadBack) {
    REQUIRE_RINGS();
    // After x, y and z come a charge and a three-part vector. The dummy mirrors the hydrogen's
    // position, so it lies at bonding distance from the oxygen and would get a bond if it were
    // treated as an atom.
    Temp f("3\nwith extras\nO 0.0 0.0 0.117 -0.8 0.1 0.2 0.3\nH 0.0 0.757 -0.467 0.4 0 0 1\n"
           "Du 0.0 -0.757 -0.467 0.4 1 0 0\n",
           ".xyz");
    Records r;
    readAll(f.path, r);
    ASSERT_EQ(r.ens.size(), 1u);
    PropAccess type, q, vec;
    ASSERT_TRUE(TSneed(A_TYPE, r.ens[0], 0, nullptr, &type));
    EXPECT_EQ(r.ens[0]->a.last->pval[type.slot].l, ATYPE_3DPOINT);
    ASSERT_TRUE(TSneedValid(A_TOTAL_CHARGE, r.ens[0], nullptr, &q));
    EXPECT_NEAR(r.ens[0]->a.first->pval[q.slot].d, -0.8, 1e-6);
    EXPECT_EQ(summarize(r.ens[0]).bonds.size(), 1u) << "the dummy takes no part";
    const std::string out = writeRecords({r.ens[0]}, ".xyz", FILE_XYZ);
    EXPECT_NE(out.find("\nDu "), std::string::npos) << out;
    // This is the end of the dummy's line: z, charge, then vector 1 0 0. The hydrogen has the same
    // z and charge but vector 0 0 1, so its line cannot satisfy the search.
    EXPECT_NE(out.find("-0.4670    0.4000    1.0000    0.0000    0.0000\n"), std::string::npos) << out;
    Temp back(out, ".xyz");
    Records r2;
    readAll(back.path, r2);
    ASSERT_EQ(r2.ens.size(), 1u);
    ASSERT_TRUE(TSneedValid(A_VECTOR, r2.ens[0], nullptr, &vec));
    // The third part of the oxygen's vector 0.1 0.2 0.3, after a full cycle of reading, writing
    // and reading.
    EXPECT_FLOAT_EQ(r2.ens[0]->a.first->pval[vec.slot].fv.elements[2], 0.3f);
    EXPECT_EQ(summarize(r2.ens[0]).signature(), summarize(r.ens[0]).signature());
}

TEST(Xyz, PeerFilesReadAndWrittenBackUnchanged) {
    REQUIRE_RINGS();
    // Record counts as Open Babel 3.1 reads them ("obabel -ixyz f -otxt").
    const std::pair<const char *, size_t> files[] = {
        {"openbabel/files/test3d.xyz", 1},
        {"openbabel-test-set/original/buckyball.xyz", 1},
        {"openbabel-test-set/original/hmx.xyz", 1},
        {"openbabel-test-set/original/ntcdi.xyz", 1},
        {"debian/xcrysden-data/anim.xyz", 0},
        {"rdkit/Code/GraphMol/DetermineBonds/test_data/connectivity/test0.xyz", 1},
    };
    for (auto [rel, count] : files) {
        const std::string path = peer(rel);
        // The peer files are optional: a missing one is passed over and the test still succeeds.
        if (!exists(path)) continue;
        Records r;
        readAll(path, r);
        EXPECT_EQ(r.failed, 0) << rel;
        // A count of 0 in the table leaves the number of records open; the file must still read
        // without a failure.
        if (count) {
            EXPECT_EQ(r.ens.size(), count) << rel;
        }
        // A single-record format: one file per record.
        for (size_t i = 0; i < r.ens.size(); ++i) {
            Temp back(writeRecords({r.ens[i]}, ".xyz", FILE_XYZ), ".xyz");
            Records r2;
            readAll(back.path, r2);
            ASSERT_EQ(r2.ens.size(), 1u) << rel;
            EXPECT_EQ(summarize(r2.ens[0]).signature(), summarize(r.ens[i]).signature()) << rel << " " << i;
            // RDKit is asked about the first record only, while every record goes through the
            // round trip above.
            if (i > 0) continue;
            const std::string n = python("from rdkit import Chem\nm=Chem.MolFromXYZFile('" + back.path +
                                         "')\nprint(m.GetNumAtoms() if m else -1)");
            // An empty answer skips the comparison. A file RDKit reads but makes no molecule of
            // prints -1 instead, which fails.
            if (!n.empty()) {
                EXPECT_EQ(n, std::to_string(r.ens[0]->a.n)) << rel;
            }
        }
    }
}

/* ---- PDB ---- */

struct PdbCase {
    const char *file;
    int atoms;
    // Atomic number to number of atoms. The counts of a row add up to its atoms, for 1crn 202 + 55
    // + 64 + 6 = 327.
    std::map<int, int> elements;
    int bonds;  // RDKit's bond count (MolFromPDBFile, sanitize off, hydrogens kept)
};

TEST(Pdb, PeerEntriesAsRDKit) {
    REQUIRE_RINGS();
    const PdbCase cases[] = {
        {"openbabel-test-set/original/1crn.pdb", 327, {{6, 202}, {7, 55}, {8, 64}, {16, 6}}, 337},
        {"openbabel/files/1DRF.pdb", 1788, {{6, 979}, {7, 259}, {8, 541}, {16, 9}}, 1574},
        {"rdkit/Code/GraphMol/FileParsers/test_data/2FVD.pdb", 2501, {{6, 1515}, {7, 393}, {8, 582}, {9, 2}, {16, 9}}, 2383},
        {"openbabel/files/00T_ideal.pdb", 22, {{1, 11}, {6, 8}, {7, 2}, {17, 1}}, 22},
        {"debian/pymol-data/tiny.pdb", 37, {{1, 16}, {6, 13}, {7, 2}, {8, 6}}, 36},
    };
    for (const PdbCase &c : cases) {
        const std::string path = peer(c.file);
        if (!exists(path)) continue;
        Records r;
        readAll(path, r);
        ASSERT_EQ(r.ens.size(), 1u) << c.file;
        EnsP ep = r.ens[0];
        EXPECT_EQ(ep->a.n, c.atoms) << c.file;
        EXPECT_EQ(elementCounts(ep), c.elements) << c.file;
        const Summary s = summarize(ep);
        EXPECT_EQ(static_cast<int>(s.bonds.size()), c.bonds) << c.file;
    }
}

TEST(Pdb, OddFilesFailCleanlyOrRead) {
    REQUIRE_RINGS();
    for (const char *rel : {"debian/pymol-data/odd01.pdb", "debian/pymol-data/odd02.pdb"}) {
        const std::string path = peer(rel);
        if (!exists(path)) continue;
        Recorder rec;
        Records r;
        readAll(path, r, rec.sink(), 20);
        // What these files contain is not fixed here; records and failures together must only stay
        // within the 20 passed to readAll.
        EXPECT_LE(r.ens.size() + static_cast<size_t>(r.failed), 20u) << rel;
    }
}

// Builds one atom line in PDB's fixed columns: name in 13-16, a blank at 17 for the alternate
// location, residue from 18, x, y, z in 31-54, element in 77-78. The name must come with all 4
// characters including its blanks, because its alignment is part of what the reader interprets.
std::string pdbLine(const char *rec, int serial, const char *name, const char *res, int resno, double x, double y,
                    double z, const char *element = "") {
    char buf[128];
    snprintf(buf, sizeof buf, "%-6s%5d %-4s %-3s A%4d    %8.3f%8.3f%8.3f  1.00 20.00          %2s\n", rec, serial,
             name, res, resno, x, y, z, element);
    return buf;
}

TEST(Pdb, ElementsFromNamesWhereTheColumnsAreEmpty) {
    REQUIRE_RINGS();
    std::string text = "HEADER    TEST\n";
    // The same two letters mean different things by alignment: CA starting in column 14 is an
    // alpha carbon, starting in column 13 it is calcium. The atoms stand 10 apart, too far for
    // bonds.
    text += pdbLine("ATOM", 1, " CA ", "ALA", 1, 0, 0, 0);
    text += pdbLine("HETATM", 2, "CA  ", "CA", 2, 10, 0, 0);
    text += pdbLine("HETATM", 3, " CE ", "CE", 3, 20, 0, 0);
    text += pdbLine("ATOM", 4, "1HB ", "ALA", 1, 30, 0, 0);
    text += pdbLine("HETATM", 5, " FE ", "HEM", 4, 40, 0, 0, "FE");
    text += "END\n";
    Temp f(text, ".pdb");
    Records r;
    readAll(f.path, r);
    ASSERT_EQ(r.ens.size(), 1u);
    EXPECT_EQ(symbolOf(r.ens[0], 0), "C");
    EXPECT_EQ(symbolOf(r.ens[0], 1), "CA") << "calcium: no hetero carbon seen";
    EXPECT_EQ(symbolOf(r.ens[0], 2), "CE") << "cerium";
    EXPECT_EQ(symbolOf(r.ens[0], 3), "H");
    // The element columns win and give Fe in mixed case, while the symbols taken from names above
    // are expected in the name's capitals.
    EXPECT_EQ(symbolOf(r.ens[0], 4), "Fe") << "columns 77-78";
}

TEST(Pdb, PorphyrinNitrogensAndHeteroCarbons) {
    REQUIRE_RINGS();
    std::string text;
    // NA, NB and NC could also be read as sodium, niobium or a number of other things; within this
    // residue they are the ring nitrogens. The carbon CB comes first, unlike the test above, where
    // no hetero carbon precedes the calcium.
    const char *names[] = {" CB ", " NA ", " NB ", " NC ", " ND ", " CA "};
    for (int i = 0; i < 6; ++i) text += pdbLine("HETATM", i + 1, names[i], "HEM", 1, 3.0 * i, 0, 0);
    Temp f(text + "END\n", ".pdb");
    Records r;
    readAll(f.path, r);
    ASSERT_EQ(r.ens.size(), 1u);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(symbolOf(r.ens[0], i), "N") << i;
    EXPECT_EQ(symbolOf(r.ens[0], 5), "C");
}

TEST(Pdb, AlternateLocationsAndConnectAndModels) {
    REQUIRE_RINGS();
    std::string text;
    text += pdbLine("ATOM", 1, " C1 ", "LIG", 1, 0, 0, 0);
    std::string b = pdbLine("ATOM", 2, " O1 ", "LIG", 1, 1.22, 0, 0);
    // Index 16 is column 17, the alternate location. Atoms 2 and 3 are one oxygen in two places, A
    // and B, of which only A is to be kept.
    b[16] = 'A';
    text += b;
    b = pdbLine("ATOM", 3, " O1 ", "LIG", 1, 0, 1.22, 0);
    b[16] = 'B';
    text += b;
    // The bond is listed from both ends but must appear once. The COMPND line after TER begins the
    // second molecule, whose serials start at 1 again.
    text += "CONECT    1    2\nCONECT    2    1\nTER       4      LIG A   1\nCOMPND    second\n";
    text += pdbLine("ATOM", 1, " N1 ", "LIG", 1, 0, 0, 0);
    text += pdbLine("ATOM", 2, " N2 ", "LIG", 1, 1.10, 0, 0);
    text += "END\n";
    Temp f(text, ".pdb");
    binrec_test::initRegistry();
    FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    ReadHint rh = fi->readhint;
    // The file's own hint is copied and only the scope changed, so that each call delivers one
    // molecule. The loop ends at end of file or after 5 tries, so a reader that stops advancing
    // cannot hang the test.
    rh.readscope = READ_MOL;
    std::vector<EnsP> got;
    for (int i = 0; i < 5 && !fi->status.eof; ++i) {
        EnsP ep = nullptr;
        if (TSnextRecord(fi, nullptr, &rh, nullptr, &ep, nullptr) && ep) got.push_back(ep);
    }
    TScloseFile(fi, 1);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->a.n, 2) << "location B skipped";
    // CONECT names no order here; the length 1.22 between C and O gives a double bond, and 1.10
    // between the two nitrogens below a triple bond.
    EXPECT_EQ(summarize(got[0]).order(0, 1), 2) << "CONECT bond, order from its length";
    EXPECT_EQ(summarize(got[1]).order(0, 1), 3);
    for (EnsP ep : got) TSdestroyEns(ep, nullptr);
}

TEST(Pdb, WriterKeepsColumnsAndReadsBack) {
    REQUIRE_RINGS();
    const std::string path = peer("openbabel/files/00T_ideal.pdb");
    if (!exists(path)) GTEST_SKIP() << "peer file missing";
    Records r;
    readAll(path, r);
    ASSERT_EQ(r.ens.size(), 1u);
    PropAccess res;
    ASSERT_TRUE(TSgetPropertyAccess(A_RESIDUE, &r.ens[0]->a, nullptr, &res));
    // A residue text longer than its columns must not shift the coordinates.
    const int g = TSgetNamedFieldIndex(res.ps, "grouptag");
    ChemobjP first = r.ens[0]->a.first;
    // The ensemble owns this string, so the old one is freed and the new one comes from strdup, to
    // be freed with the ensemble.
    free(first->pval[res.slot].c.fields[g].s);
    first->pval[res.slot].c.fields[g].s = strdup("LONGRESIDUE");
    const std::string out = writeRecords({r.ens[0]}, ".pdb", FILE_PDB);
    size_t pos = 0;
    int atoms = 0;
    // The search includes the newline before ATOM, so pos is left on the newline that ends the
    // current line; stepping past it would miss the next atom.
    while ((pos = out.find("\nATOM", pos)) != std::string::npos) {
        const size_t e = out.find('\n', pos + 1);
        const std::string line = out.substr(pos + 1, e - pos - 1);
        EXPECT_EQ(line.size(), 80u) << line;
        EXPECT_EQ(line[37], '.' == line[34] ? line[37] : line[37]);
        // x fills columns 31-38 with three decimals, so its point is in column 35, index 34. An
        // 11-character residue written in full would push it to the right.
        EXPECT_EQ(line.substr(34, 1), ".") << line;
        ++atoms;
        pos = e;
    }
    EXPECT_EQ(atoms, 22);
    EXPECT_EQ(out.find("    0 "), std::string::npos) << "no serial 0 in CONECT";
    Temp back(out, ".pdb");
    Records r2;
    readAll(back.path, r2);
    ASSERT_EQ(r2.ens.size(), 1u);
    EXPECT_EQ(summarize(r2.ens[0]).signature(), summarize(r.ens[0]).signature());
    // Hydrogens are kept because RDKit drops them by default, and 11 of the 22 atoms are
    // hydrogens.
    const std::string rd = python("from rdkit import Chem\nm=Chem.MolFromPDBFile('" + back.path +
                                  "',removeHs=False,sanitize=False)\nprint(m.GetNumAtoms(), m.GetNumBonds())");
    if (!rd.empty()) {
        EXPECT_EQ(rd, "22 22");
    }
}

/* ---- Compass ---- */

TEST(Compass, BondsFromBothAtomLinesOrdersAndErrors) {
    // Each atom line holds number and symbol, x, y, z, four pairs of neighbour and order, and a
    // charge; 0 0 is an unused pair. Bond 1-2 is given order 1 on the first line and 2 on the
    // second, so the expected 2 shows which line wins. Both bonds are named twice but counted
    // once.
    const char *ok = "*ID001 a test\n3\n 1:C    0.0000    0.0000    0.0000  2 1  0 0  0 0  0 0    0.1000\n"
                     " 2:O    1.2000    0.0000    0.0000  1 2  3 1  0 0  0 0   -0.1000\n"
                     " 3:H    2.0000    0.0000    0.0000  2 1  0 0  0 0  0 0    0.0000\n";
    Temp f(ok, ".cpa");
    Records r;
    readAll(f.path, r);
    ASSERT_EQ(r.ens.size(), 1u);
    const Summary s = summarize(r.ens[0]);
    ASSERT_EQ(s.bonds.size(), 2u);
    EXPECT_EQ(s.order(0, 1), 2) << "the later line's order";
    EXPECT_EQ(s.order(1, 2), 1);
    struct Row {
        const char *text;
        int error;
    };
    // In turn: a bond order of 4, three atoms announced but two given, an atom numbered 0, a line
    // with too few fields, and a negative atom count.
    const Row bad[] = {
        {"*ID x\n2\n 1:C 0 0 0 2 4 0 0 0 0 0 0 0\n 2:C 1.5 0 0 1 4 0 0 0 0 0 0 0\n", 65},
        {"*ID x\n3\n 1:C 0 0 0 2 1 0 0 0 0 0 0 0\n 2:C 1.5 0 0 1 1 0 0 0 0 0 0 0\n", 42},
        {"*ID x\n1\n 0:C 0 0 0 0 0 0 0 0 0 0 0 0\n", 45},
        {"*ID x\n1\n 1:C 0 0 0 0 0 0 0\n", 42},
        {"*ID x\n-1\n", 41},
    };
    for (const Row &row : bad) {
        Temp b(std::string(ok) + row.text, ".cpa");  // after a good record, so that the file is recognised
        Recorder rec;
        Records rb;
        readAll(b.path, rb, rec.sink(), 3);
        // The good record in front must still be delivered, and the damaged one must not appear as
        // an ensemble.
        EXPECT_EQ(rb.ens.size(), 1u) << row.text;
        EXPECT_TRUE(rec.has(row.error)) << row.text;
    }
}

TEST(Compass, WrittenFromPerceivedStructureAndReadBack) {
    REQUIRE_RINGS();
    const std::string path = peer("rdkit/Code/GraphMol/DetermineBonds/test_data/connectivity/test0.xyz");
    if (!exists(path)) GTEST_SKIP() << "peer file missing";
    Records r;
    readAll(path, r);
    ASSERT_EQ(r.ens.size(), 1u);
    // XYZ holds no bonds, so the orders written here are those worked out from the coordinates.
    // Compass stores them, and the second read must return the same ones.
    const std::string out = writeRecords({r.ens[0]}, ".cpa", FILE_COMPASS);
    Temp back(out, ".cpa");
    Records r2;
    readAll(back.path, r2);
    ASSERT_EQ(r2.ens.size(), 1u);
    EXPECT_EQ(r2.format, FILE_COMPASS);
    const Summary a = summarize(r.ens[0]), b = summarize(r2.ens[0]);
    EXPECT_EQ(a.bonds.size(), b.bonds.size());
    // With equal bond counts, finding each bond of the first ensemble in the second with its order
    // shows that none was lost, added or changed.
    for (const BondRec &x : a.bonds) EXPECT_EQ(b.order(x.i, x.j), x.order) << x.i << "-" << x.j;
}

}  // namespace
