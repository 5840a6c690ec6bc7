// Local connectivity sums: for every atom, the sum of 1/sqrt(du*dv) over the bonds that join bond
// sphere k to sphere k+1 around it (k = 0 .. FMC_SPHERES-1), d being the number of non-hydrogen
// neighbours. One source, built once for each depth: FMC_SPHERES spheres, at most FMC_MAXATOMS
// atoms collected, exported as FMC_FUNCTION.
//
// The ensemble's graph is taken once per call: for every atom its partners over normal bonds, in
// the order of its bonds. Each atom's spheres are then collected from it breadth first, exactly
// as TSgetExtendedAtomLigands collects them (normal atoms other than hydrogen, over normal bonds,
// each atom once, up to the limit), and summed.
#include <cmath>
#include <vector>

#include "kvor.h"

#ifndef FMC_SPHERES
#error "FMC_SPHERES, FMC_MAXATOMS and FMC_FUNCTION are set by the build"
#endif

namespace {

// Working arrays of one call, kept between calls so that their storage is reused (the property
// system computes on one thread). Atoms are known by their index in the atom list.
struct Graph {
    std::vector<ChemobjP> atom;
    std::vector<double> delta;        // non-hydrogen neighbours
    std::vector<char> collectable;    // a normal atom that is not hydrogen
    std::vector<int> off, nbr;        // partners of atom i over normal bonds: nbr[off[i] .. off[i + 1] - 1]
    std::vector<unsigned> seen;       // the centre (+ 1) whose list holds the atom
    std::vector<int> pos;             // its position in that list
};

}  // namespace

KVOR_MODULE_EXPORT int FMC_FUNCTION(PropAccess *request) {
    if (!request || !request->ctl || !request->ctl->father || request->slot < 0) return 0;
    EnsP ep = reinterpret_cast<EnsP>(request->ctl->father);
    PropAccess heavy, btype, elem, atype;
    TSinitPacs(nullptr, &heavy, &btype, &elem, &atype, nullptr);
    if (!TSneedMulti(ep, nullptr, (PropCode)A_NON_HCOUNT, 0u, &heavy, (PropCode)B_TYPE, 0u, &btype, (PropCode)A_ELEMENT,
                     0u, &elem, (PropCode)0))
        return 0;
    // Without atom types no atom is collected, as with the ligand search.
    const bool typed = TSneed((PropCode)A_TYPE, ep, 0, nullptr, &atype) != 0;
    if (!(request->ctl->propdesc[request->slot].status & PD_SCOPEVALID) && !TSpacGetScopeBits(request)) return 0;
    const int slot = request->slot;

    static Graph g;
    TSsetScratchIndex(&ep->a);
    int na = 0;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) ++na;
    g.atom.assign(na, nullptr);
    g.delta.assign(na, 0.0);
    g.collectable.assign(na, 0);
    g.seen.assign(na, 0);
    g.pos.assign(na, 0);
    g.off.assign(na + 1, 0);
    g.nbr.clear();
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        const int i = cp->scratch.l;
        g.atom[i] = cp;
        g.delta[i] = cp->pval[heavy.slot].l;
        g.collectable[i] = typed && cp->pval[atype.slot].l == ATYPE_NORMAL && cp->pval[elem.slot].l != 1;
    }
    for (int i = 0; i < na; ++i) {
        AtomP u = reinterpret_cast<AtomP>(g.atom[i]);
        for (int b = 0; b < u->nabonds; ++b) {
            BondP bp = u->bonds[b];
            if (!bp || !(reinterpret_cast<ChemobjP>(bp)->pval[btype.slot].l & BTYPE_NORMAL)) continue;
            for (int e = 0; e < bp->nbatoms; ++e) {
                AtomP v = bp->atoms[e];
                if (v && v != u) g.nbr.push_back(reinterpret_cast<ChemobjP>(v)->scratch.l);
            }
        }
        g.off[i + 1] = static_cast<int>(g.nbr.size());
    }

    // list[0] is the atom itself in sphere 0, the collected atoms follow.
    int list[FMC_MAXATOMS + 1];
    int sphere[FMC_MAXATOMS + 1];
    for (int ia = 0; ia < na; ++ia) {
        ChemobjP cp = g.atom[ia];
        if (!(cp->ok[slot] & FILTER_STATUS_SCOPE)) continue;
        // The sums belong to the hydrogen-free graph: hydrogens and atoms without a heavy
        // neighbour have none.
        if (g.delta[ia] == 0 || cp->pval[elem.slot].l == 1) {
            TSsetPropValueToMagic(&cp->pval[slot], request->ps, request->errf);
            continue;
        }
        const unsigned mark = static_cast<unsigned>(ia) + 1;
        list[0] = ia;
        sphere[0] = 0;
        g.seen[ia] = mark;
        g.pos[ia] = 0;
        int n = 0;  // collected atoms, in list[1 .. n]
        int prev_start = 0, prev_end = 0;  // the previous sphere's atoms: list[prev_start + 1 .. prev_end]
        bool full = false;
        for (int lv = 1; lv <= FMC_SPHERES && !full; ++lv) {
            const int cur_start = n;
            const int centres = lv == 1 ? 1 : prev_end - prev_start;
            for (int c = 0; c < centres && !full; ++c) {
                const int centre = lv == 1 ? ia : list[prev_start + 1 + c];
                for (int k = g.off[centre]; k < g.off[centre + 1] && !full; ++k) {
                    const int x = g.nbr[k];
                    if (g.seen[x] == mark || !g.collectable[x]) continue;
                    g.seen[x] = mark;
                    ++n;
                    list[n] = x;
                    sphere[n] = lv;
                    g.pos[x] = n;
                    full = n >= FMC_MAXATOMS;
                }
            }
            prev_start = cur_start;
            prev_end = n;
            if (prev_end == cur_start) break;
        }
        double sum = 0.0;
        for (int i = 0; i <= n; ++i) {
            const int u = list[i];
            const double du = g.delta[u];
            for (int k = g.off[u]; k < g.off[u + 1]; ++k) {
                const int v = g.nbr[k];
                const int j = g.seen[v] == mark ? g.pos[v] : -1;
                // a later atom of the next sphere (j >= i holds for every such atom)
                if (j <= 0 || j < i || sphere[j] != sphere[i] + 1) continue;
                sum += 1.0 / std::sqrt(du * g.delta[v]);
            }
        }
        cp->pval[slot].d += sum;
    }
    return 1;
}
