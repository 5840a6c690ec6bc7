/*
 * Checks the conversion between numbers and the names in a keyword list, in both directions. A
 * list is one string in which ':' separates alternatives and ',' or ';' joins synonyms; a leading
 * '^' makes the alternatives stand for 0 and the single bits, and a leading '@' centres the
 * numbering on zero. The cases sit mainly in tables that share the lists RINGS, AROM and GAP.
 * Encoders write into the caller's buffer, or return a heap string that the caller must free when
 * the buffer is null.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kvor.h"

namespace {

// After '^' the alternatives count 0, 1, 2, 4, 8, so "esssr" and "triple" both mean 2 and
// "envelope" means 8.
const char *const RINGS = "^none:sssr:esssr,triple:k,usssr:envelope";
// After '@' the value is the position less half the count, rounded down: three names give -1, 0
// and 1.
const char *const AROM = "@antiaromatic:no:aromatic";
// The empty alternative uses up number 1, so "beta" is 2. It is not counted as a name, though,
// which leaves 0 and 1 as the range for numbers given as digits.
const char *const GAP = "alpha::beta";

// One word with the result expected from each decoder. -1 means failure, but it is also the proper
// value of "antiaromatic" in AROM.
struct Decode {
    const char *word;
    const char *list;
    int plain;  /* decode_enum */
    int withnum; /* decode_int_enum */
};

// decode_int_enum accepts what decode_enum accepts and also a number in C notation, with leading
// blanks and trailing text ignored. The number must lie in the list's range: RINGS has four bits,
// so 7 passes as a combination and 16 fails.
TEST(KeywordDecode, TableOfCases) {
    const Decode cases[] = {
        {"yes", "No:Yes", 1, 1},
        {"YES", "No:Yes", 1, 1},
        {"no", "No:Yes", 0, 0},
        {"y", "No:Yes", -1, -1},          /* no abbreviations */
        {"yess", "No:Yes", -1, -1},       /* whole words only */
        {"1", "No:Yes", -1, 1},
        {"2", "No:Yes", -1, -1},          /* out of range */
        {"0x1", "No:Yes", -1, 1},
        {" 1abc", "No:Yes", -1, 1},
        {"010", "a:b:c:d:e:f:g:h:i:j", -1, 8}, /* octal */
        {"", "No:Yes", -1, -1},
        {"No:Yes", "No:Yes", -1, -1},     /* a word holding the separator names nothing */
        {"triple", RINGS, 2, 2},
        {"esssr", RINGS, 2, 2},
        {"usssr", RINGS, 4, 4},
        {"envelope", RINGS, 8, 8},
        {"none", RINGS, 0, 0},
        {"7", RINGS, -1, 7},
        {"16", RINGS, -1, -1},
        {"aromatic", AROM, 1, 1},
        {"no", AROM, 0, 0},
        {"antiaromatic", AROM, -1, -1},
        {"-1", AROM, -1, -1},
        {"1", AROM, -1, 1},
        {"2", AROM, -1, -1},
        {"beta", GAP, 2, 2},
        {"2", GAP, -1, -1},
        {"b", "a;b,c:d", 0, 0},           /* ';' and ',' both join synonyms */
        {"c", "a;b,c:d", 0, 0},
        {"d", "a;b,c:d", 1, 1},
        {"99999999999999999999", "No:Yes", -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.word) + " in " + c.list);
        EXPECT_EQ(decode_enum(c.word, c.list), c.plain);
        EXPECT_EQ(decode_int_enum(c.word, c.list), c.withnum);
    }
}

TEST(KeywordDecode, NoListOrWordFails) {
    EXPECT_EQ(decode_enum("yes", nullptr), -1);
    EXPECT_EQ(decode_int_enum("1", nullptr), -1);
    EXPECT_EQ(decode_enum(nullptr, "No:Yes"), -1);
    EXPECT_EQ(decode_int_enum(nullptr, "No:Yes"), -1);
    // A set of bits can be 0, so failure is reported as all ones instead.
    EXPECT_EQ(decode_or_enum("yes", nullptr), 0xffffffffu);
    EXPECT_EQ(decode_or_enum(nullptr, RINGS), 0xffffffffu);
}

// Counts alternatives that hold at least one non-empty name. "one::two" gives 2, and so does
// "one:,two", because the empty synonym is followed by a real one. The prefix character is not a
// name.
TEST(KeywordCount, TableOfCases) {
    const std::pair<const char *, int> cases[] = {
        {nullptr, 0}, {"", 0}, {"one", 1}, {"one:two", 2}, {"one::two", 2},
        {"one:,two", 2}, {RINGS, 5}, {AROM, 3}, {"a:b:c:d", 4},
    };
    for (const auto &[list, n] : cases) EXPECT_EQ(count_enum_fields(list), n) << (list ? list : "null");
}

TEST(KeywordRange, NumIsInEnum) {
    const char *flags4 = "^a:b:c:d";
    // Four flag alternatives are 0 and three bits, so combinations up to 7 are in range even where
    // no single name stands for them.
    for (int v = 0; v <= 7; ++v) EXPECT_EQ(num_is_in_enum(v, flags4), 1) << v;
    EXPECT_EQ(num_is_in_enum(8, flags4), 0);
    EXPECT_EQ(num_is_in_enum(-1, flags4), 0);
    /* a centred list of even count admits one number more than it has names */
    const char *even = "@a:b:c:d";
    for (int v = -2; v <= 2; ++v) EXPECT_EQ(num_is_in_enum(v, even), 1) << v;
    EXPECT_EQ(num_is_in_enum(3, even), 0);
    EXPECT_EQ(num_is_in_enum(-3, even), 0);
    EXPECT_EQ(num_is_in_enum(2, "a:b:c"), 1);
    EXPECT_EQ(num_is_in_enum(3, "a:b:c"), 0);
    EXPECT_EQ(num_is_in_enum(-1, "a:b:c"), 0);
    EXPECT_EQ(num_is_in_enum(0, nullptr), 0);
    /* a flag list of 40 alternatives takes every non-negative number */
    std::string big = "^z";
    // Makes 40 alternatives, "z" and n0 to n38. Their 39 bits do not fit a 32-bit integer, so the
    // upper limit cannot come from a plain 32-bit shift.
    for (int i = 0; i < 39; ++i) big += ":n" + std::to_string(i);
    EXPECT_EQ(num_is_in_enum(0x7fffffff, big.c_str()), 1);
}

// One value with the text and error flag expected from encode_enum. When no name fits, the flag is
// 1 and the text is a decimal number. A null list reads as "No:Yes".
struct Encode {
    int value;
    const char *list;
    const char *text;
    int error;
};

TEST(KeywordEncode, TableOfCases) {
    const Encode cases[] = {
        {1, "No:Yes", "Yes", 0},
        {0, "No:Yes", "No", 0},
        {2, "No:Yes", "2", 1},
        {-1, "No:Yes", "-1", 1},
        {1, nullptr, "Yes", 0},
        {4, RINGS, "k", 0},
        {2, RINGS, "esssr", 0},
        {0, RINGS, "none", 0},
        {8, RINGS, "envelope", 0},
        {3, RINGS, "3", 1},       /* two bits */
        {16, RINGS, "16", 1},     /* out of range */
        {-1, AROM, "antiaromatic", 0},
        {1, AROM, "aromatic", 0},
        {5, AROM, "6", 1},        /* written as its position */
        {-7, AROM, "-6", 1},
        {1, GAP, "", 0},          /* empty alternative */
        {2, GAP, "beta", 0},
        {0, "a;b,c:d", "a", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " in " + (c.list ? c.list : "null"));
        // Starts at a value that is neither 0 nor 1, so the check also proves that success writes
        // the flag.
        int error = -5;
        char buf[64];
        EXPECT_STREQ(encode_enum(buf, sizeof buf, c.value, c.list, &error), c.text);
        EXPECT_EQ(error, c.error);
        // Repeats the case with no buffer and no error pointer; the text must be the same, and the
        // result belongs to the test.
        char *heap = encode_enum(nullptr, 0, c.value, c.list, nullptr);
        ASSERT_NE(heap, nullptr);
        EXPECT_STREQ(heap, c.text);
        std::free(heap);
    }
}

TEST(KeywordEncode, ShortBufferIsTruncatedNotOverrun) {
    // The size includes the terminator, so 4 leaves three characters. Filling with 'x' makes a
    // missing terminator show up.
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_STREQ(encode_enum(buf, 4, 8, RINGS, nullptr), "env");
    EXPECT_STREQ(encode_or_enum(buf, 4, 9, RINGS), "sss");
    EXPECT_STREQ(encode_enum(buf, 4, -2000000000, "No:Yes", nullptr), "-20");
    EXPECT_STREQ(strabbrev(buf, 4, 'e', RINGS), "ess");
    char one[1] = {'x'};
    EXPECT_STREQ(encode_enum(one, 1, 1, "No:Yes", nullptr), "");
}

// Blanks, tabs, newlines and '|' all separate words, and empty pieces are skipped. A lone number
// is the whole set, so "9" is 9, and the list does not limit it. Among several words, number n
// stands for bit n-1, so "3|1" gives 4 + 1 = 5.
TEST(KeywordSets, DecodeTableOfCases) {
    const std::pair<const char *, uint32_t> cases[] = {
        {"sssr|envelope", 9}, {"sssr envelope", 9}, {"sssr\tenvelope", 9}, {" sssr||envelope ", 9},
        {"none", 0}, {"", 0}, {" \t\n", 0}, {"9", 9}, {" 9 ", 9}, {"4096", 4096},
        {"nothing", 0xffffffffu}, {"sssr|nothing", 0xffffffffu},
        {"1|2", 3}, {"3|1", 5}, {"TRIPLE|K", 6},
        {"99999999999", 0xffffffffu},
    };
    for (const auto &[text, bits] : cases) EXPECT_EQ(decode_or_enum(text, RINGS), bits) << text;
    /* a plain list reads the same way: position k is bit k-1 */
    EXPECT_EQ(decode_or_enum("b|c", "a:b:c"), 3u);
    // Position 0 stands for no bits at all, as "none" does in RINGS.
    EXPECT_EQ(decode_or_enum("a", "a:b:c"), 0u);
}

// Names are joined by '|' from the lowest bit up. A bit without a name is written as its index
// counted from zero, so 32 becomes "5".
TEST(KeywordSets, EncodeTableOfCases) {
    const std::pair<uint32_t, const char *> cases[] = {
        {9, "sssr|envelope"}, {0, "none"}, {2, "esssr"}, {32, "5"}, {15, "sssr|esssr|k|envelope"},
        {0x80000001u, "sssr|31"},
    };
    for (const auto &[bits, text] : cases) {
        char *s = encode_or_enum(nullptr, 0, bits, RINGS);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, text) << bits;
        std::free(s);
    }
    char buf[32];
    // Without a list the text says only whether the set is empty: "no" for 0 and "yes" for
    // anything else.
    EXPECT_STREQ(encode_or_enum(buf, sizeof buf, 0, nullptr), "no");
    for (uint32_t bits : {1u, 2u, 3u, 0x80000000u}) EXPECT_STREQ(encode_or_enum(buf, sizeof buf, bits, nullptr), "yes") << bits;
    EXPECT_STREQ(encode_or_enum(buf, sizeof buf, 1, "only,alias"), "only");
    EXPECT_STREQ(encode_or_enum(buf, sizeof buf, 6, "a:b:c"), "c|2");
    /* encoding then decoding a set gives it back */
    for (uint32_t bits : {0u, 1u, 5u, 12u, 15u}) {
        // Each of these sets uses only bits that RINGS names, and the decoder reads straight from
        // the buffer the encoder has just filled.
        EXPECT_EQ(decode_or_enum(encode_or_enum(buf, sizeof buf, bits, RINGS), RINGS), bits);
    }
}

TEST(KeywordCounts, Bitcount) {
    EXPECT_EQ(bitcount(0), 0);
    EXPECT_EQ(bitcount(9), 2);
    EXPECT_EQ(bitcount(0xffffffffu), 32);
}

// The first name starting with the letter wins, whatever its case, and synonyms are searched too:
// 't' finds "triple" behind "esssr". A prefix character and empty names are passed over.
TEST(KeywordAbbrev, TableOfCases) {
    const struct { int letter; const char *list; const char *name; } cases[] = {
        {'e', RINGS, "esssr"}, {'t', RINGS, "triple"}, {'E', RINGS, "esssr"}, {'q', RINGS, nullptr},
        {'n', RINGS, "none"}, {'r', "@left:center:right", "right"}, {'l', "@left:center:right", "left"},
        {'x', "", nullptr}, {'x', nullptr, nullptr}, {'b', "::,b;c", "b;c"},
    };
    for (const auto &c : cases) {
        char *s = strabbrev(nullptr, 0, c.letter, c.list);
        if (!c.name) {
            EXPECT_EQ(s, nullptr) << char(c.letter);
        } else {
            ASSERT_NE(s, nullptr) << char(c.letter);
            EXPECT_STREQ(s, c.name);
        }
        // free accepts null, so the cases without a match need no branch of their own.
        std::free(s);
    }
}

// Ties the order of the category list to its bit values: 5 is bits 0 and 2, and 0x10000 is bit 16.
// Moving names within the list would change these numbers.
TEST(KeywordTrace, CategoryListDecodesToBits) {
    EXPECT_EQ(decode_or_enum("RPC|INIT", TS_TRACE_CATEGORIES), 5u);
    EXPECT_EQ(decode_or_enum("ss", TS_TRACE_CATEGORIES), 0x10000u);
}

}  // namespace
