// The ens dbwrite subcommand against a real server: the result names the row and its large object,
// the listed properties reach their columns, large objects are registered on request, the record's
// write mode may delete, and a failed write reports "database write error".
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <tcl.h>

#include <memory>
#include <sstream>
#include <string>

#include "db/ens_fixture.h"
#include "support/pgtestdb.h"
#include "tsinterface.h"

using kvor_test::TestDatabase;

namespace {

class EnsDbwrite : public kvor_test::StoreTest {
protected:
    static void SetUpTestSuite() { ens_test::startTcl("test_dbens"); }
    // The result of a script, or "error: <message>".
    std::string eval(const std::string &script) {
        const int rc = Tcl_Eval(globcontrol.tclip, script.c_str());
        return (rc == TCL_OK ? "" : "error: ") + std::string(Tcl_GetStringResult(globcontrol.tclip));
    }
};

TEST_F(EnsDbwrite, WritesRowsAndReportsThem) {
    const std::string h = record_->handle;
    db_->exec("ALTER TABLE \"Molecules\" ADD COLUMN \"E_FORMULA\" text");  // the record has no current table
    ASSERT_EQ(eval("set e [ens create CCO]").rfind("ens", 0), 0u);
    std::istringstream small(eval("ens dbwrite $e " + h + " E_FORMULA"));
    uint32_t oid = 0, lo = 1;
    small >> oid >> lo;
    ASSERT_NE(oid, 0u);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(db_->value("SELECT \"E_FORMULA\" FROM \"Molecules\" WHERE oid = " + std::to_string(oid)), "C2H6O");

    eval("ens set $e E_NAME " + ens_test::incompressible(6000));
    std::istringstream large(eval("ens dbwrite $e " + h + " {} 1"));
    large >> oid >> lo;
    ASSERT_NE(lo, 0u);
    EXPECT_EQ(db_->value("SELECT structure FROM \"Molecules\" WHERE oid = " + std::to_string(oid)), std::to_string(lo));
    EXPECT_EQ(db_->number("SELECT refcnt FROM tvx_lo WHERE looid = " + std::to_string(lo)), 1);
    std::istringstream unregistered(eval("ens dbwrite $e " + h + " {} 0"));
    unregistered >> oid >> lo;
    EXPECT_EQ(db_->number("SELECT count(*) FROM tvx_lo WHERE looid = " + std::to_string(lo)), 0);

    // The write mode of the record: rows of the ensemble's hash go.
    record_->writemode = DELETE_HASH;
    EXPECT_NE(eval("ens dbwrite $e " + h).rfind("error", 0), 0u);
    EXPECT_EQ(db_->number("SELECT count(*) FROM \"Molecules\""), 0);
    EXPECT_EQ(db_->number("SELECT count(*) FROM pg_largeobject_metadata"), 0);
    EXPECT_EQ(eval("ens dbwrite $e " + h), "error: database write error");  // nothing left to delete

    record_->writemode = APPEND;
    std::snprintf(record_->id.table, DBID_NAMELEN, "NoSuchTable");
    EXPECT_EQ(eval("ens dbwrite $e " + h), "error: database write error");
    eval("ens delete $e");
}

}  // namespace
