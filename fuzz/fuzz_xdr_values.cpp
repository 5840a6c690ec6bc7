// libFuzzer target: the XDR decoders of property values on arbitrary bytes. The first byte picks
// the codec; whatever a decoding builds is released by the free direction, and a value that
// decodes encodes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvor.h"
#include "io/tsxdr.h"

namespace {

using Codec = bool_t (*)(XDR *, pval *);

const Codec kCodecs[] = {
    TSintXdr, TSbitXdr, TSuint8Xdr, TSfloatXdr, TSdoubleXdr, TSstringXdr, TSsstringXdr, TSidxXdr,
    TSipairXdr, TSiquadXdr, TSfpairXdr, TSblobXdr, TSbvecXdr, TScvecXdr, TSsvecXdr, TSivecXdr,
    TSfvecXdr, TSdvecXdr, TSzvecXdr, TSxyvecXdr, TSdictionaryXdr, TSdateXdr,
};
constexpr size_t kCount = sizeof kCodecs / sizeof kCodecs[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Codec codec = kCodecs[data[0] % kCount];
    std::vector<char> in(data + 1, data + size);
    in.push_back(0);
    XDR x;
    xdrmem_create(&x, in.data(), u_int(size - 1), XDR_DECODE);
    pval v = pv_null;
    bool ok = codec(&x, &v);
    u_int used = xdr_getpos(&x);
    xdr_destroy(&x);
    if (ok) {
        // A decoded value encodes again.
        std::vector<char> out(size_t(used) * 2 + 64);
        XDR e;
        xdrmem_create(&e, out.data(), u_int(out.size()), XDR_ENCODE);
        if (!codec(&e, &v)) std::abort();
        xdr_destroy(&e);
    }
    XDR f{};
    f.x_op = XDR_FREE;
    codec(&f, &v);
    return 0;
}
