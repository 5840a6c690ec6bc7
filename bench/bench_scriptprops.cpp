// Property reading and assignment from scripts: the cost of ens get, sqlget and set through the
// command layer, for a value that is already valid and for one computed anew each time.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_tcl.h"

namespace {

void run(benchmark::State &state, const std::string &setup, const std::string &cmd) {
    benchEval(state, benchInterp("bench_scriptprops"), setup, cmd);
}

const char *kAspirin = "set e [ens create {CC(=O)Oc1ccccc1C(=O)O}]";

void BM_GetValidFormula(benchmark::State &s) { run(s, kAspirin, "ens get $e E_FORMULA"); }
void BM_GetAtomSymbols(benchmark::State &s) { run(s, kAspirin, "ens get $e A_SYMBOL"); }
void BM_SqlGetAtomSymbols(benchmark::State &s) { run(s, kAspirin, "ens sqlget $e A_SYMBOL"); }
void BM_NewFormula(benchmark::State &s) { run(s, kAspirin, "ens new $e E_FORMULA"); }
void BM_SetName(benchmark::State &s) { run(s, kAspirin, "ens set $e E_NAME aspirin"); }
void BM_CreateFromSmiles(benchmark::State &s) {
    run(s, kAspirin, "ens delete [ens create none {CC(=O)Oc1ccccc1C(=O)O}]");
}

BENCHMARK(BM_GetValidFormula);
BENCHMARK(BM_GetAtomSymbols);
BENCHMARK(BM_SqlGetAtomSymbols);
BENCHMARK(BM_NewFormula);
BENCHMARK(BM_SetName);
BENCHMARK(BM_CreateFromSmiles);

}  // namespace
