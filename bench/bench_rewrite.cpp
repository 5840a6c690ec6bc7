// Removing one record from the 13,997-record PDB ligand SD file (decompressed once to a temporary
// file, restored before every run): the rewrite that copies the other records through the SD
// skip function into a new file and puts it in the old one's place. bench/compare_rewrite.sh runs
// the peer toolkits on the same job.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kvor.h"

namespace {

struct Corpus {
    std::string dir, original, path;
    size_t bytes = 0;
    Corpus() {
        static char name[] = "bench_rewrite";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        std::string gz = std::string(KVOR_BENCH_SHARED_DIR) + "/data/peers/openbabel/pdb_ligands_13997.sdf.gz";
        char templ[] = "/tmp/kvorrewritebenchXXXXXX";
        dir = mkdtemp(templ);
        original = dir + "/original.sdf";
        path = dir + "/ligands.sdf";
        gzFile in = gzopen(gz.c_str(), "rb");
        if (!in) return;
        FILE *out = fopen(original.c_str(), "wb");
        char buf[1 << 16];
        int n;
        while ((n = gzread(in, buf, sizeof buf)) > 0) {
            fwrite(buf, 1, static_cast<size_t>(n), out);
            bytes += static_cast<size_t>(n);
        }
        gzclose(in);
        fclose(out);
    }
    ~Corpus() { std::filesystem::remove_all(dir); }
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
        std::filesystem::copy_file(c.original, c.path, std::filesystem::copy_options::overwrite_existing);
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
