// Aromatic bond-order resolution: flagged aromatic bonds (stored single, one extra free electron
// on each atom) get orders 1 and 2 by a depth-first search with backtracking that keeps every
// atom's free-electron count consistent; TSredoArobonds turns a Kekule structure back into
// flagged bonds first and resolves it again.
#include <initializer_list>
#include <vector>

#include "chem/percutil.h"
#include "kvor.h"

using namespace kvor::chem;

namespace {

// Stack the search may use below its first call. A flagged system that would need more
// (graphene strips of thousands of bonds) fails as a whole, with an error, instead of
// overflowing the stack; its bonds are marked given up (3) so that no further attempt starts.
constexpr long kStackBudget = 3L << 20;
constexpr int kGivenUp = 3;
thread_local int depth = 0;
thread_local bool too_deep = false;
thread_local const char *stack_base = nullptr;

// Marks the flagged bonds connected to b through flagged bonds as given up; their number.
int give_up_system(BondP start, const PropAccess &flag, const PropAccess &bt) {
    std::vector<BondP> todo{start};
    start->scratch.l = kGivenUp;
    int n = 0;
    while (!todo.empty()) {
        BondP b = todo.back();
        todo.pop_back();
        ++n;
        for (unsigned k = 0; k < b->nbatoms; ++k) {
            AtomP a = b->atoms[k];
            if (!a) continue;
            for (unsigned i = 0; i < a->nabonds; ++i) {
                BondP x = a->bonds[i];
                if (!x || x->scratch.l == kGivenUp || !ival(x, flag) || !btype_in(x, bt, BTYPE_NORMAL)) continue;
                x->scratch.l = kGivenUp;
                todo.push_back(x);
            }
        }
    }
    return n;
}

inline int mark(BondP b) { return b->scratch.l; }
inline void set_mark(BondP b, int m) { b->scratch.l = m; }

inline bool in_scope(ChemobjP o, const PropAccess &pac) {
    return !o->ok || pac.slot < 0 || pac.slot >= o->pvslot_alloc || (o->ok[pac.slot] & FILTER_STATUS_SCOPE);
}

bool scope_bits(PropAccess *pac) {
    if (pac->ctl && pac->slot >= 0 && (pac->ctl->propdesc[pac->slot].status & PD_SCOPEVALID)) return true;
    return TSpacGetScopeBits(pac) != 0;
}

// A flagged bond left unresolved goes back to a single bond (its atoms take their electrons
// back) and loses its mark, unless it was given up.
void reset_to_single(BondP b, const PropAccess &bo, const PropAccess &fe) {
    const int order = ival(b, bo);
    if (order > 1 && b->nbatoms >= 2) {
        for (int k = 0; k < 2; ++k) setival(b->atoms[k], fe, ival(b->atoms[k], fe) + order - 1);
        setival(b, bo, 1);
    }
    if (mark(b) != kGivenUp) set_mark(b, 0);
}


// Exact fallback for a flagged system the search left unresolved: a perfect matching of its atoms
// with an odd free-electron count over its flagged bonds, by
// backtracking that always extends the atom with fewest free partners, with a step limit. A
// system without such a matching has no Kekule structure and stays unresolved.
struct Matcher {
    std::vector<std::vector<std::pair<int, BondP>>> adj;
    std::vector<int> mate;
    std::vector<BondP> via;
    long steps = 0;
    static constexpr long kMaxSteps = 200000;
    bool solve(int left) {
        if (left == 0) return true;
        if (++steps > kMaxSteps) return false;
        int best = -1, bestfree = 1 << 30;
        for (size_t a = 0; a < adj.size(); ++a) {
            if (mate[a] >= 0) continue;
            int nfree = 0;
            for (auto &e : adj[a])
                if (mate[e.first] < 0) ++nfree;
            if (nfree < bestfree) {
                bestfree = nfree;
                best = (int)a;
                if (nfree <= 1) break;
            }
        }
        if (best < 0 || bestfree == 0) return false;
        for (auto &e : adj[best]) {
            if (mate[e.first] >= 0) continue;
            mate[best] = e.first;
            mate[e.first] = best;
            via[best] = via[e.first] = e.second;
            if (solve(left - 2)) return true;
            mate[best] = mate[e.first] = -1;
            via[best] = via[e.first] = nullptr;
        }
        return false;
    }
};

bool match_system(std::vector<BondP> &system, const PropAccess &bt, const PropAccess &bo, const PropAccess &fe,
                  const PropAccess &el) {
    std::vector<AtomP> atoms;
    auto index = [&](AtomP a) {
        for (size_t k = 0; k < atoms.size(); ++k)
            if (atoms[k] == a) return (int)k;
        return -1;
    };
    for (BondP b : system)
        for (int k = 0; k < 2; ++k) {
            AtomP a = b->atoms[k];
            if ((ival(a, fe) & 1) && index(a) < 0)
                atoms.push_back(a);
        }
    if (atoms.size() & 1) return false;
    if (atoms.size() > 4000) return false;
    Matcher m;
    m.adj.resize(atoms.size());
    m.mate.assign(atoms.size(), -1);
    m.via.assign(atoms.size(), nullptr);
    for (BondP b : system) {
        const int i = index(b->atoms[0]), j = index(b->atoms[1]);
        if (i < 0 || j < 0) continue;
        m.adj[i].emplace_back(j, b);
        m.adj[j].emplace_back(i, b);
    }
    if (!m.solve((int)atoms.size())) return false;
    for (size_t k = 0; k < atoms.size(); ++k) {
        if ((int)k > m.mate[k]) continue;
        BondP b = m.via[k];
        setival(b, bo, 2);
        setival(b->atoms[0], fe, ival(b->atoms[0], fe) - 1);
        setival(b->atoms[1], fe, ival(b->atoms[1], fe) - 1);
    }
    for (BondP b : system) b->scratch.l = 2;
    return true;
}

}  // namespace

extern "C" {

int atom_has_db(AtomP ap, PropAccessP btypepac, PropAccessP orderpac) {
    if (!ap || !btypepac || !orderpac) return 0;
    for (unsigned i = 0; i < ap->nabonds; ++i) {
        BondP b = ap->bonds[i];
        if (b && ival(b, *btypepac) == BTYPE_NORMAL && ival(b, *orderpac) > 1) return 1;
    }
    return 0;
}

int atom_is_quart_n(AtomP ap, PropAccessP elempac, PropAccessP btypepac, PropAccessP orderpac) {
    if (!ap || !elempac || ival(ap, *elempac) != 7) return 0;
    int sum = 0;
    for (unsigned i = 0; i < ap->nabonds; ++i) {
        BondP b = ap->bonds[i];
        if (b && ival(b, *btypepac) == BTYPE_NORMAL) sum += ival(b, *orderpac);
    }
    return sum == 4;
}

void TSresetUnsolvedToSingle(PropAccessP flagpac, PropAccessP orderpac, PropAccessP freelpac) {
    if (!flagpac || !flagpac->ctl || !orderpac || !freelpac) return;
    if (!scope_bits(flagpac)) return;
    for (ChemobjP o = flagpac->ctl->first; o; o = o->next) {
        BondP b = (BondP)o;
        if (!in_scope(o, *flagpac) || mark(b) == 2 || !ival(b, *flagpac)) continue;
        reset_to_single(b, *orderpac, *freelpac);
    }
}

int TSresolveAro2(BondP b, int level, int order, PropAccessP bt, PropAccessP flag, PropAccessP bo, PropAccessP fe,
                  PropAccessP el) {
    if (!b || b->nbatoms < 2) return 0;
    if (too_deep || (stack_base && stack_base - (const char *)__builtin_frame_address(0) > kStackBudget)) {
        too_deep = true;
        return 0;
    }
    AtomP a1 = b->atoms[0], a2 = b->atoms[1];
    const int f1 = ival(a1, *fe) + 1 - order, f2 = ival(a2, *fe) + 1 - order;
    if (f1 < 0 || f2 < 0) return 0;
    if (level == 0) {
        auto odd_ok = [&](AtomP a, int f) {
            if (!(f & 1)) return true;
            for (unsigned i = 0; i < a->nabonds; ++i) {
                BondP x = a->bonds[i];
                if (x && x != b && ival(x, *bt) == BTYPE_NORMAL && ival(x, *flag) && mark(x) == 0) return true;
            }
            return atom_is_quart_n(a, el, bt, bo) != 0;
        };
        if (!odd_ok(a1, f1) || !odd_ok(a2, f2)) return 0;
    }
    setival(a1, *fe, f1);
    setival(a2, *fe, f2);
    setival(b, *bo, order);
    if (tracing(TRACE_ARESOL)) TStrace(TRACE_ARESOL, "resolve bond %ld -> %ld order %d", atom_label(a1), atom_label(a2), order);
    set_mark(b, 1);
    ++depth;
    bool ok = true;
    for (AtomP a : {a1, a2}) {
        const bool db = atom_has_db(a, bt, bo) != 0;
        for (unsigned i = 0; i < a->nabonds && ok; ++i) {
            BondP nb = a->bonds[i];
            if (!nb || !btype_in(nb, *bt, BTYPE_NORMAL) || !ival(nb, *flag) || mark(nb) != 0) continue;
            AtomP x = TSfindOtherBondAtom(nb, a);
            if (!x) continue;
            const bool xdb = atom_has_db(x, bt, bo) != 0;
            const int n = (db || xdb) ? 1 : 3 - order;
            if (tracing(TRACE_ARESOL))
                TStrace(TRACE_ARESOL, "try with bond %ld -> %ld order %d db1? %d db2? %d", atom_label(a), atom_label(x),
                        n, (int)db, (int)xdb);
            if (level == 0) {
                if (n == 2 && ival(x, *el) != 6 && (ival(x, *fe) & 1) == 0) {
                    ok = false;
                    break;
                }
                if (f1 > 1 && (f1 & 1) == 0 && ival(a, *el) != 6) {
                    if (n != 1 && tracing(TRACE_ARESOL)) TStrace(TRACE_ARESOL, "first try single bond");
                    if (TSresolveAro2(nb, level, 1, bt, flag, bo, fe, el)) continue;
                    if (n == 1) {
                        ok = false;
                        break;
                    }
                }
            }
            if (n == 2 && (ival(a, *el) == 8 || ival(x, *el) == 8)) {
                ok = false;
                break;
            }
            if (!TSresolveAro2(nb, level, n, bt, flag, bo, fe, el)) ok = false;
        }
        if (!ok) break;
    }
    --depth;
    if (ok) return 1;
    const int cur = ival(b, *bo);
    if (tracing(TRACE_ARESOL))
        TStrace(TRACE_ARESOL, "backtracking for bond %ld->%ld order %d...", atom_label(a1), atom_label(a2), cur);
    if (cur > 1) {
        setival(a1, *fe, ival(a1, *fe) + cur - 1);
        setival(a2, *fe, ival(a2, *fe) + cur - 1);
        setival(b, *bo, 1);
    }
    set_mark(b, 0);
    return 0;
}

int TSresolveArobonds(PropAccessP flagpac, int zap, int maxlevel) {
    if (!flagpac || !flagpac->ctl) return 0;
    EnsP ep = (EnsP)flagpac->ctl->father;
    ErrorFuncP errf = flagpac->errf;
    PropAccess bo, bt, fe, el;
    if (!ep || !TSneedMulti(ep, errf, (PropCode)B_ORDER, 0u, &bo, (PropCode)B_TYPE, 0u, &bt,
                            (PropCode)A_FREE_ELECTRONS, 0u, &fe, (PropCode)A_ELEMENT, 0u, &el, (PropCode)0))
        return 0;
    TSclearScratchFields(&ep->b);
    // The flagged bonds of the list, and those of them in scope, in list order: only they are
    // marked, reset and collected below (the flags and the scope stay as they are meanwhile), so
    // the walks go over them instead of the whole list.
    std::vector<BondP> flagged, cand;
    bool listed = false;
    auto reset_unsolved = [&]() {
        if (!scope_bits(flagpac)) return;
        for (BondP b : cand)
            if (mark(b) != 2) reset_to_single(b, bo, fe);
    };
    bool any = false;
    /* After a system was resolved (its bonds marked 2) or given up, the flagged bonds outside it
     * are as the last reset left them: the next system starts without another walk. */
    bool clean = false;
    for (int level = 0; level <= maxlevel; ++level) {
        if (!scope_bits(flagpac)) break;
        if (!listed) {
            for (ChemobjP o = flagpac->ctl->first; o; o = o->next) {
                if (!ival(o, *flagpac)) continue;
                flagged.push_back((BondP)o);
                if (in_scope(o, *flagpac)) cand.push_back((BondP)o);
            }
            listed = true;
        }
        for (BondP b : cand) {
            if (mark(b) == 2 || mark(b) == kGivenUp) continue;
            any = true;
            if (!clean) reset_unsolved();
            clean = false;
            if (tracing(TRACE_ARESOL) && b->nbatoms >= 2)
                TStrace(TRACE_ARESOL, "START aresolve with %ld->%ld", atom_label(b->atoms[0]), atom_label(b->atoms[1]));
            depth = 0;
            too_deep = false;
            stack_base = (const char *)__builtin_frame_address(0);
            int result = TSresolveAro2(b, level, 1, &bt, flagpac, &bo, &fe, &el);
            if (!result && !too_deep) {
                reset_unsolved();
                depth = 0;
                result = TSresolveAro2(b, level, 2, &bt, flagpac, &bo, &fe, &el);
            }
            stack_base = nullptr;
            if (too_deep) {
                reset_unsolved();
                const int n = give_up_system(b, *flagpac, bt);
                TScustomError(errf, ERRLEV_INFO, "Aromatic system of %d bonds too large to resolve", n);
                too_deep = false;
                clean = true;
                continue;
            }
            if (result) {
                /* the search marks flagged bonds of the bond list only */
                if (flagpac->ctl == &ep->b) {
                    for (BondP q : flagged)
                        if (mark(q) == 1) set_mark(q, 2);
                } else {
                    for (ChemobjP q = ep->b.first; q; q = q->next)
                        if (mark((BondP)q) == 1) set_mark((BondP)q, 2);
                }
                clean = true;
            }
        }
    }
    std::vector<BondP> system;  // the bonds of one system, the vector kept from one to the next
    // At the strict level a system counts as resolved only when none of its atoms is left with an
    // unpaired electron; the search can end with one (a later bond made single after an atom's
    // check), and such a system is undone and handed to the exact matching below.
    if (any && maxlevel == 0) {
        for (BondP b : cand) {
            if (mark(b) != 2 || b->nbatoms < 2) continue;
            system.assign(1, b);
            b->scratch.l = 5;  // collected
            bool odd = false;
            for (size_t k = 0; k < system.size(); ++k)
                for (int e = 0; e < 2; ++e) {
                    AtomP a = system[k]->atoms[e];
                    if (ival(a, fe) & 1) odd = true;
                    for (unsigned i = 0; i < a->nabonds; ++i) {
                        BondP x = a->bonds[i];
                        if (!x || x->scratch.l != 2 || x->nbatoms < 2 || !ival(x, *flagpac) || !in_scope((ChemobjP)x, *flagpac))
                            continue;
                        x->scratch.l = 5;
                        system.push_back(x);
                    }
                }
            for (BondP x : system) {
                if (!odd) {
                    x->scratch.l = 6;  // checked, resolved
                    continue;
                }
                reset_to_single(x, bo, fe);  // collected (5), so its mark goes to 0
            }
        }
        for (BondP b : cand)
            if (b->scratch.l == 6) b->scratch.l = 2;
    }
    // Systems the search could not resolve get the exact matching (not those given up as too large).
    if (any) {
        reset_unsolved();
        for (BondP b : cand) {
            if (mark(b) != 0 || b->nbatoms < 2) continue;
            system.assign(1, b);
            b->scratch.l = 4;  // collected
            for (size_t k = 0; k < system.size(); ++k)
                for (int e = 0; e < 2; ++e) {
                    AtomP a = system[k]->atoms[e];
                    for (unsigned i = 0; i < a->nabonds; ++i) {
                        BondP x = a->bonds[i];
                        if (!x || x->scratch.l != 0 || x->nbatoms < 2 || !ival(x, *flagpac) || !in_scope((ChemobjP)x, *flagpac))
                            continue;
                        x->scratch.l = 4;
                        system.push_back(x);
                    }
                }
            if (tracing(TRACE_ARESOL)) TStrace(TRACE_ARESOL, "exact matching for a system of %zu bonds", system.size());
            if (!match_system(system, bt, bo, fe, el))
                for (BondP x : system) x->scratch.l = 0;
        }
    }
    // Success only when every flagged bond in scope was resolved; nothing to resolve is success.
    bool resolved = true;
    if (any)
        for (BondP b : cand)
            if (mark(b) != 2) {
                resolved = false;
                break;
            }
    if (!resolved) {
        if (tracing(TRACE_ARESOL)) TStrace(TRACE_ARESOL, "Aromatic systems resolution failed.");
        reset_unsolved();
    }
    if (zap) TSzapPropInPac(flagpac);
    TStaintedProp(ep, (PropCode)A_FREE_ELECTRONS, 0, errf);
    TStaintedProp(ep, (PropCode)B_ORDER, 0, errf);
    return resolved ? 1 : 0;
}

int TSredoArobonds(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess arob, fe, bt, bo, aroa;
    if (!TSneedMulti(ep, errf, (PropCode)B_ISAROMATIC, 0u, &arob, (PropCode)A_FREE_ELECTRONS, 0u, &fe,
                     (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo, (PropCode)0))
        return 0;
    TSattachProp((PropCode)A_ISAROMATIC, ep, 1, errf, &aroa);
    for (ChemobjP o = ep->a.first; o; o = o->next) setival(o, aroa, 0);
    int count = 0;
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        BondP b = (BondP)o;
        if (ival(b, bt) != BTYPE_NORMAL || !ival(b, arob) || b->nbatoms < 2) continue;
        ++count;
        if (ival(b, bo) == 2) {
            for (int k = 0; k < 2; ++k) setival(b->atoms[k], fe, ival(b->atoms[k], fe) + 1);
            setival(b, bo, 1);
        }
        setival(b->atoms[0], aroa, 1);
        setival(b->atoms[1], aroa, 1);
    }
    if (!count) return 1;
    TSlockPropInPac(&arob);
    TSresolveChainSP2Atoms(&aroa, &arob);
    int result = TSresolveArobonds(&arob, 0, 0);
    if (!result) result = TSresolveArobonds(&arob, 0, 1);
    TSunlockPropInPac(&arob);
    TSzapPropInPac(&aroa);
    TSzapPropInPac(&arob);
    return result;
}

}  // extern "C"
