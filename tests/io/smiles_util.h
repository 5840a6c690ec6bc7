// Test helpers for the SMILES tests: decoding into a held ensemble and reading back atoms and bonds.
#ifndef KVOR_TESTS_SMILES_UTIL_H
#define KVOR_TESTS_SMILES_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvor.h"

// Keeps a decoded ensemble alive for one test and reads its atoms back. EnsHolder destroys the
// ensemble when it leaves scope, ErrorLog gathers reported codes, and the element and hydrogen
// helpers read their numbers through intValue. That function gives 0 when a value cannot be had,
// so 0 may mean missing.
struct EnsDeleter {
    void operator()(EnsP ep) const {
        if (ep) TSdestroyEns(ep, nullptr);
    }
};
using EnsHolder = std::unique_ptr<kvor_ens, EnsDeleter>;

/* Records the codes reported to it. */
struct ErrorLog {
    // The list is static because report gets no pointer to its ErrorLog. Creating a second log
    // therefore also empties what the first one had gathered.
    static std::vector<int> &codes() {
        static std::vector<int> c;
        return c;
    }
    static int report(ErrorFuncP, ErrorTxtP row, va_list) {
        // A report without a row is kept as -1, so it still leaves an entry.
        codes().push_back(row ? row->num : -1);
        return 0;
    }
    ErrorFunc sink{report, ABORT_ABORT, OUTPUT_NOTHING};
    ErrorLog() { codes().clear(); }
    bool has(int code) const { return std::find(codes().begin(), codes().end(), code) != codes().end(); }
};

inline int intValue(ChemobjP o, PropCode pid) {
    if (!o || !o->control) return 0;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSgetPropertyAccess(pid, o->control, nullptr, &pac) || pac.slot < 0) return 0;
    return o->pval[pac.slot].l;
}

inline bool hasProp(EnsP ep, PropCode pid) {
    PropStaticP ps = TSgetPropDefinition(pid, 0);
    ControlP ctl = ps ? TSfindPropControl(ps, (ChemobjP)ep, 0, nullptr) : nullptr;
    return ctl && TSfindControlPropSlot(ps, ctl, 1, 0) >= 0;
}

inline std::vector<AtomP> atomsOf(EnsP ep) {
    std::vector<AtomP> v;
    for (ChemobjP o = ep->a.first; o; o = o->next) v.push_back((AtomP)o);
    return v;
}

inline int elementOf(AtomP a) { return intValue((ChemobjP)a, A_ELEMENT); }

/* Hydrogen neighbours of an atom. */
inline int hydrogensOn(AtomP a) {
    int n = 0;
    for (int i = 0; i < a->nabonds; ++i) {
        AtomP x = TSfindOtherBondAtom(a->bonds[i], a);
        if (x && elementOf(x) == 1) ++n;
    }
    return n;
}

// An atom whose element cannot be read gives 0, which differs from 1, and so counts as heavy.
inline int heavyCount(EnsP ep) {
    int n = 0;
    for (AtomP a : atomsOf(ep)) n += elementOf(a) != 1;
    return n;
}

inline int hydrogenCount(EnsP ep) {
    int n = 0;
    for (AtomP a : atomsOf(ep)) n += elementOf(a) == 1;
    return n;
}

/* E_SMILES of the ensemble, "" on failure. */
inline std::string smilesOf(EnsP ep, ErrorFuncP errf = nullptr) {
    PropAccess pac;
    if (!TSneed((PropCode)E_SMILES, ep, 0, errf, &pac)) return "";
    const char *s = ep->pval[pac.slot].s;
    return s ? s : "";
}

#endif
