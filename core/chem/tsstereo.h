/* Stereochemistry: label descriptors from drawings, 3D coordinates and named descriptors, the
 * wedge bits that render them, possible stereo centres, the ranking trees of substituents, and
 * the named descriptors R/S, E/Z, D/L and cis/trans.
 *
 * The primary representation is the label descriptor (A_LABSTEREO, B_LABSTEREO: +1 P, -1 M,
 * 0 none), relative to the ligands' label numbers; every other descriptor is converted to and
 * from it through the parity of the permutation that sorts the ligand labels into descending
 * order, a missing fourth ligand (implicit hydrogen or lone pair) counting as label
 * STEREO_NOLABEL. */
#ifndef KVOR_TSSTEREO_H
#define KVOR_TSSTEREO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct PropAccess;
struct kvor_atom;
struct kvor_bond;

/* Values of A_POSS_STEREO and B_POSS_STEREO. */
typedef enum {
    STEREO_NO = 0,       /* not a centre */
    STEREO_MAYBE = 1,    /* candidate, not yet decided */
    STEREO_CHECKNO = 2,  /* decided: not a centre */
    STEREO_CHECKYES = 3, /* a stereo centre */
    STEREO_RINGCT = 4    /* ring atom with a relative (cis/trans) configuration */
} StereoPoss;

#define STEREO_NOLABEL  2147483647 /* label of an implicit hydrogen or electron pair */
#define STEREO_MAXLIG   50         /* ligands registered per centre (per double-bond end) */
#define STEREO_MAXSUC   50         /* branches of a ranking-tree node */
#define STEREO_MAXLEVEL 7          /* spheres of a ranking tree */

/* B_FLAGS display bits read and written here, and the A_FLAGS bit of a Fischer centre. */
#define BFLAG_DOTTED    0x2u
#define BFLAG_DASHED    0x4u
#define BFLAG_LOWWEDGE  0x20u
#define BFLAG_HIGHWEDGE 0x40u
#define BFLAG_WAVY      0x4000u
#define BFLAG_WEDGEMASK 102u /* dotted, dashed, lowwedge, highwedge */
#define AFLAG_FISCHER   0x400u

/* Signature bits of a ranking-tree node. */
#define STEREOSIG_REAL      0x100u   /* first node of its bond; duplicates lack it */
#define STEREOSIG_AROMATIC  0x200u   /* reached through an aromatic ring bond */
#define STEREOSIG_RSMASK    0xC00u   /* R/S of the atom plus 2 (descriptor mode) */
#define STEREOSIG_EZMASK    0x3000u  /* E/Z of the bond plus 2 (descriptor mode) */
#define STEREOSIG_POSSBOND  0x4000u  /* reached through a possible stereo bond */
#define STEREOSIG_POSSATOM  0x8000u  /* a possible stereo atom */

/* One ligand of a centre under evaluation. For a 2D drawing z is 0, +1 toward the viewer or
 * -1 away; atom is null for an electron pair or implicit hydrogen. */
typedef struct StereoLigand {
    double x, y, z;
    int label;
    struct kvor_atom *atom;
} StereoLigand;

/* A node of a ranking tree; the root hangs in its atom's scratch field while the tree exists.
 * The branches of a node are made when it is expanded, sorted by decreasing rank. */
typedef struct stereo {
    uint32_t sig;                 /* rank signature (STEREOSIG_ bits, element, isotope) */
    struct kvor_atom *atom;       /* the atom the node stands for (null: an implicit hydrogen) */
    int level;                    /* sphere (root 0) */
    int nsuc;                     /* number of branches (at most STEREO_MAXSUC) */
    struct stereo **sucs;         /* the branches */
    unsigned char *added;         /* per branch: its subtree grew in the last expansion */
    unsigned char *newatoms;      /* per branch: atoms not seen before were reached so far */
    struct stereo *prev;          /* the parent (null at the root) */
} Stereo, *StereoP;

/* The inputs of tree growth, gathered once: access records of A_ELEMENT, A_TYPE, B_TYPE,
 * B_ORDER, A_POSS_STEREO, B_POSS_STEREO, B_ARORING_COUNT, and, when valid, A_ISOTOPE,
 * A_CIPSTEREO and B_CIPSTEREO; mode 1 puts the R/S and E/Z descriptors into the signatures.
 * With A_HYDROGENS_NEEDED an atom's implicit hydrogens become branches as explicit ones would
 * (nodes without atom). */
typedef struct StereoTreeInput {
    struct PropAccess *element, *atype, *btype, *border, *aposs, *bposs, *aroring;
    struct PropAccess *isotope, *acip, *bcip; /* null when not valid */
    int mode;
    struct PropAccess *hydrogens;              /* null: hydrogens are explicit atoms only */
} StereoTreeInput;

/* ---- Label descriptors and wedges ---- */
int get_labstereo(struct PropAccess *pac);
int get_bflags(struct PropAccess *pac);
int TSgetWedgeBondFlags(struct PropAccess *pac);
int TSregisterLigand(StereoLigand *ligands, int *count, struct kvor_atom *centre, struct kvor_atom *ligand,
                     struct kvor_bond *bond, struct PropAccess *coordpac, struct PropAccess *labelpac,
                     struct PropAccess *flagspac, int fischer, int *defined);
int TSregisterElectronPair(StereoLigand *ligands, int *count, struct kvor_atom *centre, struct PropAccess *coordpac,
                           struct PropAccess *btypepac);
int TSregisterDoubleBondElectronPair(StereoLigand *ligands, int *count, struct kvor_atom *end,
                                     struct PropAccess *coordpac, struct PropAccess *btypepac);
int TScompareLigands(const void *a, const void *b);
int TStetraederHandedness(StereoLigand *ligands, int count);
int TSisLowHighView(struct PropAccess *labelpac, struct kvor_atom *atom, struct kvor_bond *bond);
int TSatomsOnSameSideOfBondSketch(struct kvor_atom *a, struct kvor_atom *b, struct kvor_atom *c,
                                  struct kvor_atom *d, struct PropAccess *xypac);
int TSwedgeRating(struct kvor_atom *atom, struct kvor_bond *bond, struct PropAccess *atypepac,
                  struct PropAccess *elementpac, struct PropAccess *labstereopac, struct PropAccess *aringpac,
                  struct PropAccess *bringpac, struct PropAccess *btypepac, struct PropAccess *termdistpac,
                  struct PropAccess *ringsizepac);
int TSgetPMAtomFromCIP(struct kvor_atom *atom, int value);
int TSgetPMAtomFromDL(struct kvor_atom *atom, int value);
int TSgetPMBondFromCIP(struct kvor_bond *bond, int value);
int TSgetPMBondFromCT(struct kvor_bond *bond, int value);
int TScollectBondSubstLabelParity(int mode, struct kvor_atom *end1, struct kvor_atom *next1, struct kvor_atom *end2,
                                  struct kvor_atom *next2, struct PropAccess *labelpac, int *parity);
int TScarbonChainLength(struct kvor_atom *from, struct kvor_atom *start, struct PropAccess *btypepac,
                        struct PropAccess *elementpac);

/* ---- Possible centres and ranking trees ---- */
int get_aposs(struct PropAccess *pac);
int get_bposs(struct PropAccess *pac);
int TSgetPossibleStereoCenters(struct PropAccess *apac, struct PropAccess *bpac);
int TSweedPossStereoAtoms(struct PropAccess *apac);
int TSweedPossStereoBonds(struct PropAccess *bpac, struct PropAccess *apac);
int TSdecidePossibleAtomStero(struct kvor_atom *atom, struct PropAccess *apac, struct PropAccess *allenepac,
                              struct PropAccess *btypepac, struct PropAccess *borderpac);
int TSdecidePossibleBondStereo(struct kvor_bond *bond, struct PropAccess *bpac, struct PropAccess *allenepac,
                               struct PropAccess *btypepac, struct PropAccess *borderpac);
int TSbuildAtomStereoTree(struct kvor_atom *atom, int *equal, int *undecided, int mode);
int TSbuildBondStereoTree(struct kvor_atom *a1, struct kvor_atom *x1, struct kvor_atom *a2, struct kvor_atom *x2,
                          int *r1, int *r2, int mode);
int TSgrowAtomSphere(struct kvor_atom *atom, int tagbit, int level, struct kvor_atom *excluded, int mode);
int TSgrowStereoSphere(Stereo *node, struct kvor_atom *excluded, int tagbit, int level, int *newcount,
                       const StereoTreeInput *in);
int TScompareStereoTree(const Stereo *t1, const Stereo *t2, int stop, int ignore);
void TSsortStereoTree(Stereo *node);
void TSdestroyStereoTree(Stereo *node);

/* ---- Named descriptors ---- */
int get_cipstereo(struct PropAccess *pac);
int get_dlstereo(struct PropAccess *pac);
int get_stereo(struct PropAccess *pac);
int TSgetCIPAtomFromLab(struct kvor_atom *atom, int labdesc, int mode);
int TSgetCIPBondFromLab(struct kvor_bond *bond, int labdesc, int mode);
int TSgetDLAtomFromLab(struct kvor_atom *atom, int labdesc);
int TSgetCTBondFromLab(struct kvor_bond *bond, int labdesc);

#ifdef __cplusplus
}
#endif

#endif
