/* RVL writing: one ensemble as one record of keyword blocks in a fixed order (identification,
 * name, history, molecules, molecule names, valence level, atoms, bonds, query data, stereo
 * descriptors, isotopes, display flags, 2D and 3D coordinates, graphics text, spectra, property
 * blocks and the record end). Atoms are numbered by their positions in the ATOMS block, which are the
 * positions the reader gives them; see Numbering.
 *
 * Only bonds of the normal type between normal or query atoms are written: the BONDS block, and the
 * value blocks of bond properties, list the same bonds in the same order, so that every value line
 * meets the bond line it belongs to. */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "chem/tselement.h"
#include "io/mdlcommon.h"
#include "io/textfmt.h"
#include "io/tstext.h"
#include "io/tsxdr.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"
#include "objects/tsvector.h"
#include "props/tsprops.h"

using namespace kvortext;

namespace {

inline ChemobjP C(void *p) { return reinterpret_cast<ChemobjP>(p); }

constexpr unsigned kPassMark = 0x8; /* filter-status bit of objects passing the block's filter */
// Size of the PropAccess arrays that the two spectrum writers keep on the stack. Both pass it to
// TSneedMultiValid and also stop their loops at it, so the array bound holds whatever count comes
// back.
constexpr int kMaxInstances = 50;

/* Search-atom element lists by A_SEARCHINFO "type" (the list type 2 is written from the value). */
const char *searchList(int type) {
    // Each list begins with the count of the entries after it, as in "4 9 17 35 53", the same form
    // writeAtoms builds for type 2. A new list must keep its leading count right. A null result
    // means the type has no list, and writeAtoms then writes a code of 0 and no list.
    switch (type) {
    case 3: return "2 -1 -6";
    case 4: return "4 9 17 35 53";
    case 5: return "1 -1";
    case 6: return "1 -6";
    case 7: return "2 -6 -1";
    case 8: return "10 3 4 11 12 13 19 22 29 30 80 ";
    case 9: return "4 7 8 17 35";
    case 10: return "6 7 8 9 16 17 35";
    default: return nullptr;
    }
}

// Gives the last four fields of a BSEARCH line for a B_RSEARCH value. An unlisted code gives four
// zeros, the same text writeSearchinfo puts there when the ensemble has no B_RSEARCH at all.
const char *bondQuery(int code) {
    switch (code) {
    case 1: return "-1 -1 -1 -1";
    case 2: return "0 -1 0 0";
    case 3: return "1 0 0 0";
    case 4: return "1 1 0 0";
    case 5: return "1 -1 0 0";
    case 6: return "1 0 1 0";
    case 7: return "1 0 0 1";
    default: return "0 0 0 0";
    }
}

bool excluded(const WriteHint *wh, const char *name) {
    // Without a hint or a negative list nothing is excluded. The separator set passed here lets
    // the list be divided by blanks, line breaks, commas, colons or semicolons.
    return wh && wh->negative_list && strlstr(wh->negative_list, name, " \t\n\r\v,:;") != nullptr;
}

// Shared by the 2D and 3D coordinate blocks, so that the E_STDBLE value, the extent box and the
// coordinates come out in one number format.
std::string number4(double v) {
    char buf[64];
    strfloat(buf, sizeof buf, v, 4, 0);
    return buf;
}

// The slot is checked as well as the pointers because callers go on to index propdesc with it.
bool valid(const PropAccess &pac) { return pac.ps && pac.slot >= 0 && pac.ctl; }

/* The file's own numbering of what it writes. The atoms of A_TYPE normal or search are numbered
 * from 1 molecule by molecule, in list order within a molecule (atoms outside every molecule first).
 * For normal atoms this is their sequence number, but search atoms, which have none, are numbered
 * too, so that every line naming an atom names its line of the ATOMS block. Each bond between two
 * numbered atoms has two ends, ordered by (first atom, second atom); an atom's bond range is the
 * first and last place (from 1) of the ends it starts. */
struct Numbering {
    std::vector<ChemobjP> atoms;                 /* numbered atoms in file order */
    std::vector<IPair> ranges;                   /* bond range of each numbered atom */
    std::vector<IPair> molecules;                /* first and last atom of each molecule, (0, 0) when none */
    std::vector<std::pair<ChemobjP, bool>> ends; /* bond ends in file order: bond and reverse direction */
    std::vector<std::pair<const void *, long>> number; /* file number by atom address */

    /* The file number of an atom, 0 for an atom that is not written. */
    long of(const void *a) const {
        // A binary search, which works only while the number vector is sorted by address; build
        // sorts it before its first lookup. File numbers start at 1, so 0 is free to mean that the
        // atom is not written.
        auto it = std::lower_bound(number.begin(), number.end(), a,
                                   [](const std::pair<const void *, long> &x, const void *y) { return x.first < y; });
        return it != number.end() && it->first == a ? it->second : 0;
    }
    IPair rangeOf(ChemobjP a) const {
        const long k = of(a);
        // File numbers count from 1 and the vector from 0. An atom without a numbered bond partner
        // keeps the (0, 0) that build assigned, and an unwritten atom gets the same pair.
        return k > 0 ? ranges[static_cast<size_t>(k - 1)] : IPair{0, 0};
    }
    /* The two atom numbers of a bond end. */
    std::pair<long, long> atomsOf(ChemobjP b, bool reverse) const {
        BondP bp = reinterpret_cast<BondP>(b);
        const long x = of(bp->atoms[0]), y = of(bp->atoms[1]);
        // Swapping puts the atom that starts this bond end first. For a bond stored as atoms 2 and
        // 5, the forward end gives (2, 5) and the reverse end (5, 2). The bond must have at least
        // two atoms, which callers check beforehand.
        return reverse ? std::make_pair(y, x) : std::make_pair(x, y);
    }

    // Works in two passes: first it groups and numbers the atoms, then it lists the bond ends with
    // those numbers. With atoms p, q, r in the list and p and r in molecule 1, q in molecule 2,
    // the file numbers are p=1, r=2, q=3 and the molecule ranges (1, 2) and (3, 3). It returns
    // false when A_TYPE or A_MOL_NUMBER cannot be had, and the numbering must not be used then.
    bool build(EnsP ep, ErrorFuncP errf) {
        PropAccess type, mol;
        TSinitPacs(errf, &type, &mol, nullptr);
        if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &type, (PropCode)A_MOL_NUMBER, 0u, &mol, (PropCode)0))
            return false;
        const long nmol = static_cast<long>(ep->m.n);
        std::vector<std::pair<long, ChemobjP>> v;
        v.reserve(ep->a.n);
        for (ChemobjP a = ep->a.first; a; a = a->next) {
            const int t = V(a, type).l;
            if (t != ATYPE_NORMAL && t != ATYPE_SEARCH) continue;
            const long m = V(a, mol).l;
            // A molecule number outside 1 to nmol becomes 0. Such atoms sort to the front and
            // touch no molecule range, so the index into the molecules vector stays within bounds.
            v.emplace_back(m >= 1 && m <= nmol ? m : 0, a);
        }
        auto byMolecule = [](const auto &x, const auto &y) { return x.first < y.first; };
        // The sort has to be stable, because atoms of one molecule compare equal and must keep
        // their list order. The check before it spares the sort for ensembles that are already
        // grouped.
        if (!std::is_sorted(v.begin(), v.end(), byMolecule)) std::stable_sort(v.begin(), v.end(), byMolecule);
        atoms.clear();
        number.clear();
        number.reserve(v.size());
        molecules.assign(static_cast<size_t>(nmol), IPair{0, 0});
        for (auto &p : v) {
            atoms.push_back(p.second);
            const auto k = static_cast<long>(atoms.size());
            number.emplace_back(p.second, k);
            if (p.first > 0) {
                IPair &r = molecules[static_cast<size_t>(p.first - 1)];
                // A first atom of 0 means that no atom of this molecule has been seen yet. The
                // first atom sets both ends of the range and later ones move the last end. Since
                // the atoms are grouped by molecule, the range has no foreign atoms inside it.
                if (!r.ip_x) r.ip_x = static_cast<int16_t>(k);
                r.ip_y = static_cast<int16_t>(k);
            }
        }
        // Must come before the bond loop, which calls the lookup that depends on this order. The
        // pairs compare by atom address first.
        std::sort(number.begin(), number.end());
        ranges.assign(atoms.size(), IPair{0, 0});
        /* each atom's ends in file order, by the number of the other atom */
        ends.clear();
        // A bond between two numbered atoms is met once from each of its atoms, hence twice the
        // number of bonds.
        ends.reserve(2 * ep->b.n);
        std::vector<std::pair<long, std::pair<ChemobjP, bool>>> mine;
        for (size_t i = 0; i < atoms.size(); ++i) {
            AtomP ap = reinterpret_cast<AtomP>(atoms[i]);
            mine.clear();
            for (int k = 0; k < ap->nabonds; ++k) {
                BondP bp = ap->bonds[k];
                // Empty places and bonds with fewer than two atoms have no second atom to name.
                if (!bp || bp->nbatoms < 2) continue;
                const bool reverse = bp->atoms[0] != ap;
                // Only the first two atoms of a bond count as its ends. An atom that is in neither
                // of these places contributes no end for the bond.
                if (reverse && bp->atoms[1] != ap) continue;
                const long other = of(reverse ? bp->atoms[0] : bp->atoms[1]);
                // A partner number of 0 means that the other atom gets no line, so no bond line
                // could name it.
                if (other) mine.push_back({other, {C(bp), reverse}});
            }
            // Insertion sort by partner number, suited to the few bonds of one atom. It swaps only
            // on a strictly larger number, so equal partners stay in the atom's own bond order.
            for (size_t k = 1; k < mine.size(); ++k)
                for (size_t j = k; j > 0 && mine[j - 1].first > mine[j].first; --j) std::swap(mine[j - 1], mine[j]);
            for (auto &m : mine) {
                ends.push_back(m.second);
                const auto place = static_cast<int16_t>(ends.size());
                // Works like the molecule ranges: 0 means unset. For a chain 1-2-3 the ends are
                // 1-2, 2-1, 2-3 and 3-2, which gives the atoms the ranges (1, 1), (2, 3) and (4,
                // 4).
                if (!ranges[i].ip_x) ranges[i].ip_x = place;
                ranges[i].ip_y = place;
            }
        }
        return true;
    }
};

/* The record's writing state: the lists of atoms and bonds as they are numbered in the file. */
struct Out {
    Out(FileInfo *f, ErrorFuncP e, WriteHint *w, EnsP en) : fi(f), errf(e), wh(w), ep(en) {}
    FileInfo *fi;
    ErrorFuncP errf;
    WriteHint *wh;
    EnsP ep;
    // These accessors start empty and are filled by the caller before the block writers run:
    // writeBonds reads border and writtenBond reads btype without fetching them.
    PropAccess atype{}, btype{}, aseq{}, bseq{}, border{}, batoms{}, alabel{}, arange{};
    Numbering own;
    // Points either at own or at a numbering lent by the caller; collect decides which. The block
    // writers take an Out by reference, since a copy would still point at the numbering inside the
    // original.
    const Numbering *num = &own;
    std::vector<std::pair<ChemobjP, bool>> bonds; /* written bond lines: bond and reverse direction */

    const std::vector<ChemobjP> &atoms() const { return num->atoms; }
    // Tells whether a bond has lines in the BONDS block, for code that walks the ensemble's bond
    // list instead of the bonds vector. It needs btype and num to be set.
    bool writtenBond(ChemobjP b) const {
        BondP bp = reinterpret_cast<BondP>(b);
        if (V(b, btype).l != BTYPE_NORMAL || bp->nbatoms < 2) return false;
        return num->of(bp->atoms[0]) && num->of(bp->atoms[1]);
    }
};

bool line(FileInfo *fi, const char *text) { return TSoutputString(fi, 3, text) != 0; }

/* The numbering given by the record writer, or one made here for the ensemble. */
const Numbering *numbering(const Numbering *given, Numbering &own, EnsP ep, ErrorFuncP errf) {
    // The result points at the caller's numbering or at own, so own must live as long as the
    // result is used. With a lent numbering, own is left untouched.
    if (given) return given;
    return own.build(ep, errf) ? &own : nullptr;
}

/* The file's numbering (given or made) and, with withBonds, its bond lines: the ends of the bonds
 * of the normal type. */
bool collect(Out &o, bool withBonds, const Numbering *given = nullptr) {
    o.bonds.clear();
    o.num = numbering(given, o.own, o.ep, o.errf);
    if (!o.num) return false;
    // Without bonds B_TYPE is not requested at all, and the empty bonds vector is a valid result.
    if (!withBonds || !o.ep->b.n) return true;
    if (!TSneed(B_TYPE, o.ep, 0, o.errf, &o.btype)) return false;
    for (auto &end : o.num->ends)
        if (V(end.first, o.btype).l == BTYPE_NORMAL) o.bonds.push_back(end);
    // The filter keeps the order of the ends, so the bonds vector is in file order and holds a
    // written bond twice, once in each direction. A molecule with three normal bonds gives six
    // entries.
    return true;
}

bool writeMolecules(Out &o) {
    std::vector<IPair> mols;
    // Molecules with no written atom still have the range (0, 0) and are left out. The lines are
    // numbered over those that remain, so the numbers have no gaps.
    for (const IPair &r : o.num->molecules)
        if (r.ip_x > 0) mols.push_back(r);
    const int n = static_cast<int>(mols.size());
    if (!TSwriteRVLKeywordHeader(o.fi, "MOLECULS", n, n)) return false;
    for (int k = 0; k < n; ++k) {
        const IPair ip = mols[static_cast<size_t>(k)];
        if (!TSoutputMulti(o.fi, 0, "%ld %d %d\n", static_cast<long>(k + 1), ip.ip_x, ip.ip_y)) return false;
    }
    return true;
}

bool writeMolnames(Out &o) {
    PropAccess ename, mname;
    TSinitPacs(o.errf, &ename, &mname, nullptr);
    // The ensemble's own name counts as one entry and is written under the number 0; molecule
    // names follow under numbers from 1.
    const int e = TSneedValid(E_MOLNAME, o.ep, nullptr, &ename) ? 1 : 0;
    const long m = TScountFilledFilteredPropSlots(M_MOLNAME, o.ep, &mname, "mclassic", kPassMark);
    if (e == 0 && m <= 0) return true;
    const int t = e + static_cast<int>(std::max(0L, m));
    // An entry takes two lines, one for the number and one for the name, so the line count is
    // twice the item count: an ensemble name and two molecule names give 3 items and 6 lines.
    if (!TSwriteRVLKeywordHeader(o.fi, "MOLNAMES", t, 2 * t)) return false;
    if (e) {
        if (!line(o.fi, "0") || !line(o.fi, V(o.ep, ename).s ? V(o.ep, ename).s : "")) return false;
    }
    if (m <= 0) return true;
    // The loop below reads the filter and non-default bits from each molecule's status, so they
    // are brought up to date first when the property's status does not mark them as valid.
    if (!(mname.ctl->propdesc[mname.slot].status & PD_SCOPEVALID)) TSpacGetScopeBits(&mname);
    if (!(mname.ctl->propdesc[mname.slot].status & PD_NONDEFVALID)) TSpacGetMagicBits(&mname);
    long k = 0;
    for (ChemobjP mol = o.ep->m.first; mol; mol = mol->next) {
        ++k;
        const FilterStatus st = mol->ok[mname.slot];
        if (!(st & kPassMark) || !(st & FILTER_STATUS_NONDEF)) continue;
        if (!TSoutputInt(o.fi, 0, k) || !line(o.fi, V(mol, mname).s ? V(mol, mname).s : "")) return false;
    }
    return true;
}

bool writeBonds(Out &o, int &b) {
    // The count goes back to the caller even when it is 0 and no block is written. TSwriteRVLFile
    // passes it to writePropertyData, where it becomes the length of the bond value blocks.
    b = static_cast<int>(o.bonds.size());
    if (b == 0) return true;
    if (!TSwriteRVLKeywordHeader(o.fi, "BONDS", b, b)) return false;
    long k = 0;
    // A bond of order 1 between atoms 1 and 2 appears as "1 1 2 1" and, in a molecule of just
    // these atoms, as "2 2 1 1": line number, starting atom, other atom, order.
    for (auto &[bond, reverse] : o.bonds) {
        const auto [x, y] = o.num->atomsOf(bond, reverse);
        if (!TSoutputMulti(o.fi, 0, "%ld %ld %ld %ld\n", ++k, x, y, static_cast<long>(V(bond, o.border).l)))
            return false;
    }
    return true;
}

/* An atom block of the atoms holding a value of pid that passes "astandard". */
template <class Line>
bool atomValueBlock(Out &o, PropCode pid, const char *keyword, Line lineOf) {
    PropAccess pac;
    TSinitPac(&pac, o.errf);
    // This count serves to decide whether there is anything to write. The number in the header is
    // taken from the lines really built, since the loop runs over the numbered atoms only.
    const long n = TScountFilledFilteredPropSlots(pid, o.ep, &pac, "astandard", kPassMark);
    if (n <= 0) return true;
    if (!(pac.ctl->propdesc[pac.slot].status & PD_NONDEFVALID)) TSpacGetMagicBits(&pac);
    std::vector<std::string> lines;
    for (ChemobjP a : o.atoms()) {
        const FilterStatus st = a->ok[pac.slot];
        // An atom needs both marks: it passed the filter, and its value differs from the default.
        // lineOf is called for no other atoms, and it supplies the whole line including the atom
        // number.
        if (!(st & kPassMark) || !(st & FILTER_STATUS_NONDEF)) continue;
        lines.push_back(lineOf(a, pac));
    }
    if (!TSwriteRVLKeywordHeader(o.fi, keyword, static_cast<int>(lines.size()), static_cast<int>(lines.size())))
        return false;
    for (const std::string &l : lines)
        if (!TSoutputMulti(o.fi, 0, "%s\n", l.c_str())) return false;
    return true;
}

bool writeLabels(Out &o) {
    PropAccess fl;
    TSinitPac(&fl, o.errf);
    if (!excluded(o.wh, "A_FLAGS") && TSneedValid(A_FLAGS, o.ep, nullptr, &fl)) {
        std::vector<std::string> lines;
        for (ChemobjP a : o.atoms()) {
            // Bits 27 and 28 are removed before the test for zero, so an atom that has nothing but
            // these bits set gets no line.
            const unsigned long f = V(a, fl).u & ~(134217728ul | 268435456ul);
            if (!f) continue;
            char buf[64];
            snprintf(buf, sizeof buf, "%ld %lu", o.num->of(a), f);
            lines.emplace_back(buf);
        }
        if (!lines.empty()) {
            const int n = static_cast<int>(lines.size());
            if (!TSwriteRVLKeywordHeader(o.fi, "ALABEL", n, n)) return false;
            for (const std::string &l : lines)
                if (!TSoutputMulti(o.fi, 0, "%s\n", l.c_str())) return false;
        }
    }
    // The accessor is reset because it still describes the atom property and is now used for a
    // bond property.
    TSinitPac(&fl, o.errf);
    if (!excluded(o.wh, "B_FLAGS") && TSneedValid(B_FLAGS, o.ep, nullptr, &fl)) {
        std::vector<std::string> lines;
        for (ChemobjP b = o.ep->b.first; b; b = b->next) {
            const unsigned long f = V(b, fl).u & ~1073741824ul;
            // Bit 30 is masked in the line above, so a bond with only that bit set is skipped. The
            // walk is over the bond list and not over the bond lines: a bond is written once, with
            // its atoms in stored order, and writtenBond keeps out bonds that the BONDS block does
            // not have.
            if (!f || !o.writtenBond(b)) continue;
            const auto [x, y] = o.num->atomsOf(b, false);
            char buf[80];
            snprintf(buf, sizeof buf, "%ld %ld %ld", x, y, static_cast<long>(f));
            lines.emplace_back(buf);
        }
        if (!lines.empty()) {
            const int n = static_cast<int>(lines.size());
            if (!TSwriteRVLKeywordHeader(o.fi, "BLABEL", n, n)) return false;
            for (const std::string &l : lines)
                if (!TSoutputMulti(o.fi, 0, "%s\n", l.c_str())) return false;
        }
    }
    return true;
}

bool writeCoords(Out &o) {
    const unsigned wf = o.wh ? o.wh->wflags : 0;
    PropAccess pac;
    TSinitPac(&pac, o.errf);
    // The write flag asks for the property to be made available before it is counted. The result
    // is not tested, because the count further down decides whether there will be a block.
    if (wf & WRITEFLAG_WRITE2D) TSneed(A_XY, o.ep, 0, o.errf, &pac);
    if (!excluded(o.wh, "A_XY")) {
        TSinitPac(&pac, o.errf);
        const long n = TScountFilledFilteredPropSlots(A_XY, o.ep, &pac, "astandard", kPassMark);
        if (n > 0) {
            PropAccess ble, ext;
            TSinitPacs(o.errf, &ble, &ext, nullptr);
            // These two values fill the first two lines of the block. When either cannot be had
            // the writer fails before the header is out.
            if (!TSneed(E_STDBLE, o.ep, 0, o.errf, &ble) || !TSneed(E_XYEXTENT, o.ep, 0, o.errf, &ext)) return false;
            if (!(pac.ctl->propdesc[pac.slot].status & PD_NONDEFVALID)) TSpacGetMagicBits(&pac);
            std::vector<ChemobjP> marked;
            for (ChemobjP a : o.atoms()) {
                const FilterStatus st = a->ok[pac.slot];
                if ((st & kPassMark) && (st & FILTER_STATUS_NONDEF)) marked.push_back(a);
            }
            // Two lines precede the atom lines, one for the E_STDBLE value and one for the extent
            // box, so five atoms with coordinates give a count of 7.
            const int lines = static_cast<int>(marked.size()) + 2;
            if (!TSwriteRVLKeywordHeader(o.fi, "2DCOORD", lines, lines)) return false;
            const FVec &e = V(o.ep, ext).fv;
            // Extent values beyond the end of the vector are written as 0, which keeps four fields
            // on the box line.
            auto ev = [&](uint32_t i) { return i < e.size && e.elements ? static_cast<double>(e.elements[i]) : 0.0; };
            if (!line(o.fi, number4(V(o.ep, ble).d).c_str())) return false;
            std::string box = number4(ev(0)) + " " + number4(ev(1)) + " " + number4(ev(2)) + " " + number4(ev(3));
            if (!line(o.fi, box.c_str())) return false;
            for (ChemobjP a : marked) {
                const FPair p = V(a, pac).fp;
                if (!TSoutputMulti(o.fi, 0, "%ld %s %s\n", o.num->of(a), number4(p.fp_x).c_str(),
                                   number4(p.fp_y).c_str()))
                    return false;
            }
        }
    }
    TSinitPac(&pac, o.errf);
    if (wf & WRITEFLAG_WRITE3D) TSneed(A_XYZ, o.ep, 0, o.errf, &pac);
    if (!excluded(o.wh, "A_XYZ")) {
        // Unlike the 2D block this one has no leading lines, so the general atom block can write
        // it. Coordinates that the vector lacks come out as 0.
        return atomValueBlock(o, A_XYZ, "3DCOORD", [&](ChemobjP a, PropAccess &xyz) {
            const FVec &v = V(a, xyz).fv;
            auto c = [&](uint32_t i) { return i < v.size && v.elements ? static_cast<double>(v.elements[i]) : 0.0; };
            return std::to_string(o.num->of(a)) + " " + number4(c(0)) + " " + number4(c(1)) + " " + number4(c(2));
        });
    }
    return true;
}

/* A bit-set query code: the lowest set bit plus 10 (100 above bit 9) times the highest. */
int setCode(uint32_t bits) {
    // For bits 1 and 2 (0x6) lo is 1 and hi is 2, giving 1 + 10*2 = 21; for bits 1 and 10 (0x402)
    // the result is 1 + 100*10 = 1001. Bits between the two are not expressed: 0xA and 0xE both
    // give 31.
    int lo = -1, hi = -1;
    for (int b = 0; b < 32; ++b)
        if (bits & (1u << b)) {
            if (lo < 0) lo = b;
            hi = b;
        }
    if (lo < 0) return -1;
    return lo + (hi > 9 ? 100 : 10) * hi;
}

std::string setField(bool isvalid, uint32_t bits) {
    // Three cases are kept apart: "0" when the ensemble lacks the property, "-1" when the atom's
    // set is empty, and otherwise the code from setCode.
    if (!isvalid) return "0";
    if (!bits) return "-1";
    return std::to_string(setCode(bits));
}

}  // namespace

extern "C" {

int TSwriteRVLKeywordHeader(FileInfo *fi, const char *keyword, int items, int lines) {
    if (!fi || !fi->fp) return 0;
    // The buffer is one longer than the eight characters copied and is zeroed, so a longer keyword
    // is cut and still terminated.
    char kw[9] = {0};
    strncpy(kw, keyword ? keyword : "", 8);
    // Property names can reach this function as keywords, and a blank inside one would split it
    // into two words; white space therefore becomes an underscore.
    for (char *p = kw; *p; ++p)
        if (isspace(static_cast<unsigned char>(*p))) *p = '_';
    const int r = fprintf(fi->fp, " /%-8s %5d%5d\n", kw, items, lines);
    // The header goes straight to the stream, so the line counter of the file has to be moved on
    // by hand.
    fi->status.lc++;
    return r >= 0 ? 1 : 0;
}

int TSwriteRVLPropValue(FILE *fp, PropAccess *pac, int index, int separator, unsigned int flags, ErrorFuncP errf,
                        int *linecount, int indent) {
    // The index is a list position from 1, and its sign carries the direction of a bond. This is
    // why 0 is refused. Any refusal or output failure returns 0, and success returns 1.
    if (!fp || !pac || !pac->ps || !pac->ctl || index == 0) return 0;
    PropStaticP ps = pac->ps;
    const int t = valueType(ps);
    // A value type without an entry or without a usable output function cannot be printed and is
    // reported as an error instead of being skipped.
    if (t < 0 || !pvtab[t].filout || TS_IS_UNSUPPORTED(pvtab[t].filout))
        return TSerror(errf, 75, "TSwriteRVLPropValue", t);
    // Has to precede the lookup, since the item array is what turns a list position into an
    // object.
    if (!TScreateControlItemArray(pac->ctl, errf)) return 0;
    const long k = std::labs(static_cast<long>(index));
    if (k > static_cast<long>(pac->ctl->n)) return 0;
    ChemobjP cp = pac->ctl->array[k - 1];
    // A negative index selects the second of two stored values when the property has a width above
    // 1. With slot 7, index 3 reads slot 7 of the third object and index -3 reads its slot 8.
    // Properties of width 1 give the same value for both directions.
    const int slot = pac->slot + (index < 0 && ps->pwidth > 1 ? 1 : 0);
    if (!cp || slot >= cp->pvslot_alloc) return 0;
    if (linecount) *linecount = 0;
    if (pvtab[t].filout(fp, &cp->pval[slot], flags, ps->penum, ps->precision, linecount, indent, -1, nullptr) < 0)
        return 0;
    if (separator) {
        if (fputc(separator, fp) == EOF) return 0;
        // A newline used as the separator ends a line of the file, so it is counted along with the
        // lines of the value itself. The caller adds the total to the file's line counter, as this
        // function knows only the stream.
        if (separator == '\n' && linecount) ++*linecount;
    }
    return 1;
}

const char *TSRVLKeywordTypeKey(PropStaticP ps) {
    // The key is the last of the four description lines that writePropertyData puts before a value
    // block. A null descriptor is treated as an unknown type and gives "F", and types without a
    // letter of their own give a blank.
    switch (ps ? ps->pvtype : P_UNKNOWN) {
    case P_UNKNOWN:
    case P_FLOAT:
    case P_DOUBLE: return "F";
    case P_BOOL:
    case P_BYTE:
    case P_SHORT:
    case P_INT: return "I";
    case P_STRING: return "S";
    case P_BIT: return "B";
    default: return " ";
    }
}

int TSwriteRVLHistory(FileInfo *fi, EnsP ep, ErrorFuncP errf) {
    if (!fi || !ep) return 0;
    PropAccess pac;
    TSinitPac(&pac, errf);
    long h = 0;
    PropValue *prog = nullptr;
    if (TSneedValid(E_HISTORY, ep, nullptr, &pac)) {
        prog = kvormdl::compoundField(&pac, C(ep), "program");
        // The length of the "program" vector sets the number of entries; shorter vectors in the
        // other fields just leave their columns blank.
        if (prog) h = prog->zv.size;
    }
    // One more than the stored entries, for the new line made for this write. It comes first, and
    // the stored entries follow from last to first: with three of them the block has 4 lines, the
    // new one and then entries 2, 1 and 0.
    if (!TSwriteRVLKeywordHeader(fi, "HISTORY", static_cast<int>(h + 1), static_cast<int>(h + 1))) return 0;
    char buf[512];
    TSgetRVLHistoryLine(buf);
    if (!TSoutputString(fi, 0, buf)) return 0;
    auto text = [&](const char *field, long e) -> std::string {
        PropValue *f = kvormdl::compoundField(&pac, C(ep), field);
        // A field that is absent, too short or has a null element yields an empty string, so the
        // line keeps its columns.
        if (!f || e >= static_cast<long>(f->zv.size) || !f->zv.elements || !f->zv.elements[e]) return "";
        return f->zv.elements[e];
    };
    auto date = [&](const char *field, long e, const char *format) -> std::string {
        PropValue *f = kvormdl::compoundField(&pac, C(ep), field);
        if (!f || e >= static_cast<long>(f->iv.size) || !f->iv.elements) return "";
        time_t t = f->iv.elements[e];
        struct tm tmv;
        localtime_r(&t, &tmv);
        char out[64];
        strftime(out, sizeof out, format, &tmv);
        return out;
    };
    for (long e = h - 1; e >= 0; --e) {
        // Widths paired with equal precisions both pad and cut the text, so a long user or program
        // name cannot push the following columns out of place.
        if (!TSoutputMulti(fi, 0, "%-10.10s %5.5s %3.3s %10.10s   %-10.10s %19.19s %-.15s\n", text("program", e).c_str(),
                           text("version", e).c_str(), text("patchlevel", e).c_str(),
                           date("pgmdate", e, "%m/%d/%Y").c_str(), text("user", e).c_str(),
                           date("date", e, "%m/%d/%Y %H:%M:%S").c_str(), text("machine", e).c_str()))
            return 0;
    }
    return 1;
}

}  // extern "C"

namespace {

int writeAtoms(FileInfo *fi, EnsP ep, ErrorFuncP errf, const Numbering *given) {
    if (!fi || !ep) return 0;
    PropAccess type, element, seq, freeel, range, label, search;
    TSinitPacs(errf, &type, &element, &seq, &freeel, &range, &label, &search, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &type, (PropCode)A_ELEMENT, 0u, &element, (PropCode)A_SEQ_NUMBER,
                     0u, &seq, (PropCode)A_FREE_ELECTRONS, 0u, &freeel, (PropCode)A_BOND_RANGE, 0u, &range,
                     (PropCode)A_LABEL, 0u, &label, (PropCode)0))
        return 0;
    // Search data is optional. Without it search atoms are still written, with type 0 and
    // therefore no list.
    const bool hasSearch = TSneedValid(A_SEARCHINFO, ep, nullptr, &search) != 0;
    Numbering own;
    const Numbering *num = numbering(given, own, ep, errf);
    if (!num) return 0;
    // The number of atom lines is also the return value, which TSwriteRVLFile hands to
    // writePropertyData as the length of atom value blocks.
    const int n = static_cast<int>(num->atoms.size());
    if (!TSwriteRVLKeywordHeader(fi, "ATOMS", n, n)) return 0;
    if (n == 0) return 0;
    int code = 0;
    for (ChemobjP a : num->atoms) {
        const IPair r = num->rangeOf(a);
        if (V(a, type).l == ATYPE_NORMAL) {
            if (!TSoutputMulti(fi, 0, "%ld %ld %ld %d %d\n", static_cast<long>(V(a, label).l),
                               static_cast<long>(V(a, element).l), static_cast<long>(V(a, freeel).l), r.ip_x, r.ip_y))
                return 0;
            // Normal atoms end here with label, element, free electrons and bond range. What
            // follows applies to search atoms, which have a list code in the element field.
            continue;
        }
        int stype = 0;
        if (hasSearch) {
            PropValue *f = kvormdl::compoundField(&search, a, "type");
            stype = f ? f->l : 0;
        }
        std::string list;
        if (stype == 2) {
            PropValue *f = kvormdl::compoundField(&search, a, "list");
            // The count stands first, as in the fixed lists: values 7 and 8 become "2 7 8". A
            // missing list field becomes "0", which is not empty and so still receives a list
            // code.
            list = std::to_string(f ? f->iv.size : 0);
            for (uint32_t i = 0; f && i < f->iv.size; ++i) list += " " + std::to_string(f->iv.elements[i]);
        } else if (const char *l = searchList(stype)) {
            list = l;
        }
        // Atoms with a list get the codes -1, -2 and so on in file order, and those without one
        // get 0. Search atoms of types 5, 1 and 2 in this order receive -1, 0 and -2, because type
        // 1 has no list and uses up no number.
        const int ecode = list.empty() ? 0 : --code;
        if (!TSoutputMulti(fi, 0, "%ld %d 4 %d %d%s%s\n", static_cast<long>(V(a, label).l), ecode, r.ip_x, r.ip_y,
                           list.empty() ? "" : " ", list.c_str()))
            return 0;
    }
    return n;
}

int writeStereo(FileInfo *fi, EnsP ep, ErrorFuncP errf, const Numbering *given) {
    if (!fi || !ep) return 0;
    // The order matters: the first three belong to atoms and the last three to bonds, and the
    // position within a group sets the size of the code written for it. The loops and the codes
    // helper below rely on these offsets.
    const PropCode ids[6] = {A_LABSTEREO, A_CIPSTEREO, A_DLSTEREO, B_LABSTEREO, B_CIPSTEREO, B_CTSTEREO};
    for (PropCode id : ids) TSzapProp(ep, id, 1, 0, 0, errf);
    PropAccess pac[6];
    bool any = false, have[6];
    for (int i = 0; i < 6; ++i) {
        TSinitPac(&pac[i], errf);
        have[i] = TSneedValid(ids[i], ep, nullptr, &pac[i]) != 0;
        any = any || have[i];
    }
    // Having no stereo property is a normal case and returns 0 without a block, as does having no
    // object with a nonzero value.
    if (!any) return 0;
    PropAccess type, btype, seq;
    TSinitPacs(errf, &type, &btype, &seq, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &type, (PropCode)B_TYPE, 0u, &btype, (PropCode)A_SEQ_NUMBER, 0u,
                     &seq, (PropCode)0))
        return 0;
    std::vector<ChemobjP> atoms, bonds;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        const int t = V(a, type).l;
        if (t != ATYPE_NORMAL && t != ATYPE_SEARCH) continue;
        for (int i = 0; i < 3; ++i)
            if (have[i] && V(a, pac[i]).l) {
                atoms.push_back(a);
                break;
            }
    }
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        // A bond line names two atoms, so bonds with fewer are left out before their atoms are
        // read.
        if (V(b, btype).l != BTYPE_NORMAL || reinterpret_cast<BondP>(b)->nbatoms < 2) continue;
        for (int i = 3; i < 6; ++i)
            if (have[i] && V(b, pac[i]).l) {
                bonds.push_back(b);
                break;
            }
    }
    if (atoms.empty() && bonds.empty()) return 0;
    // Two more than the objects, because the atom part and the bond part each begin with a line
    // that holds their count.
    const int total = static_cast<int>(atoms.size() + bonds.size()) + 2;
    if (!TSwriteRVLKeywordHeader(fi, "STEREO", total, total)) return 0;
    auto codes = [&](ChemobjP o, int from) {
        std::string s;
        for (int i = from; i < from + 3; ++i) {
            if (!have[i]) continue;
            // The narrowing to a signed byte restores the sign of a value held as an unsigned
            // byte, so that 255 becomes -1.
            const long v = static_cast<signed char>(V(o, pac[i]).l);
            const int d = i - from;
            if (d == 0) s += " " + std::to_string(v);
            else s += " " + std::to_string(v > 0 ? d + 1 : v < 0 ? -(d + 1) : 0);
        }
        return s;
    };
    Numbering own;
    const Numbering *num = numbering(given, own, ep, errf);
    if (!num) return 0;
    if (!TSoutputMulti(fi, 0, "%ld\n", static_cast<long>(atoms.size()))) return 0;
    for (ChemobjP a : atoms)
        if (!TSoutputMulti(fi, 0, "%ld%s\n", num->of(a), codes(a, 0).c_str())) return 0;
    if (!TSoutputMulti(fi, 0, "%ld\n", static_cast<long>(bonds.size()))) return 0;
    for (ChemobjP b : bonds) {
        const auto [x, y] = num->atomsOf(b, false);
        if (!TSoutputMulti(fi, 0, "%ld %ld%s\n", x, y, codes(b, 3).c_str())) return 0;
    }
    return 1;
}

int writeSearchinfo(FileInfo *fi, EnsP ep, ErrorFuncP errf, const Numbering *given) {
    if (!fi || !ep) return 0;
    PropAccess type, btype, seq, bseq;
    TSinitPacs(errf, &type, &btype, &seq, &bseq, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &type, (PropCode)B_TYPE, 0u, &btype, (PropCode)A_SEQ_NUMBER, 0u,
                     &seq, (PropCode)B_SEQ_NUMBER, 0u, &bseq, (PropCode)0))
        return 0;
    PropAccess rs, vs, ls, hs;
    TSinitPacs(errf, &rs, &vs, &ls, &hs, nullptr);
    const bool hr = TSneedValid(A_RSEARCH, ep, nullptr, &rs), hv = TSneedValid(A_VSEARCH, ep, nullptr, &vs),
               hl = TSneedValid(A_LSEARCH, ep, nullptr, &ls), hh = TSneedValid(A_HSEARCH, ep, nullptr, &hs);
    if (hr || hv || hl || hh) {
        // The header needs the number of lines before the first of them, so the atoms are marked
        // and counted in one pass and written in a second. The mark is a temporary bit borrowed
        // from the atom list.
        const int bit = TSreserveBitSlot(&ep->a, 0);
        if (bit >= 0) {
            long n = 0;
            for (ChemobjP a = ep->a.first; a; a = a->next) {
                const int t = V(a, type).l;
                const bool mark = (t == ATYPE_NORMAL || t == ATYPE_SEARCH) &&
                                  ((hr && V(a, rs).l) || (hv && V(a, vs).l) || (hl && V(a, ls).l) || (hh && V(a, hs).l));
                if (mark) {
                    a->bits |= 1u << bit;
                    ++n;
                }
            }
            Numbering own;
            // The numbering is made only when some atom is marked, and only when the caller did
            // not lend one.
            const Numbering *num = n > 0 ? numbering(given, own, ep, errf) : nullptr;
            bool ok = n == 0 || num;
            if (ok && n > 0) {
                ok = TSwriteRVLKeywordHeader(fi, "ASEARCH", static_cast<int>(n), static_cast<int>(n));
                for (ChemobjP a = ep->a.first; ok && a; a = a->next) {
                    if (!(a->bits & (1u << bit))) continue;
                    // Of the ring values 2 is written as "-1" and 4 as "1"; any other value, or no
                    // A_RSEARCH, gives "0".
                    const char *ring = !hr ? "0" : V(a, rs).l == 2 ? "-1" : V(a, rs).l == 4 ? "1" : "0";
                    ok = TSoutputMulti(fi, 0, "%ld %s %s %s %s\n", num->of(a), ring,
                                       setField(hl, hl ? V(a, ls).u : 0).c_str(),
                                       setField(hv, hv ? V(a, vs).u : 0).c_str(),
                                       setField(hh, hh ? V(a, hs).u : 0).c_str()) != 0;
                }
            }
            // The borrowed bit must be cleared and given back on failure as well. This is why
            // errors in the loop above are gathered in ok and the return comes only after the
            // release.
            TSinitBitSlot(&ep->a, bit, 0);
            TSreleaseBitSlot(&ep->a, bit);
            if (!ok) return 0;
        }
    }
    PropAccess br, bb;
    TSinitPacs(errf, &br, &bb, nullptr);
    const bool hbr = TSneedValid(B_RSEARCH, ep, nullptr, &br), hbb = TSneedValid(B_BSEARCH, ep, nullptr, &bb);
    if (hbr || hbb) {
        std::vector<ChemobjP> marked;
        for (ChemobjP b = ep->b.first; b; b = b->next) {
            if (V(b, btype).l != BTYPE_NORMAL) continue;
            if ((hbr && V(b, br).l) || (hbb && V(b, bb).l != 0)) marked.push_back(b);
        }
        if (!marked.empty()) {
            const int n = static_cast<int>(marked.size());
            if (!TSwriteRVLKeywordHeader(fi, "BSEARCH", n, n)) return 0;
            for (ChemobjP b : marked) {
                /* the multiplicity code from the bond-order query bits (bit k: order k) */
                const char *mult = "0";
                if (hbb) {
                    const uint32_t q = V(b, bb).u;
                    // Any bit from 2 upwards gives "1", even together with lower ones. Otherwise
                    // bit 1 or an empty set gives "0", and bit 0 alone gives "-1": 0x6 yields "1",
                    // 0x2 yields "0" and 0x1 yields "-1".
                    mult = (q & ~0x3u) ? "1" : (q & 0x2u) || q == 0 ? "0" : "-1";
                }
                if (!TSoutputMulti(fi, 0, "%s %s\n", mult, hbr ? bondQuery(V(b, br).l) : "0 0 0 0")) return 0;
            }
        }
    }
    return 1;
}

}  // namespace

extern "C" {

// The public form of this writer and of the two after it lends no numbering, so the block makes
// its own. TSwriteRVLFile calls the inner functions directly and shares one numbering among the
// blocks of a record.
int TSwriteRVLAtoms(FileInfo *fi, EnsP ep, ErrorFuncP errf) { return writeAtoms(fi, ep, errf, nullptr); }

int TSwriteRVLStereo(FileInfo *fi, EnsP ep, ErrorFuncP errf) { return writeStereo(fi, ep, errf, nullptr); }

int TSwriteRVLSearchinfo(FileInfo *fi, EnsP ep, ErrorFuncP errf) { return writeSearchinfo(fi, ep, errf, nullptr); }

int TSwriteRVLIRSpec(FileInfo *fi, EnsP ep, ErrorFuncP errf) {
    if (!fi || !ep) return 0;
    PropAccess pacs[kMaxInstances];
    const int n = TSneedMultiValid("E_IRSPECTRUM", ep, errf, pacs, kMaxInstances);
    for (int i = 0; i < n && i < kMaxInstances; ++i) {
        PropAccess &pac = pacs[i];
        ChemobjP cp = C(ep);
        // The fixed count of 134 is made up of four text lines, the purity, the range line and 128
        // sampled values. Changing any of these parts means changing the count.
        if (!TSwriteRVLKeywordHeader(fi, "IRFULL", 134, 134)) return 0;
        for (const char *field : {"reference", "procedure", "spectrometer", "yunit"}) {
            PropValue *f = kvormdl::compoundField(&pac, cp, field);
            // An absent text field still takes its line, left blank, because the lines are told
            // apart by position.
            if (!line(fi, f && f->s ? f->s : "")) return 0;
        }
        PropValue *purity = kvormdl::compoundField(&pac, cp, "purity");
        if (!TSoutputMulti(fi, 0, "%.1f\n", purity ? purity->d : 0.0)) return 0;
        if (!TSoutputMulti(fi, 0, "%f %f\n", 3500.0, 552.0)) return 0;
        PropValue *spec = kvormdl::compoundField(&pac, cp, "spectrum");
        for (int k = 0; k < 128; ++k) {
            // The 128 sample points lie on two even grids. Points 0 to 37 run from 3500 down to
            // 1996, and points 38 to 127 from 1992 down to 552, so the ends agree with the range
            // line written above.
            const double x = k < 38 ? 3500.0 - k * (1504.0 / 37.0) : 1992.0 - (k - 38) * (1440.0 / 89.0);
            // The values are interpolated from the stored curve, whatever its own spacing. Without
            // a curve the block keeps its length and holds zeros.
            const double y = spec ? TSinterpolateXYVec(&spec->xy, x) : 0.0;
            if (!TSoutputMulti(fi, 0, "%f\n", y)) return 0;
        }
    }
    return 1;
}

int TSwriteRVLMSSpec(FileInfo *fi, EnsP ep, ErrorFuncP errf) {
    if (!fi || !ep) return 0;
    PropAccess pacs[kMaxInstances];
    const int n = TSneedMultiValid("E_MSSPECTRUM", ep, errf, pacs, kMaxInstances);
    for (int i = 0; i < n && i < kMaxInstances; ++i) {
        PropAccess &pac = pacs[i];
        ChemobjP cp = C(ep);
        PropValue *exp = kvormdl::compoundField(&pac, cp, "experimental");
        PropValue *points = kvormdl::compoundField(&pac, cp, "#points");
        PropValue *mass = kvormdl::compoundField(&pac, cp, "mass");
        PropValue *signal = kvormdl::compoundField(&pac, cp, "signal");
        const int np = points ? points->l : 0;
        // A nonzero "experimental" field selects the PEAKS keyword; a zero or absent one selects
        // CPEAKS.
        if (!TSwriteRVLKeywordHeader(fi, exp && exp->l ? "PEAKS" : "CPEAKS", np, np)) return 0;
        for (uint32_t k = 0; mass && k < mass->fv.size; ++k) {
            // A mass without a matching signal is written with signal 0. Both numbers are then
            // rounded to integers.
            const double s = signal && k < signal->fv.size ? signal->fv.elements[k] : 0.0;
            if (!TSoutputMulti(fi, 0, "%d %d\n", irint(mass->fv.elements[k]), irint(s))) return 0;
        }
    }
    return 1;
}

}  // extern "C"

namespace {

int writePropertyData(FileInfo *fi, EnsP ep, ErrorFuncP errf, WriteHint *whint, int natoms, int nbondlines,
                      const Numbering *given) {
    if (!fi || !ep) return 0;
    WriteHint *wh = whint ? whint : &fi->writehint;
    if (!TSsetPropOutputStatus(ep, wh->outputlevel, 1, 1, wh->positive_list, nullptr, wh->negative_list)) return 0;
    // Properties that get no value block here, among them those that the fixed blocks of the
    // record already carry. When a property is given a block of its own it belongs in this list
    // too, or it would be written twice.
    static const PropCode kCarried[] = {
        E_IDENT,     E_NAME,     E_HISTORY,        E_MOLNAME,    E_STDBLE,    E_XYEXTENT,  M_MOLNAME,   M_ATOM_RANGE,
        A_TYPE,      A_ISOTOPE,  A_FLAGS,          A_LABSTEREO,  A_CIPSTEREO, A_DLSTEREO,  A_ELEMENT,   A_LABEL,
        A_FREE_ELECTRONS, A_SEQ_NUMBER, A_XY,      A_XYZ,        A_BOND_RANGE, B_TYPE,     B_SEQ_NUMBER, B_ORDER,
        B_ATOMS,     B_FLAGS,    B_LABSTEREO,      B_CIPSTEREO,  B_CTSTEREO,  B_LABEL,     A_VSEARCH,   A_HSEARCH,
        A_LSEARCH,   A_RSEARCH,  E_GRAPHICS_TEXT,  B_BSEARCH,    B_RSEARCH,   A_SEARCHINFO};
    auto carried = [](PropStaticP base) {
        for (PropCode c : kCarried)
            if (base && base->pid == c) return true;
        return false;
    };
    /* the objects each class's value lines are written for */
    Out o{fi, errf, wh, ep};
    TSinitPacs(errf, &o.atype, &o.btype, &o.aseq, &o.bseq, &o.border, &o.batoms, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &o.atype, (PropCode)A_SEQ_NUMBER, 0u, &o.aseq, (PropCode)0))
        return 0;
    // The bond properties are requested only when there are bond lines, and collect is told the
    // same, so a count of 0 leaves the bond list empty.
    if (nbondlines > 0 &&
        !TSneedMulti(ep, errf, (PropCode)B_TYPE, 0u, &o.btype, (PropCode)B_SEQ_NUMBER, 0u, &o.bseq, (PropCode)0))
        return 0;
    if (!collect(o, nbondlines > 0, given)) return 0;
    /* list positions (from 1) of atoms and bonds, made when first needed */
    std::unordered_map<ChemobjP, long> atompos, bondpos;
    auto position = [](std::unordered_map<ChemobjP, long> &map, ControlP ctl, ChemobjP obj) {
        if (map.empty()) {
            long k = 0;
            for (ChemobjP x = ctl->first; x; x = x->next) map.emplace(x, ++k);
        }
        auto it = map.find(obj);
        // An object that is not in the list gives 0, which TSwriteRVLPropValue refuses.
        return it == map.end() ? 0L : it->second;
    };
    // The two arrays run in parallel: the class at a position takes its keyword prefix from the
    // same position in names.
    const PropAttachment classes[] = {P_ENS, P_MOL, P_ATOM, P_BOND};
    const char *names[] = {"ENS", "MOL", "ATO", "BON"};
    for (int ci = 0; ci < 4; ++ci) {
        const PropAttachment cls = classes[ci];
        for (PropStaticP ps = globcontrol.prop_db.pdatafirst; ps; ps = ps->next) {
            if (!ps->pvalid || ps->pattach != cls) continue;
            if (ps->pvtype == P_COMPOUND || ps->pvtype == P_DICTIONARY || ps->pvtype == P_STRUCTURE) continue;
            if (ps->outputmode == P_OUT_NO) continue;
            // A property below the requested output level is passed over unless its mode is
            // P_OUT_YES. At a hint level of 3, a property of level 2 needs that mode.
            if (wh->outputlevel > ps->outputlevel && ps->outputmode != P_OUT_YES) continue;
            PropAccess pac;
            TSinitPac(&pac, errf);
            if (!TSneedValidPS(ps, ep, nullptr, &pac) || !valid(pac)) continue;
            if (!(pac.ctl->propdesc[pac.slot].status & PD_FILEWRITE)) continue;
            // The test is made on the base property, so further instances of a listed property are
            // left out along with it.
            if (carried(TSgetBasePropertyDescriptor(ps))) continue;
            const int t = valueType(ps);
            const bool vector = t >= 0 && (pvtab[t].flags & PV_VECTOR);
            long c = 0;
            unsigned flags = 0x4000 | 0x10000;
            // The number of values depends on the class: bond lines (two for a bond, one per
            // direction), atom lines, items of the molecule list, or a single value for the
            // ensemble. An ensemble string vector counts its elements and uses the smaller flag
            // set.
            if (cls == P_BOND) c = nbondlines;
            else if (cls == P_ATOM) c = natoms;
            else if (cls == P_ENS && ps->pvtype == P_ZVEC) {
                c = V(ep, pac).zv.size;
                flags = 0x4000;
            } else if (cls == P_ENS) c = 1;
            else c = static_cast<long>(pac.ctl->n);
            if (c <= 0) continue;
            std::string name = ps->bio.name ? ps->bio.name : "";
            const bool synthetic = (ps->pflags & PFLAG_SYNTHETIC) != 0;
            if (synthetic) {
                // A synthetic property loses the first three characters of its name and any
                // asterisks at the end, so "ABCNAME**" becomes "NAME". A name of three characters
                // or fewer becomes empty.
                name = name.size() > 3 ? name.substr(3) : std::string();
                while (!name.empty() && name.back() == '*') name.pop_back();
            }
            // Properties of non-vector types are introduced by a block of four lines: name, unit,
            // description and type key. Absent texts are written as empty lines to keep the four
            // in place.
            if (!vector) {
                if (!TSoutputMulti(fi, 0, " /%3sPROP  %5d%5d\n", names[ci], 0, 4)) return 0;
                if (!TSoutputString(fi, 7, name.c_str()) || !TSoutputString(fi, 7, ps->punit ? ps->punit : "") ||
                    !TSoutputString(fi, 7, ps->pdesc ? ps->pdesc : "") || !TSoutputString(fi, 7, TSRVLKeywordTypeKey(ps)))
                    return 0;
            }
            if (!ps->pkey || !strnonempty(ps->pkey)) guess_key(ps);
            // The key is read after guess_key has had its chance to supply one. A synthetic
            // property uses its shortened name in any case, and a property still without a key
            // falls back to its name.
            std::string key = synthetic ? name : (ps->pkey && strnonempty(ps->pkey) ? ps->pkey : name);
            if (!TSwriteRVLKeywordHeader(fi, key.c_str(), static_cast<int>(c), static_cast<int>(c))) return 0;
            if (!TScreateControlItemArray(pac.ctl, errf)) return 0;
            auto one = [&](int index) {
                int lines = 0;
                if (!TSwriteRVLPropValue(fi->fp, &pac, index, '\n', flags, errf, &lines, 0)) return false;
                // The value writer works on the bare stream and reports its lines back, so the
                // file's counter is advanced here.
                fi->status.lc += lines;
                return true;
            };
            if (cls == P_BOND) {
                for (auto &[b, reverse] : o.bonds) {
                    const long pos = position(bondpos, &ep->b, b);
                    // The sign passes on the direction of the bond line, so a property with two
                    // values per bond gives the one that belongs to that direction. The order is
                    // that of the bonds vector, which matches the BONDS block.
                    if (!one(static_cast<int>(reverse ? -pos : pos))) return 0;
                }
            } else if (cls == P_ATOM) {
                for (ChemobjP a : o.atoms())
                    if (!one(static_cast<int>(position(atompos, &ep->a, a)))) return 0;
            } else if (cls == P_ENS) {
                if (!one(1)) return 0;
            } else {
                for (long k = 1; k <= static_cast<long>(pac.ctl->n); ++k)
                    if (!one(static_cast<int>(k))) return 0;
            }
        }
    }
    return 1;
}

}  // namespace

extern "C" {

int TSwriteRVLPropertyData(FileInfo *fi, EnsP ep, ErrorFuncP errf, WriteHint *whint, int natoms, int nbondlines) {
    return writePropertyData(fi, ep, errf, whint, natoms, nbondlines, nullptr);
}

int TSwriteRVLFile(FileInfo *fi, ErrorFuncP errf, WriteHint *whint, ChemobjP cp) {
    if (!fi || !cp || !cp->control || !cp->control->father) return 0;
    WriteHint *wh = whint ? whint : &fi->writehint;
    // Any object of the ensemble may be passed in; the record is written for the ensemble that
    // owns its list.
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    Out o{fi, errf, wh, ep};
    PropAccess ident, name, range;
    TSinitPacs(errf, &ident, &name, &range, &o.atype, &o.btype, &o.aseq, &o.bseq, &o.border, &o.batoms, &o.alabel,
               nullptr);
    // All properties the record cannot do without are requested here, before any output, so their
    // absence ends the call with nothing written.
    if (!TSneedMulti(ep, errf, (PropCode)E_IDENT, (unsigned)PCF_ALWAYSDEFAULT, &ident, (PropCode)E_NAME, 0u, &name, (PropCode)A_SEQ_NUMBER, 0u,
                     &o.aseq, (PropCode)A_LABEL, 0u, &o.alabel, (PropCode)B_SEQ_NUMBER, 0u, &o.bseq, (PropCode)B_ORDER,
                     0u, &o.border, (PropCode)B_ATOMS, 0u, &o.batoms, (PropCode)A_TYPE, 0u, &o.atype, (PropCode)B_TYPE,
                     0u, &o.btype, (PropCode)M_ATOM_RANGE, 0u, &range, (PropCode)0))
        return 0;
    RecordCapture capture(fi);
    if (!capture.ok()) return TSerror(errf, 1), 0;
    // Makes the one numbering that the blocks below share. It must come before the first block
    // that names atoms, and the bond lines collected here also fix the order of the BONDS block.
    if (!collect(o, true)) return 0;
    const char *identText = V(ep, ident).s ? V(ep, ident).s : "";
    const char *nameText = V(ep, name).s ? V(ep, name).s : "";
    if (!TSwriteRVLKeywordHeader(fi, "IDENT", 1, 1) || !line(fi, identText) ||
        !TSwriteRVLKeywordHeader(fi, "NAME", 1, 1) || !line(fi, nameText))
        return 0;
    if (!TSwriteRVLHistory(fi, ep, errf) || !writeMolecules(o) || !writeMolnames(o)) return 0;
    if (!TSwriteRVLKeywordHeader(fi, "VALENCE", 1, 1) || !TSoutputInt(fi, 0, wh->valence_level)) return 0;
    const int a = writeAtoms(fi, ep, errf, o.num);
    // Stays 0 when the BONDS block is not reached, which tells writePropertyData to leave out bond
    // properties.
    int b = 0;
    if (a > 1) {
        if (!writeBonds(o, b)) return 0;
        writeSearchinfo(fi, ep, errf, o.num);
        // The result is not taken as an error, because it is also 0 when the ensemble simply has
        // no stereo data.
        writeStereo(fi, ep, errf, o.num);
        if (!excluded(wh, "A_ISOTOPE") &&
            !atomValueBlock(o, A_ISOTOPE, "ISOTOPE", [&](ChemobjP atom, PropAccess &iso) {
                return std::to_string(o.num->of(atom)) + " " + std::to_string(V(atom, iso).l);
            }))
            return 0;
        if (!writeLabels(o) || !writeCoords(o)) return 0;
    }
    PropAccess grtext;
    TSinitPac(&grtext, errf);
    if (!excluded(wh, "E_GRAPHICS_TEXT") && TSneedValid(E_GRAPHICS_TEXT, ep, nullptr, &grtext)) {
        const ZVec &z = V(ep, grtext).zv;
        if (!TSwriteRVLKeywordHeader(fi, "GRTEXT", 2, 2)) return 0;
        // The block has exactly two lines. A shorter text vector is filled up with blank lines,
        // and elements after the second are not written.
        for (uint32_t i = 0; i < 2; ++i)
            if (!line(fi, i < z.size && z.elements && z.elements[i] ? z.elements[i] : "")) return 0;
    }
    if (!excluded(wh, "E_IRSPECTRUM") && !TSwriteRVLIRSpec(fi, ep, errf)) return 0;
    if (!excluded(wh, "E_MSSPECTRUM")) TSwriteRVLMSSpec(fi, ep, errf);
    if (!writePropertyData(fi, ep, errf, wh, a, b, o.num)) return 0;
    // The hint chooses between END and ENDBLOCK. With any other setting no end line is written and
    // the record counter stays as it is.
    if (wh->write_end == WRITE_MOL_END || wh->write_end == WRITE_BLOCK_END) {
        if (!TSwriteRVLKeywordHeader(fi, wh->write_end == WRITE_MOL_END ? "END" : "ENDBLOCK", 0, 0)) return 0;
        fi->status.rc++;
    }
    TSresetEnsWritemodes(ep);
    // The commit comes last, after the record is complete. The early returns above leave without
    // reaching it.
    return capture.commit(errf) ? 1 : 0;
}

}  // extern "C"
