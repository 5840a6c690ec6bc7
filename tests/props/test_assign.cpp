// Property assignment: every conversion between value types, slot widths, classes, origins and
// environments; and the backup of a property into NAME%.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kvor.h"
#include "support/registry_env.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The library takes a property by a pointer to its name, cast to PropCode. The result points into
// name, so that string must outlive the call it is used in. A literal passed here makes a
// temporary that lasts to the end of the full expression: enough for one call, too short for a
// stored code.
PropCode code(const std::string &name) { return reinterpret_cast<PropCode>(name.c_str()); }

// A definition without computation function of the given type, width and enumeration.
PropStaticP define(const std::string &name, int type, int width = 1, const char *penum = nullptr) {
    // An existing definition is reused and its fields overwritten, so calling this twice with one
    // name changes the type under values that may already be attached. Tests therefore use names
    // of their own.
    PropStaticP ps = TSgetPropDefinition(code(name), 0);
    if (!ps) ps = TScreatePropDefinition(code(name), 3, nullptr);
    if (!ps) return nullptr;
    ps->pvtype = static_cast<PropValueType>(type);
    ps->pwidth = width;
    // With no function to compute it, the property has just the values that fill() or an
    // assignment stores, which is what lets valid() tell a failed assignment from a successful
    // one.
    ps->pftype = PF_NONE;
    // Enumeration and default are replaced even when the caller gives none, because a reused
    // definition may still carry those of an earlier call.
    strrpl(&ps->penum, penum);
    strrpl(&ps->pdefault, nullptr);
    ps->pstatus &= ~PSTAT_DEFAULT_OK;
    // Comes last, once the fields above have their final values.
    TSupdatePropDescription(ps);
    return ps;
}

// A source value: integers from i, reals from d, texts from s, pairs and vectors from v.
struct In {
    // A row sets the one member that make() reads for its source type. A text left out stays null,
    // which is a different case from an empty text.
    long i = 0;
    double d = 0;
    const char *s = nullptr;
    std::vector<double> v = {};
};

// Builds a value that owns its memory: texts are duplicated and vectors allocated, so the result
// can be handed to fill(), which stores it in an object without copying. The caller must not
// release it afterwards.
PropValue make(int type, const In &in) {
    PropValue value = pv_null;
    switch (type) {
    // These types share the integer member and are not cut to their nominal width: 300 given as
    // P_SHORT or P_BYTE is stored as 300.
    case P_BOOL: case P_BYTE: case P_SHORT: case P_INT: case P_DATE: value.l = static_cast<int32_t>(in.i); break;
    case P_FLOAT: case P_DOUBLE: value.d = in.d; break;
    case P_STRING: value.s = in.s ? strdup(in.s) : nullptr; break;
    // at() throws when a row gives fewer than two numbers, instead of reading past the end.
    case P_FPAIR: value.fp = {static_cast<float>(in.v.at(0)), static_cast<float>(in.v.at(1))}; break;
    case P_IPAIR: value.ip = {static_cast<int16_t>(in.v.at(0)), static_cast<int16_t>(in.v.at(1))}; break;
    default: {
        // The array must have its size before elements are written. An empty list gives a vector
        // of size 0, and the loop is then skipped.
        TSresizePropArray(&value, static_cast<int>(in.v.size()), type, nullptr);
        for (size_t k = 0; k < in.v.size(); ++k) {
            // Numbers must fit the element type, since converting an out-of-range double to an
            // integer is undefined. Rows therefore use NaN and infinity in float and double
            // sources and leave it to the assignment to convert them.
            const double x = in.v[k];
            switch (type) {
            case P_CVEC: value.cv.elements[k] = static_cast<uint8_t>(x); break;
            case P_SVEC: value.sv.elements[k] = static_cast<int16_t>(x); break;
            case P_IVEC: value.iv.elements[k] = static_cast<int32_t>(x); break;
            case P_FVEC: value.fv.elements[k] = static_cast<float>(x); break;
            default: value.dv.elements[k] = x; break;
            }
        }
    }
    }
    return value;
}

// %g keeps six significant digits, so 16777216 and 16777217 both read 1.67772e+07; expected texts
// cannot tell values apart beyond that. Infinities and NaN come out as inf and nan.
std::string num(double x) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

// The value as a short text for comparison.
std::string show(int type, const PropValue &v) {
    switch (type) {
    case P_BOOL: case P_BYTE: case P_SHORT: case P_INT: return std::to_string(v.l);
    case P_FLOAT: case P_DOUBLE: return num(v.d);
    // A null text is shown without quotes, so it differs from an empty text and from the text
    // "null".
    case P_STRING: return v.s ? "\"" + std::string(v.s) + "\"" : "null";
    case P_FPAIR: return "(" + num(v.fp.fp_x) + "," + num(v.fp.fp_y) + ")";
    case P_IPAIR: return "(" + std::to_string(v.ip.ip_x) + "," + std::to_string(v.ip.ip_y) + ")";
    default: {
        std::string out = "{";
        // The size is read through iv whatever the element type, which relies on the vector
        // members keeping their size in the same place.
        for (uint32_t k = 0; k < v.iv.size; ++k) {
            if (k) out += ",";
            switch (type) {
            // to_string promotes the byte to int, so an element 44 is shown as 44 and not as a
            // comma.
            case P_CVEC: out += std::to_string(v.cv.elements[k]); break;
            case P_SVEC: out += std::to_string(v.sv.elements[k]); break;
            case P_IVEC: out += std::to_string(v.iv.elements[k]); break;
            case P_FVEC: out += num(v.fv.elements[k]); break;
            default: out += num(v.dv.elements[k]); break;
            }
        }
        return out + "}";
    }
    }
}

// Gives the origin stored in the descriptor of slot k, or -1 when the property is not attached. k
// must be below the width of the property, as the slots of one property lie side by side from
// pac.slot.
int origin(EnsP ep, PropStaticP ps, int k = 0) {
    PropAccess pac;
    if (!TSfindPropOnCtl(ps, TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 0, nullptr), 1, nullptr, &pac)) return -1;
    return static_cast<int>(PD_GET_ORIGIN(&pac.ctl->propdesc[pac.slot + k]));
}

bool valid(EnsP ep, PropStaticP ps) {
    PropAccess pac;
    return TSneedValidPS(ps, ep, nullptr, &pac) == 1;
}

// Attaches ps on the ensemble, stores value in every object (copies for all but the first) and
// marks it valid with the given origin.
void fill(EnsP ep, PropStaticP ps, const PropValue &value, int from = PROP_ORIGIN_FILE) {
    PropAccess pac;
    // A fatal assertion in a helper leaves the helper only, so the calling test goes on after a
    // failed attachment and reports its own failures.
    ASSERT_GE(TSattachPropPS(ps, ep, 0, nullptr, &pac), 1);
    bool first = true;
    for (ChemobjP cp = pac.ctl->first; cp; cp = cp->next) {
        for (int k = 0; k < ps->pwidth; ++k) {
            PropValue copy = value;
            // The first slot takes over the memory of value itself. The others need deep copies,
            // or several slots would hold the same text or vector and it would be released more
            // than once.
            if (!first) TSvalueDuplicate(ps->pvtype, &copy, const_cast<PropValue *>(&value), "test", nullptr);
            cp->pval[pac.slot + k] = copy;
            first = false;
        }
        // For an ensemble property the list holds the ensemble itself; stopping after it keeps the
        // loop from following next to objects outside this ensemble.
        if (pac.ctl == &ep->e) break;
    }
    // Marks the slots valid only after each object has its value.
    TSpacSetPropStatus(&pac, 1, from, -1);
}

// Writes n in base 26 with the lowest digit first: 0 gives A, 25 gives Z, 26 gives AB and 27 gives
// BB. Different numbers give different texts, and the do loop makes sure that 0 still yields a
// letter.
std::string letters(int n) {
    std::string s;
    do {
        s += static_cast<char>('A' + n % 26);
        n /= 26;
    } while (n);
    return s;
}

struct Row {
    int dtype;
    int stype;
    In in;
    const char *expected;  // null: the assignment fails
    // Names for the source definition. Colons separate the values, counted from 0, and commas the
    // aliases of one value, of which the first is used: in "no,none:singlet,yes:doublet:triplet" 1
    // gives singlet and 3 gives triplet. A number past the last name, such as 9 with "no:yes", is
    // written as digits.
    const char *penum = nullptr;
};

// Scalars going to integers are truncated toward zero and held at the 32-bit limits, with NaN
// giving 0. Elements of narrower vectors keep their low bits instead: 300 - 256 = 44 in a byte,
// 70000 - 65536 = 4464 in a short, and -1.5 becomes -1 and then 255. Infinity in a short vector
// first becomes 2147483647, whose low 16 bits are -1. A double counts as true by its magnitude, so
// -0.5 is true while 1e-8 is taken as zero.
const Row kRows[] = {
    // Booleans.
    {P_BOOL, P_INT, {.i = 5}, "1"},
    {P_BOOL, P_SHORT, {.i = 0}, "0"},
    {P_BOOL, P_BOOL, {.i = 1}, "1"},
    {P_BOOL, P_BYTE, {.i = -3}, "1"},
    {P_BOOL, P_DOUBLE, {.d = 1e-8}, "0"},
    {P_BOOL, P_DOUBLE, {.d = -0.5}, "1"},
    {P_BOOL, P_FLOAT, {.d = 1e-7}, "1"},
    {P_BOOL, P_DOUBLE, {.d = kNaN}, "0"},
    {P_BOOL, P_DOUBLE, {.d = -kInf}, "1"},
    {P_BOOL, P_STRING, {.s = "yes"}, "1"},
    {P_BOOL, P_STRING, {.s = "  On"}, "1"},
    {P_BOOL, P_STRING, {.s = "of"}, "0"},
    {P_BOOL, P_STRING, {.s = "F"}, "0"},
    {P_BOOL, P_STRING, {.s = "0"}, "0"},
    {P_BOOL, P_STRING, {.s = "12"}, "1"},
    {P_BOOL, P_STRING, {}, "0"},
    {P_BOOL, P_FPAIR, {.v = {1, 1}}, nullptr},
    // Integers.
    {P_INT, P_BOOL, {.i = 1}, "1"},
    {P_SHORT, P_INT, {.i = -7}, "-7"},
    {P_BYTE, P_SHORT, {.i = 300}, "300"},
    {P_INT, P_DOUBLE, {.d = -2.7}, "-2"},
    {P_INT, P_DOUBLE, {.d = 2.9999}, "2"},
    {P_BYTE, P_FLOAT, {.d = 2.9}, "2"},
    {P_INT, P_DOUBLE, {.d = kInf}, "2147483647"},
    {P_INT, P_DOUBLE, {.d = -kInf}, "-2147483648"},
    {P_SHORT, P_DOUBLE, {.d = kNaN}, "0"},
    {P_INT, P_DOUBLE, {.d = 1e12}, "2147483647"},
    {P_INT, P_STRING, {.s = "3.9"}, "3"},
    {P_INT, P_STRING, {.s = "-42abc"}, "-42"},
    {P_INT, P_STRING, {.s = "99999999999999"}, "2147483647"},
    {P_INT, P_STRING, {}, "0"},
    {P_INT, P_FPAIR, {.v = {1, 2}}, nullptr},
    // Floating point.
    {P_DOUBLE, P_INT, {.i = 7}, "7"},
    {P_FLOAT, P_BOOL, {.i = 1}, "1"},
    {P_FLOAT, P_DOUBLE, {.d = 1.5}, "1.5"},
    {P_DOUBLE, P_DOUBLE, {.d = kInf}, "inf"},
    {P_DOUBLE, P_FLOAT, {.d = kNaN}, "nan"},
    {P_DOUBLE, P_STRING, {.s = "2.5e1"}, "25"},
    {P_DOUBLE, P_STRING, {}, "0"},
    {P_DOUBLE, P_FPAIR, {.v = {1, 2}}, nullptr},
    // Texts.
    {P_STRING, P_BOOL, {.i = 1}, "\"T\""},
    {P_STRING, P_BOOL, {.i = 0}, "\"F\""},
    {P_STRING, P_SHORT, {.i = 1}, "\"singlet\"", "no,none:singlet,yes:doublet:triplet"},
    {P_STRING, P_BYTE, {.i = 3}, "\"triplet\"", "no,none:singlet,yes:doublet:triplet"},
    {P_STRING, P_BYTE, {.i = 0}, "\"No\""},
    {P_STRING, P_SHORT, {.i = 9}, "\"9\"", "no:yes"},
    {P_STRING, P_INT, {.i = -12}, "\"-12\""},
    {P_STRING, P_FLOAT, {.d = 1.5}, "\"1.500000\""},
    {P_STRING, P_DOUBLE, {.d = 0.1}, "\"0.100000000000\""},
    {P_STRING, P_DOUBLE, {.d = -kInf}, "\"-inf\""},
    {P_STRING, P_DOUBLE, {.d = 1e20}, "\"100000000000000000000.000000000000\""},
    {P_STRING, P_STRING, {.s = "abc"}, "\"abc\""},
    {P_STRING, P_STRING, {}, "null"},
    {P_STRING, P_DATE, {.i = 100}, nullptr},
    {P_STRING, P_IVEC, {.v = {1}}, nullptr},
    // Pairs.
    {P_FPAIR, P_INT, {.i = 3}, "(3,0)"},
    {P_FPAIR, P_BYTE, {.i = -1}, "(-1,0)"},
    {P_FPAIR, P_DOUBLE, {.d = 0.25}, "(0.25,0)"},
    {P_FPAIR, P_DOUBLE, {.d = 1e300}, "(inf,0)"},
    {P_FPAIR, P_FPAIR, {.v = {1, 2}}, "(1,2)"},
    {P_FPAIR, P_FVEC, {.v = {5}}, "(5,0)"},
    {P_FPAIR, P_FVEC, {.v = {}}, "(0,0)"},
    {P_FPAIR, P_FVEC, {.v = {1, 2, 3}}, "(1,2)"},
    {P_FPAIR, P_BOOL, {.i = 1}, nullptr},
    {P_FPAIR, P_DVEC, {.v = {1, 2}}, nullptr},
    // Vectors from a pair keep their element count, which is none for a fresh destination.
    {P_DVEC, P_FPAIR, {.v = {1, 2}}, "{}"},
    {P_CVEC, P_FPAIR, {.v = {1, 2}}, "{}"},
    // Vectors from vectors.
    {P_CVEC, P_CVEC, {.v = {1, 255}}, "{1,255}"},
    {P_CVEC, P_SVEC, {.v = {-1, 258}}, "{255,2}"},
    {P_CVEC, P_IVEC, {.v = {300, -1}}, "{44,255}"},
    {P_CVEC, P_DVEC, {.v = {2.9, -1.5, kNaN}}, "{2,255,0}"},
    {P_SVEC, P_CVEC, {.v = {200}}, "{200}"},
    {P_SVEC, P_SVEC, {.v = {-5, 7}}, "{-5,7}"},
    {P_SVEC, P_IVEC, {.v = {70000, -70000}}, "{4464,-4464}"},
    {P_SVEC, P_DVEC, {.v = {1.9, -2.7, 3.5}}, "{1,-2,3}"},
    {P_SVEC, P_FVEC, {.v = {kInf}}, "{-1}"},
    {P_IVEC, P_CVEC, {.v = {255}}, "{255}"},
    {P_IVEC, P_SVEC, {.v = {-5}}, "{-5}"},
    {P_IVEC, P_IVEC, {.v = {1, 2, 3}}, "{1,2,3}"},
    {P_IVEC, P_FVEC, {.v = {kInf, -kInf, kNaN, -3.99}}, "{2147483647,-2147483648,0,-3}"},
    {P_FVEC, P_CVEC, {.v = {250}}, "{250}"},
    {P_FVEC, P_SVEC, {.v = {-3}}, "{-3}"},
    {P_FVEC, P_IVEC, {.v = {16777217}}, "{1.67772e+07}"},
    {P_FVEC, P_FVEC, {.v = {0.5}}, "{0.5}"},
    {P_FVEC, P_DVEC, {.v = {1e300, -1e300, 0.1}}, "{inf,-inf,0.1}"},
    // Narrowing rounds to nearest: up to half a step above the largest float gives the largest
    // float; the half-way point rounds to even, which is infinity.
    {P_FVEC, P_DVEC, {.v = {0x1.fffffep127 + 0x1p102, -(0x1.fffffep127 + 0x1p102)}}, "{3.40282e+38,-3.40282e+38}"},
    {P_FVEC, P_DVEC, {.v = {0x1p128 - 0x1p103, -(0x1p128 - 0x1p103)}}, "{inf,-inf}"},
    {P_DVEC, P_CVEC, {.v = {250}}, "{250}"},
    {P_DVEC, P_SVEC, {.v = {-250}}, "{-250}"},
    {P_DVEC, P_IVEC, {.v = {-2}}, "{-2}"},
    {P_DVEC, P_FVEC, {.v = {0.5}}, "{0.5}"},
    {P_DVEC, P_DVEC, {.v = {kNaN, 1e300}}, "{nan,1e+300}"},
    {P_DVEC, P_DVEC, {.v = {}}, "{}"},
    {P_DVEC, P_INT, {.i = 1}, nullptr},
    // Other types: the same type is copied deeply, any other fails.
    {P_IPAIR, P_IPAIR, {.v = {3, -4}}, "(3,-4)"},
    {P_IPAIR, P_INT, {.i = 1}, nullptr},
};

// Gives each test a new ensemble with a chain of three atoms, so atom properties have several
// objects to fill and ensemble properties have one. Property definitions are not removed here and
// can outlast a test.
class Assign : public ::testing::Test {
protected:
    void SetUp() override {
        ep = TScreateEns(nullptr, 0);
        ASSERT_NE(ep, nullptr);
        ASSERT_EQ(TSaddAtomChain(3, ep, nullptr), 1);
    }
    void TearDown() override { TSdestroyEns(ep, nullptr); }
    EnsP ep = nullptr;
};

TEST_F(Assign, ConversionTable) {
    for (size_t r = 0; r < sizeof kRows / sizeof kRows[0]; ++r) {
        const Row &row = kRows[r];
        // Each row has its own pair of names, since all rows share one ensemble. A destination
        // left valid by an earlier row would otherwise hide a conversion that fails.
        const std::string sname = "E_SRC" + letters(static_cast<int>(r)), dname = "E_DST" + letters(static_cast<int>(r));
        PropStaticP src = define(sname, row.stype, 1, row.penum);
        PropStaticP dst = define(dname, row.dtype);
        SCOPED_TRACE("row " + std::to_string(r) + ": type " + std::to_string(row.stype) + " to " + std::to_string(row.dtype));
        fill(ep, src, make(row.stype, row.in));
        PropAccess pac;
        const int result = TSassignProperty(code(dname), code(sname), ep, nullptr, &pac);
        if (!row.expected) {
            // A failed conversion must show both ways: in the result and in a destination that
            // does not count as valid.
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(valid(ep, dst));
            continue;
        }
        // Fatal, because the checks below use the slot in pac, which means nothing after a
        // failure.
        ASSERT_EQ(result, 1);
        EXPECT_EQ(pac.ps, dst);
        // Both names begin with E_, so the value lies in the ensemble itself and not in its atoms.
        EXPECT_EQ(show(row.dtype, ep->pval[pac.slot]), row.expected);
        EXPECT_TRUE(valid(ep, dst));
        // fill() marked the source with its default origin, and the assignment has to carry that
        // over.
        EXPECT_EQ(origin(ep, dst), PROP_ORIGIN_FILE);
    }
}

// A destination attached before gets its old values released (the sanitizers see a leak or a
// double release otherwise) and the extremes of the old values are gone.
TEST_F(Assign, ReassigningReleasesOldValues) {
    PropStaticP src = define("A_TEXTSRC", P_STRING);
    PropStaticP dst = define("A_TEXTDST", P_STRING);
    PropValue text = pv_null;
    text.s = strdup("first");
    fill(ep, src, text);
    ASSERT_EQ(TSassignProperty(code("A_TEXTDST"), code("A_TEXTSRC"), ep, nullptr, nullptr), 1);
    PropAccess pac;
    // The first call attaches the destination and this one finds it holding texts, so the old ones
    // must be released before new copies go in. The first call also shows that the last argument
    // may be null.
    ASSERT_EQ(TSassignProperty(code("A_TEXTDST"), code("A_TEXTSRC"), ep, nullptr, &pac), 1);
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) EXPECT_STREQ(cp->pval[pac.slot].s, "first");
    EXPECT_FALSE(pac.ctl->propdesc[pac.slot].status & (PD_MINVALID | PD_MAXVALID));
    EXPECT_EQ(pac.ps, dst);
}

TEST_F(Assign, EverySlotEveryObjectAndTheEnvironment) {
    PropStaticP src = define("A_WIDEONE", P_INT, 1);
    PropStaticP dst = define("A_WIDETWO", P_DOUBLE, 2);
    PropAccess spac;
    // fill() would give all atoms the same value; numbering them 1, 2, 3 reveals a value that
    // lands in the wrong atom.
    ASSERT_GE(TSattachPropPS(src, ep, 0, nullptr, &spac), 1);
    int n = 0;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) cp->pval[spac.slot].l = ++n;
    strrpl(&spac.ctl->propdesc[spac.slot].env.method, "by hand");
    TSpacSetPropStatus(&spac, 1, PROP_ORIGIN_MANUAL, -1);

    PropAccess pac;
    // The source has one slot and the destination two, so each source value must be repeated: atom
    // 2 ends with 2 in both slots.
    ASSERT_EQ(TSassignProperty(code("A_WIDETWO"), code("A_WIDEONE"), ep, nullptr, &pac), 1);
    n = 0;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        ++n;
        EXPECT_EQ(cp->pval[pac.slot].d, n);
        EXPECT_EQ(cp->pval[pac.slot + 1].d, n);
    }
    for (int k = 0; k < 2; ++k) {
        // Environment and origin are kept per slot, so the second slot needs its own copy of them.
        EXPECT_STREQ(pac.ctl->propdesc[pac.slot + k].env.method, "by hand");
        EXPECT_EQ(origin(ep, dst, k), PROP_ORIGIN_MANUAL);
    }
}

TEST_F(Assign, FailuresLeaveTheDestinationAttachedOrRemoved) {
    // Another object class: the destination is removed, even when it was attached before.
    define("A_CLASSSRC", P_INT);
    PropStaticP ens = define("E_CLASSDST", P_INT);
    fill(ep, TSgetPropDefinition(code("A_CLASSSRC"), 0), make(P_INT, {.i = 1}));
    fill(ep, ens, make(P_INT, {.i = 2}));
    EXPECT_EQ(TSassignProperty(code("E_CLASSDST"), code("A_CLASSSRC"), ep, nullptr, nullptr), 0);
    // -1 means that no slot is left, which is stronger than a slot that is not valid.
    EXPECT_EQ(TSfindControlPropSlot(ens, &ep->e, 1, 0), -1);

    // A source that cannot be had: the destination is not even attached.
    define("E_NOVALUES", P_INT)->pftype = PF_SYNCSERVER;
    EXPECT_EQ(TSassignProperty(code("E_CLASSDST"), code("E_NOVALUES"), ep, nullptr, nullptr), 0);
    // The failed assignment above removed this destination, so a slot found here could only come
    // from the second attempt.
    EXPECT_EQ(TSfindControlPropSlot(ens, &ep->e, 1, 0), -1);

    // A conversion the table lacks: attached, not valid.
    PropStaticP date = define("E_DATESRC", P_DATE);
    PropStaticP text = define("E_TEXTDST", P_STRING);
    fill(ep, date, make(P_DATE, {.i = 5}));
    EXPECT_EQ(TSassignProperty(code("E_TEXTDST"), code("E_DATESRC"), ep, nullptr, nullptr), 0);
    // Unlike the two cases before, the slot exists here: the destination is attached before the
    // conversion is tried.
    EXPECT_GE(TSfindControlPropSlot(text, &ep->e, 1, 0), 0);
    EXPECT_FALSE(valid(ep, text));
}

// Assigning a property to itself keeps its values.
TEST_F(Assign, ToItselfKeepsTheValues) {
    PropStaticP ps = define("A_SELFTEXT", P_STRING);
    PropValue text = pv_null;
    text.s = strdup("kept");
    // An origin other than the default of fill() shows that the assignment keeps it and does not
    // reset it.
    fill(ep, ps, text, PROP_ORIGIN_IMPORT);
    PropAccess pac;
    // Source and destination are the same slots here, so releasing the old destination values
    // before copying would destroy the texts to be copied.
    ASSERT_EQ(TSassignProperty(code("A_SELFTEXT"), code("A_SELFTEXT"), ep, nullptr, &pac), 1);
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) EXPECT_STREQ(cp->pval[pac.slot].s, "kept");
    EXPECT_TRUE(valid(ep, ps));
    EXPECT_EQ(origin(ep, ps), PROP_ORIGIN_IMPORT);
}

TEST_F(Assign, Backup) {
    PropStaticP ps = define("A_SAVED", P_STRING);
    // Without stored values there is nothing to back up, and the call must not leave a valid
    // A_SAVED% behind.
    EXPECT_EQ(TSbackupProperty(code("A_SAVED"), ep, nullptr, nullptr), 0);
    EXPECT_FALSE(TSneedValid(code("A_SAVED%"), ep, nullptr, nullptr));

    PropValue text = pv_null;
    text.s = strdup("before");
    fill(ep, ps, text);
    PropAccess pac;
    ASSERT_EQ(TSbackupProperty(code("A_SAVED"), ep, nullptr, &pac), 1);
    ASSERT_NE(pac.ps, nullptr);
    EXPECT_STREQ(pac.ps->bio.name, "A_SAVED%");
    // The backup holds the same texts under its own property, in each atom, with the origin of the
    // saved one.
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) EXPECT_STREQ(cp->pval[pac.slot].s, "before");
    EXPECT_EQ(origin(ep, pac.ps), PROP_ORIGIN_FILE);
    // A name that already ends in % is refused, so backups are not stacked as A_SAVED%%.
    EXPECT_EQ(TSbackupProperty(code("A_SAVED%"), ep, nullptr, nullptr), 0);
}

}  // namespace
