// Fuzz target for the JCAMP-DX number codes and ordinate tables. The three token decoders walk the
// input, and every token decoded must encode back to the same text value; then the input, behind
// two bytes choosing the form, the value type and the count, is read as an ordinate table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_memstream.h"
#include "io/jcampcommon.h"
#include "kvor.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    return 0;
}

namespace {

void tokens(const std::string &text) {
    const char *p = text.c_str();
    while (*p) {
        int32_t v = 0;
        const char *start = p;
        if (TSgetJCAMPsqzNumber(&p, &v) || TSgetJCAMPdifNumber(&p, &v)) {
            /* the token's value, encoded again, decodes to the same value */
            std::string again;
            kvorjcamp::appendSqz(again, v);
            const char *q = again.c_str();
            int32_t back = 0;
            if (!TSgetJCAMPsqzNumber(&q, &back) || back != v || *q) abort();
            if (p == start) abort();
        } else if (TSgetJCAMPdupNumber(&p, &v)) {
            if (v < 1 || p == start) abort();
        } else {
            ++p;
        }
    }
}

void table(const uint8_t *data, size_t size) {
    if (size < 2) return;
    const int form = data[0] % 7;
    const int vtype = (data[0] >> 3) % 3 == 0 ? P_FVEC : (data[0] >> 3) % 3 == 1 ? P_XYVEC : P_DVEC;
    const int n = data[1];
    FILE *fp = fuzzMemoryStream(data + 2, size - 2);
    if (!fp) return;
    FileInfo *fi = TSnewFileInfo(0);
    if (!fi) {
        fclose(fp);
        return;
    }
    fi->fp = fp;
    fi->readable = 1;
    PropValue vec{};
    if (TSresizePropArray(&vec, n, vtype, nullptr)) {
        TSreadJcampVector(fi, vtype, &vec, 1000.0, 10.0, 0.5, 2.0, form, nullptr, nullptr);
        TSfreePropValue(&vec, vtype, nullptr);
    }
    fclose(fp);
    fi->fp = nullptr;
    TSdestroyFileInfo(fi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tokens(std::string(reinterpret_cast<const char *>(data), size));
    table(data, size);
    return 0;
}
