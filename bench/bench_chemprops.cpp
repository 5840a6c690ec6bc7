// Formula and weight of drug-sized molecules computed from scratch: the ensembles (explicit
// hydrogens, elements and charges as read) are built once from the file named by KVOR_BENCH_MOLS
// (written by chemprops_vs_rdkit.py, which also times RDKit on the same molecules); each pass
// removes the computed values and asks for E_FORMULA and E_WEIGHT again. Without the file, 10,000
// copies of one drug-sized molecule stand in. Also: hydrogen counts and the charge chain.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_mollines.h"
#include "kvor.h"

namespace {

std::vector<EnsP> &ensembles() {
    static std::vector<EnsP> all = [] {
        TSinitPropDatabase(&globcontrol.prop_db, propdata);
        TSinitPropAliasList(&globcontrol.alias);
        TSinitElementSymbolSequence();
        return bench_mollines::load_ensembles();
    }();
    return all;
}

void BM_FormulaAndWeightFromScratch(benchmark::State &state) {
    auto &all = ensembles();
    for (auto _ : state) {
        for (EnsP ep : all) {
            for (PropCode pid : {E_FORMULA, E_WEIGHT, E_ELEMENT_COUNT, A_WEIGHT})
                TSzapProp(ep, pid, 0, 0, 0, nullptr);
            PropAccess f, w;
            TSneed(E_FORMULA, ep, 0, nullptr, &f);
            TSneed(E_WEIGHT, ep, 0, nullptr, &w);
            benchmark::DoNotOptimize(ep->pval[f.slot].s);
            benchmark::DoNotOptimize(ep->pval[w.slot].d);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
    state.counters["molecules"] = (double)all.size();
}
BENCHMARK(BM_FormulaAndWeightFromScratch)->Unit(benchmark::kMillisecond);

// The same values recomputed in their slots: every step of the chain (table weights, element
// counts, formula, weight) is computed again, without deleting and re-attaching the slots.
void BM_FormulaAndWeightRecomputed(benchmark::State &state) {
    auto &all = ensembles();
    for (auto _ : state) {
        for (EnsP ep : all) {
            PropAccess f, w;
            TSneed(A_WEIGHT, ep, PCF_RECALC, nullptr, nullptr);
            TSneed(E_ELEMENT_COUNT, ep, PCF_RECALC, nullptr, nullptr);
            TSneed(E_FORMULA, ep, PCF_RECALC, nullptr, &f);
            TSneed(E_WEIGHT, ep, PCF_RECALC, nullptr, &w);
            benchmark::DoNotOptimize(ep->pval[f.slot].s);
            benchmark::DoNotOptimize(ep->pval[w.slot].d);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
}
BENCHMARK(BM_FormulaAndWeightRecomputed)->Unit(benchmark::kMillisecond);

void BM_HydrogenCountsAndChargesFromScratch(benchmark::State &state) {
    auto &all = ensembles();
    for (auto _ : state) {
        for (EnsP ep : all) {
            for (PropCode pid : {A_HCOUNT, A_VALENCE, A_FREE_ELECTRONS, E_CHARGE, A_SHELLELECTRONS})
                TSzapProp(ep, pid, 0, 0, 0, nullptr);
            PropAccess h, c;
            TSneed(A_HCOUNT, ep, 0, nullptr, &h);
            TSneed(A_FREE_ELECTRONS, ep, 0, nullptr, nullptr);
            TSneed(E_CHARGE, ep, 0, nullptr, &c);
            benchmark::DoNotOptimize(ep->pval[c.slot].l);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
}
BENCHMARK(BM_HydrogenCountsAndChargesFromScratch)->Unit(benchmark::kMillisecond);

void BM_MoleculeNumbersFromScratch(benchmark::State &state) {
    auto &all = ensembles();
    for (auto _ : state) {
        for (EnsP ep : all) {
            TSzapProp(ep, E_NMOLECULES, 0, 0, 0, nullptr);
            TSzapProp(ep, A_MOL_NUMBER, 0, 0, 0, nullptr);
            PropAccess n;
            TSneed(E_NMOLECULES, ep, 0, nullptr, &n);
            benchmark::DoNotOptimize(ep->pval[n.slot].l);
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
}
BENCHMARK(BM_MoleculeNumbersFromScratch)->Unit(benchmark::kMillisecond);

/* With KVOR_BENCH_DUMP set, prints per molecule the formula, weight, total charge, number of
 * molecules, and per atom the hydrogen count, neighbours and valence, for the comparison script;
 * with KVOR_BENCH_DUMP=hnorm, per atom the hydrogens needed (of structures without hydrogens). */
struct Dump {
    Dump() {
        const char *mode = std::getenv("KVOR_BENCH_DUMP");
        if (!mode) return;
        for (EnsP ep : ensembles()) {
            if (std::string(mode) == "hnorm") {
                PropAccess h;
                if (!TSneed(A_HYDROGENS_NEEDED, ep, 0, nullptr, &h)) {
                    std::printf("FAILED\n");
                    continue;
                }
                for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
                    std::printf("%d%s", cp->pval[h.slot].l, cp->next ? "," : "\n");
                continue;
            }
            PropAccess f, w, q, n, h, d, v;
            if (!TSneed(E_FORMULA, ep, 0, nullptr, &f) || !TSneed(E_WEIGHT, ep, 0, nullptr, &w) ||
                !TSneed(E_CHARGE, ep, 0, nullptr, &q) || !TSneed(E_NMOLECULES, ep, 0, nullptr, &n) ||
                !TSneed(A_HCOUNT, ep, 0, nullptr, &h) || !TSneed(A_NEIGHBORS, ep, 0, nullptr, &d) ||
                !TSneed(A_VALENCE, ep, 0, nullptr, &v)) {
                std::printf("FAILED\n");
                continue;
            }
            std::printf("%s %.4f %d %d", ep->pval[f.slot].s, ep->pval[w.slot].d, ep->pval[q.slot].l, ep->pval[n.slot].l);
            for (PropAccess *pac : {&h, &d, &v}) {
                std::printf(" ");
                for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
                    std::printf("%d%s", cp->pval[pac->slot].l, cp->next ? "," : "");
            }
            std::printf("\n");
        }
        std::exit(0);
    }
} dump;

}  // namespace
