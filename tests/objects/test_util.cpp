// Small services: the interrupt time-out, the local-filesystem test, atoms sorted by scratch value,
// string occurrence counts, MD5 digests and the entry points this build leaves empty.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kvor.h"
#include "objects/molbuild.h"

namespace {

using Clock = std::chrono::steady_clock;

// Only previous_handler raises this count. It must still be 0 after a time-out has fired, which
// shows that the alarm went to the time-out's own handler and not to the one it displaced.
int g_previous_calls = 0;
void previous_handler(int) { ++g_previous_calls; }

// Passing a null new action makes sigaction a pure query, so looking at the handler does not
// disturb it.
TSsigHandler current_alarm_handler() {
    struct sigaction sa {};
    sigaction(SIGALRM, nullptr, &sa);
    return sa.sa_handler;
}

// Gives each time-out test a known starting handler that can be compared by pointer. The zeroed
// struct leaves sa_flags at 0, so SA_SIGINFO is off and sa_handler is the member in force.
void install_previous() {
    struct sigaction sa {};
    sa.sa_handler = previous_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
}

TEST(InterruptTimeout, FiresOnceThenRestoresTheHandler) {
    install_previous();
    globcontrol.interrupted = 1;  // a stale flag is cleared when the time-out is armed
    auto start = Clock::now();
    EXPECT_EQ(TSsetInterruptTimeout(1), previous_handler);
    EXPECT_EQ(TSinteruptCheck(), 0);
    int fired = 0;
    // The 4-second limit turns a missing alarm into a failed assertion instead of a hang. The
    // check clears the flag when it reads it, so its result has to be kept in fired; asking again
    // after the loop would give 0.
    while (Clock::now() - start < std::chrono::seconds(4) && !(fired = TSinteruptCheck()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(fired, 1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    // The scan goes on: no second interrupt.
    auto after = Clock::now();
    int again = 0;
    // Watching for 1.5 seconds is longer than the 1-second time-out, so a timer that repeated
    // would add at least 1 to the sum.
    while (Clock::now() - after < std::chrono::milliseconds(1500)) {
        again += TSinteruptCheck();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(again, 0);
    EXPECT_EQ(TSresetInterruptTimeout(previous_handler), 0);
    EXPECT_EQ(current_alarm_handler(), previous_handler);
    EXPECT_EQ(g_previous_calls, 0);
}

TEST(InterruptTimeout, ResetBeforeFiringCancels) {
    install_previous();
    TSsigHandler prev = TSsetInterruptTimeout(30);
    EXPECT_EQ(prev, previous_handler);
    EXPECT_EQ(current_alarm_handler(), TSsetInterruptFlag);
    // The reset returns the whole seconds that were left of the 30. A fraction has already passed
    // by then, so 29 is as valid as 30.
    int left = TSresetInterruptTimeout(prev);
    EXPECT_GE(left, 29);
    EXPECT_LE(left, 30);
    EXPECT_EQ(current_alarm_handler(), previous_handler);
    EXPECT_EQ(alarm(0), 0u);  // nothing pending
    EXPECT_EQ(TSinteruptCheck(), 0);
}

TEST(InterruptTimeout, ZeroSecondsCancelsAndClears) {
    install_previous();
    // An alarm and a raised flag are planted by hand so that both effects of a zero time-out show.
    // The null result means no handler was displaced, and previous_handler is indeed still
    // installed afterwards.
    alarm(30);
    globcontrol.interrupted = 1;
    EXPECT_EQ(TSsetInterruptTimeout(0), nullptr);
    // alarm(0) returns the seconds left on a pending alarm, so this would be about 30 if the
    // planted one had survived.
    EXPECT_EQ(alarm(0), 0u);
    EXPECT_EQ(TSinteruptCheck(), 0);
    EXPECT_EQ(current_alarm_handler(), previous_handler);
    // The handler itself only raises the flag.
    TSsetInterruptFlag(SIGALRM);
    EXPECT_EQ(TSinteruptCheck(), 1);
    EXPECT_EQ(TSinteruptCheck(), 0);
}

// A missing path and a null path both give 0, the same answer as "not local". The source directory
// has to lie on a file system that counts as local, or the second expectation fails.
TEST(LocalFilesystem, ExistingAndMissingPaths) {
    EXPECT_EQ(TSfileIsOnLocalFilesystem("/"), 1);
    EXPECT_EQ(TSfileIsOnLocalFilesystem(KVOR_TEST_SOURCE_DIR), 1);
    EXPECT_EQ(TSfileIsOnLocalFilesystem("/no/such/directory/here"), 0);
    EXPECT_EQ(TSfileIsOnLocalFilesystem(nullptr), 0);
}

TEST(SortedAtomScratchVector, PositiveValuesInAscendingOrder) {
    Structure s(7, {});
    // The 0 and the -2 are dropped, which leaves five atoms with 3, 1, 7, 2, 3. Atom 3 holds the 1
    // and comes first, atom 4 holds the 7 and comes last. The two atoms with value 3 are compared
    // by value only, so their mutual order is left open.
    const int32_t scratch[] = {3, 0, -2, 1, 7, 2, 3};
    ASSERT_EQ(s.atoms.size(), 7u);
    for (int i = 0; i < 7; ++i) s.atoms[i]->scratch.l = scratch[i];
    AtomPP out = nullptr;
    int n = TSsortedAtomScratchVector(s.ens, &out);
    ASSERT_EQ(n, 5);
    ASSERT_NE(out, nullptr);
    const int32_t want[] = {1, 2, 3, 3, 7};
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i]->scratch.l, want[i]) << i;
    EXPECT_EQ(out[0], s.atoms[3]);
    EXPECT_EQ(out[4], s.atoms[4]);
    std::free(out);

    for (int i = 0; i < 7; ++i) s.atoms[i]->scratch.l = -i;  // zero and below: none
    EXPECT_EQ(TSsortedAtomScratchVector(s.ens, &out), 0);
    // Even with no atom selected the vector is allocated, so the caller has to free it whatever
    // the count says.
    ASSERT_NE(out, nullptr);
    std::free(out);
    Structure empty(0, {});
    EXPECT_EQ(TSsortedAtomScratchVector(empty.ens, &out), 0);
    std::free(out);
}

// Each call returns the running count of its text, this call included. Case matters and null is a
// key of its own, so the seven calls leave four entries: "a", "b", null and "A".
TEST(StringCount, CountsTextsAndNull) {
    StringCountP counter = nullptr;
    const char *texts[] = {"a", "b", "a", nullptr, nullptr, "A", "b"};
    const int want[] = {1, 1, 2, 1, 2, 1, 2};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(TSstringCount(texts[i], &counter), want[i]) << i;
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->used, 4);
    EXPECT_EQ(counter->allocated, 50);
    // The counter keeps its own copies.
    std::string owned = "temporary";
    TSstringCount(owned.c_str(), &counter);
    // Both texts are nine characters long, so the new one fits into the string's existing buffer.
    // A counter that had kept the pointer would now see "changed!!" and return 1 below.
    owned.assign("changed!!");
    EXPECT_EQ(TSstringCount("temporary", &counter), 2);
    TSstringCountEnd(counter);
    TSstringCountEnd(nullptr);
}

TEST(StringCount, RoomDoublesOnce) {
    StringCountP counter = nullptr;
    for (int i = 0; i < 60; ++i) EXPECT_EQ(TSstringCount(("t" + std::to_string(i)).c_str(), &counter), 1);
    EXPECT_EQ(counter->used, 60);
    EXPECT_EQ(counter->allocated, 100);
    // The 51st text outgrew the first 50 places. Asking again for 0, 7, 14 and so on must give 2,
    // which shows that entries from before and after the growth are still found.
    for (int i = 0; i < 60; i += 7) EXPECT_EQ(TSstringCount(("t" + std::to_string(i)).c_str(), &counter), 2);
    TSstringCountEnd(counter);
}

std::string digest_of(const char *text) {
    struct MD5Context *ctx = TSnewMD5();
    EXPECT_EQ(TSaddMD5String(text, ctx), 1);
    // The digest is 32 hexadecimal digits and a terminator. The return converts the buffer to a
    // std::string before it goes out of scope.
    char out[33];
    EXPECT_EQ(TSfinishMD5(out, ctx), out);
    return out;
}

TEST(Md5, Rfc1321Vectors) {
    struct { const char *text, *digest; } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (auto &c : cases) EXPECT_EQ(digest_of(c.text), c.digest) << c.text;
    // Null text is accepted and adds nothing, so the result is the digest of empty input.
    EXPECT_EQ(digest_of(nullptr), "D41D8CD98F00B204E9800998ECF8427E");
    // Pieces add up to the whole.
    struct MD5Context *ctx = TSnewMD5();
    TSaddMD5String("message ", ctx);
    TSaddMD5String("digest", ctx);
    EXPECT_STREQ(TSfinishMD5(nullptr, ctx), "F96B697D7CB7938D525A2F31AAF161D0");
    EXPECT_EQ(TSfinishMD5(nullptr, nullptr), nullptr);
    EXPECT_EQ(TSaddMD5String("x", nullptr), 0);
}

// The framework builds a new fixture object for each test, so each test gets its own directory and
// files.
class Md5Files : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the template must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kvor_md5_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // 3000 bytes: several 1024-byte blocks and a partial one.
        std::string data;
        // i * 7 alone repeats every 256 bytes, which would make all full blocks alike. The i / 256
        // term shifts each run by one, for example byte 0 is 0 and byte 256 is 1, so swapped or
        // repeated blocks change the digest.
        for (int i = 0; i < 3000; ++i) data += static_cast<char>((i * 7 + i / 256) % 256);
        write("data.bin", data);
        write("a.txt", "first file\n");
        write("b.txt", "second\n");
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so a file added in SetUp must also be named here.
        for (const char *f : {"data.bin", "a.txt", "b.txt"}) std::remove(path(f).c_str());
        rmdir(dir_.c_str());
    }
    void write(const char *name, const std::string &data) {
        std::ofstream(path(name), std::ios::binary) << data;
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(Md5Files, FileDigestMatchesMd5sum) {
    struct MD5Context *ctx = TSnewMD5();
    ASSERT_EQ(TSaddMD5File(path("data.bin").c_str(), ctx), 1);
    EXPECT_STREQ(TSfinishMD5(nullptr, ctx), "134B9AFA26C86ACDC3C6CC1E233482A2");  // md5sum of the same bytes

    ctx = TSnewMD5();
    // Neither failed call may leave anything in the context, so finishing it still gives the
    // digest of empty input.
    EXPECT_EQ(TSaddMD5File(path("missing").c_str(), ctx), 0);
    EXPECT_EQ(TSaddMD5File(dir_.c_str(), ctx), 0);  // opens, but cannot be read
    EXPECT_STREQ(TSfinishMD5(nullptr, ctx), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST_F(Md5Files, FileListDigestsEveryFileOrFails) {
    std::string list = path("a.txt") + ", " + path("b.txt") + "\n";
    struct MD5Context *ctx = TSnewMD5();
    ASSERT_EQ(TSaddMD5FileList(list.c_str(), ctx), 1);
    EXPECT_STREQ(TSfinishMD5(nullptr, ctx), "171B898D9F28A886B81115B1EF822764");  // md5sum of a.txt b.txt

    ctx = TSnewMD5();
    std::string bad = path("a.txt") + " " + path("missing");
    // One unreadable name fails the whole list, even though the file before it exists. The context
    // is then finished only to end it, and its digest is not compared.
    EXPECT_EQ(TSaddMD5FileList(bad.c_str(), ctx), 0);
    TSfinishMD5(nullptr, ctx);

    // A list without names counts as success and adds nothing, whether it is null, empty or made
    // of separators alone.
    for (const char *empty : {static_cast<const char *>(nullptr), "", " ;, "}) {
        ctx = TSnewMD5();
        EXPECT_EQ(TSaddMD5FileList(empty, ctx), 1);
        EXPECT_STREQ(TSfinishMD5(nullptr, ctx), "D41D8CD98F00B204E9800998ECF8427E");
    }
    EXPECT_EQ(TSaddMD5FileList(list.c_str(), nullptr), 0);
}

// The script calls return 0, so a caller cannot take them for a computed property. The hooks
// return 1, so callers that test the result can carry on.
TEST(EmptyEntryPoints, ScriptLanguagesFailHooksSucceed) {
    EXPECT_EQ(TScomputePropWithPythonScript(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(TScomputePropWithJaveCode(nullptr, nullptr, nullptr, 0x20), 0);
    EXPECT_EQ(TSdestroyIcon(nullptr), 1);
    EXPECT_EQ(TScopyGlyph(nullptr, nullptr), 1);
    EXPECT_EQ(TScleanupTool(nullptr), 1);
    EXPECT_EQ(TSinitSequence(nullptr), 1);
    EXPECT_EQ(TSendSequence(nullptr), 1);
    EXPECT_EQ(TSwriteIconToDatabase(nullptr), 1);
    EXPECT_EQ(TSfindIconContact(10, 20), 0);
}

}  // namespace
