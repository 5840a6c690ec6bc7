/* 3D geometry on the atom coordinates A_XYZ: hydrogens placed where coordinates are missing,
 * Z-matrix construction, bond and torsion angles, bond lengths and centres, translation,
 * rotation and collision counts. */
#ifndef KVOR_TSGEOMETRY_H
#define KVOR_TSGEOMETRY_H

#ifdef __cplusplus
extern "C" {
#endif

struct kvor_ens;
struct kvor_atom;
struct kvor_bond;
struct chemobj;
struct ErrorFunc;
struct PropAccess;

/* The magic (and default) coordinate of A_XYZ: an atom without coordinates. */
#define TS_XYZ_MAGIC 123456.0f

int TSaddMissing3DCoordinates(struct kvor_ens *ep, struct ErrorFunc *errf);
int TSassignCoordinatesFromZmatrix(struct PropAccess *xyzpac, struct kvor_atom *ap, struct kvor_atom *dista,
                                   struct kvor_atom *anglea, struct kvor_atom *diheda, double dist, double angle,
                                   double dihedral);
double TSgetDihedralAngle(struct PropAccess *xyzpac, struct kvor_atom *centre, struct kvor_atom *a1,
                          struct kvor_atom *a2);
double TScomputeTorsionAngle(struct PropAccess *xyzpac, struct kvor_atom *a1, struct kvor_atom *a2,
                             struct kvor_atom *a3, struct kvor_atom *a4);
double TScomputeBondLength(struct PropAccess *xyzpac, struct kvor_bond *bp, double missing);
int get_dihedral(struct PropAccess *pac);
int get_torsion(struct PropAccess *pac);
int get_3dprops(struct PropAccess *pac);
int TStranslateMol(struct chemobj *obj, const double *vector, struct ErrorFunc *errf);
int TSrotateMol(struct chemobj *obj, double angle, const double *p1, const double *p2, struct ErrorFunc *errf);
int TSrotateBond(struct kvor_bond *bp, double angle, struct ErrorFunc *errf);
int TScheckCollisions(struct kvor_ens *ep, struct chemobj *obj, struct ErrorFunc *errf, int *count);

#ifdef __cplusplus
}
#endif

#endif
