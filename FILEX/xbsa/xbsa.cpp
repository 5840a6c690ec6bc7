// Scene files of the xbs ball-and-stick viewer: atom positions, display data per element (radius
// and colour) and rules that bond element pairs within a distance range. A scene (suffix bs) may
// have a frames file of the same name with the suffix mv holding further coordinate sets of the
// same atoms; the reader keeps them as the atom property A_TRAJECTORY and the writer writes them
// from there. A scene file is one record.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/fmtmodule.h"

using namespace kvorcoord;

namespace {

// Colour texts are cut to this many characters, so a longer colour name loses its tail.
constexpr size_t kColorMax = 29;

// One "spec" line. The reader gathers these while it goes through the file and applies them to the
// atoms afterwards, so a spec may stand before or after the atoms it describes.
struct AtomSpec {
    std::string sym;
    double vdw;
    std::string color;
};

// One "bonds" line: two symbols in either order, the colour for bonds made by the rule, and the
// inclusive distance range. The radius on the line is checked for presence but not kept.
struct BondSpec {
    std::string sym1, sym2, color;
    double mindist, maxdist;
};

// The writer's summary of one kind of bond, keyed by its two symbols and the bond order. The
// shortest and longest length met become the range of one "bonds" line.
struct BondStats {
    std::string sym1, sym2;
    double minlen, maxlen;
    int bo;
};

// A keyword at the start of the line followed by white space.
bool keyword(const char *l, const char *word) {
    // The test of l[n] keeps "atoms 1" from passing as "atom". It also lets callers scan from l +
    // 5 or l + 6, since at least one white space character is known to follow the word.
    const size_t n = strlen(word);
    return strncmp(l, word, n) == 0 && l[n] && isspace(static_cast<unsigned char>(l[n]));
}

// Counts the changes from white space to text, so leading, trailing and repeated blanks do not
// matter: "  atom C  0 0 0" has 5 words.
int words(const char *l) {
    int n = 0;
    bool in = false;
    for (const char *p = l; *p; ++p) {
        const bool w = !isspace(static_cast<unsigned char>(*p));
        if (w && !in) ++n;
        in = w;
    }
    return n;
}

// The text from the n-th word (counted from 1) on.
const char *fromWord(const char *l, int n) {
    const char *p = l;
    // When the line has fewer than n words the loop stops at the terminating null, so the result
    // is an empty string and never a null pointer. The count n must be at least 1.
    for (int k = 1;; ++k) {
        while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
        if (k == n || !*p) return p;
        while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
    }
}

// A colour: three components or a grey level between 0 and 1 as "#RRGGBB", else the text.
std::string colour(const char *text) {
    // The forms are tried from the longest to the shortest, because a text with three numbers
    // would also pass as a grey level. Two numbers give a grey level from the first one. An empty
    // text matches neither form and comes back empty.
    double r, g, b;
    char c[24];
    // The product is truncated, not rounded: 0.5 * 255 = 127.5 gives 127, which is 7F, so a grey
    // level of 0.5 becomes "#7F7F7F".
    auto hex = [](double v) { return static_cast<int>(v * 255); };
    if (sscanf(text, "%lf%lf%lf", &r, &g, &b) == 3) {
        snprintf(c, sizeof c, "#%2X%2X%2X", hex(r) & 0xff, hex(g) & 0xff, hex(b) & 0xff);
        return c;
    }
    if (sscanf(text, "%lf", &r) == 1) {
        snprintf(c, sizeof c, "#%2X%2X%2X", hex(r) & 0xff, hex(r) & 0xff, hex(r) & 0xff);
        return c;
    }
    return std::string(trim(chomp(text)).substr(0, kColorMax));
}

// The key for comparing symbols in the writer: the first 8 characters without regard to case, so
// "CL" and "Cl" share one spec line and one kind of bond.
std::string upper8(const std::string &s) {
    std::string u = s.substr(0, 8);
    for (char &c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return u;
}


// The frames file of a scene: its name without the part after the last "." and with ".mv".
std::string framesName(const char *name) {
    std::string n = name ? name : "";
    const size_t dot = n.rfind('.');
    const size_t slash = n.rfind('/');
    // A dot counts only when it comes after the last slash. "scene.bs" becomes "scene.mv", while
    // "run.1/scene" keeps its directory and becomes "run.1/scene.mv".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) n.resize(dot);
    return n + ".mv";
}

// Returns the definition only if it is an atom property holding a float or double vector, since
// reader and writer both rely on that layout. On null both go on without frames.
PropStaticP trajectoryDefinition() {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("A_TRAJECTORY"), 1);
    return ps && ps->pattach == P_ATOM && (ps->pvtype == P_FVEC || ps->pvtype == P_DVEC) ? ps : nullptr;
}

// Reads the frames file into A_TRAJECTORY; false after a reported error.
bool readFrames(EnsP ep, const std::string &name, ErrorFuncP errf, PropAccess &traj, bool *read) {
    *read = false;
    FILE *fp = fopen(name.c_str(), "r");
    // A scene without a frames file is normal, so this counts as success with *read left false.
    // The caller uses *read to decide whether the property stays on the ensemble.
    if (!fp) return true;
    PropStaticP ps = trajectoryDefinition();
    // Frames are optional here too: if the property cannot be attached, the scene is still read,
    // without them.
    if (!ps || !TSattachPropPS(ps, ep, 0, errf, &traj)) {
        fclose(fp);
        return true;
    }
    char line[200];
    long lineno = 0;
    ChemobjP current = nullptr;
    bool ok = true;
    while (ok && fgets(line, sizeof line, fp)) {
        ++lineno;
        // A full buffer without a line end means the line is longer than 199 characters. The
        // remainder must be consumed here, or the next fgets would return it as a line of its own
        // and shift the coordinates to the wrong atoms.
        if (!strchr(line, '\n') && !feof(fp)) {
            // the rest of a longer line is passed over
            int c;
            while ((c = fgetc(fp)) != EOF && c != '\n') {
            }
        }
        // The first line has to start with "frame", which also ensures that current is set before
        // any coordinate line is reached.
        if (lineno == 1 && strncmp(line, "frame", 5) != 0) {
            TSerror(errf, 189, name.c_str(), lineno);
            ok = false;
            break;
        }
        if (!strncmp(line, "frame", 5)) {
            // Coordinate lines carry no atom names and are matched by position, so each frame
            // starts again at the first atom.
            current = ep->a.first;
            continue;
        }
        // Blank lines are dropped before the atom is looked at, so they do not use up a position
        // in the frame.
        if (blank(line)) continue;
        // Here the frame has more coordinate lines than the scene has atoms. A frame with fewer
        // lines is accepted, and the atoms left over get nothing from it.
        if (!current) {
            TSerror(errf, 189, name.c_str(), lineno);
            ok = false;
            break;
        }
        PropValue v{};
        if (!TSdecodePropString(&v, std::string(trim(chomp(line))).c_str(), ps, 0, errf)) {
            ok = false;
            break;
        }
        const int merged = TSmergeVector(&V(current, traj), &v, ps, 0, errf);
        // The decoded value is released whether or not the merge worked, so the result is tested
        // only afterwards.
        TSfreePropValue(&v, ps->pvtype, errf);
        if (!merged) {
            ok = false;
            break;
        }
        *read = true;
        current = current->next;
    }
    fclose(fp);
    return ok;
}

}  // namespace

// Looks at the opening lines and accepts the file if they are all comments, blanks or well-formed
// keyword lines. The limits are tighter than in the reader, for example symbols of 3 characters,
// because a wrong match would claim another format's file.
KVOR_MODULE_EXPORT int TScheckXBSAFile(FileInfo *fi) {
    int len = 0;
    long lines = 0, atoms = 0, specs = 0;
    while (char *l = TSgetFileCheckLine(&len, fi)) {
        ++lines;
        // Comments and blank lines are passed before the length test, so a long comment does not
        // rule the file out. They also skip the stop below, which therefore falls on the first
        // other line after the tenth.
        if (blank(l) || l[0] == '*') continue;
        // Counted with whatever line end the line carries; a keyword line beyond 50 characters
        // rejects the file.
        if (len > 50) return 0;
        char a[4], b[4];
        double x, y, z, w;
        if (keyword(l, "atom")) {
            // Exactly five words are wanted: the keyword, a symbol and three coordinates. The
            // width in "%3s" matches the 4-byte buffers.
            if (words(l) != 5 || sscanf(l + 5, "%3s%lf%lf%lf", a, &x, &y, &z) != 4) return 0;
            ++atoms;
        } else if (keyword(l, "spec")) {
            if (sscanf(l + 5, "%3s%lf", a, &x) != 2) return 0;
            ++specs;
        } else if (keyword(l, "bonds")) {
            // the colour may be missing: the writer leaves it out
            if (words(l) < 6 || sscanf(l + 6, "%3s%3s%lf%lf%lf", a, b, &x, &y, &w) != 5) return 0;
        } else {
            return 0;
        }
        if (lines > 10) break;
    }
    // A file of more than 10 lines has passed on its line syntax alone. A shorter one offers less
    // evidence and needs at least 4 lines with both an atom and a spec among them.
    if (lines <= 10 && !(lines > 3 && atoms > 0 && specs > 0)) return 0;
    fi->fsubtype = FILE_MOLECULE_3D;
    return 1;
}

// The whole file is one record, so skipping a record means going to the end of the input.
KVOR_MODULE_EXPORT int TSskipXBSAFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    return skipToEnd(fi, errf, errlev, fcopy);
}

// Works in two passes: the lines are read first, with atoms made at once and specs and bond rules
// collected. Then radii, colours and bonds are derived from the complete lists, and last the
// frames file is added.
KVOR_MODULE_EXPORT int TSreadXBSAFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    PropAccess comment, sym, type, xyz, vdw, color, bcolor, btype, border, traj;
    TSinitPacs(errf, &comment, &sym, &type, &xyz, &vdw, &color, &bcolor, &btype, &border, &traj, nullptr);
    if (!TSattachMultiProp(ep, errf, (PropCode)E_COMMENT, 0, &comment, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_TYPE, 0,
                           &type, (PropCode)A_XYZ, 0, &xyz, (PropCode)A_VDW_RADIUS, 0, &vdw, (PropCode)A_COLOR, 0, &color,
                           (PropCode)0))
        return 0;
    std::vector<AtomSpec> specs;
    std::vector<BondSpec> rules;
    specs.reserve(20);
    rules.reserve(20);
    int len = 0;
    bool any = false;
    while (char *l = TSgetFileLine(&len, fi)) {
        any = true;
        if (l[0] == '*') {
            if (!TSappendStringVector(reinterpret_cast<ChemobjP>(ep), &comment, std::string(trim(chomp(l + 1))).c_str(),
                                      errf))
                return 0;
        } else if (keyword(l, "atom")) {
            char s[64];
            float x, y, z;
            if (sscanf(l + 5, "%63s%f%f%f", s, &x, &y, &z) != 4) return syntaxError(fi, errf);
            if (!TSaddAtomChain(1, ep, errf)) return 0;
            ChemobjP a = ep->a.last;
            // A symbol that does not decode as an element is kept as a superatom, so scenes with
            // invented labels still load. Its text stays in the symbol property, which the spec
            // and bond rules are matched against.
            I(a, type) = TSdecodeAtomSymbol(s, 0, nullptr, nullptr, nullptr, nullptr) ? ATYPE_NORMAL : ATYPE_SUPER;
            setShort(V(a, sym), std::string_view(s).substr(0, 8));
            if (!setXYZ(reinterpret_cast<AtomP>(a), xyz, x, y, z, errf)) return 0;
        } else if (keyword(l, "spec")) {
            char s[64];
            double r;
            if (sscanf(l + 5, "%63s%lf", s, &r) != 2) return syntaxError(fi, errf);
            // The words are the keyword, symbol, radius and then the colour, so for "spec C 0.7 1
            // 0 0" the fourth word on is "1 0 0". A missing colour gives an empty text.
            specs.push_back({std::string(s).substr(0, 8), r, colour(fromWord(l, 4))});
        } else if (keyword(l, "bonds")) {
            char s1[64], s2[64];
            double lo, hi, radius;
            if (sscanf(l + 6, "%63s%63s%lf%lf%lf", s1, s2, &lo, &hi, &radius) != 5)
                return syntaxError(fi, errf);
            // The colour starts at the seventh word, after the keyword, two symbols, two bounds
            // and the radius. It may be missing, as in files from the writer below.
            rules.push_back({std::string(s1).substr(0, 8), std::string(s2).substr(0, 8), colour(fromWord(l, 7)), lo, hi});
        } else if (!blank(l)) {
            return syntaxError(fi, errf);
        }
    }
    // Only an input without a single line reports the end of file. A file of blank lines or
    // comments still counts as a record with no atoms.
    if (!any) {
        fi->status.eof = 1;
        return 0;
    }
    std::vector<ChemobjP> atoms;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        atoms.push_back(a);
        const std::string s = shortText(V(a, sym));
        for (const AtomSpec &spec : specs) {
            // The comparison respects case, unlike the writer's, and the first matching spec wins
            // because of the break below. An atom without a matching spec keeps the values it has.
            if (spec.sym != s.substr(0, 8)) continue;
            V(a, vdw).d = spec.vdw;
            if (!setString(V(a, color), spec.color)) return 0;
            break;
        }
    }
    bool colourAttached = false;
    for (size_t i = 0; i < atoms.size(); ++i) {
        // Starting at i + 1 visits each pair once and never pairs an atom with itself. The work
        // grows with the square of the atom count.
        for (size_t j = i + 1; j < atoms.size(); ++j) {
            const FVec &p = V(atoms[i], xyz).fv, &q = V(atoms[j], xyz).fv;
            if (p.size < 3 || q.size < 3) continue;
            // in the precision of the coordinates, so that a bound written as the distance holds it
            const float d = static_cast<float>(std::sqrt(std::pow(p.elements[0] - q.elements[0], 2) +
                                                         std::pow(p.elements[1] - q.elements[1], 2) +
                                                         std::pow(p.elements[2] - q.elements[2], 2)));
            const std::string si = shortText(V(atoms[i], sym)), sj = shortText(V(atoms[j], sym));
            for (const BondSpec &rule : rules) {
                // Both bounds are inclusive and are narrowed to float like the distance, so the
                // two sides of the comparison have the same rounding.
                if (static_cast<float>(rule.mindist) > d || static_cast<float>(rule.maxdist) < d) continue;
                if (!((rule.sym1 == si && rule.sym2 == sj) || (rule.sym1 == sj && rule.sym2 == si))) continue;
                AtomP a1 = reinterpret_cast<AtomP>(atoms[i]), a2 = reinterpret_cast<AtomP>(atoms[j]);
                BondP bp = TSaddBond(&a1, &a2, BTYPE_NORMAL, 1, 0, errf, &btype, &border);
                // The atoms are handed over by address and may come back changed, so the list is
                // refreshed before later pairs use it.
                atoms[i] = reinterpret_cast<ChemobjP>(a1);
                atoms[j] = reinterpret_cast<ChemobjP>(a2);
                if (!bp) return 0;
                // The bond colour is attached at the first bond and not before, so a scene without
                // bonds carries no such property.
                if (!colourAttached && !TSattachProp(B_COLOR, ep, 0, errf, &bcolor)) return 0;
                colourAttached = true;
                PropValue &c = V(bp, bcolor);
                for (uint32_t k = 0; k < c.zv.size; ++k) free(c.zv.elements[k]);
                if (!TSresizePropArray(&c, 2, P_ZVEC, errf)) return 0;
                // The rule's colour is stored twice, once for each element of the vector, and each
                // element gets its own allocated copy because the elements are freed one by one.
                for (int k = 0; k < 2; ++k) c.zv.elements[k] = strdup(rule.color.c_str());
                // The first matching rule makes the bond; going on could join the same pair twice.
                break;
            }
        }
    }
    bool frames = false;
    // The companion file is looked up by name, so this is tried only for a normal file that has
    // one. A missing file is no error, but a malformed one fails the whole read.
    if (fi->fspecial == FSPEC_NORMAL && fi->name && !readFrames(ep, framesName(fi->name), errf, traj, &frames)) return 0;
    TSsetEnsPropsValid(ep);
    // The property may have been attached without any coordinates being stored, so it is kept only
    // when at least one line was merged and is removed otherwise.
    if (frames) TSlockPropInPac(&traj);
    else if (traj.ps) TSzapPropInPac(&traj);
    if (!atoms.empty()) TSgetConnectivity(ep, 1, errf);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT int TSwriteXBSAFile(FileInfo *fi, ErrorFuncP errf, WriteHint *whint, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    PropAccess sym, color, vdw, xyz, blen, border, ident, name, comment, traj;
    TSinitPacs(errf, &sym, &color, &vdw, &xyz, &blen, &border, &ident, &name, &comment, &traj, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_COLOR, 0u, &color, (PropCode)A_VDW_RADIUS, 0u,
                     &vdw, (PropCode)A_XYZ, (unsigned)PCF_MAGICFILTER, &xyz, (PropCode)B_LENGTH, 0u, &blen,
                     (PropCode)B_ORDER, 0u, &border, (PropCode)0))
        return 0;
    // A line end inside the text would start a new line without the "* " in front, which the
    // reader would refuse as a syntax error.
    auto oneLine = [](const char *s) {
        std::string t = s ? s : "";
        std::replace(t.begin(), t.end(), '\n', ' ');
        return t;
    };
    const bool hasident = TSneedValid(E_IDENT, ep, nullptr, &ident) != 0;
    if (hasident && !writeLine(fi, errf, "* %s", oneLine(V(ep, ident).s).c_str())) return 0;
    if (TSneedValid(E_NAME, ep, nullptr, &name) && !writeLine(fi, errf, "* %s", oneLine(V(ep, name).s).c_str())) return 0;
    if (TSneedValid(E_COMMENT, ep, nullptr, &comment)) {
        const ZVec &z = V(ep, comment).zv;
        for (uint32_t i = 0; i < z.size; ++i)
            if (!writeLine(fi, errf, "* %s", oneLine(z.elements[i]).c_str())) return 0;
    }
    // The scratch field marks the atoms that get an "atom" line. It is cleared first so that old
    // values cannot pass for marks when the bonds are gone through.
    TSclearScratchFields(&ep->a);
    std::vector<ChemobjP> written;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        float c[3];
        const std::string s = shortText(V(a, sym));
        // An atom without a symbol or coordinates cannot be expressed as a line and is left out,
        // together with its bonds.
        if (s.empty() || !getXYZ(reinterpret_cast<AtomP>(a), xyz, c)) continue;
        if (!writeLine(fi, errf, "atom %3s   %11.6f %11.6f %11.6f", s.c_str(), c[0], c[1], c[2])) return 0;
        a->scratch.l = 1;
        written.push_back(a);
    }
    if (!writeLine(fi, errf, "%s", "")) return 0;
    std::vector<std::string> handled;
    for (ChemobjP a : written) {
        const std::string s = shortText(V(a, sym));
        const std::string key = upper8(s);
        // One spec line serves all atoms of a symbol, so radius and colour are those of the first
        // atom that has it. Differences between later atoms of the same symbol are not written.
        if (std::find(handled.begin(), handled.end(), key) != handled.end()) continue;
        handled.push_back(key);
        const char *ctext = V(a, color).s ? V(a, color).s : "";
        int r = 0, g = 0, b = 0;
        const bool rgb = TSdecodeColor(ctext, &r, &g, &b) != 0;
        // components come in the scale of their hex digits ("#RGB" to "#RRRRGGGGBBBB") or of the colour table
        double full = 255.0;
        // The digits per component set the scale: "#RRGGBB" has 6 / 3 = 2 digits and a full value
        // of 16^2 - 1 = 255, "#RGB" has 15 and twelve digits have 65535. Dividing by it gives
        // components from 0 to 1.
        if (ctext[0] == '#') full = std::pow(16.0, static_cast<double>(strlen(ctext + 1) / 3)) - 1.0;
        const bool ok = rgb ? writeLine(fi, errf, "spec %3.8s  %6.3f %5.2f %5.2f %5.2f", s.c_str(), V(a, vdw).d,
                                        r / full, g / full, b / full)
                            : writeLine(fi, errf, "spec %3.8s  %6.3f %s", s.c_str(), V(a, vdw).d, ctext);
        if (!ok) return 0;
    }
    if (!writeLine(fi, errf, "%s", "")) return 0;
    std::vector<BondStats> kinds;
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        auto *bp = reinterpret_cast<BondP>(b);
        if (bp->nbatoms < 2 || !bp->atoms[0] || !bp->atoms[1]) continue;
        auto *a1 = reinterpret_cast<ChemobjP>(bp->atoms[0]);
        auto *a2 = reinterpret_cast<ChemobjP>(bp->atoms[1]);
        if (!a1->scratch.l || !a2->scratch.l) continue;
        std::string s1 = shortText(V(a1, sym)), s2 = shortText(V(a2, sym));
        // Ordering the symbols makes C-H and H-C bonds fall into the same kind.
        if (strcasecmp(s1.c_str(), s2.c_str()) > 0) std::swap(s1, s2);
        const int order = I(b, border);
        const double length = V(b, blen).d;
        // The bond order is part of the key, so single and double bonds between the same symbols
        // get separate ranges.
        auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const BondStats &k) {
            return upper8(k.sym1) == upper8(s1) && upper8(k.sym2) == upper8(s2) && k.bo == order;
        });
        if (kind == kinds.end()) {
            kinds.push_back({s1.substr(0, 8), s2.substr(0, 8), length, length, order});
        } else {
            kind->minlen = std::min(kind->minlen, length);
            kind->maxlen = std::max(kind->maxlen, length);
        }
    }
    // The range is widened by 0.01 at both ends, so a bond stays inside it after rounding to three
    // decimals: a single length of 1.54 gives 1.530 to 1.550. Orders above 1 get the thicker
    // radius of 0.15.
    for (const BondStats &k : kinds)
        if (!writeLine(fi, errf, "bonds %2s %3s %7.3f %7.3f %6.2f", k.sym1.c_str(), k.sym2.c_str(), k.minlen - 0.01,
                       k.maxlen + 0.01, k.bo <= 1 ? 0.1 : 0.15))
            return 0;
    PropStaticP tps = trajectoryDefinition();
    if (tps && TSneedValidPS(tps, ep, nullptr, &traj) && fi->fspecial == FSPEC_NORMAL && fi->name && ep->a.first) {
        const char *eol = whint && whint->eolchars && whint->eolchars[0] ? whint->eolchars : "\n";
        const bool isfloat = tps->pvtype == P_FVEC;
        // The first atom sets the number of frames, three values to a frame: 9 values make 3
        // frames, and an incomplete last set is dropped.
        const uint32_t nframes = V(ep->a.first, traj).fv.size / 3;
        // If the frames file cannot be opened, the frames are left out and the scene still counts
        // as written.
        if (FILE *fp = fopen(framesName(fi->name).c_str(), "w")) {
            for (uint32_t k = 0; k < nframes; ++k) {
                fprintf(fp, "frame    * %s step %u%s", hasident && V(ep, ident).s ? V(ep, ident).s : "", k + 1, eol);
                // Going through the written atoms in the same order keeps line positions equal to
                // those of the "atom" lines, which is how the reader assigns them.
                for (ChemobjP a : written) {
                    const PropValue &v = V(a, traj);
                    double p[3] = {0, 0, 0};
                    for (uint32_t c = 0; c < 3; ++c) {
                        const uint32_t idx = 3 * k + c;
                        // An atom with fewer values than the first one gets zeros here, so its
                        // line is still there and the positions after it hold.
                        if (idx < v.fv.size) p[c] = isfloat ? v.fv.elements[idx] : v.dv.elements[idx];
                    }
                    fprintf(fp, "%10.6f %10.6f %10.6f%s", p[0], p[1], p[2], eol);
                }
            }
            fclose(fp);
        }
    }
    return 1;
}

KVOR_MODULE_EXPORT FileTab xbsa_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("XBSA", "1.0", 898905600, 118, "`xbs' file format extension"),
    .official = const_cast<char *>("F_XBSA"),
    .recog = const_cast<char *>("xbsa"),
    .mimetype = const_cast<char *>("chemical/x-xbsa"),
    .suftyp = {{const_cast<char *>("bs"), FILE_MOLECULE}, {const_cast<char *>("xbsa"), FILE_MOLECULE}},
    .skip_function = TSskipXBSAFile,
    .read_record_function = TSreadXBSAFile,
    .write_record_function = TSwriteXBSAFile,
    .check_function = TScheckXBSAFile,
    .flags = FFLAG_NEED3D | FFLAG_MULTIFILE,
};
