// The wire of remote computation: the request record and its codec, the status names, and the
// socket and record-stream helpers that the client and the server share.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "db/tsnet.h"
#include "io/tsxdr.h"
#include "objects/tserror.h"
#include "objects/tsutil.h"

namespace {

// Moves a computation request between client and server as XDR records over a connected socket.
// TSopenServerStream binds a ServerStream to a descriptor, and the record layer calls streamRead
// and streamWrite with that same object as handle, so it must keep its address while open.
// TSserverStreamRead and TSserverStreamWrite set the direction before a message, and
// xdr_ServerCompRequest uses one field sequence for both. Closing the stream leaves the socket
// open; TScloseSocket ends that separately.
constexpr const char *kStatusNames[] = {
    "SV_OK",         "SV_BADHEADER", "SV_BADHOST",    "SV_BADPEER",      "SV_BADFUNC",  "SV_NOTSERVING",
    "SV_BADPASSWD",  "SV_BADACCESS", "SV_NOMEM",      "SV_BADSTRUCTURE", "SV_BADAUTH",  "SV_COMPFAILED",
    "SV_NOCONTACT",  "SV_INCOMPLETE", "SV_OVERLOAD",  "SV_BADSIGNATURE"};

// A text field added to the request must be listed here, or TSfreeServerRequest leaks it. The
// table has ten entries, so index 10 gives null and ends the loop there.
char **texts(ServerCompRequest *r, int i) {
    char **all[] = {&r->pname,  &r->parameters, &r->user,       &r->email,    &r->host,
                    &r->passwd, &r->account,    &r->handle,     &r->sessionkey, &r->signature};
    return i < static_cast<int>(sizeof all / sizeof all[0]) ? all[i] : nullptr;
}

// The record stream's transfers. Reads take what the socket has, up to the stream's limit;
// the end of the input and a read beyond the limit are failures.
int streamRead(void *handle, void *buf, int count) {
    auto *s = static_cast<ServerStream *>(handle);
    if (count <= 0) return 0;
    // The limit counts the bytes of the whole stream, not of one record; zero means none. With
    // limit 1000 and 900 used, a read of 4000 asks for 100, and the next one fails.
    if (s->limit > 0) {
        long room = s->limit - s->used;
        if (room <= 0) return -1;
        if (count > room) count = static_cast<int>(room);
    }
    for (;;) {
        ssize_t n = recv(s->fd, buf, static_cast<size_t>(count), 0);
        if (n > 0) {
            s->used += n;
            return static_cast<int>(n);
        }
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

// Writes everything; a peer that has gone away fails the write without a signal.
int streamWrite(void *handle, void *buf, int count) {
    auto *s = static_cast<ServerStream *>(handle);
    const char *p = static_cast<const char *>(buf);
    int left = count;
    while (left > 0) {
        ssize_t n = send(s->fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A part-sent buffer also counts as failed, because the record layer can't resume in its
        // middle.
        if (n <= 0) return -1;
        p += n;
        left -= static_cast<int>(n);
    }
    return count;
}

bool sameNoCase(const char *a, const std::string &b) { return a && strcasecmp(a, b.c_str()) == 0; }

}  // namespace

extern "C" {

// Overwrites the text pointers without freeing them, so it is for a fresh record; a filled one
// goes through TSfreeServerRequest.
void TSinitServerRequest(ServerCompRequest *req) {
    if (!req) return;
    std::memset(req, 0, sizeof *req);
    req->reqversion = SV_REQUEST_VERSION;
    req->replyport = -1;
}

void TSfreeServerRequest(ServerCompRequest *req) {
    if (!req) return;
    for (int i = 0; char **t = texts(req, i); ++i) {
        std::free(*t);
        *t = nullptr;
    }
    // Resetting leaves null texts, so the record can be freed again or decoded into.
    TSinitServerRequest(req);
}

// The order of the fields is the wire format, and both ends must change together. On failure the
// texts decoded so far stay in the request for the caller to free.
bool_t xdr_ServerCompRequest(XDR *xdrs, ServerCompRequest *req) {
    if (!xdrs || !req) return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        TSfreeServerRequest(req);
        // Freeing through XDR also releases the record itself, so this suits only one from the
        // heap; a local one needs TSfreeServerRequest.
        std::free(req);
        return TRUE;
    }
    // Decoding frees the old texts first, so the request must have been initialised; stray
    // pointers would be freed here.
    if (xdrs->x_op == XDR_DECODE) TSfreeServerRequest(req);
    // Encoding stamps the time into the caller's own request, so sending changes it.
    if (xdrs->x_op == XDR_ENCODE) req->t = static_cast<unsigned long>(std::time(nullptr));
    u_long t = req->t;
    bool_t async = req->async ? TRUE : FALSE;
    if (!xdr_int(xdrs, &req->reqversion) || !xdr_zstring(xdrs, &req->pname) ||
        !xdr_zstring(xdrs, &req->parameters) || !xdr_zstring(xdrs, &req->user) ||
        !xdr_zstring(xdrs, &req->email) || !xdr_zstring(xdrs, &req->host) || !xdr_zstring(xdrs, &req->passwd) ||
        !xdr_zstring(xdrs, &req->account) || !xdr_int(xdrs, &req->replyport) ||
        !xdr_zstring(xdrs, &req->handle) || !xdr_zstring(xdrs, &req->sessionkey) ||
        !xdr_zstring(xdrs, &req->signature) || !xdr_u_long(xdrs, &t) || !xdr_bool(xdrs, &async) ||
        !xdr_uint8(xdrs, &req->hash) || !xdr_long(xdrs, &req->hostid) || !xdr_int(xdrs, &req->priority) ||
        !xdr_long(xdrs, &req->tan) || !xdr_long(xdrs, &req->pin))
        return FALSE;
    req->t = t & 0xffffffffUL;
    req->async = async ? 1 : 0;
    return TRUE;
}

const char *TSserverStatusName(int status) {
    // The status is the index into the table, whose order must follow the SV_ codes: 15 is the
    // last name and 16 gives "unknown".
    if (status < 0 || status >= static_cast<int>(sizeof kStatusNames / sizeof kStatusNames[0])) return "unknown";
    return kStatusNames[status];
}

int TSwaitSocket(int fd, int seconds, ErrorFuncP errf) {
    // The deadline is fixed once, so that waits broken off by signals don't add up to more than
    // the seconds asked.
    const long deadline = static_cast<long>(std::time(nullptr)) + seconds;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        long left = deadline - static_cast<long>(std::time(nullptr));
        if (left < 0) left = 0;
        int rc = poll(&p, 1, static_cast<int>(left * 1000));
        if (rc < 0 && errno == EINTR) continue;
        // A hangup or socket error also ends the poll with a positive count; the read that follows
        // finds out.
        if (rc > 0) {
            TStrace(TRACE_SERVER, "response data available");
            return 1;
        }
        // The socket is closed on timeout and error, but through a copy: the caller's variable
        // keeps a number it must no longer use or close.
        int copy = fd;
        if (rc == 0) {
            TStrace(TRACE_SERVER, "socket timeout");
            TSerror(errf, 153, seconds);
            TScloseSocket(&copy);
            return 0;
        }
        TStrace(TRACE_SERVER, "socket error");
        TSerror(errf, 153, seconds);
        TScloseSocket(&copy);
        return -1;
    }
}

// The result lives in static storage: the caller must not free it, and the next successful lookup
// overwrites it.
struct hostent *TSgethostbyname(const char *name) {
    static hostent entry;
    static std::string official;
    static std::vector<std::string> addresses;
    static std::vector<char *> addrptrs;
    static char *noaliases[] = {nullptr};
    if (!name || !*name) return nullptr;
    const std::string full = name;
    const size_t dot = full.find('.');
    // For "node.lab" this is "node"; a name without a dot leaves it empty, and only the full name
    // is compared.
    const std::string first = dot == std::string::npos ? std::string() : full.substr(0, dot);
    hostent *found = nullptr;
    sethostent(0);
    while (hostent *h = gethostent()) {
        if (!h->h_name || strcasecmp(h->h_name, "localhost") == 0) continue;
        bool match = sameNoCase(h->h_name, full) || (!first.empty() && sameNoCase(h->h_name, first));
        for (char **a = h->h_aliases; !match && a && *a; ++a)
            match = sameNoCase(*a, full) || (!first.empty() && sameNoCase(*a, first));
        if (!match || h->h_addrtype != AF_INET) continue;
        official = h->h_name;
        addresses.clear();
        for (char **a = h->h_addr_list; a && *a; ++a) addresses.emplace_back(*a, static_cast<size_t>(h->h_length));
        addrptrs.clear();
        // Pointers are taken only when the list is complete, since a growing vector moves its
        // strings.
        for (std::string &a : addresses) addrptrs.push_back(a.data());
        addrptrs.push_back(nullptr);
        entry.h_name = official.data();
        entry.h_aliases = noaliases;
        entry.h_addrtype = AF_INET;
        entry.h_length = h->h_length;
        entry.h_addr_list = addrptrs.data();
        found = &entry;
        break;
    }
    endhostent();
    TStrace(TRACE_SERVER, "returning %s hostent for localhost", found ? "non-null" : "NULL");
    return found;
}

void TScloseSocket(int *fd) {
    if (!fd || *fd < 0) return;
    // With lingering off, close returns at once and the system still tries to deliver what is
    // queued.
    linger off{0, 0};
    setsockopt(*fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    close(*fd);
    *fd = -1;
}

void TSopenServerStream(ServerStream *s, int fd, long limit) {
    s->fd = fd;
    s->limit = limit;
    s->used = 0;
    xdrrec_create(&s->xdr, SV_STREAM_BUFFER, SV_STREAM_BUFFER, reinterpret_cast<char *>(s), streamRead, streamWrite);
    s->xdr.x_op = XDR_ENCODE;
}

int TSserverStreamRead(ServerStream *s) {
    s->xdr.x_op = XDR_DECODE;
    // Skips to the start of the next record, which the record layer needs before the first one
    // too; an unread rest is dropped.
    return xdrrec_skiprecord(&s->xdr) ? 1 : 0;
}

void TSserverStreamWrite(ServerStream *s) { s->xdr.x_op = XDR_ENCODE; }

void TScloseServerStream(ServerStream *s) {
    if (!s) return;
    // Frees the buffers without flushing them, so a message must first be ended with
    // xdrrec_endofrecord.
    XDR_DESTROY(&s->xdr);
}

}  // extern "C"
