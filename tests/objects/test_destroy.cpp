// Destruction of objects and records: bonds give their order back to the free electrons, atoms
// and molecules leave no reference behind, derived lists respect their locks, and ensembles,
// reactions and datasets with many properties are released completely (the sanitizers check).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kvor.h"
#include "support/registry_env.h"

namespace {

// Looks the name up first, so a repeated call reuses the definition instead of creating a second
// one. Type and default are written either way, and TSupdatePropDescription runs only after both
// are set. The name travels through the same PropCode parameter that elsewhere takes a numeric id.
// Returns null only when creation fails.
PropStaticP define(const char *name, int vtype, const char *deflt = nullptr) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    if (!ps) return nullptr;
    ps->pvtype = static_cast<PropValueType>(vtype);
    strrpl(&ps->pdefault, deflt);
    TSupdatePropDescription(ps);
    return ps;
}

// Returns the accessor of the attached property with its status set to 1 and its origin to file.
// Callers index an object's pval with pac.slot; pac.ctl tells which list the property ended up on.
// A failed attach is reported but does not stop the caller.
PropAccess attachValid(EnsP ep, PropStaticP ps) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    EXPECT_NE(TSattachPropPS(ps, ep, 1, nullptr, &pac), 0) << ps->bio.name;
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    return pac;
}

// Shorthand for properties known by numeric id; the definition has to exist already, because
// nothing is created here.
PropAccess attachValid(EnsP ep, uint32_t id) { return attachValid(ep, TSgetPropDefinition(id, 0)); }

// Announcements are counted through ensemble properties that recompute automatically when a
// change of their kind is announced.
int announced[16];
// pfunc receives only a property accessor, so the counter index is baked in as a template
// argument: each K gets its own function and its own element of announced. K has to stay below 16.
template <int K>
int countAnnouncement(PropAccessP) {
    ++announced[K];
    return 1;
}
// Attaches the integer property E_DEL_WATCH<K> whose recomputation bumps announced[K] when a
// change matching mask is announced. Definitions are looked up by name and reused, so each K keeps
// to one mask; the tests below use different K for different watches.
template <int K>
void watch(EnsP ep, unsigned mask) {
    std::string name = "E_DEL_WATCH" + std::to_string(K);
    PropStaticP ps = define(name.c_str(), P_INT, "0");
    ps->pinvalmode = mask;
    ps->pftype = PF_C;
    ps->pfunc = countAnnouncement<K>;
    PropAccess pac = attachValid(ep, ps);
    TSautoPropInPac(&pac);
    // Reset last, so that a recomputation triggered while the watch is being set up is not
    // counted.
    announced[K] = 0;
}

// Copies the list by following the next links without consulting ctl->n, which lets
// expectConsistent compare the two. A null control gives an empty vector.
std::vector<ChemobjP> members(ControlP ctl) {
    std::vector<ChemobjP> out;
    for (ChemobjP cp = ctl ? ctl->first : nullptr; cp; cp = cp->next) out.push_back(cp);
    return out;
}

// Positions refer to the current list: once atom 0 is deleted, index 0 means the former atom 1.
// Tests that delete therefore keep AtomP pointers taken beforehand. An index past the end throws
// from at().
AtomP atomAt(EnsP ep, size_t i) { return (AtomP)members(&ep->a).at(i); }

// A structure: atoms with elements (and types), then bonds between atom positions.
struct Bonding {
    int a1, a2, order, type;
};

// Bonds name their atoms by zero-based position in elements. Free electrons are set to 0 before
// bonding, so what a test reads after a deletion is the number handed back. The caller owns the
// ensemble and has to destroy it.
EnsP build(const std::vector<int> &elements, const std::vector<Bonding> &bonds,
           const std::vector<int> &types = {}) {
    EnsP ep = TScreateEns(nullptr, 1);
    EXPECT_EQ(TSaddAtomChain((int)elements.size(), ep, nullptr), 1);
    PropAccess element = attachValid(ep, A_ELEMENT), free = attachValid(ep, A_FREE_ELECTRONS);
    PropAccess type;
    TSinitPac(&type, nullptr);
    TSgetPropertyAccess(A_TYPE, &ep->a, nullptr, &type);
    for (size_t i = 0; i < elements.size(); ++i) {
        AtomP ap = atomAt(ep, i);
        ap->pval[element.slot].l = elements[i];
        ap->pval[free.slot].l = 0;
        // Types may be shorter than elements; the remaining atoms count as normal. With types
        // {NORMAL, SUPER} and two atoms, only the second is a superatom.
        ap->pval[type.slot].l = i < types.size() ? types[i] : ATYPE_NORMAL;
    }
    for (const Bonding &b : bonds) {
        AtomP a1 = atomAt(ep, (size_t)b.a1), a2 = atomAt(ep, (size_t)b.a2);
        EXPECT_NE(TSaddBond(&a1, &a2, b.type, b.order, 0, nullptr, nullptr, nullptr), nullptr);
    }
    return ep;
}

// Finds the slot anew on each call, so callers need not carry the accessor that build used.
int freeElectrons(EnsP ep, AtomP ap) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    EXPECT_TRUE(TSgetPropertyAccess(A_FREE_ELECTRONS, &ep->a, nullptr, &pac));
    return ap->pval[pac.slot].l;
}

// Every reference of the object model leads to a live member of the right list.
void expectConsistent(EnsP ep) {
    // The sets hold the addresses of everything still linked. Each reference is looked up there
    // before it is followed, so a stale pointer is reported instead of being read.
    std::vector<ChemobjP> atoms = members(&ep->a), bonds = members(&ep->b);
    std::set<ChemobjP> atomSet(atoms.begin(), atoms.end()), bondSet(bonds.begin(), bonds.end());
    // The stored counters must agree with the number of objects reachable through the links.
    EXPECT_EQ(ep->a.n, atoms.size());
    EXPECT_EQ(ep->b.n, bonds.size());
    EXPECT_EQ(ep->m.n, members(&ep->m).size());
    EXPECT_EQ(ep->r.n, members(&ep->r).size());
    for (ChemobjP cp : atoms) {
        auto *ap = (AtomP)cp;
        EXPECT_EQ(ap->control, &ep->a);
        for (int i = 0; i < ap->nabonds; ++i) {
            // ASSERT is needed here, as the next lines dereference the bond. It leaves only this
            // function; the calling test goes on.
            ASSERT_TRUE(bondSet.count((ChemobjP)ap->bonds[i])) << "atom holds a bond that is gone";
            BondP bp = ap->bonds[i];
            // Links must be mutual: the bond has to list this atom too. The loop over the bonds
            // checks the opposite direction, so a link cut on one side only is found from the
            // other.
            EXPECT_NE(std::find(bp->atoms, bp->atoms + bp->nbatoms, ap), bp->atoms + bp->nbatoms);
        }
    }
    for (ChemobjP cp : bonds) {
        auto *bp = (BondP)cp;
        for (int i = 0; i < bp->nbatoms; ++i) {
            ASSERT_TRUE(atomSet.count((ChemobjP)bp->atoms[i])) << "bond holds an atom that is gone";
            AtomP ap = bp->atoms[i];
            EXPECT_NE(std::find(ap->bonds, ap->bonds + ap->nabonds, bp), ap->bonds + ap->nabonds);
        }
    }
    // Rings live in a list of their own inside the ensemble, while sigma systems, groups and the
    // like sit in auxctl; both kinds have to be walked.
    std::vector<ControlP> holders = {&ep->r};
    for (int i = 0; i < ep->nauxctl; ++i) holders.push_back(ep->auxctl[i]);
    for (ControlP ctl : holders) {
        // The cast to AtomSetP below holds only for lists whose type stores atoms. Sphere lists
        // are left out of this check.
        if (!ctl->typeinfo->stores_atoms || ctl->typeinfo->ltype == LIST_SPHERE) continue;
        for (ChemobjP cp : members(ctl)) {
            auto *as = (AtomSetP)cp;
            for (int i = 0; i < as->natoms; ++i)
                EXPECT_TRUE(atomSet.count((ChemobjP)as->atoms[i])) << TSctlTypeName(ctl) << " holds an atom that is gone";
        }
    }
}

// A ring-like object of the named class over the given atoms, its list marked built.
AtomSetP holder(EnsP ep, const char *classname, std::vector<AtomP> atoms) {
    // The class name selects a row of attachtab, which supplies the key property, invalidation
    // mode, allocator and cleanup function for the new object. Rings go to ep->r; for other
    // classes the list is found, or set up on first use.
    int row = TSdecodeAttachment(classname, 0);
    ControlP ctl = row == LIST_RINGS ? &ep->r : TSfindTypedControl(classname, ep, 1, nullptr);
    auto *as = (AtomSetP)TSlinkChemobj((int)atoms.size(), ep, nullptr, ctl, attachtab[row].keyprop,
                                       attachtab[row].invalmode, attachtab[row].allocator, attachtab[row].cleanupfunc);
    EXPECT_NE(as, nullptr);
    for (size_t i = 0; i < atoms.size(); ++i) as->atoms[i] = atoms[i];
    ctl->status.setup = 1;
    return as;
}

// Handles the library released.
std::vector<std::string> cleared;

}  // namespace

// The script interface stands in here to record released handles.
extern "C" int Tcl_ClearHandle(char *handle) {
    // A null or empty handle counts as success and is not recorded, so releasing a blanked handle
    // again adds no second entry.
    if (!handle || !*handle) return 1;
    // The text is copied before the buffer is blanked. The list grows through all tests of the
    // program, so a test that inspects it has to clear it first.
    cleared.emplace_back(handle);
    handle[0] = '\0';
    return 1;
}

// Each case gets a fresh ensemble, so gains cannot add up between cases. For the first one both
// atoms start at 0, lose a bond of order 2 and must read 2 and 2.
TEST(DeleteBond, OrderGoesBackToTheFreeElectronsOfNormalAtoms) {
    struct Case {
        int order, btype, atype2;
        int gain1, gain2;
    } cases[] = {
        {2, BTYPE_NORMAL, ATYPE_NORMAL, 2, 2},  // C=O: both regain the double bond's electrons
        {1, BTYPE_NORMAL, ATYPE_SUPER, 1, 0},   // a superatom gets nothing back
        {1, BTYPE_HBOND, ATYPE_NORMAL, 0, 0},   // only normal bonds carry electrons
    };
    for (const Case &c : cases) {
        EnsP ep = build({6, 8}, {{0, 1, c.order, c.btype}}, {ATYPE_NORMAL, c.atype2});
        ASSERT_EQ(ep->b.n, 1u);
        EXPECT_EQ(TSdeleteBond((BondP)ep->b.first, 0, 0, nullptr), 1);
        EXPECT_EQ(freeElectrons(ep, atomAt(ep, 0)), c.gain1) << c.order << " " << c.btype;
        EXPECT_EQ(freeElectrons(ep, atomAt(ep, 1)), c.gain2) << c.order << " " << c.btype;
        EXPECT_EQ(atomAt(ep, 0)->nabonds, 0);
        expectConsistent(ep);
        EXPECT_EQ(TSdestroyEns(ep, nullptr), 1);
    }
}

TEST(DeleteBond, PersistentBondTakesTheOthersFirstAndBondTypesGoSelectively) {
    // C-C with an H-bond to a water-like O: the H-bond is no persistent type.
    // A fourth carbon is held by a bond whose type has a bit beyond the persistent ones.
    EnsP ep = build({6, 6, 8, 6}, {{0, 1, 1, BTYPE_NORMAL}, {1, 2, 1, BTYPE_HBOND}, {0, 2, 1, BTYPE_DATIVE},
                                   {0, 3, 1, BTYPE_NORMAL | BTYPE_DELOC}});
    // Of the four bonds only 0-2 is dative, so three remain: 0-1, the H-bond 1-2, and 0-3.
    EXPECT_EQ(TSdeleteBondType(ep, BTYPE_DATIVE, nullptr), 1);
    EXPECT_EQ(ep->b.n, 3u);
    expectConsistent(ep);
    // That bond is no persistent one: it goes alone, and the H-bond stays.
    EXPECT_EQ(TSdeleteBond((BondP)ep->b.last, 0, 1, nullptr), 1);
    // The last bond in the list was 0-3, leaving 0-1 and the H-bond.
    EXPECT_EQ(ep->b.n, 2u);
    expectConsistent(ep);
    // The first bond is the plain C-C bond, a persistent one. Deleting it also takes the remaining
    // H-bond, so the count drops from 2 to 0 in one call.
    EXPECT_EQ(TSdeleteBond((BondP)ep->b.first, 0, 1, nullptr), 1);
    EXPECT_EQ(ep->b.n, 0u);
    expectConsistent(ep);
    EXPECT_EQ(TSdestroyEns(ep, nullptr), 1);
}

TEST(DeleteAtom, AnnouncesOnceAndLeavesNoReference) {
    // Isobutane's central carbon with three methyl neighbours.
    EnsP ep = build({6, 6, 6, 6}, {{0, 1, 1, BTYPE_NORMAL}, {0, 2, 1, BTYPE_NORMAL}, {0, 3, 1, BTYPE_NORMAL}});
    // Both watches have to be in place before the deletion, since they count only what is
    // announced from then on.
    watch<0>(ep, INVAL_BCHNGE);
    watch<1>(ep, INVAL_ACHNGE);
    AtomP centre = atomAt(ep, 0);
    ASSERT_EQ(centre->nabonds, 3);
    // Three bonds disappear with the atom, yet the bond change is announced once, not three times.
    // The atom change is not announced at all for this call.
    EXPECT_EQ(TSdeleteAtom(centre, 0, 0, nullptr), 1);
    EXPECT_EQ(announced[0], 1);
    EXPECT_EQ(announced[1], 0);
    EXPECT_EQ(ep->a.n, 3u);
    EXPECT_EQ(ep->b.n, 0u);
    // Every methyl carbon had one single bond to the centre and so gets exactly one electron back.
    for (ChemobjP cp : members(&ep->a)) {
        EXPECT_EQ(((AtomP)cp)->nabonds, 0);
        EXPECT_EQ(freeElectrons(ep, (AtomP)cp), 1);
    }
    expectConsistent(ep);

    // With the kinds kept and no mask nothing is announced.
    EXPECT_EQ(TSdeleteAtom(atomAt(ep, 0), 0, 1, nullptr), 1);
    EXPECT_EQ(announced[0], 1);
    // A null atom yields 0, unlike TSdestroySigma, which answers 1 for a null ensemble.
    EXPECT_EQ(TSdeleteAtom(nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(TSdestroyEns(ep, nullptr), 1);
}

TEST(DeleteAtom, RingLikeObjectsHoldingTheAtomGoWithIt) {
    // Two cyclopropane rings; a sigma system over atoms of both, a group over the second only.
    EnsP ep = build({6, 6, 6, 6, 6, 6}, {{0, 1, 1, BTYPE_NORMAL}, {1, 2, 1, BTYPE_NORMAL}, {2, 0, 1, BTYPE_NORMAL},
                                          {3, 4, 1, BTYPE_NORMAL}, {4, 5, 1, BTYPE_NORMAL}, {5, 3, 1, BTYPE_NORMAL}});
    // Pointers are collected up front because positions shift once a[1] is gone.
    std::vector<AtomP> a;
    for (size_t i = 0; i < 6; ++i) a.push_back(atomAt(ep, i));
    holder(ep, "rings", {a[0], a[1], a[2]});
    AtomSetP second = holder(ep, "rings", {a[3], a[4], a[5]});
    holder(ep, "sigmasys", {a[1], a[3]});
    AtomSetP group = holder(ep, "group", {a[4], a[5]});
    // a[1] belongs to the first ring and to the sigma system. Both vanish as a whole although
    // their other atoms survive; the second ring and the group do not contain it and stay.
    EXPECT_EQ(TSdeleteAtom(a[1], 0, 0, nullptr), 1);
    EXPECT_EQ(members(&ep->r), std::vector<ChemobjP>{(ChemobjP)second});
    // The emptied list itself still exists: the lookup returns it with a count of 0.
    EXPECT_EQ(TSfindTypedControl("sigmasys", ep, 0, nullptr)->n, 0u);
    EXPECT_EQ(members(TSfindTypedControl("group", ep, 0, nullptr)), std::vector<ChemobjP>{(ChemobjP)group});
    expectConsistent(ep);
    EXPECT_EQ(TSdestroyEns(ep, nullptr), 1);
}

TEST(DeleteAtom, PlusHydrogensTakesOnlyHydrogensOnNormalBonds) {
    // Methanol CH3-OH with an extra hydrogen held to the carbon by an H-bond.
    EnsP ep = build({6, 1, 1, 1, 8, 1, 1}, {{0, 1, 1, BTYPE_NORMAL}, {0, 2, 1, BTYPE_NORMAL}, {0, 3, 1, BTYPE_NORMAL},
                                            {0, 4, 1, BTYPE_NORMAL}, {4, 5, 1, BTYPE_NORMAL}, {0, 6, 1, BTYPE_HBOND}});
    // Kept as pointers, because four of the seven atoms disappear and the survivors move to
    // positions 0 to 2.
    AtomP oxygen = atomAt(ep, 4), hydroxyl = atomAt(ep, 5), held = atomAt(ep, 6);
    EXPECT_EQ(TSdeleteAtomPlusH(atomAt(ep, 0), nullptr), 1);
    EXPECT_EQ(members(&ep->a), (std::vector<ChemobjP>{(ChemobjP)oxygen, (ChemobjP)hydroxyl, (ChemobjP)held}));
    // Five of the six bonds end at the carbon and go with it; only O-H is left. The hydroxyl
    // hydrogen stays because its bond is to the oxygen, not to the deleted atom.
    EXPECT_EQ(ep->b.n, 1u);
    expectConsistent(ep);
    EXPECT_EQ(TSdeleteAtomPlusH(nullptr, nullptr), 0);
    EXPECT_EQ(TSdestroyEns(ep, nullptr), 1);
}

TEST(DeleteMolecule, AtomsBondsAndHoldersOfOneMoleculeGo) {
    // Cyclopropane (molecule 1) and ethane (molecule 2) in one ensemble.
    EnsP ep = build({6, 6, 6, 6, 6}, {{0, 1, 1, BTYPE_NORMAL}, {1, 2, 1, BTYPE_NORMAL}, {2, 0, 1, BTYPE_NORMAL},
                                       {3, 4, 1, BTYPE_NORMAL}});
    std::vector<AtomP> a;
    for (size_t i = 0; i < 5; ++i) a.push_back(atomAt(ep, i));
    // The atom label ties an atom to its molecule: the first three atoms belong to molecule 1, the
    // last two to molecule 2.
    PropAccess molLabel = attachValid(ep, A_MOL_LABEL);
    const int label[] = {1, 1, 1, 2, 2};
    for (size_t i = 0; i < 5; ++i) a[i]->pval[molLabel.slot].l = label[i];
    ASSERT_TRUE(TSaddMoleculeChain(2, ep, nullptr));
    PropAccess mLabel;
    ASSERT_TRUE(TSgetPropertyAccess(M_LABEL, &ep->m, nullptr, &mLabel));
    // Marks the molecule labels as present and computed before the deletion relies on them.
    TSpacSetPropStatus(&mLabel, 1, PROP_ORIGIN_COMPUTED, -1);
    holder(ep, "rings", {a[0], a[1], a[2]});
    holder(ep, "sigmasys", {a[1], a[2]});
    AtomSetP group = holder(ep, "group", {a[3], a[4]});
    watch<2>(ep, INVAL_MERGE);
    watch<3>(ep, INVAL_GROUP);
    unsigned long before = ep->globmodcount;

    MolP cyclopropane = (MolP)ep->m.first, ethane = (MolP)ep->m.last;
    // The mask given by the caller is announced exactly once. The merge change is announced as
    // well, although the caller did not name it, and the test accepts one or more of those.
    EXPECT_EQ(TSdeleteMolecule(cyclopropane, INVAL_GROUP, nullptr), 1);
    EXPECT_EQ(members(&ep->m), std::vector<ChemobjP>{(ChemobjP)ethane});
    EXPECT_EQ(members(&ep->a), (std::vector<ChemobjP>{(ChemobjP)a[3], (ChemobjP)a[4]}));
    EXPECT_EQ(ep->b.n, 1u);
    EXPECT_EQ(ep->r.n, 0u);
    EXPECT_EQ(TSfindTypedControl("sigmasys", ep, 0, nullptr)->n, 0u);
    EXPECT_EQ(members(TSfindTypedControl("group", ep, 0, nullptr)), std::vector<ChemobjP>{(ChemobjP)group});
    EXPECT_GE(announced[2], 1);
    EXPECT_EQ(announced[3], 1);
    EXPECT_GT(ep->globmodcount, before);
    // The atom label property must not be left locked once the deletion is over.
    EXPECT_FALSE(ep->a.propdesc[molLabel.slot].status & PD_LOCKED);
    expectConsistent(ep);
    EXPECT_EQ(TSdestroyEns(ep, nullptr), 1);
}

// Builds a three-membered ring with a molecule, a ring and a sigma list, then removes these one
// after another so that each step shows what is left behind.
TEST(DerivedLists, LockedListsSurviveAndOthersAreDestroyedWithTheirMask) {
    EnsP ep = build({6, 6, 6}, {{0, 1, 1, BTYPE_NORMAL}, {1, 2, 1, BTYPE_NORMAL}, {2, 0, 1, BTYPE_NORMAL}});
    ASSERT_TRUE(TSaddMoleculeChain(1, ep, nullptr));
    holder(ep, "rings", {atomAt(ep, 0), atomAt(ep, 1), atomAt(ep, 2)});
    holder(ep, "sigmasys", {atomAt(ep, 0), atomAt(ep, 1)});
    watch<4>(ep, INVAL_MOL);
    watch<5>(ep, INVAL_SIGMA);

    // A locked list makes the call a successful no-op: it returns 1, the molecule stays and the
    // mask is not announced. The same call after unlocking does the work.
    ep->m.status.locked = 1;
    EXPECT_EQ(TSdestroyMolecules(ep, INVAL_MOL, nullptr), 1);
    EXPECT_EQ(ep->m.n, 1u);
    EXPECT_EQ(announced[4], 0);
    ep->m.status.locked = 0;
    EXPECT_EQ(TSdestroyMolecules(ep, INVAL_MOL, nullptr), 1);
    EXPECT_EQ(ep->m.n, 0u);
    EXPECT_EQ(ep->m.status.setup, 0u);
    EXPECT_EQ(announced[4], 1);

    // One call covers rings and sigma systems. The sigma change is announced once, though no mask
    // is passed here.
    EXPECT_EQ(TSdestroySecondaryAttachments(ep, nullptr), 1);
    EXPECT_EQ(ep->r.n, 0u);
    EXPECT_EQ(TSfindTypedControl("sigmasys", ep, 0, nullptr)->n, 0u);
    EXPECT_EQ(announced[5], 1);
    EXPECT_EQ(TSdestroySigma(nullptr, 0, nullptr), 1);
    EXPECT_EQ(TSdestroyPi(ep, 0, nullptr), 1);  // no such list

    // Destroyed bonds leave the atoms without references; the bond list stays usable.
    EXPECT_EQ(TSdestroyBonds(ep, INVAL_BCHNGE, 0, nullptr), 1);
    EXPECT_EQ(ep->b.n, 0u);
    // Bonds differ from molecules here: after TSdestroyMolecules the setup flag is 0, while the
    // emptied bond list keeps it at 1.
    EXPECT_EQ(ep->b.status.setup, 1u);
    expectConsistent(ep);
    AtomP a1 = atomAt(ep, 0), a2 = atomAt(ep, 1);
    EXPECT_NE(TSaddBond(&a1, &a2, BTYPE_NORMAL, 1, 0, nullptr, nullptr, nullptr), nullptr);
    expectConsistent(ep);
    EXPECT_EQ(TSdestroyEns(ep, nullptr), 1);
}

TEST(Records, UndeletableEnsembleOnlyLeavesItsDatasetAndReaction) {
    EnsP ep = build({6, 8}, {{0, 1, 2, BTYPE_NORMAL}});
    DatasetP dp = TScreateDataset(nullptr);
    ASSERT_NE(dp, nullptr);
    ASSERT_EQ(TSappendControl(&dp->q, (ChemobjP)ep, 0, nullptr), 1);
    // With no reaction list given, linking creates a new reaction around the ensemble.
    ASSERT_EQ(TSlinkEnsToReaction(ep, nullptr, nullptr), 1);
    // Has to be fetched now, as ep->R is null after the next destroy call.
    auto *rp = (ReactionP)ep->R->father;
    // With this flag TSdestroyEns still returns 1, but only takes the ensemble out of its dataset
    // and reaction; handle, atoms and bond remain.
    ep->status.undeletable = 1;
    EXPECT_EQ(TSdestroyEns(ep, nullptr), 1);
    EXPECT_EQ(ep->q, nullptr);
    EXPECT_EQ(ep->R, nullptr);
    EXPECT_EQ(dp->q.n, 0u);
    EXPECT_EQ(rp->nens, 0);
    EXPECT_NE(ep->handle[0], '\0');
    EXPECT_EQ(ep->a.n, 2u);
    expectConsistent(ep);
    // The emptied reaction was kept; destroying it is a separate step.
    EXPECT_NE(rp->handle[0], '\0');
    EXPECT_EQ(TSdestroyReaction(rp, nullptr, 0), 1);
    EXPECT_EQ(TSdestroyDataset(dp, 1, nullptr), 1);
    // Without clearing the flag the final call would again only unlink the ensemble and its memory
    // would never be released.
    ep->status.undeletable = 0;
    EXPECT_EQ(TSdestroyEns(ep, nullptr), 1);
}

TEST(Records, LastEnsembleOfAReaction) {
    EnsP first = build({6}, {}), second = build({8}, {});
    ASSERT_EQ(TSlinkEnsToReaction(first, nullptr, nullptr), 1);
    // This list belongs to the reaction, not to the ensemble, so it stays usable after the first
    // ensemble is gone.
    ControlP rlist = first->R;
    auto *rp = (ReactionP)rlist->father;
    ASSERT_EQ(TSlinkEnsToReaction(second, rlist, nullptr), 1);
    EXPECT_EQ(TSdestroyEns(first, nullptr), 1);
    ASSERT_EQ(rp->nens, 1);
    // The array closes up: the second ensemble moves from index 1 to index 0.
    EXPECT_EQ(rp->ens[0], second);
    EXPECT_EQ(TSremoveEnsFromReaction(second, nullptr, 1), 1);  // kept though empty
    EXPECT_EQ(rp->nens, 0);
    // Possible only because the previous call, with 1 as last argument, kept the empty reaction
    // and so rlist as well. After the following call with 0, neither rlist nor rp may be used.
    ASSERT_EQ(TSlinkEnsToReaction(second, rlist, nullptr), 1);
    EXPECT_EQ(TSremoveEnsFromReaction(second, nullptr, 0), 1);  // freed (the leak check sees it)
    EXPECT_EQ(second->R, nullptr);
    EXPECT_EQ(TSremoveEnsFromReaction(second, nullptr, 0), 1);  // no reaction: nothing to do
    EXPECT_EQ(TSdestroyEns(second, nullptr), 1);
}

TEST(Records, BaseDatasetIsEmptiedAndKept) {
    // basedataset is a global record, so it is initialised in place and given a handle here
    // instead of coming from TScreateDataset.
    ASSERT_EQ(TSinitDataset(&basedataset, nullptr), 1);
    ASSERT_EQ(TSallocateDatasetHandle(nullptr, &basedataset), 1);
    // A copy, since comparing against the buffer itself would not notice a change.
    std::string handle = basedataset.handle;
    PropStaticP note = define("D_DEL_NOTE", P_STRING, "dataset note");
    // The second round shows that the emptied dataset takes ensembles and properties again.
    for (int round = 0; round < 2; ++round) {
        EnsP a = build({6}, {}), b = build({7}, {});
        ASSERT_EQ(TSappendControl(&basedataset.q, (ChemobjP)a, 0, nullptr), 1);
        ASSERT_EQ(TSappendControl(&basedataset.q, (ChemobjP)b, 0, nullptr), 1);
        // A dataset property attached through an ensemble lands on the queue holding that
        // ensemble, with the value in the dataset's own pval. The ensemble must therefore be in
        // the queue first. The text is the default given to define.
        PropAccess pac = attachValid(a, note);
        ASSERT_EQ(pac.ctl, &basedataset.q);
        ASSERT_STREQ(basedataset.pval[pac.slot].s, "dataset note");
        EXPECT_EQ(TSdestroyDataset(&basedataset, 1, nullptr), 1);
        EXPECT_EQ(basedataset.q.n, 0u);
        EXPECT_EQ(basedataset.q.first, nullptr);
        EXPECT_EQ(basedataset.handle, handle);
        EXPECT_EQ(basedataset.q.status.setup, 1u);
    }
}

TEST(Records, ManyPropertiesAreReleasedWithEnsemblesReactionsAndDatasets) {
    std::vector<PropStaticP> texts;
    // X_DEL_T and D_DEL_T have to stay last: the refill below skips the final two names because
    // they need a reaction and a dataset.
    for (const char *name : {"E_DEL_T", "A_DEL_T", "B_DEL_T", "M_DEL_T", "R_DEL_T", "S_DEL_T", "P_DEL_T", "G_DEL_T",
                             "X_DEL_T", "D_DEL_T"})
        texts.push_back(define(name, P_STRING, name));
    DatasetP dp = TScreateDataset(nullptr);
    ASSERT_NE(dp, nullptr);
    ControlP rlist = nullptr;
    for (int k = 0; k < 4; ++k) {
        EnsP ep = build({6, 6, 6, 8, 1}, {{0, 1, 1, BTYPE_NORMAL}, {1, 2, 2, BTYPE_NORMAL}, {2, 0, 1, BTYPE_NORMAL},
                                          {2, 3, 1, BTYPE_NORMAL}, {3, 4, 1, BTYPE_NORMAL}});
        ASSERT_TRUE(TSaddMoleculeChain(1, ep, nullptr));
        holder(ep, "rings", {atomAt(ep, 0), atomAt(ep, 1), atomAt(ep, 2)});
        holder(ep, "sigmasys", {atomAt(ep, 0), atomAt(ep, 1)});
        holder(ep, "pisys", {atomAt(ep, 1), atomAt(ep, 2)});
        holder(ep, "group", {atomAt(ep, 3), atomAt(ep, 4)});
        ASSERT_EQ(TSappendControl(&dp->q, (ChemobjP)ep, 0, nullptr), 1);
        ASSERT_EQ(TSlinkEnsToReaction(ep, rlist, nullptr), 1);
        // The first pass creates the reaction and later ones join it through this list. The first
        // ensemble leaves again when it is emptied, so the second pass depends on the reaction
        // outliving its last member.
        rlist = ep->R;
        // Ids run from 1 up to and including PROP_BUILTIN_COUNT. Built-in reaction and dataset
        // properties are passed over; the two text properties cover those levels.
        for (uint32_t id = 1; id <= PROP_BUILTIN_COUNT; ++id) {
            PropStaticP ps = TSgetPropDefinition(id, 0);
            if (ps->pattach != P_REACTION && ps->pattach != P_DATASET) attachValid(ep, ps);
        }
        for (PropStaticP ps : texts) attachValid(ep, ps);
        if (k == 0) {
            // Emptied for reuse, then filled again.
            ASSERT_EQ(TSvirginEns(ep, nullptr), 1);
            EXPECT_EQ(ep->a.n, 0u);
            EXPECT_EQ(ep->nauxctl, 0);
            EXPECT_EQ(ep->q, nullptr);
            EXPECT_EQ(ep->R, nullptr);
            ASSERT_EQ(TSaddAtomChain(4, ep, nullptr), 1);
            for (size_t t = 0; t + 2 < texts.size(); ++t) attachValid(ep, texts[t]);  // no dataset or reaction now
            // The refilled ensemble rejoins the dataset but not the reaction, which is why the
            // reaction counts 3 members of the 4 ensembles built.
            ASSERT_EQ(TSappendControl(&dp->q, (ChemobjP)ep, 0, nullptr), 1);
        }
    }
    auto *rp = (ReactionP)rlist->father;
    EXPECT_EQ(rp->nens, 3);
    // Destroying the dataset destroys its ensembles; the reaction they left stays until destroyed.
    EXPECT_EQ(TSdestroyDataset(dp, 1, nullptr), 1);
    EXPECT_EQ(rp->nens, 0);
    EXPECT_EQ(TSdestroyReaction(rp, nullptr, 0), 1);
}

// Integer values that cannot be released, for the failure paths.
int refuseRelease(pval *, int) { return 0; }

TEST(Records, FailedReleaseLosesNothing) {
    EnsP ep = build({6, 6}, {{0, 1, 1, BTYPE_NORMAL}});
    ASSERT_TRUE(TSaddMoleculeChain(1, ep, nullptr));
    DatasetP dp = TScreateDataset(nullptr);
    ASSERT_EQ(TSappendControl(&dp->q, (ChemobjP)ep, 0, nullptr), 1);
    // pvtab is shared by the whole program, so the entry has to be put back. Between the swap and
    // the restore only EXPECT is used; a failing ASSERT would return with the refusing function
    // still installed.
    PropFreeFunc saved = pvtab[P_INT].fre;
    pvtab[P_INT].fre = refuseRelease;
    // Emptying for reuse stops at the failure; what was not released stays in the ensemble.
    EXPECT_EQ(TSvirginEns(ep, nullptr), 0);
    // The dataset link is already undone when the release fails, whereas atoms and bond are still
    // there.
    EXPECT_EQ(ep->q, nullptr);
    EXPECT_EQ(ep->a.n, 2u);
    EXPECT_EQ(ep->b.n, 1u);
    // Restored before the clean-up, which would otherwise meet the same refusal.
    pvtab[P_INT].fre = saved;
    expectConsistent(ep);
    EXPECT_EQ(TSdestroyEns(ep, nullptr), 1);  // the leak check sees everything released
    EXPECT_EQ(TSdestroyDataset(dp, 1, nullptr), 1);
}

TEST(Records, ReactionTakesItsEnsemblesOrLeavesThem) {
    EnsP kept = build({6}, {}), gone = build({8}, {});
    ASSERT_EQ(TSlinkEnsToReaction(kept, nullptr, nullptr), 1);
    ASSERT_EQ(TSlinkEnsToReaction(gone, kept->R, nullptr), 1);
    // With 1 as last argument the reaction goes but its members live on, each with a null R. That
    // is why gone can be linked again below, where 0 destroys it together with its reaction.
    EXPECT_EQ(TSdestroyReaction((ReactionP)kept->R->father, nullptr, 1), 1);
    EXPECT_EQ(kept->R, nullptr);
    EXPECT_EQ(gone->R, nullptr);
    ASSERT_EQ(TSlinkEnsToReaction(gone, nullptr, nullptr), 1);
    EXPECT_EQ(TSdestroyReaction((ReactionP)gone->R->father, nullptr, 0), 1);  // gone with it
    // An undeletable member leaves a dataset queue when the queue is cleared.
    DatasetP dp = TScreateDataset(nullptr);
    ASSERT_EQ(TSappendControl(&dp->q, (ChemobjP)kept, 0, nullptr), 1);
    kept->status.undeletable = 1;
    // Clearing destroys ordinary members; an undeletable one is merely unlinked, so kept can still
    // be read afterwards.
    EXPECT_EQ(TSclearEnsembleQueue(&dp->q, nullptr), 1);
    EXPECT_EQ(dp->q.n, 0u);
    EXPECT_EQ(kept->q, nullptr);
    kept->status.undeletable = 0;
    EXPECT_EQ(TSdestroyEns(kept, nullptr), 1);
    EXPECT_EQ(TSdestroyDataset(dp, 1, nullptr), 1);
}

TEST(Records, HandlesAreReleasedWithTheirRecords) {
    EnsP a = build({6}, {}), b = build({8}, {});
    // Handles are copied as strings now, as the buffers are blanked or freed during destruction.
    std::set<std::string> want = {a->handle, b->handle};
    DatasetP dp = TScreateDataset(nullptr);
    ASSERT_EQ(TSallocateDatasetHandle(nullptr, dp), 1);
    want.insert(dp->handle);
    ASSERT_EQ(TSappendControl(&dp->q, (ChemobjP)a, 0, nullptr), 1);
    ASSERT_EQ(TSappendControl(&dp->q, (ChemobjP)b, 0, nullptr), 1);
    ASSERT_EQ(TSlinkEnsToReaction(b, nullptr, nullptr), 1);
    auto *rp = (ReactionP)b->R->father;
    // Drops the handles recorded by earlier tests.
    cleared.clear();
    EXPECT_EQ(TSdestroyDataset(dp, 0, nullptr), 1);  // the record stays, its handle goes
    // Compared as sets, so the order of release does not matter. The reaction's handle is not
    // among those wanted, which shows that it survives the loss of its only ensemble.
    EXPECT_EQ(std::set<std::string>(cleared.begin(), cleared.end()), want);
    EXPECT_EQ(dp->handle[0], '\0');
    EXPECT_EQ(rp->nens, 0);
    std::string reaction = rp->handle;
    EXPECT_EQ(TSdestroyReaction(rp, nullptr, 0), 1);
    EXPECT_EQ(cleared.back(), reaction);
    // The 0 passed to TSdestroyDataset left the record allocated, so it is freed here separately.
    TSfreeChemobj((ChemobjP)dp);
}
