// Handle allocation and lookup for many ensembles, and hook evaluations through the command cache.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tsinterface.h"

namespace {

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    Tcl_FindExecutable("bench_interface");
    static char name[] = "bench_interface";
    char *argv[] = {name, nullptr};
    TSinit(name, 1, argv, 0);
    TSinitTcl(nullptr, 0, 0);
    Tcl_Eval(globcontrol.tclip, "proc hook {a b c} { incr ::hookcount }");
}

// Allocation of 100,000 ensemble handles (and their release); the time is per handle.
void BM_AllocateEnsembleHandles(benchmark::State &state) {
    setUp();
    const int n = static_cast<int>(state.range(0));
    std::vector<Ens> ens(n);
    for (auto _ : state) {
        for (auto &e : ens) {
            e.handle[0] = '\0';
            TSallocateEnsembleHandle(nullptr, &e);
        }
        state.PauseTiming();
        for (auto &e : ens) Tcl_FreeHandle(globcontrol.tclehash, e.handle, nullptr), e.handle[0] = '\0';
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AllocateEnsembleHandles)->Arg(100000)->Unit(benchmark::kMillisecond);

// Lookup of handles among 100,000 live ensembles; the time is per lookup.
void BM_LookupEnsembleHandles(benchmark::State &state) {
    setUp();
    const int n = static_cast<int>(state.range(0));
    std::vector<Ens> ens(n);
    std::vector<std::string> names;
    for (auto &e : ens) {
        e.handle[0] = '\0';
        TSallocateEnsembleHandle(nullptr, &e);
        names.emplace_back(e.handle);
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TSdecodeEnsHandle(nullptr, names[i].c_str()));
        if (++i == names.size()) i = 0;
    }
    for (auto &e : ens) Tcl_FreeHandle(globcontrol.tclehash, e.handle, nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupEnsembleHandles)->Arg(100000);

// A hook text evaluated again and again: the cache keeps its compiled object.
void BM_CachedHookEvaluation(benchmark::State &state) {
    setUp();
    for (auto _ : state) benchmark::DoNotOptimize(TSsilentTclCmd("hook ens0 A_XY 1", 0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedHookEvaluation);

// A hook procedure with its words passed one by one (cached list of words).
void BM_HookProcedureWithWords(benchmark::State &state) {
    setUp();
    for (auto _ : state) benchmark::DoNotOptimize(TSexecuteProcIfKnown(0, "hook", "ens0", "A_XY", "1 2; [x]"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HookProcedureWithWords);

// The same hook text without the cache, for comparison.
void BM_UncachedHookEvaluation(benchmark::State &state) {
    setUp();
    for (auto _ : state) benchmark::DoNotOptimize(Tcl_Eval(globcontrol.tclip, "hook ens0 A_XY 1"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UncachedHookEvaluation);

}  // namespace
