// Effective atom polarizabilities: for each atom, the sum of atom-type increments over the atoms
// around it, each weighted by its breadth-first bond distance (1 for the atom itself and its
// neighbours, then halved with every further bond, up to the walk's depth).
#include <cmath>

#include "kvor.h"

namespace {

// One atom type with its increment. The code packs three numbers into one, which works as long as
// neighbours and aromatic code stay below 100.
struct PolRow {
    long code;  // element * 10000 + neighbours * 100 + aromatic code
    double increment;
};

// For example, 60301 is 6 * 10000 + 3 * 100 + 1: carbon with three neighbours and aromatic code 1.
constexpr PolRow kPol[] = {
    {10100, 0.386},  {60400, 1.064},  {60300, 1.382},  {60301, 1.23},   {60302, 1.529},  {60200, 1.279},
    {70300, 1.094},  {70200, 1.03},   {70100, 0.852},  {80200, 0.664},  {80100, 0.46},   {90100, 0.39},
    {150300, 3.79},  {160200, 3.189}, {160100, 3.596}, {170100, 2.345}, {350100, 3.495}, {530100, 5.79},
};

constexpr double kSelfWeight = 1.0;
constexpr double kDamping = 0.5;
// The weights fade quickly: at level 15 the factor is 0.5^14, about 0.00006.
constexpr int kDepth = 15;
constexpr double kFallback = 1.064;

const PolRow *pol_row(long code) {
    for (const PolRow &r : kPol)
        if (r.code == code) return &r;
    return nullptr;
}

// Reads the value through the slot in the accessor, so the property must already be present on the
// ensemble.
inline int ival(AtomP ap, PropAccessP pac) { return reinterpret_cast<ChemobjP>(ap)->pval[pac->slot].l; }

}  // namespace

KVOR_MODULE_EXPORT double TScomputeAtomPolarizability(AtomP ap, PropAccessP elem, PropAccessP fre, PropAccessP chg,
                                                      PropAccessP nbs, PropAccessP aro, PropAccessP condensed) {
    int n = ival(ap, nbs);
    const int z = ival(ap, elem);
    int arocode = 0;
    if (z == 6) {
        // A carbon with an odd number of free electrons or a charge counts one neighbour more:
        // with three neighbours and a charge it is looked up as 60400.
        if ((ival(ap, fre) & 1) || ival(ap, chg) != 0) ++n;
        // The condensed test comes first because such an atom is aromatic too and would otherwise
        // get code 1.
        if (n == 3) arocode = ival(ap, condensed) ? 2 : ival(ap, aro) ? 1 : 0;
    }
    const PolRow *r = pol_row(z * 10000L + n * 100L + arocode);
    // An unlisted type falls back to the element's row for one neighbour: nitrogen with four gives
    // 70400, then 70100 and 0.852. Carbon has no such row and ends at the general fallback.
    if (!r) r = pol_row(z * 10000L + 100L);
    return r ? r->increment : kFallback;
}

KVOR_MODULE_EXPORT int TSpolarizabilityTreeFunction(AtomP ap, TreeControlP tc) {
    const double inc = TScomputeAtomPolarizability(ap, tc->pac_aux1, tc->pac_aux2, tc->pac_aux3, tc->pac_aux4,
                                                   tc->pac_aux5, tc->pac_aux6);
    PropValue &v = reinterpret_cast<ChemobjP>(tc->startatom)->pval[tc->pac_store->slot];
    // Level 0 assigns and so discards any old value; later levels add. For methane with its
    // hydrogens as atoms this gives 1.064 + 4 * 0.386 = 2.608.
    if (tc->level == 0)
        v.d = inc * kSelfWeight;
    else
        v.d += inc * (tc->level == 1 ? 1.0 : std::pow(kDamping, tc->level - 1));
    return 1;
}

KVOR_MODULE_EXPORT int TSgetAtomPolarizability(PropAccess *request) {
    if (!request || !request->ctl || !request->ctl->father) return 0;
    EnsP ep = reinterpret_cast<EnsP>(request->ctl->father);
    ErrorFuncP errf = request->errf;
    PropAccess nbs, elem, fre, chg, aro, condensed;
    TSinitPacs(errf, &nbs, &elem, &fre, &chg, &aro, &condensed, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_NEIGHBORS, 0u, &nbs, (PropCode)A_ELEMENT, 0u, &elem,
                     (PropCode)A_FREE_ELECTRONS, 0u, &fre, (PropCode)A_NOM_CHARGE, 0u, &chg, (PropCode)A_ISAROMATIC,
                     0u, &aro, (PropCode) "A_AROCONDENSED", 0u, &condensed, (PropCode)0))
        return 0;
    TreeControl tc{};
    if (!TSsetupTreeControl(&tc, &ep->a, errf, TSpolarizabilityTreeFunction, request, nullptr, 0)) return 0;
    tc.bredth_first = 1;
    tc.maxlevel = kDepth;
    // The order must match the arguments in TSpolarizabilityTreeFunction, which hands these six on
    // by position.
    tc.pac_aux1 = &elem;
    tc.pac_aux2 = &fre;
    tc.pac_aux3 = &chg;
    tc.pac_aux4 = &nbs;
    tc.pac_aux5 = &aro;
    tc.pac_aux6 = &condensed;
    if (!(request->ctl->propdesc[request->slot].status & PD_SCOPEVALID) && !TSpacGetScopeBits(request)) {
        TScleanupTreeControl(&tc);
        return 0;
    }
    int ok = 1;
    for (ChemobjP cp = ep->a.first; cp && ok; cp = cp->next) {
        if (!(cp->ok[request->slot] & FILTER_STATUS_SCOPE)) continue;
        // All walks share one control structure, so level and visit marks are reset for each start
        // atom. Otherwise atoms reached in an earlier walk would still be marked.
        tc.level = 0;
        TSinitBitSlot(&ep->a, tc.bitslot, 0);
        ok = atomtree(reinterpret_cast<AtomP>(cp), &tc);
    }
    // Reached after a failed walk as well, since the loop ends through ok and not through a
    // return.
    TScleanupTreeControl(&tc);
    return ok;
}

// A_AROCONDENSED: an atom of more than one aromatic ring, that is a ring-fusion atom of a condensed
// aromatic system.
KVOR_MODULE_EXPORT int get_arocondensed(PropAccess *request) {
    if (!request || !request->ctl || !request->ctl->father || request->slot < 0) return 0;
    EnsP ep = reinterpret_cast<EnsP>(request->ctl->father);
    PropAccess rings;
    TSinitPac(&rings, request->errf);
    if (!TSneed((PropCode)A_ARORING_COUNT, ep, 0, request->errf, &rings)) return 0;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) cp->pval[request->slot].l = cp->pval[rings.slot].l > 1;
    return 1;
}
