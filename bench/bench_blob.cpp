// Ensemble blobs and swap files: ensembles of 50 and 5,000 atoms (coordinates, charges, symbols,
// bond orders) packed and unpacked per second in base64 and raw form with their compression
// ratio, and swapped out and back in.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"
#include "props/propinternal.h"

namespace {

void initRegistry() {
    static bool done = false;
    if (done) return;
    done = true;
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
}

PropStaticP define(const char *name, int type) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (ps) return ps;
    ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    ps->pvtype = static_cast<PropValueType>(type);
    return ps;
}

/* Fills a property of every object by f(object index, value) and marks it valid and written. */
template <typename F> void fill(EnsP ep, PropStaticP ps, F f) {
    PropAccess pac;
    TSattachPropPS(ps, ep, 1, nullptr, &pac);
    int i = 0;
    for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next, ++i) {
        f(i, &cp->pval[pac.slot]);
        cp->ok[pac.slot] = FILTER_STATUS_SCOPE | FILTER_STATUS_NONDEF | FILTER_STATUS_NONMAGIC;
    }
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    pac.ctl->propdesc[pac.slot].status |= PD_NONDEFVALID | PD_NONMAGICVALID;
}

/* A chain of n atoms with a ring closure every sixth atom. */
EnsP buildEnsemble(int n) {
    initRegistry();
    EnsP ep = TScreateEns(nullptr, 0);
    TSaddAtomChain(n, ep, nullptr);
    std::vector<AtomP> atoms;
    for (ChemobjP o = ep->a.first; o; o = o->next) atoms.push_back(reinterpret_cast<AtomP>(o));
    PropAccess tpac, opac;
    TSinitPacs(nullptr, &tpac, &opac, static_cast<PropAccessP>(nullptr));
    for (int i = 0; i + 1 < n; ++i)
        TSaddBond(&atoms[static_cast<size_t>(i)], &atoms[static_cast<size_t>(i) + 1], BTYPE_NORMAL, 1, 0, nullptr, &tpac, &opac);
    for (int i = 0; i + 5 < n; i += 6)
        TSaddBond(&atoms[static_cast<size_t>(i)], &atoms[static_cast<size_t>(i) + 5], BTYPE_NORMAL, 1, 0, nullptr, &tpac, &opac);
    fill(ep, define("A_BN_XYZ", P_FVEC), [](int i, PropValueP v) {
        v->fv.size = 3;
        v->fv.elements = static_cast<float *>(malloc(3 * sizeof(float)));
        for (int k = 0; k < 3; ++k) v->fv.elements[k] = 0.1f * i + k;
    });
    fill(ep, define("A_BN_CHARGE", P_DOUBLE), [](int i, PropValueP v) { v->d = (i % 7) * 0.01 - 0.03; });
    fill(ep, define("A_BN_SYMBOL", P_SHORTSTRING), [](int i, PropValueP v) { strcpy(v->ss, i % 3 ? "C" : "N"); });
    fill(ep, define("B_BN_ORDER", P_INT), [](int i, PropValueP v) { v->l = 1 + i % 2; });
    fill(ep, define("E_BN_NAME", P_STRING), [](int, PropValueP v) { v->s = strdup("benchmark ensemble"); });
    return ep;
}

void BM_PackBlob(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const int format = static_cast<int>(state.range(1));
    EnsP ep = buildEnsemble(n);
    long len = 0;
    char *probe = TScreateEnsBlob(ep, 1L << 26, 0, &len, nullptr, nullptr, format);
    free(probe);
    for (auto _ : state) {
        char *blob = TScreateEnsBlob(ep, 1L << 26, 0, nullptr, nullptr, nullptr, format);
        if (!blob) state.SkipWithError("pack failed");
        free(blob);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["compressed_bytes"] = static_cast<double>(len);
    state.counters["bytes_per_atom"] = static_cast<double>(len) / n;
    TSdestroyEns(ep, nullptr);
}
BENCHMARK(BM_PackBlob)->ArgNames({"atoms", "format"})->Args({50, BLOBFORMAT_BASE64})->Args({50, BLOBFORMAT_BINARY})->Args({5000, BLOBFORMAT_BASE64});

void BM_UnpackBlob(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    EnsP ep = buildEnsemble(n);
    char *blob = TScreateEnsBlob(ep, 1L << 26, 0, nullptr, nullptr, nullptr, BLOBFORMAT_BASE64);
    TSdestroyEns(ep, nullptr);
    for (auto _ : state) {
        EnsP back = TSdecodeEnsBlob(nullptr, blob);
        if (!back) state.SkipWithError("unpack failed");
        TSdestroyEns(back, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    free(blob);
}
BENCHMARK(BM_UnpackBlob)->Arg(50)->Arg(5000);

void BM_SwapOutAndIn(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    EnsP ep = buildEnsemble(n);
    snprintf(ep->handle, sizeof ep->handle, "ens%d", n);
    for (auto _ : state) {
        if (!TSswapEnsOut(ep, 0, nullptr) || !TSswapEnsIn(ep, nullptr)) state.SkipWithError("swap failed");
    }
    state.SetItemsProcessed(state.iterations());
    TSdestroyEns(ep, nullptr);
}
BENCHMARK(BM_SwapOutAndIn)->Arg(50)->Arg(5000);

}  // namespace
