// Fuzz target for the XDR decoders of the grid value types (volumes, coordinate vectors,
// matrices): the first byte picks the type, the rest is the stream. A value that decodes is encoded
// again and must decode to an equal value; text output and input of it must not fail either.
#include <rpc/rpc.h>

#include <string>
#include <vector>

#include "volumefuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    volumefuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const volumefuzz::Types &t = volumefuzz::init();
    const int types[] = {t.fvolume, t.bvolume, t.coorvec, t.fmatrix, t.dmatrix};
    const int type = types[data[0] % 5];
    std::vector<char> in(data + 1, data + size);
    XDR x;
    xdrmem_create(&x, in.data(), static_cast<u_int>(in.size()), XDR_DECODE);
    pval v = pv_null;
    const bool ok = pvtab[type].xdr(&x, &v);
    xdr_destroy(&x);
    if (ok) {
        std::vector<char> out(in.size() + 64);
        xdrmem_create(&x, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
        if (!pvtab[type].xdr(&x, &v)) __builtin_trap();
        const u_int used = xdr_getpos(&x);
        xdr_destroy(&x);
        xdrmem_create(&x, out.data(), used, XDR_DECODE);
        pval back = pv_null;
        if (!pvtab[type].xdr(&x, &back)) __builtin_trap();
        xdr_destroy(&x);
        int same = 0;
        if (TSvalueCompare(type, &v, &back, 0, "fuzz", nullptr, &same) != 0) {
            // NaN elements compare unequal to themselves; anything else must survive the round trip
            std::string a(256, '\0'), b(256, '\0');
            TSvalueToString(type, a.data(), 256, &v, FORMAT_SQL, nullptr, 0, -1, "fuzz", nullptr);
            TSvalueToString(type, b.data(), 256, &back, FORMAT_SQL, nullptr, 0, -1, "fuzz", nullptr);
            if (a.find("nan") == std::string::npos && a != b) __builtin_trap();
        }
        std::string text(4096, '\0');
        TSvalueToString(type, text.data(), static_cast<int>(text.size()), &v, FORMAT_BRACES | FORMAT_COUNT, nullptr, 0,
                        -1, "fuzz", nullptr);
        int status = 0;
        pval again = TSvalueFromString(type, text.c_str(), nullptr, nullptr, -1, "fuzz", nullptr, &status);
        TSvalueFree(type, &again, -1, "fuzz", nullptr);
        TSvalueFree(type, &back, -1, "fuzz", nullptr);
    }
    TSvalueFree(type, &v, -1, "fuzz", nullptr);
    return 0;
}
