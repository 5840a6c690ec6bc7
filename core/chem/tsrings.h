/* Rings and aromaticity: the ring list (smallest set of smallest rings, extended and envelope
 * rings), the ring and aromaticity properties, the Kekule resolution of aromatic bonds and the
 * normalisers that run after a structure has been read. */
#ifndef KVOR_TSRINGS_H
#define KVOR_TSRINGS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Connects ring perception with the code that depends on its result: TSbuildRings takes an
   ensemble and yields the ring list, and the envelope, comparison and aromaticity routines then
   work on the kvor_ring records. Property values are reached through PropAccess records that the
   caller passes in, so most helpers take one record for each property they touch. Entry points
   that work on a whole ensemble take an ErrorFunc for reporting, while many of the inner helpers
   have none and can answer only through their return value. The structs stay incomplete here, so
   including code can hold pointers to them but cannot look inside. */
struct kvor_ens;
struct kvor_atom;
struct kvor_bond;
struct kvor_ring;
struct ErrorFunc;
struct PropAccess;
struct TreeControl;

/* Which ring sets are added after the SSSR (globcontrol.ringset). */
typedef enum {
    /* The numbering differs from the R_TYPE bits below: RINGSET_K is 2 but RING_K is 4, so a ring
       set value must not be passed where a ring type bit is expected. */
    RINGSET_SSSR = 0,
    RINGSET_ESSSR = 1,
    RINGSET_K = 2,
    RINGSET_FULL = 3
} RingSet;

/* Bits of R_TYPE. */
typedef enum {
    /* One ring can carry several of these bits, so test with a mask. A ring marked RING_SSSR and
       RING_ENVELOPE holds 1 + 8 = 9, and comparing that with RING_SSSR for equality would miss it. */
    RING_SSSR = 1,
    RING_TRIPLE = 2,
    RING_K = 4,
    RING_ENVELOPE = 8
} RingType;

/* Results of TScompareRings. */
typedef enum {
    /* Equality is the highest value, not zero, so the result cannot serve as a qsort comparison,
       and a plain truth test also accepts RCMP_SPIRO and RCMP_DIFF. */
    RCMP_NCA = 0,
    RCMP_SPIRO = 1,
    RCMP_DIFF = 2,
    RCMP_ENV = 3,
    RCMP_EQU = 4
} RingCmp;

/* Values of R_AROMATIC. */
typedef enum {
    /* Being -1, this value is true in a condition; compare with RING_AROMATIC explicitly to leave
       antiaromatic rings out. */
    RING_ANTIAROMATIC = -1,
    RING_NORMAL = 0,
    RING_AROMATIC = 1
} AroType;

/* Bits of B_FLAGS that tell on which side the second line of a ring double bond is drawn. */
#define BFLAG_RIGHT 2048
/* This and BFLAG_RIGHT are separate bits of a shared word. Clear both with the mask 2048 + 4096 =
   6144 before setting a side, which leaves the other B_FLAGS bits, such as the search highlight,
   untouched. */
#define BFLAG_LEFT  4096

/* ---- Ring perception ---- */

int TSbuildRings(struct kvor_ens *ep, struct ErrorFunc *errf);
/* Reports (a warning) when the ring list of the ensemble lacks a ring over the size limit; 0. */
int TSreportIncompleteRings(struct kvor_ens *ep, struct ErrorFunc *errf);
int TSfindPrimaryRing(struct kvor_atom *ap, struct TreeControl *tc);
int TScheckPrimaryRingPath(struct kvor_atom *ap, struct PropAccess *peripac);
/* The search state travels in the arguments (best, previous, depth, side). Neither path nor
   sidepath comes with a capacity, so the caller must size them for the deepest search. */
struct kvor_atom *TSfindRingRoot(struct kvor_atom *p, struct kvor_atom *q, struct kvor_bond *closing,
                                 struct kvor_atom *best, struct kvor_atom *previous, int depth,
                                 struct kvor_atom *t1, struct kvor_atom *t2, struct kvor_atom **path,
                                 int *sidepath, int side);
int TSnormalizeRingAtoms(struct kvor_ring *rp);
void TSinvertRing(struct kvor_ring *rp);
int TScompareRings(int n1, struct kvor_atom **atoms1, int n2, struct kvor_atom **atoms2, int cyclic);
int TSaddESSSRRings(struct kvor_ens *ep, struct PropAccess *btypepac, struct PropAccess *rtypepac, int bit,
                    struct ErrorFunc *errf);
struct kvor_ring *TSaddAtomTripleRing(struct kvor_atom *x, struct kvor_atom *a, struct kvor_atom *y,
                                      struct kvor_bond *bxa, struct kvor_bond *bay,
                                      struct PropAccess *btypepac, int bit, struct ErrorFunc *errf);
/* The path array is supplied by the caller without a capacity; its size has to fit maxdepth. Up to
   two bonds and two atoms can be excluded from the search. */
int TSfindShortestPath(struct kvor_atom *start, struct kvor_atom *goal, struct PropAccess *btypepac,
                       unsigned int mask, int requiredbit, struct kvor_bond *exclb1, struct kvor_bond *exclb2,
                       struct kvor_atom *excla1, struct kvor_atom *excla2, int maxdepth,
                       struct kvor_atom **path);
int TScheckAtomRingNeighborhood2(struct kvor_ring *rp, struct kvor_atom *a1, struct kvor_atom *a2);
int TScheckAtomRingNeighborhood3(struct kvor_ring *rp, struct kvor_atom *a1, struct kvor_atom *a2,
                                 struct kvor_atom *a3);
/* Takes the ensemble and hands back a ring, whereas the two checks above answer with an int about
   one given ring. */
struct kvor_ring *TScheckAllAtomRingNeighborhoods3(struct kvor_ens *ep, struct kvor_atom *a1,
                                                   struct kvor_atom *a2, struct kvor_atom *a3);
int TSaddEnvelopeRings(struct kvor_ens *ep, struct kvor_ring *start, int level, struct PropAccess *rtypepac,
                       struct ErrorFunc *errf);
struct kvor_ring *TSaddSingleEnvelopeRing(struct kvor_ring *r1, struct kvor_ring *r2, struct ErrorFunc *errf,
                                          struct PropAccess *rtypepac);
int TScheckRing(struct kvor_ring *rp, struct PropAccess *btypepac, struct kvor_atom *root,
                struct kvor_atom *t1, struct kvor_atom *t2);

/* ---- Ring and aromaticity properties ---- */

int get_rprops(struct PropAccess *pac);
int TSfindAromaticRings(struct kvor_ens *ep, struct ErrorFunc *errf, struct PropAccess *aropac);
int TSringIsFlatLikeAromat(struct kvor_ring *rp, struct PropAccess *xyzpac, double tol5, double tol6);
/* This prototype and the next also stand in tshashcode.h, as TSbuildRings does in tsperception.h;
   a changed signature must be changed in both places, or sources including both headers no longer
   compile. */
int get_picenter(struct PropAccess *pac);
int get_inamide(struct PropAccess *pac);

/* ---- Aromatic bond-order resolution ---- */

int TSresolveArobonds(struct PropAccess *flagpac, int zap, int maxlevel);
int TSresolveAro2(struct kvor_bond *bp, int level, int order, struct PropAccess *btypepac,
                  struct PropAccess *flagpac, struct PropAccess *orderpac, struct PropAccess *freelpac,
                  struct PropAccess *elempac);
/* Returns nothing, so a caller cannot learn from it whether any bond was changed. */
void TSresetUnsolvedToSingle(struct PropAccess *flagpac, struct PropAccess *orderpac,
                             struct PropAccess *freelpac);
int atom_has_db(struct kvor_atom *ap, struct PropAccess *btypepac, struct PropAccess *orderpac);
int atom_is_quart_n(struct kvor_atom *ap, struct PropAccess *elempac, struct PropAccess *btypepac,
                    struct PropAccess *orderpac);
int TSredoArobonds(struct kvor_ens *ep, struct ErrorFunc *errf);

/* ---- Post-read normalisation ---- */

int TSsetBondsComplex(struct kvor_ens *ep, struct ErrorFunc *errf, struct PropAccess *flagpac);
int TSterminalLinkShift(struct kvor_ens *ep, struct ErrorFunc *errf);
int TSresolveFirstPeriodMultiDb(struct kvor_ens *ep, struct ErrorFunc *errf);
int TScombineCharges(struct kvor_ens *ep, struct ErrorFunc *errf);
int TSbalanceCharges(struct kvor_ens *ep, struct ErrorFunc *errf);
int TScorrectNitrate(struct kvor_ens *ep, struct ErrorFunc *errf);
int TSketonize(struct kvor_ens *ep, struct ErrorFunc *errf);
int TSresolveChainSP2Atoms(struct PropAccess *markerpac, struct PropAccess *flagpac);
int TSputDoubleBondsInside(struct kvor_ens *ep, int force, struct ErrorFunc *errf);

#ifdef __cplusplus
}
#endif

#endif
