// Definition look-up by id and by name, slot look-up on an object list, and the cost of
// invalidating by change mask as the number of attached properties grows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "objects/tsstring.h"
#include "props/propinternal.h"
#include "props/tsprops.h"

namespace {

void init_registry() {
    static bool done = false;
    if (!done) {
        TSinitPropDatabase(&globcontrol.prop_db, propdata);
        TSinitPropAliasList(&globcontrol.alias);
        done = true;
    }
}

PropCode as_code(const char *name) { return reinterpret_cast<PropCode>(name); }

void BM_LookupById(benchmark::State &state) {
    init_registry();
    uint32_t id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TSgetPropDefinition(id, 0));
        id = id == PROP_BUILTIN_COUNT ? 1 : id + 1;
    }
}
BENCHMARK(BM_LookupById);

// Names spread over the whole list: the walk compares hashes before any text.
void BM_LookupByName(benchmark::State &state) {
    init_registry();
    std::vector<std::string> names;
    for (uint32_t id = 1; id <= PROP_BUILTIN_COUNT; id += 17) names.emplace_back(TSgetPropDefinition(id, 0)->bio.name);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TSgetPropDefinition(as_code(names[i].c_str()), 0));
        i = (i + 1) % names.size();
    }
}
BENCHMARK(BM_LookupByName);

void BM_LookupByNameLastInList(benchmark::State &state) {
    init_registry();
    for (auto _ : state) benchmark::DoNotOptimize(TSgetPropDefinition(as_code("E_CONNECTIVITY"), 0));
}
BENCHMARK(BM_LookupByNameLastInList);

// A backup copy is answered from the name cache.
void BM_LookupByNameCached(benchmark::State &state) {
    init_registry();
    TSgetPropDefinition(as_code("A_XY%"), 0);
    for (auto _ : state) benchmark::DoNotOptimize(TSgetPropDefinition(as_code("A_XY%"), 0));
}
BENCHMARK(BM_LookupByNameCached);

PropStaticP define(const std::string &name, unsigned mask) {
    PropStaticP ps = TSgetPropDefinition(as_code(name.c_str()), 0);
    if (!ps) {
        ps = TScreatePropDefinition(as_code(name.c_str()), 3, nullptr);
        ps->pvtype = P_INT;
        strrpl(&ps->pdefault, "1");
    }
    ps->pinvalmode = mask;
    return ps;
}

struct Ensemble {
    explicit Ensemble(int atoms) {
        init_registry();
        ep = TScreateEns(nullptr, 0);
        TSaddAtomChain(atoms, ep, nullptr);
    }
    ~Ensemble() { TSdestroyEns(ep, nullptr); }
    EnsP ep;
};

// Arg 0: through the ensemble's look-up table (low id); arg 1: by a scan behind n other slots.
void BM_FindControlPropSlot(benchmark::State &state) {
    Ensemble ens(10);
    for (int i = 0; i < 60; i++) TSattachPropPS(define("A_PAD" + std::to_string(i), 0), ens.ep, 0, nullptr, nullptr);
    PropStaticP ps = state.range(0) == 0 ? TSgetPropDefinition(A_ELEMENT, 0) : define("A_LAST", 0);
    TSattachPropPS(ps, ens.ep, 0, nullptr, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(TSfindControlPropSlot(ps, &ens.ep->a, 1, 0));
}
BENCHMARK(BM_FindControlPropSlot)->Arg(0)->Arg(1);

// n properties on 100 atoms, half of which depend on atom changes; each round re-attaches
// and validates them (not timed) and then applies the change mask (timed).
void BM_InvalidateByChangeMask(benchmark::State &state) {
    Ensemble ens(100);
    const int n = static_cast<int>(state.range(0));
    std::vector<PropStaticP> defs;
    for (int i = 0; i < n; i++)
        defs.push_back(define("A_INV" + std::to_string(i), (i % 2) ? INVAL_ACHNGE : INVAL_3DOP));
    for (auto _ : state) {
        state.PauseTiming();
        for (PropStaticP ps : defs) {
            PropAccess pac;
            TSattachPropPS(ps, ens.ep, 1, nullptr, &pac);
            TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_COMPUTED, -1);
        }
        state.ResumeTiming();
        TScheckEnsProps(ens.ep, INVAL_ACHNGE);
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_InvalidateByChangeMask)->RangeMultiplier(4)->Range(4, 1024)->Complexity();

}  // namespace
