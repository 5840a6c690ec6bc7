// Database users and groups: a cache per database of its owner, its login roles (users) and its
// roles without login (groups), and the operations that add and remove them on the server.
//
// The server keeps users and groups as roles: a user is a role that may log in, a group one that
// may not, and a group's members are the roles granted membership in it. Their ids are the roles'
// oids, which the server assigns.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/dbsql.h"
#include "objects/tserror.h"
#include "objects/tsstring.h"

using namespace kvor::db;

namespace {

constexpr int kEntries = 100;

struct User {
    std::string name;
    int id = 0;
    int create = 0;  // may create databases (a "poweruser")
};

struct RoleGroup {
    std::string name;
    int id = 0;
};

struct AccessEntry {
    DbId location{};  // an empty database marks a free entry
    std::string owner;
    std::vector<User> users;
    std::vector<RoleGroup> groups;
};

AccessEntry cache[kEntries];

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void release(int i) {
    AccessEntry &e = cache[i];
    TStrace(TRACE_DBASE, "flush db access cache for database %s host %s", e.location.database,
            e.location.dbhost ? e.location.dbhost : "");
    freeDbId(&e.location);
    e.owner.clear();
    e.users.clear();
    e.groups.clear();
}

int findEntry(const DbId *location) {
    if (!location) return -1;
    for (int i = 0; i < kEntries; ++i)
        if (cache[i].location.database[0] && dbcmp(&cache[i].location, location, nullptr)) return i;
    return -1;
}

// The entry of the record's database, filled when missing (the record opened as needed).
int entryOf(dbinfo *record, int open) {
    if (!record) return -1;
    const DbId location = recordLocation(record);
    const int i = findEntry(&location);
    return i >= 0 ? i : TSenterDbAccessCacheEntry(record, 0, open);
}

int oidValue(const char *text) { return static_cast<int>(std::strtoul(text ? text : "0", nullptr, 10)); }

// The index of a user or group named by text: by id when the text begins with a digit.
template <typename T> int indexOf(const std::vector<T> &list, const char *text) {
    if (!text) return -1;
    const bool byId = isDigit(*text);
    const int id = byId ? oidValue(text) : 0;
    for (size_t k = 0; k < list.size(); ++k)
        if (byId ? list[k].id == id : list[k].name == text) return static_cast<int>(k);
    return -1;
}

// The oid of a role, or 0.
int roleId(dbinfo *record, const std::string &name) {
    Result r = exec(record, "SELECT oid FROM pg_catalog.pg_roles WHERE rolname = " + sqlText(name));
    return succeeded(r) && PQntuples(r.get()) == 1 ? oidValue(PQgetvalue(r.get(), 0, 0)) : 0;
}

// The name of the role a text names (by id when it begins with a digit), or empty.
std::string roleName(dbinfo *record, const char *text) {
    if (!isDigit(*text)) return text;
    Result r = exec(record, "SELECT rolname FROM pg_catalog.pg_roles WHERE oid = " + sqlOid(oidValue(text)));
    return succeeded(r) && PQntuples(r.get()) == 1 ? PQgetvalue(r.get(), 0, 0) : "";
}

// The index of a user or group within the entry of the record's database (filled as needed; its
// index to *entry), or -1.
template <typename T>
int findRole(dbinfo *record, const char *text, int *entry, std::vector<T> AccessEntry::*list, const char *kind) {
    if (entry) *entry = -1;
    TStrace(TRACE_DBASE, "find %s `%s' in database `%s' host `%s'", kind, text ? text : "",
            record ? record->id.database : "", record && record->id.dbhost ? record->id.dbhost : "");
    const int i = entryOf(record, 0);
    if (i < 0) return -1;
    if (entry) *entry = i;
    const int k = indexOf(cache[i].*list, text);
    if (k < 0) TStrace(TRACE_DBASE, "%s not found", kind);
    return k;
}

// Removes a user or group on the server and from the cached list of its kind. 1 or 0.
template <typename T> int dropRole(dbinfo *record, const char *text, std::vector<T> AccessEntry::*list) {
    if (!record || !strnonempty(text) || !record->conn) return 0;
    const std::string name = roleName(record, text);
    if (name.empty() || !run(record, "DROP ROLE " + sqlName(name))) return 0;
    const DbId location = recordLocation(record);
    const int i = findEntry(&location);
    if (i >= 0) {
        std::vector<T> &cached = cache[i].*list;
        const int k = indexOf(cached, name.c_str());
        if (k >= 0) cached.erase(cached.begin() + k);
    }
    return 1;
}

}  // namespace

extern "C" {

int TSfindDbAccessCacheEntry(const DbId *location) { return findEntry(location); }

int TSenterDbAccessCacheEntry(dbinfo *record, int force, int open) {
    if (!record) return -1;
    if (!open && !ensure_open_db(record, 0)) return -1;
    const DbId location = recordLocation(record);
    int i = findEntry(&location);
    if (i >= 0) {
        if (!force) {
            TStrace(TRACE_DBASE, "db access cache database %s host %s already registered", location.database,
                    location.dbhost ? location.dbhost : "");
            return i;
        }
        release(i);
    }
    TStrace(TRACE_DBASE, "fill access cache for db %s host %s", location.database,
            location.dbhost ? location.dbhost : "");
    i = -1;
    for (int k = 0; k < kEntries && i < 0; ++k)
        if (!cache[k].location.database[0]) i = k;
    if (i < 0 || !record->conn) return -1;
    char *owner = read_portalstring(
        dbcmd(record, ("SELECT pg_catalog.pg_get_userbyid(D.datdba) AS usename FROM pg_catalog.pg_database D "
                       "WHERE D.datname = " + sqlText(location.database))
                          .c_str()),
        "usename");
    if (!owner) {
        TStrace(TRACE_DBASE, "db access cache fill FAILED");
        return -1;
    }
    Result users = exec(record, "SELECT usename, usesysid, usecreatedb FROM pg_catalog.pg_user ORDER BY usename");
    Result groups = exec(record, "SELECT groname, grosysid FROM pg_catalog.pg_group ORDER BY groname");
    if (!succeeded(users) || !succeeded(groups)) {
        free(owner);
        TStrace(TRACE_DBASE, "db access cache fill FAILED");
        return -1;
    }
    AccessEntry &e = cache[i];
    TScopyDatabaseOrigin(&e.location, &location);
    e.owner = owner;
    free(owner);
    for (int r = 0; r < PQntuples(users.get()); ++r)
        e.users.push_back({PQgetvalue(users.get(), r, 0), oidValue(PQgetvalue(users.get(), r, 1)),
                           *PQgetvalue(users.get(), r, 2) == 't' ? 1 : 0});
    for (int r = 0; r < PQntuples(groups.get()); ++r)
        e.groups.push_back({PQgetvalue(groups.get(), r, 0), oidValue(PQgetvalue(groups.get(), r, 1))});
    TStrace(TRACE_DBASE, "access cache filled");
    return i;
}

void TSinvalidateDbAccessCacheEntry(const DbId *location) {
    const int i = findEntry(location);
    if (i >= 0) release(i);
}

void TSflushDbAccessCache(const DbId *location) {
    for (int i = 0; i < kEntries; ++i)
        if (cache[i].location.database[0] && (!location || dbcmp(&cache[i].location, location, nullptr))) release(i);
}

int TSdbExists(dbinfo *record, int open) { return entryOf(record, open) >= 0 ? 1 : 0; }

char *TSdbOwner(dbinfo *record) {
    const int i = entryOf(record, 0);
    return i < 0 ? nullptr : strdup(cache[i].owner.c_str());
}

int TSfindDbUser(dbinfo *record, const char *text, int *entry) {
    return findRole(record, text, entry, &AccessEntry::users, "user");
}

int TSfindDbGroup(dbinfo *record, const char *text, int *entry) {
    return findRole(record, text, entry, &AccessEntry::groups, "group");
}

/* A new user is a role that may log in; a power user may also create databases. No role made
 * here is a superuser. A known power user loses that right only with demote. */
int TSaddDbUser(dbinfo *record, const char *name, int power, int demote) {
    if (!strnonempty(name)) return 0;
    int entry = -1;
    const int k = TSfindDbUser(record, name, &entry);
    if (entry < 0) return 0;
    AccessEntry &e = cache[entry];
    if (k >= 0) {
        User &u = e.users[k];
        if (u.create != (power ? 1 : 0) && (power || demote)) {
            if (!run(record, "ALTER ROLE " + sqlName(u.name) + (power ? " CREATEDB" : " NOCREATEDB"))) return 0;
            u.create = power ? 1 : 0;
        }
        return u.id;
    }
    if (isDigit(*name)) return 0;  // an id names a user that exists
    if (!run(record, "CREATE ROLE " + sqlName(name) + " LOGIN" + (power ? " CREATEDB" : ""))) {
        TStrace(TRACE_DBASE, "failed to add user");
        return 0;
    }
    const int id = roleId(record, name);
    if (!id) return 0;
    e.users.push_back({name, id, power ? 1 : 0});
    TStrace(TRACE_DBASE, "added %s `%s'", power ? "poweruser" : "user", name);
    return id;
}

/* Members are the known users of exactly the names given; a known group given members gets
 * exactly those. */
int TSaddDbGroup(dbinfo *record, const char *name, int n, const char **members) {
    if (!strnonempty(name)) return 0;
    int entry = -1;
    const int k = TSfindDbGroup(record, name, &entry);
    if (entry < 0) return 0;
    AccessEntry &e = cache[entry];
    std::vector<std::string> wanted;
    for (int m = 0; m < n && members; ++m)
        for (const User &u : e.users)
            if (members[m] && u.name == members[m]) wanted.push_back(u.name);
    std::string group;
    int id = 0;
    if (k >= 0) {
        group = e.groups[k].name;
        id = e.groups[k].id;
        if (n <= 0) return id;
    } else {
        if (isDigit(*name)) return 0;
        group = name;
    }
    Transaction t(record, true);
    t.begin();
    bool ok = true;
    if (k < 0) {
        ok = run(record, "CREATE ROLE " + sqlName(group) + " NOLOGIN");
    } else {
        // Members not named any more leave the group.
        Result r = exec(record, "SELECT pg_catalog.pg_get_userbyid(member) FROM pg_catalog.pg_auth_members "
                                "WHERE roleid = " + sqlOid(static_cast<uint32_t>(id)));
        ok = succeeded(r);
        for (int row = 0; ok && row < PQntuples(r.get()); ++row) {
            const std::string member = PQgetvalue(r.get(), row, 0);
            bool keep = false;
            for (const std::string &w : wanted) keep = keep || w == member;
            if (!keep) ok = run(record, "REVOKE " + sqlName(group) + " FROM " + sqlName(member));
        }
    }
    for (const std::string &w : wanted)
        if (ok) ok = run(record, "GRANT " + sqlName(group) + " TO " + sqlName(w));
    if (ok && k < 0) ok = (id = roleId(record, group)) != 0;
    if (!ok) {
        t.abort();
        if (k < 0) TStrace(TRACE_DBASE, "failed to add group");
        return 0;
    }
    if (!t.commit()) return 0;
    if (k < 0) {
        e.groups.push_back({group, id});
        TStrace(TRACE_DBASE, "added group `%s'", group.c_str());
    }
    return id;
}

int TSdelDbUser(dbinfo *record, const char *text) { return dropRole(record, text, &AccessEntry::users); }

int TSdelDbGroup(dbinfo *record, const char *text) { return dropRole(record, text, &AccessEntry::groups); }

int TSdbUserList(dbinfo *record, void (*each)(void *arg, const char *name, int id, int create), void *arg) {
    const int i = entryOf(record, 1);
    if (i < 0) return -1;
    if (each)
        for (const User &u : cache[i].users) each(arg, u.name.c_str(), u.id, u.create);
    return static_cast<int>(cache[i].users.size());
}

int TSdbGroupList(dbinfo *record, void (*each)(void *arg, const char *name, int id), void *arg) {
    const int i = entryOf(record, 1);
    if (i < 0) return -1;
    if (each)
        for (const RoleGroup &g : cache[i].groups) each(arg, g.name.c_str(), g.id);
    return static_cast<int>(cache[i].groups.size());
}

}  // extern "C"
