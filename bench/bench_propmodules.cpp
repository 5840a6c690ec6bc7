// Sigma charges and connectivity sums of drug-sized molecules, computed by the property modules
// (loaded through their definitions of function type "cdyn"): the ensembles are built once from
// the file named by KVOR_BENCH_MOLS (written by propmodules_vs_rdkit.py, which times RDKit's
// Gasteiger charges and Chi indices on the same molecules); each pass removes the values and asks
// for them again. With KVOR_BENCH_DUMP set, prints the sigma charges of each molecule instead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_ensemble.h"
#include "bench_mollines.h"
#include "kvor.h"

namespace {

std::vector<EnsP> &ensembles() {
    static std::vector<EnsP> all = [] {
        // the definitions and modules of the build tree
        globcontrol.prop_autopath = strdup(KVOR_BENCH_DATA_DIR "/props");
        globcontrol.obj_autopath = strdup(KVOR_BENCH_DATA_DIR "/modules");
        globcontrol.dynload = 1;
        globcontrol.nulldev_fp = std::fopen("/dev/null", "w");  // as the programs' start-up opens it
        TSinitPropDatabase(&globcontrol.prop_db, propdata);
        TSinitPropAliasList(&globcontrol.alias);
        TSinitElementSymbolSequence();
        return bench_mollines::load_ensembles();
    }();
    return all;
}

PropCode code(const char *name) { return reinterpret_cast<PropCode>(name); }

void run(benchmark::State &state, std::initializer_list<const char *> outputs, const char *wanted) {
    auto &all = ensembles();
    for (auto _ : state) {
        for (EnsP ep : all) {
            for (const char *p : outputs) TSzapProp(ep, code(p), 0, 0, 0, nullptr);
            PropAccess pac;
            if (!TSneed(code(wanted), ep, 0, nullptr, &pac)) {
                state.SkipWithError("computation failed");
                return;
            }
            benchmark::DoNotOptimize(ep->a.first->pval[pac.slot].d);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}

void BM_SigmaCharges(benchmark::State &state) { run(state, {"A_QSIG", "A_ENSIG", "B_SQIT", "A_SP", "A_SP2"}, "A_QSIG"); }
BENCHMARK(BM_SigmaCharges)->Unit(benchmark::kMillisecond);

// The charges computed again in their slots (the inputs stay valid).
void BM_SigmaChargesRecomputed(benchmark::State &state) {
    auto &all = ensembles();
    for (auto _ : state) {
        for (EnsP ep : all) {
            PropAccess pac;
            if (!TSneed(code("A_QSIG"), ep, PCF_RECALC, nullptr, &pac)) {
                state.SkipWithError("computation failed");
                return;
            }
            benchmark::DoNotOptimize(ep->a.first->pval[pac.slot].d);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_SigmaChargesRecomputed)->Unit(benchmark::kMillisecond);

// Sums over two to five spheres, the counterparts of the Chi indices of orders 1 to 4.
void BM_ConnectivitySums(benchmark::State &state) {
    auto &all = ensembles();
    const char *names[] = {"A_FMC2", "A_FMC3", "A_FMC4", "A_FMC5"};
    for (auto _ : state) {
        for (EnsP ep : all) {
            for (const char *p : names) {
                TSzapProp(ep, code(p), 0, 0, 0, nullptr);
                PropAccess pac;
                if (!TSneed(code(p), ep, 0, nullptr, &pac)) {
                    state.SkipWithError("computation failed");
                    return;
                }
                benchmark::DoNotOptimize(ep->a.first->pval[pac.slot].d);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_ConnectivitySums)->Unit(benchmark::kMillisecond);

void dump() {
    for (EnsP ep : ensembles()) {
        PropAccess pac;
        if (!TSneed(code("A_QSIG"), ep, 0, nullptr, &pac)) {
            std::printf("FAILED\n");
            continue;
        }
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
            std::printf("%.6f%s", cp->pval[pac.slot].d, cp->next ? " " : "\n");
    }
}

}  // namespace

int main(int argc, char **argv) { return bench_ensemble::run_or_dump(argc, argv, dump); }
