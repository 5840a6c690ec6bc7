// The SMILES reader: atoms, bonds, charges, isotopes, hydrogens, ring closures, query primitives,
// stereo marks, Kekulé orders of aromatic input, and its errors.
#include <gtest/gtest.h>

#include <fstream>

#include "io/smiles_util.h"
#include "support/registry_env.h"

namespace {

// The result is null when the reader refuses the text, so callers assert it before they
// dereference it. A nonzero noh keeps the implied hydrogens out of the ensemble, and check
// switches on the stricter test that turns down "*C".
EnsHolder decode(const std::string &s, int noh = 0, ErrorFuncP errf = nullptr, int check = 0) {
    return EnsHolder(TSdecodeSmiles(nullptr, s.c_str(), errf, check, noh, 0));
}

// Bonds to hydrogens count as well, so for a fully saturated molecule the sum equals the number of
// bonds. For aromatic input it shows whether Kekulé orders were assigned: benzene gives 6 C-H
// bonds, 3 single and 3 double ring bonds, hence 6 + 3 + 6 = 15.
int bondOrderSum(EnsP ep) {
    int n = 0;
    for (ChemobjP b = ep->b.first; b; b = b->next) n += intValue(b, B_ORDER);
    return n;
}

TEST(SmilesReader, CountsAtomsBondsAndHydrogens) {
    // The bond and order columns include the added hydrogens. For "C(.C)C" the dot inside the
    // branch cuts only the middle atom off, which leaves ethane and methane: 6 + 4 = 10 hydrogens
    // and 1 + 10 = 11 bonds.
    struct Case {
        const char *smiles;
        int heavy, hydrogens, bonds, ordersum;
    } cases[] = {
        {"CCO", 3, 6, 8, 8},
        {"[CH3][CH2]O", 3, 6, 8, 8},
        {"C(C)(C)(C)C", 5, 12, 16, 16},
        {"C.C", 2, 8, 8, 8},
        {"C(.C)C", 3, 10, 11, 11},
        {"C=1CCCCC=1", 6, 10, 16, 17},
        {"C1CCCCC=1", 6, 10, 16, 17},
        {"C1CCC1C1CC1", 7, 12, 20, 20},
        {"c1ccccc1", 6, 6, 12, 15},
        {"c1ccncc1", 6, 5, 11, 14},
        {"c1cc[nH]c1", 5, 5, 10, 12},
        {"O=c1cc[nH]cc1", 7, 5, 12, 15},
        {"[NH4+]", 1, 4, 4, 4},
        {"CC(=O)[O-]", 4, 3, 6, 7},
        {"[H][H]", 0, 2, 1, 1},
        {"C%10CC%10", 3, 6, 9, 9},
        {"c:1:c:c:c:c:c:1", 6, 6, 12, 15},  // ":" is an aromatic bond, with the hydrogens it implies
        {"c1:c:c:c:c:c1", 6, 6, 12, 15},
        {"c1ccc:2ccccc:2c1", 10, 8, 19, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.smiles);
        EnsHolder e = decode(c.smiles);
        // A failed ASSERT leaves the whole test, so the rows after it are not run; the EXPECT
        // checks below let the loop go on.
        ASSERT_TRUE(e);
        EXPECT_EQ(heavyCount(e.get()), c.heavy);
        EXPECT_EQ(hydrogenCount(e.get()), c.hydrogens);
        EXPECT_EQ((int)e->b.n, c.bonds);
        EXPECT_EQ(bondOrderSum(e.get()), c.ordersum);
    }
}

TEST(SmilesReader, NoHydrogenFlagKeepsHeavyAtomsOnly) {
    EnsHolder e = decode("CCO", 1);
    ASSERT_TRUE(e);
    EXPECT_EQ((int)e->a.n, 3);
    EXPECT_EQ((int)e->b.n, 2);
}

TEST(SmilesReader, ChargesAndIsotopes) {
    // Both values belong to the first atom of the text. A 0 means that no charge or isotope was
    // written, and repeated signs must read like a number: "[O--]" and "[O-2]" both give -2.
    struct Case {
        const char *smiles;
        int charge, isotope;
    } cases[] = {{"[13CH4]", 0, 13}, {"[NH4+]", 1, 0}, {"[O--]", -2, 0}, {"[O-2]", -2, 0},
                 {"[Fe+++]", 3, 0},  {"[Fe+3]", 3, 0}, {"[2H]C", 0, 2},   {"[Cl-]", -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.smiles);
        EnsHolder e = decode(c.smiles);
        ASSERT_TRUE(e);
        AtomP a = (AtomP)e->a.first;
        EXPECT_EQ(intValue((ChemobjP)a, A_NOM_CHARGE), c.charge);
        EXPECT_EQ(intValue((ChemobjP)a, A_ISOTOPE), c.isotope);
    }
}

TEST(SmilesReader, SyntaxErrorsAndUnclosedRings) {
    for (const char *bad : {"H", "Xx", "C1CC(", "CC)", "C==C", "C%1C", "[C", "C(C", "[13]", "C%", "C1CC1C1"}) {
        SCOPED_TRACE(bad);
        // A new log for each string keeps a code reported for an earlier one from satisfying the
        // check.
        ErrorLog log;
        EXPECT_FALSE(decode(bad, 0, &log.sink));
        EXPECT_TRUE(log.has(138) || log.has(204));
    }
    // Here the open ring is the sole error, so the code must be exactly 204, while the mixed list
    // above accepts either code.
    ErrorLog log;
    EXPECT_FALSE(decode("C1CC", 0, &log.sink));
    EXPECT_TRUE(log.has(204));
}

/* Atoms and bonds come from runs that keep the lists' defaults and labels: atoms that outgrow their
 * bond room while the ring table or the branch stack holds them, and properties attached part way
 * through the text, must leave every member complete and every link mutual. */
TEST(SmilesReader, GrownAtomsAndPropertiesAttachedMidText) {
    // Counts include the implied hydrogens. In the first row there are 8 heavy atoms and 10
    // hydrogens, so 18 atoms; S has 7 bonds, the C-C bond makes 8, and 10 bonds to hydrogen bring
    // the total to 18.
    struct Case {
        const char *smiles;
        int atoms, bonds;
    } cases[] = {
        {"[S]123(F)(F)(F)CC1.C2.C3", 18, 18},   // seven bonds on S, three of them ring closures
        {"C1CC[S]1(F)(F)(F)(F)F", 15, 15},       // S grows while it closes the ring
        {"CC[13CH2]C[C@@H](F)Cl", 17, 16},      // isotope and parity slots attached after some atoms
        {"CC/C=C/C(C)=C(\\C)C", 25, 24},      // bond directions attached after some bonds
        {"C[CH2+]C(C)(C)[C-]1C[Se]1", 21, 21},  // bracket hydrogens and charges between plain atoms
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.smiles);
        EnsHolder e = decode(c.smiles);
        ASSERT_TRUE(e);
        EnsP ep = e.get();
        EXPECT_EQ((int)ep->a.n, c.atoms);
        EXPECT_EQ((int)ep->b.n, c.bonds);
        // The atom list and the bond list have the same control type, so one loop can check both.
        for (ControlP ctl : {&ep->a, &ep->b}) {
            PropAccess label;
            TSinitPac(&label, nullptr);
            // The slot of the key property is looked up for each list, because the label is then
            // read straight from the value array of the member.
            ASSERT_TRUE(TSgetPropertyAccess(ctl->typeinfo->keyprop, ctl, nullptr, &label));
            int expected = 0;
            for (ChemobjP o = ctl->first; o; o = o->next) {
                // Labels must run 1, 2, 3 and so on in list order, without gaps or repeats, also
                // across members added in separate runs.
                EXPECT_EQ(o->pval[label.slot].l, ++expected);
                // A slot that is in use must lie within the value array of every member. Members
                // created before a property was attached are the ones at risk: with too short an
                // array, a direct read by slot would run past its end.
                for (int s = 0; s < (int)ctl->status.pvslot_alloc; ++s)
                    if (ctl->propdesc[s].ref) EXPECT_GT(o->pvslot_alloc, s) << "slot " << s << " missing";
            }
        }
        for (ChemobjP o = ep->b.first; o; o = o->next) {
            BondP b = (BondP)o;
            // This must hold before the loop below may index both ends of the bond.
            ASSERT_EQ(b->nbatoms, 2);
            for (int k = 0; k < 2; ++k) {
                AtomP a = b->atoms[k];
                EXPECT_EQ(a->control, &ep->a);
                // std::find returns the end pointer when the bond is missing, so inequality means
                // that the atom lists the bond that points to it.
                EXPECT_NE(std::find(a->bonds, a->bonds + a->nabonds, b), a->bonds + a->nabonds);
            }
        }
        // This is the reverse direction: each bond an atom lists must name that atom as one of its
        // two ends. Both loops together prove that the links are mutual.
        for (AtomP a : atomsOf(ep))
            for (int i = 0; i < a->nabonds; ++i)
                EXPECT_TRUE(a->bonds[i]->atoms[0] == a || a->bonds[i]->atoms[1] == a);
    }
    /* an atom after the first isotope reads none; a bond after the first direction has none */
    EnsHolder e = decode("C[13CH2]C", 1);
    ASSERT_TRUE(e);
    // With hydrogens left out, the vector indices follow the text, so atoms[1] is the labelled
    // carbon and atoms[2] the one after it.
    std::vector<AtomP> atoms = atomsOf(e.get());
    EXPECT_EQ(intValue((ChemobjP)atoms[1], A_ISOTOPE), 13);
    EXPECT_EQ(intValue((ChemobjP)atoms[2], A_ISOTOPE), 0);
}

TEST(SmilesReader, CompatibilityTest) {
    EXPECT_TRUE(TScheckSmilesCompatibility("CCO", 1));
    // Leading blanks are accepted, whereas a blank between two parts, as in "CC CC" below, is not.
    EXPECT_TRUE(TScheckSmilesCompatibility("  c1ccccc1", 1));
    for (const char *bad : {"1CC", "(C)", "*C", "HC", "C{C}", "C$C", "CjC", "CC CC", "Xx"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(TScheckSmilesCompatibility(bad, 1));
    }
    // The same text is refused with the check on and read with it off, where the star becomes an
    // open atom type.
    EXPECT_FALSE(decode("*C", 0, nullptr, 1));
    EnsHolder e = decode("*C");
    ASSERT_TRUE(e);
    EXPECT_EQ(intValue(e->a.first, A_TYPE), ATYPE_OPEN);
}

}  // namespace

namespace {

// A usearo of -1 leaves the parameters of the property definition as they are; 0 or 1 replaces
// them for this one write.
std::string roundTrip(const std::string &s, int usearo = -1) {
    EnsHolder e = decode(s);
    if (!e) return "<decode failed>";
    PropStaticP ps = TSgetPropDefinition((PropCode)E_SMILES, 0);
    // The definition is shared by all ensembles, so the old pointer must be put back before
    // returning, or later writes would use a pointer into the destroyed local text. The early
    // return on a failed decode comes before the change and needs no restoring.
    char *saved = ps->parameters;
    std::string text = usearo < 0 ? "" : usearo ? "usearo 1" : "usearo 0";
    if (usearo >= 0) ps->parameters = text.data();
    std::string out = smilesOf(e.get());
    ps->parameters = saved;
    return out;
}

TEST(SmilesWriter, Texts) {
    // Hydrogens bound to a heavy atom or written as water fold into it, but "[H][H]" and "[H+]"
    // have no heavy atom to take them and stay. In the last row the input reuses digit 1, while
    // the output numbers the rings upwards and needs the % form from the tenth on.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"OCC", "OCC"},
        {"[H]C([H])([H])C([H])([H])O[H]", "CCO"},
        {"CC(O)=O", "CC(=O)O"},
        {"C1=CC=CC=C1", "C1=CC=CC=C1"},
        {"[H][H]", "[H][H]"},
        {"C.[H][H]", "C.[H][H]"},
        {"[H]O[H]", "O"},
        {"[H+]", "[H+]"},
        {"[NH4+]", "[NH4+]"},
        {"[Fe+3]", "[Fe+3]"},
        {"C.O", "C.O"},
        {"[13CH4]", "[13CH4]"},
        {"C1CC1C1CC1C1CC1C1CC1C1CC1C1CC1C1CC1C1CC1C1CC1C1CC1", "C1CC1C2CC2C3CC3C4CC4C5CC5C6CC6C7CC7C8CC8C9CC9C%10CC%10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(roundTrip(c.in, 0), c.out);
    }
}

}  // namespace

namespace {

TEST(SmilesStereo, ReaderParitiesAndDirections) {
    // The atom column is a zero-based index, so 1 is the centre after the nitrogen. The numbered
    // forms match the plain ones: "@1" reads like "@" (-1) and "@2" like "@@" (1).
    struct Case {
        const char *smiles;
        int atom, parity;
    } centres[] = {{"N[C@@H](C)C(=O)O", 1, 1}, {"N[C@H](C)C(=O)O", 1, -1}, {"N[C@1H](C)C(=O)O", 1, -1},
                   {"N[C@2H](C)C(=O)O", 1, 1}};
    for (const Case &c : centres) {
        SCOPED_TRACE(c.smiles);
        EnsHolder e = decode(c.smiles);
        ASSERT_TRUE(e);
        EXPECT_EQ(intValue((ChemobjP)atomsOf(e.get())[c.atom], A_LABSTEREO), c.parity);
    }
    // In these rows 1 stands for opposite sides and -1 for the same side. A mark is read in
    // writing order, so "C(/F)=C/F" equals "F\C=C/F" and gives -1, although both of its marks are
    // slashes.
    struct Bond {
        const char *smiles;
        int descriptor;
    } bonds[] = {{"F/C=C/F", 1},        {"F/C=C\\F", -1},       {"C(/F)=C/F", -1},
                 {"C\\1=C/I.F1", 1},    {"C/1=C/I.F1", -1},       {"F\\C=C/1.I1", -1},
                 {"F/C=C/1.I1", 1}};  // directions written with a ring-opening digit count too
    for (const Bond &b : bonds) {
        // The descriptor must not depend on whether hydrogens are added to the double-bond
        // carbons.
        for (int noh : {0, 1}) {
            SCOPED_TRACE(std::string(b.smiles) + (noh ? " without hydrogens" : ""));
            EnsHolder e = decode(b.smiles, noh);
            ASSERT_TRUE(e);
            // Each string has just one double bond, and starting from 0 makes a missing descriptor
            // fail as well, since the table expects 1 or -1.
            int found = 0;
            for (ChemobjP o = e->b.first; o; o = o->next)
                if (intValue(o, B_ORDER) == 2) found = intValue(o, B_LABSTEREO);
            EXPECT_EQ(found, b.descriptor);
        }
    }
}

TEST(SmilesStereo, WrittenStereoReadsBackTheSame) {
    for (const char *s : {"F[C@H](Cl)Br", "F[C@@H](Cl)Br", "[C@@H](F)(Cl)Br", "C1CC[C@H](F)CC1Cl", "F/C=C/F",
                          "F/C=C\\F", "C(/F)=C/Cl", "N[C@@H](C)C(=O)O", "C[C@]12CCC(=O)C=C1CC[C@@H]1[C@@H]2CC[C@]2(C)[C@H]1CC[C@@H]2O"}) {
        SCOPED_TRACE(s);
        EnsHolder e = decode(s);
        ASSERT_TRUE(e);
        std::string w = smilesOf(e.get());
        // Without this check, a writer that dropped all stereo would still pass the comparison
        // below, because its plain text would read back unchanged.
        EXPECT_NE(w.find_first_of("@/\\"), std::string::npos) << w;
        EnsHolder back = decode(w);
        ASSERT_TRUE(back) << w;
        // The second text is compared with the first written one, not with the input, since the
        // writer may choose another atom order or notation.
        EXPECT_EQ(smilesOf(back.get()), w);
    }
}

}  // namespace

namespace {

TEST(SmilesReader, InvalidPeerSmilesAreRefused) {
    /* openbabel/files/invalid-smiles.txt: every non-blank line is refused with error 138 or 204 */
    std::ifstream in(std::string(KVOR_SHARED_DIR) + "/data/peers/openbabel/files/invalid-smiles.txt");
    // An absent data file skips the test instead of failing it.
    if (!in) GTEST_SKIP() << "invalid-smiles.txt not found";
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // The carriage return is in the set so that blank lines of a file with CRLF endings are
        // passed over too.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        SCOPED_TRACE(line);
        ErrorLog log;
        EXPECT_FALSE(decode(line, 0, &log.sink));
        EXPECT_TRUE(log.has(138) || log.has(204));
        ++n;
    }
    // The count guards against an empty or shortened file, with which the loop would pass while
    // checking little or nothing.
    EXPECT_EQ(n, 24);
}

TEST(SmilesReader, DeepNestingAndBigNumbersAreRefused) {
    /* long chains are read; branches nested deeper than the atom stack are refused */
    EnsHolder chain = decode(std::string(5000, 'C'), 1);
    ASSERT_TRUE(chain);
    EXPECT_EQ((int)chain->a.n, 5000);
    std::string branched;
    // These 600 branches are siblings, each closed before the next opens, so the depth never
    // exceeds one and the text is accepted.
    for (int i = 0; i < 600; ++i) branched += "C(C)";
    EXPECT_TRUE(decode(branched + "C", 1));
    std::string nested;
    // Here the 600 branches stay open inside one another and must fail, while 400 levels below are
    // still read, so the limit lies between these depths.
    for (int i = 0; i < 600; ++i) nested += "C(";
    nested += "C";
    for (int i = 0; i < 600; ++i) nested += ")";
    ErrorLog log;
    EXPECT_FALSE(decode(nested, 1, &log.sink));
    EXPECT_TRUE(log.has(138));
    std::string fine;
    for (int i = 0; i < 400; ++i) fine += "C(";
    fine += "C";
    for (int i = 0; i < 400; ++i) fine += ")";
    EXPECT_TRUE(decode(fine, 1));
    // The oversized number is in turn a hydrogen count, a charge and an isotope.
    for (const char *bad : {"[CH44444]", "[O-1000]", "[12345C]"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decode(bad, 0));
    }
}

TEST(SmilesReader, QueryPrimitives) {
    EnsHolder list = decode("[C,N,O]");
    ASSERT_TRUE(list);
    AtomP q = (AtomP)list->a.first;
    EXPECT_EQ(intValue((ChemobjP)q, A_TYPE), ATYPE_SEARCH);
    // An atom list has no single element, so the element reads 0 and the choices sit in the search
    // information as atomic numbers: 6, 7 and 8 for C, N and O.
    EXPECT_EQ(intValue((ChemobjP)q, A_ELEMENT), 0);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSgetPropertyAccess((PropCode)A_SEARCHINFO, &list->a, nullptr, &pac));
    // Fields are found by name, so the test does not depend on their order within the compound
    // value.
    int lf = TSgetNamedFieldIndex(pac.ps, "list"), tf = TSgetNamedFieldIndex(pac.ps, "type");
    const PropValue &v = q->pval[pac.slot];
    EXPECT_EQ(v.c.fields[tf].l, 2);
    // The size is asserted first because elements 0 and 2 are read next.
    ASSERT_EQ(v.c.fields[lf].iv.size, 3u);
    EXPECT_EQ(v.c.fields[lf].iv.elements[0], 6);
    EXPECT_EQ(v.c.fields[lf].iv.elements[2], 8);

    EnsHolder h1 = decode("[C,N;H1]");
    ASSERT_TRUE(h1);
    EXPECT_EQ(intValue(h1->a.first, A_HSEARCH), 2);
    EnsHolder nh = decode("[C,NH]");
    ASSERT_TRUE(nh);
    EXPECT_EQ(hydrogenCount(nh.get()), 1);
    // Negation must map to the opposite code: "!a" gives the same 2 as "A", and "!A" the same 4 as
    // "a".
    struct Ring {
        const char *smiles;
        int rsearch;
    } rings[] = {{"[C;!R0]", 3}, {"[C;R0]", 1}, {"[c;a]", 4}, {"[C;A]", 2}, {"[C;!a]", 2}, {"[C;!A]", 4}};
    for (const Ring &r : rings) {
        SCOPED_TRACE(r.smiles);
        EnsHolder e = decode(r.smiles);
        ASSERT_TRUE(e);
        EXPECT_EQ(intValue(e->a.first, A_RSEARCH), r.rsearch);
    }
    /* query properties that no atom uses are not left behind */
    EnsHolder plain = decode("CC");
    EXPECT_FALSE(hasProp(plain.get(), A_SEARCHINFO));
    EXPECT_FALSE(hasProp(plain.get(), A_ISOTOPE));
    EXPECT_FALSE(hasProp(plain.get(), A_ISAROMATIC));
    /* negated and any-order bonds */
    EnsHolder nb = decode("C!C~C", 1);
    ASSERT_TRUE(nb);
    EXPECT_EQ(intValue(nb->b.first, B_TYPE), BTYPE_SEARCHNOT);
    EXPECT_EQ(intValue(nb->b.first, B_ORDER), 0);
}

TEST(SmilesReader, AromaticMarksAndKekule) {
    /* every aromatic atom ends with one double bond; an isolated aromatic atom loses its mark */
    for (const char *s : {"c1ccccc1", "c1ccc2ccccc2c1", "c1ccc2[nH]ccc2c1", "c1ccoc1", "c1ccsc1", "Cn1cccc1",
                          "c1cc[n+]([O-])cc1", "O=c1cc[nH]cc1"}) {
        SCOPED_TRACE(s);
        EnsHolder e = decode(s);
        ASSERT_TRUE(e);
        // Any lower-case symbol in the output would mean that an atom was still written as
        // aromatic.
        EXPECT_EQ(std::string(smilesOf(e.get())).find_first_of("cnos"), std::string::npos);
    }
    EnsHolder cc = decode("CcC");
    ASSERT_TRUE(cc);
    EXPECT_EQ(hydrogenCount(cc.get()), 8); /* propane: the middle c is a plain carbon */
}

}  // namespace

namespace {

TEST(SmilesWriter, IsotopeHydrogensAndOverlongTexts) {
    /* a labelled hydrogen is written as an atom, so the label survives */
    EnsHolder d = decode("[2H]C(Cl)Cl");
    ASSERT_TRUE(d);
    std::string w = smilesOf(d.get());
    EXPECT_NE(w.find("[2H]"), std::string::npos) << "written: " << w;
    EnsHolder back = decode(w);
    ASSERT_TRUE(back);
    // One hydrogen is the labelled one and the other is implied on the carbon, which has two
    // chlorines and needs four bonds.
    EXPECT_EQ(hydrogenCount(back.get()), 2);
    /* more than 200,000 characters: refused with an error, no value */
    std::string big;
    // The dots keep the ions unconnected, so the length comes from 40,000 separate bracket atoms
    // and not from chains or nesting.
    for (int i = 0; i < 40000; ++i) big += i ? ".[U+3]" : "[U+3]"; /* 240,000 characters */
    EnsHolder e = decode(big, 1);
    ASSERT_TRUE(e);
    ErrorLog log;
    // The reader accepts this ensemble; only the writer refuses, which must show both as an empty
    // result and as a logged error.
    EXPECT_EQ(smilesOf(e.get(), &log.sink).size(), 0u);
    EXPECT_FALSE(log.codes().empty());
}

}  // namespace
