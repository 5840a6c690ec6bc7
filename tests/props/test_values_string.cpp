// String and short-string value types: input, output under every format flag, file output,
// defaults, copies, database input, and comparison under every comparison flag.
#include <gtest/gtest.h>

#include <cstring>

#include "props/values_test_util.h"

using namespace valtest;

namespace {

// Tests the P_STRING and P_SHORTSTRING handlers without a database, mostly through tables of cases
// that are run in a loop. The helpers here build values directly, so output and comparison can be
// tested apart from input parsing. A P_STRING value holds a heap copy that the test must release,
// while a short string lives inside the pval in eight bytes and needs no release. A null string,
// an empty string and a null pval pointer are three different inputs, and several tables pin down
// how each is treated.
pval str(const char *s) {
    pval v = pv_null;
    v.s = s ? strdup(s) : nullptr;
    return v;
}

pval sstr(const char *s) {
    pval v = pv_null;
    // A shorter text is padded with zeros, but "abcdefgh" fills the field and leaves no end mark.
    // Code that reads ss must therefore stop after eight bytes by itself.
    std::strncpy(v.ss, s, sizeof v.ss);
    return v;
}

struct Input {
    const char *text;
    const char *expected;  // null: the null string
};

TEST(StringValues, Input) {
    // Unquoted text loses white space at both ends. Quoted text ends at the closing quote, drops
    // what follows and has its escapes decoded: \x41 and \101 are both 65, the letter A. Without a
    // closing quote the rest of the text is taken.
    const Input cases[] = {
        {"  hello world \t\n", "hello world"},
        {"", ""},
        {"   ", ""},
        {"\"a\\nb\\\"c\" ignored", "a\nb\"c"},
        {"\"unterminated", "unterminated"},
        {"\"\\x41\\101\\t\"", "AA\t"},
        {",x", ",x"},
    };
    for (const Input &c : cases) {
        int status = 0;
        pval v = parse(P_STRING, c.text, &status);
        EXPECT_EQ(status, 1);
        ASSERT_NE(v.s, nullptr);
        EXPECT_STREQ(v.s, c.expected) << c.text;
        release(P_STRING, &v);
        // Releasing also resets the pointer, so no stale address stays in the value.
        EXPECT_EQ(v.s, nullptr);
    }
    // Starts at 1 so that the 0 expected below must have been written by the parser.
    int status = 1;
    parse(P_STRING, nullptr, &status);
    EXPECT_EQ(status, 0);

    // Unlike P_STRING, only leading white space is dropped, so "ab  " keeps its blanks. The limit
    // of eight counts decoded characters: in the quoted case the tab escape is one of them, and
    // the text ends at g.
    const Input shorts[] = {
        {"  abcdefghij", "abcdefgh"},
        {"ab  ", "ab  "},
        {"\"a\\tbcdefghij\"", "a\tbcdefg"},
        {"   ", ""},
    };
    for (const Input &c : shorts) {
        pval v = parse(P_SHORTSTRING, c.text, &status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(std::string(v.ss, strnlen(v.ss, 8)), c.expected) << c.text;
        EXPECT_EQ(text(P_SHORTSTRING, &v, 0), c.expected);
    }
    pval v = parse(P_SHORTSTRING, "ab", &status);
    // The unused bytes must be zero, because no length is stored and the end of a short text is
    // found by looking for the first zero.
    for (size_t i = 2; i < 8; i++) EXPECT_EQ(v.ss[i], 0);
}

// A fieldidx of -1 asks for the whole text, 0 and up for one field of it. The result is the
// handler's return value, 1 for success and 0 for failure.
struct Output {
    const char *value;  // null: the null string
    uint32_t format;
    const char *expected;
    int fieldidx = -1;
    int result = 1;
};

TEST(StringValues, OutputUnderEveryFlag) {
    // Flags that must leave string output unchanged. FORMAT_G is among them here, although
    // TSvalueToFile does act on it.
    constexpr uint32_t kIgnored = FORMAT_TF | FORMAT_BINARY | FORMAT_ENUM | FORMAT_TRIM | FORMAT_PRECISION |
                                  FORMAT_MULTILINE | FORMAT_NOFILE | FORMAT_FIRSTONLY | FORMAT_G;
    // In SQL the E prefix appears only when a backslash or control character needs escaping: it's
    // becomes 'it''s', but a\b becomes E'a\\b'. Codes are signed bytes, so 0xe9 gives 233 - 256 =
    // -23. Fields count from 0 and lose their braces or quotes; FORMAT_QUOTE adds quotes again. A
    // field past the end, an unclosed brace even after the wanted field, or a null string gives ""
    // and result 0.
    const Output cases[] = {
        {"plain text", 0, "plain text"},
        {"plain text", kIgnored, "plain text"},
        {"tab\there \"q\" back\\slash\n", FORMAT_QUOTE, "\"tab\\there \\\"q\\\" back\\\\slash\\n\""},
        {nullptr, 0, "NULL"},
        {nullptr, FORMAT_NONULL, ""},
        {nullptr, FORMAT_NONULL | FORMAT_QUOTE, "\"\""},
        {nullptr, FORMAT_SQL, "''"},
        {"", FORMAT_SQL, "''"},
        {"it's", FORMAT_SQL, "'it''s'"},
        {"a\\b", FORMAT_SQL, "E'a\\\\b'"},
        {"x'\\'; drop", FORMAT_SQL, "E'x''\\\\''; drop'"},
        {"line\nbreak\t\x01", FORMAT_SQL, "E'line\\nbreak\\t\\001'"},
        {"Az\xe9", FORMAT_CODES, "65 122 -23"},
        {"Az", FORMAT_CODES | FORMAT_BRACES | FORMAT_COUNT, "{ 2: 65 122 }"},
        {"Az", FORMAT_CODES | FORMAT_SIZE, "2 65 122"},
        {nullptr, FORMAT_CODES | FORMAT_SIZE | FORMAT_BRACES, "{ 0  }"},
        {"one {two three} \"four five\"", 0, "two three", 1},
        {"one {two three} \"four five\"", FORMAT_QUOTE, "\"four five\"", 2},
        {"one two", 0, "", 2, 0},
        {"one {two", 0, "", 0, 0},
        {nullptr, 0, "", 0, 0},
    };
    for (const Output &c : cases) {
        SCOPED_TRACE(std::string(c.value ? c.value : "(null)") + " format " + std::to_string(c.format));
        pval v = str(c.value);
        // Set to a value that no case expects, so the check below proves that the result was
        // really stored.
        int r = -1;
        EXPECT_EQ(text(P_STRING, &v, c.format, nullptr, 0, c.fieldidx, &r), c.expected);
        EXPECT_EQ(r, c.result);
        release(P_STRING, &v);
    }
    // A null pval pointer is not a null string: plain output gives "" here but "NULL" for the null
    // string, and SQL output gives NULL here but '' there.
    EXPECT_EQ(text(P_STRING, nullptr, 0), "");
    EXPECT_EQ(text(P_STRING, nullptr, FORMAT_SQL), "NULL");

    // The first case fills all eight bytes, so output has to stop without finding a zero.
    const Output shorts[] = {
        {"abcdefgh", 0, "abcdefgh"},
        {"", FORMAT_SQL, "''"},
        {"o'k\\", FORMAT_SQL, "E'o''k\\\\'"},
        {"a\"b", FORMAT_QUOTE, "\"a\\\"b\""},
        {"AB", FORMAT_CODES | FORMAT_COUNT, "2: 65 66"},
        {"ab", kIgnored | FORMAT_NONULL, "ab"},
    };
    for (const Output &c : shorts) {
        pval v = sstr(c.value);
        EXPECT_EQ(text(P_SHORTSTRING, &v, c.format), c.expected) << c.value;
    }
}

TEST(StringValues, OutputReadsBackUnchanged) {
    // The leading blank of the last text survives only because of the quotes; unquoted input would
    // trim it.
    for (const char *s : {"plain", "with \"quotes\" and \\ backslash", "tabs\tand\nnewlines\r\v", " lead"}) {
        pval v = str(s);
        std::string quoted = text(P_STRING, &v, FORMAT_QUOTE);
        int status = 0;
        pval back = parse(P_STRING, quoted.c_str(), &status);
        ASSERT_EQ(status, 1);
        EXPECT_STREQ(back.s, s) << quoted;
        release(P_STRING, &v);
        release(P_STRING, &back);
    }
}

struct FileOut {
    const char *value;
    uint32_t format;
    const char *formatstring;
    const char *expected;
    int fieldidx = -1;
};

TEST(StringValues, FileOutput) {
    // Quoting differs from string output: a tab is written as a backslash followed by the tab
    // itself, not as the letters \t. With a format string a null string prints as empty, so "[%s]"
    // gives "[]" and not "NULL". A format that does not take a string, such as "[%d]", writes
    // nothing.
    const FileOut cases[] = {
        {"text", 0, nullptr, "text"},
        {"a\tb\"c\\", FORMAT_QUOTE, nullptr, "\"a\\\tb\\\"c\\\\\""},
        {nullptr, 0, nullptr, "NULL"},
        {nullptr, FORMAT_NONULL, nullptr, ""},
        {nullptr, 0, "[%s]", "[]"},
        {"text", 0, "[%-6s]", "[text  ]"},
        {"text", 0, "[%d]", ""},
        {"Az\xe9", FORMAT_CODES | FORMAT_COUNT, nullptr, "3: 65 122 -23"},
        {"one {two three}", FORMAT_QUOTE, nullptr, "\"two three\"", 1},
        {"one", 0, nullptr, "", 3},
    };
    for (const FileOut &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(null)");
        pval v = str(c.value);
        int r = 0;
        std::string out = file_text(P_STRING, &v, c.format, &r, c.formatstring, c.fieldidx);
        EXPECT_EQ(out, c.expected);
        // The return value is the number of bytes written. It is checked only where output is
        // expected, so cases with empty output leave it open.
        if (*c.expected) {
            EXPECT_EQ(r, static_cast<int>(out.size()));
        }
        release(P_STRING, &v);
    }
    // FORMAT_G: tab-separated parts on lines of their own, indented by indent - 1 tabs.
    pval v = str("first\tsecond\tthird");
    int r = 0, lines = 0;
    // The last argument is the indent, so 3 gives two tabs before each later part. The length is 5
    // + 1 + 2 + 6 + 1 + 2 + 5 = 22, and the line count is that of the newlines written.
    EXPECT_EQ(file_text(P_STRING, &v, FORMAT_G, &r, nullptr, -1, &lines, 3), "first\n\t\tsecond\n\t\tthird");
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(r, 22);
    release(P_STRING, &v);

    // A stream that cannot be written: -1.
    FILE *full = std::fopen("/dev/full", "w");
    // Every write to this device fails for lack of space. Systems without it skip the block.
    if (full) {
        // Without buffering the error shows in the write itself. A buffered stream would accept
        // these few bytes and fail only when flushed, too late for the return value.
        std::setvbuf(full, nullptr, _IONBF, 0);
        v = str("first\tsecond");
        EXPECT_EQ(TSvalueToFile(P_STRING, full, &v, FORMAT_G, nullptr, 0, nullptr, 3, -1, nullptr, "test", nullptr), -1);
        EXPECT_EQ(TSvalueToFile(P_STRING, full, &v, 0, nullptr, 0, nullptr, 0, -1, nullptr, "test", nullptr), -1);
        release(P_STRING, &v);
        pval n = pv_null;
        n.l = 5;
        EXPECT_EQ(TSvalueToFile(P_INT, full, &n, 0, nullptr, 0, nullptr, 0, -1, nullptr, "test", nullptr), -1);
        std::fclose(full);
    }

    pval s = sstr("abcdefgh");
    EXPECT_EQ(file_text(P_SHORTSTRING, &s, 0, &r), "abcdefgh");
    // The text has no end mark, yet %s must print exactly its eight characters.
    EXPECT_EQ(file_text(P_SHORTSTRING, &s, 0, &r, "<%s>"), "<abcdefgh>");
    s = sstr("a\"b");
    EXPECT_EQ(file_text(P_SHORTSTRING, &s, FORMAT_QUOTE, &r), "\"a\\\"b\"");
    EXPECT_EQ(file_text(P_SHORTSTRING, &s, FORMAT_CODES | FORMAT_BRACES, &r), "{ 97 34 98 }");
}

TEST(StringValues, DefaultsCopiesAndDatabaseInput) {
    // Missing, blank and NULL defaults give the null string, while "" in quotes and {} give an
    // empty one. Anything else is kept as written: unlike parsed input, blanks are not trimmed and
    // quotes are not removed.
    struct {
        const char *text;
        const char *expected;
    } defaults[] = {{nullptr, nullptr}, {"  ", nullptr}, {"NULL", nullptr}, {"\"\"", ""}, {"{}", ""},
                    {" kept as is ", " kept as is "}, {"\"quoted\"", "\"quoted\""}};
    for (const auto &c : defaults) {
        int status = 0;
        pval v = TSvalueDefault(P_STRING, c.text, nullptr, "test", nullptr, &status);
        EXPECT_EQ(status, 1);
        if (c.expected) {
            EXPECT_STREQ(v.s, c.expected);
        } else {
            EXPECT_EQ(v.s, nullptr);
        }
        pval sv = TSvalueDefault(P_SHORTSTRING, c.text, nullptr, "test", nullptr, &status);
        // A short string cannot be null, so a null default becomes empty. Longer defaults are cut:
        // " kept as is " becomes " kept as".
        EXPECT_EQ(std::string(sv.ss, strnlen(sv.ss, 8)), std::string(c.expected ? c.expected : "").substr(0, 8));
        release(P_STRING, &v);
    }

    pval orig = str("copy me"), copy = pv_null;
    EXPECT_EQ(TSvalueDuplicate(P_STRING, &copy, &orig, "test", nullptr), 1);
    // The copy must have its own memory, since both values are released separately.
    EXPECT_NE(copy.s, orig.s);
    EXPECT_STREQ(copy.s, "copy me");
    release(P_STRING, &orig);
    release(P_STRING, &copy);
    pval null_string = pv_null;
    EXPECT_EQ(TSvalueDuplicate(P_STRING, &copy, &null_string, "test", nullptr), 1);
    EXPECT_EQ(copy.s, nullptr);
    // Freeing one element does nothing.
    pval keep = str("x");
    // The call reports success but keeps the string, so the full release below is still needed.
    EXPECT_EQ(TSstringFree(&keep, 0), 1);
    EXPECT_STREQ(keep.s, "x");
    release(P_STRING, &keep);

    // Database texts are stored literally (see the SQL literals), so they are copied unchanged.
    pval v = pv_null;
    // The backslash and the n stay two characters. Decoding them, as quoted input does, would
    // change a stored text that contains a real backslash.
    EXPECT_EQ(TSvalueFromSql(P_STRING, &v, "a\\nb 'q'", nullptr, "test", nullptr), 1);
    EXPECT_STREQ(v.s, "a\\nb 'q'");
    release(P_STRING, &v);
    pval magic = str("magic");
    // A null column takes the magic value, as a separate copy so that both can be released.
    // Without a magic value it becomes the null string.
    EXPECT_EQ(TSvalueFromSql(P_STRING, &v, nullptr, &magic, "test", nullptr), 1);
    EXPECT_STREQ(v.s, "magic");
    EXPECT_NE(v.s, magic.s);
    release(P_STRING, &v);
    release(P_STRING, &magic);
    EXPECT_EQ(TSvalueFromSql(P_STRING, &v, nullptr, nullptr, "test", nullptr), 1);
    EXPECT_EQ(v.s, nullptr);
    EXPECT_EQ(TSvalueFromSql(P_SHORTSTRING, &v, "abcdefghijk", nullptr, "test", nullptr), 1);
    // Reading exactly eight bytes is fine here because the longer text fills the whole field.
    EXPECT_EQ(std::string(v.ss, 8), "abcdefgh");
    pval smagic = sstr("12345678");
    EXPECT_EQ(TSvalueFromSql(P_SHORTSTRING, &v, nullptr, &smagic, "test", nullptr), 1);
    EXPECT_EQ(std::string(v.ss, 8), "12345678");
}

struct Comparison {
    const char *a, *b;  // null: the null string
    uint32_t flags;
    int expected;
};

// Null sorts before any string and is decided before the flags count, so even CMP_REGEXP gives 1
// for "a" against null. For substring, shell and regular expression matching b is the pattern: 0
// means a match, 1 none, and -1 a regular expression that does not compile. Ignoring case, "A-b"
// sorts before "aB" because the dash (45) is below B (66); CMP_NOMINUS makes them equal. A lazy
// substring search drops digits, so "a2" is found in "ab12" as "a"; CMP_USENUMBERS keeps them and
// finds nothing.
const Comparison kComparisons[] = {
    // plain
    {"a", "b", 0, -1},
    {"b", "a", 0, 1},
    {"same", "same", 0, 0},
    {nullptr, "a", CMP_NOCASE, -1},
    {"a", nullptr, CMP_REGEXP, 1},
    {nullptr, nullptr, 0, 0},
    // nocase
    {"Hello", "hELLO", CMP_NOCASE, 0},
    {"Hello", "help", CMP_NOCASE, -1},
    // nocase with nominus: the dash is dropped whatever the case
    {"A-b", "aB", CMP_NOCASE | CMP_NOMINUS, 0},
    {"A-b", "aB", CMP_NOCASE, -1},
    // nospace, nospace with chop, nospace with nominus
    {"a b\tc\n", "abc", CMP_NOSPACE, 0},
    {"a b", "abd", CMP_NOSPACE, -1},
    {" a b ", "ab", CMP_NOSPACE | CMP_CHOP, 0},
    {"a - b", "ab", CMP_NOSPACE | CMP_NOMINUS, 0},
    {"a-b", "ab", CMP_NOMINUS, 0},
    // chop: leading and trailing white space only
    {"  ab \t", "ab", CMP_CHOP, 0},
    {"a b", "ab", CMP_CHOP, -1},
    {" Benzene\t", "BENZENE", CMP_CHOP | CMP_NOCASE, 0},
    {"benzene ", "BENZENEX", CMP_CHOP | CMP_NOCASE, -1},
    {"b", "A", CMP_CHOP | CMP_NOCASE, 1},
    {"\xe9", "e", CMP_CHOP | CMP_NOCASE, 1},  // bytes above 127 order after ASCII
    {"  ", "", CMP_CHOP, 0},
    // lazy: letters only, case ignored
    {"E_NAME", "ename", CMP_LAZY, 0},
    {"A1", "a2", CMP_LAZY, 0},
    {"abc", "abd", CMP_LAZY, -1},
    // substring: exact, nocase, lazy, lazy keeping digits
    {"hello world", "lo w", CMP_SUBSTRING, 0},
    {"hello", "xyz", CMP_SUBSTRING, 1},
    {"Hello", "ELL", CMP_SUBSTRING, 1},
    {"Hello", "ELL", CMP_SUBSTRING | CMP_NOCASE, 0},
    {"Hello-World", "o w", CMP_SUBSTRING | CMP_LAZY, 0},
    {"ab12", "a2", CMP_SUBSTRING | CMP_LAZY, 0},
    {"ab12", "a2", CMP_SUBSTRING | CMP_LAZY | CMP_USENUMBERS, 1},
    // shell patterns
    {"apple", "a*", CMP_SHELL, 0},
    {"banana", "a*", CMP_SHELL, 1},
    {"apple", "?pp[kl]e", CMP_SHELL, 0},
    {"Apple", "a*", CMP_SHELL | CMP_NOCASE, 0},
    {" apple ", "a*e", CMP_SHELL | CMP_CHOP, 0},
    // regular expressions (basic syntax)
    {"abc123", "^[a-c]*[0-9]\\{3\\}$", CMP_REGEXP, 0},
    {"xyz", "^a", CMP_REGEXP, 1},
    {"ABC", "^abc$", CMP_REGEXP | CMP_NOCASE, 0},
    {"a b c", "^abc$", CMP_REGEXP | CMP_NOSPACE, 0},
    {"abc", "a\\{1", CMP_REGEXP, -1},  // does not compile
    {"abc", "[", CMP_REGEXP, -1},
    {"abc", "^ab", CMP_REGEXP, 0},     // a good pattern after a bad one
    // flags the string handlers do not read compare plainly
    {"a", "b", CMP_ABS | CMP_PRECISION | CMP_CUSTOM | CMP_BITSET | CMP_TANIMOTO, -1},
    {"same", "same", CMP_ANYELEMENT | CMP_STEREO | CMP_MARK, 0},
};

TEST(StringValues, ComparisonUnderEveryFlag) {
    for (const Comparison &c : kComparisons) {
        pval a = str(c.a), b = str(c.b);
        int ok = 0;
        int r = TSvalueCompare(P_STRING, &a, &b, c.flags, "test", nullptr, &ok);
        // Stays 1 even for a pattern that does not compile, so such a -1 cannot be told from "less
        // than" by the status.
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(r, c.expected) << (c.a ? c.a : "(null)") << " | " << (c.b ? c.b : "(null)") << " flags "
                                 << std::hex << c.flags;
        release(P_STRING, &a);
        release(P_STRING, &b);
    }
}

TEST(StringValues, ShortStringComparison) {
    // Both sides pass through sstr(), so patterns are also limited to eight bytes.
    const Comparison cases[] = {
        {"abcdefgh", "abcdefgh", 0, 0},
        {"abc", "abd", 0, -1},
        {"ABCdefgh", "abcDEFGH", CMP_NOCASE, 0},
        {"a-b", "AB", CMP_NOCASE | CMP_NOMINUS, 0},
        {"abcdefgh", "cde", CMP_SUBSTRING, 0},
        {"abcdefgh", "CDE", CMP_SUBSTRING | CMP_NOCASE, 0},
        {"x_y", "XY", CMP_LAZY, 0},
        {"apple", "a*", CMP_SHELL, 0},
        {"apple", "^b", CMP_REGEXP, 1},
        {" ab ", "ab", CMP_CHOP, 0},
    };
    for (const Comparison &c : cases) {
        pval a = sstr(c.a), b = sstr(c.b);
        // Calls the handler directly instead of going through the type table.
        EXPECT_EQ(TSshortStringComparison(&a, &b, c.flags), c.expected) << c.a << " | " << c.b;
    }
    // A text of exactly 8 characters keeps them all and equals a longer text that starts with them.
    int status = 0;
    // Input already cuts the longer text to eight characters, so XYZ is gone before the comparison
    // starts.
    pval eight = parse(P_SHORTSTRING, "abcdefgh", &status), longer = parse(P_SHORTSTRING, "abcdefghXYZ", &status);
    EXPECT_EQ(TSshortStringComparison(&eight, &longer, 0), 0);
}

TEST(StringValues, NormalisationForComparison) {
    // Case is folded to upper case, which decides how letters sort against characters between the
    // two alphabets, such as the underscore. CMP_CHOP leaves inner blanks alone. The result is cut
    // at maxlen and still ends with a zero, so the buffer needs room for one byte more.
    struct {
        const char *source;
        uint32_t flags;
        size_t maxlen;
        const char *expected;
    } cases[] = {
        {"  a b-c  ", CMP_CHOP, 100, "a b-c"},
        {"  a b-c  ", CMP_NOSPACE | CMP_NOMINUS, 100, "abc"},
        {"aBc-d", CMP_NOCASE, 100, "ABC-D"},
        {"abcdefghij", 0, 8, "abcdefgh"},
        {" \t", CMP_CHOP, 100, ""},
    };
    for (const auto &c : cases) {
        char target[128];
        EXPECT_STREQ(TSprepareComparisonString(target, c.source, c.flags, c.maxlen), c.expected) << c.source;
    }
}

TEST(StringValues, RegularExpressionKeptBetweenCalls) {
    // The same pattern over many values: every comparison answers as a fresh compile would.
    for (int i = 0; i < 200; i++) {
        std::string s = "item" + std::to_string(i);
        // s[4] is the first digit after "item". The pattern therefore matches 1, 10 to 19 and 100
        // to 199, which is 111 of the 200 values, with matches and misses in turn.
        EXPECT_EQ(TScomplexStringComparison(s.c_str(), "^item1[0-9]*$", CMP_REGEXP), s[4] == '1' ? 0 : 1) << s;
    }
    EXPECT_EQ(TScomplexStringComparison("x", "x", 0), 0);
    EXPECT_EQ(TScomplexStringComparison("a", "b", 0), -1);
    // A shell pattern must cover the whole text, so "b*" does not match "abc" although a b occurs
    // in it.
    EXPECT_GT(TScomplexStringComparison("abc", "b*", CMP_SHELL), 0);
}

} // namespace
