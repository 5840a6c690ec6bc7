// The structure string of a Java molecule editor: one line "n m", then n triples of atom symbol and
// 2D coordinates, then m triples of two atom numbers (from 1) and a bond code: 1 to 4 the order,
// -1 a wedge and -2 a hashed wedge, pointing from the first atom to the second.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/coordfmt.h"
#include "kvor.h"

using namespace kvorcoord;

namespace {

// Bits of B_FLAGS. One of the two wedge bits gives the direction of the wedge by atom number, and
// kDotted or kDashed beside it makes the wedge hashed.
constexpr uint32_t kDotted = 0x2, kDashed = 0x4, kLowWedge = 0x20, kHighWedge = 0x40;
// Bounds bonds as well as atoms, so the largest word count asked for is 60000002, which still fits
// a 32-bit long.
constexpr long kMaxAtoms = 10000000;

// The counts of a JME line when its words fit them: 3n + 3m + 2 words.
bool counts(const std::vector<std::string> &w, long *n, long *m) {
    // The size test comes first because w[0] and w[1] do not exist on a shorter line.
    if (w.size() < 2 || !wholeLong(w[0], n) || !wholeLong(w[1], m) || *n < 0 || *m < 0 || *n > kMaxAtoms || *m > kMaxAtoms)
        return false;
    // Three atoms and two bonds need 9 + 6 + 2 = 17 words. Callers index w by n and m without
    // further bounds tests because of this equality.
    return static_cast<long>(w.size()) == 3 * *n + 3 * *m + 2;
}

}  // namespace

// Accepts input with exactly one line that is not blank. Bond triples are only tested for being
// whole numbers; TSreadJMEFile judges their ranges.
KVOR_MODULE_EXPORT int TScheckJMEFile(FileInfo *fi) {
    int lines = 0;
    int len = 0;
    while (char *l = TSgetFileCheckLine(&len, fi)) {
        std::string_view s = chomp(l);
        if (blank(s)) continue;
        if (++lines > 1) return 0;
        // the first three numbers give exactly two: the third token is a symbol
        long a, b, c;
        // For "2 1 C ..." the scan stops at C and returns 2, while a line of plain numbers returns
        // 3 and is refused.
        if (sscanf(std::string(s).c_str(), "%ld%ld%ld", &a, &b, &c) != 2) return 0;
        const std::vector<std::string> w = TSsplitWords(s);
        long n = 0, m = 0;
        if (!counts(w, &n, &m)) return 0;
        // Atom i takes words 2 + 3i to 4 + 3i. Both coordinates go to the same x, since only the
        // success of the conversion matters here.
        for (long i = 0; i < n; ++i) {
            double x;
            if (!isalpha(static_cast<unsigned char>(w[2 + 3 * i][0])) || !wholeDouble(w[3 + 3 * i], &x) || !wholeDouble(w[4 + 3 * i], &x))
                return 0;
        }
        // Bond words start after the atoms, at 2 + 3n: with two atoms the first is w[8].
        for (long i = 0; i < 3 * m; ++i) {
            long v;
            if (!wholeLong(w[2 + 3 * n + i], &v)) return 0;
        }
    }
    // Input without any text leaves lines at 0 and is refused too.
    return lines == 1;
}

// The record runs to the end of the input, so the loop has no other stop. After the first failed
// copy the lines are still read but no longer copied.
KVOR_MODULE_EXPORT int TSskipJMEFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    bool lines = false, copying = true;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        lines = true;
        if (copying) copying = copyLine(fcopy, l);
    }
    return skipAtEnd(fi, errf, errlev, lines, 0);
}

// Takes the next line with text as the whole record. The atoms are made first as a chain and then
// filled in from the words; the bonds follow, since they refer to atoms by number.
KVOR_MODULE_EXPORT int TSreadJMEFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    while (l && blank(chomp(l))) l = TSgetFileLine(&len, fi);
    if (!l) {
        fi->status.eof = 1;
        return 0;
    }
    const std::vector<std::string> w = TSsplitWords(chomp(l));
    long n = 0, m = 0;
    if (!counts(w, &n, &m)) return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc));
    PropAccess elem, xy, order, flags;
    TSinitPacs(errf, &elem, &xy, &order, &flags, nullptr);
    std::vector<AtomP> list;
    // A count of 0 is legal and adds no atoms. The cast to int is within range because counts()
    // limits n.
    if (n > 0 && !TSaddAtomChain(static_cast<int>(n), ep, errf)) return 0;
    if (!TSattachMultiProp(ep, errf, (PropCode)A_ELEMENT, 0, &elem, (PropCode)A_XY, 1, &xy, (PropCode)B_ORDER, 0, &order,
                           (PropCode)B_FLAGS, 0, &flags, (PropCode)0))
        return 0;
    // Gives access by number: atom k of the file is list[k - 1].
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
    for (long i = 0; i < n; ++i) {
        const std::string &sym = w[2 + 3 * i];
        int z = 0;
        // A failed decode is folded into z = 0, so the next test covers it. That case returns 0
        // without a second message, as errf was already handed to the decoder.
        if (!TSdecodeAtomSymbol(sym.c_str(), 0, nullptr, &z, nullptr, errf)) z = 0;
        double x = 0, y = 0;
        if (!z || !wholeDouble(w[3 + 3 * i], &x) || !wholeDouble(w[4 + 3 * i], &y))
            return z ? TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc)) : 0;
        I(list[i], elem) = z;
        V(list[i], xy).fp = FPair{static_cast<float>(x), static_cast<float>(y)};
    }
    for (long i = 0; i < m; ++i) {
        long a1 = 0, a2 = 0, code = 0;
        const size_t base = static_cast<size_t>(2 + 3 * n + 3 * i);
        if (!wholeLong(w[base], &a1) || !wholeLong(w[base + 1], &a2) || !wholeLong(w[base + 2], &code))
            return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc));
        // Must precede the list accesses below, which use a - 1 as an index.
        for (long a : {a1, a2})
            if (a < 1 || a > n) return TSerror(errf, 45, a, fi->status.lc, static_cast<long>(fi->status.rc));
        if (code < -2 || code == 0 || code > 4)
            return TSerror(errf, 65, a1, a2, fi->status.lc, static_cast<long>(fi->status.rc));
        if (a1 == a2) return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc));
        AtomP p1 = list[a1 - 1], p2 = list[a2 - 1];
        // A wedge code carries no order, so such a bond gets order 1. The call takes the addresses
        // of the atom pointers and may change them, hence the copies p1 and p2 are stored back
        // into the list for later bonds.
        BondP bp = TSaddBond(&p1, &p2, BTYPE_NORMAL, code > 0 ? static_cast<int>(code) : 1, 0, errf, nullptr, &order);
        list[a1 - 1] = p1;
        list[a2 - 1] = p2;
        if (!bp) return 0;
        if (code < 0) {
            // The direction is kept relative to the atom numbers: "2 5 -1" starts at the smaller
            // number and is a high wedge, "5 2 -1" a low one. The writer reverses this rule.
            uint32_t f = a1 < a2 ? kHighWedge : kLowWedge;
            if (code == -2) f |= kDotted | kDashed;
            V(bp, flags).u |= f;
        }
    }
    // Comes after the last value is stored, so a record that fails earlier is not marked valid.
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

// Writes a whole ensemble or one molecule of it. The atom pass numbers the atoms in scratch.l and
// the bond pass reads these numbers; the text is collected in strings because the counts stand at
// the front of the line.
KVOR_MODULE_EXPORT int TSwriteJMEFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    // An object controlled by ep->m is a molecule, and only its own atoms are then written.
    const bool single = cp->control == &ep->m;
    PropAccess type, btype, order, sym, amol, hspecial, elem, xy, flags, mlabel;
    TSinitPacs(errf, &type, &btype, &order, &sym, &amol, &hspecial, &elem, &xy, &flags, &mlabel, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &type, (PropCode)B_TYPE, 0u, &btype, (PropCode)B_ORDER, 0u, &order,
                     (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_MOL_NUMBER, 0u, &amol, (PropCode)A_HSPECIAL, 0u, &hspecial,
                     (PropCode)A_ELEMENT, 0u, &elem, (PropCode)A_XY, 0u, &xy, (PropCode)B_FLAGS, 0u, &flags, (PropCode)0))
        return 0;
    if (single && !TSneed(M_LABEL, ep, 0, errf, &mlabel)) return 0;
    long na = 0, nb = 0;
    std::string atoms, bonds;
    char buf[128];
    for (ChemobjP c = ep->a.first; c; c = c->next) {
        // Zero means "not written". It is set before the filters so that no old scratch value can
        // pass for a number in the bond pass.
        c->scratch.l = 0;
        // Hydrogens are left out unless A_HSPECIAL is set for them. The remaining atoms are
        // numbered from 1 without gaps.
        if (I(c, type) != ATYPE_NORMAL || (I(c, elem) == 1 && I(c, hspecial) == 0)) continue;
        if (single && I(c, amol) != I(cp, mlabel)) continue;
        c->scratch.l = ++na;
        const FPair &p = V(c, xy).fp;
        snprintf(buf, sizeof buf, "%.8s %.3g %.3g ", shortText(V(c, sym)).c_str(), p.fp_x, p.fp_y);
        atoms += buf;
    }
    for (ChemobjP c = ep->b.first; c; c = c->next) {
        auto *bp = reinterpret_cast<BondP>(c);
        if (I(c, btype) != BTYPE_NORMAL || bp->nbatoms != 2) continue;
        long a1 = reinterpret_cast<ChemobjP>(bp->atoms[0])->scratch.l, a2 = reinterpret_cast<ChemobjP>(bp->atoms[1])->scratch.l;
        // A bond is dropped when either end was left out.
        if (!a1 || !a2) continue;
        const uint32_t f = V(c, flags).u;
        int code = I(c, order);
        // A wedge code takes the place of the bond order. For atoms 5 and 2 a high wedge is
        // swapped to "2 5", and for 2 and 5 a low one to "5 2", which the reader turns back into
        // the same flags.
        if (f & (kHighWedge | kLowWedge)) {
            code = (f & (kDotted | kDashed)) ? -2 : -1;
            // the smaller number first for a high wedge, the larger first for a low one
            if (((f & kHighWedge) != 0) == (a1 > a2)) std::swap(a1, a2);
        }
        ++nb;
        snprintf(buf, sizeof buf, "%ld %ld %d ", a1, a2, code);
        bonds += buf;
    }
    snprintf(buf, sizeof buf, "%ld %ld ", na, nb);
    if (!TSwriteFileLine((std::string(buf) + atoms + bonds).c_str(), fi, 0, errf) || !TSoutputString(fi, 0, ""))
        return 0;
    fi->status.rc++;
    return 1;
}

// FFLAG_SINGLERECORD matches the skip function, which treats everything up to the end of the input
// as one record.
KVOR_MODULE_EXPORT FileTab jme_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("JME", "1.0", 895190400, 128, "`JME' structure string file format extension"),
    .official = const_cast<char *>("F_JME"),
    .recog = const_cast<char *>("jme"),
    .mimetype = const_cast<char *>("chemical/x-jme"),
    .suftyp = {{const_cast<char *>("jme"), FILE_MOLECULE}},
    .skip_function = TSskipJMEFile,
    .read_record_function = TSreadJMEFile,
    .write_record_function = TSwriteJMEFile,
    .check_function = TScheckJMEFile,
    .flags = FFLAG_NOCHARGE | FFLAG_SINGLERECORD,
};
