/* Stand-in for the basic atom properties until their owner lands: only the peripheral-atom flag
 * and the neighbour count of get_aprops, and the periodic-table row of TSgetTableProp, which ring
 * perception and the aromaticity model ask for. Weak, so the real ones replace them. */
#include "chem/chemutil.h"
#include "kvor.h"

using namespace kvor::chem;

extern "C" {

__attribute__((weak)) int get_aprops(PropAccess *pac) {
    if (!pac || !pac->ps || !pac->ctl) return 0;
    EnsP ep = (EnsP)pac->ctl->father;
    PropAccess bt;
    if (!TSneed((PropCode)B_TYPE, ep, 0, pac->errf, &bt)) return 0;
    const PropAccess &out = *pac;
    if (pac->ps->pid == A_NEIGHBORS) {
        for (ChemobjP o = pac->ctl->first; o; o = o->next) {
            AtomP a = (AtomP)o;
            int n = 0;
            // Bonds are counted whatever their order, so a double bond adds 1; bonds of other
            // types are left out.
            for (unsigned i = 0; i < a->nabonds; ++i)
                if (a->bonds[i] && ival(a->bonds[i], bt) == BTYPE_NORMAL) ++n;
            setival(a, out, n);
        }
        return 1;
    }
    if (pac->ps->pid != A_PERIPHERAL) return 0;
    // The flags must start at 0 because the loop below reads them as its working state, not just
    // as output.
    for (ChemobjP o = pac->ctl->first; o; o = o->next) setival(o, out, 0);
    // Strips dead ends until a pass changes nothing. A two-atom tail on a ring loses its end atom
    // first, which leaves the inner one with a single live bond; ring atoms keep two, as does a
    // chain linking two rings. Flags only go from 0 to 1, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (ChemobjP o = pac->ctl->first; o; o = o->next) {
            AtomP a = (AtomP)o;
            if (ival(a, out)) continue;
            int inmask = 0, live = 0;
            for (unsigned i = 0; i < a->nabonds; ++i) {
                BondP b = a->bonds[i];
                if (!b || !btype_in(b, bt, globcontrol.molbond)) continue;
                ++inmask;
                for (unsigned j = 0; j < b->nbatoms; ++j)
                    if (b->atoms[j] && b->atoms[j] != a && !ival(b->atoms[j], out)) {
                        ++live;
                        // One unflagged partner is enough: the break makes a bond with several
                        // atoms count once.
                        break;
                    }
            }
            if (a->nabonds == 0 || inmask < 2 || live < 2) {
                setival(a, out, 1);
                changed = true;
            }
        }
    }
    return 1;
}

__attribute__((weak)) int TSgetTableProp(PropAccess *pac) {
    if (!pac || !pac->ps || !pac->ctl || pac->ps->pid != A_PSE_ROW) return 0;
    EnsP ep = (EnsP)pac->ctl->father;
    PropAccess el;
    if (!TSneed((PropCode)A_ELEMENT, ep, 0, pac->errf, &el)) return 0;
    // First atomic number of each row, with 119 closing the seventh. Element 26 lies in 19 to 36,
    // so r is 3 and the row 4; numbers outside 1 to 118 keep row 0.
    static const int starts[] = {1, 3, 11, 19, 37, 55, 87, 119};
    for (ChemobjP o = pac->ctl->first; o; o = o->next) {
        const int z = ival(o, el);
        int row = 0;
        for (int r = 0; r < 7; ++r)
            if (z >= starts[r] && z < starts[r + 1]) row = r + 1;
        setival(o, *pac, row);
    }
    return 1;
}

}
