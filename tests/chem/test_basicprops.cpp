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

// Reads numbers up to the end or the first word that is no integer; an empty text gives an empty
// vector.
std::vector<int> split_ints(const std::string &s) {
    std::istringstream in(s);
    std::vector<int> v;
    for (int x; in >> x;) v.push_back(x);
    return v;
}

// Turns words of the form element/charge/isotope into atom specifications, in the order the bond
// lists and the per-atom reference lists refer to.
std::vector<AtomSpec> parse_atoms(const std::string &s) {
    std::istringstream in(s);
    std::vector<AtomSpec> v;
    for (std::string w; in >> w;) {
        // Value-initialised, so members the scan does not fill are zero.
        AtomSpec a{};
        // "8/-1/0" gives oxygen with charge -1 and no isotope; %d takes the sign itself.
        sscanf(w.c_str(), "%d/%d/%d", &a.z, &a.charge, &a.isotope);
        v.push_back(a);
    }
    return v;
}

// Turns words of the form i-j/order into bond specifications. An empty text, as for the bare ions
// of sodium chloride, gives no bonds.
std::vector<BondSpec> parse_bonds(const std::string &s) {
    std::istringstream in(s);
    std::vector<BondSpec> v;
    for (std::string w; in >> w;) {
        BondSpec b{};
        // In "0-1/2" the first %d stops at the dash, which the format then matches as a literal,
        // so the second index is read as 1 and not as -1.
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
    // The members are filled by position from the rows of kPanel, so their order must not change
    // without the table. smiles is also the key into the three difference maps below.
    const char *smiles, *atoms, *bonds, *formula;
    double weight;
    // hbonds is the number of all bonds once hydrogens are explicit, not a count of hydrogen
    // bonds: ethanol has 8.
    int charge, fragments, hbonds;
    // Three lists parallel to atoms, hydrogens included. In ethanol the hydrogen counts are 3 2 1
    // for C, C and O, followed by six zeros.
    const char *hcount, *degree, *valence;
    // The second structure leaves plain hydrogens out but keeps those written as atoms of their
    // own, such as the deuterium of [2H]CC. The radical and hydrogen lists are parallel to
    // heavy_atoms.
    const char *heavy_atoms, *heavy_bonds, *radicals, *heavy_hcount;
};

// One row a molecule, each checked twice: with explicit hydrogens against the first group of
// columns, and as heavy-atom structure against the last four. A new row whose values differ on
// purpose also needs an entry in the matching difference map.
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

// gtest finds this overload by argument-dependent lookup and names a failing row by its SMILES.
void PrintTo(const PanelMol &p, std::ostream *os) { *os << p.smiles; }

// Holds no state of its own; every test below builds its molecule anew from GetParam().
class Panel : public ::testing::TestWithParam<PanelMol> {};

// Checks the whole-molecule and per-atom values of the structure with all hydrogens present. The
// expected lists rely on the atom order of the table being kept by the ensemble.
TEST_P(Panel, ExplicitHydrogenStructureMatchesRdkit) {
    const PanelMol &p = GetParam();
    const auto atoms = parse_atoms(p.atoms);
    ChemMol m(atoms, parse_bonds(p.bonds), true);
    // A molecule missing from the map is held to RDKit's own formula; one that is listed is held
    // to the text given there.
    auto f = kFormulaDifferences.find(p.smiles);
    EXPECT_EQ(m.text(E_FORMULA), f == kFormulaDifferences.end() ? p.formula : f->second);
    auto w = kWeightDifferences.find(p.smiles);
    const auto weight = m.doubles(E_WEIGHT);
    ASSERT_EQ(weight.size(), 1u);
    // For a listed molecule the gap itself is tested, not just its bound. For [2H]CC it must be
    // 31.0615 - 31.0761 = -0.0146 within 0.0005, so a changed isotope mass shows up although it
    // would pass the loose limit of 0.03.
    if (w != kWeightDifferences.end()) EXPECT_NEAR(weight[0] - p.weight, w->second, 0.0005);
    else EXPECT_NEAR(weight[0], p.weight, 0.03);
    // Comparing with a one-element vector also checks that the ensemble yields exactly one value.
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
    // For [Na+].[Cl-] the two molecules carry +1 and -1, which add up to the total of 0.
    for (int q : m.ints(M_CHARGE)) sum += q;
    EXPECT_EQ(sum, p.charge);
    EXPECT_EQ(m.ints(M_NATOMS).size(), (size_t)p.fragments);
}

// Builds the structure without its plain hydrogens and asks how many each atom still needs. The
// answer must equal the number RDKit keeps as implicit.
TEST_P(Panel, HydrogenDemandOfHeavyAtomsMatchesRdkit) {
    const PanelMol &p = GetParam();
    ChemMol m(parse_atoms(p.heavy_atoms), parse_bonds(p.heavy_bonds), true);
    const auto radicals = split_ints(p.radicals);
    // The table counts unpaired electrons while A_RADICAL takes the spin multiplicity: one
    // electron becomes 2, a doublet, and two become 3, a triplet. It has to be set before the
    // hydrogen demand is requested, because it lowers the result: [CH3] needs 3 hydrogens and not
    // 4.
    m.set(A_RADICAL, [&](size_t i) { return radicals[i] == 0 ? 0 : radicals[i] == 1 ? 2 : 3; });
    auto d = kHydrogenDifferences.find(p.smiles);
    EXPECT_EQ(m.ints(A_HYDROGENS_NEEDED), d == kHydrogenDifferences.end() ? split_ints(p.heavy_hcount) : d->second);
}

// Runs both Panel tests once for each row of kPanel.
INSTANTIATE_TEST_SUITE_P(Rdkit, Panel, ::testing::ValuesIn(kPanel));

// Collects an integer-pair property over the list it belongs to, in list order. slot is added to
// the property's first slot, for properties that keep more than one value per object, such as
// B_ATOMS. A property that cannot be had gives an empty vector, which then fails the caller's
// comparison.
std::vector<std::pair<int, int>> pairs(ChemMol &m, PropCode pid, int slot = 0) {
    PropAccess pac;
    std::vector<std::pair<int, int>> v;
    if (!TSneed(pid, m.ep, 0, nullptr, &pac)) return v;
    for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next)
        v.emplace_back(cp->pval[pac.slot + slot].ip.ip_x, cp->pval[pac.slot + slot].ip.ip_y);
    return v;
}

// Six bare carbons, hydrogens left out; the bond list after it closes the ring with its last
// entry, 5-0. The toluene case copies that list and appends the methyl bond.
const std::vector<AtomSpec> kBenzeneC(6, AtomSpec{6});
const std::vector<BondSpec> kBenzeneKekule = {{0, 1, 2}, {1, 2, 1}, {2, 3, 2}, {3, 4, 1}, {4, 5, 2}, {5, 0, 1}};

TEST(Topology, TerminalDistancesAndPeripheralAtoms) {
    ChemMol benzene(kBenzeneC, kBenzeneKekule);
    // A ring without any terminal atom has nothing to measure from, and its atoms all get 1.
    EXPECT_EQ(benzene.ints(A_TERMDIST), (std::vector<int>(6, 1)));
    EXPECT_EQ(benzene.ints(A_PERIPHERAL), (std::vector<int>(6, 0)));
    // Toluene's methyl is terminal: 0, its ring carbon 1, then 2 and 3 around the ring.
    std::vector<BondSpec> toluene = kBenzeneKekule;
    toluene.push_back({0, 6, 1});
    std::vector<AtomSpec> c7(7, AtomSpec{6});
    ChemMol t(c7, toluene);
    // Atom 0 carries the methyl group. The carbon opposite, atom 3, lies three bonds further on
    // and gets 1 + 3 = 4.
    EXPECT_EQ(t.ints(A_TERMDIST), (std::vector<int>{1, 2, 3, 4, 3, 2, 0}));
    EXPECT_EQ(t.ints(A_PERIPHERAL), (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(t.ints(B_PERIPHERAL), (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));
    // Two three-membered rings joined by a chain stay inner, linker included; a side chain whose
    // terminal atom comes last in the list is peripheral all the way to the ring, and so is a lone
    // atom.
    std::vector<AtomSpec> c12(12, AtomSpec{6});
    // Atoms 0 to 2 and 5 to 7 are the rings, 3 and 4 the linker, 8 to 10 the side chain on atom 0.
    // Atom 11 has no bond and is the lone atom.
    ChemMol linked(c12, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 5}, {0, 8}, {8, 9},
                         {9, 10}});
    EXPECT_EQ(linked.ints(A_PERIPHERAL), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
    // An isolated atom is terminal too; two fragments restart the seeding.
    ChemMol two({{6}, {8}, {6}, {6}, {6}}, {{2, 3}, {3, 4}});
    // Atoms 0 and 1 stand alone and get 0. In the chain 2-3-4 the ends get 0 and the middle 1, so
    // the distance is found inside each fragment.
    EXPECT_EQ(two.ints(A_TERMDIST), (std::vector<int>{0, 0, 0, 1, 0}));
    EXPECT_EQ(two.ints(E_NMOLECULES), std::vector<int>{3});
    // Fragments are numbered in the order in which their first atom appears.
    EXPECT_EQ(two.ints(A_MOL_NUMBER), (std::vector<int>{1, 2, 3, 3, 3}));
    EXPECT_EQ(two.ints(A_ALL_BONDS), (std::vector<int>{0, 0, 1, 2, 1}));
    EXPECT_EQ(two.ints(A_ALL_NEIGHBORS), (std::vector<int>{0, 0, 1, 2, 1}));
    EXPECT_EQ(two.ints(A_LABEL), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Topology, CountsAndBondOrders) {
    // Acetic acid with its hydrogens, and a sodium ion: CC(=O)O.[Na]
    ChemMol m({{6}, {6}, {8}, {8}, {1}, {1}, {1}, {1}, {11}},
              {{0, 1}, {1, 2, 2}, {1, 3}, {0, 4}, {0, 5}, {0, 6}, {3, 7}});
    EXPECT_EQ(m.ints(E_NATOMS), std::vector<int>{9});
    EXPECT_EQ(m.ints(E_NBONDS), std::vector<int>{7});
    EXPECT_EQ(m.ints(E_NORM_ATOMS), std::vector<int>{9});
    EXPECT_EQ(m.ints(E_NORM_BONDS), std::vector<int>{7});
    // Counts neighbours that are not hydrogen. The acid carbon has one carbon and two oxygens, so
    // 3; each hydrogen sees its one heavy atom; the sodium has no neighbour.
    EXPECT_EQ(m.ints(A_NON_HCOUNT), (std::vector<int>{1, 3, 1, 1, 1, 1, 1, 1, 0}));
    auto counts = m.values(A_BONDORDER_COUNT);
    ASSERT_EQ(counts.size(), 9u);
    ASSERT_EQ(counts[1].cv.size, 5u);
    // The index is the bond order: the acid carbon has two single bonds at index 1 and one double
    // bond at index 2.
    EXPECT_EQ(std::vector<int>(counts[1].cv.elements, counts[1].cv.elements + 5), (std::vector<int>{0, 2, 1, 0, 0}));
    auto ec = m.values(E_ELEMENT_COUNT);
    ASSERT_EQ(ec.size(), 1u);
    // Indexed by atomic number and only as long as the heaviest element needs: sodium is 11, so 12
    // entries including index 0.
    ASSERT_EQ(ec[0].sv.size, 12u);
    EXPECT_EQ(ec[0].sv.elements[6], 2);
    EXPECT_EQ(ec[0].sv.elements[1], 4);
    EXPECT_EQ(ec[0].sv.elements[11], 1);
    EXPECT_EQ(m.text(E_FORMULA), "C2H4NaO2");
    // With no name given, the ensemble is called by its formula.
    EXPECT_EQ(m.text(E_NAME), "C2H4NaO2");
    std::vector<std::string> formulas;
    for (auto &v : m.values(M_FORMULA)) formulas.push_back(v.s);
    // One text per molecule, in the order of the molecule numbers, where E_FORMULA above joins the
    // acid and the sodium.
    EXPECT_EQ(formulas, (std::vector<std::string>{"C2H4O2", "Na"}));
    const auto mw = m.doubles(M_WEIGHT);
    ASSERT_EQ(mw.size(), 2u);
    // The sum is 60.0524. The tight tolerance pins the element table's own values and leaves room
    // only for rounding in the addition.
    EXPECT_NEAR(mw[0], 2 * 12.011 + 4 * 1.0079 + 2 * 15.9994, 1e-9);
    EXPECT_EQ(mw[1], 22.98977);
    EXPECT_EQ(m.ints(M_NBONDS), (std::vector<int>{7, 0}));
    EXPECT_EQ(m.ints(E_CONNECTIVITY), std::vector<int>{1});
}

TEST(Topology, SequenceNumbersAndBondListing) {
    // Two molecules listed out of order: atom 0 and 3 form one, 1-2 the other; atom 4 is a
    // 3D point and has no molecule.
    ChemMol m({{6}, {8}, {8}, {7}, {6}}, {{0, 3}, {1, 2}});
    // Has to come before the first request below. As a 3D point, atom 4 gets 0 in the molecule,
    // sequence and label numbers and is counted in no molecule; as a normal atom it would form a
    // third one.
    m.set(A_TYPE, [](size_t i) { return i == 4 ? ATYPE_3DPOINT : ATYPE_NORMAL; });
    EXPECT_EQ(m.ints(A_MOL_NUMBER), (std::vector<int>{1, 2, 2, 1, 0}));
    EXPECT_EQ(m.ints(M_NATOMS), (std::vector<int>{2, 2}));
    EXPECT_EQ(m.ints(M_NORM_NATOMS), (std::vector<int>{2, 2}));
    // First and last atom of each molecule, given as sequence numbers and not as list positions.
    EXPECT_EQ(pairs(m, M_ATOM_RANGE), (std::vector<std::pair<int, int>>{{1, 2}, {3, 4}}));
    // Atoms are numbered molecule by molecule. Atom 3 belongs with atom 0 and gets 2, which moves
    // atoms 1 and 2 to 3 and 4.
    EXPECT_EQ(m.ints(A_SEQ_NUMBER), (std::vector<int>{1, 3, 4, 2, 0}));
    EXPECT_EQ(m.ints(A_MOL_LABEL), (std::vector<int>{1, 2, 2, 1, 0}));
    EXPECT_EQ(m.ints(B_MOL_NUMBER), (std::vector<int>{1, 2}));
    EXPECT_EQ(m.ints(B_MOL_LABEL), (std::vector<int>{1, 2}));
    // Every bond holds its atom pair twice, once for each direction, in two neighbouring slots.
    // The pairs use sequence numbers: bond 0 joins list atoms 0 and 3 and reads (1,2) here and
    // (2,1) in the next check.
    EXPECT_EQ(pairs(m, B_ATOMS, 0), (std::vector<std::pair<int, int>>{{1, 2}, {3, 4}}));
    EXPECT_EQ(pairs(m, B_ATOMS, 1), (std::vector<std::pair<int, int>>{{2, 1}, {4, 3}}));
    // Bond ends listed atom by atom: 1->2 (1), 2->1 (2), 3->4 (3), 4->3 (4).
    PropAccess pac;
    ASSERT_EQ(TSneed(B_SEQ_NUMBER, m.ep, 0, nullptr, &pac), 1);
    EXPECT_EQ(m.bonds[0]->pval[pac.slot].l, 1);
    EXPECT_EQ(m.bonds[0]->pval[pac.slot + 1].l, 2);
    EXPECT_EQ(m.bonds[1]->pval[pac.slot].l, 3);
    EXPECT_EQ(m.bonds[1]->pval[pac.slot + 1].l, 4);
    // First and last number of the bond ends that start at each atom. List atom 3 has sequence
    // number 2 and owns bond end 2, hence (2,2); an atom without bonds has (0,0).
    EXPECT_EQ(pairs(m, A_BOND_RANGE), (std::vector<std::pair<int, int>>{{1, 1}, {3, 3}, {4, 4}, {2, 2}, {0, 0}}));
    // The order goes by the first atom number and then by the second: (1,2) before (1,3) before
    // (2,1). Equal pairs compare as 0.
    BondNumEntry a{1, 2, nullptr}, b{1, 3, nullptr}, c{2, 1, nullptr};
    EXPECT_LT(bondnum_cmp(&a, &b), 0);
    EXPECT_LT(bondnum_cmp(&b, &c), 0);
    EXPECT_EQ(bondnum_cmp(&a, &a), 0);
}

TEST(Valences, FreeValenceHydrogenDemandAndBondClasses) {
    // Fe, methane carbon (valence 4 with its H), N with one single bond, carbonyl O, dative N
    ChemMol m({{26}, {6}, {1}, {1}, {1}, {1}, {7}, {6}, {8}, {6}, {7}, {29}, {7}},
              {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {6, 7}, {8, 9, 2}, {10, 11, 1, BTYPE_COMPLEX}, {12, 11, 1, BTYPE_DATIVE}});
    // Iron answers -1 rather than a count, while the carbon with its four hydrogens has nothing
    // left and gives 0.
    EXPECT_EQ(m.ints(A_FREE_VALENCE)[0], -1);
    EXPECT_EQ(m.ints(A_FREE_VALENCE)[1], 0);
    const auto h = m.ints(A_HYDROGENS_NEEDED);
    // Nitrogen's usual three bonds less the one present.
    EXPECT_EQ(h[6], 2);   // neutral N with one single bond
    EXPECT_EQ(h[8], 0);   // carbonyl O
    EXPECT_EQ(h[10], 3);  // bound to a metal by a complex bond: still computed (valence 0)
    EXPECT_EQ(h[12], 0);  // dative bond: left at 0
    // The classes are bit masks, so one bond can belong to several and the expected values are
    // joined with or. Bonds 0 to 3 are the C-H bonds, which puts the C-N bond at index 4.
    const auto cls = m.ints(B_CLASS);
    EXPECT_EQ(cls[0], 0x2);                 // C-H
    EXPECT_EQ(cls[4], 0x4 | 0x40);          // C-N: CX, CPNIC
    EXPECT_EQ(cls[5], 0x4 | 0x80 | 0x2000);  // C=O: CX, CCHAL, MULTI
    EXPECT_EQ(cls[6], 0x20 | 0x1000 | 0x4000);  // N-Cu complex: XX, SPECIAL, METAL
}

TEST(Charges, RadicalsAndDistributionOfAStoredCharge) {
    // Methyl radical (no hydrogens attached here: three of them) CH3.
    ChemMol m({{6}, {1}, {1}, {1}}, {{0, 1}, {0, 2}, {0, 3}});
    // Three single bonds use three of carbon's four valence electrons and leave one unpaired,
    // which A_RADICAL reports as 2, the multiplicity of a doublet.
    EXPECT_EQ(m.ints(A_FREE_ELECTRONS), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(m.ints(A_RADICAL), (std::vector<int>{2, 0, 0, 0}));
    EXPECT_EQ(m.ints(E_CHARGE), std::vector<int>{0});
    // A stored charge of -1 gives the radical carbon one more free electron.
    PropAccess q;
    // The request comes first so that the property is present and its slot known; the line after
    // it then overwrites the computed 0 in place.
    ASSERT_EQ(TSneed(E_CHARGE, m.ep, 0, nullptr, &q), 1);
    m.ep->pval[q.slot].l = -1;
    // A negative charge is spread by adding free electrons to atoms. Here the radical carbon takes
    // one and goes from 1 to 2.
    EXPECT_EQ(TSdistributeEnsCharge(m.ep, nullptr, 1), 1);
    EXPECT_EQ(m.ints(A_FREE_ELECTRONS), (std::vector<int>{2, 0, 0, 0}));
    EXPECT_EQ(m.ints(E_CHARGE), std::vector<int>{-1});
    // Computed back from the electrons: 4 valence electrons less 3 bonds less 2 free electrons
    // gives -1.
    EXPECT_EQ(m.ints(A_NOM_CHARGE, PCF_RECALC), (std::vector<int>{-1, 0, 0, 0}));

    ChemMol n({{6}, {1}, {1}, {1}}, {{0, 1}, {0, 2}, {0, 3}});
    ASSERT_EQ(TSneed(E_CHARGE, n.ep, 0, nullptr, &q), 1);
    n.ep->pval[q.slot].l = -2;
    // Only one of the two electrons finds a place: with three bonds and a free pair the carbon has
    // its octet. The call returns 0, yet the stored charge stays -2 and the electron already
    // placed is kept.
    EXPECT_EQ(TSdistributeEnsCharge(n.ep, nullptr, 1), 0);
    EXPECT_EQ(n.ints(E_CHARGE), std::vector<int>{-2});
    EXPECT_EQ(n.ints(A_FREE_ELECTRONS), (std::vector<int>{2, 0, 0, 0}));
    // Without a stored charge nothing is done.
    ChemMol o({{6}}, {});
    // Nothing to spread counts as success, not as failure.
    EXPECT_EQ(TSdistributeEnsCharge(o.ep, nullptr, 1), 1);
}

TEST(Symbols, ElementsFromSymbolsAndSymbolsFromElements) {
    ChemMol m({{6}, {1, 0, 2}, {17}, {6}}, {});
    m.set(A_TYPE, [](size_t i) { return i == 3 ? ATYPE_SEARCH : ATYPE_NORMAL; });
    std::vector<std::string> syms;
    // The symbol sits in a field of eight characters that a full-length text would fill without a
    // terminator, so the read is bounded.
    for (auto &v : m.values(A_SYMBOL)) syms.emplace_back(v.ss, strnlen(v.ss, 8));
    EXPECT_EQ(syms, (std::vector<std::string>{"C", "D", "Cl", "?"}));  // search atom without search info
    // Symbols as read decode into elements, query classes and isotopes.
    ChemMol r({{1}, {1}, {1}, {1}, {1}}, {});
    PropAccess sp;
    // Attached rather than requested, so that the symbols written below are the source and are not
    // derived from the placeholder hydrogens.
    ASSERT_GE(TSattachProp(A_SYMBOL, r.ep, 1, nullptr, &sp), 1);
    const char *texts[] = {"Br", "T", "X", "Qq", "[C,N]"};
    // strncpy pads a shorter text with zeros to the full eight bytes, so no remains of an earlier
    // value are left behind it.
    for (int i = 0; i < 5; ++i) strncpy(r.atoms[i]->pval[sp.slot].ss, texts[i], 8);
    TSpacSetPropStatus(&sp, 1, PROP_ORIGIN_FILE, 0);
    PropAccess ep;
    // The constructor already gave every atom an element. The recalculation is needed for the
    // stored symbols to replace it.
    ASSERT_EQ(TSneed(A_ELEMENT, r.ep, PCF_RECALC, nullptr, &ep), 1);
    std::vector<int> z;
    for (AtomP a : r.atoms) z.push_back(a->pval[ep.slot].l);
    // Br and T decode to 35 and 1. The query symbol X, the unknown Qq and the list have no single
    // element and give 0.
    EXPECT_EQ(z, (std::vector<int>{35, 1, 0, 0, 0}));
    // A query symbol or list makes a search atom, and a symbol that names no element leaves the
    // type undefined.
    EXPECT_EQ(r.ints(A_TYPE), (std::vector<int>{ATYPE_NORMAL, ATYPE_NORMAL, ATYPE_SEARCH, ATYPE_UNDEF, ATYPE_SEARCH}));
    // T is hydrogen as an element, so its mass number survives only here.
    EXPECT_EQ(r.ints(A_ISOTOPE), (std::vector<int>{0, 3, 0, 0, 0}));
    EXPECT_EQ(ep.ctl->propdesc[ep.slot].env.flags & 1u, 1u);
    std::vector<std::string> xs;
    for (auto &v : r.values(A_XSYMBOL)) xs.push_back(v.s);
    EXPECT_EQ(xs, (std::vector<std::string>{"Br", "T", "X", "Qq", "[]"}));  // a list whose elements are not read yet
}

// Follows two drawings from their measures to their merge, then turns to the distance matrix in
// 3D. Later checks use the numbers set up by earlier ones.
TEST(Geometry, ExtentsStandardBondLengthDistancesAnd2DMerge) {
    ChemMol a({{6}, {6}, {1}}, {{0, 1}, {1, 2}});
    // Puts A_XY in place as given data; the zeros are overwritten with coordinate pairs below.
    a.set(A_XY, [](size_t) { return 0; });
    PropAccess xy;
    ASSERT_EQ(TSneed(A_XY, a.ep, 0, nullptr, &xy), 1);
    a.atoms[0]->pval[xy.slot].fp = FPair{0.0f, 0.0f};
    a.atoms[1]->pval[xy.slot].fp = FPair{1.0f, 0.0f};
    a.atoms[2]->pval[xy.slot].fp = FPair{1.0f, 5.0f};
    // The C-H distance is 5, so counting it would move the mean of 1 for the single C-C bond.
    EXPECT_EQ(a.doubles(E_STDBLE), std::vector<double>{1.0});  // the C-H bond is left out
    auto ext = a.values(E_XYEXTENT);
    ASSERT_EQ(ext.size(), 1u);
    // Lowest and highest x, then lowest and highest y. Hydrogens count here: the 5 comes from atom
    // 2.
    EXPECT_EQ(std::vector<float>(ext[0].fv.elements, ext[0].fv.elements + 4), (std::vector<float>{0, 1, 0, 5}));
    // B: standard bond length 2, its drawing is halved and placed right of A's.
    ChemMol b({{8}, {8}, {6}}, {{0, 1}});
    PropAccess bxy;
    ASSERT_GE(TSattachProp(A_XY, b.ep, 1, nullptr, &bxy), 1);
    b.atoms[0]->pval[bxy.slot].fp = FPair{0.0f, 0.0f};
    b.atoms[1]->pval[bxy.slot].fp = FPair{2.0f, 2.0f};
    b.atoms[2]->pval[bxy.slot].fp = FPair{123456.0f, 123456.0f};  // no coordinates
    TSpacSetPropStatus(&bxy, 1, PROP_ORIGIN_FILE, 0);
    // The bond runs from (0,0) to (2,2), which is the root of 8, about 2.828.
    EXPECT_NEAR(b.doubles(E_STDBLE)[0], std::sqrt(8.0), 1e-6);
    ASSERT_EQ(TSneed(A_XY, a.ep, 0, nullptr, &xy), 1);
    ASSERT_EQ(TSneed(A_XY, b.ep, 0, nullptr, &bxy), 1);
    ASSERT_EQ(merge_2dcoord(&xy, &bxy), 1);
    // Factor that brings B's bond length to A's 1.0, about 0.3536.
    const double s = 1.0 / std::sqrt(8.0);
    // A's drawing ends at x = 1 and a gap of 1 follows, so B's left edge comes to 2.
    EXPECT_NEAR(b.atoms[0]->pval[bxy.slot].fp.fp_x, 1.0 + 1.0, 1e-5);
    // The scaled drawing is 0.7071 wide, which puts this atom at 2.7071.
    EXPECT_NEAR(b.atoms[1]->pval[bxy.slot].fp.fp_x, s * 2.0 + 2.0, 1e-5);
    // B is centred on A's height: (5 - 0.7071) / 2 gives 2.1464 for its lower edge.
    EXPECT_NEAR(b.atoms[0]->pval[bxy.slot].fp.fp_y, (5.0 - s * 2.0) / 2.0, 1e-5);
    // The marker must come through the merge neither scaled nor shifted, or the atom would seem to
    // have a position.
    EXPECT_EQ(b.atoms[2]->pval[bxy.slot].fp.fp_x, 123456.0f);
    // Once B is rescaled its old bond length no longer holds; the new one equals A's.
    EXPECT_EQ(b.doubles(E_STDBLE), std::vector<double>{1.0});
    // Distances: an atom without 3D coordinates is -1 towards every other atom.
    ChemMol d({{6}, {6}, {6}}, {});
    PropAccess xyz;
    ASSERT_GE(TSattachProp(A_XYZ, d.ep, 1, nullptr, &xyz), 1);
    // Atom 2 is not written to, which makes it the atom without coordinates.
    d.atoms[0]->pval[xyz.slot].fv.elements[0] = 0.0f;
    d.atoms[0]->pval[xyz.slot].fv.elements[1] = d.atoms[0]->pval[xyz.slot].fv.elements[2] = 0.0f;
    // (3,4,0) lies exactly 5 from the origin, so the floats can be compared for equality below.
    for (int k = 0; k < 3; ++k) d.atoms[1]->pval[xyz.slot].fv.elements[k] = k == 0 ? 3.0f : k == 1 ? 4.0f : 0.0f;
    TSpacSetPropStatus(&xyz, 1, PROP_ORIGIN_FILE, 0);
    auto dist = d.values(A_DISTANCE);
    ASSERT_EQ(dist.size(), 3u);
    EXPECT_EQ(std::vector<float>(dist[0].fv.elements, dist[0].fv.elements + 3), (std::vector<float>{0, 5, -1}));
    // The distance to itself stays 0 even for the atom without coordinates.
    EXPECT_EQ(std::vector<float>(dist[2].fv.elements, dist[2].fv.elements + 3), (std::vector<float>{-1, -1, 0}));
    // One atom's row alone.
    PropAccess one;
    PropStaticP ps = TSgetPropDefinition(A_DISTANCE, 0);
    // With PCF_LOCAL the row is delivered through one.localcp, which is why the check reads it
    // there and not from the atom.
    ASSERT_EQ(TSneedPS(ps, d.ep, (ChemobjP)d.atoms[1], PCF_LOCAL, nullptr, &one), 1);
    EXPECT_EQ(std::vector<float>(one.localcp->pval[one.slot].fv.elements, one.localcp->pval[one.slot].fv.elements + 3),
              (std::vector<float>{5, 0, -1}));
}

TEST(Sigma, OneSystemPerNormalBondAndEmptyPiAndGroupLists) {
    // Ethene with its hydrogens, plus a hydrogen bond and a complex bond that give none.
    ChemMol m({{6}, {6}, {1}, {1}, {1}, {1}, {8}, {26}},
              {{0, 1, 2}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {5, 6, 1, BTYPE_HBOND}, {6, 7, 1, BTYPE_COMPLEX}});
    // The double bond counts once, and the five normal bonds are numbered in list order.
    EXPECT_EQ(m.ints(S_LABEL), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(m.ints(S_MOL_NUMBER).size(), 5u);
    ControlP s = TSfindTypedControl("sigmasys", m.ep, 0, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->status.setup);
    auto first = (SigmaP)s->first;
    // Each system links back to the two atoms of its bond, in the order in which the bond names
    // them.
    EXPECT_EQ(first->natoms, 2);
    EXPECT_EQ(first->atoms[0], m.atoms[0]);
    EXPECT_EQ(first->atoms[1], m.atoms[1]);
    EXPECT_TRUE(m.ints(P_LABEL).empty());
    ControlP pi = TSfindTypedControl("pisys", m.ep, 0, nullptr);
    ASSERT_NE(pi, nullptr);
    // Asking for the label marks the list as set up although it is empty, which tells a list that
    // was built and found empty from one never built.
    EXPECT_TRUE(pi->status.setup);
    EXPECT_EQ(pi->n, 0u);
    EXPECT_TRUE(m.ints(G_LABEL).empty());
    ControlP g = TSfindTypedControl("group", m.ep, 0, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->status.setup);
    ChemMol bare({{6}, {6}}, {{0, 1, 2}});
    EXPECT_EQ(bare.ints(S_LABEL), (std::vector<int>{1}));
}

TEST(StructureTests, HydrogenOnlyAndMainChain) {
    ChemMol h2({{1}, {1}}, {{0, 1}});
    // An ensemble without atoms counts as hydrogen only, since nothing in it contradicts that.
    ChemMol empty({}, {});
    ChemMol water({{8}, {1}, {1}}, {{0, 1}, {0, 2}});
    for (ChemMol *m : {&h2, &empty, &water}) {
        PropAccess t, e;
        ASSERT_EQ(TSneed(A_TYPE, m->ep, 0, nullptr, &t), 1);
        // No atom gave the empty ensemble an element, so the property is attached by hand to fill
        // e for the call below.
        if (m->atoms.empty()) TSattachProp(A_ELEMENT, m->ep, 1, nullptr, &e);
        else ASSERT_EQ(TSneed(A_ELEMENT, m->ep, 0, nullptr, &e), 1);
        const int expect = m == &water ? 0 : 1;
        EXPECT_EQ(TShydrogenOnlyEns(&t, &e), expect);
        if (!m->atoms.empty()) {
            // For water the test starts at a hydrogen, atom 1, and must still find the oxygen: the
            // answer is for the molecule and not for the starting atom.
            EXPECT_EQ(TShydrogenOnlyMol(m->atoms[m == &water ? 1 : 0], &t, &e), expect);
        }
    }
    // Butane drawn: the chain C1-C2-C3-C4 (ring counts as perceived: none).
    ChemMol butane({{6}, {6}, {6}, {6}}, {{0, 1}, {1, 2}, {2, 3}});
    // Stores the ring counts so that the chain search uses these values.
    butane.set(A_RING_COUNT, [](size_t) { return 0; });
    // The return value is the number of atoms in the main chain, and the same call leaves each
    // atom's role in A_FLAGS.
    EXPECT_EQ(TShasChain(butane.ep, nullptr), 4);
    EXPECT_EQ(butane.ints(A_FLAGS), (std::vector<int>(4, (int)AFLAG_CORE)));
    // Isobutane branches: three chain atoms and a ligand.
    ChemMol iso({{6}, {6}, {6}, {6}}, {{0, 1}, {1, 2}, {1, 3}});
    iso.set(A_RING_COUNT, [](size_t) { return 0; });
    EXPECT_EQ(TShasChain(iso.ep, nullptr), 3);
    // The chain runs over atoms 0, 1 and 2; of the two equal branches the later one, atom 3,
    // becomes the ligand.
    EXPECT_EQ(iso.ints(A_FLAGS), (std::vector<int>{(int)AFLAG_CORE, (int)AFLAG_CORE, (int)AFLAG_CORE, (int)AFLAG_LIGAND}));
    // Cyclohexane has no chain carbon.
    ChemMol ring(std::vector<AtomSpec>(6, AtomSpec{6}), {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}});
    // A nonzero ring count keeps a carbon out of the chain, so no chain atom is left.
    ring.set(A_RING_COUNT, [](size_t) { return 1; });
    EXPECT_EQ(TShasChain(ring.ep, nullptr), 0);
}

TEST(Parameters, NamedValuesOfAParameterText) {
    int found = -1;
    // Names match without regard to case, and braces hold a value of several words together, the
    // braces themselves being dropped. The returned string belongs to the caller, who frees it.
    char *s = TSgetStringPropCompParameter("jstchain 1 Method {semi empirical} x NULL", "method", "d", &found);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "semi empirical");
    EXPECT_EQ(found, 1);
    free(s);
    // The word NULL as value gives a null pointer while found is still 1, so only found tells it
    // from a missing name.
    EXPECT_EQ(TSgetStringPropCompParameter("x NULL", "x", "d", &found), nullptr);
    EXPECT_EQ(found, 1);
    s = TSgetStringPropCompParameter("a 1 odd", "odd", "dflt", &found);
    // A last name without a value counts as not found. The default comes back as a string to be
    // freed like any other.
    EXPECT_STREQ(s, "dflt");
    EXPECT_EQ(found, 0);
    free(s);
    EXPECT_EQ(TSgetStringPropCompParameter("   ", "a", nullptr, &found), nullptr);
    // The result is a truth value: 1 here, and 0 for off in the next check, where the default of 1
    // must not win.
    EXPECT_EQ(TSgetBooleanPropCompParameter("jstchain 1", "JSTCHAIN", 0, &found), 1);
    EXPECT_EQ(TSgetBooleanPropCompParameter("flag off", "flag", 1, nullptr), 0);
    // The name is absent, so the default of 1 is returned and found is 0.
    EXPECT_EQ(TSgetBooleanPropCompParameter("flag yes", "other", 1, &found), 1);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(TSgetLongPropCompParameter("n -42 m 7", "n", &found), -42);
    EXPECT_EQ(found, 1);
    // Without the name the result is 0, the same as for a stored 0; found tells the two apart.
    EXPECT_EQ(TSgetLongPropCompParameter("n -42", "m", &found), 0);
    EXPECT_EQ(found, 0);
    // A name may stand in braces too and still matches regardless of case.
    EXPECT_DOUBLE_EQ(TSgetDoublePropCompParameter("{t} 2.5e-3", "T", &found), 2.5e-3);
    // An opening brace that is never closed spoils the text: the result is 0.0 and found is 0.
    EXPECT_EQ(TSgetDoublePropCompParameter("{unbalanced 1", "unbalanced", &found), 0.0);
    EXPECT_EQ(found, 0);
}

// Hands each computation function a property it does not compute and expects a return of 0 and one
// message naming the function.
TEST(Errors, UnservedDefinitionsAreInternalErrors) {
    struct Case {
        int (*f)(PropAccess *);
        const char *name;
    } cases[] = {{get_aprops, "get_aprops"}, {get_bprops, "get_bprops"}, {get_mprops, "get_mprops"},
                 {get_counts, "get_counts"}, {get_geo, "get_geo"}, {get_chrg, "get_chrg"},
                 {get_adisp, "get_adisp"}, {get_sprops, "get_sprops"}};
    ChemMol m({{6}, {6}}, {{0, 1}});
    PropAccess pac;
    // The atomic weight comes from the element table through TSgetTableProp, so none of the
    // functions listed above serves it.
    ASSERT_GE(TSattachProp(A_WEIGHT, m.ep, 1, nullptr, &pac), 1);
    // Static because the handler below is stored as a plain function pointer: its lambda can
    // capture nothing, but may use a static variable.
    static std::vector<std::string> texts;
    ErrorFunc sink = {[](ErrorFuncP, ErrorTxtP row, va_list args) {
                          char buf[256];
                          vsnprintf(buf, sizeof buf, row->txt, args);
                          texts.push_back(buf);
                          return 0;
                      },
                      ABORT_ABORT, OUTPUT_NOTHING};
    // Sends the messages of the calls below to the sink instead of the usual output.
    pac.errf = &sink;
    for (const Case &c : cases) {
        texts.clear();
        EXPECT_EQ(c.f(&pac), 0) << c.name;
        // An assertion, because the next line reads texts[0].
        ASSERT_EQ(texts.size(), 1u) << c.name;
        EXPECT_EQ(texts[0], std::string("Internal error in routine `") + c.name + "' step 1");
    }
    texts.clear();
    // The exception: this function also returns 0, but reports nothing.
    EXPECT_EQ(get_molw(&pac), 0);
    EXPECT_TRUE(texts.empty());
}

}  // namespace

namespace {

// Every property these functions compute names its function in the built-in definitions, so
// that asking for it computes it.
TEST(Registration, BuiltInDefinitionsNameTheComputationFunctions) {
    // One computation function with the properties it must be registered for. A property moved to
    // another function has to move to that row here.
    struct Row {
        std::vector<int> pids;
        PropCompFunc f;
    } rows[] = {
        {{A_HCOUNT, A_NON_HCOUNT, A_ALL_NEIGHBORS, A_ALL_BONDS, A_VALENCE, A_NEIGHBORS, A_XSYMBOL, A_TERMDIST,
          A_ELEMENT, A_SYMBOL, A_LABEL, A_PERIPHERAL, A_FREE_VALENCE, A_BONDORDER_COUNT, A_SEARCHINFO},
         get_aprops},
        {{B_ATOMS, B_SEQ_NUMBER, B_LABEL, B_PERIPHERAL, A_BOND_RANGE}, get_bprops},
        {{A_MOL_NUMBER, B_MOL_NUMBER, M_MOL_NUMBER, A_SEQ_NUMBER, A_MOL_LABEL, B_MOL_LABEL, M_LABEL, M_NATOMS,
          M_NORM_NATOMS, M_NBONDS, E_NMOLECULES, M_ATOM_RANGE},
         get_mprops},
        {{E_NATOMS, E_NBONDS, E_NORM_ATOMS, E_NORM_BONDS}, get_counts},
        {{E_WEIGHT, M_WEIGHT, E_ELEMENT_COUNT, M_ELEMENT_COUNT, E_FORMULA, M_FORMULA}, get_molw},
        {{E_STDBLE, E_XYEXTENT, M_XYEXTENT, E_XYZEXTENT, M_XYZEXTENT}, get_geo},
        {{A_NOM_CHARGE, E_CHARGE, M_CHARGE}, get_chrg},
        {{A_FREE_ELECTRONS}, get_freel},
        {{A_RADICAL}, get_aradical},
        {{A_HYDROGENS_NEEDED}, get_hnorm},
        {{A_CSPECIAL, A_SYMVISIBLE, A_HSPECIAL}, get_adisp},
        {{B_CLASS}, get_bclass},
        {{A_DISTANCE}, get_adist},
        {{A_CHRGSTR}, get_chrgstr},
        {{B_BONDSTR}, get_bondstr},
        {{E_NAME}, get_name},
        {{E_CONNECTIVITY}, get_econ},
        {{A_COLOR}, get_acolor},
        {{B_COLOR}, get_bcolor},
        {{A_COLIDX}, get_acolidx},
        {{S_LABEL, S_MOL_NUMBER}, get_sprops},
        {{P_LABEL, P_MOL_NUMBER}, get_pprops},
        {{G_LABEL, G_MOL_NUMBER}, get_gprops},
        {{A_SHELLELECTRONS, A_IUPAC_GROUP, A_PSE_ROW, A_VDW_RADIUS, A_COVALENCY_RADIUS, A_WEIGHT}, TSgetTableProp},
    };
    for (const Row &r : rows)
        for (int pid : r.pids) {
            PropStaticP ps = TSgetPropDefinition((PropCode)pid, 0);
            ASSERT_NE(ps, nullptr) << pid;
            // The property's name is added to the message, since a bare function pointer would not
            // show which entry failed.
            EXPECT_EQ(ps->pfunc, r.f) << ps->bio.name;
        }
    // The first entry spells out its pair type so that the braces of the others can convert to it.
    // These entries check the merge function and not the computation function.
    for (auto [pid, f] : {std::pair<int, PropMergeFunc>{A_LABEL, merge_label}, {B_LABEL, merge_label},
                          {M_LABEL, merge_label}, {S_LABEL, merge_label}, {A_XY, merge_2dcoord},
                          {A_XYZ, TSmerge3Dcoords}}) {
        PropStaticP ps = TSgetPropDefinition((PropCode)pid, 0);
        ASSERT_NE(ps, nullptr);
        EXPECT_EQ(ps->mfunc, f) << ps->bio.name;
    }
    // The three list kinds must name their builders in the attach table.
    EXPECT_EQ(attachtab[LIST_SIGMA].setupfunc, TSbuildSigma);
    EXPECT_EQ(attachtab[LIST_PI].setupfunc, TSbuildPi);
    EXPECT_EQ(attachtab[LIST_GROUP].setupfunc, TSbuildGroups);
}

}  // namespace
