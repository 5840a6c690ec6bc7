/* Canvas visitors: a procedure set that a canvas applies to a set of its items, one procedure per
 * item type, between a start procedure (which reads the visitor's options) and an end procedure.
 * Tk 8.6 has no visitor interface of its own; this small layer provides one on top of the canvas
 * widget command: an item is handed to its procedure as its type and coordinates, and the
 * coordinates the procedure leaves are written back. Visits are run by the command
 * "canvasvisit canvas visitor tagOrId ?option value ...?". */
#ifndef KVOR_CANVAS_VISITOR_H
#define KVOR_CANVAS_VISITOR_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One item under a visit: its id, type and coordinates (x, y pairs), changed in place. */
typedef struct Tk_VisitedItem {
    int id;
    const char *type;
    double *coords;
    int ncoords;
} Tk_VisitedItem;

typedef void *Tk_VisitorCanvas; /* the canvas's widget command name (const char *) */
typedef void *(Tk_VisitorStartProc)(Tcl_Interp *interp, Tk_VisitorCanvas canvas, int objc, Tcl_Obj *const objv[]);
typedef void(Tk_VisitorEndProc)(Tk_VisitorCanvas canvas, void *visitdata);
typedef int(Tk_VisitorItemProc)(ClientData visitordata, Tk_VisitorCanvas canvas, void *visitdata,
                                Tk_VisitedItem *item);

/* The visitor record: name, size of the record, flags, start and end, then one procedure per item
 * type in this order (null when the type is not visited). */
typedef struct Tk_VisitorType {
    const char *name;
    int size;
    int flags;
    Tk_VisitorStartProc *startProc;
    Tk_VisitorEndProc *endProc;
    Tk_VisitorItemProc *arcProc, *bitmapProc, *imageProc, *lineProc, *ovalProc, *polygonProc, *rectangleProc,
        *textProc, *windowProc, *stickerProc, *viewportProc, *barchartProc, *stripchartProc;
} Tk_VisitorType;

/* Registers the visitor for the interpreter (and the canvasvisit command); TCL_OK. */
int Tk_CreateCanvasVisitor(Tcl_Interp *interp, Tk_VisitorType *type);

#ifdef __cplusplus
}
#endif

#endif
