// Object records, lists and linking: constructors, membership changes with their counters and
// cache drops, record growth with every reference kept, label numbering and reactions.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <vector>

#include "kvor.h"

namespace {

/* The property registry is started as the core start-up starts it. */
class RegistryEnvironment : public ::testing::Environment {
public:
    // GoogleTest runs this once before the first test, and a fatal failure here keeps the tests
    // from running, so no test meets an unfilled registry.
    void SetUp() override { ASSERT_TRUE(TSinitPropDatabase(&globcontrol.prop_db, propdata)); }
};
// The call registers the environment during static initialization, before the tests are run.
// GoogleTest takes ownership of the object, so nothing here deletes it.
const auto *registry_env = ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

// The slot number comes from the list's own access record and then indexes the object's values.
// The object must therefore be a member of ctl, and ctl must hold the property.
int labelOf(ChemobjP o, ControlP ctl, PropCode prop) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    EXPECT_TRUE(TSgetPropertyAccess(prop, ctl, nullptr, &pac));
    return o->pval[pac.slot].l;
}

// The result is a snapshot of addresses. It does not follow an atom that moves when its record
// grows, nor does it gain atoms added later, so tests take a new one or keep the updated pointer
// themselves.
std::vector<AtomP> atomsOf(EnsP ep) {
    std::vector<AtomP> v;
    for (ChemobjP o = ep->a.first; o; o = o->next) v.push_back((AtomP)o);
    return v;
}

/* Checks the chain of a list against n and its first/last ends. */
void expectChain(ControlP ctl) {
    unsigned long k = 0;
    ChemobjP prev = nullptr;
    for (ChemobjP o = ctl->first; o; o = o->next) {
        EXPECT_EQ(o->prev, prev);
        prev = o;
        ++k;
    }
    // After the walk prev is the last object reached, or null for an empty list, so an empty list
    // must have a null last and n equal to 0.
    EXPECT_EQ(prev, ctl->last);
    EXPECT_EQ(k, ctl->n);
}

/* Every reference the model keeps to atoms and bonds is consistent both ways. */
void expectConsistent(EnsP ep) {
    expectChain(&ep->a);
    expectChain(&ep->b);
    // The atom set must be complete before the bonds are walked, and the bond set before the
    // atoms' bond arrays are checked, since each check looks up addresses gathered earlier.
    std::set<ChemobjP> atoms, bonds;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        atoms.insert(o);
        EXPECT_EQ(o->control, &ep->a);
    }
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        bonds.insert(o);
        auto *bp = (BondP)o;
        for (int i = 0; i < bp->nbatoms; ++i) {
            AtomP ap = bp->atoms[i];
            // The address is looked up before the atom is read. A stale pointer left behind by a
            // moved atom therefore ends this helper here, before its bond array is touched.
            ASSERT_TRUE(atoms.count((ChemobjP)ap));
            bool back = false;
            for (int j = 0; j < ap->nabonds; ++j) back |= ap->bonds[j] == bp;
            EXPECT_TRUE(back);
        }
    }
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        auto *ap = (AtomP)o;
        EXPECT_LE(ap->nabonds, ap->nabonds_alloc);
        // This is the other direction: an atom may name only bonds that are still in the list.
        // Just the address is compared, so a bond already freed is reported without being read.
        for (int j = 0; j < ap->nabonds; ++j) EXPECT_TRUE(bonds.count((ChemobjP)ap->bonds[j]));
    }
    // The item array is an optional cache and may be null. When it exists, each of its array_alloc
    // entries must be a current atom, which catches an entry left at an old address.
    if (ep->a.array) {
        for (unsigned long i = 0; i < ep->a.array_alloc; ++i) EXPECT_TRUE(atoms.count(ep->a.array[i]));
    }
    for (ChemobjP o = ep->r.first; o; o = o->next) {
        auto *rp = (RingP)o;
        for (int i = 0; i < rp->natoms; ++i) EXPECT_TRUE(atoms.count((ChemobjP)rp->atoms[i]));
    }
}

}  // namespace

TEST(Constructors, CapacitiesFollowTheMinimums) {
    struct Case {
        ChemobjP obj;
        int got;
        int want;
    };
    // For an atom, -1 asks for the default room of 4 while 0 is taken literally. The other classes
    // use the larger of the request and their minimum: a pi system asked for 9 gets 10, one asked
    // for 11 keeps 11, and a ring asked for 0 gets 3.
    AtomP a1 = TScreateAtom(nullptr, -1), a0 = TScreateAtom(nullptr, 0);
    BondP b1 = TScreateBond(nullptr, 1);
    PiP p9 = TScreatePi(nullptr, 9), p11 = TScreatePi(nullptr, 11);
    GroupP g9 = TScreateGroup(nullptr, 9);
    RingP r0 = TScreateRing(nullptr, 0);
    SigmaP s0 = TScreateSigma(nullptr, 2);
    std::vector<Case> cases = {
        {(ChemobjP)a1, a1->nabonds_alloc, 4}, {(ChemobjP)a0, a0->nabonds_alloc, 0},
        {(ChemobjP)b1, b1->nbatoms_alloc, 2}, {(ChemobjP)p9, p9->natoms_alloc, 10},
        {(ChemobjP)p11, p11->natoms_alloc, 11}, {(ChemobjP)g9, g9->natoms_alloc, 10},
        {(ChemobjP)r0, r0->natoms_alloc, 3},   {(ChemobjP)s0, s0->natoms_alloc, 3},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.got, c.want);
        EXPECT_EQ(c.obj->pvslot_alloc, PVSLOT_CHUNK);
        TSfreeChemobj(c.obj);
    }
    EXPECT_EQ(TScreateAtom(nullptr, 70000), nullptr);  // beyond a 16-bit capacity
}

TEST(Constructors, NewEnsembleHoldsItselfAndTheBasicProperties) {
    EnsP ep = TScreateEns(nullptr, 1);
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(ep->control, &ep->e);
    EXPECT_EQ(ep->e.first, (ChemobjP)ep);
    EXPECT_EQ(ep->e.n, 1u);
    EXPECT_EQ(ep->a.n + ep->b.n + ep->m.n + ep->r.n, 0u);
    EXPECT_TRUE(ep->a.status.setup && ep->b.status.setup && ep->e.status.setup);
    // The molecule and ring lists start without being set up, yet M_LABEL is already found on the
    // molecule list in the loop below. The setup flag therefore says nothing about whether the
    // basic descriptors exist.
    EXPECT_FALSE(ep->m.status.setup || ep->r.status.setup);
    EXPECT_EQ(ep->a.bitsused & 1ul, 1ul);
    EXPECT_EQ(ep->globmodcount, 1u);
    EXPECT_STRNE(ep->handle, "");
    EXPECT_STREQ(TSctlTypeName(&ep->a), "Atom");
    EXPECT_STREQ(TSctlTypeName(nullptr), "none");
    for (auto [pid, ctl] : {std::pair<PropCode, ControlP>{A_TYPE, &ep->a}, {A_LABEL, &ep->a}, {B_TYPE, &ep->b},
                            {B_ORDER, &ep->b}, {B_LABEL, &ep->b}, {M_LABEL, &ep->m}}) {
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        ASSERT_TRUE(TSgetPropertyAccess(pid, ctl, nullptr, &pac)) << pid;
        EXPECT_TRUE(ctl->propdesc[pac.slot].status & PD_VALID);
        EXPECT_EQ(PD_GET_ORIGIN(&ctl->propdesc[pac.slot]), (unsigned)PROP_ORIGIN_EMPTY);
    }
    EXPECT_TRUE(TSdestroyEns(ep, nullptr));
}

TEST(Constructors, ReactionHoldsItselfAndDatasetStartsEmpty) {
    ReactionP rp = TScreateReaction(nullptr, 0);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->nens_alloc, 4);
    EXPECT_EQ(rp->r.first, (ChemobjP)rp);
    EXPECT_EQ(rp->r.n, 1u);
    EXPECT_EQ(rp->control, &rp->r);
    DatasetP dp = TScreateDataset(nullptr);
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(dp->q.n, 0u);
    // Unlike the reaction above, which is a member of its own list, the dataset only points to q
    // through control. It is not counted there, so q.n is the number of queued objects alone.
    EXPECT_EQ(dp->control, &dp->q);
    EXPECT_GE(dp->pvslot_alloc, PVSLOT_CHUNK);
    TSdestroyReaction(rp, nullptr, 0);
    TSdestroyDataset(dp, 1, nullptr);
}

class ListTest : public ::testing::Test {
protected:
    // If the atoms cannot be made, the fatal failure skips the test body, but TearDown still runs
    // and destroys the ensemble.
    void SetUp() override {
        ep = TScreateEns(nullptr, 0);
        ASSERT_TRUE(TSaddAtomChain(4, ep, nullptr));
    }
    void TearDown() override { TSdestroyEns(ep, nullptr); }
    EnsP ep = nullptr;
};

TEST_F(ListTest, AppendInsertUnlinkCountChangesAndDropCaches) {
    auto atoms = atomsOf(ep);
    ASSERT_EQ(atoms.size(), 4u);
    // The array is built first so that there is a cache to lose. The counters are read after it,
    // so that only the membership changes below show up in the differences.
    ASSERT_TRUE(TScreateControlItemArray(&ep->a, nullptr));
    unsigned long mc = ep->a.modcount, gmc = ep->globmodcount;

    // Re-appending the last object unlinks and appends: n unchanged, modcount +2.
    ASSERT_TRUE(TSappendControl(&ep->a, (ChemobjP)atoms[3], 0, nullptr));
    EXPECT_EQ(ep->a.n, 4u);
    EXPECT_EQ(ep->a.modcount, mc + 2);
    EXPECT_EQ(ep->globmodcount, gmc + 2);
    EXPECT_EQ(ep->a.array, nullptr);  // dropped by the append
    EXPECT_EQ(ep->a.last, (ChemobjP)atoms[3]);

    // Removing the last object keeps the item array; removing another drops it.
    ASSERT_TRUE(TScreateControlItemArray(&ep->a, nullptr));
    // The test hands this array to the list and does not free it. Unlinking must clear it even for
    // the last object, whereas the item array may stay because the remaining objects keep their
    // positions.
    ep->a.order_sym = (int *)malloc(4 * sizeof(int));
    TSunlinkChemobjFromControl(&ep->a, (ChemobjP)atoms[3]);
    EXPECT_NE(ep->a.array, nullptr);
    EXPECT_EQ(ep->a.order_sym, nullptr);
    EXPECT_EQ(atoms[3]->control, nullptr);
    EXPECT_EQ(atoms[3]->next, nullptr);
    // Taking out the first object shifts the position of those behind it, so an item array kept
    // here would give wrong objects for its indexes.
    TSunlinkChemobjFromControl(&ep->a, (ChemobjP)atoms[0]);
    EXPECT_EQ(ep->a.array, nullptr);
    EXPECT_EQ(ep->a.first, (ChemobjP)atoms[1]);
    expectChain(&ep->a);

    // Insert at 0 makes the object first; at or beyond n, last.
    ASSERT_TRUE(TSinsertControl(&ep->a, (ChemobjP)atoms[0], 0, nullptr));
    EXPECT_EQ(ep->a.first, (ChemobjP)atoms[0]);
    ASSERT_TRUE(TSinsertControl(&ep->a, (ChemobjP)atoms[3], 99, nullptr));
    EXPECT_EQ(ep->a.last, (ChemobjP)atoms[3]);
    ASSERT_TRUE(TSinsertControl(&ep->a, (ChemobjP)atoms[2], 1, nullptr));
    EXPECT_EQ(ep->a.first->next, (ChemobjP)atoms[2]);
    expectChain(&ep->a);
    EXPECT_EQ(atoms[2]->control, &ep->a);
    // A null list is accepted, and the object itself is still the return value.
    EXPECT_EQ(TSunlinkChemobjFromControl(nullptr, (ChemobjP)atoms[2]), (ChemobjP)atoms[2]);
}

TEST(Lists, DatasetMembershipAndRequeue) {
    DatasetP d1 = TScreateDataset(nullptr), d2 = TScreateDataset(nullptr);
    EnsP e1 = TScreateEns(nullptr, 0), e2 = TScreateEns(nullptr, 0);
    unsigned long g = e1->globmodcount;
    ASSERT_TRUE(TSappendControl(&d1->q, (ChemobjP)e1, 0, nullptr));
    ASSERT_TRUE(TSappendControl(&d1->q, (ChemobjP)e2, 0, nullptr));
    EXPECT_EQ(e1->q, &d1->q);
    EXPECT_EQ(e1->control, &e1->e);  // ordinary membership stays its own list
    EXPECT_EQ(e1->globmodcount, g);  // dataset lists are not the ensemble's own
    EXPECT_EQ(d1->q.n, 2u);

    unsigned long mc = d1->q.modcount;
    // The unchanged counter and e1 still being first show that requeueing into the present list
    // with -1 does not move the object to the end.
    EXPECT_TRUE(TSrequeueChemobj((ChemobjP)e1, &d1->q, -1, nullptr));  // already there: nothing
    EXPECT_EQ(d1->q.modcount, mc);
    EXPECT_EQ(d1->q.first, (ChemobjP)e1);

    // Requeueing through a member atom moves its ensemble.
    ASSERT_TRUE(TSaddAtomChain(1, e2, nullptr));
    EXPECT_TRUE(TSrequeueChemobj(e2->a.first, &d2->q, -1, nullptr));
    EXPECT_EQ(e2->q, &d2->q);
    EXPECT_EQ(d1->q.n, 1u);
    EXPECT_EQ(d2->q.first, (ChemobjP)e2);
    // Position 0 puts e2 ahead of e1, which stayed in d1 all along. The move also takes e2 out of
    // d2, whose count falls back to 0.
    EXPECT_TRUE(TSrequeueChemobj((ChemobjP)e2, &d1->q, 0, nullptr));
    EXPECT_EQ(d1->q.first, (ChemobjP)e2);
    EXPECT_EQ(d2->q.n, 0u);
    expectChain(&d1->q);

    // Objects that are no ensemble and belong to none are not moved.
    AtomP loose = TScreateAtom(nullptr, 0);
    mc = d1->q.modcount;
    // Both refusals return 0 and must leave the target list's counter alone, so a caller can tell
    // that nothing was changed.
    for (ChemobjP cp : {(ChemobjP)loose, (ChemobjP)d2}) EXPECT_EQ(TSrequeueChemobj(cp, &d1->q, -1, nullptr), 0);
    EXPECT_EQ(d1->q.modcount, mc);
    TSfreeChemobj((ChemobjP)loose);

    TSdestroyDataset(d1, 1, nullptr);  // destroys both queued ensembles
    TSdestroyDataset(d2, 1, nullptr);
}

TEST(Linking, AtomsAndMoleculesAreNumberedAfterTheHighestLabel) {
    EnsP ep = TScreateEns(nullptr, 0);
    ASSERT_TRUE(TSaddAtomChain(3, ep, nullptr));
    auto atoms = atomsOf(ep);
    EXPECT_EQ(labelOf((ChemobjP)atoms[0], &ep->a, A_LABEL), 1);
    EXPECT_EQ(labelOf((ChemobjP)atoms[2], &ep->a, A_LABEL), 3);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSgetPropertyAccess(A_LABEL, &ep->a, nullptr, &pac));
    // The value is written straight into the slot, past the functions that maintain the
    // descriptor's stored extremes. Without the reset below, the old maximum of 3 could be used
    // and the next atom be numbered 4 instead of 8.
    atoms[2]->pval[pac.slot].l = 7;
    TSzapMinMaxPropdesc(&ep->a.propdesc[pac.slot]);  // labels changed by hand: recompute
    ASSERT_TRUE(TSaddAtomChain(2, ep, nullptr));
    auto more = atomsOf(ep);
    EXPECT_EQ(labelOf((ChemobjP)more[3], &ep->a, A_LABEL), 8);
    EXPECT_EQ(labelOf((ChemobjP)more[4], &ep->a, A_LABEL), 9);

    ASSERT_TRUE(TSaddMoleculeChain(2, ep, nullptr));
    EXPECT_TRUE(ep->m.status.setup);
    // The record is filled again for the molecule list. A slot belongs to one property in one
    // list, so the A_LABEL slot must not be used on molecules.
    ASSERT_TRUE(TSgetPropertyAccess(M_LABEL, &ep->m, nullptr, &pac));
    // The two molecules had labels 1 and 2. Raising the second to 4 makes the next pair 5 and 6,
    // here without any reset of the descriptor's extremes in between.
    ep->m.last->pval[pac.slot].l = 4;
    ASSERT_TRUE(TSaddMoleculeChain(2, ep, nullptr));
    std::vector<int> labels;
    for (ChemobjP o = ep->m.first; o; o = o->next) labels.push_back(o->pval[pac.slot].l);
    EXPECT_EQ(labels, (std::vector<int>{1, 4, 5, 6}));
    // Same count and built: the records are kept.
    ChemobjP first = ep->m.first;
    ASSERT_TRUE(TScreateMoleculeChain(4, ep, nullptr));
    EXPECT_EQ(ep->m.first, first);
    // A different count replaces the chain instead of adding to it: 4 molecules become exactly 1.
    // Pointers to the earlier molecules must not be used after this.
    ASSERT_TRUE(TScreateMoleculeChain(1, ep, nullptr));
    EXPECT_EQ(ep->m.n, 1u);
    TSdestroyEns(ep, nullptr);
}

TEST(Linking, BondsBetweenAtomsAndExistingBondOrders) {
    EnsP ep = TScreateEns(nullptr, 0);
    ASSERT_TRUE(TSaddAtomChain(3, ep, nullptr));
    auto at = atomsOf(ep);
    AtomP a = at[0], b = at[1], c = at[2];
    PropAccess tpac, opac;
    // The call takes a varying number of access records and ends at the null pointer, which is
    // cast so that it has the same type as the records before it.
    TSinitPacs(nullptr, &tpac, &opac, (PropAccessP) nullptr);
    // An atom cannot be bonded to itself; the call returns null and leaves no bond behind, as the
    // first bond below still gets label 1.
    EXPECT_EQ(TSaddBond(&a, &a, BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr), nullptr);
    // The atoms are passed by the address of the caller's pointers, because a record that grows
    // may move and the new address is written back. An order of 0 gives a new bond the order 1.
    BondP ab = TSaddBond(&a, &b, BTYPE_NORMAL, 0, 0, nullptr, &tpac, &opac);
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->pval[tpac.slot].l, BTYPE_NORMAL);
    EXPECT_EQ(ab->pval[opac.slot].l, 1);
    EXPECT_EQ(labelOf((ChemobjP)ab, &ep->b, B_LABEL), 1);
    // Order -1 on an existing normal bond raises its order; no new bond.
    EXPECT_EQ(TSaddBond(&b, &a, BTYPE_NORMAL, -1, 0, nullptr, &tpac, &opac), ab);
    EXPECT_EQ(ab->pval[opac.slot].l, 2);
    EXPECT_EQ(ep->b.n, 1u);
    BondP bc = TSaddBond(&b, &c, BTYPE_NORMAL, 3, 0, nullptr, &tpac, &opac);
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(bc->pval[opac.slot].l, 3);
    EXPECT_EQ(labelOf((ChemobjP)bc, &ep->b, B_LABEL), 2);
    // A link bond with types to delete removes the normal bonds afterwards.
    BondP link = TSaddBond(&a, &c, BTYPE_JUST_LINK, 0, BTYPE_NORMAL, nullptr, &tpac, &opac);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(ep->b.n, 1u);
    // A new bond of a type to delete is deleted with the others and not handed back.
    EXPECT_EQ(TSaddBond(&a, &b, BTYPE_NORMAL, 1, BTYPE_NORMAL | BTYPE_JUST_LINK, nullptr, &tpac, &opac), nullptr);
    EXPECT_EQ(ep->b.n, 0u);
    expectConsistent(ep);
    TSdestroyEns(ep, nullptr);
}

// A centre grown far past its initial room: every bond, ring, item-array, list and caller
// reference must follow each move (run under the address sanitizer).
TEST(Linking, GrowthKeepsEveryReference) {
    // An atom of a chain has room for 4 bonds, so 6 ligands force at least one growth and 100
    // carry the centre far beyond its first room.
    for (int ligands : {6, 100}) {
        EnsP ep = TScreateEns(nullptr, 0);
        ASSERT_TRUE(TSaddAtomChain(ligands + 2, ep, nullptr));
        auto at = atomsOf(ep);
        AtomP centre = at[1];
        // Linking bonds does not change which atoms are in the list, so this array survives the
        // loop below. Its entry 1 must be rewritten in place each time the centre moves.
        ASSERT_TRUE(TScreateControlItemArray(&ep->a, nullptr));
        // A ring and a sigma system that hold the centre.
        RingP ring = TSlinkRing(3, ep, nullptr);
        ASSERT_NE(ring, nullptr);
        ring->atoms[0] = at[0];
        ring->atoms[1] = centre;
        ring->atoms[2] = at[2];
        ControlP sig = TSfindTypedControl("sigmasys", ep, 1, nullptr);
        ASSERT_NE(sig, nullptr);
        // The generic link takes the class's create function and its clean-up function. The lambda
        // only adapts the return type, since TScreateSigma returns a SigmaP and the link needs a
        // ChemobjP.
        auto *sigma = (SigmaP)TSlinkChemobj(2, ep, nullptr, sig, S_LABEL, INVAL_SIGMA,
                                            [](ErrorFuncP e, int n) { return (ChemobjP)TScreateSigma(e, n); },
                                            TSdestroySigma);
        ASSERT_NE(sigma, nullptr);
        sigma->atoms[0] = centre;
        sigma->atoms[1] = at[0];
        ControlP sph = TSfindTypedControl("sphere", ep, 1, nullptr);
        auto *sphere = (SphereP)TSallocateChemobj(sizeof(kvor_sphere), nullptr);
        sphere->atom = centre;
        ASSERT_TRUE(TSappendControl(sph, (ChemobjP)sphere, 0, nullptr));

        AtomP before = centre;
        for (int i = 0; i < ligands; ++i) {
            // The index runs from 2 to ligands + 1, for example 2 to 7 of 8 atoms, so each ligand
            // is used once. With a single bond a ligand stays within its room, which is why its
            // pointer in at remains usable while the centre's does not.
            AtomP other = at[(size_t)(i + 2) % at.size()];
            if (other == centre) other = at[0];
            AtomP pair[2] = {centre, other};
            BondP bp = TSlinkBond(ep, nullptr, nullptr, 2, pair);
            ASSERT_NE(bp, nullptr);
            // The link may have moved the centre and then has its new address in pair. Going on
            // with the old pointer would read a released record in the next round.
            centre = pair[0];
            ASSERT_EQ(bp->atoms[0], centre);
        }
        EXPECT_NE(centre, before);  // it moved
        EXPECT_EQ(centre->nabonds, ligands);
        EXPECT_EQ(ring->atoms[1], centre);
        EXPECT_EQ(sigma->atoms[0], centre);
        EXPECT_EQ(sphere->atom, centre);
        EXPECT_EQ(ep->a.array[1], (ChemobjP)centre);
        EXPECT_EQ(ep->a.first->next, (ChemobjP)centre);
        EXPECT_EQ(centre->control, &ep->a);
        expectConsistent(ep);
        TSdestroyEns(ep, nullptr);
    }
}

TEST(Linking, AtomListedTwiceInABondIsFollowedWhenItGrows) {
    EnsP ep = TScreateEns(nullptr, 0);
    ASSERT_TRUE(TSaddAtomChain(2, ep, nullptr));
    auto at = atomsOf(ep);
    for (int i = 0; i < 3; ++i) {  // 3 of the 4 bond entries of the first atom used
        // TSlinkBond makes a new bond on each call, even between the same two atoms, where
        // TSaddBond would look for an existing one. That is how the entries are filled with only
        // two atoms.
        AtomP pair[2] = {at[0], at[1]};
        ASSERT_NE(TSlinkBond(ep, nullptr, nullptr, 2, pair), nullptr);
        at = {pair[0], pair[1]};
    }
    // The first entry takes the fourth place and the third entry needs a fifth. The atom thus
    // moves after three[0] and the bond's first entry were already set, and both have to be
    // corrected afterwards.
    AtomP three[3] = {at[0], at[1], at[0]};  // the second entry of at[0] makes it grow
    BondP bp = TSlinkBond(ep, nullptr, nullptr, 3, three);
    ASSERT_NE(bp, nullptr);
    EXPECT_NE(three[0], at[0]);
    EXPECT_EQ(three[2], three[0]);
    EXPECT_EQ(bp->atoms[0], three[0]);
    EXPECT_EQ(bp->atoms[2], three[0]);
    expectConsistent(ep);
    TSdestroyEns(ep, nullptr);
}

TEST(Linking, AddBondUpdatesTheCallersSlotsWhenAtomsMove) {
    EnsP ep = TScreateEns(nullptr, 0);
    ASSERT_TRUE(TSaddAtomChain(7, ep, nullptr));
    auto at = atomsOf(ep);
    AtomP centre = at[0];
    AtomP first = centre;
    for (int i = 1; i <= 6; ++i) {
        AtomP other = at[(size_t)i];
        // The same variable is passed each time and updated by the call, so no re-reading is
        // needed here. The fifth bond exceeds the room of 4 and makes the centre move.
        ASSERT_NE(TSaddBond(&centre, &other, BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr), nullptr);
    }
    EXPECT_NE(centre, first);
    EXPECT_EQ(ep->a.first, (ChemobjP)centre);
    EXPECT_EQ(centre->nabonds, 6);
    expectConsistent(ep);
    // A bond grown past two atoms keeps its atoms' references.
    BondP bp = centre->bonds[0];
    // Adding an atom may move the bond record, so only the returned pointer is used from here on.
    // The centre's own entry must already name the new record.
    BondP grown = TSaddAtomToBond(bp, at[6] == centre ? at[5] : at[6], nullptr, 0);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->nbatoms, 3);
    EXPECT_EQ(centre->bonds[0], grown);
    TSdestroyEns(ep, nullptr);
}

// The first atom grows, then the second cannot (its bond array is at the 16-bit limit): the
// bond is abandoned, and the caller's first slot holds the first atom's new, valid address.
TEST(Linking, AddBondFailingAfterOneAtomGrewStillUpdatesTheCallersSlots) {
    EnsP ep = TScreateEns(nullptr, 0);
    // With no room at all, small has to grow for its very first bond, while full already has the
    // largest capacity that 16 bits can express, 65535.
    AtomP small = TScreateAtom(nullptr, 0), full = TScreateAtom(nullptr, 0xffff);
    ASSERT_TRUE(small && full);
    ASSERT_TRUE(TSlinkAtom(small, ep, 0, nullptr));
    ASSERT_TRUE(TSlinkAtom(full, ep, 0, nullptr));
    full->nabonds = full->nabonds_alloc;  // no room left and none to be had
    AtomP a1 = small, a2 = full;
    EXPECT_EQ(TSaddBond(&a1, &a2, BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr), nullptr);
    // The count was raised without any bond behind it. It must be back at 0 before the consistency
    // check and the destruction, which would otherwise take the empty entries for bonds.
    full->nabonds = 0;
    EXPECT_NE(a1, small);
    EXPECT_EQ(a2, full);
    EXPECT_EQ(ep->a.first, (ChemobjP)a1);
    // Abandoning the bond also takes back the entry made in the first atom. It keeps its larger
    // room and new address but names no bond.
    EXPECT_EQ(a1->nabonds, 0);
    EXPECT_EQ(ep->b.n, 0u);
    expectConsistent(ep);
    TSdestroyEns(ep, nullptr);
}

TEST(Linking, ReactionMembershipGrowsWithoutMovingTheReaction) {
    ReactionP rp = TScreateReaction(nullptr, 0);
    ASSERT_NE(rp, nullptr);
    std::vector<EnsP> members;
    // Twelve members exceed the initial room of 4, so the member array has to grow. The reaction
    // record itself must stay put, because each member's R points at the list r inside it.
    for (int i = 0; i < 12; ++i) {
        EnsP ep = TScreateEns(nullptr, 0);
        ASSERT_TRUE(TSlinkEnsToReaction(ep, &rp->r, nullptr));
        members.push_back(ep);
    }
    EXPECT_TRUE(TSlinkEnsToReaction(members[0], &rp->r, nullptr));  // already in: no change
    DatasetP dp = TScreateDataset(nullptr);
    for (ControlP notReaction : {&dp->q, &members[1]->a})  // lists of no reaction: refused
        EXPECT_EQ(TSlinkEnsToReaction(members[0], notReaction, nullptr), 0);
    TSdestroyDataset(dp, 1, nullptr);
    EXPECT_EQ(members[0]->R, &rp->r);
    EXPECT_EQ(rp->nens, 12);
    EXPECT_GE(rp->nens_alloc, 12);
    EXPECT_EQ(rp->control, &rp->r);
    EXPECT_EQ(rp->r.first, (ChemobjP)rp);
    EXPECT_STRNE(rp->handle, "");
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(rp->ens[i], members[(size_t)i]);
        EXPECT_EQ(members[(size_t)i]->R, &rp->r);
    }
    // An explicit request gives exactly the asked room of 40 and returns the same address, for the
    // same reason.
    EXPECT_EQ(TSenlargeReaction(rp, 40, nullptr), rp);
    EXPECT_EQ(rp->nens_alloc, 40);
    TSdestroyReaction(rp, nullptr, 0);
}

TEST(Lists, ValueArenasGrowWithZeroes) {
    EnsP ep = TScreateEns(nullptr, 0);
    ASSERT_TRUE(TSaddAtomChain(2, ep, nullptr));
    // Growth has to reach both sides: the list's descriptors and the values of each atom in it.
    // With 45 slots, index 44 is the last one, and it must read as zero.
    ASSERT_TRUE(TSenlargeControlPropertyArena(&ep->a, 45, nullptr));
    EXPECT_GE(ep->a.status.pvslot_alloc, 45u);
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        ASSERT_GE(o->pvslot_alloc, 45);
        EXPECT_EQ(o->pval[44].l, 0);
        EXPECT_EQ(o->ok[44], 0);
    }
    PropValue v = pv_null;
    ASSERT_TRUE(TSresizePropArray(&v, 33, P_BVEC, nullptr));
    EXPECT_EQ(v.bv.size, 33u);
    EXPECT_EQ(v.bv.elements[1], 0u);  // two words
    ASSERT_TRUE(TSresizePropArray(&v, 0, P_BVEC, nullptr));
    EXPECT_EQ(v.bv.elements, nullptr);
    // A string vector made shorter releases the texts it drops (the leak checker sees any left).
    ASSERT_TRUE(TSresizePropArray(&v, 3, P_ZVEC, nullptr));
    // Each text is allocated separately because the vector owns its strings. Shrinking from 3 to 1
    // drops two of them, and growing to 2 again must show a null entry, not a pointer to a
    // released text.
    for (int i = 0; i < 3; ++i) v.zv.elements[i] = strdup("text");
    ASSERT_TRUE(TSresizePropArray(&v, 1, P_ZVEC, nullptr));
    EXPECT_STREQ(v.zv.elements[0], "text");
    ASSERT_TRUE(TSresizePropArray(&v, 2, P_ZVEC, nullptr));
    EXPECT_EQ(v.zv.elements[1], nullptr);
    TSfreePropValue(&v, P_ZVEC, nullptr);
    TSdestroyEns(ep, nullptr);
}

TEST(Lists, EnsemblePropertyIsStoredValidFromFileWithItsExtremes) {
    EnsP ep = TScreateEns(nullptr, 0);
    PropValue v = pv_null;
    v.l = 3;
    PropAccess pac;
    ASSERT_TRUE(TSensProp(E_NMOLECULES, ep, &v, nullptr, &pac));
    EXPECT_EQ(pac.ctl, &ep->e);
    EXPECT_EQ(ep->pval[pac.slot].l, 3);
    PropDescP pd = &ep->e.propdesc[pac.slot];
    EXPECT_TRUE(pd->status & PD_VALID);
    EXPECT_EQ(PD_GET_ORIGIN(pd), (unsigned)PROP_ORIGIN_FILE);
    // The list e holds just this one ensemble, so a single stored value is minimum and maximum at
    // once and both can be marked valid.
    EXPECT_TRUE((pd->status & PD_MAXVALID) && (pd->status & PD_MINVALID));
    EXPECT_EQ(pd->maxv.l, 3);
    EXPECT_EQ(TSensProp(B_LABEL, ep, &v, nullptr, nullptr), 0);  // not an ensemble property
    EXPECT_EQ(TSensProp(E_NMOLECULES, nullptr, &v, nullptr, nullptr), 0);
    TSdestroyEns(ep, nullptr);
}

TEST(Lists, AtomTablePropertiesComeFromTheElementTable) {
    EnsP ep = TScreateEns(nullptr, 0);
    ASSERT_TRUE(TSaddAtomChain(1, ep, nullptr));
    auto *ap = (AtomP)ep->a.first;
    EXPECT_EQ(TSinitAtomTableProps(ap, nullptr), 1);  // no A_ELEMENT attached: nothing to do
    PropAccess el, fe, wt, col;
    TSinitPacs(nullptr, &el, &fe, &wt, &col, (PropAccessP) nullptr);
    ASSERT_TRUE(TSattachProp(A_ELEMENT, ep, 1, nullptr, &el));
    ASSERT_TRUE(TSattachProp(A_FREE_ELECTRONS, ep, 1, nullptr, &fe));
    ASSERT_TRUE(TSattachProp(A_WEIGHT, ep, 1, nullptr, &wt));
    // The element table is indexed from 0, so atomic number 8 is found in entry 7.
    ap->pval[el.slot].l = 8;  // oxygen
    ASSERT_EQ(TSinitAtomTableProps(ap, nullptr), 1);
    EXPECT_EQ(ap->pval[fe.slot].l, eldata[7].shelle);
    EXPECT_DOUBLE_EQ(ap->pval[wt.slot].d, eldata[7].wght);
    TSdestroyEns(ep, nullptr);
}

namespace {
// The clean-up is passed as a plain function and can carry no state of its own, so it leaves its
// arguments in these variables for the test to read.
EnsP cleanedEns = nullptr;
unsigned cleanedMask = 0;
int recordCleanup(EnsP ep, unsigned mask, ErrorFuncP) {
    cleanedEns = ep;
    cleanedMask = mask;
    return 1;
}
}  // namespace

TEST(Linking, FailedObjectLinkRunsTheClassCleanUp) {
    EnsP ep = TScreateEns(nullptr, 0);
    ChemobjP cp = TSlinkChemobj(3, ep, nullptr, &ep->r, R_LABEL, INVAL_RING,
                                [](ErrorFuncP, int) -> ChemobjP { return nullptr; }, recordCleanup);
    EXPECT_EQ(cp, nullptr);
    EXPECT_EQ(cleanedEns, ep);
    EXPECT_EQ(cleanedMask, INVAL_RING);
    // Rings are numbered 1, 2, ... and hold the asked atom count.
    RingP r1 = TSlinkRing(5, ep, nullptr), r2 = TSlinkRing(6, ep, nullptr);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->natoms, 5);
    EXPECT_EQ(r2->natoms, 6);
    EXPECT_EQ(labelOf((ChemobjP)r1, &ep->r, R_LABEL), 1);
    EXPECT_EQ(labelOf((ChemobjP)r2, &ep->r, R_LABEL), 2);
    TSdestroyEns(ep, nullptr);
}

// A file list belongs to its file record, not to an ensemble: membership changes count on the
// list alone and leave the (smaller) owner record untouched.
// A reaction is the member of its own list r through its control field: it has no R of an
// ensemble to be read or written.
TEST(Lists, ReactionLeavesAndReentersItsOwnList) {
    ReactionP rp = TScreateReaction(nullptr, 0);
    ASSERT_NE(rp, nullptr);
    // The list to leave is found through control, and for a reaction that is its own r. The steps
    // below take its count from 1 to 0 and back to 1, with control following each time.
    EXPECT_EQ(TSdeterminedListToUnlinkFrom(&rp->r, (ChemobjP)rp), &rp->r);
    TSunlinkChemobjFromControl(&rp->r, (ChemobjP)rp);
    EXPECT_EQ(rp->r.n, 0u);
    EXPECT_EQ(rp->control, nullptr);
    ASSERT_TRUE(TSappendControl(&rp->r, (ChemobjP)rp, 0, nullptr));
    EXPECT_EQ(rp->r.first, (ChemobjP)rp);
    EXPECT_EQ(rp->r.n, 1u);
    EXPECT_EQ(rp->control, &rp->r);
    TSdestroyReaction(rp, nullptr, 0);
}

TEST(Lists, FileListOwnerIsNoEnsemble) {
    // The owner is only as large as the common object header, so treating it as an ensemble and
    // raising a counter there would write past its end.
    ChemobjP owner = TSallocateChemobj(sizeof(chemobj), nullptr);
    ChemobjP member = TSallocateChemobj(sizeof(chemobj), nullptr);
    Control files;
    ASSERT_TRUE(TSinitControl(&files, "file", owner, nullptr));
    ASSERT_TRUE(TSappendControl(&files, member, 0, nullptr));
    // A single append gives 2, because a list starts with a count of 1.
    EXPECT_EQ(files.modcount, 2u);
    EXPECT_EQ(member->control, &files);
    TSunlinkChemobjFromControl(&files, member);
    EXPECT_EQ(files.modcount, 3u);
    // This releases what the list holds but not the list itself, which lives on the stack. The
    // member was unlinked before and still belongs to the test, so it is freed separately.
    TSfreeControlFields(&files);
    TSfreeChemobj(member);
    TSfreeChemobj(owner);
}

TEST(Lists, ObjectOfAnotherListEntersWithoutItsValues) {
    EnsP e1 = TScreateEns(nullptr, 0), e2 = TScreateEns(nullptr, 0);
    ASSERT_TRUE(TSaddAtomChain(2, e1, nullptr));
    ChemobjP moved = e1->a.last;
    // The notice on standard output is part of the expected result, so it is captured and compared
    // as a whole.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(TSaddDefaultProperties(&e2->a, moved, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "prop shift in list linking nyi\n");
    EXPECT_EQ(e1->a.n, 1u);  // it left its old list
    // The step before only takes the object out of its old list and prepares it for the new one.
    // Joining the new list needs this separate append.
    ASSERT_TRUE(TSappendControl(&e2->a, moved, 0, nullptr));
    EXPECT_EQ(moved->control, &e2->a);
    expectChain(&e1->a);
    expectChain(&e2->a);
    TSdestroyEns(e1, nullptr);
    TSdestroyEns(e2, nullptr);
}

TEST(Lists, ItemArrayFollowsListOrderAndDescriptorsNeverShrink) {
    EnsP ep = TScreateEns(nullptr, 0);
    ASSERT_TRUE(TSaddAtomChain(3, ep, nullptr));
    auto at = atomsOf(ep);
    ASSERT_TRUE(TSinsertControl(&ep->a, (ChemobjP)at[2], 0, nullptr));
    // The array is built after the insert, since a membership change may drop it. The order is now
    // 2 0 1, so entry 0 is the atom that was last.
    ASSERT_TRUE(TScreateControlItemArray(&ep->a, nullptr));
    ASSERT_EQ(ep->a.array_alloc, 3u);
    EXPECT_EQ(ep->a.array[0], (ChemobjP)at[2]);
    EXPECT_EQ(ep->a.array[1], (ChemobjP)at[0]);
    ASSERT_TRUE(TSdestroyControlItemArray(&ep->a));
    EXPECT_EQ(ep->a.array, nullptr);
    unsigned have = ep->a.status.pvslot_alloc;
    EXPECT_EQ(TSenlargePropdescVector(&ep->a, 5, nullptr), ep->a.propdesc);
    EXPECT_EQ(ep->a.status.pvslot_alloc, have);
    TSdestroyEns(ep, nullptr);
}

TEST(Lists, IntegerComparisonsSortValuesOfAnyMagnitude) {
    // The extremes rule out comparing by subtraction: INT_MIN - 7 does not fit in an int, and an
    // overflowing difference could have the wrong sign.
    std::vector<int> v = {INT_MAX, -1, INT_MIN, 0, 7};
    qsort(v.data(), v.size(), sizeof(int), TSqsortCompareInt);
    EXPECT_EQ(v, (std::vector<int>{INT_MIN, -1, 0, 7, INT_MAX}));
    qsort(v.data(), v.size(), sizeof(int), TSqsortCompareIntInverse);
    EXPECT_EQ(v, (std::vector<int>{INT_MAX, 7, 0, -1, INT_MIN}));
}

// Access records whose slot lies beyond the list's descriptors or the object's values are
// refused without touching memory outside them.
TEST(Lists, AccessRecordsOutsideTheSlotsAreRefused) {
    EnsP ep = TScreateEns(nullptr, 0);
    ASSERT_TRUE(TSaddAtomChain(1, ep, nullptr));
    PropAccess xyz;
    TSinitPac(&xyz, nullptr);
    ASSERT_TRUE(TSattachProp(A_XYZ, ep, 1, nullptr, &xyz));
    ChemobjP atom = ep->a.first;
    // This atom is never linked, so the enlargement of the list below does not reach it. Slot
    // PVSLOT_CHUNK + 5 then lies inside the list's descriptors but outside this object's values,
    // which tests the second limit on its own.
    ChemobjP bare = TSallocateChemobj(sizeof(kvor_atom), nullptr);  // PVSLOT_CHUNK values
    ASSERT_TRUE(TSenlargeControlPropertyArena(&ep->a, PVSLOT_CHUNK + 10, nullptr));
    PropValue v = pv_null;
    struct Case {
        ChemobjP obj;
        int slot;
    } cases[] = {{atom, (int)ep->a.status.pvslot_alloc}, {atom, 1 << 20}, {atom, -1}, {bare, PVSLOT_CHUNK + 5}};
    for (const Case &c : cases) {
        // Starting from a copy of a good record leaves the slot as the only thing wrong, so a
        // refusal can come from nothing else.
        PropAccess bad = xyz;
        bad.slot = c.slot;
        EXPECT_EQ(TSreplaceValue(&bad, c.obj, &v, 0), 0) << c.slot;
        EXPECT_EQ(TSresizePac(&bad, c.obj, 3), 0) << c.slot;
        // These two calls take no object and can only check the slot against the list. For the
        // unlinked atom that slot is within the list, so no refusal is expected there.
        if (c.obj == atom) {
            EXPECT_EQ(TSassignLastObjectMaximumValue(&bad), 0) << c.slot;
            EXPECT_EQ(TSgetIntPropArray(&bad, 1, nullptr), nullptr) << c.slot;
        }
    }
    TSfreeChemobj(bare);
    TSdestroyEns(ep, nullptr);
}
