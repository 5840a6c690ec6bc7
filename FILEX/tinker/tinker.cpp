// The Tinker XYZ format of the Tinker molecular modelling package: a line with the atom count and
// a title, then one line per atom with its serial number, name, Cartesian coordinates, force-field
// atom type and the serial numbers of the atoms bonded to it. A file may hold several records one
// after the other. Bond orders are not stored: they are perceived from the structure after reading.
// The force-field type of an atom is kept as its A_FFTYPE value when that definition exists and is
// written back from it (0 without).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvor.h"

namespace {

// Reads, writes, recognises and skips records of counted atom lines. headerCount and atomLine turn
// text into plain values, and the reader parses a whole record into AtomLine entries before it
// touches the ensemble, so a malformed line leaves no partial structure. Atoms, symbols and
// coordinates come next, then bonds, since a bond may name an atom further down, and finally
// connectivity perception. The writer takes the opposite path, from ensemble properties to text
// with fresh serials. Progress is shared through fi->status, whose record counter and
// end-of-record mark are advanced only once a record is complete.
constexpr long kMaxAtoms = 10000000;

// One parsed line, held until the whole record is known. The bonded entries are serials as written
// in the file, not indexes; the reader resolves them through its serial map.
struct AtomLine {
    long serial = 0;
    std::string name;
    double xyz[3] = {0, 0, 0};
    long type = 0;
    std::vector<long> bonded;
};

// The count of a header line: a non-negative integer first, anything after it the title.
bool headerCount(const char *line, long *n, std::string *title) {
    const char *p = line;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    char *end = nullptr;
    long v = strtol(p, &end, 10);
    // An overflowing number comes back from strtol as LONG_MAX and fails the upper limit, which
    // also bounds the reader's allocation. The number must end at white space or the end of the
    // line, so "3 water" passes with 3 while "3.5 water" stops at the point and is refused.
    if (v < 0 || v > kMaxAtoms || (*end && !isspace(static_cast<unsigned char>(*end)))) return false;
    *n = v;
    if (title) {
        std::string t = end;
        size_t a = t.find_first_not_of(" \t\r\n");
        size_t b = t.find_last_not_of(" \t\r\n");
        *title = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    }
    return true;
}

// An atom line: serial, name, three coordinates, type, bonded serials.
bool atomLine(const char *line, AtomLine &a) {
    const char *p = line;
    char *end = nullptr;
    a.serial = strtol(p, &end, 10);
    if (end == p || a.serial <= 0) return false;
    p = end;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    const char *name = p;
    while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
    // A name has one to eight characters; a longer word makes the whole line invalid.
    if (p == name || p - name > 8) return false;
    a.name.assign(name, static_cast<size_t>(p - name));
    for (double &c : a.xyz) {
        c = strtod(p, &end);
        if (end == p) return false;
        p = end;
    }
    a.type = strtol(p, &end, 10);
    if (end == p) return false;
    p = end;
    a.bonded.clear();
    // Reads serials until strtol consumes nothing, so an atom without bonds is valid. The final
    // check then demands that only white space is left: "2 3" gives two entries, while "2 3x"
    // stops at the x and fails.
    for (;;) {
        long s = strtol(p, &end, 10);
        if (end == p) break;
        if (s <= 0) return false;
        a.bonded.push_back(s);
        p = end;
    }
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    return *p == '\0';
}

// The element symbol of an atom name: its leading letters, the second kept only when the pair is
// an element ("CA" of a force field is a carbon, "Cl" chlorine).
std::string elementOf(const std::string &name) {
    std::string letters;
    for (char c : name) {
        if (!isalpha(static_cast<unsigned char>(c))) break;
        letters += c;
    }
    if (letters.size() >= 2) {
        std::string two = letters.substr(0, 2);
        two[0] = static_cast<char>(toupper(two[0]));
        two[1] = static_cast<char>(tolower(two[1]));
        // The second letter has to be lower case in the name itself, because the copy in two has
        // already been normalised. "Cl" therefore stays "Cl", while "CA" and "CL" both fall
        // through to "C".
        if (TSdecodeAtomSymbol(two.c_str(), 0, nullptr, nullptr, nullptr, nullptr) && islower(static_cast<unsigned char>(letters[1])))
            return two;
    }
    if (letters.empty()) return name;
    return std::string(1, static_cast<char>(toupper(letters[0])));
}

// Returns null unless the definition is an integer property of atoms, since the callers access its
// slot through the integer member l.
PropStaticP typeDefinition() {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("A_FFTYPE"), 0);
    return ps && ps->pattach == P_ATOM && ps->pvtype == P_INT ? ps : nullptr;
}

// The access record must already have been filled by an attach or need call, as its slot is used
// unchecked.
PropValue &value(void *obj, const PropAccess &pac) { return reinterpret_cast<ChemobjP>(obj)->pval[pac.slot]; }

bool writeText(FileInfo *fi, ErrorFuncP errf, const std::string &line) {
    return TSwriteFileLine((line + "\n").c_str(), fi, 0, errf) != 0;
}

}  // namespace

// Stricter than the reader: the header must be the first line, with at least one atom, and the
// first atom must have serial 1.
KVOR_MODULE_EXPORT int TScheckTinkerFile(FileInfo *fi) {
    int len = 0;
    char *l = TSgetFileCheckLine(&len, fi);
    long n = 0;
    if (!l || !headerCount(l, &n, nullptr) || n < 1) return 0;
    l = TSgetFileCheckLine(&len, fi);
    AtomLine a;
    if (!l || !atomLine(l, a) || a.serial != 1) return 0;
    fi->fsubtype = FILE_MOLECULE_3D;
    return 1;
}

KVOR_MODULE_EXPORT int TSskipTinkerFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    // after a failed read: pass over lines up to the next header
    if (fi->status.eor == EOR_NOT) {
        long n = 0;
        while (l && !headerCount(l, &n, nullptr)) l = TSgetFileLine(&len, fi);
        // The header just found is pushed back because the next read has to start with it.
        if (l && !TSpushFileLine(l, fi, errf, len)) return 0;
        if (!l) {
            if (errlev) TSerror(errf, 26);
            return 0;
        }
        fi->status.eor = EOR_ENS;
        fi->status.rc++;
        return 1;
    }
    long n = 0;
    if (!l) {
        if (errlev) TSerror(errf, 26);
        return 0;
    }
    if (fcopy) TSwriteFileLine(l, fcopy, 0, errf);
    if (!headerCount(l, &n, nullptr)) return errlev ? TSerror(errf, 29, fi->status.lc, static_cast<long>(fi->status.rc)) : 0;
    // Atom lines are only counted off, not parsed, so a malformed one does not stop the skip;
    // running out of lines does.
    for (long i = 0; i < n; ++i) {
        l = TSgetFileLine(&len, fi);
        if (!l) return errlev ? TSerror(errf, 29, fi->status.lc, static_cast<long>(fi->status.rc)) : 0;
        if (fcopy) TSwriteFileLine(l, fcopy, 0, errf);
    }
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    return 1;
}

KVOR_MODULE_EXPORT int TSreadTinkerFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    while (l && !strnonempty(l)) l = TSgetFileLine(&len, fi);
    if (!l) {
        // Running out of input before a header is marked as end of file and raises no error, which
        // tells it apart from a bad record.
        fi->status.eof = 1;
        return 0;
    }
    long n = 0;
    std::string title;
    if (!headerCount(l, &n, &title)) return TSerror(errf, 41, n, fi->status.lc, static_cast<long>(fi->status.rc));
    std::vector<AtomLine> atoms(static_cast<size_t>(n));
    std::unordered_map<long, size_t> bySerial;
    for (long i = 0; i < n; ++i) {
        l = TSgetFileLine(&len, fi);
        // Serials may have gaps or be out of order, but emplace refuses a repeated one, as bonds
        // could not be resolved unambiguously.
        if (!l || !atomLine(l, atoms[i]) || !bySerial.emplace(atoms[i].serial, i).second)
            return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
    }
    PropAccess name, sym, xyz, fftype, btype, border;
    TSinitPacs(errf, &name, &sym, &xyz, &fftype, &btype, &border, nullptr);
    if (!TSattachProp(E_NAME, ep, 0, errf, &name)) return 0;
    // The slot owns its string, so the old one is released before the copy of the title replaces
    // it.
    free(value(ep, name).s);
    value(ep, name).s = strdup(title.c_str());
    std::vector<AtomP> list;
    if (n > 0) {
        PropStaticP typeps = typeDefinition();
        if (!TSaddAtomChain(static_cast<int>(n), ep, errf) || !TSattachProp(A_SYMBOL, ep, 0, errf, &sym) ||
            !TSattachProp(A_XYZ, ep, 1, errf, &xyz) || (typeps && !TSattachPropPS(typeps, ep, 0, errf, &fftype)))
            return 0;
        // read coordinates stay when the bond perception below changes what they depend on
        TSlockPropInPac(&xyz);
        // Chain order matches file order, so list[i] belongs to atoms[i]; this relies on the
        // ensemble having no atoms beforehand.
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) list.push_back(reinterpret_cast<AtomP>(cp));
        for (size_t i = 0; i < list.size(); ++i) {
            const AtomLine &a = atoms[i];
            PropValue &s = value(list[i], sym);
            memset(s.ss, 0, sizeof s.ss);
            std::string e = elementOf(a.name);
            memcpy(s.ss, e.c_str(), std::min(e.size(), sizeof s.ss));
            PropValue &c = value(list[i], xyz);
            if (c.fv.size != 3 && !TSresizePropArray(&c, 3, P_FVEC, errf)) return 0;
            for (int k = 0; k < 3; ++k) c.fv.elements[k] = static_cast<float>(a.xyz[k]);
            if (typeps) value(list[i], fftype).l = static_cast<int32_t>(a.type);
        }
        if (!TSattachProp(B_TYPE, ep, 1, errf, &btype) || !TSattachProp(B_ORDER, ep, 1, errf, &border)) return 0;
        for (size_t i = 0; i < atoms.size(); ++i) {
            for (long s : atoms[i].bonded) {
                auto to = bySerial.find(s);
                if (to == bySerial.end()) return TSerror(errf, 45, s, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
                // With atoms 1 and 2 listing each other, index 0 finds index 1 and makes the bond,
                // then index 1 finds index 0 and skips it. An atom listing itself is skipped too.
                if (to->second <= i) continue;  // each bond is listed at both of its atoms
                AtomP a1 = list[i], a2 = list[to->second];
                BondP bp = TSaddBond(&a1, &a2, BTYPE_NORMAL, 1, 0, errf, &btype, &border);
                // The atom pointers went in by address, so they are stored back for later bonds to
                // use whatever the call left in them.
                list[i] = a1;
                list[to->second] = a2;
                if (!bp) return 0;
            }
        }
    }
    fi->status.rc++;
    fi->status.eor = EOR_ENS;
    TSsetEnsPropsValid(ep);
    // A record with zero atoms is a valid, empty ensemble and has nothing to perceive.
    return n > 0 ? TSgetConnectivity(ep, 1, errf) : 1;
}

KVOR_MODULE_EXPORT int TSwriteTinkerFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    PropAccess name, elem, xyz, fftype;
    TSinitPacs(errf, &name, &elem, &xyz, &fftype, nullptr);
    if (!TSneed(E_NAME, ep, 0, errf, &name) || !TSneed(A_ELEMENT, ep, 0, errf, &elem) ||
        !TSneed(A_XYZ, ep, 0, errf, &xyz))
        return 0;
    PropStaticP typeps = typeDefinition();
    const bool types = typeps && TSneedValidPS(typeps, ep, nullptr, &fftype);
    std::unordered_map<ChemobjP, long> serial;
    long next = 0;
    // Atoms are renumbered from 1 in chain order, before any line is written, because a bond may
    // refer to a later atom. Afterwards next equals the atom count for the header.
    for (ChemobjP a = ep->a.first; a; a = a->next) serial[a] = ++next;
    const char *title = value(ep, name).s ? value(ep, name).s : "";
    char buf[256];
    // The buffer keeps 255 characters; with a count of up to six digits the prefix takes 8, so a
    // title is cut after 247.
    snprintf(buf, sizeof buf, "%6ld  %s", next, title);
    std::string header = buf;
    // A line break inside the title would split the header, and the remainder would be read as an
    // atom line.
    for (char &c : header)
        if (c == '\n' || c == '\r') c = ' ';
    if (!writeText(fi, errf, header)) return 0;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        auto *ap = reinterpret_cast<AtomP>(a);
        int z = value(a, elem).l;
        // The element table starts at hydrogen, so carbon, 6, is entry 5. Numbers outside 1 to 103
        // are written as "Xx".
        const char *symbol = z >= 1 && z <= 103 ? eldata[z - 1].symbol : "Xx";
        const FVec &c = value(a, xyz).fv;
        double x[3] = {0, 0, 0};
        // Components missing from the coordinate vector stay 0, which keeps the columns complete.
        for (uint32_t k = 0; k < 3 && k < c.size && c.elements; ++k) x[k] = c.elements[k];
        snprintf(buf, sizeof buf, "%6ld  %-3s%12.6f%12.6f%12.6f%6d", serial[a], symbol, x[0], x[1], x[2],
                 types ? value(a, fftype).l : 0);
        std::string line = buf;
        for (int b = 0; b < ap->nabonds; ++b) {
            BondP bp = ap->bonds[b];
            for (int k = 0; bp && k < bp->nbatoms; ++k) {
                auto *other = reinterpret_cast<ChemobjP>(bp->atoms[k]);
                // Leaves out the atom itself and partners without a serial, those outside this
                // ensemble's atom chain.
                if (other == a || !serial.count(other)) continue;
                snprintf(buf, sizeof buf, "%6ld", serial[other]);
                line += buf;
            }
        }
        if (!writeText(fi, errf, line)) return 0;
    }
    fi->status.rc++;
    return 1;
}

KVOR_MODULE_EXPORT FileTab tinker_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Tinker", "1.0", 1767225600, 0, "`Tinker XYZ' file format extension"),
    .official = const_cast<char *>("F_TINKER"),
    .recog = const_cast<char *>("tinker,txyz"),
    .mimetype = const_cast<char *>("chemical/x-tinker"),
    .suftyp = {{const_cast<char *>("txyz"), FILE_MOLECULE_3D}},
    .skip_function = TSskipTinkerFile,
    .read_record_function = TSreadTinkerFile,
    .write_record_function = TSwriteTinkerFile,
    .check_function = TScheckTinkerFile,
    .flags = FFLAG_NEED3D,
};
