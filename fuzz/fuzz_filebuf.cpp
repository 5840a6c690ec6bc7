// Fuzz target for the buffered word and line readers. The first byte picks how the rest is read:
// plain lines or words, a base64 body, gzip-compressed lines or words, quoted-printable lines, or
// the plain stdio line and word readers.
//
// Each input is read twice and both readings must agree: once from a stream whose buffer holds a
// few bytes to a full block (the readers take runs of bytes straight from it), and once from an
// unbuffered stream, where every byte comes through the one-character path. Compressed input that
// zlib reads without an error is compared with its decompressed bytes read unbuffered.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_memstream.h"
#include "objects/tsfilebuf.h"

namespace {

enum Mode { kLines, kWords, kBase64, kGzip, kQuoted, kPlainStdio, kModes };

void check_text(const FileBuffer &fb, const char *text) {
    // Every result is the buffer's own text, terminated, inside the buffer.
    if (text != fb.buf || fb.ptr < fb.buf || static_cast<size_t>(fb.ptr - fb.buf) >= fb.size || *fb.ptr != '\0')
        __builtin_trap();
}

// Everything a caller can observe of one reading.
struct Transcript {
    std::string text;
    void add(const char *tag, const char *bytes, size_t n, long number) {
        text += tag;
        text.append(bytes, n);
        text += '|' + std::to_string(number) + '\n';
    }
    void add(const char *tag, long number) { add(tag, "", 0, number); }
};

void read_words(FileInfo &fi, FILE *fp, const char *stops, FileBuffer &fb, Transcript &out) {
    int length = 0, n = 0;
    while (char *w = TSgetRawFileWord(&fi, fp, &length, " \t\n", stops, 0, &fb)) {
        check_text(fb, w);
        if (length != fb.ptr - fb.buf) __builtin_trap();
        out.add("w", w, static_cast<size_t>(length), fi.status.lc);
        if (++n % 3 == 0) TSungetFileChar(&fi, fp, 'x');
    }
}

void read_lines(FileInfo &fi, FILE *fp, bool quoted, FileBuffer &fb, Transcript &out) {
    int length = 0;
    while (char *line = TSgetRawFileLine(&fi, fp, &length, 0, &fb)) {
        check_text(fb, line);
        if (fb.ptr == fb.buf || fb.ptr[-1] != '\n') __builtin_trap();
        out.add("l", line, static_cast<size_t>(fb.ptr - fb.buf), length);
        if (quoted) {
            TStranslateFileBuffer(&fb, &length, MAILENCODING_QUOTED);
            check_text(fb, fb.buf);
            out.add("q", fb.buf, static_cast<size_t>(fb.ptr - fb.buf), length);
        }
    }
}

// Reads fp as mode says; gzip reads through a zlib handle over fp's descriptor.
Transcript read_all(Mode mode, FILE *fp, bool gzip, bool words, const char *stops) {
    Transcript out;
    FileInfo fi{};
    fi.fp = fp;
    fi.maildata.nextchar = 3;
    if (mode == kBase64) fi.maildata.encoding = MAILENCODING_BASE64;
    if (mode == kQuoted) fi.maildata.encoding = MAILENCODING_QUOTED;
    if (gzip) fi.gzfile = gzdopen(dup(fileno(fp)), "rb");
    FileBuffer fb;
    TSinitFileBuffer(&fb);
    if (mode == kPlainStdio) {
        int index = 0;
        while (char *w = fgetword(&index, nullptr, 1, fp)) out.add("f", w, std::strlen(w), index);
    } else if (words) {
        read_words(fi, fp, stops, fb, out);
    } else {
        read_lines(fi, fp, mode == kQuoted, fb, out);
    }
    out.add("lc", fi.status.lc);
    out.add("error", fi.status.error);
    TSfreeFileBuffer(&fb);
    if (fi.gzfile) gzclose(fi.gzfile);
    return out;
}

// The bytes zlib delivers for data, when it reads them all without an error.
bool decompress(const uint8_t *data, size_t size, std::string &plain) {
    FILE *fp = fuzzMemoryStream(data, size);
    if (!fp) return false;
    gzFile gz = gzdopen(dup(fileno(fp)), "rb");
    bool ok = gz != nullptr;
    char block[4096];
    for (int n; ok && (n = gzread(gz, block, sizeof block)) != 0;) {
        if (n < 0 || plain.size() > (1u << 20)) ok = false;
        else plain.append(block, static_cast<size_t>(n));
    }
    int err = Z_OK;
    if (ok) gzerror(gz, &err);
    if (gz) gzclose(gz);
    fclose(fp);
    return ok && err == Z_OK;
}

// Stream buffer sizes for the buffered reading: a full block and a few bytes.
constexpr size_t kBlocks[] = {BUFSIZ, 2, 3, 7, 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const auto mode = static_cast<Mode>(data[0] % kModes);
    const unsigned variant = data[0] / kModes;
    const size_t block = kBlocks[variant % 5];
    const bool words = mode == kWords || (mode == kGzip && (variant / 5) % 2 == 1);
    const char *stops = (size > 1 && data[1] & 1) ? ";>" : nullptr;
    data++, size--;

    std::vector<char> stdio_block(block);
    FILE *fp = fuzzMemoryStream(data, size);
    if (!fp) return 0;
    setvbuf(fp, stdio_block.data(), _IOFBF, block);
    const Transcript buffered = read_all(mode, fp, mode == kGzip, words, stops);
    fclose(fp);

    std::string plain;
    const bool compare = mode != kGzip || decompress(data, size, plain);
    if (!compare) return 0;
    fp = mode == kGzip ? fuzzMemoryStream(reinterpret_cast<const uint8_t *>(plain.data()), plain.size())
                       : fuzzMemoryStream(data, size);
    if (!fp) return 0;
    setvbuf(fp, nullptr, _IONBF, 0);
    const Transcript unbuffered = read_all(mode == kGzip ? kLines : mode, fp, false, words, stops);
    fclose(fp);
    if (buffered.text != unbuffered.text) __builtin_trap();
    return 0;
}
