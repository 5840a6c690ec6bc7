// Fuzz target for what a computation server reads from a client: the input arrives on a socket
// and is read as the server reads it, through a record stream with the server's size limit: the
// request record, then the structure record (connectivity and property slots) into an ensemble.
// With KVOR_COMPREQ_SEEDS set to a directory, the target writes seed inputs there first.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"
#include "props/propinternal.h"

namespace {

constexpr long kLimit = 1L << 16;  // the server's request size limit, smaller for speed

// Everything the other end of a socket pair has written.
std::vector<char> drain(int fd) {
    std::vector<char> out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
}

void writeSeeds(const char *dir) {
    const char *smiles[] = {"C", "c1ccccc1O", "[NH4+].[Cl-]"};
    int k = 0;
    for (const char *s : smiles) {
        for (int async = 0; async < 2; ++async) {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
            ServerStream st;
            TSopenServerStream(&st, sv[0], 0);
            ServerCompRequest req;
            TSinitServerRequest(&req);
            req.pname = strdup("E_FORMULA");
            req.host = strdup("127.0.0.1");
            req.user = strdup("fuzz");
            req.sessionkey = strdup("fuzz1");
            req.async = async;
            req.replyport = async ? 16530 : -1;
            EnsP ep = TScreateEns(nullptr, 0);
            TSaddAtomChain(static_cast<int>(strlen(s)), ep, nullptr);
            TSsetPropOutputStatus(ep, -1, 1, 1, nullptr, nullptr, nullptr);
            TSserverStreamWrite(&st);
            bool ok = xdr_ServerCompRequest(&st.xdr, &req) && xdrrec_endofrecord(&st.xdr, TRUE) &&
                      TSwriteBinConnectivity(&st.xdr, ep) && TSwriteBinProperties(&st.xdr, ep, 1, 0, nullptr) &&
                      TSwriteBinProperties(&st.xdr, ep, 2, 0, nullptr) && xdrrec_endofrecord(&st.xdr, TRUE);
            TScloseServerStream(&st);
            close(sv[0]);
            std::vector<char> bytes = drain(sv[1]);
            close(sv[1]);
            TSdestroyEns(ep, nullptr);
            TSfreeServerRequest(&req);
            if (!ok) continue;
            std::string path = std::string(dir) + "/seed" + std::to_string(k++);
            if (FILE *fp = fopen(path.c_str(), "wb")) {
                fwrite(bytes.data(), 1, bytes.size(), fp);
                fclose(fp);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    if (const char *dir = getenv("KVOR_COMPREQ_SEEDS")) writeSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 100000) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    int room = static_cast<int>(size) + 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(sv[0], data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    shutdown(sv[0], SHUT_WR);
    ServerStream st;
    TSopenServerStream(&st, sv[1], kLimit);
    ServerCompRequest req;
    TSinitServerRequest(&req);
    if (TSserverStreamRead(&st) && xdr_ServerCompRequest(&st.xdr, &req)) {
        EnsP ep = TScreateEns(nullptr, 0);
        if (ep && TSserverStreamRead(&st) && TSreadBinConnectivity(&st.xdr, ep, nullptr))
            TSreadBinProps(&st.xdr, ep, 0, nullptr);
        if (ep) TSdestroyEns(ep, nullptr);
    }
    TSfreeServerRequest(&req);
    TScloseServerStream(&st);
    close(sv[0]);
    close(sv[1]);
    return 0;
}
