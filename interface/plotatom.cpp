// plotatom: the atoms of an ensemble's 2D diagram on a Tk canvas. Symbols, small boxes or
// invisible pick areas, boxes and circles on request, annotation and label texts; the node and
// symbol bits of A_FLAGS tell plotbond which atoms were drawn.
#ifdef KVOR_WITH_TK

#include <cstdio>
#include <cstring>
#include <string>

#include "tkdraw_internal.h"
#include "tsattach.h"

using namespace kvor::tkdraw;

namespace {

// Tk_ConfigSpec entries write into this struct by offset, so each field's type must fit its entry:
// booleans need a full int, colours an XColor pointer. Colours marked TK_CONFIG_NULL_OK may be
// null and are tested before use.
struct AtomPlotOptions {
    Tk_Font font, annotfont, labelfont;
    char *hmode, *cmode, *smode;
    int annotstd, annotstereo, annotcharge, annotsearch, annotradical, annotflags, annotisotope, annotlabel;
    char *tags;
    XColor *boxcolor, *symcolor, *labelcolor, *activecolor, *avoidcolor, *substitutecolor, *annotcolor;
    double xoff, yoff, scale;
    int selectable;
};

#define OFF(f) Tk_Offset(AtomPlotOptions, f)
// An option listed twice has one entry for colour displays and one for monochrome ones, and Tk
// uses the entry that fits the window. On monochrome displays the avoid and substitute colours
// have no default, so the colour replacement further down stays off unless both are given.
Tk_ConfigSpec AtomPlotConfigSpecs[] = {
    {TK_CONFIG_FONT, "-font", nullptr, nullptr, "Helvetica -12 bold", OFF(font), 0, nullptr},
    {TK_CONFIG_FONT, "-annotfont", nullptr, nullptr, "Helvetica -10 bold", OFF(annotfont), 0, nullptr},
    {TK_CONFIG_FONT, "-labelfont", nullptr, nullptr, "Helvetica -10 normal", OFF(labelfont), 0, nullptr},
    {TK_CONFIG_STRING, "-hmode", nullptr, nullptr, "special", OFF(hmode), 0, nullptr},
    {TK_CONFIG_STRING, "-cmode", nullptr, nullptr, "special", OFF(cmode), 0, nullptr},
    {TK_CONFIG_STRING, "-smode", nullptr, nullptr, "symbol", OFF(smode), 0, nullptr},
    {TK_CONFIG_BOOLEAN, "-annotstd", nullptr, nullptr, "1", OFF(annotstd), 0, nullptr},
    {TK_CONFIG_INT, "-annotstereo", nullptr, nullptr, "0", OFF(annotstereo), 0, nullptr},
    {TK_CONFIG_BOOLEAN, "-annotcharge", nullptr, nullptr, "0", OFF(annotcharge), 0, nullptr},
    {TK_CONFIG_BOOLEAN, "-annotsearch", nullptr, nullptr, "0", OFF(annotsearch), 0, nullptr},
    {TK_CONFIG_BOOLEAN, "-annotradical", nullptr, nullptr, "0", OFF(annotradical), 0, nullptr},
    {TK_CONFIG_BOOLEAN, "-annotflags", nullptr, nullptr, "0", OFF(annotflags), 0, nullptr},
    {TK_CONFIG_BOOLEAN, "-annotisotope", nullptr, nullptr, "0", OFF(annotisotope), 0, nullptr},
    {TK_CONFIG_BOOLEAN, "-annotlabel", nullptr, nullptr, "0", OFF(annotlabel), 0, nullptr},
    {TK_CONFIG_STRING, "-tags", nullptr, nullptr, "", OFF(tags), 0, nullptr},
    {TK_CONFIG_COLOR, "-boxcolor", nullptr, nullptr, "green", OFF(boxcolor), TK_CONFIG_COLOR_ONLY, nullptr},
    {TK_CONFIG_COLOR, "-boxcolor", nullptr, nullptr, "white", OFF(boxcolor), TK_CONFIG_MONO_ONLY, nullptr},
    {TK_CONFIG_COLOR, "-symcolor", nullptr, nullptr, nullptr, OFF(symcolor), TK_CONFIG_NULL_OK | TK_CONFIG_COLOR_ONLY, nullptr},
    {TK_CONFIG_COLOR, "-symcolor", nullptr, nullptr, "white", OFF(symcolor), TK_CONFIG_NULL_OK | TK_CONFIG_MONO_ONLY, nullptr},
    {TK_CONFIG_COLOR, "-labelcolor", nullptr, nullptr, "white", OFF(labelcolor), TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_COLOR, "-activecolor", nullptr, nullptr, nullptr, OFF(activecolor), TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_COLOR, "-avoidcolor", nullptr, nullptr, "slategrey", OFF(avoidcolor), TK_CONFIG_COLOR_ONLY, nullptr},
    {TK_CONFIG_COLOR, "-avoidcolor", nullptr, nullptr, nullptr, OFF(avoidcolor), TK_CONFIG_MONO_ONLY, nullptr},
    {TK_CONFIG_COLOR, "-substitutecolor", nullptr, nullptr, "white", OFF(substitutecolor), TK_CONFIG_COLOR_ONLY, nullptr},
    {TK_CONFIG_COLOR, "-substitutecolor", nullptr, nullptr, nullptr, OFF(substitutecolor), TK_CONFIG_MONO_ONLY, nullptr},
    {TK_CONFIG_COLOR, "-annotcolor", nullptr, nullptr, nullptr, OFF(annotcolor), TK_CONFIG_NULL_OK, nullptr},
    {TK_CONFIG_DOUBLE, "-xoff", nullptr, nullptr, "0.0", OFF(xoff), 0, nullptr},
    {TK_CONFIG_DOUBLE, "-yoff", nullptr, nullptr, "0.0", OFF(yoff), 0, nullptr},
    {TK_CONFIG_DOUBLE, "-scale", nullptr, nullptr, "1.0", OFF(scale), 0, nullptr},
    {TK_CONFIG_BOOLEAN, "-selectable", nullptr, nullptr, "1", OFF(selectable), 0, nullptr},
    {TK_CONFIG_END, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
};
#undef OFF

// The order must match the groups in the string that decodes -smode, because the decoded index is
// compared with these values directly.
enum SymbolMode { kNone, kSymbol, kXSymbol, kLabel, kIndex, kBox };



// Passes an unset colour on as null instead of asking Tk for the name of a null pointer.
const char *colourName(XColor *c) { return c ? Tk_NameOfColor(c) : nullptr; }

}  // namespace

extern "C" int Tcl_PlotAtomCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    Canvas cv;
    EnsP ep = startDrawingCommand(interp, argc, argv, "window enshandle atomlabel ?flags?", cv);
    if (!ep) return TCL_ERROR;

    std::string label = argv[3];
    // A trailing percent sign is cut off before the number is evaluated and becomes the third
    // argument of TSfindLabelAtom: "12%" looks up label 12 with a 1 there, "12" with a 0.
    const bool backup = !label.empty() && label.back() == '%';
    if (backup) label.pop_back();
    AtomP only = nullptr;
    if (label == "all") {
        // Plotting all atoms of an empty ensemble is a success that draws nothing.
        if (!ep->a.first) return TCL_OK;
    } else {
        long n;
        // The label is evaluated as a Tcl expression, so "5+1" selects the atom labelled 6.
        if (Tcl_ExprLong(interp, label.c_str(), &n) != TCL_OK) return TCL_ERROR;
        only = TSfindLabelAtom(ep, (int)n, backup ? 1 : 0, nullptr);
        if (!only) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "invalid atom label \"", argv[3], "\"", nullptr);
            return TCL_ERROR;
        }
    }

    PropAccess type, elem, cspecial, hspecial, colour, flags, xy, lab, text, chrg;
    ErrorFuncP errf = globcontrol.tclerrfunc;
    // The variable arguments run in threes of property code, flags and access, and a zero code
    // ends the list. The casts matter because the compiler does not convert variadic arguments to
    // the expected types.
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &type, (PropCode)A_ELEMENT, 0u, &elem, (PropCode)A_CSPECIAL, 0u,
                     &cspecial, (PropCode)A_HSPECIAL, 0u, &hspecial, (PropCode)A_COLOR, 0u, &colour, (PropCode)A_FLAGS,
                     2u, &flags, (PropCode)A_XY, (unsigned)PCF_MAGICFILTER, &xy, (PropCode)A_LABEL, 0u, &lab,
                     (PropCode)0)) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "basic property computation failed.", nullptr);
        return TCL_ERROR;
    }

    ConfiguredOptions<AtomPlotOptions> cfg(AtomPlotConfigSpecs);
    if (cfg.configure(interp, cv.tkwin, argc - 4, argv + 4) != TCL_OK) return TCL_ERROR;
    const AtomPlotOptions &o = cfg.o;
    cv.selectable = o.selectable != 0;

    // Commas separate synonyms and colons separate modes, so "xsym" in the third group gives 2,
    // which is kXSymbol. An unknown word gives a negative value.
    const int smode = decode_int_enum(o.smode, "none,no:symbol,sym,normal:xsymbol,xsym,extended,expanded:label:index,idx:box");
    if (smode < 0) {
        Tcl_AppendResult(interp, "invalid symbol mode \"", o.smode, "\"", nullptr);
        return TCL_ERROR;
    }
    // Only three modes read their text from a property. Label mode uses A_LABEL, which is already
    // loaded, and the none and box modes draw no text.
    PropCode textprop = smode == kSymbol ? (PropCode)A_SYMBOL : smode == kXSymbol ? (PropCode)A_XSYMBOL
                        : smode == kIndex ? (PropCode)A_SEQ_NUMBER : (PropCode)0;
    TSinitPac(&text, nullptr);
    // A failure here does not end the command: symbol modes then draw an empty string and index
    // mode draws 0.
    bool havetext = textprop && TSneed(textprop, ep, 0, nullptr, &text) && text.slot >= 0;
    // Gives 0 for no carbon symbols, 1 for those with a nonzero A_CSPECIAL, and 2 for all. The
    // hydrogen mode below uses the same scale with A_HSPECIAL.
    int cmode = decode_int_enum(o.cmode, "none,no:special,normal:all,yes");
    if (cmode < 0) {
        Tcl_AppendResult(interp, "invalid carbon mode \"", o.cmode, "\"", nullptr);
        return TCL_ERROR;
    }
    int hmode = decode_int_enum(o.hmode, "none,no:special,normal:all,yes");
    if (hmode < 0) {
        Tcl_AppendResult(interp, "invalid hydrogen mode \"", o.hmode, "\"", nullptr);
        return TCL_ERROR;
    }
    // From 601 atoms on, hydrogens are left out whatever -hmode says; an ensemble of exactly 600
    // still follows the option.
    if (ep->a.n > 600) hmode = 0;
    TSinitPac(&chrg, nullptr);
    // The charge strings are computed only when the standard annotation is on, and if they cannot
    // be had the annotation is just empty.
    const bool havechrg = o.annotstd && TSneed((PropCode)A_CHRGSTR, ep, 0, nullptr, &chrg) && chrg.slot >= 0;

    const char *font = Tk_NameOfFont(o.font), *annotfont = Tk_NameOfFont(o.annotfont),
               *labelfont = Tk_NameOfFont(o.labelfont);
    const char *active = colourName(o.activecolor);
    const std::string extra = blank(o.tags) ? "" : o.tags;
    char buf[256];

    // With a single atom the loop body runs once; otherwise it follows the list's next pointers.
    for (ChemobjP obj = only ? (ChemobjP)only : ep->a.first; obj; obj = only ? nullptr : obj->next) {
        AtomP ap = (AtomP)obj;
        PropValueP xyv = slotValue(ap, xy);
        // An atom without coordinates is passed over before its flags are touched, so it keeps the
        // node and symbol bits it had.
        if (!hasXY(xyv)) continue;
        // The pointer leads into the stored property, so writes through it are seen by later
        // commands. The copy in aflags keeps the bits as they were on entry.
        PropValueP fl = slotValue(ap, flags);
        const unsigned aflags = fl ? fl->u : 0u;
        const long atype = slotLong(ap, type), z = slotLong(ap, elem);
        // A hidden hydrogen loses both bits, which makes plotbond leave out its bonds as well. In
        // mode 1 this applies to hydrogens whose A_HSPECIAL is 0.
        if (atype == 1 && z == 1 && (hmode == 0 || (hmode == 1 && slotLong(ap, hspecial) == 0))) {
            if (fl) fl->u &= ~(kAtomNode | kAtomSymbol);
            continue;
        }
        double cx, cy;
        cv.transform(o.scale, o.xoff, o.yoff, xyv->fp.fp_x, xyv->fp.fp_y, cx, cy);
        // Carbons can go without a symbol in symbol, extended symbol and box mode, but label and
        // index mode number them too. For example, with -cmode special a carbon whose A_CSPECIAL
        // is 0 becomes a bare node.
        const bool nosymbol = smode == kNone || (atype == 1 && smode != kLabel && smode != kIndex && z == 6 &&
                                                 (cmode == 0 || (cmode == 1 && slotLong(ap, cspecial) == 0)));
        // The atom's colour.
        std::string col;
        if (o.symcolor) {
            col = Tk_NameOfColor(o.symcolor);
        } else {
            PropValueP cv_ = slotValue(ap, colour);
            const char *name = cv_ && cv_->s ? cv_->s : "";
            // The colour is allocated just to find out whether Tk knows the name, and is released
            // again at once. The null interpreter keeps an unknown name from leaving an error
            // message.
            XColor *xc = *name ? Tk_GetColor(nullptr, cv.tkwin, name) : nullptr;
            if (xc) {
                col = name;
                Tk_FreeColor(xc);
            } else if (o.substitutecolor) {
                col = Tk_NameOfColor(o.substitutecolor);
            } else {
                col = "black";
            }
        }
        // Compares the red, green and blue values, so two spellings of the same colour match. This
        // also applies to a colour given by -symcolor, and it needs both the avoid and the
        // substitute colour.
        if (o.substitutecolor && o.avoidcolor) {
            if (XColor *xc = Tk_GetColor(nullptr, cv.tkwin, col.c_str())) {
                if (xc->red == o.avoidcolor->red && xc->green == o.avoidcolor->green && xc->blue == o.avoidcolor->blue)
                    col = Tk_NameOfColor(o.substitutecolor);
                Tk_FreeColor(xc);
            }
        }
        const long alabel = slotLong(ap, lab);
        // The format must hold exactly three %d and then one %s, because the label is passed three
        // times before the handle. tags2 below is the counterpart for formats with a single label.
        auto tags = [&](const char *fmt) {
            std::snprintf(buf, sizeof buf, fmt, (int)alabel, (int)alabel, (int)alabel, ep->handle);
            return std::string(buf) + extra;
        };
        auto tags2 = [&](const char *fmt) {
            std::snprintf(buf, sizeof buf, fmt, (int)alabel, ep->handle);
            return std::string(buf) + extra;
        };
        const char *boxcol = colourName(o.boxcolor);
        // Without its own colour, the annotation takes the atom's. The pointer stays valid because
        // col is not changed after this point in the pass.
        const char *annotcol = o.annotcolor ? Tk_NameOfColor(o.annotcolor) : col.c_str();
        const char *labelcol = o.labelcolor ? Tk_NameOfColor(o.labelcolor) : col.c_str();
        // The standard annotation wins outright: when it is on, the function returns even if the
        // charge string is empty, and the other annotation options have no effect. A radical
        // annotation alone is enough to ask for text on a bare node, but not beside a symbol.
        auto annotation = [&](bool nodeform) -> std::string {
            if (o.annotstd) {
                PropValueP v = havechrg ? slotValue(ap, chrg) : nullptr;
                return v && v->s ? v->s : "";
            }
            if (o.annotstereo || o.annotcharge || (nodeform && o.annotradical)) {
                char ab[256];
                if (TSatomAnnotation(ab, sizeof ab, ap, o.annotcharge, o.annotstereo, o.annotradical, o.annotsearch,
                                     o.annotisotope, o.annotflags))
                    return ab;
            }
            return "";
        };

        if (nosymbol) {
            // There is no asym tag here, and that is the tag plotbond searches for when it cuts
            // lines. Bonds therefore run right up to the position of a bare node.
            std::snprintf(buf, sizeof buf, "atom a%d acore%d %s ", (int)alabel, (int)alabel, ep->handle);
            const std::string nodetags = std::string(buf) + extra;
            if (o.selectable) {
                // An unmarked node gets a 10 by 10 rectangle with neither fill nor outline, which
                // can be picked but not seen. Marked nodes use their box or circle for this, and
                // with -selectable off none of these is drawn.
                if (!(aflags & (kAtomBoxed | kAtomCircled))) {
                    canvasRectangle(cv, cx - 5, cy - 5, cx + 5, cy + 5, nullptr, nullptr, active, nodetags.c_str());
                } else {
                    if (aflags & kAtomBoxed)
                        canvasRectangle(cv, cx - 5, cy - 5, cx + 5, cy + 5, nullptr, boxcol, active, nodetags.c_str());
                    if (aflags & kAtomCircled)
                        canvasCircle(cv, cx - 5, cy - 5, cx + 5, cy + 5, nullptr, boxcol, nodetags.c_str());
                }
            }
            const std::string an = annotation(true);
            if (!blank(an.c_str()))
                canvasText(cv, cx + 2, cy - 1, an.c_str(), "sw", annotcol, active, annotfont,
                           tags2("chrg a%d %s ").c_str(), aflags);
            if (o.annotlabel) {
                std::string l = std::to_string(alabel);
                canvasText(cv, cx - 2, cy - 2, l.c_str(), "se", labelcol, active, labelfont,
                           tags2("label a%d %s ").c_str(), aflags);
            }
            // The atom counts as a node for its bonds but not as one with a symbol. A symbol bit
            // left from an earlier plot is removed.
            if (fl) fl->u = (fl->u | kAtomNode) & ~kAtomSymbol;
            Tcl_ResetResult(interp);
            continue;
        }

        // The asym tag with the label, such as asym7 for atom 7, is how plotbond finds the item at
        // which its lines must stop.
        const std::string symtags = tags("atom a%d asym%d acore%d %s ");
        if (smode == kLabel || smode == kIndex || smode == kBox) {
            if (smode == kBox) {
                canvasRectangle(cv, cx - 2, cy - 2, cx + 2, cy + 2, col.c_str(), nullptr, active, symtags.c_str());
            } else {
                const long n = smode == kLabel ? alabel : (havetext ? slotLong(ap, text) : 0);
                std::string s = std::to_string(n);
                canvasText(cv, cx, cy + 1.5, s.c_str(), "center", col.c_str(), active, font, symtags.c_str(), aflags);
            }
        } else {
            std::string s;
            if (havetext) {
                PropValueP v = slotValue(ap, text);
                // In symbol mode the text sits in a fixed array inside the value, so its length is
                // bounded by the array size and needs no terminator. The extended symbol is a
                // string pointer that may be null.
                if (v && smode == kSymbol) s.assign(v->ss, strnlen(v->ss, sizeof v->ss));
                else if (v && v->s) s = v->s;
            }
            // The text is created first because the box, circle and annotations are placed by its
            // measured bounding box.
            const long id = canvasText(cv, cx, cy, s.c_str(), "center", col.c_str(), active, font, symtags.c_str(), aflags);
            double b[4] = {cx, cy, cx, cy};
            if (id < 0 || !cv.bbox(id, b)) {
                // Without its text item the symbol's box is the atom's point.
                b[0] = b[2] = cx, b[1] = b[3] = cy;
            }
            const std::string around = tags2("atom a%d %s ");
            if (aflags & kAtomBoxed)
                canvasRectangle(cv, b[0], b[1], b[2] - 1, b[3] - 1, nullptr, boxcol, active, around.c_str());
            if (aflags & kAtomCircled) canvasCircle(cv, b[0], b[1], b[2] - 1, b[3] - 1, nullptr, boxcol, around.c_str());
            // Annotations start from the right end of the symbol near its top edge, and the label
            // ends at its upper left corner.
            const std::string an = annotation(false);
            if (!blank(an.c_str()))
                canvasText(cv, b[2] - 2, b[1] + 2, an.c_str(), "sw", annotcol, active, annotfont,
                           tags2("chrg a%d %s ").c_str(), aflags);
            if (o.annotlabel) {
                std::string l = std::to_string(alabel);
                canvasText(cv, b[0], b[1] - 1, l.c_str(), "se", labelcol, active, labelfont,
                           tags2("label a%d %s ").c_str(), aflags);
            }
        }
        // Both bits are set for every mode that reaches this point, box, label and index included.
        if (fl) fl->u |= kAtomNode | kAtomSymbol;
        Tcl_ResetResult(interp);
    }
    // Covers the passes that ended early, so a successful command returns an empty result.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

#endif  // KVOR_WITH_TK
