// Molecule files of the Alchemy modelling program: a counts line with the numbers of atoms, bonds
// and charges and the molecule name, numbered atom lines with an Alchemy atom type and Cartesian
// coordinates, and numbered bond lines with a bond type word. Records follow each other in a file.
// The atom type is kept unchanged as A_ALCHEMY_TYPE (defined here when no definition is loaded) so
// that a written file gives the types back; the element is derived from it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/fmtmodule.h"

using namespace kvorcoord;

namespace {

// The property is addressed by its name: wherever a PropCode is expected, this string pointer is
// cast to one.
constexpr const char *kTypeProp = "A_ALCHEMY_TYPE";
// Upper bound for the atom and the bond count of a counts line. It keeps the later cast of the
// atom count to int in range and bounds the number of lines a record can claim.
constexpr long kMaxCount = 10000000;

// The definition of the atom type property: loaded, autoloaded or made here as an atom short string.
PropStaticP typeDefinition() {
    PropCode code = reinterpret_cast<PropCode>(kTypeProp);
    PropStaticP ps = TSgetPropDefinition(code, 1);
    if (!ps && (ps = TScreatePropDefinition(code, 1, nullptr)) != nullptr) {
        ps->pvtype = P_SHORTSTRING;
        ps->pattach = P_ATOM;
    }
    // A definition that was already loaded may have another shape. It is refused here, because the
    // reader and the writer treat the value as a short string on an atom; both return 0 on the
    // null result.
    return ps && ps->pattach == P_ATOM && ps->pvtype == P_SHORTSTRING ? ps : nullptr;
}

// Only hay is folded to lower case, so needle must be given in lower case. A hay shorter than
// needle fails the loop condition at once and gives false.
bool containsNoCase(std::string_view hay, std::string_view needle) {
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && tolower(static_cast<unsigned char>(hay[i + k])) == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// A counts line: exactly three commas, the words atoms, bonds and charges, and three numbers.
bool countsLine(const char *l, unsigned *atoms, unsigned *bonds, unsigned *charges) {
    std::string_view s(l);
    if (std::count(s.begin(), s.end(), ',') != 3) return false;
    if (!containsNoCase(s, "atoms") || !containsNoCase(s, "bonds") || !containsNoCase(s, "charges")) return false;
    unsigned a = 0, b = 0, c = 0;
    // The suppressed %*[^0-9] steps over the words and commas and is not counted in the result. "3
    // ATOMS, 2 BONDS, 0 CHARGES, water" gives 3, 2 and 0.
    if (sscanf(l, "%u%*[^0-9]%u%*[^0-9]%u", &a, &b, &c) != 3) return false;
    if (a > kMaxCount || b > kMaxCount) return false;
    if (atoms) *atoms = a;
    if (bonds) *bonds = b;
    if (charges) *charges = c;
    return true;
}


// Element and atom type of an Alchemy type: trailing digits and "+" go, the rest in upper case.
// False (with the decoder's report) for a type whose symbol is no element.
bool decodeType(const char *type, int *element, int *atype, ErrorFuncP errf) {
    // "C3" becomes "C" and "N3+" becomes "N". The plus sign is lost here, so the reader takes the
    // charge from the unstripped type.
    std::string r(type);
    while (!r.empty() && (isdigit(static_cast<unsigned char>(r.back())) || r.back() == '+')) r.pop_back();
    for (char &c : r) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    *atype = ATYPE_NORMAL;
    if (r == "LP" || r == "DU") {
        *element = 0;
        *atype = r == "LP" ? ATYPE_EPAIR : ATYPE_3DPOINT;
        return true;
    }
    // These types must be caught before the symbol lookup, which sees only two letters: "CAR"
    // would be read as CA, calcium, and "NAR" or "NAM" as NA, sodium. "SO2" arrives here as "SO",
    // since its digit is already gone.
    if (r == "SO") return *element = 16, true;
    if (r == "CAR") return *element = 6, true;
    if (r == "NAR" || r == "NPL" || r == "NAM") return *element = 7, true;
    int el = 0;
    if (!TSdecodeAtomSymbol(r.substr(0, 2).c_str(), 0, nullptr, &el, nullptr, errf)) return false;
    *element = el;
    return true;
}

}  // namespace

// Accepts the file only if its whole first record fits: the counts line, then atom lines and bond
// lines that are each numbered from 1 without gaps. The subtype is set only after the last line
// has passed.
KVOR_MODULE_EXPORT int TScheckAlchemyFile(FileInfo *fi) {
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    unsigned n = 0, m = 0;
    if (!l || !countsLine(l, &n, &m, nullptr)) return 0;
    const unsigned long last = static_cast<unsigned long>(n) + m + 1;
    for (unsigned long line = 2; line <= last; ++line) {
        if (!(l = TSgetFileCheckLine(&len, fi))) return 0;
        if (line <= n + 1ul) {
            int num = 0;
            char type[6];
            double x, y, z;
            // 38 is the width of number, type and coordinates as the writer lays them out: 5 + 1 +
            // 5 + 3 * 9. The %5s matches the six bytes of type, with its closing null.
            if (len < 38 || sscanf(l, "%d%5s%lf%lf%lf", &num, type, &x, &y, &z) != 5 ||
                static_cast<unsigned long>(num) != line - 1 || num <= 0)
                return 0;
        } else {
            int num = 0, a1 = 0, a2 = 0;
            if (len < 21 || sscanf(l, "%d%d%d", &num, &a1, &a2) != 3 || num <= 0 ||
                static_cast<unsigned long>(num) != line - n - 1)
                return 0;
        }
    }
    fi->fsubtype = FILE_MOLECULE_3D;
    return 1;
}

// Works in two ways, chosen by eor. With EOR_NOT the position is somewhere inside a record and the
// next counts line is searched for; otherwise the position must be the start of a record, whose
// length follows from its counts line. Both ways count the record and set EOR_ENS on success.
KVOR_MODULE_EXPORT int TSskipAlchemyFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    if (!fi) return 0;
    int len = 0;
    bool lines = false;
    char *l;
    if (fi->status.eor == EOR_NOT) {
        // after a failed read: up to the next counts line
        while ((l = TSgetFileLine(&len, fi)) != nullptr) {
            lines = true;
            std::string_view s(l);
            if (containsNoCase(s, "atoms") && containsNoCase(s, "bonds") && containsNoCase(s, "charges")) {
                // The counts line belongs to the next record, so it is pushed back for the next
                // read or skip to start with.
                if (!TSpushFileLine(l, fi, errf, len)) return 0;
                fi->status.rc++;
                fi->status.eor = EOR_ENS;
                return 1;
            }
        }
        return skipAtEnd(fi, errf, errlev, lines, 1);
    }
    bool copying = true;
    unsigned long last = 0;
    for (unsigned long line = 1;; ++line) {
        if (!(l = TSgetFileLine(&len, fi))) break;
        lines = true;
        // The first failed copy ends the copying but not the skipping. The file still moves to the
        // end of the record.
        if (copying) copying = copyLine(fcopy, l);
        if (line == 1) {
            unsigned n = 0, m = 0;
            if (!countsLine(l, &n, &m, nullptr)) return 0;
            last = static_cast<unsigned long>(n) + m + 1;
        }
        // A record without atoms and bonds has last = 1 and ends with its counts line.
        if (line >= last) {
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            return 1;
        }
    }
    return skipAtEnd(fi, errf, errlev, lines, 1);
}

// Fills ep from one record. The atom lines are stored from the first atom of ep on, so ep must
// come in without atoms. The record count and EOR_ENS are set only when the lines have been taken
// in; an error return leaves both as they were.
KVOR_MODULE_EXPORT int TSreadAlchemyFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    if (!l) {
        fi->status.eof = 1;
        return 0;
    }
    unsigned n = 0, m = 0;
    if (!countsLine(l, &n, &m, nullptr)) return syntaxError(fi, errf);
    const std::string_view line1 = chomp(l);
    // countsLine has made sure of exactly three commas, so the last one is the one before the
    // name. The name is copied into a string of its own, as the view points into the line buffer.
    const std::string name(trim(line1.substr(line1.rfind(',') + 1)));
    // The definition must exist before the type property is attached below.
    PropStaticP typeps = typeDefinition();
    if (!typeps || !setEnsText(ep, E_NAME, name, errf)) return 0;

    PropAccess elem, atype, xyz, charge, label, alctype, blabel, border, btype, arom;
    TSinitPacs(errf, &elem, &atype, &xyz, &charge, &label, &alctype, &blabel, &border, &btype, &arom, nullptr);
    if ((n && !TSaddAtomChain(static_cast<int>(n), ep, errf)) ||
        !TSattachMultiProp(ep, errf, (PropCode)A_ELEMENT, 0, &elem, (PropCode)A_TYPE, 0, &atype, (PropCode)A_XYZ, 0,
                           &xyz, (PropCode)A_NOM_CHARGE, 0, &charge, (PropCode)A_LABEL, 0, &label,
                           reinterpret_cast<PropCode>(kTypeProp), 0, &alctype, (PropCode)B_LABEL, 0, &blabel,
                           (PropCode)B_ORDER, 0, &border, (PropCode)B_TYPE, 0, &btype, (PropCode)B_ISAROMATIC, 0,
                           &arom, (PropCode)0))
        return 0;

    // Moves on by one atom per atom line, so the k-th atom line fills the k-th atom of the chain.
    ChemobjP atom = ep->a.first;
    const unsigned long last = static_cast<unsigned long>(n) + m + 1;
    for (unsigned long line = 2; line <= last; ++line) {
        if (!(l = TSgetFileLine(&len, fi))) break;
        if (line <= n + 1ul) {
            long num = 0;
            char type[6] = {0};
            float x = 0, y = 0, z = 0;
            if (sscanf(l, "%ld%5s%f%f%f", &num, type, &x, &y, &z) != 5 || !atom)
                return syntaxError(fi, errf);
            I(atom, label) = static_cast<int32_t>(num);
            if (!setXYZ(reinterpret_cast<AtomP>(atom), xyz, x, y, z, errf)) return 0;
            // The type is stored as read, digits and plus sign included, before the element is
            // derived from it. This is what lets the writer give it back.
            setShort(V(atom, alctype), type);
            const size_t tl = strlen(type);
            // "N3+" sets a charge of 1. The number of charges in the counts line is not used.
            if (tl && type[tl - 1] == '+') I(atom, charge) = 1;
            int el = 0, t = ATYPE_NORMAL;
            if (!decodeType(type, &el, &t, errf)) return 0;
            I(atom, elem) = el;
            I(atom, atype) = t;
            atom = atom->next;
        } else {
            int num = 0, a1 = 0, a2 = 0;
            char word[11] = {0};
            if (sscanf(l, "%d%d%d%10s", &num, &a1, &a2, word) != 4) return 0;
            // Bond lines name atoms by the numbers read from the atom lines, not by position, so
            // the labels must be stored before the first bond line. The error below reports the
            // number that was not found.
            AtomP p1 = TSfindLabelAtom(ep, a1, 0, nullptr);
            AtomP p2 = p1 ? TSfindLabelAtom(ep, a2, 0, nullptr) : nullptr;
            if (!p1 || !p2)
                return TSerror(errf, 45, static_cast<long>(p1 ? a2 : a1), fi->status.lc, static_cast<long>(fi->status.rc) + 1);
            // Any other word, "aromatic" included, starts as a single bond. Aromatic bonds are
            // flagged below and resolved once all bonds exist.
            const int order = !strcasecmp(word, "double") ? 2 : !strcasecmp(word, "triple") ? 3 : 1;
            BondP bp = TSaddBond(&p1, &p2, BTYPE_NORMAL, order, 0, errf, &btype, &border);
            if (!bp) return 0;
            I(bp, blabel) = num;
            if (!strcasecmp(word, "aromatic")) I(bp, arom) = 1;
        }
    }
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    TSlockPropInPac(&xyz);
    // A second attempt with another last argument follows if the first returns 0; its result does
    // not affect the read. The flags are the resolver's input, so they may be removed only
    // afterwards.
    if (!TSresolveArobonds(&arom, 0, 0)) TSresolveArobonds(&arom, 0, 1);
    TSzapPropInPac(&arom);
    return 1;
}

// Atoms and bonds are first selected and numbered, then printed, because the counts line comes
// first and needs the totals. A bond order that cannot be written is thus reported before any line
// is out.
KVOR_MODULE_EXPORT int TSwriteAlchemyFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep || !typeDefinition()) return 0;
    PropAccess xyz, border, btype, arom, atype, charge, alctype, name;
    TSinitPacs(errf, &xyz, &border, &btype, &arom, &atype, &charge, &alctype, &name, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_XYZ, 0u, &xyz, (PropCode)B_ORDER, 0u, &border, (PropCode)B_TYPE, 0u, &btype,
                     (PropCode)B_ISAROMATIC, 0u, &arom, (PropCode)A_TYPE, 0u, &atype, (PropCode)A_NOM_CHARGE, 0u,
                     &charge, reinterpret_cast<PropCode>(kTypeProp), 0u, &alctype, (PropCode)0))
        return 0;
    const bool hasname = TSneedValid(E_NAME, ep, nullptr, &name) != 0;
    TSpacGetMagicBits(&alctype);
    // A scratch value of 0 marks an atom that is not written. The bond loop relies on this, so the
    // fields must be cleared before numbering starts at 1.
    TSclearScratchFields(&ep->a);
    TSclearScratchFields(&ep->b);
    std::vector<ChemobjP> atoms, bonds;
    long charges = 0;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        const int t = I(a, atype);
        if (t != ATYPE_NORMAL && t != ATYPE_3DPOINT && t != ATYPE_EPAIR) continue;
        if (!(a->ok[alctype.slot] & FILTER_STATUS_NONMAGIC)) continue;
        atoms.push_back(a);
        // Written atoms are numbered without gaps, as the check function demands: if the second of
        // four atoms is left out, the others get 1, 2 and 3. Bonds to an omitted atom are dropped
        // below.
        a->scratch.l = static_cast<int32_t>(atoms.size());
        if (I(a, charge)) ++charges;
    }
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        auto *bp = reinterpret_cast<BondP>(b);
        const int t = I(b, btype);
        if ((t != BTYPE_NORMAL && t != BTYPE_COMPLEX) || bp->nbatoms < 2) continue;
        auto *a1 = reinterpret_cast<ChemobjP>(bp->atoms[0]);
        auto *a2 = reinterpret_cast<ChemobjP>(bp->atoms[1]);
        if (!a1 || !a2 || !a1->scratch.l || !a2->scratch.l) continue;
        const long order = I(b, border);
        if (order < 1 || order > 3) return TSerror(errf, 167, order);
        bonds.push_back(b);
    }
    const char *ename = hasname && V(ep, name).s ? V(ep, name).s : "NO_NAME";
    std::string title(ename);
    // A line break in the name would split the counts line and shift the lines that follow.
    for (char &c : title)
        if (c == '\n' || c == '\r') c = ' ';
    if (!writeLine(fi, errf, "%5ld ATOMS, %5ld BONDS, %5ld CHARGES, %s", static_cast<long>(atoms.size()),
                   static_cast<long>(bonds.size()), charges, title.c_str()))
        return 0;
    for (ChemobjP a : atoms) {
        const FVec &c = V(a, xyz).fv;
        double x[3] = {0, 0, 0};
        // Missing coordinates stay 0.
        for (uint32_t k = 0; k < 3 && k < c.size && c.elements; ++k) x[k] = c.elements[k];
        if (!writeLine(fi, errf, "%5ld %-5s%9.4f%9.4f%9.4f%11.4f%11.4f", static_cast<long>(a->scratch.l),
                       shortText(V(a, alctype)).c_str(), x[0], x[1], x[2], 0.0, 0.0))
            return 0;
    }
    long number = 0;
    for (ChemobjP b : bonds) {
        auto *bp = reinterpret_cast<BondP>(b);
        const long order = I(b, border);
        // The aromatic flag goes before the bond order. "TRIPLE" can stand for the rest, since
        // orders outside 1 to 3 were refused above.
        const char *word = I(b, arom) ? "AROMATIC" : order == 1 ? "SINGLE" : order == 2 ? "DOUBLE" : "TRIPLE";
        if (!writeLine(fi, errf, "%5ld %5ld %5ld  %s", ++number,
                       static_cast<long>(reinterpret_cast<ChemobjP>(bp->atoms[0])->scratch.l),
                       static_cast<long>(reinterpret_cast<ChemobjP>(bp->atoms[1])->scratch.l), word))
            return 0;
    }
    fi->status.rc++;
    return 1;
}

KVOR_MODULE_EXPORT FileTab alchemy_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Alchemy", "1.1", 885772800, 108, "`Alchemy' file format extension"),
    .official = const_cast<char *>("F_ALCHEMY"),
    .recog = const_cast<char *>("alchemy,alc"),
    .mimetype = const_cast<char *>("chemistry/x-alchemy"),
    .suftyp = {{const_cast<char *>("alc"), FILE_MOLECULE}},
    .skip_function = TSskipAlchemyFile,
    .read_record_function = TSreadAlchemyFile,
    .write_record_function = TSwriteAlchemyFile,
    .check_function = TScheckAlchemyFile,
    .flags = FFLAG_NEED3D,
};
