// Vector and matrix helpers: algebra, transforms, rotations, the Jacobi eigen-solver and text decoding.
// Expected eigenpairs and rotated points were computed independently with numpy (eigh, Rodrigues).
#include <gtest/gtest.h>

#include <climits>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvor.h"

namespace {

// The tolerance applies to each component. Passing 0 demands exact equality, which the tests use
// to show that a failed call left its output untouched.
void expect_vec(const Vec3 &v, double x, double y, double z, double tol = 1e-9) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

TEST(Vec3Algebra, BasicOperations) {
    Vec3 a{1, 2, 3}, b{-4, 5, 0.5}, out;
    expect_vec(*TSaddVec3Vec3(&out, &a, &b), -3, 7, 3.5);
    expect_vec(*TSsubtractVec3Vec3(&out, &a, &b), 5, -3, 2.5);
    // This is the cross product, not a product by component: a x b gives (-14, -12.5, 13).
    expect_vec(*TSmultiplyVec3Vec3(&out, &a, &b), 2 * 0.5 - 3 * 5, 3 * -4 - 1 * 0.5, 1 * 5 - 2 * -4);
    EXPECT_DOUBLE_EQ(TSdotprodVec3(&a, &b), -4 + 10 + 1.5);
    EXPECT_DOUBLE_EQ(TSlenVec3(&a), std::sqrt(14.0));
    // The result may be written over an argument.
    Vec3 c = a;
    // Writing over an argument works only if all three components are computed before the first is
    // stored, since y and z both need the old x.
    expect_vec(*TSmultiplyVec3Vec3(&c, &c, &b), -14, -12.5, 13);
    Vec3 s{3, 0, 4};
    // Each call changes s in place and the next builds on it: length 5 is stretched to 10, (6, 0,
    // 8) is scaled to (-3, 0, -4), and normalizing gives (-0.6, 0, -0.8).
    expect_vec(*TSsetLengthVec3(&s, 10), 6, 0, 8);
    expect_vec(*TSscaleVec3(&s, -0.5), -3, 0, -4);
    EXPECT_EQ(TSnormalizeVec3(&s), &s);
    expect_vec(s, -0.6, 0, -0.8);
    // A vector this short has no usable direction. The call returns null and leaves the vector as
    // it was, so callers must test the result before relying on unit length.
    Vec3 tiny{1e-8, 0, 0};
    EXPECT_EQ(TSnormalizeVec3(&tiny), nullptr);
    expect_vec(tiny, 1e-8, 0, 0, 0);
}

TEST(Vec3Algebra, FloatTriples) {
    // These values are exact in binary, so widening them to double adds no error and the tight
    // default tolerance holds.
    const float fa[3] = {1.5f, -2.25f, 3.0f}, fb[3] = {0.5f, 0.25f, -1.0f};
    Vec3 v;
    expect_vec(*TSfillVec3FromFloatArray(&v, fa), 1.5, -2.25, 3.0);
    expect_vec(*TSfillVec3FromFloatArrayDifference(&v, fa, fb), 1.0, -2.5, 4.0);
    float out[3];
    Vec3 d{0.1, 0.2, 0.3};
    TSsumFloatArrayVec3(out, fa, &d);
    EXPECT_FLOAT_EQ(out[0], 1.6f);
    EXPECT_FLOAT_EQ(out[1], -2.05f);
    EXPECT_FLOAT_EQ(out[2], 3.3f);
    Vec3 third{1.0 / 3.0, 2.0, -7.0};
    EXPECT_EQ(TSfillFloatArrayFromVec3(out, &third), out);
    // Narrowing the double third must give the same float as dividing in float, so exact equality
    // is right here.
    EXPECT_EQ(out[0], 1.0f / 3.0f);
    EXPECT_EQ(out[2], -7.0f);
}

TEST(Vec3Algebra, AnglesClampAndNormals) {
    // mx has length 2, so without the unit flag the dot product of -2 must be divided by the
    // lengths to reach -1. Angles are in degrees.
    Vec3 x{1, 0, 0}, mx{-2, 0, 0}, xy{1, 1, 0};
    EXPECT_DOUBLE_EQ(TSangleVec3(&x, &mx, 0), 180.0);
    EXPECT_NEAR(TSangleVec3(&x, &xy, 0), 45.0, 1e-12);
    EXPECT_DOUBLE_EQ(TScosAngleVec3(&x, &mx, 0), -1.0);
    // Unit flag: no division; a dot product beyond -1 is clamped.
    Vec3 big{-1.0000001, 0, 0};
    // With the flag set the dot product is used as the cosine. Without the clamp, acos of
    // -1.0000001 would be NaN instead of 180 degrees.
    EXPECT_DOUBLE_EQ(TScosAngleVec3(&x, &big, 1), -1.0);
    EXPECT_DOUBLE_EQ(TSangleVec3(&x, &big, 1), 180.0);
    Vec3 almost{1, 1e-9, 0};
    EXPECT_LE(TScosAngleVec3(&x, &almost, 0), 1.0);

    Vec3 p1{0, 0, 2}, p2{1, 0, 2}, p3{0, 1, 2}, n;
    double dist = 0;
    // The normal follows the order of the points: (p2 - p1) x (p3 - p1) is (1, 0, 0) x (0, 1, 0),
    // which points to +z. Exchanging the last two points turns it round. The distance is that of
    // the plane z = 2 from the origin, and its pointer may be null.
    EXPECT_EQ(TSgetNormalVector(&p1, &p2, &p3, &n, &dist), 1);
    expect_vec(n, 0, 0, 1);
    EXPECT_DOUBLE_EQ(dist, 2.0);
    EXPECT_EQ(TSgetNormalVector(&p1, &p3, &p2, &n, nullptr), 1);
    expect_vec(n, 0, 0, -1);
    Vec3 q{0, 0, 4}, keep{9, 9, 9};
    EXPECT_EQ(TSgetNormalVector(&p1, &q, &p1, &keep, &dist), 0);  // collinear
    expect_vec(keep, 9, 9, 9, 0);
}

TEST(Matrices, ConstructorsAndProducts) {
    Mat3 a, b;
    e3mat(&a, 2.0);
    Vec3 u{1, 2, 3}, v{4, 5, 6}, out;
    tensor3mat(&b, &u, &v);
    // Entry [i][j] is u_i * v_j, so [1][2] is 2 * 6 and [2][0] is 3 * 4. The transposed entries
    // would be 15 and 6, so exchanged arguments would show.
    EXPECT_DOUBLE_EQ(b.e[1][2], 12.0);
    EXPECT_DOUBLE_EQ(b.e[2][0], 12.0);
    mat3add(&a, &b);
    EXPECT_DOUBLE_EQ(a.e[0][0], 6.0);
    EXPECT_DOUBLE_EQ(a.e[0][1], 5.0);
    mat3scale(&a, 0.5);
    // The entry was 2 on the diagonal plus 3 * 6 from the tensor, and half of 20 is 10.
    EXPECT_DOUBLE_EQ(a.e[2][2], 10.0);
    // Row vector times matrix: out_j = sum_i v_i e[i][j].
    Mat3 m{{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}};
    // The first component is 30. Multiplying the matrix by a column vector would give 1 + 4 + 9 =
    // 14 instead, so this fixes the convention that the transforms below rely on.
    expect_vec(*TSmultiplyMat3Vec3(&out, &m, &u), 1 + 8 + 21, 2 + 10 + 24, 3 + 12 + 30);
    // x times the cross matrix of w is w x x.
    Mat3 c;
    cross3mat(&c, &v);
    Vec3 viaMatrix, viaCross;
    TSmultiplyMat3Vec3(&viaMatrix, &c, &u);
    TSmultiplyVec3Vec3(&viaCross, &v, &u);
    expect_vec(viaMatrix, viaCross.x, viaCross.y, viaCross.z);
    Mat4 p{}, q{};
    p.e[1][3] = 1.5;
    q.e[1][3] = 2.0;
    q.e[3][0] = -1.0;
    mat4add(&p, &q);
    EXPECT_DOUBLE_EQ(p.e[1][3], 3.5);
    EXPECT_DOUBLE_EQ(p.e[3][0], -1.0);
}

TEST(Matrices, HomogeneousTransform) {
    Mat4 m{};
    for (int i = 0; i < 4; ++i) m.e[i][i] = 1.0;
    // With row vectors the point is (x, y, z, 1) on the left, so the translation sits in the
    // fourth row and not in the fourth column.
    m.e[3][0] = 10;  // translation
    Vec3 v{1, 2, 3}, out;
    expect_vec(*m4xv3(&out, &m, &v), 11, 2, 3);
    m.e[3][3] = 2.0;  // w = 2: the coordinates are divided
    expect_vec(*m4xv3(&out, &m, &v), 5.5, 1, 1.5);
    float f[3] = {1, 2, 3};
    // Input and output are the same array here, so the function must read all three coordinates
    // before it writes one.
    EXPECT_EQ(m4xfv3(f, &m, f), f);
    EXPECT_FLOAT_EQ(f[0], 5.5f);
    EXPECT_FLOAT_EQ(f[2], 1.5f);
    m.e[3][3] = 0.0;  // w = 0: no point
    Vec3 keep{7, 7, 7};
    EXPECT_EQ(m4xv3(&keep, &m, &v), nullptr);
    expect_vec(keep, 7, 7, 7, 0);
    EXPECT_EQ(m4xfv3(f, &m, f), nullptr);
    m.e[0][3] = 1.0;  // w = v_x = 1 again
    expect_vec(*m4xv3(&out, &m, &v), 11, 2, 3);
}

// The axis runs from p1 to p2 and the angle is in degrees. image is where point lands, and m is
// the expected matrix row by row, with the translation in m[12] to m[14].
struct RotationCase {
    Vec3 p1, p2;
    double angle;
    Vec3 point, image;
    double m[16];
};

// The sign convention shows in the first case: 90 degrees about +z takes (1, 0, 0) to (0, -1, 0),
// the opposite of the right-hand rule for column vectors. In the second the axis passes through
// (1, 2), so the offset (1, 0) turns to (0.707, -0.707) and the image is (1.707, 1.293, 3).
const RotationCase kRotations[] = {
    {{0, 0, 0}, {0, 0, 1}, 90, {1, 0, 0}, {6.123233995736766e-17, -1, 0}, {6.123233995736766e-17, -1, 0, 0, 1, 6.123233995736766e-17, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    {{1, 2, 3}, {1, 2, 4}, 45, {2, 2, 3}, {1.7071067811865475, 1.2928932188134525, 3}, {0.70710678118654757, -0.70710678118654746, 0, 0, 0.70710678118654746, 0.70710678118654757, 0, 0, 0, 0, 1, 0, -1.1213203435596424, 1.2928932188134523, 0, 1}},
    {{0, 0, 0}, {1, 1, 1}, 120, {1, 0, 0}, {3.3306690738754696e-16, 0, 1.0000000000000002}, {3.3306690738754696e-16, 0, 1.0000000000000002, 0, 1.0000000000000002, 3.3306690738754696e-16, 0, 0, 0, 1.0000000000000002, 3.3306690738754696e-16, 0, 0, 0, 0, 1}},
    {{0.5, -1, 2}, {-1.5, 2, 0.25}, 33.299999999999997, {3, -2, 1}, {3.3679897223861399, -1.1541708076886696, 2.0294332183781201}, {0.87669580056060759, 0.17839705833917135, 0.44674261365502788, 0, -0.30106237591618346, 0.92780634955102936, 0.22031074313454571, 0, -0.3751878450684375, -0.32764289601443131, 0.8671125726249036, 0, 0.51096541394038775, 0.49389361241030638, 0.26271429105722466, 1}},
    {{2, 2, 2}, {0, 0, 0}, -270, {0, 1, 5}, {4.3094010767585038, -0.8867513459481291, 2.5773502691896253}, {0.33333333333333331, 0.91068360252295932, -0.24401693585629236, 0, -0.24401693585629236, 0.33333333333333331, 0.91068360252295932, 0, 0.91068360252295932, -0.24401693585629236, 0.33333333333333331, 0, -4.4408920985006262e-16, -8.8817841970012523e-16, -4.4408920985006262e-16, 1}},
    {{1, 0, 0}, {0, 0, 0}, 180, {0, 3, 4}, {0, -3.0000000000000004, -3.9999999999999996}, {1, 0, 0, 0, 0, -1, 1.2246467991473532e-16, 0, 0, -1.2246467991473532e-16, -1, 0, 0, 0, 0, 1}},
};

TEST(Matrices, RotationsMatchRodrigues) {
    for (const RotationCase &c : kRotations) {
        SCOPED_TRACE(c.angle);
        Mat4 m;
        ASSERT_EQ(make_rotmat(&m, &c.p1, &c.p2, c.angle), &m);
        // Index 13, for example, is row 3 and column 1, the y part of the translation.
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.e[i / 4][i % 4], c.m[i], 1e-9) << i;
        Vec3 out;
        ASSERT_NE(m4xv3(&out, &m, &c.point), nullptr);
        expect_vec(out, c.image.x, c.image.y, c.image.z);
        // Points on the axis stay.
        ASSERT_NE(m4xv3(&out, &m, &c.p2), nullptr);
        expect_vec(out, c.p2.x, c.p2.y, c.p2.z);
    }
    Mat4 untouched{};
    Vec3 p{1, 1, 1};
    // Two equal points define no axis. The call returns null before it writes to the matrix.
    EXPECT_EQ(make_rotmat(&untouched, &p, &p, 30), nullptr);
    EXPECT_EQ(untouched.e[0][0], 0.0);
}

// The input is float because jacobi works on float arrays, while the references are double. The
// reference vectors are rows, but jacobi returns its vectors as columns, so the comparison pairs
// vectors[k][i] with v[i][k].
struct EigenCase {
    float a[3][3];
    double values[3];       // descending
    double vectors[3][3];   // one eigenvector per row, in the order of the values
};

// The matrix with the values 3, 3, 1 has a repeated eigenvalue, and the last one has entries near
// 0.001. They exercise the distinct test and the scaled tolerances in the loop below.
const EigenCase kEigen[] = {
    {{{-3.9819271564483643, -2.1884589195251465, 0.86462485790252686}, {-2.1884589195251465, -0.47805079817771912, -2.8478479385375977}, {0.86462485790252686, -2.8478479385375977, 3.0119836330413818}}, {4.9909942914508143, -1.3741835480432838, -5.0648050649922318}, {{0.20588095777022558, -0.51551072584031588, 0.83178225682639173}, {-0.42180810753318815, 0.72022467790047151, 0.55077611945547655}, {0.88300110512211993, 0.46424681462208617, 0.069166057183862428}}},
    {{{-0.16586767137050629, 1.7199358940124512, 2.360332727432251}, {1.7199358940124512, 2.3065955638885498, 0.0083463834598660469}, {2.360332727432251, 0.0083463834598660469, -2.524369478225708}}, {3.4252221277184676, 0.30840657797307858, -4.1172702913992101}, {{0.53207257821106901, 0.81966774885341054, 0.21223466494757348}, {0.64059223856762681, -0.55361074920011866, 0.53212472434289382}, {-0.55366086677924353, 0.14717309489056174, 0.81963389677196186}}},
    {{{-1.3201656341552734, 0.91205960512161255, 1.155815601348877}, {0.91205960512161255, -2.0263330936431885, 1.3599710464477539}, {1.155815601348877, 1.3599710464477539, 4.4648985862731934}}, {5.0131130229337799, -1.204708500742244, -2.6900046637168047}, {{0.20483441730739882, 0.21118199173912278, 0.95574318090763022}, {0.83944408320436825, 0.4642544991305515, -0.28249140024117281}, {-0.50336516830181677, 0.86015691963858454, -0.082180173632975473}}},
    {{{-1.6748702526092529, -1.5096652507781982, -2.1266090869903564}, {-1.5096652507781982, -0.70062416791915894, 1.0798321962356567}, {-2.1266090869903564, 1.0798321962356567, -1.782296895980835}}, {1.7693582703057869, -2.038465904454716, -3.8886836823603179}, {{-0.59418348438470125, 0.59822228480964834, 0.53765796268778543}, {0.34184994507905786, 0.79290082537213435, -0.50442729523057461}, {0.72806909145623044, 0.11592402288271575, 0.67563083039836691}}},
    {{{-2.3267974853515625, 1.0300335884094238, -1.1377981901168823}, {1.0300335884094238, 1.5240914821624756, -0.85247153043746948}, {-1.1377981901168823, -0.85247153043746948, -2.7310531139373779}}, {2.0467816599275634, -1.8959877432825434, -3.6845530337714849}, {{0.27992008355207365, 0.93136043138554914, -0.23283576545179729}, {0.71277421163943366, -0.36409383982451859, -0.59949028267655957}, {0.64311559617691094, -0.0018500408541101132, 0.76576687529747234}}},
    {{{2, 1, 0}, {1, 2, 0}, {0, 0, 3}}, {3, 3, 1}, {{0.70710678118654746, 0.70710678118654746, 0}, {0, 0, 1}, {0.70710678118654746, -0.70710678118654746, -0}}},
    {{{4, -2, 1}, {-2, 4, -2}, {1, -2, 4}}, {7.3722813232690125, 2.9999999999999996, 1.6277186767309852}, {{-0.5417743201637788, 0.64262055057564926, -0.54177432016377847}, {-0.70710678118654702, 1.6653345369377348e-16, 0.70710678118654768}, {0.45440134904187479, 0.76618459132107886, 0.45440134904187429}}},
    {{{0.0010000000474974513, 0.00019999999494757503, 0}, {0.00019999999494757503, 0.00050000002374872565, 9.9999997473787516e-05}, {0, 9.9999997473787516e-05, 0.0020000000949949026}}, {0.0020068163225076714, 0.0010689967495247086, 0.00042418709420869978}, {{0.013507583867600821, 0.067998278087610914, 0.99759399524815684}, {0.94474809973262097, 0.3259225238738418, -0.03500766320831452}, {-0.327518813550705, 0.94294790026216457, -0.05983881818279467}}},
};

TEST(Jacobi, EigenpairsMatchNumpy) {
    for (const EigenCase &c : kEigen) {
        float a[3][3], d[3], v[3][3];
        // jacobi works on a copy, because the original matrix is needed again for the check of A v
        // below.
        std::memcpy(a, c.a, sizeof a);
        int rot = jacobi(a, 3, d, v);
        ASSERT_GE(rot, 0);
        // The solver's results are brought into descending order here, each column moving with its
        // value. Without this step the index k would not match the reference order.
        eigsrt(d, v, 3);
        // Tolerances grow and shrink with the size of the eigenvalues. For the smallest matrix
        // scale is about 0.0024, so the values must agree to about 5e-9, where a fixed 1e-6 would
        // prove little.
        double scale = std::fabs(c.values[0]) + std::fabs(c.values[2]);
        // When two values nearly coincide, any pair of perpendicular vectors in their plane is a
        // valid answer, so comparing with one reference would fail at random. For 3, 3, 1 the
        // first gap is 0 and the comparison is skipped; the check of A v still covers that case.
        bool distinct = c.values[0] - c.values[1] > 1e-3 * scale && c.values[1] - c.values[2] > 1e-3 * scale;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(d[k], c.values[k], 2e-6 * scale) << k;
            if (k > 0) {
                EXPECT_GE(d[k - 1], d[k]);
            }
            // A v = lambda v for the column, and unit length.
            double norm = 0;
            for (int i = 0; i < 3; ++i) {
                double av = 0;
                for (int j = 0; j < 3; ++j) av += c.a[i][j] * v[j][k];
                EXPECT_NEAR(av, d[k] * v[i][k], 1e-5 * scale);
                norm += v[i][k] * v[i][k];
            }
            EXPECT_NEAR(norm, 1.0, 1e-5);
            if (distinct) {
                double dot = 0;
                for (int i = 0; i < 3; ++i) dot += v[i][k] * c.vectors[k][i];
                // An eigenvector is fixed only up to its sign, so the dot product with the
                // reference may be 1 or -1.
                EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << k;
            }
        }
    }
}

TEST(Jacobi, SmallOrdersAndDiagonalInput) {
    float a[3][3] = {{3, 0, 0}, {0, 1, 0}, {0, 0, 2}}, d[3], v[3][3];
    // The vectors must then be the unit matrix, and the sort turns 3, 1, 2 into 3, 2, 1 by
    // exchanging the last two columns.
    EXPECT_EQ(jacobi(a, 3, d, v), 0);  // already diagonal: no rotation
    eigsrt(d, v, 3);
    EXPECT_EQ(d[0], 3);
    EXPECT_EQ(d[1], 2);
    EXPECT_EQ(d[2], 1);
    EXPECT_EQ(v[2][1], 1);  // the column of value 2 is the z axis
    float b[3][3] = {{2, 1, 0}, {1, 2, 0}, {0, 0, 0}};
    // Order 2 uses only the upper left 2 x 2 block of the array. One rotation clears its single
    // off-diagonal pair, and the values are 2 + 1 and 2 - 1.
    EXPECT_EQ(jacobi(b, 2, d, v), 1);
    eigsrt(d, v, 2);
    EXPECT_NEAR(d[0], 3, 1e-6);
    EXPECT_NEAR(d[1], 1, 1e-6);
    EXPECT_NEAR(std::fabs(v[0][0]), std::sqrt(0.5), 1e-6);
    // The arrays have room for three rows and columns, so a larger order is refused with -1.
    EXPECT_EQ(jacobi(b, 4, d, v), -1);
}

TEST(Jacobi, SortTakesTheLaterOfEqualValues) {
    float d[3] = {1, 5, 5};
    float v[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // The search for the largest value must accept an equal one further on. That picks index 2 and
    // exchanges it with 0, giving the first row 3, 2, 1. A strict comparison would pick index 1
    // first and end with 2, 3, 1.
    eigsrt(d, v, 3);
    EXPECT_EQ(d[0], 5);
    EXPECT_EQ(d[1], 5);
    EXPECT_EQ(d[2], 1);
    // Column 2 (the later 5) came first; column 0 went to where it was.
    EXPECT_EQ(v[0][0], 3);
    EXPECT_EQ(v[0][1], 2);
    EXPECT_EQ(v[0][2], 1);
    float d4[4] = {1, 2, 3, 4};
    // The values are in ascending order, so any sorting would show at once. v keeps the order from
    // the first call, hence the 3 below.
    eigsrt(d4, v, 4);  // more values than v has columns: nothing moves
    EXPECT_EQ(d4[0], 1);
    EXPECT_EQ(v[0][0], 3);
}

TEST(Numeric, RoundingSegmentsAndEquality) {
    // Halves go away from zero, so 2.5 gives 3 where rounding to even would give 2. Values beyond
    // the int range end at its limits and NaN gives 0, because converting such doubles directly is
    // undefined in C++.
    struct { double x; int r; } rounds[] = {{2.5, 3}, {-2.5, -3}, {1.49, 1}, {-1.49, -1}, {0.0, 0}, {-0.5, -1},
                                            {1e300, INT_MAX}, {-1e300, INT_MIN}, {2147483647.4, INT_MAX}, {NAN, 0}};
    for (auto &c : rounds) EXPECT_EQ(irint(c.x), c.r) << c.x;

    // The first four numbers are the end points of one segment, the last four those of the other.
    // Parallel segments give 0 even when they overlap on one line, so 1 means a single crossing or
    // touching point. In the sixth case the lines meet at (1, 1), which is 2.5 times the second
    // segment's length from its start.
    struct { double s[8]; int meets; } segs[] = {
        {{0, 0, 2, 2, 0, 2, 2, 0}, 1},   // crossing
        {{0, 0, 1, 1, 1, 1, 2, 0}, 1},   // touching at an end point
        {{0, 0, 1, 0, 2, 0, 3, 0}, 0},   // collinear, apart
        {{0, 0, 2, 0, 1, 0, 3, 0}, 0},   // collinear, overlapping
        {{0, 0, 1, 0, 0, 1, 1, 1}, 0},   // parallel
        {{0, 0, 1, 1, 2, 0, 1.6, 0.4}, 0},  // lines cross beyond the second segment
        {{0, 0, 0, 0, 0, 0, 1, 1}, 0},   // degenerate
    };
    for (auto &c : segs)
        EXPECT_EQ(TSlineSegmentIntersection(c.s[0], c.s[1], c.s[2], c.s[3], c.s[4], c.s[5], c.s[6], c.s[7]), c.meets)
            << c.s[0] << "," << c.s[1] << " " << c.s[4] << "," << c.s[5];

    // The last argument is a percentage and the limit itself still counts as equal: 1 percent of
    // 100 admits 101 but not 102. Negative numbers must be measured by their size, or the
    // tolerance would turn negative and -101 would fail.
    EXPECT_EQ(TScheckDoubleEquality(101, 100, 1), 1);
    EXPECT_EQ(TScheckDoubleEquality(102, 100, 1), 0);
    EXPECT_EQ(TScheckDoubleEquality(-101, -100, 1), 1);
    EXPECT_EQ(TScheckDoubleEquality(0, 0, 0), 1);
    EXPECT_EQ(TScheckDoubleEquality(1, 0, 50), 0);

    double s, c;
    sincos(std::acos(-1.0) / 6, &s, &c);
    EXPECT_NEAR(s, 0.5, 1e-15);
    EXPECT_NEAR(c, std::sqrt(0.75), 1e-15);
}

TEST(Numeric, MatrixPrintLayout) {
    Mat4 m{};
    for (int i = 0; i < 4; ++i) m.e[i][i] = 1.0;
    // The odd value stands in the bottom left corner, so a transposed printout would put it at the
    // end of the first line.
    m.e[3][0] = -2.5;
    testing::internal::CaptureStdout();
    mat4print(&m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1.0000 0.0000 0.0000 0.0000\n"
              "0.0000 1.0000 0.0000 0.0000\n"
              "0.0000 0.0000 1.0000 0.0000\n"
              "-2.5000 0.0000 0.0000 1.0000\n");
}

TEST(DecodeVec3, Texts) {
    // Two axis letters give a diagonal of unit length, so each component is the square root of one
    // half.
    const double h = std::sqrt(0.5);
    struct Case { const char *text; bool ok; Vec3 v; };
    // The table fixes some easily missed rules. A closing bracket is optional. One number fills
    // all three components, and a comma ends the numbers, so "1,2,3" reads as 1 alone, while two
    // numbers are an error. A leading minus turns the whole vector, as in "-xz", but one between
    // letters has no effect, as in "x-y". Blank text is the origin, yet a lone bracket fails.
    const Case cases[] = {
        {"[-y", true, {0, -1, 0}},
        {"(-Y)", true, {0, -1, 0}},
        {"1 2 3", true, {1, 2, 3}},
        {"{1 2 3}", true, {1, 2, 3}},
        {"2", true, {2, 2, 2}},
        {"1,2,3", true, {1, 1, 1}},
        {"1 2", false, {0, 0, 0}},
        {"-1 -2 -3", true, {-1, -2, -3}},
        {"[ -1.5 0 2e1 ]", true, {-1.5, 0, 20}},
        {" ,;:x", true, {1, 0, 0}},
        {"Z", true, {0, 0, 1}},
        {"-xz", true, {-h, 0, -h}},
        {"x-y", true, {h, h, 0}},
        {"yz", true, {0, h, h}},
        {"origin", true, {0, 0, 0}},
        {"O", true, {0, 0, 0}},
        {"", true, {0, 0, 0}},
        {" \t\n", true, {0, 0, 0}},
        {"w", false, {0, 0, 0}},
        {"xyz", false, {0, 0, 0}},
        {"[", false, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        // Starting from 9 shows that an expected zero was really written. After a failure the
        // contents of v are left unchecked.
        Vec3 v{9, 9, 9};
        Vec3P r = TSdecodeVec3(&v, c.text);
        EXPECT_EQ(r != nullptr, c.ok) << c.text;
        if (c.ok) expect_vec(v, c.v.x, c.v.y, c.v.z, 1e-12);
    }
    Vec3 v{9, 9, 9};
    // Null text is not an error: like blank text it gives the zero vector, and the result is the
    // caller's own pointer.
    EXPECT_EQ(TSdecodeVec3(&v, nullptr), &v);
    expect_vec(v, 0, 0, 0, 0);
}

}  // namespace
