// ens image: the 2D diagram of an ensemble drawn into a GIF with the GD graphics library and
// turned into a Tk photo image. The GIF files are cached by stereo hash code and drawing
// parameters, so that an unchanged structure is not drawn again. Display build only.
#ifdef KVOR_WITH_TK

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "tkdraw_internal.h"
#include "tsattach.h"
#include "tsscript.h"

using namespace kvor::tkdraw;

namespace {

// GD, looked up by name in its shared library. Images are opaque; points are pairs of ints.
using gdImagePtr = void *;
// Arrays of this type are handed to gdImageFilledPolygon, so the layout must stay that of GD's own
// point: two ints, x first.
struct gdPoint {
    int x, y;
};
// loadGd fills this table by copying an array of symbol addresses over it. It may hold nothing but
// function pointers, in the order of kGdNames.
struct GdTable {
    gdImagePtr (*create)(int, int);
    void (*filledRectangle)(gdImagePtr, int, int, int, int, int);
    void (*rectangle)(gdImagePtr, int, int, int, int, int);
    void (*line)(gdImagePtr, int, int, int, int, int);
    void (*setStyle)(gdImagePtr, int *, int);
    void (*setBrush)(gdImagePtr, gdImagePtr);
    void (*gif)(gdImagePtr, FILE *);
    void (*destroy)(gdImagePtr);
    void (*setTile)(gdImagePtr, gdImagePtr);
    void (*filledPolygon)(gdImagePtr, gdPoint *, int, int);
    int (*colorClosest)(gdImagePtr, int, int, int);
    int (*colorExact)(gdImagePtr, int, int, int);
    int (*colorAllocate)(gdImagePtr, int, int, int);
    void (*colorTransparent)(gdImagePtr, int);
};
// Name number i supplies member number i of GdTable. A swapped pair would still compile and would
// call the wrong function, so change both lists together.
constexpr const char *kGdNames[] = {"gdImageCreate", "gdImageFilledRectangle", "gdImageRectangle", "gdImageLine",
                                    "gdImageSetStyle", "gdImageSetBrush", "gdImageGif", "gdImageDestroy",
                                    "gdImageSetTile", "gdImageFilledPolygon", "gdImageColorClosest",
                                    "gdImageColorExact", "gdImageColorAllocate", "gdImageColorTransparent"};
// GD takes these negative values in place of a colour index and then draws with the style, brush
// or tile set on the image beforehand.
constexpr int kStyled = -2, kStyledBrushed = -4, kTiled = -5;

GdTable gd;
bool gdLoaded = false;
// These images are made once by loadGd and shared by later drawings, so no drawing may destroy
// them.
gdImagePtr boldbrush, hwedge, vwedge, ldiag, rdiag;

// One drawn GIF with the values it is looked up by. An empty file name marks a free slot.
struct ImageCacheEntry {
    uint64_t hash = 0;
    std::string file;
    int width = 0, height = 0, border = 0;
    int bg[3] = {0, 0, 0}, fg[3] = {0, 0, 0}, bd[3] = {0, 0, 0};
};
// The table is used as a ring: imgtabslot is the next slot to overwrite, so the entry written
// longest ago goes first.
ImageCacheEntry imgtab[50];
int imgtabslot = 0;

void TScleanupImageFiles() {
    for (ImageCacheEntry &e : imgtab)
        if (!e.file.empty()) unlink(e.file.c_str());
}

// Makes an 8 by 8 tile that is half white, as a horizontal, vertical or diagonal band four pixels
// wide.
gdImagePtr makeTile(int kind) {
    gdImagePtr t = gd.create(8, 8);
    // The first colour allocated in a GD palette image is its background, so the pixels not drawn
    // below are black.
    gd.colorAllocate(t, 0, 0, 0);
    const int white = gd.colorAllocate(t, 255, 255, 255);
    for (int i = 0; i < 4; ++i) {
        switch (kind) {
        case 0: gd.line(t, 0, i, 7, i, white); break;
        case 1: gd.line(t, i, 0, i, 7, white); break;
        case 2:  // rdiag
            // Each diagonal is drawn twice, eight pixels apart, so that the band continues across
            // the tile edge. For i = 1 the lines run from (1,0) to (8,7) and from (-6,0) to (1,7);
            // GD clips what lies outside.
            gd.line(t, i, 0, i + 7, 7, white);
            gd.line(t, i - 7, 0, i, 7, white);
            break;
        default:  // ldiag
            gd.line(t, i, 0, i - 7, 7, white);
            gd.line(t, i + 7, 0, i, 7, white);
            break;
        }
    }
    return t;
}

// GD comes from its shared library, loaded once; the table counts as loaded only when complete.
bool loadGd(Tcl_Interp *interp) {
    if (gdLoaded) return true;
    // After success the handle is never closed, because the pointers in gd lead into this library.
    void *h = dlopen("libgd.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        Tcl_AppendResult(interp, "GD dynamic library is not loaded", nullptr);
        return false;
    }
    void *slots[std::size(kGdNames)];
    if (!lookupSymbols(interp, h, kGdNames, std::size(kGdNames), slots, "GD")) {
        // The global table has not been written yet, so nothing still refers to the library when
        // it is closed.
        dlclose(h);
        return false;
    }
    // Equal sizes show that names and members agree in number, which the memcpy below relies on.
    // The order is not checked.
    static_assert(sizeof(GdTable) == sizeof slots);
    std::memcpy(&gd, slots, sizeof gd);
    boldbrush = gd.create(2, 2);
    gd.colorAllocate(boldbrush, 0, 0, 0);
    hwedge = makeTile(0);
    vwedge = makeTile(1);
    rdiag = makeTile(2);
    ldiag = makeTile(3);
    // Registered at the first load, after imgtab was set up, so the handler runs before the
    // table's strings are destroyed.
    std::atexit(TScleanupImageFiles);
    gdLoaded = true;
    return true;
}

// Joins the two halves into one 64-bit key: a high part of 1 and a low part of 2 give 0x100000002.
// A missing value gives 0.
uint64_t hashOf(PropValueP v) { return v ? ((uint64_t)v->h.h << 32) | v->h.l : 0; }

void TSplotBondLine(gdImagePtr im, unsigned flags, int colour, double x1, double y1, double x2, double y2) {
    // Adding 0.5 before the cast rounds positive coordinates to the nearest pixel: 12.6 becomes
    // 13.
    const int ix1 = (int)(x1 + 0.5), iy1 = (int)(y1 + 0.5), ix2 = (int)(x2 + 0.5), iy2 = (int)(y2 + 0.5);
    // The combination is tested first, because a bond with both flags would also satisfy either of
    // the single tests.
    if ((flags & kBondDashed) && (flags & kBondDotted)) {
        // A style holds one colour index per pixel along the line and repeats. The zeros are index
        // 0, the background that Tcl_EnsImageCommand allocates first, so the gaps are painted in
        // that colour.
        int style[] = {colour, colour, 0, colour, 0};
        gd.setStyle(im, style, 5);
        gd.line(im, ix1, iy1, ix2, iy2, kStyled);
    } else if (flags & kBondDashed) {
        int style[] = {colour, colour, colour, 0, 0};
        gd.setStyle(im, style, 5);
        gd.line(im, ix1, iy1, ix2, iy2, kStyled);
    } else if (flags & kBondDotted) {
        int style[] = {colour, colour, 0, 0};
        gd.setStyle(im, style, 4);
        gd.line(im, ix1, iy1, ix2, iy2, kStyled);
    } else if (flags & kBondBold) {
        gd.line(im, ix1, iy1, ix2, iy2, kStyledBrushed);
    } else {
        gd.line(im, ix1, iy1, ix2, iy2, colour);
    }
}

// Point a is the tip and b the middle of the broad end. The tip is stored before any shift; then b
// is taken one pixel to one side and, after a shift by -2, one pixel to the other.
void TSplotBondWedgeImage(gdImagePtr im, unsigned flags, int colour, double ax, double ay, double bx, double by) {
    ax += 0.5, ay += 0.5, bx += 0.5, by += 0.5;
    gdPoint p[3];
    p[0] = {(int)ax, (int)ay};
    TSshiftVector(&ax, &ay, &bx, &by, 1);
    p[1] = {(int)bx, (int)by};
    TSshiftVector(&ax, &ay, &bx, &by, -2);
    p[2] = {(int)bx, (int)by};
    int fill = colour;
    if (flags & (kBondDotted | kBondDashed)) {
        // The tile follows the direction of the bond, so that the stripes suit its slope. A name
        // other than the three tested falls to rdiag.
        const char *name = TSwedgePixmapName(ax, ay, bx, by);
        gdImagePtr tile = !std::strcmp(name, "wedge_horz")    ? hwedge
                          : !std::strcmp(name, "wedge_vert")  ? vwedge
                          : !std::strcmp(name, "wedge_ldiag") ? ldiag
                                                              : rdiag;
        gd.setTile(im, tile);
        fill = kTiled;
    }
    gd.filledPolygon(im, p, 3, fill);
}

bool decodeColour(Tcl_Interp *interp, const char *word, const char *what, int rgb[3]) {
    int r, g, b;
    if (!TSdecodeColor(word, &r, &g, &b)) {
        Tcl_AppendResult(interp, "illegal ", what, " color \"", word, "\"", nullptr);
        return false;
    }
    // Brings 16-bit colour parts down to the 0 to 255 that GD expects: 65535 / 256 is 255. On
    // failure rgb is not touched.
    rgb[0] = r / 256, rgb[1] = g / 256, rgb[2] = b / 256;
    return true;
}

// The command is passed as separate objects and not as one script string, so blanks or brackets in
// the file name are not parsed by Tcl. The name of the new image is left as the interpreter's
// result.
int photoFromFile(Tcl_Interp *interp, const std::string &file) {
    const char *words[] = {"image", "create", "photo", "-format", "gif", "-file", file.c_str()};
    Tcl_Obj *objv[7];
    // The evaluation needs objects that are already referenced, so each count is raised here and
    // dropped again afterwards.
    for (int i = 0; i < 7; ++i) Tcl_IncrRefCount(objv[i] = Tcl_NewStringObj(words[i], -1));
    const int rc = Tcl_EvalObjv(interp, 7, objv, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    return rc;
}

}  // namespace

namespace kvor::tkdraw {

// Stops at the first missing symbol, with the earlier slots already filled. After false the caller
// must not use the array.
bool lookupSymbols(Tcl_Interp *ip, void *handle, const char *const *names, size_t n, void **slots, const char *what) {
    for (size_t i = 0; i < n; ++i) {
        slots[i] = dlsym(handle, names[i]);
        if (!slots[i]) {
            Tcl_AppendResult(ip, "function symbol \"", names[i], "\" in ", what, " library not found", nullptr);
            return false;
        }
    }
    return true;
}

}  // namespace kvor::tkdraw

extern "C" int Tcl_EnsImageCommand(Tcl_Interp *interp, ChemobjP cp, int argc, const char **argv) {
    Tcl_ResetResult(interp);
    // A molecule is drawn alone, from the ensemble that owns its list.
    const bool mol = cp && cp->control && cp->control->typeinfo && cp->control->typeinfo->ltype == LIST_MOLS;
    EnsP ep = mol ? (EnsP)cp->control->father : (EnsP)cp;
    // The molecule form has a label word after the handle, so its options start one place later.
    const int first = mol ? 4 : 3;
    if (argc < first || argc > first + 6 || !ep)
        return Tcl_ErrorResult(interp, "wrong #args: should be \"", argv[0], argv[1],
                               mol ? "enshandle mollabel ?w? ?h? ?borderwidth? ?bordercolor? ?backgroundcolor? ?linecolor?"
                                   : "enshandle ?w? ?h? ?borderwidth? ?bordercolor? ?backgroundcolor? ?linecolor?",
                               nullptr);
    // The optional words.
    const char **opt = argv + first;
    const int nopt = argc - first;
    long w = 64, h = 64;
    int border = 1;
    int bd[3] = {0, 255, 255}, bg[3] = {0, 0, 0}, fg[3] = {255, 255, 255};
    bool transparent = false;
    if (nopt > 0) {
        if (Tcl_ExprLong(interp, opt[0], &w) != TCL_OK) return TCL_ERROR;
        // A width alone gives a square image; a height in the next word replaces this value.
        h = w;
    }
    if (nopt > 1 && Tcl_ExprLong(interp, opt[1], &h) != TCL_OK) return TCL_ERROR;
    // The scale divides by w - 10: narrower images have no room for a drawing.
    if (w <= 10 || h < 1) {
        Tcl_AppendResult(interp, "illegal image size", nullptr);
        return TCL_ERROR;
    }
    if (nopt > 2) {
        if (Tcl_GetInt(interp, opt[2], &border) != TCL_OK) return TCL_ERROR;
        if (border < 0) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "expected unsigned integer but got \"", opt[2], "\"", nullptr);
            return TCL_ERROR;
        }
    }
    if (nopt > 3 && !decodeColour(interp, opt[3], "border", bd)) return TCL_ERROR;
    if (nopt > 4) {
        if (!std::strcmp(opt[4], "transparent")) transparent = true;
        else if (!decodeColour(interp, opt[4], "background", bg)) return TCL_ERROR;
    }
    if (nopt > 5 && !decodeColour(interp, opt[5], "line", fg)) return TCL_ERROR;

    if (!loadGd(interp)) return TCL_ERROR;
    ErrorFuncP errf = globcontrol.tclerrfunc;
    PropAccess hash;
    // The hash is taken at the level of what is drawn, so a molecule and its whole ensemble are
    // looked up by their own codes.
    if (!TSneed(mol ? (PropCode)M_HASHSY : (PropCode)E_HASHSY, ep, 0, errf, &hash))
        return TStransferErrorString(argv[0], argv[1], "failed:");
    const uint64_t code = hashOf(slotValue(cp, hash));
    for (ImageCacheEntry &e : imgtab) {
        // Free slots are skipped by their empty file name. Size, border, hash and the three
        // colours must all agree for a file to be used again.
        if (e.file.empty() || e.width != w || e.height != h || e.border != border || e.hash != code) continue;
        if (std::memcmp(e.bg, bg, sizeof bg) || std::memcmp(e.fg, fg, sizeof fg) || std::memcmp(e.bd, bd, sizeof bd))
            continue;
        // A file removed behind the cache's back is drawn again.
        if (access(e.file.c_str(), R_OK) != 0) {
            // An empty name frees the slot, and the search goes on, as another slot may hold the
            // same drawing.
            e.file.clear();
            continue;
        }
        return photoFromFile(interp, e.file);
    }

    PropAccess xy, cspecial, hspecial, colour, lab, type, stdble, btype, order, elem, bflags, extent, molnum, mlabel;
    // The argument list is variable and ends at the zero property code. The casts and the 0u
    // matter, since the compiler does not convert such arguments to the type the callee reads.
    if (!TSneedMulti(ep, errf, (PropCode)A_XY, (unsigned)PCF_MAGICFILTER, &xy, (PropCode)A_CSPECIAL, 0u, &cspecial,
                     (PropCode)A_HSPECIAL, 0u, &hspecial, (PropCode)A_COLOR, 0u, &colour, (PropCode)A_LABEL, 0u, &lab,
                     (PropCode)A_TYPE, 0u, &type, (PropCode)E_STDBLE, 0u, &stdble, (PropCode)B_TYPE, 0u, &btype,
                     (PropCode)B_ORDER, 0u, &order, (PropCode)A_ELEMENT, 0u, &elem, (PropCode)B_FLAGS, 0u, &bflags,
                     mol ? (PropCode)M_XYEXTENT : (PropCode)E_XYEXTENT, 0u, &extent, (PropCode)0))
        return TStransferErrorString(argv[0], argv[1], "failed:");
    long molLabel = 0;
    if (mol) {
        if (!TSneedMulti(ep, errf, (PropCode)A_MOL_NUMBER, 0u, &molnum, (PropCode)M_LABEL, 0u, &mlabel, (PropCode)0))
            return TStransferErrorString(argv[0], argv[1], "failed:");
        molLabel = slotLong(cp, mlabel);
    }

    // Scale: the diagram fits 6 bond lengths across and r down inside a margin of 5 pixels,
    // centred, and is never enlarged.
    const long U = (w - 10) / 6, R = ((h - 10) * 6) / (w - 10);
    PropValueP ev = slotValue(cp, extent), sv = slotValue(ep, stdble);
    double e0 = 0, e1 = 0, e2 = 0, e3 = 0;
    if (ev && ev->fv.size >= 4 && ev->fv.elements)
        e0 = ev->fv.elements[0], e1 = ev->fv.elements[1], e2 = ev->fv.elements[2], e3 = ev->fv.elements[3];
    // A missing or non-positive bond length is replaced by 1, which keeps the divisions below
    // valid.
    const double s = sv && sv->d > 0 ? sv->d : 1.0;
    const double W = (e1 - e0) / s, H = (e3 - e2) / s;
    double f = 1.0;
    // The tighter direction sets the factor. A 64 by 64 image has U = 9 and R = 6; a diagram 12
    // bond lengths wide and 3 high gives R / H = 2 and 6 / W = 0.5, so f is 0.5. A width of zero
    // makes 6 / W infinite, and the height decides.
    if (W > 6 || H > R) f = (H > 0 && R / H < 6 / W) ? R / H : (W > 0 ? 6 / W : R / H);
    const double k = U / s * f;
    // Half of the unused room, less the scaled lower corner, plus the margin. In the example above
    // W * f is 6, nothing is left over, and x = e0 lands on pixel 5.
    const double xoff = (6 - W * f) / 2 * U - e0 * k + 5, yoff = (R - H * f) / 2 * U - e2 * k + 5;

    gdImagePtr im = gd.create((int)w, (int)h);
    if (!im) {
        Tcl_AppendResult(interp, "failed to create GD image", nullptr);
        return TCL_ERROR;
    }
    // The background has to be allocated first: it then gets index 0, which the line styles use
    // for their gaps.
    const int bgc = gd.colorAllocate(im, bg[0], bg[1], bg[2]);
    const int fgc = gd.colorAllocate(im, fg[0], fg[1], fg[2]);
    gd.filledRectangle(im, 0, 0, (int)w - 1, (int)h - 1, bgc);
    if (transparent) gd.colorTransparent(im, bgc);
    gd.setBrush(im, boldbrush);
    if (border > 0) {
        const int bdc = gd.colorAllocate(im, bd[0], bd[1], bd[2]);
        // The border grows inwards, one rectangle per pixel: a width of 2 draws frames at offsets
        // 0 and 1.
        for (int i = 0; i < border; ++i) gd.rectangle(im, i, i, (int)w - 1 - i, (int)h - 1 - i, bdc);
    }

    auto placed = [&](const void *a) {
        return hasXY(slotValue(a, xy));
    };
    // Drawing class of each atom: 0 is left out together with its bonds, 1 appears through its
    // bonds alone, 2 also gets a coloured square. Plain carbon is 1, special carbon 2; hydrogen is
    // 2 if special and otherwise 0.
    std::unordered_map<const void *, int> cls;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        int c = 0;
        if (placed(o) && slotLong(o, type) == 1 && (!mol || slotLong(o, molnum) == molLabel)) {
            const long z = slotLong(o, elem);
            if (z == 1) c = slotLong(o, hspecial) ? 2 : 0;
            else if (z == 6) c = slotLong(o, cspecial) ? 2 : 1;
            else c = 2;
        }
        cls[o] = c;
    }
    // Image rows count downwards, so y is subtracted from the height. The value is read without a
    // null check, so this may be called only for atoms with a nonzero class, which placed has
    // accepted.
    auto map = [&](const void *a, double &px, double &py) {
        PropValueP p = slotValue(a, xy);
        px = k * p->fp.fp_x + xoff;
        py = h - (k * p->fp.fp_y + yoff);
    };
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        BondP bp = (BondP)o;
        if (slotLong(bp, btype) != 2 || bp->nbatoms != 2 || !cls[bp->atoms[0]] || !cls[bp->atoms[1]]) continue;
        // The end with the lower label becomes the first point, whatever the order in the bond.
        // The left, right and wedge flags are read against this direction.
        const int lo = slotLong(bp->atoms[1], lab) < slotLong(bp->atoms[0], lab) ? 1 : 0;
        double x1, y1, x2, y2;
        map(bp->atoms[lo], x1, y1);
        map(bp->atoms[1 - lo], x2, y2);
        PropValueP fv = slotValue(bp, bflags);
        const unsigned flags = fv ? fv->u : 0u;
        const bool left = flags & kBondLeft, right = flags & kBondRight;
        auto ln = [&] { TSplotBondLine(im, flags, fgc, x1, y1, x2, y2); };
        // Moves the end points themselves, so shifts add up: each one below counts from the last
        // line drawn, not from the bond axis.
        auto shift = [&](double d) { TSshiftVector(&x1, &y1, &x2, &y2, d); };
        switch (slotLong(bp, order)) {
        case 2:
            // With exactly one side flagged, one line stays on the axis and a shortened one lies 3
            // pixels to that side. With none or both, two equal lines lie at -1.5 and +1.5.
            if (left != right) {
                ln();
                shift(left ? 3 : -3);
                TSshortenVector(&x1, &y1, &x2, &y2, 15);
                ln();
            } else {
                shift(-1.5);
                ln();
                shift(3);
                ln();
            }
            break;
        case 3:
            // The three lines lie at 0, -2 and +2.
            ln();
            shift(-2);
            ln();
            shift(4);
            ln();
            break;
        case 4:
            // The four lines lie at -1, -3, +1 and +3.
            shift(-1);
            ln();
            shift(-2);
            ln();
            shift(4);
            ln();
            shift(2);
            ln();
            break;
        default:
            // The tip is the first point passed: the low wedge starts at the end with the higher
            // label and broadens towards the lower, the high wedge the other way round.
            if (flags & kBondLowWedge) TSplotBondWedgeImage(im, flags, fgc, x2, y2, x1, y1);
            else if (flags & kBondHighWedge) TSplotBondWedgeImage(im, flags, fgc, x1, y1, x2, y2);
            else ln();
            break;
        }
    }
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        // The squares come after all bonds, so that they cover the line ends that meet at the
        // atom.
        if (cls[o] != 2 || !placed(o)) continue;
        PropValueP cv = slotValue(o, colour);
        int r = 0, g = 0, b = 0;
        // Red is used when the atom has no colour value or one that cannot be decoded.
        int rgb[3] = {255, 0, 0};
        if (cv && cv->s && TSdecodeColor(cv->s, &r, &g, &b)) rgb[0] = r / 256, rgb[1] = g / 256, rgb[2] = b / 256;
        // A colour already in the palette is reused first. GD returns -1 when none matches or when
        // the palette is full, in which case the nearest existing colour serves.
        int c = gd.colorExact(im, rgb[0], rgb[1], rgb[2]);
        if (c < 0) c = gd.colorAllocate(im, rgb[0], rgb[1], rgb[2]);
        if (c < 0) c = gd.colorClosest(im, rgb[0], rgb[1], rgb[2]);
        PropValueP p = slotValue(o, xy);
        const double cx = k * p->fp.fp_x + xoff + 0.5, cy = h - (k * p->fp.fp_y + yoff) + 0.5;
        // One pixel to each side of the centre gives a square of 3 by 3 pixels, as GD includes
        // both corners.
        gd.filledRectangle(im, (int)(cx - 1), (int)(cy - 1), (int)(cx + 1), (int)(cy + 1), c);
    }

    // A new temporary file of our own (mkstemp), not a name that another process could take first.
    const char *tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkstemp replaces the six X in this string, so name
    // afterwards holds the real path.
    std::string name = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kvorimgXXXXXX";
    const int fd = mkstemp(name.data());
    FILE *fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!fp) {
        // If fdopen fails, the file already exists and its descriptor is open, so both are cleaned
        // up here.
        if (fd >= 0) {
            close(fd);
            unlink(name.c_str());
        }
        gd.destroy(im);
        Tcl_AppendResult(interp, "cannot create temporary image file", nullptr);
        return TCL_ERROR;
    }
    gd.gif(im, fp);
    // Closing flushes the data and also closes fd. It has to happen before Tk reads the file by
    // name.
    std::fclose(fp);
    gd.destroy(im);
    const int rc = photoFromFile(interp, name);
    ImageCacheEntry &slot = imgtab[imgtabslot];
    // The file of the entry being replaced is deleted, since its name is lost with the next
    // assignment.
    if (!slot.file.empty()) unlink(slot.file.c_str());
    slot.file = name;
    slot.hash = code;
    slot.width = (int)w, slot.height = (int)h, slot.border = border;
    std::memcpy(slot.bg, bg, sizeof bg);
    std::memcpy(slot.fg, fg, sizeof fg);
    std::memcpy(slot.bd, bd, sizeof bd);
    // The modulus must equal the size of imgtab: after slot 49 comes slot 0.
    imgtabslot = (imgtabslot + 1) % 50;
    return rc;
}

#endif  // KVOR_WITH_TK
