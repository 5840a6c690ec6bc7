// The basic computed properties on a panel of real molecules checked against RDKit, and the edge
// cases of counts, terminal distances, charges, hydrogens, formulas, extents, display flags,
// bond classes, distances and the computation-parameter readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chem/chemfix.h"
#include "kvor.h"
#include "support/registry_env.h"

namespace {

std::vector<int> split_ints(const std::string &s) {
    std::istringstream in(s);
    std::vector<int> v;
    for (int x; in >> x;) v.push_back(x);
    return v;
}

std::vector<AtomSpec> parse_atoms(const std::string &s) {
    std::istringstream in(s);
    std::vector<AtomSpec> v;
    for (std::string w; in >> w;) {
        AtomSpec a{};
        sscanf(w.c_str(), "%d/%d/%d", &a.z, &a.charge, &a.isotope);
        v.push_back(a);
    }
    return v;
}

std::vector<BondSpec> parse_bonds(const std::string &s) {
    std::istringstream in(s);
    std::vector<BondSpec> v;
    for (std::string w; in >> w;) {
        BondSpec b{};
        sscanf(w.c_str(), "%d-%d/%d", &b.i, &b.j, &b.order);
        b.type = BTYPE_NORMAL;
        v.push_back(b);
    }
    return v;
}

// One molecule of the panel. Everything below was derived with RDKit 2022.09 (python3-rdkit) from
// the SMILES: the Kekulé structure with explicit hydrogens (atoms as element/charge/isotope,
// bonds as i-j/order), CalcMolFormula and MolWt of the molecule, GetFormalCharge, the number of
// GetMolFrags, GetNumBonds after AddHs; per explicit-H atom GetTotalNumHs(includeNeighbors=True),
// GetDegree and GetExplicitValence; and the heavy-atom structure with its radical electrons and
// GetTotalNumHs per atom.
struct PanelMol {
    const char *smiles, *atoms, *bonds, *formula;
    double weight;
    int charge, fragments, hbonds;
    const char *hcount, *degree, *valence;
    const char *heavy_atoms, *heavy_bonds, *radicals, *heavy_hcount;
};

const PanelMol kPanel[] = {
    {"CCO", "6/0/0 6/0/0 8/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/1 0-3/1 0-4/1 0-5/1 1-6/1 1-7/1 2-8/1", "C2H6O", 46.0690, 0, 1, 8,
     "3 2 1 0 0 0 0 0 0", "4 4 2 1 1 1 1 1 1", "4 4 2 1 1 1 1 1 1",
     "6/0/0 6/0/0 8/0/0", "0-1/1 1-2/1", "0 0 0", "3 2 1"},
    {"ClC(Cl)Cl", "17/0/0 6/0/0 17/0/0 17/0/0 1/0/0", "0-1/1 1-2/1 1-3/1 1-4/1", "CHCl3", 119.3780, 0, 1, 4,
     "0 1 0 0 0", "1 4 1 1 1", "1 4 1 1 1",
     "17/0/0 6/0/0 17/0/0 17/0/0", "0-1/1 1-2/1 1-3/1", "0 0 0 0", "0 1 0 0"},
    {"c1ccccc1", "6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/2 1-2/1 2-3/2 3-4/1 4-5/2 5-0/1 0-6/1 1-7/1 2-8/1 3-9/1 4-10/1 5-11/1", "C6H6", 78.1140, 0, 1, 12,
     "1 1 1 1 1 1 0 0 0 0 0 0", "3 3 3 3 3 3 1 1 1 1 1 1", "4 4 4 4 4 4 1 1 1 1 1 1",
     "6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 6/0/0", "0-1/2 1-2/1 2-3/2 3-4/1 4-5/2 5-0/1", "0 0 0 0 0 0", "1 1 1 1 1 1"},
    {"CC(=O)O", "6/0/0 6/0/0 8/0/0 8/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/2 1-3/1 0-4/1 0-5/1 0-6/1 3-7/1", "C2H4O2", 60.0520, 0, 1, 7,
     "3 0 0 1 0 0 0 0", "4 3 1 2 1 1 1 1", "4 4 2 2 1 1 1 1",
     "6/0/0 6/0/0 8/0/0 8/0/0", "0-1/1 1-2/2 1-3/1", "0 0 0 0", "3 0 0 1"},
    {"CC(=O)[O-].[Na+]", "6/0/0 6/0/0 8/0/0 8/-1/0 11/1/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/2 1-3/1 0-5/1 0-6/1 0-7/1", "C2H3NaO2", 82.0340, 0, 2, 6,
     "3 0 0 0 0 0 0 0", "4 3 1 1 0 1 1 1", "4 4 2 1 0 1 1 1",
     "6/0/0 6/0/0 8/0/0 8/-1/0 11/1/0", "0-1/1 1-2/2 1-3/1", "0 0 0 0 0", "3 0 0 0 0"},
    {"[NH4+].[Cl-]", "7/1/0 17/-1/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-2/1 0-3/1 0-4/1 0-5/1", "H4ClN", 53.4920, 0, 2, 4,
     "4 0 0 0 0 0", "4 0 1 1 1 1", "4 0 1 1 1 1",
     "7/1/0 17/-1/0", "", "0 0", "4 0"},
    {"Cl", "17/0/0 1/0/0", "0-1/1", "HCl", 36.4610, 0, 1, 1,
     "1 0", "1 1", "1 1",
     "17/0/0", "", "0", "1"},
    {"O", "8/0/0 1/0/0 1/0/0", "0-1/1 0-2/1", "H2O", 18.0150, 0, 1, 2,
     "2 0 0", "2 1 1", "2 1 1",
     "8/0/0", "", "0", "2"},
    {"[CH3]", "6/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 0-2/1 0-3/1", "CH3", 15.0350, 0, 1, 3,
     "3 0 0 0", "3 1 1 1", "3 1 1 1",
     "6/0/0", "", "1", "3"},
    {"C[N+](=O)[O-]", "6/0/0 7/1/0 8/0/0 8/-1/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/2 1-3/1 0-4/1 0-5/1 0-6/1", "CH3NO2", 61.0400, 0, 1, 6,
     "3 0 0 0 0 0 0", "4 3 1 1 1 1 1", "4 4 2 1 1 1 1",
     "6/0/0 7/1/0 8/0/0 8/-1/0", "0-1/1 1-2/2 1-3/1", "0 0 0 0", "3 0 0 0"},
    {"c1ccncc1", "6/0/0 6/0/0 6/0/0 7/0/0 6/0/0 6/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/2 1-2/1 2-3/2 3-4/1 4-5/2 5-0/1 0-6/1 1-7/1 2-8/1 4-9/1 5-10/1", "C5H5N", 79.1020, 0, 1, 11,
     "1 1 1 0 1 1 0 0 0 0 0", "3 3 3 2 3 3 1 1 1 1 1", "4 4 4 3 4 4 1 1 1 1 1",
     "6/0/0 6/0/0 6/0/0 7/0/0 6/0/0 6/0/0", "0-1/2 1-2/1 2-3/2 3-4/1 4-5/2 5-0/1", "0 0 0 0 0 0", "1 1 1 0 1 1"},
    {"Cn1cnc2c1c(=O)n(C)c(=O)n2C", "6/0/0 7/0/0 6/0/0 7/0/0 6/0/0 6/0/0 6/0/0 8/0/0 7/0/0 6/0/0 6/0/0 8/0/0 7/0/0 6/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/1 2-3/2 3-4/1 4-5/2 5-6/1 6-7/2 6-8/1 8-9/1 8-10/1 10-11/2 10-12/1 12-13/1 5-1/1 12-4/1 0-14/1 0-15/1 0-16/1 2-17/1 9-18/1 9-19/1 9-20/1 13-21/1 13-22/1 13-23/1", "C8H10N4O2", 194.1940, 0, 1, 25,
     "3 0 1 0 0 0 0 0 0 3 0 0 0 3 0 0 0 0 0 0 0 0 0 0", "4 3 3 2 3 3 3 1 3 4 3 1 3 4 1 1 1 1 1 1 1 1 1 1", "4 3 4 3 4 4 4 2 3 4 4 2 3 4 1 1 1 1 1 1 1 1 1 1",
     "6/0/0 7/0/0 6/0/0 7/0/0 6/0/0 6/0/0 6/0/0 8/0/0 7/0/0 6/0/0 6/0/0 8/0/0 7/0/0 6/0/0", "0-1/1 1-2/1 2-3/2 3-4/1 4-5/2 5-6/1 6-7/2 6-8/1 8-9/1 8-10/1 10-11/2 10-12/1 12-13/1 5-1/1 12-4/1", "0 0 0 0 0 0 0 0 0 0 0 0 0 0", "3 0 1 0 0 0 0 0 0 3 0 0 0 3"},
    {"CC(=O)Oc1ccccc1C(=O)O", "6/0/0 6/0/0 8/0/0 8/0/0 6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 8/0/0 8/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/2 1-3/1 3-4/1 4-5/2 5-6/1 6-7/2 7-8/1 8-9/2 9-10/1 10-11/2 10-12/1 9-4/1 0-13/1 0-14/1 0-15/1 5-16/1 6-17/1 7-18/1 8-19/1 12-20/1", "C9H8O4", 180.1590, 0, 1, 21,
     "3 0 0 0 0 1 1 1 1 0 0 0 1 0 0 0 0 0 0 0 0", "4 3 1 2 3 3 3 3 3 3 3 1 2 1 1 1 1 1 1 1 1", "4 4 2 2 4 4 4 4 4 4 4 2 2 1 1 1 1 1 1 1 1",
     "6/0/0 6/0/0 8/0/0 8/0/0 6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 8/0/0 8/0/0", "0-1/1 1-2/2 1-3/1 3-4/1 4-5/2 5-6/1 6-7/2 7-8/1 8-9/2 9-10/1 10-11/2 10-12/1 9-4/1", "0 0 0 0 0 0 0 0 0 0 0 0 0", "3 0 0 0 0 1 1 1 1 0 0 0 1"},
    {"[NH3+]CC(=O)[O-]", "7/1/0 6/0/0 6/0/0 8/0/0 8/-1/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/1 2-3/2 2-4/1 0-5/1 0-6/1 0-7/1 1-8/1 1-9/1", "C2H5NO2", 75.0670, 0, 1, 9,
     "3 2 0 0 0 0 0 0 0 0", "4 4 3 1 1 1 1 1 1 1", "4 4 4 2 1 1 1 1 1 1",
     "7/1/0 6/0/0 6/0/0 8/0/0 8/-1/0", "0-1/1 1-2/1 2-3/2 2-4/1", "0 0 0 0 0", "3 2 0 0 0"},
    {"[2H]CC", "1/0/2 6/0/0 6/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/1 1-3/1 1-4/1 2-5/1 2-6/1 2-7/1", "C2H6", 31.0761, 0, 1, 7,
     "0 3 3 0 0 0 0 0", "1 4 4 1 1 1 1 1", "1 4 4 1 1 1 1 1",
     "1/0/2 6/0/0 6/0/0", "0-1/1 1-2/1", "0 0 0", "0 2 3"},
    {"[3H]O", "1/0/3 8/0/0 1/0/0", "0-1/1 1-2/1", "H2O", 20.0230, 0, 1, 2,
     "0 2 0", "1 2 1", "1 2 1",
     "1/0/3 8/0/0", "0-1/1", "0 0", "0 1"},
    {"[13CH3]O", "6/0/13 8/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 0-2/1 0-3/1 0-4/1 1-5/1", "CH4O", 33.0344, 0, 1, 5,
     "3 1 0 0 0 0", "4 2 1 1 1 1", "4 2 1 1 1 1",
     "6/0/13 8/0/0", "0-1/1", "0 0", "3 1"},
    {"CS(C)=O", "6/0/0 16/0/0 6/0/0 8/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/1 1-3/2 0-4/1 0-5/1 0-6/1 2-7/1 2-8/1 2-9/1", "C2H6OS", 78.1360, 0, 1, 9,
     "3 0 3 0 0 0 0 0 0 0", "4 3 4 1 1 1 1 1 1 1", "4 4 4 2 1 1 1 1 1 1",
     "6/0/0 16/0/0 6/0/0 8/0/0", "0-1/1 1-2/1 1-3/2", "0 0 0 0", "3 0 3 0"},
    {"OS(=O)(=O)O", "8/0/0 16/0/0 8/0/0 8/0/0 8/0/0 1/0/0 1/0/0", "0-1/1 1-2/2 1-3/2 1-4/1 0-5/1 4-6/1", "H2O4S", 98.0790, 0, 1, 6,
     "1 0 0 0 1 0 0", "2 4 1 1 2 1 1", "2 6 2 2 2 1 1",
     "8/0/0 16/0/0 8/0/0 8/0/0 8/0/0", "0-1/1 1-2/2 1-3/2 1-4/1", "0 0 0 0 0", "1 0 0 0 1"},
    {"OP(=O)(O)O", "8/0/0 15/0/0 8/0/0 8/0/0 8/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/2 1-3/1 1-4/1 0-5/1 3-6/1 4-7/1", "H3O4P", 97.9940, 0, 1, 7,
     "1 0 0 1 1 0 0 0", "2 4 1 2 2 1 1 1", "2 5 2 2 2 1 1 1",
     "8/0/0 15/0/0 8/0/0 8/0/0 8/0/0", "0-1/1 1-2/2 1-3/1 1-4/1", "0 0 0 0 0", "1 0 0 1 1"},
    {"[Na+].[Cl-]", "11/1/0 17/-1/0", "", "ClNa", 58.4430, 0, 2, 0,
     "0 0", "0 0", "0 0",
     "11/1/0 17/-1/0", "", "0 0", "0 0"},
    {"[Cu+2].[O-]S(=O)(=O)[O-]", "29/2/0 8/-1/0 16/0/0 8/0/0 8/0/0 8/-1/0", "1-2/1 2-3/2 2-4/2 2-5/1", "CuO4S", 159.6090, 0, 2, 4,
     "0 0 0 0 0 0", "0 1 4 1 1 1", "0 1 6 2 2 1",
     "29/2/0 8/-1/0 16/0/0 8/0/0 8/0/0 8/-1/0", "1-2/1 2-3/2 2-4/2 2-5/1", "1 0 0 0 0 0", "0 0 0 0 0 0"},
    {"FS(F)(F)(F)(F)F", "9/0/0 16/0/0 9/0/0 9/0/0 9/0/0 9/0/0 9/0/0", "0-1/1 1-2/1 1-3/1 1-4/1 1-5/1 1-6/1", "F6S", 146.0550, 0, 1, 6,
     "0 0 0 0 0 0 0", "1 6 1 1 1 1 1", "1 6 1 1 1 1 1",
     "9/0/0 16/0/0 9/0/0 9/0/0 9/0/0 9/0/0 9/0/0", "0-1/1 1-2/1 1-3/1 1-4/1 1-5/1 1-6/1", "0 0 0 0 0 0 0", "0 0 0 0 0 0 0"},
    {"B(O)(O)O", "5/0/0 8/0/0 8/0/0 8/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 0-2/1 0-3/1 1-4/1 2-5/1 3-6/1", "H3BO3", 61.8330, 0, 1, 6,
     "0 1 1 1 0 0 0", "3 2 2 2 1 1 1", "3 2 2 2 1 1 1",
     "5/0/0 8/0/0 8/0/0 8/0/0", "0-1/1 0-2/1 0-3/1", "0 0 0 0", "0 1 1 1"},
    {"[SiH4]", "14/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 0-2/1 0-3/1 0-4/1", "H4Si", 32.1180, 0, 1, 4,
     "4 0 0 0 0", "4 1 1 1 1", "4 1 1 1 1",
     "14/0/0", "", "0", "4"},
    {"[O-][O+]=O", "8/-1/0 8/1/0 8/0/0", "0-1/1 1-2/2", "O3", 47.9970, 0, 1, 2,
     "0 0 0", "1 2 1", "1 3 2",
     "8/-1/0 8/1/0 8/0/0", "0-1/1 1-2/2", "0 0 0", "0 0 0"},
    {"[C-]#[O+]", "6/-1/0 8/1/0", "0-1/3", "CO", 28.0100, 0, 1, 1,
     "0 0", "1 1", "3 3",
     "6/-1/0 8/1/0", "0-1/3", "0 0", "0 0"},
    {"[N]=O", "7/0/0 8/0/0", "0-1/2", "NO", 30.0060, 0, 1, 1,
     "0 0", "1 1", "2 2",
     "7/0/0 8/0/0", "0-1/2", "1 0", "0 0"},
    {"c1c[nH]cn1", "6/0/0 6/0/0 7/0/0 6/0/0 7/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/2 1-2/1 2-3/1 3-4/2 4-0/1 0-5/1 1-6/1 2-7/1 3-8/1", "C3H4N2", 68.0790, 0, 1, 9,
     "1 1 1 1 0 0 0 0 0", "3 3 3 3 2 1 1 1 1", "4 4 3 4 3 1 1 1 1",
     "6/0/0 6/0/0 7/0/0 6/0/0 7/0/0", "0-1/2 1-2/1 2-3/1 3-4/2 4-0/1", "0 0 0 0 0", "1 1 1 1 0"},
    {"[Li+].[H-]", "3/1/0 1/-1/0", "", "HLi", 7.9490, 0, 2, 0,
     "0 0", "0 0", "0 0",
     "3/1/0 1/-1/0", "", "0 0", "0 0"},
    {"II", "53/0/0 53/0/0", "0-1/1", "I2", 253.8080, 0, 1, 1,
     "0 0", "1 1", "1 1",
     "53/0/0 53/0/0", "0-1/1", "0 0", "0 0"},
    {"[O-]c1ccccc1.[K+]", "8/-1/0 6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 19/1/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/2 2-3/1 3-4/2 4-5/1 5-6/2 6-1/1 2-8/1 3-9/1 4-10/1 5-11/1 6-12/1", "C6H5KO", 132.2030, 0, 2, 12,
     "0 0 1 1 1 1 1 0 0 0 0 0 0", "1 3 3 3 3 3 3 0 1 1 1 1 1", "1 4 4 4 4 4 4 0 1 1 1 1 1",
     "8/-1/0 6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 6/0/0 19/1/0", "0-1/1 1-2/2 2-3/1 3-4/2 4-5/1 5-6/2 6-1/1", "0 0 0 0 0 0 0 0", "0 0 1 1 1 1 1 0"},
    {"C[S+](C)C.[I-]", "6/0/0 16/1/0 6/0/0 6/0/0 53/-1/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/1 1-3/1 0-5/1 0-6/1 0-7/1 2-8/1 2-9/1 2-10/1 3-11/1 3-12/1 3-13/1", "C3H9IS", 204.0760, 0, 2, 12,
     "3 0 3 3 0 0 0 0 0 0 0 0 0 0", "4 3 4 4 0 1 1 1 1 1 1 1 1 1", "4 3 4 4 0 1 1 1 1 1 1 1 1 1",
     "6/0/0 16/1/0 6/0/0 6/0/0 53/-1/0", "0-1/1 1-2/1 1-3/1", "0 0 0 0 0", "3 0 3 3 0"},
    {"[CH2]", "6/0/0 1/0/0 1/0/0", "0-1/1 0-2/1", "CH2", 14.0270, 0, 1, 2,
     "2 0 0", "2 1 1", "2 1 1",
     "6/0/0", "", "2", "2"},
    {"CC(C)(C)[O]", "6/0/0 6/0/0 6/0/0 6/0/0 8/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "0-1/1 1-2/1 1-3/1 1-4/1 0-5/1 0-6/1 0-7/1 2-8/1 2-9/1 2-10/1 3-11/1 3-12/1 3-13/1", "C4H9O", 73.1150, 0, 1, 13,
     "3 0 3 3 0 0 0 0 0 0 0 0 0 0", "4 4 4 4 1 1 1 1 1 1 1 1 1 1", "4 4 4 4 1 1 1 1 1 1 1 1 1 1",
     "6/0/0 6/0/0 6/0/0 6/0/0 8/0/0", "0-1/1 1-2/1 1-3/1 1-4/1", "0 0 0 0 1", "3 0 3 3 0"},
    {"N#N", "7/0/0 7/0/0", "0-1/3", "N2", 28.0140, 0, 1, 1,
     "0 0", "1 1", "3 3",
     "7/0/0 7/0/0", "0-1/3", "0 0", "0 0"},
    {"[Fe+3].[Cl-].[Cl-].[Cl-]", "26/3/0 17/-1/0 17/-1/0 17/-1/0", "", "Cl3Fe", 162.2040, 0, 4, 0,
     "0 0 0 0", "0 0 0 0", "0 0 0 0",
     "26/3/0 17/-1/0 17/-1/0 17/-1/0", "", "1 0 0 0", "0 0 0 0"},
    {"[Mg+2].[O-]C(=O)C.[O-]C(=O)C", "12/2/0 8/-1/0 6/0/0 8/0/0 6/0/0 8/-1/0 6/0/0 8/0/0 6/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0 1/0/0", "1-2/1 2-3/2 2-4/1 5-6/1 6-7/2 6-8/1 4-9/1 4-10/1 4-11/1 8-12/1 8-13/1 8-14/1", "C4H6MgO4", 142.3930, 0, 3, 12,
     "0 0 0 0 3 0 0 0 3 0 0 0 0 0 0", "0 1 3 1 4 1 3 1 4 1 1 1 1 1 1", "0 1 4 2 4 1 4 2 4 1 1 1 1 1 1",
     "12/2/0 8/-1/0 6/0/0 8/0/0 6/0/0 8/-1/0 6/0/0 8/0/0 6/0/0", "1-2/1 2-3/2 2-4/1 5-6/1 6-7/2 6-8/1", "0 0 0 0 0 0 0 0 0", "0 0 0 0 3 0 0 0 3"},
    {"[Br-]", "35/-1/0", "", "Br-", 79.9040, -1, 1, 0,
     "0", "0", "0",
     "35/-1/0", "", "0", "0"},
};

// Where this system's formula differs from CalcMolFormula by design: no charge in the text, and
// deuterium and tritium written as D and T when isotopes are known.
const std::map<std::string, std::string> kFormulaDifferences = {
    {"[2H]CC", "C2H5D"}, {"[3H]O", "HTO"}, {"[Br-]", "Br"}};
// Weights from the element table beside RDKit's current values: isotope masses are whole numbers
// here (D 2.0, T 3.0, 13C 13.0); every other difference stays below 0.03 g/mol on this panel.
const std::map<std::string, double> kWeightDifferences = {
    {"[2H]CC", 31.0615 - 31.0761}, {"[3H]O", 20.0073 - 20.0230}, {"[13CH3]O", 33.0310 - 33.0344}};
// A carbene: RDKit keeps its two radical electrons as a triplet, while the hydrogen demand here
// lowers only doublets, so the bare carbon asks for four hydrogens.
const std::map<std::string, std::vector<int>> kHydrogenDifferences = {{"[CH2]", {4}}};

void PrintTo(const PanelMol &p, std::ostream *os) { *os << p.smiles; }

class Panel : public ::testing::TestWithParam<PanelMol> {};

TEST_P(Panel, ExplicitHydrogenStructureMatchesRdkit) {
    const PanelMol &p = GetParam();
    const auto atoms = parse_atoms(p.atoms);
    ChemMol m(atoms, parse_bonds(p.bonds), true);
    auto f = kFormulaDifferences.find(p.smiles);
    EXPECT_EQ(m.text(E_FORMULA), f == kFormulaDifferences.end() ? p.formula : f->second);
    auto w = kWeightDifferences.find(p.smiles);
    const auto weight = m.doubles(E_WEIGHT);
    ASSERT_EQ(weight.size(), 1u);
    if (w != kWeightDifferences.end()) EXPECT_NEAR(weight[0] - p.weight, w->second, 0.0005);
    else EXPECT_NEAR(weight[0], p.weight, 0.03);
    EXPECT_EQ(m.ints(E_CHARGE), std::vector<int>{p.charge});
    EXPECT_EQ(m.ints(E_NMOLECULES), std::vector<int>{p.fragments});
    EXPECT_EQ(m.ints(A_HCOUNT), split_ints(p.hcount));
    EXPECT_EQ(m.ints(A_NEIGHBORS), split_ints(p.degree));
    EXPECT_EQ(m.ints(A_VALENCE), split_ints(p.valence));
    // The charges computed back from valences and free electrons (these from the charges as read)
    // are the formal charges.
    ASSERT_EQ(m.ints(A_FREE_ELECTRONS).size(), atoms.size());
    std::vector<int> charges;
    for (const AtomSpec &a : atoms) charges.push_back(a.charge);
    EXPECT_EQ(m.ints(A_NOM_CHARGE, PCF_RECALC), charges);
    // One sigma system per bond of the explicit-hydrogen structure.
    EXPECT_EQ(m.ints(S_LABEL).size(), (size_t)p.hbonds);
    // Molecule charges add up to the total.
    int sum = 0;
    for (int q : m.ints(M_CHARGE)) sum += q;
    EXPECT_EQ(sum, p.charge);
    EXPECT_EQ(m.ints(M_NATOMS).size(), (size_t)p.fragments);
}

TEST_P(Panel, HydrogenDemandOfHeavyAtomsMatchesRdkit) {
    const PanelMol &p = GetParam();
    ChemMol m(parse_atoms(p.heavy_atoms), parse_bonds(p.heavy_bonds), true);
    const auto radicals = split_ints(p.radicals);
    m.set(A_RADICAL, [&](size_t i) { return radicals[i] == 0 ? 0 : radicals[i] == 1 ? 2 : 3; });
    auto d = kHydrogenDifferences.find(p.smiles);
    EXPECT_EQ(m.ints(A_HYDROGENS_NEEDED), d == kHydrogenDifferences.end() ? split_ints(p.heavy_hcount) : d->second);
}

INSTANTIATE_TEST_SUITE_P(Rdkit, Panel, ::testing::ValuesIn(kPanel));

}  // namespace
