/* Query trees: search conditions over the properties and the structure of a record or an
 * ensemble, made from their text form and matched record by record. */
#ifndef KVOR_TSQUERY_H
#define KVOR_TSQUERY_H

#include "objects/tserror.h"
#include "objects/tsobjects.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Tcl_Interp;
struct FileInfo;
struct searchtree;
typedef struct searchtree SearchTree;

/* Outcomes of a match. */
#define STREE_EOF (-2)
#define STREE_ERROR (-1)
#define STREE_NOMATCH 0
#define STREE_MATCH 1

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

/* The tree of a query expression (a Tcl list), appended to parent as its next successor when one
 * is given; the root, or null with the message in the interpreter. */
SearchTree *TSdecodeSearchTree(struct Tcl_Interp *interp, const char *text, SearchTree *parent);
/* 1 when every logical node has successors and no other node has any, else 0. */
int TScheckSearchTreeStructure(SearchTree *root);
/* STREE_MATCH, STREE_NOMATCH, STREE_ERROR or STREE_EOF for the current record of the file, or, with
 * no file, for the ensemble in *epp. */
int TSmatchSearchTree(SearchTree *node, struct FileInfo *fi, EnsP *epp, ControlP dataset, ErrorFuncP errf);
/* Frees the node with its successors and what it owns. */
void TSfreeSearchTree(SearchTree *node);

#ifdef __cplusplus
}
#endif

#endif
