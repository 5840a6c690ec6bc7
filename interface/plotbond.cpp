// plotbond: the bonds of an ensemble's 2D diagram on a Tk canvas, between atoms that plotatom
// drew as nodes. Lines by bond order, wedges, zig-zag lines, marks, cross strokes, parallel
// arrows and annotation texts; bond lines stop at the atom symbols.
#ifdef KVOR_WITH_TK

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tkdraw_internal.h"
#include "tsattach.h"
#include "tsscript.h"

using namespace kvor::tkdraw;

namespace {

// Tk_ConfigSpec entries write into this struct by offset, so a field and its entry must change
// together. Both widths arrive in pixels, converted by Tk from screen distances such as 0.25m. The
// annotation, highlight and active colours may be null, while the bond colour may not.
struct BondPlotOptions {
    double xoff, yoff, scale;
    char *tags;
    int width, bold;
    XColor *color;
    int showlinks, annotstd, annotstereo;
    XColor *annotcolor, *highlightcolor, *activecolor;
    Tk_Font annotfont;
    int selectable;
};

#define OFF(f) Tk_Offset(BondPlotOptions, f)
Tk_ConfigSpec BondPlotConfigSpecs[] = {
    {TK_CONFIG_DOUBLE, "-xoff", nullptr, nullptr, "0.0", OFF(xoff), 0, nullptr},
    {TK_CONFIG_DOUBLE, "-yoff", nullptr, nullptr, "0.0", OFF(yoff), 0, nullptr},
    {TK_CONFIG_DOUBLE, "-scale", nullptr, nullptr, "1.0", OFF(scale), 0, nullptr},
    {TK_CONFIG_STRING, "-tags", nullptr, nullptr, "", OFF(tags), 0, nullptr},
    {TK_CONFIG_PIXELS, "-width", nullptr, nullptr, "0.25m", OFF(width), 0, nullptr},
    {TK_CONFIG_PIXELS, "-bold", nullptr, nullptr, "0.25m", OFF(bold), 0, nullptr},
    {TK_CONFIG_COLOR, "-color", nullptr, nullptr, "white", OFF(color), 0, nullptr},
    {TK_CONFIG_BOOLEAN, "-showlinks", nullptr, nullptr, "1", OFF(showlinks), 0, nullptr},
    {TK_CONFIG_BOOLEAN, "-annotstd", nullptr, nullptr, "0", OFF(annotstd), 0, nullptr},
    {TK_CONFIG_INT, "-annotstereo", nullptr, nullptr, "0", OFF(annotstereo), 0, nullptr},
    {TK_CONFIG_COLOR, "-annotcolor", nullptr, nullptr, "red", OFF(annotcolor), TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_COLOR, "-highlightcolor", nullptr, nullptr, "red", OFF(highlightcolor), TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_COLOR, "-activecolor", nullptr, nullptr, nullptr, OFF(activecolor), TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_FONT, "-annotfont", nullptr, nullptr, "Helvetica -10 bold", OFF(annotfont), 0, nullptr},
    {TK_CONFIG_BOOLEAN, "-selectable", nullptr, nullptr, "1", OFF(selectable), 0, nullptr},
    {TK_CONFIG_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};
#undef OFF



// Fixed notation with six decimals, with no exponent even for very small values; wedge and wavy
// use it to round their coordinates.
std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// Four coordinates that are all practically zero are taken to mean that shielding left nothing of
// the segment.
bool vanished(double x1, double y1, double x2, double y2) {
    return std::fabs(x1) < 1e-7 && std::fabs(y1) < 1e-7 && std::fabs(x2) < 1e-7 && std::fabs(y2) < 1e-7;
}

// The drawing of one call: canvas, options and the A_LABEL access of the ensemble.
struct BondDrawer {
    // These references are borrowed, so the canvas, options and access must outlive the drawer.
    // The tags string is replaced for each bond before anything is drawn.
    Canvas &cv;
    const BondPlotOptions &o;
    const PropAccess &lab;
    std::string tags;

    // Cuts the segment at the symbols of the bond's atoms; text boxes are widened for ascenders
    // and descenders when widen is set.
    void shield(BondP bp, double &x1, double &y1, double &x2, double &y2, bool widen) {
        // The end points are changed in place, so each cut starts from what the previous one left.
        // An atom without an item tagged asym plus its label causes no cut.
        for (int i = 0; i < 2; ++i) {
            const std::string tag = "asym" + std::to_string(slotLong(bp->atoms[i], lab));
            for (long id : cv.withTag(tag)) {
                double b[4];
                if (!cv.bbox(id, b)) continue;
                // For "Cl" the capital sets a to 1 and d stays 0, so the box grows by 2 on the
                // left and 1 at the top. For "Hg" the g also sets d, which adds 2 at the bottom.
                if (widen && cv.itemType(id) == "text") {
                    const std::string t = cv.itemText(id);
                    const int a = t.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZbdfhklt0123456789#") != std::string::npos;
                    const int d = t.find_first_of("gjpqy") != std::string::npos;
                    b[0] -= 2, b[1] -= a, b[3] += 2 * d;
                }
                TSshieldLine(&x1, &y1, &x2, &y2, b[0], b[1], b[2], b[3]);
            }
        }
    }

    // Draws one stroke, shielded at the atoms. If the symbols cover it completely, a zero-length
    // line is placed at the middle of the original segment, so the bond still has a canvas item
    // with its tags.
    int line(BondP bp, double x1, double y1, double x2, double y2, unsigned flags, const char *colour, int width,
             int mult) {
        const double ox1 = x1, oy1 = y1, ox2 = x2, oy2 = y2;
        shield(bp, x1, y1, x2, y2, true);
        if (vanished(x1, y1, x2, y2)) {
            x1 = x2 = (ox1 + ox2) / 2;
            y1 = y2 = (oy1 + oy2) / 2;
        }
        // The canvas arrow "first" sits at x1, y1 and "last" at x2, y2, so the caller's order of
        // the points decides which end carries the head.
        const bool low = flags & (kBondLowArrow | kBondLowParallel), high = flags & kBondHighArrow;
        const char *arrow = "none";
        if (low && !high) arrow = "first";
        else if (!low && (flags & (kBondHighArrow | kBondHighParallel))) arrow = "last";
        // The numbers are lengths of alternating drawn and empty stretches; a bond with both bits
        // alternates short and long dashes.
        const char *dash = "";
        if ((flags & kBondDotted) && (flags & kBondDashed)) dash = "1 2 3 2";
        else if (flags & kBondDotted) dash = "1 2";
        else if (flags & kBondDashed) dash = "3 2";
        // The multiplier counts only for bold strokes. With a -bold of 1 pixel a single bond is 3
        // wide and each stroke of a double bond is 2, while other strokes take the given width
        // unchanged.
        const std::string w = std::to_string((flags & kBondBold) ? o.bold * mult : width);
        Options opt{{"-arrow", arrow}, {"-arrowshape", "8 10 3"}, {"-smooth", "0"}, {"-splinesteps", "12"},
                    {"-dash", dash}, {"-width", w}, {"-activewidth", w}, {"-disabledwidth", w},
                    {"-fill", colour}, {"-activefill", colour}, {"-disabledfill", colour},
                    {"-capstyle", "butt"}, {"-joinstyle", "round"}};
        return cv.create("line", {x1, y1, x2, y2}, opt, tags.c_str()) < 0 ? TCL_ERROR : TCL_OK;
    }

    // The triangle has its point at a and its base at b, reaching 3 units to either side. From
    // (0,0) to (20,0) the normal is (0,-3), which gives base corners at (20,-3) and (20,3).
    // Swapping the points turns the wedge round.
    int wedge(BondP bp, double ax, double ay, double bx, double by, unsigned flags, const char *colour) {
        const double oax = ax, oay = ay, obx = bx, oby = by;
        shield(bp, ax, ay, bx, by, false);
        // A wedge hidden entirely by the symbols is replaced by a zero-length line at the
        // midpoint, so that an item remains.
        if (vanished(ax, ay, bx, by)) {
            const double mx = (oax + obx) / 2, my = (oay + oby) / 2;
            return line(bp, mx, my, mx, my, flags, colour, o.width, 3);
        }
        const double dx = bx - ax, dy = by - ay, len = std::sqrt(dx * dx + dy * dy);
        // The length test avoids dividing by zero when both ends coincide.
        const double nx = len > 0 ? dy / len * 3 : 0, ny = len > 0 ? -dx / len * 3 : 0;
        Options opt{{"-fill", colour}, {"-outline", ""}};
        // Dotted and dashed wedges are filled through a stipple chosen from the two end points
        // shifted to one side; all others are solid.
        if (flags & (kBondDotted | kBondDashed))
            opt.push_back({"-stipple", TSwedgePixmapName(ax - nx, ay - ny, bx - nx, by - ny)});
        auto r = [](double v) { return std::strtod(num(v).c_str(), nullptr); };
        return cv.create("polygon", {r(ax), r(ay), r(bx + nx), r(by + ny), r(bx - nx), r(by - ny)}, opt,
                         tags.c_str()) < 0
                   ? TCL_ERROR
                   : TCL_OK;
    }

    // Inner points lie alternately amp to one side and amp to the other. With 10 steps they fall
    // at 0.1, 0.2 and so on to 0.9 of the length; with 6 steps there are five, from 0.1 to about
    // 0.77. The exact end points are added separately, so the line always meets both ends.
    int wavy(BondP bp, double x1, double y1, double x2, double y2, const char *colour, unsigned flags, int steps,
             double amp) {
        shield(bp, x1, y1, x2, y2, false);
        const double dx = x2 - x1, dy = y2 - y1, len = std::sqrt(dx * dx + dy * dy);
        std::vector<double> pts{x1, y1};
        double sigma = 1.0;
        for (double t = 0.1; t <= 0.9; t += 1.0 / steps) {
            const double ox = len > 0 ? sigma * amp * dy / len : 0, oy = len > 0 ? -sigma * amp * dx / len : 0;
            pts.push_back(x1 + t * dx + ox);
            pts.push_back(y1 + t * dy + oy);
            sigma = -sigma;
        }
        pts.push_back(x2);
        pts.push_back(y2);
        for (double &v : pts) v = std::strtod(num(v).c_str(), nullptr);
        Options opt{{"-fill", colour}};
        if (flags & kBondBold) opt.push_back({"-width", "3"});
        return cv.create("line", pts, opt, tags.c_str()) < 0 ? TCL_ERROR : TCL_OK;
    }

    // Centres the bitmap on the segment. There is no shielding, so the mark does not move when the
    // symbols shorten the line.
    int mark(double x1, double y1, double x2, double y2, const char *bitmap, const char *colour) {
        Options opt{{"-bitmap", bitmap}, {"-foreground", colour}};
        return cv.create("bitmap", {(x1 + x2) / 2, (y1 + y2) / 2}, opt, tags.c_str()) < 0 ? TCL_ERROR : TCL_OK;
    }
};

}  // namespace

extern "C" int Tcl_PlotBondCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    Canvas cv;
    EnsP ep = startDrawingCommand(interp, argc, argv, "window enshandle label ?flags?", cv);
    if (!ep) return TCL_ERROR;
    std::string label = argv[3];
    // A trailing percent sign is accepted as in plotatom, but here it is only dropped.
    if (!label.empty() && label.back() == '%') label.pop_back();
    BondP only = nullptr;
    if (label == "all") {
        if (!ep->b.first) return TCL_OK;
    } else {
        only = TSdecodeBondSpec(interp, label.c_str(), ep, 100, nullptr, nullptr, nullptr, nullptr);
        // Removes whatever the decoder left in the result, so that the message below stands alone.
        Tcl_ResetResult(interp);
        if (!only) {
            Tcl_AppendResult(interp, "illegal bond label \"", label.c_str(), "\"", nullptr);
            return TCL_ERROR;
        }
    }

    ConfiguredOptions<BondPlotOptions> cfg(BondPlotConfigSpecs);
    if (cfg.configure(interp, cv.tkwin, argc - 4, argv + 4) != TCL_OK) return TCL_ERROR;
    const BondPlotOptions &o = cfg.o;
    cv.selectable = o.selectable != 0;

    PropAccess lab, xy, order, bflags, blab, aflags, bondstr;
    // A_FLAGS is loaded because its node bit decides which bonds can be drawn, so plotatom has to
    // run before this command.
    if (!TSneedMulti(ep, nullptr, (PropCode)A_LABEL, 0u, &lab, (PropCode)A_XY, (unsigned)PCF_MAGICFILTER, &xy,
                     (PropCode)B_ORDER, 0u, &order, (PropCode)B_FLAGS, 1u, &bflags, (PropCode)B_LABEL, 0u, &blab,
                     (PropCode)A_FLAGS, 2u, &aflags, (PropCode)0)) {
        Tcl_AppendResult(interp, "bond property computation failed", nullptr);
        return TCL_ERROR;
    }
    TSinitPac(&bondstr, nullptr);
    const bool havestr = o.annotstd && TSneed((PropCode)B_BONDSTR, ep, 0, nullptr, &bondstr) && bondstr.slot >= 0;

    // An empty annotation or highlight colour falls back to the bond colour.
    const std::string bondcol = Tk_NameOfColor(o.color);
    const std::string annotcol = o.annotcolor ? Tk_NameOfColor(o.annotcolor) : bondcol;
    const std::string hlcol = o.highlightcolor ? Tk_NameOfColor(o.highlightcolor) : bondcol;
    const char *activecol = o.activecolor ? Tk_NameOfColor(o.activecolor) : nullptr;
    const char *annotfont = Tk_NameOfFont(o.annotfont);
    const std::string extra = blank(o.tags) ? "" : o.tags;
    BondDrawer d{cv, o, lab, ""};

    int result = TCL_OK;
    // The loop ends at the first failed drawing step; with a single bond it runs once.
    for (ChemobjP obj = only ? (ChemobjP)only : ep->b.first; obj && result == TCL_OK; obj = only ? nullptr : obj->next) {
        BondP bp = (BondP)obj;
        PropValueP fv = slotValue(bp, bflags);
        const unsigned stored = fv ? fv->u : 0u;
        const char *colour = (stored & kBondHighlight) ? hlcol.c_str() : bondcol.c_str();
        // Cleared before the tests below, so that a bond skipped this time does not keep the bit
        // from an earlier plot.
        if (fv) fv->u &= ~kBondVertex;
        // line would turn the parallel bits into arrowheads on the bond itself. They are taken out
        // here and read again from stored when the parallel arrows are drawn.
        unsigned flags = stored & ~(kBondLowParallel | kBondHighParallel | kBondVertex);
        // A bond that does not join exactly two atoms has no single segment to draw.
        if (bp->nbatoms != 2) continue;
        PropValueP p[2];
        bool drawable = true;
        for (int i = 0; i < 2; ++i) {
            p[i] = slotValue(bp->atoms[i], xy);
            PropValueP af = slotValue(bp->atoms[i], aflags);
            // Both atoms need coordinates and the node bit, so a bond to a hidden hydrogen
            // disappears with it.
            if (!hasXY(p[i]) || !af || !(af->u & kAtomNode))
                drawable = false;
        }
        if (!drawable) continue;
        const long bo = slotLong(bp, order);
        // Only drawable bonds of order 1 to 4 are marked; a link of order 0 is drawn without this
        // bit.
        if (bo >= 1 && bo <= 4 && fv) fv->u |= kBondVertex;
        // Low and high in the flags refer to the atom labels, not to the storage order. With
        // labels 9 and 4 in atoms[0] and atoms[1], lo is 1 and the first point is atom 4.
        const int lo = slotLong(bp->atoms[1], lab) < slotLong(bp->atoms[0], lab) ? 1 : 0;
        double x1, y1, x2, y2;
        cv.transform(o.scale, o.xoff, o.yoff, p[lo]->fp.fp_x, p[lo]->fp.fp_y, x1, y1);
        cv.transform(o.scale, o.xoff, o.yoff, p[1 - lo]->fp.fp_x, p[1 - lo]->fp.fp_y, x2, y2);
        // The strokes below shift and shorten x1 to y2 in place, so marks, cross strokes, parallel
        // arrows and text use these untouched copies.
        const double ux1 = x1, uy1 = y1, ux2 = x2, uy2 = y2;
        char buf[128];
        std::snprintf(buf, sizeof buf, "bond b%ld %s ", slotLong(bp, blab), ep->handle);
        d.tags = std::string(buf) + extra;

        // Records the outcome in result and draws nothing once a step has failed; its return value
        // lets the cases stop early.
        auto ln = [&](int mult) {
            if (result == TCL_OK) result = d.line(bp, x1, y1, x2, y2, flags, colour, o.width, mult);
            return result == TCL_OK;
        };
        // Shifts add up, because each one starts from the position left by the last.
        auto shift = [&](double by) { TSshiftVector(&x1, &y1, &x2, &y2, by); };
        constexpr unsigned arrows = kBondLowArrow | kBondHighArrow;
        const bool left = flags & kBondLeft, right = flags & kBondRight;
        switch (bo) {
        case 0:
            // With links switched off, the whole bond is skipped, including its marks and text.
            if (!o.showlinks) continue;
            flags |= kBondDotted;
            ln(3);
            break;
        case 1:
            // For the low wedge the points are swapped, which puts the base at the atom with the
            // lower label. A wedge takes precedence over a wavy line when both bits are set.
            if (flags & kBondLowWedge) result = d.wedge(bp, x2, y2, x1, y1, flags, colour);
            else if (flags & kBondHighWedge) result = d.wedge(bp, x1, y1, x2, y2, flags, colour);
            else if (flags & kBondWavy) result = d.wavy(bp, x1, y1, x2, y2, colour, flags, 10, 4);
            else ln(3);
            break;
        case 2:
            // With just one side bit set, the first stroke stays on the axis and the second is
            // moved 4 to that side and shortened. With none or both, the strokes lie at -2 and +2.
            if (left != right) {
                if (ln(2)) {
                    shift(left ? 4 : -4);
                    TSshortenVector(&x1, &y1, &x2, &y2, 15);
                    // Arrowheads belong to the first stroke only, so their bits are removed before
                    // the next one.
                    flags &= ~arrows;
                    ln(2);
                }
            } else {
                shift(-2);
                if (ln(2)) {
                    flags &= ~arrows;
                    shift(4);
                    ln(2);
                }
            }
            break;
        case 3:
            if (ln(2)) {
                flags &= ~arrows;
                // The triple bond has strokes at 0, -3 and +3, the second shift of 6 crossing the
                // axis.
                shift(-3);
                if (ln(2)) {
                    shift(6);
                    ln(2);
                }
            }
            break;
        case 4:
            // The shifts -1, -2, 4 and 2 add up to strokes at -1, -3, +1 and +3, which are evenly
            // spaced about the axis.
            shift(-1);
            if (ln(2)) {
                flags &= ~arrows;
                shift(-2);
                if (ln(2)) {
                    shift(4);
                    if (ln(2)) {
                        shift(2);
                        ln(2);
                    }
                }
            }
            break;
        // Any other order gets no line, but its marks, parallel arrows and text still follow.
        default:
            break;
        }
        const char *ac = annotcol.c_str();
        const struct {
            unsigned bit;
            const char *bitmap;
        } marks[] = {{kBondCircle, "circle"}, {kBondCross, "cross"}, {kBondSquare, "square"}, {kBondPlot, "p"}};
        for (const auto &m : marks)
            if (result == TCL_OK && (flags & m.bit)) result = d.mark(ux1, uy1, ux2, uy2, m.bitmap, ac);
        // The stroke is the bond turned by a right angle about its middle. A bond from (0,0) to
        // (40,0) gives (20,-20) to (20,20), which is then shortened. If both bits are set, the
        // zig-zag form is drawn and not the straight one.
        if (result == TCL_OK && (flags & (kBondSlash | kBondSplit))) {
            const double mx = (ux1 + ux2) / 2, my = (uy1 + uy2) / 2, dx = ux2 - ux1, dy = uy2 - uy1;
            double sx1 = mx + dy / 2, sy1 = my - dx / 2, sx2 = mx - dy / 2, sy2 = my + dx / 2;
            TSshortenVector(&sx1, &sy1, &sx2, &sy2, 70);
            if (flags & kBondSplit) result = d.wavy(bp, sx1, sy1, sx2, sy2, ac, 0, 6, 3);
            else result = d.line(bp, sx1, sy1, sx2, sy2, 0, ac, 0, 1);
        }
        // Leaving here keeps the error text in the interpreter, since the reset after the loop is
        // done only on success.
        if (result != TCL_OK) break;
        // Each arrow lies 6 units to its own side of the axis. Passing only the one bit gives it a
        // single head: at the lower-labelled end for the low bit, at the other end for the high
        // bit. The outcome is not stored in result, so a failed arrow does not stop the plot.
        for (unsigned par : {kBondLowParallel, kBondHighParallel}) {
            if (!(stored & par)) continue;
            double px1 = ux1, py1 = uy1, px2 = ux2, py2 = uy2;
            TSshiftVector(&px1, &py1, &px2, &py2, par == kBondLowParallel ? -6 : 6);
            TSshortenVector(&px1, &py1, &px2, &py2, 70);
            // After shortening by 70 % the two points have changed sides: draw from the one nearer P1.
            d.line(bp, px2, py2, px1, py1, par, ac, o.width, 1);
            Tcl_ResetResult(interp);
        }
        std::string text;
        // The standard annotation takes precedence, so the stereo text is not tried even when the
        // bond string is missing.
        if (o.annotstd) {
            PropValueP v = havestr ? slotValue(bp, bondstr) : nullptr;
            // The string sits in a fixed array inside the value, so the array size bounds its
            // length.
            if (v) text.assign(v->ss, strnlen(v->ss, sizeof v->ss));
        } else if (o.annotstereo) {
            char ab[256];
            if (TSbondAnnotation(ab, sizeof ab, bp, o.annotstereo)) text = ab;
        }
        if (!blank(text.c_str()))
            canvasText(cv, (ux1 + ux2) / 2, (uy1 + uy2) / 2, text.c_str(), "center", ac, activecol, annotfont,
                       d.tags.c_str(), 0);
    }
    if (result == TCL_OK) Tcl_ResetResult(interp);
    return result;
}

#endif  // KVOR_WITH_TK
