// SMILES reading and writing on the ZINC 50k set (rdkit/Regress/Data/znp.50k.smi.gz): decoding
// every line into an ensemble with hydrogens counted and aromatic input resolved (molecules per
// second), and writing E_SMILES for ensembles decoded once. bench_smiles_peers.py next to this
// file runs RDKit and Open Babel on the same lines and then this program, for one comparison.
// With KVOR_BENCH_DUMP set, the program prints for every line instead: E_SMILES as computed
// (the definition's own setting), E_SMILES with aromatic output, E_HASHY and the A_HASH of every
// atom (hexadecimal), after the status and a digest of every slot of the structure as read, so
// that the answers of two builds can be compared over a whole file.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench_ensemble.h"
#include "kvor.h"

namespace {

const std::vector<std::string> &zincLines() {
    static std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        const char *env = getenv("KVOR_SMILES_BENCH_FILE");
        std::string path = env ? env : "/work/shared/data/peers/rdkit/Regress/Data/znp.50k.smi.gz";
        gzFile f = gzopen(path.c_str(), "rb");
        if (!f) return out;
        char buf[8192];
        while (gzgets(f, buf, sizeof buf)) {
            std::istringstream in(buf);
            std::string w;
            if (in >> w) out.push_back(w);
        }
        gzclose(f);
        return out;
    }();
    return lines;
}

void init() {
    static bool done = false;
    if (!done) {
        TSinitPropDatabase(&globcontrol.prop_db, propdata);
        TSinitPropAliasList(&globcontrol.alias);
        done = true;
    }
}

void BM_DecodeZinc(benchmark::State &state) {
    init();
    const auto &lines = zincLines();
    if (lines.empty()) {
        state.SkipWithError("znp.50k.smi.gz not found");
        return;
    }
    long failed = 0, n = 0;
    for (auto _ : state) {
        for (const std::string &s : lines) {
            EnsP ep = TSdecodeSmiles(nullptr, s.c_str(), nullptr, 0, 0, 0);
            if (!ep) ++failed;
            else TSdestroyEns(ep, nullptr);
        }
        n += (long)lines.size();
    }
    state.SetItemsProcessed(n);
    state.counters["failed"] = (double)failed;
}
BENCHMARK(BM_DecodeZinc)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WriteZinc(benchmark::State &state) {
    init();
    const auto &lines = zincLines();
    std::vector<EnsP> ens;
    for (size_t i = 0; i < lines.size() && ens.size() < 10000; ++i)
        if (EnsP ep = TSdecodeSmiles(nullptr, lines[i].c_str(), nullptr, 0, 0, 0)) ens.push_back(ep);
    if (ens.empty()) {
        state.SkipWithError("no ensembles");
        return;
    }
    long n = 0;
    for (auto _ : state) {
        for (EnsP ep : ens) {
            PropAccess pac;
            TSneed((PropCode)E_SMILES, ep, PCF_RECALC, nullptr, &pac);
        }
        n += (long)ens.size();
    }
    state.SetItemsProcessed(n);
    for (EnsP ep : ens) TSdestroyEns(ep, nullptr);
}
BENCHMARK(BM_WriteZinc)->Unit(benchmark::kMillisecond)->Iterations(3);

void dump() {
    init();
    PropStaticP ps = TSgetPropDefinition((PropCode)E_SMILES, 1);
    char *own = ps ? ps->parameters : nullptr;
    char aro[] = "usearo 1";
    for (const std::string &s : zincLines()) {
        EnsP ep = TSdecodeSmiles(nullptr, s.c_str(), nullptr, 0, 0, 0);
        if (!ep) {
            std::printf("unread\n");
            continue;
        }
        bench_ensemble::printSlots(ep);
        PropAccess pac;
        for (int pass = 0; pass < 2; ++pass) {
            if (ps) ps->parameters = pass ? aro : own;
            const bool ok = TSneed((PropCode)E_SMILES, ep, PCF_RECALC, nullptr, &pac);
            std::printf("%s ", ok && ep->pval[pac.slot].s ? ep->pval[pac.slot].s : "(failed)");
        }
        if (ps) ps->parameters = own;
        bench_ensemble::printHashCodes(ep);
        TSdestroyEns(ep, nullptr);
    }
}

}  // namespace

int main(int argc, char **argv) { return bench_ensemble::run_or_dump(argc, argv, dump); }
