// XDR codecs of property values: the bytes of every codec equal those of libtirpc's own primitive
// filters for the same values, every value type survives encode, decode and free, and damaged
// input (cut anywhere, absurd counts and lengths) fails without leaking or allocating wildly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "io/binrec_fixture.h"
#include "io/tsxdr.h"
#include "props/values_test_util.h"

using namespace valtest;

namespace {

// Compound values name their definitions, and embedded structures carry ensembles.
struct Registry : ::testing::Environment {
    // GoogleTest calls this once before the first test runs. The compound and structure tests look
    // up definitions such as E_FILE in what it prepares.
    void SetUp() override { binrec_test::initRegistry(); }
};
// Registration happens during static initialisation, so it precedes RUN_ALL_TESTS. GoogleTest
// takes ownership of the environment, which is why nothing here deletes it.
const auto *const registry = ::testing::AddGlobalTestEnvironment(new Registry);

using Bytes = std::vector<unsigned char>;

// The bytes that fill writes into an encoding memory stream.
Bytes encode(const std::function<bool(XDR *)> &fill) {
    // 64 KiB bounds what a fill may write. A larger value makes the filter return false, which is
    // reported as a failure, yet the bytes written so far are still returned.
    std::vector<char> buf(1 << 16);
    XDR x;
    xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
    bool ok = fill(&x);
    EXPECT_TRUE(ok);
    // The stream position is the number of bytes written, so the unused rest of the buffer is cut
    // off and two results can be compared directly.
    Bytes out(buf.begin(), buf.begin() + xdr_getpos(&x));
    xdr_destroy(&x);
    return out;
}

// Runs read over a decoding memory stream of bytes; its result.
bool decode(const Bytes &bytes, const std::function<bool(XDR *)> &read) {
    Bytes copy = bytes;
    copy.push_back(0); // never a zero-sized buffer
    XDR x;
    // The stream is told the original size, not that of the copy, so the extra byte only gives
    // data() a valid address. A codec that reads too far still fails, which the truncation tests
    // rely on.
    xdrmem_create(&x, reinterpret_cast<char *>(copy.data()), u_int(bytes.size()), XDR_DECODE);
    bool ok = read(&x);
    xdr_destroy(&x);
    return ok;
}

// Runs the codec in its free direction. There is no stream behind this XDR, only x_op is set, so a
// codec must not read or write through it when freeing. The tests also call it after failed
// decodings, so it has to cope with half-filled values.
void xfree(int type, pval *vp) {
    XDR x{};
    x.x_op = XDR_FREE;
    EXPECT_TRUE(pvtab[type].xdr(&x, vp));
    // Values that own memory are left as the null value; others keep their bits, as in ONC.
    if (pvtab[type].fre) {
        EXPECT_EQ(std::memcmp(vp, &pv_null, sizeof *vp), 0) << pvtab[type].official;
    }
}

// The value is passed as a shallow copy, because codecs take a mutable pointer. Strings, vectors
// and tables are still shared with the caller, who keeps ownership and frees them afterwards.
Bytes value_bytes(int type, pval v) {
    return encode([&](XDR *x) { return pvtab[type].xdr(x, &v); });
}

// Builds a value from its text form and expects the parser to report status 1. The caller hands
// the result to release, or to xfree when the codec's own free direction is wanted.
pval value(int type, const char *text) {
    int status = 0;
    pval v = parse(type, text, &status);
    EXPECT_EQ(status, 1) << text;
    return v;
}

TEST(XdrValues, ScalarBytesEqualThePrimitiveFilters) {
    pval v = pv_null;
    // Bool, byte, short and int all live in the same member l and all travel as one four-byte
    // signed word, here ff ff ff fb.
    v.l = -5;
    int i = -5;
    for (int type : {P_BOOL, P_BYTE, P_SHORT, P_INT})
        EXPECT_EQ(value_bytes(type, v), encode([&](XDR *x) { return xdr_int(x, &i); }));
    v.u = 0xdeadbeef;
    u_int u = 0xdeadbeef;
    EXPECT_EQ(value_bytes(P_BIT, v), encode([&](XDR *x) { return xdr_u_int(x, &u); }));
    v.ti = 1700000000;
    u = 1700000000;
    EXPECT_EQ(value_bytes(P_DATE, v), encode([&](XDR *x) { return xdr_u_int(x, &u); }));
    // The two halves go out as separate words, 7 before 9. Swapping them would still survive a
    // round trip through the same codec, so only this comparison pins the order.
    v.h = Uint8{7, 9};
    EXPECT_EQ(value_bytes(P_UINT8, v), encode([&](XDR *x) {
        u_int l = 7, h = 9;
        return xdr_u_int(x, &l) && xdr_u_int(x, &h);
    }));
    // The value is held as a double in memory, but the unknown and float types send it in single
    // precision, four bytes instead of eight.
    v.d = 0.1;
    float f = 0.1f;
    double d = 0.1;
    for (int type : {P_UNKNOWN, P_FLOAT}) EXPECT_EQ(value_bytes(type, v), encode([&](XDR *x) { return xdr_float(x, &f); }));
    EXPECT_EQ(value_bytes(P_DOUBLE, v), encode([&](XDR *x) { return xdr_double(x, &d); }));
    // Each 16-bit member occupies a full four-byte XDR unit, so four of them make 16 bytes. 65535
    // must arrive as 00 00 ff ff, which shows that unsigned members are not sign-extended.
    v.ix = Idx{1, 2, 3, 65535};
    EXPECT_EQ(value_bytes(P_IDX, v), encode([&](XDR *x) {
        u_short a = 1, b = 2, c = 3, e = 65535;
        return xdr_u_short(x, &a) && xdr_u_short(x, &b) && xdr_u_short(x, &c) && xdr_u_short(x, &e);
    }));
    // Here the members are signed: -1 has to fill its whole unit with ff bytes, in contrast to the
    // 65535 above.
    v.iq = IQuad{-1, 2, -300, 4};
    EXPECT_EQ(value_bytes(P_IQUAD, v), encode([&](XDR *x) {
        short a = -1, b = 2, c = -300, e = 4;
        return xdr_short(x, &a) && xdr_short(x, &b) && xdr_short(x, &c) && xdr_short(x, &e);
    }));
    v = pv_null;
    v.ip = IPair{-7, 8};
    EXPECT_EQ(value_bytes(P_IPAIR, v), encode([&](XDR *x) {
        short a = -7, b = 8;
        return xdr_short(x, &a) && xdr_short(x, &b);
    }));
    v.fp = FPair{1.5f, -2.25f};
    EXPECT_EQ(value_bytes(P_FPAIR, v), encode([&](XDR *x) {
        float a = 1.5f, b = -2.25f;
        return xdr_float(x, &a) && xdr_float(x, &b);
    }));
    // Values beyond single precision travel as infinities, never through an undefined conversion.
    v.d = 1e300;
    float inf = INFINITY;
    EXPECT_EQ(value_bytes(P_FLOAT, v), encode([&](XDR *x) { return xdr_float(x, &inf); }));
    // Only the length is checked, because a NaN has many bit patterns and its sign and payload
    // need not match those of a chosen reference.
    v.d = NAN;
    EXPECT_EQ(value_bytes(P_FLOAT, v).size(), 4u);

    // A float comes back as the single-precision neighbour of the value.
    v.d = 0.1;
    Bytes b = value_bytes(P_FLOAT, v);
    pval back = pv_null;
    ASSERT_TRUE(decode(b, [&](XDR *x) { return pvtab[P_FLOAT].xdr(x, &back); }));
    // Widening 0.1f gives about 0.10000000149, so the decoded value equals the widened float
    // exactly but differs from the double 0.1. Float properties therefore lose precision on the
    // first transfer.
    EXPECT_EQ(back.d, double(0.1f));
    EXPECT_NE(back.d, 0.1);
}

TEST(XdrValues, StringBytesEqualThePrimitiveFilters) {
    // The lengths 0, 1, 4 and 11 cover no data, padded data and an exact fit. With the length word
    // and padding they take 4, 8, 8 and 16 bytes.
    for (const char *s : {"", "a", "abcd", "hello world"}) {
        pval v = pv_null;
        v.s = const_cast<char *>(s);
        char *ref = const_cast<char *>(s);
        EXPECT_EQ(value_bytes(P_STRING, v), encode([&](XDR *x) { return xdr_string(x, &ref, ~0u); })) << s;
        pval back = pv_null;
        ASSERT_TRUE(decode(value_bytes(P_STRING, v), [&](XDR *x) { return pvtab[P_STRING].xdr(x, &back); }));
        // An empty string must come back as an allocated "", not as a null pointer, since null is
        // how a missing string is held.
        EXPECT_STREQ(back.s, s);
        xfree(P_STRING, &back);
    }
    // The missing string travels as length -1 and comes back missing.
    pval none = pv_null;
    int minus = -1;
    EXPECT_EQ(value_bytes(P_STRING, none), encode([&](XDR *x) { return xdr_int(x, &minus); }));
    pval back = pv_null;
    ASSERT_TRUE(decode(value_bytes(P_STRING, none), [&](XDR *x) { return pvtab[P_STRING].xdr(x, &back); }));
    EXPECT_EQ(back.s, nullptr);

    // Short strings: up to the first NUL, at most 8 characters.
    pval ss = pv_null;
    // All eight characters are used and no NUL follows, so the encoder has to stop by count.
    // Treating the member as a C string would read past it.
    std::memcpy(ss.ss, "abcdefgh", 8);
    char *ref = const_cast<char *>("abcdefgh");
    EXPECT_EQ(value_bytes(P_SHORTSTRING, ss), encode([&](XDR *x) { return xdr_string(x, &ref, ~0u); }));
    std::memcpy(ss.ss, "ab\0\0\0\0\0\0", 8);
    ref = const_cast<char *>("ab");
    EXPECT_EQ(value_bytes(P_SHORTSTRING, ss), encode([&](XDR *x) { return xdr_string(x, &ref, ~0u); }));
    // A longer string on the wire keeps its first 8 characters.
    ref = const_cast<char *>("0123456789ab");
    Bytes longer = encode([&](XDR *x) { return xdr_string(x, &ref, ~0u); });
    pval got;
    // The target starts out full of 'x', so any character the decoder fails to store shows up in
    // the comparison. There is nothing to free later, since a short string lies inside the value
    // itself.
    std::memset(&got, 'x', sizeof got);
    ASSERT_TRUE(decode(longer, [&](XDR *x) { return pvtab[P_SHORTSTRING].xdr(x, &got); }));
    EXPECT_EQ(std::string(got.ss, 8), "01234567");

    // Into a caller's buffer: a missing string gives the empty string; a string longer than
    // the buffer fails instead of writing past it.
    char buf[TS_XDR_NAMEBUF] = "junk";
    // The decoder gets a pointer to existing storage and fills that, so buf is checked directly
    // and nothing is freed.
    char *p = buf;
    ASSERT_TRUE(decode(value_bytes(P_STRING, none), [&](XDR *x) { return xdr_zstring(x, &p); }));
    EXPECT_STREQ(buf, "");
    // Exactly TS_XDR_NAMEBUF characters is the shortest length that cannot fit, because the
    // terminating NUL needs one more byte.
    std::string big(TS_XDR_NAMEBUF, 'n');
    char *bigp = big.data();
    Bytes bigbytes = encode([&](XDR *x) { return xdr_zstring(x, &bigp); });
    EXPECT_FALSE(decode(bigbytes, [&](XDR *x) { return xdr_zstring(x, &p); }));
    // With room for four bytes, "abc" and its NUL just fit while "abcd" would need five. The pair
    // pins the limit as the buffer size including the NUL.
    char small[4];
    char *sp = small;
    char *abc = const_cast<char *>("abc");
    ASSERT_TRUE(decode(encode([&](XDR *x) { return xdr_zstring(x, &abc); }),
                       [&](XDR *x) { return xdr_zstringn(x, &sp, sizeof small); }));
    EXPECT_STREQ(small, "abc");
    char *abcd = const_cast<char *>("abcd");
    EXPECT_FALSE(decode(encode([&](XDR *x) { return xdr_zstring(x, &abcd); }),
                        [&](XDR *x) { return xdr_zstringn(x, &sp, sizeof small); }));
}

// Builds the expected form of a vector: its size, then an XDR array, which writes the same count
// again before the elements. So {-1, 300} becomes the words 2, 2, -1, 300. An empty vector stops
// after the first word and has no second count.
template <typename T> Bytes reference_vector(std::vector<T> items, xdrproc_t proc) {
    return encode([&](XDR *x) {
        u_int n = u_int(items.size());
        if (!xdr_u_int(x, &n)) return false;
        if (!n) return true;
        char *p = reinterpret_cast<char *>(items.data());
        return bool(xdr_array(x, &p, &n, n, sizeof(T), proc));
    });
}

TEST(XdrValues, VectorBytesEqualThePrimitiveFilters) {
    // 250 does not fit a signed char, so it shows that elements are sent unsigned. Each one-byte
    // element still takes a whole four-byte unit, which is where the 5 * 4 below comes from.
    pval v = value(P_CVEC, "1 2 3 250 7");
    Bytes b = value_bytes(P_CVEC, v);
    EXPECT_EQ(b.size(), 28u); // 4 + 4 + 5 * 4
    EXPECT_EQ(b, reference_vector<u_char>({1, 2, 3, 250, 7}, (xdrproc_t)xdr_u_char));
    release(P_CVEC, &v);
    v = value(P_SVEC, "-1 300");
    EXPECT_EQ(value_bytes(P_SVEC, v), reference_vector<short>({-1, 300}, (xdrproc_t)xdr_short));
    release(P_SVEC, &v);
    v = value(P_IVEC, "-1 70000 5");
    EXPECT_EQ(value_bytes(P_IVEC, v), reference_vector<int>({-1, 70000, 5}, (xdrproc_t)xdr_int));
    release(P_IVEC, &v);
    v = value(P_FVEC, "0.5 -1.25");
    EXPECT_EQ(value_bytes(P_FVEC, v), reference_vector<float>({0.5f, -1.25f}, (xdrproc_t)xdr_float));
    release(P_FVEC, &v);
    for (int type : {P_DVEC, P_TENSOR}) {
        v = value(type, "0.1 2 3e100");
        EXPECT_EQ(value_bytes(type, v), reference_vector<double>({0.1, 2, 3e100}, (xdrproc_t)xdr_double));
        release(type, &v);
    }
    // The empty element {} travels as a string of length 0. That differs from a missing element,
    // which is covered by the round-trip test further down.
    v = value(P_ZVEC, "a {b c} {}");
    EXPECT_EQ(value_bytes(P_ZVEC, v),
              reference_vector<char *>({(char *)"a", (char *)"b c", (char *)""}, (xdrproc_t)xdr_wrapstring));
    release(P_ZVEC, &v);
    // Both counts give the number of points, not of doubles. Four numbers make two points, hence
    // 2, 2 and then 32 bytes of coordinates, 40 in all.
    v = value(P_XYVEC, "1 2 3.5 -4");
    EXPECT_EQ(value_bytes(P_XYVEC, v), encode([](XDR *x) {
        u_int n = 2;
        double d[4] = {1, 2, 3.5, -4};
        return xdr_u_int(x, &n) && xdr_u_int(x, &n) &&
               xdr_vector(x, reinterpret_cast<char *>(d), 4, sizeof(double), (xdrproc_t)xdr_double);
    }));
    release(P_XYVEC, &v);
    // Bit vectors: 33 bits carry 2 words, 32 bits 1 word.
    v = value(P_BVEC, "33:1");
    EXPECT_EQ(value_bytes(P_BVEC, v), encode([](XDR *x) {
        u_int bits = 33, n = 2, words[2] = {0x80000000u, 0};
        u_int *p = words;
        return xdr_u_int(x, &bits) && xdr_array(x, reinterpret_cast<char **>(&p), &n, 2, 4, (xdrproc_t)xdr_u_int);
    }));
    release(P_BVEC, &v);
    v = value(P_BVEC, "32:1");
    EXPECT_EQ(value_bytes(P_BVEC, v).size(), 12u);
    release(P_BVEC, &v);
    // A vector of 0 elements is the single count word 0, whatever storage it holds.
    pval empty = pv_null;
    // A non-null pointer with size 0 makes sure that the encoder decides by the size and not by
    // the pointer. Encoding does not free the storage, so the test does.
    empty.iv.elements = static_cast<int32_t *>(std::malloc(8));
    u_int zero = 0;
    EXPECT_EQ(value_bytes(P_IVEC, empty), encode([&](XDR *x) { return xdr_u_int(x, &zero); }));
    std::free(empty.iv.elements);
    // Blobs are exactly XDR counted bytes.
    pval blob = pv_null;
    unsigned char bytes[5] = {1, 2, 3, 4, 5};
    // A blob has one length word, not the doubled count of the vectors: 4 bytes of length, 5 of
    // data and 3 of padding. The data is on the stack, so this value must not go through xfree.
    blob.b = Blob{5, bytes};
    char *bp = reinterpret_cast<char *>(bytes);
    u_int blen = 5;
    EXPECT_EQ(value_bytes(P_BLOB, blob), encode([&](XDR *x) { return xdr_bytes(x, &bp, &blen, ~0u); }));
}

TEST(XdrValues, DictionaryBytesFollowTheBuckets) {
    pval d = value(P_DICTIONARY, "alpha 1 beta {two words} gamma 3");
    Bytes b = value_bytes(P_DICTIONARY, d);
    // The reference: the entry count, then key and value of each entry in bucket order.
    Bytes ref = encode([&](XDR *x) {
        int n = 3;
        if (!xdr_int(x, &n)) return false;
        // Bucket order depends on the table, so the reference walks the very table that was
        // encoded and does not assume the order of the text.
        HashTable *t = d.di.table;
        for (int i = 0; i < t->nbuckets; i++)
            for (int j = 0; j < t->buckets[i].nused; j++) {
                char *key;
                // Keys are kept as raw bytes with one pointer after another. Copying the pointer
                // out avoids reading those bytes through a differently typed pointer.
                std::memcpy(&key, t->buckets[i].keys + j * sizeof(char *), sizeof key);
                char *value = static_cast<char *>(t->buckets[i].values[j]);
                if (!xdr_string(x, &key, ~0u) || !xdr_string(x, &value, ~0u)) return false;
            }
        return true;
    });
    EXPECT_EQ(b, ref);
    pval back = pv_null;
    ASSERT_TRUE(decode(b, [&](XDR *x) { return pvtab[P_DICTIONARY].xdr(x, &back); }));
    EXPECT_EQ(TSvalueCompare(P_DICTIONARY, &d, &back, 0, "test", nullptr, nullptr), 0);
    xfree(P_DICTIONARY, &back);
    release(P_DICTIONARY, &d);
    // A missing dictionary is the count 0 and comes back missing; a repeated key keeps the last value.
    pval none = pv_null;
    EXPECT_EQ(value_bytes(P_DICTIONARY, none), Bytes(4, 0));
    Bytes twice = encode([](XDR *x) {
        int n = 2;
        char *k = (char *)"k", *v1 = (char *)"1", *v2 = (char *)"2";
        return xdr_int(x, &n) && xdr_string(x, &k, ~0u) && xdr_string(x, &v1, ~0u) && xdr_string(x, &k, ~0u) &&
               xdr_string(x, &v2, ~0u);
    });
    // The value can be reused as the target because xfree above has set it back to the null value.
    // Two entries are read, but the second overwrites the first, so the table ends up with one.
    ASSERT_TRUE(decode(twice, [&](XDR *x) { return pvtab[P_DICTIONARY].xdr(x, &back); }));
    EXPECT_EQ(back.di.table->nentries, 1);
    EXPECT_STREQ(static_cast<char *>(TShashTableFind(back.di.table, "k", nullptr, nullptr)), "2");
    xfree(P_DICTIONARY, &back);
}

// Pairs an index into pvtab with text the parser accepts for that type. The round-trip, truncation
// and buffer tests all walk the table built from it, so one new line there extends them all.
struct Sample {
    int type;
    const char *text;
};

// One value of every type that has a codec (file values are covered with the file types).
const Sample kSamples[] = {
    {P_UNKNOWN, "2.5"}, {P_BOOL, "1"}, {P_BYTE, "-3"}, {P_SHORT, "-300"}, {P_INT, "123456"},
    {P_UINT8, "12345678901234"}, {P_FLOAT, "0.25"}, {P_DOUBLE, "0.1"}, {P_STRING, "hello \"world\""},
    {P_IDX, "1 2 3 4"}, {P_BIT, "5"}, {P_IPAIR, "3 -4"}, {P_IQUAD, "1 2 3 4"}, {P_FPAIR, "1.5 2.5"},
    {P_BVEC, "1011000011"}, {P_CVEC, "1 2 255"}, {P_SVEC, "-1 2"}, {P_IVEC, "1 -2 3"}, {P_FVEC, "0.5 1"},
    {P_DVEC, "0.1 0.2"}, {P_ZVEC, "a {b c} d"}, {P_TENSOR, "1 2 3 4 5 6 7 8 9"}, {P_SHORTSTRING, "abc"},
    {P_XYVEC, "1 2 3 4"}, {P_DICTIONARY, "a 1 b 2"}, {P_DATE, "Dec 17 19:00:00 2026"},
};

TEST(XdrValues, EveryValueTypeSurvivesEncodeDecodeFree) {
    for (const Sample &s : kSamples) {
        pval v = value(s.type, s.text);
        Bytes b = value_bytes(s.type, v);
        // XDR pads everything to four bytes, so any other length means that a codec left out its
        // padding.
        EXPECT_EQ(b.size() % 4, 0u);
        pval back = pv_null;
        ASSERT_TRUE(decode(b, [&](XDR *x) { return pvtab[s.type].xdr(x, &back); })) << pvtab[s.type].official;
        EXPECT_EQ(TSvalueCompare(s.type, &v, &back, 0, "test", nullptr, nullptr), 0) << pvtab[s.type].official;
        // Encoding the decoded value again has to give the same bytes. For a dictionary this also
        // requires the rebuilt table to list its entries in the same bucket order.
        EXPECT_EQ(value_bytes(s.type, back), b) << pvtab[s.type].official;
        xfree(s.type, &back);
        release(s.type, &v);
    }
    // Blobs compare by their bytes.
    pval blob = pv_null;
    unsigned char bytes[3] = {0, 171, 9};
    blob.b = Blob{3, bytes};
    pval back = pv_null;
    ASSERT_TRUE(decode(value_bytes(P_BLOB, blob), [&](XDR *x) { return pvtab[P_BLOB].xdr(x, &back); }));
    EXPECT_EQ(TSvalueCompare(P_BLOB, &blob, &back, 0, "test", nullptr, nullptr), 0);
    xfree(P_BLOB, &back);
    // A string vector with a missing element keeps it missing.
    pval z = value(P_ZVEC, "a b");
    // The element is freed by hand before it is cleared, since the vector owns its strings.
    // Afterwards both xfree and release have to accept a vector with a null element.
    std::free(z.zv.elements[1]);
    z.zv.elements[1] = nullptr;
    ASSERT_TRUE(decode(value_bytes(P_ZVEC, z), [&](XDR *x) { return pvtab[P_ZVEC].xdr(x, &back); }));
    EXPECT_EQ(back.zv.elements[1], nullptr);
    EXPECT_STREQ(back.zv.elements[0], "a");
    xfree(P_ZVEC, &back);
    release(P_ZVEC, &z);
}

TEST(XdrValues, TruncatedInputFailsWithNothingLeaked) {
    for (const Sample &s : kSamples) {
        pval v = value(s.type, s.text);
        Bytes b = value_bytes(s.type, v);
        release(s.type, &v);
        // Cuts fall on every byte, not just on word boundaries, so missing padding counts as
        // truncation too. The full length is left out because it would decode. A leak itself shows
        // up only when the tests run under a leak checker.
        for (size_t cut = 0; cut < b.size(); cut++) {
            Bytes part(b.begin(), b.begin() + cut);
            pval back = pv_null;
            EXPECT_FALSE(decode(part, [&](XDR *x) { return pvtab[s.type].xdr(x, &back); }))
                << pvtab[s.type].official << " cut at " << cut;
            // Whatever a failed decoding left is released by the free direction.
            xfree(s.type, &back);
        }
    }
}

// Spells out wire data as big-endian words, the byte order of XDR. For example, 0x61626364 gives
// the characters "abcd".
Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes out;
    for (uint32_t w : ws)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(w >> shift));
    return out;
}

// Runs read over a decoding stdio stream of bytes, which never lends its buffer (every word goes
// through the primitive filters); its result.
bool decode_unbuffered(const Bytes &bytes, const std::function<bool(XDR *)> &read) {
    Bytes copy = bytes;
    copy.push_back(0);
    // A zero length is not portable for fmemopen, so empty input opens one byte and the next line
    // consumes it. The decoder then meets the end of the stream on its first read.
    FILE *fp = fmemopen(copy.data(), bytes.size() ? bytes.size() : 1, "r");
    if (!bytes.size()) fgetc(fp);
    XDR x;
    xdrstdio_create(&x, fp, XDR_DECODE);
    bool ok = read(&x);
    // Destroying the XDR stream flushes the FILE but does not close it, so this has to come before
    // fclose.
    xdr_destroy(&x);
    fclose(fp);
    return ok;
}

// Decoding from the stream's buffer gives what the codec gives, from a buffer and from a stream
// without one, and fails on cut input with nothing leaked.
TEST(XdrValues, BufferDecodingEqualsTheCodec) {
    std::vector<Sample> samples(std::begin(kSamples), std::end(kSamples));
    samples.push_back({P_SHORTSTRING, "abcdefgh"});
    samples.push_back({P_FVEC, "0.5 1 -2 3.25 1e30"});
    samples.push_back({P_DOUBLE, "-1e-300"});
    int forms = 0;
    for (const Sample &s : samples) {
        const PropXdrFunc codec = pvtab[s.type].xdr;
        // The form is derived from the codec function, not from the property type. Types classed
        // as other are skipped, as these tests cover only the forms with a buffer path.
        const kvor::xdr::Form form = kvor::xdr::formOf(codec);
        if (form == kvor::xdr::Form::other) continue;
        ++forms;
        pval v = value(s.type, s.text);
        Bytes b = value_bytes(s.type, v);
        // The memory stream can lend its buffer, the stdio stream cannot, so the same bytes go
        // through both branches of decodeValue and must give equal values.
        for (auto run : {decode, decode_unbuffered}) {
            pval back = pv_null;
            ASSERT_TRUE(run(b, [&](XDR *x) { return kvor::xdr::decodeValue(x, form, codec, &back); }))
                << pvtab[s.type].official;
            EXPECT_EQ(TSvalueCompare(s.type, &v, &back, 0, "test", nullptr, nullptr), 0) << pvtab[s.type].official;
            EXPECT_EQ(value_bytes(s.type, back), b) << pvtab[s.type].official;
            xfree(s.type, &back);
            for (size_t cut = 0; cut < b.size(); cut++) {
                Bytes part(b.begin(), b.begin() + cut);
                EXPECT_FALSE(run(part, [&](XDR *x) { return kvor::xdr::decodeValue(x, form, codec, &back); }))
                    << pvtab[s.type].official << " cut at " << cut;
                xfree(s.type, &back);
            }
        }
        release(s.type, &v);
    }
    // Guards against a test that checks nothing: if formOf classed every codec as other, the loop
    // would skip all samples and still pass. The count is of samples, so several may share a form.
    EXPECT_GE(forms, 9);
    // A short string longer than its 8 characters keeps 8; a null one is empty; a vector whose
    // array count is below its size takes the count.
    pval back = pv_null;
    const PropXdrFunc ss = pvtab[P_SHORTSTRING].xdr;
    for (auto run : {decode, decode_unbuffered}) {
        // Length 10 announces "abcdefghij", sent as three words with two bytes of padding. The
        // decoder has to accept all of it but keep only the first eight characters.
        ASSERT_TRUE(run(words({10, 0x61626364, 0x65666768, 0x696a0000}), [&](XDR *x) {
            return kvor::xdr::decodeValue(x, kvor::xdr::formOf(ss), ss, &back);
        }));
        EXPECT_EQ(std::string(back.ss, 8), "abcdefgh");
        // Length -1 marks a missing string. The target still holds "abcdefgh" from the step above,
        // so the decoder must clear it; -2 below has no such meaning and fails.
        ASSERT_TRUE(run(words({0xffffffff}), [&](XDR *x) { return kvor::xdr::decodeValue(x, kvor::xdr::formOf(ss), ss, &back); }));
        EXPECT_EQ(back.ss[0], 0);
        EXPECT_FALSE(run(words({0xfffffffe}), [&](XDR *x) { return kvor::xdr::decodeValue(x, kvor::xdr::formOf(ss), ss, &back); }));
        const PropXdrFunc iv = pvtab[P_IVEC].xdr;
        // Size 3 with an array count of 2 is accepted and yields two elements. The reverse, size 2
        // with a count of 3, is refused below.
        ASSERT_TRUE(run(words({3, 2, 7, 8}), [&](XDR *x) { return kvor::xdr::decodeValue(x, kvor::xdr::formOf(iv), iv, &back); }));
        ASSERT_EQ(back.iv.size, 2u);
        EXPECT_EQ(back.iv.elements[1], 8);
        xfree(P_IVEC, &back);
        EXPECT_FALSE(run(words({2, 3, 1, 2, 3}), [&](XDR *x) { return kvor::xdr::decodeValue(x, kvor::xdr::formOf(iv), iv, &back); }));
        xfree(P_IVEC, &back);
    }
}


// Bytes that fill writes into a stdio stream, which lends no buffer (every word goes through the
// primitive filters); empty when fill fails.
Bytes encode_unbuffered(const std::function<bool(XDR *)> &fill) {
    char *data = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&data, &size);
    XDR x;
    xdrstdio_create(&x, fp, XDR_ENCODE);
    const bool ok = fill(&x);
    xdr_destroy(&x);
    // open_memstream sets data and size reliably only after a flush or close, so the bytes are
    // copied after this line. The buffer then belongs to the caller and is freed separately.
    fclose(fp);
    Bytes out = ok ? Bytes(data, data + size) : Bytes();
    free(data);
    return out;
}

// Encoding into the stream's buffer gives the codec's bytes, into a buffer, into a stream without
// one and into a buffer too short (which fails as the codec fails); doubles narrowed to floats as
// the codec narrows them.
TEST(XdrValues, BufferEncodingEqualsTheCodec) {
    std::vector<Sample> samples(std::begin(kSamples), std::end(kSamples));
    samples.push_back({P_SHORTSTRING, "abcdefgh"});
    samples.push_back({P_FVEC, "0.5 1 -2 3.25 1e30"});
    samples.push_back({P_DOUBLE, "-1e-300"});
    int forms = 0;
    // Compares encodeValue with the codec for one value, on both kinds of stream and in buffers
    // that are too small. The value is a shallow copy, so the caller still releases the original.
    auto check = [&](int type, pval v) {
        const PropXdrFunc codec = pvtab[type].xdr;
        const kvor::xdr::Form form = kvor::xdr::formOf(codec);
        if (form == kvor::xdr::Form::other) return;
        ++forms;
        const Bytes b = value_bytes(type, v);
        EXPECT_EQ(encode([&](XDR *x) { return kvor::xdr::encodeValue(x, form, codec, &v); }), b) << pvtab[type].official;
        EXPECT_EQ(encode_unbuffered([&](XDR *x) { return kvor::xdr::encodeValue(x, form, codec, &v); }), b)
            << pvtab[type].official;
        // Tries every whole-word size below the needed one; a 12-byte value is tested with room
        // for 0, 4 and 8. The extra byte keeps the allocation non-empty at room 0 and is not
        // announced to the stream.
        for (size_t room = 0; room < b.size(); room += 4) {
            std::vector<char> buf(room + 1);
            XDR x;
            xdrmem_create(&x, buf.data(), u_int(room), XDR_ENCODE);
            EXPECT_FALSE(kvor::xdr::encodeValue(&x, form, codec, &v)) << pvtab[type].official << " room " << room;
            xdr_destroy(&x);
        }
    };
    for (const Sample &s : samples) {
        pval v = value(s.type, s.text);
        check(s.type, v);
        release(s.type, &v);
    }
    EXPECT_GE(forms, 9);
    // These are the awkward cases of narrowing: NaN, overflow, a tiny value that rounds to zero,
    // and negative zero. 3.4028235e38 and 3.4028236e38 lie on either side of the point where
    // rounding to nearest turns from the largest float to infinity. Both encoders must agree on
    // each.
    for (double d : {std::nan(""), 1e300, -1e300, 1e-310, -0.0, 3.4028235e38, 3.4028236e38, HUGE_VAL, -HUGE_VAL}) {
        pval v = pv_null;
        v.d = d;
        check(P_FLOAT, v);
        check(P_DOUBLE, v);
    }
    pval v = pv_null;
    v.l = -2;
    check(P_INT, v);
    // All the bytes of the two words differ, so swapped words or swapped bytes would change the
    // result.
    v.h.h = 0x89abcdefu;
    v.h.l = 0x01234567u;
    check(P_UINT8, v);
}

TEST(XdrValues, AbsurdCountsAndLengthsFail) {
    struct Case {
        int type;
        Bytes bytes;
    } cases[] = {
        {P_STRING, words({0x7fffffff, 0x41414141})},
        {P_STRING, words({0xfffffffe})}, // length -2
        {P_SHORTSTRING, words({0x7fffffff, 1})},
        {P_BLOB, words({0xffffffff, 1, 2})},
        {P_CVEC, words({0xffffffff, 0xffffffff, 1, 2})},
        {P_DVEC, words({0xffffffff, 0xffffffff, 1, 2})},
        {P_XYVEC, words({0xffffffff, 0xffffffff, 1, 2, 3, 4})},
        {P_ZVEC, words({0xffffffff, 0xffffffff, 1, 0x41000000, 0x7fffffff})},
        {P_IVEC, words({2, 3, 1, 2, 3})}, // array count above the size
        {P_BVEC, words({0xffffffff, 0x8000000, 1})},
        {P_BVEC, words({33, 1, 5})}, // 33 bits need 2 words
        {P_DICTIONARY, words({0x7fffffff, 1, 0x61000000, 1, 0x62000000})},
        {P_DICTIONARY, words({0xffffffff})}, // count -1
    };
    // Most cases promise far more than follows: the first string claims 2147483647 characters and
    // supplies four. In the first bit vector the counts even agree, as 0xffffffff bits do need
    // 0x8000000 words, so only the missing data can expose it. Others contradict themselves, such
    // as 33 bits in one word.
    for (Case &c : cases) {
        pval back = pv_null;
        EXPECT_FALSE(decode(c.bytes, [&](XDR *x) { return pvtab[c.type].xdr(x, &back); })) << pvtab[c.type].official;
        xfree(c.type, &back);
    }
    // A smaller array count than the size becomes the size.
    pval back = pv_null;
    ASSERT_TRUE(decode(words({3, 2, 7, 8}), [&](XDR *x) { return pvtab[P_IVEC].xdr(x, &back); }));
    EXPECT_EQ(back.iv.size, 2u);
    EXPECT_EQ(back.iv.elements[1], 8);
    xfree(P_IVEC, &back);
}

TEST(XdrValues, GenericVectorCodec) {
    IVec v{3, nullptr};
    int32_t data[3] = {4, -5, 6};
    // The elements are on the stack, so v is only encoded and is not passed to the free direction;
    // only the decoded copy is.
    v.elements = data;
    Bytes b = encode([&](XDR *x) { return xdr_vec(x, &v, sizeof(int32_t), (xdrproc_t)xdr_int); });
    EXPECT_EQ(b, reference_vector<int>({4, -5, 6}, (xdrproc_t)xdr_int));
    IVec back{};
    ASSERT_TRUE(decode(b, [&](XDR *x) { return xdr_vec(x, &back, sizeof(int32_t), (xdrproc_t)xdr_int); }));
    ASSERT_EQ(back.size, 3u);
    EXPECT_EQ(back.elements[1], -5);
    // xfree cannot be used here, as it picks the codec from pvtab by type, while this test calls
    // xdr_vec directly with an element size and filter.
    XDR fx{};
    fx.x_op = XDR_FREE;
    EXPECT_TRUE(xdr_vec(&fx, &back, sizeof(int32_t), (xdrproc_t)xdr_int));
    EXPECT_EQ(back.elements, nullptr);
    EXPECT_EQ(back.size, 0u);
}

TEST(XyVectors, SetAndInterpolate) {
    // The same three points in rising and falling order of x must give the same results, so
    // interpolation may not assume ascending data.
    CoXY up[3] = {{1, 10}, {2, 20}, {3, 30}}, down[3] = {{3, 30}, {2, 20}, {1, 10}};
    for (CoXY *pts : {up, down}) {
        XYVec v{3, pts};
        struct {
            double x, y;
        } cases[] = {{2.5, 25}, {0, 0}, {2.00000005, 20}, {1, 10}, {3, 30}, {4, 40}, {1.5, 15}};
        // Between points the result is linear, 2.5 giving 25, and outside them the end segment is
        // extended, 4 giving 40. At 2.00000005 a linear result would be 20.0000005, beyond the
        // tolerance, so an x this close to a point must take that point's y.
        for (auto &c : cases) EXPECT_NEAR(TSinterpolateXYVec(&v, c.x), c.y, 1e-9) << c.x;
        EXPECT_TRUE(std::isnan(TSinterpolateXYVec(&v, NAN)));
    }
    XYVec empty{0, nullptr};
    // With no points the input comes back unchanged; with a single point, as below, its y is the
    // answer whatever the x.
    EXPECT_EQ(TSinterpolateXYVec(&empty, 7.5), 7.5);
    CoXY one[1] = {{5, 42}};
    XYVec single{1, one};
    EXPECT_EQ(TSinterpolateXYVec(&single, -3), 42);

    CoXY room[2] = {};
    XYVec v{2, room};
    // The point is stored in place, in the array the vector refers to. Valid indices run from 0 to
    // size - 1, so for two points both 2 and -1 return 0.
    EXPECT_EQ(TSsetXYVec(&v, 1.5, 2.5, 1), 1);
    EXPECT_EQ(room[1].x, 1.5);
    EXPECT_EQ(room[1].y, 2.5);
    EXPECT_EQ(TSsetXYVec(&v, 1, 1, 2), 0);
    EXPECT_EQ(TSsetXYVec(&v, 1, 1, -1), 0);
}

// ---- Compound and embedded-structure values ----

Bytes xdr_name(const char *s) {
    // A name is a plain XDR string: "NAME" takes 8 bytes and "" is a single zero word, which the
    // compound format uses as its end mark.
    return encode([&](XDR *x) {
        char *p = const_cast<char *>(s);
        return xdr_string(x, &p, ~0u);
    });
}

Bytes xdr_int_bytes(int i) {
    return encode([&](XDR *x) { return xdr_int(x, &i); });
}

// Each part is already padded to whole words, so simply joining them gives the same bytes as one
// continuous encoding.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes repeat(const Bytes &b, int n) {
    Bytes out;
    for (int i = 0; i < n; i++) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A compound definition of the given layout (made once).
pstatic *compound_definition(const char *name, const char *layout) {
    pstatic *ps = binrec_test::define(name, P_COMPOUND);
    // A field count of zero means that the definition has no layout yet. Later calls with the same
    // name skip this and keep the first layout.
    if (ps && !ps->cpdinfo.nfields) {
        strrpl(&ps->structure, layout);
        TSscanPropDefinitionCompoundStructure(ps, nullptr);
    }
    return ps;
}

// An E_FILE value: NAME, FREC, LREC, LINE and a missing FORMAT.
pval file_origin(const char *name, int frec, int lrec, int line) {
    pstatic *ps = TSgetPropDefinition(E_FILE, 0);
    pval v = pv_null;
    v.c.info = ps;
    // The slots follow the field order of the definition. calloc leaves slot 4, FORMAT, as a null
    // string, and the array and name are heap memory because xfree later releases them.
    v.c.fields = static_cast<pval *>(std::calloc(5, sizeof(pval)));
    v.c.fields[0].s = strdup(name);
    v.c.fields[1].l = frec;
    v.c.fields[2].l = lrec;
    v.c.fields[3].l = line;
    return v;
}

TEST(XdrCompound, BytesEqualThePrimitiveFilters) {
    pstatic *ps = TSgetPropDefinition(E_FILE, 0);
    ASSERT_NE(ps, nullptr);
    // file_origin allocates exactly five slots and fills them by position, so a definition of
    // another size has to stop the test here.
    ASSERT_EQ(ps->cpdinfo.nfields, 5);
    pval v = file_origin("mol.sdf", 3, 7, 120);
    Bytes b = value_bytes(P_COMPOUND, v);
    // The qualified name, then name, official type name and value of each field, then "".
    Bytes ref = cat({xdr_name("E_FILE#12"),
                     xdr_name("NAME"), xdr_name("P_STRING"), xdr_name("mol.sdf"),
                     xdr_name("FREC"), xdr_name("P_INT"), xdr_int_bytes(3),
                     xdr_name("LREC"), xdr_name("P_INT"), xdr_int_bytes(7),
                     xdr_name("LINE"), xdr_name("P_INT"), xdr_int_bytes(120),
                     xdr_name("FORMAT"), xdr_name("P_STRING"), xdr_int_bytes(-1),
                     xdr_name("")});
    EXPECT_EQ(b, ref);

    pval back = pv_null;
    ASSERT_TRUE(decode(b, [&](XDR *x) { return pvtab[P_COMPOUND].xdr(x, &back); }));
    // The wire carries just the qualified name, and decoding must resolve it to the same
    // registered definition, so the pointers are compared.
    EXPECT_EQ(back.c.info, ps);
    ASSERT_NE(back.c.fields, nullptr);
    EXPECT_STREQ(back.c.fields[0].s, "mol.sdf");
    EXPECT_EQ(back.c.fields[1].l, 3);
    EXPECT_EQ(back.c.fields[2].l, 7);
    EXPECT_EQ(back.c.fields[3].l, 120);
    EXPECT_EQ(back.c.fields[4].s, nullptr);
    EXPECT_EQ(value_bytes(P_COMPOUND, back), b);
    xfree(P_COMPOUND, &back);
    EXPECT_EQ(std::memcmp(&back, &pv_null, sizeof back), 0);
    xfree(P_COMPOUND, &v);

    // A value without definition, fields or field values is the empty name alone and comes back empty.
    pval empty = pv_null;
    EXPECT_EQ(value_bytes(P_COMPOUND, empty), xdr_name(""));
    empty.c.info = ps;
    EXPECT_EQ(value_bytes(P_COMPOUND, empty), xdr_name(""));
    back.c.info = ps; // decoding an empty value clears it
    ASSERT_TRUE(decode(xdr_name(""), [&](XDR *x) { return pvtab[P_COMPOUND].xdr(x, &back); }));
    EXPECT_EQ(back.c.info, nullptr);
    EXPECT_EQ(back.c.fields, nullptr);
}

TEST(XdrCompound, FieldsAreMatchedByNameWithTheDeclaredType) {
    pstatic *ps = TSgetPropDefinition(E_FILE, 0);
    // Fields in another order, one the definition lacks (read and dropped), a known field whose
    // wire type name is not consulted, and a field left out.
    double d[2] = {1.5, 2.5};
    // "line" must find the field LINE, so names match regardless of case. NAME is labelled P_ZVEC
    // but still read as the string its definition declares. For EXTRA the wire type is all there
    // is to tell how many bytes to skip.
    Bytes b = cat({xdr_name("E_FILE#12"),
                   xdr_name("line"), xdr_name("P_INT"), xdr_int_bytes(9),
                   xdr_name("EXTRA"), xdr_name("P_DVEC"), encode([&](XDR *x) {
                       u_int n = 2;
                       return xdr_u_int(x, &n) && xdr_u_int(x, &n) &&
                              xdr_vector(x, reinterpret_cast<char *>(d), 2, sizeof(double), (xdrproc_t)xdr_double);
                   }),
                   xdr_name("NAME"), xdr_name("P_ZVEC"), xdr_name("x.mol"),
                   xdr_name("")});
    pval back = pv_null;
    ASSERT_TRUE(decode(b, [&](XDR *x) { return pvtab[P_COMPOUND].xdr(x, &back); }));
    EXPECT_EQ(back.c.info, ps);
    EXPECT_STREQ(back.c.fields[0].s, "x.mol");
    EXPECT_EQ(back.c.fields[3].l, 9);
    EXPECT_EQ(back.c.fields[1].l, 0);
    xfree(P_COMPOUND, &back);

    // A field whose type has no codec is not written, and decoding leaves it as it was.
    pstatic *dated = compound_definition("E_XDR_DATED", "WHEN:date WHO:string");
    ASSERT_EQ(dated->cpdinfo.nfields, 2);
    // pvtab is shared by all tests, so the date codec is saved here and put back before the value
    // is freed.
    PropXdrFunc saved = pvtab[P_DATE].xdr;
    pvtab[P_DATE].xdr = TS_UNSUPPORTED(PropXdrFunc);
    pval v = pv_null;
    v.c.info = dated;
    v.c.fields = static_cast<pval *>(std::calloc(2, sizeof(pval)));
    v.c.fields[0].ti = 1700000000;
    v.c.fields[1].s = strdup("me");
    char qualified[64];
    // The name on the wire can carry a suffix, as in E_FILE#12, so the expected one is asked for
    // and not written out.
    ASSERT_NE(TSgetQualifiedName(qualified, &dated->bio), nullptr);
    b = value_bytes(P_COMPOUND, v);
    EXPECT_EQ(b, cat({xdr_name(qualified), xdr_name("WHO"), xdr_name("P_STRING"), xdr_name("me"), xdr_name("")}));
    // The string is removed so that "me" can only come from the input, while the date is changed
    // to 42 as a marker. Decoding into a value of the same definition has to fill the one and
    // leave the other alone.
    free(v.c.fields[1].s);
    v.c.fields[1].s = nullptr;
    v.c.fields[0].ti = 42;
    ASSERT_TRUE(decode(b, [&](XDR *x) { return pvtab[P_COMPOUND].xdr(x, &v); }));
    EXPECT_EQ(v.c.fields[0].ti, 42);
    EXPECT_STREQ(v.c.fields[1].s, "me");
    pvtab[P_DATE].xdr = saved;
    xfree(P_COMPOUND, &v);
}

// n compounds inside one another, each E_XDR_NEST's INNER field holding the next; the innermost is empty.
Bytes nested(int n) {
    // Every level opens with its definition name, field name and type. The first empty name is the
    // innermost value and each of the other n ends the field list of one level, hence n + 1.
    return cat({repeat(cat({xdr_name("E_XDR_NEST"), xdr_name("INNER"), xdr_name("P_COMPOUND")}), n),
                repeat(xdr_name(""), n + 1)});
}

TEST(XdrCompound, DamagedInputFailsAndLeavesTheEmptyValue) {
    // The definition must exist before the nested input is decoded. Otherwise the nesting cases
    // would fail for an unknown name and say nothing about the depth limit.
    pstatic *nest = compound_definition("E_XDR_NEST", "INNER:compound TAG:string");
    ASSERT_EQ(nest->cpdinfo.nfields, 2);
    pval v = file_origin("mol.sdf", 1, 2, 3);
    Bytes good = value_bytes(P_COMPOUND, v);
    xfree(P_COMPOUND, &v);
    // Cut anywhere: every decoding fails and leaves nothing behind.
    for (size_t cut = 0; cut < good.size(); cut++) {
        pval back = pv_null;
        EXPECT_FALSE(decode(Bytes(good.begin(), good.begin() + cut), [&](XDR *x) { return pvtab[P_COMPOUND].xdr(x, &back); }))
            << "cut at " << cut;
        // Unlike the truncation test above, nothing is freed here: the compound codec itself has
        // to release what it built and hand back the null value.
        EXPECT_EQ(std::memcmp(&back, &pv_null, sizeof back), 0) << "cut at " << cut;
    }
    // One character too many for a name buffer, once the terminating NUL is counted.
    std::string long_name(TS_XDR_NAMEBUF, 'N');
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"unknown definition", cat({xdr_name("E_XDR_NO_SUCH"), xdr_name("")})},
        {"unknown type of an unknown field", cat({xdr_name("E_FILE#12"), xdr_name("EXTRA"), xdr_name("P_NOTHING"),
                                                  xdr_int_bytes(1), xdr_name("")})},
        {"name too long", cat({xdr_name("E_FILE#12"), xdr_name(long_name.c_str()), xdr_name("P_INT"),
                               xdr_int_bytes(1), xdr_name("")})},
        {"field list without its end", cat({xdr_name("E_FILE#12"), xdr_name("FREC"), xdr_name("P_INT"), xdr_int_bytes(1)})},
        {"field value cut", cat({xdr_name("E_FILE#12"), xdr_name("NAME"), xdr_name("P_STRING"), xdr_int_bytes(100)})},
        {"nested too deep", nested(TS_XDR_MAX_NESTING)},
        {"unknown fields nested without end",
         repeat(cat({xdr_name("E_FILE#12"), xdr_name("X"), xdr_name("P_COMPOUND")}), 100000)},
    };
    // The input that is nested too deep is otherwise well formed, so only the depth limit can
    // reject it. The 100000 unknown fields reach the same recursion through skipped values, which
    // must be bounded too or the stack could run out.
    for (Case &c : cases) {
        pval back = pv_null;
        EXPECT_FALSE(decode(c.bytes, [&](XDR *x) { return pvtab[P_COMPOUND].xdr(x, &back); })) << c.what;
        EXPECT_EQ(std::memcmp(&back, &pv_null, sizeof back), 0) << c.what;
    }
    // Nesting up to the bound decodes, encodes to the same bytes and frees.
    pval back = pv_null;
    // The innermost empty value is a level as well: TS_XDR_MAX_NESTING - 1 named compounds plus
    // that one just reach the bound, and one more is refused above.
    Bytes deep = nested(TS_XDR_MAX_NESTING - 1);
    ASSERT_TRUE(decode(deep, [&](XDR *x) { return pvtab[P_COMPOUND].xdr(x, &back); }));
    EXPECT_EQ(back.c.fields[0].c.info, nest);
    Bytes again = value_bytes(P_COMPOUND, back);
    // Written back, every level carries its TAG field too.
    pval reread = pv_null;
    ASSERT_TRUE(decode(again, [&](XDR *x) { return pvtab[P_COMPOUND].xdr(x, &reread); }));
    // The first input left TAG out, so it cannot be compared with what is written back. A second
    // round trip has to be stable instead.
    EXPECT_EQ(value_bytes(P_COMPOUND, reread), again);
    xfree(P_COMPOUND, &reread);
    xfree(P_COMPOUND, &back);
}

TEST(XdrStructure, EmbeddedEnsembleIsAWholeEnsembleTransfer) {
    EnsP ep = binrec_test::buildSmall(3);
    binrec_test::fill(ep, binrec_test::define("A_XDR_CHARGE", P_INT));
    binrec_test::fill(ep, binrec_test::define("E_XDR_ORIGIN", P_COMPOUND));
    pval v = pv_null;
    // From here on the value owns the ensemble, and the xfree at the end of the test destroys it.
    // ep is only an alias and must not be used after that.
    v.ep = ep;
    Bytes b = value_bytes(P_STRUCTURE, v);
    EXPECT_EQ(b, encode([&](XDR *x) { return xdr_fullens(x, &ep); }));

    pval back = pv_null;
    ASSERT_TRUE(decode(b, [&](XDR *x) { return pvtab[P_STRUCTURE].xdr(x, &back); }));
    ASSERT_NE(back.ep, nullptr);
    EXPECT_NE(back.ep, ep);
    EXPECT_EQ(binrec_test::difference(ep, back.ep), "");
    xfree(P_STRUCTURE, &back);
    EXPECT_EQ(back.ep, nullptr);

    // Cut anywhere: the decoding fails and stores no ensemble.
    for (size_t cut = 0; cut < b.size(); cut += 4) {
        pval part = pv_null;
        EXPECT_FALSE(decode(Bytes(b.begin(), b.begin() + cut), [&](XDR *x) { return pvtab[P_STRUCTURE].xdr(x, &part); }))
            << "cut at " << cut;
        EXPECT_EQ(part.ep, nullptr);
    }
    xfree(P_STRUCTURE, &v);
    EXPECT_EQ(v.ep, nullptr);
}


} // namespace
