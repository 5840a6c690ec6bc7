/* Stand-in for the exchange of atom references after atom records moved, until the superatom and
 * canonical-copy code lands: every atom-storing object of the ensemble follows. Weak, so that
 * module replaces it. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSglobalAtomPointerExchange(EnsP ep, int count, AtomP *oldatoms, AtomP *newatoms) {
    if (!ep) return 0;
    int done = 0;
    auto visit = [&](ControlP ctl) {
        if (!ctl || !ctl->status.setup || !ctl->typeinfo || !ctl->typeinfo->stores_atoms) return;
        for (ChemobjP o = ctl->first; o; o = o->next) {
            for (int k = 0; k < count; ++k) {
                if (oldatoms[k] == newatoms[k]) continue;
                if (ctl->typeinfo->ltype == LIST_SPHERE) {
                    if (((SphereP)o)->atom == oldatoms[k]) ((SphereP)o)->atom = newatoms[k], ++done;
                    continue;
                }
                auto *as = (AtomSetP)o;
                for (int i = 0; i < as->natoms; ++i)
                    if (as->atoms[i] == oldatoms[k]) as->atoms[i] = newatoms[k], ++done;
            }
        }
    };
    visit(&ep->r);
    for (int i = 0; i < ep->nauxctl; ++i) visit(ep->auxctl[i]);
    return done;
}

}  // extern "C"
