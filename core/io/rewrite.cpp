/* Removing records from a file: the records that stay are copied into a new file beside it,
 * which takes the file's place only once it is complete. */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/tsfile.h"
#include "objects/tsglobal.h"

namespace {

// A file that grows past the process's file-size limit must fail the write, not end the process.
class IgnoreFileSizeSignal {
public:
    IgnoreFileSizeSignal() {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGXFSZ, &ign, &saved_);
    }
    ~IgnoreFileSizeSignal() { sigaction(SIGXFSZ, &saved_, nullptr); }
    IgnoreFileSizeSignal(const IgnoreFileSizeSignal &) = delete;
    IgnoreFileSizeSignal &operator=(const IgnoreFileSizeSignal &) = delete;

private:
    struct sigaction saved_ {};
};

// The new file while it is written: removed again unless it took the old one's place.
struct NewFile {
    std::string path;
    FILE *fp = nullptr;
    bool placed = false;
    ~NewFile() {
        if (fp) fclose(fp);
        if (!placed && !path.empty()) unlink(path.c_str());
    }
};

bool rewritable(const FileInfo *fi) {
    const FileSkipFunc skip = filetab[fi->fmt].skip_function;
    return skip && skip != FILEFUNC_UNSET(FileSkipFunc);
}

// The handle goes on with the file under its name: a new channel, the handle's own settings.
int follow(FileInfo *fi, ErrorFuncP errf) {
    const std::string name = fi->name;
    FileInfo *fresh = TSopenFile(name.c_str(), "a", nullptr, 0, errf);
    if (!fresh) return 0;
    if (fresh->fmt != fi->fmt && !TSsetFileFormat(fresh, fi->fmt, errf)) {
        TScloseFile(fresh, 0);
        return 0;
    }
    TStransferFileData(fi, fresh);
    /* fresh now holds the old channel and the settings: the settings come back. */
    std::swap(fi->fsubtype, fresh->fsubtype);
    std::swap(fi->readhint, fresh->readhint);
    std::swap(fi->writehint, fresh->writehint);
    std::swap(fi->process, fresh->process);
    std::swap(fi->version, fresh->version);
    std::swap(fi->coding, fresh->coding);
    std::swap(fi->fieldnames, fresh->fieldnames);
    std::swap(fi->timeout, fresh->timeout);
    std::swap(fi->jst_reversal, fresh->jst_reversal);
    std::swap(fi->maildata, fresh->maildata);
    std::swap(fi->wwwdata, fresh->wwwdata);
    std::swap(fi->qtable_callback_func, fresh->qtable_callback_func);
    std::swap(fi->qtable_auxinfo, fresh->qtable_auxinfo);
    std::swap(fi->openmode, fresh->openmode);
    fi->flags |= fresh->flags & FILEFLAG_SCRATCH;
    fi->lock = 0;
    if (fresh->lock && lockf(fileno(fi->fp), F_TLOCK, 0) == 0) fi->lock = 1;
    TScloseFile(fresh, 0);
    return 1;
}

}  // namespace

extern "C" {

/* Removes the records numbered in recnos (from 1, any order, repeats once) from a plain local file
 * open for writing. The records that stay are copied unchanged through the format's skip function
 * into a new file in the same directory, which replaces the file only when it is complete, so a
 * failure (a full disk, a read error) leaves the file as it was. The handle then stands at the end
 * of the new file and keeps its settings. The number of records removed, or -1 on failure. */
long TSdeleteFileRecords(FileInfo *fi, const unsigned long *recnos, int n, ErrorFuncP errf) {
    if (!fi) return -1;
    if (!fi->writable) return TSerror(errf, 40, fi->name ? fi->name : ""), -1;
    if ((fi->flags & FILEFLAG_COMPRESSED) || fi->gzfile) return TSerror(errf, 54), -1;
    if (fi->fspecial != FSPEC_NORMAL || !fi->rewindable || !fi->name || !fi->fp) return TSerror(errf, 206), -1;
    if (!rewritable(fi) || fi->ptr_fp || fi->indexinfo) return TSerror(errf, 25, "Record deletion"), -1;
    std::vector<unsigned long> drop(recnos, recnos + std::max(n, 0));
    std::sort(drop.begin(), drop.end());
    drop.erase(std::unique(drop.begin(), drop.end()), drop.end());
    if (drop.empty()) return 0;
    if (!TSflushFile(fi) || fflush(fi->fp) != 0) return TSerror(errf, 39, fi->status.lc, static_cast<long>(fi->status.rc)), -1;

    FileInfo *in = TSopenFile(fi->name, "r", nullptr, 0, errf);
    if (!in) return -1;
    struct InGuard {
        FileInfo *f;
        ~InGuard() { TScloseFile(f, 0); }
    } inGuard{in};
    if (in->fmt != fi->fmt && !TSsetFileFormat(in, fi->fmt, errf)) return -1;
    in->readhint = fi->readhint;

    const std::string name = fi->name;
    const size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    NewFile out;
    std::string tmpl = dir + (dir.back() == '/' ? "" : "/") + "." + base + ".XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return TSerror(errf, 2, tmpl.c_str(), "writing"), -1;
    out.path = tmpl;
    struct stat st {};
    if (fstat(fileno(fi->fp), &st) == 0) fchmod(fd, st.st_mode & 07777);
    out.fp = fdopen(fd, "w");
    if (!out.fp) {
        close(fd);
        return TSerror(errf, 2, tmpl.c_str(), "writing"), -1;
    }
    FileInfo *copy = TSopenFile("uSeOuTpUt", "w", out.fp, 0, errf);
    if (!copy) return -1;
    struct CopyGuard {
        FileInfo *f;
        ~CopyGuard() { TScloseFile(f, 0); }
    } copyGuard{copy};

    IgnoreFileSizeSignal nosignal;
    long removed = 0;
    for (unsigned long rec = 1;; ++rec) {
        const bool dropped = std::binary_search(drop.begin(), drop.end(), rec);
        if (!TSskipFile(in, nullptr, 0, dropped ? nullptr : copy)) {
            if (ferror(out.fp)) return TSerror(errf, 39, in->status.lc, static_cast<long>(rec)), -1;
            if (in->status.eof && !in->status.error) break;
            return TSerror(errf, 29, in->status.lc, static_cast<long>(rec)), -1;
        }
        if (ferror(out.fp)) return TSerror(errf, 39, in->status.lc, static_cast<long>(rec)), -1;
        if (dropped) ++removed;
    }
    if (!removed) return 0;
    const bool written = fflush(out.fp) == 0 && !ferror(out.fp) && fsync(fileno(out.fp)) == 0;
    const bool closed = fclose(out.fp) == 0;
    out.fp = nullptr;
    if (!written || !closed) return TSerror(errf, 39, in->status.lc, static_cast<long>(in->status.rc)), -1;
    if (rename(out.path.c_str(), name.c_str()) != 0) {
        TScustomError(errf, ERRLEV_FATAL, "Cannot replace file %s: %s", name.c_str(), strerror(errno));
        return -1;
    }
    out.placed = true;
    if (!follow(fi, errf)) return -1;
    return removed;
}

}  // extern "C"
