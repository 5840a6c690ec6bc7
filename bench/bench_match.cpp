// Substructure search over the ZINC 50k set (rdkit/Regress/Data/znp.50k.smi.gz) held in memory
// with its hydrogens and perceived: the benzene ring and a 20-atom drug-like pattern (prepared
// once, as SMARTS) searched in every molecule in mode first, molecules per second; and the same
// with the pattern read as SMILES. match_peers.py next to this file runs RDKit and Open Babel on
// the same molecules and then this program, for one comparison. KVOR_MATCH_BENCH_COUNT limits
// the number of molecules.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_ensemble.h"
#include "kvor.h"

namespace {

constexpr const char *kBenzene = "c1ccccc1";
constexpr const char *kDrug = "CNS(=O)(=O)c1ccc(NC(=O)c2ccccc2)cc1";

const std::vector<EnsP> &zinc() {
    static std::vector<EnsP> ens = [] {
        bench_ensemble::initChemistry();
        std::vector<EnsP> out;
        const char *env = getenv("KVOR_MATCH_BENCH_FILE");
        const char *cnt = getenv("KVOR_MATCH_BENCH_COUNT");
        const size_t limit = cnt ? (size_t)atol(cnt) : 50000;
        std::string path = env ? env : std::string(KVOR_BENCH_SHARED_DIR) + "/data/peers/rdkit/Regress/Data/znp.50k.smi.gz";
        gzFile f = gzopen(path.c_str(), "rb");
        if (!f) return out;
        char buf[8192];
        while (out.size() < limit && gzgets(f, buf, sizeof buf)) {
            std::istringstream in(buf);
            std::string w;
            if (!(in >> w)) continue;
            if (EnsP ep = TSdecodeSmiles(nullptr, w.c_str(), nullptr, 0, 0, 0)) out.push_back(ep);
        }
        gzclose(f);
        // one search in each perceives what the searches read
        SSPattern *p = TSprepareSSPattern(kBenzene, SS_TEXT_SMARTS, 0, nullptr);
        for (EnsP ep : out) TSensHasSSPattern(ep, p, 0, nullptr);
        TSfreeSSPattern(p);
        return out;
    }();
    return ens;
}

void search(benchmark::State &state, const char *text, int how) {
    const auto &ens = zinc();
    if (ens.empty()) {
        state.SkipWithError("znp.50k.smi.gz not found");
        return;
    }
    SSPattern *p = TSprepareSSPattern(text, how, 0, nullptr);
    if (!p) {
        state.SkipWithError("pattern not read");
        return;
    }
    long n = 0, hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (EnsP ep : ens) hits += TSensHasSSPattern(ep, p, 0, nullptr) > 0;
        n += (long)ens.size();
    }
    TSfreeSSPattern(p);
    state.SetItemsProcessed(n);
    state.counters["hits"] = (double)hits;
}

void BM_BenzeneSmarts(benchmark::State &state) { search(state, kBenzene, SS_TEXT_SMARTS); }
void BM_DrugSmarts(benchmark::State &state) { search(state, kDrug, SS_TEXT_SMARTS); }
void BM_BenzeneSmiles(benchmark::State &state) { search(state, kBenzene, SS_TEXT_SMILES); }
void BM_DrugSmiles(benchmark::State &state) { search(state, kDrug, SS_TEXT_SMILES); }
BENCHMARK(BM_BenzeneSmarts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrugSmarts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BenzeneSmiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrugSmiles)->Unit(benchmark::kMillisecond);

}  // namespace
