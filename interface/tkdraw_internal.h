// Shared pieces of the structure drawing on Tk canvases (atoms, bonds, shielding): the canvas a
// command draws on, items built in the canvas's own records, and the small vector helpers of the
// bond drawing. Display build only.
#ifndef KVOR_TKDRAW_INTERNAL_H
#define KVOR_TKDRAW_INTERNAL_H

#ifdef KVOR_WITH_TK

#include <tk.h>

#include <string>
#include <utility>
#include <vector>

#include "tsinterface.h"
#include "tstkcanvas.h"

namespace kvor::tkdraw {

// Atom display bits of A_FLAGS and bond display bits of B_FLAGS read or written here.
constexpr unsigned kAtomBoxed = 0x4, kAtomGreyed = 0x100, kAtomLight = 0x200, kAtomCircled = 0x1000;
constexpr unsigned kAtomNode = 0x8000000, kAtomSymbol = 0x10000000;
constexpr unsigned kBondBold = 0x1, kBondDotted = 0x2, kBondDashed = 0x4, kBondLowArrow = 0x8,
                   kBondHighArrow = 0x10, kBondLowWedge = 0x20, kBondHighWedge = 0x40, kBondSlash = 0x80,
                   kBondSplit = 0x100, kBondLowParallel = 0x200, kBondHighParallel = 0x400, kBondRight = 0x800,
                   kBondLeft = 0x1000, kBondPlot = 0x2000, kBondWavy = 0x4000, kBondCircle = 0x8000,
                   kBondSquare = 0x10000, kBondCross = 0x20000, kBondHighlight = 0x2000000,
                   kBondVertex = 0x40000000;

using Options = std::vector<std::pair<std::string, std::string>>;

// The canvas a drawing command works on: its widget command, window, the height of its scroll
// region (for the coordinate transform) and the state given to new items.
struct Canvas {
    Tcl_Interp *ip = nullptr;
    std::string name;
    TkCanvas *rec = nullptr;
    Tk_Window tkwin = nullptr;
    double height = 0.0;
    bool selectable = true;

    // Checks that name is a command and finds its window; false with the error message set.
    bool open(Tcl_Interp *interp, const char *window);
    void transform(double scale, double xoff, double yoff, double x, double y, double &cx, double &cy) const;
    // A new item: its id, or -1 with the interpreter result holding the reason (an unknown type,
    // a bad option or a malformed tag list; nothing stays on the canvas then).
    long create(const char *type, const std::vector<double> &coords, const Options &options, const char *tags);
    bool bbox(long id, double box[4]) const;
    // The ids of the items that carry the tag, in display-list order.
    std::vector<long> withTag(const std::string &tag) const;
    std::string itemType(long id) const;
    std::string itemText(long id) const;
};

// The common start of plotatom and plotbond (words: window enshandle label ?option value?...):
// the word count (usage names the words after the command), the canvas and the ensemble; null
// with the error set.
EnsP startDrawingCommand(Tcl_Interp *ip, int argc, const char **argv, const char *usage, Canvas &cv);

// A text item (the atom flags choose its stipples); -1 when its tags failed.
long canvasText(Canvas &cv, double x, double y, const char *text, const char *anchor, const char *colour,
                const char *activecolour, const char *font, const char *tags, unsigned flags);
long canvasRectangle(Canvas &cv, double x1, double y1, double x2, double y2, const char *fill, const char *outline,
                     const char *activeoutline, const char *tags);
long canvasCircle(Canvas &cv, double x1, double y1, double x2, double y2, const char *fill, const char *outline,
                  const char *tags);

// The value of an object in the access record's slot, or null when the object has no such slot.
inline PropValueP slotValue(const void *obj, const PropAccess &pac) {
    const ChemobjP o = (ChemobjP)obj;
    return (pac.slot >= 0 && pac.slot < o->pvslot_alloc) ? &o->pval[pac.slot] : nullptr;
}
inline long slotLong(const void *obj, const PropAccess &pac) {
    PropValueP v = slotValue(obj, pac);
    return v ? v->l : 0;
}
// Whether a 2D coordinate value is set (not the magic value of atoms without coordinates).
inline bool hasXY(PropValueP v) { return v && !(v->fp.fp_x == 123456.0f && v->fp.fp_y == 123456.0f); }

// The option record of one drawing command, configured from its table by Tk's option machinery
// (every option not given takes its default) and released at the end of the call.
template <class Record>
struct ConfiguredOptions {
    Tk_ConfigSpec *specs;
    Record o{};
    Display *display = nullptr;
    bool done = false;
    explicit ConfiguredOptions(Tk_ConfigSpec *table) : specs(table) {}
    int configure(Tcl_Interp *ip, Tk_Window tkwin, int argc, const char **argv) {
        display = Tk_Display(tkwin);
        if (Tk_ConfigureWidget(ip, tkwin, specs, argc, argv, (char *)&o, 0) != TCL_OK) return TCL_ERROR;
        done = true;
        return TCL_OK;
    }
    ~ConfiguredOptions() {
        if (done) Tk_FreeOptions(specs, (char *)&o, display, 0);
    }
    ConfiguredOptions(const ConfiguredOptions &) = delete;
    ConfiguredOptions &operator=(const ConfiguredOptions &) = delete;
};

// Looks the names up in a shared object; false with the error "function symbol ... in <what>
// library not found" for the first one missing.
bool lookupSymbols(Tcl_Interp *ip, void *handle, const char *const *names, size_t n, void **slots, const char *what);

inline bool blank(const char *s) {
    if (!s) return true;
    for (; *s; ++s)
        if (!(*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v')) return false;
    return true;
}

}  // namespace kvor::tkdraw

#endif  // KVOR_WITH_TK
#endif
