/* 3-vectors, single-precision coordinate triples, 3x3 and 4x4 matrices and a symmetric eigen-solver.
 * Vectors are row vectors (a vector times a matrix); a 4x4 transform keeps its translation in row 3. */
#ifndef KVOR_TSVECTOR_H
#define KVOR_TSVECTOR_H

#include <math.h> /* sincos: sine and cosine of an angle in radians */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Point3 { double x, y, z; } Point3, Vec3, *Vec3P;
typedef struct Point4 { double x, y, z, w; } Point4;
typedef struct Mat3 { double e[3][3]; } Mat3;  /* row-major */
typedef struct Mat4 { double e[4][4]; } Mat4;  /* row-major */

/* Lengths, determinants and homogeneous coordinates below this count as zero. */
#define TS_VEC_EPSILON 1e-7

/* Unless noted, each function writes its result into its first argument and returns it;
 * outputs may be the same records as inputs. */
Vec3P TSfillVec3FromFloatArray(Vec3P v, const float *f);
float *TSfillFloatArrayFromVec3(float *f, const Vec3 *v);
Vec3P TSfillVec3FromFloatArrayDifference(Vec3P v, const float *a, const float *b); /* a - b */
float *TSsumFloatArrayVec3(float *out, const float *a, const Vec3 *v);               /* a + v */
double TSlenVec3(const Vec3 *v);
double TSdotprodVec3(const Vec3 *a, const Vec3 *b);
Vec3P TSsubtractVec3Vec3(Vec3P out, const Vec3 *a, const Vec3 *b); /* a - b */
Vec3P TSaddVec3Vec3(Vec3P out, const Vec3 *a, const Vec3 *b);      /* a + b */
Vec3P TSmultiplyVec3Vec3(Vec3P out, const Vec3 *a, const Vec3 *b); /* a x b */
Vec3P TSscaleVec3(Vec3P v, double factor);
/* Scales v to the length; v must not be the zero vector. */
Vec3P TSsetLengthVec3(Vec3P v, double length);
/* Scales v to length 1; null (v unchanged) when its length is below TS_VEC_EPSILON. */
Vec3P TSnormalizeVec3(Vec3P v);
/* The angle between a and b in degrees; unit set: both are unit vectors. */
double TSangleVec3(const Vec3 *a, const Vec3 *b, int unit);
/* The cosine of that angle, clamped to [-1, 1]. */
double TScosAngleVec3(const Vec3 *a, const Vec3 *b, int unit);
/* The unit normal of the plane through three points, (p2 - p1) x (p3 - p1); distance (when given)
 * receives normal . p1. 1, or 0 for collinear points. */
int TSgetNormalVector(const Vec3 *p1, const Vec3 *p2, const Vec3 *p3, Vec3P normal, double *distance);
/* The point v transformed by m; null (out unchanged) when its homogeneous coordinate is zero. */
Vec3P m4xv3(Vec3P out, const Mat4 *m, const Vec3 *v);
float *m4xfv3(float *out, const Mat4 *m, const float *v);
/* out = v times m. */
Vec3P TSmultiplyMat3Vec3(Vec3P out, const Mat3 *m, const Vec3 *v);
Mat3 *mat3add(Mat3 *a, const Mat3 *b);
Mat4 *mat4add(Mat4 *a, const Mat4 *b);
Mat3 *mat3scale(Mat3 *a, double factor);
/* a = factor times the identity. */
Mat3 *e3mat(Mat3 *a, double factor);
/* a[i][j] = u_i v_j. */
Mat3 *tensor3mat(Mat3 *a, const Vec3 *u, const Vec3 *v);
/* The matrix with x times a = v x x for every row vector x. */
Mat3 *cross3mat(Mat3 *a, const Vec3 *v);
/* The right-handed rotation by angle degrees about the axis through p1 with direction p1 - p2:
 * a point x goes to (x - p1) R + p1. Null (out unchanged) when p1 and p2 coincide. */
Mat4 *make_rotmat(Mat4 *out, const Vec3 *p1, const Vec3 *p2, double angle);
/* Prints the matrix to the standard output, a row per line. */
void mat4print(const Mat4 *m);
/* The nearest integer, halves away from zero. */
int irint(double x);
/* Eigenvalues (d) and eigenvectors (the columns of v) of the symmetric n x n matrix a (n <= 3),
 * by cyclic Jacobi rotations; the upper triangle of a is destroyed. The rotation count, or -1
 * without convergence in 50 sweeps. */
int jacobi(float a[][3], int n, float d[], float v[][3]);
/* Sorts the eigenvalues into descending order, moving the columns of v with them. */
void eigsrt(float d[], float v[][3], int n);
/* 1 when the segments (x1,y1)-(x2,y2) and (x3,y3)-(x4,y4) meet, end points included;
 * parallel or degenerate segments never do. */
int TSlineSegmentIntersection(double x1, double y1, double x2, double y2,
                              double x3, double y3, double x4, double y4);
/* 1 when a lies within percent of the mean magnitude of a and b around b. */
int TScheckDoubleEquality(double a, double b, double percent);
/* Decodes a vector text: an axis name ("x", "-y", "xz", "origin", ...), three numbers, or one number
 * for all three. A missing or blank text gives (0, 0, 0); a text of another form gives null. */
Vec3P TSdecodeVec3(Vec3P v, const char *text);

#ifdef __cplusplus
}
#endif

#endif
