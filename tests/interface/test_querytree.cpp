// Query trees at the C level: value tests by operator and multi-value mode, logical nodes without
// successors, formula conditions, the structure check, field counting, freeing of failed decodes,
// and a scan that leaves an outer alarm armed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tsinterface.h"

namespace {

// Builds query trees by hand or from query text and checks how the library matches, validates,
// counts and frees them. The fixture starts the library and its Tcl interpreter once, and the
// tests share that interpreter through globcontrol. Small builders make single nodes and link them
// into trees, which are then matched against plain value arrays or against an ensemble decoded
// from SMILES. Each test frees the trees it built, and a tree goes in one call on its root. The
// last test works through a Tcl script instead and looks at the process's SIGALRM state
// afterwards.
class QueryTree : public ::testing::Test {
protected:
    // The static flag keeps the library start to once per process, even when gtest repeats the
    // suite in the same run. A second call returns before it touches the interpreter.
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) return;
        done = true;
        Tcl_FindExecutable("test_querytree");
        static char name[] = "test_querytree";
        char *argv[] = {name, nullptr};
        TSinit(name, 1, argv, 0);
        ASSERT_EQ(TSinitTcl(nullptr, 0, 0), 1);
    }
    Tcl_Interp *ip() { return globcontrol.tclip; }

    // A property node over E_NATOMS (an integer) comparing with value.
    static SearchTree *intNode(ComparisonMode op, int value, MultiValueComparisonMode multi = MULTI_ONE) {
        SearchTree *n = TSallocSearchTree(0);
        n->nodetype = STREE_PROP;
        n->ps = TSgetPropDefinition(E_NATOMS, 0);
        n->op = op;
        n->multiop = multi;
        n->pv.l = value;
        return n;
    }
    // Links each successor both ways: prev lets a search climb to the root, sucs lets it descend.
    // The node is allocated with exactly as many slots as there are successors, and nsuc counts up
    // from the value the allocation leaves. The successors belong to the new node afterwards, so
    // callers free the root alone.
    static SearchTree *logical(SearchTreeNodeType t, std::vector<SearchTree *> sucs) {
        SearchTree *n = TSallocSearchTree(static_cast<int>(sucs.size()));
        n->nodetype = t;
        for (SearchTree *s : sucs) {
            s->prev = n;
            n->sucs[n->nsuc++] = s;
        }
        return n;
    }
    static SearchTree *all() {
        SearchTree *n = TSallocSearchTree(0);
        n->nodetype = STREE_ALL;
        return n;
    }
    // The ensemble pointer is passed by the address of the parameter, so the caller's own variable
    // stays as it is whatever the matcher does with that slot.
    int match(SearchTree *t, EnsP ep) { return TSmatchSearchTree(t, nullptr, &ep, nullptr, nullptr); }
};

// The query value is 5 throughout. For {1, 5} one value passes and one fails, so MULTI_ONE and
// MULTI_BOTH give 1 while MULTI_ALL and MULTI_NONE give 0. MULTI_BOTH needs a passing and a
// failing value, hence 0 for {5, 5}. With no values, MULTI_ALL and MULTI_NONE hold because nothing
// contradicts them, and the other two fail.
TEST_F(QueryTree, ValuesByOperatorAndMultiValueMode) {
    struct Case {
        ComparisonMode op;
        MultiValueComparisonMode multi;
        std::vector<int> values;
        int expect;
    } cases[] = {
        {OP_EQ, MULTI_ONE, {}, 0},        {OP_EQ, MULTI_ALL, {}, 1},        {OP_EQ, MULTI_NONE, {}, 1},
        {OP_EQ, MULTI_BOTH, {}, 0},       {OP_EQ, MULTI_ONE, {1, 5}, 1},    {OP_EQ, MULTI_ALL, {1, 5}, 0},
        {OP_EQ, MULTI_ALL, {5, 5}, 1},    {OP_EQ, MULTI_NONE, {1, 5}, 0},   {OP_EQ, MULTI_NONE, {1, 2}, 1},
        {OP_EQ, MULTI_BOTH, {1, 5}, 1},   {OP_EQ, MULTI_BOTH, {5, 5}, 0},   {OP_LT, MULTI_ONE, {4}, 1},
        {OP_LT, MULTI_ONE, {5}, 0},       {OP_LE, MULTI_ONE, {5}, 1},       {OP_GE, MULTI_ONE, {5}, 1},
        {OP_GE, MULTI_ONE, {4}, 0},       {OP_GT, MULTI_ONE, {6}, 1},       {OP_GT, MULTI_ONE, {5}, 0},
        {OP_NE, MULTI_ONE, {5}, 0},       {OP_NE, MULTI_ONE, {7}, 1},
    };
    for (const Case &c : cases) {
        SearchTree *n = intNode(c.op, 5, c.multi);
        // For the empty rows data() may be null, so the count of 0 has to be enough for the
        // matcher.
        std::vector<PropValue> v(c.values.size());
        for (size_t i = 0; i < v.size(); ++i) v[i].l = c.values[i];
        EXPECT_EQ(TSmatchSearchTreeValue(n, v.data(), static_cast<int>(v.size())), c.expect)
            << "op " << c.op << " multi " << c.multi << " n " << v.size();
        TSfreeSearchTree(n);
    }
}

TEST_F(QueryTree, ThresholdShiftsTheComparison) {
    // With threshold 1 only values above the query value pass OP_EQ (comparison result 1).
    SearchTree *n = intNode(OP_EQ, 5);
    n->threshold = 1;
    PropValue v[2];
    v[0].l = 5;
    v[1].l = 9;
    EXPECT_EQ(TSmatchSearchTreeValue(n, v, 1), 0);
    // Passing v + 1 with a count of 1 shows the second value alone: 9 against 5 compares as 1,
    // which equals the threshold.
    EXPECT_EQ(TSmatchSearchTreeValue(n, v + 1, 1), 1);
    EXPECT_EQ(n->threshcmp, 1);
    TSfreeSearchTree(n);
}

// An empty AND matches and an empty OR does not. XOR goes by parity: two matching successors give
// no match, three give one, which an "exactly one" rule would refuse. Ethanol has 2 C, 1 O and 6
// H, so the OR of 8 and 9 matches through its second successor.
TEST_F(QueryTree, LogicalNodesWithoutAndWithSuccessors) {
    EnsP ep = TSdecodeSmiles(nullptr, "CCO", nullptr, 0, 0, 0);  // nine atoms with the hydrogens
    ASSERT_TRUE(ep);
    struct Case {
        SearchTree *tree;
        int expect;
    } cases[] = {
        {logical(STREE_AND, {}), STREE_MATCH},
        {logical(STREE_OR, {}), STREE_NOMATCH},
        {logical(STREE_XOR, {all(), all()}), STREE_NOMATCH},
        {logical(STREE_XOR, {all(), all(), all()}), STREE_MATCH},
        {logical(STREE_NOT, {intNode(OP_EQ, 99)}), STREE_MATCH},
        {logical(STREE_AND, {intNode(OP_EQ, 99), all()}), STREE_NOMATCH},
        {logical(STREE_OR, {intNode(OP_EQ, 8), intNode(OP_EQ, 9)}), STREE_MATCH},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(match(c.tree, ep), c.expect) << "node type " << c.tree->nodetype;
        TSfreeSearchTree(c.tree);
    }
    // A record condition has no record number without a file.
    SearchTree *rec = TSallocSearchTree(0);
    rec->nodetype = STREE_RECORD;
    rec->pv.l = 1;
    EXPECT_EQ(match(rec, ep), STREE_NOMATCH);
    TSfreeSearchTree(rec);
    // The node type stays as allocated, and matching must report STREE_ERROR, distinct from a
    // plain mismatch.
    SearchTree *undef = TSallocSearchTree(0);
    EXPECT_EQ(match(undef, ep), STREE_ERROR);
    TSfreeSearchTree(undef);
    TSdestroyEns(ep, nullptr);
}

// Benzene is C6 H6. FORMULA_EXACT refuses elements that the range does not list,
// FORMULA_ALLOWOTHER ignores them, and FORMULA_NEEDOTHER wants at least one: "C6" passes there
// because hydrogen is left over, "C6 H6" fails because nothing is. A bare O demands oxygen, while
// O0-1 also accepts none.
TEST_F(QueryTree, FormulaConditionsOnOtherElements) {
    EnsP ep = TSdecodeSmiles(nullptr, "c1ccccc1", nullptr, 0, 0, 0);
    ASSERT_TRUE(ep);
    struct Case {
        const char *range;
        int other;
        int expect;
    } cases[] = {
        {"C6 H6", FORMULA_EXACT, STREE_MATCH},      {"C6 H6", FORMULA_ALLOWOTHER, STREE_MATCH},
        {"C6 H6", FORMULA_NEEDOTHER, STREE_NOMATCH}, {"C6", FORMULA_EXACT, STREE_NOMATCH},
        {"C6", FORMULA_NEEDOTHER, STREE_MATCH},      {"C5-7 H*", FORMULA_EXACT, STREE_MATCH},
        {"C6 H6 O", FORMULA_ALLOWOTHER, STREE_NOMATCH}, {"C6 H6 O0-1", FORMULA_EXACT, STREE_MATCH},
        {"H6", FORMULA_ALLOWOTHER, STREE_MATCH},
    };
    for (const Case &c : cases) {
        SearchTree *n = TSallocSearchTree(0);
        n->nodetype = STREE_FORMULA;
        n->ps = TSgetPropDefinition(E_ELEMENT_COUNT, 0);
        ASSERT_EQ(TSdecodeFormulaRange(&n->fsearch, c.range), 1) << c.range;
        // Set after decoding, because the decoder works on the same fsearch structure.
        n->fsearch.other = c.other;
        EXPECT_EQ(match(n, ep), c.expect) << c.range << " other " << c.other;
        TSfreeSearchTree(n);
    }
    TSdestroyEns(ep, nullptr);
}

TEST_F(QueryTree, StructureCheckAndFieldCounting) {
    // The empty AND sits below an OR, so the check has to descend to find it. It is refused here
    // although matching such a node succeeds.
    SearchTree *leafAnd = logical(STREE_OR, {intNode(OP_EQ, 1), logical(STREE_AND, {})});
    EXPECT_EQ(TScheckSearchTreeStructure(leafAnd), 0);
    TSfreeSearchTree(leafAnd);
    SearchTree *propWithSucs = intNode(OP_EQ, 1);
    TSfreeSearchTree(propWithSucs);
    // A property node must be a leaf. This one is allocated by hand with one slot, since intNode
    // reserves none for a successor.
    propWithSucs = TSallocSearchTree(1);
    propWithSucs->nodetype = STREE_PROP;
    propWithSucs->ps = TSgetPropDefinition(E_NATOMS, 0);
    SearchTree *child = all();
    child->prev = propWithSucs;
    propWithSucs->sucs[propWithSucs->nsuc++] = child;
    EXPECT_EQ(TScheckSearchTreeStructure(propWithSucs), 0);
    TSfreeSearchTree(propWithSucs);

    // Two nodes read E_NATOMS, one a formula: two fields, in every node; a retrieval field not read
    // yet adds one, one that is read adds none.
    SearchTree *formula = TSallocSearchTree(0);
    formula->nodetype = STREE_FORMULA;
    SearchTree *root = logical(STREE_AND, {intNode(OP_GE, 1), logical(STREE_NOT, {intNode(OP_EQ, 3)}), formula});
    EXPECT_EQ(TScheckSearchTreeStructure(root), 1);
    EXPECT_EQ(root->fieldsused, 2);
    EXPECT_EQ(formula->fieldsused, 2);
    // The five are the AND, its property leaf, the NOT, the leaf under the NOT, and the formula
    // node.
    EXPECT_EQ(TScountSearchTreeNodes(root), 5);
    EXPECT_EQ(TSfindField(root, E_ELEMENT_COUNT), formula);
    // From the inner leaf the climb takes two prev steps, through the NOT to the AND.
    EXPECT_EQ(TSgetSearchTreeRoot(root->sucs[1]->sucs[0]), root);
    TSaddRetrievalField(root, E_NATOMS);
    EXPECT_EQ(formula->fieldsused, 2);
    TSaddRetrievalField(root, E_NAME);
    EXPECT_EQ(formula->fieldsused, 3);
    TSfreeSearchTree(root);
}

// The same sign can mean different things by node type: the star gives CMP_STEREO on a structure
// query, but CMP_SHELL is among the flags of a property query.
TEST_F(QueryTree, DecodedFormsAndFlags) {
    struct Case {
        const char *text;
        SearchTreeNodeType type;
        ComparisonMode op;
        unsigned long flags;
    } cases[] = {
        {"E_NAME =~ {a*}", STREE_PROP, OP_EQ, CMP_REGEXP},
        {"E_NAME !~ x", STREE_PROP, OP_NE, CMP_REGEXP},
        {"E_NAME == x", STREE_PROP, OP_EQ, 0},
        {"E_NAME |=* x", STREE_PROP, OP_EQ, CMP_NOCASE | CMP_ABS | CMP_SHELL},
        {"A_SYMBOL <= C", STREE_PROP, OP_LE, 0},
        {"record >= 10", STREE_RECORD, OP_GE, 0},
        {"record <> 10", STREE_RECORD, OP_NE, 0},
        {"structure >@ c1ccccc1", STREE_STRUCTURE, OP_GE, CMP_LAZY},
        {"structure = c1ccccc1", STREE_STRUCTURE, OP_EQ, 0},
        {"structure =* c1ccccc1", STREE_STRUCTURE, OP_EQ, CMP_STEREO},
        {"structure #+io C", STREE_STRUCTURE, OP_GE, CMP_CHARGE | CMP_ISOTOPE | CMP_OVERLAP},
    };
    for (const Case &c : cases) {
        SearchTree *t = TSdecodeSearchTree(ip(), c.text, nullptr);
        ASSERT_TRUE(t) << c.text << ": " << Tcl_GetStringResult(ip());
        EXPECT_EQ(t->nodetype, c.type) << c.text;
        EXPECT_EQ(t->op, c.op) << c.text;
        // CMP_ANYELEMENT is masked out because it depends on the property and not on the operator
        // text; it is tested separately below.
        EXPECT_EQ(t->cmpflags & ~static_cast<unsigned long>(CMP_ANYELEMENT), c.flags) << c.text;
        TSfreeSearchTree(t);
    }
    // A vector-valued property compares any element.
    SearchTree *t = TSdecodeSearchTree(ip(), "E_ELEMENT_COUNT == {0 6}", nullptr);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->cmpflags & CMP_ANYELEMENT);
    TSfreeSearchTree(t);
    // A failure deep inside frees the whole tree built so far (the sanitizer build sees leaks).
    EXPECT_EQ(TSdecodeSearchTree(ip(), "and {structure >= c1ccccc1} {or {E_NAME == x} {record = 0}}", nullptr),
              nullptr);
    // The whole string is compared, so the outer levels must pass the innermost message on without
    // adding to it.
    EXPECT_STREQ(Tcl_GetStringResult(ip()), "illegal record number (must be >= 1)");
}

TEST_F(QueryTree, ScanLeavesAnOuterAlarmArmed) {
    char path[] = "/tmp/querytree_XXXXXX.sdf";
    // The 4 is the length of ".sdf", which mkstemps keeps behind the replaced X characters. The
    // path has to be a writable array, and the descriptor is closed since the script opens the
    // file by name.
    int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    // Writes one ethanol record, reopens the file and counts structure hits under a 5 second
    // timeout. The closing "set n" makes the count the script's result in place of what the close
    // returns.
    const std::string script = std::string("set f [molfile open ") + path +
                               " w]; molfile write $f [ens create CCO]; molfile close $f;"
                               " set f [molfile open " + path + "]; molfile set $f timeout 5;"
                               " set n [molfile scan $f {structure >= CO} count]; molfile close $f; set n";
    static volatile sig_atomic_t fired = 0;
    struct sigaction sa {}, old {};
    sa.sa_handler = [](int) { fired = 1; };
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    // Armed only once the handler is in place, as the default action of SIGALRM would end the
    // process.
    alarm(100);
    ASSERT_EQ(Tcl_Eval(ip(), script.c_str()), TCL_OK) << Tcl_GetStringResult(ip());
    EXPECT_STREQ(Tcl_GetStringResult(ip()), "1");
    // alarm(0) cancels the timer and returns the seconds left. An outer alarm that survived gives
    // nearly 100; a cancelled one would give 0, and a leftover scan timer at most 5.
    const unsigned left = alarm(0);
    struct sigaction now {};
    // With a null new action, sigaction only reads the current handler.
    sigaction(SIGALRM, nullptr, &now);
    EXPECT_GT(left, 90u);
    EXPECT_EQ(now.sa_handler, sa.sa_handler);
    EXPECT_EQ(fired, 0);
    sigaction(SIGALRM, &old, nullptr);
    std::remove(path);
}

}  // namespace
