// The RPC service in the Tcl event loop, with a host RPC start of this test program: a TCP
// transport of a small program whose procedure 1 echoes an int and whose procedure 2 is the
// "no more questions" action. Requests are served from Tcl file handlers and from single passes.
#include <gtest/gtest.h>

#include <rpc/rpc.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tsinterface.h"

extern "C" {
unsigned long SERVERID = 0x3f4e4d41;
unsigned long SERVERVERS = 1;
}

namespace {

int served = 0;

void dispatch(struct svc_req *rq, SVCXPRT *xprt) {
    int arg = 0;
    switch (rq->rq_proc) {
    case NULLPROC: svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_void), nullptr); return;
    case 1:
    case 2:
        if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(&arg))) {
            svcerr_decode(xprt);
            return;
        }
        ++served;
        if (rq->rq_proc == 2) globcontrol.sync_from_server = 1;
        arg += 1;
        svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(&arg));
        return;
    default: svcerr_noproc(xprt);
    }
}

int boundPort = 0;

}  // namespace

// The host's RPC start: a TCP transport on a free port, the program registered without the
// portmapper.
extern "C" void *rpcstart(void) {
    SVCXPRT *x = svctcp_create(RPC_ANYSOCK, 0, 0);
    if (!x) return nullptr;
    if (!svc_register(x, SERVERID, SERVERVERS, dispatch, 0)) {
        svc_destroy(x);
        return nullptr;
    }
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(x->xp_sock, reinterpret_cast<sockaddr *>(&sa), &len);
    boundPort = ntohs(sa.sin_port);
    return x;
}

namespace {

class RpcLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) return;
        done = true;
        Tcl_FindExecutable("test_rpcloop");
        static char name[] = "test_rpcloop";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
    }
    void TearDown() override { TSrpcStop(); }
};

// A call from another thread (this one serves): the reply, or -1.
int callFromThread(int port, unsigned long proc, int value, int *out) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    CLIENT *cl = clnttcp_create(&sa, SERVERID, SERVERVERS, &sock, 0, 0);
    if (!cl) return -1;
    timeval wait{10, 0};
    int rc = clnt_call(cl, proc, reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(&value),
                       reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(out), wait);
    clnt_destroy(cl);
    return rc == RPC_SUCCESS ? 0 : -1;
}

TEST_F(RpcLoop, StartTwiceStopsTheFirstService) {
    ASSERT_EQ(TSrpcStart(), 1);
    EXPECT_EQ(globcontrol.rpcstatus, 1);
    const int first = boundPort;
    SVCXPRT *firstChannel = globcontrol.rpcchannel;
    ASSERT_EQ(TSrpcStart(), 1);
    EXPECT_EQ(globcontrol.rpcstatus, 1);
    EXPECT_NE(globcontrol.rpcchannel, firstChannel);
    int out = 0;
    EXPECT_EQ(callFromThread(first, 1, 1, &out), -1);  // the first transport is gone
    EXPECT_EQ(TSrpcStop(), 1);
    EXPECT_EQ(globcontrol.rpcstatus, 0);
    EXPECT_EQ(globcontrol.rpcchannel, nullptr);
}

// Requests are served by the Tcl event loop; the first one sets the handlers up again.
TEST_F(RpcLoop, RequestsServedFromTheEventLoop) {
    ASSERT_EQ(TSrpcStart(), 1);
    served = 0;
    int out = 0, rc = -2;
    std::thread caller([&] { rc = callFromThread(boundPort, 1, 41, &out); });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rc == -2 && std::chrono::steady_clock::now() < end) Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
    caller.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, 42);
    EXPECT_EQ(served, 1);
    EXPECT_GE(globcontrol.rpcstatus, 2);
}

// A pass with nothing to do times out; "no more questions" ends a pass at once.
TEST_F(RpcLoop, PassesEndByTimeOutOrNoMoreQuestions) {
    ASSERT_EQ(TSrpcStart(), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(svc_run_once(1, 0), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
    int out = 0, rc = -2;
    std::thread caller([&] { rc = callFromThread(boundPort, 2, 1, &out); });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(svc_run_once(10, 0), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    caller.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(globcontrol.sync_from_server, 0);
}

}  // namespace
