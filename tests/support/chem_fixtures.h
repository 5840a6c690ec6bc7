/* Small molecules with explicit hydrogens as fixtures, and a builder that turns one into an ensemble.
 * Every number below was derived once with RDKit 2022.09 (python3-rdkit) from the SMILES given:
 * Chem.AddHs(Chem.MolFromSmiles(smiles)); elements and charges per atom, bonds in RDKit's order,
 * GetRingInfo().NumAtomRings / NumBondRings, rings whose members are all aromatic, the SMARTS counts
 * [a] (atoms), *@* (bonds), [!#1;!#6] (atoms) and [#6]-[#1] (bonds), and Chem.GetMolFrags sizes
 * (atoms per fragment, and bonds per fragment with asMols=True). */
#ifndef KVOR_TESTS_CHEM_FIXTURES_H
#define KVOR_TESTS_CHEM_FIXTURES_H

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kvor.h"

struct ChemFixture {
    const char *name;
    const char *smiles;
    std::vector<int> elements;
    std::vector<int> charges;
    std::vector<std::pair<int, int>> bonds;
    std::vector<int> atom_rings;      /* NumAtomRings */
    std::vector<int> atom_arorings;   /* aromatic rings holding the atom */
    std::vector<int> bond_rings;      /* NumBondRings */
    std::vector<int> bond_arorings;   /* aromatic rings holding the bond */
    int n_aromatic_atoms;             /* [a] */
    int n_ring_bonds;                 /* *@* */
    int n_hetero_atoms;               /* [!#1;!#6] */
    int n_ch_bonds;                   /* [#6]-[#1] */
    std::vector<int> frag_atoms;      /* GetMolFrags */
    std::vector<int> frag_bonds;
};

inline const std::vector<ChemFixture> &chem_fixtures() {
    static const std::vector<ChemFixture> table = {
    {"benzene", "c1ccccc1", {6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {0, 6}, {1, 7}, {2, 8}, {3, 9}, {4, 10}, {5, 11}}, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}, 6, 6, 0, 6, {12}, {12}},
    {"pyridine", "c1ccncc1", {6, 6, 6, 7, 6, 6, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {0, 6}, {1, 7}, {2, 8}, {4, 9}, {5, 10}}, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 6, 6, 1, 5, {11}, {11}},
    {"toluene", "Cc1ccccc1", {6, 6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}, {0, 7}, {0, 8}, {0, 9}, {2, 10}, {3, 11}, {4, 12}, {5, 13}, {6, 14}}, {0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 6, 6, 0, 8, {15}, {15}},
    {"acetic acid", "CC(=O)O", {6, 6, 8, 8, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, {{0, 1}, {1, 2}, {1, 3}, {0, 4}, {0, 5}, {0, 6}, {3, 7}}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, 0, 0, 2, 3, {8}, {7}},
    {"spiro[4.5]decane", "C1CCC2(C1)CCCCC2", {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {4, 0}, {9, 3}, {0, 10}, {0, 11}, {1, 12}, {1, 13}, {2, 14}, {2, 15}, {4, 16}, {4, 17}, {5, 18}, {5, 19}, {6, 20}, {6, 21}, {7, 22}, {7, 23}, {8, 24}, {8, 25}, {9, 26}, {9, 27}}, {1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 11, 0, 18, {28}, {29}},
    {"naphthalene", "c1ccc2ccccc2c1", {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 0}, {8, 3}, {0, 10}, {1, 11}, {2, 12}, {4, 13}, {5, 14}, {6, 15}, {7, 16}, {9, 17}}, {1, 1, 1, 2, 1, 1, 1, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 2, 1, 1, 1, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 11, 0, 8, {18}, {19}},
    {"sodium acetate", "CC(=O)[O-].[Na+]", {6, 6, 8, 8, 11, 1, 1, 1}, {0, 0, 0, -1, 1, 0, 0, 0}, {{0, 1}, {1, 2}, {1, 3}, {0, 5}, {0, 6}, {0, 7}}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0, 0, 3, 3, {7, 1}, {6, 0}},
    };
    return table;
}

/* Multi-component fixtures for splitting (same derivation). */
inline const std::vector<ChemFixture> &split_fixtures() {
    static const std::vector<ChemFixture> table = {
        {"benzene, ethanol, sodium, chloride", "c1ccccc1.CCO.[Na+].[Cl-]",
         {6, 6, 6, 6, 6, 6, 6, 6, 8, 11, 17, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {6, 7}, {7, 8}, {5, 0}, {0, 11}, {1, 12}, {2, 13}, {3, 14}, {4, 15},
          {5, 16}, {6, 17}, {6, 18}, {6, 19}, {7, 20}, {7, 21}, {8, 22}},
         {}, {}, {}, {}, 0, 0, 0, 0, {12, 9, 1, 1}, {12, 8, 0, 0}},
        {"glycerol and two waters", "OCC(O)CO.O.O", {8, 6, 6, 8, 6, 8, 8, 8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         std::vector<int>(20, 0),
         {{0, 1}, {1, 2}, {2, 3}, {2, 4}, {4, 5}, {0, 8}, {1, 9}, {1, 10}, {2, 11}, {3, 12}, {4, 13}, {4, 14},
          {5, 15}, {6, 16}, {6, 17}, {7, 18}, {7, 19}},
         {}, {}, {}, {}, 0, 0, 0, 0, {14, 3, 3}, {13, 2, 2}},
    };
    return table;
}

/* Attaches an integer property, stores one value per object and marks the slot valid (origin
 * file). With computed set and when the property can be computed, the computed values are kept and
 * checked instead. */
inline void provide_ints(EnsP ep, PropCode pid, const std::vector<ChemobjP> &objects, const std::vector<int> &values,
                         bool computed = false) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (computed && TSneed(pid, ep, 0, nullptr, &pac)) {
        for (size_t i = 0; i < objects.size() && i < values.size(); ++i)
            EXPECT_EQ(objects[i]->pval[pac.slot].l, values[i]) << "computed value of object " << i;
        return;
    }
    ASSERT_TRUE(TSattachProp(pid, ep, 1, nullptr, &pac));
    for (size_t i = 0; i < objects.size() && i < values.size(); ++i) objects[i]->pval[pac.slot].l = values[i];
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
}

/* The fixture as an ensemble: atoms in order with elements and charges, single normal bonds in
 * order, ring counts (when given) provided as above. */
struct FixtureEns {
    EnsP ens = nullptr;
    std::vector<ChemobjP> atoms, bonds;
    explicit FixtureEns(const ChemFixture &fx) {
        ens = TScreateEns(nullptr, 0);
        if (!ens) return;
        if (!TSaddAtomChain(static_cast<int>(fx.elements.size()), ens, nullptr)) ADD_FAILURE() << "atoms";
        std::vector<AtomP> a;
        for (ChemobjP cp = ens->a.first; cp; cp = cp->next) a.push_back(reinterpret_cast<AtomP>(cp));
        for (auto [i, j] : fx.bonds) {
            BondP bp = TSaddBond(&a[i], &a[j], BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr);
            if (!bp) ADD_FAILURE() << "bond " << i << "-" << j;
        }
        refresh();
        provide_ints(ens, A_ELEMENT, atoms, fx.elements);
        provide_ints(ens, A_NOM_CHARGE, atoms, fx.charges);
        if (!fx.atom_rings.empty()) {
            kekulize(fx);
            /* ring perception: computed values once the ring code is there, else RDKit's */
            provide_ints(ens, A_RING_COUNT, atoms, fx.atom_rings, true);
            provide_ints(ens, A_ARORING_COUNT, atoms, fx.atom_arorings, true);
            provide_ints(ens, B_RING_COUNT, bonds, fx.bond_rings, true);
            provide_ints(ens, B_ARORING_COUNT, bonds, fx.bond_arorings, true);
        }
    }
    /* The bonds of RDKit's aromatic rings are read as flagged single bonds and given a Kekule
     * structure, as a reader of aromatic input does, so that the aromaticity model sees them. */
    void kekulize(const ChemFixture &fx) {
        bool any = false;
        for (int n : fx.bond_arorings) any = any || n > 0;
        if (!any) return;
        std::vector<int> flags;
        for (size_t i = 0; i < bonds.size(); ++i) flags.push_back(i < fx.bond_arorings.size() && fx.bond_arorings[i]);
        PropAccess flag;
        ASSERT_TRUE(TSattachProp(B_ISAROMATIC, ens, 1, nullptr, &flag));
        for (size_t i = 0; i < bonds.size(); ++i) bonds[i]->pval[flag.slot].l = flags[i];
        TSpacSetPropStatus(&flag, 1, PROP_ORIGIN_FILE, -1);
        EXPECT_EQ(TSresolveArobonds(&flag, 1, 0), 1) << fx.name;
    }
    void refresh() {
        atoms.clear();
        bonds.clear();
        for (ChemobjP cp = ens->a.first; cp; cp = cp->next) atoms.push_back(cp);
        for (ChemobjP cp = ens->b.first; cp; cp = cp->next) bonds.push_back(cp);
    }
    FixtureEns(const FixtureEns &) = delete;
    FixtureEns &operator=(const FixtureEns &) = delete;
    ~FixtureEns() {
        if (ens) TSdestroyEns(ens, nullptr);
    }
    /* Hands the ensemble over (the caller destroys it). */
    EnsP release() {
        EnsP e = ens;
        ens = nullptr;
        return e;
    }
};

#endif
