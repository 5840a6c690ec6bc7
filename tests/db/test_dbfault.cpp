// Stores interrupted by the server: while the sample ensembles are stored (appended, or replaced by
// name in a transaction), a second connection kills the writer's server process at random moments,
// twenty times. Afterwards the table holds exactly the rows the writes reported, each reads back
// whole, and no large object is left over. A server of the test's own is also stopped at random
// moments of a store and started again.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "db/ens_fixture.h"
#include "support/loopback.h"
#include "support/pgtestdb.h"

using kvor_test::TestDatabase;
using namespace ens_test;

namespace {

constexpr int kKills = 20;

// No large object without its row, and every row reported stored reads back with its hash code.
void expectStoredWhole(TestDatabase &db, dbinfo *record, const std::map<uint32_t, std::string> &stored) {
    const long inObjects = db.number("SELECT count(*) FROM \"Molecules\" WHERE structure <> 0");
    EXPECT_EQ(db.number("SELECT count(*) FROM pg_largeobject_metadata"), inObjects);
    EXPECT_EQ(db.number("SELECT count(*) FROM tvx_lo"), inObjects);
    for (const auto &[oid, hash] : stored) {
        EnsP back = TSretrieveEns(record, "Molecules", 1, oid, nullptr, nullptr, 0, 0);
        ASSERT_TRUE(back) << oid;
        EXPECT_EQ(text(back, "E_HASHY"), hash);
        TSdestroyEns(back, nullptr);
    }
}

TEST(DbFault, KilledServerProcessesLoseNothing) {
    KVOR_REQUIRE_SERVER();
    kvor_test::startCore();
    TestDatabase db;
    dbinfo *record = db.open();
    ASSERT_TRUE(record);
    kvor_test::RecordGuard guard{record};
    std::vector<EnsP> list = sampleEnsembles();
    ASSERT_EQ(list.size(), 1000u);

    std::atomic<int> backend{PQbackendPID(record->conn)};
    std::atomic<int> kills{0};
    std::atomic<bool> stop{false};
    std::thread killer([&] {
        PGconn *admin = PQconnectdb(("dbname=" + db.name()).c_str());
        std::mt19937 random(20240611u);
        std::uniform_int_distribution<int> pause(15, 60);
        while (kills < kKills && !stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            const std::string sql = "SELECT pg_terminate_backend(" + std::to_string(backend.load()) + ")";
            PGresult *r = PQexec(admin, sql.c_str());
            if (PQresultStatus(r) == PGRES_TUPLES_OK && *PQgetvalue(r, 0, 0) == 't') ++kills;
            PQclear(r);
        }
        PQfinish(admin);
    });

    std::map<uint32_t, std::string> stored;  // row and hash code of what was reported stored
    long failed = 0;
    testing::internal::CaptureStderr();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (size_t pass = 0; (pass < 1 || kills < kKills) && std::chrono::steady_clock::now() < deadline; ++pass)
        for (size_t i = 0; i < list.size(); ++i) {
            if (!ensure_open_db(record, 0)) {
                ++failed;
                continue;
            }
            backend = PQbackendPID(record->conn);
            const int mode = i % 2 ? REPLACE_NAME : APPEND;
            const uint32_t oid = TSwriteEnsToDatabase(record, list[i], "Molecules", mode, nullptr, 1, nullptr);
            if (oid)
                stored[oid] = text(list[i], "E_HASHY");
            else
                ++failed;
        }
    stop = true;
    killer.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kills, kKills);
    EXPECT_GT(failed, 0);

    ASSERT_EQ(ensure_open_db(record, 0), 1);
    EXPECT_EQ(db.number("SELECT count(*) FROM \"Molecules\""), static_cast<long>(stored.size()));
    expectStoredWhole(db, record, stored);
    destroyAll(list);
}

// A PostgreSQL cluster of the test's own on a free loopback port, made in a temporary directory
// (as the postgres user when the test runs as root) and removed with it. The port lies below the
// range the kernel takes the client ends of connections from: one from that range could be taken
// by any connection made while the server is stopped, and the restart then fails (it did once in
// some hundreds of runs beside other tests).
class PrivateServer {
public:
    bool start() {
        const std::string bin = "/usr/lib/postgresql/15/bin";
        if (access((bin + "/initdb").c_str(), X_OK) != 0) return false;
        char dir[] = "/tmp/kvtpgXXXXXX";
        if (!mkdtemp(dir)) return false;
        root_ = dir;
        as_ = "";
        if (geteuid() == 0) {
            if (std::system(("chown postgres:postgres " + root_ + " 2>/dev/null").c_str()) != 0) return false;
            as_ = "runuser -u postgres -- ";
        }
        ctl_ = as_ + bin + "/pg_ctl -D " + root_ + "/data -l " + root_ + "/server.log -w -t 60 ";
        if (!run(as_ + bin + "/initdb -D " + root_ + "/data -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync"))
            return false;
        // (another server may take a port between its test and the start: another one is tried)
        for (int tries = 0; tries < 4; ++tries) {
            port_ = freePort();
            options_ = "-o '-p " + std::to_string(port_) + " -k " + root_ +
                       " -c listen_addresses=127.0.0.1 -c fsync=off' ";
            if (port_ && resume()) return true;
        }
        return false;
    }
    // The server ends at once, as when its machine fails: no client is told, nothing is flushed.
    bool stopNow() { return run(ctl_ + "-m immediate stop"); }
    bool resume() { return run(ctl_ + options_ + "start"); }
    int port() const { return port_; }
    ~PrivateServer() {
        if (root_.empty()) return;
        run(ctl_ + "-m fast stop");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    static bool run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
    // A loopback port from 1024 up to the start of the kernel's range for the client ends of
    // connections that nothing holds now; 0 when none is found.
    static int freePort() {
        int low = 32768;
        if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
            if (std::fscanf(f, "%d", &low) != 1) low = 32768;
            std::fclose(f);
        }
        if (low <= 1025) return 0;
        static std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<int> pick(1024, low - 1);
        for (int tries = 0; tries < 64; ++tries) {
            int port = pick(random);
            const int fd = kvor_test::loopback_listener(&port);
            if (fd < 0) continue;
            close(fd);
            return port;
        }
        return 0;
    }
    std::string root_, as_, ctl_, options_;
    int port_ = 0;
};

// Sets an environment variable for a scope.
struct ScopedEnv {
    std::string name, old;
    bool had;
    ScopedEnv(const char *n, const std::string &value) : name(n), had(std::getenv(n) != nullptr) {
        if (had) old = std::getenv(n);
        setenv(n, value.c_str(), 1);
    }
    ~ScopedEnv() { had ? setenv(name.c_str(), old.c_str(), 1) : unsetenv(name.c_str()); }
};

// A connection record for the database on a server of the test's own (not yet opened).
dbinfo *recordOn(const PrivateServer &server, const TestDatabase &db) {
    dbinfo *record = default_dbinfo();
    if (!record) return nullptr;
    std::snprintf(record->id.database, DBID_NAMELEN, "%s", db.name().c_str());
    strrpl(&record->id.dbhost, "127.0.0.1");
    record->id.dbport = server.port();
    return record;
}

// A store that finds the server gone since the connection's last statement: its first write is
// the one that fails. A new row goes out in one pipelined write (which libpq answers, when the
// ensemble is small, with the lost connection as the result of its first command while it keeps
// the connection's status good and its pipeline open); a row found by name is looked up in a
// transaction first. The store reports failure and leaves nothing, and the connection counts as
// lost, so that the record connects anew once the server is back: what was stored before reads
// back whole, and the next store stands.
TEST(DbFault, AStoreMeetingAStoppedServerLeavesTheRecordReconnectable) {
    PrivateServer server;
    if (!server.start()) GTEST_SKIP() << "no PostgreSQL cluster of the test's own could be started";
    kvor_test::startCore();
    std::vector<EnsP> list = sampleEnsembles(2);  // kept in large objects
    for (const char *smiles : {"CCO", "CCN", "CCC"}) {
        list.push_back(fromSmiles(smiles));  // kept in the row's blob
        setText(list.back(), "E_NAME", smiles);
    }
    {
        ScopedEnv host("PGHOST", "127.0.0.1"), port("PGPORT", std::to_string(server.port()));
        TestDatabase db;
        std::map<uint32_t, std::string> stored;
        struct Case {
            const char *what;
            EnsP ep;
            int mode;
            bool inObject;
        };
        const Case cases[] = {{"a new row, in the blob", list[2], APPEND, false},
                              {"a new row, in a large object", list[0], APPEND, true},
                              {"a row replaced by name, in the blob", list[3], REPLACE_NAME, false},
                              {"a row replaced by name, in a large object", list[1], REPLACE_NAME, true}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // A record of its own: a connection that has taken only its first statements.
            dbinfo *record = recordOn(server, db);
            ASSERT_TRUE(record);
            kvor_test::RecordGuard guard{record};
            ASSERT_EQ(ensure_open_db(record, 0), 1);
            EnsP before = list[4];
            const uint32_t oid = TSwriteEnsToDatabase(record, before, "Molecules", APPEND, nullptr, 1, nullptr);
            ASSERT_NE(oid, 0u);
            stored[oid] = text(before, "E_HASHY");

            ASSERT_TRUE(server.stopNow());
            testing::internal::CaptureStderr();
            EXPECT_EQ(TSwriteEnsToDatabase(record, c.ep, "Molecules", c.mode, nullptr, 1, nullptr), 0u);
            testing::internal::GetCapturedStderr();
            // Either out of pipeline mode or known as lost.
            EXPECT_TRUE(PQstatus(record->conn) != CONNECTION_OK || PQpipelineStatus(record->conn) == PQ_PIPELINE_OFF);

            ASSERT_TRUE(server.resume());
            db.reconnect();
            ASSERT_EQ(ensure_open_db(record, 0), 1);
            EXPECT_EQ(db.number("SELECT count(*) FROM \"Molecules\""), static_cast<long>(stored.size()));
            expectStoredWhole(db, record, stored);
            uint32_t lo = 0;
            const uint32_t later = TSwriteEnsToDatabase(record, c.ep, "Molecules", c.mode, nullptr, 1, &lo);
            ASSERT_NE(later, 0u);
            EXPECT_EQ(lo != 0, c.inObject);
            stored[later] = text(c.ep, "E_HASHY");
            expectStoredWhole(db, record, stored);
        }
    }
    destroyAll(list);
}

TEST(DbFault, StoppedServerLosesNothing) {
    PrivateServer server;
    if (!server.start()) GTEST_SKIP() << "no PostgreSQL cluster of the test's own could be started";
    kvor_test::startCore();
    std::vector<EnsP> list = sampleEnsembles(300);
    std::set<std::string> hashes;
    for (EnsP ep : list) hashes.insert(text(ep, "E_HASHY"));

    std::map<uint32_t, std::string> stored;  // row and hash code of what was reported stored
    constexpr int kStops = 3;
    {
        ScopedEnv host("PGHOST", "127.0.0.1"), port("PGPORT", std::to_string(server.port()));
        TestDatabase db;
        dbinfo *record = recordOn(server, db);
        ASSERT_TRUE(record);
        kvor_test::RecordGuard guard{record};
        ASSERT_EQ(ensure_open_db(record, 0), 1);

        std::mt19937 random(20240612u);
        std::uniform_int_distribution<int> pause(30, 400);
        testing::internal::CaptureStderr();
        for (int stop = 0; stop < kStops; ++stop) {
            std::atomic<bool> stopped{false};
            std::thread stopper([&, wait = pause(random)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(wait));
                EXPECT_TRUE(server.stopNow());
                stopped = true;
            });
            long failedAfterStop = 0;
            for (size_t i = 0; failedAfterStop == 0; i = (i + 1) % list.size()) {
                const bool late = stopped;
                const int mode = i % 2 ? REPLACE_NAME : APPEND;
                const uint32_t oid = ensure_open_db(record, 0)
                                         ? TSwriteEnsToDatabase(record, list[i], "Molecules", mode, nullptr, 1, nullptr)
                                         : 0;
                if (oid)
                    stored[oid] = text(list[i], "E_HASHY");
                else if (late)
                    ++failedAfterStop;
            }
            stopper.join();
            ASSERT_TRUE(server.resume());
            db.reconnect();
            ASSERT_EQ(ensure_open_db(record, 0), 1);
        }
        testing::internal::GetCapturedStderr();

        // A write under way when the server stopped may stand (it reported failure): at most one
        // row per stop more than reported, and every row reads back whole.
        const long rows = db.number("SELECT count(*) FROM \"Molecules\"");
        EXPECT_GE(rows, static_cast<long>(stored.size()));
        EXPECT_LE(rows, static_cast<long>(stored.size()) + kStops);
        expectStoredWhole(db, record, stored);
        PGresult *all = PQexec(db.conn(), "SELECT oid FROM \"Molecules\" ORDER BY oid");
        for (int r = 0; r < PQntuples(all); ++r) {
            const auto oid = static_cast<uint32_t>(std::strtoul(PQgetvalue(all, r, 0), nullptr, 10));
            if (stored.count(oid)) continue;
            EnsP back = TSretrieveEns(record, "Molecules", 1, oid, nullptr, nullptr, 0, 0);
            ASSERT_TRUE(back) << oid;
            EXPECT_TRUE(hashes.count(text(back, "E_HASHY"))) << oid;
            TSdestroyEns(back, nullptr);
        }
        PQclear(all);
    }
    destroyAll(list);
}

}  // namespace
