/* Sigma, pi and group lists (only sigma systems are perceived: one per normal bond), their
 * labels and molecule numbers, the main-chain search of the 2D layout, and the hydrogen-only
 * structure tests. */
#include <deque>
#include <vector>

#include "chem/chemutil.h"
#include "chem/tschemprops.h"
#include "chem/tselement.h"

using namespace kvor_chem;

namespace {

ChemobjP alloc_sigma(ErrorFuncP errf, int n) { return (ChemobjP)TScreateSigma(errf, n); }

/* Finds or creates the auxiliary list; when it is not built, empties it with destroy and marks it
 * built. */
int build_empty(EnsP ep, ErrorFuncP errf, const char *classname, const char *trace,
                int (*destroy)(EnsP, unsigned int, ErrorFuncP), unsigned int mask) {
    ControlP ctl = TSfindTypedControl(classname, ep, 1, errf);
    if (!ctl) return 0;
    if (ctl->status.setup) return 1;
    TStrace(TRACE_PCALC, "%s", trace);
    if (!destroy(ep, mask, errf)) return 0;
    ctl->status.setup = 1;
    return 1;
}

/* Labels and molecule numbers of the objects of an atom-storing auxiliary list. */
int aux_props(PropAccess *pac, const char *fname, int labelpid, int molpid) {
    const int pid = pid_of(pac);
    if (pid == labelpid) {
        int n = 0;
        for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) val(cp, pac).l = ++n;
        return 1;
    }
    if (pid == molpid) {
        PropAccess mpac;
        if (!TSneed(A_MOL_NUMBER, ens_of(pac), 0, pac->errf, &mpac)) return 0;
        for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
            auto as = (AtomSetP)cp;
            if (as->natoms == 0) continue;
            const int m = val((ChemobjP)as->atoms[0], mpac).l;
            bool same = true;
            for (int k = 1; k < as->natoms && same; ++k) same = val((ChemobjP)as->atoms[k], mpac).l == m;
            if (same) val(cp, pac).l = m;
        }
        return 1;
    }
    return TSerror(pac->errf, 30, fname, 1);
}

}  // namespace

extern "C" {

int TSbuildSigma(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    ControlP ctl = TSfindTypedControl("sigmasys", ep, 1, errf);
    if (!ctl) return 0;
    if (ctl->status.setup) return 1;
    TStrace(TRACE_PCALC, "finding sigma systems");
    PropAccess tpac;
    if (!TSdestroySigma(ep, INVAL_SIGMA, errf) || !TSneed(B_TYPE, ep, 0, errf, &tpac)) return 0;
    for (ChemobjP cp = ep->b.first; cp; cp = cp->next) {
        if (val(cp, tpac).l != BTYPE_NORMAL) continue;
        auto bp = (BondP)cp;
        auto sp = (SigmaP)TSlinkChemobj(bp->nbatoms, ep, errf, ctl, (PropCode)S_LABEL, INVAL_SIGMA, alloc_sigma,
                                        TSdestroySigma);
        if (!sp) return 0;
        for (int k = 0; k < bp->nbatoms; ++k) sp->atoms[k] = bp->atoms[k];
        sp->natoms = bp->nbatoms;
    }
    ctl->status.setup = 1;
    return 1;
}

int TSbuildPi(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    return build_empty(ep, errf, "pisys", "finding pi systems", TSdestroyPi, INVAL_PI);
}

int TSbuildGroups(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    return build_empty(ep, errf, "group", "finding groups", TSdestroyGroups, INVAL_GROUP);
}

int get_sprops(PropAccess *pac) { return aux_props(pac, "get_sprops", S_LABEL, S_MOL_NUMBER); }
int get_pprops(PropAccess *pac) { return aux_props(pac, "get_pprops", P_LABEL, P_MOL_NUMBER); }
int get_gprops(PropAccess *pac) { return aux_props(pac, "get_gprops", G_LABEL, G_MOL_NUMBER); }

int TShydrogenOnlyMol(AtomP ap, PropAccess *typepac, PropAccess *elpac) {
    if (!ap || !typepac || !elpac) return 0;
    auto is_h = [&](AtomP a) {
        return val((ChemobjP)a, typepac).l == ATYPE_NORMAL && val((ChemobjP)a, elpac).l == 1;
    };
    if (!is_h(ap)) return 0;
    if (ap->nabonds == 0) return 1;
    AtomP lig[10];
    const int n = TSgetAtomLigands(ap, 2, 0, nullptr, 10, lig);
    for (int k = 0; k < n && k < 10; ++k)
        if (!is_h(lig[k])) return 0;
    return 1;
}

int TShydrogenOnlyEns(PropAccess *typepac, PropAccess *elpac) {
    if (!typepac || !elpac || !elpac->ctl) return 1;
    for (ChemobjP cp = elpac->ctl->first; cp; cp = cp->next)
        if (val(cp, typepac).l == ATYPE_NORMAL && val(cp, elpac).l != 1) return 0;
    return 1;
}

int TScheckTransDoubleBond(AtomP next, AtomP cur, BondP dbl, PropAccess *flagpac, PropAccess *labelpac,
                           int descriptor, PropAccess *typepac) {
    if (!next || !cur || !dbl || !flagpac || !labelpac || !typepac) return 1;
    AtomP p = TSfindOtherBondAtom(dbl, cur);
    if (!p) return 1;
    auto flags = [&](AtomP a) { return val((ChemobjP)a, flagpac).u; };
    auto label = [&](AtomP a) { return val((ChemobjP)a, labelpac).l; };
    auto normal = [&](BondP b) { return (val((ChemobjP)b, typepac).u & BTYPE_NORMAL) != 0; };
    AtomP q = nullptr, r = nullptr;
    for (int k = 0; k < p->nabonds; ++k) {
        BondP b = p->bonds[k];
        if (!normal(b)) continue;
        AtomP x = TSfindOtherBondAtom(b, p);
        if (!x || x == cur) continue;
        if (flags(x) & AFLAG_CORE) q = x;
        else r = x;
    }
    if (!r || !q) return 1;
    const bool A = label(r) > label(q);
    AtomP s = nullptr;
    for (int k = 0; k < cur->nabonds; ++k) {
        BondP b = cur->bonds[k];
        if (!normal(b)) continue;
        AtomP x = TSfindOtherBondAtom(b, cur);
        if (!x || x == next) continue;
        if (!(flags(x) & AFLAG_CORE)) s = x;
    }
    if (!s) return 1;
    const bool B = A == (label(s) > label(next));
    return (descriptor == -1 && !B) || (descriptor == 1 && B) ? 1 : 0;
}

int TShasChain(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess fpac, epac, tpac, btpac, bopac, rpac, dpac, lpac, spac;
    const PropCode key = ep->a.typeinfo && ep->a.typeinfo->keyprop ? ep->a.typeinfo->keyprop : (PropCode)A_LABEL;
    /* The double-bond descriptors first: computing them may perceive rings, which would make the
     * access records taken before them stale. */
    const bool stereo = TSneed(B_LABSTEREO, ep, 0, nullptr, &spac) != 0;
    if (!TSneed(A_FLAGS, ep, PCF_NOFUNCDEFAULT, errf, &fpac) || !TSneed(A_ELEMENT, ep, 0, errf, &epac) ||
        !TSneed(A_TYPE, ep, 0, errf, &tpac) || !TSneed(B_TYPE, ep, 0, errf, &btpac) ||
        !TSneed(B_ORDER, ep, 0, errf, &bopac) || !TSneed(A_RING_COUNT, ep, 0, errf, &rpac) ||
        !TSneed(A_TERMDIST, ep, 0, errf, &dpac) || !TSneed(key, ep, 0, errf, &lpac))
        return 0;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) val(cp, fpac).u &= ~(AFLAG_CORE | AFLAG_LIGAND);
    auto flags = [&](AtomP a) -> uint32_t & { return val((ChemobjP)a, fpac).u; };
    auto label = [&](AtomP a) { return val((ChemobjP)a, lpac).l; };
    auto acyclic = [&](AtomP a) { return val((ChemobjP)a, rpac).l == 0; };
    auto chain_carbon = [&](AtomP a) {
        return val((ChemobjP)a, tpac).l == ATYPE_NORMAL && val((ChemobjP)a, epac).l == 6 && acyclic(a);
    };
    auto normal = [&](BondP b) { return (val((ChemobjP)b, btpac).u & BTYPE_NORMAL) != 0; };
    auto order = [&](BondP b) { return val((ChemobjP)b, bopac).l; };
    auto chain_bond = [&](BondP b) {
        const int o = order(b);
        return normal(b) && (o == 1 || o == 2) && (!stereo || val((ChemobjP)b, spac).l == 0);
    };
    /* The two lowest-labelled chain-carbon neighbours over chain bonds. */
    auto two_neighbours = [&](AtomP a, AtomP out[2]) {
        int n = 0;
        out[0] = out[1] = nullptr;
        for (int k = 0; k < a->nabonds; ++k) {
            BondP b = a->bonds[k];
            if (!chain_bond(b)) continue;
            AtomP x = TSfindOtherBondAtom(b, a);
            if (!x || !chain_carbon(x)) continue;
            if (!out[0] || label(x) < label(out[0])) {
                out[1] = out[0];
                out[0] = x;
            } else if (!out[1] || label(x) < label(out[1])) {
                out[1] = x;
            }
            ++n;
        }
        return n >= 2;
    };
    AtomP start = nullptr, first[2] = {nullptr, nullptr};
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        auto a = (AtomP)cp;
        AtomP nb[2];
        if (!chain_carbon(a) || !two_neighbours(a, nb)) continue;
        if (!start || label(a) < label(start)) {
            start = a;
            first[0] = nb[0];
            first[1] = nb[1];
        }
    }
    if (!start) return 0;
    flags(start) |= AFLAG_CORE;
    flags(first[0]) |= AFLAG_CORE;
    flags(first[1]) |= AFLAG_CORE;
    int count = 3;
    for (int k = 0; k < start->nabonds; ++k) {
        BondP b = start->bonds[k];
        if (!normal(b)) continue;
        AtomP x = TSfindOtherBondAtom(b, start);
        if (x && !(flags(x) & AFLAG_CORE)) flags(x) |= AFLAG_LIGAND;
    }
    std::deque<AtomP> queue{first[0], first[1]};
    while (!queue.empty()) {
        AtomP c = queue.front();
        queue.pop_front();
        AtomP best_c = nullptr, best_x = nullptr;
        BondP link = nullptr;
        for (int k = 0; k < c->nabonds; ++k) {
            BondP b = c->bonds[k];
            if (!normal(b)) continue;
            AtomP x = TSfindOtherBondAtom(b, c);
            if (!x) continue;
            if (!(flags(x) & (AFLAG_CORE | AFLAG_LIGAND))) {
                const int o = order(b);
                if (o != 1 && o != 2) continue;
                flags(x) |= AFLAG_LIGAND;
                if (!acyclic(x)) continue;
                if (val((ChemobjP)x, epac).l == 6) {
                    if (!best_c || label(x) < label(best_c)) best_c = x;
                } else if (val((ChemobjP)x, epac).l > 1 && val((ChemobjP)x, dpac).l > 1) {
                    if (!best_x || label(x) < label(best_x)) best_x = x;
                }
            } else {
                link = b;
            }
        }
        AtomP next = best_c ? best_c : best_x;
        if (!next) continue;
        if (stereo && link && order(link) == 2 && val((ChemobjP)link, spac).l != 0 &&
            !TScheckTransDoubleBond(next, c, link, &fpac, &lpac, val((ChemobjP)link, spac).l, &btpac)) {
            flags(c) = (flags(c) & ~AFLAG_CORE) | AFLAG_LIGAND;
            --count;
            continue;
        }
        queue.push_back(next);
        flags(next) = (flags(next) & ~AFLAG_LIGAND) | AFLAG_CORE;
        ++count;
    }
    return count;
}

}  // extern "C"
