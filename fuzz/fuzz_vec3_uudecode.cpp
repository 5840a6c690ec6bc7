// Fuzz target for the vector text reader and the uu-decoder. The first byte picks the reader:
// even reads the rest as a vector text (and checks that three numbers written back read back to
// the same vector); odd decodes the rest as uu-encoded lines from a memory stream, then encodes
// the rest as raw bytes and checks that decoding gives them back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objects/tsfileutil.h"
#include "objects/tsvector.h"

namespace {

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void fuzz_vec3(const std::string &text) {
    Vec3 v{1, 2, 3};
    if (TSdecodeVec3(&v, text.c_str()) == nullptr) return;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g", v.x, v.y, v.z);
    Vec3 w{};
    if (!TSdecodeVec3(&w, buf)) __builtin_trap();
    if (!same(v.x, w.x) || !same(v.y, w.y) || !same(v.z, w.z)) __builtin_trap();
}

void fuzz_uudecode(const uint8_t *data, size_t size) {
    // arbitrary lines
    {
        FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
        char *out_data = nullptr;
        size_t out_size = 0;
        FILE *out = open_memstream(&out_data, &out_size);
        if (in && out) {
            long lines = 0;
            copy_uudecode_fp(in, out, &lines);
        }
        if (in) std::fclose(in);
        if (out) std::fclose(out);
        std::free(out_data);
    }
    // encoded and decoded again
    {
        FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
        char *enc = nullptr;
        size_t enc_size = 0;
        FILE *out = open_memstream(&enc, &enc_size);
        long lines = 0;
        int ok = in && out && copy_uuencode_fp(in, out, &lines);
        if (in) std::fclose(in);
        if (out) std::fclose(out);
        if (ok) {
            FILE *ein = fmemopen(enc, enc_size, "r");
            char *dec = nullptr;
            size_t dec_size = 0;
            FILE *dout = open_memstream(&dec, &dec_size);
            if (!copy_uudecode_fp(ein, dout, nullptr)) __builtin_trap();
            std::fclose(ein);
            std::fclose(dout);
            if (dec_size != size || (size && std::memcmp(dec, data, size) != 0)) __builtin_trap();
            std::free(dec);
        }
        std::free(enc);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        fuzz_uudecode(data + 1, size - 1);
    else
        fuzz_vec3(std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    return 0;
}
