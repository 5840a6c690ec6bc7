// Table facts and statements of the relational store on the PostgreSQL server named by PGHOST,
// PGPORT and PGUSER: a cached table fact against the catalogue join it saves, and dbcmd against a
// bare libpq call of the same statement (the server's own round trip). Makes and drops a database
// of its own with 40 registered tables.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_dbserver.h"
#include "kvor.h"

namespace {

struct Server {
    BenchDatabase db{"bench_dbcache"};
    dbinfo *record = nullptr;
    bool ok = false;

    Server() {
        if (!db.ok) return;
        db.exec("DO $$ BEGIN FOR i IN 0..39 LOOP EXECUTE format('CREATE TABLE %I (oid oid, a int)', 'T' || i); "
                "INSERT INTO tvx_ctl (relname, tabletype) VALUES ('T' || i, 1); END LOOP; END $$");
        record = db.open(nullptr);
        ok = record != nullptr;
    }
    ~Server() { destroy_dbinfo(record); }
};

Server &server() {
    static Server s;
    return s;
}

void BM_TableTypeCached(benchmark::State &state) {
    Server &s = server();
    if (!s.ok) return state.SkipWithError("no server");
    for (int i = 0; i < 40; ++i) table_type(s.record, ("T" + std::to_string(i)).c_str());
    for (auto _ : state) benchmark::DoNotOptimize(table_type(s.record, "T17"));
}
BENCHMARK(BM_TableTypeCached);

void BM_TableTypeFromCatalogue(benchmark::State &state) {
    Server &s = server();
    if (!s.ok) return state.SkipWithError("no server");
    for (auto _ : state) {
        TSflushDbTableCache(nullptr, nullptr);
        benchmark::DoNotOptimize(table_type(s.record, "T17"));
    }
}
BENCHMARK(BM_TableTypeFromCatalogue);

// The same catalogue join sent with libpq alone.
void BM_CatalogueJoinBareLibpq(benchmark::State &state) {
    Server &s = server();
    if (!s.ok) return state.SkipWithError("no server");
    const char *sql = "SELECT pg_get_userbyid(C.relowner), C.reltuples, C.relacl, S.tabletype, S.protected, S.logged, "
                      "S.memo FROM tvx_ctl S, pg_class C WHERE S.relname = 'T17' AND C.relname = 'T17' AND "
                      "pg_table_is_visible(C.oid)";
    for (auto _ : state) PQclear(PQexec(s.record->conn, sql));
}
BENCHMARK(BM_CatalogueJoinBareLibpq);

void BM_DbcmdSelect(benchmark::State &state) {
    Server &s = server();
    if (!s.ok) return state.SkipWithError("no server");
    for (auto _ : state) PQclear(dbcmd(s.record, " SELECT 1 "));
}
BENCHMARK(BM_DbcmdSelect);

void BM_BareLibpqSelect(benchmark::State &state) {
    Server &s = server();
    if (!s.ok) return state.SkipWithError("no server");
    for (auto _ : state) PQclear(PQexec(s.record->conn, "SELECT 1"));
}
BENCHMARK(BM_BareLibpqSelect);

}  // namespace
