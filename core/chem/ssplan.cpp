// Query plans of prepared SMARTS patterns: the order in which the pattern's atoms are matched
// (the rarest atom first, then neighbours that close rings early), counts of element classes that
// rule a target out before any walk, and a direct walk that answers whether a target ensemble
// contains the pattern. Searches the plan does not cover go to the general engine.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "chem/percutil.h"
#include "chem/ssearchint.h"
#include "chem/tssearch.h"

using kvor::chem::tracing;

namespace kvor::ss {

namespace {

// Flags that only change the tests of single atoms and bonds; the plan leaves any other flag
// (overlapping fragments, stereo, highlighting) to the general engine.
constexpr int kPlanFlags = SS_BONDORDER | SS_CHARGE | SS_ACYCLIC_ATOMS | SS_ACYCLIC_BONDS | SS_NOSINGLEONARO |
                           SS_NODOUBLEONARO | SS_ISOTOPE;
// Target bonds the general engine considers at all.
constexpr unsigned kItemBonds = BTYPE_NORMAL | BTYPE_SEARCHNOT;
// Query atoms beyond this are left to the general engine (the walk recurses once per atom).
constexpr size_t kMaxPlanAtoms = 256;
constexpr int kMaxClasses = 8;

inline int32_t I(const void *o, const PropAccess &pac) { return ((ChemobjP)o)->pval[pac.slot].l; }

struct Closure {
    int pos;    // plan position of the atom mapped before
    int bond;   // query bond index
};

struct Step {
    int atom;        // query atom index
    int parent;      // plan position of the parent atom; -1 starts a fragment
    int bond;        // query bond index to the parent
    std::vector<Closure> closures;
};

// A class of query atoms by element and aromatic state, and how many atoms it has.
struct Class {
    int element;
    int aromatic;
    int need;
};

}  // namespace

struct QueryPlan {
    const SmartsQuery *smarts = nullptr;
    EnsP qens = nullptr;
    uint32_t globmod = 0;
    unsigned long natoms = 0, nbonds = 0;
    std::vector<AtomP> qatoms;
    std::vector<BondP> qbonds;
    std::vector<AtomDemand> demand;
    unsigned props = 0;                      // target properties the expressions read (TP_...)
    std::vector<int> cls;                    // class of each query atom, -1: none
    std::vector<int> rarity;                 // static preference of each atom as an early one
    std::vector<int> degree;                 // bonds of each query atom
    std::vector<std::vector<std::pair<int, int>>> adj;  // (query bond, other atom) per atom
    std::vector<Class> classes;
    int root = 0;                            // the rarest atom, where the walk starts
    std::vector<Step> order;                 // the matching order from the root
    std::vector<uint16_t> baccept;           // bond keys each query bond accepts (ssBondAccept)
    bool allWhole = false;                   // every atom's test is its element and aromatic state
    std::vector<uint16_t> vplaced;  // the walk's target atoms in plan order, as view positions
    std::vector<uint16_t> vtbonds;  // the walk's target bond of each query bond, as a view position
    bool busy = false;                       // a walk is under way (a property computed for it may search)
    unsigned long qamod = 0, qbmod = 0;      // change counts of the query's lists (SMILES patterns)
};

namespace {

int staticRarity(const AtomDemand &d, size_t degree) {
    int r = 0;
    if (d.element == 6) r = 2;
    else if (d.element == 7 || d.element == 8) r = 4;
    else if (d.element > 0) r = 6;
    if (d.aromatic == 0 && d.element == 6) r = 1;  // aliphatic carbon is the commonest atom of all
    return r * 8 + (int)std::min<size_t>(degree, 7);
}

// The matching order from a root: each next atom is a neighbour of the atoms placed, the one with
// the most bonds back to them (ring closures prune early), then the rarest.
std::vector<Step> makeOrder(const QueryPlan &P, int root) {
    const size_t n = P.qatoms.size();
    std::vector<int> pos(n, -1);
    std::vector<Step> order;
    order.reserve(n);
    auto place = [&](int a) {
        Step s{a, -1, -1, {}};
        for (auto [b, o] : P.adj[(size_t)a]) {
            if (pos[(size_t)o] < 0) continue;
            if (s.parent < 0) {
                s.parent = pos[(size_t)o];
                s.bond = b;
            } else {
                s.closures.push_back({pos[(size_t)o], b});
            }
        }
        pos[(size_t)a] = (int)order.size();
        order.push_back(std::move(s));
    };
    place(root);
    while (order.size() < n) {
        int best = -1, bestscore = -1;
        for (size_t a = 0; a < n; ++a) {
            if (pos[a] >= 0) continue;
            int back = 0;
            for (auto [b, o] : P.adj[a]) back += pos[(size_t)o] >= 0;
            if (!back) continue;
            const int score = back * 1024 + P.rarity[a];
            if (score > bestscore) {
                best = (int)a;
                bestscore = score;
            }
        }
        if (best < 0) {
            // a fragment is complete: the next starts at its rarest atom
            for (size_t a = 0; a < n; ++a)
                if (pos[a] < 0 && (best < 0 || P.rarity[a] > P.rarity[(size_t)best])) best = (int)a;
        }
        place(best);
    }
    return order;
}

// The target properties of a search: those the general engine needs on every search (so that a
// target where one cannot be computed is declined alike), and those the expressions name.
bool needTargetProps(MatchControl *ctl, SSExtension *ext, EnsP t, unsigned props, ErrorFuncP errf) {
    if (!TSneedMulti(t, errf, (PropCode)A_TYPE, 0, &ctl->t_type, (PropCode)A_ELEMENT, 0, &ctl->t_element,
                     (PropCode)A_ARORING_COUNT, 0, &ctl->t_aroring, (PropCode)B_TYPE, 0, &ctl->t_btype,
                     (PropCode)B_ORDER, 0, &ctl->t_border, (PropCode)B_ARORING_COUNT, 0, &ctl->t_baroring,
                     (PropCode)A_RING_COUNT, 0, &ctl->t_ring, (PropCode)B_RING_COUNT, 0, &ctl->t_bring,
                     (PropCode)A_NOM_CHARGE, 0, &ctl->t_charge, (PropCode)A_VALENCE, 0, &ctl->t_valence,
                     (PropCode)A_NEIGHBORS, 0, &ctl->t_neighbors, (PropCode)A_NON_HCOUNT, 0, &ext->t_nonh,
                     (PropCode)A_HCOUNT, 0, &ext->t_hcount, (PropCode)0) ||
        !TSgetLabelPacOfControl(&t->a, errf, &ctl->t_label))
        return false;
    ext->have_hneeded = (props & TP_HNEEDED) &&
                        TSneed((PropCode)A_HYDROGENS_NEEDED, t, PCF_ERRORDEFAULT, nullptr, &ext->t_hneeded) != 0;
    ext->have_isotope = (props & TP_ISOTOPE) && TSneedValid((PropCode)A_ISOTOPE, t, nullptr, &ext->t_isotope);
    return true;
}

// The walk over a compact view of the target, on the view's positions.
struct ViewWalk {
    QueryPlan &P;
    const TargetView &v;
    MatchControl *ctl;
    bool acyclicBonds;
    const TargetView *qv = nullptr;  // a SMILES pattern's view: the tests of the matching criteria
    int flags = 0;
    long steps = 0;
    bool stopped = false;

    bool used(uint16_t x, size_t k) const {
        for (size_t j = 0; j < k; ++j)
            if (P.vplaced[j] == x) return true;
        return false;
    }

    // TSatomMatch and TSextendedAtomCheck for normal atoms of a query without search properties
    bool criteriaAtom(const TargetView::Atom &a, int qa) const {
        const TargetView::Atom &q = qv->atoms[qa];
        if (a.element != q.element) return false;
        if ((flags & SS_ACYCLIC_ATOMS) && a.rings != 0) return false;
        return a.rings >= q.rings && a.arorings >= q.arorings;
    }

    // TSbondMatch for normal bonds of a query without search properties, bond orders compared
    bool criteriaBond(uint16_t b, int qb) const {
        const uint8_t k = v.bonds[b], qk = qv->bonds[qb];
        if (!(k & TargetView::kItem)) return false;
        if (acyclicBonds && (k & TargetView::kCyclic)) return false;
        const unsigned o = k & 3u, qo = qk & 3u;
        const int r = v.bondrings[b] & 15, a = v.bondrings[b] >> 4;
        const int qr = qv->bondrings[qb] & 15, qa = qv->bondrings[qb] >> 4;
        if (a == 0) {
            if (qo != o) {
                const bool ylid = (qo == 2 && o == 1 && (k & TargetView::kYlid)) ||
                                  (qo == 1 && o == 2 && (qk & TargetView::kYlid));
                if (!ylid) return false;
            }
        } else if (qa == 0) {
            if (((flags & SS_NOSINGLEONARO) && qo == 1) || ((flags & SS_NODOUBLEONARO) && qo == 2)) return false;
            // an aromatic ring bond is single or double: never a triple bond of a chain
            if (qo >= 3) return false;
        }
        return r >= qr && a >= qa;
    }

    bool atomFits(uint16_t t, int qa) {
        const TargetView::Atom &a = v.atoms[t];
        if (a.nbonds < P.degree[(size_t)qa]) return false;
        if (qv) return criteriaAtom(a, qa);
        const AtomDemand &d = P.demand[(size_t)qa];
        if (d.element && a.element != d.element) return false;
        if (d.aromatic >= 0 && ((a.flags & TargetView::kAromatic) != 0) != (d.aromatic > 0)) return false;
        if (d.whole) return a.flags & TargetView::kNormalAtom;
        return ssAtomMatchAt(ctl, v.atomp[t], qa) > 0;
    }

    bool bondFits(uint16_t b, int qb) const {
        if (qv) return criteriaBond(b, qb);
        const uint8_t k = v.bonds[b];
        if (!(k & TargetView::kNormal)) return false;
        if (acyclicBonds && (k & TargetView::kCyclic)) return false;
        return (P.baccept[(size_t)qb] >> (k & 15u)) & 1u;
    }

    bool closuresFit(const Step &s, uint16_t x) {
        const TargetView::Atom &a = v.atoms[x];
        for (const Closure &c : s.closures) {
            const uint16_t y = P.vplaced[(size_t)c.pos];
            int found = -1;
            for (int i = 0; i < a.nbonds && found < 0; ++i) {
                const TargetView::Adj &e = v.adj[(size_t)a.adj + (size_t)i];
                if (e.other == y && bondFits(e.bond, c.bond)) found = e.bond;
            }
            if (found < 0) return false;
            P.vtbonds[(size_t)c.bond] = (uint16_t)found;
        }
        return true;
    }

    bool interrupted() {
        if ((++steps & 1023) == 0 && globcontrol.interrupted) stopped = true;
        return stopped;
    }

    bool extend(size_t k) {
        if (k == P.order.size()) return true;
        if (interrupted()) return false;
        const Step &s = P.order[k];
        if (s.parent < 0) {
            for (uint16_t x = 0; x < (uint16_t)v.natoms; ++x) {
                if (!atomFits(x, s.atom) || used(x, k)) continue;
                P.vplaced[k] = x;
                if (closuresFit(s, x) && extend(k + 1)) return true;
                if (stopped) return false;
            }
            return false;
        }
        const TargetView::Atom &tp = v.atoms[P.vplaced[(size_t)s.parent]];
        for (int i = 0; i < tp.nbonds; ++i) {
            const TargetView::Adj &e = v.adj[(size_t)tp.adj + (size_t)i];
            const uint16_t x = e.other;
            if (x == TargetView::kNone || used(x, k) || !bondFits(e.bond, s.bond) || !atomFits(x, s.atom)) continue;
            P.vplaced[k] = x;
            P.vtbonds[(size_t)s.bond] = e.bond;
            if (closuresFit(s, x) && extend(k + 1)) return true;
            if (stopped) return false;
        }
        return false;
    }
};

// Whether the target has, for every class of the pattern, as many atoms as the pattern needs.
bool enoughOfEachClass(const QueryPlan &P, const TargetView &v) {
    if (P.classes.empty()) return true;
    int have[kMaxClasses] = {0};
    const size_t nc = P.classes.size();
    for (uint32_t i = 0; i < v.natoms; ++i) {
        const TargetView::Atom &a = v.atoms[i];
        const bool aro = a.flags & TargetView::kAromatic;
        for (size_t c = 0; c < nc; ++c) {
            const Class &k = P.classes[c];
            if (k.element == a.element && (k.aromatic < 0 || aro == (k.aromatic > 0))) ++have[c];
        }
    }
    for (size_t c = 0; c < nc; ++c)
        if (have[c] < P.classes[c].need) return false;
    return true;
}

}  // namespace

namespace {

// The atoms and bonds of the query in list order and the neighbours of each atom; false when the
// walk cannot take the query (atoms with more bonds than the general engine's spheres hold,
// bonds other than between two atoms, two bonds between the same atoms).
bool buildTopology(QueryPlan &Pl, EnsP qens) {
    QueryPlan *P = &Pl;
    const size_t n = qens->a.n;
    struct Clear {
        EnsP q;
        ~Clear() {
            for (ChemobjP o = q->a.first; o; o = o->next) o->scratch.al.level = 0;
        }
    } clear{qens};
    for (ChemobjP o = qens->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        // the general engine's spheres hold this many bonds
        if (a->nabonds > SS_SPHERE_MAX) return false;
        a->scratch.al.level = (int32_t)P->qatoms.size();
        P->qatoms.push_back(a);
    }
    P->adj.resize(n);
    for (ChemobjP o = qens->b.first; o; o = o->next) {
        BondP b = (BondP)o;
        if (b->nbatoms != 2) return false;
        const int x = b->atoms[0]->scratch.al.level, y = b->atoms[1]->scratch.al.level;
        if (x < 0 || y < 0 || x >= (int)n || y >= (int)n || x == y) return false;
        const int bi = (int)P->qbonds.size();
        // two bonds between the same atoms are the general engine's
        for (auto [ob, other] : P->adj[(size_t)x])
            if (other == y) return false;
        P->adj[(size_t)x].push_back({bi, y});
        P->adj[(size_t)y].push_back({bi, x});
        P->qbonds.push_back(b);
    }
    return true;
}

}  // namespace

QueryPlan *buildPlan(EnsP qens, const SmartsQuery *q) {
    if (!qens || !q || !ssWalkable(*q, qens->a.n, qens->b.n)) return nullptr;
    const size_t n = qens->a.n;
    if (n == 0 || n > kMaxPlanAtoms) return nullptr;
    auto P = std::make_unique<QueryPlan>();
    P->smarts = q;
    P->qens = qens;
    P->globmod = (uint32_t)qens->globmodcount;
    P->natoms = qens->a.n;
    P->nbonds = qens->b.n;
    P->props = ssTargetProps(*q);
    if (!buildTopology(*P, qens)) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        const AtomDemand d = ssAtomDemand(*q, (int)i);
        P->demand.push_back(d);
        P->rarity.push_back(staticRarity(d, P->adj[i].size()));
        P->degree.push_back((int)P->adj[i].size());
        int c = -1;
        if (d.element > 0) {
            for (size_t k = 0; k < P->classes.size(); ++k)
                if (P->classes[k].element == d.element && P->classes[k].aromatic == d.aromatic) c = (int)k;
            if (c < 0 && (int)P->classes.size() < kMaxClasses) {
                P->classes.push_back({d.element, d.aromatic, 0});
                c = (int)P->classes.size() - 1;
            }
            if (c >= 0) ++P->classes[(size_t)c].need;
        }
        P->cls.push_back(c);
    }
    for (size_t i = 1; i < n; ++i)
        if (P->rarity[i] > P->rarity[(size_t)P->root]) P->root = (int)i;
    // hydrogen atoms of the query are left to the general engine, which treats their permutations
    PropAccess qel;
    if (!TSneed((PropCode)A_ELEMENT, qens, 0, nullptr, &qel)) return nullptr;
    for (AtomP a : P->qatoms)
        if (I(a, qel) == 1) return nullptr;
    P->order = makeOrder(*P, P->root);
    P->vplaced.assign(n, 0);
    P->vtbonds.assign(P->qbonds.size(), 0);
    for (size_t b = 0; b < P->qbonds.size(); ++b) P->baccept.push_back(ssBondAccept(*q, (int)b));
    P->allWhole = std::all_of(P->demand.begin(), P->demand.end(), [](const AtomDemand &d) { return d.whole; });
    return P.release();
}

void freePlan(QueryPlan *plan) { delete plan; }

namespace {

int runOnView(QueryPlan *P, const TargetView &v, MatchControl *ctl, SSExtension *ext, int flags,
              const TargetView *qv = nullptr) {
    if (!enoughOfEachClass(*P, v)) return 0;
    ViewWalk w{*P, v, ctl, (flags & SS_ACYCLIC_BONDS) != 0, qv, flags};
    const bool found = w.extend(0);
    const size_t n = P->qatoms.size();
    // the general engine's spheres hold SS_SPHERE_MAX bonds: a match through a target atom with
    // more is left to it, so that both agree
    for (size_t k = 0; found && k < n; ++k)
        if (v.atoms[P->vplaced[k]].nbonds > SS_SPHERE_MAX) return kPlanDeclined;
    if (w.stopped || ext->interrupted) {
        ext->interrupted = true;
        return 0;
    }
    EnsP q = P->qens;
    if (!found) {
        TSclearScratchFields(&q->a);
        TSclearScratchFields(&q->b);
        return 0;
    }
    for (size_t k = 0; k < n; ++k) P->qatoms[(size_t)P->order[k].atom]->scratch.ap = v.atomp[P->vplaced[k]];
    for (size_t b = 0; b < P->qbonds.size(); ++b) P->qbonds[b]->scratch.bp = v.bondp[P->vtbonds[b]];
    return 1;
}

}  // namespace

namespace {

// A plan runs once at a time: a search started from inside its own run (a callback) declines it.
struct PlanBusy {
    QueryPlan *p;
    explicit PlanBusy(QueryPlan *plan) : p(plan) { p->busy = true; }
    ~PlanBusy() { p->busy = false; }
    PlanBusy(const PlanBusy &) = delete;
    PlanBusy &operator=(const PlanBusy &) = delete;
};

// The control fields every plan run uses, with no interruption seen yet.
void startControl(MatchControl &mc, SSExtension *ext, ErrorFuncP errf) {
    mc.errf = errf;
    mc.ext = ext;
    mc.interrupted = 0;
    ext->interrupted = false;
}

}  // namespace

int runPlan(QueryPlan *P, EnsP target, SSExtension *ext, int flags, ErrorFuncP errf) {
    if (!P || !target || (flags & ~kPlanFlags) || tracing(TRACE_SS)) return kPlanDeclined;
    EnsP q = P->qens;
    if ((uint32_t)q->globmodcount != P->globmod || q->a.n != P->natoms || q->b.n != P->nbonds || target == q)
        return kPlanDeclined;
    const size_t n = P->qatoms.size();
    if (n > target->a.n) return 0;

    if (P->busy) return kPlanDeclined;
    PlanBusy busy(P);
    // the fields the tests of atoms and bonds read are set; the rest stays unused
    MatchControl mc;
    MatchControl *ctl = &mc;
    startControl(mc, ext, errf);
    ctl->tens = target;
    ctl->qens = q;
    ctl->flags = flags;
    ctl->mode = MATCH_FIRST;
    // A target seen before has a compact view that holds what the walk reads; a pattern whose
    // atoms test only elements and aromatic states reads nothing else, and the properties the
    // view was made from are still valid.
    const TargetView *view = P->allWhole ? currentTargetView(target) : nullptr;
    if (!view) {
        // the property descriptors and the first atom are asked for together, not one after another
        for (const ControlP list : {&target->a, &target->b})
            if (list->propdesc)
                for (int k = 0; k < std::min<int>(list->status.pvslot_alloc, 6); ++k)
                    __builtin_prefetch(&list->propdesc[k].status);
        __builtin_prefetch(target->a.first);
        if (!needTargetProps(ctl, ext, target, P->props, errf)) return 0;
        view = targetView(target, ctl);
    }
    // a target too large for a view is the general engine's
    return view ? runOnView(P, *view, ctl, ext, flags) : kPlanDeclined;
}

// ---- Plans of SMILES patterns ----

namespace {

// Flags whose tests the walk over views makes as the matching criteria do.
constexpr int kSmilesPlanFlags = SS_BONDORDER | SS_ACYCLIC_ATOMS | SS_ACYCLIC_BONDS | SS_NOSINGLEONARO |
                                 SS_NODOUBLEONARO;

}  // namespace

QueryPlan *buildSmilesPlan(EnsP qens) {
    if (!qens) return nullptr;
    const size_t n = qens->a.n;
    if (n == 0 || n > kMaxPlanAtoms) return nullptr;
    PropAccess el, ty, aro, bt, bo, any;
    if (!TSneedMulti(qens, nullptr, (PropCode)A_ELEMENT, 0, &el, (PropCode)A_TYPE, 0, &ty, (PropCode)A_ARORING_COUNT,
                     0, &aro, (PropCode)B_TYPE, 0, &bt, (PropCode)B_ORDER, 0, &bo, (PropCode)0))
        return nullptr;
    // search properties of the query (lists, constraints) are the general engine's
    for (PropCode c : {A_SEARCHINFO, A_RSEARCH, B_RSEARCH, B_BSEARCH, A_HSEARCH, A_VSEARCH, A_LSEARCH})
        if (TSneedValid(c, qens, nullptr, &any)) return nullptr;
    auto P = std::make_unique<QueryPlan>();
    P->qens = qens;
    P->globmod = (uint32_t)qens->globmodcount;
    P->natoms = qens->a.n;
    P->nbonds = qens->b.n;
    P->qamod = qens->a.modcount;
    P->qbmod = qens->b.modcount;
    if (!buildTopology(*P, qens)) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        AtomP a = P->qatoms[i];
        // hydrogen atoms of the query are left to the general engine, which treats their permutations
        if (I(a, ty) != ATYPE_NORMAL || I(a, el) <= 1) return nullptr;
        AtomDemand d{I(a, el), I(a, aro) > 0 ? 1 : -1, false};
        P->demand.push_back(d);
        P->rarity.push_back(staticRarity(d, P->adj[i].size()));
        P->degree.push_back((int)P->adj[i].size());
    }
    for (BondP b : P->qbonds)
        if (I(b, bt) != BTYPE_NORMAL || I(b, bo) < 1 || I(b, bo) > 3) return nullptr;
    for (size_t i = 1; i < n; ++i)
        if (P->rarity[i] > P->rarity[(size_t)P->root]) P->root = (int)i;
    P->order = makeOrder(*P, P->root);
    P->vplaced.assign(n, 0);
    P->vtbonds.assign(P->qbonds.size(), 0);
    return P.release();
}

int runSmilesPlan(QueryPlan *P, EnsP target, SSExtension *ext, int flags, ErrorFuncP errf) {
    if (!P || P->smarts || !target || (flags & ~kSmilesPlanFlags) || !(flags & SS_BONDORDER) || tracing(TRACE_SS))
        return kPlanDeclined;
    EnsP q = P->qens;
    if ((uint32_t)q->globmodcount != P->globmod || q->a.n != P->natoms || q->b.n != P->nbonds ||
        q->a.modcount != P->qamod || q->b.modcount != P->qbmod || target == q)
        return kPlanDeclined;
    if (P->qatoms.size() > target->a.n) return 0;
    if (P->busy) return kPlanDeclined;
    PlanBusy busy(P);
    MatchControl mc;
    MatchControl *ctl = &mc;
    startControl(mc, ext, errf);
    // the query's values as the matching criteria read them, in a view of its own
    const TargetView *qv = currentTargetView(q);
    if (!qv) {
        SSExtension qext;
        MatchControl qc;
        if (!needTargetProps(&qc, &qext, q, 0, errf)) return kPlanDeclined;
        qv = targetView(q, &qc);
    }
    const TargetView *v = currentTargetView(target);
    if (!v) {
        if (!needTargetProps(ctl, ext, target, 0, errf)) return kPlanDeclined;
        v = targetView(target, ctl);
    }
    if (!qv || !v || !v->allNormal || qv->natoms != P->qatoms.size()) return kPlanDeclined;
    // the classes by element and aromatic state, from the query's values now
    P->classes.clear();
    for (uint32_t i = 0; i < qv->natoms; ++i) {
        const TargetView::Atom &a = qv->atoms[i];
        const int arom = a.arorings > 0 ? 1 : -1;
        bool counted = false;
        for (Class &c : P->classes)
            if (c.element == a.element && c.aromatic == arom) {
                ++c.need;
                counted = true;
            }
        if (!counted && (int)P->classes.size() < kMaxClasses) P->classes.push_back({a.element, arom, 1});
    }
    return runOnView(P, *v, ctl, ext, flags, qv);
}

}  // namespace kvor::ss
