/* Cumulated double-bond systems (allenes, butatrienes and longer chains): the classification of
 * their atoms, the chain ends and centre of a chain, and the stereo descriptors restated
 * relative to the atoms' hash codes. */
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "chem/chemutil.h"
#include "chem/tshashcode.h"
#include "objects/tsglobal.h"

using namespace kvor_chem;

namespace {

inline int I(ChemobjP cp, const PropAccess &pac) { return cp->pval[pac.slot].l; }
inline ChemobjP C(void *p) { return (ChemobjP)p; }

bool normal_double(BondP b, const PropAccess &bt, const PropAccess &bo) {
    return b && (I(C(b), bt) & BTYPE_NORMAL) && I(C(b), bo) == 2;
}

bool scope_ready(PropAccess &pac) {
    if (!pac.ctl || pac.slot < 0) return false;
    if (!(pac.ctl->propdesc[pac.slot].status & PD_SCOPEVALID)) return TSpacGetScopeBits(&pac) != 0;
    return true;
}

int label_of(AtomP a, const PropAccess &lp) { return I(C(a), lp); }

/* The atom's position in its list (for traces only; 0 when tracing is off). */
int seq(AtomP a) {
    if (!(globcontrol.trace & TRACE_STEREO) || !a) return 0;
    int k = 1;
    for (ChemobjP p = C(a)->control->first; p && p != C(a); p = p->next) ++k;
    return k;
}

int cmp_hash(Uint8 a, Uint8 b) {
    if (a.h != b.h) return a.h < b.h ? -1 : 1;
    if (a.l != b.l) return a.l < b.l ? -1 : 1;
    return 0;
}

}  // namespace

extern "C" {

int get_allenic(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    PropAccess bt, bo, va;
    for (PropAccess *p : {&bt, &bo, &va}) TSinitPac(p, pac->errf);
    if (!TSneedMulti(ep, pac->errf, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo, (PropCode)A_VALENCE, 0u, &va,
                     (PropCode)0))
        return 0;
    if (!scope_ready(*pac)) return 0;
    const int slot = pac->slot;
    auto value = [&](AtomP a) -> int32_t & { return C(a)->pval[slot].l; };
    std::vector<AtomP> atoms;
    for (ChemobjP a = ep->a.first; a; a = a->next)
        if (in_scope(a, pac)) atoms.push_back((AtomP)a);
    for (AtomP a : atoms) {
        if (I(C(a), va) != 4) continue;
        int n = 0;
        for (int k = 0; k < (int)a->nabonds; ++k) n += normal_double(a->bonds[k], bt, bo);
        if (n == 2) {
            value(a) = ALLENE_CENTER;
            TStrace(TRACE_STEREO, "allenic center at %d", seq(a));
        }
    }
    for (AtomP a : atoms) {
        if (value(a) != ALLENE_CENTER) continue;
        for (int k = 0; k < (int)a->nabonds; ++k) {
            BondP b = a->bonds[k];
            if (!normal_double(b, bt, bo)) continue;
            AtomP o = TSfindOtherBondAtom(b, a);
            if (!o || value(o) != 0) continue;
            if (I(C(o), va) < 4) {
                value(o) = ALLENE_BADEND;
                TStrace(TRACE_STEREO, "bad allene end at atom %d coming from %d", seq(o), seq(a));
            } else {
                value(o) = ALLENE_GOODEND;
                TStrace(TRACE_STEREO, "good allene end at atom %d coming from %d", seq(o), seq(a));
            }
        }
    }
    for (AtomP a : atoms) {
        if (value(a) != ALLENE_GOODEND && value(a) != ALLENE_BADEND) continue;
        TStrace(TRACE_STEREO, "resolve system starting with %d", seq(a));
        std::vector<AtomP> path{a};
        AtomP prev = nullptr, cur = a;
        while (path.size() < 100) {
            AtomP next = nullptr;
            for (int k = 0; k < (int)cur->nabonds && !next; ++k) {
                BondP b = cur->bonds[k];
                if (!normal_double(b, bt, bo)) continue;
                AtomP o = TSfindOtherBondAtom(b, cur);
                if (o && o != prev && value(o) != 0) next = o;
            }
            if (!next) break;
            path.push_back(next);
            TStrace(TRACE_STEREO, "enter path atom %d", seq(next));
            const int v = value(next);
            if (v == ALLENE_CENTER) {
                prev = cur;
                cur = next;
                continue;
            }
            int set = ALLENE_TERMINAL;
            if (v == ALLENE_GOODEND && value(path[0]) != ALLENE_BADEND) {
                set = path.size() % 2 ? ALLENE_ODD : ALLENE_EVEN;
                TStrace(TRACE_STEREO, "set system to %s", set == ALLENE_EVEN ? "EVEN" : "ODD");
            } else {
                TStrace(TRACE_STEREO, "set system TERMINAL");
            }
            for (AtomP p : path) value(p) = set;
            break;
        }
    }
    return 1;
}

int TSgetAlleneAtoms(AtomP ap, PropAccess *allenepac, PropAccess *typepac, PropAccess *orderpac, ChemobjP *center,
                     AtomP *end1, AtomP *next1, AtomP *end2, AtomP *next2) {
    if (center) *center = nullptr;
    if (end1) *end1 = nullptr;
    if (next1) *next1 = nullptr;
    if (end2) *end2 = nullptr;
    if (next2) *next2 = nullptr;
    if (!ap || !allenepac || !typepac || !orderpac) return 0;
    const int v = I(C(ap), *allenepac);
    if (v != ALLENE_ODD && v != ALLENE_EVEN) return 0;
    AtomP arr[50] = {};
    const int mid = 25;
    arr[mid] = ap;
    auto step = [&](AtomP cur, AtomP prev, AtomP avoid) -> AtomP {
        for (int k = 0; k < (int)cur->nabonds; ++k) {
            BondP b = cur->bonds[k];
            if (!normal_double(b, *typepac, *orderpac)) continue;
            AtomP o = TSfindOtherBondAtom(b, cur);
            if (o && o != prev && o != avoid && I(C(o), *allenepac) == v) return o;
        }
        return nullptr;
    };
    int lo = mid, hi = mid;
    AtomP first = nullptr;
    for (AtomP prev = nullptr, cur = ap; lo > 1 && mid - lo < 24;) {
        AtomP o = step(cur, prev, nullptr);
        if (!o) break;
        if (!first) first = o;
        arr[--lo] = o;
        prev = cur;
        cur = o;
    }
    for (AtomP prev = first, cur = ap; hi < 48 && hi - mid < 24;) {
        AtomP o = step(cur, prev, cur == ap ? first : nullptr);
        if (!o) break;
        arr[++hi] = o;
        prev = cur;
        cur = o;
    }
    if (end1) *end1 = arr[lo];
    if (next1) *next1 = lo < hi ? arr[lo + 1] : nullptr;
    if (end2) *end2 = arr[hi];
    if (next2) *next2 = hi > lo ? arr[hi - 1] : nullptr;
    TStrace(TRACE_STEREO, "allene terminal atoms %d and %d", seq(arr[lo]), seq(arr[hi]));
    const int c = (lo + hi) / 2;
    if (v == ALLENE_ODD) {
        if (center) *center = C(arr[c]);
        TStrace(TRACE_STEREO, "allene central atom (odd) %d", seq(arr[c]));
    } else if (c + 1 <= hi) {
        if (center) *center = C(TSfindBond(arr[c], arr[c + 1], typepac, BTYPE_NORMAL));
        TStrace(TRACE_STEREO, "allene central bond (even) between %d and %d", seq(arr[c]), seq(arr[c + 1]));
    }
    return 1;
}

int get_hstereo(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    ErrorFuncP errf = pac->errf;
    TStrace(TRACE_STEREO, "calculate stereo property %s", pac->ps && pac->ps->bio.name ? pac->ps->bio.name : "?");
    PropAccess ah, al, bl, lab, bt, other;
    for (PropAccess *p : {&ah, &al, &bl, &lab, &bt, &other}) TSinitPac(p, errf);
    if (!TSneedMulti(ep, errf, (PropCode)A_HASH, 0u, &ah, (PropCode)A_LABSTEREO, 0u, &al, (PropCode)B_LABSTEREO, 0u, &bl,
                     (PropCode)A_LABEL, 0u, &lab, (PropCode)B_TYPE, 0u, &bt, (PropCode)0))
        return 0;
    const bool atomside = pid_of(pac) == A_HASHSTEREO;
    if (!TSattachProp(atomside ? B_HASHSTEREO : A_HASHSTEREO, ep, 1, errf, &other)) return 0;
    PropAccess &ahs = atomside ? *pac : other, &bhs = atomside ? other : *pac;
    if (!scope_ready(ah) || !scope_ready(al) || !scope_ready(bl)) return 0;
    for (ChemobjP a = ep->a.first; a; a = a->next)
        if (in_scope(a, &ah)) a->scratch.h = a->pval[ah.slot].h;
    /* atoms */
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        const int ls = I(a, al);
        if (!in_scope(a, &al) || ls == 0 || I(a, ahs) != 0 || !in_scope(a, &ah)) continue;
        AtomP nb[50];
        const int n = TSgetAtomLigands((AtomP)a, BTYPE_NORMAL, 0, nullptr, 50, nb);
        if (n <= 0) continue;
        int h = 0, l = 0;
        bool tie = false;
        for (int i = 0; i < n && !tie; ++i)
            for (int j = i + 1; j < n; ++j) {
                const int c = cmp_hash(C(nb[i])->pval[ah.slot].h, C(nb[j])->pval[ah.slot].h);
                if (c == 0) {
                    tie = true;
                    break;
                }
                h += c < 0;
                l += label_of(nb[i], lab) < label_of(nb[j], lab);
            }
        if (tie) continue;
        a->pval[ahs.slot].l = ls * ((h % 2) ? -1 : 1) * ((l % 2) ? -1 : 1);
    }
    /* bonds */
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        const int ls = I(b, bl);
        BondP bp = (BondP)b;
        if (!in_scope(b, &bl) || ls == 0 || I(b, bhs) != 0 || bp->nbatoms < 2) continue;
        int factor = 1;
        bool decided = true;
        for (int e = 0; e < 2 && decided; ++e) {
            AtomP end = bp->atoms[e];
            std::vector<AtomP> sub;
            for (int k = 0; k < (int)end->nabonds; ++k) {
                BondP o = end->bonds[k];
                if (!o || o == bp || !(I(C(o), bt) & BTYPE_NORMAL)) continue;
                AtomP x = TSfindOtherBondAtom(o, end);
                if (x && sub.size() < 50) sub.push_back(x);
            }
            if (sub.size() < 2) continue;
            if (sub.size() > 2) {
                decided = false;
                break;
            }
            const int c = cmp_hash(C(sub[0])->pval[ah.slot].h, C(sub[1])->pval[ah.slot].h);
            if (c == 0) {
                decided = false;
                break;
            }
            const int la = label_of(sub[0], lab), lb = label_of(sub[1], lab);
            const int cl = la < lb ? -1 : la > lb ? 1 : 0;
            factor *= c * cl;
        }
        if (decided) b->pval[bhs.slot].l = ls * factor;
    }
    TSpacSetPropStatus(&other, 1, PROP_ORIGIN_COMPUTED, 0);
    return 1;
}

}  // extern "C"
