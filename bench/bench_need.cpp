// Computation on demand: asking for a value that is already valid (the most frequent call of the
// system), and computing then invalidating an atom property over 10,000 atoms, with the function
// called directly (trusted) or under the traps, time-out and log (untrusted).
#include <benchmark/benchmark.h>

#include "kvor.h"

namespace {

void init_registry() {
    static bool done = false;
    if (!done) {
        TSinitPropDatabase(&globcontrol.prop_db, propdata);
        TSinitPropAliasList(&globcontrol.alias);
        done = true;
    }
}

int fill_atoms(PropAccess *pac) {
    int n = 0;
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) cp->pval[pac->slot].l = ++n;
    return 1;
}

PropStaticP define(const char *name, unsigned int pflags, unsigned int invalmode = INVAL_ACHNGE) {
    init_registry();
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    ps->pvtype = P_INT;
    ps->pftype = PF_C;
    ps->pfunc = fill_atoms;
    ps->pflags = pflags;
    ps->pinvalmode = invalmode;
    strrpl(&ps->pdefault, "0");
    TSupdatePropDescription(ps);
    return ps;
}

// Several properties attached before the one asked for, as in a working ensemble.
EnsP working_ensemble(int atoms) {
    EnsP ep = TScreateEns(nullptr, 0);
    TSaddAtomChain(atoms, ep, nullptr);
    for (const char *name : {"A_FIRSTPROP", "A_SECONDPROP", "A_THIRDPROP"})
        TSneedPS(define(name, PFLAG_TRUSTED, INVAL_NEVER), ep, nullptr, 0, nullptr, nullptr);
    return ep;
}

void BM_NeedValidValue(benchmark::State &state) {
    EnsP ep = working_ensemble(20);
    PropStaticP ps = define("A_HOTVALUE", PFLAG_TRUSTED);
    PropAccess pac;
    TSneedPS(ps, ep, nullptr, 0, nullptr, &pac);
    const bool with_record = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(TSneedPS(ps, ep, nullptr, 0, nullptr, with_record ? &pac : nullptr));
    TSdestroyEns(ep, nullptr);
}
BENCHMARK(BM_NeedValidValue)->ArgName("record")->Arg(0)->Arg(1);

void BM_NeedValidById(benchmark::State &state) {
    EnsP ep = working_ensemble(20);
    PropAccess pac;
    TSneed(A_LABEL, ep, 0, nullptr, &pac);
    for (auto _ : state) benchmark::DoNotOptimize(TSneed(A_LABEL, ep, 0, nullptr, &pac));
    TSdestroyEns(ep, nullptr);
}
BENCHMARK(BM_NeedValidById);

void BM_ComputeAndInvalidate10000Atoms(benchmark::State &state) {
    EnsP ep = working_ensemble(10000);
    PropStaticP ps = define(state.range(0) ? "A_GUARDEDFILL" : "A_TRUSTEDFILL", state.range(0) ? 0 : PFLAG_TRUSTED);
    PropAccess pac;
    for (auto _ : state) {
        if (!TSneedPS(ps, ep, nullptr, 0, nullptr, &pac)) state.SkipWithError("computation failed");
        TScheckEnsProps(ep, INVAL_ACHNGE);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    TSdestroyEns(ep, nullptr);
}
BENCHMARK(BM_ComputeAndInvalidate10000Atoms)->ArgName("guarded")->Arg(0)->Arg(1);

}  // namespace
