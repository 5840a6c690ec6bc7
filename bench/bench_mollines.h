// Drug-sized molecules for the benchmarks that compare with peers: one molecule a line,
// "z/charge[/radical electrons] ... ; i-j/order i-j/order ...", explicit hydrogens in Kekule form
// (written by the peer scripts from RDKit's molecules), built into ensembles with elements,
// charges and radicals marked as read.
#ifndef KVOR_BENCH_MOLLINES_H
#define KVOR_BENCH_MOLLINES_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kvor.h"

namespace bench_mollines {

struct MolSpec {
    std::vector<int> z, charge, radical;
    std::vector<int> bi, bj, order;
};

// "z/charge[/radical electrons] ... ; i-j/order i-j/order ..."
inline bool parse(const std::string &line, MolSpec &m) {
    const size_t semi = line.find(';');
    if (semi == std::string::npos) return false;
    std::istringstream a(line.substr(0, semi)), b(line.substr(semi + 1));
    for (std::string w; a >> w;) {
        int z = 0, q = 0, r = 0;
        if (sscanf(w.c_str(), "%d/%d/%d", &z, &q, &r) < 1) return false;
        m.z.push_back(z);
        m.charge.push_back(q);
        m.radical.push_back(r);
    }
    for (std::string w; b >> w;) {
        int i = 0, j = 0, o = 1;
        if (sscanf(w.c_str(), "%d-%d/%d", &i, &j, &o) != 3) return false;
        if (i < 0 || j < 0 || (size_t)i >= m.z.size() || (size_t)j >= m.z.size()) return false;
        m.bi.push_back(i);
        m.bj.push_back(j);
        m.order.push_back(o);
    }
    return !m.z.empty();
}

inline EnsP build(const MolSpec &m) {
    EnsP ep = TScreateEns(nullptr, 0);
    std::vector<AtomP> atoms;
    for (size_t i = 0; i < m.z.size(); ++i) {
        AtomP ap = TScreateAtom(nullptr, -1);
        TSlinkAtom(ap, ep, 0, nullptr);
        atoms.push_back(ap);
    }
    TSclearFilters(&ep->a);
    ep->b.status.setup = 1;
    for (size_t k = 0; k < m.bi.size(); ++k)
        TSaddBond(&atoms[m.bi[k]], &atoms[m.bj[k]], BTYPE_NORMAL, m.order[k], 0, nullptr, nullptr, nullptr);
    PropAccess e, q;
    TSattachProp(A_ELEMENT, ep, 1, nullptr, &e);
    TSattachProp(A_NOM_CHARGE, ep, 1, nullptr, &q);
    for (size_t i = 0; i < atoms.size(); ++i) {
        atoms[i]->pval[e.slot].l = m.z[i];
        atoms[i]->pval[q.slot].l = m.charge[i];
    }
    TSpacSetPropStatus(&e, 1, PROP_ORIGIN_FILE, 0);
    TSpacSetPropStatus(&q, 1, PROP_ORIGIN_FILE, 0);
    bool radicals = false;
    for (int r : m.radical) radicals = radicals || r;
    if (radicals) {
        PropAccess r;
        TSattachProp(A_RADICAL, ep, 1, nullptr, &r);
        for (size_t i = 0; i < atoms.size(); ++i)
            atoms[i]->pval[r.slot].l = m.radical[i] == 0 ? 0 : m.radical[i] == 1 ? 2 : 3;
        TSpacSetPropStatus(&r, 1, PROP_ORIGIN_FILE, 0);
    }
    return ep;
}

// Acetylsalicylic acid with its hydrogens, Kekulé form.
inline const char *const kFallback =
    "6/0 6/0 8/0 8/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 6/0 8/0 8/0 1/0 1/0 1/0 1/0 1/0 1/0 1/0 1/0 ; "
    "0-1/1 1-2/2 1-3/1 3-4/1 4-5/2 5-6/1 6-7/2 7-8/1 8-9/2 9-10/1 10-11/1 11-12/2 11-13/1 10-4/1 "
    "0-14/1 0-15/1 0-16/1 5-17/1 6-18/1 7-19/1 8-20/1 13-21/1";

// The molecules of the file named by KVOR_BENCH_MOLS, or 10,000 copies of the fallback molecule.
inline std::vector<MolSpec> load_molecules(const char *fallback = kFallback) {
    std::vector<MolSpec> v;
    if (const char *path = std::getenv("KVOR_BENCH_MOLS")) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            MolSpec m;
            if (parse(line, m)) v.push_back(std::move(m));
        }
    }
    if (v.empty()) {
        MolSpec m;
        parse(fallback, m);
        v.assign(10000, m);
    }
    return v;
}

// The ensembles of load_molecules, as read.
inline std::vector<EnsP> load_ensembles(const char *fallback = kFallback) {
    std::vector<EnsP> v;
    for (const MolSpec &m : load_molecules(fallback)) v.push_back(build(m));
    return v;
}

}  // namespace bench_mollines

#endif
