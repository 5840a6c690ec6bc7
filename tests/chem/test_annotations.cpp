// Atom and bond annotations of drawings, count-constraint ranges, and the colour properties.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chem/chemfix.h"
#include "kvor.h"
#include "support/registry_env.h"

namespace {

// Maps a null result to a visible text, since building a std::string from a null pointer is
// undefined. The switches are passed on in the order of the parameters.
std::string atom_text(AtomP ap, int charge, int stereo, int radical, int search, int isotope, int flags) {
    char buf[256];
    char *r = TSatomAnnotation(buf, sizeof buf, ap, charge, stereo, radical, search, isotope, flags);
    return r ? r : "<null>";
}

std::string bond_text(BondP bp, int stereo) {
    char buf[256];
    char *r = TSbondAnnotation(buf, sizeof buf, bp, stereo);
    return r ? r : "<null>";
}

TEST(AtomAnnotation, ChargeRadicalIsotope) {
    // C(3-, doublet), 13C, D, N+, O2-, Fe3+
    ChemMol m({{6, -3}, {6, 0, 13}, {1, 0, 2}, {7, 1}, {8, -2}, {26, 3}}, {});
    m.set(A_RADICAL, [](size_t i) { return i == 0 ? 2 : 0; });
    // The charge comes first, then the radical mark. With the charge switch at 0, as in the next
    // check, only the mark is left.
    EXPECT_EQ(atom_text(m.atoms[0], 1, 7, 1, 1, 1, 1), "3-^");
    EXPECT_EQ(atom_text(m.atoms[0], 0, 7, 1, 1, 1, 1), "^");
    EXPECT_EQ(atom_text(m.atoms[1], 1, 7, 1, 1, 1, 1), "[13]");
    EXPECT_EQ(atom_text(m.atoms[1], 1, 7, 1, 1, 0, 1), "");
    // Deuterium gets no isotope text even with the isotope switch on, unlike 13C above.
    EXPECT_EQ(atom_text(m.atoms[2], 1, 7, 1, 1, 1, 1), "");
    EXPECT_EQ(atom_text(m.atoms[3], 1, 0, 0, 0, 0, 0), "+");
    // A charge of two repeats its sign, while three is written as digit and sign.
    EXPECT_EQ(atom_text(m.atoms[4], 1, 0, 0, 0, 0, 0), "--");
    EXPECT_EQ(atom_text(m.atoms[5], 1, 0, 0, 0, 0, 0), "3+");
    // A buffer too small is refused, never overrun.
    char small[4] = {'x', 'x', 'x', 'x'};
    // "3-^" needs four bytes with its terminator. Given three, the call returns null, leaves an
    // empty string and must not touch small[3], which still holds its marker.
    EXPECT_EQ(TSatomAnnotation(small, 3, m.atoms[0], 1, 0, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[3], 'x');
    EXPECT_NE(TSatomAnnotation(small, 4, m.atoms[0], 1, 0, 1, 0, 0, 0), nullptr);
    EXPECT_STREQ(small, "3-^");
}

TEST(AtomAnnotation, StereoFlagsAndSearch) {
    ChemMol m({{6}, {6}, {7}}, {{0, 1}, {1, 2}});
    m.set(A_CIPSTEREO, [](size_t i) { return i == 0 ? 1 : i == 1 ? -1 : 0; });
    m.set(A_DLSTEREO, [](size_t i) { return i == 0 ? -1 : 0; });
    m.set(A_LABSTEREO, [](size_t i) { return i == 0 ? 1 : 0; });
    m.set(A_FLAGS, [](size_t i) { return i == 2 ? 0x1 | 0x400 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x100000 : 0; });
    // Each set bit is an allowed count: 0xC has bits 2 and 3 and prints as 2-3, 0x1F has bits 0 to
    // 4 and prints with an open lower end as -4.
    m.set(A_LSEARCH, [](size_t i) { return i == 0 ? 0xC : i == 1 ? 0x1 : 0x1F; });
    m.set(A_VSEARCH, [](size_t i) { return i == 0 ? (int)0xFFFFFFE0u : 0; });
    m.set(A_RSEARCH, [](size_t i) { return i == 0 ? 4 : i == 1 ? 5 : 9; });
    // The stereo argument is a bit mask. 7 shows all three descriptors, here R, L and P from the
    // CIP, DL and label properties; 1 in the next check leaves only R.
    EXPECT_EQ(atom_text(m.atoms[0], 1, 7, 1, 1, 1, 1), "RLP(L2-3)(V5-)(A)");
    EXPECT_EQ(atom_text(m.atoms[0], 1, 1, 1, 0, 1, 1), "R");
    EXPECT_EQ(atom_text(m.atoms[1], 1, 7, 1, 1, 1, 1), "S(L0)(R!A)");
    EXPECT_EQ(atom_text(m.atoms[2], 1, 7, 1, 1, 1, 1), "*<F>/a/b/g#3|^||_||<||>|(L-4)");
    // Flags switched off: only the search text remains.
    EXPECT_EQ(atom_text(m.atoms[2], 1, 7, 1, 1, 1, 0), "(L-4)");
}

TEST(SearchBitRange, Ranges) {
    ChemMol m({{6}}, {});
    struct C {
        uint32_t bits;
        const char *text;
    } cases[] = {{0, ""}, {0xC, "(L2-3)"}, {0x1, "(L0)"}, {0x1F, "(L-4)"}, {0xFFFFFFE0u, "(L5-)"},
                 {0x80000000u, "(L31)"}, {0x22, "(L1-5)"}, {0xFFFFFFFFu, "(L-31)"}};
    // Only the lowest and highest set bits count: 0x22 has bits 1 and 5 and prints as 1-5, the gap
    // between them unseen.
    for (const C &c : cases) {
        m.set(A_LSEARCH, [&](size_t) { return (int)c.bits; });
        PropAccess pac;
        ASSERT_EQ(TSneed(A_LSEARCH, m.ep, 0, nullptr, &pac), 1);
        char buf[32];
        ASSERT_NE(TSprintSearchBitRange(buf, sizeof buf, 'L', &pac, m.atoms[0]), nullptr);
        EXPECT_STREQ(buf, c.text) << c.bits;
    }
    PropAccess pac;
    ASSERT_EQ(TSneed(A_LSEARCH, m.ep, 0, nullptr, &pac), 1);
    // The loop left all bits set, whose text "(L-31)" needs seven bytes with its terminator, so
    // five are refused.
    char tiny[5];
    EXPECT_EQ(TSprintSearchBitRange(tiny, sizeof tiny, 'L', &pac, m.atoms[0]), nullptr);
}

TEST(BondAnnotation, StereoAndSearch) {
    ChemMol m({{6}, {6}, {6}, {6}}, {{0, 1, 2}, {1, 2, 1}, {2, 3, 1, BTYPE_HBOND}});
    m.set(B_CIPSTEREO, [](size_t i) { return i == 0 ? -1 : i == 2 ? 1 : 0; });
    m.set(B_CTSTEREO, [](size_t i) { return i == 0 ? 1 : 0; });
    m.set(B_LABSTEREO, [](size_t i) { return i == 0 ? -1 : 0; });
    m.set(B_RSEARCH, [](size_t i) { return i == 1 ? 8 : i == 2 ? 10 : 0; });
    // the pair (lowest, highest) in two 16-bit halves; -1 first: none
    auto pair = [](int lo, int hi) { return (int)(((uint32_t)(uint16_t)hi << 16) | (uint16_t)lo); };
    // pair(1, 2) packs to 0x00020001 and prints as O1-2; equal halves print one number, O2.
    m.set(B_BSEARCH, [&](size_t i) { return i == 0 ? pair(1, 2) : i == 1 ? pair(2, 2) : pair(-1, 3); });
    // Stereo mask again: 7 shows E, trans and M, 2 only the cis/trans word, 0 none. The search
    // text does not depend on it.
    EXPECT_EQ(bond_text(m.bonds[0], 7), "E:trans:M(O1-2)");
    EXPECT_EQ(bond_text(m.bonds[0], 2), "trans(O1-2)");
    EXPECT_EQ(bond_text(m.bonds[0], 0), "(O1-2)");
    EXPECT_EQ(bond_text(m.bonds[1], 7), "(SD)(O2)");
    EXPECT_EQ(bond_text(m.bonds[2], 7), "(DA)");  // stereo only on normal bonds
    char small[4];
    EXPECT_EQ(TSbondAnnotation(small, sizeof small, m.bonds[0], 7), nullptr);
    EXPECT_STREQ(small, "");
}

TEST(Colours, AtomColoursIndicesAndBondColours) {
    ChemMol m({{8}, {8}, {7}, {0}, {6}, {6}}, {{0, 1}, {1, 2}, {4, 5}});
    m.set(A_TYPE, [](size_t i) { return i == 4 ? ATYPE_SUPER : i == 5 ? ATYPE_SEARCH : ATYPE_NORMAL; });
    auto colours = m.values(A_COLOR);
    ASSERT_EQ(colours.size(), 6u);
    const char *expect[] = {"red", "red", "deepskyblue", "ultraviolet", "green", "red"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(colours[i].s, expect[i]) << i;
    auto idx = m.values(A_COLIDX);
    ASSERT_EQ(idx.size(), 6u);
    // The second number is the colour's index in order of first appearance, the first counts the
    // atoms of that colour so far. Red is colour 1 and is met at atoms 0, 1 and 5, giving (1,1),
    // (2,1) and (3,1).
    std::vector<std::pair<int, int>> got;
    for (auto &v : idx) got.emplace_back(v.ix.e_nth, v.ix.e_idx);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}, {1, 3}, {1, 4}, {3, 1}}));
    auto bc = m.values(B_COLOR);
    ASSERT_EQ(bc.size(), 3u);
    ASSERT_EQ(bc[0].zv.size, 2u);
    EXPECT_STREQ(bc[0].zv.elements[0], "White");
    EXPECT_STREQ(bc[0].zv.elements[1], "White");
    // colorsplit on the second bond gives the atoms' colours
    m.set(B_FLAGS, [](size_t i) { return i == 1 ? 0x1000000 : 0; });
    // B_COLOR was computed before the flag was set, so a recalculation is asked for.
    bc = m.values(B_COLOR, PCF_RECALC);
    ASSERT_EQ(bc[1].zv.size, 2u);
    EXPECT_STREQ(bc[1].zv.elements[0], "red");
    EXPECT_STREQ(bc[1].zv.elements[1], "deepskyblue");
    EXPECT_STREQ(bc[2].zv.elements[0], "White");
}

}  // namespace
