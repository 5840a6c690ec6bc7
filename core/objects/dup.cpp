/* Deep copies: single values, the slot descriptors and values of object lists, whole ensembles,
 * the molecule of an object, reactions and datasets. A copy shares only the property definitions. */
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvor.h"
#include "objects/pool.h"
#include "objects/objmodel.h"

namespace {

// The -1 for a missing control or type lets callers compare the result with list types without
// checking the pointers first.
int list_type(ControlP ctl) { return ctl && ctl->typeinfo ? static_cast<int>(ctl->typeinfo->ltype) : -1; }

/* The objects of a list that hold its values, in order. */
std::vector<ChemobjP> holders(ControlP ctl) {
    std::vector<ChemobjP> out;
    const int type = list_type(ctl);
    // A reaction or dataset list keeps its values in the father object, not in its linked entries,
    // so the result has one holder, or none when there is no father.
    if (type == LIST_REACTION || type == LIST_DATASET) {
        if (ctl->father) out.push_back(ctl->father);
        return out;
    }
    for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
        out.push_back(cp);
        // An ensemble that belongs to a dataset is chained to the next member through next, as the
        // walk in TSdupDataset shows. Stopping after the first entry keeps the values of one
        // ensemble from being mixed with those of its neighbours.
        if (type == LIST_ENS) break;
    }
    return out;
}

// The range test relies on the list types from LIST_ENS to LIST_RINGS being consecutive.
// TSdupPropDescription uses it to find the lists whose slots are entered in the lookup table of
// the ensemble; auxiliary lists fall outside.
bool basic_list(ControlP ctl) {
    const int type = list_type(ctl);
    return type >= LIST_ENS && type <= LIST_RINGS;
}

void release_slots(ControlP ctl) {
    if (!ctl->propdesc) return;
    const bool locked = ctl->status.locked;
    // Both the lock of the list and the lock of each descriptor are lifted, so that neither is set
    // while TSfreePropSlot runs. The list lock is put back at the end; the descriptor locks go
    // with their slots.
    ctl->status.locked = 0;
    for (int s = static_cast<int>(ctl->status.pvslot_alloc) - 1; s >= 0; --s) {
        ctl->propdesc[s].status &= ~PD_LOCKED;
        TSfreePropSlot(ctl, s);
    }
    ctl->status.locked = locked;
}

bool dup_object_data(ControlP ctl, ChemobjP dst, ChemobjP src, ErrorFuncP errf);

/* Copies the values of the source holders that pass keep into the destination holders in order. */
bool dup_values(ControlP dst, ControlP src, ErrorFuncP errf, const std::function<bool(ChemobjP)> &keep) {
    if (!TSdupPropDescription(dst, src, errf)) return false;
    // TSdupPropDescription returns before it sets these fields when the source has no slots, so
    // they are set here as well and hold for that case too.
    dst->bitsused = src->bitsused;
    dst->modcount = src->modcount;
    // The slot count describes the vector of the destination itself. It is kept across the status
    // assignment, which would otherwise bring in the count of the source.
    const unsigned slots = dst->status.pvslot_alloc;
    dst->status = src->status;
    dst->status.pvslot_alloc = slots;
    std::vector<ChemobjP> d = holders(dst), s = holders(src);
    const int n = src->propdesc ? static_cast<int>(src->status.pvslot_alloc) : 0;
    // A list without holders or without slots has nothing to copy, which counts as success.
    if (d.empty() || s.empty() || n == 0) return true;
    // Every destination row must reach n slots before the values are copied, because
    // dup_object_data stops at the shorter of the two rows and would leave out the slots beyond
    // it.
    for (ChemobjP cp : d)
        if (!TSenlargePropColumn(cp, dst, n, errf)) return false;
    size_t k = 0;
    for (ChemobjP sp : s) {
        if (k >= d.size()) break;
        // A rejected source holder does not use up a destination holder. If keep passes the second
        // and fourth of four atoms, they land in d[0] and d[1], so the destination objects must
        // have been made in source order with the same test.
        if (keep && !keep(sp)) continue;
        if (!dup_object_data(dst, d[k++], sp, errf)) return false;
    }
    return true;
}

/* The values of one object, by the descriptors of the list that holds its values. */
bool dup_object_data(ControlP ctl, ChemobjP dst, ChemobjP src, ErrorFuncP errf) {
    for (int s = 0; s < src->pvslot_alloc && s < dst->pvslot_alloc; ++s) {
        // The flags come from the destination list. A property whose PD_VALID was cleared during
        // the descriptor copy is therefore set to null here, even when the source object still has
        // a value for it.
        PropDescP pd = (ctl && ctl->propdesc && s < static_cast<int>(ctl->status.pvslot_alloc)) ? &ctl->propdesc[s]
                                                                                              : nullptr;
        if (pd && pd->ref && (pd->status & PD_VALID)) {
            TSdupPropValue(&dst->pval[s], &src->pval[s], pd->ref->pvtype, errf);
            dst->ok[s] = src->ok[s];
        } else {
            dst->pval[s] = pv_null;
            dst->ok[s] = 0;
        }
    }
    return true;
}

// The scratch field of a source atom points to its copy. It must have been filled by the mapping
// loop of TSdupEns or TSdupMol before bonds, rings or auxiliary lists are copied.
AtomP mapped(AtomP ap) { return ap ? reinterpret_cast<AtomP>(ap->scratch.ap) : nullptr; }

/* Appends a copy of a source bond over the mapped atoms; a mapped atom that grows is followed. */
bool dup_bond(EnsP copy, BondP src, ErrorFuncP errf) {
    BondP nb;
    {
        kvor::PoolTarget pool(copy, &copy->b);
        nb = TScreateBond(errf, src->nbatoms);
    }
    if (!nb) return false;
    if (!TSaddDefaultProperties(&copy->b, reinterpret_cast<ChemobjP>(nb), errf) ||
        !TSappendControl(&copy->b, reinterpret_cast<ChemobjP>(nb), 0, errf)) {
        // The failed step may or may not have linked the bond, so it is unlinked only when it has
        // a control. Its properties are released before the object that carries them.
        if (nb->control) TSunlinkChemobjFromControl(nb->control, reinterpret_cast<ChemobjP>(nb));
        TSfreeChemobjProps(reinterpret_cast<ChemobjP>(nb), nullptr, errf);
        TSfreeChemobj(reinterpret_cast<ChemobjP>(nb));
        return false;
    }
    for (int i = 0; i < src->nbatoms; ++i) {
        AtomP sa = src->atoms[i];
        AtomP ca = mapped(sa);
        // An atom that was not mapped lies outside the copied molecule, and the new bond goes
        // without it.
        if (!ca) continue;
        AtomP moved = TSaddBondToAtom(ca, nb, errf, 0);
        if (!moved) return false;
        // Adding a bond can give the atom a new address. Storing it in the scratch field makes
        // later bonds, rings and atom sets refer to the current atom and not to the old address.
        // The bond is followed in the same way through nb.
        sa->scratch.ap = moved;
        BondP grown = TSaddAtomToBond(nb, moved, errf, 0);
        if (!grown) return false;
        nb = grown;
    }
    return true;
}

/* The atoms of a new atom-storing object: the mapped atoms, an empty entry staying empty. */
void map_atoms(AtomSetP dst, AtomSetP src) {
    // The count is limited by the room in the new object. With 6 source atoms and room for 5, five
    // entries are written and natoms becomes 5.
    const int n = src->natoms < dst->natoms_alloc ? src->natoms : dst->natoms_alloc;
    for (int i = 0; i < n; ++i) dst->atoms[i] = mapped(src->atoms[i]);
    dst->natoms = static_cast<uint16_t>(n);
}

const char *class_name(ControlP ctl) { return ctl->typeinfo ? ctl->typeinfo->bio.name : nullptr; }

/* Rebuilds the auxiliary list src in copy with the objects that pass keep. Classes without an
 * allocator (spheres) are not copied. Returns false on failure. */
bool dup_aux_list(EnsP copy, ControlP src, ErrorFuncP errf, const std::function<bool(ChemobjP)> &keep,
                  bool drop_empty) {
    AttachmentDescP cls = src->typeinfo;
    if (!cls || !cls->allocator || !class_name(src)) return true;
    ControlP nc = TSattachControl(copy, class_name(src), errf);
    if (!nc) return false;
    long made = 0;
    for (ChemobjP o = src->first; o; o = o->next) {
        if (keep && !keep(o)) continue;
        // The object may be read as an atom set only when its class stores atoms; other classes
        // are created with a count of 0.
        const int n = cls->stores_atoms ? reinterpret_cast<AtomSetP>(o)->natoms : 0;
        ChemobjP no = TSlinkChemobj(n, copy, errf, nc, cls->keyprop, cls->invalmode, cls->allocator, nullptr);
        if (!no) return false;
        if (cls->stores_atoms) map_atoms(reinterpret_cast<AtomSetP>(no), reinterpret_cast<AtomSetP>(o));
        ++made;
    }
    // TSdupMol sets drop_empty, so a class with no object in the molecule leaves no list behind.
    // TSdupEns does not, and an empty list of the source stays an empty list in the copy.
    if (!made && drop_empty) return TSdestroyControl(nc, 0, errf) != 0;
    if (!dup_values(nc, src, errf, keep)) return false;
    // This comes after dup_values, which overwrites the whole status of the new list with that of
    // the source.
    nc->status.setup = 1;
    return true;
}

// The result is null in every case, so a caller can destroy the unfinished copy and return in one
// statement.
EnsP fail_copy(EnsP copy, ErrorFuncP errf) {
    if (copy) TSdestroyEns(copy, errf);
    return nullptr;
}

// The function keeps the pointer and not the access record itself, so the record must live as long
// as the function is used. The slot is read at each call, and an object whose row is too short for
// it does not match.
std::function<bool(ChemobjP)> int_equals(PropAccessP pac, int value) {
    return [pac, value](ChemobjP cp) { return pac->slot >= 0 && pac->slot < cp->pvslot_alloc && cp->pval[pac->slot].l == value; };
}

}  // namespace

extern "C" {

// The result is dst whether or not the duplication worked; a failure shows as pv_null in the
// value.
PropValueP TSdupPropValue(PropValueP dst, PropValueP src, int vtype, ErrorFuncP errf) {
    if (!dst) return dst;
    if (!src) {
        *dst = pv_null;
        return dst;
    }
    // The source is read into a local first, so dst and src may be the same address.
    PropValue in = *src;
    if (!TSvalueDuplicate(vtype, dst, &in, "TSdupPropValue", errf)) *dst = pv_null;
    return dst;
}

int TSdupPropDescription(ControlP dst, ControlP src, ErrorFuncP errf) {
    if (!dst || !src) return 0;
    release_slots(dst);
    if (!src->propdesc || src->status.pvslot_alloc == 0) {
        TSfreeControlFields(dst);
        return 1;
    }
    const int n = static_cast<int>(src->status.pvslot_alloc);
    if (!TSenlargePropdescVector(dst, n, errf)) return 0;
    // The owner is the ensemble whose plookup table is kept in step with the new slots. The list
    // of an ensemble may have no father, and then its first entry is the ensemble itself. For
    // other kinds of list no table is touched.
    EnsP owner = basic_list(dst) && list_type(dst) != LIST_ENS ? reinterpret_cast<EnsP>(dst->father)
                 : list_type(dst) == LIST_ENS ? reinterpret_cast<EnsP>(dst->father ? dst->father : dst->first)
                                              : nullptr;
    for (int s = 0; s < n; ++s) {
        PropDescP d = &dst->propdesc[s];
        const PropDesc &sd = src->propdesc[s];
        *d = sd;
        // The plain assignment above copied pointers as well. The extreme values are cleared and
        // the environment is duplicated, so that the two descriptors do not own the same memory.
        d->maxv = d->minv = pv_null;
        if (!TSdupPropEnvironment(&d->env, const_cast<PropEnvironment *>(&sd.env))) TSinitPropEnvironment(&d->env);
        PropStaticP ps = sd.ref;
        if (!ps) continue;
        // A property marked INVAL_DUP does not outlive the copying. Its descriptor still takes up
        // the slot, which keeps the slot numbers equal to those of the source, but it loses its
        // validity flags and its lookup entry.
        if (ps->pinvalmode & INVAL_DUP) {
            d->status &= ~(PD_VALID | PD_MAXVALID | PD_MINVALID | PD_SCOPEVALID | PD_NONDEFVALID | PD_XFILTERVALID |
                           PD_LOCKED);
            TSfreePropEnvironment(&d->env);
            if (owner && ps->pid < PLOOKUP_SIZE) owner->plookup[ps->pid] = 0;
        } else {
            // The table holds the slot number plus one, so slot 0 is stored as 1 and 0 means that
            // the property is not there.
            if (owner && ps->pid < PLOOKUP_SIZE) owner->plookup[ps->pid] = static_cast<uint16_t>(s + 1);
            if (sd.status & PD_MINVALID) TSdupPropValue(&d->minv, const_cast<PropValueP>(&sd.minv), ps->pvtype, errf);
            if (sd.status & PD_MAXVALID) TSdupPropValue(&d->maxv, const_cast<PropValueP>(&sd.maxv), ps->pvtype, errf);
        }
        // A definition is counted once per list, at the first slot that refers to it. With the
        // definitions P, Q, P in three slots, P and Q each gain one reference.
        bool first = true;
        for (int k = 0; k < s && first; ++k) first = src->propdesc[k].ref != ps;
        if (first) ps->prefcount++;
    }
    dst->bitsused = src->bitsused;
    dst->modcount = src->modcount;
    const unsigned slots = dst->status.pvslot_alloc;
    dst->status = src->status;
    dst->status.pvslot_alloc = slots;
    TSzapControlOrderArrays(dst);
    return 1;
}

// The slots are read by the descriptors of the list of dst, so both objects must have the same
// slot layout.
int TSdupChemobjData(ChemobjP dst, ChemobjP src, ErrorFuncP errf) {
    if (!dst || !src) return 0;
    return dup_object_data(dst->control, dst, src, errf) ? 1 : 0;
}

int TSdupControlProperties(ControlP dst, ControlP src, ErrorFuncP errf, PropAccessP filterpac, int filtervalue) {
    if (!dst || !src) return 0;
    // Without a filter the function stays empty, which dup_values takes to mean that every holder
    // passes.
    std::function<bool(ChemobjP)> keep;
    if (filterpac) keep = int_equals(filterpac, filtervalue);
    return dup_values(dst, src, errf, keep) ? 1 : 0;
}

EnsP TSdupEns(EnsP src, ErrorFuncP errf) {
    if (!src) return nullptr;
    EnsP copy = TScreateEns(errf, src->handle[0] ? 1 : 0);
    if (!copy) return nullptr;
    if (src->a.n && !TSaddAtomChain(static_cast<int>(src->a.n), copy, errf)) return fail_copy(copy, errf);
    // The chain was made with as many atoms as the source has, so walking both lists in step pairs
    // them by position. The scratch fields of the source are overwritten.
    for (ChemobjP s = src->a.first, c = copy->a.first; s && c; s = s->next, c = c->next) {
        s->scratch.ap = reinterpret_cast<AtomP>(c);
        c->bits = s->bits;
    }
    for (ChemobjP b = src->b.first; b; b = b->next)
        if (!dup_bond(copy, reinterpret_cast<BondP>(b), errf)) return fail_copy(copy, errf);
    TSclearFilters(&copy->b);
    // Values are copied by position, so the atoms and bonds must exist before this point.
    if (!dup_values(&copy->e, &src->e, errf, nullptr) || !dup_values(&copy->a, &src->a, errf, nullptr) ||
        !dup_values(&copy->b, &src->b, errf, nullptr))
        return fail_copy(copy, errf);
    // Molecules and rings are copied only when the source has them set up; otherwise the lists of
    // the copy are left as they were created.
    if (src->m.status.setup) {
        if (!TScreateMoleculeChain(static_cast<int>(src->m.n), copy, errf) || !dup_values(&copy->m, &src->m, errf, nullptr))
            return fail_copy(copy, errf);
        copy->m.status.setup = 1;
    }
    if (src->r.status.setup) {
        for (ChemobjP o = src->r.first; o; o = o->next) {
            auto *sr = reinterpret_cast<RingP>(o);
            RingP nr = TSlinkRing(sr->natoms, copy, errf);
            if (!nr) return fail_copy(copy, errf);
            map_atoms(reinterpret_cast<AtomSetP>(nr), reinterpret_cast<AtomSetP>(sr));
        }
        if (!dup_values(&copy->r, &src->r, errf, nullptr)) return fail_copy(copy, errf);
        copy->r.status.setup = 1;
    }
    for (int i = 0; i < src->nauxctl; ++i) {
        ControlP aux = src->auxctl[i];
        if (!aux || !aux->status.setup) continue;
        if (!dup_aux_list(copy, aux, errf, nullptr, false)) return fail_copy(copy, errf);
    }
    return copy;
}

EnsP TSdupMol(ChemobjP cp, ErrorFuncP errf) {
    if (!cp || !cp->control) return nullptr;
    if (list_type(cp->control) == LIST_ENS) return TSdupEns(reinterpret_cast<EnsP>(cp), errf);
    MolP mp = TSfindMolecule(cp);
    if (!mp || !mp->control) return nullptr;
    auto *ep = reinterpret_cast<EnsP>(mp->control->father);
    if (!ep) return nullptr;
    PropAccess pa, pb, pm, pn, pt;
    TSinitPacs(errf, &pa, &pb, &pm, &pn, &pt, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_MOL_NUMBER, 0u, &pa, (PropCode)B_MOL_NUMBER, 0u, &pb, (PropCode)M_MOL_NUMBER,
                     0u, &pm, (PropCode)M_NATOMS, 0u, &pn, (PropCode)B_TYPE, 0u, &pt, (PropCode)0))
        return nullptr;
    // Both values are taken from the molecule after TSneedMulti has made sure that they are there.
    // The number selects atoms, bonds, rings and auxiliary objects below.
    const int number = reinterpret_cast<ChemobjP>(mp)->pval[pm.slot].l;
    const int natoms = reinterpret_cast<ChemobjP>(mp)->pval[pn.slot].l;
    EnsP copy = TScreateEns(errf, ep->handle[0] ? 1 : 0);
    if (!copy) return nullptr;
    if (natoms > 0 && !TSaddAtomChain(natoms, copy, errf)) return fail_copy(copy, errf);
    // Old scratch contents would look like mapped atoms. Clearing them makes each atom outside the
    // molecule map to null.
    TSclearScratchFields(&ep->a);
    auto in_mol_atom = int_equals(&pa, number);
    ChemobjP c = copy->a.first;
    for (ChemobjP s = ep->a.first; s; s = s->next) {
        if (!in_mol_atom(s)) continue;
        // More matching atoms than M_NATOMS announced would leave atoms without a partner, so the
        // copy is given up.
        if (!c) return fail_copy(copy, errf);
        s->scratch.ap = reinterpret_cast<AtomP>(c);
        c->bits = s->bits;
        c = c->next;
    }
    const unsigned molbond = globcontrol.molbond;
    // The molecule number alone is not enough: the type of the bond must also be among those in
    // globcontrol.molbond. The same test selects the bond values later, which keeps bonds and
    // values paired.
    auto in_mol_bond = [&](ChemobjP b) {
        return pb.slot < b->pvslot_alloc && b->pval[pb.slot].l == number && pt.slot < b->pvslot_alloc &&
               (b->pval[pt.slot].u & molbond);
    };
    for (ChemobjP b = ep->b.first; b; b = b->next)
        if (in_mol_bond(b) && !dup_bond(copy, reinterpret_cast<BondP>(b), errf)) return fail_copy(copy, errf);
    TSclearFilters(&copy->b);
    if (!dup_values(&copy->e, &ep->e, errf, nullptr) || !dup_values(&copy->a, &ep->a, errf, in_mol_atom) ||
        !dup_values(&copy->b, &ep->b, errf, in_mol_bond))
        return fail_copy(copy, errf);
    if (!TScreateMoleculeChain(1, copy, errf) || !dup_values(&copy->m, &ep->m, errf, int_equals(&pm, number)))
        return fail_copy(copy, errf);
    copy->m.status.setup = 1;
    if (ep->r.status.setup) {
        PropAccess pr;
        TSinitPac(&pr, errf);
        if (!TSneed((PropCode)R_MOL_NUMBER, ep, 0, errf, &pr)) return fail_copy(copy, errf);
        auto in_mol_ring = int_equals(&pr, number);
        for (ChemobjP o = ep->r.first; o; o = o->next) {
            if (!in_mol_ring(o)) continue;
            auto *sr = reinterpret_cast<RingP>(o);
            RingP nr = TSlinkRing(sr->natoms, copy, errf);
            if (!nr) return fail_copy(copy, errf);
            map_atoms(reinterpret_cast<AtomSetP>(nr), reinterpret_cast<AtomSetP>(sr));
        }
        // A molecule without rings of its own gives up the ring list instead of receiving the
        // values of an empty one.
        if (copy->r.n) {
            if (!dup_values(&copy->r, &ep->r, errf, in_mol_ring)) return fail_copy(copy, errf);
            copy->r.status.setup = 1;
        } else if (!TSdestroyRings(copy, 0, errf)) {
            return fail_copy(copy, errf);
        }
    }
    for (int i = 0; i < ep->nauxctl; ++i) {
        ControlP aux = ep->auxctl[i];
        if (!aux || !aux->status.setup || !aux->typeinfo || !aux->typeinfo->prefix) continue;
        // The name is built from the prefix of the class, so a prefix "X" gives "X_MOL_NUMBER". It
        // is passed on as a pointer to the text, and the string must stay alive until TSneed
        // returns.
        const std::string numname = std::string(aux->typeinfo->prefix) + "_MOL_NUMBER";
        PropAccess px;
        TSinitPac(&px, errf);
        if (!TSneed(reinterpret_cast<PropCode>(numname.c_str()), ep, 0, errf, &px)) return fail_copy(copy, errf);
        if (!dup_aux_list(copy, aux, errf, int_equals(&px, number), true)) return fail_copy(copy, errf);
    }
    memcpy(copy->plookup, ep->plookup, sizeof copy->plookup);
    TScheckEnsProps(copy, INVAL_MERGE | INVAL_MOVE | INVAL_MOL);
    return copy;
}

ReactionP TSdupReaction(ReactionP rp, ErrorFuncP errf) {
    if (!rp) return nullptr;
    // Room for at least one member is asked for, even when the source has none.
    ReactionP nr = TScreateReaction(errf, rp->nens > 0 ? rp->nens : 1);
    if (!nr) return nullptr;
    if (!dup_values(&nr->r, &rp->r, errf, nullptr)) {
        TSdestroyReaction(nr, errf, 0);
        return nullptr;
    }
    for (int i = 0; i < rp->nens; ++i) {
        EnsP member = rp->ens[i];
        EnsP copy = member ? TSdupEns(member, errf) : nullptr;
        // A copy that is already tied to the new reaction is left to TSdestroyReaction. One that
        // is not yet tied must be destroyed by itself.
        if (!copy || !TSlinkEnsToReaction(copy, &nr->r, errf)) {
            /* a reaction copy never keeps an empty member entry */
            if (copy && copy->R != &nr->r) TSdestroyEns(copy, errf);
            TSdestroyReaction(nr, errf, 0);
            return nullptr;
        }
        // The member's own reaction status is set after linking, so that the value of the source
        // is the one that remains.
        copy->status.reaction = member->status.reaction;
    }
    return nr;
}

DatasetP TSdupDataset(DatasetP dp, ErrorFuncP errf) {
    if (!dp) return nullptr;
    DatasetP nd = TScreateDataset(errf);
    if (!nd) return nullptr;
    if (!dup_values(&nd->q, &dp->q, errf, nullptr)) {
        TSdestroyDataset(nd, 1, errf);
        return nullptr;
    }
    for (ChemobjP o = dp->q.first; o; o = o->next) {
        EnsP copy = TSdupEns(reinterpret_cast<EnsP>(o), errf);
        if (!copy || !TSappendControl(&nd->q, reinterpret_cast<ChemobjP>(copy), 0, errf)) {
            // The copy is destroyed separately only if it did not get into the new dataset, which
            // otherwise takes it along.
            if (copy && copy->q != &nd->q) TSdestroyEns(copy, errf);
            TSdestroyDataset(nd, 1, errf);
            return nullptr;
        }
    }
    TSclearFilters(&nd->q);
    return nd;
}

}  // extern "C"
