// Stores interrupted by the server: while the sample ensembles are stored (appended, or replaced by
// name in a transaction), a second connection kills the writer's server process at random moments,
// twenty times. Afterwards the table holds exactly the rows the writes reported, each reads back
// whole, and no large object is left over.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "db/ens_fixture.h"
#include "support/pgtestdb.h"

using kvor_test::TestDatabase;
using namespace ens_test;

namespace {

constexpr int kKills = 20;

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
    const long inObjects = db.number("SELECT count(*) FROM \"Molecules\" WHERE structure <> 0");
    EXPECT_EQ(db.number("SELECT count(*) FROM pg_largeobject_metadata"), inObjects);
    EXPECT_EQ(db.number("SELECT count(*) FROM tvx_lo"), inObjects);
    for (const auto &[oid, hash] : stored) {
        EnsP back = TSretrieveEns(record, "Molecules", 1, oid, nullptr, nullptr, 0, 0);
        ASSERT_TRUE(back) << oid;
        EXPECT_EQ(text(back, "E_HASHY"), hash);
        TSdestroyEns(back, nullptr);
    }
    destroyAll(list);
}

}  // namespace
