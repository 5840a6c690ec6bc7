// Visrotate: the canvas visitor "rotate", which turns the coordinates of canvas items about a
// centre point by an angle (degrees; canvas coordinates, y downwards).
#include <tcl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "visitor.h"

namespace {

struct Rotation {
    double angle = 0.0, xcenter = 0.0, ycenter = 0.0, c = 1.0, s = 0.0;
};

}  // namespace

extern "C" {

void Transform(const Rotation *r, double *x, double *y) {
    const double dx = *x - r->xcenter, dy = *y - r->ycenter;
    *x = r->xcenter + dx * r->c + dy * r->s;
    *y = r->ycenter + dy * r->c - dx * r->s;
}

void Transform2(const Rotation *r, double *x1, double *y1, double *x2, double *y2) {
    const double h = (*x1 + *x2) / 2 - r->xcenter, v = (*y1 + *y2) / 2 - r->ycenter;
    const double dx = (h * r->c + v * r->s) - h, dy = (v * r->c - h * r->s) - v;
    *x1 += dx, *x2 += dx, *y1 += dy, *y2 += dy;
}

static void *RotateStart(Tcl_Interp *interp, Tk_VisitorCanvas, int objc, Tcl_Obj *const objv[]) {
    Rotation *r = (Rotation *)std::calloc(1, sizeof(Rotation));
    Tcl_ResetResult(interp);
    if (!r) {
        Tcl_AppendResult(interp, "Cannot allocate enough memory for visit rotate command", nullptr);
        return nullptr;
    }
    for (int i = 0; i < objc; i += 2) {
        const char *word = Tcl_GetString(objv[i]);
        const size_t len = std::strlen(word);
        double *slot = nullptr;
        const char *names[] = {"-angle", "-xcenter", "-ycenter"};
        double *slots[] = {&r->angle, &r->xcenter, &r->ycenter};
        for (int k = 0; k < 3 && !slot; ++k)
            if (len > 0 && !std::strncmp(word, names[k], len)) slot = slots[k];
        if (!slot || i + 1 >= objc) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "bad option \"", word, "\": must be -angle, -xcenter, or -ycenter", nullptr);
            std::free(r);
            return nullptr;
        }
        if (Tcl_GetDoubleFromObj(nullptr, objv[i + 1], slot) != TCL_OK) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "bad value \"", Tcl_GetString(objv[i + 1]), "\" for option \"", word, "\"",
                             nullptr);
            std::free(r);
            return nullptr;
        }
    }
    r->c = std::cos(r->angle * M_PI / 180.0);
    r->s = std::sin(r->angle * M_PI / 180.0);
    return r;
}

static void RotateEnd(Tk_VisitorCanvas, void *data) { std::free(data); }

// Lines and polygons: every point (Tk recomputes a line's arrowheads from its new points).
static int RotatePoints(ClientData, Tk_VisitorCanvas, void *data, Tk_VisitedItem *item) {
    for (int i = 0; i + 1 < item->ncoords; i += 2) Transform((Rotation *)data, &item->coords[i], &item->coords[i + 1]);
    return 0;
}
// Texts, images, bitmaps and windows: the anchor point; arcs: both corners as points.
static int RotateAnchor(ClientData cd, Tk_VisitorCanvas c, void *data, Tk_VisitedItem *item) {
    return RotatePoints(cd, c, data, item);
}
// Rectangles, ovals and the box-shaped types: the box moves with its centre.
static int RotateRectOval(ClientData, Tk_VisitorCanvas, void *data, Tk_VisitedItem *item) {
    if (item->ncoords >= 4)
        Transform2((Rotation *)data, &item->coords[0], &item->coords[1], &item->coords[2], &item->coords[3]);
    return 0;
}

static Tk_VisitorType tkRotateType = {
    "rotate",       sizeof(Tk_VisitorType), 1,
    RotateStart,    RotateEnd,
    RotateAnchor /* arc */, RotateAnchor /* bitmap */, RotateAnchor /* image */, RotatePoints /* line */,
    RotateRectOval /* oval */, RotatePoints /* polygon */, RotateRectOval /* rectangle */, RotateAnchor /* text */,
    RotateAnchor /* window */, RotateRectOval /* sticker */, RotateRectOval /* viewport */,
    RotateRectOval /* barchart */, RotateRectOval /* stripchart */};

int Visrotate_Init(Tcl_Interp *interp) {
    if (!Tcl_PkgRequire(interp, "Tk", "8", 0)) return TCL_ERROR;
    if (Tcl_PkgProvide(interp, "Visrotate", "1.2") != TCL_OK) return TCL_ERROR;
    return Tk_CreateCanvasVisitor(interp, &tkRotateType);
}

int Visrotate_SafeInit(Tcl_Interp *interp) { return Visrotate_Init(interp); }

}  // extern "C"
