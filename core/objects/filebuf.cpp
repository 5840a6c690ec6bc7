// Buffered readers: characters with push-back, base64 and gzip decoding, words and lines collected
// into a growable FileBuffer, and the plain stdio line and word readers of definition and table files.
#include "objects/tsfilebuf.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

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
    if (reads_gzip(fi, fp)) return gzeof(fi->gzfile) || feof(fp);
    return fp == nullptr || feof(fp);
}

void wait_a_second() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

// One byte of the channel (zlib or stdio), -1 at the end or after a read error. With wait the end
// of input is waited out; a read error or damaged compressed data ends the call all the same.
int channel_getc(FileInfo *fi, FILE *fp, int wait) {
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

// The character reader behind TSgetFileChar, called directly by the word and line readers.
inline int next_char(FileInfo *fi, FILE *fp, int wait) {
    if (fi && fi->nunget > 0) {
        if (fi->nunget > FILE_UNGETMAX) fi->nunget = FILE_UNGETMAX;
        return static_cast<unsigned char>(fi->ungetbuf[--fi->nunget]);
    }
    if (fi && fi->maildata.encoding == MAILENCODING_BASE64) {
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
    return channel_getc(fi, fp, wait);
}

// Appends c, doubling the buffer when it is full; room for the terminator is always kept.
bool put(FileBuffer *fb, int c) {
    size_t used = static_cast<size_t>(fb->ptr - fb->buf);
    if (used + 2 > fb->size) {
        if (fb->size > UINT_MAX / 2) return false;
        if (!TSresizeFileBuffer(fb, fb->size * 2)) return false;
    }
    *fb->ptr++ = static_cast<char>(c);
    return true;
}

bool in_set(const char *set, int c) { return set && c != 0 && std::strchr(set, c) != nullptr; }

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
    int nread = 0, nstored = 0, quote = 0;  // quote: 0 none, 1 double quotes, 2 tag
    bool started = false, tagclosed = false, raw = false;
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
    for (;;) {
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
        if (in_set(separators, c)) {
            if (!keep()) return nullptr;
            if (!started) continue;
            return done();
        }
        if (started && (tagclosed || in_set(stops, c))) {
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
