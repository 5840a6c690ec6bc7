/* Handles from handles: a second reader on the same file, and switching a file between reading
 * and writing. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvor.h"

namespace {

char *copyText(const char *s) { return s ? strdup(s) : nullptr; }

bool isPlainFile(const FileInfo *fi) {
    return fi->fp && fi->fspecial == FSPEC_NORMAL && !fi->gzfile && fi->splice_pid <= 0 &&
           !(fi->flags & FILEFLAG_COMPRESSED);
}

bool isNetworkStream(const FileInfo *fi) { return fi->fspecial == FSPEC_FTPSTREAM || fi->fspecial == FSPEC_INTERNET; }

// The stream of a plain file with the access a switch needs. A stream opened without it is
// replaced by one opened anew on the same file (same device and inode), at the same byte; false,
// with the handle as it was, when that cannot be done.
bool ensureAccess(FileInfo *fi, bool writing, ErrorFuncP errf) {
    const int fd = fileno(fi->fp);
    const int acc = fcntl(fd, F_GETFL) & O_ACCMODE;
    if (acc == O_RDWR || (writing ? acc == O_WRONLY : acc == O_RDONLY)) return true;
    struct stat was {}, now {};
    const int nfd = fi->name ? open(fi->name, O_RDWR | O_CLOEXEC | O_NOFOLLOW) : -1;
    if (nfd < 0 || fstat(fd, &was) != 0 || fstat(nfd, &now) != 0 || was.st_dev != now.st_dev ||
        was.st_ino != now.st_ino) {
        if (nfd >= 0) close(nfd);
        TSerror(errf, 2, fi->name ? fi->name : "", TSnameOfFileOpenMode(writing ? "w" : "r"));
        return false;
    }
    FILE *nfp = fdopen(nfd, "r+");
    if (!nfp) {
        close(nfd);
        TSerror(errf, 2, fi->name ? fi->name : "", TSnameOfFileOpenMode(writing ? "w" : "r"));
        return false;
    }
    fflush(fi->fp);
    const long here = ftell(fi->fp);
    fclose(fi->fp);
    fi->fp = nfp;
    if (here > 0) fseek(nfp, here, SEEK_SET);
    return true;
}

// Opens the handle's source again with mode and moves the new channel into it.
int reopenInto(FileInfo *fi, const char *name, const char *mode, ErrorFuncP errf) {
    FileInfo *fresh = TSopenFile(name, mode, nullptr, 0, errf);
    if (!fresh) return 0;
    TStransferFileData(fi, fresh);
    TScloseFile(fresh, 1);
    return 1;
}

void resetStatus(FileInfo *fi) {
    fi->status.rc = 1;
    fi->status.lc = 0;
    fi->status.eof = 0;
    fi->status.error = 0;
    fi->status.eor = EOR_REACTION;
    if (fi->fp) clearerr(fi->fp);
}

void setMode(FileInfo *fi, const char *mode) { snprintf(fi->openmode, sizeof fi->openmode, "%s", mode); }

long currentSize(FileInfo *fi) {
    struct stat st {};
    return fi->fp && fstat(fileno(fi->fp), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

void copyHints(FileInfo *dup, const FileInfo *fi) {
    free(dup->writehint.positive_list);
    free(dup->writehint.negative_list);
    free(dup->writehint.eolchars);
    dup->readhint = fi->readhint;
    dup->writehint = fi->writehint;
    dup->writehint.positive_list = copyText(fi->writehint.positive_list);
    dup->writehint.negative_list = copyText(fi->writehint.negative_list);
    dup->writehint.eolchars = copyText(fi->writehint.eolchars);
}

}  // namespace

extern "C" {

/* Flushes the channel: a zlib channel with a partial flush, any other stream plainly. 1, 0 for
 * no handle. */
int TSflushFile(FileInfo *fi) {
    if (!fi) return 0;
    if (fi->gzfile) gzflush(fi->gzfile, Z_PARTIAL_FLUSH);
    else if (fi->fp) fflush(fi->fp);
    return 1;
}

/* A second reader on the same file, at the same record (a file read through an index file starts
 * at the index's first record), with copies of the hints, mail and URL data. Output files and
 * pipes cannot be duplicated (error 70). Null on failure. */
FileInfo *TSdupFile(FileInfo *fi, ErrorFuncP errf) {
    if (!fi) return nullptr;
    // An output file: opened for writing or appending (an existing file appended to keeps the
    // system mode "r+", so the direction decides).
    const bool output = fi->openmode[0] == 'w' || fi->openmode[0] == 'a' || (fi->writable && !fi->readable);
    if (output || fi->fspecial == FSPEC_POPEN) {
        TSerror(errf, 70);
        return nullptr;
    }
    const bool indexed = fi->indexinfo && fi->indexinfo->idxfile;
    FileInfo *dup = TSopenFile(indexed ? fi->indexinfo->idxfile : fi->name, fi->openmode, nullptr, fi->mfp != nullptr, errf);
    if (!dup) return nullptr;
    if (!indexed && !TSpositionFile(dup, fi->status.rc, errf)) {
        TScloseFile(dup, 1);
        return nullptr;
    }
    copyHints(dup, fi);
    free(dup->process);
    dup->process = copyText(fi->process);
    dup->timeout = fi->timeout;
    TSfreeMailData(&dup->maildata);
    TScopyMailData(&dup->maildata, &fi->maildata);
    TSfreeWWWData(&dup->wwwdata);
    TScopyWWWData(&dup->wwwdata, &fi->wwwdata);
    dup->qtable_callback_func = fi->qtable_callback_func;
    dup->qtable_auxinfo = fi->qtable_auxinfo;
    if (dup->auxdata) {
        if (dup->auxdata_dup_func) {
            if (!dup->auxdata_dup_func(dup, fi, errf)) {
                TScloseFile(dup, 1);
                return nullptr;
            }
        } else {
            if (dup->auxdata_free_func) dup->auxdata_free_func(dup);
            else free(dup->auxdata);
            dup->auxdata = nullptr;
        }
    }
    return dup;
}

/* Switches a file between reading and writing. A plain file keeps its channel when that allows
 * the other direction and is opened again on the same file otherwise; network streams, index and
 * structure-database files are opened again. 1 when the file now runs the other way, else 0 (the
 * file as it was, but unmapped). */
int TStoggleFile(FileInfo *fi, ErrorFuncP errf) {
    if (!fi) return 0;
    if (fi->readable) {
        if (!fi->rewindable) return 0;
        TSunmapFile(fi);
        if (isNetworkStream(fi) || fi->fmt == FILE_TBASE || (fi->indexinfo && fi->indexinfo->idxfile)) {
            const char *name = fi->indexinfo && fi->indexinfo->idxfile ? fi->indexinfo->idxfile : fi->name;
            char *keep = copyText(name);
            const int ok = keep && reopenInto(fi, keep, "a", errf);
            free(keep);
            return ok;
        }
        if (!isPlainFile(fi)) return 0;
        const bool scratch = (fi->flags & FILEFLAG_SCRATCH) != 0;
        if (!ensureAccess(fi, true, errf)) return 0;
        if (scratch) {
            if (!TSrewindFile(fi, errf, 1)) return 0;
            fflush(fi->fp);
            if (ftruncate(fileno(fi->fp), 0) != 0) return 0;
            rewind(fi->fp);
            fi->startlength = 0;
            setMode(fi, "w");
        } else {
            if (fseek(fi->fp, 0, SEEK_END) != 0) return 0;
            fi->startlength = currentSize(fi);
            setMode(fi, "a");
        }
        fi->readable = 0;
        fi->writable = 1;
        TSupdateFileXDR(fi);
        resetStatus(fi);
        return 1;
    }
    if (!fi->rewindable) return 0;
    if (isNetworkStream(fi) || fi->fmt == FILE_INDEX || fi->fmt == FILE_TBASE) {
        char *keep = copyText(fi->name);
        const int ok = keep && reopenInto(fi, keep, "r", errf);
        free(keep);
        return ok;
    }
    if (!isPlainFile(fi)) return 0;
    TSflushFile(fi);
    if (!ensureAccess(fi, false, errf)) return 0;
    // Appended to existing content: mode "a", or the "r+" an existing file is appended through.
    const bool appended = fi->openmode[0] != 'w' && fi->startlength > 0;
    fi->readable = 1;
    fi->writable = 0;
    if (!TSrewindFile(fi, errf, 1)) {
        fi->readable = 0;
        fi->writable = 1;
        return 0;
    }
    if (appended) {
        // Reading starts at the file's first byte, not at the start of the appended part.
        if (fi->nallocpos < 1) {
            FilePos *p = static_cast<FilePos *>(realloc(fi->positions, sizeof(FilePos)));
            if (!p) return 0;
            fi->positions = p;
            fi->nallocpos = 1;
        }
        fi->positions[0] = FilePos{0, 0, EOR_REACTION};
        fi->nknowpos = 1;
        fseek(fi->fp, 0, SEEK_SET);
    }
    fi->startlength = currentSize(fi);
    setMode(fi, "r");
    resetStatus(fi);
    TSupdateFileXDR(fi);
    if (!(fi->flags & FILEFLAG_NOMMAP)) {
        TSmapFile(fi, fi->startlength, 0);
        if (fi->mapaddr) fi->mapptr = fi->mapaddr;
    }
    return 1;
}

}  // extern "C"
