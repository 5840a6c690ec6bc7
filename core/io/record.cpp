/* The record loop: reading the next record of a file into an ensemble through its format slot,
 * writing an ensemble as a record, and the helpers formats share (property computation before
 * writing, coordinate choice, single-record copiers, the RVL history line). */
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "io/fileinternal.h"
#include "io/tsbinrec.h"
#include "io/tsfile.h"
#include "objects/objmodel.h"
#include "objects/tsfilebuf.h"
#include "objects/tsglobal.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

/* Structure edits of the writer's copy: present once the editing code is linked in. */
extern "C" {
int TShadd(ChemobjP cp, ErrorFuncP errf, int reserve, int normalbondsonly, HAddMode mode, struct PropAccess *bondpac,
           int no2d, int no3d) __attribute__((weak));
int TShstrip(ChemobjP cp, int keepspecial, int onlymarked, ErrorFuncP errf) __attribute__((weak));
int TSrecodeNitro(EnsP ep, ErrorFuncP errf, NitroStyle style) __attribute__((weak));
}

namespace {

constexpr int kCtrlZ = 26;

bool binaryFormat(const FileInfo *fi) { return (filetab[fi->fmt].flags & FFLAG_BINARY) != 0; }

/* Whether another process holds a lock on the file. */
bool lockedByOther(FileInfo *fi) {
    if (!fi->fp) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (fcntl(fileno(fi->fp), F_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

/* The end-of-input test made before an ensemble is touched. True at the end. */
bool atEnd(FileInfo *fi) {
    const bool noeof = (fi->readhint.rflags & READFLAG_NOEOF) != 0;
    const bool binary = binaryFormat(fi);
    if (fi->flags & FILEFLAG_XDRSETUP) {
        /* A regular file ends at its size at opening; other inputs are left to the reader. */
        if (fi->fspecial == FSPEC_NORMAL && fi->startlength > 0 && !fi->writable) {
            long pos = xdr_tell(fi);
            return pos >= fi->startlength;
        }
        return false;
    }
    if (fi->mapaddr) {
        if (noeof) {
            TSunmapFile(fi);
            return false;
        }
        if (fi->mapptr >= fi->mapaddr + fi->maplen) return true;
        return !binary && *fi->mapptr == kCtrlZ;
    }
    if (noeof) return false;
    if (fi->ahead_fp) {
        if (fi->nunget > 0) return false;
        if (fseek(fi->ahead_fp, fi->ahead_readpos, SEEK_SET) == 0) {
            int c = fgetc(fi->ahead_fp);
            if (c != EOF && (binary || c != kCtrlZ)) return false;
        }
        TSflushReadAheadBuffer(fi);
    }
    if (fi->gzfile) return false;
    if ((filetab[fi->fmt].flags & FFLAG_FULLINDEX) || (fi->flags & FILEFLAG_INDEXED))
        return fi->status.rc >= fi->nknowpos;
    if (fi->nunget > 0) return !binary && fi->ungetbuf[fi->nunget - 1] == kCtrlZ;
    int c = TSgetFileChar(fi, fi->fp, 0);
    if (c < 0) return true;
    if (!binary && c == kCtrlZ) return true;
    TSungetFileChar(fi, fi->fp, c);
    return false;
}

void markEnd(FileInfo *fi) {
    fi->status.eof = 1;
    fi->status.eor = EOR_DATASET;
}

/* Gives an ensemble up after a failed read: one made here is destroyed; the caller's is emptied
 * and kept (it may still be held elsewhere). */
void giveUp(EnsP ep, bool callers, ControlP target, bool appended, ErrorFuncP errf) {
    if (!ep) return;
    if (!callers) {
        TSdestroyEns(ep, errf);
        return;
    }
    if (appended && target) TSunlinkChemobjFromControl(target, reinterpret_cast<ChemobjP>(ep));
    TSvirginEns(ep, errf);
}

/* The descriptors the lists of a file's records needed so far. The lists of the next record of
 * the file start with that many (a new list has PVSLOT_CHUNK), so that its atoms and bonds are
 * made with the slots they will hold and no more: no second value array per member, nothing of
 * a list's growth left behind in the ensemble's pool. A list that had to grow while its record
 * was read asks for one more next time, as it may have needed more than it ends with. A record
 * read ends with the descriptors its lists use: what the reading needed for a while (properties
 * attached for the lines that might set them, dropped when none did) is not kept with every
 * record held. Only capacities follow from it, never slot numbers or values. */
class ListSizes {
public:
    void apply(const FileInfo *fi, EnsP ep, ErrorFuncP errf) {
        if (fi != fi_) {
            fi_ = fi;
            n_.fill(0);
        }
        seen_.fill(0);
        auto ctls = lists(ep);
        for (size_t i = 0; i < ctls.size(); ++i) {
            given_[i] = n_[i] && ctls[i]->propdesc && kvor::sizeDescriptors(ctls[i], n_[i], errf)
                            ? (int)ctls[i]->status.pvslot_alloc : 0;
        }
    }
    /* The descriptors in use now: after the record's own lines (which attach everything the
     * format may hold) and again after the post-read steps (which drop what stayed empty and add
     * what they compute). */
    void sample(const FileInfo *fi, EnsP ep) {
        if (fi != fi_) return;
        auto ctls = lists(ep);
        for (size_t i = 0; i < ctls.size(); ++i) seen_[i] = std::max(seen_[i], kvor::usedDescriptors(ctls[i]));
    }
    void remember(const FileInfo *fi, EnsP ep) {
        if (fi != fi_) return;
        sample(fi, ep);
        auto ctls = lists(ep);
        for (size_t i = 0; i < ctls.size(); ++i) {
            int need = std::max(n_[i], seen_[i]);
            if (given_[i] && ctls[i]->propdesc && (int)ctls[i]->status.pvslot_alloc > given_[i])
                need = std::max(need, given_[i] + 1);
            n_[i] = need;
            seen_[i] = 0;
            /* the record keeps no descriptors it does not use (its members keep their slots) */
            if (ctls[i]->propdesc) kvor::sizeDescriptors(ctls[i], 1, nullptr);
        }
    }

private:
    static std::array<ControlP, 5> lists(EnsP ep) { return {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r}; }
    const FileInfo *fi_ = nullptr;
    std::array<int, 5> n_ = {};
    std::array<int, 5> given_ = {};
    std::array<int, 5> seen_ = {};
};

ListSizes listSizes;

}  // namespace

extern "C" {

int TSnextRecord(FileInfo *fi, ErrorFuncP errf, ReadHint *rh, ControlP target, EnsP *epp, ReactionP rp) {
    if (!fi) return 0;
    TStrace(TRACE_FILEIO, "read next record from file `%s'", fi->name ? fi->name : "");
    FileInfo *master = fi->fileset && fi->fileset->fimaster == fi ? fi : nullptr;
    FileInfo *cur = fi;
    if (master) {
        cur = TSnextReadableFileFromSet(fi, errf);
        if (!cur) {
            markEnd(fi);
            return 0;
        }
    }
    if ((filetab[cur->fmt].flags & FFLAG_WRITELOCK) && cur->status.rc <= 1 && lockedByOther(cur))
        return TSerror(errf, 202);
    EnsP callers = epp ? *epp : nullptr;
    for (;;) {
        ReadHint *hint = rh ? rh : &cur->readhint;
        /* 5. position */
        if (FileIndex *ix = cur->indexinfo) {
            if (ix->nreadidx < ix->rc) {
                markEnd(cur);
                if (master) markEnd(master);
                return TSerror(errf, 26);
            }
            if (!TSpositionFile(cur, ix->recnos[ix->rc - 1], errf)) return 0;
            ix->rc++;
        } else if (TSfileIsPositionable(cur) || cur->status.eor != EOR_NOT) {
            if (!TSpositionFile(cur, cur->status.rc, errf)) return 0;
        }
        /* 6. */
        const long startline = cur->status.lc;
        const unsigned firstrec = cur->status.rc;
        cur->status.eof = 0;
        FileReadFunc readf = filetab[cur->fmt].read_record_function;
        if (!readf || readf == FILEFUNC_UNSET(FileReadFunc)) {
            if (epp) *epp = nullptr;
            return TSerror(errf, 25, "reading");
        }
        /* 8. a read that stopped inside a record */
        if (cur->status.eor == EOR_NOT) {
            TStrace(TRACE_FILEIO, "resynching from premature EOF");
            if (!TSskipFile(cur, nullptr, 0, nullptr)) return 0;
        }
        /* 9. end of input before any ensemble is touched */
        if (atEnd(cur)) {
            markEnd(cur);
            if (master) {
                FileInfo *next = TSnextFileFromSet(master->fileset, nullptr);
                if (next) {
                    cur = next;
                    continue;
                }
                markEnd(master);
            }
            return TSerror(errf, 26);
        }
        TStrace(TRACE_FILEIO, "EOF check passed");
        /* 10. the ensemble */
        EnsP ep = callers;
        bool appended = false;
        if (ep) {
            if (!TSvirginEns(ep, errf)) {
                TSskipFile(cur, nullptr, 0, nullptr);
                return 0;
            }
        } else {
            ep = TScreateEns(errf, 1);
            if (!ep) {
                TSskipFile(cur, nullptr, 0, nullptr);
                return 0;
            }
        }
        if (target && ep->q != target) {
            if (!TSappendControl(target, reinterpret_cast<ChemobjP>(ep), 1, errf)) {
                giveUp(ep, callers != nullptr, nullptr, false, errf);
                TSskipFile(cur, nullptr, 0, nullptr);
                return 0;
            }
            appended = true;
        }
        /* 11. */
        if (hint->readscope == READ_REAC && (filetab[cur->fmt].flags & FFLAG_CANREACTION)) {
            if (!TSlinkEnsToReaction(ep, rp ? &rp->r : nullptr, errf)) {
                /* the emptied ensemble stays in the target list; one held nowhere is released */
                if (!appended && !callers) TSdestroyEns(ep, errf);
                return 0;
            }
        }
        listSizes.apply(cur, ep, errf);
        /* 12. */
        const unsigned rc0 = cur->status.rc;
        const long lc0 = cur->status.lc;
        if (!readf(cur, errf, hint, ep)) {
            TStrace(TRACE_FILEIO, "read failed for format %d", static_cast<int>(cur->fmt));
            /* a reaction made for this read goes with its ensemble */
            ReactionP made = !rp && ep->R ? reinterpret_cast<ReactionP>(ep->R->father) : nullptr;
            giveUp(ep, callers != nullptr, target, appended, errf);
            if (made && made->nens == 0) TSdestroyReaction(made, errf, 1);
            if (!callers && epp) *epp = nullptr;
            if (!cur->status.eof) {
                if (static_cast<int>(hint->readscope) != static_cast<int>(cur->status.eor))
                    TSskipFile(cur, nullptr, 0, nullptr);
                return 0;
            }
            if (master) {
                FileInfo *next = TSnextFileFromSet(master->fileset, nullptr);
                if (next) {
                    cur = next;
                    continue;
                }
                markEnd(master);
                return 0;
            }
            return TSerror(errf, 26);
        }
        /* 14. */
        TStrace(TRACE_FILEIO, "read successful");
        if (hint->readscope > READ_MOL && (cur->status.eor == EOR_NOT || cur->status.eor == EOR_MOL))
            cur->status.eor = EOR_ENS;
        EnsP result = ep;
        listSizes.sample(cur, ep);
        /* the caller's ensemble outlives a failed post-read sequence: it is emptied, not freed */
        const unsigned keep = ep->status.undeletable;
        if (callers) ep->status.undeletable = 1;
        const int processed = TSpostReadProcessing(cur, errf, hint, target, &result, rp, firstrec, startline);
        if (callers) ep->status.undeletable = keep;
        if (!processed) {
            if (callers) TSvirginEns(ep, errf);
            if (!callers && epp) *epp = nullptr;
            return 0;
        }
        /* 15. */
        if (result == ep) listSizes.remember(cur, result);
        if (epp) *epp = result;
        if (master) {
            master->status.rc += cur->status.rc - rc0;
            master->status.lc += cur->status.lc - lc0;
            master->status.eor = cur->status.eor;
            master->status.eof = 0;
        }
        return 1;
    }
}

int TScomputerPropertiesInList(WriteHint *wh, EnsP ep, ErrorFuncP errf) {
    if (!wh || !ep || !wh->compute || !wh->positive_list || !*wh->positive_list) return 1;
    std::string list(wh->positive_list);
    const char *seps = " \t\r\n\v,:;";
    int ok = 1;
    size_t i = 0;
    while (i < list.size()) {
        size_t a = list.find_first_not_of(seps, i);
        if (a == std::string::npos) break;
        size_t b = list.find_first_of(seps, a);
        std::string name = list.substr(a, b == std::string::npos ? std::string::npos : b - a);
        if (!TSneed(reinterpret_cast<PropCode>(name.c_str()), ep, 0, errf, nullptr)) ok = 0;
        i = b == std::string::npos ? list.size() : b;
    }
    return ok;
}

int TSgetFileCoordinates(WriteHint *wh, EnsP ep, int dim, int strict, ErrorFuncP errf, PropAccess *pac) {
    if (!ep || !pac) return 0;
    const unsigned wf = wh ? wh->wflags : 0;
    if (wf & WRITEFLAG_WRITE3D) return TSneed(A_XYZ, ep, 0, errf, pac) ? 1 : 0;
    if (wf & WRITEFLAG_WRITE2D) return TSneed(A_XY, ep, 0, errf, pac) ? 1 : 0;
    const PropCode mine = dim == 3 ? A_XYZ : A_XY, other = dim == 3 ? A_XY : A_XYZ;
    if (dim != 2 && dim != 3) return 0;
    if (TSneedValid(mine, ep, nullptr, pac)) return 1;
    if (strict) return TSneed(mine, ep, 0, errf, pac) ? 1 : 0;
    return TSneedValid(other, ep, nullptr, pac) ? 1 : 0;
}

int TSwriteRecord(FileInfo *fi, ErrorFuncP errf, WriteHint *wh, EnsP ep) {
    if (!fi || !fi->fp) return 0;
    if (!wh) wh = &fi->writehint;
    if (fi->fmt == FILE_UNKNOWN) {
        fi->fmt = FILE_RVL;
        fi->fsubtype = FILE_MOLECULE;
    }
    if (fi->status.rc > 1 && (filetab[fi->fmt].flags & FFLAG_SINGLERECORD)) return TSerror(errf, 196);
    TSunmapFile(fi);
    if (fi->fmt != FILE_TBASE) fi->flags &= ~FILEFLAG_INDEXED;
    fi->mtime = time(nullptr);
    FileWriteFunc writef = filetab[fi->fmt].write_record_function;
    if (fi->fmt == FILE_INDEX) {
        if (!writef) return TSerror(errf, 25, "writing");
        int r = writef(fi, errf, wh, reinterpret_cast<ChemobjP>(ep));
        if (!r) return 0;
        fflush(fi->fp);
        return TSregisterFile(fi, errf) || !TSfileIsPositionable(fi) ? r : 0;
    }
    if (!writef || writef == FILEFUNC_UNSET(FileWriteFunc)) return TSerror(errf, 25, "writing");
    if (!ep) return 0;
    /* 7. changes asked for are made on a copy */
    EnsP copy = nullptr;
    const bool hchange = wh->haddmode == H_ADDBLIND || wh->haddmode == H_ADD || wh->haddmode == H_STRIP ||
                         wh->haddmode == H_STRIPALL;
    if (hchange || wh->nitrostyle != NITROSTYLE_IGNORE) {
        copy = TSdupEns(ep, errf);
        if (!copy) return 0;
        bool ok = true;
        if (wh->haddmode == H_ADDBLIND || wh->haddmode == H_ADD)
            ok = TShadd && TShadd(reinterpret_cast<ChemobjP>(copy), errf, 0, 0, wh->haddmode, nullptr, 0, 0);
        else if (wh->haddmode == H_STRIP || wh->haddmode == H_STRIPALL)
            ok = TShstrip && TShstrip(reinterpret_cast<ChemobjP>(copy), wh->haddmode == H_STRIP, 0, errf);
        if (ok && wh->nitrostyle != NITROSTYLE_IGNORE) ok = TSrecodeNitro && TSrecodeNitro(copy, errf, wh->nitrostyle);
        if (!ok) {
            TSdestroyEns(copy, errf);
            return 0;
        }
    }
    /* 8-9 on the ensemble that is written */
    EnsP out = copy ? copy : ep;
    int r = TScomputerPropertiesInList(wh, out, errf);
    if (r && (filetab[fi->fmt].flags & FFLAG_MARKPROPS))
        r = TSsetPropOutputStatus(out, wh->outputlevel, 1, 1, wh->positive_list, nullptr, wh->negative_list);
    if (r) {
        r = writef(fi, errf, wh, reinterpret_cast<ChemobjP>(out));
        if (r) {
            if (fi->gzfile)
                gzflush(fi->gzfile, Z_SYNC_FLUSH);
            else if (fflush(fi->fp) != 0)
                r = TSerror(errf, 39, fi->status.lc, static_cast<long>(fi->status.rc)); /* reported, not lost */
            if (r) TSregisterFile(fi, errf);
        }
    }
    if (copy) TSdestroyEns(copy, errf);
    return r;
}

int TSgenericSingleRecordFileFormatCopy(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy) {
    if (!fi) return 0;
    int lines = 0;
    bool copied = true;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        ++lines;
        if (copy && copied && fputs(l, copy->fp) < 0) copied = false;
    }
    const bool ended = fi->status.eof != 0;
    if (!ended || lines == 0 || !copied) {
        if (errf && report) {
            if (lines == 0 && ended) {
                TSerror(errf, 26);
            } else {
                TSerror(errf, 29, fi->status.lc, static_cast<long>(fi->status.rc));
                fi->status.error = 1;
            }
        }
        return 0;
    }
    fi->status.error = 0;
    fi->status.rc++;
    fi->status.eor = EOR_DATASET;
    return 1;
}

int TSgenericBinarySingleRecordFileFormatCopy(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy) {
    if (!fi || !fi->fp) return 0;
    fflush(fi->fp);
    char buf[8192];
    long total = 0;
    bool copied = true;
    int fd = fileno(fi->fp);
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
        if (copy && copy->fp && copied) {
            int cfd = fileno(copy->fp);
            ssize_t off = 0;
            while (off < n) {
                ssize_t w = write(cfd, buf + off, static_cast<size_t>(n - off));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    copied = false;
                    break;
                }
                off += w;
            }
        }
    }
    fi->status.eof = 1;
    fi->status.error = 0;
    if (total == 0 || !copied) {
        if (errf && report) TSerror(errf, total == 0 ? 26 : 29, fi->status.lc, static_cast<long>(fi->status.rc));
        return 0;
    }
    fi->status.rc++;
    fi->status.eor = EOR_DATASET;
    return 1;
}

char *TSgetRVLHistoryLine(char *buffer) {
    if (!buffer) return nullptr;
    const char *prog = mdata.script && *mdata.script ? mdata.script : (mdata.pgm ? mdata.pgm : "");
    const char *slash = strrchr(prog, '/');
    if (slash) prog = slash + 1;
    char pdate[32] = "", today[48] = "", now[32] = "";
    time_t pd = static_cast<time_t>(mdata.date), t = time(nullptr);
    struct tm tmv;
    localtime_r(&pd, &tmv);
    strftime(pdate, sizeof pdate, "%m/%d/%Y", &tmv);
    localtime_r(&t, &tmv);
    snprintf(today, sizeof today, "%2d/%02d/%04d", tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_year + 1900);
    strftime(now, sizeof now, "%H:%M:%S", &tmv);
    std::string arch = std::string(mdata.architecture ? mdata.architecture : "") + "-" +
                       (mdata.hostname ? mdata.hostname : "");
    sprintf(buffer, "%-10.10s  %4s %03d %10s   %-10s %s %s %4s", prog, mdata.version ? mdata.version : "",
            mdata.patchlevel, pdate, mdata.user ? mdata.user : "", today, now, arch.c_str());
    return buffer;
}

}  // extern "C"
