// SQL literals of the scalar and string types against a real PostgreSQL server: each literal is
// accepted and gives back exactly the value written, also for texts with quotes and backslashes,
// under the server's default settings and with standard_conforming_strings off.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "props/values_test_util.h"

using namespace valtest;

namespace {

// Checks the SQL literals of the value types by sending them to a live server and comparing what
// comes back. One connection is opened for the whole suite, and a test is skipped when there is
// none. A test fills or parses a pval, turns it into a literal with sql(), and lets select() run
// it under a chosen cast. In many cases the server's text then goes through TSvalueFromSql to
// close the circle. The tests share one session, so a setting changed by one of them lasts until
// it is reset.
class SqlLiterals : public ::testing::Test {
protected:
    static PGconn *conn;

    static void SetUpTestSuite() {
        // Set before the early return and before dates are converted, so the date cases do not
        // depend on the time zone of the machine.
        setenv("TZ", "UTC", 1);
        tzset();
        // PGUSER alone is not enough: without a host or port no connection is tried, although
        // libpq could fall back on its defaults.
        if (!std::getenv("PGHOST") && !std::getenv("PGPORT")) return;
        conn = PQconnectdb("connect_timeout=5");
        // PQconnectdb hands back an object even when it fails, so it must be finished here. The
        // null pointer then makes SetUp skip and keeps TearDownTestSuite from finishing it twice.
        if (PQstatus(conn) != CONNECTION_OK) {
            PQfinish(conn);
            conn = nullptr;
            return;
        }
        // The system's own column types that a stock server lacks, for the casts its literals carry.
        exec("CREATE DOMAIN pg_temp.ipoint AS text");
    }
    static void TearDownTestSuite() {
        if (conn) PQfinish(conn);
        conn = nullptr;
    }
    void SetUp() override {
        if (!conn) GTEST_SKIP() << "no PostgreSQL server reachable (set PGHOST, PGPORT, PGUSER)";
    }

    static std::string exec(const std::string &sql) {
        std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn, sql.c_str()), PQclear);
        ExecStatusType st = PQresultStatus(res.get());
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
            ADD_FAILURE() << sql << ": " << PQresultErrorMessage(res.get());
            // ADD_FAILURE does not stop the test, so the caller goes on with this text, which
            // matches no expected value.
            return "<error>";
        }
        // Commands and results without exactly one row give "", the same as an empty text. Only a
        // SQL null is told apart, as "<null>". The value is copied before the result that owns it
        // is cleared.
        if (st != PGRES_TUPLES_OK || PQntuples(res.get()) != 1) return "";
        return PQgetisnull(res.get(), 0, 0) ? "<null>" : PQgetvalue(res.get(), 0, 0);
    }

    // The server's text of "SELECT (literal)::cast".
    static std::string select(const std::string &literal, const char *cast = "text") {
        // The parentheses make the cast cover the whole literal. A bare -2147483648::int4 would
        // cast 2147483648 first, which is out of range, and negate afterwards.
        return exec("SELECT (" + literal + ")::" + cast);
    }

    static std::string sql(int type, pval *vp) { return text(type, vp, FORMAT_SQL); }
};

PGconn *SqlLiterals::conn = nullptr;

const char *const kTexts[] = {
    "",
    "plain",
    "it's",
    "''",
    "back\\slash",
    "\\'",
    "x'); DROP TABLE pg_class; --",
    "line\nbreak\ttab\rreturn\vvertical\fform\bback",
    "\x01\x1f\x7f",
    "trailing backslash\\",
    "\"double\" and E'string'",
    "unicode \xc3\xa9\xe2\x82\xac",
    "$$dollar$$",
};

TEST_F(SqlLiterals, StringsComeBackUnchanged) {
    for (const char *setting : {"on", "off"}) {
        // With the setting off, a backslash inside plain quotes is an escape character; with it
        // on, it is an ordinary one. A literal has to read the same both ways.
        exec(std::string("SET standard_conforming_strings = ") + setting);
        for (const char *s : kTexts) {
            SCOPED_TRACE(std::string("standard_conforming_strings ") + setting + ": " + s);
            pval v = pv_null;
            v.s = strdup(s);
            std::string lit = sql(P_STRING, &v);
            std::string back = select(lit);
            EXPECT_EQ(back, s) << lit;
            // The column text reads back as the same value.
            pval read = pv_null;
            EXPECT_EQ(TSvalueFromSql(P_STRING, &read, back.c_str(), nullptr, "test", nullptr), 1);
            EXPECT_STREQ(read.s, s);
            release(P_STRING, &read);
            release(P_STRING, &v);

            pval sv = pv_null;
            // strncpy pads a shorter text with zeros but adds no end mark after eight bytes, hence
            // strnlen. "back\slash" is cut to "back\sla"; the unicode text is cut just before its
            // first multibyte character, so it stays valid.
            std::strncpy(sv.ss, s, sizeof sv.ss);
            std::string expected(sv.ss, strnlen(sv.ss, 8));
            EXPECT_EQ(select(sql(P_SHORTSTRING, &sv)), expected);
        }
    }
    exec("RESET standard_conforming_strings");
    pval null_string = pv_null;
    // A pval holding a null string is written as an empty text, while a missing pval becomes a SQL
    // null.
    EXPECT_EQ(select(sql(P_STRING, &null_string)), "");
    EXPECT_EQ(select(sql(P_STRING, nullptr)), "<null>");
}

struct ScalarCase {
    int type;
    const char *input;
    const char *cast;
    const char *server_text;  // what the server gives back
};

TEST_F(SqlLiterals, ScalarsAreAcceptedUnchanged) {
    // The cast decides the spelling: false comes back as "f" through bool, but true as "true"
    // through text. 4294967295 needs int8 because int4 ends at 2147483647. The index 3 1 7 2
    // returns with each pair in ascending order, (1 3 2 7).
    const ScalarCase cases[] = {
        {P_BOOL, "1", "text", "true"},
        {P_BOOL, "0", "bool", "f"},
        {P_INT, "-2147483648", "int4", "-2147483648"},
        {P_BYTE, "12", "int2", "12"},
        {P_SHORT, "-300", "int2", "-300"},
        {P_BIT, "4294967295", "int8", "4294967295"},
        {P_BIT, "2147483648", "text", "2147483648"},
        {P_UINT8, "0123456789abcdef", "text", "0123456789ABCDEF"},
        {P_DATE, "12/31/1997 14:05:09", "text", "Dec 31 14:05:09 1997"},
        {P_DATE, "12/31/1997 14:05:09", "timestamp", "1997-12-31 14:05:09"},
        {P_IDX, "3 1 7 2", "text", "(1 3 2 7)"},
        {P_IPAIR, "1 -2", "text", "(1 -2)"},
        {P_IQUAD, "1 2 3 -4", "text", "(1 2 3 -4)"},
        {P_FPAIR, "1.5 -2", "point", "(1.5,-2)"},
        {P_FPAIR, "1e-9 3", "point", "(1e-09,3)"},
    };
    for (const ScalarCase &c : cases) {
        SCOPED_TRACE(std::string(pvtab[c.type].bio.name) + " " + c.input);
        int status = 0;
        pval v = parse(c.type, c.input, &status);
        ASSERT_EQ(status, 1);
        std::string lit = sql(c.type, &v);
        EXPECT_EQ(select(lit, c.cast), c.server_text) << lit;
    }
    // The server's texts of pairs, quads, indexes and bit sets read back as the values written.
    for (int type : {P_IDX, P_IPAIR, P_IQUAD, P_FPAIR, P_BIT, P_INT, P_UINT8}) {
        SCOPED_TRACE(pvtab[type].bio.name);
        int status = 0;
        pval v = parse(type, type == P_FPAIR ? "1.5 -2" : "3 1 7 2", &status);
        ASSERT_EQ(status, 1);
        std::string back = select(sql(type, &v), type == P_FPAIR ? "point" : "text");
        pval read = pv_null;
        EXPECT_EQ(TSvalueFromSql(type, &read, back.c_str(), nullptr, "test", nullptr), 1);
        // Values are compared, not texts, since the server's spelling may differ from the input,
        // as with the reordered index.
        EXPECT_EQ(TSvalueCompare(type, &read, &v, 0, "test", nullptr, nullptr), 0) << back;
    }
    EXPECT_EQ(select(sql(P_INT, nullptr)), "<null>");
}

TEST_F(SqlLiterals, FloatingPointKeepsItsValue) {
    const double values[] = {0.0, 1.5, -2.25, 0.1, 1e-9, -1e-300, 123456789.123456789, 1e300,
                             1.7976931348623157e308, HUGE_VAL, -HUGE_VAL, NAN};
    for (double d : values) {
        SCOPED_TRACE(d);
        pval v = pv_null;
        v.d = d;
        std::string back = select(sql(P_DOUBLE, &v), "float8");
        // strtod also reads the server's "Infinity" and "NaN", so infinities need no branch of
        // their own. NaN does, because it is unequal even to itself.
        double got = std::strtod(back.c_str(), nullptr);
        if (std::isnan(d)) {
            EXPECT_TRUE(std::isnan(got)) << back;
        } else {
            EXPECT_EQ(got, d) << back;
        }
        pval read = pv_null;
        TSvalueFromSql(P_DOUBLE, &read, back.c_str(), nullptr, "test", nullptr);
        if (!std::isnan(d)) {
            EXPECT_EQ(read.d, d);
        }

        // Infinities pass this check and are tested as floats too; 1e300 and the largest double
        // are skipped.
        if (std::isfinite(d) && std::fabs(d) > 3.4e38) continue;  // beyond single precision
        std::string fback = select(sql(P_FLOAT, &v), "float4");
        float fgot = std::strtof(fback.c_str(), nullptr);
        if (std::isnan(d)) {
            EXPECT_TRUE(std::isnan(fgot)) << fback;
        } else {
            // P_FLOAT is written from the same double member, so the expected value is d rounded
            // to single precision. For -1e-300 that is negative zero, which compares equal to
            // zero.
            EXPECT_EQ(fgot, static_cast<float>(d)) << fback;
        }
    }
}

} // namespace
