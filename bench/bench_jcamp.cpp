// JCAMP-DX decoding: the 16,384-point 13C spectrum of BRUKSQZ.DX (and the same spectrum in the
// plain, packed and difference forms) read as a whole record by the format's read function, and
// its ordinate table alone; bytes processed are the file's (or the table's) text, so the rates
// are MB/s of text. bench/compare_jcamp.sh runs it beside the npm package jcampconverter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kvor.h"
#include "../tests/support/jcamp_defs.h"

namespace {

std::string peerFile(const char *name) {
    return std::string(KVOR_BENCH_SHARED_DIR) + "/data/peers/jcamp-dx/kekule-iupac/" + name;
}

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    jcamp_defs::load();
}

long fileSize(const std::string &path) {
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) return -1;
    fseek(fp, 0, SEEK_END);
    const long n = ftell(fp);
    fclose(fp);
    return n;
}

/* The whole record: labels, parameters and the table into an ensemble, as TSnextRecord calls it. */
void BM_ReadRecord(benchmark::State &state, const char *name) {
    setUp();
    const std::string path = peerFile(name);
    const long bytes = fileSize(path);
    FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
    if (!fi || bytes <= 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    for (auto _ : state) {
        TSrewindFile(fi, nullptr, 0);
        EnsP ep = TScreateEns(nullptr, 0);
        if (!TSreadJCAMPFile(fi, nullptr, &fi->readhint, ep)) state.SkipWithError("read failed");
        TSdestroyEns(ep, nullptr);
    }
    TScloseFile(fi, 1);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK_CAPTURE(BM_ReadRecord, sqz, "BRUKSQZ.DX")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadRecord, difdup, "BRUKDIF.DX")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadRecord, pac, "BRUKPAC.DX")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadRecord, affn, "BRUKAFFN.DX")->Unit(benchmark::kMicrosecond);

/* The ordinate table alone, from the line behind "##XYDATA" into a float vector. */
void BM_ReadTable(benchmark::State &state, const char *name) {
    setUp();
    const std::string path = peerFile(name);
    FILE *in = fopen(path.c_str(), "rb");
    if (!in) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::string text;
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
    fclose(in);
    const size_t at = text.find("##XYDATA=");
    const size_t from = text.find('\n', at) + 1;
    const std::string table = text.substr(from);
    char templ[] = "/tmp/kvorbenchjcampXXXXXX";
    FILE *fp = fdopen(mkstemp(templ), "w+");
    fwrite(table.data(), 1, table.size(), fp);
    FileInfo *fi = TSnewFileInfo(0);
    fi->fp = fp;
    fi->readable = 1;
    fi->rewindable = 1; /* the label behind the table is pushed back by seeking */
    fi->flags |= FILEFLAG_READABLE | FILEFLAG_REWINDABLE;
    strcpy(fi->openmode, "r");
    PropValue vec{};
    TSresizePropArray(&vec, 16384, P_FVEC, nullptr);
    for (auto _ : state) {
        rewind(fp);
        fi->status.lc = 0;
        fi->status.eof = 0;
        if (!TSreadJcampVector(fi, P_FVEC, &vec, 16383, 0, 1, 1.46728315937252, 0, nullptr, nullptr))
            state.SkipWithError("table read failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(table.size()));
    TSfreePropValue(&vec, P_FVEC, nullptr);
    fclose(fp);
    fi->fp = nullptr;
    TSdestroyFileInfo(fi);
    unlink(templ);
}
BENCHMARK_CAPTURE(BM_ReadTable, sqz, "BRUKSQZ.DX")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadTable, difdup, "BRUKDIF.DX")->Unit(benchmark::kMicrosecond);

}  // namespace
