// Ensembles for the tests of the relational store: made from SMILES, given property values, and
// read from the sample SD file.
#ifndef KVOR_TESTS_DB_ENS_FIXTURE_H
#define KVOR_TESTS_DB_ENS_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/mdl_fixture.h"
#include "kvor.h"
#include "support/pgtestdb.h"
#include "tsinterface.h"

namespace ens_test {

// The core and the main interpreter, once per test program.
inline void startTcl(const char *program) {
    Tcl_FindExecutable(program);
    kvor_test::startCore();
    if (!globcontrol.tclip) TSinitTcl(nullptr, 0, 0);
}

inline PropCode code(const char *name) { return reinterpret_cast<PropCode>(const_cast<char *>(name)); }

// An ensemble from SMILES (no hydrogens added), outside every dataset.
inline EnsP fromSmiles(const char *smiles) {
    EnsP ep = TScreateEns(nullptr, 1);
    if (ep && !TSdecodeSmiles(ep, smiles, nullptr, 0, 1, 1)) {
        TSdestroyEns(ep, nullptr);
        return nullptr;
    }
    return ep;
}

inline void setText(EnsP ep, const char *name, const std::string &text) {
    PropValue v = pv_null;
    v.s = strdup(text.c_str());
    TSensProp(code(name), ep, &v, nullptr, nullptr);
    free(v.s);
}

inline void setNumber(EnsP ep, const char *name, long n) {
    PropValue v = pv_null;
    v.l = static_cast<int32_t>(n);
    TSensProp(code(name), ep, &v, nullptr, nullptr);
}

// The text or hash code of an ensemble property, computed when needed ("" when it cannot be).
inline std::string text(EnsP ep, const char *name) {
    PropAccess pac;
    if (!TSneed(code(name), ep, 0, nullptr, &pac) || pac.slot < 0) return "";
    char buf[65536];
    TSpropValueToString(buf, sizeof buf, &pac, reinterpret_cast<ChemobjP>(ep), 0, 0, -1);
    return buf;
}

// Text that does not compress: an ensemble carrying a few thousand characters of it is too large
// for the blob in the row and goes into a large object.
inline std::string incompressible(size_t n, unsigned seed = 12345) {
    std::string s;
    unsigned x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>('A' + (x >> 16) % 26);
    }
    return s;
}

// Every record of the sample SD file of 1,000 molecules (the caller destroys them).
inline std::vector<EnsP> sampleEnsembles(size_t limit = 1000) {
    std::vector<EnsP> out;
    mdl_test::Recorder rec;
    mdl_test::readAll(std::string(KVOR_SHARED_DIR) + "/data/peers/rdkit/Regress/Data/mols.1000.sdf.gz", rec,
                      [&](EnsP ep) {
                          if (out.size() < limit) out.push_back(TSdupEns(ep, nullptr));
                      });
    return out;
}

inline void destroyAll(std::vector<EnsP> &list) {
    for (EnsP ep : list)
        if (ep) TSdestroyEns(ep, nullptr);
    list.clear();
}

}  // namespace ens_test

#endif
