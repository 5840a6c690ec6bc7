/* Test helper: builds a small structure through the public constructors (atoms linked with
 * TSlinkAtom, normal single bonds added with TSaddBond) and destroys it afterwards. Atom i of
 * the helper is the i-th atom of the ensemble's atom list and carries the label i + 1; bond k
 * is the k-th bond given and carries the label k + 1. */
#ifndef KVOR_TESTS_MOLBUILD_H
#define KVOR_TESTS_MOLBUILD_H

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kvor.h"

struct Structure {
    EnsP ens = nullptr;
    std::vector<AtomP> atoms;
    std::vector<BondP> bonds;

    Structure(int natoms, const std::vector<std::pair<int, int>> &bondlist) {
        ens = TScreateEns(nullptr, 0);
        if (!ens) return;
        for (int i = 0; i < natoms; ++i) {
            AtomP ap = TScreateAtom(nullptr, -1);
            if (!ap || !TSlinkAtom(ap, ens, 0, nullptr)) {
                ADD_FAILURE() << "atom " << i << " not linked";
                free(ap);
                return;
            }
            atoms.push_back(ap);
        }
        /* linked one by one without filter reset: reset once, as a chain of atoms does */
        TSclearFilters(&ens->a);
        for (auto [i, j] : bondlist) {
            BondP bp = TSaddBond(&atoms[i], &atoms[j], BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr);
            if (!bp) ADD_FAILURE() << "bond " << i << "-" << j << " not added";
            bonds.push_back(bp);
        }
    }
    Structure(const Structure &) = delete;
    Structure &operator=(const Structure &) = delete;
    ~Structure() {
        if (ens) TSdestroyEns(ens, nullptr);
    }
    /* Position of an atom in the helper's table, -1 when it is none of them. */
    int index(AtomP ap) const {
        for (size_t i = 0; i < atoms.size(); ++i)
            if (atoms[i] == ap) return (int)i;
        return -1;
    }
    int index(BondP bp) const {
        for (size_t i = 0; i < bonds.size(); ++i)
            if (bonds[i] == bp) return (int)i;
        return -1;
    }
};

/* Benzene, c1ccccc1: a six-membered ring, bonds in ring order. */
inline const std::vector<std::pair<int, int>> kBenzeneBonds = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}};
/* Naphthalene, c1ccc2ccccc2c1: two fused rings sharing the bond 3-8. */
inline const std::vector<std::pair<int, int>> kNaphthaleneBonds = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6},
                                                                   {6, 7}, {7, 8}, {8, 9}, {9, 0}, {8, 3}};
/* Sodium acetate, CC(=O)[O-].[Na+]: the acetate (atoms 0-3) and an unbonded sodium (atom 4). */
inline const std::vector<std::pair<int, int>> kSodiumAcetateBonds = {{0, 1}, {1, 2}, {1, 3}};

#endif
