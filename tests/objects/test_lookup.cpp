/* Object lookup on hand-built structures: positions, free slots, the lists of an ensemble,
 * neighbours and bond spheres, labels, molecules, scratch bits and fields. */
#include <gtest/gtest.h>

#include <cstdarg>
#include <vector>

#include "kvor.h"
#include "molbuild.h"

namespace {

/* An error sink that records the codes reported to it. */
struct Recorder {
    // The sink has to stay the first member. The reporting code hands back just the address of the
    // sink, and report casts that address to a Recorder, which works because both begin at the
    // same place. A member put in front of it would make codes.push_back write to the wrong
    // memory.
    ErrorFunc sink{&Recorder::report, ABORT_ABORT, OUTPUT_NOTHING};
    std::vector<int> codes;
    // Stores the number of the reported row and returns 0. The variable arguments are left unread,
    // so tests compare codes and not message texts.
    static int report(ErrorFuncP s, ErrorTxtP row, va_list) {
        reinterpret_cast<Recorder *>(s)->codes.push_back(row->num);
        return 0;
    }
};

// Returns a filled access for a property of one list. The check is EXPECT and not ASSERT, because
// a fatal assertion needs a function that returns void. After a failure the test therefore goes on
// with whatever the access holds, and errors that follow may be mere consequences of it.
PropAccess access(PropCode pid, ControlP ctl) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    EXPECT_TRUE(TSgetPropertyAccess(pid, ctl, nullptr, &pac));
    return pac;
}

// Writes the type straight into the value slot of one bond and leaves the property status as it
// is. The access must come from the bond list of the same ensemble, since the slot number is an
// index into that list's value vectors.
void setBondType(BondP bp, const PropAccess &tpac, int type) { bp->pval[tpac.slot].l = type; }

/* Marks a derived list as built with its label property valid, as the list's builder leaves it. */
void markBuilt(ControlP ctl, PropCode label) {
    // The flag is set before the access is requested, so the label request already meets a list
    // that counts as built. The status call then declares the labels valid. The order matters to
    // callers such as the sigma test, which fill the list by hand and want their own objects
    // found.
    ctl->status.setup = 1;
    PropAccess pac = access(label, ctl);
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_COMPUTED, -1);
}

/* Attaches a property (filled with its default) and marks it valid, as a computation would;
 * the caller stores the values. False when the registry does not know the property. */
bool attachValid(EnsP ep, PropCode pid, PropAccess *pac) {
    // The access is initialised even when the function returns false. The definition is asked for
    // first, and the short circuit keeps TSattachProp from being tried with a property the
    // registry cannot supply.
    TSinitPac(pac, nullptr);
    if (!TSgetPropDefinition(pid, 1) || !TSattachProp(pid, ep, 1, nullptr, pac)) return false;
    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_COMPUTED, -1);
    return true;
}

// GTEST_SKIP returns from the function it stands in, so the macro belongs directly in a TEST body;
// in a helper it would leave just the helper. The cast lets a string literal such as "A_LABEL%" be
// passed as well as a named code, and #pid prints the argument as written. The do/while wrapper
// makes it one statement that takes a semicolon.
#define NEED_DEFINITION(pid)                                                   \
    do {                                                                       \
        if (!TSgetPropDefinition((PropCode)(pid), 1))                          \
            GTEST_SKIP() << "property definition " << #pid << " not registered"; \
    } while (0)

/* Topological distances (bonds on the shortest path; -1 unreachable) from the peer toolkit's
 * distance matrix, atoms and bonds in the order of the SMILES given with each structure. */
const std::vector<std::vector<int>> kBenzeneDist = {
    {0, 1, 2, 3, 2, 1}, {1, 0, 1, 2, 3, 2}, {2, 1, 0, 1, 2, 3},
    {3, 2, 1, 0, 1, 2}, {2, 3, 2, 1, 0, 1}, {1, 2, 3, 2, 1, 0}};
// Row i holds the distances from atom i, and the table is symmetric. The fusion atoms 3 and 8 can
// be told by their three entries of 1: row 3 has them at 2, 4 and 8, row 8 at 3, 7 and 9. The
// longest distance is 5, for instance from atom 0 to atom 5.
const std::vector<std::vector<int>> kNaphthaleneDist = {
    {0, 1, 2, 3, 4, 5, 4, 3, 2, 1}, {1, 0, 1, 2, 3, 4, 5, 4, 3, 2}, {2, 1, 0, 1, 2, 3, 4, 3, 2, 3},
    {3, 2, 1, 0, 1, 2, 3, 2, 1, 2}, {4, 3, 2, 1, 0, 1, 2, 3, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2, 3, 4},
    {4, 5, 4, 3, 2, 1, 0, 1, 2, 3}, {3, 4, 3, 2, 3, 2, 1, 0, 1, 2}, {2, 3, 2, 1, 2, 3, 2, 1, 0, 1},
    {1, 2, 3, 2, 3, 4, 3, 2, 1, 0}};
// The fifth atom has no bonds, so its row and column are -1 except for its own 0. Code that counts
// reachable atoms must test for values above 0, which leaves out both the start atom and the
// unconnected one.
const std::vector<std::vector<int>> kSodiumAcetateDist = {
    {0, 1, 2, 2, -1}, {1, 0, 1, 1, -1}, {2, 1, 0, 2, -1}, {2, 1, 2, 0, -1}, {-1, -1, -1, -1, 0}};

// Bonds and distances are held by address, so nothing is copied, and the table can be set up
// before the vectors it points to are filled. They are read only when a test runs.
struct SphereCase {
    const char *name;
    int natoms;
    const std::vector<std::pair<int, int>> *bonds;
    const std::vector<std::vector<int>> *dist;
};

// One plain ring, one fused system with branching atoms, and one structure in two unconnected
// parts. A new entry needs a distance table in the same atom order as its bond list.
const SphereCase kSphereCases[] = {
    {"benzene", 6, &kBenzeneBonds, &kBenzeneDist},
    {"naphthalene", 10, &kNaphthaleneBonds, &kNaphthaleneDist},
    {"sodium acetate", 5, &kSodiumAcetateBonds, &kSodiumAcetateDist},
};

}  // namespace

/* ---- Positions ---- */

TEST(LookupPositions, WalkAndItemArrayAgreeAndRejectOutsidePositions) {
    // The single atom of the second structure serves as an object that exists but is not in the
    // benzene list, a different case from a null object.
    Structure benzene(6, kBenzeneBonds);
    Structure other(1, {});
    ControlP atoms = &benzene.ens->a;
    // Both passes ask the same questions. The array is created at the end of the first one, so the
    // first pass finds objects by walking the list and the second has the array to use. The
    // results, including those for positions 6 and -1, must not depend on that.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass ? "item array" : "walk");
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(TSfindControlObject(atoms, (ChemobjP)benzene.atoms[i]), i);
            EXPECT_EQ(TSfindListObject(atoms, i), (ChemobjP)benzene.atoms[i]);
        }
        EXPECT_EQ(TSfindListObject(atoms, 6), nullptr);
        EXPECT_EQ(TSfindListObject(atoms, -1), nullptr);
        EXPECT_EQ(TSfindControlObject(atoms, (ChemobjP)other.atoms[0]), -1);
        EXPECT_EQ(TSfindControlObject(atoms, nullptr), -1);
        // In the second pass this call meets a list that already has an array. It must succeed
        // again and still report room for exactly six entries.
        ASSERT_TRUE(TScreateControlItemArray(atoms, nullptr));
        EXPECT_EQ(atoms->array_alloc, 6u);
    }
    EXPECT_EQ(TSfindListObject(nullptr, 0), nullptr);
    EXPECT_EQ(TSfindControlObject(nullptr, (ChemobjP)benzene.atoms[0]), -1);
    /* The ensemble's own list holds the ensemble alone. */
    EXPECT_EQ(TSfindListObject(&benzene.ens->e, 0), (ChemobjP)benzene.ens);
    EXPECT_EQ(TSfindListObject(&benzene.ens->e, 1), nullptr);
}

// The array was made for six atoms and stays in place when the last one is unlinked, so its sixth
// entry no longer stands for a member. A lookup has to go by the current list length: position 4
// is still answered, position 5 gives null until the atom is appended again.
TEST(LookupPositions, ItemArrayKeptAfterRemovingTheLastObjectIsNotReadPastTheList) {
    Structure benzene(6, kBenzeneBonds);
    ControlP atoms = &benzene.ens->a;
    ASSERT_TRUE(TScreateControlItemArray(atoms, nullptr));
    ChemobjP last = atoms->last;
    TSunlinkChemobjFromControl(atoms, last);
    ASSERT_NE(atoms->array, nullptr);  /* the array survives the removal of the last object */
    EXPECT_EQ(TSfindListObject(atoms, 4), (ChemobjP)benzene.atoms[4]);
    EXPECT_EQ(TSfindListObject(atoms, 5), nullptr);
    ASSERT_TRUE(TSappendControl(atoms, last, 0, nullptr));
    EXPECT_EQ(TSfindListObject(atoms, 5), last);
}

/* ---- Free property slots ---- */

namespace {

/* A stand-alone list of the ring class whose descriptors are marked used as asked. */
struct SlotList {
    // The dummy definition lives inside the same object as the list that refers to it. It is
    // enough to mark a descriptor as used, because the slot search is expected to look at whether
    // ref is set.
    control ctl{};
    pstatic dummy{};
    explicit SlotList(std::initializer_list<int> used) {
        EXPECT_TRUE(TSinitControl(&ctl, "rings", nullptr, nullptr));
        for (int s : used) ctl.propdesc[s].ref = &dummy;
    }
    ~SlotList() {
        // The references point at the dummy member, not at a registered definition, so they are
        // cleared before the list's fields are freed. Otherwise the clean-up would meet
        // descriptors that claim a property which was never attached.
        for (unsigned i = 0; i < ctl.status.pvslot_alloc; ++i) ctl.propdesc[i].ref = nullptr;
        TSfreeControlFields(&ctl);
    }
};

}  // namespace

TEST(LookupSlots, FreeSlotRunsInsideTheDescriptorVector) {
    struct Case {
        std::initializer_list<int> used;
        int n, start, want;
    };
    // The cases fit a vector of 20 descriptors. With 0 to 4 used, a run of 15 fills 5 to 19 and
    // fits, while 16 does not. With 8 used too, the gap 5 to 7 takes a run of 3, but a run of 4
    // has to start at 9. The start value is a lower bound (7 gives 7), the run may not pass the
    // end (3 from 18 gives -1), and a run of length 0 is refused.
    const Case cases[] = {
        {{0, 1, 2, 3, 4}, 3, 0, 5},  {{0, 1, 2, 3, 4}, 16, 0, -1}, {{0, 1, 2, 3, 4}, 15, 0, 5},
        {{0, 1, 2, 3, 4}, 3, 7, 7},  {{0, 1, 2, 3, 4, 8}, 3, 0, 5}, {{0, 1, 2, 3, 4, 8}, 4, 0, 9},
        {{0, 1, 2, 3, 4}, 3, 18, -1}, {{0, 1, 2, 3, 4}, 1, 19, 19}, {{}, 20, 0, 0},
        {{19}, 20, 0, -1},           {{}, 0, 0, -1},
    };
    for (const Case &c : cases) {
        SlotList l(c.used);
        EXPECT_EQ(TSfindFreePropSlot(&l.ctl, c.n, c.start), c.want) << "n " << c.n << " start " << c.start;
    }
    // A zeroed list that was never initialised has no descriptor vector at all, so even a single
    // slot cannot be found in it. It must give -1 just as a null list does.
    control bare{};
    EXPECT_EQ(TSfindFreePropSlot(&bare, 1, 0), -1);
    EXPECT_EQ(TSfindFreePropSlot(nullptr, 1, 0), -1);
}

// List a uses 0 to 4 and list b uses 5, 6 and 9, so the slots free in both are 7, 8 and 10 to 19.
// Two slots fit at 7, three have to move on to 10, ten fill 10 to 19 exactly, and eleven find no
// room.
TEST(LookupSlots, ParallelFreeSlotIsFreeInBothLists) {
    SlotList a({0, 1, 2, 3, 4}), b({5, 6, 9});
    EXPECT_EQ(TSfindParallelFreePropSlot(&a.ctl, &b.ctl, 2), 7);
    EXPECT_EQ(TSfindParallelFreePropSlot(&a.ctl, &b.ctl, 3), 10);
    EXPECT_EQ(TSfindParallelFreePropSlot(&a.ctl, &b.ctl, 11), -1);
    EXPECT_EQ(TSfindParallelFreePropSlot(&a.ctl, &b.ctl, 10), 10);
    control bare{};
    EXPECT_EQ(TSfindParallelFreePropSlot(&bare, &b.ctl, 1), -1);
    EXPECT_EQ(TSfindParallelFreePropSlot(&a.ctl, &bare, 1), -1);
}

/* ---- Lists of an ensemble ---- */

TEST(LookupLists, TypedControlFindsEmbeddedListsAndAddsOneAuxiliaryListPerClass) {
    Structure s(1, {});
    EnsP ep = s.ens;
    EXPECT_EQ(TSfindTypedControl("atoms", ep, 0, nullptr), &ep->a);
    EXPECT_EQ(TSfindTypedControl("bonds", ep, 0, nullptr), &ep->b);
    EXPECT_EQ(TSfindTypedControl("mols", ep, 0, nullptr), &ep->m);
    EXPECT_EQ(TSfindTypedControl("rings", ep, 0, nullptr), &ep->r);
    EXPECT_EQ(TSfindTypedControl("ens", ep, 0, nullptr), &ep->e);
    // With the third argument 0 a missing auxiliary list is reported as null and the count stays
    // at 0. With 1 the list is created once, and a repeated request returns the same pointer.
    EXPECT_EQ(TSfindTypedControl("sigmasys", ep, 0, nullptr), nullptr);
    EXPECT_EQ(ep->nauxctl, 0);
    ControlP sigma = TSfindTypedControl("sigmasys", ep, 1, nullptr);
    ASSERT_NE(sigma, nullptr);
    EXPECT_EQ(ep->nauxctl, 1);
    // A new auxiliary list is tied to its ensemble through father and carries the type information
    // of its class. Code that starts from an object in the list can thus get back to the ensemble.
    EXPECT_EQ(sigma->father, (ChemobjP)ep);
    EXPECT_EQ(sigma->typeinfo->ltype, LIST_SIGMA);
    EXPECT_EQ(TSfindTypedControl("sigmasys", ep, 1, nullptr), sigma);
    EXPECT_EQ(ep->nauxctl, 1);
    ControlP pi = TSfindTypedControl("pisys", ep, 1, nullptr);
    ControlP group = TSfindTypedControl("group", ep, 1, nullptr);
    ASSERT_NE(pi, nullptr);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(ep->nauxctl, 3);
    // The class answers to a second keyword. Had "sigma" not been recognised as the same class,
    // the existing list would not have been found here.
    EXPECT_EQ(TSfindTypedControl("sigma", ep, 0, nullptr), sigma);
    // An unknown class name gives null even when creation is asked for, and the count checked
    // afterwards shows that no empty entry is left behind.
    EXPECT_EQ(TSfindTypedControl("no such class", ep, 1, nullptr), nullptr);
    EXPECT_EQ(ep->nauxctl, 3);
    EXPECT_EQ(TSfindTypedControl(nullptr, ep, 1, nullptr), nullptr);
    EXPECT_EQ(TSfindTypedControl("atoms", nullptr, 1, nullptr), nullptr);
}

TEST(LookupLists, AddingAuxiliaryListsKeepsEveryReferenceToEarlierListsValid) {
    Structure benzene(6, kBenzeneBonds);
    EnsP ep = benzene.ens;
    ControlP sigma = TSfindTypedControl("sigmasys", ep, 1, nullptr);
    ASSERT_NE(sigma, nullptr);
    // A sigma object for three atoms is linked by hand, with the allocator and clean-up function
    // of its class taken from attachtab. Its atoms are filled in and the list is marked built, so
    // the later lookup by label can be answered from it.
    auto sp = (SigmaP)TSlinkChemobj(3, ep, nullptr, sigma, S_LABEL, INVAL_SIGMA,
                                    attachtab[LIST_SIGMA].allocator, attachtab[LIST_SIGMA].cleanupfunc);
    ASSERT_NE(sp, nullptr);
    for (int i = 0; i < 3; ++i) sp->atoms[i] = benzene.atoms[i];
    markBuilt(sigma, S_LABEL);
    /* Many more lists: the pointer array is reallocated again and again. */
    std::vector<ControlP> added;
    // Forty further lists are attached and their addresses kept. The ensemble stores pointers to
    // lists, so growing that array may move the pointers but not the lists themselves. Anything
    // that holds a ControlP, such as sp->control, relies on this.
    for (int i = 0; i < 40; ++i) {
        ControlP c = TSattachControl(ep, "sphere", nullptr);
        ASSERT_NE(c, nullptr);
        added.push_back(c);
    }
    EXPECT_EQ(ep->nauxctl, 41);
    EXPECT_EQ(ep->auxctl[0], sigma);
    EXPECT_EQ(sp->control, sigma);
    EXPECT_EQ(sigma->first, (ChemobjP)sp);
    EXPECT_EQ(sigma->n, 1u);
    // The offset of one allows for the sigma list, which was attached first and keeps index 0. New
    // lists go to the end in the order in which they were attached.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(ep->auxctl[i + 1], added[i]);
    // The final lookup goes through the whole chain after the growth: ensemble, list array, sigma
    // list, label. It must return the very object linked before the forty lists were added.
    EXPECT_EQ(find_sigma_by_label(ep, 1, 0, nullptr), sp);
}

TEST(LookupLists, AttachControlRejectsUnknownClassesAndKeepsExistingLists) {
    Structure s(1, {});
    ControlP sigma = TSattachControl(s.ens, "sigmasys", nullptr);
    ASSERT_NE(sigma, nullptr);
    EXPECT_EQ(TSattachControl(s.ens, "no such class", nullptr), nullptr);
    EXPECT_EQ(TSattachControl(nullptr, "sigmasys", nullptr), nullptr);
    EXPECT_EQ(s.ens->nauxctl, 1);
    EXPECT_EQ(s.ens->auxctl[0], sigma);
    /* A count that cannot grow further is reported as error 1; the lists stay as they are. */
    Recorder rec;
    // The counter is set to its limit without any matching entries in the array. It has to go back
    // to 1 before anything walks the lists or the structure is torn down, as there is just one
    // real pointer behind it.
    s.ens->nauxctl = INT16_MAX;
    EXPECT_EQ(TSattachControl(s.ens, "pisys", &rec.sink), nullptr);
    EXPECT_EQ(s.ens->nauxctl, INT16_MAX);
    s.ens->nauxctl = 1;
    // Comparing the whole vector checks two things at once: the code is 1, and it was reported a
    // single time.
    EXPECT_EQ(rec.codes, std::vector<int>{1});
    EXPECT_EQ(s.ens->auxctl[0], sigma);
}

TEST(LookupLists, PropControlByDefinitionClass) {
    Structure s(2, {{0, 1}});
    EnsP ep = s.ens;
    struct Case {
        PropCode pid;
        ControlP want;
    };
    // The definition alone decides which embedded list is returned. Creation is switched off here,
    // so these five must be answered from lists the ensemble already has.
    const Case cases[] = {{A_LABEL, &ep->a}, {B_TYPE, &ep->b}, {M_LABEL, &ep->m},
                          {R_LABEL, &ep->r}, {E_NMOLECULES, &ep->e}};
    for (const Case &c : cases)
        EXPECT_EQ(TSfindPropControl(TSgetPropDefinition(c.pid, 0), (ChemobjP)ep, 0, nullptr), c.want) << c.pid;

    // Sigma properties belong to an auxiliary class, so the result depends on the creation flag:
    // null with 0, a new list with 1. The list made this way is the one TSfindTypedControl then
    // returns.
    PropStaticP sdef = TSgetPropDefinition(S_LABEL, 0);
    EXPECT_EQ(TSfindPropControl(sdef, (ChemobjP)ep, 0, nullptr), nullptr);
    ControlP sigma = TSfindPropControl(sdef, (ChemobjP)ep, 1, nullptr);
    ASSERT_NE(sigma, nullptr);
    EXPECT_EQ(sigma->typeinfo->ltype, LIST_SIGMA);
    EXPECT_EQ(TSfindTypedControl("sigmasys", ep, 0, nullptr), sigma);
    EXPECT_EQ(TSfindPropControl(sdef, (ChemobjP)ep, 1, nullptr), sigma);

    /* Reaction and dataset classes: the ensemble's memberships, or a dataset's own list. */
    pstatic rdef{}, ddef{};
    // These definitions are built on the spot with nothing but the attachment class set, which is
    // what the lookup has to go by for reactions and datasets.
    rdef.pattach = P_REACTION;
    ddef.pattach = P_DATASET;
    // The creation flag is 1, yet nothing is made: being part of a reaction or dataset is a link
    // to another object, not a list the ensemble could add to itself.
    EXPECT_EQ(TSfindPropControl(&rdef, (ChemobjP)ep, 1, nullptr), nullptr);
    EXPECT_EQ(TSfindPropControl(&ddef, (ChemobjP)ep, 1, nullptr), nullptr);
    // No reaction is named in the call, and afterwards the ensemble has one. The lookup must then
    // return that same membership pointer, ep->R.
    ASSERT_TRUE(TSlinkEnsToReaction(ep, nullptr, nullptr));
    ASSERT_NE(ep->R, nullptr);
    EXPECT_EQ(TSfindPropControl(&rdef, (ChemobjP)ep, 0, nullptr), ep->R);
    DatasetP dp = TScreateDataset(nullptr);
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(TSfindPropControl(&ddef, (ChemobjP)dp, 0, nullptr), &dp->q);
    /* A dataset has no atom list: atom properties are found through an ensemble only. */
    EXPECT_EQ(TSfindPropControl(TSgetPropDefinition(A_LABEL, 0), (ChemobjP)dp, 1, nullptr), nullptr);
    // Once the ensemble is in the dataset, a dataset property is found from either side: from the
    // dataset directly and from the ensemble through its membership. Both give the dataset's own
    // list q.
    ASSERT_TRUE(TSappendControl(&dp->q, (ChemobjP)ep, 0, nullptr));
    EXPECT_EQ(TSfindPropControl(&ddef, (ChemobjP)ep, 0, nullptr), &dp->q);
    // The ensemble is taken off the list before the dataset is destroyed, since the test goes on
    // using it below. After the reaction is gone as well, the lookup has to return null and not
    // the former pointer.
    TSunlinkChemobjFromControl(&dp->q, (ChemobjP)ep);
    TSdestroyDataset(dp, 1, nullptr);
    TSremoveEnsFromReaction(ep, nullptr, 0);  /* frees the emptied reaction */
    EXPECT_EQ(TSfindPropControl(&rdef, (ChemobjP)ep, 0, nullptr), nullptr);
    EXPECT_EQ(TSfindPropControl(nullptr, (ChemobjP)ep, 1, nullptr), nullptr);
}

/* ---- Bonds and neighbours ---- */

TEST(LookupBonds, FindBondOtherAtomAndBridgeOnBenzene) {
    Structure benzene(6, kBenzeneBonds);
    auto &a = benzene.atoms;
    PropAccess tpac = access(B_TYPE, &benzene.ens->b);
    EXPECT_EQ(TSfindBond(a[0], a[1], nullptr, 0), benzene.bonds[0]);
    EXPECT_EQ(TSfindBond(a[1], a[0], nullptr, 0), benzene.bonds[0]);
    // Bond 5 closes the ring and is stored as atoms 5 and 0, so this asks for it against its
    // stored order. The mask is checked as well, because an access to the bond types is given.
    EXPECT_EQ(TSfindBond(a[0], a[5], &tpac, BTYPE_NORMAL), benzene.bonds[5]);
    EXPECT_EQ(TSfindBond(a[0], a[3], nullptr, 0), nullptr);         /* para, not bonded */
    EXPECT_EQ(TSfindBond(a[0], a[1], &tpac, BTYPE_HBOND), nullptr);  /* wrong type */
    EXPECT_EQ(TSfindBond(a[0], a[1], nullptr, BTYPE_HBOND), benzene.bonds[0]);  /* no type access: any */
    EXPECT_EQ(TSfindBond(nullptr, a[1], nullptr, 0), nullptr);

    // Bond 2 joins atoms 2 and 3. Either end leads to the other, while an atom that is not part of
    // the bond gives null and not one of the two ends.
    EXPECT_EQ(TSfindOtherBondAtom(benzene.bonds[2], a[2]), a[3]);
    EXPECT_EQ(TSfindOtherBondAtom(benzene.bonds[2], a[3]), a[2]);
    EXPECT_EQ(TSfindOtherBondAtom(benzene.bonds[2], a[0]), nullptr);

    EXPECT_EQ(TSfindBridgeAtom(a[0], a[2], nullptr, nullptr, 0), a[1]);
    // The third argument excludes a candidate. Atom 1 is the one common neighbour of 0 and 2, so
    // with it excluded there is nothing left to return.
    EXPECT_EQ(TSfindBridgeAtom(a[0], a[2], a[1], nullptr, 0), nullptr);
    EXPECT_EQ(TSfindBridgeAtom(a[0], a[4], nullptr, nullptr, 0), a[5]);
    EXPECT_EQ(TSfindBridgeAtom(a[0], a[3], nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(TSfindBridgeAtom(a[0], a[1], nullptr, nullptr, 0), nullptr);  /* bonded, no common neighbour */
    setBondType(benzene.bonds[1], tpac, BTYPE_HBOND);  /* 1-2 no longer normal */
    EXPECT_EQ(TSfindBridgeAtom(a[0], a[2], nullptr, &tpac, BTYPE_NORMAL), nullptr);
    // The mask is tested for each of the two bonds on the path. Bond 0 passes as normal and bond 1
    // as a hydrogen bond, so the combined mask finds atom 1, where the normal type alone failed at
    // bond 1.
    EXPECT_EQ(TSfindBridgeAtom(a[0], a[2], nullptr, &tpac, BTYPE_NORMAL | BTYPE_HBOND), a[1]);
}

TEST(LookupBonds, BridgeAcrossTheFusionOfNaphthalene) {
    Structure naph(10, kNaphthaleneBonds);
    auto &a = naph.atoms;
    EXPECT_EQ(TSfindBridgeAtom(a[2], a[4], nullptr, nullptr, 0), a[3]);
    // Atoms 3 and 9 meet at atom 8 by way of the fusion bond 8-3, whereas atoms 2 and 4 meet at
    // atom 3 inside one ring. Atoms 0 and 5 are five bonds apart and have no common neighbour.
    EXPECT_EQ(TSfindBridgeAtom(a[3], a[9], nullptr, nullptr, 0), a[8]);
    EXPECT_EQ(TSfindBridgeAtom(a[7], a[3], nullptr, nullptr, 0), a[8]);
    EXPECT_EQ(TSfindBridgeAtom(a[0], a[5], nullptr, nullptr, 0), nullptr);
}

TEST(LookupBonds, ThreeCentreBondHasNoOtherAtomForItsThirdAtom) {
    Structure s(3, {});
    AtomP three[3] = {s.atoms[0], s.atoms[1], s.atoms[2]};
    BondP bp = TSlinkBond(s.ens, nullptr, nullptr, 3, three);
    ASSERT_NE(bp, nullptr);
    ASSERT_EQ(bp->nbatoms, 3);
    // The first two atoms of a three-centre bond count as partners of each other. The third
    // belongs to the bond but has no single opposite atom, so callers have to be ready for null
    // even when the atom is a member.
    EXPECT_EQ(TSfindOtherBondAtom(bp, bp->atoms[0]), bp->atoms[1]);
    EXPECT_EQ(TSfindOtherBondAtom(bp, bp->atoms[1]), bp->atoms[0]);
    EXPECT_EQ(TSfindOtherBondAtom(bp, bp->atoms[2]), nullptr);
    // The estimate counts the other atoms of each bond and not the bonds themselves: one bond with
    // three atoms gives 3 - 1 = 2.
    EXPECT_EQ(TSestimateNumberOfLigands(bp->atoms[0]), 2);
    /* The third atom reaches both others through the bond, and each of those reaches one more. */
    EXPECT_EQ(TSestimateNumberOfLigandsSphere2(bp->atoms[2]), 2 * (1 + 2));
}

TEST(LookupBonds, LigandsWithExclusionsMasksFiltersAndMaximum) {
    Structure naph(10, kNaphthaleneBonds);
    auto &a = naph.atoms;
    PropAccess tpac = access(B_TYPE, &naph.ens->b);
    AtomP out[8] = {};
    // Neighbours come in the order of the atom's bonds. For atom 3 these are bonds 2 (2-3), 3
    // (3-4) and 10 (8-3), hence atoms 2, 4 and 8. The later checks of single positions in the
    // output depend on this order.
    ASSERT_EQ(TSgetAtomLigands(a[3], 0, 0, nullptr, 8, out), 3);
    EXPECT_EQ(out[0], a[2]);
    EXPECT_EQ(out[1], a[4]);
    EXPECT_EQ(out[2], a[8]);
    AtomP excl[] = {a[4]};
    ASSERT_EQ(TSgetAtomLigands(a[3], 0, 1, excl, 8, out), 2);
    EXPECT_EQ(out[1], a[8]);
    // The maximum caps the result, so the return value is the number of atoms written and not the
    // full number of neighbours. A maximum of 0 is allowed and gives 0.
    EXPECT_EQ(TSgetAtomLigands(a[3], 0, 0, nullptr, 2, out), 2);
    EXPECT_EQ(TSgetAtomLigands(a[3], 0, 0, nullptr, 0, out), 0);
    // The output array may be null when just the number is wanted. A mask of 0 in the calls above
    // means that any bond type is accepted.
    EXPECT_EQ(TSgetAtomLigands(a[3], BTYPE_NORMAL, 0, nullptr, 8, nullptr), 3);
    setBondType(naph.bonds[10], tpac, BTYPE_HBOND);  /* the fusion bond 8-3 */
    EXPECT_EQ(TSgetAtomLigands(a[3], BTYPE_NORMAL, 0, nullptr, 8, nullptr), 2);
    EXPECT_EQ(TSgetAtomLigands(a[3], BTYPE_HBOND, 0, nullptr, 8, out), 1);
    EXPECT_EQ(out[0], a[8]);

    EXPECT_EQ(TSfindLigand(a[3], nullptr, nullptr, nullptr, nullptr, 0, nullptr), a[2]);
    EXPECT_EQ(TSfindLigand(a[3], a[2], nullptr, nullptr, nullptr, 0, nullptr), a[4]);
    // The mask is applied here although no type access is passed: atom 4 hangs on a normal bond
    // and is passed over in favour of atom 8. TSfindBond differs, as it ignores the mask when it
    // gets no access.
    EXPECT_EQ(TSfindLigand(a[3], a[2], nullptr, nullptr, nullptr, BTYPE_HBOND, nullptr), a[8]);
    // Up to three neighbours can be excluded through the second to fourth arguments. With 2 and 4
    // out, atom 8 remains, but its bond was turned into a hydrogen bond above and fails the normal
    // mask.
    EXPECT_EQ(TSfindLigand(a[3], a[2], a[4], nullptr, &tpac, BTYPE_NORMAL, nullptr), nullptr);
    EXPECT_EQ(TSfindLigand(a[3], a[2], a[4], a[8], nullptr, 0, nullptr), nullptr);
    /* With a filter access only neighbours whose filter byte has bit 4 qualify. */
    PropAccess fpac = access(A_LABEL, &naph.ens->a);
    // The filter bytes are all cleared first so that one atom alone qualifies afterwards. Changing
    // its byte from 4 to 2 then shows that the bit is tested, not merely a value other than zero.
    for (AtomP x : a) x->ok[fpac.slot] = 0;
    a[8]->ok[fpac.slot] = 4;
    EXPECT_EQ(TSfindLigand(a[3], nullptr, nullptr, nullptr, nullptr, 0, &fpac), a[8]);
    a[8]->ok[fpac.slot] = 2;
    EXPECT_EQ(TSfindLigand(a[3], nullptr, nullptr, nullptr, nullptr, 0, &fpac), nullptr);
}

TEST(LookupBonds, AdjacentAtomsAndBondsOfTheFusionBond) {
    Structure naph(10, kNaphthaleneBonds);
    auto &a = naph.atoms;
    BondP fusion = naph.bonds[10];  /* atoms 8, 3 in this order */
    AtomP out[8] = {};
    int counts[2] = {-1, -1};
    // The neighbours of both ends are listed one end after the other, in the order of the bond's
    // atoms. Atom 8 contributes 7 and 9, atom 3 contributes 2 and 4, and counts tells where the
    // second group starts. The two ends themselves are left out.
    ASSERT_EQ(TSadjacentAtoms(fusion, 0, nullptr, nullptr, 8, out, counts), 4);
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(out[0], a[7]);
    EXPECT_EQ(out[1], a[9]);
    EXPECT_EQ(out[2], a[2]);
    EXPECT_EQ(out[3], a[4]);
    /* Only atoms bonded to a partner: of 7, 9, 2 and 4 only 9 is bonded to atom 0. */
    ASSERT_EQ(TSadjacentAtoms(fusion, BTYPE_NORMAL, a[0], nullptr, 8, out, counts), 1);
    EXPECT_EQ(out[0], a[9]);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 0);
    // The maximum applies to both ends together. The first end takes two of the three places, so
    // one is left for the second and its count drops to 1.
    EXPECT_EQ(TSadjacentAtoms(fusion, 0, nullptr, nullptr, 3, out, counts), 3);
    EXPECT_EQ(counts[1], 1);

    BondP bout[8] = {};
    // The order is the same as for the atoms: bonds 7 (7-8) and 8 (8-9) at the first end, then 2
    // (2-3) and 3 (3-4) at the second. The fusion bond itself is not reported.
    ASSERT_EQ(adjbonds(fusion, 0, nullptr, 8, bout), 4);
    EXPECT_EQ(naph.index(bout[0]), 7);
    EXPECT_EQ(naph.index(bout[1]), 8);
    EXPECT_EQ(naph.index(bout[2]), 2);
    EXPECT_EQ(naph.index(bout[3]), 3);
    PropAccess tpac = access(B_TYPE, &naph.ens->b);
    setBondType(naph.bonds[2], tpac, BTYPE_HBOND);
    EXPECT_EQ(adjbonds(fusion, BTYPE_NORMAL, nullptr, 8, nullptr), 3);
    EXPECT_EQ(adjbonds(fusion, 0, nullptr, 2, bout), 2);
    EXPECT_EQ(adjbonds(naph.bonds[0], 0, nullptr, 8, bout), 2);
}

TEST(LookupBonds, LigandEstimates) {
    Structure naph(10, kNaphthaleneBonds);
    EXPECT_EQ(TSestimateNumberOfLigands(naph.atoms[0]), 2);
    EXPECT_EQ(TSestimateNumberOfLigands(naph.atoms[3]), 3);
    // Each neighbour counts once for itself and once for each of its own ligands, without removing
    // repeats. For atom 0 the neighbours 1 and 9 give 3 + 3 = 6, although just four other atoms
    // lie within two bonds, because the way back to atom 0 is counted twice. The number suits
    // sizing a buffer, not counting atoms.
    EXPECT_EQ(TSestimateNumberOfLigandsSphere2(naph.atoms[0]), (1 + 2) + (1 + 2));
    EXPECT_EQ(TSestimateNumberOfLigandsSphere2(naph.atoms[3]), (1 + 2) + (1 + 2) + (1 + 3));
    Structure salt(5, kSodiumAcetateBonds);
    EXPECT_EQ(TSestimateNumberOfLigands(salt.atoms[4]), 0);
    EXPECT_EQ(TSestimateNumberOfLigandsSphere2(salt.atoms[4]), 0);
}

TEST(LookupBonds, CountBondTypesChainsTheCountedBonds) {
    Structure ring(8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 0}});
    PropAccess tpac = access(B_TYPE, &ring.ens->b);
    for (int k : {1, 3, 7}) setBondType(ring.bonds[k], tpac, BTYPE_HBOND);
    BondP first = nullptr;
    // The value 99 stands in a bond that will not be counted. That it reads 0 afterwards shows
    // that the scratch fields of uncounted bonds are cleared too, so old contents cannot be
    // mistaken for a link of the chain.
    ring.bonds[0]->scratch.l = 99;
    ASSERT_EQ(count_btypes(ring.ens, BTYPE_HBOND, 1, &first), 3);
    // The counted bonds form a linked list through their scratch fields: first points to bond 1,
    // which leads to 3, then to 7, which ends with null. The chain lasts only until something else
    // uses the scratch fields of the bonds.
    EXPECT_EQ(first, ring.bonds[1]);
    EXPECT_EQ(ring.bonds[1]->scratch.bp, ring.bonds[3]);
    EXPECT_EQ(ring.bonds[3]->scratch.bp, ring.bonds[7]);
    EXPECT_EQ(ring.bonds[7]->scratch.bp, nullptr);
    EXPECT_EQ(ring.bonds[0]->scratch.l, 0);  /* cleared first */
    // Of the eight bonds three were changed, which leaves 5 normal ones starting at bond 0. When
    // nothing matches, first is set to null and does not keep its earlier value.
    EXPECT_EQ(count_btypes(ring.ens, BTYPE_NORMAL, 0, &first), 5);
    EXPECT_EQ(first, ring.bonds[0]);
    EXPECT_EQ(count_btypes(ring.ens, BTYPE_DATIVE, 0, &first), 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(count_btypes(nullptr, BTYPE_NORMAL, 0, &first), -1);
}

TEST(LookupBonds, CountIntegerValuesWithAndWithoutFilter) {
    Structure ring(8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 0}});
    PropAccess tpac = access(B_TYPE, &ring.ens->b);
    for (int k : {1, 3, 7}) setBondType(ring.bonds[k], tpac, BTYPE_HBOND);
    for (BondP bp : ring.bonds) bp->ok[tpac.slot] = 0;
    // Bonds 0, 3 and 4 pass the filter. Bonds 0 and 4 are normal and bond 3 is a hydrogen bond, so
    // the filtered counts are 2 and 1, while total still gives the 5 normal bonds regardless of
    // the filter. The same access serves for both values and filter here.
    for (int k : {0, 3, 4}) ring.bonds[k]->ok[tpac.slot] = 2;
    int total = -1;
    EXPECT_EQ(TScountPacIntValues(&tpac, BTYPE_NORMAL, nullptr, &total), 5);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(TScountPacIntValues(&tpac, BTYPE_NORMAL, &tpac, &total), 2);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(TScountPacIntValues(&tpac, BTYPE_HBOND, &tpac, nullptr), 1);
    EXPECT_EQ(TScountPacIntValues(&tpac, BTYPE_DATIVE, nullptr, &total), 0);
    EXPECT_EQ(total, 0);
}

TEST(LookupBonds, IndexBondNeedsValidAtomIndexes) {
    Structure benzene(6, kBenzeneBonds);
    /* B_ATOMS has not been made valid on this ensemble: nothing is found, nothing computed. */
    EXPECT_EQ(TSfindIndexBond(benzene.ens, 1, 2, nullptr), nullptr);
    EXPECT_EQ(TSfindIndexBond(nullptr, 1, 2, nullptr), nullptr);
    EXPECT_EQ(TSdecodeBondTypeSpec(nullptr), -1);
}

TEST(LookupBonds, IndexBondByItsAtomIndexPairInEitherSlot) {
    NEED_DEFINITION(B_ATOMS);
    Structure benzene(6, kBenzeneBonds);
    PropAccess pac;
    ASSERT_TRUE(attachValid(benzene.ens, B_ATOMS, &pac));
    /* first slot (first atom, second atom), second slot the reverse, numbered from 1 */
    for (size_t k = 0; k < benzene.bonds.size(); ++k) {
        BondP bp = benzene.bonds[k];
        const int i = benzene.index(bp->atoms[0]) + 1, j = benzene.index(bp->atoms[1]) + 1;
        // Each bond stores its pair twice, once in each direction. The closing bond holds (6, 1)
        // in the first slot and (1, 6) in the second, so a request can be matched in either order
        // without swapping its numbers.
        bp->pval[pac.slot].ip = {(int16_t)i, (int16_t)j};
        bp->pval[pac.slot + 1].ip = {(int16_t)j, (int16_t)i};
    }
    EXPECT_EQ(TSfindIndexBond(benzene.ens, 2, 3, nullptr), benzene.bonds[1]);
    EXPECT_EQ(TSfindIndexBond(benzene.ens, 3, 2, nullptr), benzene.bonds[1]);
    EXPECT_EQ(TSfindIndexBond(benzene.ens, 1, 6, nullptr), benzene.bonds[5]);  /* (6, 1) first */
    EXPECT_EQ(TSfindIndexBond(benzene.ens, 6, 1, nullptr), benzene.bonds[5]);
    EXPECT_EQ(TSfindIndexBond(benzene.ens, 1, 4, nullptr), nullptr);
    // The index pairs are still in the slots at this point and just the status is taken away. The
    // lookup must therefore go by validity and not by the presence of values.
    TSpacSetPropStatus(&pac, 0, -1, -1);  /* no longer valid: not used, not recomputed */
    EXPECT_EQ(TSfindIndexBond(benzene.ens, 2, 3, nullptr), nullptr);
}

TEST(LookupBonds, BondTypeKeywords) {
    NEED_DEFINITION(B_TYPE);
    if (!TSgetPropDefinition(B_TYPE, 1)->penum) GTEST_SKIP() << "B_TYPE has no enumeration list yet";
    struct Case {
        const char *text;
        int want;
    };
    // Case does not matter, but the word must be complete: "norm" is no abbreviation of "normal".
    // Callers have to tell 0 from -1, as "none" is a proper keyword with the value 0 and -1 means
    // the text was not understood.
    const Case cases[] = {{"normal", BTYPE_NORMAL}, {"NORMAL", BTYPE_NORMAL}, {"none", 0},
                          {"link", BTYPE_JUST_LINK}, {"3atom", BTYPE_DIHEDRAL}, {"not", BTYPE_SEARCHNOT},
                          {"constraint", BTYPE_CONSTRAINT}, {"norm", -1}, {"", -1}};
    for (const Case &c : cases) EXPECT_EQ(TSdecodeBondTypeSpec(c.text), c.want) << c.text;
}

/* ---- Bond spheres ---- */

TEST(LookupSpheres, SphereLevelsAreTopologicalDistances) {
    for (const SphereCase &c : kSphereCases) {
        Structure s(c.natoms, *c.bonds);
        for (int start = 0; start < c.natoms; ++start) {
            SCOPED_TRACE(std::string(c.name) + " from atom " + std::to_string(start));
            // The walk borrows a scratch bit of the atom list to mark visited atoms. The mask is
            // recorded before and compared after, because a bit that is not given back would be
            // lost to later users of the list.
            const unsigned long reserved = s.ens->a.bitsused;
            AtomP out[32] = {};
            int levels[32] = {};
            // The limit of 20 spheres is larger than the longest distance in these structures, 5
            // in naphthalene, so the walk ends because it runs out of atoms. The sodium atom has
            // no neighbours and gives 0.
            const int got = TSgetExtendedAtomLigands(s.atoms[start], 20, 0, BTYPE_NORMAL, nullptr, 32, out, levels);
            int reachable = 0;
            for (int d : (*c.dist)[start]) reachable += d > 0;
            ASSERT_EQ(got, reachable);
            std::vector<bool> seen(c.natoms, false);
            // Levels start at 1 because the start atom is not listed. They may stay equal or rise
            // from one entry to the next but never fall, which lets a caller cut the output into
            // spheres by watching for a change.
            int prev = 1;
            for (int i = 0; i < got; ++i) {
                const int idx = s.index(out[i]);
                ASSERT_GE(idx, 0);
                EXPECT_FALSE(seen[idx]) << "atom " << idx << " listed twice";
                seen[idx] = true;
                EXPECT_EQ(levels[i], (*c.dist)[start][idx]) << "atom " << idx;
                EXPECT_GE(levels[i], prev);  /* breadth first */
                prev = levels[i];
            }
            EXPECT_EQ(s.ens->a.bitsused, reserved);  /* the scratch bit is released */
            /* Two spheres: exactly the atoms at distance 1 and 2. */
            const int two = TSgetExtendedAtomLigands(s.atoms[start], 2, 0, 0, nullptr, 32, out, levels);
            int within2 = 0;
            // The expected number comes from the distance table: entries 1 and 2 count, while 0
            // (the atom itself) and -1 (unreachable) do not.
            for (int d : (*c.dist)[start]) within2 += d == 1 || d == 2;
            EXPECT_EQ(two, within2);
            for (int i = 0; i < two; ++i) EXPECT_EQ(levels[i], (*c.dist)[start][s.index(out[i])]);
        }
    }
}

TEST(LookupSpheres, OneSphereIsTheLigandListWithLevelOne) {
    Structure naph(10, kNaphthaleneBonds);
    AtomP out[4] = {};
    int levels[4] = {0, 0, 0, 0};
    ASSERT_EQ(TSgetExtendedAtomLigands(naph.atoms[8], 1, 0, 0, nullptr, 4, out, levels), 3);
    EXPECT_EQ(out[0], naph.atoms[7]);
    EXPECT_EQ(out[1], naph.atoms[9]);
    EXPECT_EQ(out[2], naph.atoms[3]);
    // The loop looks at all four levels although just three neighbours were found. The last one
    // began as 0, so the one-sphere case has to fill the level array up to the given maximum and
    // not merely up to the result.
    for (int l : levels) EXPECT_EQ(l, 1);
    EXPECT_EQ(TSgetExtendedAtomLigands(naph.atoms[8], 0, 0, 0, nullptr, 4, out, levels), 0);
}

TEST(LookupSpheres, RevisitFlagsListRingClosuresAgain) {
    Structure benzene(6, kBenzeneBonds);
    struct Case {
        int flags;
        std::vector<int> atoms, levels;
    };
    // With flag 1, sphere 1 is atoms 1 and 5. From 1 come 0 and 2, and from 5 comes 4, while 0 is
    // already in that sphere. Sphere 3 then gets 1 and 5 from atom 0, and 3 from atom 2. With flag
    // 2 atom 3 appears twice, once from 2 and once from 4. The output can thus outgrow the number
    // of atoms, so buffers must allow for repeats.
    const Case cases[] = {
        /* plain breadth first */
        {0, {1, 5, 2, 4, 3}, {1, 1, 2, 2, 3}},
        /* 1: a marked atom again unless this sphere already holds it (the start atom too) */
        {1, {1, 5, 0, 2, 4, 1, 5, 3}, {1, 1, 2, 2, 2, 3, 3, 3}},
        /* 2: a marked atom again unless an earlier sphere holds it: both paths to atom 3 */
        {2, {1, 5, 2, 4, 3, 3}, {1, 1, 2, 2, 3, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        AtomP out[16] = {};
        int levels[16] = {};
        const int got = TSgetExtendedAtomLigands(benzene.atoms[0], 3, c.flags, 0, nullptr, 16, out, levels);
        ASSERT_EQ(got, (int)c.atoms.size());
        for (int i = 0; i < got; ++i) {
            EXPECT_EQ(benzene.index(out[i]), c.atoms[i]) << i;
            EXPECT_EQ(levels[i], c.levels[i]) << i;
        }
    }
    /* Without a levels array the flags have nothing to look at: plain breadth first. */
    AtomP out[16] = {};
    EXPECT_EQ(TSgetExtendedAtomLigands(benzene.atoms[0], 3, 1, 0, nullptr, 16, out, nullptr), 5);
}

TEST(LookupSpheres, AtomTypeAndHydrogenFilters) {
    NEED_DEFINITION(A_ELEMENT);
    /* Methanol with its hydrogens, [H]C([H])([H])O[H] ordered C, O, H, H, H, H(O). */
    Structure meoh(6, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 5}});
    PropAccess epac;
    ASSERT_TRUE(attachValid(meoh.ens, A_ELEMENT, &epac));
    const int elements[] = {6, 8, 1, 1, 1, 1};
    // The elements are stored by hand because attaching the property fills in just its default.
    // The hydrogen filter needs them to tell the four hydrogens from carbon and oxygen.
    for (int i = 0; i < 6; ++i) meoh.atoms[i]->pval[epac.slot].l = elements[i];
    AtomP out[8] = {};
    int levels[8] = {};
    EXPECT_EQ(TSgetExtendedAtomLigands(meoh.atoms[0], 3, 0, 0, nullptr, 8, out, levels), 5);
    EXPECT_EQ(TSgetExtendedAtomLigands(meoh.atoms[0], 3, 4, 0, nullptr, 8, out, levels), 5);
    // Flag 8 drops hydrogens, so of the five atoms around the carbon just the oxygen is left. Flag
    // 4 in the call before it tests the atom type instead and removes nothing as long as the atoms
    // are normal.
    ASSERT_EQ(TSgetExtendedAtomLigands(meoh.atoms[0], 3, 8, 0, nullptr, 8, out, levels), 1);
    EXPECT_EQ(out[0], meoh.atoms[1]);
    /* A superatom in place of the oxygen: not normal, so neither it nor its hydrogen is reached. */
    PropAccess tpac = access(A_TYPE, &meoh.ens->a);
    meoh.atoms[1]->pval[tpac.slot].l = ATYPE_SUPER;
    ASSERT_EQ(TSgetExtendedAtomLigands(meoh.atoms[0], 3, 4, 0, nullptr, 8, out, levels), 3);
    // The three hydrogens on the carbon, atoms 2 to 4, remain. Atom 5 is normal itself, but the
    // one way to it leads through the replaced oxygen, and a rejected atom is not walked through.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(meoh.index(out[i]), 2 + i);
}

TEST(LookupSpheres, MaximumStopsTheWalkAndReleasesTheBit) {
    Structure naph(10, kNaphthaleneBonds);
    const unsigned long reserved = naph.ens->a.bitsused;
    AtomP out[3] = {};
    int levels[3] = {};
    // Three places hold the whole first sphere, atoms 1 and 9, and the first atom of the second.
    // The walk stops in the middle of a sphere, and this early exit has to give the scratch bit
    // back as well.
    ASSERT_EQ(TSgetExtendedAtomLigands(naph.atoms[0], 5, 0, 0, nullptr, 3, out, levels), 3);
    EXPECT_EQ(naph.index(out[0]), 1);
    EXPECT_EQ(naph.index(out[1]), 9);
    EXPECT_EQ(naph.index(out[2]), 2);
    EXPECT_EQ(levels[2], 2);
    EXPECT_EQ(naph.ens->a.bitsused, reserved);
}

TEST(LookupSpheres, NoFreeScratchBitGivesNothing) {
    Structure benzene(6, kBenzeneBonds);
    std::vector<int> taken;
    // The loop reserves bits until none is left and keeps their numbers, so that one can be
    // released below.
    for (int b; (b = TSreserveBitSlot(&benzene.ens->a, 0)) >= 0;) taken.push_back(b);
    AtomP out[8] = {};
    EXPECT_EQ(TSgetExtendedAtomLigands(benzene.atoms[0], 2, 0, 0, nullptr, 8, out, nullptr), 0);
    // A single sphere needs no marking of visited atoms, so it still works with no bit free. Two
    // spheres need one bit, and releasing a single one is enough to get atoms 1, 5, 2 and 4. A
    // result of 0 can therefore mean either no neighbours or no bit.
    EXPECT_EQ(TSgetExtendedAtomLigands(benzene.atoms[0], 1, 0, 0, nullptr, 8, out, nullptr), 2);
    TSreleaseBitSlot(&benzene.ens->a, taken.back());
    EXPECT_EQ(TSgetExtendedAtomLigands(benzene.atoms[0], 2, 0, 0, nullptr, 8, out, nullptr), 4);
}

/* ---- Labels ---- */

TEST(LookupLabels, AtomsByLabelAndObjectsByValue) {
    Structure benzene(6, kBenzeneBonds);
    EnsP ep = benzene.ens;
    // Labels count from 1 and list positions from 0, so atom i carries label i + 1. Label 0 and
    // label 7 are both outside the range and give null.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(TSfindLabelAtom(ep, i + 1, 0, nullptr), benzene.atoms[i]);
    EXPECT_EQ(TSfindLabelAtom(ep, 7, 0, nullptr), nullptr);
    EXPECT_EQ(TSfindLabelAtom(ep, 0, 0, nullptr), nullptr);
    EXPECT_EQ(TSfindLabelAtom(nullptr, 1, 0, nullptr), nullptr);
    EXPECT_EQ(TSwalkToLabel(B_LABEL, &ep->b, 4, nullptr), (ChemobjP)benzene.bonds[3]);
    /* No backed-up labels exist on this ensemble. */
    EXPECT_EQ(TSfindLabelAtom(ep, 1, 1, nullptr), nullptr);

    PropAccess lpac = access(A_LABEL, &ep->a);
    pval v{};
    v.l = 4;
    EXPECT_EQ(TSfindObjectWithPropValue(&lpac, &v, -1, -1), (ChemobjP)benzene.atoms[3]);
    // Value 4 stands at position 3. The third argument names an object to pass over and the fourth
    // says how many to examine: with a limit of 3 the search covers positions 0 to 2 and misses
    // it, with 4 it is found. A value of -1 switches either one off.
    EXPECT_EQ(TSfindObjectWithPropValue(&lpac, &v, 3, -1), nullptr);   /* skipped */
    EXPECT_EQ(TSfindObjectWithPropValue(&lpac, &v, -1, 3), nullptr);   /* beyond the limit */
    EXPECT_EQ(TSfindObjectWithPropValue(&lpac, &v, -1, 4), (ChemobjP)benzene.atoms[3]);
    v.l = 17;
    EXPECT_EQ(TSfindObjectWithPropValue(&lpac, &v, -1, -1), nullptr);
}

TEST(LookupLabels, BondsByLabelIndexAndAtomLabels) {
    Structure benzene(6, kBenzeneBonds);
    EnsP ep = benzene.ens;
    // The three arrays run in parallel, one entry for each atom of the bond: the number, whether
    // it is a backed-up label, and whether it is a list position. They are not constant, because
    // positions are replaced by labels in place.
    int labels[2] = {3, 4}, backup[2] = {0, 0}, index[2] = {0, 0};
    EXPECT_EQ(TSfindLabelBond(ep, 2, labels, backup, index, nullptr), benzene.bonds[2]);
    labels[0] = 4, labels[1] = 3;
    EXPECT_EQ(TSfindLabelBond(ep, 2, labels, backup, index, nullptr), benzene.bonds[2]);
    labels[0] = 6, labels[1] = 1;
    EXPECT_EQ(TSfindLabelBond(ep, 2, labels, backup, index, nullptr), benzene.bonds[5]);
    labels[0] = 1, labels[1] = 4;  /* para: no bond */
    EXPECT_EQ(TSfindLabelBond(ep, 2, labels, backup, index, nullptr), nullptr);
    /* Index flags turn positions of the atom list into labels, in the caller's arrays. */
    labels[0] = 4, labels[1] = 5, index[0] = 1, index[1] = 1;
    EXPECT_EQ(TSfindLabelBond(ep, 2, labels, backup, index, nullptr), benzene.bonds[4]);
    // Positions 4 and 5 have become labels 5 and 6, and the index flags are back to 0. The arrays
    // can be used in a second call without being converted again, but a caller who still needs the
    // positions must keep a copy.
    EXPECT_EQ(labels[0], 5);
    EXPECT_EQ(labels[1], 6);
    EXPECT_EQ(index[0], 0);
    EXPECT_EQ(index[1], 0);
    labels[0] = 4, labels[1] = 6, index[1] = 1;  /* position 6 does not exist */
    EXPECT_EQ(TSfindLabelBond(ep, 2, labels, backup, index, nullptr), nullptr);
    index[1] = 0;
    /* Backed-up labels that do not exist give none. */
    labels[0] = 3, labels[1] = 4, backup[0] = 1;
    EXPECT_EQ(TSfindLabelBond(ep, 2, labels, backup, index, nullptr), nullptr);
    backup[0] = 0;
    /* One number: the bond's own label, or its position with the index flag. */
    int one = 5, noflag = 0, flag = 1;
    EXPECT_EQ(TSfindLabelBond(ep, 1, &one, &noflag, &noflag, nullptr), benzene.bonds[4]);
    // The same number 5 gives two different bonds: as a label it is the fifth bond, at position 4,
    // and as a position it is the one at 5, the sixth.
    EXPECT_EQ(TSfindLabelBond(ep, 1, &one, &noflag, &flag, nullptr), benzene.bonds[5]);
    one = 9;
    EXPECT_EQ(TSfindLabelBond(ep, 1, &one, &noflag, &noflag, nullptr), nullptr);
    EXPECT_EQ(TSfindLabelBond(ep, 0, labels, backup, index, nullptr), nullptr);
}

TEST(LookupLabels, BackedUpAtomLabels) {
    NEED_DEFINITION("A_LABEL%");
    Structure benzene(6, kBenzeneBonds);
    EnsP ep = benzene.ens;
    PropAccess bpac;
    ASSERT_TRUE(attachValid(ep, (PropCode) "A_LABEL%", &bpac));
    // The old labels run downwards in steps of ten, so they share no value with the current labels
    // 1 to 6. A match therefore shows which of the two kinds was compared.
    for (int i = 0; i < 6; ++i) benzene.atoms[i]->pval[bpac.slot].l = 60 - 10 * i;  /* 60, 50, ... 10 */
    EXPECT_EQ(TSfindLabelAtom(ep, 60, 1, nullptr), benzene.atoms[0]);
    EXPECT_EQ(TSfindLabelAtom(ep, 60, 0, nullptr), nullptr);
    EXPECT_EQ(TSfindLabelAtom(ep, 2, 1, nullptr), nullptr);
    int labels[2] = {50, 40}, backup[2] = {1, 1}, index[2] = {0, 0};
    EXPECT_EQ(TSfindLabelBond(ep, 2, labels, backup, index, nullptr), benzene.bonds[1]);
    /* each label compared in its own kind: atom 0 by its old label 60, atom 1 by its label 2 */
    labels[0] = 2, labels[1] = 60, backup[0] = 0, backup[1] = 1;
    EXPECT_EQ(TSfindLabelBond(ep, 2, labels, backup, index, nullptr), benzene.bonds[0]);
    labels[0] = 5, labels[1] = 3, index[0] = index[1] = 1;  /* positions 5 and 3: not bonded */
    EXPECT_EQ(TSfindLabelBond(ep, 2, labels, backup, index, nullptr), nullptr);
    labels[0] = 5, labels[1] = 0, index[0] = index[1] = 1, backup[0] = 0, backup[1] = 1;
    EXPECT_EQ(TSfindLabelBond(ep, 2, labels, backup, index, nullptr), benzene.bonds[5]);
    // The conversion follows the backup flag of each entry separately: position 5 turns into the
    // current label 6, position 0 into the backed-up label 60. The pair then matches the closing
    // bond between atoms 5 and 0.
    EXPECT_EQ(labels[0], 6);   /* current label of position 5 */
    EXPECT_EQ(labels[1], 60);  /* backed-up label of position 0 */
}

TEST(LookupLabels, MultiCentreBondByItsAtomLabels) {
    Structure s(4, {{0, 3}});
    AtomP three[3] = {s.atoms[0], s.atoms[1], s.atoms[2]};
    BondP bp = TSlinkBond(s.ens, nullptr, nullptr, 3, three);
    ASSERT_NE(bp, nullptr);
    int none[3] = {0, 0, 0};
    struct Case {
        int labels[3];
        bool found;
    };
    // The labels may come in any order, but each must match a different atom of the bond. A
    // repeated label such as 1 1 2 would name atoms of the bond and still leave one of its atoms
    // unmatched.
    const Case cases[] = {{{1, 2, 3}, true}, {{3, 1, 2}, true}, {{2, 3, 1}, true},
                          {{1, 2, 4}, false}, {{1, 1, 2}, false}, {{3, 3, 3}, false},
                          /* same exclusive-or as 1 2 3, but only two atom-label pairs match */
                          {{1, 1, 0}, false}, {{2, 2, 0}, false}};
    for (const Case &c : cases) {
        int labels[3] = {c.labels[0], c.labels[1], c.labels[2]};
        EXPECT_EQ(TSfindLabelBond(s.ens, 3, labels, none, none, nullptr), c.found ? bp : nullptr)
            << labels[0] << " " << labels[1] << " " << labels[2];
    }
    int pair[2] = {1, 4};
    // Two labels ask for a bond with two atoms. Labels 1 and 4 have one, whereas 1 and 2 meet just
    // in the three-centre bond, which must not be returned for a pair.
    EXPECT_EQ(TSfindLabelBond(s.ens, 2, pair, none, none, nullptr), s.bonds[0]);
    int pair2[2] = {1, 2};  /* only atoms of the three-centre bond: no two-atom bond */
    EXPECT_EQ(TSfindLabelBond(s.ens, 2, pair2, none, none, nullptr), nullptr);
}

TEST(LookupLabels, MoleculesRingsAndAuxiliaryClassesByLabel) {
    Structure salt(5, kSodiumAcetateBonds);
    EnsP ep = salt.ens;
    // The two molecules are added by hand and their list marked as built, so they can be looked up
    // as labels 1 and 2 in list order without perceiving molecules from the bonds.
    ASSERT_TRUE(TSaddMoleculeChain(2, ep, nullptr));
    markBuilt(&ep->m, M_LABEL);
    EXPECT_EQ(TSfindLabelMol(ep, 1, 0, nullptr), (MolP)ep->m.first);
    EXPECT_EQ(TSfindLabelMol(ep, 2, 0, nullptr), (MolP)ep->m.last);
    EXPECT_EQ(TSfindLabelMol(ep, 3, 0, nullptr), nullptr);
    EXPECT_EQ(TSfindLabelRing(ep, 1, 0, nullptr), nullptr);  /* no rings */

    Structure benzene(6, kBenzeneBonds);
    RingP rp = TSlinkRing(6, benzene.ens, nullptr);
    ASSERT_NE(rp, nullptr);
    for (int i = 0; i < 6; ++i) rp->atoms[i] = benzene.atoms[i];
    markBuilt(&benzene.ens->r, R_LABEL);
    EXPECT_EQ(TSfindLabelRing(benzene.ens, 1, 0, nullptr), rp);
    EXPECT_EQ(TSfindLabelRing(benzene.ens, 2, 0, nullptr), nullptr);

    /* The sigma, pi and group lists are made on the first look-up (one sigma system per bond). */
    SigmaP sp = find_sigma_by_label(benzene.ens, 1, 0, nullptr);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->atoms[0], benzene.atoms[0]);
    // Benzene has six bonds and so six sigma systems; label 7 is the first one beyond the end.
    EXPECT_EQ(find_sigma_by_label(benzene.ens, 7, 0, nullptr), nullptr);
    EXPECT_EQ(find_pi_by_label(benzene.ens, 1, 0, nullptr), nullptr);
    EXPECT_EQ(find_group_by_label(benzene.ens, 1, 0, nullptr), nullptr);
    // Three lookups by label have created three lists, though two of them found nothing. A lookup
    // can thus change the ensemble, and its count of auxiliary lists is not fixed while searching.
    EXPECT_EQ(benzene.ens->nauxctl, 3);
    ControlP pi = TSfindTypedControl("pisys", benzene.ens, 0, nullptr);
    ASSERT_NE(pi, nullptr);
    // The list left by the failed lookup is empty. One pi system over the six ring atoms is linked
    // into it and the list marked as built, after which the same lookup finds label 1 and no
    // further list is added.
    auto pp = (PiP)TSlinkChemobj(6, benzene.ens, nullptr, pi, P_LABEL, INVAL_PI, attachtab[LIST_PI].allocator,
                                 attachtab[LIST_PI].cleanupfunc);
    ASSERT_NE(pp, nullptr);
    for (int i = 0; i < 6; ++i) pp->atoms[i] = benzene.atoms[i];
    markBuilt(pi, P_LABEL);
    EXPECT_EQ(find_pi_by_label(benzene.ens, 1, 0, nullptr), pp);
    EXPECT_EQ(benzene.ens->nauxctl, 3);
}

/* ---- Molecules ---- */

TEST(LookupMolecules, AMoleculeIsItsOwnMolecule) {
    Structure salt(5, kSodiumAcetateBonds);
    ASSERT_TRUE(TSaddMoleculeChain(2, salt.ens, nullptr));
    EXPECT_EQ(TSfindMolecule(salt.ens->m.last), (MolP)salt.ens->m.last);
    EXPECT_EQ(TSfindMolecule(nullptr), nullptr);
}

TEST(LookupMolecules, MoleculeOfAtomsBondsAndEnsembleByMoleculeNumber) {
    NEED_DEFINITION(A_MOL_NUMBER);
    Structure salt(5, kSodiumAcetateBonds);
    EnsP ep = salt.ens;
    ASSERT_TRUE(TSaddMoleculeChain(2, ep, nullptr));
    markBuilt(&ep->m, M_LABEL);
    MolP acetate = (MolP)ep->m.first, sodium = (MolP)ep->m.last;
    PropAccess apac, bpac, npac;
    ASSERT_TRUE(attachValid(ep, A_MOL_NUMBER, &apac));
    ASSERT_TRUE(attachValid(ep, B_MOL_NUMBER, &bpac));
    ASSERT_TRUE(attachValid(ep, M_NATOMS, &npac));
    const int molnum[] = {1, 1, 1, 1, 2};
    for (int i = 0; i < 5; ++i) salt.atoms[i]->pval[apac.slot].l = molnum[i];
    for (BondP bp : salt.bonds) bp->pval[bpac.slot].l = 1;
    // The atom counts are stored for the lookup that starts from the ensemble. The acetate has 4
    // atoms against 1 and also comes first in the list, and it is the molecule expected for the
    // ensemble as a whole.
    acetate->pval[npac.slot].l = 4;
    sodium->pval[npac.slot].l = 1;

    EXPECT_EQ(TSfindMolecule((ChemobjP)salt.atoms[0]), acetate);
    EXPECT_EQ(TSfindMolecule((ChemobjP)salt.atoms[3]), acetate);
    EXPECT_EQ(TSfindMolecule((ChemobjP)salt.atoms[4]), sodium);
    EXPECT_EQ(TSfindMolecule((ChemobjP)salt.bonds[2]), acetate);
    EXPECT_EQ(TSfindMolecule((ChemobjP)ep), acetate);
    salt.atoms[2]->pval[apac.slot].l = 0;  /* in no molecule */
    // Number 0 stands for an atom in no molecule, and 3 is a number no molecule carries. Both give
    // null, so a caller cannot tell them apart by the result. The atom gets its proper number back
    // before the next part.
    EXPECT_EQ(TSfindMolecule((ChemobjP)salt.atoms[2]), nullptr);
    salt.atoms[2]->pval[apac.slot].l = 3;  /* no such molecule */
    EXPECT_EQ(TSfindMolecule((ChemobjP)salt.atoms[2]), nullptr);
    salt.atoms[2]->pval[apac.slot].l = 1;

    // The scratch fields are filled with -1 beforehand, so the null expected for atom 1 must have
    // been written by the call and cannot be left over. Atom 1 is given molecule number 0 for this
    // purpose.
    for (AtomP ap : salt.atoms) ap->scratch.l = -1;
    salt.atoms[1]->pval[apac.slot].l = 0;
    ASSERT_EQ(TSmarkAtomMolMembership(ep), 1);
    EXPECT_EQ(salt.atoms[0]->scratch.mp, acetate);
    EXPECT_EQ(salt.atoms[1]->scratch.mp, nullptr);
    EXPECT_EQ(salt.atoms[3]->scratch.mp, acetate);
    EXPECT_EQ(salt.atoms[4]->scratch.mp, sodium);
}

/* ---- Scratch bits and fields ---- */

TEST(LookupScratch, ThirtyTwoBitsPerListAtomListsOwnBitZero) {
    Structure benzene(6, kBenzeneBonds);
    struct Case {
        ControlP ctl;
        int available;
    };
    const Case cases[] = {{&benzene.ens->b, 32}, {&benzene.ens->a, 31}};
    for (const Case &c : cases) {
        SCOPED_TRACE(TSctlTypeName(c.ctl));
        std::vector<int> got;
        for (int i = 0; i < c.available; ++i) got.push_back(TSreserveBitSlot(c.ctl, i % 2));
        // Bits are handed out from the lowest free one upwards. The bond list starts at 0; the
        // atom list holds bit 0 itself, so its 31 free bits start at 1, as i + 32 - 31 gives.
        for (int i = 0; i < c.available; ++i) EXPECT_EQ(got[i], i + 32 - c.available);
        EXPECT_EQ(TSreserveBitSlot(c.ctl, 0), -1);
        EXPECT_EQ(c.ctl->bitsused, 0xffffffffUL);
        /* Bits set on reservation with set, cleared without. */
        EXPECT_EQ(TScountSetBitsInSlot(c.ctl, got[1]), (long)c.ctl->n);
        EXPECT_EQ(TScountSetBitsInSlot(c.ctl, got[2]), 0);
        /* A released bit is the next one handed out; the objects keep their bits meanwhile. */
        TSreleaseBitSlot(c.ctl, got[1]);
        EXPECT_EQ(TScountSetBitsInSlot(c.ctl, got[1]), (long)c.ctl->n);
        // Setting up a bit that is not reserved is refused, so a user who has released a bit
        // cannot disturb the next owner through this call.
        EXPECT_EQ(TSinitBitSlot(c.ctl, got[1], 0), -1);  /* not reserved */
        EXPECT_EQ(TSreserveBitSlot(c.ctl, 0), got[1]);
        // The bit was still set in the objects from its previous use. Reserving it with 0 clears
        // it in each object, so a new owner does not have to start by wiping it.
        EXPECT_EQ(TScountSetBitsInSlot(c.ctl, got[1]), 0);
        for (int b : got) TSreleaseBitSlot(c.ctl, b);
    }
    EXPECT_EQ(benzene.ens->a.bitsused, 1UL);
    EXPECT_EQ(benzene.ens->b.bitsused, 0UL);
    EXPECT_EQ(TSreserveBitSlot(nullptr, 0), -1);
}

TEST(LookupScratch, InitCountAndReleaseChecks) {
    Structure benzene(6, kBenzeneBonds);
    ControlP bonds = &benzene.ens->b;
    const int bit = TSreserveBitSlot(bonds, 0);
    ASSERT_EQ(bit, 0);
    EXPECT_EQ(TSinitBitSlot(bonds, bit, 1), 6);
    EXPECT_EQ(TScountSetBitsInSlot(bonds, bit), 6);
    // The mask 1u addresses bit 0, which is why the test insists above that the first reserved bit
    // is 0. Clearing it in one bond lowers the count from 6 to 5.
    benzene.bonds[2]->bits &= ~1u;
    EXPECT_EQ(TScountSetBitsInSlot(bonds, bit), 5);
    EXPECT_EQ(TSinitBitSlot(bonds, bit, 0), 6);
    EXPECT_EQ(TScountSetBitsInSlot(bonds, bit), 0);
    // Valid bit numbers run from 0 to 31. Setting up bit 32 is reported with -1, while releasing
    // an impossible number is passed over in silence and leaves the mask alone.
    EXPECT_EQ(TSinitBitSlot(bonds, 32, 1), -1);
    EXPECT_EQ(TSinitBitSlot(bonds, 5, 1), -1);  /* not reserved */
    EXPECT_EQ(TSinitBitSlot(nullptr, bit, 1), -1);
    TSreleaseBitSlot(bonds, 40);  /* ignored */
    EXPECT_EQ(bonds->bitsused, 1UL);
    TSreleaseBitSlot(bonds, bit);
    EXPECT_EQ(bonds->bitsused, 0UL);
    /* The ensemble's own list has one object. */
    const int ebit = TSreserveBitSlot(&benzene.ens->e, 1);
    EXPECT_EQ(TScountSetBitsInSlot(&benzene.ens->e, ebit), 1);
    EXPECT_EQ(TSinitBitSlot(&benzene.ens->e, ebit, 1), 1);
    TSreleaseBitSlot(&benzene.ens->e, ebit);
}

TEST(LookupScratch, ClearAndNumberScratchFields) {
    Structure naph(10, kNaphthaleneBonds);
    // Each field is filled with a pointer, so more than the integer part can hold old data.
    // Numbering must clear that rest, or a later reader using another member of the union would
    // see a mix of old and new.
    for (AtomP ap : naph.atoms) ap->scratch.v = ap;
    TSnumberScratchFields(&naph.ens->a);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(naph.atoms[i]->scratch.l, i);
        EXPECT_EQ(naph.atoms[i]->scratch.h.h, 0u);  /* the rest of the field is cleared */
    }
    TSclearScratchFields(&naph.ens->a);
    for (AtomP ap : naph.atoms) EXPECT_EQ(memcmp(&ap->scratch, &pv_null, sizeof(pval)), 0);
}

/* ---- Integer array export ---- */

TEST(LookupArrays, IntegerArrayOfMoleculeLabelsInListOrder) {
    Structure salt(5, kSodiumAcetateBonds);
    ASSERT_TRUE(TSaddMoleculeChain(2, salt.ens, nullptr));
    markBuilt(&salt.ens->m, M_LABEL);
    PropAccess mpac = access(M_LABEL, &salt.ens->m);
    // The result is a new array that the caller owns and has to release with free. The number of
    // entries is not returned; it is read from nxfilter in the descriptor of the property.
    int *values = TSgetIntPropArray(&mpac, 0, nullptr);
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(salt.ens->m.propdesc[mpac.slot].nxfilter, 2u);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    free(values);
    EXPECT_EQ(TSgetIntPropArray(nullptr, 0, nullptr), nullptr);
}

TEST(LookupArrays, IntegerArrayOfAtomLabelsInSequenceOrder) {
    NEED_DEFINITION(A_SEQ_NUMBER);
    Structure benzene(6, kBenzeneBonds);
    PropAccess spac;
    ASSERT_TRUE(attachValid(benzene.ens, A_SEQ_NUMBER, &spac));
    // Atom i gets sequence number 6 - i, and the value goes to that number minus 1. Atom 0 with
    // label 1 lands at index 5 and atom 5 with label 6 at index 0, so the labels come out as 6, 5,
    // 4, 3, 2, 1.
    for (int i = 0; i < 6; ++i) benzene.atoms[i]->pval[spac.slot].l = 6 - i;  /* written backwards */
    PropAccess lpac = access(A_LABEL, &benzene.ens->a);
    int *values = TSgetIntPropArray(&lpac, 0, nullptr);
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(benzene.ens->a.propdesc[lpac.slot].nxfilter, 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], 6 - i) << i;
    free(values);
}

TEST(LookupArrays, BondValuesTwicePerBondForwardAndBackward) {
    NEED_DEFINITION(B_SEQ_NUMBER);
    Structure benzene(6, kBenzeneBonds);
    EnsP ep = benzene.ens;
    PropAccess seq, atoms;
    ASSERT_TRUE(attachValid(ep, B_SEQ_NUMBER, &seq));
    ASSERT_TRUE(attachValid(ep, B_ATOMS, &atoms));
    for (int k = 0; k < 6; ++k) {
        BondP bp = benzene.bonds[k];
        // Bond k takes the sequence numbers 2k + 1 and 2k + 2, which are the array indexes 2k and
        // 2k + 1. Six bonds thus fill twelve places, and forward and backward values of a bond
        // stand next to each other.
        bp->pval[seq.slot].l = 2 * k + 1;      /* forward */
        bp->pval[seq.slot + 1].l = 2 * k + 2;  /* backward */
        const int i = benzene.index(bp->atoms[0]) + 1, j = benzene.index(bp->atoms[1]) + 1;
        bp->pval[atoms.slot].ip = {(int16_t)i, (int16_t)j};
        bp->pval[atoms.slot + 1].ip = {(int16_t)j, (int16_t)i};
    }
    /* A two-slot value: the first slot forward, the second backward; element 1 is the first member. */
    int *first = TSgetIntPropArray(&atoms, 1, nullptr);
    ASSERT_NE(first, nullptr);
    // Bond 0 holds (1, 2) forward and (2, 1) backward, so its first members are 1 and 2. The
    // closing bond holds (6, 1) and (1, 6) and ends the list with 6 and 1.
    const int want[] = {1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 1};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(first[i], want[i]) << i;
    free(first);
    /* A one-slot value appears twice per bond. */
    PropAccess lpac = access(B_LABEL, &ep->b);
    int *labels = TSgetIntPropArray(&lpac, 0, nullptr);
    ASSERT_NE(labels, nullptr);
    // Integer division maps each pair of places to one bond: indexes 0 and 1 give label 1, and 10
    // and 11 give label 6.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(labels[i], i / 2 + 1) << i;
    free(labels);
}

TEST(LookupArrays, ObjectsOutsideTheScopeDoNotTakeAPosition) {
    Structure salt(5, kSodiumAcetateBonds);
    ASSERT_TRUE(TSaddMoleculeChain(3, salt.ens, nullptr));
    markBuilt(&salt.ens->m, M_LABEL);
    PropAccess mpac = access(M_LABEL, &salt.ens->m);
    // The scope has to exist before a single object can be taken out of it, so the bits are
    // obtained first and the byte of the first molecule is cleared afterwards.
    ASSERT_TRUE(TSpacGetScopeBits(&mpac));
    ((ChemobjP)salt.ens->m.first)->ok[mpac.slot] = 0;  /* the first molecule leaves the scope */
    int *values = TSgetIntPropArray(&mpac, 0, nullptr);
    ASSERT_NE(values, nullptr);
    ASSERT_GE(salt.ens->m.propdesc[mpac.slot].nxfilter, 2u);
    // Labels 2 and 3 move up to the front. Values are packed by counting the objects in scope, so
    // an index in this array is not the position of the object in its list once something has been
    // left out.
    EXPECT_EQ(values[0], 2);
    EXPECT_EQ(values[1], 3);
    free(values);
}
