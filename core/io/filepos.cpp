/* Record positions of open files: the position table, positioning by record number, rewinding,
 * truncation, the record stream of the native binary format, auxiliary index files, the index file
 * format, library triples and skipping records. */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/fileinternal.h"
#include "io/tsbinrec.h"
#include "io/tsfile.h"
#include "objects/tsfilebuf.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

using namespace kvorfile;

namespace kvorfile {

// Throws away what was known of the file and starts the table afresh with one entry, the offset at
// which the stream stands now. The call therefore has to come when the file is placed before its
// first record, since TSrewindFile takes entry 0 as the start for append-mode files. Returns false
// with an empty table when memory runs out.
bool startPositions(FileInfo *fi) {
    free(fi->positions);
    fi->positions = static_cast<FilePos *>(calloc(50, sizeof(FilePos)));
    fi->nallocpos = fi->positions ? 50 : 0;
    fi->nknowpos = 0;
    if (!fi->positions) return false;
    fi->positions[0].lc = 0;
    fi->positions[0].pos = TStellFile(fi);
    fi->positions[0].eor = EOR_REACTION;
    fi->nknowpos = 1;
    // The offset is capped at maplen, so mapptr can reach the end of the mapping but not pass it.
    if (fi->mapaddr) fi->mapptr = fi->mapaddr + std::min<long>(fi->positions[0].pos, static_cast<long>(fi->maplen));
    return true;
}

// Stores the current offset, line count and end-of-record kind as the start of record rc. Records
// count from 1, so record rc lives in entry rc - 1 and rc 0 is refused.
bool recordPosition(FileInfo *fi, unsigned rc) {
    if (rc == 0) return false;
    if (rc > fi->nallocpos) {
        // Doubling keeps reallocations rare, and the rc + 20 floor covers an empty table or a far
        // jump. With 50 entries, rc 51 gives max(71, 100) = 100; with none, rc 1 gives 21.
        unsigned want = std::max(rc + 20, fi->nallocpos * 2);
        auto *n = static_cast<FilePos *>(realloc(fi->positions, want * sizeof(FilePos)));
        if (!n) return false;
        fi->positions = n;
        fi->nallocpos = want;
    }
    FilePos &p = fi->positions[rc - 1];
    p.lc = fi->status.lc;
    p.pos = TStellFile(fi);
    p.eor = fi->status.eor;
    // Entries above rc stop counting as known, because a record written here may have moved
    // whatever followed it.
    fi->nknowpos = rc;
    // The table no longer comes purely from an index file once an entry has been set here.
    fi->flags &= ~FILEFLAG_INDEXED;
    return true;
}

}  // namespace kvorfile

namespace {

bool blankLine(const char *l) {
    for (; *l; ++l)
        if (!strchr(" \t\r\n\v", *l)) return false;
    return true;
}

void resetReaction(FileInfo *fi) {
    fi->eductcount = 0;
    fi->productcount = 0;
}

void destroyXdr(FileInfo *fi) {
    if (fi->flags & FILEFLAG_XDRSETUP) {
        xdr_destroy(&fi->xdr);
        fi->flags &= ~FILEFLAG_XDRSETUP;
    }
}

// The record stream buffers data read from the old offset, so after a seek it has to be dropped
// and built again; otherwise stale bytes would be decoded. For other formats only the removal of a
// leftover stream takes effect.
void recreateXdr(FileInfo *fi) {
    destroyXdr(fi);
    TSupdateFileXDR(fi);
}

const char *baseName(const char *p) {
    const char *s = p ? strrchr(p, '/') : nullptr;
    return s ? s + 1 : (p ? p : "");
}

}  // namespace

extern "C" {

// Brings the record stream into line with the format: it is created when FILE_TBIN lacks one and
// destroyed when the format has changed to something else. FILEFLAG_XDRSETUP tells whether fi->xdr
// is live, so repeated calls do nothing more.
int TSupdateFileXDR(FileInfo *fi) {
    if (!fi) return 0;
    if ((fi->flags & FILEFLAG_XDRSETUP) && fi->fmt != FILE_TBIN) destroyXdr(fi);
    if (fi->fmt == FILE_TBIN && !(fi->flags & FILEFLAG_XDRSETUP)) {
        xdrrec_create(&fi->xdr, 20480, 20480, reinterpret_cast<char *>(fi), bin_readproc, bin_writeproc);
        fi->flags |= FILEFLAG_XDRSETUP;
        // xdrrec_create leaves x_op unset, so the direction must be chosen here before the stream
        // is used.
        if (fi->writable) {
            fi->xdr.x_op = XDR_ENCODE;
        } else {
            fi->xdr.x_op = XDR_DECODE;
        }
    }
    return 1;
}

// Notes where record status.rc starts, to be called once the file stands there. Files with a
// pointer file keep the offsets in that file, the others in the position table.
int TSregisterFile(FileInfo *fi, ErrorFuncP errf) {
    if (!fi || !TSfileIsPositionable(fi)) return 0;
    if (fi->ptr_fp) {
        if (fi->writable) {
            // The buffered data must be in the file before the ftruncate below, which works on the
            // descriptor and knows nothing of stdio's buffer.
            fflush(fi->fp);
            long pos = ftell(fi->fp);
            // Without blocks the pointer file is an array of 4-byte offsets, so the entry for
            // record 3 is written at byte 8. Libraries organised in blocks get no entry here.
            if (fi->lib_blocks == 0 && fi->status.rc >= 1) {
                int32_t p32 = static_cast<int32_t>(pos);
                if (fseek(fi->ptr_fp, static_cast<long>(fi->status.rc - 1) * 4, SEEK_SET) != 0 ||
                    fwrite(&p32, 4, 1, fi->ptr_fp) != 1)
                    return 0;
                fflush(fi->ptr_fp);
                if (fi->status.rc < fi->lib_recs) {
                    /* A record rewritten inside the library: later pointers are dropped, the
                     * data file is cut at the new end (no stray byte). */
                    if (ftruncate(fileno(fi->ptr_fp), static_cast<off_t>(fi->status.rc) * 4) != 0) return 0;
                    if (ftruncate(fileno(fi->fp), pos) != 0) return 0;
                }
            }
            fi->lib_recs = fi->status.rc;
        }
        // Reading from a mapping moves only mapptr, so the stdio offset is brought up to the same
        // place.
        if (fi->mapaddr && fi->fp) fseek(fi->fp, static_cast<long>(fi->mapptr - fi->mapaddr), SEEK_SET);
        return 1;
    }
    if (!fi->positions || fi->status.rc == 0) return 0;
    unsigned rc = fi->status.rc;
    // A reader passing a known record again has nothing to add. A writer records it anew in every
    // case, since the contents may have changed.
    if (rc <= fi->nknowpos) {
        const FilePos &p = fi->positions[rc - 1];
        if ((p.eor == fi->status.eor || fi->status.eof) && !fi->writable) return 1;
    }
    // If the table cannot grow it is given up as a whole. With nknowpos at 0, TSpositionFile no
    // longer looks up entries in it.
    if (!recordPosition(fi, rc)) {
        free(fi->positions);
        fi->positions = nullptr;
        fi->nknowpos = fi->nallocpos = 0;
        return TSerror(errf, 15);
    }
    return 1;
}

// Returns to the first record by whichever means the file allows, then resets the status in the
// same way for each of them. A failure leaves the status of this file as it was.
int TSrewindFile(FileInfo *fi, ErrorFuncP errf, int indexreset) {
    if (!fi) return 0;
    // The master of a file set rewinds each open member through this same function and then falls
    // through to reset its own counters.
    if (fi->fileset && fi->fileset->fimaster == fi) {
        FileSet *fs = fi->fileset;
        if (fs->nfiles == 0) return TSerror(errf, 188);
        fs->curslot = 0;
        for (int i = 0; i < fs->nfiles; ++i)
            if (fs->slots[i].fi && !TSrewindFile(fs->slots[i].fi, errf, indexreset)) return 0;
    } else if (fi->flags & FILEFLAG_COMPRESSED && fi->splice_pid > 0) {
        // This kind of compressed input starts over by opening the file again under its name and
        // taking over the new handle's data; the emptied helper object is then closed.
        TSflushReadAheadBuffer(fi);
        FileInfo *fresh = TSopenFile(fi->name, "r", nullptr, 0, nullptr);
        if (!fresh) return TSerror(errf, 76, baseName(fi->name));
        TStransferFileData(fi, fresh);
        std::swap(fi->readhint, fresh->readhint);
        TScloseFile(fresh, 0);
    } else if (!fi->rewindable) {
        return TSerror(errf, 32);
    } else if (fi->fspecial == FSPEC_FTPSTREAM) {
        FileInfo *fresh = TSopenFile(fi->wwwdata.url ? fi->wwwdata.url : fi->name, fi->openmode, nullptr, 0, errf);
        if (!fresh) return 0;
        TStransferFileData(fi, fresh);
        std::swap(fi->readhint, fresh->readhint);
        TScloseFile(fresh, 0);
    } else if (fi->openmode[0] == 'a' || fi->fmt == FILE_TBASE) {
        clearerr(fi->fp);
        // The start is the offset noted by startPositions rather than headersize, because an
        // append-mode file may have been opened with earlier contents in front of it.
        long p = fi->nknowpos ? fi->positions[0].pos : 0;
        if (fseek(fi->fp, p, SEEK_SET) != 0) return TSerror(errf, 101, baseName(fi->name));
        if (fi->mapaddr) fi->mapptr = fi->mapaddr + std::min<long>(p, static_cast<long>(fi->maplen));
    } else {
        clearerr(fi->fp);
        TSflushReadAheadBuffer(fi);
        if (fseek(fi->fp, fi->headersize, SEEK_SET) != 0) return TSerror(errf, 101, baseName(fi->name));
        if (fi->gzfile) gzrewind(fi->gzfile);
        fi->nunget = 0;
        fi->maildata.nextchar = 4;
        if (fi->mapaddr) fi->mapptr = fi->mapaddr + std::min<long>(fi->headersize, static_cast<long>(fi->maplen));
        if (fi->ptr_fp && fi->writable) {
            fi->lib_recs = 0;
            fi->lib_blocks = 0;
        }
    }
    resetReaction(fi);
    // status.rc is the number of the next record to be handled, hence 1 and not 0 at the start.
    fi->status.rc = 1;
    fi->status.lc = 0;
    fi->status.error = 0;
    fi->status.eor = EOR_REACTION;
    fi->status.eof = 0;
    // The place in a list of selected records is separate from the place in the file.
    // TSpositionFile passes 0 for indexreset, so its internal rewinds leave that list where it
    // was.
    if (fi->indexinfo && indexreset) fi->indexinfo->rc = 1;
    recreateXdr(fi);
    return 1;
}

// Places the file before record n, counted from 1. Readers try the pointer file, then the position
// table, then skipping record by record. Writers can only go back, and doing so cuts off record n
// and all that follows.
int TSpositionFile(FileInfo *fi, unsigned long n, ErrorFuncP errf) {
    if (!fi) return 0;
    if (n == 0) return TSerror(errf, 16, 0L);
    TStrace(TRACE_FILEIO, "position file to record %lu", n);
    // Being at the right number is enough only at a record boundary. With EOR_NOT the file stands
    // inside the record and has to be taken back to its start, which is why n equal to status.rc
    // counts as going back below.
    if (n == fi->status.rc && fi->status.eor != EOR_NOT) {
        TSrestoreMmapPointer(fi);
        return 1;
    }
    resetReaction(fi);
    const bool back = n <= fi->status.rc;
    const bool isMaster = fi->fileset && fi->fileset->fimaster == fi;
    // Compressed files are let through although they may not be rewindable, since TSrewindFile can
    // reopen them.
    if (back && !isMaster && !fi->rewindable && !(fi->flags & FILEFLAG_COMPRESSED)) return TSerror(errf, 17);
    if (back && ((fi->flags & FILEFLAG_COMPRESSED) || fi->fspecial == FSPEC_FTPSTREAM) &&
        (fi->status.rc > 1 || fi->status.lc != 0)) {
        if (!TSrewindFile(fi, errf, 0)) return 0;
    }
    if (!fi->writable) {
        FileSet *fs = fi->fileset;
        const bool master = fs && fs->fimaster == fi;
        // Entries are 4-byte offsets without blocks, otherwise 8-byte pairs led by a block number
        // counted from 1. With 512-byte blocks, record 3 is looked up at byte 16, and block 5
        // there gives offset 4 * 512 = 2048. Block 0 would give a negative offset, which is
        // rejected below.
        if (fi->ptr_fp) {
            TSflushReadAheadBuffer(fi);
            if (n > fi->lib_recs) return TSerror(errf, 18);
            long off;
            if (fi->lib_blocks == 0) {
                int32_t p32 = 0;
                if (fseek(fi->ptr_fp, static_cast<long>(n - 1) * 4, SEEK_SET) != 0) return TSerror(errf, 20, static_cast<long>(n));
                if (fread(&p32, 4, 1, fi->ptr_fp) != 1) return TSerror(errf, 19, static_cast<long>(n));
                off = p32;
            } else {
                int32_t blk[2] = {0, 0};
                if (fseek(fi->ptr_fp, static_cast<long>(n - 1) * 8, SEEK_SET) != 0) return TSerror(errf, 20, static_cast<long>(n));
                if (fread(blk, 4, 2, fi->ptr_fp) != 2) return TSerror(errf, 19, static_cast<long>(n));
                off = static_cast<long>(blk[0] - 1) * fi->lib_blksize;
            }
            if (off < 0 || fseek(fi->fp, off, SEEK_SET) != 0) return TSerror(errf, 21, static_cast<long>(n));
            fi->status.rc = static_cast<unsigned>(n);
            // The pointer file holds no line numbers, so the count is known only for the first
            // record; -1 marks it as unknown.
            fi->status.lc = n == 1 ? 0 : -1;
            fi->status.eor = EOR_MOL;
            fi->status.eof = 0;
            recreateXdr(fi);
            TSrestoreMmapPointer(fi);
            return 1;
        }
        // Direct seeking needs offsets that mean the same to the table and to the stream, so gzip
        // input and files with a file set are left to the slower ways below.
        if (!fs && n <= fi->nknowpos && !fi->gzfile && TSfileIsPositionable(fi)) {
            TSflushReadAheadBuffer(fi);
            const FilePos &p = fi->positions[n - 1];
            fi->nunget = 0;
            fi->maildata.nextchar = 4;
            clearerr(fi->fp);
            if (fseek(fi->fp, p.pos, SEEK_SET) != 0) return TSerror(errf, 22, static_cast<long>(n));
            if (fi->mapaddr) fi->mapptr = fi->mapaddr + std::min<long>(p.pos, static_cast<long>(fi->maplen));
            recreateXdr(fi);
            fi->status.lc = p.lc;
            // A record stream made anew stands before its first record and is primed on first
            // use, like one just opened or rewound.
            fi->status.eor = (fi->flags & FILEFLAG_XDRSETUP) ? EOR_REACTION : p.eor;
            fi->status.rc = static_cast<unsigned>(n);
            fi->status.eof = 0;
            return 1;
        }
        if (master) {
            // Each member's status.rc - 1 tells how many of its records have been passed. With 10
            // passed in the first member and 5 in the second, master record 13 exceeds 10, so 10
            // is subtracted and record 3 of the second member is chosen. The last member takes
            // whatever number remains.
            if (back) {
                unsigned long before = 0;
                long lines = 0;
                int slot = 0;
                for (; slot < fs->nfiles; ++slot) {
                    FileInfo *m = fs->slots[slot].fi;
                    unsigned long cnt = m ? m->status.rc - 1 : 0;
                    if (n <= before + cnt || slot == fs->nfiles - 1) break;
                    before += cnt;
                    lines += m ? m->status.lc : 0;
                }
                FileInfo *m = fs->slots[slot].fi;
                if (!m) return 0;
                fs->curslot = slot;
                TStrace(TRACE_FILEIO, "position file set index %d record %d", slot, static_cast<int>(n - before));
                if (!TSpositionFile(m, n - before, errf)) return 0;
                fi->status.rc = static_cast<unsigned>(n);
                // The master counts lines over the whole set, so the lines of the members before
                // this one are added.
                fi->status.lc = lines + m->status.lc;
                fi->status.eor = m->status.eor;
                fi->status.eof = 0;
                return 1;
            }
            // Going forward may cross into further members; TSskipFile changes members and
            // advances the master's record count, which ends this loop.
            while (fi->status.rc < n)
                if (!TSskipFile(fi, errf, 1, nullptr)) return 0;
            if (FileInfo *m = TSgetRealFileInfoP(fi)) TSrestoreMmapPointer(m);
            return 1;
        }
        // With no known offset, a backward move has to start from the first record, while a
        // forward move goes on from the present one.
        if (back && !TSrewindFile(fi, errf, 0)) return 0;
        while (fi->status.rc < n)
            if (!TSskipFile(fi, errf, 1, nullptr)) return 0;
        TSrestoreMmapPointer(fi);
        return 1;
    }
    /* open for writing */
    if (n > fi->status.rc) return TSerror(errf, 68);
    // Only offsets already in the table can be used, as a file being written is not read through
    // to find them.
    if (!TSfileIsPositionable(fi) || n > fi->nknowpos) return TSerror(errf, 17);
    TSflushReadAheadBuffer(fi);
    // The order matters: buffered output has to reach the file before the cut, or it would be
    // written after it, and the record stream is rebuilt only once the file stands at its new end.
    // Going to record 4 keeps records 1 to 3, and the next one written becomes record 4.
    const FilePos p = fi->positions[n - 1];
    if (fi->flags & FILEFLAG_XDRSETUP) destroyXdr(fi);
    fflush(fi->fp);
    if (fseek(fi->fp, p.pos, SEEK_SET) != 0) return TSerror(errf, 22, static_cast<long>(n));
    if (ftruncate(fileno(fi->fp), p.pos) != 0) return TSerror(errf, 69);
    TSupdateFileXDR(fi);
    fi->status.lc = p.lc;
    fi->status.eor = p.eor;
    fi->status.rc = static_cast<unsigned>(n);
    fi->status.eof = 1;
    // Entry n stays valid because it now marks the end of the file; the entries behind it pointed
    // into the part cut off.
    fi->nknowpos = static_cast<unsigned>(n);
    return 1;
}

// Positions first and copies the saved status afterwards, so that the saved line count and
// end-of-record kind win over those set by TSpositionFile. On a writer, going back to an earlier
// record this way also truncates the file.
int TSrestoreFileStatus(FileInfo *fi, FileStatus *saved) {
    if (!fi || !saved) return 0;
    if (!TSpositionFile(fi, saved->rc, nullptr)) return 0;
    fi->status = *saved;
    recreateXdr(fi);
    return 1;
}

// Keeps the first n records and cuts the file where record n + 1 starts. A writer is cut by
// TSpositionFile itself, a reader by the code below. The earlier position is restored afterwards
// as far as it still exists.
int TStruncFile(FileInfo *fi, unsigned long n, ErrorFuncP errf) {
    if (!fi || fi->fspecial != FSPEC_NORMAL || !TSfileIsPositionable(fi)) return 0;
    FileStatus saved = fi->status;
    // The mapping must go first, since touching mapped pages beyond the new end of a file raises
    // SIGBUS.
    TSunmapFile(fi);
    if (!TSpositionFile(fi, n + 1, errf)) return 0;
    if (!fi->writable) {
        TSflushReadAheadBuffer(fi);
        /* A read-only channel: the file is cut through its name. */
        if (!fi->name || truncate(fi->name, TStellFile(fi)) != 0) return TSerror(errf, 69);
        fi->nknowpos = std::min<unsigned>(fi->nknowpos, static_cast<unsigned>(n + 1));
    }
    // After cutting to 5 records, a reader that stood at record 9 is put at 6, just behind the
    // last one.
    if (saved.rc > n + 1) saved.rc = static_cast<unsigned>(n + 1);
    return TSrestoreFileStatus(fi, &saved);
}

// Replaces the last suffix of the file name by idx, so "/data/a.b/mols.sdf" becomes
// "/data/a.b/mols.idx". Only dots after the last slash count; a name without one gives 0 and an
// empty result.
int TSauxIndexFileName(const char *path, char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!path) return 0;
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    const char *dot = strchr(base, '.');
    if (!dot) return 0;
    size_t keep = static_cast<size_t>(dot - path) + 1;
    // keep includes the dot, and 4 is "idx" with its terminator. For "mols.sdf" keep is 5, so 9
    // bytes are needed.
    if (keep + 4 > size) return 0;
    memcpy(out, path, keep);
    memcpy(out + keep, "idx", 4);
    return 1;
}

// Loads the position table from the auxiliary index file, saving a pass through the data. A
// missing or unsuitable index just returns 0 without a message. The present table is replaced only
// after the whole index has been read, so a bad line leaves it intact.
int TSreadIndexFile(FileInfo *fi, ErrorFuncP errf) {
    if (!fi || !fi->name || fi->fspecial != FSPEC_NORMAL || !TSfileIsPositionable(fi)) return 0;
    char name[1100];
    if (!TSauxIndexFileName(fi->name, name, sizeof name)) return 0;
    // O_NOFOLLOW makes the open fail if the index name is a symbolic link.
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    struct stat st;
    // An index older than the data may hold offsets that no longer fit, so it is ignored; equal
    // times are accepted.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime < fi->mtime) {
        close(fd);
        return 0;
    }
    FILE *fp = fdopen(fd, "r");
    if (!fp) {
        close(fd);
        return 0;
    }
    auto *pos = static_cast<FilePos *>(calloc(50, sizeof(FilePos)));
    unsigned n = 0, alloc = pos ? 50 : 0;
    if (!pos) {
        fclose(fp);
        return TSerror(errf, 13);
    }
    char line[1024];
    bool bad = false, continuing = false;
    while (fgets(line, sizeof line, fp)) {
        // A piece without a newline is the start of a line longer than the buffer. Only this first
        // piece is parsed, and the following ones are dropped up to the newline, so that they are
        // not taken for entries.
        bool whole = strchr(line, '\n') != nullptr;
        if (continuing) {
            /* the rest of an overlong line */
            continuing = !whole;
            continue;
        }
        continuing = !whole;
        if (line[0] == '#' || blankLine(line)) continue;
        long p = 0, l = 0;
        char kind[2] = "";
        int got = sscanf(line, "%ld%ld%1s", &p, &l, kind);
        if (got < 1) {
            bad = true;
            break;
        }
        if (n == alloc) {
            auto *g = static_cast<FilePos *>(realloc(pos, alloc * 2 * sizeof(FilePos)));
            if (!g) {
                free(pos);
                fclose(fp);
                return TSerror(errf, 13);
            }
            pos = g;
            alloc *= 2;
        }
        EorType eor = EOR_ENS;
        if (got >= 3) {
            switch (kind[0]) {
            case 'D': case 'd': eor = EOR_DATASET; break;
            case 'M': case 'm': eor = EOR_MOL; break;
            case 'R': case 'r': eor = EOR_REACTION; break;
            default: eor = EOR_ENS; break;
            }
        }
        pos[n].pos = p;
        pos[n].lc = got >= 2 ? l : static_cast<long>(n + 1);
        pos[n].eor = eor;
        ++n;
    }
    fclose(fp);
    if (bad) {
        free(pos);
        return TSerror(errf, 178);
    }
    free(fi->positions);
    fi->positions = pos;
    fi->nallocpos = alloc;
    fi->nknowpos = n;
    fi->flags |= FILEFLAG_INDEXED;
    return 1;
}

// Reads a list of selected records: the first usable line holds a record number and the data
// file's name, each later line a number. "12 mols.sdf", "7" and "3" give recnos 12, 7, 3, in the
// order of the lines. The caller keeps fp, which may be null if firstline is usable, and frees the
// result with TSfreeIndexInfo.
FileIndex *TSreadIndexInfo(const char *firstline, FILE *fp, ErrorFuncP errf, const char *idxname) {
    auto *fx = static_cast<FileIndex *>(calloc(1, sizeof(FileIndex)));
    if (!fx) {
        TSerror(errf, 1);
        return nullptr;
    }
    auto fail = [&]() -> FileIndex * {
        TSfreeIndexInfo(fx);
        return nullptr;
    };
    std::string first;
    // A caller that has already consumed the first line passes it in; if it is blank or a comment,
    // the search goes on in fp.
    if (firstline && firstline[0] != '#' && !blankLine(firstline)) {
        first = firstline;
    } else {
        for (;;) {
            int len = 0;
            char *l = fp ? fgetline(fp, &len) : nullptr;
            if (!l) {
                TSerror(errf, 6);
                return fail();
            }
            if (l[0] == '#' || blankLine(l)) continue;
            first = l;
            break;
        }
    }
    long rec = 0;
    // The buffer is as long as the line, so the unbounded %s cannot write past it.
    std::string ref(first.size() + 1, '\0');
    if (sscanf(first.c_str(), "%ld%s", &rec, ref.data()) < 2) {
        TSerror(errf, 5);
        return fail();
    }
    if (rec <= 0) {
        TSerror(errf, 7, 1L);
        return fail();
    }
    ref.resize(strlen(ref.c_str()));
    fx->reffile = strdup(ref.c_str());
    fx->idxfile = strdup(idxname ? idxname : "");
    fx->nalloc = 50;
    fx->recnos = static_cast<unsigned *>(calloc(fx->nalloc, sizeof(unsigned)));
    if (!fx->reffile || !fx->idxfile || !fx->recnos) {
        TSerror(errf, 1);
        return fail();
    }
    fx->recnos[0] = static_cast<unsigned>(rec);
    fx->nreadidx = 1;
    fx->rc = 1;
    int len = 0;
    while (fp) {
        char *l = fgetline(fp, &len);
        if (!l) break;
        if (l[0] == '#' || blankLine(l)) continue;
        long r = 0;
        // Unlike the first line, a later one without a number in the range of an unsigned is
        // passed over and does not spoil the list.
        if (sscanf(l, "%ld", &r) != 1 || r <= 0 || r > 0xFFFFFFFFL) continue;
        if (fx->nreadidx == fx->nalloc) {
            auto *g = static_cast<unsigned *>(realloc(fx->recnos, fx->nalloc * 2 * sizeof(unsigned)));
            if (!g) return fail();
            fx->recnos = g;
            fx->nalloc *= 2;
        }
        fx->recnos[fx->nreadidx++] = static_cast<unsigned>(r);
    }
    return fx;
}

// Decides from the contents whether the input is such a list and, if so, attaches it to fi.
// Failures are silent, since another format may still match.
int TScheckIndexFile(FileInfo *fi) {
    if (!fi) return 0;
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    if (!l) return 0;
    std::string line(l);
    int rec = 0;
    std::string name(line.size() + 1, '\0');
    if (sscanf(line.c_str(), "%d%s", &rec, name.data()) < 2) return 0;
    name.resize(strlen(name.c_str()));
    // These tests keep ordinary text that happens to start with a number from being taken for a
    // list. A line with '|' is refused, and so is a name of an existing file that has neither
    // slash nor dot. A name that does not exist is accepted.
    if (line.find('|') != std::string::npos) return 0;
    struct stat st;
    if (stat(name.c_str(), &st) == 0) {
        if (access(name.c_str(), R_OK) != 0) return 0;
        if (name[0] != '/' && name.find('/') == std::string::npos && name.find('.') == std::string::npos) return 0;
    }
    /* The rest is read through the check reader, so that unpositionable input loses nothing. */
    std::string rest;
    int ln = 0;
    while (char *x = TSgetFileCheckLine(&ln, fi)) rest += x;
    // With nothing after the first line src may be null, which TSreadIndexInfo copes with because
    // the first line is handed over separately.
    FILE *src = fmemopen(rest.empty() ? nullptr : rest.data(), rest.size(), "r");
    FileIndex *fx = TSreadIndexInfo(line.c_str(), src, nullptr, fi->name);
    if (src) fclose(src);
    if (!fx) return 0;
    TSfreeIndexInfo(fi->indexinfo);
    fi->indexinfo = fx;
    return 1;
}

// Appends one line for the ensemble, in the form TSreadIndexInfo reads. What is written is the
// origin of the ensemble, not its structure.
int TSwriteIndexFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !fi->fp || !cp) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp);
    PropAccess pac{};
    // A usable slot has to lie inside the ensemble's value array before it is indexed.
    if (!TSneed(E_FILE, ep, 1, errf, &pac) || !pac.ps || pac.slot < 0 ||
        pac.slot >= static_cast<int>(ep->pvslot_alloc))
        return 0;
    /* E_FILE names the file and the record the ensemble came from. */
    const Compound &c = ep->pval[pac.slot].c;
    int iname = TSgetNamedFieldIndex(pac.ps, "NAME"), irec = TSgetNamedFieldIndex(pac.ps, "FREC");
    if (!c.fields || iname < 0 || irec < 0) return 0;
    const char *fname = c.fields[iname].s;
    long rec = c.fields[irec].l;
    if (!fname || rec <= 0) return 0;
    int w;
    // The file name belongs on the first line only. Where the output is not a normal file it is
    // repeated on each line, which does no harm, as the reader takes just the number from later
    // lines.
    if (fi->fspecial != FSPEC_NORMAL || TStellFile(fi) == 0)
        w = fprintf(fi->fp, "%ld %s\n", rec, fname);
    else
        w = fprintf(fi->fp, "%ld\n", rec);
    if (w < 0) return 0;
    fi->status.rc++;
    fi->status.lc++;
    return 1;
}

int TSreadLibraryInfo(FileInfo *fi, const char *mode, ErrorFuncP errf) {
    if (!fi || !fi->name || !mode) return 0;
    std::string base(fi->name);
    if (base.empty() || base.back() != 'D') return 0;
    base.pop_back();
    const char *sysmode = mode[0] == 'r' || mode[0] == 'p' ? "r" : "r+";
    std::string sname = base + "S";
    FILE *s = fopen(sname.c_str(), sysmode);
    if (!s) return TSerror(errf, 10, sname.c_str(), TSnameOfFileOpenMode(mode));
    struct stat st;
    if (fstat(fileno(s), &st) != 0) {
        fclose(s);
        return TSerror(errf, 3, sname.c_str(), errno);
    }
    // An empty S file is accepted and leaves the counts as they are.
    if (st.st_size > 0) {
        long recs = 0, blocks = 0;
        char word[5] = "";
        if (fscanf(s, "%ld%ld%4s", &recs, &blocks, word) != 3 || recs < 0 || blocks < 0) {
            fclose(s);
            return TSerror(errf, 11, sname.c_str());
        }
        fi->lib_recs = static_cast<unsigned>(recs);
        fi->lib_blocks = static_cast<int>(blocks);
        if (blocks == 0) {
            fi->lib_blksize = 0;
        } else {
            // The block size is not stored but derived, so the length must divide evenly: 10240
            // bytes in 20 blocks give 512.
            if (fi->startlength % blocks != 0) {
                fclose(s);
                return TSerror(errf, 38);
            }
            fi->lib_blksize = static_cast<int>(fi->startlength / blocks);
        }
        if (atob(word) <= 0) {
            fclose(s);
            return TSerror(errf, 142);
        }
    }
    fclose(s);
    std::string iname = base + "I";
    fi->ptr_fp = fopen(iname.c_str(), mode[0] == 'r' || mode[0] == 'p' ? "r" : "r+");
    // A missing pointer file is created for the writing modes, while for reading it is an error.
    if (!fi->ptr_fp && mode[0] != 'r' && mode[0] != 'p') fi->ptr_fp = fopen(iname.c_str(), "w+");
    if (!fi->ptr_fp) return TSerror(errf, 9, iname.c_str(), TSnameOfFileOpenMode(mode));
    if (fi->writable) fcntl(fileno(fi->ptr_fp), F_SETFL, fcntl(fileno(fi->ptr_fp), F_GETFL) | O_SYNC);
    return 1;
}

// Passes over one record using the skip function of the format, handing copy on to it. For a file
// set the work is done on a member and the master's status follows.
int TSskipFile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy) {
    if (!fi) return 0;
    FileInfo *master = fi->fileset && fi->fileset->fimaster == fi ? fi : nullptr;
    if (!master && fi->fmt == FILE_UNKNOWN) return TSerror(errf, 23, "skip");
    FileInfo *cur = master ? TSnextReadableFileFromSet(fi, errf) : fi;
    while (cur) {
        FileSkipFunc skip = filetab[cur->fmt].skip_function;
        if (skip && skip != FILEFUNC_UNSET(FileSkipFunc)) {
            // The master counts across members, so it is advanced by the difference: a member
            // going from 4 to 5 takes the master from, say, 14 to 15.
            const unsigned rc0 = cur->status.rc;
            const long lc0 = cur->status.lc;
            int ok = skip(cur, errf, report, copy);
            // Flushing now brings a failed write to light while it can still be reported for this
            // record.
            if (copy && copy->fp && fflush(copy->fp) != 0) ok = 0;
            if (ok) {
                // Registering the new place is what fills the position table during a sequential
                // pass, so that TSpositionFile can later seek straight back.
                TSregisterFile(cur, errf);
                if (master) {
                    master->status.rc += cur->status.rc - rc0;
                    master->status.lc += cur->status.lc - lc0;
                    master->status.eor = cur->status.eor;
                }
                return 1;
            }
            if (!master) return 0;
        } else if (!master) {
            break;
        }
        // A member that fails or cannot skip does not end the operation for a set; the next one is
        // tried until none is left.
        cur = TSnextFileFromSet(master->fileset, nullptr);
        if (cur && cur->status.eof) cur = TSnextReadableFileFromSet(master, nullptr);
    }
    if (report) TSerror(errf, 25, "skip");
    return 0;
}

}  // extern "C"
