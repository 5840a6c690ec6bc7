// Input files of the MOPAC semi-empirical program: a keyword line, a title line, comment lines up
// to a blank line, then the geometry as a Z-matrix, one atom a line with optimisation flags
// (plain, or with the atom's label in parentheses after the symbol). One record per file. The
// writer writes the Z-matrix kept in E_ZMATRIX.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/coordfmt.h"

using kvorcoord::I;
using kvorcoord::setShort;
using kvorcoord::shortText;
using kvorcoord::trim;
using kvorcoord::V;
using kvorcoord::ZmatrixText;

namespace {

// Returns a pointer into the caller's line. Column tests such as l[2] == '(' therefore count from
// the first visible character, and an indented atom line is still recognised.
const char *skipBlanks(const char *l) {
    while (*l == ' ' || *l == '\t') ++l;
    return l;
}

bool blankLine(const char *l) { return trim(l).empty(); }

// Decoding alone is not enough: the symbol must also decode to the type ATYPE_NORMAL.
bool isElement(const std::string &sym) {
    int type = 0;
    return TSdecodeAtomSymbol(sym.c_str(), 0, &type, nullptr, nullptr, nullptr) && type == ATYPE_NORMAL;
}

// The symbol of an atom line: its first two characters without trailing white space.
std::string symbolOf(const char *l) {
    // strnlen keeps the copy within a line of a single character. "C 1.4" gives "C", "Cl 1.7"
    // gives "Cl".
    std::string s(l, strnlen(l, 2));
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// A symbol that is no element makes a dummy atom rather than an error. "XX" is tested first, in
// either case, without asking the decoder.
bool dummy(const std::string &sym) { return strcasecmp(sym.c_str(), "XX") == 0 || !isElement(sym); }

// The reader tells the short forms of an atom line by this count: " 1.4 1 1" gives 3.
int wordCount(const char *s) {
    int n = 0;
    while (*s) {
        while (*s && isspace(static_cast<unsigned char>(*s))) ++s;
        if (!*s) break;
        ++n;
        while (*s && !isspace(static_cast<unsigned char>(*s))) ++s;
    }
    return n;
}

// One atom line as read: distance, angle, dihedral and the labels of the atoms they refer to, with
// 0 for no reference. The line number is kept because references are resolved only after the whole
// input is read.
struct AtomLine {
    std::string symbol;
    long label = 0;
    double d = 0, a = 0, t = 0;
    int ref[3] = {0, 0, 0};
    long line = 0;
};

}  // namespace

// Accepts the input at the second complete atom line after a blank line. Shorter lines, such as
// those of the first atoms with fewer columns, are passed over without counting.
KVOR_MODULE_EXPORT int TScheckMopacInputFile(FileInfo *fi) {
    int len = 0, n = 0, atoms = 0;
    bool blankSeen = false;
    while (char *raw = TSgetFileCheckLine(&len, fi)) {
        ++n;
        const char *l = skipBlanks(raw);
        if (blankLine(l)) {
            // One blank line may come before the geometry; a second one, or one after an atom,
            // refuses the file.
            if (blankSeen || atoms) return 0;
            blankSeen = true;
            continue;
        }
        const size_t rest = strlen(l);
        bool atom = false;
        // The labelled form has its parentheses at offsets 2 and 6, as in "C (  1)", which leaves
        // three columns for the label.
        if (blankSeen && rest >= 7 && l[2] == '(' && l[6] == ')') {
            if (len < 77) return 0;
            int lab, f1, f2, f3, r1, r2, r3;
            float d, a, t;
            if (sscanf(l + 2, "(%d)%f%d%f%d%f%d%d%d%d", &lab, &d, &f1, &a, &f2, &t, &f3, &r1, &r2, &r3) == 10) atom = true;
        } else if (blankSeen && rest >= 8 && isalpha(static_cast<unsigned char>(l[0])) && l[2] == ' ') {
            int f1, f2, f3, r1, r2, r3;
            float d, a, t;
            // The plain form must yield all nine numbers: three values with a flag each, then
            // three references.
            if (sscanf(l + 2, "%f%d%f%d%f%d%d%d%d", &d, &f1, &a, &f2, &t, &f3, &r1, &r2, &r3) == 9) {
                const std::string sym(trim(std::string_view(l, 2)));
                if (!(sym == "XX" || TSdecodeAtomSymbol(sym.c_str(), 0, nullptr, nullptr, nullptr, nullptr))) return 0;
                atom = true;
            }
        } else if (atoms || n > 9) {
            // A line of neither shape is taken for header text, but not after an atom and not
            // beyond the ninth line.
            return 0;
        }
        if (atom && ++atoms == 2) return 1;
    }
    return 0;
}

KVOR_MODULE_EXPORT int TSskipMopacInputFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    const bool afterFailure = fi->status.eor == EOR_NOT;
    // After a failed read the skip starts as if labelled lines had been seen, so the first line of
    // another shape ends it. Otherwise a labelled line must come first; without one the skip runs
    // to the end of the input.
    bool labelled = afterFailure, copying = fcopy != nullptr, any = false;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        const bool isLabelled = strlen(l) >= 7 && l[2] == '(' && l[6] == ')';
        // The line that ends the skip is handed over with its length, since it is not part of what
        // is skipped.
        if (labelled && !isLabelled) return kvorcoord::skipEndsBefore(fi, errf, l, len);
        if (isLabelled) labelled = true;
        any = true;
        if (copying && !TSwriteFileLine(l, fcopy, 0, errf)) copying = false;
    }
    return kvorcoord::skipRanOut(fi, errf, errlev, any, static_cast<long>(fi->status.rc));
}

// Works in two passes: the lines are first collected as text and AtomLine entries, then the
// ensemble is built from them. Atom counts and labels are thus known before any atom is created.
KVOR_MODULE_EXPORT int TSreadMopacInputFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    const long rec = static_cast<long>(fi->status.rc);
    std::string method, name;
    bool haveMethod = false, haveName = false, atomsOn = false;
    std::vector<AtomLine> atoms;
    int len = 0;
    long n = 0;
    while (char *raw = TSgetFileLine(&len, fi)) {
        ++n;
        const char *l = skipBlanks(raw);
        // The first two lines are taken by position, even when blank, so an empty title does not
        // open the geometry.
        if (n == 1 || n == 2) {
            std::string t(l);
            while (!t.empty() && isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
            (n == 1 ? method : name) = t;
            (n == 1 ? haveMethod : haveName) = true;
            continue;
        }
        if (blankLine(l)) {
            atomsOn = true;
            continue;
        }
        // Comment lines before the blank line are dropped.
        if (!atomsOn) continue;
        AtomLine a;
        a.line = fi->status.lc;
        a.symbol = symbolOf(l);
        if (strlen(l) >= 4 && l[2] == '(') {
            // The flags are read with %*d, which sscanf does not count: label, three values and
            // three references make 7.
            if (sscanf(l + 2, "(%ld)%lf%*d%lf%*d%lf%*d%d%d%d", &a.label, &a.d, &a.a, &a.t, &a.ref[0], &a.ref[1],
                       &a.ref[2]) < 7)
                return TSerror(errf, 42, fi->status.lc, rec);
        } else {
            const char *rest = strlen(l) > 2 ? l + 2 : "";
            // The number of columns tells which values are present. Three are distance, flag and
            // one reference; six add an angle with its flag and a second reference; otherwise the
            // full layout is tried. Values that are absent stay 0.
            switch (wordCount(rest)) {
            case 0: break;
            case 3: sscanf(rest, "%lf%*d%d", &a.d, &a.ref[0]); break;
            case 6: sscanf(rest, "%lf%*d%lf%*d%d%d", &a.d, &a.a, &a.ref[0], &a.ref[1]); break;
            default: sscanf(rest, "%lf%*d%lf%*d%lf%*d%d%d%d", &a.d, &a.a, &a.t, &a.ref[0], &a.ref[1], &a.ref[2]); break;
            }
            // Plain lines carry no label, so an atom is known by its position, counted from 1.
            a.label = static_cast<long>(atoms.size()) + 1;
        }
        atoms.push_back(std::move(a));
    }
    if (n == 0) {
        fi->status.eof = 1;
        return 0;
    }
    // errors found once the whole file is read: the end of the input is not what failed
    auto failure = [&](long label, long line) {
        fi->status.eof = 0;
        return TSerror(errf, 45, label, line, rec);
    };
    PropAccess methodPac, label, sym, xyz, type;
    TSinitPacs(errf, &methodPac, &label, &sym, &xyz, &type, nullptr);
    if (haveMethod) {
        PropValue v{};
        // The value only borrows the buffer of method, which must live until the call returns.
        v.s = const_cast<char *>(method.c_str());
        if (!TSensProp(E_METHOD, ep, &v, errf, &methodPac)) return 0;
        TSlockPropInPac(&methodPac);
    }
    if (haveName && !kvorcoord::setEnsText(ep, E_NAME, name, errf)) return 0;
    ZmatrixText zm;
    if (!atoms.empty()) {
        if (!TSaddAtomChain(static_cast<int>(atoms.size()), ep, errf)) return 0;
        if (!TSattachMultiProp(ep, errf, (PropCode)A_LABEL, 1, &label, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_XYZ, 1,
                               &xyz, (PropCode)A_TYPE, 0, &type, (PropCode)0))
            return 0;
        std::vector<AtomP> list;
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
        // The chain and the collected lines are walked with one index below, so their lengths must
        // agree.
        if (list.size() != atoms.size()) return 0;
        // Maps a label to its place in the list. Atoms are entered only after they are placed, so
        // a reference to the atom itself or to a later one is not found and fails. Of two equal
        // labels the first counts.
        std::unordered_map<long, size_t> byLabel;
        for (size_t i = 0; i < list.size(); ++i) {
            const AtomLine &a = atoms[i];
            setShort(V(list[i], sym), a.symbol);
            // Dummy atoms stay in the chain as points: they get coordinates and later atoms can
            // refer to them.
            I(list[i], type) = dummy(a.symbol) ? ATYPE_3DPOINT : ATYPE_NORMAL;
            I(list[i], label) = static_cast<int32_t>(a.label);
            // The six numbers are kept in file order as well, to be stored as the Z-matrix at the
            // end.
            zm.group(a.d, a.a, a.t, a.ref[0], a.ref[1], a.ref[2]);
            AtomP refs[3] = {nullptr, nullptr, nullptr};
            for (int k = 0; k < 3; ++k) {
                if (!a.ref[k]) continue;
                auto it = byLabel.find(a.ref[k]);
                if (it == byLabel.end()) return failure(a.ref[k], a.line);
                refs[k] = list[it->second];
            }
            // Three outcomes: negative is reported as a geometry error with label 0, zero leaves
            // without a further message, positive goes on. The index i tells how many atoms come
            // before this one.
            const int placed = kvorcoord::placeZmatrixAtom(&xyz, list[i], i, refs, a.d, a.a, a.t, errf);
            if (placed < 0) return failure(0, a.line);
            if (!placed) return 0;
            byLabel.emplace(a.label, i);
        }
    }
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = EOR_DATASET;
    int result = 1;
    if (!atoms.empty()) {
        // The types set above are held locked while the bonds are worked out and released right
        // after; the result of that step becomes the result of the read.
        TSlockPropInPac(&type);
        result = TSgetConnectivity(ep, 0, errf);
        TSunlockPropInPac(&type);
        TSzapMinMax(&label);
    } else {
        // A file without atoms gives a message, yet the result stays 1, as method and name have
        // been read.
        TSerror(errf, 59);
    }
    if (!zm.store(ep, errf)) return 0;
    return result;
}

// The Z-matrix, symbols and types are required and their absence fails the write; name and method
// are optional and replaced by bracketed texts.
KVOR_MODULE_EXPORT int TSwriteMopacInputFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropStaticP zps = ZmatrixText::definition();
    PropAccess zm, sym, type, name, method;
    TSinitPacs(errf, &zm, &sym, &type, &name, &method, nullptr);
    if (!zps || !TSneedPS(zps, ep, nullptr, 0, errf, &zm) ||
        !TSneedMulti(ep, errf, (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_TYPE, 0u, &type, (PropCode)0))
        return 0;
    const bool haveName = TSneedValid(E_NAME, ep, nullptr, &name) != 0;
    const bool haveMethod = TSneedValid(E_METHOD, ep, nullptr, &method) != 0;
    // A line break within the name or method would shift the lines that the reader takes by
    // position, so each one becomes a blank.
    auto oneLine = [](const char *s) {
        std::string t = s ? s : "";
        for (char &c : t)
            if (c == '\n' || c == '\r') c = ' ';
        return t;
    };
    std::string text = (haveMethod && V(ep, method).s ? oneLine(V(ep, method).s) : "[no method specified]") + "\n";
    text += (haveName && V(ep, name).s ? oneLine(V(ep, name).s) : "[no name or title]") + "\n\n";
    if (!TSwriteFileLine(text.c_str(), fi, 0, errf)) return 0;
    // the values of the Z-matrix as numbers, six per atom written
    std::vector<double> values;
    const PropValue &zv = V(ep, zm);
    if (zps->pvtype == P_DVEC && zv.dv.elements)
        values.assign(zv.dv.elements, zv.dv.elements + zv.dv.size);
    size_t next = 0;
    // Hands out the numbers in order and gives 0.0 once they run out, so each atom line still gets
    // its full set of columns.
    auto value = [&]() { return next < values.size() ? values[next++] : (++next, 0.0); };
    long n = 0;
    char buf[96];
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        const int t = I(a, type);
        // Atoms of other types are passed over before any value is taken, so they use up no group
        // of six.
        if (t != ATYPE_NORMAL && t != ATYPE_3DPOINT) continue;
        ++n;
        std::string line;
        if (t == ATYPE_3DPOINT) {
            line = "XX ";
        } else {
            // Symbol and blank fill three columns, as "XX " does, so the numbers always start
            // behind the two columns the reader takes as symbol.
            snprintf(buf, sizeof buf, "%-2.2s ", shortText(V(a, sym)).c_str());
            line = buf;
        }
        // The declarators are evaluated from left to right, which keeps distance, angle and
        // dihedral in stored order. As arguments of a single call their order would not be fixed.
        const double d = value(), ang = value(), dih = value();
        snprintf(buf, sizeof buf, "%.2f%s", d, n == 1 ? " 0 " : " 1 ");
        line += buf;
        snprintf(buf, sizeof buf, "%5.1f%s", ang, n <= 3 ? " 0 " : " 1 ");
        line += buf;
        snprintf(buf, sizeof buf, "%5.1f%s", dih, n <= 3 ? " 0 " : " 1 ");
        line += buf;
        for (int k = 0; k < 3; ++k) {
            // References are stored as doubles and printed without decimals: 2.0 gives "2". With
            // them each line has nine columns, so the reader takes its full layout even for the
            // first atoms.
            snprintf(buf, sizeof buf, " %1.0f", value());
            line += buf;
        }
        line += "\n";
        if (!TSwriteFileLine(line.c_str(), fi, 0, errf)) return 0;
    }
    fi->status.rc++;
    return 1;
}

KVOR_MODULE_EXPORT FileTab mopacin_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Mopac/Input", "1.3", 892512000, 102, "`MOPAC input' file format extension"),
    .official = const_cast<char *>("F_MOPACIN"),
    .recog = const_cast<char *>("mopacin,mopacinput"),
    .mimetype = const_cast<char *>("chemical/x-mopac-input"),
    .suftyp = {{const_cast<char *>("mop"), FILE_MOLECULE}, {const_cast<char *>("in"), FILE_MOLECULE}},
    .skip_function = TSskipMopacInputFile,
    .read_record_function = TSreadMopacInputFile,
    .write_record_function = TSwriteMopacInputFile,
    .check_function = TScheckMopacInputFile,
    .flags = FFLAG_NEED3D | FFLAG_SINGLERECORD,
};
