/*
 * Pins down the results of a set of C-style string helpers for paths, numbers, times, hashes, form
 * text and table lookups. Most tests run a local table of inputs and expected results through one
 * function, with single checks for null input, tight buffers and heap results. Many helpers edit
 * the caller's buffer or fill one of a given size and return it, so inputs are copied to writable
 * arrays first. Tests that depend on the environment hold guards whose destructors put the old
 * values back at scope end.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "kvor.h"

namespace {

/* Sets or unsets an environment variable for one test and restores it afterwards. */
class EnvGuard {
public:
    // A null value means the variable is to be absent during the test, which is a different case
    // from an empty string.
    EnvGuard(const char *name, const char *value) : name_(name) {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        // getenv returns a pointer into the environment, which the setenv or unsetenv below may
        // invalidate, so the text is copied before the change.
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // had_ separates a variable that was set to an empty string from one that did not exist; old_
    // alone is empty in both cases.
    ~EnvGuard() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_;
};

std::string S(const char *p) { return p ? p : "(null)"; }

TEST(PathNames, SuffixAndDirectoryParts) {
    // The suffix starts after the last dot, even when a slash follows it: "dir.d/file" gives
    // "d/file". No dot gives null, while a dot at the very end gives an empty string.
    const struct { const char *name, *suffix; } suffixes[] = {
        {"mol.sdf", "sdf"}, {"a.b.c", "c"}, {"dir.d/file", "d/file"}, {"noext", nullptr}, {"", nullptr},
        {"trailing.", ""},
    };
    for (const auto &c : suffixes) EXPECT_EQ(S(suffix(c.name)), S(c.suffix)) << c.name;
    EXPECT_EQ(suffix(nullptr), nullptr);

    // Unlike suffix above, delsuffix leaves "dir.d/file" alone because the dot belongs to a
    // directory. Only the last suffix goes, so "a.b.c" becomes "a.b", and a name that is nothing
    // but a suffix is cut down to its directory.
    const struct { const char *in, *out; } cuts[] = {
        {"mol.sdf", "mol"}, {"dir.d/file", "dir.d/file"}, {"a.b.c", "a.b"}, {"", ""}, {"/x/.rc", "/x/"},
    };
    for (const auto &c : cuts) {
        char buf[64];
        std::strcpy(buf, c.in);
        EXPECT_STREQ(delsuffix(buf), c.out) << c.in;
    }

    // A trailing slash does not count as a level: "/usr/lib/" goes back to "/usr", just as
    // "/usr/lib" does. A name without a slash becomes "/", but an empty string stays empty.
    const struct { const char *in, *back; } backs[] = {
        {"/usr/lib", "/usr"}, {"/usr", "/"}, {"name", "/"}, {"/usr/lib/", "/usr"}, {"a/b", "a"},
        {"/", "/"}, {"", ""},
    };
    for (const auto &c : backs) {
        char buf[64];
        std::strcpy(buf, c.in);
        EXPECT_STREQ(strback(buf), c.back) << c.in;
    }
    char one[1] = {'\0'};
    EXPECT_STREQ(strback(one), ""); /* no room for "/" in an empty one-byte buffer */

    char d[16] = "/usr/lib/";
    EXPECT_STREQ(strdirname(d), "/usr/lib");
    // The second call must change nothing: strdirname takes off a trailing slash and does not
    // climb to the parent, so "/usr/lib" is already final.
    EXPECT_STREQ(strdirname(d), "/usr/lib");
    EXPECT_STREQ(strbasename("/usr/lib/libm.so"), "libm.so");
    EXPECT_STREQ(strbasename("plain"), "plain");
    EXPECT_EQ(strbasename(nullptr), nullptr);
    // Repeated "./" is removed at the front only; the one after "x/" stays, and "../" is not
    // mistaken for it.
    EXPECT_STREQ(strnolocal("././x/./y"), "x/./y");
    EXPECT_STREQ(strnolocal("../x"), "../x");
}

// The size counts the terminator, so eight bytes hold seven characters. "averylongname" fills them
// before the suffix is reached, while "ab." leaves room for four letters of "longsuffix".
TEST(PathNames, NewSuffix) {
    char buf[32];
    EXPECT_STREQ(newsuffix(buf, sizeof buf, "mol.sdf", "smi"), "mol.smi");
    EXPECT_STREQ(newsuffix(buf, sizeof buf, "mol", "smi"), "mol.smi");
    EXPECT_STREQ(newsuffix(buf, sizeof buf, nullptr, "smi"), ".smi");
    // Source and destination may be the same buffer; the stem must survive while the new suffix is
    // written over the old one.
    std::strcpy(buf, "same.buffer");
    EXPECT_STREQ(newsuffix(buf, sizeof buf, buf, "x"), "same.x");
    char small[8];
    EXPECT_STREQ(newsuffix(small, sizeof small, "averylongname.sdf", "smi"), "averylo");
    EXPECT_STREQ(newsuffix(small, sizeof small, "ab.c", "longsuffix"), "ab.long");
}

// Only the last path component counts, compared without regard to case and with or without its
// suffix. Just one suffix may be missing: "benzene.sdf" matches "benzene.sdf.gz". A longer name
// such as "benzenes" is no match.
TEST(PathNames, FragmentCheckAndSeparator) {
    const struct { const char *path, *name; int r; } cases[] = {
        {"/data/Benzene.sdf", "benzene", 1}, {"/data/benzene", "BENZENE", 1}, {"/data/benzenes", "benzene", 0},
        {"benzene.sdf.gz", "benzene.sdf", 1}, {"/data/", "x", 0}, {"/dir.x/y", "dir", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(fnamefragcheck(c.path, c.name), c.r) << c.path << " " << c.name;
    EXPECT_EQ(fnamefragcheck(nullptr, "x"), 0);
    EXPECT_EQ(fnamefragcheck("x", nullptr), 0);

    char d[8] = "/tmp";
    EXPECT_STREQ(addpathsep(d, sizeof d), "/tmp/");
    // A path that already ends in a separator gets no second one, so repeated calls are harmless.
    EXPECT_STREQ(addpathsep(d, sizeof d), "/tmp/");
    char e[8] = "";
    // An empty path stays empty; adding a separator would turn it into the root directory.
    EXPECT_STREQ(addpathsep(e, sizeof e), "");
    char full[5] = "/tmp"; /* no room for the separator: left as it is */
    EXPECT_STREQ(addpathsep(full, sizeof full), "/tmp");
}

TEST(PathNames, Kinds) {
    // A pipe also counts as a full path. Magic names are not simply case-blind: "uSeOuTpUt" is
    // accepted and "STDIN" is not. URL schemes are matched in lower case, and a bare "http:" is
    // not enough although "mailto:" needs no slashes.
    const struct { const char *name; int full, pipe, magic, url; } cases[] = {
        {"/etc/passwd", 1, 0, 0, 0},  {"|gzip -dc x", 1, 1, 0, 0}, {"stdin", 0, 0, 1, 0},
        {"uSeOuTpUt", 0, 0, 1, 0},    {"STDIN", 0, 0, 0, 0},       {"https://x.org/a", 0, 0, 0, 1},
        {"http:", 0, 0, 0, 0},        {"mailto:a@b", 0, 0, 0, 1},  {"postgres://u@h/db", 0, 0, 0, 1},
        {"HTTP://x", 0, 0, 0, 0},     {"  ", 0, 0, 0, 0},          {"", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TSfileNameIsFullPath(c.name), c.full);
        EXPECT_EQ(TSlooksLikePipe(c.name), c.pipe);
        EXPECT_EQ(TSlooksLikeMagicFile(c.name), c.magic);
        EXPECT_EQ(TSlooksLikeUrl(c.name), c.url);
    }
    EXPECT_EQ(TSfileNameIsFullPath(nullptr), 0);
    EXPECT_EQ(TSlooksLikePipe(nullptr), 0);
    EXPECT_EQ(TSlooksLikeMagicFile(nullptr), 0);
    EXPECT_EQ(TSlooksLikeUrl(nullptr), 0);
}

TEST(PathExpansion, TildeAndVariables) {
    EnvGuard home("HOME", "/home/chem");
    EnvGuard set("KVOR_TEST_DIR", "/opt/kvor");
    EnvGuard unset("KVOR_TEST_UNSET", nullptr);
    struct passwd *root = getpwnam("root");
    ASSERT_NE(root, nullptr);
    // getpwnam may return static storage that a later lookup overwrites, and resolving "~root" may
    // do such a lookup, so the directory is copied first.
    std::string roothome = root->pw_dir;

    // An unknown user leaves the text as it was, but an unset variable expands to nothing. A
    // variable name ends at the first character that cannot belong to it, so "a$KVOR_TEST_UNSET.b"
    // keeps ".b".
    const struct { const char *in; std::string out; } cases[] = {
        {"~/x", "/home/chem/x"},
        {"~", "/home/chem"},
        {"$HOME/x", "/home/chem/x"},
        {"~root/lib", roothome + "/lib"},
        {"~root", roothome},
        {"~no_such_user_kvor/x", "~no_such_user_kvor/x"},
        {"$KVOR_TEST_UNSET/x", "/x"},
        {"a$KVOR_TEST_UNSET.b", "a.b"},
        {"$KVOR_TEST_DIR/lib", "/opt/kvor/lib"},
        {"/base/$KVOR_TEST_DIR", "/base/opt/kvor"}, /* one of two slashes dropped */
        {"cost$", "cost"},
        {"$$x", ""},
        {"", ""},
        {"plain/path", "plain/path"},
    };
    for (const auto &c : cases) {
        char out[256];
        EXPECT_EQ(std::string(strresolve(out, sizeof out, c.in)), c.out) << c.in;
    }
    char out[256];
    EXPECT_STREQ(get_homedir(), "/home/chem");
    EXPECT_STREQ(strresolve(out, sizeof out, nullptr), "");
}

// The two spellings differ without HOME: "~" falls back to "/", which gives "//x", whereas "$HOME"
// is an unset variable and vanishes, leaving "/x".
TEST(PathExpansion, HomeUnset) {
    EnvGuard home("HOME", nullptr);
    EXPECT_STREQ(get_homedir(), "/");
    char out[64];
    EXPECT_STREQ(strresolve(out, sizeof out, "~/x"), "//x");
    EXPECT_STREQ(strresolve(out, sizeof out, "$HOME/x"), "/x");
}

TEST(PathExpansion, OverlongInputIsCut) {
    EnvGuard home("HOME", "/home/chem");
    std::string longpath = "~/" + std::string(3000, 'a');
    char out[16];
    // Filling the buffer with non-zero bytes means the terminator must come from strresolve.
    // Sixteen bytes hold fifteen characters: the eleven of "/home/chem/" and four of the 3000
    // letters.
    std::memset(out, 'z', sizeof out);
    EXPECT_STREQ(strresolve(out, sizeof out, longpath.c_str()), "/home/chem/aaaa");
    /* the expansion may read the output buffer it writes into */
    char same[64] = "$HOME/in";
    EXPECT_STREQ(strresolve(same, sizeof same, same), "/home/chem/in");
}

TEST(PathExpansion, MultipleElements) {
    EnvGuard home("HOME", "/home/chem");
    EnvGuard unset("KVOR_TEST_UNSET", nullptr);
    char out[128] = "untouched";
    // With null or empty input the buffer is not written at all, in contrast to strresolve, which
    // stores an empty string for null.
    EXPECT_STREQ(strmultiresolve(out, sizeof out, nullptr), "untouched");
    EXPECT_STREQ(strmultiresolve(out, sizeof out, ""), "untouched");
    // Runs of blanks and tabs separate the elements; the result joins them with one blank and has
    // none at either end. Each element is expanded on its own.
    EXPECT_STREQ(strmultiresolve(out, sizeof out, "  ~/a\t$HOME/b  . $KVOR_TEST_UNSET/c "),
                 "/home/chem/a /home/chem/b . /c");
    char small[10];
    EXPECT_STREQ(strmultiresolve(small, sizeof small, "~/a ~/b"), "/home/che");
}

// Gives each test a fresh directory holding "sub/file" and a symbolic link "link" to "sub", so the
// same file can be reached by two names.
class PathCat : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kvor_pathcat_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // The temporary directory may itself lie behind a symbolic link. Expected paths are built
        // on the resolved name because strpathcat returns resolved paths.
        dir = std::filesystem::canonical(tmpl).string();
        std::filesystem::create_directory(dir + "/sub");
        std::filesystem::create_symlink(dir + "/sub", dir + "/link");
        std::FILE *f = std::fopen((dir + "/sub/file").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // remove_all deletes the link itself and does not follow it.
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(PathCat, Cases) {
    char out[1025];
    EXPECT_EQ(std::string(strpathcat(out, sizeof out, dir.c_str(), "link/file")), dir + "/sub/file");
    EXPECT_EQ(std::string(strpathcat(out, sizeof out, (dir + "/").c_str(), "sub/../sub/file")), dir + "/sub/file");
    EXPECT_EQ(std::string(strpathcat(out, sizeof out, nullptr, (dir + "/link/./file").c_str())), dir + "/sub/file");
    /* an absolute name that does not exist is kept */
    EXPECT_STREQ(strpathcat(out, sizeof out, "/x", "/no/such/file"), "/no/such/file");
    /* special names, pipes and URLs are kept */
    EXPECT_STREQ(strpathcat(out, sizeof out, dir.c_str(), "stdout"), "stdout");
    EXPECT_STREQ(strpathcat(out, sizeof out, dir.c_str(), "|cat"), "|cat");
    EXPECT_STREQ(strpathcat(out, sizeof out, dir.c_str(), "ftp://h/x"), "ftp://h/x");
    /* a relative name that does not resolve falls back to the working directory without dir */
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(strpathcat(out, sizeof out, dir.c_str(), "missing")), std::string(cwd) + "/missing");
    /* a blank name is no name: the directory itself */
    EXPECT_EQ(std::string(strpathcat(out, sizeof out, dir.c_str(), "  ")), dir);

    // With no buffer the result is allocated on the heap and belongs to the caller, who releases
    // it with free.
    char *heap = strpathcat(nullptr, 0, dir.c_str(), "sub");
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(std::string(heap), dir + "/sub");
    std::free(heap);

    char small[8];
    EXPECT_EQ(std::string(strpathcat(small, sizeof small, dir.c_str(), "sub")), (dir + "/sub").substr(0, 7));
}

TEST(UserNames, FullNameAndInitials) {
    char a = 0, b = 0;
    EXPECT_STREQ(full_username("no_such_user_kvor"), "no_such_user_kvor");
    EXPECT_EQ(user_initials("no_such_user_kvor", &a, &b), 1);
    EXPECT_EQ(a, 'N');
    EXPECT_EQ(b, 'O');
    EXPECT_EQ(user_initials("x", &a, &b), 1); /* one character: no second initial, nothing read beyond */
    EXPECT_EQ(a, 'X');
    EXPECT_EQ(b, '\0');

    struct passwd *pw = getpwnam("root");
    ASSERT_NE(pw, nullptr);
    // Copied before the calls below, which may look up a user again and overwrite the static
    // record.
    std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
    // The full name is the text before the first comma; without a comma, find returns npos and
    // substr takes the whole field. An empty name falls back to the login name.
    std::string expect = gecos.substr(0, gecos.find(','));
    if (expect.empty()) expect = "root";
    EXPECT_EQ(std::string(full_username("root")), expect);
    // The initials come from the full name, which differs between machines, so exact letters are
    // checked only when that name is "root".
    if (expect == "root") {
        user_initials("root", &a, &b);
        EXPECT_EQ(a, 'R');
        EXPECT_EQ(b, 'O');
    }
    EXPECT_NE(full_username(nullptr), nullptr);
}

TEST(Numbers, FixedColumns) {
    // White space inside the field is skipped, so "1 2" reads as 12. A blank field, or one
    // starting past the end of the text, succeeds with 0, but a width of 0 fails.
    const struct { const char *s; int off, width, ok, value; } cases[] = {
        {"  12  34", 0, 4, 1, 12},   {"  12  34", 4, 4, 1, 34},  {"   -7", 0, 5, 1, -7},
        {"1 2", 0, 3, 1, 12},        {"12x", 0, 3, 0, 99},       {"1-2", 0, 3, 0, 99},
        {"abc", 10, 3, 1, 0},        {"42", 0, 0, 0, 99},        {"42", 0, 10, 1, 42},
        {"", 0, 3, 1, 0},            {"\t-\n5", 0, 4, 1, -5},
    };
    for (const auto &c : cases) {
        // 99 is a marker: rows that fail expect it back, which shows that a refused field leaves
        // the caller's variable unchanged.
        int v = 99;
        EXPECT_EQ(strsint(c.s, c.off, c.width, &v), c.ok) << c.s;
        EXPECT_EQ(v, c.value) << c.s;
    }
    unsigned u = 99;
    EXPECT_EQ(struint(" 300", 0, 4, &u), 1);
    EXPECT_EQ(u, 300u);
    EXPECT_EQ(struint("-3", 0, 2, &u), 0);
    EXPECT_EQ(u, 300u);
}

TEST(Numbers, FloatFormatting) {
    // Trailing zeros after the point are trimmed, so 100 with two decimals gives "100". -0.0001
    // rounds to zero and loses its sign; with drop set, a zero becomes an empty string.
    const struct { double x; int dec, drop; const char *out; } cases[] = {
        {2.5, 3, 0, "2.5"}, {10, 0, 0, "10"}, {-0.0001, 2, 0, "0"}, {-0.0001, 2, 1, ""},
        {100, 2, 0, "100"}, {0.1234567, 0, 0, "0.123457"}, {-1.5, 1, 0, "-1.5"}, {0, 0, 1, ""},
    };
    for (const auto &c : cases) {
        char buf[64];
        EXPECT_STREQ(strfloat(buf, sizeof buf, c.x, c.dec, c.drop), c.out) << c.x;
    }
    char small[6];
    EXPECT_STREQ(strfloat(small, sizeof small, 1e300, 0, 0), "10000");
}

TEST(Numbers, Ranges) {
    int lo[8], hi[8];
    ASSERT_EQ(strdecoderange("1-5,7,9-", 8, lo, hi), 3);
    EXPECT_EQ(lo[0], 1); EXPECT_EQ(hi[0], 5);
    EXPECT_EQ(lo[1], 7); EXPECT_EQ(hi[1], 7);
    EXPECT_EQ(lo[2], 9); EXPECT_EQ(hi[2], INT_MAX);
    // Reversed bounds are swapped, so lo is not above hi.
    ASSERT_EQ(strdecoderange(" 5-1", 8, lo, hi), 1);
    EXPECT_EQ(lo[0], 1); EXPECT_EQ(hi[0], 5);
    // A missing lower bound means 1 and a missing upper bound INT_MAX, so "-3" is 1 to 3 and a
    // lone "-" covers the whole range.
    ASSERT_EQ(strdecoderange("-3, -0, -", 8, lo, hi), 2); /* -0 is dropped */
    EXPECT_EQ(lo[0], 1); EXPECT_EQ(hi[0], 3);
    EXPECT_EQ(lo[1], 1); EXPECT_EQ(hi[1], INT_MAX);
    EXPECT_EQ(strdecoderange("1,2,3,4", 2, lo, hi), 2);   /* no more than max */
    // Decoding stops at the first unexpected character and keeps what it has: 4 counts, 5 is not
    // reached.
    EXPECT_EQ(strdecoderange("4 x 5", 8, lo, hi), 1);
    // A number too large for int is held at INT_MAX and still counts as a range.
    EXPECT_EQ(strdecoderange("99999999999", 8, lo, hi), 1);
    EXPECT_EQ(lo[0], INT_MAX);
    EXPECT_EQ(strdecoderange(nullptr, 8, lo, hi), 0);
}

TEST(Numbers, BooleanWordsAndHexDigits) {
    const std::pair<const char *, int> cases[] = {
        {"yes", 1}, {"on", 1}, {"2", 1}, {"off", 0}, {"no", 0}, {"0", 0}, {" True", 1},
        {"", 0}, {"  ", 0}, {"ON", 1}, {"o", 0}, {"x", 0},
    };
    for (const auto &[t, v] : cases) EXPECT_EQ(atob(t), v) << t;
    EXPECT_EQ(atob(nullptr), 0);
    EXPECT_EQ(TSdecodeHexValue('7'), 7);
    EXPECT_EQ(TSdecodeHexValue('A'), 10);
    EXPECT_EQ(TSdecodeHexValue('f'), 15);
}

TEST(TimeStamps, Formats) {
    char *now = strnowtime(nullptr, 0, nullptr);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(std::strlen(now), 16u); /* mm/dd/yyyy hh:mm */
    std::free(now);
    EnvGuard tz("TZ", "UTC");
    // Makes the C library read the changed TZ, so the local times below are UTC.
    tzset();
    char buf[40];
    // 1970 had 365 days, so this many seconds lands exactly on midnight of 1 January 1971.
    EXPECT_STREQ(pg_clock_time(buf, sizeof buf, 86400 * 365), "Jan  1 00:00:00 1971");
    char small[4];
    EXPECT_STREQ(pg_clock_time(small, sizeof small, 0), ""); /* does not fit: empty, not overrun */
    EXPECT_STREQ(strnowtime(buf, sizeof buf, "%Y"), std::to_string(1900 + [] {
                     time_t t = time(nullptr);
                     struct tm tm;
                     gmtime_r(&t, &tm);
                     return tm.tm_year;
                 }()).c_str());
    char *pg = pg_current_time(nullptr, 0);
    ASSERT_NE(pg, nullptr);
    EXPECT_EQ(std::strlen(pg), 20u);
    std::free(pg);
}

TEST(Hashing, StringHash) {
    EXPECT_EQ(strhash(nullptr, 0, 10), 0u);
    EXPECT_EQ(strhash("", 0, 10), 0u);
    EXPECT_EQ(strhash("AB", 0, 10), 0x4241u);
    EXPECT_EQ(strhash("ABCD", 0, 10), 0x44434241u);
    // The first four characters fill the word from the low byte up; the fifth is XORed in shifted
    // by four bits: 0x45 becomes 0x450, giving 0x44434611. A limit of 4 leaves it out.
    EXPECT_EQ(strhash("ABCDE", 0, 10), 0x44434241u ^ (0x45u << 4));
    EXPECT_EQ(strhash("ABCDE", 0, 4), 0x44434241u);
    // The second argument folds case before hashing; without it, the two spellings hash
    // differently.
    EXPECT_EQ(strhash("abcde", 1, 10), strhash("ABCDE", 0, 10));
    EXPECT_NE(strhash("abcde", 0, 10), strhash("ABCDE", 0, 10));
    EXPECT_EQ(strhash("\xe9", 0, 10), 0xffffffe9u); /* bytes above 127 widen with their sign */
    std::string s(20, 'A');
    EXPECT_EQ(strhash(s.c_str(), 0, 1000), strhash(s.c_str(), 0, 20));
}

TEST(Phonetic, Soundex) {
    // keep retains the first letter in place of its digit, and vowel gives a leading vowel a 0:
    // "Euler" is 0460 with it and 4600 without. In "Pfister" P and f share a code, so f adds
    // nothing. Short codes are padded with zeros.
    const struct { const char *text; int vowel, keep; const char *code; } cases[] = {
        {"Robert", 0, 1, "R163"}, {"Rupert", 0, 1, "R163"},
        {"Tymczak", 0, 1, "T520"}, /* the first letter is coded too; vowels do not separate equal codes */
        {"Ashcraft", 0, 1, "A613"}, {"Lee", 0, 0, "4000"}, {"Euler", 1, 0, "0460"},
        {"Euler", 1, 1, "E460"}, {"Euler", 0, 0, "4600"}, {"", 0, 1, "0000"}, {"12 !", 1, 1, "0000"},
        {"Pfister", 0, 1, "P236"},
    };
    for (const auto &c : cases) {
        char buf[5];
        EXPECT_STREQ(soundex(buf, sizeof buf, c.text, c.vowel, c.keep), c.code) << c.text;
    }
    // The size sets the code length even for a heap result: 3 means two characters and the
    // terminator.
    char *heap = soundex(nullptr, 3, "Robert", 0, 1);
    ASSERT_NE(heap, nullptr);
    EXPECT_STREQ(heap, "R1");
    std::free(heap);
}

TEST(Signals, Names) {
    EXPECT_STREQ(signame(1), "sighup");
    EXPECT_STREQ(signame(15), "sigterm");
    EXPECT_STREQ(signame(30), "sigpwr");
    // 16 and 20 lie within the range of known numbers yet have no name, so a range check alone is
    // not enough.
    EXPECT_STREQ(signame(16), "unrecognized");
    EXPECT_STREQ(signame(20), "unrecognized");
    EXPECT_STREQ(signame(0), "unrecognized");
    EXPECT_STREQ(signame(-3), "unrecognized");
    EXPECT_STREQ(signame(31), "unrecognized");
}

TEST(FormDecoding, Fields) {
    // Fields named here keep their line breaks and outer blanks. In other fields a line break
    // becomes a blank, runs of blanks shrink to one and the ends are trimmed. An incomplete escape
    // such as "%4" stays as text.
    const char *listed[] = {"text"};
    const struct { const char *in; int drop_cr; const char *out; } cases[] = {
        {"name=a+b%0Ac", 0, "name=a b c"},
        {"text=a+b%0Ac", 0, "text=a b\nc"},
        {"text=line%0D%0Anext", 1, "text=line\nnext"},
        {"name=line%0D%0Anext", 1, "name=line next"},
        {"  name=%20%20lead+and+trail++", 0, "name=lead and trail"},
        {"name=100%+sure%4", 0, "name=100% sure%4"},
        {"name=a b\tc", 0, "name=abc"}, /* raw white space is skipped */
        {"name=x%3Dy=z", 0, "name=x=y=z"},
        {"text+%20=a++b", 0, "text =a b"}, /* a name with a blank is another name */
        {"%", 0, "%"},
        {"text=%20kept%20", 0, "text= kept "},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        char buf[64];
        // url_unescape decodes in place, so each input is copied to a writable buffer.
        std::strcpy(buf, c.in);
        EXPECT_STREQ(url_unescape(buf, c.drop_cr, 1, listed), c.out) << c.in;
    }
    EXPECT_EQ(url_unescape(nullptr, 0, 0, nullptr), nullptr);
}

struct Row {
    const char *name;
    int32_t code;
    float weight;
};

TEST(Tables, RowLookups) {
    // No row count is passed to the lookups, so the zeroed last row marks the end of the table.
    const Row rows[] = {{"carbon", 6, 12.011f}, {"Nitrogen", 7, 14.007f}, {"oxygen", 8, 15.999f}, {nullptr, 0, 0}};
    const int stride = sizeof(Row);
    // The field is located by byte offset and stride, and the result is the address of the row,
    // not of the field. The last argument 1 makes case matter.
    EXPECT_EQ(scantable_string(rows, offsetof(Row, name), stride, "oxygen", 1), &rows[2]);
    EXPECT_EQ(scantable_string(rows, offsetof(Row, name), stride, "nitrogen", 1), nullptr);
    EXPECT_EQ(scantable_string(rows, offsetof(Row, name), stride, "nitrogen", 0), &rows[1]);
    EXPECT_EQ(scantable_string(rows, offsetof(Row, name), stride, "neon", 0), nullptr);
    EXPECT_EQ(scantable_string(rows, offsetof(Row, name), stride, nullptr, 0), nullptr);
    EXPECT_EQ(scantable_string(nullptr, 0, stride, "x", 0), nullptr);
    EXPECT_EQ(scantable_int(rows, offsetof(Row, code), stride, 7), &rows[1]);
    EXPECT_EQ(scantable_int(rows, offsetof(Row, code), stride, 9), nullptr);
    EXPECT_EQ(scantable_float(rows, offsetof(Row, weight), stride, 15.999f), &rows[2]);
    // Floats are compared closely enough that 15.99 does not find 15.999.
    EXPECT_EQ(scantable_float(rows, offsetof(Row, weight), stride, 15.99f), nullptr);
}

}  // namespace
