// The URL client: splitting, HTTP dates, Basic authorisation, fetches from real servers on the
// loopback address (python3 -m http.server, pyftpdlib, a canned HTTP server in the test for
// redirects and headerless replies), local files, live FTP channels, the socket readers, and the
// MIME-type and mailcap tables read from Debian's files and from fixtures.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kvor.h"
#include "support/loopback.h"

namespace fs = std::filesystem;
using kvor_test::CannedHttpServer;

namespace {

std::string slurp(FILE *fp) {
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    return out;
}

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/kvor_www_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string write(const std::string &name, const std::string &text) const {
        fs::path p = path / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p.string();
    }
};

struct SplitCase {
    const char *url;
    const char *proto, *host;
    int port;
    const char *dir, *file, *location;
    int filespecified;
};

TEST(SplitUrl, PartsOfUrlsAndLocalNames) {
    const SplitCase cases[] = {
        {"http://h", "http", "h", 80, "/", "index.html", nullptr, 0},
        {"http://h:8080/a/b/c.mol#x", "http", "h", 8080, "a/b", "c.mol", "x", 1},
        {"http://h/dir/", "http", "h", 80, "dir", "index.html", nullptr, 0},
        {"http://h/x.mol", "http", "h", 80, "/", "x.mol", nullptr, 1},
        {"ftp://h/pub/x.sdf", "ftp", "h", 21, "pub", "x.sdf", nullptr, 1},
        {"gopher://g.org/1/docs", "gopher", "g.org", 70, "1", "docs", nullptr, 1},
        {"postgres://h/db/5", "postgres", "h", 5432, "db", "5", nullptr, 1},
        {"file:///tmp/x.mol", "file", "localhost", 80, "/tmp", "x.mol", nullptr, 1},
        {"file://host/tmp/", "file", "host", 80, "/tmp", "index.html", nullptr, 0},
        {"news://h/", "news", "h", 80, "/", "index.html", nullptr, 0},
        {"http://:99999/x", "http", "localhost", 80, "/", "x", nullptr, 1},  // a port out of range is ignored
        {"/tmp/x.mol", "file", "localhost", 80, "/tmp", "x.mol", nullptr, 1},
        {"x.mol", "file", "localhost", 80, ".", "x.mol", nullptr, 1},
        {"/tmp/", "file", "localhost", 80, "/tmp", "index.html", nullptr, 0},
        {"/x.mol", "file", "localhost", 80, "", "x.mol", nullptr, 1},
        {"file:/etc/passwd", "file", "localhost", 80, "/etc", "passwd", nullptr, 1},
        {"", "file", "localhost", 80, ".", "", nullptr, 1},
    };
    for (const auto &c : cases) {
        WWWData w;
        TSinitWWWData(&w);
        EXPECT_EQ(TSsplitUrl(&w, c.url), 1);
        EXPECT_STREQ(w.url, c.url);
        EXPECT_STREQ(w.proto, c.proto) << c.url;
        EXPECT_STREQ(w.host, c.host) << c.url;
        EXPECT_EQ(w.port, c.port) << c.url;
        EXPECT_STREQ(w.dir, c.dir) << c.url;
        EXPECT_STREQ(w.file, c.file) << c.url;
        EXPECT_STREQ(w.location, c.location) << c.url;
        EXPECT_EQ(w.filespecified, c.filespecified) << c.url;
        EXPECT_TRUE(w.flags & WWWDATA_DYNAMIC);
        WWWData copy;
        TSinitWWWData(&copy);
        TScopyWWWData(&copy, &w);
        EXPECT_STREQ(copy.dir, w.dir);
        EXPECT_NE(copy.dir, w.dir);
        TSfreeWWWData(&w);
        TSfreeWWWData(&copy);
        EXPECT_STREQ(w.file, "index.html");
    }
}

TEST(SplitUrl, HostPartsThatNameTwoHostsAreNeverFetched) {
    // Readers disagree on the host these name (the one before or after the "@", "#" or "?"), so the
    // client fetches none of them; the trust check refuses them through the same parser.
    CannedHttpServer server([](const std::string &) { return std::string("HTTP/1.0 200 OK\r\n\r\nfetched"); });
    const std::string hp = "127.0.0.1:" + std::to_string(server.port());
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.2:x@" + hp + "/scripts/evil.tcl", true},
        {"http://127.0.0.2:80#@" + hp + "/scripts/evil.tcl", true},
        {"http://127.0.0.2?@" + hp + "/scripts/evil.tcl", true},
        {"http://user@" + hp + "/x", true},
        {"http://" + hp + "\\@evil/x", true},
        {"http://127.0.0.1:/x", true},
        {"http://127.0.0.1:8o/x", true},
        {"http://" + hp + "/x#y@z", false},
        {"http://" + hp + "/a?b=c", false},
    };
    for (const auto &[url, bad] : cases) {
        WWWData w;
        TSinitWWWData(&w);
        TSsplitUrl(&w, url.c_str());
        EXPECT_EQ((w.flags & WWWDATA_BADURL) != 0, bad) << url;
        TSfreeWWWData(&w);
        FILE *fp = nullptr;
        const size_t before = server.requests().size();
        const int r = TSfetchUrl(url.c_str(), 0, 5, 0, nullptr, &fp, 2, nullptr, nullptr);
        if (bad) {
            EXPECT_EQ(r, 1) << url;
            EXPECT_EQ(server.requests().size(), before) << url;
        } else {
            EXPECT_EQ(r, 0) << url;
        }
        if (fp) fclose(fp);
    }
}

TEST(SplitUrl, MergeTakesHostPortAndSchemeFromTheBase) {
    WWWData rel, base;
    TSinitWWWData(&rel);
    TSinitWWWData(&base);
    base.port = 8000;
    TSmergeUrl(&rel, &base);
    EXPECT_STREQ(rel.host, "localhost");
    EXPECT_STREQ(rel.proto, "http");
    EXPECT_EQ(rel.port, 8000);
    EXPECT_STREQ(base.proto, "http");
    TSfreeWWWData(&rel);
    TSsplitUrl(&rel, "ftp://other/x");
    TSmergeUrl(&rel, &base);
    EXPECT_STREQ(rel.host, "other");
    TSfreeWWWData(&rel);
    TSfreeWWWData(&base);
}

TEST(HttpDate, EqualToPythonFormatdate) {
    // email.utils.formatdate(t, usegmt=True) of Python 3.11 (Debian's /usr/bin/python3)
    const std::pair<long, const char *> cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},          {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},  {1234567890, "Fri, 13 Feb 2009 23:31:30 GMT"},
        {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"}, {2147483647, "Tue, 19 Jan 2038 03:14:07 GMT"},
        {4102444800, "Fri, 01 Jan 2100 00:00:00 GMT"}, {1709164800, "Thu, 29 Feb 2024 00:00:00 GMT"},
    };
    for (const auto &[t, text] : cases) {
        char buf[64];
        EXPECT_STREQ(TShttpDate(buf, sizeof buf, t), text);
    }
    char small[8];
    EXPECT_STREQ(TShttpDate(small, sizeof small, 0), "Thu, 01");
}

// The request lines a fetch sends, and the Basic authorisation line of RFC 7617's example.
TEST(HttpFetch, RequestLinesAndAuthorization) {
    CannedHttpServer server([](const std::string &) { return std::string("HTTP/1.0 200 OK\r\n\r\nok"); });
    const std::pair<std::string, std::string> cases[] = {
        {"", "GET // HTTP/1.0\r\n"},
        {"/a/b/c.mol#x", "GET /a/b/c.mol HTTP/1.0\r\n"},
        {"/dir/", "GET /dir/ HTTP/1.0\r\n"},
        {"/sp ace/x\ry", "GET /sp%20ace/x%0Dy HTTP/1.0\r\n"},  // no raw blanks or line ends in the request
    };
    for (const auto &[path, line] : cases) {
        FILE *fp = nullptr;
        int status = 0;
        ASSERT_EQ(TSfetchUrl(server.url(path).c_str(), 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 0) << path;
        EXPECT_EQ(status, 200);
        EXPECT_EQ(slurp(fp), "ok");
        fclose(fp);
        EXPECT_EQ(server.requests().back().rfind(line, 0), 0u) << server.requests().back();
    }
    WWWData w;
    TSinitWWWData(&w);
    TSdynamizeWWWData(&w);
    strrpl(&w.user, "Aladdin");
    strrpl(&w.passwd, "open sesame");
    FILE *fp = nullptr;
    ASSERT_EQ(TSfetchUrl(server.url("/secret").c_str(), 0, 5, 784111777, &w, &fp, 5, nullptr, nullptr), 0);
    fclose(fp);
    std::string req = server.requests().back();
    EXPECT_NE(req.find("\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n"), std::string::npos) << req;
    EXPECT_EQ(req.find("User-Agent: TAVRIX System "), req.find("\r\n") + 2);
    TSfreeWWWData(&w);
}

TEST(HttpFetch, TheUserIsNamedOnlyToTrustedServersAndRedirectsStayTrusted) {
    int port = 0;
    CannedHttpServer server([&](const std::string &req) -> std::string {
        std::string here = "http://127.0.0.1:" + std::to_string(port);
        if (req.find("/trusted/away ") != std::string::npos)
            return "HTTP/1.0 302 Found\r\nLocation: " + here + "/elsewhere/x.tcl\r\n\r\n";
        if (req.find("/trusted/near ") != std::string::npos)
            return "HTTP/1.0 302 Found\r\nLocation: " + here + "/trusted/x.tcl\r\n\r\n";
        return "HTTP/1.0 200 OK\r\n\r\nbody";
    });
    port = server.port();
    char *saved = globcontrol.trusted_script_path;
    std::string trusted = server.url("/trusted");
    globcontrol.trusted_script_path = trusted.data();
    auto fetch = [&](const std::string &path, bool trustedonly) {
        WWWData w;
        TSinitWWWData(&w);
        if (trustedonly) w.flags |= WWWDATA_TRUSTEDONLY;
        FILE *fp = nullptr;
        int r = TSfetchUrl(server.url(path).c_str(), 0, 5, 0, &w, &fp, 5, nullptr, nullptr);
        if (fp) fclose(fp);
        TSfreeWWWData(&w);
        return r;
    };
    auto from = [&]() { return server.requests().back().find("\r\nFrom: ") != std::string::npos; };
    EXPECT_EQ(fetch("/trusted/a.tcl", false), 0);
    EXPECT_TRUE(from());
    EXPECT_EQ(fetch("/other/a.tcl", false), 0);
    EXPECT_FALSE(from());
    // A fetch bound to the trusted list follows a redirect inside it, never one out of it.
    EXPECT_EQ(fetch("/trusted/near", true), 0);
    EXPECT_NE(server.requests().back().find("GET /trusted/x.tcl "), std::string::npos);
    const size_t before = server.requests().size();
    EXPECT_EQ(fetch("/trusted/away", true), 7);
    EXPECT_EQ(server.requests().size(), before + 1);  // the redirect target was never asked for
    EXPECT_EQ(fetch("/other/a.tcl", true), 7);
    EXPECT_EQ(server.requests().size(), before + 1);
    globcontrol.trusted_script_path = saved;
}

TEST(HttpFetch, RedirectsStatusesAndHeaderlessReplies) {
    int port = 0;
    CannedHttpServer *self = nullptr;
    CannedHttpServer server([&](const std::string &req) -> std::string {
        auto has = [&](const char *p) { return req.find(std::string(p) + " HTTP/1.0") != std::string::npos; };
        std::string here = "http://127.0.0.1:" + std::to_string(port);
        if (has("/start")) return "HTTP/1.0 302 Found\r\nLocation: " + here + "/target.txt  \r\n\r\nmoved";
        if (has("/relative")) return "HTTP/1.0 302 Found\r\nLocation: /target.txt\r\n\r\n";
        if (has("/target.txt"))
            return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n"
                   "Last-Modified: 12/31/1997 14:05:09\r\n\r\ntarget\n";
        if (has("/passwd")) return "HTTP/1.0 302 Found\r\nLocation: file:/etc/passwd\r\n\r\n";
        if (has("/pipe")) return "HTTP/1.0 302 Found\r\nLocation: |cat /etc/passwd\r\n\r\n";
        if (has("/db")) return "HTTP/1.0 302 Found\r\nLocation: postgres://127.0.0.1/db/1\r\n\r\n";
        if (has("/loop")) return "HTTP/1.0 302 Found\r\nLocation: " + here + "/loop\r\n\r\n";
        if (has("/bare")) return "no header at all\nsecond line\n";
        if (has("/unauth")) return "HTTP/1.0 401 Unauthorized\r\n\r\ngo away";
        if (has("/broken")) return "HTTP/1.0 500 Internal Server Error\r\n\r\n<title>oops</title>";
        if (has("/errorpage")) return "HTTP/1.0 200 OK\r\n\r\nA text that mentions Error 404 in passing\n";
        if (has("/gone")) return "HTTP/1.0 404 Not Found\r\n\r\n<title>Not Found</title>";
        return "HTTP/1.0 404 File not found\r\n\r\nError code: 404";
    });
    self = &server;
    port = self->port();
    struct Case {
        const char *path;
        int redirects, result, status;
        const char *body;
    } cases[] = {
        {"/start", 5, 0, 200, "target\n"},
        {"/relative", 1, 0, 200, "target\n"},
        {"/start", 0, 7, 302, nullptr},   // no redirect left
        {"/passwd", 5, 7, 302, nullptr},  // never to a local file
        {"/pipe", 5, 7, 302, nullptr},
        {"/db", 5, 7, 302, nullptr},
        {"/loop", 5, 7, 302, nullptr},    // a loop ends when the redirects are used up
        {"/bare", 5, 0, 200, "no header at all\nsecond line\n"},
        {"/unauth", 5, 7, 401, nullptr},
        {"/broken", 5, 7, 500, nullptr},  // a server error is no file
        {"/missing", 5, 7, 404, nullptr},
        {"/gone", 5, 7, 404, nullptr},
        {"/errorpage", 5, 0, 200, "A text that mentions Error 404 in passing\n"},
    };
    for (const auto &c : cases) {
        WWWData w;
        TSinitWWWData(&w);
        FILE *fp = nullptr;
        int status = 0;
        char name[1024] = "x";
        size_t before = server.requests().size();
        EXPECT_EQ(TSfetchUrl(server.url(c.path).c_str(), 0, c.redirects, 0, &w, &fp, 5, &status, name), c.result)
            << c.path;
        EXPECT_EQ(status, c.status) << c.path;
        if (c.body) {
            ASSERT_NE(fp, nullptr);
            EXPECT_EQ(slurp(fp), c.body);
            fclose(fp);
            EXPECT_EQ(std::string(name).rfind(std::string(TSgetCurrentTmpDir()) + "/wb", 0), 0u) << name;
            unlink(name);
        } else {
            EXPECT_EQ(fp, nullptr) << c.path;
            EXPECT_STREQ(name, "") << c.path;
        }
        if (std::string(c.path) == "/start" && c.result == 0) {
            EXPECT_STREQ(w.mimetype, "text/plain");
            EXPECT_EQ(w.size, 7);
            EXPECT_STREQ(w.file, "target.txt");
        }
        if (std::string(c.path) == "/loop") {
            EXPECT_EQ(server.requests().size() - before, 6u);
        }
        TSfreeWWWData(&w);
    }
}

TEST(HttpFetch, RealServerFilesAndMissingFiles) {
    TempDir dir;
    std::string text = "CCO ethanol\n";
    dir.write("data/ethanol.smi", text);
    std::string big(200000, 'x');
    dir.write("big.txt", big);
    auto server = kvor_test::start_http_server(dir.path.string());
    ASSERT_TRUE(server->ready()) << "python3 -m http.server did not start";
    std::string base = "http://127.0.0.1:" + std::to_string(server->port());
    FILE *fp = nullptr;
    int status = 0;
    ASSERT_EQ(TSfetchUrl((base + "/data/ethanol.smi").c_str(), 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(slurp(fp), text);
    fclose(fp);
    ASSERT_EQ(TSfetchUrl((base + "/big.txt").c_str(), 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 0);
    EXPECT_EQ(slurp(fp), big);
    fclose(fp);
    EXPECT_EQ(TSfetchUrl((base + "/data/absent.smi").c_str(), 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 7);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(fp, nullptr);
    // header only
    WWWData w;
    TSinitWWWData(&w);
    ASSERT_EQ(TSfetchUrl((base + "/data/ethanol.smi").c_str(), 1, 5, 0, &w, &fp, 5, &status, nullptr), 0);
    EXPECT_EQ(w.size, static_cast<long>(text.size()));
    EXPECT_EQ(slurp(fp), "");
    fclose(fp);
    TSfreeWWWData(&w);
    server->stop();
    EXPECT_EQ(TSfetchUrl((base + "/data/ethanol.smi").c_str(), 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 5);
    EXPECT_EQ(TSfetchUrl("http://no-such-host.invalid/x", 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 1);
    EXPECT_EQ(TSfetchUrl("news://127.0.0.1/x", 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 4);
    EXPECT_EQ(TSfetchUrl("postgres://127.0.0.1/db/5", 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 7);
}

TEST(HttpFetch, TimeoutWhenTheServerSaysNothing) {
    CannedHttpServer server([](const std::string &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return std::string();
    });
    FILE *fp = nullptr;
    EXPECT_EQ(TSfetchUrl(server.url("/slow").c_str(), 0, 5, 0, nullptr, &fp, 1, nullptr, nullptr), 3);
    EXPECT_EQ(fp, nullptr);
}

TEST(GopherFetch, SelectorAndMenuLines) {
    CannedHttpServer server([](const std::string &req) -> std::string {
        if (req == "docs/mol.txt\r\n") return "line one\r\nline two\r\n.\r\n";
        return "cut short\r\n";
    });
    std::string base = "gopher://127.0.0.1:" + std::to_string(server.port());
    FILE *fp = nullptr;
    ASSERT_EQ(TSfetchUrl((base + "/0docs/mol.txt").c_str(), 0, 5, 0, nullptr, &fp, 5, nullptr, nullptr), 0);
    EXPECT_EQ(slurp(fp), "line one\r\nline two\r\n");
    fclose(fp);
    EXPECT_EQ(server.requests().back(), "docs/mol.txt\r\n");  // the item type left out of the selector
    EXPECT_EQ(TSfetchUrl((base + "/1other/x").c_str(), 0, 5, 0, nullptr, &fp, 5, nullptr, nullptr), 3);
    EXPECT_EQ(fp, nullptr);
}

TEST(LocalFetch, FilesAndDirectories) {
    TempDir dir;
    std::string path = dir.write("mol/x.mol", "HETATM\n");
    dir.write("mol/.hidden", "");
    dir.write("mol/y.txt", "");
    FILE *fp = nullptr;
    WWWData w;
    TSinitWWWData(&w);
    char name[1024] = "x";
    ASSERT_EQ(TSfetchUrl(("file://" + path).c_str(), 0, 5, 0, &w, &fp, 5, nullptr, name), 0);
    EXPECT_EQ(slurp(fp), "HETATM\n");
    fclose(fp);
    EXPECT_STREQ(name, "");  // the file itself, no temporary file for a caller to remove
    EXPECT_EQ(w.size, 7);
    EXPECT_STREQ(w.mimetype, "chemical/x-mdl-molfile");  // from /etc/mime.types
    ASSERT_EQ(TSfetchUrl((dir.path / "mol/").c_str(), 0, 5, 0, &w, &fp, 5, nullptr, nullptr), 0);
    std::string listing = slurp(fp);
    fclose(fp);
    EXPECT_TRUE(listing == "x.mol\ny.txt\n" || listing == "y.txt\nx.mol\n") << listing;
    EXPECT_EQ(TSfetchUrl((dir.path / "absent").c_str(), 0, 5, 0, &w, &fp, 5, nullptr, nullptr), 7);
    EXPECT_EQ(TSfetchUrl("/dev/null", 0, 5, 0, &w, &fp, 5, nullptr, nullptr), 4);
    TSfreeWWWData(&w);
}

class Ftp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        dir->write("pub/x.sdf", "x\n$$$$\n");
        dir->write("pub/y.sdf", "y\n$$$$\n");
        server = kvor_test::start_ftp_server(dir->path.string()).release();
    }
    static void TearDownTestSuite() {
        delete server;
        delete dir;
    }
    void SetUp() override {
        if (!server->ready()) GTEST_SKIP() << "pyftpdlib did not start (python3-pyftpdlib missing?)";
    }
    std::string url(const std::string &path) const { return "ftp://127.0.0.1:" + std::to_string(server->port()) + path; }
    static TempDir *dir;
    static kvor_test::ChildServer *server;
};
TempDir *Ftp::dir = nullptr;
kvor_test::ChildServer *Ftp::server = nullptr;

TEST_F(Ftp, RetrieveAndListByPassiveMode) {
    FILE *fp = nullptr;
    int status = 0;
    ASSERT_EQ(TSfetchUrl(url("/pub/x.sdf").c_str(), 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 0) << status;
    EXPECT_EQ(slurp(fp), "x\n$$$$\n");
    fclose(fp);
    EXPECT_EQ(status, 226);
    // a directory: RETR answered with 550, then NLST
    ASSERT_EQ(TSfetchUrl(url("/pub/").c_str(), 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 0);
    std::string listing = slurp(fp);
    fclose(fp);
    EXPECT_NE(listing.find("x.sdf"), std::string::npos) << listing;
    EXPECT_NE(listing.find("y.sdf"), std::string::npos) << listing;
    EXPECT_EQ(TSfetchUrl(url("/pub/absent/z.sdf").c_str(), 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 7);
    EXPECT_EQ(TSfetchUrl(url("/pub/x\r\nDELE x.sdf").c_str(), 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 7);
    EXPECT_TRUE(fs::exists(dir->path / "pub/x.sdf"));
}

TEST_F(Ftp, StoreAndAppendThroughLiveChannels) {
    const std::pair<const char *, const char *> steps[] = {{"w", "first\n"}, {"a", "second\n"}};
    for (const auto &[mode, text] : steps) {
        WWWData w;
        TSinitWWWData(&w);
        TSsplitUrl(&w, url("/pub/new.txt").c_str());
        int control = -1;
        FILE *fp = TSopenInternetChannel(&w, mode, &control);
        ASSERT_NE(fp, nullptr) << mode;
        ASSERT_GE(control, 0);
        fputs(text, fp);
        fclose(fp);
        ServerLineBuffer lb = {nullptr, 0};
        const char *reply = TSgetServerLine(&lb, control, 5, 1, nullptr, nullptr);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(std::string(reply).substr(0, 3), "226");
        free(lb.text);
        close(control);
        TSfreeWWWData(&w);
    }
    std::ifstream in(dir->path / "pub/new.txt");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "first\nsecond\n");

    WWWData w;
    TSinitWWWData(&w);
    TSsplitUrl(&w, url("/pub/y.sdf").c_str());
    FILE *fp = TSopenInternetChannel(&w, "r", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(slurp(fp), "y\n$$$$\n");
    fclose(fp);
    TSfreeWWWData(&w);
}

// A passive reply that names another host: the data connection still goes to the control
// connection's own host (here the only one there is), at the port the reply gives.
TEST(FtpPassive, DataConnectionGoesToTheControlHost) {
    int cport = 0, dport = 0;
    int control = kvor_test::loopback_listener(&cport);
    int data = kvor_test::loopback_listener(&dport);
    ASSERT_GE(control, 0);
    ASSERT_GE(data, 0);
    std::thread server([&] {
        pollfd p{control, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;
        int c = accept(control, nullptr, nullptr);
        auto say = [&](const std::string &t) { send(c, t.data(), t.size(), MSG_NOSIGNAL); };
        ServerLineBuffer lb = {nullptr, 0};
        say("220 ready\r\n");
        while (const char *line = TSgetServerLine(&lb, c, 10, 0, nullptr, nullptr)) {
            std::string cmd(line, 4);
            if (cmd == "USER") say("331 password\r\n");
            else if (cmd == "PASS") say("230 in\r\n");
            else if (cmd == "TYPE") say("200 binary\r\n");
            else if (cmd == "PASV")
                say("227 Entering Passive Mode (10,99,99,99," + std::to_string(dport / 256) + "," +
                    std::to_string(dport % 256) + ")\r\n");
            else if (cmd == "RETR") {
                say("150 sending (5 bytes)\r\n");
                pollfd q{data, POLLIN, 0};
                if (poll(&q, 1, 10000) > 0) {
                    int d = accept(data, nullptr, nullptr);
                    send(d, "hello", 5, MSG_NOSIGNAL);
                    close(d);
                }
                say("226 done\r\n");
            } else if (cmd == "QUIT") {
                break;
            }
        }
        free(lb.text);
        close(c);
    });
    FILE *fp = nullptr;
    int status = 0;
    std::string url = "ftp://127.0.0.1:" + std::to_string(cport) + "/x.txt";
    EXPECT_EQ(TSfetchUrl(url.c_str(), 0, 5, 0, nullptr, &fp, 5, &status, nullptr), 0);
    if (fp) {
        EXPECT_EQ(slurp(fp), "hello");
        fclose(fp);
    }
    EXPECT_EQ(status, 226);
    server.join();
    close(control);
    close(data);
}

TEST(HttpChannel, FollowsBoundedRedirects) {
    int port = 0;
    CannedHttpServer server([&](const std::string &req) -> std::string {
        if (req.find("/loop HTTP") != std::string::npos)
            return "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(port) + "/loop\r\n\r\n";
        if (req.find("/local HTTP") != std::string::npos) return "HTTP/1.0 302 Found\r\nLocation: file:/etc/passwd\r\n\r\n";
        if (req.find("/moved HTTP") != std::string::npos) return "HTTP/1.0 302 Found\r\nLocation: /data\r\n\r\n";
        return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nbody";
    });
    port = server.port();
    for (const char *path : {"/loop", "/local"}) {
        WWWData w;
        TSinitWWWData(&w);
        TSsplitUrl(&w, server.url(path).c_str());
        EXPECT_EQ(TSopenInternetChannel(&w, "r", nullptr), nullptr) << path;
        TSfreeWWWData(&w);
    }
    WWWData w;
    TSinitWWWData(&w);
    TSsplitUrl(&w, server.url("/moved").c_str());
    FILE *fp = TSopenInternetChannel(&w, "r", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(slurp(fp), "Content-Type: text/plain\r\n\r\nbody");  // header lines are left to the reader
    fclose(fp);
    TSfreeWWWData(&w);
}

TEST(HttpChannel, AStatusLineAloneIsAHeaderToo) {
    // A molfile served with and without header lines after the status line reads the same.
    const std::string mol = "water\n  test\n\n  1  0  0  0  0  0  0  0  0  0999 V2000\n"
                            "    0.0000    0.0000    0.0000 O   0  0  0  0  0  0  0  0  0  0  0  0\n"
                            "M  END\n";
    CannedHttpServer server([&](const std::string &req) -> std::string {
        if (req.find("/bare.mol ") != std::string::npos) return "HTTP/1.0 200 OK\r\n\r\n" + mol;
        return "HTTP/1.0 200 OK\r\nContent-Type: chemical/x-mdl-molfile\r\n\r\n" + mol;
    });
    for (const char *path : {"/bare.mol", "/typed.mol"}) {
        FileInfo *fi = TSopenFile(server.url(path).c_str(), "r", nullptr, 0, nullptr);
        ASSERT_NE(fi, nullptr) << path;
        EnsP ep = nullptr;
        ASSERT_TRUE(TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr) && ep) << path;
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        ASSERT_EQ(TSneed(static_cast<PropCode>(E_NAME), ep, 0, nullptr, &pac), 1) << path;
        EXPECT_STREQ(ep->pval[pac.slot].s, "water") << path;
        EXPECT_EQ(ep->a.n, 1u) << path;
        TSdestroyEns(ep, nullptr);
        TScloseFile(fi, 1);
    }
}

TEST(SocketReaders, LinesRepliesAndWords) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string input =
        "plain line\n220-first\r\n continued\r\n220 last\r\n"
        "  alpha \"b c\" <d e> f;g\rh\n";
    ASSERT_EQ(write(sv[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    shutdown(sv[1], SHUT_WR);
    ServerLineBuffer lb = {nullptr, 0};
    long count = 0, lines = 0;
    EXPECT_STREQ(TSgetServerLine(&lb, sv[0], 5, 0, &count, nullptr), "plain line\n");
    EXPECT_EQ(count, 11);
    EXPECT_STREQ(TSgetServerLine(&lb, sv[0], 5, 1, &count, nullptr), "220 last\r\n");
    const char *words[] = {"alpha", "\"b c\"", "<d e>", "f;", "g", "h"};
    for (const char *word : words) {
        EXPECT_STREQ(TSgetServerWord(&lb, sv[0], nullptr, ";", 5, &count, &lines, nullptr), word);
        EXPECT_EQ(count, static_cast<long>(strlen(word)));
    }
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(TSgetServerWord(&lb, sv[0], nullptr, ";", 5, &count, &lines, nullptr), nullptr);
    EXPECT_EQ(TSgetServerLine(&lb, sv[0], 5, 0, &count, nullptr), nullptr);
    close(sv[1]);
    // a time-out gives no line
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], "partial", 7), 7);
    EXPECT_EQ(TSgetServerLine(&lb, sv[0], 1, 0, &count, nullptr), nullptr);
    close(sv[0]);
    close(sv[1]);
    free(lb.text);
}

// The tables load once per process: the fixtures are named before the first look-up (main below).
TempDir *g_mimedir;

TEST(MimeTables, TypesAndActionsFromFixturesAndDebianFiles) {
    EXPECT_STREQ(TSgetMimeType("pdb"), "chemical/x-kvortest-pdb");   // fixture line "type pdb ent"
    EXPECT_EQ(TSgetMimeType("kvtent"), nullptr);                        // only the first suffix counts
    EXPECT_STREQ(TSgetMimeType("SDF"), "chemical/x-kvortest-sd");     // type= and exts= with a comma
    EXPECT_STREQ(TSgetMimeType("rxn"), "chemical/x-kvortest-sd");
    EXPECT_STREQ(TSgetMimeType("abcde"), "chemical/x-kvortest-long");  // cut to 5 characters
    EXPECT_STREQ(TSgetMimeType("txt"), "text/plain");                 // /etc/mime.types
    EXPECT_STREQ(TSgetMimeType("mol"), "chemical/x-mdl-molfile");
    EXPECT_EQ(TSgetMimeType("nosuchsuffix"), nullptr);

    EXPECT_STREQ(TSgetMimeAction("IMAGE/GIF"), "xv %s");
    EXPECT_STREQ(TSgetMimeAction("chemical/x-kvortest-sd"), "viewer -sd %s");
    EXPECT_STREQ(TSgetMimeAction("unknown/type"), "less %s");  // the default entry
    // a type of Debian's /etc/mailcap that the fixture does not name
    if (access("/etc/mailcap", R_OK) == 0) {
        std::ifstream in("/etc/mailcap");
        std::string line, type, action;
        auto trim = [](std::string t) {
            t.erase(0, t.find_first_not_of(" \t"));
            t.erase(t.find_last_not_of(" \t\r") + 1);
            return t;
        };
        while (std::getline(in, line)) {
            size_t semi = line.find(';');
            if (line.empty() || line[0] == '#' || semi == std::string::npos) continue;
            type = trim(line.substr(0, semi));
            action = trim(line.substr(semi + 1, line.find(';', semi + 1) - semi - 1));
            break;
        }
        ASSERT_FALSE(type.empty());
        EXPECT_STREQ(TSgetMimeAction(type.c_str()), action.c_str()) << type;
    }
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TempDir dir;
    g_mimedir = &dir;
    std::string types = dir.write("mime.types",
                                  "# fixture\n\nchemical/x-kvortest-pdb pdb kvtent\n"
                                  "type=chemical/x-kvortest-sd exts=sdf,rxn\n"
                                  "chemical/x-kvortest-long abcdefgh\n"
                                  "chemical/x-kvortest-pdb xyz\n");
    std::string caps = dir.write("mailcap",
                                 "# fixture\nimage/gif; xv %s\n"
                                 "type=chemical/x-kvortest-sd; action=viewer -sd %s\n"
                                 "default; less %s\n");
    setenv("MIMETYPES", (types + ":/etc/mime.types").c_str(), 1);
    setenv("MAILCAP", (caps + ":/etc/mailcap").c_str(), 1);
    return RUN_ALL_TESTS();
}
