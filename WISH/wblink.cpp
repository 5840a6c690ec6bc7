// The structure server's side of the workbench link: the RPC program through which a workbench
// starts a link, checks ensembles in and out, has one exported back and forwards its window
// events to the server's Tcl hooks; the inventory of checked-in ensembles; the host's RPC start.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <rpc/pmap_clnt.h>

#include "tsscript.h"
#include "wblink.h"

extern "C" {
// Data of the workbench that started the link. A nonzero callback_id marks a link as started, and
// shandle then tells that workbench from others. Only host points to memory of its own; the script
// and icon pointers are kept null, because their texts belong to the request and are freed with
// it.
Startup scurrent;
// The channel for calls back to the workbench. It is null until a startup has opened it and again
// after termination; whoever replaces it destroys the old one first.
CLIENT *callback_cl = nullptr;
void TSclosedownProgram(int sig);
}

namespace {

// No argument or result (xdr_void with a prototype).
bool_t xdrNothing(XDR *, void *) { return TRUE; }

// Keyed by the workbench's handle. It has no value until the first checkin; a full checkout or a
// termination leaves it empty but present, so "nothing was ever checked in" and "nothing is left"
// stay distinguishable.
std::optional<std::unordered_map<std::string, Transfer>> inventory;

bool blank(const char *s) { return !s || s[std::strspn(s, " \t\r\n\v\f")] == '\0'; }

Tcl_Interp *interp() { return globcontrol.tclip; }

// A hook: the procedure of that name with the arguments as words, when it exists. 1 when it
// ran, 0 when it failed, -1 when there is none.
int hook(const char *name, const char *a1 = nullptr, const char *a2 = nullptr, const char *a3 = nullptr) {
    return TSexecuteProcIfKnown(0, name, a1, a2, a3);
}

// A hook that does not exist gives -1 and passes silently, since hooks are optional; only 0 is
// reported.
void warnIfFailed(int rc, const char *name) {
    if (rc == 0) std::fprintf(stderr, "Warning: `%s' failed.\n", name);
}

// A script may have destroyed the ensemble since its checkin, so the stored pointer is not
// followed. The stored handle is looked up instead, and the result must be the same pointer.
bool transferExists(const Transfer &t) { return t.ens && TSdecodeEnsHandle(nullptr, t.handle) == t.ens; }

// The reply int on the request's transport, ahead of the procedure's end.
bool replyEarly(svc_req *rq, int value) {
    if (svc_sendreply(rq->rq_xprt, reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(&value)))
        return true;
    // When the answer cannot be sent, the caller gets an RPC system error in its place, and the
    // procedure learns from false that it should stop.
    svcerr_systemerr(rq->rq_xprt);
    return false;
}

int *result(int value) {
    // Static because the dispatcher encodes the value after the procedure has returned. The next
    // call overwrites it, so the pointer serves one request at a time.
    static int r;
    r = value;
    return &r;
}

// ---- Who may use the link ----

// A caller on this host (a loopback address or one of the host's own addresses), or on a host
// that the Tcl variable workbenchhosts lists (names or addresses).
bool isLocalAddress(const sockaddr *sa) {
    if (sa->sa_family == AF_INET) {
        in_addr_t a = ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
        if ((a >> 24) == 127) return true;
    } else if (sa->sa_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
        // A mapped address keeps its IPv4 octets in bytes 12 to 15, so byte 12 is the first octet,
        // as in ::ffff:127.0.0.1.
        if (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127) return true;
    }
    return false;
}

bool sameAddress(const sockaddr *a, const sockaddr *b) {
    auto v4 = [](const sockaddr *s, in_addr_t *out) {
        if (s->sa_family == AF_INET) {
            *out = reinterpret_cast<const sockaddr_in *>(s)->sin_addr.s_addr;
            return true;
        }
        if (s->sa_family == AF_INET6) {
            const in6_addr &x = reinterpret_cast<const sockaddr_in6 *>(s)->sin6_addr;
            if (IN6_IS_ADDR_V4MAPPED(&x)) {
                std::memcpy(out, x.s6_addr + 12, 4);
                return true;
            }
        }
        return false;
    };
    in_addr_t x, y;
    // x and y are set only where v4 returns true, so they may be read only after both calls have
    // succeeded.
    if (v4(a, &x) && v4(b, &y)) return x == y;
    if (a->sa_family == AF_INET6 && b->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

bool hostListed(const sockaddr *caller) {
    Tcl_Interp *ip = interp();
    // Read and resolved anew at each check, so a script can change the list while the server runs.
    // The price is a possible wait for the name service.
    const char *list = ip ? Tcl_GetVar(ip, "workbenchhosts", TCL_GLOBAL_ONLY) : nullptr;
    if (blank(list)) return false;
    int n = 0;
    const char **hosts = nullptr;
    // No interpreter is passed, so a malformed list leaves no error text in the interpreter's
    // result; it simply admits nobody.
    if (Tcl_SplitList(nullptr, list, &n, &hosts) != TCL_OK) return false;
    bool found = false;
    for (int i = 0; i < n && !found; ++i) {
        addrinfo hints{};
        // Without a socket type, getaddrinfo would return each address several times, once per
        // type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *res = nullptr;
        // A name that does not resolve is skipped, and the remaining entries still count.
        if (getaddrinfo(hosts[i], nullptr, &hints, &res) != 0) continue;
        for (addrinfo *r = res; r && !found; r = r->ai_next) found = sameAddress(r->ai_addr, caller);
        freeaddrinfo(res);
    }
    Tcl_Free(reinterpret_cast<char *>(hosts));
    return found;
}

bool callerAllowed(SVCXPRT *transp) {
    const netbuf *nb = svc_getrpccaller(transp);
    // A transport that gives no caller address is refused.
    if (!nb || !nb->buf || nb->len < sizeof(sa_family_t)) return false;
    const auto *sa = static_cast<const sockaddr *>(nb->buf);
    // The local test comes first and so spares local callers the name lookups of hostListed.
    return isLocalAddress(sa) || hostListed(sa);
}

// ---- The checkin data ----

// A record stream that reads exactly one record from the request's connection: it follows the
// record marking itself and never reads past the last fragment, so that what the workbench sends
// next stays for the RPC transport.
struct CheckinStream {
    XDR xdr;
    int fd;
    // Zero or less means no limit.
    long limit;          // bytes of the record at most
    // Counts everything received, the four-byte fragment headers included.
    long used = 0;
    unsigned char header[4];
    // Below 4, the next bytes belong to a fragment header; at 4, they are data of the current
    // fragment.
    int headerHave = 0;
    uint32_t fragmentLeft = 0;
    // last is set from the header of the final fragment, done once that fragment is used up. After
    // done, nothing more is read from the socket.
    bool last = false, done = false;

    CheckinStream(int f, long lim) : fd(f), limit(lim) {
        // The stream gets this object's address as its handle, so a CheckinStream must not be
        // copied or moved. There is no write routine because it only decodes.
        xdrrec_create(&xdr, SV_STREAM_BUFFER, SV_STREAM_BUFFER, reinterpret_cast<char *>(this), readSome, nullptr);
        xdr.x_op = XDR_DECODE;
    }
    ~CheckinStream() { XDR_DESTROY(&xdr); }

    // Each call receives either header bytes or fragment data, never both, which keeps recv from
    // crossing a fragment's end. The header bytes are also handed on unchanged, since the XDR
    // record layer parses them itself; the copy kept here only serves to know where the record
    // ends.
    static int readSome(void *handle, void *buf, int count) {
        auto *s = static_cast<CheckinStream *>(handle);
        if (s->done || count <= 0) return -1;
        size_t want;
        if (s->headerHave < 4)
            want = static_cast<size_t>(4 - s->headerHave);
        else
            want = s->fragmentLeft;
        want = std::min(want, static_cast<size_t>(count));
        // Tested before receiving, on the bytes asked for: with a limit of 1000 and 900 used, a
        // request for 200 fails without touching the socket.
        if (s->limit > 0 && s->used + static_cast<long>(want) > s->limit) return -1;
        ssize_t n;
        // A signal may interrupt the wait and is no reason to give up. A result of 0 means that
        // the peer closed the connection, and counts as failure like an error.
        do n = recv(s->fd, buf, want, 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return -1;
        s->used += n;
        if (s->headerHave < 4) {
            // TCP may deliver the header in pieces, so it is gathered until all four bytes are
            // there.
            std::memcpy(s->header + s->headerHave, buf, static_cast<size_t>(n));
            s->headerHave += static_cast<int>(n);
            if (s->headerHave == 4) {
                uint32_t word;
                std::memcpy(&word, s->header, 4);
                word = ntohl(word);
                // The top bit marks the last fragment, the other 31 bits give its length:
                // 0x80000010 is a last fragment of 16 bytes.
                s->last = word & 0x80000000u;
                s->fragmentLeft = word & 0x7fffffffu;
                // An empty fragment ends at once. Otherwise the next call would ask recv for 0
                // bytes and take its 0 for a closed connection.
                if (s->fragmentLeft == 0) s->nextFragment();
            }
        } else {
            s->fragmentLeft -= static_cast<uint32_t>(n);
            if (s->fragmentLeft == 0) s->nextFragment();
        }
        return static_cast<int>(n);
    }
    // Either closes the record or makes readSome expect the header of the next fragment.
    void nextFragment() {
        if (last)
            done = true;
        else
            headerHave = 0;
    }
};

// ---- Argument filters ----

// A handle of the workbench: a string, bounded like every text of the link.
bool_t xdr_wbhandle(XDR *xdrs, char **sp) {
    // With server_maxrequest at 65536, a longer string fails to decode. Zero, a negative value or
    // one too large for the filter's length type leaves the string unbounded.
    const long limit = globcontrol.server_maxrequest;
    return xdr_string(xdrs, sp, limit > 0 && limit < static_cast<long>(~0u) ? static_cast<u_int>(limit) : ~0u);
}

// The reply of export: the int 1, then the ensemble.
bool_t xdr_exportReply(XDR *xdrs, EnsP *epp) {
    // Failures of export are answered with a single int such as -5, so the leading 1 tells the
    // workbench that an ensemble follows.
    int one = 1;
    return xdr_int(xdrs, &one) && xdr_fullens(xdrs, epp);
}

}  // namespace

extern "C" {

// ---- The inventory ----

Transfer *find_transfer(const char *wbh) {
    // The pointer leads into the map. It holds until this entry is erased or the inventory is
    // emptied; adding other entries does not move it.
    if (!inventory || !wbh) return nullptr;
    auto it = inventory->find(wbh);
    return it == inventory->end() ? nullptr : &it->second;
}

// Gives the handle stored at checkin without testing that the ensemble still exists. The text
// lives in the inventory entry, so it must be copied if the entry may go.
const char *localhandle(const char *wbh) {
    Transfer *t = find_transfer(wbh);
    return t && t->ens ? t->handle : nullptr;
}

// The reverse of localhandle, by a walk through the whole inventory. It compares pointers without
// following them, and the text returned is the map's own key.
const char *wbhandle(EnsP ep) {
    if (!inventory || !ep) return nullptr;
    for (const auto &[key, t] : *inventory)
        if (t.ens == ep) return key.c_str();
    return nullptr;
}

// Takes over ep: on success it sits in the queue of basedataset and is recorded under wbh; on
// failure it has been destroyed, and the caller must not touch it again.
int local_checkin(const char *wbh, EnsP ep) {
    if (!inventory) inventory.emplace();
    Transfer &t = (*inventory)[wbh];
    if (transferExists(t)) {
        if (ep->control == &basedataset.q) {
            EnsP old = t.ens;
            // Cleared before the destruction, so that if this fails the entry no longer names an
            // ensemble and localhandle gives null for it.
            t.ens = nullptr;
            if (!TSdestroyEns(old, nullptr)) {
                TSdestroyEns(ep, nullptr);
                return 0;
            }
        }
    }
    if (!TSrequeueChemobj(reinterpret_cast<ChemobjP>(ep), &basedataset.q, -1, nullptr)) {
        TSdestroyEns(ep, nullptr);
        return 0;
    }
    t.ens = ep;
    t.flags = 0;
    // The local handle is kept as a copy, because transferExists needs it at a time when the
    // ensemble may be gone.
    std::snprintf(t.handle, sizeof t.handle, "%s", ep->handle);
    return 1;
}

// A null wbh clears the whole queue and inventory. A handle that is not in the inventory counts as
// success, as there is nothing to remove; without any inventory the result is 0.
int local_checkout(const char *wbh) {
    if (!inventory) return 0;
    if (!wbh) {
        TSscrapEnsembleQueue("queue0", 0);
        inventory.emplace();
        return 1;
    }
    auto it = inventory->find(wbh);
    if (it == inventory->end()) return 1;
    int ok = 1;
    if (transferExists(it->second)) ok = TSdestroyEns(it->second.ens, nullptr) ? 1 : 0;
    // The entry goes even when destroying the ensemble failed; the failure shows only in the
    // result.
    inventory->erase(it);
    return ok;
}

// To be called after the queue has changed, since the hook gets the present size and then the
// signed change: a checkin that brings the queue to 4 ensembles passes "4" and "1".
void qsize_changed(long change) {
    const std::string n = std::to_string(basedataset.q.n), c = std::to_string(change);
    TStrace(TRACE_RPC, "calling queue size change routine");
    if (TSexecuteProcIfKnown(50, "server_qsize", n.c_str(), c.c_str(), nullptr) == 0)
        std::fprintf(stderr, "Warning: `server_qsize' failed.\n");
}

// The order matters: the hook runs while the channel and the ensembles still exist, and the
// inventory is emptied after the dataset, whose ensembles it points to. The closedown itself hangs
// on a timer, so server_terminate_1_svc can still return its answer.
void TSterminateWorkbenchLink(void) {
    warnIfFailed(hook("server_terminate"), "server_terminate");
    if (callback_cl) clnt_destroy(callback_cl);
    callback_cl = nullptr;
    TSdestroyDataset(&basedataset, 0, nullptr);
    if (inventory) inventory.emplace();
    TSalarm(1, TSclosedownProgram, TSclosedownProgram);
    TStrace(TRACE_RPC, "termination sequence finished, destruction timer is loaded");
}

// ---- The procedures ----

int *server_startup_1_svc(Startup *s, svc_req *rq) {
    TStrace(TRACE_RPC, "answering startup request");
    // While a link is recorded, only the same workbench, known by its shandle, may start again;
    // another gets -2. The further codes are -3 for no callback channel, -1 for a failing script
    // and -4 for a failing window command.
    if (scurrent.callback_id && s->shandle != scurrent.shandle) return result(-2);
    std::free(scurrent.host);
    // This copies pointers, not texts, and the dispatcher frees the texts after the procedure.
    // Hence host is duplicated and the others are set to null; for the same reason the code below
    // reads the script and icons from s.
    scurrent = *s;
    scurrent.host = strdup(s->host ? s->host : "");
    scurrent.script = {0, nullptr};
    scurrent.iconbitmap = scurrent.iconlabel = nullptr;
    // Takes the program out of the port mapper, so that new clients no longer find it there; the
    // connection already open is not affected.
    pmap_unset(SERVERID, SERVERVERS);
    if (callback_cl) clnt_destroy(callback_cl);
    callback_cl = clnt_create(scurrent.host, scurrent.callback_id, scurrent.callback_version, "tcp");
    if (!callback_cl) return result(-3);
    timeval wait{WB_CALL_SECONDS, 0};
    // Sets the time limit for every later call on this channel, in place of the one given with the
    // call.
    clnt_control(callback_cl, CLSET_TIMEOUT, reinterpret_cast<char *>(&wait));
    TStrace(TRACE_RPC, "callback channel opened");

    Tcl_Interp *ip = interp();
    globcontrol.nopdefexport = 1;
    if (s->script.script_len > 0 && s->script.script_val) {
        // The script comes as counted bytes, and its last byte is overwritten to end the string.
        // The count must therefore include a closing byte: "exit" has to arrive with length 5, or
        // it would lose its t.
        s->script.script_val[s->script.script_len - 1] = '\0';
        if (Tcl_GlobalEval(ip, s->script.script_val) != TCL_OK) {
            std::fprintf(stderr, "corrupt script: %s\n", Tcl_GetStringResult(ip));
            return result(-1);
        }
        TStrace(TRACE_RPC, "script initialization finished");
    }
    globcontrol.nopdefexport = 0;

    Tcl_CmdInfo info;
    // Without Tk there is no wm command, and the icon data are ignored. The bitmap needs pinfo as
    // well.
    if (Tcl_GetCommandInfo(ip, "wm", &info)) {
        std::vector<std::string> cmds;
        if (!blank(s->iconbitmap) && Tcl_GetCommandInfo(ip, "pinfo", &info)) {
            cmds.push_back(std::string("pinfo define iconbm {") + s->iconbitmap + "}");
            cmds.push_back("wm iconbitmap . iconbm");
        }
        if (!blank(s->iconlabel)) {
            cmds.push_back(std::string("wm iconname . ") + s->iconlabel);
            cmds.push_back(std::string("wm title . ") + s->iconlabel);
        }
        for (const std::string &c : cmds)
            if (Tcl_GlobalEval(ip, c.c_str()) != TCL_OK) return result(-4);
    }
    TStrace(TRACE_RPC, "server icon transfer sequence finished");
    // All that can make the startup fail lies before this point. What follows can no longer change
    // the answer, so a failing server_connected hook only gives a warning.
    if (!replyEarly(rq, 1)) return nullptr;

    // Installed only once the startup has succeeded.
    globcontrol.prop_autoload_func = TSrequestPropertyDefinition;
    globcontrol.filter_autoload_func = TSrequestFilterDefinition;
    TStrace(TRACE_RPC, "server reply for startup sent");
    const std::string id = std::to_string(static_cast<long>(scurrent.callback_id)),
                      vers = std::to_string(static_cast<long>(scurrent.callback_version));
    warnIfFailed(hook("server_connected", scurrent.host, id.c_str(), vers.c_str()), "server_connected");
    TSreportPropertyChangesToClients(nullptr);
    TStrace(TRACE_RPC, "server changed props reported");
    TSrequestRemoteAction(nullptr, WB_NOMOREQUESTIONS);
    TStrace(TRACE_RPC, "server end of initialization request");
    return nullptr;
}

int *server_terminate_1_svc(void *, svc_req *) {
    TStrace(TRACE_RPC, "answering termination request");
    TSterminateWorkbenchLink();
    return result(1);
}

int *server_reset_1_svc(void *, svc_req *) {
    // Taken before the queue is emptied, because qsize_changed needs to know by how much it
    // shrank.
    const long n = static_cast<long>(basedataset.q.n);
    TStrace(TRACE_RPC, "answering reset request");
    warnIfFailed(hook("server_reset"), "server_reset");
    // If nothing was ever checked in, the queue is left alone and the reset only runs the hook.
    if (inventory) {
        if (!local_checkout(nullptr)) return result(0);
        qsize_changed(-n);
    }
    return result(1);
}

int *server_checkin_1_svc(char **wbh, svc_req *rq) {
    TStrace(TRACE_RPC, "answering checkin request wb handle %s", *wbh);
    // This 1 goes out before any data are read; the ensemble then arrives as a separate record on
    // the same connection.
    if (!replyEarly(rq, 1)) return result(0);
    EnsP ep = nullptr;
    {
        // The stream lives only in this block, so it is gone before the hooks run.
        CheckinStream s(rq->rq_xprt->xp_fd, globcontrol.server_maxrequest);
        // The data follow the reply at once; a workbench that sends nothing is not waited for
        // longer than for any answer of it.
        pollfd pf{rq->rq_xprt->xp_fd, POLLIN, 0};
        // A decoding record stream must be positioned with xdrrec_skiprecord before the first item
        // is read. poll gives 0 when the time runs out and a negative value on error; both end the
        // checkin.
        if (poll(&pf, 1, WB_CALL_SECONDS * 1000) <= 0 || !xdrrec_skiprecord(&s.xdr) || !xdr_fullens(&s.xdr, &ep) ||
            !ep)
            return result(0);
        TStrace(TRACE_RPC, "received ens local handle %s", ep->handle);
        if (!local_checkin(*wbh, ep)) return result(0);
        // Property slots follow the ensemble, each behind a tag: 0 means that the slot comes
        // directly, another value that a property definition precedes it, and -1 ends the list. So
        // 0, slot, 1, definition, slot, -1 brings two slots. A read error also ends the loop, and
        // the ensemble stays with the slots read so far.
        for (;;) {
            int tag = 0;
            if (!xdr_int(&s.xdr, &tag) || tag == -1) break;
            if (tag != 0) {
                PropStaticP ps = nullptr;
                if (!xdr_ps(&s.xdr, &ps, 0)) break;
            }
            if (TSreadBinPropSlot(&s.xdr, ep, nullptr) != 1) break;
        }
        // The rest of the record is not left for the transport.
        while (!s.done && xdrrec_skiprecord(&s.xdr) && !s.done) {
        }
    }
    // The hook may destroy the ensemble, so ep is not used after it. The saved handle is looked up
    // again below, and null is passed on if it no longer leads anywhere.
    char saved[sizeof ep->handle];
    std::snprintf(saved, sizeof saved, "%s", ep->handle);
    warnIfFailed(hook("server_checkin", saved), "server_checkin");
    qsize_changed(1);
    TSrequestRemoteAction(TSdecodeEnsHandle(nullptr, saved) ? saved : nullptr, WB_NOMOREQUESTIONS);
    TStrace(TRACE_RPC, "checkin request finished");
    return nullptr;
}

int *server_checkout_1_svc(char **wbh, svc_req *rq) {
    const char *lh = localhandle(*wbh);
    TStrace(TRACE_RPC, "answering checkout request");
    // An ensemble not held here needs no checkout, so the workbench gets success.
    if (!lh) return result(1);
    // A copy, because the text belongs to the inventory entry, which local_checkout erases.
    const std::string local = lh;
    warnIfFailed(hook("server_checkout", local.c_str()), "server_checkout");
    if (!local_checkout(*wbh)) return result(0);
    // Sent only after the ensemble has been removed, so that a failure can still be answered with
    // 0.
    if (!replyEarly(rq, 1)) return nullptr;
    qsize_changed(-1);
    TSrequestRemoteAction(nullptr, WB_NOMOREQUESTIONS);
    TStrace(TRACE_RPC, "checkout finished");
    return nullptr;
}

// Only acknowledges the request; the handle is decoded but not used.
int *server_structchange_1_svc(char **, svc_req *) {
    TStrace(TRACE_RPC, "answering structchange request");
    return result(1);
}

namespace {
// The outcome of the hook is ignored: the workbench gets 1 even if the hook failed or does not
// exist.
int *windowEvent(const char *what, const char *name) {
    TStrace(TRACE_RPC, "answering %s request", what);
    hook(name);
    return result(1);
}
}  // namespace

int *server_open_1_svc(void *, svc_req *) { return windowEvent("open", "server_wopen"); }
int *server_close_1_svc(void *, svc_req *) { return windowEvent("close", "server_wclose"); }
int *server_undo_1_svc(void *, svc_req *) { return windowEvent("undo", "server_undo"); }
int *server_raise_1_svc(void *, svc_req *) { return windowEvent("raise", "server_raise"); }

int *server_seqinit_1_svc(void *, svc_req *rq) {
    TStrace(TRACE_RPC, "answering seqinit request");
    // The answer leaves first, so the workbench's call does not last as long as the hook.
    if (!replyEarly(rq, 1)) return nullptr;
    warnIfFailed(hook("server_seqinit"), "server_seqinit");
    TSrequestRemoteAction(nullptr, WB_NOMOREQUESTIONS);
    return nullptr;
}

int *server_seqend_1_svc(void *, svc_req *rq) {
    if (!replyEarly(rq, 1)) return nullptr;
    TStrace(TRACE_RPC, "answering seqstart request");
    warnIfFailed(hook("server_seqend"), "server_seqend");
    TSrequestRemoteAction(nullptr, WB_NOMOREQUESTIONS);
    return nullptr;
}

// The hook chooses what to export by leaving an ensemble handle as its Tcl result. No hook or a
// blank result gives -5; a failed hook or an unknown handle gives -1.
int *server_export_1_svc(void *, svc_req *rq) {
    const int rc = hook("server_export");
    if (rc < 0) return result(-5);
    if (rc == 0) return result(-1);
    // Copied at once, as the next Tcl command may overwrite the interpreter's result.
    const std::string name = Tcl_GetStringResult(interp());
    if (blank(name.c_str())) return result(-5);
    EnsP ep = TSdecodeEnsHandle(nullptr, name.c_str());
    if (!ep) return result(-1);
    TStrace(TRACE_RPC, "answering wb export request for handle %s", name.c_str());
    // The answer is more than an int, so it is sent here and the null result keeps the dispatcher
    // from adding another.
    if (!svc_sendreply(rq->rq_xprt, reinterpret_cast<xdrproc_t>(xdr_exportReply), reinterpret_cast<char *>(&ep)))
        svcerr_systemerr(rq->rq_xprt);
    TStrace(TRACE_RPC, "wb export request finished");
    return nullptr;
}

// Only checks what the hook returned, an ensemble list and a property list as the first two words,
// and answers 1 if both are valid. Further words are ignored.
int *server_propexport_1_svc(void *, svc_req *) {
    TStrace(TRACE_RPC, "answering wb propexport request");
    const int rc = hook("server_propexport");
    if (rc < 0) return result(-5);
    if (rc == 0) return result(-1);
    Tcl_Interp *ip = interp();
    const std::string text = Tcl_GetStringResult(ip);
    std::vector<std::string> words;
    // For " ens0 prop" the first word runs from 1 to 5 and the second from 6 to the end; p then
    // becomes npos, for which the next search finds nothing, and the loop ends.
    for (size_t p = 0; (p = text.find_first_not_of(" \t\r\n\v", p)) != std::string::npos;) {
        size_t e = text.find_first_of(" \t\r\n\v", p);
        words.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        p = e;
    }
    if (words.size() < 2) return result(-5);
    if (Tcl_PropListSyntaxCheck(ip, words[1].c_str())) return result(-1);
    int n = 0;
    EnsP *ens = nullptr;
    if (Tcl_GetEnsList(ip, words[0].c_str(), &n, &ens) != TCL_OK) return result(-1);
    // The list was fetched only to see whether it is valid; the array is released here.
    std::free(ens);
    return result(1);
}

// ---- The dispatcher ----

void ensview_1(svc_req *rqstp, SVCXPRT *transp) {
    // Holds the decoded argument of whichever procedure is called. A procedure with a handle sees
    // its address as char **, startup as Startup *.
    union {
        Startup startup;
        char *handle;
    } argument;
    using Proc = int *(*)(void *, svc_req *);
    struct Entry {
        xdrproc_t filter;
        Proc proc;
    };
    const auto none = reinterpret_cast<xdrproc_t>(xdrNothing);
    const auto handle = reinterpret_cast<xdrproc_t>(xdr_wbhandle);
    // Indexed by procedure number, so the order is part of the protocol: 1 is startup, 4 checkin,
    // 14 propexport. A new procedure must go to the place of its number.
    static const Entry table[] = {
        {nullptr, nullptr},
        {reinterpret_cast<xdrproc_t>(xdr_Startup), reinterpret_cast<Proc>(server_startup_1_svc)},
        {none, server_terminate_1_svc},
        {none, server_reset_1_svc},
        {handle, reinterpret_cast<Proc>(server_checkin_1_svc)},
        {handle, reinterpret_cast<Proc>(server_checkout_1_svc)},
        {handle, reinterpret_cast<Proc>(server_structchange_1_svc)},
        {none, server_open_1_svc},
        {none, server_close_1_svc},
        {none, server_undo_1_svc},
        {none, server_export_1_svc},
        {none, server_raise_1_svc},
        {none, server_seqinit_1_svc},
        {none, server_seqend_1_svc},
        {none, server_propexport_1_svc},
    };
    const unsigned long proc = rqstp->rq_proc;
    // The customary null procedure, by which a client tests that the server answers. It is served
    // before the caller is checked.
    if (proc == 0) {
        svc_sendreply(transp, none, nullptr);
        return;
    }
    if (proc >= sizeof table / sizeof table[0]) {
        svcerr_noproc(transp);
        return;
    }
    if (!callerAllowed(transp)) {
        TStrace(TRACE_RPC, "workbench request %lu from a host not allowed refused", proc);
        svcerr_weakauth(transp);
        return;
    }
    // The filters allocate memory only where they find a null pointer and would write through any
    // other value. Zeroing also lets svc_freeargs clean up after a decode that stopped halfway.
    std::memset(&argument, 0, sizeof argument);
    const Entry &e = table[proc];
    if (!svc_getargs(transp, e.filter, reinterpret_cast<char *>(&argument))) {
        svcerr_decode(transp);
        svc_freeargs(transp, e.filter, reinterpret_cast<char *>(&argument));
        return;
    }
    int *res = e.proc(&argument, rqstp);
    // A null result means that the procedure has dealt with the answer itself, so nothing is sent
    // here.
    if (res && !svc_sendreply(transp, reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(res)))
        svcerr_systemerr(transp);
    // Frees the texts of the argument, so a procedure must have copied whatever it wants to keep.
    if (!svc_freeargs(transp, e.filter, reinterpret_cast<char *>(&argument))) {
        std::fprintf(stderr, "unable to free arguments");
        std::exit(1);
    }
}

void *rpcstart(void) {
    // Removes a registration left by an earlier run, which would otherwise make svc_register fail.
    pmap_unset(SERVERID, SERVERVERS);
    // RPC_ANYSOCK makes the library open a socket itself, and the zeros select its default buffer
    // sizes.
    SVCXPRT *transp = svctcp_create(RPC_ANYSOCK, 0, 0);
    if (!transp) {
        std::fprintf(stderr, "cannot create tcp service.");
        return nullptr;
    }
    if (!svc_register(transp, SERVERID, SERVERVERS, ensview_1, IPPROTO_TCP)) {
        std::fprintf(stderr, "unable to register (SERVERID, SERVERVERS, tcp).");
        svc_destroy(transp);
        return nullptr;
    }
    // The transport is returned as an untyped pointer; null tells the caller that the service
    // could not be set up.
    return transp;
}

}  // extern "C"
