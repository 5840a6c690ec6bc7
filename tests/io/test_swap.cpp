// Swap files: an ensemble written out, its data freed, and read back identical; the private swap
// directory; failures that must lose nothing; forked children and the parent's directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "io/binrec_fixture.h"
#include "kvor.h"

using namespace binrec_test;

namespace {

EnsP withHandle(EnsP ep, const char *handle) {
    snprintf(ep->handle, sizeof ep->handle, "%s", handle);
    return ep;
}

std::string swapName(EnsP ep) {
    char buf[4096];
    return TSswapFileName(buf, sizeof buf, ep) ? std::string(buf) : std::string();
}

std::string dirOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Runs fn in a forked child; the child's exit status (fn's result), or -1 when it died.
template <typename Fn>
int inChild(Fn fn) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Swap : public ::testing::Test {
  protected:
    void SetUp() override { initRegistry(); }
};

TEST_F(Swap, OutAndInGivesTheSameEnsembleAndRemovesTheFile) {
    EnsP ep = withHandle(buildFull(), "ens9001");
    EnsP reference = fullCopy(ep);
    ASSERT_EQ(TSswapEnsOut(ep, 0, nullptr), 1);
    EXPECT_TRUE(ep->status.swapout);
    EXPECT_EQ(ep->a.n, 0);
    EXPECT_EQ(ep->b.n, 0);
    const std::string file = swapName(ep);
    ASSERT_TRUE(exists(file));
    // A second swap-out writes nothing new; a swap-in of a resident ensemble does nothing.
    EXPECT_EQ(TSswapEnsOut(ep, 0, nullptr), 1);
    EXPECT_EQ(TSswapEnsIn(reference, nullptr), 1);

    ASSERT_EQ(TSswapEnsIn(ep, nullptr), 1);
    EXPECT_FALSE(ep->status.swapout);
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(difference(reference, ep), "");
    // A swap file that cannot be read keeps the ensemble swapped out and the file in place.
    ASSERT_EQ(TSswapEnsOut(ep, 0, nullptr), 1);
    ASSERT_EQ(truncate(file.c_str(), 40), 0);
    EXPECT_EQ(TSswapEnsIn(ep, nullptr), 0);
    EXPECT_TRUE(ep->status.swapout);
    EXPECT_EQ(ep->a.n, 0);
    EXPECT_TRUE(exists(file));
    TSdestroyEns(ep, nullptr);
    EXPECT_FALSE(exists(file)) << "destroying a swapped-out ensemble removes its file";
    TSdestroyEns(reference, nullptr);
}

TEST_F(Swap, DirectoryIsPrivateAndUnpredictable) {
    EnsP ep = withHandle(buildSmall(3), "ens9002");
    const std::string dir = dirOf(swapName(ep));
    ASSERT_FALSE(dir.empty());
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_NE(dir, std::string(TSgetCurrentTmpDir()) + "/tavrix" + std::to_string(getpid()));
    EXPECT_EQ(dir.rfind(TSgetCurrentTmpDir(), 0), 0u);
    // A handle that is not a plain name names no file.
    EnsP odd = withHandle(buildSmall(1), "../x");
    EXPECT_EQ(swapName(odd), "");
    EXPECT_EQ(TSswapEnsOut(odd, 0, nullptr), 0);
    EXPECT_EQ(odd->a.n, 1);
    TSdestroyEns(odd, nullptr);
    TSdestroyEns(ep, nullptr);
}

// A write that fails (here: the file size limit) leaves the ensemble in memory, unchanged.
TEST_F(Swap, FailedWriteLosesNothing) {
    EXPECT_EQ(inChild([] {
                  signal(SIGXFSZ, SIG_IGN);
                  EnsP ep = withHandle(buildFull(), "ens9003");
                  EnsP reference = fullCopy(ep);
                  struct rlimit small = {64, 64};
                  setrlimit(RLIMIT_FSIZE, &small);
                  if (TSswapEnsOut(ep, 0, nullptr) != 0) return 1;
                  if (ep->status.swapout) return 2;
                  if (exists(swapName(ep))) return 3;
                  // Compared through a copy made the same way as the reference.
                  EnsP now = fullCopy(ep);
                  const bool same = difference(reference, now).empty();
                  for (EnsP e : {ep, reference, now}) TSdestroyEns(e, nullptr);
                  if (!same) return 5;
                  return 0;
              }),
              0);
}

// The process that made the directory removes it when it ends; a forked child leaves it, and a
// child reading an ensemble its parent swapped out leaves the parent's file in place.
TEST_F(Swap, ChildrenNeverRemoveTheParentsFiles) {
    EnsP ep = withHandle(buildFull(), "ens9004");
    EnsP reference = fullCopy(ep);
    ASSERT_EQ(TSswapEnsOut(ep, 0, nullptr), 1);
    const std::string file = swapName(ep);
    EXPECT_EQ(inChild([&] {
                  if (TSswapEnsIn(ep, nullptr) != 1 || !difference(reference, ep).empty()) return 1;
                  // The child's own swap-out goes to a directory of its own.
                  if (TSswapEnsOut(ep, 0, nullptr) != 1) return 2;
                  if (dirOf(swapName(ep)) == dirOf(file)) return 3;
                  if (TSswapEnsIn(ep, nullptr) != 1) return 4;
                  TSdestroyEns(ep, nullptr);  // with the files of its values, made in the child
                  return 0;                   // exit handlers run here
              }),
              0);
    EXPECT_TRUE(exists(file));
    ASSERT_EQ(TSswapEnsIn(ep, nullptr), 1);
    EXPECT_EQ(difference(reference, ep), "");
    TSdestroyEns(ep, nullptr);
    TSdestroyEns(reference, nullptr);

    std::string childDir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(inChild([&] {
                  close(fds[0]);
                  EnsP e = withHandle(buildSmall(4), "ens9005");
                  if (TSswapEnsOut(e, 0, nullptr) != 1) return 1;
                  std::string d = dirOf(swapName(e));
                  if (write(fds[1], d.c_str(), d.size()) != static_cast<ssize_t>(d.size())) return 2;
                  static EnsP kept;  // ends with the ensemble still swapped out
                  kept = e;
                  return 0;
              }),
              0);
    close(fds[1]);
    char buf[4096] = {0};
    ASSERT_GT(read(fds[0], buf, sizeof buf - 1), 0);
    close(fds[0]);
    childDir = buf;
    EXPECT_FALSE(exists(childDir)) << "the ending process removes its directory with its files";
}

}  // namespace
