// Sigma charges and connectivity sums of drug-sized molecules, computed by the property modules
// (loaded through their definitions of function type "cdyn") from the molecules of the file named
// by KVOR_BENCH_MOLS as read (written by propmodules_vs_rdkit.py, which times RDKit's Gasteiger
// charges and Chi indices on the same molecules). With KVOR_BENCH_DUMP set, prints the sigma
// charges (or the connectivity sums) of each molecule instead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_ensemble.h"
#include "bench_mollines.h"
#include "kvor.h"

namespace {

void start_up() {
    static bool done = [] {
        // the definitions and modules of the build tree
        globcontrol.prop_autopath = strdup(KVOR_BENCH_DATA_DIR "/props");
        globcontrol.obj_autopath = strdup(KVOR_BENCH_DATA_DIR "/modules");
        globcontrol.dynload = 1;
        globcontrol.nulldev_fp = std::fopen("/dev/null", "w");  // as the programs' start-up opens it
        TSinitPropDatabase(&globcontrol.prop_db, propdata);
        TSinitPropAliasList(&globcontrol.alias);
        TSinitElementSymbolSequence();
        return true;
    }();
    (void)done;
}

const std::vector<bench_mollines::MolSpec> &molecules() {
    static const std::vector<bench_mollines::MolSpec> all = [] {
        start_up();
        return bench_mollines::load_molecules();
    }();
    return all;
}

// The molecules as read: atoms, bonds, elements and charges, nothing computed.
struct Fresh {
    std::vector<EnsP> ens;
    void replace() {
        clear();
        for (const auto &m : molecules()) ens.push_back(bench_mollines::build(m));
    }
    void clear() {
        for (EnsP ep : ens) TSdestroyEns(ep, nullptr);
        ens.clear();
    }
    ~Fresh() { clear(); }
};

PropCode code(const char *name) { return reinterpret_cast<PropCode>(name); }

// Every pass starts from newly built ensembles (built and freed outside the timing) and computes
// the wanted properties with everything they depend on: ring perception, hybridisation flags and
// the rest.
// One timed pass (a function of its own, for profilers to single out); false when a computation
// failed.
[[gnu::noinline]] bool compute_all(const std::vector<EnsP> &all, std::initializer_list<const char *> wanted) {
    for (EnsP ep : all) {
        for (const char *p : wanted) {
            PropAccess pac;
            if (!TSneed(code(p), ep, 0, nullptr, &pac)) return false;
            benchmark::DoNotOptimize(ep->a.first->pval[pac.slot].d);
        }
    }
    return true;
}

void from_scratch(benchmark::State &state, std::initializer_list<const char *> wanted) {
    Fresh fresh;
    for (auto _ : state) {
        state.PauseTiming();
        fresh.replace();
        state.ResumeTiming();
        if (!compute_all(fresh.ens, wanted)) {
            state.SkipWithError("computation failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(molecules().size()));
}

void BM_SigmaCharges(benchmark::State &state) { from_scratch(state, {"A_QSIG"}); }
BENCHMARK(BM_SigmaCharges)->Unit(benchmark::kMillisecond);

[[gnu::noinline]] bool recompute_all(const std::vector<EnsP> &all, const char *wanted) {
    for (EnsP ep : all) {
        PropAccess pac;
        if (!TSneed(code(wanted), ep, PCF_RECALC, nullptr, &pac)) return false;
        benchmark::DoNotOptimize(ep->a.first->pval[pac.slot].d);
    }
    return true;
}

// The charges computed again in their slots (the inputs stay valid): the module's own share.
void BM_SigmaChargesRecomputed(benchmark::State &state) {
    Fresh fresh;
    fresh.replace();
    if (!compute_all(fresh.ens, {"A_QSIG"})) state.SkipWithError("computation failed");
    for (auto _ : state) {
        if (!recompute_all(fresh.ens, "A_QSIG")) {
            state.SkipWithError("computation failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(molecules().size()));
}
BENCHMARK(BM_SigmaChargesRecomputed)->Unit(benchmark::kMillisecond);

// Sums over two to five spheres, the counterparts of the Chi indices of orders 1 to 4.
void BM_ConnectivitySums(benchmark::State &state) { from_scratch(state, {"A_FMC2", "A_FMC3", "A_FMC4", "A_FMC5"}); }
BENCHMARK(BM_ConnectivitySums)->Unit(benchmark::kMillisecond);

// Everything a computation leaves on the ensemble's lists: per slot the definition, status bits,
// counts, cached extremes and environment; per object the filter bytes and the bits of plain
// values (a value type with handlers prints its kind only). Equal dumps before and after a change
// of the computation layer show that it left the same state.
void dump_lists(EnsP ep) {
    const ControlP lists[] = {&ep->e, &ep->m, &ep->a, &ep->b, &ep->r};
    for (ControlP ctl : lists) {
        std::printf("list n=%lu setup=%u slots=%u\n", ctl->n, ctl->status.setup, ctl->status.pvslot_alloc);
        const int slots = ctl->propdesc ? static_cast<int>(ctl->status.pvslot_alloc) : 0;
        std::vector<int> plain(slots, 0);
        for (int s = 0; s < slots; ++s) {
            const PropDesc &pd = ctl->propdesc[s];
            if (!pd.ref) continue;
            const int vt = pd.ref->pvtype;
            plain[s] = vt >= 0 && vt < PVTAB_SIZE && !pvtab[vt].fre && !pvtab[vt].dup;
            std::printf(" slot %d %s/%d status=%x nok=%u nondef=%u nonmagic=%u xfilter=%u ref=%d", s,
                        pd.ref->bio.name ? pd.ref->bio.name : "?", pd.ref->instance, pd.status, pd.nok, pd.nnondef,
                        pd.nnonmagic, pd.nxfilter, pd.ref->prefcount);
            if (plain[s] && (pd.status & PD_MAXVALID)) std::printf(" max=%.17g/%d", pd.maxv.d, pd.maxv.l);
            if (plain[s] && (pd.status & PD_MINVALID)) std::printf(" min=%.17g/%d", pd.minv.d, pd.minv.l);
            std::printf(" env=%s/%s/%s/%s/%g/%s/%ld/%u/%d\n", pd.env.parameters ? pd.env.parameters : "-",
                        pd.env.method ? pd.env.method : "-", pd.env.program ? pd.env.program : "-",
                        pd.env.machine ? pd.env.machine : "-", pd.env.runtime, pd.env.comments ? pd.env.comments : "-",
                        pd.env.starttime, pd.env.flags, pd.env.dim ? pd.env.dim->ndim : -1);
        }
        for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
            std::printf(" obj");
            for (int s = 0; s < slots && s < cp->pvslot_alloc; ++s) {
                if (!ctl->propdesc[s].ref) continue;
                unsigned char bytes[sizeof(PropValue)];
                std::memcpy(bytes, &cp->pval[s], sizeof bytes);
                std::printf(" %d:%x:", s, static_cast<unsigned>(cp->ok[s]));
                if (!plain[s]) {
                    std::printf("h");
                    continue;
                }
                for (unsigned char b : bytes) std::printf("%02x", b);
            }
            std::printf("\n");
        }
    }
}

// KVOR_BENCH_DUMP=state: the state dump after computing the sigma charges from the molecules as
// read, then again after computing them once more in place; every other molecule starts from
// A_ENSIG instead, so that both ways into the one computation are covered.
void dump_state() {
    Fresh fresh;
    fresh.replace();
    int k = 0;
    for (EnsP ep : fresh.ens) {
        PropAccess pac;
        const char *first = k++ % 2 ? "A_ENSIG" : "A_QSIG";
        std::printf("mol %d %s %d\n", k, first, TSneed(code(first), ep, 0, nullptr, &pac));
        dump_lists(ep);
        std::printf("again %d\n", TSneed(code("A_QSIG"), ep, PCF_RECALC, nullptr, &pac));
        dump_lists(ep);
    }
}

// The sigma charges of each molecule, a line each; with KVOR_BENCH_DUMP=fmc the connectivity sums
// over two to five spheres instead, a line each; with KVOR_BENCH_DUMP=state the state dump.
void dump() {
    const char *what = std::getenv("KVOR_BENCH_DUMP");
    if (what && std::strcmp(what, "state") == 0) return dump_state();
    const bool fmc = what && std::strcmp(what, "fmc") == 0;
    const std::vector<const char *> props =
        fmc ? std::vector<const char *>{"A_FMC2", "A_FMC3", "A_FMC4", "A_FMC5"} : std::vector<const char *>{"A_QSIG"};
    Fresh fresh;
    fresh.replace();
    for (EnsP ep : fresh.ens) {
        for (const char *p : props) {
            PropAccess pac;
            if (!TSneed(code(p), ep, 0, nullptr, &pac)) {
                std::printf("FAILED\n");
                continue;
            }
            for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
                std::printf("%.17g%s", cp->pval[pac.slot].d, cp->next ? " " : "\n");
        }
    }
}

}  // namespace

int main(int argc, char **argv) { return bench_ensemble::run_or_dump(argc, argv, dump); }
