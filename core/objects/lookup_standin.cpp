/* Stand-in for two look-up operations the linking code needs (weak; the look-up module
 * replaces them). */
#include <cstdlib>

#include "kvor.h"

extern "C" {

// Claims the lowest clear bit in bitsused and returns its index: with bits 0 and 1 taken, the
// result is 2. Returns -1 once all 32 are taken.
__attribute__((weak)) int TSreserveBitSlot(ControlP ctl, int set) {
    if (!ctl) return -1;
    for (int bit = 0; bit < 32; ++bit) {
        if (ctl->bitsused & (1ul << bit)) continue;
        ctl->bitsused |= 1ul << bit;
        for (ChemobjP o = ctl->first; o; o = o->next) {
            if (set) o->bits |= 1u << bit; else o->bits &= ~(1u << bit);
            // With this list type only the first object has its bit set or cleared.
            if (ctl->typeinfo && ctl->typeinfo->ltype == LIST_ENS) break;
        }
        return bit;
    }
    return -1;
}

__attribute__((weak)) BondP TSfindBond(AtomP a1, AtomP a2, PropAccessP typepac, unsigned int mask) {
    if (!a1 || !a2) return nullptr;
    for (int i = 0; i < a1->nabonds; ++i) {
        BondP bp = a1->bonds[i];
        // A null typepac, a zero mask or a negative slot turns this filter off; otherwise one
        // shared bit is enough to pass.
        if (typepac && mask && typepac->slot >= 0 && !(bp->pval[typepac->slot].l & (int)mask)) continue;
        for (int j = 0; j < bp->nbatoms; ++j)
            if (bp->atoms[j] == a2) return bp;
    }
    return nullptr;
}

}

extern "C" {

__attribute__((weak)) ControlP TSattachControl(EnsP ep, const char *classname, ErrorFuncP errf) {
    if (!ep) return nullptr;
    auto ctl = (ControlP)calloc(1, sizeof(control));
    auto grown = ctl ? (ControlPP)realloc(ep->auxctl, sizeof(ControlP) * (size_t)(ep->nauxctl + 1)) : nullptr;
    if (!grown) {
        free(ctl);
        TSerror(errf, 1);
        return nullptr;
    }
    // Must be stored before the init can fail, since realloc may have moved the array and freed
    // the old block.
    ep->auxctl = grown;
    if (!TSinitControl(ctl, classname, (ChemobjP)ep, errf)) {
        free(ctl);
        return nullptr;
    }
    // Counted only after a successful init, so lookups never reach a freed control.
    ep->auxctl[ep->nauxctl++] = ctl;
    return ctl;
}

// An undecodable classname yields null even when create is set.
__attribute__((weak)) ControlP TSfindTypedControl(const char *classname, EnsP ep, int create, ErrorFuncP errf) {
    if (!ep) return nullptr;
    int row = TSdecodeAttachment(classname, 1);
    if (row < 0) return nullptr;
    ControlP basic[] = {&ep->r, &ep->m, &ep->a, &ep->b, &ep->e, ep->R};
    for (ControlP c : basic)
        if (c && c->typeinfo == &attachtab[row]) return c;
    for (int i = 0; i < ep->nauxctl; ++i)
        if (ep->auxctl[i]->typeinfo == &attachtab[row]) return ep->auxctl[i];
    return create ? TSattachControl(ep, classname, errf) : nullptr;
}

}

extern "C" __attribute__((weak)) int TSfindFreePropSlot(ControlP ctl, int n, int start) {
    if (!ctl || !ctl->propdesc) return -1;
    int count = (int)ctl->status.pvslot_alloc;
    for (int s = start < 0 ? 0 : start; s + n <= count; ++s) {
        int k = 0;
        while (k < n && !ctl->propdesc[s + k].ref) ++k;
        if (k == n) return s;
        // Slot s + k is taken, so no run can include it. With n = 2 and slot 1 taken, s goes from
        // 0 to 1, then ++s resumes at 2.
        s += k;
    }
    return -1;
}
