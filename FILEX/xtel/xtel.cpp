// XTEL plot files: a "CARTESIAN" header with the atom and bond counts and a title, one line per
// atom with a label, Cartesian coordinates and the atomic number, "ENDATOMS", one line per bond
// naming two atoms by position, and "ENDBONDS". Records follow each other; all bonds are single.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/fmtmodule.h"

using namespace kvorcoord;

namespace {

// Upper limit for both counts in a header. It keeps them well inside the range of int, to which
// the atom count is narrowed later.
constexpr long kMaxCount = 10000000;

// Compares only the start of the line, without regard to case. Null is accepted and gives false,
// so the result of a line read can be passed in directly even at the end of the input.
bool startsNoCase(const char *l, const char *word) { return l && strncasecmp(l, word, strlen(word)) == 0; }

// Atoms made for an XTEL plot read from a stream, whose size is unknown.
constexpr long kStreamAtoms = 100000;

// A header line: at least 30 characters with the line end, "CARTESIAN", two counts from column 10.
bool header(const char *l, int len, long *n, long *m) {
    // The length test covers the title column too, and it comes before any parsing. The scan then
    // starts at offset 9, right after the 9 letters of "CARTESIAN". The two outputs are set only
    // when the whole line is accepted.
    if (!l || len < 30 || !startsNoCase(l, "CARTESIAN")) return false;
    long a = 0, b = 0;
    if (sscanf(l + 9, "%ld%ld", &a, &b) != 2 || a < 0 || b < 0 || a > kMaxCount || b > kMaxCount) return false;
    *n = a;
    *m = b;
    return true;
}



}  // namespace

// Follows the first record through to its end marker, since the header alone would be weak
// evidence. A missing line, a wrong count or a misplaced marker rejects the file.
KVOR_MODULE_EXPORT int TScheckXTELFile(FileInfo *fi) {
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    long n = 0, m = 0;
    if (!header(l, len, &n, &m)) return 0;
    for (long i = 0; i < n; ++i) {
        double x, y, z;
        int el;
        l = TSgetFileCheckLine(&len, fi);
        // More than 44 bytes are required, line end included. The writer's fields add up to 10 + 1
        // + 9 + 1 + 9 + 1 + 9 + 1 + 3 = 44 characters, and the line end takes them past the limit.
        if (!l || len <= 44 || sscanf(l + 9, "%lf%lf%lf%d", &x, &y, &z, &el) != 4) return 0;
    }
    if (!startsNoCase(TSgetFileCheckLine(&len, fi), "ENDATOMS")) return 0;
    for (long i = 0; i < m; ++i) {
        int a = 0, b = 0;
        l = TSgetFileCheckLine(&len, fi);
        if (!l || sscanf(l, "%d%d", &a, &b) != 2) return 0;
    }
    if (!startsNoCase(TSgetFileCheckLine(&len, fi), "ENDBONDS")) return 0;
    fi->fsubtype = FILE_MOLECULE_3D;
    return 1;
}

// Looks for the end marker alone and does not check the lines before it, so a record with bad atom
// lines can still be skipped.
KVOR_MODULE_EXPORT int TSskipXTELFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    if (!fi) return 0;
    int len = 0;
    bool lines = false, copying = true;
    while (char *l = TSgetFileLine(&len, fi)) {
        lines = true;
        // After a failed copy no more lines are written, but reading goes on so that the input
        // still ends up behind the record.
        if (copying) copying = copyLine(fcopy, l);
        if (startsNoCase(l, "ENDBONDS")) {
            fi->status.rc++;
            fi->status.eor = EOR_ENS;
            fi->status.error = 0;
            return 1;
        }
    }
    // The input ended without "ENDBONDS"; whether any line was seen is passed on, to tell a cut
    // record from a plain end of file.
    return skipAtEnd(fi, errf, errlev, lines, 1);
}

KVOR_MODULE_EXPORT int TSreadXTELFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    // No line at all is the normal end of a file of several records and is not reported as an
    // error.
    if (!l) {
        fi->status.eof = 1;
        return 0;
    }
    long n = 0, m = 0;
    if (!header(l, len, &n, &m)) return syntaxError(fi, errf);
    const std::string_view line = chomp(l);
    // The title starts at column 30. The size is tested first because substr throws when its start
    // lies beyond the end, which can happen with a header of just the minimum length.
    if (!setEnsText(ep, E_NAME, line.size() > 30 ? trim(line.substr(30)) : std::string_view(), errf)) return 0;
    // Each atom takes a line of more than 44 bytes: no more atoms are made than the file can hold
    // (a stream, whose size is unknown, holds at most kStreamAtoms), so a forged count allocates nothing.
    const long room = fi->startlength > 0 ? fi->startlength / 45 + 1 : kStreamAtoms;
    // With a file of 9000 bytes room is 9000 / 45 + 1 = 201, so a header claiming 5000000 atoms
    // makes 201.
    const long made = std::min(n, room);
    PropAccess elem, text, xyz, btype, border;
    TSinitPacs(errf, &elem, &text, &xyz, &btype, &border, nullptr);
    if ((made && !TSaddAtomChain(static_cast<int>(made), ep, errf)) ||
        !TSattachMultiProp(ep, errf, (PropCode)A_ELEMENT, 0, &elem, (PropCode)A_TEXTLABEL, 0, &text, (PropCode)A_XYZ, 0,
                           &xyz, (PropCode)0))
        return 0;
    // Each part in turn; the input may end anywhere, and what was read stays.
    ChemobjP atom = ep->a.first;
    // The count is tested before a line is fetched, so the line after the last atom is not
    // consumed. After the loop a null l means that the input ended early; with a count of 0, l is
    // still the header line.
    for (long i = 0; i < n && (l = TSgetFileLine(&len, fi)) != nullptr; ++i, atom = atom->next) {
        // Room for the 12 characters the scan accepts and the terminating null; the two numbers
        // must be changed together.
        char label[13] = {0};
        float x, y, z;
        long el;
        // The atom pointer runs out when there are more atom lines than atoms were made for, and
        // that is treated as a syntax error.
        if (len <= 44 || sscanf(l, "%12s%f%f%f%ld", label, &x, &y, &z, &el) != 5 || !atom)
            return syntaxError(fi, errf);
        PropValue v{};
        v.s = label;
        TSreplaceCompoundField(&text, atom, "label", &v, 0);
        if (!setXYZ(reinterpret_cast<AtomP>(atom), xyz, x, y, z, errf)) return 0;
        I(atom, elem) = static_cast<int32_t>(el);
    }
    // Each further part is entered only while lines keep coming. An input that stops between parts
    // still gives a record, but a wrong line in place of a marker does not.
    if (l && (l = TSgetFileLine(&len, fi)) != nullptr) {
        if (!startsNoCase(l, "ENDATOMS")) return syntaxError(fi, errf);
        for (long i = 0; i < m && (l = TSgetFileLine(&len, fi)) != nullptr; ++i) {
            int a = 0, b = 0;
            if (sscanf(l, "%d%d", &a, &b) != 2) return syntaxError(fi, errf);
            // positions count from 1, the list from 0
            AtomP a1 = a > 0 ? reinterpret_cast<AtomP>(TSfindListObject(&ep->a, a - 1)) : nullptr;
            AtomP a2 = b > 0 ? reinterpret_cast<AtomP>(TSfindListObject(&ep->a, b - 1)) : nullptr;
            // Refuses positions below 1 or past the last atom as well as a bond from an atom to
            // itself. With 3 atoms, "1 4" and "2 2" both end here.
            if (!a1 || !a2 || a1 == a2) return TSerror(errf, 46, a, b, static_cast<long>(fi->status.rc));
            if (!TSaddBond(&a1, &a2, BTYPE_NORMAL, 1, 0, errf, &btype, &border)) return 0;
        }
        if (l && (l = TSgetFileLine(&len, fi)) != nullptr) {
            if (!startsNoCase(l, "ENDBONDS")) return syntaxError(fi, errf);
        }
    }
    TSsetEnsPropsValid(ep);
    // Connectivity is worked out after the last bond has been added, and not at all for a record
    // with a count of 0 atoms.
    if (n) TSgetConnectivity(ep, 1, errf);
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT int TSwriteXTELFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    PropAccess atype, btype, elem, sym, xyz, name, text;
    TSinitPacs(errf, &atype, &btype, &elem, &sym, &xyz, &name, &text, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &atype, (PropCode)B_TYPE, 0u, &btype, (PropCode)A_ELEMENT, 0u, &elem,
                     (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_XYZ, 0u, &xyz, (PropCode)0))
        return 0;
    const bool hasname = TSneedValid(E_NAME, ep, nullptr, &name) != 0;
    const bool hastext = TSneedValid(A_TEXTLABEL, ep, nullptr, &text) != 0;
    TSclearScratchFields(&ep->a);
    std::vector<ChemobjP> atoms;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        if (I(a, atype) != ATYPE_NORMAL) continue;
        atoms.push_back(a);
        // Written atoms are numbered from 1, so the 0 left by the clearing marks an atom that is
        // not written. If the second of three atoms is skipped, the third gets number 2.
        a->scratch.l = static_cast<int32_t>(atoms.size());
    }
    // The bonds are gathered before anything is written because the header, which comes first,
    // states how many there are.
    std::vector<std::pair<long, long>> bonds;
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        auto *bp = reinterpret_cast<BondP>(b);
        if (I(b, btype) != BTYPE_NORMAL || bp->nbatoms < 2 || !bp->atoms[0] || !bp->atoms[1]) continue;
        const long n1 = reinterpret_cast<ChemobjP>(bp->atoms[0])->scratch.l;
        const long n2 = reinterpret_cast<ChemobjP>(bp->atoms[1])->scratch.l;
        // A bond to an atom that was left out has no position to refer to and is dropped, so the
        // count in the header agrees with the lines below.
        if (n1 && n2) bonds.emplace_back(n1, n2);
    }
    std::string title = hasname && V(ep, name).s && *V(ep, name).s ? V(ep, name).s : "???";
    std::replace(title.begin(), title.end(), '\n', ' ');
    if (!writeLine(fi, errf, "CARTESIAN      %5ld     %5ld %s", static_cast<long>(atoms.size()),
                   static_cast<long>(bonds.size()), title.c_str()))
        return 0;
    for (ChemobjP a : atoms) {
        std::string label;
        if (hastext) {
            const char *t = compoundText(text, a, "label");
            if (t) label = t;
        } else {
            label = shortText(V(a, sym));
        }
        // The reader takes the label up to the first white space, so "C 1" would push "1" into the
        // first coordinate. It is written as "C_1".
        std::replace_if(label.begin(), label.end(), [](char c) { return isspace(static_cast<unsigned char>(c)); }, '_');
        // Covers atoms whose label entry is missing or empty. Without some text here the first
        // coordinate would be read as the label.
        if (label.empty()) label = shortText(V(a, sym));
        const FVec &c = V(a, xyz).fv;
        double x[3] = {0, 0, 0};
        // Coordinates the atom does not have are written as 0, which keeps the number of fields on
        // the line constant.
        for (uint32_t k = 0; k < 3 && k < c.size && c.elements; ++k) x[k] = c.elements[k];
        if (!writeLine(fi, errf, "%-10s %9.5f %9.5f %9.5f %3d", label.c_str(), x[0], x[1], x[2], I(a, elem))) return 0;
    }
    if (!writeLine(fi, errf, "ENDATOMS")) return 0;
    for (const auto &[a, b] : bonds)
        if (!writeLine(fi, errf, "%4ld%4ld", a, b)) return 0;
    return writeLine(fi, errf, "ENDBONDS") ? 1 : 0;
}

KVOR_MODULE_EXPORT FileTab xtel_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("XTEL", "1.1", 885772800, 114, "`XTEL' file format extension"),
    .official = const_cast<char *>("F_XTEL"),
    .recog = const_cast<char *>("xtel,xtelplot"),
    .mimetype = const_cast<char *>("chemical/x-xtel"),
    .suftyp = {{const_cast<char *>("xtel"), FILE_MOLECULE}, {const_cast<char *>("xte"), FILE_MOLECULE}},
    .skip_function = TSskipXTELFile,
    .read_record_function = TSreadXTELFile,
    .write_record_function = TSwriteXTELFile,
    .check_function = TScheckXTELFile,
    .flags = FFLAG_NEED3D,
};
