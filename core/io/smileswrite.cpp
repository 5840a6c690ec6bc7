/* The SMILES writer behind E_SMILES (depth-first walk, ring closures inserted in place, bracket
 * rules, bond directions and centre parities) and the SMILES file format. */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <algorithm>
#include <bit>
#include <charconv>
#include <vector>

#include "kvor.h"
#include "chem/tsrings.h"
#include "chem/tschemprops.h"

namespace {

/* Scratch field of an atom while writing: output number and end of its text in the buffer. */
inline int &outNumber(AtomP a) { return a->scratch.pcp.count; }
inline char *&textEnd(AtomP a) { return reinterpret_cast<char *&>(a->scratch.pcp.p); }

inline int ival(ChemobjP o, const PropAccess *pac) { return pac && pac->slot >= 0 ? o->pval[pac->slot].l : 0; }
/* The same read through a slot taken from the access record once (-1: no property, read as 0). */
inline int slotOf(const PropAccess *pac) { return pac && pac->slot >= 0 ? pac->slot : -1; }
inline int sval(ChemobjP o, int slot) { return slot >= 0 ? o->pval[slot].l : 0; }

inline bool bitSet(ChemobjP o, int bit) { return (o->bits >> bit) & 1u; }
inline void setBit(ChemobjP o, int bit) { o->bits |= 1u << bit; }

/* The character tests of the symbol text, without the locale look-up for plain ASCII. */
inline bool digitChar(unsigned char c) { return c < 0x80 ? c >= '0' && c <= '9' : isdigit(c) != 0; }
inline char lowerChar(unsigned char c) { return c < 0x80 ? (char)(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) : (char)tolower(c); }

/* Neighbours of an atom in the order the text gives them: where it came from, ring closures
 * inserted behind it later, ring closures it wrote itself, and its branches. */
struct Neighbours {
    AtomP from = nullptr;
    std::vector<AtomP> opened, closed, branches;
};
using NeighbourOrder = std::unordered_map<AtomP, Neighbours>;

/* Everything one computation of E_SMILES shares; properties by slot. */
struct Writer {
    char *buf;
    int abit, bbit, rbit;
    int withh;
    int *ringcount;
    int search;
    int aroout;
    int *counter;
    int type, el, xsym, sym, rad, chg, aro, iso, btype, border, hneed, stereo;
    EnsP ep;
    NeighbourOrder *order; /* order of neighbours in the text, kept for stereo centres; may be null */
    /* the atoms written so far, in writing order (their text ends never decrease along it); null:
     * atoms written before this walk may exist, and the whole atom list is looked at */
    std::vector<AtomP> *written;
};

/* Room for n more characters at p (a terminating zero included). */
inline bool fits(const char *buf, const char *p, size_t n) { return (size_t)(p - buf) + n < SMILES_BUFSIZE; }

char *put(const char *buf, char *p, const char *text) {
    size_t n = strlen(text);
    if (!fits(buf, p, n)) return nullptr;
    memcpy(p, text, n + 1);
    return p + n;
}

/* Moves every stored text end at or behind at by delta. */
void shiftEnds(const Writer &w, char *at, long delta) {
    if (w.written) {
        /* the ends at or behind at are the last ones written */
        for (auto it = w.written->rbegin(); it != w.written->rend() && textEnd(*it) >= at; ++it) textEnd(*it) += delta;
        return;
    }
    for (ChemobjP o = w.ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        if (bitSet(o, w.abit) && textEnd(a) && textEnd(a) >= at) textEnd(a) += delta;
    }
}

/* The partner of a across a bond of two (TSfindOtherBondAtom, inline for the walk). */
inline AtomP otherAtom(BondP b, AtomP a) {
    if (!b || b->nbatoms < 2) return nullptr;
    return b->atoms[0] == a ? b->atoms[1] : b->atoms[1] == a ? b->atoms[0] : nullptr;
}

/* Bond symbol of a ring closure or branch written from a1 towards a2. */
const char *bondSymbol(BondP b, AtomP a1, AtomP a2, const Writer &w) {
    if (sval((ChemobjP)b, w.btype) == BTYPE_SEARCHNOT) return "!";
    switch (sval((ChemobjP)b, w.border)) {
        case 1: {
            int d = b->scratch.l;
            /* the stored direction reads from the bond's first atom to its second */
            if (d && b->nbatoms == 2 && b->atoms[0] != a1) d = -d;
            return d < 0 ? "\\" : d > 0 ? "/" : "";
        }
        case 2:
            if (w.aroout && sval((ChemobjP)a1, w.aro) == 1 && sval((ChemobjP)a2, w.aro) == 1) return "";
            return "=";
        case 3: return "#";
        case 4: return ":";
        default: return "";
    }
}

/* Whether a hydrogen makes a molecule of hydrogens only (TShydrogenOnlyMol). The common hydrogen,
 * one normal bond to another element, is told from that bond without collecting ligands. */
bool hydrogenOnly(AtomP a, const Writer &w, PropAccess *typepac, PropAccess *elpac) {
    if (a->nabonds == 1) {
        BondP b = a->bonds[0];
        if (b && b->nbatoms == 2 && (sval((ChemobjP)b, w.btype) & BTYPE_NORMAL)) {
            AtomP x = b->atoms[0] == a ? b->atoms[1] : b->atoms[0];
            if (x && x != a && !(sval((ChemobjP)x, w.el) == 1 && sval((ChemobjP)x, w.type) == ATYPE_NORMAL))
                return false;
        }
    }
    return TShydrogenOnlyMol(a, typepac, elpac) != 0;
}

bool admissible(BondP b, AtomP nb, const Writer &w) {
    const unsigned mask = w.search ? (BTYPE_NORMAL | BTYPE_SEARCHNOT) : BTYPE_NORMAL;
    if (!(sval((ChemobjP)b, w.btype) & (int)mask) || bitSet((ChemobjP)b, w.bbit)) return false;
    const int t = sval((ChemobjP)nb, w.type);
    if (!(t == ATYPE_NORMAL || (w.search && (t == ATYPE_SEARCH || t == ATYPE_OPEN)))) return false;
    return w.withh || sval((ChemobjP)nb, w.el) != 1 || t != ATYPE_NORMAL;
}

/* TSatomUsesEpairInAromat by slots. */
bool usesEpair(AtomP ap, int aro, int btype, int border) {
    if (sval((ChemobjP)ap, aro) != 1) return false;
    for (int i = 0; i < ap->nabonds; ++i) {
        BondP b = ap->bonds[i];
        if (sval((ChemobjP)b, btype) != BTYPE_NORMAL || sval((ChemobjP)b, border) <= 1) continue;
        AtomP x = otherAtom(b, ap);
        if (x && sval((ChemobjP)x, aro) == 1) return false;
    }
    return true;
}

/* The text of one atom (TSaddSmilesAtom), written at p; the new end, or null when it does not fit. */
char *atomText(const Writer &w, char *p, AtomP ap) {
    char *const buf = w.buf;
    ChemobjP o = (ChemobjP)ap;
    const int type = sval(o, w.type), z = sval(o, w.el), q = sval(o, w.chg);
    const int iso = sval(o, w.iso), par = sval(o, w.stereo);
    bool organic = false;
    switch (z) {
        case 5: case 6: case 7: case 8: case 9: case 15: case 16: case 17: case 35: case 53: organic = true; break;
        default: break;
    }
    bool bare = type == ATYPE_OPEN;
    if (type == ATYPE_NORMAL && !q && !sval(o, w.rad) && !sval(o, w.hneed) && !iso && !par && organic &&
        !usesEpair(ap, w.aro, w.btype, w.border))
        bare = true;
    /* the text goes straight into the buffer; it is terminated behind what fitted */
    char *e = p;
    auto emit = [&](const char *text, size_t n) {
        if (!e) return;
        if (!fits(buf, e, n)) {
            *p = '\0';
            e = nullptr;
            return;
        }
        memcpy(e, text, n);
        e += n;
    };
    auto emitNumber = [&](long v) {
        char num[24];
        emit(num, (size_t)(std::to_chars(num, num + sizeof num, v).ptr - num));
    };
    if (!bare) emit("[", 1);
    if (!bare && iso) emitNumber(iso);
    char *symbol = e;
    const char *xs = w.xsym >= 0 ? o->pval[w.xsym].s : nullptr;
    if (type == ATYPE_OPEN) emit("*", 1);
    else if (type == ATYPE_NORMAL && z == 1) emit("H", 1); /* D and T are hydrogen with an isotope number */
    else if (xs && xs[0] == '[') {
        const size_t len = strlen(xs);
        emit(xs + 1, len >= 2 ? strnlen(xs + 1, len - 2) : 0);
    } else if (xs && xs[0] == '?') emit("?", 1);
    else if (w.sym >= 0) {
        const char *ss = o->pval[w.sym].ss;
        size_t n = 0;
        while (n < 8 && ss[n] && !digitChar((unsigned char)ss[n])) ++n;
        emit(ss, n);
    }
    if (e && w.aroout && sval(o, w.aro) == 1)
        for (char *c = symbol; c < e; ++c) *c = lowerChar((unsigned char)*c);
    if (!bare && par) emit("@", 1);
    if (!bare && z != 1) {
        int h = 0;
        for (int i = 0; i < ap->nabonds; ++i) {
            BondP b = ap->bonds[i];
            if (sval((ChemobjP)b, w.btype) != BTYPE_NORMAL) continue;
            AtomP x = otherAtom(b, ap);
            if (x && sval((ChemobjP)x, w.el) == 1 && sval((ChemobjP)x, w.type) == ATYPE_NORMAL && !w.withh) {
                ++h;
                outNumber(x) = ++*w.counter;
            }
        }
        if (h >= 1) emit("H", 1);
        if (h > 1) emitNumber(h);
    }
    if (!bare && q) {
        if (q == 1) emit("+", 1);
        else if (q == 2) emit("++", 2);
        else if (q == -1) emit("-", 1);
        else if (q == -2) emit("--", 2);
        else {
            char c[16];
            const int n = snprintf(c, sizeof c, "%+d", q);
            emit(c, (size_t)n);
        }
    }
    if (!bare) emit("]", 1);
    if (!e) return nullptr;
    *e = '\0';
    textEnd(ap) = e;
    if (w.written) w.written->push_back(ap);
    return e;
}

char *buildComponent(const Writer &w, char *p, AtomP a, AtomP from, int depth) {
    if (depth > 100000) return nullptr;
    ChemobjP ao = (ChemobjP)a;
    if (w.order) (*w.order)[a].from = from;
    outNumber(a) = ++*w.counter;
    setBit(ao, w.abit);
    p = atomText(w, p, a);
    if (!p) return nullptr;
    /* ring closures, and the number of branches; the bonds that may carry a branch are noted
     * (by position, for atoms of up to 64 bonds): what makes a bond admissible does not change
     * during the walk but for the bond and atom marks, which the branch loop looks at again */
    int branches = 0;
    const bool masked = a->nabonds <= 64;
    uint64_t candidates = 0;
    for (int i = 0; i < a->nabonds; ++i) {
        BondP b = a->bonds[i];
        AtomP nb = otherAtom(b, a);
        if (!nb || b->nbatoms != 2 || !admissible(b, nb, w)) continue;
        if (!bitSet((ChemobjP)nb, w.abit)) {
            ++branches;
            if (masked) candidates |= uint64_t{1} << i;
            continue;
        }
        char ring[32];
        const char *sym = bondSymbol(b, a, nb, w);
        size_t n = strlen(sym);
        memcpy(ring, sym, n);
        if (w.order) {
            (*w.order)[a].closed.push_back(nb);
            (*w.order)[nb].opened.push_back(a);
        }
        if (*w.ringcount >= 9) ring[n++] = '%';
        n = (size_t)(std::to_chars(ring + n, ring + sizeof ring - 1, ++*w.ringcount).ptr - ring);
        ring[n] = '\0';
        /* behind this atom ... */
        char *q = put(w.buf, p, ring);
        if (!q) return nullptr;
        p = q;
        /* ... and inserted behind the other atom's text, moving the tail */
        char *at = textEnd(nb);
        if (!fits(w.buf, p, n)) return nullptr;
        memmove(at + n, at, (size_t)(p - at) + 1);
        memcpy(at, ring, n);
        shiftEnds(w, at, (long)n);
        p += n;
        setBit((ChemobjP)b, w.bbit);
        setBit((ChemobjP)nb, w.rbit);
        /* the closure read from the other side: its direction mark is as written there */
    }
    /* branches: multiple and query bonds first, plain single bonds after */
    int done = 0;
    for (int pass = 0; pass < 2; ++pass) {
        /* the noted bonds in order (all bonds of an atom of more than 64) */
        uint64_t left = candidates;
        for (int i = masked ? (left ? std::countr_zero(left) : a->nabonds) : 0; i < a->nabonds;
             i = masked ? (left &= left - 1, left ? std::countr_zero(left) : a->nabonds) : i + 1) {
            BondP b = a->bonds[i];
            if (pass == 0 && sval((ChemobjP)b, w.border) == 1 && sval((ChemobjP)b, w.btype) == BTYPE_NORMAL) continue;
            AtomP nb = otherAtom(b, a);
            if (masked ? bitSet((ChemobjP)b, w.bbit) || bitSet((ChemobjP)nb, w.abit)
                       : !nb || b->nbatoms != 2 || !admissible(b, nb, w) || bitSet((ChemobjP)nb, w.abit))
                continue;
            ++done;
            const bool enclose = !(branches == 1 || done == branches);
            if (enclose && !(p = put(w.buf, p, "("))) return nullptr;
            setBit((ChemobjP)b, w.bbit);
            if (!(p = put(w.buf, p, bondSymbol(b, a, nb, w)))) return nullptr;
            if (w.order) (*w.order)[a].branches.push_back(nb);
            if (!(p = buildComponent(w, p, nb, a, depth + 1))) return nullptr;
            if (enclose && !(p = put(w.buf, p, ")"))) return nullptr;
        }
    }
    /* a counted branch closed as a ring before its turn: the last branch written needs no parentheses */
    if (done > 0 && done < branches && p > w.buf && p[-1] == ')') {
        int level = 0;
        char *open = nullptr;
        for (char *q = p - 1; q >= w.buf; --q) {
            if (*q == ')') ++level;
            else if (*q == '(' && --level == 0) {
                open = q;
                break;
            }
        }
        if (open) {
            memmove(open, open + 1, (size_t)(p - open - 1));
            p -= 2;
            *p = '\0';
            shiftEnds(w, open + 1, -1);
        }
    }
    return p;
}

/* A writer over the given access records, for the entry points that take them one by one. */
Writer writerOf(char *buf, int abit, int bbit, int rbit, int withh, int *ringcount, int search, int aroout,
                int *counter, PropAccessP typepac, PropAccessP elpac, PropAccessP xsympac, PropAccessP sympac,
                PropAccessP radpac, PropAccessP chgpac, PropAccessP aropac, PropAccessP isopac, PropAccessP btypepac,
                PropAccessP borderpac, PropAccessP hneedpac, PropAccessP stereopac, EnsP ep) {
    return Writer{buf, abit, bbit, rbit, withh, ringcount, search, aroout, counter,
                  slotOf(typepac), slotOf(elpac), slotOf(xsympac), slotOf(sympac), slotOf(radpac), slotOf(chgpac),
                  slotOf(aropac), slotOf(isopac), slotOf(btypepac), slotOf(borderpac), slotOf(hneedpac),
                  slotOf(stereopac), ep, nullptr, nullptr};
}

/* The SMILES definition with its "usearo" setting. The text rarely changes between calls: the
 * last one read is kept with its answer (per thread). */
int useAro(PropStaticP ps) {
    const char *text = ps && ps->parameters ? ps->parameters : nullptr;
    thread_local std::string last;
    thread_local int lastValue = -1; /* -1: nothing read yet */
    if (text && lastValue >= 0 && last == text) return lastValue;
    const int v = TSgetBooleanPropCompParameter(text, "usearo", 1, nullptr);
    if (text) {
        last = text;
        lastValue = v;
    }
    return v;
}

/* The text buffer of the writer and its list of written atoms, kept per thread from one
 * computation to the next (a computation does not start another while it writes). */
struct WriteScratch {
    std::unique_ptr<char[]> buf;
    std::vector<AtomP> written;
};
WriteScratch &writeScratch() {
    thread_local WriteScratch s;
    if (!s.buf) s.buf.reset(new char[SMILES_BUFSIZE]);
    return s;
}

}  // namespace

extern "C" {

int TSparitySort(int *array, int n) {
    int parity = 1;
    if (!array) return parity;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j + 1 < n - i; ++j)
            if (array[j + 1] > array[j]) {
                std::swap(array[j], array[j + 1]);
                parity = -parity;
            }
    return parity;
}

int TSatomUsesEpairInAromat(AtomP ap, PropAccessP aropac, PropAccessP btypepac, PropAccessP borderpac) {
    return ap && usesEpair(ap, slotOf(aropac), slotOf(btypepac), slotOf(borderpac)) ? 1 : 0;
}

char *TSaddSmilesAtom(char *buf, char *p, AtomP ap, int withh, int aroout, int *counter, PropAccessP typepac,
                      PropAccessP elpac, PropAccessP xsympac, PropAccessP sympac, PropAccessP radpac, PropAccessP chgpac,
                      PropAccessP aropac, PropAccessP isopac, PropAccessP btypepac, PropAccessP borderpac,
                      PropAccessP hneedpac, PropAccessP stereopac) {
    const Writer w = writerOf(buf, 0, 0, 0, withh, nullptr, 0, aroout, counter, typepac, elpac, xsympac, sympac, radpac,
                              chgpac, aropac, isopac, btypepac, borderpac, hneedpac, stereopac, nullptr);
    return atomText(w, p, ap);
}

char *TSbuildSmilesString(char *buf, char *p, AtomP ap, int abit, int bbit, int rbit, int withh, int *ringcount,
                          int search, int aroout, int *counter, PropAccessP typepac, PropAccessP elpac,
                          PropAccessP xsympac, PropAccessP sympac, PropAccessP radpac, PropAccessP chgpac,
                          PropAccessP aropac, PropAccessP isopac, PropAccessP btypepac, PropAccessP borderpac,
                          PropAccessP hneedpac, PropAccessP stereopac) {
    if (!buf || !p || !ap || !ap->control) return nullptr;
    const Writer w = writerOf(buf, abit, bbit, rbit, withh, ringcount, search, aroout, counter, typepac, elpac, xsympac,
                              sympac, radpac, chgpac, aropac, isopac, btypepac, borderpac, hneedpac, stereopac,
                              (EnsP)ap->control->father);
    return buildComponent(w, p, ap, nullptr, 0);
}

int TSatomIsLowestLabelBondLigand(AtomP ap, AtomP lig, BondP exclude, PropAccessP btypepac, PropAccessP labelpac) {
    if (!ap || !lig) return 0;
    const int l = ival((ChemobjP)lig, labelpac);
    for (int i = 0; i < ap->nabonds; ++i) {
        BondP b = ap->bonds[i];
        if (b == exclude || ival((ChemobjP)b, btypepac) != BTYPE_NORMAL) continue;
        AtomP x = TSfindOtherBondAtom(b, ap);
        if (x && x != lig && ival((ChemobjP)x, labelpac) < l) return 0;
    }
    return 1;
}

int TSselectSmilesStereobonds(EnsP ep) {
    if (!ep) return 0;
    PropAccess tpac, spac, opac, lpac, epac;
    if (!TSneed((PropCode)B_TYPE, ep, 0, nullptr, &tpac) || !TSneed((PropCode)B_ORDER, ep, 0, nullptr, &opac) ||
        !TSgetLabelPacOfControl(&ep->a, nullptr, &lpac) || !TSneed((PropCode)A_ELEMENT, ep, 0, nullptr, &epac))
        return 0;
    TSinitPac(&spac, nullptr);
    if (!TSgetPropertyAccess((PropCode)B_LABSTEREO, &ep->b, nullptr, &spac) || spac.slot < 0) {
        if (!TSattachProp((PropCode)B_LABSTEREO, ep, 1, nullptr, &spac)) return 0;
    }
    TSclearScratchFields(&ep->b);
    auto reference = [&](BondP b, AtomP a) -> BondP {
        BondP best = nullptr;
        int bestlabel = 0;
        for (int i = 0; i < a->nabonds; ++i) {
            BondP x = a->bonds[i];
            if (x == b || x->nbatoms != 2 || ival((ChemobjP)x, &tpac) != BTYPE_NORMAL) continue;
            if (x->scratch.l) return x;
            AtomP g = TSfindOtherBondAtom(x, a);
            if (!g || ival((ChemobjP)g, &epac) == 1 || ival((ChemobjP)x, &opac) >= 2) continue;
            int l = ival((ChemobjP)g, &lpac);
            if (!best || l > bestlabel) best = x, bestlabel = l;
        }
        return best;
    };
    /* A bond's direction reads from its first atom to its second. On the first side of the
     * double bond it is taken from the ligand towards the atom, on the second side away from it,
     * as in "g1/a1=a2/g2", where equal directions put g1 and g2 on opposite sides. */
    auto get = [](BondP x, AtomP from) { return x->atoms[0] == from ? x->scratch.l : -x->scratch.l; };
    auto set = [](BondP x, AtomP from, int d) { x->scratch.l = x->atoms[0] == from ? d : -d; };
    /* the descriptor relates the lowest-labelled ligands; a lone ligand is the lowest (a missing
     * one counts as the highest label) */
    auto lowest = [&](AtomP a, AtomP g, BondP b) { return TSatomIsLowestLabelBondLigand(a, g, b, &tpac, &lpac); };
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        BondP b = (BondP)o;
        const int s = ival(o, &spac);
        if ((s != 1 && s != -1) || b->nbatoms != 2) continue;
        AtomP a1 = b->atoms[0], a2 = b->atoms[1];
        BondP x = reference(b, a1), y = reference(b, a2);
        if (!x || !y) continue;
        AtomP g1 = TSfindOtherBondAtom(x, a1), g2 = TSfindOtherBondAtom(y, a2);
        int trans = s;
        if (!lowest(a1, g1, b)) trans = -trans;
        if (!lowest(a2, g2, b)) trans = -trans;
        if (!x->scratch.l && !y->scratch.l) set(x, g1, 1);
        if (x->scratch.l && !y->scratch.l) {
            const int d1 = get(x, g1);
            set(y, a2, trans == 1 ? d1 : -d1);
        } else if (!x->scratch.l && y->scratch.l) {
            const int d2 = get(y, a2);
            set(x, g1, trans == 1 ? d2 : -d2);
        }
    }
    return 1;
}

int get_smiles(PropAccessP pac) {
    if (!pac || !pac->ctl) return 0;
    EnsP ep = (EnsP)pac->ctl->father;
    ErrorFuncP errf = pac->errf;
    if (!ep || !TSselectSmilesStereobonds(ep)) return 0;
    PropAccess xsym, sym, el, type, btype, border, aro, chg, rad, hneed, label, iso, stereo;
    if (!TSneedMulti(ep, errf, (PropCode)A_XSYMBOL, 0u, &xsym, (PropCode)A_SYMBOL, 0u, &sym, (PropCode)A_ELEMENT, 0u,
                     &el, (PropCode)A_TYPE, 0u, &type, (PropCode)B_TYPE, 0u, &btype, (PropCode)B_ORDER, 0u, &border,
                     (PropCode)A_ISAROMATIC, 0u, &aro, (PropCode)A_NOM_CHARGE, 0u, &chg, (PropCode)A_RADICAL, 0u, &rad,
                     (PropCode)A_HYDROGENS_NEEDED, 0u, &hneed, (PropCode)0) ||
        !TSgetLabelPacOfControl(&ep->a, errf, &label))
        return 0;
    const int aroout = useAro(pac->ps);
    TSclearScratchFields(&ep->a);
    int abit = TSreserveBitSlot(&ep->a, 0), rbit = TSreserveBitSlot(&ep->a, 0), bbit = TSreserveBitSlot(&ep->b, 0);
    auto release = [&]() {
        if (abit >= 0) TSreleaseBitSlot(&ep->a, abit);
        if (rbit >= 0) TSreleaseBitSlot(&ep->a, rbit);
        if (bbit >= 0) TSreleaseBitSlot(&ep->b, bbit);
        TSclearScratchFields(&ep->a);
        TSclearScratchFields(&ep->b);
    };
    if (abit < 0 || rbit < 0 || bbit < 0) {
        release();
        return 0;
    }
    TSinitPacs(errf, &iso, &stereo, (PropAccessP) nullptr);
    const bool withIso = TSneedValid((PropCode)A_ISOTOPE, ep, nullptr, &iso) != 0;
    const bool withStereo = TSneedValid((PropCode)A_LABSTEREO, ep, nullptr, &stereo) != 0;
    /* not zero-filled: the text is kept terminated as it grows */
    WriteScratch &scratch = writeScratch();
    char *buf = scratch.buf.get(), *p = buf;
    *p = '\0';
    scratch.written.clear();
    int ringcount = 0, counter = 0;
    NeighbourOrder order;
    Writer w = writerOf(buf, abit, bbit, rbit, 0, &ringcount, 1, aroout, &counter, &type, &el, &xsym, &sym, &rad, &chg,
                        &aro, withIso ? &iso : nullptr, &btype, &border, &hneed, withStereo ? &stereo : nullptr, ep);
    w.order = withStereo ? &order : nullptr;
    w.written = &scratch.written;
    bool first = true, ok = true;
    for (ChemobjP o = ep->a.first; o && ok; o = o->next) {
        AtomP a = (AtomP)o;
        if (bitSet(o, abit)) continue;
        w.withh = 0;
        if (ival(o, &el) == 1 && ival(o, &type) == ATYPE_NORMAL) {
            if (!hydrogenOnly(a, w, &type, &el)) continue;
            w.withh = 1;
        }
        /* a component with an isotope-labelled hydrogen is written with its hydrogens as atoms,
         * so that the label is kept */
        if (!w.withh && withIso) {
            std::vector<AtomP> comp{a};
            for (size_t k = 0; k < comp.size() && !w.withh; ++k)
                for (int j = 0; j < comp[k]->nabonds; ++j) {
                    AtomP x = TSfindOtherBondAtom(comp[k]->bonds[j], comp[k]);
                    if (!x || std::find(comp.begin(), comp.end(), x) != comp.end()) continue;
                    comp.push_back(x);
                    if (ival((ChemobjP)x, &el) == 1 && ival((ChemobjP)x, &iso) != 0) w.withh = 1;
                }
        }
        if (!first && !(p = put(buf, p, "."))) {
            ok = false;
            break;
        }
        first = false;
        if (!(p = buildComponent(w, p, a, nullptr, 0))) ok = false;
    }
    if (!ok) {
        /* more than the buffer holds */
        TScustomError(errf, ERRLEV_FATAL, "SMILES text longer than %d characters", SMILES_BUFSIZE - 1);
        release();
        return 0;
    }
    if (withStereo) {
        /* each centre's parity is written for the order of its neighbours in the text */
        for (ChemobjP o = ep->a.first; o; o = o->next) {
            AtomP a = (AtomP)o;
            const int par = ival(o, &stereo);
            if ((par != 1 && par != -1) || !bitSet(o, abit)) continue;
            const Neighbours &n = order[a];
            std::vector<AtomP> seq;
            if (n.from) seq.push_back(n.from);
            for (int i = 0; i < a->nabonds; ++i) {
                BondP b = a->bonds[i];
                if (ival((ChemobjP)b, &btype) != BTYPE_NORMAL) continue;
                AtomP x = TSfindOtherBondAtom(b, a);
                if (x && !bitSet((ChemobjP)x, abit) && ival((ChemobjP)x, &el) == 1) seq.push_back(x);
            }
            seq.insert(seq.end(), n.opened.begin(), n.opened.end());
            seq.insert(seq.end(), n.closed.begin(), n.closed.end());
            seq.insert(seq.end(), n.branches.begin(), n.branches.end());
            std::vector<int> labels;
            for (AtomP x : seq) labels.push_back(ival((ChemobjP)x, &label));
            if (labels.size() == 3) labels.insert(labels.begin() + (n.from ? 1 : 0), ival(o, &label));
            if (labels.size() != 4) continue;
            if (par * TSparitySort(labels.data(), 4) != 1) continue;
            char *at = nullptr;
            for (char *q = textEnd(a) - 1; q >= buf; --q)
                if (*q == '@') {
                    at = q;
                    break;
                }
            if (!at) continue;
            if (!fits(buf, p, 1)) {
                TScustomError(errf, ERRLEV_FATAL, "SMILES text longer than %d characters", SMILES_BUFSIZE - 1);
                release();
                return 0;
            }
            memmove(at + 2, at + 1, (size_t)(p - at));
            at[1] = '@';
            ++p;
            shiftEnds(w, at + 1, 1);
        }
    }
    PropValue v = pv_null;
    v.s = buf;
    TSreplaceValue(pac, (ChemobjP)ep, &v, 0);
    release();
    TSzapPropInPac(&hneed);
    return 1;
}

}  // extern "C"
