// Canvas items of the structure drawing: the coordinate transform, item creation through the
// canvas's own widget command, the text, rectangle and oval builders, and the bitmaps that the
// drawing defines in every display interpreter.
#ifdef KVOR_WITH_TK

#include <cstdio>
#include <cstring>

#include "tkdraw_internal.h"
#include "tsattach.h"

namespace kvor::tkdraw {

namespace {

Tcl_Obj *str(const std::string &s) { return Tcl_NewStringObj(s.data(), (int)s.size()); }

// Evaluates the words as one command without substitution; the result stays in the interpreter.
int evalWords(Tcl_Interp *ip, std::vector<Tcl_Obj *> &words) {
    for (Tcl_Obj *o : words) Tcl_IncrRefCount(o);
    int rc = Tcl_EvalObjv(ip, (int)words.size(), words.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj *o : words) Tcl_DecrRefCount(o);
    return rc;
}

// Runs a query of the canvas (bbox, find, type, itemcget) and returns its result object (held)
// without touching the interpreter result the caller has.
Tcl_Obj *query(Tcl_Interp *ip, const std::string &canvas, std::initializer_list<std::string> words) {
    Tcl_Obj *saved = Tcl_GetObjResult(ip);
    Tcl_IncrRefCount(saved);
    std::vector<Tcl_Obj *> v{str(canvas)};
    for (const std::string &w : words) v.push_back(str(w));
    Tcl_Obj *out = nullptr;
    if (evalWords(ip, v) == TCL_OK) {
        out = Tcl_GetObjResult(ip);
        Tcl_IncrRefCount(out);
    }
    Tcl_SetObjResult(ip, saved);
    Tcl_DecrRefCount(saved);
    return out;
}

}  // namespace

bool Canvas::open(Tcl_Interp *interp, const char *window) {
    ip = interp;
    name = window;
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, window, &info)) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "illegal window \"", window, "\"", nullptr);
        return false;
    }
    Tk_Window main = Tk_MainWindow(interp);
    tkwin = main && window[0] == '.' ? Tk_NameToWindow(interp, window, main) : nullptr;
    if (!tkwin) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "illegal window \"", window, "\"", nullptr);
        return false;
    }
    height = 0.0;
    if (Tcl_Obj *sr = query(ip, name, {"cget", "-scrollregion"})) {
        Tcl_Obj **e;
        int n, top, bottom;
        if (Tcl_ListObjGetElements(nullptr, sr, &n, &e) == TCL_OK && n == 4 &&
            Tk_GetPixels(nullptr, tkwin, Tcl_GetString(e[1]), &top) == TCL_OK &&
            Tk_GetPixels(nullptr, tkwin, Tcl_GetString(e[3]), &bottom) == TCL_OK)
            height = (double)bottom - (double)top;
        Tcl_DecrRefCount(sr);
    }
    return true;
}

void Canvas::transform(double scale, double xoff, double yoff, double x, double y, double &cx, double &cy) const {
    cx = x * scale + xoff;
    cy = height - y * scale + yoff;
}

long Canvas::create(const char *type, const std::vector<double> &coords, const Options &options, const char *tags) {
    // The tag list is checked before the item is made, so that a malformed one leaves nothing.
    Tcl_Obj *taglist = nullptr;
    if (!blank(tags)) {
        int n;
        const char **elems;
        if (Tcl_SplitList(ip, tags, &n, &elems) != TCL_OK) return -1;
        Tcl_Free((char *)elems);
        taglist = Tcl_NewStringObj(tags, -1);
    }
    std::vector<Tcl_Obj *> w{str(name), Tcl_NewStringObj("create", 6), Tcl_NewStringObj(type, -1)};
    for (double c : coords) w.push_back(Tcl_NewDoubleObj(c));
    for (const auto &[opt, value] : options) {
        w.push_back(str(opt));
        w.push_back(str(value));
    }
    w.push_back(Tcl_NewStringObj("-state", 6));
    w.push_back(Tcl_NewStringObj(selectable ? "normal" : "disabled", -1));
    if (taglist) {
        w.push_back(Tcl_NewStringObj("-tags", 5));
        w.push_back(taglist);
    }
    if (evalWords(ip, w) != TCL_OK) return -1;
    long id = -1;
    if (Tcl_GetLongFromObj(ip, Tcl_GetObjResult(ip), &id) != TCL_OK) return -1;
    Tcl_ResetResult(ip);
    return id;
}

bool Canvas::bbox(long id, double box[4]) const {
    Tcl_Obj *r = query(ip, name, {"bbox", std::to_string(id)});
    if (!r) return false;
    Tcl_Obj **e;
    int n;
    bool ok = Tcl_ListObjGetElements(nullptr, r, &n, &e) == TCL_OK && n == 4;
    for (int i = 0; ok && i < 4; ++i) ok = Tcl_GetDoubleFromObj(nullptr, e[i], &box[i]) == TCL_OK;
    Tcl_DecrRefCount(r);
    return ok;
}

std::vector<long> Canvas::withTag(const std::string &tag) const {
    std::vector<long> ids;
    Tcl_Obj *r = query(ip, name, {"find", "withtag", tag});
    if (!r) return ids;
    Tcl_Obj **e;
    int n;
    if (Tcl_ListObjGetElements(nullptr, r, &n, &e) == TCL_OK)
        for (int i = 0; i < n; ++i) {
            long id;
            if (Tcl_GetLongFromObj(nullptr, e[i], &id) == TCL_OK) ids.push_back(id);
        }
    Tcl_DecrRefCount(r);
    return ids;
}

std::string Canvas::itemType(long id) const {
    Tcl_Obj *r = query(ip, name, {"type", std::to_string(id)});
    std::string s = r ? Tcl_GetString(r) : "";
    if (r) Tcl_DecrRefCount(r);
    return s;
}

std::string Canvas::itemText(long id) const {
    Tcl_Obj *r = query(ip, name, {"itemcget", std::to_string(id), "-text"});
    std::string s = r ? Tcl_GetString(r) : "";
    if (r) Tcl_DecrRefCount(r);
    return s;
}

EnsP startDrawingCommand(Tcl_Interp *ip, int argc, const char **argv, const char *usage, Canvas &cv) {
    Tcl_ResetResult(ip);
    if (argc < 4 || argc > 999) {
        Tcl_AppendResult(ip, "wrong #args: should be \"", argv[0], " ", usage, nullptr);
        return nullptr;
    }
    if (!cv.open(ip, argv[1])) return nullptr;
    return TSdecodeEnsHandle(ip, argv[2]);
}

long canvasText(Canvas &cv, double x, double y, const char *text, const char *anchor, const char *colour,
                const char *activecolour, const char *font, const char *tags, unsigned flags) {
    Options o{{"-text", text ? text : ""}, {"-anchor", anchor}, {"-justify", "left"}, {"-font", font ? font : ""}};
    const std::string fill = colour ? colour : "";
    o.push_back({"-fill", fill});
    o.push_back({"-disabledfill", fill});
    o.push_back({"-activefill", activecolour && *activecolour ? activecolour : fill});
    if (flags & kAtomLight) {
        o.push_back({"-stipple", "gray25"});
        o.push_back({"-activestipple", "gray50"});
        o.push_back({"-disabledstipple", "gray50"});
    } else if (flags & kAtomGreyed) {
        o.push_back({"-stipple", "gray50"});
        o.push_back({"-activestipple", "gray50"});
        o.push_back({"-disabledstipple", "gray50"});
    }
    return cv.create("text", {x, y}, o, tags);
}

long canvasRectangle(Canvas &cv, double x1, double y1, double x2, double y2, const char *fill, const char *outline,
                     const char *activeoutline, const char *tags) {
    Options o{{"-outline", outline ? outline : ""}};
    if (!blank(fill)) o.push_back({"-fill", fill});
    if (!blank(activeoutline)) o.push_back({"-activeoutline", activeoutline});
    // Coordinates with 7 significant digits, as the drawing has always placed its boxes.
    auto r7 = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.7g", v);
        return std::strtod(buf, nullptr);
    };
    return cv.create("rectangle", {r7(x1), r7(y1), r7(x2), r7(y2)}, o, tags);
}

long canvasCircle(Canvas &cv, double x1, double y1, double x2, double y2, const char *fill, const char *outline,
                  const char *tags) {
    Options o{{"-outline", outline ? outline : ""}};
    if (!blank(fill)) o.push_back({"-fill", fill});
    return cv.create("oval", {x1, y1, x2, y2}, o, tags);
}

}  // namespace kvor::tkdraw

namespace {

struct Bitmap {
    const char *name;
    int width, height;
    std::vector<unsigned char> bits;
};

std::vector<unsigned char> repeatRows(std::initializer_list<std::initializer_list<unsigned char>> rows, int count) {
    std::vector<unsigned char> out;
    while ((int)out.size() < count)
        for (const auto &row : rows)
            for (unsigned char b : row) out.push_back(b);
    out.resize(count);
    return out;
}

const std::vector<Bitmap> &bitmaps() {
    static const std::vector<Bitmap> all = {
        {"wedge_horz", 16, 16, repeatRows({{0xff, 0xff}, {0xff, 0xff}, {0, 0}, {0, 0}}, 32)},
        {"wedge_vert", 16, 16, repeatRows({{0x33, 0x33}}, 32)},
        {"wedge_ldiag", 16, 16, repeatRows({{0x33, 0x33}, {0x99, 0x99}, {0xcc, 0xcc}, {0x66, 0x66}}, 32)},
        {"wedge_rdiag", 16, 16, repeatRows({{0xcc, 0xcc}, {0x99, 0x99}, {0x33, 0x33}, {0x66, 0x66}}, 32)},
        {"circle", 5, 5, {0x0e, 0x11, 0x11, 0x11, 0x0e}},
        {"cross", 5, 5, {0x11, 0x0a, 0x04, 0x0a, 0x11}},
        {"square", 7, 7, {0x7f, 0x71, 0x71, 0x71, 0x71, 0x71, 0x7f}},
        {"target", 32, 32,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x0f, 0x00, 0x00, 0x0e, 0x70, 0x00, 0x00, 0x01, 0x80, 0x00,
          0xc0, 0x00, 0x00, 0x03, 0x20, 0x00, 0x00, 0x04, 0x10, 0xe0, 0x07, 0x08, 0x10, 0x18, 0x18, 0x08,
          0x08, 0x04, 0x20, 0x10, 0x04, 0x02, 0x40, 0x20, 0x04, 0xc1, 0x83, 0x20, 0x84, 0x30, 0x0c, 0x21,
          0x82, 0x08, 0x10, 0x41, 0x42, 0x08, 0x10, 0x42, 0x42, 0x04, 0x20, 0x42, 0x42, 0x04, 0x20, 0x42,
          0x42, 0x04, 0x20, 0x42, 0x42, 0x04, 0x20, 0x42, 0x42, 0x08, 0x10, 0x42, 0x82, 0x08, 0x10, 0x41,
          0x84, 0x30, 0x0c, 0x21, 0x04, 0xc1, 0x83, 0x20, 0x04, 0x02, 0x40, 0x20, 0x08, 0x04, 0x20, 0x10,
          0x10, 0x18, 0x18, 0x08, 0x10, 0xe0, 0x07, 0x08, 0x20, 0x00, 0x00, 0x04, 0xc0, 0x00, 0x00, 0x03,
          0x00, 0x01, 0x80, 0x00, 0x00, 0x0e, 0x70, 0x00, 0x00, 0xf0, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"p", 6, 8, {0x1f, 0x33, 0x33, 0x33, 0x1f, 0x03, 0x03, 0x03}},
    };
    return all;
}

}  // namespace

extern "C" {

int TSdefineTKBitmaps(Tcl_Interp *interp) {
    // Tk's registry is per process and refuses a second definition: define each name once.
    static bool defined = false;
    if (defined) return TCL_OK;
    defined = true;
    for (const Bitmap &b : bitmaps()) {
        if (Tk_DefineBitmap(interp, b.name, (const char *)b.bits.data(), b.width, b.height) != TCL_OK)
            Tcl_ResetResult(interp);
    }
    return TCL_OK;
}

}  // extern "C"

#endif  // KVOR_WITH_TK
