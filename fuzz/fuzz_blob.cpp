// Fuzz target for the ensemble blob decoders. The first byte picks the path: 0 decodes the rest
// as blob text into a new ensemble, 1 as compressed bytes, 2 as blob text into an existing
// ensemble (which must survive a failure), 3 compresses the rest first so that mutations reach the
// record reader behind the decompressor. Every ensemble built is destroyed again.
// With KVOR_BLOB_SEEDS set to a directory, the target writes seed inputs there first.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"
#include "props/propinternal.h"

namespace {

EnsP small_ensemble(int atoms) {
    EnsP ep = TScreateEns(nullptr, 0);
    if (ep) TSaddAtomChain(atoms, ep, nullptr);
    return ep;
}

void write_seed(const std::string &dir, const std::string &name, const std::string &bytes) {
    FILE *fp = fopen((dir + "/" + name).c_str(), "wb");
    if (!fp) return;
    fwrite(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);
}

void write_seeds(const std::string &dir) {
    for (int atoms : {0, 1, 5}) {
        EnsP ep = small_ensemble(atoms);
        for (int format : {BLOBFORMAT_BASE64, BLOBFORMAT_HEX, BLOBFORMAT_BINARY}) {
            long len = 0;
            char *blob = TScreateEnsBlob(ep, 100000, 7, &len, nullptr, nullptr, format);
            if (!blob) continue;
            std::string body = format == BLOBFORMAT_BINARY ? std::string(blob, static_cast<size_t>(len)) : blob;
            const char mode = format == BLOBFORMAT_BINARY ? 1 : 0;
            write_seed(dir, "blob" + std::to_string(atoms) + "_" + std::to_string(format), std::string(1, mode) + body);
            if (format == BLOBFORMAT_BINARY) {
                std::vector<unsigned char> raw(static_cast<size_t>(len) * 40 + 4096);
                uLongf rawlen = raw.size();
                if (uncompress(raw.data(), &rawlen, reinterpret_cast<unsigned char *>(blob), static_cast<uLong>(len)) == Z_OK)
                    write_seed(dir, "raw" + std::to_string(atoms),
                               std::string(1, 3) + std::string(reinterpret_cast<char *>(raw.data()), rawlen));
            }
            free(blob);
        }
        TSdestroyEns(ep, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    if (const char *dir = getenv("KVOR_BLOB_SEEDS")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 4;
    ++data;
    --size;
    const std::string text(reinterpret_cast<const char *>(data), size);
    EnsP got = nullptr;
    switch (mode) {
    case 0: got = TSdecodeEnsBlob(nullptr, text.c_str()); break;
    case 1: got = TSdecodeEnsBinBlob(nullptr, data, static_cast<long>(size), 0, 0, nullptr); break;
    case 2: {
        EnsP mine = small_ensemble(3);
        got = TSdecodeEnsBlob(mine, text.c_str());
        if (!got && (!mine || mine->a.n != 3)) abort();  // a failure must leave the ensemble alone
        if (!got) TSdestroyEns(mine, nullptr);
        break;
    }
    default: {
        uLongf len = compressBound(static_cast<uLong>(size));
        std::vector<unsigned char> packed(len);
        if (compress(packed.data(), &len, data, static_cast<uLong>(size)) != Z_OK) return 0;
        unsigned int id = 0;
        got = TSdecodeEnsBinBlob(nullptr, packed.data(), static_cast<long>(len), size % 2, 0, &id);
        break;
    }
    }
    if (got) TSdestroyEns(got, nullptr);
    return 0;
}
