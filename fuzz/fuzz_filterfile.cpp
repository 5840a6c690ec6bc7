// Fuzz target for the reader of filter definition files: the input is read as a filter file; every
// filter it loads is written back, read again from that text and looked up by name, and then freed,
// so that the filter table does not fill up over a run. Definitions that PROPERTY lines made are
// dropped by a fresh start-up of the registry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvor.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!TSinitPropDatabase(&globcontrol.prop_db, propdata)) __builtin_trap();
    TSinitPropAliasList(&globcontrol.alias);
    if (!TSinitFilters()) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint32_t maxpid = globcontrol.prop_db.maxpid;
    std::string text(reinterpret_cast<const char *>(data), size);
    FILE *in = fmemopen(text.data(), text.size() ? text.size() : 1, "r");
    if (!in) return 0;
    if (!text.size()) {
        fclose(in);
        return 0;
    }
    TSreadFilterFile(in, "fuzz.flt", nullptr);
    fclose(in);
    for (int i = FILTER_BUILTIN_COUNT; i < FILTERTAB_SIZE; ++i) {
        PropFilterP f = &filtertab[i];
        if (f->foperator == FILTER_NONE && !(f->flags & FILTER_FLAG_OWNED)) continue;
        char *out = nullptr;
        size_t outsize = 0;
        FILE *mem = open_memstream(&out, &outsize);
        if (mem) {
            TSwriteFilterToFile(f, mem);
            fclose(mem);
        }
        if (f->bio.name) TSdecodeFilter(f->bio.name, 0);
        TSfreeFilter(f);
        if (out) {
            FILE *back = fmemopen(out, outsize ? outsize : 1, "r");
            if (back && outsize) TSreadFilterFile(back, "again.flt", nullptr);
            if (back) fclose(back);
            free(out);
        }
    }
    for (int i = FILTER_BUILTIN_COUNT; i < FILTERTAB_SIZE; ++i)
        if (filtertab[i].foperator != FILTER_NONE || (filtertab[i].flags & FILTER_FLAG_OWNED)) TSfreeFilter(&filtertab[i]);
    // built-in filters are never replaced by a file
    for (int i = 0; i < FILTER_BUILTIN_COUNT; ++i)
        if (!(filtertab[i].flags & FILTER_FLAG_BUILTIN)) __builtin_trap();
    if (globcontrol.prop_db.maxpid != maxpid) TSinitPropDatabase(&globcontrol.prop_db, propdata);
    return 0;
}
