/* Removing records from a record file: the records that stay keep their text, the handle goes on
 * writing, and a rewrite that fails leaves the file as it was with nothing beside it. */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/filelayer_fixture.h"

using namespace filelayer_test;

namespace {

// Deletes records by number from small files in a fresh temporary directory and compares the bytes
// left behind with text worked out in the test. Env fills the registry before the first test. A
// test then puts a file into its TempDir, opens it, deletes, and closes the handle before reading
// the file back; where a leftover beside the file would matter, the directory listing is compared
// too. The last test deletes in a child process, because the limit it sets would otherwise stay on
// the test program.
struct Env : ::testing::Environment {
    void SetUp() override { binrec_test::initRegistry(); }
};
// GoogleTest takes ownership of the environment, so it is created with new and not deleted here.
const auto *const env = ::testing::AddGlobalTestEnvironment(new Env);

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the generated name over the six X's, so the template has to be a writable
        // array.
        char templ[] = "/tmp/kvorrwXXXXXX";
        path = mkdtemp(templ);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename());
        return names;
    }
    std::string file(const std::string &name, const std::string &text) const {
        const std::string p = path + "/" + name;
        FILE *fp = fopen(p.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
        return p;
    }
};

std::string record(const std::string &title) {
    return title + "\n  test\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n"
                   "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\nM  END\n$$$$\n";
}

// Cuts after each five-character terminator and keeps it in the piece. Text after the last
// terminator is dropped: "x$$$$\ny" gives the single piece "x$$$$\n".
std::vector<std::string> records(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find("$$$$\n", start)) != std::string::npos; start = end + 5)
        out.push_back(text.substr(start, end + 5 - start));
    return out;
}

TEST(RecordDeletion, RemovesTheNamedRecordsAndTheHandleGoesOnWriting) {
    TempDir dir;
    const std::string path = dir.file("keep.sdf", record("A") + record("B") + record("C") + record("D") + record("E"));
    Recorder rec;
    FileInfo *fi = TSopenFile(path.c_str(), "a", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    // Numbers count from 1 and may be unsorted, repeated or past the end: of these four, 2 and 4
    // hit one of the five records, so the result is 2, and B and D go.
    const unsigned long drop[] = {4, 2, 4, 99};
    EXPECT_EQ(TSdeleteFileRecords(fi, drop, 4, rec.sink()), 2);
    EXPECT_EQ(TSwriteFileLine("F\n", fi, 1, rec.sink()), 1);
    TScloseFile(fi, 0);
    EXPECT_EQ(readAll(path), record("A") + record("C") + record("E") + "F\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.sdf"});
}

TEST(RecordDeletion, RefusesFilesItCannotRewrite) {
    TempDir dir;
    const std::string text = record("A") + record("B");
    const std::string path = dir.file("ro.sdf", text);
    Recorder rec;
    FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    const unsigned long one = 1;
    EXPECT_EQ(TSdeleteFileRecords(fi, &one, 1, rec.sink()), -1);
    EXPECT_TRUE(rec.has(40));
    TScloseFile(fi, 0);
    EXPECT_EQ(readAll(path), text);
}

const std::string kMols = peerFile("rdkit/Regress/Data/mols.1000.sdf.gz");

TEST(RecordDeletion, RecordFiveOfAThousandRemovedTheRestAsTheyWere) {
    const std::string original = gunzipFile(kMols);
    if (original.empty()) GTEST_SKIP() << "peer file not available";
    TempDir dir;
    const std::string path = dir.file("mols.sdf", original);
    Recorder rec;
    FileInfo *fi = TSopenFile(path.c_str(), "a", nullptr, 0, rec.sink());
    ASSERT_NE(fi, nullptr);
    const unsigned long five = 5;
    EXPECT_EQ(TSdeleteFileRecords(fi, &five, 1, rec.sink()), 1);
    TScloseFile(fi, 0);
    std::vector<std::string> expect = records(original);
    ASSERT_EQ(expect.size(), 1000u);
    expect.erase(expect.begin() + 4);
    EXPECT_EQ(records(readAll(path)), expect);
}

// A process whose file-size limit the new file reaches: the write fails, the original stays byte
// for byte, and no part of the new file is left.
TEST(RecordDeletion, RunningOutOfRoomLeavesTheOriginalIntact) {
    const std::string original = gunzipFile(kMols);
    if (original.empty()) GTEST_SKIP() << "peer file not available";
    TempDir dir;
    const std::string path = dir.file("full.sdf", original);
    // The file has to be larger than the limit set in the child, or the rewrite would fit and
    // nothing would fail.
    ASSERT_GT(original.size(), 256u * 1024u);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit lim{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        Recorder rec;
        FileInfo *fi = TSopenFile(path.c_str(), "a", nullptr, 0, rec.sink());
        const unsigned long five = 5;
        const long removed = fi ? TSdeleteFileRecords(fi, &five, 1, rec.sink()) : 0;
        // _exit skips destructors. A normal return would run TempDir's in the child and delete the
        // directory while the parent still needs it.
        _exit(removed == -1 && rec.has(39) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Writing past the limit raises SIGXFSZ, which by default ends the process, so a normal exit
    // also shows that the child outlived the failed write.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readAll(path), original);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"full.sdf"});
}

}  // namespace
