/* Stand-in for the pi-centre flag until the aromaticity code lands: the same tests, as a weak
 * definition that the real one replaces. */
#include <initializer_list>

#include "chem/chemutil.h"
#include "chem/tshashcode.h"

using namespace kvor_chem;

// Decides for each atom in scope whether it can take part in a pi system. Free electrons or a
// negative charge settle it at once; otherwise the orders of its normal bonds are examined. The
// properties read must all be available before an atom is written, else the result is 0.
extern "C" __attribute__((weak)) int get_picenter(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    PropAccess fe, q, bt, bo, row;
    for (PropAccess *p : {&fe, &q, &bt, &bo, &row}) TSinitPac(p, pac->errf);
    if (!TSneedMulti(ep, pac->errf, (PropCode)A_FREE_ELECTRONS, 0u, &fe, (PropCode)A_NOM_CHARGE, 0u, &q,
                     (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo, (PropCode)A_PSE_ROW, 0u, &row, (PropCode)0))
        return 0;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        if (!in_scope(a, pac)) continue;
        int &out = a->pval[pac->slot].l;
        if (a->pval[fe.slot].l > 0 || a->pval[q.slot].l < 0) {
            out = 1;
            continue;
        }
        AtomP ap = (AtomP)a;
        int sum = 0;
        bool multiple = false;
        for (int k = 0; k < (int)ap->nabonds && !multiple; ++k) {
            ChemobjP b = (ChemobjP)ap->bonds[k];
            if (!b || b->pval[bt.slot].l != BTYPE_NORMAL) continue;
            sum += b->pval[bo.slot].l;
            if (b->pval[bo.slot].l > 1) multiple = true;
        }
        // A positive atom without multiple bonds is judged by its bond sum: in the first two rows
        // a sum of 3 gives 6 <= 7 and sets 1, a sum of 4 gives 8 and sets 0.
        if (multiple) out = 1;
        else if (a->pval[q.slot].l > 0 && sum != 0) out = 2 * sum <= (a->pval[row.slot].l <= 2 ? 7 : 13);
    }
    return 1;
}
