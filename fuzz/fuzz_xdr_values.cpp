// libFuzzer target: the XDR decoders of property values on arbitrary bytes. The first byte picks
// the codec; whatever a decoding builds is released by the free direction, and a value that
// decodes encodes again. Compound values name definitions of the registry (E_FZ_NEST nests
// compounds); embedded structures are whole-ensemble transfers, also reached as fields a
// compound's definition lacks. (A compound field of structure type is left out: a missing
// embedded ensemble cannot be written.)
// With KVOR_XDR_SEEDS set to a directory, the target writes seed inputs of those two codecs there.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/tsxdr.h"
#include "kvor.h"
#include "props/propinternal.h"

namespace {

using Codec = bool_t (*)(XDR *, pval *);

const Codec kCodecs[] = {
    TSintXdr, TSbitXdr, TSuint8Xdr, TSfloatXdr, TSdoubleXdr, TSstringXdr, TSsstringXdr, TSidxXdr,
    TSipairXdr, TSiquadXdr, TSfpairXdr, TSblobXdr, TSbvecXdr, TScvecXdr, TSsvecXdr, TSivecXdr,
    TSfvecXdr, TSdvecXdr, TSzvecXdr, TSxyvecXdr, TSdictionaryXdr, TSdateXdr, TScompoundXdr,
    TSstructureXdr,
};
constexpr size_t kCount = sizeof kCodecs / sizeof kCodecs[0];
constexpr uint8_t kCompound = kCount - 2, kStructure = kCount - 1;

// Encodes the value; the buffer grows until the encoding fits (a decoded ensemble may gain
// computed properties when it is written).
bool encodes(Codec codec, pval *vp, size_t hint) {
    for (size_t size = hint * 2 + 64; size <= (size_t(1) << 26); size *= 4) {
        std::vector<char> out(size);
        XDR e;
        xdrmem_create(&e, out.data(), u_int(out.size()), XDR_ENCODE);
        bool ok = codec(&e, vp);
        xdr_destroy(&e);
        if (ok) return true;
    }
    return false;
}

void writeSeed(const char *dir, const char *name, uint8_t codec, pval *vp) {
    std::vector<char> buf(1 << 16);
    XDR x;
    xdrmem_create(&x, buf.data(), u_int(buf.size()), XDR_ENCODE);
    if (kCodecs[codec](&x, vp)) {
        FILE *fp = fopen((std::string(dir) + "/" + name).c_str(), "w");
        if (fp) {
            fputc(codec, fp);
            fwrite(buf.data(), 1, xdr_getpos(&x), fp);
            fclose(fp);
        }
    }
    xdr_destroy(&x);
}

void writeSeeds(const char *dir, PropStaticP nest) {
    PropStaticP file = TSgetPropDefinition(E_FILE, 0);
    pval origin = pv_null;
    origin.c.info = file;
    origin.c.fields = static_cast<pval *>(calloc(5, sizeof(pval)));
    origin.c.fields[0].s = strdup("mol.sdf");
    origin.c.fields[1].l = 3;
    origin.c.fields[4].s = strdup("sdf");
    writeSeed(dir, "compound_file", kCompound, &origin);

    EnsP ep = TScreateEns(nullptr, 0);
    TSaddAtomChain(3, ep, nullptr);
    PropAccess pac;
    if (TSattachPropPS(file, ep, 1, nullptr, &pac)) {
        pval *slot = &reinterpret_cast<ChemobjP>(ep)->pval[pac.slot];
        *slot = origin;
        origin = pv_null;
        reinterpret_cast<ChemobjP>(ep)->ok[pac.slot] = 7;
        TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_MANUAL, -1);
        pac.ctl->propdesc[pac.slot].status |= PD_NONDEFVALID | PD_NONMAGICVALID;
    }
    pval embedded = pv_null;
    embedded.ep = ep;
    writeSeed(dir, "structure", kStructure, &embedded);

    pval inner = pv_null;
    inner.c.info = nest;
    inner.c.fields = static_cast<pval *>(calloc(size_t(nest->cpdinfo.nfields), sizeof(pval)));
    inner.c.fields[1].s = strdup("inner");
    pval outer = pv_null;
    outer.c.info = nest;
    outer.c.fields = static_cast<pval *>(calloc(size_t(nest->cpdinfo.nfields), sizeof(pval)));
    outer.c.fields[0] = inner;
    outer.c.fields[1].s = strdup("outer");
    writeSeed(dir, "compound_nested", kCompound, &outer);

    XDR f{};
    f.x_op = XDR_FREE;
    xdr_compound(&f, &outer.c);
    xdr_compound(&f, &origin.c);
    xdr_structure(&f, &embedded.ep);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    PropStaticP nest = TScreatePropDefinition(reinterpret_cast<PropCode>("E_FZ_NEST"), 3, nullptr);
    if (!nest) abort();
    nest->pvtype = P_COMPOUND;
    strrpl(&nest->structure, "INNER:compound TAG:string LIST:svec");
    if (!TSscanPropDefinitionCompoundStructure(nest, nullptr) || nest->cpdinfo.nfields != 3) abort();
    if (const char *dir = getenv("KVOR_XDR_SEEDS")) writeSeeds(dir, nest);
    return 0;
}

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
    // A decoded value encodes again.
    if (ok && !encodes(codec, &v, used)) std::abort();
    XDR f{};
    f.x_op = XDR_FREE;
    codec(&f, &v);
    return 0;
}
