// Filters: the built-in table on real molecules (counts checked against RDKit), the evaluation
// modes and operators, scope and filled-slot counts, lookup by name, alias, registry and slot
// number, filter definition files and the XDR form.
#include <gtest/gtest.h>

#include <rpc/xdr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "kvor.h"
#include "support/chem_fixtures.h"
#include "support/registry_env.h"

namespace {

// gtest runs SetUp once before the first test, so every test body finds filtertab already filled.
// A fatal failure here keeps gtest from running the tests at all.
struct FilterEnvironment : ::testing::Environment {
    void SetUp() override { ASSERT_EQ(TSinitFilters(), 1); }
};
// The pointer exists so that the registration happens during static initialisation, ahead of
// RUN_ALL_TESTS. gtest owns the object and deletes it.
const auto *const filter_environment = ::testing::AddGlobalTestEnvironment(new FilterEnvironment);

// The subtraction has meaning only for pointers into filtertab. Null becomes -1, which the lookup
// cases use for "no filter".
int slot_of(PropFilterP f) { return f ? static_cast<int>(f - filtertab) : -1; }

/* Objects of the list that pass the named filter. */
int count_passing(EnsP ep, const char *name, const std::vector<ChemobjP> &objects) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    // One preparation looks the filter up and sets pac for this ensemble; the same pac then serves
    // every object in the loop.
    PropFilterP f = TSprepareFilterPac(name, ep, &pac, nullptr);
    EXPECT_NE(f, nullptr) << name;
    // -1 can equal no count, so the caller's comparison fails as well and a null filter is never
    // applied.
    if (!f) return -1;
    int n = 0;
    // The sum is a count only because a pass gives 1 and a failure 0.
    for (ChemobjP cp : objects) n += TSapplyFilter(f, &pac, cp, nullptr, 0);
    return n;
}

TEST(BuiltinFilters, TableHoldsTheBuiltInRecords) {
    EXPECT_STREQ(filtertab[0].bio.name, "No Filter");
    EXPECT_STREQ(filtertab[101].bio.name, "Classic or Complex Bond");
    // FILTER_NONE marks a slot without a definition. Slot 102 is the first one after the built-in
    // records and has to start free for run-time filters.
    EXPECT_EQ(filtertab[102].foperator, FILTER_NONE);
    for (int i = 0; i < FILTER_BUILTIN_COUNT; ++i) {
        const PropFilter &f = filtertab[i];
        EXPECT_TRUE(f.flags & FILTER_FLAG_BUILTIN) << i;
        EXPECT_TRUE(f.flags & FILTER_FLAG_CONVERTED) << i << " " << f.bio.name;
        // Built-in registry numbers equal the table index, so "#12" and "12" name the same
        // built-in record in the lookup test.
        EXPECT_EQ(f.bio.regid, i);
        EXPECT_EQ(f.bio.date, 890754233u);
        EXPECT_STREQ(f.bio.version, i == 96 || i == 97 ? "1.1" : "1.0") << i;
    }
    // decoded values: keyword values through the definitions' enumerations
    EXPECT_EQ(filtertab[1].fv1.u, 1u);                  // A_TYPE normal
    EXPECT_EQ(filtertab[7].fv2.u, 8u);                  // A_TYPE 3dpoint
    EXPECT_EQ(filtertab[5].fv1.u, 32u);                 // B_TYPE dihedral
    EXPECT_EQ(filtertab[41].fv1.u, 128u);               // B_TYPE "128"
    // Names joined in a bit set value are ORed together, here 32 | 64 = 96.
    EXPECT_EQ(filtertab[83].fv1.u, 32u | 64u);          // lowwedge|highwedge
    EXPECT_EQ(filtertab[84].fv1.u, 2u | 4u);            // dotted|dashed
    EXPECT_EQ(filtertab[51].fv1.u, 1u);                 // R_TYPE sssr
    EXPECT_EQ(filtertab[52].fv1.u, 2u);                 // R_TYPE triple
    EXPECT_EQ(filtertab[31].fv3.l, 6);                  // C-X Bond: value 3 carbon
    EXPECT_EQ(filtertab[21].fv2.l, 6);
    // The scope filters of a property are pointers into this same table. Record 1 on A_ELEMENT is
    // what keeps query atoms out of the element scope in the tests below.
    EXPECT_EQ(TSgetPropDefinition(A_ELEMENT, 0)->pfilter[0], &filtertab[1]);
}

TEST(BuiltinFilters, CountsOnMoleculesEqualRDKit) {
    for (const ChemFixture &fx : chem_fixtures()) {
        SCOPED_TRACE(fx.name);
        FixtureEns m(fx);
        ASSERT_NE(m.ens, nullptr);
        EXPECT_EQ(count_passing(m.ens, "Aromatic Atom", m.atoms), fx.n_aromatic_atoms);
        EXPECT_EQ(count_passing(m.ens, "Ringbond", m.bonds), fx.n_ring_bonds);
        EXPECT_EQ(count_passing(m.ens, "Hetero Atom", m.atoms), fx.n_hetero_atoms);
        EXPECT_EQ(count_passing(m.ens, "C-H Bond", m.bonds), fx.n_ch_bonds);
        // element filters against the element list, and their complements
        int c = 0, h = 0, o = 0, n = 0;
        // Each comparison binds tighter than +=, so each element adds 0 or 1 to its counter.
        for (int e : fx.elements) c += e == 6, h += e == 1, o += e == 8, n += e == 7;
        EXPECT_EQ(count_passing(m.ens, "Carbon Atom", m.atoms), c);
        // "h" and "oxygen" are aliases while the neighbouring calls give full names, so both ways
        // of lookup are used on real molecules.
        EXPECT_EQ(count_passing(m.ens, "h", m.atoms), h);
        EXPECT_EQ(count_passing(m.ens, "oxygen", m.atoms), o);
        EXPECT_EQ(count_passing(m.ens, "Nitrogen Atom", m.atoms), n);
        // The complements add up to the full atom count only if every atom is in the scope of the
        // property; a fixture with query atoms would break this sum.
        EXPECT_EQ(count_passing(m.ens, "Non-hetero Atom", m.atoms), static_cast<int>(fx.elements.size()) - fx.n_hetero_atoms);
        EXPECT_EQ(count_passing(m.ens, "Non-aromatic Atom", m.atoms),
                  static_cast<int>(fx.elements.size()) - fx.n_aromatic_atoms);
        EXPECT_EQ(count_passing(m.ens, "Non-ringbond", m.bonds), static_cast<int>(fx.bonds.size()) - fx.n_ring_bonds);
        // The expected number is the atom count less the atoms of charge 0, so positive and
        // negative charges count alike.
        EXPECT_EQ(count_passing(m.ens, "Charged Atom", m.atoms),
                  static_cast<int>(fx.charges.size() - std::count(fx.charges.begin(), fx.charges.end(), 0)));
        int bonds_with_h = 0, cc = 0;
        for (auto [i, j] : fx.bonds) {
            // A bond between two hydrogens adds 1, not 2, since the two tests are joined by ||.
            // The carbon count below needs both ends.
            bonds_with_h += fx.elements[i] == 1 || fx.elements[j] == 1;
            cc += fx.elements[i] == 6 && fx.elements[j] == 6;
        }
        EXPECT_EQ(count_passing(m.ens, "Bond with H", m.bonds), bonds_with_h);
        EXPECT_EQ(count_passing(m.ens, "Bond without H", m.bonds), static_cast<int>(fx.bonds.size()) - bonds_with_h);
        EXPECT_EQ(count_passing(m.ens, "C-C Bond", m.bonds), cc);
        // the atom filters do not restrict bonds, the bond filters not atoms
        EXPECT_EQ(count_passing(m.ens, "Carbon Atom", m.bonds), static_cast<int>(fx.bonds.size()));
        EXPECT_EQ(count_passing(m.ens, "Ringbond", m.atoms), static_cast<int>(fx.elements.size()));
        EXPECT_EQ(count_passing(m.ens, "No Filter", m.atoms), static_cast<int>(fx.elements.size()));
    }
}

TEST(BuiltinFilters, EveryBuiltInFilterEvaluatesOnEveryObject) {
    FixtureEns m(chem_fixtures()[6]);  // sodium acetate: two molecules, charges
    for (int i = 0; i < FILTER_BUILTIN_COUNT; ++i) {
        PropFilterP f = &filtertab[i];
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        // Looking each record up by its own name also shows that no other record's name or alias
        // is found first; the check on g depends on that.
        PropFilterP g = TSprepareFilterPac(f->bio.name, m.ens, &pac, nullptr);
        if (!g) continue;  // a property this build cannot compute
        EXPECT_EQ(g, f);
        // Only a result that is not negative is asked for, because atoms, bonds and the ensemble
        // are all put through filters that may belong to another class.
        for (ChemobjP cp : m.atoms) EXPECT_GE(TSapplyFilter(f, &pac, cp, nullptr, 0), 0);
        for (ChemobjP cp : m.bonds) EXPECT_GE(TSapplyFilter(f, &pac, cp, nullptr, 0), 0);
        EXPECT_GE(TSapplyFilter(f, &pac, reinterpret_cast<ChemobjP>(m.ens), nullptr, 0), 0);
    }
}

/* Atoms 0..n-1 with elements, bonds between them; A_TYPE of the given atoms set to search. */
struct Small {
    // Borrowed from owner, which destroys the ensemble together with this struct.
    FixtureEns *m;
    std::unique_ptr<FixtureEns> owner;
    // el holds one atomic number per atom and bonds holds pairs of indices into it. Bond k of the
    // ensemble is pair k, which the tests use to pick bonds.
    Small(std::vector<int> el, std::vector<std::pair<int, int>> bonds) {
        static std::vector<ChemFixture> keep;
        // Every atom gets charge 0. The empty lists and zeros at the end are expected values of a
        // fixture, which the tests built on Small do not read.
        keep.push_back(ChemFixture{"small", "", el, std::vector<int>(el.size(), 0), bonds, {}, {}, {}, {}, 0, 0, 0, 0, {}, {}});
        owner = std::make_unique<FixtureEns>(keep.back());
        m = owner.get();
    }
    // This has to return void, because a failing ASSERT_TRUE leaves by a plain return. It ends
    // only this method, not the calling test.
    void set_type(int atom, uint32_t type) {
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        // TSneed both makes A_TYPE present and sets pac.slot, so it must come before the write to
        // pval.
        ASSERT_TRUE(TSneed(A_TYPE, m->ens, 0, nullptr, &pac));
        m->atoms[atom]->pval[pac.slot].u = type;
        TScheckEnsProps(m->ens, INVAL_ATOM);  // nothing depends on it here; scopes recomputed below
        // Scope marks made while the atom still had its old type would otherwise go on counting
        // it; clearing them forces a new evaluation with the changed type.
        TSclearFilters(&m->ens->a);
    }
    // Gives 1 for a pass, 0 for a failure and -1 if the filter cannot be prepared. No test expects
    // -1, so a failed preparation shows up as a wrong result.
    int pass(const char *filter, ChemobjP cp) {
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        PropFilterP f = TSprepareFilterPac(filter, m->ens, &pac, nullptr);
        return f ? TSapplyFilter(f, &pac, cp, nullptr, 0) : -1;
    }
};

TEST(FilterModes, AtomModesOnBonds) {
    // C0-N1, N1-O2, C0-H3, C0-C4, C4-H5 (atom 6 is a query atom bonded to C4)
    Small s({6, 7, 8, 1, 6, 1, 6}, {{0, 1}, {1, 2}, {0, 3}, {0, 4}, {4, 5}, {4, 6}});
    s.set_type(6, ATYPE_SEARCH);
    auto b = [&](int k) { return s.m->bonds[k]; };
    // Bond 0 is C-N, one carbon and one hetero atom, so "C-X Bond" passes. Bond 2 is C-H: it has
    // the carbon but no hetero atom, so both "C-X Bond" and "H-X Bond" fail on it.
    struct Case {
        const char *filter;
        int bond;
        int expected;
    } cases[] = {
        {"C-H Bond", 2, 1}, {"C-H Bond", 3, 0}, {"C-H Bond", 1, 0},
        {"C-X Bond", 0, 1}, {"C-X Bond", 1, 0}, {"C-X Bond", 2, 0},  // N-O lacks carbon (value 3)
        {"H-X Bond", 2, 0}, {"Bond with X", 0, 1}, {"Bond with X", 3, 0}, {"Bond without C", 1, 1},
        {"X-X Bond", 1, 1}, {"X-X Bond", 0, 0},
        // the query atom is outside the scope of A_ELEMENT: judged by the carbon alone
        {"C-C Bond", 5, 1}, {"C-H Bond", 5, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(s.pass(c.filter, b(c.bond)), c.expected) << c.filter << " bond " << c.bond;
}

TEST(FilterModes, AtomModesOnTheEnsembleAndMolecules) {
    // The sodium has no bond, so the ensemble falls into two molecules: C-C-O and the single Na.
    Small s({6, 6, 8, 11}, {{0, 1}, {1, 2}});
    auto *ens = reinterpret_cast<ChemobjP>(s.m->ens);
    EXPECT_EQ(s.pass("Bond with C", ens), 1);     // some atom is carbon
    EXPECT_EQ(s.pass("C-C Bond", ens), 0);        // not all atoms are carbon
    // No atom of the ensemble is a hydrogen, so the part of the filter that asks for one cannot be
    // met.
    EXPECT_EQ(s.pass("C-H Bond", ens), 0);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    // A molecule property is asked for first, since the ensemble's molecule list is read right
    // after it.
    ASSERT_TRUE(TSneed(M_NATOMS, s.m->ens, 0, nullptr, &pac));
    ASSERT_EQ(s.m->ens->m.n, 2u);
    // The list follows the atom order: mol1 holds the two carbons and the oxygen, mol2 the sodium.
    ChemobjP mol1 = s.m->ens->m.first, mol2 = mol1->next;
    // The oxygen is the one hetero atom that lets mol1 pass. "Bond without H" passes as well
    // because none of its three atoms is a hydrogen.
    EXPECT_EQ(s.pass("Bond with X", mol1), 1);
    EXPECT_EQ(s.pass("Bond without H", mol1), 1);
    EXPECT_EQ(s.pass("Bond with C", mol2), 0);    // the sodium alone
    EXPECT_EQ(s.pass("Bond without C", mol2), 1);
}

TEST(FilterModes, NeighbourModes) {
    // C0 bonded to O1 and H2; C3 bonded to C0 through a link bond only; H4 alone
    Small s({6, 8, 1, 6, 1}, {{0, 1}, {0, 2}, {0, 3}});
    PropAccess bt;
    TSinitPac(&bt, nullptr);
    ASSERT_TRUE(TSneed(B_TYPE, s.m->ens, 0, nullptr, &bt));
    // The third bond, C0-C3, becomes a link only and is skipped by the neighbour modes. What
    // counts is then O1 and H2 for C0, C0 for O1 and H2, and nothing for C3 and H4.
    s.m->bonds[2]->pval[bt.slot].u = BTYPE_JUST_LINK;
    auto a = [&](int k) { return s.m->atoms[k]; };
    EXPECT_EQ(s.pass("Atom with Hetero Ligand", a(0)), 1);
    EXPECT_EQ(s.pass("Atom with Hydrogen Ligand", a(0)), 1);
    EXPECT_EQ(s.pass("Atom with Carbon Ligand", a(0)), 0);   // the carbon is reached by a link bond only
    // O1's one neighbour is C0, reached by a normal bond.
    EXPECT_EQ(s.pass("Atom with Carbon Ligand", a(1)), 1);
    EXPECT_EQ(s.pass("Atom with Carbon Ligand", a(3)), 0);   // its only bond is not normal
    EXPECT_EQ(s.pass("Atom with Carbon Ligand", a(4)), 0);   // no bonds: SOME fails
    // the same filter under ALL, NONE and DIFF through a run-time filter
    PropFilterP f = TSfindFreeFilterSlot();
    ASSERT_NE(f, nullptr);
    // Each test that defines a filter by hand does this right after taking the slot and before it
    // sets any of the strings.
    TSdynamizeFilterDefinition(f);
    strrpl(&f->bio.name, "All Carbon Ligands");
    f->fcode = A_ELEMENT;
    f->foperator = FILTER_EXACT;
    f->fattach = P_ATOM;
    strrpl(&f->string_fv1, "6");
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    // ALL holds when there is no neighbour to fail it, so atoms 3 and 4 pass, while atom 0 fails
    // because O and H are not carbon. NONE passes atom 0 for the same reason and fails atom 1,
    // whose neighbour is C0. DIFF fails atom 4, which has no neighbour to pass or to fail.
    for (auto [mode, atom, expected] : std::vector<std::tuple<PropFilterMode, int, int>>{
             {FILTER_NEIGHBORS_ALL, 3, 1}, {FILTER_NEIGHBORS_ALL, 4, 1}, {FILTER_NEIGHBORS_ALL, 0, 0},
             {FILTER_NEIGHBORS_NONE, 0, 1}, {FILTER_NEIGHBORS_NONE, 1, 0}, {FILTER_NEIGHBORS_DIFF, 0, 0},
             {FILTER_NEIGHBORS_DIFF, 4, 0}}) {
        f->fmode = mode;
        // The mode has changed, so the values converted in the last round are dropped and the
        // preparation has to convert the definition again.
        TSfreeConvertedFilterValues(f);
        // The name in the slot is enough for the lookup to find the filter, and the pointer
        // returned is the slot itself, not a copy.
        ASSERT_EQ(TSprepareFilterPac("All Carbon Ligands", s.m->ens, &pac, nullptr), f);
        EXPECT_EQ(TSapplyFilter(f, &pac, a(atom), nullptr, 0), expected) << mode << " atom " << atom;
    }
    // C0's normal neighbours O1 and H2 both fail "carbon": DIFF needs one passing and one failing
    strrpl(&f->string_fv1, "8");
    // Without this the filter would keep comparing with the converted 6 although its text now says
    // 8. With 8, O1 passes and H2 fails, which is the mixed case DIFF asks for.
    TSfreeConvertedFilterValues(f);
    f->fmode = FILTER_NEIGHBORS_DIFF;
    ASSERT_EQ(TSprepareFilterPac("All Carbon Ligands", s.m->ens, &pac, nullptr), f);
    EXPECT_EQ(TSapplyFilter(f, &pac, a(0), nullptr, 0), 1);
    // Deletion by name empties the slot. Run-time filters must not outlive their test, because all
    // tests share one table.
    EXPECT_EQ(TSdeleteFilter("All Carbon Ligands"), 1);
    EXPECT_EQ(TSdecodeFilter("All Carbon Ligands", 0), nullptr);
}

TEST(FilterModes, ThirdValueUnderAllAtoms) {
    // a bond between two query atoms: no atom in scope of A_ELEMENT
    Small s({6, 6}, {{0, 1}});
    s.set_type(0, ATYPE_SEARCH);
    s.set_type(1, ATYPE_SEARCH);
    // Neither atom is in scope, so nothing can fail the comparison and ALL holds with nothing to
    // judge.
    EXPECT_EQ(s.pass("C-C Bond", s.m->bonds[0]), 1);       // no value 3: passes
    PropFilterP f = TSfindFreeFilterSlot();
    TSdynamizeFilterDefinition(f);
    strrpl(&f->bio.name, "All Carbon With Three");
    f->fcode = A_ELEMENT;
    f->foperator = FILTER_EXACT;
    f->fmode = FILTER_ATOMS_ALL;
    f->fattach = P_BOND;
    strrpl(&f->string_fv1, "6");
    // Value 3 adds the demand that some atom in scope equals it. Value 1 is met with no atom to
    // judge, but value 3 is not, so the result is 0 where "C-C Bond" gave 1.
    strrpl(&f->string_fv3, "6");
    EXPECT_EQ(s.pass("All Carbon With Three", s.m->bonds[0]), 0);  // value 3 never seen
    // Releases the slot through its pointer; TSdeleteFilter does it by name or alias.
    TSfreeFilter(f);
}

TEST(FilterModes, RingSizesAndOperators) {
    // The ensemble has no atoms. The rings are bare objects, and their sizes come only from the
    // R_SIZE values handed out below.
    EnsP ep = TScreateEns(nullptr, 0);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    std::vector<ChemobjP> rings;
    // size only counts the passes of the loop, ten in all; it is not given to TSlinkRing.
    for (int size = 3; size <= 12; ++size) rings.push_back(reinterpret_cast<ChemobjP>(TSlinkRing(3, ep, nullptr)));
    // The rings were linked by hand, so the ring list is marked as set up; there are no atoms from
    // which rings could be found.
    ep->r.status.setup = 1;
    // Values go to the rings in order: rings[i] gets size i + 3, which sizes_passing uses to turn
    // an index back into a size.
    provide_ints(ep, R_SIZE, rings, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    auto sizes_passing = [&](const char *filter) {
        std::vector<int> out;
        PropAccess fp;
        TSinitPac(&fp, nullptr);
        PropFilterP f = TSprepareFilterPac(filter, ep, &fp, nullptr);
        EXPECT_NE(f, nullptr) << filter;
        // A filter that could not be prepared leaves the list empty, so the comparison fails
        // instead of a null filter being applied.
        for (size_t i = 0; f && i < rings.size(); ++i)
            if (TSapplyFilter(f, &fp, rings[i], nullptr, 0)) out.push_back(static_cast<int>(i) + 3);
        return out;
    };
    // Medium, small and large split the sizes 3 to 12 without gap or overlap: 3-4, 5-7 and 8-12.
    // "huge" is a narrower class inside large.
    EXPECT_EQ(sizes_passing("Medium Ring"), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(sizes_passing("Small Ring"), (std::vector<int>{3, 4}));
    EXPECT_EQ(sizes_passing("Large Ring"), (std::vector<int>{8, 9, 10, 11, 12}));
    EXPECT_EQ(sizes_passing("huge"), (std::vector<int>{12}));
    EXPECT_EQ(sizes_passing("size6"), (std::vector<int>{6}));
    TSdestroyEns(ep, nullptr);
}

TEST(FilterModes, TwoSlotPropertiesCombineBothValues) {
    // a bond property of two integer slots; a run-time filter compares each slot with the range
    Small s({6, 6, 6}, {{0, 1}, {1, 2}});
    const char *name = "B_FILTERPAIR";
    // A PropCode carries either a numeric id or the address of a name, hence the cast. Looking
    // first lets a repeated run in one process reuse the definition and not create it twice.
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    ASSERT_NE(ps, nullptr);
    ps->pvtype = P_INT;
    ps->pattach = P_BOND;
    // Two slots in a row belong to each bond, read below as pac.slot and pac.slot + 1.
    ps->pwidth = 2;
    strrpl(&ps->pdefault, "0");
    // Called once all fields are set and before the property is attached, so the attached slots
    // follow the finished definition.
    TSupdatePropDescription(ps);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSattachPropPS(ps, s.m->ens, 1, nullptr, &pac));
    // The values are written by hand and not computed by TSneed, so the status is set here
    // explicitly.
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_FILE, -1);
    ChemobjP b0 = s.m->bonds[0], b1 = s.m->bonds[1];
    b0->pval[pac.slot].l = 5, b0->pval[pac.slot + 1].l = 6;   // both in 5..7
    b1->pval[pac.slot].l = 5, b1->pval[pac.slot + 1].l = 9;   // one in range
    PropFilterP f = TSfindFreeFilterSlot();
    TSdynamizeFilterDefinition(f);
    strrpl(&f->bio.name, "Pair Range");
    // The id was given to the property at run time, so it is taken from the definition and cannot
    // be a constant.
    f->fcode = ps->pid;
    f->foperator = FILTER_RANGE;
    f->fattach = P_BOND;
    strrpl(&f->string_fv1, "5");
    strrpl(&f->string_fv2, "7");
    // With the range 5 to 7, b0 holds 5 and 6, both inside; b1 holds 5 and 9, one inside. So BOTH
    // gives 1 and 0, EXACTLYONE 0 and 1, ONEOF 1 and 1. SIMPLE passes both bonds, whose first slot
    // is 5.
    struct Case {
        PropFilterMode mode;
        int b0, b1;
    } cases[] = {{FILTER_BOTH, 1, 0}, {FILTER_EXACTLYONE, 0, 1}, {FILTER_ONEOF, 1, 1}, {FILTER_SIMPLE, 1, 1}};
    for (const Case &c : cases) {
        f->fmode = c.mode;
        // The property is already attached and pac points at it, so converting the definition is
        // enough and no preparation by name is needed. It is repeated for each mode.
        ASSERT_TRUE(TSconvertFilter(f));
        EXPECT_EQ(TSapplyFilter(f, &pac, b0, nullptr, 0), c.b0) << c.mode;
        EXPECT_EQ(TSapplyFilter(f, &pac, b1, nullptr, 0), c.b1) << c.mode;
    }
    TSfreeFilter(f);
}

TEST(FilterScope, ScopeBitsCountsAndFilledSlots) {
    // five atoms, one a query atom: A_ELEMENT's scope ("Classic Atom") holds four
    Small s({6, 6, 8, 1, 7}, {{0, 1}, {1, 2}, {2, 3}});
    s.set_type(4, ATYPE_SEARCH);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSneedValid(A_ELEMENT, s.m->ens, nullptr, &pac));
    // This call fills the per-object marks in ok and the counter nok; the checks below read what
    // it left behind.
    ASSERT_EQ(TSpacGetScopeBits(&pac), 1);
    EXPECT_EQ(pac.ctl->propdesc[pac.slot].nok, 4u);
    // ok runs parallel to pval: the same slot index gives the marks that belong to a value.
    EXPECT_EQ(s.m->atoms[4]->ok[pac.slot] & FILTER_STATUS_SCOPE, 0);
    EXPECT_EQ(s.m->atoms[0]->ok[pac.slot] & FILTER_STATUS_SCOPE, FILTER_STATUS_SCOPE);
    // The query atom still carries element 7, but a value outside the scope does not count as
    // defined.
    EXPECT_EQ(pdefined(s.m->atoms[4], pac.ps), 0);
    EXPECT_EQ(pdefined(s.m->atoms[0], pac.ps), 1);
    // the default element is 1: the hydrogen holds the default, the query atom is out of scope
    EXPECT_EQ(TScountFilledPropSlots(A_ELEMENT, s.m->ens, &pac), 3);
    // The two carbons and the oxygen differ from the default. The call returns this number and
    // also stores it in nnondef.
    EXPECT_EQ(pac.ctl->propdesc[pac.slot].nnondef, 3u);
    EXPECT_TRUE(s.m->atoms[0]->ok[pac.slot] & FILTER_STATUS_NONDEF);
    EXPECT_FALSE(s.m->atoms[3]->ok[pac.slot] & FILTER_STATUS_NONDEF);
    // filled and filtered: carbons among the filled atoms, marked with 16
    EXPECT_EQ(TScountFilledFilteredPropSlots(A_ELEMENT, s.m->ens, &pac, "Carbon Atom", 16), 2);
    EXPECT_EQ(pac.ctl->propdesc[pac.slot].nxfilter, 2u);
    EXPECT_TRUE(s.m->atoms[1]->ok[pac.slot] & 16);
    EXPECT_FALSE(s.m->atoms[2]->ok[pac.slot] & 16);
    // an unknown filter marks every object and gives the filled count
    EXPECT_EQ(TScountFilledFilteredPropSlots(A_ELEMENT, s.m->ens, &pac, "no such filter", 16), 3);
    // All five atoms are marked, even the hydrogen with the default value and the query atom out
    // of scope, although the returned count stays at 3.
    EXPECT_EQ(pac.ctl->propdesc[pac.slot].nxfilter, 5u);
    // a property that is not valid gives -1
    EXPECT_EQ(TScountFilledPropSlots(A_HYDROGENS_NEEDED, s.m->ens, nullptr), -1);
    // extremes over the scope and a filter set
    PropValue mn, mx;
    // With no filters given, the scope leaves elements 6, 6, 8 and 1 to compare.
    ASSERT_EQ(TSgetMinMaxValues(&pac, &mn, &mx, nullptr, 0, nullptr), 1);
    EXPECT_EQ(mn.l, 1);
    EXPECT_EQ(mx.l, 8);  // the nitrogen (7) is outside the scope
    PropFilterP heavy = TSdecodeFilter("Non-hydrogen Atom", 0);
    PropAccess hp;
    TSinitPac(&hp, nullptr);
    // The alias leads to the same record as the full name. hp must be prepared before it is passed
    // along with the filter.
    ASSERT_EQ(TSprepareFilterPac("nonh", s.m->ens, &hp, nullptr), heavy);
    ASSERT_EQ(TSgetMinMaxValues(&pac, &mn, &mx, &heavy, 1, &hp), 1);
    // The filter takes the hydrogen out, so the smallest element left is carbon.
    EXPECT_EQ(mn.l, 6);
    // set[i] is evaluated through pacs[i], so the two arrays must keep the same order and each
    // entry needs its own preparation on this ensemble.
    PropFilterP set[2] = {TSdecodeFilter("carbon", 0), TSdecodeFilter("nonh", 0)};
    PropAccess pacs[2];
    TSinitPac(&pacs[0], nullptr);
    TSinitPac(&pacs[1], nullptr);
    TSprepareFilterPac("carbon", s.m->ens, &pacs[0], nullptr);
    TSprepareFilterPac("nonh", s.m->ens, &pacs[1], nullptr);
    // A set passes only if each of its filters passes: carbon meets both, oxygen fails the carbon
    // filter. An empty set passes any object.
    EXPECT_EQ(TSapplyFilterSet(2, set, pacs, s.m->atoms[0], nullptr), 1);
    EXPECT_EQ(TSapplyFilterSet(2, set, pacs, s.m->atoms[2], nullptr), 0);
    EXPECT_EQ(TSapplyFilterSet(0, set, pacs, s.m->atoms[2], nullptr), 1);
}

/* The default and magic marks of every object follow its own value, as one comparison of that
 * value with the default and one with the magic value tell: for definitions whose magic value is
 * like their default (coordinates, text labels, an empty text) and for ones where it differs
 * (A_XSYMBOL, A_VECTOR, A_LABSTEREO), with values equal to the default, to the magic value and to
 * neither. */
TEST(FilterScope, DefaultAndMagicMarksFollowEachValue) {
    // The casts give all entries one type, which the braced list needs for the loop to compile.
    for (PropCode pid : {(PropCode)A_XYZ, (PropCode)A_XY, (PropCode)A_TEXTLABEL, (PropCode)A_SUPERSTR,
                         (PropCode)A_XSYMBOL, (PropCode)A_VECTOR, (PropCode)A_LABSTEREO, (PropCode)A_ISOTOPE}) {
        Small s({6, 6, 8, 7}, {{0, 1}, {1, 2}, {2, 3}});
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        // Attaching gives the atoms default values instead of computed ones, which is what atoms 0
        // and 3 keep for the comparison.
        ASSERT_TRUE(TSattachProp(pid, s.m->ens, 1, nullptr, &pac));
        PropStaticP ps = pac.ps;
        SCOPED_TRACE(ps->bio.name);
        const int type = ps->pvtype;
        PropValue def, magic;
        TSpropDefault(&def, ps, nullptr);
        TSpropMagic(&magic, ps, nullptr);
        /* atom 1 holds the magic value, atom 2 one of its own, atoms 0 and 3 the default */
        ASSERT_TRUE(TSsetPropValueToMagic(&s.m->atoms[1]->pval[pac.slot], ps, nullptr));
        // A reference into the atom's own slot, so the cases below write the value in place.
        PropValue &own = s.m->atoms[2]->pval[pac.slot];
        switch (type) {
        case P_FVEC:
            // The vector must have room for three elements before they are written.
            ASSERT_TRUE(TSresizePropArray(&own, 3, P_FVEC, nullptr));
            own.fv.elements[0] = 1.5f, own.fv.elements[1] = -2.0f, own.fv.elements[2] = 3.0f;
            break;
        case P_FPAIR: own.fp.fp_x = 1.5f, own.fp.fp_y = -2.0f; break;
        case P_COMPOUND: {
            PropValue text{};
            text.s = const_cast<char *>("C1'");
            ASSERT_TRUE(TSreplaceCompoundField(&pac, s.m->atoms[2], "label", &text, 0));
            break;
        }
        case P_STRING:
            // A string value is owned by its slot, so the old one is released before a heap copy
            // takes its place.
            TSfreePropValue(&own, P_STRING, nullptr);
            own.s = strdup("Xy");
            break;
        default: own.l = 42; break;
        }
        // This one call has to leave both kinds of marks and both counters, since they are all
        // checked without a separate call for the default marks.
        ASSERT_EQ(TSpacGetMagicBits(&pac), 1);
        unsigned nondef = 0, nonmagic = 0;
        for (ChemobjP a : s.m->atoms) {
            // The counters cover only objects in scope, so the tally made here skips the others
            // too.
            if (!(a->ok[pac.slot] & FILTER_STATUS_SCOPE)) continue;
            // A comparison result other than 0 means that the values differ, which is the sense of
            // the NONDEF and NONMAGIC bits.
            const bool d = TScomparePropValues(&a->pval[pac.slot], &def, type, 0, nullptr) != 0;
            const bool m = TScomparePropValues(&a->pval[pac.slot], &magic, type, 0, nullptr) != 0;
            EXPECT_EQ((a->ok[pac.slot] & FILTER_STATUS_NONDEF) != 0, d);
            EXPECT_EQ((a->ok[pac.slot] & FILTER_STATUS_NONMAGIC) != 0, m);
            nondef += d;
            nonmagic += m;
        }
        // The counters are compared with a separate tally, so a wrong count shows even when each
        // mark is right.
        EXPECT_EQ(pac.ctl->propdesc[pac.slot].nnondef, nondef);
        EXPECT_EQ(pac.ctl->propdesc[pac.slot].nnonmagic, nonmagic);
        // Atom 2 was given a value of its own, so at least one mark must be set; a property whose
        // atoms all held the default would prove nothing.
        EXPECT_GE(nondef, 1u);
    }
}

TEST(FilterScope, AnObjectFailingTwoScopeFiltersLeavesOnce) {
    Small s({6, 8, 1}, {{0, 1}});
    PropStaticP ps = TSgetPropDefinition(A_NOM_CHARGE, 0);
    PropFilterP saved[PROP_FILTERS];
    // The definition is shared by the whole program, so its filter list is saved here and put back
    // at the end.
    std::memcpy(saved, ps->pfilter, sizeof saved);
    // "none" takes no place in the list: carbon and nonh land in entries 0 and 1, and null ends
    // the list.
    ASSERT_EQ(TSdecodePropertyFilterList("carbon none nonh", ps), 1);
    EXPECT_EQ(ps->pfilter[0], &filtertab[9]);
    EXPECT_EQ(ps->pfilter[1], &filtertab[19]);
    EXPECT_EQ(ps->pfilter[2], nullptr);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    ASSERT_TRUE(TSneedValid(A_NOM_CHARGE, s.m->ens, nullptr, &pac));
    // The marks may stem from the filter list the property had before, so they are cleared to make
    // the new list count.
    TSclearFilters(pac.ctl);
    ASSERT_EQ(TSpacGetScopeBits(&pac), 1);
    // Carbon passes both filters, oxygen fails one and hydrogen fails both. Starting from 3, that
    // leaves 1; taking the hydrogen off twice would give 0.
    EXPECT_EQ(pac.ctl->propdesc[pac.slot].nok, 1u);  // the hydrogen fails both and counts once
    // An unknown name makes the call return 0, and the carbon filter is still in entry 0. An empty
    // list is valid and clears the entries.
    EXPECT_EQ(TSdecodePropertyFilterList("carbon unknownfilter", ps), 0);
    EXPECT_EQ(ps->pfilter[0], &filtertab[9]);
    EXPECT_EQ(TSdecodePropertyFilterList("", ps), 1);
    EXPECT_EQ(ps->pfilter[0], nullptr);
    std::memcpy(ps->pfilter, saved, sizeof saved);
}

TEST(FilterLookup, NamesAliasesRegistryAndSlotNumbers) {
    // Blank names, "none" and zeros mean no filter and give null, while "any" and "all" name
    // record 0, a real filter that passes everything. A "#" after a name must agree with the
    // registry number: "Fluorine Atom#12" is found, "Fluorine Atom#13" is not.
    struct Case {
        const char *name;
        int slot;
    } cases[] = {
        {nullptr, -1}, {"", -1}, {"  \t", -1}, {"none", -1}, {"NONE", -1}, {"0", -1}, {"00 0", -1},
        {"any", 0}, {"all", 0}, {"No Filter", 0},
        {"#12", 12}, {"12", 12}, {"200", -1}, {"#250", -1},
        {"non-h", 19}, {"Non Hydrogen Atom", 19}, {"NONHYDROGEN", 19}, {"nonhydrogenatom", 19},
        {"Carbon Atom", 9}, {"c", 9}, {"C", 9}, {"hetero", 21}, {"Heterocycle", 64}, {"large", 58},
        // names are reduced to letters and digits before the alias test: "r8+" is the alias r8
        {"r8+", 71}, {"r12+", -1},
        {"Fluorine Atom#12", 12}, {"Fluorine Atom#13", -1}, {"3D'able Atom", 7}, {"a3d", 7},
        {"no such filter", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(slot_of(TSdecodeFilter(c.name, 0)), c.slot) << (c.name ? c.name : "(null)");
    // the autoload hook is asked last, with the name as given
    static std::string asked;
    FilterAutoloadFunc saved = globcontrol.filter_autoload_func;
    // The hook is a plain function pointer, which takes only a lambda without captures; that is
    // why the name goes to a static string.
    globcontrol.filter_autoload_func = [](const char *name) -> PropFilterP {
        asked = name;
        return &filtertab[9];
    };
    // The second argument turns the hook on. Slot 200 holds no filter, so the table gives nothing
    // and the hook decides.
    EXPECT_EQ(TSdecodeFilter("200", 1), &filtertab[9]);
    EXPECT_EQ(asked, "200");
    // "none" is settled before the hook is reached, even with loading turned on.
    EXPECT_EQ(TSdecodeFilter("none", 1), nullptr);
    // globcontrol is shared, so the previous hook must be back before other lookups run.
    globcontrol.filter_autoload_func = saved;
    // unknown names in the preparation report error 119
    struct Capture : ErrorFunc {
        int code = 0;
    } sink;
    // The callback receives the base pointer; since sink is a Capture, the cast gets back to the
    // field that stores the code.
    sink.func = [](ErrorFuncP s, ErrorTxtP row, va_list) {
        static_cast<Capture *>(s)->code = row->num;
        return 0;
    };
    EnsP ep = TScreateEns(nullptr, 0);
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    EXPECT_EQ(TSprepareFilterPac("bogus", ep, &pac, &sink), nullptr);
    EXPECT_EQ(sink.code, 119);
    EXPECT_EQ(TSprepareFilterPac("  ", ep, &pac, &sink), nullptr);
    EXPECT_EQ(TSprepareFilterPac("any", ep, &pac, &sink), &filtertab[0]);
    // Record 0 tests no property, so a successful preparation can still leave pac.ps null.
    EXPECT_EQ(pac.ps, nullptr);
    TSdestroyEns(ep, nullptr);
}

TEST(FilterLookup, ChoicesOfOneClass) {
    // Choice 0 stands for no filter. From 1 on, the index counts the records of one class in table
    // order, so bond choice 1 is slot 4.
    EXPECT_EQ(filter_from_choice_index(P_ATOM, 0), nullptr);
    EXPECT_EQ(filter_from_choice_index(P_ATOM, 1), &filtertab[1]);
    EXPECT_EQ(filter_from_choice_index(P_BOND, 1), &filtertab[4]);
    EXPECT_EQ(filter_from_choice_index(P_MOL, 1), &filtertab[42]);
    EXPECT_EQ(filter_from_choice_index(P_MOL, 2), nullptr);
    EXPECT_EQ(filter_from_choice_index(P_RING, 1), &filtertab[51]);
    // Each choice must map back to its own index. The loop stops at the first null, past the last
    // atom filter; 40 is only an upper bound.
    for (int n = 1; n < 40; ++n) {
        PropFilterP f = filter_from_choice_index(P_ATOM, n);
        if (!f) break;
        EXPECT_EQ(choice_index_from_filter(f), n);
    }
    EXPECT_EQ(choice_index_from_filter(nullptr), 0);
    EXPECT_EQ(choice_index_from_filter(&filtertab[0]), 0);  // operator none: not a choice
}

std::string temp_path(const char *tag) {
    // mkstemp writes into the buffer and needs the six X at its end, so the tag can only be added
    // afterwards.
    std::string buf = std::string(TSgetCurrentTmpDir()) + "/kvor_filterXXXXXX";
    int fd = mkstemp(buf.data());
    close(fd);
    unlink(buf.c_str());  // only the unique name is wanted: the file is made under it with the tag
    return buf + tag;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/* The record lines of a file: every line but the "#" lines that carry the write time. */
std::string records_of(const std::string &text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
        if (line.empty() || line[0] != '#') out += line + "\n";
    return out;
}

// Returns null if the table is full or the texts cannot be converted. Null aliases and values mean
// that the definition has none.
PropFilterP make_filter(const char *name, const char *aliases, PropCode prop, PropFilterType op, PropFilterMode mode,
                        PropAttachment attach, const char *v1, const char *v2 = nullptr, const char *v3 = nullptr) {
    PropFilterP f = TSfindFreeFilterSlot();
    if (!f) return nullptr;
    TSdynamizeFilterDefinition(f);
    strrpl(&f->bio.name, name);
    strrpl(&f->bio.comment, "made by the test");
    strrpl(&f->bio.author, "Test Author");
    strrpl(&f->bio.email, "test@example.org");
    // A fixed value, so that it can be compared after the filter has been read back.
    f->bio.date = 1700000000u;
    strrpl(&f->recog, aliases);
    f->fcode = static_cast<uint32_t>(prop);
    f->foperator = op;
    f->fmode = mode;
    f->fattach = attach;
    strrpl(&f->string_fv1, v1);
    strrpl(&f->string_fv2, v2);
    strrpl(&f->string_fv3, v3);
    // Conversion turns the texts into the values used for comparing, for example "34" into fv2.l =
    // 34.
    return TSconvertFilter(f) ? f : nullptr;
}

TEST(FilterFiles, WrittenFilesReadBackEqual) {
    PropFilterP a = make_filter("Sulfur Or Selenium", "sse,chalcogen", A_ELEMENT, FILTER_ALTERNATIVE, FILTER_SIMPLE,
                                P_ATOM, "16", "34");
    PropFilterP b = make_filter("Dative Bond", nullptr, B_TYPE, FILTER_BITSET, FILTER_SIMPLE, P_BOND, "dative");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::string path = temp_path(".flt");
    FILE *fp = fopen(path.c_str(), "w");
    ASSERT_EQ(TSwriteFilterToFile(a, fp), 1);
    ASSERT_EQ(TSwriteFilterToFile(b, fp), 1);
    // Writing a null filter counts as success.
    ASSERT_EQ(TSwriteFilterToFile(nullptr, fp), 1);
    fclose(fp);
    const std::string first = slurp(path);
    // A file is known as a filter file by this text; the next test shows one without it being
    // refused.
    EXPECT_NE(first.find("Filter Definition"), std::string::npos);
    EXPECT_NE(first.find("-----\n"), std::string::npos);
    EXPECT_EQ(TSfileIsFilter(path.c_str()), 1);
    // The slot numbers are noted before the deletion, because afterwards a and b point to emptied
    // slots.
    const int slot_a = slot_of(a), slot_b = slot_of(b);
    ASSERT_EQ(TSdeleteFilter("Sulfur Or Selenium"), 1);
    ASSERT_EQ(TSdeleteFilter("Dative Bond"), 1);

    // The result is the number of definitions read.
    EXPECT_EQ(TSreadFilterFile(nullptr, path.c_str(), nullptr), 2);
    PropFilterP ra = TSdecodeFilter("chalcogen", 0), rb = TSdecodeFilter("dative bond", 0);
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    // The two freed slots are filled again in file order, so each filter returns to its old place.
    EXPECT_EQ(slot_of(ra), slot_a);
    EXPECT_EQ(slot_of(rb), slot_b);
    EXPECT_STREQ(ra->bio.name, "Sulfur Or Selenium");
    EXPECT_STREQ(ra->bio.author, "Test Author");
    EXPECT_STREQ(ra->bio.comment, "made by the test");
    EXPECT_EQ(ra->bio.date, 1700000000u);
    EXPECT_EQ(ra->fcode, static_cast<uint32_t>(A_ELEMENT));
    EXPECT_EQ(ra->foperator, FILTER_ALTERNATIVE);
    EXPECT_EQ(ra->fattach, P_ATOM);
    EXPECT_STREQ(ra->string_fv2, "34");
    // A filter read from a file is already converted: the text "34" and the number 34 are both
    // there.
    EXPECT_EQ(ra->fv2.l, 34);
    EXPECT_STREQ(ra->filename, path.c_str());
    EXPECT_STREQ(rb->recog, "dative bond");  // no aliases given: the lower-cased name
    EXPECT_EQ(rb->fv1.u, static_cast<uint32_t>(BTYPE_DATIVE));
    EXPECT_EQ(rb->fattach, P_BOND);

    // written again, the records are the same
    const std::string path2 = temp_path(".flt");
    fp = fopen(path2.c_str(), "w");
    ASSERT_EQ(TSwriteFilterToFile(ra, fp), 1);
    ASSERT_EQ(TSwriteFilterToFile(rb, fp), 1);
    fclose(fp);
    // The lines starting with "#" carry the write time and would differ between the two files, so
    // only the records are compared.
    std::string again = records_of(slurp(path2));
    std::string orig = records_of(first);
    // the first write had no aliases for the bond filter; the reread one has its lower-cased name
    const std::string alias_line = "ALIASES \"dative bond\"\n";
    const size_t at = again.find(alias_line);
    ASSERT_NE(at, std::string::npos);
    again.erase(at, alias_line.size());
    EXPECT_EQ(again, orig);

    // reading the file again replaces the loaded filters in their slots
    EXPECT_EQ(TSreadFilterFile(nullptr, path.c_str(), nullptr), 2);
    EXPECT_EQ(TSdecodeFilter("chalcogen", 0), &filtertab[slot_a]);
    EXPECT_EQ(TSdecodeFilter("Dative Bond", 0), &filtertab[slot_b]);
    int loaded = 0;
    // Only slots after the built-in ones are searched. Exactly one match shows that the second
    // reading replaced the filter and did not add a copy.
    for (int i = FILTER_BUILTIN_COUNT; i < FILTERTAB_SIZE; ++i)
        loaded += filtertab[i].bio.name && std::strcmp(filtertab[i].bio.name, "Sulfur Or Selenium") == 0;
    EXPECT_EQ(loaded, 1);
    TSdeleteFilter("chalcogen");
    TSdeleteFilter("Dative Bond");
    unlink(path.c_str());
    unlink(path2.c_str());
}

TEST(FilterFiles, BuiltInsStayAndBadFilesFail) {
    const std::string path = temp_path(".flt");
    {
        std::ofstream out(path);
        // The first record tries to turn the built-in carbon filter into element 7 and also holds
        // an unknown key; the second has an operator that does not exist.
        out << "# test Filter Definition by nobody\n"
               "NAME \"Carbon Atom\"\nOPERATOR exact\nMODE simple\nATTACHMENT atom\nPROPERTY A_ELEMENT\nVALUE1 7\n"
               "UNKNOWNKEY whatever\n"
               "-----\n"
               "NAME Broken\nOPERATOR sideways\n";
    }
    struct Capture : ErrorFunc {
        std::vector<int> codes;
    } sink;
    sink.func = [](ErrorFuncP s, ErrorTxtP row, va_list) {
        static_cast<Capture *>(s)->codes.push_back(row->num);
        return 0;
    };
    int used_before = 0;
    // Counting starts at 1 because record 0 has operator none although it is in use.
    for (int i = 1; i < FILTERTAB_SIZE; ++i) used_before += filtertab[i].foperator != FILTER_NONE;
    EXPECT_EQ(TSreadFilterFile(nullptr, path.c_str(), &sink), 1);  // the redefinition counts, the broken one not
    EXPECT_EQ(TSdecodeFilter("Carbon Atom", 0), &filtertab[9]);
    // The record in the file said 7, but the built-in value stays 6.
    EXPECT_EQ(filtertab[9].fv1.l, 6);
    int used_after = 0;
    for (int i = 1; i < FILTERTAB_SIZE; ++i) used_after += filtertab[i].foperator != FILTER_NONE;
    EXPECT_EQ(used_after, used_before);
    EXPECT_TRUE(sink.codes.empty());  // a rejected record is dropped without a message
    {
        std::ofstream out(path);
        out << "NAME Something\n";
    }
    // Without the "Filter Definition" text nothing is read, and error 109 is reported.
    EXPECT_EQ(TSreadFilterFile(nullptr, path.c_str(), &sink), 0);
    ASSERT_EQ(sink.codes.size(), 1u);
    EXPECT_EQ(sink.codes[0], 109);
    EXPECT_EQ(TSfileIsFilter(path.c_str()), 0);
    // A file that cannot be opened also gives 0 but reports nothing, so the number of codes stays
    // at 1.
    EXPECT_EQ(TSreadFilterFile(nullptr, "/nonexistent/x.flt", &sink), 0);
    EXPECT_EQ(sink.codes.size(), 1u);
    unlink(path.c_str());
}

TEST(FilterFiles, FullTableRefusesFurtherDefinitions) {
    std::vector<PropFilterP> taken;
    while (PropFilterP f = TSfindFreeFilterSlot()) {
        // This also ends the loop: a slot left at FILTER_NONE would be found again on each pass.
        f->foperator = FILTER_EXACT;  // occupied
        taken.push_back(f);
    }
    // Every slot after the built-in ones must be free at this point, so a filter left behind by an
    // earlier test makes this check fail.
    EXPECT_EQ(taken.size(), static_cast<size_t>(FILTERTAB_SIZE - FILTER_BUILTIN_COUNT));
    const std::string path = temp_path(".flt");
    {
        std::ofstream out(path);
        out << "# Filter Definition\nNAME Extra\nOPERATOR exact\nPROPERTY A_ELEMENT\nVALUE1 6\n";
    }
    EXPECT_EQ(TSreadFilterFile(nullptr, path.c_str(), nullptr), 0);
    for (PropFilterP f : taken) TSfreeFilter(f);
    // The same file now loads, so the earlier 0 came from the full table and not from its
    // contents.
    EXPECT_EQ(TSreadFilterFile(nullptr, path.c_str(), nullptr), 1);
    EXPECT_EQ(TSdeleteFilter("Extra"), 1);
    unlink(path.c_str());
}

TEST(FilterXdr, EncodeDecodeRoundTrip) {
    PropFilterP a = make_filter("Wire Filter", "wire,wf", A_NOM_CHARGE, FILTER_RANGE, FILTER_SIMPLE, P_ATOM, "-1", "1");
    ASSERT_NE(a, nullptr);
    a->bio.regid = 4711;
    std::vector<char> buf(4096);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_filter(&x, &a));
    // The position after encoding is the number of bytes written. It is read before the stream is
    // destroyed and limits the decoding below.
    const u_int used = xdr_getpos(&x);
    xdr_destroy(&x);
    const int slot = slot_of(a);
    // With the original gone, the filter decoded below must come entirely from the bytes in buf.
    ASSERT_EQ(TSdeleteFilter("Wire Filter"), 1);

    PropFilterP got = nullptr;
    xdrmem_create(&x, buf.data(), used, XDR_DECODE);
    ASSERT_TRUE(xdr_filter(&x, &got));
    xdr_destroy(&x);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(slot_of(got), slot);
    EXPECT_STREQ(got->bio.name, "Wire Filter");
    EXPECT_EQ(got->bio.regid, 4711);
    EXPECT_STREQ(got->bio.author, "Test Author");
    EXPECT_STREQ(got->recog, "wire,wf");
    EXPECT_EQ(got->fcode, static_cast<uint32_t>(A_NOM_CHARGE));
    EXPECT_EQ(got->foperator, FILTER_RANGE);
    EXPECT_EQ(got->fv1.l, -1);
    EXPECT_EQ(got->fv2.l, 1);
    EXPECT_EQ(TSdecodeFilter("#4711", 0), got);
    // decoding the same name again reuses the slot; a cut stream fails and leaves no filter
    xdrmem_create(&x, buf.data(), used, XDR_DECODE);
    PropFilterP again = nullptr;
    ASSERT_TRUE(xdr_filter(&x, &again));
    xdr_destroy(&x);
    EXPECT_EQ(again, got);
    // XDR data comes in units of 4 bytes, so the last case lacks just the final unit. The others
    // stop after the first unit and at half length.
    for (u_int cut : {4u, used / 2, used - 4}) {
        xdrmem_create(&x, buf.data(), cut, XDR_DECODE);
        PropFilterP none = nullptr;
        EXPECT_FALSE(xdr_filter(&x, &none)) << cut;
        xdr_destroy(&x);
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(TSdecodeFilter("wire", 0), nullptr);
    // a property code from the wire above the highest id names no property (it is never taken for
    // the address of a name)
    PropFilterP odd = make_filter("Odd Code", nullptr, A_ELEMENT, FILTER_EXACT, FILTER_SIMPLE, P_ATOM, "6");
    ASSERT_NE(odd, nullptr);
    // The values were converted for A_ELEMENT, so they are dropped before the code changes and the
    // next conversion has to look up the new code.
    TSfreeConvertedFilterValues(odd);
    odd->fcode = 0x2c00;
    EXPECT_EQ(TSconvertFilter(odd), 0);
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    // Encoding writes the code without checking it; only the decoding side refuses it.
    ASSERT_TRUE(xdr_filter(&x, &odd));
    const u_int oddsize = xdr_getpos(&x);
    xdr_destroy(&x);
    PropFilterP none = nullptr;
    xdrmem_create(&x, buf.data(), oddsize, XDR_DECODE);
    EXPECT_FALSE(xdr_filter(&x, &none));
    xdr_destroy(&x);
    // The encoded filter was still in the table and nothing here deletes it, so the failed decode
    // has released the record of that name as well.
    EXPECT_EQ(TSdecodeFilter("Odd Code", 0), nullptr);
    // XDR_FREE moves no data, so only the operation is set and no buffer is attached.
    x.x_op = XDR_FREE;
    EXPECT_TRUE(xdr_filter(&x, &again));
}

}  // namespace
