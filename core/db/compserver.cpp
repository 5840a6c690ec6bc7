// The server of remote computation: one request on one connection, served in a child process of
// a structure server started as a computation server. The request is checked in a fixed order
// (who asks, for what, with which rights), the structure read, the property computed with the
// ordinary property system and the result sent back, on the connection or to the client's reply
// port.
//
// The request's password is compared in constant time and never traced, logged or given to the
// verification procedure.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "db/tsdb.h"
#include "db/compnet.h"
#include "db/tsnet.h"
#include "io/tsbinrec.h"
#include "objects/tsglobal.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"
#include "tsattach.h"

namespace {

using namespace kvor::compnet;

// Serves one request from header to reply in TSprocessServerRequest. The header is read under an
// alarm and judged by checkRequest, whose status goes back before the structure is read. The
// definition's script and its required properties can still refuse before TSneedPS computes. A
// synchronous client gets the result on the same connection; an asynchronous one gets a
// preliminary status, and the result over a new connection. The local helpers hangUp, finish and
// done release stream, socket, request and ensemble on the way out.
bool computedHere(PropStaticP ps) {
    switch (ps->pftype) {
    case PF_C:
    case PF_DYNC:
    case PF_TCLSCRIPT:
    case PF_PYTHONSCRIPT:
    case PF_JAVASCRIPT: return true;
    default: return false;
    }
}

// Whether the access level lets this user on this host use the definition.
bool accessAllowed(PropStaticP ps, const ServerCompRequest &req) {
    // Free access is settled first, because it is the one level that needs no user name.
    if (ps->paccess == PA_FREE) return true;
    if (blank(req.user)) return false;
    switch (ps->paccess) {
    case PA_PRIVATE:
        return mdata.user && std::strcmp(req.user, mdata.user) == 0 && TSisLocalHost(req.host, nullptr, nullptr);
    case PA_LOCAL: return getpwnam(req.user) != nullptr && TSisLocalHost(req.host, nullptr, nullptr);
    case PA_REGISTERED: {
        // The netgroup is named after the property: a definition named "LOGP" is open to the
        // members of "LOGP_users".
        std::string group = std::string(ps->bio.name ? ps->bio.name : "") + "_users";
        return innetgr(group.c_str(), req.host, req.user, nullptr) == 1;
    }
    // A level without a case here is refused.
    default: return false;
    }
}

// The checks of a request header, in their order; the first that fails gives the status.
int checkRequest(int fd, const ServerCompRequest &req, PropStaticP *found) {
    *found = nullptr;
    in_addr_t claimed = 0;
    // The address is kept in network byte order, as the comparison with the peer's address below
    // needs.
    if (blank(req.host) || !resolveFirst(req.host, &claimed)) {
        TStrace(TRACE_SERVER, "hostname check FAILED");
        return SV_BADHOST;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // A peer of another address family counts as a mismatch, since only IPv4 addresses are
    // compared.
    const bool ipv4 = getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0 && peer.sin_family == AF_INET;
    if (!ipv4 || peer.sin_addr.s_addr != claimed) {
        TStrace(TRACE_SERVER, "peername check FAILED (packet %08X peer %08X)", static_cast<unsigned>(ntohl(claimed)),
                ipv4 ? static_cast<unsigned>(ntohl(peer.sin_addr.s_addr)) : 0u);
        return SV_BADPEER;
    }
    // The property's name travels in the code argument, hence the cast; a request without a name
    // ends as SV_BADFUNC.
    PropStaticP ps = req.pname ? TSgetPropDefinition(reinterpret_cast<PropCode>(req.pname), 0) : nullptr;
    if (!ps || !computedHere(ps)) {
        TStrace(TRACE_SERVER, "property type check FAILED");
        return SV_BADFUNC;
    }
    *found = ps;
    if (!(ps->pflags & PFLAG_SERVING)) {
        TStrace(TRACE_SERVER, "property not served");
        return SV_NOTSERVING;
    }
    // A definition without a password asks for none; where there is one, a blank password is
    // refused without a comparison.
    if (ps->passwd && *ps->passwd && (blank(req.passwd) || !TScheckServerPassword(req.passwd, ps->passwd))) {
        TStrace(TRACE_SERVER, "property password check FAILED");
        return SV_BADPASSWD;
    }
    if (!accessAllowed(ps, req)) return SV_BADACCESS;
    return SV_OK;
}

bool sendStatus(ServerStream &s, int status) {
    enum_t st = status;
    TSserverStreamWrite(&s);
    // The status forms a record of its own and is flushed at once, because the client reads it
    // before anything else follows.
    return xdr_enum(&s.xdr, &st) && xdrrec_endofrecord(&s.xdr, TRUE);
}

// The accounting text of a result.
std::string accounting(const ServerCompRequest &req) {
    char buf[1024];
    // Text beyond 1023 characters is cut off by the buffer's size.
    std::snprintf(buf, sizeof buf, "{host %s.%s} {hostaddr %s} {account %s} {fee %.2f} {currency %s}{localtime %lu}",
                  mdata.hostname ? mdata.hostname : "", mdata.domain ? mdata.domain : "",
                  dotted(static_cast<in_addr_t>(mdata.addr)).c_str(), req.account ? req.account : "", 0.0, "US$",
                  static_cast<unsigned long>(std::time(nullptr)));
    return buf;
}

}  // namespace

extern "C" {

int TScheckServerPassword(const char *given, const char *expected) {
    if (!given || !expected) return 0;
    const size_t a = std::strlen(given), b = std::strlen(expected);
    // The loop runs over the longer text and never stops early, so its length doesn't show where
    // the first difference lies. For "abc" and "abd" the last step gives 0x63 ^ 0x64 = 0x07, which
    // stays in diff and makes the result 0.
    const size_t n = a > b ? a : b;
    unsigned char diff = a == b ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char y = i < b ? static_cast<unsigned char>(expected[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

int TSisLocalHost(const char *host, const char *user, const char *domain) {
    if (blank(host)) return 0;
    // A loopback address is this host whatever its name resolves to.
    in_addr a{};
    // Only a numeric IPv4 address gets here, as inet_pton resolves no names; the top octet in host
    // order decides.
    if (inet_pton(AF_INET, host, &a) == 1 && (ntohl(a.s_addr) >> 24) == 127) return 1;
    if (TScompareHosts(host, mdata.hostname)) return 1;
    // A null user or domain matches any in the netgroup, so calls with both null ask about the
    // host alone.
    return innetgr("tavrixhosts", host, user, domain) == 1;
}

void TSserverAbort(int) {
    TStrace(TRACE_SERVER, "panic exit");
    // Leaves without exit handlers or flushing of stdio buffers, as this runs from the alarm and
    // may interrupt anything.
    _exit(1);
}

int TSprocessServerRequest(int fd) {
    TStrace(TRACE_SERVER, "processing computation request");
    ServerStream s;
    // The limit covers header and structure together, because one stream carries both.
    TSopenServerStream(&s, fd, globcontrol.server_maxrequest);
    bool streaming = true;
    ServerCompRequest req;
    TSinitServerRequest(&req);
    int conn = fd;
    // May be called repeatedly: the flag keeps the stream from being destroyed twice, and the
    // closed socket is -1.
    auto hangUp = [&]() {
        if (streaming) TScloseServerStream(&s);
        streaming = false;
        TScloseSocket(&conn);
    };
    auto finish = [&](int status) {
        hangUp();
        TSfreeServerRequest(&req);
        TStrace(TRACE_SERVER, "server procedure finished");
        return status;
    };

    // A client that connects and sends too slowly ends this process through the alarm instead of
    // holding it.
    TSsigHandler previous = TSalarm(SV_HEADER_SECONDS, TSserverAbort, nullptr);
    const bool read = TSserverStreamRead(&s) && xdr_ServerCompRequest(&s.xdr, &req);
    TSalarm(0, nullptr, previous);
    if (!read) {
        TStrace(TRACE_SERVER, "FAILED to receive request header");
        return finish(SV_BADHEADER);
    }
    TStrace(TRACE_SERVER, "request header received");

    PropStaticP ps = nullptr;
    int status = checkRequest(conn, req, &ps);
    if (status != SV_OK) TStrace(TRACE_SERVER, "access check FAILED");
    // A good status is sent as well; the structure is read only after it.
    sendStatus(s, status);
    if (status != SV_OK) return finish(status);

    TStrace(TRACE_SERVER, "reading structure data");
    EnsP ep = TScreateEns(nullptr, 1);
    if (!ep) return finish(SV_NOMEM);
    // Once the ensemble exists, the exits must go through here instead of finish, or it leaks.
    auto done = [&](int st) {
        TSdestroyEns(ep, nullptr);
        return finish(st);
    };
    // The structure comes as the second record, connectivity first and properties after it.
    if (!TSserverStreamRead(&s) || !TSreadBinConnectivity(&s.xdr, ep, nullptr) ||
        TSreadBinProps(&s.xdr, ep, 0, nullptr) != 1) {
        TStrace(TRACE_SERVER, "structure data input FAILED");
        status = SV_BADSTRUCTURE;
    } else {
        TStrace(TRACE_SERVER, "structure data input ok");
    }

    const char *propname = ps->bio.name ? ps->bio.name : req.pname;
    if (status == SV_OK && !blank(ps->afuncname)) {
        TSsetEnsgateVars(&req);
        if (!TScallTclCallback(ep->handle, ps->afuncname, propname, 1, 1) || !TStclResultCheck(nullptr)) {
            TStrace(TRACE_SERVER, "verification script FAILED");
            status = SV_BADAUTH;
        }
    }
    if (status == SV_OK) {
        for (const std::string &name : propNames(ps->prequired)) {
            if (!TSneedValid(reinterpret_cast<PropCode>(name.c_str()), ep, nullptr, nullptr)) {
                TStrace(TRACE_SERVER, "incomplete data detected");
                status = SV_INCOMPLETE;
                break;
            }
        }
    }
    // A synchronous request that is still good gets no second status here; its status leads the
    // result record. An asynchronous one is hung up now, before the computation.
    if (req.async || status != SV_OK) {
        sendStatus(s, status);
        hangUp();
        if (req.async) TStrace(TRACE_SERVER, "sent async preliminary reply or error status");
        if (status != SV_OK) return done(status);
    }

    // The request's parameters hold for this computation only.
    char *parameters = ps->parameters;
    // The definition only borrows the request's text. It must get its own pointer back before
    // finish frees the request.
    ps->parameters = req.parameters;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    const int computed = TSneedPS(ps, ep, nullptr, PCF_NOFUNCDEFAULT, nullptr, &pac);
    ps->parameters = parameters;
    // A failed computation doesn't return here: its status still travels to the client in the
    // final reply.
    if (!computed) {
        TStrace(TRACE_SERVER, "computation failed");
        status = SV_COMPFAILED;
    } else {
        TStrace(TRACE_SERVER, "computation ok");
    }

    if (req.async) {
        in_addr_t origin = 0;
        int back = resolveFirst(req.host, &origin) ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(req.replyport));
        sa.sin_addr.s_addr = origin;
        int rc = -1;
        // The range test guards the 16-bit conversion above: port 70000 would have become 4464.
        if (back >= 0 && req.replyport > 0 && req.replyport < 65536) {
            do {
                rc = connect(back, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
            } while (rc != 0 && errno == EINTR);
        }
        if (rc != 0) {
            TStrace(TRACE_SERVER, "connection to origin of async call %s:%d FAILED", req.host, req.replyport);
            TScloseSocket(&back);
            return done(SV_NOCONTACT);
        }
        hangUp();
        // From here finish closes the callback socket in place of the first connection, which was
        // hung up after the preliminary status.
        conn = back;
        TSopenServerStream(&s, conn, 0);
        streaming = true;
        TStrace(TRACE_SERVER, "callback connected");
    }

    enum_t st = status;
    TSserverStreamWrite(&s);
    // The reply is one record: the status, then for an asynchronous call the request itself, and
    // the property only on success.
    bool ok = xdr_enum(&s.xdr, &st);
    if (ok && req.async) ok = xdr_ServerCompRequest(&s.xdr, &req);
    if (ok && status == SV_OK && pac.ctl && pac.ctl->propdesc) {
        PropEnvironment &env = pac.ctl->propdesc[pac.slot].env;
        // Adds 2 to the flags for a synchronous result, and 6 (2 and 4) for an asynchronous one.
        env.flags |= 2u | (req.async ? 4u : 0u);
        strrpl(&env.comments, accounting(req).c_str());
        ok = TSwriteBinControlSlot(&s.xdr, pac.ctl, pac.slot, 1, nullptr);
    }
    // The record is completed only if every part was encoded, so the client can't take a broken
    // reply for a whole one.
    if (ok) xdrrec_endofrecord(&s.xdr, TRUE);
    return done(status);
}

}  // extern "C"
