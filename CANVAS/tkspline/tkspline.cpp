// Tkspline: the canvas smoothing method "spline". A line or polygon of 3k+1 points is drawn as k
// cubic Bezier segments that share their end points, the points between them being control
// points; other point counts get Tk's default Bezier smoothing.
#include <tcl.h>
#include <tk.h>

#include <cstdio>

// Tk's Bezier helpers (exported by libtk, declared in its private headers).
extern "C" {
int TkMakeBezierCurve(Tk_Canvas canvas, double *pointPtr, int numPoints, int numSteps, XPoint xPoints[],
                      double dblPoints[]);
void TkMakeBezierPostscript(Tcl_Interp *interp, Tk_Canvas canvas, double *pointPtr, int numPoints);
void TkBezierScreenPoints(Tk_Canvas canvas, double control[], int numSteps, XPoint *xPointPtr);
void TkBezierPoints(double control[], int numSteps, double *coordPtr);
}

namespace {

bool isSplineCount(int n) { return n >= 4 && (n - 1) % 3 == 0; }

}  // namespace

extern "C" {

int SplineCurve(Tk_Canvas canvas, double *pointPtr, int numPoints, int numSteps, XPoint xPoints[], double dblPoints[]) {
    if (!isSplineCount(numPoints)) return TkMakeBezierCurve(canvas, pointPtr, numPoints, numSteps, xPoints, dblPoints);
    const int segments = (numPoints - 1) / 3;
    if (!pointPtr) return numSteps * segments + 1;
    if (xPoints) Tk_CanvasDrawableCoords(canvas, pointPtr[0], pointPtr[1], &xPoints[0].x, &xPoints[0].y);
    if (dblPoints) {
        dblPoints[0] = pointPtr[0];
        dblPoints[1] = pointPtr[1];
    }
    for (int s = 0; s < segments; ++s) {
        double *control = pointPtr + 6 * s;
        if (xPoints) TkBezierScreenPoints(canvas, control, numSteps, xPoints + 1 + s * numSteps);
        if (dblPoints) TkBezierPoints(control, numSteps, dblPoints + 2 * (1 + s * numSteps));
    }
    return 1 + numSteps * segments;
}

void SplineCurvePostscript(Tcl_Interp *interp, Tk_Canvas canvas, double *pointPtr, int numPoints, int) {
    if (!isSplineCount(numPoints)) {
        TkMakeBezierPostscript(interp, canvas, pointPtr, numPoints);
        return;
    }
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.15g %.15g moveto\n", pointPtr[0], Tk_CanvasPsY(canvas, pointPtr[1]));
    Tcl_AppendResult(interp, buf, nullptr);
    for (int i = 1; i + 2 < numPoints; i += 3) {
        const double *p = pointPtr + 2 * i;
        std::snprintf(buf, sizeof buf, "%.15g %.15g %.15g %.15g %.15g %.15g curveto\n", p[0],
                      Tk_CanvasPsY(canvas, p[1]), p[2], Tk_CanvasPsY(canvas, p[3]), p[4], Tk_CanvasPsY(canvas, p[5]));
        Tcl_AppendResult(interp, buf, nullptr);
    }
}

static Tk_SmoothMethod splineSmoothMethod = {"spline", SplineCurve, SplineCurvePostscript};

int Tkspline_Init(Tcl_Interp *interp) {
    if (!Tcl_PkgRequire(interp, "Tk", "8", 0)) return TCL_ERROR;
    Tk_CreateSmoothMethod(interp, &splineSmoothMethod);
    return Tcl_PkgProvide(interp, "Tkspline", "0.1");
}

int Tkspline_SafeInit(Tcl_Interp *interp) { return Tkspline_Init(interp); }

}  // extern "C"
