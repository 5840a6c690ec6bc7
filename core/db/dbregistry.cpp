// The table registry of the relational store: registering tables in tvx_ctl, their access rights,
// protection views, access log switch and memo, the access log itself, and property columns.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "db/dbsql.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"
#include "props/tsvalue.h"

using namespace kvor::db;

namespace {

constexpr size_t kMemoLimit = 8142;     // characters of a memo in its escaped form
constexpr size_t kCommandLimit = 8192;  // characters of a logged command in its escaped form

const char *text(const char *s) { return s ? s : ""; }

std::string where(const char *table) { return std::string(" WHERE relname = ") + sqlText(table); }

void flush(dbinfo *record, const char *table) {
    const DbId location = recordLocation(record);
    TSflushDbTableCache(&location, table);
}

// The longest beginning of text whose escaped form (the characters in twice counted twice) fits
// limit characters.
std::string cutEscaped(const char *text, size_t limit, const char *twice) {
    std::string out;
    size_t used = 0;
    for (const char *p = text; *p; ++p) {
        const size_t width = std::strchr(twice, *p) ? 2 : 1;
        if (used + width > limit) break;
        used += width;
        out += *p;
    }
    return out;
}

// The privileges of a rights text, in the fixed order r, R, w, a. The write right covers changing
// and deleting rows; the rule right has no privilege of its own on the server (rules belong to the
// table's owner).
std::vector<const char *> privileges(const char *rights) {
    std::vector<const char *> out;
    if (std::strchr(rights, 'r')) out.push_back("SELECT");
    if (std::strchr(rights, 'w')) {
        out.push_back("UPDATE");
        out.push_back("DELETE");
    }
    if (std::strchr(rights, 'a')) out.push_back("INSERT");
    return out;
}

bool isTypeName(const char *name) {
    if (!name || !(std::isalpha(static_cast<unsigned char>(*name)) || *name == '_')) return false;
    for (const char *p = name; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
    return true;
}

// The words of a list separated by tabs or blanks.
std::vector<std::string> words(const char *list) {
    std::vector<std::string> out;
    std::string w;
    for (const char *p = list ? list : ""; ; ++p) {
        if (!*p || *p == '\t' || *p == ' ') {
            if (!w.empty()) out.push_back(w);
            w.clear();
            if (!*p) break;
        } else {
            w += *p;
        }
    }
    return out;
}

bool contains(const std::vector<std::string> &list, const std::string &word) {
    for (const auto &w : list)
        if (w == word) return true;
    return false;
}

// The statements of a registration, inside the caller's transaction.
bool registerTable(dbinfo *record, const char *table, int type, const char *reftable, const char *fakename,
                   const char *querytime, int protect, int public_readonly) {
    const std::string insert =
        std::string("INSERT INTO ") + DB_CTLTABLE +
        " (relname,fakename,date,author,email,tabletype,protected,querytime,refrelname) VALUES (" + sqlText(table) +
        "," + sqlText(fakename ? fakename : table) + "," + sqlTime(std::time(nullptr)) + "," + sqlText(text(mdata.user)) +
        "," + sqlText(text(mdata.email)) + "," + std::to_string(type) + "," + sqlBool(protect) + "," +
        (strnonempty(querytime) ? sqlText(querytime) + "::abstime" : std::string("NULL")) + "," +
        sqlText(text(reftable)) + ")";
    if (!run(record, insert)) return false;
    if (type == DBTABLE_LIST || type == DBTABLE_IDX || type == DBTABLE_VIEW) return true;
    if (!TSsetDbTableAccess(record, table, public_readonly)) return false;
    return type == DBTABLE_ENS ||
           run(record, "CREATE RULE " + sqlName(std::string(table) + "D") + " AS ON DELETE TO " + sqlName(table) +
                           " DO DELETE FROM " + DB_DOCTABLE + " WHERE " + DB_DOCTABLE + ".objoid = old.oid");
}

}  // namespace

extern "C" {

int register_standard_table(dbinfo *record, const char *table, int type, const char *reftable, const char *fakename,
                            const char *querytime, int protect, int public_readonly) {
    if (!record || !strnonempty(table)) return 0;
    Transaction t(record, true);
    t.begin();
    bool ok = registerTable(record, table, type, reftable, fakename, querytime, protect, public_readonly);
    if (!ok)
        t.abort();
    else
        ok = t.commit();
    flush(record, table);
    return ok ? 1 : 0;
}

/* The owner's rights go to the login of the connection (the process's user name when the login
 * is not known). */
int TSsetDbTableAccess(dbinfo *record, const char *table, int public_readonly) {
    const char *login = record && record->conn ? PQuser(record->conn) : nullptr;
    if (!set_table_acl(record, table, DBGRANT_USER, strnonempty(login) ? login : text(mdata.user), "arwR")) return 0;
    return set_table_acl(record, table, DBGRANT_ALL, nullptr, public_readonly ? "r" : "rwa");
}

/* The revoke and the grant go to the server as one statement, which it carries out whole or not
 * at all. */
int set_table_acl(dbinfo *record, const char *table, int kind, const char *name, const char *rights) {
    if (!record || !strnonempty(table)) return 0;
    std::string grantee;
    switch (kind) {
    case DBGRANT_ALL: grantee = "PUBLIC"; break;
    case DBGRANT_GROUP: grantee = "GROUP " + sqlName(text(name)); break;
    case DBGRANT_USER: grantee = sqlName(text(name)); break;
    default: return 0;
    }
    if (kind != DBGRANT_ALL && !strnonempty(name)) return 0;
    std::string sql = "REVOKE ALL ON " + sqlName(table) + " FROM " + grantee;
    const std::vector<const char *> privs = privileges(text(rights));
    if (!privs.empty()) {
        sql += "; GRANT ";
        for (size_t i = 0; i < privs.size(); ++i) sql += std::string(i ? "," : "") + privs[i];
        sql += " ON " + sqlName(table) + " TO " + grantee;
    }
    const bool ok = run(record, sql);
    flush(record, table);
    return ok ? 1 : 0;
}

/* The view shows the rows whose header access list lets the reading user read; it reads the
 * table with the reader's own rights. */
int set_table_protection(dbinfo *record, const char *table, int on) {
    if (!record || !strnonempty(table) || table_type(record, table) != DBTABLE_ENS) return 0;
    const int state = table_protected(record, table);
    if (state < 0) return 0;
    const std::string view = std::string(table) + "V";
    int result = 1;
    if (on && !state) {
        // The view is registered in the same transaction, so that it exists registered or not at all.
        Transaction t(record, true);
        t.begin();
        const bool ok = run(record, std::string("UPDATE ") + DB_CTLTABLE + " SET protected='t'::bool" + where(table)) &&
                        run(record, "CREATE VIEW " + sqlName(view) + " WITH (security_invoker = true) AS SELECT * FROM " +
                                        sqlName(table) + " WHERE NOT readbad(hacl)") &&
                        run(record, "GRANT SELECT ON " + sqlName(view) + " TO PUBLIC") &&
                        registerTable(record, view.c_str(), DBTABLE_VIEW, table, table, nullptr, 0, 1);
        if (!ok) t.abort();
        result = ok && t.commit() ? 1 : 0;
        flush(record, view.c_str());
    } else if (!on && state) {
        Transaction t(record, true);
        t.begin();
        const bool ok = run(record, std::string("UPDATE ") + DB_CTLTABLE + " SET protected='f'::bool" + where(table)) &&
                        run(record, "DROP VIEW " + sqlName(view));
        if (!ok)
            t.abort();
        else if (t.commit())
            result = unregister_standard_table(record, view.c_str());
        else
            result = 0;
        if (!ok) result = 0;
    }
    flush(record, table);
    return result;
}

int TSsetDatabaseTableLog(dbinfo *record, const char *table, int on) {
    if (!record || !strnonempty(table)) return 0;
    const int state = table_logged(record, table);
    if (state < 0) return 0;
    int result = 1;
    if (state != (on ? 1 : 0))
        result = run(record, std::string("UPDATE ") + DB_CTLTABLE + " SET logged=" + sqlBool(on) + where(table)) ? 1 : 0;
    flush(record, table);
    return result;
}

/* A memo is kept to 8142 characters in its escaped form (line ends, tabs, quotes and backslashes
 * counting twice). A table without a registration gives 0. */
int set_table_memo(dbinfo *record, const char *table, const char *memo) {
    if (!record || !strnonempty(table)) return 0;
    const std::string kept = strnonempty(memo) ? cutEscaped(memo, kMemoLimit, "\n\t\v\r\"'\\") : std::string();
    Result r = exec(record, std::string("UPDATE ") + DB_CTLTABLE + " SET memo=" + sqlText(kept) + where(table));
    if (!succeeded(r) || std::strcmp(PQcmdTuples(r.get()), "0") == 0) return 0;
    updateCachedMemo(record, table, kept.c_str());
    return 1;
}

/* A command is logged to 8192 characters in its escaped form (quotes and backslashes counting
 * twice). */
int TSlogDatabaseAccess(dbinfo *record, const char *table, const char *command) {
    if (!record) return 0;
    char address[INET_ADDRSTRLEN] = "";
    in_addr in{};
    in.s_addr = mdata.addr;
    inet_ntop(AF_INET, &in, address, sizeof address);
    const std::string sql = std::string("INSERT INTO ") + DB_LOGTABLE +
                            " (username,email,hostname,hostaddr,dbname,relname,logtime,command) VALUES (" +
                            sqlText(text(mdata.user)) + "," + sqlText(text(mdata.email)) + "," +
                            sqlText(text(mdata.hostname)) + "," + sqlText(address) + "," +
                            sqlText(record->id.database) + "," + sqlText(text(table)) + "," +
                            sqlTime(std::time(nullptr)) + "," + sqlText(cutEscaped(text(command), kCommandLimit, "'\\")) +
                            ")";
    return run(record, sql) ? 1 : 0;
}

/* Column types are named by the value types (pgsingle for properties of the ensemble, pgarray
 * for the other classes); a type name that is no plain word cannot be stored. */
int add_db_fields(dbinfo *record, const char *list, char **added) {
    if (added) *added = nullptr;
    if (!record) return 0;
    if (!strnonempty(list)) return 1;
    const char *table = record->id.table;
    char *fields = table_fields(record, table);
    const std::vector<std::string> columns = words(fields);
    free(fields);
    struct Column {
        std::string name, type;
    };
    std::vector<Column> wanted;
    std::vector<std::string> taken;
    std::string names;
    char *state = nullptr;
    for (char *word = xstrtok(list, " \t\n\r\v,:;", &state); word; word = xstrtok(nullptr, " \t\n\r\v,:;", &state)) {
        PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(word), 0);
        if (!ps || ps->pvtype == P_COMPOUND || ps->pvtype < 0 || ps->pvtype >= PVTAB_SIZE) continue;
        const DataType &dt = pvtab[ps->pvtype];
        const char *type = ps->pattach == P_ENS ? dt.pgsingle : dt.pgarray;
        if (!strnonempty(type) || !isTypeName(type)) continue;
        char column[33];
        TSpostgresPropName(column, ps->bio.name);
        if (contains(columns, word) || contains(columns, column) || contains(taken, column)) continue;
        taken.push_back(column);
        std::string full = type;
        if (ps->pwidth > 1) full += "[" + std::to_string(ps->pwidth) + "]";
        wanted.push_back({column, full});
        names += (names.empty() ? "" : " ") + std::string(column);
    }
    for (const Column &c : wanted)
        if (!run(record, "ALTER TABLE " + sqlName(table) + " ADD COLUMN " + sqlName(c.name) + " " + c.type)) {
            flush(record, table);
            return 0;
        }
    if (!wanted.empty()) {
        flush(record, table);
        ensure_open_db(record, 0);
    }
    if (added && !names.empty()) *added = strdup(names.c_str());
    return 1;
}

}  // extern "C"
