// Shared by the benchmarks of binary records and blobs: a registry start and an ensemble of n
// atoms (a chain with a ring closure every sixth atom) carrying coordinates, charges, symbols,
// bond orders and a name, all marked valid and written.
#ifndef KVOR_BENCH_ENSEMBLE_H
#define KVOR_BENCH_ENSEMBLE_H

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "kvor.h"
#include "io/tsbinrec.h"
#include "props/propinternal.h"

namespace bench_ensemble {

inline void initRegistry() {
    static bool done = false;
    if (done) return;
    done = true;
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
}

/* The registry and the element symbol order, for benchmarks that read or perceive structures. */
inline void initChemistry() {
    static bool done = false;
    if (done) return;
    done = true;
    initRegistry();
    TSinitElementSymbolSequence();
}

/* The main of a benchmark program that prints its dump instead of running when KVOR_BENCH_DUMP
 * is set. */
inline int run_or_dump(int argc, char **argv, void (*dump)()) {
    if (std::getenv("KVOR_BENCH_DUMP")) {
        dump();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

/* Prints the ensemble's E_HASHY and its atoms' A_HASH codes as one line of hexadecimal words
 * ("failed" when they cannot be computed), for the dumps that compare hash codes before and
 * after a change. */
inline void printHashCodes(EnsP ep) {
    PropAccess e, a;
    if (!TSneed(E_HASHY, ep, 0, nullptr, &e) || !TSneed(A_HASH, ep, 0, nullptr, &a)) {
        std::printf("failed\n");
        return;
    }
    const Uint8 v = ep->e.first->pval[e.slot].h;
    std::printf("%08" PRIx32 "%08" PRIx32, v.h, v.l);
    char sep = ' ';
    for (ChemobjP x = ep->a.first; x; x = x->next) {
        const Uint8 w = x->pval[a.slot].h;
        std::printf("%c%08" PRIx32 "%08" PRIx32, sep, w.h, w.l);
        sep = ',';
    }
    std::printf("\n");
}

/* Prints one line per object list of the ensemble (atoms, bonds, ensemble, molecules, rings):
 * the object count, then for every slot with a definition its name, status word, counts and a
 * 64-bit FNV-1a digest of the filter bytes and values (in their binary record form) of all
 * objects in list order; for bonds the digest also covers the atom positions. A whole file's
 * dump then tells whether two builds read the same structures, slot for slot. */
inline void printSlots(EnsP ep) {
    auto mix = [](uint64_t &h, const void *p, size_t n) {
        const unsigned char *c = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
    };
    std::vector<char> buf(1 << 16);
    ControlP lists[] = {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r};
    const char tags[] = "aberm";
    for (int l = 0; l < 5; ++l) {
        ControlP ctl = lists[l];
        std::printf("%c%lu", tags[l], ctl->n);
        if (ctl == &ep->b) {
            uint64_t h = 1469598103934665603ull;
            for (ChemobjP o = ctl->first; o; o = o->next) {
                BondP b = reinterpret_cast<BondP>(o);
                for (int k = 0; k < b->nbatoms; ++k) {
                    long i = 0;
                    for (ChemobjP x = ep->a.first; x && reinterpret_cast<AtomP>(x) != b->atoms[k]; x = x->next) ++i;
                    mix(h, &i, sizeof i);
                }
            }
            std::printf(" bonds:%016" PRIx64, h);
        }
        for (int s = 0; ctl->propdesc && s < static_cast<int>(ctl->status.pvslot_alloc); ++s) {
            PropDescP pd = &ctl->propdesc[s];
            PropStaticP ps = pd->ref;
            if (!ps) continue;
            uint64_t h = 1469598103934665603ull;
            for (ChemobjP o = ctl->first; o; o = o->next) {
                if (s >= o->pvslot_alloc) {
                    mix(h, "-", 1);
                    continue;
                }
                mix(h, &o->ok[s], 1);
                XDR x;
                xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
                if (TSwriteBinPropValue(&x, &o->pval[s], ps->pvtype, nullptr)) mix(h, buf.data(), xdr_getpos(&x));
                else mix(h, "!", 1);
                xdr_destroy(&x);
            }
            std::printf(" %s:%08" PRIx32 ":%u:%u:%u:%u:%016" PRIx64, ps->bio.name ? ps->bio.name : "?", pd->status,
                        pd->nok, pd->nnondef, pd->nnonmagic, pd->nxfilter, h);
        }
        std::printf("\n");
    }
}

inline PropStaticP define(const char *name, int type) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (ps) return ps;
    ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    ps->pvtype = static_cast<PropValueType>(type);
    return ps;
}

/* Fills a property of every object by f(object index, value) and marks it valid and written. */
template <typename F> void fill(EnsP ep, PropStaticP ps, F f) {
    PropAccess pac;
    TSattachPropPS(ps, ep, 1, nullptr, &pac);
    int i = 0;
    for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next, ++i) {
        f(i, &cp->pval[pac.slot]);
        cp->ok[pac.slot] = FILTER_STATUS_SCOPE | FILTER_STATUS_NONDEF | FILTER_STATUS_NONMAGIC;
    }
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    pac.ctl->propdesc[pac.slot].status |= PD_NONDEFVALID | PD_NONMAGICVALID;
}

/* A chain of n atoms with a ring closure every sixth atom. */
inline EnsP buildEnsemble(int n) {
    initRegistry();
    EnsP ep = TScreateEns(nullptr, 0);
    TSaddAtomChain(n, ep, nullptr);
    std::vector<AtomP> atoms;
    for (ChemobjP o = ep->a.first; o; o = o->next) atoms.push_back(reinterpret_cast<AtomP>(o));
    PropAccess tpac, opac;
    TSinitPacs(nullptr, &tpac, &opac, static_cast<PropAccessP>(nullptr));
    for (int i = 0; i + 1 < n; ++i)
        TSaddBond(&atoms[static_cast<size_t>(i)], &atoms[static_cast<size_t>(i) + 1], BTYPE_NORMAL, 1, 0, nullptr, &tpac, &opac);
    for (int i = 0; i + 5 < n; i += 6)
        TSaddBond(&atoms[static_cast<size_t>(i)], &atoms[static_cast<size_t>(i) + 5], BTYPE_NORMAL, 1, 0, nullptr, &tpac, &opac);
    fill(ep, define("A_BN_XYZ", P_FVEC), [](int i, PropValueP v) {
        v->fv.size = 3;
        v->fv.elements = static_cast<float *>(malloc(3 * sizeof(float)));
        for (int k = 0; k < 3; ++k) v->fv.elements[k] = 0.1f * i + k;
    });
    fill(ep, define("A_BN_CHARGE", P_DOUBLE), [](int i, PropValueP v) { v->d = (i % 7) * 0.01 - 0.03; });
    fill(ep, define("A_BN_SYMBOL", P_SHORTSTRING), [](int i, PropValueP v) { strcpy(v->ss, i % 3 ? "C" : "N"); });
    fill(ep, define("B_BN_ORDER", P_INT), [](int i, PropValueP v) { v->l = 1 + i % 2; });
    fill(ep, define("E_BN_NAME", P_STRING), [](int, PropValueP v) { v->s = strdup("benchmark ensemble"); });
    return ep;
}

}  // namespace bench_ensemble

#endif
