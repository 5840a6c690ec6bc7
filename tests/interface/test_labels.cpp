// Cross-reference label lists: the rings, bonds, atoms and molecules related to an object, with and
// without filters, against RDKit's ring membership and fragments for real molecules with fused
// and spiro ring systems; the valid-property lister and the ligand spheres.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "io/tssmiles.h"

namespace {

using Set = std::set<int>;
using SetSet = std::set<Set>;

class Labels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) return;
        done = true;
        Tcl_FindExecutable("test_labels");
        static char name[] = "test_labels";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
    }
    void TearDown() override {
        for (EnsP ep : made) TSdestroyEns(ep, nullptr);
    }
    // An ensemble from SMILES: heavy atoms first in SMILES order (labels 1..n), then hydrogens.
    EnsP smiles(const std::string &text) {
        EnsP ep = TScreateEns(nullptr, 1);
        EXPECT_NE(ep, nullptr);
        made.push_back(ep);
        EXPECT_NE(TSdecodeSmiles(ep, text.c_str(), nullptr, 0, 0, 1), nullptr) << text;
        return ep;
    }
    std::vector<EnsP> made;
};

// The labels a member lists; failed is set when it returns none.
std::vector<long> run(TSlabelListFunc f, void *object, std::vector<std::string> filters = {}, bool *failed = nullptr) {
    std::vector<char *> names;
    for (std::string &s : filters) names.push_back(s.data());
    Tcl_DString ds;
    char *text = f(&ds, static_cast<ChemobjP>(object), static_cast<int>(names.size()),
                   names.empty() ? nullptr : names.data(), nullptr);
    if (failed) *failed = text == nullptr;
    std::vector<long> out;
    if (text) {
        std::istringstream in(text);
        for (long v; in >> v;) out.push_back(v);
    }
    Tcl_DStringFree(&ds);
    return out;
}

AtomP atomAt(EnsP ep, int index) { return TSfindLabelAtom(ep, index + 1, 0, nullptr); }
RingP ring(EnsP ep, long label) { return TSfindLabelRing(ep, static_cast<int>(label), 0, nullptr); }
MolP mol(EnsP ep, long label) { return TSfindLabelMol(ep, static_cast<int>(label), 0, nullptr); }
BondP bond(EnsP ep, long label) {
    for (ChemobjP o = ep->b.first; o; o = o->next)
        if (run(alabel_from_bptr, o).size() == 2 && --label == 0) return reinterpret_cast<BondP>(o);
    return nullptr;
}

// Atom labels as 0-based indices, restricted to the heavy atoms (indices below n).
Set heavy(const std::vector<long> &labels, int n) {
    Set s;
    for (long l : labels)
        if (l >= 1 && l <= n) s.insert(static_cast<int>(l - 1));
    return s;
}

std::pair<int, int> pairOf(int a, int b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); }

// RDKit's view of one molecule.
struct Reference {
    std::vector<std::vector<int>> rings;  // in ring order
    std::vector<Set> frags;
    Set hetero;
    int natoms = 0;

    SetSet ringsWith(int a) const {
        SetSet out;
        for (const auto &r : rings)
            if (std::count(r.begin(), r.end(), a)) out.insert(Set(r.begin(), r.end()));
        return out;
    }
    std::set<std::pair<int, int>> bondsOf(const std::vector<int> &r) const {
        std::set<std::pair<int, int>> out;
        for (size_t i = 0; i < r.size(); ++i) out.insert(pairOf(r[i], r[(i + 1) % r.size()]));
        return out;
    }
};

std::vector<std::vector<int>> groups(const std::string &text) {
    std::vector<std::vector<int>> out;
    std::stringstream ss(text);
    for (std::string g; std::getline(ss, g, ';');) {
        std::vector<int> v;
        std::stringstream gs(g);
        for (std::string n; std::getline(gs, n, ',');) v.push_back(std::atoi(n.c_str()));
        if (!v.empty()) out.push_back(v);
    }
    return out;
}

// Lines of first_5K.smi (NCI structures): spiro systems (a spirohydantoin and chelates of Ti, Zn,
// Cu, Co and Cr), fused systems of two to four rings (anthraquinone, xanthene, phenothiazine,
// acridine, benzothiazole), a sandwich complex whose rings are fused and spiro at once, and
// four salts or mixtures with a second fragment.
const int kLines[] = {1016, 475, 729, 1285, 1287, 1456, 2020, 862, 2887, 2886, 1, 4, 5, 14, 127, 128, 279, 394, 1914, 871};

std::string peerFile() { return std::string(KVOR_SHARED_DIR) + "/data/peers/debian/rdkit-data/first_5K.smi"; }

std::map<int, std::pair<std::string, Reference>> references() {
    std::map<int, std::pair<std::string, Reference>> out;
    std::ifstream in(peerFile());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::string cmd = "/usr/bin/python3 " + std::string(KVOR_TEST_SOURCE_DIR) + "/interface/rdkit_labels.py '" +
                      peerFile() + "'";
    for (int n : kLines) cmd += " " + std::to_string(n);
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    for (int n : kLines) {
        if (!std::fgets(buf, sizeof buf, p)) break;
        std::string line = buf;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::vector<std::string> cols;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
        if (cols.size() < 2 || n >= static_cast<int>(lines.size())) continue;
        Reference r;
        r.rings = groups(cols[0]);
        for (auto &f : groups(cols[1])) {
            r.frags.emplace_back(f.begin(), f.end());
            r.natoms += static_cast<int>(f.size());
        }
        if (cols.size() > 2)
            for (auto &h : groups(cols[2]))
                r.hetero.insert(h.begin(), h.end());
        std::string smi = lines[n].substr(0, lines[n].find_first_of(" \t"));
        out[n] = {smi, r};
    }
    pclose(p);
    return out;
}

TEST_F(Labels, RingMembershipAndFragmentsAgreeWithRdkit) {
    auto refs = references();
    if (refs.empty()) GTEST_SKIP() << "RDKit or " << peerFile() << " not available";
    ASSERT_EQ(refs.size(), std::size(kLines));
    for (auto &[line, entry] : refs) {
        const std::string &smi = entry.first;
        const Reference &ref = entry.second;
        SCOPED_TRACE("line " + std::to_string(line) + ": " + smi);
        EnsP ep = smiles(smi);
        const int n = ref.natoms;

        // Every ring of the ensemble's list that is not an envelope is one of RDKit's rings.
        SetSet ours, theirs;
        std::map<Set, long> ringLabel;
        for (long r : run(rlabel_from_eptr, ep, {"Simple Ring"})) {
            Set atoms = heavy(run(alabel_from_rptr, ring(ep, r)), n);
            ours.insert(atoms);
            ringLabel[atoms] = r;
        }
        for (const auto &r : ref.rings) theirs.insert(Set(r.begin(), r.end()));
        ASSERT_EQ(ours, theirs);

        for (const auto &r : ref.rings) {
            RingP rp = ring(ep, ringLabel[Set(r.begin(), r.end())]);
            // The ring's bonds are the bonds between its neighbouring atoms.
            std::set<std::pair<int, int>> bonds;
            for (long b : run(blabel_from_rptr, rp)) {
                Set ends = heavy(run(alabel_from_bptr, bond(ep, b)), n);
                ASSERT_EQ(ends.size(), 2u);
                bonds.insert(pairOf(*ends.begin(), *ends.rbegin()));
            }
            EXPECT_EQ(bonds, ref.bondsOf(r));
            // One molecule holds it.
            EXPECT_EQ(run(mlabel_from_rptr, rp).size(), 1u);
            // Filtered: its heteroatoms, in ring order.
            std::vector<long> het = run(alabel_from_rptr, rp, {"Hetero Atom"});
            std::vector<long> all = run(alabel_from_rptr, rp), expected;
            for (long a : all)
                if (ref.hetero.count(static_cast<int>(a - 1))) expected.push_back(a);
            EXPECT_EQ(het, expected);
        }

        for (int a = 0; a < n; ++a) {
            AtomP ap = atomAt(ep, a);
            SetSet rings;
            for (long r : run(rlabel_from_aptr, ap)) rings.insert(heavy(run(alabel_from_rptr, ring(ep, r)), n));
            EXPECT_EQ(rings, ref.ringsWith(a)) << "atom " << a;
            // Its ring bonds through the bond filter.
            std::set<std::pair<int, int>> ringbonds, expected;
            for (long b : run(blabel_from_aptr, ap, {"Ringbond"})) {
                Set ends = heavy(run(alabel_from_bptr, bond(ep, b)), n);
                ringbonds.insert(pairOf(*ends.begin(), *ends.rbegin()));
            }
            for (const auto &r : ref.rings)
                for (auto pr : ref.bondsOf(r))
                    if (pr.first == a || pr.second == a) expected.insert(pr);
            EXPECT_EQ(ringbonds, expected) << "atom " << a;
        }

        // Each bond between heavy atoms lies in the rings that hold both its atoms as neighbours.
        for (long b : run(blabel_from_eptr, ep)) {
            BondP bp = bond(ep, b);
            Set ends = heavy(run(alabel_from_bptr, bp), n);
            if (ends.size() != 2) continue;
            auto pr = pairOf(*ends.begin(), *ends.rbegin());
            SetSet rings, expected;
            for (long r : run(rlabel_from_bptr, bp)) rings.insert(heavy(run(alabel_from_rptr, ring(ep, r)), n));
            for (const auto &r : ref.rings)
                if (ref.bondsOf(r).count(pr)) expected.insert(Set(r.begin(), r.end()));
            EXPECT_EQ(rings, expected) << "bond " << pr.first << "-" << pr.second;
        }

        // Fragments: the molecules' atoms, each atom's molecule and the molecules' rings.
        std::set<Set> frags;
        for (long m : run(mlabel_from_eptr, ep)) {
            MolP mp = mol(ep, m);
            Set atoms = heavy(run(alabel_from_mptr, mp), n);
            frags.insert(atoms);
            for (int a : atoms) EXPECT_EQ(run(mlabel_from_aptr, atomAt(ep, a)), std::vector<long>{m});
            SetSet rings, expected;
            for (long r : run(rlabel_from_mptr, mp, {"Simple Ring"})) rings.insert(heavy(run(alabel_from_rptr, ring(ep, r)), n));
            for (const auto &r : ref.rings)
                if (atoms.count(r[0])) expected.insert(Set(r.begin(), r.end()));
            EXPECT_EQ(rings, expected) << "molecule " << m;
            for (long bl : run(blabel_from_mptr, mp)) EXPECT_EQ(run(mlabel_from_bptr, bond(ep, bl)), std::vector<long>{m});
        }
        EXPECT_EQ(frags, std::set<Set>(ref.frags.begin(), ref.frags.end()));
    }
}

TEST_F(Labels, EdgeCases) {
    // Cyclohexane beside methanol: one six-membered ring, two molecules.
    EnsP ep = smiles("C1CCCCC1.CO");
    std::vector<long> rings = run(rlabel_from_eptr, ep, {"SSSR Ring"});
    ASSERT_EQ(rings.size(), 1u);
    RingP rp = ring(ep, rings[0]);
    EXPECT_EQ(run(blabel_from_rptr, rp).size(), 6u);
    EXPECT_EQ(run(mlabel_from_rptr, rp), std::vector<long>{1});
    EXPECT_TRUE(run(rlabel_from_aptr, atomAt(ep, 6)).empty());  // the methanol carbon
    bool failed = true;
    EXPECT_TRUE(run(alabel_from_eptr, ep, {"Hetero Atom"}, &failed).size() == 1 && !failed);
    // A filter that rejects every atom gives an empty list, not a failure.
    EnsP hydrocarbon = smiles("CCC");
    EXPECT_TRUE(run(alabel_from_eptr, hydrocarbon, {"Hetero Atom"}, &failed).empty());
    EXPECT_FALSE(failed);
    // An unknown filter fails.
    run(alabel_from_eptr, ep, {"no such filter"}, &failed);
    EXPECT_TRUE(failed);
    // The two atoms of a bond and the bonds of an atom, in the atom's order.
    BondP b1 = bond(ep, 1);
    EXPECT_EQ(run(alabel_from_bptr, b1), (std::vector<long>{1, 2}));
    std::vector<long> ofAtom = run(blabel_from_aptr, atomAt(ep, 0), {"Ringbond"});
    EXPECT_EQ(ofAtom.size(), 2u);
}

TEST_F(Labels, RinglikeObjectsOfOtherClasses) {
    // A group whose atoms are not bonded in their stored order: only bonded pairs give bonds.
    EnsP ep = smiles("C1CCCCC1");
    ControlP groups = TSfindTypedControl("groups", ep, 1, nullptr);
    ASSERT_NE(groups, nullptr);
    const AttachmentDesc &row = attachtab[LIST_GROUP];
    ChemobjP g = TSlinkChemobj(4, ep, nullptr, groups, row.keyprop, row.invalmode, row.allocator, row.cleanupfunc);
    ASSERT_NE(g, nullptr);
    AtomSetP s = reinterpret_cast<AtomSetP>(g);
    const int order[] = {0, 1, 3, 4};  // 1-2 and 4-5 are bonded, 2-4 and 5-1 are not
    for (int i = 0; i < 4; ++i) s->atoms[i] = atomAt(ep, order[i]);
    s->natoms = 4;
    groups->status.setup = 1;
    std::vector<long> gl = run(glabel_from_eptr, ep);
    ASSERT_EQ(gl.size(), 1u);
    EXPECT_EQ(run(blabel_from_gptr, g).size(), 2u);
    EXPECT_EQ(run(alabel_from_gptr, g), (std::vector<long>{1, 2, 4, 5}));
    EXPECT_EQ(run(rlabel_from_gptr, g).size(), 1u);
    RingP rp = ring(ep, run(rlabel_from_eptr, ep)[0]);
    EXPECT_EQ(run(glabel_from_rptr, rp), gl);
    EXPECT_EQ(run(glabel_from_aptr, atomAt(ep, 3)), gl);
    EXPECT_TRUE(run(glabel_from_aptr, atomAt(ep, 2)).empty());
    EXPECT_EQ(run(glabel_from_bptr, TSfindBond(atomAt(ep, 0), atomAt(ep, 1), nullptr, 0)), gl);
    EXPECT_TRUE(run(glabel_from_bptr, TSfindBond(atomAt(ep, 1), atomAt(ep, 2), nullptr, 0)).empty());
    EXPECT_EQ(run(glabel_from_mptr, mol(ep, 1)), gl);
    EXPECT_EQ(run(mlabel_from_gptr, g), std::vector<long>{1});
}

TEST_F(Labels, LigandSpheres) {
    // Propanol: atom 1's first sphere is C2 and three hydrogens, its second C3.
    EnsP ep = smiles("CCCO");
    Tcl_DString ds;
    auto sphere = [&](int n, std::vector<std::string> filters) {
        std::vector<char *> names;
        for (std::string &f : filters) names.push_back(f.data());
        char *t = TSgetLigandLabelList(&ds, atomAt(ep, 0), static_cast<int>(names.size()), names.data(), n, 100, nullptr);
        std::string out = t ? t : "(failed)";
        Tcl_DStringFree(&ds);
        return out;
    };
    std::vector<long> first;
    std::istringstream in(sphere(1, {}));
    for (long v; in >> v;) first.push_back(v);
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], 2);
    EXPECT_EQ(sphere(2, {}).substr(0, 1), "3");
    EXPECT_EQ(sphere(3, {"Hetero Atom"}), "4");
    // Sphere 1 with a bond filter: the bond to each ligand must pass too.
    EXPECT_EQ(sphere(1, {"C-H Bond"}).find("2"), std::string::npos);
}

TEST_F(Labels, ValidPropertyListModes) {
    EnsP a = smiles("CCO"), b = smiles("CC");
    ASSERT_EQ(TSneed(static_cast<PropCode>(A_SYMBOL), a, 0, nullptr, nullptr), 1);
    ASSERT_EQ(TSneed(static_cast<PropCode>(A_ELEMENT), a, 0, nullptr, nullptr), 1);
    ASSERT_EQ(TSneed(static_cast<PropCode>(A_ELEMENT), b, 0, nullptr, nullptr), 1);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    std::string one = TSvalidPropList(&ds, &a->a, "A_SY*", 0);
    EXPECT_EQ(one, "A_SYMBOL");
    // Mode 2 leaves out names already in the string.
    EXPECT_EQ(std::string(TSvalidPropList(&ds, &a->a, "A_SY*", 2)), "A_SYMBOL");
    Tcl_DStringSetLength(&ds, 0);
    std::string withslot = TSvalidPropList(&ds, &a->a, "A_SYMBOL", 1);
    EXPECT_EQ(withslot.rfind("{A_SYMBOL ", 0), 0u) << withslot;
    // Counting over two lists keeps only what is valid on both.
    EXPECT_EQ(TSvalidPropList(&ds, nullptr, nullptr, 4), nullptr);
    for (EnsP ep : {a, b}) {
        TSvalidPropList(&ds, &ep->a, "A_*", 3);
        EXPECT_EQ(TSvalidPropList(&ds, nullptr, nullptr, 5), nullptr);
    }
    std::string common = TSvalidPropList(&ds, nullptr, nullptr, 6);
    EXPECT_NE(common.find("A_ELEMENT"), std::string::npos) << common;
    EXPECT_EQ(common.find("A_SYMBOL"), std::string::npos) << common;
    Tcl_DStringFree(&ds);
}

}  // namespace
