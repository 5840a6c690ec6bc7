// Storage of object records: the members of an ensemble live in storage the ensemble owns, which
// its teardown releases at once and a refill reuses; members that move to another ensemble stay
// valid when their first ensemble goes; released storage is poisoned in sanitizer builds. Also
// the runs that make many objects at once (a chain of atoms, the hydrogens of an ensemble) against
// the same objects made one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chem/tsrings.h"
#include "io/smiles_util.h"
#include "objects/objmodel.h"
#include "objects/pool.h"
#include "support/registry_env.h"

#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif
#ifdef POOL_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

EnsHolder decode(const char *s, int noh = 1) { return EnsHolder(TSdecodeSmiles(nullptr, s, nullptr, 0, noh, 0)); }

/* The structure as values a caller sees: atoms in list order with label, element, free electrons
 * and neighbour labels in bond order; bonds in list order with label, type, order and atom labels. */
std::string describe(EnsP ep) {
    std::string out;
    for (AtomP a : atomsOf(ep)) {
        out += "a" + std::to_string(intValue((ChemobjP)a, A_LABEL)) + ":" + std::to_string(elementOf(a)) + "/" +
               std::to_string(intValue((ChemobjP)a, A_FREE_ELECTRONS)) + "[";
        for (int i = 0; i < a->nabonds; ++i)
            out += std::to_string(intValue((ChemobjP)TSfindOtherBondAtom(a->bonds[i], a), A_LABEL)) + ",";
        out += "] ";
    }
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        auto *b = (BondP)o;
        out += "b" + std::to_string(intValue(o, B_LABEL)) + ":" + std::to_string(intValue(o, B_TYPE)) + "/" +
               std::to_string(intValue(o, B_ORDER)) + "(";
        for (int i = 0; i < b->nbatoms; ++i) out += std::to_string(intValue((ChemobjP)b->atoms[i], A_LABEL)) + ",";
        out += ") ";
    }
    return out;
}

TEST(Pool, RefilledEnsembleReusesItsStorage) {
    EnsP ep = TScreateEns(nullptr, 0);
    ASSERT_TRUE(ep);
    ASSERT_EQ(TSaddAtomChain(12, ep, nullptr), 1);
    std::vector<AtomP> before = atomsOf(ep);
    ASSERT_EQ(TSvirginEns(ep, nullptr), 1);
    EXPECT_EQ(ep->a.n, 0u);
    ASSERT_EQ(TSaddAtomChain(12, ep, nullptr), 1);
    std::vector<AtomP> after = atomsOf(ep);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after, before);  // the same storage, in the same order
    for (size_t k = 0; k < after.size(); ++k) EXPECT_EQ(intValue((ChemobjP)after[k], A_LABEL), (int)k + 1);
    TSdestroyEns(ep, nullptr);
}

/* The pool's counts: the chunk bytes it holds, the bytes handed out of them and the bytes given
 * back; a deleted member's block is counted as given back until the next member of its size takes
 * it, and an emptied ensemble starts handing out from the first byte again. */
TEST(Pool, CountsWhatItHoldsHandsOutAndGetsBack) {
    EnsP ep = TScreateEns(nullptr, 0);
    ASSERT_TRUE(ep);
    ASSERT_EQ(TSaddAtomChain(12, ep, nullptr), 1);
    const kvor::PoolBytes full = kvor::poolBytes(ep);
    EXPECT_GE(full.taken, 12 * kvor::recordBlockBytes(kvor::trailingSize<kvor_atom, BondP>(ATOM_DEFAULT_BONDS), &ep->a));
    EXPECT_GE(full.held, full.taken);
    EXPECT_EQ(full.free, 0u);
    ASSERT_EQ(TSdeleteAtom((AtomP)ep->a.last, 0, 0, nullptr), 1);
    const kvor::PoolBytes less = kvor::poolBytes(ep);
    EXPECT_EQ(less.taken, full.taken);
    EXPECT_GT(less.free, 0u);
    ASSERT_EQ(TSaddAtomChain(1, ep, nullptr), 1);
    EXPECT_EQ(kvor::poolBytes(ep).free, 0u);
    EXPECT_EQ(kvor::poolBytes(ep).taken, full.taken);
    ASSERT_EQ(TSvirginEns(ep, nullptr), 1);
    EXPECT_EQ(kvor::poolBytes(ep).taken, 0u);
    EXPECT_EQ(kvor::poolBytes(ep).held, full.held);  /* kept for the refill */
    TSdestroyEns(ep, nullptr);
}

/* A reservation the piece being filled has no room for is a piece of its own size (with the
 * allocator's rounding as room too), small or large: the records made for it take no other piece,
 * and a ring set perceived at once is made in one piece the same way. */
TEST(Pool, AReservationIsAPieceOfItsSize) {
    EnsP ep = TScreateEns(nullptr, 0);
    ASSERT_TRUE(ep);
    const size_t atom = kvor::recordBlockBytes(kvor::trailingSize<kvor_atom, BondP>(ATOM_DEFAULT_BONDS), &ep->a);
    size_t asked = 0;
    for (int n : {1, 4, 30}) {
        SCOPED_TRACE(n);
        kvor::reservePool(ep, n * atom);
        asked += n * atom;
        const kvor::PoolBytes before = kvor::poolBytes(ep);
        EXPECT_LE(before.held, asked + asked / 4 + 16);
        ASSERT_EQ(TSaddAtomChain(n, ep, nullptr), 1);
        const kvor::PoolBytes after = kvor::poolBytes(ep);
        EXPECT_EQ(after.chunks, before.chunks);
        EXPECT_EQ(after.taken - before.taken, n * atom);
    }
    TSdestroyEns(ep, nullptr);

    EnsHolder e = decode("C1CC1C1CCC1C1CCCC1C1CCCCC1");
    ASSERT_TRUE(e);
    const size_t chunks = kvor::poolBytes(e.get()).chunks;
    ASSERT_EQ(TSbuildRings(e.get(), nullptr), 1);
    EXPECT_EQ(e->r.n, 4u);
    EXPECT_LE(kvor::poolBytes(e.get()).chunks, chunks + 1);
}

TEST(Pool, DeletedMemberGivesItsStorageToTheNextOfItsSize) {
    EnsHolder e = decode("CCO");
    ASSERT_TRUE(e);
    AtomP last = (AtomP)e->a.last;
    ASSERT_EQ(TSdeleteAtom(last, 0, 0, nullptr), 1);
#ifdef POOL_TEST_ASAN
    EXPECT_TRUE(__asan_address_is_poisoned(last));
#endif
    ASSERT_EQ(TSaddAtomChain(1, e.get(), nullptr), 1);
    EXPECT_EQ((AtomP)e->a.last, last);
    EXPECT_EQ(intValue(e->a.last, A_LABEL), 3);
    EXPECT_EQ(e->a.n, 3u);
}

TEST(Pool, MembersMergedIntoAnotherEnsembleOutliveTheirFirstEnsemble) {
    EnsP first = TSdecodeSmiles(nullptr, "c1ccccc1", nullptr, 0, 0, 0);
    EnsP second = TSdecodeSmiles(nullptr, "CC(=O)N", nullptr, 0, 0, 0);
    ASSERT_TRUE(first && second);
    std::vector<AtomP> moved = atomsOf(second);
    std::vector<int> elements, degrees;
    for (AtomP a : moved) {
        elements.push_back(elementOf(a));
        degrees.push_back(a->nabonds);
    }
    /* the second ensemble is destroyed by the merge; its atoms and bonds now belong to the first */
    ASSERT_EQ(TSmergeEns(first, second, 0, nullptr), first);
    std::vector<AtomP> now = atomsOf(first);
    ASSERT_EQ(now.size(), 12u + moved.size());
    for (size_t k = 0; k < moved.size(); ++k) {
        EXPECT_EQ(now[12 + k], moved[k]);
        EXPECT_EQ(elementOf(moved[k]), elements[k]);
        EXPECT_EQ(moved[k]->nabonds, degrees[k]);
    }
    /* a further edit grows a moved record: the amide nitrogen takes four more hydrogens */
    AtomP n = moved[3];
    ASSERT_EQ(elementOf(n), 7);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(TSaddSingleHydrogen(first, &n, nullptr));
    EXPECT_EQ(hydrogensOn(n), 6);
    /* emptied and refilled after the moved members went with it */
    ASSERT_EQ(TSvirginEns(first, nullptr), 1);
    ASSERT_EQ(TSaddAtomChain(3, first, nullptr), 1);
    EXPECT_EQ(first->a.n, 3u);
    TSdestroyEns(first, nullptr);
}

TEST(Pool, GrownMemberKeepsItsValues) {
    EnsHolder e = decode("C(C)(C)(C)C");
    ASSERT_TRUE(e);
    AtomP centre = atomsOf(e.get())[0];
    ASSERT_EQ(centre->nabonds, 4);
    ASSERT_EQ(centre->nabonds_alloc, 4);
    const std::string before = describe(e.get());
    AtomP slot = centre;
    AtomP h = TSaddSingleHydrogen(e.get(), &slot, nullptr);
    ASSERT_TRUE(h);
    EXPECT_NE(slot, centre);  // the record moved
    EXPECT_EQ(slot->nabonds, 5);
    EXPECT_EQ(atomsOf(e.get())[0], slot);
    EXPECT_EQ(elementOf(slot), 6);
    EXPECT_EQ(intValue((ChemobjP)slot, A_LABEL), 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(TSfindOtherBondAtom(slot->bonds[i], slot), atomsOf(e.get())[i + 1]);
    EXPECT_EQ(TSfindOtherBondAtom(slot->bonds[4], slot), h);
    /* the other atoms and the old bonds as they were */
    const std::string after = describe(e.get());
    auto part = [](const std::string &text, const char *from, const char *to) {
        size_t a = text.find(from), b = text.find(to, a);
        return text.substr(a, b - a);
    };
    EXPECT_EQ(part(after, "a2:", " a6:"), part(before, "a2:", " b1:"));
    EXPECT_EQ(part(after, "b1:", "b5:"), before.substr(before.find("b1:")));
}

TEST(Pool, RecordsMadeOutsideAnEnsembleLiveOnTheHeapAndGoWithIt) {
    AtomP loose = TScreateAtom(nullptr, -1);
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->pvslot_alloc, PVSLOT_CHUNK);
    for (int i = 0; i < PVSLOT_CHUNK; ++i) EXPECT_EQ(loose->pval[i].l, 0);
    EnsHolder e = decode("CC");
    ASSERT_TRUE(e);
    ASSERT_EQ(TSlinkAtom(loose, e.get(), 0, nullptr), 1);
    EXPECT_EQ(intValue((ChemobjP)loose, A_LABEL), 3);
    /* and a record that never enters a list is freed on its own */
    BondP b = TScreateBond(nullptr, 3);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->nbatoms_alloc, 3);
    TSfreeChemobj((ChemobjP)b);
}

/* A record and its first slots are one block: the values, one filter byte each and an 8-byte head
 * (16 bytes from the heap, which also keeps the pool an ensemble owns) in front of the record, all
 * on 8-byte bounds; the ensemble's pool hands out just that for each member. Loose records from the
 * heap and pool records of any first size are told apart, and a record whose values moved out to
 * arrays of their own is no longer taken for one with its values inline. */
TEST(Pool, ARecordAndItsFirstSlotsAreOneTightBlock) {
    struct Case {
        size_t slots, pool, heap;
    } cases[] = {{0, 8, 16}, {1, 32, 40}, {3, 64, 72}, {16, 280, 288}, {20, 352, 360}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slots);
        EXPECT_EQ(kvor::slotPrefixBytes(c.slots), c.pool);
        EXPECT_EQ(kvor::slotPrefixBytes(c.slots, true), c.heap);
    }
    for (int want : {1, 3, 16}) {
        SCOPED_TRACE(want);
        EnsP ep = TScreateEns(nullptr, 0);
        ASSERT_TRUE(ep);
        ASSERT_EQ(kvor::sizeDescriptors(&ep->b, want, nullptr), 1);
        const int slots = kvor::descriptorCount(&ep->b);
        AtomP pair[2] = {nullptr, nullptr};
        ASSERT_EQ(TSaddAtomChain(2, ep, nullptr), 1);
        pair[0] = (AtomP)ep->a.first;
        pair[1] = (AtomP)ep->a.last;
        const size_t before = kvor::poolBytes(ep).taken;
        PropAccess label;
        TSinitPac(&label, nullptr);
        ASSERT_TRUE(TSgetPropertyAccess(B_LABEL, &ep->b, nullptr, &label));
        kvor::DefaultRow row;
        row.take(&ep->b);
        BondP bp = kvor::appendBond(ep, nullptr, &label, 2, pair, row);
        ASSERT_TRUE(bp);
        const size_t block = kvor::slotPrefixBytes((size_t)slots) + ((kvor::trailingSize<kvor_bond, AtomP>(2) + 7) & ~(size_t)7);
        EXPECT_EQ(kvor::poolBytes(ep).taken - before, block);
        EXPECT_EQ(kvor::recordBlockBytes(kvor::trailingSize<kvor_bond, AtomP>(2), &ep->b), block);
        EXPECT_EQ((uintptr_t)bp % 8, 0u);
        EXPECT_TRUE(kvor::hasInlineSlots((ChemobjP)bp));
        EXPECT_EQ((char *)((ChemobjP)bp)->pval, (char *)bp - kvor::slotPrefixBytes((size_t)slots));
        ASSERT_EQ(TSenlargeControlPropertyArena(&ep->b, slots + 1, nullptr), 1);
        EXPECT_FALSE(kvor::hasInlineSlots((ChemobjP)bp));
        TSdestroyEns(ep, nullptr);
    }
    AtomP loose = TScreateAtom(nullptr, -1);
    ASSERT_TRUE(loose);
    EXPECT_TRUE(kvor::hasInlineSlots((ChemobjP)loose));
    EXPECT_EQ((char *)((ChemobjP)loose)->pval, (char *)loose - kvor::slotPrefixBytes(PVSLOT_CHUNK, true));
    TSfreeChemobj((ChemobjP)loose);
}

/* The hydrogens of an ensemble are made in one run; the result must be that of adding them one at
 * a time, as TSaddSingleHydrogen does, with the lists locked and the free electrons counted. */
TEST(Pool, HydrogenRunEqualsOneHydrogenAtATime) {
    const char *cases[] = {"CCO", "c1ccccc1O", "C(C)(C)(C)N", "[NH4+]", "CC(=O)[O-]", "C1CC2CCC1C2",
                           "OC(=O)CCN", "C[Si](C)(C)C", "N#CC=C", "FC(F)(F)C(Cl)Br"};
    for (const char *s : cases) {
        SCOPED_TRACE(s);
        EnsHolder run = decode(s), single = decode(s);
        ASSERT_TRUE(run && single);
        ASSERT_EQ(TShadd((ChemobjP)run.get(), nullptr, 0, 0, H_ADDBLIND, nullptr, 1, 1), 1);

        EnsP ep = single.get();
        PropAccess need, fe;
        ASSERT_TRUE(TSneed(A_HYDROGENS_NEEDED, ep, 0, nullptr, &need));
        ASSERT_TRUE(TSneed(A_FREE_ELECTRONS, ep, 0, nullptr, &fe));
        std::vector<std::pair<AtomP, int>> work;
        for (AtomP a : atomsOf(ep)) work.push_back({a, ((ChemobjP)a)->pval[need.slot].l});
        ControlP lists[] = {&ep->a, &ep->b, &ep->e, &ep->m, &ep->r};
        for (ControlP c : lists) c->status.locked = 1;
        for (auto &[a, n] : work) {
            AtomP at = a;
            for (int i = 0; i < n; ++i) {
                AtomP h = TSaddSingleHydrogen(ep, &at, nullptr);
                ASSERT_TRUE(h);
                ((ChemobjP)at)->pval[fe.slot].l -= 1;
                ((ChemobjP)h)->pval[fe.slot].l -= 1;
            }
        }
        for (ControlP c : lists) c->status.locked = 0;
        EXPECT_EQ(describe(run.get()), describe(ep));
    }
}

/* A reader keeps one row of bond defaults for a whole bond block; a property attached to the bond
 * list meanwhile (a plain default and one made for each bond) reaches the bonds made after it. */
TEST(Pool, KeptDefaultRowFollowsPropertiesAttachedMeanwhile) {
    EnsHolder e = decode("CCCC");
    ASSERT_TRUE(e);
    EnsP ep = e.get();
    std::vector<AtomP> atoms = atomsOf(ep);
    PropAccess label, colour;
    TSinitPac(&label, nullptr);
    ASSERT_TRUE(TSneed(B_LABEL, ep, 0, nullptr, &label));
    kvor::DefaultRow row;
    row.take(&ep->b);
    ASSERT_EQ(TSattachProp(B_COLOR, ep, 1, nullptr, &colour), 1);
    AtomP pair[2] = {atoms[0], atoms[3]};
    BondP bp = kvor::appendBond(ep, nullptr, &label, 2, pair, row.current(&ep->b));
    ASSERT_TRUE(bp);
    TSclearFilters(&ep->b);
    EXPECT_EQ(ep->b.n, 4u);
    EXPECT_EQ(intValue((ChemobjP)bp, B_LABEL), 4);
    EXPECT_EQ(intValue((ChemobjP)bp, B_ORDER), 1);
    const ZVec &z = ((ChemobjP)bp)->pval[colour.slot].zv;
    ASSERT_GT(z.size, 0u);  // the default, made for this bond
    ASSERT_TRUE(z.elements);
    EXPECT_NE(z.elements, ((ChemobjP)ep->b.first)->pval[colour.slot].zv.elements);
}

/* Members made in a run (a chain of atoms, bonds with a row taken once) get what one made at a time
 * gets from TSaddDefaultProperties in every slot: defaults that are zero, plain ones that are not
 * (A_TYPE, A_ELEMENT, A_TERMDIST, A_XY, B_TYPE, B_ORDER) and ones made for each object (A_XYZ,
 * A_COLOR, B_COLOR), with the same filter bytes; labels follow one another. */
TEST(Pool, RunMembersGetTheDefaultsOfOneMadeAtATime) {
    EnsHolder e = decode("CC");
    ASSERT_TRUE(e);
    EnsP ep = e.get();
    for (PropCode pid : {A_TERMDIST, A_XY, A_XYZ, A_COLOR, A_ISOTOPE, B_COLOR})
        ASSERT_EQ(TSattachProp(pid, ep, 1, nullptr, nullptr), 1) << pid;
    auto sameSlots = [](ControlP ctl, ChemobjP run, ChemobjP single, int skip) {
        int nonzero = 0;
        for (int i = 0; i < kvor::descriptorCount(ctl); ++i) {
            PropStaticP ps = ctl->propdesc[i].ref;
            if (!ps || i == skip) continue;
            SCOPED_TRACE(ps->bio.name);
            EXPECT_EQ(run->ok[i], single->ok[i]);
            EXPECT_EQ(TScomparePropValues(&run->pval[i], &single->pval[i], ps->pvtype, 0, nullptr), 0);
            if (!kvor::emptyValue(single->pval[i])) ++nonzero;
        }
        return nonzero;
    };
    PropAccess alabel, blabel, colour;
    TSinitPacs(nullptr, &alabel, &blabel, &colour, (PropAccessP) nullptr);
    ASSERT_TRUE(TSgetPropertyAccess(A_LABEL, &ep->a, nullptr, &alabel));
    ASSERT_TRUE(TSgetPropertyAccess(B_LABEL, &ep->b, nullptr, &blabel));
    ASSERT_TRUE(TSgetPropertyAccess(B_COLOR, &ep->b, nullptr, &colour));

    ASSERT_EQ(TSaddAtomChain(3, ep, nullptr), 1);
    AtomP single = TScreateAtom(nullptr, -1);
    ASSERT_TRUE(single);
    ASSERT_EQ(TSlinkAtom(single, ep, 1, nullptr), 1);
    std::vector<AtomP> atoms = atomsOf(ep);
    ASSERT_EQ(atoms.size(), 6u);
    for (int k = 2; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(sameSlots(&ep->a, (ChemobjP)atoms[k], (ChemobjP)single, alabel.slot), 5);
        EXPECT_EQ(intValue((ChemobjP)atoms[k], A_LABEL), k + 1);
    }
    EXPECT_EQ(intValue((ChemobjP)single, A_LABEL), 6);

    kvor::DefaultRow row;
    row.take(&ep->b);
    std::vector<BondP> bonds;
    for (int k = 2; k < 5; ++k) {
        AtomP pair[2] = {atoms[k - 1], atoms[k]};
        bonds.push_back(kvor::appendBond(ep, nullptr, &blabel, 2, pair, row));
        ASSERT_TRUE(bonds.back());
    }
    TSclearFilters(&ep->b);
    AtomP pair[2] = {atoms[4], atoms[5]};
    BondP one = TSlinkBond(ep, nullptr, &blabel, 2, pair);
    ASSERT_TRUE(one);
    for (size_t k = 0; k < bonds.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(sameSlots(&ep->b, (ChemobjP)bonds[k], (ChemobjP)one, blabel.slot), 3);
        EXPECT_EQ(intValue((ChemobjP)bonds[k], B_LABEL), (int)k + 2);
        /* a value made for each object is the object's own */
        const ZVec &z = ((ChemobjP)bonds[k])->pval[colour.slot].zv;
        ASSERT_TRUE(z.elements);
        EXPECT_NE(z.elements, ((ChemobjP)one)->pval[colour.slot].zv.elements);
    }
    EXPECT_EQ(intValue((ChemobjP)one, B_LABEL), 5);
    EXPECT_EQ(ep->b.n, 5u);
}

/* A member made for a list of an ensemble starts with exactly the list's descriptors, held in its
 * own block; a record made outside any list keeps PVSLOT_CHUNK (see above). A list of a new
 * ensemble (A_TYPE and A_LABEL in use) may be sized down or up before its members are made. */
TEST(Pool, MemberStartsWithTheSlotsOfItsList) {
    for (int want : {1, 4, 7, 13, 20, 33}) {
        SCOPED_TRACE(want);
        EnsP ep = TScreateEns(nullptr, 0);
        ASSERT_TRUE(ep);
        EXPECT_EQ(kvor::descriptorCount(&ep->a), PVSLOT_CHUNK);
        ASSERT_EQ(kvor::usedDescriptors(&ep->a), 2);
        ASSERT_EQ(kvor::sizeDescriptors(&ep->a, want, nullptr), 1);
        const int slots = kvor::descriptorCount(&ep->a);
        EXPECT_EQ(slots, std::max(want, 2));
        ASSERT_EQ(TSaddAtomChain(3, ep, nullptr), 1);
        int label = 0;
        for (AtomP a : atomsOf(ep)) {
            EXPECT_EQ(a->pvslot_alloc, slots);
            EXPECT_TRUE(kvor::hasInlineSlots((ChemobjP)a));
            EXPECT_EQ(intValue((ChemobjP)a, A_LABEL), ++label);
        }
        TSdestroyEns(ep, nullptr);
    }
}

/* The ring list as a caller sees it: each attached slot with its definition and status, and every
 * ring's value there. */
std::string ringSlots(EnsP ep) {
    std::string out;
    char buf[512];
    for (int s = 0; s < kvor::descriptorCount(&ep->r); ++s) {
        PropDesc &pd = ep->r.propdesc[s];
        if (!pd.ref) continue;
        out += std::to_string(s) + " " + pd.ref->bio.name + " " + std::to_string(pd.status) + ":";
        for (ChemobjP cp = ep->r.first; cp; cp = cp->next) {
            TSvalueToString(pd.ref->pvtype, buf, sizeof buf, &cp->pval[s], 0x24, pd.ref->penum, pd.ref->precision, -1,
                            "ringSlots", nullptr);
            out += std::string(" ") + buf;
        }
        out += "\n";
    }
    return out;
}

/* Rings perceived again after their list was emptied (any edit of the bonds empties it) come with
 * as many descriptors as the list had, and each ring with as many slots in its own block: a list
 * sized to what the ensemble needs stays that size, one never sized has PVSLOT_CHUNK. Slots and
 * values are those of the first perception either way. */
TEST(Pool, RingsPerceivedAgainStartWithTheDescriptorsTheirListHad) {
    const char *smiles = "c1ccccc1C1CC1C2CCNCC2";
    std::string first;
    {
        EnsHolder e = decode(smiles);
        ASSERT_TRUE(e);
        ASSERT_EQ(TSbuildRings(e.get(), nullptr), 1);
        first = ringSlots(e.get());
        ASSERT_EQ(e->r.n, 3u);
    }
    ASSERT_NE(first, "");
    for (bool sized : {false, true}) {
        SCOPED_TRACE(sized ? "sized" : "as made");
        EnsHolder e = decode(smiles);
        ASSERT_TRUE(e);
        EnsP ep = e.get();
        ASSERT_EQ(TSbuildRings(ep, nullptr), 1);
        if (sized) ASSERT_EQ(kvor::sizeDescriptors(&ep->r, 1, nullptr), 1);
        const int had = kvor::descriptorCount(&ep->r);
        EXPECT_EQ(had, sized ? kvor::usedDescriptors(&ep->r) : PVSLOT_CHUNK);
        ASSERT_EQ(TSdestroyRings(ep, INVAL_RING, nullptr), 1);
        ASSERT_EQ(TSdestroyRings(ep, INVAL_RING, nullptr), 1);  /* emptied twice: the count stays */
        ASSERT_EQ(ep->r.propdesc, nullptr);
        ASSERT_EQ(TSbuildRings(ep, nullptr), 1);
        EXPECT_EQ(kvor::descriptorCount(&ep->r), had);
        for (ChemobjP cp = ep->r.first; cp; cp = cp->next) {
            EXPECT_EQ(cp->pvslot_alloc, had);
            EXPECT_TRUE(kvor::hasInlineSlots(cp));
        }
        EXPECT_EQ(ringSlots(ep), first);
    }
}

/* A record that moves to a larger block (a fifth bond on a carbon) keeps every value and its slot
 * count, whether its values sat in its block or had already moved out to an array of their own;
 * only values that sat in the block come along into the new one. */
TEST(Pool, RegrownMemberKeepsItsValuesWhereverTheyLive) {
    for (bool movedOut : {false, true}) {
        SCOPED_TRACE(movedOut ? "values in an array of their own" : "values in the block");
        EnsHolder e = decode("C(C)(C)(C)C");
        ASSERT_TRUE(e);
        EnsP ep = e.get();
        if (movedOut) ASSERT_EQ(TSenlargeControlPropertyArena(&ep->a, ((ChemobjP)ep->a.first)->pvslot_alloc + 5, nullptr), 1);
        AtomP centre = atomsOf(ep)[0];
        const bool inlined = kvor::hasInlineSlots((ChemobjP)centre);
        EXPECT_EQ(inlined, !movedOut);
        const int slots = centre->pvslot_alloc;
        const std::string before = describe(ep);
        AtomP slot = centre;
        ASSERT_TRUE(TSaddSingleHydrogen(ep, &slot, nullptr));
        ASSERT_NE(slot, centre);
        EXPECT_EQ(slot->pvslot_alloc, slots);
        EXPECT_EQ(kvor::hasInlineSlots((ChemobjP)slot), inlined);
        const std::string after = describe(ep);
        EXPECT_EQ(after.substr(0, after.find('[')), before.substr(0, before.find('[')));  // label, element, free electrons
        EXPECT_EQ(elementOf(slot), 6);
        EXPECT_EQ(intValue((ChemobjP)slot, A_LABEL), 1);
        EXPECT_EQ(slot->nabonds, 5);
        /* its values still grow in place of the moved record */
        ASSERT_EQ(TSenlargeControlPropertyArena(&ep->a, slots + 30, nullptr), 1);
        EXPECT_EQ(intValue((ChemobjP)slot, A_LABEL), 1);
        EXPECT_EQ(elementOf(slot), 6);
    }
}

/* A list with members sized down loses only empty descriptors: the members keep their slots and
 * values, and the next property attached takes the first free slot as before. */
TEST(Pool, ListSizedDownKeepsItsMembersAndTheirValues) {
    EnsHolder e = decode("CCO");
    ASSERT_TRUE(e);
    EnsP ep = e.get();
    const int used = kvor::usedDescriptors(&ep->a);
    ASSERT_LT(used, kvor::descriptorCount(&ep->a));
    const std::string before = describe(ep);
    std::vector<int> slots;
    for (AtomP a : atomsOf(ep)) slots.push_back(a->pvslot_alloc);
    ASSERT_EQ(kvor::sizeDescriptors(&ep->a, 1, nullptr), 1);
    EXPECT_EQ(kvor::descriptorCount(&ep->a), used);
    EXPECT_EQ(describe(ep), before);
    const int hole = TSfindFreePropSlot(&ep->a, 1, 0);
    PropAccess pac;
    ASSERT_EQ(TSattachProp(A_COLOR, ep, 1, nullptr, &pac), 1);
    EXPECT_EQ(pac.slot, hole >= 0 ? hole : used);
    EXPECT_EQ(describe(ep), before);
    size_t k = 0;
    for (AtomP a : atomsOf(ep)) {
        EXPECT_GE(a->pvslot_alloc, std::max(slots[k++], kvor::descriptorCount(&ep->a)));
    }
}

}  // namespace

/* One element-table fill applied to a run of atoms whose elements change (hydrogens between
 * heavy atoms, as a bulk hydrogen run and its neighbours bring them) gives every atom the values
 * a fill of its own gives, numbers and the colour text alike. */
TEST(Pool, TableFillOverAtomsOfChangingElements) {
    const std::vector<int> elements = {1, 1, 8, 1, 6, 6, 1, 17, 7, 1};
    EnsP run = TScreateEns(nullptr, 0), single = TScreateEns(nullptr, 0);
    ASSERT_TRUE(run && single);
    const PropCode table[] = {A_ELEMENT, A_FREE_ELECTRONS, A_WEIGHT, A_COVALENCY_RADIUS, A_COLOR};
    for (EnsP ep : {run, single}) {
        ASSERT_TRUE(TSaddAtomChain((int)elements.size(), ep, nullptr));
        PropAccess el;
        for (PropCode pid : table) {
            PropAccess pac;
            TSinitPac(&pac, nullptr);
            ASSERT_TRUE(TSattachProp(pid, ep, 1, nullptr, &pac));
            if (pid == A_ELEMENT) el = pac;
        }
        size_t i = 0;
        for (AtomP a : atomsOf(ep)) ((ChemobjP)a)->pval[el.slot].l = elements[i++];
    }
    kvor::AtomTableFill fill;
    ASSERT_TRUE(fill.prepare(&run->a, nullptr));
    for (AtomP a : atomsOf(run)) fill.apply(a);
    for (AtomP a : atomsOf(single)) ASSERT_EQ(TSinitAtomTableProps(a, nullptr), 1);
    std::vector<AtomP> ra = atomsOf(run), sa = atomsOf(single);
    ASSERT_EQ(ra.size(), sa.size());
    for (PropCode pid : table) {
        PropAccess rp, sp;
        TSinitPacs(nullptr, &rp, &sp, (PropAccessP) nullptr);
        ASSERT_TRUE(TSgetPropertyAccess(pid, &run->a, nullptr, &rp) && TSgetPropertyAccess(pid, &single->a, nullptr, &sp));
        for (size_t k = 0; k < ra.size(); ++k) {
            SCOPED_TRACE(std::to_string(pid) + " atom " + std::to_string(k));
            const PropValue &x = ((ChemobjP)ra[k])->pval[rp.slot], &y = ((ChemobjP)sa[k])->pval[sp.slot];
            if (rp.ps->pvtype == P_STRING) {
                ASSERT_TRUE(x.s && y.s);
                EXPECT_STREQ(x.s, y.s);
                EXPECT_STREQ(x.s, eldata[elements[k] - 1].defcolor);
            } else {
                EXPECT_EQ(memcmp(&x, &y, sizeof x), 0);
            }
        }
    }
    TSdestroyEns(run, nullptr);
    TSdestroyEns(single, nullptr);
}
