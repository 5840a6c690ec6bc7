// Query expressions: the text form of query trees as scripts write them, a Tcl list whose first
// element names the kind of condition, with nested lists for the operands of logical conditions.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "tsinterface.h"
#include "tsscript.h"

namespace {

// Turns a nested Tcl list into a tree of SearchTree nodes, one node for each list.
// TSdecodeSearchTree() hands the text to decodeInto(), which splits it, allocates a node, hooks it
// under its parent and lets a Decoder fill it according to the first word. Logical forms go back
// through child() to decodeInto() for each operand, so the recursion follows the nesting of the
// lists. Failures travel up as false with nothing freed on the way, and the entry point then
// releases the tree from its root. That works only because a node is attached before it is
// decoded.
constexpr const char *kTooFew = "syntax error in search tree (too few arguments)";

bool has(const std::string &s, const char *what) { return s.find(what) != std::string::npos; }

// Operators of property and record conditions, first match wins; -1 when none.
int decodeOperator(const std::string &t, bool property) {
    // Two-character operators come before the single characters they contain: tested the other way
    // round, ">=" would be taken as OP_GT. The search is by substring, so modifier characters may
    // stand around the operator.
    if (has(t, ">=")) return OP_GE;
    if (has(t, "<=")) return OP_LE;
    if (has(t, "<>") || has(t, "!=") || (property && has(t, "!~"))) return OP_NE;
    if (has(t, ">")) return OP_GT;
    if (has(t, "<")) return OP_LT;
    // Record conditions fall back to OP_EQ and so never yield -1; a property condition must
    // contain "=" or "~" by this point.
    if (!property || has(t, "=") || has(t, "~")) return OP_EQ;
    return -1;
}

// Collects flags from the same word that decodeOperator() reads; the position and repetition of a
// character make no difference. For example, "=~|" gives OP_EQ there and CMP_REGEXP, CMP_NOCASE
// and CMP_ABS here.
unsigned long propertyModifiers(const std::string &t) {
    static const struct {
        char c;
        unsigned long flags;
    } table[] = {{'|', CMP_NOCASE | CMP_ABS}, {'~', CMP_REGEXP},   {'*', CMP_SHELL},      {'-', CMP_NOMINUS},
                 {' ', CMP_NOSPACE},          {'/', CMP_CHOP},     {'@', CMP_LAZY},       {'t', CMP_TANIMOTO},
                 {'n', CMP_USENUMBERS},       {'%', CMP_PRECISION}, {'#', CMP_SUBSTRING}, {'0', CMP_BITUNSET},
                 {'1', CMP_BITSET}};
    unsigned long f = 0;
    for (const auto &m : table)
        if (t.find(m.c) != std::string::npos) f |= m.flags;
    return f;
}

// Has a table of its own because characters change meaning between the two kinds of condition: '*'
// is CMP_STEREO here but CMP_SHELL for properties.
unsigned long structureModifiers(const std::string &t) {
    static const struct {
        char c;
        unsigned long flags;
    } table[] = {{'@', CMP_LAZY},        {'*', CMP_STEREO},  {'i', CMP_ISOTOPE}, {'a', CMP_AROSPECIFIC},
                 {'m', CMP_MARK},        {'o', CMP_OVERLAP}, {'+', CMP_CHARGE},  {'-', CMP_CHARGE}};
    unsigned long f = 0;
    for (const auto &m : table)
        if (t.find(m.c) != std::string::npos) f |= m.flags;
    return f;
}

// Decoding of one expression into a node already attached to its parent; false on failure with
// the message set (the caller frees the whole tree).
bool decodeInto(Tcl_Interp *interp, const char *text, SearchTree *parent, SearchTree **made);

// Fills a single node from the words of its list; each operand gets a Decoder of its own through
// decodeInto().
class Decoder {
public:
    explicit Decoder(Tcl_Interp *ip) : ip_(ip) {}

    bool decode(SearchTree *node, const std::vector<std::string> &w) {
        const size_t n = w.size();
        // Tested ahead of the argument count, because {} and {all} are complete with fewer than
        // two words.
        if (n == 0 || w[0] == "all") {
            node->nodetype = STREE_ALL;
            return true;
        }
        if (n == 1) return error(kTooFew);
        const std::string &k = w[0];
        if (k == "and" || k == "or" || k == "xor" || k == "eor") {
            node->nodetype = k == "and" ? STREE_AND : k == "or" ? STREE_OR : STREE_XOR;
            // Operands are attached in list order and the first bad one ends the loop; those
            // before it stay in the tree until the root is freed.
            for (size_t i = 1; i < n; ++i)
                if (!child(node, w[i])) return false;
            return true;
        }
        if (k == "not") {
            if (n != 2) return error(kTooFew);
            node->nodetype = STREE_NOT;
            return child(node, w[1]);
        }
        if (k == "isnull" || k == "notnull" || k == "specified" || k == "unspecified") {
            if ((k == "isnull" || k == "notnull") && n != 2) return error(kTooFew);
            node->nodetype = k == "isnull" ? STREE_ISNULL : k == "notnull" ? STREE_NOTNULL
                           : k == "specified" ? STREE_SPECIFIED : STREE_UNSPECIFIED;
            // The property name travels through the PropCode parameter by a cast, with 1 as second
            // argument; formula() passes a real code and 0.
            node->ps = TSgetPropDefinition(reinterpret_cast<PropCode>(w[1].c_str()), 1);
            return node->ps != nullptr;
        }
        if (k == "formula") return formula(node, w);
        if (k == "record") return record(node, w);
        if (k == "structure") return structure(node, w);
        // Any first word not recognised above is taken as a property name.
        return property(node, w);
    }

private:
    // The pointer to the new node can be dropped, since decodeInto() has already stored it among
    // the successors of node.
    bool child(SearchTree *node, const std::string &text) {
        SearchTree *made = nullptr;
        return decodeInto(ip_, text.c_str(), node, &made);
    }

    // Returns false so that callers can report and leave in one statement; the closing nullptr
    // ends the variable argument list.
    bool error(const char *a, const char *b = nullptr, const char *c = nullptr) {
        Tcl_ErrorResult(ip_, a, b, c, nullptr);
        return false;
    }

    bool formula(SearchTree *node, const std::vector<std::string> &w) {
        constexpr const char *msg = "syntax error in formula statement in search tree";
        node->nodetype = STREE_FORMULA;
        node->ps = TSgetPropDefinition(E_ELEMENT_COUNT, 0);
        if (w.size() != 3 || !TSdecodeFormulaRange(&node->fsearch, w[2].c_str())) return error(msg);
        const std::string &op = w[1];
        // ">=" gives FORMULA_ALLOWOTHER and ">" alone FORMULA_NEEDOTHER; an operator without ">"
        // ends at FORMULA_EXACT.
        node->fsearch.other = has(op, ">") && has(op, "=") ? FORMULA_ALLOWOTHER
                              : has(op, ">")                ? FORMULA_NEEDOTHER
                                                            : FORMULA_EXACT;
        return true;
    }

    bool record(SearchTree *node, const std::vector<std::string> &w) {
        node->nodetype = STREE_RECORD;
        if (w.size() != 3) return error("syntax error record statement in search tree");
        node->op = static_cast<ComparisonMode>(decodeOperator(w[1], false));
        long number = 0;
        // The number is evaluated as a Tcl expression, so "2+3" means record 5.
        if (Tcl_ExprLong(ip_, w[2].c_str(), &number) != TCL_OK) return false;
        if (number < 1) return error("illegal record number (must be >= 1)");
        node->pv.l = static_cast<int32_t>(number);
        return true;
    }

    bool structure(SearchTree *node, const std::vector<std::string> &w) {
        node->nodetype = STREE_STRUCTURE;
        if (w.size() != 3) return error("syntax error in structure statement in search tree");
        const std::string &op = w[1];
        node->op = has(op, ">") || has(op, "#") ? OP_GE : OP_EQ;
        node->cmpflags = structureModifiers(op);
        const std::string &q = w[2];
        // The handle test comes first, so text starting with "ens" is never tried as SMILES or as
        // a file name. ensislocal is left alone here, because the ensemble was looked up and not
        // made for this node.
        if (!q.compare(0, 3, "ens")) {
            node->ep = TSdecodeEnsHandle(ip_, q.c_str());
            return node->ep != nullptr;
        }
        // Only a ">" or "#" condition without '@' is read as query SMILES; equality and CMP_LAZY
        // conditions use the plain decoder.
        const bool query = node->op == OP_GE && !(node->cmpflags & CMP_LAZY);
        // with a handle: the screen of the query is computed by a Tcl procedure
        if (TScheckSmilesCompatibility(q.c_str(), 0))
            node->ep = query ? TSdecodeQuerySmiles(q.c_str(), nullptr, 1) : TSdecodeSmiles(nullptr, q.c_str(), nullptr, 0, 0, 1);
        // Relies on a new node having a null ep, as nothing has assigned it when the compatibility
        // check fails. SMILES wins over files: a file named "CCO" is not opened if that text
        // decodes.
        if (node->ep) {
            node->ensislocal = 1;
            return true;
        }
        // Text that names no readable file falls through to the SMILES error instead of being
        // reported as a file that cannot be opened.
        if (!q.empty() && access(q.c_str(), R_OK) == 0) {
            FileInfo *fi = TSopenFile(q.c_str(), "r", nullptr, 0, nullptr);
            if (!fi) return error("cannot open structure file \"", q.c_str(), "\"");
            EnsP ep = nullptr;
            // Just the first record is used, and the file is closed before the result is tested so
            // that a read error does not leave it open.
            int ok = TSnextRecord(fi, nullptr, nullptr, nullptr, &ep, nullptr);
            TScloseFile(fi, 0);
            if (!ok || !ep) return error("read error on structure file \"", q.c_str(), "\"");
            node->ep = ep;
            node->ensislocal = 1;
            return true;
        }
        return error("syntax error in SMILES string");
    }

    bool property(SearchTree *node, const std::vector<std::string> &w) {
        node->nodetype = STREE_PROP;
        const size_t n = w.size();
        // Between three and six words: property, operator, value, then optional threshold,
        // multi-value mode and filter. The optional ones are positional, so a filter requires the
        // two before it.
        if (n < 3 || n > 6) return error("syntax error in property statement in search tree");
        int field = -1, instance = -1;
        PropStaticP ps = nullptr;
        if (Tcl_PropCheck(ip_, nullptr, w[0].c_str(), &ps, &field, &instance) != TCL_OK) return false;
        node->propfield = field;
        const int vt = ps->pvtype;
        // Vector types match on any element, except P_BVEC. The range test on vt guards the index
        // into pvtab.
        if (vt >= 0 && vt < PVTAB_SIZE && (pvtab[vt].flags & PV_VECTOR) && vt != P_BVEC) node->cmpflags |= CMP_ANYELEMENT;
        if (n > 3) {
            long threshold = 0;
            if (Tcl_ExprLong(ip_, w[3].c_str(), &threshold) != TCL_OK)
                return error("illegal comparison threshold value \"", w[3].c_str(), "\"");
            node->threshold = static_cast<int>(threshold);
        }
        if (n > 4) {
            // The result is cast straight to MultiValueComparisonMode, so this word list and that
            // enum must stay in step.
            int m = decode_int_enum(w[4].c_str(), "one:all:none:both");
            if (m < 0) return error("multi-value mode \"", w[4].c_str(), "\" not recognized");
            node->multiop = static_cast<MultiValueComparisonMode>(m);
        }
        if (n > 5 && !(node->filter = TSdecodeFilter(w[5].c_str(), 1)))
            return error("unknown filter \"", w[5].c_str(), "\"");
        int op = decodeOperator(w[1], true);
        if (op < 0) return error("operator \"", w[1].c_str(), "\" not recognized");
        node->op = static_cast<ComparisonMode>(op);
        // Or-ed in, since an assignment would lose the CMP_ANYELEMENT that may have been set
        // above.
        node->cmpflags |= propertyModifiers(w[1]);
        if (!TSdecodePropString(&node->pv, w[2].c_str(), ps, -1, nullptr))
            return error("failed to decode property value \"", w[2].c_str(), "\"");
        node->ps = ps;  // from here on the node owns a value of this type
        return true;
    }

    Tcl_Interp *ip_;
};

// Decodes text into a new node attached to parent; *made is the node (null when none could be
// made). false on failure with the message set; nothing is freed here.
bool decodeInto(Tcl_Interp *interp, const char *text, SearchTree *parent, SearchTree **made) {
    *made = nullptr;
    // The words are copied into strings so that the Tcl block can be freed at once, ahead of the
    // recursion and its many early returns.
    int n = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(interp, text, &n, &words) != TCL_OK) return false;
    std::vector<std::string> w(words, words + n);
    Tcl_Free(reinterpret_cast<char *>(words));
    // n also counts the keyword, so a logical node gets at most n - 1 children: {and a b} has n =
    // 3 and two operands.
    SearchTree *node = TSallocSearchTree(n);
    if (!node) {
        Tcl_ErrorResult(interp, "out of memory", nullptr);
        return false;
    }
    if (parent) {
        node->prev = parent;
        // Stored without a bounds check, so a parent must have been allocated with room for each
        // of its operands.
        parent->sucs[parent->nsuc++] = node;
    }
    *made = node;
    return Decoder(interp).decode(node, w);
}

}  // namespace

// On failure the whole tree is freed from its root, including the one that a given parent belongs
// to. A caller that passed a parent must not use or free that tree after a null result.
extern "C" SearchTree *TSdecodeSearchTree(Tcl_Interp *interp, const char *text, SearchTree *parent) {
    SearchTree *node = nullptr;
    if (decodeInto(interp, text, parent, &node)) return node;
    TSfreeSearchTree(TSgetSearchTreeRoot(parent ? parent : node));
    return nullptr;
}
