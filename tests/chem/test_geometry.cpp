// 3D geometry: torsion angles against RDKit's GetDihedralDeg under random rigid rotations (the
// sign follows the right-handed convention, not the orientation), bond angles, Z-matrix
// construction, hydrogens placed at the standard distances, pseudo-bonds, bond rotation and
// collisions.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <random>

#include "chem/chemfixture.h"
#include "kvor.h"
#include "support/registry_env.h"

using namespace chemfix;

namespace {

// Stores coordinates (or none, for atoms beyond the list) and marks A_XYZ valid.
PropAccess set_xyz(TestMol &m, const std::vector<std::array<double, 3>> &p) {
    PropAccess xyz;
    EXPECT_TRUE(TSattachProp((PropCode)A_XYZ, m.ens, 1, nullptr, &xyz));
    for (size_t k = 0; k < m.atoms.size(); ++k) {
        PropValueP v = &m.atoms[k]->pval[xyz.slot];
        EXPECT_TRUE(TSresizePropArray(v, 3, P_FVEC, nullptr));
        for (int i = 0; i < 3; ++i) v->fv.elements[i] = k < p.size() ? (float)p[k][i] : 123456.0f;
    }
    TSpacSetPropStatus(&xyz, 1, PROP_ORIGIN_FILE, 0);
    return xyz;
}

double dist(TestMol &m, const PropAccess &xyz, AtomP a, AtomP b) {
    const float *p = a->pval[xyz.slot].fv.elements, *q = b->pval[xyz.slot].fv.elements;
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

Record chain(int n, int z = 6) {
    Record r;
    for (int k = 0; k < n; ++k) r.atoms.push_back({z, 0, 0});
    for (int k = 0; k + 1 < n; ++k) r.bonds.push_back({k, k + 1, 1, 0});
    return r;
}

void store_ints(TestMol &m, PropCode pid, const std::vector<int> &v) { store(m.ens, pid, &m.ens->a, v); }

}  // namespace

// Butane carbons of an RDKit ETKDG conformer (seed 42) with the dihedral set to +65 and, turned
// 90 degrees about z, to -65 (GetDihedralDeg 65.0 and -65.0). After random rigid rotations the
// torsion keeps its value and sign.
TEST(Geometry, TorsionMatchesRdkitUnderRotation) {
    const std::vector<std::array<double, 3>> gauche_plus = {
        {-1.551010, 0.345602, -0.004369}, {-0.541050, -0.542484, -0.678064},
        {0.733497, -0.673800, 0.122688}, {0.544024, -1.358680, 1.429289}};
    const std::vector<std::array<double, 3>> gauche_minus = {
        {-0.345602, -1.551010, -0.004369}, {0.542484, -0.541050, -0.678064},
        {0.673800, 0.733497, 0.122688}, {-0.603131, 1.484822, 0.253552}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto [coords, want] : {std::pair{gauche_plus, 65.0}, std::pair{gauche_minus, -65.0}}) {
        TestMol m(chain(4));
        PropAccess xyz = set_xyz(m, coords);
        for (int turn = 0; turn < 50; ++turn) {
            EXPECT_NEAR(TScomputeTorsionAngle(&xyz, m.atoms[0], m.atoms[1], m.atoms[2], m.atoms[3]), want, 0.01);
            const double p1[3] = {u(rng), u(rng), u(rng)}, p2[3] = {u(rng) + 2, u(rng), u(rng)};
            ASSERT_EQ(TSrotateMol((ChemobjP)m.ens, 360.0 * u(rng), p1, p2, nullptr), 1);
            TSneed((PropCode)A_XYZ, m.ens, 0, nullptr, &xyz);
        }
    }
    // planar zig-zag 180, cis 0, collinear points 0
    TestMol m(chain(4));
    PropAccess xyz = set_xyz(m, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}});
    EXPECT_NEAR(std::fabs(TScomputeTorsionAngle(&xyz, m.atoms[0], m.atoms[1], m.atoms[2], m.atoms[3])), 180.0, 1e-4);
    xyz = set_xyz(m, {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 0}});
    EXPECT_NEAR(TScomputeTorsionAngle(&xyz, m.atoms[0], m.atoms[1], m.atoms[2], m.atoms[3]), 0.0, 1e-4);
    xyz = set_xyz(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}});
    EXPECT_EQ(TScomputeTorsionAngle(&xyz, m.atoms[0], m.atoms[1], m.atoms[2], m.atoms[3]), 0.0);
    EXPECT_NEAR(TSgetDihedralAngle(&xyz, m.atoms[1], m.atoms[0], m.atoms[2]), 180.0, 1e-4);
}

TEST(Geometry, ZMatrix) {
    TestMol m(chain(4));
    PropAccess xyz = set_xyz(m, {});
    ASSERT_EQ(TSassignCoordinatesFromZmatrix(&xyz, m.atoms[0], nullptr, nullptr, nullptr, 0, 0, 0), 1);
    ASSERT_EQ(TSassignCoordinatesFromZmatrix(&xyz, m.atoms[1], m.atoms[0], nullptr, nullptr, 1.5, 0, 0), 1);
    ASSERT_EQ(TSassignCoordinatesFromZmatrix(&xyz, m.atoms[2], m.atoms[1], m.atoms[0], nullptr, 1.5, 90, 0), 1);
    const float *p = m.atoms[2]->pval[xyz.slot].fv.elements;
    EXPECT_NEAR(p[0], 1.5, 1e-5);
    EXPECT_NEAR(p[1], 1.5, 1e-5);
    EXPECT_NEAR(p[2], 0.0, 1e-5);
    // the fourth atom: distance, angle and torsion as asked (torsion sign as the library defines it)
    ASSERT_EQ(TSassignCoordinatesFromZmatrix(&xyz, m.atoms[3], m.atoms[2], m.atoms[1], m.atoms[0], 1.2, 110, 60), 1);
    EXPECT_NEAR(dist(m, xyz, m.atoms[3], m.atoms[2]), 1.2, 1e-5);
    EXPECT_NEAR(TSgetDihedralAngle(&xyz, m.atoms[2], m.atoms[3], m.atoms[1]), 110.0, 1e-3);
    EXPECT_NEAR(std::fabs(TScomputeTorsionAngle(&xyz, m.atoms[3], m.atoms[2], m.atoms[1], m.atoms[0])), 60.0, 1e-3);
    // the third atom at its angle whichever way A->B points (water: O, H on +x, H 104.5 degrees)
    ASSERT_EQ(TSassignCoordinatesFromZmatrix(&xyz, m.atoms[2], m.atoms[0], m.atoms[1], nullptr, 0.96, 104.5, 0), 1);
    EXPECT_NEAR(dist(m, xyz, m.atoms[2], m.atoms[0]), 0.96, 1e-5);
    EXPECT_NEAR(TSgetDihedralAngle(&xyz, m.atoms[0], m.atoms[2], m.atoms[1]), 104.5, 1e-3);
    // theta 0: on the line from A through B
    ASSERT_EQ(TSassignCoordinatesFromZmatrix(&xyz, m.atoms[3], m.atoms[2], m.atoms[1], m.atoms[0], 1.0, 0, 0), 1);
    EXPECT_NEAR(TSgetDihedralAngle(&xyz, m.atoms[2], m.atoms[3], m.atoms[1]), 0.0, 0.1);
}

// Hydrogens placed at the standard bond lengths: methane 1.115, water 0.95; hydroxide and a
// carbon with five hydrogens get none.
TEST(Geometry, MissingHydrogenCoordinates) {
    struct Case {
        int z, charge, nh;
        double length;  // 0: nothing placed
    } cases[] = {{6, 0, 4, 1.115}, {8, 0, 2, 0.95}, {8, -1, 1, 0.0}, {6, 0, 5, 0.0}, {7, 0, 3, 1.02}};
    for (auto &c : cases) {
        Record r;
        r.atoms.push_back({c.z, c.charge, 0});
        for (int k = 0; k < c.nh; ++k) {
            r.atoms.push_back({1, 0, 0});
            r.bonds.push_back({0, k + 1, 1, 0});
        }
        TestMol m(r);
        PropAccess xyz = set_xyz(m, {{0.5, 0.25, -1.0}});
        store_ints(m, (PropCode)A_NEIGHBORS, std::vector<int>(1, c.nh));
        ASSERT_EQ(TSaddMissing3DCoordinates(m.ens, nullptr), 1) << c.z;
        TSgetPropertyAccess((PropCode)A_XYZ, &m.ens->a, nullptr, &xyz);
        for (int k = 1; k <= c.nh; ++k) {
            const float *p = m.atoms[k]->pval[xyz.slot].fv.elements;
            if (c.length == 0.0)
                EXPECT_EQ(p[0], 123456.0f) << c.z;
            else
                EXPECT_NEAR(dist(m, xyz, m.atoms[0], m.atoms[k]), c.length, 1e-4) << c.z;
        }
    }
}

TEST(Geometry, PseudoBondsLengthsCollisions) {
    TestMol m(chain(4));
    set_xyz(m, {{0, 0, 0}, {1.5, 0, 0}, {1.5, 1.5, 0}, {1.5, 1.5, 1.5}});
    store_ints(m, (PropCode)A_TERMDIST, {0, 1, 1, 0});
    PropAccess dih, tor, len;
    ASSERT_TRUE(TSneed((PropCode)B_DIHEDRAL, m.ens, 0, nullptr, &dih));
    int ndih = 0;
    PropAccess bt;
    TSgetPropertyAccess((PropCode)B_TYPE, &m.ens->b, nullptr, &bt);
    for (ChemobjP o = m.ens->b.first; o; o = o->next)
        if (o->pval[bt.slot].l == BTYPE_DIHEDRAL) {
            ++ndih;
            EXPECT_NEAR(o->pval[dih.slot].d, 90.0, 1e-4);
        }
    EXPECT_EQ(ndih, 2);
    ASSERT_TRUE(TSneed((PropCode)B_TORSION, m.ens, 0, nullptr, &tor));
    TSgetPropertyAccess((PropCode)B_TYPE, &m.ens->b, nullptr, &bt);
    int ntor = 0;
    for (ChemobjP o = m.ens->b.first; o; o = o->next)
        if (o->pval[bt.slot].l == BTYPE_TORSIONAL) {
            ++ntor;
            EXPECT_NEAR(std::fabs(o->pval[tor.slot].d), 90.0, 1e-4);
        }
    EXPECT_EQ(ntor, 1);
    ASSERT_TRUE(TSneed((PropCode)B_LENGTH, m.ens, 0, nullptr, &len));
    EXPECT_NEAR(m.ens->b.first->pval[len.slot].d, 1.5, 1e-5);

    // collisions: radii 1.2 and 1.7 at 1.0 collide, at 3.0 they do not
    Record two;
    two.atoms = {{6, 0, 0}, {7, 0, 0}};
    for (double d : {1.0, 3.0}) {
        TestMol p(two);
        set_xyz(p, {{0, 0, 0}, {d, 0, 0}});
        PropAccess vdw;
        ASSERT_TRUE(TSattachProp((PropCode)A_VDW_RADIUS, p.ens, 1, nullptr, &vdw));
        p.atoms[0]->pval[vdw.slot].d = 1.2;
        p.atoms[1]->pval[vdw.slot].d = 1.7;
        TSpacSetPropStatus(&vdw, 1, PROP_ORIGIN_FILE, 0);
        int count = -1;
        EXPECT_EQ(TScheckCollisions(p.ens, (ChemobjP)p.ens, nullptr, &count), d < 2.9 ? 0 : 1);
        EXPECT_EQ(count, d < 2.9 ? 1 : 0);
        EXPECT_EQ(TScheckCollisions(p.ens, (ChemobjP)p.atoms[1], nullptr, nullptr), d < 2.9 ? 0 : 1);
    }
}

// Rotation about a bond: a ring bond refuses, a bond to a terminal atom moves nothing, a chain
// bond turns the smaller side and changes the torsion by the angle.
TEST(Geometry, RotateBond) {
    TestMol m(chain(4));
    set_xyz(m, {{0, 0, 0}, {1.5, 0, 0}, {1.5, 1.5, 0}, {1.5, 1.5, 1.5}});
    store_ints(m, (PropCode)A_TERMDIST, {0, 1, 1, 0});
    store_ints(m, (PropCode)A_MOL_NUMBER, {1, 1, 1, 1});
    PropAccess xyz;
    TSgetPropertyAccess((PropCode)A_XYZ, &m.ens->a, nullptr, &xyz);
    const double before = TScomputeTorsionAngle(&xyz, m.atoms[0], m.atoms[1], m.atoms[2], m.atoms[3]);
    EXPECT_EQ(TSrotateBond(m.bonds[0], 30.0, nullptr), 1);  // terminal: nothing moves
    EXPECT_NEAR(TScomputeTorsionAngle(&xyz, m.atoms[0], m.atoms[1], m.atoms[2], m.atoms[3]), before, 1e-4);
    ASSERT_EQ(TSrotateBond(m.bonds[1], 30.0, nullptr), 1);
    TSgetPropertyAccess((PropCode)A_XYZ, &m.ens->a, nullptr, &xyz);
    const double after = TScomputeTorsionAngle(&xyz, m.atoms[0], m.atoms[1], m.atoms[2], m.atoms[3]);
    EXPECT_NEAR(std::fabs(std::fabs(after - before) - 30.0), 0.0, 1e-3);
    EXPECT_NEAR(dist(m, xyz, m.atoms[1], m.atoms[2]), 1.5, 1e-5);

    Record ring6 = chain(6);
    ring6.bonds.push_back({5, 0, 1, 0});
    TestMol r(ring6);
    set_xyz(r, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, 2, 0}, {1, 3, 0}, {0, 2, 0}});
    store_ints(r, (PropCode)A_TERMDIST, {2, 2, 2, 2, 2, 2});
    store_ints(r, (PropCode)A_MOL_NUMBER, {1, 1, 1, 1, 1, 1});
    EXPECT_EQ(TSrotateBond(r.bonds[0], 30.0, nullptr), 0);
}
