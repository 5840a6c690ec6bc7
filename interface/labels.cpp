// Cross-reference label lists: the labels (key property values) of the objects of one class that
// are related to an object of another class (the rings of an atom, the atoms of a molecule ...),
// as Tcl list elements, restricted to the objects that pass a set of filters; the lister of the
// valid properties of an object list; and the atoms of one bond sphere around an atom.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"

namespace {

constexpr int kLigandCapacity = 2048;

EnsP ensembleOf(ChemobjP cp) {
    if (!cp || !cp->control) return nullptr;
    ControlP ctl = cp->control;
    if (ctl->typeinfo && ctl->typeinfo->ltype == LIST_ENS) return reinterpret_cast<EnsP>(cp);
    return reinterpret_cast<EnsP>(ctl->father);
}

// The filters of one call, prepared on the source's ensemble.
struct Filters {
    std::vector<PropAccess> pacs;
    std::vector<PropFilterP> fs;
    int bondfilter = 0;
    ErrorFuncP errf = nullptr;

    bool prepare(EnsP ep, int n, char **names, ErrorFuncP sink) {
        errf = sink;
        if (n <= 0) return true;
        pacs.resize(static_cast<size_t>(n));
        fs.resize(static_cast<size_t>(n));
        return TSprepareLabelFilters(ep, n, names, pacs.data(), fs.data(), sink, &bondfilter) != 0;
    }
    bool pass(ChemobjP o) const {
        return fs.empty() ||
               TSapplyFilterSet(static_cast<int>(fs.size()), const_cast<PropFilterP *>(fs.data()),
                                const_cast<PropAccess *>(pacs.data()), o, errf) != 0;
    }
};

// The access to one integer property of an ensemble, made valid.
bool need(EnsP ep, long pid, ErrorFuncP errf, PropAccess &pac) {
    TSinitPac(&pac, errf);
    return TSneed(static_cast<PropCode>(pid), ep, 0, errf, &pac) != 0 && pac.slot >= 0;
}

long ivalue(ChemobjP o, const PropAccess &pac) { return o->pval[pac.slot].l; }

void appendLong(Tcl_DString *ds, long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", v);
    Tcl_DStringAppendElement(ds, buf);
}

// The object list of a class of an ensemble: the ensemble's own lists, and the sigma, pi and
// group lists by their class names, made when missing.
ControlP listOf(EnsP ep, ListType lt, ErrorFuncP errf) {
    switch (lt) {
    case LIST_MOLS: return &ep->m;
    case LIST_ATOMS: return &ep->a;
    case LIST_BONDS: return &ep->b;
    case LIST_RINGS: return &ep->r;
    case LIST_SIGMA: return TSfindTypedControl("sigmasys", ep, 1, errf);
    case LIST_PI: return TSfindTypedControl("pisys", ep, 1, errf);
    case LIST_GROUP: return TSfindTypedControl("groups", ep, 1, errf);
    default: return nullptr;
    }
}

long keyOf(ListType lt) { return attachtab[lt].keyprop; }

// One call: the string initialised, the filters prepared, the label of the listed class valid.
struct Call {
    Tcl_DString *ds;
    EnsP ep;
    Filters filters;
    PropAccess label{};
    ControlP target = nullptr;

    Call(Tcl_DString *d, ChemobjP source) : ds(d), ep(ensembleOf(source)) { Tcl_DStringInit(ds); }

    // False when the filters cannot be prepared or the list or its label cannot be had.
    bool start(ListType lt, int nf, char **f, ErrorFuncP errf) {
        if (!ep || !filters.prepare(ep, nf, f, errf)) return false;
        if (!need(ep, keyOf(lt), errf, label)) return false;
        target = label.ctl ? label.ctl : listOf(ep, lt, errf);
        return target != nullptr;
    }
    void list(ChemobjP o) {
        if (filters.pass(o)) appendLong(ds, ivalue(o, label));
    }
    char *done() { return Tcl_DStringValue(ds); }
};

AtomSetP atomset(ChemobjP o) { return reinterpret_cast<AtomSetP>(o); }

bool holds(ChemobjP o, AtomP a) {
    AtomSetP s = atomset(o);
    for (int i = 0; i < s->natoms; ++i)
        if (s->atoms[i] == a) return true;
    return false;
}

// Lists each object of the call's target list that has an atom for which test holds.
template <class Test>
void listWithAnAtom(Call &c, Test test) {
    for (ChemobjP o = c.target->first; o; o = o->next) {
        AtomSetP s = atomset(o);
        if (std::any_of(s->atoms, s->atoms + s->natoms, test)) c.list(o);
    }
}

// ---- Workers ----

char *fromEnsemble(ListType lt, Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) {
    Call c(ds, cp);
    if (!c.start(lt, nf, f, errf)) return nullptr;
    for (ChemobjP o = c.target->first; o; o = o->next) c.list(o);
    return c.done();
}

// The molecule of an atom or a bond, by its molecule label.
char *molOfMember(long molpid, Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) {
    Call c(ds, cp);
    PropAccess member;
    if (!c.start(LIST_MOLS, nf, f, errf) || !need(c.ep, molpid, errf, member)) return nullptr;
    if (MolP mp = TSfindLabelMol(c.ep, static_cast<int>(ivalue(cp, member)), 0, errf))
        c.list(reinterpret_cast<ChemobjP>(mp));
    return c.done();
}

// The atoms or bonds of a molecule.
char *membersOfMol(ListType lt, long molpid, Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) {
    Call c(ds, cp);
    PropAccess member, mlabel;
    if (!c.start(lt, nf, f, errf) || !need(c.ep, molpid, errf, member) || !need(c.ep, M_LABEL, errf, mlabel))
        return nullptr;
    const long m = ivalue(cp, mlabel);
    for (ChemobjP o = c.target->first; o; o = o->next)
        if (ivalue(o, member) == m) c.list(o);
    return c.done();
}

// The rings named by an atom's or a bond's ring label vector, in its order.
char *ringsOfMember(long ringspid, Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) {
    Call c(ds, cp);
    PropAccess rings;
    if (!c.start(LIST_RINGS, nf, f, errf) || !need(c.ep, ringspid, errf, rings)) return nullptr;
    const IVec &v = cp->pval[rings.slot].iv;
    for (uint32_t i = 0; v.elements && i < v.size; ++i)
        if (RingP rp = TSfindLabelRing(c.ep, v.elements[i], 0, errf)) c.list(reinterpret_cast<ChemobjP>(rp));
    return c.done();
}

// Ring-like objects holding an atom (one atom given) or both atoms of a bond.
char *ringlikeOfAtoms(ListType lt, Tcl_DString *ds, ChemobjP cp, AtomP a1, AtomP a2, int nf, char **f,
                      ErrorFuncP errf) {
    Call c(ds, cp);
    if (!c.start(lt, nf, f, errf)) return nullptr;
    for (ChemobjP o = c.target->first; o; o = o->next)
        if (holds(o, a1) && (!a2 || holds(o, a2))) c.list(o);
    return c.done();
}

// Ring-like objects with an atom in a molecule.
char *ringlikeOfMol(ListType lt, Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) {
    Call c(ds, cp);
    PropAccess member, mlabel;
    if (!c.start(lt, nf, f, errf) || !need(c.ep, A_MOL_LABEL, errf, member) || !need(c.ep, M_LABEL, errf, mlabel))
        return nullptr;
    const long m = ivalue(cp, mlabel);
    listWithAnAtom(c, [&](AtomP a) { return ivalue(reinterpret_cast<ChemobjP>(a), member) == m; });
    return c.done();
}

// The members an object holds in an array (the atoms of a bond or of a ring-like object, the bonds
// of an atom), in their stored order.
template <class Member>
char *members(ListType lt, Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf, Member *const *items,
              unsigned n) {
    Call c(ds, cp);
    if (!c.start(lt, nf, f, errf)) return nullptr;
    for (unsigned i = 0; i < n; ++i)
        if (items[i]) c.list(reinterpret_cast<ChemobjP>(items[i]));
    return c.done();
}

char *atomsOfRinglike(Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) {
    AtomSetP s = atomset(cp);
    return members(LIST_ATOMS, ds, cp, nf, f, errf, s->atoms, s->natoms);
}

// The ring bonds between consecutive atoms of a ring-like object, the last atom with the first;
// a pair without such a bond is passed over.
char *bondsOfRinglike(Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) {
    Call c(ds, cp);
    PropAccess btype;
    if (!c.start(LIST_BONDS, nf, f, errf) || !need(c.ep, B_TYPE, errf, btype)) return nullptr;
    AtomSetP s = atomset(cp);
    const int n = s->natoms;
    const int pairs = n > 2 ? n : n - 1;  // two atoms are one pair, not the same bond twice
    for (int i = 0; i < pairs; ++i)
        if (BondP b = TSfindBond(s->atoms[i], s->atoms[(i + 1) % n], &btype, globcontrol.ringbond))
            c.list(reinterpret_cast<ChemobjP>(b));
    return c.done();
}

// The molecules of a ring-like object's atoms, each once, as the atoms' molecule numbers.
char *molsOfRinglike(Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) {
    Call c(ds, cp);
    PropAccess number;
    if (!c.ep || !c.filters.prepare(c.ep, nf, f, errf) || !need(c.ep, A_MOL_NUMBER, errf, number)) return nullptr;
    AtomSetP s = atomset(cp);
    std::vector<MolP> seen;
    for (int i = 0; i < s->natoms; ++i) {
        ChemobjP a = reinterpret_cast<ChemobjP>(s->atoms[i]);
        MolP mp = TSfindMolecule(a);
        if (!mp || std::find(seen.begin(), seen.end(), mp) != seen.end()) continue;
        seen.push_back(mp);
        if (c.filters.pass(reinterpret_cast<ChemobjP>(mp))) appendLong(ds, ivalue(a, number));
    }
    return c.done();
}

// The objects of another ring-like class sharing at least one atom with a ring-like object.
char *ringlikeOfRinglike(ListType lt, Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) {
    Call c(ds, cp);
    if (!c.start(lt, nf, f, errf)) return nullptr;
    listWithAnAtom(c, [&](AtomP a) { return holds(cp, a); });
    return c.done();
}

char *atomsOfBond(Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) {
    BondP b = reinterpret_cast<BondP>(cp);
    return members(LIST_ATOMS, ds, cp, nf, f, errf, b->atoms, b->nbatoms);
}

char *bondsOfAtom(Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) {
    AtomP a = reinterpret_cast<AtomP>(cp);
    return members(LIST_BONDS, ds, cp, nf, f, errf, a->bonds, a->nabonds);
}

// ---- Property lists ----

struct Counted {
    PropStaticP ps;
    int count;
};

// The counting table of TSvalidPropList (one per process).
struct CountTable {
    std::vector<Counted> entries;
    int calls = 0;
    void reset() {
        entries.clear();
        entries.reserve(50);
        calls = 0;
    }
};

CountTable &counts() {
    static CountTable *t = new CountTable;
    return *t;
}

// The name of a property as the lists give it: the definition name, and for an instance of 2
// or more ":" and the instance number as a further element.
void appendName(Tcl_DString *ds, PropStaticP ps) {
    Tcl_DStringAppendElement(ds, ps->bio.name ? ps->bio.name : "");
    if (ps->instance > 1) {
        char num[16];
        std::snprintf(num, sizeof num, "%d", ps->instance);
        Tcl_DStringAppend(ds, ":", 1);
        Tcl_DStringAppendElement(ds, num);
    }
}

// True when name stands in text as a word between blanks, tabs or braces.
bool hasWord(const char *text, const char *name) {
    const size_t n = std::strlen(name);
    if (!n) return false;
    auto separator = [](char ch) { return ch == ' ' || ch == '\t' || ch == '{' || ch == '}' || ch == '\0'; };
    for (const char *p = std::strstr(text, name); p; p = std::strstr(p + 1, name))
        if ((p == text || separator(p[-1])) && separator(p[n])) return true;
    return false;
}

}  // namespace

extern "C" {

int TSprepareLabelFilters(EnsP ep, int count, char **codes, PropAccessP pacs, PropFilterP *filters, ErrorFuncP errf,
                          int *bondfilter) {
    if (bondfilter) *bondfilter = 0;
    for (int i = 0; i < count; ++i) {
        TSinitPac(&pacs[i], errf);
        filters[i] = TSprepareFilterPac(codes ? codes[i] : nullptr, ep, &pacs[i], errf);
        if (!filters[i]) return 0;
        if (bondfilter && (filters[i]->fattach == P_BOND || (pacs[i].ps && pacs[i].ps->pattach == P_BOND)))
            *bondfilter = 1;
    }
    return 1;
}

char *TSvalidPropList(Tcl_DString *ds, ControlP ctl, const char *pattern, int mode) {
    CountTable &table = counts();
    if (mode == 4) {
        table.reset();
        return nullptr;
    }
    if (mode == 5) {
        ++table.calls;
        return nullptr;
    }
    if (mode == 6) {
        Tcl_DStringSetLength(ds, 0);
        for (const Counted &e : table.entries)
            if (e.count == table.calls) appendName(ds, e.ps);
        return Tcl_DStringValue(ds);
    }
    if (!ctl || !ctl->propdesc) return Tcl_DStringValue(ds);
    for (int s = 0; s < static_cast<int>(ctl->status.pvslot_alloc); ++s) {
        const PropDesc &pd = ctl->propdesc[s];
        if (!pd.ref || !(pd.status & PD_VALID)) continue;
        if (s > 0 && ctl->propdesc[s - 1].ref == pd.ref) continue;  // a further slot of a wide property
        PropStaticP ps = pd.ref;
        const char *name = ps->bio.name ? ps->bio.name : "";
        if (mode == 3) {
            bool seen = false;
            for (Counted &e : table.entries)
                if (e.ps == ps) {
                    ++e.count;
                    seen = true;
                    break;
                }
            if (!seen && (!pattern || Tcl_StringMatch(name, pattern))) table.entries.push_back({ps, 1});
            continue;
        }
        if (pattern && !Tcl_StringMatch(name, pattern)) continue;
        if (mode == 2 && hasWord(Tcl_DStringValue(ds), name)) continue;
        if (mode == 1) {
            Tcl_DStringStartSublist(ds);
            appendName(ds, ps);
            appendLong(ds, s);
            Tcl_DStringEndSublist(ds);
        } else {
            appendName(ds, ps);
        }
    }
    return Tcl_DStringValue(ds);
}

char *TSgetLigandLabelList(Tcl_DString *ds, AtomP ap, int nfilters, char **filters, int sphere, int capacity,
                           ErrorFuncP errf) {
    ChemobjP cp = reinterpret_cast<ChemobjP>(ap);
    Call c(ds, cp);
    if (!ap || sphere < 1 || !c.start(LIST_ATOMS, nfilters, filters, errf)) return nullptr;
    PropAccess btype;
    const bool bonds = sphere == 1 && c.filters.bondfilter;
    if (bonds && !need(c.ep, B_TYPE, errf, btype)) return nullptr;
    const int cap = capacity > 0 && capacity < kLigandCapacity ? capacity : kLigandCapacity;
    std::vector<AtomP> found(static_cast<size_t>(cap));
    std::vector<int> levels(static_cast<size_t>(cap));
    const int n = TSgetExtendedAtomLigands(ap, sphere, 0, globcontrol.molbond, errf, cap, found.data(), levels.data());
    for (int i = 0; i < n; ++i) {
        if (levels[i] != sphere) continue;
        ChemobjP x = reinterpret_cast<ChemobjP>(found[i]);
        if (!c.filters.pass(x)) continue;
        if (bonds) {
            BondP b = TSfindBond(ap, found[i], &btype, BTYPE_NORMAL);
            if (b && !c.filters.pass(reinterpret_cast<ChemobjP>(b))) continue;
        }
        appendLong(ds, ivalue(x, c.label));
    }
    return c.done();
}

// ---- The 49 members ----

#define KV_LABELS(name, body) \
    char *name(Tcl_DString *ds, ChemobjP cp, int nf, char **f, ErrorFuncP errf) { return body; }

KV_LABELS(mlabel_from_eptr, fromEnsemble(LIST_MOLS, ds, cp, nf, f, errf))
KV_LABELS(alabel_from_eptr, fromEnsemble(LIST_ATOMS, ds, cp, nf, f, errf))
KV_LABELS(blabel_from_eptr, fromEnsemble(LIST_BONDS, ds, cp, nf, f, errf))
KV_LABELS(rlabel_from_eptr, fromEnsemble(LIST_RINGS, ds, cp, nf, f, errf))
KV_LABELS(slabel_from_eptr, fromEnsemble(LIST_SIGMA, ds, cp, nf, f, errf))
KV_LABELS(plabel_from_eptr, fromEnsemble(LIST_PI, ds, cp, nf, f, errf))
KV_LABELS(glabel_from_eptr, fromEnsemble(LIST_GROUP, ds, cp, nf, f, errf))

KV_LABELS(mlabel_from_aptr, molOfMember(A_MOL_LABEL, ds, cp, nf, f, errf))
KV_LABELS(mlabel_from_bptr, molOfMember(B_MOL_LABEL, ds, cp, nf, f, errf))
KV_LABELS(alabel_from_mptr, membersOfMol(LIST_ATOMS, A_MOL_LABEL, ds, cp, nf, f, errf))
KV_LABELS(blabel_from_mptr, membersOfMol(LIST_BONDS, B_MOL_LABEL, ds, cp, nf, f, errf))
KV_LABELS(rlabel_from_aptr, ringsOfMember(A_RINGS, ds, cp, nf, f, errf))
KV_LABELS(rlabel_from_bptr, ringsOfMember(B_RINGS, ds, cp, nf, f, errf))

#define KV_ATOM_RINGLIKE(name, lt) \
    KV_LABELS(name, ringlikeOfAtoms(lt, ds, cp, reinterpret_cast<AtomP>(cp), nullptr, nf, f, errf))
KV_ATOM_RINGLIKE(slabel_from_aptr, LIST_SIGMA)
KV_ATOM_RINGLIKE(plabel_from_aptr, LIST_PI)
KV_ATOM_RINGLIKE(glabel_from_aptr, LIST_GROUP)

#define KV_BOND_RINGLIKE(name, lt)                                                                                  \
    KV_LABELS(name, ringlikeOfAtoms(lt, ds, cp, reinterpret_cast<BondP>(cp)->atoms[0],                              \
                                    reinterpret_cast<BondP>(cp)->atoms[1], nf, f, errf))
KV_BOND_RINGLIKE(slabel_from_bptr, LIST_SIGMA)
KV_BOND_RINGLIKE(plabel_from_bptr, LIST_PI)
KV_BOND_RINGLIKE(glabel_from_bptr, LIST_GROUP)

KV_LABELS(rlabel_from_mptr, ringlikeOfMol(LIST_RINGS, ds, cp, nf, f, errf))
KV_LABELS(slabel_from_mptr, ringlikeOfMol(LIST_SIGMA, ds, cp, nf, f, errf))
KV_LABELS(plabel_from_mptr, ringlikeOfMol(LIST_PI, ds, cp, nf, f, errf))
KV_LABELS(glabel_from_mptr, ringlikeOfMol(LIST_GROUP, ds, cp, nf, f, errf))

KV_LABELS(alabel_from_rptr, atomsOfRinglike(ds, cp, nf, f, errf))
KV_LABELS(alabel_from_sptr, atomsOfRinglike(ds, cp, nf, f, errf))
KV_LABELS(alabel_from_pptr, atomsOfRinglike(ds, cp, nf, f, errf))
KV_LABELS(alabel_from_gptr, atomsOfRinglike(ds, cp, nf, f, errf))
KV_LABELS(blabel_from_rptr, bondsOfRinglike(ds, cp, nf, f, errf))
KV_LABELS(blabel_from_sptr, bondsOfRinglike(ds, cp, nf, f, errf))
KV_LABELS(blabel_from_pptr, bondsOfRinglike(ds, cp, nf, f, errf))
KV_LABELS(blabel_from_gptr, bondsOfRinglike(ds, cp, nf, f, errf))
KV_LABELS(mlabel_from_rptr, molsOfRinglike(ds, cp, nf, f, errf))
KV_LABELS(mlabel_from_sptr, molsOfRinglike(ds, cp, nf, f, errf))
KV_LABELS(mlabel_from_pptr, molsOfRinglike(ds, cp, nf, f, errf))
KV_LABELS(mlabel_from_gptr, molsOfRinglike(ds, cp, nf, f, errf))

KV_LABELS(slabel_from_rptr, ringlikeOfRinglike(LIST_SIGMA, ds, cp, nf, f, errf))
KV_LABELS(plabel_from_rptr, ringlikeOfRinglike(LIST_PI, ds, cp, nf, f, errf))
KV_LABELS(glabel_from_rptr, ringlikeOfRinglike(LIST_GROUP, ds, cp, nf, f, errf))
KV_LABELS(rlabel_from_sptr, ringlikeOfRinglike(LIST_RINGS, ds, cp, nf, f, errf))
KV_LABELS(plabel_from_sptr, ringlikeOfRinglike(LIST_PI, ds, cp, nf, f, errf))
KV_LABELS(glabel_from_sptr, ringlikeOfRinglike(LIST_GROUP, ds, cp, nf, f, errf))
KV_LABELS(rlabel_from_pptr, ringlikeOfRinglike(LIST_RINGS, ds, cp, nf, f, errf))
KV_LABELS(slabel_from_pptr, ringlikeOfRinglike(LIST_SIGMA, ds, cp, nf, f, errf))
KV_LABELS(glabel_from_pptr, ringlikeOfRinglike(LIST_GROUP, ds, cp, nf, f, errf))
KV_LABELS(rlabel_from_gptr, ringlikeOfRinglike(LIST_RINGS, ds, cp, nf, f, errf))
KV_LABELS(slabel_from_gptr, ringlikeOfRinglike(LIST_SIGMA, ds, cp, nf, f, errf))
KV_LABELS(plabel_from_gptr, ringlikeOfRinglike(LIST_PI, ds, cp, nf, f, errf))

KV_LABELS(alabel_from_bptr, atomsOfBond(ds, cp, nf, f, errf))
KV_LABELS(blabel_from_aptr, bondsOfAtom(ds, cp, nf, f, errf))

#undef KV_BOND_RINGLIKE
#undef KV_ATOM_RINGLIKE
#undef KV_LABELS

}  // extern "C"
