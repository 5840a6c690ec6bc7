/* Stand-in for the ensemble blob services of the file layer: the whole-ensemble binary record
 * in memory, written as hexadecimal digits. Weak, so the file layer replaces them. */
#include <rpc/xdr.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvor.h"

namespace {

constexpr size_t kFirstBuffer = 65536;
// Up to this limit a size still fits the u_int that xdrmem_create takes; doubling from 65536
// reaches it exactly, after 14 steps.
constexpr size_t kMaxBuffer = size_t(1) << 30;
constexpr const char *kDigits = "0123456789abcdef";

/* The record bytes of the ensemble, grown until they fit; empty when encoding fails. */
std::vector<char> packed(EnsP ep, size_t hint) {
    // A hint of 1024 or less is ignored. A failed encoding does not tell a short buffer from a bad
    // ensemble, so both are retried at twice the size until the limit is passed.
    for (size_t size = hint > 1024 ? hint : kFirstBuffer; size <= kMaxBuffer; size *= 2) {
        std::vector<char> buf(size);
        XDR x{};
        xdrmem_create(&x, buf.data(), static_cast<u_int>(size), XDR_ENCODE);
        // Each attempt passes the address of a fresh copy, so ep stays unchanged for the next one.
        EnsP e = ep;
        bool ok = xdr_fullens(&x, &e);
        u_int used = xdr_getpos(&x);
        xdr_destroy(&x);
        if (ok) {
            buf.resize(used);
            return buf;
        }
    }
    return {};
}

int hexval(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = tolower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

extern "C" {

__attribute__((weak)) char *TScreateEnsBlob(EnsP ep, long sizehint, int, long *lenp, const char *) {
    if (!ep) return nullptr;
    std::vector<char> bytes = packed(ep, sizehint > 0 ? static_cast<size_t>(sizehint) : 0);
    if (bytes.empty()) return nullptr;
    char *text = static_cast<char *>(malloc(2 * bytes.size() + 1));
    if (!text) return nullptr;
    for (size_t i = 0; i < bytes.size(); i++) {
        // Unsigned, so that a byte from 128 on cannot give a negative index: 0xf3 becomes "f3".
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        text[2 * i] = kDigits[b >> 4];
        text[2 * i + 1] = kDigits[b & 15];
    }
    text[2 * bytes.size()] = '\0';
    // The length counts the digits without the closing NUL; the text comes from malloc and belongs
    // to the caller.
    if (lenp) *lenp = static_cast<long>(2 * bytes.size());
    return text;
}

__attribute__((weak)) EnsP TSdecodeEnsBlob(EnsP target, const char *blob) {
    if (target || !blob) return nullptr;
    size_t n = strlen(blob);
    // Each byte needs two digits, so an odd length is refused.
    if (n == 0 || n % 2 || n / 2 > kMaxBuffer) return nullptr;
    std::vector<char> bytes(n / 2);
    for (size_t i = 0; i < bytes.size(); i++) {
        int hi = hexval(blob[2 * i]), lo = hexval(blob[2 * i + 1]);
        if (hi < 0 || lo < 0) return nullptr;
        bytes[i] = static_cast<char>(hi << 4 | lo);
    }
    XDR x{};
    xdrmem_create(&x, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
    EnsP ep = nullptr;
    bool ok = xdr_fullens(&x, &ep);
    xdr_destroy(&x);
    return ok ? ep : nullptr;
}

}  // extern "C"
