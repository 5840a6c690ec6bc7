// Perception speed: ring perception (smallest set alone, and the default set with extended
// rings), aromaticity and the Kekule resolution of aromatic input, over ensembles built once
// from the atom and bond lists that tests/chem/rdkit_graphs.py writes (ZINC 50k by default).
// perception_vs_rdkit.py makes the lists, runs this program and times RDKit on the same input.
//
//   KVOR_BENCH_HEAVY=heavy.txt KVOR_BENCH_KEKULE=kekule.txt KVOR_BENCH_AROMATIC=arom.txt bench_perception
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kvor.h"

namespace {

// Turns text lists of atoms and bonds into ensembles and times perception steps over all of them.
// load reads each line into a Graph, build makes an ensemble from it, and a Set keeps the
// ensembles of one environment variable for the whole run. The benchmarks work in place on these
// shared ensembles, so each pass has to undo or force again what the pass before left behind. In a
// Graph the vectors z, q and fe run parallel over atoms, and bi, bj, order and arom over bonds.
struct Graph {
    std::vector<int> z, q, fe;
    std::vector<int> bi, bj, order, arom;
};

// Empty fields are dropped, not read as zero, so later numbers move forward: "6/0/2" gives 6, 0, 2
// but "6//2" gives 6, 2. The callers index the result by position and so need every number
// present.
std::vector<int> ints(const std::string &s, char sep) {
    std::vector<int> v;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t e = s.find(sep, pos);
        if (e == std::string::npos) e = s.size();
        if (e > pos) v.push_back(atoi(s.c_str() + pos));
        pos = e + 1;
    }
    return v;
}

// An unset variable or an unreadable file gives an empty vector, which the benchmarks report as a
// skip.
std::vector<Graph> load(const char *env) {
    std::vector<Graph> out;
    const char *path = getenv(env);
    if (!path) return out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t pos = 0;
        // Cuts out at most three tab-separated fields; the first is not used, the second holds the
        // atoms and the third the bonds. A line ending in its second tab still yields three
        // fields, the last one empty, and so a molecule without bonds.
        for (int k = 0; k < 3; ++k) {
            size_t e = line.find('\t', pos);
            f.push_back(line.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
            if (e == std::string::npos) break;
            pos = e + 1;
        }
        if (f.size() < 3) continue;
        Graph g;
        for (auto &a : [&] {
                 std::vector<std::string> v;
                 size_t p = 0;
                 while (p < f[1].size()) {
                     size_t e = f[1].find(';', p);
                     if (e == std::string::npos) e = f[1].size();
                     v.push_back(f[1].substr(p, e - p));
                     p = e + 1;
                 }
                 return v;
             }()) {
            auto v = ints(a, '/');
            g.z.push_back(v[0]);
            g.q.push_back(v[1]);
            g.fe.push_back(v[2]);
        }
        size_t p = 0;
        while (p < f[2].size()) {
            size_t e = f[2].find(';', p);
            if (e == std::string::npos) e = f[2].size();
            // A bond is begin/end/order/aromatic with atom positions counted from 0: "0/1/2/0"
            // joins the first two atoms by a double bond that is not flagged.
            auto v = ints(f[2].substr(p, e - p), '/');
            g.bi.push_back(v[0]);
            g.bj.push_back(v[1]);
            g.order.push_back(v[2]);
            g.arom.push_back(v[3]);
            p = e + 1;
        }
        out.push_back(std::move(g));
    }
    return out;
}

// Values are matched to objects by position alone, so the vector must be in the order of the
// control's list. The status is set last, marking the values as read from a file.
void store(EnsP ep, PropCode pid, ControlP ctl, const std::vector<int> &values) {
    PropAccess pac;
    if (!TSattachProp(pid, ep, 1, nullptr, &pac)) return;
    size_t k = 0;
    for (ChemobjP o = ctl->first; o && k < values.size(); o = o->next, ++k) o->pval[pac.slot].l = values[k];
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, 0);
}

EnsP build(const Graph &g) {
    EnsP ep = TScreateEns(nullptr, 0);
    if (!ep || (!g.z.empty() && !TSaddAtomChain((int)g.z.size(), ep, nullptr))) return ep;
    std::vector<AtomP> atoms;
    for (ChemobjP o = ep->a.first; o; o = o->next) atoms.push_back((AtomP)o);
    for (size_t k = 0; k < g.bi.size(); ++k) {
        // Every bond starts with order 1; the order from the list is written over it below,
        // through B_ORDER.
        TSaddBond(&atoms[g.bi[k]], &atoms[g.bj[k]], BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr);
        // atoms may have moved: take them from the list again
        atoms.clear();
        for (ChemobjP o = ep->a.first; o; o = o->next) atoms.push_back((AtomP)o);
    }
    ep->b.status.setup = 1;
    std::vector<int> btype(g.bi.size(), BTYPE_NORMAL);
    store(ep, (PropCode)A_ELEMENT, &ep->a, g.z);
    store(ep, (PropCode)A_NOM_CHARGE, &ep->a, g.q);
    store(ep, (PropCode)A_FREE_ELECTRONS, &ep->a, g.fe);
    store(ep, (PropCode)B_TYPE, &ep->b, btype);
    store(ep, (PropCode)B_ORDER, &ep->b, g.order);
    bool anyarom = false;
    for (int a : g.arom) anyarom = anyarom || a;
    // The flag is attached only where some bond carries it; BM_Kekule recognises the other
    // molecules by its absence and passes over them.
    if (anyarom) store(ep, (PropCode)B_ISAROMATIC, &ep->b, g.arom);
    return ep;
}

struct Set {
    std::vector<EnsP> ens;
    explicit Set(const char *env) {
        // The property registry has to be up before build attaches properties.
        TSinitPropDatabase(&globcontrol.prop_db, propdata);
        TSinitPropAliasList(&globcontrol.alias);
        for (auto &g : load(env)) ens.push_back(build(g));
    }
};

// The function-local static loads the file at the first call, so a benchmark that is filtered out
// costs nothing and repeated calls of one benchmark reuse the same ensembles.
Set &heavy() {
    static Set s("KVOR_BENCH_HEAVY");
    return s;
}
Set &kekule() {
    static Set s("KVOR_BENCH_KEKULE");
    return s;
}
Set &aromatic() {
    static Set s("KVOR_BENCH_AROMATIC");
    return s;
}

void rings(benchmark::State &state, int ringset) {
    Set &s = heavy();
    if (s.ens.empty()) {
        state.SkipWithError("KVOR_BENCH_HEAVY not set");
        return;
    }
    // The ring set is a global setting that TSbuildRings calls elsewhere also run under,
    // BM_Aromaticity's among them, so it is put back after the loop.
    const int saved = globcontrol.ringset;
    globcontrol.ringset = ringset;
    long rings = 0;
    for (auto _ : state) {
        rings = 0;
        for (EnsP ep : s.ens) {
            // Marks the ring list as not set up, so that each pass asks for a new perception and
            // not for the rings already there.
            ep->r.status.setup = 0;
            TSbuildRings(ep, nullptr);
            rings += (long)ep->r.n;
        }
    }
    globcontrol.ringset = saved;
    state.counters["rings"] = (double)rings;
    state.SetItemsProcessed(state.iterations() * (long)s.ens.size());
    // KVOR_BENCH_RINGS_OUT=file writes the rings of the last pass (file.0 for the smallest set,
    // file.<setting> for others): one line per molecule, each ring as its atoms' positions in
    // list order, so that two builds can be compared ring for ring.
    if (const char *out = getenv("KVOR_BENCH_RINGS_OUT")) {
        std::ofstream f(std::string(out) + "." + std::to_string(ringset));
        for (EnsP ep : s.ens) {
            long pos = 0;
            // Numbers the atoms in their scratch fields, so that a ring can be written as
            // positions: a six-ring over the first six atoms may read "0,1,2,3,4,5". A molecule
            // without rings gives an empty line.
            for (ChemobjP o = ep->a.first; o; o = o->next) o->scratch.l = (int32_t)pos++;
            for (ChemobjP o = ep->r.first; o; o = o->next) {
                RingP r = (RingP)o;
                for (int i = 0; i < r->natoms; ++i) f << (i ? "," : "") << r->atoms[i]->scratch.l;
                f << ' ';
            }
            f << '\n';
        }
    }
}

void BM_RingsSmallestSet(benchmark::State &state) { rings(state, RINGSET_SSSR); }
void BM_RingsDefaultSet(benchmark::State &state) { rings(state, RINGSET_ESSSR); }

// Aromaticity from scratch on perceived rings: pi centres, ring aromaticity, atom flags.
void BM_Aromaticity(benchmark::State &state) {
    Set &s = kekule();
    if (s.ens.empty()) {
        state.SkipWithError("KVOR_BENCH_KEKULE not set");
        return;
    }
    // Rings are built before the timed loop, which keeps their cost out of the result.
    for (EnsP ep : s.ens) TSbuildRings(ep, nullptr);
    long aromatic = 0;
    for (auto _ : state) {
        aromatic = 0;
        for (EnsP ep : s.ens) {
            PropAccess pac;
            // PCF_RECALC forces the computation although valid values remain from the last pass.
            // The order goes from pi centres to rings to atoms, so each step finds the earlier
            // results renewed.
            TSneed((PropCode)A_PICENTER, ep, PCF_RECALC, nullptr, nullptr);
            TSneed((PropCode)R_AROMATIC, ep, PCF_RECALC, nullptr, nullptr);
            if (TSneed((PropCode)A_ISAROMATIC, ep, PCF_RECALC, nullptr, &pac))
                for (ChemobjP o = ep->a.first; o; o = o->next) aromatic += o->pval[pac.slot].l;
        }
    }
    state.counters["aromatic_atoms"] = (double)aromatic;
    state.SetItemsProcessed(state.iterations() * (long)s.ens.size());
}

// Kekule resolution of aromatic input; each round first puts the flagged bonds back to single.
void BM_Kekule(benchmark::State &state) {
    Set &s = aromatic();
    if (s.ens.empty()) {
        state.SkipWithError("KVOR_BENCH_AROMATIC not set");
        return;
    }
    struct Access {
        PropAccess flag, bo, fe;
    };
    // The property accesses are looked up once per molecule, outside the timing, and reused in
    // every pass; slot -1 marks a molecule without aromatic flags.
    std::vector<Access> acc(s.ens.size());
    for (size_t k = 0; k < s.ens.size(); ++k) {
        if (!TSgetPropertyAccess((PropCode)B_ISAROMATIC, &s.ens[k]->b, nullptr, &acc[k].flag)) acc[k].flag.slot = -1;
        TSneed((PropCode)B_ORDER, s.ens[k], 0, nullptr, &acc[k].bo);
        TSneed((PropCode)A_FREE_ELECTRONS, s.ens[k], 0, nullptr, &acc[k].fe);
    }
    long failed = 0;
    for (auto _ : state) {
        failed = 0;
        for (size_t k = 0; k < s.ens.size(); ++k) {
            if (acc[k].flag.slot < 0) continue;
            TSclearScratchFields(&s.ens[k]->b);
            // The previous pass left resolved bond orders behind; without this reset the next one
            // would not start from the same unsolved input. The reset is part of the measured
            // time.
            TSresetUnsolvedToSingle(&acc[k].flag, &acc[k].bo, &acc[k].fe);
            if (!TSresolveArobonds(&acc[k].flag, 0, 0)) ++failed;
        }
    }
    state.counters["failed"] = (double)failed;
    state.SetItemsProcessed(state.iterations() * (long)s.ens.size());
}

// One iteration is a pass over the whole set, so the time shown is per set and the item rate is
// molecules per second.
BENCHMARK(BM_RingsSmallestSet)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RingsDefaultSet)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Aromaticity)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Kekule)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
