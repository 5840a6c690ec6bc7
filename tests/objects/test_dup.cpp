// Duplication, merge and split of ensembles: copies checked value by value for every property
// class and value type, merge then split giving back the parts, and splitting compared with
// RDKit's GetMolFrags (fixtures in support/chem_fixtures.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"
#include "support/chem_fixtures.h"
#include "support/registry_env.h"

namespace {

// The type is kept as an int because it also indexes pvtab for the property name; define() casts
// it back to PropValueType. The text is decoded anew for each holder by fill().
struct Sample {
    int type;
    const char *text;
};

// One value of every value type that reads from text (files, compounds and structures aside).
const Sample kSamples[] = {
    {P_UNKNOWN, "2.5"}, {P_BOOL, "1"}, {P_BYTE, "-3"}, {P_SHORT, "-300"}, {P_INT, "123456"},
    {P_UINT8, "12345678901234"}, {P_FLOAT, "0.25"}, {P_DOUBLE, "0.1"}, {P_STRING, "hello \"world\""},
    {P_IDX, "1 2 3 4"}, {P_BIT, "5"}, {P_IPAIR, "3 -4"}, {P_IQUAD, "1 2 3 4"}, {P_FPAIR, "1.5 2.5"},
    {P_BVEC, "1011000011"}, {P_CVEC, "1 2 255"}, {P_SVEC, "-1 2"}, {P_IVEC, "1 -2 3"}, {P_FVEC, "0.5 1"},
    {P_DVEC, "0.1 0.2"}, {P_ZVEC, "a {b c} d"}, {P_TENSOR, "1 2 3 4 5 6 7 8 9"}, {P_SHORTSTRING, "abc"},
    {P_XYVEC, "1 2 3 4"}, {P_DICTIONARY, "a 1 b 2"}, {P_DATE, "Dec 17 19:00:00 2026"},
};

// Finds a definition by name or creates it, then sets its fields in both cases, so a definition
// left by an earlier test gets the type, class and mask asked for here; a mask left out resets
// pinvalmode to 0. The PropCode argument carries a pointer to the name text. The description is
// updated last, after the fields it depends on are set. Returns null if creation fails.
PropStaticP define(const std::string &name, int vtype, PropAttachment cls, unsigned mask = 0) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name.c_str()), 3, nullptr);
    if (!ps) return nullptr;
    ps->pvtype = static_cast<PropValueType>(vtype);
    ps->pattach = cls;
    ps->pinvalmode = mask;
    ps->pwidth = 1;
    TSupdatePropDescription(ps);
    return ps;
}

/* Attaches a definition and stores the text as every holder's value. */
void fill(EnsP ep, PropStaticP ps, const char *text) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    // A failed ASSERT returns from this function only, so the caller carries on with the property
    // unfilled.
    ASSERT_TRUE(TSattachPropPS(ps, ep, 1, nullptr, &pac)) << ps->bio.name;
    // Stores one freshly decoded value in one holder. Decoding per holder gives each its own heap
    // memory, where copying a single decoded value would make the holders share a block. The old
    // value is freed before it is overwritten, and v is not freed afterwards because the plain
    // assignment moves ownership of its memory into the slot.
    auto put = [&](ChemobjP cp) {
        PropValue v = pv_null;
        ASSERT_EQ(TSdecodePropString(&v, text, ps, -1, nullptr), 1) << ps->bio.name;
        TSvalueFree(ps->pvtype, &cp->pval[pac.slot], -1, "test", nullptr);
        cp->pval[pac.slot] = v;
    };
    // An ensemble property has a single holder, ep itself, so it is written there directly and not
    // by walking a list. The other classes are walked from the first record to the null at the
    // end, and an empty list stores nothing.
    if (pac.ctl->typeinfo->ltype == LIST_ENS) put(reinterpret_cast<ChemobjP>(ep));
    else
        for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next) put(cp);
    // The status is set after the values are in place, so the property is not marked before its
    // holders have been written.
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
}

// Gives the first letter of a test property's name, as in A_DUPT_P_ZVEC for an atom property.
// Groups are served by the default case.
const char *cls_prefix(PropAttachment c) {
    switch (c) {
    case P_ENS: return "E";
    case P_MOL: return "M";
    case P_ATOM: return "A";
    case P_BOND: return "B";
    case P_RING: return "R";
    default: return "G";
    }
}

// Five classes yield the address of a member of the ensemble, which cannot be null. Groups are
// looked up by the name "Group" and may be absent, so callers have to check that result.
ControlP list_of(EnsP ep, PropAttachment c) {
    switch (c) {
    case P_ENS: return &ep->e;
    case P_MOL: return &ep->m;
    case P_ATOM: return &ep->a;
    case P_BOND: return &ep->b;
    case P_RING: return &ep->r;
    default: return TSfindTypedControl("Group", ep, 0, nullptr);
    }
}

/* The heap block a value owns, if any. */
const void *heap_of(int type, const PropValue &v) {
    // Returns null for types whose value lies inside PropValue itself, and for a heap type that is
    // empty; the caller then skips the shared-memory check.
    if (type == P_STRING) return v.s;
    if (type == P_DICTIONARY) return v.di.table;
    // The range test relies on the enum order: the types from P_BVEC to P_TENSOR must be vectors,
    // and P_XYVEC lies outside that range. Reading the pointer through zv for all of them relies
    // on the vector members of PropValue keeping it in the same place. A new vector type must fit
    // both assumptions.
    if ((type >= P_BVEC && type <= P_TENSOR) || type == P_XYVEC) return v.zv.elements;
    return nullptr;
}

/* Every value of the source list equals the copy's, holder by holder, and owns its own memory. */
void expect_same_values(ControlP src, ControlP dst, const char *what) {
    ASSERT_NE(dst, nullptr) << what;
    ASSERT_EQ(src->n, dst->n) << what;
    // Slots are compared by number, since the copy is expected to keep the slot layout of the
    // source. Slots without a definition are passed over.
    for (int s = 0; s < static_cast<int>(src->status.pvslot_alloc); ++s) {
        PropStaticP ps = src->propdesc[s].ref;
        if (!ps) continue;
        const int t = TSfindControlPropSlot(ps, dst, 1, 0);
        // Fails both when the property is absent from the copy and when it sits in another slot.
        ASSERT_EQ(t, s) << what << " " << ps->bio.name;
        // A property with INVAL_DUP keeps its slot in the copy but must lose the valid flag, so
        // its values are not compared.
        if (ps->pinvalmode & INVAL_DUP) {
            EXPECT_FALSE(dst->propdesc[t].status & PD_VALID) << ps->bio.name;
            continue;
        }
        EXPECT_EQ(src->propdesc[s].status & PD_VALID, dst->propdesc[t].status & PD_VALID) << ps->bio.name;
        // Values that are not valid in the source have no meaning to compare; the line above has
        // already checked that the copy agrees on the flag.
        if (!(src->propdesc[s].status & PD_VALID)) continue;
        ChemobjP a = src->first;
        ChemobjP b = dst->first;
        // Both lists are walked in step, so the order of the records is checked along with the
        // values. Equal lengths were asserted at the top.
        for (; a && b; a = a->next, b = b->next) {
            EXPECT_EQ(TSvalueCompare(ps->pvtype, &a->pval[s], &b->pval[t], 0, "test", nullptr, nullptr), 0)
                << what << " " << ps->bio.name;
            const void *pa = heap_of(ps->pvtype, a->pval[s]), *pb = heap_of(ps->pvtype, b->pval[t]);
            if (pa) {
                // Equal contents at the same address would pass the comparison above, yet
                // destroying one ensemble would leave the other with a dangling pointer.
                EXPECT_NE(pa, pb) << ps->bio.name << " shares memory";
            }
            // The holder of an ensemble property is the ensemble itself, so the walk stops after
            // one record and does not follow next.
            if (src->typeinfo->ltype == LIST_ENS) break;
        }
    }
}

/* The test ensemble: benzene, ethanol, Na+ and Cl- with hydrogens, a benzene ring record, a group,
 * molecules, and one property of every value type on every class. */
struct Rich {
    // The fixture is a member with its own initialiser, so the ensemble exists before the
    // constructor body adds records to it.
    FixtureEns fx{split_fixtures()[0]};
    EnsP ep() { return fx.ens; }
    Rich() {
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        // Asking for a molecule property gets the molecule list built, as a fresh fixture has
        // none. Without it the M_ properties filled below would have no holders.
        EXPECT_TRUE(TSneed(M_NATOMS, ep(), 0, nullptr, &pac));
        // The ring record is made by hand: room for six atoms, then the pointers to benzene
        // carbons 0 to 5, then the count. The setup flag marks the list as complete, and the
        // duplication test expects to find that flag in the copy.
        RingP rp = TSlinkRing(6, ep(), nullptr);
        for (int i = 0; i < 6; ++i) rp->atoms[i] = reinterpret_cast<AtomP>(fx.atoms[i]);
        rp->natoms = 6;
        ep()->r.status.setup = 1;
        ControlP g = TSattachControl(ep(), "Group", nullptr);
        ChemobjP grp = TSlinkChemobj(3, ep(), nullptr, g, G_LABEL, INVAL_GROUP, attachtab[LIST_GROUP].allocator, nullptr);
        auto *gs = reinterpret_cast<AtomSetP>(grp);
        // The group holds atoms 6, 7 and 8, the heavy atoms of ethanol.
        for (int i = 0; i < 3; ++i) gs->atoms[i] = reinterpret_cast<AtomP>(fx.atoms[6 + i]);
        gs->natoms = 3;
        g->status.setup = 1;
        // This loop must come after the molecules, ring and group are made, because fill() writes
        // to the records that exist at that moment. With 26 samples and six classes it defines 156
        // properties, named after class and type, such as A_DUPT_P_ZVEC.
        for (PropAttachment c : {P_ENS, P_MOL, P_ATOM, P_BOND, P_RING, P_GROUP})
            for (const Sample &s : kSamples)
                fill(ep(), define(std::string(cls_prefix(c)) + "_DUPT_" + pvtab[s.type].official, s.type, c), s.text);
        // This property takes the INVAL_DUP branch of expect_same_values.
        fill(ep(), define("A_DUPT_NOTCOPIED", P_STRING, P_ATOM, INVAL_DUP), "gone");
    }
};

TEST(Duplicate, EnsembleCopiesEveryClassAndValueType) {
    Rich r;
    EnsP copy = TSdupEns(r.ep(), nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->a.n, r.ep()->a.n);
    EXPECT_EQ(copy->b.n, r.ep()->b.n);
    for (PropAttachment c : {P_ENS, P_MOL, P_ATOM, P_BOND, P_RING, P_GROUP})
        expect_same_values(list_of(r.ep(), c), list_of(copy, c), cls_prefix(c));
    EXPECT_TRUE(copy->m.status.setup);
    EXPECT_TRUE(copy->r.status.setup);
    // bonds and atom-holding records refer to the copy's atoms, in the source's order
    std::vector<ChemobjP> catoms;
    for (ChemobjP a = copy->a.first; a; a = a->next) catoms.push_back(a);
    // Finds an atom's position in the copy by address. An atom that is not in the copy, for
    // instance one still belonging to the source, gives -1 and so fails the comparisons with
    // fixture indices.
    auto index_in_copy = [&](AtomP ap) {
        for (size_t i = 0; i < catoms.size(); ++i)
            if (catoms[i] == reinterpret_cast<ChemobjP>(ap)) return static_cast<int>(i);
        return -1;
    };
    size_t k = 0;
    // Counter k follows the fixture's bond list, so this checks the bond order of the copy and
    // also which end of each bond comes first.
    for (ChemobjP b = copy->b.first; b; b = b->next, ++k) {
        auto *bp = reinterpret_cast<BondP>(b);
        ASSERT_EQ(bp->nbatoms, 2);
        EXPECT_EQ(index_in_copy(bp->atoms[0]), split_fixtures()[0].bonds[k].first);
        EXPECT_EQ(index_in_copy(bp->atoms[1]), split_fixtures()[0].bonds[k].second);
    }
    auto *ring = reinterpret_cast<RingP>(copy->r.first);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(index_in_copy(ring->atoms[i]), i);
    ControlP g = TSfindTypedControl("Group", copy, 0, nullptr);
    ASSERT_NE(g, nullptr);
    // The third group atom was taken from fixture index 6 + 2 = 8.
    EXPECT_EQ(index_in_copy(reinterpret_cast<AtomSetP>(g->first)->atoms[2]), 8);
    // the copy is independent: destroying the source leaves every copied value readable
    PropStaticP zs = TSgetPropDefinition(reinterpret_cast<PropCode>("A_DUPT_P_ZVEC"), 0);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSneedValidPS(zs, copy, nullptr, &pac));
    // The destructor is called by hand to destroy the source ensemble, then a new fixture is built
    // in the same storage, because r's own destructor still runs at the end of the test and needs
    // a live object there. From here on r.ep() is a different ensemble.
    r.fx.~FixtureEns();
    new (&r.fx) FixtureEns(chem_fixtures()[0]);
    // The sample text "a {b c} d" decodes to three strings, the braces keeping the blank, so
    // element 1 is "b c".
    EXPECT_STREQ(copy->a.first->pval[pac.slot].zv.elements[1], "b c");
    TSdestroyEns(copy, nullptr);
}

TEST(Duplicate, AtomWithSixBondsMovesInTheCopy) {
    ChemFixture sf6{"SF6", "FS(F)(F)(F)(F)F", {16, 9, 9, 9, 9, 9, 9}, std::vector<int>(7, 0),
                    {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}, {}, {}, {}, {}, 0, 0, 0, 0, {7}, {6}};
    FixtureEns m(sf6);
    EnsP copy = TSdupEns(m.ens, nullptr);
    ASSERT_NE(copy, nullptr);
    // The centre is read from the finished atom list. If its record changed address while the
    // bonds were being added, a bond still holding the old address would differ from this pointer.
    auto *centre = reinterpret_cast<AtomP>(copy->a.first);
    ASSERT_EQ(centre->nabonds, 6);
    for (ChemobjP b = copy->b.first; b; b = b->next) {
        auto *bp = reinterpret_cast<BondP>(b);
        EXPECT_EQ(bp->atoms[0], centre);
        EXPECT_EQ(bp->atoms[1]->nabonds, 1);
        // The reference is checked in both directions: the fluorine must list the very bond that
        // names it.
        EXPECT_EQ(bp->atoms[1]->bonds[0], bp);
    }
    TSdestroyEns(copy, nullptr);
}

TEST(Duplicate, MoleculeOfAnAtomAndEmptyLists) {
    FixtureEns m(split_fixtures()[0]);
    // no molecule list yet: the copy has none either
    EnsP whole = TSdupEns(m.ens, nullptr);
    ASSERT_NE(whole, nullptr);
    EXPECT_FALSE(whole->m.status.setup);
    TSdestroyEns(whole, nullptr);
    // an atom of the second molecule (ethanol): 9 atoms, 8 bonds, one molecule (GetMolFrags)
    EnsP mol = TSdupMol(m.atoms[7], nullptr);
    ASSERT_NE(mol, nullptr);
    EXPECT_EQ(static_cast<int>(mol->a.n), split_fixtures()[0].frag_atoms[1]);
    EXPECT_EQ(static_cast<int>(mol->b.n), split_fixtures()[0].frag_bonds[1]);
    EXPECT_EQ(mol->m.n, 1u);
    std::vector<int> el;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSneedValid(A_ELEMENT, mol, nullptr, &pac));
    for (ChemobjP a = mol->a.first; a; a = a->next) el.push_back(a->pval[pac.slot].l);
    // Two carbons, one oxygen and six hydrogens make up the nine atoms. Comparing the sequence
    // also fixes their order in the new ensemble.
    EXPECT_EQ(el, (std::vector<int>{6, 6, 8, 1, 1, 1, 1, 1, 1}));
    TSdestroyEns(mol, nullptr);
    // the ensemble record itself copies the whole ensemble
    EnsP all = TSdupMol(reinterpret_cast<ChemobjP>(m.ens), nullptr);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->a.n, m.ens->a.n);
    TSdestroyEns(all, nullptr);
    EXPECT_EQ(TSdupEns(nullptr, nullptr), nullptr);
}

TEST(Duplicate, ReactionsKeepRolesAndDatasetsTheirQueue) {
    ReactionP rp = TScreateReaction(nullptr, 2);
    FixtureEns a(chem_fixtures()[3]), b(chem_fixtures()[0]);
    // The ensembles leave their fixtures because destroying the reaction takes them down with it;
    // a fixture that still held one would destroy it a second time.
    EnsP ea = a.release(), eb = b.release();
    ASSERT_TRUE(TSlinkEnsToReaction(ea, &rp->r, nullptr));
    ASSERT_TRUE(TSlinkEnsToReaction(eb, &rp->r, nullptr));
    // The roles are set after linking, and with distinct values, so that swapped or lost roles
    // show up in the copy.
    ea->status.reaction = 1;
    eb->status.reaction = 2;
    ReactionP copy = TSdupReaction(rp, nullptr);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->nens, 2);
    EXPECT_EQ(copy->ens[0]->status.reaction, 1u);
    EXPECT_EQ(copy->ens[1]->status.reaction, 2u);
    EXPECT_EQ(copy->ens[1]->a.n, eb->a.n);
    // The copied ensemble must point to the copied reaction and not to rp, which is destroyed
    // separately.
    EXPECT_EQ(copy->ens[0]->R, &copy->r);
    TSdestroyReaction(copy, nullptr, 0);
    TSdestroyReaction(rp, nullptr, 0);

    DatasetP dp = TScreateDataset(nullptr);
    FixtureEns c(chem_fixtures()[1]), d(chem_fixtures()[2]);
    EnsP ec = c.release(), ed = d.release();
    ASSERT_TRUE(TSappendControl(&dp->q, reinterpret_cast<ChemobjP>(ec), 0, nullptr));
    ASSERT_TRUE(TSappendControl(&dp->q, reinterpret_cast<ChemobjP>(ed), 0, nullptr));
    DatasetP dcopy = TSdupDataset(dp, nullptr);
    ASSERT_NE(dcopy, nullptr);
    ASSERT_EQ(dcopy->q.n, 2u);
    EXPECT_EQ(reinterpret_cast<EnsP>(dcopy->q.first)->a.n, ec->a.n);
    EXPECT_EQ(reinterpret_cast<EnsP>(dcopy->q.last)->a.n, ed->a.n);
    // The queue pointer must likewise lead to the new dataset, not to dp.
    EXPECT_EQ(reinterpret_cast<EnsP>(dcopy->q.first)->q, &dcopy->q);
    TSdestroyDataset(dcopy, 1, nullptr);
    TSdestroyDataset(dp, 1, nullptr);
}

// Collects an integer property along a list. The list must belong to the class of the property,
// since the slot found for it indexes the values of those records. If the property is unavailable
// the result is empty, so a comparison fails without reading a bad slot.
std::vector<int> ints(EnsP ep, PropCode pid, ControlP ctl) {
    std::vector<int> out;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneedValid(pid, ep, nullptr, &pac)) return out;
    for (ChemobjP o = ctl->first; o; o = o->next) out.push_back(o->pval[pac.slot].l);
    return out;
}

TEST(MergeSplit, MergeThenSplitGivesBackTheParts) {
    FixtureEns a(chem_fixtures()[2]), b(chem_fixtures()[3]);  // toluene, acetic acid
    // a string property only on the second ensemble's atoms, an integer one only on the first's
    PropStaticP note = define("A_MERGE_NOTE", P_STRING, P_ATOM);
    PropStaticP only1 = define("A_MERGE_ONLY1", P_INT, P_ATOM);
    only1->pcost = 10;  // too expensive to compute: would be dropped, but it has no function anyway
    PropStaticP loose = define("A_MERGE_LOOSE", P_STRING, P_ATOM);
    fill(b.ens, note, "from acetic acid");
    fill(b.ens, loose, "not kept");
    fill(a.ens, only1, "5");
    // a locked property survives a merge that keeps locked ones: the other side gets its defaults
    ASSERT_TRUE(TSlockProp(b.ens, note, 0, nullptr));
    // Elements and sizes are saved now because the merge consumes the second ensemble and enlarges
    // the first.
    const auto el_a = ints(a.ens, A_ELEMENT, &a.ens->a), el_b = ints(b.ens, A_ELEMENT, &b.ens->a);
    const unsigned long na = a.ens->a.n, nb = b.ens->a.n, ba = a.ens->b.n, bb = b.ens->b.n;
    EnsP second = b.release();
    // The result is the first ensemble, extended. The second must not be used or destroyed after
    // this call.
    ASSERT_EQ(TSmergeEns(a.ens, second, 1, nullptr), a.ens);
    EXPECT_EQ(a.ens->a.n, na + nb);
    EXPECT_EQ(a.ens->b.n, ba + bb);
    std::vector<int> el = el_a;
    el.insert(el.end(), el_b.begin(), el_b.end());
    EXPECT_EQ(ints(a.ens, A_ELEMENT, &a.ens->a), el);
    // the note is present with its default for the first ensemble's atoms, its value for the others
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSneedValidPS(note, a.ens, nullptr, &pac));
    int k = 0;
    for (ChemobjP o = a.ens->a.first; o; o = o->next, ++k) {
        const char *s = o->pval[pac.slot].s;
        // List position tells the two origins apart: the first na atoms come from the first
        // ensemble. Either a null pointer or an empty string counts as the default there.
        if (k < static_cast<int>(na)) EXPECT_TRUE(!s || !*s) << k;
        else EXPECT_STREQ(s, "from acetic acid") << k;
    }
    // without a function they cannot be made on the other side: dropped
    EXPECT_FALSE(TSneedValidPS(only1, a.ens, nullptr, nullptr));
    EXPECT_FALSE(TSneedValidPS(loose, a.ens, nullptr, nullptr));
    // labels of the merged atoms continue above the first ensemble's
    std::vector<int> labels = ints(a.ens, A_LABEL, &a.ens->a), expect_labels;
    for (int i = 1; i <= static_cast<int>(na + nb); ++i) expect_labels.push_back(i);
    EXPECT_EQ(labels, expect_labels);
    // every bond refers to atoms of the merged list
    for (ChemobjP bo = a.ens->b.first; bo; bo = bo->next)
        for (int i = 0; i < reinterpret_cast<BondP>(bo)->nbatoms; ++i)
            EXPECT_EQ(reinterpret_cast<BondP>(bo)->atoms[i]->control, &a.ens->a);
    // split into the two molecules again
    EnsP parts[4] = {};
    int count = 0;
    // The split replaces the ensemble by its parts, so the merged one is taken out of its fixture
    // first and the two parts are destroyed at the end instead.
    EnsP merged = a.release();
    ASSERT_EQ(TSsplitEns(merged, 1, parts, &count, 4, nullptr), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(parts[0]->a.n, na);
    EXPECT_EQ(parts[0]->b.n, ba);
    EXPECT_EQ(parts[1]->a.n, nb);
    EXPECT_EQ(parts[1]->b.n, bb);
    EXPECT_EQ(ints(parts[0], A_ELEMENT, &parts[0]->a), el_a);
    EXPECT_EQ(ints(parts[1], A_ELEMENT, &parts[1]->a), el_b);
    EXPECT_EQ(ints(parts[0], A_LABEL, &parts[0]->a).size(), na);
    // Splitting does not renumber: the second part keeps the labels na + 1 to na + nb that the
    // merge gave its atoms.
    std::vector<int> second_labels(expect_labels.begin() + static_cast<long>(na), expect_labels.end());
    EXPECT_EQ(ints(parts[1], A_LABEL, &parts[1]->a), second_labels);
    ASSERT_TRUE(TSneedValidPS(note, parts[1], nullptr, &pac));
    EXPECT_STREQ(parts[1]->a.first->pval[pac.slot].s, "from acetic acid");
    TSdestroyEns(parts[0], nullptr);
    TSdestroyEns(parts[1], nullptr);
}

TEST(MergeSplit, MergingIntoAnEmptyEnsembleTakesEverything) {
    EnsP empty = TScreateEns(nullptr, 0);
    FixtureEns b(chem_fixtures()[1]);
    PropStaticP name = define("E_MERGE_NAME", P_STRING, P_ENS);
    fill(b.ens, name, "pyridine");
    EnsP second = b.release();
    const unsigned long n = second->a.n, nb = second->b.n;
    // The name is not locked and the flag for keeping locked properties is 0, yet it must arrive,
    // as must the atoms and bonds.
    ASSERT_EQ(TSmergeEns(empty, second, 0, nullptr), empty);
    EXPECT_EQ(empty->a.n, n);
    EXPECT_EQ(empty->b.n, nb);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSneedValidPS(name, empty, nullptr, &pac));
    EXPECT_STREQ(reinterpret_cast<ChemobjP>(empty)->pval[pac.slot].s, "pyridine");
    TSdestroyEns(empty, nullptr);
}

TEST(MergeSplit, SlotsMoveAndAlign) {
    FixtureEns a(chem_fixtures()[3]);
    PropStaticP p = define("A_MOVE_ME", P_STRING, P_ATOM);
    fill(a.ens, p, "moving");
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSneedValidPS(p, a.ens, nullptr, &pac));
    const int from = pac.slot;
    // A negative result would mean that no slot was found, and it must not be used as an index.
    const int to = TSfindFreePropSlot(&a.ens->a, 1, 0);
    ASSERT_GE(to, 0);
    ASSERT_EQ(TSmovePropSlot(&a.ens->a, from, to), 1);
    // A move has to shift the descriptor and the values of the atoms together. The old slot's
    // string pointer must end up null, otherwise two slots would own the same text and it would be
    // freed twice.
    EXPECT_EQ(a.ens->a.propdesc[from].ref, nullptr);
    EXPECT_EQ(a.ens->a.propdesc[to].ref, p);
    EXPECT_STREQ(a.ens->a.first->pval[to].s, "moving");
    EXPECT_EQ(a.ens->a.first->pval[from].s, nullptr);
    EXPECT_EQ(TSfindControlPropSlot(p, &a.ens->a, 1, 0), to);
    // Moving a slot onto itself counts as success.
    EXPECT_EQ(TSmovePropSlot(&a.ens->a, to, to), 1);
}

TEST(MergeSplit, SplitEqualsGetMolFrags) {
    for (const ChemFixture &fx : split_fixtures()) {
        SCOPED_TRACE(fx.name);
        // A minimum of 1 keeps single atoms, while 2 drops them. The first fixture has four
        // molecules, among them Na+ and Cl-, so it should give four parts and then two.
        for (int minimum : {1, 2}) {
            FixtureEns m(fx);
            DatasetP dp = TScreateDataset(nullptr);
            EnsP ep = m.release();
            ASSERT_TRUE(TSappendControl(&dp->q, reinterpret_cast<ChemobjP>(ep), 0, nullptr));
            EnsP out[8] = {};
            // Starting from -1 shows that the call sets the count, which a start at 0 would hide
            // when no part is expected.
            int count = -1;
            ASSERT_EQ(TSsplitEns(ep, minimum, out, &count, 8, nullptr), 1);
            std::vector<int> atoms, bonds, expect_atoms, expect_bonds;
            for (size_t i = 0; i < fx.frag_atoms.size(); ++i)
                if (fx.frag_atoms[i] >= minimum) expect_atoms.push_back(fx.frag_atoms[i]), expect_bonds.push_back(fx.frag_bonds[i]);
            ASSERT_EQ(count, static_cast<int>(expect_atoms.size()));
            for (int i = 0; i < count; ++i) {
                atoms.push_back(static_cast<int>(out[i]->a.n));
                bonds.push_back(static_cast<int>(out[i]->b.n));
                // The parts must take their place in the dataset of the source, so destroying the
                // dataset below also frees them.
                EXPECT_EQ(out[i]->q, &dp->q);
            }
            EXPECT_EQ(atoms, expect_atoms);
            EXPECT_EQ(bonds, expect_bonds);
            EXPECT_EQ(dp->q.n, static_cast<unsigned long>(count));  // the source left its dataset
            TSdestroyDataset(dp, 1, nullptr);
        }
    }
}

TEST(MergeSplit, SplitSingleMoleculeAndMaximum) {
    FixtureEns one(chem_fixtures()[0]);
    EnsP out[2] = {};
    int count = 0;
    // A single molecule is not copied. The fixture still owns the ensemble, so out[0] must not be
    // destroyed separately.
    ASSERT_EQ(TSsplitEns(one.ens, 1, out, &count, 2, nullptr), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out[0], one.ens);  // the ensemble itself
    FixtureEns three(split_fixtures()[0]);
    EnsP ep = three.release();
    ASSERT_EQ(TSsplitEns(ep, 1, out, &count, 1, nullptr), 1);
    // The count reports the molecules found and is not capped by the array size: here it is 4 with
    // room for one. A caller must limit its loop to the smaller of the two numbers.
    EXPECT_EQ(count, 4);  // every molecule copied, only the first handed out
    // Benzene with its hydrogens: 6 + 6 = 12 atoms.
    EXPECT_EQ(static_cast<int>(out[0]->a.n), 12);
    TSdestroyEns(out[0], nullptr);
    // removing small molecules alone
    FixtureEns salt(chem_fixtures()[6]);
    ASSERT_EQ(TSremoveSmallMolecules(salt.ens, 2, nullptr), 1);
    EXPECT_EQ(salt.ens->a.n, 7u);
    // A minimum of 0 is accepted and reports success.
    EXPECT_EQ(TSremoveSmallMolecules(salt.ens, 0, nullptr), 1);
}

}  // namespace
