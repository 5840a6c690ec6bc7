// Archive entries of the Gaussian quantum-chemistry program: the block of backslash-separated
// fields that ends a job ("1\1\...\\@"), one entry a record, optionally behind a header line. The
// reader takes the job's header data, route, title, charge and multiplicity, the atoms (Cartesian
// or as a Z-matrix with variables), the results and, for frequency jobs, the frequencies. No writer.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "io/coordfmt.h"

using kvorcoord::I;
using kvorcoord::setShort;
using kvorcoord::setXYZ;
using kvorcoord::trim;
using kvorcoord::V;
using kvorcoord::ZmatrixText;
using kvorcoord::ZmatrixVariables;

namespace {

constexpr int kMaxLine = 82;  // the line length of an entry, line end included

std::string_view rtrim(std::string_view s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool blankLine(const char *l) { return trim(l).empty(); }

// A header line in front of an entry: "#" and a digit with ":", or "[" and a digit.
bool hashHeader(const char *l) { return l[0] == '#' && isdigit(static_cast<unsigned char>(l[1])) && strchr(l, ':'); }
bool bracketHeader(const char *l) { return l[0] == '[' && isdigit(static_cast<unsigned char>(l[1])); }

// Trailing white space is ignored. The reader asks this only of lines shorter than 80 characters,
// because a full line may end in two backslashes merely where the text was wrapped at a section
// separator.
bool endsEntry(std::string_view s) {
    s = rtrim(s);
    return (s.size() >= 3 && s.substr(s.size() - 3) == "\\\\@") || (s.size() >= 2 && s.substr(s.size() - 2) == "\\\\");
}

// The non-empty fields of a section.
std::vector<std::string> fields(std::string_view section) {
    // Empty fields are dropped, so an index into the result counts non-empty fields only. An empty
    // section gives an empty vector, which callers must test before taking element 0.
    std::vector<std::string> out;
    size_t p = 0;
    while (p <= section.size()) {
        size_t e = section.find('\\', p);
        if (e == std::string_view::npos) e = section.size();
        if (e > p) out.emplace_back(section.substr(p, e - p));
        p = e + 1;
    }
    return out;
}

// Sets an ensemble property known by name from a text; a property without definition is passed over.
bool setNamed(EnsP ep, const std::string &name, const std::string &text, ErrorFuncP errf, PropAccess *pac = nullptr) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 1);
    if (!ps) return true;
    PropValue v{};
    if (!TSdecodePropString(&v, text.c_str(), ps, -1, errf)) return true;  // a value of another kind: left out
    // The result is kept in a variable so that the decoded value is freed whether or not the
    // property could be set. Only a failure here makes the function return false.
    const int ok = TSensProp(reinterpret_cast<PropCode>(name.c_str()), ep, &v, errf, pac);
    TSfreePropValue(&v, ps->pvtype, errf);
    return ok != 0;
}

std::string upper(std::string_view s) {
    std::string r(s);
    for (char &c : r) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return r;
}

// One atom field of the molecule section. tokens[0] is the symbol as written and symbol its
// normalized form. For Cartesian atoms tokens 1 to 3 are x, y and z; for a Z-matrix they are
// pairs, with reference k at 1 + 2k and its value at 2 + 2k, counting k from 0.
struct Atom {
    std::string symbol;
    std::vector<std::string> tokens;
};

}  // namespace

// Recognition needs four entry lines that pass the tests; a file that ends earlier is refused.
// Headers are accepted only before the first entry line, and blank lines do not count as entry
// lines.
KVOR_MODULE_EXPORT int TScheckGaussarc(FileInfo *fi) {
    int len = 0, blanks = 0, entry = 0;
    bool bracketSeen = false, hashSeen = false;
    while (char *l = TSgetFileCheckLine(&len, fi)) {
        if (len > kMaxLine) return 0;
        if (blankLine(l)) {
            // The count is not reset by text, so the third blank line refuses the file even if the
            // blanks are far apart.
            if (++blanks >= 3) return 0;
            continue;
        }
        // A second bracket line is no longer taken as a header. It falls through to the entry
        // tests, where as first entry line it would need four backslashes.
        if (!entry && bracketHeader(l) && !bracketSeen) {
            bracketSeen = true;
            continue;
        }
        if (!entry && hashHeader(l)) {
            if (hashSeen) return 0;
            hashSeen = true;
            continue;
        }
        ++entry;
        const int slashes = static_cast<int>(std::count(l, l + strlen(l), '\\'));
        if (entry == 1 && slashes < 4) return 0;
        // The second line must hold a backslash. From the third on a comma will do, since a
        // wrapped line may lie wholly inside one atom field or a list of numbers.
        if (!slashes && (entry <= 2 || !strchr(l, ','))) return 0;
        if (entry == 4) return 1;
    }
    return 0;
}

// Moves past one entry and, if fcopy is given, copies its lines there. The end tests have to agree
// with those of the reader, or reading and skipping would count records differently. An EOR_NOT
// status on entry means that the previous read stopped inside an entry, and the rest of that entry
// is what gets skipped.
KVOR_MODULE_EXPORT int TSskipGaussarc(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    const bool afterFailure = fi->status.eor == EOR_NOT;
    bool hashMet = false, copying = fcopy != nullptr, passOver = false, any = false;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        any = true;
        if (passOver) continue;
        const bool blank = blankLine(l);
        // In the remains of a broken entry a blank line ends the record. A header line does too,
        // but it already belongs to the next entry, so it is handed to skipEndsBefore instead of
        // being consumed here.
        if (afterFailure && (blank || (l[0] == '[' && isdigit(static_cast<unsigned char>(l[1])) && strchr(l, ']')) ||
                             (!hashMet && hashHeader(l)))) {
            if (!blank) return kvorcoord::skipEndsBefore(fi, errf, l, len);
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            fi->status.error = 0;
            return 1;
        }
        if (hashHeader(l)) hashMet = true;
        // A failed write ends only the copying; the skip itself goes on to the end of the record.
        if (copying && !TSwriteFileLine(l, fcopy, 0, errf)) copying = false;
        const std::string_view t = rtrim(l);
        // Two backslashes end the entry only on a line that is not full, as on a full one they may
        // be a separator at the wrap. With the at sign behind them they end it at any length. A
        // blank line ends it only if a '#' header was met.
        if ((blank && hashMet) || (t.size() >= 2 && t.substr(t.size() - 2) == "\\\\" && len <= 80) ||
            (t.size() >= 3 && t.substr(t.size() - 3) == "\\\\@")) {
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            fi->status.error = 0;
            return 1;
        }
        if (blank) passOver = true;
    }
    return kvorcoord::skipRanOut(fi, errf, errlev, any, static_cast<long>(fi->status.rc) - 1);
}

// Joins the lines of one entry into a single text, cuts it at the double backslashes into sections
// and fills the ensemble from them in order. Variables have to be read before the atoms are
// placed, because Z-matrix values may name them. The status counts the record only when everything
// up to the Z-matrix text has succeeded.
KVOR_MODULE_EXPORT int TSreadGaussarc(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    const long rec = static_cast<long>(fi->status.rc);
    std::string text, ident;
    bool haveIdent = false, headerTaken = false;
    int entryLines = 0, len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        if (len > kMaxLine) return TSerror(errf, 42, fi->status.lc, rec);
        if (blankLine(l)) {
            if (entryLines) break;
            continue;
        }
        if (!entryLines && !headerTaken && (l[0] == '#' || l[0] == '[')) {
            headerTaken = true;
            // The identifier is the header without its closing marks: "#12:" gives "#12", while
            // "[12]" loses both brackets and gives "12".
            std::string h(trim(l));
            if (h[0] == '#') {
                while (!h.empty() && h.back() == ':') h.pop_back();
            } else {
                h.erase(0, 1);
                while (!h.empty() && (h.back() == ']' || h.back() == ' ')) h.pop_back();
            }
            ident = h;
            haveIdent = true;
            continue;
        }
        std::string_view line = rtrim(l);
        // every archive line begins with one blank that is not part of the text
        if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
        // Lines are joined with nothing between them, so a field cut at the wrap becomes whole
        // again: "0.12" followed by " 34" gives "0.1234".
        text.append(line);
        ++entryLines;
        // The length is taken before the leading blank is removed, so that blank counts towards
        // the 80 characters.
        if (static_cast<int>(rtrim(l).size()) < 80 && endsEntry(l)) break;
    }
    if (!entryLines) {
        // Nothing but blank lines or a header was left, which is reported as the end of the data
        // and not as a broken entry.
        fi->status.eof = 1;
        fi->status.eor = EOR_DATASET;
        return TSerror(errf, 26);
    }
    if (haveIdent && !kvorcoord::setEnsText(ep, E_IDENT, ident, errf)) return 0;
    // errors of the entry once it is read: the end of the input is not what failed
    auto failure = [&](int code, const char *name = nullptr) {
        fi->status.eof = 0;
        return name ? TSerror(errf, code, name) : TSerror(errf, code);
    };
    // The sections are views into text, so text must not be changed from here on.
    std::vector<std::string_view> sec;
    std::string_view rest(text);
    // The first four sections are header data, route, title and molecule; the fifth holds either
    // variables or results. Each must be closed by a double backslash. Afterwards rest begins
    // right behind the fifth separator.
    for (int k = 0; k < 5; ++k) {
        const size_t p = rest.find("\\\\");
        if (p == std::string_view::npos) return failure(168);
        sec.push_back(rest.substr(0, p));
        rest.remove_prefix(p + 2);
    }
    // 3. the header
    bool freq = false;
    {
        const std::vector<std::string> f = fields(sec[0]);
        for (size_t i = 0; i < f.size() && i < 9; ++i) {
            const int n = static_cast<int>(i) + 1;
            if (n == 1 || n == 2 || n == 3 || n == 7) {
                if (!setNamed(ep, "E_*HOST*", f[i], errf)) return 0;
            } else if (n == 4) {
                if (!setNamed(ep, "E_*CALCULATION_TYPE*", f[i], errf)) return 0;
                // This flag decides whether the section after the results is stored as
                // frequencies. The word may stand anywhere in the field, in upper or lower case.
                if (upper(f[i]).find("FREQ") != std::string::npos) freq = true;
            } else if (n == 5) {
                if (!setNamed(ep, "E_*CALCULATION_METHOD*", f[i], errf)) return 0;
            } else if (n == 6) {
                if (!setNamed(ep, "E_*BASIS_SET*", f[i], errf)) return 0;
            } else if (n == 8) {
                if (!setNamed(ep, "E_OWNER", f[i], errf)) return 0;
            } else if (n == 9) {
                std::string date = f[i];
                for (char &c : date)
                    if (c == '-') c = ' ';
                long t = 0;
                if (std::count(date.begin(), date.end(), '/') == 2) {
                    // strptime fills in only year, month and day from a date such as "98/06/27",
                    // so the structure starts from the current local time to give mktime a defined
                    // hour, minute and second.
                    struct tm tmv {};
                    const time_t now = time(nullptr);
                    localtime_r(&now, &tmv);
                    if (strptime(date.c_str(), "%y/%m/%d", &tmv)) t = static_cast<long>(mktime(&tmv));
                } else {
                    TSdecodeTime(date.c_str(), &t);
                }
                if (!setNamed(ep, "E_INPUTDATE", std::to_string(t), errf)) return 0;
            }
        }
    }
    // 4., 5. route and title
    {
        const std::vector<std::string> route = fields(sec[1]);
        if (!route.empty() && !setNamed(ep, "E_*PARAMETERS*", route[0], errf)) return 0;
        const std::vector<std::string> title = fields(sec[2]);
        if (!title.empty() && !kvorcoord::setEnsText(ep, E_NAME, title[0], errf)) return 0;
    }
    // 6. the molecule
    std::vector<Atom> atoms;
    bool cartesian = false;
    PropAccess multiplicity;
    TSinitPac(&multiplicity, errf);
    {
        const std::vector<std::string> f = fields(sec[3]);
        int charge = 0, mult = 0;
        // Both numbers are required: "0,1" means charge 0 and multiplicity 1, and a field with
        // just one number refuses the entry.
        if (f.empty() || sscanf(f[0].c_str(), "%d,%d", &charge, &mult) != 2) return failure(168);
        PropValue v{};
        v.l = charge;
        if (!TSensProp(E_CHARGE, ep, &v, errf, nullptr)) return 0;
        if (!setNamed(ep, "E_MULTIPLICITY", std::to_string(mult), errf, &multiplicity)) return 0;
        // ps is tested because setNamed also succeeds without touching the access when the
        // property has no definition. The lock is held until the connectivity has been worked out.
        if (multiplicity.ps) TSlockPropInPac(&multiplicity);
        for (size_t i = 1; i < f.size(); ++i) {
            std::string field = f[i];
            // A field that begins with a comma has no symbol and is taken as hydrogen: ",1,0.96"
            // becomes "H,1,0.96". Without this the first number would be read as the symbol.
            if (field[0] == ',') field.insert(0, "H");
            Atom a;
            size_t p = 0;
            while (p < field.size()) {
                const size_t e = field.find_first_of(", \t\n\r", p);
                const size_t end = e == std::string::npos ? field.size() : e;
                if (end > p) a.tokens.push_back(field.substr(p, end - p));
                p = end + 1;
            }
            if (a.tokens.empty()) continue;
            std::string s(trim(a.tokens[0]));
            // The first letter stays as written and the others become lower case, so "CL" gives
            // "Cl".
            for (size_t k = 1; k < s.size(); ++k) s[k] = static_cast<char>(tolower(static_cast<unsigned char>(s[k])));
            a.symbol = s.substr(0, 8);
            // The first atom decides for the whole entry. "C,0.,0.,1.2" has a decimal point in its
            // second token and means Cartesian coordinates, while a bare "C" starts a Z-matrix.
            if (atoms.empty() && a.tokens.size() > 1 &&
                (a.tokens[1].find('.') != std::string::npos || a.tokens[1] == "0"))
                cartesian = true;
            atoms.push_back(std::move(a));
        }
    }
    // 7. variables
    ZmatrixVariables vars;
    std::string_view results = sec[4];
    {
        // A fifth section that begins with "version", in any case, is already the results.
        // Otherwise it holds variables such as "R1=1.09", and the results are the next section,
        // which must then exist.
        std::string head(results.substr(0, 7));
        for (char &c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (head != "version") {
            for (const std::string &f : fields(sec[4])) {
                const size_t eq = f.find('=');
                if (eq == std::string::npos || eq + 1 >= f.size()) continue;
                vars.add(std::string_view(f).substr(0, eq), atof(f.c_str() + eq + 1));
            }
            const size_t p = rest.find("\\\\");
            if (p == std::string_view::npos) return failure(168);
            results = rest.substr(0, p);
            rest.remove_prefix(p + 2);
        }
    }
    // 8. results
    for (const std::string &f : fields(results)) {
        const size_t eq = f.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 >= f.size()) continue;
        std::string value = f.substr(eq + 1);
        // Commas turn into blanks only when the value consists wholly of numbers, so "0.1,0.2"
        // becomes "0.1 0.2" while a text value keeps its commas.
        if (value.find_first_not_of("-0123456789.,eE") == std::string::npos)
            for (char &c : value)
                if (c == ',') c = ' ';
        // "HF=-76.01" is tried as E_HF first and then as E_*HF*. If neither is defined, setNamed
        // passes the result over.
        std::string name = "E_" + upper(std::string_view(f).substr(0, eq));
        if (!TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 1))
            name = "E_*" + upper(std::string_view(f).substr(0, eq)) + "*";
        if (!setNamed(ep, name, value, errf)) return 0;
    }
    // 9. frequencies
    PropAccess frequency;
    TSinitPac(&frequency, errf);
    // An at sign here means that the results were the last section. Anything else must be a
    // further section closed by a double backslash, even when the job is no frequency job and its
    // content is not used.
    if (!rest.empty() && rest[0] != '@') {
        const size_t p = rest.find("\\\\");
        if (p == std::string_view::npos) return failure(168);
        if (freq) {
            for (const std::string &f : fields(rest.substr(0, p))) {
                std::string value = f;
                for (char &c : value)
                    if (c == ',') c = ' ';
                if (!setNamed(ep, "E_FREQUENCY", std::string(trim(value)), errf, &frequency)) return 0;
            }
            if (frequency.ps) TSlockPropInPac(&frequency);
        }
    }
    // 10. atoms and coordinates
    PropAccess sym, xyz, type, label;
    TSinitPacs(errf, &sym, &xyz, &type, &label, nullptr);
    ZmatrixText zm;
    std::vector<AtomP> list;
    if (!atoms.empty()) {
        if (!TSaddAtomChain(static_cast<int>(atoms.size()), ep, errf)) return 0;
        if (!TSattachMultiProp(ep, errf, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_XYZ, 1, &xyz, (PropCode)A_TYPE, 0,
                               &type, (PropCode)A_LABEL, 0, &label, (PropCode)0))
            return 0;
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
        // list[i] must belong to atoms[i]. A different count, as when the ensemble held atoms
        // before, would break that pairing.
        if (list.size() != atoms.size()) return 0;
        const int n = static_cast<int>(atoms.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const Atom &a = atoms[i];
            setShort(V(list[i], sym), a.symbol);
            // An atom named X becomes a mere point but keeps its place in the list, since Z-matrix
            // references count it too.
            I(list[i], type) = a.symbol == "X" ? ATYPE_3DPOINT : ATYPE_NORMAL;
            I(list[i], label) = static_cast<int32_t>(i + 1);
            // A missing token yields an empty string, which atof and atoi read as 0. A Cartesian
            // atom thus gets 0 for a missing coordinate, while a missing reference fails the range
            // test below. The string is static so that the returned reference stays valid.
            auto tok = [&](size_t k) -> const std::string & {
                static const std::string none;
                return k < a.tokens.size() ? a.tokens[k] : none;
            };
            if (cartesian) {
                if (!setXYZ(list[i], xyz, atof(tok(1).c_str()), atof(tok(2).c_str()), atof(tok(3).c_str()), errf))
                    return 0;
                continue;
            }
            if (i == 0) {
                zm.first();
                if (!TSassignCoordinatesFromZmatrix(&xyz, list[i], nullptr, nullptr, nullptr, 0, 0, 0)) return 0;
                continue;
            }
            // The second atom has only a distance, the third a distance and an angle, and later
            // ones a dihedral as well. In "H,1,R1,2,A1" the references are 1 and 2 and the values
            // R1 and A1.
            const size_t used = i >= 3 ? 3 : i;
            int ref[3] = {0, 0, 0};
            double val[3] = {0, 0, 0};
            AtomP refs[3] = {nullptr, nullptr, nullptr};
            for (size_t k = 0; k < used; ++k) {
                ref[k] = atoi(tok(1 + 2 * k).c_str());
                // References count from 1, and the test must come before the list is indexed with
                // ref[k] - 1.
                if (ref[k] < 1 || ref[k] > n) return failure(168);
                refs[k] = list[static_cast<size_t>(ref[k] - 1)];
                const std::string &v = tok(2 + 2 * k);
                if (isfloat(v.c_str(), 1))
                    val[k] = atof(v.c_str());
                else if (!vars.lookup(v, &val[k]))
                    return failure(169, v.c_str());
            }
            if (!TSassignCoordinatesFromZmatrix(&xyz, list[i], refs[0], refs[1], refs[2], val[0], val[1], val[2]))
                return 0;
            zm.group(val[0], val[1], val[2], ref[0], ref[1], ref[2]);
        }
    }
    // 11.
    if (type.ps) TSlockPropInPac(&type);
    TSsetEnsPropsValid(ep);
    // An entry without atoms needs no connectivity and counts as success. The result is returned
    // only at the end, so the record is counted and the locks are released even if this step
    // fails.
    const int connected = atoms.empty() ? 1 : TSgetConnectivity(ep, 0, errf);
    if (type.ps) TSunlockPropInPac(&type);
    if (multiplicity.ps) TSunlockPropInPac(&multiplicity);
    if (frequency.ps) TSunlockPropInPac(&frequency);
    if (!zm.store(ep, errf)) return 0;
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return connected;
}

// C++ requires the designators to follow the order of FileTab's members, so a new entry has to go
// in at its member's place.
KVOR_MODULE_EXPORT FileTab gaussarc_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("GAUSSARC", "1.0", 898905600, 124, "`Gaussian archive' file format extension"),
    .official = const_cast<char *>("F_GAUSSARC"),
    .recog = const_cast<char *>("gaussian/archive,gaussarc,garc"),
    .mimetype = const_cast<char *>("chemical/x-gaussian-archive"),
    .suftyp = {{const_cast<char *>("garc"), FILE_MOLECULE}},
    .skip_function = TSskipGaussarc,
    .read_record_function = TSreadGaussarc,
    .write_record_function = nullptr,
    .check_function = TScheckGaussarc,
    .flags = FFLAG_NEED3D,
};
