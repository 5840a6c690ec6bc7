/* Test helpers of remote computation: loopback sockets on free ports, string-valued definitions
 * read from a definition file, ensembles made from SMILES, and the raw exchange of one request. */
#ifndef KVOR_TESTS_REMOTE_FIXTURE_H
#define KVOR_TESTS_REMOTE_FIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tsinterface.h"

namespace remote_test {

/* A listening socket on a free loopback port. */
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        listen(fd, 64);
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    ~Listener() { close(fd); }
};

/* A free port: bound once and let go. */
inline int freePort() {
    Listener l;
    return l.port;
}

/* A connection to a loopback port, from the given local address when one is given; -1. */
inline int connectTo(int port, const char *from = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        inet_pton(AF_INET, from, &own.sin_addr);
        bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Writes a definition file; 1 when the registry took it. */
inline int readDefinition(const std::string &text) {
    char path[] = "/tmp/kvor_remote_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 0;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    int rc = ok ? TSreadPropDefinitionFile(nullptr, path, 0, nullptr) : 0;
    unlink(path);
    return rc;
}

/* The text of a string-valued ensemble property of the given function type. */
inline std::string definitionText(const char *name, const char *functype, int port, const std::string &more = "") {
    return std::string("# test Property Definition\nNAME ") + name + "\nVALTYPE string\nATTACHMENT ens\nFUNCTYPE " +
           functype + "\nHOST localhost\nPORT " + std::to_string(port) + "\nACCESS free\nTIMEOUT 3\n" + more;
}

/* One synchronous request written by hand on a connected socket: the header (the first status
 * is read by finish), the structure of ep. */
struct RawRequest {
    ServerStream s{};
    int fd = -1;
    explicit RawRequest(int socket) : fd(socket) { TSopenServerStream(&s, fd, 0); }
    RawRequest(const RawRequest &) = delete;
    RawRequest &operator=(const RawRequest &) = delete;
    ~RawRequest() {
        TScloseServerStream(&s);
        if (fd >= 0) close(fd);
    }
    bool header(const char *pname, const char *host = "127.0.0.1") {
        ServerCompRequest req;
        TSinitServerRequest(&req);
        req.pname = strdup(pname);
        req.host = strdup(host);
        req.user = strdup("tester");
        TSserverStreamWrite(&s);
        bool ok = xdr_ServerCompRequest(&s.xdr, &req) && xdrrec_endofrecord(&s.xdr, TRUE);
        TSfreeServerRequest(&req);
        return ok;
    }
    bool structure(EnsP ep) {
        TSserverStreamWrite(&s);
        return TSsetPropOutputStatus(ep, -1, 1, 1, nullptr, nullptr, nullptr) &&
               TSwriteBinConnectivity(&s.xdr, ep) && TSwriteBinProperties(&s.xdr, ep, 1, 0, nullptr) &&
               TSwriteBinProperties(&s.xdr, ep, 2, 0, nullptr) && xdrrec_endofrecord(&s.xdr, TRUE);
    }
    /* The next status, -1 when none came within the seconds. */
    int status(int seconds = 30) {
        if (TSwaitSocket(fd, seconds, nullptr) != 1) {
            fd = -1;
            return -1;
        }
        enum_t st = -1;
        if (!TSserverStreamRead(&s) || !xdr_enum(&s.xdr, &st)) return -1;
        return st;
    }
    /* After a status SV_OK: the slot read into ep. */
    bool slot(EnsP ep) { return TSreadBinPropSlot(&s.xdr, ep, nullptr) == 1; }
};

}  // namespace remote_test

#endif
