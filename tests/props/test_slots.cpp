// Property slots and access records: attachment with defaults, slot reuse, numbered instances,
// arena growth, the look-up table, locks, origins, validity and invalidation by change mask.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objects/objmodel.h"
#include "objects/tsstring.h"
#include "props/propinternal.h"
#include "props/tsprops.h"
#include "support/registry_env.h"

namespace {

// A definition of our own: integer values with the given default and change mask.
PropStaticP define(const char *name, unsigned mask = INVAL_NEVER, int width = 1, const char *deflt = "7") {
    // A PropCode carries either a small numeric id or, as here, a pointer to a name. A name that
    // is already defined is returned as it stands and the mask, width and default of this call are
    // ignored, so tests that need different settings must use different names.
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (ps) return ps;
    ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    if (!ps) return nullptr;
    ps->pvtype = P_INT;
    ps->pinvalmode = mask;
    ps->pwidth = width;
    strrpl(&ps->pdefault, deflt);
    // Called last, once type, mask, width and default text are all in place.
    TSupdatePropDescription(ps);
    return ps;
}

// Goes through the list on each call, so it reads the current descriptor array even after an
// attach has enlarged it. Do not keep the returned reference across an attach. The slot must not
// be -1, as nothing is checked here; k picks the later slots of a property wider than one.
PropDesc &desc(const PropAccess &pac, int k = 0) { return pac.ctl->propdesc[pac.slot + k]; }
int origin(const PropAccess &pac) { return static_cast<int>(PD_GET_ORIGIN(&desc(pac))); }
// Looks at the first slot only, which is the one that carries the validity of a wide property.
bool valid(const PropAccess &pac) { return desc(pac).status & PD_VALID; }
// Tells whether the property occupies a slot at all, valid or not. The 1 asks for exactly this
// definition rather than another instance with the same id, and the final 0 accepts slots that are
// not valid.
bool attached(EnsP ep, PropStaticP ps) {
    ControlP ctl = TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 0, nullptr);
    return ctl && TSfindControlPropSlot(ps, ctl, 1, 0) >= 0;
}

// Each test gets a fresh ensemble with a chain of three atoms. Definitions made by define() do not
// belong to the ensemble, so tearing it down does not remove them.
class Slots : public ::testing::Test {
protected:
    void SetUp() override {
        ep = TScreateEns(nullptr, 0);
        ASSERT_NE(ep, nullptr);
        ASSERT_EQ(TSaddAtomChain(3, ep, nullptr), 1);
    }
    void TearDown() override { TSdestroyEns(ep, nullptr); }
    // A slot is free when its descriptor refers to no definition. The count covers the allocated
    // descriptors only, so it changes when the arena grows.
    int free_atom_slots() {
        int n = 0;
        for (unsigned s = 0; s < ep->a.status.pvslot_alloc; s++) n += ep->a.propdesc[s].ref == nullptr;
        return n;
    }
    EnsP ep = nullptr;
};

TEST_F(Slots, AttachFillsDefaultsAndReusesSlots) {
    PropStaticP ps = define("A_SEVEN");
    // The count is compared relative to this starting value, since the definition may already be
    // referenced elsewhere.
    int refs = ps->prefcount;
    PropAccess pac;
    // The result tells the two ways of attaching apart: 1 means a new slot was taken, 2 means the
    // property already had one and it was reused.
    ASSERT_EQ(TSattachPropPS(ps, ep, 1, nullptr, &pac), 1);
    EXPECT_EQ(pac.ctl, &ep->a);
    EXPECT_EQ(pac.ps, ps);
    // The record is stamped with the change counters of the list and of the ensemble as they are
    // at the time of the attach.
    EXPECT_EQ(pac.modcount, static_cast<uint32_t>(ep->a.modcount));
    EXPECT_EQ(pac.globmodcount, static_cast<uint32_t>(ep->globmodcount));
    // Filling in defaults does not make a property valid. The atoms hold 7 already, yet the slot
    // has no valid flag and an empty origin.
    EXPECT_FALSE(valid(pac));
    EXPECT_EQ(origin(pac), PROP_ORIGIN_EMPTY);
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) EXPECT_EQ(cp->pval[pac.slot].l, 7);
    EXPECT_EQ(ps->prefcount, refs + 1);

    // 99 differs from the default 7, so the two attaches below show whether the value was kept or
    // reset.
    ep->a.first->pval[pac.slot].l = 99;
    PropAccess again;
    ASSERT_EQ(TSattachPropPS(ps, ep, 0, nullptr, &again), 2);
    EXPECT_EQ(again.slot, pac.slot);
    // Attaching again takes a further reference even though no new slot is used.
    EXPECT_EQ(ps->prefcount, refs + 2);
    EXPECT_EQ(ep->a.first->pval[pac.slot].l, 99);  // kept without the default flag
    ASSERT_EQ(TSattachPropPS(ps, ep, 1, nullptr, &again), 2);
    EXPECT_EQ(ep->a.first->pval[pac.slot].l, 7);   // reset with it
}

// Ids run from 1 up to and including PROP_BUILTIN_COUNT. All of them go on the same ensemble, so
// the lists have to grow and the auxiliary lists have to be made along the way.
TEST_F(Slots, EveryBuiltinDefinitionAttachesWithItsDefault) {
    for (uint32_t id = 1; id <= PROP_BUILTIN_COUNT; id++) {
        PropStaticP ps = TSgetPropDefinition(id, 0);
        PropAccess pac;
        int rc = TSattachPropPS(ps, ep, 1, nullptr, &pac);
        // Both 1 and 2 are fine here, because a property may already be on its list when its turn
        // comes.
        ASSERT_NE(rc, 0) << ps->bio.name;
        EXPECT_EQ(prop_list_type(pac.ctl), static_cast<int>(ps->pattach)) << ps->bio.name;
        EXPECT_EQ(TSfindControlPropSlot(ps, pac.ctl, 1, 0), pac.slot) << ps->bio.name;
    }
    PropAccess xy, element;
    ASSERT_TRUE(TSgetPropertyAccess(A_XY, &ep->a, nullptr, &xy));
    EXPECT_FLOAT_EQ(ep->a.first->pval[xy.slot].fp.fp_x, 123456.0f);
    ASSERT_TRUE(TSgetPropertyAccess(A_ELEMENT, &ep->a, nullptr, &element));
    EXPECT_EQ(ep->a.first->pval[element.slot].l, 1);
    // The library's teardown does not yet release every value of every list: do it here.
    auto release = [](ControlP ctl) {
        // Frees the value of every object for each slot in use. Free slots must be skipped, as
        // there is no definition to take the value type from.
        for (unsigned s = 0; s < ctl->status.pvslot_alloc; s++) {
            if (!ctl->propdesc[s].ref) continue;
            for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
                TSvalueFree(ctl->propdesc[s].ref->pvtype, &cp->pval[s], -1, "test", nullptr);
                // For the ensemble list only the first object is handled; objects chained behind
                // it keep their values.
                if (prop_list_type(ctl) == LIST_ENS) break;
            }
        }
    };
    // Five lists are members of the ensemble itself and the others hang off auxctl, so both groups
    // are walked. This has to happen before TearDown destroys the ensemble.
    for (ControlP ctl : {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r}) release(ctl);
    for (int i = 0; i < ep->nauxctl; i++) release(ep->auxctl[i]);
}

TEST_F(Slots, UnknownDefinitionsAreReported) {
    // Left uninitialised on purpose of the check below: slot -1 can then only come from the failed
    // attach, which resets the record.
    PropAccess pac;
    EXPECT_EQ(TSattachProp(reinterpret_cast<PropCode>("A_NOT_DEFINED"), ep, 1, nullptr, &pac), 0);
    EXPECT_EQ(pac.slot, -1);
    // The record is optional. Without one the result 0 alone reports the failure.
    EXPECT_EQ(TSattachProp(reinterpret_cast<PropCode>("Q_NOT_A_CLASS"), ep, 1, nullptr, nullptr), 0);
}

TEST_F(Slots, MultiDefinitionGetsNumberedInstances) {
    PropStaticP ps = define("A_SPECTRUMISH");
    // Without this flag the second attach below would return 2 and reuse the slot. With it each
    // attach makes a new instance: the first uses the definition itself, the following ones get
    // definitions named with /2 and /3.
    ps->pflags |= PFLAG_MULTI;
    PropAccess first, second, third;
    ASSERT_EQ(TSattachPropPS(ps, ep, 1, nullptr, &first), 1);
    ASSERT_EQ(TSattachPropPS(ps, ep, 1, nullptr, &second), 1);
    ASSERT_EQ(TSattachPropPS(ps, ep, 1, nullptr, &third), 1);
    EXPECT_EQ(first.ps, ps);
    EXPECT_STREQ(second.ps->bio.name, "A_SPECTRUMISH/2");
    EXPECT_STREQ(third.ps->bio.name, "A_SPECTRUMISH/3");
    EXPECT_NE(first.slot, second.slot);
    EXPECT_NE(second.slot, third.slot);
    EXPECT_NE(first.slot, third.slot);
    // A numbered instance leads back to the definition it was made from.
    EXPECT_EQ(TSgetBasePropertyDescriptor(third.ps), ps);

    // All valid instances are counted; capacity 0 still counts them.
    TSpacSetPropStatus(&first, 1, PROP_ORIGIN_MANUAL, -1);
    // The second instance is left invalid, so two of the three count, and the records found are
    // the first and the third in slot order of attachment.
    TSpacSetPropStatus(&third, 1, PROP_ORIGIN_MANUAL, -1);
    PropAccess found[4];
    EXPECT_EQ(TSneedMultiValid("A_SPECTRUMISH", ep, nullptr, nullptr, 0), 2);
    EXPECT_EQ(TSneedMultiValid("A_SPECTRUMISH", ep, nullptr, found, 4), 2);
    EXPECT_EQ(found[0].slot, first.slot);
    EXPECT_EQ(found[1].slot, third.slot);
    // The record found names the base definition although the third attach returned the one with
    // /3. Here only the slot tells the instances apart.
    EXPECT_EQ(found[1].ps, ps);
}

TEST_F(Slots, TwoSlotPropertyGrowsTheArenaPastIsolatedFreeSlots) {
    // Fill every free slot, then free every second one of ours: only isolated gaps remain.
    std::vector<PropAccess> fillers;
    // Counted before the loop, because each attach below lowers the number of free slots.
    int n = free_atom_slots();
    for (int i = 0; i < n; i++) {
        // Each name is different, so each filler is a new definition and must take a slot of its
        // own.
        std::string name = "A_FILL" + std::to_string(i);
        PropAccess pac;
        ASSERT_EQ(TSattachPropPS(define(name.c_str()), ep, 1, nullptr, &pac), 1);
        fillers.push_back(pac);
    }
    EXPECT_EQ(free_atom_slots(), 0);
    // Frees fillers 0, 2, 4 and so on while 1, 3, 5 stay attached, so no two of the freed slots
    // adjoin and a property two slots wide cannot fit between them.
    for (size_t i = 0; i < fillers.size(); i += 2) TSfreePropSlot(&ep->a, fillers[i].slot);
    const int old_size = ep->a.status.pvslot_alloc;
    // Filling exactly the free slots must not have enlarged the list, otherwise the growth checked
    // below would start from another size.
    ASSERT_EQ(old_size, PVSLOT_CHUNK);

    PropStaticP wide = define("A_WIDE", INVAL_NEVER, 2, "5");
    PropAccess pac;
    ASSERT_EQ(TSattachPropPS(wide, ep, 1, nullptr, &pac), 1);
    // The list grows by 20 descriptors and the pair begins at the first new one. The isolated gaps
    // stay unused for now.
    EXPECT_EQ(static_cast<int>(ep->a.status.pvslot_alloc), old_size + 20);
    EXPECT_EQ(pac.slot, old_size);
    EXPECT_EQ(desc(pac, 0).ref, wide);
    EXPECT_EQ(desc(pac, 1).ref, wide);
    // Both descriptors refer to the same definition, and each stores its offset within the
    // property, 0 and 1, by which the slots can be told apart.
    EXPECT_EQ(PD_GET_NTHOFSET(&desc(pac, 0)), 0u);
    EXPECT_EQ(PD_GET_NTHOFSET(&desc(pac, 1)), 1u);
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        // Every atom has a value array of its own with its own allocated count. It must grow
        // together with the descriptors, or the new slot would lie past its end. Both slots take
        // the default 5.
        ASSERT_GE(cp->pvslot_alloc, old_size + 20);
        EXPECT_EQ(cp->pval[pac.slot].l, 5);
        EXPECT_EQ(cp->pval[pac.slot + 1].l, 5);
    }
    // A single-slot property now takes the first isolated gap.
    PropAccess single;
    ASSERT_EQ(TSattachPropPS(define("A_SINGLE"), ep, 1, nullptr, &single), 1);
    EXPECT_EQ(single.slot, fillers[0].slot);
}

/* A list that lost its descriptors (a derived list emptied) is given as many as it had when the
 * next property is attached, however often it was emptied in between, or as many as the property
 * is wide when that is more; a list never sized has PVSLOT_CHUNK as before. The property takes
 * slot 0 in every case. */
TEST_F(Slots, ListWithoutDescriptorsGetsTheCountItHadBefore) {
    struct Case {
        int sized;  // the ring list's descriptors before it is emptied (0: as made)
        int width, want;
    } cases[] = {{0, 1, PVSLOT_CHUNK}, {3, 1, 3}, {3, 2, 3}, {1, 2, 2}, {30, 1, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sized) + " wide " + std::to_string(c.width));
        // Each case uses its own ensemble, since the result depends on what the ring list went
        // through before.
        EnsP e = TScreateEns(nullptr, 0);
        ASSERT_NE(e, nullptr);
        if (c.sized) ASSERT_EQ(kvor::sizeDescriptors(&e->r, c.sized, nullptr), 1);
        ASSERT_EQ(TSdestroyRings(e, 0, nullptr), 1);
        // The second call meets a list that has no descriptors any more. If it recorded that
        // count, the 3 or 30 remembered by the first call would be lost.
        ASSERT_EQ(TSdestroyRings(e, 0, nullptr), 1);
        ASSERT_EQ(e->r.propdesc, nullptr);
        // Two names are needed, because define() ignores the width when the name is known.
        PropStaticP ps = define(c.width == 1 ? "R_NARROW" : "R_WIDE2", INVAL_NEVER, c.width, "4");
        PropAccess pac;
        ASSERT_EQ(TSattachPropPS(ps, e, 1, nullptr, &pac), 1);
        EXPECT_EQ(pac.ctl, &e->r);
        EXPECT_EQ(pac.slot, 0);
        EXPECT_EQ(static_cast<int>(e->r.status.pvslot_alloc), c.want);
        for (int k = 0; k < c.width; ++k) EXPECT_EQ(desc(pac, k).ref, ps);
        TSdestroyEns(e, nullptr);
    }
}

TEST_F(Slots, LookupTableHoldsOnlyLowIdsOfBasicClassesAndFirstInstances) {
    struct Case {
        PropCode id;
        bool entered;
    } cases[] = {
        {A_ELEMENT, true}, {A_HASHZ, true}, {E_NATOMS, true}, {E_SMILES, false}, {A_DISTANCE, false},
    };
    for (const Case &c : cases) {
        PropAccess pac;
        PropStaticP ps = TSgetPropDefinition(c.id, 0);
        ASSERT_NE(TSattachPropPS(ps, ep, 0, nullptr, &pac), 0) << ps->bio.name;
        if (c.entered) {
            // The table is indexed by property id and stores the slot plus one, so 0 is left to
            // mean no entry and slot 0 can still be recorded.
            EXPECT_EQ(ep->plookup[ps->pid], pac.slot + 1) << ps->bio.name;
        } else if (ps->pid < PLOOKUP_SIZE) {
            // Only ids below PLOOKUP_SIZE have an entry that may be read. A larger id would index
            // past the table.
            EXPECT_EQ(ep->plookup[ps->pid], 0) << ps->bio.name;
        }
        // The third argument chooses between an exact match of the definition and a match by id.
        // With a single instance both give the same slot.
        EXPECT_EQ(TSfindControlPropSlot(ps, pac.ctl, 1, 0), pac.slot) << ps->bio.name;
        EXPECT_EQ(TSfindControlPropSlot(ps, pac.ctl, 0, 0), pac.slot) << ps->bio.name;
        EXPECT_EQ(TSfindControlPropSlot(ps, pac.ctl, 0, 1), -1) << ps->bio.name;  // not valid yet
    }
    // A second instance of a definition (same id) is found by a scan, never through the table.
    PropStaticP element = TSgetPropDefinition(A_ELEMENT, 0);
    // Builds a second definition that shares the id of the first. Id and instance number are set
    // before the link, so the database takes it in as instance 2 and the plain id still leads to
    // the first.
    PropStaticP second = TSdupPropDefinition(element, nullptr);
    ASSERT_NE(second, nullptr);
    second->pid = A_ELEMENT;
    second->instance = 2;
    ASSERT_EQ(TSlinkPropertyDefinition(second, &globcontrol.prop_db, nullptr), 1);
    EXPECT_EQ(TSgetPropDefinition(A_ELEMENT, 0), element);
    // The form name:2 addresses an instance directly, while the bare id gives the first one.
    EXPECT_EQ(TSgetPropDefinition(reinterpret_cast<PropCode>("A_ELEMENT:2"), 0), second);
    EXPECT_EQ(TSgetHighestPropDefinitionInstance("A_ELEMENT"), 2);
    // Subtracting one turns the table entry back into a slot number.
    const int first_slot = ep->plookup[A_ELEMENT] - 1;
    PropAccess inst;
    ASSERT_EQ(TSattachPropPS(second, ep, 0, nullptr, &inst), 1);
    EXPECT_NE(inst.slot, first_slot);
    // Attaching the second instance must leave the entry alone. If it were overwritten, a look-up
    // of the first instance would end at the wrong slot.
    EXPECT_EQ(ep->plookup[A_ELEMENT], first_slot + 1);
    EXPECT_EQ(TSfindControlPropSlot(second, &ep->a, 1, 0), inst.slot);
    // Matching by id only, the second definition is answered with the slot of the first. Exact
    // matching must be asked for when the instance matters.
    EXPECT_EQ(TSfindControlPropSlot(second, &ep->a, 0, 0), first_slot);
    EXPECT_EQ(TSfindControlPropSlot(element, &ep->a, 1, 0), first_slot);

    PropAccess sigma;
    // The sigma list is not one of the five member lists, so this also covers a property whose
    // list is reached by other means.
    ASSERT_EQ(TSattachProp(S_LABEL, ep, 0, nullptr, &sigma), 1);
    EXPECT_EQ(prop_list_type(sigma.ctl), LIST_SIGMA);
    EXPECT_EQ(TSfindControlPropSlot(TSgetPropDefinition(S_LABEL, 0), sigma.ctl, 1, 0), sigma.slot);
}

TEST_F(Slots, AccessRecordsAndValidity) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    // No record at all counts as valid, whereas an existing but empty record does not.
    EXPECT_EQ(TSpacIsValid(nullptr), 1);
    EXPECT_EQ(TSpacIsValid(&pac), 0);
    EXPECT_EQ(TSpacIsInitialized(&pac), 0);
    EXPECT_EQ(TSneedValid(A_ELEMENT, ep, nullptr, &pac), 0);

    ASSERT_EQ(TSattachProp(A_ELEMENT, ep, 1, nullptr, &pac), 1);
    // Having a slot makes a record initialised; only the valid flag of that slot makes it valid.
    // The attach alone gives the first but not the second.
    EXPECT_EQ(TSpacIsInitialized(&pac), 1);
    EXPECT_EQ(TSpacIsValid(&pac), 0);
    PropAccess other;
    // The property is attached but not valid, which is reported just like a missing one: result 0
    // and a record reset to slot -1.
    EXPECT_EQ(TSneedValid(A_ELEMENT, ep, nullptr, &other), 0);
    EXPECT_EQ(other.slot, -1);

    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, 1);
    EXPECT_EQ(TSpacIsValid(&pac), 1);
    EXPECT_EQ(origin(pac), PROP_ORIGIN_FILE);
    EXPECT_TRUE(desc(pac).status & PD_MAXVALID);
    EXPECT_TRUE(desc(pac).status & PD_MINVALID);
    // An argument of -1 leaves that part of the status as it is. So validity and the file origin
    // stay, and the final 0 clears both extreme marks.
    TSpacSetPropStatus(&pac, -1, -1, 0);
    EXPECT_FALSE(desc(pac).status & (PD_MAXVALID | PD_MINVALID));
    EXPECT_EQ(origin(pac), PROP_ORIGIN_FILE);
    // The same property is found by name, by numeric id and by definition.
    ASSERT_EQ(TSneedValid(reinterpret_cast<PropCode>("A_ELEMENT"), ep, nullptr, &other), 1);
    EXPECT_EQ(other.slot, pac.slot);
    EXPECT_EQ(TSneedValidInstance(TSgetPropDefinition(A_ELEMENT, 0), ep, nullptr, &other), 1);
    EXPECT_EQ(TSgetPropertyAccess(A_ELEMENT, &ep->a, nullptr, &other), 1);
    EXPECT_EQ(other.slot, pac.slot);
    EXPECT_EQ(TSgetPropertyAccess(A_XYZ, &ep->a, nullptr, &other), 0);

    // The record no longer matches once the slot holds another definition.
    pac.ps = TSgetPropDefinition(A_TYPE, 0);
    // The slot is still occupied and valid. The record fails because its definition differs from
    // the one the descriptor refers to.
    EXPECT_EQ(TSpacIsValid(&pac), 0);

    // Status changes on a free slot or slot -1 do nothing.
    EXPECT_EQ(TSsetPropertyStatus(&ep->a, -1, 1, 1, 1), 0);

    // Multi-record reset.
    PropAccess a, b;
    // Any slot other than -1 will do, so that the reset shows.
    a.slot = b.slot = 3;
    // The argument list ends at a null pointer. It is cast because a variadic call converts
    // nothing, and a plain 0 would be passed as an int.
    TSinitPacs(nullptr, &a, &b, static_cast<PropAccess *>(nullptr));
    EXPECT_EQ(a.slot, -1);
    EXPECT_EQ(b.slot, -1);
}

TEST_F(Slots, AttachMultiPropOptions) {
    PropAccess plain, filled, marked;
    // The arguments come in groups of id, option and record, ended by a zero id. Each id is cast
    // to PropCode, as a variadic call would otherwise pass it with its own, possibly narrower,
    // type.
    ASSERT_EQ(TSattachMultiProp(ep, nullptr, static_cast<PropCode>(A_ISOTOPE), 0, &plain,
                                static_cast<PropCode>(A_NOM_CHARGE), 1, &filled, static_cast<PropCode>(A_RADICAL),
                                2, &marked, static_cast<PropCode>(0)),
              1);
    EXPECT_FALSE(valid(plain));
    EXPECT_FALSE(valid(filled));
    // Of the three options only 2 leaves the slot valid, and even then the origin stays empty.
    EXPECT_TRUE(valid(marked));
    EXPECT_EQ(origin(marked), PROP_ORIGIN_EMPTY);
    // The record of a group may be null. An unknown name makes the whole call return 0.
    EXPECT_EQ(TSattachMultiProp(ep, nullptr, reinterpret_cast<PropCode>("A_NONE_SUCH"), 0,
                                static_cast<PropAccess *>(nullptr), static_cast<PropCode>(0)),
              0);
}

TEST_F(Slots, LocksAndDefaultFills) {
    PropAccess pac;
    ASSERT_EQ(TSattachPropPS(define("A_LOCKME"), ep, 1, nullptr, &pac), 1);
    // The result is the former lock state, not success: 0 for the first lock, 1 for the second.
    EXPECT_EQ(TSlockPropInPac(&pac), 0);
    EXPECT_EQ(TSlockPropInPac(&pac), 1);
    ep->a.first->pval[pac.slot].l = 42;
    EXPECT_EQ(TSsetPropDefault(&pac, 1), 1);          // a locked slot is left alone
    EXPECT_EQ(ep->a.first->pval[pac.slot].l, 42);
    // Locks do not nest. Two locks were set, yet this one unlock is enough for the default fill
    // below to work.
    EXPECT_EQ(TSunlockPropInPac(&pac), 1);
    EXPECT_EQ(TSsetPropDefault(&pac, 1), 1);
    EXPECT_EQ(ep->a.first->pval[pac.slot].l, 7);
    PropAccess empty;
    TSinitPac(&empty, nullptr);
    // An empty record also gives 0, so that result does not prove that a lock was set.
    EXPECT_EQ(TSlockPropInPac(&empty), 0);

    // Attaching a locked property again with defaults keeps the values it owns.
    PropAccess color;
    ASSERT_EQ(TSattachProp(A_COLOR, ep, 1, nullptr, &color), 1);
    char red[] = "red";
    pval value = pv_null;
    value.s = red;
    ASSERT_EQ(TSreplacePropValue(&ep->a.first->pval[color.slot], &value, color.ps, -1, 1, nullptr), 1);
    TSlockPropInPac(&color);
    // The flag asks for defaults, but the lock outweighs it and the text stays. In an unlocked
    // slot the same call would reset the value. The result is still 2.
    EXPECT_EQ(TSattachProp(A_COLOR, ep, 1, nullptr, &color), 2);
    ASSERT_NE(ep->a.first->pval[color.slot].s, nullptr);
    EXPECT_STREQ(ep->a.first->pval[color.slot].s, "red");
    TSunlockPropInPac(&color);

    PropStaticP ps = pac.ps;
    // Unlike the calls on a record, these return whether the request could be carried out: 1 on
    // success and 0 without a definition or without a list for it.
    EXPECT_EQ(TSlockProp(ep, ps, 0, nullptr), 1);
    EXPECT_TRUE(desc(pac).status & PD_LOCKED);
    EXPECT_EQ(TSunlockProp(ep, ps, nullptr), 1);
    EXPECT_FALSE(desc(pac).status & PD_LOCKED);
    EXPECT_EQ(TSlockProp(nullptr, ps, 0, nullptr), 1);
    EXPECT_EQ(TSunlockProp(ep, nullptr, nullptr), 0);
    EXPECT_EQ(TSlockProp(ep, TSgetPropDefinition(G_LABEL, 0), 0, nullptr), 0);  // no group list

    // List-wide locks remember the previous slot states.
    TSlockPropInPac(&pac);
    EXPECT_EQ(TSsetControlLocks(&ep->a), 1);
    EXPECT_TRUE(ep->a.status.locked);
    // The loop runs over all allocated descriptors, so free slots carry the lock mark too.
    for (unsigned s = 0; s < ep->a.status.pvslot_alloc; s++) EXPECT_TRUE(ep->a.propdesc[s].status & PD_LOCKED);
    // Resetting turns the lock mark into the old-lock mark, on the list and on each slot. That
    // includes the slot locked on its own just before, which is unlocked afterwards as well.
    EXPECT_EQ(TSresetControlLocks(&ep->a), 1);
    EXPECT_FALSE(ep->a.status.locked);
    EXPECT_TRUE(ep->a.status.oldlocked);
    for (unsigned s = 0; s < ep->a.status.pvslot_alloc; s++) {
        EXPECT_FALSE(ep->a.propdesc[s].status & PD_LOCKED);
        EXPECT_TRUE(ep->a.propdesc[s].status & PD_OLDLOCKED);
    }
    TSsetControlLocks(&ep->b);
    TSsetControlLocks(&ep->e);
    // One call covers the bond list and the ensemble list together.
    EXPECT_EQ(TSresetAllLocks(ep), 1);
    EXPECT_FALSE(ep->b.status.locked);
    EXPECT_FALSE(ep->e.status.locked);
}

// ---- Invalidation by change mask ----

int calls = 0;
bool succeed = true;
// Stands in for the compute function of a property. It writes 1000 plus the call number, so a
// value tells which call produced it. It fills the atoms even when it is told to fail; only the
// result differs.
int count_and_fill(PropAccess *pac) {
    calls++;
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) cp->pval[pac->slot].l = 1000 + calls;
    return succeed ? 1 : 0;
}

TEST_F(Slots, ChangeMaskRemovesExactlyTheDependentValues) {
    // A value goes when its mask shares a bit with the change and its slot is not locked. The
    // origin column varies to show that it plays no part: even manual and imported values are
    // removed.
    struct Case {
        const char *name;
        unsigned mask;
        int origin;
        bool lock;
        bool survives;
    } cases[] = {
        {"A_DEP_DEFAULT", INVAL_ACHNGE, PROP_ORIGIN_DEFAULT, false, false},
        {"A_DEP_FILE", INVAL_ACHNGE | INVAL_BCHNGE, PROP_ORIGIN_FILE, false, false},
        {"A_DEP_COMPUTED", INVAL_ACHNGE | INVAL_STEREO, PROP_ORIGIN_COMPUTED, false, false},
        {"A_DEP_SCRIPT", INVAL_ACHNGE, PROP_ORIGIN_SCRIPT, false, false},
        {"A_DEP_MANUAL", INVAL_ACHNGE, PROP_ORIGIN_MANUAL, false, false},
        {"A_DEP_IMPORT", INVAL_ACHNGE, PROP_ORIGIN_IMPORT, false, false},
        {"A_DEP_LOCKED", INVAL_ACHNGE, PROP_ORIGIN_FILE, true, true},
        {"A_OTHER_FILE", INVAL_BCHNGE, PROP_ORIGIN_FILE, false, true},
        {"A_OTHER_COMPUTED", INVAL_3DOP, PROP_ORIGIN_COMPUTED, false, true},
        {"A_NEVER", INVAL_NEVER, PROP_ORIGIN_COMPUTED, false, true},
    };
    std::vector<PropStaticP> defs;
    for (const Case &c : cases) {
        PropStaticP ps = define(c.name, c.mask);
        defs.push_back(ps);
        PropAccess pac;
        ASSERT_EQ(TSattachPropPS(ps, ep, 1, nullptr, &pac), 1);
        // The slot must be made valid here, since the check passes over invalid ones and the case
        // would prove nothing.
        TSpacSetPropStatus(&pac, 1, c.origin, -1);
        if (c.lock) TSlockPropInPac(&pac);
    }
    // An invalid slot is not touched either.
    PropStaticP stale = define("A_DEP_INVALID", INVAL_ACHNGE);
    ASSERT_EQ(TSattachPropPS(stale, ep, 1, nullptr, nullptr), 1);
    // Taken before the check, so that releasing the other definitions can be seen to leave this
    // count alone.
    const int type_refs = TSgetPropDefinition(A_TYPE, 0)->prefcount;

    EXPECT_EQ(TScheckEnsProps(ep, INVAL_ACHNGE), 1);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(attached(ep, defs[i]), cases[i].survives) << cases[i].name;
    EXPECT_TRUE(attached(ep, stale));
    EXPECT_EQ(TSgetPropDefinition(A_TYPE, 0)->prefcount, type_refs);
    // The one attach took one reference and the removal gave it back.
    EXPECT_EQ(defs[0]->prefcount, 0);

    // A locked list ignores every mask; mask 0 does nothing.
    TSsetControlLocks(&ep->a);
    // Entry 7 is A_OTHER_FILE. It has no lock of its own and survived the first change, so it is
    // still there to be tested.
    TSupdateControlProps(&ep->a, 0xffff);
    TSresetControlLocks(&ep->a);
    EXPECT_TRUE(attached(ep, defs[7]));
    TSupdateControlProps(&ep->a, 0);
    EXPECT_TRUE(attached(ep, defs[7]));
    TSinvalidateDatasetProps(&ep->a);  // the merge mask
    EXPECT_TRUE(attached(ep, defs[7]));
}

TEST_F(Slots, AutomaticPropertiesAreRecomputedOnce) {
    // The function is set on the definition before the property is attached. The mask names bond
    // changes, so only those trigger it.
    PropStaticP ps = define("A_AUTO", INVAL_BCHNGE);
    ps->pftype = PF_C;
    ps->pfunc = count_and_fill;
    PropAccess pac;
    ASSERT_EQ(TSattachPropPS(ps, ep, 1, nullptr, &pac), 1);
    // The manual origin makes the change to a computed one visible after the recalculation.
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_MANUAL, -1);
    ASSERT_EQ(TSsetPropAutomatic(ep, ps, nullptr), 1);
    EXPECT_TRUE(desc(pac).status & PD_AUTOUPD);

    // Both variables are global to the file and must be set before each use, or the expected count
    // and the value 1001 would depend on earlier calls.
    calls = 0;
    succeed = true;
    TScheckEnsProps(ep, INVAL_BCHNGE);
    // One call serves the whole list, not one per atom.
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(attached(ep, ps));
    EXPECT_TRUE(valid(pac));
    EXPECT_EQ(origin(pac), PROP_ORIGIN_COMPUTED);
    EXPECT_EQ(ep->a.first->pval[pac.slot].l, 1001);

    // When the function fails, an automatic property keeps its slot but loses validity, so the
    // stale values are no longer offered as good.
    succeed = false;
    TScheckEnsProps(ep, INVAL_BCHNGE);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(attached(ep, ps));
    EXPECT_FALSE(valid(pac));

    // Not automatic any more: the next hit removes it.
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_MANUAL, -1);
    // The slot was made valid again first. The change check passes over invalid slots, so the
    // property would otherwise stay attached.
    ASSERT_EQ(TSsetPropNotAutomatic(ep, ps, nullptr), 1);
    TScheckEnsProps(ep, INVAL_BCHNGE);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(attached(ep, ps));
    EXPECT_EQ(TSsetPropAutomatic(ep, nullptr, nullptr), 0);
    // As with the locks, a missing ensemble is accepted and a missing definition is not.
    EXPECT_EQ(TSsetPropAutomatic(nullptr, ps, nullptr), 1);
}

TEST_F(Slots, FileValidationWriteModesMarksAndBits) {
    PropAccess one, wide;
    ASSERT_EQ(TSattachPropPS(define("A_READ"), ep, 1, nullptr, &one), 1);
    ASSERT_EQ(TSattachPropPS(define("A_READWIDE", INVAL_NEVER, 2), ep, 1, nullptr, &wide), 1);
    // The origin is left alone here and both extreme marks are set, so that the call below can be
    // seen to set the one and clear the others.
    TSpacSetPropStatus(&one, 1, -1, 1);
    EXPECT_EQ(TSsetEnsPropsValid(ep), 1);
    EXPECT_TRUE(valid(one));
    EXPECT_EQ(origin(one), PROP_ORIGIN_FILE);
    EXPECT_FALSE(desc(one).status & (PD_MAXVALID | PD_MINVALID));
    EXPECT_TRUE(valid(wide));
    EXPECT_FALSE(desc(wide, 1).status & PD_VALID);  // only the first slot of a property

    // The two arrays run in parallel. A reset takes the plain must and don't modes back to
    // standard, while the two U modes survive it.
    const int modes[] = {WMODE_STD, WMODE_MUST, WMODE_DONT, WMODE_UMUST, WMODE_UDONT};
    const int after[] = {WMODE_STD, WMODE_STD, WMODE_STD, WMODE_UMUST, WMODE_UDONT};
    for (int i = 0; i < 5; i++) {
        // The first five descriptors are used whether or not a property sits in them, so both
        // lists need at least five.
        PD_SET_WMODE(&ep->a.propdesc[i], modes[i]);
        PD_SET_WMODE(&ep->b.propdesc[i], modes[i]);
    }
    TSresetControlWritemodes(&ep->a);
    for (int i = 0; i < 5; i++) EXPECT_EQ(static_cast<int>(PD_GET_WMODE(&ep->a.propdesc[i])), after[i]);
    TSresetEnsWritemodes(ep);
    for (int i = 0; i < 5; i++) EXPECT_EQ(static_cast<int>(PD_GET_WMODE(&ep->b.propdesc[i])), after[i]);

    // Clears the marks of the list, so that the slot marked next is the only one to be forced into
    // the output.
    TSmarkControlProps(&ep->a, 0);
    desc(one).status |= PD_MARK;
    TSforceMarkedPropOutputForControl(&ep->a, 1);
    EXPECT_TRUE(desc(one).status & PD_FILEWRITE);
    EXPECT_FALSE(desc(wide).status & PD_FILEWRITE);
    // Now all properties are marked, and the wide one, passed over above, is forced as well.
    TSmarkEnsembleProperties(ep);
    TSforceMarkedPropOutput(ep);
    EXPECT_TRUE(desc(wide).status & PD_FILEWRITE);

    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) cp->pval[one.slot].u = 0xff;
    // The argument names the bits to remove: 0xff without 0x0f leaves 0xf0 in every atom.
    EXPECT_EQ(TSclearPropertyBits(&one, 0x0f), 1);
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) EXPECT_EQ(cp->pval[one.slot].u, 0xf0u);

    desc(one).status |= PD_SCOPEVALID | PD_NONDEFVALID | PD_NONMAGICVALID | PD_XFILTERVALID;
    // With 0 the scope mark is spared and the other three go. With 1, below, it goes too.
    TSpacResetFilters(&one, 0);
    EXPECT_EQ(desc(one).status & (PD_SCOPEVALID | PD_NONDEFVALID | PD_NONMAGICVALID | PD_XFILTERVALID),
              PD_SCOPEVALID);
    TSpacResetFilters(&one, 1);
    EXPECT_FALSE(desc(one).status & PD_SCOPEVALID);
}

TEST(Environment, CopyAndRelease) {
    PropEnvironment env, copy;
    TSinitPropEnvironment(&env);
    // The text and the arrays come from the heap because TSfreePropEnvironment releases them.
    env.method = strdup("test");
    env.runtime = 2.5;
    env.flags = 8;
    env.dim = static_cast<Dimensionality *>(calloc(1, sizeof(Dimensionality)));
    env.dim->ndim = 2;
    env.dim->lowbounds = static_cast<double *>(calloc(2, sizeof(double)));
    env.dim->highbounds = static_cast<double *>(calloc(2, sizeof(double)));
    // The last of the two entries is set, so the check of the copy also shows that the array was
    // copied to its full length.
    env.dim->highbounds[1] = 9.0;
    ASSERT_EQ(TSdupPropEnvironment(&copy, &env), 1);
    // The source is released before the copy is read. A copy that shared any of its memory would
    // now point to freed storage.
    TSfreePropEnvironment(&env);
    EXPECT_EQ(env.method, nullptr);
    EXPECT_EQ(env.dim, nullptr);
    EXPECT_EQ(env.flags, 0u);
    EXPECT_STREQ(copy.method, "test");
    ASSERT_NE(copy.dim, nullptr);
    EXPECT_EQ(copy.dim->highbounds[1], 9.0);
    EXPECT_EQ(copy.runtime, 2.5);
    TSfreePropEnvironment(&copy);
}

}  // namespace
