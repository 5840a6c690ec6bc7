// Storing and retrieving ensembles in the relational store on the PostgreSQL server named by PGHOST,
// PGPORT and PGUSER: the 1,000 ensembles of the sample SD file stored with five property columns
// (their values computed beforehand), and read back by their E_HASHY. Makes and drops a database of
// its own, or uses the one KVOR_BENCH_DB names (kept, for dbstore_vs_copy.sh).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_dbserver.h"
#include "db/dbsql.h"
#include "kvor.h"

namespace {

// Times writing a fixed set of ensembles to the relational store and fetching them back one at a
// time. A single Store, built on first use and shared by both benchmarks, opens the database, adds
// these columns, and loads the sample file with its values and hashes already computed. Writing
// starts from an emptied table in each iteration; reading uses the rows left there, or fills the
// table itself when too few are present.
constexpr const char *kColumns = "E_FORMULA E_WEIGHT E_NATOMS E_CHARGE E_NMOLECULES";

struct Store {
    // Declared first and so destroyed last: ~Store gives up the record before BenchDatabase drops
    // the database.
    BenchDatabase db{"bench_dbstore"};
    dbinfo *record = nullptr;
    std::vector<EnsP> ensembles;
    std::vector<std::string> hashes;
    bool ok = false;

    // Any early return leaves ok false, and both benchmarks then report an error instead of
    // running.
    Store() {
        if (!db.ok || !(record = db.open("Molecules")) || !add_db_fields(record, kColumns, nullptr)) return;
        const std::string path = std::string(KVOR_BENCH_SHARED_DIR) + "/data/peers/rdkit/Regress/Data/mols.1000.sdf.gz";
        FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
        if (!fi) return;
        for (;;) {
            EnsP ep = nullptr;
            if (!TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr)) {
                if (ep) TSdestroyEns(ep, nullptr);
                // A failed read ends the loop only at the end of the data; otherwise the bad
                // record is passed over and reading goes on.
                if (fi->status.eor == EOR_DATASET || fi->status.eof) break;
                continue;
            }
            // The values the columns take, computed before any timing.
            for (const char *p : {"E_NAME", "E_HASHY", "E_HASHSY", "E_FORMULA", "E_WEIGHT", "E_NATOMS", "E_CHARGE",
                                  "E_NMOLECULES"})
                TSneed(reinterpret_cast<PropCode>(const_cast<char *>(p)), ep, 0, nullptr, nullptr);
            PropAccess pac;
            char hash[40] = "";
            if (TSneed(reinterpret_cast<PropCode>(const_cast<char *>("E_HASHY")), ep, 0, nullptr, &pac))
                TSpropValueToString(hash, sizeof hash, &pac, reinterpret_cast<ChemobjP>(ep), 0, 0, -1);
            ensembles.push_back(ep);
            // Pushed even when the hash is empty, so hashes[i] belongs to ensembles[i].
            hashes.push_back(hash);
        }
        TScloseFile(fi, 1);
        ok = ensembles.size() == 1000;
    }
    ~Store() {
        for (EnsP ep : ensembles) TSdestroyEns(ep, nullptr);
        destroy_dbinfo(record);
    }
    // Large objects do not vanish with the rows that refer to them, so they are unlinked
    // separately. This covers the whole database, including one named by KVOR_BENCH_DB.
    void empty() {
        PQclear(dbcmd(record, "DELETE FROM \"Molecules\""));
        PQclear(dbcmd(record, "SELECT lo_unlink(oid) FROM pg_largeobject_metadata"));
        PQclear(dbcmd(record, "DELETE FROM tvx_lo"));
    }
};

Store &store() {
    static Store s;
    return s;
}

void BM_StoreSampleFile(benchmark::State &state) {
    Store &s = store();
    if (!s.ok) return state.SkipWithError("no server or no sample file");
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, later iterations would append to a growing table and store duplicates.
        s.empty();
        state.ResumeTiming();
        for (EnsP ep : s.ensembles)
            if (!TSwriteEnsToDatabase(s.record, ep, "Molecules", APPEND, nullptr, 1, nullptr))
                return state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.ensembles.size()));
}
// Wall-clock time is used because much of the work happens in the server, which this process's CPU
// time does not include.
BENCHMARK(BM_StoreSampleFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RetrieveByHash(benchmark::State &state) {
    Store &s = store();
    if (!s.ok) return state.SkipWithError("no server or no sample file");
    // Covers a run where the store benchmark was filtered out. A partly filled table, say 400
    // rows, is emptied first so that no ensemble is stored twice.
    if (table_size(s.record, "Molecules", 1) < static_cast<long>(s.ensembles.size())) {
        s.empty();
        for (EnsP ep : s.ensembles) TSwriteEnsToDatabase(s.record, ep, "Molecules", APPEND, nullptr, 1, nullptr);
    }
    for (auto _ : state) {
        // Two steps per ensemble: the hash is looked up to get the row's oidcopy, then the
        // ensemble is fetched by that number. LIMIT 1 settles equal hashes.
        for (const std::string &hash : s.hashes) {
            int found = 0;
            const long oid = read_portallong(
                dbcmd(s.record, ("SELECT oidcopy FROM \"Molecules\" WHERE \"E_HASHY\" = " + kvor::db::sqlText(hash) +
                                 " LIMIT 1").c_str()),
                "oidcopy", &found);
            EnsP ep = found ? TSretrieveEns(s.record, "Molecules", 1, static_cast<uint32_t>(oid), nullptr, nullptr, 0, 0)
                            : nullptr;
            if (!ep) return state.SkipWithError("read failed");
            TSdestroyEns(ep, nullptr);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.hashes.size()));
}
BENCHMARK(BM_RetrieveByHash)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
