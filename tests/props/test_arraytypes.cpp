// The grid-like value-type modules (Floatvolume, Bytevolume, Coorvec, Floatmatrix, Doublematrix),
// loaded with `typex load` and called through the type table: their text forms, defaults,
// comparisons, file output, queries, XDR transfer (including damaged and oversize streams) and the
// database literal read back after a round trip through PostgreSQL.
#include <gtest/gtest.h>
#include <rpc/rpc.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "props/values_test_util.h"
#include "support/pgtestdb.h"
#include "tsinterface.h"

namespace {

using valtest::Sink;

// Default format of show(): outer braces, the dimension header and trimmed numbers, so a 1 by 1 by
// 3 volume prints as "{ 1 1 3: {{1 2 3}} }". Expected strings compared through a plain show(t, &v)
// depend on these three flags together.
constexpr uint32_t kShow = FORMAT_BRACES | FORMAT_COUNT | FORMAT_TRIM;

// The fixture holds no values of its own. Its helpers are static and work on the process-wide
// interpreter and type table that SetUpTestSuite fills. A pval from read() belongs to the test,
// which hands it back with valtest::release.
class ArrayTypes : public ::testing::Test {
protected:
    // The order matters: the library and its interpreter must exist before typex_autopath is set
    // and scripts are evaluated, and the path must be in place before the loads. The done flag
    // keeps a repeated run in one process from initialising twice. It is set before the
    // assertions, so a failed set-up is not tried again.
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) return;
        done = true;
        Tcl_FindExecutable("test_arraytypes");
        // A writable array, because argv takes char * and a string literal is const. Static
        // storage keeps the text alive after this function returns.
        static char name[] = "test_arraytypes";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
        strrpl(&globcontrol.typex_autopath, KVOR_MODULE_DIR);
        for (const char *t : {"fvolume", "bvolume", "coorvec", "fmatrix", "dmatrix"})
            ASSERT_EQ(Tcl_Eval(globcontrol.tclip, (std::string("typex load ") + t).c_str()), TCL_OK)
                << t << ": " << Tcl_GetStringResult(globcontrol.tclip);
    }
    // Loaded types get their number at run time, so tests look it up by name and never hold a
    // constant. A number below PVTAB_BUILTIN is reported, but the caller still receives it;
    // encode() and decode() use the number as an index into pvtab.
    static int type(const char *name) {
        int t = TSdecodeValueType(name, 0);
        EXPECT_GE(t, PVTAB_BUILTIN) << name;
        return t;
    }
    // Returns a copy, since the next script replaces the interpreter's result. After a failing
    // script the copy holds Tcl's error text, which then shows up in the caller's comparison.
    static std::string eval(const std::string &script) {
        EXPECT_EQ(Tcl_Eval(globcontrol.tclip, script.c_str()), TCL_OK) << script;
        return Tcl_GetStringResult(globcontrol.tclip);
    }
    // Reads a value; status and the last error code into the arguments.
    static pval read(int t, const char *text, int *status, int *code = nullptr) {
        // A new sink for each read, so the code handed back cannot stem from an earlier value.
        Sink sink;
        pval v = TSvalueFromString(t, text, nullptr, nullptr, -1, "test", &sink, status);
        if (code) *code = sink.last();
        return v;
    }
    // With fieldidx at -1 the whole value is written; an index from 0 selects a single element.
    // The optional result receives the status of the conversion.
    static std::string show(int t, pval *v, uint32_t format = kShow, int prec = 0, int fieldidx = -1, int *result = nullptr) {
        return valtest::text(t, v, format, nullptr, prec, fieldidx, result);
    }
};

// Each record is queried by its alias, not by the name it was loaded under, so the alias lookup is
// tested along with the fields. An element of Coorvec is a whole triple, hence size 12 for three
// 4-byte floats. The array column type is one "A" deeper than the single one.
TEST_F(ArrayTypes, LoadedRecordsCarryTheirNamesAndColumnTypes) {
    struct Row {
        const char *load, *alias, *name, *official, *pgsingle, *pgarray, *elsize;
    } rows[] = {
        {"fvolume", "floatvolume", "Floatvolume", "P_FVOLUME", "floatAAA", "floatAAAA", "4"},
        {"bvolume", "charvolume", "Bytevolume", "P_BVOLUME", "charAAA", "charAAAA", "1"},
        {"coorvec", "conformers", "Coorvec", "P_COORVEC", "floatAA", "floatAAA", "12"},
        {"fmatrix", "realmatrix", "Floatmatrix", "P_FMATRIX", "floatAA", "floatAAA", "4"},
        {"dmatrix", "doublematrix", "Doublematrix", "P_DMATRIX", "doubleAA", "doubleAAA", "8"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.load);
        const std::string a = r.alias;
        EXPECT_EQ(eval("typex get " + a + " name"), r.name);
        EXPECT_EQ(eval("typex get " + a + " official"), r.official);
        EXPECT_EQ(eval("typex get " + a + " pgsingle"), r.pgsingle);
        EXPECT_EQ(eval("typex get " + a + " pgarray"), r.pgarray);
        EXPECT_EQ(eval("typex get " + a + " elementsize"), r.elsize);
        EXPECT_EQ(eval("typex get " + a + " flags"), "multiline vector");
    }
}

// Text in, text out with braces, header and trimmed numbers; failures report code 112.
TEST_F(ArrayTypes, TextFormsReadAndWrite) {
    // Dimensions come from a header before the colon or, without one, from the nesting: "{1 2} {3
    // 4} {5 6}" has one level too few for a volume and becomes 3 1 2, and groups of unequal length
    // fail. Bytes are signed and wrap, so 200 reads as 200 - 256 = -56, while 0x10 and 010 are
    // taken as hexadecimal 16 and octal 8. An empty volume prints as nothing, but an empty Coorvec
    // or matrix keeps its header, and "0 5:" collapses to 0 0.
    struct Row {
        const char *type, *in;
        int status;
        const char *out;  // for status 1
    } rows[] = {
        {"fvolume", "2 2 2: 1 2 3 4 5 6 7 8", 1, "{ 2 2 2: {{1 2} {3 4}} {{5 6} {7 8}} }"},
        {"fvolume", "{{1 2} {3 4}} {{5 6} {7 8}}", 1, "{ 2 2 2: {{1 2} {3 4}} {{5 6} {7 8}} }"},
        {"fvolume", "{1 2} {3 4} {5 6}", 1, "{ 3 1 2: {{1 2}} {{3 4}} {{5 6}} }"},
        {"fvolume", "1 2 3", 1, "{ 1 1 3: {{1 2 3}} }"},
        {"fvolume", "{1 2} {3}", 0, nullptr},
        {"fvolume", "2 -1 3: 1 2", 0, nullptr},
        {"fvolume", "1 1 2: 1 x", 0, nullptr},
        {"fvolume", "1 1 70000: 1", 0, nullptr},
        {"fvolume", "0 0 0:", 1, ""},
        {"bvolume", "1 1 3: 200 0x10 010", 1, "{ 1 1 3: {{-56 16 8}} }"},
        {"bvolume", "-3 4", 1, "{ 1 1 2: {{-3 4}} }"},
        {"coorvec", "2: 1 2 3 4 5 6", 1, "{ 2: {1 2 3} {4 5 6} }"},
        {"coorvec", "{1 2 3} {4 5 6}", 1, "{ 2: {1 2 3} {4 5 6} }"},
        {"coorvec", "1 2 3 4 5 6 7", 0, nullptr},
        {"coorvec", "-1: 1 2 3", 0, nullptr},
        {"coorvec", "0:", 1, "{ 0:  }"},
        {"fmatrix", "2 3: 1 2 3 4 5 6", 1, "{ 2 3: {1 2 3} {4 5 6} }"},
        {"fmatrix", "{1 2 3} {4 5 6}", 1, "{ 2 3: {1 2 3} {4 5 6} }"},
        {"fmatrix", "1 2 3 4", 1, "{ 1 4: {1 2 3 4} }"},
        {"fmatrix", "{1 2 3} {4 5}", 0, nullptr},
        {"fmatrix", "2 -3: 1", 0, nullptr},
        {"fmatrix", "0 5:", 1, "{ 0 0:  }"},
        {"dmatrix", "{0.5 -2} {1e3 4}", 1, "{ 2 2: {0.5 -2} {1000 4} }"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.type) + " <" + r.in + ">");
        const int t = type(r.type);
        // The status starts at -1, which matches neither expected result, so a reader that leaves
        // it unset is noticed.
        int status = -1, code = 0;
        pval v = read(t, r.in, &status, &code);
        EXPECT_EQ(status, r.status);
        if (r.status) {
            EXPECT_EQ(show(t, &v), r.out);
        } else {
            EXPECT_EQ(code, 112);
            // A failed read has to return the null value bit for bit. This also shows that no
            // partly filled grid is left behind, and it lets the release below run for good and
            // bad rows alike.
            EXPECT_EQ(memcmp(&v, &pv_null, sizeof v), 0);
        }
        valtest::release(t, &v);
    }
}

// Element output by index, the precision rule and what single precision loses.
TEST_F(ArrayTypes, ElementsAndPrecision) {
    const int fv = type("fvolume"), fm = type("fmatrix"), dm = type("dmatrix");
    int status = 0, result = -1;
    pval v = read(fv, "2 2 2: 1 2 3 4 5 6 7 8", &status);
    // The index is flat with the last axis running fastest: in a 2 2 2 grid, index 3 is position
    // (0, 1, 1), which holds 4.
    EXPECT_EQ(show(fv, &v, FORMAT_TRIM, 0, 3, &result), "4");
    EXPECT_EQ(result, 1);
    // Index 8 is one past the last of the 8 elements. The result is 0, yet the opening brace and
    // the header are already in the buffer, so a caller must look at the result and not at the
    // text.
    EXPECT_EQ(show(fv, &v, FORMAT_BRACES | FORMAT_COUNT, 0, 8, &result), "{ 2 2 2: ");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(show(fv, &v, 0), "{{1.000000 2.000000} {3.000000 4.000000}} {{5.000000 6.000000} {7.000000 8.000000}}");
    valtest::release(fv, &v);

    // The same text goes through both precisions. Neighbouring floats near 1 are about 1.2e-7
    // apart, so 1.000000001 becomes exactly 1 in the Floatmatrix and survives in the Doublematrix.
    // Without FORMAT_PRECISION six decimals are written, which hides the difference again.
    pval d = read(dm, "1 1: 1.000000001", &status);
    pval f = read(fm, "1 1: 1.000000001", &status);
    EXPECT_EQ(show(dm, &d, FORMAT_PRECISION, 9), "{1.000000001}");
    EXPECT_EQ(show(fm, &f, FORMAT_PRECISION, 9), "{1}");
    EXPECT_EQ(show(dm, &d, 0), "{1.000000}");
    valtest::release(dm, &d);
    valtest::release(fm, &f);
}

// A long value is cut near the end of the caller's buffer and closed with " ... }".
TEST_F(ArrayTypes, LongTextIsCutAtTheBuffer) {
    const int fv = type("fvolume");
    int status = 0, result = 0;
    // The default text is a short way to 1000 elements. At one digit and one separator each they
    // need about 2000 characters, far more than the 100-byte buffer.
    pval v = TSvalueDefault(fv, "10 10 10 :1", nullptr, "test", nullptr, &status);
    ASSERT_EQ(status, 1);
    char buf[100];
    result = TSvalueToString(fv, buf, sizeof buf, &v, kShow, nullptr, 0, -1, "test", nullptr);
    // Cutting is not an error: the result is the same as for a complete text, and just the ending
    // tells them apart.
    EXPECT_EQ(result, 1);
    const std::string s = buf;
    EXPECT_LT(s.size(), sizeof buf);
    EXPECT_EQ(s.substr(s.size() - 7), " ...  }");
    valtest::release(fv, &v);
}

// A default is a list of dimensions, optionally followed by a colon and one number that fills
// every element; without it the elements are 0. A zero dimension, a single dimension for a matrix
// or blank text yields an empty value and still counts as success.
TEST_F(ArrayTypes, Defaults) {
    struct Row {
        const char *type, *text, *out;
    } rows[] = {
        {"fvolume", "1 2 2 :0.5", "{ 1 2 2: {{0.5 0.5} {0.5 0.5}} }"},
        {"fvolume", "2 0 4", ""},
        {"fvolume", "1 1 2", "{ 1 1 2: {{0 0}} }"},
        {"bvolume", "1 1 2 :-3", "{ 1 1 2: {{-3 -3}} }"},
        {"coorvec", "3 :1.5", "{ 3: {1.5 1.5 1.5} {1.5 1.5 1.5} {1.5 1.5 1.5} }"},
        {"coorvec", "0", "{ 0:  }"},
        {"fmatrix", "2 2 :1", "{ 2 2: {1 1} {1 1} }"},
        {"fmatrix", "2", "{ 0 0:  }"},
        {"dmatrix", "1 2", "{ 1 2: {0 0} }"},
        {"fvolume", "   ", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.type) + " <" + r.text + ">");
        const int t = type(r.type);
        int status = 0;
        pval v = TSvalueDefault(t, r.text, nullptr, "test", nullptr, &status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(show(t, &v), r.out);
        valtest::release(t, &v);
    }
    // 24 elements of a 2 by 3 by 4 default
    const int fv = type("fvolume");
    int status = 0;
    pval v = TSvalueDefault(fv, "2 3 4 :0.5", nullptr, "test", nullptr, &status);
    // TSqueryValueType takes no type number, so a bare property definition is allocated to carry
    // it in pvtype.
    PropStaticP ps = TSallocatePropDefinition(nullptr, 1);
    ps->pvtype = static_cast<PropValueType>(fv);
    pval n = pv_null;
    ASSERT_EQ(TSqueryValueType(&v, ps, PQ_GETNELEMENTS, nullptr, &n), 1);
    EXPECT_EQ(n.l, 24);
    TSfreePropDefinition(ps);
    valtest::release(fv, &v);
}

// Shape decides before content: 1 1 2 sorts below 1 2 1 although its elements are larger, and a 2
// by 2 matrix sorts above a 1 by 5 one because its row count is compared first. Elements are equal
// within a tolerance: 0.00000005 apart still matches, 0.0000002 does not. CMP_ABS compares
// magnitudes, so -2 equals 2.
TEST_F(ArrayTypes, Comparisons) {
    struct Row {
        const char *type, *a, *b;
        uint32_t flags;
        int expected;
    } rows[] = {
        {"fvolume", "1 1 1: 0", "1 1 1: 0.00000005", 0, 0},
        {"fvolume", "1 1 1: 0", "1 1 1: 0.0000002", 0, -1},
        {"fvolume", "1 1 1: -2", "1 1 1: 2", CMP_ABS, 0},
        {"fvolume", "1 1 2: 9 9", "1 2 1: 0 0", 0, -1},
        {"fvolume", "0 0 0:", "1 1 1: -5", 0, -1},
        {"bvolume", "1 1 1: 3", "1 1 1: -3", CMP_ABS, 0},
        {"bvolume", "1 1 1: 3", "1 1 1: -3", 0, 1},
        {"coorvec", "9 9 9", "0 0 0 0 0 0", 0, -1},
        {"coorvec", "1 2 3", "1 2 3.00000001", 0, 0},
        {"coorvec", "1 2 3", "1 2.001 3", 0, -1},
        {"fmatrix", "{1 2} {3 4}", "1 2 3 4 5", 0, 1},
        {"fmatrix", "1 2 3", "{1} {2} {3}", 0, -1},
        {"dmatrix", "1 2", "1 3", 0, -1},
        {"dmatrix", "1 2", "1 2.00000001", 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.type) + " <" + r.a + "> <" + r.b + ">");
        const int t = type(r.type);
        int s1 = 0, s2 = 0, ok = 0;
        pval a = read(t, r.a, &s1), b = read(t, r.b, &s2);
        ASSERT_TRUE(s1 && s2);
        int c = TSvalueCompare(t, &a, &b, r.flags, "test", nullptr, &ok);
        // Just the sign of the result is compared, not its size. The second call swaps the
        // operands and must give the opposite sign, as a sort needs; equal values must stay equal
        // both ways.
        EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), r.expected);
        c = TSvalueCompare(t, &b, &a, r.flags, "test", nullptr, &ok);
        EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), -r.expected);
        valtest::release(t, &a);
        valtest::release(t, &b);
    }
}

// File output: braces around groups, one group per line with 0x4000, the line counter, element formats.
TEST_F(ArrayTypes, FileOutput) {
    // An element format replaces the number format and the separators too: "%03d" gives 001002003
    // with nothing between. For Coorvec one format takes a whole triple, so it needs three
    // conversions.
    struct Row {
        const char *type, *in;
        uint32_t format;
        const char *efmt;
        const char *out;
        int lines;
    } rows[] = {
        {"fvolume", "1 2 2: 1 2 3 4", FORMAT_BRACES | FORMAT_MULTILINE | FORMAT_COUNT | FORMAT_TRIM, nullptr,
         "{\n\t1 2 2: {{1 2}\n\t{3 4}}\n}", 1},
        {"fvolume", "2 1 2: 1 2 3 4", FORMAT_BRACES | FORMAT_TRIM, nullptr, "{ {{1 2}} {{3 4}}}", 0},
        {"bvolume", "1 1 3: 1 2 3", 0, "%03d", "001002003", 0},
        {"coorvec", "1 2 3 4 5 6", FORMAT_SIZE | FORMAT_TRIM, nullptr, "2 {1 2 3} {4 5 6}", 0},
        {"coorvec", "1 2 3", 0, "%.1f,%.1f,%.1f;", "1.0,2.0,3.0;", 0},
        {"fmatrix", "{1 2} {3 4}", FORMAT_BRACES | FORMAT_MULTILINE | FORMAT_TRIM, nullptr, "{\n\t{1 2}\n\t{3 4}\n}", 1},
        {"dmatrix", "{1 2} {3 4}", FORMAT_TRIM, nullptr, "1 2 3 4", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.type) + " <" + r.in + ">");
        const int t = type(r.type);
        int status = 0, result = 0, lines = 0;
        pval v = read(t, r.in, &status);
        ASSERT_EQ(status, 1);
        const std::string out = valtest::file_text(t, &v, r.format, &result, r.efmt, -1, &lines, 1);
        EXPECT_EQ(out, r.out);
        // The return value is the number of characters written, which callers can add up. An
        // element index past the end, 99 below, writes nothing and returns 0.
        EXPECT_EQ(result, static_cast<int>(out.size()));
        EXPECT_EQ(lines, r.lines);
        EXPECT_EQ(valtest::file_text(t, &v, 0, &result, nullptr, 99), "");
        EXPECT_EQ(result, 0);
        valtest::release(t, &v);
    }
}

// The query interface of the volumes, through which the volume formats fill and read grids.
TEST_F(ArrayTypes, VolumeQueries) {
    for (const char *name : {"fvolume", "bvolume"}) {
        SCOPED_TRACE(name);
        const int t = type(name);
        PropStaticP ps = TSallocatePropDefinition(nullptr, 1);
        ps->pvtype = static_cast<PropValueType>(t);
        pval v = pv_null, d = pv_null;
        // Three different sizes, so that mixed-up axes show. The product is 24, which makes 23 the
        // last valid flat index and 24 the first one refused.
        int dims[3] = {2, 3, 4};
        PropQueryDims q{3, dims};
        ASSERT_EQ(TSqueryValueType(&v, ps, PQ_SETDIMS, &q, &d), 1);
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETNDIMS, nullptr, &d), 1);
        EXPECT_EQ(d.l, 3);
        // Axes count from 0: axis 1 is the middle one with size 3, and axis 3 lies outside the
        // grid.
        int axis = 1;
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETDIMSIZE, &axis, &d), 1);
        EXPECT_EQ(d.l, 3);
        axis = 3;
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETDIMSIZE, &axis, &d), 0);
        int index = 23;
        // d carries the input of a set query and the output of a get query, so it is filled anew
        // before each set. The byte volume has to round when it stores 2.5, the float volume when
        // it is read as an integer; both must arrive at 3.
        d.d = 2.5;
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_SETDOUBLEELEMENT, &index, &d), 1);
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETINTELEMENT, &index, &d), 1);
        EXPECT_EQ(d.l, 3);  // halves away from zero
        d.d = -2.5;
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_SETDOUBLEELEMENT, &index, &d), 1);
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETINTELEMENT, &index, &d), 1);
        EXPECT_EQ(d.l, -3);
        d.s = const_cast<char *>("12");
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_SETSTRINGELEMENT, &index, &d), 1);
        // Text that is no number is refused and leaves the element alone: the 12 stored just
        // before is read back below.
        d.s = const_cast<char *>("twelve");
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_SETSTRINGELEMENT, &index, &d), 0);
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETDOUBLEELEMENT, &index, &d), 1);
        EXPECT_EQ(d.d, 12.0);
        index = 24;
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETDOUBLEELEMENT, &index, &d), 0);
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_SETDOUBLEELEMENT, &index, &d), 0);
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETSTRINGELEMENT, &index, &d), 0);
        // a dimension beyond 16 bits or a grid beyond the element limit is refused, leaving the empty value
        for (auto big : {std::array<int, 3>{65536, 1, 1}, std::array<int, 3>{65535, 65535, 65535},
                         std::array<int, 3>{-1, 2, 2}}) {
            // 65536 is the first size that no longer fits 16 bits. 65535 fits on each axis, but
            // the product of three is about 2.8e14, more than 32 bits can count. A refused call
            // still drops the old 24-element grid, so the count is 0 afterwards.
            PropQueryDims b{3, big.data()};
            EXPECT_EQ(TSqueryValueType(&v, ps, PQ_SETDIMS, &b, &d), 0);
            EXPECT_EQ(TSqueryValueType(&v, ps, PQ_GETNELEMENTS, nullptr, &d), 1);
            EXPECT_EQ(d.l, 0);
        }
        // Both sizes are valid here; the call fails because a volume does not accept two
        // dimensions.
        PropQueryDims two{2, dims};
        EXPECT_EQ(TSqueryValueType(&v, ps, PQ_SETDIMS, &two, &d), 0);
        valtest::release(t, &v);
        TSfreePropDefinition(ps);
    }
    // the byte volume rounds and keeps the low 8 bits
    const int bv = type("bvolume");
    int status = 0;
    pval v = read(bv, "1 1 1: 0", &status);
    PropStaticP ps = TSallocatePropDefinition(nullptr, 1);
    ps->pvtype = static_cast<PropValueType>(bv);
    int index = 0;
    pval d = pv_null;
    // 255.5 rounds to 256, whose low 8 bits are 0. The integer 300 below keeps 300 - 256 = 44.
    d.d = 255.5;
    EXPECT_EQ(TSqueryValueType(&v, ps, PQ_SETDOUBLEELEMENT, &index, &d), 1);
    EXPECT_EQ(show(bv, &v, 0), "{{0}}");
    d.l = 300;
    EXPECT_EQ(TSqueryValueType(&v, ps, PQ_SETINTELEMENT, &index, &d), 1);
    EXPECT_EQ(show(bv, &v, 0), "{{44}}");
    valtest::release(bv, &v);
    TSfreePropDefinition(ps);
}

// XDR bytes of a value, and the value decoded from bytes (status into ok).
std::vector<char> encode(int t, pval *v) {
    // Room for 64 KiB; a longer encoding makes the XDR call fail. The buffer is then cut to the
    // position reached, which has to be asked for before the stream is destroyed.
    std::vector<char> buf(1 << 16);
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(pvtab[t].xdr(&x, v));
    buf.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buf;
}
// The bytes are taken by value because xdrmem_create wants a writable pointer. That copy dies on
// return, so the decoded value must own its memory. Decoding starts from pv_null, so no stale
// pointer reaches the type's routine.
pval decode(int t, std::vector<char> bytes, bool *ok) {
    XDR x;
    xdrmem_create(&x, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
    pval v = pv_null;
    *ok = pvtab[t].xdr(&x, &v);
    xdr_destroy(&x);
    return v;
}
// Builds a stream by hand from 32-bit units, high byte first as XDR requires: 3 becomes the bytes
// 0 0 0 3.
std::vector<char> words(std::initializer_list<uint32_t> w) {
    std::vector<char> out;
    for (uint32_t u : w)
        for (int k = 3; k >= 0; --k) out.push_back(static_cast<char>((u >> (8 * k)) & 0xff));
    return out;
}

// The byte sums spell out the layout. A volume sends its number of dimensions, three sizes, the
// element count and then the elements: 4 + 12 + 4 + 16 for four floats. XDR pads to multiples of
// 4, so five bytes take 8. A matrix sends two sizes and the count before its elements.
TEST_F(ArrayTypes, XdrRoundTrips) {
    struct Row {
        const char *type, *in;
        size_t bytes;
    } rows[] = {
        {"fvolume", "2 1 2: 1.5 -2 3e5 4", 4 + 12 + 4 + 16},
        {"bvolume", "1 1 5: 1 -2 3 -4 127", 4 + 12 + 4 + 8},
        {"coorvec", "1 2 3 4 5 6", 4 + 4 + 24},
        {"fmatrix", "{1 2 3} {4 5 6}", 8 + 4 + 24},
        {"dmatrix", "1 1: 1.000000001", 8 + 4 + 8},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        const int t = type(r.type);
        int status = 0;
        pval v = read(t, r.in, &status);
        ASSERT_EQ(status, 1);
        std::vector<char> wire = encode(t, &v);
        EXPECT_EQ(wire.size(), r.bytes);
        bool ok = false;
        pval back = decode(t, wire, &ok);
        ASSERT_TRUE(ok);
        // Compared as text with precision 9, since the usual six decimals would hide a loss in
        // 1.000000001.
        EXPECT_EQ(show(t, &back, FORMAT_PRECISION, 9), show(t, &v, FORMAT_PRECISION, 9));
        // every shorter stream fails and keeps nothing
        for (size_t cut = 0; cut < wire.size(); ++cut) {
            pval part = decode(t, std::vector<char>(wire.begin(), wire.begin() + static_cast<long>(cut)), &ok);
            EXPECT_FALSE(ok) << cut;
            valtest::release(t, &part);
        }
        valtest::release(t, &back);
        valtest::release(t, &v);
    }
    // the empty volume arrives with the dimensions 0 0 0 and no elements
    const int fv = type("fvolume");
    pval empty = pv_null;
    std::vector<char> wire = encode(fv, &empty);
    // An empty volume stops after its three zero sizes and sends no element count, so a reader
    // must not wait for one.
    EXPECT_EQ(wire, words({3, 0, 0, 0}));
    bool ok = false;
    pval back = decode(fv, wire, &ok);
    ASSERT_TRUE(ok);
    // The decoded value is empty but not null: it prints a header where pv_null prints nothing,
    // and it is released like a filled one.
    EXPECT_EQ(show(fv, &back, FORMAT_COUNT), "0 0 0: ");
    valtest::release(fv, &back);
}

// Streams from a damaged or hostile peer: wrong counts and sizes beyond any real grid fail before
// memory for them is taken.
TEST_F(ArrayTypes, XdrRefusesInconsistentOrOversizeStreams) {
    // Some rows contradict themselves: two dimensions for a volume, or 5 elements announced for a
    // 1 1 2 grid. Others agree with themselves and are just too large: 4096 * 4096 * 4 is 2^26
    // floats, or 256 MiB, with 8 bytes of data behind it. For Coorvec, 0x40000000 triples of 12
    // bytes are 3 * 2^32 bytes, which is 0 in 32-bit arithmetic, so a size check done after such a
    // multiplication would let it pass.
    struct Row {
        const char *type;
        std::vector<char> wire;
    } rows[] = {
        {"fvolume", words({2, 1, 1})},
        {"fvolume", words({3, 1, 1, 2, 5, 0, 0, 0, 0, 0})},
        {"fvolume", words({3, 65535, 65535, 65535, 0xffffffffu})},
        {"fvolume", words({3, 4096, 4096, 4, 4096u * 4096u * 4u, 0, 0})},
        {"bvolume", words({3, 4096, 4096, 4096, 0x10000000u, 0})},
        {"coorvec", words({0x40000000u, 0x40000000u, 0, 0, 0})},
        {"fmatrix", words({65535, 65535, 65535u * 65535u, 0})},
        {"dmatrix", words({2, 2, 3, 0, 0, 0, 0, 0, 0})},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        const int t = type(r.type);
        bool ok = true;
        pval v = decode(t, r.wire, &ok);
        EXPECT_FALSE(ok);
        valtest::release(t, &v);
    }
}

TEST_F(ArrayTypes, DatabaseTextWithoutServer) {
    const int cv = type("coorvec"), fv = type("fvolume"), fm = type("fmatrix");
    pval v = pv_null;
    // Database text is read more leniently than user text: the seventh number cannot fill a triple
    // and is dropped, whereas TextFormsReadAndWrite expects seven plain numbers to fail.
    ASSERT_EQ(TSvalueFromSql(cv, &v, "{{1,2,3},{4,5,6},{7}}", nullptr, "test", nullptr), 1);
    EXPECT_EQ(show(cv, &v), "{ 2: {1 2 3} {4 5 6} }");
    valtest::release(cv, &v);
    ASSERT_EQ(TSvalueFromSql(fv, &v, "  ", nullptr, "test", nullptr), 1);
    EXPECT_EQ(show(fv, &v), "");
    pval empty = pv_null;
    // A null value becomes the bare SQL word, so it can be put into a statement like any other
    // literal.
    for (int t : {cv, fv, fm}) EXPECT_EQ(show(t, &empty, FORMAT_SQL), "NULL");
    // the quoted form of other writers reads the same
    ASSERT_EQ(TSvalueFromSql(fm, &v, "{\"{1,2}\",\"{3,4}\"}", nullptr, "test", nullptr), 1);
    EXPECT_EQ(show(fm, &v), "{ 2 2: {1 2} {3 4} }");
    valtest::release(fm, &v);
}

// The database literal of each type is parsed by PostgreSQL as an array of the matching element
// type, and the server's text of the stored value reads back into the same value.
TEST_F(ArrayTypes, DatabaseRoundTrips) {
    KVOR_REQUIRE_SERVER();
    kvor_test::TestDatabase db(false);
    // The bytes use smallint, as PostgreSQL has no one-byte integer type, and the row with -128
    // and 127 covers both ends of their range. The one-element and one-row cases check that
    // dimensions of size 1 survive the trip.
    struct Row {
        const char *type, *in, *column;
    } rows[] = {
        {"fvolume", "{{1.5 2} {3 4} {5 6}} {{7 8} {9 10} {11 -12.25}}", "real[][][]"},
        {"fvolume", "1 1 1: 0.125", "real[][][]"},
        {"bvolume", "2 2 1: -128 127 0 5", "smallint[][][]"},
        {"coorvec", "{1 2 3} {4.5 -5 6} {0 0 1e-3}", "real[][]"},
        {"fmatrix", "{1 2 3} {4 5 6}", "real[][]"},
        {"dmatrix", "{1.25 -2} {3 4} {5 6.5}", "double precision[][]"},
        {"dmatrix", "1 3: 7 8 9", "double precision[][]"},
    };
    int row = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.type) + " <" + r.in + ">");
        const int t = type(r.type);
        int status = 0;
        pval v = read(t, r.in, &status);
        ASSERT_EQ(status, 1);
        // The literal goes into the INSERT as it stands, so FORMAT_SQL has to supply the quoting
        // itself.
        const std::string literal = show(t, &v, FORMAT_SQL);
        // Each row gets its own table, a1, a2 and so on, because the column types differ.
        const std::string table = "a" + std::to_string(++row);
        db.exec("CREATE TABLE " + table + " (v " + r.column + ")");
        db.exec("INSERT INTO " + table + " VALUES (" + literal + ")");
        const std::string stored = db.value("SELECT v FROM " + table);
        pval back = pv_null;
        ASSERT_EQ(TSvalueFromSql(t, &back, stored.c_str(), nullptr, "test", nullptr), 1) << stored;
        int ok = 0;
        EXPECT_EQ(TSvalueCompare(t, &v, &back, 0, "test", nullptr, &ok), 0) << literal << " -> " << stored;
        // The comparison above allows a small tolerance; equal text also ties the header and the
        // printed digits.
        EXPECT_EQ(show(t, &back), show(t, &v));
        valtest::release(t, &back);
        valtest::release(t, &v);
    }
}

}  // namespace
