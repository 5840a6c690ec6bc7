// Value comparison across value types, and the minimum and maximum of a property over a list:
// magic values, scope, filters, multi-slot properties, nominmax definitions and cached copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "objects/tsstring.h"
#include "props/propinternal.h"
#include "props/values_test_util.h"
#include "support/registry_env.h"

namespace {

using valtest::Sink;

// These helpers start from pv_null, so the bytes outside the member they set are defined. Type and
// helper must fit: floating types of every width are read from the double member.
pval I(int32_t v) { pval p = pv_null; p.l = v; return p; }
pval D(double v) { pval p = pv_null; p.d = v; return p; }
// Borrows the text and casts away const, so such a value must never be freed or handed to a slot
// that will free it.
pval S(const char *s) { pval p = pv_null; p.s = const_cast<char *>(s); return p; }
// Copies at most one byte less than the field holds. The last byte stays zero from pv_null, so a
// long text is cut but still terminated.
pval SS(const char *s) { pval p = pv_null; std::strncpy(p.ss, s, sizeof p.ss - 1); return p; }
pval H(uint32_t hi, uint32_t lo) { pval p = pv_null; p.h.h = hi; p.h.l = lo; return p; }
pval IP(int16_t x, int16_t y) { pval p = pv_null; p.ip.ip_x = x; p.ip.ip_y = y; return p; }

struct CmpCase {
    const char *what;
    int type;
    // Only the union member that belongs to the value type is meaningful.
    pval a, b;
    unsigned flags;
    int expected;
};

TEST(CompareValues, RulesPerValueType) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Some entries worked out. The absolute value of INT32_MIN is 2147483648, one more than
    // INT32_MAX, so it must not be computed in 32 signed bits. 1e-13 lies within the tolerance
    // 1e-12 of a double, 1e-7 does not, but it lies within the 1e-6 of a float. With CMP_LAZY 1.4
    // and 1.2 both round to 1. The dates differ by 999995, which is returned as 1.
    const CmpCase cases[] = {
        {"int smaller", P_INT, I(3), I(5), 0, -1},
        {"int larger", P_INT, I(7), I(-7), 0, 1},
        {"int absolute equal", P_INT, I(-5), I(5), CMP_ABS, 0},
        {"int absolute of the smallest int", P_INT, I(INT32_MIN), I(INT32_MAX), CMP_ABS, 1},
        {"bool", P_BOOL, I(1), I(0), 0, 1},
        {"byte", P_BYTE, I(-1), I(1), 0, -1},
        {"short absolute", P_SHORT, I(-300), I(200), CMP_ABS, 1},
        {"bit set as signed", P_BIT, I(static_cast<int32_t>(0x80000000u)), I(1), 0, -1},
        {"double within 1e-12", P_DOUBLE, D(1.0), D(1.0 + 1e-13), 0, 0},
        {"double beyond 1e-12", P_DOUBLE, D(1.0), D(1.0 + 1e-7), 0, -1},
        {"float within 1e-6", P_FLOAT, D(1.0), D(1.0 + 1e-7), 0, 0},
        {"float beyond 1e-6", P_FLOAT, D(1.0), D(1.0 + 1e-5), 0, -1},
        {"unknown like float", P_UNKNOWN, D(2.0), D(2.0 - 1e-7), 0, 0},
        {"double absolute", P_DOUBLE, D(-2.5), D(2.5), CMP_ABS, 0},
        {"float absolute keeps tolerance", P_FLOAT, D(-2.5), D(2.5 + 1e-7), CMP_ABS, 0},
        {"other flags: library comparison, lazy rounds", P_FLOAT, D(1.4), D(1.2), CMP_LAZY, 0},
        {"other flags: library tolerance 1e-12", P_FLOAT, D(1.0), D(1.0 + 1e-7), CMP_LAZY | CMP_NOCASE, 0},
        {"infinity equals itself", P_DOUBLE, D(inf), D(inf), 0, 0},
        {"infinity above numbers", P_DOUBLE, D(inf), D(1e300), 0, 1},
        {"minus infinity below", P_FLOAT, D(-inf), D(-1e300), 0, -1},
        {"NaN equals NaN", P_DOUBLE, D(nan), D(nan), 0, 0},
        {"NaN after numbers", P_DOUBLE, D(nan), D(inf), 0, 1},
        {"numbers before NaN", P_FLOAT, D(0.0), D(nan), 0, -1},
        {"string", P_STRING, S("abc"), S("abd"), 0, -1},
        {"string nocase", P_STRING, S("ABC"), S("abc"), CMP_NOCASE, 0},
        {"short string", P_SHORTSTRING, SS("zeta"), SS("alpha"), 0, 1},
        {"uint8 high word first", P_UINT8, H(1, 0), H(0, 0xffffffffu), 0, 1},
        {"date difference reduced to a sign", P_DATE, I(1000000), I(5), 0, 1},
        {"int pair", P_IPAIR, IP(1, 2), IP(1, 3), 0, -1},
        {"blob without handler is equal", P_BLOB, I(1), I(2), 0, 0},
        {"tensor without handler is equal", P_TENSOR, I(1), I(2), 0, 0},
    };
    for (const CmpCase &c : cases) {
        // The comparison takes pointers to non-const values, hence the copies.
        pval a = c.a, b = c.b;
        Sink sink;
        EXPECT_EQ(TScomparePropValues(&a, &b, c.type, c.flags, &sink), c.expected) << c.what;
        // A result of 0 also comes with an error, so the sink must be seen to have stayed empty.
        EXPECT_EQ(sink.last(), 0) << c.what;
    }
}

TEST(CompareValues, UnsupportedTypesReportError75) {
    pval a = I(1), b = I(2);
    // Covers a negative type, the first one past the table and two inside the table beyond the
    // built-in ones. The result 0 reads like equal; only the reported error tells the difference.
    for (int type : {PVTAB_BUILTIN, PVTAB_SIZE - 1, -3, PVTAB_SIZE}) {
        Sink sink;
        EXPECT_EQ(TScomparePropValues(&a, &b, type, 0, &sink), 0) << type;
        EXPECT_EQ(sink.last(), 75) << type;
    }
}

/* The magic marks of a slot follow its default marks when kvor::sameValueContent says the magic
 * value holds what the default holds: a value said to be like another must compare with every
 * value as that one does, whatever its bits (0 and -0, NaNs with other sign or payload, values
 * within the tolerance, texts and elements held in other storage). A copy of a value is like it. */
TEST(CompareValues, ValuesOfLikeContentCompareAlike) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    double payload_nan;
    const uint64_t bits = 0x7ff8000000000123ull;
    // The bits are copied, as this particular NaN cannot be had by arithmetic in a portable way.
    std::memcpy(&payload_nan, &bits, sizeof bits);
    // Equality within a tolerance does not carry over from value to value. 1 + 6e-13 and 1 - 6e-13
    // each equal 1 within 1e-12 but lie 1.2e-12 apart. So being equal in a comparison is not
    // enough to be like another value, and these entries would expose a rule that thought so.
    const std::vector<pval> reals = {D(0.0), D(-0.0), D(nan), D(-nan), D(payload_nan), D(1.0), D(1.0 + 1e-13),
                                     D(1.0 + 6e-13), D(1.0 - 6e-13), D(1.0 + 1e-7), D(1.0 + 6e-7), D(1.0 - 6e-7),
                                     D(inf), D(-inf)};
    // f3 and f5 hold the same elements in different arrays, while the last element of f4 is one
    // float step away. f1 and f2 differ only in the sign of a zero.
    static float f1[] = {0.0f, -0.0f, NAN}, f2[] = {0.0f, 0.0f, NAN}, f3[] = {1.5f, -2.0f, 3.0f},
                 f4[] = {1.5f, -2.0f, 3.0000003f}, f5[] = {1.5f, -2.0f, 3.0f};
    static double d1[] = {-0.0, 1.0}, d2[] = {0.0, 1.0}, d3[] = {nan, 1.0}, d4[] = {-nan, 1.0}, d5[] = {0.0, 1.0 + 1e-13};
    static CoXY x1[] = {{0.0, -0.0}}, x2[] = {{0.0, 0.0}}, x3[] = {{nan, 1.0}}, x4[] = {{nan, 1.0}};
    static uint8_t c1[] = {1, 2}, c2[] = {1, 3}, c3[] = {1, 2};
    // The size counts elements, not bytes. The pointer is stored as a float pointer whatever it
    // points to, and the value type given to the comparison decides how it is read.
    auto vec = [](uint32_t n, void *elements) {
        pval p = pv_null;
        p.fv.size = n;
        p.fv.elements = static_cast<float *>(elements);
        return p;
    };
    static char t1[] = "C1'", t2[] = "C1'", t3[] = "c1'", t4[] = "";
    PropStaticP cps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_LIKE_CONTENT"), 0);
    if (!cps) cps = TScreatePropDefinition(reinterpret_cast<PropCode>("E_LIKE_CONTENT"), 3, nullptr);
    ASSERT_NE(cps, nullptr);
    cps->pvtype = P_COMPOUND;
    strrpl(&cps->structure, "NAME:string X:double");
    // The structure text must be scanned before values can be parsed against it.
    ASSERT_EQ(TSscanPropDefinitionCompoundStructure(cps, nullptr), 1);
    std::vector<pval> compounds;
    // The second field repeats the difficult cases inside a compound: zeros of either sign, a
    // difference within the tolerance, and real differences in each field.
    for (const char *s : {"a 0", "a -0", "a 1e-13", "b 0", "a 1"}) {
        int status = 0;
        compounds.push_back(valtest::parse(P_COMPOUND, s, &status, cps));
        ASSERT_EQ(status, 1) << s;
    }
    struct Set {
        int type;
        std::vector<pval> values;
    };
    const Set sets[] = {
        {P_DOUBLE, reals},
        {P_FLOAT, reals},
        {P_UNKNOWN, reals},
        {P_INT, {I(0), I(1), I(-1)}},
        {P_UINT8, {H(0, 1), H(1, 0), H(0, 1)}},
        {P_SHORTSTRING, {SS(""), SS("ab"), SS("AB")}},
        {P_IPAIR, {IP(0, 1), IP(1, 0)}},
        {P_STRING, {S(nullptr), S(t4), S(t1), S(t2), S(t3)}},
        {P_FVEC, {vec(0, nullptr), vec(0, f1), vec(3, f1), vec(3, f2), vec(3, f3), vec(3, f4), vec(3, f5), vec(2, f3)}},
        {P_DVEC, {vec(2, d1), vec(2, d2), vec(2, d3), vec(2, d4), vec(2, d5), vec(0, nullptr)}},
        {P_XYVEC, {vec(1, x1), vec(1, x2), vec(1, x3), vec(1, x4)}},
        {P_CVEC, {vec(2, c1), vec(2, c2), vec(2, c3), vec(1, c1)}},
        {P_COMPOUND, compounds},
    };
    for (const Set &set : sets) {
        // Copies the values but not what they point to. The arrays, texts and compounds are still
        // shared with the lists above and must not be freed through this copy.
        std::vector<pval> v = set.values;
        const int type = set.type;
        auto cmp = [&](pval &a, pval &b) { return TScomparePropValues(&a, &b, type, 0, nullptr); };
        for (size_t i = 0; i < v.size(); ++i) {
            pval copy = pv_null;
            // The duplicate has storage of its own and must still be like its source, even for
            // NaN. It is freed at once, as it takes no part in the comparisons below.
            ASSERT_NE(TSdupPropValue(&copy, &v[i], type, nullptr), nullptr);
            EXPECT_TRUE(kvor::sameValueContent(v[i], copy, type)) << pvtab[type].bio.name << " value " << i;
            TSfreePropValue(&copy, type, nullptr);
            for (size_t j = 0; j < v.size(); ++j) {
                // Only one direction is tested. Values that compare equal need not be like each
                // other, so pairs not said to be alike are passed over.
                if (!kvor::sameValueContent(v[i], v[j], type)) continue;
                EXPECT_EQ(kvor::sameValueContent(v[j], v[i], type), true);
                // Every value serves as a probe, on the left and on the right, so a pair that is
                // alike must be interchangeable in both positions.
                for (size_t k = 0; k < v.size(); ++k) {
                    EXPECT_EQ(cmp(v[k], v[i]), cmp(v[k], v[j])) << pvtab[type].bio.name << " " << i << " like " << j << ", probe " << k;
                    EXPECT_EQ(cmp(v[i], v[k]), cmp(v[j], v[k])) << pvtab[type].bio.name << " " << i << " like " << j << ", probe " << k;
                }
            }
        }
    }
    /* the texts, elements and fields are what counts, not where they are held */
    pval a = S(t1), b = S(t2);
    EXPECT_TRUE(kvor::sameValueContent(a, b, P_STRING));
    EXPECT_TRUE(kvor::sameValueContent(vec(3, f3), vec(3, f5), P_FVEC));
    EXPECT_FALSE(kvor::sameValueContent(vec(3, f3), vec(3, f4), P_FVEC));
    // Same storage but another length, so the contents differ.
    EXPECT_FALSE(kvor::sameValueContent(vec(2, c1), vec(1, c1), P_CVEC));
    EXPECT_FALSE(kvor::sameValueContent(compounds[0], compounds[3], P_COMPOUND));
    /* a type whose content cannot be told is never like another value, nor is a type out of the table */
    EXPECT_FALSE(kvor::sameValueContent(I(1), I(1), P_BVEC));
    EXPECT_FALSE(kvor::sameValueContent(I(1), I(1), PVTAB_BUILTIN));
    EXPECT_FALSE(kvor::sameValueContent(I(1), I(1), -1));
    // The parsed compounds are freed last, since the sets only borrowed them.
    for (pval &c : compounds) TSfreePropValue(&c, P_COMPOUND, nullptr);
}

// ---- Minimum and maximum ----

PropStaticP define(const char *name, int vtype, int width = 1, const char *magic = nullptr, const char *deflt = "0",
                   uint32_t pflags = 0) {
    // Unlike a definition that is merely looked up, a known one is set up afresh here with each
    // call. The one exception is the magic text, which stays when none is given.
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 3, nullptr);
    if (!ps) return nullptr;
    ps->pvtype = static_cast<PropValueType>(vtype);
    ps->pwidth = width;
    ps->pflags = pflags;
    strrpl(&ps->pdefault, deflt);
    if (magic) strrpl(&ps->pmagic, magic);
    // Drops the marks for the default and magic values before the update, so that values decoded
    // from earlier texts are not taken for those of the new ones.
    ps->pstatus &= ~(PSTAT_DEFAULT_OK | PSTAT_MAGIC_OK);
    TSupdatePropDescription(ps);
    return ps;
}

// Gives each test five atoms, which matches the five values, or five pairs, in most of the lists
// below.
class MinMax : public ::testing::Test {
protected:
    void SetUp() override {
        ep = TScreateEns(nullptr, 0);
        ASSERT_NE(ep, nullptr);
        ASSERT_EQ(TSaddAtomChain(5, ep, nullptr), 1);
    }
    void TearDown() override { TSdestroyEns(ep, nullptr); }

    // Attaches ps and gives atom i the values vals[i * width .. ].
    template <typename T> PropAccess fill(PropStaticP ps, std::initializer_list<T> vals) {
        PropAccess pac;
        EXPECT_EQ(TSattachPropPS(ps, ep, 1, nullptr, &pac), 1);
        auto it = vals.begin();
        // Values are dealt out atom by atom and slot by slot. For width 2 the list 3, 30, -4, 8
        // gives the first atom 3 and 30 and the second -4 and 8. When the list is shorter, the
        // remaining slots keep the default.
        for (ChemobjP cp = ep->a.first; cp && it != vals.end(); cp = cp->next)
            for (int k = 0; k < ps->pwidth && it != vals.end(); k++, ++it) set(cp->pval[pac.slot + k], *it);
        // Marks the values valid and clears both extreme marks, so each test starts without cached
        // extremes.
        TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_MANUAL, 0);
        return pac;
    }
    // The type of the list elements selects the overload and so the union member written. A
    // floating property needs literals such as 1.0; plain ints would go to the integer member.
    static void set(pval &v, int x) { v.l = x; }
    static void set(pval &v, double x) { v.d = x; }
    // The slot owns its text. The old one is freed first, so the slot must hold a heap string or
    // null, and the new one is copied.
    static void set(pval &v, const char *x) {
        std::free(v.s);
        v.s = x ? strdup(x) : nullptr;
    }
    PropDesc &pd(const PropAccess &pac, int k = 0) { return pac.ctl->propdesc[pac.slot + k]; }
    EnsP ep = nullptr;
};

TEST_F(MinMax, IntegersSkipTheMagicValue) {
    PropAccess pac = fill(define("A_MMINT", P_INT, 1, "-1"), {4, -1, 9, -3, -1});
    pval lo, hi;
    // This call hands the extremes to the caller, whereas TScomputeMinMax further down stores them
    // in the descriptor.
    ASSERT_EQ(TSgetMinMaxValues(&pac, &lo, &hi, nullptr, 0, nullptr), 1);
    EXPECT_EQ(lo.l, -3);
    EXPECT_EQ(hi.l, 9);

    ASSERT_EQ(TScomputeMinMax(&pac), 1);
    EXPECT_TRUE(pd(pac).status & PD_MINVALID);
    EXPECT_TRUE(pd(pac).status & PD_MAXVALID);
    EXPECT_EQ(pd(pac).minv.l, -3);
    EXPECT_EQ(pd(pac).maxv.l, 9);
}

TEST_F(MinMax, AllMagicMeansNoExtremesAndClearsTheCache) {
    PropAccess pac = fill(define("A_MMALLMAGIC", P_INT, 1, "0"), {0, 0, 0, 0, 0});
    // Plants a cached minimum, so that its removal by the failed computation can be seen.
    TSsetMinimum(&pac, &ep->a.first->pval[pac.slot], 1);
    ASSERT_TRUE(pd(pac).status & PD_MINVALID);
    pval lo, hi;
    EXPECT_EQ(TSgetMinMaxValues(&pac, &lo, &hi, nullptr, 0, nullptr), 0);
    EXPECT_EQ(TScomputeMinMax(&pac), 0);
    EXPECT_FALSE(pd(pac).status & (PD_MINVALID | PD_MAXVALID));
}

// A magic text that does not decode gives no magic value: no value is left out for it.
TEST_F(MinMax, UndecodableMagicLeavesNothingOut) {
    PropAccess pac = fill(define("A_MMBADMAGIC", P_INT, 1, "abc"), {3, 0, 4, 2, 1});
    ASSERT_EQ(TScomputeMinMax(&pac), 1);
    // If the unreadable text were taken as 0, the atom with 0 would be left out and the minimum
    // would be 1.
    EXPECT_EQ(pd(pac).minv.l, 0);
    EXPECT_EQ(pd(pac).maxv.l, 4);
}

TEST_F(MinMax, InfiniteMagicIsRecognised) {
    // Subtracting infinity from itself gives NaN, so a test by difference and tolerance would miss
    // this magic value and the maximum would become infinite.
    PropAccess pac = fill(define("A_MMINF", P_DOUBLE, 1, "inf"), {2.5, HUGE_VAL, -1.5, HUGE_VAL, 0.5});
    ASSERT_EQ(TScomputeMinMax(&pac), 1);
    EXPECT_DOUBLE_EQ(pd(pac).minv.d, -1.5);
    EXPECT_DOUBLE_EQ(pd(pac).maxv.d, 2.5);
}

TEST_F(MinMax, TiesKeepTheEarlierValueWithinTolerance) {
    // 1 - 5e-7 is smaller than 1.0 but within 1e-6 of it, so it counts as a tie and the first
    // value stays. The same holds for 3 + 5e-7 at the upper end. The checks are exact to show
    // which one was kept.
    PropAccess pac = fill(define("A_MMFLT", P_FLOAT), {1.0, 1.0 + 5e-7, 1.0 - 5e-7, 3.0, 3.0 + 5e-7});
    pval lo, hi;
    ASSERT_EQ(TSgetMinMaxValues(&pac, &lo, &hi, nullptr, 0, nullptr), 1);
    EXPECT_EQ(lo.d, 1.0);
    EXPECT_EQ(hi.d, 3.0);
}

TEST_F(MinMax, ObjectsOutOfScopeDoNotCount) {
    PropAccess pac = fill(define("A_MMSCOPE", P_INT), {5, 100, 6, -100, 7});
    // Must come first, as it sets up the scope bits in the atoms. The loop then takes atoms 1 and
    // 3, with 100 and -100, out of scope.
    TSpacGetScopeBits(&pac);
    int i = 0;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next, i++)
        if (i == 1 || i == 3) cp->ok[pac.slot] &= ~FILTER_STATUS_SCOPE;
    ASSERT_EQ(TScomputeMinMax(&pac), 1);
    EXPECT_EQ(pd(pac).minv.l, 5);
    EXPECT_EQ(pd(pac).maxv.l, 7);
}

TEST_F(MinMax, FilterSetLeavesOutRejectedObjects) {
    PropAccess pac = fill(define("A_MMFILT", P_INT), {1, 2, 3, 4, 5});
    PropFilter f{};
    // A range from 2 to 4 keeps 2, 3 and 4, so both ends are included.
    f.foperator = FILTER_RANGE;
    f.fmode = FILTER_SIMPLE;
    f.flags = FILTER_FLAG_CONVERTED;
    f.string_fv1 = const_cast<char *>("2");
    f.string_fv2 = const_cast<char *>("4");
    f.fv1.l = 2;
    f.fv2.l = 4;
    PropFilterP set[] = {&f};
    pval lo, hi;
    ASSERT_EQ(TSgetMinMaxValues(&pac, &lo, &hi, set, 1, &pac), 1);
    EXPECT_EQ(lo.l, 2);
    EXPECT_EQ(hi.l, 4);
    // Only the converted limits change; the texts still say 2 and 4. As the filter is flagged as
    // converted, the new limits apply and no atom passes, which gives 0.
    f.fv1.l = 10;
    f.fv2.l = 20;
    EXPECT_EQ(TSgetMinMaxValues(&pac, &lo, &hi, set, 1, &pac), 0);
}

TEST_F(MinMax, TwoSlotPropertyTakesExtremesOverBothSlots) {
    PropAccess pac = fill(define("A_MMPAIR", P_INT, 2), {3, 30, -4, 8, 5, 6, 7, 2, 1, 0});
    ASSERT_EQ(TScomputeMinMax(&pac), 1);
    for (int k = 0; k < 2; k++) {
        // The extremes are taken over all ten values and stored in both slots, not separately for
        // each slot.
        EXPECT_EQ(pd(pac, k).minv.l, -4) << k;
        EXPECT_EQ(pd(pac, k).maxv.l, 30) << k;
    }
}

TEST_F(MinMax, NominmaxDefinitionNeverHoldsExtremes) {
    PropAccess pac = fill(define("A_MMNONE", P_INT, 1, nullptr, "0", PFLAG_NOMINMAX), {1, 2, 3, 4, 5});
    pval v = I(3);
    TSsetMinimum(&pac, &v, 1);
    TSsetMaximum(&pac, &v, 1);
    // The computation still returns 1, so the result does not tell that nothing was stored.
    EXPECT_EQ(TScomputeMinMax(&pac), 1);
    EXPECT_FALSE(pd(pac).status & (PD_MINVALID | PD_MAXVALID));
}

TEST_F(MinMax, StringExtremesAreOwnedCopies) {
    PropAccess pac = fill(define("A_MMSTR", P_STRING, 1, nullptr, ""), {"pear", "apple", "quince", "fig", "kiwi"});
    ASSERT_EQ(TScomputeMinMax(&pac), 1);
    EXPECT_STREQ(pd(pac).minv.s, "apple");
    EXPECT_STREQ(pd(pac).maxv.s, "quince");
    // A shared pointer would be left dangling when the text of the atom is freed and replaced
    // below.
    EXPECT_NE(pd(pac).minv.s, ep->a.first->next->pval[pac.slot].s);
    set(ep->a.first->next->pval[pac.slot], "zucchini");
    EXPECT_STREQ(pd(pac).minv.s, "apple");
    // A second computation replaces the cached copies; the sanitizers see any leak or double free.
    ASSERT_EQ(TScomputeMinMax(&pac), 1);
    // With apple replaced, fig is the smallest text and zucchini the largest.
    EXPECT_STREQ(pd(pac).minv.s, "fig");
    EXPECT_STREQ(pd(pac).maxv.s, "zucchini");
}

TEST_F(MinMax, SetWithModeZeroHandsTheValueToOneSlotOnly) {
    PropAccess pac = fill(define("A_MMSTR2", P_STRING, 2, nullptr, ""), {"b", "c"});
    // A borrowed literal, so the slots must copy it and never take it over.
    pval first = S("m");
    ASSERT_EQ(TSsetMaximum(&pac, &first, 0), 1);  // no extreme yet: copies, the caller keeps "m"
    EXPECT_NE(pd(pac, 0).maxv.s, first.s);
    EXPECT_NE(pd(pac, 1).maxv.s, pd(pac, 0).maxv.s);
    pval taken = pv_null;
    // This text has to come from the heap, because the first slot becomes its owner. It must not
    // be freed here afterwards; the second slot gets a copy of its own.
    taken.s = strdup("n");
    ASSERT_EQ(TSsetMaximum(&pac, &taken, 0), 1);  // both slots set: the first takes "n" over
    EXPECT_EQ(pd(pac, 0).maxv.s, taken.s);
    EXPECT_NE(pd(pac, 1).maxv.s, taken.s);
    EXPECT_STREQ(pd(pac, 1).maxv.s, "n");
}

}  // namespace
