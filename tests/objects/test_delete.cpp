// Removal of property values and slots: element replacement, change masks and tainting of
// dependent values, slot release with its look-up entry, locks, deletion callbacks, and
// property removal by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"
#include "support/registry_env.h"

namespace {

// Script callbacks the library asked for.
struct Callback {
    // Null arguments arrive here as empty strings, so a test cannot tell a null handle from an
    // empty one.
    std::string handle, cmd, value;
};
// Filled by TScallTclCallback below and emptied in SetUp. A test that counts a second batch of
// calls has to clear it itself.
std::vector<Callback> callbacks;

// Error codes reported to the recording sink.
std::vector<int> errors;
// A call without a table row is recorded as -1, so it still counts as a reported error. The
// message arguments are ignored.
int record(ErrorFuncP, ErrorTxtP row, va_list) {
    errors.push_back(row ? row->num : -1);
    return 0;
}
ErrorFunc recorder{record, ABORT_MSG, OUTPUT_NOTHING};

// A test definition: value type, change mask, blank-separated dependencies and default.
PropStaticP define(const char *name, int vtype, unsigned mask = INVAL_NEVER, const char *depends = nullptr,
                   const char *deflt = nullptr, int width = 1) {
    // The library takes a property either by number or by a pointer to its name cast to PropCode,
    // and the name form is used here. A definition that already exists is reused and its fields
    // are overwritten, so two tests using one name would share the record. Fields not set here,
    // such as dfuncname, keep what an earlier test put there.
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    if (!ps) return nullptr;
    ps->pvtype = static_cast<PropValueType>(vtype);
    ps->pinvalmode = mask;
    ps->pwidth = width;
    strrpl(&ps->pdepend, depends);
    strrpl(&ps->pdefault, deflt);
    // This has to follow the change of pdepend, because the tainting tests rely on the parsed
    // dependencies and not just on the text.
    TSparsePropertyDependencies(ps, nullptr);
    TSupdatePropDescription(ps);
    return ps;
}

// Attaches the definition with its default and marks it valid with the given origin.
PropAccess attachValid(EnsP ep, PropStaticP ps, int origin = PROP_ORIGIN_COMPUTED) {
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    // EXPECT is used because ASSERT macros can return only from void functions. After a failed
    // attach the test is marked as failed but continues with the returned access record.
    EXPECT_NE(TSattachPropPS(ps, ep, 1, nullptr, &pac), 0) << ps->bio.name;
    TSpacSetPropStatus(&pac, 1, origin, -1);
    return pac;
}

bool attached(EnsP ep, PropStaticP ps) {
    // The look-up has two steps: first the control (ensemble, atom or bond list) that holds this
    // kind of property, then the slot within it. A missing control and a slot of -1 both count as
    // not attached.
    ControlP ctl = TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 0, nullptr);
    return ctl && TSfindControlPropSlot(ps, ctl, 1, 0) >= 0;
}

// For numeric registry ids. A property known by name is resolved with TSgetPropDefinition first
// and goes to the overload above.
bool attached(EnsP ep, uint32_t id) { return attached(ep, TSgetPropDefinition(id, 0)); }

void setText(ChemobjP cp, const PropAccess &pac, const char *text) {
    PropValue v = pv_null;
    v.s = const_cast<char *>(text);
    // Element -1 replaces the whole value and the following 1 asks for a copy, so the caller's
    // text may be a literal despite the const_cast. A failed ASSERT leaves this helper but not the
    // calling test.
    ASSERT_TRUE(TSreplacePropValue(&cp->pval[pac.slot], &v, pac.ps, -1, 1, nullptr));
}

// Gives each test a fresh ensemble with three chained atoms and empty recordings. Property
// definitions are not undone in TearDown, which is why the tests use distinct names and compare
// reference counts with a starting value.
class Deletion : public ::testing::Test {
protected:
    void SetUp() override {
        callbacks.clear();
        errors.clear();
        ep = TScreateEns(nullptr, 1);
        ASSERT_NE(ep, nullptr);
        // Later tests depend on the number three, for instance when one deletion callback per atom
        // is counted.
        ASSERT_EQ(TSaddAtomChain(3, ep, nullptr), 1);
    }
    void TearDown() override { EXPECT_EQ(TSdestroyEns(ep, nullptr), 1); }
    EnsP ep = nullptr;
};

}  // namespace

// The script interface stands in here to record each callback.
extern "C" int TScallTclCallback(const char *handle, const char *cmd, const char *value, int, int) {
    // A std::string must not be built from a null pointer, hence the fallback for each argument.
    callbacks.push_back({handle ? handle : "", cmd ? cmd : "", value ? value : ""});
    return 1;
}

// Treats a string value as a list and replaces one word, counted from 0. In "a {b c} d" the words
// are a, "b c" and d, so replacing element 1 by x gives "a x d". Element 5 lies past the three
// words, and x is appended as the fourth without padding. The other cases check how the result is
// quoted: braces where they work, backslashes where a lone brace or a backslash rules them out.
TEST(ReplaceValue, StringElementsAreListWords) {
    PropStaticP ps = define("E_DEL_WORDS", P_STRING);
    struct Case {
        const char *before;
        int element;
        const char *word;
        const char *after;
    } cases[] = {
        {"a {b c} d", 1, "x", "a x d"},
        {"a {b c} d", 5, "x", "a {b c} d x"},
        {"a\t b\n\nc", 0, "two words", "{two words} b c"},
        {"a b", 1, "q\"uote", "a {q\"uote}"},
        {"a b", 0, "", "{} b"},
        {"a b", 1, "open{", "a open\\{"},        // a lone brace cannot be braced
        {"a b", 1, "back\\slash", "a back\\\\slash"},
        {"{unbalanced b", 1, "x", "\\{unbalanced x"},  // no list: split at white space
    };
    for (const Case &c : cases) {
        PropValue v = pv_null, w = pv_null;
        // The old text must be on the heap because the call may release it. Whatever v.s points to
        // afterwards belongs to the test.
        v.s = strdup(c.before);
        // The word is a literal and stays the caller's, although the copy argument below is 0.
        w.s = const_cast<char *>(c.word);
        ASSERT_EQ(TSreplacePropValue(&v, &w, ps, c.element, 0, nullptr), 1) << c.before;
        EXPECT_STREQ(v.s, c.after) << c.before << " / " << c.element;
        free(v.s);
    }
    PropValue empty = pv_null, w = pv_null;
    w.s = const_cast<char *>("x");
    EXPECT_EQ(TSreplacePropValue(&empty, &w, ps, 0, 0, nullptr), 0);  // no text: no element
    EXPECT_EQ(empty.s, nullptr);
}

// Covers element replacement in fixed-size values and vectors, then replacement of whole values.
// An index outside the value returns 0 and leaves the target as it was.
TEST(ReplaceValue, PairsQuadsVectorsAndWholeValues) {
    PropStaticP fpair = define("A_DEL_FPAIR", P_FPAIR);
    PropStaticP ipair = define("A_DEL_IPAIR", P_IPAIR);
    PropStaticP iquad = define("A_DEL_IQUAD", P_IQUAD);
    PropStaticP ivec = define("A_DEL_IVEC", P_IVEC);
    PropStaticP text = define("A_DEL_TEXT", P_STRING);
    PropStaticP number = define("A_DEL_INT", P_INT);

    PropValue v = pv_null, n = pv_null;
    v.fp = {1.5f, 2.5f};
    n.fp = {9.0f, -1.0f};
    // The new component comes from the first field of n: {1.5, 2.5} with element 1 replaced
    // becomes {1.5, 9.0}, and the -1.0 is not used.
    EXPECT_EQ(TSreplacePropValue(&v, &n, fpair, 1, 0, nullptr), 1);
    EXPECT_FLOAT_EQ(v.fp.fp_x, 1.5f);
    EXPECT_FLOAT_EQ(v.fp.fp_y, 9.0f);
    EXPECT_EQ(TSreplacePropValue(&v, &n, fpair, 2, 0, nullptr), 0);

    v.ip = {1, 2};
    n.ip = {7, 8};
    EXPECT_EQ(TSreplacePropValue(&v, &n, ipair, 0, 0, nullptr), 1);
    EXPECT_EQ(v.ip.ip_x, 7);
    EXPECT_EQ(v.ip.ip_y, 2);

    v.iq = {1, 2, 3, 4};
    n.iq = {5, 0, 0, 0};
    // Element 3 is the last of the four fields, iq_h, so {1, 2, 3, 4} becomes {1, 2, 3, 5}. Index
    // 4 is then refused.
    EXPECT_EQ(TSreplacePropValue(&v, &n, iquad, 3, 0, nullptr), 1);
    EXPECT_EQ(v.iq.iq_h, 5);
    EXPECT_EQ(v.iq.iq_w, 3);
    EXPECT_EQ(TSreplacePropValue(&v, &n, iquad, 4, 0, nullptr), 0);
    EXPECT_EQ(v.iq.iq_h, 5);

    // A vector element takes the first element of the new value, whose block is consumed.
    v = pv_null;
    v.iv.size = 3;
    v.iv.elements = static_cast<int32_t *>(calloc(3, sizeof(int32_t)));
    n = pv_null;
    n.iv.size = 1;
    // With the copy argument 0 the call takes over this block, so it must come from malloc and
    // must not be freed here after a successful call.
    n.iv.elements = static_cast<int32_t *>(malloc(sizeof(int32_t)));
    n.iv.elements[0] = 42;
    EXPECT_EQ(TSreplacePropValue(&v, &n, ivec, 2, 0, nullptr), 1);
    EXPECT_EQ(v.iv.elements[2], 42);
    EXPECT_EQ(n.iv.elements, nullptr);
    PropValue m = pv_null;
    m.iv.size = 1;
    m.iv.elements = static_cast<int32_t *>(malloc(sizeof(int32_t)));
    EXPECT_EQ(TSreplacePropValue(&v, &m, ivec, 3, 0, nullptr), 0);  // past the end: nothing taken
    ASSERT_NE(m.iv.elements, nullptr);
    // A refused call leaves ownership with the caller, so this block has to be freed here.
    free(m.iv.elements);
    free(v.iv.elements);

    // Whole values: the old one is released, the new one copied or taken over.
    v = pv_null;
    v.s = strdup("old");
    n = pv_null;
    n.s = const_cast<char *>("new");
    EXPECT_EQ(TSreplacePropValue(&v, &n, text, -1, 1, nullptr), 1);
    EXPECT_STREQ(v.s, "new");
    EXPECT_NE(v.s, n.s);
    // A null new value clears the target: the old text is released and the pointer becomes null.
    EXPECT_EQ(TSreplacePropValue(&v, nullptr, text, -1, 1, nullptr), 1);
    EXPECT_EQ(v.s, nullptr);
    v.l = 3;
    EXPECT_EQ(TSreplacePropValue(&v, &n, number, 0, 0, nullptr), 0);  // scalars have no elements
    EXPECT_EQ(v.l, 3);
}

// The elements of a compound are its fields in the order of the structure text, so index 0 is N,
// index 1 is S and index 2 is refused. The field's own type decides how the value is replaced,
// here as a string that is released and copied.
TEST(ReplaceValue, CompoundFieldIsReplacedAsAWholeValue) {
    PropStaticP ps = define("E_DEL_COMPOUND", P_COMPOUND);
    strrpl(&ps->structure, "N:int S:string");
    ASSERT_EQ(TSscanPropDefinitionCompoundStructure(ps, nullptr), 1);
    PropValue v = pv_null;
    // The value carries a pointer to its definition, which describes the types of the fields.
    v.c.info = ps;
    v.c.fields = static_cast<PropValue *>(calloc(2, sizeof(PropValue)));
    v.c.fields[1].s = strdup("first");
    PropValue n = pv_null;
    n.s = const_cast<char *>("second");
    EXPECT_EQ(TSreplacePropValue(&v, &n, ps, 1, 1, nullptr), 1);
    EXPECT_STREQ(v.c.fields[1].s, "second");
    EXPECT_EQ(TSreplacePropValue(&v, &n, ps, 2, 1, nullptr), 0);
    free(v.c.fields[1].s);
    free(v.c.fields);
}

TEST(FreeValue, UnsupportedReleaseIsError75) {
    PropValue v = pv_null;
    v.l = 5;
    // This test does not use the Deletion fixture, so no SetUp has emptied the list.
    errors.clear();
    EXPECT_EQ(TSfreePropValue(&v, PVTAB_BUILTIN, &recorder), 0);  // the end mark supports nothing
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], 75);
    v.s = strdup("text");
    EXPECT_EQ(TSfreePropValue(&v, P_STRING, &recorder), 1);
    EXPECT_EQ(v.s, nullptr);
}

// Applies two change masks in turn to the same ensemble. The stereo mask comes first to show that
// it leaves the values tied to bond changes in place; the bond mask then removes those, while the
// definitions marked INVAL_NEVER survive both.
TEST_F(Deletion, ChangeMaskRemovesExactlyTheDependentValues) {
    // Registry definitions: A_STEREOINFO goes stale on stereo edits, A_HSPECIAL on atom and bond
    // changes, A_ELEMENT never.
    for (uint32_t id : {A_STEREOINFO, A_HSPECIAL, A_ELEMENT}) attachValid(ep, TSgetPropDefinition(id, 0));
    PropStaticP bonds = define("A_DEL_BONDTEXT", P_STRING, INVAL_BCHNGE, nullptr, "bonded");
    PropStaticP steady = define("A_DEL_STEADYTEXT", P_STRING, INVAL_NEVER, nullptr, "steady");
    // The access records are kept because their slot numbers are used after the removal to look
    // into the released slot and its neighbour.
    PropAccess b = attachValid(ep, bonds), s = attachValid(ep, steady);
    // Gives the first atom a text other than the default, so the release has differing strings to
    // free.
    setText(ep->a.first, b, "changed");
    // A non-zero entry means attached; the entry must fall back to 0 when the slot goes.
    ASSERT_NE(ep->plookup[A_STEREOINFO], 0);

    TScheckEnsProps(ep, INVAL_STEREO);
    EXPECT_FALSE(attached(ep, A_STEREOINFO));
    EXPECT_EQ(ep->plookup[A_STEREOINFO], 0);
    EXPECT_TRUE(attached(ep, A_HSPECIAL));
    EXPECT_TRUE(attached(ep, bonds));

    TScheckEnsProps(ep, INVAL_BCHNGE);
    EXPECT_FALSE(attached(ep, A_HSPECIAL));
    EXPECT_FALSE(attached(ep, bonds));
    EXPECT_TRUE(attached(ep, A_ELEMENT));
    EXPECT_TRUE(attached(ep, steady));
    // The released slot is empty and its values are gone (the sanitizer sees the strings freed).
    const PropDesc &pd = ep->a.propdesc[b.slot];
    EXPECT_EQ(pd.ref, nullptr);
    EXPECT_EQ(PD_GET_ORIGIN(&pd), static_cast<uint32_t>(PROP_ORIGIN_EMPTY));
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        EXPECT_EQ(cp->pval[b.slot].s, nullptr);
        EXPECT_STREQ(cp->pval[s.slot].s, "steady");
    }
}

TEST_F(Deletion, TaintingRemovesDependentsThroughTheChain) {
    // A_XYZ of the registry depends on A_ELEMENT; the test definitions build a chain on A_XY.
    PropStaticP xyz = TSgetPropDefinition(A_XYZ, 0);
    TSparsePropertyDependencies(xyz, nullptr);
    // The chain is A_XY, then A_DEL_FROMXY, then E_DEL_FROMFROMXY. The last one does not name
    // A_XY, so it can disappear only if the removal follows dependencies from one property to the
    // next, here also from atoms to the ensemble.
    PropStaticP direct = define("A_DEL_FROMXY", P_INT, INVAL_NEVER, "A_XY");
    PropStaticP indirect = define("E_DEL_FROMFROMXY", P_STRING, INVAL_NEVER, "A_DEL_FROMXY", "x");
    PropStaticP unrelated = define("A_DEL_UNRELATED", P_INT, INVAL_NEVER, "A_LABEL");
    PropStaticP fromfile = define("B_DEL_FILEXY", P_INT, INVAL_NEVER, "A_XY");
    attachValid(ep, TSgetPropDefinition(A_XY, 0));
    PropAccess x;
    TSinitPac(&x, nullptr);
    ASSERT_NE(TSattachPropPS(xyz, ep, 0, nullptr, &x), 0);
    TSpacSetPropStatus(&x, 1, PROP_ORIGIN_COMPUTED, -1);
    for (PropStaticP ps : {direct, indirect, unrelated}) attachValid(ep, ps);
    PropAccess file = attachValid(ep, fromfile, PROP_ORIGIN_FILE);

    EXPECT_EQ(TScheckEnsTainting(ep->a.first, A_XY, A_XY, nullptr), 0);  // atoms are no ensemble
    // The third argument 1 spares dependants that were read from a file, while computed ones are
    // removed. The calls below pass 0, which removes those from a file as well.
    TStaintedProp(ep, reinterpret_cast<PropCode>("A_XY"), 1, nullptr);
    EXPECT_TRUE(attached(ep, A_XY));  // the changed property itself stays
    EXPECT_FALSE(attached(ep, direct));
    EXPECT_FALSE(attached(ep, indirect));
    EXPECT_TRUE(attached(ep, unrelated));
    // It depends on A_ELEMENT and not on A_XY, so it stays until the element is reported as
    // changed below.
    EXPECT_TRUE(attached(ep, A_XYZ));
    ASSERT_TRUE(attached(ep, fromfile));  // read from a file and kept: only unmarked
    EXPECT_FALSE(ep->b.propdesc[file.slot].status & PD_TAINTED);

    TStaintedProp(ep, A_XY, 0, nullptr);
    EXPECT_FALSE(attached(ep, fromfile));
    TStaintedProp(ep, A_ELEMENT, 0, nullptr);
    EXPECT_FALSE(attached(ep, A_XYZ));

    // A locked dependant is neither marked nor removed.
    PropAccess d = attachValid(ep, direct);
    // The first tainting call removed this property, so it had to be attached again before it
    // could be locked.
    TSlockPropInPac(&d);
    TStaintedProp(ep, A_XY, 0, nullptr);
    EXPECT_TRUE(attached(ep, direct));
    EXPECT_FALSE(ep->a.propdesc[d.slot].status & PD_TAINTED);
}

TEST_F(Deletion, SlotReleaseRespectsLocksAndReferenceCounts) {
    PropStaticP ps = define("A_DEL_COUNTED", P_STRING, INVAL_NEVER, nullptr, "v");
    // The count is compared with its value before attaching, so references held elsewhere do not
    // matter.
    int refs = ps->prefcount;
    PropAccess pac = attachValid(ep, ps);
    EXPECT_EQ(ps->prefcount, refs + 1);

    ep->a.propdesc[pac.slot].status |= PD_LOCKED;
    // The call returns 1 even when a lock keeps the slot, so the return value does not show
    // whether anything was released. That is why attached is checked each time, first with the
    // lock on the single property and then with the lock on the whole atom list.
    EXPECT_EQ(TSfreePropSlot(&ep->a, pac.slot), 1);
    EXPECT_TRUE(attached(ep, ps));
    ep->a.propdesc[pac.slot].status &= ~PD_LOCKED;
    ep->a.status.locked = 1;
    EXPECT_EQ(TSfreePropSlot(&ep->a, pac.slot), 1);
    EXPECT_TRUE(attached(ep, ps));
    ep->a.status.locked = 0;
    EXPECT_EQ(TSfreePropSlot(&ep->a, pac.slot), 1);
    EXPECT_FALSE(attached(ep, ps));
    EXPECT_EQ(ps->prefcount, refs);

    // A two-slot property counts once and is released slot by slot in either order.
    PropStaticP wide = define("A_DEL_WIDE", P_STRING, INVAL_NEVER, nullptr, "w", 2);
    refs = wide->prefcount;
    PropAccess w = attachValid(ep, wide);
    EXPECT_EQ(TSfreePropSlot(&ep->a, w.slot), 1);
    // The first of the two slots is gone, but the property still holds its one reference. The
    // count drops when the second slot is released.
    EXPECT_EQ(wide->prefcount, refs + 1);
    EXPECT_EQ(TSfreePropSlot(&ep->a, w.slot + 1), 1);
    EXPECT_EQ(wide->prefcount, refs);

    // A definition no longer registered is freed with its last slot (the sanitizer checks it).
    PropStaticP orphan = TSallocatePropDefinition(nullptr, 1);
    ASSERT_NE(orphan, nullptr);
    strrpl(&orphan->bio.name, "A_DEL_ORPHAN");
    // An id above the highest registered one keeps this definition from matching a registry entry.
    orphan->pid = globcontrol.prop_db.maxpid + 1000;
    orphan->pattach = P_ATOM;
    orphan->pvtype = P_STRING;
    orphan->pwidth = 1;
    orphan->pvalid = 0;
    strrpl(&orphan->pdefault, "orphan value");
    PropAccess o = attachValid(ep, orphan);
    EXPECT_EQ(TSfreePropSlot(&ep->a, o.slot), 1);
    // The definition may already be freed here, so the check reads the slot's descriptor and does
    // not touch orphan.
    EXPECT_EQ(ep->a.propdesc[o.slot].ref, nullptr);
}

TEST_F(Deletion, LookupEntryIsClearedAndSlotReusable) {
    PropStaticP charge = TSgetPropDefinition(A_NOM_CHARGE, 0);
    PropAccess first = attachValid(ep, charge);
    // The table stores the slot plus one, so that 0 can mean "not attached": slot 0 is entered as
    // 1.
    ASSERT_EQ(ep->plookup[A_NOM_CHARGE], first.slot + 1);
    ASSERT_EQ(TSzapProp(ep, A_NOM_CHARGE, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(ep->plookup[A_NOM_CHARGE], 0);
    EXPECT_EQ(TSfindControlPropSlot(charge, &ep->a, 1, 0), -1);
    // Another property takes the freed slot; the charge comes back elsewhere.
    PropAccess other = attachValid(ep, define("A_DEL_TAKER", P_INT));
    // A released slot is handed out again, so a stale look-up entry would lead from the charge to
    // the values of another property.
    EXPECT_EQ(other.slot, first.slot);
    PropAccess again = attachValid(ep, charge);
    EXPECT_NE(again.slot, first.slot);
    EXPECT_EQ(ep->plookup[A_NOM_CHARGE], again.slot + 1);
}

TEST_F(Deletion, ZapPropertiesByNameAndOnlyWhenEmpty) {
    PropStaticP ps = define("A_DEL_FILLED", P_INT, INVAL_NEVER, nullptr, "0");
    PropAccess pac = attachValid(ep, ps);
    ep->a.first->pval[pac.slot].l = 5;
    // The third argument 1 allows removal only if the property is empty. One atom with the value 5
    // is enough to refuse it with 0, although the other two hold the default 0.
    EXPECT_EQ(TSzapProp(ep, reinterpret_cast<PropCode>("A_DEL_FILLED"), 1, 0, 0, nullptr), 0);
    EXPECT_TRUE(attached(ep, ps));
    ep->a.first->pval[pac.slot].l = 0;
    PropAccess again;
    ASSERT_TRUE(TSgetPropertyAccess(reinterpret_cast<PropCode>("A_DEL_FILLED"), &ep->a, nullptr, &again));
    EXPECT_EQ(TSzapEmptyPropInPac(&again), 1);
    EXPECT_FALSE(attached(ep, ps));

    // Lists stop at the first property that cannot be removed.
    attachValid(ep, define("E_DEL_ONE", P_INT));
    attachValid(ep, define("E_DEL_THREE", P_INT));
    // The list is worked from left to right: the first name is removed, the second fails and ends
    // the run with 0, and the third is not reached. What was removed before the failure is not
    // restored.
    EXPECT_EQ(TSzapPropList(ep, "E_DEL_ONE E_DEL_TWO_NOT_ATTACHED E_DEL_THREE", 0, 0, 0, nullptr), 0);
    EXPECT_FALSE(attached(ep, TSgetPropDefinition(reinterpret_cast<PropCode>("E_DEL_ONE"), 0)));
    EXPECT_TRUE(attached(ep, TSgetPropDefinition(reinterpret_cast<PropCode>("E_DEL_THREE"), 0)));
    // Surrounding white space is skipped, and a null or empty list counts as success because there
    // is nothing to remove.
    EXPECT_EQ(TSzapPropList(ep, " \tE_DEL_THREE\n", 0, 0, 0, nullptr), 1);
    EXPECT_EQ(TSzapPropList(ep, nullptr, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(TSzapPropList(ep, "", 0, 0, 0, nullptr), 1);
}

TEST_F(Deletion, DeletionCallbackGetsNameAndValueAsOneListArgument) {
    PropStaticP ps = define("E_DEL_WATCHED", P_STRING, INVAL_NEVER, nullptr, nullptr);
    strrpl(&ps->dfuncname, "on_delete");
    PropAccess pac = attachValid(ep, ps);
    // The text holds characters that are special to Tcl: brackets, semicolons, blanks and an
    // unmatched brace. Pasted in unquoted, it would split into several words instead of arriving
    // as one.
    setText(reinterpret_cast<ChemobjP>(ep), pac, "x]; exit 1; [puts {");
    ASSERT_EQ(TSzapProp(ep, reinterpret_cast<PropCode>("E_DEL_WATCHED"), 0, 0, 0, nullptr), 1);
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].handle, ep->handle);
    EXPECT_EQ(callbacks[0].cmd, "on_delete");
    // A well-formed two-element list: the value is one element, its specials escaped.
    int count = 0;
    char **words = nullptr;
    // Splitting the argument back into list words shows that the quoting can be reversed: the
    // second word must equal the original text exactly.
    ASSERT_TRUE(strsplit(callbacks[0].value.c_str(), " ", &count, &words));
    ASSERT_EQ(count, 2) << callbacks[0].value;
    EXPECT_STREQ(words[0], "E_DEL_WATCHED");
    EXPECT_STREQ(words[1], "x]; exit 1; [puts {");
    free(words);
    EXPECT_EQ(callbacks[0].value.find("x] "), std::string::npos) << callbacks[0].value;

    // Per-object release calls back for every atom; definitions without a procedure never do.
    callbacks.clear();
    PropStaticP atoms = define("A_DEL_WATCHED", P_INT, INVAL_NEVER, nullptr, "3");
    strrpl(&atoms->dfuncname, "on_atom");
    PropAccess a = attachValid(ep, atoms);
    attachValid(ep, define("A_DEL_SILENT", P_INT));
    EXPECT_EQ(TSzapProp(ep, reinterpret_cast<PropCode>("A_DEL_SILENT"), 0, 0, 0, nullptr), 1);
    EXPECT_TRUE(callbacks.empty());
    EXPECT_EQ(TSfreePropSlot(&ep->a, a.slot), 1);
    // One call for each of the three atoms, each with the property name and that atom's value,
    // here the default 3.
    ASSERT_EQ(callbacks.size(), 3u);
    EXPECT_EQ(callbacks[2].value, "A_DEL_WATCHED 3");
}

TEST_F(Deletion, ExtremesFiltersAndNullingLeaveNoOwnedValueBehind) {
    PropStaticP ps = define("A_DEL_RANGE", P_STRING, INVAL_NEVER, nullptr, "m");
    PropAccess pac = attachValid(ep, ps);
    PropDesc &pd = ep->a.propdesc[pac.slot];
    // The extremes must be heap strings because TSzapMinMax releases them.
    pd.minv.s = strdup("a");
    pd.maxv.s = strdup("z");
    // The marks are set by hand so that both clearing calls have something to remove. TSzapMinMax
    // has to drop the first two and TSclearFilters the last two, and neither may touch PD_VALID.
    pd.status |= PD_MINVALID | PD_MAXVALID | PD_SCOPEVALID | PD_XFILTERVALID;
    EXPECT_EQ(TSzapMinMax(&pac), 1);
    EXPECT_EQ(pd.minv.s, nullptr);
    EXPECT_EQ(pd.maxv.s, nullptr);
    EXPECT_FALSE(pd.status & (PD_MINVALID | PD_MAXVALID));
    EXPECT_EQ(TSclearFilters(&ep->a), 1);
    EXPECT_FALSE(pd.status & (PD_SCOPEVALID | PD_XFILTERVALID));
    EXPECT_TRUE(pd.status & PD_VALID);

    // Nulling releases nothing: the caller keeps the texts.
    std::vector<char *> kept;
    // The pointers are saved before the nulling, since afterwards nothing in the ensemble refers
    // to the texts and they could no longer be freed.
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) kept.push_back(cp->pval[pac.slot].s);
    EXPECT_EQ(TSnullControlValues(&pac), 1);
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) EXPECT_EQ(cp->pval[pac.slot].s, nullptr);
    for (char *s : kept) free(s);
}

TEST_F(Deletion, OtherInstancesAreRemoved) {
    // Instances share the id of their property and differ in their instance number.
    PropStaticP base = define("A_DEL_INSTANCED", P_INT);
    PropStaticP other = TSdupPropDefinition(base, nullptr);
    ASSERT_NE(other, nullptr);
    // Giving the duplicate the id of the base makes it another instance of the same property, told
    // apart by its instance number.
    other->pid = base->pid;
    other->instance = 2;
    PropAccess first = attachValid(ep, base), second = attachValid(ep, other);
    // Despite the shared id each instance needs a slot of its own, otherwise removing one would
    // take the other's values along.
    ASSERT_NE(first.slot, second.slot);
    TSzapOtherInstanceProps(ep, base, nullptr);
    EXPECT_TRUE(attached(ep, base));
    EXPECT_FALSE(attached(ep, other));
    // No slot may still refer to the duplicate when it is freed on the next line.
    EXPECT_EQ(other->prefcount, 0);
    TSfreePropDefinition(other);
}
