/* Stand-in for the reachability walk of the graph-walk services until they land: a breadth-first
 * walk from the atom through bonds of the mask, as those services define it. Weak, so the real
 * one replaces it. */
#include <vector>

#include "kvor.h"

extern "C" {

__attribute__((weak)) long TSatomIsReachable(AtomP ap, AtomP forbidden, unsigned int mask, PropAccessP typepac) {
    if (!ap || !ap->control) return 0;
    ControlP ctl = ap->control;
    TSclearScratchFields(ctl);
    ap->scratch.l = 1;
    std::vector<AtomP> queue{ap};
    long count = 1;
    for (size_t head = 0; head < queue.size(); ++head) {
        AtomP a = queue[head];
        for (unsigned i = 0; i < a->nabonds; ++i) {
            BondP b = a->bonds[i];
            if (!b) continue;
            if (mask && typepac && typepac->slot >= 0 && !((unsigned)b->pval[typepac->slot].l & mask)) continue;
            for (unsigned j = 0; j < b->nbatoms; ++j) {
                AtomP x = b->atoms[j];
                if (!x || x == a || x->scratch.l) continue;
                if (x == forbidden) {
                    if (a == ap) continue;
                    return -1;
                }
                x->scratch.l = a->scratch.l + 1;
                ++count;
                if (x->nabonds) queue.push_back(x);
            }
        }
    }
    return count;
}

}
