// Stand-ins for query trees until the structure-database layer brings them: the decoder takes the
// expression forms {} and {all}, the logical forms and, xor (eor), or and not, and property
// comparisons "property operator value ?threshold?"; every other form is refused. Matching works on
// ensembles only (no file). Weak, so the real ones replace all four together.
#include <cstring>
#include <string>
#include <vector>

#include "tsinterface.h"
#include "tsscript.h"
#include "db/tsquery.h"

// Decodes, checks, matches and frees query trees whose nodes own their children through sucs.
// TSdecodeSearchTree() builds the tree recursively and adds a node to its parent only once it is
// complete, so a failed branch is freed without touching the parent. TSmatchSearchTree() walks the
// tree for one ensemble and combines the results of the children; for a property node it compares
// the stored value with that of the ensemble or of its objects. The operator numbers written by
// decodeOperator() are read back by holds(), so the two must change together.
struct searchtree {
    enum Kind { ALL, AND, OR, XOR, NOT, PROP } kind = ALL;
    std::vector<searchtree *> sucs;
    // A set ps is what makes TSfreeSearchTree() release pv. That can happen before a value was
    // decoded, for instance after a bad operator, which is why pv starts out zeroed.
    PropStaticP ps = nullptr;
    PropValue pv{};
    int op = 2;  // 0 <, 1 <=, 2 ==, 3 >=, 4 >, 5 !=
    long threshold = 0;
};

namespace {

// The longer operators are tested first, since "<=" also contains "<" and "!~" also contains "~".
int decodeOperator(const std::string &t) {
    auto has = [&](const char *s) { return t.find(s) != std::string::npos; };
    if (has(">=")) return 3;
    if (has("<=")) return 1;
    if (has("<>") || has("!=") || has("!~")) return 5;
    if (has(">")) return 4;
    if (has("<")) return 0;
    if (has("=") || has("~")) return 2;
    return -1;
}

// Applies the operator to a comparison result c, not to the values themselves. With the default
// threshold 0 it tests the sign: c = -1 satisfies "<" but not ">=". With threshold 80, ">="
// accepts c = 95.
bool holds(int op, int c, long threshold) {
    switch (op) {
    case 0: return c < threshold;
    case 1: return c <= threshold;
    case 2: return c == threshold;
    case 3: return c >= threshold;
    case 4: return c > threshold;
    default: return c != threshold;
    }
}

// Frees node with its children and returns null for the caller to pass on. The message parts must
// not point into node, as it is gone before they are used.
searchtree *fail(Tcl_Interp *ip, searchtree *node, const char *a, const char *b = nullptr, const char *c = nullptr) {
    TSfreeSearchTree(node);
    Tcl_ErrorResult(ip, a, b, c, nullptr);
    return nullptr;
}

}  // namespace

extern "C" {

// Null means failure, and the given parent is then unchanged and still belongs to the caller.
__attribute__((weak)) SearchTree *TSdecodeSearchTree(Tcl_Interp *interp, const char *text, SearchTree *parent) {
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(interp, text, &n, &words) != TCL_OK) return nullptr;
    std::vector<std::string> w(words, words + n);
    Tcl_Free(reinterpret_cast<char *>(words));
    auto *node = new searchtree;
    if (n == 0 || w[0] == "all") {
        node->kind = searchtree::ALL;
    } else if (n == 1) {
        return fail(interp, node, "syntax error in search tree specification (too few arguments)");
    } else if (w[0] == "and" || w[0] == "or" || w[0] == "xor" || w[0] == "eor" || w[0] == "not") {
        node->kind = w[0] == "and" ? searchtree::AND : w[0] == "or" ? searchtree::OR
                   : w[0] == "not" ? searchtree::NOT : searchtree::XOR;
        if (node->kind == searchtree::NOT && n != 2)
            return fail(interp, node, "syntax error in search tree specification (too few arguments)");
        // The inner call adds the child to node->sucs itself, so its result is only tested here.
        for (int i = 1; i < n; ++i)
            if (!TSdecodeSearchTree(interp, w[static_cast<size_t>(i)].c_str(), node)) {
                TSfreeSearchTree(node);  // the message of the inner failure stays
                return nullptr;
            }
    } else if (n >= 3 && n <= 4 && !std::strchr(w[0].c_str(), ' ')) {
        node->kind = searchtree::PROP;
        int field = -1, instance = -1;
        if (Tcl_PropCheck(interp, nullptr, w[0].c_str(), &node->ps, &field, &instance) != TCL_OK) {
            // A plain delete is enough with no children and no decoded value, and unlike fail() it
            // writes no message.
            delete node;
            return nullptr;
        }
        if ((node->op = decodeOperator(w[1])) < 0)
            return fail(interp, node, "operator \"", w[1].c_str(), "\" not recognized");
        if (n == 4 && Tcl_ExprLong(interp, w[3].c_str(), &node->threshold) != TCL_OK)
            return fail(interp, node, "illegal comparison threshold value \"", w[3].c_str(), "\"");
        if (!TSdecodePropString(&node->pv, w[2].c_str(), node->ps, -1, nullptr))
            return fail(interp, node, "failed to decode property value \"", w[2].c_str(), "\"");
    } else {
        return fail(interp, node, "search tree form \"", w[0].c_str(), "\" is not available yet");
    }
    // Done last, so that a parent never holds a node that was freed on an error path.
    if (parent) parent->sucs.push_back(node);
    return node;
}

// Logical nodes must have children and leaves must have none; returns 1 if that holds down the
// whole tree, 0 otherwise or for a null root.
__attribute__((weak)) int TScheckSearchTreeStructure(SearchTree *root) {
    if (!root) return 0;
    const bool logical = root->kind != searchtree::ALL && root->kind != searchtree::PROP;
    if (logical != !root->sucs.empty()) return 0;
    for (searchtree *s : root->sucs)
        if (!TScheckSearchTreeStructure(s)) return 0;
    return 1;
}

// Negative results are errors and end the walk at once. Operands are tried in order, and AND and
// OR stop as soon as the outcome is settled, so later operands may not be evaluated.
__attribute__((weak)) int TSmatchSearchTree(SearchTree *node, struct FileInfo *fi, EnsP *epp, ControlP, ErrorFuncP errf) {
    if (!node || fi || !epp || !*epp) return STREE_ERROR;
    switch (node->kind) {
    case searchtree::ALL: return STREE_MATCH;
    case searchtree::AND:
    case searchtree::OR:
    case searchtree::XOR: {
        int parity = 0;
        for (searchtree *s : node->sucs) {
            int r = TSmatchSearchTree(s, fi, epp, nullptr, errf);
            if (r < 0) return r;
            if (node->kind == searchtree::AND && r != STREE_MATCH) return r;
            if (node->kind == searchtree::OR && r == STREE_MATCH) return r;
            // Needs STREE_MATCH to be 1 and STREE_NOMATCH 0, as does the negation under NOT. XOR
            // thus matches on an odd number of matching operands: 1, 0, 1 gives 0.
            parity ^= r;
        }
        return node->kind == searchtree::AND ? STREE_MATCH : node->kind == searchtree::OR ? STREE_NOMATCH : parity;
    }
    case searchtree::NOT: {
        // The decoder accepts "not" with exactly one operand, so sucs[0] exists in the trees it
        // builds.
        int r = TSmatchSearchTree(node->sucs[0], fi, epp, nullptr, errf);
        return r < 0 ? r : !r;
    }
    case searchtree::PROP: {
        PropAccess pac;
        TSinitPac(&pac, errf);
        if (!TSneedPS(node->ps, *epp, nullptr, 2, errf, &pac)) return STREE_ERROR;
        std::vector<ChemobjP> objs;
        if (node->ps->pattach == P_ENS) {
            objs.push_back(reinterpret_cast<ChemobjP>(*epp));
        } else {
            // A property not attached to the ensemble is read from the object list that TSneedPS()
            // left in pac; without a list there is nothing to compare and the result is
            // STREE_NOMATCH.
            for (ChemobjP o = pac.ctl ? pac.ctl->first : nullptr; o; o = o->next) objs.push_back(o);
        }
        // One satisfying object is enough, also for "!=": values 1 and 2 match "!= 1" because of
        // the 2.
        for (ChemobjP o : objs) {
            int c = TScomparePropValues(&o->pval[pac.slot], &node->pv, node->ps->pvtype, 0, errf);
            if (holds(node->op, c, node->threshold)) return STREE_MATCH;
        }
        return STREE_NOMATCH;
    }
    }
    return STREE_ERROR;
}

// Does not remove node from a parent's sucs, so it is meant for a root or a node not yet attached;
// an attached one would be freed again with its parent.
__attribute__((weak)) void TSfreeSearchTree(SearchTree *node) {
    if (!node) return;
    for (searchtree *s : node->sucs) TSfreeSearchTree(s);
    if (node->ps) TSfreePropValue(&node->pv, node->ps->pvtype, nullptr);
    delete node;
}

}  // extern "C"
