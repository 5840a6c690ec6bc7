// Removing one record from the 13,997-record PDB ligand SD file (decompressed once to a temporary
// file, restored before every run): the rewrite that copies the other records through the SD
// skip function into a new file and puts it in the old one's place. bench/compare_rewrite.sh runs
// the peer toolkits on the same job.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_sdcorpus.h"
#include "kvor.h"

namespace {

// The corpus as read, and the file the runs change (restored before each).
struct Corpus {
    SdCorpus original{"original.sdf"};
    std::string path = original.dir + "/ligands.sdf";
    size_t bytes = original.bytes;
    std::string source = original.path;
    Corpus() {
        static char name[] = "bench_rewrite";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
    }
};

void BM_DeleteOneRecord(benchmark::State &state) {
    static Corpus c;
    if (!c.bytes) {
        state.SkipWithError("peer file missing");
        return;
    }
    long removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(c.source, c.path, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        FileInfo *fi = TSopenFile(c.path.c_str(), "a", nullptr, 0, nullptr);
        if (!fi) {
            state.SkipWithError("open failed");
            break;
        }
        const unsigned long rec = 5;
        removed = TSdeleteFileRecords(fi, &rec, 1, nullptr);
        TScloseFile(fi, 0);
    }
    if (removed != 1) state.SkipWithError("record not removed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
}
BENCHMARK(BM_DeleteOneRecord)->Unit(benchmark::kMillisecond);

}  // namespace
