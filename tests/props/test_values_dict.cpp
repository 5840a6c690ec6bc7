// String-vector and dictionary value types: list input, quoted output, SQL arrays (also through a
// real PostgreSQL server when one is reachable), file output, copies and comparisons.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstring>
#include <memory>
#include <vector>

#include "props/values_test_util.h"

using namespace valtest;

namespace {

// Builds a string vector that owns its memory: each text is copied with strdup and a null item
// stays null, so the result can go to release(P_ZVEC) or to the single-element free like a value
// the library made.
pval zvec(std::vector<const char *> items) {
    pval v = pv_null;
    v.zv.size = uint32_t(items.size());
    // One slot more than size is allocated and zeroed. An empty list thus still asks for a
    // non-zero block, and a null pointer follows the last element without being counted in size.
    v.zv.elements = static_cast<char **>(std::calloc(items.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < items.size(); i++) v.zv.elements[i] = items[i] ? strdup(items[i]) : nullptr;
    return v;
}

// Goes through the library's own dictionary parser, so the tests that use it also rest on that
// parser. A parse failure is recorded but does not stop the test, and the value is returned either
// way; the caller releases it.
pval dict(const char *text) {
    int status = 0;
    pval v = parse(P_DICTIONARY, text, &status);
    EXPECT_EQ(status, 1) << text;
    return v;
}

struct ZvecInput {
    const char *input;
    std::vector<const char *> elements;
    // Zero means the text must parse. Any other value is the code the sink must hold last,
    // together with status 0.
    int error = 0;
};

TEST(StringVectorValues, Input) {
    // Leading blanks are skipped, and braces, double quotes or a backslash before a blank keep
    // words together: the second text gives three elements, the last being "four five". Empty and
    // blank texts are valid and give size 0, while an unclosed brace fails.
    const ZvecInput cases[] = {
        {"a {b c}", {"a", "b c"}},
        {"  one \"two three\" four\\ five", {"one", "two three", "four five"}},
        {"", {}},
        {"   ", {}},
        {"a {b", {}, 130},
    };
    for (const ZvecInput &c : cases) {
        Sink sink;
        // Starts at a value that is neither success nor failure, so a parser that leaves status
        // alone fails the check in both branches.
        int status = -1;
        pval v = parse(P_ZVEC, c.input, &status, nullptr, nullptr, &sink);
        if (c.error) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(sink.last(), c.error);
            continue;
        }
        EXPECT_EQ(status, 1) << c.input;
        // This has to stop the test on a mismatch, because the loop below indexes the parsed
        // elements by the expected count.
        ASSERT_EQ(v.zv.size, c.elements.size()) << c.input;
        for (size_t i = 0; i < c.elements.size(); i++) EXPECT_STREQ(v.zv.elements[i], c.elements[i]);
        release(P_ZVEC, &v);
    }
}

struct ZvecOutput {
    std::vector<const char *> elements;
    uint32_t format;
    const char *expected;
    // -1 prints the whole vector; 0 and up picks one element, which comes out bare, as "b c"
    // without quotes.
    int fieldidx = -1;
};

TEST(StringVectorValues, OutputAndRoundTrip) {
    // A null element prints as the unquoted word NULL, or as "" with FORMAT_NONULL. The SQL form
    // writes "" for it even without that flag, so null and empty text are the same there. SQL also
    // doubles a single quote: it's becomes it''s inside the literal.
    const ZvecOutput cases[] = {
        {{"a", "b c"}, 0, "\"a\" \"b c\""},
        {{"a", nullptr}, 0, "\"a\" NULL"},
        {{"a", nullptr}, FORMAT_NONULL, "\"a\" \"\""},
        {{"x\"y", "tab\there"}, FORMAT_BRACES | FORMAT_COUNT, "{ 2: \"x\\\"y\" \"tab\\there\" }"},
        {{"a", "b"}, FORMAT_SIZE, "2 \"a\" \"b\""},
        {{"a", "b c"}, 0, "b c", 1},
        {{"a", nullptr}, 0, "", 1},
        {{"a", "b"}, FORMAT_SQL, "'{\"a\",\"b\"}'"},
        {{"a", nullptr}, FORMAT_SQL, "'{\"a\",\"\"}'"},
        {{"it's"}, FORMAT_SQL, "'{\"it''s\"}'"},
        {{}, FORMAT_SQL, "'{}'"},
        {{}, 0, ""},
    };
    for (const ZvecOutput &c : cases) {
        pval v = zvec(c.elements);
        EXPECT_EQ(text(P_ZVEC, &v, c.format, nullptr, 0, c.fieldidx), c.expected);
        // Only the plain form of a whole vector without nulls is read back. The search compares
        // pointers, which is enough here because it looks for null alone.
        if (c.format == 0 && c.fieldidx == -1 && std::find(c.elements.begin(), c.elements.end(), nullptr) == c.elements.end()) {
            int status;
            std::string t = text(P_ZVEC, &v, 0);
            pval back = parse(P_ZVEC, t.c_str(), &status);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(TSvalueCompare(P_ZVEC, &v, &back, 0, "test", nullptr, nullptr), 0) << t;
            release(P_ZVEC, &back);
        }
        release(P_ZVEC, &v);
    }
    // An index past the end gives the same empty text as a null element would, so the result of 0
    // is what shows the failure.
    int result;
    pval v = zvec({"a"});
    EXPECT_EQ(text(P_ZVEC, &v, 0, nullptr, 0, 1, &result), "");
    EXPECT_EQ(result, 0);
    release(P_ZVEC, &v);
}

struct CompareCase {
    std::vector<const char *> a, b;
    uint32_t flags;
    // The exact return value, not just its sign.
    int expected;
};

TEST(StringVectorValues, Comparison) {
    // With the pattern flags the second vector holds the pattern: "lo W" is looked for inside
    // "Hello World". With CMP_ANYELEMENT, 0 means some element matched and 1 that none did; {"b",
    // "x"} matches {"a", "b"} through its first element "b", and "x" plays no part.
    const CompareCase cases[] = {
        {{"a", "b"}, {"a", "b"}, 0, 0},
        {{"a", "b"}, {"a", "c"}, 0, -1},
        {{"a"}, {"a", "b"}, 0, -1},
        {{nullptr}, {"a"}, CMP_NOCASE, -1},
        {{"Hello"}, {"hello"}, CMP_NOCASE, 0},
        {{"Hello World"}, {"lo W"}, CMP_SUBSTRING, 0},
        {{"Hello World"}, {"LO W"}, CMP_SUBSTRING | CMP_NOCASE, 0},
        {{"Hello World"}, {"xyz"}, CMP_SUBSTRING, 1},
        {{"Hello-World!"}, {"hello world"}, CMP_LAZY, 0},
        {{"a b c"}, {"abc"}, CMP_NOSPACE, 0},
        {{"benzene"}, {"benz*"}, CMP_SHELL, 0},
        // any element: the first element of the second vector is the pattern
        {{"water", "Benzene", "ethanol"}, {"benzene"}, CMP_ANYELEMENT | CMP_NOCASE, 0},
        {{"water", "ethanol"}, {"benzene"}, CMP_ANYELEMENT | CMP_NOCASE, 1},
        {{"water", "ethanol"}, {"eth*"}, CMP_ANYELEMENT | CMP_SHELL, 0},
        {{"water", "ethanol"}, {"^w.t"}, CMP_ANYELEMENT | CMP_REGEXP, 0},
        {{"water", "ethanol"}, {"THAN"}, CMP_ANYELEMENT | CMP_SUBSTRING | CMP_NOCASE, 0},
        {{"water", "ethanol"}, {"ETH*"}, CMP_ANYELEMENT | CMP_SHELL | CMP_NOCASE, 0},
        {{"a", "b"}, {"b", "x"}, CMP_ANYELEMENT, 0},
        // an empty vector on either side falls back to comparing sizes
        {{}, {"b"}, CMP_ANYELEMENT, -1},
        {{"a"}, {}, CMP_ANYELEMENT, 1},
    };
    for (const CompareCase &c : cases) {
        pval a = zvec(c.a), b = zvec(c.b);
        // The label prints "-" for an empty vector or a null first element, since indexing the one
        // or streaming the other as a C string would be undefined.
        EXPECT_EQ(TSvalueCompare(P_ZVEC, &a, &b, c.flags, "test", nullptr, nullptr), c.expected)
            << (c.a.empty() || !c.a[0] ? "-" : c.a[0]) << " / " << (c.b.empty() ? "-" : c.b[0]) << " " << c.flags;
        release(P_ZVEC, &a);
        release(P_ZVEC, &b);
    }
}

TEST(StringVectorValues, DefaultsCopiesFreeDatabase) {
    int status;
    // The number before the colon is the element count and everything after it, the leading blank
    // included, is copied into each element. A count alone, as "3" below, gives that many null
    // elements.
    pval d = TSvalueDefault(P_ZVEC, "2: word", nullptr, "test", nullptr, &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(d.zv.size, 2u);
    EXPECT_STREQ(d.zv.elements[0], " word");
    EXPECT_STREQ(d.zv.elements[1], " word");
    pval copy;
    ASSERT_EQ(TSvalueDuplicate(P_ZVEC, &copy, &d, "test", nullptr), 1);
    // Equal contents at a different address show that the strings were copied, not shared, so both
    // values can be released.
    EXPECT_NE(copy.zv.elements[0], d.zv.elements[0]);
    EXPECT_EQ(TSvalueCompare(P_ZVEC, &copy, &d, 0, "test", nullptr, nullptr), 0);
    // Freeing one element leaves a null in its place.
    EXPECT_EQ(TSvalueFree(P_ZVEC, &copy, 1, "test", nullptr), 1);
    EXPECT_EQ(copy.zv.elements[1], nullptr);
    EXPECT_EQ(copy.zv.size, 2u);
    release(P_ZVEC, &copy);
    release(P_ZVEC, &d);
    d = TSvalueDefault(P_ZVEC, "3", nullptr, "test", nullptr, &status);
    ASSERT_EQ(d.zv.size, 3u);
    EXPECT_EQ(d.zv.elements[2], nullptr);
    release(P_ZVEC, &d);
    d = TSvalueDefault(P_ZVEC, "0:x", nullptr, "test", nullptr, &status);
    EXPECT_EQ(d.zv.size, 0u);

    // Column texts as a server or our own SQL output would give them. A bare NULL becomes a null
    // pointer and "" an empty string; the form still wrapped in single quotes is accepted too, and
    // a blank column is an empty vector.
    struct {
        const char *column;
        std::vector<const char *> elements;
    } rows[] = {
        {"{a,\"b c\",NULL,\"q\\\"x\"}", {"a", "b c", nullptr, "q\"x"}},
        {"'{\"a\",\"\"}'", {"a", ""}},
        {"{}", {}},
        {"  ", {}},
    };
    for (auto &r : rows) {
        pval v;
        EXPECT_EQ(TSvalueFromSql(P_ZVEC, &v, r.column, nullptr, "test", nullptr), 1);
        ASSERT_EQ(v.zv.size, r.elements.size()) << r.column;
        // EXPECT_STREQ takes two null pointers as equal and null as different from "", so this
        // also tells a null element from an empty one.
        for (size_t i = 0; i < r.elements.size(); i++) EXPECT_STREQ(v.zv.elements[i], r.elements[i]) << r.column;
        release(P_ZVEC, &v);
    }
}

TEST(StringVectorValues, FileOutput) {
    // The format string is applied to each element on its own, giving "[a] [b]". The lines field
    // is the count the call reports, not the number of newlines in the text: the multiline case
    // has four newlines and expects 2.
    struct {
        std::vector<const char *> elements;
        uint32_t format;
        int indent;
        const char *formatstring;
        const char *expected;
        int lines;
    } cases[] = {
        {{"a", "b c"}, 0, 0, nullptr, "a b c", 0},
        {{"a", "b\"c"}, FORMAT_QUOTE | FORMAT_BRACES | FORMAT_COUNT, 0, nullptr, "{ 2: \"a\" \"b\\\"c\"}", 0},
        {{"a", nullptr}, 0, 0, nullptr, "a NULL", 0},
        {{"a", nullptr}, FORMAT_NONULL, 0, nullptr, "a ", 0},
        {{"a", nullptr}, FORMAT_NONULL | FORMAT_QUOTE, 0, nullptr, "\"a\" \"\"", 0},
        {{"a", "b", "c"}, FORMAT_MULTILINE | FORMAT_BRACES, 2, nullptr, "{\n\t\ta\n\tb\n\tc\n\t}", 2},
        {{"a", "b"}, FORMAT_FIRSTONLY, 0, nullptr, "a", 0},
        {{"a", "b"}, 0, 0, "[%s]", "[a] [b]", 0},
    };
    for (auto &c : cases) {
        pval v = zvec(c.elements);
        int result, lines = 0;
        std::string out = file_text(P_ZVEC, &v, c.format, &result, c.formatstring, -1, &lines, c.indent);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(result, int(out.size()));
        EXPECT_EQ(lines, c.lines);
        release(P_ZVEC, &v);
    }
}

TEST(DictionaryValues, InputOutput) {
    // Words are taken in pairs as key and value, so four words make two entries.
    pval d = dict("a 1 b 2");
    ASSERT_NE(d.di.table, nullptr);
    EXPECT_EQ(d.di.table->nentries, 2);
    release(P_DICTIONARY, &d);
    d = dict("a,1;b:2 a 3");  // field separators; the repeated key keeps its last value
    EXPECT_EQ(d.di.table->nentries, 2);
    EXPECT_STREQ(static_cast<char *>(TShashTableFind(d.di.table, "a", nullptr, nullptr)), "3");
    release(P_DICTIONARY, &d);
    Sink sink;
    int status = -1;
    // An odd number of words leaves the key "b" without a value, which fails the whole text.
    d = parse(P_DICTIONARY, "a 1 b", &status, nullptr, nullptr, &sink);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sink.last(), 183);
    d = parse(P_DICTIONARY, "  ", &status);
    EXPECT_EQ(status, 1);
    // A blank text succeeds without creating a table, so code that uses a parsed dictionary has to
    // allow for a null table.
    EXPECT_EQ(d.di.table, nullptr);

    d = dict("a 1");
    // Each pair is followed by a blank, the last one too; that is why two blanks stand before the
    // closing brace in the next check.
    EXPECT_EQ(text(P_DICTIONARY, &d, 0), "\"a\" \"1\" ");
    EXPECT_EQ(text(P_DICTIONARY, &d, FORMAT_BRACES | FORMAT_COUNT), "{ 1: \"a\" \"1\"  }");
    // A field index selects an entry's value, without its key and without quotes.
    EXPECT_EQ(text(P_DICTIONARY, &d, 0, nullptr, 0, 0), "1");
    int result;
    EXPECT_EQ(text(P_DICTIONARY, &d, 0, nullptr, 0, 1, &result), "");
    EXPECT_EQ(result, 0);
    // The SQL form is a flat text array in which keys and values alternate.
    EXPECT_EQ(text(P_DICTIONARY, &d, FORMAT_SQL), "'{\"a\",\"1\"}'");
    release(P_DICTIONARY, &d);
    pval none = pv_null;
    EXPECT_EQ(text(P_DICTIONARY, &none, FORMAT_SQL), "'{}'");
    EXPECT_EQ(text(P_DICTIONARY, &none, FORMAT_COUNT), "0: ");

    // The text form reads back as an equal dictionary.
    d = dict("k1 {v 1} k2 \"x\\\"y\" k3 3");
    std::string t = text(P_DICTIONARY, &d, 0);
    pval back = parse(P_DICTIONARY, t.c_str(), &status);
    EXPECT_EQ(status, 1) << t;
    EXPECT_EQ(TSvalueCompare(P_DICTIONARY, &d, &back, 0, "test", nullptr, nullptr), 0) << t;
    release(P_DICTIONARY, &back);

    int lines = 0;
    std::string out = file_text(P_DICTIONARY, &d, FORMAT_QUOTE | FORMAT_MULTILINE, &result, nullptr, -1, &lines, 2);
    EXPECT_EQ(lines, 5);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5);
    // Searches for one quoted value instead of comparing the whole text, so the test does not
    // depend on the order in which the table yields its entries.
    EXPECT_NE(out.find("\"x\\\"y\""), std::string::npos);
    release(P_DICTIONARY, &d);
    d = dict("a 1");
    EXPECT_EQ(file_text(P_DICTIONARY, &d, FORMAT_BRACES | FORMAT_COUNT, &result), "{ 1: a 1 }");
    release(P_DICTIONARY, &d);
}

TEST(DictionaryValues, ComparisonLooksAtKeysAndValues) {
    // The order of entries in the text does not matter. With different counts the larger
    // dictionary sorts first, the reverse of string vectors, and in line with that the null
    // dictionary sorts after "a 1".
    struct {
        const char *a, *b;  // null: the null dictionary
        int expected;
    } cases[] = {
        {"a 1 b 2", "b 2 a 1", 0},
        {"a 1 b 2", "a 1 b 3", -1},
        {"a 1 b 3", "a 1 b 2", 1},
        {"a 1 b 2", "a 1 c 2", -1},
        {"a 1 b 2 c 3", "a 1 b 2 c 3 d 4 e 5", 1},  // more entries sort first
        {"a 1 b 2 c 3 d 4 e 5", "a 1 b 2 c 3", -1},
        {"a 1", nullptr, -1},
        {nullptr, "a 1", 1},
        {nullptr, nullptr, 0},
    };
    for (auto &c : cases) {
        pval a = c.a ? dict(c.a) : pv_null, b = c.b ? dict(c.b) : pv_null;
        EXPECT_EQ(TSvalueCompare(P_DICTIONARY, &a, &b, 0, "test", nullptr, nullptr), c.expected)
            << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
        release(P_DICTIONARY, &a);
        release(P_DICTIONARY, &b);
    }
}

TEST(DictionaryValues, CopyDefaultDatabase) {
    pval d = dict("a 1 b 2 c {}");
    pval copy;
    ASSERT_EQ(TSvalueDuplicate(P_DICTIONARY, &copy, &d, "test", nullptr), 1);
    EXPECT_NE(copy.di.table, d.di.table);
    EXPECT_EQ(TSvalueCompare(P_DICTIONARY, &copy, &d, 0, "test", nullptr, nullptr), 0);
    // The original goes first, so the lookup below can succeed only if the copy has its own table
    // and strings.
    release(P_DICTIONARY, &d);
    EXPECT_STREQ(static_cast<char *>(TShashTableFind(copy.di.table, "b", nullptr, nullptr)), "2");
    release(P_DICTIONARY, &copy);
    pval none = pv_null;
    ASSERT_EQ(TSvalueDuplicate(P_DICTIONARY, &copy, &none, "test", nullptr), 1);
    EXPECT_EQ(copy.di.table, nullptr);

    int status;
    d = TSvalueDefault(P_DICTIONARY, "", nullptr, "test", nullptr, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(d.di.table, nullptr);
    d = TSvalueDefault(P_DICTIONARY, "x y", nullptr, "test", nullptr, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(d.di.table->nentries, 1);
    release(P_DICTIONARY, &d);

    EXPECT_EQ(TSvalueFromSql(P_DICTIONARY, &d, "{a,1,\"b c\",\"2\"}", nullptr, "test", nullptr), 1);
    EXPECT_EQ(d.di.table->nentries, 2);
    EXPECT_STREQ(static_cast<char *>(TShashTableFind(d.di.table, "b c", nullptr, nullptr)), "2");
    release(P_DICTIONARY, &d);
    // Three elements cannot be paired, so the call fails and leaves a null table; the earlier
    // contents of d were already released.
    EXPECT_EQ(TSvalueFromSql(P_DICTIONARY, &d, "{a,1,b}", nullptr, "test", nullptr), 0);
    EXPECT_EQ(d.di.table, nullptr);
}

// The SQL literals go through a real server and come back as the same values.
class StringArraysInDatabase : public ::testing::Test {
protected:
    // One connection shared by the whole suite. Null means no server, and SetUp then skips the
    // test.
    static PGconn *conn;
    static void SetUpTestSuite() {
        // The connection string sets only a timeout, and libpq takes host, port and user from the
        // environment. Without either variable no connection is tried.
        if (!std::getenv("PGHOST") && !std::getenv("PGPORT")) return;
        conn = PQconnectdb("connect_timeout=5");
        if (PQstatus(conn) != CONNECTION_OK) {
            // libpq requires PQfinish even after a failed connection. Resetting the pointer makes
            // SetUp skip and keeps TearDownTestSuite from finishing it twice.
            PQfinish(conn);
            conn = nullptr;
        }
    }
    static void TearDownTestSuite() {
        if (conn) PQfinish(conn);
        conn = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the body can use conn without
        // checking it.
        if (!conn) GTEST_SKIP() << "no PostgreSQL server reachable (set PGHOST, PGPORT, PGUSER)";
    }
    // Runs the literal through the server's own parser and returns the array in the server's
    // output form. The literal is pasted in with its quotes, since its quoting is what is being
    // tested.
    static std::string select(const std::string &literal) {
        std::unique_ptr<PGresult, decltype(&PQclear)> res(
            PQexec(conn, ("SELECT (" + literal + ")::text[]").c_str()), PQclear);
        if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
            ADD_FAILURE() << literal << ": " << PQresultErrorMessage(res.get());
            return "";
        }
        // The text belongs to the result object, so it is copied into the returned string before
        // res clears it.
        return PQgetvalue(res.get(), 0, 0);
    }
};
PGconn *StringArraysInDatabase::conn = nullptr;

TEST_F(StringArraysInDatabase, ElementsComeBackUnchanged) {
    // Each element strains a different part of the quoting: array syntax, SQL quotes, backslashes,
    // the empty string, and the word NULL, which must come back as text and not as a null element.
    pval v = zvec({"plain", "with blank", "quote\"s", "it's", "back\\slash", "{brace}", "", "line\nbreak", "NULL"});
    // With the setting on, a backslash in an ordinary SQL literal is a plain character; with it
    // off, it is an escape. The output has to mean the same to the server in both modes.
    for (const char *setting : {"on", "off"}) {
        PQclear(PQexec(conn, (std::string("SET standard_conforming_strings = ") + setting).c_str()));
        std::string column = select(text(P_ZVEC, &v, FORMAT_SQL));
        pval back;
        ASSERT_EQ(TSvalueFromSql(P_ZVEC, &back, column.c_str(), nullptr, "test", nullptr), 1);
        EXPECT_EQ(TSvalueCompare(P_ZVEC, &v, &back, 0, "test", nullptr, nullptr), 0) << column;
        release(P_ZVEC, &back);

        // After C++ and list unescaping the keys are k1, k"2 and "k 3", with the values "v 1", x'y
        // and a single backslash.
        pval d = dict("k1 {v 1} k\\\"2 \"x'y\" {k 3} \\\\");
        column = select(text(P_DICTIONARY, &d, FORMAT_SQL));
        ASSERT_EQ(TSvalueFromSql(P_DICTIONARY, &back, column.c_str(), nullptr, "test", nullptr), 1);
        EXPECT_EQ(TSvalueCompare(P_DICTIONARY, &d, &back, 0, "test", nullptr, nullptr), 0) << column;
        release(P_DICTIONARY, &back);
        release(P_DICTIONARY, &d);
    }
    release(P_ZVEC, &v);
}

} // namespace
