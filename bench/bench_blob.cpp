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
#include "bench_ensemble.h"
#include "props/propinternal.h"

namespace {

using namespace bench_ensemble;

// Times packing ensembles into blobs, unpacking them, and swapping an ensemble out and back in.
// The packing benchmark makes one blob outside the loop to learn its length for the counters, then
// packs the same ensemble again in each pass. Blobs are released with free and ensembles with
// TSdestroyEns.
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
// The first argument is the atom count, the second the format; the raw form is run for 50 atoms
// only.
BENCHMARK(BM_PackBlob)->ArgNames({"atoms", "format"})->Args({50, BLOBFORMAT_BASE64})->Args({50, BLOBFORMAT_BINARY})->Args({5000, BLOBFORMAT_BASE64});

void BM_UnpackBlob(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    EnsP ep = buildEnsemble(n);
    char *blob = TScreateEnsBlob(ep, 1L << 26, 0, nullptr, nullptr, nullptr, BLOBFORMAT_BASE64);
    TSdestroyEns(ep, nullptr);
    for (auto _ : state) {
        EnsP back = TSdecodeEnsBlob(nullptr, blob);
        if (!back) state.SkipWithError("unpack failed");
        // Destroying the unpacked ensemble counts towards the time here.
        TSdestroyEns(back, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    free(blob);
}
BENCHMARK(BM_UnpackBlob)->Arg(50)->Arg(5000);

void BM_SwapOutAndIn(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    EnsP ep = buildEnsemble(n);
    // Gives the ensemble a handle, "ens50" for 50 atoms, before the first swap.
    snprintf(ep->handle, sizeof ep->handle, "ens%d", n);
    for (auto _ : state) {
        // Swapping in is tried only if swapping out worked. One item is a full out-and-in pair on
        // the same ensemble.
        if (!TSswapEnsOut(ep, 0, nullptr) || !TSswapEnsIn(ep, nullptr)) state.SkipWithError("swap failed");
    }
    state.SetItemsProcessed(state.iterations());
    TSdestroyEns(ep, nullptr);
}
BENCHMARK(BM_SwapOutAndIn)->Arg(50)->Arg(5000);

}  // namespace
