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

/* 1 when text is an element symbol or an atomic number (with query set, also a query symbol);
 * the optional outputs get the atom type, the element or query class and the isotope. 0 otherwise. */
int TSdecodeAtomSymbol(const char *text, int query, int *type, int *elclass, int *isotope, ErrorFuncP errf);

#ifdef __cplusplus
}
#endif

#endif
