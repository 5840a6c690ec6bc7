// Ring and aromaticity properties: the aromaticity model against RDKit's GetIsAromatic on the
// panel (differences the model implies listed), ring counts and memberships, ring systems and
// spiro atoms, the pi-centre and amide flags, and the flatness test of rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "chem/chemfixture.h"
#include "kvor.h"
#include "support/registry_env.h"

#include "chem/panel_kekule.inc"

using namespace chemfix;

namespace {

const Record &panel(const std::string &name) {
    static std::vector<Record> all = parse_all(kPanelKekule);
    for (auto &r : all)
        if (r.name == name) return r;
    static Record none;
    ADD_FAILURE() << "no panel molecule " << name;
    return none;
}

std::vector<int> flagged(TestMol &m, PropCode pid, bool atoms) {
    PropAccess pac;
    std::vector<int> out;
    if (!TSneed(pid, m.ens, 0, nullptr, &pac)) return {-1};
    ControlP ctl = atoms ? &m.ens->a : &m.ens->b;
    int k = 0;
    for (ChemobjP o = ctl->first; o; o = o->next, ++k)
        if (o->pval[pac.slot].l) out.push_back(k);
    return out;
}

std::vector<int> ring_values(TestMol &m, PropCode pid) {
    PropAccess pac;
    std::vector<int> out;
    if (!TSneed(pid, m.ens, 0, nullptr, &pac)) return {-999};
    for (ChemobjP o = m.ens->r.first; o; o = o->next) out.push_back(o->pval[pac.slot].l);
    return out;
}

}  // namespace

// The model counts pi electrons per ring (4n+2 with at most 10 atoms aromatic, 4n with at most
// 6 antiaromatic). Against RDKit's flags on the Kekule structures RDKit writes:
//  - [18]annulene: RDKit aromatic, here not (rings of more than 10 atoms never are);
//  - azulene: RDKit aromatic (10-electron perimeter); here the perimeter is an extended ring,
//    which the atom and bond flags leave out, and the five- and seven-membered rings count 5
//    and 7 electrons: no atom is aromatic;
//  - 2-pyridone and tropone: RDKit aromatic (exocyclic C=O counted as contributing no
//    electron), here the carbonyl carbon has no ring double bond and no free electrons: not
//    aromatic.
// Everything else agrees atom for atom and bond for bond.
TEST(Aromaticity, MatchesRdkitWithModelDifferences) {
    const std::set<std::string> model_differs = {"annulene18", "azulene", "pyridone", "tropone"};
    for (const char *name : {"benzene", "pyridine", "pyrrole", "furan", "thiophene", "azulene", "naphthalene",
                             "indole", "cyclobutadiene", "cot", "pyridone", "tropone", "annulene18", "cyclohexane",
                             "chlorobenzene", "paracyclophane", "c60"}) {
        const Record &r = panel(name);
        TestMol m(r);
        const auto atoms = flagged(m, (PropCode)A_ISAROMATIC, true);
        const auto bonds = flagged(m, (PropCode)B_ISAROMATIC, false);
        if (model_differs.count(name)) {
            EXPECT_TRUE(atoms.empty()) << name;
            EXPECT_TRUE(bonds.empty()) << name;
            EXPECT_FALSE(r.aroatoms.empty()) << name;
        } else {
            EXPECT_EQ(atoms, r.aroatoms) << name;
            EXPECT_EQ(bonds, r.arobonds) << name;
        }
    }
}

// The classic cases: benzene's bond ring sizes, cyclobutadiene antiaromatic, COT neither,
// naphthalene's ten-membered ring aromatic but left out of atom counts.
TEST(Aromaticity, RingValues) {
    {
        TestMol m(panel("benzene"));
        EXPECT_EQ(ring_values(m, (PropCode)R_AROMATIC), (std::vector<int>{1}));
        PropAccess rs, cnt;
        ASSERT_TRUE(TSneed((PropCode)B_RINGSIZE, m.ens, 0, nullptr, &rs));
        ASSERT_TRUE(TSneed((PropCode)A_ARORING_COUNT, m.ens, 0, nullptr, &cnt));
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(m.bonds[k]->pval[rs.slot].l, 32);
            EXPECT_EQ(m.atoms[k]->pval[cnt.slot].l, 1);
        }
        EXPECT_EQ(m.bonds[6]->pval[rs.slot].l, 0);  // C-H
        EXPECT_EQ(ring_values(m, (PropCode)R_INSATURATED), (std::vector<int>{3}));
        EXPECT_EQ(ring_values(m, (PropCode)R_HETERO), (std::vector<int>{0}));
        EXPECT_EQ(ring_values(m, (PropCode)R_SIZE), (std::vector<int>{6}));
    }
    {
        TestMol m(panel("cyclobutadiene"));
        EXPECT_EQ(ring_values(m, (PropCode)R_AROMATIC), (std::vector<int>{-1}));
    }
    {
        TestMol m(panel("cot"));
        EXPECT_EQ(ring_values(m, (PropCode)R_AROMATIC), (std::vector<int>{0}));
    }
    {
        TestMol m(panel("naphthalene"));
        EXPECT_EQ(ring_values(m, (PropCode)R_AROMATIC), (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(ring_values(m, (PropCode)R_TYPE), (std::vector<int>{3, 3, 8}));
        PropAccess cnt;
        ASSERT_TRUE(TSneed((PropCode)A_ARORING_COUNT, m.ens, 0, nullptr, &cnt));
        int fused = 0;
        for (int k = 0; k < 10; ++k) fused += m.atoms[k]->pval[cnt.slot].l == 2;
        EXPECT_EQ(fused, 2);
        EXPECT_EQ(ring_values(m, (PropCode)R_SYSTEM), (std::vector<int>{1, 1, 1}));
    }
    {
        TestMol m(panel("pyridine"));
        EXPECT_EQ(ring_values(m, (PropCode)R_HETERO), (std::vector<int>{1}));
        // the C-H bonds of an aromatic ring are alpha bonds
        EXPECT_EQ(flagged(m, (PropCode)B_ISALPHAARO, false).size(), 5u);
    }
}

// Ring counts, memberships, vectors of ring atoms and bonds, systems and spiro atoms.
TEST(RingProperties, CountsMembershipsSystemsSpiro) {
    {
        TestMol m(panel("spirononane"));
        PropAccess spiro, cnt;
        ASSERT_TRUE(TSneed((PropCode)A_SPIRO, m.ens, 0, nullptr, &spiro));
        ASSERT_TRUE(TSneed((PropCode)A_RING_COUNT, m.ens, 0, nullptr, &cnt));
        int nspiro = 0;
        for (auto *a : m.atoms) {
            if (a->pval[spiro.slot].l) {
                ++nspiro;
                EXPECT_EQ(a->pval[cnt.slot].l, 2);
            }
        }
        EXPECT_EQ(nspiro, 1);
        EXPECT_EQ(ring_values(m, (PropCode)R_SYSTEM), (std::vector<int>{1, 2}));
        EXPECT_EQ(m.value((PropCode)E_NRINGS, m.ens), 2);
    }
    {
        TestMol m(panel("naphthalene"));
        PropAccess ar, br, ra, rb;
        ASSERT_TRUE(TSneed((PropCode)A_RINGS, m.ens, 0, nullptr, &ar));
        ASSERT_TRUE(TSneed((PropCode)B_RINGS, m.ens, 0, nullptr, &br));
        ASSERT_TRUE(TSneed((PropCode)R_ATOMS, m.ens, 0, nullptr, &ra));
        ASSERT_TRUE(TSneed((PropCode)R_BONDS, m.ens, 0, nullptr, &rb));
        // atoms 3 and 8 are the fusion atoms: in rings 1 and 2; the ten-membered ring (type 8) is
        // no simple ring and is left out
        EXPECT_EQ(m.atoms[3]->pval[ar.slot].iv.size, 2u);
        EXPECT_EQ(m.atoms[0]->pval[ar.slot].iv.size, 1u);
        EXPECT_EQ(m.bonds[10]->pval[br.slot].iv.size, 2u);  // the fusion bond: rings 1 and 2
        RingP r1 = (RingP)m.ens->r.first;
        EXPECT_EQ(r1->pval[ra.slot].iv.size, 6u);
        EXPECT_EQ(r1->pval[ra.slot].iv.elements[0], 1);  // starts at its lowest label
        for (uint32_t i = 0; i < r1->pval[rb.slot].iv.size; ++i) EXPECT_GT(r1->pval[rb.slot].iv.elements[i], 0);
        EXPECT_EQ(m.value((PropCode)E_NSSSR, m.ens), 2);
        EXPECT_EQ(m.value((PropCode)E_NESSR, m.ens), 2);
        EXPECT_EQ(m.value((PropCode)E_NENVELOPE, m.ens), 1);
    }
    {
        // one fused system of three rings where the third joins the first two: one number
        TestMol m(panel("adamantane"));
        auto sys = ring_values(m, (PropCode)R_SYSTEM);
        ASSERT_FALSE(sys.empty());
        for (int s : sys) EXPECT_EQ(s, 1);
    }
}

// Pi centres and amide atoms: N-methylacetamide-like fragment built by hand.
TEST(RingProperties, PiCentreAndAmide) {
    // C(=O)N with hydrogens left out: C0 =O1, C0-N2, N2-C3
    Record r;
    r.atoms = {{6, 0, 0}, {8, 0, 4}, {7, 0, 2}, {6, 0, 0}};
    r.bonds = {{0, 1, 2, 0}, {0, 2, 1, 0}, {2, 3, 1, 0}};
    TestMol m(r);
    EXPECT_EQ(flagged(m, (PropCode)A_INAMIDE, true), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(flagged(m, (PropCode)A_PICENTER, true), (std::vector<int>{0, 1, 2}));
}

// A ring that joins two systems numbered before it merges them: the two outer rings of an
// anthracene skeleton listed before the middle one still end with one system number.
TEST(RingProperties, JoiningRingMergesSystems) {
    Record r;
    for (int k = 0; k < 14; ++k) r.atoms.push_back({6, 0, 0});
    const int bonds[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {4, 6}, {6, 7}, {7, 8},
                            {8, 9}, {9, 3}, {8, 10}, {10, 11}, {11, 12}, {12, 13}, {13, 9}};
    for (auto &b : bonds) r.bonds.push_back({b[0], b[1], 1, 0});
    TestMol m(r);
    const std::vector<std::vector<int>> rings = {{0, 1, 2, 3, 4, 5}, {8, 10, 11, 12, 13, 9}, {3, 4, 6, 7, 8, 9}};
    for (auto &ring : rings) {
        RingP rp = TSlinkRing((int)ring.size(), m.ens, nullptr);
        ASSERT_NE(rp, nullptr);
        for (size_t k = 0; k < ring.size(); ++k) rp->atoms[k] = m.atoms[ring[k]];
    }
    PropAccess rt;
    ASSERT_TRUE(TSattachProp((PropCode)R_TYPE, m.ens, 1, nullptr, &rt));
    for (ChemobjP o = m.ens->r.first; o; o = o->next) o->pval[rt.slot].l = RING_SSSR | RING_TRIPLE;
    TSpacSetPropStatus(&rt, 1, PROP_ORIGIN_COMPUTED, 0);
    m.ens->r.status.setup = 1;
    EXPECT_EQ(ring_values(m, (PropCode)R_SYSTEM), (std::vector<int>{1, 1, 1}));
}

// Flatness by bond angles: a regular hexagon passes, a puckered one and rings of four atoms do not.
TEST(RingProperties, FlatLikeAromatic) {
    TestMol m(panel("benzene"));
    ASSERT_EQ(TSbuildRings(m.ens, nullptr), 1);
    PropAccess xyz;
    ASSERT_TRUE(TSattachProp((PropCode)A_XYZ, m.ens, 1, nullptr, &xyz));
    RingP ring = (RingP)m.ens->r.first;
    auto place = [&](double pucker) {
        for (int k = 0; k < 6; ++k) {
            PropValueP v = &ring->atoms[k]->pval[xyz.slot];
            ASSERT_TRUE(TSresizePropArray(v, 3, P_FVEC, nullptr));
            v->fv.elements[0] = (float)(1.4 * std::cos(k * M_PI / 3));
            v->fv.elements[1] = (float)(1.4 * std::sin(k * M_PI / 3));
            v->fv.elements[2] = (float)(k % 2 ? pucker : -pucker);
        }
    };
    place(0.0);
    EXPECT_EQ(TSringIsFlatLikeAromat(ring, &xyz, 4.0, 6.7), 1);
    place(0.25);  // chair-like: angles near 110 degrees
    EXPECT_EQ(TSringIsFlatLikeAromat(ring, &xyz, 4.0, 6.7), 0);
    TestMol c(panel("cyclobutadiene"));
    ASSERT_EQ(TSbuildRings(c.ens, nullptr), 1);
    EXPECT_EQ(TSringIsFlatLikeAromat((RingP)c.ens->r.first, &xyz, 4.0, 6.7), 0);
}

// A ring holding a halogen, a noble gas or a metal is never aromatic, whatever it counts: the
// pyrrole-like five-membered ring X-C=C-C=C- counts six electrons with a pair on X; with
// nitrogen it is aromatic, with Cl+, Xe or Fe it is not.
TEST(Aromaticity, HalogenNobleGasMetalExcluded) {
    for (int z : {7, 17, 54, 26}) {
        Record r;
        for (int k = 0; k < 5; ++k) r.atoms.push_back(k == 0 ? AtomRow{z, z == 17 ? 1 : 0, 2} : AtomRow{6, 0, 0});
        r.bonds = {{0, 1, 1, 0}, {1, 2, 2, 0}, {2, 3, 1, 0}, {3, 4, 2, 0}, {4, 0, 1, 0}};
        TestMol m(r);
        EXPECT_EQ(ring_values(m, (PropCode)R_AROMATIC), (std::vector<int>{z == 7 ? 1 : 0})) << z;
    }
}
