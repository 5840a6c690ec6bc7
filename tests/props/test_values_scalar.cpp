// Scalar value types: text round trips under every output format flag, input errors, defaults,
// comparisons, file output and database input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "props/values_test_util.h"

using namespace valtest;

namespace {

// Holds no data of its own; tests use it so that the time zone is fixed before the first of them
// runs. Date texts and numbers below depend on that: 12/31/1997 is 883526400 only when midnight is
// taken in UTC.
class ScalarValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        // The C library reads TZ again here; setenv alone changes the environment but need not
        // change a zone that is already loaded.
        tzset();
    }
};

// One row: input is parsed as type, printed with format and prec, and compared with expected. The
// last two members have defaults so that most rows can stop at rereads.
struct RoundTrip {
    int type;
    const char *input;
    uint32_t format;
    const char *expected;
    // False for SQL forms, for output that has lost digits (3.14159 printed as 3.14), and for nan,
    // which does not compare equal to itself.
    bool rereads; // the output reads back as the same value
    int prec = 0;
    // Serves both directions: it becomes the definition's penum for parsing and is passed as the
    // name list for printing.
    const char *elist = nullptr;
};

// Flags that must leave scalar text unchanged. The boolean, integer, hash and double rows that OR
// them in expect the same text as plain output, so a handler that starts to honour one of them
// fails there.
constexpr uint32_t kIgnored =
    FORMAT_COUNT | FORMAT_SIZE | FORMAT_MULTILINE | FORMAT_NOFILE | FORMAT_FIRSTONLY | FORMAT_NONULL;

// A pair of numbers in a bit set is an inclusive range clipped to bits 0 to 31: "3 5" gives
// 8+16+32 = 56, "-3 2" gives bits 0 to 2 = 7, "5 40" gives bits 5 to 31, and "40 50" lies wholly
// outside and gives 0. Binary output keeps whole groups of four, so 21 at precision 6 prints eight
// digits. Pair members wrap at 16 bits (70000 - 65536 = 4464), while a plain integer saturates at
// 2147483647. A plain name list counts from 0, the three-name @ list from -1, and a ^ list names
// bits, so 5 = 1+4 prints a|c.
const RoundTrip kRoundTrips[] = {
    // booleans
    {P_BOOL, "on", 0, "1", true},
    {P_BOOL, "off", 0, "0", true},
    {P_BOOL, "o", 0, "0", true},
    {P_BOOL, " ,true", 0, "1", true},
    {P_BOOL, "T", FORMAT_TF, "T", true},
    {P_BOOL, "0", FORMAT_TF, "F", true},
    {P_BOOL, "1", FORMAT_SQL, "'t'::bool", false},
    {P_BOOL, "F", FORMAT_SQL, "'f'::bool", false},
    {P_BOOL, "1", kIgnored | FORMAT_QUOTE | FORMAT_BRACES | FORMAT_TRIM | FORMAT_G, "1", true},
    // integers: base 0 input, 32-bit values whatever the declared width
    {P_INT, "0x1f", 0, "31", true},
    {P_INT, "017", 0, "15", true},
    {P_SHORT, "-70000", 0, "-70000", true},
    {P_BYTE, "300", 0, "300", true},
    {P_INT, "99999999999", 0, "2147483647", true},
    {P_INT, "-42", FORMAT_SQL, "-42", false},
    {P_INT, "1", FORMAT_ENUM, "green", true, 0, "red:green:blue"},
    {P_INT, "blue", FORMAT_ENUM, "blue", true, 0, "red:green:blue"},
    {P_INT, "7", FORMAT_ENUM, "7", true, 0, "red:green:blue"},
    {P_INT, "1", FORMAT_ENUM | FORMAT_SQL, "1", false, 0, "red:green:blue"},
    {P_INT, "0", FORMAT_ENUM, "mid", true, 0, "@low:mid:high"},
    {P_INT, "-1", FORMAT_ENUM, "low", true, 0, "@low:mid:high"},
    {P_INT, "12", kIgnored | FORMAT_QUOTE | FORMAT_BRACES | FORMAT_BINARY | FORMAT_G, "12", true},
    // bit sets
    {P_BIT, "3 5", 0, "56", true},
    {P_BIT, "-1 -1", 0, "0", true},
    {P_BIT, "5 40", 0, "4294967264", true},
    {P_BIT, "40 50", 0, "0", true},
    {P_BIT, "-3 2", 0, "7", true},
    {P_BIT, "%1010", 0, "10", true},
    {P_BIT, "B0000|0001", 0, "1", true},
    {P_BIT, "0x10", 0, "16", true},
    {P_BIT, "7", FORMAT_BINARY, "%0000|0000|0000|0000|0000|0000|0000|0111", true},
    {P_BIT, "0", FORMAT_BINARY | FORMAT_TRIM, "%0000", true},
    {P_BIT, "5", FORMAT_BINARY | FORMAT_TRIM, "%0101", true},
    {P_BIT, "21", FORMAT_BINARY | FORMAT_TRIM, "%0001|0101", true},
    {P_BIT, "21", FORMAT_BINARY | FORMAT_PRECISION, "%0001|0101", true, 6},
    {P_BIT, "2147483648", FORMAT_SQL, "2147483648", false},
    {P_BIT, "5", FORMAT_ENUM, "a|c", true, 0, "^none:a:b:c"},
    {P_BIT, "0", FORMAT_ENUM, "none", true, 0, "^none:a:b:c"},
    {P_BIT, "a|b", 0, "3", true, 0, "^none:a:b:c"},
    // hash values
    {P_UINT8, "0123456789abcdef", 0, "0123456789ABCDEF", true},
    {P_UINT8, "$abc", 0, "0000000000000ABC", true},
    {P_UINT8, "0x1f", 0, "000000000000001F", true},
    {P_UINT8, "0123456789abcdef99", 0, "0123456789ABCDEF", true},
    {P_UINT8, "FEDCBA9876543210", FORMAT_SQL, "'FEDCBA9876543210'", false},
    {P_UINT8, "1", kIgnored | FORMAT_BRACES | FORMAT_QUOTE, "0000000000000001", true},
    // floating point: 12 decimals for doubles, 6 for floats
    {P_DOUBLE, "1.5", 0, "1.500000000000", true},
    {P_UNKNOWN, "-2.25", 0, "-2.250000000000", true},
    {P_FLOAT, "1.5", 0, "1.500000", true},
    {P_DOUBLE, "1.5", FORMAT_TRIM, "1.5", true},
    {P_DOUBLE, "0.1234567890123", FORMAT_TRIM, "0.123456789012", false},
    {P_FLOAT, "0.1234567", FORMAT_TRIM, "0.123457", false},
    {P_DOUBLE, "3.14159", FORMAT_PRECISION, "3.14", false, 2},
    {P_DOUBLE, "1e10", FORMAT_G, "1e+10", true},
    {P_DOUBLE, "inf", 0, "inf", true},
    {P_DOUBLE, "INFINITY", 0, "inf", true},
    {P_DOUBLE, "-inf", 0, "-inf", true},
    {P_DOUBLE, "nan", FORMAT_G, "nan", false},
    {P_DOUBLE, "1e999", 0, "inf", true},
    {P_DOUBLE, "2.5", FORMAT_SQL, "2.5", false},
    {P_DOUBLE, "100", FORMAT_SQL, "100", false},
    {P_DOUBLE, "1e-9", FORMAT_SQL, "1e-09", false},
    {P_DOUBLE, "0.1234567890123", FORMAT_SQL, "0.1234567890123", false},
    {P_FLOAT, "0.1", FORMAT_SQL, "0.1", false},
    {P_FLOAT, "1e-9", FORMAT_SQL, "1e-09", false},
    {P_DOUBLE, "inf", FORMAT_SQL, "'Infinity'", false},
    {P_DOUBLE, "-inf", FORMAT_SQL, "'-Infinity'", false},
    {P_DOUBLE, "nan", FORMAT_SQL, "'NaN'", false},
    {P_DOUBLE, "-0", FORMAT_SQL, "-0", false},
    {P_DOUBLE, "-0.0000001", FORMAT_SQL, "-1e-07", false},
    {P_DOUBLE, "2", kIgnored | FORMAT_QUOTE | FORMAT_BRACES | FORMAT_CODES, "2.000000000000", true},
    // dates (the test runs in UTC)
    {P_DATE, "Dec 17 19:00:00 2026", 0, "Dec 17 19:00:00 2026", true},
    {P_DATE, "\"Jan  2 03:04:05 2020\" rest", 0, "Jan  2 03:04:05 2020", true},
    {P_DATE, "{12/31/1997 14:05:09} rest", 0, "Dec 31 14:05:09 1997", true},
    {P_DATE, "'01/01/1970'", FORMAT_CODES, "0", false},
    {P_DATE, "12/31/1997", FORMAT_QUOTE | FORMAT_BRACES, "\"{ Dec 31 00:00:00 1997 }\"", false},
    {P_DATE, "12/31/1997", FORMAT_SQL, "'Dec 31 00:00:00 1997'", false},
    // indexes: input order e_idx e_nth m_idx m_nth; SQL order e_nth e_idx m_nth m_idx
    {P_IDX, "3 1 7 2", 0, "3 1 7 2", true},
    {P_IDX, "{ 3 1 7 2 }", FORMAT_BRACES, "{ 3 1 7 2 }", true},
    {P_IDX, "3 1 7 2", FORMAT_SQL, "'(1 3 2 7)'", false},
    // integer pairs and quads
    {P_IPAIR, "(1, -2)", 0, "1 -2", true},
    {P_IPAIR, "[0x10 3]", FORMAT_BRACES, "{ 16 3 }", true},
    {P_IPAIR, "70000 1", 0, "4464 1", true},
    {P_IPAIR, "1 -2", FORMAT_SQL, "'(1 -2)'::ipoint", false},
    {P_IQUAD, "[1 2 3 4]", 0, "1 2 3 4", true},
    {P_IQUAD, "1 2 3 4", FORMAT_BRACES, "{ 1 2 3 4 }", true},
    {P_IQUAD, "1 2 3 4", FORMAT_SQL, "'(1 2 3 4)'", false},
    // float pairs
    {P_FPAIR, "1.5 2", 0, "1.500000 2.000000", true},
    {P_FPAIR, "(1.5, 2)", FORMAT_TRIM | FORMAT_BRACES, "{ 1.5 2 }", true},
    {P_FPAIR, "1.26 -3", FORMAT_PRECISION, "1.3 -3", false, 1},
    {P_FPAIR, "1.5 2", FORMAT_SQL, "'(1.5,2)'::point", false},
    {P_FPAIR, "1e-9 2", FORMAT_SQL, "'(1e-09,2)'::point", false},
    {P_FPAIR, "1e300 2", 0, "inf 2.000000", false},
};

// Parses and prints each row, then for rereads rows parses the printed text again and compares the
// two values. The second pass uses the same definition, since a name such as "green" can only be
// read back with its list.
TEST_F(ScalarValues, TextRoundTripsUnderEveryFormatFlag) {
    for (const RoundTrip &c : kRoundTrips) {
        SCOPED_TRACE(std::string(pvtab[c.type].bio.name) + " \"" + c.input + "\" format " + std::to_string(c.format));
        pstatic def{};
        // Input takes the name list from the definition, not from an argument. Rows without a list
        // leave penum null, so their text must be numeric.
        def.penum = const_cast<char *>(c.elist);
        // Neither success nor failure, so a parse that never sets the status is noticed.
        int status = -1;
        pval v = parse(c.type, c.input, &status, &def);
        // A failed parse leaves no value worth printing, so the test stops here and later rows do
        // not run.
        ASSERT_EQ(status, 1);
        EXPECT_EQ(text(c.type, &v, c.format, c.elist, c.prec), c.expected);
        if (c.rereads) {
            std::string out = text(c.type, &v, c.format, c.elist, c.prec);
            pval back = parse(c.type, out.c_str(), &status, &def);
            ASSERT_EQ(status, 1) << out;
            int ok = 0;
            // Infinity minus infinity is not a number, and the library comparison answers 1 for
            // it, so infinite doubles are compared directly. A P_FLOAT row with inf that rereads
            // would need the same branch, because it shares that comparison.
            if (c.type == P_DOUBLE && std::isinf(v.d)) {
                EXPECT_EQ(back.d, v.d);
            } else {
                // Equality here is the library's, with its tolerance for doubles, so twelve
                // printed decimals are enough for a match.
                EXPECT_EQ(TSvalueCompare(c.type, &back, &v, 0, "test", nullptr, &ok), 0) << out;
            }
        }
    }
}

// A null value pointer, as opposed to an empty value, must be accepted by the text and file output
// of these types. Plain output is empty and only the SQL form spells out NULL.
TEST_F(ScalarValues, MissingValueIsEmptyOrSqlNull) {
    for (int type : {P_UNKNOWN, P_BOOL, P_BYTE, P_SHORT, P_INT, P_UINT8, P_FLOAT, P_DOUBLE, P_IDX, P_BIT,
                     P_IPAIR, P_IQUAD, P_FPAIR, P_DATE}) {
        SCOPED_TRACE(pvtab[type].bio.name);
        EXPECT_EQ(text(type, nullptr, 0), "");
        EXPECT_EQ(text(type, nullptr, FORMAT_SQL), "NULL");
        // Starts at -1 so that the 0 expected below must have been stored by the call.
        int r = -1;
        EXPECT_EQ(file_text(type, nullptr, 0, &r), "");
        EXPECT_EQ(r, 0);
    }
}

struct BadInput {
    int type;
    const char *input;
    // Number of the last error the sink must have received for this input.
    int code;
};

// A failed parse has three visible effects: status 0, a value equal to pv_null, and one specific
// error code. The later blocks cover failures that must report nothing at all.
TEST_F(ScalarValues, BadTextsFailWithTheirErrorCode) {
    const BadInput cases[] = {
        {P_BOOL, "yes", 79}, {P_BOOL, "no", 79},      {P_BOOL, "", 79},         {P_INT, "abc", 82},
        {P_INT, "", 82},     {P_BIT, "%", 83},        {P_BIT, "xyz", 83},       {P_UINT8, "xyz", 114},
        {P_DOUBLE, "abc", 81}, {P_FLOAT, "-", 81},    {P_DOUBLE, ".e5", 81},    {P_IDX, "1 2 3", 115},
        {P_IPAIR, "1", 129}, {P_IPAIR, "(x y)", 129}, {P_IQUAD, "1 2 3", 128},  {P_FPAIR, "x 1", 88},
    };
    for (const BadInput &c : cases) {
        SCOPED_TRACE(std::string(pvtab[c.type].bio.name) + " \"" + c.input + "\"");
        // A new sink for each case, so that last() cannot return a code left by the case before.
        Sink sink;
        int status = -1;
        pval v = parse(c.type, c.input, &status, nullptr, nullptr, &sink);
        EXPECT_EQ(status, 0);
        // Compares the whole union rather than one member, so a half-filled pair or index from a
        // text like "1 2 3" would show up.
        EXPECT_EQ(std::memcmp(&v, &pv_null, sizeof v), 0);
        EXPECT_EQ(sink.last(), c.code);
    }
    // A null text fails silently; dates that do not decode fail silently too.
    for (int type : {P_BOOL, P_INT, P_BIT, P_UINT8, P_DOUBLE, P_IDX, P_IPAIR, P_IQUAD, P_FPAIR, P_DATE}) {
        Sink sink;
        int status = -1;
        // The status is the only sign of failure here, so a caller passing null text has to look
        // at it.
        parse(type, nullptr, &status, nullptr, nullptr, &sink);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(sink.codes().empty());
    }
    Sink sink;
    int status = -1;
    parse(P_DATE, "not a date", &status, nullptr, nullptr, &sink);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(sink.codes().empty());
}

// Decimal input gives exactly the value strtod gives, at the edges of the short-number path
// (15 and 16 digits, signs, zeros, a point at either end) and beyond it.
TEST_F(ScalarValues, DecimalsReadAsStrtodReadsThem) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows that rounding agrees
    // too; "0.1e" has an exponent mark without digits, where strtod stops after 0.1. The loop
    // variable hides the text() helper inside this loop.
    for (const char *text : {"0", "-0", "-0.0", "0.1", "2.7672", "-12.5", ".5", "5.", "-.25", "123456789012345",
                             "0.000000000000001", "1.00000000000001", "9007199254740993", "1234567890123456",
                             "0.30000000000000004", "439150008.06360837", "1e-5", "-3.5E+2", "0.1e", "00012.50", "+7.25"}) {
        SCOPED_TRACE(text);
        int status = 0;
        pval v = parse(P_DOUBLE, text, &status, nullptr, nullptr, nullptr);
        ASSERT_EQ(status, 1);
        const double expected = strtod(text, nullptr);
        // Compares bytes because == would take -0.0 for 0.0 and miss a lost sign.
        EXPECT_EQ(std::memcmp(&v.d, &expected, sizeof expected), 0) << v.d << " " << expected;
    }
}

// In an @ list of three names the middle one is 0, so low is -1 and high is 1. An unknown word
// also gives -1 and still succeeds, which means a caller cannot tell "other" from "low" by value
// or status.
TEST_F(ScalarValues, CentredEnumerationTakesNonNumbersAsMinusOne) {
    pstatic def{};
    def.penum = const_cast<char *>("@low:mid:high");
    int status = 0;
    EXPECT_EQ(parse(P_INT, "high", &status, &def).l, 1);
    EXPECT_EQ(parse(P_INT, "other", &status, &def).l, -1);
    // Checks the call for "other", since each parse overwrites the status.
    EXPECT_EQ(status, 1);
    EXPECT_EQ(parse(P_INT, "5", &status, &def).l, 5);
    // Without a definition the list is not consulted.
    Sink sink;
    // The list is given only as the separate argument and the definition is null, so "high" is
    // treated as a bad number and fails with code 82.
    parse(P_INT, "high", &status, nullptr, "@low:mid:high", &sink);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sink.last(), 82);
}

// Default text follows other rules than parsing: blank or null text succeeds with a value fixed by
// the type, and a single number can fill several members.
TEST_F(ScalarValues, Defaults) {
    int status = 0;
    pval v = TSvalueDefault(P_DOUBLE, nullptr, nullptr, "test", nullptr, &status);
    EXPECT_TRUE(std::isinf(v.d) && v.d > 0);
    EXPECT_EQ(status, 1);
    // Read through d because a P_FLOAT value is held in the double member as well.
    EXPECT_TRUE(std::isinf(TSvalueDefault(P_FLOAT, "  ", nullptr, "test", nullptr, &status).d));
    EXPECT_EQ(TSvalueDefault(P_DOUBLE, "2.5", nullptr, "test", nullptr, &status).d, 2.5);
    EXPECT_EQ(TSvalueDefault(P_BOOL, "", nullptr, "test", nullptr, &status).l, 0);
    EXPECT_EQ(TSvalueDefault(P_INT, "0x10", nullptr, "test", nullptr, &status).l, 16);
    pstatic def{};
    def.penum = const_cast<char *>("red:green:blue");
    EXPECT_EQ(TSvalueDefault(P_INT, "blue", &def, "test", nullptr, &status).l, 2);
    // Range syntax works in defaults too: bits 1 to 2 give 2+4 = 6.
    EXPECT_EQ(TSvalueDefault(P_BIT, "1 2", nullptr, "test", nullptr, &status).u, 6u);
    // The leading number goes into both e_idx and m_idx, the nth members become 0, and the words
    // after it are ignored.
    v = TSvalueDefault(P_IDX, "12 and more", nullptr, "test", nullptr, &status);
    EXPECT_EQ(v.ix.e_idx, 12);
    EXPECT_EQ(v.ix.m_idx, 12);
    EXPECT_EQ(v.ix.e_nth, 0);
    // One number fills the first two members and leaves the last two 0.
    v = TSvalueDefault(P_IQUAD, "4", nullptr, "test", nullptr, &status);
    EXPECT_EQ(text(P_IQUAD, &v, 0), "4 4 0 0");
    // As a default, one number sets both x and y; when parsed, as further down, it sets x only.
    v = TSvalueDefault(P_FPAIR, "1.5", nullptr, "test", nullptr, &status);
    EXPECT_EQ(text(P_FPAIR, &v, FORMAT_TRIM), "1.5 1.5");
    v = TSvalueDefault(P_FPAIR, nullptr, nullptr, "test", nullptr, &status);
    EXPECT_EQ(text(P_FPAIR, &v, FORMAT_TRIM), "0 0");
    // A float pair with one number takes y from the definition's default text.
    def.pdefault = const_cast<char *>("7");
    // The assignment yields v itself, so its address stays valid for the call. With pdefault "7"
    // the missing y becomes 7; without a definition it becomes 0.
    EXPECT_EQ(text(P_FPAIR, &(v = parse(P_FPAIR, "1", &status, &def)), FORMAT_TRIM), "1 7");
    EXPECT_EQ(text(P_FPAIR, &(v = parse(P_FPAIR, "1", &status)), FORMAT_TRIM), "1 0");
}

// Builds a value from the number directly, so that NAN and differences as small as 1e-13 reach the
// comparison without passing through text.
pval dbl(double d) {
    pval v = pv_null;
    v.d = d;
    return v;
}

// Pins the tolerance between 1e-13, which is equal, and 1e-11, which is not. CMP_LAZY rounds both
// sides first: 1.4 and 0.6 both become 1, and -2.6 with CMP_ABS becomes 3. A difference that is
// not a number gives 1, so two positive infinities yield 1 in either order and a result of 1 does
// not prove that the first is larger.
TEST_F(ScalarValues, DoubleComparison) {
    struct Case {
        double a, b;
        uint32_t flags;
        int expected;
    } cases[] = {
        {1.0, 2.0, 0, -1},
        {2.0, 1.0, 0, 1},
        {1.0, 1.0 + 1e-13, 0, 0},
        {1.0, 1.0 + 1e-11, 0, -1},
        {-3.0, 3.0, CMP_ABS, 0},
        {1.4, 0.6, CMP_LAZY, 0},
        {2.5, 2.0, CMP_LAZY, 0},  // ties round to even
        {3.5, 4.0, CMP_LAZY, 0},
        {-2.6, 3.0, CMP_LAZY | CMP_ABS, 0},
        {1e20, -1e20, CMP_LAZY, 1},  // beyond 32 bits: still ordered, no overflow
        {-1e300, 1e300, CMP_LAZY, -1},
        {NAN, 1.0, 0, 1},
        {NAN, 1.0, CMP_LAZY, 1},
        {INFINITY, INFINITY, 0, 1},  // the difference is not a number
        {-INFINITY, 0.0, 0, -1},
    };
    for (const Case &c : cases) {
        pval a = dbl(c.a), b = dbl(c.b);
        EXPECT_EQ(TSdoubleComparison(&a, &b, c.flags), c.expected) << c.a << " " << c.b << " " << c.flags;
    }
    // P_FLOAT and P_DOUBLE share the comparison.
    EXPECT_EQ(pvtab[P_FLOAT].cmp, pvtab[P_DOUBLE].cmp);
}

TEST_F(ScalarValues, MemberwiseComparisons) {
    int status;
    // Parses both texts, compares them without flags and requires the comparison to report itself
    // as valid through ok.
    auto cmp = [&](int type, const char *a, const char *b) {
        pval x = parse(type, a, &status), y = parse(type, b, &status);
        int ok = 0;
        int r = TSvalueCompare(type, &x, &y, 0, "test", nullptr, &ok);
        EXPECT_EQ(ok, 1);
        return r;
    };
    EXPECT_EQ(cmp(P_UINT8, "1", "100000000"), -1);  // the high word decides
    // Nine hex digits put 1 in the high word and 0 in the low one. The left side has the larger
    // low word but a high word of 0, so it ranks lower.
    EXPECT_EQ(cmp(P_UINT8, "FFFFFFFF", "100000000"), -1);
    EXPECT_EQ(cmp(P_UINT8, "ABC", "abc"), 0);
    EXPECT_EQ(cmp(P_IDX, "3 9 9 9", "3 0 0 0"), 0);  // e_idx alone
    EXPECT_EQ(cmp(P_IDX, "2 9 9 9", "3 0 0 0"), -1);
    // The first members tie, so the second decides; in the next line the first members differ and
    // the second are not needed.
    EXPECT_EQ(cmp(P_IPAIR, "1 5", "1 -5"), 1);
    EXPECT_EQ(cmp(P_IPAIR, "-1 5", "1 -5"), -1);
    EXPECT_EQ(cmp(P_IQUAD, "1 2 3 4", "1 2 3 5"), -1);
    EXPECT_EQ(cmp(P_IQUAD, "1 2 3 4", "1 2 3 4"), 0);
    // Pairs tolerate a difference of 1e-7, far more than the 1e-11 that already separates two
    // doubles.
    EXPECT_EQ(cmp(P_FPAIR, "1 2", "1.0000001 2"), 0);
    EXPECT_EQ(cmp(P_FPAIR, "1 2", "1 1.9"), 1);
    EXPECT_EQ(cmp(P_INT, "-5", "3"), -1);  // empty slot: the numbers themselves
    EXPECT_EQ(cmp(P_BOOL, "1", "0"), 1);
    pval a = parse(P_INT, "-5", &status), b = parse(P_INT, "5", &status);
    // Under CMP_ABS -5 and 5 are equal. The last argument may be null when the caller does not
    // want the validity flag.
    EXPECT_EQ(TSvalueCompare(P_INT, &a, &b, CMP_ABS, "test", nullptr, nullptr), 0);
    // Dates: the difference in seconds, limited to 32 bits.
    pval d1 = pv_null, d2 = pv_null;
    d1.ti = 1000, d2.ti = 1010;
    // Dates return the difference itself, 1000 - 1010 = -10, not just -1, 0 or 1, so callers
    // should test the sign.
    EXPECT_EQ(TSdateComparison(&d1, &d2, 0), -10);
    EXPECT_EQ(TSdateComparison(&d2, &d1, 0), 10);
    // The true difference is 4294967295, which no 32-bit int holds; it must stop at the limit,
    // because wrapping would turn it into -1 and reverse the order.
    d1.ti = INT32_MAX, d2.ti = INT32_MIN;
    EXPECT_EQ(TSdateComparison(&d1, &d2, 0), INT32_MAX);
    EXPECT_EQ(TSdateComparison(&d2, &d1, 0), INT32_MIN);
}

struct FileCase {
    int type;
    const char *input;
    uint32_t format;
    // Null selects the type's own file format; otherwise it is a printf pattern, or a strftime
    // pattern for dates.
    const char *formatstring;
    // An empty text means that nothing may be written, either because the pattern is refused or
    // because the member does not exist.
    const char *expected;
    int prec = 0;
    // -1 prints the whole value; 0 and 1 select x or y of a float pair.
    int fieldidx = -1;
};

// File output differs from text output in places: a boolean under FORMAT_SQL is a bare 0, hash
// digits are lower case, and a positive number printed with a precision keeps a blank where the
// sign would go. A caller's pattern must match the value in number and kind of conversions. Hash
// values supply the high word first, so 100000002 under "%u:%u" prints 1:2.
TEST_F(ScalarValues, FileOutput) {
    const FileCase cases[] = {
        {P_BOOL, "1", FORMAT_TF, nullptr, "T"},
        {P_BOOL, "0", FORMAT_SQL, nullptr, "0"},
        {P_INT, "42", 0, "<%5d>", "<   42>"},
        {P_INT, "42", 0, "%ld|%x", ""},  // two conversions for one value: refused
        {P_INT, "42", 0, "%ld", "42"},    // the length modifier is the handler's business
        {P_INT, "42", 0, "%s", ""},       // a text conversion for a number: refused
        {P_INT, "42", 0, "%n", ""},
        {P_BIT, "5", FORMAT_BINARY | FORMAT_TRIM, nullptr, "%0101"},
        {P_BIT, "5", FORMAT_SQL, nullptr, "5"},
        {P_BIT, "255", 0, "%#x", "0xff"},
        {P_UINT8, "ABCDEF", FORMAT_BRACES, nullptr, "{ 0000000000abcdef }"},
        {P_UINT8, "100000002", 0, "%u:%u", "1:2"},
        {P_DOUBLE, "2.5", FORMAT_PRECISION, nullptr, " 2.5", 3},
        {P_DOUBLE, "-2.5", FORMAT_PRECISION, nullptr, "-2.5", 3},
        {P_DOUBLE, "2.5", FORMAT_G, nullptr, "2.5"},
        {P_FLOAT, "2.5", 0, nullptr, "2.500000"},
        {P_DOUBLE, "2.5", 0, "%8.3f", "   2.500"},
        {P_DOUBLE, "2.5", 0, "%d", ""},
        {P_DATE, "12/31/1997 14:05:09", 0, "%Y-%m-%d", "1997-12-31"},
        {P_DATE, "12/31/1997", FORMAT_SQL | FORMAT_CODES, nullptr, "883526400"},
        {P_IDX, "3 1 7 2", FORMAT_BRACES, nullptr, "{ 3 1 7 2 }"},
        {P_IDX, "3 1 7 2", 0, "%u/%u/%u/%u", "3/1/7/2"},
        {P_IPAIR, "1 -2", FORMAT_BRACES, nullptr, "{ 1 -2 }"},
        {P_IQUAD, "1 2 3 4", 0, "%d,%d,%d,%d", "1,2,3,4"},
        {P_FPAIR, "1.5 -2", FORMAT_PRECISION, nullptr, " 1.5 -2", 2},
        {P_FPAIR, "1.5 -2", 0, "%.1f;%.1f", "1.5;-2.0"},
        {P_FPAIR, "1.5 -2", 0, "%.1f", "-2.0", 0, 1},
        {P_FPAIR, "1.5 -2", 0, nullptr, "", 0, 2},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(std::string(pvtab[c.type].bio.name) + " " + c.input + " " +
                     (c.formatstring ? c.formatstring : "-"));
        int status;
        pval v = parse(c.type, c.input, &status);
        ASSERT_EQ(status, 1);
        int r = 0;
        std::string out = file_text(c.type, &v, c.format, &r, c.formatstring, c.fieldidx, nullptr, 0, nullptr, c.prec);
        EXPECT_EQ(out, c.expected);
        // On success the result is the number of characters written. On refusal it may be 0 or
        // negative, so callers must test for more than zero.
        if (*c.expected) {
            EXPECT_EQ(r, static_cast<int>(out.size()));
        } else {
            EXPECT_LE(r, 0);
        }
    }
}

// Selecting one member changes the SQL form too: x alone prints as the bare number 1.5, without
// the quotes and ::point of a whole pair. Index 2 names no member and gives empty text with result
// 0.
TEST_F(ScalarValues, FloatPairMemberSelection) {
    int status, r;
    pval v = parse(P_FPAIR, "1.5 -2", &status);
    EXPECT_EQ(text(P_FPAIR, &v, 0, nullptr, 0, 1, &r), "-2.000000");
    // Text output returns 1 for a value written, unlike file output, which returns the number of
    // characters.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(text(P_FPAIR, &v, FORMAT_SQL, nullptr, 0, 0, &r), "1.5");
    EXPECT_EQ(text(P_FPAIR, &v, 0, nullptr, 0, 2, &r), "");
    EXPECT_EQ(r, 0);
}

struct DbCase {
    int type;
    const char *column;
    const char *expected;  // text output of the value read
};

// Column text is read more leniently than user input. Leading blanks, commas and quotes are
// skipped, integers are decimal only (017 is 17, where parsing gives 15, and 0x1f stops at 0),
// "yes" counts as true, and "junk" succeeds as 0. Index columns come in SQL order, so "(1 3 2 7)"
// prints as 3 1 7 2.
TEST_F(ScalarValues, DatabaseInput) {
    const DbCase cases[] = {
        {P_BOOL, "t", "1"},           {P_BOOL, " \"f", "0"},         {P_BOOL, "yes", "1"},
        {P_INT, "017", "17"},         {P_INT, "0x1f", "0"},          {P_INT, ",\"-12", "-12"},
        {P_INT, "junk", "0"},         {P_BIT, "2147483648", "2147483648"},
        {P_BIT, "4294967295", "4294967295"},
        {P_UINT8, "\"$0x00000001000000FF", "00000001000000FF"},
        {P_DOUBLE, "Infinity", "inf"}, {P_DOUBLE, "-Infinity", "-inf"},
        {P_DOUBLE, "1e-09", "0.000000001000"},
        {P_DOUBLE, "0x10", "0.000000000000"}, {P_DOUBLE, " 2.5e1x", "25.000000000000"},
        {P_IDX, "(1 3 2 7)", "3 1 7 2"},
        {P_IPAIR, "(1 -2)", "1 -2"},  {P_IQUAD, "\"(1 2 3 4)", "1 2 3 4"},
        {P_FPAIR, "(1.5,2)", "1.500000 2.000000"},
        {P_DATE, "Thu Dec 17 19:00:00 2026", "Dec 17 19:00:00 2026"},
    };
    for (const DbCase &c : cases) {
        SCOPED_TRACE(std::string(pvtab[c.type].bio.name) + " " + c.column);
        // Reset for each row, because a short column leaves members untouched and would otherwise
        // show those of the row before.
        pval v = pv_null;
        EXPECT_EQ(TSvalueFromSql(c.type, &v, c.column, nullptr, "test", nullptr), 1);
        EXPECT_EQ(text(c.type, &v, 0), c.expected);
    }
    // A database NULL gives the magic value; members not read stay as they were.
    pval magic = pv_null, v = pv_null;
    magic.l = 99;
    EXPECT_EQ(TSvalueFromSql(P_INT, &v, nullptr, &magic, "test", nullptr), 1);
    EXPECT_EQ(v.l, 99);
    v.ip.ip_x = 5, v.ip.ip_y = 6;
    // Only x is present, so it becomes 8 while y keeps the 6 set above. Callers who need defined
    // members must fill them before the call.
    EXPECT_EQ(TSvalueFromSql(P_IPAIR, &v, "(8", nullptr, "test", nullptr), 1);
    EXPECT_EQ(text(P_IPAIR, &v, 0), "8 6");
    // Dates are stricter than numbers: text that does not decode returns 0 rather than succeeding
    // with a zero value.
    EXPECT_EQ(TSvalueFromSql(P_DATE, &v, "yesterday", nullptr, "test", nullptr), 0);
    // A bit set written as SQL reads back unchanged.
    pval bits = pv_null;
    // Sets the top and bottom bits, 2147483649 in decimal. That is above the signed 32-bit limit,
    // so both writing and reading must treat it as unsigned.
    bits.u = 0x80000001u;
    std::string sql = text(P_BIT, &bits, FORMAT_SQL);
    EXPECT_EQ(TSvalueFromSql(P_BIT, &v, sql.c_str(), nullptr, "test", nullptr), 1);
    EXPECT_EQ(v.u, bits.u);
}

// Uses the largest finite magnitude because plain double output prints each of its digits. In a
// buffer that is too small the call must return 0 and leave an empty string, not a shortened
// number.
TEST_F(ScalarValues, OutputNeverOverrunsTheBuffer) {
    pval v = dbl(-1.7976931348623157e308);
    char small[16];
    // Filled with non-zero bytes so that an empty string afterwards proves the call wrote the
    // terminator.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(TSvalueToString(P_DOUBLE, small, sizeof small, &v, 0, nullptr, 0, -1, "test", nullptr), 0);
    EXPECT_STREQ(small, "");
    char big[400];
    EXPECT_EQ(TSvalueToString(P_DOUBLE, big, sizeof big, &v, 0, nullptr, 0, -1, "test", nullptr), 1);
    // A minus sign, 309 integer digits, the point and 12 decimals make 323 characters, or 324
    // bytes with the terminator, which fits in 400.
    EXPECT_EQ(std::strlen(big), 1u + 309 + 1 + 12);
}

} // namespace
