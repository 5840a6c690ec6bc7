// Record-by-record reading through the file layer: the 13,997-record PDB ligand SD file
// (decompressed once to a temporary file) skipped record by record with a small SD skip function
// in a format slot, from the stream and from a mapped image; and native binary records read
// through the record loop. bench/compare_sdread.sh runs the peer toolkits on the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench_sdcorpus.h"
#include "kvor.h"
#include "props/propinternal.h"

namespace {

// Three benchmarks time reading a file from open to close, so each iteration includes the cost of
// opening and closing. The two SD runs share skipAll, which first calls install to place sdCheck
// and sdSkip in the global format table and then counts successful skips until one fails. The
// binary run writes its own temporary file before timing starts and reads it back through
// TSnextRecord. Every run compares its last count with the expected number, so a reader that stops
// early is reported as an error instead of as a fast result.
constexpr int kSlot = 41;

// Accepts a file only if its fourth line contains one of the two version marks; a file with fewer
// than four lines gives 0.
int sdCheck(FileInfo *fi) {
    for (int i = 1; i <= 4; ++i) {
        int len = 0;
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        if (i == 4) return strstr(l, "V2000") || strstr(l, "V3000") ? 1 : 0;
    }
    return 0;
}

// Reads lines up to and including the delimiter, so the next call starts at the following record.
// Text after the last delimiter runs into the end of the file and returns 0, so it is not counted
// as a record.
int sdSkip(FileInfo *fi, ErrorFuncP, int, FileInfo *) {
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        // Testing the first character spares most lines the strncmp call. Only four characters are
        // compared, so a delimiter followed by other text still matches.
        if (l[0] == '$' && strncmp(l, "$$$$", 4) == 0) {
            fi->status.rc++;
            fi->status.eor = EOR_MOL;
            return 1;
        }
    }
    return 0;
}

// Changes global tables, so the static flag lets only the first call do the work; each benchmark
// can call it without regard to order.
void install() {
    static bool done = false;
    if (done) return;
    done = true;
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    FileTab &t = filetab[kSlot];
    t.bio.name = const_cast<char *>("SdBench");
    t.check_function = sdCheck;
    t.skip_function = sdSkip;
    t.fmt = static_cast<FileFormat>(kSlot);
}

// The corpus is built on the first call and then shared, so the second SD benchmark does not
// prepare it again.
SdCorpus &sd() {
    static SdCorpus c;
    return c;
}

void skipAll(benchmark::State &state, bool mapped) {
    install();
    SdCorpus &c = sd();
    if (!c.bytes) {
        state.SkipWithError("peer file missing");
        return;
    }
    // The limit is global, so it is saved here and put back after the loop; otherwise the mapped
    // run's value would carry over into later benchmarks.
    long endmap = globcontrol.endmap;
    if (mapped) globcontrol.endmap = static_cast<long>(c.bytes) + 1;
    long records = 0;
    for (auto _ : state) {
        FileInfo *fi = TSopenFile(c.path.c_str(), "r", nullptr, 0, nullptr);
        if (!fi) {
            state.SkipWithError("open failed");
            break;
        }
        // Guards against timing the wrong path. There is no break, so the current pass still runs
        // to TScloseFile before the loop ends.
        if ((fi->mapaddr != nullptr) != mapped) state.SkipWithError("mapping not as asked");
        // Reset on each pass, so the check after the loop sees one pass's count and not a sum over
        // iterations.
        records = 0;
        while (TSskipFile(fi, nullptr, 0, nullptr)) ++records;
        TScloseFile(fi, 0);
    }
    globcontrol.endmap = endmap;
    if (records != 13997) state.SkipWithError("record count differs");
    state.counters["records"] = static_cast<double>(records);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
}

void BM_SdSkipStream(benchmark::State &state) { skipAll(state, false); }
void BM_SdSkipMapped(benchmark::State &state) { skipAll(state, true); }
BENCHMARK(BM_SdSkipStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdSkipMapped)->Unit(benchmark::kMillisecond);

/* Native binary records of small ensembles (atoms and bonds) through the record loop. */
void BM_BinaryRecordLoop(benchmark::State &state) {
    install();
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/kvorbinbenchXXXXXX";
    std::string dir = mkdtemp(templ);
    std::string path = dir + "/records.bin";
    const int nrec = 2000;
    {
        FileInfo *fi = TSopenFile(path.c_str(), "w", nullptr, 0, nullptr);
        EnsP ep = TScreateEns(nullptr, 0);
        TSaddAtomChain(50, ep, nullptr);
        // The same 50-atom ensemble is written 2000 times, so all records have the same content.
        for (int i = 0; i < nrec; ++i) TSwriteRecord(fi, nullptr, nullptr, ep);
        TSdestroyEns(ep, nullptr);
        TScloseFile(fi, 0);
    }
    size_t bytes = std::filesystem::file_size(path);
    long records = 0;
    for (auto _ : state) {
        FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
        if (!fi) {
            state.SkipWithError("open failed");
            break;
        }
        // One pointer is handed to every TSnextRecord call of a pass, and what it holds at the end
        // is destroyed once, after the loop.
        EnsP ep = nullptr;
        records = 0;
        while (TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr)) ++records;
        if (ep) TSdestroyEns(ep, nullptr);
        TScloseFile(fi, 0);
    }
    if (records != nrec) state.SkipWithError("record count differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BinaryRecordLoop)->Unit(benchmark::kMillisecond);

}  // namespace
