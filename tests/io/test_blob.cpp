// Ensemble blobs: packing and unpacking in every form, the wire layout checked with Python's
// zlib and base64, size limits, damaged text, and a caller's ensemble never lost on failure.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "io/binrec_fixture.h"
#include "io/blobpack.h"
#include "kvor.h"

using namespace binrec_test;

namespace {

struct Text {
    char *p;
    explicit Text(char *s) : p(s) {}
    ~Text() { free(p); }
    std::string str() const { return p ? p : ""; }
};

// The lines of a difference that mean lost data: objects, connectivity, values. A blob carries
// the selected properties only, so the derived state of the others (status bits, filter bytes,
// counts, properties computed while writing) is made anew by the reader.
std::string lost(const std::string &diff) {
    std::string out;
    size_t start = 0;
    while (start < diff.size()) {
        size_t end = diff.find('\n', start);
        std::string line = diff.substr(start, end - start);
        start = end == std::string::npos ? diff.size() : end + 1;
        if (line.find("status differs") != std::string::npos || line.find("filter byte differs") != std::string::npos ||
            line.find("counts differ") != std::string::npos || line.find("E_NMOLECULES: missing") != std::string::npos)
            continue;
        out += line + "\n";
    }
    return out;
}

// What Python's standard library makes of a blob text: the record id from the first 4 bytes of
// the decompressed data, or a message.
std::string pythonRecordId(const std::string &text, bool hex) {
    char path[] = "/tmp/kvorblobXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "no temp";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "no write";
    close(fd);
    std::string cmd = std::string("/usr/bin/python3 -c \"import sys,zlib,base64,struct;t=open('") + path +
                      "').read();b=" + (hex ? "bytes.fromhex(t)" : "base64.b64decode(t,validate=True)") +
                      ";print(struct.unpack('>I',zlib.decompress(b)[:4])[0])\" 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    unlink(path);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class Blob : public ::testing::Test {
  protected:
    void SetUp() override { initRegistry(); }
};

TEST_F(Blob, HexAndBase64RoundTripWithTheRecordIdFirst) {
    EnsP ep = buildFull();
    EnsP reference = fullCopy(ep);
    for (int format : {BLOBFORMAT_HEX, BLOBFORMAT_BASE64}) {
        SCOPED_TRACE(format);
        long len = -1;
        Text t(TScreateEnsBlob(ep, 200000, 4242, &len, nullptr, nullptr, format));
        ASSERT_NE(t.p, nullptr);
        EXPECT_GT(len, 0);
        const std::string s = t.str();
        if (format == BLOBFORMAT_HEX) {
            EXPECT_EQ(s.size(), 2u * static_cast<size_t>(len));
            EXPECT_EQ(s.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        } else {
            EXPECT_EQ(s.size(), (static_cast<size_t>(len) + 2) / 3 * 4);
        }
        if (access("/usr/bin/python3", X_OK) == 0) EXPECT_EQ(pythonRecordId(s, format == BLOBFORMAT_HEX), "4242");
        EnsP back = TSdecodeEnsBlob(nullptr, t.p);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(lost(difference(reference, back)), "");
        TSdestroyEns(back, nullptr);
    }
    // Raw bytes unpack too, and hand back the record id.
    long len = 0;
    Text raw(TScreateEnsBlob(ep, 200000, 77, &len, nullptr, nullptr, BLOBFORMAT_BINARY));
    ASSERT_NE(raw.p, nullptr);
    unsigned int id = 0;
    EnsP back = TSdecodeEnsBinBlob(nullptr, reinterpret_cast<unsigned char *>(raw.p), len, 0, 0, &id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(lost(difference(reference, back)), "");
    TSdestroyEns(back, nullptr);
    EXPECT_EQ(TScreateEnsBlob(ep, 200000, 0, nullptr, nullptr, nullptr, 3), nullptr);
    TSdestroyEns(reference, nullptr);
    TSdestroyEns(ep, nullptr);
}

// Base64 padding of both kinds, decided by the compressed length; the size limit.
TEST_F(Blob, PaddingAndSizeLimit) {
    bool seen[3] = {false, false, false};
    for (int atoms = 1; atoms < 40 && !(seen[0] && seen[1] && seen[2]); ++atoms) {
        EnsP ep = buildSmall(atoms);
        long len = 0;
        Text t(TScreateEnsBlob(ep, 200000, 1, &len, nullptr, nullptr, BLOBFORMAT_BASE64));
        ASSERT_NE(t.p, nullptr);
        seen[len % 3] = true;
        EnsP back = TSdecodeEnsBlob(nullptr, t.p);
        ASSERT_NE(back, nullptr) << t.str();
        EXPECT_EQ(back->a.n, ep->a.n);
        TSdestroyEns(back, nullptr);
        EXPECT_EQ(TScreateEnsBlob(ep, len - 1, 1, nullptr, nullptr, nullptr, BLOBFORMAT_BASE64), nullptr);
        TSdestroyEns(ep, nullptr);
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

// A blob that compresses far better than 20:1 is the writer's own output and reads back.
TEST_F(Blob, HighlyCompressibleEnsembleReadsBack) {
    EnsP ep = buildSmall(2);
    PropStaticP ps = define("E_BLOB_FILLER", P_STRING);
    PropAccess pac;
    ASSERT_EQ(TSattachPropPS(ps, ep, 1, nullptr, &pac), 1);
    std::string filler(400000, 'x');
    ep->pval[pac.slot].s = strdup(filler.c_str());
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_DEFAULT, -1);
    long len = 0;
    Text t(TScreateEnsBlob(ep, 200000, 0, &len, nullptr, nullptr, BLOBFORMAT_HEX));
    ASSERT_NE(t.p, nullptr);
    EXPECT_LT(len * 20, 400000);
    EnsP back = TSdecodeEnsBlob(nullptr, t.p);
    ASSERT_NE(back, nullptr);
    PropAccess got;
    ASSERT_EQ(TSneedValidPS(ps, back, nullptr, &got), 1);
    EXPECT_EQ(std::string(back->pval[got.slot].s), filler);
    TSdestroyEns(back, nullptr);
    TSdestroyEns(ep, nullptr);
}

TEST_F(Blob, DamagedTextFailsAndLeavesTheCallersEnsemble) {
    EnsP src = buildFull();
    Text good(TScreateEnsBlob(src, 200000, 0, nullptr, nullptr, nullptr, BLOBFORMAT_BASE64));
    ASSERT_NE(good.p, nullptr);
    const std::string g = good.str();
    std::string broken = g.substr(0, g.size() / 2) + "\n" + g.substr(g.size() / 2);
    std::string cut = g.substr(0, g.size() / 2);
    std::string flipped = g;
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    const char *bad[] = {"", "   \n\t", "00", "ZZZZ", broken.c_str(), cut.c_str(), flipped.c_str(), "78DA"};
    EnsP mine = buildFull();
    EnsP reference = fullCopy(mine);
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TSdecodeEnsBlob(nullptr, text), nullptr);
        EXPECT_EQ(TSdecodeEnsBlob(mine, text), nullptr);
    }
    EXPECT_EQ(TSdecodeEnsBlob(nullptr, nullptr), nullptr);
    EnsP copy = fullCopy(mine);
    EXPECT_EQ(difference(reference, copy), "");
    TSdestroyEns(copy, nullptr);
    // A good blob unpacked into the caller's ensemble replaces its content.
    EnsP small = buildSmall(3);
    Text t(TScreateEnsBlob(small, 200000, 0, nullptr, nullptr, nullptr, BLOBFORMAT_HEX));
    EXPECT_EQ(TSdecodeEnsBlob(mine, t.p), mine);
    EXPECT_EQ(mine->a.n, 3);
    for (EnsP e : {src, mine, reference, small}) TSdestroyEns(e, nullptr);
}

// A zlib bomb stops at the bound instead of taking all memory.
TEST_F(Blob, DecompressionIsBounded) {
    const size_t huge = (size_t(1) << 28) + 4096;
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<unsigned char> zeros(1 << 20, 0), out;
    std::vector<unsigned char> chunk(1 << 16);
    size_t fed = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0 && fed < huge) {
            const size_t n = std::min(zeros.size(), huge - fed);
            z.next_in = zeros.data();
            z.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = deflate(&z, fed == huge ? Z_FINISH : Z_NO_FLUSH);
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    }
    deflateEnd(&z);
    EXPECT_EQ(TSdecodeEnsBinBlob(nullptr, out.data(), static_cast<long>(out.size()), 0, 0, nullptr), nullptr);
}

// The printable decoders by themselves: hex digits and base64 groups, and the choice between them.
TEST_F(Blob, PrintableDecoding) {
    unsigned char out[16] = {0};
    TSdecodePrintableRep(out, "00FF7a", 1);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], static_cast<unsigned char>(('7' - '0') << 4 | (('a' - 55) & 15)));  // lower case is no digit here
    memset(out, 0, sizeof out);
    TSdecodePrintableRep(out, "TWFu", 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), "Man");
    memset(out, 0, sizeof out);
    TSdecodePrintableRep(out, "TWE=", 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 2), "Ma");
}


// The record of a large object made from the blob's encoding after a history entry was added is
// the record encoded whole: history absent before, present before (replaced in its place), left
// out of the output, and for ensembles of every value type and of many atoms.
TEST_F(Blob, RecordFromTheBlobsEncodingIsTheWholeEncoding) {
    struct Case {
        const char *what;
        EnsP ep;
        const char *exclude;
    };
    EnsP twice = buildSmall(12);
    ASSERT_TRUE(TSaddHistory(twice, nullptr, nullptr));  // a history of one entry before
    std::vector<Case> cases = {{"full", buildFull(), nullptr},     {"small", buildSmall(3), nullptr},
                               {"large", buildSmall(400), nullptr}, {"with history", twice, nullptr},
                               {"history not written", buildSmall(5), "E_HISTORY"}};
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 2; ++round) {  // the second round finds the history of the first
            SCOPED_TRACE(round);
            ASSERT_TRUE(TSsetPropOutputStatus(c.ep, -1, 1, 1, nullptr, nullptr, c.exclude));
            kvor::io::BlobDraft draft;
            ASSERT_TRUE(kvor::io::draftEnsBlob(c.ep, 1 << 20, 0, &draft));
            ASSERT_TRUE(TSaddHistory(c.ep, nullptr, nullptr));
            ASSERT_TRUE(TSsetPropOutputStatus(c.ep, -1, 1, 1, nullptr, nullptr, c.exclude));
            std::string whole, made;
            ASSERT_TRUE(kvor::io::packEnsRecord(c.ep, &whole));
            ASSERT_TRUE(kvor::io::packEnsRecordFrom(draft, c.ep, &made));
            EXPECT_EQ(made.size(), whole.size());
            EXPECT_TRUE(made == whole);
            TSremoveHistory(c.ep, nullptr);
        }
        // Without a draft the ensemble is encoded whole.
        std::string whole, made;
        ASSERT_TRUE(kvor::io::packEnsRecord(c.ep, &whole));
        ASSERT_TRUE(kvor::io::packEnsRecordFrom(kvor::io::BlobDraft{}, c.ep, &made));
        EXPECT_TRUE(made == whole);
        TSdestroyEns(c.ep, nullptr);
    }
}

}  // namespace
