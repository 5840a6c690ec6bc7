// Removing rows and tables on a real server: a registered ensemble table goes with its protection
// view, rules, document links, registration, match lists and large objects while a table whose name
// begins like it keeps its own view; a view is only unregistered; the control tables are refused;
// code rows of definitions go with their large objects; lists of rows and stored documents.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "db/dbsql.h"
#include "db/ens_fixture.h"
#include "support/pgtestdb.h"

using kvor::db::sqlName;
using kvor_test::TestDatabase;

namespace {

// The helpers create registered tables and fill them with ensembles, and the tests then remove
// tables, rows or documents and look at what is left. Existence in the server's catalog and
// registration in tvx_ctl are checked separately, because a table or view can lose its
// registration and still stay. Large objects are counted over the whole database, so one left
// behind by a removal shows up even when its row is gone.
class DbDelete : public kvor_test::StoreTest {
protected:
    // INCLUDING DEFAULTS copies the column defaults, without which columns an insert does not
    // mention would be null. The argument ref names the table this one belongs to. A failed ASSERT
    // leaves only this helper, not the test that called it.
    void makeTable(const std::string &name, int type, const char *like = "Molecules", const char *ref = nullptr) {
        db_->exec("CREATE TABLE " + sqlName(name) + " (LIKE " + sqlName(like) + " INCLUDING DEFAULTS)");
        ASSERT_EQ(register_standard_table(record_, name.c_str(), type, ref, nullptr, nullptr, 0, 0), 1);
    }
    long count(const std::string &sql) { return db_->number("SELECT count(*) FROM " + sql); }
    bool exists(const std::string &table) {
        // to_regclass gives null for an unknown name where a cast would raise an error. It parses
        // its argument as an identifier, so the name is quoted first as a name, which keeps its
        // capitals, and then as a string.
        return db_->value("SELECT to_regclass(" + kvor::db::sqlText(sqlName(table)) + ") IS NOT NULL") == "t";
    }
    bool registered(const std::string &table) {
        return count("tvx_ctl WHERE relname = " + kvor::db::sqlText(table)) == 1;
    }
    // Random-looking text of 6000 characters cannot be compressed to fit the row, so the structure
    // goes to a large object. The counter varies the text from one call to the next. The result is
    // the number of the new row, 0 on failure.
    uint32_t storeLarge(const char *table) {
        EnsP ep = ens_test::fromSmiles("c1ccccc1N");
        ens_test::setText(ep, "E_NAME", ens_test::incompressible(6000, ++stored_));
        const uint32_t oid = TSwriteEnsToDatabase(record_, ep, table, APPEND, nullptr, 1, nullptr);
        TSdestroyEns(ep, nullptr);
        return oid;
    }

    int stored_ = 0;
};

TEST_F(DbDelete, AnEnsembleTableGoesWithEverythingThatHangsOnIt) {
    makeTable("Mol2", DBTABLE_ENS);
    makeTable("Mol2x", DBTABLE_ENS);
    ASSERT_NE(storeLarge("Mol2"), 0u);
    ASSERT_NE(storeLarge("Mol2x"), 0u);
    // Protection adds a registered view named after the table with a V appended, Mol2V and Mol2xV
    // here, which the loops below look for.
    ASSERT_EQ(set_table_protection(record_, "Mol2", 1), 1);
    ASSERT_EQ(set_table_protection(record_, "Mol2x", 1), 1);
    // Both tables refer to Mol2 and differ in type, which decides their fate: the list is dropped,
    // the data table only loses its registration.
    makeTable("Mol2L1", DBTABLE_LIST, "Molecules", "Mol2");
    makeTable("Mol2Data", DBTABLE_DATA, "Molecules", "Mol2");
    db_->exec("CREATE RULE \"Mol2R\" AS ON UPDATE TO \"Mol2\" DO ALSO NOTIFY kvt");
    db_->exec("INSERT INTO tvx_doc (objoid, objtable, docoid, doctable) VALUES (1, 'Mol2', 2, 'Documentation'), "
              "(3, 'Mol2x', 4, 'Documentation')");
    EXPECT_EQ(count("pg_largeobject_metadata"), 2);

    ASSERT_EQ(unregister_standard_table(record_, "Mol2"), 1);
    for (const char *gone : {"Mol2", "Mol2V", "Mol2L1"}) {
        EXPECT_FALSE(exists(gone)) << gone;
        EXPECT_FALSE(registered(gone)) << gone;
    }
    EXPECT_TRUE(exists("Mol2Data"));  // a table that belongs to it, not a match list: only unregistered
    EXPECT_FALSE(registered("Mol2Data"));
    EXPECT_EQ(count("pg_rules WHERE rulename = 'Mol2R'"), 0);
    EXPECT_EQ(count("tvx_doc"), 1);
    // Dropping a table does not remove large objects its rows point to, so they have to be removed
    // separately. The one left belongs to Mol2x.
    EXPECT_EQ(count("pg_largeobject_metadata"), 1);
    EXPECT_EQ(count("tvx_lo WHERE relname = 'Mol2'"), 0);
    // The table whose name begins like it keeps its view.
    for (const char *kept : {"Mol2x", "Mol2xV"}) {
        EXPECT_TRUE(exists(kept)) << kept;
        EXPECT_TRUE(registered(kept)) << kept;
    }
    EXPECT_EQ(table_type(record_, "Mol2"), -1);
}

TEST_F(DbDelete, ViewsControlTablesAndUnregisteredTables) {
    db_->exec("CREATE VIEW \"Plain\" AS SELECT * FROM \"Molecules\"");
    ASSERT_EQ(register_standard_table(record_, "Plain", DBTABLE_VIEW, "Molecules", nullptr, nullptr, 0, 0), 1);
    ASSERT_EQ(unregister_standard_table(record_, "Plain"), 1);
    EXPECT_TRUE(exists("Plain"));
    EXPECT_FALSE(registered("Plain"));

    for (const char *control : {"tvx_ctl", "tvx_doc", "tvx_lo", "tvx_log", "tvx_mol"}) {
        EXPECT_EQ(unregister_standard_table(record_, control), 0) << control;
        EXPECT_TRUE(exists(control)) << control;
    }
    // The name contains a double quote and a complete statement. Pasted into SQL without doubling
    // the quote, it would drop tvx_doc, which is why that table is checked afterwards.
    const std::string hostile = "x\"; DROP TABLE tvx_doc; --";
    db_->exec("CREATE TABLE " + sqlName(hostile) + " (a int)");
    // This table was never registered, yet it is dropped and the call reports success.
    EXPECT_EQ(unregister_standard_table(record_, hostile.c_str()), 1);
    EXPECT_FALSE(exists(hostile));
    EXPECT_TRUE(exists("tvx_doc"));
    EXPECT_EQ(unregister_standard_table(record_, "no such table"), 0);
}

TEST_F(DbDelete, DefinitionTablesTakeTheirCodeAlong) {
    makeTable("Props2", DBTABLE_PROP, "Props");
    db_->exec("INSERT INTO \"Props2\" (name, functable) VALUES ('P1', 'Functions'), ('P2', 'Functions')");
    for (const char *name : {"P1", "P2"}) {
        const uint32_t owner = static_cast<uint32_t>(db_->number(std::string("SELECT oid FROM \"Props2\" WHERE name = '") + name + "'"));
        for (const char *proc : {"f", "g"}) {
            // The code row is created first, tied to its definition by the owner's number, and its
            // text is attached by the next call, which needs the row number returned here.
            const uint32_t row = func_write_prepare(record_, owner, DBFUNC_SCRIPT, DBPURPOSE_PROP, "any", "Functions", proc);
            ASSERT_NE(row, 0u);
            std::string text = std::string("proc ") + proc + " {} {}";
            ASSERT_EQ(TSreplaceLargeObjectString(record_, "Functions", row, "data", text.data(), 0, 1, DBLO_SCRIPT, 0), 1);
        }
    }
    // Two definitions with two procedures each make four code rows, each with its own large
    // object.
    EXPECT_EQ(count("\"Functions\""), 4);
    EXPECT_EQ(count("pg_largeobject_metadata"), 4);
    ASSERT_EQ(unregister_standard_table(record_, "Props2"), 1);
    // The shared Functions table itself stays; only the rows owned by the removed definitions go.
    EXPECT_EQ(count("\"Functions\""), 0);
    EXPECT_EQ(count("pg_largeobject_metadata"), 0);
    EXPECT_EQ(count("tvx_lo"), 0);
}

TEST_F(DbDelete, ListsOfRowsAndDocuments) {
    const uint32_t a = storeLarge("Molecules"), b = storeLarge("Molecules"), c = storeLarge("Molecules");
    // This row has no large object, so the table now holds four rows but only three objects.
    db_->exec("INSERT INTO \"Molecules\" (oid, oidcopy) VALUES (99999, 99999)");  // kept in the row itself
    ASSERT_TRUE(a && b && c);
    // An empty list counts as success and removes nothing.
    EXPECT_EQ(delete_db_ens_list(record_, "Molecules", ""), 1);
    // Numbers may be separated by any mix of blanks and tabs. Two of the four rows go, and two of
    // the three objects with them.
    EXPECT_EQ(delete_db_ens_list(record_, "Molecules", (std::to_string(a) + " \t" + std::to_string(b)).c_str()), 1);
    EXPECT_EQ(count("\"Molecules\""), 2);
    EXPECT_EQ(count("pg_largeobject_metadata"), 1);
    // The first row that is missing stops the list; those before it are gone.
    EXPECT_EQ(delete_db_ens_list(record_, "Molecules", ("99999 12345 " + std::to_string(c)).c_str()), 0);
    // Row 99999 was deleted before the missing 12345 stopped the list, so only the third stored
    // row remains, still with its object.
    EXPECT_EQ(count("\"Molecules\""), 1);
    EXPECT_EQ(delete_db_ens(record_, "Molecules", c), 1);
    EXPECT_EQ(count("pg_largeobject_metadata"), 0);
    EXPECT_EQ(count("tvx_lo"), 0);

    // A stored document, found from its location.
    db_->exec("INSERT INTO \"Documentation\" (name) VALUES ('manual')");
    const uint32_t doc = static_cast<uint32_t>(db_->number("SELECT oid FROM \"Documentation\""));
    std::string text = "the manual";
    ASSERT_EQ(TSreplaceLargeObjectString(record_, "Documentation", doc, "data", text.data(), 0, 1, DBLO_DOC, 0), 1);
    DbId location{};
    // The host string belongs to the connection, so it must not be freed and the location is
    // usable only while that connection exists.
    location.dbhost = const_cast<char *>(PQhost(db_->conn()));
    location.dbport = std::atoi(PQport(db_->conn()));
    std::snprintf(location.database, DBID_NAMELEN, "%s", db_->name().c_str());
    location.dbtype = DBTYPE_POSTGRES;
    // The location names no table here, and the row is still found in Documentation.
    EXPECT_EQ(TSdeleteDatabaseDocument(&location, doc), 1);
    EXPECT_EQ(count("\"Documentation\""), 0);
    EXPECT_EQ(count("pg_largeobject_metadata"), 0);
    std::snprintf(location.table, DBID_NAMELEN, "NoSuchTable");
    EXPECT_EQ(TSdeleteDatabaseDocument(&location, doc), 0);
}

}  // namespace
