// Field queries over a structure-database (tbase) file of 100,000 records (the 1,000 molecules of
// the peer sample written 100 times): one field of every record read and compared, from the record
// directories (a string field) and from a cluster (an integer field), without decoding records;
// and the same two queries as molfile scan commands.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_tcl.h"
#include "io/tstbase.h"
#include "kvor.h"

namespace {

// Sets the number of records written, the bounds of the query loops and the item counts, so these
// stay in step.
constexpr long kRecords = 100000;

// Looks a definition up by name: the PropCode argument carries the address of the text instead of
// a numeric id.
PropStaticP def(const char *name) { return TSgetPropDefinition(reinterpret_cast<PropCode>(const_cast<char *>(name)), 1); }

// Reads the sample into memory, writes it repeatedly into one file and frees the ensembles after
// closing it. The directory lives as long as the object.
struct Db {
    std::string dir, path;
    Db() {
        char templ[] = "/tmp/kvortbbenchXXXXXX";
        dir = mkdtemp(templ);
        path = dir + "/bench.tvd";
        std::vector<EnsP> ens;
        const std::string sd = std::string(KVOR_BENCH_SHARED_DIR) + "/data/peers/rdkit/Regress/Data/mols.1000.sdf.gz";
        FileInfo *in = TSopenFile(sd.c_str(), "r", nullptr, 0, nullptr);
        // A sample that did not open leaves the list empty; ep is cleared before each read.
        for (EnsP ep = nullptr; in && TSnextRecord(in, nullptr, nullptr, nullptr, &ep, nullptr); ep = nullptr) ens.push_back(ep);
        if (in) TScloseFile(in, 1);
        FileInfo *fi = TSopenFile(path.c_str(), "w", nullptr, 0, nullptr);
        fi->writehint.sizehint = kRecords + 1;
        // The layout is set before the first record. The two field benchmarks depend on it:
        // E_NATOMS is in a cluster, E_NAME is not.
        TSupdateTbaseFields(fi, "{E_NAME nocase|chop} {E_NATOMS cluster} E_HASHY structure", nullptr);
        TSsetTbaseHeaderUpdate(fi, 0);
        // The index wraps round: with 1,000 ensembles, i = 1000 takes ens[0] again, so records 1
        // and 1001 hold the same molecule. The test for an empty list also prevents a modulo by
        // zero.
        for (long i = 0; i < kRecords && !ens.empty(); ++i) TSwriteRecord(fi, nullptr, nullptr, ens[i % ens.size()]);
        TScloseFile(fi, 1);
        for (EnsP ep : ens) TSdestroyEns(ep, nullptr);
    }
    ~Db() { std::filesystem::remove_all(dir); }
};

// Built at the first call and shared by the benchmarks here, which call it before their timed
// loops; removed at program exit.
Db &db() {
    static Db d;
    return d;
}

void BM_FieldQueryDirectory(benchmark::State &state) {
    FileInfo *fi = TSopenFile(db().path.c_str(), "r", nullptr, 0, nullptr);
    const int fx = TSfindTbaseField(fi, "E_NAME");
    PropStaticP ps = def("E_NAME");
    long hits = 0;
    for (auto _ : state) {
        // Record numbers start at 1, so the last one is kRecords itself.
        for (long r = 1; r <= kRecords; ++r) {
            PropValue v = pv_null;
            if (TSextractPropValue(fi, r, fx, &v, 1, ps, 1, -1, nullptr) == 1) {
                hits += v.s && strcmp(v.s, "BENZENE") == 0;
                // The extracted string belongs to the caller, and a null pointer is harmless here.
                free(v.s);
            }
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kRecords);
    TScloseFile(fi, 1);
}
BENCHMARK(BM_FieldQueryDirectory)->Unit(benchmark::kMillisecond);

void BM_FieldQueryCluster(benchmark::State &state) {
    FileInfo *fi = TSopenFile(db().path.c_str(), "r", nullptr, 0, nullptr);
    const int fx = TSfindTbaseField(fi, "E_NATOMS");
    PropStaticP ps = def("E_NATOMS");
    long hits = 0;
    for (auto _ : state) {
        for (long r = 1; r <= kRecords; ++r) {
            PropValue v = pv_null;
            // An integer needs no freeing; the comparison adds 0 or 1, so 21 atoms count and 20 do
            // not.
            if (TSextractPropValue(fi, r, fx, &v, 1, ps, 0, -1, nullptr) == 1) hits += v.l > 20;
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kRecords);
    TScloseFile(fi, 1);
}
BENCHMARK(BM_FieldQueryCluster)->Unit(benchmark::kMillisecond);

// With open set the file is opened once, before the timing, and scanned through its handle;
// otherwise every scan opens it by name.
void scanCount(benchmark::State &state, const char *query, bool open = false) {
    Tcl_Interp *ip = benchInterp("bench_tbase");
    std::string file = db().path;
    if (open) {
        if (Tcl_Eval(ip, ("molfile open " + file).c_str()) != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(ip));
            return;
        }
        // The result of the open command is the handle. It is copied here because the next
        // Tcl_Eval replaces the interpreter's result, and it then stands in the scan command where
        // the file name would.
        file = Tcl_GetStringResult(ip);
    }
    // The braces keep a query with spaces together as one Tcl word.
    const std::string cmd = "molfile scan " + file + " {" + query + "} count";
    for (auto _ : state) {
        if (Tcl_Eval(ip, cmd.c_str()) != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(ip));
            // Leaves only the loop, so a handle opened above is still closed below.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    if (open) Tcl_Eval(ip, ("molfile close " + file).c_str());
}

void BM_ScanNameField(benchmark::State &state) { scanCount(state, "E_NAME == BENZENE"); }
void BM_ScanNameFieldOpenFile(benchmark::State &state) { scanCount(state, "E_NAME == BENZENE", true); }
BENCHMARK(BM_ScanNameFieldOpenFile)->Unit(benchmark::kMillisecond);
void BM_ScanAtomCountCluster(benchmark::State &state) { scanCount(state, "E_NATOMS <= 40"); }
BENCHMARK(BM_ScanNameField)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanAtomCountCluster)->Unit(benchmark::kMillisecond);

}  // namespace
