// Fuzz target for the XDR form in which filters arrive from a peer: the input is decoded as one
// filter; a decoded filter is encoded again, decoded from that encoding, and freed. With
// KVOR_XDRFILTER_SEEDS=dir the start-up first writes the encodings of some built-in filters there.
#include <rpc/xdr.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstdint>
#include <vector>

#include "kvor.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!TSinitPropDatabase(&globcontrol.prop_db, propdata)) __builtin_trap();
    TSinitPropAliasList(&globcontrol.alias);
    if (!TSinitFilters()) __builtin_trap();
    if (const char *dir = getenv("KVOR_XDRFILTER_SEEDS")) {
        for (int slot : {1, 7, 21, 30, 31, 57, 83, 89, 96}) {
            std::vector<char> buf(4096);
            XDR x;
            xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
            PropFilterP f = &filtertab[slot];
            if (xdr_filter(&x, &f)) {
                const std::string path = std::string(dir) + "/seed" + std::to_string(slot);
                if (FILE *fp = fopen(path.c_str(), "wb")) {
                    fwrite(buf.data(), 1, xdr_getpos(&x), fp);
                    fclose(fp);
                }
            }
            xdr_destroy(&x);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> in(data, data + size);
    XDR x;
    xdrmem_create(&x, in.data(), static_cast<u_int>(in.size()), XDR_DECODE);
    PropFilterP f = nullptr;
    const bool ok = xdr_filter(&x, &f);
    xdr_destroy(&x);
    if (ok) {
        if (!f) __builtin_trap();
        std::vector<char> out(65536);
        xdrmem_create(&x, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
        const bool encoded = xdr_filter(&x, &f);
        const u_int used = xdr_getpos(&x);
        xdr_destroy(&x);
        if (encoded) {
            xdrmem_create(&x, out.data(), used, XDR_DECODE);
            PropFilterP g = nullptr;
            if (xdr_filter(&x, &g) && g) TSfreeFilter(g);
            xdr_destroy(&x);
        }
    }
    // the table returns to its start-up state: runtime filters freed, built-ins restored
    for (int i = FILTER_BUILTIN_COUNT; i < FILTERTAB_SIZE; ++i)
        if (filtertab[i].foperator != FILTER_NONE || (filtertab[i].flags & FILTER_FLAG_OWNED)) TSfreeFilter(&filtertab[i]);
    return 0;
}
