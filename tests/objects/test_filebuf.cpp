// Buffered readers: characters, push-back, words, lines, base64, quoted-printable and gzip input.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kvor.h"

namespace {

namespace fs = std::filesystem;

// A file handle over an in-memory or on-disk input, set up as the file layer sets up a new one.
struct Input {
    // fmemopen reads straight from this storage, so the string must stay alive and unresized until
    // the destructor has closed fp.
    std::string data;
    // Lent to stdio through setvbuf, so it has to outlive the stream. It does, because the
    // destructor body closes fp before the members go.
    std::vector<char> stdio_block;
    FILE *fp = nullptr;
    // Value-initialised, so fields that init leaves alone, such as gzfile and nunget, start at
    // zero.
    FileInfo fi{};

    explicit Input(std::string bytes, MailEncoding encoding = MAILENCODING_UNKNOWN) : data(std::move(bytes)) {
        // An empty input reads /dev/null instead, because fmemopen may refuse a size of zero.
        fp = data.empty() ? std::fopen("/dev/null", "r") : fmemopen(data.data(), data.size(), "r");
        init(encoding);
    }
    // Takes over the stream, which the destructor closes. A null stream is accepted for tests that
    // call open_gzip afterwards.
    Input(FILE *stream, MailEncoding encoding) : fp(stream) { init(encoding); }
    // A stream whose stdio buffer holds block bytes (0: unbuffered), so that the readers meet the end
    // of a block wherever the block size puts it.
    Input(std::string bytes, size_t block) : Input(std::move(bytes)) {
        // setvbuf has to come before the first read of a stream, so the block size is applied
        // during construction.
        if (block == 0) {
            setvbuf(fp, nullptr, _IONBF, 0);
        } else {
            // Sized before its address is handed over; a later resize could move the block while
            // stdio still uses it.
            stdio_block.resize(block);
            setvbuf(fp, stdio_block.data(), _IOFBF, block);
        }
    }
    // Runs after fp is set, since the handle keeps its own copy of the pointer. Code that changes
    // fp later must change fi.fp too, as open_gzip does.
    void init(MailEncoding encoding) {
        fi.fp = fp;
        fi.maildata.encoding = encoding;
        fi.maildata.nextchar = 3;
        fi.status.rc = 1;
    }
    ~Input() {
        // The zlib handle was given a duplicate descriptor, so closing it leaves the stream's own
        // one open and each close releases something different.
        if (fi.gzfile) gzclose(fi.gzfile);
        if (fp) std::fclose(fp);
    }
};

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // array, not a pointer to a literal.
        char templ[] = "/tmp/kvorfbXXXXXX";
        path_ = mkdtemp(templ);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string gzip_bytes(const std::string &plain) {
    // compressBound is meant for the zlib format; the 64 extra bytes leave room for the larger
    // gzip header and trailer.
    uLongf size = compressBound(plain.size()) + 64;
    std::string out(size, '\0');
    z_stream zs{};
    // Adding 16 to the 15 window bits asks zlib for a gzip wrapper instead of its own format.
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // One call is enough because the whole input and an output area of sufficient size are
    // supplied together; Z_STREAM_END confirms that nothing is left over.
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // The string was made as large as the worst case, so it is cut down to the bytes deflate
    // really produced.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void write_file(const std::string &path, const std::string &bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so a reader opened next sees it whole. Earlier contents are replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Opens path as the file layer opens a gzip-compressed file: a stream and a zlib handle over it.
void open_gzip(Input &in, const std::string &path) {
    in.fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(in.fp, nullptr);
    in.fi.fp = in.fp;
    // gzclose closes the descriptor it was given, hence the duplicate. Both descriptors share one
    // file offset, which is still 0 here because the stream has not been read.
    in.fi.gzfile = gzdopen(dup(fileno(in.fp)), "rb");
    ASSERT_NE(in.fi.gzfile, nullptr);
}

std::string drain_chars(Input &in) {
    std::string out;
    // An int keeps byte 255 apart from the negative value that ends the loop; a char could confuse
    // the two.
    for (int c; (c = TSgetFileChar(&in.fi, in.fp, 0)) >= 0;) out += static_cast<char>(c);
    return out;
}

// The optional lengths receive what the reader reports for each line, which can differ from the
// size of the returned text.
std::vector<std::string> all_lines(Input &in, std::vector<int> *lengths = nullptr) {
    FileBuffer fb;
    TSinitFileBuffer(&fb);
    std::vector<std::string> lines;
    int length = -1;
    while (char *line = TSgetRawFileLine(&in.fi, in.fp, &length, 0, &fb)) {
        // The size comes from the buffer's end pointer, not from a terminator, so zero bytes
        // inside a line survive. The text is copied because the next call reuses the same buffer.
        lines.emplace_back(line, fb.ptr - fb.buf);
        if (lengths) lengths->push_back(length);
    }
    TSfreeFileBuffer(&fb);
    return lines;
}

using Strings = std::vector<std::string>;

// Block sizes that put the end of the stream's buffer everywhere in short inputs; 0 reads unbuffered.
constexpr size_t kBlocks[] = {0, 1, 2, 3, 5, 16, 4096};

TEST(FileChar, DecodesEachInputKind) {
    struct Case {
        const char *what;
        // A std::string with an explicit length, since some inputs contain zero bytes that would
        // cut a plain literal short.
        std::string input;
        MailEncoding encoding;
        // Padding is not removed at this level: QUI= gives A, B and a zero byte, and QQ== gives A
        // and two zero bytes. An incomplete group is dropped, so QUJDRA gives ABC and nothing for
        // RA.
        std::string expected;
    } cases[] = {
        {"plain bytes, 255 is data", std::string("ab\xff\0c", 5), MAILENCODING_UNKNOWN, std::string("ab\xff\0c", 5)},
        {"base64 of ABC and a newline", "QUJD\n", MAILENCODING_BASE64, "ABC"},
        {"base64 with padding", "QUI=", MAILENCODING_BASE64, std::string("AB\0", 3)},
        {"base64 with two pads", "QQ==", MAILENCODING_BASE64, std::string("A\0\0", 3)},
        {"base64 skips line ends and blanks", "QU\r\n J D", MAILENCODING_BASE64, "ABC"},
        {"base64 drops a group cut short", "QUJDRA", MAILENCODING_BASE64, "ABC"},
        {"base64 of two lines", "bGluZSBvbmUKbGluZSB0d28K\n", MAILENCODING_BASE64, "line one\nline two\n"},
        {"quoted-printable is not decoded per character", "=41", MAILENCODING_QUOTED, "=41"},
    };
    for (const Case &c : cases) {
        Input in(c.input, c.encoding);
        EXPECT_EQ(drain_chars(in), c.expected) << c.what;
        // Reading once more after the end must give -1 again, not restart or return a leftover
        // byte.
        EXPECT_EQ(TSgetFileChar(&in.fi, in.fp, 0), -1) << c.what;
    }
}

TEST(FileChar, GzipDeliversUncompressedBytes) {
    TempDir dir;
    std::string plain;
    // 7 shares no factor with 256, so the sequence passes through all 256 byte values before it
    // repeats; 3000 bytes cover them more than eleven times.
    for (int i = 0; i < 3000; ++i) plain += static_cast<char>(i * 7 % 256);
    write_file(dir.file("a.gz"), gzip_bytes(plain));
    Input in(nullptr, MAILENCODING_UNKNOWN);
    open_gzip(in, dir.file("a.gz"));
    EXPECT_EQ(drain_chars(in), plain);
    // zlib reads through its own descriptor, so the end-of-file flag of fp is not set by that
    // reading alone; the reader has to carry it over to the stream.
    EXPECT_TRUE(feof(in.fp)) << "the end of the compressed data shows on the stream";
    EXPECT_EQ(in.fi.status.error, 0);
}

TEST(FileChar, PushBackKeepsTenOnTheHandleAndGivesTheEleventhToTheStream) {
    Input in("xyz");
    EXPECT_EQ(TSgetFileChar(&in.fi, in.fp, 0), 'x');
    // a to k are eleven characters: a to j fill the ten places on the handle and k overflows onto
    // the stream. Reading empties the handle first, from j back to a, then takes k and the unread
    // yz.
    for (char c = 'a'; c <= 'k'; ++c) EXPECT_EQ(TSungetFileChar(&in.fi, in.fp, c), 1);
    EXPECT_EQ(in.fi.nunget, 10);
    // Last pushed comes out first; the eleventh went back onto the stream.
    EXPECT_EQ(drain_chars(in), "jihgfedcbakyz");
}

TEST(FileChar, EndOfInputIsNotPushedBack) {
    Input in("");
    int c = TSgetFileChar(&in.fi, in.fp, 0);
    EXPECT_EQ(c, -1);
    // A caller may hand back whatever the last read returned. Pushing back -1 must leave the count
    // at 0, or the end of input would turn into a data byte.
    TSungetFileChar(&in.fi, in.fp, c);
    EXPECT_EQ(in.fi.nunget, 0);
    EXPECT_EQ(TSgetFileChar(&in.fi, in.fp, 0), -1);
}

TEST(FileBufferRecord, GrowsKeepsTextAndRefusesToShrink) {
    FileBuffer fb;
    ASSERT_EQ(TSinitFileBuffer(&fb), &fb);
    EXPECT_EQ(fb.size, 1024u);
    EXPECT_EQ(fb.buf, fb.staticbuf);
    std::memcpy(fb.buf, "hello", 5);
    fb.ptr = fb.buf + 5;
    // Requests at or below the present 1024 bytes report success and leave the text in the
    // built-in area.
    EXPECT_EQ(TSresizeFileBuffer(&fb, 100), 1);
    EXPECT_EQ(TSresizeFileBuffer(&fb, 1024), 1);
    EXPECT_EQ(fb.buf, fb.staticbuf) << "a size already reached needs no heap area";
    EXPECT_EQ(TSresizeFileBuffer(&fb, 4096), 1);
    EXPECT_NE(fb.buf, fb.staticbuf);
    EXPECT_EQ(fb.size, 4096u);
    // Growth moves the text to another area, so ptr has to be moved along with buf; the offset of
    // 5 is what must stay the same.
    EXPECT_EQ(fb.ptr - fb.buf, 5);
    EXPECT_EQ(std::string(fb.buf, 5), "hello");
    // This second growth goes from one heap area to a larger one, a different path from the first,
    // which left staticbuf.
    EXPECT_EQ(TSresizeFileBuffer(&fb, 10000), 1);
    EXPECT_EQ(std::string(fb.buf, 5), "hello");
    TSfreeFileBuffer(&fb);
    // After the release buf points at the built-in area again, not at freed memory.
    EXPECT_EQ(fb.buf, fb.staticbuf);

    // With a null argument the record itself comes from the heap. isallocated records that, so
    // TSfreeFileBuffer releases the record as well as its text, and heap must not be used
    // afterwards.
    FileBuffer *heap = TSinitFileBuffer(nullptr);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->isallocated, 1);
    EXPECT_EQ(TSresizeFileBuffer(heap, 5000), 1);
    TSfreeFileBuffer(heap);  // the leak checker sees both areas released
}

TEST(RawWord, SplitsWordsAsTheReaderDefines) {
    struct Case {
        const char *what;
        std::string input;
        const char *separators;
        // Characters that end a word and stay part of it; null means there are none. A following
        // line end is taken too, so k=v;\r\n is one word.
        const char *stops;
        // An end-of-text mark swallows one further byte: w1\x1a.w2 gives w1, loses the full stop
        // and goes on with w2. A zero byte at the very start makes the rest plain data, so quote,
        // mark and blank no longer act.
        Strings words;
        long lines;
    } cases[] = {
        {"leading blanks stay with the first word", "  one two\n", " \n", nullptr, {"  one ", "two\n"}, 1},
        {"a tag is returned whole with its line end", "<a href=\"x y\">\nnext", " \n", nullptr,
         {"<a href=\"x y\">\n", "next"}, 1},
        {"double quotes hold separators", "\"a b\" c", " ", nullptr, {"\"a b\" ", "c"}, 0},
        {"a stop ends the word and takes the line end", "k=v;\r\nw", " \n", ";", {"k=v;\r\n", "w"}, 1},
        {"a stop before the word starts it", ";ab c", " ", ";", {";ab ", "c"}, 0},
        {"carriage return and line feed are stored as a pair", "a\r\nb\nc", "\n", nullptr,
         {"a\r\n", "b\n", "c"}, 2},
        {"a lone carriage return counts a line", "a\rb", "\r", nullptr, {"a\r", "b"}, 1},
        {"an end-of-text mark after the last word", "w1 w2\x1a", " ", nullptr, {"w1 ", "w2"}, 0},
        {"an end-of-text mark takes one byte more", "w1\x1a.w2", " ", nullptr, {"w1", "w2"}, 0},
        {"an end-of-text mark before any word gives nothing", "  \x1a word", " ", nullptr, {}, 0},
        {"raw bytes among the first seven are data", std::string("\0<\"\x1a x", 6), " ", nullptr,
         {std::string("\0<\"\x1a x", 6)}, 0},
    };
    for (const Case &c : cases) {
        Input in(c.input);
        FileBuffer fb;
        TSinitFileBuffer(&fb);
        Strings words;
        int length = -1;
        while (char *w = TSgetRawFileWord(&in.fi, in.fp, &length, c.separators, c.stops, 0, &fb)) {
            words.emplace_back(w, fb.ptr - fb.buf);
            // For words the reported length equals the stored size, because a carriage return and
            // line feed are both kept, unlike in the line reader.
            EXPECT_EQ(length, fb.ptr - fb.buf) << c.what;
            // Stops a reader that would not reach its end; no case expects more than four words,
            // so the comparison below then fails instead of the loop running on.
            if (words.size() > 10) break;
        }
        EXPECT_EQ(words, c.words) << c.what;
        EXPECT_EQ(in.fi.status.lc, c.lines) << c.what;
        TSfreeFileBuffer(&fb);
    }
}

TEST(RawWord, LongWordGrowsTheBufferAndPushBackComesFirst) {
    std::string big(5000, 'x');
    Input in(big + " tail");
    FileBuffer fb;
    TSinitFileBuffer(&fb);
    // Pushed back before anything has been read, so the character must become the start of the
    // very first word.
    TSungetFileChar(&in.fi, in.fp, 'P');
    char *w = TSgetRawFileWord(&in.fi, in.fp, nullptr, " ", nullptr, 0, &fb);
    ASSERT_NE(w, nullptr);
    // 5002 characters in all: the pushed-back P, the 5000 letters and the separator, which is kept
    // at the end of the word.
    EXPECT_EQ(std::string(w), "P" + big + " ");
    EXPECT_GT(fb.size, 5000u);
    EXPECT_STREQ(TSgetRawFileWord(&in.fi, in.fp, nullptr, " ", nullptr, 0, &fb), "tail");
    EXPECT_EQ(TSgetRawFileWord(&in.fi, in.fp, nullptr, " ", nullptr, 0, &fb), nullptr);
    TSfreeFileBuffer(&fb);
}

TEST(RawWord, WordsAreTheSameWhereverInputBlocksEnd) {
    // 3000 characters exceed the 1024 a fresh buffer holds, so the word has to survive a growth
    // while it is being collected.
    const std::string longword(3000, 'w');
    struct Case {
        const char *what;
        std::string input;
        // Tags and quotes take precedence over separators. With < and the double quote listed
        // here, <a> still comes back whole, and the unclosed quote in b\"c d holds the blank until
        // the input ends.
        const char *separators;
        const char *stops;
        Strings words;
        long lines;
    } cases[] = {
        {"words spanning blocks", "alpha beta\ngamma\n\n  delta", " \n", nullptr,
         {"alpha ", "beta\n", "gamma\n", "\n  delta"}, 3},
        {"quotes and a tag across blocks", "say \"a b c\" <t x=\"y z\">\r\nend", " \n", nullptr,
         {"say ", "\"a b c\" ", "<t x=\"y z\">\r\n", "end"}, 1},
        {"a stop and its line end split", "key=value;\r\nnext;more", " \n", ";", {"key=value;\r\n", "next;", "more"}, 1},
        {"carriage return pairs as separators", "a\r\nb\rc\r\n", "\r\n", nullptr, {"a\r\n", "b\r", "c\r\n"}, 3},
        {"a word longer than the buffer", "x " + longword + " y", " ", nullptr, {"x ", longword + " ", "y"}, 0},
        {"a tag opener and quotes as separators", "<a>b\"c d", " <\"", nullptr, {"<a>", "b\"c d"}, 0},
        {"line feeds inside a word", "ab\ncd ef", " ", nullptr, {"ab\ncd ", "ef"}, 1},
        {"an end-of-text mark inside a word", "abc def\x1a.ghi", " ", nullptr, {"abc ", "def", "ghi"}, 0},
    };
    for (const Case &c : cases) {
        for (size_t block : kBlocks) {
            // Reading uses up the stream and adds to the line count, so each block size gets a new
            // handle. The size_t argument selects the constructor that sets the stdio buffer.
            Input in(c.input, block);
            FileBuffer fb;
            TSinitFileBuffer(&fb);
            Strings words;
            int length = -1;
            while (char *w = TSgetRawFileWord(&in.fi, in.fp, &length, c.separators, c.stops, 0, &fb)) {
                words.emplace_back(w, fb.ptr - fb.buf);
                EXPECT_EQ(length, fb.ptr - fb.buf) << c.what;
                if (words.size() > 10) break;
            }
            EXPECT_EQ(words, c.words) << c.what << ", block " << block;
            EXPECT_EQ(in.fi.status.lc, c.lines) << c.what << ", block " << block;
            TSfreeFileBuffer(&fb);
        }
    }
}

TEST(RawWord, PushBackIsReadBeforeTheBufferedRun) {
    for (size_t block : kBlocks) {
        Input in("first second third", block);
        FileBuffer fb;
        TSinitFileBuffer(&fb);
        ASSERT_STREQ(TSgetRawFileWord(&in.fi, in.fp, nullptr, " ", nullptr, 0, &fb), "first ");
        // A pushed-back separator comes before the next word; pushed-back letters start it.
        TSungetFileChar(&in.fi, in.fp, ' ');
        // The last character pushed is read first, so blank, b, a come back as a, b, blank: a
        // complete word that leaves second untouched in the stream.
        TSungetFileChar(&in.fi, in.fp, 'b');
        TSungetFileChar(&in.fi, in.fp, 'a');
        EXPECT_STREQ(TSgetRawFileWord(&in.fi, in.fp, nullptr, " ", nullptr, 0, &fb), "ab ") << block;
        EXPECT_STREQ(TSgetRawFileWord(&in.fi, in.fp, nullptr, " ", nullptr, 0, &fb), "second ") << block;
        // The pushed-back quote opens a quoted part that is not closed, so the word runs to the
        // end of input and keeps the quote.
        TSungetFileChar(&in.fi, in.fp, '"');
        EXPECT_STREQ(TSgetRawFileWord(&in.fi, in.fp, nullptr, " ", nullptr, 0, &fb), "\"third") << block;
        TSfreeFileBuffer(&fb);
    }
}

TEST(RawLine, EndsLinesAsTheReaderDefines) {
    struct Case {
        const char *what;
        std::string input;
        MailEncoding encoding;
        // A partial line before an end-of-text mark is lost: x\nyz\x1a\n gives just the line x.
        Strings lines;
        // Counts input bytes, not returned ones: c\r\n comes back as c\n but counts 3. A line feed
        // added at the end of input is counted, so last gives 5. For base64 the decoded bytes
        // count.
        std::vector<int> consumed;
    } cases[] = {
        {"carriage return, line feed and both", "a\rb\nc\r\nd", MAILENCODING_UNKNOWN, {"a\n", "b\n", "c\n", "d\n"},
         {2, 2, 3, 2}},
        {"a last line gets its line feed", "last", MAILENCODING_UNKNOWN, {"last\n"}, {5}},
        {"a carriage return before another keeps it", "a\r\rb\n", MAILENCODING_UNKNOWN, {"a\n", "\n", "b\n"},
         {2, 1, 2}},
        {"an end-of-text mark after the last line", "x\n\x1a", MAILENCODING_UNKNOWN, {"x\n"}, {2}},
        {"an end-of-text mark cuts a partial line", "x\nyz\x1a\n", MAILENCODING_UNKNOWN, {"x\n"}, {2}},
        {"empty input", "", MAILENCODING_UNKNOWN, {}, {}},
        {"raw line feed among the first seven is data", std::string("\0a\nb\n", 5), MAILENCODING_UNKNOWN,
         {std::string("\0a\nb\n", 5)}, {5}},
        {"base64 body", "bGluZSBvbmUKbGluZSB0d28K\n", MAILENCODING_BASE64, {"line one\n", "line two\n"}, {9, 9}},
    };
    for (const Case &c : cases) {
        Input in(c.input, c.encoding);
        std::vector<int> consumed;
        EXPECT_EQ(all_lines(in, &consumed), c.lines) << c.what;
        EXPECT_EQ(consumed, c.consumed) << c.what;
    }
}

TEST(RawLine, GzipLinesLongerThanTheBuiltInArea) {
    TempDir dir;
    std::string plain, longline(3000, 'q');
    Strings expected;
    for (int i = 0; i < 50; ++i) {
        // Five of the fifty lines (3, 13, 23, 33 and 43) are 3000 characters long, so short lines
        // also follow after the buffer has grown.
        std::string line = (i % 10 == 3 ? longline : "line " + std::to_string(i)) + "\n";
        expected.push_back(line);
        plain += line;
    }
    write_file(dir.file("l.gz"), gzip_bytes(plain));
    Input in(nullptr, MAILENCODING_UNKNOWN);
    open_gzip(in, dir.file("l.gz"));
    EXPECT_EQ(all_lines(in), expected);
    EXPECT_EQ(in.fi.status.error, 0);
}

TEST(RawLine, LinesAreTheSameWhereverInputBlocksEnd) {
    const std::string longline(3000, 'q');
    struct Case {
        const char *what;
        // The case with byte 255 is split into two literals because the b after it is a hex digit
        // and would be taken into the escape.
        std::string input;
        Strings lines;
        // A zero byte after ten characters is ordinary data, so the carriage return still ends
        // that line: 10 letters, the zero byte, kl and the carriage return make 14.
        std::vector<int> consumed;
    } cases[] = {
        {"lines spanning blocks", "first line\nsecond\n", {"first line\n", "second\n"}, {11, 7}},
        {"carriage return and line feed split", "ab\r\ncd\r\n\r\nx\r", {"ab\n", "cd\n", "\n", "x\n"}, {4, 4, 2, 2}},
        {"a line longer than the buffer", longline + "\nshort\n", {longline + "\n", "short\n"}, {3001, 6}},
        {"a final line without a line feed", "one\ntwo", {"one\n", "two\n"}, {4, 4}},
        {"a byte 255 inside a run", "a\xff" "b\n", {"a\xff" "b\n"}, {4}},
        {"an end-of-text mark after a run", "abcdefgh\nijk\x1aomitted\n", {"abcdefgh\n"}, {9}},
        {"a raw marker late in a long line", "abcdefghij" + std::string(1, '\0') + "kl\rm\n",
         {"abcdefghij" + std::string(1, '\0') + "kl\n", "m\n"}, {14, 2}},
    };
    for (const Case &c : cases) {
        for (size_t block : kBlocks) {
            Input in(c.input, block);
            std::vector<int> consumed;
            EXPECT_EQ(all_lines(in, &consumed), c.lines) << c.what << ", block " << block;
            EXPECT_EQ(consumed, c.consumed) << c.what << ", block " << block;
        }
    }
}

TEST(RawLine, PushBackIsReadBeforeTheBufferedRun) {
    for (size_t block : kBlocks) {
        Input in("one\n\ntwo three\nfour\n", block);
        FileBuffer fb;
        TSinitFileBuffer(&fb);
        int length = 0;
        ASSERT_STREQ(TSgetRawFileLine(&in.fi, in.fp, &length, 0, &fb), "one\n");
        // A pushed-back carriage return pairs with the line feed still in the stream.
        TSungetFileChar(&in.fi, in.fp, '\r');
        EXPECT_STREQ(TSgetRawFileLine(&in.fi, in.fp, &length, 0, &fb), "\n") << block;
        // The length covers the pushed-back carriage return as well as the line feed taken from
        // the stream.
        EXPECT_EQ(length, 2) << block;
        TSungetFileChar(&in.fi, in.fp, 'X');
        TSungetFileChar(&in.fi, in.fp, 'Y');
        EXPECT_STREQ(TSgetRawFileLine(&in.fi, in.fp, &length, 0, &fb), "YXtwo three\n") << block;
        EXPECT_STREQ(TSgetRawFileLine(&in.fi, in.fp, &length, 0, &fb), "four\n") << block;
        EXPECT_EQ(TSgetRawFileLine(&in.fi, in.fp, &length, 0, &fb), nullptr) << block;
        TSfreeFileBuffer(&fb);
    }
}

TEST(RawLine, GzipLinesAreTheSameWhereverDecompressedBlocksEnd) {
    TempDir dir;
    std::string plain;
    Strings expected;
    for (int i = 0; i < 400; ++i) {
        std::string text = i % 50 == 7 ? std::string(2500, 'g') : "row " + std::to_string(i);
        // Every third row ends in a carriage return and line feed, the others in a line feed; the
        // reader must return both kinds with a single line feed.
        plain += text + (i % 3 ? "\n" : "\r\n");
        expected.push_back(text + "\n");
    }
    plain += "last";
    expected.push_back("last\n");
    write_file(dir.file("b.gz"), gzip_bytes(plain));
    for (unsigned window : {2u, 3u, 7u, 64u, 8192u}) {
        Input in(nullptr, MAILENCODING_UNKNOWN);
        open_gzip(in, dir.file("b.gz"));
        // zlib accepts a new buffer size only before the first read from the handle, so this must
        // precede all_lines.
        ASSERT_EQ(gzbuffer(in.fi.gzfile, window), 0);
        EXPECT_EQ(all_lines(in), expected) << "zlib buffer " << window;
        // gztell reports the uncompressed position. It must equal the plain size, so the line feed
        // added after last is not counted.
        EXPECT_EQ(gztell(in.fi.gzfile), static_cast<z_off_t>(plain.size())) << "the position counts every byte read";
        EXPECT_EQ(in.fi.status.error, 0);
        EXPECT_TRUE(feof(in.fp)) << "zlib buffer " << window;
    }
}

TEST(PlainReaders, LinesAreTheSameWhereverInputBlocksEnd) {
    const std::string text = "alpha\r\r\nbeta\r\rgamma\n" + std::string(2000, 'z') + "\r\nend";
    const Strings expected = {"alpha\n", "\n", "beta\n", "gamma\n", std::string(2000, 'z') + "\n", "end\n"};
    // Unlike the raw reader, fgetline takes a second carriage return into the same line end:
    // alpha\r\r counts 7 and the line feed after it forms an empty line of 1. The final end counts
    // 4 with its added line feed.
    const std::vector<int> lengths = {7, 1, 6, 6, 2002, 4};
    for (size_t block : kBlocks) {
        Input in(text, block);
        Strings got;
        std::vector<int> got_lengths;
        int length = 0;
        while (char *l = fgetline(in.fp, &length)) {
            got.emplace_back(l);
            got_lengths.push_back(length);
        }
        EXPECT_EQ(got, expected) << block;
        EXPECT_EQ(got_lengths, lengths) << block;
    }
}

TEST(RawLine, DamagedGzipEndsWithAnErrorNeverAHang) {
    TempDir dir;
    std::string plain;
    // The multiplied numbers differ from row to row, so the text does not collapse into a few
    // repeated patterns when compressed.
    for (int i = 0; i < 4000; ++i) plain += "row " + std::to_string(i * 7919 % 10007) + "\n";
    const std::string packed = gzip_bytes(plain);
    std::string flipped = packed;
    // Inverts forty bytes in the body of the stream, far behind the header, so the input still
    // begins as valid gzip.
    for (size_t i = packed.size() / 3; i < packed.size() / 3 + 40; ++i) flipped[i] = static_cast<char>(~flipped[i]);
    struct Case {
        const char *what;
        // A gzip stream ends in eight bytes, a checksum and the plain length. One case cuts four
        // of them off; another keeps the body and overwrites all eight.
        std::string bytes;
        bool damaged;  // damaged data, not merely cut short: a waiting reader stops too
    } cases[] = {
        {"cut in the middle", packed.substr(0, packed.size() / 2), false},
        {"cut in the header", packed.substr(0, 5), false},
        {"cut before the trailer", packed.substr(0, packed.size() - 4), false},
        {"bytes flipped", flipped, true},
        {"bad trailer", packed.substr(0, packed.size() - 8) + std::string(8, '\x55'), true},
    };
    for (const Case &c : cases) {
        write_file(dir.file("bad.gz"), c.bytes);
        // Each read runs in a child with an alarm: a hang fails the case instead of the suite.
        EXPECT_EXIT(
            {
                alarm(20);
                Input in(nullptr, MAILENCODING_UNKNOWN);
                open_gzip(in, dir.file("bad.gz"));
                Strings lines = all_lines(in);
                bool ok = in.fi.status.error == 1 && lines.size() <= 4000;
                for (const std::string &line : lines) ok = ok && !line.empty() && line.back() == '\n';
                if (c.damaged) ok = ok && TSgetFileChar(&in.fi, in.fp, 1) == -1;
                std::exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.what;
    }
}

TEST(RawLine, WaitModeWaitsForDataThatArrivesLater) {
    TempDir dir;
    const std::string path = dir.file("growing");
    // No line feed yet, so the reader gets to the end of the file in the middle of a line and has
    // to wait for the rest.
    write_file(path, "abc");
    EXPECT_EXIT(
        {
            alarm(30);
            Input in(std::fopen(path.c_str(), "r"), MAILENCODING_UNKNOWN);
            std::thread writer([&] {
                // The delay gives the reader time to reach the end before more data comes. The
                // text after the line feed must stay out of the returned line.
                std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                std::ofstream(path, std::ios::app) << "def\nnext";
            });
            FileBuffer fb;
            TSinitFileBuffer(&fb);
            char *line = TSgetRawFileLine(&in.fi, in.fp, nullptr, 1, &fb);
            bool ok = line && std::string(line) == "abcdef\n";
            writer.join();
            TSfreeFileBuffer(&fb);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RawLine, WithoutWaitAnInputAtItsEndGivesNullAtOnce) {
    Input in("only\n");
    EXPECT_EQ(all_lines(in), Strings{"only\n"});
    FileBuffer fb;
    TSinitFileBuffer(&fb);
    auto start = std::chrono::steady_clock::now();
    // The input is already used up, so without waiting both readers must return null well inside
    // the half second allowed.
    EXPECT_EQ(TSgetRawFileLine(&in.fi, in.fp, nullptr, 0, &fb), nullptr);
    EXPECT_EQ(TSgetRawFileWord(&in.fi, in.fp, nullptr, " ", nullptr, 0, &fb), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    TSfreeFileBuffer(&fb);
}

TEST(TranslateBuffer, UndoesQuotedPrintable) {
    struct Case {
        std::string text;
        // Of the values tried, 3 decodes the text, while 4 and 0 leave it as it is.
        int encoding;
        // An equals sign before a line feed joins the lines, and an escape cut short at the end is
        // dropped: ends=4 becomes ends.
        std::string expected;
    } cases[] = {
        {"=41", 3, "A"},
        {"caf=C3=A9 =3D x", 3, "caf\xC3\xA9 = x"},
        {"lower =c3=a9", 3, "lower \xC3\xA9"},
        {"soft break=\n", 3, "soft break"},
        {"ends=4", 3, "ends"},
        {"ends=", 3, "ends"},
        {"=41", 4, "=41"},
        {"=41", 0, "=41"},
    };
    for (const Case &c : cases) {
        FileBuffer fb;
        TSinitFileBuffer(&fb);
        std::memcpy(fb.buf, c.text.data(), c.text.size());
        // The function learns the extent of the text from ptr, so it must stand just behind the
        // copied bytes.
        fb.ptr = fb.buf + c.text.size();
        int length = 77;
        EXPECT_EQ(TStranslateFileBuffer(&fb, &length, c.encoding), 1);
        EXPECT_EQ(std::string(fb.buf, fb.ptr - fb.buf), c.expected) << c.text;
        EXPECT_EQ(*fb.ptr, '\0');
        // The marker value 77 shows that the call did not write through the length pointer.
        EXPECT_EQ(length, 77);
        TSfreeFileBuffer(&fb);
    }
}

TEST(PlainReaders, LinesAndWordsOfAStream) {
    std::string text = "alpha beta\n# comment line\n  \"two words\" \"q\\\"x\" tail # rest\n\tlast\r\n\"open";
    FILE *fp = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(fp, nullptr);
    struct Word {
        std::string text;
        // Position of the word on its line, starting again at 0 after each line end. The skipped
        // comment line yields no word.
        int index;
    };
    std::vector<Word> expected = {{"alpha", 0}, {"beta", 1}, {"two words", 0}, {"q\\\"x", 1},
                                  {"tail", 2},  {"last", 0}, {"open", 0}};
    std::vector<Word> got;
    int index = -1;
    while (char *w = fgetword(&index, nullptr, 1, fp)) got.push_back({w, index});
    // An assertion that leaves the test, because the loop below indexes both vectors with the same
    // counter.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, expected[i].text) << i;
        EXPECT_EQ(got[i].index, expected[i].index) << i;
    }
    std::fclose(fp);

    std::string lines = "a\r\rb\r\nc";
    fp = fmemopen(lines.data(), lines.size(), "r");
    Strings got_lines;
    int length = 0;
    std::vector<int> lengths;
    while (char *l = fgetline(fp, &length)) {
        got_lines.emplace_back(l);
        lengths.push_back(length);
    }
    EXPECT_EQ(got_lines, (Strings{"a\n", "b\n", "c\n"}));
    // a and b each count two line-end bytes, \r\r and \r\n, giving 3; c counts one for the line
    // feed that is added.
    EXPECT_EQ(lengths, (std::vector<int>{3, 3, 2}));
    std::fclose(fp);
}

TEST(PlainReaders, WordsWithoutCommentSkippingAndCustomSeparators) {
    std::string text = "a,b;#c\n";
    FILE *fp = fmemopen(text.data(), text.size(), "r");
    Strings got;
    while (char *w = fgetword(nullptr, ",;\n", 0, fp)) got.emplace_back(w);
    // This reader leaves separators out of its words, unlike the raw one, and with comment
    // skipping off #c is a word like the others.
    EXPECT_EQ(got, (Strings{"a", "b", "#c"}));
    std::fclose(fp);
}

}  // namespace
