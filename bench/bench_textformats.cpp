// Reading and writing the system's own text formats end to end (open, recognise, read every record
// into an ensemble with its post-read processing, drop it) on the 1,000 PubChem records, beside the
// SD reader on the same molecules: the SD file is decompressed once, read, and written as native
// ASCII and RVL into temporary files. bench/textformats_vs_sd.sh runs it with RDKit's SD reader on
// the same file.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvor.h"
#include "props/propinternal.h"

namespace {

// Input is prepared once and shared by the benchmarks through the static object inside files().
// The first call unpacks the SD data, parses it into ensembles and writes those out again in the
// other two formats. Read benchmarks then reopen one of the three paths in every iteration and
// destroy what they read, whereas write benchmarks hand the same kept ensembles to write() again
// and again. Both kinds call files() before their timed loop, so the preparation is not measured.
struct Files {
    std::string sd, ascii, rvl;
    std::vector<EnsP> ens;
    ~Files() {
        for (const std::string *p : {&sd, &ascii, &rvl})
            if (!p->empty()) unlink(p->c_str());
    }
};

// mkstemp supplies only a unique stem. The returned path, stem plus suffix, is a different name,
// so the placeholder file is removed here or it would be left behind.
std::string tempName(const char *suffix) {
    char templ[] = "/tmp/kvorbenchtextXXXXXX";
    int fd = mkstemp(templ);
    close(fd);
    unlink(templ);
    return std::string(templ) + suffix;
}

void write(const std::string &path, FileFormat fmt, const std::vector<EnsP> &ens) {
    FileInfo *fo = TSopenFile(path.c_str(), "w", nullptr, 0, nullptr);
    if (!fo) return;
    TSsetFileFormat(fo, fmt, nullptr);
    for (EnsP ep : ens) TSwriteRecord(fo, nullptr, nullptr, ep);
    TScloseFile(fo, 1);
}

Files &files() {
    static Files f;
    // A non-empty SD path marks the preparation as done. If the compressed input cannot be opened
    // the path stays empty, so the next call tries again and the benchmarks report "no input".
    if (!f.sd.empty()) return f;
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    const char *env = getenv("KVOR_SD_FILE");
    std::string gz = env ? env : std::string(KVOR_BENCH_SHARED_DIR) + "/data/peers/rdkit/Regress/Data/mols.1000.sdf.gz";
    gzFile in = gzopen(gz.c_str(), "rb");
    if (!in) return f;
    f.sd = tempName(".sdf");
    FILE *out = fopen(f.sd.c_str(), "wb");
    char buf[1 << 16];
    int n;
    while ((n = gzread(in, buf, sizeof buf)) > 0) fwrite(buf, 1, static_cast<size_t>(n), out);
    gzclose(in);
    fclose(out);
    FileInfo *fi = TSopenFile(f.sd.c_str(), "r", nullptr, 0, nullptr);
    // A failed read that is not at the end of the file skips that record and goes on. The guard
    // bounds the attempts, so a reader that keeps failing short of the end cannot loop forever.
    for (int guard = 0; fi && guard < 1000000; ++guard) {
        EnsP ep = nullptr;
        if (!TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr)) {
            if (fi->status.eof) break;
            continue;
        }
        f.ens.push_back(ep);
    }
    if (fi) TScloseFile(fi, 1);
    f.ascii = tempName(".tvk");
    f.rvl = tempName(".rvl");
    write(f.ascii, FILE_TASCII, f.ens);
    write(f.rvl, FILE_RVL, f.ens);
    return f;
}

void readAll(benchmark::State &state, const std::string &path) {
    if (path.empty()) {
        state.SkipWithError("no input");
        return;
    }
    long records = 0, bytes = 0;
    for (auto _ : state) {
        FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
        if (!fi) {
            state.SkipWithError("cannot open");
            return;
        }
        // The scope is changed in a copy, which leaves the hint stored in the file handle as it
        // was.
        ReadHint rh = fi->readhint;
        rh.readscope = READ_ENS;
        for (;;) {
            EnsP ep = nullptr;
            if (!TSnextRecord(fi, nullptr, &rh, nullptr, &ep, nullptr)) {
                if (fi->status.eor == EOR_DATASET || fi->status.eof) break;
                continue;
            }
            TSdestroyEns(ep, nullptr);
            ++records;
        }
        bytes += fi->startlength;
        TScloseFile(fi, 1);
    }
    // kIsRate divides by elapsed time, so the count has to run over all iterations: 5 passes over
    // 1,000 records in 2 seconds give 2,500 per second.
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(records);
    state.SetBytesProcessed(bytes);
}

void BM_ReadSd(benchmark::State &state) { readAll(state, files().sd); }
void BM_ReadNativeAscii(benchmark::State &state) { readAll(state, files().ascii); }
void BM_ReadRvl(benchmark::State &state) { readAll(state, files().rvl); }

void writeAll(benchmark::State &state, FileFormat fmt, const char *suffix) {
    Files &f = files();
    if (f.ens.empty()) {
        state.SkipWithError("no input");
        return;
    }
    // One path serves all iterations, each rewriting the same file, and it is removed after the
    // loop.
    const std::string path = tempName(suffix);
    long records = 0;
    for (auto _ : state) {
        write(path, fmt, f.ens);
        records += static_cast<long>(f.ens.size());
    }
    unlink(path.c_str());
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(records);
}

void BM_WriteSd(benchmark::State &state) { writeAll(state, FILE_MOLFILE, ".sdf"); }
void BM_WriteNativeAscii(benchmark::State &state) { writeAll(state, FILE_TASCII, ".tvk"); }
void BM_WriteRvl(benchmark::State &state) { writeAll(state, FILE_RVL, ".rvl"); }

// Wall-clock time is the basis for the rates, so waiting for file access counts as well as
// processor time.
BENCHMARK(BM_ReadSd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadNativeAscii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadRvl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteNativeAscii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteRvl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
