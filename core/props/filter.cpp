/* Filter evaluation: one filter or a set of filters on one object, the scope of a property on its
 * list, the non-default and non-magic bits, and the counts of filled and filtered slots. */
#include <cstdint>
#include <cstring>
#include <vector>

#include "kvor.h"
#include "objects/objmodel.h"
#include "props/propinternal.h"

namespace {

// A missing definition or a width of zero or less counts as one slot, so loops over the width run
// at least once.
int width_of(PropStaticP ps) { return ps && ps->pwidth > 0 ? ps->pwidth : 1; }

/* The access record addresses pwidth slots that the list's descriptors hold. */
bool pac_slots_ok(PropAccessP pac) {
    // The whole range has to fit: slot 3 with width 2 needs at least 5 allocated slots. This
    // checks the list's descriptors; a single object may hold fewer slots, which is why has_slot
    // is asked separately.
    return pac && pac->ctl && pac->ps && pac->ctl->propdesc && pac->slot >= 0 &&
           pac->slot + width_of(pac->ps) <= static_cast<int>(pac->ctl->status.pvslot_alloc);
}


// Objects of one list can have value arrays of different lengths, so this test comes before a read
// of pval or ok.
bool has_slot(ChemobjP cp, int slot) { return cp && slot >= 0 && slot < cp->pvslot_alloc; }

// The answer is meaningful once the scope bits of the slot have been computed, that is, when
// PD_SCOPEVALID is set on its descriptor.
bool in_scope(ChemobjP cp, int slot) { return has_slot(cp, slot) && (cp->ok[slot] & FILTER_STATUS_SCOPE); }

/* The ensemble through which the properties of a list are computed. */
EnsP father_ensemble(ControlP ctl) {
    // The father pointer means something different for each list type, so the type decides the
    // cast. A reaction or a dataset is represented by its first ensemble, an ensemble list by its
    // first member, and a file list has none. Callers must expect null, for example for an empty
    // dataset.
    if (!ctl) return nullptr;
    const int type = prop_list_type(ctl);
    if (type == LIST_ENS) return reinterpret_cast<EnsP>(ctl->first);
    if (type == LIST_REACTION) {
        auto *rp = reinterpret_cast<ReactionP>(ctl->father);
        return rp && rp->nens && rp->ens ? rp->ens[0] : nullptr;
    }
    if (type == LIST_DATASET) {
        auto *dp = reinterpret_cast<DatasetP>(ctl->father);
        return dp ? reinterpret_cast<EnsP>(dp->q.first) : nullptr;
    }
    if (type == LIST_FILE) return nullptr;
    return reinterpret_cast<EnsP>(ctl->father);
}

/* The ensemble an object belongs to. */
EnsP object_ensemble(ChemobjP cp) { return cp ? father_ensemble(cp->control) : nullptr; }

// The flag short-circuits the call, so a filter that is already converted is not converted again.
// This has to succeed before fv1, fv2 or fcode are relied upon.
bool converted(PropFilterP f) { return (f->flags & FILTER_FLAG_CONVERTED) || TSconvertFilter(f); }

int compare(PropValueP v, PropValueP w, PropStaticP ps, ErrorFuncP errf) {
    return TScomparePropValues(v, w, ps->pvtype, 0, errf);
}

/* The operator's test on one value. */
bool operator_passes(PropFilterP f, PropValueP v, PropStaticP ps, ErrorFuncP errf) {
    // Comparisons use the type of the property being tested. The range includes both ends: with
    // fv1 = 5 and fv2 = 10, the values 5 and 10 pass and 11 fails. The bit operators work on the
    // raw unsigned value; FILTER_BITSET needs one common bit, not all of them, so 6 passes against
    // a mask of 12 because bit 4 is shared.
    switch (f->foperator) {
    case FILTER_NONE: return true;
    case FILTER_EXACT: return compare(v, &f->fv1, ps, errf) == 0;
    case FILTER_SMALLER: return compare(v, &f->fv1, ps, errf) < 0;
    case FILTER_LARGER: return compare(v, &f->fv1, ps, errf) > 0;
    case FILTER_RANGE: return compare(v, &f->fv1, ps, errf) >= 0 && compare(v, &f->fv2, ps, errf) <= 0;
    case FILTER_NOT: return compare(v, &f->fv1, ps, errf) != 0;
    case FILTER_BITSET: return (v->u & f->fv1.u) != 0;
    case FILTER_BITUNSET: return (v->u & f->fv1.u) == 0;
    case FILTER_ALTERNATIVE: return compare(v, &f->fv1, ps, errf) == 0 || compare(v, &f->fv2, ps, errf) == 0;
    case FILTER_NEITHER: return compare(v, &f->fv1, ps, errf) != 0 && compare(v, &f->fv2, ps, errf) != 0;
    }
    return true;
}

/* The atoms an object of another class stands for, and for each the atoms its value is compared
 * with under FILTER_ATOMS_DIFF (those before it in the same set). False when the kind has none. */
bool member_atoms(ChemobjP cp, int kind, PropAccessP pac, ErrorFuncP errf, std::vector<AtomP> &atoms) {
    switch (kind) {
    case LIST_ENS: {
        auto *ep = reinterpret_cast<EnsP>(cp);
        for (ChemobjP a = ep->a.first; a; a = a->next) atoms.push_back(reinterpret_cast<AtomP>(a));
        return true;
    }
    case LIST_MOLS: {
        // A molecule is matched to its atoms through labels: an atom belongs to it when its
        // A_MOL_LABEL equals the molecule's M_LABEL. Both properties are requested together, and
        // if they cannot be had the result is false, which atom_modes turns into a failed filter.
        EnsP ep = object_ensemble(cp);
        PropAccess mlabel, alabel;
        TSinitPac(&mlabel, errf);
        TSinitPac(&alabel, errf);
        if (!ep || !TSneedMulti(ep, errf, (PropCode)M_LABEL, 0u, &mlabel, (PropCode)A_MOL_LABEL, 0u, &alabel,
                                (PropCode)0))
            return false;
        if (!has_slot(cp, mlabel.slot)) return false;
        const int32_t label = cp->pval[mlabel.slot].l;
        for (ChemobjP a = ep->a.first; a; a = a->next)
            if (has_slot(a, alabel.slot) && a->pval[alabel.slot].l == label) atoms.push_back(reinterpret_cast<AtomP>(a));
        (void)pac;
        return true;
    }
    case LIST_BONDS: {
        auto *bp = reinterpret_cast<BondP>(cp);
        for (int i = 0; i < bp->nbatoms; ++i) atoms.push_back(bp->atoms[i]);
        return true;
    }
    case LIST_RINGS: {
        auto *rp = reinterpret_cast<RingP>(cp);
        for (int i = 0; i < rp->natoms; ++i) atoms.push_back(rp->atoms[i]);
        return true;
    }
    default: return false;
    }
}

// Lets an object that is not an atom pass or fail by the values of its atoms. Here pac addresses
// the atom property of the filter, not a property of cp. Atoms outside that property's scope are
// passed over and influence neither the pass test nor the search for fv3.
int atom_modes(PropFilterP f, PropAccessP pac, ChemobjP cp, int kind, ErrorFuncP errf) {
    std::vector<AtomP> atoms;
    if (!member_atoms(cp, kind, pac, errf, atoms)) return 0;
    const int slot = pac->slot;
    // Without a third value in the filter this condition counts as met from the start. Otherwise
    // some atom in scope must have a value equal to fv3.
    bool third = f->string_fv3 == nullptr;
    bool differ = false;
    for (size_t i = 0; i < atoms.size(); ++i) {
        auto *a = reinterpret_cast<ChemobjP>(atoms[i]);
        if (!in_scope(a, slot)) continue;
        if (!third && compare(&a->pval[slot], &f->fv3, pac->ps, errf) == 0) third = true;
        // The atom is of the property's own class, so this call goes on to the plain operator test
        // and does not come back to atom_modes.
        const int r = TSapplyFilter(f, pac, a, errf, 1);
        switch (f->fmode) {
        case FILTER_ATOMS_ALL:
            if (!r) return 0;
            break;
        case FILTER_ATOMS_SOME:
            if (r && third) return 1;
            break;
        case FILTER_ATOMS_NONE:
            if (r) return 0;
            break;
        default: /* FILTER_ATOMS_DIFF */
            if (!r) return 0;
            // Comparing with the earlier atoms covers each pair once. With values 6, 6 and 7 the
            // difference is found at the third atom. The search ends there, but later atoms must
            // still pass the operator test.
            for (size_t j = 0; j < i && !differ; ++j) {
                auto *b = reinterpret_cast<ChemobjP>(atoms[j]);
                if (has_slot(b, slot) && compare(&a->pval[slot], &b->pval[slot], pac->ps, errf) != 0) differ = true;
            }
            break;
        }
    }
    // Reaching this point under the all and none modes means that no atom broke the rule, which
    // also holds for an object without atoms in scope. The diff mode additionally needs two unlike
    // values, so a single atom cannot satisfy it.
    switch (f->fmode) {
    case FILTER_ATOMS_ALL:
    case FILTER_ATOMS_NONE: return third ? 1 : 0;
    case FILTER_ATOMS_DIFF: return third && differ ? 1 : 0;
    default: return 0;
    }
}

// Judges an atom by its neighbours; the atom's own value is not tested. Neighbours count when they
// are reached over a bond whose B_TYPE has a BTYPE_NORMAL bit and are in scope of the filter's
// property.
int neighbour_modes(PropFilterP f, PropAccessP pac, AtomP ap, ErrorFuncP errf) {
    EnsP ep = object_ensemble(reinterpret_cast<ChemobjP>(ap));
    PropAccess btype;
    TSinitPac(&btype, errf);
    if (!ep || !TSneed(B_TYPE, ep, 0, errf, &btype)) return 0;
    const bool all_or_none = f->fmode == FILTER_NEIGHBORS_ALL || f->fmode == FILTER_NEIGHBORS_NONE;
    bool passed = false, failed = false;
    for (int i = 0; i < ap->nabonds; ++i) {
        auto *bp = reinterpret_cast<ChemobjP>(ap->bonds[i]);
        if (!has_slot(bp, btype.slot) || !(bp->pval[btype.slot].u & BTYPE_NORMAL)) continue;
        AtomP other = TSfindOtherBondAtom(ap->bonds[i], ap);
        if (!other || !in_scope(reinterpret_cast<ChemobjP>(other), pac->slot)) continue;
        // The nested flag makes TSapplyFilter test the neighbour's own value. Without it the call
        // would enter neighbour_modes again for the neighbour, and the two atoms would keep
        // calling each other.
        const int r = TSapplyFilter(f, pac, reinterpret_cast<ChemobjP>(other), errf, 1);
        switch (f->fmode) {
        case FILTER_NEIGHBORS_ALL:
            if (!r) return 0;
            break;
        case FILTER_NEIGHBORS_SOME:
            if (r) return 1;
            break;
        case FILTER_NEIGHBORS_NONE:
            if (r) return 0;
            break;
        default:
            (r ? passed : failed) = true;
            if (passed && failed) return 1;
            break;
        }
    }
    // With no neighbour to count, the all and none modes pass, while the some and diff modes fail.
    return all_or_none ? 1 : 0;
}

/* Walks the list testing every object against one scope or counting filter, skipping objects that
 * are outside the filter property's own scope when that property belongs to the list's class. */
template <typename Fn>
void walk_filter(PropFilterP f, PropAccessP pac, PropAccessP fpac, Fn on_result) {
    const bool same_class = fpac->ps && fpac->ps->pattach == pac->ps->pattach;
    // The scope bytes of the filter's property must be current before the walk below reads them
    // through in_scope. When the classes differ, cp has no byte for that property and the check is
    // left out.
    if (same_class && pac_slots_ok(fpac) && !(fpac->ctl->propdesc[fpac->slot].status & PD_SCOPEVALID))
        TSpacGetScopeBits(fpac);
    kvor::forEachValueHolder(pac->ctl, [&](ChemobjP cp) {
        if (same_class && !in_scope(cp, fpac->slot)) return;
        on_result(cp, TSapplyFilter(f, fpac, cp, pac->errf, 0));
    });
}

}  // namespace

extern "C" {

// The access record must belong to the filter's property, not to the property being filtered. A
// missing filter or access record passes, whereas a filter that cannot be converted or a slot that
// cannot be addressed fails. The result is 1 or 0.
int TSapplyFilter(PropFilterP f, PropAccessP pac, ChemobjP cp, ErrorFuncP errf, int nested) {
    if (!f || !pac || !pac->ps) return 1;
    if (!converted(f)) return 0;
    if (!pac_slots_ok(pac) || !cp || !cp->control || !cp->control->typeinfo) return 0;
    // Scope bits are computed on demand, so a first call can walk the whole list while later ones
    // find the flag set.
    if (!(pac->ctl->propdesc[pac->slot].status & PD_SCOPEVALID) && !TSpacGetScopeBits(pac)) return 0;
    PropStaticP ps = pac->ps;
    const int kind = static_cast<int>(cp->control->typeinfo->ltype);
    const int cls = static_cast<int>(ps->pattach);
    // This has to precede the class check below, which would otherwise let any non-atom object
    // pass an atom filter untested.
    if (cls == P_ATOM && kind != LIST_ATOMS && f->fmode >= FILTER_ATOMS_ALL && f->fmode <= FILTER_ATOMS_DIFF)
        return atom_modes(f, pac, cp, kind, errf);
    // A filter on a property of another class says nothing about this object, so it does not hold
    // it back.
    if (kind != cls) return 1;
    if (cls == P_ATOM && !nested && f->fmode >= FILTER_NEIGHBORS_ALL && f->fmode <= FILTER_NEIGHBORS_DIFF)
        return neighbour_modes(f, pac, reinterpret_cast<AtomP>(cp), errf);
    // An object outside the scope fails even under FILTER_NONE, as its stored value does not
    // count.
    if (!in_scope(cp, pac->slot)) return 0;
    if (f->foperator > FILTER_NEITHER) return 1;
    if (width_of(ps) < 2) return operator_passes(f, &cp->pval[pac->slot], ps, errf) ? 1 : 0;
    if (!has_slot(cp, pac->slot + 1)) return 0;
    const bool r1 = operator_passes(f, &cp->pval[pac->slot], ps, errf);
    switch (f->fmode) {
    // For a two-slot value the mode combines the results for both slots. With results true and
    // false, FILTER_ONEOF and FILTER_EXACTLYONE pass and FILTER_BOTH fails.
    case FILTER_ONEOF: return r1 || operator_passes(f, &cp->pval[pac->slot + 1], ps, errf) ? 1 : 0;
    case FILTER_BOTH: return r1 && operator_passes(f, &cp->pval[pac->slot + 1], ps, errf) ? 1 : 0;
    case FILTER_EXACTLYONE: return r1 != operator_passes(f, &cp->pval[pac->slot + 1], ps, errf) ? 1 : 0;
    default: return 1;
    }
}

// The filters are joined by "and", and testing stops at the first failure. Filter i is read with
// access record i, so the two arrays must run in parallel. An empty set passes.
int TSapplyFilterSet(int count, PropFilterP *filters, PropAccessP pacs, ChemobjP cp, ErrorFuncP errf) {
    for (int i = 0; i < count; ++i)
        if (!TSapplyFilter(filters ? filters[i] : nullptr, pacs ? &pacs[i] : nullptr, cp, errf, 0)) return 0;
    return 1;
}

// Finds a filter by name and makes its property available in pac. Null is returned both for a
// blank name, without an error, and for a failure, so a caller that must tell them apart has to
// check the name itself.
PropFilterP TSprepareFilterPac(const char *name, EnsP ep, PropAccessP pac, ErrorFuncP errf) {
    if (!name) return nullptr;
    bool blank = true;
    for (const char *p = name; *p; ++p)
        if (!strchr(" \t\n\r\v", *p)) blank = false;
    if (blank) return nullptr;
    PropFilterP f = TSdecodeFilter(name, 1);
    if (!f) {
        TSerror(errf, 119, name);
        return nullptr;
    }
    // A filter without a property needs no data, so it is usable at once and pac is merely
    // initialised.
    if (!f->fcode) {
        if (pac) TSinitPac(pac, errf);
        return f;
    }
    PropAccess local;
    if (!pac) pac = &local;
    /* converted first: conversion makes sure the filter names its property by id */
    if (!converted(f) || !TSneed(f->fcode, ep, 0, nullptr, pac)) return nullptr;
    return f;
}

// Answers for a single object what the scope bits hold for a whole list, without reading or
// changing the bits of ps. All filters of the definition that name a property must pass; if the
// data of one cannot be obtained, the object counts as not defined.
int pdefined(ChemobjP cp, PropStaticP ps) {
    if (!cp || !ps) return 1;
    EnsP ep = object_ensemble(cp);
    for (PropFilterP f : ps->pfilter) {
        if (!f || !f->fcode) continue;
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        if (!ep || !converted(f) || !TSneed(f->fcode, ep, 0, nullptr, &pac)) return 0;
        if (!TSapplyFilter(f, &pac, cp, nullptr, 0)) return 0;
    }
    return 1;
}

int TSpacGetScopeBits(PropAccessP pac) { return prop_scope_bits(pac, nullptr); }

}  // extern "C"

// Works in two steps: first every object is put in scope, then the definition's filters take out
// those that fail. A given fill value is stored in the same walk. The bytes are assigned, not
// combined, so non-default, non-magic and filter marks from before are lost and have to be set
// after this.
int prop_scope_bits(PropAccessP pac, const PropValue *fill) {
    if (!pac_slots_ok(pac)) return 0;
    ControlP ctl = pac->ctl;
    PropStaticP ps = pac->ps;
    const int w = width_of(ps);
    unsigned long count = 0;  /* objects are counted in the same walk */
    /* The slot range in locals: a byte store may alias anything, the access record included. */
    const int first = pac->slot;
    const int end = first + w;
    if (fill) {
        // The local copy keeps the value steady even if fill points into one of the slots being
        // written.
        const PropValue value = *fill;
        if (w == 1) {
            kvor::forEachValueHolder(ctl, [&count, first, value](ChemobjP cp) {
                if (first < cp->pvslot_alloc) {
                    PropValue *values = cp->pval;
                    FilterStatus *bytes = cp->ok;
                    values[first] = value;
                    bytes[first] = FILTER_STATUS_SCOPE;
                }
                ++count;
            });
        } else {
            kvor::forEachValueHolder(ctl, [&count, first, end, value](ChemobjP cp) {
                PropValue *values = cp->pval;
                FilterStatus *bytes = cp->ok;
                // The bound is the smaller of the range and the object's own array. With first =
                // 4, end = 6 and 5 allocated slots, slot 4 is written and slot 5 is left out.
                for (int s = first, n = cp->pvslot_alloc; s < end && s < n; ++s) {
                    values[s] = value;
                    bytes[s] = FILTER_STATUS_SCOPE;
                }
                ++count;
            });
        }
    } else if (w == 1) {
        kvor::forEachValueHolder(ctl, [&count, first](ChemobjP cp) {
            if (first < cp->pvslot_alloc) cp->ok[first] = FILTER_STATUS_SCOPE;
            ++count;
        });
    } else {
        kvor::forEachValueHolder(ctl, [&count, first, end](ChemobjP cp) {
            for (int s = first; s < end && s < cp->pvslot_alloc; ++s) cp->ok[s] = FILTER_STATUS_SCOPE;
            ++count;
        });
    }
    for (int k = 0; k < w; ++k) {
        ctl->propdesc[pac->slot + k].nok = static_cast<uint32_t>(count);
        // The flag is raised before the filters run. A filter that reads this same slot then finds
        // the scope valid in TSapplyFilter and does not start this computation again.
        ctl->propdesc[pac->slot + k].status |= PD_SCOPEVALID;
    }
    // Most definitions have no scope filters: one test of all the entries at once.
    uintptr_t any = 0;
    for (PropFilterP f : ps->pfilter) any |= reinterpret_cast<uintptr_t>(f);
    if (!any) return 1;
    EnsP father = father_ensemble(ctl);
    for (PropFilterP f : ps->pfilter) {
        if (!f || !f->fcode) continue;
        PropAccess fpac;
        TSinitPac(&fpac, pac->errf);
        if (!father || !converted(f) || !TSneed(f->fcode, father, 0, pac->errf, &fpac)) return 0;
        walk_filter(f, pac, &fpac, [&](ChemobjP cp, int passed) {
            // An object that an earlier filter has already taken out is passed over, so nok goes
            // down once per object. If one filter rejects 3 of 10 objects and the next rejects the
            // same 3 and one more, nok ends at 6.
            if (passed || !in_scope(cp, pac->slot)) return;
            for (int k = 0; k < w; ++k) {
                if (has_slot(cp, pac->slot + k)) cp->ok[pac->slot + k] = 0;
                --ctl->propdesc[pac->slot + k].nok;
            }
        });
    }
    return 1;
}

extern "C" {

// Marks the objects in scope whose value differs from the default and from the magic value, and
// counts both kinds. The counts start from zero on each call, so repeating it does not add up.
int TSpacGetMagicBits(PropAccessP pac) {
    if (!pac_slots_ok(pac)) return 0;
    ControlP ctl = pac->ctl;
    PropStaticP ps = pac->ps;
    const int w = width_of(ps);
    for (int k = 0; k < w; ++k) {
        PropDescP pd = &ctl->propdesc[pac->slot + k];
        pd->nnondef = pd->nnonmagic = 0;
        pd->status |= PD_NONDEFVALID | PD_NONMAGICVALID;
    }
    // The scope has to be settled before any mark is set, because computing it overwrites the
    // whole status byte.
    if (!(ctl->propdesc[pac->slot].status & PD_SCOPEVALID) && !TSpacGetScopeBits(pac)) return 0;
    PropValue def, magic;
    TSpropDefault(&def, ps, pac->errf);
    TSpropMagic(&magic, ps, pac->errf);
    const kvor::ValueComparer compared(ps->pvtype);
    /* a magic value like the default marks as the default does */
    const bool magicIsDefault = kvor::sameValueContent(def, magic, ps->pvtype);
    kvor::forEachValueHolder(ctl, [&](ChemobjP cp) {
        if (!has_slot(cp, pac->slot + w - 1)) return;
        // Old marks are removed before the scope test, so an object that has left the scope does
        // not keep them.
        for (int k = 0; k < w; ++k)
            cp->ok[pac->slot + k] &= static_cast<FilterStatus>(~(FILTER_STATUS_NONDEF | FILTER_STATUS_NONMAGIC));
        if (!(cp->ok[pac->slot] & FILTER_STATUS_SCOPE)) return;
        bool nondef = false, nonmagic = false;
        // The slots of a wide value are judged as one. With default 0 and the values 0 and 5, the
        // second slot makes the object non-default, both slots get the mark and the count of each
        // slot rises by one.
        for (int k = 0; k < w; ++k) {
            PropValueP v = &cp->pval[pac->slot + k];
            if (!nondef && compared(v, &def, pac->errf) != 0) nondef = true;
            if (magicIsDefault)
                nonmagic = nondef;
            else if (!nonmagic && compared(v, &magic, pac->errf) != 0)
                nonmagic = true;
        }
        for (int k = 0; k < w; ++k) {
            if (nondef) {
                cp->ok[pac->slot + k] |= FILTER_STATUS_NONDEF;
                ++ctl->propdesc[pac->slot + k].nnondef;
            }
            if (nonmagic) {
                cp->ok[pac->slot + k] |= FILTER_STATUS_NONMAGIC;
                ++ctl->propdesc[pac->slot + k].nnonmagic;
            }
        }
    });
    return 1;
}

namespace {
// Leaves the descriptors with valid counts of zero when the values could not be obtained. If the
// access record does not address usable slots, nothing is touched.
void zero_counts(PropAccessP pac) {
    if (!pac_slots_ok(pac)) return;
    for (int k = 0; k < width_of(pac->ps); ++k) {
        PropDescP pd = &pac->ctl->propdesc[pac->slot + k];
        pd->nnondef = pd->nnonmagic = 0;
        pd->status |= PD_NONDEFVALID | PD_NONMAGICVALID;
    }
}
}  // namespace

// The marks are recomputed here even if their flags say they are valid. The slots of a wide value
// carry equal counts, so the first one stands for all. A result of -1 means failure, 0 that no
// object holds a non-default value.
long TScountFilledPropSlots(PropCode pid, EnsP ep, PropAccessP pac) {
    PropAccess local;
    if (!pac) {
        TSinitPac(&local, nullptr);
        pac = &local;
    }
    if (TSneedValid(pid, ep, pac->errf, pac) && pac_slots_ok(pac)) {
        if (!TSpacGetMagicBits(pac)) return -1;
        return static_cast<long>(pac->ctl->propdesc[pac->slot].nnondef);
    }
    zero_counts(pac);
    return -1;
}

// Two numbers come out of this: nxfilter counts the objects that pass the filter, and the return
// value counts those among them that are also non-default. If 5 pass and 2 of these are
// non-default, nxfilter is 5 and the result is 2. The given bits mark the passing objects and must
// not overlap the scope or non-default bits, which clearing the marks would erase.
long TScountFilledFilteredPropSlots(PropCode pid, EnsP ep, PropAccessP pac, const char *filter, unsigned int bits) {
    PropAccess local;
    if (!pac) {
        TSinitPac(&local, nullptr);
        pac = &local;
    }
    if (!TSneedValid(pid, ep, nullptr, pac) || !pac_slots_ok(pac)) {
        zero_counts(pac);
        return -1;
    }
    ControlP ctl = pac->ctl;
    const int w = width_of(pac->ps);
    for (int k = 0; k < w; ++k) {
        ctl->propdesc[pac->slot + k].nxfilter = 0;
        ctl->propdesc[pac->slot + k].status |= PD_XFILTERVALID;
    }
    // This comes before any marking, since it may recompute the scope and so overwrite the status
    // bytes.
    if (!(ctl->propdesc[pac->slot].status & PD_NONMAGICVALID) && !TSpacGetMagicBits(pac)) return 0;
    const auto mark = static_cast<FilterStatus>(bits);
    auto set_mark = [&](ChemobjP cp) {
        for (int k = 0; k < w; ++k) {
            if (has_slot(cp, pac->slot + k)) cp->ok[pac->slot + k] |= mark;
            ++ctl->propdesc[pac->slot + k].nxfilter;
        }
    };
    PropFilterP f = TSdecodeFilter(filter, 1);
    if (f && f->fcode) {
        // Marks left by an earlier call are cleared on all objects, as the walk below sets marks
        // but does not remove them.
        kvor::forEachValueHolder(ctl, [&](ChemobjP cp) {
            for (int k = 0; k < w; ++k)
                if (has_slot(cp, pac->slot + k)) cp->ok[pac->slot + k] &= static_cast<FilterStatus>(~mark);
        });
        PropAccess fpac;
        TSinitPac(&fpac, nullptr);
        EnsP father = father_ensemble(ctl);
        if (!father || !converted(f) || !TSneed(f->fcode, father, 0, nullptr, &fpac)) return 0;
        long count = 0;
        walk_filter(f, pac, &fpac, [&](ChemobjP cp, int passed) {
            if (!passed) return;
            set_mark(cp);
            if (has_slot(cp, pac->slot) && (cp->ok[pac->slot] & FILTER_STATUS_NONDEF)) ++count;
        });
        return count;
    }
    // With no property to filter on, every object is marked, and the result is simply the count of
    // non-default ones.
    kvor::forEachValueHolder(ctl, set_mark);
    return static_cast<long>(ctl->propdesc[pac->slot].nnondef);
}

}  // extern "C"
