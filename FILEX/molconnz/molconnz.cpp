// Connection-table input of a topological index program: a header with identifier and name, one
// line per heavy atom with its label, hydrogen count, symbol, neighbour labels and optionally its
// valence delta (a number with a point), and "-1" after each record ("-1" twice ends the data
// set). No bond orders and no charges are stored: the reader derives double and aromatic bonds
// from the hydrogen counts.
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

// "-1" compared without regard to characters other than letters, digits and the sign.
bool endLine(const char *l) {
    // Line ends, blanks and commas drop out, so "-1" with a trailing comma still matches, while
    // "-1,2" becomes "-12" and does not.
    std::string t;
    for (const char *p = l; *p; ++p)
        if (isalnum(static_cast<unsigned char>(*p)) || *p == '-') t += *p;
    return t == "-1";
}

// Looks the property up by name and returns null unless it belongs to atoms and holds a real
// number. On null the reader parses the deltas but does not store them, and the writer leaves the
// column out.
PropStaticP valdDefinition() {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("A_VALD"), 1);
    return ps && ps->pattach == P_ATOM && (ps->pvtype == P_DOUBLE || ps->pvtype == P_FLOAT) ? ps : nullptr;
}

// A float property gets its value rounded to float, but both kinds are stored in the d member,
// which is also where the writer reads it.
void setReal(PropValue &v, PropStaticP ps, double x) {
    if (ps->pvtype == P_FLOAT) v.d = static_cast<float>(x);
    else v.d = x;
}

// Returns the result of TSerror so that callers can report and leave in one statement.
int syntax(FileInfo *fi, ErrorFuncP errf) { return TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc)); }

// Kept in fi->auxdata from one written record to the next, so that the close function knows
// whether the data set needs its final end line.
struct State {
    bool wrote = false;
};

// Clearing the pointer lets a later write see that there is no state and allocate a new one.
void freeState(FileInfo *fi) {
    delete static_cast<State *>(fi->auxdata);
    fi->auxdata = nullptr;
}

}  // namespace

// Reads until an end line accepts the input or a bad line refuses it. Running out of lines before
// "-1" also refuses it.
KVOR_MODULE_EXPORT int TScheckMolconnZFile(FileInfo *fi) {
    int len = 0;
    for (int n = 1;; ++n) {
        char *l = TSgetFileCheckLine(&len, fi);
        if (!l) return 0;
        std::string_view s = trim(chomp(l));
        if (s.empty() || (s[0] != '-' && !isdigit(static_cast<unsigned char>(s[0])))) return 0;
        if (n >= 3 && s == "-1") return 1;
        if (n < 2) continue;
        const std::vector<std::string> t = TSsplitNameList(std::string(s).c_str());
        long v;
        double d;
        // Label and hydrogen count share v because only their form is tested here.
        if (t.size() < 3 || !wholeLong(t[0], &v) || !wholeLong(t[1], &v)) return 0;
        if (t[2] != "Q" && !TSdecodeAtomSymbol(t[2].c_str(), 0, nullptr, nullptr, nullptr, nullptr)) return 0;
        for (size_t i = 3; i < t.size(); ++i)
            if (!wholeDouble(t[i], &d)) return 0;
    }
}

// Passes over one record up to its end line, then looks one line ahead to tell the end of a record
// from the end of the data set.
KVOR_MODULE_EXPORT int TSskipMolconnZFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    int len = 0;
    bool lines = false, copying = true;
    while (char *l = TSgetFileLine(&len, fi)) {
        lines = true;
        if (copying) copying = copyLine(fcopy, l);
        if (!endLine(l)) continue;
        fi->status.rc++;
        fi->status.eor = EOR_ENS;
        // A second end line is consumed and copied with this record. Any other line is the header
        // of the next record and is pushed back, or that record would lose it. With no further
        // line the skip still succeeds.
        if (char *next = TSgetFileLine(&len, fi)) {
            if (endLine(next)) {
                if (copying) copyLine(fcopy, next);
                fi->status.eor = EOR_DATASET;
            } else if (!TSpushFileLine(next, fi, errf, len)) {
                return 0;
            }
        }
        return 1;
    }
    return skipAtEnd(fi, errf, errlev, lines, 1);
}

// Builds the heavy-atom graph with single bonds while reading, then adds the hydrogens, and only
// then derives bond orders from the electrons left over. The steps depend on this order, since the
// free electrons are known only when all neighbours are present.
KVOR_MODULE_EXPORT int TSreadMolconnZFile(FileInfo *fi, ErrorFuncP errf, ReadHint *, EnsP ep) {
    if (!fi || !ep) return 0;
    int len = 0;
    char *l = TSgetFileLine(&len, fi);
    if (!l) {
        fi->status.eof = 1;
        return 0;
    }
    // 1: the header
    std::string_view head = chomp(l);
    // The first comma, blank or tab ends the identifier: "17,toluene" gives "17" and "toluene".
    // Without a separator the whole line is the identifier and no name is set.
    const size_t cut = head.find_first_of(", \t");
    if (!setEnsText(ep, E_IDENT, head.substr(0, cut), errf)) return 0;
    if (cut != std::string_view::npos) {
        std::string_view rest = head.substr(cut + 1);
        while (!rest.empty() && isspace(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
        if (!rest.empty() && !setEnsText(ep, E_NAME, rest, errf)) return 0;
    }
    // 2: atom lines
    PropAccess sym, label, elem, type, aarom, barom, vald, btype, order;
    TSinitPacs(errf, &sym, &label, &elem, &type, &aarom, &barom, &vald, &btype, &order, nullptr);
    PropStaticP valdps = valdDefinition();
    bool first = true, haveVald = false;
    EorType eor = EOR_ENS;
    // hydrogen counts by atom label: the hydrogens are added once the heavy-atom graph is complete,
    // so that nothing computed while it grows is taken for valid
    std::vector<std::pair<long, long>> hydrogens;
    // The end of the input also closes a record, with eor left at EOR_ENS.
    while ((l = TSgetFileLine(&len, fi)) != nullptr) {
        if (endLine(l)) {
            // 3: a second end line ends the data set
            if (char *next = TSgetFileLine(&len, fi)) {
                if (endLine(next)) eor = EOR_DATASET;
                else if (!TSpushFileLine(next, fi, errf, len)) return 0;
            }
            break;
        }
        const std::vector<std::string> t = TSsplitNameList(std::string(chomp(l)).c_str());
        if (t.empty()) continue;
        long lab = 0, nh = 0;
        // Checked before an atom is created, so a bad line leaves no half-filled atom behind.
        if (t.size() < 3 || !wholeLong(t[0], &lab) || !wholeLong(t[1], &nh) || nh < 0 || nh > 8) return syntax(fi, errf);
        // Done on the first atom line only, so a record without atoms gets none of these
        // properties.
        if (first && !TSattachMultiProp(ep, errf, (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_LABEL, 0, &label,
                                        (PropCode)A_ELEMENT, 0, &elem, (PropCode)A_TYPE, 0, &type, (PropCode)0))
            return 0;
        AtomP ap = TScreateAtom(errf, 0);
        if (!ap) return 0;
        if (!TSlinkAtom(ap, ep, 0, errf)) {
            // Until the link succeeds the atom is not part of the ensemble and has to be freed
            // here.
            TSfreeChemobj(reinterpret_cast<ChemobjP>(ap));
            return 0;
        }
        I(ap, label) = static_cast<int32_t>(lab);
        int at = 0;
        int z = 0;
        if (!TSdecodeAtomSymbol(t[2].c_str(), 0, &at, &z, nullptr, errf)) return syntax(fi, errf);
        I(ap, elem) = z;
        // A decoder result of 0 for the type stands for an ordinary atom.
        I(ap, type) = at ? at : ATYPE_NORMAL;
        setShort(V(ap, sym), std::string_view(t[2]).substr(0, 8));
        if (!TSinitAtomTableProps(ap, errf)) return 0;
        // One entry for each atom line in file order, so that entry i belongs to heavy[i] further
        // down.
        hydrogens.emplace_back(lab, nh);
        for (size_t i = 3; i < t.size(); ++i) {
            double d;
            long other;
            // The point tells the two kinds of number apart: "4.0" is a valence delta, "4" the
            // label of a neighbour.
            if (t[i].find('.') != std::string::npos && wholeDouble(t[i], &d)) {
                // The first atom line decides for the record: if it has no delta, those on later
                // lines are parsed but not stored.
                if (first && !haveVald && valdps) {
                    if (!TSattachPropPS(valdps, ep, 0, errf, &vald)) return 0;
                    haveVald = true;
                }
                if (haveVald) setReal(V(ap, vald), valdps, d);
                continue;
            }
            if (!wholeLong(t[i], &other)) return syntax(fi, errf);
            if (first) continue;
            // labels of atoms not yet read: the bond comes with the later atom's line
            AtomP partner = nullptr;
            for (ChemobjP c = ep->a.first; c && c != reinterpret_cast<ChemobjP>(ap); c = c->next)
                if (I(c, label) == other) partner = reinterpret_cast<AtomP>(c);
            if (!partner) continue;
            if (!TSaddBond(&ap, &partner, BTYPE_NORMAL, 1, 0, errf, &btype, &order)) return 0;
        }
        first = false;
    }
    // 4: bond orders from the hydrogen counts. Values computed while the graph grew are dropped
    // first: marking the read values valid would take them for current.
    std::vector<AtomP> heavy;
    // Collected before any hydrogen is added, because the hydrogens join the same atom list and
    // would shift the pairing with the counts.
    for (ChemobjP c = ep->a.first; c; c = c->next) heavy.push_back(reinterpret_cast<AtomP>(c));
    for (size_t i = 0; i < heavy.size() && i < hydrogens.size(); ++i) {
        for (long h = 0; h < hydrogens[i].second; ++h) {
            AtomP hp = TSaddSingleHydrogen(ep, &heavy[i], errf);
            if (!hp) return TSerror(errf, 149);
            // A hydrogen gets the negative label of its heavy atom: those on atom 7 are all
            // labelled -7.
            I(hp, label) = static_cast<int32_t>(-hydrogens[i].first);
        }
    }
    // Molecules, rings and values computed while the graph grew (the atom table initialisation and
    // the hydrogen addition ask for some) are not current: they go before the read values are
    // marked valid.
    TSdestroyMoleculesAndRings(ep, errf);
    // These values depend on the neighbours and rings and must be computed again from the finished
    // graph when next asked for.
    for (int pid : {A_PERIPHERAL, A_FREE_ELECTRONS, A_VALENCE, A_RING_COUNT, B_RING_COUNT})
        TSzapProp(ep, static_cast<PropCode>(pid), 0, 0, 0, errf);
    TSsetEnsPropsValid(ep);
    // first is still true when no atom line was read, and then there are no bonds to work on.
    if (!first) {
        PropAccess fe, rc;
        TSinitPacs(errf, &fe, &rc, nullptr);
        // the markers are attached afresh: the slots taken at the first atom line may have moved
        if (!TSneed(A_FREE_ELECTRONS, ep, 0, errf, &fe) || !TSattachProp(A_ISAROMATIC, ep, 1, errf, &aarom) ||
            !TSattachProp(B_ISAROMATIC, ep, 1, errf, &barom))
            return 0;
        bool any = false;
        for (ChemobjP c = ep->a.first; c; c = c->next) {
            // An odd number of free electrons marks an atom that lacks a bond. A ring carbon with
            // one hydrogen and two single bonds uses three of its four electrons and is marked;
            // with two hydrogens none is left and it is not.
            I(c, aarom) = (I(c, fe) & 1) ? 1 : 0;
            any = any || I(c, aarom);
        }
        // Without a marked atom the structure is saturated and its bonds stay single.
        if (any) {
            // Works on the atom marks before the loop below reads them to judge the ring bonds.
            TSresolveChainSP2Atoms(&aarom, nullptr);
            if (!TSneed(B_RING_COUNT, ep, 0, errf, &rc)) return 0;
            bool aro = false;
            for (ChemobjP c = ep->b.first; c; c = c->next) {
                auto *bp = reinterpret_cast<BondP>(c);
                I(c, barom) = 0;
                // Only ring bonds qualify. The bond joining the two rings of biphenyl has marked
                // atoms at both ends but lies in no ring, so it stays unmarked.
                if (!I(c, rc) || bp->nbatoms != 2) continue;
                if (I(bp->atoms[0], aarom) && I(bp->atoms[1], aarom)) I(c, barom) = 1, aro = true;
            }
            // Called only when a bond was marked, with the bond marks as its input.
            if (aro) TSresolveArobonds(&barom, 0, 0);
        }
        // The marks were only working data for the two resolve calls and are removed from the
        // ensemble again.
        TSzapProp(ep, A_ISAROMATIC, 0, 0, 0, errf);
        TSzapProp(ep, B_ISAROMATIC, 0, 0, 0, errf);
    }
    fi->status.rc++;
    fi->status.eor = eor;
    return 1;
}

// Writes the header, one line for each chosen atom and the end line of the record. The end line of
// the data set is left to TScloseMolconnZFile.
KVOR_MODULE_EXPORT int TSwriteMolconnZFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    const bool single = cp->control == &ep->m;
    PropAccess type, btype, label, sym, hcount, amol, elem, mlabel, ident, name, vald;
    TSinitPacs(errf, &type, &btype, &label, &sym, &hcount, &amol, &elem, &mlabel, &ident, &name, &vald, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &type, (PropCode)B_TYPE, 0u, &btype, (PropCode)A_LABEL, 0u, &label,
                     (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_HCOUNT, 0u, &hcount, (PropCode)A_MOL_NUMBER, 0u, &amol,
                     (PropCode)A_ELEMENT, 0u, &elem, (PropCode)0))
        return 0;
    if (single && !TSneed(M_LABEL, ep, 0, errf, &mlabel)) return 0;
    PropStaticP valdps = valdDefinition();
    const bool hasVald = valdps && TSneedValidPS(valdps, ep, nullptr, &vald);
    std::string id;
    if (TSneedValid(E_IDENT, ep, nullptr, &ident) && V(ep, ident).s) {
        long v;
        // Only a whole number is kept as identifier, " 17 " becoming "17". Otherwise the record
        // count stands in, so the header begins with a digit or a sign, as the check function
        // requires.
        if (wholeLong(std::string(trim(V(ep, ident).s)), &v)) id = std::to_string(v);
    }
    if (id.empty()) id = std::to_string(static_cast<long>(fi->status.rc));
    const char *nm = TSneedValid(E_NAME, ep, nullptr, &name) && V(ep, name).s ? V(ep, name).s : "???";
    // A copy, because line breaks are replaced in it. A break inside the name would split the
    // header, and the reader would take the second part for an atom line.
    std::string nmline = nm;
    for (char &c : nmline)
        if (c == '\n' || c == '\r') c = ' ';
    if (!writeLine(fi, errf, "%s,%s", id.c_str(), nmline.c_str())) return 0;
    for (ChemobjP c = ep->a.first; c; c = c->next) {
        const int z = I(c, elem);
        // Marks the atoms to write: ordinary ones of elements 2 to 55, within the molecule if only
        // one is written. The pass must be complete before the first line goes out, since a
        // neighbour can come later in the atom list.
        c->scratch.l = I(c, type) == ATYPE_NORMAL && z >= 2 && z <= 55 && (!single || I(c, amol) == I(cp, mlabel));
    }
    for (ChemobjP c = ep->a.first; c; c = c->next) {
        if (!c->scratch.l) continue;
        auto *ap = reinterpret_cast<AtomP>(c);
        char buf[128];
        // Hydrogens get no lines of their own and appear only as this count.
        snprintf(buf, sizeof buf, "%ld,%ld,%.8s", static_cast<long>(I(c, label)), static_cast<long>(I(c, hcount)),
                 shortText(V(c, sym)).c_str());
        std::string line = buf;
        // Each bond is listed at both of its atoms, and the reader uses the mention on the later
        // line. Neighbours without a line are left out, so no label points to a missing atom.
        for (int b = 0; b < ap->nabonds; ++b) {
            BondP bp = ap->bonds[b];
            if (!bp || I(bp, btype) != BTYPE_NORMAL || bp->nbatoms != 2) continue;
            auto *other = reinterpret_cast<ChemobjP>(bp->atoms[0] == ap ? bp->atoms[1] : bp->atoms[0]);
            if (!other->scratch.l) continue;
            snprintf(buf, sizeof buf, ",%ld", static_cast<long>(I(other, label)));
            line += buf;
        }
        if (hasVald) {
            // The fixed format prints a point even for whole values, 4 as 4.00000, which keeps the
            // reader from taking the delta for a neighbour label.
            snprintf(buf, sizeof buf, ",%.5f", V(c, vald).d);
            line += buf;
        }
        if (!writeLine(fi, errf, "%s", line.c_str())) return 0;
    }
    if (!writeLine(fi, errf, "-1")) return 0;
    // The state is made with the first record and reused by later ones. The nothrow form returns
    // null on failure, hence the test before wrote is set.
    if (!fi->auxdata) {
        fi->auxdata = new (std::nothrow) State;
        fi->auxdata_free_func = freeState;
    }
    if (fi->auxdata) static_cast<State *>(fi->auxdata)->wrote = true;
    fi->status.rc++;
    return 1;
}

// Adds the second "-1" that ends the data set. Files opened for reading or without a written
// record need nothing and count as success.
KVOR_MODULE_EXPORT int TScloseMolconnZFile(FileInfo *fi, ErrorFuncP errf, WriteHint *) {
    if (!fi || !fi->writable || !fi->auxdata || !static_cast<State *>(fi->auxdata)->wrote) return 1;
    // Cleared before the write, so a repeated call adds no further end line.
    static_cast<State *>(fi->auxdata)->wrote = false;
    return writeLine(fi, errf, "-1") ? 1 : 0;
}

// No single-record flag here, as a file can hold many records. The close function is part of the
// format, since it completes the data set.
KVOR_MODULE_EXPORT FileTab molconnz_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Molconn-Z", "1.0", 892512000, 123, "`Molconn-Z' connection table file format extension"),
    .official = const_cast<char *>("F_MOLCONNZ"),
    .recog = const_cast<char *>("molconnz,mcz"),
    .mimetype = const_cast<char *>("chemical/x-molconn-z"),
    .suftyp = {{const_cast<char *>("b"), FILE_MOLECULE}, {const_cast<char *>("mcz"), FILE_MOLECULE}},
    .skip_function = TSskipMolconnZFile,
    .read_record_function = TSreadMolconnZFile,
    .write_record_function = TSwriteMolconnZFile,
    .check_function = TScheckMolconnZFile,
    .close_function = TScloseMolconnZFile,
    .flags = FFLAG_NOCHARGE,
};
