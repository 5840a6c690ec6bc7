// molfile scan over the 1,000 molecules of mols.1000.sdf.gz (decompressed into a temporary file
// per benchmark): a property condition, a substructure search, and the substructure search behind a
// pre-filter on the atom count. Items are records examined.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_tcl.h"

namespace {

// The molecules in a temporary file of this process; removed by the caller.
std::string writeSdFile() {
    std::string p = "/tmp/bench_scan_" + std::to_string(getpid()) + ".sdf";
    std::string cmd = std::string("zcat ") + KVOR_BENCH_SHARED_DIR + "/data/peers/rdkit/Regress/Data/mols.1000.sdf.gz > " + p;
    if (std::system(cmd.c_str()) != 0) {
        std::remove(p.c_str());
        return "";
    }
    return p;
}

void scan(benchmark::State &state, const char *query) {
    Tcl_Interp *ip = benchInterp("bench_scan");
    const std::string path = writeSdFile();
    if (path.empty()) {
        state.SkipWithError("mols.1000.sdf.gz not found");
        return;
    }
    const std::string cmd = "molfile scan " + path + " {" + query + "} count";
    for (auto _ : state) {
        if (Tcl_Eval(ip, cmd.c_str()) != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(ip));
            break;
        }
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_ScanAll(benchmark::State &state) { scan(state, "all"); }
void BM_ScanProperty(benchmark::State &state) { scan(state, "E_NATOMS <= 40"); }
void BM_ScanSubstructure(benchmark::State &state) { scan(state, "structure >= c1ccccc1"); }
void BM_ScanPrefilteredSubstructure(benchmark::State &state) {
    scan(state, "and {E_NATOMS <= 40} {structure >= c1ccccc1}");
}

BENCHMARK(BM_ScanAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanProperty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSubstructure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanPrefilteredSubstructure)->Unit(benchmark::kMillisecond);

}  // namespace
