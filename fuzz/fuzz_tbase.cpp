// Fuzz target for the structure-database (tbase) reader: header, attribute area, index, cluster
// table and bodies, record directories and field data, then deletion and reorganisation of what was
// read. With KVOR_TBASE_SEEDS=dir it first writes small seed files into dir.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/tssmiles.h"
#include "io/tstbase.h"
#include "kvor.h"

namespace {

// Owns one temporary directory: the constructor creates it or traps, and the destructor empties
// and removes it, so every return path of the target cleans up. Only plain entries are expected,
// since unlink does not remove subdirectories.
struct WorkDir {
    std::string dir;
    WorkDir() {
        // mkdtemp overwrites the X's in place, so the template must be a writable array.
        char templ[] = "/tmp/kvorfuzztbXXXXXX";
        if (!mkdtemp(templ)) __builtin_trap();
        dir = templ;
    }
    ~WorkDir() {
        if (DIR *d = opendir(dir.c_str())) {
            // The filter passes over "." and ".." only: ".a" is unlinked because its second
            // character is neither zero nor a dot, "..x" because it has a third.
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.' || (e->d_name[1] && (e->d_name[1] != '.' || e->d_name[2])))
                    unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        // rmdir works only on an empty directory, hence after the unlink loop.
        rmdir(dir.c_str());
    }
};

void writeSeeds(const char *dir) {
    const char *sets[] = {nullptr, "{E_NAME nocase|chop|cluster} {E_NATOMS cluster} E_HASHY structure",
                          "E_SMILES {E_NATOMS cluster|nocopy} E_WEIGHT"};
    const char *smiles[] = {"c1ccccc1", "CCO", "C1CC1C(=O)O", "N#N"};
    for (int s = 0; s < 3; ++s) {
        const std::string path = std::string(dir) + "/seed" + std::to_string(s) + ".tvd";
        FileInfo *fi = TSopenFile(path.c_str(), "w", nullptr, 0, nullptr);
        if (!fi) continue;
        // The null entry skips this call, so seed0.tvd is written without a field list of its own.
        if (sets[s]) TSupdateTbaseFields(fi, sets[s], nullptr);
        for (const char *smi : smiles) {
            EnsP ep = TSdecodeSmiles(nullptr, smi, nullptr, 0, 0, 0);
            if (!ep) continue;
            TSwriteRecord(fi, nullptr, nullptr, ep);
            TSdestroyEns(ep, nullptr);
        }
        TScloseFile(fi, 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (const char *seeds = getenv("KVOR_TBASE_SEEDS")) writeSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    WorkDir work;
    const std::string path = work.dir + "/f.tvd";
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return 0;
    // An empty input still leaves a zero-length file to open.
    if (size) fwrite(data, 1, size, fp);
    fclose(fp);
    FileInfo *fi = TSopenFile(path.c_str(), "r", nullptr, 0, nullptr);
    if (!fi) return 0;
    if (fi->fmt == FILE_TBASE) {
        // The count is one less than nknowpos: 3 gives records 1 and 2, while 0 and 1 both give
        // none. The cast comes first so that the subtraction is signed.
        const long n = fi->nknowpos ? static_cast<long>(fi->nknowpos) - 1 : 0;
        for (long r = 1; r <= n && r <= 64; ++r) {
            EnsP ep = TScreateEns(nullptr, 0);
            // The read call takes no record number; it is set here beforehand.
            fi->status.rc = static_cast<unsigned>(r);
            TSreadTbaseFile(fi, nullptr, nullptr, ep);
            TSdestroyEns(ep, nullptr);
            // Fields 0 to 7 are requested however many the file defines, so ps may be null.
            for (int f = 0; f < 8; ++f) {
                PropStaticP ps = TSgetTbaseFieldDefinition(fi, f);
                PropValue v[4] = {};
                const int got = TSextractPropValue(fi, r, f, v, 4, ps, 1, 2, nullptr);
                // More than four values would overrun v, and values without a definition would
                // leave no type to free them by; past this check, ps is non-null whenever the loop
                // below runs.
                if (got > 4 || (got > 0 && !ps)) __builtin_trap();
                for (int k = 0; k < got; ++k) TSfreePropValue(&v[k], ps->pvtype, nullptr);
            }
        }
    }
    // The reading handle is closed before the same path is reopened for changes.
    TScloseFile(fi, 1);
    // Maintenance on what the reader accepted.
    fi = TSopenFile(path.c_str(), "a", nullptr, 0, nullptr);
    if (!fi) return 0;
    if (fi->fmt == FILE_TBASE) {
        unsigned long drop[] = {2, 1};
        TSdeleteTbaseRecords(fi, drop, 1, nullptr);
        TSreorganizeTbaseFile(fi, nullptr);
    }
    TScloseFile(fi, 1);
    return 0;
}
