// The connection and statement layer against a real PostgreSQL server: opening and re-opening,
// the one-transaction rule of dbcmd (refusals send nothing; a transaction on one connection is not
// committed or ended by another), the statement log, result readers, cursors, handles, the list of
// databases, and the literals and identifiers every statement is built from.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <tcl.h>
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

// Drives the connection and statement layer on a fresh database for each test, with one small
// table t. Statements go out through dbcmd on a record, and their results pass straight into the
// reader functions, which return counts or strings that the test frees. Effects are checked over
// the separate connection of db_, which sees committed work only, so an early or a missing commit
// becomes visible. Logging and tracing are switched through the shared globcontrol, so a test that
// turns them on turns them off again before it ends.
class DbConn : public ::testing::Test {
protected:
    // The server check stands first because the steps after it need a server. The table takes its
    // oid from the sequence tvx_oid_seq, so the inserts below name only v.
    void SetUp() override {
        KVOR_REQUIRE_SERVER();
        kvor_test::startCore();
        db_ = std::make_unique<TestDatabase>();
        db_->exec("CREATE TABLE t (oid oid DEFAULT nextval('tvx_oid_seq')::oid, v text)");
    }
    std::unique_ptr<TestDatabase> db_;
};

// Counts the notices (warnings) a connection receives: a statement the server never saw sends none.
void countNotice(void *counter, const PGresult *) { ++*static_cast<int *>(counter); }

// A file that cannot be opened gives an empty string, so a later search in it fails instead of
// crashing.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(DbConn, OpensOnceAndReopensWhenTheDatabaseChanges) {
    dbinfo *record = default_dbinfo();
    RecordGuard guard{record};
    ASSERT_NE(record, nullptr);
    std::snprintf(record->id.database, DBID_NAMELEN, "%s", db_->name().c_str());
    // 2 reports a connection newly made, 1 one that was already open.
    EXPECT_EQ(open_db_conn(record), 2);
    EXPECT_EQ(open_db_conn(record), 1);
    EXPECT_EQ(ensure_open_db(record, 1), 1);
    PGconn *first = record->conn;

    TestDatabase other(false);
    // Only the name in the record changes; ensure_open_db has to notice that it no longer fits the
    // open connection.
    std::snprintf(record->id.database, DBID_NAMELEN, "%s", other.name().c_str());
    ASSERT_EQ(ensure_open_db(record, 0), 1);
    EXPECT_STREQ(PQdb(record->conn), other.name().c_str());
    EXPECT_EQ(currentDbId(record->conn)->dbtype, DBTYPE_POSTGRES);
    EXPECT_STREQ(currentDbId(record->conn)->database, other.name().c_str());
    (void)first;

    // A database that does not exist refuses the connection.
    std::snprintf(record->id.database, DBID_NAMELEN, "kvt_missing_db");
    EXPECT_EQ(ensure_open_db(record, 0), 0);
    // The earlier connection must not survive a failed switch, or statements would run in the
    // wrong database.
    EXPECT_EQ(record->conn, nullptr);
}

TEST_F(DbConn, NestedBeginIsRefusedAndNotSent) {
    dbinfo *record = db_->open();
    RecordGuard guard{record};
    int notices = 0;
    // PostgreSQL answers a BEGIN inside a transaction with a warning and not an error, so a count
    // of zero shows that the statement was held back.
    PQsetNoticeReceiver(record->conn, countNotice, &notices);

    // dbcmd returns null for a BEGIN that worked as well as for one it refused, so the state is
    // read from the connection.
    EXPECT_EQ(dbcmd(record, "BEGIN"), nullptr);
    EXPECT_EQ(PQtransactionStatus(record->conn), PQTRANS_INTRANS);
    testing::internal::CaptureStderr();
    // Case and surrounding blanks do not hide the command, and the message quotes it in upper
    // case.
    EXPECT_EQ(dbcmd(record, "  begin\n"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Data base problem: *** superfluous \"BEGIN\"\n");
    EXPECT_EQ(notices, 0) << "the refused BEGIN reached the server";
    testing::internal::CaptureStderr();
    dbcmd(record, "END");  // ends the joined part
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(PQtransactionStatus(record->conn), PQTRANS_INTRANS);
    // The refused BEGIN still counted as a level: the depth went 1, 2, then 1 after the first END,
    // and only this one reaches 0 and commits.
    dbcmd(record, "END");
    EXPECT_EQ(PQtransactionStatus(record->conn), PQTRANS_IDLE);

    // END and ABORT without a transaction: refused, quoted without the surrounding blanks.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dbcmd(record, "  END \t"), nullptr);
    EXPECT_EQ(dbcmd(record, "ABORT"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Data base problem: *** superfluous \"END\"\nData base problem: *** superfluous \"ABORT\"\n");
    EXPECT_EQ(notices, 0);
}

// A transaction open on one connection is neither joined, ended nor committed by an operation on a
// second connection; the first connection's END commits its work.
TEST_F(DbConn, SecondConnectionLeavesTheOpenTransactionAlone) {
    dbinfo *a = db_->open();
    dbinfo *b = db_->open();
    RecordGuard ga{a}, gb{b};
    dbcmd(a, "BEGIN");
    EXPECT_TRUE(kvor::db::run(a, "INSERT INTO t (v) VALUES ('outer')"));
    testing::internal::CaptureStderr();
    // b has no transaction of its own, yet its BEGIN is refused, because the one open on a counts
    // for all records.
    dbcmd(b, "BEGIN");
    EXPECT_TRUE(kvor::db::run(b, "INSERT INTO t (v) VALUES ('inner')"));
    dbcmd(b, "END");
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("superfluous \"BEGIN\""), std::string::npos);
    EXPECT_NE(messages.find("superfluous \"END\""), std::string::npos);
    EXPECT_EQ(PQtransactionStatus(a->conn), PQTRANS_INTRANS);
    // With its BEGIN refused, b ran the insert outside a transaction, so it was committed at once.
    // The row of a is still invisible to other connections.
    EXPECT_EQ(db_->value("SELECT string_agg(v, ',') FROM t"), "inner");
    dbcmd(a, "END");
    EXPECT_EQ(db_->value("SELECT string_agg(v, ',' ORDER BY v) FROM t"), "inner,outer");
}

TEST_F(DbConn, JoinedPartsCommitOrRollBackWithTheWhole) {
    dbinfo *record = db_->open();
    RecordGuard guard{record};
    // Each joined part prints a message about a superfluous command; capturing keeps them out of
    // the test output.
    testing::internal::CaptureStderr();
    {
        kvor::db::Transaction outer(record, true);
        outer.begin();
        kvor::db::run(record, "INSERT INTO t (v) VALUES ('a')");
        kvor::db::Transaction inner(record, true);
        inner.begin();
        kvor::db::run(record, "INSERT INTO t (v) VALUES ('b')");
        EXPECT_TRUE(inner.commit());
        // The inner commit reports success, but the count comes from another connection, which
        // sees neither row until the outer commit.
        EXPECT_EQ(db_->number("SELECT count(*) FROM t"), 0) << "the joined part committed early";
        EXPECT_TRUE(outer.commit());
    }
    EXPECT_EQ(db_->number("SELECT count(*) FROM t"), 2);
    {
        kvor::db::Transaction outer(record, true);
        outer.begin();
        kvor::db::run(record, "INSERT INTO t (v) VALUES ('c')");
        kvor::db::Transaction inner(record, true);
        inner.begin();
        // Aborting the inner part condemns the whole: the outer commit returns false and the row
        // 'c' is lost, so the count at the end is still 2.
        inner.abort();
        EXPECT_FALSE(outer.commit());
    }
    // A transaction that failed on the server does not report a commit either.
    {
        kvor::db::Transaction t(record, true);
        t.begin();
        // After an error PostgreSQL accepts the closing END but rolls back, so t.commit() cannot
        // go by the acceptance of that command alone.
        EXPECT_FALSE(kvor::db::run(record, "INSERT INTO no_such_table VALUES (1)"));
        EXPECT_FALSE(t.commit());
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(db_->number("SELECT count(*) FROM t"), 2);
    EXPECT_EQ(PQtransactionStatus(record->conn), PQTRANS_IDLE);
}

TEST_F(DbConn, StatementLogIsPrivateAndRecordsFailures) {
    char dir[] = "/tmp/kvtlogXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The directory sub does not exist yet, so opening the log has to create it.
    const std::string path = std::string(dir) + "/sub/db.log";
    strrpl(&globcontrol.dblogfile, path.c_str());
    // With no stream set, the next logged statement opens the file named above.
    globcontrol.dblogfp = nullptr;
    // Mode 2 writes a heading with database and host and puts "> " before the statement; mode 1,
    // used further down, writes the bare statement.
    globcontrol.dblogmode = 2;
    dbinfo *record = db_->open();
    PQclear(dbcmd(record, "  SELECT 1  "));
    PQclear(dbcmd(record, "SELECT * FROM no_such_table"));
    globcontrol.dblogmode = 1;
    PQclear(dbcmd(record, "SELECT 2"));
    globcontrol.dblogmode = 0;
    destroy_dbinfo(record);
    // Closing flushes the buffered text before the file is read. The pointer is cleared so that no
    // later statement writes to a closed stream.
    std::fclose(globcontrol.dblogfp);
    globcontrol.dblogfp = nullptr;

    const std::string log = slurp(path);
    EXPECT_NE(log.find(" db " + db_->name() + " host "), std::string::npos) << log;
    EXPECT_NE(log.find("]\n> SELECT 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("FATAL ERROR ERROR:  relation \"no_such_table\" does not exist"), std::string::npos) << log;
    EXPECT_NE(log.find("\nSELECT 2\n"), std::string::npos) << log;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask leaves only the permission bits; 0600 means read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

TEST_F(DbConn, ResultReaders) {
    dbinfo *record = db_->open();
    RecordGuard guard{record};
    db_->exec("INSERT INTO t (v) VALUES ('x'), (NULL), ('z')");
    // Results go directly into the readers and are not cleared here, so a reader has to dispose of
    // what it is given, also when it finds nothing.
    auto q = [&](const char *sql) { return dbcmd(record, sql); };

    int found = -1;
    // This is the largest oid, 2^32 - 1; held in a signed 32-bit integer it would come back as -1.
    EXPECT_EQ(read_portallong(q("SELECT 4294967295::oid AS n"), "n", &found), 4294967295L);
    EXPECT_EQ(found, 1);
    // A missing column, an empty result and a failed statement all return 0, so found is what
    // separates them from a stored zero.
    EXPECT_EQ(read_portallong(q("SELECT 42 AS n"), "missing", &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(read_portallong(q("SELECT 42 AS n WHERE false"), "n", &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(read_portallong(q("SELECT * FROM no_such_table"), "n", &found), 0);
    EXPECT_EQ(found, 0);

    // Only the first row is read. PostgreSQL sorts NULL last in ascending order, so that row is x.
    char *s = read_portalstring(q("SELECT v FROM t ORDER BY v"), "v");
    EXPECT_STREQ(s, "x");
    free(s);
    EXPECT_EQ(read_portalstring(q("SELECT v FROM t WHERE false"), "v"), nullptr);

    char *list = nullptr;
    EXPECT_EQ(read_portalstrings(q("SELECT v FROM t WHERE v IS NOT NULL ORDER BY v"), "v", &list), 2);
    EXPECT_STREQ(list, "x\tz");
    free(list);
    // list still holds the address just freed, so the null check shows that the reader overwrites
    // it even when there are no rows.
    EXPECT_EQ(read_portalstrings(q("SELECT v FROM t WHERE false"), "v", &list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(read_portalstrings(q("SELECT v FROM t"), "w", &list), 0);
    EXPECT_EQ(list, nullptr);

    // The column names end with a null pointer; the cast gives it the char pointer type that the
    // variadic function reads. The return value counts rows, not fields.
    EXPECT_EQ(get_portalstrings(q("SELECT v, length(v) AS n FROM t ORDER BY v NULLS LAST"), &list, "v", "n",
                                static_cast<char *>(nullptr)),
              3);
    // Three rows of two columns become six fields joined by tabs, row by row. A NULL is written as
    // the word NULL, and the length of NULL is NULL too.
    EXPECT_STREQ(list, "x\t1\tz\t1\tNULL\tNULL");
    free(list);
    // One unknown column spoils the whole call, although v exists.
    EXPECT_EQ(get_portalstrings(q("SELECT v FROM t"), &list, "v", "nope", static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(list, nullptr);

    EXPECT_EQ(TSisDatabaseError(q("SELECT * FROM no_such_table")), 1);
    PGresult *ok = q("SELECT 1");
    EXPECT_EQ(TSisDatabaseError(ok), 0);
    // A good result is left intact by the check, so it is cleared here.
    PQclear(ok);
    EXPECT_EQ(TSisDatabaseError(nullptr), 0);
}

TEST_F(DbConn, Cursors) {
    dbinfo *record = db_->open();
    RecordGuard guard{record};
    db_->exec("INSERT INTO t (v) VALUES ('a'), ('b')");
    // A cursor declared without WITH HOLD lives only inside a transaction.
    dbcmd(record, "BEGIN");
    PQclear(dbcmd(record, "DECLARE eportal CURSOR FOR SELECT v FROM t ORDER BY v"));
    char *list = nullptr;
    EXPECT_EQ(read_portalstrings(fetchportal(record, "eportal"), "v", &list), 2);
    EXPECT_STREQ(list, "a\tb");
    free(list);
    // A blank or unknown cursor yields null and not an error result, so there is nothing to clear.
    EXPECT_EQ(fetchportal(record, "blank"), nullptr);
    EXPECT_EQ(fetchportal(record, "no_such_cursor"), nullptr);
    // endportal also ends the transaction begun above, which is why no END follows.
    endportal(record, "eportal");
    EXPECT_EQ(PQtransactionStatus(record->conn), PQTRANS_IDLE);
}

TEST_F(DbConn, RecordsAndHandles) {
    Tcl_Interp *ip = Tcl_CreateInterp();
    dbinfo *record = db_->open();
    strrpl(&record->password, "not-shown");
    strrpl(&record->query, "q");
    // A value other than zero, so that the 0 expected in the copy proves a reset.
    record->time = 77;
    record->writemode = REPLACE_HASH;
    std::snprintf(record->id.table, DBID_NAMELEN, "Props");
    // Copied as a string because the text is needed after the record is destroyed.
    const std::string handle = record->handle;
    EXPECT_EQ(handle.rfind("dbase", 0), 0u);
    EXPECT_EQ(Tcl_CheckDbHandle(ip, handle.c_str()), record);

    dbinfo *copy = default_dbinfo();
    copy_dbinfo(copy, record);
    // A copy starts without a connection; sharing one would let destroying either record close it
    // for the other.
    EXPECT_EQ(copy->conn, nullptr);
    EXPECT_EQ(copy->lofd, -1);
    EXPECT_EQ(copy->time, 0u);
    EXPECT_STRNE(copy->handle, record->handle);
    EXPECT_STREQ(copy->id.table, "Props");
    EXPECT_EQ(copy->writemode, REPLACE_HASH);
    EXPECT_STREQ(copy->query, "q");
    // Equal text at different addresses: each record owns its strings and can free them on its
    // own.
    EXPECT_NE(copy->query, record->query);
    EXPECT_NE(copy->id.dbhost, record->id.dbhost);
    EXPECT_STREQ(db_drop_table(copy, DROP_FILEX), "Fileformats");
    // An emptied table name falls back to the default and is not returned as it is.
    copy->drop[DROP_FILEX][0] = '\0';
    EXPECT_STREQ(db_drop_table(copy, DROP_FILEX), "Fileformats");
    destroy_dbinfo(copy);

    destroy_dbinfo(record);
    // Destroying a record withdraws its handle, so a script that kept the text gets an error and
    // not a stale pointer.
    EXPECT_EQ(Tcl_CheckDbHandle(ip, handle.c_str()), nullptr);
    EXPECT_EQ(std::string(Tcl_GetStringResult(ip)), "illegal dbase handle \"" + handle + "\"");
    Tcl_DeleteInterp(ip);
    EXPECT_STREQ(arcmode_string(1), "light");
    EXPECT_STREQ(arcmode_string(2), "heavy");
    EXPECT_STREQ(arcmode_string(7), "none");
}

TEST_F(DbConn, ServerFacts) {
    DbId id{};
    char *names = dbase_list(id, 0);
    ASSERT_NE(names, nullptr);
    // Tabs are put around both texts so that only a whole name matches; kvt_1 would otherwise be
    // found inside kvt_12.
    EXPECT_NE(("\t" + std::string(names) + "\t").find("\t" + db_->name() + "\t"), std::string::npos);
    free(names);
    char *owners = dbase_list(id, 1);
    ASSERT_NE(owners, nullptr);
    // The second argument asks for the owner after each name. The check expects the test database
    // to belong to the role postgres.
    EXPECT_NE(std::string(owners).find(db_->name() + "\tpostgres"), std::string::npos);
    free(owners);

    dbinfo *record = db_->open();
    RecordGuard guard{record};
    EXPECT_STREQ(accessmethod(record, nullptr), "heap");
    EXPECT_STREQ(accessmethod(record, " "), "heap");
    EXPECT_STREQ(accessmethod(record, "NULL"), "heap");
    // The method is given as its oid in text form, and 403 is btree in pg_am. An oid that is not
    // there gives an empty string, while null, blank and "NULL" all mean heap.
    EXPECT_STREQ(accessmethod(record, "403"), "btree");
    EXPECT_STREQ(accessmethod(record, "999999"), "");
}

// The record's own login is used when it names one; its password is never traced or logged.
TEST_F(DbConn, NamedLoginWithoutShowingThePassword) {
    const std::string role = db_->makeRole("login");
    char trace[] = "/tmp/kvttraceXXXXXX";
    const int fd = mkstemp(trace);
    ASSERT_GE(fd, 0);
    FILE *saved = globcontrol.tty_fp;
    // The trace stream is swapped for a temporary file; the old one is kept and put back before
    // the checks.
    globcontrol.tty_fp = fdopen(fd, "w");
    globcontrol.trace |= TRACE_DBASE;
    dbinfo *record = default_dbinfo();
    std::snprintf(record->id.database, DBID_NAMELEN, "%s", db_->name().c_str());
    strrpl(&record->user, role.c_str());
    strrpl(&record->password, "pa55-w0rd-secret");
    EXPECT_EQ(ensure_open_db(record, 0), 1);
    // current_user is what the server itself takes the login to be, so it shows that the name in
    // the record was really used.
    char *who = read_portalstring(dbcmd(record, "SELECT current_user AS u"), "u");
    EXPECT_EQ(std::string(who ? who : ""), role);
    free(who);
    destroy_dbinfo(record);
    globcontrol.trace &= ~TRACE_DBASE;
    // This flushes the trace and closes the descriptor from mkstemp as well.
    std::fclose(globcontrol.tty_fp);
    globcontrol.tty_fp = saved;
    const std::string text = slurp(trace);
    unlink(trace);
    // Without proof that something was traced, the absence of the password would mean nothing.
    EXPECT_NE(text.find("opening database"), std::string::npos);
    EXPECT_EQ(text.find("pa55-w0rd-secret"), std::string::npos);
}

// Literals read back byte for byte under both settings of standard_conforming_strings, and
// identifiers name exactly the object written, for texts built to break out of either.
TEST_F(DbConn, LiteralsAndIdentifiersHoldAnyText) {
    const char *const texts[] = {
        "plain", "it's", "''", "back\\slash", "\\'", "trailing\\", "semi;colon; DROP TABLE t; --",
        "x'); DROP TABLE t; --", "\"double\" quotes", "E'esc'", "$$dollar$$", "line\nbreak\ttab", "\xc3\xa9t\xc3\xa9",
    };
    dbinfo *record = db_->open();
    RecordGuard guard{record};
    // When the setting is off, a backslash in a plain literal is an escape, so a text ending in
    // one would swallow the closing quote. sqlText is not told the setting, so its literals must
    // hold under both.
    for (const char *setting : {"on", "off"}) {
        ASSERT_TRUE(kvor::db::run(record, std::string("SET standard_conforming_strings = ") + setting));
        for (const char *text : texts) {
            SCOPED_TRACE(std::string(setting) + ": " + text);
            char *back = read_portalstring(dbcmd(record, ("SELECT " + kvor::db::sqlText(text) + " AS v").c_str()), "v");
            ASSERT_NE(back, nullptr);
            EXPECT_STREQ(back, text);
            free(back);
        }
    }
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(kvor::db::run(record, "CREATE TABLE " + kvor::db::sqlName(text) + " (a int)"));
        // Exactly one relation with the raw text as its name shows that quoting neither changed
        // nor shortened it.
        EXPECT_EQ(db_->number("SELECT count(*) FROM pg_class WHERE relname = " + kvor::db::sqlText(text)), 1);
        ASSERT_TRUE(kvor::db::run(record, "DROP TABLE " + kvor::db::sqlName(text)));
    }
    // Several of the texts try to drop t, so its survival shows that none of them ran as a
    // statement.
    EXPECT_EQ(db_->number("SELECT count(*) FROM pg_class WHERE relname = 't'"), 1);
    // A zero byte (inside a text, or as Tcl writes it) makes the server refuse the statement.
    EXPECT_FALSE(kvor::db::run(record, "SELECT " + kvor::db::sqlText(std::string_view("a\0b", 3))));
    // The bytes C0 80 are Tcl's form of a zero and not valid UTF-8. The literal is split because
    // the b would otherwise be read as part of the hex escape.
    EXPECT_FALSE(kvor::db::run(record, "SELECT " + kvor::db::sqlText("a\xc0\x80" "b")));
    EXPECT_FALSE(kvor::db::run(record, "CREATE TABLE " + kvor::db::sqlName(std::string_view("t\0x", 3)) + " (a int)"));
}

}  // namespace
