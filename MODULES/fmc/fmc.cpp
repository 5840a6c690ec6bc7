// Local connectivity sums: for every atom, the sum of 1/sqrt(du*dv) over the bonds that join bond
// sphere k to sphere k+1 around it (k = 0 .. FMC_SPHERES-1), d being the number of non-hydrogen
// neighbours. One source, built once for each depth: FMC_SPHERES spheres, at most FMC_MAXATOMS
// atoms collected, exported as FMC_FUNCTION.
#include <cmath>
#include <vector>

#include "kvor.h"

#ifndef FMC_SPHERES
#error "FMC_SPHERES, FMC_MAXATOMS and FMC_FUNCTION are set by the build"
#endif


KVOR_MODULE_EXPORT int FMC_FUNCTION(PropAccess *request) {
    if (!request || !request->ctl || !request->ctl->father || request->slot < 0) return 0;
    EnsP ep = reinterpret_cast<EnsP>(request->ctl->father);
    PropAccess heavy, btype, elem;
    TSinitPacs(nullptr, &heavy, &btype, &elem, nullptr);
    if (!TSneedMulti(ep, nullptr, (PropCode)A_NON_HCOUNT, 0u, &heavy, (PropCode)B_TYPE, 0u, &btype, (PropCode)A_ELEMENT,
                     0u, &elem, (PropCode)0))
        return 0;
    if (!(request->ctl->propdesc[request->slot].status & PD_SCOPEVALID) && !TSpacGetScopeBits(request)) return 0;
    const int slot = request->slot;
    TSclearScratchFields(&ep->a);
    auto delta = [&](AtomP ap) { return reinterpret_cast<ChemobjP>(ap)->pval[heavy.slot].l; };
    AtomP list[FMC_MAXATOMS + 1];
    int sphere[FMC_MAXATOMS + 1];
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        if (!(cp->ok[slot] & FILTER_STATUS_SCOPE)) continue;
        AtomP a = reinterpret_cast<AtomP>(cp);
        // The sums belong to the hydrogen-free graph: hydrogens and atoms without a heavy
        // neighbour have none.
        if (delta(a) == 0 || cp->pval[elem.slot].l == 1) {
            TSsetPropValueToMagic(&cp->pval[slot], request->ps, request->errf);
            continue;
        }
        // list[0] is the atom itself in sphere 0, the collected atoms follow. The scratch field of
        // a listed atom holds its position + 1 while the atom is summed.
        list[0] = a;
        sphere[0] = 0;
        const int n = TSgetExtendedAtomLigands(a, FMC_SPHERES, 12, BTYPE_NORMAL, nullptr, FMC_MAXATOMS, list + 1,
                                               sphere + 1);
        for (int i = 0; i <= n; ++i) reinterpret_cast<ChemobjP>(list[i])->scratch.l = i + 1;
        double sum = 0.0;
        for (int i = 0; i <= n; ++i) {
            AtomP u = list[i];
            const double du = delta(u);
            for (int b = 0; b < u->nabonds; ++b) {
                BondP bp = u->bonds[b];
                if (!bp || !(reinterpret_cast<ChemobjP>(bp)->pval[btype.slot].l & BTYPE_NORMAL)) continue;
                for (int e = 0; e < bp->nbatoms; ++e) {
                    AtomP v = bp->atoms[e];
                    if (!v || v == u) continue;
                    const int j = reinterpret_cast<ChemobjP>(v)->scratch.l - 1;
                    // a later atom of the next sphere (j >= i holds for every such atom)
                    if (j <= 0 || j < i || sphere[j] != sphere[i] + 1) continue;
                    sum += 1.0 / std::sqrt(du * delta(v));
                }
            }
        }
        for (int i = 0; i <= n; ++i) reinterpret_cast<ChemobjP>(list[i])->scratch.l = 0;
        cp->pval[slot].d += sum;
    }
    return 1;
}
