/* Stand-ins for the ring and aromaticity services that the SMILES reader calls, until the ring code
 * lands: ring membership of bonds and atoms (every bond that is no bridge), no aromatic flags, a
 * Kekulé assignment of marked bonds by bounded backtracking, and the joining of marked chain atoms.
 * Weak, so the real ones replace them. */
#include <cctype>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"
#include "chem/chem_standin.h"

namespace {

bool need(PropCode pid, EnsP ep, ErrorFuncP errf, PropAccess *pac) { return TSneed(pid, ep, 0, errf, pac) != 0; }

int val(ChemobjP o, const PropAccess &pac) { return pac.slot >= 0 ? o->pval[pac.slot].l : 0; }

EnsP ensOf(PropAccess *pac) { return pac && pac->ctl ? (EnsP)pac->ctl->father : nullptr; }

/* Bonds that lie on a cycle: every normal bond that is no bridge of the bond graph. */
std::vector<char> ringBondFlags(EnsP ep, const PropAccess &tpac) {
    std::vector<BondP> bonds;
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        b->scratch.l = (int32_t)bonds.size();
        bonds.push_back((BondP)b);
    }
    std::vector<AtomP> atoms;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        a->scratch.l = (int32_t)atoms.size();
        atoms.push_back((AtomP)a);
    }
    std::vector<char> ring(bonds.size(), 0);
    std::vector<int> disc(atoms.size(), -1), low(atoms.size(), 0);
    int timer = 0;
    struct Frame {
        int atom, viaBond;
        unsigned next;
    };
    auto usable = [&](BondP b) { return b->nbatoms == 2 && (tpac.slot < 0 || (b->pval[tpac.slot].l & BTYPE_NORMAL)); };
    for (size_t s = 0; s < atoms.size(); ++s) {
        if (disc[s] >= 0) continue;
        std::vector<Frame> st{{(int)s, -1, 0}};
        disc[s] = low[s] = timer++;
        while (!st.empty()) {
            Frame &f = st.back();
            AtomP a = atoms[f.atom];
            if (f.next < a->nabonds) {
                BondP b = a->bonds[f.next++];
                if (!b || !usable(b) || b->scratch.l == f.viaBond) continue;
                AtomP o = TSfindOtherBondAtom(b, a);
                if (!o) continue;
                int oi = o->scratch.l;
                if (disc[oi] < 0) {
                    disc[oi] = low[oi] = timer++;
                    st.push_back({oi, b->scratch.l, 0});
                } else if (disc[oi] < low[f.atom]) {
                    low[f.atom] = disc[oi];
                }
            } else {
                Frame done = f;
                st.pop_back();
                if (!st.empty()) {
                    int p = st.back().atom;
                    if (low[done.atom] < low[p]) low[p] = low[done.atom];
                }
            }
        }
    }
    for (size_t i = 0; i < bonds.size(); ++i) {
        BondP b = bonds[i];
        if (!usable(b)) continue;
        int u = b->atoms[0]->scratch.l, v = b->atoms[1]->scratch.l;
        /* a tree edge parent->child is a bridge when low[child] > disc[parent] */
        int child = disc[u] > disc[v] ? u : v, parent = child == u ? v : u;
        ring[i] = !(low[child] > disc[parent]);
    }
    for (ChemobjP b = ep->b.first; b; b = b->next) b->scratch = pv_null;
    for (ChemobjP a = ep->a.first; a; a = a->next) a->scratch = pv_null;
    return ring;
}

}  // namespace

extern "C" {

/* No aromaticity perception yet: no atom or bond is aromatic. Ring counts are left to the ring
 * code (asking for them fails until it is there). */
__attribute__((weak)) int get_rprops(PropAccess *pac) {
    if (!pac || !pac->ps || !pac->ctl) return 0;
    switch (pac->ps->pid) {
        case A_ISAROMATIC: case B_ISAROMATIC:
            for (ChemobjP o = pac->ctl->first; o; o = o->next) o->pval[pac->slot].l = 0;
            return 1;
        default:
            return 0;
    }
}

/* Pairs the unpaired electrons of atoms joined by marked bonds into double bonds by a bounded
 * backtracking search over the atoms that need a partner. */
__attribute__((weak)) int TSresolveArobonds(PropAccess *pac, int, int) {
    EnsP ep = ensOf(pac);
    if (!ep || pac->slot < 0) return 0;
    PropAccess opac, fpac;
    if (!need(B_ORDER, ep, pac->errf, &opac) || !need(A_FREE_ELECTRONS, ep, pac->errf, &fpac)) return 0;
    std::vector<AtomP> atoms;
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        if (!b->pval[pac->slot].l) continue;
        for (int k = 0; k < ((BondP)b)->nbatoms; ++k) {
            AtomP a = ((BondP)b)->atoms[k];
            if (!a->scratch.l && (val((ChemobjP)a, fpac) & 1)) {
                a->scratch.l = 1;
                atoms.push_back(a);
            }
        }
    }
    long budget = 200000;
    std::vector<BondP> chosen;
    /* scratch.l: 1 needs a partner, 2 matched */
    auto solve = [&](auto &&self, size_t i) -> bool {
        while (i < atoms.size() && atoms[i]->scratch.l != 1) ++i;
        if (i == atoms.size()) return true;
        if (--budget < 0) return false;
        AtomP a = atoms[i];
        for (int k = 0; k < a->nabonds; ++k) {
            BondP b = a->bonds[k];
            if (!b->pval[pac->slot].l) continue;
            AtomP o = TSfindOtherBondAtom(b, a);
            if (!o || o->scratch.l != 1) continue;
            a->scratch.l = o->scratch.l = 2;
            chosen.push_back(b);
            if (self(self, i + 1)) return true;
            chosen.pop_back();
            a->scratch.l = o->scratch.l = 1;
        }
        return false;
    };
    bool ok = solve(solve, 0);
    if (ok)
        for (BondP b : chosen) {
            b->pval[opac.slot].l += 1;
            b->pval[pac->slot].l = 2;
            for (int k = 0; k < b->nbatoms; ++k) b->atoms[k]->pval[fpac.slot].l -= 1;
        }
    for (AtomP a : atoms) a->scratch = pv_null;
    TScheckEnsProps(ep, INVAL_BCHNGE);
    return ok ? 1 : 0;
}

/* Joins the unpaired electrons of adjacent marked atoms outside rings into double bonds. */
__attribute__((weak)) int TSresolveChainSP2Atoms(PropAccess *apac, PropAccess *) {
    EnsP ep = ensOf(apac);
    if (!ep || apac->slot < 0) return 0;
    PropAccess opac, fpac, tpac;
    if (!need(B_ORDER, ep, apac->errf, &opac) || !need(A_FREE_ELECTRONS, ep, apac->errf, &fpac) ||
        !need(B_TYPE, ep, apac->errf, &tpac))
        return 0;
    std::vector<char> ringbond = TSringBondFlagsStandin(ep);
    std::vector<BondP> bonds;
    for (ChemobjP b = ep->b.first; b; b = b->next) bonds.push_back((BondP)b);
    std::vector<AtomP> ringatoms;
    for (size_t i = 0; i < bonds.size(); ++i)
        if (ringbond[i])
            for (int k = 0; k < bonds[i]->nbatoms; ++k) ringatoms.push_back(bonds[i]->atoms[k]);
    auto inRing = [&](AtomP a) { return std::find(ringatoms.begin(), ringatoms.end(), a) != ringatoms.end(); };
    auto open = [&](AtomP a) { return a->pval[apac->slot].l && !inRing(a) && (a->pval[fpac.slot].l & 1); };
    bool changed = false;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        if (!open(a)) continue;
        for (int k = 0; k < a->nabonds; ++k) {
            BondP b = a->bonds[k];
            if (b->pval[tpac.slot].l != BTYPE_NORMAL) continue;
            AtomP x = TSfindOtherBondAtom(b, a);
            if (!x || !open(x)) continue;
            b->pval[opac.slot].l += 1;
            a->pval[fpac.slot].l -= 1;
            x->pval[fpac.slot].l -= 1;
            changed = true;
            break;
        }
    }
    if (changed) TScheckEnsProps(ep, INVAL_BCHNGE);
    return 1;
}

}  // extern "C"

/* Ring membership of the bonds in list order, by the bridge test. */
std::vector<char> TSringBondFlagsStandin(EnsP ep) {
    PropAccess tpac;
    TSinitPac(&tpac, nullptr);
    TSgetPropertyAccess((PropCode)B_TYPE, &ep->b, nullptr, &tpac);
    return ringBondFlags(ep, tpac);
}
