// Hash codes of drug-sized molecules and of cages. The ensembles (explicit hydrogens, Kekule bond
// orders, elements and charges as read) are built once from the file named by KVOR_BENCH_MOLS
// (written by hashcode_vs_rdkit.py, which also times RDKit's canonical ranking and canonical
// SMILES on the same molecules); each pass removes the hash chain (atom codes, groups,
// populations, equilibrated charges, molecule and ensemble codes) and asks for E_HASHY again.
// Without the file, 10,000 copies of one drug-sized molecule stand in.
// With KVOR_BENCH_DUMP set, the program prints per molecule E_HASHY and the A_HASH of every atom
// (hexadecimal) instead of running the benchmarks.
// The cages: C60 (edges from RDKit's Kekule form of buckminsterfullerene) and a 200-atom cubic
// graph of random connections (seeded), the blow-up case of the ring-path enumeration.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_ensemble.h"
#include "bench_mollines.h"
#include "kvor.h"

namespace {

using bench_mollines::MolSpec;
using bench_mollines::build;
using bench_mollines::parse;

const char *kFallback =
    "6/0 6/0 8/0 7/0 6/0 6/0 6/0 6/0 6/0 6/0 8/0 1/0 1/0 1/0 1/0 1/0 1/0 1/0 1/0 1/0 ; "
    "0-1/1 1-2/2 1-3/1 3-4/1 4-5/2 5-6/1 6-7/2 7-8/1 8-9/2 9-4/1 7-10/1 0-11/1 0-12/1 0-13/1 3-14/1 5-15/1 "
    "6-16/1 8-17/1 9-18/1 10-19/1";

const char *kC60 = "6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 ; 0-1/2 1-2/1 2-3/2 3-4/1 4-5/2 5-6/1 6-7/2 7-8/1 8-9/2 9-10/1 10-11/2 11-12/1 12-13/2 12-14/1 14-15/2 15-16/1 16-17/1 17-18/2 18-19/1 19-20/2 20-21/1 21-22/2 22-23/1 23-24/2 24-25/1 25-26/2 26-27/1 27-28/2 28-29/1 29-30/2 30-31/1 31-32/2 32-33/1 33-34/2 34-35/1 35-36/1 36-37/2 37-38/1 38-39/2 39-40/1 40-41/2 41-42/1 42-43/2 43-44/1 44-45/2 43-46/1 46-47/2 47-48/1 48-49/2 49-50/1 50-51/2 51-52/1 52-53/2 53-54/1 54-55/2 55-56/1 56-57/2 56-58/1 58-59/2 5-0/1 27-9/1 47-28/1 57-48/1 13-0/1 33-15/1 59-34/1 14-1/1 35-16/2 53-36/1 59-54/1 17-2/1 37-18/1 52-38/1 19-3/1 39-20/1 45-40/1 55-50/1 22-4/1 44-24/1 23-6/1 46-25/1 26-7/1 57-29/1 13-8/1 45-21/1 30-10/1 58-31/1 32-11/1 51-41/1 49-42/1";


std::vector<EnsP> &ensembles() {
    static std::vector<EnsP> all = [] {
        bench_ensemble::initChemistry();
        return bench_mollines::load_ensembles(kFallback);
    }();
    return all;
}

/* A cubic graph of n carbons (n even) with random connections: a perfect matching added to a
 * Hamiltonian cycle, redrawn until it has no double edge. */
MolSpec random_cage(int n, unsigned seed) {
    std::mt19937 rng(seed);
    for (;;) {
        MolSpec m;
        m.z.assign((size_t)n, 6);
        m.charge.assign((size_t)n, 0);
        std::vector<std::vector<int>> adj((size_t)n);
        auto add = [&](int i, int j) {
            m.bi.push_back(i);
            m.bj.push_back(j);
            m.order.push_back(1);
            adj[(size_t)i].push_back(j);
            adj[(size_t)j].push_back(i);
        };
        for (int i = 0; i < n; ++i) add(i, (i + 1) % n);
        std::vector<int> p((size_t)n);
        for (int i = 0; i < n; ++i) p[(size_t)i] = i;
        std::shuffle(p.begin(), p.end(), rng);
        bool ok = true;
        for (int k = 0; k < n && ok; k += 2) {
            const int i = p[(size_t)k], j = p[(size_t)k + 1];
            for (int x : adj[(size_t)i]) ok = ok && x != j;
            if (ok) add(i, j);
        }
        if (ok) return m;
    }
}

void zap_chain(EnsP ep) {
    for (PropCode pid : {E_HASHY, M_HGROUPY, M_HASHY, M_HGRPOP_A, A_HGROUP, A_HASH, A_EQUIL_CHARGE, A_PICENTER})
        TSzapProp(ep, pid, 0, 0, 0, nullptr);
}

void BM_EHashY(benchmark::State &state) {
    auto &all = ensembles();
    for (auto _ : state) {
        for (EnsP ep : all) {
            zap_chain(ep);
            PropAccess h;
            TSneed(E_HASHY, ep, 0, nullptr, &h);
            benchmark::DoNotOptimize(ep->e.first->pval[h.slot].h);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
    state.counters["molecules"] = (double)all.size();
}
BENCHMARK(BM_EHashY)->Unit(benchmark::kMillisecond);

// The same chain recomputed in its slots (no slots removed and attached again).
void BM_EHashYRecomputed(benchmark::State &state) {
    auto &all = ensembles();
    for (auto _ : state) {
        for (EnsP ep : all) {
            for (PropCode pid : {A_PICENTER, A_EQUIL_CHARGE, A_HASH, A_HGROUP, M_HGRPOP_A, M_HASHY, M_HGROUPY})
                TSneed(pid, ep, PCF_RECALC, nullptr, nullptr);
            PropAccess h;
            TSneed(E_HASHY, ep, PCF_RECALC, nullptr, &h);
            benchmark::DoNotOptimize(ep->e.first->pval[h.slot].h);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
}
BENCHMARK(BM_EHashYRecomputed)->Unit(benchmark::kMillisecond);

/* Each cage code in turn, from scratch: 0 E_HASHY, 1 A_HASHX (ring paths), 2 B_HASH (bond paths). */
void cage_bench(benchmark::State &state, const MolSpec &m) {
    bench_ensemble::initChemistry();
    EnsP ep = build(m);
    const PropCode pid = state.range(0) == 0 ? E_HASHY : state.range(0) == 1 ? A_HASHX : B_HASH;
    for (auto _ : state) {
        zap_chain(ep);
        TSzapProp(ep, A_HASHX, 0, 0, 0, nullptr);
        TSzapProp(ep, B_HASH, 0, 0, 0, nullptr);
        PropAccess h;
        if (!TSneed(pid, ep, 0, nullptr, &h)) state.SkipWithError("computation failed");
    }
    TSdestroyEns(ep, nullptr);
}

void BM_C60(benchmark::State &state) {
    MolSpec m;
    parse(kC60, m);
    cage_bench(state, m);
}
BENCHMARK(BM_C60)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Cage200(benchmark::State &state) { cage_bench(state, random_cage(200, 200)); }
BENCHMARK(BM_Cage200)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void dump() {
    for (EnsP ep : ensembles()) bench_ensemble::printHashCodes(ep);
}

}  // namespace

int main(int argc, char **argv) { return bench_ensemble::run_or_dump(argc, argv, dump); }
