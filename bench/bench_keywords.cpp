// Keyword decoding and encoding over short and long keyword lists.
#include <benchmark/benchmark.h>

#include <string>

#include "kvor.h"

namespace {

// Times turning keywords into values and back, using a short flag list and a generated one of 200
// entries. In both lists colons separate entries and commas separate alternative words of one
// entry. Lists are built before the timed loops, and each result goes to DoNotOptimize so that the
// call is kept.
const char *const kFlags = "^none:sssr:esssr,triple:k,usssr:envelope";

// Entry i holds name and alias with the same number, so zero is entry 0 and name199,alias199 is
// the last.
std::string long_list() {
    std::string s = "zero";
    for (int i = 1; i < 200; ++i) s += ":name" + std::to_string(i) + ",alias" + std::to_string(i);
    return s;
}

void BM_DecodeShort(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(decode_enum("envelope", kFlags));
}
BENCHMARK(BM_DecodeShort);

void BM_DecodeLongLast(benchmark::State &state) {
    std::string list = long_list();
    // The word stands at the very end of the list and differs from it in letter case.
    for (auto _ : state) benchmark::DoNotOptimize(decode_enum("ALIAS199", list.c_str()));
}
BENCHMARK(BM_DecodeLongLast);

void BM_DecodeIntFallback(benchmark::State &state) {
    std::string list = long_list();
    // The text 150 is not a word of the list by itself; it occurs only inside name150 and
    // alias150.
    for (auto _ : state) benchmark::DoNotOptimize(decode_int_enum("150", list.c_str()));
}
BENCHMARK(BM_DecodeIntFallback);

void BM_DecodeSet(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(decode_or_enum("sssr|triple|envelope", kFlags));
}
BENCHMARK(BM_DecodeSet);

void BM_EncodeSet(benchmark::State &state) {
    char buf[128];
    // 15 sets the four lowest bits, as many as there are entries after ^none.
    for (auto _ : state) benchmark::DoNotOptimize(encode_or_enum(buf, sizeof buf, 15u, kFlags));
}
BENCHMARK(BM_EncodeSet);

void BM_EncodeLong(benchmark::State &state) {
    std::string list = long_list();
    char buf[64];
    for (auto _ : state) benchmark::DoNotOptimize(encode_enum(buf, sizeof buf, 199, list.c_str(), nullptr));
}
BENCHMARK(BM_EncodeLong);

}  // namespace
