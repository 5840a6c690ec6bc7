/* 2D drawing coordinates: the layout records, the entry points of the A_XY computation, the
 * drawing helpers around it, the 2D layout engine's entry drct_ (in libdepict) and the small
 * routines that the engine calls back by name.
 *
 * Engine calling convention: every argument by reference; arrays indexed from 1 in the comments
 * (element k of an array is p[k - 1]); neighbour tables stored column by column with a leading
 * dimension of 300, so that entry (i, k) lies at p[(i - 1) + 300 * (k - 1)]; single-precision
 * coordinates, angles in radians counter-clockwise from the x axis. */
#ifndef KVOR_TSLAYOUT_H
#define KVOR_TSLAYOUT_H

#include "objects/tserror.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kvor_ens;
struct kvor_atom;
struct kvor_bond;
struct PropAccess;

/* Capacities of one engine call: atoms, neighbours per atom, ring store and ring starts. */
#define LAYOUT_MAXATOMS 300
#define LAYOUT_MAXNBR 6
#define LAYOUT_RINGSTORE 4200
#define LAYOUT_RINGSTARTS 420
/* The marker of an atom without coordinates inside the engine. */
#define LAYOUT_UNPLACED (-100000.0f)

/* One neighbour entry of a layout record. */
typedef struct LayoutNeighbour {
    struct kvor_atom *atom; /* the neighbour atom */
    int record;             /* its record number, 1-based */
    int order;              /* B_ORDER of the bond */
    int stereo;             /* B_LABSTEREO of the bond, 0 when not known */
} LayoutNeighbour;

/* One drawn atom. count is the number of qualifying neighbours; only the first six are stored,
 * and a record with more than six is refused by TScoord. */
typedef struct LayoutRecord {
    struct kvor_atom *atom;
    int count;
    LayoutNeighbour nbr[LAYOUT_MAXNBR];
    double x, y;
    double angle; /* the engine's direction angle of the atom */
    int fixed;    /* 0 free; 6 zig-zag chain atom; 3 set by TScoord */
    int fragment; /* 0 before TScoord numbers the fragments */
} LayoutRecord;

/* A ligand seen from an atom, as TScollectLigands lists them. */
typedef struct LayoutLigand {
    double angle;            /* angle of the ligand bond relative to the reference bond, [0, 2pi) */
    struct kvor_atom *atom;  /* the ligand */
    struct kvor_bond *bond;  /* the bond to it */
    int core;                /* the ligand carries the A_FLAGS bit core */
    int hydrogen;            /* the ligand is a hydrogen */
} LayoutLigand;

/* ---- A_XY and its helpers ---- */

/* Computation function of A_XY; 1 on success. */
int get_2dcoord(struct PropAccess *pac);
/* Lays out n records fragment by fragment (the access records are not read, except the error sink
 * of the first); 1, or 0 with an error when the records break the engine's limits or a fragment
 * cannot be laid out. */
int TScoord(int n, struct PropAccess *elpac, struct PropAccess *labelpac, LayoutRecord *records);
/* Level-by-level tree layout of all atoms (the fallback of get_2dcoord). */
int TStreeCoordinates(struct PropAccess *pac);
/* Places atoms without A_XY next to placed neighbours; 1, or 0 when a property fails. */
int TSaddMissing2DCoordinates(struct kvor_ens *ep, ErrorFuncP errf);
/* Places unplaced delocalisation anchors at the mean of their placed neighbours. */
int TSplaceDelocMarkers(struct kvor_ens *ep, ErrorFuncP errf);
/* Zig-zag coordinates for the atoms whose A_FLAGS meet mask, from atom (the first such atom when
 * atom is null); directions go into the atoms' scratch fields as doubles. */
void TSgenerateZigZagCoordinates(struct kvor_atom *prev, struct kvor_atom *atom, struct PropAccess *pacXY,
                                 struct PropAccess *pacBtype, struct PropAccess *pacFlags, unsigned mask);
/* Turns and mirrors the drawing after the atom flags top, bottom, left and right; 1 when turned. */
int TSapplyPlotHints(struct PropAccess *pacXY);
void TSrotateEnsPlot(struct PropAccess *pacXY, double cx, double cy, double angle);
void TSflipEnsLeftRight(struct PropAccess *pacXY, double cx);
void TSflipEnsTopDown(struct PropAccess *pacXY, double cy);
/* Moves wedges of chain bonds to ligands and adds wedges on hydrogen bonds. */
int TSaddComplementaryHydrogenWedges(struct kvor_ens *ep, int hydrogensOnly, ErrorFuncP errf);
int TScollectLigands(struct kvor_atom *atom, struct kvor_bond *bond, struct PropAccess *pacBtype,
                     struct PropAccess *pacAtype, struct PropAccess *pacFlags, struct PropAccess *pacXY,
                     struct PropAccess *pacElement, int max, LayoutLigand *out);
void TStransferWedge(struct kvor_bond *from, struct kvor_bond *to, int invert, int clearFrom,
                     struct PropAccess *pacLabel, struct PropAccess *pacBflags);

/* ---- The engine (libdepict) ---- */

void drct_(const int *n, const int *nnbr, const int *nbr, const int *border, const int *bstereo, const int *fixed,
           float *x, float *y, float *dir, int *anchor, int *fail, int *rstore, int *rstarts);

/* ---- Routines the engine calls back ---- */

double energ_(const float *x, const float *y, const int *n);
double smen_(const float *x, const float *y, const int *n, const int *mask, const float *w);
void cmbm_(int *mask, const int *n);
void rotate_(int *list, const int *start);
void invert_(int *list, const int *start);
void dbinso_(int *a, int *b, const int *n, int *c, int *d);
int atincy_(const int *list, const int *start, const int *atom);
int bdonct_(const int *nnbr, const int *nbr, const int *i, const int *j);
void smtran_(float *x, float *y, const int *n, const int *group, const int *atom, const float *xnew,
             const float *ynew);
int bmat_(const int *list, const int *value);
void turn_(float *x, float *y, float *a, const int *group, const int *n, const int *atom, const float *delta);
int cw_(const int *list, const int *start, const int *p, const int *q);
void codecy_(const int *list, const int *start, int *code, const int *weight);
void stret_(const int *unused1, const int *unused2, const int *n, const int *i, const int *j, const float *x,
            const float *y, const int *mask, float *xo, float *yo);
void flip_(float *x, float *y, float *a, const int *group, const int *g, const int *n);
void bend_(const int *unused1, const int *unused2, const int *n, const int *atom, const int *mask, const float *x,
           const float *y, float *xo, float *yo, const float *factor);
void spiro_(const float *a0, const float *x0, const float *y0, const float *d, const int *n, float *xo, float *yo,
            float *ao);
void fuse_(const float *x1, const float *y1, const float *x2, const float *y2, const int *n, float *xo, float *yo,
           float *ao);
void trim_(const int *n, int *nbr, int *nnbr);
void slrgor_(int *list, const int *start, const int *atom, const int *rankA, const int *rankB);
void rank_(const int *nbr, const int *nnbr, const int *n, int *rank);
void branch_(const int *nbr, const int *nnbr, const int *n, const int *i, const int *j, int *mark);
void rotat_(const int *unused1, const int *unused2, const int *n, const int *i, const int *j, const float *x,
            const float *y, const int *mask, float *xo, float *yo);

/* The trace bit of the layout engine and its helpers. */
#define TRACE_LAYOUT 0x40000

#ifdef __cplusplus
}
#endif

#endif
