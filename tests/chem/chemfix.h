/* Test helper: an ensemble built from a list of atoms (element, formal charge, isotope mass) and
 * bonds (atom indices, order, bond type), with A_ELEMENT, A_NOM_CHARGE and A_ISOTOPE stored as
 * read from a file. Atom i is the i-th atom of the list. */
#ifndef KVOR_TESTS_CHEMFIX_H
#define KVOR_TESTS_CHEMFIX_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvor.h"

struct AtomSpec {
    int z;
    int charge = 0;
    int isotope = 0;
};
struct BondSpec {
    int i, j;
    int order = 1;
    int type = BTYPE_NORMAL;
};

struct ChemMol {
    EnsP ep = nullptr;
    std::vector<AtomP> atoms;
    std::vector<BondP> bonds;

    ChemMol(const std::vector<AtomSpec> &as, const std::vector<BondSpec> &bs, bool charges = false,
            bool isotopes = false) {
        ep = TScreateEns(nullptr, 0);
        if (!ep) return;
        for (size_t i = 0; i < as.size(); ++i) {
            AtomP ap = TScreateAtom(nullptr, -1);
            if (!ap || !TSlinkAtom(ap, ep, 0, nullptr)) {
                ADD_FAILURE() << "atom " << i << " not linked";
                free(ap);
                return;
            }
            atoms.push_back(ap);
            if (as[i].charge) charges = true;
            if (as[i].isotope) isotopes = true;
        }
        TSclearFilters(&ep->a);
        ep->b.status.setup = 1;  // the bond list is as read, even when empty
        for (const BondSpec &b : bs) {
            BondP bp = TSaddBond(&atoms[b.i], &atoms[b.j], BTYPE_NORMAL, b.order, 0, nullptr, nullptr, nullptr);
            if (!bp) ADD_FAILURE() << "bond " << b.i << "-" << b.j << " not added";
            bonds.push_back(bp);
        }
        PropAccess pac;
        if (!bs.empty()) {
            EXPECT_EQ(TSgetPropertyAccess(B_TYPE, &ep->b, nullptr, &pac), 1);
            for (size_t k = 0; k < bs.size(); ++k) bonds[k]->pval[pac.slot].l = bs[k].type;
        }
        set(A_ELEMENT, [&](size_t i) { return as[i].z; });
        if (charges) set(A_NOM_CHARGE, [&](size_t i) { return as[i].charge; });
        if (isotopes) set(A_ISOTOPE, [&](size_t i) { return as[i].isotope; });
    }
    /* Stores value(i) as the atom property pid of atom i (or of bond i for a bond property) and
     * marks it valid, as a reader does. */
    template <class F> void set(PropCode pid, F value) {
        PropAccess pac;
        ASSERT_GE(TSattachProp(pid, ep, 1, nullptr, &pac), 1);
        const bool bond = pac.ctl == &ep->b;
        const size_t n = bond ? bonds.size() : atoms.size();
        for (size_t i = 0; i < n; ++i) {
            ChemobjP cp = bond ? (ChemobjP)bonds[i] : (ChemobjP)atoms[i];
            cp->pval[pac.slot].l = value(i);
        }
        TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, 0);
    }
    ChemMol(const ChemMol &) = delete;
    ChemMol &operator=(const ChemMol &) = delete;
    ~ChemMol() {
        if (ep) TSdestroyEns(ep, nullptr);
    }
    /* Values of an atom, bond or ensemble property after computing it; empty on failure. */
    std::vector<PropValue> values(PropCode pid, unsigned flags = 0, ErrorFuncP errf = nullptr) {
        PropAccess pac;
        if (!TSneed(pid, ep, flags, errf, &pac)) return {};
        std::vector<PropValue> v;
        for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next) v.push_back(cp->pval[pac.slot]);
        return v;
    }
    std::vector<int> ints(PropCode pid, unsigned flags = 0) {
        std::vector<int> out;
        for (const PropValue &v : values(pid, flags)) out.push_back(v.l);
        return out;
    }
    std::vector<double> doubles(PropCode pid) {
        std::vector<double> out;
        for (const PropValue &v : values(pid)) out.push_back(v.d);
        return out;
    }
    std::string text(PropCode pid) {
        auto v = values(pid);
        if (v.size() != 1 || !v[0].s) return "<none>";
        return v[0].s;
    }
};

#endif
