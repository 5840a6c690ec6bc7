// molfile scan over the 1,000 molecules of mols.1000.sdf.gz (decompressed into a temporary file
// per benchmark): a property condition, a substructure search, and the substructure search behind a
// pre-filter on the atom count; the last two also over a structure-database (tbase) file of the
// molecules that stores the atom count in a cluster and the screens. Items are records examined.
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

// The molecules of the SD file written into a tbase file beside it; its name, or "" on failure.
std::string writeTbaseFile(Tcl_Interp *ip, const std::string &sd) {
    const std::string db = sd + ".tvd";
    const std::string script = "set in [molfile open " + sd + "]; set out [molfile open " + db +
                               " w]; molfile set $out fieldnames {E_HASHY {E_NATOMS cluster} E_SCREEN structure}; "
                               "while {![catch {molfile read $in} e]} {molfile write $out $e; ens delete $e}; "
                               "molfile close $in $out";
    return Tcl_Eval(ip, script.c_str()) == TCL_OK ? db : "";
}

void scan(benchmark::State &state, const char *query, bool tbase = false) {
    Tcl_Interp *ip = benchInterp("bench_scan");
    const std::string sd = writeSdFile();
    if (sd.empty()) {
        state.SkipWithError("mols.1000.sdf.gz not found");
        return;
    }
    const std::string path = tbase ? writeTbaseFile(ip, sd) : sd;
    if (path.empty()) {
        std::remove(sd.c_str());
        state.SkipWithError(Tcl_GetStringResult(ip));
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
    std::remove(sd.c_str());
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_ScanAll(benchmark::State &state) { scan(state, "all"); }
void BM_ScanProperty(benchmark::State &state) { scan(state, "E_NATOMS <= 40"); }
void BM_ScanSubstructure(benchmark::State &state) { scan(state, "structure >= c1ccccc1"); }
void BM_ScanPrefilteredSubstructure(benchmark::State &state) {
    scan(state, "and {E_NATOMS <= 40} {structure >= c1ccccc1}");
}

void BM_TbaseSubstructure(benchmark::State &state) { scan(state, "structure >= c1ccccc1", true); }
void BM_TbasePrefilteredSubstructure(benchmark::State &state) {
    scan(state, "and {E_NATOMS <= 40} {structure >= c1ccccc1}", true);
}

BENCHMARK(BM_ScanAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanProperty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSubstructure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanPrefilteredSubstructure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TbaseSubstructure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TbasePrefilteredSubstructure)->Unit(benchmark::kMillisecond);

}  // namespace
