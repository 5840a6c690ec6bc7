// The summary output of a MOPAC run: a header with the run's results (key = value lines), then,
// after "FINAL GEOMETRY", the keyword and title lines and the final geometry as a Z-matrix with
// atomic charges. One record per file; the format cannot be written.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/coordfmt.h"

using kvorcoord::I;
using kvorcoord::setShort;
using kvorcoord::trim;
using kvorcoord::V;
using kvorcoord::ZmatrixText;

namespace {

// The search is case-sensitive and finds the text at any position in the line.
bool contains(const char *l, const char *what) { return strstr(l, what) != nullptr; }

bool isElement(const std::string &sym) {
    int type = 0;
    return TSdecodeAtomSymbol(sym.c_str(), 0, &type, nullptr, nullptr, nullptr) && type == ATYPE_NORMAL;
}

// Tells whether the whole trimmed line is a time that TSdecodeTime understands, and passes the
// decoded value back through t. A blank line is refused before the decoder is asked.
bool dateOf(const char *l, long *t) {
    std::string s(trim(l));
    if (s.empty()) return false;
    return TSdecodeTime(s.c_str(), t) != 0;
}

// Runs of white space become one blank, surrounding white space goes.
std::string packed(const char *l) {
    std::string out;
    // A blank is only noted here and written when the next visible character arrives, so none is
    // left at the end: "  A  =  1.5  " becomes "A = 1.5". The reader relies on single blanks when
    // it splits value and unit.
    bool white = false;
    for (const char *p = l; *p; ++p) {
        if (isspace(static_cast<unsigned char>(*p))) {
            white = true;
            continue;
        }
        if (white && !out.empty()) out += ' ';
        white = false;
        out += *p;
    }
    return out;
}

// The private property name of a result key: "E_*KEY*", white space and "." as "_", one "_" a run.
std::string resultName(std::string_view key) {
    while (!key.empty() && isspace(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
    // Trailing white space is gone by now, so the blank before "=" leaves no "_". "TOTAL ENERGY "
    // gives "E_*TOTAL_ENERGY*", and in "NO. OF" the dot and the blank merge into one "_".
    std::string k;
    for (char c : key) {
        char d = (isspace(static_cast<unsigned char>(c)) || c == '.') ? '_' : c;
        if (d == '_' && !k.empty() && k.back() == '_') continue;
        k += d;
    }
    return "E_*" + k + "*";
}

// One line of the final geometry. References are positions counted from 1, with 0 for none; q is
// the charge, which dummy atoms lack. The line number serves errors found after reading.
struct AtomLine {
    std::string symbol;
    double d = 0, a = 0, t = 0, q = 0;
    int ref[3] = {0, 0, 0};
    long line = 0;
    bool dummy = false;
};

}  // namespace

// Walks through stages that must come in order: "SUMMARY OF", "VERSION", then a date, each on a
// line of its own. Only after that are the marks of a result section collected.
KVOR_MODULE_EXPORT int TScheckMopacOutputFile(FileInfo *fi) {
    int len = 0, stage = 0, equals = 0, lines = 0;
    bool computation = false, geometry = false;
    while (char *l = TSgetFileCheckLine(&len, fi)) {
        ++lines;
        // Blank lines count towards the total but cannot move the stage.
        if (trim(l).empty()) continue;
        long t;
        switch (stage) {
        case 0:
            if (contains(l, "SUMMARY OF")) stage = 1;
            break;
        case 1:
            if (contains(l, "VERSION")) stage = 2;
            break;
        case 2:
            if (dateOf(l, &t)) stage = 3;
            break;
        default:
            // The test comes before the counters are updated, so one more line that is not blank
            // must follow the one that completes the conditions. At least five lines with "=" are
            // needed.
            if (computation && geometry && equals > 4 && lines > 10) return 1;
            if (contains(l, "COMPUTATION TIME")) computation = true;
            if (contains(l, "GEOMETRY")) geometry = true;
            if (strchr(l, '=')) ++equals;
            break;
        }
    }
    return 0;
}

KVOR_MODULE_EXPORT int TSskipMopacOutputFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    // The whole input is one record, so no end of record has to be searched for.
    return TSgenericSingleRecordFileFormatCopy(fi, errf, errlev, fcopy);
}

// Header lines become comments and, where possible, properties as they are read. Geometry lines
// are only collected, and the atoms are built from them once the input has ended.
KVOR_MODULE_EXPORT int TSreadMopacOutputFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    const long rec = static_cast<long>(fi->status.rc);
    PropAccess comment, type, label, sym, xyz, qtotal, method;
    TSinitPacs(errf, &comment, &type, &label, &sym, &xyz, &qtotal, &method, nullptr);
    int len = 0;
    long n = 0, geometryLine = 0;
    bool geometry = false;
    std::vector<AtomLine> atoms;
    std::string methodText, name;
    bool haveMethod = false, haveName = false;
    bool attached = false;
    while (char *l = TSgetFileLine(&len, fi)) {
        ++n;
        // Done with the first line, so an empty input leaves the ensemble without these
        // properties.
        if (!attached) {
            if (!TSattachMultiProp(ep, errf, (PropCode)E_COMMENT, 0, &comment, (PropCode)A_TYPE, 0, &type,
                                   (PropCode)A_LABEL, 0, &label, (PropCode)0))
                return 0;
            attached = true;
        }
        if (!geometry) {
            if (contains(l, "FINAL GEOMETRY")) {
                geometry = true;
                // The marker line switches to the geometry and is not added to the comments
                // itself.
                continue;
            }
            const std::string p = packed(l);
            // Each header line goes into the comment before it is interpreted, so nothing is lost
            // when its key is unknown or it holds no result.
            if (!TSappendStringVector(reinterpret_cast<ChemobjP>(ep), &comment, p.c_str(), errf)) return 0;
            long t;
            // The date is tried before "=", and a line that is a date is not looked at as a
            // result. Without a definition of E_OUTPUTDATE the date stays in the comment alone.
            if (dateOf(p.c_str(), &t)) {
                PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_OUTPUTDATE"), 1);
                if (ps) {
                    PropValue v{};
                    v.l = static_cast<int32_t>(t);
                    if (!TSensProp(reinterpret_cast<PropCode>("E_OUTPUTDATE"), ep, &v, errf, nullptr)) return 0;
                }
                continue;
            }
            const size_t eq = p.find('=');
            if (eq == std::string::npos) continue;
            const std::string pname = resultName(std::string_view(p).substr(0, eq));
            // Only a key whose property definition can be found is decoded; others are left as
            // comment text.
            PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(pname.c_str()), 0);
            if (!ps) continue;
            std::string value(trim(std::string_view(p).substr(eq + 1)));
            const size_t blank = value.find(' ');
            // What follows the first blank is the unit: "-10.5 KCAL/MOL" gives the value "-10.5"
            // and the unit "KCAL/MOL". The unit is stored in the property definition, not with the
            // value, and replaces the one there; strdup matches the free above, so the next
            // replacement can release it.
            if (blank != std::string::npos) {
                free(ps->punit);
                ps->punit = strdup(value.substr(blank + 1).c_str());
                value.resize(blank);
            }
            PropValue v{};
            if (!TSdecodePropString(&v, value.c_str(), ps, -1, errf)) return 0;
            // The outcome is kept aside so that the decoded value is released on failure too.
            const int ok = TSensProp(reinterpret_cast<PropCode>(pname.c_str()), ep, &v, errf, nullptr);
            TSfreePropValue(&v, ps->pvtype, errf);
            if (!ok) return 0;
            continue;
        }
        ++geometryLine;
        // The two lines after the marker are keywords and title by position, even if blank.
        if (geometryLine == 1 || geometryLine == 2) {
            (geometryLine == 1 ? methodText : name) = trim(l);
            (geometryLine == 1 ? haveMethod : haveName) = true;
            continue;
        }
        const char *s = l;
        while (*s == ' ' || *s == '\t') ++s;
        // Atom lines begin with a letter; blank lines and lines starting with a digit or a sign
        // are passed over.
        if (!isalpha(static_cast<unsigned char>(*s))) continue;
        AtomLine a;
        a.line = fi->status.lc;
        a.symbol.assign(s, strnlen(s, 2));
        while (!a.symbol.empty() && isspace(static_cast<unsigned char>(a.symbol.back()))) a.symbol.pop_back();
        a.dummy = strcasecmp(a.symbol.c_str(), "XX") == 0 || !isElement(a.symbol);
        const char *rest = strlen(s) > 2 ? s + 2 : "";
        // Flags read with %*d are not counted by sscanf. A dummy atom needs three values and three
        // references, six in all; a real atom needs the charge as a seventh.
        if (a.dummy) {
            if (sscanf(rest, "%lf%*d%lf%*d%lf%*d%d%d%d", &a.d, &a.a, &a.t, &a.ref[0], &a.ref[1], &a.ref[2]) < 6)
                return TSerror(errf, 42, fi->status.lc, rec);
        } else if (sscanf(rest, "%lf%*d%lf%*d%lf%*d%d%d%d%lf", &a.d, &a.a, &a.t, &a.ref[0], &a.ref[1], &a.ref[2],
                          &a.q) < 7) {
            return TSerror(errf, 42, fi->status.lc, rec);
        }
        atoms.push_back(std::move(a));
    }
    if (n == 0) {
        fi->status.eof = 1;
        return 0;
    }
    // The loop above has run into the end of the input, so eof is cleared before reporting an
    // error in the data.
    auto failure = [&](long lab, long line) {
        fi->status.eof = 0;
        return TSerror(errf, 45, lab, line, rec);
    };
    if (haveMethod) {
        PropValue v{};
        v.s = const_cast<char *>(methodText.c_str());
        if (!TSensProp(E_METHOD, ep, &v, errf, &method)) return 0;
        TSlockPropInPac(&method);
    }
    if (haveName && !kvorcoord::setEnsText(ep, E_NAME, name, errf)) return 0;
    ZmatrixText zm;
    PropStaticP qps = nullptr;
    if (!atoms.empty()) {
        qps = TSgetPropDefinition(reinterpret_cast<PropCode>("A_QTOTAL"), 1);
        // If A_QTOTAL has no definition, one is made here as a double per atom.
        if (!qps) {
            qps = TScreatePropDefinition(reinterpret_cast<PropCode>("A_QTOTAL"), 1, nullptr);
            if (qps) {
                qps->pvtype = P_DOUBLE;
                qps->pattach = P_ATOM;
            }
        }
        // The charges are written through the d member below, so a definition of another type
        // cannot be used.
        if (!qps || qps->pvtype != P_DOUBLE) return 0;
        if (!TSaddAtomChain(static_cast<int>(atoms.size()), ep, errf)) return 0;
        if (!TSattachMultiProp(ep, errf, (PropCode)A_LABEL, 1, &label, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_XYZ, 1,
                               &xyz, (PropCode)A_TYPE, 0, &type, (PropCode)0) ||
            !TSattachPropPS(qps, ep, 1, errf, &qtotal))
            return 0;
        std::vector<AtomP> list;
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
        // The chain and the lines read share one index below, so their lengths must agree.
        if (list.size() != atoms.size()) return 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const AtomLine &a = atoms[i];
            setShort(V(list[i], sym), a.symbol);
            I(list[i], type) = a.dummy ? ATYPE_3DPOINT : ATYPE_NORMAL;
            // Labels are the positions in the file, the same numbers that the references use.
            I(list[i], label) = static_cast<int32_t>(i + 1);
            // The charge field was not read for a dummy atom, so it gets 0.
            V(list[i], qtotal).d = a.dummy ? 0 : a.q;
            zm.group(a.d, a.a, a.t, a.ref[0], a.ref[1], a.ref[2]);
            AtomP refs[3] = {nullptr, nullptr, nullptr};
            for (int k = 0; k < 3; ++k) {
                if (!a.ref[k]) continue;
                // Positions need no label table: a reference is checked against the range and used
                // as an index less 1. For the third atom, i = 2, a reference of 4 fails, as does a
                // negative one.
                if (a.ref[k] < 1 || static_cast<size_t>(a.ref[k]) > i + 1) return failure(a.ref[k], a.line);
                refs[k] = list[static_cast<size_t>(a.ref[k] - 1)];
            }
            const int placed = kvorcoord::placeZmatrixAtom(&xyz, list[i], i, refs, a.d, a.a, a.t, errf);
            // Negative stands for a geometry that cannot be placed and is reported with the atom's
            // line; zero ends the read without a further message.
            if (placed < 0) return failure(0, a.line);
            if (!placed) return 0;
        }
    }
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = EOR_DATASET;
    int result = 1;
    if (!atoms.empty()) {
        // The types and charges from the file are held locked while the bonds are worked out, and
        // both are released again afterwards.
        TSlockPropInPac(&type);
        TSlockPropInPac(&qtotal);
        result = TSgetConnectivity(ep, 0, errf);
        TSunlockPropInPac(&type);
        TSunlockPropInPac(&qtotal);
        TSzapMinMax(&label);
    } else {
        // Without atoms a message is given but the result stays 1, since the header's results have
        // been read.
        TSerror(errf, 59);
    }
    // The Z-matrix is stored last; if that fails, the read fails whatever the connectivity gave.
    if (!zm.store(ep, errf)) return 0;
    return result;
}

// Present for completeness: the record names no writer, so the format cannot be written.
KVOR_MODULE_EXPORT int TSwriteMopacOutputFile(FileInfo *, ErrorFuncP errf, WriteHint *, ChemobjP) {
    return TSerror(errf, 25, "writing");
}

// The null writer marks the format as read-only, so TSwriteMopacOutputFile is not reached through
// this table.
KVOR_MODULE_EXPORT FileTab mopacout_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Mopac/Output", "1.1", 892512000, 126, "`MOPAC output' file format extension"),
    .official = const_cast<char *>("F_MOPACOUT"),
    .recog = const_cast<char *>("mopacout,mopacoutput"),
    .mimetype = const_cast<char *>("chemical/x-mopac-output"),
    .suftyp = {{const_cast<char *>("out"), FILE_MOLECULE}, {const_cast<char *>("012"), FILE_MOLECULE}},
    .skip_function = TSskipMopacOutputFile,
    .read_record_function = TSreadMopacOutputFile,
    .write_record_function = nullptr,
    .check_function = TScheckMopacOutputFile,
    .flags = FFLAG_NEED3D | FFLAG_SINGLERECORD,
};
