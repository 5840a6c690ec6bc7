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

#include "kvor.h"

namespace {

struct MolSpec {
    std::vector<int> z, charge, radical;
    std::vector<int> bi, bj, order;
};

// "z/charge[/radical electrons] ... ; i-j/order i-j/order ..."
bool parse(const std::string &line, MolSpec &m) {
    const size_t semi = line.find(';');
    if (semi == std::string::npos) return false;
    std::istringstream a(line.substr(0, semi)), b(line.substr(semi + 1));
    for (std::string w; a >> w;) {
        int z = 0, q = 0, r = 0;
        if (sscanf(w.c_str(), "%d/%d/%d", &z, &q, &r) < 1) return false;
        m.z.push_back(z);
        m.charge.push_back(q);
        m.radical.push_back(r);
    }
    for (std::string w; b >> w;) {
        int i = 0, j = 0, o = 1;
        if (sscanf(w.c_str(), "%d-%d/%d", &i, &j, &o) != 3) return false;
        m.bi.push_back(i);
        m.bj.push_back(j);
        m.order.push_back(o);
    }
    return !m.z.empty();
}

EnsP build(const MolSpec &m) {
    EnsP ep = TScreateEns(nullptr, 0);
    std::vector<AtomP> atoms;
    for (size_t i = 0; i < m.z.size(); ++i) {
        AtomP ap = TScreateAtom(nullptr, -1);
        TSlinkAtom(ap, ep, 0, nullptr);
        atoms.push_back(ap);
    }
    TSclearFilters(&ep->a);
    ep->b.status.setup = 1;
    for (size_t k = 0; k < m.bi.size(); ++k)
        TSaddBond(&atoms[m.bi[k]], &atoms[m.bj[k]], BTYPE_NORMAL, m.order[k], 0, nullptr, nullptr, nullptr);
    PropAccess e, q;
    TSattachProp(A_ELEMENT, ep, 1, nullptr, &e);
    TSattachProp(A_NOM_CHARGE, ep, 1, nullptr, &q);
    for (size_t i = 0; i < atoms.size(); ++i) {
        atoms[i]->pval[e.slot].l = m.z[i];
        atoms[i]->pval[q.slot].l = m.charge[i];
    }
    TSpacSetPropStatus(&e, 1, PROP_ORIGIN_FILE, 0);
    TSpacSetPropStatus(&q, 1, PROP_ORIGIN_FILE, 0);
    bool radicals = false;
    for (int r : m.radical) radicals = radicals || r;
    if (radicals) {
        PropAccess r;
        TSattachProp(A_RADICAL, ep, 1, nullptr, &r);
        for (size_t i = 0; i < atoms.size(); ++i)
            atoms[i]->pval[r.slot].l = m.radical[i] == 0 ? 0 : m.radical[i] == 1 ? 2 : 3;
        TSpacSetPropStatus(&r, 1, PROP_ORIGIN_FILE, 0);
    }
    return ep;
}

// Acetylsalicylic acid with its hydrogens, Kekulé form.
const char *kFallback =
    "6/0 6/0 8/0 8/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 8/0 8/0 1/0 1/0 1/0 1/0 1/0 1/0 1/0 1/0 ; "
    "0-1/1 1-2/2 1-3/1 3-4/1 4-5/2 5-6/1 6-7/2 7-8/1 8-9/2 9-10/1 10-11/1 11-12/2 11-13/1 10-4/1 "
    "0-14/1 0-15/1 0-16/1 5-17/1 6-18/1 7-19/1 8-20/1 13-21/1";

std::vector<EnsP> &ensembles() {
    static std::vector<EnsP> all = [] {
        TSinitPropDatabase(&globcontrol.prop_db, propdata);
        TSinitPropAliasList(&globcontrol.alias);
        TSinitElementSymbolSequence();
        std::vector<EnsP> v;
        if (const char *path = std::getenv("KVOR_BENCH_MOLS")) {
            std::ifstream in(path);
            for (std::string line; std::getline(in, line);) {
                MolSpec m;
                if (parse(line, m)) v.push_back(build(m));
            }
        }
        if (v.empty()) {
            MolSpec m;
            parse(kFallback, m);
            for (int i = 0; i < 10000; ++i) v.push_back(build(m));
        }
        return v;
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
