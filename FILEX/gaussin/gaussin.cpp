// Input files of the Gaussian quantum-chemistry program: a route section, a title section, the
// molecule (charge and multiplicity, then one line per atom as a Z-matrix or Cartesian
// coordinates) and optionally the values of the Z-matrix variables, sections separated by blank
// lines. One record per file. The writer emits a fixed job header and Cartesian coordinates.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/coordfmt.h"

using kvorcoord::getXYZ;
using kvorcoord::I;
using kvorcoord::setShort;
using kvorcoord::setXYZ;
using kvorcoord::shortText;
using kvorcoord::trim;
using kvorcoord::V;
using kvorcoord::ZmatrixText;
using kvorcoord::ZmatrixVariables;

namespace {

// Recognises, reads and writes quantum-chemistry input whose parts are told apart by counting runs
// of blank lines. Sections gets the lines one by one in file order, and both the check and the
// reader act on the number it returns. The reader first collects titles, atom lines and variables,
// and creates and places the atoms only after the last line, because variable values follow the
// atom lines that use them. The writer puts out coordinates with a decimal point, the form the
// reader takes as Cartesian.
constexpr int kMaxAtoms = 200;
constexpr int kCheckLines = 200;

// Letters and digits only, lower case: the lazy comparison of separator and marker lines.
std::string lazy(std::string_view s) {
    // "Variables:" becomes "variables" and "0, 1" becomes "01", so spacing and punctuation do not
    // affect the comparisons. The casts are needed because isalnum and tolower are undefined for
    // negative char values.
    std::string r;
    for (char c : s)
        if (isalnum(static_cast<unsigned char>(c))) r += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return r;
}

bool separator(std::string_view line) { return trim(line).empty() || lazy(line) == "variables"; }

std::vector<std::string> tokens(std::string_view s, const char *delims) {
    // Runs of delimiters give no empty words: "H  1,1.09" split at blanks and commas yields H, 1
    // and 1.09. strchr also finds the end of delims, so a zero byte in the text separates words
    // too.
    std::vector<std::string> out;
    size_t p = 0;
    while (p < s.size()) {
        while (p < s.size() && strchr(delims, s[p])) ++p;
        size_t e = p;
        while (e < s.size() && !strchr(delims, s[e])) ++e;
        if (e > p) out.emplace_back(s.substr(p, e - p));
        p = e;
    }
    return out;
}

// The symbol of an atom token: trailing digits off, first letter upper case, the rest lower.
std::string symbolOf(const std::string &token) {
    std::string s = token;
    while (!s.empty() && isdigit(static_cast<unsigned char>(s.back()))) s.pop_back();
    // "CL12" ends as "Cl" and "BQ1" as "Bq". dummy() compares with exactly this spelling, so it
    // needs a symbol that has passed through here.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>(i ? tolower(static_cast<unsigned char>(s[i])) : toupper(static_cast<unsigned char>(s[i])));
    return s.substr(0, 8);
}

bool dummy(const std::string &symbol) { return symbol == "Bq" || symbol == "X"; }

// Section counting over the lines: a run of separators ends a section, a "0 1" line after a
// separator starts the molecule, a separator right after the charge line does not end it.
class Sections {
public:
    // The section of a non-separator line, or -1 for a separator.
    int next(std::string_view line) {
        if (separator(line)) {
            // Only the first separator of a run arms the section change, so a blank line followed
            // by "Variables:" opens one section, not two. Directly after the charge line nothing
            // is armed, and atoms that follow a blank line there still belong to section 2.
            if (!afterSep_ && !(section_ == 2 && atomLines_ == 0 && chargeSeen_)) {
                afterSep_ = true;
            }
            return -1;
        }
        if (afterSep_) {
            afterSep_ = false;
            ++section_;
            // Normally the route is 0, the title 1 and the molecule 2. Without a title section "0
            // 1" would count as section 1 and is lifted to 2.
            if (lazy(line) == "01" && section_ < 2) section_ = 2;
        }
        if (section_ == 2) {
            // The first text line of section 2 is the charge line, the later ones are atom lines.
            // The flag changes during this call, so a caller that wants to know whether the
            // present line is the charge line must ask chargeSeen() before calling next().
            if (!chargeSeen_)
                chargeSeen_ = true;
            else
                ++atomLines_;
        }
        return section_;
    }
    bool chargeSeen() const { return chargeSeen_; }
    bool firstOfMolecule() const { return section_ == 2 && atomLines_ == 0; }

private:
    int section_ = 0;
    bool afterSep_ = false, chargeSeen_ = false;
    int atomLines_ = 0;
};

// How a word after the symbol was written decides its use: three Decimal words are Cartesian
// coordinates, an Integer can name a reference atom, and a Name is looked up among the variables.
enum class Kind { Decimal, Integer, Name };
struct Field {
    Kind kind;
    double value = 0;
    std::string text;
};
struct AtomLine {
    std::string symbol;
    std::vector<Field> fields;
    // done means that xyz is final and the placing loop passes over the atom. origin marks a
    // symbol that stood alone, whose xyz stays at 0, 0, 0.
    bool done = false, origin = false;
    double xyz[3] = {0, 0, 0};
};

}  // namespace

KVOR_MODULE_EXPORT int TScheckGaussin(FileInfo *fi) {
    Sections sec;
    int len = 0;
    bool lastSep = false;
    for (int n = 0; n < kCheckLines; ++n) {
        char *l = TSgetFileCheckLine(&len, fi);
        // When the input ends inside the molecule, the file passes only if the charge line was met
        // and the last line was a separator.
        if (!l) return lastSep && sec.chargeSeen();
        std::string_view line = kvorcoord::chomp(l);
        const bool chargeBefore = sec.chargeSeen();
        const int s = sec.next(line);
        lastSep = s < 0;
        if (s < 2) continue;
        // Text after the molecule means that the charge line and all atom lines have passed the
        // tests below.
        if (s > 2) return 1;
        if (!chargeBefore) {
            if (lazy(line) == "chmu") continue;
            if (line.find_first_not_of("0123456789-, \t\n\r") != std::string_view::npos) return 0;
            std::string t(line);
            for (char &c : t)
                if (c == ',') c = ' ';
            int a, b, c;
            // The third variable is there to catch a surplus number: "0 1" converts 2 and passes,
            // "0 1 0" converts 3 and is refused, and so is a lone "0".
            if (sscanf(t.c_str(), "%d%d%d", &a, &b, &c) != 2) return 0;
            continue;
        }
        const std::vector<std::string> tok = tokens(line, " \t\n\r,");
        if (tok.empty()) return 0;
        std::string sym = tok[0];
        while (!sym.empty() && isdigit(static_cast<unsigned char>(sym.back()))) sym.pop_back();
        std::string upper = sym;
        for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (!(upper == "BQ" || upper == "X" || TSdecodeAtomSymbol(sym.c_str(), 0, nullptr, nullptr, nullptr, nullptr)))
            return 0;
        if (tok.size() > 1) {
            float f;
            if (!isfloat(tok[1].c_str(), 1) || sscanf(tok[1].c_str(), "%f", &f) != 1) return 0;
        }
    }
    return 0;
}

KVOR_MODULE_EXPORT int TSskipGaussin(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    return TSgenericSingleRecordFileFormatCopy(fi, errf, errlev, fcopy);
}

KVOR_MODULE_EXPORT int TSreadGaussin(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    const long rec = static_cast<long>(fi->status.rc);
    Sections sec;
    ZmatrixVariables vars;
    std::vector<AtomLine> atoms;
    std::vector<std::string> comments;
    std::string name;
    bool haveTitle = false, haveCharge = false, any = false;
    int charge = 0;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        any = true;
        std::string_view line = kvorcoord::chomp(l);
        const bool chargeBefore = sec.chargeSeen();
        const int s = sec.next(line);
        if (s <= 0) continue;
        if (s == 1) {
            std::string_view t = trim(line);
            // The writer puts a '#' before its method line in this section, and one is taken off
            // here. The first title line becomes the name and is kept among the comments as well.
            if (!t.empty() && t[0] == '#') t.remove_prefix(1);
            if (!haveTitle) name = t;
            haveTitle = true;
            comments.emplace_back(t);
            continue;
        }
        if (s == 2) {
            std::string t(line);
            for (char &c : t)
                if (c == ',') c = ' ';
            if (!chargeBefore) {
                if (lazy(t) != "chmu") {
                    // One number is enough here, and the multiplicity is not stored.
                    if (sscanf(t.c_str(), "%d", &charge) != 1) return TSerror(errf, 42, fi->status.lc, rec);
                    haveCharge = true;
                }
                continue;
            }
            if (static_cast<int>(atoms.size()) >= kMaxAtoms) return TSerror(errf, 175);
            const std::vector<std::string> tok = tokens(t, " \t\n\r\v");
            if (tok.empty()) continue;
            AtomLine a;
            a.symbol = symbolOf(tok[0]);
            for (size_t k = 1; k < tok.size() && a.fields.size() < 8; ++k) {
                Field f;
                f.text = tok[k];
                double v;
                int iv;
                // The decimal point is tested first: "1.09" is Decimal, "2" is Integer and "R1" is
                // a Name.
                if (tok[k].find('.') != std::string::npos) {
                    if (sscanf(tok[k].c_str(), "%lf", &v) != 1 || !isfloat(tok[k].c_str(), 1))
                        return TSerror(errf, 81, tok[k].c_str());
                    f.kind = Kind::Decimal;
                    f.value = v;
                } else if (sscanf(tok[k].c_str(), "%d", &iv) == 1 && isinteger(tok[k].c_str(), 1)) {
                    // a negative whole number (a dihedral "-120") is a number too
                    f.kind = Kind::Integer;
                    f.value = iv;
                } else {
                    f.kind = Kind::Name;
                }
                a.fields.push_back(std::move(f));
            }
            // All three words need a decimal point, because a whole number may be a reference
            // atom. "C 0.0 0.0 1.2" is settled here, while "H 1 1.09" waits for the placing loop.
            if (a.fields.size() == 3 && a.fields[0].kind == Kind::Decimal && a.fields[1].kind == Kind::Decimal &&
                a.fields[2].kind == Kind::Decimal) {
                for (int k = 0; k < 3; ++k) a.xyz[k] = a.fields[static_cast<size_t>(k)].value;
                a.done = true;
            } else if (a.fields.empty()) {
                a.done = a.origin = true;
            }
            atoms.push_back(std::move(a));
            continue;
        }
        // section 3 and later: variables, other lines are comments
        const std::string t(trim(line));
        // "R1=1.09" and "R1 1.09" both give R1 the value 1.09. A line whose second word does not
        // begin with a number is kept as a comment.
        bool variable = false;
        if (t.find_first_of("= ") != std::string::npos) {
            const size_t e = t.find_first_of("= ");
            const std::string varName = t.substr(0, e);
            size_t p = e + 1;
            while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
            size_t q = p;
            while (q < t.size() && !isspace(static_cast<unsigned char>(t[q]))) ++q;
            double v;
            if (!varName.empty() && q > p && sscanf(t.substr(p, q - p).c_str(), "%lf", &v) == 1) {
                vars.add(varName, v);
                variable = true;
            }
        }
        if (!variable) comments.push_back(t);
    }
    if (!any) {
        fi->status.eof = 1;
        return 0;
    }
    PropAccess comment, sym, xyz, type;
    TSinitPacs(errf, &comment, &sym, &xyz, &type, nullptr);
    if (!comments.empty()) {
        if (!TSattachMultiProp(ep, errf, (PropCode)E_COMMENT, 0, &comment, (PropCode)0)) return 0;
        for (const std::string &c : comments)
            if (!TSappendStringVector(reinterpret_cast<ChemobjP>(ep), &comment, c.c_str(), errf)) return 0;
    }
    if (haveTitle && !kvorcoord::setEnsText(ep, E_NAME, name, errf)) return 0;
    if (!atoms.empty() && !TSaddAtomChain(static_cast<int>(atoms.size()), ep, errf)) return 0;
    if (!TSattachMultiProp(ep, errf, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_XYZ, 1, &xyz, (PropCode)A_TYPE, 0, &type,
                           (PropCode)0))
        return 0;
    std::vector<AtomP> list;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
    // From here on list[i] belongs to atoms[i], so the file's atom number k is list[k - 1]. A
    // chain of another length, as when the ensemble already held atoms, would break that pairing.
    if (list.size() != atoms.size()) return 0;
    for (size_t i = 0; i < list.size(); ++i) {
        setShort(V(list[i], sym), atoms[i].symbol);
        I(list[i], type) = dummy(atoms[i].symbol) ? ATYPE_3DPOINT : ATYPE_NORMAL;
        if (!setXYZ(list[i], xyz, atoms[i].xyz[0], atoms[i].xyz[1], atoms[i].xyz[2], errf)) return 0;
    }
    TSsetEnsPropsValid(ep);
    // errors found once the whole file is read: the end of the input is not what failed
    auto failure = [&](int code, const char *name = nullptr) {
        fi->status.eof = 0;
        return name ? TSerror(errf, code, name) : TSerror(errf, code);
    };
    ZmatrixText zm;
    const int n = static_cast<int>(atoms.size());
    // Atoms are placed in file order, so that an atom defined from earlier ones finds their
    // coordinates set.
    for (size_t i = 0; i < atoms.size(); ++i) {
        const AtomLine &a = atoms[i];
        // a symbol alone (the first line of a Z-matrix) is the first-atom group, as in the other
        // Z-matrix formats, so that the text holds six values for every atom placed so
        if (a.origin && i == 0) zm.first();
        if (a.done) continue;
        const size_t nf = a.fields.size();
        if (nf == 1) {
            zm.first();
            if (!TSassignCoordinatesFromZmatrix(&xyz, list[i], nullptr, nullptr, nullptr, 0, 0, 0)) return 0;
            continue;
        }
        // The words come in pairs of reference and value, so 3 or 5 of them leave half a pair.
        // Three decimals were already settled as coordinates.
        if (nf == 3 || nf == 5) return failure(168);
        int ref[3] = {0, 0, 0};
        double val[3] = {0, 0, 0};
        // Two words give a distance, four add an angle, six or more a dihedral. "H 1 1.09 2 109.5"
        // gives used = 2, ref = {1, 2, 0} and val = {1.09, 109.5, 0}.
        const int used = nf >= 6 ? 3 : nf >= 4 ? 2 : 1;
        for (int k = 0; k < used; ++k) {
            const Field &r = a.fields[static_cast<size_t>(2 * k)];
            const Field &v = a.fields[static_cast<size_t>(2 * k + 1)];
            // A reference must be a whole number from 1 to n, since ref - 1 indexes the list below
            // without a further test.
            if (r.kind != Kind::Integer || r.value < 1 || r.value > n) return failure(168);
            ref[k] = static_cast<int>(r.value);
            if (v.kind == Kind::Name) {
                if (!vars.lookup(v.text, &val[k])) return failure(169, v.text.c_str());
            } else {
                val[k] = v.value;
            }
        }
        AtomP refs[3] = {nullptr, nullptr, nullptr};
        for (int k = 0; k < used; ++k) refs[k] = list[static_cast<size_t>(ref[k] - 1)];
        if (!TSassignCoordinatesFromZmatrix(&xyz, list[i], refs[0], refs[1], refs[2], val[0], val[1], val[2])) return 0;
        zm.group(val[0], val[1], val[2], ref[0], ref[1], ref[2]);
    }
    if (haveCharge) {
        PropValue v{};
        v.l = charge;
        if (!TSensProp(E_CHARGE, ep, &v, errf, nullptr)) return 0;
    }
    // The lock covers just the connectivity call. Its result is kept in a local so that the
    // unlocking happens before any return, and it becomes the return value of the reader.
    TSlockPropInPac(&type);
    TSsetEnsPropsValid(ep);
    const int connected = TSgetConnectivity(ep, 0, errf);
    TSunlockPropInPac(&type);
    if (!zm.store(ep, errf)) return 0;
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return connected;
}

KVOR_MODULE_EXPORT int TSwriteGaussin(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropAccess charge, name, sym, xyz, type, geo, nmr, comment;
    TSinitPacs(errf, &charge, &name, &sym, &xyz, &type, &geo, &nmr, &comment, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)E_CHARGE, 0u, &charge, (PropCode)E_NAME, 0u, &name, (PropCode)A_SYMBOL, 0u, &sym,
                     (PropCode)A_XYZ, PCF_MAGICFILTER, &xyz, (PropCode)A_TYPE, 0u, &type, (PropCode)0))
        return 0;
    const bool hasGeo = TSneedValid(E_GEOOPT_METHD, ep, nullptr, &geo) != 0;
    const bool hasNmr = TSneedValid(E_NMRSIGMA_METHD, ep, nullptr, &nmr) != 0;
    const bool hasComment = TSneedValid(E_COMMENT, ep, nullptr, &comment) != 0;
    auto out = [&](const std::string &line) { return TSoutputString(fi, 0, (line + "\n").c_str()) != 0; };
    // Line breaks inside a value become blanks. An empty line within a title or comment would
    // otherwise end the title section, and the text after it would be taken for the charge line.
    auto oneLine = [](const char *s) {
        std::string t = s ? s : "";
        for (char &c : t)
            if (c == '\n' || c == '\r') c = ' ';
        return t;
    };
    if (!out("$rungauss") || !out("%chk=ts_rhf") || !out("%mem=2000000") || !out("#P RHF/6-311G* TEST") || !out(""))
        return 0;
    const std::string title = oneLine(V(ep, name).s);
    // An empty title can be left out because the comment line below is written in every case and
    // keeps the section from being empty.
    if (!title.empty() && !out(title)) return 0;
    if (hasGeo || hasNmr) {
        const std::string line = "#" + (hasGeo ? oneLine(V(ep, geo).s) : std::string()) + " : " +
                                 (hasNmr ? oneLine(V(ep, nmr).s) : std::string());
        if (!out(line)) return 0;
    }
    std::string first = "No comments available";
    if (hasComment && V(ep, comment).zv.size && V(ep, comment).zv.elements && V(ep, comment).zv.elements[0]) {
        std::string c = oneLine(V(ep, comment).zv.elements[0]);
        while (!c.empty() && isspace(static_cast<unsigned char>(c.back()))) c.pop_back();
        first = c;
    }
    // a blank comment line would end the title section early
    if (trim(first).empty()) first = "No comments available";
    if (!out(first) || !out("")) return 0;
    char buf[256];
    // The multiplicity is written as 1 for every ensemble. The check and the reader turn the comma
    // back into a blank.
    snprintf(buf, sizeof buf, "%d,1", static_cast<int>(static_cast<int16_t>(I(ep, charge))));
    if (!out(buf)) return 0;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        const int t = I(a, type);
        float x[3];
        if ((t != ATYPE_NORMAL && t != ATYPE_3DPOINT) || !getXYZ(reinterpret_cast<AtomP>(a), xyz, x)) continue;
        std::string s = shortText(V(a, sym));
        for (size_t i = 1; i < s.size(); ++i) s[i] = static_cast<char>(tolower(static_cast<unsigned char>(s[i])));
        // The # flag keeps the decimal point for whole values too: 0 is written as "0.00000". The
        // reader depends on it, for a bare "0" would be an Integer and the line would no longer
        // count as Cartesian.
        snprintf(buf, sizeof buf, "%s,%#g,%#g,%#g", s.c_str(), x[0], x[1], x[2]);
        if (!out(buf)) return 0;
    }
    // This blank line closes the molecule. TScheckGaussin relies on it when no further section
    // follows.
    if (!out("")) return 0;
    fi->status.rc++;
    return 1;
}

// C++ requires the designators in the order in which FileTab declares its members. The casts only
// fit the literals to plain char pointers, and the strings must not be written through them.
KVOR_MODULE_EXPORT FileTab gaussin_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("GAUSSIN", "1.6", 898905600, 109, "`Gaussian input' file format extension"),
    .official = const_cast<char *>("F_GAUSSIN"),
    .recog = const_cast<char *>("gaussian/input,gaussin,gau,gaussian"),
    .mimetype = const_cast<char *>("chemical/x-gaussian-input"),
    .suftyp = {{const_cast<char *>("gin"), FILE_MOLECULE}, {const_cast<char *>("gau"), FILE_MOLECULE}},
    .skip_function = TSskipGaussin,
    .read_record_function = TSreadGaussin,
    .write_record_function = TSwriteGaussin,
    .check_function = TScheckGaussin,
    .flags = FFLAG_NEED3D | FFLAG_SINGLERECORD,
};
