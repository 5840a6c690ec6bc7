// The value-type table: built-in rows, the end mark, free slots, and dispatch with the generic
// behaviour of empty slots and error 75 for unsupported ones.
#include <gtest/gtest.h>

#include <cstring>

#include "props/values_test_util.h"

using namespace valtest;

namespace {

TEST(ValueTable, BuiltinRowsDescribeTheirTypes) {
    for (int i = 0; i < PVTAB_BUILTIN; i++) {
        const DataType &t = pvtab[i];
        SCOPED_TRACE(i);
        ASSERT_NE(t.bio.name, nullptr);
        EXPECT_EQ(t.type, i);
        EXPECT_EQ(t.builtin, 1);
        EXPECT_EQ(t.bio.regid, i == P_UNKNOWN ? -1 : i);
        EXPECT_STREQ(t.bio.version, i == P_DATE ? "1.2" : "1.0");
        EXPECT_EQ(t.bio.showname, 0);
        EXPECT_EQ(t.bio.date, pvtab[0].bio.date);
        EXPECT_EQ(t.cmpops, 0u);
        EXPECT_EQ(t.source, nullptr);
        EXPECT_TRUE(TS_IS_UNSUPPORTED(t.query));
        EXPECT_TRUE(TS_IS_UNSUPPORTED(t.objout) && TS_IS_UNSUPPORTED(t.objin));
        EXPECT_TRUE(TS_IS_UNSUPPORTED(t.spare1) && TS_IS_UNSUPPORTED(t.spare2) && TS_IS_UNSUPPORTED(t.spare3));
        // The array column type is the single one with "A" appended.
        if (t.pgsingle) {
            EXPECT_EQ(std::string(t.pgarray), std::string(t.pgsingle) + "A");
        }
    }
    // A few telling rows.
    EXPECT_STREQ(pvtab[P_UINT8].bio.name, "Uint*8");
    EXPECT_STREQ(pvtab[P_BYTE].recog, "byte;enumeration;enum;P_ENUM;P_BYTE");
    EXPECT_STREQ(pvtab[P_SHORTSTRING].official, "P_SHORTSTRING");
    EXPECT_STREQ(pvtab[P_DATE].pgsingle, "abstime");
    EXPECT_EQ(pvtab[P_BLOB].pgsingle, nullptr);
    EXPECT_EQ(pvtab[P_COMPOUND].pgarray, nullptr);
    EXPECT_EQ(pvtab[P_ZVEC].elsize, static_cast<int32_t>(sizeof(char *)));
    EXPECT_EQ(pvtab[P_XYVEC].elsize, 16);
    EXPECT_EQ(pvtab[P_CVEC].flags, static_cast<uint32_t>(PV_MULTILINE | PV_VECTOR));
    EXPECT_EQ(pvtab[P_BVEC].flags, static_cast<uint32_t>(PV_VECTOR));
    EXPECT_EQ(pvtab[P_BLOB].flags, static_cast<uint32_t>(PV_MULTILINE));
    EXPECT_EQ(pvtab[P_INT].flags, 0u);
    EXPECT_TRUE(TS_IS_UNSUPPORTED(pvtab[P_BLOB].strin));
    EXPECT_TRUE(TS_IS_UNSUPPORTED(pvtab[P_BLOB].filout));
    EXPECT_TRUE(TS_IS_UNSUPPORTED(pvtab[P_BLOB].sqlinput));
    EXPECT_TRUE(TS_IS_UNSUPPORTED(pvtab[P_COMPOUND].sqlinput));
    EXPECT_EQ(pvtab[P_INT].cmp, nullptr);
    EXPECT_EQ(pvtab[P_BYTE].strin, pvtab[P_INT].strin);
    EXPECT_EQ(pvtab[P_FLOAT].strout, &TSfloatStringOutput);
    EXPECT_EQ(pvtab[P_UNKNOWN].strout, &TSdoubleStringOutput);
    EXPECT_EQ(pvtab[P_STRING].fre, &TSstringFree);
    EXPECT_EQ(pvtab[P_SHORTSTRING].dup, nullptr);
}

TEST(ValueTable, EndMarkAndFreeSlots) {
    const DataType &end = pvtab[PVTAB_BUILTIN];
    EXPECT_EQ(end.bio.name, nullptr);
    EXPECT_EQ(end.official, nullptr);
    EXPECT_EQ(end.builtin, 1);
    EXPECT_TRUE(TS_IS_UNSUPPORTED(end.cmp) && TS_IS_UNSUPPORTED(end.dup) && TS_IS_UNSUPPORTED(end.strout));
    for (int i = PVTAB_BUILTIN + 1; i < PVTAB_SIZE; i++) {
        EXPECT_EQ(pvtab[i].bio.name, nullptr);
        EXPECT_EQ(pvtab[i].cmp, nullptr);
        EXPECT_EQ(pvtab[i].builtin, 0);
    }
    // Every dispatcher refuses the end mark, a free slot and a number outside the table.
    for (int type : {PVTAB_BUILTIN, 50, PVTAB_SIZE, -1}) {
        SCOPED_TRACE(type);
        Sink sink;
        pval a = pv_null, b = pv_null;
        a.l = 7;
        int ok = 1, status = 1;
        TSvalueCompare(type, &a, &b, 0, "TScomparePropValues", &sink, &ok);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(TSvalueDuplicate(type, &b, &a, "TSdupPropValue", &sink), 0);
        EXPECT_EQ(b.l, 0);
        TSvalueDefault(type, "1", nullptr, "TSdecodeDefaultValue", &sink, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(TSvalueFree(type, &a, -1, "TSfreePropValue", &sink), 0);
        EXPECT_EQ(text(type, &a, 0), "");
        TSvalueFromString(type, "1", nullptr, nullptr, -1, "TSdecodePropString", &sink, &status);
        EXPECT_EQ(status, 0);
        int r = 0;
        EXPECT_EQ(TSvalueToFile(type, stdout, &a, 0, nullptr, 0, nullptr, 0, -1, nullptr, "TSpropValueToFile", &sink), -1);
        EXPECT_EQ(TSvalueFromSql(type, &b, "1", nullptr, "TSdecodeSqlString", &sink), 0);
        (void)r;
        EXPECT_EQ(sink.codes().size(), 7u);
        for (int code : sink.codes()) EXPECT_EQ(code, 75);
    }
}

// Empties the handler slots of a row for one test and restores them afterwards: every built-in
// row fills the slots that the generic behaviour stands for.
struct EmptiedRow {
    DataType &row;
    DataType saved;
    explicit EmptiedRow(int type) : row(pvtab[type]), saved(pvtab[type]) {
        row.cmp = nullptr;
        row.def = nullptr;
        row.sqlinput = nullptr;
    }
    ~EmptiedRow() { row = saved; }
};

TEST(ValueTable, EmptySlotsGetTheGenericBehaviour) {
    // dup and fre empty: the bytes are copied; freeing only resets to the null value.
    pval a = pv_null, b;
    a.h.l = 0x12345678, a.h.h = 0x9abcdef0;
    EXPECT_EQ(TSvalueDuplicate(P_UINT8, &b, &a, "test", nullptr), 1);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(TSvalueFree(P_UINT8, &b, -1, "test", nullptr), 1);
    EXPECT_EQ(std::memcmp(&b, &pv_null, sizeof b), 0);
    EmptiedRow emptied(P_STRUCTURE);
    // def empty: the null value with status 1.
    int status = 0;
    pval d = TSvalueDefault(P_STRUCTURE, "3:1", nullptr, "test", nullptr, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(std::memcmp(&d, &pv_null, sizeof d), 0);
    // strout, strin, filout, sqlinput empty or unsupported: error 75.
    for (int type : {P_STRUCTURE, P_BLOB, P_COMPOUND}) {
        Sink sink;
        TSvalueFromSql(type, &d, "{1}", nullptr, "TSdecodeSqlString", &sink);
        EXPECT_EQ(sink.last(), 75);
    }
    Sink sink;
    TSvalueFromString(P_BLOB, "00", nullptr, nullptr, -1, "TSdecodePropString", &sink, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sink.last(), 75);
    // cmp empty: the numbers; P_UNKNOWN as doubles with a tolerance of 1e-6.
    pval x = pv_null, y = pv_null;
    x.d = 1.0, y.d = 1.0 + 1e-7;
    EXPECT_EQ(TSvalueCompare(P_UNKNOWN, &x, &y, 0, "test", nullptr, nullptr), 0);
    y.d = 1.1;
    EXPECT_EQ(TSvalueCompare(P_UNKNOWN, &x, &y, 0, "test", nullptr, nullptr), -1);
    x.l = INT32_MIN, y.l = INT32_MAX;
    EXPECT_EQ(TSvalueCompare(P_INT, &x, &y, CMP_ABS, "test", nullptr, nullptr), 1);
    EXPECT_EQ(TSvalueCompare(P_STRUCTURE, &x, &y, 0, "test", nullptr, nullptr), 0);
}

} // namespace
