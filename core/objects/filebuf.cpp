// Buffered readers: characters with push-back, base64 and gzip decoding, words and lines collected
// into a growable FileBuffer, and the plain stdio line and word readers of definition and table files.
//
// Every character goes through one character path (push-back, base64, zlib or stdio, waiting).
// The word and line readers take runs of bytes that path would store unchanged straight from the
// block the channel already holds (zlib's output window, the stdio read buffer), which are the
// bytes its next single-byte reads would return; everything else still goes one character at a time.
#include "objects/tsfilebuf.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned kStaticSize = FILEBUFFER_STATICSIZE;
// Characters among the first this many of a call that follow a byte 0 or 128 are taken as data.
constexpr int kRawPrefix = 7;
constexpr int kEndOfText = 26;

// Marks a stdio stream as at its end, so that feof() on it is true for callers of the file layer
// that read compressed data through the handle's zlib stream.
void mark_stream_eof(FILE *fp) {
#ifdef _IO_EOF_SEEN
    if (fp) fp->_flags |= _IO_EOF_SEEN;
#else
    (void)fp;
#endif
}

bool reads_gzip(const FileInfo *fi, const FILE *fp) { return fi && fi->gzfile && fp == fi->fp; }

bool base64_pending(const FileInfo *fi) {
    return fi->maildata.encoding == MAILENCODING_BASE64 && fi->maildata.nextchar >= 0 &&
           fi->maildata.nextchar <= 2;
}

// True when no further character can come without waiting: nothing pushed back or decoded ahead
// and the input is at its end.
bool input_at_end(const FileInfo *fi, FILE *fp) {
    if (fi && (fi->nunget > 0 || base64_pending(fi))) return false;
    if (reads_gzip(fi, fp)) return gzeof(fi->gzfile) || feof_unlocked(fp);
    return fp == nullptr || feof_unlocked(fp);
}

void wait_a_second() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

// The bytes the channel holds ready: exactly what its next single-byte reads return before it has
// to refill (the gzgetc macro and glibc's getc take them from the same place).
class Window {
public:
    Window(const FileInfo *fi, FILE *fp) {
        if (reads_gzip(fi, fp)) {
            gz_ = fi->gzfile;
            p = gz_->next;
            n = gz_->have;
            return;
        }
#if defined(__GLIBC__)
        if (fp && fp->_IO_read_ptr < fp->_IO_read_end) {
            fp_ = fp;
            p = reinterpret_cast<const unsigned char *>(fp->_IO_read_ptr);
            n = static_cast<size_t>(fp->_IO_read_end - fp->_IO_read_ptr);
        }
#else
        (void)fp;
#endif
    }
    // Consumes the first k bytes (k at most n); the window itself is not updated.
    void take(size_t k) const {
        if (gz_) {
            gz_->have -= static_cast<unsigned>(k);
            gz_->next += k;
            gz_->pos += static_cast<z_off64_t>(k);
        }
#if defined(__GLIBC__)
        else if (fp_) {
            fp_->_IO_read_ptr += k;
        }
#endif
    }

    const unsigned char *p = nullptr;
    size_t n = 0;

private:
    gzFile gz_ = nullptr;
    FILE *fp_ = nullptr;
};

// The channel once its ready bytes are used up: one byte read through zlib or stdio, -1 at the end
// or after a read error. With wait the end of input is waited out; a read error or damaged
// compressed data ends the call all the same.
[[gnu::noinline]] int channel_refill(FileInfo *fi, FILE *fp, int wait) {
    for (;;) {
        if (reads_gzip(fi, fp)) {
            int c = gzgetc(fi->gzfile);
            if (c >= 0) return c;
            int err = Z_OK;
            gzerror(fi->gzfile, &err);
            mark_stream_eof(fp);
            // Z_BUF_ERROR is compressed data cut short: a file still being written when waiting.
            bool cut_short = err == Z_BUF_ERROR;
            if (err != Z_OK && !(cut_short && wait)) {
                fi->status.error = 1;
                return -1;
            }
            if (!wait) return -1;
            gzclearerr(fi->gzfile);
            clearerr(fp);
        } else {
            if (!fp) return -1;
            int c = getc(fp);
            if (c != EOF) return c;
            if (ferror(fp)) {
                if (fi) fi->status.error = 1;
                return -1;
            }
            if (!wait) return -1;
            clearerr(fp);
        }
        wait_a_second();
    }
}

// One byte of the channel (zlib or stdio), -1 at the end or after a read error.
inline int channel_getc(FileInfo *fi, FILE *fp, int wait) {
    if (const Window w(fi, fp); w.n > 0) {
        w.take(1);
        return w.p[0];
    }
    return channel_refill(fi, fp, wait);
}

int base64_value(int c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=' || c == '-') return 0;
    return -1;
}

// Quoted-printable digit, read without a check.
int qp_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 87;
    return c - 55;
}

// The next decoded byte of a base64 body.
[[gnu::noinline]] int next_base64(FileInfo *fi, FILE *fp, int wait) {
    MailData &md = fi->maildata;
    if (base64_pending(fi)) return md.charbuf[md.nextchar++];
    int v[4];
    for (int n = 0; n < 4;) {
        int c = channel_getc(fi, fp, wait);
        if (c < 0) return -1;  // a group cut short is dropped
        int value = base64_value(c);
        if (value >= 0) v[n++] = value;
    }
    md.charbuf[0] = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
    md.charbuf[1] = static_cast<unsigned char>(((v[1] & 0xF) << 4) | (v[2] >> 2));
    md.charbuf[2] = static_cast<unsigned char>(((v[2] & 0x3) << 6) | v[3]);
    md.nextchar = 1;
    return md.charbuf[0];
}

// The character reader behind TSgetFileChar, called directly by the word and line readers.
inline int next_char(FileInfo *fi, FILE *fp, int wait) {
    if (fi) {
        if (fi->nunget > 0) {
            if (fi->nunget > FILE_UNGETMAX) fi->nunget = FILE_UNGETMAX;
            return static_cast<unsigned char>(fi->ungetbuf[--fi->nunget]);
        }
        if (fi->maildata.encoding == MAILENCODING_BASE64) return next_base64(fi, fp, wait);
    }
    return channel_getc(fi, fp, wait);
}

// Bytes that can be stored before the buffer must grow; room for the terminator is always kept.
inline size_t room(const FileBuffer *fb) {
    size_t used = static_cast<size_t>(fb->ptr - fb->buf);
    return fb->size > used + 1 ? fb->size - used - 1 : 0;
}

// Doubles the buffer, keeping its text.
[[gnu::noinline]] bool grow(FileBuffer *fb) { return fb->size <= UINT_MAX / 2 && TSresizeFileBuffer(fb, fb->size * 2); }

// Appends c, doubling the buffer when it is full.
inline bool put(FileBuffer *fb, int c) {
    if (room(fb) == 0 && !grow(fb)) return false;
    *fb->ptr++ = static_cast<char>(c);
    return true;
}

// Appends n bytes as n calls of put would; the count stored, short of n when the buffer could not grow.
size_t put_run(FileBuffer *fb, const unsigned char *p, size_t n) {
    size_t stored = 0;
    while (stored < n) {
        size_t fits = room(fb);
        if (fits == 0) {
            if (!grow(fb)) break;
            continue;
        }
        if (fits > n - stored) fits = n - stored;
        std::memcpy(fb->ptr, p + stored, fits);
        fb->ptr += fits;
        stored += fits;
    }
    return stored;
}

// A set of byte values: the bytes that make a reader leave a run and look at the character itself.
class ByteSet {
public:
    constexpr ByteSet() = default;
    constexpr ByteSet(std::initializer_list<unsigned char> bytes) {
        for (unsigned char b : bytes) add(b);
    }
    // The bytes of a text (none when set is null).
    explicit ByteSet(const char *set) {
        for (; set && *set; ++set) add(static_cast<unsigned char>(*set));
    }
    // This set with the bytes of a text added.
    ByteSet with(const char *set) const {
        ByteSet more = *this;
        for (; set && *set; ++set) more.add(static_cast<unsigned char>(*set));
        return more;
    }
    constexpr bool has(unsigned char b) const { return (bits_[b >> 6] >> (b & 63)) & 1; }
    // Length of the leading part of p[0, n) that holds no member.
    size_t span(const unsigned char *p, size_t n) const {
        size_t i = 0;
        while (i < n && !has(p[i])) ++i;
        return i;
    }

private:
    constexpr void add(unsigned char b) { bits_[b >> 6] |= uint64_t{1} << (b & 63); }

    uint64_t bits_[4] = {};
};

// Line ends, the raw markers and the end-of-text mark: every byte the readers treat specially.
constexpr ByteSet kControlBytes{'\n', '\r', 0, 128, kEndOfText};
// What ends a run inside double quotes, inside a tag, and (with the separators and stops added)
// in a word outside them.
constexpr ByteSet kQuotedBytes{'\n', '\r', 0, 128, kEndOfText, '"'};
constexpr ByteSet kTagBytes{'\n', '\r', 0, 128, kEndOfText, '>'};

// Length of the leading part of p[0, n) without line ends, raw markers and end-of-text marks.
size_t text_span(const unsigned char *p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), nul = _mm_setzero_si128(),
                  high = _mm_set1_epi8(static_cast<char>(128)), eot = _mm_set1_epi8(kEndOfText);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
        const __m128i marks =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, high)), _mm_cmpeq_epi8(v, eot));
        if (const int hits = _mm_movemask_epi8(_mm_or_si128(ends, marks)))
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
#endif
    return i + kControlBytes.span(p + i, n - i);
}

// What the word reader's quick path needs to know of each byte, for one text of separators and one
// of stops: whether it ends a run of kept characters inside a word (a line end, raw marker,
// end-of-text mark, double quote, separator or stop), and whether it is a separator that needs
// nothing beyond storing (and counting, for a line feed).
class WordClasses {
public:
    WordClasses(const char *separators, const char *stops) {
        static constexpr Table kBase = [] {
            Table t{};
            for (int b = 0; b < 256; ++b) t.c[b] = kQuotedBytes.has(static_cast<unsigned char>(b)) ? kEndsRun : 0;
            return t;
        }();
#if defined(__SSE2__)
        // Copied in blocks: left to itself the compiler clears the whole table with a slow string store.
        for (int k = 0; k < 256; k += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(table_.c + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(kBase.c + k)));
#else
        table_ = kBase;
#endif
        for (const char *s = separators; s && *s; ++s) {
            const auto b = static_cast<unsigned char>(*s);
            if (b == '\n' || table_.c[b] == 0) table_.c[b] |= kPlainSeparator;
            table_.c[b] |= kEndsRun;
        }
        for (const char *s = stops; s && *s; ++s) table_.c[static_cast<unsigned char>(*s)] |= kEndsRun;
    }
    bool ends_run(unsigned char b) const { return table_.c[b] & kEndsRun; }
    bool plain_separator(unsigned char b) const { return table_.c[b] & kPlainSeparator; }

private:
    static constexpr unsigned char kEndsRun = 1, kPlainSeparator = 2;
    struct Table {
        unsigned char c[256];
    };
    Table table_;
};

// Whether the next characters may come from the ready bytes: push-back and base64 bodies take the
// character path.
bool runs_allowed(const FileInfo *fi) {
    return !fi || (fi->nunget <= 0 && fi->maildata.encoding != MAILENCODING_BASE64);
}

// Stores the first n ready bytes of w in fb and consumes them, as reading and storing them one by
// one would. False when fb could not grow: the byte that did not fit is consumed all the same, as a
// character that was read and could not be stored, and taken receives the count consumed.
inline bool store_ready(const Window &w, size_t n, FileBuffer *fb, size_t &taken) {
    if (const size_t fits = room(fb); n <= fits) {
        // A short run (a word) is moved as one block of 16 bytes where the window and the buffer
        // both have them: bytes past the run are scratch space of the buffer.
        if (n <= 16 && w.n >= 16 && fits >= 16)
            std::memcpy(fb->ptr, w.p, 16);
        else
            std::memcpy(fb->ptr, w.p, n);
        fb->ptr += n;
        taken = n;
        w.take(n);
        return true;
    }
    const size_t stored = put_run(fb, w.p, n);
    taken = stored < n ? stored + 1 : n;
    w.take(taken);
    return stored == n;
}

// Moves the leading run of ready bytes that span measures into fb. Returns the count moved, or -1
// when fb could not grow.
template <class Span>
long move_run(FileInfo *fi, FILE *fp, FileBuffer *fb, Span span) {
    if (!runs_allowed(fi)) return 0;
    const Window w(fi, fp);
    const size_t n = span(w.p, w.n);
    if (n == 0) return 0;
    size_t taken;
    return store_ready(w, n, fb, taken) ? static_cast<long>(n) : -1;
}

void count_line(FileInfo *fi) {
    if (fi) fi->status.lc++;
}

// The shared line reader: plain selects the rules of fgetline (no decoding, and a carriage return
// also swallows a following carriage return).
char *read_line(FileInfo *fi, FILE *fp, int *length, int wait, FileBuffer *fb, bool plain) {
    if (!fb) return nullptr;
    if (!wait && input_at_end(fi, fp)) return nullptr;
    fb->ptr = fb->buf;
    int consumed = 0, nread = 0;
    bool raw = false;
    auto done = [&]() {
        *fb->ptr = '\0';
        if (length) *length = consumed;
        return fb->buf;
    };
    for (;;) {
        const long run = move_run(fi, fp, fb, text_span);
        if (run < 0) return nullptr;
        nread += static_cast<int>(run);
        consumed += static_cast<int>(run);
        int c = next_char(fi, fp, wait);
        if (c < 0) break;
        nread++;
        consumed++;
        if (c == 0 || c == 128) raw = true;
        if (c == kEndOfText && !raw) {
            next_char(fi, fp, 0);
            return nullptr;
        }
        if (raw && nread <= kRawPrefix) {
            if (!put(fb, c)) return nullptr;
            continue;
        }
        if (c == '\n') {
            if (!put(fb, '\n')) return nullptr;
            return done();
        }
        if (c == '\r') {
            int d = next_char(fi, fp, 0);
            if (d == '\n' || (plain && d == '\r'))
                consumed++;
            else if (d >= 0)
                plain ? (void)ungetc(d, fp) : (void)TSungetFileChar(fi, fp, d);
            if (!put(fb, '\n')) return nullptr;
            return done();
        }
        if (!put(fb, c)) return nullptr;
    }
    if (nread == 0) return nullptr;
    // A raw line feed among the first characters may already end the text: it is delivered as it is.
    if (fb->ptr[-1] != '\n') {
        if (!put(fb, '\n')) return nullptr;
        consumed++;
    }
    return done();
}

struct WordCursor {
    char *pos = nullptr;  // inside the fgetline buffer; null or at its end: read a new line
    int counter = 0;      // number of the next word within the line
    FILE *fp = nullptr;   // the stream the cursor belongs to
};
WordCursor word_cursor;

FileBuffer plain_line_buffer;
bool plain_line_buffer_ready = false;

// The word reader's character loop, carrying on after the first taken characters of the word,
// stored already (taken from the ready bytes, so none of them raw); started tells whether the word
// itself has begun among them.
[[gnu::noinline]] char *read_word(FileInfo *fi, FILE *fp, int *length, const char *separators, const char *stops,
                                  int wait, FileBuffer *fb, int taken, bool started) {
    int nread = taken, nstored = taken, quote = 0;  // quote: 0 none, 1 double quotes, 2 tag
    bool tagclosed = false, raw = false;
    auto store = [&](int c) {
        if (!put(fb, c)) return false;
        nstored++;
        return true;
    };
    auto done = [&]() {
        *fb->ptr = '\0';
        if (length) *length = nstored;
        return fb->buf;
    };
    // Takes a line end that directly follows into the word.
    auto take_line_end = [&]() {
        int d = next_char(fi, fp, 0);
        if (d == '\n') {
            count_line(fi);
            return store(d);
        }
        if (d == '\r') {
            count_line(fi);
            if (!store(d)) return false;
            int e = next_char(fi, fp, 0);
            if (e == '\n') return store(e);
            TSungetFileChar(fi, fp, e);
            return true;
        }
        TSungetFileChar(fi, fp, d);
        return true;
    };
    const ByteSet separator_set(separators), stop_set(stops);
    const ByteSet word_bytes = kQuotedBytes.with(separators).with(stops);  // what ends a run in a word
    for (;;) {
        // Runs cover the characters that are only kept: those inside quotes or a tag, and those
        // of a word once it has started. Leading separators and all decisions take the character path.
        const ByteSet *special = nullptr;
        if (quote == 1)
            special = &kQuotedBytes;
        else if (quote == 2)
            special = &kTagBytes;
        else if (started)
            special = &word_bytes;
        if (special) {
            const long run = move_run(fi, fp, fb, [special](const unsigned char *p, size_t n) { return special->span(p, n); });
            if (run < 0) return nullptr;
            nread += static_cast<int>(run);
            nstored += static_cast<int>(run);
        }
        int c = next_char(fi, fp, wait);
        if (c < 0) break;
        nread++;
        if (c == 0 || c == 128) raw = true;
        if (c == kEndOfText && !raw) {
            next_char(fi, fp, 0);
            if (!started) return nullptr;
            return done();
        }
        if (raw && nread <= kRawPrefix) {
            if (!store(c)) return nullptr;
            continue;
        }
        bool pair = false;  // a carriage return and line feed, both stored already
        if (c == '\r') {
            count_line(fi);
            int d = next_char(fi, fp, 0);
            if (d == '\n') {
                if (!store('\r') || !store('\n')) return nullptr;
                pair = true;
                c = '\n';
            } else {
                TSungetFileChar(fi, fp, d);
            }
        } else if (c == '\n') {
            count_line(fi);
        }
        auto keep = [&]() { return pair || store(c); };

        if (!started && quote == 0 && c == '<') {
            quote = 2;
            started = true;
            if (!keep()) return nullptr;
            continue;
        }
        if (quote == 2) {
            if (c != '>') {
                if (!keep()) return nullptr;
                continue;
            }
            quote = 0;
            tagclosed = true;
        } else if (c == '"') {
            quote = quote ? 0 : 1;
        }
        if (quote != 0) {
            started = true;
            if (!keep()) return nullptr;
            continue;
        }
        if (separator_set.has(static_cast<unsigned char>(c))) {
            if (!keep()) return nullptr;
            if (!started) continue;
            return done();
        }
        if (started && (tagclosed || stop_set.has(static_cast<unsigned char>(c)))) {
            if (!keep() || !take_line_end()) return nullptr;
            return done();
        }
        started = true;
        if (!keep()) return nullptr;
    }
    // With wait the loop ends only on a read error: nothing stored gives null there too.
    if (nstored == 0) return nullptr;
    return done();
}

}  // namespace

extern "C" {

FileBuffer *TSinitFileBuffer(FileBuffer *fb) {
    int allocated = 0;
    if (!fb) {
        fb = static_cast<FileBuffer *>(std::malloc(sizeof(FileBuffer)));
        if (!fb) return nullptr;
        allocated = 1;
    }
    fb->isallocated = allocated;
    fb->size = kStaticSize;
    fb->lc = 0;
    std::memset(fb->staticbuf, 0, sizeof fb->staticbuf);
    fb->buf = fb->ptr = fb->staticbuf;
    return fb;
}

int TSresizeFileBuffer(FileBuffer *fb, unsigned int new_size) {
    if (!fb) return 0;
    // A size already reached needs nothing: growing to the same size would leave a heap area
    // behind a record that claims its built-in one.
    if (fb->size >= new_size) return 1;
    size_t used = static_cast<size_t>(fb->ptr - fb->buf);
    char *area;
    if (fb->buf == fb->staticbuf) {
        area = static_cast<char *>(std::malloc(new_size));
        if (area) std::memcpy(area, fb->staticbuf, used);
    } else {
        area = static_cast<char *>(std::realloc(fb->buf, new_size));
    }
    if (!area) {
        if (fb->buf != fb->staticbuf) std::free(fb->buf);
        fb->buf = fb->ptr = fb->staticbuf;
        fb->size = kStaticSize;
        return 0;
    }
    fb->buf = area;
    fb->ptr = area + used;
    fb->size = new_size;
    return 1;
}

void TSfreeFileBuffer(FileBuffer *fb) {
    if (!fb) return;
    if (fb->size > kStaticSize && fb->buf != fb->staticbuf) std::free(fb->buf);
    if (fb->isallocated) {
        std::free(fb);
        return;
    }
    fb->buf = fb->ptr = fb->staticbuf;
    fb->size = kStaticSize;
}

int TSungetFileChar(FileInfo *fi, FILE *fp, int c) {
    if (c < 0) return 1;
    if (fi && fi->nunget >= 0 && fi->nunget < FILE_UNGETMAX) {
        fi->ungetbuf[fi->nunget++] = static_cast<char>(c);
    } else if (fp) {
        ungetc(c, fp);
    }
    return 1;
}

int TSgetFileChar(FileInfo *fi, FILE *fp, int wait) { return next_char(fi, fp, wait); }

char *TSgetRawFileWord(FileInfo *fi, FILE *fp, int *length, const char *separators, const char *stops,
                       int wait, FileBuffer *fb) {
    if (!fb) return nullptr;
    if (!wait && input_at_end(fi, fp)) return nullptr;
    fb->ptr = fb->buf;
    // The common word comes whole from the ready bytes: separators, characters that are simply kept,
    // and a closing separator, with line feeds among the separators counted. The first byte that
    // needs a decision (a tag, a quote, a stop, a carriage return, a raw marker, an end-of-text mark,
    // a line feed inside the word) is left to the character loop, which carries on from there.
    int taken = 0;
    bool started = false;
    if (runs_allowed(fi)) {
        const WordClasses classes(separators, stops);
        const Window w(fi, fp);
        const unsigned char *p = w.p;
        size_t i = 0;
        long lines = 0;
        for (; i < w.n && p[i] != '<' && classes.plain_separator(p[i]); ++i) lines += p[i] == '\n';
        const size_t leading = i;
        bool complete = false;
        if (i < w.n && p[i] != '<' && !classes.ends_run(p[i])) {
            ++i;
            while (i < w.n && !classes.ends_run(p[i])) ++i;
            if (i < w.n && classes.plain_separator(p[i])) {
                lines += p[i] == '\n';
                ++i;
                complete = true;
            }
        }
        if (i > 0) {
            size_t consumed;
            const bool stored = store_ready(w, i, fb, consumed);
            if (!stored) lines = std::count(p, p + consumed, '\n');  // only what was consumed counts
            if (fi) fi->status.lc += lines;
            if (!stored) return nullptr;
            if (complete) {
                *fb->ptr = '\0';
                if (length) *length = static_cast<int>(i);
                return fb->buf;
            }
            taken = static_cast<int>(i);
            started = i > leading;
        }
    }
    return read_word(fi, fp, length, separators, stops, wait, fb, taken, started);
}

char *TSgetRawFileLine(FileInfo *fi, FILE *fp, int *length, int wait, FileBuffer *fb) {
    return read_line(fi, fp, length, wait, fb, false);
}

int TStranslateFileBuffer(FileBuffer *fb, int *length, int encoding) {
    (void)length;
    if (!fb) return 1;
    if (encoding == MAILENCODING_QUOTED) {
        char *r = fb->buf, *w = fb->buf, *end = fb->ptr;
        while (r < end) {
            if (*r != '=') {
                *w++ = *r++;
                continue;
            }
            if (end - r < 3) break;  // "=" at the end, or with one character after it
            int value = qp_digit(static_cast<unsigned char>(r[1])) * 16 + qp_digit(static_cast<unsigned char>(r[2]));
            *w++ = static_cast<char>(static_cast<unsigned char>(value & 0xFF));
            r += 3;
        }
        fb->ptr = w;
    }
    *fb->ptr = '\0';
    return 1;
}

char *fgetline(FILE *fp, int *length) {
    if (!plain_line_buffer_ready) {
        TSinitFileBuffer(&plain_line_buffer);
        plain_line_buffer_ready = true;
    }
    return read_line(nullptr, fp, length, 0, &plain_line_buffer, true);
}

char *fgetword(int *index, const char *separators, int skip_comments, FILE *fp) {
    const char *seps = separators ? separators : " \n\r\t";
    WordCursor &wc = word_cursor;
    if (wc.fp != fp) {  // a new stream starts with a new line
        wc = WordCursor{};
        wc.fp = fp;
    }
    for (;;) {
        if (!wc.pos || !*wc.pos) {
            wc.pos = fgetline(fp, nullptr);
            wc.counter = 0;
            if (!wc.pos) return nullptr;
        }
        while (*wc.pos && std::strchr(seps, *wc.pos)) wc.pos++;
        if (!*wc.pos || (skip_comments && *wc.pos == '#')) {
            wc.pos = nullptr;
            continue;
        }
        char *word, *end;
        if (*wc.pos == '"') {
            word = wc.pos + 1;
            end = word;
            while (*end && !(*end == '"' && end[-1] != '\\')) end++;
            if (!*end) {  // no closing quote: the word runs to the end of the line
                char *last = end;
                while (last > word && (last[-1] == '\n' || last[-1] == '\r')) *--last = '\0';
                wc.pos = end;
            } else {
                *end = '\0';
                wc.pos = end + 1;
            }
        } else {
            word = wc.pos;
            end = word;
            while (*end && !std::strchr(seps, *end)) end++;
            if (*end) {
                *end = '\0';
                wc.pos = end + 1;
            } else {
                wc.pos = end;
            }
        }
        if (index) *index = wc.counter;
        wc.counter++;
        return word;
    }
}

}  // extern "C"
