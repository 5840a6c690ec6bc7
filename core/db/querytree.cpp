// Query trees: building, checking, freeing and matching against file records and ensembles.
// On a structure-database file that stores the property a node reads, the value comes from the
// file's field without decoding the record; otherwise the record is read into an ensemble once and
// the property is taken from it, computed when needed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "db/tsquery.h"
#include "chem/tssearch.h"
#include "io/tsfile.h"
#include "io/tstbase.h"
#include "objects/tsglobal.h"

namespace {

// Size of matchProp's buffer and so the most values one property node compares for a record;
// fetching from an ensemble stops once that many objects have been copied.
constexpr int kMaxValues = 1000;

// Fetch results beside the value count.
constexpr int kFetchError = -1;
// These codes are negative because they share one int with a count, where 0 is a valid answer.
// Results of TSextractPropValue are passed on unchanged, so the numbers must agree with the codes
// that function returns.
constexpr int kFetchNull = -2;
constexpr int kFetchUnspecified = -3;
constexpr int kFetchEof = -4;

bool isLogical(SearchTreeNodeType t) {
    return t == STREE_AND || t == STREE_OR || t == STREE_NOT || t == STREE_XOR;
}

// A file whose fields can be read in place: a structure-database file read directly.
bool fieldReadable(const FileInfo *fi) {
    // Decides where a value comes from and therefore who owns it: the fetch and the release both
    // ask this, and they must agree, or values belonging to an ensemble would be freed.
    return fi && fi->fmt == FILE_TBASE && !(fi->flags & FILEFLAG_COMPRESSED) && !fi->gzfile && fi->splice_pid <= 0;
}

// The operator applies to a comparison result, not to the values themselves: with threshold 0, a
// result of -1 satisfies OP_LT, OP_LE and OP_NE. Record conditions reuse it with the record number
// as c. An operator outside the list never holds.
bool holds(ComparisonMode op, long c, long threshold) {
    switch (op) {
    case OP_LT: return c < threshold;
    case OP_LE: return c <= threshold;
    case OP_EQ: return c == threshold;
    case OP_GE: return c >= threshold;
    case OP_GT: return c > threshold;
    case OP_NE: return c != threshold;
    }
    return false;
}

// Walks the tree depth first and appends each field id not yet in list, starting behind the n
// entries already there. There is no bounds check, so the caller provides room for one more id per
// node.
int countFields(SearchTree *node, int *list, int &n) {
    if (!node) return n;
    if (unsigned id = TSsearchTreeFieldId(node)) {
        bool seen = false;
        for (int i = 0; i < n && !seen; ++i) seen = list[i] == static_cast<int>(id);
        if (!seen) list[n++] = static_cast<int>(id);
    }
    for (unsigned i = 0; i < node->nsuc; ++i) countFields(node->sucs[i], list, n);
    return n;
}

// The record the file is at: its number minus 1 once the record has been read into the slot.
long currentRecord(const FileInfo *fi, const EnsP *epp) {
    // Keeps a record condition independent of node order: if the file is at record 7, rc is 7
    // before the read and 8 after it, and both cases give 7.
    long rc = static_cast<long>(fi->status.rc);
    return epp && *epp ? rc - 1 : rc;
}

// Clearing the pointer matters as much as the destruction: a filled slot is taken as the current
// record by the nodes that follow.
void destroySlot(EnsP *epp) {
    if (epp && *epp) {
        TSdestroyEns(*epp, nullptr);
        *epp = nullptr;
    }
}

// Reads the file's next record into the slot: 1, or kFetchError / kFetchEof.
int readRecord(FileInfo *fi, EnsP *epp, ControlP dataset, ErrorFuncP errf) {
    // The slot is filled only on success. A failed read may still have produced an ensemble, which
    // is destroyed here, and the end of the file may be flagged on either the given handle or the
    // real one behind it.
    EnsP ep = nullptr;
    if (!TSnextRecord(fi, errf, nullptr, dataset, &ep, nullptr) || !ep) {
        if (ep) TSdestroyEns(ep, nullptr);
        FileInfo *real = TSgetRealFileInfoP(fi);
        return fi->status.eof || (real && real->status.eof) ? kFetchEof : kFetchError;
    }
    *epp = ep;
    return 1;
}

// The query structure's value of ps (hash code or screen), computed as needed; null when it
// cannot be had. The value stays the ensemble's.
PropValue *queryValue(SearchTree *node, PropStaticP ps, ErrorFuncP errf) {
    // The result points into the query ensemble, so it must be copied if it has to outlive a
    // change of that ensemble's properties. For a property not attached to the ensemble, the first
    // object's value is taken, or null if there is no object.
    if (!node->ep || !ps) return nullptr;
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSneedPS(ps, node->ep, nullptr, PCF_NODEFAULT, errf, &pac) || !pac.ctl) return nullptr;
    ChemobjP cp = ps->pattach == P_ENS ? reinterpret_cast<ChemobjP>(node->ep) : pac.ctl->first;
    return cp ? &cp->pval[pac.slot] : nullptr;
}

// The buffer is shared by all calls on a thread, which works because the values are matched and
// released before returning.
int matchProp(SearchTree *node, FileInfo *fi, EnsP *epp, ControlP dataset, ErrorFuncP errf) {
    static thread_local PropValue values[kMaxValues];
    int n = TSgetSearchTreeFileValue(node, fi, epp, dataset, values, kMaxValues, errf);
    if (n == kFetchError) return STREE_ERROR;
    // Decided before multiop is looked at, so a null field fails even a MULTI_NONE condition,
    // which an empty list of values would satisfy.
    if (n == kFetchNull || n == kFetchUnspecified) return STREE_NOMATCH;
    if (n == kFetchEof) return STREE_EOF;
    int r = TSmatchSearchTreeValue(node, values, n);
    TSreleaseSearchTreeValues(node, values, n);
    return r ? STREE_MATCH : STREE_NOMATCH;
}

// Bond orders are compared in every case and the other criteria are added on request: CMP_CHARGE
// with CMP_STEREO gives SS_BONDORDER, SS_CHARGE and SS_STEREO.
int ssFlags(unsigned long cmp) {
    int f = (cmp & CMP_CHARGE) ? SS_BONDORDER | SS_CHARGE : SS_BONDORDER;
    if (cmp & CMP_STEREO) f |= SS_STEREO;
    if (cmp & CMP_ISOTOPE) f |= SS_ISOTOPE;
    if (cmp & CMP_MARK) f |= SS_BONDHIGHLIGHT | SS_ATOMHIGHLIGHT;
    if (cmp & CMP_AROSPECIFIC) f |= SS_NOSINGLEONARO | SS_NODOUBLEONARO;
    if (cmp & CMP_OVERLAP) f |= SS_OVERLAP;
    return f;
}

// Works from cheap to costly: an identity query becomes a hash comparison, other queries are
// filtered by screen, and only records that survive are decoded and searched for the pattern. A
// lazy node stops after the screen. A full search needs a non-null epp, since the decoded record
// is kept there.
int matchStructure(SearchTree *node, FileInfo *fi, EnsP *epp, ControlP dataset, ErrorFuncP errf) {
    const bool lazy = node->cmpflags & CMP_LAZY;
    if (node->op == OP_EQ && !lazy) {
        // Identity: from now on a comparison of hash codes.
        PropStaticP ps = TSgetPropDefinition((node->cmpflags & CMP_STEREO) ? E_HASHSY : E_HASHY, 0);
        PropValue *qv = queryValue(node, ps, errf);
        if (!qv) return STREE_ERROR;
        // The node is rewritten for good, so later records go straight to matchProp. The hash is
        // copied without duplication, and node->ep stays set, which is how TSfreeSearchTree knows
        // not to free it.
        node->ps = ps;
        node->pv = *qv;
        node->nodetype = STREE_PROP;
        return matchProp(node, fi, epp, dataset, errf);
    }
    // Runs for the first record only: a set ps marks the screen as prepared, and noscreen
    // remembers that there is none, so the computation is not tried again for each record.
    if (!node->ps) {
        node->ps = TSgetPropDefinition(E_SCREEN, 0);
        // A query without a screen (no screen function installed) is searched in every record;
        // a screen-only test cannot be answered then. The node keeps a copy of the screen: the
        // query's own value goes when a search changes the query ensemble's properties.
        PropValue *qv = queryValue(node, node->ps, lazy ? errf : nullptr);
        if (qv && TSvalueDuplicate(node->ps->pvtype, &node->pv, qv, "query tree", errf)) {
            node->pvowned = 1;
        } else if (lazy) {
            return STREE_ERROR;
        } else {
            node->noscreen = 1;
        }
    }
    if (!node->noscreen) {
        PropValue screen{};
        int n = TSgetSearchTreeFileValue(node, fi, epp, dataset, &screen, 1, errf);
        if (n == kFetchError) return STREE_ERROR;
        if (n == kFetchEof) return STREE_EOF;
        if (n == kFetchNull || n == kFetchUnspecified) {
            // A record stored without a screen (written where none could be computed) is
            // searched; only a screen-only test passes it over.
            if (lazy) return STREE_NOMATCH;
        } else {
            // A negative result rules the record out before the pattern search. Any other result
            // answers a lazy node, but for a full search it only means that the record is a
            // candidate.
            int c = TScomparePropValues(&screen, &node->pv, node->ps->pvtype, CMP_BITSET, errf);
            TSreleaseSearchTreeValues(node, &screen, n);
            if (c < 0) return STREE_NOMATCH;
            if (lazy) return STREE_MATCH;
        }
    }
    if (!*epp) {
        if (!fi) return STREE_NOMATCH;
        int r = readRecord(fi, epp, dataset, errf);
        // Without a screen nothing has touched the file yet, so this read is the one that
        // discovers its end. With a screen, the fetch above has already reported the end, and a
        // failure here only loses this record.
        if (r == kFetchEof && node->noscreen) return STREE_EOF;
        if (r != 1) return STREE_NOMATCH;
    }
    // Built on first use and kept in the node for all later records; TSfreeSearchTree releases it.
    if (!node->sspattern && !(node->sspattern = TSprepareSSPatternFromEns(node->ep, 0, errf))) return STREE_ERROR;
    int hits = TSmatchPatternSS(reinterpret_cast<ChemobjP>(*epp), node->sspattern, nullptr, -1,
                                ssFlags(node->cmpflags), MATCH_FIRST, 1, errf, nullptr, nullptr, nullptr);
    return hits > 0 ? STREE_MATCH : STREE_NOMATCH;
}

// Compares element counts with the ranges at indices 1 to nelements. A range with both ends
// negative marks an unlisted element. For example, with index 6 limited to 6..6 and index 1
// unlisted, a record counting 6 at both indices fails under FORMULA_EXACT but satisfies
// FORMULA_NEEDOTHER.
int matchFormula(SearchTree *node, FileInfo *fi, EnsP *epp, ControlP dataset, ErrorFuncP errf) {
    PropValue v{};
    int n = TSgetSearchTreeFileValue(node, fi, epp, dataset, &v, 1, errf);
    if (n == kFetchEof) return STREE_EOF;
    if (n == kFetchNull || n == kFetchUnspecified) return STREE_NOMATCH;
    if (n == kFetchError) return STREE_ERROR;
    const FormulaSearch &fs = node->fsearch;
    const int size = static_cast<int>(v.sv.size);
    // A stored vector may be shorter than the query's list; indices beyond it count as zero, so a
    // range starting at 0 still accepts them.
    auto count = [&](int e) { return e < size && v.sv.elements ? v.sv.elements[e] : 0; };
    bool pass = true, other = false;
    for (int e = 1; e <= fs.nelements && pass; ++e) {
        const LowHigh &r = fs.elrange[e];
        const int c = count(e);
        if (r.low < 0 && r.high < 0) {
            if (c) {
                if (fs.other == FORMULA_EXACT) pass = false;
                else other = true;
            }
        } else if (c < r.low || c > r.high) {
            pass = false;
        }
    }
    // Elements past the end of the query's list are unlisted too. The scan is skipped once another
    // element is known: that can only happen outside FORMULA_EXACT, where one is enough.
    if (pass && !other)
        for (int e = fs.nelements + 1; e < size; ++e)
            if (count(e)) {
                other = true;
                if (fs.other == FORMULA_EXACT) pass = false;
                break;
            }
    if (pass && fs.other == FORMULA_NEEDOTHER && !other) pass = false;
    TSreleaseSearchTreeValues(node, &v, n);
    return pass ? STREE_MATCH : STREE_NOMATCH;
}

// Asks with max 0, which fetches no values and yields only the state, 0 meaning that a value is
// there. An unspecified field counts as not null, so it matches STREE_NOTNULL and
// STREE_UNSPECIFIED but not STREE_ISNULL. A fetch error matches none of the four.
int matchPresence(SearchTree *node, FileInfo *fi, EnsP *epp, ControlP dataset, ErrorFuncP errf) {
    int n = TSgetSearchTreeFileValue(node, fi, epp, dataset, nullptr, 0, errf);
    if (n == kFetchEof) return STREE_EOF;
    switch (node->nodetype) {
    case STREE_ISNULL: return n == kFetchNull ? STREE_MATCH : STREE_NOMATCH;
    case STREE_NOTNULL: return n == 0 || n == kFetchUnspecified ? STREE_MATCH : STREE_NOMATCH;
    case STREE_SPECIFIED: return n == 0 ? STREE_MATCH : STREE_NOMATCH;
    default: return n == kFetchUnspecified ? STREE_MATCH : STREE_NOMATCH;
    }
}

// threshcmp of a logical node after one successor.
void takeThreshold(SearchTree *node, const SearchTree *suc, unsigned index) {
    // The first successor's result is taken as it is; a later one replaces it only when it lies
    // outside -1..1, so a plain ordering result does not hide a larger number. Successors giving
    // 1, 87 and 0 leave 87.
    if (index == 0 || suc->threshcmp < -1 || suc->threshcmp > 1) node->threshcmp = suc->threshcmp;
}

}  // namespace

extern "C" {

// Reserves n successor slots but leaves nsuc at 0; the caller fills sucs and raises nsuc, and the
// tree walks trust nsuc alone.
SearchTree *TSallocSearchTree(int n) {
    auto *node = static_cast<SearchTree *>(std::calloc(1, sizeof(SearchTree)));
    if (!node) return nullptr;
    if (n > 0) {
        node->sucs = static_cast<SearchTree **>(std::calloc(static_cast<size_t>(n), sizeof(SearchTree *)));
        if (!node->sucs) {
            std::free(node);
            return nullptr;
        }
        node->nsucalloc = static_cast<unsigned>(n);
    }
    // Zero from calloc would be a valid field index, so absence has to be set explicitly.
    node->propfield = -1;
    node->fieldidx = -1;
    node->op = OP_EQ;
    node->multiop = MULTI_ONE;
    node->pv = pv_null;
    return node;
}

SearchTree *TSgetSearchTreeRoot(SearchTree *node) {
    while (node && node->prev) node = node->prev;
    return node;
}

int TScountSearchTreeNodes(SearchTree *node) {
    if (!node) return 0;
    int n = 1;
    for (unsigned i = 0; i < node->nsuc; ++i) n += TScountSearchTreeNodes(node->sucs[i]);
    return n;
}

// Stored in every node because a fetch sees only its own node and passes this count to the field
// extraction.
void TSsetFieldCount(SearchTree *node, int n) {
    if (!node) return;
    node->fieldsused = n;
    for (unsigned i = 0; i < node->nsuc; ++i) TSsetFieldCount(node->sucs[i], n);
}

// The structure case must choose as matchStructure does, or the count would cover a field that is
// not read. An identity node keeps the same id after it turns into a property node. Zero means
// that the node reads no field.
unsigned int TSsearchTreeFieldId(const SearchTree *node) {
    if (!node) return 0;
    switch (node->nodetype) {
    case STREE_PROP:
    case STREE_ISNULL:
    case STREE_NOTNULL:
    case STREE_SPECIFIED:
    case STREE_UNSPECIFIED: return node->ps ? node->ps->pid : 0;
    case STREE_STRUCTURE:
        if (node->op == OP_EQ && !(node->cmpflags & CMP_LAZY))
            return (node->cmpflags & CMP_STEREO) ? E_HASHSY : E_HASHY;
        return E_SCREEN;
    case STREE_FORMULA: return E_ELEMENT_COUNT;
    default: return 0;
    }
}

// With a list, which must end in zero and have spare room, new ids are added and the tree stays
// unchanged. Without one, the distinct fields are counted and stored in every node: conditions on
// A, B and A again give 2.
int TScountSearchTreeFields(SearchTree *node, int *list) {
    if (!node) return 0;
    if (list) {
        int n = 0;
        while (list[n]) ++n;
        return countFields(node, list, n);
    }
    std::vector<int> own(static_cast<size_t>(TScountSearchTreeNodes(node)) + 10, 0);
    int n = 0;
    countFields(node, own.data(), n);
    TSsetFieldCount(node, n);
    return n;
}

SearchTree *TSfindField(SearchTree *node, unsigned int id) {
    if (!node) return nullptr;
    if (TSsearchTreeFieldId(node) == id) return node;
    for (unsigned i = 0; i < node->nsuc; ++i)
        if (SearchTree *hit = TSfindField(node->sucs[i], id)) return hit;
    return nullptr;
}

// Only the count grows; the id is not recorded, so call this once per id. Call it after
// TScheckSearchTreeStructure or a count without a list, since both set the count afresh from the
// tree alone.
void TSaddRetrievalField(SearchTree *root, unsigned int id) {
    if (!root || TSfindField(root, id)) return;
    TSsetFieldCount(root, root->fieldsused + 1);
}

int TScheckSearchTreeStructure(SearchTree *root) {
    if (!root) return 0;
    if (!root->prev) TScountSearchTreeFields(root, nullptr);
    // Logical nodes need at least one successor and other nodes must have none, so an AND without
    // successors fails, as does a property node with one.
    if (isLogical(root->nodetype) != (root->nsuc > 0)) return 0;
    for (unsigned i = 0; i < root->nsuc; ++i)
        if (!TScheckSearchTreeStructure(root->sucs[i])) return 0;
    return 1;
}

void TSfreeSearchTree(SearchTree *node) {
    if (!node) return;
    for (unsigned i = 0; i < node->nsuc; ++i) TSfreeSearchTree(node->sucs[i]);
    std::free(node->sucs);
    // A property node's value is its own, as is the copy of the query screen that a structure
    // node keeps; the hash of an identity search (a node turned into a property node) is a plain
    // number.
    if (node->nodetype == STREE_PROP && !node->ep && node->ps) TSfreePropValue(&node->pv, node->ps->pvtype, nullptr);
    else if (node->nodetype == STREE_STRUCTURE && node->pvowned && node->ps)
        TSfreePropValue(&node->pv, node->ps->pvtype, nullptr);
    std::free(node->fsearch.elrange);
    if (node->sspattern) TSfreeSSPattern(node->sspattern);
    // A query ensemble is destroyed only when the node is marked as its owner; otherwise it is
    // left to whoever supplied it.
    if (node->ep && node->ensislocal) TSdestroyEns(node->ep, nullptr);
    std::free(node);
}

// Returns the number of values, or one of the negative fetch codes. Values from a field belong to
// the caller and those from an ensemble stay the ensemble's, so hand them all to
// TSreleaseSearchTreeValues, which tells them apart.
int TSgetSearchTreeFileValue(SearchTree *node, FileInfo *fi, EnsP *epp, ControlP dataset, PropValue *values, int max,
                             ErrorFuncP errf) {
    if (!node || !node->ps) return kFetchError;
    if (fieldReadable(fi)) {
        // The lookup by name is repeated only when the file changes; a field that was not found is
        // remembered as well, as a negative index.
        if (node->fieldfile != fi) {
            node->fieldfile = fi;
            node->fieldidx = TSfindTbaseField(fi, node->ps->bio.name);
            if (node->fieldidx >= 0) node->fieldcmpflags = TSgetFieldComparisonFlags(fi, node->fieldidx);
        }
        if (node->fieldidx >= 0) {
            // With 3 records nknowpos is 4, so rc values 1 to 3 can be read and 4 is the end.
            if (fi->status.rc >= fi->nknowpos) return kFetchEof;  // known positions: records + 1
            int r = TSextractPropValue(fi, static_cast<long>(fi->status.rc), node->fieldidx, values, max, node->ps, 0,
                                       node->fieldsused, errf);
            if (r == kFetchError) destroySlot(epp);
            return r;
        }
    }
    if (!epp) return kFetchError;
    // The decoded record stays in the slot, so other nodes of the tree use it without reading
    // again.
    if (!*epp) {
        if (!fi) return kFetchError;
        int r = readRecord(fi, epp, dataset, errf);
        if (r != 1) return r;
    }
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (max == 0) return TSneedValidPS(node->ps, *epp, nullptr, &pac) ? 0 : kFetchNull;
    // Properties without a function of their own take their default value.
    if (!TSneedPS(node->ps, *epp, nullptr, PCF_NOFUNCDEFAULT, errf, &pac) || !pac.ctl) {
        // With a file the slot holds a record and can be dropped; without one the ensemble is the
        // caller's and must survive.
        if (fi) destroySlot(epp);
        return kFetchError;
    }
    if (node->ps->pattach == P_ENS) {
        values[0] = reinterpret_cast<ChemobjP>(*epp)->pval[pac.slot];
        return 1;
    }
    int n = 0;
    for (ChemobjP cp = pac.ctl->first; cp && n < max; cp = cp->next) values[n++] = cp->pval[pac.slot];
    return n;
}

int TSsearchTreeReadsFields(FileInfo *fi) { return fieldReadable(fi) ? 1 : 0; }

int TSsearchTreeFieldIndex(FileInfo *fi, PropStaticP ps) {
    return ps && fieldReadable(fi) ? TSfindTbaseField(fi, ps->bio.name) : -1;
}

// Reads a field by record number without a tree node, for callers that obtained the index from
// TSsearchTreeFieldIndex; the -1 given there for a missing field is rejected here.
int TSsearchTreeExtractField(FileInfo *fi, long recno, int field, PropValue *values, int max, PropStaticP ps, int keep,
                             ErrorFuncP errf) {
    if (!fieldReadable(fi) || field < 0) return kFetchError;
    return TSextractPropValue(fi, recno, field, values, max, ps, 0, keep, errf);
}

void TSreleaseSearchTreeValues(SearchTree *node, PropValue *values, int n) {
    // Only values extracted from a file's field are the caller's.
    if (!node || !node->ps || node->fieldidx < 0 || !fieldReadable(node->fieldfile)) return;
    for (int i = 0; i < n; ++i) TSfreePropValue(&values[i], node->ps->pvtype, nullptr);
}

// The operator is applied to each comparison and multiop combines the outcomes, stopping as soon
// as the answer is fixed. If 3, 5 and 8 are tested for being greater than 4, MULTI_ONE succeeds at
// 5, MULTI_ALL fails at 3, MULTI_NONE fails at 5, and MULTI_BOTH succeeds at 5, having seen a
// failure and a match.
int TSmatchSearchTreeValue(SearchTree *node, PropValue *values, int n) {
    const unsigned flags = static_cast<unsigned>(node->cmpflags | node->fieldcmpflags);
    int matched = 0, failed = 0;
    for (int i = 0; i < n; ++i) {
        int c = TScomparePropValues(&values[i], &node->pv, node->ps->pvtype, flags, nullptr);
        bool ok = holds(node->op, c, node->threshold);
        if (ok) {
            node->threshcmp = c;
            ++matched;
        } else {
            ++failed;
        }
        switch (node->multiop) {
        case MULTI_ONE:
            if (ok) return 1;
            break;
        case MULTI_ALL:
            if (!ok) return 0;
            break;
        case MULTI_NONE:
            if (ok) return 0;
            break;
        case MULTI_BOTH:
            if (matched && failed) return 1;
            break;
        }
    }
    // Reached when no value settled the matter. With no values at all, MULTI_ALL and MULTI_NONE
    // therefore match, while MULTI_ONE and MULTI_BOTH do not.
    return node->multiop == MULTI_ALL || node->multiop == MULTI_NONE;
}

int TSmatchSearchTree(SearchTree *node, FileInfo *fi, EnsP *epp, ControlP dataset, ErrorFuncP errf) {
    if (!node) return STREE_ERROR;
    if (!fi && (!epp || !*epp)) return STREE_ERROR;
    // Reset for each record, so that a parent does not pick up the comparison left by an earlier
    // one.
    node->threshcmp = 0;
    int r = STREE_ERROR;
    switch (node->nodetype) {
    case STREE_AND:
        r = STREE_MATCH;
        for (unsigned i = 0; i < node->nsuc; ++i) {
            int s = TSmatchSearchTree(node->sucs[i], fi, epp, dataset, errf);
            takeThreshold(node, node->sucs[i], i);
            // Passes on errors and the end of the file as well as a plain mismatch. Later
            // successors are not evaluated, so a cheap condition placed first can spare decoding
            // the record.
            if (s != STREE_MATCH) return s;
        }
        break;
    case STREE_OR:
        r = STREE_NOMATCH;
        for (unsigned i = 0; i < node->nsuc; ++i) {
            int s = TSmatchSearchTree(node->sucs[i], fi, epp, dataset, errf);
            takeThreshold(node, node->sucs[i], i);
            if (s == STREE_MATCH) {
                r = STREE_MATCH;
                break;
            }
            if (s < 0) return s;
        }
        break;
    case STREE_NOT: {
        int s = node->nsuc ? TSmatchSearchTree(node->sucs[0], fi, epp, dataset, errf) : STREE_ERROR;
        if (s == STREE_MATCH) return STREE_NOMATCH;
        // Only a definite mismatch is inverted; an error or the end of the file must not turn into
        // a match.
        if (s != STREE_NOMATCH) return s;
        r = STREE_MATCH;
        break;
    }
    case STREE_XOR: {
        // Each match flips the parity, so an odd number of matches is a match: three of three
        // match, two of three do not. No successor can be skipped, as each can change the result.
        int parity = 0;
        for (unsigned i = 0; i < node->nsuc; ++i) {
            int s = TSmatchSearchTree(node->sucs[i], fi, epp, dataset, errf);
            takeThreshold(node, node->sucs[i], i);
            if (s == STREE_EOF) return s;
            if (s == STREE_MATCH) parity ^= 1;
        }
        r = parity ? STREE_MATCH : STREE_NOMATCH;
        break;
    }
    case STREE_PROP: r = matchProp(node, fi, epp, dataset, errf); break;
    case STREE_STRUCTURE: r = matchStructure(node, fi, epp, dataset, errf); break;
    case STREE_FORMULA: r = matchFormula(node, fi, epp, dataset, errf); break;
    case STREE_ISNULL:
    case STREE_NOTNULL:
    case STREE_SPECIFIED:
    case STREE_UNSPECIFIED: r = matchPresence(node, fi, epp, dataset, errf); break;
    case STREE_RECORD:
        // Without a file there is no record number: an ensemble never matches a record condition.
        r = fi && holds(node->op, currentRecord(fi, epp), node->pv.l) ? STREE_MATCH : STREE_NOMATCH;
        break;
    // Touches neither the file nor the slot, so this node never reports the end of the file.
    case STREE_ALL: r = STREE_MATCH; break;
    default: return STREE_ERROR;
    }
    // The early returns above all carry something other than a match, so the counter misses none.
    if (r == STREE_MATCH) ++node->matchcnt;
    return r;
}

}  // extern "C"
