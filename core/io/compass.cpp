/* The Compass format: a fixed-layout connection table with 3D coordinates. A title line "*ident
 * name", the atom count, and one line per atom with its number, element, coordinates, four
 * partner/bond-order pairs and a partial charge. */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/coordfmt.h"

using namespace kvorcoord;

namespace {

// Bounds the announced count so that its cast to int cannot overflow.
constexpr long kMaxAtoms = 50000000;

// One parsed atom line. Lines are collected in this form first, so no atom is created until the
// whole table has been read and checked. pairs alternates partner number and bond order, with 0
// for an empty place.
struct CompassAtom {
    long label;
    std::string symbol;
    double xyz[3];
    double charge;
    long pairs[8];
    long line;
};

}  // namespace

extern "C" {

// Recognises the format from three lines: a title starting with "*" and longer than four
// characters, a line that yields one number but not two ("12" passes, "12 3" does not), and an
// atom line such as "1:C" with the colon directly after the number.
int TScheckCompassFile(FileInfo *fi) {
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    if (!l || l[0] != '*' || chomp(l).size() <= 4) return 0;
    l = TSgetFileCheckLine(&len, fi);
    long a = 0, b = 0;
    if (!l || sscanf(l, "%ld%ld", &a, &b) != 1) return 0;
    l = TSgetFileCheckLine(&len, fi);
    char c = 0;
    if (!l || sscanf(l, "%ld:%c", &a, &c) != 2 || !isalpha(static_cast<unsigned char>(c))) return 0;
    fi->fsubtype = FILE_MOLECULE_3D;
    return 1;
}

// Passes over one record. At a record boundary it follows the layout, title, count and that many
// lines; inside a record it searches for the next title.
int TSskipCompassFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    if (!fi) return 0;
    int len = 0;
    bool lines = false;
    auto done = [&]() {
        fi->status.error = 0;
        fi->status.rc++;
        fi->status.eor = EOR_ENS;
        return 1;
    };
    if (fi->status.eor == EOR_NOT) {
        while (char *l = TSgetFileLine(&len, fi)) {
            lines = true;
            if (l[0] == '*') {
                // The title belongs to the next record, so it is put back for whoever reads next.
                if (!TSpushFileLine(l, fi, errf, len)) return 0;
                return done();
            }
        }
        return skipAtEnd(fi, errf, errlev, lines, 1);
    }
    char *l = TSgetFileLine(&len, fi);
    if (!l) return skipAtEnd(fi, errf, errlev, false, 1);
    lines = true;
    // If the title cannot be copied, copying is given up for the whole record but skipping
    // continues.
    FileInfo *copy = copyLine(fcopy, l) ? fcopy : nullptr;
    l = TSgetFileLine(&len, fi);
    if (!l) return skipAtEnd(fi, errf, errlev, lines, 1);
    // Held in a string of its own because the count line is still needed while further lines are
    // read.
    const std::string count(l);
    long n = -1;
    if (sscanf(count.c_str(), "%ld", &n) != 1 || n < 0) return skipAtEnd(fi, errf, errlev, lines, 1);
    if (!TSskipFileBlock(count.c_str(), "%d", fi, copy, nullptr, errf)) return skipAtEnd(fi, errf, errlev, lines, 1);
    return done();
}

// Reads one record in two stages: all atom lines are parsed and checked, then atoms and bonds are
// made from them. eof is set only when there is no title line; a record that breaks off later is
// an error.
int TSreadCompassFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    if (!l) {
        fi->status.eof = 1;
        return 0;
    }
    std::string_view title = chomp(l);
    const size_t ws = title.find_first_not_of(" \t\n\r\v");
    std::string_view ident, rest;
    if (ws != std::string_view::npos) {
        // The first word is the identification and the rest the name: "*ABC12 methyl ester" gives
        // "ABC12" and "methyl ester". One leading star is removed, and a blank title leaves both
        // empty.
        const size_t we = title.find_first_of(" \t\n\r\v", ws);
        ident = title.substr(ws, we == std::string_view::npos ? std::string_view::npos : we - ws);
        rest = we == std::string_view::npos ? std::string_view{} : title.substr(we);
        if (!ident.empty() && ident[0] == '*') ident.remove_prefix(1);
    }
    if (!setEnsText(ep, E_IDENT, ident, errf) || !setEnsText(ep, E_NAME, trim(rest), errf)) return 0;
    l = TSgetFileLine(&len, fi);
    long n = -1;
    if (!l || sscanf(l, "%ld", &n) != 1 || n < 0 || n > kMaxAtoms)
        return TSerror(errf, 41, n, fi->status.lc, static_cast<long>(fi->status.rc));
    std::vector<CompassAtom> atoms;
    // Reserves at most 65536 entries up front, so a huge count in a short file does not claim
    // memory before its lines have been seen.
    atoms.reserve(static_cast<size_t>(std::min<long>(n, 1 << 16)));
    for (long i = 0; i < n; ++i) {
        l = TSgetFileLine(&len, fi);
        /* A record cut short is a failure, not a smaller structure. */
        if (!l) return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc));
        CompassAtom a{};
        char sym[3] = {0, 0, 0};
        float x, y, z;
        // "%*1s" swallows the colon, so "12:Cl" gives label 12 and symbol "Cl". A full line yields
        // 14 values: label, symbol, three coordinates, eight pair numbers and the charge.
        const int got = sscanf(l, "%ld%*1s%2s%f%f%f%ld%ld%ld%ld%ld%ld%ld%ld%lf", &a.label, sym, &x, &y, &z, &a.pairs[0],
                               &a.pairs[1], &a.pairs[2], &a.pairs[3], &a.pairs[4], &a.pairs[5], &a.pairs[6],
                               &a.pairs[7], &a.charge);
        if (got < 14) return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc));
        // Label 0 is refused because 0 as a partner means an empty place.
        if (a.label == 0) return TSerror(errf, 45, a.label, fi->status.lc, static_cast<long>(fi->status.rc));
        a.symbol = std::string(trim(sym));
        a.xyz[0] = x, a.xyz[1] = y, a.xyz[2] = z;
        a.line = fi->status.lc;
        for (int k = 0; k < 4; ++k) {
            // Only pairs with both numbers set are checked; they must have order 1 to 3. The
            // others are ignored here and when bonds are made.
            const long partner = a.pairs[2 * k], order = a.pairs[2 * k + 1];
            if (partner != 0 && order != 0 && (order < 1 || order > 3))
                return TSerror(errf, 65, a.label, partner, fi->status.lc, static_cast<long>(fi->status.rc));
        }
        atoms.push_back(std::move(a));
    }
    PropAccess label, sym, charge, xyz, btype, border;
    TSinitPacs(errf, &label, &sym, &charge, &xyz, &btype, &border, nullptr);
    if (n > 0) {
        if (!TSaddAtomChain(static_cast<int>(n), ep, errf)) return 0;
        if (!TSattachProp(A_LABEL, ep, 0, errf, &label) || !TSattachProp(A_SYMBOL, ep, 0, errf, &sym) ||
            !TSattachProp(A_TOTAL_CHARGE, ep, 1, errf, &charge) || !TSattachProp(A_XYZ, ep, 1, errf, &xyz))
            return 0;
        TSpacSetPropStatus(&label, 1, PROP_ORIGIN_FILE, 0);
        std::vector<AtomP> list;
        list.reserve(atoms.size());
        // The chain is taken in the order of the lines, so list[i] and atoms[i] describe the same
        // atom from here on.
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
        std::unordered_map<long, size_t> byLabel;
        for (size_t i = 0; i < list.size(); ++i) {
            AtomP ap = list[i];
            const CompassAtom &a = atoms[i];
            I(ap, label) = static_cast<int32_t>(a.label);
            setShort(V(ap, sym), a.symbol);
            if (!setXYZ(ap, xyz, a.xyz[0], a.xyz[1], a.xyz[2], errf)) return 0;
            V(ap, charge).d = a.charge;
            // Entered before the atom's own pairs are examined. A repeated label keeps its first
            // atom.
            byLabel.emplace(a.label, i);
            for (int k = 0; k < 4; ++k) {
                const long partner = a.pairs[2 * k], order = a.pairs[2 * k + 1];
                if (partner == 0 || order == 0) continue;
                auto it = byLabel.find(partner);
                if (it == byLabel.end() || it->second == i) continue;
                // The bond properties are attached at the first bond, so a record without bonds
                // does not get them.
                if (!btype.ctl && (!TSattachProp(B_TYPE, ep, 1, errf, &btype) || !TSattachProp(B_ORDER, ep, 1, errf, &border)))
                    return 0;
                AtomP a1 = list[i], a2 = list[it->second];
                BondP bp = TSaddBond(&a1, &a2, BTYPE_NORMAL, static_cast<int>(order), 0, errf, &btype, &border);
                // TSaddBond takes both atom pointers by address, so they are stored back for the
                // bonds still to come.
                list[i] = a1;
                list[it->second] = a2;
                if (!bp) return 0;
            }
        }
    }
    TSsetEnsPropsValid(ep);
    if (n > 0) {
        bool any = false;
        // A column of nothing but zeros is taken as no charges, and the property is removed. This
        // matches the writer, which puts 0.0 when there are none.
        for (ChemobjP cp = ep->a.first; cp && !any; cp = cp->next) any = V(cp, charge).d != 0.0;
        if (!any) TSzapPropInPac(&charge);
    }
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

// Writes the ensemble that owns cp as one record: title, atom count, then a line for each normal
// atom. Partners are named by A_SEQ_NUMBER, the same number that starts each atom line.
int TSwriteCompassFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    PropAccess ident, name, sym, xyz, border, norm, type, btype, seq, charge;
    TSinitPacs(errf, &ident, &name, &sym, &xyz, &border, &norm, &type, &btype, &seq, &charge, nullptr);
    /* An ensemble without an identification is written with the definition's default. */
    if (!TSneed(E_IDENT, ep, PCF_ALWAYSDEFAULT, errf, &ident) || !TSneed(E_NAME, ep, 0, errf, &name) ||
        !TSneed(A_SYMBOL, ep, 0, errf, &sym) || !TSneed(A_XYZ, ep, PCF_MAGICFILTER, errf, &xyz) ||
        !TSneed(B_ORDER, ep, 0, errf, &border) || !TSneed(E_NORM_ATOMS, ep, 0, errf, &norm) ||
        !TSneed(A_TYPE, ep, 0, errf, &type) || !TSneed(B_TYPE, ep, 0, errf, &btype) ||
        !TSneed(A_SEQ_NUMBER, ep, 0, errf, &seq))
        return 0;
    // Charges are written only if already valid; their absence does not stop the output.
    const bool hascharge = TSneedValid(A_TOTAL_CHARGE, ep, nullptr, &charge) != 0;
    // A line break inside the identification or name would push the count line out of its place,
    // so breaks become blanks. A null text becomes an empty one.
    auto oneLine = [](const char *t) {
        std::string s(t ? t : "");
        for (char &c : s)
            if (c == '\n' || c == '\r') c = ' ';
        return s;
    };
    if (!writeLine(fi, errf, "*%-7s %s", oneLine(V(ep, ident).s).c_str(), oneLine(V(ep, name).s).c_str()) ||
        !writeLine(fi, errf, "%d", I(ep, norm)))
        return 0;
    // The reader takes exactly as many lines as the count announces, so the atoms passed by the
    // type test here must agree with E_NORM_ATOMS.
    for (ChemobjP c = ep->a.first; c; c = c->next) {
        auto ap = reinterpret_cast<AtomP>(c);
        if (I(c, type) != ATYPE_NORMAL) continue;
        std::vector<std::pair<int, int>> pairs;
        // The line has room for four partners. They are taken in the order of the atom's bond
        // list, and the sorting comes after that choice.
        for (int i = 0; i < ap->nabonds && pairs.size() < 4; ++i) {
            BondP bp = ap->bonds[i];
            if (!bp || bp->nbatoms != 2 || !(I(bp, btype) & BTYPE_NORMAL)) continue;
            AtomP other = bp->atoms[0] == ap ? bp->atoms[1] : bp->atoms[0];
            // A partner numbered 0 would read back as an empty place, so it is left out.
            if (!other || I(other, seq) == 0) continue;
            pairs.emplace_back(I(other, seq), I(bp, border));
        }
        // Sorted before the padding, so the empty pairs stay last: single bonds to 7 and 3 give "3
        // 1 7 1 0 0 0 0".
        std::sort(pairs.begin(), pairs.end());
        while (pairs.size() < 4) pairs.emplace_back(0, 0);
        float x[3] = {0, 0, 0};
        getXYZ(ap, xyz, x);
        const double q = hascharge ? V(c, charge).d : 0.0;
        // The symbol is cut to two characters, which is also what the reader takes.
        if (!writeLine(fi, errf, "%2d:%-2.2s %9.4f %9.4f %9.4f %2d %1d %2d %1d %2d %1d %2d %1d %9.4f", I(c, seq),
                       shortText(V(c, sym)).c_str(), static_cast<double>(x[0]), static_cast<double>(x[1]),
                       static_cast<double>(x[2]), pairs[0].first, pairs[0].second, pairs[1].first, pairs[1].second,
                       pairs[2].first, pairs[2].second, pairs[3].first, pairs[3].second, q))
            return 0;
    }
    fi->status.rc++;
    return 1;
}

}  // extern "C"
