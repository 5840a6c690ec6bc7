// SD file reading end to end (open, recognise, read every record into an ensemble, post-read
// processing, drop the ensemble) on the PDB ligand set, decompressed once into a temporary file, or
// on the file named by KVOR_SD_FILE. Reports records per second; bench/sd_vs_peers.py runs it
// beside RDKit and Open Babel on the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"
#include "props/propinternal.h"

namespace {

std::string sdFile() {
    static std::string path;
    if (!path.empty()) return path;
    if (const char *env = getenv("KVOR_SD_FILE")) return path = env;
    std::string gz = std::string(KVOR_BENCH_SHARED_DIR) + "/data/peers/openbabel/pdb_ligands_13997.sdf.gz";
    gzFile in = gzopen(gz.c_str(), "rb");
    if (!in) return {};
    char templ[] = "/tmp/kvorbenchsdXXXXXX";
    int fd = mkstemp(templ);
    FILE *out = fdopen(fd, "wb");
    char buf[1 << 16];
    int n;
    while ((n = gzread(in, buf, sizeof buf)) > 0) fwrite(buf, 1, static_cast<size_t>(n), out);
    gzclose(in);
    fclose(out);
    path = templ;
    atexit([] { unlink(path.c_str()); });
    return path;
}

/* The registry started and the SD file's path; empty (the benchmark skipped) without a file. */
std::string prepare(benchmark::State &state) {
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    std::string path = sdFile();
    if (path.empty()) state.SkipWithError("no SD file");
    return path;
}

void BM_ReadSdFile(benchmark::State &state) {
    std::string path = prepare(state);
    if (path.empty()) return;
    long records = 0;
    for (auto _ : state) {
        FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
        if (!fi) {
            state.SkipWithError("cannot open");
            return;
        }
        for (;;) {
            EnsP ep = nullptr;
            if (!TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr)) {
                if (fi->status.eor == EOR_DATASET || fi->status.eof) break;
                continue;
            }
            TSdestroyEns(ep, nullptr);
            ++records;
        }
        TScloseFile(fi, 1);
    }
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    state.counters["records"] = static_cast<double>(records);
    state.SetItemsProcessed(records);
}
BENCHMARK(BM_ReadSdFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

long residentKb() {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, "VmRSS:", 6)) kb = atol(line + 6);
    fclose(f);
    return kb;
}

// Memory held by every record of the file kept in memory at once: the growth of the resident size
// from before the first record to after the last, per atom. memory_vs_peers.py runs it beside
// RDKit and Open Babel holding the same molecules.
void BM_HoldSdFile(benchmark::State &state) {
    std::string path = prepare(state);
    if (path.empty()) return;
    long atoms = 0, before = 0, after = 0;
    std::vector<EnsP> held;
    for (auto _ : state) {
        FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
        if (!fi) {
            state.SkipWithError("cannot open");
            return;
        }
        before = residentKb();
        for (;;) {
            EnsP ep = nullptr;
            if (!TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr)) {
                if (fi->status.eor == EOR_DATASET || fi->status.eof) break;
                continue;
            }
            atoms += (long)ep->a.n;
            held.push_back(ep);
        }
        after = residentKb();
        TScloseFile(fi, 1);
    }
    state.counters["records"] = static_cast<double>(held.size());
    state.counters["atoms"] = static_cast<double>(atoms);
    state.counters["resident_mb"] = static_cast<double>(after - before) / 1024.0;
    state.counters["bytes_per_atom"] = atoms ? static_cast<double>(after - before) * 1024.0 / (double)atoms : 0.0;
    for (EnsP ep : held) TSdestroyEns(ep, nullptr);
}
BENCHMARK(BM_HoldSdFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
