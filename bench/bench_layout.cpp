// 2D layout of the 4,999 NCI structures of the shared peer data (KVOR_BENCH_SMILES, default the
// peer copy), read from SMILES untimed.
//
// BM_Layout: each iteration computes A_XY of every structure again (layout records, the engine,
// missing hydrogens, wedges), as a script asking for A_XY gets it; items are structures.
// BM_Get2DCoord: the same through the computation function alone. BM_Engine: the engine drct_ alone on the same fragments, prepared once.
// bench/layout_vs_rdkit.py runs this beside RDKit's Compute2DCoords on the same SMILES.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kvor.h"

namespace {

std::string smilesFile() {
    const char *env = getenv("KVOR_BENCH_SMILES");
    return env ? env : std::string(KVOR_BENCH_SHARED_DIR) + "/data/peers/debian/rdkit-data/first_5K.smi";
}

std::vector<EnsP> &structures() {
    static std::vector<EnsP> all = [] {
        // the library set up as in the server: streams, settings, definitions
        static char name[] = "bench_layout";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        std::vector<EnsP> out;
        std::ifstream in(smilesFile());
        std::string line;
        while (std::getline(in, line)) {
            const std::string smiles = line.substr(0, line.find_first_of(" \t"));
            EnsP ep = smiles.empty() ? nullptr : TSdecodeSmiles(nullptr, smiles.c_str(), nullptr, 0, 0, 0);
            if (!ep) continue;
            PropAccess pac;
            TSinitPac(&pac, nullptr);
            if (TSneed((PropCode)A_XY, ep, 0, nullptr, &pac)) out.push_back(ep);
            else TSdestroyEns(ep, nullptr);
        }
        return out;
    }();
    return all;
}

void BM_Layout(benchmark::State &state) {
    auto &all = structures();
    if (all.empty()) {
        state.SkipWithError("no structures (KVOR_BENCH_SMILES)");
        return;
    }
    for (auto _ : state) {
        for (EnsP ep : all) {
            PropAccess pac;
            TSinitPac(&pac, nullptr);
            benchmark::DoNotOptimize(TSneed((PropCode)A_XY, ep, PCF_RECALC, nullptr, &pac));
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
}
BENCHMARK(BM_Layout)->Unit(benchmark::kMillisecond);

// The computation function itself, called on the A_XY record of each structure: the same work as
// BM_Layout without the property system's share (attaching and default values, signal handlers,
// time-out and output redirection around a computation).
void BM_Get2DCoord(benchmark::State &state) {
    auto &all = structures();
    std::vector<PropAccess> pacs(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        TSinitPac(&pacs[i], nullptr);
        TSneed((PropCode)A_XY, all[i], 0, nullptr, &pacs[i]);
        pacs[i].flags = 0;
    }
    for (auto _ : state)
        for (PropAccess &pac : pacs) benchmark::DoNotOptimize(get_2dcoord(&pac));
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
}
BENCHMARK(BM_Get2DCoord)->Unit(benchmark::kMillisecond);

// One fragment in the engine's tables.
struct Fragment {
    int n = 0;
    std::vector<int> nnbr = std::vector<int>(LAYOUT_MAXATOMS), nbr = std::vector<int>(LAYOUT_MAXATOMS * LAYOUT_MAXNBR),
                     order = std::vector<int>(LAYOUT_MAXATOMS * LAYOUT_MAXNBR),
                     stereo = std::vector<int>(LAYOUT_MAXATOMS * LAYOUT_MAXNBR), fixed = std::vector<int>(LAYOUT_MAXATOMS);
};

std::vector<Fragment> &fragments() {
    static std::vector<Fragment> all = [] {
        std::vector<Fragment> out;
        for (EnsP ep : structures()) {
            PropAccess el, bo;
            if (!TSneed((PropCode)A_ELEMENT, ep, 0, nullptr, &el) || !TSneed((PropCode)B_ORDER, ep, 0, nullptr, &bo))
                continue;
            // heavy atoms, numbered in list order; whole structures of one piece only
            std::vector<AtomP> atoms;
            for (ChemobjP o = ep->a.first; o; o = o->next)
                if (o->pval[el.slot].l != 1) {
                    o->scratch.l = (int)atoms.size() + 1;
                    atoms.push_back((AtomP)o);
                } else {
                    o->scratch.l = 0;
                }
            if (atoms.size() < 3 || atoms.size() > LAYOUT_MAXATOMS) continue;
            Fragment f;
            f.n = (int)atoms.size();
            bool ok = true;
            for (int i = 1; i <= f.n && ok; ++i) {
                AtomP a = atoms[i - 1];
                for (int k = 0; k < a->nabonds; ++k) {
                    AtomP x = TSfindOtherBondAtom(a->bonds[k], a);
                    if (!x || !((ChemobjP)x)->scratch.l) continue;
                    if (f.nnbr[i - 1] == LAYOUT_MAXNBR) {
                        ok = false;
                        break;
                    }
                    const int slot = (i - 1) + LAYOUT_MAXATOMS * f.nnbr[i - 1]++;
                    f.nbr[slot] = ((ChemobjP)x)->scratch.l;
                    f.order[slot] = ((ChemobjP)a->bonds[k])->pval[bo.slot].l;
                }
            }
            if (ok) out.push_back(std::move(f));
        }
        return out;
    }();
    return all;
}

void BM_Engine(benchmark::State &state) {
    auto &all = fragments();
    std::vector<float> x(LAYOUT_MAXATOMS), y(LAYOUT_MAXATOMS), z(LAYOUT_MAXATOMS);
    std::vector<int> rstore(LAYOUT_RINGSTORE), rstarts(LAYOUT_RINGSTARTS);
    int64_t failed = 0;
    for (auto _ : state) {
        for (Fragment &f : all) {
            std::fill(x.begin(), x.end(), LAYOUT_UNPLACED);
            std::fill(y.begin(), y.end(), LAYOUT_UNPLACED);
            std::fill(z.begin(), z.end(), 0.0f);
            int anchor = 0, fail = 0;
            drct_(&f.n, f.nnbr.data(), f.nbr.data(), f.order.data(), f.stereo.data(), f.fixed.data(), x.data(),
                  y.data(), z.data(), &anchor, &fail, rstore.data(), rstarts.data());
            failed += fail;
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)all.size());
    state.counters["failed"] = (double)failed / (double)state.iterations();
}
BENCHMARK(BM_Engine)->Unit(benchmark::kMillisecond);

}  // namespace
