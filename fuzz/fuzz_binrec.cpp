// Fuzz target for the binary record readers. The first byte picks the reader: 0 reads up to four
// records of a binary file (record marks, magic, connectivity, property sections), 1 decodes a
// whole-ensemble transfer. Every ensemble built is destroyed again; a leak or a crash is a find.
// With KVOR_BINREC_SEEDS set to a directory, the target writes seed inputs there first.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_memstream.h"
#include "kvor.h"
#include "props/propinternal.h"

namespace {

// Looks the name up first and creates a definition only if there is none, so repeated calls share
// one. Type and width are overwritten in both cases.
PropStaticP define(const std::string &name, int type, int width = 1) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name.c_str()), 3, nullptr);
    if (!ps) abort();
    ps->pvtype = static_cast<PropValueType>(type);
    ps->pwidth = width;
    return ps;
}

/* No file values: the seeds need no files. */
const int kSeedTypes[] = {P_BOOL, P_INT, P_UINT8, P_FLOAT, P_DOUBLE, P_STRING, P_IDX, P_BIT, P_IPAIR, P_FPAIR,
                          P_BLOB, P_BVEC, P_IVEC, P_DVEC, P_ZVEC, P_SHORTSTRING, P_XYVEC, P_DICTIONARY, P_DATE,
                          P_COMPOUND, P_STRUCTURE};

// Builds the value for the object with index i. Most types are given as text and parsed at the
// end: with i = 2, P_INT parses "3" and P_IVEC parses "1 2 2". Blob, dictionary, compound and
// structure values are assembled directly and return early.
pval seedValue(int type, int i) {
    pval v = pv_null;
    int status = 0;
    std::string text;
    switch (type) {
    case P_STRING: text = "s" + std::to_string(i); break;
    case P_BLOB: v.b.size = 3; v.b.blob = static_cast<unsigned char *>(calloc(1, 3)); return v;
    case P_BVEC: case P_IVEC: case P_DVEC: text = "1 2 " + std::to_string(i); break;
    case P_ZVEC: text = "a b"; break;
    case P_XYVEC: text = "1 2 3 4"; break;
    case P_DICTIONARY: TSstoreDictionaryField(&v.di, "k", "v", 1); return v;
    case P_COMPOUND: /* a file origin */
        v.c.info = TSgetPropDefinition(E_FILE, 0);
        // Five zeroed fields, of which the first two are filled; the name is duplicated on the
        // heap so that the value does not point at a literal.
        v.c.fields = static_cast<pval *>(calloc(5, sizeof(pval)));
        v.c.fields[0].s = strdup("in.sdf");
        v.c.fields[1].l = i;
        return v;
    case P_STRUCTURE:
        v.ep = TScreateEns(nullptr, 0);
        TSaddAtomChain(2, v.ep, nullptr);
        return v;
    case P_SHORTSTRING: text = "ab"; break;
    case P_IDX: case P_IPAIR: case P_FPAIR: text = "1 2"; break;
    default: text = std::to_string(i + 1); break;
    }
    v = TSvalueFromString(type, text.c_str(), nullptr, nullptr, -1, "seed", nullptr, &status);
    return v;
}

// Builds a chain of atoms with bonds, a ring, a two-atom Sigma set and a value for each test
// property. It needs natoms of at least 3, because the ring takes a[0] to a[2]. The caller must
// destroy the result.
EnsP seedEnsemble(int natoms) {
    EnsP ep = TScreateEns(nullptr, 0);
    TSaddAtomChain(natoms, ep, nullptr);
    std::vector<AtomP> a;
    for (ChemobjP o = ep->a.first; o; o = o->next) a.push_back(reinterpret_cast<AtomP>(o));
    for (int i = 0; i + 1 < natoms; ++i) TSaddBond(&a[i], &a[i + 1], BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr);
    // TSaddBond was given the addresses of the vector's entries and could change them, so the
    // pointers are collected again from the ensemble before the ring and the set use them.
    a.clear();
    for (ChemobjP o = ep->a.first; o; o = o->next) a.push_back(reinterpret_cast<AtomP>(o));
    RingP rp = TSlinkRing(3, ep, nullptr);
    for (int k = 0; k < 3; ++k) rp->atoms[k] = a[static_cast<size_t>(k)];
    // The ring was entered by hand, so its list is also marked as set up by hand.
    ep->r.status.setup = 1;
    ControlP sig = TSfindTypedControl("Sigma", ep, 1, nullptr);
    // The control's type description supplies the key property, invalidation mode and allocator
    // that linking a new object requires.
    AttachmentDescP d = sig->typeinfo;
    auto *as = reinterpret_cast<AtomSetP>(TSlinkChemobj(2, ep, nullptr, sig, d->keyprop, d->invalmode, d->allocator, nullptr));
    as->atoms[0] = a[0];
    as->atoms[1] = a[1];
    sig->status.setup = 1;
    std::vector<PropStaticP> defs;
    // These lookups rely on the definitions that LLVMFuzzerInitialize registers under the same
    // names, so seeds can be written only after that.
    for (int t : kSeedTypes) defs.push_back(TSgetPropDefinition(reinterpret_cast<PropCode>((std::string("A_FZ_") + pvtab[t].official).c_str()), 0));
    defs.push_back(TSgetPropDefinition(reinterpret_cast<PropCode>("A_*FZ"), 0));
    defs.push_back(TSgetPropDefinition(reinterpret_cast<PropCode>("E_FZ_NOTE"), 0));
    for (PropStaticP ps : defs) {
        PropAccess pac;
        if (!TSattachPropPS(ps, ep, 1, nullptr, &pac)) continue;
        int i = 0;
        for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next, ++i) {
            // A property of width n fills n consecutive slots. The old value is released before it
            // is overwritten, or its memory would be lost.
            for (int k = 0; k < ps->pwidth; ++k) {
                TSfreePropValue(&cp->pval[pac.slot + k], ps->pvtype, nullptr);
                cp->pval[pac.slot + k] = seedValue(ps->pvtype, i);
                // Indices 3, 7 and so on get a different status: in the five-atom seed this is the
                // fourth atom, in the three-atom seed no atom.
                cp->ok[pac.slot + k] = i % 4 == 3 ? FILTER_STATUS_SCOPE : 7;
            }
            // An ensemble property gets one value; the loop must not follow the ensemble's next
            // link.
            if (pac.ctl == &ep->e) break;
        }
        TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
        pac.ctl->propdesc[pac.slot].status |= PD_NONDEFVALID | PD_NONMAGICVALID | PD_SCOPEVALID;
        pac.ctl->propdesc[pac.slot].env.method = strdup("m");
    }
    return ep;
}

// Writes file3, full3, file5 and full5 into dir, which must already exist. The first byte of each
// is the reader selector that LLVMFuzzerTestOneInput expects.
void writeSeeds(const char *dir) {
    for (int n : {3, 5}) {
        EnsP ep = seedEnsemble(n);
        std::string path = std::string(dir) + "/file" + std::to_string(n);
        FILE *fp = fopen(path.c_str(), "w+");
        fputc(0, fp);
        FileInfo fi{};
        fi.fp = fp;
        fi.status.eor = EOR_REACTION;
        TSwriteBinaryFile(&fi, nullptr, nullptr, reinterpret_cast<ChemobjP>(ep));
        // The second write through the same handle gives the file two records, so reading it also
        // reaches the pass that uses READFLAG_ONLYBASIC.
        TSwriteBinaryFile(&fi, nullptr, nullptr, reinterpret_cast<ChemobjP>(ep));
        xdr_destroy(&fi.xdr);
        fclose(fp);

        std::vector<char> buf(1 << 16);
        XDR x;
        xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
        // The buffer holds 65536 bytes. An ensemble that does not fit fails to encode, and then no
        // full file is written; otherwise only the encoded length is saved.
        if (xdr_fullens(&x, &ep)) {
            path = std::string(dir) + "/full" + std::to_string(n);
            fp = fopen(path.c_str(), "w");
            fputc(1, fp);
            fwrite(buf.data(), 1, xdr_getpos(&x), fp);
            fclose(fp);
        }
        xdr_destroy(&x);
        TSdestroyEns(ep, nullptr);
    }
}

}  // namespace

// The property database comes first because define() searches it and adds to it. Seeds come last,
// since they use every definition made here except B_FZ_PAIR and the types not listed in
// kSeedTypes.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    for (int t = 0; t < PVTAB_BUILTIN; ++t) define(std::string("A_FZ_") + pvtab[t].official, t);
    define("E_FZ_NOTE", P_STRING);
    define("B_FZ_PAIR", P_INT, 2);
    PropStaticP syn = TSgetPropDefinition(reinterpret_cast<PropCode>("A_*FZ"), 0);
    if (!syn) syn = TScreatePropDefinition(reinterpret_cast<PropCode>("A_*FZ"), 3, nullptr);
    syn->pvtype = P_INT;
    syn->pflags |= PFLAG_SYNTHETIC;
    if (const char *dir = getenv("KVOR_BINREC_SEEDS")) writeSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // The remainder maps every byte value to a reader, so a first byte of 7 selects the ensemble
    // decoder.
    const uint8_t mode = data[0] % 2;
    if (mode == 0) {
        FILE *fp = fuzzMemoryStream(data + 1, size - 1, "r+");
        if (!fp) return 0;
        FileInfo fi{};
        fi.fp = fp;
        fi.status.rc = 1;
        fi.status.eor = EOR_REACTION;
        for (int i = 0; i < 4; ++i) {
            EnsP ep = TScreateEns(nullptr, 0);
            ReadHint rh{};
            rh.rflags = i == 1 ? READFLAG_ONLYBASIC : 0;
            int ok = TSreadBinaryFile(&fi, nullptr, &rh, ep);
            TSdestroyEns(ep, nullptr);
            // A failed read does not end the run: the record is skipped and the next one tried,
            // and the loop stops only when skipping fails too.
            if (!ok && !TSskipBinaryFile(&fi, nullptr, 0, 0)) break;
        }
        // The structure starts zeroed, so without this flag there may be no XDR stream to destroy.
        if (fi.flags & FILEFLAG_XDRSETUP) xdr_destroy(&fi.xdr);
        fclose(fp);
    } else {
        // xdrmem_create takes a writable buffer while the fuzzer's input is const, hence the copy.
        std::vector<char> copy(data + 1, data + size);
        XDR x;
        xdrmem_create(&x, copy.data(), static_cast<u_int>(copy.size()), XDR_DECODE);
        EnsP ep = nullptr;
        if (xdr_fullens(&x, &ep)) {
            // Running the same routine in XDR_FREE mode releases what it allocated while decoding.
            x.x_op = XDR_FREE;
            xdr_fullens(&x, &ep);
        }
        xdr_destroy(&x);
    }
    return 0;
}
