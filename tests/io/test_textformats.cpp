// SMD 5, 441 and CHIRON: recognition, the writers' layouts (global section, record names, node
// symbols, query lists, display coordinates in their box, every section read back and copied by the
// skip; neighbour limits; left-out hydrogens, whole-number coordinates and wedge codes) and what the
// readers take back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/coordfmt.h"
#include "io/mdlcommon.h"
#include "io/textfmt_fixture.h"

using namespace textfmt_test;

namespace {

inline ChemobjP C(void *p) { return reinterpret_cast<ChemobjP>(p); }

/* Sets 2D coordinates of the atoms in list order. */
void place(EnsP ep, std::initializer_list<std::pair<float, float>> xy) {
    PropAccess pac;
    ASSERT_TRUE(TSattachProp(A_XY, ep, 1, nullptr, &pac));
    ChemobjP a = ep->a.first;
    for (auto &p : xy) {
        if (!a) break;
        a->pval[pac.slot].fp = FPair{p.first, p.second};
        a = a->next;
    }
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
}

/* The data lines of an SMD sub-block or block (after its header line). */
std::vector<std::string> smdBlock(const std::string &text, const std::string &head) {
    std::vector<std::string> out;
    size_t p = text.find("\n" + head + "\n");
    if (p == std::string::npos) return out;
    p += head.size() + 2;
    while (p < text.size() && text[p] == ' ') {
        const size_t e = text.find('\n', p);
        out.push_back(text.substr(p + 1, e - p - 1));
        p = e + 1;
    }
    return out;
}

const char *k441Ethene =
    "ident\nethene\ncomment\n2\n"
    "   1   6  0  0 1   2  2\n"
    "   2   6  0  0 1   1  2\n"
    "   1    0.0000    0.0000    0.0000    0.0000\n"
    "   2    1.3000    0.0000    0.0000    0.0000\n";

}  // namespace

/* ---- SMD 5 ---- */

TEST(Smd5, RecognitionNeedsClosedSections) {
    EXPECT_EQ(formatOf("$GLOBAL\n/DEFAULT\n/END\n$END\n"), FILE_SMD);
    EXPECT_NE(formatOf("$GLOBAL\n/DEFAULT\n/END\n"), FILE_SMD);     // left open
    EXPECT_NE(formatOf("1 $GLOBAL\n$END\n"), FILE_SMD);              // no line tag
    EXPECT_NE(formatOf("$GLOBAL\n/DEFAULT\n$END\n/END\n"), FILE_SMD);  // crossed
}

TEST(Smd5, WriterLayoutAndNames) {
    EnsP a = smiles("[2H]C([3H])Cl"), b = smiles("C[N+](C)(C)C"), c = smiles("[CH3]");
    ASSERT_TRUE(a && b && c);
    // The third record has no identification or name: it is named by its number.
    TSzapProp(c, E_NAME, 0, 0, 0, nullptr);
    const std::string text = writeText({a, b, c}, FILE_SMD, ".smd");
    EXPECT_EQ(text.rfind("$GLOBAL\n/DEFAULT\n/END\n$END\n/MOLECULE ", 0), 0u) << text;
    EXPECT_EQ(count(text, "$GLOBAL"), 1);
    EXPECT_NE(text.find("/MOLECULE 3\n"), std::string::npos) << text;
    const auto nodes = smdBlock(text, ")ATOM");
    ASSERT_GE(nodes.size(), 4u);
    EXPECT_EQ(nodes[0], "1 H");  // deuterium
    EXPECT_EQ(nodes[2], "3 H");  // tritium
    EXPECT_NE(text.find(")CHARGE\n 2 +1\n)END\n"), std::string::npos) << text;
    EXPECT_NE(text.find(")ISOTOPE\n 1 2\n 3 3\n)END\n"), std::string::npos) << text;
    // Every file the writer makes is recognised, and reads back.
    EXPECT_EQ(formatOf(text), FILE_SMD);
    Records r;
    readText(text, ".smd", r);
    ASSERT_EQ(r.ens.size(), 3u);
    EXPECT_EQ(snapshot(r.ens[1]).atoms.size(), snapshot(b).atoms.size());
    EXPECT_EQ(ival(r.ens[1], nth(&r.ens[1]->a, 1), A_NOM_CHARGE), 1);
    EXPECT_EQ(ival(r.ens[0], nth(&r.ens[0]->a, 2), A_ISOTOPE), 3);
    for (EnsP e : {a, b, c}) TSdestroyEns(e, nullptr);
}

TEST(Smd5, QueryAtomsAndOtherTypes) {
    EnsP ep = smiles("CCCCC");
    ASSERT_NE(ep, nullptr);
    PropAccess type, si;
    ASSERT_TRUE(TSneed(A_TYPE, ep, 0, nullptr, &type));
    ASSERT_TRUE(TSattachProp(A_SEARCHINFO, ep, 1, nullptr, &si));
    nth(&ep->a, 1)->pval[type.slot].l = ATYPE_SEARCH;
    kvormdl::compoundField(&si, nth(&ep->a, 1), "type")->l = 4;
    nth(&ep->a, 2)->pval[type.slot].l = ATYPE_SEARCH;
    kvormdl::compoundField(&si, nth(&ep->a, 2), "type")->l = 2;
    PropValue *list = kvormdl::compoundField(&si, nth(&ep->a, 2), "list");
    ASSERT_TRUE(TSresizePropArray(list, 3, P_IVEC, nullptr));
    list->iv.elements[0] = 8, list->iv.elements[1] = 7, list->iv.elements[2] = 8;
    nth(&ep->a, 3)->pval[type.slot].l = ATYPE_SEARCH;  // no query data: a dummy
    nth(&ep->a, 4)->pval[type.slot].l = 16;            // a superatom: no node, no bond
    TSpacSetPropStatus(&si, 1, PROP_ORIGIN_FILE, -1);
    const std::string text = writeText({ep}, FILE_SMD, ".smd");
    const auto nodes = smdBlock(text, ")ATOM");
    ASSERT_EQ(nodes.size(), 16u) << text;  // the superatom left out
    EXPECT_EQ(nodes[1], "2 [F, CL, BR, I]");
    EXPECT_EQ(nodes[2], "3 [N O]");
    EXPECT_EQ(nodes[3], "4 DUMMY");
    EXPECT_EQ(smdBlock(text, ")BOND").size(), 12u);  // none of the superatom's four bonds
    TSdestroyEns(ep, nullptr);
}

TEST(Smd5, DamagedMoleculeLinesFailTheirRecordOnly) {
    // After a failed read the skip passes over the rest of the damaged molecule only.
    auto molecule = [](const char *name, const char *node2, const char *bond) {
        return std::string("/MOLECULE ") + name + "\n>NODE\n)ATOM\n 1 C\n" + node2 + "\n)END\n>END\n" +
               ">CONVENTION SIMPLE\n)BOND\n" + bond + "\n)END\n>END\n/END\n";
    };
    const struct {
        const char *what, *node2, *bond;
    } cases[] = {
        {"node without symbol", " 2", " 1 2 SIN"},
        {"node number twice", " 1 O", " 1 2 SIN"},
        {"bond to no node", " 2 O", " 1 3 SIN"},
        {"bond of unknown kind", " 2 O", " 1 2 QUA"},
        {"bond to itself", " 2 O", " 1 1 SIN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "$GLOBAL\n/DEFAULT\n/END\n$END\n" + molecule("damaged", c.node2, c.bond) +
                                 molecule("methanol", " 2 O", " 1 2 SIN");
        Records r;
        readText(text, ".smd", r);
        EXPECT_EQ(r.failed, 1);
        ASSERT_EQ(r.ens.size(), 1u);
        EXPECT_EQ(r.ens[0]->a.n, 2u);
    }
}

TEST(Smd5, DisplayCoordinatesFillTheBox) {
    struct Row {
        float x2;        // second atom, first at (0, 0)
        const char *c1;  // display coordinates of the atoms
        const char *c2;
    } rows[] = {
        {24.0f, "1 0 16380", "2 32760 16380"},  // 24 bond lengths wide: scaled by one half
        {2.0f, "1 13650 16380", "2 19110 16380"},  // centred in the box
    };
    for (const Row &row : rows) {
        EnsP ep = smiles("C.C");
        ASSERT_NE(ep, nullptr);
        place(ep, {{0, 0}, {row.x2, 0}});
        PropValue v{};
        v.d = 1.0;
        ASSERT_TRUE(TSensProp(E_STDBLE, ep, &v, nullptr, nullptr));
        const auto coords = smdBlock(writeText({ep}, FILE_SMD, ".smd"), ">DISPLAY_COORD");
        ASSERT_GE(coords.size(), 2u);
        EXPECT_EQ(coords[0], row.c1);
        EXPECT_EQ(coords[1], row.c2);
        TSdestroyEns(ep, nullptr);
    }
}

TEST(Smd5, EverySectionIsWrittenReadBackAndCopiedBySkip) {
    // A charged, labelled, radical structure with a drawing and bond flags fills every section.
    EnsP ep = smiles("[13CH3][N+](C)=C[CH2]");
    ASSERT_NE(ep, nullptr);
    const int n = static_cast<int>(ep->a.n);
    PropAccess xy, rad, fl;
    ASSERT_TRUE(TSattachProp(A_XY, ep, 1, nullptr, &xy));
    int k = 0;
    for (ChemobjP a = ep->a.first; a; a = a->next, ++k) a->pval[xy.slot].fp = FPair{k * 1.0f, (k % 2) * 0.5f};
    TSpacSetPropStatus(&xy, 1, PROP_ORIGIN_FILE, -1);
    // node numbers follow the atom list: the charged nitrogen, the labelled carbon, the last carbon
    int nitrogen = 0, labelled = 0, radical = 0;
    k = 1;
    for (const AtomRec &x : snapshot(ep).atoms) {
        if (x.charge == 1) nitrogen = k;
        if (x.isotope == 13) labelled = k;
        if (x.element == 6) radical = k;
        ++k;
    }
    ASSERT_TRUE(nitrogen && labelled && radical);
    ASSERT_TRUE(TSattachProp(A_RADICAL, ep, 1, nullptr, &rad));
    nth(&ep->a, radical - 1)->pval[rad.slot].l = 2;
    TSpacSetPropStatus(&rad, 1, PROP_ORIGIN_FILE, -1);
    ASSERT_TRUE(TSattachProp(B_FLAGS, ep, 1, nullptr, &fl));
    TSpacSetPropStatus(&fl, 1, PROP_ORIGIN_FILE, -1);
    const std::string text = writeText({ep, ep}, FILE_SMD, ".smd");
    const size_t first = text.find("/MOLECULE "), second = text.find("/MOLECULE ", first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    const std::string record = text.substr(first, second - first);
    size_t at = 0;
    const std::string charge = ")CHARGE\n " + std::to_string(nitrogen) + " +1\n)END\n",
                      isotope = ")ISOTOPE\n " + std::to_string(labelled) + " 13\n)END\n",
                      doublet = ")RADICAL\n " + std::to_string(radical) + " DOUBLET\n)END\n";
    for (const std::string &line : {std::string("/MOLECULE "), std::string("@SOURCE_PROG "), std::string("@SMD_VERSION 5.0\n"),
                                    std::string("@DATE "), std::string(">NODE\n"), std::string(")ATOM\n"), std::string(")END\n"),
                                    std::string(">END\n"), std::string(">CONVENTION SIMPLE\n"), std::string(")BOND\n"),
                                    std::string(")END\n"), charge, isotope, doublet, std::string(">DISPLAY_COORD\n"),
                                    std::string(">END\n"), std::string(">BOND_PIC\n>END\n"), std::string("/END\n")}) {
        const size_t p = record.find(line, at);
        ASSERT_NE(p, std::string::npos) << "missing or out of order: " << line << "\n" << record;
        at = p + 1;
    }
    EXPECT_EQ(static_cast<int>(smdBlock(record, ">DISPLAY_COORD").size()), n);

    // Read back: nodes, bonds, charge, isotope, radical and the drawing (in its box).
    Records r;
    readText(text, ".smd", r);
    ASSERT_EQ(r.ens.size(), 2u);
    EnsP back = r.ens[1];
    const Snapshot a = snapshot(ep), b = snapshot(back);
    ASSERT_EQ(b.atoms.size(), a.atoms.size());
    for (size_t i = 0; i < a.atoms.size(); ++i) {
        EXPECT_EQ(b.atoms[i].element, a.atoms[i].element) << i;
        EXPECT_EQ(b.atoms[i].charge, a.atoms[i].charge) << i;
        EXPECT_EQ(b.atoms[i].isotope, a.atoms[i].isotope) << i;
        EXPECT_TRUE(b.atoms[i].coords) << i;
    }
    EXPECT_EQ(b.bonds, a.bonds);
    EXPECT_EQ(ival(back, nth(&back->a, radical - 1), A_RADICAL), 2);
    EXPECT_EQ(ival(back, nth(&back->a, nitrogen - 1), A_RADICAL), 0);

    // The skip copies a record whole, every section and the file's global part with the first.
    Temp in(text, ".smd"), out("", ".smd");
    FileInfo *fi = TSopenFile(in.path.c_str(), "r", nullptr, 0, nullptr);
    FileInfo *fo = TSopenFile(out.path.c_str(), "w", nullptr, 0, nullptr);
    ASSERT_TRUE(fi && fo);
    EXPECT_EQ(TSskipSMD5File(fi, nullptr, 1, fo), 1);
    EXPECT_EQ(TSskipSMD5File(fi, nullptr, 1, fo), 1);
    EXPECT_EQ(TSskipSMD5File(fi, nullptr, 1, fo), 0);
    TScloseFile(fo, 1);
    TScloseFile(fi, 1);
    EXPECT_EQ(out.text(), text);
    TSdestroyEns(ep, nullptr);
}

/* ---- 441 ---- */

TEST(Format441, RecognitionFindsTwoOrThreeDimensions) {
    struct Row {
        std::string text;
        FileSubType subtype;
    } rows[] = {
        {k441Ethene, FILE_MOLECULE},
        {"i\nn\nc\n2\n   1   6  0  0 1   2  1\n   2   6  0  0 1   1  1\n   1 0 0 0.5 0\n   2 1 0 0 0\n",
         FILE_MOLECULE_3D},
        {"i\nn\nc\n2\n   1   6  0  0 1   2  1\n   2   6  0  0 1   1  1\n   1 0 0 0 0\n   2 1 0 -1 0\n",
         FILE_MOLECULE_3D},
        {"i\nn\nc\n1\n   1   6  0  0 0\n   1 0 0 0 0\n", FILE_MOLECULE},
    };
    for (const Row &r : rows) {
        FileSubType st = FILE_VOLUME;
        EXPECT_EQ(formatOf(r.text, &st), FILE_441) << r.text;
        EXPECT_EQ(st, r.subtype) << r.text;
    }
    EXPECT_NE(formatOf("i\nn\nc\n2 3\n   1   6  0  0 1   2  1\n"), FILE_441);
    FileSubType st;
    EXPECT_EQ(TSgetFileFormatFromSuffix("x.3D", &st), FILE_441);
    EXPECT_EQ(st, FILE_MOLECULE_3D);
}

TEST(Format441, ReadsBondsOnceAndStopsWhereTheInputDoes) {
    Records r;
    readText(std::string(k441Ethene) + "i\nn\nc\n1\n   1   8  0 -1 0\n   1 0 0 0 0\n" +
                 "i\nshort\nc\n2\n   1   6  0  0 1   2  1\n   2   6  0  0 1   1  1\n",
             ".441", r);
    ASSERT_EQ(r.ens.size(), 3u);
    ASSERT_EQ(r.ens[0]->b.n, 1u);  // listed at both atoms, one double bond
    EXPECT_EQ(ival(r.ens[0], r.ens[0]->b.first, B_ORDER), 2);
    EXPECT_EQ(sval(r.ens[0], C(r.ens[0]), E_NAME), "ethene");
    EXPECT_EQ(ival(r.ens[1], r.ens[1]->a.first, A_NOM_CHARGE), -1);
    EXPECT_EQ(r.ens[2]->b.n, 1u);
    PropAccess xy;
    EXPECT_FALSE(TSneedValid(A_XY, r.ens[2], nullptr, &xy) && r.ens[2]->a.first->pval[xy.slot].fp.fp_x != 123456.0f);
    // Two neighbours announced, three pairs listed: a syntax error.
    Recorder rec;
    Records bad;
    readText(std::string(k441Ethene) + "i\nn\nc\n2\n   1   6  0  0 2   2  1   2  1   2  1\n   2   6  0  0 0\n", ".441",
             bad, READ_ENS, 0, rec.sink());
    EXPECT_EQ(bad.ens.size(), 1u);
    EXPECT_TRUE(rec.has(42));
    // A skip after the first record over a count beyond any file takes the rest as one record.
    Temp f(std::string(k441Ethene) + "i\nn\nc\n9223372036854775807\n   1   8  0 -1 0\n", ".441");
    FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(TSskip441File(fi, nullptr, 0, nullptr), 1);
    EXPECT_EQ(TSskip441File(fi, nullptr, 0, nullptr), 1);
    EXPECT_EQ(fi->status.eof, 1);
    TScloseFile(fi, 1);
}

TEST(Format441, WritesAtMostFourNeighbours) {
    EnsP ep = smiles("ClP(Cl)(Cl)(Cl)Cl");
    ASSERT_NE(ep, nullptr);
    const std::string text = writeText({ep}, FILE_441, ".441");
    // the phosphorus line: number, element, 0, charge, 4 neighbours
    EXPECT_NE(text.find("\n   2  15  0  0 4   1  1   3  1   4  1   5  1\n"), std::string::npos) << text;
    TSdestroyEns(ep, nullptr);
}

/* ---- CHIRON ---- */

namespace {

std::string cifLine(const char *sym, int num, double q, int x, int y, std::initializer_list<int> nbs,
                    const char *codes = "******") {
    long p[6] = {0, 0, 0, 0, 0, 0};
    int i = 0;
    for (int n : nbs) p[i++] = n;
    char buf[200];
    snprintf(buf, sizeof buf, "%-2.2s     %3d 0 0   0 %7.3f   0 0 %4d %4d  500 %3ld %3ld %3ld %3ld %3ld %3ld %s\n", sym,
             num, q, x, y, p[0], p[1], p[2], p[3], p[4], p[5], codes);
    return buf;
}

}  // namespace

TEST(Chiron, DoubleBondsAsRepeatedNeighboursAndChargedSymbols) {
    const std::string record = "ethene\n(no reference)\n0\n3\n" + cifLine("C", 1, 0, 0, 0, {2, 2}) +
                               cifLine("C", 2, 0, 1, 0, {1, 1, 3}) + cifLine("N+", 3, 0, 2, 0, {2}) + "1\ncaption\n0\n";
    Records r;
    readText(record + "ion\n(ref)\n0\n1\n" + cifLine("Na", 1, 1, 0, 0, {}) + "0\n2\nx\ny\n", ".cif", r);
    ASSERT_EQ(r.ens.size(), 2u);  // the single-atom record is read once the file is known
    EnsP ep = r.ens[0];
    ASSERT_EQ(ep->b.n, 2u);
    EXPECT_EQ(ival(ep, ep->b.first, B_ORDER), 2);
    EXPECT_EQ(ival(ep, nth(&ep->a, 2), A_NOM_CHARGE), 1);
    PropAccess sym;
    ASSERT_TRUE(TSneedValid(A_SYMBOL, ep, nullptr, &sym));
    EXPECT_EQ(kvorcoord::shortText(nth(&ep->a, 2)->pval[sym.slot]), "N");
    EXPECT_EQ(ival(r.ens[1], r.ens[1]->a.first, A_NOM_CHARGE), 1);
    // A file that opens with a single atom is not taken for CHIRON by its content.
    EXPECT_NE(formatOf("ion\n(ref)\n0\n1\n" + cifLine("Na", 1, 1, 0, 0, {}) + "0\n0\n"), FILE_CIF);
    // Skipping the first record leaves the reader at the second.
    Temp f(record + record, ".cif");
    FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(TSskipCIFFile(fi, nullptr, 0, nullptr), 1);
    int len = 0;
    EXPECT_STREQ(TSgetFileLine(&len, fi), "ethene\n");
    TScloseFile(fi, 1);
}

TEST(Chiron, WriterLeavesPlainHydrogensOutAndRoundsCoordinates) {
    EnsP ep = smiles("[2H]C([H])(C)O");
    ASSERT_NE(ep, nullptr);
    ASSERT_EQ(ep->a.n, 9u);
    place(ep, {{0, 0}, {1.6f, -0.4f}, {2.5f, 1.0f}, {3.0f, 0}, {4.0f, 0}, {5, 5}, {6, 6}, {7, 7}, {8, 8}});
    const std::string text = writeText({ep}, FILE_CIF, ".cif");
    // Deuterium, the two carbons and the oxygen: four atoms.
    EXPECT_NE(text.find("\n0\n4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("C        2 0 0   0   0.000   0 0    2    0  500"), std::string::npos) << text;
    EXPECT_NE(text.find("D        1 0 0   0   0.000   2 0"), std::string::npos) << text;
    TSdestroyEns(ep, nullptr);
}

TEST(Chiron, WedgesKeepTheirKindAndDirection) {
    EnsP ep = smiles("CC(F)(Cl)Br");
    ASSERT_NE(ep, nullptr);
    place(ep, {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {1, -1}});
    PropAccess fl;
    ASSERT_TRUE(TSattachProp(B_FLAGS, ep, 1, nullptr, &fl));
    // bond 2 (atoms 2-3) a plain wedge from the lower atom, bond 3 (2-4) a dashed one from the higher
    nth(&ep->b, 1)->pval[fl.slot].l = 32;
    nth(&ep->b, 2)->pval[fl.slot].l = 64 | 4;
    TSpacSetPropStatus(&fl, 1, PROP_ORIGIN_FILE, -1);
    const std::string text = writeText({ep}, FILE_CIF, ".cif");
    Records r;
    readText(text, ".cif", r);
    ASSERT_EQ(r.ens.size(), 1u) << text;
    EXPECT_EQ(ival(r.ens[0], nth(&r.ens[0]->b, 1), B_FLAGS), 32) << text;
    EXPECT_EQ(ival(r.ens[0], nth(&r.ens[0]->b, 2), B_FLAGS), 64 | 4) << text;
    TSdestroyEns(ep, nullptr);
}
