// Binary records of ensembles of 50 and 5,000 atoms with coordinates, charges, symbols, labels and
// bond orders: writing and reading in ensembles per second and bytes per second, and the record's
// size per atom; the whole-ensemble transfer over a memory stream besides.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"
#include "bench_ensemble.h"
#include "props/propinternal.h"

namespace {

using namespace bench_ensemble;

// Times the binary record functions on ensembles from buildEnsemble, without touching the disk.
// MemFile opens a caller's buffer as a FILE and wraps it in the FileInfo that the record functions
// take; the buffer must outlive it. recordOf writes one record before the timing starts, which
// gives the size for the counters and the input for reading. The round trip needs no FILE and runs
// xdr_fullens over a memory stream in both directions.
struct MemFile {
    std::vector<char> buf;
    FILE *fp = nullptr;
    FileInfo fi{};
    MemFile(char *data, size_t size, const char *mode) {
        fp = fmemopen(data, size, mode);
        fi.fp = fp;
        fi.status.rc = 1;
        fi.status.eor = EOR_REACTION;
    }
    ~MemFile() {
        // The XDR stream goes before the FILE it may still use, and only if the flag says that one
        // was set up.
        if (fi.flags & FILEFLAG_XDRSETUP) xdr_destroy(&fi.xdr);
        fclose(fp);
    }
};

std::string recordOf(EnsP ep) {
    std::vector<char> buf(64u << 20);
    MemFile f(buf.data(), buf.size(), "w");
    TSwriteBinaryFile(&f.fi, nullptr, nullptr, reinterpret_cast<ChemobjP>(ep));
    // The bytes are copied straight from buf, so whatever stdio still holds must be flushed into
    // it first; ftell then gives the record's length.
    fflush(f.fp);
    long n = ftell(f.fp);
    return std::string(buf.data(), static_cast<size_t>(n));
}

// One item is one ensemble. A record of 5,000 bytes for 50 atoms would give 100 bytes_per_atom;
// atoms must not be 0.
void counters(benchmark::State &state, size_t bytes, int atoms) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["bytes_per_atom"] = static_cast<double>(bytes) / atoms;
    state.counters["record_bytes"] = static_cast<double>(bytes);
}

void BM_WriteRecord(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    EnsP ep = buildEnsemble(n);
    const size_t bytes = recordOf(ep).size();
    std::vector<char> buf(bytes + 65536);
    for (auto _ : state) {
        // Opening and closing the memory file is part of each timed pass.
        MemFile f(buf.data(), buf.size(), "w");
        if (!TSwriteBinaryFile(&f.fi, nullptr, nullptr, reinterpret_cast<ChemobjP>(ep))) state.SkipWithError("write failed");
    }
    counters(state, bytes, n);
    TSdestroyEns(ep, nullptr);
}
BENCHMARK(BM_WriteRecord)->Arg(50)->Arg(5000);

void BM_ReadRecord(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    EnsP src = buildEnsemble(n);
    std::string bytes = recordOf(src);
    // Only the bytes are needed from here on.
    TSdestroyEns(src, nullptr);
    for (auto _ : state) {
        MemFile f(bytes.data(), bytes.size(), "r");
        EnsP ep = TScreateEns(nullptr, 0);
        if (!TSreadBinaryFile(&f.fi, nullptr, nullptr, ep)) state.SkipWithError("read failed");
        // Destroying the result is kept out of the time, while creating the empty ensemble is
        // measured with the read.
        state.PauseTiming();
        TSdestroyEns(ep, nullptr);
        state.ResumeTiming();
    }
    counters(state, bytes.size(), n);
}
BENCHMARK(BM_ReadRecord)->Arg(50)->Arg(5000);

void BM_FullTransferRoundTrip(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    EnsP src = buildEnsemble(n);
    std::vector<char> buf(64u << 20);
    size_t bytes = 0;
    for (auto _ : state) {
        XDR x;
        xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
        xdr_fullens(&x, &src);
        // The position must be read before the stream is destroyed; it limits the decoder below to
        // the bytes just written.
        bytes = xdr_getpos(&x);
        xdr_destroy(&x);
        xdrmem_create(&x, buf.data(), static_cast<u_int>(bytes), XDR_DECODE);
        EnsP copy = nullptr;
        if (!xdr_fullens(&x, &copy)) state.SkipWithError("decode failed");
        xdr_destroy(&x);
        state.PauseTiming();
        if (copy) TSdestroyEns(copy, nullptr);
        state.ResumeTiming();
    }
    // bytes is the size of one encoding, though each pass both writes and reads it.
    counters(state, bytes, n);
    TSdestroyEns(src, nullptr);
}
BENCHMARK(BM_FullTransferRoundTrip)->Arg(50)->Arg(5000);

}  // namespace
