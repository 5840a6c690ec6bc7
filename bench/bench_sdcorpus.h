// The 13,997-record PDB ligand SD file of the peer data, decompressed once into a temporary
// directory that goes when the benchmark program ends.
#ifndef KVOR_BENCH_SDCORPUS_H
#define KVOR_BENCH_SDCORPUS_H

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

struct SdCorpus {
    std::string dir, path;
    size_t bytes = 0;  // 0 when the peer file is missing
    explicit SdCorpus(const char *name = "ligands.sdf") {
        std::string gz = std::string(KVOR_BENCH_SHARED_DIR) + "/data/peers/openbabel/pdb_ligands_13997.sdf.gz";
        char templ[] = "/tmp/kvorsdbenchXXXXXX";
        dir = mkdtemp(templ);
        path = dir + "/" + name;
        gzFile in = gzopen(gz.c_str(), "rb");
        if (!in) return;
        FILE *out = fopen(path.c_str(), "wb");
        char buf[1 << 16];
        int n;
        while ((n = gzread(in, buf, sizeof buf)) > 0) {
            fwrite(buf, 1, static_cast<size_t>(n), out);
            bytes += static_cast<size_t>(n);
        }
        gzclose(in);
        fclose(out);
    }
    ~SdCorpus() { std::filesystem::remove_all(dir); }
    SdCorpus(const SdCorpus &) = delete;
    SdCorpus &operator=(const SdCorpus &) = delete;
};

#endif
