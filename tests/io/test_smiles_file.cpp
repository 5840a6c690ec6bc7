// The SMILES file format: recognition, reading with names, blank lines, "--" ends and continued
// lines, skipping, and writing with and without names and molecule splitting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "io/smiles_util.h"
#include "support/registry_env.h"

namespace {

/* A FileInfo over an in-memory text (read) or a temporary file (write). */
struct TextFile {
    FileInfo fi;
    explicit TextFile(const std::string &text) {
        memset(&fi, 0, sizeof fi);
        fi.fp = tmpfile();
        fputs(text.c_str(), fi.fp);
        rewind(fi.fp);
        fi.status.rc = 1;
    }
    TextFile() : TextFile("") {}
    ~TextFile() {
        if (fi.fp) fclose(fi.fp);
    }
    std::string contents() {
        fflush(fi.fp);
        rewind(fi.fp);
        std::string s;
        int c;
        while ((c = fgetc(fi.fp)) != EOF) s += (char)c;
        return s;
    }
};

std::string ensString(EnsP ep, PropCode pid) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSgetPropertyAccess(pid, &ep->e, nullptr, &pac) || pac.slot < 0 || !ep->pval[pac.slot].s) return "<none>";
    return ep->pval[pac.slot].s;
}

TEST(SmilesFile, ReadsNamesBlankLinesEndMarkAndContinuations) {
    TextFile f("CCO ethanol  \n\n   \nCCO\nc1ccccc1\tbenzene ring\nthisisnosmiles\nCC name two\n--\nCCC\n");
    struct Expect {
        const char *smiles, *name;
        int heavy;
    } expect[] = {{"CCO", "ethanol", 3}, {"CCO", "<none>", 3}, {"c1ccccc1", "benzene ring", 6}};
    for (const Expect &e : expect) {
        SCOPED_TRACE(e.smiles);
        EnsHolder ep(TScreateEns(nullptr, 0));
        ASSERT_EQ(TSreadSmilesFile(&f.fi, nullptr, nullptr, ep.get()), 1);
        EXPECT_EQ(ensString(ep.get(), E_SMILES), e.smiles);
        EXPECT_EQ(ensString(ep.get(), E_NAME), e.name);
        EXPECT_EQ(heavyCount(ep.get()), e.heavy);
    }
    /* "thisisnosmiles" is no SMILES (h, t, ...): joined with "CC", still none: error 42 */
    ErrorLog log;
    EnsHolder bad(TScreateEns(nullptr, 0));
    EXPECT_EQ(TSreadSmilesFile(&f.fi, &log.sink, nullptr, bad.get()), 0);
    EXPECT_TRUE(log.has(42));
    EnsHolder end(TScreateEns(nullptr, 0));
    EXPECT_EQ(TSreadSmilesFile(&f.fi, nullptr, nullptr, end.get()), 0);
    EXPECT_EQ(f.fi.status.eof, 1);
}

TEST(SmilesFile, JoinsASplitWordWithTheNextLine) {
    /* "CC(C" ends mid-branch (unbalanced): the next line's first word completes it */
    TextFile f("CC(C\nC)O isobutanol\n");
    EnsHolder ep(TScreateEns(nullptr, 0));
    ASSERT_EQ(TSreadSmilesFile(&f.fi, nullptr, nullptr, ep.get()), 1);
    EXPECT_EQ(ensString(ep.get(), E_SMILES), "CC(CC)O");
    EXPECT_EQ(ensString(ep.get(), E_NAME), "isobutanol");
    ReadHint hint{};
    hint.rflags = READFLAG_PEDANTIC;
    TextFile g("CC(C\nC)O isobutanol\n");
    ErrorLog log;
    EnsHolder e2(TScreateEns(nullptr, 0));
    EXPECT_EQ(TSreadSmilesFile(&g.fi, &log.sink, &hint, e2.get()), 0);
    EXPECT_TRUE(log.has(42));
}

TEST(SmilesFile, CheckAndSkip) {
    struct Case {
        const char *text;
        int accept;
    } cases[] = {{"CCO\n", 1},
                 {"CCO a\nCCN b\nCCC c\nCCCl d\nc1ccccc1 e\nthis is prose\n", 1},
                 {"\n\n", 0},
                 {"Hello world\n", 0},
                 {"This is a text file\nwith words\n", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TextFile f(c.text);
        EXPECT_EQ(TScheckSmilesFile(&f.fi), c.accept);
    }
    TextFile f("CCO one\n\nCC(C\nC)O two\nc1ccccc1\n--\nCCC\n");
    ErrorLog log;
    EXPECT_EQ(TSskipSmilesFile(&f.fi, &log.sink, 0, 0), 1);
    EXPECT_EQ(TSskipSmilesFile(&f.fi, &log.sink, 0, 0), 1);
    EXPECT_EQ(TSskipSmilesFile(&f.fi, &log.sink, 0, 0), 1);
    EXPECT_EQ(f.fi.status.rc, 4u);
    EXPECT_EQ(TSskipSmilesFile(&f.fi, &log.sink, 0, 0), 0);
    EXPECT_TRUE(log.has(26));
    EXPECT_EQ(f.fi.status.eor, EOR_DATASET);
}

TEST(SmilesFile, WritesLinesNamesAndSplitMolecules) {
    EnsHolder ep(TSdecodeSmiles(nullptr, "CCO.[Na+]", nullptr, 0, 0, 0));
    ASSERT_TRUE(ep);
    PropValue v = pv_null;
    v.s = const_cast<char *>("salt");
    ASSERT_TRUE(TSensProp((PropCode)E_NAME, ep.get(), &v, nullptr, nullptr));
    {
        TextFile out;
        WriteHint hint{};
        ASSERT_EQ(TSwriteSmilesFile(&out.fi, nullptr, &hint, (ChemobjP)ep.get()), 1);
        EXPECT_EQ(out.contents(), "CCO.[Na+]\n");
    }
    {
        TextFile out;
        WriteHint hint{};
        hint.molsplit = 1;
        hint.wflags = WRITEFLAG_WRITENAME;
        ASSERT_EQ(TSwriteSmilesFile(&out.fi, nullptr, &hint, (ChemobjP)ep.get()), 1);
        EXPECT_EQ(out.contents(), "CCO\tsalt\n[Na+]\tsalt\n");
        EXPECT_EQ(out.fi.status.rc, 3u); /* from 1, one per molecule */
    }
    EnsHolder benzene(TSdecodeSmiles(nullptr, "c1ccccc1", nullptr, 0, 0, 0));
    TextFile out;
    WriteHint hint{};
    ASSERT_EQ(TSwriteSmilesFile(&out.fi, nullptr, &hint, (ChemobjP)benzene.get()), 1);
    EXPECT_EQ(out.contents(), "C1=CC=CC=C1\n");
}

}  // namespace
