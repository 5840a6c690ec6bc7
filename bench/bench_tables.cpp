// Data tables: sorting, searching and the binary and dBase table files on a table of 10,000 rows
// and five numeric and text columns.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

#include "tstable.h"
#include "tsinterface.h"

namespace {

// The flag is set before the work, so a second call returns at once. Tcl_FindExecutable comes
// first because Tcl expects it before other Tcl calls. The name is a static, writable array
// because argv needs a char pointer, and it stays valid after the return.
void initOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    Tcl_FindExecutable("bench_tables");
    static char name[] = "bench_tables";
    char *argv[] = {name, nullptr};
    TSinit(name, 1, argv, 0);
    TSinitTcl(nullptr, 0, 0);
}

// Builds the same table on each call, since the generator starts from the fixed seed 7; an added
// or moved draw changes the values after it. Column numbers 0 to 4 below follow the order of the
// TSaddTableColumns calls. The caller destroys the table.
QTableP makeTable(int rows) {
    initOnce();
    QTableP tp = TScreateTable(nullptr);
    TSaddTableColumns(tp, -1, 1, "i", TCOL_DATA, P_INT, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "d", TCOL_DATA, P_DOUBLE, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "s", TCOL_DATA, P_STRING, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "e", TCOL_DATA, P_DOUBLE, nullptr, -1, -1, nullptr);
    TSaddTableColumns(tp, -1, 1, "t", TCOL_DATA, P_STRING, nullptr, -1, -1, nullptr);
    std::mt19937 rng(7);
    for (int r = 0; r < rows; ++r) {
        TSaddTableRows(tp, -1, 1, std::to_string(r).c_str());
        TSsetTableData(tp, r, 0, std::to_string(rng() % 1000).c_str());
        // Draws 0 to 99999 divided by 7 give fractions from 0 up to about 14285.57.
        TSsetTableData(tp, r, 1, std::to_string((rng() % 100000) / 7.0).c_str());
        TSsetTableData(tp, r, 2, ("name" + std::to_string(rng() % 5000)).c_str());
        TSsetTableData(tp, r, 3, std::to_string(rng() % 3).c_str());
        TSsetTableData(tp, r, 4, "constant text");
    }
    TSselectTable(tp);
    return tp;
}

void BM_SortByDouble(benchmark::State &state) {
    QTableP tp = makeTable(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Shuffled again in each round, as the sort would otherwise get its own sorted result; the
        // shuffle is inside the timing.
        TSrandomizeTable(tp, 1, 1);
        TStableSort(tp, 1, TSORT_NONE, TSORT_NONE, 1);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    TSdestroyTable(tp);
}
BENCHMARK(BM_SortByDouble)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SearchAllColumns(benchmark::State &state) {
    QTableP tp = makeTable(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(TSsearchTable(tp, -1, 2, nullptr, 0, "2"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    TSdestroyTable(tp);
}
BENCHMARK(BM_SearchAllColumns)->Arg(10000)->Unit(benchmark::kMillisecond);

// Writes the table in the file kind given by the second argument and reads it back.
void BM_WriteRead(benchmark::State &state) {
    QTableP tp = makeTable(static_cast<int>(state.range(0)));
    // Created after makeTable, which has initialised the library by then; the same table takes the
    // result of each read.
    QTableP back = TScreateTable(nullptr);
    int kind = static_cast<int>(state.range(1));
    // The process id keeps programs running at the same time from sharing the file.
    std::string f = "/tmp/bench_tables_" + std::to_string(getpid()) + ".tbl";
    for (auto _ : state) {
        FILE *fp = std::fopen(f.c_str(), "wb");
        TSwriteSelectedTable(tp, fp, kind, 1);
        // Closing flushes the buffered output, so the reopened file is complete.
        std::fclose(fp);
        fp = std::fopen(f.c_str(), "rb");
        TSreadTable(back, f.c_str(), fp, kind, nullptr);
        std::fclose(fp);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::remove(f.c_str());
    TSdestroyTable(back);
    TSdestroyTable(tp);
}
BENCHMARK(BM_WriteRead)->Args({10000, TFILE_BIN})->Args({10000, TFILE_DBASE3})->Unit(benchmark::kMillisecond);

}  // namespace
