// Database locations: host comparison, location texts read and written both ways, the origin
// slots of definitions with the last object database, and row look-ups at a location (server).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/pgtestdb.h"

using kvor_test::RecordGuard;
using kvor_test::TestDatabase;

namespace {

// The core is started once for the whole suite, not per test, and the tests share globals such as
// globcontrol and mdata. What one test sets there stays for the next, so a test that depends on
// such a value should set it itself.
class DbLocation : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kvor_test::startCore(); }
};

// The host text is a heap copy owned by the returned DbId, so the caller ends with freeDbId.
// Database and table are cut to fit their fixed arrays, and a null host stays null.
DbId location(const char *host, int port, const char *database, const char *table) {
    DbId id{};
    id.dbhost = host ? strdup(host) : nullptr;
    id.dbport = port;
    std::snprintf(id.database, DBID_NAMELEN, "%s", database);
    std::snprintf(id.table, DBID_NAMELEN, "%s", table);
    id.dbtype = DBTYPE_POSTGRES;
    return id;
}

TEST_F(DbLocation, HostComparison) {
    // Empty, blank and null hosts all stand for the local machine, and so does its own host name.
    // A name that does not resolve can equal only the same text.
    struct Case {
        const char *a, *b;
        int same;
    } const cases[] = {
        {"localhost", "", 1},
        {nullptr, "localhost", 1},
        {" \t", nullptr, 1},
        {mdata.hostname, "localhost", 1},
        {"127.0.0.1", "127.0.0.1", 1},
        {"no-such-host.invalid", "no-such-host.invalid", 1},  // unresolved: compared as text
        {"no-such-host.invalid", "other-host.invalid", 0},
        {"127.0.0.1", "no-such-host.invalid", 0},
    };
    for (const auto &c : cases) {
        // Null hosts are printed as "(null)", since building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(TScompareHosts(c.a, c.b), c.same);
        EXPECT_EQ(TScompareHosts(c.a, c.b), c.same);  // the remembered answer agrees
    }
}

TEST_F(DbLocation, LocationTextsRead) {
    // This default host is what "db@  " and "db@#6000" must come back with, as neither names one.
    strrpl(&globcontrol.dbhost, "127.0.0.1");
    struct Case {
        const char *text;
        int mode;
        bool ok;
        const char *host, *database, *table;
        int port;
    } const cases[] = {
        {"tab.db@127.0.0.1#5433", LOOKUP_ALL, true, "127.0.0.1", "db", "tab", 5433},
        {"db@  ", LOOKUP_ALL, true, "127.0.0.1", "db", "Deftable", 0},
        {"db@#6000", LOOKUP_ALL, true, "127.0.0.1", "db", "Deftable", 6000},
        {"averyveryverylongtablename.db@localhost", LOOKUP_LOCAL, true, "localhost", "db", "averyveryverylon", 0},
        {"db@localhost", LOOKUP_DEFLOCAL, true, "localhost", "db", "Deftable", 0},
        {"db@127.0.0.1", LOOKUP_DEFAULT, true, "127.0.0.1", "db", "Deftable", 0},
        {"db@8.8.8.8", LOOKUP_LOCAL, false, nullptr, nullptr, nullptr, 0},
        {"db@8.8.8.8", LOOKUP_DEFLOCAL, false, nullptr, nullptr, nullptr, 0},
        {"db@8.8.8.8", LOOKUP_ALL, true, "8.8.8.8", "db", "Deftable", 0},
        {"db@localhost", LOOKUP_NO, false, nullptr, nullptr, nullptr, 0},
        {"no at sign", LOOKUP_ALL, false, nullptr, nullptr, nullptr, 0},
        {"db@no-such-host.invalid", LOOKUP_ALL, false, nullptr, nullptr, nullptr, 0},
        {"db@127.0.0.1#port", LOOKUP_ALL, false, nullptr, nullptr, nullptr, 0},
        {"db@127.0.0.1#70000", LOOKUP_ALL, false, nullptr, nullptr, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        dbinfo *record = dbinfo_from_loc(c.text, "Deftable", c.mode);
        // Set up before the ASSERT, which leaves the test at once on a mismatch.
        RecordGuard guard{record};
        ASSERT_EQ(record != nullptr, c.ok);
        if (!record) continue;
        EXPECT_STREQ(record->id.dbhost, c.host);
        EXPECT_STREQ(record->id.database, c.database);
        EXPECT_STREQ(record->id.table, c.table);
        EXPECT_EQ(record->id.dbtype, DBTYPE_POSTGRES);
        // A port of 0 in the table means that the case does not check it.
        if (c.port) {
            EXPECT_EQ(record->id.dbport, c.port);
        }
    }
    // An overlong database name is refused, not cut like a table name: a shortened one could name
    // a different database.
    EXPECT_EQ(dbinfo_from_loc((std::string(200, 'x') + "@localhost").c_str(), "T", LOOKUP_ALL), nullptr);
}

// Written and read back: the port only when it is not 5432, the table only when given.
TEST_F(DbLocation, LocationTextsWrittenAndReadBack) {
    char buf[DB_LOCATION_LEN];
    DbId id = location("127.0.0.1", 5432, "chem", "Molecules");
    EXPECT_STREQ(loc_from_dbinfo(buf, &id, "Molecules"), "Molecules.chem@127.0.0.1");
    EXPECT_STREQ(loc_from_dbinfo(buf, &id, nullptr), "chem@127.0.0.1");
    id.dbport = 5433;
    EXPECT_STREQ(loc_from_dbinfo(buf, &id, "Props"), "Props.chem@127.0.0.1#5433");
    dbinfo *back = dbinfo_from_loc(buf, "Molecules", LOOKUP_ALL);
    RecordGuard guard{back};
    ASSERT_NE(back, nullptr);
    // The third argument is the table compared with the first location. The id's own table is
    // still "Molecules", yet the match succeeds through "Props".
    EXPECT_EQ(dbcmp(&back->id, &id, "Props"), 1);
    EXPECT_EQ(back->id.dbport, 5433);
    freeDbId(&id);

    // A host that does not resolve is written as named.
    DbId odd = location("no-such-host.invalid", 5432, "chem", "");
    // An empty table text counts as none, so no leading dot is written.
    EXPECT_STREQ(loc_from_dbinfo(buf, &odd, ""), "chem@no-such-host.invalid");
    freeDbId(&odd);
}

TEST_F(DbLocation, Matching) {
    DbId id = location("localhost", 5432, "chem", "Molecules");
    // Zeroed fields act as wildcards; only the type is set, because it has to match. The steps
    // below then fill in or change fields so that each mismatch comes from one of them.
    DbId pattern{};
    pattern.dbtype = DBTYPE_POSTGRES;
    EXPECT_EQ(dbcmp(&id, &pattern, nullptr), 1);  // no host, port 0, no database: anything of the type
    EXPECT_EQ(dbcmp(&id, &pattern, "Molecules"), 1);
    EXPECT_EQ(dbcmp(&id, &pattern, "Props"), 0);
    // Borrowed from mdata, not copied, so the pattern must never be given to freeDbId. It also has
    // to match "localhost" as the same machine.
    pattern.dbhost = mdata.hostname;
    pattern.dbport = 5432;
    std::strcpy(pattern.database, "chem");
    EXPECT_EQ(dbcmp(&id, &pattern, nullptr), 1);
    pattern.dbport = 5433;
    EXPECT_EQ(dbcmp(&id, &pattern, nullptr), 0);
    pattern.dbport = 0;
    std::strcpy(pattern.database, "other");
    EXPECT_EQ(dbcmp(&id, &pattern, nullptr), 0);
    // Host and port already fit and the database is emptied again, so the type alone causes this
    // mismatch.
    pattern.dbtype = DBTYPE_MSQL;
    pattern.database[0] = '\0';
    EXPECT_EQ(dbcmp(&id, &pattern, nullptr), 0);
    freeDbId(&id);
}

TEST_F(DbLocation, OriginSlots) {
    DbStore slots[DB_HISTORY_SLOTS];
    // The array has no initializer, so it is cleared before use. An oid of 0 marks a free slot.
    TSclearDatabaseHistory(slots);
    EXPECT_EQ(any_dbstore(slots), 0);
    DbId where = location(mdata.hostname, 5432, "chem", "Props");

    // Stored (2), then loaded (1) from the same row: one slot with both flags and the last origin.
    EXPECT_EQ(TSregisterDatabaseHistory(slots, &where, 4711, 2), 0);
    EXPECT_EQ(globcontrol.lastobjdb.oid, 0u);
    EXPECT_EQ(TSregisterDatabaseHistory(slots, &where, 4711, 1), 0);
    EXPECT_EQ(slots[0].flags, 3);
    EXPECT_EQ(slots[1].oid, 0u);
    EXPECT_EQ(globcontrol.lastobjdb.oid, 4711u);
    // The pointers differ because the last origin keeps its own host text, which therefore
    // outlives the slot.
    EXPECT_NE(globcontrol.lastobjdb.id.dbhost, slots[0].id.dbhost);
    // Unlike loc_from_dbinfo, this text carries the port even when it is 5432.
    EXPECT_EQ(std::string(TSgetDatabaseHistoryString(&globcontrol.lastobjdb)),
              std::string("chem@") + mdata.hostname + "#5432");
    EXPECT_EQ(any_dbstore(slots), 1);

    // Found through "localhost" and by any oid; not at another table or port.
    EXPECT_EQ(find_dbstore(slots, "localhost", "chem", 5432, "Props", DBTYPE_POSTGRES, 4711), 0);
    EXPECT_EQ(find_dbstore(slots, "localhost", "chem", 0, "Props", DBTYPE_POSTGRES, 0), 0);
    // With everything but the type left open, the first used slot is the answer.
    EXPECT_EQ(find_dbstore(slots, nullptr, "", 0, nullptr, DBTYPE_POSTGRES, 0), 0);
    EXPECT_EQ(find_dbstore(slots, "localhost", "chem", 5432, "Filters", DBTYPE_POSTGRES, 4711), -1);
    EXPECT_EQ(find_dbstore(slots, "localhost", "chem", 5433, "Props", DBTYPE_POSTGRES, 4711), -1);

    // Ten rows fit, the eleventh does not.
    for (uint32_t oid = 1; oid < DB_HISTORY_SLOTS; ++oid) EXPECT_EQ(TSregisterDatabaseHistory(slots, &where, oid, 2), int(oid));
    EXPECT_EQ(TSregisterDatabaseHistory(slots, &where, 99, 2), -1);

    // A copy owns its host texts; a slot deleted is free again.
    DbStore copy[DB_HISTORY_SLOTS];
    TScopyDatabaseHistory(copy, slots);
    EXPECT_EQ(copy[3].oid, 3u);
    // Different pointers with equal text show a deep copy. A shared pointer would be freed twice,
    // once through each array.
    EXPECT_NE(copy[3].id.dbhost, slots[3].id.dbhost);
    EXPECT_STREQ(copy[3].id.dbhost, slots[3].id.dbhost);
    delete_dbstore_slot(slots, 3);
    EXPECT_EQ(slots[3].oid, 0u);
    // The freed slot 3 is used again, so row 99 now fits where it was refused before.
    EXPECT_EQ(TSregisterDatabaseHistory(slots, &where, 99, 2), 3);

    // Nothing loaded from anywhere: the last origin is emptied.
    DbStore stored[DB_HISTORY_SLOTS];
    TSclearDatabaseHistory(stored);
    // Flag 2 alone means stored but never loaded, so no slot here qualifies as the last origin and
    // the 4711 set earlier has to go.
    TSregisterDatabaseHistory(stored, &where, 5, 2);
    TSrememberLastDatabaseHistory(stored);
    delete_dbstore_slot(stored, 0);
    EXPECT_EQ(globcontrol.lastobjdb.oid, 0u);
    EXPECT_EQ(TSgetDatabaseHistoryString(&globcontrol.lastobjdb), nullptr);
    for (int i = 0; i < DB_HISTORY_SLOTS; ++i) delete_dbstore_slot(copy, i);
    EXPECT_EQ(TScopyDatabaseHistory(copy, nullptr), 0);

    for (int i = 0; i < DB_HISTORY_SLOTS; ++i) delete_dbstore_slot(slots, i);
    freeDbId(&where);
}

// The same copy as a definition's dynamization: every slot owns its host text afterwards.
TEST_F(DbLocation, DynamizedSlotsOwnTheirHosts) {
    static char shared[] = "static.host.invalid";
    DbStore slots[DB_HISTORY_SLOTS];
    TSclearDatabaseHistory(slots);
    slots[2].id.dbhost = shared;
    slots[2].oid = 5;
    // The static array must not reach free(). Once dynamize_dbstore has replaced it with a heap
    // copy, delete_dbstore_slot can release the slot like the others.
    EXPECT_EQ(dynamize_dbstore(slots), 1);
    EXPECT_NE(slots[2].id.dbhost, shared);
    EXPECT_STREQ(slots[2].id.dbhost, shared);
    delete_dbstore_slot(slots, 2);
}

TEST_F(DbLocation, RowLookupsAtALocation) {
    // Only this test needs a server; the others in the suite run without one.
    KVOR_REQUIRE_SERVER();
    TestDatabase db;
    db.exec("INSERT INTO \"Props\" (name, regid) VALUES ('E_NAME', 7), ('it''s', 8), ('A_XY', 9)");
    const long enameOid = db.number("SELECT oid FROM \"Props\" WHERE name = 'E_NAME'");
    const long quoted = db.number("SELECT oid FROM \"Props\" WHERE name = 'it''s'");
    // Needs PGHOST and PGPORT to be set, as the location text is built from them.
    const std::string loc = db.name() + "@" + std::getenv("PGHOST") + "#" + std::getenv("PGPORT");
    const std::string tabloc = "Props." + loc;

    // "e-name" finds E_NAME: this look-up accepts another spelling in case and hyphen, while
    // oid_via_string sends its text as it is.
    EXPECT_EQ(oid_via_enum(loc.c_str(), "Props", "e-name", "name", LOOKUP_ALL, nullptr), uint32_t(enameOid));
    // The table in the location text takes precedence over the argument "x", which names no table
    // here.
    EXPECT_EQ(oid_via_string(tabloc.c_str(), "x", "it's", "name", LOOKUP_ALL, nullptr, "="), uint32_t(quoted));
    EXPECT_EQ(oid_via_string(loc.c_str(), "Props", "E_%", "name", LOOKUP_ALL, nullptr, "LIKE"), uint32_t(enameOid));
    dbinfo *open = nullptr;
    // Passing a record pointer hands the open connection over to the caller, who must destroy it.
    EXPECT_EQ(oid_via_long(loc.c_str(), "Props", 9, "regid", LOOKUP_ALL, &open),
              uint32_t(db.number("SELECT oid FROM \"Props\" WHERE regid = 9")));
    ASSERT_NE(open, nullptr);
    EXPECT_NE(open->conn, nullptr);
    destroy_dbinfo(open);

    // Nothing found, or nothing to look in: 0 and no record.
    EXPECT_EQ(oid_via_long(loc.c_str(), "Props", 10, "regid", LOOKUP_ALL, &open), 0u);
    EXPECT_EQ(open, nullptr);
    EXPECT_EQ(oid_via_long(loc.c_str(), "NoSuchTable", 9, "regid", LOOKUP_ALL, &open), 0u);
    EXPECT_EQ(oid_via_enum(loc.c_str(), "Props", nullptr, "name", LOOKUP_ALL, nullptr), 0u);

    // Outside input stays data: values, fields and tables with quotes, backslashes and semicolons,
    // and operators that are not one operator token, change nothing.
    const char *const values[] = {"x' OR '1'='1", "x\\' OR 1=1; DROP TABLE \"Props\"; --", "\\", "a\xc0\x80" "b"};
    for (const char *v : values) {
        SCOPED_TRACE(v);
        EXPECT_EQ(oid_via_string(loc.c_str(), "Props", v, "name", LOOKUP_ALL, nullptr, "="), 0u);
        EXPECT_EQ(oid_via_enum(loc.c_str(), "Props", v, "name", LOOKUP_ALL, nullptr), 0u);
    }
    const char *const operators[] = {"= 'x' OR 1=1 --", "=; DROP TABLE \"Props\"", "--", "/*", "", "= name OR name ="};
    for (const char *op : operators) {
        SCOPED_TRACE(op);
        // E_NAME is in the table, so a working comparison would return its oid. The last operator,
        // pasted in, would even be true for every row.
        EXPECT_EQ(oid_via_string(loc.c_str(), "Props", "E_NAME", "name", LOOKUP_ALL, nullptr, op), 0u);
    }
    EXPECT_EQ(oid_via_long(loc.c_str(), "Props", 7, "regid\" OR \"regid", LOOKUP_ALL, nullptr), 0u);
    // The semicolon becomes part of the table name taken from the location, and no such table
    // exists.
    EXPECT_EQ(oid_via_long(("Props;DROP." + loc).c_str(), "Props", 7, "regid", LOOKUP_ALL,
                           nullptr),
              0u);
    // All three rows are still there, so none of the embedded DROP texts ran.
    EXPECT_EQ(db.number("SELECT count(*) FROM \"Props\""), 3);
}

}  // namespace
