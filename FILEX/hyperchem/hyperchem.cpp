// HIN files of a molecular modelling program: keyword lines for the force field, temperature, view
// and periodic box, then molecules ("mol" ... "endmol") whose atom lines carry name, element,
// force-field type, flags, charge, coordinates and bonds (partner number and bond letter),
// optionally followed by velocity lines. The whole file is one ensemble, or one record per
// molecule when the caller reads molecule by molecule. Bonds come from the file.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "io/coordfmt.h"
#include "io/mdlcommon.h"
#include "kvor.h"

using namespace kvorcoord;

namespace {

// Turns keyword lines into an ensemble and back. The reader picks an action by the first word of a
// line and carries state from line to line: the molecule number, the last atom for a velocity
// line, and a map from file numbers to atoms for the bonds. A bond is made on the line of its
// higher-numbered atom, so the order of atom lines matters. The writer first numbers atoms and
// marks bonds in their scratch fields and then prints what is marked, so scratch must stay
// untouched in between.
constexpr uint32_t kSelected = 0x800000u;
// The writer lists at most this many bonds for an atom. A bond beyond that is left out of the
// lines of both its atoms.
constexpr int kMaxMarkedBonds = 6;

// Keywords in the order a line's first word is tried against them.
const char *const kKeywords[] = {"forcefield", "sys",      "view",            "box",        "mol",
                                 "res",        "atom",     "vel",             "endres",     "endmol",
                                 "selection",  "selectrestraint", "selectatom", "endselection", "dynamics"};

// The keyword a first word abbreviates (compared over the word's length, without regard to case).
const char *keywordOf(std::string_view word, bool molscope) {
    // An empty word has to be caught first, as a comparison over zero characters would match
    // "forcefield".
    if (word.empty()) return nullptr;
    auto begins = [&](const char *k) {
        return word.size() <= strlen(k) && strncasecmp(word.data(), k, word.size()) == 0;
    };
    // "end" fits both "endres" and "endmol", and the table has "endres" first. In molecule scope
    // "endmol" must win, because it ends the record.
    if (molscope && begins("endmol")) return "endmol";
    // The first match in table order decides: "v" means "view", "vel" passes "view" and finds
    // "vel", and "sel" means "selection". Reordering the table changes what short words stand for.
    for (const char *k : kKeywords)
        if (begins(k)) return k;
    return nullptr;
}

std::string_view firstWord(std::string_view l) {
    size_t e = l.find_first_of(" \t");
    // Without a blank or tab e is npos, and substr then gives the whole line.
    return l.substr(0, e);
}

bool hasSeparator(std::string_view l) { return l.find_first_of(" \t") != std::string_view::npos; }

// A private definition ("E_*FORCEFIELD*"), loaded when needed; null when there is none.
PropStaticP privateDefinition(char cls, const char *word) {
    char name[64];
    snprintf(name, sizeof name, "%c_%c%s%c", cls, '*', word, '*');
    return TSgetPropDefinition(reinterpret_cast<PropCode>(name), 1);
}

int lineError(FileInfo *fi, ErrorFuncP errf, int code) {
    return TSerror(errf, code, fi->status.lc, static_cast<long>(fi->status.rc));
}

int keywordError(FileInfo *fi, ErrorFuncP errf, const char *kw) {
    return TSerror(errf, 60, kw, fi->status.lc, static_cast<long>(fi->status.rc));
}

bool fvec(PropValue &v, const std::vector<float> &x, ErrorFuncP errf) {
    if (v.fv.size != x.size() && !TSresizePropArray(&v, static_cast<int>(x.size()), P_FVEC, errf)) return false;
    for (size_t k = 0; k < x.size(); ++k) v.fv.elements[k] = x[k];
    return true;
}

}  // namespace

KVOR_MODULE_EXPORT int TScheckHyperchemFile(FileInfo *fi) {
    int read = 0;
    for (;;) {
        int len = 0;
        char *l = TSgetFileCheckLine(&len, fi);
        // An empty line or one that starts with white space refuses the file. So does running out
        // of lines before one of the accepting tests below is met.
        if (!l || isspace(static_cast<unsigned char>(*l)) || !*l) return 0;
        ++read;
        if (*l == ';') continue;
        std::string_view s = chomp(l);
        if (!hasSeparator(s)) return 0;
        if (s.substr(0, 8) == "endmol 1" && read > 3) return 1;
        if (!keywordOf(firstWord(s), false)) return 0;
        if (read > 14) return 1;
    }
}

KVOR_MODULE_EXPORT int TSskipHyperchemFile(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    bool copying = true, lines = false;
    const bool molscope = fi->readhint.readscope == READ_MOL;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        lines = true;
        // After a failed copy no more is written, but the loop goes on, so the input still ends up
        // behind the record.
        if (copying) copying = copyLine(fcopy, l);
        // In molecule scope each such line ends a record. Otherwise the whole input is one record,
        // counted after the loop.
        if (molscope && strncasecmp(l, "endmol ", 7) == 0) {
            fi->status.rc++;
            fi->status.eor = EOR_MOL;
            return 1;
        }
    }
    if (lines && fi->status.eof) {
        fi->status.rc++;
        fi->status.eor = EOR_ENS;
        return 1;
    }
    return skipAtEnd(fi, errf, errlev, false, 1);
}

KVOR_MODULE_EXPORT int TSreadHyperchemFile(FileInfo *fi, ErrorFuncP errf, ReadHint *rhint, EnsP ep) {
    if (!fi || !ep) return 0;
    const ReadHint *rh = rhint ? rhint : &fi->readhint;
    const bool molscope = rh->readscope == READ_MOL;
    PropAccess comment, mlabel, amol, mname, xyz, charge, sym, elem, label, type, text, flags, order, btype, arom, fft,
        vel;
    TSinitPacs(errf, &comment, &mlabel, &amol, &mname, &xyz, &charge, &sym, &elem, &label, &type, &text, &flags, &order,
               &btype, &arom, &fft, &vel, nullptr);
    PropStaticP mnameps = TSgetPropDefinition(reinterpret_cast<PropCode>("M_NAME"), 1);
    if (!TSattachMultiProp(ep, errf, (PropCode)E_COMMENT, 0, &comment, (PropCode)M_LABEL, 0, &mlabel,
                           (PropCode)A_MOL_NUMBER, 0, &amol, (PropCode)0))
        return 0;
    if (mnameps && !TSattachPropPS(mnameps, ep, 0, errf, &mname)) return 0;
    // Atoms take this number until a "mol" line brings another. A "mol" line without a leading
    // number leaves the previous one in force.
    long molnumber = 1;
    // The two Looked flags tell "not looked up yet" from "looked up and absent", as the pointer is
    // null in both cases. Without them a missing definition would be searched for again at every
    // atom or velocity line.
    bool atomsAttached = false, fftAttached = false, velAttached = false, lines = false, fftLooked = false, velLooked = false;
    PropStaticP fftps = nullptr, velps = nullptr;
    AtomP last = nullptr;
    // the atoms of the current molecule by number: numbers start again in every molecule
    std::unordered_map<int, AtomP> molAtoms;
    EorType eor = EOR_ENS;  // the line reader resets the record end at every line
    int len = 0;
    char *l;
    while ((l = TSgetFileLine(&len, fi)) != nullptr) {
        lines = true;
        std::string_view s = chomp(l);
        if (!s.empty() && s[0] == ';') {
            if (!TSappendStringVector(reinterpret_cast<ChemobjP>(ep), &comment, std::string(trim(s.substr(1))).c_str(), errf))
                return 0;
            continue;
        }
        // A keyword needs something after it, so a bare word is an error, and so is an empty line.
        if (!hasSeparator(s)) return lineError(fi, errf, 42);
        const std::string_view word = firstWord(s);
        const char *kw = keywordOf(word, molscope);
        if (!kw || word.empty()) return lineError(fi, errf, 42);
        const std::string rest(trim(s.substr(word.size())));
        const std::string k = kw;
        if (k == "endmol" && molscope) {
            // One line is read ahead and pushed back for the next record. If there is one, the
            // record ends as a molecule; with nothing left eor stays EOR_ENS, and the last
            // molecule also closes the ensemble.
            if (char *next = TSgetFileLine(&len, fi)) {
                if (!TSpushFileLine(next, fi, errf, len)) return 0;
                eor = EOR_MOL;
            }
            break;
        }
        if (k == "forcefield" || k == "sys" || k == "view" || k == "box") {
            std::vector<float> v;
            if (k == "view") {
                float x[16];
                if (sscanf(rest.c_str(), "%f%f%f%f%f%f%f%f%f%f%f%f%f%f%f%f", &x[0], &x[1], &x[2], &x[3], &x[4], &x[5],
                           &x[6], &x[7], &x[8], &x[9], &x[10], &x[11], &x[12], &x[13], &x[14], &x[15]) != 16)
                    return keywordError(fi, errf, "view");
                v.assign(x, x + 16);
            } else if (k == "box") {
                // Numbers that are absent stay 0, so "box 10 20" gives 10, 20, 0. A view line, in
                // contrast, must supply all sixteen.
                float x[3] = {0, 0, 0};
                sscanf(rest.c_str(), "%f%f%f", &x[0], &x[1], &x[2]);
                v.assign(x, x + 3);
            }
            const char *pw = k == "forcefield" ? "FORCEFIELD" : k == "sys" ? "TEMPERATURE" : k == "view" ? "VIEW" : "BOX";
            PropStaticP ps = privateDefinition('E', pw);
            // Without a definition there is nowhere to put the value, and the line is passed over
            // without an error.
            if (!ps) continue;
            // The value type is set in the definition before the property is attached, since the
            // value is afterwards filled in as a double or a float vector to match.
            if (k == "sys") ps->pvtype = P_DOUBLE;
            else if (k != "forcefield") ps->pvtype = P_FVEC;
            PropAccess pac;
            TSinitPac(&pac, errf);
            if (!TSattachPropPS(ps, ep, 0, errf, &pac)) return 0;
            PropValue &val = V(ep, pac);
            if (k == "forcefield") {
                if (!setString(val, rest)) return 0;
            } else if (k == "sys") {
                val.d = atof(rest.c_str());
            } else if (!fvec(val, v, errf)) {
                return 0;
            }
            continue;
        }
        if (k == "mol") {
            if (!TSaddMoleculeChain(1, ep, errf)) return 0;
            ChemobjP m = ep->m.last;
            // "mol 2 water" gives label 2 and the name "water", as strtol leaves end just behind
            // the digits. The name is taken only after a number and only if M_NAME is defined.
            if (!rest.empty() && isdigit(static_cast<unsigned char>(rest[0]))) {
                char *end = nullptr;
                molnumber = strtol(rest.c_str(), &end, 10);
                if (m) I(m, mlabel) = static_cast<int32_t>(molnumber);
                std::string_view nm = trim(std::string_view(end));
                if (m && mnameps && !nm.empty() && !setString(V(m, mname), nm)) return 0;
            }
            // An old entry left here could tie a bond of the new molecule to an atom of the
            // previous one that had the same number.
            molAtoms.clear();
            ep->m.status.locked = 1;  // the molecules are the file's, not perceived
            continue;
        }
        if (k == "atom") {
            const std::vector<std::string> f = TSsplitWords(s);
            // The words go by position: 1 number, 2 name, 3 element, 4 force-field type, 5 flags,
            // 6 charge, 7 to 9 coordinates, 10 bond count, then pairs of partner and letter from
            // 11 on. Eleven words are therefore the least, for an atom without bonds.
            if (f.size() < 11) return lineError(fi, errf, 42);
            if (!atomsAttached) {
                if (!TSattachMultiProp(ep, errf, (PropCode)A_XYZ, 1, &xyz, (PropCode)A_NOM_CHARGE, 0, &charge,
                                       (PropCode)A_SYMBOL, 0, &sym, (PropCode)A_ELEMENT, 0, &elem, (PropCode)A_LABEL, 0,
                                       &label, (PropCode)A_TYPE, 0, &type, (PropCode)A_TEXTLABEL, 0, &text,
                                       (PropCode)A_FLAGS, 0, &flags, (PropCode)B_ORDER, 0, &order, (PropCode)B_TYPE, 0,
                                       &btype, (PropCode)B_ISAROMATIC, 0, &arom, (PropCode)0))
                    return 0;
                atomsAttached = true;
            }
            AtomP ap = TScreateAtom(errf, 0);
            if (!ap) return 0;
            if (!TSlinkAtom(ap, ep, 0, errf)) {
                // The atom belongs to no ensemble until it is linked, so it has to be freed here.
                TSfreeChemobj(reinterpret_cast<ChemobjP>(ap));
                return 0;
            }
            last = ap;
            const int self = atoi(f[1].c_str());
            I(ap, label) = self;
            molAtoms[self] = ap;
            I(ap, amol) = static_cast<int32_t>(molnumber);
            PropValue name{};
            name.s = strdup(f[2].c_str());
            if (!TSreplaceCompoundField(&text, reinterpret_cast<ChemobjP>(ap), "label", &name, 1)) return 0;
            int t = 0;
            int z = 0;
            if (!TSdecodeAtomSymbol(f[3].c_str(), 0, &t, &z, nullptr, errf)) return 0;
            I(ap, elem) = z;
            I(ap, type) = t ? t : ATYPE_NORMAL;
            setShort(V(ap, sym), std::string_view(f[3]).substr(0, 8));
            // looked up (and loaded) once a record, not once an atom
            if (!fftLooked) fftps = privateDefinition('A', "FORCEFIELDTYPE"), fftLooked = true;
            if (PropStaticP ps = fftps) {
                if (!fftAttached && !TSattachPropPS(ps, ep, 0, errf, &fft)) return 0;
                fftAttached = true;
                if (!setString(V(ap, fft), f[4])) return 0;
            }
            if (f[5].find('s') != std::string::npos) V(ap, flags).u |= kSelected;
            // atoi stops at the decimal point, so a partial charge such as -0.83 is stored as 0.
            I(ap, charge) = atoi(f[6].c_str());
            if (!setXYZ(ap, xyz, atof(f[7].c_str()), atof(f[8].c_str()), atof(f[9].c_str()), errf)) return 0;
            long nb = atol(f[10].c_str());
            // The loop ends when the stated count is used up or the words run out, whichever comes
            // first.
            for (size_t i = 11; nb > 0 && i < f.size(); i += 2, --nb) {
                const int partner = atoi(f[i].c_str());
                if (partner > self) continue;  // its bond comes with the partner's own line
                auto found = molAtoms.find(partner);
                AtomP other = found == molAtoms.end() ? nullptr : found->second;
                // A partner with a lower number must already have had its atom line in this
                // molecule. Atom 3 bonded to atom 1 finds it in the map; if atom 1 has not come
                // yet, the reading fails.
                if (!other) return TSerror(errf, 45, static_cast<long>(partner), fi->status.lc, static_cast<long>(fi->status.rc));
                if (other == ap) continue;
                const char letter = i + 1 < f.size() && !f[i + 1].empty() ? f[i + 1][0] : '?';
                // An aromatic bond gets order 1 and differs from a single bond by the flag set
                // below. A missing letter becomes '?', which gives 0 and so ends in the error.
                int bo = letter == 's' ? 1 : letter == 'd' ? 2 : letter == 't' ? 3 : letter == 'a' ? 1 : 0;
                if (!bo) return TSerror(errf, 46, self, partner, static_cast<long>(fi->status.rc));
                AtomP a1 = ap, a2 = other;
                BondP bp = TSaddBond(&a1, &a2, BTYPE_NORMAL, bo, 0, errf, &btype, &order);
                if (!bp) return 0;
                // TSaddBond gets the addresses of both pointers, so what it leaves in them is
                // carried over to ap, last and the map. Further pairs on this line, a velocity
                // line and later atoms all use these.
                ap = a1;
                last = ap;
                molAtoms[self] = a1;
                molAtoms[partner] = a2;
                I(bp, arom) = letter == 'a';
            }
            continue;
        }
        if (k == "vel") {
            if (!velLooked) velps = privateDefinition('A', "VELOCITY"), velLooked = true;
            PropStaticP ps = velps;
            float v[3];
            // The atom number is read and dropped by %*d. The velocity goes to the atom read last,
            // so the line has to follow its atom line.
            if (sscanf(rest.c_str(), "%*d%f%f%f", &v[0], &v[1], &v[2]) != 3) return keywordError(fi, errf, "vel");
            if (!ps || !last) continue;
            if (!velAttached) {
                ps->pvtype = P_FVEC;
                // The default is released with free, so its replacement must come from the heap,
                // as strdup provides. A literal would make the next pass through here free memory
                // that was never allocated.
                free(ps->pdefault);
                ps->pdefault = strdup("3:0.0");
                if (!TSattachPropPS(ps, ep, 1, errf, &vel)) return 0;
                velAttached = true;
            }
            if (!fvec(V(last, vel), {v[0], v[1], v[2]}, errf)) return 0;
            continue;
        }
        // res, endres, endmol, selection ... are not used
    }
    if (!lines) {
        fi->status.eof = 1;
        return TSerror(errf, 26);
    }
    TSsetEnsPropsValid(ep);
    fi->status.rc++;
    fi->status.eor = eor;
    return 1;
}

KVOR_MODULE_EXPORT int TSwriteHyperchemFile(FileInfo *fi, ErrorFuncP errf, WriteHint *, ChemobjP cp) {
    if (!fi || !cp || !cp->control) return 0;
    EnsP ep = reinterpret_cast<EnsP>(cp->control->father);
    if (!ep) return 0;
    // If cp sits in the ensemble's molecule list, just that molecule is written, chosen by
    // comparing its label with the atoms' molecule numbers. Otherwise the whole ensemble is
    // written.
    const bool single = cp->control == &ep->m;
    PropAccess xyz, sym, charge, amol, type, btype, order, arom, mlabel, comment, text, mname, fft, vel, flags;
    TSinitPacs(errf, &xyz, &sym, &charge, &amol, &type, &btype, &order, &arom, &mlabel, &comment, &text, &mname, &fft,
               &vel, &flags, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_XYZ, 0u, &xyz, (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_NOM_CHARGE, 0u, &charge,
                     (PropCode)A_MOL_NUMBER, 0u, &amol, (PropCode)A_TYPE, 0u, &type, (PropCode)B_TYPE, 0u, &btype,
                     (PropCode)B_ORDER, 0u, &order, (PropCode)B_ISAROMATIC, 0u, &arom, (PropCode)M_LABEL, 0u, &mlabel, (PropCode)0))
        return 0;
    const bool hasComment = TSneedValid(E_COMMENT, ep, nullptr, &comment) != 0;
    const bool hasText = TSneedValid(A_TEXTLABEL, ep, nullptr, &text) != 0;
    const bool hasFlags = TSneedValid(A_FLAGS, ep, nullptr, &flags) != 0;
    PropStaticP ps;
    const bool hasMname = (ps = TSgetPropDefinition(reinterpret_cast<PropCode>("M_NAME"), 0)) && TSneedValidPS(ps, ep, nullptr, &mname);
    const bool hasFft = (ps = privateDefinition('A', "FORCEFIELDTYPE")) && TSneedValidPS(ps, ep, nullptr, &fft);
    const bool hasVel = (ps = privateDefinition('A', "VELOCITY")) && TSneedValidPS(ps, ep, nullptr, &vel);
    // 1: numbering within each molecule, bonds marked
    for (ChemobjP c = ep->a.first; c; c = c->next) c->scratch.l = 0;
    for (ChemobjP c = ep->b.first; c; c = c->next) c->scratch.l = 0;
    for (ChemobjP c = ep->m.first; c; c = c->next) c->scratch.l = 0;
    const int32_t onlyMol = single ? I(cp, mlabel) : 0;
    std::map<int32_t, long> counters;
    for (ChemobjP c = ep->a.first; c; c = c->next) {
        if (I(c, type) != ATYPE_NORMAL || (single && I(c, amol) != onlyMol)) continue;
        // Each molecule counts from 1: atoms with molecule numbers 1, 1, 2 get 1, 2, 1. Atoms that
        // are not written keep 0, which is what the later steps test.
        c->scratch.l = ++counters[I(c, amol)];
    }
    std::map<ChemobjP, int> marked;
    for (ChemobjP c = ep->b.first; c; c = c->next) {
        auto *bp = reinterpret_cast<BondP>(c);
        if (I(c, btype) != BTYPE_NORMAL || I(c, order) < 1 || I(c, order) > 3 || bp->nbatoms != 2) continue;
        auto *a1 = reinterpret_cast<ChemobjP>(bp->atoms[0]), *a2 = reinterpret_cast<ChemobjP>(bp->atoms[1]);
        if (!a1->scratch.l || !a2->scratch.l) continue;
        // Both ends are tested and counted together, because a bond is listed on the lines of both
        // atoms. Dropping it on one side alone would leave the two lists at odds.
        if (marked[a1] >= kMaxMarkedBonds || marked[a2] >= kMaxMarkedBonds) continue;
        ++marked[a1];
        ++marked[a2];
        c->scratch.l = 1;
    }
    // 2: header lines
    if (hasComment) {
        const ZVec &z = V(ep, comment).zv;
        for (uint32_t i = 0; i < z.size; ++i)
            if (!writeLine(fi, errf, "; %s", z.elements[i] ? z.elements[i] : "")) return 0;
    }
    PropAccess pac;
    TSinitPac(&pac, errf);
    if ((ps = privateDefinition('E', "FORCEFIELD")) && TSneedValidPS(ps, ep, nullptr, &pac) && V(ep, pac).s &&
        !writeLine(fi, errf, "forcefield %s", std::string(trim(V(ep, pac).s)).c_str()))
        return 0;
    // The type is compared before the value is used, since it is read as a double here. The view
    // below is guarded in the same way and must also hold the sixteen elements that are printed.
    if ((ps = privateDefinition('E', "TEMPERATURE")) && ps->pvtype == P_DOUBLE && TSneedValidPS(ps, ep, nullptr, &pac) &&
        !writeLine(fi, errf, "sys %g", V(ep, pac).d))
        return 0;
    if ((ps = privateDefinition('E', "VIEW")) && ps->pvtype == P_FVEC && TSneedValidPS(ps, ep, nullptr, &pac) &&
        V(ep, pac).fv.size >= 16) {
        const float *e = V(ep, pac).fv.elements;
        if (!writeLine(fi, errf, "view %g %g %g %g %g %g %g %g %g %g %g %g %g %g %g %g", e[0], e[1], e[2], e[3], e[4], e[5],
                       e[6], e[7], e[8], e[9], e[10], e[11], e[12], e[13], e[14], e[15]))
            return 0;
    }
    // 3: molecules
    std::vector<ChemobjP> mols;
    if (single) mols.push_back(cp);
    else
        for (ChemobjP m = ep->m.first; m; m = m->next) mols.push_back(m);
    int molcount = 0;
    for (ChemobjP m : mols) {
        const int32_t ml = I(m, mlabel);
        // A molecule without numbered atoms is not written and uses up no number, so the "mol"
        // lines count 1, 2, 3 without a gap.
        if (!counters.count(ml)) continue;
        ++molcount;
        const char *nm = hasMname && V(m, mname).s ? V(m, mname).s : "";
        if (!writeLine(fi, errf, "mol %d %s", molcount, nm)) return 0;
        for (ChemobjP c = ep->a.first; c; c = c->next) {
            if (!c->scratch.l || I(c, amol) != ml) continue;
            auto *ap = reinterpret_cast<AtomP>(c);
            // The reader finds words by position, so a missing name would shift everything after
            // it. The dash holds the place, as it does for the force-field type and the flags.
            std::string name = "-";
            if (hasText) {
                PropValue *f = kvormdl::compoundField(&text, c, "label");
                if (f && f->s && !blank(f->s)) name = f->s;
            }
            std::string ff = hasFft && V(c, fft).s && !blank(V(c, fft).s) ? V(c, fft).s : "-";
            const char *fl = hasFlags && (V(c, flags).u & kSelected) ? "s" : "-";
            float x[3] = {0, 0, 0};
            const FVec &cv = V(c, xyz).fv;
            // Components missing from a short vector stay 0.
            for (uint32_t k = 0; k < 3 && k < cv.size && cv.elements; ++k) x[k] = cv.elements[k];
            // The bonds are collected before the line is put together, because their count stands
            // ahead of the pairs.
            std::string bonds;
            int nb = 0;
            for (int b = 0; b < ap->nabonds; ++b) {
                BondP bp = ap->bonds[b];
                if (!bp || !reinterpret_cast<ChemobjP>(bp)->scratch.l) continue;
                auto *other = reinterpret_cast<ChemobjP>(bp->atoms[0] == ap ? bp->atoms[1] : bp->atoms[0]);
                const int o = I(bp, order);
                // The aromatic flag outranks the order: an aromatic bond of order 2 is written as
                // 'a', which the reader takes as order 1 with the flag set.
                const char letter = I(bp, arom) ? 'a' : o == 1 ? 's' : o == 2 ? 'd' : 't';
                char buf[32];
                snprintf(buf, sizeof buf, " %d %c", static_cast<int>(other->scratch.l), letter);
                bonds += buf;
                ++nb;
            }
            const std::string symbol = shortText(V(c, sym));
            char head[512];
            // These are the eleven words the reader asks for at least. A water oxygen at the
            // origin without name, type or selection gives "atom 1 - O - - 0 0 0 0 2", followed by
            // " 2 s 3 s". The precisions cut the name and the force-field type to 4 characters and
            // the symbol to 3.
            snprintf(head, sizeof head, "atom %d %.4s %.3s %.4s %s %d %g %g %g %d", static_cast<int>(c->scratch.l),
                     name.c_str(), symbol.c_str(), ff.c_str(), fl, I(c, charge), x[0], x[1], x[2], nb);
            if (!writeLine(fi, errf, "%s%s", head, bonds.c_str())) return 0;
            // The velocity is written directly below its atom, since the reader gives it to the
            // atom read last.
            if (hasVel && V(c, vel).fv.size >= 3) {
                const float *v = V(c, vel).fv.elements;
                if (!writeLine(fi, errf, "vel %d %g %g %g", static_cast<int>(c->scratch.l), v[0], v[1], v[2])) return 0;
            }
        }
        if (!writeLine(fi, errf, "endmol %d", molcount)) return 0;
    }
    fi->status.rc++;
    return 1;
}

// The designators have to keep the order of the members in FileTab. The read and write entries
// must stay a pair that agrees on the word positions of the atom line.
KVOR_MODULE_EXPORT FileTab hyperchem_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("hyperchem", "1.1", 898905600, 127, "`HyperChem HIN' file format extension"),
    .official = const_cast<char *>("F_HYPERCHEM"),
    .recog = const_cast<char *>("hyperchem,hin"),
    .mimetype = const_cast<char *>("chemical/x-hyperchem"),
    .suftyp = {{const_cast<char *>("hin"), FILE_MOLECULE}},
    .skip_function = TSskipHyperchemFile,
    .read_record_function = TSreadHyperchemFile,
    .write_record_function = TSwriteHyperchemFile,
    .check_function = TScheckHyperchemFile,
    .flags = FFLAG_NEED3D | FFLAG_SINGLERECORD | FFLAG_CANSPLIT,
};
