// RPC in the Tcl event loop: the host's RPC service and the reply port of asynchronous
// computations are served from Tcl file handlers, so the interpreter keeps running while requests
// and results arrive; while e-mail requests wait, a timer reads their replies from the mailbox
// when it changes. Also the library's stubs of the workbench callback program and of the
// checkout registry, which only report success.
#include <errno.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <rpc/rpc.h>
#include <rpc/pmap_clnt.h>

#include "tsinterface.h"

// The host program supplies the RPC start and the program number and version; a plain Tcl
// application that loads the library has none of them.
extern "C" {
extern unsigned long SERVERID __attribute__((weak));
extern unsigned long SERVERVERS __attribute__((weak));
void *rpcstart(void) __attribute__((weak));
}

namespace {

constexpr int kDescriptors = 256;  // RPC descriptors looked at

void fileEvent(ClientData data, int) { TSrpcHandler(static_cast<int>(reinterpret_cast<intptr_t>(data))); }

// The watch of the reply mailbox: armed while e-mail requests wait.
constexpr int kMailWatchMs = 1000;
struct MailWatch {
    Tcl_TimerToken timer = nullptr;
    time_t mtime = 0;
    off_t size = -1;
};
MailWatch mailWatch;

void mailTick(ClientData) {
    mailWatch.timer = nullptr;
    if (TSpendingEmailRequests() == 0) return;
    struct stat st;
    if (stat(TSreplyMailbox(), &st) == 0 && (st.st_mtime != mailWatch.mtime || st.st_size != mailWatch.size)) {
        // a change that lands within the second of the last look is seen by the next one
        if (TSreadEmailComputationReplies(nullptr) >= 0 && st.st_mtime < time(nullptr)) {
            mailWatch.mtime = st.st_mtime;
            mailWatch.size = st.st_size;
        }
    }
    if (TSpendingEmailRequests() > 0) mailWatch.timer = Tcl_CreateTimerHandler(kMailWatchMs, mailTick, nullptr);
}

unsigned long programId() { return &SERVERID ? SERVERID : 1000000000UL; }
unsigned long programVersion() { return &SERVERVERS ? SERVERVERS : 1UL; }

}  // namespace

extern "C" {

void TSsetupInputHandler(int fd) {
    if (fd < 0) return;
    Tcl_CreateFileHandler(fd, TCL_READABLE, fileEvent, reinterpret_cast<ClientData>(static_cast<intptr_t>(fd)));
}

void TSsetupMailReplyWatch(void) {
    if (!mailWatch.timer) mailWatch.timer = Tcl_CreateTimerHandler(kMailWatchMs, mailTick, nullptr);
}

int TSsetupRpcFileHandlers(void) {
    for (int fd = 0; fd < kDescriptors && fd < FD_SETSIZE; ++fd)
        if (FD_ISSET(fd, &svc_fdset)) TSsetupInputHandler(fd);
    globcontrol.rpcstatus++;
    return 1;
}

int TSrpcStart(void) {
    if (globcontrol.rpcstatus) TSrpcStop();
    globcontrol.rpcchannel = rpcstart ? static_cast<SVCXPRT *>(rpcstart()) : nullptr;
    if (!globcontrol.rpcchannel) return 0;
    TSsetupRpcFileHandlers();
    return 1;
}

int TSrpcStop(void) {
    for (int fd = 0; fd < kDescriptors && fd < FD_SETSIZE; ++fd) {
        if (!FD_ISSET(fd, &svc_fdset)) continue;
        Tcl_DeleteFileHandler(fd);
        close(fd);
        FD_CLR(fd, &svc_fdset);
    }
    svc_unregister(programId(), programVersion());
    if (globcontrol.rpcchannel) {
        svc_destroy(globcontrol.rpcchannel);
        pmap_unset(programId(), programVersion());
        globcontrol.rpcchannel = nullptr;
    }
    globcontrol.rpcstatus = 0;
    return 1;
}

int svc_run_once(long seconds, long microseconds) {
    globcontrol.sync_from_server = 0;
    timeval timeout{seconds, microseconds};
    bool taken = false;
    for (;;) {
        fd_set ready = svc_fdset;
        int top = svc_maxfd;
        const int async = globcontrol.asyncfd;
        if (async >= 0 && async < FD_SETSIZE) {
            FD_SET(async, &ready);
            if (async > top) top = async;
        }
        timeval wait = timeout;
        int n = select(top + 1, &ready, nullptr, nullptr, &wait);
        if (n < 0) return errno == EBADF ? 1 : 0;
        if (n == 0) {
            if (taken) {
                TStrace(TRACE_SERVER, "server select timeout");
                return 3;
            }
            TStrace(TRACE_RPC, "rpc select timeout");
            return 1;
        }
        if (async >= 0 && async < FD_SETSIZE && FD_ISSET(async, &ready)) {
            TStrace(TRACE_SERVER, "process async propcomp server callback");
            TSprocessServerReply(async, nullptr);
            taken = true;
            timeout = timeval{0, 10000};
            continue;
        }
        svc_getreqset(&ready);
        if (globcontrol.sync_from_server) {
            TStrace(TRACE_RPC, "early exit from RPC select - no more questions msg received");
            globcontrol.sync_from_server = 0;
            return 2;
        }
        taken = false;
        timeout = timeval{seconds, microseconds};
    }
}

int TSrpcHandler(int fd) {
    if (fd == globcontrol.asyncfd) return svc_run_once(0, 10000);
    if (fd < 0 || fd >= FD_SETSIZE) return 1;
    fd_set one;
    FD_ZERO(&one);
    FD_SET(fd, &one);
    svc_getreqset(&one);
    if (globcontrol.rpcstatus == 1) {
        TSsetupRpcFileHandlers();
        return svc_run_once(1, 0);
    }
    return 1;
}

// ---- Stubs: the workbench keeps its own registry and serves its own callback program ----

int TSinitRpcCheckoutRegistry(void *) { return 1; }
int rpc_register_server(void) { return 1; }
int rpc_unregister_server(void) { return 1; }
int rpc_server_died(void) { return 1; }
int rpc_unregister_ep(EnsP) { return 1; }
int rpc_terminate_all_servers(void) { return 1; }
int prepare_callback(void) { return 1; }
int close_callback(void) { return 1; }
bool_t xdr_enspart(XDR *, void *) { return 1; }

#define KV_CALLBACK_STUB(name)                \
    int *name(Kvorrequest *, struct svc_req *) { \
        static int result = 0;                \
        return &result;                       \
    }
KV_CALLBACK_STUB(request_pdata_from_wb_1_svc)
KV_CALLBACK_STUB(request_pdef_from_wb_1_svc)
KV_CALLBACK_STUB(request_action_from_wb_1_svc)
KV_CALLBACK_STUB(request_ensexport_to_wb_1_svc)
KV_CALLBACK_STUB(request_filter_from_wb_1_svc)
KV_CALLBACK_STUB(request_propexport_to_wb_1_svc)
KV_CALLBACK_STUB(request_pdefexport_to_wb_1_svc)
#undef KV_CALLBACK_STUB

}  // extern "C"
