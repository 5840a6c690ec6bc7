// Remote computation between processes on loopback: the request codec (also against the bytes of
// an rpcgen declaration of the record), a server child per connection that serves a Tcl-script
// property, synchronous and asynchronous clients, every refusal with its status, forged and stale
// asynchronous replies, and peers that die or stop sending.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/remote_fixture.h"
#include "io/binrec_fixture.h"
#include "remote_request.h"  // made by rpcgen from db/remote_request.x
#include "tsinterface.h"

using binrec_test::Recorder;
using remote_test::connectTo;
using remote_test::Listener;

namespace {

// The server's side of a definition: computed here by a Tcl procedure that stores
// "remote:<formula>:<parameters>" (after a pause of delay milliseconds).
void serveHere(PropStaticP ps, int delayms = 0) {
    ps->pftype = PF_TCLSCRIPT;
    strrpl(&ps->pfuncname, "remote_value");
    ps->pflags |= PFLAG_SERVING;
    ASSERT_EQ(TSsetInterpreterLevel(&ps->ipinfo, INTERP_TYPE_TCL, INTERP_BASIC, ps->bio.name), 1);
    std::string proc = "proc remote_value {eh} { after " + std::to_string(delayms) + "; ens set $eh " +
                       ps->bio.name + " \"remote:[ens get $eh E_FORMULA]:$::parameters\" }";
    auto *slave = static_cast<Tcl_Interp *>(ps->ipinfo.ptr);
    ASSERT_EQ(Tcl_Eval(slave, proc.c_str()), TCL_OK) << Tcl_GetStringResult(slave);
    Tcl_SetVar(slave, "parameters", ps->parameters ? ps->parameters : "", TCL_GLOBAL_ONLY);
}

// A server child for one connection: accepts, prepares its own copy of the definitions, serves
// the request and ends with the request's final status.
struct ServerChild {
    pid_t pid = -1;
    ServerChild(int listenfd, const std::function<void()> &prepare) {
        pid = fork();
        if (pid == 0) {
            int fd = accept(listenfd, nullptr, nullptr);
            prepare();
            int st = TSprocessServerRequest(fd);
            if (getenv("KVOR_TEST_TRACE")) fprintf(stderr, "server result: %s\n", Tcl_GetStringResult(globcontrol.tclip));
            _exit(st);
        }
    }
    // The child's status (its exit code), -1 when it was killed or is still running after the
    // given time.
    int status(int seconds = 20) {
        for (int i = 0; i < seconds * 100; ++i) {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            usleep(10000);
        }
        return -1;
    }
    ~ServerChild() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

class Remote : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) return;
        done = true;
        Tcl_FindExecutable("test_remote");
        static char name[] = "test_remote";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
        if (getenv("KVOR_TEST_TRACE")) {
            globcontrol.trace = TRACE_SERVER;
            globcontrol.tty_fp = stderr;
        }
    }
    void TearDown() override {
        for (const std::string &h : ensembles_) Tcl_Eval(ip(), ("ens delete " + h).c_str());
        // A definition that slots still count (every attachment counts, a reused slot too) would
        // outlive its deletion unreachable: those stay registered (each test has its own names).
        for (const std::string &n : defined_) {
            PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(const_cast<char *>(n.c_str())), 0);
            if (ps && ps->prefcount <= 0) TSdeletePropDefinition(reinterpret_cast<PropCode>(n.c_str()), nullptr);
        }
    }
    static Tcl_Interp *ip() { return globcontrol.tclip; }

    // A string-valued ensemble property computed by the server at port.
    PropStaticP define(const char *name, const char *functype, int port, const std::string &more = "") {
        EXPECT_EQ(remote_test::readDefinition(remote_test::definitionText(name, functype, port, more)), 1);
        defined_.push_back(name);
        return TSgetPropDefinition(reinterpret_cast<PropCode>(const_cast<char *>(name)), 0);
    }
    // A new ensemble of the SMILES with a pending request for a string-valued ensemble property
    // computed by the e-mail service svc@localhost.
    EnsP mailRequested(const char *name, const char *smiles) {
        PropStaticP ps = define(name, "mail", 0);
        strrpl(&ps->host, "svc@localhost");
        EnsP ep = ensemble(smiles);
        Recorder rec;
        EXPECT_EQ(need(name, ep, rec), 1);
        return ep;
    }
    EnsP ensemble(const char *smiles) {
        EXPECT_EQ(Tcl_Eval(ip(), (std::string("ens create ") + smiles).c_str()), TCL_OK);
        ensembles_.push_back(Tcl_GetStringResult(ip()));
        return TSdecodeEnsHandle(nullptr, ensembles_.back().c_str());
    }
    // The property's value on the ensemble without computing it, "" when it has none or waits
    // for it.
    static std::string stored(EnsP ep, const char *name) {
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        if (!TSneedValid(reinterpret_cast<PropCode>(const_cast<char *>(name)), ep, nullptr, &pac)) return "";
        if (pac.ctl->propdesc[pac.slot].status & PD_UNDERWAY) return "";
        Tcl_Eval(ip(), (std::string("ens get ") + ep->handle + " " + name).c_str());
        return Tcl_GetStringResult(ip());
    }
    static int need(const char *name, EnsP ep, Recorder &rec) {
        return TSneed(reinterpret_cast<PropCode>(const_cast<char *>(name)), ep, 0, rec.sink(), nullptr);
    }
    // Runs the event loop until pred holds or seconds pass.
    static bool loopUntil(const std::function<bool()> &pred, int seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
            usleep(2000);
        }
        return true;
    }
    std::vector<std::string> defined_, ensembles_;
};

// ---- The request record ----

ServerCompRequest sampleRequest() {
    ServerCompRequest r;
    TSinitServerRequest(&r);
    r.pname = strdup("E_X#12");
    r.user = strdup("alice");
    r.host = strdup("127.0.0.1");
    r.passwd = strdup("secret");
    r.replyport = 16531;
    r.handle = strdup("ens7");
    r.sessionkey = strdup("alice123");
    r.async = 1;
    r.hash = {0x01020304u, 0xa0b0c0d0u};
    r.hostid = 0x7f0001;
    return r;
}

std::vector<char> encode(bool_t (*codec)(XDR *, void *), void *rec) {
    std::vector<char> buf(4096);
    XDR x;
    xdrmem_create(&x, buf.data(), buf.size(), XDR_ENCODE);
    EXPECT_TRUE(codec(&x, rec));
    buf.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buf;
}

TEST(RemoteRequest, InitFreeAndRoundTrip) {
    ServerCompRequest r = sampleRequest();
    auto bytes = encode(reinterpret_cast<bool_t (*)(XDR *, void *)>(xdr_ServerCompRequest), &r);
    EXPECT_NE(r.t, 0u);  // encoding stamps the time
    ServerCompRequest back;
    TSinitServerRequest(&back);
    back.account = strdup("stale");  // decoding resets the record first
    XDR x;
    xdrmem_create(&x, bytes.data(), bytes.size(), XDR_DECODE);
    ASSERT_TRUE(xdr_ServerCompRequest(&x, &back));
    xdr_destroy(&x);
    EXPECT_STREQ(back.pname, "E_X#12");
    EXPECT_EQ(back.parameters, nullptr);
    EXPECT_EQ(back.account, nullptr);
    EXPECT_STREQ(back.sessionkey, "alice123");
    EXPECT_EQ(back.replyport, 16531);
    EXPECT_EQ(back.hash.h, 0xa0b0c0d0u);
    EXPECT_EQ(back.t, r.t);
    EXPECT_EQ(back.async, 1);
    TSfreeServerRequest(&back);
    EXPECT_EQ(back.reqversion, 1);
    EXPECT_EQ(back.replyport, -1);
    EXPECT_EQ(back.pname, nullptr);
    // A truncated record never decodes.
    for (size_t cut : {size_t(0), size_t(7), bytes.size() / 2, bytes.size() - 4}) {
        ServerCompRequest part;
        TSinitServerRequest(&part);
        xdrmem_create(&x, bytes.data(), cut, XDR_DECODE);
        EXPECT_FALSE(xdr_ServerCompRequest(&x, &part)) << cut;
        xdr_destroy(&x);
        TSfreeServerRequest(&part);
    }
    TSfreeServerRequest(&r);
    EXPECT_STREQ(TSserverStatusName(SV_BADACCESS), "SV_BADACCESS");
    EXPECT_STREQ(TSserverStatusName(99), "unknown");
}

// The rpcgen declaration of the record reads our bytes and writes them back unchanged, so both
// ends agree on the layout field by field.
TEST(RemoteRequest, SameBytesAsRpcgenDeclaration) {
    ServerCompRequest r = sampleRequest();
    auto ours = encode(reinterpret_cast<bool_t (*)(XDR *, void *)>(xdr_ServerCompRequest), &r);
    remote_request decl{};
    XDR x;
    xdrmem_create(&x, ours.data(), ours.size(), XDR_DECODE);
    ASSERT_TRUE(xdr_remote_request(&x, &decl));
    EXPECT_EQ(xdr_getpos(&x), ours.size());
    xdr_destroy(&x);
    EXPECT_STREQ(decl.user, "alice");
    EXPECT_EQ(decl.parameters, nullptr);
    EXPECT_EQ(decl.replyport, 16531);
    EXPECT_EQ(decl.t, r.t);
    auto theirs = encode(reinterpret_cast<bool_t (*)(XDR *, void *)>(xdr_remote_request), &decl);
    EXPECT_EQ(theirs, ours);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_remote_request), reinterpret_cast<char *>(&decl));
    TSfreeServerRequest(&r);
}

TEST(RemoteRequest, PasswordComparison) {
    EXPECT_TRUE(TScheckServerPassword("secret", "secret"));
    for (const char *bad : {"", "secre", "secret ", "Secret", "secreu"}) EXPECT_FALSE(TScheckServerPassword(bad, "secret"));
    EXPECT_FALSE(TScheckServerPassword(nullptr, "secret"));
}

// ---- Client and server ----

TEST_F(Remote, SynchronousComputation) {
    Listener l;
    PropStaticP ps = define("E_RSYNC", "sync", l.port, "PARAMETERS p=1\n");
    ASSERT_NE(ps, nullptr);
    EnsP ep = ensemble("CCO");
    ServerChild server(l.fd, [&] { serveHere(ps); });
    Recorder rec;
    ASSERT_EQ(need("E_RSYNC", ep, rec), 1);
    EXPECT_EQ(stored(ep, "E_RSYNC"), "remote:C2H6O:p=1");
    EXPECT_EQ(server.status(), SV_OK);
}

TEST_F(Remote, AsynchronousComputationWhileTheEventLoopRuns) {
    Listener l;
    PropStaticP ps = define("E_RASYNC", "async", l.port);
    EnsP ep = ensemble("c1ccccc1");
    ServerChild server(l.fd, [&] { serveHere(ps, 300); });
    Recorder rec;
    ASSERT_EQ(need("E_RASYNC", ep, rec), 1);
    EXPECT_GE(globcontrol.asyncfd, 0);
    EXPECT_GE(globcontrol.asyncport, SV_REPLY_PORT_FIRST);
    EXPECT_LE(globcontrol.asyncport, SV_REPLY_PORT_LAST);
    EXPECT_EQ(stored(ep, "E_RASYNC"), "");  // pending
    int ticks = 0;
    ASSERT_TRUE(loopUntil([&] {
        ++ticks;
        return !stored(ep, "E_RASYNC").empty();
    }));
    EXPECT_GT(ticks, 10);  // the loop kept running meanwhile
    EXPECT_EQ(stored(ep, "E_RASYNC"), "remote:C6H6:");
    EXPECT_EQ(server.status(), SV_OK);
    EXPECT_EQ(TSpendingServerRequests(), 0);
    // A second request reuses the open reply port.
    const int port = globcontrol.asyncport;
    EnsP ep2 = ensemble("CC");
    ServerChild again(l.fd, [&] { serveHere(ps); });
    ASSERT_EQ(need("E_RASYNC", ep2, rec), 1);
    EXPECT_EQ(globcontrol.asyncport, port);
    ASSERT_TRUE(loopUntil([&] { return !stored(ep2, "E_RASYNC").empty(); }));
    EXPECT_EQ(stored(ep2, "E_RASYNC"), "remote:C2H6:");
}

// svc_run_once takes asynchronous results too and ends 10 ms after the last one.
TEST_F(Remote, RpcPassTakesAsynchronousResults) {
    Listener l;
    PropStaticP ps = define("E_RPASS", "async", l.port);
    EnsP ep = ensemble("CN");
    ServerChild server(l.fd, [&] { serveHere(ps, 200); });
    Recorder rec;
    ASSERT_EQ(need("E_RPASS", ep, rec), 1);
    EXPECT_EQ(svc_run_once(5, 0), 3);
    EXPECT_EQ(stored(ep, "E_RPASS"), "remote:CH5N:");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(svc_run_once(0, 200000), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

// Refusals: the status reaches the client as error 161 and ends the server child with it.
TEST_F(Remote, RefusalsGiveTheirStatus) {
    struct Case {
        const char *what;
        std::function<void(PropStaticP)> server;  // the server's copy of the definition
        int status;
    };
    const std::string me = mdata.user ? mdata.user : "";
    const Case cases[] = {
        {"type not served (a server type)", [](PropStaticP ps) { ps->pflags |= PFLAG_SERVING; }, SV_BADFUNC},
        {"not serving", [](PropStaticP ps) { serveHere(ps); ps->pflags &= ~PFLAG_SERVING; }, SV_NOTSERVING},
        {"blank password", [](PropStaticP ps) { serveHere(ps); strrpl(&ps->passwd, "pw"); ps->paccess = PA_NONE; },
         SV_BADPASSWD},
        {"access none", [](PropStaticP ps) { serveHere(ps); ps->paccess = PA_NONE; }, SV_BADACCESS},
        {"private, own user, local host", [](PropStaticP ps) { serveHere(ps); ps->paccess = PA_PRIVATE; }, SV_OK},
        {"private, another user",
         [](PropStaticP ps) { serveHere(ps); ps->paccess = PA_PRIVATE; strrpl(&mdata.user, "somebody-else"); },
         SV_BADACCESS},
        {"local, an account here", [](PropStaticP ps) { serveHere(ps); ps->paccess = PA_LOCAL; }, SV_OK},
        {"registered, not in the netgroup", [](PropStaticP ps) { serveHere(ps); ps->paccess = PA_REGISTERED; },
         SV_BADACCESS},
        {"computation fails", [](PropStaticP ps) { serveHere(ps); strrpl(&ps->pfuncname, "no_such_proc"); },
         SV_COMPFAILED},
        {"verification refuses", [](PropStaticP ps) { serveHere(ps); strrpl(&ps->afuncname, "no_such_check"); },
         SV_BADAUTH},
        {"verification sees the request but no password",
         [](PropStaticP ps) {
             serveHere(ps);
             strrpl(&ps->afuncname, "check_request");
             Tcl_Eval(globcontrol.tclip, "proc check_request {eh prop} { expr {$::server(user) ne {} && "
                                         "$::server(port) == -1 && $::server(async) == 0 && "
                                         "$prop eq {E_RREFUSE} && ![info exists ::server(passwd)]} }");
         },
         SV_OK},
        {"required input not sent", [](PropStaticP ps) { serveHere(ps); strrpl(&ps->prequired, "E_RNEVER"); },
         SV_INCOMPLETE},
    };
    Listener l;
    PropStaticP ps = define("E_RREFUSE", "sync", l.port);
    define("E_RNEVER", "none", 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EnsP ep = ensemble("CCC");
        ServerChild server(l.fd, [&] { c.server(ps); });
        Recorder rec;
        EXPECT_EQ(need("E_RREFUSE", ep, rec), c.status == SV_OK ? 1 : 0);
        if (c.status != SV_OK && c.status != SV_COMPFAILED) EXPECT_TRUE(rec.has(161));
        EXPECT_EQ(server.status(), c.status);
    }
    (void)me;
}

// Requests no client of ours sends: written by hand, the server's answer read back.
TEST_F(Remote, HandMadeRequests) {
    Listener l;
    PropStaticP ps = define("E_RHAND", "sync", l.port);
    struct Case {
        const char *what;
        const char *host, *pname, *passwd, *user, *from;
        int status;
    };
    const Case cases[] = {
        {"host missing", nullptr, "E_RHAND", nullptr, "u", nullptr, SV_BADHOST},
        {"host unresolvable", "no-such-host.invalid", "E_RHAND", nullptr, "u", nullptr, SV_BADHOST},
        {"peer mismatch", "127.0.0.1", "E_RHAND", nullptr, "u", "127.0.0.2", SV_BADPEER},
        {"undefined property", "127.0.0.1", "E_RNOSUCH", nullptr, "u", nullptr, SV_BADFUNC},
        {"wrong password", "127.0.0.1", "E_RHAND", "guess", "u", nullptr, SV_BADPASSWD},
        {"right password", "127.0.0.1", "E_RHAND", "pw", "u", nullptr, SV_OK},
        {"no user, level local", "127.0.0.1", "E_RHAND", "pw", nullptr, nullptr, SV_BADACCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ServerChild server(l.fd, [&] {
            serveHere(ps);
            strrpl(&ps->passwd, "pw");
            if (!c.user) ps->paccess = PA_LOCAL;
        });
        int fd = connectTo(l.port, c.from);
        ASSERT_GE(fd, 0);
        ServerStream s;
        TSopenServerStream(&s, fd, 0);
        ServerCompRequest req;
        TSinitServerRequest(&req);
        req.host = c.host ? strdup(c.host) : nullptr;
        req.pname = strdup(c.pname);
        req.passwd = c.passwd ? strdup(c.passwd) : nullptr;
        req.user = c.user ? strdup(c.user) : nullptr;
        ASSERT_TRUE(xdr_ServerCompRequest(&s.xdr, &req) && xdrrec_endofrecord(&s.xdr, TRUE));
        TSfreeServerRequest(&req);
        enum_t st = -1;
        ASSERT_EQ(TSwaitSocket(fd, 10, nullptr), 1);
        ASSERT_TRUE(TSserverStreamRead(&s) && xdr_enum(&s.xdr, &st));
        EXPECT_EQ(st, c.status);
        TScloseServerStream(&s);
        close(fd);
        if (c.status == SV_OK) {
            EXPECT_EQ(server.status(), SV_BADSTRUCTURE);  // no structure followed
        } else {
            EXPECT_EQ(server.status(), c.status);
        }
    }
}

// A forged reply, from another address or with another session key, changes nothing; the real
// reply is still taken afterwards. A reply for an ensemble edited since is refused as stale.
TEST_F(Remote, ForgedAndStaleReplies) {
    Listener l;
    PropStaticP ps = define("E_RFORGE", "async", l.port);
    EnsP ep = ensemble("CCCl");
    ServerChild server(l.fd, [&] { serveHere(ps, 1500); });
    Recorder rec;
    ASSERT_EQ(need("E_RFORGE", ep, rec), 1);
    auto forge = [&](const char *from, const char *key, enum_t st) {
        int fd = connectTo(globcontrol.asyncport, from);
        ASSERT_GE(fd, 0);
        ServerStream s;
        TSopenServerStream(&s, fd, 0);
        ServerCompRequest echo;
        TSinitServerRequest(&echo);
        char qualified[64];
        TSgetQualifiedName(qualified, &ps->bio);
        echo.pname = strdup(qualified);
        echo.handle = strdup(ep->handle);
        echo.sessionkey = strdup(key);
        echo.async = 1;
        // The slot a forger would send: the structure's own copy of a forged value, or a failure
        // that would end the request.
        EXPECT_TRUE(xdr_enum(&s.xdr, &st) && xdr_ServerCompRequest(&s.xdr, &echo));
        xdrrec_endofrecord(&s.xdr, TRUE);
        TSfreeServerRequest(&echo);
        TScloseServerStream(&s);
        close(fd);
        Recorder r;
        EXPECT_EQ(TSprocessServerReply(globcontrol.asyncfd, r.sink()), 0);
    };
    forge("127.0.0.2", mdata.sessionkey, SV_OK);
    forge("127.0.0.1", "not-our-session", SV_OK);
    forge("127.0.0.2", mdata.sessionkey, SV_COMPFAILED);
    forge("127.0.0.1", "not-our-session", SV_BADACCESS);
    EXPECT_EQ(TSpendingServerRequests(), 1);
    EXPECT_EQ(stored(ep, "E_RFORGE"), "");
    ASSERT_TRUE(loopUntil([&] { return !stored(ep, "E_RFORGE").empty(); }));
    EXPECT_EQ(stored(ep, "E_RFORGE"), "remote:C2H5Cl:");

    // Stale: the ensemble changes while the server computes.
    EnsP ep2 = ensemble("CCBr");
    ServerChild slow(l.fd, [&] { serveHere(ps, 500); });
    ASSERT_EQ(need("E_RFORGE", ep2, rec), 1);
    ASSERT_EQ(TSdeleteAtomPlusH(reinterpret_cast<AtomP>(ep2->a.first), nullptr), 1);  // CBr left
    ASSERT_TRUE(loopUntil([&] { return TSpendingServerRequests() == 0; }));
    EXPECT_EQ(stored(ep2, "E_RFORGE"), "");
}

// Access level none never connects; a server that is gone or does not answer in time fails the
// request, and a client that stops sending ends the server child after the header time-out.
TEST_F(Remote, DeadAndSilentPeers) {
    Listener l;
    PropStaticP ps = define("E_RDEAD", "sync", l.port);
    EnsP ep = ensemble("C");
    Recorder rec;
    ps->paccess = PA_NONE;
    EXPECT_EQ(need("E_RDEAD", ep, rec), 0);
    EXPECT_FALSE(rec.has(155));
    ps->paccess = PA_FREE;
    {  // nobody listens
        Listener gone;
        ps->port = gone.port;
    }
    Recorder refused;
    EXPECT_EQ(need("E_RDEAD", ep, refused), 0);
    EXPECT_TRUE(refused.has(155));
    // A server killed while it computes: the client gets no status and gives up.
    ps->port = l.port;
    ServerChild dying(l.fd, [&] {
        serveHere(ps);
        strrpl(&ps->pfuncname, "remote_die");
        Tcl_Eval(static_cast<Tcl_Interp *>(ps->ipinfo.ptr), "proc remote_die {eh} { exit 7 }");
    });
    Recorder lost;
    EXPECT_EQ(need("E_RDEAD", ep, lost), 0);
    EXPECT_EQ(dying.status(), 7);
    // A server killed while it writes the reply: the client gets the start of a record that the
    // connection's end cuts off, and fails the request at once instead of waiting for the rest.
    pid_t cut = fork();
    if (cut == 0) {
        int fd = accept(l.fd, nullptr, nullptr);
        char request[65536];
        usleep(200000);
        (void)!read(fd, request, sizeof request);
        const unsigned char half[] = {0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        (void)!write(fd, half, sizeof half);
        raise(SIGKILL);
    }
    Recorder halfReply;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(need("E_RDEAD", ep, halfReply), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    int cutStatus = 0;
    EXPECT_EQ(waitpid(cut, &cutStatus, 0), cut);
    EXPECT_TRUE(WIFSIGNALED(cutStatus));
    // A client that sends half a header: the child gives up after the header time-out.
    ServerChild waiting(l.fd, [] {});
    int fd = connectTo(l.port);
    ASSERT_EQ(write(fd, "\x80\x00\x00\x10\x00\x00", 6), 6);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiting.status(SV_HEADER_SECONDS + 10), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(SV_HEADER_SECONDS - 2));
    close(fd);
}

}  // namespace

namespace {

// ---- E-mail requests ----

// The whole of a file, "" when it cannot be read.
std::string slurp(const std::string &path) {
    FILE *fp = fopen(path.c_str(), "r");
    if (!fp) return "";
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
    fclose(fp);
    return text;
}

// Where the local MTA delivers mail for user@localhost: its own mailbox, or the one root's mail
// is routed to.
// Waits up to tries tenths of a second for the message.
std::string findMessage(const std::string &user, const std::string &key, std::string *mailbox, int tries = 300) {
    for (int i = 0; i < tries; ++i) {
        for (const std::string &box : {"/var/mail/" + user, std::string("/var/mail/mail")}) {
            std::string text = slurp(box);
            size_t at = text.find("SessionKey=" + key);
            if (at == std::string::npos) continue;
            size_t start = text.rfind("\nFrom ", at);
            start = start == std::string::npos ? 0 : start + 1;
            size_t end = text.find("\nFrom ", at);
            *mailbox = box;
            return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        usleep(100000);
    }
    return "";
}

// Removes the messages that carry key from an mbox file, under the mailbox lock.
void removeMessages(const std::string &mailbox, const std::string &key) {
    std::string cmd = "/usr/bin/python3 - '" + mailbox + "' '" + key +
                      "' <<'PY'\nimport mailbox, os, sys\nst = os.stat(sys.argv[1])\n"
                      "box = mailbox.mbox(sys.argv[1])\nbox.lock()\n"
                      "for k, m in list(box.items()):\n    if sys.argv[2] in (m['Subject'] or ''):\n"
                      "        box.remove(k)\nbox.flush()\n"
                      // the rewritten mailbox keeps its owner: the MTA refuses to deliver into one it does not own
                      "os.chown(sys.argv[1], st.st_uid, st.st_gid)\nos.chmod(sys.argv[1], st.st_mode & 0o7777)\n"
                      "box.unlock()\nPY";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Addresses that are no plain mailbox never reach the mail program.
TEST_F(Remote, MailAddressesAreChecked) {
    PropStaticP ps = define("E_RMAILBAD", "mail", 0);
    EnsP ep = ensemble("CO");
    for (const char *bad : {"|touch /tmp/kvor_pwned@localhost", "/etc/passwd@localhost", "-oQ@localhost",
                            "a b@localhost", "x@no-such-host.invalid", "", "  "}) {
        strrpl(&ps->host, bad);
        Recorder refused;
        EXPECT_EQ(need("E_RMAILBAD", ep, refused), 0) << bad;
        EXPECT_TRUE(refused.has(bad[0] && bad[0] != ' ' ? 146 : 145)) << bad;
    }
    EXPECT_NE(access("/tmp/kvor_pwned", F_OK), 0);
}

// "Mail" on the PATH for the time of a test: the mailutils mail program, or a script that keeps
// the subject, the address and the body of the last message in files of its directory.
struct MailProgram {
    std::string dir, path;
    explicit MailProgram(bool capture) {
        char templ[] = "/tmp/kvor_mailer_XXXXXX";
        dir = mkdtemp(templ) ? templ : "";
        const std::string mail = dir + "/Mail";
        if (capture) {
            FILE *fp = fopen(mail.c_str(), "w");
            // called as: Mail -s subject -- address
            fprintf(fp, "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%%s' \"$2\" > \"$d/subject\"\n"
                        "printf '%%s' \"$4\" > \"$d/address\"\ncat > \"$d/body\"\n");
            fclose(fp);
            chmod(mail.c_str(), 0700);
        } else {
            EXPECT_EQ(symlink("/usr/bin/mail", mail.c_str()), 0);
        }
        path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (dir + ":" + path).c_str(), 1);
    }
    std::string kept(const char *what) const { return slurp(dir + "/" + what); }
    ~MailProgram() {
        setenv("PATH", path.c_str(), 1);
        for (const char *f : {"Mail", "subject", "address", "body"}) unlink((dir + "/" + f).c_str());
        rmdir(dir.c_str());
    }
};

// A file of the given text in /tmp, removed with the object.
struct TextFile {
    std::string name;
    explicit TextFile(const std::string &text, const char *suffix = "") {
        char templ[] = "/tmp/kvor_mailtext_XXXXXX";
        int fd = mkstemp(templ);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        name = std::string(templ) + suffix;
        if (*suffix) rename(templ, name.c_str());
    }
    ~TextFile() { unlink(name.c_str()); }
};

// The first ensemble of a file, with its own properties (a mail message is read from its body);
// null when none.
EnsP readEnsemble(const std::string &path) {
    FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
    if (!fi) return nullptr;
    EnsP ep = nullptr;
    fi->readhint.readscope = READ_ENS;
    if (!TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr)) ep = nullptr;
    TScloseFile(fi, 0);
    return ep;
}

// What the e-mail service sends back: the ensemble with the property's value, in the native ASCII
// format. The ensemble is destroyed.
std::string replyBody(EnsP ep, const char *prop, const char *value) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(const_cast<char *>(prop)), 0);
    PropValue v{};
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    EXPECT_EQ(TSdecodePropString(&v, value, ps, 0, nullptr), 1);
    EXPECT_EQ(TSensProp(static_cast<PropCode>(ps->pid), ep, &v, nullptr, &pac), 1);
    TSfreePropValue(&v, ps->pvtype, nullptr);
    EXPECT_EQ(TSsetPropOutputStatus(ep, -1, 1, 1, prop, nullptr, nullptr), 1);
    TextFile out("", ".tvk");
    FileInfo *fo = TSopenFile(out.name.c_str(), "w", nullptr, 0, nullptr);
    EXPECT_NE(fo, nullptr);
    EXPECT_EQ(filetab[FILE_TASCII].write_record_function(fo, nullptr, &fo->writehint, reinterpret_cast<ChemobjP>(ep)), 1);
    TScloseFile(fo, 1);
    TSdestroyEns(ep, nullptr);
    return slurp(out.name);
}

// One message of a mailbox file.
std::string mboxMessage(const std::string &from, const std::string &subject, const std::string &body) {
    return "From " + from + " Fri Dec 18 10:00:00 2026\nReturn-path: <" + from +
           ">\nReceived: from service by here with local\n\tid 1\nFrom: Computation service <" + from +
           ">\nSubject: " + subject + "\nTo: <someone@here>\nContent-Type: text/plain; charset=us-ascii\n\n" + body +
           "\n";
}

std::string replaced(std::string text, const std::string &what, const std::string &with) {
    const size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

// A reply is taken only from the address the request went to, with this process's session key,
// for the property it waits for and with a body of that structure; the reply to the request
// completes the pending property and nothing else, once.
TEST_F(Remote, MailReplyCompletesOnlyTheRequestItAnswers) {
    if (!filetab[FILE_TASCII].write_record_function) GTEST_SKIP() << "no native ASCII writer to write the body";
    MailProgram mailer(true);
    EnsP ep = mailRequested("E_RMAILREPLY", "CC(=O)O");
    EXPECT_EQ(TSpendingEmailRequests(), 1);
    const std::string subject = mailer.kept("subject"), address = mailer.kept("address");
    TextFile request(mailer.kept("body"));
    const std::string good = replyBody(readEnsemble(request.name), "E_RMAILREPLY", "mailed:C2H4O2");
    ASSERT_NE(good.find("mailed:C2H4O2"), std::string::npos) << good;

    const std::string key = std::string("SessionKey=") + mdata.sessionkey;
    const std::string other = replyBody(ensemble("CCO"), "E_RMAILREPLY", "mailed:C2H6O");
    ensembles_.pop_back();  // destroyed with its reply
    const struct {
        const char *what;
        std::string message;
    } forged[] = {
        {"another sender", mboxMessage("intruder@elsewhere.example", "Re: " + subject, good)},
        {"another session", mboxMessage(address, "Re: " + replaced(subject, key, key + "0"), good)},
        {"no session", mboxMessage(address, "Re: " + replaced(subject, key, ""), good)},
        {"another property", mboxMessage(address, "Re: " + replaced(subject, "Props=E_RMAILREPLY", "Props=E_FORMULA"), good)},
        {"another structure", mboxMessage(address, "Re: " + subject, other)},
        {"the request itself (no value)", mboxMessage(address, subject, mailer.kept("body"))},
    };
    std::string all;
    for (const auto &f : forged) {
        TextFile box(f.message);
        EXPECT_EQ(TSreadEmailComputationReplies(box.name.c_str()), 0) << f.what;
        EXPECT_EQ(stored(ep, "E_RMAILREPLY"), "") << f.what;
        EXPECT_EQ(TSpendingEmailRequests(), 1) << f.what;
        all += f.message + "\n";
    }
    // In a mailbox with all of them, the reply is found and completes the property.
    TextFile box(all + mboxMessage(address, "Re: " + subject, good));
    EXPECT_EQ(TSreadEmailComputationReplies(box.name.c_str()), 1);
    EXPECT_EQ(stored(ep, "E_RMAILREPLY"), "mailed:C2H4O2");
    EXPECT_EQ(TSpendingEmailRequests(), 0);
    // Read again, or answered twice, it changes nothing.
    TextFile again(mboxMessage(address, "Re: " + subject, replaced(good, "mailed:C2H4O2", "mailed:again")));
    EXPECT_EQ(TSreadEmailComputationReplies(box.name.c_str()), 0);
    EXPECT_EQ(TSreadEmailComputationReplies(again.name.c_str()), 0);
    EXPECT_EQ(stored(ep, "E_RMAILREPLY"), "mailed:C2H4O2");
    EXPECT_EQ(TSreadEmailComputationReplies("/nonexistent/mailbox"), 0);  // nothing waits: not even looked at
}

// A reply for an ensemble that was edited since the request is not taken.
TEST_F(Remote, MailReplyForAChangedEnsembleIsNotTaken) {
    if (!filetab[FILE_TASCII].write_record_function) GTEST_SKIP() << "no native ASCII writer to write the body";
    MailProgram mailer(true);
    EnsP ep = mailRequested("E_RMAILSTALE", "c1ccccc1O");
    TextFile request(mailer.kept("body"));
    TextFile box(mboxMessage(mailer.kept("address"), "Re: " + mailer.kept("subject"),
                             replyBody(readEnsemble(request.name), "E_RMAILSTALE", "mailed:phenol")));
    ASSERT_EQ(TSdeleteAtomPlusH(reinterpret_cast<AtomP>(ep->a.first), nullptr), 1);
    EXPECT_EQ(TSreadEmailComputationReplies(box.name.c_str()), 0);
    EXPECT_EQ(stored(ep, "E_RMAILSTALE"), "");
    EXPECT_EQ(TSpendingEmailRequests(), 0);  // it waits for nothing now
}

// The request reaches a local mailbox through the MTA; the service's reply, mailed back through the
// MTA, completes the pending property while the event loop runs, and a forged reply delivered
// before it changes nothing.
TEST_F(Remote, MailedRequestAndReplyThroughTheLocalMta) {
    if (access("/usr/sbin/sendmail", X_OK) != 0) GTEST_SKIP() << "no local MTA";
    if (!filetab[FILE_TASCII].write_record_function) GTEST_SKIP() << "no native ASCII writer to write the body";
    MailProgram mailer(false);
    const std::string user = mdata.user ? mdata.user : "root";
    char saved[sizeof mdata.sessionkey];
    std::memcpy(saved, mdata.sessionkey, sizeof saved);
    const std::string key = "kvormail" + std::to_string(getpid());
    std::snprintf(mdata.sessionkey, sizeof mdata.sessionkey, "%s", key.c_str());
    const char *oldmail = getenv("MAIL");
    const std::string savedMail = oldmail ? oldmail : "";

    define("E_RMAILED", "mail", 0);
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(const_cast<char *>("E_RMAILED")), 0);
    Recorder rec;
    EnsP ep = ensemble("CC(=O)O");
    strrpl(&ps->host, (user + "@localhost").c_str());
    ASSERT_EQ(need("E_RMAILED", ep, rec), 1);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSneedValid(reinterpret_cast<PropCode>(const_cast<char *>("E_RMAILED")), ep, nullptr, &pac));
    EXPECT_TRUE(pac.ctl->propdesc[pac.slot].status & PD_UNDERWAY);

    std::string mailbox;
    const std::string message = findMessage(user, key, &mailbox);
    ASSERT_FALSE(message.empty()) << "no message with SessionKey=" << key;
    const std::string subject = "Props=E_RMAILED SessionKey=" + key + " Signature= OldHandles=" + ep->handle;
    EXPECT_NE(message.find("Subject: " + subject), std::string::npos) << message;
    const size_t body = message.find("\n\n");  // the ensemble in the native ASCII format follows the headers
    ASSERT_NE(body, std::string::npos);
    EXPECT_NE(message.find("KVORAscii", body), std::string::npos) << message;  // readers recognise the format
    EXPECT_EQ(message.find("Null message body"), std::string::npos);

    // The service reads the request from the delivered message and mails the value back from the
    // address the request went to.
    char canonical[1024];
    ASSERT_NE(hostresolve(canonical, sizeof canonical, "localhost"), nullptr);
    const std::string service = user + "@" + canonical;
    TextFile request(message);
    EnsP got = readEnsemble(request.name);
    ASSERT_NE(got, nullptr);
    const std::string reply = replyBody(got, "E_RMAILED", "mailed:C2H4O2");
    auto deliver = [&](const std::string &from, const std::string &text) {
        FILE *mta = popen("/usr/sbin/sendmail -oi -t", "w");
        ASSERT_NE(mta, nullptr);
        fprintf(mta, "From: %s\nTo: %s@localhost\nSubject: Re: %s\n\n%s", from.c_str(), user.c_str(),
                subject.c_str(), text.c_str());
        EXPECT_EQ(pclose(mta), 0);
    };
    auto delivered = [&](const std::string &what) {
        for (int i = 0; i < 300; ++i) {
            if (slurp(mailbox).find(what) != std::string::npos) return true;
            usleep(100000);
        }
        return false;
    };
    setenv("MAIL", mailbox.c_str(), 1);
    deliver("intruder@elsewhere.example", replaced(reply, "mailed:C2H4O2", "forged"));
    EXPECT_TRUE(delivered("forged"));
    loopUntil([] { return false; }, 3);  // the watch looks at the mailbox meanwhile
    EXPECT_EQ(stored(ep, "E_RMAILED"), "");
    EXPECT_EQ(TSpendingEmailRequests(), 1);
    deliver(service, reply);
    EXPECT_TRUE(loopUntil([&] { return stored(ep, "E_RMAILED") == "mailed:C2H4O2"; }, 30))
        << slurp(mailbox);
    EXPECT_EQ(TSpendingEmailRequests(), 0);

    removeMessages(mailbox, key);
    EXPECT_EQ(findMessage(user, key, &mailbox, 1).size(), 0u);
    std::memcpy(mdata.sessionkey, saved, sizeof saved);
    if (oldmail) setenv("MAIL", savedMail.c_str(), 1);
    else unsetenv("MAIL");
}

}  // namespace
