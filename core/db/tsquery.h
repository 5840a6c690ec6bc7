/* Query trees: search conditions over the properties and the structure of a record or an
 * ensemble, made from their text form and matched record by record. */
#ifndef KVOR_TSQUERY_H
#define KVOR_TSQUERY_H

#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "props/tsprops.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Tcl_Interp;
struct FileInfo;

/* ---- Element-count conditions (formula queries and formula ranges) ---- */

#define FORMULA_EXACT 0
#define FORMULA_ALLOWOTHER 1
#define FORMULA_NEEDOTHER 2
#define FORMULA_OPENEND 32767

typedef struct LowHigh {
    int low;
    int high;
} LowHigh;

/* other: FORMULA_EXACT, FORMULA_ALLOWOTHER or FORMULA_NEEDOTHER; elrange[e] for element numbers
 * 1..nelements, -1/-1 for an element that the condition does not name. */
typedef struct FormulaSearch {
    int other;
    int nelements;
    int nelements_alloc;
    LowHigh *elrange;
} FormulaSearch;

/* ---- Query tree nodes ---- */

typedef enum {
    STREE_UNDEF = 0,
    STREE_AND = 1,
    STREE_OR = 2,
    STREE_NOT = 3,
    STREE_XOR = 4,
    STREE_PROP = 5,
    STREE_STRUCTURE = 6,
    STREE_FORMULA = 7,
    STREE_ISNULL = 8,
    STREE_NOTNULL = 9,
    STREE_SPECIFIED = 10,
    STREE_UNSPECIFIED = 11,
    STREE_RECORD = 12,
    STREE_ALL = 13
} SearchTreeNodeType;

/* Outcomes of a match (SearchTreeMatchResult). */
#define STREE_EOF (-2)
#define STREE_ERROR (-1)
#define STREE_NOMATCH 0
#define STREE_MATCH 1
typedef int SearchTreeMatchResult;

typedef enum { OP_LT = 0, OP_LE = 1, OP_EQ = 2, OP_GE = 3, OP_GT = 4, OP_NE = 5 } ComparisonMode;
typedef enum { MULTI_ONE = 0, MULTI_ALL = 1, MULTI_NONE = 2, MULTI_BOTH = 3 } MultiValueComparisonMode;

/* Comparison flags of the tbase field a node reads (the part of CMP_... a field can carry). */
#define STREE_FIELDCMP_MASK (CMP_NOCASE | CMP_CHOP | CMP_NOSPACE | CMP_NOMINUS)

/* One node. A tree is owned by its root; the query structure ep belongs to the node when
 * ensislocal is set. A structure node's query screen or hash in pv is not owned by the node. */
typedef struct searchtree {
    SearchTreeNodeType nodetype;
    unsigned int nsuc;
    PropStaticP ps;
    long propfield;
    PropFilterP filter;
    PropValue pv;
    EnsP ep;
    int ensislocal;
    FormulaSearch fsearch;
    unsigned long cmpflags;
    unsigned long fieldcmpflags;
    int fieldidx;
    struct FileInfo *fieldfile;
    ComparisonMode op;
    MultiValueComparisonMode multiop;
    int threshold;
    int threshcmp;
    int fieldsused;
    long matchcnt;
    struct searchtree *prev;
    struct searchtree **sucs;
    /* Room in sucs; a structure node whose query has no screen searches every record; pv holds
     * the node's own copy of the query screen; the substructure search's prepared form of ep
     * (owned). */
    unsigned int nsucalloc;
    int noscreen;
    int pvowned;
    struct SSPattern *sspattern;
} SearchTree;

/* What a search over ensembles or records reports (the dataset and molfile scans). */
typedef enum {
    SCAN_ENS = 0,
    SCAN_ENSLIST = 1,
    SCAN_REC = 2,
    SCAN_RECLIST = 3,
    SCAN_BIT = 4,
    SCAN_COUNT = 5,
    SCAN_DEL = 6,
    SCAN_PROP = 7,
    SCAN_PROPLIST = 8,
    SCAN_FILE = 9
} ScanMode;
#define TS_SCAN_MODES \
    "ens:enslist:rec,record:reclist,recordlist:bit,bitvector:count,cnt:delete,del:property,prop:proplist," \
    "propertylist:file,molfile"

/* ---- Building and inspecting trees ---- */

/* A zeroed node with room for n successors (propfield and fieldidx -1, op OP_EQ); null when
 * memory runs out. */
SearchTree *TSallocSearchTree(int n);
SearchTree *TSgetSearchTreeRoot(SearchTree *node);
int TScountSearchTreeNodes(SearchTree *node);
void TSsetFieldCount(SearchTree *node, int n);
/* The number of distinct field ids the subtree reads. list collects them (room for the node count
 * + 10 ids); with list null (call it on a root) the function makes its own and stores the count in
 * every node. */
int TScountSearchTreeFields(SearchTree *node, int *list);
/* The stored field (definition id) a node reads, or 0 for none. */
unsigned int TSsearchTreeFieldId(const SearchTree *node);
/* The first node in pre-order that reads field id, or null. */
SearchTree *TSfindField(SearchTree *node, unsigned int id);
/* A scan that also fetches field id for its output: one more cluster buffer stays loaded unless a
 * node reads that field already. */
void TSaddRetrievalField(SearchTree *root, unsigned int id);
/* Counts the fields (on a root); 1 when every logical node has successors and no other node has
 * any, else 0. */
int TScheckSearchTreeStructure(SearchTree *root);
/* Frees the node with its successors and what it owns. */
void TSfreeSearchTree(SearchTree *node);

/* ---- Decoding (the scripting layer) ---- */

/* The tree of a query expression (a Tcl list), appended to parent as its next successor when one
 * is given; the root, or null with the message in the interpreter. */
SearchTree *TSdecodeSearchTree(struct Tcl_Interp *interp, const char *text, SearchTree *parent);

/* ---- Matching ---- */

/* STREE_MATCH, STREE_NOMATCH, STREE_ERROR or STREE_EOF for the current record of the file, or, with
 * no file, for the ensemble in *epp. A record read for the match is left in *epp (appended to
 * dataset when one is given); the caller owns it. */
int TSmatchSearchTree(SearchTree *node, struct FileInfo *fi, EnsP *epp, ControlP dataset, ErrorFuncP errf);
/* Up to max values of the node's property for the current record: the number delivered (1 for an
 * ensemble property), 0 when max is 0 and a value is present, -1 error, -2 null, -3 unspecified,
 * -4 end of file. Values extracted from a file belong to the caller (TSreleaseSearchTreeValues);
 * values taken from an ensemble do not. */
int TSgetSearchTreeFileValue(SearchTree *node, struct FileInfo *fi, EnsP *epp, ControlP dataset, PropValue *values,
                             int max, ErrorFuncP errf);
/* Releases n values that TSgetSearchTreeFileValue extracted from a file for the node. */
void TSreleaseSearchTreeValues(SearchTree *node, PropValue *values, int n);
/* 1 when the fields of the file can be read in place (a structure-database file read directly
 * and the field access present), else 0. */
int TSsearchTreeReadsFields(struct FileInfo *fi);
/* The index of the file's field that stores ps, -1 when there is none or fields cannot be read. */
int TSsearchTreeFieldIndex(struct FileInfo *fi, PropStaticP ps);
/* Up to max values of field `field` of record recno (results as TSgetSearchTreeFileValue); the
 * caller frees them with TSfreePropValue. keep: cluster buffers that stay loaded. */
int TSsearchTreeExtractField(struct FileInfo *fi, long recno, int field, PropValue *values, int max, PropStaticP ps,
                             int keep, ErrorFuncP errf);
/* 1 when the n values satisfy the node's operator and multi-value mode, else 0. */
int TSmatchSearchTreeValue(SearchTree *node, PropValue *values, int n);

#ifdef __cplusplus
}
#endif

#endif
