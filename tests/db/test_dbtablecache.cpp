// Table facts against a real server: the cached answers for registered tables equal the catalogue's,
// unregistered and missing tables are answered from the catalogue, and the 50 cache entries are
// replaced round-robin (a hit on the next entry to go moves the pointer past it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "db/dbsql.h"
#include "support/pgtestdb.h"

using kvor_test::TestDatabase;

namespace {

// Drives the table-fact cache through a record opened on a fresh test database, comparing its
// answers with direct catalogue queries. The cache outlives a single test, so it is emptied before
// and after each one; otherwise entries from one database could answer for the next. Tests change
// the control table tvx_ctl by plain SQL, behind the cache's back, and then see through
// table_type, findcache and checkdbcache what is still held.
class DbTableCache : public ::testing::Test {
protected:
    void SetUp() override {
        KVOR_REQUIRE_SERVER();
        kvor_test::startCore();
        TSflushDbTableCache(nullptr, nullptr);
        db_ = std::make_unique<TestDatabase>();
        record_ = db_->open();
    }
    void TearDown() override {
        // The record is released here, while db_ still exists: gtest destroys the fixture's
        // members only after TearDown.
        TSflushDbTableCache(nullptr, nullptr);
        destroy_dbinfo(record_);
    }
    // Tables registered by the administrator, as many as asked for.
    void registerTables(int n) {
        db_->exec("DO $$ BEGIN FOR i IN 0.." + std::to_string(n - 1) +
                  " LOOP EXECUTE format('CREATE TABLE %I (oid oid, a int)', 'T' || i); "
                  "INSERT INTO tvx_ctl (relname, tabletype) VALUES ('T' || i, 1); END LOOP; END $$");
    }
    std::string owned(char *text) {
        std::string s = text ? text : "<none>";
        free(text);
        return s;
    }

    std::unique_ptr<TestDatabase> db_;
    dbinfo *record_ = nullptr;
};

TEST_F(DbTableCache, AnswersMatchTheCatalogue) {
    db_->exec("CREATE TABLE \"Facts\" (LIKE \"Molecules\" INCLUDING DEFAULTS)");
    ASSERT_EQ(register_standard_table(record_, "Facts", DBTABLE_ENS, nullptr, nullptr, nullptr, 0, 0), 1);
    db_->exec("INSERT INTO \"Facts\" (\"E_NAME\") VALUES ('a'), ('b'), ('c'); ANALYZE \"Facts\"");

    EXPECT_EQ(table_type(record_, "Facts"), DBTABLE_ENS);
    EXPECT_GE(findcache(record_, "Facts"), 0);
    EXPECT_EQ(table_protected(record_, "Facts"), 0);
    EXPECT_EQ(table_logged(record_, "Facts"), 0);
    EXPECT_EQ(table_exists(record_, "Facts"), 1);
    EXPECT_EQ(table_archive(record_, "Facts"), 0);
    EXPECT_EQ(table_size(record_, "Facts", 0), db_->number("SELECT reltuples FROM pg_class WHERE relname = 'Facts'"));
    EXPECT_EQ(table_size(record_, "Facts", 1), 3);
    EXPECT_EQ(owned(table_owner(record_, "Facts")),
              db_->value("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE relname = 'Facts'"));
    EXPECT_EQ(owned(table_acl(record_, "Facts")), db_->value("SELECT relacl FROM pg_class WHERE relname = 'Facts'"));
    // attnum > 0 leaves out the system columns; the names are joined by tabs in column order, the
    // form table_fields returns.
    const std::string columns = db_->value(
        "SELECT string_agg(attname, E'\\t' ORDER BY attnum) FROM pg_attribute WHERE attrelid = '\"Facts\"'::regclass "
        "AND attnum > 0");
    EXPECT_EQ(owned(table_fields(record_, "Facts")), columns);
    EXPECT_EQ(owned(table_fields(record_, "Facts")), columns);  // kept in the entry

    // Cached answers stand until the entry is dropped.
    db_->exec("UPDATE tvx_ctl SET tabletype = 2 WHERE relname = 'Facts'");
    EXPECT_EQ(table_type(record_, "Facts"), DBTABLE_ENS);
    DbId here = kvor::db::recordLocation(record_);
    // A flush naming another table of the same database must leave this entry alone; only the
    // flush by its own name lets the changed type 2 through.
    TSflushDbTableCache(&here, "Other");
    EXPECT_EQ(table_type(record_, "Facts"), DBTABLE_ENS);
    TSflushDbTableCache(&here, "Facts");
    EXPECT_EQ(table_type(record_, "Facts"), DBTABLE_PROP);
}

TEST_F(DbTableCache, UnregisteredAndMissingTables) {
    db_->exec("CREATE TABLE plain (a int)");
    EXPECT_EQ(table_type(record_, "plain"), -1);
    EXPECT_EQ(table_exists(record_, "plain"), 1);
    // Newer PostgreSQL servers hold reltuples = -1 for such a table, but -1 is the answer for a
    // missing one, so 0 is expected.
    EXPECT_EQ(table_size(record_, "plain", 0), 0);  // empty, never analysed
    EXPECT_EQ(table_size(record_, "plain", 1), 0);
    db_->exec("INSERT INTO plain VALUES (1), (2); ANALYZE plain");
    EXPECT_EQ(table_size(record_, "plain", 0), 2);
    EXPECT_EQ(owned(table_owner(record_, "plain")), "postgres");
    EXPECT_EQ(owned(table_acl(record_, "plain")), "");  // the owner's default rights
    EXPECT_EQ(owned(table_fields(record_, "plain")), "a");
    EXPECT_EQ(table_archive(record_, "plain"), 0);

    // The quote and the trailing backslash would break out of a badly quoted SQL literal; the
    // check after the loop shows that plain was not dropped.
    for (const char *missing : {"missing", "plain'; DROP TABLE plain; --", "x\\"}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(table_exists(record_, missing), 0);
        EXPECT_EQ(table_type(record_, missing), -1);
        EXPECT_EQ(table_size(record_, missing, 0), -1);
        EXPECT_EQ(table_size(record_, missing, 1), -1);
        EXPECT_EQ(owned(table_owner(record_, missing)), "<none>");
        EXPECT_EQ(owned(table_acl(record_, missing)), "<none>");
        EXPECT_EQ(owned(table_fields(record_, missing)), "<none>");
        EXPECT_EQ(table_memo(record_, missing), nullptr);
    }
    EXPECT_EQ(table_exists(record_, "plain"), 1);
}

TEST_F(DbTableCache, FiftyFirstTableReplacesTheFirst) {
    registerTables(51);
    // T0 to T49 take the 50 entries and T50 then takes the one T0 had.
    for (int i = 0; i < 51; ++i) ASSERT_EQ(table_type(record_, ("T" + std::to_string(i)).c_str()), 1) << i;
    EXPECT_EQ(findcache(record_, "T0"), -1);
    for (int i = 1; i < 51; ++i) EXPECT_GE(findcache(record_, ("T" + std::to_string(i)).c_str()), 0) << i;
    TSflushDbTableCache(nullptr, nullptr);
    // The tables still exist, so -1 here shows that findcache only looks and never loads an entry.
    for (int i = 1; i < 51; ++i) EXPECT_EQ(findcache(record_, ("T" + std::to_string(i)).c_str()), -1) << i;
}

TEST_F(DbTableCache, HitOnTheNextEntryToGoMovesThePointer) {
    registerTables(51);
    // Fifty tables fill the emptied cache once round, so T0 sits in the next entry to go.
    for (int i = 0; i < 50; ++i) ASSERT_GE(checkdbcache(record_, ("T" + std::to_string(i)).c_str()), 0);
    // Without this hit T50 would replace T0, as in the test before; with it T1 goes, and T0 keeps
    // its index.
    const int t0 = findcache(record_, "T0");  // the next to go is now T1's entry
    ASSERT_GE(t0, 0);
    ASSERT_GE(checkdbcache(record_, "T50"), 0);
    EXPECT_EQ(findcache(record_, "T0"), t0);
    EXPECT_EQ(findcache(record_, "T1"), -1);
}

}  // namespace
