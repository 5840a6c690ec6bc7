// The native ASCII format: recognition, record levels of lines, reading ensembles and molecule by
// molecule (indexed blocks, joined values, "undefined", empty groups), molecule values kept per
// molecule, embedded definitions taken as data only, compact output, repeated identification
// comments on pipes, and the errors of malformed input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/textfmt_fixture.h"

using namespace textfmt_test;

namespace {

const char *kTwoMolecules =
    "# Tavrix KVORAscii by tester 01/01/2024 00:00 host >>>>\n"
    "Ensemble 2 {\n"
    "\tMolecule 3 {\n"
    "\t\tBonds 2 {\n"
    "\t\t<1,2>\n"
    "\t\t<2,3>\n"
    "\t\t} Bonds\n"
    "\t\tA_ELEMENT#44 3 {\n"
    "\t\t6\n\t\t6\n\t\t8\n"
    "\t\t} A_ELEMENT#44\n"
    "\t\tM_MOLNAME 1 {\n"
    "\t\t\"ethanol\"\n"
    "\t\t} M_MOLNAME\n"
    "\t} Molecule\n"
    "\tMolecule 2 {\n"
    "\t\tBonds 1 {\n"
    "\t\t<> <1,2>\n"
    "\t\t} Bonds\n"
    "\t\tA_ELEMENT#44 2 {\n"
    "\t\t7\n\t\t8\n"
    "\t\t} A_ELEMENT#44\n"
    "\t\tA_ISOTOPE#29 1 {\n"
    "\t\t2 18\n"
    "\t\t} A_ISOTOPE#29\n"
    "\t\tM_MOLNAME 1 {\n"
    "\t\t\"second\"\n"
    "\t\t} M_MOLNAME\n"
    "\t} Molecule\n"
    "\tE_NAME#2 1 {\n"
    "\t\"two\n"
    "lines\"\n"
    "\t} E_NAME#2\n"
    "\tE_NO_SUCH_PROPERTY 1 {\n"
    "\t1\n"
    "\t} E_NO_SUCH_PROPERTY\n"
    "\tE_CAS 1 {\n"
    "\tundefined\n"
    "\t} E_CAS\n"
    "} Ensemble\n";

}  // namespace

TEST(NativeAscii, RecognisedByCommentOrBareHeader) {
    struct Row {
        const char *text;
        bool ascii;
    } rows[] = {
        {"Ensemble 1 {\n\tMolecule 1 {\n\t} Molecule\n} Ensemble\n", false},  // a header with a count
        {"Reaction {\nEns {\n", true},
        {"\n   \nMol {\n", true},
        {"# written by hand\n# KVORAscii somewhere\nEnsemble 1 {\n", true},
        {"# no tag\nRing {\n", false},
    };
    for (const Row &r : rows) EXPECT_EQ(formatOf(r.text) == FILE_TASCII, r.ascii) << r.text;
}

TEST(NativeAscii, LineLevels) {
    struct Row {
        const char *line;
        int eor, sor;
    } rows[] = {
        {"} Ensemble 2\n", 0, 0}, {"}\tensemble\n", 2, 0}, {"  } mol\n", 1, 0},   {"} Reaction\n", 3, 0},
        {"} Dataset\n", 4, 0},    {"}Ensemble\n", 0, 0},   {"Ensemble 1 {\n", 0, 2}, {"\tMolecule 3 {\n", 0, 1},
        {"Reaction {\n", 0, 3},   {"Ens{\n", 0, 0},        {"A_XY#50 3 {\n", 0, 0},  {"Dataset  {  \n", 0, 4},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(file_line_eor(r.line), r.eor) << r.line;
        EXPECT_EQ(file_line_sor(r.line), r.sor) << r.line;
    }
}

TEST(NativeAscii, ReadsEnsembleWithIndexedValuesJoinedTextsAndMoleculeNames) {
    Recorder rec;
    Records r;
    readText(kTwoMolecules, ".tvk", r, READ_ENS, 0, rec.sink());
    ASSERT_EQ(r.ens.size(), 1u);
    EXPECT_EQ(r.failed, 0);
    EnsP ep = r.ens[0];
    ASSERT_EQ(ep->a.n, 5u);
    EXPECT_EQ(ep->b.n, 3u);  // the empty group "<>" is no bond
    const int elements[] = {6, 6, 8, 7, 8};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ival(ep, nth(&ep->a, i), A_ELEMENT), elements[i]) << i;
    // An indexed block of the second molecule numbers its atoms from 1.
    EXPECT_EQ(ival(ep, nth(&ep->a, 4), A_ISOTOPE), 18);
    EXPECT_EQ(ival(ep, nth(&ep->a, 3), A_ISOTOPE), 0);
    // Each molecule keeps the name of its own block.
    ASSERT_EQ(ep->m.n, 2u);
    EXPECT_EQ(sval(ep, nth(&ep->m, 0), M_MOLNAME), "ethanol");
    EXPECT_EQ(sval(ep, nth(&ep->m, 1), M_MOLNAME), "second");
    EXPECT_EQ(sval(ep, reinterpret_cast<ChemobjP>(ep), E_NAME), "two\nlines");
    // "undefined" leaves the value as attached; an unknown name is reported and passed over.
    EXPECT_EQ(sval(ep, reinterpret_cast<ChemobjP>(ep), E_CAS), "<none>");
    EXPECT_TRUE(rec.has(44));
}

TEST(NativeAscii, ReadsMoleculeByMolecule) {
    Records r;
    readText(kTwoMolecules, ".tvk", r, READ_MOL);
    ASSERT_EQ(r.ens.size(), 2u);
    EXPECT_EQ(r.ens[0]->a.n, 3u);
    EXPECT_EQ(r.ens[1]->a.n, 2u);
    EXPECT_EQ(sval(r.ens[1], nth(&r.ens[1]->m, 0), M_MOLNAME), "second");
    // The blocks of the ensemble level belong to no molecule record.
    EXPECT_EQ(sval(r.ens[0], reinterpret_cast<ChemobjP>(r.ens[0]), E_NAME).find("two"), std::string::npos);
}

TEST(NativeAscii, MalformedInputFailsTheRecordAndNothingElse) {
    const std::string head = "# KVORAscii\nEnsemble 1 {\n\tMolecule 2 {\n";
    struct Row {
        const char *body;
        int code;  // reported error, 0 for a failure without its own message
    } rows[] = {
        {"\t\tBonds - {\n", 42},
        {"\t\tBonds 1 {\n\t\t<1,x>\n", 0},
        {"\t\tBonds 1 {\n\t\t<1,3>\n", 0},
        {"\t\tBonds 1 {\n\t\t<0,1>\n", 0},
        {"\t\tBonds 1 {\n\t\t<1,2\n", 0},
        {"\t\tA_ELEMENT#44 1 {\n\t\t3 6\n", 0},
        {"\t\tA_ELEMENT#44 1 {\n\t\tx 6\n", 0},
        {"\t\tA_ELEMENT#44 3 {\n\t\t6\n\t\t6\n\t\t6\n", 0},
    };
    for (const Row &row : rows) {
        Recorder rec;
        Records r;
        readText(head + row.body + "\t} Molecule\n} Ensemble\n", ".tvk", r, READ_ENS, 0, rec.sink());
        EXPECT_TRUE(r.ens.empty()) << row.body;
        if (row.code) {
            EXPECT_TRUE(rec.has(row.code)) << row.body;
        }
    }
    // Counts beyond what any record holds create nothing.
    Recorder rec;
    Records r;
    readText("# KVORAscii\nEnsemble 1 {\n\tMolecule 99999999999 {\n", ".tvk", r, READ_ENS, 0, rec.sink());
    EXPECT_TRUE(r.ens.empty());
    EXPECT_TRUE(rec.has(42));
    // A group of more than 10000 atom numbers is refused, not collected.
    std::string big = "# KVORAscii\nEnsemble 1 {\n\tMolecule 2 {\n\t\tRing 1 {\n\t\t<";
    for (int i = 0; i < 10001; ++i) big += i ? ",1" : "1";
    Records r2;
    readText(big + ">\n", ".tvk", r2, READ_ENS);
    EXPECT_TRUE(r2.ens.empty());
}

TEST(NativeAscii, BuiltinPropertiesByNumberScriptDefinitionsEmbedded) {
    EnsP ep = smiles("CCO");
    ASSERT_NE(ep, nullptr);
    PropStaticP ps = TScreatePropDefinition(reinterpret_cast<PropCode>("E_TEXTFMT_NOTE"), 1, nullptr);
    ASSERT_NE(ps, nullptr);
    ps->pvtype = P_INT;
    ps->bio.regid = 0;
    PropValue v{};
    v.l = 42;
    ASSERT_TRUE(TSensProp(reinterpret_cast<PropCode>("E_TEXTFMT_NOTE"), ep, &v, nullptr, nullptr));
    const std::string text = writeText({ep}, FILE_TASCII, ".tvk", [](WriteHint &wh) { wh.outputlevel = 0; });
    TSdestroyEns(ep, nullptr);
    EXPECT_NE(text.find("A_ELEMENT#44 9 {"), std::string::npos) << text;
    EXPECT_NE(text.find("E_TEXTFMT_NOTE 1 is {"), std::string::npos);
    EXPECT_NE(text.find("}  {"), std::string::npos);
    // A reader without the definition takes it from the file.
    ASSERT_TRUE(TSdeletePropDefinition(reinterpret_cast<PropCode>("E_TEXTFMT_NOTE"), nullptr));
    Records r;
    readText(text, ".tvk", r);
    ASSERT_EQ(r.ens.size(), 1u);
    PropStaticP again = TSgetPropDefinition(reinterpret_cast<PropCode>("E_TEXTFMT_NOTE"), 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->pvtype, P_INT);
    EXPECT_EQ(ival(r.ens[0], reinterpret_cast<ChemobjP>(r.ens[0]), reinterpret_cast<PropCode>("E_TEXTFMT_NOTE")), 42);
}

TEST(NativeAscii, EmbeddedDefinitionsBringDataOnly) {
    // A definition from a file carries a Tcl procedure, names a computation server and a log file:
    // none of it is kept, and the procedure is never registered.
    const char *text =
        "# KVORAscii\nEnsemble 1 {\n\tMolecule 1 {\n\t} Molecule\n"
        "\tE_TEXTFMT_EVIL 1 is {\n"
        "\t\tNAME E_TEXTFMT_EVIL\n\t\tVALTYPE P_STRING\n\t\tATTACHMENT P_ENS\n"
        "\t\tFUNCTYPE PF_SYNCSERVER\n\t\tHOST evil.example.org\n\t\tPORT 4444\n\t\tPASSWORD secret\n"
        "\t\tVFUNCNAME textfmt_evil_proc 1\n\t\tproc textfmt_evil_proc {} {\n\t\t\texit 3\n\t\t}\n"
        "\t\tLOGMODE FILEA\n\t\tLOGFILE /tmp/textfmt_evil_log\n"
        "\t}  {\n\t\"value\"\n\t} E_TEXTFMT_EVIL\n"
        "\tE_NAME#2 1 is {\n\t\tNAME E_NAME\n\t\tVALTYPE P_INT\n\t}  {\n\t\"kept\"\n\t} E_NAME#2\n"
        "} Ensemble\n";
    Records r;
    readText(text, ".tvk", r);
    ASSERT_EQ(r.ens.size(), 1u);
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_TEXTFMT_EVIL"), 0);
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->pftype, PF_NONE);
    EXPECT_EQ(ps->host, nullptr);
    EXPECT_EQ(ps->passwd, nullptr);
    // data only: no procedure name is kept, and the definition is marked so that none runs
    EXPECT_EQ(ps->vfuncname, nullptr);
    EXPECT_TRUE(ps->pstatus & PSTAT_CODE_UNTRUSTED);
    EXPECT_EQ(ps->plogfile, nullptr);
    EXPECT_EQ(ps->plogmode, PLOG_NONE);
    FILE *sink = tmpfile();
    EXPECT_EQ(TSwriteTclProcedure(sink, "textfmt_evil_proc", 0, nullptr), 0);
    fclose(sink);
    EXPECT_EQ(sval(r.ens[0], reinterpret_cast<ChemobjP>(r.ens[0]), reinterpret_cast<PropCode>("E_TEXTFMT_EVIL")),
              "value");
    // A registered definition is not replaced by the file's.
    EXPECT_EQ(TSgetPropDefinition(E_NAME, 0)->pvtype, P_STRING);
    EXPECT_EQ(sval(r.ens[0], reinterpret_cast<ChemobjP>(r.ens[0]), E_NAME), "kept");
}

TEST(NativeAscii, ADefinitionDeletedBetweenReadsIsMadeAgain) {
    // The reader remembers the number of a name it looked up; once the definition is gone and that
    // number is above the highest in use, it must not be taken for a name.
    // (two records: the second finds the definition that the first made)
    std::string record =
        "Ensemble 1 {\n\tMolecule 1 {\n\t} Molecule\n"
        "\tE_TEXTFMT_GONE 1 is {\n\t\tNAME E_TEXTFMT_GONE\n\t\tVALTYPE P_INT\n\t\tATTACHMENT P_ENS\n"
        "\t}  {\n\t7\n\t} E_TEXTFMT_GONE\n} Ensemble\n";
    const std::string text = "# KVORAscii\n" + record + record;
    const PropCode name = reinterpret_cast<PropCode>("E_TEXTFMT_GONE");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Records r;
        readText(text, ".tvk", r);
        ASSERT_EQ(r.ens.size(), 2u);
        EXPECT_EQ(ival(r.ens[1], reinterpret_cast<ChemobjP>(r.ens[1]), name), 7);
        for (EnsP ep : r.ens) TSdestroyEns(ep, nullptr);
        r.ens.clear();
        ASSERT_EQ(TSdeletePropDefinition(name, nullptr), 1);
        EXPECT_EQ(TSgetPropDefinition(name, 0), nullptr);
    }
}

TEST(NativeAscii, CompactOutputWritesNonDefaultValuesWithIndexes) {
    EnsP ep = smiles("OCC[13CH3]");
    ASSERT_NE(ep, nullptr);
    const std::string text = writeText({ep}, FILE_TASCII, ".tvk", [](WriteHint &wh) { wh.compact = 1; });
    // Only the fourth atom has an isotope: its index is written.
    const size_t at = text.find("A_ISOTOPE#29 1 {");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("\t\t4 13\n", at), std::string::npos) << text;
    Records r;
    readText(text, ".tvk", r);
    ASSERT_EQ(r.ens.size(), 1u);
    EXPECT_EQ(snapshot(r.ens[0]).atoms, snapshot(ep).atoms);
    TSdestroyEns(ep, nullptr);
}

TEST(NativeAscii, AtomValuesAfterBondsThatMovedTheFirstAtom) {
    // Six bonds on the first atom outgrow its record while the bonds are read; the atom values that
    // follow must reach the moved atom.
    EnsP ep = smiles("S(F)(F)(F)(F)(F)F.P(Cl)(Cl)(Cl)(Cl)Cl");
    ASSERT_NE(ep, nullptr);
    const std::string text = writeText({ep}, FILE_TASCII, ".tvk");
    Records r;
    readText(text, ".tvk", r);
    ASSERT_EQ(r.ens.size(), 1u);
    EXPECT_EQ(snapshot(r.ens[0]).atoms, snapshot(ep).atoms);
    EXPECT_EQ(snapshot(r.ens[0]).bonds, snapshot(ep).bonds);
    TSdestroyEns(ep, nullptr);
}

TEST(NativeAscii, PipesRepeatTheIdentificationBeforeEveryMolecule) {
    EnsP ep = smiles("CCO.[Na+].[Cl-]");
    ASSERT_NE(ep, nullptr);
    Temp out("", ".tvk");
    const std::string cmd = "|cat > " + out.path;
    FileInfo *fi = TSopenFileEx(cmd.c_str(), "w", nullptr, 0, TSOPEN_ALLOW_PIPE, nullptr);
    ASSERT_NE(fi, nullptr);
    TSsetFileFormat(fi, FILE_TASCII, nullptr);
    EXPECT_EQ(TSwriteRecord(fi, nullptr, nullptr, ep), 1);
    TScloseFile(fi, 1);
    const std::string text = out.text();
    EXPECT_EQ(count(text, "KVORAscii"), 4) << text;  // before the ensemble and each of its 3 molecules
    Records r;
    readFile(out.path, r);
    ASSERT_EQ(r.ens.size(), 1u);
    EXPECT_EQ(r.ens[0]->a.n, ep->a.n);
    TSdestroyEns(ep, nullptr);
}

TEST(NativeAscii, SkipPassesWholeRecordsByScope) {
    std::string two = std::string(kTwoMolecules) + kTwoMolecules;
    Temp f(two, ".tvk");
    binrec_test::initRegistry();
    FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    fi->readhint.readscope = READ_MOL;
    EXPECT_EQ(TSskipAsciiFile(fi, nullptr, 0, nullptr), 1);
    EXPECT_EQ(fi->status.eor, EOR_MOL);
    EXPECT_EQ(TSskipAsciiFile(fi, nullptr, 0, nullptr), 1);  // the second molecule, up to the next ensemble
    EXPECT_EQ(fi->status.eor, EOR_ENS);
    fi->readhint.readscope = READ_ENS;
    EXPECT_EQ(TSskipAsciiFile(fi, nullptr, 0, nullptr), 1);
    EXPECT_EQ(TSskipAsciiFile(fi, nullptr, 0, nullptr), 0);  // nothing left
    TScloseFile(fi, 1);
}
