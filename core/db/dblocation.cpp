// Database locations: the DbId record with its copies and comparison, host names, the text form
// table.database@host#port, and row lookups at a location given as text.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "db/dbsql.h"
#include "db/tsnet.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"

using namespace kvor::db;

namespace {

// formatLocation leaves this port out of the text, so a location on 5432 is written the same as
// one without a port.
constexpr int kDefaultPort = 5432;
// How long the answer for the last pair of hosts compared is reused; name service changes are
// seen after this.
constexpr time_t kHostMemorySeconds = 30;

// The configured name wins over the system's. The zeroed buffer and the size less one keep the
// name terminated even if gethostname cuts it.
std::string localHostName() {
    if (mdata.hostname && *mdata.hostname) return mdata.hostname;
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

// A blank host or "localhost" stands for the local host's name.
std::string localized(const char *host) {
    if (!strnonempty(host) || !std::strcmp(host, "localhost")) return localHostName();
    return host;
}

// The first address of a host, IPv4 before IPv6; empty when it does not resolve.
std::string firstAddress(const std::string &host) {
    // Asking for one family at a time fixes the order; a single query for both would leave it to
    // the resolver's settings.
    for (int family : {AF_INET, AF_INET6}) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) continue;
        std::string address;
        if (found->ai_family == AF_INET) {
            auto *in = reinterpret_cast<const sockaddr_in *>(found->ai_addr);
            // The raw address bytes are kept, 4 for IPv4 and 16 for IPv6, so addresses of
            // different families never compare equal.
            address.assign(reinterpret_cast<const char *>(&in->sin_addr), sizeof in->sin_addr);
        } else {
            auto *in6 = reinterpret_cast<const sockaddr_in6 *>(found->ai_addr);
            address.assign(reinterpret_cast<const char *>(&in6->sin6_addr), sizeof in6->sin6_addr);
        }
        freeaddrinfo(found);
        return address;
    }
    return {};
}

// Names longer than DBID_NAMELEN - 1 are cut and still terminated; null becomes an empty name.
void copyName(char *dst, const char *src) { std::snprintf(dst, DBID_NAMELEN, "%s", src ? src : ""); }

std::string trimRight(const char *s) {
    std::string t = s ? s : "";
    size_t e = t.find_last_not_of(" \t\n\r\v");
    return e == std::string::npos ? std::string() : t.substr(0, e + 1);
}

// An operator a caller may give to oid_via_string: one operator token of PostgreSQL's operator
// characters (no comment start), or one of the pattern-matching key words.
bool acceptableOperator(const char *op) {
    if (!op) return false;
    std::string t = trimRight(op);
    size_t b = t.find_first_not_of(" \t");
    t = b == std::string::npos ? std::string() : t.substr(b);
    // The key words must match whole, in either case, with single spaces between them. "not like"
    // passes, but with two spaces it falls through to the character check and fails on its
    // letters.
    static const char *const words[] = {"LIKE", "NOT LIKE", "ILIKE", "NOT ILIKE", "SIMILAR TO", "NOT SIMILAR TO"};
    for (const char *w : words)
        if (!strcasecmp(t.c_str(), w)) return true;
    if (t.empty() || t.size() > 63 || t.find("--") != std::string::npos || t.find("/*") != std::string::npos)
        return false;
    // oid_via_string puts the operator into the statement unquoted, so letters, blanks, quotes and
    // parentheses must not get through. "~*" passes; "= 1 OR" is refused at its first blank.
    return t.find_first_not_of("+-*/<>=~!@#%^&|`?:") == std::string::npos;
}

// Opens the location, checks its table and reads the oid of the first row the condition selects.
uint32_t lookupOid(const char *location, const char *deftable, const char *field, int mode, dbinfo **out,
                   const std::function<std::string(const std::string &)> &condition) {
    if (out) *out = nullptr;
    if (!location || !field) return 0;
    dbinfo *record = dbinfo_from_loc(location, deftable, mode);
    if (!record) return 0;
    uint32_t oid = 0;
    // The table name may come from the location text, so the table is checked before a statement
    // names it.
    if (ensure_open_db(record, 0) && table_exists(record, record->id.table)) {
        const std::string sql =
            "SELECT oid FROM " + sqlName(record->id.table) + " WHERE " + condition(sqlName(field));
        oid = static_cast<uint32_t>(read_portallong(dbcmd(record, sql.c_str()), "oid", nullptr));
    }
    // The record is handed over only together with a found row, and the caller must then destroy
    // it. In the other cases it is destroyed here and *out stays null, so an oid of 0 leaves
    // nothing to release.
    if (out && oid)
        *out = record;
    else
        destroy_dbinfo(record);
    return oid;
}

}  // namespace

namespace kvor::db {

// Splits at the first '@', then at the first '#' after it and the first '.' before it.
// "t.db@h#5433" gives table t, database db, host h and port 5433; "a.b.c@h" gives table a and
// database b.c. A text without '@' is refused.
bool parseLocation(std::string_view text, LocationText *out) {
    const size_t end = text.find_last_not_of(" \t\n\r\v");
    text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
    const size_t at = text.find('@');
    if (at == std::string_view::npos) return false;
    // Parts are collected here first, so *out is untouched when the text is refused.
    LocationText parts;
    std::string_view host = text.substr(at + 1);
    if (size_t hash = host.find('#'); hash != std::string_view::npos) {
        const std::string_view digits = host.substr(hash + 1);
        host = host.substr(0, hash);
        // At most five digits keep atoi within range; 70000 gets past this test and is refused by
        // the range check below.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        parts.port = std::atoi(std::string(digits).c_str());
        if (parts.port < 1 || parts.port > 65535) return false;
    }
    parts.host = host;
    const std::string_view before = text.substr(0, at);
    if (size_t dot = before.find('.'); dot != std::string_view::npos) {
        parts.table = before.substr(0, dot);
        parts.database = before.substr(dot + 1);
    } else {
        parts.database = before;
    }
    *out = std::move(parts);
    return true;
}

// The inverse of parseLocation. Table t, database db, host h and port 5433 give "t.db@h#5433";
// port 0 or 5432 adds no suffix. Database a.b without a table gives ".a.b@h", which splits at the
// leading dot into an empty table and a.b.
std::string formatLocation(std::string_view table, std::string_view database, std::string_view host, int port) {
    std::string text;
    // A dotted database without a table keeps an empty table in front, so that it reads back whole.
    if (!table.empty() || database.find('.') != std::string_view::npos) (text += table) += '.';
    ((text += database) += '@') += host;
    if (port && port != kDefaultPort) text += "#" + std::to_string(port);
    return text;
}

}  // namespace kvor::db

extern "C" {

// Does not free the host text, so it suits fresh records or ones whose host belongs to someone
// else; freeDbId is for a record that owns its host.
void clearDbId(DbId *id) {
    if (id) std::memset(id, 0, sizeof *id);
}

void freeDbId(DbId *id) {
    if (!id) return;
    free(id->dbhost);
    clearDbId(id);
}

void TScopyDatabaseOrigin(DbId *dst, const DbId *src) {
    if (!dst || !src || dst == src) return;
    // The duplicate is made before the old host is freed, so the copy also works when both records
    // point at the same text. dst must hold null or a heap pointer, so a fresh record has to be
    // cleared first.
    char *host = src->dbhost ? strdup(src->dbhost) : nullptr;
    free(dst->dbhost);
    dst->dbhost = host;
    dst->dbport = src->dbport;
    dst->dbtype = src->dbtype;
    copyName(dst->database, src->database);
    copyName(dst->table, src->table);
}

/* Both hosts resolved: whether their first addresses agree; else whether the texts agree. The last
 * pair that resolved is remembered for a short while. */
int TScompareHosts(const char *a, const char *b) {
    static struct {
        std::string a, b;
        int result = 0;
        time_t when = 0;
    } last;
    const std::string ha = localized(a), hb = localized(b);
    const time_t now = std::time(nullptr);
    // The pair is matched in the order given, so the same hosts swapped are looked up again. A
    // zero time means nothing is remembered yet.
    if (last.when && ha == last.a && hb == last.b && now - last.when < kHostMemorySeconds) return last.result;
    const std::string aa = firstAddress(ha), ab = ha == hb ? aa : firstAddress(hb);
    // A failed lookup is not remembered, so the next call tries to resolve again.
    if (aa.empty() || ab.empty()) return ha == hb;
    last.a = ha;
    last.b = hb;
    last.result = aa == ab;
    last.when = now;
    return last.result;
}

// On failure out holds an empty string and null is returned. A name longer than the buffer is cut.
char *hostresolve(char *out, size_t size, const char *host) {
    if (!out || size == 0) return nullptr;
    out[0] = '\0';
    const std::string name = localized(host);
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return nullptr;
    std::string official = found->ai_canonname ? found->ai_canonname : name;
    freeaddrinfo(found);
    // A short official name gets the configured domain appended, but one that already has a dot is
    // left alone.
    if (official.find('.') == std::string::npos && mdata.domain && *mdata.domain) official += std::string(".") + mdata.domain;
    std::snprintf(out, size, "%s", official.c_str());
    return out;
}

// In the pattern a null host, port 0 or empty database matches anything, but the type must always
// agree. The table is compared only with the argument; pattern->table is ignored.
int dbcmp(const DbId *id, const DbId *pattern, const char *table) {
    if (!id || !pattern) return 0;
    if (id->dbtype != pattern->dbtype) return 0;
    if (pattern->dbhost && !TScompareHosts(pattern->dbhost, id->dbhost)) return 0;
    if (pattern->dbport && pattern->dbport != id->dbport) return 0;
    // Stored names are cut to DBID_NAMELEN - 1 characters, so only that many are compared; a
    // longer name still matches its cut copy.
    if (pattern->database[0] && std::strncmp(pattern->database, id->database, DBID_NAMELEN - 1) != 0) return 0;
    if (table && std::strncmp(table, id->table, DBID_NAMELEN - 1) != 0) return 0;
    return 1;
}

/* A host that does not resolve is written as it is named. */
char *loc_from_dbinfo(char *buf, const DbId *id, const char *table) {
    // buf must have room for DB_LOCATION_LEN bytes. It is emptied first, so a null id yields an
    // empty text.
    if (!buf) return nullptr;
    buf[0] = '\0';
    if (!id) return buf;
    char host[64];
    if (!hostresolve(host, sizeof host, id->dbhost)) std::snprintf(host, sizeof host, "%s", localized(id->dbhost).c_str());
    const std::string text = formatLocation(strnonempty(table) ? table : "", id->database, host, id->dbport);
    std::snprintf(buf, DB_LOCATION_LEN, "%s", text.c_str());
    return buf;
}

/* Location texts of DB_LOCATION_LEN characters or more are refused. */
dbinfo *dbinfo_from_loc(const char *location, const char *deftable, int mode) {
    if (mode == LOOKUP_NO || !location) return nullptr;
    settleDefaults();
    LocationText parts;
    if (std::strlen(location) >= DB_LOCATION_LEN || !parseLocation(location, &parts)) return nullptr;
    std::string host = parts.host;
    const int port = parts.port;
    // A location without a host, such as "db@", means the default host, or the local one if none
    // is set.
    if (!strnonempty(host.c_str())) host = globcontrol.dbhost ? globcontrol.dbhost : "";
    bool allowed = false;
    switch (mode) {
    // TScompareHosts takes null as the local host.
    case LOOKUP_LOCAL: allowed = TScompareHosts(host.c_str(), nullptr); break;
    case LOOKUP_DEFAULT: allowed = TScompareHosts(host.c_str(), globcontrol.dbhost); break;
    case LOOKUP_DEFLOCAL:
        allowed = TScompareHosts(host.c_str(), nullptr) || TScompareHosts(host.c_str(), globcontrol.dbhost);
        break;
    case LOOKUP_ALL: allowed = true; break;
    default: break;
    }
    // A host that does not resolve is refused in every mode, even LOOKUP_ALL, before a record is
    // made.
    if (!allowed || firstAddress(localized(host.c_str())).empty()) return nullptr;
    dbinfo *record = default_dbinfo();
    if (!record) return nullptr;
    strrpl(&record->id.dbhost, host.c_str());
    // Without a port in the text, the record keeps the one default_dbinfo gave it.
    if (port) record->id.dbport = port;
    record->id.dbtype = DBTYPE_POSTGRES;
    copyName(record->id.database, parts.database.c_str());
    copyName(record->id.table, parts.table.empty() ? deftable : parts.table.c_str());
    return record;
}

// The column is cast to text so that lazyeq can be applied to an enum column.
uint32_t oid_via_enum(const char *location, const char *deftable, const char *value, const char *field, int mode,
                      dbinfo **out) {
    if (out) *out = nullptr;
    if (!value) return 0;
    return lookupOid(location, deftable, field, mode, out,
                     [&](const std::string &f) { return "lazyeq(" + f + "::text, " + sqlText(value) + ")"; });
}

/* The operator must be one operator token or a pattern-matching key word; anything else is
 * refused without a statement. */
uint32_t oid_via_string(const char *location, const char *deftable, const char *value, const char *field, int mode,
                        dbinfo **out, const char *op) {
    if (out) *out = nullptr;
    if (!value || !acceptableOperator(op)) return 0;
    return lookupOid(location, deftable, field, mode, out,
                     [&](const std::string &f) { return f + " " + trimRight(op) + " " + sqlText(value); });
}

// The number is compared as a bare literal, so it needs no quoting.
uint32_t oid_via_long(const char *location, const char *deftable, long value, const char *field, int mode,
                      dbinfo **out) {
    return lookupOid(location, deftable, field, mode, out,
                     [&](const std::string &f) { return f + " = " + std::to_string(value); });
}

}  // extern "C"
