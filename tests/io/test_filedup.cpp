// Duplicating and switching files: a second reader at the same record of a real SD file, the
// outputs and pipes that cannot be duplicated, and switching plain, scratch and appended files
// between reading and writing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "io/binrec_fixture.h"
#include "io/filelayer_fixture.h"
#include "kvor.h"

using namespace binrec_test;
using namespace filelayer_test;

namespace {

// An SD-like record (the counts line makes the test format recognise it).
constexpr const char *kRecord = "first\nsecond\n\n  0  0  0  0  0  0            999 V2000\nM  END\n$$$$\n";
constexpr long kRecordSize = 66;

std::string nextLine(FileInfo *fi) {
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    std::string s = l ? std::string(l) : std::string("<none>");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string fileText(const std::string &path) { return readAll(path); }

class FileDup : public ::testing::Test {
  protected:
    void SetUp() override {
        initRegistry();
        installSdSlot();
    }
};

// RDKit: SDMolSupplier("rdkit/Docs/Book/data/solubility.test.sdf")[6] is named "1-octyne".
TEST_F(FileDup, DuplicateStandsAtTheSameRecordWithTheSameOptions) {
    const std::string path = peerFile("rdkit/Docs/Book/data/solubility.test.sdf");
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "shared sample data not found: " << path;
    FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    ASSERT_EQ(TSpositionFile(fi, 7, nullptr), 1);
    fi->readhint.rflags = READFLAG_KETONIZE | READFLAG_PEDANTIC;
    fi->writehint.positive_list = strdup("E_NAME A_XY");
    fi->timeout = 17;
    FileInfo *dup = TSdupFile(fi, nullptr);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->status.rc, 7u);
    EXPECT_EQ(dup->fmt, fi->fmt);
    EXPECT_EQ(dup->readhint.rflags, fi->readhint.rflags);
    EXPECT_EQ(dup->timeout, 17);
    ASSERT_NE(dup->writehint.positive_list, nullptr);
    EXPECT_STREQ(dup->writehint.positive_list, "E_NAME A_XY");
    EXPECT_NE(dup->writehint.positive_list, fi->writehint.positive_list);
    EXPECT_EQ(nextLine(dup), "1-octyne");
    // Both read on independently.
    EXPECT_EQ(nextLine(fi), "1-octyne");
    TScloseFile(dup, 1);
    TScloseFile(fi, 1);
}

TEST_F(FileDup, OutputsAndPipesCannotBeDuplicated) {
    TempFile out(kRecord, ".sdtest");
    Recorder rec;
    for (const char *mode : {"w", "a"}) {
        FileInfo *fi = TSopenFile(out.path.c_str(), mode, nullptr, 0, nullptr);
        ASSERT_NE(fi, nullptr);
        EXPECT_EQ(TSdupFile(fi, rec.sink()), nullptr);
        TScloseFile(fi, 1);
    }
    TempFile piped(kRecord, ".sdtest");
    std::string cmd = "|cat " + piped.path;
    FileInfo *pipe = TSopenFileEx(cmd.c_str(), "r", nullptr, 0, TSOPEN_ALLOW_PIPE, nullptr);
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->fspecial, FSPEC_POPEN);
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(TSdupFile(pipe, rec.sink()), nullptr);
    TScloseFile(pipe, 1);
    EXPECT_EQ(rec.codes, (std::vector<int>{70, 70, 70}));
}

// A file opened read-only is opened again for writing when switched, never only flagged: what is
// written lands in the file, and switching back reads it from the first byte.
TEST_F(FileDup, ReadOnlyPlainFileSwitchesToWritingAndBack) {
    TempFile f(kRecord, ".sdtest");
    FileInfo *fi = TSopenFile(f.path.c_str(), "r", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(nextLine(fi), "first");
    ASSERT_EQ(TStoggleFile(fi, nullptr), 1);
    EXPECT_TRUE(fi->writable);
    EXPECT_FALSE(fi->readable);
    EXPECT_STREQ(fi->openmode, "a");
    EXPECT_EQ(fi->startlength, kRecordSize);
    ASSERT_EQ(TSwriteFileLine("third\n", fi, 1, nullptr), 1);
    EXPECT_EQ(fileText(f.path), std::string(kRecord) + "third\n");
    ASSERT_EQ(TStoggleFile(fi, nullptr), 1);
    EXPECT_TRUE(fi->readable);
    EXPECT_STREQ(fi->openmode, "r");
    EXPECT_EQ(fi->status.rc, 1u);
    for (int i = 0; i < 6; ++i) nextLine(fi);
    EXPECT_EQ(nextLine(fi), "third");
    TScloseFile(fi, 1);
}

TEST_F(FileDup, ScratchFileIsEmptiedWhenSwitchedToWriting) {
    FileInfo *fi = TSscratchFile(0, nullptr);
    ASSERT_NE(fi, nullptr);
    ASSERT_EQ(TSwriteFileLine("kept\n", fi, 1, nullptr), 1);
    ASSERT_EQ(TStoggleFile(fi, nullptr), 1);
    EXPECT_EQ(nextLine(fi), "kept");
    ASSERT_EQ(TStoggleFile(fi, nullptr), 1);
    EXPECT_STREQ(fi->openmode, "w");
    struct stat st {};
    ASSERT_EQ(fstat(fileno(fi->fp), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    TScloseFile(fi, 1);
}

TEST_F(FileDup, AppendedFileReadsFromItsFirstByte) {
    TempFile f(kRecord, ".sdtest");
    FileInfo *fi = TSopenFile(f.path.c_str(), "a", nullptr, 0, nullptr);
    ASSERT_NE(fi, nullptr);
    ASSERT_EQ(TSwriteFileLine("new line\n", fi, 1, nullptr), 1);
    ASSERT_EQ(TStoggleFile(fi, nullptr), 1);
    EXPECT_EQ(nextLine(fi), "first");
    for (int i = 0; i < 5; ++i) nextLine(fi);
    EXPECT_EQ(nextLine(fi), "new line");
    TScloseFile(fi, 1);
    // A handle that is neither: no toggle.
    EXPECT_EQ(TStoggleFile(nullptr, nullptr), 0);
    EXPECT_EQ(TSflushFile(nullptr), 0);
}

}  // namespace
