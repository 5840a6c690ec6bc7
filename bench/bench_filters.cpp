// Filter scope computation and per-object evaluation over chains of N carbon and hydrogen atoms,
// and copying ensembles (TSdupEns) of N atoms: objects per second should stay flat as N grows.
#include <benchmark/benchmark.h>

#include <vector>

#include "kvor.h"

namespace {

// Measures filter work and ensemble copying on a synthetic chain that each benchmark builds before
// its timed loop. Chain owns the ensemble and destroys it at the end, so the pointers in atoms and
// bonds are valid only during its lifetime. The constructor initialises the global property, alias
// and filter tables once per process, then adds atoms, bonds and element values in that order. The
// benchmarks reuse its element access record or walk its flat vectors, which keeps list traversal
// out of the timings.
struct Chain {
    EnsP ep = nullptr;
    std::vector<ChemobjP> atoms, bonds;
    PropAccess element;
    /* n atoms: every third a hydrogen, the rest carbons, bonded in a chain. */
    explicit Chain(int n) {
        static bool started = false;
        if (!started) {
            TSinitPropDatabase(&globcontrol.prop_db, propdata);
            TSinitPropAliasList(&globcontrol.alias);
            TSinitFilters();
            started = true;
        }
        ep = TScreateEns(nullptr, 0);
        TSaddAtomChain(n, ep, nullptr);
        std::vector<AtomP> a;
        for (ChemobjP o = ep->a.first; o; o = o->next) a.push_back(reinterpret_cast<AtomP>(o));
        PropAccess tpac, opac;
        TSinitPacs(nullptr, &tpac, &opac, (PropAccessP) nullptr);
        // Links neighbours in list order: n = 4 gives 0-1, 1-2 and 2-3. Writing the test as i + 1
        // < n means a single atom gets no bond.
        for (int i = 0; i + 1 < n; ++i) TSaddBond(&a[i], &a[i + 1], BTYPE_NORMAL, 1, 0, nullptr, &tpac, &opac);
        TSinitPac(&element, nullptr);
        // Must come before the loop below, which stores through element.slot.
        TSattachProp(A_ELEMENT, ep, 1, nullptr, &element);
        int i = 0;
        for (ChemobjP o = ep->a.first; o; o = o->next, ++i) {
            // Atoms 0 and 1 become carbon, atom 2 hydrogen, and so on. Consecutive bonds thus
            // repeat as C-C, C-H, H-C, so the bond filter meets both matching and non-matching
            // bonds.
            o->pval[element.slot].l = i % 3 == 2 ? 1 : 6;
            atoms.push_back(o);
        }
        TSpacSetPropStatus(&element, 1, PROP_ORIGIN_FILE, -1);
        for (ChemobjP o = ep->b.first; o; o = o->next) bonds.push_back(o);
    }
    ~Chain() { TSdestroyEns(ep, nullptr); }
};

void BM_ScopeBits(benchmark::State &state) {
    Chain c(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Runs before every scope computation so that no pass starts from the filter state left by
        // the previous one; its cost is part of the measured time.
        TSclearFilters(&c.ep->a);
        benchmark::DoNotOptimize(TSpacGetScopeBits(&c.element));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScopeBits)->Arg(1000)->Arg(10000)->Arg(100000);

// The filter is prepared once, outside the loop, so only its application is timed. The on_bonds
// flag must suit the kind of object the named filter is meant for.
void BM_ApplyFilter(benchmark::State &state, const char *name, bool on_bonds) {
    Chain c(static_cast<int>(state.range(0)));
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    PropFilterP f = TSprepareFilterPac(name, c.ep, &pac, nullptr);
    const std::vector<ChemobjP> &objects = on_bonds ? c.bonds : c.atoms;
    for (auto _ : state) {
        long n = 0;
        // Summing the results and passing the total to DoNotOptimize keeps the calls from being
        // optimised away.
        for (ChemobjP cp : objects) n += TSapplyFilter(f, &pac, cp, nullptr, 0);
        benchmark::DoNotOptimize(n);
    }
    // Uses the size of the chosen list, because the number of bonds need not equal the atom count
    // in range(0).
    state.SetItemsProcessed(state.iterations() * static_cast<long>(objects.size()));
}
BENCHMARK_CAPTURE(BM_ApplyFilter, carbon_atom, "Carbon Atom", false)->Arg(10000);
BENCHMARK_CAPTURE(BM_ApplyFilter, ch_bond, "C-H Bond", true)->Arg(10000);
BENCHMARK_CAPTURE(BM_ApplyFilter, hydrogen_ligand, "Atom with Hydrogen Ligand", false)->Arg(10000);

void BM_DupEns(benchmark::State &state) {
    Chain c(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        EnsP copy = TSdupEns(c.ep, nullptr);
        // Destroying the copy is kept out of the timing, yet must happen on each pass or the
        // copies would pile up in memory.
        state.PauseTiming();
        TSdestroyEns(copy, nullptr);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DupEns)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
