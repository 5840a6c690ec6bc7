// The autoload search along search-path lists: the order of directories, "dir/*" elements, suffixes
// and numbered libraries; URL elements served by a real HTTP server on the loopback address, the
// per-user cache of fetched files and its freshness, and the trusted list that fetched code needs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvor.h"
#include "support/loopback.h"
#include "support/registry_env.h"

namespace fs = std::filesystem;

namespace {

// A file callback that declines every file but records it, so a search shows the order it tries.
std::vector<std::string> g_seen;
// Returning 0 tells the search to go on, so one call walks the whole list. The paths go into a
// global that SetUp empties, which keeps the tests independent of each other.
int record_only(const char *, const char *path, char *, void *, void *, void *, void *) {
    g_seen.push_back(path);
    return 0;
}
// The callback of the file-search hooks: the path found.
int take_path(const char *element, const char *path, char *result, void *, void *, void *, void *) {
    // Copies the path into result; a nonzero return ends the search at this file.
    return return_filename(element, path, result) != nullptr;
}

// Gives each test a temporary tree with its own home and working directory. The search also looks
// in "." and in the home directory, so the real ones could otherwise supply files, and the cache
// would be written to the user's own home.
class AutoPath : public ::testing::Test {
protected:
    fs::path root, home;
    std::string saved_home, saved_cwd;
    char *saved_trusted = nullptr;
    int saved_lifetime = 0;

    void SetUp() override {
        char tmpl[] = "/tmp/kvor_autopath_XXXXXX";
        // mkdtemp writes the chosen name into its argument, which is why tmpl is an array and not
        // a pointer to a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        home = root / "home";
        fs::create_directories(home);
        saved_home = getenv("HOME") ? getenv("HOME") : "";
        setenv("HOME", home.c_str(), 1);
        saved_cwd = fs::current_path();
        fs::create_directories(root / "cwd");
        fs::current_path(root / "cwd");
        // Only the pointer is saved. Tests aim this field at the characters of local strings,
        // which are gone when TearDown runs, so the old pointer has to be put back before anything
        // reads the list again.
        saved_trusted = globcontrol.trusted_script_path;
        saved_lifetime = globcontrol.cache_lifetime;
        g_seen.clear();
    }
    void TearDown() override {
        globcontrol.trusted_script_path = saved_trusted;
        globcontrol.cache_lifetime = saved_lifetime;
        // The working directory lies inside root, so the process must leave it before the tree is
        // removed.
        fs::current_path(saved_cwd);
        setenv("HOME", saved_home.c_str(), 1);
        fs::remove_all(root);
    }
    std::string write(const fs::path &p, const std::string &text = "data\n") const {
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before a search can read it. An existing file is overwritten.
        std::ofstream(p) << text;
        return p.string();
    }
    // Returns the path of the first file accepted, or an empty string when the search fails.
    // Suffixes are tried in the order given, and null ones are left out.
    std::string find(const std::string &list, const char *name, const char *s1, const char *s2 = nullptr,
                     const char *s3 = nullptr) {
        char buf[1024];
        int r = TSscanAutoPath(list.c_str(), name, s1, s2, s3, nullptr, take_path, buf, nullptr, nullptr, nullptr,
                               nullptr);
        return r ? std::string(buf) : std::string();
    }
};

TEST_F(AutoPath, OrderOfDirectoriesSubdirectoriesAndSuffixes) {
    // /a and /b/* with the name Foo: /a (Foo.prp, else foo.prp), the subdirectories of /b, ".", home
    write(root / "a/foo.prp");
    write(root / "b/one/Foo.prp");
    write(root / "b/.hidden/Foo.prp");
    write(root / "cwd/Foo.prp");
    write(home / "foo.prp");
    // The elements are separated by a blank and a tab together, which must not produce an empty
    // element between them.
    std::string list = (root / "a").string() + " \t" + (root / "b").string() + "/*";
    EXPECT_EQ(TSscanAutoPath(list.c_str(), "Foo", "prp", nullptr, nullptr, nullptr, record_only, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              0);
    std::vector<std::string> seen;
    // Paths are made canonical before comparing, because those found through "." need not be
    // spelled like the expected ones.
    for (auto &p : g_seen) seen.push_back(fs::weakly_canonical(p).string());
    // Just existing files reach the callback: /a has no Foo.prp, so the first entry is the
    // lower-case foo.prp.
    EXPECT_EQ(seen, (std::vector<std::string>{(root / "a/foo.prp").string(), (root / "b/one/Foo.prp").string(),
                                              (root / "cwd/Foo.prp").string(), (home / "foo.prp").string()}));

    // the name as spelled before the lower-case file part; suffix 2 and 3 after suffix 1
    write(root / "c/Mix.prp");
    write(root / "c/mix.prp");
    write(root / "c/mod.o");
    write(root / "c/A_XY.prp");
    std::string c = (root / "c").string();
    // Both spellings exist here, so this shows that the given one wins over the lower-case one.
    EXPECT_EQ(find(c, "Mix", "prp"), c + "/Mix.prp");
    // No mod.so exists, so the search moves on to the second suffix in the same directory.
    EXPECT_EQ(find(c, "mod", "so", "o", "a"), c + "/mod.o");
    EXPECT_EQ(find(c, "A_XY#105", "prp"), c + "/A_XY.prp");  // searched as A_XY
    EXPECT_EQ(find(c, "105", "prp"), "");                    // no reduced form: only databases are asked
    EXPECT_EQ(find(c, "../c/mod", "so", "o", "a"), "");      // a name never climbs out of a directory
    EXPECT_EQ(find(c, "   ", "prp"), "");
    // The old content shows that a failed search empties the buffer and does not leave a stale
    // path in it.
    char buf[1024] = "old";
    EXPECT_EQ(TSscanAutoPath(c.c_str(), "absent", "prp", nullptr, nullptr, nullptr, take_path, buf, nullptr,
                             nullptr, nullptr, nullptr),
              0);
    EXPECT_STREQ(buf, "");
}

TEST_F(AutoPath, SuffixesNumberedLibrariesAndFullPaths) {
    // Real shared libraries are used as test files, so this needs zlib at the path of a 64-bit x86
    // Linux system. canonical() follows the link to the actual file.
    std::string so = fs::canonical("/usr/lib/x86_64-linux-gnu/libz.so.1").string();
    fs::path d = root / "mods";
    fs::create_directories(d);
    for (const char *name : {"typex_x.so.1", "typex_x.so.2", "typex_y.so"}) fs::copy_file(so, d / name);
    // Without a plain typex_x.so the numbered files are considered, and number 2 is preferred to
    // number 1.
    EXPECT_EQ(find(d.string(), "typex_x", "so", "o", "a"), (d / "typex_x.so.2").string());
    // A name that already ends in a suffix is found as it stands and does not become
    // typex_y.so.so.
    EXPECT_EQ(find(d.string(), "typex_y.so", "so", "o", "a"), (d / "typex_y.so").string());
    // a full path is tried with the suffixes
    write(root / "opt/m/typex_x.so");
    // The list is empty, so the result can come only from the path in the name, completed with the
    // first suffix.
    EXPECT_EQ(find("", (root / "opt/m/typex_x").c_str(), "so", "o", "a"), (root / "opt/m/typex_x.so").string());
    // file: URLs are the local paths they name, and the files stay where they are
    write(root / "local/defs/salt.prp");
    std::string element = "file://" + (root / "local/defs").string();
    EXPECT_EQ(find(element, "salt", "prp"), (root / "local/defs/salt.prp").string());
    EXPECT_EQ(find("", ("file:" + (root / "local/defs/salt").string()).c_str(), "prp"),
              (root / "local/defs/salt.prp").string());
    // A local file must be neither moved nor copied into the cache, and no cache directory may
    // appear.
    EXPECT_TRUE(fs::exists(root / "local/defs/salt.prp"));
    EXPECT_FALSE(fs::exists(home / ".tscache"));
    // With no buffer given, the path comes back in memory that the caller has to free.
    char *heap = return_filename("e", "/some/path", nullptr);
    EXPECT_STREQ(heap, "/some/path");
    free(heap);
}

TEST_F(AutoPath, CacheFilesPerServerAndFreshness) {
    std::string fetched = write(root / "fetched.prp", "definition\n");
    // Host and port name the cache directory, so equal paths on two servers stay apart. A URL
    // without a port gets the HTTP default: two.example becomes two.example_80.
    ASSERT_EQ(TScacheFile(fetched.c_str(), "http://one.example:8000/defs/x.prp"), 1);
    ASSERT_EQ(TScacheFile(fetched.c_str(), "http://two.example/defs/x.prp"), 1);
    fs::path cache = home / ".tscache";
    EXPECT_TRUE(fs::exists(cache / "one.example_8000/defs/x.prp"));
    EXPECT_TRUE(fs::exists(cache / "two.example_80/defs/x.prp"));
    EXPECT_FALSE(fs::exists(cache / "x.prp"));
    struct stat st;
    ASSERT_EQ(stat(cache.c_str(), &st), 0);
    // The cache directory is open to its owner alone, since code found there may be loaded later.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(TScacheFile(fetched.c_str(), nullptr), 1);  // a local file under its last component
    EXPECT_TRUE(fs::exists(cache / "fetched.prp"));
    EXPECT_EQ(TScacheFile((root / "absent").c_str(), nullptr), 0);
    // The ".." parts may not lead out of the cache. The call still succeeds, so the walk below is
    // what checks where the file went.
    EXPECT_EQ(TScacheFile(fetched.c_str(), "http://h/../../escape/..#x"), 1);
    // Goes through the whole tree and accepts the cache, the source file, the home directory
    // itself and the working directory. rfind(x, 0) == 0 tests whether the path begins with x.
    for (auto &e : fs::recursive_directory_iterator(root))
        EXPECT_EQ(e.path().string().rfind(cache.string(), 0) == 0 || e.path().string().rfind((root / "fetched.prp").string(), 0) == 0 ||
                      e.path() == home || e.path().string().rfind((root / "cwd").string(), 0) == 0,
                  true)
            << e.path();

    // freshness: a cached file older than the lifetime is removed and the next element searched
    globcontrol.cache_lifetime = 3600;
    std::string stale = write(cache / "Old.prp");
    // Both the access and the modification time are set two hours back, twice the lifetime of 3600
    // seconds.
    struct timeval old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimes(stale.c_str(), old), 0);
    write(root / "later/Old.prp");
    // The cache stands first in the list, so the later directory can win only when the old file
    // has been rejected.
    std::string list = cache.string() + " " + (root / "later").string();
    EXPECT_EQ(find(list, "Old", "prp"), (root / "later/Old.prp").string());
    EXPECT_FALSE(fs::exists(stale));
    // Files outside the cache count as fresh whatever their age, so the lifetime never removes a
    // user's own files.
    EXPECT_EQ(TScheckCacheDate(fetched.c_str()), 1);  // outside the cache
    EXPECT_EQ(TScheckCacheDate((cache / "one.example_8000/defs/x.prp").c_str()), 1);
}

TEST_F(AutoPath, UrlElementsServedOnLoopbackThenFromTheCache) {
    fs::path served = root / "www";
    write(served / "defs/water.prp", "water definition\n");
    write(served / "defs/mod.so", "not really code\n");
    auto server = kvor_test::start_http_server(served.string());
    ASSERT_TRUE(server->ready()) << "python3 -m http.server did not start";
    std::string site = "http://127.0.0.1:" + std::to_string(server->port());
    std::string element = site + "/defs";
    std::string trusted = site;
    // The field takes a plain char pointer into trusted, which must therefore not change or go out
    // of scope while searches run.
    globcontrol.trusted_script_path = trusted.data();
    fs::path cached = home / ".tscache" / ("127.0.0.1_" + std::to_string(server->port())) / "defs/water.prp";

    // the file part in lower case; the callback gets the cached copy
    EXPECT_EQ(find(element, "Water", "prp"), cached.string());
    std::ifstream in(cached);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "water definition\n");
    // a missing file is no error page in the cache
    EXPECT_EQ(find(element, "absent", "prp"), "");
    EXPECT_FALSE(fs::exists(cached.parent_path() / "absent.prp"));

    server->stop();
    // The copy was fetched a moment ago and is within its lifetime, so no connection is needed.
    EXPECT_EQ(find(element, "Water", "prp"), cached.string());  // from the cache without the server

    // code and definitions from a URL that is not trusted are refused, cached or not
    std::string other = "http://127.0.0.2:1";
    globcontrol.trusted_script_path = other.data();
    // The refusal is reported on stderr; capturing it lets the test check that the message names
    // the full URL.
    testing::internal::CaptureStderr();
    EXPECT_EQ(find(element, "Water", "prp"), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("untrusted URL " + element + "/water.prp"), std::string::npos);

    // a stale cached copy is not used once the server is gone
    globcontrol.trusted_script_path = trusted.data();
    globcontrol.cache_lifetime = 60;
    struct timeval old[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
    ASSERT_EQ(utimes(cached.c_str(), old), 0);
    // The copy is 120 seconds old with a lifetime of 60, so it is dropped, and the stopped server
    // cannot replace it.
    EXPECT_EQ(find(element, "Water", "prp"), "");
    EXPECT_FALSE(fs::exists(cached));
}

// C linkage makes this declaration refer to the library's function even though it stands inside
// the unnamed namespace.
extern "C" int TScheckUrl(const char *url);

// The property hook's callback: the definition read for the name, handed back through a1.
int read_definition(const char *element, const char *path, char *result, void *out, void *, void *, void *) {
    // A file that yields no definition gives null, which is returned as 0 and lets the search go
    // on to the next candidate.
    PropStaticP ps = TSautoReadPropDescFile(element, path, result);
    *static_cast<PropStaticP *>(out) = ps;
    return ps != nullptr;
}

TEST_F(AutoPath, DefinitionFilesFromADirectoryAndATrustedServer) {
    const char kLocal[] = "# kvortest Property Definition by Nobody\nNAME E_KVORTEST_LOCAL\nDESCRIPTION from a directory\n";
    const char kServed[] = "# kvortest Property Definition by Nobody\nNAME E_KVORTEST_SERVED\nDESCRIPTION from a server\n";
    write(root / "props/E_KVORTEST_LOCAL.prp", kLocal);
    fs::path served = root / "www";
    // The server file is in lower case, as URL searches ask for it, while the name inside stays in
    // capitals.
    write(served / "props/e_kvortest_served.prp", kServed);
    auto server = kvor_test::start_http_server(served.string());
    ASSERT_TRUE(server->ready());
    std::string site = "http://127.0.0.1:" + std::to_string(server->port());
    globcontrol.trusted_script_path = site.data();
    std::string list = (root / "props").string() + " " + site + "/props";
    // The first name is found in the directory. The second is absent there, so the search has to
    // pass on to the server.
    for (const char *name : {"E_KVORTEST_LOCAL", "E_KVORTEST_SERVED"}) {
        PropStaticP found = nullptr;
        char buf[1024];
        ASSERT_EQ(TSscanAutoPath(list.c_str(), name, "prp", nullptr, nullptr, nullptr, read_definition, buf, &found,
                                 nullptr, nullptr, nullptr),
                  1)
            << name;
        ASSERT_NE(found, nullptr);
        // The name comes from the NAME line of the file, not from the file name, which is in lower
        // case for the served one.
        EXPECT_STREQ(found->bio.name, name);
    }
    server->stop();
}

// Works like read_definition for filters: a1 receives the filter, or null when the file is not
// accepted.
int read_filter(const char *element, const char *path, char *result, void *out, void *, void *, void *) {
    PropFilterP f = TSautoReadFilterDescFile(element, path, result);
    *static_cast<PropFilterP *>(out) = f;
    return f != nullptr;
}

TEST_F(AutoPath, FilterFilesFoundByName) {
    write(root / "filters/kvortestcarbons.fil",
          "# test Filter Definition by nobody\nNAME KvortestCarbons\nOPERATOR exact\nMODE simple\n"
          "ATTACHMENT atom\nPROPERTY A_ELEMENT\nVALUE1 6\n");
    // It lacks the first line with "Filter Definition by" that the other file has, so it is found
    // by name but declined by the reader.
    write(root / "filters/KvortestPlain.fil", "NAME KvortestPlain\n");  // no filter file
    std::string list = (root / "filters").string();
    PropFilterP found = nullptr;
    char buf[1024];
    ASSERT_EQ(TSscanAutoPath(list.c_str(), "KvortestCarbons", "fil", nullptr, nullptr, nullptr, read_filter, buf, &found,
                             nullptr, nullptr, nullptr),
              1);
    ASSERT_NE(found, nullptr);
    // Reading the file also registers the filter, so a lookup by name gives the same object and
    // not a second one.
    EXPECT_EQ(found, TSdecodeFilter("KvortestCarbons", 0));
    EXPECT_EQ(TSscanAutoPath(list.c_str(), "KvortestPlain", "fil", nullptr, nullptr, nullptr, read_filter, buf, &found,
                             nullptr, nullptr, nullptr),
              0);
    // Removes the filter from the registry, which outlives this test.
    EXPECT_EQ(TSdeleteFilter("KvortestCarbons"), 1);
}

TEST_F(AutoPath, TrustedListMatchesWholeDirectories) {
    std::string list = "http://a.org/mods  ftp://b.org/pub/* \n file:/data/scripts/";
    globcontrol.trusted_script_path = list.data();
    // An element matches only up to a slash: modsevil begins with mods but is another directory,
    // and the directory URL itself names no file inside it.
    const std::pair<const char *, int> cases[] = {
        {"http://a.org/mods/x.so", 1},       {"http://a.org/mods/sub/x.tcl", 1},
        {"http://a.org/modsevil/x.so", 0},   {"http://a.org/mods", 0},
        {"ftp://b.org/pub/anything", 1},     {"file:/data/scripts/run.tcl", 1},
        {"http://c.org/mods/x.so", 0},       {"", 0},
    };
    for (const auto &[url, trusted] : cases) EXPECT_EQ(TScheckUrl(url), trusted) << url;
    std::string empty;
    // An empty list trusts no URL at all.
    globcontrol.trusted_script_path = empty.data();
    EXPECT_EQ(TScheckUrl("http://a.org/mods/x.so"), 0);
}

TEST_F(AutoPath, UntrustedUrlIsNeverFetched) {
    // This server would answer any request with a script, so an empty result below cannot be
    // blamed on a missing file.
    kvor_test::CannedHttpServer server([](const std::string &) {
        return std::string("HTTP/1.0 200 OK\r\n\r\nproc evil {} {}\n");
    });
    std::string none;
    globcontrol.trusted_script_path = none.data();
    testing::internal::CaptureStderr();
    // The URL is tried both as an element of the list and, in the next line, as the full name,
    // since both ways must check the trusted list.
    EXPECT_EQ(find(server.url("/mods"), "evil", "tcl"), "");
    EXPECT_EQ(find("", server.url("/mods/evil.tcl").c_str(), "tcl"), "");
    // Ends the capture; the messages are dropped, as this test is about what is fetched.
    testing::internal::GetCapturedStderr();
    // No request may arrive, which shows that trust is checked before the server is contacted and
    // not after the download.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(home / ".tscache"));
}

}  // namespace
