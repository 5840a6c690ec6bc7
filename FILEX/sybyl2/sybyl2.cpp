// Tripos MOL2 files: records of "@<TRIPOS>" sections, one molecule per MOLECULE section, with 3D
// coordinates, Tripos atom types, substructures and typed bonds (aromatic "ar", amide "am"). The
// Tripos type of every atom is kept in the atom property A_SYBYL2_TYPE and written back from it;
// the element comes from the atom name. Aromatic bonds are resolved into a Kekule structure after
// reading. A file may hold several records.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/coordfmt.h"

using kvorcoord::appendEnsText;
using kvorcoord::I;
using kvorcoord::setEnsText;
using kvorcoord::setShort;
using kvorcoord::setString;
using kvorcoord::setXYZ;
using kvorcoord::shortText;
using kvorcoord::trim;
using kvorcoord::V;
using kvorcoord::writeLine;

namespace {

// Recognises, skips, reads and writes molecules given as sections of blank-separated words. The
// reader runs as a state machine over the current section and the line number within it, gathers
// comments, atoms and bonds in vectors, and builds the ensemble once the next MOLECULE section or
// the end of input is reached. Atoms must come before the bonds that name them, since labels are
// translated to vector positions at once. The writer marks the selected atoms and bonds in their
// scratch fields first, because the counts precede the lines, and the later loops rely on those
// marks. Atom types come from the stored property or, where that is empty, from derivedType.
constexpr long kMaxCount = 10000000;
constexpr const char *kTripos = "@<TRIPOS>";
constexpr const char *kTypeName = "A_SYBYL2_TYPE";

// substr stops at the end of s, so a line shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The definition of the Tripos atom type: an atom short string, made when the registry has none.
PropStaticP typeDefinition(bool create) {
    // An existing definition may be a short or a plain string, and both are accepted; the reader
    // and the writer therefore look at pvtype before touching a value. A definition of another
    // kind gives null, and the types are then neither stored nor taken from it.
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(kTypeName), 0);
    if (!ps && create) {
        ps = TScreatePropDefinition(reinterpret_cast<PropCode>(kTypeName), 1, nullptr);
        if (ps) {
            ps->pvtype = P_SHORTSTRING;
            ps->pattach = P_ATOM;
        }
    }
    return ps && ps->pattach == P_ATOM && (ps->pvtype == P_SHORTSTRING || ps->pvtype == P_STRING) ? ps : nullptr;
}

// One parsed atom line. The fields after the type are optional in the file and keep these defaults
// when the line ends early.
struct AtomLine {
    long label = 0;
    std::string name, type, subname;
    double xyz[3] = {0, 0, 0};
    long subno = 0;
    double charge = 0;
};

// Ends are positions in the atom vector, not file labels. Order 1 is also what "ar" and "am" bonds
// start with.
struct BondLine {
    size_t a1 = 0, a2 = 0;
    int order = 1;
    bool aromatic = false;
};

// None holds until the first section line, and Other covers sections that are not interpreted;
// lines in both are passed over.
enum class Section { None, Molecule, Atom, Bond, Other };

// The line must already be known to start with the prefix, since substr throws when the offset
// lies beyond the end. Only the beginning of the section name is compared, so text after it does
// no harm.
Section sectionOf(std::string_view line) {
    std::string_view s = line.substr(strlen(kTripos));
    if (startsWith(s, "MOLECULE")) return Section::Molecule;
    if (startsWith(s, "ATOM")) return Section::Atom;
    if (startsWith(s, "BOND")) return Section::Bond;
    return Section::Other;
}

// The element symbol of an atom name: the name cut before its first digit.
std::string symbolOf(const std::string &name) {
    // "H11" gives "H" and "C1" gives "C"; a name that starts with a digit gives an empty symbol.
    // The result is limited to 8 characters.
    size_t n = 0;
    while (n < name.size() && !isdigit(static_cast<unsigned char>(name[n]))) ++n;
    return name.substr(0, std::min<size_t>(n, 8));
}

bool containsAromaticMark(const std::string &type) {
    // Finds ".ar" in either case at any position, as in "C.ar". Writing the bound as i + 3 <= size
    // avoids an unsigned underflow for types shorter than three characters.
    for (size_t i = 0; i + 3 <= type.size(); ++i)
        if (type[i] == '.' && tolower(static_cast<unsigned char>(type[i + 1])) == 'a' &&
            tolower(static_cast<unsigned char>(type[i + 2])) == 'r')
            return true;
    return false;
}

// The nominal charge of a charge column: halves away from zero, bounded to what a nominal charge
// holds. Partial charges (every charge kind but NO_CHARGES and FORMAL_CHARGES) give a nominal
// charge only where they are whole numbers.
int roundCharge(double q, bool partial) {
    // Values that are not finite have to go first, as converting them to int is undefined.
    if (!std::isfinite(q)) return 0;
    double r = std::round(q);
    // A partial charge of 0.9995 is within 0.001 of 1 and gives 1, while -0.4 gives 0. As a formal
    // charge, 0.6 is rounded to 1.
    if (partial && std::fabs(q - r) > 1e-3) return 0;
    if (r > 127) r = 127;
    if (r < -127) r = -127;
    return static_cast<int>(r);
}

// The first max blank-separated words of a line; their count.
int words(std::string_view s, std::string_view *out, int max) {
    int n = 0;
    size_t p = 0;
    while (n < max) {
        while (p < s.size() && isspace(static_cast<unsigned char>(s[p]))) ++p;
        if (p >= s.size()) break;
        size_t e = p;
        while (e < s.size() && !isspace(static_cast<unsigned char>(s[e]))) ++e;
        out[n++] = s.substr(p, e - p);
        p = e;
    }
    return n;
}

// A whole word as a number.
bool wholeLong(std::string_view w, long *v) {
    if (!w.empty() && w[0] == '+') w.remove_prefix(1);
    const auto r = std::from_chars(w.data(), w.data() + w.size(), *v);
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
}
bool wholeDouble(std::string_view w, double *v) {
    if (!w.empty() && w[0] == '+') w.remove_prefix(1);
    const auto r = std::from_chars(w.data(), w.data() + w.size(), *v);
    // from_chars also understands "inf" and "nan", which are of no use as coordinates or charges.
    return r.ec == std::errc() && r.ptr == w.data() + w.size() && std::isfinite(*v);
}

}  // namespace

// Looks for one of five known section lines near the start of the input. Lines before it need not
// make sense, since files may begin with comments or other text.
KVOR_MODULE_EXPORT int TScheckSybyl2(FileInfo *fi) {
    int len = 0;
    for (int n = 1;; ++n) {
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        std::string_view s(l);
        if (startsWith(s, "#")) continue;
        for (const char *h : {"@<TRIPOS>MOLECULE", "@<TRIPOS>ATOM", "@<TRIPOS>SUBSTRUCTURE", "@<TRIPOS>CRYSIN",
                              "@<TRIPOS>BOND"})
            if (startsWith(s, h)) return 1;
        if (n > 50) return 0;
    }
}

// Passes over lines until a MOLECULE line that belongs to the following record, which goes to
// skipEndsBefore. If the input ends first, skipRanOut decides the result.
KVOR_MODULE_EXPORT int TSskipSybyl2(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    // After a read that failed inside a record, that record's own MOLECULE line has usually been
    // consumed, so the next one found already ends the skip.
    const bool afterFailure = fi->status.eor == EOR_NOT;
    bool header = false, copying = fcopy != nullptr, any = false;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        if (startsWith(l, "@<TRIPOS>MOLECULE")) {
            if (afterFailure || header) return kvorcoord::skipEndsBefore(fi, errf, l, len);
            header = true;
        }
        any = true;
        // Trouble with the copy must not keep the input from reaching the next record, so only the
        // copying stops.
        if (copying && !TSwriteFileLine(l, fcopy, 0, errf)) copying = false;
    }
    return kvorcoord::skipRanOut(fi, errf, errlev, any, static_cast<long>(fi->status.rc) + 1);
}

// Returns 1 for a record and 0 for an error or the end of input. Nothing is added to the ensemble
// until the text has been parsed, so a syntax error leaves it as it was.
KVOR_MODULE_EXPORT int TSreadSybyl2(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    const long rec = static_cast<long>(fi->status.rc) + 1;
    auto syntax = [&]() { return TSerror(errf, 42, fi->status.lc, rec); };
    std::string name;
    bool haveName = false;
    std::vector<std::string> comments;
    std::vector<AtomLine> atoms;
    std::vector<BondLine> bonds;
    std::unordered_map<long, size_t> byLabel;
    long announced = 0;
    bool molecule = false, counts = false, content = false, partial = false;
    Section section = Section::None;
    long secline = 0;
    int len = 0;
    while (char *raw = TSgetFileLine(&len, fi)) {
        // line is a view into the buffer of raw, so anything needed after the next read is copied
        // into a string.
        std::string_view line = trim(raw);
        if (!line.empty()) content = true;
        // Comment lines are taken out before the sections see them and do not advance secline, so
        // one between the name and the counts does not shift the fixed positions of the MOLECULE
        // section.
        if (startsWith(line, "#")) {
            comments.emplace_back(trim(line.substr(1)));
            continue;
        }
        if (startsWith(line, kTripos)) {
            section = sectionOf(line);
            secline = 0;
            if (section == Section::Molecule) {
                if (molecule) {
                    // A second MOLECULE line opens the next record. It is pushed back untrimmed,
                    // so that the next read or skip finds it as it stood.
                    if (!TSpushFileLine(raw, fi, errf, len)) return 0;
                    break;
                }
                if (!atoms.empty()) return syntax();
                molecule = true;
            } else if (section == Section::Atom) {
                if (!atoms.empty()) return syntax();
                // The announced count is only a claim of the file, so at most 100000 entries are
                // reserved ahead; beyond that the vector grows as atoms really arrive.
                atoms.reserve(static_cast<size_t>(std::min<long>(announced, 100000)));
            } else if (section == Section::Bond) {
                if (!bonds.empty()) return syntax();
            }
            continue;
        }
        // Blank lines are counted as well, because the MOLECULE section is read by position and
        // its name, status or comment line may be empty.
        ++secline;
        switch (section) {
        case Section::Molecule:
            if (secline == 1) {
                name = line;
                haveName = true;
            } else if (secline == 2) {
                long na = 0, nb = 0;
                const std::string text(line);
                // Both numbers are demanded, but only the atom count is used: the bond count is
                // not compared with the bonds that follow.
                if (sscanf(text.c_str(), "%ld%ld", &na, &nb) < 2 || na < 0 || na > kMaxCount) return syntax();
                announced = na;
                counts = true;
            } else if (secline == 4) {
                // Charges count as formal until this line says otherwise, so a section that stops
                // before its fourth line has them rounded to the nearest whole number.
                partial = !(line == "NO_CHARGES" || line == "FORMAL_CHARGES");
            } else if (secline == 6) {
                comments.emplace_back(line);
            }
            break;
        case Section::Atom: {
            if (line.empty()) break;
            // More atoms than announced are an error, fewer are accepted. As announced starts at
            // 0, an atom line before the counts line is refused here too.
            if (static_cast<long>(atoms.size()) >= announced) return syntax();
            AtomLine a;
            // label, name, x, y, z, type, then optionally substructure number, name and charge
            std::string_view tok[9];
            const int n = words(line, tok, 9);
            // The first six words are required. Overlong names and types are refused, whereas the
            // substructure name below is cut to 10 characters.
            if (n < 6 || !wholeLong(tok[0], &a.label) || tok[1].size() > 8 || tok[5].size() > 10) return syntax();
            for (int k = 0; k < 3; ++k)
                if (!wholeDouble(tok[2 + k], &a.xyz[k])) return syntax();
            a.name = tok[1];
            a.type = tok[5];
            if (n > 6 && !wholeLong(tok[6], &a.subno)) return syntax();
            if (n > 7) a.subname = tok[7].substr(0, 10);
            if (n > 8 && !wholeDouble(tok[8], &a.charge)) return syntax();
            // For a repeated label the first atom stays in the map, and bonds with that label are
            // attached to it.
            byLabel.emplace(a.label, atoms.size());
            atoms.push_back(std::move(a));
            break;
        }
        case Section::Bond: {
            if (line.empty()) break;
            long number = 0, l1 = 0, l2 = 0;
            std::string_view tok[4];
            // Four words are enough; status words after the bond type are not looked at.
            if (words(line, tok, 4) < 4 || !wholeLong(tok[0], &number) || !wholeLong(tok[1], &l1) ||
                !wholeLong(tok[2], &l2) || tok[3].size() > 9)
                return syntax();
            const std::string type(tok[3]);
            auto i1 = byLabel.find(l1);
            // A BOND section placed before the ATOM section also ends here, because no label is
            // known yet.
            if (i1 == byLabel.end()) return TSerror(errf, 45, l1, fi->status.lc, rec);
            auto i2 = byLabel.find(l2);
            if (i2 == byLabel.end()) return TSerror(errf, 45, l2, fi->status.lc, rec);
            if (i1->second == i2->second) return syntax();
            BondLine b;
            b.a1 = i1->second;
            b.a2 = i2->second;
            if (type == "ar") {
                b.aromatic = true;
            } else if (type != "am") {
                // atoi gives 0 for words without a leading number, such as "du" or "un", so those
                // bonds get order 0, as do numbers outside 0 to 4.
                b.order = atoi(type.c_str());
                if (b.order < 0 || b.order > 4) b.order = 0;
            }
            bonds.push_back(b);
            break;
        }
        default:
            break;
        }
    }
    if (!molecule && !counts && atoms.empty()) {
        // nothing but blank lines, comments or foreign sections up to the end of the input
        if (!content || fi->status.eof) {
            fi->status.eof = 1;
            return 0;
        }
    }

    PropAccess comment;
    TSinitPacs(errf, &comment, nullptr);
    if (!TSattachProp(E_COMMENT, ep, 0, errf, &comment)) return 0;
    // Each comment is appended separately, so the order in the file is kept.
    for (const std::string &c : comments)
        if (!appendEnsText(ep, E_COMMENT, c, errf)) return 0;
    if (haveName && !setEnsText(ep, E_NAME, name, errf)) return 0;

    PropAccess label, sym, xyz, tlabel, res, charge, aro, type, btype, border, baro;
    TSinitPacs(errf, &label, &sym, &xyz, &tlabel, &res, &charge, &aro, &type, &btype, &border, &baro, nullptr);
    PropStaticP typeps = typeDefinition(true);
    // Without a counts line no atom can have been accepted, and without atoms no bond, so the
    // whole build can be left out and the ensemble gets just its name and comments.
    if (counts) {
        if (!atoms.empty() && !TSaddAtomChain(static_cast<int>(atoms.size()), ep, errf)) return 0;
        if (!TSattachMultiProp(ep, errf, (PropCode)A_LABEL, 0, &label, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_XYZ, 1,
                               &xyz, (PropCode)A_TEXTLABEL, 1, &tlabel, (PropCode)A_RESIDUE, 1, &res,
                               (PropCode)A_NOM_CHARGE, 0, &charge, (PropCode)A_ISAROMATIC, 1, &aro, (PropCode)B_TYPE, 1,
                               &btype, (PropCode)B_ORDER, 1, &border, (PropCode)B_ISAROMATIC, 1, &baro, (PropCode)0))
            return 0;
        // Having no usable type definition is tolerated and the molecule is read without types,
        // but failing to attach a usable one ends the read.
        if (typeps && !TSattachPropPS(typeps, ep, 1, errf, &type)) return 0;
        const bool shortType = typeps && typeps->pvtype == P_SHORTSTRING;
        std::vector<AtomP> list;
        list.reserve(atoms.size());
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
        // Atom lines and chain atoms are paired by position, which holds only if the ensemble has
        // exactly the atoms just added.
        if (list.size() != atoms.size()) return 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const AtomLine &a = atoms[i];
            AtomP ap = list[i];
            auto cp = reinterpret_cast<ChemobjP>(ap);
            I(ap, label) = static_cast<int32_t>(a.label);
            // The element follows from the symbol, which comes from the atom name and not from the
            // Tripos type.
            setShort(V(ap, sym), symbolOf(a.name));
            if (!setXYZ(ap, xyz, a.xyz[0], a.xyz[1], a.xyz[2], errf)) return 0;
            PropValue v{};
            v.s = strdup(a.name.c_str());
            if (!v.s || !TSreplaceCompoundField(&tlabel, cp, "label", &v, 1)) return 0;
            v.s = strdup(a.subname.c_str());
            if (!v.s || !TSreplaceCompoundField(&res, cp, "grouptag", &v, 1)) return 0;
            v = PropValue{};
            v.l = static_cast<int32_t>(a.subno);
            if (!TSreplaceCompoundField(&res, cp, "groupindex", &v, 1)) return 0;
            // The result lies between -127 and 127 and so fits the signed byte through which the
            // writer reads it back.
            I(ap, charge) = roundCharge(a.charge, partial);
            I(ap, aro) = containsAromaticMark(a.type) ? 1 : 0;
            if (typeps) {
                // Types of up to 10 characters are accepted on input but stored with at most 8,
                // the same limit the writer applies.
                const std::string t = a.type.substr(0, 8);
                if (shortType)
                    setShort(V(ap, type), t);
                else if (!setString(V(ap, type), t))
                    return 0;
            }
        }
        for (const BondLine &b : bonds) {
            AtomP a1 = list[b.a1], a2 = list[b.a2];
            BondP bp = TSaddBond(&a1, &a2, BTYPE_NORMAL, b.order, 0, errf, &btype, &border);
            // The pointers go back into list after the call, which receives them by address, so
            // further bonds on these atoms start from the current values.
            list[b.a1] = a1;
            list[b.a2] = a2;
            if (!bp) return 0;
            I(bp, baro) = b.aromatic ? 1 : 0;
        }
    }
    // Validity is set after atoms, values and bonds are complete and before the aromatic bonds are
    // resolved.
    TSsetEnsPropsValid(ep);
    if (counts) {
        TSlockPropInPac(&xyz);
        if (typeps) TSlockPropInPac(&type);
        bool anyAromatic = false;
        for (const BondLine &b : bonds) anyAromatic = anyAromatic || b.aromatic;
        // A second attempt with the last argument 1 is made only when the first gives 0. If that
        // fails too, the molecule is kept, its aromatic bonds stay at order 1 and a warning is
        // given.
        if (anyAromatic && !TSresolveArobonds(&baro, 0, 0) && !TSresolveArobonds(&baro, 0, 1))
            TScustomError(errf, ERRLEV_WARNING, "Aromatic bonds without a Kekule structure read as single bonds");
        // The flags served to resolve the bonds and are dropped afterwards; the writer requests
        // the property anew.
        TSzapPropInPac(&baro);
    }
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

namespace {

// A Tripos type for an atom that carries none: the element symbol with the hybridisation the
// bonds show (aromatic, triple, double, single) for the elements whose types distinguish it.
std::string derivedType(AtomP ap, int element, const char *symbol, const PropAccess &border,
                        const PropAccess &baro, const PropAccess &btype, int charge) {
    // Counts normal bonds only. Two double bonds make a carbon "C.1", as in the middle of
    // H2C=C=CH2, although its highest order is 2.
    int maxorder = 0, doubles = 0, neighbours = 0;
    bool aromatic = false;
    for (int b = 0; b < ap->nabonds; ++b) {
        BondP bp = ap->bonds[b];
        if (!bp || !(I(bp, btype) & BTYPE_NORMAL)) continue;
        ++neighbours;
        if (I(bp, baro)) aromatic = true;
        const int o = I(bp, border);
        if (o == 2) ++doubles;
        maxorder = std::max(maxorder, o);
    }
    std::string s = symbol;
    switch (element) {
    case 6:
        if (aromatic) return "C.ar";
        return maxorder >= 3 || doubles >= 2 ? "C.1" : maxorder == 2 ? "C.2" : "C.3";
    case 7:
        if (aromatic) return "N.ar";
        if (maxorder >= 3) return "N.1";
        if (maxorder == 2) return "N.2";
        // Four single bonds and a positive charge, as in an ammonium ion, give "N.4".
        return charge > 0 && neighbours >= 4 ? "N.4" : "N.3";
    case 8:
        return maxorder == 2 ? "O.2" : "O.3";
    case 15:
        return "P.3";
    case 16:
        // The tests go from one neighbour to many double bonds: C=S gives "S.2", a sulfoxide with
        // one S=O and three neighbours "S.O", a sulfone with two S=O "S.O2". All else, such as a
        // thioether, is "S.3".
        if (maxorder == 2 && neighbours == 1) return "S.2";
        if (doubles == 1 && neighbours == 3) return "S.O";
        if (doubles >= 2) return "S.O2";
        return "S.3";
    default:
        return s;
    }
}

}  // namespace

// Writes comments, the MOLECULE section, atoms and bonds of the ensemble that cp belongs to. The
// properties in the combined request are required; stored types, comments, text labels and
// residues are optional and are requested without an error function.
KVOR_MODULE_EXPORT int TSwriteSybyl2(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropAccess xyz, atype, label, sym, elem, charge, blabel, btype, border, baro, name, comment, tlabel, res, type;
    TSinitPacs(errf, &xyz, &atype, &label, &sym, &elem, &charge, &blabel, &btype, &border, &baro, &name, &comment,
               &tlabel, &res, &type, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_XYZ, PCF_MAGICFILTER, &xyz, (PropCode)A_TYPE, 0u, &atype, (PropCode)A_LABEL,
                     0u, &label, (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_ELEMENT, 0u, &elem, (PropCode)A_NOM_CHARGE,
                     0u, &charge, (PropCode)B_LABEL, 0u, &blabel, (PropCode)B_TYPE, 0u, &btype, (PropCode)B_ORDER, 0u,
                     &border, (PropCode)B_ISAROMATIC, 0u, &baro, (PropCode)E_NAME, 0u, &name, (PropCode)0))
        return 0;
    PropStaticP typeps = typeDefinition(false);
    const bool haveTypes = typeps && TSneedValidPS(typeps, ep, nullptr, &type);
    const bool haveComment = TSneedValid(E_COMMENT, ep, nullptr, &comment) != 0;
    const bool haveTextlabel = TSneedValid(A_TEXTLABEL, ep, nullptr, &tlabel) != 0;
    const bool haveResidue = TSneedValid(A_RESIDUE, ep, nullptr, &res) != 0;
    // An index of -1 stands for a property the ensemble does not have, so the atom loop needs to
    // test only the index and the field pointer.
    const int fLabel = haveTextlabel ? TSgetNamedFieldIndex(tlabel.ps, "label") : -1;
    const int fGroup = haveResidue ? TSgetNamedFieldIndex(res.ps, "grouptag") : -1;
    const int fIndex = haveResidue ? TSgetNamedFieldIndex(res.ps, "groupindex") : -1;

    std::vector<std::string> commentLines;
    if (haveComment) {
        const ZVec &z = V(ep, comment).zv;
        for (uint32_t i = 0; i < z.size; ++i) {
            std::string_view all = z.elements && z.elements[i] ? z.elements[i] : "";
            size_t start = 0;
            // A comment may hold line breaks, and each piece needs its own "#" to remain a
            // comment: "a\nb" becomes two lines. An empty comment still gives one empty piece.
            for (;;) {
                size_t nl = all.find('\n', start);
                commentLines.emplace_back(all.substr(start, nl == std::string_view::npos ? nl : nl - start));
                if (nl == std::string_view::npos) break;
                start = nl + 1;
            }
        }
        for (const std::string &c : commentLines)
            if (!writeLine(fi, errf, "# %s", c.c_str())) return 0;
    }

    // selection: normal atoms with coordinates, bonds between two of them
    TSclearScratchFields(&ep->a);
    // Both sets of marks must be cleared before selecting, as anything left in them would count as
    // selected in the loops below.
    TSclearScratchFields(&ep->b);
    long natoms = 0, nbonds = 0;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        float x[3];
        if (I(a, atype) == ATYPE_NORMAL && kvorcoord::getXYZ(reinterpret_cast<AtomP>(a), xyz, x)) {
            a->scratch.l = 1;
            ++natoms;
        }
    }
    auto isElement = [&](AtomP a, int z) { return I(a, elem) == z; };
    std::vector<char> amide;
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        auto bp = reinterpret_cast<BondP>(o);
        // A bond is written only if both ends are, otherwise its line would name an atom the file
        // does not contain.
        bool sel = I(bp, btype) == BTYPE_NORMAL && bp->nbatoms == 2 &&
                   reinterpret_cast<ChemobjP>(bp->atoms[0])->scratch.l && reinterpret_cast<ChemobjP>(bp->atoms[1])->scratch.l;
        bool am = false;
        if (sel) {
            ++nbonds;
            o->scratch.l = 1;
            AtomP c = nullptr, n = nullptr;
            for (int k = 0; k < 2; ++k) {
                if (isElement(bp->atoms[k], 6)) c = bp->atoms[k];
                if (isElement(bp->atoms[k], 7)) n = bp->atoms[k];
            }
            // Marks an amide bond: the carbon must have another normal bond of order 2 that leads
            // to an oxygen.
            if (c && n) {
                for (int b = 0; b < c->nabonds && !am; ++b) {
                    BondP other = c->bonds[b];
                    if (!other || other == bp || !(I(other, btype) & BTYPE_NORMAL) || I(other, border) != 2) continue;
                    for (int k = 0; k < other->nbatoms; ++k)
                        if (other->atoms[k] != c && isElement(other->atoms[k], 8)) am = true;
                }
            }
        }
        // One entry is added for each bond, selected or not, so the position in amide equals the
        // position in the bond chain.
        amide.push_back(am ? 1 : 0);
    }

    const char *title = V(ep, name).s ? V(ep, name).s : "";
    std::string oneLineTitle = title;
    for (char &ch : oneLineTitle)
        if (ch == '\n' || ch == '\r') ch = ' ';
    // The reader finds these lines by position, so the blank fifth one must stay to keep the
    // comment on the sixth. NO_CHARGES makes the reader treat the charge column as whole nominal
    // charges, which is what the atom lines contain.
    if (!writeLine(fi, errf, "@<TRIPOS>MOLECULE") || !writeLine(fi, errf, "%s", oneLineTitle.c_str()) ||
        !writeLine(fi, errf, "%5ld %5ld %5ld %5ld %5ld", natoms, nbonds, 1L, 0L, 0L) || !writeLine(fi, errf, "SMALL") ||
        !writeLine(fi, errf, "NO_CHARGES") || !writeLine(fi, errf, "%s", "") ||
        !writeLine(fi, errf, "%s", commentLines.empty() ? "" : commentLines[0].c_str()) ||
        !writeLine(fi, errf, "@<TRIPOS>ATOM"))
        return 0;

    StringCountP counter = nullptr;
    bool ok = true;
    // A failed write ends the loop through ok instead of returning, so that the string counter is
    // still released below.
    for (ChemobjP a = ep->a.first; a && ok; a = a->next) {
        if (!a->scratch.l) continue;
        auto ap = reinterpret_cast<AtomP>(a);
        const std::string symbol = shortText(V(a, sym));
        std::string t;
        if (haveTypes)
            t = typeps->pvtype == P_SHORTSTRING ? shortText(V(a, type)) : (V(a, type).s ? V(a, type).s : "");
        // The choice is made per atom: an ensemble with stored types may still contain atoms whose
        // type is empty.
        if (t.empty())
            t = derivedType(ap, I(a, elem), symbol.c_str(), border, baro, btype, static_cast<int8_t>(I(a, charge)));
        if (t.size() > 8) t.resize(8);
        std::string atomName;
        if (fLabel >= 0 && V(a, tlabel).c.fields && V(a, tlabel).c.fields[fLabel].s) {
            // a name is one word of the line
            atomName = trim(V(a, tlabel).c.fields[fLabel].s);
            for (char &ch : atomName)
                if (isspace(static_cast<unsigned char>(ch))) ch = '_';
        }
        if (atomName.empty()) {
            char buf[32];
            // Builds a name from symbol and counter, such as " C1  ". The symbol stands before the
            // first digit, so symbolOf recovers it on reading, and the padding is dropped when the
            // line is split into words.
            snprintf(buf, sizeof buf, "%2s%-3d", symbol.c_str(), TSstringCount(t.c_str(), &counter));
            atomName = buf;
        }
        long subno = 0;
        std::string subname;
        if (fIndex >= 0 && V(a, res).c.fields) subno = V(a, res).c.fields[fIndex].l;
        if (fGroup >= 0 && V(a, res).c.fields && V(a, res).c.fields[fGroup].s) subname = V(a, res).c.fields[fGroup].s;
        // an empty substructure name would leave the line a field short; "****" is the unnamed one
        subname = std::string(trim(subname));
        for (char &ch : subname)
            if (isspace(static_cast<unsigned char>(ch))) ch = '_';
        if (subname.empty()) subname = "****";
        float x[3] = {0, 0, 0};
        kvorcoord::getXYZ(ap, xyz, x);
        ok = writeLine(fi, errf, "%-5ld %-7s %9.4f %9.4f %9.4f %-5s %5ld %-8s %.4f", static_cast<long>(I(a, label)),
                       atomName.c_str(), x[0], x[1], x[2], t.c_str(), subno, subname.c_str(),
                       static_cast<double>(static_cast<int8_t>(I(a, charge))));
    }
    TSstringCountEnd(counter);
    if (!ok || !writeLine(fi, errf, "@<TRIPOS>BOND")) return 0;
    size_t bi = 0;
    // bi advances in the loop header, so it also moves on for bonds that are passed over and stays
    // in step with amide.
    for (ChemobjP o = ep->b.first; o; o = o->next, ++bi) {
        if (!o->scratch.l) continue;
        auto bp = reinterpret_cast<BondP>(o);
        const long l0 = I(bp, blabel), l1 = I(bp->atoms[0], label), l2 = I(bp->atoms[1], label);
        // The aromatic mark comes first, so such a bond is written as "ar" whatever its order in
        // the Kekule structure; "am" likewise replaces the number.
        if (I(bp, baro))
            ok = writeLine(fi, errf, "%-5ld %-5ld %-5ld   ar", l0, l1, l2);
        else if (amide[bi])
            ok = writeLine(fi, errf, "%-5ld %-5ld %-5ld   am", l0, l1, l2);
        else
            ok = writeLine(fi, errf, "%-5ld %-5ld %-5ld   %d", l0, l1, l2, I(bp, border));
        if (!ok) return 0;
    }
    fi->status.rc++;
    return 1;
}

// Connects the four functions above with the format name and suffixes the toolkit knows it by.
KVOR_MODULE_EXPORT FileTab sybyl2_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("SYBYL2", "1.4", 898905600, 111, "`Tripos MOL2' file format extension"),
    .official = const_cast<char *>("F_SYBYL2"),
    .recog = const_cast<char *>("sybyl2"),
    .mimetype = const_cast<char *>("chemical/x-sybyl2-molfile"),
    .suftyp = {{const_cast<char *>("syb2"), FILE_MOLECULE}, {const_cast<char *>("mol2"), FILE_MOLECULE}},
    .skip_function = TSskipSybyl2,
    .read_record_function = TSreadSybyl2,
    .write_record_function = TSwriteSybyl2,
    .check_function = TScheckSybyl2,
    .flags = FFLAG_NEED3D,
};
