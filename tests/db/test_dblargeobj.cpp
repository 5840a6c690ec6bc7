// Large objects against a real server: written, read back byte for byte, replaced by shorter and
// empty contents, released with reference counting, written and read as XDR record streams; no
// object is left behind by a replacement, a release or a failed write, and a login without rights
// gets nothing.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <libpq/libpq-fs.h>
#include <rpc/xdr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "db/dbsql.h"
#include "support/pgtestdb.h"

using kvor_test::RecordGuard;
using kvor_test::TestDatabase;

namespace {

// Each test works on a fresh database holding one table with one row. The calls under test receive
// record_ and row_, while db_ prepares the data and checks the outcome by plain SQL, so a result
// never rests only on what the tested layer reports.
class DbLargeObjects : public ::testing::Test {
protected:
    void SetUp() override {
        KVOR_REQUIRE_SERVER();
        kvor_test::startCore();
        db_ = std::make_unique<TestDatabase>();
        // INCLUDING DEFAULTS carries the column defaults over, so inserting just a name still
        // fills the columns that have one. The table name goes through sqlName in each statement
        // because kTable would break out of plain quoting.
        db_->exec("CREATE TABLE " + kvor::db::sqlName(kTable) + " (LIKE \"Documentation\" INCLUDING DEFAULTS)");
        db_->exec("INSERT INTO " + kvor::db::sqlName(kTable) + " (name) VALUES ('doc')");
        row_ = static_cast<uint32_t>(db_->number("SELECT oid FROM " + kvor::db::sqlName(kTable)));
        record_ = db_->open();
    }
    // Runs before the members are destroyed, so the record goes before the TestDatabase it came
    // from. It also runs when SetUp stops early, and record_ is then still null.
    void TearDown() override { destroy_dbinfo(record_); }

    // The object the row's data column names, 0 for none.
    uint32_t current() {
        // No WHERE clause is needed as long as the table keeps its single row.
        return static_cast<uint32_t>(db_->number("SELECT data FROM " + kvor::db::sqlName(kTable)));
    }
    // The metadata catalogue has one row per object, so an empty object, which has no data pages,
    // is counted too.
    long objects() { return db_->number("SELECT count(*) FROM pg_largeobject_metadata"); }
    // The bytes of a large object as this layer copies them out.
    std::string read(dbinfo *record, uint32_t lo) {
        char *path = db_load_tmp(record, lo, 1);
        if (!path) return "<none>";
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        struct stat st {};
        EXPECT_EQ(stat(path, &st), 0);
        // The copy must be readable and writable by its owner alone, since it holds database
        // contents.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        unlink(path);
        free(path);
        return s.str();
    }
    // Works on a copy because the call takes a writable char pointer. No length is passed, so this
    // helper suits text only; bytes with zeros go through TSreplaceLargeObjectData.
    int replace(const std::string &text, int keep = 0) {
        std::string copy = text;
        return TSreplaceLargeObjectString(record_, kTable, row_, "data", copy.data(), 0, 1, DBLO_DOC, keep);
    }

    static constexpr const char *kTable = "Do'c\\s;";
    std::unique_ptr<TestDatabase> db_;
    dbinfo *record_ = nullptr;
    uint32_t row_ = 0;
};

TEST_F(DbLargeObjects, WriteReadTruncateAndRelease) {
    ASSERT_EQ(replace("first 'content' with \\ and ; and more"), 1);
    const uint32_t first = current();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(read(record_, first), "first 'content' with \\ and ; and more");
    // A new object has a bookkeeping row in tvx_lo with count 1, the type stored for DBLO_DOC and
    // the table name unchanged, quote and backslash included.
    EXPECT_EQ(db_->value("SELECT relname || '|' || refcnt || '|' || lotype FROM tvx_lo WHERE looid = " +
                         std::to_string(first)),
              std::string(kTable) + "|1|6");

    ASSERT_EQ(replace("short"), 1);
    const uint32_t second = current();
    // A replacement writes a new object rather than overwriting the old one; the count of 1 below
    // shows that the old one was released.
    EXPECT_NE(second, first);
    EXPECT_EQ(read(record_, second), "short");
    EXPECT_EQ(objects(), 1);

    ASSERT_EQ(replace(""), 1);  // an empty object
    EXPECT_EQ(read(record_, current()), "");
    EXPECT_EQ(objects(), 1);

    // Binary bytes, zeros included.
    std::string bytes;
    // 7 and 256 share no factor, so each run of 256 bytes holds every byte value once: 0, 7, 14
    // and so on to 252, then 259 % 256 = 3. The 70000 bytes also exceed 64 KiB.
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7 % 256);
    ASSERT_EQ(TSreplaceLargeObjectData(record_, kTable, row_, "data", bytes.data(), bytes.size(), 0, 0, 0, 0, nullptr,
                                       nullptr, DBLO_DATA, 0),
              1);
    EXPECT_EQ(read(record_, current()), bytes);

    // An empty path clears the column and releases the object.
    ASSERT_EQ(TSreplaceLargeObjectFile(record_, kTable, row_, "data", " ", 1, 0, DBLO_DOC, 0), 1);
    EXPECT_EQ(current(), 0u);
    EXPECT_EQ(objects(), 0);
    EXPECT_EQ(db_->number("SELECT count(*) FROM tvx_lo"), 0);
    EXPECT_EQ(delete_lo(record_, kTable, row_, "data", 1, 0), 1);  // nothing to release
    // A row that does not exist is a failure, unlike the existing row with an empty column just
    // before.
    EXPECT_EQ(delete_lo(record_, kTable, 999999, "data", 1, 0), 0);
    EXPECT_EQ(PQtransactionStatus(record_->conn), PQTRANS_IDLE);
}

TEST_F(DbLargeObjects, ReferenceCountsAndKeeping) {
    ASSERT_EQ(replace("shared"), 1);
    const uint32_t lo = current();
    // The count is raised by hand to act as if three users shared the object. One release then
    // takes it from 3 to 2 and must leave the object in place.
    db_->exec("UPDATE tvx_lo SET refcnt = 3 WHERE looid = " + std::to_string(lo));
    EXPECT_EQ(delete_lo(record_, kTable, row_, "data", 1, 0), 1);
    EXPECT_EQ(db_->number("SELECT refcnt FROM tvx_lo WHERE looid = " + std::to_string(lo)), 2);
    EXPECT_EQ(objects(), 1);

    ASSERT_EQ(replace("next", 1), 1);  // keep: the old object stays
    EXPECT_EQ(objects(), 2);
    EXPECT_EQ(read(record_, lo), "shared");

    EXPECT_EQ(delete_lo(record_, kTable, row_, "data", 0, 1), 1);  // direct: removed outright
    EXPECT_EQ(objects(), 1);
    // The column's value is not checked, only that nothing can be read through it any more.
    EXPECT_EQ(read(record_, current()), "<none>");
}

TEST_F(DbLargeObjects, FromAFile) {
    // mkstemp writes the final name into this array, so it cannot be a string literal.
    char path[] = "/tmp/kvtloXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string content = "file bytes\n\x01\x02";
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    struct stat st {};
    // Taken after the write, which sets the modification time that the row's date column is
    // compared with below.
    stat(path, &st);
    ASSERT_EQ(TSreplaceLargeObjectFile(record_, kTable, row_, "data", path, 1, 1, DBLO_DOC, 0), 1);
    EXPECT_EQ(read(record_, current()), content);
    EXPECT_EQ(db_->number("SELECT extract(epoch FROM date)::bigint FROM " + kvor::db::sqlName(kTable)), st.st_mtime);
    EXPECT_EQ(db_->value("SELECT vers FROM " + kvor::db::sqlName(kTable)), "");
    EXPECT_NE(db_->value("SELECT author FROM " + kvor::db::sqlName(kTable)), "");
    unlink(path);

    // A file that cannot be read changes nothing.
    const uint32_t before = current();
    // The path was unlinked just above, so the open must fail. The old object has to survive that,
    // or the row would lose its contents to a bad path.
    EXPECT_EQ(TSreplaceLargeObjectFile(record_, kTable, row_, "data", path, 1, 1, DBLO_DOC, 0), 0);
    EXPECT_EQ(current(), before);
    EXPECT_EQ(objects(), 1);
}

// Failed writes leave no object behind, whether the operation has its own transaction or another
// connection holds the process's transaction.
TEST_F(DbLargeObjects, FailuresLeaveNoOrphans) {
    std::string text = "orphan?";
    // An UPDATE that matches no row is not an SQL error, while an unknown column is one. Both
    // kinds of failure must return 0 and leave neither an object nor a tvx_lo row.
    EXPECT_EQ(TSreplaceLargeObjectString(record_, kTable, 999999, "data", text.data(), 0, 1, DBLO_DOC, 0), 0);
    EXPECT_EQ(TSreplaceLargeObjectString(record_, kTable, 999999, "data", text.data(), 0, 0, DBLO_DOC, 0), 0);
    EXPECT_EQ(TSreplaceLargeObjectString(record_, kTable, row_, "no_such_column", text.data(), 0, 0, DBLO_DOC, 0), 0);
    EXPECT_EQ(objects(), 0);
    EXPECT_EQ(db_->number("SELECT count(*) FROM tvx_lo"), 0);

    dbinfo *other = db_->open();
    RecordGuard guard{other};
    testing::internal::CaptureStderr();
    dbcmd(other, "BEGIN");
    // The open BEGIN belongs to the other connection, so this write has to be complete on its own,
    // and the failing one after it must clean up without that transaction's help.
    EXPECT_EQ(replace("while another connection holds the transaction"), 1);
    EXPECT_EQ(TSreplaceLargeObjectString(record_, kTable, 999999, "data", text.data(), 0, 1, DBLO_DOC, 0), 0);
    dbcmd(other, "END");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(objects(), 1);
    EXPECT_EQ(read(record_, current()), "while another connection holds the transaction");
    EXPECT_EQ(PQtransactionStatus(record_->conn), PQTRANS_IDLE);
}

TEST_F(DbLargeObjects, LoginWithoutRightsGetsNothing) {
    ASSERT_EQ(replace("private bytes"), 1);
    const uint32_t lo = current();
    const std::string stranger = db_->makeRole("lostranger");
    dbinfo *other = db_->open(stranger.c_str());
    RecordGuard guard{other};
    EXPECT_EQ(db_load_tmp(other, lo, 1), nullptr);
    // Even direct removal, which passes over the reference count, is refused for this login.
    EXPECT_EQ(delete_lo(other, kTable, row_, "data", 1, 1), 0);
    EXPECT_EQ(objects(), 1);
    EXPECT_EQ(read(record_, lo), "private bytes");
}

TEST_F(DbLargeObjects, XdrRecordStreams) {
    const uint32_t lo = TSmakeLargeObject(record_, kTable, DBLO_ENS, 1);
    ASSERT_NE(lo, 0u);
    EXPECT_EQ(db_->number("SELECT refcnt FROM tvx_lo WHERE looid = " + std::to_string(lo)), 1);
    // Large object descriptors are valid only inside a transaction, so BEGIN and END enclose both
    // the writing and the reading.
    dbcmd(record_, "BEGIN");
    record_->lofd = lo_open(record_->conn, lo, INV_WRITE);
    ASSERT_GE(record_->lofd, 0);
    XDR x;
    // The record is the handle passed to db_readproc and db_writeproc, which is why its lofd must
    // be open first. Sizes of 0 choose the default buffers, and x_op has to be set by hand because
    // xdrrec_create leaves it alone.
    xdrrec_create(&x, 0, 0, record_, db_readproc, db_writeproc);
    x.x_op = XDR_ENCODE;
    lo_pos = 0;
    int numbers[3] = {1, -2, 300000};
    char text[] = "ensemble 'record' \\";
    char *p = text;
    for (int &n : numbers) ASSERT_TRUE(xdr_int(&x, &n));
    ASSERT_TRUE(xdr_string(&x, &p, 100));
    // Flushes the record to the large object; xdr_destroy would drop what is still buffered. The
    // payload is 12 bytes of integers, a 4-byte length and 19 characters padded to 20, 36 bytes in
    // all, after a 4-byte record mark.
    ASSERT_TRUE(xdrrec_endofrecord(&x, 1));
    xdr_destroy(&x);
    lo_close(record_->conn, record_->lofd);

    record_->lofd = lo_open(record_->conn, lo, INV_READ);
    ASSERT_GE(record_->lofd, 0);
    xdrrec_create(&x, 0, 0, record_, db_readproc, db_writeproc);
    x.x_op = XDR_DECODE;
    // A new decoding stream stands before its first record, so this call is needed before anything
    // can be read.
    ASSERT_TRUE(xdrrec_skiprecord(&x));
    int back[3] = {};
    // A null pointer makes xdr_string allocate the text, which xdr_free releases below.
    char *textBack = nullptr;
    for (int &n : back) ASSERT_TRUE(xdr_int(&x, &n));
    ASSERT_TRUE(xdr_string(&x, &textBack, 100));
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], -2);
    EXPECT_EQ(back[2], 300000);
    EXPECT_STREQ(textBack, text);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_string), reinterpret_cast<char *>(&textBack));
    xdr_destroy(&x);
    lo_close(record_->conn, record_->lofd);
    // Marks the record as having no open object, the state in which the last read must report -1.
    record_->lofd = -1;
    dbcmd(record_, "END");
    EXPECT_EQ(db_readproc(record_, text, 4), -1);  // nothing open
}

}  // namespace
