/* Weak stand-in for the molecule properties until the chemistry subsystem computes them: the
 * molecules are the connected parts of the bond graph over the bonds whose type lies in the
 * molecule-bond mask, numbered from 1 in the order of their first atom. Covers the molecule count,
 * molecule numbers and labels of atoms, bonds and molecules, and the atom count of a molecule. */
#include <vector>

#include "kvor.h"

namespace {

// Fills one molecule-related property for a whole ensemble when its value is asked for. get_mprops
// takes the ensemble from the access record, has number_atoms flood the bond graph, and writes the
// values for the requested property code into the record's slot. An atom finds its molecule in two
// steps: scratch.l holds its list position, and that position indexes the number vector. The
// atoms' scratch values must therefore stay as they are between number_atoms and the last look-up,
// and a caller can't keep its own values there across the call.
EnsP ensemble_of(PropAccessP pac) {
    if (!pac || !pac->ctl || !pac->ctl->typeinfo) return nullptr;
    // A record on the ensemble list itself has the ensemble as its first member; for atom, bond or
    // molecule lists the ensemble is the list's father.
    if (pac->ctl->typeinfo->ltype == LIST_ENS) return reinterpret_cast<EnsP>(pac->ctl->first);
    return reinterpret_cast<EnsP>(pac->ctl->father);
}

/* The molecule number (from 1) of every atom in list order; count receives the number of molecules. */
bool number_atoms(EnsP ep, std::vector<int> &number, int &count) {
    PropAccess bt;
    TSinitPac(&bt, nullptr);
    if (!TSneed(B_TYPE, ep, 0, nullptr, &bt)) return false;
    std::vector<AtomP> atoms;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        a->scratch.l = static_cast<int32_t>(atoms.size());
        atoms.push_back(reinterpret_cast<AtomP>(a));
    }
    number.assign(atoms.size(), 0);
    count = 0;
    std::vector<int> stack;
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (number[i]) continue;
        // Atoms 0 to 4 with bonds 0-2 and 3-4 get the numbers 1, 2, 1, 3, 3, and count ends at 3.
        number[i] = ++count;
        stack.push_back(static_cast<int>(i));
        while (!stack.empty()) {
            AtomP ap = atoms[stack.back()];
            stack.pop_back();
            for (int k = 0; k < ap->nabonds; ++k) {
                BondP bp = ap->bonds[k];
                auto *b = reinterpret_cast<ChemobjP>(bp);
                if (bt.slot >= b->pvslot_alloc || !(b->pval[bt.slot].u & globcontrol.molbond)) continue;
                for (int j = 0; j < bp->nbatoms; ++j) {
                    AtomP other = bp->atoms[j];
                    // An atom of another list is skipped, because its scratch value is no position
                    // in this one.
                    if (!other || other->control != &ep->a) continue;
                    const int idx = reinterpret_cast<ChemobjP>(other)->scratch.l;
                    if (idx < 0 || idx >= static_cast<int>(atoms.size()) || number[idx]) continue;
                    // The number also marks the atom as visited; setting it before the push keeps
                    // rings from queuing an atom twice.
                    number[idx] = count;
                    stack.push_back(idx);
                }
            }
        }
    }
    return true;
}

int atom_number(ChemobjP a) { return a ? a->scratch.l : -1; }

}  // namespace

extern "C" __attribute__((weak)) int get_mprops(PropAccessP pac) {
    EnsP ep = ensemble_of(pac);
    if (!ep || !pac->ps || pac->slot < 0) return 0;
    std::vector<int> number;
    int count = 0;
    if (!number_atoms(ep, number, count)) return 0;
    auto number_of_atom = [&](AtomP ap) {
        const int idx = atom_number(reinterpret_cast<ChemobjP>(ap));
        return idx >= 0 && idx < static_cast<int>(number.size()) ? number[idx] : 0;
    };
    auto set = [&](ChemobjP cp, int32_t v) {
        // Objects whose value array does not reach the slot are passed over.
        if (pac->slot < cp->pvslot_alloc) cp->pval[pac->slot].l = v;
    };
    switch (pac->ps->pid) {
    case E_NMOLECULES: set(reinterpret_cast<ChemobjP>(ep), count); return 1;
    case A_MOL_NUMBER:
        for (ChemobjP a = ep->a.first; a; a = a->next) set(a, number_of_atom(reinterpret_cast<AtomP>(a)));
        return 1;
    case B_MOL_NUMBER:
        for (ChemobjP b = ep->b.first; b; b = b->next) {
            auto *bp = reinterpret_cast<BondP>(b);
            set(b, bp->nbatoms && bp->atoms[0] ? number_of_atom(bp->atoms[0]) : 0);
        }
        return 1;
    case M_MOL_NUMBER:
    case M_LABEL: {
        int k = 0;
        for (ChemobjP m = ep->m.first; m; m = m->next) set(m, ++k);
        return 1;
    }
    case M_NATOMS: {
        // The extra element lets the molecule number serve as index; element 0 stays 0 because
        // atoms are numbered from 1. The numbers 1, 2, 1, 3, 3 give sizes 2, 1 and 2.
        std::vector<int> sizes(static_cast<size_t>(count) + 1, 0);
        for (int n : number) ++sizes[n];
        int k = 0;
        for (ChemobjP m = ep->m.first; m; m = m->next) {
            ++k;
            set(m, k <= count ? sizes[k] : 0);
        }
        return 1;
    }
    case A_MOL_LABEL:
    case B_MOL_LABEL: {
        PropAccess ml;
        TSinitPac(&ml, nullptr);
        // If this request is answered by get_mprops too, the nested run writes the same list
        // positions to scratch, so the numbers found above still fit.
        if (!TSneed(M_LABEL, ep, 0, nullptr, &ml)) return 0;
        std::vector<int32_t> labels;
        for (ChemobjP m = ep->m.first; m; m = m->next) labels.push_back(ml.slot < m->pvslot_alloc ? m->pval[ml.slot].l : 0);
        auto label = [&](int n) { return n >= 1 && n <= static_cast<int>(labels.size()) ? labels[n - 1] : 0; };
        if (pac->ps->pid == A_MOL_LABEL) {
            for (ChemobjP a = ep->a.first; a; a = a->next) set(a, label(number_of_atom(reinterpret_cast<AtomP>(a))));
        } else {
            for (ChemobjP b = ep->b.first; b; b = b->next) {
                auto *bp = reinterpret_cast<BondP>(b);
                set(b, bp->nbatoms && bp->atoms[0] ? label(number_of_atom(bp->atoms[0])) : 0);
            }
        }
        return 1;
    }
    default: return 0;
    }
}
