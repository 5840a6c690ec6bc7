/* Structure perception services that the property system calls: bonds from coordinates and the
 * ring list; radical and charge resolution. */
#ifndef KVOR_TSPERCEPTION_H
#define KVOR_TSPERCEPTION_H

#ifdef __cplusplus
extern "C" {
#endif

struct kvor_ens;
struct kvor_atom;
struct ErrorFunc;
struct PropAccess;
struct PathControl;

/* Perceives the bonds of the ensemble from its coordinates and sets up the bond list; 1 on success. */
int TSgetConnectivity(struct kvor_ens *ep, int mode, struct ErrorFunc *errf);
/* Builds the ring list of the ensemble (setting R_TYPE among others); 1 on success. */
int TSbuildRings(struct kvor_ens *ep, struct ErrorFunc *errf);

/* ---- Bonds from coordinates ---- */

/* One atom taking part in bond perception: coordinates, covalent radius, element, the record. */
typedef struct ConnAtom {
    double x, y, z;
    double radius;
    int element;
    struct kvor_atom *ap;
} ConnAtom;

/* A close partner of the atom being processed: distance, index in the atom table, the record. */
typedef struct ConnCandidate {
    double distance;
    int index;
    struct kvor_atom *ap;
} ConnCandidate;

/* qsort order of candidates: nearer first; ties (1e-7) by fewer bonds, then fewer normal bonds. */
int TScompareAtomCloseness(const void *a, const void *b);
/* Bonds the atom at index of the atom table to its candidates, spending free electrons and the
 * negative charge budget *charge; link bonds once the electrons are used up. 0 when a bond
 * cannot be created. */
int TSmakeCloseBonds(struct kvor_ens *ep, ConnCandidate *candidates, int count, int index, int *charge,
                     ConnAtom *atomtable, struct PropAccess *freepac, struct PropAccess *typepac,
                     struct PropAccess *orderpac);
/* Sum of B_ORDER over the atom's bonds of type exactly normal. */
int TSgetAtomValence(struct kvor_atom *ap, struct PropAccess *typepac, struct PropAccess *orderpac);
/* Number of the atom's bonds of type exactly normal with B_ORDER above 1. */
int TSgetAtomDoublebondCount(struct kvor_atom *ap, struct PropAccess *typepac, struct PropAccess *orderpac);

/* ---- Radical and charge resolution ---- */

/* Pairs radical centres (and radicals with one-bonded anions) along alternating paths; 1. */
int TSresolveRadicals(struct PropAccess *freepac, struct PropAccess *typepac, struct PropAccess *elementpac,
                      struct PropAccess *orderpac, struct PropAccess *typebondpac);
int TSradicalResolverPathfunc(struct PathControl *pc, int n);
/* Pairs anions with cations along alternating paths; 1. */
int TSresolveCharges(struct PropAccess *atompac, struct PropAccess *typepac, struct PropAccess *elementpac,
                     struct PropAccess *orderpac, struct PropAccess *typebondpac);
int TSchargeResolverPathfunc(struct PathControl *pc, int n);
/* Odd-electron nitrogen becomes a cation, its odd-electron one-bonded oxygen an anion; 0 when
 * the atom properties cannot be computed. */
int TSchargeStrangeRadicals(struct kvor_ens *ep);

#ifdef __cplusplus
}
#endif

#endif
