// vec: 3D vector arithmetic on vectors written as text and the best-fit plane through points;
// lineintersect: whether two 2D line segments meet.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"

namespace {

// Parses vectors from command words, computes with them and returns the numbers as text with six
// decimals. A vec call finds its operation in a table, then passes through two switches: the first
// finishes the operations that have their own argument counts, the second those that take exactly
// two vectors. Errors leave a message in the interpreter and return TCL_ERROR. The plane operation
// works on a covariance matrix in single precision, and the segment test is a separate command
// with plain coordinates.
enum class Op { Make, Add, Subtract, Scale, Midpoint, Dot, Rad, Angle, Cross, Norm, Len, Plane };

// With prefix set, word is the shortest accepted form: "sub" also takes "subtract", and "prod"
// takes "product". Without it the whole word must match.
struct Sub {
    const char *word;
    bool prefix;  // any word that begins with it
    Op op;
};

// Tested in this order.
constexpr Sub kSubs[] = {
    {"make", false, Op::Make},     {"add", false, Op::Add},       {"sub", true, Op::Subtract},
    {"sca", true, Op::Scale},      {"mid", true, Op::Midpoint},   {"dot", true, Op::Dot},
    {"rad", false, Op::Rad},       {"angle", false, Op::Angle},   {"deg", false, Op::Angle},
    {"prod", true, Op::Cross},     {"cross", true, Op::Cross},    {"norm", true, Op::Norm},
    {"unit", true, Op::Norm},      {"len", true, Op::Len},        {"plane", false, Op::Plane},
};

bool decode(Tcl_Interp *interp, const char *word, Vec3 *v) {
    if (TSdecodeVec3(v, word)) return true;
    Tcl_AppendResult(interp, "illegal vector \"", word, "\"", nullptr);
    return false;
}

int vectorResult(Tcl_Interp *interp, const Vec3 &v) {
    // The largest double printed with %f has 309 digits, and sign, point and six decimals bring it
    // to 317 characters, so 330 for each number leaves room for the spaces and the terminator.
    char buf[3 * 330];
    std::snprintf(buf, sizeof buf, "%f %f %f", v.x, v.y, v.z);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(buf, -1));
    return TCL_OK;
}

int scalarResult(Tcl_Interp *interp, double d) {
    char buf[330];
    std::snprintf(buf, sizeof buf, "%f", d);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(buf, -1));
    return TCL_OK;
}

// Reads argv[1], so it may be called only once a subcommand is known to be present; tail brings
// its own leading space.
int usage(Tcl_Interp *interp, const char **argv, const char *tail) {
    Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " ", argv[1], tail, "\"", nullptr);
    return TCL_ERROR;
}

// Two unit vectors spanning the plane that fits the points best: the principal axes of the
// points' covariance with the two largest eigenvalues.
int plane(Tcl_Interp *interp, int n, const char **words) {
    // One point has no spread, and the division by n - 1 below would be a division by zero.
    if (n < 2) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("a plane needs at least two vectors", -1));
        return TCL_ERROR;
    }
    std::vector<Vec3> pts(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (!decode(interp, words[i], &pts[static_cast<size_t>(i)])) return TCL_ERROR;
    float c[3] = {0, 0, 0};
    for (const Vec3 &p : pts) {
        c[0] += static_cast<float>(p.x);
        c[1] += static_cast<float>(p.y);
        c[2] += static_cast<float>(p.z);
    }
    for (float &x : c) x /= static_cast<float>(n);
    float cov[3][3] = {};
    for (const Vec3 &p : pts) {
        // Measuring from the centroid lets the plane lie away from the origin; the result gives
        // its directions, not its position.
        const float d[3] = {static_cast<float>(p.x) - c[0], static_cast<float>(p.y) - c[1],
                            static_cast<float>(p.z) - c[2]};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) cov[i][j] += d[i] * d[j];
    }
    // The divisor scales the eigenvalues but leaves the eigenvectors alone. For the points 0 0 0,
    // 2 0 0 and 0 2 0 the x variance is 2.667 / 2 = 1.333 and the z variance is 0, so z is the
    // direction left out of the result.
    for (auto &row : cov)
        for (float &x : row) x /= static_cast<float>(n - 1);
    float eig[3], vecs[3][3];
    if (jacobi(cov, 3, eig, vecs) < 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("jacobi eigenvector computation failed", -1));
        return TCL_ERROR;
    }
    // The eigenvectors are the columns of vecs, so the output below reads columns 0 and 1, which
    // must hold the largest eigenvalues by then.
    eigsrt(eig, vecs, 3);
    char buf[6 * 64];
    std::snprintf(buf, sizeof buf, "{%f %f %f} {%f %f %f}", vecs[0][0], vecs[1][0], vecs[2][0], vecs[0][1],
                  vecs[1][1], vecs[2][1]);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(buf, -1));
    return TCL_OK;
}

}  // namespace

extern "C" {

int Tcl_VecCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 2) {
        Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " subcmd ?args?\"", nullptr);
        return TCL_ERROR;
    }
    const char *word = argv[1];
    const Sub *sub = nullptr;
    for (const Sub &s : kSubs) {
        if (s.prefix ? std::strncmp(word, s.word, std::strlen(s.word)) == 0 : std::strcmp(word, s.word) == 0) {
            sub = &s;
            break;
        }
    }
    if (!sub) {
        Tcl_AppendResult(interp, "bad option \"", word,
                         "\": should be add, angle, cross, deg, dot, len, make, norm, plane, product, rad, scale, "
                         "shift, subtract or unit",
                         nullptr);
        return TCL_ERROR;
    }
    const int nargs = argc - 2;
    const char **args = argv + 2;
    Vec3 a, b;
    switch (sub->op) {
    case Op::Make: {
        if (nargs != 1 && nargs != 3) return usage(interp, argv, " arg ?arg2 arg3?");
        if (nargs == 1) return decode(interp, args[0], &a) ? vectorResult(interp, a) : TCL_ERROR;
        // Joining the three numbers into one list lets the same decoder serve both forms. An error
        // message quotes the joined text, so it is freed only after decode returns.
        char *joined = Tcl_Merge(3, args);
        const bool ok = decode(interp, joined, &a);
        Tcl_Free(joined);
        return ok ? vectorResult(interp, a) : TCL_ERROR;
    }
    case Op::Scale: {
        if (nargs != 2) return usage(interp, argv, " v factor");
        double factor;
        // The factor is a Tcl expression, so "2*3" scales by 6. It is not evaluated when the
        // vector is illegal.
        if (!decode(interp, args[0], &a) || Tcl_ExprDouble(interp, args[1], &factor) != TCL_OK) return TCL_ERROR;
        return vectorResult(interp, *TSscaleVec3(&a, factor));
    }
    case Op::Norm:
    case Op::Len:
        if (nargs != 1) return usage(interp, argv, " v");
        if (!decode(interp, args[0], &a)) return TCL_ERROR;
        if (sub->op == Op::Len) return scalarResult(interp, TSlenVec3(&a));
        TSnormalizeVec3(&a);  // a vector too short for a direction stays as it is
        return vectorResult(interp, a);
    case Op::Plane:
        if (nargs < 1) return usage(interp, argv, " vecs");
        return plane(interp, nargs, args);
    // The remaining operations take two vectors, so their count check and decoding are done once
    // below.
    default: break;
    }
    if (nargs != 2) return usage(interp, argv, " v1 v2");
    if (!decode(interp, args[0], &a) || !decode(interp, args[1], &b)) return TCL_ERROR;
    switch (sub->op) {
    case Op::Add: return vectorResult(interp, *TSaddVec3Vec3(&a, &a, &b));
    case Op::Subtract: return vectorResult(interp, *TSsubtractVec3Vec3(&a, &a, &b));
    // The sum is halved: 0 0 0 and 2 4 6 give 1 2 3.
    case Op::Midpoint: return vectorResult(interp, *TSscaleVec3(TSaddVec3Vec3(&a, &a, &b), 0.5));
    case Op::Dot: return scalarResult(interp, TSdotprodVec3(&a, &b));
    case Op::Cross: return vectorResult(interp, *TSmultiplyVec3Vec3(&a, &a, &b));
    case Op::Rad:
    case Op::Angle: {
        // A vector this short has no usable direction, so it is refused before the angle is
        // computed.
        if (TSlenVec3(&a) < TS_VEC_EPSILON || TSlenVec3(&b) < TS_VEC_EPSILON) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("no angle with a vector of length zero", -1));
            return TCL_ERROR;
        }
        const double deg = TSangleVec3(&a, &b, 0);
        // The angle is handled in degrees and converted for rad alone: 90 becomes 1.570796.
        return scalarResult(interp, sub->op == Op::Rad ? deg * M_PI / 180.0 : deg);
    }
    default: return TCL_ERROR;
    }
}

int Tcl_LineIntersectCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc != 9) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("wrong #arguments: lineintersect x1 y1 x2 y2 x3 y3 x4 y4", -1));
        return TCL_ERROR;
    }
    double c[8];
    for (int i = 0; i < 8; ++i)
        if (Tcl_GetDouble(interp, argv[i + 1], &c[i]) != TCL_OK) return TCL_ERROR;
    // The first four coordinates are the end points of one segment, the last four those of the
    // other.
    const int meet = TSlineSegmentIntersection(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(meet ? "1" : "0", -1));
    return TCL_OK;
}

}  // extern "C"
