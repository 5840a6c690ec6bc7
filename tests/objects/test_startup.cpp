// Core start-up: settings, host and user facts, search paths, trust lists, symbol order.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kvor.h"
#include "objects/tsinit_internal.h"

namespace fs = std::filesystem;

namespace {

// Turns a null pointer into the visible marker "<null>", because building a std::string from null
// is undefined. Expected values use the same marker for an unset text.
std::string str(const char *s) { return s ? s : "<null>"; }

// Splits at whitespace, so leading, trailing and repeated blanks yield no empty elements, and a
// null list yields an empty vector. Comparisons through it therefore ignore spacing.
std::vector<std::string> words(const char *list) {
    std::vector<std::string> out;
    std::istringstream in(list ? list : "");
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string env(const char *name) { return str(std::getenv(name)); }

// Must stay above ChildChecks: argument-dependent lookup searches only std for these types, so the
// template in eq finds this operator only by being declared after it. The braces show where each
// word ends.
std::ostream &operator<<(std::ostream &out, const std::vector<std::string> &list) {
    for (const std::string &w : list) out << '{' << w << '}';
    return out;
}

// Checks made inside a child process: each mismatch goes to the standard error, and the child
// exits with status 0 only when all held.
struct ChildChecks {
    // Raised by eq and truth without stopping the body, so one run reports every mismatch;
    // in_child turns the total into the exit status.
    int failures = 0;
    // Two type parameters let operands of different types meet, as long as they can be compared
    // with == and printed.
    template <class A, class B>
    void eq(int line, const A &actual, const B &expected) {
        if (actual == expected) return;
        std::cerr << "line " << line << ": got [" << actual << "] expected [" << expected << "]\n";
        ++failures;
    }
    void truth(int line, bool ok, const std::string &what) {
        if (ok) return;
        std::cerr << "line " << line << ": " << what << "\n";
        ++failures;
    }
};
// Both macros need a ChildChecks named c in scope, and __LINE__ gives the line of the check itself
// rather than a line inside the helper.
#define CHECK_EQ(a, b) c.eq(__LINE__, (a), (b))
#define CHECK(cond) c.truth(__LINE__, (cond), #cond)

// A body that returns early passes if nothing failed before that point. Leaving by std::exit still
// runs exit handlers, such as a leak checker's, which a body ending in _exit skips.
[[noreturn]] void in_child(const std::function<void(ChildChecks &)> &body) {
    ChildChecks c;
    body(c);
    std::cerr.flush();
    std::exit(c.failures == 0 ? 0 : 1);
}

// Variadic because commas inside the lambda's braces would otherwise split it into several macro
// arguments. The empty pattern accepts whatever the child prints. Changes the body makes to the
// environment or to globals end with the child and cannot reach other tests.
#define EXPECT_CHILD_PASSES(...) EXPECT_EXIT(in_child(__VA_ARGS__), testing::ExitedWithCode(0), "")

// A scratch directory removed with the fixture.
class Scratch : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a literal.
    void SetUp() override {
        char tmpl[] = "/tmp/kvor-startup-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // A child leaves through exit or _exit inside the test body and never gets here, so the
    // directory lasts until the parent has the child's status.
    void TearDown() override { fs::remove_all(dir_); }
    // The stream is a temporary, closed at the end of its statement, so the text is in the file
    // before a caller changes its permissions or runs it.
    void write(const fs::path &path, const std::string &text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    fs::path dir_;
};

// Goes by the effective user id, not by the USER variable, which one test below deliberately sets
// to another name.
std::string process_user() {
    const passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "<null>";
}

utsname host_facts() {
    utsname u{};
    EXPECT_EQ(uname(&u), 0);
    return u;
}

// Atomic numbers in formula order, derived independently from a peer toolkit's element table.
const int kFormulaOrder[103] = {
    6,  1,  89, 47, 13,  95, 18, 33, 85, 79, 5,  56, 4,  83, 97, 35, 20, 48,  58, 98, 17, 96, 27, 24, 55, 29,
    66, 68, 99, 63, 9,   26, 100, 87, 31, 64, 32, 2, 72, 80, 67, 53, 49, 77, 19, 36, 57, 3,  103, 71, 101, 12,
    25, 42, 7,  11, 41,  60, 10, 28, 102, 93, 8, 76, 15, 91, 82, 46, 61, 84, 59, 78, 94, 88, 37, 75, 45, 86,
    44, 16, 51, 21, 34,  14, 62, 50, 38, 73, 65, 43, 52, 90, 22, 81, 69, 92, 23, 74, 54, 39, 70, 30, 40};

}  // namespace

// The release is cut before its second dot, and one with fewer dots is kept whole. Digits ending
// the system name are dropped first: "IRIX64" with "6.5.22m" gives "IRIX" plus "6.5".
TEST(StartupPieces, OperatingSystemNameIsCutToMajorMinor) {
    struct Case {
        const char *sysname, *release, *os;
    } cases[] = {
        {"Linux", "2.0.36", "Linux2.0"},
        {"Linux", "6.1.0-18-amd64", "Linux6.1"},
        {"Linux", "5.15", "Linux5.15"},
        {"Linux", "6", "Linux6"},
        {"SunOS5", "5.5.1", "SunOS5.5"},
        {"IRIX64", "6.5.22m", "IRIX6.5"},
        {"Linux", "1.2.3.4.5", "Linux1.2"},
    };
    for (const Case &k : cases) EXPECT_EQ(kvor::os_name(k.sysname, k.release), k.os) << k.sysname << " " << k.release;
}

// Where a blank line follows the headers, the key starts after it, so "Version: 2.6.3i" is left
// out. Without one it starts after the first line, which keeps "Comment: x". Line ends and tabs
// vanish while the inner space stays, and a missing END line is accepted.
TEST(StartupPieces, PublicKeyTextIsTheArmourBodyOnOneLine) {
    struct Case {
        std::string output;
        bool ok;
        std::string key;
    } cases[] = {
        {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQENBF\nabc+/=\n=XyZ1\n-----END PGP PUBLIC KEY BLOCK-----\n", true,
         "mQENBFabc+/==XyZ1"},
        {"-----BEGIN PGP PUBLIC KEY BLOCK-----\nVersion: 2.6.3i\n\nmQCN\r\nAAA\n-----END PGP PUBLIC KEY BLOCK-----\n", true,
         "mQCNAAA"},
        {"-----BEGIN PGP PUBLIC KEY BLOCK-----\nComment: x\n\tKEY\n", true, "Comment: xKEY"},
        {"no newline at all\n", false, ""},   // only the dropped last character was a newline
        {"", false, ""},
    };
    for (const Case &k : cases) {
        // A non-empty start value shows that success replaces the old text instead of appending to
        // it.
        std::string key = "untouched";
        EXPECT_EQ(kvor::pgp_key_text(k.output, key), k.ok) << k.output;
        // After a failure the content of key is left open, so callers should rely on the return
        // value alone.
        if (k.ok) {
            EXPECT_EQ(key, k.key) << k.output;
        }
    }
}

TEST(StartupPieces, SymbolOrderPutsCarbonAndHydrogenFirstThenBytewise) {
    TSinitElementSymbolSequence();
    // The array is indexed from 0 but holds atomic numbers, which start at 1; the message prints
    // the place counted from 1.
    for (int i = 0; i < 103; ++i) EXPECT_EQ(esymbol_sequence[i], kFormulaOrder[i]) << "place " << i + 1;
    // alpha is a place counted from 1, and eldata is indexed by atomic number minus 1, so carbon
    // (6) sits at index 5 with place 1.
    EXPECT_EQ(eldata[6 - 1].alpha, 1);
    EXPECT_EQ(eldata[1 - 1].alpha, 2);
    EXPECT_EQ(eldata[89 - 1].alpha, 3);             // Ac
    EXPECT_EQ(eldata[79 - 1].alpha + 1, eldata[5 - 1].alpha);   // Au then B
    EXPECT_EQ(eldata[5 - 1].alpha + 1, eldata[56 - 1].alpha);   // B then Ba
    // Shows that the two tables are inverses: actinium (89) has alpha 3, and esymbol_sequence[2]
    // is 89 again. Any change to the ordering has to update both.
    for (int z = 1; z <= 103; ++z) EXPECT_EQ(esymbol_sequence[eldata[z - 1].alpha - 1], z);
}

TEST_F(Scratch, ProgramExecutabilityShortensUnusablePaths) {
    const fs::path script = dir_ / "tool";
    write(script, "#!/bin/sh\n");
    // No execute bit is set for anybody, so the file counts as not executable even when the tests
    // run as root.
    fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path runnable = dir_ / "runner";
    write(runnable, "#!/bin/sh\n");
    fs::permissions(runnable, fs::perms::owner_all);
    struct Case {
        std::string setting;
        int result;
        std::string after;
    } cases[] = {
        {"gunzip", 1, "gunzip"},                          // not a full path: looked up later
        {runnable.string(), 1, runnable.string()},
        {script.string(), 0, "tool"},                     // not executable
        {(dir_ / "missing" / "unzip").string(), 0, "unzip"},
        {dir_.string(), 0, dir_.filename().string()},     // a directory is no program
        {"|" + runnable.string(), 0, "runner"},           // a pipe name is a full path, not a file
    };
    for (const Case &k : cases) {
        // The call may swap the pointer for a shorter text, so it gets a heap copy, and the free
        // below releases whatever the slot holds afterwards.
        char *setting = strdup(k.setting.c_str());
        EXPECT_EQ(TScheckProgramExecutability(&setting), k.result) << k.setting;
        EXPECT_EQ(str(setting), k.after) << k.setting;
        free(setting);
    }
    // An unset setting is accepted like a bare name and gives 1.
    char *none = nullptr;
    EXPECT_EQ(TScheckProgramExecutability(&none), 1);
}

TEST(StartupPieces, BuiltInDecompressorSettingCanBeShortenedBeforeStartUp) {
    // The setting still points to its built-in text; shortening it must not free that text.
    EXPECT_CHILD_PASSES([](ChildChecks &c) {
        if (access(globcontrol.uncompress, X_OK) == 0) return;  // usable here: nothing to shorten
        CHECK_EQ(TScheckProgramExecutability(&globcontrol.uncompress), 0);
        // Only the last path component remains. The change to globcontrol stays inside the child,
        // so later tests still see the built-in setting.
        CHECK_EQ(str(globcontrol.uncompress), std::string("gunzip"));
    });
}

TEST(StartupPieces, LocalDomainComesFromTheResolverFile) {
    std::string expected = "<null>";
    // If the file cannot be opened, the expected value stays "<null>", the marker str gives for a
    // null result.
    if (std::ifstream in("/etc/resolv.conf"); in) {
        for (std::string line; std::getline(in, line);) {
            const size_t a = line.find_first_not_of(" \t\r\v");
            // The keyword counts only at the start of the trimmed line and with a space after it,
            // so a line such as "domains x" is passed over.
            if (a == std::string::npos || line.compare(a, 7, "domain ") != 0) continue;
            std::istringstream rest(line.substr(a + 7));
            // Takes one word: "  domain lab extra" gives "lab". The break makes the first matching
            // line win, and a line with no word after the keyword leaves "<null>".
            rest >> expected;
            break;
        }
    }
    EXPECT_EQ(str(TSgetLocalDomain()), expected);
    // The call also records its result in mdata.domain, so both places must agree.
    EXPECT_EQ(str(mdata.domain), expected);
}

TEST(StartupPieces, EmailAddressIsLoginAtHost) {
    const std::string user = process_user();
    // Null stands for the user running the process. The result is copied at once, so later calls
    // cannot affect the comparison.
    const std::string mine = TSgetUserEmailAddress(nullptr);
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test.
    EXPECT_EQ(mine.rfind(user + "@", 0), 0u) << mine;
    const std::string host = mine.substr(user.size() + 1);
    EXPECT_EQ(std::string(TSgetUserEmailAddress(user.c_str())), mine);
    // A name without a password entry is used as given.
    EXPECT_EQ(std::string(TSgetUserEmailAddress("no-such-user-kv")), "no-such-user-kv@" + host);
}

TEST(StartupPieces, NoPublicKeyWithoutKeyringOrForSetUserIdProcesses) {
    EXPECT_CHILD_PASSES([](ChildChecks &c) {
        // The slot starts out filled, so the null check below proves that a failing call clears it
        // and leaves no old key behind.
        char *slot = strdup("stale");
        const passwd *pw = getpwuid(getuid());
        const bool keyring = pw && access((std::string(pw->pw_dir) + "/.pgp").c_str(), F_OK) == 0;
        // With a keyring present the outcome would depend on the keys in it, so this half runs
        // only without one. The home directory comes from the password entry, not from HOME.
        if (!keyring) {
            CHECK_EQ(TSgetPGPKey(&slot, "root"), 0);
            CHECK(slot == nullptr);
        }
        if (getuid() == 0) {
            // Real user root, effective user nobody.
            if (setresuid(0, 65534, 0) != 0) return;
            slot = strdup("stale");
            CHECK_EQ(TSgetPGPKey(&slot, "root"), 0);
            CHECK(slot == nullptr);
            // The leak checker cannot inspect a process whose effective user changed.
            std::cerr.flush();
            // This exit bypasses in_child, so the failure count has to be turned into a status
            // here.
            _exit(c.failures == 0 ? 0 : 1);
        }
    });
}

TEST_F(Scratch, PublicKeyComesFromTheKeyProgram) {
    // The key program runs only when the user's home holds a keyring. The child gets a private
    // mount of an empty home with a keyring, and a stand-in key program first on PATH.
    const fs::path bin = dir_ / "bin";
    // The script refuses any first argument but -kxaf, sends chatter to the standard error, which
    // must not end up in the key, and puts its second argument into the key body. The "--" keeps
    // printf from reading the leading dashes as options.
    write(bin / "pgp",
          "#!/bin/sh\n[ \"$1\" = -kxaf ] || exit 1\necho 'for user' \"$2\" >&2\n"
          "printf -- '-----BEGIN PGP PUBLIC KEY BLOCK-----\\nVersion: 1\\n\\nmQA%sB\\n=ab\\n"
          "-----END PGP PUBLIC KEY BLOCK-----\\n' \"$2\"\n");
    fs::permissions(bin / "pgp", fs::perms::owner_all);
    // A plain fork rather than EXPECT_CHILD_PASSES, because the child has three outcomes: 0 for
    // passed, 1 for failed and 77 for unable to set up its mounts.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const passwd *pw = getpwuid(getuid());
        // The order matters: first a separate mount namespace, then private propagation for the
        // whole tree, and only then the empty file system over the home directory. Without the
        // second step the last mount could spread to the host.
        if (!pw || unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", pw->pw_dir, "tmpfs", 0, nullptr) != 0)
            _exit(77);
        // An empty .pgp directory is enough to count as a keyring. It lies on the temporary file
        // system and disappears with it.
        mkdir((std::string(pw->pw_dir) + "/.pgp").c_str(), 0700);
        setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
        char *slot = nullptr;
        // A shell would act on the semicolon and on $(c) if the name were pasted into a command
        // line unquoted.
        const int got = TSgetPGPKey(&slot, "a;b $(c)");  // reaches the program as one argument
        // The script prints "mQA", the name and "B", then "=ab" on the next line; joined, this
        // gives "mQAa;b $(c)B=ab" with the inner space kept.
        const bool ok = got == 1 && slot && std::string(slot) == "mQAa;b $(c)B=ab";
        if (!ok) std::fprintf(stderr, "got %d [%s]\n", got, slot ? slot : "<null>");
        std::fflush(stderr);
        _exit(ok ? 0 : 1);  // the leak checker cannot follow the private mount
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal must fail
    // here first.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs a private mount namespace (root)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Scratch, StartUpWithDefaultDirectoriesFillsBothRecords) {
    const fs::path home = dir_ / "home";
    // Surrounding blanks, tabs and an empty line are there on purpose, to exercise the trimming
    // checked further down.
    write(home / ".tstrust", "  http://a.example/x  \n\n\thttp://b.example/y\t\n");
    const fs::path program = dir_ / "bin" / "mytool";
    write(program, "");
    // Sets access and modification time alike to a fixed second, which mdata.date must report for
    // the program named by argv[0].
    timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(program.c_str(), times), 0);

    EXPECT_CHILD_PASSES([&](ChildChecks &c) {
        setenv("HOME", home.c_str(), 1);
        // Differs from the real login on purpose: the search path and the database name take USER,
        // while mdata.user follows the effective user id.
        setenv("USER", "tester", 1);
        // Cleared so that values from the environment of the test run cannot replace the built-in
        // defaults.
        unsetenv("TAVRIXHOME");
        unsetenv("DATADIR");
        unsetenv("TAVRIX_PROPERTYDIR");
        unsetenv("OS");
        std::string argv0 = program.string();
        char *argv[] = {argv0.data(), nullptr};
        FILE *trace = std::tmpfile();
        // Trace target and mask have to be set before TSinit, or the first announcements would be
        // lost.
        globcontrol.tty_fp = trace;
        globcontrol.trace = TRACE_INIT;
        TSinit(argv0.c_str(), 1, argv, 0);

        const utsname u = host_facts();
        // The expected name comes from the function tested on fixed cases above, so this checks
        // only that start-up feeds it the uname values.
        const std::string os = kvor::os_name(u.sysname, u.release);
        CHECK_EQ(str(mdata.os), os);
        CHECK_EQ(env("OS"), os);
        CHECK_EQ(str(mdata.architecture), std::string(u.machine));
        CHECK_EQ(str(mdata.hostname), std::string(u.nodename));
        // Machine and system are joined by a colon, for example "x86_64:Linux6.1".
        CHECK_EQ(str(mdata.aos), std::string(u.machine) + ":" + os);
        CHECK_EQ(str(mdata.bincomp), std::string("i586.*"));
        const std::string user = process_user();
        CHECK_EQ(str(mdata.user), user);
        CHECK_EQ(str(mdata.fullusername), str(full_username(user.c_str())));
        char first = 0, second = 0;
        user_initials(user.c_str(), &first, &second);
        CHECK_EQ(mdata.userinitials[0], first);
        CHECK_EQ(mdata.userinitials[1], second);
        CHECK_EQ(str(mdata.email), std::string(TSgetUserEmailAddress(user.c_str())));
        CHECK_EQ(str(mdata.pgm), std::string("mytool"));
        CHECK_EQ(str(mdata.version), std::string("3.00"));
        CHECK_EQ(mdata.patchlevel, 0);
        CHECK_EQ(mdata.date, 1000000000L);
        const std::string key = mdata.sessionkey;
        // The key must be the user name followed by at least one digit and nothing else; the
        // number itself is not pinned.
        CHECK(key.rfind(user, 0) == 0 && key.size() > user.size() &&
              key.find_first_not_of("0123456789", user.size()) == std::string::npos);
        CHECK_EQ(esymbol_sequence[0], 6);

        // Base directory: the built-in one, expanded and exported; the data directory below it.
        const std::string base = str(globcontrol.basedir);
        // A leftover dollar sign would mean an unexpanded variable. The expected paths below are
        // all built from this value.
        CHECK(!base.empty() && base != "<null>" && base.find('$') == std::string::npos);
        CHECK_EQ(env("TAVRIXHOME"), base);
        CHECK_EQ(env("DATADIR"), base + "/DATA");
        CHECK_EQ(str(globcontrol.datadir), base + "/DATA");
        const std::string data = base + "/DATA";

        // Lists expanded element by element; an unset variable leaves nothing.
        CHECK_EQ(words(globcontrol.prop_autopath),
                 (std::vector<std::string>{home.string() + "/.tscache", ".", data + "/props", base + "/PROPS",
                                           "/usr/local/lib/tavrix/props", "tester@localhost", "TAVRIX@localhost"}));
        // The directory for the running system comes before the shared BIN, so a system-specific
        // program is found first.
        CHECK_EQ(words(globcontrol.exec_autopath),
                 (std::vector<std::string>{data, base + "/BIN/" + os, base + "/BIN"}));
        CHECK_EQ(str(globcontrol.dbdownload), base + "/DATA/pgfiles/" + os + "/standard.pq");
        CHECK_EQ(str(globcontrol.database), std::string("tester"));
        CHECK_EQ(str(globcontrol.dblogfile), base + "/LOG/dblog");
        CHECK_EQ(str(globcontrol.static_libkvor), std::string("@@/LIB/$OS/libkvor.a"));  // not expanded
        // Trust lines trimmed and appended; the empty line adds an empty element.
        CHECK_EQ(str(globcontrol.trusted_script_path),
                 "file:" + data + "/scripts http://a.example/x  http://b.example/y");

        CHECK(globcontrol.nulldev_fp != nullptr);
        CHECK(globcontrol.window_fp == stderr);
        // Descriptors 0 to 2 are the standard streams, so a higher number shows that start-up
        // opened a separate one.
        CHECK(globcontrol.stdout_fp && fileno(globcontrol.stdout_fp) > 2);
        CHECK(globcontrol.stderr_fp && fileno(globcontrol.stderr_fp) > 2);
        CHECK(globcontrol.prop_autoload_func == prop_autoload);

        // Every step announced under INIT, in order.
        std::fflush(trace);
        // A stream open for both writing and reading needs a flush or a reposition before it
        // switches from one to the other.
        std::rewind(trace);
        std::string text;
        // ch is an int so that EOF stays distinct from a byte of value 255.
        for (int ch; (ch = std::fgetc(trace)) != EOF;) text.push_back(static_cast<char>(ch));
        size_t at = 0;
        for (const char *step : {"inititalization started", "public key init done", "dld init done",
                                 "esymbol init done", "Add trusted URL http://a.example/x.",
                                 "Add trusted URL .", "Add trusted URL http://b.example/y.", "path init done",
                                 "prop init done", "rpc register init done", "filter init done",
                                 "alias init done", "initialization finished"}) {
            // Searching from the previous hit enforces the order. A missing step leaves the
            // position alone, so the remaining steps are still checked. The strings must match the
            // program's spelling exactly.
            const size_t found = text.find(step, at);
            CHECK(found != std::string::npos);
            if (found != std::string::npos) at = found;
        }
        CHECK(text.rfind("[  INIT]@", 0) == 0);
    });
}

TEST_F(Scratch, StartUpTakesGivenDirectoriesUnchanged) {
    const fs::path data = dir_ / "data";
    write(data / "siteconfig" / "tstrust", "http://site.example/s\n");
    const fs::path home = dir_ / "home";
    fs::create_directories(home);  // no .tstrust here

    EXPECT_CHILD_PASSES([&](ChildChecks &c) {
        setenv("HOME", home.c_str(), 1);
        // Holds a tilde and a dollar sign to show that a base directory given by the environment
        // is not expanded, unlike the built-in one.
        setenv("TAVRIXHOME", "~/kept/$AS_IS", 1);
        setenv("DATADIR", data.c_str(), 1);
        setenv("TAVRIX_PROPERTYDIR", "/site/props", 1);
        char name[] = "prog";
        char *argv[] = {name, nullptr};
        TSinit("prog", 1, argv, 0);
        CHECK_EQ(str(globcontrol.basedir), std::string("~/kept/$AS_IS"));
        CHECK_EQ(env("TAVRIXHOME"), std::string("~/kept/$AS_IS"));
        CHECK_EQ(str(globcontrol.datadir), data.string());
        CHECK_EQ(env("DATADIR"), data.string());
        const std::vector<std::string> props = words(globcontrol.prop_autopath);
        // The size test comes first and guards the indexing. Index 3 is the data directory's
        // entry, moved down one place by the given property directory.
        CHECK(props.size() > 3 && props[1] == "/site/props" && props[3] == data.string() + "/props");
        // The site file supplies its one line, and the missing file in the home directory adds
        // nothing, not even a blank.
        CHECK_EQ(str(globcontrol.trusted_script_path), "file:" + data.string() + "/scripts http://site.example/s");
    });
}

TEST_F(Scratch, StartUpWithoutHomeSetsItToRoot) {
    EXPECT_CHILD_PASSES([&](ChildChecks &c) {
        unsetenv("HOME");
        setenv("TAVRIXHOME", dir_.c_str(), 1);
        unsetenv("DATADIR");
        // Without an argument vector there is no program file to ask, so pgm stays null and date
        // takes the fixed built-in value checked below.
        TSinit("prog", 0, nullptr, 0);
        CHECK_EQ(env("HOME"), std::string("/"));
        CHECK(mdata.pgm == nullptr);
        CHECK_EQ(mdata.date, 894278844L);
        CHECK_EQ(str(globcontrol.datadir), dir_.string() + "/DATA");
    });
}

TEST_F(Scratch, EmbeddedStartUpSkipsHostSteps) {
    EXPECT_CHILD_PASSES([&](ChildChecks &c) {
        unsetenv("HOME");
        unsetenv("OS");
        setenv("TAVRIXHOME", dir_.c_str(), 1);
        // The last argument, 1, selects embedded start-up, which leaves HOME and OS unset but
        // still fills the user and system names and exports DATADIR.
        TSinit("prog", 0, nullptr, 1);
        CHECK_EQ(env("HOME"), std::string("<null>"));
        CHECK_EQ(env("OS"), std::string("<null>"));
        CHECK(mdata.aos == nullptr && mdata.bincomp == nullptr && mdata.addr == 0u && mdata.pubkey == nullptr);
        CHECK(mdata.os != nullptr && mdata.user != nullptr);
        CHECK_EQ(str(mdata.version), std::string("3.00"));
        CHECK_EQ(env("DATADIR"), dir_.string() + "/DATA");
    });
}

TEST_F(Scratch, SecondStartUpReplacesSettledTexts) {
    // A second start-up replaces the texts the first one settled (a double free would crash
    // here). Start-up is meant to run once: the base dataset set up again is not released, so
    // this child ends without the leak check.
    EXPECT_CHILD_PASSES([&](ChildChecks &c) {
        setenv("HOME", dir_.c_str(), 1);
        setenv("TAVRIXHOME", dir_.c_str(), 1);
        unsetenv("DATADIR");
        TSinit("prog", 0, nullptr, 0);
        // Copied into strings of its own, because the next start-up replaces the texts behind
        // these pointers.
        const std::vector<std::string> first = words(globcontrol.prop_autopath);
        const std::string base = str(globcontrol.basedir);
        // This run finds TAVRIXHOME and DATADIR already exported by the first one and takes them
        // as given, yet must arrive at the same paths.
        TSinit("prog", 0, nullptr, 0);
        CHECK_EQ(words(globcontrol.prop_autopath), first);
        CHECK_EQ(str(globcontrol.basedir), base);
        std::cerr.flush();
        _exit(c.failures == 0 ? 0 : 1);
    });
}
