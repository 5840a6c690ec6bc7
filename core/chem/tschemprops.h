/* The basic chemistry of the core: sigma, pi and group lists with the structure tests, drawing
 * annotations and colours, and the computation functions of the everyday atom, bond, molecule
 * and ensemble properties (counts, valences, charges, hydrogens, formulas, weights, extents). */
#ifndef KVOR_TSCHEMPROPS_H
#define KVOR_TSCHEMPROPS_H

#include <stddef.h>

#include "objects/tserror.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kvor_ens;
struct kvor_atom;
struct kvor_bond;
struct PropAccess;

/* ---- Sigma, pi and group lists; structure tests ---- */

/* A_FLAGS bits of the main chain: chain atoms and atoms bonded to them. */
#define AFLAG_CORE   0x200000u
#define AFLAG_LIGAND 0x400000u

/* Set-up functions of the sigma, pi and group lists (one sigma object per normal bond; pi
 * systems and groups are never perceived: their lists are emptied and marked built). 1 or 0. */
int TSbuildSigma(struct kvor_ens *ep, ErrorFuncP errf);
int TSbuildPi(struct kvor_ens *ep, ErrorFuncP errf);
int TSbuildGroups(struct kvor_ens *ep, ErrorFuncP errf);
/* Labels and molecule numbers of sigma systems, pi systems and groups. */
int get_sprops(struct PropAccess *pac);
int get_pprops(struct PropAccess *pac);
int get_gprops(struct PropAccess *pac);
/* Marks the main acyclic carbon chain (A_FLAGS core/ligand); the number of core atoms, 0 when
 * there is none or on failure. */
int TShasChain(struct kvor_ens *ep, ErrorFuncP errf);
/* Whether a chain may go on from atom cur to atom next past the labelled double bond dbl. */
int TScheckTransDoubleBond(struct kvor_atom *next, struct kvor_atom *cur, struct kvor_bond *dbl,
                           struct PropAccess *flagpac, struct PropAccess *labelpac, int descriptor,
                           struct PropAccess *typepac);
/* 1 when the atom and all its ligands are normal hydrogen atoms. */
int TShydrogenOnlyMol(struct kvor_atom *ap, struct PropAccess *typepac, struct PropAccess *elpac);
/* 1 when no normal atom of the ensemble is other than hydrogen (also for no atoms). */
int TShydrogenOnlyEns(struct PropAccess *typepac, struct PropAccess *elpac);

/* ---- Drawing annotations and colours ---- */

/* The atom's annotation (charge, radical, isotope, stereo descriptors, display flags, search
 * constraints) written into buffer of size bytes. Switches are 0 or nonzero; stereo is a mask
 * (1 R/S, 2 D/L, 4 M/P). Returns buffer, or null when a needed property fails or the text does
 * not fit (the buffer then holds the empty text). */
char *TSatomAnnotation(char *buffer, size_t size, struct kvor_atom *ap, int charge, int stereo, int radical,
                       int search, int isotope, int flags);
/* The bond's annotation (stereo mask 1 E/Z, 2 cis/trans, 4 M/P; search constraints) into buffer
 * of size bytes. Null when B_TYPE fails or the text does not fit. */
char *TSbondAnnotation(char *buffer, size_t size, struct kvor_bond *bp, int stereo);
/* The range of a count constraint bit set ("(L2-3)", "(L-4)", "(L5-)", "(L0)", "" for none) of
 * the object's value in the access record's slot, into buffer of size bytes. Null when it does
 * not fit. */
char *TSprintSearchBitRange(char *buffer, size_t size, int letter, struct PropAccess *pac, void *object);
/* Computation functions of A_COLOR, B_COLOR and A_COLIDX. */
int get_acolor(struct PropAccess *pac);
int get_bcolor(struct PropAccess *pac);
int get_acolidx(struct PropAccess *pac);

/* ---- Atom, bond and molecule properties ---- */

int get_aprops(struct PropAccess *pac);
int get_bprops(struct PropAccess *pac);
int get_mprops(struct PropAccess *pac);
int get_counts(struct PropAccess *pac);
int get_molw(struct PropAccess *pac);
int get_geo(struct PropAccess *pac);
int get_chrg(struct PropAccess *pac);
int get_freel(struct PropAccess *pac);
int get_aradical(struct PropAccess *pac);
int get_hnorm(struct PropAccess *pac);
int get_adisp(struct PropAccess *pac);
int get_bclass(struct PropAccess *pac);
int get_adist(struct PropAccess *pac);
int get_chrgstr(struct PropAccess *pac);
int get_bondstr(struct PropAccess *pac);
int get_name(struct PropAccess *pac);
int get_econ(struct PropAccess *pac);

/* One bond end of the atom-by-atom bond listing: the sequence numbers of the two atoms. */
typedef struct BondNumEntry {
    int first;
    int second;
    struct kvor_bond *bp;
} BondNumEntry;
/* Orders bond ends by first, then second sequence number (qsort comparison of BondNumEntry). */
int bondnum_cmp(const void *a, const void *b);

/* Readers of one named value of a computation-parameter text (a list of name-value pairs, names
 * compared without regard to case). found (may be null) is set to 1 when the name is there.
 * The string reader returns a heap copy (null for a null value, or the default's copy when the
 * name is missing). */
char *TSgetStringPropCompParameter(const char *text, const char *name, const char *defvalue, int *found);
int TSgetBooleanPropCompParameter(const char *text, const char *name, int defvalue, int *found);
long TSgetLongPropCompParameter(const char *text, const char *name, int *found);
double TSgetDoublePropCompParameter(const char *text, const char *name, int *found);

#ifdef __cplusplus
}
#endif

#endif
