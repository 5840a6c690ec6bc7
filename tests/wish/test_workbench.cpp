// A test workbench drives the structure server over ONC RPC as the interactive workbench does: it
// serves its callback program (registered with rpcbind), starts ensgate with the workbench
// service, and calls the server's procedures through the client stubs rpcgen makes of
// wish/workbench.x. Program numbers are transient ones derived from the process id, so parallel
// runs never share one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>

#include "tsinterface.h"
#include "workbench.h"  // made by rpcgen from wish/workbench.x

extern char **environ;

// The RPC library keeps the addresses that portmapper look-ups decode.
extern "C" const char *__lsan_default_suppressions() { return "leak:__rpc_uaddr2taddr_af\n"; }

namespace {

using Clock = std::chrono::steady_clock;

// What the callback program received: the request and the data that came with it.
struct Incoming {
    unsigned long proc = 0;
    std::string enshandle, itemname;
    unsigned long l = 0, h = 0, reqcode = 0, shandle = 0, ihandle = 0, spare = 0;
    std::string formula;  // of an exported ensemble
    std::string value;    // of an exported E_WBNOTE slot
};

Tcl_Interp *ip() { return globcontrol.tclip; }

std::string eval(const std::string &script) {
    EXPECT_EQ(Tcl_Eval(ip(), script.c_str()), TCL_OK) << script << ": " << Tcl_GetStringResult(ip());
    return Tcl_GetStringResult(ip());
}

PropStaticP stringDefinition(const char *name) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    ps->pvtype = P_STRING;
    ps->pattach = P_ENS;
    ps->pftype = PF_NONE;
    TSupdatePropDescription(ps);
    return ps;
}

// The workbench's side of one call: the request, then what the procedure sends with it.
struct CallIn {
    unsigned long proc;
    wb_request req;
    EnsP ens;
    PropStaticP ps;
};

EnsP scratch = nullptr;  // receives exported property slots

bool_t decodeCallIn(XDR *x, CallIn *c) {
    if (!xdr_wb_request(x, &c->req)) return FALSE;
    if (x->x_op != XDR_DECODE) return TRUE;
    switch (c->proc) {
    case 4: return xdr_fullens(x, &c->ens);
    case 6: return TSreadBinPropSlot(x, scratch, nullptr) == 1;
    case 7: return xdr_ps(x, &c->ps, 0);
    default: return TRUE;
    }
}

struct ReplyOut {
    int value;
    std::function<bool(XDR *)> more;
};

bool_t encodeReplyOut(XDR *x, ReplyOut *r) { return xdr_int(x, &r->value) && (r->value != 1 || !r->more || r->more(x)); }

class Workbench;
Workbench *current = nullptr;
void callbackDispatcher(svc_req *rq, SVCXPRT *xprt);

class Workbench {
public:
    unsigned long serverProg, callbackProg;
    std::vector<Incoming> got;
    EnsP local = nullptr;   // the workbench's ensemble, checked in
    EnsP values = nullptr;  // its property values, sent as slots
    PropStaticP note = nullptr, mark = nullptr;
    std::string logPath;
    pid_t server = -1;
    CLIENT *cl = nullptr;

    Workbench() {
        const unsigned long base = 0x40000000UL + ((static_cast<unsigned long>(getpid()) & 0x3fffffUL) << 2);
        serverProg = base;
        callbackProg = base + 1;
        current = this;
        note = stringDefinition("E_WBNOTE");
        mark = stringDefinition("E_WBMARK");
        local = TSdecodeEnsHandle(nullptr, eval("ens create CCO").c_str());
        values = TSdecodeEnsHandle(nullptr, eval("ens create CCO").c_str());
        eval(std::string("ens set ") + values->handle + " E_WBNOTE {from the workbench}");
        eval(std::string("ens set ") + values->handle + " E_WBMARK {marked}");
        scratch = TSdecodeEnsHandle(nullptr, eval("ens create C").c_str());
        char tmpl[] = "/tmp/kvor_wb_XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        logPath = tmpl;
        pmap_unset(callbackProg, 1);
        xprt_ = svctcp_create(RPC_ANYSOCK, 0, 0);
        registered_ = xprt_ && svc_register(xprt_, callbackProg, 1, callbackDispatcher, IPPROTO_TCP);
    }
    ~Workbench() {
        if (cl) clnt_destroy(cl);
        stopServer();
        svc_unregister(callbackProg, 1);
        if (xprt_) svc_destroy(xprt_);
        pmap_unset(serverProg, 1);
        unlink(logPath.c_str());
        current = nullptr;
    }
    bool registered() const { return registered_; }

    // ensgate with the given options and the program number; stdin from /dev/null.
    bool startServer(std::vector<std::string> options) {
        const char *prog = std::getenv("KVOR_TEST_ENSGATE");
        std::vector<std::string> args{prog ? prog : KVOR_ENSGATE, "-S", std::to_string(serverProg)};
        args.insert(args.end(), options.begin(), options.end());
        if (const char *t = std::getenv("KVOR_TEST_TRACE")) args.insert(args.end(), {"-t", "1", "-l", t});
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        const int rc = posix_spawn(&server, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return false;
        // Registered once the portmapper knows the program.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end; usleep(50000)) {
            if (waitpid(server, nullptr, WNOHANG) == server) {
                server = -1;
                return false;
            }
            if (pmap_getport(&sa, serverProg, 1, IPPROTO_TCP)) return true;
        }
        return false;
    }
    // The server's exit status, -1 when it did not end within the time.
    int waitServer(int seconds) {
        for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; usleep(10000)) {
            int st = 0;
            if (waitpid(server, &st, WNOHANG) == server) {
                server = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        }
        return -1;
    }
    void stopServer() {
        if (server <= 0) return;
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        server = -1;
    }
    bool connect() {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int sock = RPC_ANYSOCK;
        cl = clnttcp_create(&sa, serverProg, 1, &sock, 0, 0);
        if (!cl) return false;
        timeval wait{60, 0};
        clnt_control(cl, CLSET_TIMEOUT, reinterpret_cast<char *>(&wait));
        return true;
    }

    // Serves the callback program until a request satisfies done or the time runs out.
    bool serveUntil(const std::function<bool(const Incoming &)> &done, int seconds = 60) {
        size_t seen = got.size();
        for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
            for (; seen < got.size(); ++seen)
                if (done(got[seen])) return true;
            fd_set ready = svc_fdset;
            timeval tv{0, 100000};
            int n = select(svc_maxfd + 1, &ready, nullptr, nullptr, &tv);
            if (n > 0) svc_getreqset(&ready);
        }
        return false;
    }
    bool serveUntilNoMoreQuestions(int seconds = 60) {
        return serveUntil([](const Incoming &in) { return in.proc == 3 && in.reqcode == 13; }, seconds);
    }

    int startup(unsigned long shandle, const std::string &script) {
        std::string host = "localhost", s = script, empty;
        wb_startup st{};
        st.callback_id = callbackProg;
        st.callback_version = 1;
        st.host = host.data();
        st.shandle = shandle;
        st.ihandle = 77;
        st.script.script_len = s.empty() ? 0 : static_cast<u_int>(s.size() + 1);
        st.script.script_val = s.data();
        st.iconbitmap = empty.data();
        st.iconlabel = empty.data();
        int *r = server_startup_1(&st, cl);
        return r ? *r : -100;
    }

    // Checkin: the early reply, then the ensemble with E_WBMARK (its definition first) as one
    // record on the connection.
    int checkin(const char *wbh) {
        char *h = const_cast<char *>(wbh);
        int *r = server_checkin_1(&h, cl);
        if (!r || *r != 1) return r ? *r : -100;
        int fd = -1;
        clnt_control(cl, CLGET_FD, reinterpret_cast<char *>(&fd));
        ServerStream s;
        TSopenServerStream(&s, fd, 0);
        TSserverStreamWrite(&s);
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        int tag = 1, end = -1;
        bool ok = xdr_fullens(&s.xdr, &local) && xdr_int(&s.xdr, &tag) && xdr_ps(&s.xdr, &mark, 0) &&
                  TSneedValidPS(mark, values, nullptr, &pac) &&
                  TSwriteBinControlSlot(&s.xdr, pac.ctl, pac.slot, 1, nullptr) && xdr_int(&s.xdr, &end) &&
                  xdrrec_endofrecord(&s.xdr, TRUE);
        TScloseServerStream(&s);
        return ok ? 1 : -101;
    }

    // A procedure without argument answered by an int.
    int plain(unsigned long proc) {
        int out = -100;
        timeval wait{60, 0};
        if (clnt_call(cl, proc, reinterpret_cast<xdrproc_t>(xdr_void), nullptr, reinterpret_cast<xdrproc_t>(xdr_int),
                      reinterpret_cast<char *>(&out), wait) != RPC_SUCCESS)
            return -100;
        return out;
    }

    std::string log() const {
        std::ifstream in(logPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    SVCXPRT *xprt_ = nullptr;
    bool registered_ = false;
};

void callbackDispatcher(svc_req *rq, SVCXPRT *xprt) {
    Workbench &wb = *current;
    if (rq->rq_proc == 0) {
        svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_void), nullptr);
        return;
    }
    CallIn in{};
    in.proc = rq->rq_proc;
    if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(decodeCallIn), reinterpret_cast<char *>(&in))) {
        svcerr_decode(xprt);
        return;
    }
    Incoming rec;
    rec.proc = in.proc;
    rec.enshandle = in.req.enshandle;
    rec.itemname = in.req.itemname;
    rec.l = in.req.enshash.l;
    rec.h = in.req.enshash.h;
    rec.reqcode = in.req.reqcode;
    rec.shandle = in.req.shandle;
    rec.ihandle = in.req.ihandle;
    rec.spare = in.req.spare;
    if (in.ens) {
        rec.formula = eval(std::string("ens get ") + in.ens->handle + " E_FORMULA");
        TSdestroyEns(in.ens, nullptr);
    }
    if (in.proc == 6) rec.value = eval(std::string("ens get ") + scratch->handle + " E_WBNOTE");
    ReplyOut out{1, nullptr};
    if (in.proc == 2) {  // definitions: only E_WBNOTE is known here
        out.value = rec.itemname == "E_WBNOTE" ? 1 : 0;
        out.more = [&](XDR *x) { return xdr_ps(x, &wb.note, 0) != 0; };
    } else if (in.proc == 1) {  // data: E_WBNOTE of the workbench's ensemble
        out.more = [&](XDR *x) {
            PropAccess pac;
            TSinitPac(&pac, nullptr);
            return TSneedValidPS(wb.note, wb.values, nullptr, &pac) &&
                   TSwriteBinControlSlot(x, pac.ctl, pac.slot, 1, nullptr);
        };
    } else if (in.proc == 5) {
        out.value = 0;
    }
    svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(encodeReplyOut), reinterpret_cast<char *>(&out));
    svc_freeargs(xprt, reinterpret_cast<xdrproc_t>(decodeCallIn), reinterpret_cast<char *>(&in));
    wb.got.push_back(rec);
}

class WorkbenchLink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) return;
        done = true;
        Tcl_FindExecutable("test_workbench");
        static char name[] = "test_workbench";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
    }
};

// The server's Tcl side of the session: hooks that log what they see and use the link.
std::string sessionScript(const std::string &log) {
    return "set ::log [open {" + log + "} a]; fconfigure $::log -buffering line\n"
           "proc note {args} {puts $::log [join $args]}\n"
           "prop create E_SRVDEF valuetype string attachment ens\n"
           "proc server_connected {host prog vers} {note connected $host $prog $vers}\n"
           "proc server_checkin {h} {\n"
           "  set ::last $h\n"
           "  note checkin $h [ens xhandle $h] [ens get $h E_WBMARK]\n"
           "  note request [ens request $h E_WBNOTE] [ens get $h E_WBNOTE]\n"
           "  note requestagain [ens request $h E_WBNOTE]\n"
           "  ens export $h E_WBNOTE\n"
           "  ens export $h\n"
           "  note filter [catch {ens get $h A_SYMBOL nosuchfilter} msg]\n"
           "}\n"
           "prop create E_SRVPRIV valuetype string attachment ens flags private\n"
           "proc server_checkout {h} {note checkout $h}\n"
           "proc server_seqinit {} {prop set E_SRVDEF description changed}\n"
           "proc server_export {} {return $::last}\n"
           "proc server_propexport {} {return \"$::last E_WBNOTE\"}\n"
           "proc server_reset {} {note reset}\n"
           "proc server_terminate {} {note terminate}\n";
}

}  // namespace

// Startup with definition reports, checkin with property slots, data and definitions fetched from
// the workbench by the checkin hook, exports both ways, checkout, a second workbench refused,
// reset and terminate.
TEST_F(WorkbenchLink, FullSession) {
    Workbench wb;
    ASSERT_TRUE(wb.registered()) << "rpcbind is needed";
    ASSERT_TRUE(wb.startServer({"-R"}));
    // The program is mapped and answers its null procedure.
    const std::string prog = std::to_string(wb.serverProg);
    EXPECT_EQ(std::system(("/usr/sbin/rpcinfo -p | grep -qw " + prog).c_str()), 0);
    EXPECT_EQ(std::system(("/usr/sbin/rpcinfo -t localhost " + prog + " 1 >/dev/null").c_str()), 0);
    ASSERT_TRUE(wb.connect());

    ASSERT_EQ(wb.startup(5150, sessionScript(wb.logPath)), 1);
    ASSERT_TRUE(wb.serveUntilNoMoreQuestions());
    bool reported = false;
    for (const Incoming &in : wb.got) {
        if (in.proc == 7 && in.itemname.find("E_SRVDEF") != std::string::npos) reported = true;
        EXPECT_EQ(in.itemname.find("E_SRVPRIV"), std::string::npos);  // private ones never
        EXPECT_EQ(in.itemname.find("A_SYMBOL"), std::string::npos);   // built-in ones neither
        EXPECT_EQ(in.shandle, 5150u);
        EXPECT_EQ(in.ihandle, 77u);
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(wb.got.back().enshandle, "");
    // Once started, the server is no longer found through the portmapper.
    EXPECT_NE(std::system(("/usr/sbin/rpcinfo -p | grep -qw " + prog).c_str()), 0);

    wb.got.clear();
    ASSERT_EQ(wb.checkin("wb:1"), 1);
    ASSERT_TRUE(wb.serveUntilNoMoreQuestions());
    const Incoming &last = wb.got.back();
    EXPECT_EQ(last.enshandle, "wb:1");
    EXPECT_TRUE(last.l || last.h);
    std::vector<unsigned long> procs;
    for (const Incoming &in : wb.got) procs.push_back(in.proc);
    // definition of E_WBNOTE, its data, the value sent back, the ensemble sent back, a filter
    // asked for, the end
    EXPECT_EQ(procs, (std::vector<unsigned long>{2, 1, 6, 4, 5, 3}));
    EXPECT_EQ(wb.got[0].itemname, "E_WBNOTE");
    EXPECT_EQ(wb.got[1].enshandle, "wb:1");
    EXPECT_EQ(wb.got[2].value, "from the workbench");
    EXPECT_EQ(wb.got[3].formula, "C2H6O");
    EXPECT_EQ(wb.got[4].itemname, "nosuchfilter");
    std::string log = wb.log();
    const std::string local = log.substr(log.find("checkin ") + 8, log.find(' ', log.find("checkin ") + 8) - log.find("checkin ") - 8);
    EXPECT_NE(log.find("connected localhost " + std::to_string(wb.callbackProg) + " 1"), std::string::npos) << log;
    EXPECT_NE(log.find("checkin " + local + " wb:1 marked"), std::string::npos) << log;
    EXPECT_NE(log.find("request 1 from the workbench"), std::string::npos) << log;
    EXPECT_NE(log.find("requestagain 1"), std::string::npos) << log;
    EXPECT_NE(log.find("filter 1"), std::string::npos) << log;

    // Export through the hook: the int 1, then the ensemble.
    struct ExportReply {
        int value = 0;
        EnsP ens = nullptr;
    } er;
    auto decodeExport = [](XDR *x, ExportReply *r) -> bool_t {
        return xdr_int(x, &r->value) && (r->value != 1 || xdr_fullens(x, &r->ens));
    };
    timeval wait{60, 0};
    ASSERT_EQ(clnt_call(wb.cl, 10, reinterpret_cast<xdrproc_t>(xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(+decodeExport), reinterpret_cast<char *>(&er), wait),
              RPC_SUCCESS);
    ASSERT_EQ(er.value, 1);
    ASSERT_NE(er.ens, nullptr);
    EXPECT_EQ(eval(std::string("ens get ") + er.ens->handle + " E_FORMULA"), "C2H6O");
    TSdestroyEns(er.ens, nullptr);
    EXPECT_EQ(wb.plain(14), 1);  // propexport names a checked-in ensemble and a property
    EXPECT_EQ(wb.plain(7), 1);   // window events without hooks
    EXPECT_EQ(wb.plain(11), 1);

    // Checkout: the hook, the reply, the end of questions; an unknown handle replies 1 alone.
    wb.got.clear();
    char *h = const_cast<char *>("wb:1");
    int *r = server_checkout_1(&h, wb.cl);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*r, 1);
    ASSERT_TRUE(wb.serveUntilNoMoreQuestions());
    EXPECT_NE(wb.log().find("checkout " + local), std::string::npos);
    h = const_cast<char *>("wb:nothing");
    r = server_checkout_1(&h, wb.cl);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*r, 1);
    // With nothing checked in the export hook names no ensemble.
    EXPECT_EQ(wb.plain(10), -1);

    // Another workbench is refused; the same one may start up again, reporting nothing twice.
    EXPECT_EQ(wb.startup(6000, ""), -2);
    wb.got.clear();
    ASSERT_EQ(wb.startup(5150, ""), 1);
    ASSERT_TRUE(wb.serveUntilNoMoreQuestions());
    for (const Incoming &in : wb.got) EXPECT_EQ(in.itemname.find("E_SRVDEF"), std::string::npos);

    // The sequence hook changes a definition reported before: the workbench gets it again.
    wb.got.clear();
    EXPECT_EQ(wb.plain(12), 1);
    ASSERT_TRUE(wb.serveUntilNoMoreQuestions());
    ASSERT_EQ(wb.got.size(), 2u);
    EXPECT_EQ(wb.got[0].proc, 7u);
    EXPECT_NE(wb.got[0].itemname.find("E_SRVDEF"), std::string::npos);

    EXPECT_EQ(wb.plain(3), 1);
    EXPECT_NE(wb.log().find("reset"), std::string::npos);
    auto t0 = Clock::now();
    EXPECT_EQ(wb.plain(2), 1);
    EXPECT_EQ(wb.plain(7), 1);  // still answering within the second
    EXPECT_EQ(wb.waitServer(20), 0);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_NE(wb.log().find("terminate"), std::string::npos);
}

// Failing startups and checkins: a script that fails, one without its zero byte, a checkin
// whose data never decode (the second reply 0), an export hook with an empty result.
TEST_F(WorkbenchLink, FailuresAnswerTheirCodes) {
    Workbench wb;
    ASSERT_TRUE(wb.registered());
    ASSERT_TRUE(wb.startServer({"-R"}));
    ASSERT_TRUE(wb.connect());
    EXPECT_EQ(wb.startup(1, "error boom"), -1);
    // The script's last byte is taken for its zero byte: the unbalanced brace never arrives.
    std::string script = "proc server_export {} {return {}}; proc server_propexport {} {return x}\n{";
    wb_startup st{};
    std::string host = "localhost", empty;
    st.callback_id = wb.callbackProg;
    st.callback_version = 1;
    st.host = host.data();
    st.shandle = 1;
    st.script.script_len = static_cast<u_int>(script.size());
    st.script.script_val = script.data();
    st.iconbitmap = empty.data();
    st.iconlabel = empty.data();
    int *r = server_startup_1(&st, wb.cl);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*r, 1);
    ASSERT_TRUE(wb.serveUntilNoMoreQuestions());
    EXPECT_EQ(wb.plain(10), -5);
    EXPECT_EQ(wb.plain(14), -5);

    // A checkin whose record is no ensemble: the early 1, then 0 as a second reply.
    char *h = const_cast<char *>("wb:bad");
    r = server_checkin_1(&h, wb.cl);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*r, 1);
    int fd = -1;
    clnt_control(wb.cl, CLGET_FD, reinterpret_cast<char *>(&fd));
    ServerStream s;
    TSopenServerStream(&s, fd, 0);
    TSserverStreamWrite(&s);
    int junk = 0x7fffffff;
    ASSERT_TRUE(xdr_int(&s.xdr, &junk) && xdrrec_endofrecord(&s.xdr, TRUE));
    TScloseServerStream(&s);
    // The connection still serves requests afterwards.
    EXPECT_EQ(wb.plain(7), 1);
    wb.stopServer();
}

// Calls from an address that is not a loopback one are refused unless workbenchhosts lists it.
TEST_F(WorkbenchLink, OnlyLocalOrListedHostsMayUseTheLink) {
    std::string own;
    ifaddrs *ifs = nullptr;
    if (getifaddrs(&ifs) == 0) {
        for (ifaddrs *i = ifs; i && own.empty(); i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
                auto *sin = reinterpret_cast<sockaddr_in *>(i->ifa_addr);
                if ((ntohl(sin->sin_addr.s_addr) >> 24) != 127) {
                    char buf[INET_ADDRSTRLEN];
                    own = inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
                }
            }
        freeifaddrs(ifs);
    }
    if (own.empty()) GTEST_SKIP() << "no address beside loopback";
    for (bool listed : {false, true}) {
        Workbench wb;
        ASSERT_TRUE(wb.registered());
        ASSERT_TRUE(wb.startServer({"-r", "-c", listed ? "set workbenchhosts {" + own + "}" : "set x 1"}));
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, own.c_str(), &from.sin_addr);
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(pmap_getport(&to, wb.serverProg, 1, IPPROTO_TCP));
        to.sin_addr = from.sin_addr;
        ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        wb.cl = clnttcp_create(&to, wb.serverProg, 1, &sock, 0, 0);
        ASSERT_NE(wb.cl, nullptr);
        int out = 0;
        timeval wait{60, 0};
        enum clnt_stat st = clnt_call(wb.cl, 7, reinterpret_cast<xdrproc_t>(xdr_void), nullptr,
                                      reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(&out), wait);
        if (listed) {
            EXPECT_EQ(st, RPC_SUCCESS);
            EXPECT_EQ(out, 1);
        } else {
            EXPECT_EQ(st, RPC_AUTHERROR);
        }
        // The null procedure answers anyone.
        EXPECT_EQ(clnt_call(wb.cl, 0, reinterpret_cast<xdrproc_t>(xdr_void), nullptr,
                            reinterpret_cast<xdrproc_t>(xdr_void), nullptr, wait),
                  RPC_SUCCESS);
        wb.stopServer();
    }
}

// The remote command without a workbench: actions give "0" and leave server_error unset; detach
// and destroy end the program after the terminate hook; the usage errors.
TEST_F(WorkbenchLink, RemoteCommandWithoutWorkbench) {
    struct Case {
        std::string cmd, out;
        int status;
    } cases[] = {
        {"puts [remote owner]; puts [info exists server_error]; puts [remote owner extra]", "0\n0\n0\n", 0},
        {"set h [ens create CC]; puts [remote delete $h]; puts [info exists server_error]", "0\n0\n", 0},
        {"puts [catch {remote delete} m]$m",
         "1wrong # arguments: should be \"remote subcmd enshandle\"\n", 0},
        {"puts [catch {remote} m]$m", "1wrong # arguments: should be \"remote subcmd ?enshandle?\"\n", 0},
        {"set h [ens create CC]; puts [catch {remote bogus $h} m]$m",
         "1unrecognized subcommand \"bogus\" is not one of delete,left,right,down,dupleft,dupright,dupdown\n", 0},
        {"set h [ens create CC]; puts [catch {ens xhandle $h} m][string map [list $h H] $m]",
         "1unexported ensemble handle \"H\"\n", 0},
        {"set h [ens create CC]; ens need $h E_WEIGHT; puts [ens request $h E_WEIGHT]; "
         "puts [ens request $h E_WEIGHT 1]; puts [ens request nohandle E_WEIGHT]",
         "1\n0\n0\n", 0},
        {"set h [ens create CC]; puts [catch {dataset request $h {E_WEIGHT} 1 {} extra} m]$m",
         "1wrong # args: should be \"dataset request {queue enslist} {proplist} ?reload? ?modelist?\" or \"ens "
         "request enshandle {proplist} ?reload? ?modelist?\"\n",
         0},
        {"proc server_terminate {} {puts bye}; remote detach; puts after", "bye\n", 0},
    };
    for (const Case &c : cases) {
        std::string command = std::string(KVOR_ENSGATE) + " -c '" + c.cmd + "' </dev/null 2>&1";
        FILE *p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        int st = pclose(p);
        EXPECT_EQ(out, c.out) << c.cmd;
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == c.status) << c.cmd;
    }
}
