// Reading Tripos MOL2 files with the MOL2 format module (compiled in and placed in a free slot of
// the format table, as loading would): BM_ReadMol2 opens the file KVOR_BENCH_MOL2 (default the
// peer copy of Open Babel's mol24.mol2), reads every record and closes it. bench/mol2_vs_peers.py
// writes a large MOL2 file with Open Babel and runs this beside Open Babel and RDKit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "kvor.h"

#include "../FILEX/sybyl2/sybyl2.cpp"

namespace {

bool init() {
    static int slot = -2;
    if (slot != -2) return slot >= 0;
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    slot = TSfindFreeFileExtensionSlot();
    if (slot < 0 || !TSinitFileExtension(&filetab[slot]) || !TScopyFileExtension(&filetab[slot], &sybyl2_info)) {
        slot = -1;
        return false;
    }
    filetab[slot].fmt = static_cast<FileFormat>(slot);
    return true;
}

void BM_ReadMol2(benchmark::State &state) {
    if (!init()) {
        state.SkipWithError("no free format slot");
        return;
    }
    const char *env = getenv("KVOR_BENCH_MOL2");
    const std::string path = env ? env : std::string(KVOR_BENCH_SHARED_DIR) + "/data/peers/openbabel/files/mol24.mol2";
    long atoms = 0, records = 0;
    for (auto _ : state) {
        FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
        if (!fi) {
            state.SkipWithError("file missing");
            return;
        }
        while (!fi->status.eof) {
            EnsP ep = nullptr;
            if (!TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr)) break;
            atoms += ep->a.n;
            ++records;
            TSdestroyEns(ep, nullptr);
        }
        TScloseFile(fi, 1);
    }
    state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kAvgIterations);
    state.counters["atoms_per_s"] = benchmark::Counter(static_cast<double>(atoms), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadMol2)->Unit(benchmark::kMillisecond);

}  // namespace
