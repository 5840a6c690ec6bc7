// Updating the stored ensembles of a table on a real server: nothing is read when nothing is asked
// for, a missing column is added and filled in every row, removed values are computed anew, the
// callback sees every row, and a structure that outgrows the row's blob moves into a large object.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <tcl.h>

#include <memory>
#include <string>
#include <vector>

#include "db/ens_fixture.h"
#include "support/pgtestdb.h"
#include "tsinterface.h"

using kvor_test::TestDatabase;
using namespace ens_test;

namespace {

class DbUpdate : public kvor_test::StoreTest {
protected:
    static void SetUpTestSuite() { ens_test::startTcl("test_dbupdate"); }
    void SetUp() override {
        StoreTest::SetUp();
        if (record_) std::snprintf(record_->id.table, DBID_NAMELEN, "Molecules");
    }

    uint32_t store(const char *smiles, const std::string &name) {
        EnsP ep = fromSmiles(smiles);
        setText(ep, "E_NAME", name);
        const uint32_t oid = TSwriteEnsToDatabase(record_, ep, "Molecules", APPEND, nullptr, 1, nullptr);
        TSdestroyEns(ep, nullptr);
        return oid;
    }
    static std::string formula(const char *smiles) {
        EnsP ep = fromSmiles(smiles);
        const std::string f = text(ep, "E_FORMULA");
        TSdestroyEns(ep, nullptr);
        return f;
    }
    std::string column(const std::string &expr, uint32_t oid) {
        return db_->value("SELECT " + expr + " FROM \"Molecules\" WHERE oid = " + std::to_string(oid));
    }
};

TEST_F(DbUpdate, ColumnsAreAddedFilledAndComputedAnew) {
    const uint32_t a = store("c1ccccc1O", "phenol"), b = store("CCO", "ethanol"), c = store("CCN", incompressible(6000));
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(column("structure", c), "0");

    // A column that exists, neither recalculation nor rewriting asked for: nothing is read.
    db_->exec("UPDATE \"Molecules\" SET \"E_NAME\" = 'changed here'");
    EXPECT_EQ(TSdbUpdateMolTable(record_, "E_NAME", "", nullptr, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(column("\"E_NAME\"", a), "changed here");
    EXPECT_EQ(TSdbUpdateMolTable(record_, "", " ", nullptr, 1, 1, nullptr, 0), 1);

    // A missing column is added and every row gets the value, the callback (when it is a command)
    // sees each row.
    ASSERT_EQ(Tcl_Eval(globcontrol.tclip, "set ::kvt_seen {}; proc kvt_seen {e oid} {lappend ::kvt_seen $oid}"), TCL_OK);
    EXPECT_EQ(TSdbUpdateMolTable(record_, "E_FORMULA", "", nullptr, 0, 0, "kvt_seen", 0), 1);
    EXPECT_EQ(column("\"E_FORMULA\"", a), formula("c1ccccc1O"));
    EXPECT_EQ(column("\"E_FORMULA\"", b), formula("CCO"));
    EXPECT_EQ(column("\"E_FORMULA\"", c), formula("CCN"));
    EXPECT_EQ(std::string(Tcl_GetVar(globcontrol.tclip, "kvt_seen", TCL_GLOBAL_ONLY)),
              std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    EXPECT_EQ(TSdbUpdateMolTable(record_, "E_WEIGHT", "", nullptr, 0, 0, "kvt_not_a_command", 0), 1);
    EXPECT_NE(column("\"E_WEIGHT\"", b), "<null>");

    // A value stored with the ensemble stays unless it is removed first.
    db_->exec("UPDATE \"Molecules\" SET \"E_NAME\" = 'x'");
    EXPECT_EQ(TSdbUpdateMolTable(record_, "E_NAME", "", nullptr, 0, 1, nullptr, 0), 1);
    EXPECT_EQ(column("\"E_NAME\"", a), "phenol");
    EXPECT_EQ(column("\"E_NAME\"", c), incompressible(6000));
    EXPECT_EQ(TSdbUpdateMolTable(record_, "E_NAME", "", "E_NAME", 0, 1, nullptr, 0), 1);
    EXPECT_NE(column("\"E_NAME\"", a), "phenol");
    EXPECT_EQ(db_->number("SELECT count(*) FROM pg_largeobject_metadata"), 1);
}

TEST_F(DbUpdate, AStructureOutgrowingTheBlobMovesIntoALargeObject) {
    // A name just as long as the blob holds.
    EnsP ep = fromSmiles("c1ccc2ccccc2c1CCCCN");
    text(ep, "E_HASHY");
    text(ep, "E_HASHSY");
    size_t length = 1000;
    for (size_t step = 1024; step; step /= 2) {
        setText(ep, "E_NAME", incompressible(length + step, 7));
        TSsetPropOutputStatus(ep, -1, 1, 1, "E_NAME E_HASHY E_HASHSY", nullptr, nullptr);
        char *blob = TSpackEnsBlob(ep, 3015, 0, nullptr, BLOBFORMAT_BASE64);
        if (blob && std::strlen(blob) <= 4020) length += step;
        free(blob);
    }
    setText(ep, "E_NAME", incompressible(length, 7));
    const uint32_t oid = TSwriteEnsToDatabase(record_, ep, "Molecules", APPEND, nullptr, 1, nullptr);
    TSdestroyEns(ep, nullptr);
    ASSERT_NE(oid, 0u);
    ASSERT_EQ(column("structure", oid), "0");

    EXPECT_EQ(TSdbUpdateMolTable(record_, "", "A_RING_COUNT A_NEIGHBORS B_RING_COUNT A_RINGS", nullptr, 0, 0, nullptr, 0), 1);
    const std::string lo = column("structure", oid);
    EXPECT_NE(lo, "0");
    EXPECT_EQ(column("direct", oid), "");
    EXPECT_EQ(db_->value("SELECT count(*) FROM pg_largeobject_metadata WHERE oid = " + lo), "1");
    EnsP back = TSretrieveEns(record_, "Molecules", 1, oid, nullptr, nullptr, 0, 0);
    ASSERT_TRUE(back);
    PropAccess pac;
    EXPECT_TRUE(TSneedValid(code("A_RING_COUNT"), back, nullptr, &pac));
    EXPECT_EQ(text(back, "E_NAME"), incompressible(length, 7));
    TSdestroyEns(back, nullptr);
}

}  // namespace
