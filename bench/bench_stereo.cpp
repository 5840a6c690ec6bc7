// Stereo perception of drug-sized molecules: possible centres and the R/S and E/Z labels.
// The molecules come from the SMILES file named by KVOR_BENCH_SMILES (one per line, read with the
// system's reader, hydrogens added); stereo_vs_rdkit.py writes it and times RDKit's legacy
// AssignStereochemistry on the same molecules. Without the file, 10,000 copies of one chiral
// molecule stand in.
//   BM_StereoLabels: the stereo properties computed again in their slots (rings, aromaticity and
//     the other inputs stay), the work RDKit's AssignStereochemistry(force) does on a parsed molecule.
//   BM_StereoLabelsHot: the same, four times on each molecule in turn (records in the cache).
//   BM_StereoLabelsFromScratch: every computed property removed first (perception included).
// With KVOR_BENCH_DUMP set the program prints, per molecule, the labels of the heavy atoms and of
// the double bonds between heavy atoms, by heavy-atom index in the order of the SMILES text:
// "i:R j:S ; i-j:E ..." (a line "failed" when the text does not read or the labels fail).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_ensemble.h"
#include "kvor.h"

namespace {

const char *kFallback = "C[C@@H]1CC[C@H](O)[C@@H](C(=O)N/C=C/c2ccccc2)C1";


std::vector<std::string> &texts() {
    static std::vector<std::string> all = [] {
        std::vector<std::string> v;
        if (const char *path = std::getenv("KVOR_BENCH_SMILES")) {
            std::ifstream in(path);
            for (std::string line; std::getline(in, line);) {
                const size_t end = line.find_first_of(" \t");
                v.push_back(line.substr(0, end));
            }
        }
        if (v.empty()) v.assign(10000, kFallback);
        return v;
    }();
    return all;
}

std::vector<EnsP> &ensembles() {
    static std::vector<EnsP> all = [] {
        bench_ensemble::initChemistry();
        std::vector<EnsP> v;
        for (const std::string &s : texts()) v.push_back(TSdecodeSmiles(nullptr, s.c_str(), nullptr, 0, 0, 0));
        return v;
    }();
    return all;
}

bool labels(EnsP ep) {
    PropAccess a, b;
    return TSneed(A_CIPSTEREO, ep, 0, nullptr, &a) && TSneed(B_CIPSTEREO, ep, 0, nullptr, &b);
}

/* The labels recomputed in their slots: the possible centres (both lists), then R/S and E/Z. */
bool relabel(EnsP ep) {
    PropAccess a, b;
    return TSneed(A_POSS_STEREO, ep, PCF_RECALC, nullptr, &a) && TSneed(A_CIPSTEREO, ep, PCF_RECALC, nullptr, &b);
}

void BM_StereoLabels(benchmark::State &state) {
    auto &all = ensembles();
    for (EnsP ep : all)
        if (ep) labels(ep);
    for (auto _ : state) {
        for (EnsP ep : all)
            if (ep) benchmark::DoNotOptimize(relabel(ep));
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
    state.counters["molecules"] = (double)all.size();
}
BENCHMARK(BM_StereoLabels)->Unit(benchmark::kMillisecond);

/* The same computation repeated on each molecule in turn (four times, the first not counted
 * apart), so that the molecule's records stay in the cache: the cost of the computation itself. */
void BM_StereoLabelsHot(benchmark::State &state) {
    auto &all = ensembles();
    for (EnsP ep : all)
        if (ep) labels(ep);
    for (auto _ : state) {
        for (EnsP ep : all) {
            if (!ep) continue;
            for (int k = 0; k < 4; ++k) benchmark::DoNotOptimize(relabel(ep));
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size() * 4);
}
BENCHMARK(BM_StereoLabelsHot)->Unit(benchmark::kMillisecond);

/* Every property but those the reader gives is removed, so ring perception, aromaticity and
 * the other inputs are computed again with the labels. */
void BM_StereoLabelsFromScratch(benchmark::State &state) {
    auto &all = ensembles();
    const PropCode keep[] = {A_ELEMENT, A_NOM_CHARGE, A_ISAROMATIC, A_TYPE, A_LABSTEREO, A_ISOTOPE, A_LABEL,
                             B_TYPE,    B_ORDER,      B_LABSTEREO,  A_FREE_ELECTRONS};
    for (auto _ : state) {
        for (EnsP ep : all) {
            if (!ep) continue;
            for (ControlP ctl : {&ep->a, &ep->b, &ep->e, &ep->m}) {
                for (int s = 0; s < (int)ctl->status.pvslot_alloc; ++s) {
                    PropStaticP ps = ctl->propdesc[s].ref;
                    if (!ps) continue;
                    bool kept = false;
                    for (PropCode k : keep) kept = kept || ps->pid == (uint32_t)k;
                    if (!kept) TSzapProp(ep, (PropCode)ps->pid, 0, 0, 0, nullptr);
                }
            }
            TSdestroyMoleculesAndRings(ep, nullptr);
            benchmark::DoNotOptimize(labels(ep));
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
}
BENCHMARK(BM_StereoLabelsFromScratch)->Unit(benchmark::kMillisecond);

void dump() {
    auto &all = ensembles();
    static const char rs[] = "S?R", ez[] = "E?Z";
    for (EnsP ep : all) {
        PropAccess el, ac, bc;
        if (!ep || !labels(ep) || !TSneed(A_ELEMENT, ep, 0, nullptr, &el) ||
            !TSneed(A_CIPSTEREO, ep, 0, nullptr, &ac) || !TSneed(B_CIPSTEREO, ep, 0, nullptr, &bc)) {
            std::puts("failed");
            continue;
        }
        int heavy = 0;
        for (ChemobjP o = ep->a.first; o; o = o->next) o->scratch.l = o->pval[el.slot].l == 1 ? -1 : heavy++;
        std::string line;
        for (ChemobjP o = ep->a.first; o; o = o->next) {
            const int v = o->pval[ac.slot].l;
            if (v && o->scratch.l >= 0) line += std::to_string(o->scratch.l) + ":" + rs[v + 1] + " ";
        }
        line += ";";
        for (ChemobjP o = ep->b.first; o; o = o->next) {
            BondP b = (BondP)o;
            const int v = o->pval[bc.slot].l;
            if (!v || b->nbatoms != 2) continue;
            int i = ((ChemobjP)b->atoms[0])->scratch.l, j = ((ChemobjP)b->atoms[1])->scratch.l;
            if (i < 0 || j < 0) continue;
            if (i > j) std::swap(i, j);
            line += " " + std::to_string(i) + "-" + std::to_string(j) + ":" + ez[v + 1];
        }
        std::puts(line.c_str());
    }
}

}  // namespace

int main(int argc, char **argv) { return bench_ensemble::run_or_dump(argc, argv, dump); }
