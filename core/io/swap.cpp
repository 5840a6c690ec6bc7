/* Swap files: an idle ensemble written to a private per-process directory and its data freed,
 * read back on its next use. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <rpc/xdr.h>

#include "io/tsbinrec.h"
#include "io/tsswap.h"
#include "kvor.h"

namespace {

// The swap directory of this process, and the directories inherited from the processes this one
// was forked from: their files belong to them, so they are read but never removed here.
struct SwapState {
    std::string dir;
    pid_t owner = 0;
    std::vector<std::string> inherited;
    bool exit_hook = false;
};

SwapState &state() {
    static SwapState s;
    return s;
}

// A directory of a parent process is kept for reading; this process makes its own.
void adopt_after_fork(SwapState &s) {
    if (!s.dir.empty() && s.owner != getpid()) {
        s.inherited.push_back(s.dir);
        s.dir.clear();
        s.owner = 0;
    }
}

void remove_tree(const std::string &dir) {
    // Files and subdirectories; names beginning with "." stay, as TScleanDirectory leaves them.
    TScleanDirectory(dir.c_str(), "", "", 1, 1);
    rmdir(dir.c_str());
}

std::string path_in(const std::string &dir, EnsP ep) { return dir + "/" + ep->handle; }

bool handle_ok(EnsP ep) {
    // A handle names a file in the swap directory: it must be a plain name.
    return ep && ep->handle[0] && !strchr(ep->handle, '/') && strcmp(ep->handle, ".") != 0 &&
           strcmp(ep->handle, "..") != 0;
}

// The file an ensemble swapped out by this process or one it was forked from lies in; this
// process's own file first (it is always the newer one). Empty when there is none.
std::string existing_swap_file(EnsP ep, bool *own) {
    SwapState &s = state();
    adopt_after_fork(s);
    struct stat st {};
    if (!s.dir.empty()) {
        std::string p = path_in(s.dir, ep);
        if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            *own = true;
            return p;
        }
    }
    for (auto it = s.inherited.rbegin(); it != s.inherited.rend(); ++it) {
        std::string p = path_in(*it, ep);
        if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            *own = false;
            return p;
        }
    }
    return {};
}

void end_at_exit() { TSswapEnd(); }

}  // namespace

extern "C" {

/* Makes this process's swap directory: a fresh mkdtemp directory (mode 0700) below the temporary
 * directory, removed at exit by the process that made it. 1 when it was made. */
int TSswapInit(void) {
    SwapState &s = state();
    adopt_after_fork(s);
    if (!s.dir.empty()) return 1;
    std::string templ = std::string(TSgetCurrentTmpDir()) + "/tavrixXXXXXX";
    if (!mkdtemp(templ.data())) {
        TStrace(TRACE_BINIO, "cannot make swap directory below %s: %s", TSgetCurrentTmpDir(), strerror(errno));
        return 0;
    }
    s.dir = templ;
    s.owner = getpid();
    if (!s.exit_hook) {
        s.exit_hook = true;
        atexit(end_at_exit);
    }
    return 1;
}

/* Removes the swap directory with everything in it, when this process made it; a forked child
 * leaves its parent's directory alone. */
void TSswapEnd(void) {
    SwapState &s = state();
    if (s.dir.empty() || s.owner != getpid()) return;
    remove_tree(s.dir);
    s.dir.clear();
    s.owner = 0;
}

/* The swap file name of the ensemble ("directory/handle") in buffer of size bytes; the directory
 * is made first when needed. Null when it cannot be made, the handle is not a plain name or the
 * name does not fit. */
char *TSswapFileName(char *buffer, size_t size, EnsP ep) {
    if (!buffer || size == 0 || !handle_ok(ep) || !TSswapInit()) return nullptr;
    std::string p = path_in(state().dir, ep);
    if (p.size() + 1 > size) return nullptr;
    memcpy(buffer, p.c_str(), p.size() + 1);
    return buffer;
}

/* Writes the ensemble to its swap file (with the binary record magic first when magic is set)
 * and frees its data. The file is written, flushed and closed before anything is freed: a failed
 * write leaves the ensemble unchanged. 1, or 0. */
int TSswapEnsOut(EnsP ep, int magic, ErrorFuncP errf) {
    if (!ep) return 0;
    if (ep->status.swapout) return 1;
    char name[4096];
    if (!TSswapFileName(name, sizeof name, ep)) return 0;
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    FILE *fp = fdopen(fd, "wb");
    if (!fp) {
        close(fd);
        unlink(name);
        return 0;
    }
    XDR x{};
    xdrstdio_create(&x, fp, XDR_ENCODE);
    bool ok = true;
    if (magic && !TSwriteBinMagic(&x)) {
        TStrace(TRACE_BINIO, "ens %s swap-out FAILED in header", ep->handle);
        ok = false;
    }
    if (ok) {
        // Every slot is written, as the binary record writes them (both sections, forced): the
        // property data of the workbench link skips the slots that link has marked, and a swap
        // must bring back everything. The closing mark of the second section ends the record.
        ok = TSwriteBinConnectivity(&x, ep) && TSwriteBinProperties(&x, ep, 1, 1, errf) &&
             TSwriteBinProperties(&x, ep, 2, 1, errf);
        if (!ok) TStrace(TRACE_BINIO, "ens %s swap-out FAILED in body", ep->handle);
    }
    xdr_destroy(&x);
    // Buffered write errors show only here: the data goes only when the file is safely written.
    const bool flushed = fflush(fp) == 0;
    const bool closed = fclose(fp) == 0;
    if (ok && !(flushed && closed)) {
        TStrace(TRACE_BINIO, "ens %s swap-out FAILED in body", ep->handle);
        ok = false;
    }
    if (!ok) {
        unlink(name);
        return 0;
    }
    if (!TSdestroyEnsembleData(ep, errf)) {
        // Nothing of the ensemble is lost: the parts not released stay, the file goes.
        unlink(name);
        return 0;
    }
    TStrace(TRACE_BINIO, "ens %s swapped out", ep->handle);
    ep->status.swapout = 1;
    return 1;
}

/* Reads a swapped-out ensemble back from its swap file and removes the file. 1, or 0 with the
 * ensemble still swapped out and its file in place. */
int TSswapEnsIn(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    if (!ep->status.swapout) return 1;
    bool own = true;
    const std::string name = handle_ok(ep) ? existing_swap_file(ep, &own) : std::string();
    if (name.empty()) return 0;
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *fp = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!fp) {
        if (fd >= 0) close(fd);
        return 0;
    }
    // The record, its lists and its own list holding itself again; its links to dataset, reaction
    // and handle were never released.
    const auto status = ep->status;
    const int ok_init = TSinitEns(ep, errf);
    ep->status = status;
    XDR x{};
    xdrstdio_create(&x, fp, XDR_DECODE);
    const bool ok = ok_init && TSreadBinConnectivity(&x, ep, errf) == 1 && TSreadBinProps(&x, ep, 0, errf) == 1;
    xdr_destroy(&x);
    fclose(fp);
    if (!ok) {
        TStrace(TRACE_BINIO, "ens %s swap-in FAILED", ep->handle);
        TSdestroyEnsembleData(ep, errf);
        ep->status = status;
        return 0;
    }
    ep->status.swapout = 0;
    TStrace(TRACE_BINIO, "ens %s swapped in", ep->handle);
    // A file of a parent process stays for the parent.
    if (own) unlink(name.c_str());
    return 1;
}

/* Forgets the swap file of a swapped-out ensemble: clears the bit and removes the file (never one
 * of a parent process). 1 when there was nothing to delete or it was removed. */
int TSswapDelete(EnsP ep) {
    if (!ep || !ep->status.swapout) return 1;
    ep->status.swapout = 0;
    bool own = true;
    const std::string name = handle_ok(ep) ? existing_swap_file(ep, &own) : std::string();
    if (name.empty() || !own) return 1;
    return unlink(name.c_str()) == 0 ? 1 : 0;
}

}  // extern "C"
