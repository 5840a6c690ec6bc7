// Helpers shared by the value-type tests: text in and out through the type table, file output
// into a string, and an error sink that records codes.
#ifndef KVOR_TESTS_VALUES_TEST_UTIL_H
#define KVOR_TESTS_VALUES_TEST_UTIL_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvor.h"

namespace valtest {

// Records the codes reported through it.
struct Sink {
    ErrorFunc ef{report, ABORT_ABORT, OUTPUT_NOTHING};
    static std::vector<int> &codes() {
        static std::vector<int> c;
        return c;
    }
    static int report(ErrorFuncP, ErrorTxtP row, va_list) {
        codes().push_back(row ? row->num : -1);
        return 0;
    }
    Sink() { codes().clear(); }
    ErrorFuncP operator&() { return &ef; }
    int last() const { return codes().empty() ? 0 : codes().back(); }
};

inline pval parse(int type, const char *s, int *status, pstatic *ps = nullptr, const char *elist = nullptr,
                  ErrorFuncP errf = nullptr) {
    return TSvalueFromString(type, s, elist ? elist : (ps ? ps->penum : nullptr), ps, -1, "test", errf,
                             status);
}

inline std::string text(int type, pval *vp, uint32_t format, const char *elist = nullptr, int prec = 0,
                        int fieldidx = -1, int *result = nullptr) {
    char buf[1024];
    int r = TSvalueToString(type, buf, sizeof buf, vp, format, elist, prec, fieldidx, "test", nullptr);
    if (result) *result = r;
    return buf;
}

// File output into a string; *result gets the handler's result.
inline std::string file_text(int type, pval *vp, uint32_t format, int *result, const char *formatstring = nullptr,
                             int fieldidx = -1, int *nlcnt = nullptr, int indent = 0, const char *elist = nullptr,
                             int prec = 0) {
    char *data = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&data, &size);
    *result = TSvalueToFile(type, fp, vp, format, elist, prec, nlcnt, indent, fieldidx, formatstring, "test",
                            nullptr);
    std::fclose(fp);
    std::string out(data, size);
    std::free(data);
    return out;
}

inline void release(int type, pval *vp) { TSvalueFree(type, vp, -1, "test", nullptr); }

} // namespace valtest

#endif
