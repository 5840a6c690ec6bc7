// A throw-away database on the shared PostgreSQL server for one test program: created with a name
// of its own (the process id and a counter), set up with the project's schema, and dropped with
// the roles it made. A direct libpq connection as the administrator checks what the code did.
#ifndef KVOR_TESTS_PGTESTDB_H
#define KVOR_TESTS_PGTESTDB_H

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kvor.h"

namespace kvor_test {

// Starts the core once (user, host and mail facts the store writes into its rows).
inline void startCore() {
    static bool started = false;
    if (started) return;
    started = true;
    static char name[] = "test_db";
    char *argv[] = {name, nullptr};
    TSinit(name, 1, argv, 0);
}

class TestDatabase {
public:
    // Whether a server is configured for the tests (PGHOST or PGPORT set) and answers.
    static bool available() {
        if (!std::getenv("PGHOST") && !std::getenv("PGPORT")) return false;
        PGconn *c = PQconnectdb("dbname=postgres connect_timeout=5");
        const bool ok = PQstatus(c) == CONNECTION_OK;
        PQfinish(c);
        return ok;
    }

    explicit TestDatabase(bool withSchema = true) {
        static int counter = 0;
        name_ = "kvt" + std::to_string(getpid()) + "_" + std::to_string(++counter);
        server_ = PQconnectdb("dbname=postgres connect_timeout=5");
        if (PQstatus(server_) != CONNECTION_OK) {
            ADD_FAILURE() << "no server: " << PQerrorMessage(server_);
            return;
        }
        PQsetNoticeProcessor(server_, quiet, nullptr);
        serverExec("CREATE DATABASE " + name_);
        conn_ = PQconnectdb(("dbname=" + name_).c_str());
        PQsetNoticeProcessor(conn_, quiet, nullptr);
        if (withSchema) exec(schemaText());
    }
    ~TestDatabase() {
        PQfinish(conn_);
        if (!server_) return;
        serverExec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        for (const auto &r : roles_) serverExec("DROP ROLE IF EXISTS " + r);
        PQfinish(server_);
    }
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    const std::string &name() const { return name_; }
    PGconn *conn() const { return conn_; }
    // Connects again after the server was restarted.
    void reconnect() {
        PQreset(server_);
        PQreset(conn_);
    }

    // A login role of its own (the tag may hold any characters), dropped with the database.
    std::string makeRole(const std::string &tag) {
        std::string role = "kvtr" + std::to_string(getpid()) + "_" + tag;
        serverExec("DROP ROLE IF EXISTS " + quoted(role));
        serverExec("CREATE ROLE " + quoted(role) + " LOGIN");
        roles_.push_back(quoted(role));
        return role;
    }
    // A role the code under test makes, dropped with the database (its name as makeRole forms it).
    std::string adoptRole(const std::string &tag) {
        std::string role = "kvtr" + std::to_string(getpid()) + "_" + tag;
        serverExec("DROP ROLE IF EXISTS " + quoted(role));
        roles_.push_back(quoted(role));
        return role;
    }
    static std::string quoted(const std::string &name) {
        std::string q = "\"";
        for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    }

    // Runs statements as the administrator; a failure fails the test.
    void exec(const std::string &sql) {
        PGresult *r = PQexec(conn_, sql.c_str());
        const ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
        PQclear(r);
    }
    // The first value of a query ("<null>" for SQL NULL, "" without rows).
    std::string value(const std::string &sql) {
        PGresult *r = PQexec(conn_, sql.c_str());
        std::string out;
        if (PQresultStatus(r) != PGRES_TUPLES_OK)
            ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
        else if (PQntuples(r) > 0)
            out = PQgetisnull(r, 0, 0) ? "<null>" : PQgetvalue(r, 0, 0);
        PQclear(r);
        return out;
    }
    long number(const std::string &sql) { return std::atol(value(sql).c_str()); }

    // A connection record for this database, opened (user: another login).
    dbinfo *open(const char *user = nullptr) {
        dbinfo *record = default_dbinfo();
        if (!record) return nullptr;
        std::snprintf(record->id.database, DBID_NAMELEN, "%s", name_.c_str());
        if (user) strrpl(&record->user, user);
        EXPECT_EQ(ensure_open_db(record, 0), 1) << name_;
        return record;
    }

    static std::string schemaText() {
        std::ifstream in(std::string(KVOR_TEST_SOURCE_DIR) + "/../core/db/schema.sql");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    static void quiet(void *, const char *) {}
    void serverExec(const std::string &sql) {
        PGresult *r = PQexec(server_, sql.c_str());
        if (PQresultStatus(r) != PGRES_COMMAND_OK) ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
        PQclear(r);
    }

    std::string name_;
    PGconn *server_ = nullptr;
    PGconn *conn_ = nullptr;
    std::vector<std::string> roles_;
};

// Destroys a connection record at the end of a scope.
struct RecordGuard {
    dbinfo *record;
    ~RecordGuard() { destroy_dbinfo(record); }
};

}  // namespace kvor_test

#define KVOR_REQUIRE_SERVER()                                                                                    \
    do {                                                                                                         \
        if (!kvor_test::TestDatabase::available())                                                               \
            GTEST_SKIP() << "no PostgreSQL server reachable (set PGHOST, PGPORT, PGUSER)";                        \
    } while (0)

namespace kvor_test {

// A test with a database of its own and a connection record open on it.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        KVOR_REQUIRE_SERVER();
        startCore();
        db_ = std::make_unique<TestDatabase>();
        record_ = db_->open();
        ASSERT_TRUE(record_);
    }
    void TearDown() override { destroy_dbinfo(record_); }

    std::unique_ptr<TestDatabase> db_;
    dbinfo *record_ = nullptr;
};

}  // namespace kvor_test

#endif
