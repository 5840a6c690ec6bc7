// Reading and writing Gaussian cube files of one orbital on a cubic grid (default 80 points a side,
// KVOR_BENCH_CUBE_N), with the volume modules compiled in: BM_ReadCube opens the file, reads the
// record (values stored through the volume type's query handler, bonds perceived) and closes it;
// BM_WriteCube writes the read ensemble back. KVOR_BENCH_CUBE names the file to read (default: one
// made here). bench/volumes_vs_openbabel.py runs this beside Open Babel's cube reader.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../fuzz/volumefuzz.h"
#include "../FILEX/gausscube/gausscube.cpp"

namespace {

int cubeSlot() {
    static const int slot = [] {
        volumefuzz::init();
        return volumefuzz::enterFormat(&gausscube_info);
    }();
    return slot;
}

// A water molecule in a grid of n points a side with smooth values.
std::string makeCube(int n) {
    std::string path = "/tmp/bench_volumes_" + std::to_string(getpid()) + ".cub";
    FILE *fp = fopen(path.c_str(), "w");
    fprintf(fp, "bench grid\nwater\n%5d%12.6f%12.6f%12.6f\n", -3, -5.0, -5.0, -5.0);
    for (int k = 0; k < 3; ++k) fprintf(fp, "%5d%12.6f%12.6f%12.6f\n", n, k == 0 ? 0.125 : 0.0, k == 1 ? 0.125 : 0.0, k == 2 ? 0.125 : 0.0);
    fprintf(fp, "    8    8.000000    0.000000    0.000000    0.221665\n");
    fprintf(fp, "    1    1.000000    0.000000    1.430901   -0.886659\n");
    fprintf(fp, "    1    1.000000    0.000000   -1.430901   -0.886659\n");
    fprintf(fp, "%5d%5d\n", 1, 1);
    long i = 0;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            for (int z = 0; z < n; ++z, ++i) {
                fprintf(fp, "%13.5E", std::exp(-0.01 * ((x - n / 2) * (x - n / 2) + (y - n / 3) * (y - n / 3) + z)));
                if (i % 6 == 5 || z == n - 1) fputc('\n', fp);
            }
    fclose(fp);
    return path;
}

const std::string &cubePath() {
    static const std::string path = [] {
        const char *env = getenv("KVOR_BENCH_CUBE");
        if (env) return std::string(env);
        const char *n = getenv("KVOR_BENCH_CUBE_N");
        return makeCube(n ? atoi(n) : 80);
    }();
    return path;
}

EnsP readCube() {
    FileInfo *fi = TSopenFile(cubePath().c_str(), "r", nullptr, 0, nullptr);
    if (!fi) return nullptr;
    fi->fmt = static_cast<FileFormat>(cubeSlot());
    EnsP ep = TScreateEns(nullptr, 0);
    static ErrorFuncP errf = getenv("KVOR_BENCH_DEBUG") ? TSdefaultErrorFunction() : nullptr;
    if (ep && !filetab[fi->fmt].read_record_function(fi, errf, &fi->readhint, ep)) {
        TSdestroyEns(ep, nullptr);
        ep = nullptr;
    }
    TScloseFile(fi, 1);
    return ep;
}

void BM_ReadCube(benchmark::State &state) {
    cubeSlot();
    long values = 0;
    for (auto _ : state) {
        EnsP ep = readCube();
        if (!ep) {
            state.SkipWithError("read failed");
            return;
        }
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        pval n = pv_null;
        if (TSneedValid(reinterpret_cast<PropCode>("E_VOLUME"), ep, nullptr, &pac))
            TSqueryValueType(&reinterpret_cast<ChemobjP>(ep)->pval[pac.slot], pac.ps, PQ_GETNELEMENTS, nullptr, &n);
        values += n.l;
        TSdestroyEns(ep, nullptr);
    }
    state.counters["values_per_s"] = benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadCube)->Unit(benchmark::kMillisecond);

void BM_WriteCube(benchmark::State &state) {
    cubeSlot();
    EnsP ep = readCube();
    if (!ep) {
        state.SkipWithError("read failed");
        return;
    }
    const std::string out = "/tmp/bench_volumes_out_" + std::to_string(getpid()) + ".cub";
    for (auto _ : state) {
        FileInfo *fo = TSopenFile(out.c_str(), "w", nullptr, 0, nullptr);
        fo->fmt = static_cast<FileFormat>(cubeSlot());
        filetab[fo->fmt].write_record_function(fo, nullptr, &fo->writehint, reinterpret_cast<ChemobjP>(ep));
        TScloseFile(fo, 1);
    }
    TSdestroyEns(ep, nullptr);
    unlink(out.c_str());
}
BENCHMARK(BM_WriteCube)->Unit(benchmark::kMillisecond);

// The made file goes when the program ends.
struct Cleanup {
    ~Cleanup() {
        if (!getenv("KVOR_BENCH_CUBE")) unlink(("/tmp/bench_volumes_" + std::to_string(getpid()) + ".cub").c_str());
    }
} cleanup;

}  // namespace
