/* The SMILES reader: line notation with SMARTS query primitives into an ensemble of atoms, bonds,
 * charges, isotopes, parities, double-bond directions, query data, hydrogens and Kekulé orders. */
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvor.h"
#include "objects/objmodel.h"
#include "objects/pool.h"
#include "chem/tsrings.h"
#include "chem/tschemprops.h"
#include "chem/percutil.h"
#include "objects/edit_internal.h"

namespace {

constexpr int kSyntax = 138;
/* Bounds on the numbers of a bracket atom: beyond them the text is refused as a syntax error
 * (a count of 100000 hydrogens would make as many atoms). */
constexpr int kMaxHydrogens = 32;
constexpr int kMaxCharge = 32;
constexpr int kMaxIsotope = 9999;
constexpr int kUnclosed = 204;

inline const char *skipWhite(const char *p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
}

inline bool isBondChar(char c) { return c && strchr("-=#:/\\", c) != nullptr; }

inline int bondDir(char c) { return c == '/' ? 1 : c == '\\' ? -1 : 0; }

const char *syntaxError(ErrorFuncP errf) {
    TSerror(errf, kSyntax);
    return nullptr;
}

/* Bracket-atom contents gathered before the atom is made. */
struct AtomSpec {
    int type = ATYPE_NORMAL;
    int elclass = 6;
    int isotope = 0;
    int charge = 0;
    int hcount = 0;
    int parity = 0;
    bool aromatic = false;
    bool bracket = false;
    uint32_t hmask = 0, xmask = 0, vmask = 0, rmask = 0;
    int aroflag = 0;
    std::string list;  /* atom-list text, empty when none */
};

/* Decodes an element or query symbol (letter case as written); "*" is the open atom. */
bool decodeSymbol(const char *sym, size_t len, AtomSpec &a, ErrorFuncP errf) {
    char buf[4] = {0, 0, 0, 0};
    memcpy(buf, sym, len);
    if (buf[0] == '*') {
        a.type = ATYPE_OPEN;
        a.elclass = 1;
        return true;
    }
    buf[0] = (char)toupper((unsigned char)buf[0]);
    int type = 0, elclass = 1, iso = 0;
    if (!TSdecodeAtomSymbol(buf, 1, &type, &elclass, &iso, errf)) return false;
    a.type = type;
    a.elclass = elclass;
    if (iso && !a.isotope) a.isotope = iso;
    return true;
}

int readNumber(const char *&p) {
    long n = 0;
    while (isdigit((unsigned char)*p)) {
        if (n < 100000) n = n * 10 + (*p - '0');
        ++p;
    }
    return (int)n;
}

/* Parses the inside of a bracket atom from just behind "["; the position behind "]" or null. */
const char *parseBracket(const char *p, AtomSpec &a, ErrorFuncP errf) {
    a.bracket = true;
    if (isdigit((unsigned char)*p)) a.isotope = readNumber(p);
    if (!(isalpha((unsigned char)*p) || *p == '*')) return syntaxError(errf);
    if (islower((unsigned char)*p)) a.aromatic = true;
    const char *sym = p;
    size_t symlen = (p[0] != '*' && islower((unsigned char)p[1])) ? 2 : 1;
    p += symlen;
    if (*p == ',') {
        /* atom list: up to the last letter before the first "]" or ";" */
        const char *end = sym;
        while (*end && *end != ']' && *end != ';') ++end;
        const char *last = end;
        while (last > sym && !isalpha((unsigned char)last[-1])) --last;
        if (last == sym) return syntaxError(errf);
        /* a final "H" not following "," belongs to the hydrogen count, as does an "@" before it */
        if (last - sym >= 2 && last[-1] == 'H' && last[-2] != ',') {
            --last;
            while (last > sym && last[-1] == '@') --last;
        }
        a.list.assign(sym, (size_t)(last - sym));
        a.type = ATYPE_SEARCH;
        a.elclass = 2;
        p = last;
    } else if (!decodeSymbol(sym, symlen, a, errf)) {
        return syntaxError(errf);
    }
    if (*p == 'H') {
        ++p;
        a.hcount = isdigit((unsigned char)*p) ? readNumber(p) : 1;
    }
    if (*p == '@') {
        a.parity = -1;
        ++p;
        if (!strncmp(p, "AL", 2) || !strncmp(p, "SP", 2) || !strncmp(p, "TB", 2) || !strncmp(p, "OH", 2)) p += 2;
        if (isdigit((unsigned char)*p) && readNumber(p) % 2 == 0) a.parity = 1;
        while (*p == '@') {
            a.parity = -a.parity;
            ++p;
        }
    }
    if (*p == 'H') {
        ++p;
        a.hcount = isdigit((unsigned char)*p) ? readNumber(p) : 1;
    }
    if (*p == '+' || *p == '-') {
        const int sign = *p == '+' ? 1 : -1;
        const char c = *p;
        if (p[1] == c && p[2] == c) {
            a.charge = 3 * sign;
            p += 3;
        } else if (p[1] == c) {
            a.charge = 2 * sign;
            p += 2;
        } else {
            ++p;
            a.charge = isdigit((unsigned char)*p) ? sign * readNumber(p) : sign;
        }
    }
    if (*p == ';') p = TSdecodeSmartsExtensions(p, &a.hmask, &a.xmask, &a.vmask, &a.rmask, &a.aroflag);
    if (*p != ']') return syntaxError(errf);
    if (a.hcount > kMaxHydrogens || a.charge > kMaxCharge || a.charge < -kMaxCharge || a.isotope > kMaxIsotope)
        return syntaxError(errf);
    return p + 1;
}

/* A plain (organic-subset) atom; the position behind it or null. */
const char *parsePlain(const char *p, AtomSpec &a, ErrorFuncP errf) {
    if (*p == '*') {
        a.type = ATYPE_OPEN;
        a.elclass = 1;
        return p + 1;
    }
    if (!isalpha((unsigned char)*p)) return syntaxError(errf);
    a.aromatic = islower((unsigned char)*p) != 0;
    switch (toupper((unsigned char)*p)) {
        case 'B':
            if (p[1] == 'r') {
                a.elclass = 35;
                return p + 2;
            }
            a.elclass = 5;
            return p + 1;
        case 'C':
            if (p[1] == 'l') {
                a.elclass = 17;
                return p + 2;
            }
            a.elclass = 6;
            return p + 1;
        case 'F': a.elclass = 9; return p + 1;
        case 'I': a.elclass = 53; return p + 1;
        case 'N': a.elclass = 7; return p + 1;
        case 'O': a.elclass = 8; return p + 1;
        case 'P': a.elclass = 15; return p + 1;
        case 'S': a.elclass = 16; return p + 1;
        default: return syntaxError(errf);
    }
}

/* Neighbour labels of each stereo centre in the order the text gives them; an entry below
 * kPendingRing stands for the partner of a ring still open. */
constexpr int kPendingRing = -1000;
struct StereoOrder {
    std::unordered_map<int, std::vector<int>> order;
    std::unordered_map<int, bool> fromPrev; /* the first entry is the preceding atom */
    std::vector<int> *find(int label) {
        auto it = order.find(label);
        return it == order.end() ? nullptr : &it->second;
    }
};
/* The reader's own bookkeeping behind SmilesState::aux: the stereo neighbour order, and the
 * defaults and label access of the atom and bond lists, taken once for the whole text. */
struct ReaderAux {
    StereoOrder order;
    kvor::DefaultRow atomrow, bondrow;
    PropAccess alabel, blabel;
};
ReaderAux &readerAux(SmilesState *st) { return *static_cast<ReaderAux *>(st->aux); }
StereoOrder &stereoOrder(SmilesState *st) { return readerAux(st).order; }
int labelOf(ChemobjP o, const SmilesState *st) { return st->lab.slot >= 0 ? o->pval[st->lab.slot].l : 0; }

void setInt(ChemobjP o, const PropAccess &pac, int v) {
    if (pac.slot >= 0) o->pval[pac.slot].l = v;
}

/* The atom and bond lists' slots change only where the reader attaches a property: the default
 * rows are checked against the lists again after that, not for every new atom and bond. */
void slotsChanged(SmilesState *st) {
    readerAux(st).atomrow.unsettle();
    readerAux(st).bondrow.unsettle();
}

/* The query, isotope and stereo properties are attached when a first value needs them: the
 * outcome is that of attaching them all at the start and removing the empty ones at the end. */
bool ensure(SmilesState *st, EnsP ep, PropCode pid, PropAccess &pac, ErrorFuncP errf) {
    if (pac.slot >= 0) return true;
    slotsChanged(st);
    return TSattachProp(pid, ep, 1, errf, &pac);
}

bool setLazy(SmilesState *st, EnsP ep, ChemobjP o, PropCode pid, PropAccess &pac, int v, ErrorFuncP errf) {
    if (!v && pac.slot < 0) return true;
    if (!ensure(st, ep, pid, pac, errf)) return false;
    o->pval[pac.slot].l = v;
    return true;
}

/* Adds a bond between two atoms the caller knows to be unbonded (TSaddBond without the search
 * for an existing bond) and keeps the ring table and the stack up to date when atom records
 * move. The bond list's defaults and label are taken once; the lists are reset and the
 * ensemble's dependent values invalidated once when the text is read. */
BondP addBond(SmilesState *st, AtomP *a1, AtomP *a2, int btype, int order, ErrorFuncP errf) {
    AtomP o1 = *a1, o2 = *a2;
    if (!o1 || !o2 || o1 == o2 || !o1->control) return nullptr;
    EnsP ep = (EnsP)o1->control->father;
    /* ":" is an aromatic bond: a single bond between two aromatic atoms, which take the hydrogens
       that aromatic atoms imply */
    const bool aromatic = order == 4;
    if (aromatic) order = 1;
    PropAccess &label = readerAux(st).blabel;
    if (label.slot < 0) {
        /* the first bond: the label property as TSaddBond takes it */
        PropCode pid = ep->b.typeinfo && ep->b.typeinfo->keyprop ? ep->b.typeinfo->keyprop : (PropCode)B_LABEL;
        slotsChanged(st);
        if (!TSgetPropertyAccess(pid, &ep->b, errf, &label) && !TSattachProp(pid, ep, 1, errf, &label)) {
            label.slot = -1;
            return nullptr;
        }
    }
    AtomP pair[2] = {o1, o2};
    kvor::DefaultRow &row = readerAux(st).bondrow;
    BondP bp = kvor::appendBond(ep, errf, &label, 2, pair, row.current(&ep->b));
    row.settle();
    *a1 = pair[0];
    *a2 = pair[1];
    if (pair[0] != o1 || pair[1] != o2) {
        AtomP before[2] = {o1, o2};
        TSglobalAtomPointerExchange(ep, 2, before, pair);
    }
    if (*a1 != o1) TSupdateRingLoopTable(st, o1, *a1);
    if (*a2 != o2) TSupdateRingLoopTable(st, o2, *a2);
    if (bp) {
        bp->pval[st->btype.slot].l = btype;
        if (btype == BTYPE_NORMAL) {
            if (order == -1) bp->pval[st->border.slot].l += 1;
            else if (order != 0) bp->pval[st->border.slot].l = order;
        }
    }
    if (bp && aromatic) {
        setInt((ChemobjP)*a1, st->aro, 1);
        setInt((ChemobjP)*a2, st->aro, 1);
    }
    return bp;
}

/* Makes the atom of a spec and links it to the ensemble; null on failure. */
AtomP makeAtom(EnsP ep, const AtomSpec &a, SmilesState *st, ErrorFuncP errf) {
    AtomP ap = nullptr;
    ReaderAux &aux = readerAux(st);
    if (!kvor::appendAtoms(ep, 1, ATOM_DEFAULT_BONDS, &ap, errf, &aux.atomrow, &aux.alabel)) return nullptr;
    aux.atomrow.settle();
    ChemobjP o = (ChemobjP)ap;
    if (a.type == ATYPE_NORMAL) {
        setInt(o, st->el, a.elclass);
    } else {
        /* the query data may bring properties of their own */
        slotsChanged(st);
        setInt(o, st->el, 0);
        PropValue t = pv_null;
        t.l = a.elclass;
        if (!ensure(st, ep, (PropCode)A_SEARCHINFO, st->sinfo, errf)) return nullptr;
        if (!TSreplaceCompoundField(&st->sinfo, o, "type", &t, 1)) return nullptr;
        if (!a.list.empty() && !TSdecodeSearchList(a.list.c_str(), ap, &st->sinfo, errf)) {
            syntaxError(errf);
            return nullptr;
        }
    }
    setInt(o, st->chg, a.charge);
    if (!setLazy(st, ep, o, (PropCode)A_ISOTOPE, st->iso, a.isotope, errf)) return nullptr;
    setInt(o, st->aro, a.aromatic ? 1 : 0);
    setInt(o, st->type, a.type);
    if (!setLazy(st, ep, o, (PropCode)A_LABSTEREO, st->alab, a.parity, errf)) return nullptr;
    int rs = 0;
    if (a.aroflag == 2 || a.aroflag == ~1) rs = 4;
    else if (a.aroflag == 1 || a.aroflag == ~2) rs = 2;
    else if (a.rmask) rs = (a.rmask & 1u) ? 1 : 3;
    if (!setLazy(st, ep, o, (PropCode)A_RSEARCH, st->ars, rs, errf) ||
        !setLazy(st, ep, o, (PropCode)A_HSEARCH, st->hs, (int)a.hmask, errf) ||
        !setLazy(st, ep, o, (PropCode)A_VSEARCH, st->vs, (int)a.vmask, errf) ||
        !setLazy(st, ep, o, (PropCode)A_LSEARCH, st->ls, (int)a.xmask, errf))
        return nullptr;
    return ap;
}

/* Turns the parities as written into parities of the neighbours in ascending label order (a
 * missing fourth neighbour, the implicit hydrogen or lone pair, stands right behind the
 * preceding atom and sorts with the centre's own label). */
void resolveParities(EnsP ep, SmilesState *st) {
    if (st->alab.slot < 0) return;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        int &par = o->pval[st->alab.slot].l;
        if (!par) continue;
        const int self = labelOf(o, st);
        std::vector<int> *v = stereoOrder(st).find(self);
        if (!v || v->size() < 3 || v->size() > 4) continue;
        std::vector<int> labels = *v;
        if (labels.size() == 3) {
            const bool hasprev = stereoOrder(st).fromPrev.count(self) != 0;
            labels.insert(labels.begin() + (hasprev ? 1 : 0), self);
        }
        par *= TSparitySort(labels.data(), (int)labels.size());
    }
}

}  // namespace

extern "C" {

int TScheckSmilesCompatibility(const char *s, int smarts) {
    if (!s) return 0;
    while (isspace(static_cast<unsigned char>(*s))) s++;
    if (!*s || strchr("/\\-=*#,@()%+:.H", *s) || isdigit(static_cast<unsigned char>(*s))) return 0;
    int paren = 0, bracket = 0, brace = 0;
    for (const char *p = s; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (isalpha(c)) {
            if (c == 'j' || c == 'J') return 0;
        } else if (!isdigit(c) && !strchr("+-=#:()[].%* \t\n,@\\/", c) && !(smarts && strchr("!~;", c))) {
            return 0;
        }
        paren += c == '(' ? 1 : c == ')' ? -1 : 0;
        bracket += c == '[' ? 1 : c == ']' ? -1 : 0;
        brace += c == '{' ? 1 : c == '}' ? -1 : 0;
    }
    if (strcntw(s, nullptr) != 1 || paren || bracket || brace) return 0;
    int depth = 0;
    for (const char *p = s; *p; p++) {
        if (*p == '[') depth++;
        else if (*p == ']') depth--;
        else if (depth == 0 && isalpha(static_cast<unsigned char>(*p))) {
            if ((p[0] == 'C' && p[1] == 'l') || (p[0] == 'B' && p[1] == 'r')) {
                p++;
                continue;
            }
            if (!strchr("CBNOFSPI*", toupper(static_cast<unsigned char>(*p)))) return 0;
        }
    }
    return 1;
}

int TSdecodeSmilesBondOrder(int c) {
    switch (c) {
        case '.': return 0;
        case '-': case '/': case '\\': case '@': case '~': return 1;
        case '=': return 2;
        case '#': return 3;
        case ':': return 4;
        default: return -1;
    }
}

int TSupdateRingLoopTable(SmilesState *st, AtomP oldatom, AtomP newatom) {
    if (!st) return 0;
    for (AtomP &a : st->ring)
        if (a == oldatom) a = newatom;
    for (int i = 0; i < st->depth && i < SMILES_STACK; ++i)
        if (st->stack[i] == oldatom) st->stack[i] = newatom;
    return 1;
}

const char *TSdecodeSmartsExtensions(const char *p, uint32_t *hmask, uint32_t *xmask, uint32_t *vmask,
                                     uint32_t *rmask, int *aromatic) {
    bool neg = false, negh = false, negx = false, negv = false, negr = false, nega = false;
    for (;;) {
        while (*p == ';' || *p == ',' || *p == '&') ++p;
        if (*p == '!') {
            neg = !neg;
            ++p;
            continue;
        }
        uint32_t *mask = nullptr;
        bool *negslot = nullptr;
        switch (*p) {
            case 'X': mask = xmask, negslot = &negx; break;
            case 'H': mask = hmask, negslot = &negh; break;
            case 'V': mask = vmask, negslot = &negv; break;
            case 'R': mask = rmask, negslot = &negr; break;
            case 'a': case 'A':
                *aromatic = *p == 'a' ? 2 : 1;
                nega = neg;
                neg = false;
                ++p;
                continue;
            default: break;
        }
        if (!mask) break;
        ++p;
        int n = isdigit((unsigned char)*p) ? readNumber(p) : 1;
        if (n < 32) *mask |= 1u << n;
        *negslot = neg;
        neg = false;
    }
    if (negh) *hmask = ~*hmask;
    if (negx) *xmask = ~*xmask;
    if (negv) *vmask = ~*vmask;
    if (negr) *rmask = ~*rmask;
    if (nega) *aromatic = ~*aromatic;
    return p;
}

const char *TSdecodeSmilesStrings(const char *p, EnsP ep, AtomP prev, int order, int dir, int aro, ErrorFuncP errf,
                                  SmilesState *st) {
    p = skipWhite(p);
    if (!*p) return p;
    /* Each call holds two stack entries: the atom it continues from and its current atom (the
     * ring table and the stack follow atom records that move). A chain goes on in this loop, so
     * only branches nest; nesting beyond the stack is refused. */
    if (st->depth + 2 > SMILES_STACK) return syntaxError(errf);
    const int base = st->depth;
    st->stack[base] = prev;
    st->stack[base + 1] = nullptr;
    st->depth = base + 2;
    struct Pop {
        SmilesState *st;
        int depth;
        ~Pop() { st->depth = depth; }
    } pop{st, base};

    for (;;) {
        AtomSpec spec;
        p = *p == '[' ? parseBracket(p + 1, spec, errf) : parsePlain(p, spec, errf);
        if (!p) return nullptr;
        AtomP ap = makeAtom(ep, spec, st, errf);
        if (!ap) return nullptr;
        st->stack[base + 1] = ap;

        if (spec.parity) stereoOrder(st).order[labelOf((ChemobjP)ap, st)];
        prev = st->stack[base];
        if (prev && order != 0) {
            if (auto *v = stereoOrder(st).find(labelOf((ChemobjP)prev, st))) v->push_back(labelOf((ChemobjP)ap, st));
            if (spec.parity) {
                stereoOrder(st).order[labelOf((ChemobjP)ap, st)].push_back(labelOf((ChemobjP)prev, st));
                stereoOrder(st).fromPrev[labelOf((ChemobjP)ap, st)] = true;
            }
            BondP bp = order == -1 ? addBond(st, &prev, &ap, BTYPE_SEARCHNOT, 0, errf)
                                   : addBond(st, &prev, &ap, BTYPE_NORMAL, order, errf);
            if (!bp) return syntaxError(errf);
            if (order == -1) bp->pval[st->border.slot].l = 0;
            if (!setLazy(st, ep, (ChemobjP)bp, (PropCode)B_LABSTEREO, st->blab, dir * 100, errf) ||
                !setLazy(st, ep, (ChemobjP)bp, (PropCode)B_RSEARCH, st->brs, aro ? 4 : 0, errf))
                return nullptr;
        }
        if (spec.bracket) {
            for (int i = 0; i < spec.hcount; ++i) {
                AtomSpec h;
                h.elclass = 1;
                AtomP hp = makeAtom(ep, h, st, errf);
                if (!hp || !addBond(st, &ap, &hp, BTYPE_NORMAL, 1, errf)) return nullptr;
                if (auto *v = stereoOrder(st).find(labelOf((ChemobjP)ap, st))) v->push_back(labelOf((ChemobjP)hp, st));
            }
            if (spec.hcount) TSclearFilters(&ep->a);
            ap->bits |= 1u << st->bracketbit;
        }

        /* ring closures and bond symbols */
        int pending = 0, pdir = 0;
        bool havepending = false;
        for (;;) {
            char c = *p;
            if (isBondChar(c)) {
                if (havepending) break;
                pending = TSdecodeSmilesBondOrder(c);
                pdir = bondDir(c);
                havepending = true;
                ++p;
                continue;
            }
            int ring;
            if (isdigit((unsigned char)c)) {
                ring = c - '0';
                ++p;
            } else if (c == '%') {
                if (!isdigit((unsigned char)p[1]) || !isdigit((unsigned char)p[2])) return syntaxError(errf);
                ring = (p[1] - '0') * 10 + (p[2] - '0');
                p += 3;
            } else {
                break;
            }
            auto *mine = stereoOrder(st).find(labelOf((ChemobjP)ap, st));
            if (!st->ring[ring]) {
                st->ring[ring] = ap;
                st->ringorder[ring] = havepending ? pending : -1;
                st->ringdir[ring] = havepending ? pdir : 0;
                if (mine) mine->push_back(kPendingRing - ring);
            } else {
                AtomP other = st->ring[ring];
                if (other == ap || TSfindBond(ap, other, nullptr, 0)) return syntaxError(errf);
                int bo = havepending ? pending : st->ringorder[ring] >= 0 ? st->ringorder[ring] : 1;
                st->ring[ring] = nullptr;
                BondP bp = addBond(st, &ap, &other, BTYPE_NORMAL, bo, errf);
                if (!bp) return syntaxError(errf);
                /* a direction written with the opening digit reads from the opening atom, the bond
                   runs from the closing one: it counts reversed */
                const int rdir = havepending && pdir ? pdir : -st->ringdir[ring];
                st->ringdir[ring] = 0;
                if (!setLazy(st, ep, (ChemobjP)bp, (PropCode)B_LABSTEREO, st->blab, rdir * 100, errf)) return nullptr;
                if (mine) mine->push_back(labelOf((ChemobjP)other, st));
                if (auto *theirs = stereoOrder(st).find(labelOf((ChemobjP)other, st)))
                    for (int &l : *theirs)
                        if (l == kPendingRing - ring) l = labelOf((ChemobjP)ap, st);
            }
            havepending = false;
            pending = pdir = 0;
        }

        /* what follows the atom; a next atom of the chain is taken in this loop */
        bool next = false;
        if (havepending) {
            order = pending;
            dir = pdir;
            aro = 0;
            next = true;
        }
        while (!next) {
            p = skipWhite(p);
            if (!*p) return p;
            const char c = *p;
            if (c == ')') return p;
            if (c == '(') {
                ++p;
                int bo = 1, bdir = 0, baro = 0;
                if (isBondChar(*p)) {
                    bo = TSdecodeSmilesBondOrder(*p);
                    bdir = bondDir(*p);
                    ++p;
                } else if (*p == '~') {
                    baro = 1;
                    ++p;
                } else if (*p == '!') {
                    bo = -1;
                    ++p;
                } else if (*p == '.') {
                    bo = 0;
                    ++p;
                }
                const char *q = TSdecodeSmilesStrings(p, ep, st->stack[base + 1], bo, bdir, baro, errf, st);
                if (!q) return nullptr;
                if (*q != ')') return syntaxError(errf);
                p = q + 1;
                continue;
            }
            next = true;
            aro = 0;
            dir = 0;
            if (c == '!') order = -1, ++p;
            else if (c == '~') order = 1, ++p;
            else if (c == '.') order = 0, ++p;
            else if (isBondChar(c)) {
                /* a bond symbol after a branch binds the next atom */
                order = TSdecodeSmilesBondOrder(c);
                dir = bondDir(c);
                ++p;
            } else if (isalpha((unsigned char)c) || c == '[' || c == '*') {
                order = 1;
            } else {
                return syntaxError(errf);
            }
        }
        /* the current atom (as it stands now) becomes the one the next atom continues from */
        st->stack[base] = st->stack[base + 1];
        p = skipWhite(p);
        if (!*p) return p;
    }
}

int TSworkupSmilesStereo(EnsP ep) {
    if (!ep) return 0;
    PropAccess tpac, opac, lpac, bspac, aspac;
    if (!TSneed((PropCode)B_TYPE, ep, 0, nullptr, &tpac) || !TSneed((PropCode)B_ORDER, ep, 0, nullptr, &opac) ||
        !TSgetLabelPacOfControl(&ep->a, nullptr, &lpac))
        return 0;
    TSinitPacs(nullptr, &bspac, &aspac, (PropAccessP) nullptr);
    if (!(TSgetPropertyAccess((PropCode)B_LABSTEREO, &ep->b, nullptr, &bspac) && bspac.slot >= 0) &&
        !TSattachProp((PropCode)B_LABSTEREO, ep, 1, nullptr, &bspac))
        return 0;
    if (!(TSgetPropertyAccess((PropCode)A_LABSTEREO, &ep->a, nullptr, &aspac) && aspac.slot >= 0) &&
        !TSattachProp((PropCode)A_LABSTEREO, ep, 1, nullptr, &aspac))
        return 0;
    /* A mark reads from the bond's first atom to its second; d comes back as read from the
     * ligand towards the double-bond atom (first side) or away from it (second side), as in
     * "L1/a1=a2/L2", so that a mark written in a branch counts the same as one in the chain.
     * The descriptor relates the lowest-labelled ligands, a missing one (implicit hydrogen or
     * lone pair) counting as the highest label: a lone marked ligand is the lowest. */
    auto side = [&](AtomP a, AtomP other, bool first, int &d, int &L, int &U) {
        int count = 0;
        U = INT_MAX;
        for (int i = 0; i < a->nabonds; ++i) {
            BondP b = a->bonds[i];
            if (b->pval[tpac.slot].l != BTYPE_NORMAL) continue;
            AtomP x = TSfindOtherBondAtom(b, a);
            if (!x || x == other) continue;
            int mark = b->pval[bspac.slot].l;
            if ((mark == 100 || mark == -100) && !count) {
                d = mark / 100;
                if ((b->atoms[0] == a) == first) d = -d;
                L = x->pval[lpac.slot].l;
                ++count;
            } else {
                /* a second marked ligand says the same as the first: it counts as the other one */
                U = x->pval[lpac.slot].l;
            }
        }
        return count;
    };
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        BondP b = (BondP)o;
        if (b->nbatoms != 2 || b->pval[tpac.slot].l != BTYPE_NORMAL || b->pval[opac.slot].l != 2) continue;
        int d1 = 0, d2 = 0, L1 = 0, L2 = 0, U1 = INT_MAX, U2 = INT_MAX;
        if (side(b->atoms[0], b->atoms[1], true, d1, L1, U1) != 1 ||
            side(b->atoms[1], b->atoms[0], false, d2, L2, U2) != 1)
            continue;
        int s = d1 == d2 ? 1 : -1;
        if (U1 <= L1) s = -s;
        if (U2 <= L2) s = -s;
        b->pval[bspac.slot].l = s;
    }
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        int &m = o->pval[bspac.slot].l;
        if (m == 100 || m == -100) m = 0;
    }
    TSzapEmptyPropInPac(&bspac);
    TSzapEmptyPropInPac(&aspac);
    return 1;
}

EnsP TSdecodeSmiles(EnsP ep, const char *s, ErrorFuncP errf, int check, int noh, int handle) {
    if (!s) return nullptr;
    s = skipWhite(s);
    if (check && !TScheckSmilesCompatibility(s, 1)) return nullptr;
    const bool created = ep == nullptr;
    if (created && !(ep = TScreateEns(errf, handle))) return nullptr;
    /* The state lives on the stack: everything up to the atom stack starts zeroed; the stack's
     * entries are written before they are read (each call sets its own two). */
    SmilesState state;
    memset(&state, 0, offsetof(SmilesState, stack));
    state.depth = 0;
    state.aux = nullptr;
    SmilesState *const st = &state;
    auto fail = [&]() -> EnsP {
        if (st->bracketbit >= 0) TSreleaseBitSlot(&ep->a, st->bracketbit);
        if (created) TSdestroyEns(ep, errf);
        return nullptr;
    };
    st->bracketbit = -1;
    if (!TSattachMultiProp(ep, errf, (PropCode)A_ELEMENT, 0, &st->el, (PropCode)A_NOM_CHARGE, 0, &st->chg,
                           (PropCode)A_ISAROMATIC, 0, &st->aro, (PropCode)A_TYPE, 0, &st->type, (PropCode)0))
        return fail();
    struct Lazy {
        PropCode pid;
        PropAccess *pac;
        ControlP ctl;
    } lazy[] = {{A_ISOTOPE, &st->iso, &ep->a},   {A_SEARCHINFO, &st->sinfo, &ep->a}, {A_LABSTEREO, &st->alab, &ep->a},
                {B_LABSTEREO, &st->blab, &ep->b}, {B_RSEARCH, &st->brs, &ep->b},     {A_RSEARCH, &st->ars, &ep->a},
                {A_HSEARCH, &st->hs, &ep->a},    {A_VSEARCH, &st->vs, &ep->a},       {A_LSEARCH, &st->ls, &ep->a}};
    for (const Lazy &l : lazy) {
        TSinitPac(l.pac, errf);
        if (!TSgetPropertyAccess(l.pid, l.ctl, nullptr, l.pac)) l.pac->slot = -1;
    }
    if (!TSattachProp((PropCode)B_TYPE, ep, 0, errf, &st->btype) ||
        !TSattachProp((PropCode)B_ORDER, ep, 0, errf, &st->border))
        return fail();
    if ((st->bracketbit = TSreserveBitSlot(&ep->a, 0)) < 0) return fail();
    if (!TSgetLabelPacOfControl(&ep->a, errf, &st->lab)) return fail();
    ReaderAux aux;
    TSinitPacs(errf, &aux.alabel, &aux.blabel, (PropAccessP) nullptr);
    aux.alabel.slot = aux.blabel.slot = -1;
    st->aux = &aux;

    /* no list is rebuilt or recomputed while atoms and bonds arrive */
    const unsigned lockedA = ep->a.status.locked, lockedB = ep->b.status.locked, lockedM = ep->m.status.locked,
                   lockedR = ep->r.status.locked, lockedE = ep->e.status.locked;
    ep->a.status.locked = ep->b.status.locked = ep->m.status.locked = ep->r.status.locked = ep->e.status.locked = 1;
    const char *end = TSdecodeSmilesStrings(s, ep, nullptr, 0, 0, 0, errf, st);
    ep->a.status.locked = lockedA;
    ep->b.status.locked = lockedB;
    ep->m.status.locked = lockedM;
    ep->r.status.locked = lockedR;
    ep->e.status.locked = lockedE;
    TSclearFilters(&ep->b);
    TScheckEnsProps(ep, INVAL_ACHNGE | INVAL_BCHNGE);
    TSdestroyMoleculesAndRings(ep, errf);
    if (end && *end) end = syntaxError(errf); /* a ")" outside any branch */
    if (!end) return fail();
    for (int i = 0; i < SMILES_RINGS; ++i)
        if (st->ring[i]) {
            TSerror(errf, kUnclosed, i);
            return fail();
        }
    TSclearFilters(&ep->a);
    resolveParities(ep, st);

    /* a. */
    TSsetEnsPropsValid(ep);
    TSlockPropInPac(&st->aro);
    const int aslot = st->aro.slot;
    /* b. aromatic marks survive only on atoms without multiple bonds and with a marked partner */
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        BondP b = (BondP)o;
        if (b->pval[st->border.slot].l > 1)
            for (int k = 0; k < b->nbatoms; ++k) b->atoms[k]->pval[aslot].l = 0;
    }
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        if (!a->pval[aslot].l) continue;
        bool partner = false;
        for (int k = 0; k < a->nabonds && !partner; ++k) {
            BondP b = a->bonds[k];
            if (b->pval[st->btype.slot].l != BTYPE_NORMAL) continue;
            AtomP x = TSfindOtherBondAtom(b, a);
            partner = x && x->pval[aslot].l;
        }
        if (!partner) a->pval[aslot].l = 0;
    }
    /* c. implied hydrogens */
    if (!noh && !TSaddSmilesHydrogens(ep, st->bracketbit, &st->aro, errf)) return fail();
    /* d. - f. (ring atoms and bonds from the bond graph while no rings are perceived) */
    std::vector<char> ringatom, ringbond;
    const bool byGraph = !ep->r.status.setup && kvor::chem::ring_members(ep, st->btype, ringatom, ringbond);
    kvor::chem::resolve_chain_sp2(&st->aro, nullptr, byGraph ? &ringatom : nullptr);
    if (st->blab.slot >= 0 || st->alab.slot >= 0) TSworkupSmilesStereo(ep);
    PropAccess bapac, rcpac;
    bool marked = false;
    for (ChemobjP o = ep->a.first; o && !marked; o = o->next) marked = o->pval[aslot].l != 0;
    if (marked && TSattachProp((PropCode)B_ISAROMATIC, ep, 1, errf, &bapac)) {
        /* ring bonds from the graph as found above (the bond list unchanged since), else by
         * B_RING_COUNT */
        if (ringbond.size() != ep->b.n) ringbond.clear();
        const bool counted = ringbond.empty() && TSneed((PropCode)B_RING_COUNT, ep, 0, nullptr, &rcpac) != 0;
        if (counted || !ringbond.empty() || !ep->b.n) {
            bool any = false;
            size_t bi = 0;
            for (ChemobjP o = ep->b.first; o; o = o->next, ++bi) {
                BondP b = (BondP)o;
                if (counted ? !b->pval[rcpac.slot].l : !ringbond[bi]) continue;
                bool all = b->nbatoms > 0;
                for (int k = 0; k < b->nbatoms; ++k) all = all && b->atoms[k]->pval[aslot].l;
                b->pval[bapac.slot].l = all ? 1 : 0;
                any = any || all;
            }
            TSpacSetPropStatus(&bapac, 1, PROP_ORIGIN_COMPUTED, -1);
            if (any) TSresolveArobonds(&bapac, 0, 0);
        }
        TSzapProp(ep, (PropCode)B_ISAROMATIC, 0, 0, 0, errf);
    }
    /* g. odd electrons left on marked atoms take a hydrogen */
    PropAccess fpac;
    if (!noh && TSneed((PropCode)A_FREE_ELECTRONS, ep, 0, errf, &fpac)) {
        unsigned long left = ep->a.n;
        for (ChemobjP o = ep->a.first; o && left; o = o->next, --left) {
            AtomP a = (AtomP)o;
            if (a->pval[aslot].l && (a->pval[fpac.slot].l & 1)) {
                AtomP h = TSaddSingleHydrogen(ep, &a, errf);
                if (!h) return fail();
                a->pval[fpac.slot].l -= 1;
                h->pval[fpac.slot].l = 0;
                o = (ChemobjP)a;
            }
        }
    }
    /* h. */
    TSunlockPropInPac(&st->aro);
    TSzapProp(ep, (PropCode)A_ISAROMATIC, 0, 0, 0, errf);
    TSreleaseBitSlot(&ep->a, st->bracketbit);
    /* the query and isotope properties go again when empty; the reader alone attaches them, so
     * one it never found or attached is not there */
    const struct {
        PropCode pid;
        const PropAccess *pac;
    } empties[] = {{A_ISOTOPE, &st->iso}, {A_ARORING_COUNT, nullptr}, {A_SEARCHINFO, &st->sinfo},
                   {B_RSEARCH, &st->brs}, {A_VSEARCH, &st->vs},      {A_LSEARCH, &st->ls},
                   {A_HSEARCH, &st->hs},  {A_RSEARCH, &st->ars}};
    for (const auto &e : empties)
        if (!e.pac || e.pac->slot >= 0) TSzapProp(ep, e.pid, 1, 0, 0, errf);
    return ep;
}

}  // extern "C"
