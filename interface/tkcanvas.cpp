// Canvas items of the structure drawing, built straight into the canvas's own records: the
// coordinate transform, item creation without evaluating the widget command, tags, the text,
// rectangle and oval builders, shared colour references, the tag search used for shielding, and
// the bitmaps that the drawing defines in every display interpreter.
#ifdef KVOR_WITH_TK

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <tkInt.h>
#include <tkCanvas.h>
#include <tkColor.h>

#include "tkdraw_internal.h"
#include "tsattach.h"

namespace {

// The widget procedure that every canvas's command shares, found once from a probe canvas; it tells
// a canvas's command from any other (a frame may even carry the class name "Canvas").
Tcl_ObjCmdProc *canvasWidgetProc(Tcl_Interp *ip) {
    // Kept for the whole process. It stays null when there is no main window or the probe fails,
    // so a later call tries again.
    static Tcl_ObjCmdProc *proc = nullptr;
    if (proc) return proc;
    Tk_Window main = Tk_MainWindow(ip);
    if (!main) return nullptr;
    // Creating and destroying the probe overwrites the interpreter's result, so the old one is
    // held by a reference and put back, even when the canvas command fails.
    Tcl_Obj *saved = Tcl_GetObjResult(ip);
    Tcl_IncrRefCount(saved);
    const char *probe = ".__kvor_canvas_probe";
    if (Tcl_VarEval(ip, "canvas ", probe, nullptr) == TCL_OK) {
        Tcl_CmdInfo info;
        if (Tcl_GetCommandInfo(ip, probe, &info)) proc = info.objProc;
        Tcl_VarEval(ip, "destroy ", probe, nullptr);
    }
    Tcl_SetObjResult(ip, saved);
    Tcl_DecrRefCount(saved);
    return proc;
}

// Unlinks a new item again and frees it (its configuration or tags failed).
void discardItem(TkCanvas *c, Tk_Item *item, bool configured) {
    // The id table, both neighbours, the ends of the display list and the cached item pointers
    // must let go of the item before it is freed, or a later search would follow a dangling
    // pointer.
    if (Tcl_HashEntry *e = Tcl_FindHashEntry(&c->idTable, (char *)(intptr_t)item->id)) Tcl_DeleteHashEntry(e);
    if (item->prevPtr) item->prevPtr->nextPtr = item->nextPtr;
    else if (c->firstItemPtr == item) c->firstItemPtr = item->nextPtr;
    if (item->nextPtr) item->nextPtr->prevPtr = item->prevPtr;
    if (c->lastItemPtr == item) c->lastItemPtr = item->prevPtr;
    if (c->hotPtr == item) c->hotPtr = nullptr, c->hotPrevPtr = nullptr;
    if (c->hotPrevPtr == item) c->hotPrevPtr = nullptr;
    if (c->currentItemPtr == item) c->currentItemPtr = nullptr;
    // The redraw reads the bounds in the item header and deleteProc needs a fully created item, so
    // both come before the memory is freed.
    if (configured) {
        Tk_CanvasEventuallyRedraw((Tk_Canvas)c, item->x1, item->y1, item->x2, item->y2);
        item->typePtr->deleteProc((Tk_Canvas)c, item, Tk_Display(c->tkwin));
    }
    // Tags lie inside the item until they outgrow staticTagSpace, so only a separate block is
    // freed here.
    if (item->tagPtr != item->staticTagSpace) ckfree(item->tagPtr);
    ckfree(item);
    c->flags |= REPICK_NEEDED;
}

// Null, empty and white-space strings all count as blank; callers use this to leave out an option
// or to skip tagging.
bool blankText(const char *s) {
    if (!s) return true;
    for (; *s; ++s)
        if (!std::strchr(" \t\n\r\v", *s)) return false;
    return true;
}

// One text item from names of its colours and font.
Tk_Item *textItem(Tcl_Interp *ip, TkCanvas *c, double x, double y, const char *text, const char *anchor,
                  const char *colour, const char *active, const char *font, const char *tags, unsigned flags,
                  int selectable) {
    // Seventeen significant digits bring a double back unchanged, and the longest form, such as
    // -1.2345678901234567e-308, takes 24 characters. The buffers must outlive w, which only points
    // to them.
    char cx[32], cy[32];
    std::snprintf(cx, sizeof cx, "%.17g", x);
    std::snprintf(cy, sizeof cy, "%.17g", y);
    const char *fill = colour ? colour : "";
    // Without an active colour the text keeps its fill under the pointer. The fill is repeated for
    // the disabled state, so an item that is not selectable keeps its colour.
    const char *act = active && *active ? active : fill;
    std::vector<const char *> w{cx, cy, "-text", text ? text : "", "-anchor", anchor, "-justify", "left",
                                "-font", font ? font : "", "-fill", fill, "-disabledfill", fill, "-activefill", act};
    const char *normal = nullptr, *other = nullptr;
    // kAtomLight wins when both flags are set: gray25 normally, gray50 when active or disabled.
    // kAtomGreyed alone gives gray50 in all three states, and with neither flag no stipple is
    // passed.
    if (flags & kvor::tkdraw::kAtomLight) normal = "gray25", other = "gray50";
    else if (flags & kvor::tkdraw::kAtomGreyed) normal = other = "gray50";
    if (normal) w.insert(w.end(), {"-stipple", normal, "-activestipple", other, "-disabledstipple", other});
    Tk_Item *item = TScanvasObject(ip, c, "text", (int)w.size(), w.data(), selectable);
    // When TSsetItemTags fails it has already freed the item, so the pointer must not be used
    // again.
    if (!item || TSsetItemTags(ip, c, item, tags)) return nullptr;
    return item;
}

// Builds both rectangles and ovals. numfmt decides how precisely the corners are passed:
// 123.456789 becomes 123.4568 with "%.7g" and stays 123.456789 with "%f".
Tk_Item *shapeItem(Tcl_Interp *ip, TkCanvas *c, const char *type, const char *numfmt, const double xy[4],
                   const char *fill, const char *outline, const char *activeoutline, const char *tags,
                   int selectable) {
    char num[4][40];
    std::vector<const char *> w;
    for (int i = 0; i < 4; ++i) {
        std::snprintf(num[i], sizeof num[i], numfmt, xy[i]);
        w.push_back(num[i]);
    }
    // The outline is passed even when empty, because leaving it out would give Tk's default black
    // border. A blank fill can be left out, since these items are unfilled by default.
    w.insert(w.end(), {"-outline", outline ? outline : ""});
    if (!blankText(fill)) w.insert(w.end(), {"-fill", fill});
    if (activeoutline && !blankText(activeoutline)) w.insert(w.end(), {"-activeoutline", activeoutline});
    Tk_Item *item = TScanvasObject(ip, c, type, (int)w.size(), w.data(), selectable);
    if (!item || TSsetItemTags(ip, c, item, tags)) return nullptr;
    return item;
}

// An id of 0 matches every item, a positive id matches that item's number, and a negative one
// turns to the tags. Tags are compared by address, which works because Tk_GetUid returns one
// address for equal strings.
bool matches(const TSCanvasSearch &s, const Tk_Item *item) {
    if (s.id == 0) return true;
    if (s.id > 0) return item->id == s.id;
    for (int i = 0; i < item->numTags; ++i)
        if (item->tagPtr[i] == s.tag) return true;
    return false;
}

}  // namespace

extern "C" {

// The client data of a command is a TkCanvas only when its object procedure is the canvas one, so
// that comparison has to come before the cast. Any other name leaves the "illegal window" message
// and gives null.
TkCanvas *TSgetCanvasRecord(Tcl_Interp *interp, const char *pathname) {
    Tcl_CmdInfo info;
    Tcl_ObjCmdProc *proc = canvasWidgetProc(interp);
    if (!pathname || !Tcl_GetCommandInfo(interp, pathname, &info) || !proc || info.objProc != proc) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "illegal window \"", pathname ? pathname : "", "\"", nullptr);
        return nullptr;
    }
    auto *c = static_cast<TkCanvas *>(info.objClientData);
    if (!c || !c->tkwin) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "illegal window \"", pathname, "\"", nullptr);
        return nullptr;
    }
    return c;
}

// Drawing y grows upwards and canvas y downwards, so y is subtracted from the scroll region's
// height. With scrollY1 0, scrollY2 400, scale 2, xoff 5 and yoff 10, the point (50, 50) lands at
// cx 105 and cy 400 - 100 + 10 = 310. Without a scroll region the height is 0 and cy is yoff - y *
// scale.
void TSscaleCanvasCoords(TkCanvas *canvas, double scale, double xoff, double yoff, double x, double y, double *cx,
                         double *cy) {
    const double h = canvas && canvas->regionString ? (double)canvas->scrollY2 - (double)canvas->scrollY1 : 0.0;
    *cx = x * scale + xoff;
    *cy = h - y * scale + yoff;
}

// Names must match exactly, without abbreviations. A type once found is answered from the map
// instead of walking Tk's list again.
Tk_ItemType *TSfindCanvasTypePtr(const char *name) {
    static std::map<std::string, Tk_ItemType *> known;
    if (!name) return nullptr;
    if (auto it = known.find(name); it != known.end()) return it->second;
    for (Tk_ItemType *t = Tk_GetItemTypes(); t; t = t->nextPtr)
        if (std::strcmp(t->name, name) == 0) return known[name] = t;
    return nullptr;  // not kept: the list fills when the first canvas is made
}

// Allocates the item, lets its type configure it, and only then links it, so a failed
// configuration leaves no trace in the display list. The options hold the coordinates first and
// the option words after them, and count covers both. With null options createProc is skipped and
// an item with a zeroed body is linked. A linked item belongs to the canvas.
Tk_Item *TScanvasObject(Tcl_Interp *interp, TkCanvas *canvas, const char *type, int count, const char *const *options,
                        int selectable) {
    Tk_ItemType *t = TSfindCanvasTypePtr(type);
    if (!t || !canvas) {
        if (interp) Tcl_AppendResult(interp, "unknown or ambiguous item type \"", type ? type : "", "\"", nullptr);
        return nullptr;
    }
    // itemSize covers the type's whole record, which begins with the common Tk_Item header filled
    // in below.
    auto *item = static_cast<Tk_Item *>((void *)ckalloc(t->itemSize));
    std::memset(item, 0, t->itemSize);
    item->id = canvas->nextId++;
    item->tagPtr = item->staticTagSpace;
    item->tagSpace = TK_TAG_SPACE;
    item->numTags = 0;
    item->typePtr = t;
    // The state is set before createProc runs, so the item is configured in it. A disabled item
    // does not react to the pointer.
    item->state = selectable ? TK_STATE_NORMAL : TK_STATE_DISABLED;
    item->redraw_flags = 0;
    if (options) {
        std::vector<Tcl_Obj *> objv;
        objv.reserve(count);
        for (int i = 0; i < count; ++i) {
            objv.push_back(Tcl_NewStringObj(options[i], -1));
            Tcl_IncrRefCount(objv.back());
        }
        const int rc = t->createProc(interp, (Tk_Canvas)canvas, item, count, objv.data());
        for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
        if (rc != TCL_OK) {
            // By Tk's convention createProc has released its own resources when it fails, so only
            // the raw block remains. The id was the last one handed out and can be given back.
            ckfree(item);
            canvas->nextId--;
            return nullptr;
        }
    }
    int isNew = 0;
    Tcl_HashEntry *e = Tcl_CreateHashEntry(&canvas->idTable, (char *)(intptr_t)item->id, &isNew);
    Tcl_SetHashValue(e, item);
    // The item joins the end of the display list, which Tk draws last, so it appears above the
    // earlier items. The hot pair keeps the item together with its predecessor.
    item->prevPtr = canvas->lastItemPtr;
    item->nextPtr = nullptr;
    canvas->hotPtr = item;
    canvas->hotPrevPtr = canvas->lastItemPtr;
    if (canvas->lastItemPtr) canvas->lastItemPtr->nextPtr = item;
    else canvas->firstItemPtr = item;
    canvas->lastItemPtr = item;
    canvas->flags |= REPICK_NEEDED;
    if (options) {
        item->redraw_flags |= FORCE_REDRAW;
        Tk_CanvasEventuallyRedraw((Tk_Canvas)canvas, item->x1, item->y1, item->x2, item->y2);
    }
    return item;
}

// Returns 0 on success, also for blank tags, which leave the item as it is. A malformed list
// returns 1 after unlinking and freeing the item, so the caller must drop its pointer. The new
// tags replace earlier ones, and duplicates are kept.
int TSsetItemTags(Tcl_Interp *interp, TkCanvas *canvas, Tk_Item *item, const char *tags) {
    if (blankText(tags)) return 0;
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(interp, tags, &n, &words) != TCL_OK) {
        discardItem(canvas, item, true);
        return 1;
    }
    // The item has built-in room for TK_TAG_SPACE tags; a longer list moves to a block of exactly
    // n entries, and a previous separate block is freed.
    if (n > item->tagSpace) {
        auto *space = reinterpret_cast<Tk_Uid *>(ckalloc(n * sizeof(Tk_Uid)));
        if (item->tagPtr != item->staticTagSpace) ckfree(item->tagPtr);
        item->tagPtr = space;
        item->tagSpace = n;
    }
    // Tk_GetUid gives permanent strings, so the tags stay valid after words is freed, and the
    // search can compare them by address.
    for (int i = 0; i < n; ++i) item->tagPtr[i] = Tk_GetUid(words[i]);
    item->numTags = n;
    Tcl_Free((char *)words);
    return 0;
}

// The anchor, colours and font are turned back into names because textItem passes everything to
// the item type as words. A null active colour falls back to the normal one, and a null font
// becomes an empty name.
Tk_Item *TScanvasText(Tcl_Interp *interp, TkCanvas *canvas, double x, double y, const char *text, Tk_Anchor anchor,
                      XColor *colour, XColor *activecolour, Tk_Font font, const char *tags, unsigned flags,
                      int selectable) {
    return textItem(interp, canvas, x, y, text, Tk_NameOfAnchor(anchor), colour ? Tk_NameOfColor(colour) : "",
                    activecolour ? Tk_NameOfColor(activecolour) : nullptr, font ? Tk_NameOfFont(font) : "", tags,
                    flags, selectable);
}

Tk_Item *TScanvasRectangle(Tcl_Interp *interp, TkCanvas *canvas, double x1, double y1, double x2, double y2,
                           const char *fill, const char *outline, const char *activeoutline, const char *tags,
                           int selectable) {
    const double xy[4] = {x1, y1, x2, y2};
    return shapeItem(interp, canvas, "rectangle", "%.7g", xy, fill, outline, activeoutline, tags, selectable);
}

// The coordinates are opposite corners of the enclosing box, so only equal sides give a true
// circle.
Tk_Item *TScanvasCircle(Tcl_Interp *interp, TkCanvas *canvas, double x1, double y1, double x2, double y2,
                        const char *fill, const char *outline, const char *tags, int selectable) {
    const double xy[4] = {x1, y1, x2, y2};
    return shapeItem(interp, canvas, "oval", "%f", xy, fill, outline, nullptr, tags, selectable);
}

// Raises the count as n further Tk_GetColor calls would, each to be matched by a Tk_FreeColor. The
// cast relies on XColor being the first member of TkColor, so the colour must have come from Tk. A
// null colour or an n below 1 changes nothing.
void TSincrColorRefcount(XColor *colour, int n) {
    if (colour && n > 0) reinterpret_cast<TkColor *>(colour)->resourceRefCount += n;
}

// The search record is filled before the arguments are checked, so a following TSsearchNextItem
// ends at once when canvas or tag is null.
Tk_Item *TSsearchFirstItem(TkCanvas *canvas, const char *tag, TSCanvasSearch *search) {
    search->canvas = canvas;
    search->current = nullptr;
    search->tag = nullptr;
    search->id = -1;
    if (!canvas || !tag) return nullptr;
    char *end = nullptr;
    const long id = std::strtol(tag, &end, 10);
    if (std::strcmp(tag, "all") == 0) search->id = 0;
    else if (*tag >= '0' && *tag <= '9' && end && !*end && id > 0) search->id = id;
    else search->tag = Tk_GetUid(tag);
    for (Tk_Item *it = canvas->firstItemPtr; it; it = it->nextPtr)
        if (matches(*search, it)) return search->current = it;
    return nullptr;
}

// Continues from the item found last by reading its nextPtr, so that item must still exist. Once
// the list ends, current is null and further calls keep returning null.
Tk_Item *TSsearchNextItem(TSCanvasSearch *search) {
    if (!search || !search->current) return nullptr;
    for (Tk_Item *it = search->current->nextPtr; it; it = it->nextPtr)
        if (matches(*search, it)) return search->current = it;
    return search->current = nullptr;
}

}  // extern "C"

namespace kvor::tkdraw {

namespace {

// A tag text that is an expression of tags, which only the canvas's own search understands.
bool tagExpression(const std::string &tag) { return tag.find_first_of("&|^!()") != std::string::npos; }

Tcl_Obj *str(const std::string &s) { return Tcl_NewStringObj(s.data(), (int)s.size()); }

}  // namespace

// Only a true result makes the record usable: on failure rec is null while tkwin and height keep
// their former values. height is a snapshot taken here, whereas transform works out the height
// from rec at each call.
bool Canvas::open(Tcl_Interp *interp, const char *window) {
    ip = interp;
    name = window;
    rec = TSgetCanvasRecord(interp, window);
    if (!rec) return false;
    tkwin = rec->tkwin;
    height = rec->regionString ? (double)rec->scrollY2 - (double)rec->scrollY1 : 0.0;
    return true;
}

void Canvas::transform(double scale, double xoff, double yoff, double x, double y, double &cx, double &cy) const {
    TSscaleCanvasCoords(rec, scale, xoff, yoff, x, y, &cx, &cy);
}

// Coordinates go before the options because an item type reads its leading words as coordinates
// until the first option name.
long Canvas::create(const char *type, const std::vector<double> &coords, const Options &options, const char *tags) {
    std::vector<std::string> words;
    words.reserve(coords.size() + 2 * options.size());
    for (double c : coords) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", c);
        words.emplace_back(buf);
    }
    for (const auto &[opt, value] : options) {
        words.push_back(opt);
        words.push_back(value);
    }
    // The pointers are taken only once words is complete, since adding strings could move the
    // earlier ones.
    std::vector<const char *> argv;
    argv.reserve(words.size());
    for (const std::string &w : words) argv.push_back(w.c_str());
    Tk_Item *item = TScanvasObject(ip, rec, type, (int)argv.size(), argv.data(), selectable);
    if (!item || TSsetItemTags(ip, rec, item, tags)) return -1;
    Tcl_ResetResult(ip);
    return item->id;
}

namespace {

// The table uses the id itself, cast to a pointer, as its key, so the cast must match the one used
// when the item was linked. An unknown id gives null.
Tk_Item *findItem(TkCanvas *c, long id) {
    Tcl_HashEntry *e = Tcl_FindHashEntry(&c->idTable, (char *)(intptr_t)id);
    return e ? static_cast<Tk_Item *>(Tcl_GetHashValue(e)) : nullptr;
}

}  // namespace

// Reads the whole-number bounds that the item keeps in its header. An unknown id, an empty box or
// a hidden item gives false and leaves box untouched; an item without a state of its own takes the
// canvas's.
bool Canvas::bbox(long id, double box[4]) const {
    Tk_Item *it = findItem(rec, id);
    if (!it || it->x1 >= it->x2 || it->y1 >= it->y2) return false;
    Tk_State state = it->state == TK_STATE_NULL ? rec->canvas_state : it->state;
    if (state == TK_STATE_HIDDEN) return false;
    box[0] = it->x1, box[1] = it->y1, box[2] = it->x2, box[3] = it->y2;
    return true;
}

// Plain tags, ids and "all" are searched directly, while a text with an operator or parenthesis,
// such as "a&&b", is evaluated by the widget command. The interpreter's result is kept in both
// cases, and a faulty expression gives an empty list.
std::vector<long> Canvas::withTag(const std::string &tag) const {
    std::vector<long> ids;
    if (tagExpression(tag)) {
        // expressions of tags go through the canvas's own search
        Tcl_Obj *saved = Tcl_GetObjResult(ip);
        Tcl_IncrRefCount(saved);
        Tcl_Obj *w[4] = {str(name), str("find"), str("withtag"), str(tag)};
        for (Tcl_Obj *o : w) Tcl_IncrRefCount(o);
        if (Tcl_EvalObjv(ip, 4, w, TCL_EVAL_GLOBAL) == TCL_OK) {
            Tcl_Obj **e;
            int n;
            if (Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(ip), &n, &e) == TCL_OK)
                for (int i = 0; i < n; ++i) {
                    long id;
                    if (Tcl_GetLongFromObj(nullptr, e[i], &id) == TCL_OK) ids.push_back(id);
                }
        }
        for (Tcl_Obj *o : w) Tcl_DecrRefCount(o);
        Tcl_SetObjResult(ip, saved);
        Tcl_DecrRefCount(saved);
        return ids;
    }
    TSCanvasSearch s;
    for (Tk_Item *it = TSsearchFirstItem(rec, tag.c_str(), &s); it; it = TSsearchNextItem(&s)) ids.push_back(it->id);
    return ids;
}

std::string Canvas::itemType(long id) const {
    Tk_Item *it = findItem(rec, id);
    return it ? it->typePtr->name : "";
}

// Asks the item's own option table for -text, so an item type without that option gives an empty
// string just as an unknown id does. The query writes to the interpreter's result, which is
// therefore saved and restored.
std::string Canvas::itemText(long id) const {
    Tk_Item *it = findItem(rec, id);
    if (!it || !it->typePtr->configSpecs) return "";
    Tcl_Obj *saved = Tcl_GetObjResult(ip);
    Tcl_IncrRefCount(saved);
    std::string s;
    if (Tk_ConfigureValue(ip, rec->tkwin, it->typePtr->configSpecs, (char *)it, "-text", 0) == TCL_OK)
        s = Tcl_GetStringResult(ip);
    Tcl_SetObjResult(ip, saved);
    Tcl_DecrRefCount(saved);
    return s;
}

// The fewest words are the command, window, ensemble handle and label, hence 4. The canvas is
// opened before the handle is decoded, so a bad window is reported first.
EnsP startDrawingCommand(Tcl_Interp *ip, int argc, const char **argv, const char *usage, Canvas &cv) {
    Tcl_ResetResult(ip);
    if (argc < 4 || argc > 999) {
        Tcl_AppendResult(ip, "wrong #args: should be \"", argv[0], " ", usage, nullptr);
        return nullptr;
    }
    if (!cv.open(ip, argv[1])) return nullptr;
    return TSdecodeEnsHandle(ip, argv[2]);
}

// Gives the new item's id with an empty interpreter result, or -1 with the error message left in
// place. The rectangle and circle forms below behave the same way.
long canvasText(Canvas &cv, double x, double y, const char *text, const char *anchor, const char *colour,
                const char *activecolour, const char *font, const char *tags, unsigned flags) {
    Tk_Item *item = textItem(cv.ip, cv.rec, x, y, text, anchor, colour, activecolour, font, tags, flags, cv.selectable);
    if (!item) return -1;
    Tcl_ResetResult(cv.ip);
    return item->id;
}

long canvasRectangle(Canvas &cv, double x1, double y1, double x2, double y2, const char *fill, const char *outline,
                     const char *activeoutline, const char *tags) {
    Tk_Item *item = TScanvasRectangle(cv.ip, cv.rec, x1, y1, x2, y2, fill, outline, activeoutline, tags, cv.selectable);
    if (!item) return -1;
    Tcl_ResetResult(cv.ip);
    return item->id;
}

long canvasCircle(Canvas &cv, double x1, double y1, double x2, double y2, const char *fill, const char *outline,
                  const char *tags) {
    Tk_Item *item = TScanvasCircle(cv.ip, cv.rec, x1, y1, x2, y2, fill, outline, tags, cv.selectable);
    if (!item) return -1;
    Tcl_ResetResult(cv.ip);
    return item->id;
}

}  // namespace kvor::tkdraw

namespace {

// Each row of bits fills whole bytes: a width of 5 takes one byte per row and a width of 32 takes
// four, so a 32 by 32 bitmap needs 128 bytes.
struct Bitmap {
    const char *name;
    int width, height;
    std::vector<unsigned char> bits;
};

// Repeats the rows until count bytes exist and cuts off any excess. Four rows of two bytes make 8
// bytes, so a count of 32 takes four rounds and fills 16 rows of a bitmap 16 wide.
std::vector<unsigned char> repeatRows(std::initializer_list<std::initializer_list<unsigned char>> rows, int count) {
    std::vector<unsigned char> out;
    while ((int)out.size() < count)
        for (const auto &row : rows)
            for (unsigned char b : row) out.push_back(b);
    out.resize(count);
    return out;
}

const std::vector<Bitmap> &bitmaps() {
    // Static because Tk_DefineBitmap keeps the pointer to the bits instead of copying them; they
    // must stay in place as long as Tk may use the bitmaps.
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
        // A refused name only has its message cleared, so the remaining bitmaps are still defined
        // and the function returns TCL_OK.
        if (Tk_DefineBitmap(interp, b.name, (const char *)b.bits.data(), b.width, b.height) != TCL_OK)
            Tcl_ResetResult(interp);
    }
    return TCL_OK;
}

}  // extern "C"

#endif  // KVOR_WITH_TK
