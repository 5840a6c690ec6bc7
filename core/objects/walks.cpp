/* Walks over the bond graph of an ensemble: enumeration of bond paths from an atom, a tree walk
 * breadth or depth first with store and check functions, and a reachability count. The path and
 * tree walks stop when the interrupt time-out has fired (globcontrol.interrupted). */
#include <cstdlib>
#include <utility>
#include <vector>

#include "kvor.h"

namespace {

// A negative bit means no slot is reserved: nothing then counts as marked, and set_mark below does
// nothing.
bool marked(AtomP ap, int bit) { return bit >= 0 && (reinterpret_cast<ChemobjP>(ap)->bits & (1u << bit)); }

void set_mark(AtomP ap, int bit, bool on) {
    if (bit < 0) return;
    auto *cp = reinterpret_cast<ChemobjP>(ap);
    if (on) cp->bits |= 1u << bit;
    else cp->bits &= ~(1u << bit);
}

/* A bond is followed when the mask is 0 or its type shares a bit with it. */
bool bond_ok(BondP bp, unsigned int mask, PropAccessP typepac) {
    if (!mask) return true;
    // Without a usable type record the mask cannot be tested, so every bond is followed.
    if (!typepac || typepac->slot < 0) return true;
    auto *cp = reinterpret_cast<ChemobjP>(bp);
    // The type value is tested as a bit set: mask 5 follows a bond of value 4 but not one of value
    // 2. A bond without the slot is refused.
    return typepac->slot < cp->pvslot_alloc && (cp->pval[typepac->slot].u & mask);
}

// An absent slot reads as 0, so callers cannot tell it from a stored 0.
int32_t int_value(AtomP ap, PropAccessP pac) {
    auto *cp = reinterpret_cast<ChemobjP>(ap);
    return pac && pac->slot >= 0 && pac->slot < cp->pvslot_alloc ? cp->pval[pac->slot].l : 0;
}

// Extends the path that ends in ap at index depth by one bond and recurses. A result of 0 ends the
// whole enumeration, because each caller passes it up; 1 lets the siblings continue.
int walk(AtomP ap, AtomP target, PathControlP pc, int depth) {
    if (globcontrol.interrupted) return 0;
    if (pc->maxsteps > 0 && ++pc->steps > pc->maxsteps) return 0;
    // With maxdepth 30 the highest index written is 29, so apath, bpath and levcnt need maxdepth
    // entries when they are set.
    if (depth >= pc->maxdepth - 1) return 1;
    const int bit = pc->bitslot;
    for (int i = 0; i < ap->nabonds; ++i) {
        BondP bp = ap->bonds[i];
        if (!bp || !bond_ok(bp, pc->ok_btype, pc->pac_btype)) continue;
        for (int j = 0; j < bp->nbatoms; ++j) {
            AtomP x = bp->atoms[j];
            if (!x || x == ap) continue;
            // Mode bit 8 limits the exclusion test to atoms of value 1. An atom of value 2 is
            // skipped in mode 0 but passes in mode 8; mode bit 2 reverses the test and skips value
            // 0.
            if (pc->pac_aexcl && !((pc->mode & 8) && int_value(x, pc->pac_aexcl) != 1)) {
                const int32_t v = int_value(x, pc->pac_aexcl);
                if ((pc->mode & 2) ? v == 0 : v != 0) continue;
            }
            // Without mode bit 1 a path may step on an atom it already holds. Restoring the
            // earlier state, instead of clearing the bit, keeps the mark of the outer call.
            const bool was_marked = marked(x, bit);
            // The target is let through even when marked, so that a path can close a ring on its
            // own start atom.
            if ((pc->mode & 1) && was_marked && x != target) continue;
            // Going out and back to the start, as in A-B-A, is not a ring.
            if (depth == 1 && x == target && x == pc->start_atom) continue;
            if (pc->apath) pc->apath[depth + 1] = x;
            if (pc->bpath) pc->bpath[depth + 1] = bp;
            set_mark(x, bit, true);
            // With no target every atom ends a reportable path; depth + 1 is its length in bonds.
            if ((!target || x == target) && depth + 1 >= pc->mindepth) {
                if (pc->levcnt) pc->levcnt[depth + 1]++;
                if (pc->func && !pc->func(pc, depth + 1)) {
                    set_mark(x, bit, was_marked);
                    return 0;
                }
            }
            // Mode bit 4 ends a path at the start atom or target; otherwise it is also extended
            // beyond them.
            if (!((pc->mode & 4) && (x == pc->start_atom || x == target)) && !walk(x, target, pc, depth + 1)) {
                set_mark(x, bit, was_marked);
                return 0;
            }
            set_mark(x, bit, was_marked);
        }
    }
    return 1;
}

}  // namespace

extern "C" {

// Wipes the whole record, so path buffers, step limit and other depths must be set after this
// call. By default, paths of 2 to 29 bonds are reported.
int init_pathcontrol(PathControlP pc, PropAccessP btypepac, PropAccessP exclpac, PropAccessP passpac, PathFunc func,
                     unsigned int mode) {
    if (!pc) return 0;
    *pc = PathControl{};
    pc->ok_btype = globcontrol.molbond;
    pc->pac_btype = btypepac;
    pc->pac_aexcl = exclpac;
    pc->pac_pass = passpac;
    pc->func = func;
    pc->mode = mode;
    pc->mindepth = 2;
    pc->maxdepth = 30;
    pc->bitslot = -1;
    return 1;
}

// Returns 0 for unusable arguments, but also when the callback, the step limit or an interrupt
// ended the walk early.
int TSwalkPaths(AtomP ap, AtomP target, PathControlP pc, int depth) {
    if (!ap || !pc || !ap->control) return 0;
    // A nonzero depth continues with the bit slot, start atom and step count already in pc.
    if (depth != 0) return walk(ap, target, pc, depth);
    ControlP atoms = ap->control;
    if (pc->apath) pc->apath[0] = ap;
    const int bit = TSreserveBitSlot(atoms, 0);
    if (bit < 0) return 0;
    pc->bitslot = bit;
    pc->start_atom = ap;
    pc->steps = 0;
    set_mark(ap, bit, true);
    const int r = walk(ap, target, pc, 0);
    set_mark(ap, bit, false);
    TSreleaseBitSlot(atoms, bit);
    pc->bitslot = -1;
    return r;
}

TreeControlP TSsetupTreeControl(TreeControlP tc, ControlP atoms, ErrorFuncP errf, TreeStoreFunc store,
                                PropAccessP storepac, TreeCheckFunc check, PropCode checkprop) {
    if (!atoms || !atoms->father) return nullptr;
    bool allocated = false;
    if (!tc) {
        tc = static_cast<TreeControlP>(calloc(1, sizeof(TreeControl)));
        if (!tc) {
            TSerror(errf, 1);
            return nullptr;
        }
        allocated = true;
    }
    tc->allocated = allocated ? 1 : 0;
    tc->ctl = atoms;
    // Set before the first step that can fail, since the cleanup releases any slot that is not
    // negative.
    tc->bitslot = -1;
    tc->maxlevel = -1;
    auto *ens = reinterpret_cast<EnsP>(atoms->father);
    TSinitPac(&tc->pac_btype, errf);
    TSinitPac(&tc->pac_acheck, errf);
    bool ok = TSneed(B_TYPE, ens, 0, errf, &tc->pac_btype) != 0;
    if (ok && check && checkprop) ok = TSneed(checkprop, ens, 0, errf, &tc->pac_acheck) != 0;
    if (ok) {
        tc->store_func = store;
        tc->acheck_func = check;
        tc->pac_store = storepac;
        tc->ok_btype = globcontrol.molbond;
        tc->bitslot = TSreserveBitSlot(atoms, 0);
        ok = tc->bitslot >= 0;
    }
    if (!ok) {
        TScleanupTreeControl(tc);
        return nullptr;
    }
    tc->level = 0;
    tc->bredth_first = 0;
    tc->pass_value = pv_null;
    tc->lastbond = nullptr;
    tc->lastatom = nullptr;
    tc->startatom = nullptr;
    tc->errfunc = errf;
    tc->visited = 0;
    return tc;
}

// Frees the record only if the setup allocated it; a caller's own record stays with the caller.
int TScleanupTreeControl(TreeControlP tc) {
    if (!tc) return 1;
    if (tc->bitslot >= 0 && tc->ctl) TSreleaseBitSlot(tc->ctl, tc->bitslot);
    tc->bitslot = -1;
    if (tc->allocated) free(tc);
    return 1;
}

// Visits ap and the unmarked atoms beyond it. Marks are not cleared at the end, so a later walk
// with the same record does not enter these atoms again from a neighbour.
int atomtree(AtomP ap, TreeControlP tc) {
    if (!ap || !tc) return 0;
    if (globcontrol.interrupted) return 0;
    const int bit = tc->bitslot;
    if (tc->level == 0) {
        tc->lastbond = nullptr;
        tc->lastatom = nullptr;
        tc->startatom = ap;
    }
    tc->visited++;
    set_mark(ap, bit, true);
    // A store function returning 0 prunes the tree at this atom only; the result 1 lets the other
    // branches go on.
    if (tc->store_func && !tc->store_func(ap, tc)) return 1;
    auto candidates = [&](AtomP from, auto visit) -> bool {
        for (int i = 0; i < from->nabonds; ++i) {
            BondP bp = from->bonds[i];
            if (!bp || !bond_ok(bp, tc->ok_btype, &tc->pac_btype)) continue;
            for (int j = 0; j < bp->nbatoms; ++j) {
                AtomP x = bp->atoms[j];
                if (!x || x == from || marked(x, bit)) continue;
                if (tc->acheck_func && !tc->acheck_func(x, &tc->pac_acheck)) continue;
                // The level is already that of the candidate here: maxlevel 3 admits levels 1 and
                // 2, and a negative value sets no limit.
                if (tc->maxlevel >= 0 && !(tc->maxlevel > tc->level)) continue;
                if (!visit(bp, x)) return false;
            }
        }
        return true;
    };
    if (tc->bredth_first) {
        std::vector<std::pair<AtomP, int16_t>> queue;
        queue.reserve(50);
        queue.emplace_back(ap, 0);
        for (size_t k = 0; k < queue.size(); ++k) {
            if (globcontrol.interrupted) return 0;
            AtomP from = queue[k].first;
            tc->level = queue[k].second + 1;
            candidates(from, [&](BondP bp, AtomP x) {
                tc->visited++;
                // Marking on discovery, not on removal from the queue, keeps an atom with two
                // queued neighbours from being entered twice.
                set_mark(x, bit, true);
                tc->lastbond = bp;
                tc->lastatom = from;
                if (tc->store_func && !tc->store_func(x, tc)) return true;
                queue.emplace_back(x, static_cast<int16_t>(tc->level));
                return true;
            });
        }
        return 1;
    }
    tc->level++;
    const bool ok = candidates(ap, [&](BondP bp, AtomP x) {
        if (marked(x, bit)) return true; /* reached meanwhile through another branch */
        // Restored after the recursion, so that the fields again tell how ap itself was reached.
        BondP savedbond = tc->lastbond;
        AtomP savedatom = tc->lastatom;
        tc->lastbond = bp;
        tc->lastatom = ap;
        const int r = atomtree(x, tc);
        tc->lastbond = savedbond;
        tc->lastatom = savedatom;
        return r != 0;
    });
    tc->level--;
    return ok ? 1 : 0;
}

int tf_plain_store(AtomP ap, TreeControlP tc) {
    if (!ap || !tc || !tc->pac_store || !tc->pac_store->ps) return 1;
    auto *cp = reinterpret_cast<ChemobjP>(ap);
    const int slot = tc->pac_store->slot;
    if (slot < 0 || slot >= cp->pvslot_alloc) return 1;
    TSfreePropValue(&cp->pval[slot], tc->pac_store->ps->pvtype, tc->errfunc);
    TSdupPropValue(&cp->pval[slot], &tc->pass_value, tc->pac_store->ps->pvtype, tc->errfunc);
    return 1;
}

// As a store function this confines the walk to connected atoms with a nonzero pac_store value:
// the property is read as a filter, and pass_value goes to the scratch field.
int tf_scratch(AtomP ap, TreeControlP tc) {
    if (!ap || !tc) return 0;
    if (int_value(ap, tc->pac_store) == 0) return 0;
    reinterpret_cast<ChemobjP>(ap)->scratch = tc->pass_value;
    return 1;
}

// Counts the atoms reached from ap, itself included, or returns -1 if forbidden is reached other
// than directly from ap. For B in the chain A-B-C with C forbidden the result is 2; in a
// three-membered ring A leads to C, giving -1.
long TSatomIsReachable(AtomP ap, AtomP forbidden, unsigned int mask, PropAccessP typepac) {
    if (!ap || !ap->control) return 0;
    ControlP atoms = ap->control;
    PropAccess local;
    if (mask && !typepac) {
        TSinitPac(&local, nullptr);
        if (atoms->father && TSneed(B_TYPE, reinterpret_cast<EnsP>(atoms->father), 0, nullptr, &local)) typepac = &local;
    }
    // Zero means not yet reached, so earlier scratch contents are lost.
    TSclearScratchFields(atoms);
    auto scratch = [](AtomP a) -> int32_t & { return reinterpret_cast<ChemobjP>(a)->scratch.l; };
    scratch(ap) = 1;
    std::vector<AtomP> queue;
    queue.reserve(atoms->n);
    queue.push_back(ap);
    long count = 1;
    for (size_t k = 0; k < queue.size(); ++k) {
        AtomP cur = queue[k];
        for (int i = 0; i < cur->nabonds; ++i) {
            BondP bp = cur->bonds[i];
            if (!bp || !bond_ok(bp, mask, typepac)) continue;
            for (int j = 0; j < bp->nbatoms; ++j) {
                AtomP x = bp->atoms[j];
                if (!x || x == cur || scratch(x) != 0) continue;
                if (x == forbidden) {
                    // The direct bond is ignored and forbidden stays unmarked, so another route to
                    // it is still noticed.
                    if (cur == ap) continue;
                    return -1;
                }
                // Holds the bond distance from ap plus one: 1 for ap, 2 for its neighbours.
                scratch(x) = scratch(cur) + 1;
                ++count;
                if (x->nabonds) queue.push_back(x);
            }
        }
    }
    return count;
}

}  // extern "C"
