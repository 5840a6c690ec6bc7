/* The routines of the 2D layout engine. The entry drct_ and the callbacks it uses from the core are
 * declared in chem/tslayout.h; these are the engine's own phases, under the same calling
 * convention (every argument by reference, arrays indexed from 1, neighbour tables column-major
 * with a leading dimension of 300). */
#ifndef KVOR_DEPICT_H
#define KVOR_DEPICT_H

#include <stdint.h>

#include "chem/tslayout.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Set to 1 when ring perception or ring-system drawing runs out of room; informational only. */
extern int lfatal_;
/* The table of preferred orientations: 251 bucket heads, one unused word, then entries of four
 * words (code, mirror flag, rotation in degrees, next entry of the bucket). */
typedef struct SmHash {
    int32_t w[1252];
} SmHash;
extern const SmHash smhash_;

/* ---- Ring perception ---- */

void drstup_(const int *n, const int *nbr, const int *nnbr, int *rstore, int *nring, int *rstarts, int *nsys,
             int *sysnum, int *rdeg, int *rbnbr, int *rrank, int *syscode, int *ringsys, int *excess, int *grank);
void rdcy_(const int *n, const int *nbr, const int *nnbr, int *nring, int *rstarts, int *rstore);
void stcrg_(const int *n, const int *table, const int *counts, int *parent, int *nclos, int *first, int *second);
void delbnd_(const int *nclos, const int *first, const int *second, int *table, int *counts);
void findph_(const int *table, const int *counts, const int *a, const int *b, const int *pathlim,
             const int *candlim, const int *storelim, int *next, int *ncand, int *starts, int *store);
void reduc_(const int *n, const int *ncand, const int *cstarts, const int *store, int *nring, int *rstarts);

/* ---- Ring-system drawing ---- */

void drsm_(const int *nsys, int *excess, const int *nring, int *ringsys, int *rstore, const int *rstarts,
           const int *rrank, const int *n, const int *grank, const int *rdeg, float *x, float *y, float *dir,
           const int *rbnbr);
void rgstsr_(int *rstore, int *mask, const int *nr, int *done, const int *sysstarts, const int *codes, int *attto,
             int *rstart, int *shared1, int *shared2, int *count, const int *n, const int *startring,
             const int *excl1, const int *excl2);
void drst_(const int *count, const int *rstart, const int *attto, const int *shared1, const int *shared2,
           int *rstore, const int *rrank, const int *grank, float *x, float *y, float *dir);
void bicycl_(const int *pstore, const int *p1, const int *p2, const int *p3, const float *bdln, float *x, float *y,
             float *dir);
void bicyc2_(const int *pstore, const int *p1, const int *p2, const int *p3, const float *bdln, float *x, float *y,
             float *dir);
void dbbbso_(const int *count, const int *keys, int *perm);

/* ---- Growth and overlap repair ---- */

void dbsort_(int *keys, int *companions, const int *count);
void modify_(const int *nbr, const int *nnbr, const int *n, const int *bstereo, const int *fixed,
             const int *anchor, const int *rbnbr, const int *rdeg, float *x, float *y);

/* ---- Cage ring systems ---- */

int findrn_(const int *rdeg, const int *rbnbr, const int *p, const int *q, const float *x);
void stat_(const int *nring, const int *rstarts, const int *rstore, const int *ringsys, const int *s,
           const int *n, const int *rrank, int *atom, int *count);
void cnml_(const int *n, const int *nnbr, const int *nbr, int *count, int *label);

#ifdef __cplusplus
}
#endif

#endif
