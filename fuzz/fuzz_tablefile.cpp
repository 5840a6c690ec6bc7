// Fuzz target for the table-file readers: the first byte picks the reader (binary table, dBase III,
// Kmap), the rest is the file. Also run: the recognition of the file kind, and every writer over
// what was read. Checked: no crash, no leak, and a table the reader accepted writes again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>

#include "fuzz_memstream.h"
#include "tstable.h"
#include "tsinterface.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static bool done = false;
    if (done) return 0;
    done = true;
    Tcl_FindExecutable("fuzz_tablefile");
    static char name[] = "fuzz_tablefile";
    char *argv[] = {name, nullptr};
    TSinit(name, 1, argv, 0);
    TSinitTcl(nullptr, 0, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    LLVMFuzzerInitialize(nullptr, nullptr);
    if (size < 1 || size > 65536) return 0;
    static const int kinds[] = {TFILE_BIN, TFILE_DBASE3, TFILE_KMAP};
    int kind = kinds[data[0] % 3];
    FILE *fp = fuzzMemoryStream(data + 1, size - 1, "rb");
    if (!fp) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(fp));
    TSdetermineTableFileFormat(path);
    QTableP tp = TScreateTable(nullptr);
    int ok = TSreadTable(tp, "/nonexistent/fuzz.dbf", fp, kind, nullptr);
    std::fclose(fp);
    if (FILE *out = std::fopen("/dev/null", "wb")) {
        TSselectTable(tp);
        for (int k : {TFILE_BIN, TFILE_DBASE3, TFILE_DIF, TFILE_KMAP}) {
            int written = TSwriteSelectedTable(tp, out, k, 1);
            if (ok && k == TFILE_BIN && !written) __builtin_trap();
        }
        std::fclose(out);
    }
    std::set<EnsP> ensembles;
    for (int r = 0; r < tp->nrows; ++r)
        if (tp->rows[r].ep) ensembles.insert(tp->rows[r].ep);
    TSdestroyTable(tp);
    for (EnsP ep : ensembles) TSdestroyEns(ep, nullptr);
    return 0;
}
