// Sybyl MOL files (the older fixed-column molecule files): an atom block, a bond block and a
// property block, each opened by a header line with a count in columns 1 to 4 and "MOL" in columns
// 6 to 8. Atoms carry a numeric Sybyl atom type, kept unchanged in A_SYBYL_TYPE, from which the
// element is derived; bonds carry numeric bond types. A file may hold several records.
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

using kvorcoord::getXYZ;
using kvorcoord::I;
using kvorcoord::setEnsText;
using kvorcoord::setXYZ;
using kvorcoord::trim;
using kvorcoord::V;
using kvorcoord::writeLine;

namespace {

// Recognises, skips, reads and writes records whose three blocks are told apart by header lines
// and line counts alone. The checker, the skipper and the reader share header(), and a header
// longer than 52 characters marks the start of a record. The reader first collects plain AtomLine
// and BondLine values and builds the ensemble only after the text has been parsed; bonds refer to
// atoms by index, so atom order must stay the same from parsing to building. The writer goes the
// other way, numbering the atoms that have a type and keeping the bonds whose two ends are
// numbered.
constexpr const char *kTypeName = "A_SYBYL_TYPE";

// A block header: more than 7 characters (line end included), "MOL" in columns 6 to 8, a count
// first.
bool header(const char *l, int len, long *count) {
    // The strlen test comes before the look at column 6, so a short line is never read past its
    // end, whatever len says. For "  12 MOL" strtol stops at the blank and gives 12.
    if (len <= 7 || strlen(l) < 8 || strncmp(l + 5, "MOL", 3) != 0) return false;
    char *end = nullptr;
    const long n = strtol(l, &end, 10);
    // A line without a leading number leaves end at l and is refused. The caller's count is
    // written only on success.
    if (end == l || n < 0 || n > 10000000) return false;
    *count = n;
    return true;
}

// The element (or, for lone pairs and dummy atoms, the atom type) of a Sybyl atom type number; false
// for an unknown number.
bool elementOfType(long t, int *element, int *atype) {
    // Indexed directly by type number; entry 0 only fills the slot below type 1. Types 20 and 26
    // have element 0 and differ by the atom type set below, while type 10, for example, gives
    // element 16, sulfur.
    static const int table[34] = {0,  6, 6, 6, 6, 7,  7,  7,  8, 8, 16, 7, 15, 1,  35, 17, 9,
                                  53, 16, 7, 0, 11, 19, 20, 3, 13, 0, 14, 7, 16, 16, 7,  8,  6};
    if (t < 1 || t > 33) return false;
    *atype = t == 20 ? ATYPE_EPAIR : t == 26 ? ATYPE_3DPOINT : ATYPE_NORMAL;
    *element = table[t];
    return true;
}

PropStaticP intDefinition(const char *name, PropValueType type, bool create) {
    // The registry is asked by name, with the string passed in place of a property code. A
    // definition that already exists is not altered: if it is not an atom property of the wanted
    // type the result is null, and callers must cope with that.
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps && create) {
        ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 1, nullptr);
        if (ps) {
            ps->pvtype = type;
            ps->pattach = P_ATOM;
        }
    }
    return ps && ps->pattach == P_ATOM && ps->pvtype == type ? ps : nullptr;
}

// One parsed atom line. The label is the number bond lines refer to and need not equal the atom's
// position in the block.
struct AtomLine {
    unsigned label = 0;
    long type = 0;
    double xyz[3] = {0, 0, 0};
    std::string name;
};

// The ends are positions in the atom vector, already translated from file labels, so later code
// can index the atom list without another lookup.
struct BondLine {
    size_t a1 = 0, a2 = 0;
    int type = 1;
};

}  // namespace

// Accepts the input when a long header is followed by exactly as many atom lines as it announces,
// then a second header and its bond lines. The third block is not looked at. A count of zero
// simply skips the loop that belongs to it.
KVOR_MODULE_EXPORT int TScheckSybyl(FileInfo *fi) {
    int len = 0;
    long n = 0, m = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    // The length limit separates the first header, which has a title field, from the short headers
    // "%4d MOL" of the later blocks.
    if (!l || len <= 52 || !header(l, len, &n)) return 0;
    for (long i = 0; i < n; ++i) {
        l = TSgetFileCheckLine(&len, fi);
        long a, b;
        double x, y, z;
        if (!l || len <= 34 || sscanf(l, "%ld%ld%lf%lf%lf", &a, &b, &x, &y, &z) < 5) return 0;
    }
    l = TSgetFileCheckLine(&len, fi);
    if (!l || !header(l, len, &m)) return 0;
    if (m == 0) return 1;
    for (long i = 0; i < m; ++i) {
        l = TSgetFileCheckLine(&len, fi);
        long a, b, c, d;
        if (!l || len <= 24 || sscanf(l, "%ld%ld%ld%ld", &a, &b, &c, &d) < 4) return 0;
    }
    return 1;
}

// Moves past one record, copying its lines to fcopy if one is given. Lines inside a block are
// counted off and not examined, so atom or bond text cannot be mistaken for a header.
KVOR_MODULE_EXPORT int TSskipSybyl(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    // EOR_NOT means the previous read stopped inside a record. The first long header met then
    // already belongs to the next record, whereas normally the first one opens the record to be
    // skipped and the second one ends it.
    const bool afterFailure = fi->status.eor == EOR_NOT;
    bool started = false, copying = fcopy != nullptr, any = false;
    long pending = 0;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        long count = 0;
        if (pending > 0) {
            --pending;
        } else if (header(l, len, &count)) {
            if (len > 52) {
                if (afterFailure || started) return kvorcoord::skipEndsBefore(fi, errf, l, len);
                started = true;
            }
            pending = count;
        }
        any = true;
        // A failed copy ends the copying but not the skipping, so the input still reaches the next
        // record.
        if (copying && !TSwriteFileLine(l, fcopy, 0, errf)) copying = false;
    }
    return kvorcoord::skipRanOut(fi, errf, errlev, any, static_cast<long>(fi->status.rc) + 1);
}

// Parses a whole record into vectors and then builds atoms, properties and bonds in that order.
// The record number grows only on success, so errors report rc + 1, the record being read.
KVOR_MODULE_EXPORT int TSreadSybyl(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    const long rec = static_cast<long>(fi->status.rc) + 1;
    auto syntax = [&]() { return TSerror(errf, 42, fi->status.lc, rec); };
    int block = 0;  // headers read
    long pending = 0, announcedAtoms = 0;
    std::string name;
    std::vector<AtomLine> atoms;
    std::vector<BondLine> bonds;
    std::unordered_map<unsigned, size_t> byLabel;
    int len = 0;
    bool any = false;
    char *l = nullptr;
    while ((l = TSgetFileLine(&len, fi))) {
        any = true;
        // With no lines left in the current block, the next line must be a header; even a blank
        // line here is a syntax error. A block announced with 0 lines therefore leads straight to
        // the next header.
        if (pending == 0) {
            long count = 0;
            if (!header(l, len, &count)) return syntax();
            ++block;
            if (block == 1) {
                if (len <= 52) return syntax();
                announcedAtoms = count;
                const std::string_view line(l);
                // The size test keeps substr from throwing on a line whose text ends before the
                // title field.
                if (line.size() > 9) name = trim(line.substr(9, 39));
            } else if (block > 3) {
                return syntax();
            }
            pending = count;
            // An empty property block ends the record at its header, so the first line of a
            // following record stays unread.
            if (block == 3 && count == 0) break;
            if (block == 2 && count == 0) continue;
            if (block == 1 && count == 0) continue;
            continue;
        }
        --pending;
        if (block == 1) {
            if (len <= 34) return syntax();
            AtomLine a;
            unsigned lab = 0, ty = 0;
            // Label and type are cut out by column, four characters each, so two numbers that fill
            // their columns and touch are still told apart.
            struint(l, 0, 4, &lab);
            struint(l, 4, 4, &ty);
            a.label = lab;
            a.type = static_cast<long>(ty);
            float x, y, z;
            // The strlen test protects the jump to offset 8, behind the two number fields.
            if (strlen(l) < 9 || sscanf(l + 8, "%f%f%f", &x, &y, &z) != 3) return syntax();
            a.xyz[0] = x;
            a.xyz[1] = y;
            a.xyz[2] = z;
            const std::string_view line(l);
            // The writer puts 4 + 4 + 3 * 9 = 35 characters before the label, which is why it
            // starts at offset 35.
            if (line.size() > 35) a.name = trim(line.substr(35));
            int el = 0, at = 0;
            // Unknown types are refused here, which lets the building loop below ignore the result
            // of elementOfType.
            if (!elementOfType(a.type, &el, &at)) return TSerror(errf, 185, a.type, fi->status.lc, rec);
            // When a label occurs twice, emplace keeps the first atom, and bonds naming that label
            // go to it.
            byLabel.emplace(a.label, atoms.size());
            atoms.push_back(std::move(a));
        } else if (block == 2) {
            long a1 = 0, a2 = 0;
            int type = 0;
            // The bond's own number is skipped by %*d and does not count in the result, so 3 means
            // both atoms and the type were found.
            if (sscanf(l, "%*d%ld%ld%d", &a1, &a2, &type) < 3) return syntax();
            auto i1 = byLabel.find(static_cast<unsigned>(a1));
            // A negative number is refused even if the lookup succeeds, because the cast to
            // unsigned would turn -1 into 4294967295.
            if (a1 < 0 || i1 == byLabel.end()) return TSerror(errf, 45, a1, fi->status.lc, rec);
            auto i2 = byLabel.find(static_cast<unsigned>(a2));
            if (a2 < 0 || i2 == byLabel.end()) return TSerror(errf, 45, a2, fi->status.lc, rec);
            if (i1->second == i2->second) return syntax();
            if (!((type >= 1 && type <= 5) || type == 8 || type == 9 || type == 10)) return syntax();
            // Type 10 is accepted as valid input but makes no bond.
            if (type != 10) bonds.push_back({i1->second, i2->second, type});
        }
        // Property lines are counted off without being interpreted, and stopping at the last one
        // leaves the next record untouched.
        if (block == 3 && pending == 0) break;
    }
    // No line at all is the plain end of the input: eof is set and 0 returned without an error
    // message.
    if (!any) {
        fi->status.eof = 1;
        return 0;
    }
    (void)announcedAtoms;
    if (!name.empty() && !setEnsText(ep, E_NAME, name, errf)) return 0;
    PropStaticP typeps = intDefinition(kTypeName, P_INT, true);
    PropAccess label, atype, elem, xyz, tlabel, type, border, btype, baro;
    TSinitPacs(errf, &label, &atype, &elem, &xyz, &tlabel, &type, &border, &btype, &baro, nullptr);
    if (!atoms.empty() && !TSaddAtomChain(static_cast<int>(atoms.size()), ep, errf)) return 0;
    if (!TSattachMultiProp(ep, errf, (PropCode)A_LABEL, 0, &label, (PropCode)A_TYPE, 0, &atype, (PropCode)A_ELEMENT, 1,
                           &elem, (PropCode)A_XYZ, 1, &xyz, (PropCode)A_TEXTLABEL, 1, &tlabel, (PropCode)B_ORDER, 1,
                           &border, (PropCode)B_TYPE, 1, &btype, (PropCode)B_ISAROMATIC, 1, &baro, (PropCode)0))
        return 0;
    if (!typeps || !TSattachPropPS(typeps, ep, 1, errf, &type)) return 0;
    std::vector<AtomP> list;
    list.reserve(atoms.size());
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
    // The i-th list entry is taken to be the i-th parsed atom, so the sizes must agree before
    // anything is indexed.
    if (list.size() != atoms.size()) return 0;
    bool named = false;
    for (size_t i = 0; i < list.size(); ++i) {
        const AtomLine &a = atoms[i];
        auto cp = reinterpret_cast<ChemobjP>(list[i]);
        int el = 0, at = ATYPE_NORMAL;
        elementOfType(a.type, &el, &at);
        I(cp, label) = static_cast<int32_t>(a.label);
        I(cp, atype) = at;
        I(cp, elem) = el;
        I(cp, type) = static_cast<int32_t>(a.type);
        if (!setXYZ(list[i], xyz, a.xyz[0], a.xyz[1], a.xyz[2], errf)) return 0;
        if (!a.name.empty()) {
            named = true;
            PropValue v{};
            v.s = strdup(a.name.c_str());
            if (!v.s || !TSreplaceCompoundField(&tlabel, cp, "label", &v, 1)) return 0;
        }
    }
    bool anyAromatic = false;
    for (const BondLine &b : bonds) {
        AtomP a1 = list[b.a1], a2 = list[b.a2];
        // Types 1 to 3 are the order itself, 4 and 5 start as single bonds, and 8 and 9 get order
        // 0. Order 0 and bonds to a lone pair become mere links, not normal bonds.
        const int order = b.type <= 3 ? b.type : (b.type == 4 || b.type == 5) ? 1 : 0;
        const bool link = order == 0 || I(a1, atype) == ATYPE_EPAIR || I(a2, atype) == ATYPE_EPAIR;
        BondP bp = TSaddBond(&a1, &a2, link ? BTYPE_JUST_LINK : BTYPE_NORMAL, order, 0, errf, &btype, &border);
        // TSaddBond gets the atom pointers by address; storing them back makes later bonds of the
        // same atom use the current ones.
        list[b.a1] = a1;
        list[b.a2] = a2;
        if (!bp) return 0;
        I(bp, border) = order;
        I(bp, baro) = b.type == 5 ? 1 : 0;
        anyAromatic = anyAromatic || b.type == 5;
    }
    TSsetEnsPropsValid(ep);
    TSlockPropInPac(&xyz);
    TSlockPropInPac(&type);
    // The second call, with its last argument 1, runs only if the first returns 0. If both fail
    // the record is still accepted, with a warning, and its type 5 bonds keep order 1.
    if (anyAromatic && !TSresolveArobonds(&baro, 0, 0) && !TSresolveArobonds(&baro, 0, 1))
        TScustomError(errf, ERRLEV_WARNING, "Aromatic bonds without a Kekule structure read as single bonds");
    // The aromatic flags have to last until the bonds above are resolved, so they are dropped only
    // now.
    TSzapProp(ep, B_ISAROMATIC, 0, 0, 0, errf);
    if (!named) TSzapProp(ep, A_TEXTLABEL, 0, 0, 0, errf);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

namespace {

// A Sybyl type for an atom that carries none, from its element and the bonds it has.
long derivedType(AtomP ap, int element, int charge, const PropAccess &btype, const PropAccess &border,
                 const PropAccess &baro) {
    // Only normal bonds count, so links do not change the result. A carbon with one double and two
    // single bonds has maxorder 2 and gets type 2; a nitrogen with four single bonds and a
    // positive charge gets 31. An element not listed gives 0, which makes the writer leave the
    // atom out.
    int maxorder = 0, neighbours = 0;
    bool aromatic = false;
    for (int b = 0; b < ap->nabonds; ++b) {
        BondP bp = ap->bonds[b];
        if (!bp || !(I(bp, btype) & BTYPE_NORMAL)) continue;
        ++neighbours;
        aromatic = aromatic || I(bp, baro);
        maxorder = std::max(maxorder, I(bp, border));
    }
    switch (element) {
    case 6: return aromatic ? 3 : maxorder >= 3 ? 4 : maxorder == 2 ? 2 : 1;
    case 7: return aromatic ? 11 : maxorder >= 3 ? 7 : maxorder == 2 ? 6 : charge > 0 && neighbours >= 4 ? 31 : 5;
    case 8: return maxorder == 2 ? 9 : 8;
    case 16: return 10;
    case 15: return 12;
    case 1: return 13;
    case 35: return 14;
    case 17: return 15;
    case 9: return 16;
    case 53: return 17;
    case 11: return 21;
    case 19: return 22;
    case 20: return 23;
    case 3: return 24;
    case 13: return 25;
    case 14: return 27;
    default: return 0;
    }
}

}  // namespace

// Writes one record from the ensemble that cp belongs to. Atoms and bonds are selected before any
// output because each header must announce the number of lines that follow it.
KVOR_MODULE_EXPORT int TSwriteSybyl(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropAccess xyz, btype, baro, elem, border, name, tlabel, qtotal, type, charge;
    TSinitPacs(errf, &xyz, &btype, &baro, &elem, &border, &name, &tlabel, &qtotal, &type, &charge, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_XYZ, PCF_MAGICFILTER, &xyz, (PropCode)B_TYPE, 0u, &btype,
                     (PropCode)B_ISAROMATIC, 0u, &baro, (PropCode)A_ELEMENT, 0u, &elem, (PropCode)B_ORDER, 0u, &border,
                     (PropCode)E_NAME, 0u, &name, (PropCode)A_NOM_CHARGE, 0u, &charge, (PropCode)0))
        return 0;
    // Writing does not create the definition. If no valid types exist, they are derived for the
    // whole ensemble.
    PropStaticP typeps = intDefinition(kTypeName, P_INT, false);
    const bool haveTypes = typeps && TSneedValidPS(typeps, ep, nullptr, &type);
    const bool haveLabels = TSneedValid(A_TEXTLABEL, ep, nullptr, &tlabel) != 0;
    const int fLabel = haveLabels ? TSgetNamedFieldIndex(tlabel.ps, "label") : -1;
    PropStaticP qps = TSgetPropDefinition(reinterpret_cast<PropCode>("A_QTOTAL"), 0);
    const bool haveCharges = qps && qps->pvtype == P_DOUBLE && TSneedValidPS(qps, ep, nullptr, &qtotal);

    // 1. numbered atoms: those with a type
    std::unordered_map<ChemobjP, long> number;
    std::vector<ChemobjP> atoms;
    std::vector<long> types;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        // Stored types are taken as they are: a stored 0 leaves the atom out and is not replaced
        // by a derived type.
        long t = haveTypes ? I(a, type) : 0;
        if (!haveTypes)
            t = I(a, elem) == 0 ? 0
                                : derivedType(reinterpret_cast<AtomP>(a), I(a, elem), static_cast<int8_t>(I(a, charge)),
                                              btype, border, baro);
        if (!t) continue;
        // File numbers start at 1 and run without gaps over the written atoms, so bond lines must
        // use this map and not the atom labels.
        number[a] = static_cast<long>(atoms.size()) + 1;
        atoms.push_back(a);
        types.push_back(t);
    }
    // 2. bond types
    struct Out {
        long a1, a2, type;
    };
    std::vector<Out> bonds;
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        auto bp = reinterpret_cast<BondP>(o);
        if (bp->nbatoms != 2) continue;
        auto n1 = number.find(reinterpret_cast<ChemobjP>(bp->atoms[0]));
        auto n2 = number.find(reinterpret_cast<ChemobjP>(bp->atoms[1]));
        if (n1 == number.end() || n2 == number.end()) continue;
        long t = 0;
        const int bt = I(bp, btype), order = I(bp, border);
        if (bt == BTYPE_JUST_LINK) {
            t = 8;
        } else if (bt == BTYPE_NORMAL && I(bp, baro)) {
            t = 5;
        } else if (order == 1) {
            t = 1;
            AtomP c = nullptr;
            bool cn = false;
            for (int k = 0; k < 2; ++k)
                if (I(bp->atoms[k], elem) == 6 && I(bp->atoms[1 - k], elem) == 7) {
                    c = bp->atoms[k];
                    cn = true;
                }
            // A single C-N bond becomes type 4, amide, when the carbon also has a double bond to
            // oxygen, as in CH3-C(=O)-NH2.
            if (cn) {
                for (int b = 0; b < c->nabonds; ++b) {
                    BondP other = c->bonds[b];
                    if (!other || other == bp || !(I(other, btype) & 2) || I(other, border) != 2) continue;
                    for (int k = 0; k < other->nbatoms; ++k)
                        if (other->atoms[k] != c && I(other->atoms[k], elem) == 8) t = 4;
                }
            }
        } else if (order == 2 || order == 3) {
            t = order;
        }
        if (t) bonds.push_back({n1->second, n2->second, t});
    }
    // 3. - 6.
    std::string title = V(ep, name).s ? V(ep, name).s : "";
    // A line break in the title would split the header and upset the line counting.
    for (char &c : title)
        if (c == '\n' || c == '\r') c = ' ';
    const int n = static_cast<int>(atoms.size());
    // The title is padded and cut to exactly 40 characters, so the header has at least 8 + 10 + 40
    // + 11 + 4 = 73 and passes the 52 character test of the check, skip and read functions.
    if (!writeLine(fi, errf, "%4d MOL          %-40.40s           %4d", n, title.c_str(), 0)) return 0;
    for (size_t i = 0; i < atoms.size(); ++i) {
        ChemobjP a = atoms[i];
        float x[3] = {0, 0, 0};
        getXYZ(reinterpret_cast<AtomP>(a), xyz, x);
        std::string label;
        if (fLabel >= 0 && V(a, tlabel).c.fields && V(a, tlabel).c.fields[fLabel].s) label = V(a, tlabel).c.fields[fLabel].s;
        for (char &c : label)
            if (c == '\n' || c == '\r') c = ' ';
        if (!writeLine(fi, errf, "%4ld%4ld%9.4f%9.4f%9.4f%4s", static_cast<long>(i) + 1, types[i], x[0], x[1], x[2],
                       label.c_str()))
            return 0;
    }
    if (!writeLine(fi, errf, "%4d MOL", static_cast<int>(bonds.size()))) return 0;
    for (size_t i = 0; i < bonds.size(); ++i)
        if (!writeLine(fi, errf, "%4ld%4ld%4ld         %4ld", static_cast<long>(i) + 1, bonds[i].a1, bonds[i].a2,
                       bonds[i].type))
            return 0;
    if (haveCharges) {
        // Five charges go on a line: 7 atoms need 7 / 5 + 1 = 2 lines, and 5 atoms also get 2, the
        // second holding zeros.
        const int lines = n / 5 + 1;
        if (!writeLine(fi, errf, "%4d MOL", lines)) return 0;
        for (int k = 0; k < lines; ++k) {
            int q[5] = {0, 0, 0, 0, 0};
            for (int j = 0; j < 5; ++j) {
                const size_t idx = static_cast<size_t>(k) * 5 + static_cast<size_t>(j);
                if (idx >= atoms.size()) break;
                const double d = V(atoms[idx], qtotal).d;
                // Charges are written in thousandths, cut towards zero: -0.4127 becomes -412. The
                // bound of 1e6 keeps the product within an int, and values that are not finite
                // become 0.
                q[j] = std::isfinite(d) && std::fabs(d) < 1e6 ? static_cast<int>(d * 1000) : 0;
            }
            const double third = k == 0 ? n : k == 1 ? 2 : 0;
            if (!writeLine(fi, errf, "%4d%6d%6d%6d%6d%6d%8.0f%8.0f", 4, q[0], q[1], q[2], q[3], q[4], third, 0.0))
                return 0;
        }
    } else if (!writeLine(fi, errf, "%4d MOL", 0)) {
        return 0;
    }
    fi->status.rc++;
    return 1;
}

// Registers the four functions with the toolkit. The suffix mol is also used by other molecule
// formats, so the name alone does not identify the file and the check function looks at the
// content.
KVOR_MODULE_EXPORT FileTab sybyl_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("SYBYL", "1.1", 887241600, 107, "`Sybyl MOL' file format extension"),
    .official = const_cast<char *>("F_SYBYL"),
    .recog = const_cast<char *>("sybyl"),
    .mimetype = const_cast<char *>("chemical/x-sybyl-molfile"),
    .suftyp = {{const_cast<char *>("syb"), FILE_MOLECULE}, {const_cast<char *>("mol"), FILE_MOLECULE}},
    .skip_function = TSskipSybyl,
    .read_record_function = TSreadSybyl,
    .write_record_function = TSwriteSybyl,
    .check_function = TScheckSybyl,
    .flags = FFLAG_NEED3D,
};
