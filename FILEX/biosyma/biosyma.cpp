// Coordinate archive files of the BIOSYM modelling programs, version 3: a header line, a date
// line, then one line per atom with its name, coordinates, residue name and number, force-field
// type, element symbol and charge; "end" lines close each molecule and the file. The whole file is
// one record; bonds are perceived from the coordinates.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "io/fmtmodule.h"

using namespace kvorcoord;

namespace {

// Used by the check, the reader and the writer alike, so a change here alters what is accepted as
// well as what is written.
constexpr const char *kHeader = "!BIOSYM archive 3";

// substr stops at the end of s, so a line shorter than p compares unequal instead of running over.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }


}  // namespace

// Decides on one line. The subtype is set after the match, so a rejected file leaves fi->fsubtype
// as it was.
KVOR_MODULE_EXPORT int TScheckBIOSYMAFile(FileInfo *fi) {
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    if (!l || !startsWith(l, kHeader)) return 0;
    fi->fsubtype = FILE_MOLECULE_3D;
    return 1;
}

KVOR_MODULE_EXPORT int TSskipBIOSYMAFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    return skipToEnd(fi, errf, errlev, fcopy);
}

// Reads all lines into the one ensemble ep. Atoms count from the first "!DATE " line on; what
// stands between header and date is passed over. Record count and end-of-record state are set
// after the last line, so an early return of 0 leaves them untouched.
KVOR_MODULE_EXPORT int TSreadBIOSYMAFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    if (!l) {
        fi->status.eof = 1;
        return 0;
    }
    if (!startsWith(l, kHeader)) return syntaxError(fi, errf);
    PropAccess sym, xyz, res, hist;
    TSinitPacs(errf, &sym, &xyz, &res, &hist, nullptr);
    bool dated = false, attached = false;
    while ((l = TSgetFileLine(&len, fi)) != nullptr) {
        if (startsWith(l, "!DATE ")) {
            long t = 0;
            TSdecodeTime(std::string(trim(chomp(l + 6))).c_str(), &t);
            // The returned count includes the new entry, so its slot is n - 1. The size test keeps
            // the store inside the date vector if that is shorter than the history.
            const int n = TSenlargeHistory(ep, &hist, errf);
            if (!n) return 0;
            const int f = TSgetNamedFieldIndex(hist.ps, "date");
            PropValue &v = V(ep, hist);
            if (f >= 0 && v.c.fields && v.c.fields[f].iv.size >= static_cast<uint32_t>(n))
                v.c.fields[f].iv.elements[n - 1] = static_cast<int32_t>(t);
            dated = true;
            continue;
        }
        // An "end" line is passed over and does not stop the loop, so atoms of later molecules
        // join the same ensemble.
        if (!dated || !strlazycmp(l, "end")) continue;
        // Each buffer is one larger than its width in the sscanf format below (8, 10 and 2), for
        // the closing null. Change both together.
        char name[9] = {0}, group[11] = {0}, element[3] = {0};
        float x = 0, y = 0, z = 0;
        int index = 0;
        // "%*s" steps over the force-field type and is not counted, hence 7 for eight words: "C1 0
        // 1.5 0 ALA 3 c3 C -0.1" gives C1, three coordinates, ALA, 3 and C. The charge is not
        // read, and a title line that does not fit the pattern is passed over.
        if (sscanf(l, "%8s%f%f%f%10s%d%*s%2s", name, &x, &y, &z, group, &index, element) != 7) continue;
        // The properties are attached once, when the first atom line turns up; the flag also tells
        // the end of the function whether there are atoms to bond.
        if (!attached) {
            if (!TSattachMultiProp(ep, errf, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_XYZ, 0, &xyz, (PropCode)A_RESIDUE, 0,
                                   &res, (PropCode)0))
                return 0;
            attached = true;
        }
        if (!TSaddAtomChain(1, ep, errf)) return 0;
        ChemobjP atom = ep->a.last;
        setShort(V(atom, sym), element);
        PropValue text{};
        text.s = name;
        TSreplaceCompoundField(&res, atom, "atomtag", &text, 0);
        text.s = group;
        TSreplaceCompoundField(&res, atom, "grouptag", &text, 0);
        PropValue number{};
        number.l = index;
        TSreplaceCompoundField(&res, atom, "groupindex", &number, 0);
        if (!setXYZ(reinterpret_cast<AtomP>(atom), xyz, x, y, z, errf)) return 0;
    }
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    TSsetEnsPropsValid(ep);
    // Without atoms there is nothing to connect, and the read still counts as a success.
    if (!attached) return 1;
    TSlockPropInPac(&res);
    return TSgetConnectivity(ep, 0, errf);
}

// cp serves to find its ensemble through control->father; the atoms of that whole ensemble are
// written, whichever object was passed.
KVOR_MODULE_EXPORT int TSwriteBIOSYMAFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    PropAccess sym, xyz, type, res;
    TSinitPacs(errf, &sym, &xyz, &type, &res, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_XYZ, (unsigned)PCF_MAGICFILTER, &xyz,
                     (PropCode)A_TYPE, 0u, &type, (PropCode)0))
        return 0;
    // Residue data is optional: without it the names, residue names and numbers below fall back to
    // defaults, whereas a failure of the properties above ends the write.
    const bool hasres = TSneedValid(A_RESIDUE, ep, nullptr, &res) != 0;
    char date[64];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%a %b %e %T %Y", &local);
    if (!writeLine(fi, errf, "%s", kHeader) || !writeLine(fi, errf, "!DATE %s", date)) return 0;
    long position = 0;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        // Counted before the filter, so a generated name gives the place in the atom chain: if the
        // second of three carbons is left out, the names are C1 and C3.
        ++position;
        float c[3];
        if (I(a, type) != ATYPE_NORMAL || !getXYZ(reinterpret_cast<AtomP>(a), xyz, c)) continue;
        std::string symbol = shortText(V(a, sym));
        // The symbol is cut at its first white space because it must stay one word in its column.
        const size_t cut = symbol.find_first_of(kWhite);
        if (cut != std::string::npos) symbol.resize(cut);
        const char *tag = hasres ? compoundText(res, a, "atomtag") : nullptr;
        const char *group = hasres ? compoundText(res, a, "grouptag") : nullptr;
        long index = 1;
        if (hasres) {
            const int f = TSgetNamedFieldIndex(res.ps, "groupindex");
            if (f >= 0 && V(a, res).c.fields) index = V(a, res).c.fields[f].l;
        }
        // Every column holds a word, so that the file reads back: an atom without a name is named
        // by its symbol and position, a missing residue name and force-field type are placeholders.
        std::string atomName = tag && *tag ? tag : symbol + std::to_string(position);
        std::string groupName = group && *group ? group : "XXXX";
        // White space inside a name would split it into two words and shift the later columns for
        // the reader; "N A" becomes "N_A".
        for (std::string *w : {&atomName, &groupName})
            for (char &ch : *w)
                if (isspace(static_cast<unsigned char>(ch))) ch = '_';
        // The widths are minimums. A longer name pushes the rest of the line to the right, and the
        // blanks in the format still part the words.
        if (!writeLine(fi, errf, "%-5s %14.9f %14.9f %14.9f %-4s %-6ld %-7s %-2s %6.3f", atomName.c_str(), c[0], c[1],
                       c[2], groupName.c_str(), index, "?", symbol.c_str(), 0.0))
            return 0;
    }
    if (!writeLine(fi, errf, "end") || !writeLine(fi, errf, "end")) return 0;
    fi->status.rc++;
    return 1;
}

// Designated initialisers have to follow the order in which FileTab declares its members, so keep
// the sequence when adding one.
KVOR_MODULE_EXPORT FileTab biosyma_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("BIOSYMA", "1.2", 892512000, 112, "Biosym archive v3"),
    .official = const_cast<char *>("F_BIOSYMA"),
    .recog = const_cast<char *>("biosyma,bsa,biosym"),
    .mimetype = const_cast<char *>("chemical/x-biosym-archive"),
    .suftyp = {{const_cast<char *>("bsa"), FILE_MOLECULE}, {const_cast<char *>("bio"), FILE_MOLECULE}},
    .skip_function = TSskipBIOSYMAFile,
    .read_record_function = TSreadBIOSYMAFile,
    .write_record_function = TSwriteBIOSYMAFile,
    .check_function = TScheckBIOSYMAFile,
    .flags = FFLAG_NEED3D,
};
