// Object references, width and list assignment, computation modes, ensemble lists and filter
// tests of the script layer, on ensembles made through the core.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tsinterface.h"
#include "tsattach.h"
#include "tsscript.h"
#include "io/tssmiles.h"

#include <libpq-fe.h>

namespace {

// Exercises the script layer's reference decoding, property access, mode words, list parsing and
// filters on one propanol ensemble that each test gets fresh. The library and its interpreter
// start once per process, and all tests share that interpreter through globcontrol.tclip. Values
// and error messages both come back as the interpreter's result string, so a test must read it
// before the next call replaces it. spec() joins the two main paths: it decodes a word to an
// object, then reads that object's label.
class ScriptRefs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Keeps a repeated run in one process, as with --gtest_repeat, from initialising the
        // library twice. It is set before the calls, so a failed start is not retried.
        static bool done = false;
        if (done) return;
        done = true;
        Tcl_FindExecutable("test_scriptrefs");
        static char name[] = "test_scriptrefs";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
    }
    void SetUp() override {
        // Propanol with explicit hydrogens: atoms C1 C2 C3 O4 then eight hydrogens, labels 1..12.
        ep = TScreateEns(nullptr, 1);
        ASSERT_NE(ep, nullptr);
        ASSERT_NE(TSdecodeSmiles(ep, "CCCO", nullptr, 0, 0, 1), nullptr);
    }
    void TearDown() override { TSdestroyEns(ep, nullptr); }
    Tcl_Interp *ip() { return globcontrol.tclip; }
    std::string result() { return Tcl_GetStringResult(ip()); }
    // A failed read does not stop the test: the text returned is then whatever the failure left in
    // the interpreter, and the caller's comparison reports it as well.
    std::string get(ChemobjP cp, const char *props) {
        EXPECT_EQ(Tcl_GetProp(ip(), cp, props, 1, 0, 1, 0, 0, nullptr), TCL_OK) << result();
        return result();
    }
    // The label of the object the word names, or the error text.
    std::string spec(ControlP ctl, const char *word) {
        // The decoder takes a writable buffer and can cut the word at a blank or a percent sign,
        // so it gets a copy and the caller's literal stays whole.
        std::string w = word;
        ChemobjP cp = TSdecodeChemobjSpec(ip(), ctl, w.data());
        if (!cp) return "error: " + result();
        Tcl_ResetResult(ip());
        return get(cp, "A_LABEL");
    }
    EnsP ep = nullptr;
};

// A plain number is a label, from 1, while "#" gives a position, from 0, and may be an expression:
// "#2*3" is position 6, hence label 7. A property and value pick the first atom that matches, so
// "A_SYMBOL O" gives atom 4. The last error shows only "A_SYMBOL" because the word was cut at its
// blank.
TEST_F(ScriptRefs, ReferenceForms) {
    struct Case {
        const char *word;
        const char *expected;
    } cases[] = {
        {"#0", "1"},
        {"#2*3", "7"},
        {"5", "5"},
        {"A_SYMBOL O", "4"},
        {"12", "12"},
        {"13", "error: illegal atom reference \"13\""},
        {"#40", "error: illegal atom reference \"#40\""},
        {"A_SYMBOL Cl", "error: illegal atom reference \"A_SYMBOL\""},
    };
    for (const Case &c : cases) EXPECT_EQ(spec(&ep->a, c.word), c.expected) << c.word;
    EXPECT_NE(spec(&ep->a, "#x").find("error: "), std::string::npos);
    // A property word of another class is a label expression, which fails.
    EXPECT_NE(spec(&ep->a, "B_ORDER 2").find("error: "), std::string::npos);
}

TEST_F(ScriptRefs, PropertyReferenceFormInBondList) {
    std::string w = "B_ORDER 1";
    ChemobjP cp = TSdecodeChemobjSpec(ip(), &ep->b, w.data());
    // All eleven bonds of propanol are single, so the reference yields the first match, bond 1.
    ASSERT_NE(cp, nullptr) << result();
    EXPECT_STREQ(w.c_str(), "B_ORDER");  // the caller's word ends at the blank afterwards
    EXPECT_EQ(get(cp, "B_LABEL"), "1");
}

TEST_F(ScriptRefs, OldLabels) {
    // The backup must come before the new labels are set, or there would be no old labels for "5%"
    // to search. The reversal gives the atom at place i the label 13 - i: the eighth atom now has
    // 5, and the fifth, once labelled 5, has 8.
    ASSERT_TRUE(TSbackupProperty(reinterpret_cast<PropCode>("A_LABEL"), ep, nullptr, nullptr));
    ASSERT_EQ(Tcl_SetProp(ip(), reinterpret_cast<ChemobjP>(ep), "A_LABEL", "12 11 10 9 8 7 6 5 4 3 2 1", 0), TCL_OK)
        << result();
    EXPECT_EQ(spec(&ep->a, "5"), "5");   // now the eighth atom
    EXPECT_EQ(spec(&ep->a, "5%"), "8");  // the atom whose label was 5
    std::string w = "5%";
    TSdecodeChemobjSpec(ip(), &ep->a, w.data());
    EXPECT_STREQ(w.c_str(), "5");
}

TEST_F(ScriptRefs, RelatedObjects) {
    ChemobjP atom = TSfindListObject(&ep->a, 0);
    EXPECT_EQ(get(atom, "E_FORMULA"), "C3H8O");
    // Two properties in one read give a list with one element each; the atom values form a nested
    // list, hence the inner braces.
    EXPECT_EQ(get(reinterpret_cast<ChemobjP>(ep), "A_SYMBOL E_FORMULA"),
              "{C C C O H H H H H H H H} C3H8O");
    ChemobjP bond = TSfindListObject(&ep->b, 0);
    EXPECT_EQ(get(bond, "A_SYMBOL"), "C C");
    EXPECT_EQ(get(atom, "B_LABEL"), "1 4 5 6");
}

TEST_F(ScriptRefs, WidthAndListAssignment) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("E_TRIPLE"), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>("E_TRIPLE"), 3, nullptr);
    ASSERT_NE(ps, nullptr);
    ps->pvtype = P_INT;
    ps->pwidth = 3;
    ps->pftype = PF_NONE;
    TSupdatePropDescription(ps);
    ChemobjP e = reinterpret_cast<ChemobjP>(ep);
    // A list shorter than the width is filled up with its last value, so "1 2" becomes "1 2 2". A
    // longer one is refused, and the reads after the refusals still give the old value.
    ASSERT_EQ(Tcl_SetProp(ip(), e, "E_TRIPLE", "1 2", 0), TCL_OK) << result();
    EXPECT_EQ(get(e, "E_TRIPLE"), "1 2 2");
    EXPECT_EQ(Tcl_SetProp(ip(), e, "E_TRIPLE", "1 2 3 4", 0), TCL_ERROR);
    EXPECT_EQ(result(), "illegal number of elements in property list \"1 2 3 4\" failed");
    EXPECT_EQ(Tcl_SetProp(ip(), e, "E_TRIPLE", "", 0), TCL_ERROR);
    EXPECT_EQ(get(e, "E_TRIPLE"), "1 2 2");

    // Missing values are not filled up across objects: three charges for twelve atoms are an
    // error.
    EXPECT_EQ(Tcl_SetProp(ip(), e, "A_NOM_CHARGE", "0 0 0", 0), TCL_ERROR);
    EXPECT_EQ(result(), "assignment list length/object count mismatch");
    // An atom property set through a bond: one value per bond atom.
    ChemobjP bond = TSfindListObject(&ep->b, 0);
    ASSERT_EQ(Tcl_SetProp(ip(), bond, "A_NOM_CHARGE", "1 -1", 0), TCL_OK) << result();
    EXPECT_EQ(get(bond, "A_NOM_CHARGE"), "1 -1");
    EXPECT_EQ(Tcl_SetProp(ip(), bond, "M_NAME", "x", 0), TCL_ERROR);
}

TEST_F(ScriptRefs, ComputationModes) {
    struct Case {
        const char *words;
        unsigned start;
        int rc;
        unsigned mode;
    } cases[] = {
        {"recompute", 2, TCL_OK, 0x12}, {"recalc", 2, TCL_OK, 0x12},   {"doe", 0, TCL_OK, 0x1000},
        {"always", 2, TCL_OK, 0x1},     {"NEVER fill", 2, TCL_OK, 0x800}, {"local agent", 0, TCL_OK, 0x6000},
        {"bogus", 2, TCL_ERROR, 2},
    };
    for (const Case &c : cases) {
        // Starting at 2 shows which words keep earlier bits: "recompute" gives 0x12, which is 0x10
        // added to 2, while "always" gives 0x1 and drops the 2. An unknown word leaves the mode
        // unchanged.
        unsigned m = c.start;
        EXPECT_EQ(TSdecodeComputationMode(ip(), c.words, &m), c.rc) << c.words;
        EXPECT_EQ(m, c.mode) << c.words;
    }
    unsigned m = 2;
    TSdecodeComputationMode(ip(), "bogus", &m);
    EXPECT_EQ(result(), "illegal computation mode: bogus");
}

TEST_F(ScriptRefs, EnsembleListsAndFilters) {
    EnsP two = TScreateEns(nullptr, 1);
    std::string list = std::string(ep->handle) + " " + two->handle;
    int n = 0;
    EnsP *arr = nullptr;
    ASSERT_EQ(Tcl_GetEnsList(ip(), list.c_str(), &n, &arr), TCL_OK);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(arr[0], ep);
    EXPECT_EQ(arr[1], two);
    // The array belongs to the caller and is released with free; the ensembles in it are not part
    // of it and are destroyed separately.
    std::free(arr);
    EXPECT_EQ(Tcl_GetEnsList(ip(), "ens999999", &n, &arr), TCL_ERROR);
    TSdestroyEns(two, nullptr);

    const char *argv[] = {"mol", "filter", ep->handle, "1", ""};
    EXPECT_EQ(Tcl_FilterChemobjP(ip(), 5, argv, reinterpret_cast<ChemobjP>(ep)), TCL_OK);
    EXPECT_EQ(result(), "1");
    const char *bad[] = {"mol", "filter", ep->handle, "1", "no_such_filter_here"};
    EXPECT_EQ(Tcl_FilterChemobjP(ip(), 5, bad, reinterpret_cast<ChemobjP>(ep)), TCL_ERROR);
    EXPECT_EQ(result(), "filter \"no_such_filter_here\" not recognized");
}

// sqlget output is accepted by the PostgreSQL test server as a text array whose elements are the
// values, also for values with commas, quotes, braces and backslashes.
TEST_F(ScriptRefs, SqlLiteralParsesInPostgres) {
    PGconn *conn = PQconnectdb("host=127.0.0.1 port=55432 user=postgres dbname=postgres connect_timeout=5");
    if (PQstatus(conn) != CONNECTION_OK) {
        // libpq hands back a connection object even when connecting fails, so it has to be
        // finished before the skip as well.
        PQfinish(conn);
        GTEST_SKIP() << "no PostgreSQL test server on 127.0.0.1:55432";
    }
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>("A_NOTE"), 0);
    if (!ps) ps = TScreatePropDefinition(reinterpret_cast<PropCode>("A_NOTE"), 3, nullptr);
    ASSERT_NE(ps, nullptr);
    ps->pvtype = P_STRING;
    ps->pattach = P_ATOM;
    ps->pftype = PF_NONE;
    TSupdatePropDescription(ps);
    // One value for each of the twelve atoms. An unquoted NULL in an array literal would become an
    // SQL null, which PQgetvalue returns as an empty string.
    const char *values[] = {"plain", "a,b", "say \"x\"", "o'b", "back\\slash", "{br}", "';drop table t;--", "",
                            "NULL", "sp ace", "x", "y"};
    // Building a real Tcl list quotes blanks, braces and backslashes, so the values split again
    // into exactly twelve elements.
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const char *v : values) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(v, -1));
    Tcl_IncrRefCount(list);
    ASSERT_EQ(Tcl_SetProp(ip(), reinterpret_cast<ChemobjP>(ep), "A_NOTE", Tcl_GetString(list), 0), TCL_OK) << result();
    Tcl_DecrRefCount(list);
    ASSERT_EQ(Tcl_GetProp(ip(), reinterpret_cast<ChemobjP>(ep), "A_NOTE A_LABEL", 1, 0, 1, 0, 1, nullptr), TCL_OK);
    std::string text = result();
    // Searched from the end because a note may itself contain this sequence, while the label array
    // after it holds only digits and commas.
    size_t cut = text.rfind(" '{");
    ASSERT_NE(cut, std::string::npos) << text;
    std::string notes = text.substr(0, cut), labels = text.substr(cut + 1);
    EXPECT_EQ(labels, "'{1,2,3,4,5,6,7,8,9,10,11,12}'");
    // The notes already carry their SQL quotes, so the cast is simply appended. The ordinality
    // column makes the row order follow the array order.
    std::string sql = "SELECT x FROM unnest(" + notes + "::text[]) WITH ORDINALITY AS u(x, n) ORDER BY n";
    PGresult *res = PQexec(conn, sql.c_str());
    ASSERT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQerrorMessage(conn) << sql;
    ASSERT_EQ(PQntuples(res), 12);
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(PQgetvalue(res, i, 0), values[i]) << i;
    PQclear(res);
    PQfinish(conn);
}

}  // namespace
