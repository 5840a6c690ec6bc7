// Users and groups of a database as roles on a real server, and the cache of them: owner, users
// made, promoted and demoted, found by name and by id, groups with exactly the members named, and
// removal that keeps the cached list in step.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <tcl.h>

#include <memory>
#include <string>
#include <vector>

#include "db/dbsql.h"
#include "support/pgtestdb.h"

using kvor_test::RecordGuard;
using kvor_test::TestDatabase;

namespace {

// Every user or group call made through record_ is checked twice: by its return value or the
// cached list, and by a direct catalog query over db_. The helpers read the server's own tables,
// so a cache that drifted from the server shows up as a mismatch. Roles belong to the whole server
// and not to one database, so the tests take their role names from adoptRole. The cache outlives a
// single test, which is why the teardown flushes the entry of the database.
class DbAccess : public kvor_test::StoreTest {
protected:
    // The cache key is computed from record_, so the flush comes before the base teardown. With a
    // null record_ there is nothing to flush.
    void TearDown() override {
        if (record_) {
            const DbId location = kvor::db::recordLocation(record_);
            TSflushDbAccessCache(&location);
        }
        StoreTest::TearDown();
    }
    // The server's view of a role: can log in, may create databases, is superuser.
    std::string role(const std::string &name) {
        // Three booleans joined as text: a login role without further rights reads
        // "truefalsefalse". A role that does not exist gives an empty string, which the deletion
        // checks rely on.
        return db_->value("SELECT rolcanlogin::text || rolcreatedb::text || rolsuper::text FROM pg_roles WHERE rolname = " +
                          kvor::db::sqlText(name));
    }
    std::string id(const std::string &name) {
        return db_->value("SELECT oid FROM pg_roles WHERE rolname = " + kvor::db::sqlText(name));
    }
    // string_agg over no rows is NULL, which coalesce turns into an empty text. The group must
    // exist, because its id is pasted into the statement as a number.
    std::string members(const std::string &group) {
        return db_->value("SELECT coalesce(string_agg(pg_get_userbyid(member), ' ' ORDER BY 1), '') FROM "
                          "pg_auth_members WHERE roleid = " + id(group));
    }
};

TEST_F(DbAccess, CacheKnowsOwnerUsersAndGroups) {
    EXPECT_EQ(TSdbExists(record_, 1), 1);
    char *owner = TSdbOwner(record_);
    ASSERT_TRUE(owner);
    EXPECT_STREQ(owner, PQuser(db_->conn()));
    // The owner's name is handed over to the caller, who frees it.
    free(owner);
    const DbId location = kvor::db::recordLocation(record_);
    const int entry = TSfindDbAccessCacheEntry(&location);
    EXPECT_GE(entry, 0);
    // Entering a database that is already cached gives back its present index and makes no second
    // entry.
    EXPECT_EQ(TSenterDbAccessCacheEntry(record_, 0, 1), entry);
    int where = -1;
    EXPECT_GE(TSfindDbUser(record_, PQuser(db_->conn()), &where), 0);
    EXPECT_EQ(where, entry);
    EXPECT_EQ(TSfindDbUser(record_, "no such user at all", nullptr), -1);

    // A database that does not exist has no entry.
    dbinfo *missing = default_dbinfo();
    RecordGuard guard{missing};
    // The process id makes the name unique, for example kvt_none_4321 for process 4321.
    std::snprintf(missing->id.database, DBID_NAMELEN, "kvt_none_%d", getpid());
    EXPECT_EQ(TSdbExists(missing, 0), 0);
    // Zero is the failure value here; it cannot be mistaken for a role, since no role has oid 0.
    EXPECT_EQ(TSaddDbUser(missing, "nobody", 0, 0), 0);
}

TEST_F(DbAccess, UsersArePromotedOnlyWhenAskedAndNeverSuperusers) {
    const std::string plain = db_->adoptRole("plain"), power = db_->adoptRole("power");
    const int plainId = TSaddDbUser(record_, plain.c_str(), 0, 0);
    ASSERT_NE(plainId, 0);
    // The number returned is the oid of the role on the server, not a position in the cache.
    EXPECT_EQ(std::to_string(plainId), id(plain));
    EXPECT_EQ(role(plain), "truefalsefalse");
    const int powerId = TSaddDbUser(record_, power.c_str(), 1, 0);
    EXPECT_EQ(std::to_string(powerId), id(power));
    EXPECT_EQ(role(power), "truetruefalse");

    // A known user: promoted by the power flag; a power user demoted only with demote.
    EXPECT_EQ(TSaddDbUser(record_, plain.c_str(), 1, 0), plainId);
    EXPECT_EQ(role(plain), "truetruefalse");
    // With both flags 0 the call asks for no change, so the right gained one call earlier stays.
    EXPECT_EQ(TSaddDbUser(record_, plain.c_str(), 0, 0), plainId);
    EXPECT_EQ(role(plain), "truetruefalse");
    EXPECT_EQ(TSaddDbUser(record_, plain.c_str(), 0, 1), plainId);
    EXPECT_EQ(role(plain), "truefalsefalse");

    // By id: a text beginning with a digit.
    int entry = -1;
    const int byName = TSfindDbUser(record_, plain.c_str(), &entry);
    EXPECT_GE(byName, 0);
    // Both keys must lead to the same place in the cached list.
    EXPECT_EQ(TSfindDbUser(record_, std::to_string(plainId).c_str(), nullptr), byName);
    EXPECT_EQ(TSaddDbUser(record_, "123456789", 0, 0), 0);  // an id of nobody makes nobody

    // Names are identifiers as given, not SQL.
    const std::string odd = db_->adoptRole("o'd\"d; DROP ROLE x");
    // The single quote would end a literal, the double quote an identifier, and the semicolon
    // would start a second statement.
    EXPECT_NE(TSaddDbUser(record_, odd.c_str(), 0, 0), 0);
    EXPECT_EQ(role(odd), "truefalsefalse");
}

// Callback for TSdbUserList: arg is the vector to fill, and each user is kept as name:flag, such
// as "x:1" for one who may create databases.
void collect(void *arg, const char *name, int, int create) {
    static_cast<std::vector<std::string> *>(arg)->push_back(std::string(name) + ":" + std::to_string(create));
}

// The user removed stands between two others with a different flag. If only the names moved up and
// the flags did not, c would take over the 0 of b.
TEST_F(DbAccess, DeletingAUserKeepsTheOthersFlags) {
    const std::string a = db_->adoptRole("del_a"), b = db_->adoptRole("del_b"), c = db_->adoptRole("del_c");
    ASSERT_NE(TSaddDbUser(record_, a.c_str(), 1, 0), 0);
    ASSERT_NE(TSaddDbUser(record_, b.c_str(), 0, 0), 0);
    const int cId = TSaddDbUser(record_, c.c_str(), 1, 0);
    ASSERT_NE(cId, 0);
    EXPECT_EQ(TSdelDbUser(record_, b.c_str()), 1);
    EXPECT_EQ(role(b), "");
    std::vector<std::string> users;
    ASSERT_GT(TSdbUserList(record_, collect, &users), 0);
    std::vector<std::string> ours;
    // The list also holds roles that this test did not make, so only names with this process's
    // prefix are compared.
    for (const std::string &u : users)
        if (u.rfind("kvtr" + std::to_string(getpid()) + "_del_", 0) == 0) ours.push_back(u);
    EXPECT_EQ(ours, (std::vector<std::string>{a + ":1", c + ":1"}));
    EXPECT_EQ(TSdelDbUser(record_, std::to_string(cId).c_str()), 1);
    EXPECT_EQ(role(c), "");
    // A second removal finds nobody and returns 0.
    EXPECT_EQ(TSdelDbUser(record_, b.c_str()), 0);
}

TEST_F(DbAccess, GroupsHaveExactlyTheMembersNamed) {
    // The names differ only in case or by a dot. PostgreSQL folds unquoted names to lower case, so
    // "Member" stays distinct only when it is quoted.
    const std::string u1 = db_->adoptRole("member"), u2 = db_->adoptRole("Member"), u3 = db_->adoptRole("mem.ber");
    const std::string group = db_->adoptRole("group"), empty = db_->adoptRole("empty");
    for (const std::string &u : {u1, u2, u3}) ASSERT_NE(TSaddDbUser(record_, u.c_str(), 0, 0), 0);
    const char *first[] = {u1.c_str()};
    const int gid = TSaddDbGroup(record_, group.c_str(), 1, first);
    ASSERT_NE(gid, 0);
    EXPECT_EQ(role(group), "falsefalsefalse");
    EXPECT_EQ(members(group), u1);  // not the names that differ in case or punctuation
    const char *second[] = {u2.c_str(), u3.c_str(), "nobody known"};
    // The new list replaces the old one: u1 leaves, u2 and u3 join, and the unknown name is passed
    // over without failing the call.
    EXPECT_EQ(TSaddDbGroup(record_, group.c_str(), 3, second), gid);
    EXPECT_EQ(members(group), u2 + " " + u3);
    EXPECT_EQ(TSaddDbGroup(record_, group.c_str(), 0, nullptr), gid);  // no members given: unchanged
    EXPECT_EQ(members(group), u2 + " " + u3);
    EXPECT_EQ(TSfindDbGroup(record_, std::to_string(gid).c_str(), nullptr),
              TSfindDbGroup(record_, group.c_str(), nullptr));
    ASSERT_NE(TSaddDbGroup(record_, empty.c_str(), 0, nullptr), 0);

    // The lists a script sees.
    Tcl_Interp *ip = Tcl_CreateInterp();
    ASSERT_GT(Tcl_DbGroups(ip, record_), 0);
    // The list belongs to the interpreter and no reference is taken, so it must be read before
    // Tcl_DbUsers sets a new result.
    Tcl_Obj *list = Tcl_GetObjResult(ip);
    int n = 0;
    Tcl_Obj **items = nullptr;
    Tcl_ListObjGetElements(ip, list, &n, &items);
    // The marker tells a group that is absent from the list from one listed with no members.
    std::string seenEmpty = "<missing>", seenGroup = "<missing>";
    for (int i = 0; i < n; ++i) {
        int k = 0;
        Tcl_Obj **parts = nullptr;
        Tcl_ListObjGetElements(ip, items[i], &k, &parts);
        ASSERT_EQ(k, 3);
        if (Tcl_GetString(parts[0]) == empty) seenEmpty = Tcl_GetString(parts[2]);
        if (Tcl_GetString(parts[0]) == group) seenGroup = Tcl_GetString(parts[2]);
    }
    EXPECT_EQ(seenEmpty, "");
    EXPECT_EQ(seenGroup, id(u2) + " " + id(u3));
    ASSERT_GT(Tcl_DbUsers(ip, record_), 0);
    EXPECT_NE(std::string(Tcl_GetStringResult(ip)).find("{" + u1 + " " + id(u1) + " 0}"), std::string::npos);
    Tcl_DeleteInterp(ip);

    EXPECT_EQ(TSdelDbGroup(record_, group.c_str()), 1);
    EXPECT_EQ(role(group), "");
    EXPECT_EQ(TSfindDbGroup(record_, group.c_str(), nullptr), -1);
}

}  // namespace
