/* The element table: per-element facts, one record per element H (1) to Lr (103), entry Z-1
 * holding element Z, followed by an end record whose fields are zero or null. */
#ifndef KVOR_TSELEMENT_H
#define KVOR_TSELEMENT_H

#include "objects/tserror.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ElementData {
    const char *symbol;
    int oz;              /* atomic number */
    int group;
    int row;
    int shelle;          /* valence-shell electrons */
    int ismetal;
    double wght;
    double vdw;
    double covrad;
    const char *defcolor;
    const char *stdvalences;
    int cmsindex;
    int alpha;           /* place in formula order, filled at start-up */
} ElementData, *ElementDataP;

extern ElementData eldata[];
/* Capacities of the subshells 1s, 2s, 2p, 3s, 3p, 4s, 3d, 4p, 5s, 4d, 5p, 6s, 4f, 5d, 6p. */
extern int shellelectrons[15];

/* The record of element z, or null outside 1..103 (files and scripts may carry any number). */
const ElementData *TSelementRecord(int z);

/* Atom types (values of A_TYPE). */
#ifndef ATYPE_UNDEF
#define ATYPE_UNDEF 0
#endif
#ifndef ATYPE_EPAIR
#define ATYPE_EPAIR 4
#endif
#ifndef ATYPE_3DPOINT
#define ATYPE_3DPOINT 8
#endif
#ifndef ATYPE_DELOCANCHOR
#define ATYPE_DELOCANCHOR 32
#endif
#ifndef ATYPE_POLYMER
#define ATYPE_POLYMER 64
#endif
#ifndef ATYPE_ANNOTATION
#define ATYPE_ANNOTATION 128
#endif

/* Query classes of search atoms (the field "type" of A_SEARCHINFO). */
typedef enum {
    A_IGNORE = 0,
    A_ANY = 1,
    A_LIST = 2,
    A_HETERO = 3,
    A_HALOGEN = 4,
    A_NOTH = 5,
    A_NOTC = 6,
    A_NOTCH = 7,
    A_METAL = 8,
    A_PULL1 = 9,
    A_PULL2 = 10
} AtomSearchType;

struct PropAccess;
struct kvor_atom;
struct kvor_ens;

/* Computation function of the element-table atom properties (A_SHELLELECTRONS, A_IUPAC_GROUP,
 * A_PSE_ROW, A_VDW_RADIUS, A_COVALENCY_RADIUS, A_WEIGHT). 1, or 0 on failure. */
int TSgetTableProp(struct PropAccess *pac);

/* 1 when text is an element symbol or an atomic number (with query set, also a query symbol);
 * the optional outputs get the atom type, the element or query class and the isotope. 0 otherwise. */
int TSdecodeAtomSymbol(const char *text, int query, int *type, int *elclass, int *isotope, ErrorFuncP errf);
/* Fills the atom's A_SEARCHINFO (access record searchpac) from a list of element symbols such as
 * "[C,N,!O]"; 1, or 0 when a token is no element. */
int TSdecodeSearchList(const char *text, struct kvor_atom *ap, struct PropAccess *searchpac, ErrorFuncP errf);
/* Merge functions of the label, 2D and 3D coordinate properties: dst on the receiving ensemble,
 * src on the ensemble merged into it; only src's values change. 1, or 0 on failure. */
int merge_label(struct PropAccess *dst, struct PropAccess *src);
int merge_2dcoord(struct PropAccess *dst, struct PropAccess *src);
int TSmerge3Dcoords(struct PropAccess *dst, struct PropAccess *src);
/* Compares two doubles with a tolerance of 1e-7 (-1, 0, 1); NaN sorts after every number. */
int TSqsortCompareDouble(const void *a, const void *b);
/* Reconciles a stored E_CHARGE with the atoms by moving free electrons of radical atoms;
 * restore: the slot keeps the stored value. 1 when the totals agree, else 0. */
int TSdistributeEnsCharge(struct kvor_ens *ep, ErrorFuncP errf, int restore);

#ifdef __cplusplus
}
#endif

#endif
