// Connection tables of a structure generator: the atom count n, an n x n matrix with free electrons
// on the diagonal and bond orders elsewhere (entries separated by white space, ",", ":" or ";"),
// then one element symbol per line. Records follow each other.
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

// The bound is inclusive and checked before n serves as a size, so the cast to int for
// TSaddAtomChain and the 2 * n of the skip function stay far from overflow.
constexpr long kMaxAtoms = 20000;  // the matrix has n * n entries

// A line holding one integer and nothing else.
bool countLine(const char *l, long *n) {
    // The line goes through the same splitter as the matrix rows: "3" gives one token and can
    // pass, "0 1 0" gives three and fails.
    const std::vector<std::string> t = TSsplitNameList(std::string(chomp(l)).c_str());
    return t.size() == 1 && wholeLong(t[0], n);
}

// Hands on the result of TSerror, so a caller can report and leave in one return statement.
int syntax(FileInfo *fi, ErrorFuncP errf) { return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc)); }

}  // namespace

// Tests the shape of one record without building anything: the count, n rows of exactly n entries,
// then the first symbol. For n = 3 that takes five lines; the other symbols are not looked at.
KVOR_MODULE_EXPORT int TScheckMolgenFile(FileInfo *fi) {
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    long n = 0;
    if (!l || !countLine(l, &n) || n < 0 || n > kMaxAtoms) return 0;
    for (long i = 0; i < n; ++i) {
        l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        const std::vector<std::string> t = TSsplitNameList(std::string(chomp(l)).c_str());
        if (static_cast<long>(t.size()) != n) return 0;
        // The first character of each entry is enough here to turn away text; the reader parses
        // the whole number.
        for (const std::string &w : t)
            if (!isdigit(static_cast<unsigned char>(w[0])) && w[0] != '-' && w[0] != '+') return 0;
    }
    l = TSgetFileCheckLine(&len, fi);
    if (!l) return 0;
    const std::vector<std::string> t = TSsplitNameList(std::string(chomp(l)).c_str());
    return t.size() == 1 && TSdecodeAtomSymbol(t[0].c_str(), 0, nullptr, nullptr, nullptr, nullptr) ? 1 : 0;
}

// Works in two ways. If eor is still EOR_NOT, the position within the record is unknown and the
// next count line is searched for; otherwise the input stands at a count line, which tells how
// many lines to pass.
KVOR_MODULE_EXPORT int TSskipMolgenFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    int len = 0;
    bool lines = false, copying = true;
    if (fi->status.eor == EOR_NOT) {
        // after an interrupted record: up to the next count line
        while (char *l = TSgetFileLine(&len, fi)) {
            lines = true;
            long n;
            if (countLine(l, &n)) {
                // The count line found belongs to the next record, so it is put back for the next
                // read, while rc moves on past the broken record.
                if (!TSpushFileLine(l, fi, errf, len)) return 0;
                fi->status.rc++;
                fi->status.eor = EOR_ENS;
                return 1;
            }
        }
        return skipAtEnd(fi, errf, errlev, lines, 1);
    }
    char *l = TSgetFileLine(&len, fi);
    if (!l) return skipAtEnd(fi, errf, errlev, false, 1);
    lines = true;
    copying = copyLine(fcopy, l);
    long n = 0;
    if (!countLine(l, &n) || n < 0 || n > kMaxAtoms) n = 0;
    // After the count come n matrix rows and n symbol lines, so n = 3 leaves 6 lines to pass. An
    // unusable count was set to 0 above.
    const long more = n == 0 ? 1 : 2 * n;
    for (long i = 0; i < more; ++i) {
        l = TSgetFileLine(&len, fi);
        if (!l) return skipAtEnd(fi, errf, errlev, lines, 1);
        // A failed copy ends the copying only; the input must still reach the end of the record.
        if (copying) copying = copyLine(fcopy, l);
    }
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT int TSreadMolgenFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    // The end of the input before a record is no error: eof is set and 0 returned without a
    // message.
    if (!l) {
        fi->status.eof = 1;
        return 0;
    }
    long n = -1;
    if (!countLine(l, &n) || n < 0 || n > kMaxAtoms)
        return TSerror(errf, 41, n, fi->status.lc, static_cast<long>(fi->status.rc));
    if (n > 0) {
        PropAccess sym, free_, btype, order;
        TSinitPacs(errf, &sym, &free_, &btype, &order, nullptr);
        if (!TSaddAtomChain(static_cast<int>(n), ep, errf) ||
            !TSattachMultiProp(ep, errf, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_FREE_ELECTRONS, 0, &free_, (PropCode)0))
            return 0;
        std::vector<AtomP> list;
        // Rows and columns are numbered like the atom chain, so the list gives direct access to
        // atoms i and j.
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
        bool ended = false;
        for (long i = 0; i < n && !ended; ++i) {
            l = TSgetFileLine(&len, fi);
            if (!l) {
                ended = true;
                break;
            }
            const std::vector<std::string> t = TSsplitNameList(std::string(chomp(l)).c_str());
            if (static_cast<long>(t.size()) != n) return syntax(fi, errf);
            for (long j = 0; j < n; ++j) {
                long v = 0;
                if (!wholeLong(t[j], &v)) return syntax(fi, errf);
                // The matrix is symmetric, so bonds come from the upper triangle alone; entries
                // below the diagonal are parsed but make no second bond. With rows "0 1 0" and "1
                // 0 2", the first bonds atoms 1 and 2, the second atoms 2 and 3 with order 2.
                if (j == i) {
                    I(list[i], free_) = static_cast<int32_t>(v);
                } else if (j > i && v > 0) {
                    if (v > 4) return syntax(fi, errf);
                    AtomP a1 = list[i], a2 = list[j];
                    if (!TSaddBond(&a1, &a2, BTYPE_NORMAL, static_cast<int>(v), 0, errf, nullptr, nullptr)) return 0;
                    // TSaddBond gets the addresses of the pointers, so whatever they hold
                    // afterwards goes back into the list for later rows.
                    list[i] = a1;
                    list[j] = a2;
                }
            }
        }
        // Input that ends within the matrix or the symbols does not fail the record: the loops
        // stop and what was read so far is kept.
        for (long i = 0; i < n && !ended; ++i) {
            l = TSgetFileLine(&len, fi);
            if (!l) break;
            setShort(V(list[i], sym), trim(chomp(l)).substr(0, 8));
        }
    }
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

// Writes the whole ensemble that owns cp, found through its control block, whichever object was
// passed.
KVOR_MODULE_EXPORT int TSwriteMolgenFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    PropAccess norm, free_, btype, order, sym, type;
    TSinitPacs(errf, &norm, &free_, &btype, &order, &sym, &type, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)E_NORM_ATOMS, 0u, &norm, (PropCode)A_FREE_ELECTRONS, 0u, &free_, (PropCode)B_TYPE, 0u, &btype,
                     (PropCode)B_ORDER, 0u, &order, (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_TYPE, 0u, &type, (PropCode)0))
        return 0;
    // The selection below reads the scope bits of the free electron slot, so they must be worked
    // out first.
    if (!(free_.ctl->propdesc[free_.slot].status & PD_SCOPEVALID)) TSpacGetScopeBits(&free_);
    std::vector<ChemobjP> atoms;
    // An atom is left out only if it has a status entry for this slot and the scope bit there is
    // clear.
    for (ChemobjP a = ep->a.first; a; a = a->next)
        if (!a->ok || free_.slot >= a->pvslot_alloc || (a->ok[free_.slot] & FILTER_STATUS_SCOPE)) atoms.push_back(a);
    long lines = 0;
    if (!writeLine(fi, errf, "%3ld", static_cast<long>(I(ep, norm)))) return 0;
    ++lines;
    for (ChemobjP a : atoms) {
        std::string row;
        char buf[32];
        // Each bond is looked up from both ends, which fills both triangles; pairs without a
        // normal bond get 0.
        for (ChemobjP b : atoms) {
            long v = 0;
            if (a == b) {
                v = I(a, free_);
            } else if (BondP bp = TSfindBond(reinterpret_cast<AtomP>(a), reinterpret_cast<AtomP>(b), &btype, BTYPE_NORMAL)) {
                v = I(bp, order);
            }
            snprintf(buf, sizeof buf, " %ld", v);
            row += buf;
        }
        if (!writeLine(fi, errf, "%s", row.c_str())) return 0;
        ++lines;
    }
    for (ChemobjP a : atoms) {
        if (I(a, type) != ATYPE_NORMAL) continue;
        // The format pads and cuts to two columns: "C" becomes " C".
        if (!writeLine(fi, errf, "%2.2s", shortText(V(a, sym)).c_str())) return 0;
        ++lines;
    }
    // Both counters move only after the last line is out, so a failed write leaves them without
    // this record.
    fi->status.lc += lines;
    fi->status.rc++;
    return 1;
}

KVOR_MODULE_EXPORT FileTab molgen_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Molgen", "1.2", 885772800, 100, "`MOLGEN' connection table file format extension"),
    .official = const_cast<char *>("F_MOLGEN"),
    .recog = const_cast<char *>("molgen,bayreuth"),
    .mimetype = const_cast<char *>("chemical/x-molgen"),
    .suftyp = {{const_cast<char *>("gen"), FILE_MOLECULE}, {const_cast<char *>("mg"), FILE_MOLECULE}},
    .skip_function = TSskipMolgenFile,
    .read_record_function = TSreadMolgenFile,
    .write_record_function = TSwriteMolgenFile,
    .check_function = TScheckMolgenFile,
};
