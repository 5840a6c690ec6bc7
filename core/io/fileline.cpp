/* Line, word and byte input and output of open files: the read-ahead copy of unpositionable input,
 * mapped images, network streams and plain streams behind one set of readers; the check readers
 * that never lose input; the line and word writers. */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/select.h>
#include <unistd.h>

#include "io/tsfile.h"
#include "io/tsbinrec.h"
#include "objects/tsfilebuf.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"

namespace {

constexpr int kCtrlZ = 26;

/* One process-wide buffer per reader, set up on first use. */
struct ReaderBuffer {
    FileBuffer fb;
    bool ready = false;
    FileBuffer *get() {
        if (!ready) {
            TSinitFileBuffer(&fb);
            ready = true;
        }
        return &fb;
    }
};
ReaderBuffer lineBuf, wordBuf, bytesBuf, checkLineBuf, checkBytesBuf, aheadBuf;
char *contBuf = nullptr;
size_t contSize = 0;

bool noEof(const FileInfo *fi) { return (fi->readhint.rflags & READFLAG_NOEOF) != 0; }

void countLine(FileInfo *fi) {
    if (fi->status.lc >= 0)
        fi->status.lc++;
    else
        fi->status.lc--;
}

bool quotedPrintable(const FileInfo *fi) { return fi->maildata.encoding == MAILENCODING_QUOTED; }

void undoQuoted(FileInfo *fi, FileBuffer *fb, int *len) {
    if (quotedPrintable(fi)) TStranslateFileBuffer(fb, len, MAILENCODING_QUOTED);
}

/* Bytes the stream holds ready in its buffer (no read needed). */
bool streamHasBuffered(FILE *fp) {
#if defined(__GLIBC__)
    return fp && fp->_IO_read_ptr < fp->_IO_read_end;
#else
    (void)fp;
    return false;
#endif
}

/* Waits for data on a network stream; false at the time-out. */
bool waitForData(FileInfo *fi) {
    if (!fi->fp) return false;
    if (streamHasBuffered(fi->fp) || fi->nunget > 0) return true;
    if (fi->gzfile) return true;
    int fd = fileno(fi->fp);
    if (fd < 0) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{fi->wwwdata.timeout > 0 ? fi->wwwdata.timeout : (fi->timeout > 0 ? fi->timeout : 60), 0};
    int r;
    do r = select(fd + 1, &set, nullptr, nullptr, &tv);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

bool isMapped(const FileInfo *fi) { return fi->mapaddr != nullptr; }
long mapOffset(const FileInfo *fi) { return static_cast<long>(fi->mapptr - fi->mapaddr); }
void mapToEnd(FileInfo *fi) { fi->mapptr = fi->mapaddr + fi->maplen; }

/* Makes the read-ahead copy when there is none; false when no temporary file can be had. */
bool ensureAhead(FileInfo *fi) {
    if (fi->ahead_fp) return true;
    fi->ahead_fp = tmpfile();
    if (!fi->ahead_fp) return false;
    setvbuf(fi->ahead_fp, nullptr, _IOLBF, 0);
    fi->ahead_readpos = 0;
    return true;
}

/* A line from the read-ahead copy at the replay position, or null (copy exhausted). */
char *aheadLine(FileInfo *fi, int *len, FileBuffer *fb) {
    if (fseek(fi->ahead_fp, fi->ahead_readpos, SEEK_SET) != 0) return nullptr;
    char *l = TSgetRawFileLine(nullptr, fi->ahead_fp, len, 0, fb);
    if (l) fi->ahead_readpos = ftell(fi->ahead_fp);
    return l;
}

void setStreamEof(FileInfo *fi) {
    if (noEof(fi)) return;
    bool end = !fi->fp || feof_unlocked(fi->fp) || (fi->gzfile && gzeof(fi->gzfile));
    fi->status.eof = end ? 1 : 0;
    if (end) fi->status.eor = EOR_DATASET;
}

/* Bytes that end a line in a mapped image (LF, CR, Ctrl-Z) or hand it to the raw-data rules of
 * the stream reader (NUL, 128). */
struct LineStops {
    unsigned char stop[256] = {};
    constexpr LineStops() {
        stop[static_cast<unsigned char>('\n')] = 1;
        stop[static_cast<unsigned char>('\r')] = 1;
        stop[kCtrlZ] = 1;
        stop[0] = 2;
        stop[128] = 2;
    }
};
constexpr LineStops kLineStops;

/* The offset of the first line end (LF, CR or Ctrl-Z) in p[0, n), or n; raw tells whether a NUL or
 * 128 byte comes first or among the first seven bytes. Sixteen bytes at a time where they can be
 * loaded. */
inline size_t scanLineEnd(const char *p, size_t n, bool &raw) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), cz = _mm_set1_epi8(kCtrlZ),
                  nul = _mm_setzero_si128(), hi = _mm_set1_epi8(static_cast<char>(128));
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + k));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                         _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cz), _mm_cmpeq_epi8(v, nul)),
                                                      _mm_cmpeq_epi8(v, hi)));
        if (const int mask = _mm_movemask_epi8(hit)) {
            k += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
            goto found;
        }
    }
#endif
    while (k < n && !kLineStops.stop[u[k]]) ++k;
#if defined(__SSE2__)
found:
#endif
    raw = k < n && kLineStops.stop[u[k]] == 2;
    if (raw) {
        /* the line end is the first LF, CR or Ctrl-Z after it */
        size_t e = k;
        while (e < n && kLineStops.stop[u[e]] != 1) ++e;
        return e;
    }
    for (size_t i = k; !raw && i < 7 && i < n; ++i) raw = kLineStops.stop[u[i]] == 2;
    return k;
}

/* The offset of the first line stop (kLineStops) in p[0, n), or n. Sixteen bytes at a time where
 * they can be loaded: one signed comparison finds every byte below 27 or from 128 on, which
 * holds all the stops; the few others such a block may hold (tabs, other control characters,
 * bytes of non-ASCII text) are passed over by the table. */
inline size_t firstLineStop(const unsigned char *u, size_t n) {
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(kCtrlZ + 1);
    for (; k + 16 <= n; k += 16) {
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(u + k)), below)));
        for (; mask; mask &= mask - 1) {
            const size_t i = k + static_cast<size_t>(__builtin_ctz(mask));
            if (kLineStops.stop[u[i]]) return i;
        }
    }
#endif
    while (k < n && !kLineStops.stop[u[k]]) ++k;
    return k;
}

/* The usual line of a mapped image, taken without the general reader: ended by a line feed
 * alone, with no NUL or 128 byte before it or among the first seven bytes, and fitting the line
 * buffer. Null for any other line (the general reader then reads it, with the same result). */
inline char *plainMappedLine(FileInfo *fi, FileBuffer *fb, int *length) {
    const auto *p = reinterpret_cast<const unsigned char *>(fi->mapptr);
    const size_t left = fi->maplen - static_cast<size_t>(mapOffset(fi));
    const size_t k = firstLineStop(p, left);
    if (k >= left || p[k] != '\n' || k + 2 > fb->size) return nullptr;
    for (size_t i = k + 1; i < 7 && i < left; ++i)
        if (kLineStops.stop[p[i]] == 2) return nullptr;
    memcpy(fb->buf, p, k);
    fb->buf[k] = '\n';
    fb->buf[k + 1] = '\0';
    fb->ptr = fb->buf + k + 1;
    fi->mapptr += k + 1;
    fi->status.eof = 0;
    countLine(fi);
    if (length) *length = static_cast<int>(k + 1);
    return fb->buf;
}

/* Puts a mapped file's stream at the map pointer (the stream readers then take over). */
void syncStreamToMap(FileInfo *fi) {
    if (fi->fp) fseek(fi->fp, mapOffset(fi), SEEK_SET);
}

/* Puts a mapped file's map pointer where the stream readers stopped (characters they pushed back
 * count as not read). */
void resyncMapFromStream(FileInfo *fi) {
    long off = fi->fp ? ftell(fi->fp) : -1;
    if (off >= 0) off -= std::max(0, fi->nunget);
    fi->nunget = 0;
    if (off < 0 || off > static_cast<long>(fi->maplen)) off = static_cast<long>(fi->maplen);
    fi->mapptr = fi->mapaddr + off;
    if (fi->fp) fseek(fi->fp, off, SEEK_SET);
}

/* The stream reader stopped at a Ctrl-Z: the rest of the input is not read. */
void endAtCtrlZ(FileInfo *fi) {
    if (!fi->fp) return;
    if (TSfileIsPositionable(fi) && !fi->gzfile) {
        fseek(fi->fp, 0, SEEK_END);
        fi->nunget = 0;
        return;
    }
    while (TSgetFileChar(fi, fi->fp, 0) >= 0) {
    }
}

bool writeRaw(FILE *fp, const char *s, size_t n) { return fp && fwrite(s, 1, n, fp) == n; }

bool writeText(FileInfo *fi, const char *s, size_t n) {
    if (fi->gzfile && fi->writable) return n == 0 || gzwrite(fi->gzfile, s, static_cast<unsigned>(n)) == static_cast<int>(n);
    return writeRaw(fi->fp, s, n);
}

/* A new read-ahead copy holding text followed by what the old one had still to deliver. */
bool pushText(FileInfo *fi, const char *text, size_t n) {
    std::string rest;
    if (fi->ahead_fp && fseek(fi->ahead_fp, fi->ahead_readpos, SEEK_SET) == 0) {
        char buf[4096];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, fi->ahead_fp)) > 0) rest.append(buf, got);
    }
    TSflushReadAheadBuffer(fi);
    if (!ensureAhead(fi)) return false;
    if (!writeRaw(fi->ahead_fp, text, n) || !writeRaw(fi->ahead_fp, rest.data(), rest.size()) ||
        fflush(fi->ahead_fp) != 0) {
        TSflushReadAheadBuffer(fi);
        return false;
    }
    fi->ahead_readpos = 0;
    return true;
}

}  // namespace

extern "C" {

int TSfileIsPositionable(const FileInfo *fi) {
    return fi && fi->rewindable && fi->fspecial != FSPEC_FTPSTREAM;
}

void TSflushReadAheadBuffer(FileInfo *fi) {
    if (!fi || !fi->ahead_fp) return;
    fclose(fi->ahead_fp);
    fi->ahead_fp = nullptr;
    fi->ahead_readpos = 0;
}

long TStellFile(FileInfo *fi) {
    if (!fi || !TSfileIsPositionable(fi)) return 0;
    if (fi->flags & FILEFLAG_XDRSETUP) return xdr_tell(fi);
    if (isMapped(fi)) return mapOffset(fi);
    return fi->fp ? ftell(fi->fp) : 0;
}

}  // extern "C"

namespace {

char *getLineRaw(int *length, FileInfo *fi, FileBuffer *fb) {
    int len = 0;
    if (fi->ahead_fp) {
        char *l = aheadLine(fi, &len, fb);
        if (l) {
            TStrace(TRACE_FILEIO, "return line from read-ahead buffer");
            fi->status.eof = 0;
            countLine(fi);
            if (length) *length = len;
            return l;
        }
        const bool ctrlz = !feof(fi->ahead_fp) && !ferror(fi->ahead_fp);
        TStrace(TRACE_FILEIO, "read-ahead file buffer flushed");
        TSflushReadAheadBuffer(fi);
        if (ctrlz) {
            /* a Ctrl-Z in the copy ends the input */
            endAtCtrlZ(fi);
            fi->status.eof = 1;
            fi->status.eor = EOR_DATASET;
            return nullptr;
        }
    }
    if (isMapped(fi)) {
        const char *p = fi->mapptr;
        size_t left = fi->maplen - static_cast<size_t>(mapOffset(fi));
        bool raw = false;
        size_t k = scanLineEnd(p, left, raw);
        /* A line with a NUL or 128 byte follows the stream reader's rules for raw data. */
        if (raw) {
            syncStreamToMap(fi);
            int rl = 0;
            char *l = TSgetRawFileLine(fi, fi->fp, &rl, 0, fb);
            resyncMapFromStream(fi);
            if (!l) {
                fi->status.eof = 1;
                fi->status.eor = EOR_DATASET;
                if (mapOffset(fi) < static_cast<long>(fi->maplen)) {
                    /* a Ctrl-Z ended the input */
                    mapToEnd(fi);
                    if (fi->fp) fseek(fi->fp, 0, SEEK_END);
                }
                return nullptr;
            }
            fi->status.eof = 0;
            countLine(fi);
            if (length) *length = rl;
            return l;
        }
        if (k < left && p[k] == kCtrlZ) {
            fi->status.eof = 1;
            fi->status.eor = EOR_DATASET;
            mapToEnd(fi);
            if (fi->fp) fseek(fi->fp, 0, SEEK_END);
            TStrace(TRACE_FILEIO, "found ctrl-z in mmap read");
            return nullptr;
        }
        if (k < left && (k + 2 <= fb->size || TSresizeFileBuffer(fb, static_cast<unsigned>(std::max<size_t>(k + 2, 2u * fb->size))))) {
            memcpy(fb->buf, p, k);
            fb->buf[k] = '\n';
            fb->buf[k + 1] = '\0';
            fb->ptr = fb->buf + k + 1;
            size_t step = k + 1;
            if (p[k] == '\r' && k + 1 < left && p[k + 1] == '\n') ++step;
            fi->mapptr += step;
            fi->status.eof = 0;
            countLine(fi);
            if (length) *length = static_cast<int>(step);
            return fb->buf;
        }
        if (left == 0) {
            fi->status.eof = 1;
            fi->status.eor = EOR_DATASET;
            return nullptr;
        }
        TStrace(TRACE_FILEIO, "mmap read failed, switch to file I/O");
        syncStreamToMap(fi);
        mapToEnd(fi);
    }
    /* A whole line in the stream's buffer is cut out directly (plain input only). */
#if defined(__GLIBC__)
    if (fi->fp && fi->nunget <= 0 && !fi->gzfile && fi->maildata.encoding != MAILENCODING_BASE64 &&
        fi->fspecial != FSPEC_FTPSTREAM) {
        FILE *fp = fi->fp;
        const char *p = fp->_IO_read_ptr;
        const size_t avail = fp->_IO_read_ptr < fp->_IO_read_end ? static_cast<size_t>(fp->_IO_read_end - p) : 0;
        bool raw = false;
        const size_t k = avail ? scanLineEnd(p, avail, raw) : avail;
        if (k < avail && !raw && p[k] != kCtrlZ && (p[k] == '\n' || k + 1 < avail) &&
            (k + 2 <= fb->size || TSresizeFileBuffer(fb, static_cast<unsigned>(std::max<size_t>(k + 2, 2u * fb->size))))) {
            size_t step = k + 1;
            if (p[k] == '\r' && p[k + 1] == '\n') ++step;
            memcpy(fb->buf, p, k);
            fb->buf[k] = '\n';
            fb->buf[k + 1] = '\0';
            fb->ptr = fb->buf + k + 1;
            fp->_IO_read_ptr += step;
            fi->status.eof = 0;
            countLine(fi);
            if (length) *length = static_cast<int>(step);
            return fb->buf;
        }
    }
#endif
    char *l = nullptr;
    if (fi->fspecial == FSPEC_FTPSTREAM) {
        if (!waitForData(fi)) {
            fi->status.eof = 1;
            fi->status.eor = EOR_DATASET;
            return nullptr;
        }
        l = TSgetRawFileLine(fi, fi->fp, &len, 0, fb);
        if (!l) {
            fi->status.eof = 1;
            fi->status.eor = EOR_DATASET;
        }
    } else {
        l = TSgetRawFileLine(fi, fi->fp, &len, noEof(fi), fb);
        if (!l && fi->fp && !noEof(fi)) {
            /* Ctrl-Z or the end of the stream: the input is over. */
            if (!feof(fi->fp) && !(fi->gzfile && gzeof(fi->gzfile)) && !fi->status.error) endAtCtrlZ(fi);
            fi->status.eof = 1;
            fi->status.eor = EOR_DATASET;
        } else {
            setStreamEof(fi);
            if (l) fi->status.eor = EOR_NOT, fi->status.eof = 0;
        }
    }
    if (!l) return nullptr;
    countLine(fi);
    if (length) *length = len;
    return l;
}

/* Quoted-printable soft line breaks: a line ending in "=" goes on in the next line. */
template <class Next>
char *joinSoftBreaks(FileInfo *fi, FileBuffer *fb, char *l, int *len, Next next) {
    if (!l || !quotedPrintable(fi)) return l;
    auto soft = [](const std::string &t) {
        size_t n = t.size();
        while (n > 0 && (t[n - 1] == '\n' || t[n - 1] == '\r')) --n;
        return n > 0 && t[n - 1] == '=' ? n - 1 : std::string::npos;
    };
    std::string acc(l, static_cast<size_t>(fb->ptr - fb->buf));
    int total = *len;
    for (size_t cut = soft(acc); cut != std::string::npos; cut = soft(acc)) {
        acc.resize(cut);
        int more = 0;
        char *n = next(&more);
        if (!n) {
            acc += "\n";
            break;
        }
        acc.append(n, static_cast<size_t>(fb->ptr - fb->buf));
        total += more;
    }
    if (acc.size() + 1 > fb->size && !TSresizeFileBuffer(fb, static_cast<unsigned>(acc.size() + 1))) return nullptr;
    memcpy(fb->buf, acc.data(), acc.size());
    fb->ptr = fb->buf + acc.size();
    *fb->ptr = '\0';
    *len = total;
    undoQuoted(fi, fb, len);
    return fb->buf;
}

/* TSgetFileLine for any line but the usual one of a mapped file (kept out of line, so that the
 * usual line is cut out without the set-up the general reader needs). */
[[gnu::noinline]] char *generalFileLine(int *length, FileInfo *fi, FileBuffer *fb) {
    int len = 0;
    char *l = getLineRaw(&len, fi, fb);
    l = joinSoftBreaks(fi, fb, l, &len, [&](int *more) { return getLineRaw(more, fi, fb); });
    if (l && length) *length = len;
    return l;
}

}  // namespace

extern "C" {

char *TSgetFileLine(int *length, FileInfo *fi) {
    if (!fi) return nullptr;
    FileBuffer *fb = lineBuf.get();
    fi->status.eor = EOR_NOT;
    if (isMapped(fi) && !fi->ahead_fp && !quotedPrintable(fi))
        if (char *l = plainMappedLine(fi, fb, length)) return l;
    return generalFileLine(length, fi, fb);
}

/* The number of lines in p[0, n) when all of them are plain (ended by LF alone, without CR,
 * Ctrl-Z, NUL or 128 bytes), else -1. */
long plainLineCount(const char *p, size_t n) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    long lines = 0;
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), cz = _mm_set1_epi8(kCtrlZ),
                  nul = _mm_setzero_si128(), hi = _mm_set1_epi8(static_cast<char>(128));
    __m128i bad = nul;
    while (k + 16 <= n) {
        /* line ends are counted in bytes, at most 255 blocks before the bytes are added up */
        const size_t stop = std::min(n, k + 16 * 255);
        __m128i count = nul;
        for (; k + 16 <= stop; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + k));
            bad = _mm_or_si128(bad, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, cz)),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, hi))));
            count = _mm_sub_epi8(count, _mm_cmpeq_epi8(v, lf));
        }
        const __m128i sums = _mm_sad_epu8(count, nul);
        lines += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
    if (_mm_movemask_epi8(bad)) return -1;
#endif
    for (; k < n; ++k) {
        if (kLineStops.stop[u[k]] == 2 || u[k] == '\r' || u[k] == kCtrlZ) return -1;
        lines += u[k] == '\n';
    }
    return lines;
}

int TSskipFileLines(FileInfo *fi, FileLineTest stop, void *arg, int hint) {
    if (!fi || !stop) return 0;
    for (;;) {
        /* Whole lines that lie in the mapped image or in the stream's buffer are looked at where
         * they are; any other line comes from the line reader. */
        const bool plain = !fi->ahead_fp && fi->nunget <= 0 && !fi->gzfile && !quotedPrintable(fi) &&
                           fi->maildata.encoding != MAILENCODING_BASE64 && fi->fspecial != FSPEC_FTPSTREAM;
        const char *p = nullptr;
        size_t avail = 0;
        if (plain && isMapped(fi)) {
            p = fi->mapptr;
            avail = fi->maplen - static_cast<size_t>(mapOffset(fi));
        }
#if defined(__GLIBC__)
        else if (plain && fi->fp && fi->fp->_IO_read_ptr < fi->fp->_IO_read_end) {
            p = fi->fp->_IO_read_ptr;
            avail = static_cast<size_t>(fi->fp->_IO_read_end - p);
        }
#endif
        if (p && avail && hint >= 0) {
            /* the lines before the first that holds the hint byte cannot stop: plain ones are
             * passed over at once */
            const char *h = static_cast<const char *>(memchr(p, hint, avail));
            const char *from = h ? h : p + avail;
            const char *cut = static_cast<const char *>(memrchr(p, '\n', static_cast<size_t>(from - p)));
            const long lines = cut ? plainLineCount(p, static_cast<size_t>(cut + 1 - p)) : -1;
            if (lines > 0) {
                avail -= static_cast<size_t>(cut + 1 - p);
                p = cut + 1;
                if (isMapped(fi)) fi->mapptr = const_cast<char *>(p);
#if defined(__GLIBC__)
                else fi->fp->_IO_read_ptr = const_cast<char *>(p);
#endif
                if (fi->status.lc >= 0)
                    fi->status.lc += lines;
                else
                    fi->status.lc -= lines;
                fi->status.eor = EOR_NOT;
                fi->status.eof = 0;
            }
        }
        while (p && avail) {
            bool raw = false;
            const size_t k = scanLineEnd(p, avail, raw);
            if (raw || k >= avail || p[k] != '\n') break;
            const bool hit = stop(p, k, arg) != 0;
            p += k + 1;
            avail -= k + 1;
            if (isMapped(fi)) fi->mapptr = const_cast<char *>(p);
#if defined(__GLIBC__)
            else fi->fp->_IO_read_ptr = const_cast<char *>(p);
#endif
            countLine(fi);
            fi->status.eor = EOR_NOT;
            fi->status.eof = 0;
            if (hit) return 1;
        }
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) return 0;
        size_t n = strlen(l);
        while (n > 0 && (l[n - 1] == '\n' || l[n - 1] == '\r')) --n;
        if (stop(l, n, arg)) return 1;
    }
}

int TSpushFileLine(const char *line, FileInfo *fi, ErrorFuncP errf, int length) {
    if (!fi || !line) return 0;
    int textlen = static_cast<int>(strlen(line));
    if (length < 0) {
        /* A text of the caller's own rather than the line just read: it goes in front of what the
         * read-ahead copy still holds, for positionable files too. */
        if (!pushText(fi, line, static_cast<size_t>(textlen))) return TSerror(errf, 22, static_cast<long>(fi->status.rc) + 1);
    } else if (TSfileIsPositionable(fi)) {
        if (isMapped(fi)) {
            long off = mapOffset(fi) - length;
            if (off < 0) off = 0;
            fi->mapptr = fi->mapaddr + off;
            syncStreamToMap(fi);
        } else {
            long back = length + std::max(0, fi->nunget);
            long here = ftell(fi->fp);
            if (here < 0 || fseek(fi->fp, -back, SEEK_CUR) != 0) {
                if (here == length - 1) {
                    rewind(fi->fp);
                } else {
                    return TSerror(errf, 22, static_cast<long>(fi->status.rc) + 1);
                }
            }
        }
    } else {
        if (isMapped(fi)) TSunmapFile(fi);
        if (!fi->ahead_fp) {
            if (!ensureAhead(fi)) return TSerror(errf, 22, static_cast<long>(fi->status.rc) + 1);
            if (!writeRaw(fi->ahead_fp, line, static_cast<size_t>(textlen)) || fflush(fi->ahead_fp) != 0) {
                TSflushReadAheadBuffer(fi);
                return TSerror(errf, 22, static_cast<long>(fi->status.rc) + 1);
            }
            fi->ahead_readpos = 0;
        } else {
            long pos = fi->ahead_readpos - length;
            if (pos < 0) return TSerror(errf, 22, static_cast<long>(fi->status.rc) + 1);
            fi->ahead_readpos = pos;
        }
    }
    fi->nunget = 0;
    if (fi->status.lc > 0)
        fi->status.lc--;
    else if (fi->status.lc < 0)
        fi->status.lc++;
    fi->status.eof = 0;
    return 1;
}

char *TSgetFileContinuationLine(int *length, FileInfo *fi, int contchar) {
    if (!fi) return nullptr;
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    if (!l) return nullptr;
    size_t used = strlen(l);
    size_t need = std::max<size_t>(200, used + 1);
    if (contSize < need) {
        char *n = static_cast<char *>(realloc(contBuf, need));
        if (!n) return nullptr;
        contBuf = n;
        contSize = need;
    }
    memcpy(contBuf, l, used + 1);
    size_t before = 0;
    int lastlen = len;
    for (;;) {
        int c;
        if (fi->ahead_fp) {
            if (fseek(fi->ahead_fp, fi->ahead_readpos, SEEK_SET) != 0) break;
            c = fgetc(fi->ahead_fp);
            if (c == EOF) {
                TSflushReadAheadBuffer(fi);
                c = TSgetFileChar(fi, fi->fp, 0);
                if (c < 0) break;
                if (c != contchar) {
                    TSungetFileChar(fi, fi->fp, c);
                    break;
                }
            } else {
                if (c != contchar) break;
                fi->ahead_readpos++;
            }
        } else if (isMapped(fi)) {
            if (mapOffset(fi) >= static_cast<long>(fi->maplen)) break;
            c = static_cast<unsigned char>(*fi->mapptr);
            if (c != contchar) break;
            fi->mapptr++;
        } else {
            c = TSgetFileChar(fi, fi->fp, 0);
            if (c < 0) break;
            if (c != contchar) {
                TSungetFileChar(fi, fi->fp, c);
                break;
            }
        }
        int nlen = 0;
        char *next = TSgetFileLine(&nlen, fi);
        if (!next) break;
        /* strip trailing white space of the text so far */
        while (used > 0 && strchr(" \t\r\n\v", contBuf[used - 1])) --used;
        size_t add = strlen(next);
        if (used + add + 1 > contSize) {
            size_t ns = std::max(contSize * 2, used + add + 1);
            char *n = static_cast<char *>(realloc(contBuf, ns));
            if (!n) return nullptr;
            contBuf = n;
            contSize = ns;
        }
        before = used;
        memcpy(contBuf + used, next, add + 1);
        used += add;
        lastlen = nlen;
    }
    if (length) *length = static_cast<int>(before) + lastlen;
    return contBuf;
}

char *TSgetFileWord(int *length, int *linecrossed, const char *separators, const char *endchars, FileInfo *fi) {
    if (linecrossed) *linecrossed = 0;
    if (!fi) return nullptr;
    FileBuffer *fb = wordBuf.get();
    fi->status.eor = EOR_NOT;
    const long lc0 = fi->status.lc;
    const char *seps = separators ? separators : " \t\r\n";
    int len = 0;
    char *w = nullptr;
    if (fi->ahead_fp) {
        if (fseek(fi->ahead_fp, fi->ahead_readpos, SEEK_SET) == 0)
            w = TSgetRawFileWord(fi, fi->ahead_fp, &len, seps, endchars, 0, fb);
        if (w) {
            TStrace(TRACE_FILEIO, "return line from read-ahead buffer");
            fi->ahead_readpos = ftell(fi->ahead_fp);
            fi->status.eof = 0;
        } else {
            TStrace(TRACE_FILEIO, "read-ahead file buffer flushed");
            TSflushReadAheadBuffer(fi);
        }
    }
    if (!w) {
        bool mapped = isMapped(fi);
        if (mapped) {
            if (mapOffset(fi) >= static_cast<long>(fi->maplen)) {
                fi->status.eof = 1;
                fi->status.eor = EOR_DATASET;
                return nullptr;
            }
            /* The stream reads from the map pointer and hands the position back: mapped and
             * unmapped reading give the same words. */
            syncStreamToMap(fi);
        }
        if (fi->fspecial == FSPEC_FTPSTREAM && !waitForData(fi)) {
            fi->status.eof = 1;
            fi->status.eor = EOR_DATASET;
            return nullptr;
        }
        w = TSgetRawFileWord(fi, fi->fp, &len, seps, endchars, noEof(fi), fb);
        if (mapped) resyncMapFromStream(fi);
        if (!w) {
            if (!noEof(fi)) {
                fi->status.eof = 1;
                fi->status.eor = EOR_DATASET;
            }
            if (linecrossed) *linecrossed = fi->status.lc != lc0;
            return nullptr;
        }
        fi->status.eof = 0;
    }
    /* Leading separators and the closing separator or line end are not part of the word. */
    char *start = fb->buf;
    char *end = fb->ptr;
    while (start < end && strchr(seps, *start) && *start != '<') ++start;
    if (start == end) {
        if (linecrossed) *linecrossed = fi->status.lc != lc0;
        /* Only separators were left before the end of the input. */
        fi->status.eof = 1;
        fi->status.eor = EOR_DATASET;
        return nullptr;
    }
    while (end > start && (strchr(seps, end[-1]) || end[-1] == '\n' || end[-1] == '\r')) --end;
    *end = '\0';
    if (start != fb->buf) memmove(fb->buf, start, static_cast<size_t>(end - start) + 1);
    fb->ptr = fb->buf + (end - start);
    len = static_cast<int>(end - start);
    undoQuoted(fi, fb, &len);
    len = static_cast<int>(strlen(fb->buf));
    if (length) *length = len;
    if (linecrossed) *linecrossed = fi->status.lc != lc0;
    return fb->buf;
}

char *TSgetFileBytes(int *count, int wanted, FileInfo *fi) {
    if (count) *count = 0;
    FileBuffer *fb = bytesBuf.get();
    if (!fi || wanted < 0) return nullptr;
    fi->status.eor = EOR_NOT;
    if (static_cast<unsigned>(wanted) + 1 > fb->size && !TSresizeFileBuffer(fb, static_cast<unsigned>(wanted) + 1))
        return nullptr;
    int got = 0;
    bool mapped = isMapped(fi);
    if (!TSfileIsPositionable(fi)) {
        if (fi->ahead_fp) {
            if (fseek(fi->ahead_fp, fi->ahead_readpos, SEEK_SET) == 0)
                got = static_cast<int>(fread(fb->buf, 1, static_cast<size_t>(wanted), fi->ahead_fp));
            fi->ahead_readpos += got;
            if (got < wanted) TSflushReadAheadBuffer(fi);
        }
    } else {
        if (mapped) syncStreamToMap(fi);
        if (fi->fp && feof(fi->fp) && !noEof(fi) && fi->nunget <= 0) {
            fb->buf[0] = '\0';
            fi->status.eof = 1;
            return fb->buf;
        }
    }
    while (got < wanted) {
        int c = TSgetFileChar(fi, fi->fp, noEof(fi));
        if (c < 0) {
            fi->status.eof = 1;
            break;
        }
        fb->buf[got++] = static_cast<char>(c);
    }
    if (mapped && fi->fp) resyncMapFromStream(fi);
    fb->buf[got] = '\0';
    fb->ptr = fb->buf + got;
    if (count) *count = got;
    return fb->buf;
}

}  // extern "C"

namespace {

char *getCheckLineRaw(int *length, FileInfo *fi, FileBuffer *fb) {
    int len = 0;
    char *l = nullptr;
    if (TSfileIsPositionable(fi)) {
        l = TSgetRawFileLine(fi, fi->fp, &len, 0, fb);
    } else {
        if (fi->ahead_fp) {
            l = aheadLine(fi, &len, fb);
            if (!l && !feof(fi->ahead_fp) && !ferror(fi->ahead_fp)) {
                /* a Ctrl-Z in the copy ends the input */
                endAtCtrlZ(fi);
                return nullptr;
            }
        }
        if (!l) {
            if (fi->fspecial == FSPEC_FTPSTREAM && !waitForData(fi)) return nullptr;
            const int pushed = fi->nunget;
            l = TSgetRawFileLine(fi, fi->fp, &len, 0, fb);
            if (!l) {
                /* A Ctrl-Z ended the input for every later reader too. */
                if (fi->fp && !feof(fi->fp) && !(fi->gzfile && gzeof(fi->gzfile)) && !fi->status.error)
                    endAtCtrlZ(fi);
                return nullptr;
            }
            if (!ensureAhead(fi)) return nullptr;
            /* The copy receives the bytes as the source gave them: the line end as it stood (CR LF,
             * CR, LF), so that later byte reads of the copy see the source's bytes at the same
             * offsets. */
            const size_t text = static_cast<size_t>(fb->ptr - fb->buf);
            std::string bytes(fb->buf, text ? text - 1 : 0);
            if (static_cast<size_t>(len) == text + 1)
                bytes += "\r\n";
            else if (fi->nunget > pushed)
                bytes += "\r";
            else
                bytes += "\n";
            /* An empty line right after a bare CR in the copy was a CR too (a line feed there
             * would join both into one CR LF line end). */
            if (bytes == "\n" && fseek(fi->ahead_fp, -1, SEEK_END) == 0 && fgetc(fi->ahead_fp) == '\r') bytes = "\r";
            const int keep = static_cast<int>(bytes.size());
            if (fseek(fi->ahead_fp, 0, SEEK_END) != 0 || !writeRaw(fi->ahead_fp, bytes.data(), bytes.size()) ||
                fflush(fi->ahead_fp) != 0)
                return nullptr;
            fi->ahead_readpos += keep;
            len = keep;
        }
    }
    if (length) *length = len;
    return l;
}

}  // namespace

extern "C" {

char *TSgetFileCheckLine(int *length, FileInfo *fi) {
    if (!fi) return nullptr;
    FileBuffer *fb = checkLineBuf.get();
    int len = 0;
    char *l = getCheckLineRaw(&len, fi, fb);
    l = joinSoftBreaks(fi, fb, l, &len, [&](int *more) { return getCheckLineRaw(more, fi, fb); });
    if (!l) return nullptr;
    if (!(fi->flags & FILEFLAG_BINCHECKED)) {
        /* Control bytes below 7 mark binary content; bytes above 127 are taken as text (UTF-8,
         * Latin-1). */
        size_t n = static_cast<size_t>(fb->ptr - fb->buf);
        for (size_t i = 0; i + 1 < n; ++i) {
            if (static_cast<unsigned char>(fb->buf[i]) < 7) {
                fi->flags |= FILEFLAG_BINARY;
                break;
            }
        }
        fi->flags |= FILEFLAG_BINCHECKED;
    }
    if (length) *length = len;
    return l;
}

char *TSgetFileCheckBytes(int *count, int wanted, FileInfo *fi) {
    if (count) *count = 0;
    if (!fi || wanted < 0) return nullptr;
    if (TSfileIsPositionable(fi)) {
        char *b = TSgetFileBytes(count, wanted, fi);
        if (b) {
            FileBuffer *fb = checkBytesBuf.get();
            int n = count ? *count : static_cast<int>(strlen(b));
            if (static_cast<unsigned>(n) + 1 > fb->size && !TSresizeFileBuffer(fb, static_cast<unsigned>(n) + 1))
                return nullptr;
            memcpy(fb->buf, b, static_cast<size_t>(n) + 1);
            return fb->buf;
        }
        return nullptr;
    }
    FileBuffer *fb = checkBytesBuf.get();
    if (static_cast<unsigned>(wanted) + 1 > fb->size && !TSresizeFileBuffer(fb, static_cast<unsigned>(wanted) + 1))
        return nullptr;
    int got = 0;
    if (fi->ahead_fp && fseek(fi->ahead_fp, fi->ahead_readpos, SEEK_SET) == 0) {
        got = static_cast<int>(fread(fb->buf, 1, static_cast<size_t>(wanted), fi->ahead_fp));
        fi->ahead_readpos += got;
    }
    if (got < wanted) {
        if (!ensureAhead(fi) || fseek(fi->ahead_fp, 0, SEEK_END) != 0) return nullptr;
        int last = -1;
        bool ended = false;
        while (got < wanted) {
            int c = TSgetFileChar(fi, fi->fp, 0);
            if (c < 0) {
                ended = true;
                break;
            }
            fb->buf[got++] = static_cast<char>(c);
            fputc(c, fi->ahead_fp);
            fi->ahead_readpos++;
            last = c;
        }
        if (!ended && last != '\n' && got > 0) {
            /* The rest of that line goes into the copy too. */
            for (;;) {
                int c = TSgetFileChar(fi, fi->fp, 0);
                if (c < 0) break;
                fputc(c, fi->ahead_fp);
                fi->ahead_readpos++;
                if (c == '\n') break;
                if (c == '\r') {
                    int d = TSgetFileChar(fi, fi->fp, 0);
                    if (d == '\n') {
                        fputc(d, fi->ahead_fp);
                        fi->ahead_readpos++;
                    } else {
                        TSungetFileChar(fi, fi->fp, d);
                    }
                    break;
                }
            }
        }
        fflush(fi->ahead_fp);
    }
    fb->buf[got] = '\0';
    fb->ptr = fb->buf + got;
    if (count) *count = got;
    return fb->buf;
}

int TSmapFile(FileInfo *fi, long size, int force) {
    if (!fi) return 0;
    bool plainReadable = fi->readable && fi->fspecial == FSPEC_NORMAL && fi->fp;
    if (isMapped(fi)) {
        if (plainReadable) return 1;
        TSunmapFile(fi);
        return 0;
    }
    if (!plainReadable || fi->ptr_fp || fi->maildata.encoding >= MAILENCODING_QUOTED) return 0;
    if (fi->flags & FILEFLAG_NOMMAP) return 0;
    if ((fi->flags & FILEFLAG_REMOTEFS) && !(fi->readhint.rflags & READFLAG_SHAREDMAP)) return 0;
    if ((fi->flags & FILEFLAG_INDEXED) && fi->fmt != FILE_TBASE) return 0;
    if (fi->gzfile || fi->nunget > 0 || fi->ahead_fp) return 0;
    if (!force) {
        if (filetab[fi->fmt].flags & FFLAG_NOMMAP) return 0;
        if (size < globcontrol.startmap || size > globcontrol.endmap) return 0;
    }
    if (size <= 0) return 0;
    long here = ftell(fi->fp);
    if (here < 0 || here > size) return 0;
    /* Private read-only mapping only: a shared System V segment could be created or changed by
     * another local user. */
    void *addr = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fileno(fi->fp), 0);
    if (addr == MAP_FAILED) return 0;
    fi->mapaddr = static_cast<char *>(addr);
    fi->maplen = static_cast<size_t>(size);
    fi->mapptr = fi->mapaddr + here;
    if (fi->readhint.rflags & READFLAG_LOCKMEM) {
        if (mlock(addr, fi->maplen) == 0) fi->flags |= FILEFLAG_MEMLOCKED;
    }
    return 1;
}

void TSunmapFile(FileInfo *fi) {
    if (!fi || !isMapped(fi)) return;
    syncStreamToMap(fi);
    if (fi->flags & FILEFLAG_MEMLOCKED) munlock(fi->mapaddr, fi->maplen);
    munmap(fi->mapaddr, fi->maplen);
    fi->flags &= ~(FILEFLAG_SHARED | FILEFLAG_MEMLOCKED);
    fi->mapaddr = fi->mapptr = nullptr;
    fi->maplen = 0;
}

int TSrestoreMmapPointer(FileInfo *fi) {
    if (!fi || !isMapped(fi)) return 1;
    if (fi->ptr_fp) {
        long off = fi->fp ? ftell(fi->fp) : 0;
        if (off >= 0 && off <= static_cast<long>(fi->maplen)) fi->mapptr = fi->mapaddr + off;
    } else if (fi->fmt != FILE_TBIN && fi->status.rc >= 1 && fi->status.rc <= fi->nknowpos) {
        long off = fi->positions[fi->status.rc - 1].pos;
        if (off >= 0 && off <= static_cast<long>(fi->maplen)) fi->mapptr = fi->mapaddr + off;
    }
    return 1;
}

int TSwriteFileLine(const char *line, FileInfo *fi, int flush, ErrorFuncP errf) {
    if (!fi || !fi->fp) return TSerror(errf, 40, fi && fi->name ? fi->name : "");
    if (!line) line = "";
    const char *eol = fi->writehint.eolchars;
    bool ok = true;
    if (!eol || strcmp(eol, "\n") == 0) {
        ok = writeText(fi, line, strlen(line));
    } else {
        const char *p = line;
        while (*p && ok) {
            size_t n = strcspn(p, "\r\n");
            ok = writeText(fi, p, n);
            p += n;
            if (!*p || !ok) break;
            if (p[0] == '\r' && p[1] == '\n') ++p;
            ++p;
            ok = writeText(fi, eol, strlen(eol));
        }
    }
    if (ok && flush) ok = fi->gzfile ? gzflush(fi->gzfile, Z_SYNC_FLUSH) == Z_OK : fflush(fi->fp) == 0;
    countLine(fi);
    return ok ? 1 : 0;
}

int TSwriteFileWord(const char *word, FileInfo *fi, int lineend, int, ErrorFuncP errf) {
    if (!fi || !fi->fp) return TSerror(errf, 40, fi && fi->name ? fi->name : "");
    bool ok = true;
    if (word) ok = writeText(fi, word, strlen(word));
    if (ok) {
        if (lineend) {
            const char *eol = fi->writehint.eolchars ? fi->writehint.eolchars : "\n";
            ok = writeText(fi, eol, strlen(eol));
            countLine(fi);
        } else {
            ok = writeText(fi, " ", 1);
        }
    }
    return ok ? 1 : 0;
}

int TSskipFileBlock(const char *line, const char *scanformat, FileInfo *fi, FileInfo *copy, int *counter,
                    ErrorFuncP errf) {
    if (!fi || !line || !scanformat) return 0;
    bool copied = true;
    if (copy) copied = writeRaw(copy->fp, line, strlen(line));
    int n = 0;
    if (sscanf(line, scanformat, &n) < 1) return 0;
    for (int i = 0; i < n; ++i) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) return 0;
        if (copy && copied) copied = writeRaw(copy->fp, l, strlen(l));
        if (counter) ++*counter;
    }
    /* A copy that could not be written completely is a failure. */
    (void)errf;
    return copied ? 1 : 0;
}

}  // extern "C"
