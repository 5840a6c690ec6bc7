/* Stand-in for bond editing until structure editing lands: the radical cut and join of a normal
 * bond with their free-electron bookkeeping, the two modes the normalisers use; other modes
 * fail. Weak, so the real one replaces it. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSeditBond(AtomP *a1, AtomP *a2, ErrorFuncP errf, BondEdit mode, int) {
    if (!a1 || !a2 || !*a1 || !*a2 || *a1 == *a2 || !(*a1)->control || (*a1)->control != (*a2)->control) return 0;
    EnsP ep = (EnsP)(*a1)->control->father;
    PropAccess fe, bt, bo;
    if (!TSneedMulti(ep, errf, (PropCode)A_FREE_ELECTRONS, 0u, &fe, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u,
                     &bo, (PropCode)0))
        return 0;
    BondP b = TSfindBond(*a1, *a2, &bt, BTYPE_NORMAL);
    if (mode == BEDIT_RCUT) {
        if (!b) return 0;
        const int order = b->pval[bo.slot].l;
        if (order > 1) {
            b->pval[bo.slot].l = order - 1;
            (*a1)->pval[fe.slot].l += 1;
            (*a2)->pval[fe.slot].l += 1;
            return 1;
        }
        return TSdeleteBond(b, INVAL_BCHNGE, 0, errf);
    }
    if (mode == BEDIT_RJOIN) {
        if ((*a1)->pval[fe.slot].l < 1 || (*a2)->pval[fe.slot].l < 1) return 0;
        if (b) {
            b->pval[bo.slot].l += 1;
        } else if (!TSaddBond(a1, a2, BTYPE_NORMAL, 1, 0, errf, &bt, &bo)) {
            return 0;
        }
        (*a1)->pval[fe.slot].l -= 1;
        (*a2)->pval[fe.slot].l -= 1;
        return 1;
    }
    return 0;
}

}
