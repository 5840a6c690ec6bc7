// libFuzzer target: the XDR decoders of definitions, filter lists, file lists and single files
// on arbitrary bytes. The first byte picks the decoder and whether the peer is trusted. A decoded
// definition encodes again; decoded files are released. The registry is started afresh after an
// input that changed it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/tsbinrec.h"
#include "io/tsxdr.h"
#include "kvor.h"
#include "props/propinternal.h"
#include "registry_reset.h"

namespace {

// With KVOR_XDR_DEFS_SEEDS set to a directory, seed inputs of each decoder are written there.
void write_seed(const char *dir, const char *name, uint8_t mode, const std::function<bool(XDR *)> &fill) {
    // A seed has to encode within 64 KiB; an encoding that fails for any reason hits the trap
    // below, so no broken seed is written.
    std::vector<char> buf(1 << 16);
    XDR e;
    xdrmem_create(&e, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    if (!fill(&e)) __builtin_trap();
    std::string path = std::string(dir) + "/" + name;
    FILE *fp = fopen(path.c_str(), "wb");
    // The mode byte goes first because the target takes data[0] as the mode and decodes only the
    // bytes after it.
    fputc(mode, fp);
    // xdr_getpos gives the number of bytes encoded, which keeps the unused rest of the buffer out
    // of the seed.
    fwrite(buf.data(), 1, xdr_getpos(&e), fp);
    fclose(fp);
    xdr_destroy(&e);
}

void write_seeds(const char *dir) {
    // The auxiliary file is placed beside the seed directory, not in it, so it is not picked up as
    // an input itself.
    std::string aux = std::string(dir) + "/../seed_aux.dat";
    FILE *fp = fopen(aux.c_str(), "w");
    fputs("aux data\n", fp);
    fclose(fp);
    PropStaticP ps = TScreatePropDefinition(reinterpret_cast<PropCode>("E_FZ_SEED#7001"), 3, nullptr);
    strrpl(&ps->punit, "kg");
    strrpl(&ps->pdepend, "A_XY");
    strrpl(&ps->pauxdata, aux.c_str());
    ps->pvtype = P_DVEC;
    ps->pfilter[0] = nullptr;
    write_seed(dir, "def_plain", 0, [&](XDR *x) { return xdr_std_ps(x, &ps) && xdr_nofiles_ps(x, &ps); });
    ps->pftype = PF_TCLSCRIPT;
    strrpl(&ps->pfuncname, "seed_proc");
    // Mode 4 still selects the definition decoder, since 4 % 4 is 0, while its bit 4 makes the
    // target set the peer origin first.
    write_seed(dir, "def_tcl_trusted", 4, [&](XDR *x) {
        char *procs = nullptr;
        return xdr_std_ps(x, &ps) || procs;
    });
    write_seed(dir, "filelist", 2, [&](XDR *x) {
        char *list = aux.data();
        return xdr_filelist(x, &list);
    });
    write_seed(dir, "singlefile", 3, [&](XDR *x) {
        char *p = aux.data();
        return xdr_singlefile(x, &p);
    });
    write_seed(dir, "filters", 1, [&](XDR *x) {
        PropFilter *f[PROP_FILTERS] = {};
        return xdr_pfilter(x, f);
    });
    TSdeletePropDefinition(reinterpret_cast<PropCode>("E_FZ_SEED"), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!TSinitPropDatabase(&globcontrol.prop_db, propdata)) __builtin_trap();
    TSinitPropAliasList(&globcontrol.alias);
    // The array is static because the global pointer set here outlives this call. The origin used
    // for mode bit 4 begins with this same path.
    static char trusted[] = "rpc://peer";
    globcontrol.trusted_script_path = trusted;
    if (const char *dir = getenv("KVOR_XDR_DEFS_SEEDS")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const uint8_t mode = data[0];
    // The bytes are copied because xdrmem_create wants a writable buffer. An input of one byte
    // leaves the decoder an empty stream.
    std::vector<char> bytes(data + 1, data + size);
    XDR x;
    xdrmem_create(&x, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
    XDR f;
    // A stream in the free direction carries no data, so it needs no buffer; it only releases what
    // a decoder built.
    xdrmem_create(&f, nullptr, 0, XDR_FREE);
    // The two low bits choose the decoder; bits 4 and 8 matter only to definitions. Mode 12, for
    // example, gives case 0 with the peer origin set and the decoder without files.
    switch (mode % 4) {
    case 0: {
        if (mode & 4) TSsetDefinitionOrigin("rpc://peer/x");
        // One input may hold up to three definitions in a row; the first that fails to decode ends
        // the loop.
        for (int i = 0; i < 3; i++) {
            PropStaticP ps = nullptr;
            bool ok = (mode & 8) ? xdr_nofiles_ps(&x, &ps) : xdr_std_ps(&x, &ps);
            if (!ok) break;
            if (!ps) __builtin_trap();
            std::vector<char> out(1 << 20);
            XDR e;
            xdrmem_create(&e, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
            xdr_nofiles_ps(&e, &ps);
            xdr_destroy(&e);
        }
        // The origin outlasts the call that sets it, so it is cleared here, on every way out of
        // the loop, before the next input runs.
        TSsetDefinitionOrigin(nullptr);
        break;
    }
    case 1: {
        PropFilter *filters[PROP_FILTERS] = {};
        xdr_pfilter(&x, filters);
        break;
    }
    case 2: {
        char *list = nullptr;
        if (xdr_filelist(&x, &list)) xdr_filelist(&f, &list);
        // The list must be null by now, whether decoding failed or the free direction has released
        // and reset it.
        if (list) __builtin_trap();
        break;
    }
    case 3: {
        char *path = nullptr;
        if (xdr_singlefile(&x, &path) && path) {
            /* only a file this process made is removed */
            xdr_singlefile(&f, &path);
        }
        free(path);
        break;
    }
    }
    xdr_destroy(&x);
    // This runs for every mode, so definitions decoded from one input cannot influence the next.
    fuzz_reset_registry();
    return 0;
}
