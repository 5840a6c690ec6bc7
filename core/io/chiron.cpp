/* The CHIRON format: per record a name, a reference line, a stereo flag and the atom count, then one
 * line per atom (symbol, number, charge, isotope, racemate flag, whole-number x and y, six neighbour
 * places and six bond codes), a block of graphics text lines and a trailing block. A neighbour bonded
 * with order 2 or 3 is listed that many times; hydrogens on plain bonds are left out.
 *
 * Wedges: the code letter stands in the line of the atom at the wedge's narrow end, at the place of
 * the other atom; "A" is a dashed wedge, "B" a plain one. The reader takes the letter from either
 * atom's line, so that a wedge keeps its direction through writing and reading. */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chem/tselement.h"
#include "io/textfmt.h"
#include "io/tstext.h"
#include "objects/tsstring.h"
#include "props/tsprops.h"

using namespace kvortext;

namespace {

// A record line carries exactly this many neighbour numbers and as many code letters. The reader
// sizes its array by it and the writer stops filling at it.
constexpr int kPlaces = 6;
// Bits of B_FLAGS. The last two tell which end of a bond is the narrow one: kLowWedge the atom
// with the lower number, kHighWedge the one with the higher. They depend on the numbering, not on
// the order of the atoms in the bond.
constexpr unsigned kDotted = 2, kDashed = 4, kLowWedge = 32, kHighWedge = 64;

inline ChemobjP C(void *p) { return reinterpret_cast<ChemobjP>(p); }

// Reports the current line and record counters. The false it returns becomes the 0 that the int
// readers give back for failure.
bool syntaxError(FileInfo *fi, ErrorFuncP errf) {
    TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc));
    return false;
}

// Closes a record as a success. pacs must hold the five optional properties, which are removed
// again when empty. The reader also comes here when the input ends after the atoms were created,
// so a missing line closes the record while a malformed one fails it.
int finishRead(FileInfo *fi, EnsP ep, PropAccess *pacs) {
    TSsetEnsPropsValid(ep);
    TSzapEmptyPropsInPacs(&pacs[0], &pacs[1], &pacs[2], &pacs[3], &pacs[4], nullptr);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

/* A count line of a block ("%lu"). */
bool countLine(const char *l, unsigned long &n) { return l && sscanf(l, "%lu", &n) == 1; }

}  // namespace

extern "C" {

// Recognises the format from six lines without reading a record: the third must be 0 or 1, the
// fourth a lone nonzero count, and the sixth must look like an atom line. An atom line has 18
// words: symbol, number, three fillers, charge, isotope, racemate flag, x, y, another filler, six
// places and the codes.
int TScheckCIFFile(FileInfo *fi) {
    if (!fi) return 0;
    int len = 0;
    for (int lineno = 1; lineno <= 6; ++lineno) {
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        if (lineno == 3 && strlazycmp(l, "1") != 0 && strlazycmp(l, "0") != 0) return 0;
        if (lineno == 4) {
            unsigned long n = 0;
            if (wordCount(l) != 1 || sscanf(l, "%lu", &n) != 1 || n == 0) return 0;
        }
        if (lineno == 6) {
            if (wordCount(l) < 18) return 0;
            char sym[4] = {0};
            strncpy(sym, l, 3);
            return TSdecodeAtomSymbol(std::string(trim(sym)).c_str(), 0, nullptr, nullptr, nullptr, nullptr) ? 1 : 0;
        }
    }
    return 0;
}

// Passes over one record in one of two ways, depending on whether the last operation stopped at a
// record boundary. Lines are echoed to copy only when starting from a boundary.
int TSskipCIFFile(FileInfo *fi, ErrorFuncP errf, int report, FileInfo *copy) {
    if (!fi) return 0;
    int len = 0;
    bool lines = false;
    auto complete = [&]() {
        fi->status.rc++;
        fi->status.eor = EOR_ENS;
        fi->status.error = 0;
        return 1;
    };
    // At a boundary the record can be walked by its layout: three header lines, then blocks that
    // each start with their own count.
    if (fi->status.eor != EOR_NOT) {
        for (int i = 0; i < 3; ++i) {
            char *l = TSgetFileLine(&len, fi);
            if (!l) return kvorcoord::skipAtEnd(fi, report ? errf : nullptr, report, lines, 1);
            lines = true;
            // A failed copy only switches the copying off; the skipping goes on, so the input
            // position stays right.
            if (copy && !kvorcoord::copyLine(copy, l)) copy = nullptr;
        }
        // The three blocks are the atoms, the graphics text and the trailing block. A block with
        // count 0 consists of its count line alone.
        for (int block = 0; block < 3; ++block) {
            char *l = TSgetFileLine(&len, fi);
            if (!l) return kvorcoord::skipAtEnd(fi, report ? errf : nullptr, report, lines, 1);
            unsigned long n = 0;
            // An unreadable count is taken as 0, so no lines are passed over on the strength of
            // it.
            if (!countLine(l, n)) n = 0;
            if (copy && !kvorcoord::copyLine(copy, l)) copy = nullptr;
            for (unsigned long k = 0; k < n; ++k) {
                l = TSgetFileLine(&len, fi);
                if (!l) return kvorcoord::skipAtEnd(fi, report ? errf : nullptr, report, lines, 1);
                if (copy && !kvorcoord::copyLine(copy, l)) copy = nullptr;
            }
        }
        return complete();
    }
    /* inside a record: numbered blocks are passed over up to a line that starts the next record */
    while (char *l = TSgetFileLine(&len, fi)) {
        lines = true;
        unsigned long n = 0;
        // A line starting with a number is taken as a count, so "3" also drops the next three
        // lines.
        if (countLine(l, n)) {
            for (unsigned long k = 0; k < n; ++k)
                if (!TSgetFileLine(&len, fi)) return kvorcoord::skipAtEnd(fi, report ? errf : nullptr, report, lines, 1);
            continue;
        }
        if (strlen(l) >= 5 && l[2] == ' ' && l[3] == ' ' && l[4] == ' ') {
            if (!TSpushFileLine(l, fi, errf, len)) return 0;
            return complete();
        }
    }
    return kvorcoord::skipAtEnd(fi, report ? errf : nullptr, report, lines, 1);
}

// Reads one record into ep. The header is checked first, then all atoms are created at once so
// that a neighbour further down the record can already be bonded to, and then each atom line fills
// in its atom and its bonds. Returns 0 on failure, with eof set only when there was no first line
// at all.
int TSreadCIFFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    int len = 0;
    PropAccess litref, symbol, label, charge, isotope, xy, bflags, grtext, racemat, btype, border;
    TSinitPacs(errf, &litref, &symbol, &label, &charge, &isotope, &xy, &bflags, &grtext, &racemat, &btype, &border,
               nullptr);
    // Attached ahead of the other properties because the second header line is appended to it
    // before the atom count is known.
    if (!TSattachProp(E_LITREF, ep, 0, errf, &litref)) return 0;
    PropAccess empties[5];
    char *l = TSgetFileLine(&len, fi);
    if (!l) {
        fi->status.eof = 1;
        return 0;
    }
    if (!kvorcoord::setEnsText(ep, E_NAME, trim(chomp(l)), errf)) return 0;
    if (!(l = TSgetFileLine(&len, fi))) return 0;
    std::string ref(unquoted(chomp(l)));
    if (!TSappendStringVector(C(ep), &litref, ref.c_str(), errf)) return 0;
    if (!(l = TSgetFileLine(&len, fi))) return 0;
    unsigned flag = 0;
    // Only 0 and 1 are accepted. The flag serves as a check of the layout and is not stored.
    if (sscanf(l, "%u", &flag) != 1 || flag >= 2) return syntaxError(fi, errf);
    if (!(l = TSgetFileLine(&len, fi))) return 0;
    unsigned long n = 0;
    // The count is bounded before it is cast to int and atoms are made for it. Zero is allowed and
    // gives a record without atoms.
    if (sscanf(l, "%lu", &n) != 1 || n > static_cast<unsigned long>(kMaxObjects)) return syntaxError(fi, errf);
    if (!TSattachProp(A_SYMBOL, ep, 1, errf, &symbol) || !TSattachProp(A_LABEL, ep, 1, errf, &label) ||
        !TSattachProp(A_NOM_CHARGE, ep, 1, errf, &charge) || !TSattachProp(A_ISOTOPE, ep, 1, errf, &isotope) ||
        !TSattachProp(A_XY, ep, 1, errf, &xy) || !TSattachProp(B_FLAGS, ep, 1, errf, &bflags) ||
        !TSattachProp(E_GRAPHICS_TEXT, ep, 0, errf, &grtext) || !TSattachProp(A_RACEMAT, ep, 1, errf, &racemat))
        return 0;
    /* the optional properties go again when no atom holds a value */
    empties[0] = isotope, empties[1] = grtext, empties[2] = litref, empties[3] = racemat, empties[4] = bflags;
    if (n > 0 && !TSaddAtomChain(static_cast<int>(n), ep, errf)) return 0;
    // Must follow the creation of the atoms: the array is what lets a neighbour number be turned
    // into an atom directly.
    if (!TScreateControlItemArray(&ep->a, errf)) return 0;
    // Numbers in the file start at 1 and the array at 0. The caller must have checked that k lies
    // between 1 and n.
    auto atomAt = [&](unsigned long k) { return reinterpret_cast<AtomP>(ep->a.array[k - 1]); };
    for (unsigned long i = 1; i <= n; ++i) {
        if (!(l = TSgetFileLine(&len, fi))) return finishRead(fi, ep, empties);
        char sym[8] = {0}, codes[64] = {0};
        long num = 0, iso = 0;
        int rac = 0;
        double q = 0;
        float x = 0, y = 0;
        unsigned long nb[kPlaces] = {0};
        // The starred conversions pass over the three integers after the number and the value
        // after y. They do not count in the result, so a full line gives 14: seven atom values,
        // six places and the code string.
        const int got = sscanf(l, "%6s%ld%*d%*d%*d%lf%ld%d%f%f%*f%lu%lu%lu%lu%lu%lu%63s", sym, &num, &q, &iso, &rac, &x,
                               &y, &nb[0], &nb[1], &nb[2], &nb[3], &nb[4], &nb[5], codes);
        if (got != 14) return syntaxError(fi, errf);
        std::string s(trim(sym));
        long chargeValue = static_cast<long>(q);
        // A sign as second character overrides the charge field and is cut from the symbol: "N+"
        // becomes symbol N with charge 1, whatever the field says. The sign is looked for at that
        // position only.
        if (s.size() >= 2 && (s[1] == '+' || s[1] == '-')) {
            chargeValue = s[1] == '+' ? 1 : -1;
            s.erase(1, 1);
        }
        AtomP ap = atomAt(i);
        kvorcoord::setShort(V(ap, symbol), std::string_view(s).substr(0, 8));
        // The label is the number written in the line, whereas neighbours are looked up by line
        // position. The bond logic below compares the two, so it relies on atoms numbered 1 to n
        // in order, as the writer numbers them.
        V(ap, label).l = static_cast<int32_t>(num);
        V(ap, charge).l = static_cast<int32_t>(chargeValue);
        V(ap, isotope).l = static_cast<int32_t>(iso);
        if (rac) V(ap, racemat).l = 1;
        V(ap, xy).fp = FPair{x, y};
        for (int p = 0; p < kPlaces; ++p) {
            const unsigned long k = nb[p];
            // A code string shorter than six letters is filled up with "*": "A*" says nothing
            // special about places three to six.
            const char code = p < static_cast<int>(strlen(codes)) ? codes[p] : '*';
            unsigned wedge = 0;
            // The letter is checked before the place is looked at, so an unknown letter fails the
            // record even at an empty place. "E" is accepted and treated like "*".
            switch (code) {
            case '*':
            case 'E':
            case 'e': break;
            case 'A':
            case 'a': wedge = kDashed; break;
            case 'B':
            case 'b': wedge = 1; break;
            default: return syntaxError(fi, errf);
            }
            // Zero marks an empty place. A number above n has no atom and must be refused before
            // atomAt is called with it.
            if (k == 0) continue;
            if (k > n) return syntaxError(fi, errf);
            AtomP other = atomAt(k);
            if (other == ap) continue;
            BondP bp = nullptr;
            if (static_cast<long>(k) > num) {
                /* each bond is read at its lower-numbered atom: a repeated place raises its order */
                bp = TSfindBond(ap, other, &btype, BTYPE_NORMAL);
                if (bp) {
                    // Places "2 2 3" in the line of atom 1 give a bond 1-2 that starts with order
                    // 1 and is raised to 2, and a single bond 1-3. The lines of atoms 2 and 3 name
                    // atom 1 again but change no order, as 1 is not above their own numbers.
                    V(bp, border).l += 1;
                } else {
                    AtomP a1 = ap, a2 = other;
                    bp = TSaddBond(&a1, &a2, BTYPE_NORMAL, 1, 0, errf, &btype, &border);
                    if (!bp) return 0;
                    ap = a1;
                }
            } else if (wedge) {
                // Seen from the higher-numbered atom the bond was already made at an earlier line.
                // It is only looked up, and only when there is a letter to record.
                bp = TSfindBond(ap, other, nullptr, 0);
            }
            if (bp && wedge) {
                // The atom whose line holds the letter is the narrow end. An "A" in the line of
                // atom 5 at the place of atom 2 gives low = false, so the flags become 4 | 64 =
                // 68.
                const bool low = V(ap, label).l < V(other, label).l;
                V(bp, bflags).u = (wedge == kDashed ? kDashed : 0) | (low ? kLowWedge : kHighWedge);
            }
        }
    }
    unsigned long m = 0;
    if (!(l = TSgetFileLine(&len, fi))) return finishRead(fi, ep, empties);
    if (!countLine(l, m)) return syntaxError(fi, errf);
    for (unsigned long k = 0; k < m; ++k) {
        if (!(l = TSgetFileLine(&len, fi))) return finishRead(fi, ep, empties);
        std::string t(trim(chomp(l)));
        // Blank text lines are dropped, so the property can hold fewer entries than the count
        // announced.
        if (!t.empty() && !TSappendStringVector(C(ep), &grtext, t.c_str(), errf)) return 0;
    }
    if (!(l = TSgetFileLine(&len, fi))) return finishRead(fi, ep, empties);
    unsigned long k = 0;
    if (!countLine(l, k)) return syntaxError(fi, errf);
    // The trailing block is counted but its content is not kept, and input that ends inside it
    // still leaves a complete record.
    for (unsigned long j = 0; j < k; ++j)
        if (!TSgetFileLine(&len, fi)) break;
    return finishRead(fi, ep, empties);
}

// Writes the ensemble that owns cp as one record. A first pass decides which atoms get a line,
// numbers them and marks the bonds to list. Only then is anything output, because an atom line may
// name neighbours that come later.
int TSwriteCIFFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control || !cp->control->father) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropAccess name, btype, element, label, symbol, charge, xy, order, bflags, isotope, racemat, litref, grtext;
    TSinitPacs(errf, &name, &btype, &element, &label, &symbol, &charge, &xy, &order, &bflags, &isotope, &racemat,
               &litref, &grtext, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)E_NAME, 0u, &name, (PropCode)B_TYPE, 0u, &btype, (PropCode)A_ELEMENT, 0u,
                     &element, (PropCode)A_LABEL, 0u, &label, (PropCode)A_SYMBOL, 0u, &symbol, (PropCode)A_NOM_CHARGE,
                     0u, &charge, (PropCode)A_XY, 0u, &xy, (PropCode)B_ORDER, 0u, &order, (PropCode)0))
        return 0;
    // The bit marks bonds that belong in the output. Between reserving and releasing it there is
    // no return: failures are carried in ok, so that the clean-up at the end is always reached.
    const int bit = TSreserveBitSlot(&ep->b, 0);
    if (bit < 0) return 0;
    const uint32_t mark = 1u << bit;
    const bool hasFlags = TSneedValid(B_FLAGS, ep, nullptr, &bflags) != 0;
    if (hasFlags) TScountFilledFilteredPropSlots(B_FLAGS, ep, &bflags, "bclassic", 0x8);
    const bool hasIso = TSneedValid(A_ISOTOPE, ep, nullptr, &isotope) != 0;
    const bool hasRac = TSneedValid(A_RACEMAT, ep, nullptr, &racemat) != 0;
    // Without valid bond flags every bond counts as plain, so no wedge letters are written and no
    // hydrogen is kept for a wedge.
    auto flagsOf = [&](ChemobjP b) -> uint32_t { return hasFlags ? V(b, bflags).u : 0u; };
    // The numbering loop tests the scope bit of each atom, so these bits have to be worked out
    // first unless they are already valid.
    if (!(element.ctl->propdesc[element.slot].status & PD_SCOPEVALID)) TSpacGetScopeBits(&element);
    /* numbering in the atoms' scratch fields, 0 for atoms left out */
    TSclearScratchFields(&ep->a);
    std::vector<ChemobjP> numbered;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        if (!(a->ok[element.slot] & FILTER_STATUS_SCOPE)) continue;
        AtomP ap = reinterpret_cast<AtomP>(a);
        // Numbers an atom once, in chain order from 1. Calling it again for a numbered atom
        // changes nothing, so the loop below may ask repeatedly.
        auto give = [&]() {
            if (a->scratch.l) return;
            numbered.push_back(a);
            a->scratch.l = static_cast<int32_t>(numbered.size());
        };
        // Heavy atoms, atoms without bonds and isotopically labelled hydrogens get a line at once.
        // Any other hydrogen gets one only if one of its normal bonds carries flags.
        if (V(a, element).l != 1 || ap->nabonds == 0 || (hasIso && V(a, isotope).l != 0)) give();
        for (int k = 0; k < ap->nabonds; ++k) {
            ChemobjP b = C(ap->bonds[k]);
            if (V(b, btype).l != BTYPE_NORMAL) continue;
            if (flagsOf(b)) give();
            if (a->scratch.l) b->bits |= mark;
        }
    }
    int satoms = 0, sbonds = 0;
    stereo_definition_info(ep, errf, &satoms, &sbonds);
    RecordCapture capture(fi);
    bool ok = capture.ok();
    PropValue *ref = nullptr;
    if (TSneedValid(E_LITREF, ep, nullptr, &litref) && V(ep, litref).zv.size > 0) ref = &V(ep, litref);
    const char *reftext = ref && ref->zv.elements[0] ? ref->zv.elements[0] : "(no reference)";
    ok = ok && TSoutputMulti(fi, 0, "%s\n", V(ep, name).s ? V(ep, name).s : "") && TSoutputMulti(fi, 0, "%s\n", reftext) &&
         TSoutputMulti(fi, 0, "%d\n", satoms + sbonds > 0 ? 1 : 0) &&
         TSoutputMulti(fi, 0, "%ld\n", static_cast<long>(numbered.size()));
    for (ChemobjP a : numbered) {
        if (!ok) break;
        AtomP ap = reinterpret_cast<AtomP>(a);
        long places[kPlaces] = {0};
        char codes[kPlaces + 1] = "******";
        int used = 0;
        // Places are limited to six in both loops. Whatever does not fit is left out of this
        // atom's line.
        for (int k = 0; k < ap->nabonds && used < kPlaces; ++k) {
            ChemobjP b = C(ap->bonds[k]);
            if (!(b->bits & mark)) continue;
            AtomP other = TSfindOtherBondAtom(reinterpret_cast<BondP>(b), ap);
            const long num = other ? C(other)->scratch.l : 0;
            const uint32_t f = flagsOf(b);
            char letter = '*';
            if (f & (kLowWedge | kHighWedge)) {
                const bool lower = a->scratch.l < num;
                if (((f & kLowWedge) && lower) || ((f & kHighWedge) && !lower && num))
                    letter = (f & (kDotted | kDashed)) ? 'A' : 'B';
            }
            // The order is expressed by repetition: a triple bond to atom 4 fills three places
            // with 4, each with the same letter. An order below 1 still takes one place.
            for (int o = 0; o < std::max(1, V(b, order).l) && used < kPlaces; ++o) {
                places[used] = num;
                codes[used] = letter;
                ++used;
            }
        }
        std::string sym = kvorcoord::shortText(V(a, symbol));
        const double q = static_cast<signed char>(V(a, charge).l);
        const long iso = hasIso ? V(a, isotope).l : 0;
        const long rac = hasRac && V(a, racemat).l == 1 ? 1 : 0;
        const FPair p = V(a, xy).fp;
        // Coordinates are rounded to whole numbers, so 12.6 is written as 13. The three zeros and
        // the 500 fill the fields that the reader passes over. The codes contain no blanks and so
        // read back as one word.
        ok = TSoutputMulti(fi, 0, "%-2.2s     %3ld %1ld %1ld %3ld %7.3f %3ld %1ld %4ld %4ld %4ld %3ld %3ld %3ld %3ld %3ld %3ld %s\n",
                           sym.c_str(), static_cast<long>(a->scratch.l), 0L, 0L, 0L, q, iso, rac,
                           std::lround(p.fp_x), std::lround(p.fp_y), 500L, places[0], places[1], places[2], places[3],
                           places[4], places[5], codes) != 0;
    }
    if (ok) {
        if (TSneedValid(E_GRAPHICS_TEXT, ep, nullptr, &grtext)) {
            const ZVec &z = V(ep, grtext).zv;
            ok = TSoutputMulti(fi, 0, "%lu\n", static_cast<unsigned long>(z.size)) != 0;
            for (uint32_t i = 0; ok && i < z.size; ++i)
                ok = TSoutputMulti(fi, 0, "%s\n", z.elements && z.elements[i] ? z.elements[i] : "") != 0;
        } else {
            // The block must be present even without text, since the reader expects a count line
            // here.
            ok = TSoutputMulti(fi, 0, "0\n") != 0;
        }
    }
    // Closes the record with an empty trailing block.
    ok = ok && TSoutputMulti(fi, 0, "0\n");
    // Done before ok is examined, so the bond bit and the scratch numbers are given back after a
    // failed output as well.
    TSinitBitSlot(&ep->b, bit, 0);
    TSreleaseBitSlot(&ep->b, bit);
    TSclearScratchFields(&ep->a);
    if (!ok) return 0;
    fi->status.rc++;
    return capture.commit(errf) ? 1 : 0;
}

}  // extern "C"
