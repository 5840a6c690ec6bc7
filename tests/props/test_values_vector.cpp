/*
 * Checks how vector-like values behave when read, written, compared, copied and freed through the
 * common type functions. The table-driven tests turn text into a pval with parse(), run the
 * operation under test, compare the result with a literal and hand the array back with release().
 * The numeric and bit vectors are reached through overlapping members of pval, so a value filled
 * through one member is read through another. A value owns its element array, and pv_null is the
 * empty value that release() has to restore. The server tests share one connection that is opened
 * before the first of them and skip themselves when there is none.
 */
#include <chrono>
// Vector, bit-vector, tensor, XY-vector and blob value types: text round trips, defaults, copies,
// comparisons (tolerances, bit-set and Tanimoto modes), file output and database input; the SQL
// array literals also through a real PostgreSQL server when one is reachable.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstring>
#include <initializer_list>
#include <memory>

#include "props/values_test_util.h"

using namespace valtest;

namespace {

// A vector value of the given elements (bytes of the element type).
template <typename T> pval vec(std::initializer_list<T> items) {
    // Starting from pv_null keeps the element pointer null for an empty list, which is the form an
    // empty vector has after parsing or release.
    pval v = pv_null;
    v.dv.size = uint32_t(items.size());
    if (items.size()) {
        // The array comes from malloc because the value is later freed through TSvalueFree, as
        // parsed values are, and not by C++ delete.
        T *e = static_cast<T *>(std::malloc(items.size() * sizeof(T)));
        std::memcpy(e, items.begin(), items.size() * sizeof(T));
        // The pointer is stored through dv whatever T is; readers use the member of their own
        // type, such as iv for int32_t. This holds only while these members share one layout.
        v.dv.elements = reinterpret_cast<double *>(e);
    }
    return v;
}

// The parse status is only expected, not asserted, so a bad digit string is reported by its text
// and the calling test carries on with whatever parse() returned.
pval bits(const char *digits) {
    int status = 0;
    pval v = parse(P_BVEC, digits, &status);
    EXPECT_EQ(status, 1) << digits;
    return v;
}

// One row of the text table. A nonzero error means the parse must fail with that code, and then
// expected is not looked at, which is why those rows leave it null.
struct RoundTrip {
    int type;
    const char *input;
    uint32_t format;
    const char *expected;  // text output of the value read
    int error = 0;         // error code expected instead
};

// Integers beyond 32 bits clamp to the limits, while narrower elements wrap: 256 becomes 0 in a
// byte and 40000 becomes 40000 - 65536 = -25536 in a short. A leading count may cut a list ("2: 1
// 2 3" gives two elements), but a count above the number of elements is an error, except for bit
// vectors, which are padded with zeros ("8: 1 1" gives 11000000). For pairs the count means pairs,
// so "2: 1 2 3" is one number short. The SQL form of bits lists 32-bit words: 1011 fills the top
// four bits, 2^31 + 2^29 + 2^28 = 2952790016.
TEST(VectorValues, TextRoundTrips) {
    const RoundTrip cases[] = {
        {P_IVEC, "1,2,3", 0, "1 2 3"},
        {P_IVEC, " 1 2\t3 ", 0, "1 2 3"},
        {P_IVEC, "2: 1 2 3", 0, "1 2"},
        {P_IVEC, "4: 1 2 3", 0, nullptr, 112},
        {P_IVEC, "x: 1 2", 0, nullptr, 112},
        {P_IVEC, "1 two 3", 0, nullptr, 112},
        {P_IVEC, "{1 -2 0x10 010}", FORMAT_BRACES | FORMAT_COUNT, "{ 4: 1 -2 16 8 }"},
        {P_IVEC, "99999999999 -99999999999", 0, "2147483647 -2147483648"},
        {P_IVEC, "1 2 3", FORMAT_SIZE, "3 1 2 3"},
        {P_IVEC, "1 2 3", FORMAT_SQL, "'{1,2,3}'"},
        {P_IVEC, "", 0, ""},
        {P_IVEC, "", FORMAT_SQL, "NULL"},
        {P_CVEC, "1 255 256 -1", 0, "1 255 0 255"},
        {P_CVEC, "3:7 8 9", FORMAT_COUNT, "3: 7 8 9"},
        {P_SVEC, "40000 -5 (7)", 0, "-25536 -5 7"},
        {P_SVEC, "1 2", FORMAT_SQL, "'{1,2}'"},
        {P_FVEC, "1.5 2", 0, "1.500000 2.000000"},
        {P_FVEC, "0.1 1e3", FORMAT_TRIM, "0.1 1000"},
        {P_FVEC, "0.1 2.5", FORMAT_SQL, "'{0.1,2.5}'"},
        {P_FVEC, "1.5 abc", 0, nullptr, 180},
        {P_FVEC, "1e300", 0, "inf"},
        {P_DVEC, "1.5 2", 0, "1.500000000000 2.000000000000"},
        {P_DVEC, "1.5 2", FORMAT_TRIM, "1.5 2"},
        {P_DVEC, "2e9 -3e9 0.25", FORMAT_TRIM, "2000000000.000000000000 -3000000000.000000000000 0.25"},
        {P_DVEC, "2e9 0.25", FORMAT_G, "2e+09 0.25"},
        {P_DVEC, "1.23456789", FORMAT_PRECISION, "1.234568"},  // no precision given: 6 decimals
        {P_DVEC, "inf nan", FORMAT_SQL, "'{Infinity,NaN}'"},
        {P_DVEC, "[1;2]", FORMAT_SQL, "'{1,2}'"},
        {P_TENSOR, "1 2 3 4", 0, "1.000000000000 2.000000000000 3.000000000000 4.000000000000"},
        {P_XYVEC, "1 2 3 4", 0, "{1.000000 2.000000} {3.000000 4.000000}"},
        {P_XYVEC, "{1 2} {3.5 4}", FORMAT_TRIM | FORMAT_BRACES, "{ {1 2} {3.5 4} }"},
        {P_XYVEC, "1 2 3 4", FORMAT_SQL, "'{\"(1,2)\",\"(3,4)\"}'"},
        {P_XYVEC, "1 2 3", 0, nullptr, 112},
        {P_XYVEC, "2: 1 2 3", 0, nullptr, 112},
        {P_XYVEC, "3000000000: 1 2", 0, nullptr, 112},
        {P_BVEC, "1,0,1,1", 0, "1011"},
        {P_BVEC, "1 0-1,1", FORMAT_BRACES, "{ 1011 }"},
        {P_BVEC, "4:1 0-1:1", 0, "1011"},
        {P_BVEC, "tfyn TFYN", 0, "10101010"},
        {P_BVEC, "B%1010", 0, "1010"},
        {P_BVEC, "8: 1 1", 0, "11000000"},
        {P_BVEC, "3: 11111", 0, "111"},
        {P_BVEC, "1,0,1,1", FORMAT_SQL, "'{2952790016}'"},
        {P_BVEC, "33:1", FORMAT_SQL, "'{2147483648,0}'"},
        {P_BVEC, "10x1", 0, nullptr, 203},
        {P_BVEC, "x: 101", 0, nullptr, 107},
        {P_BVEC, "-4: 101", 0, nullptr, 107},
        {P_BVEC, "", 0, ""},
    };
    for (const RoundTrip &c : cases) {
        // The codes live in a static vector that the constructor clears, so a new Sink per row
        // keeps an earlier row's error from being taken for this one's.
        Sink sink;
        // Neither success (1) nor failure (0), so a parser that forgets to set the status is
        // caught.
        int status = -1;
        // Sink overloads operator&, so this passes the ErrorFuncP inside it and not a pointer to
        // the Sink.
        pval v = parse(c.type, c.input, &status, nullptr, nullptr, &sink);
        if (c.error) {
            EXPECT_EQ(status, 0) << c.input;
            EXPECT_EQ(sink.last(), c.error) << c.input;
            // A failed parse must return exactly pv_null, with no partly filled array left behind;
            // that is why this branch can continue without a release.
            EXPECT_EQ(std::memcmp(&v, &pv_null, sizeof v), 0) << c.input;
            continue;
        }
        EXPECT_EQ(status, 1) << c.input;
        EXPECT_EQ(text(c.type, &v, c.format), c.expected) << c.input;
        // The default text form reads back as an equal value.
        if (c.type != P_BVEC || !std::strchr(c.input, ':')) {
            // The count is requested so that, for instance, "3: 7 8 9" is read back and its count
            // is checked against the elements.
            std::string plain = text(c.type, &v, FORMAT_COUNT);
            pval back = parse(c.type, plain.c_str(), &status);
            EXPECT_EQ(status, 1) << plain;
            // Equality here is within the comparison's tolerance for floating types, which lets
            // 0.1 stored as a float match its six-decimal text.
            EXPECT_EQ(TSvalueCompare(c.type, &v, &back, 0, "test", nullptr, nullptr), 0) << plain;
            release(c.type, &back);
        }
        release(c.type, &v);
        // Freeing the array is not enough: the size and pointer have to be reset too.
        EXPECT_EQ(std::memcmp(&v, &pv_null, sizeof v), 0);
    }
}

// The first digit is the highest bit of the first word, so 1011 is stored as 0xB0000000.
TEST(VectorValues, BitVectorLayoutAndDatabaseForm) {
    pval v = bits("1,0,1,1");
    EXPECT_EQ(v.bv.size, 4u);
    EXPECT_EQ(v.bv.elements[0], 0xB0000000u);
    pval back;
    // The database form carries words but no bit count, so the 4-bit vector comes back with 32
    // bits. The target is passed uninitialized; the call has to fill in both size and elements.
    EXPECT_EQ(TSvalueFromSql(P_BVEC, &back, "{2952790016}", nullptr, "test", nullptr), 1);
    EXPECT_EQ(back.bv.size, 32u);
    EXPECT_EQ(back.bv.elements[0], 0xB0000000u);
    release(P_BVEC, &back);
    release(P_BVEC, &v);
}

// A bit vector far longer than the output buffer fails at once instead of spelling out every bit.
TEST(VectorValues, LongBitVectorDoesNotFitASmallBuffer) {
    // The count pads the single 1 with zeros to 200 million bits, which is 6.25 million words.
    pval v = bits("200000000: 1");
    // The preset text shows that a failing call really clears the buffer instead of leaving it as
    // it was.
    char buf[64] = "untouched";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TSbvecStringOutput(buf, sizeof buf, &v, 0, nullptr, 0, -1), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Field index 0 asks for one bit, which fits the same small buffer however long the vector is;
    // -1 above asked for the whole vector.
    EXPECT_EQ(TSbvecStringOutput(buf, sizeof buf, &v, 0, nullptr, 0, 0), 1);
    EXPECT_STREQ(buf, "1");
    release(P_BVEC, &v);
}

struct DatabaseCase {
    int type;
    const char *column;
    const char *expected;
};

// Array text in the server's notation. Each bit-vector word expands to 32 digits with the highest
// bit first, so {1,2} gives 64 digits with ones at positions 32 and 63. An empty array, blank text
// and a null pointer all succeed and give an empty value.
TEST(VectorValues, DatabaseInput) {
    const DatabaseCase cases[] = {
        {P_IVEC, "{1,2,-3}", "1 2 -3"},
        {P_CVEC, "{1,255}", "1 255"},
        {P_SVEC, "{7}", "7"},
        {P_FVEC, "{0.5,1e2}", "0.500000 100.000000"},
        {P_DVEC, "{0.5,Infinity}", "0.500000000000 inf"},
        {P_XYVEC, "{\"(1,2)\",\"(3.5,-4)\"}", "{1.000000 2.000000} {3.500000 -4.000000}"},
        {P_BVEC, "{1,2}", "0000000000000000000000000000000100000000000000000000000000000010"},
        {P_IVEC, "{}", ""},
        {P_IVEC, "  ", ""},
        {P_IVEC, nullptr, ""},
    };
    for (const DatabaseCase &c : cases) {
        pval v = pv_null;
        EXPECT_EQ(TSvalueFromSql(c.type, &v, c.column, nullptr, "test", nullptr), 1);
        EXPECT_EQ(text(c.type, &v, 0), c.expected) << (c.column ? c.column : "null");
        release(c.type, &v);
    }
}

// One row of the defaults table; status is 1 unless the row expects the text to be rejected.
struct DefaultCase {
    int type;
    const char *text;
    const char *expected;
    int status = 1;
};

// A default is a count, a colon and one value repeated that many times, with 0 when the value is
// missing; "3 :7" gives 7 7 7. A zero or negative count gives an empty vector. The value is read
// more strictly than a list element: 010 is 10 here but 8 in a list, and 0x1F stops at the x and
// gives 0. Bytes still wrap, 300 - 256 = 44. A tensor takes no count: its whole text is the value
// for nine elements.
TEST(VectorValues, Defaults) {
    const DefaultCase cases[] = {
        {P_IVEC, "3 :7", "7 7 7"},
        {P_IVEC, "3", "0 0 0"},
        {P_IVEC, "0", ""},
        {P_IVEC, "-2:5", ""},
        {P_IVEC, "", ""},
        {P_CVEC, "2:300", "44 44"},
        {P_IVEC, "2 :010", "10 10"},  // decimal, not octal
        {P_SVEC, "2:0x1F", "0 0"},     // no hexadecimal either
        {P_IVEC, "2:(5", "0 0"},       // no list separators before the value
        {P_SVEC, "2: -4", "-4 -4"},
        {P_FVEC, "2:1.5", "1.5 1.5"},
        {P_DVEC, "1:0.25", "0.25"},
        {P_XYVEC, "2:3", "{3 3} {3 3}"},
        {P_BVEC, "5:1", "11111"},
        {P_BVEC, "3", "000"},
        {P_TENSOR, "2.5", "2.5 2.5 2.5 2.5 2.5 2.5 2.5 2.5 2.5"},
        {P_TENSOR, "", "0 0 0 0 0 0 0 0 0"},
        {P_TENSOR, "x", "", 0},
        {P_IVEC, "4000000000:1", "", 0},
    };
    for (const DefaultCase &c : cases) {
        int status = -1;
        pval v = TSvalueDefault(c.type, c.text, nullptr, "test", nullptr, &status);
        EXPECT_EQ(status, c.status) << c.text;
        // Rejected rows pass through here as well, so the value returned on failure must print as
        // empty.
        EXPECT_EQ(text(c.type, &v, FORMAT_TRIM), c.expected) << c.text;
        release(c.type, &v);
    }
    // Bits beyond the count stay clear, so whole-word comparisons see only the vector's bits.
    int status;
    pval b = TSvalueDefault(P_BVEC, "40:1", nullptr, "test", nullptr, &status);
    // Asserted because the second word is read below, and it exists only when there are more than
    // 32 bits.
    ASSERT_EQ(b.bv.size, 40u);
    EXPECT_EQ(b.bv.elements[0], 0xffffffffu);
    // 40 bits fill one word and the top 8 bits of the next.
    EXPECT_EQ(b.bv.elements[1], 0xff000000u);
    release(P_BVEC, &b);
}

// The expected number is the exact return value, not just its sign: byte vectors return a
// difference and the Tanimoto mode a percentage.
struct CompareCase {
    int type;
    const char *a, *b;
    uint32_t flags;
    int expected;
};

// For the numeric vectors length outranks content, so "5" sorts before "1 2". Bytes compare as
// unsigned, 3 - 250 = -247. Floats differing by 5e-7 and doubles differing by 1e-13 count as
// equal, while 1e-5 and 1e-11 do not. NaN equals itself and sorts after 1. Tanimoto is shared set
// bits over bits set in either: 1110 and 0111 share 2 of 4, giving 50, and two vectors without set
// bits give 100.
TEST(VectorValues, Comparison) {
    const CompareCase cases[] = {
        {P_IVEC, "1 2", "1 3", 0, -1},
        {P_IVEC, "1 3", "1 2", 0, 1},
        {P_IVEC, "5", "1 2", 0, -1},
        {P_IVEC, "1 2", "1 2", 0, 0},
        {P_IVEC, "", "", 0, 0},
        {P_SVEC, "-4", "3", 0, -1},
        {P_CVEC, "10", "3", 0, 7},
        {P_CVEC, "3", "250", 0, -247},
        {P_FVEC, "1.0000000 2", "1.0000005 2.0000005", 0, 0},
        {P_FVEC, "1", "1.00001", 0, -1},
        {P_DVEC, "1", "1.0000000000001", 0, 0},
        {P_DVEC, "1", "1.00000000001", 0, -1},
        {P_DVEC, "nan 1", "nan 1", 0, 0},
        {P_DVEC, "nan", "1", 0, 1},
        {P_DVEC, "inf", "inf", 0, 0},
        {P_TENSOR, "1 2", "1 2", 0, 0},
        {P_XYVEC, "1 2", "1.00000005 2", 0, 0},
        {P_XYVEC, "1 2", "1 2.001", 0, -1},
        {P_XYVEC, "1 2 3 4", "1 2", 0, 1},
        {P_BVEC, "1110", "0111", CMP_TANIMOTO, 50},
        {P_BVEC, "1111", "1111", CMP_TANIMOTO, 100},
        {P_BVEC, "1100", "0011", CMP_TANIMOTO, 0},
        {P_BVEC, "0000", "0000", CMP_TANIMOTO, 100},
        {P_BVEC, "", "", CMP_TANIMOTO, 100},
        {P_BVEC, "111", "1110000000000", CMP_TANIMOTO, 100},
        {P_BVEC, "1110", "0110", CMP_BITSET, 1},
        {P_BVEC, "0110", "1110", CMP_BITSET, -1},
        {P_BVEC, "0110", "0110", CMP_BITSET, 0},
        {P_BVEC, "011", "0111", CMP_BITSET, 0},
        {P_BVEC, "0110", "1001", CMP_BITUNSET, 0},
        {P_BVEC, "1000", "0100", 0, 1},
        {P_BVEC, "0100", "1000", 0, -1},
        {P_BVEC, "0100", "0100", 0, 0},
        {P_BVEC, "01", "010", 0, -1},
    };
    for (const CompareCase &c : cases) {
        int s1, s2;
        pval a = parse(c.type, c.a, &s1), b = parse(c.type, c.b, &s2);
        // Both statuses must be 1; otherwise two failed parses could compare as equal empties and
        // satisfy a row that expects 0.
        ASSERT_EQ(s1 + s2, 2) << c.a << " / " << c.b;
        EXPECT_EQ(TSvalueCompare(c.type, &a, &b, c.flags, "test", nullptr, nullptr), c.expected)
            << c.a << " / " << c.b << " flags " << c.flags;
        release(c.type, &a);
        release(c.type, &b);
    }
}

TEST(VectorValues, CopiesOwnTheirElements) {
    for (int type : {P_BVEC, P_CVEC, P_SVEC, P_IVEC, P_FVEC, P_DVEC, P_TENSOR, P_XYVEC}) {
        int status;
        // Six numbers suit all the listed types: they also read as six bits or as three complete
        // pairs.
        pval v = parse(type, "1 0 1 1 0 1", &status), copy;
        ASSERT_EQ(status, 1);
        ASSERT_EQ(TSvalueDuplicate(type, &copy, &v, "test", nullptr), 1);
        // The cv member serves for all of these types because only the pointer and the size are
        // looked at.
        EXPECT_NE(copy.cv.elements, v.cv.elements);
        EXPECT_EQ(copy.cv.size, v.cv.size);
        EXPECT_EQ(TSvalueCompare(type, &v, &copy, 0, "test", nullptr, nullptr), 0) << type;
        // The original goes first, so the copy is printed after the source array is gone and
        // cannot be leaning on it.
        release(type, &v);
        EXPECT_EQ(text(type, &copy, FORMAT_TRIM).empty(), false);
        release(type, &copy);
        pval empty = pv_null;
        // Duplicating an empty value must give pv_null byte for byte, overwriting the stale
        // content of copy.
        ASSERT_EQ(TSvalueDuplicate(type, &copy, &empty, "test", nullptr), 1);
        EXPECT_EQ(std::memcmp(&copy, &pv_null, sizeof copy), 0);
    }
    // Freeing another element index leaves the value alone.
    pval v = vec<int32_t>({1, 2});
    // Index 0 is not the -1 that release() passes for the whole value, yet the call still reports
    // success.
    EXPECT_EQ(TSvalueFree(P_IVEC, &v, 0, "test", nullptr), 1);
    EXPECT_EQ(v.iv.size, 2u);
    release(P_IVEC, &v);
}

TEST(VectorValues, ElementSelectionAndMissingArrays) {
    pval v = vec<int32_t>({4, 5, 6});
    int result;
    EXPECT_EQ(text(P_IVEC, &v, 0, nullptr, 0, 1), "5");
    pval d = vec<double>({1.23456789, 2e9});
    // The precision of 2 shortens 1.23456789 but not 2e9, which keeps twelve decimals unless
    // FORMAT_G is set as well.
    EXPECT_EQ(text(P_DVEC, &d, FORMAT_PRECISION, nullptr, 2), "1.23 2000000000.000000000000");
    EXPECT_EQ(text(P_DVEC, &d, FORMAT_PRECISION | FORMAT_G, nullptr, 2), "1.23 2e+09");
    release(P_DVEC, &d);
    // Index 3 is one past the last of three elements; the call fails with 0 and leaves an empty
    // string.
    EXPECT_EQ(text(P_IVEC, &v, 0, nullptr, 0, 3, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file_text(P_IVEC, &v, 0, &result, nullptr, 2), "6");
    // Only -1 means the whole vector; other negative indexes write nothing and return 0.
    EXPECT_EQ(file_text(P_IVEC, &v, 0, &result, nullptr, -5), "");
    EXPECT_EQ(result, 0);
    release(P_IVEC, &v);
    // A size without an array is empty everywhere.
    pval broken = pv_null;
    // The value owns no array, so it is never released. Printing it succeeds with empty text,
    // unlike a bad index, which fails.
    broken.iv.size = 5;
    EXPECT_EQ(text(P_IVEC, &broken, 0, nullptr, 0, -1, &result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text(P_IVEC, &broken, FORMAT_SQL), "NULL");
    pval two = vec<int32_t>({1, 2});
    // With its size of 5 taken at face value this would sort after the two elements; -1 shows that
    // a missing array counts as length zero.
    EXPECT_EQ(TSvalueCompare(P_IVEC, &broken, &two, 0, "test", nullptr, nullptr), -1);
    release(P_IVEC, &two);
}

struct FileCase {
    int type;
    const char *input;
    uint32_t format;
    int indent;
    const char *formatstring;
    const char *expected;
    int lines;  // newlines counted
};

// File output differs from the buffer form: the closing brace follows the last element without a
// space, and pairs get twelve decimals instead of six. A format string is applied to one element
// at a time and replaces the separators and braces, so "<%d>" gives "<1><2>" even with
// FORMAT_BRACES. In multiline form the elements are indented by the given number of tabs and the
// closing brace by one less.
TEST(VectorValues, FileOutput) {
    const FileCase cases[] = {
        {P_IVEC, "1 2 3", 0, 0, nullptr, "1 2 3", 0},
        {P_IVEC, "1 2 3", FORMAT_BRACES | FORMAT_COUNT, 0, nullptr, "{ 3: 1 2 3}", 0},
        {P_IVEC, "1 2", FORMAT_BRACES | FORMAT_MULTILINE, 2, nullptr, "{\n\t\t1 2\n\t}", 0},
        {P_IVEC, "1 2", FORMAT_BRACES, 0, "<%d>", "<1><2>", 0},
        {P_CVEC, "200 1", 0, 0, "%x;", "c8;1;", 0},
        {P_DVEC, "1.5 2", 0, 0, nullptr, "1.500000000000 2.000000000000", 0},
        {P_DVEC, "1.5 2e9", FORMAT_TRIM, 0, nullptr, "1.5 2000000000.000000000000", 0},
        {P_FVEC, "1.5", 0, 0, "%.2f", "1.50", 0},
        {P_XYVEC, "1 2 3 4", FORMAT_BRACES | FORMAT_MULTILINE, 1, nullptr,
         "{\n\t{1.000000000000 2.000000000000}\n\t{3.000000000000 4.000000000000}\n}", 1},
        {P_XYVEC, "1 2", 0, 0, "%g,%g", "1,2", 0},
        {P_BVEC, "1011", FORMAT_BRACES | FORMAT_COUNT, 0, nullptr, "{ 1011}", 0},
        {P_BVEC, "101", 0, 0, "%d.", "1.0.1.", 0},
        {P_IVEC, "", 0, 0, nullptr, "", 0},
    };
    for (const FileCase &c : cases) {
        int status, result, lines = 0;
        pval v = parse(c.type, c.input, &status);
        std::string out = file_text(c.type, &v, c.format, &result, c.formatstring, -1, &lines, c.indent);
        EXPECT_EQ(out, c.expected) << c.input;
        // The handler returns the number of characters written, so an empty vector gives 0, which
        // stays distinct from the -1 of a rejected format.
        EXPECT_EQ(result, int(out.size())) << c.input;
        EXPECT_EQ(lines, c.lines) << c.input;
        release(c.type, &v);
    }
    // A format that does not suit the element writes nothing.
    pval v = vec<int32_t>({1});
    int result;
    // With "%s" printf would take the integer for a pointer, so the handler has to refuse the
    // format before printing. Only the result matters here, and the returned text is dropped.
    file_text(P_IVEC, &v, 0, &result, "%s");
    EXPECT_EQ(result, -1);
    release(P_IVEC, &v);
}

// Bytes print as two hexadecimal digits, 171 being AB, or as decimal numbers with FORMAT_CODES.
// There is no SQL form for blobs, so that format gives empty text.
TEST(BlobValues, OutputCompareCopy) {
    pval a = vec<uint8_t>({1, 171});
    a.b.size = 2;
    EXPECT_EQ(text(P_BLOB, &a, 0), "01AB");
    EXPECT_EQ(text(P_BLOB, &a, FORMAT_QUOTE), "'01AB'");
    EXPECT_EQ(text(P_BLOB, &a, FORMAT_CODES | FORMAT_BRACES | FORMAT_COUNT), "{ 2: 1 171 }");
    EXPECT_EQ(text(P_BLOB, &a, FORMAT_SQL), "");
    pval copy;
    ASSERT_EQ(TSvalueDuplicate(P_BLOB, &copy, &a, "test", nullptr), 1);
    EXPECT_NE(copy.b.blob, a.b.blob);
    EXPECT_EQ(TSvalueCompare(P_BLOB, &a, &copy, 0, "test", nullptr, nullptr), 0);
    // Changing the copy must leave the original at 171, so the original now sorts first.
    copy.b.blob[1] = 200;
    EXPECT_EQ(TSvalueCompare(P_BLOB, &a, &copy, 0, "test", nullptr, nullptr), -1);
    pval none = pv_null, none2 = pv_null;
    EXPECT_EQ(TSvalueCompare(P_BLOB, &none, &none2, 0, "test", nullptr, nullptr), 0);
    EXPECT_EQ(TSvalueCompare(P_BLOB, &none, &a, 0, "test", nullptr, nullptr), -1);
    EXPECT_EQ(TSvalueCompare(P_BLOB, &a, &none, 0, "test", nullptr, nullptr), 1);
    // A single 255 sorts before 1, 171 because length is compared before content; byte order alone
    // would give the opposite.
    pval shorter = vec<uint8_t>({255});
    EXPECT_EQ(TSvalueCompare(P_BLOB, &shorter, &a, 0, "test", nullptr, nullptr), -1);
    release(P_BLOB, &shorter);
    release(P_BLOB, &copy);
    release(P_BLOB, &a);
    EXPECT_EQ(std::memcmp(&a, &pv_null, sizeof a), 0);
}

// The SQL literals go through a real server as arrays of its stock types and come back equal.
class VectorArraysInDatabase : public ::testing::Test {
protected:
    // Shared by the whole suite; null means that no usable server was found.
    static PGconn *conn;
    static void SetUpTestSuite() {
        // Without either variable no connection is tried, so an ordinary run does not reach for a
        // default local server.
        if (!std::getenv("PGHOST") && !std::getenv("PGPORT")) return;
        // Only the timeout is given here; libpq takes host, port and user from the PG* environment
        // variables.
        conn = PQconnectdb("connect_timeout=5");
        if (PQstatus(conn) != CONNECTION_OK) {
            // libpq returns a connection object even when connecting fails, and it must still be
            // finished. Resetting the pointer afterwards is what makes SetUp() skip.
            PQfinish(conn);
            conn = nullptr;
        }
    }
    static void TearDownTestSuite() {
        if (conn) PQfinish(conn);
        conn = nullptr;
    }
    void SetUp() override {
        if (!conn) GTEST_SKIP() << "no PostgreSQL server reachable (set PGHOST, PGPORT, PGUSER)";
    }
    // Sends, for example, SELECT ('{1,2,3}')::int4[] and returns the server's own spelling of the
    // array. PQclear as the deleter frees the result on both return paths.
    static std::string select(const std::string &literal, const char *cast) {
        std::unique_ptr<PGresult, decltype(&PQclear)> res(
            PQexec(conn, ("SELECT (" + literal + ")::" + cast).c_str()), PQclear);
        if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
            ADD_FAILURE() << literal << ": " << PQresultErrorMessage(res.get());
            return "";
        }
        // The std::string is built before the result is cleared, so the returned text does not
        // depend on libpq's memory.
        return PQgetvalue(res.get(), 0, 0);
    }
};
PGconn *VectorArraysInDatabase::conn = nullptr;

// Bit-vector words are unsigned 32-bit numbers, so they need int8[]: the row here is 0xB0F0A5C3 =
// 2968561091, above the int4 maximum of 2147483647. Bytes go through int2[], which holds 255. The
// NaN row relies on the comparison treating NaN as equal to itself.
TEST_F(VectorArraysInDatabase, ValuesComeBackEqual) {
    struct {
        int type;
        const char *text;
        const char *cast;
    } cases[] = {
        {P_CVEC, "0 7 255", "int2[]"},
        {P_SVEC, "-32768 5 32767", "int2[]"},
        {P_IVEC, "-2147483648 0 2147483647", "int4[]"},
        {P_FVEC, "0.1 -3.5e-7 1e30 inf", "float4[]"},
        {P_DVEC, "0.1 1e-9 -2.5e300 nan", "float8[]"},
        {P_TENSOR, "1 0 0 0 1 0 0 0 1", "float8[]"},
        {P_XYVEC, "0.5 1e-3 -2 3.25", "point[]"},
        {P_BVEC, "1011 0000 1111 0000 1010 0101 1100 0011", "int8[]"},
    };
    for (auto &c : cases) {
        int status;
        pval v = parse(c.type, c.text, &status);
        ASSERT_EQ(status, 1);
        std::string column = select(text(c.type, &v, FORMAT_SQL), c.cast);
        pval back;
        // A failed query hands over an empty string, which reads as an empty vector, so the
        // equality check below fails for that row too.
        ASSERT_EQ(TSvalueFromSql(c.type, &back, column.c_str(), nullptr, "test", nullptr), 1) << column;
        if (c.type == P_BVEC) {
            // The words come back; the size is a whole number of words.
            EXPECT_EQ(back.bv.size, 32u);
            EXPECT_EQ(back.bv.elements[0], v.bv.elements[0]) << column;
        } else {
            EXPECT_EQ(TSvalueCompare(c.type, &v, &back, 0, "test", nullptr, nullptr), 0) << column;
        }
        release(c.type, &back);
        release(c.type, &v);
    }
}

} // namespace
