// The table registry against a real server: registrations with their rights and delete rules,
// rights texts, protection views, the log flag and access log, memos, property columns, and what a
// second login without rights gets. Names and texts with quotes, backslashes, semicolons and zero
// bytes stay data in every statement.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "db/dbsql.h"
#include "support/pgtestdb.h"

using kvor_test::RecordGuard;
using kvor_test::TestDatabase;

namespace {

// Each test gets its own database and one record for the registry calls. The helpers read tvx_ctl
// and the system catalogue by SQL, so the tests compare what was really stored and granted, not
// what the registry remembers.
class DbRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        KVOR_REQUIRE_SERVER();
        kvor_test::startCore();
        db_ = std::make_unique<TestDatabase>();
        record_ = db_->open();
    }
    // The record is closed here while db_ still exists; it is null when SetUp stopped before
    // opening it.
    void TearDown() override { destroy_dbinfo(record_); }

    // A new table shaped like the standard table of its kind.
    void makeTable(const std::string &name, const char *like = "Molecules") {
        // LIKE copies columns and defaults but no rights, rules or control row, so whatever the
        // tests find of those was put there by the registration.
        db_->exec("CREATE TABLE " + kvor::db::sqlName(name) + " (LIKE " + kvor::db::sqlName(like) +
                  " INCLUDING DEFAULTS)");
    }
    std::string ctl(const std::string &column, const std::string &table) {
        // The column text is pasted in as SQL, which lets callers pass whole expressions such as
        // count(*). The table name is compared as a value, so it is quoted with sqlText and not
        // with sqlName.
        return db_->value("SELECT " + column + " FROM tvx_ctl WHERE relname = " + kvor::db::sqlText(table));
    }
    // The rights of everybody on a table, as the catalogue prints them ("" for none).
    std::string publicRights(const std::string &table) {
        // Grantee 0 is PUBLIC in an access list. A table that never had a grant has a null list,
        // which gives no rows and so "". Sorting makes the text independent of the order of
        // granting.
        return db_->value("SELECT coalesce(string_agg(privilege_type, ',' ORDER BY privilege_type), '') FROM "
                          "aclexplode((SELECT relacl FROM pg_class WHERE relname = " +
                          kvor::db::sqlText(table) + ")) WHERE grantee = 0");
    }

    std::unique_ptr<TestDatabase> db_;
    dbinfo *record_ = nullptr;
};

TEST_F(DbRegistry, EnsembleTableGetsItsControlRowAndRights) {
    makeTable("Ens1");
    ASSERT_EQ(register_standard_table(record_, "Ens1", DBTABLE_ENS, nullptr, nullptr, nullptr, 0, 0), 1);
    // Joined to text, a boolean reads "false"; selected alone, it reads "f" or "t", as in later
    // checks. The null display name falls back to the table's own name.
    EXPECT_EQ(ctl("fakename || '|' || tabletype || '|' || protected || '|' || logged || '|' || author", "Ens1"),
              std::string("Ens1|1|false|false|") + mdata.user);
    // Allows ten minutes either way, so that a small difference between clocks does not matter.
    EXPECT_EQ(ctl("abs(extract(epoch FROM now() - date)) < 600", "Ens1"), "t");
    EXPECT_EQ(publicRights("Ens1"), "DELETE,INSERT,SELECT,UPDATE");
    EXPECT_EQ(db_->value("SELECT has_table_privilege(current_user, 'public.\"Ens1\"', 'SELECT,INSERT,UPDATE')"), "t");
    EXPECT_EQ(db_->number("SELECT count(*) FROM pg_rules WHERE tablename = 'Ens1'"), 0);
    EXPECT_EQ(PQtransactionStatus(record_->conn), PQTRANS_IDLE);

    // Registered twice: refused, the first registration stays as it was.
    testing::internal::CaptureStderr();
    // The display name and the last argument differ from the first call on purpose: had any part
    // of this registration gone through, the name or the rights below would have changed.
    EXPECT_EQ(register_standard_table(record_, "Ens1", DBTABLE_ENS, nullptr, "Other", nullptr, 0, 1), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctl("fakename", "Ens1"), "Ens1");
    EXPECT_EQ(publicRights("Ens1"), "DELETE,INSERT,SELECT,UPDATE");
    EXPECT_EQ(PQtransactionStatus(record_->conn), PQTRANS_IDLE);
}

TEST_F(DbRegistry, DefinitionTableGetsTheDeleteRule) {
    makeTable("Defs1", "Props");
    ASSERT_EQ(register_standard_table(record_, "Defs1", DBTABLE_PROP, "Props", "My props", "Jan  2 10:00:00 2000", 0, 1),
              1);
    EXPECT_EQ(ctl("fakename || '|' || refrelname || '|' || extract(year FROM querytime)", "Defs1"), "My props|Props|2000");
    // With this type and a last argument of 1, everybody may read the table but not change it.
    EXPECT_EQ(publicRights("Defs1"), "SELECT");
    // The rule is named after the table with "D" appended. Its text is matched in pieces because
    // the server prints rules in its own layout.
    EXPECT_EQ(db_->value("SELECT definition ~ 'DELETE FROM tvx_doc' AND definition ~ 'old.oid' FROM pg_rules "
                         "WHERE tablename = 'Defs1' AND rulename = 'Defs1D'"),
              "t");
    // The rule at work: deleting a row deletes its document links.
    db_->exec("INSERT INTO \"Defs1\" (name) VALUES ('p')");
    // The link needs only the right objoid and objtable to be found by the rule; document 1 does
    // not have to exist.
    db_->exec("INSERT INTO tvx_doc (objoid, objtable, docoid, doctable) SELECT oid, 'Defs1', 1, 'Documentation' FROM "
              "\"Defs1\"");
    // PostgreSQL runs the actions of a delete rule before the delete itself, so the rule can still
    // see the old rows.
    db_->exec("DELETE FROM \"Defs1\"");
    EXPECT_EQ(db_->number("SELECT count(*) FROM tvx_doc"), 0);
}

TEST_F(DbRegistry, RightsTexts) {
    makeTable("Acl1");
    const std::string group = db_->makeRole("grp");
    const std::string odd = db_->makeRole("o'dd\"name; x");
    struct Case {
        // The cases run in order on one table, and each replaces the rights its grantee had
        // before: after "rwa" and "x", "wr" leaves no INSERT. The letter r gives SELECT, a gives
        // INSERT, and w gives both UPDATE and DELETE; "x" and "R" give nothing.
        int kind;
        const char *name;
        const char *rights;
        int result;
        const char *grantee;  // role whose rights are checked, "" for everybody
        const char *expected;
    } const cases[] = {
        {DBGRANT_ALL, nullptr, "rwa", 1, "", "DELETE,INSERT,SELECT,UPDATE"},
        {DBGRANT_ALL, nullptr, "x", 1, "", ""},  // only revoked
        {DBGRANT_ALL, nullptr, "wr", 1, "", "DELETE,SELECT,UPDATE"},
        {DBGRANT_ALL, nullptr, "R", 1, "", ""},
        {DBGRANT_GROUP, group.c_str(), "r", 1, group.c_str(), "SELECT"},
        {DBGRANT_USER, odd.c_str(), "ra", 1, odd.c_str(), "INSERT,SELECT"},
        {DBGRANT_USER, "nobody; DROP TABLE \"Acl1\"; --", "r", 0, nullptr, nullptr},
        {DBGRANT_GROUP, "", "r", 0, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "PUBLIC") + " " + c.rights);
        EXPECT_EQ(set_table_acl(record_, "Acl1", c.kind, c.name, c.rights), c.result);
        // Refused cases have no grantee to look up.
        if (!c.grantee) continue;
        // An empty grantee means PUBLIC, which has no row in pg_roles, so its oid 0 is written
        // directly. Groups are roles too, and one query serves both.
        const std::string who = *c.grantee ? "(SELECT oid FROM pg_roles WHERE rolname = " + kvor::db::sqlText(c.grantee) + ")"
                                           : std::string("0");
        EXPECT_EQ(db_->value("SELECT coalesce(string_agg(privilege_type, ',' ORDER BY privilege_type), '') FROM "
                             "aclexplode((SELECT relacl FROM pg_class WHERE relname = 'Acl1')) WHERE grantee = " +
                             who),
                  c.expected);
    }
    // The table still exists, so the DROP inside the unknown role name stayed a name.
    EXPECT_EQ(db_->number("SELECT count(*) FROM pg_class WHERE relname = 'Acl1'"), 1);
    // A role cannot be dropped while rights on a table still refer to it.
    db_->exec("DROP TABLE \"Acl1\"");
}

TEST_F(DbRegistry, ProtectionView) {
    const std::string reader = db_->makeRole("reader");
    makeTable("Prot");
    ASSERT_EQ(register_standard_table(record_, "Prot", DBTABLE_ENS, nullptr, nullptr, nullptr, 0, 0), 1);
    // One row for each kind of access list: readable by everybody, closed to everybody, closed
    // except for the reader, and no list at all.
    db_->exec("INSERT INTO \"Prot\" (\"E_NAME\", hacl) VALUES ('open', '{\"=r\"}'), ('closed', '{\"=\"}'), "
              "('mine', '{\"=\",\"user " + reader + "=rwRa\"}'), ('nolist', NULL)");

    ASSERT_EQ(set_table_protection(record_, "Prot", 1), 1);
    EXPECT_EQ(ctl("protected", "Prot"), "t");
    EXPECT_EQ(db_->number("SELECT count(*) FROM pg_views WHERE viewname = 'ProtV'"), 1);
    // The view has a control row of its own, with type 16, and both its reference and its display
    // name lead back to the table.
    EXPECT_EQ(ctl("tabletype || '|' || refrelname || '|' || fakename", "ProtV"), "16|Prot|Prot");
    EXPECT_EQ(table_protected(record_, "Prot"), 1);
    // Counted before the repeated call, so that a second control row for the view would show up.
    const long rows = db_->number("SELECT count(*) FROM tvx_ctl");
    EXPECT_EQ(set_table_protection(record_, "Prot", 1), 1);  // already on: nothing sent
    EXPECT_EQ(db_->number("SELECT count(*) FROM tvx_ctl"), rows);

    // What the reader sees through the view.
    dbinfo *other = db_->open(reader.c_str());
    RecordGuard guard{other};
    char *names = nullptr;
    // Three of the four rows are visible: "closed" is missing, and a null list counts as open. The
    // names come back joined by tabs in a string the caller frees.
    EXPECT_EQ(read_portalstrings(dbcmd(other, "SELECT \"E_NAME\" FROM \"ProtV\" ORDER BY \"E_NAME\""), "E_NAME", &names),
              3);
    EXPECT_STREQ(names, "mine\tnolist\topen");
    free(names);

    ASSERT_EQ(set_table_protection(record_, "Prot", 0), 1);
    EXPECT_EQ(ctl("protected", "Prot"), "f");
    // Switching protection off removes both the view and its control row, so nothing is left
    // pointing at a dropped view.
    EXPECT_EQ(db_->number("SELECT count(*) FROM pg_views WHERE viewname = 'ProtV'"), 0);
    EXPECT_EQ(ctl("count(*)", "ProtV"), "0");

    makeTable("NotEns", "Props");
    ASSERT_EQ(register_standard_table(record_, "NotEns", DBTABLE_PROP, nullptr, nullptr, nullptr, 0, 0), 1);
    // Registration alone is not enough: a property table cannot be protected. A table that was
    // never registered fails as well, for protection and for the log switch.
    EXPECT_EQ(set_table_protection(record_, "NotEns", 1), 0);
    makeTable("Unreg");
    EXPECT_EQ(set_table_protection(record_, "Unreg", 1), 0);
    EXPECT_EQ(TSsetDatabaseTableLog(record_, "Unreg", 1), 0);
}

// A table whose name holds a quote and a backslash keeps a memo with quotes, backslashes, line
// breaks and semicolons byte for byte, with standard_conforming_strings on and off.
TEST_F(DbRegistry, MemosRoundTrip) {
    const std::string table = "q'ua\\te;x";
    makeTable(table);
    ASSERT_EQ(register_standard_table(record_, table.c_str(), DBTABLE_ENS, nullptr, nullptr, nullptr, 0, 0), 1);
    // Besides quotes and an embedded statement, the memo has a backslash right before the appended
    // setting, where a lost or doubled escape would show.
    const std::string memo = "it's a \\memo\\ with \"quotes\";\nline two\t'); DROP TABLE tvx_ctl; --\\";
    for (const char *setting : {"on", "off"}) {
        SCOPED_TRACE(setting);
        // With the setting off, a backslash in a plain literal starts an escape, so the same
        // statement could store another text. The quoting has to hold both ways.
        ASSERT_TRUE(kvor::db::run(record_, std::string("SET standard_conforming_strings = ") + setting));
        // Appending the setting makes the two passes write different memos, so a value left over
        // from the first cannot satisfy the second.
        ASSERT_EQ(set_table_memo(record_, table.c_str(), (memo + setting).c_str()), 1);
        EXPECT_STREQ(table_memo(record_, table.c_str()), (memo + setting).c_str());
        // The read before this may be answered from the cache. After the flush the memo has to
        // come from the server.
        TSflushDbTableCache(nullptr, nullptr);
        EXPECT_STREQ(table_memo(record_, table.c_str()), (memo + setting).c_str());
        EXPECT_EQ(ctl("memo", table), memo + setting);
    }
    // Blank clears; a zero byte as Tcl writes it is refused and changes nothing.
    ASSERT_EQ(set_table_memo(record_, table.c_str(), "kept"), 1);
    EXPECT_EQ(set_table_memo(record_, table.c_str(), "bad\xc0\x80zero"), 0);
    EXPECT_EQ(ctl("memo", table), "kept");
    EXPECT_EQ(set_table_memo(record_, table.c_str(), " \t"), 1);
    EXPECT_EQ(ctl("memo", table), "");
    // Kept to 8142 characters in escaped form.
    ASSERT_EQ(set_table_memo(record_, table.c_str(), std::string(9000, 'x').c_str()), 1);
    EXPECT_EQ(ctl("length(memo)", table), "8142");
    // The limit counts escaped characters. Each quote is doubled, so 5000 of them make 10000; the
    // cut at 8142 keeps 4071 whole pairs and never half of one.
    ASSERT_EQ(set_table_memo(record_, table.c_str(), std::string(5000, '\'').c_str()), 1);
    EXPECT_EQ(ctl("length(memo)", table), "4071");
    EXPECT_EQ(set_table_memo(record_, "NotRegistered", "memo"), 0);
    // The control table is still there after a memo containing DROP TABLE tvx_ctl.
    EXPECT_EQ(db_->number("SELECT count(*) FROM pg_class WHERE relname = 'tvx_ctl'"), 1);
}

TEST_F(DbRegistry, AccessLogSwitchAndRows) {
    const std::string table = "Log'd\\;";
    makeTable(table);
    ASSERT_EQ(register_standard_table(record_, table.c_str(), DBTABLE_ENS, nullptr, nullptr, nullptr, 0, 0), 1);
    EXPECT_EQ(table_logged(record_, table.c_str()), 0);
    ASSERT_EQ(TSsetDatabaseTableLog(record_, table.c_str(), 1), 1);
    // The answer has to follow the switch at once, even though it was asked for and found to be 0
    // just before.
    EXPECT_EQ(table_logged(record_, table.c_str()), 1);
    EXPECT_EQ(ctl("logged", table), "t");
    // Switching on what is already on counts as success.
    EXPECT_EQ(TSsetDatabaseTableLog(record_, table.c_str(), 1), 1);
    ASSERT_EQ(TSsetDatabaseTableLog(record_, table.c_str(), 0), 1);
    EXPECT_EQ(ctl("logged", table), "f");

    const std::string command = "SELECT * FROM x WHERE y = 'it''s' -- \\ ;";
    ASSERT_EQ(TSlogDatabaseAccess(record_, table.c_str(), command.c_str()), 1);
    // Null table and command are stored as empty strings. The "|" read back below proves it, since
    // joining a null would make the whole text null.
    ASSERT_EQ(TSlogDatabaseAccess(record_, nullptr, nullptr), 1);
    EXPECT_EQ(db_->value("SELECT relname || '|' || command || '|' || username || '|' || dbname FROM tvx_log "
                         "ORDER BY oid LIMIT 1"),
              table + "|" + command + "|" + mdata.user + "|" + db_->name());
    EXPECT_EQ(db_->value("SELECT relname || '|' || command FROM tvx_log ORDER BY oid DESC LIMIT 1"), "|");
    // An overlong command is cut, not refused: 9000 backslashes are logged as 4096.
    ASSERT_EQ(TSlogDatabaseAccess(record_, table.c_str(), std::string(9000, '\\').c_str()), 1);
    EXPECT_EQ(db_->value("SELECT length(command) FROM tvx_log ORDER BY oid DESC LIMIT 1"), "4096");
}

TEST_F(DbRegistry, PropertyColumns) {
    makeTable("Cols");
    // add_db_fields takes no table argument; it works on the one named in the record.
    std::snprintf(record_->id.table, DBID_NAMELEN, "Cols");
    char *added = nullptr;
    // Known, storable and missing: added; present, compound or unknown: not.
    ASSERT_EQ(add_db_fields(record_, "E_NAME, E_FORMULA;A_ELEMENT:E_FILE  B_SEQ_NUMBER E_NO_SUCH\tE_FORMULA", &added), 1);
    ASSERT_NE(added, nullptr);
    EXPECT_STREQ(added, "E_FORMULA A_ELEMENT B_SEQ_NUMBER");
    free(added);
    // The first nine columns came from the standard table, so this lists only the added ones, in
    // the order they were added.
    EXPECT_EQ(db_->value("SELECT string_agg(attname || ':' || format_type(atttypid, atttypmod), ' ' ORDER BY attnum) "
                         "FROM pg_attribute WHERE attrelid = '\"Cols\"'::regclass AND attnum > 9"),
              "E_FORMULA:text A_ELEMENT:int1a B_SEQ_NUMBER:int4a[]");
    char *fields = table_fields(record_, "Cols");
    ASSERT_NE(fields, nullptr);
    // The leading tab anchors the search at the start of a name in the tab-separated list.
    EXPECT_NE(std::string(fields).find("\tB_SEQ_NUMBER"), std::string::npos);
    free(fields);
    // Having nothing to add is a success. added still holds the pointer freed above, so the null
    // shows that it is always set.
    ASSERT_EQ(add_db_fields(record_, "E_FORMULA", &added), 1);
    EXPECT_EQ(added, nullptr);
    EXPECT_EQ(add_db_fields(record_, "  ", &added), 1);
    EXPECT_EQ(added, nullptr);
    std::snprintf(record_->id.table, DBID_NAMELEN, "NoSuchTable");
    EXPECT_EQ(add_db_fields(record_, "E_WEIGHT", nullptr), 0);
}

// While another connection holds the process's transaction, a registration that fails half-way
// still leaves nothing behind, and one that succeeds stands at once.
TEST_F(DbRegistry, WholeOrNothingBesideAnotherTransaction) {
    dbinfo *other = db_->open();
    RecordGuard guard{other};
    makeTable("Beside");
    testing::internal::CaptureStderr();
    dbcmd(other, "BEGIN");
    // There is no such table to grant rights on, so the registration fails and must take its
    // control row back without help from the other connection's transaction.
    EXPECT_EQ(register_standard_table(record_, "NoTable", DBTABLE_ENS, nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(register_standard_table(record_, "Beside", DBTABLE_ENS, nullptr, nullptr, nullptr, 0, 0), 1);
    EXPECT_EQ(ctl("count(*)", "NoTable"), "0");
    EXPECT_EQ(ctl("tabletype", "Beside"), "1");
    // Abandoning the other transaction must not undo "Beside", which was already committed on its
    // own connection.
    dbcmd(other, "ABORT");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctl("tabletype", "Beside"), "1");
    EXPECT_EQ(PQtransactionStatus(record_->conn), PQTRANS_IDLE);
}

// A second login without rights on a table gets the failure, never the rows.
TEST_F(DbRegistry, LoginWithoutRights) {
    const std::string stranger = db_->makeRole("stranger");
    makeTable("Private");
    ASSERT_EQ(register_standard_table(record_, "Private", DBTABLE_ENS, nullptr, nullptr, nullptr, 0, 0), 1);
    db_->exec("INSERT INTO \"Private\" (\"E_NAME\") VALUES ('secret')");
    // Registration had granted rights to everybody; an empty rights text takes them all back, so
    // the stranger has none through PUBLIC.
    ASSERT_EQ(set_table_acl(record_, "Private", DBGRANT_ALL, nullptr, ""), 1);

    dbinfo *other = db_->open(stranger.c_str());
    RecordGuard guard{other};
    // A failure is -1 and not 0, which would look like an empty table.
    EXPECT_EQ(table_size(other, "Private", 1), -1);
    EXPECT_EQ(read_portalstring(dbcmd(other, "SELECT \"E_NAME\" FROM \"Private\""), "E_NAME"), nullptr);
    EXPECT_EQ(TSisDatabaseError(dbcmd(other, "SELECT \"E_NAME\" FROM \"Private\"")), 1);
    testing::internal::CaptureStderr();
    // The stranger does not own the table and so cannot grant rights on it; the last check
    // confirms that the rights are still empty.
    EXPECT_EQ(set_table_acl(other, "Private", DBGRANT_ALL, nullptr, "r"), 0);
    EXPECT_EQ(register_standard_table(other, "Private2", DBTABLE_ENS, nullptr, nullptr, nullptr, 0, 0), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctl("count(*)", "Private2"), "0");
    EXPECT_EQ(publicRights("Private"), "");
}

}  // namespace
