// The element table row by row, the table-lookup atom properties, the atom-symbol grammar, search
// lists, the label merge and the tolerant double comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "chem/chemfix.h"
#include "kvor.h"
#include "support/registry_env.h"

namespace {

// Tests the chemistry library's element data and the routines that read it. The table tests
// compare eldata with rows written out as text and with group numbers computed from the layout of
// the periods; later tests build small ChemMol molecules and read computed properties back through
// a PropAccess slot. Where an error message matters, g_sink routes the library's report to record,
// which appends number and text to the shared g_reports. That vector outlives each test, so it has
// to be cleared before a call whose reports are counted.
std::vector<std::pair<int, std::string>> g_reports;
// Formats the row's text, a printf pattern, with the caller's arguments, so tests can compare the
// finished message. A null row is stored as number -1 with empty text, and vsnprintf cuts messages
// longer than 511 characters.
int record(ErrorFuncP, ErrorTxtP row, va_list args) {
    char buf[512];
    vsnprintf(buf, sizeof buf, row ? row->txt : "", args);
    g_reports.emplace_back(row ? row->num : -1, buf);
    return 0;
}
ErrorFunc g_sink = {record, ABORT_ABORT, OUTPUT_NOTHING};

// The normative rows: atomic number, symbol, group, period, valence-shell electrons, metal flag,
// weight, van der Waals radius, covalent radius, colour | standard valences.
const char *const kRows = R"(
1 H 1 1 1 0 1.0079 1.2 0.32 paleturquoise1 |1
2 He 18 1 2 0 4.0026 1.4 0.31 pink |0
3 Li 1 2 1 1 6.941 1.82 1.23 sienna1 |1
4 Be 2 2 2 1 9.01218 1.78 0.89 thistle |2
5 B 13 2 3 0 10.81 1.74 0.82 green |3
6 C 14 2 4 0 12.011 1.7 0.77 slategrey |4
7 N 15 2 5 0 14.0067 1.55 0.75 deepskyblue |3
8 O 16 2 6 0 15.9994 1.52 0.73 red |2
9 F 17 2 7 0 18.9984 1.47 0.72 maroon1 |1
10 Ne 18 2 8 0 20.179 1.54 0 violet |0
11 Na 1 3 1 1 22.98977 2.27 1.54 dodgerblue3 |1
12 Mg 2 3 2 1 24.305 2.22 1.36 forestgreen |2
13 Al 13 3 3 1 26.98154 2.16 1.18 azure2 |3
14 Si 14 3 4 0 28.086 2.1 1.16 goldenrod |4
15 P 15 3 5 0 30.97376 1.9 1.06 orange |3 5
16 S 16 3 6 0 32.06 1.8 1.02 yellow |2 4 6
17 Cl 17 3 7 0 35.453 1.75 0.99 green |1
18 Ar 18 3 8 0 39.948 1.88 0 violet |0
19 K 1 4 1 1 39.098 2.75 2.03 deeppink |1
20 Ca 2 4 2 1 40.08 2.57 1.74 azure2 |2
21 Sc 3 4 3 1 44.9559 2.56 1.44 azure2 |3
22 Ti 4 4 4 1 47.9 2.54 1.32 azure2 |4
23 V 5 4 5 1 50.9414 2.52 1.22 azure2 |
24 Cr 6 4 6 1 51.996 2.5 1.18 azure2 |
25 Mn 7 4 7 1 54.938 2.48 1.17 azure2 |
26 Fe 8 4 8 1 55.847 2.46 1.17 orange |
27 Co 9 4 9 1 58.9332 2.44 1.16 azure2 |
28 Ni 10 4 10 1 58.7 2.42 1.15 azure2 |
29 Cu 11 4 11 1 63.546 2.41 1.17 azure2 |1 2
30 Zn 12 4 2 1 65.38 2.4 1.25 azure2 |2
31 Ga 13 4 3 1 69.72 2.4 1.26 khaki |3
32 Ge 14 4 4 0 72.59 2.1 1.22 khaki |4
33 As 15 4 5 0 74.9216 1.85 1.23 sienna1 |3 5
34 Se 16 4 6 0 78.96 1.9 1.17 khaki |2
35 Br 17 4 7 0 79.904 1.85 1.14 peru |1
36 Kr 18 4 8 0 83.8 1.98 1.89 violet |0
37 Rb 1 5 1 1 85.4678 3.1 2.16 magenta |1
38 Sr 2 5 2 1 87.62 2.8 1.92 red |2
39 Y 3 5 3 1 88.9059 2.77 1.62 azure2 |3
40 Zr 4 5 4 1 91.22 2.74 1.45 azure2 |
41 Nb 5 5 5 1 92.9064 2.71 1.34 azure2 |
42 Mo 6 5 6 1 95.94 2.68 1.29 azure2 |
43 Tc 7 5 7 1 98.91 2.65 0 azure2 |
44 Ru 8 5 8 1 101.07 2.62 1.24 gold |
45 Rh 9 5 9 1 102.9055 2.59 1.25 gold |
46 Pd 10 5 10 1 106.4 2.56 1.28 gold |
47 Ag 11 5 11 1 107.868 2.52 1.34 azure2 |1
48 Cd 12 5 2 1 112.41 2.51 1.41 azure2 |
49 In 13 5 3 1 114.82 2.5 1.5 azure2 |
50 Sn 14 5 4 1 118.69 2.2 1.4 azure2 |
51 Sb 15 5 5 0 121.75 2.1 1.41 azure2 |
52 Te 16 5 6 0 127.6 2.06 1.37 khaki |
53 I 17 5 7 0 126.9045 1.98 1.33 violet |1
54 Xe 18 5 8 0 131.3 2.16 2.09 violet |
55 Cs 1 6 1 1 132.9054 2.62 2.35 plum2 |1
56 Ba 2 6 2 1 137.34 0 1.98 chartreuse |2
57 La 3 6 3 1 138.9055 0 1.69 turquoise |
58 Ce 19 6 4 1 140.12 0 1.65 turquoise |
59 Pr 19 6 4 1 140.9077 0 1.65 turquoise |
60 Nd 19 6 4 1 144.24 0 1.64 turquoise |
61 Pm 19 6 3 1 145.0 0 0 turquoise |
62 Sm 19 6 3 1 150.4 0 1.66 turquoise |
63 Eu 19 6 3 1 151.96 0 1.85 turquoise |
64 Gd 19 6 3 1 157.25 0 1.61 turquoise |
65 Tb 19 6 4 1 158.9254 0 1.59 turquoise |
66 Dy 19 6 4 1 162.5 0 1.59 turquoise |
67 Ho 19 6 3 1 164.9304 0 1.58 turquoise |
68 Er 19 6 3 1 167.26 0 1.57 turquoise |
69 Tm 19 6 3 1 168.9342 0 1.56 turquoise |
70 Yb 19 6 3 1 173.04 0 1.7 turquoise |
71 Lu 19 6 3 1 174.97 0 1.56 turquoise |
72 Hf 4 6 4 1 178.49 0 1.44 turquoise |
73 Ta 5 6 5 1 180.9479 0 1.34 azure2 |
74 W 6 6 6 1 183.85 0 1.3 azure2 |
75 Re 7 6 7 1 186.207 0 1.28 gold |
76 Os 8 6 8 1 190.2 0 1.26 azure2 |
77 Ir 9 6 9 1 192.22 0 1.26 gold |
78 Pt 10 6 10 1 195.09 0 1.29 gold |
79 Au 11 6 11 1 196.9665 1.37 1.34 gold |
80 Hg 12 6 2 1 200.59 0 1.44 gainsboro |2
81 Tl 13 6 3 1 204.37 0 1.55 pink |
82 Pb 14 6 4 1 207.2 0 1.54 azure2 |2 4
83 Bi 15 6 5 1 208.9804 2.4 1.52 pink |3 5
84 Po 16 6 6 1 209.0 0 1.53 pink |
85 At 17 6 7 1 210.0 0 0 pink |
86 Rn 18 6 8 0 222.0 0 0 violet |0
87 Fr 1 7 1 1 0 0 0 plum2 |1
88 Ra 2 7 2 1 226.0254 0 0 chatreuse |2
89 Ac 3 7 3 1 0 0 0 turquoise |
90 Th 20 7 4 1 232.0381 0 0 turquoise |
91 Pa 20 7 5 1 231.0359 0 0 turquoise |
92 U 20 7 6 1 238.029 0 0 turquoise |
93 Np 20 7 7 1 237.0482 0 0 turquoise |
94 Pu 20 7 7 1 0 0 0 turquoise |
95 Am 20 7 7 1 0 0 0 turquoise |
96 Cm 20 7 4 1 0 0 0 turquoise |
97 Bk 20 7 4 1 0 0 0 turquoise |
98 Cf 20 7 4 1 0 0 0 turquoise |
99 Es 20 7 3 1 0 0 0 turquoise |
100 Fm 20 7 3 1 0 0 0 turquoise |
101 Md 20 7 3 1 0 0 0 turquoise |
102 No 20 7 3 1 0 0 0 turquoise |
103 Lr 20 7 3 1 0 0 0 turquoise |
)";

// Reads kRows one line at a time. The columns before the bar are split at blanks; the part after
// it is compared as raw text, because a valence list can be empty or contain blanks, as in "3 5"
// for phosphorus.
TEST(ElementTable, EveryRowAsTranscribed) {
    std::istringstream in(kRows);
    std::string line;
    int z = 0;
    while (std::getline(in, line)) {
        // The raw string starts with a line break, so the first line read is empty. Skipping it
        // before the increment keeps z equal to the atomic number.
        if (line.empty()) continue;
        ++z;
        const size_t bar = line.find('|');
        std::istringstream f(line.substr(0, bar));
        int oz, group, row, shelle, metal;
        std::string sym, colour;
        double w, vdw, cov;
        f >> oz >> sym >> group >> row >> shelle >> metal >> w >> vdw >> cov >> colour;
        // A missing, doubled or misplaced row in kRows would pair every later row with the wrong
        // element, so the test stops here instead of going on.
        ASSERT_EQ(oz, z);
        // The table starts at index 0 with hydrogen, so element z is at z - 1: carbon, 6, is
        // eldata[5].
        const ElementData &el = eldata[z - 1];
        SCOPED_TRACE(sym);
        EXPECT_STREQ(el.symbol, sym.c_str());
        EXPECT_EQ(el.oz, oz);
        EXPECT_EQ(el.group, group);
        EXPECT_EQ(el.row, row);
        EXPECT_EQ(el.shelle, shelle);
        EXPECT_EQ(el.ismetal, metal);
        // Weights and radii are compared without a tolerance, so even a change in the last digit
        // of a table entry fails.
        EXPECT_EQ(el.wght, w);
        EXPECT_EQ(el.vdw, vdw);
        EXPECT_EQ(el.covrad, cov);
        EXPECT_STREQ(el.defcolor, colour.c_str());
        // EXPECT_STREQ tells a null pointer from an empty string, so elements without listed
        // valences, such as vanadium, need "" in the table and not null.
        EXPECT_STREQ(el.stdvalences, line.substr(bar + 1).c_str());
        EXPECT_EQ(el.cmsindex, 0);
        // The lookup takes the atomic number, not the index, and must return the address of the
        // table row itself, not of a copy.
        EXPECT_EQ(TSelementRecord(z), &el);
    }
    EXPECT_EQ(z, 103);
    // One more entry follows lawrencium and ends the table, with a null symbol and atomic number
    // 0.
    EXPECT_EQ(eldata[103].symbol, nullptr);
    EXPECT_EQ(eldata[103].oz, 0);
    EXPECT_EQ(eldata[103].defcolor, nullptr);
    // Numbers outside 1 to 103 give null. 104 in particular must not return the end entry, which
    // sits at index 103.
    EXPECT_EQ(TSelementRecord(0), nullptr);
    EXPECT_EQ(TSelementRecord(104), nullptr);
    EXPECT_EQ(TSelementRecord(-5), nullptr);
    // The values match the subshell capacities in filling order, 1s 2s 2p 3s 3p 4s 3d 4p and so on
    // up to 6p. They add up to 86, the electron count of radon.
    const int shells[15] = {2, 2, 6, 2, 6, 2, 10, 6, 2, 10, 6, 2, 14, 10, 6};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(shellelectrons[i], shells[i]);
}

// Groups after the current IUPAC numbering for the main groups and the transition metals, 19 and
// 20 for the lanthanides and actinides after La and Ac (independent of the table: from the block
// structure of the periodic system).
TEST(ElementTable, GroupsFollowThePeriodicSystem) {
    for (int z = 1; z <= 103; ++z) {
        int expect;
        // The two f-block ranges are taken out first because counting positions in the period does
        // not work for them. La (57) and Ac (89) stay outside and get group 3 from the last
        // formula below.
        if (z >= 58 && z <= 71) expect = 19;
        else if (z >= 90) expect = 20;
        else {
            // Atomic number of the first element of each period. The loop keeps the last start
            // that is not above z, so period counts from 0.
            static const int starts[] = {1, 3, 11, 19, 37, 55, 87};
            int period = 0;
            for (int p = 0; p < 7; ++p)
                if (z >= starts[p]) period = p;
            // Position in the period, counted from 1. Periods 2 and 3 jump over the ten
            // transition-metal groups: Al is 13 - 11 + 1 = 3, group 13. Periods 4 and 5 fill all
            // 18 groups: Br is 35 - 19 + 1 = 17. Period 6 has 14 lanthanides to subtract after La:
            // Hf is 72 - 55 + 1 = 18, group 4.
            int pos = z - starts[period] + 1;
            if (period == 0) expect = z == 1 ? 1 : 18;
            else if (period <= 2) expect = pos <= 2 ? pos : pos + 10;
            else if (period <= 4) expect = pos;
            else expect = pos <= 3 ? pos : pos - 14;
        }
        EXPECT_EQ(eldata[z - 1].group, expect) << eldata[z - 1].symbol;
    }
}

// Weights the table gives beside current standard values (derived from RDKit's periodic table),
// kept as expected differences: the table is normative for this system.
TEST(ElementTable, KnownDifferencesToCurrentWeights) {
    struct Diff {
        int z;
        double table, current;
    } diffs[] = {{6, 12.011, 12.011}, {1, 1.0079, 1.008}, {16, 32.06, 32.067}, {22, 47.9, 47.867},
                 {28, 58.7, 58.693}, {87, 0.0, 223.0}, {94, 0.0, 244.0}};
    for (const Diff &d : diffs) {
        EXPECT_EQ(eldata[d.z - 1].wght, d.table) << d.z;
        // Rounding differences between the two sources stay below 0.05; titanium, 47.9 against
        // 47.867, is the widest here. Where the table holds 0 the limit of 1000 lets the line
        // pass, and the exact check above pins the zero.
        EXPECT_NEAR(eldata[d.z - 1].wght, d.current, d.table == 0.0 ? 1000.0 : 0.05) << d.z;
    }
}

// Empties g_reports before each test of the fixture, so a count of one report cannot include
// messages left by an earlier test.
class TableProps : public ::testing::Test {
protected:
    void SetUp() override { g_reports.clear(); }
};

TEST_F(TableProps, IsotopeWeightsOnlyForHydrogenAndCarbon) {
    // D, H, 13C, 15N, 14C, 12C
    ChemMol m({{1, 0, 2}, {1}, {6, 0, 13}, {7, 0, 15}, {6, 0, 14}, {6}}, {});
    // For hydrogen and carbon the isotope number itself becomes the weight, 2.0 for D and 13.0 for
    // 13C. 15N keeps the table weight 14.0067, as do atoms with no isotope set.
    EXPECT_EQ(m.doubles(A_WEIGHT), (std::vector<double>{2.0, 1.0079, 13.0, 14.0067, 14.0, 12.011}));
    ChemMol plain({{1}, {6}}, {});
    EXPECT_EQ(plain.doubles(A_WEIGHT), (std::vector<double>{1.0079, 12.011}));
}

// The last three atoms have no table row and must read as zero in every column rather than fail.
TEST_F(TableProps, ColumnsAndElementsWithoutARow) {
    // Ba, Lu, La, Th, element 0, element 104, element 999
    ChemMol m({{56}, {71}, {57}, {90}, {0}, {104}, {999}}, {});
    // Here the zeros of Ba, Lu, La and Th come from the table itself, so a zero radius does not
    // tell whether the element has a row.
    EXPECT_EQ(m.doubles(A_VDW_RADIUS), (std::vector<double>{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(m.ints(A_IUPAC_GROUP), (std::vector<int>{2, 19, 3, 20, 0, 0, 0}));
    EXPECT_EQ(m.ints(A_PSE_ROW), (std::vector<int>{6, 6, 6, 7, 0, 0, 0}));
    EXPECT_EQ(m.ints(A_SHELLELECTRONS), (std::vector<int>{2, 3, 3, 4, 0, 0, 0}));
    EXPECT_EQ(m.doubles(A_COVALENCY_RADIUS), (std::vector<double>{1.98, 1.56, 1.69, 0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(m.doubles(A_WEIGHT), (std::vector<double>{137.34, 174.97, 138.9055, 232.0381, 0.0, 0.0, 0.0}));
}

// Calls TSgetTableProp directly with the access of a property it does not serve. It must return 0
// and report once, not leave a value behind silently.
TEST_F(TableProps, OtherDefinitionsAreAnInternalError) {
    ChemMol m({{6}}, {});
    PropAccess pac;
    ASSERT_EQ(TSattachProp(A_VALENCE, m.ep, 1, nullptr, &pac), 1);
    // The sink is set after the attach call, so only what TSgetTableProp reports is recorded.
    pac.errf = &g_sink;
    EXPECT_EQ(TSgetTableProp(&pac), 0);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].first, 30);
    EXPECT_EQ(g_reports[0].second, "Internal error in routine `TSgetTableProp' step 1");
}

// One input with its expected results: ok is the return value, the last three are the outputs.
// query switches on the symbols that are not plain elements.
struct SymbolCase {
    const char *text;
    int query;
    int ok, type, value, isotope;
};

TEST(AtomSymbols, OneTableOfCases) {
    // Letter case and outer blanks do not matter, but a blank inside does: "C l" fails. Plain
    // digits are taken as the atomic number without a check against the table, so "999" passes
    // while "-6" and "6a" fail. For brackets, "*" and "?" further text is tolerated, as in "(S" or
    // "?x", whereas "X", "XX" and "XXX" all differ.
    const SymbolCase cases[] = {
        {"Cl", 0, 1, ATYPE_NORMAL, 17, 0},      {"cl", 0, 1, ATYPE_NORMAL, 17, 0},
        {"CL", 1, 1, ATYPE_NORMAL, 17, 0},      {"  C \t", 0, 1, ATYPE_NORMAL, 6, 0},
        {"6", 0, 1, ATYPE_NORMAL, 6, 0},        {"999", 0, 1, ATYPE_NORMAL, 999, 0},
        {"0", 0, 1, ATYPE_NORMAL, 0, 0},        {"Y", 0, 1, ATYPE_NORMAL, 39, 0},
        {"y", 1, 1, ATYPE_NORMAL, 39, 0},       {"Lr", 0, 1, ATYPE_NORMAL, 103, 0},
        {"Xe", 1, 1, ATYPE_NORMAL, 54, 0},      {"Me", 1, 1, ATYPE_NORMAL, 6, 0},
        {"D", 1, 1, ATYPE_NORMAL, 1, 2},        {"d", 1, 1, ATYPE_NORMAL, 1, 2},
        {"T", 1, 1, ATYPE_NORMAL, 1, 3},        {"t", 1, 1, ATYPE_NORMAL, 1, 3},
        {"L", 1, 1, ATYPE_SEARCH, A_LIST, 0},   {"[C,N]", 1, 1, ATYPE_SEARCH, A_LIST, 0},
        {"{O}", 1, 1, ATYPE_SEARCH, A_LIST, 0}, {"(S", 1, 1, ATYPE_SEARCH, A_LIST, 0},
        {"X", 1, 1, ATYPE_SEARCH, A_HALOGEN, 0}, {"XX", 1, 1, ATYPE_SEARCH, A_HETERO, 0},
        {"~", 1, 1, ATYPE_SUPER, A_IGNORE, 0},  {"A", 1, 1, ATYPE_SEARCH, A_NOTH, 0},
        {"!C", 1, 1, ATYPE_SEARCH, A_NOTC, 0},  {"Q", 1, 1, ATYPE_SEARCH, A_NOTCH, 0},
        {"M", 1, 1, ATYPE_SEARCH, A_METAL, 0},  {"Z", 1, 1, ATYPE_SEARCH, A_PULL2, 0},
        {"*", 1, 1, ATYPE_OPEN, 1, 0},          {"*R1", 1, 1, ATYPE_OPEN, 1, 0},
        {"?", 1, 1, ATYPE_SEARCH, A_ANY, 0},    {"?x", 1, 1, ATYPE_SEARCH, A_ANY, 0},
        {"UNDEF", 1, 1, ATYPE_UNDEF, 1, 0},     {"undef", 1, 1, ATYPE_UNDEF, 1, 0},
        {"EPAIR", 1, 1, ATYPE_EPAIR, 1, 0},     {"LP", 1, 1, ATYPE_EPAIR, 1, 0},
        {":", 1, 1, ATYPE_EPAIR, 1, 0},         {"@", 1, 1, ATYPE_DELOCANCHOR, 1, 0},
        {"POLYMER", 1, 1, ATYPE_POLYMER, 1, 0}, {"poly", 1, 1, ATYPE_POLYMER, 1, 0},
        {"3DPOINT", 1, 1, ATYPE_3DPOINT, 1, 0}, {"Bq", 1, 1, ATYPE_3DPOINT, 1, 0},
        {"DU", 1, 1, ATYPE_3DPOINT, 1, 0},
        // without query symbols, and symbols that are nothing
        {"D", 0, 0, 0, 1, 0},                   {"T", 0, 0, 0, 1, 0},
        {"Me", 0, 0, 0, 1, 0},                  {"X", 0, 0, 0, 1, 0},
        {"*", 0, 0, 0, 1, 0},                   {"[C]", 0, 0, 0, 1, 0},
        {"Qq", 1, 0, 0, 1, 0},                  {"", 1, 0, 0, 1, 0},
        {"   ", 1, 0, 0, 1, 0},                 {"-6", 0, 0, 0, 1, 0},
        {"6a", 1, 0, 0, 1, 0},                  {"Cx", 1, 0, 0, 1, 0},
        {"C l", 1, 0, 0, 1, 0},                 {"XXX", 1, 0, 0, 1, 0},
    };
    for (const SymbolCase &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' query " + std::to_string(c.query));
        // The start value 77 shows whether the outputs are written. A failed decode is expected to
        // set them to 0, 1 and 0, not to leave them alone.
        int type = 77, value = 77, iso = 77;
        g_reports.clear();
        EXPECT_EQ(TSdecodeAtomSymbol(c.text, c.query, &type, &value, &iso, &g_sink), c.ok);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(iso, c.isotope);
        // Reports are counted for failures only, since a successful decode can report too: "Me"
        // does so below.
        if (!c.ok) {
            ASSERT_EQ(g_reports.size(), 1u);
            EXPECT_EQ(g_reports[0].first, 50);
        }
        // The output pointers and the error function are all optional; leaving them out must not
        // change the result.
        EXPECT_EQ(TSdecodeAtomSymbol(c.text, c.query, nullptr, nullptr, nullptr, nullptr), c.ok);
    }
    g_reports.clear();
    // A success that still reports, under 51 instead of 50. The message quotes the symbol without
    // its outer blanks but in the caller's letter case.
    TSdecodeAtomSymbol("  me ", 1, nullptr, nullptr, nullptr, &g_sink);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].first, 51);
    EXPECT_EQ(g_reports[0].second, "Element 'me' replaced by single carbon atom");
    g_reports.clear();
    TSdecodeAtomSymbol(" Qq ", 1, nullptr, nullptr, nullptr, &g_sink);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].second, "Element 'Qq' not identified - replaced by 'any atom'");
    // No symbol decodes as the second pull class's sibling; a huge number saturates.
    int value = 0;
    EXPECT_EQ(TSdecodeAtomSymbol("99999999999999999999", 0, nullptr, &value, nullptr, nullptr), 1);
    EXPECT_EQ(value, 2147483647);
    // Null text is an ordinary failure, like the empty string.
    EXPECT_EQ(TSdecodeAtomSymbol(nullptr, 1, nullptr, nullptr, nullptr, nullptr), 0);
}

// Decodes with query symbols switched on, so it also shows that none of them hides an element
// symbol, such as the one-letter Y, W or U.
TEST(AtomSymbols, EverySymbolOfTheTableRoundTrips) {
    for (int z = 1; z <= 103; ++z) {
        int type = 0, value = 0;
        EXPECT_EQ(TSdecodeAtomSymbol(eldata[z - 1].symbol, 1, &type, &value, nullptr, nullptr), 1);
        EXPECT_EQ(value, z);
        EXPECT_EQ(type, ATYPE_NORMAL);
    }
}

// Expected atomic numbers, negative for excluded elements. Where ok is 0, list holds what was
// decoded before the failure.
struct ListCase {
    const char *text;
    int ok;
    std::vector<int> list;
};

TEST(SearchLists, ElementsAndNegation) {
    // A "!" applies to every element after it, so "C,!N,O" gives 6, -7, -8. It has to stand inside
    // the brackets: "![C,N]" fails. Commas and blanks both separate, the brackets may be absent,
    // and an empty list is valid. "D" is refused here although it decodes as a single query
    // symbol.
    const ListCase cases[] = {
        {"[C,N,O]", 1, {6, 7, 8}},   {"[!C,N]", 1, {-6, -7}},     {"!C,N", 1, {-6, -7}},
        {"C,!N,O", 1, {6, -7, -8}},  {"{Cl Br}", 1, {17, 35}},     {"(8, 16)", 1, {8, 16}},
        {"[]", 1, {}},               {"![C,N]", 0, {}},            {"[C,Qq]", 0, {6}},
        {"[C,D]", 0, {6}},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.text);
        // A new molecule for each case, so no list from the previous case can remain in the
        // property.
        ChemMol m({{6}}, {});
        PropAccess pac;
        ASSERT_EQ(TSattachProp(A_SEARCHINFO, m.ep, 1, nullptr, &pac), 1);
        EXPECT_EQ(TSdecodeSearchList(c.text, m.atoms[0], &pac, nullptr), c.ok);
        const Compound &cpd = m.atoms[0]->pval[pac.slot].c;
        const int li = TSgetNamedFieldIndex(pac.ps, "list"), ti = TSgetNamedFieldIndex(pac.ps, "type");
        ASSERT_GE(li, 0);
        const IVec &iv = cpd.fields[li].iv;
        // Copies no more than the expected number of entries and never reads past the stored ones.
        // After a failure this compares just the leading part; the exact length and the type field
        // are checked for successes only.
        std::vector<int> got(iv.elements, iv.elements + std::min<size_t>(iv.size, c.list.size()));
        EXPECT_EQ(got, c.list);
        if (c.ok) {
            EXPECT_EQ(iv.size, c.list.size());
            EXPECT_EQ(cpd.fields[ti].l, A_LIST);
        }
    }
}

// A gap of 5e-8 at 1.0 counts as equal and one of 2e-7 does not. NaN ranks above everything,
// infinity included, and equals another NaN. Equal infinities need care because their difference
// is NaN.
TEST(DoubleComparison, ToleranceAndNaN) {
    struct C {
        double a, b;
        int r;
    } cases[] = {{1.0, 1.00000005, 0}, {1.0, 1.0000002, -1}, {1.0000002, 1.0, 1}, {2.0, 2.0, 0},
                 {INFINITY, INFINITY, 0}, {-INFINITY, 1.0, -1}, {NAN, 1.0, 1}, {1.0, NAN, -1},
                 {NAN, NAN, 0}, {NAN, INFINITY, 1}};
    for (const C &c : cases) EXPECT_EQ(TSqsortCompareDouble(&c.a, &c.b), c.r) << c.a << " " << c.b;
    // With plain comparisons NaN would look equal to every number, and qsort needs a consistent
    // order. The expected result is -1, 0, 2, 3, then the two NaNs.
    std::vector<double> v = {3.0, NAN, -1.0, NAN, 2.0, 0.0};
    qsort(v.data(), v.size(), sizeof(double), TSqsortCompareDouble);
    EXPECT_EQ(v[0], -1.0);
    EXPECT_EQ(v[3], 3.0);
    EXPECT_TRUE(std::isnan(v[4]) && std::isnan(v[5]));
}

// Molecule a holds labels 1 to 10, so the labels 1 to 3 of b must move up by 10.
TEST(Merges, LabelsOfBContinueAboveA) {
    ChemMol a({{6}, {6}, {6}, {6}, {6}, {6}, {6}, {6}, {6}, {6}}, {});
    ChemMol b({{8}, {8}, {8}}, {});
    PropAccess pa, pb;
    // Both label properties have to exist before the merge, which works through the two accesses
    // obtained here.
    ASSERT_EQ(TSneed(A_LABEL, a.ep, 0, nullptr, &pa), 1);
    ASSERT_EQ(TSneed(A_LABEL, b.ep, 0, nullptr, &pb), 1);
    ASSERT_EQ(merge_label(&pa, &pb), 1);
    std::vector<int> labels;
    for (ChemobjP cp = b.ep->a.first; cp; cp = cp->next) labels.push_back(cp->pval[pb.slot].l);
    EXPECT_EQ(labels, (std::vector<int>{11, 12, 13}));
    // The backup of b keeps the former labels with a minus sign, while that of a keeps its
    // unchanged labels as they are.
    EXPECT_EQ(b.ints(reinterpret_cast<PropCode>("A_LABEL%")), (std::vector<int>{-1, -2, -3}));
    EXPECT_EQ(a.ints(reinterpret_cast<PropCode>("A_LABEL%")), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // A backup property itself is never merged.
    PropAccess bk;
    ASSERT_EQ(TSneed(reinterpret_cast<PropCode>("A_LABEL%"), b.ep, 0, nullptr, &bk), 1);
    // Returns 1 for success but must leave the values alone; another shift or change of sign would
    // lose the former labels.
    EXPECT_EQ(merge_label(&pa, &bk), 1);
    EXPECT_EQ(b.ints(reinterpret_cast<PropCode>("A_LABEL%")), (std::vector<int>{-1, -2, -3}));
}

}  // namespace
