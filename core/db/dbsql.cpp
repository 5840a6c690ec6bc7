// Literals and identifiers of the statements the relational store builds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "db/dbsql.h"
#include "objects/tsstring.h"
#include "props/valtypes_common.h"

namespace kvor::db {

std::string sqlName(std::string_view name) {
    // libpq takes the statement as a C text, so a zero byte would cut it off in the middle of the
    // identifier.
    if (name.find('\0') != std::string_view::npos) return "\"\"";
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string sqlText(std::string_view text) { return kvor::values::sql_literal(text); }

std::string arrayItem(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // The text a"b\c becomes "a\"b\\c".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string sqlTextArray(const std::vector<std::string> &items) {
    std::string array = "{";
    for (size_t i = 0; i < items.size(); ++i) array += (i ? "," : "") + arrayItem(items[i]);
    // Two layers of quoting: arrayItem protects each item within the array, sqlText the whole
    // array within the statement. The items a and b,c give {"a","b,c"}; no items give {}.
    return sqlText(array + "}");
}

std::string sqlTextOrNull(const char *text) { return strnonempty(text) ? sqlText(text) : "NULL"; }

std::string sqlTime(time_t when) {
    char date[40], zone[8];
    struct tm tm;
    if (!localtime_r(&when, &tm)) return "NULL";
    pg_clock_time(date, sizeof date, when);
    // The offset has the form +0100, which fits the 8 bytes with its end.
    std::strftime(zone, sizeof zone, "%z", &tm);
    return std::string("'") + date + " " + zone + "'::abstime";
}

std::string sqlOid(uint32_t oid) { return std::to_string(oid) + "::oid"; }

}  // namespace kvor::db

namespace kvor::db {

long affectedRows(const PGresult *result) {
    if (!succeeded(result)) return -1;
    const char *n = PQcmdTuples(const_cast<PGresult *>(result));
    // The count is an empty text for commands that change no rows by nature, which gives 0 and not
    // the -1 of a failure.
    return n && *n ? std::strtol(n, nullptr, 10) : 0;
}

// False also when two or more rows were changed. Those changes stand unless the caller rolls back.
bool runOne(dbinfo *record, const std::string &statement) { return affectedRows(exec(record, statement)) == 1; }

uint32_t insertRow(dbinfo *record, const std::string &table, const std::string &column) {
    Result r = exec(record, "INSERT INTO " + sqlName(table) + " (" + sqlName(column) + ") VALUES ('') RETURNING oid");
    // 0 can signal failure because no row has the oid 0.
    if (!succeeded(r) || PQntuples(r.get()) != 1) return 0;
    return static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), 0, 0), nullptr, 10));
}

std::vector<uint32_t> oidList(dbinfo *record, const std::string &statement, bool *ok) {
    std::vector<uint32_t> out;
    Result r = exec(record, statement);
    const bool good = succeeded(r) && PQnfields(r.get()) > 0;
    if (ok) *ok = good;
    if (!good) return out;
    // NULL values are skipped, so the list can be shorter than the number of rows.
    for (int i = 0; i < PQntuples(r.get()); ++i)
        if (!PQgetisnull(r.get(), i, 0)) out.push_back(static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), i, 0), nullptr, 10)));
    return out;
}

std::vector<std::string> splitWords(const char *list, const char *separators) {
    std::vector<std::string> out;
    for (const char *p = list ? list : ""; *p;) {
        p += std::strspn(p, separators);
        const size_t n = std::strcspn(p, separators);
        // No word is left after trailing separators: "a,, b," gives a and b, then stops here.
        if (!n) break;
        out.emplace_back(p, n);
        p += n;
    }
    return out;
}

}  // namespace kvor::db
