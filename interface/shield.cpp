// Line shielding: cutting a bond line at the edge of an atom label's box, the shield command of
// both builds and, with Tk, its canvas form. Also the vector helpers of the bond drawing.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tsattach.h"
#include "tsinterface.h"
#ifdef KVOR_WITH_TK
#include "tkdraw_internal.h"
#endif

namespace {

// Differences up to this size count as none: a box narrower or lower than it cuts nothing, and an
// end counts as moved only when its cut point lies further away than this.
constexpr double kEps = 1e-4;

// Gives -1 below the range, 1 above it and 0 inside or on a bound, so lo must not exceed hi. The
// product of two codes is 1 just when both values lie beyond the same bound.
int position(double v, double lo, double hi) { return v < lo ? -1 : v > hi ? 1 : 0; }

// The point where the segment, seen from the end with codes cx, cy, meets the box's edges; both
// formulas measured from P1.
void cutPoint(double x1, double y1, double x2, double y2, int cx, int cy, double bx1, double by1, double bx2,
              double by2, double &qx, double &qy) {
    // The vertical edge is tried first; if the height found there is outside the box, c becomes
    // nonzero and the horizontal edge replaces the point. With box 0 0 10 10 and segment 5 5 to 20
    // 5, the right end has cx 1, so qx is 10, qy is 5, c is 0 and the cut is 10 5. With both codes
    // 0 the caller's starting values stay.
    int c = cy;
    if (cx) {
        qx = cx < 0 ? bx1 : bx2;
        qy = y1 + (qx - x1) * (y2 - y1) / (x2 - x1);
        c = position(qy, by1, by2);
    }
    if (c) {
        qy = c < 0 ? by1 : by2;
        qx = x1 + (qy - y1) * (x2 - x1) / (y2 - y1);
    }
}

std::string formatResult(double x1, double y1, double x2, double y2) {
    std::string out;
    for (double v : {x1, y1, x2, y2}) {
        char buf[TCL_DOUBLE_SPACE];
        Tcl_PrintDouble(nullptr, v, buf);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

}  // namespace

extern "C" {

int TSshieldLine(double *x1, double *y1, double *x2, double *y2, double bx1, double by1, double bx2, double by2) {
    if (std::fabs(bx1 - bx2) < kEps || std::fabs(by1 - by2) < kEps) return 0;
    const int cx1 = position(*x1, bx1, bx2), cx2 = position(*x2, bx1, bx2);
    const int cy1 = position(*y1, by1, by2), cy2 = position(*y2, by1, by2);
    // Both ends beyond the same side cannot touch the box. Turning them away here also keeps
    // cutPoint from dividing by zero.
    if (cx1 * cx2 == 1 || cy1 * cy2 == 1) return 1;
    // A line wholly inside collapses to 0 0 0 0. Later boxes leave it so, because its two ends
    // then share the same codes.
    if (!cx1 && !cx2 && !cy1 && !cy2) {
        *x1 = *y1 = *x2 = *y2 = 0.0;
        return 0;
    }
    double q1x = *x1, q1y = *y1, q2x = *x2, q2y = *y2;
    cutPoint(*x1, *y1, *x2, *y2, cx1, cy1, bx1, by1, bx2, by2, q1x, q1y);
    cutPoint(*x1, *y1, *x2, *y2, cx2, cy2, bx1, by1, bx2, by2, q2x, q2y);
    const bool moved1 = std::fabs(q1x - *x1) > kEps || std::fabs(q1y - *y1) > kEps;
    const bool moved2 = std::fabs(q2x - *x2) > kEps || std::fabs(q2y - *y2) > kEps;
    // Both ends are outside, so the box would leave two pieces. Only one can be returned: the
    // longer, measured by squared distance from each end to its own cut point.
    if (moved1 && moved2) {
        const double d1 = (*x1 - q1x) * (*x1 - q1x) + (*y1 - q1y) * (*y1 - q1y);
        const double d2 = (*x2 - q2x) * (*x2 - q2x) + (*y2 - q2y) * (*y2 - q2y);
        if (d1 < d2) {
            *x1 = q2x, *y1 = q2y;
        } else {
            *x2 = q1x, *y2 = q1y;
        }
        return 1;
    }
    // Only the first end is outside, so the second is pulled back to the edge.
    if (moved1) {
        *x2 = q1x, *y2 = q1y;
        return 1;
    }
    if (moved2) {
        *x1 = q2x, *y1 = q2y;
        return 1;
    }
    return 0;
}

void TSshiftVector(double *x1, double *y1, double *x2, double *y2, double d) {
    // The normal (dy, -dx) is scaled to length d: 0 0 to 10 0 with d 2 becomes 0 -2 to 10 -2. A
    // negative d shifts to the other side, and a line without length stays put.
    const double dx = *x2 - *x1, dy = *y2 - *y1, len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0.0) return;
    const double nx = dy / len * d, ny = -dx / len * d;
    *x1 += nx, *y1 += ny, *x2 += nx, *y2 += ny;
}

void TSshortenVector(double *x1, double *y1, double *x2, double *y2, double percent) {
    // The percentage is taken off at both ends, so 10 leaves the middle 80 percent and 50 shrinks
    // the line to its midpoint.
    const double dx = (*x2 - *x1) * percent / 100.0, dy = (*y2 - *y1) * percent / 100.0;
    *x1 += dx, *y1 += dy, *x2 -= dx, *y2 -= dy;
}

const char *TSwedgePixmapName(double x1, double y1, double x2, double y2) {
    const double dx = x1 - x2, dy = y1 - y2;
    if (std::fabs(dx) < 1e-7) return "wedge_horz";
    if (std::fabs(dy) < 1e-7) return "wedge_vert";
    // Slopes within a factor of two of 45 degrees get a diagonal name, picked by whether dx and dy
    // share a sign: 3 and 2 give 1.5 and wedge_ldiag. The returned texts are literals, not to be
    // freed.
    const double r = std::fabs(dx / dy);
    if (r >= 0.5 && r <= 2.0) return dx * dy > 0 ? "wedge_ldiag" : "wedge_rdiag";
    return std::fabs(dx) < std::fabs(dy) ? "wedge_horz" : "wedge_vert";
}

int Tcl_ShieldCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 5) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " x1 y1 x2 y2 ?boxcoordinates?...", nullptr);
        return TCL_ERROR;
    }
    double c[4];
    for (int i = 0; i < 4; ++i)
        if (Tcl_ExprDouble(interp, argv[i + 1], &c[i]) != TCL_OK) return TCL_ERROR;
    for (int i = 5; i < argc; ++i) {
        double b[4];
        if (std::sscanf(argv[i], "%lf%lf%lf%lf", &b[0], &b[1], &b[2], &b[3]) < 4) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "malformed box coordinates \"", argv[i], "\"", nullptr);
            return TCL_ERROR;
        }
        // Each box cuts what the boxes before it left, so the order of the arguments can matter.
        TSshieldLine(&c[0], &c[1], &c[2], &c[3], b[0], b[1], b[2], b[3]);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(formatResult(c[0], c[1], c[2], c[3]).c_str(), -1));
    return TCL_OK;
}

#ifdef KVOR_WITH_TK
int Tcl_CShieldCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    double c[4];
    Tcl_ResetResult(interp);
    // The line comes as one list of four numbers, as two pairs, or as four separate expressions;
    // the argument count decides which.
    if (argc == 4) {
        if (std::sscanf(argv[3], "%lf%lf%lf%lf", &c[0], &c[1], &c[2], &c[3]) < 4) {
            Tcl_AppendResult(interp, "malformed coordinate list \"", argv[3], "\"", nullptr);
            return TCL_ERROR;
        }
    } else if (argc == 5) {
        for (int i = 0; i < 2; ++i)
            if (std::sscanf(argv[3 + i], "%lf%lf", &c[2 * i], &c[2 * i + 1]) < 2) {
                Tcl_AppendResult(interp, "malformed coordinate pair \"", argv[3 + i], "\"", nullptr);
                return TCL_ERROR;
            }
    } else if (argc == 7) {
        for (int i = 0; i < 4; ++i)
            if (Tcl_ExprDouble(interp, argv[3 + i], &c[i]) != TCL_OK) return TCL_ERROR;
    } else {
        Tcl_AppendResult(interp, "wrong #args: should be \"", argv[0], " window taglist coordinate_list", nullptr);
        return TCL_ERROR;
    }
    kvor::tkdraw::Canvas cv;
    if (!cv.open(interp, argv[1])) return TCL_ERROR;
    int ntags;
    const char **tags;
    if (Tcl_SplitList(interp, argv[2], &ntags, &tags) != TCL_OK) return TCL_ERROR;
    for (int t = 0; t < ntags; ++t)
        for (long id : cv.withTag(tags[t])) {
            double b[4];
            // Items for which no bounding box is obtained are passed over.
            if (cv.bbox(id, b)) TSshieldLine(&c[0], &c[1], &c[2], &c[3], b[0], b[1], b[2], b[3]);
        }
    // Tcl_SplitList puts the pointers and the strings in one block, so one call frees both.
    Tcl_Free((char *)tags);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(formatResult(c[0], c[1], c[2], c[3]).c_str(), -1));
    return TCL_OK;
}
#endif

}  // extern "C"
