/* Structure perception services that the property system calls: bonds from coordinates, the
 * ring list, and tree-layout 2D coordinates. */
#ifndef KVOR_TSPERCEPTION_H
#define KVOR_TSPERCEPTION_H

#ifdef __cplusplus
extern "C" {
#endif

struct kvor_ens;
struct ErrorFunc;
struct PropAccess;

/* Perceives the bonds of the ensemble from its coordinates and sets up the bond list; 1 on success. */
int TSgetConnectivity(struct kvor_ens *ep, int mode, struct ErrorFunc *errf);
/* Builds the ring list of the ensemble (setting R_TYPE among others); 1 on success. */
int TSbuildRings(struct kvor_ens *ep, struct ErrorFunc *errf);
/* 2D coordinates (A_XY) for the atoms of the record's list by a tree layout; 1 on success. */
int TStreeCoordinates(struct PropAccess *pac);

#ifdef __cplusplus
}
#endif

#endif
