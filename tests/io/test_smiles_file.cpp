// The SMILES file format: recognition, reading with names, blank lines, "--" ends and continued
// lines, skipping, and writing with and without names and molecule splitting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "io/smiles_util.h"
#include "support/registry_env.h"

namespace {

/* A file opened through the file layer: for reading over a given text (its format recognised
 * by the format checks), or for writing. */
struct TextFile {
    std::string path;
    // Stays null when the file could not be opened; fi then refers to a shared placeholder, so
    // tests check this first.
    FileInfo *handle = nullptr;
    // Declared last because its initialiser runs open(), which fills path and handle. Members are
    // initialised in declaration order, so placed earlier, both would be reset afterwards and the
    // destructor would have nothing to close or unlink.
    FileInfo &fi;
    // Creates a uniquely named file, puts the text in it and closes it before opening it again by
    // name, so a reader finds the complete text when the format checks run.
    static FileInfo &open(std::string &path, const std::string &text, const char *mode, FileInfo *&h) {
        static FileInfo none;
        // A writable array, since mkstemps replaces the six X in place; the 4 passed to it is the
        // length of ".smi", which stays as the suffix.
        char templ[] = "/tmp/kvorsmiXXXXXX.smi";
        int fd = mkstemps(templ, 4);
        if (fd >= 0) {
            if (!text.empty() && write(fd, text.data(), text.size()) < 0) perror("write");
            close(fd);
        }
        path = templ;
        h = TSopenFile(path.c_str(), mode, nullptr, 0, nullptr);
        return h ? *h : none;
    }
    explicit TextFile(const std::string &text) : fi(open(path, text, "r", handle)) {}
    TextFile() : fi(open(path, "", "w", handle)) {}
    ~TextFile() {
        if (handle) TScloseFile(handle, 0);
        unlink(path.c_str());
    }
    std::string contents() {
        // Pushes buffered output to the file first, because the text is read back through a
        // second, independent stream while the handle is still open.
        fflush(fi.fp);
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

std::string ensString(EnsP ep, PropCode pid) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSgetPropertyAccess(pid, &ep->e, nullptr, &pac) || pac.slot < 0 || !ep->pval[pac.slot].s) return "<none>";
    return ep->pval[pac.slot].s;
}

TEST(SmilesFile, ReadsNamesBlankLinesEndMarkAndContinuations) {
    // The first name loses its trailing blanks, the tab separates as a space does, and "benzene
    // ring" keeps its inner space. Empty and blank-only lines yield no record.
    TextFile f("CCO ethanol  \n\n   \nCCO\nc1ccccc1\tbenzene ring\nCCN amine\nCCCl\nthisisnosmiles\nCC name two\n"
               "--\nCCC\n");
    ASSERT_TRUE(f.handle);
    EXPECT_EQ(f.fi.fmt, FILE_SMILES);
    struct Expect {
        const char *smiles, *name;
        int heavy;
    } expect[] = {{"CCO", "ethanol", 3},
                  {"CCO", "<none>", 3},
                  {"c1ccccc1", "benzene ring", 6},
                  {"CCN", "amine", 3},
                  {"CCCl", "<none>", 3}};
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
    // The failed read used up the "CC name two" line as well, so the next one meets "--". That
    // counts as the end of the file, although "CCC" follows.
    EnsHolder end(TScreateEns(nullptr, 0));
    EXPECT_EQ(TSreadSmilesFile(&f.fi, nullptr, nullptr, end.get()), 0);
    EXPECT_EQ(f.fi.status.eof, 1);
}

TEST(SmilesFile, JoinsASplitWordWithTheNextLine) {
    /* "CC(C" ends mid-branch (unbalanced): the next line's first word completes it */
    TextFile f("CC(C\nC)O isobutanol\n");
    ASSERT_TRUE(f.handle);
    EnsHolder ep(TScreateEns(nullptr, 0));
    ASSERT_EQ(TSreadSmilesFile(&f.fi, nullptr, nullptr, ep.get()), 1);
    // "CC(C" and "C)O" are joined without a gap; the rest of the second line becomes the name.
    EXPECT_EQ(ensString(ep.get(), E_SMILES), "CC(CC)O");
    EXPECT_EQ(ensString(ep.get(), E_NAME), "isobutanol");
    ReadHint hint{};
    // With this flag the same text is not joined: the unbalanced first line fails with error 42.
    hint.rflags = READFLAG_PEDANTIC;
    TextFile g("CC(C\nC)O isobutanol\n");
    ASSERT_TRUE(g.handle);
    ErrorLog log;
    EnsHolder e2(TScreateEns(nullptr, 0));
    EXPECT_EQ(TSreadSmilesFile(&g.fi, &log.sink, &hint, e2.get()), 0);
    EXPECT_TRUE(log.has(42));
}

TEST(SmilesFile, RecognitionAndSkip) {
    /* the format checks run when a file is opened for reading */
    struct Case {
        const char *text;
        bool smiles;
    } cases[] = {{"CCO\n", true},
                 {"CCO a\nCCN b\nCCC c\nCCCl d\nc1ccccc1 e\nthis is prose\n", true},
                 {"CC(C\nC)O isobutanol\n", true},
                 {"Hello world\n", false},
                 {"This is a text file\nwith words\n", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TextFile f(c.text);
        // A file that did not open counts as not recognised, like one of another format.
        EXPECT_EQ(f.handle && f.fi.fmt == FILE_SMILES, c.smiles);
    }
    /* the check stops at five lines; a "--" line before that is no SMILES for it */
    TextFile f("CCO one\n\nCC(C\nC)O two\nc1ccccc1\nCCN\n--\nCCC\n");
    ASSERT_TRUE(f.handle);
    TextFile copy;
    ErrorLog log;
    // Taken after opening, so the check below measures only what the skips add.
    const unsigned rc = f.fi.status.rc;
    // Four records are passed: "CCO one", the joined pair "CC(C" and "C)O two", "c1ccccc1" and
    // "CCN". The pair counts once, hence rc + 4.
    EXPECT_EQ(TSskipSmilesFile(&f.fi, &log.sink, 0, copy.handle), 1);
    EXPECT_EQ(TSskipSmilesFile(&f.fi, &log.sink, 0, copy.handle), 1);
    EXPECT_EQ(TSskipSmilesFile(&f.fi, &log.sink, 0, copy.handle), 1);
    EXPECT_EQ(TSskipSmilesFile(&f.fi, &log.sink, 0, copy.handle), 1);
    EXPECT_EQ(f.fi.status.rc, rc + 4);
    // The fifth skip meets "--" and returns 0 with error 26. The mark itself is still copied, but
    // "CCC" behind it is not.
    EXPECT_EQ(TSskipSmilesFile(&f.fi, &log.sink, 0, copy.handle), 0);
    EXPECT_TRUE(log.has(26));
    EXPECT_EQ(f.fi.status.eor, EOR_DATASET);
    /* the lines taken went to the copy file, blank lines aside */
    EXPECT_EQ(copy.contents(), "CCO one\nCC(C\nC)O two\nc1ccccc1\nCCN\n--\n");
}

TEST(SmilesFile, WritesLinesNamesAndSplitMolecules) {
    EnsHolder ep(TSdecodeSmiles(nullptr, "CCO.[Na+]", nullptr, 0, 0, 0));
    ASSERT_TRUE(ep);
    PropValue v = pv_null;
    v.s = const_cast<char *>("salt");
    ASSERT_TRUE(TSensProp((PropCode)E_NAME, ep.get(), &v, nullptr, nullptr));
    {
        TextFile out;
        ASSERT_TRUE(out.handle);
        // A zeroed hint asks for neither names nor splitting, so "salt" is left out and both
        // molecules share one line.
        WriteHint hint{};
        ASSERT_EQ(TSwriteSmilesFile(&out.fi, nullptr, &hint, (ChemobjP)ep.get()), 1);
        EXPECT_EQ(out.contents(), "CCO.[Na+]\n");
    }
    {
        TextFile out;
        WriteHint hint{};
        // Each molecule gets its own line, and each line repeats the ensemble's name after a tab.
        hint.molsplit = 1;
        hint.wflags = WRITEFLAG_WRITENAME;
        const unsigned rc0 = out.fi.status.rc;
        ASSERT_EQ(TSwriteSmilesFile(&out.fi, nullptr, &hint, (ChemobjP)ep.get()), 1);
        EXPECT_EQ(out.contents(), "CCO\tsalt\n[Na+]\tsalt\n");
        EXPECT_EQ(out.fi.status.rc, rc0 + 2); /* one per molecule */
    }
    // Aromatic input comes out in Kekule form, with alternating double bonds and capital letters.
    EnsHolder benzene(TSdecodeSmiles(nullptr, "c1ccccc1", nullptr, 0, 0, 0));
    TextFile out;
    WriteHint hint{};
    ASSERT_EQ(TSwriteSmilesFile(&out.fi, nullptr, &hint, (ChemobjP)benzene.get()), 1);
    EXPECT_EQ(out.contents(), "C1=CC=CC=C1\n");
}

}  // namespace
