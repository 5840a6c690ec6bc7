// Insert and look-up of string keys in the core hash table beside std::unordered_map.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "kvor.h"

namespace {

// Compares two hash tables on identical generated keys, which share a long prefix and differ only
// in a trailing multiple of 7919 (0, 7919, 15838), so all are distinct. The insert benchmarks
// build and release a table in every iteration, while the find benchmarks fill one table
// beforehand and time only look-ups that hit. Stored values are addresses of elements in the key
// vector, which therefore must not be resized while a table is in use. Rates are per key, so the
// two sizes can be compared directly.
std::vector<std::string> make_keys(size_t n) {
    std::vector<std::string> keys;
    keys.reserve(n);
    for (size_t i = 0; i < n; ++i) keys.push_back("C_PROPERTY_" + std::to_string(i * 7919));
    return keys;
}

// Creating and freeing the table fall inside the timed loop, so the rate covers its whole life and
// not the additions alone.
void BM_HashTableInsert(benchmark::State &state) {
    auto keys = make_keys(state.range(0));
    for (auto _ : state) {
        HashTableP t = TScreateHashTable(4096, -1, static_cast<int>(keys.size()), nullptr);
        for (size_t i = 0; i < keys.size(); ++i) TShashTableAdd(t, keys[i].c_str(), &keys[i]);
        benchmark::DoNotOptimize(t);
        TSfreeHashTable(t);
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_UnorderedMapInsert(benchmark::State &state) {
    auto keys = make_keys(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::string, void *> m;
        // Reserving up front avoids rehashing during the insertions, matching the key count given
        // to TScreateHashTable. The map's destructor runs at the end of each iteration and is
        // timed too.
        m.reserve(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], &keys[i]);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_HashTableFind(benchmark::State &state) {
    auto keys = make_keys(state.range(0));
    HashTableP t = TScreateHashTable(4096, -1, static_cast<int>(keys.size()), nullptr);
    for (size_t i = 0; i < keys.size(); ++i) TShashTableAdd(t, keys[i].c_str(), &keys[i]);
    for (auto _ : state)
        for (const auto &k : keys) benchmark::DoNotOptimize(TShashTableFind(t, k.c_str(), nullptr, nullptr));
    state.SetItemsProcessed(state.iterations() * keys.size());
    // The 16-bit key hash decides how evenly the keys spread over the fixed bucket count.
    int used = 0;
    // Each comparison adds 0 or 1, so buckets holding 0, 2 and 1 entries give 2. It runs after the
    // timed loop and does not affect the rate.
    for (int i = 0; i < t->nbuckets; ++i) used += t->buckets[i].nused > 0;
    state.counters["buckets_used"] = used;
    TSfreeHashTable(t);
}

void BM_UnorderedMapFind(benchmark::State &state) {
    auto keys = make_keys(state.range(0));
    std::unordered_map<std::string, void *> m;
    // No reserve is needed here, since any rehashing happens before timing starts.
    for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], &keys[i]);
    for (auto _ : state)
        for (const auto &k : keys) benchmark::DoNotOptimize(m.find(k));
    state.SetItemsProcessed(state.iterations() * keys.size());
}

}  // namespace

BENCHMARK(BM_HashTableInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_HashTableFind)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UnorderedMapFind)->Arg(1000)->Arg(100000);
