// The records of the workbench link against the codecs rpcgen makes of a workbench's declaration
// (tests/wish/workbench.x): the same bytes both ways, over memory streams and over real RPC calls
// of rpcgen's client stubs to the library's dispatcher of the callback program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <rpc/rpc.h>

#include "db/tsnet.h"
#include "support/xdr_memstream.h"
#include "objects/tsglobal.h"
#include "workbench.h"  // made by rpcgen from wish/workbench.x

namespace {

using Bytes = std::vector<char>;

template <typename T>
Bytes encode(bool_t (*filter)(XDR *, T *), T *rec, bool inlineBuffer = true) {
    Bytes buf(1 << 16);
    XdrMemStream m(buf.data(), buf.size(), XDR_ENCODE, inlineBuffer);
    EXPECT_TRUE(filter(&m.x, rec));
    buf.resize(xdr_getpos(&m.x));
    return buf;
}

template <typename T>
bool decode(bool_t (*filter)(XDR *, T *), const Bytes &bytes, T *rec, bool inlineBuffer = true) {
    std::memset(rec, 0, sizeof *rec);
    Bytes copy = bytes;
    XdrMemStream m(copy.data(), copy.size(), XDR_DECODE, inlineBuffer);
    return filter(&m.x, rec);
}

wb_startup sampleStartup(std::string &host, std::string &script, std::string &bitmap, std::string &label) {
    wb_startup s{};
    s.callback_id = 0x40001234;
    s.callback_version = 7;
    s.host = host.data();
    s.shandle = 0xfedcba98;
    s.ihandle = 42;
    s.script.script_len = static_cast<u_int>(script.size() + 1);  // with the zero byte
    s.script.script_val = script.data();
    s.iconbitmap = bitmap.data();
    s.iconlabel = label.data();
    return s;
}

wb_request sampleRequest(std::string &handle, std::string &item) {
    wb_request r{};
    r.enshandle = handle.data();
    r.enshash.l = 0x89abcdef;
    r.enshash.h = 0x01234567;
    r.itemname = item.data();
    r.reqcode = 13;
    r.shandle = 0xfedcba98;
    r.ihandle = 42;
    r.spare = 0;
    return r;
}

}  // namespace

// rpcgen's bytes decode through our codec and encode back to the same bytes, and ours decode
// through rpcgen's to the same values; the same with and without the stream's inline buffer.
TEST(WorkbenchRecords, StartupRoundTripsWithRpcgenCodec) {
    std::string host = "bench.example.org", script = "set x 1; proc server_checkin {h} {}", bitmap = "#define i_width 1",
                label = "";
    wb_startup theirs = sampleStartup(host, script, bitmap, label);
    const Bytes wire = encode(xdr_wb_startup, &theirs);
    for (bool inl : {true, false}) {
        Startup ours;
        ASSERT_TRUE(decode(xdr_Startup, wire, &ours, inl));
        EXPECT_EQ(ours.callback_id, 0x40001234u);
        EXPECT_EQ(ours.callback_version, 7u);
        EXPECT_STREQ(ours.host, "bench.example.org");
        EXPECT_EQ(ours.shandle, 0xfedcba98u);
        EXPECT_EQ(ours.ihandle, 42u);
        ASSERT_EQ(ours.script.script_len, script.size() + 1);
        EXPECT_STREQ(ours.script.script_val, script.c_str());
        EXPECT_STREQ(ours.iconbitmap, bitmap.c_str());
        EXPECT_STREQ(ours.iconlabel, "");
        EXPECT_EQ(encode(xdr_Startup, &ours, inl), wire);
        wb_startup back;
        ASSERT_TRUE(decode(xdr_wb_startup, encode(xdr_Startup, &ours, inl), &back));
        EXPECT_EQ(back.shandle, theirs.shandle);
        EXPECT_STREQ(back.script.script_val, script.c_str());
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_wb_startup), reinterpret_cast<char *>(&back));
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Startup), reinterpret_cast<char *>(&ours));
        EXPECT_EQ(ours.host, nullptr);
    }
}

// The four trailing words go one by one or as a block of 16 bytes: the same bytes either way.
TEST(WorkbenchRecords, RequestRoundTripsWithAndWithoutInlineBlock) {
    std::string handle = "wb:17", item = "E_WEIGHT";
    wb_request theirs = sampleRequest(handle, item);
    const Bytes wire = encode(xdr_wb_request, &theirs);
    for (bool inDecode : {true, false})
        for (bool inEncode : {true, false}) {
            Kvorrequest ours;
            ASSERT_TRUE(decode(xdr_Kvorrequest, wire, &ours, inDecode));
            EXPECT_STREQ(ours.enshandle, "wb:17");
            EXPECT_EQ(ours.enshash.l, 0x89abcdefu);
            EXPECT_EQ(ours.enshash.h, 0x01234567u);
            EXPECT_STREQ(ours.itemname, "E_WEIGHT");
            EXPECT_EQ(ours.reqcode, 13u);
            EXPECT_EQ(ours.shandle, 0xfedcba98u);
            EXPECT_EQ(ours.ihandle, 42u);
            EXPECT_EQ(ours.spare, 0u);
            EXPECT_EQ(encode(xdr_Kvorrequest, &ours, inEncode), wire);
            xdr_free(reinterpret_cast<xdrproc_t>(xdr_Kvorrequest), reinterpret_cast<char *>(&ours));
        }
    // Null texts go out as empty ones.
    Kvorrequest empty{};
    wb_request back;
    ASSERT_TRUE(decode(xdr_wb_request, encode(xdr_Kvorrequest, &empty), &back));
    EXPECT_STREQ(back.enshandle, "");
    EXPECT_STREQ(back.itemname, "");
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_wb_request), reinterpret_cast<char *>(&back));
}

// Bounds: a host of 101 characters, cut input at every length, and a length word beyond the
// setting server_maxrequest all fail to decode, without allocating what the word claims.
TEST(WorkbenchRecords, BadInputFailsToDecode) {
    std::string host(100, 'h'), script = "x", bitmap, label;
    wb_startup theirs = sampleStartup(host, script, bitmap, label);
    Startup ours;
    ASSERT_TRUE(decode(xdr_Startup, encode(xdr_wb_startup, &theirs), &ours));
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Startup), reinterpret_cast<char *>(&ours));
    // rpcgen's encoder refuses such a host too: the bytes are put together by hand.
    host.push_back('h');
    Bytes longer(1024);
    XDR x;
    xdrmem_create(&x, longer.data(), static_cast<u_int>(longer.size()), XDR_ENCODE);
    char *hp = host.data(), *bp = bitmap.data(), *lp = label.data(), *sp = script.data();
    u_int slen = static_cast<u_int>(script.size());
    ASSERT_TRUE(xdr_u_long(&x, &theirs.callback_id) && xdr_u_long(&x, &theirs.callback_version) &&
                xdr_string(&x, &hp, ~0u) && xdr_u_long(&x, &theirs.shandle) && xdr_u_long(&x, &theirs.ihandle) &&
                xdr_bytes(&x, &sp, &slen, ~0u) && xdr_string(&x, &bp, ~0u) && xdr_string(&x, &lp, ~0u));
    longer.resize(xdr_getpos(&x));
    EXPECT_FALSE(decode(xdr_Startup, longer, &ours));
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Startup), reinterpret_cast<char *>(&ours));

    host.resize(10);
    theirs.host = host.data();
    const Bytes wire = encode(xdr_wb_startup, &theirs);
    for (size_t n = 0; n < wire.size(); n += 4) {
        Bytes cut(wire.begin(), wire.begin() + static_cast<long>(n));
        EXPECT_FALSE(decode(xdr_Startup, cut, &ours)) << n;
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Startup), reinterpret_cast<char *>(&ours));
    }

    // A script length word of 3 GB in a short message.
    Bytes huge = wire;
    const size_t at = 4 * 2 + 4 + 12 + 4 * 2;  // ids, host length and text, handles
    uint32_t big = htonl(0xC0000000u);
    std::memcpy(huge.data() + at, &big, 4);
    const long saved = globcontrol.server_maxrequest;
    EXPECT_FALSE(decode(xdr_Startup, huge, &ours));
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Startup), reinterpret_cast<char *>(&ours));
    globcontrol.server_maxrequest = 16;
    std::string item(17, 'i'), handle = "h";
    wb_request req = sampleRequest(handle, item);
    Kvorrequest kr;
    EXPECT_FALSE(decode(xdr_Kvorrequest, encode(xdr_wb_request, &req), &kr));
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Kvorrequest), reinterpret_cast<char *>(&kr));
    globcontrol.server_maxrequest = saved;
}

// ---- Over RPC: rpcgen's client stubs call the library's dispatcher of the callback program ----

// The procedures that the dispatcher calls in the serving child: each writes the procedure
// number and the request as it arrived (re-encoded) to a pipe, and answers the number times 10.
namespace {
int reportFd = -1;
int *answer(int proc, Kvorrequest *req) {
    static int result;
    Bytes bytes = encode(xdr_Kvorrequest, req);
    uint32_t head[2] = {static_cast<uint32_t>(proc), static_cast<uint32_t>(bytes.size())};
    if (write(reportFd, head, sizeof head) != sizeof head ||
        write(reportFd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        _exit(3);
    result = proc * 10;
    return &result;
}
}  // namespace

extern "C" {
int *request_pdata_from_wb_1_svc(Kvorrequest *r, struct svc_req *) { return answer(1, r); }
int *request_pdef_from_wb_1_svc(Kvorrequest *r, struct svc_req *) { return answer(2, r); }
int *request_action_from_wb_1_svc(Kvorrequest *r, struct svc_req *) { return answer(3, r); }
int *request_ensexport_to_wb_1_svc(Kvorrequest *r, struct svc_req *) { return answer(4, r); }
int *request_filter_from_wb_1_svc(Kvorrequest *r, struct svc_req *) { return answer(5, r); }
int *request_propexport_to_wb_1_svc(Kvorrequest *r, struct svc_req *) { return answer(6, r); }
int *request_pdefexport_to_wb_1_svc(Kvorrequest *r, struct svc_req *) { return answer(7, r); }
}

TEST(WorkbenchRecords, CallbackDispatcherAnswersRpcgenClient) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The transport is registered without the portmapper: the client is given the address.
    SVCXPRT *xprt = svctcp_create(RPC_ANYSOCK, 0, 0);
    ASSERT_NE(xprt, nullptr);
    constexpr unsigned long kProgram = 0x40000000UL, kVersion = 1;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(xprt->xp_sock, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    pid_t child = fork();
    if (child == 0) {
        reportFd = fds[1];
        if (!svc_register(xprt, kProgram, kVersion, wbserver_1, 0)) _exit(2);
        svc_run();
        _exit(1);
    }
    close(fds[1]);
    svc_destroy(xprt);

    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    CLIENT *cl = clnttcp_create(&addr, kProgram, kVersion, &sock, 0, 0);
    ASSERT_NE(cl, nullptr) << clnt_spcreateerror("client");
    using Stub = int *(*)(wb_request *, CLIENT *);
    const Stub stubs[] = {cb_pdata_1,  cb_pdef_1,       cb_action_1,    cb_ensexport_1,
                          cb_filter_1, cb_propexport_1, cb_pdefexport_1};
    std::string handle = "wb:9", item = "A_SYMBOL";
    wb_request req = sampleRequest(handle, item);
    const Bytes sent = encode(xdr_wb_request, &req);
    for (int p = 1; p <= 7; ++p) {
        req.reqcode = static_cast<u_long>(p);
        int *res = stubs[p - 1](&req, cl);
        ASSERT_NE(res, nullptr) << p << ": " << clnt_sperror(cl, "call");
        EXPECT_EQ(*res, p * 10);
        uint32_t head[2];
        ASSERT_EQ(read(fds[0], head, sizeof head), static_cast<ssize_t>(sizeof head));
        EXPECT_EQ(head[0], static_cast<uint32_t>(p));
        Bytes got(head[1]);
        ASSERT_EQ(read(fds[0], got.data(), got.size()), static_cast<ssize_t>(got.size()));
        EXPECT_EQ(got, encode(xdr_wb_request, &req)) << p;
    }
    (void)sent;

    // The null procedure answers; an unknown one is an unavailable procedure.
    timeval tv{10, 0};
    EXPECT_EQ(clnt_call(cl, 0, reinterpret_cast<xdrproc_t>(xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(xdr_void), nullptr, tv), RPC_SUCCESS);
    int out = 0;
    EXPECT_EQ(clnt_call(cl, 8, reinterpret_cast<xdrproc_t>(xdr_wb_request), reinterpret_cast<char *>(&req),
                        reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(&out), tv),
              RPC_PROCUNAVAIL);
    EXPECT_NE(std::string(clnt_sperrno(RPC_PROCUNAVAIL)).find("Procedure unavailable"), std::string::npos);
    // An argument that does not decode is the decode error of the server.
    EXPECT_EQ(clnt_call(cl, 1, reinterpret_cast<xdrproc_t>(xdr_void), nullptr, reinterpret_cast<xdrproc_t>(xdr_int),
                        reinterpret_cast<char *>(&out), tv),
              RPC_CANTDECODEARGS);
    clnt_destroy(cl);
    close(fds[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}
