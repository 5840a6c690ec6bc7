// Building ensembles of N atoms and N bonds (a ring, and chains with a closing bond) through the
// linking operations; time per atom should stay flat as N grows.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <vector>

#include "kvor.h"

namespace {

/* N atoms, bonds i-(i+1) and the closing bond: N bonds, linked through TSlinkBond. */
EnsP buildRing(int n) {
    EnsP ep = TScreateEns(nullptr, 0);
    TSaddAtomChain(n, ep, nullptr);
    std::vector<AtomP> atoms;
    atoms.reserve((size_t)n);
    for (ChemobjP o = ep->a.first; o; o = o->next) atoms.push_back((AtomP)o);
    PropAccess lpac;
    TSinitPac(&lpac, nullptr);
    TSneed(B_LABEL, ep, 0, nullptr, &lpac);
    for (int i = 0; i < n; ++i) {
        AtomP pair[2] = {atoms[(size_t)i], atoms[(size_t)((i + 1) % n)]};
        TSlinkBond(ep, nullptr, &lpac, 2, pair);
    }
    return ep;
}

/* A chain of n atoms built bond by bond through TSaddBond, with one extra branch bond (n bonds). */
EnsP buildChain(int n) {
    EnsP ep = TScreateEns(nullptr, 0);
    TSaddAtomChain(n, ep, nullptr);
    std::vector<AtomP> atoms;
    atoms.reserve((size_t)n);
    for (ChemobjP o = ep->a.first; o; o = o->next) atoms.push_back((AtomP)o);
    PropAccess tpac, opac;
    TSinitPacs(nullptr, &tpac, &opac, (PropAccessP) nullptr);
    for (int i = 0; i + 1 < n; ++i)
        TSaddBond(&atoms[(size_t)i], &atoms[(size_t)i + 1], BTYPE_NORMAL, 1, 0, nullptr, &tpac, &opac);
    if (n > 2) TSaddBond(&atoms[0], &atoms[2], BTYPE_NORMAL, 1, 0, nullptr, &tpac, &opac);
    return ep;
}

void BM_BuildChain(benchmark::State &state) {
    const int n = (int)state.range(0);
    for (auto _ : state) {
        EnsP ep = buildChain(n);
        state.PauseTiming();
        TSdestroyEns(ep, nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns_per_atom"] =
        benchmark::Counter((double)state.iterations() * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BuildRing(benchmark::State &state) {
    const int n = (int)state.range(0);
    size_t before = mallinfo2().uordblks;
    size_t peak = 0;
    for (auto _ : state) {
        EnsP ep = buildRing(n);
        state.PauseTiming();
        peak = mallinfo2().uordblks - before;
        TSdestroyEns(ep, nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns_per_atom"] =
        benchmark::Counter((double)state.iterations() * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_atom_and_bond"] = (double)peak / n;
}

/* Atoms only, through TSaddAtomChain: memory of an atom with its basic label and type slots. */
void BM_AtomsOnly(benchmark::State &state) {
    const int n = (int)state.range(0);
    size_t before = mallinfo2().uordblks;
    size_t peak = 0;
    for (auto _ : state) {
        EnsP ep = TScreateEns(nullptr, 0);
        TSaddAtomChain(n, ep, nullptr);
        state.PauseTiming();
        peak = mallinfo2().uordblks - before;
        TSdestroyEns(ep, nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["bytes_per_atom"] = (double)peak / n;
}

}  // namespace

BENCHMARK(BM_BuildRing)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildChain)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtomsOnly)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
