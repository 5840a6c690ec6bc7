// The client of remote computation: a property whose definition names a computation server is
// computed there, on the same connection (synchronous) or with the result arriving later on this
// process's reply port (asynchronous).
//
// A reply on the reply port is taken only from the server that a pending request of this process
// went to, for that request's ensemble and property and with this process's session key; before
// that nothing of the ensemble is touched, so a forged reply changes nothing.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/compnet.h"
#include "db/tsnet.h"
#include "io/tsbinrec.h"
#include "io/tsxdr.h"
#include "objects/objmodel.h"
#include "objects/tsglobal.h"
#include "objects/tsobjects.h"
#include "props/tsprops.h"
#include "tsattach.h"

namespace {

using namespace kvor::compnet;

// The output level of a structure sent for computation, that of the native binary files.
constexpr int kStructureOutputLevel = -1;
// What a reply may send before it is known to answer a pending request of this process.
constexpr long kUnverifiedReplyBytes = 1L << 20;

// An asynchronous request that waits for its reply.
struct Pending {
    std::string handle;
    std::string pname;
    in_addr_t server;
};

std::vector<Pending> &pendingRequests() {
    static auto *list = new std::vector<Pending>;
    return *list;
}

char *copy(const char *s) { return s ? strdup(s) : nullptr; }

// The stream and the socket of one exchange, released together.
struct Exchange {
    ServerStream stream{};
    int fd = -1;
    bool open = false;
    ~Exchange() { close(); }
    void start(int socket, long limit) {
        fd = socket;
        TSopenServerStream(&stream, fd, limit);
        open = true;
    }
    void close() {
        if (open) TScloseServerStream(&stream);
        open = false;
        TScloseSocket(&fd);
    }
    // After a failed wait the descriptor is closed already.
    void lost() {
        fd = -1;
        close();
    }
    bool endRecord() { return xdrrec_endofrecord(&stream.xdr, TRUE); }
    void writing() { TSserverStreamWrite(&stream); }
    // Waits for the next record and reads its status; false (with error 161 for a refusal) when
    // none came or it is not SV_OK.
    bool status(int seconds, ErrorFuncP errf) {
        if (TSwaitSocket(fd, seconds, errf) != 1) {
            lost();
            return false;
        }
        enum_t st = SV_BADHEADER;
        bool read = TSserverStreamRead(&stream) && xdr_enum(&stream.xdr, &st);
        if (read && st == SV_OK) return true;
        const char *name = read ? TSserverStatusName(st) : "unreadable status";
        close();
        TStrace(TRACE_SERVER, "server refused to process: %s", name);
        TSerror(errf, 161, name);
        return false;
    }
};

}  // namespace

extern "C" {

void TSfillServerRequest(ServerCompRequest *req, unsigned long own, struct pstatic *ps, struct kvor_ens *ep) {
    if (!req) return;
    TSfreeServerRequest(req);
    char qualified[64] = "";
    if (ps) TSgetQualifiedName(qualified, &ps->bio);
    req->pname = qualified[0] ? strdup(qualified) : nullptr;
    req->parameters = ps ? copy(ps->parameters) : nullptr;
    req->user = copy(mdata.user);
    req->email = copy(mdata.email);
    req->host = strdup(dotted(static_cast<in_addr_t>(own)).c_str());
    const bool async = ps && ps->pftype == PF_ASYNCSERVER;
    req->replyport = async ? globcontrol.asyncport : -1;
    req->handle = ep && ep->handle[0] ? strdup(ep->handle) : nullptr;
    req->sessionkey = strdup(mdata.sessionkey);
    req->async = async ? 1 : 0;
    if (async) req->hash = structureHash(ep);
    req->hostid = gethostid();
}

int TSlaunchServerComputation(PropAccessP pac, int sync) {
    if (!pac || !pac->ps || !pac->ctl) return 0;
    PropStaticP ps = pac->ps;
    ErrorFuncP errf = pac->errf;
    EnsP ep = kvor::ownerEnsemble(pac->ctl);
    if (!ep) return 0;
    // 1. A definition nobody may use is never sent anywhere.
    if (ps->paccess == PA_NONE) return 0;
    // 2. The inputs the server needs are computed here.
    for (const std::string &name : propNames(ps->prequired)) {
        if (!TSneed(reinterpret_cast<PropCode>(name.c_str()), ep, PCF_NOFUNCDEFAULT, errf, nullptr)) {
            TStrace(TRACE_SERVER, "required input property `%s' not computed", name.c_str());
            return 0;
        }
    }
    // 3. What the structure record carries: what the native binary files carry (the atoms'
    // elements among it), and the definition's inputs.
    TSsetPropOutputStatus(ep, kStructureOutputLevel, 1, 1, inputsOf(ps).c_str(), nullptr, nullptr);
    // 4. The server.
    const char *host = blank(ps->host) ? "localhost" : ps->host;
    in_addr_t server = 0;
    if (!resolveFirst(host, &server)) return TSerror(errf, 151, host);
    // 5. The connection.
    TStrace(TRACE_SERVER, "connecting to host %s(%s) via port %d", host, dotted(server).c_str(), ps->port);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return TSerror(errf, 152);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(ps->port));
    sa.sin_addr.s_addr = server;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        TScloseSocket(&fd);
        TStrace(TRACE_SERVER, "connection failed");
        return TSerror(errf, 155, dotted(server).c_str());
    }
    TStrace(TRACE_SERVER, "connection ok");
    Exchange x;
    x.start(fd, 0);
    const bool async = !sync;
    // 6. Asynchronous results need the reply port.
    if (async && !TSinitAsyncPort(errf)) {
        x.close();
        TStrace(TRACE_SERVER, "async reply port initialization failed");
        return 0;
    }
    // 7. This host's address as the server sees it: the local end of the connection. (The address
    // of the host name may be another one, for example over the loopback interface.)
    sockaddr_in local{};
    socklen_t len = sizeof local;
    in_addr_t own = mdata.addr;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0 && local.sin_family == AF_INET)
        own = local.sin_addr.s_addr;
    TStrace(TRACE_SERVER, "filling in my hostname `%s' as address %08X", mdata.hostname ? mdata.hostname : "",
            static_cast<unsigned>(ntohl(own)));
    // 8. The request.
    ServerCompRequest req;
    TSinitServerRequest(&req);
    TSfillServerRequest(&req, own, ps, ep);
    req.async = async ? 1 : 0;
    req.replyport = async ? globcontrol.asyncport : -1;
    if (async && !(req.hash.l | req.hash.h)) req.hash = structureHash(ep);
    Pending waiting{req.handle ? req.handle : "", req.pname ? req.pname : "", server};
    x.writing();
    bool sent = xdr_ServerCompRequest(&x.stream.xdr, &req) && x.endRecord();
    TSfreeServerRequest(&req);
    if (!sent) {
        TStrace(TRACE_SERVER, "computation request package transmission FAILED");
        return TSerror(errf, 160);
    }
    TStrace(TRACE_SERVER, "computation request package transmission ok");
    // 9. Accepted?
    const int seconds = ps->ptimeout > SV_MIN_WAIT_SECONDS ? ps->ptimeout : SV_MIN_WAIT_SECONDS;
    if (!x.status(seconds, errf)) return 0;
    // 10. The structure.
    x.writing();
    if (!TSwriteBinConnectivity(&x.stream.xdr, ep) || !TSwriteBinProperties(&x.stream.xdr, ep, 1, 0, errf) ||
        !TSwriteBinProperties(&x.stream.xdr, ep, 2, 0, errf) || !x.endRecord())
        return 0;
    TStrace(TRACE_SERVER, "sent requested structure data");
    // 11. Computed (or, asynchronously, taken on)?
    if (!x.status(seconds, errf)) return 0;
    // 12. The result.
    if (async) {
        setPending(pac, true);
        pendingRequests().push_back(waiting);
        return 1;
    }
    return TSreadBinPropSlot(&x.stream.xdr, ep, errf) >= 1 ? 1 : 0;
}

int TSinitAsyncPort(ErrorFuncP errf) {
    if (globcontrol.asyncfd >= 0) return 1;
    if (globcontrol.asyncport == -1) return 0;
    TStrace(TRACE_SERVER, "initializing async reply port");
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return TSerror(errf, 152);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int port = SV_REPLY_PORT_FIRST;
    for (; port <= SV_REPLY_PORT_LAST; ++port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) break;
    }
    if (port > SV_REPLY_PORT_LAST || listen(fd, 5) != 0) {
        TScloseSocket(&fd);
        return TSerror(errf, 162);
    }
    globcontrol.asyncport = port;
    globcontrol.asyncfd = fd;
    TSsetupInputHandler(fd);
    TStrace(TRACE_SERVER, "async port %d listening", port);
    return 1;
}

int TSprocessServerReply(int fd, ErrorFuncP errf) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int conn;
    do {
        conn = accept4(fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    } while (conn < 0 && errno == EINTR);
    if (conn < 0) {
        TStrace(TRACE_SERVER, "accept for server callback failed");
        return TSerror(errf, 164);
    }
    // The reply is read inside the event loop: a peer that stops sending must not hold it.
    timeval wait{SV_MIN_WAIT_SECONDS, 0};
    setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    Exchange x;
    x.start(conn, kUnverifiedReplyBytes);
    ServerCompRequest echo;
    TSinitServerRequest(&echo);
    struct Release {
        ServerCompRequest *r;
        ~Release() { TSfreeServerRequest(r); }
    } release{&echo};

    enum_t status = SV_BADHEADER;
    const bool statusRead = TSserverStreamRead(&x.stream) && xdr_enum(&x.stream.xdr, &status);
    const bool echoRead = statusRead && xdr_ServerCompRequest(&x.stream.xdr, &echo);
    const std::string handle = echo.handle ? echo.handle : "";
    const std::string pname = echo.pname ? echo.pname : "";
    // Only the server a request went to answers it.
    auto &pending = pendingRequests();
    auto it = pending.end();
    if (echoRead && peer.sin_family == AF_INET)
        for (auto p = pending.begin(); p != pending.end(); ++p)
            if (p->server == peer.sin_addr.s_addr && p->handle == handle && p->pname == pname) {
                it = p;
                break;
            }
    if (it == pending.end()) {
        TStrace(TRACE_SERVER, "async server reply from %s answers no pending request",
                dotted(peer.sin_addr.s_addr).c_str());
        return TSerror(errf, 163);
    }
    if (!echo.sessionkey || std::strcmp(echo.sessionkey, mdata.sessionkey) != 0) {
        TStrace(TRACE_SERVER, "session key mismatch");
        return TSerror(errf, 165);
    }
    pending.erase(it);
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(pname.c_str()), 0);
    EnsP ep = handle.empty() ? nullptr : TSdecodeEnsHandle(nullptr, handle.c_str());
    if (status != SV_OK) {
        TStrace(TRACE_SERVER, "async server reply: %s", TSserverStatusName(status));
        if (ep && ps && ps->bio.name) TSzapProp(ep, reinterpret_cast<PropCode>(ps->bio.name), 0, 0, 1, nullptr);
        return TSerror(errf, 161, TSserverStatusName(status));
    }
    if (!ep || !sameHash(structureHash(ep), echo.hash)) {
        TStrace(TRACE_SERVER, "stale ensemble handle %s", handle.c_str());
        return TSerror(errf, 163);
    }
    if (!ps) {
        TStrace(TRACE_SERVER, "unkown property `%s' sent in", pname.c_str());
        return TSerror(errf, 44, pname.c_str());
    }
    // The reply answers our request: the slot may be as large as the property needs.
    x.stream.limit = 0;
    if (TSreadBinPropSlot(&x.stream.xdr, ep, errf) != 1) {
        TStrace(TRACE_SERVER, "data value input for property `%s' failed", pname.c_str());
        return 0;
    }
    PropAccess pac;
    if (returnedSlot(ps, ep, errf, &pac)) arrived(&pac);
    TStrace(TRACE_SERVER, "incoming property data for prop %s processed", pname.c_str());
    return 1;
}

int TSpendingServerRequests(void) { return static_cast<int>(pendingRequests().size()); }

}  // extern "C"
