// Literals and identifiers of the statements the relational store builds.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "db/dbsql.h"
#include "objects/tsstring.h"
#include "props/valtypes_common.h"

namespace kvor::db {

std::string sqlName(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return "\"\"";
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string sqlText(std::string_view text) { return kvor::values::sql_literal(text); }

std::string sqlTextOrNull(const char *text) { return strnonempty(text) ? sqlText(text) : "NULL"; }

std::string sqlTime(time_t when) {
    char date[40], zone[8];
    struct tm tm;
    if (!localtime_r(&when, &tm)) return "NULL";
    pg_clock_time(date, sizeof date, when);
    std::strftime(zone, sizeof zone, "%z", &tm);
    return std::string("'") + date + " " + zone + "'::abstime";
}

std::string sqlOid(uint32_t oid) { return std::to_string(oid) + "::oid"; }

}  // namespace kvor::db
