/* Building structure drawings straight into a Tk canvas's own records: the coordinate transform,
 * item creation without evaluating the canvas's widget command, tags, the text, rectangle and
 * oval builders, shared colour references and the tag search used for shielding. Display build. */
#ifndef KVOR_TSTKCANVAS_H
#define KVOR_TSTKCANVAS_H

#include <tk.h>

#ifdef __cplusplus
extern "C" {
#endif

struct TkCanvas;

/* A walk over the items of a canvas that carry one tag (or the id or "all"), in display-list order. */
typedef struct TSCanvasSearch {
    struct TkCanvas *canvas;
    Tk_Item *current;
    Tk_Uid tag;   /* the tag, or null for an id or "all" */
    long id;      /* the id searched for, -1 for a tag, 0 for "all" */
} TSCanvasSearch;

/* The canvas record behind a canvas widget's path name; null with a message in the interpreter when
 * the name is no canvas. */
struct TkCanvas *TSgetCanvasRecord(Tcl_Interp *interp, const char *pathname);
/* cx = x*scale + xoff; cy = H - y*scale + yoff, H the height of the canvas's scroll region (0 without one). */
void TSscaleCanvasCoords(struct TkCanvas *canvas, double scale, double xoff, double yoff, double x, double y,
                         double *cx, double *cy);
/* The canvas item type of that name (looked up once and kept); null when there is none. */
Tk_ItemType *TSfindCanvasTypePtr(const char *name);
/* A new item of the type, linked after the canvas's last item. With options (count words: the
 * coordinates, then option-value pairs) the type configures it; without, the caller fills it. New
 * items are normal when selectable, else disabled. Null when the type is unknown or its
 * configuration failed (the interpreter holds the reason). */
Tk_Item *TScanvasObject(Tcl_Interp *interp, struct TkCanvas *canvas, const char *type, int count,
                        const char *const *options, int selectable);
/* Sets the item's tags from a Tcl list: 0 (nothing to do for a null or blank text); 1 when the list is
 * malformed, after the item has been removed from the canvas and destroyed (the interpreter result
 * holds the list parser's message). */
int TSsetItemTags(Tcl_Interp *interp, struct TkCanvas *canvas, Tk_Item *item, const char *tags);
/* Text, rectangle and oval builders; the new item, or null when its type or tags failed. The atom
 * flags of a text choose its stipples (0x200 light, 0x100 greyed). */
Tk_Item *TScanvasText(Tcl_Interp *interp, struct TkCanvas *canvas, double x, double y, const char *text,
                      Tk_Anchor anchor, XColor *colour, XColor *activecolour, Tk_Font font, const char *tags,
                      unsigned flags, int selectable);
Tk_Item *TScanvasRectangle(Tcl_Interp *interp, struct TkCanvas *canvas, double x1, double y1, double x2, double y2,
                           const char *fill, const char *outline, const char *activeoutline, const char *tags,
                           int selectable);
Tk_Item *TScanvasCircle(Tcl_Interp *interp, struct TkCanvas *canvas, double x1, double y1, double x2, double y2,
                        const char *fill, const char *outline, const char *tags, int selectable);
/* Adds n references to a colour that n slots of a directly filled item will each release. */
void TSincrColorRefcount(XColor *colour, int n);
/* The first item that carries the tag (an id in decimal or "all" too), null when none; the next
 * ones come from TSsearchNextItem. */
Tk_Item *TSsearchFirstItem(struct TkCanvas *canvas, const char *tag, TSCanvasSearch *search);
Tk_Item *TSsearchNextItem(TSCanvasSearch *search);

#ifdef __cplusplus
}
#endif

#endif
