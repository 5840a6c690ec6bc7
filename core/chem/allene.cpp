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
    /* implicit hydrogens count toward an end's valence, as explicit ones would */
    PropAccess hn;
    TSinitPac(&hn, nullptr);
    const bool implicit = TSneed((PropCode)A_HYDROGENS_NEEDED, ep, 0, nullptr, &hn) != 0;
    auto valence = [&](AtomP a) { return I(C(a), va) + (implicit ? I(C(a), hn) : 0); };
    if (!scope_ready(*pac)) return 0;
    const int slot = pac->slot;
    auto value = [&](AtomP a) -> int32_t & { return C(a)->pval[slot].l; };
    std::vector<AtomP> atoms;
    for (ChemobjP a = ep->a.first; a; a = a->next)
        if (in_scope(a, pac)) atoms.push_back((AtomP)a);
    for (AtomP a : atoms) {
        if (valence(a) != 4) continue;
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
            if (valence(o) < 4) {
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
    /* A structure without any stereo information has label descriptors of 0: the codes are
     * defined for it too. */
    if (!TSneedMulti(ep, errf, (PropCode)A_HASH, 0u, &ah, (PropCode)A_LABSTEREO, (unsigned)PCF_ERRORDEFAULT, &al,
                     (PropCode)B_LABSTEREO, (unsigned)PCF_ERRORDEFAULT, &bl, (PropCode)A_LABEL, 0u, &lab,
                     (PropCode)B_TYPE, 0u, &bt, (PropCode)0))
        return 0;
    const bool atomside = pid_of(pac) == A_HASHSTEREO;
    if (!TSattachProp(atomside ? B_HASHSTEREO : A_HASHSTEREO, ep, 1, errf, &other)) return 0;
    PropAccess &ahs = atomside ? *pac : other, &bhs = atomside ? other : *pac;
    if (!scope_ready(ah) || !scope_ready(al) || !scope_ready(bl)) return 0;
    for (ChemobjP a = ep->a.first; a; a = a->next)
        if (in_scope(a, &ah)) a->scratch.h = a->pval[ah.slot].h;

    /* Ligands are ordered by their A_HASH codes and, among equal ones, by refined codes (equal
     * in the first pass, which is the pass that A_HASH alone decides). */
    std::vector<ChemobjP> atoms;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        a->scratch.l = (int32_t)atoms.size();
        atoms.push_back(a);
    }
    const size_t n = atoms.size();
    std::vector<uint64_t> refined(n, 0);
    auto index = [&](AtomP x) { return (size_t)C(x)->scratch.l; };
    auto key_cmp = [&](AtomP x, AtomP y) {
        const int c = cmp_hash(C(x)->pval[ah.slot].h, C(y)->pval[ah.slot].h);
        if (c) return c;
        const uint64_t rx = refined[index(x)], ry = refined[index(y)];
        return rx < ry ? -1 : rx > ry ? 1 : 0;
    };
    std::vector<std::vector<AtomP>> ligands(n);
    for (size_t i = 0; i < n; ++i) {
        AtomP nb[50];
        const int k = TSgetAtomLigands((AtomP)atoms[i], BTYPE_NORMAL, 0, nullptr, 50, nb);
        ligands[i].assign(nb, nb + std::max(k, 0));
    }
    /* The descriptor of an atom restated by the ligand order; with first set, that ligand is
     * taken as the lower of its tied pair (the pair must be its only tie). 0 when undecided. */
    auto atom_value = [&](ChemobjP a, AtomP first) {
        const std::vector<AtomP> &nb = ligands[index((AtomP)a)];
        if (nb.empty()) return 0;
        int h = 0, l = 0;
        for (size_t i = 0; i < nb.size(); ++i)
            for (size_t j = i + 1; j < nb.size(); ++j) {
                int c = key_cmp(nb[i], nb[j]);
                if (c == 0 && first && (nb[i] == first || nb[j] == first)) c = nb[i] == first ? -1 : 1;
                if (c == 0) return 0;
                h += c < 0;
                l += label_of(nb[i], lab) < label_of(nb[j], lab);
            }
        return I(a, al) * ((h % 2) ? -1 : 1) * ((l % 2) ? -1 : 1);
    };
    auto bond_value = [&](ChemobjP b) {
        BondP bp = (BondP)b;
        int factor = 1;
        for (int e = 0; e < 2; ++e) {
            AtomP end = bp->atoms[e];
            std::vector<AtomP> sub;
            for (int k = 0; k < (int)end->nabonds; ++k) {
                BondP o = end->bonds[k];
                if (!o || o == bp || !(I(C(o), bt) & BTYPE_NORMAL)) continue;
                AtomP x = TSfindOtherBondAtom(o, end);
                if (x && sub.size() < 50) sub.push_back(x);
            }
            if (sub.size() < 2) continue;
            if (sub.size() > 2) return 0;
            const int c = key_cmp(sub[0], sub[1]);
            if (c == 0) return 0;
            const int la = label_of(sub[0], lab), lb = label_of(sub[1], lab);
            factor *= c * (la < lb ? -1 : la > lb ? 1 : 0);
        }
        return I(b, bl) * factor;
    };
    /* The ligands of an atom that tie (one pair, or none). */
    auto tied_pair = [&](ChemobjP a, AtomP pair[2]) {
        const std::vector<AtomP> &nb = ligands[index((AtomP)a)];
        int ties = 0;
        for (size_t i = 0; i < nb.size(); ++i)
            for (size_t j = i + 1; j < nb.size(); ++j)
                if (key_cmp(nb[i], nb[j]) == 0) {
                    pair[0] = nb[i];
                    pair[1] = nb[j];
                    ++ties;
                }
        return ties == 1;
    };
    /* Relative configuration of two neighbouring centres that each have a tied pair holding the
     * other (-1 cis, +1 trans, as on a ring): independent of which of a pair comes first. */
    auto relation = [&](ChemobjP a, AtomP x) {
        AtomP pa[2], px[2];
        if (I(C(x), al) == 0 || !tied_pair(a, pa) || !tied_pair(C(x), px)) return 0;
        if ((pa[0] != x && pa[1] != x) || (px[0] != (AtomP)a && px[1] != (AtomP)a)) return 0;
        return atom_value(a, x) * atom_value(C(x), (AtomP)a);
    };
    /* A centre whose two tied ligands are centres related to it: the ligand taken first is the
     * one in cis position when the two relations differ, else the one whose own relations sum
     * lower; with nothing to tell them apart a cis-cis centre is -1 and a trans-trans centre
     * stays undecided. */
    std::vector<char> settled(n, 0);
    auto tied_value = [&](ChemobjP a) {
        AtomP p[2];
        if (!tied_pair(a, p)) return 0;
        const int r0 = relation(a, p[0]), r1 = relation(a, p[1]);
        if (!r0 || !r1) return 0;
        /* the value (even an undecided one) is final: refined codes do not overrule it */
        settled[index((AtomP)a)] = 1;
        if (r0 != r1) return atom_value(a, r0 < 0 ? p[0] : p[1]);
        auto sum = [&](AtomP x) {
            AtomP q[2];
            return tied_pair(C(x), q) ? relation(C(x), q[0]) + relation(C(x), q[1]) : 0;
        };
        const int s0 = sum(p[0]), s1 = sum(p[1]);
        if (s0 != s1) return atom_value(a, s0 < s1 ? p[0] : p[1]);
        return r0 < 0 ? -1 : 0;
    };
    auto decide = [&](bool ties) {
        int decided = 0;
        for (ChemobjP a : atoms) {
            if (!in_scope(a, &al) || I(a, al) == 0 || I(a, ahs) != 0 || !in_scope(a, &ah) ||
                settled[index((AtomP)a)])
                continue;
            int v = atom_value(a, nullptr);
            if (!v && ties) v = tied_value(a);
            if (v) {
                a->pval[ahs.slot].l = v;
                ++decided;
            }
        }
        for (ChemobjP b = ep->b.first; b; b = b->next) {
            if (!in_scope(b, &bl) || I(b, bl) == 0 || I(b, bhs) != 0 || ((BondP)b)->nbatoms < 2) continue;
            if (const int v = bond_value(b)) {
                b->pval[bhs.slot].l = v;
                ++decided;
            }
        }
        return decided;
    };
    decide(false);
    decide(true);

    /* Further passes separate tied ligands by codes refined with what the ligands carry:
     * decided descriptors and the relative configurations across their bonds. The refinement
     * combines the neighbours by addition, so it does not depend on the atom order. */
    bool anyleft = false;
    auto left = [&]() {
        for (size_t i = 0; i < n; ++i)
            if (I(atoms[i], al) != 0 && I(atoms[i], ahs) == 0 && !settled[i]) return true;
        for (ChemobjP b = ep->b.first; b; b = b->next)
            if (I(b, bl) != 0 && I(b, bhs) == 0) return true;
        return false;
    };
    anyleft = left();
    auto mix = [](uint64_t x) {
        x += 0x9e3779b97f4a7c15ull;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    };
    for (int pass = 0; anyleft && pass < 16; ++pass) {
        std::vector<uint64_t> next(n);
        for (size_t i = 0; i < n; ++i) {
            ChemobjP a = atoms[i];
            uint64_t sum = 0;
            for (AtomP x : ligands[i]) {
                const size_t j = index(x);
                const Uint8 hx = C(x)->pval[ah.slot].h;
                BondP b = TSfindBond((AtomP)a, x, &bt, BTYPE_NORMAL);
                const int rel = I(a, al) != 0 ? relation(a, x) : 0;
                const uint64_t term = ((uint64_t)hx.h << 32 | hx.l) ^ refined[j] ^
                                      (uint64_t)(I(C(x), ahs) + 2) << 8 ^ (uint64_t)(b ? I(C(b), bhs) + 2 : 0) << 12 ^
                                      (uint64_t)(rel + 2) << 16;
                sum += mix(term);
            }
            next[i] = mix(refined[i] ^ mix(sum) ^ (uint64_t)(I(a, ahs) + 2));
        }
        refined.swap(next);
        decide(false);
        anyleft = left();
    }
    for (ChemobjP a : atoms)
        if (in_scope(a, &ah)) a->scratch.h = a->pval[ah.slot].h;
    TSpacSetPropStatus(&other, 1, PROP_ORIGIN_COMPUTED, 0);
    return 1;
}

}  // extern "C"
