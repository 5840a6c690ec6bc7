// Test helper: ensembles built from the atom and bond lists of rdkit_graphs.py (one molecule a
// line: name, atoms Z/charge/free, bonds i/j/order/aromatic, SSSR reference, RDKit aromaticity).
// The atoms get A_ELEMENT, A_NOM_CHARGE and A_FREE_ELECTRONS, the bonds B_ORDER and, for lines
// with aromatic bonds, the flag property B_ISAROMATIC, all stored as if a reader had set them.
#ifndef KVOR_TESTS_CHEMFIXTURE_H
#define KVOR_TESTS_CHEMFIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kvor.h"

namespace chemfix {

// One atom of a record line. The member order is fixed by parse(), which fills the struct by
// position from a z/charge/free group such as 8/-1/6.
struct AtomRow {
    int z = 6, charge = 0, free = 0;
};
// One bond of a record line. i and j count from zero and subscript the atom vector directly in
// TestMol::build(), so they must lie inside Record::atoms.
struct BondRow {
    int i = 0, j = 0, order = 1, arom = 0;
};

struct Record {
    std::string name;
    std::vector<AtomRow> atoms;
    std::vector<BondRow> bonds;
    int nsssr = 0;
    std::vector<int> sizes;       // RDKit's smallest set, ring sizes
    std::vector<int> aroatoms;    // RDKit's aromatic atoms
    std::vector<int> arobonds;    // RDKit's aromatic bonds
};

// Keeps empty pieces: "a;;b" gives three strings and an empty input gives one empty string. The
// result therefore has at least one element, and parse() can read p[0] without testing the size.
inline std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Empty pieces are dropped, so "6//0" gives two numbers and parse() rejects the group by its
// count. Text that is no number becomes 0 through atoi.
inline std::vector<int> ints(const std::string &s, char sep) {
    std::vector<int> v;
    if (s.empty()) return v;
    for (auto &t : split(s, sep))
        if (!t.empty()) v.push_back(atoi(t.c_str()));
    return v;
}

// On false, r may hold the part read before the bad group. The callers here pass a new Record for
// each line and drop it in that case.
inline bool parse(const std::string &line, Record &r) {
    auto f = split(line, '\t');
    // The bond field may be empty, as for a lone atom, but its tab has to be there to make three
    // fields.
    if (f.size() < 3) return false;
    r = Record{};
    r.name = f[0];
    if (!f[1].empty())
        for (auto &a : split(f[1], ';')) {
            auto v = ints(a, '/');
            if (v.size() != 3) return false;
            r.atoms.push_back({v[0], v[1], v[2]});
        }
    if (!f[2].empty())
        for (auto &b : split(f[2], ';')) {
            auto v = ints(b, '/');
            if (v.size() != 4) return false;
            r.bonds.push_back({v[0], v[1], v[2], v[3]});
        }
    // The reference fields are optional; without them the counts stay 0 and the lists empty. A
    // field "2/6,6" gives nsssr 2 and sizes {6, 6}.
    if (f.size() > 3) {
        auto p = split(f[3], '/');
        r.nsssr = atoi(p[0].c_str());
        if (p.size() > 1) r.sizes = ints(p[1], ',');
    }
    if (f.size() > 4) {
        auto p = split(f[4], '/');
        r.aroatoms = ints(p[0], ',');
        if (p.size() > 1) r.arobonds = ints(p[1], ',');
    }
    return true;
}

inline std::vector<Record> parse_all(const std::string &text) {
    std::vector<Record> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        Record r;
        if (parse(line, r)) out.push_back(std::move(r));
    }
    return out;
}

// Sets the values of an attached property and marks them valid as read from a file.
inline void store(EnsP ep, PropCode pid, ControlP ctl, const std::vector<int> &values) {
    PropAccess pac;
    // A failed assertion leaves store() alone; build() goes on with the next property.
    ASSERT_TRUE(TSattachProp(pid, ep, 1, nullptr, &pac));
    size_t k = 0;
    // Pairs values with objects by list position and stops at the end of the shorter one.
    for (ChemobjP o = ctl->first; o && k < values.size(); o = o->next, ++k) o->pval[pac.slot].l = values[k];
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, 0);
}

// Owns its ensemble and destroys it at the end of its life, which is why copying is deleted: two
// owners would destroy it twice.
struct TestMol {
    EnsP ens = nullptr;
    std::vector<AtomP> atoms;
    std::vector<BondP> bonds;

    // The work sits in build() because gtest's fatal assertions need a function returning void,
    // which a constructor is not.
    explicit TestMol(const Record &r, bool flags = true) { build(r, flags); }
    TestMol(const TestMol &) = delete;
    TestMol &operator=(const TestMol &) = delete;
    ~TestMol() {
        if (ens) TSdestroyEns(ens, nullptr);
    }

    void build(const Record &r, bool flags) {
        ens = TScreateEns(nullptr, 0);
        ASSERT_NE(ens, nullptr);
        ASSERT_TRUE(TSaddAtomChain((int)r.atoms.size(), ens, nullptr) || r.atoms.empty());
        for (ChemobjP o = ens->a.first; o; o = o->next) atoms.push_back((AtomP)o);
        ASSERT_EQ(atoms.size(), r.atoms.size());
        for (auto &b : r.bonds) {
            // The addresses of the vector's slots are passed, so the call can replace the pointers
            // held there.
            BondP bp = TSaddBond(&atoms[b.i], &atoms[b.j], BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr);
            ASSERT_NE(bp, nullptr);
        }
        for (ChemobjP o = ens->b.first; o; o = o->next) bonds.push_back((BondP)o);
        // atoms may have moved while they grew: take them from the list again
        atoms.clear();
        for (ChemobjP o = ens->a.first; o; o = o->next) atoms.push_back((AtomP)o);
        std::vector<int> z, q, fe, order, arom, btype;
        for (auto &a : r.atoms) {
            z.push_back(a.z);
            q.push_back(a.charge);
            fe.push_back(a.free);
        }
        bool anyarom = false;
        for (auto &b : r.bonds) {
            order.push_back(b.order);
            arom.push_back(b.arom);
            btype.push_back(BTYPE_NORMAL);
            anyarom = anyarom || b.arom;
        }
        ens->b.status.setup = 1;
        store(ens, (PropCode)A_ELEMENT, &ens->a, z);
        store(ens, (PropCode)A_NOM_CHARGE, &ens->a, q);
        store(ens, (PropCode)A_FREE_ELECTRONS, &ens->a, fe);
        store(ens, (PropCode)B_TYPE, &ens->b, btype);
        store(ens, (PropCode)B_ORDER, &ens->b, order);
        // Without flags or aromatic bonds B_ISAROMATIC stays unset, so a test asking for it gets
        // it from computation.
        if (flags && anyarom) store(ens, (PropCode)B_ISAROMATIC, &ens->b, arom);
    }

    // Reads an integer property of an object of this ensemble; -999 reports that the property
    // could not be had.
    int value(PropCode pid, void *obj) {
        PropAccess pac;
        if (!TSneed(pid, ens, 0, nullptr, &pac)) return -999;
        return ((ChemobjP)obj)->pval[pac.slot].l;
    }
};

}  // namespace chemfix

#endif
