// Throughput of the buffered line and word readers over a large plain file and its gzip copy,
// beside plain fread, getc, getline and gzread loops over the same bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kvor.h"

namespace {

// Compares the library's line and word readers with standard C and zlib loops over the same text.
// Corpus writes that text once, as a plain file and a gzip copy, and removes both at exit. Every
// benchmark reopens its file in each iteration and reads to the end, so opening and closing are
// part of the time. All of them report through report(), which counts uncompressed bytes, so plain
// and gzip rates share one scale.
constexpr size_t kTargetBytes = 64u << 20;

struct Corpus {
    std::string dir, plain, gzip;
    // Uncompressed size of the text, not the size of the gzip file.
    size_t bytes = 0;

    Corpus() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char templ[] = "/tmp/kvorbenchXXXXXX";
        dir = mkdtemp(templ);
        plain = dir + "/lines.txt";
        gzip = dir + "/lines.txt.gz";
        FILE *out = std::fopen(plain.c_str(), "w");
        gzFile gz = gzopen(gzip.c_str(), "wb6");
        std::string line;
        // The size is tested before a line is added, so the text may pass the target by less than
        // one line.
        for (unsigned i = 0; bytes < kTargetBytes; ++i) {
            line = "ATOM " + std::to_string(i) + " C " + std::to_string(i * 2654435761u % 100000) +
                   " 1.2345 -6.7890 0.1234 " + std::string(i % 40, 'x') + "\n";
            std::fwrite(line.data(), 1, line.size(), out);
            gzwrite(gz, line.data(), static_cast<unsigned>(line.size()));
            bytes += line.size();
        }
        std::fclose(out);
        gzclose(gz);
    }
    ~Corpus() { std::filesystem::remove_all(dir); }
};

// Made before the benchmarks start, so that no timing includes writing the files.
const Corpus the_corpus;
const Corpus &corpus() { return the_corpus; }

void report(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus().bytes));
}

void BM_RawFileLine_Plain(benchmark::State &state) {
    for (auto _ : state) {
        FileInfo fi{};
        fi.fp = std::fopen(corpus().plain.c_str(), "r");
        fi.maildata.nextchar = 3;
        FileBuffer fb;
        // The buffer belongs to one pass: it is set up before the first read and freed before the
        // file is closed.
        TSinitFileBuffer(&fb);
        size_t lines = 0;
        while (TSgetRawFileLine(&fi, fi.fp, nullptr, 0, &fb)) ++lines;
        benchmark::DoNotOptimize(lines);
        TSfreeFileBuffer(&fb);
        std::fclose(fi.fp);
    }
    report(state);
}

void BM_RawFileLine_Gzip(benchmark::State &state) {
    for (auto _ : state) {
        FileInfo fi{};
        fi.fp = std::fopen(corpus().gzip.c_str(), "r");
        // gzclose closes the descriptor it was given. The duplicate lets it do so while fi.fp
        // keeps its own for fclose. Both share one file offset, so nothing may be read through
        // fi.fp before this point.
        fi.gzfile = gzdopen(dup(fileno(fi.fp)), "rb");
        fi.maildata.nextchar = 3;
        FileBuffer fb;
        TSinitFileBuffer(&fb);
        size_t lines = 0;
        while (TSgetRawFileLine(&fi, fi.fp, nullptr, 0, &fb)) ++lines;
        benchmark::DoNotOptimize(lines);
        TSfreeFileBuffer(&fb);
        gzclose(fi.gzfile);
        std::fclose(fi.fp);
    }
    report(state);  // uncompressed bytes delivered
}

// Same setup as the line benchmark, but split at spaces and newlines, so there are several calls
// per line and the cost per call weighs more.
void BM_RawFileWord_Plain(benchmark::State &state) {
    for (auto _ : state) {
        FileInfo fi{};
        fi.fp = std::fopen(corpus().plain.c_str(), "r");
        fi.maildata.nextchar = 3;
        FileBuffer fb;
        TSinitFileBuffer(&fb);
        size_t words = 0;
        while (TSgetRawFileWord(&fi, fi.fp, nullptr, " \n", nullptr, 0, &fb)) ++words;
        benchmark::DoNotOptimize(words);
        TSfreeFileBuffer(&fb);
        std::fclose(fi.fp);
    }
    report(state);
}

void BM_RawFileWord_Gzip(benchmark::State &state) {
    for (auto _ : state) {
        FileInfo fi{};
        fi.fp = std::fopen(corpus().gzip.c_str(), "r");
        fi.gzfile = gzdopen(dup(fileno(fi.fp)), "rb");
        fi.maildata.nextchar = 3;
        FileBuffer fb;
        TSinitFileBuffer(&fb);
        size_t words = 0;
        while (TSgetRawFileWord(&fi, fi.fp, nullptr, " \n", nullptr, 0, &fb)) ++words;
        benchmark::DoNotOptimize(words);
        TSfreeFileBuffer(&fb);
        gzclose(fi.gzfile);
        std::fclose(fi.fp);
    }
    report(state);
}

// Needs neither a FileInfo nor a FileBuffer, so the difference from BM_RawFileLine_Plain shows
// what that layer costs or saves.
void BM_PlainLine_fgetline(benchmark::State &state) {
    for (auto _ : state) {
        FILE *fp = std::fopen(corpus().plain.c_str(), "r");
        size_t lines = 0;
        while (fgetline(fp, nullptr)) ++lines;
        benchmark::DoNotOptimize(lines);
        std::fclose(fp);
    }
    report(state);
}

// Moves the bytes in 64 KiB blocks without looking for line ends, which makes it the reference for
// plain reading.
void BM_Baseline_fread(benchmark::State &state) {
    static char block[65536];
    for (auto _ : state) {
        FILE *fp = std::fopen(corpus().plain.c_str(), "r");
        size_t total = 0, n;
        while ((n = std::fread(block, 1, sizeof block, fp)) > 0) total += n;
        benchmark::DoNotOptimize(total);
        std::fclose(fp);
    }
    report(state);
}

void BM_Baseline_getc(benchmark::State &state) {
    for (auto _ : state) {
        FILE *fp = std::fopen(corpus().plain.c_str(), "r");
        size_t lines = 0;
        // c is an int so that EOF stays distinct from every byte value.
        for (int c; (c = getc(fp)) != EOF;) lines += c == '\n';
        benchmark::DoNotOptimize(lines);
        std::fclose(fp);
    }
    report(state);
}

void BM_Baseline_getline(benchmark::State &state) {
    // getline allocates and grows this buffer; keeping it across iterations avoids a new
    // allocation per pass, and one free after the loop releases it.
    char *line = nullptr;
    size_t capacity = 0;
    for (auto _ : state) {
        FILE *fp = std::fopen(corpus().plain.c_str(), "r");
        size_t lines = 0;
        while (getline(&line, &capacity, fp) > 0) ++lines;
        benchmark::DoNotOptimize(lines);
        std::fclose(fp);
    }
    std::free(line);
    report(state);
}

void BM_Baseline_fgets(benchmark::State &state) {
    // Corpus lines stay under 100 bytes, so each fgets call returns a whole line and the count is
    // a line count.
    static char line[4096];
    for (auto _ : state) {
        FILE *fp = std::fopen(corpus().plain.c_str(), "r");
        size_t lines = 0;
        while (std::fgets(line, sizeof line, fp)) ++lines;
        benchmark::DoNotOptimize(lines);
        std::fclose(fp);
    }
    report(state);
}

// Decompression alone, the reference for the two gzip readers above. gzread returns 0 at the end
// and a negative value on error, and either one stops the loop.
void BM_Baseline_gzread(benchmark::State &state) {
    static char block[65536];
    for (auto _ : state) {
        gzFile gz = gzopen(corpus().gzip.c_str(), "rb");
        size_t total = 0;
        int n;
        while ((n = gzread(gz, block, sizeof block)) > 0) total += static_cast<size_t>(n);
        benchmark::DoNotOptimize(total);
        gzclose(gz);
    }
    report(state);
}

BENCHMARK(BM_RawFileLine_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFileLine_Gzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFileWord_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFileWord_Gzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLine_fgetline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_fread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_getc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_getline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_fgets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_gzread)->Unit(benchmark::kMillisecond);

}  // namespace
