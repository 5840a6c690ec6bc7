// Vector and matrix helpers: 3-vectors, coordinate triples, 3x3 and 4x4 matrices, Jacobi eigen-solver.
#include "objects/tsvector.h"
#include "objects/tsstring.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace {

// Implements small linear algebra on double-precision vectors and matrices, with float versions
// for coordinate triples. The public functions are mostly thin layers over the local sub, cross,
// dot and transform helpers, and many build their result in local copies so that an output may
// overlap an input. make_rotmat combines the 3x3 builders into a 4x4 transform, which m4xv3 and
// m4xfv3 then apply to points. jacobi yields unsorted eigenvalues; eigsrt is the separate step
// that orders them. Lengths and divisors are tested against one shared epsilon where zero matters.
constexpr double kEps = TS_VEC_EPSILON;
// Radians per degree: multiply to go from degrees to radians, divide to go back.
constexpr double kDeg = std::numbers::pi / 180.0;

Vec3 sub(const Vec3 &a, const Vec3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(const Vec3 &a, const Vec3 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const Vec3 &a, const Vec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The transformed coordinates and the homogeneous part of a point; false when that part is zero.
bool transform(const Mat4 &m, const double in[3], double out[3]) {
    double r[3];
    for (int j = 0; j < 3; ++j) r[j] = in[0] * m.e[0][j] + in[1] * m.e[1][j] + in[2] * m.e[2][j] + m.e[3][j];
    // Column 3 of the matrix gives the homogeneous part. For a pure rotation and translation it is
    // 1, and the division below is skipped.
    double w = in[0] * m.e[0][3] + in[1] * m.e[1][3] + in[2] * m.e[2][3] + m.e[3][3];
    if (std::fabs(w) < kEps) return false;
    if (std::fabs(w - 1.0) >= kEps)
        for (double &c : r) c /= w;
    // Copied only on success, so a caller's output stays unchanged when the point has no finite
    // image.
    std::memcpy(out, r, sizeof r);
    return true;
}

}  // namespace

extern "C" {

Vec3P TSfillVec3FromFloatArray(Vec3P v, const float *f) {
    *v = {f[0], f[1], f[2]};
    return v;
}

float *TSfillFloatArrayFromVec3(float *f, const Vec3 *v) {
    f[0] = static_cast<float>(v->x);
    f[1] = static_cast<float>(v->y);
    f[2] = static_cast<float>(v->z);
    return f;
}

// The first operand is widened before subtracting, so the difference of two close coordinates is
// formed in double precision.
Vec3P TSfillVec3FromFloatArrayDifference(Vec3P v, const float *a, const float *b) {
    *v = {double(a[0]) - b[0], double(a[1]) - b[1], double(a[2]) - b[2]};
    return v;
}

float *TSsumFloatArrayVec3(float *out, const float *a, const Vec3 *v) {
    const Vec3 s = *v;
    out[0] = static_cast<float>(a[0] + s.x);
    out[1] = static_cast<float>(a[1] + s.y);
    out[2] = static_cast<float>(a[2] + s.z);
    return out;
}

double TSlenVec3(const Vec3 *v) { return std::sqrt(dot(*v, *v)); }

double TSdotprodVec3(const Vec3 *a, const Vec3 *b) { return dot(*a, *b); }

Vec3P TSsubtractVec3Vec3(Vec3P out, const Vec3 *a, const Vec3 *b) {
    *out = sub(*a, *b);
    return out;
}

Vec3P TSaddVec3Vec3(Vec3P out, const Vec3 *a, const Vec3 *b) {
    *out = {a->x + b->x, a->y + b->y, a->z + b->z};
    return out;
}

Vec3P TSmultiplyVec3Vec3(Vec3P out, const Vec3 *a, const Vec3 *b) {
    *out = cross(*a, *b);
    return out;
}

Vec3P TSscaleVec3(Vec3P v, double factor) {
    v->x *= factor;
    v->y *= factor;
    v->z *= factor;
    return v;
}

// For (3, 4, 0) and length 10 the factor is 10 / 5 = 2, giving (6, 8, 0). A negative length also
// reverses the direction.
Vec3P TSsetLengthVec3(Vec3P v, double length) { return TSscaleVec3(v, length / TSlenVec3(v)); }

Vec3P TSnormalizeVec3(Vec3P v) {
    double len = TSlenVec3(v);
    if (len < kEps) return nullptr;
    return TSscaleVec3(v, 1.0 / len);
}

double TScosAngleVec3(const Vec3 *a, const Vec3 *b, int unit) {
    double c = dot(*a, *b);
    if (!unit) c /= TSlenVec3(a) * TSlenVec3(b);
    // Rounding can push the quotient of parallel vectors slightly past 1, and acos would then
    // return NaN in TSangleVec3.
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    return c;
}

double TSangleVec3(const Vec3 *a, const Vec3 *b, int unit) {
    return std::acos(TScosAngleVec3(a, b, unit)) / kDeg;
}

int TSgetNormalVector(const Vec3 *p1, const Vec3 *p2, const Vec3 *p3, Vec3P normal, double *distance) {
    // The order of the points fixes the side the normal faces; swapping p2 and p3 reverses it.
    // Points (0,0,1), (1,0,1), (0,1,1) give normal (0,0,1) and distance 1.
    Vec3 n = cross(sub(*p2, *p1), sub(*p3, *p1));
    if (!TSnormalizeVec3(&n)) return 0;
    *normal = n;
    if (distance) *distance = dot(n, *p1);
    return 1;
}

Vec3P m4xv3(Vec3P out, const Mat4 *m, const Vec3 *v) {
    const double in[3] = {v->x, v->y, v->z};
    double r[3];
    if (!transform(*m, in, r)) return nullptr;
    *out = {r[0], r[1], r[2]};
    return out;
}

float *m4xfv3(float *out, const Mat4 *m, const float *v) {
    const double in[3] = {v[0], v[1], v[2]};
    double r[3];
    if (!transform(*m, in, r)) return nullptr;
    for (int j = 0; j < 3; ++j) out[j] = static_cast<float>(r[j]);
    return out;
}

Vec3P TSmultiplyMat3Vec3(Vec3P out, const Mat3 *m, const Vec3 *v) {
    const double in[3] = {v->x, v->y, v->z};
    double r[3];
    // Each column of m is combined with the row vector. Results collect in r, since writing
    // straight to out would spoil v when both are the same record.
    for (int j = 0; j < 3; ++j) r[j] = in[0] * m->e[0][j] + in[1] * m->e[1][j] + in[2] * m->e[2][j];
    *out = {r[0], r[1], r[2]};
    return out;
}

Mat3 *mat3add(Mat3 *a, const Mat3 *b) {
    // The copy lets a and b be the same matrix, which is then doubled.
    const Mat3 c = *b;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a->e[i][j] += c.e[i][j];
    return a;
}

Mat4 *mat4add(Mat4 *a, const Mat4 *b) {
    const Mat4 c = *b;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) a->e[i][j] += c.e[i][j];
    return a;
}

Mat3 *mat3scale(Mat3 *a, double factor) {
    for (auto &row : a->e)
        for (double &x : row) x *= factor;
    return a;
}

Mat3 *e3mat(Mat3 *a, double factor) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a->e[i][j] = i == j ? factor : 0.0;
    return a;
}

Mat3 *tensor3mat(Mat3 *a, const Vec3 *u, const Vec3 *v) {
    const double uu[3] = {u->x, u->y, u->z}, vv[3] = {v->x, v->y, v->z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a->e[i][j] = uu[i] * vv[j];
    return a;
}

Mat3 *cross3mat(Mat3 *a, const Vec3 *v) {
    const Vec3 w = *v;
    *a = Mat3{{{0.0, w.z, -w.y}, {-w.z, 0.0, w.x}, {w.y, -w.x, 0.0}}};
    return a;
}

Mat4 *make_rotmat(Mat4 *out, const Vec3 *p1, const Vec3 *p2, double angle) {
    Vec3 u = sub(*p1, *p2);
    if (!TSnormalizeVec3(&u)) return nullptr;
    const Vec3 origin = *p1;
    double c = std::cos(angle * kDeg), s = std::sin(angle * kDeg);
    Mat3 r, t;
    // Builds R = c I + (1 - c) u u + s K, where u u is the tensor product and K the cross matrix
    // of the unit axis. t is scratch space: each term is added to r before the next one overwrites
    // it.
    e3mat(&r, c);
    mat3add(&r, mat3scale(tensor3mat(&t, &u, &u), 1.0 - c));
    mat3add(&r, mat3scale(cross3mat(&t, &u), s));
    Vec3 moved;
    TSmultiplyMat3Vec3(&moved, &r, &origin);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out->e[i][j] = r.e[i][j];
        out->e[i][3] = 0.0;
    }
    // Row 3 holds p1 - p1 R, which makes p1 a fixed point. With p1 = (1,0,0), p2 = (1,0,-1) and 90
    // degrees it is (1,-1,0), so (2,0,0) turns to (0,2,0) and lands on (1,1,0).
    out->e[3][0] = origin.x - moved.x;
    out->e[3][1] = origin.y - moved.y;
    out->e[3][2] = origin.z - moved.z;
    out->e[3][3] = 1.0;
    return out;
}

void mat4print(const Mat4 *m) {
    for (const auto &row : m->e)
        for (int j = 0; j < 4; ++j) std::printf("%.4f%c", row[j], j == 3 ? '\n' : ' ');
}

// Values beyond the int range give its nearest end, not a value of the undefined conversion.
int irint(double x) {
    // Half is added away from zero before truncating: 2.5 gives 3 and -2.5 gives -3. NaN becomes 0
    // below.
    double r = x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    if (std::isnan(r)) return 0;
    if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(r);
}

// Each rotation zeroes one element above the diagonal, and sweeps repeat until the sum of those
// elements is below the epsilon. For [[2,1],[1,2]] one rotation with t = 1 gives d = (1, 3) and
// columns (0.707, -0.707) and (0.707, 0.707). A diagonal matrix returns 0 with v as the identity.
int jacobi(float a[][3], int n, float d[], float v[][3]) {
    if (n < 1 || n > 3) return -1;
    float b[3], z[3];
    for (int p = 0; p < n; ++p) {
        for (int q = 0; q < n; ++q) v[p][q] = p == q ? 1.0f : 0.0f;
        // b keeps the diagonal from the start of a sweep and z sums the changes made during it,
        // while d holds the running values that the rotations use.
        b[p] = d[p] = a[p][p];
        z[p] = 0.0f;
    }
    // True when adding g to |x| changes it by less than the tolerance.
    auto negligible = [](float x, float g) { return (std::fabs(x) + g) - std::fabs(x) < kEps; };
    int nrot = 0;
    for (int sweep = 1; sweep <= 50; ++sweep) {
        double sm = 0.0;
        for (int p = 0; p < n - 1; ++p)
            for (int q = p + 1; q < n; ++q) sm += std::fabs(a[p][q]);
        if (sm < kEps) return nrot;
        // The first three sweeps rotate only larger elements: with n = 3 and sm = 0.9 the
        // threshold is 0.2 * 0.9 / 9 = 0.02. Later sweeps take any nonzero element.
        float tresh = sweep < 4 ? static_cast<float>(0.2 * sm / (n * n)) : 0.0f;
        for (int p = 0; p < n - 1; ++p) {
            for (int q = p + 1; q < n; ++q) {
                float g = 100.0f * std::fabs(a[p][q]);
                // After four sweeps, an element too small to affect either diagonal value is set
                // to zero without the cost of a rotation.
                if (sweep > 4 && negligible(d[p], g) && negligible(d[q], g)) {
                    a[p][q] = 0.0f;
                } else if (std::fabs(a[p][q]) > tresh) {
                    float h = d[q] - d[p];
                    float t;
                    if (negligible(h, g)) {
                        // When h dominates, the tangent is close to a[p][q] / h, which avoids
                        // squaring a very large theta.
                        t = a[p][q] / h;
                    } else {
                        float theta = 0.5f * h / a[p][q];
                        // The smaller root of t * t + 2 * theta * t - 1 = 0, which keeps the
                        // rotation within 45 degrees and helps convergence.
                        t = 1.0f / (std::fabs(theta) + std::sqrt(1.0f + theta * theta));
                        if (theta < 0.0f) t = -t;
                    }
                    float c = 1.0f / std::sqrt(1.0f + t * t), s = t * c, tau = s / (1.0f + c);
                    h = t * a[p][q];
                    z[p] -= h;
                    z[q] += h;
                    d[p] -= h;
                    d[q] += h;
                    a[p][q] = 0.0f;
                    auto rotate = [s, tau](float &x, float &y) {
                        float gx = x, hy = y;
                        x = gx - s * (hy + gx * tau);
                        y = hy + s * (gx - hy * tau);
                    };
                    // The three stretches together visit the other elements of rows and columns p
                    // and q while keeping the row index below the column index, so the lower
                    // triangle is never touched.
                    for (int j = 0; j < p; ++j) rotate(a[j][p], a[j][q]);
                    for (int j = p + 1; j < q; ++j) rotate(a[p][j], a[j][q]);
                    for (int j = q + 1; j < n; ++j) rotate(a[p][j], a[q][j]);
                    // v collects the same rotations, so its columns end up as the eigenvectors
                    // matching d.
                    for (int j = 0; j < n; ++j) rotate(v[j][p], v[j][q]);
                    ++nrot;
                }
            }
        }
        for (int p = 0; p < n; ++p) {
            // Rebuilding d from the sweep's starting values and summed changes limits the rounding
            // error gathered by many small updates.
            b[p] += z[p];
            d[p] = b[p];
            z[p] = 0.0f;
        }
    }
    return -1;
}

void eigsrt(float d[], float v[][3], int n) {
    if (n > 3) return;  // v has three columns
    // Selection sort: each pass moves the largest remaining value to position i. Running it on d =
    // (1, 3) gives (3, 1) with both columns of v exchanged.
    for (int i = 0; i < n - 1; ++i) {
        int k = i;
        float p = d[i];
        for (int j = i + 1; j < n; ++j)
            if (d[j] >= p) p = d[k = j];
        if (k != i) {
            d[k] = d[i];
            d[i] = p;
            for (int j = 0; j < n; ++j) std::swap(v[j][i], v[j][k]);
        }
    }
}

int TSlineSegmentIntersection(double x1, double y1, double x2, double y2,
                              double x3, double y3, double x4, double y4) {
    // The cross product of the two directions, zero for parallel segments and for one of no
    // length.
    double d = (y4 - y3) * (x2 - x1) - (y2 - y1) * (x4 - x3);
    if (std::fabs(d) < kEps) return 0;
    // ua and ub are the fractions along each segment at which the lines cross; both must lie in
    // [0, 1]. For (0,0)-(2,2) and (0,2)-(2,0), d is -8 and both are 0.5, so the result is 1.
    double ua = ((x4 - x3) * (y1 - y3) - (y4 - y3) * (x1 - x3)) / d;
    double ub = ((x2 - x1) * (y1 - y3) - (y2 - y1) * (x1 - x3)) / d;
    return ua >= 0.0 && ua <= 1.0 && ub >= 0.0 && ub <= 1.0;
}

int TScheckDoubleEquality(double a, double b, double percent) {
    // For 102 and 100 at 5 percent the tolerance is 0.05 * 202 / 2 = 5.05. Values of opposite sign
    // cancel in the sum, so 1 and -1 get a tolerance of 0.
    double tol = percent / 100.0 * std::fabs(a + b) / 2.0;
    return b - tol <= a && a <= b + tol;
}

Vec3P TSdecodeVec3(Vec3P v, const char *text) {
    *v = {0.0, 0.0, 0.0};
    if (!text) return v;
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) return v;
    while (*p && std::strchr(" \t\n\r\v,:;", *p)) ++p;
    if (*p == '{' || *p == '[' || *p == '(') {
        ++p;
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    }
    // Kept from before the sign is skipped: "-1 2 3" matches no axis name and is then read from
    // here with its minus.
    const char *numbers = p;  // a minus sign here also belongs to the first number
    double sign = 1.0;
    if (*p == '-') {
        sign = -1.0;
        ++p;
    }
    // Each component of a diagonal axis is the root of one half, so the vector has length 1: "-xy"
    // gives about (-0.707, -0.707, 0).
    const double h = sign * std::sqrt(0.5);
    struct Axis { const char *name; Vec3 value; };
    const Axis axes[] = {
        {"x", {sign, 0, 0}}, {"y", {0, sign, 0}}, {"z", {0, 0, sign}},
        {"xy", {h, h, 0}},   {"xz", {h, 0, h}},   {"yz", {0, h, h}},
        {"o", {0, 0, 0}},    {"origin", {0, 0, 0}},
    };
    for (const Axis &axis : axes)
        if (strlazycmp(p, axis.name) == 0) {
            *v = axis.value;
            return v;
        }
    double x, y, z;
    // The count of converted numbers decides the form. Two numbers, as in "1 2", are refused with
    // null, and v is then left at (0, 0, 0).
    switch (std::sscanf(numbers, "%lf%lf%lf", &x, &y, &z)) {
    case 3: *v = {x, y, z}; return v;
    case 1: *v = {x, x, x}; return v;
    default: return nullptr;
    }
}

}  // extern "C"
