// String comparison of many values against one shell pattern or regular expression (the kept
// compiled expression is reused), beside plain and case-insensitive comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"

namespace {

// Times how fast 10,000 generated names are tested against one pattern under different comparison
// flags. make_values builds the names before the timed loop, compare_all counts results of 0 as
// matches, and free_values releases the names afterwards. The six benchmarks differ in pattern and
// flags alone, so their item rates can be compared directly.
std::vector<pval> make_values(size_t n) {
    std::vector<pval> values(n);
    for (size_t i = 0; i < n; i++) {
        // Index 2 gives C15838-compound-2 and index 9 gives N71271-compound-9; multiples of 3
        // start with N.
        std::string s = (i % 3 ? "C" : "N") + std::to_string(i * 7919 % 100003) + "-compound-" + std::to_string(i);
        values[i] = pv_null;
        values[i].s = strdup(s.c_str());
    }
    return values;
}

void free_values(std::vector<pval> &values) {
    for (pval &v : values) TSstringFree(&v, -1);
}

void compare_all(benchmark::State &state, const char *pattern, uint32_t flags) {
    std::vector<pval> values = make_values(static_cast<size_t>(state.range(0)));
    pval p = pv_null;
    p.s = strdup(pattern);
    int64_t matches = 0;
    for (auto _ : state) {
        for (pval &v : values) matches += TSstringComparison(&v, &p, flags) == 0;
    }
    // Without this the count would be unused and the compiler could drop the comparisons.
    benchmark::DoNotOptimize(matches);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    TSstringFree(&p, -1);
    free_values(values);
}

void BM_ShellPattern(benchmark::State &state) { compare_all(state, "C1*-compound-*", CMP_SHELL); }
// Name 65, C14720-compound-65, is one that matches: it starts with C1 and its index ends in 5.
void BM_RegularExpression(benchmark::State &state) { compare_all(state, "^C1[0-9]*-compound-[0-9]*5$", CMP_REGEXP); }
void BM_RegularExpressionNocase(benchmark::State &state) {
    compare_all(state, "^c1[0-9]*-COMPOUND-", CMP_REGEXP | CMP_NOCASE);
}
void BM_Plain(benchmark::State &state) { compare_all(state, "C12345-compound-9", 0); }
void BM_Nocase(benchmark::State &state) { compare_all(state, "c12345-COMPOUND-9", CMP_NOCASE); }
void BM_Substring(benchmark::State &state) { compare_all(state, "pound-12", CMP_SUBSTRING); }

BENCHMARK(BM_ShellPattern)->Arg(10000);
BENCHMARK(BM_RegularExpression)->Arg(10000);
BENCHMARK(BM_RegularExpressionNocase)->Arg(10000);
BENCHMARK(BM_Plain)->Arg(10000);
BENCHMARK(BM_Nocase)->Arg(10000);
BENCHMARK(BM_Substring)->Arg(10000);

} // namespace
