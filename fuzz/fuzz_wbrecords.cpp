// Fuzz target for the two records a workbench sends the structure server: the first byte picks
// the record (bit 0: startup record, else request record) and whether the stream offers its
// inline buffer (bit 1: not); the rest is decoded. A decoded record is encoded again, decoded
// from that encoding to equal bytes, and freed.
#include <rpc/xdr.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kvor.h"
#include "../tests/support/xdr_memstream.h"

namespace {

template <typename T>
void roundTrip(bool_t (*filter)(XDR *, T *), const std::vector<char> &input, bool inlineBuffer) {
    std::vector<char> in = input;
    T rec;
    std::memset(&rec, 0, sizeof rec);
    XdrMemStream d(in.data(), in.size(), XDR_DECODE, inlineBuffer);
    const bool ok = filter(&d.x, &rec);
    if (ok) {
        std::vector<char> out(in.size() + 64);
        XdrMemStream e(out.data(), out.size(), XDR_ENCODE, !inlineBuffer);
        if (!filter(&e.x, &rec)) __builtin_trap();
        out.resize(xdr_getpos(&e.x));
        T again;
        std::memset(&again, 0, sizeof again);
        std::vector<char> copy = out;
        XdrMemStream d2(copy.data(), copy.size(), XDR_DECODE, inlineBuffer);
        if (!filter(&d2.x, &again)) __builtin_trap();
        std::vector<char> out2(out.size() + 64);
        XdrMemStream e2(out2.data(), out2.size(), XDR_ENCODE, inlineBuffer);
        if (!filter(&e2.x, &again) || xdr_getpos(&e2.x) != out.size() || std::memcmp(out2.data(), out.data(), out.size()))
            __builtin_trap();
        xdr_free(reinterpret_cast<xdrproc_t>(filter), reinterpret_cast<char *>(&again));
    }
    xdr_free(reinterpret_cast<xdrproc_t>(filter), reinterpret_cast<char *>(&rec));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const std::vector<char> in(data + 1, data + size);
    const bool inlineBuffer = !(data[0] & 2);
    if (data[0] & 1)
        roundTrip(xdr_Startup, in, inlineBuffer);
    else
        roundTrip(xdr_Kvorrequest, in, inlineBuffer);
    return 0;
}
