// 3D geometry on A_XYZ: hydrogens placed where their coordinates are missing, Z-matrix
// construction, bond and torsion angles (also as pseudo-bonds), bond lengths, centres,
// translation, rotation of molecules and bond ends, and collision counts.
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "chem/percutil.h"
#include "chem/tsgeometry.h"
#include "kvor.h"

using namespace kvor::chem;

namespace {

// Degrees to radians, so 90 becomes about 1.5708. The Z-matrix angles arrive in degrees, while cos
// and sin take radians.
constexpr double kRad = M_PI / 180.0;

// Returns the atom's own coordinate array, or null when there is no value cell, fewer than three
// numbers, or the magic mark in all three places. The routines below use this test to decide
// whether an atom has a position. One component that happens to equal the mark does not count as
// missing. The pointer refers to live storage, so later writes show through it.
const float *xyz_of(AtomP a, const PropAccess &xyz) {
    PropValueP v = pvalue(a, xyz);
    if (!v || v->fv.size < 3 || !v->fv.elements) return nullptr;
    const float *f = v->fv.elements;
    if (f[0] == TS_XYZ_MAGIC && f[1] == TS_XYZ_MAGIC && f[2] == TS_XYZ_MAGIC) return nullptr;
    return f;
}

// Writable counterpart of xyz_of. It ignores the magic mark, because the caller is about to
// overwrite it, and enlarges a short array to three floats. Null means no cell or a failed resize.
float *xyz_slot(AtomP a, const PropAccess &xyz, ErrorFuncP errf) {
    PropValueP v = pvalue(a, xyz);
    if (!v) return nullptr;
    if (v->fv.size < 3 || !v->fv.elements) {
        if (!TSresizePropArray(v, 3, P_FVEC, errf)) return nullptr;
    }
    return v->fv.elements;
}

Vec3 vec_of(const float *f) { return Vec3{f[0], f[1], f[2]}; }

// The value -1 stands for an object without a control or type record, so callers can compare the
// result with the LIST_ constants without testing the chain of pointers themselves.
int ltype_of(ChemobjP o) {
    if (!o || !o->control || !o->control->typeinfo) return -1;
    return (int)o->control->typeinfo->ltype;
}

// The ensemble of an object and, for a molecule, its number (position + 1), else 0.
EnsP ens_and_molnum(ChemobjP obj, int *molnum) {
    *molnum = 0;
    // A molecule or an atom leads to its owning ensemble; anything else is taken to be the
    // ensemble and cast unchecked. Only a molecule sets molnum, so TStranslateMol and TSrotateMol
    // move the whole ensemble when handed an atom.
    const int lt = ltype_of(obj);
    if (lt == LIST_MOLS || lt == LIST_ATOMS) {
        EnsP ep = owner_ens(obj);
        if (lt == LIST_MOLS) *molnum = TSfindControlObject(obj->control, obj) + 1;
        return ep;
    }
    return (EnsP)obj;
}

// TSrotateMol and TSrotateBond call this after their loops, when atoms that transformed well have
// already moved; only the others keep their coordinates.
int transform_failed(ErrorFuncP errf) {
    return TScustomError(errf, ERRLEV_WARNING, "Coordinate transformation failed: coordinates kept");
}

}  // namespace

extern "C" {

// Measures the angle at centre between the directions to a1 and a2, so three atoms suffice. NAN
// marks a missing atom or position, or a neighbour that coincides with the centre and so has no
// direction. get_dihedral stores that value unchanged.
double TSgetDihedralAngle(PropAccessP xyzpac, AtomP centre, AtomP a1, AtomP a2) {
    if (!xyzpac || !centre || !a1 || !a2) return NAN;
    const float *c = xyz_of(centre, *xyzpac), *p1 = xyz_of(a1, *xyzpac), *p2 = xyz_of(a2, *xyzpac);
    if (!c || !p1 || !p2) return NAN;
    Vec3 u, v;
    TSfillVec3FromFloatArrayDifference(&u, c, p1);
    TSfillVec3FromFloatArrayDifference(&v, c, p2);
    if (TSlenVec3(&u) < TS_VEC_EPSILON || TSlenVec3(&v) < TS_VEC_EPSILON) return NAN;
    return TSangleVec3(&u, &v, 0);
}

// Torsion about the bond a2-a3: the angle between the normals of the planes a1-a2-a3 and a2-a3-a4,
// given its sign afterwards. Missing coordinates or a plane without a normal give 0.0, which a
// caller cannot tell from a true torsion of 0.
double TScomputeTorsionAngle(PropAccessP xyzpac, AtomP a1, AtomP a2, AtomP a3, AtomP a4) {
    if (!xyzpac) return 0.0;
    const float *f[4] = {xyz_of(a1, *xyzpac), xyz_of(a2, *xyzpac), xyz_of(a3, *xyzpac), xyz_of(a4, *xyzpac)};
    for (auto *x : f)
        if (!x) return 0.0;
    const Vec3 p1 = vec_of(f[0]), p2 = vec_of(f[1]), p3 = vec_of(f[2]), p4 = vec_of(f[3]);
    Vec3 m1, m2;
    if (!TSgetNormalVector(&p1, &p2, &p3, &m1, nullptr) || !TSgetNormalVector(&p2, &p3, &p4, &m2, nullptr)) return 0.0;
    const double magnitude = TSangleVec3(&m1, &m2, 1);
    // Right-handed sign (IUPAC): positive when, looking along 2->3, the bond 3-4 is turned
    // clockwise from the bond 2-1; independent of how the molecule lies in space.
    Vec3 b1, b2, n2;
    TSsubtractVec3Vec3(&b1, &p2, &p1);
    TSsubtractVec3Vec3(&b2, &p3, &p2);
    Vec3 b3;
    TSsubtractVec3Vec3(&b3, &p4, &p3);
    TSmultiplyVec3Vec3(&n2, &b2, &b3);
    // For the points (0,1,0), (0,0,0), (1,0,0), (1,0,1), b1 is (0,-1,0) and b2 x b3 is (0,-1,0),
    // so s = 1 and the right angle counts as positive. Flat arrangements have s = 0 and keep the
    // positive sign.
    const double s = TSdotprodVec3(&b1, &n2);
    return s < 0 ? -magnitude : magnitude;
}

double TScomputeBondLength(PropAccessP xyzpac, BondP bp, double missing) {
    if (!xyzpac || !bp) return missing;
    double sum = 0.0;
    for (unsigned i = 0; i < bp->nbatoms; ++i) {
        const float *p = xyz_of(bp->atoms[i], *xyzpac);
        if (!p) return missing;
        if (i) {
            // Needs no null test, because the previous pass has checked this same atom.
            const float *q = xyz_of(bp->atoms[i - 1], *xyzpac);
            Vec3 d;
            TSfillVec3FromFloatArrayDifference(&d, p, q);
            sum += TSlenVec3(&d);
        }
    }
    return sum;
}

// Places ap at distance d from A, with theta the angle ap-A-B and phi the torsion ap-A-B-C, both
// in degrees. If a reference atom is null or has no position, a simpler placement is used, tested
// in the order A, B, C; this serves the first three rows of a Z-matrix. So the reference atoms
// must be placed before the atoms that refer to them.
int TSassignCoordinatesFromZmatrix(PropAccessP xyzpac, AtomP ap, AtomP A, AtomP B, AtomP C, double d, double theta,
                                   double phi) {
    if (!xyzpac || !ap) return 0;
    float *out = xyz_slot(ap, *xyzpac, xyzpac->errf);
    if (!out) return 0;
    const float *pa = A ? xyz_of(A, *xyzpac) : nullptr;
    const float *pb = B ? xyz_of(B, *xyzpac) : nullptr;
    const float *pc = C ? xyz_of(C, *xyzpac) : nullptr;
    const double th = theta * kRad, ph = phi * kRad;
    if (!A || !pa) {
        out[0] = out[1] = out[2] = 0.0f;
        return 1;
    }
    if (!B || !pb) {
        out[0] = (float)(pa[0] + d);
        out[1] = pa[1];
        out[2] = pa[2];
        return 1;
    }
    if (!C || !pc) {
        // in the plane through A parallel to xy where it can, at the angle theta from A->B
        double u[3] = {(double)pb[0] - pa[0], (double)pb[1] - pa[1], (double)pb[2] - pa[2]};
        const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        // With B on top of A there is no direction to measure theta from, so the atom goes along
        // +x as if B were missing. The test also prevents a division by zero below.
        if (n <= 0) {
            out[0] = (float)(pa[0] + d);
            out[1] = pa[1];
            out[2] = pa[2];
            return 1;
        }
        for (double &c : u) c /= n;
        // A horizontal vector at right angles to u. With A at the origin, B at (1,0,0), d = 1 and
        // theta = 90, w is (0,-1,0) and the atom lands there. If A->B runs along z, w has no
        // length and the x axis is taken instead.
        double w[3] = {u[1], -u[0], 0.0};
        const double wn = std::sqrt(w[0] * w[0] + w[1] * w[1]);
        if (wn < 1e-9) {
            w[0] = 1.0;
            w[1] = 0.0;
        } else {
            w[0] /= wn;
            w[1] /= wn;
        }
        for (int k = 0; k < 3; ++k) out[k] = (float)(pa[k] + d * (std::cos(th) * u[k] + std::sin(th) * w[k]));
        return 1;
    }
    double u[3] = {(double)pb[0] - pa[0], (double)pb[1] - pa[1], (double)pb[2] - pa[2]};
    const double s = 1.0 / std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    // With theta at 0 the atom lies on the line from A towards B, where phi has no meaning, so C
    // is not used.
    if (std::fabs(std::cos(th) - 1.0) < 1e-7) {
        for (int k = 0; k < 3; ++k) out[k] = (float)(pa[k] + u[k] * (s * d * std::cos(th)));
        return 1;
    }
    double v[3] = {(double)pc[0] - pa[0], (double)pc[1] - pa[1], (double)pc[2] - pa[2]};
    double r = std::sqrt(u[0] * u[0] + u[1] * u[1]);
    bool turned = false;
    // The code below divides by r, the length of A->B in the xy plane. When r is small, both
    // vectors are turned a quarter about the y axis, (x,y,z) to (z,y,-x): u = (0,0,1) becomes
    // (1,0,0) and r grows from 0 to 1.
    if (r <= 0.1) {
        turned = true;
        auto turn = [](double *w) {
            const double x = w[0];
            w[0] = w[2];
            w[2] = -x;
        };
        turn(u);
        turn(v);
        r = std::sqrt(u[0] * u[0] + u[1] * u[1]);
    }
    // Cosine and sine of the azimuth of A->B, then of its angle to the z axis. The fabs catches
    // rounding that takes cz * cz just above 1, where the root would be NAN.
    const double c1 = u[0] / r, s1 = u[1] / r, cz = s * u[2], sz = std::sqrt(std::fabs(1.0 - cz * cz));
    // g1 and g2 are the parts of A->C at right angles to A->B, and their direction fixes where phi
    // = 0 lies. If C is on the line through A and B, rho is near 0 and the preset cd = 1, sd = 0
    // avoids dividing by it.
    const double g1 = c1 * v[1] - s1 * v[0];
    const double g2 = sz * v[2] - cz * (c1 * v[0] + s1 * v[1]);
    const double rho = std::sqrt(g1 * g1 + g2 * g2);
    double cd = 1.0, sd = 0.0;
    if (std::fabs(rho) >= 1e-7) {
        cd = g1 / rho;
        sd = g2 / rho;
    }
    // The sideways offset of the new atom relative to C's direction, turned back to the x, y and z
    // axes in the next lines. With A at the origin, B (1,0,0), C (1,1,0), d = 1 and theta = 90,
    // phi = 0 gives (0,1,0), the side of C, and phi = 90 gives (0,0,-1), which is a positive
    // torsion in TScomputeTorsionAngle too.
    const double a = d * std::sin(th) * std::cos(ph), b = -d * std::sin(th) * std::sin(ph);
    const double ty = cd * a - sd * b, tz = a * sd + b * cd;
    const double qy = sz * d * std::cos(th) - cz * tz;
    const double qz = d * std::cos(th) * cz + tz * sz;
    const double qx = c1 * qy - s1 * ty;
    double off[3] = {qx, qy * s1 + ty * c1, qz};
    // Undoes the quarter turn: (x,y,z) goes back to (-z,y,x), while y is the same in both frames.
    if (turned) off[0] = -qz, off[2] = qx;
    for (int k = 0; k < 3; ++k) out[k] = (float)(pa[k] + off[k]);
    return 1;
}

// Starts from each heavier atom that has a position, collects its hydrogens that have none, and
// lets element, neighbour count and charge choose the geometry and bond length. Atoms that fit no
// case are passed over, so a result of 1 does not promise that every hydrogen is placed; 0 means a
// needed property could not be had.
int TSaddMissing3DCoordinates(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess xyz, el, bt, bo, chg, nb, aro, amide;
    if (!TSneedValid((PropCode)A_XYZ, ep, errf, &xyz)) return 0;
    // the placement helpers read the not-magic marks of the coordinates
    if (!(xyz.ctl->propdesc[xyz.slot].status & PD_NONMAGICVALID) && !TSpacGetMagicBits(&xyz)) return 0;
    if (!TSneedMulti(ep, errf, (PropCode)A_ELEMENT, 0u, &el, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo,
                     (PropCode)A_NOM_CHARGE, 0u, &chg, (PropCode)A_NEIGHBORS, 0u, &nb, (PropCode)A_ISAROMATIC, 0u,
                     &aro, (PropCode)A_INAMIDE, 0u, &amide, (PropCode)0))
        return 0;
    bool placed = false;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        const int z = ival(a, el);
        if (z <= 1 || !xyz_of(a, xyz)) continue;
        AtomP h[10];
        int n = 0;
        bool doubly = false;
        for (unsigned i = 0; i < a->nabonds && n < 10; ++i) {
            BondP b = a->bonds[i];
            if (!b || !btype_in(b, bt, BTYPE_NORMAL)) continue;
            AtomP x = TSfindOtherBondAtom(b, a);
            // Hydrogens that already have a position are left alone. The bound on n in the loop
            // keeps h from overflowing.
            if (x && ival(x, el) == 1 && !xyz_of(x, xyz)) h[n++] = x;
            if (ival(b, bo) == 2) doubly = true;
        }
        if (!n) continue;
        const int neighbours = ival(a, nb), charge = ival(a, chg);
        // Tetrahedral centre, filled from the highest index down: n = 3 sets h[2] and then the
        // pair h[0], h[1], and n = 4 sets h[3] before these through the fallthrough. The order
        // lets a later step build on hydrogens placed earlier, as on a methane carbon that starts
        // with no placed neighbour.
        auto sp3 = [&](double len) {
            switch (n) {
            case 4: TSaddArbitraryHydrogen3D(&xyz, &bt, a, h[3], len); [[fallthrough]];
            case 3:
                TSaddMethylHydrogen3D(&xyz, &bt, a, h[2], len);
                TSaddMethyleneHydrogens3D(&xyz, &bt, a, h[0], h[1], len);
                break;
            case 2: TSaddMethyleneHydrogens3D(&xyz, &bt, a, h[0], h[1], len); break;
            case 1: TSaddTertiaryHydrogen3D(&xyz, &bt, a, h[0], len); break;
            default: return false;
            }
            return true;
        };
        bool done = false;
        if (z == 6) {
            // The neighbour count, not the bond orders, selects the shape for carbon: 4
            // tetrahedral, 3 planar, 2 linear, with the C-H length falling from 1.115 to 1.103 and
            // 1.09.
            if (neighbours == 4) {
                done = sp3(1.115);
            } else if (neighbours == 3) {
                if (n == 1) done = TSaddSP2Hydrogen3D(&xyz, &bt, a, h[0], 1.103), done = true;
                else if (n == 2) TSaddVinylHydrogens3D(&xyz, &bt, a, h[0], h[1], 1.103), done = true;
            } else if (neighbours == 2 && n == 1) {
                TSaddSPHydrogen3D(&xyz, &bt, a, h[0], 1.09);
                done = true;
            }
        } else if (z == 7) {
            const double len = 1.02;
            if (charge == 1 && neighbours == 4) {
                done = sp3(len);
            } else if (doubly || ival(a, aro) || ival(a, amide)) {
                // Nitrogen with a double bond, in an aromatic system or in an amide is treated as
                // planar.
                if (n == 1) TSaddSP2Hydrogen3D(&xyz, &bt, a, h[0], len), done = true;
                else if (n == 2) TSaddVinylHydrogens3D(&xyz, &bt, a, h[0], h[1], len), done = true;
                else if (n == 3) {
                    TSaddArbitraryHydrogen3D(&xyz, &bt, a, h[2], len);
                    TSaddVinylHydrogens3D(&xyz, &bt, a, h[0], h[1], len);
                    done = true;
                }
            } else {
                // Other nitrogens get their hydrogens one at a time: n = 3 sets h[2], h[1], h[0],
                // n = 2 sets h[1], h[0], and n = 1 only h[0]. The null argument stands in for the
                // second hydrogen of the pair.
                if (n == 3) TSaddArbitraryHydrogen3D(&xyz, &bt, a, h[2], len);
                if (n >= 2 && n <= 3) TSaddMethylHydrogen3D(&xyz, &bt, a, h[1], len);
                if (n >= 1 && n <= 3) {
                    TSaddMethyleneHydrogens3D(&xyz, &bt, a, h[0], nullptr, len);
                    done = true;
                }
            }
        } else if ((z == 8 || z == 16) && charge == 0 && neighbours == 2) {
            // In water neither hydrogen has a partner yet, so h[1] is set first and h[0] can
            // follow it. With n = 1, as in an alcohol, only the second step runs.
            if (n == 2) TSaddArbitraryHydrogen3D(&xyz, &bt, a, h[1], 0.95);
            if (n <= 2) {
                TSaddMethylHydrogen3D(&xyz, &bt, a, h[0], 0.95);
                done = true;
            }
        }
        if (done)
            for (int k = 0; k < n; ++k)
                if (xyz_of(h[k], xyz)) placed = true;
    }
    // Marked only when a hydrogen was found to have coordinates after its placement, so a run that
    // places nothing leaves the flags alone.
    if (placed && xyz.ctl && xyz.slot >= 0) xyz.ctl->propdesc[xyz.slot].env.flags |= 1;
    return 1;
}

// Makes a three-atom pseudo-bond for each pair of two-atom bonds that meet at an atom, and stores
// the angle there; four such bonds give 6 angles. The triples are collected first and linked
// afterwards, because linking changes the bond lists that the collecting loop walks.
int get_dihedral(PropAccess *pac) {
    if (!pac || !pac->ctl) return 0;
    EnsP ep = (EnsP)pac->ctl->father;
    PropAccess xyz, bt, lab;
    if (!TSneedMulti(ep, pac->errf, (PropCode)A_XYZ, 0u, &xyz, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_LABEL, 0u,
                     &lab, (PropCode)0))
        return 0;
    // Removing the earlier angle bonds first keeps a repeated run from adding duplicates.
    TSdeleteBondType(ep, BTYPE_DIHEDRAL, pac->errf);
    struct Triple {
        AtomP x, a, y;
    };
    std::vector<Triple> todo;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        if (!xyz_of(a, xyz)) continue;
        for (unsigned i = 0; i < a->nabonds; ++i) {
            BondP bi = a->bonds[i];
            if (!bi || bi->nbatoms != 2) continue;
            for (unsigned j = i + 1; j < a->nabonds; ++j) {
                BondP bj = a->bonds[j];
                if (!bj || bj->nbatoms != 2) continue;
                AtomP x = TSfindOtherBondAtom(bi, a), y = TSfindOtherBondAtom(bj, a);
                if (x && y && xyz_of(x, xyz) && xyz_of(y, xyz)) todo.push_back({x, a, y});
            }
        }
    }
    // Atoms may move while they take the new bonds: follow them.
    std::unordered_map<AtomP, AtomP> moved;
    // Follows a chain of moves: if p1 went to p2 and p2 to p3, now(p1) gives p3. An atom that has
    // not moved comes back unchanged.
    auto now = [&](AtomP p) {
        for (auto it = moved.find(p); it != moved.end(); it = moved.find(p)) p = it->second;
        return p;
    };
    for (auto &t : todo) {
        AtomP atoms[3] = {now(t.x), now(t.a), now(t.y)};
        AtomP before[3] = {atoms[0], atoms[1], atoms[2]};
        const double angle = TSgetDihedralAngle(&xyz, atoms[1], atoms[0], atoms[2]);
        BondP b = TSlinkBond(ep, pac->errf, &lab, 3, atoms);
        if (!b) {
            // Takes away the angle bonds made so far, so a failure does not leave a partial set.
            TSdeleteBondType(ep, BTYPE_DIHEDRAL, pac->errf);
            return 0;
        }
        // An entry that differs from before holds the atom's new address. Recording only
        // differences matters, because an atom mapped to itself would keep now in its loop
        // forever.
        for (int k = 0; k < 3; ++k)
            if (atoms[k] != before[k]) moved[before[k]] = atoms[k];
        PropAccess btype, val;
        TSgetPropertyAccess((PropCode)B_TYPE, &ep->b, nullptr, &btype);
        setival(b, btype, BTYPE_DIHEDRAL);
        if (TSgetPropertyAccess(pac->ps ? (PropCode)pac->ps->pid : (PropCode)B_DIHEDRAL, &ep->b, nullptr, &val))
            if (PropValueP v = pvalue(b, val)) v->d = angle;
    }
    return 1;
}

// Works like get_dihedral, but from each normal bond as the middle one: every heavy neighbour of
// one end is combined with every heavy neighbour of the other. Two on one side and three on the
// other give 6 torsions, less those that would use the same atom twice.
int get_torsion(PropAccess *pac) {
    if (!pac || !pac->ctl) return 0;
    EnsP ep = (EnsP)pac->ctl->father;
    PropAccess xyz, bt, el, td, lab;
    if (!TSneedMulti(ep, pac->errf, (PropCode)A_XYZ, (unsigned)PCF_MAGICFILTER, &xyz, (PropCode)B_TYPE, 0u, &bt,
                     (PropCode)A_ELEMENT, 0u, &el, (PropCode)A_TERMDIST, 0u, &td, (PropCode)B_LABEL, 0u, &lab,
                     (PropCode)0))
        return 0;
    TSdeleteBondType(ep, BTYPE_TORSIONAL, pac->errf);
    struct Quad {
        AtomP x, a, c, y;
    };
    std::vector<Quad> todo;
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        BondP b = (BondP)o;
        if (ival(b, bt) != BTYPE_NORMAL || b->nbatoms != 2) continue;
        AtomP a = b->atoms[0], c = b->atoms[1];
        // Both ends need a position and a positive A_TERMDIST; other bonds are skipped as middle
        // bonds.
        if (!xyz_of(a, xyz) || !xyz_of(c, xyz) || ival(a, td) <= 0 || ival(c, td) <= 0) continue;
        for (unsigned i = 0; i < a->nabonds; ++i) {
            BondP ba = a->bonds[i];
            if (!ba || ba == b || ival(ba, bt) != BTYPE_NORMAL) continue;
            AtomP x = TSfindOtherBondAtom(ba, a);
            if (!x || x == c || !xyz_of(x, xyz) || ival(x, el) == 1) continue;
            for (unsigned j = 0; j < c->nabonds; ++j) {
                BondP bc = c->bonds[j];
                if (!bc || bc == b || ival(bc, bt) != BTYPE_NORMAL) continue;
                AtomP y = TSfindOtherBondAtom(bc, c);
                // In a three-membered ring the outer atoms can be one and the same, which y == x
                // rules out. Hydrogens are left out at both ends.
                if (!y || y == x || y == a || !xyz_of(y, xyz) || ival(y, el) == 1) continue;
                todo.push_back({x, a, c, y});
            }
        }
    }
    std::unordered_map<AtomP, AtomP> moved;
    auto now = [&](AtomP p) {
        for (auto it = moved.find(p); it != moved.end(); it = moved.find(p)) p = it->second;
        return p;
    };
    for (auto &q : todo) {
        AtomP atoms[4] = {now(q.x), now(q.a), now(q.c), now(q.y)};
        AtomP before[4] = {atoms[0], atoms[1], atoms[2], atoms[3]};
        const double angle = TScomputeTorsionAngle(&xyz, atoms[0], atoms[1], atoms[2], atoms[3]);
        BondP b = TSlinkBond(ep, pac->errf, &lab, 4, atoms);
        if (!b) {
            TSdeleteBondType(ep, BTYPE_TORSIONAL, pac->errf);
            return 0;
        }
        for (int k = 0; k < 4; ++k)
            if (atoms[k] != before[k]) moved[before[k]] = atoms[k];
        PropAccess btype, val;
        TSgetPropertyAccess((PropCode)B_TYPE, &ep->b, nullptr, &btype);
        setival(b, btype, BTYPE_TORSIONAL);
        if (TSgetPropertyAccess(pac->ps ? (PropCode)pac->ps->pid : (PropCode)B_TORSION, &ep->b, nullptr, &val))
            if (PropValueP v = pvalue(b, val)) v->d = angle;
    }
    return 1;
}

// Fills B_LENGTH on the bonds, or the fields box, geo and mass of E_CENTER or M_CENTER. Any other
// property returns 1 with nothing written.
int get_3dprops(PropAccess *pac) {
    if (!pac || !pac->ctl || !pac->ps) return 0;
    EnsP ep = (EnsP)pac->ctl->father;
    PropAccess xyz;
    if (!TSneed((PropCode)A_XYZ, ep, PCF_MAGICFILTER, pac->errf, &xyz)) return 0;
    const PropCode id = pac->ps->pid;
    if (id == B_LENGTH) {
        for (ChemobjP o = ep->b.first; o; o = o->next)
            if (PropValueP v = pvalue(o, *pac)) v->d = TScomputeBondLength(&xyz, (BondP)o, 0.0);
        return 1;
    }
    if (id != E_CENTER && id != M_CENTER) return 1;
    PropAccess ext, wt, mol;
    const bool permol = id == M_CENTER;
    if (!TSneed((PropCode)(permol ? M_XYZEXTENT : E_XYZEXTENT), ep, 0, pac->errf, &ext) ||
        !TSneed((PropCode)A_WEIGHT, ep, 0, pac->errf, &wt) ||
        (permol && !TSneed((PropCode)A_MOL_NUMBER, ep, 0, pac->errf, &mol)))
        return 0;
    // Allocates a fresh array of three floats for each point; if that fails, the null value is
    // returned.
    auto point = [](double x, double y, double z) {
        PropValue v = pv_null;
        v.fv.elements = (float *)malloc(3 * sizeof(float));
        if (!v.fv.elements) return v;
        v.fv.size = 3;
        v.fv.elements[0] = (float)x;
        v.fv.elements[1] = (float)y;
        v.fv.elements[2] = (float)z;
        return v;
    };
    auto fill = [&](ChemobjP target, ChemobjP extobj, int molnum) {
        PropValueP e = pvalue(extobj, ext);
        if (e && e->fv.size >= 6 && e->fv.elements) {
            const float *x = e->fv.elements;  // xmin xmax ymin ymax zmin zmax
            // Middle of the extent on each axis: xmin = 2 and xmax = 6 give 4.
            PropValue box = point(x[0] + (x[1] - x[0]) * 0.5, x[2] + (x[3] - x[2]) * 0.5, x[4] + (x[5] - x[4]) * 0.5);
            TSreplaceCompoundField(pac, target, "box", &box, 1);
        }
        double g[3] = {0, 0, 0}, m[3] = {0, 0, 0}, wsum = 0;
        int n = 0;
        for (ChemobjP o = ep->a.first; o; o = o->next) {
            if (molnum && ival(o, mol) != molnum) continue;
            const float *p = xyz_of((AtomP)o, xyz);
            if (!p) continue;
            PropValueP w = pvalue(o, wt);
            const double weight = w ? w->d : 0.0;
            for (int k = 0; k < 3; ++k) {
                g[k] += p[k];
                m[k] += p[k] * weight;
            }
            wsum += weight;
            ++n;
        }
        // Without a positioned atom there is no mean, and the divisions by n below would fail.
        if (!n) return;
        PropValue geo = point(g[0] / n, g[1] / n, g[2] / n);
        TSreplaceCompoundField(pac, target, "geo", &geo, 1);
        // The weighted mean needs a positive total weight. Weights 12 and 1 at x = 0 and x = 1.3
        // give 0.65 for geo but 0.1 for mass.
        if (wsum > 0) {
            PropValue mass = point(m[0] / wsum, m[1] / wsum, m[2] / wsum);
            TSreplaceCompoundField(pac, target, "mass", &mass, 1);
        }
    };
    if (!permol) {
        fill((ChemobjP)ep, (ChemobjP)ep, 0);
    } else {
        int k = 0;
        // Numbers the molecules from 1 in list order, which has to agree with A_MOL_NUMBER. Zero
        // is kept for the whole ensemble.
        for (ChemobjP o = ep->m.first; o; o = o->next) fill(o, o, ++k);
    }
    return 1;
}

int TStranslateMol(ChemobjP obj, const double *vector, ErrorFuncP errf) {
    if (!obj || !vector) return 0;
    int molnum = 0;
    EnsP ep = ens_and_molnum(obj, &molnum);
    if (!ep) return 0;
    PropAccess xyz, mol;
    if (!TSneed((PropCode)A_XYZ, ep, PCF_MAGICFILTER, errf, &xyz)) return 0;
    if (molnum && !TSneed((PropCode)A_MOL_NUMBER, ep, 0, errf, &mol)) return 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        if (molnum && ival(o, mol) != molnum) continue;
        PropValueP v = pvalue(o, xyz);
        if (!xyz_of((AtomP)o, xyz)) continue;
        for (int k = 0; k < 3; ++k) v->fv.elements[k] = (float)(v->fv.elements[k] + vector[k]);
    }
    // Runs after the coordinates have changed, so that values depending on the absolute position
    // are checked against the new state. TSrotateBond adds INVAL_3DOP, as it alters the shape as
    // well.
    TScheckEnsProps(ep, INVAL_3DGLOP);
    return 1;
}

int TSrotateMol(ChemobjP obj, double angle, const double *p1, const double *p2, ErrorFuncP errf) {
    if (!obj || !p1 || !p2) return 0;
    int molnum = 0;
    EnsP ep = ens_and_molnum(obj, &molnum);
    if (!ep) return 0;
    PropAccess xyz, mol;
    if (!TSneed((PropCode)A_XYZ, ep, PCF_MAGICFILTER, errf, &xyz)) return 0;
    if (molnum && !TSneed((PropCode)A_MOL_NUMBER, ep, 0, errf, &mol)) return 0;
    const Vec3 v1{p1[0], p1[1], p1[2]}, v2{p2[0], p2[1], p2[2]};
    Mat4 m;
    // The matrix is made before any atom is touched, so coinciding axis points leave the molecule
    // as it was.
    if (!make_rotmat(&m, &v1, &v2, angle)) return TScustomError(errf, ERRLEV_WARNING, "Rotation axis points coincide");
    bool failed = false;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        if (molnum && ival(o, mol) != molnum) continue;
        if (!xyz_of((AtomP)o, xyz)) continue;
        float *f = pvalue(o, xyz)->fv.elements;
        float out[3];
        if (m4xfv3(out, &m, f)) {
            f[0] = out[0], f[1] = out[1], f[2] = out[2];
        } else {
            failed = true;
        }
    }
    TScheckEnsProps(ep, INVAL_3DGLOP);
    if (failed) return transform_failed(errf);
    return 1;
}

// Turns one side of a two-atom bond about the bond axis. An end with A_TERMDIST below 1, or fewer
// than two atoms reached, means there is nothing to turn and counts as success.
int TSrotateBond(BondP bp, double angle, ErrorFuncP errf) {
    if (!bp || bp->nbatoms != 2) return 0;
    EnsP ep = owner_ens(bp);
    if (!ep) return 0;
    PropAccess xyz, bt, td, mol;
    if (!TSneedMulti(ep, errf, (PropCode)A_XYZ, (unsigned)PCF_MAGICFILTER, &xyz, (PropCode)B_TYPE, 0u, &bt,
                     (PropCode)A_TERMDIST, 0u, &td, (PropCode)A_MOL_NUMBER, 0u, &mol, (PropCode)0))
        return 0;
    AtomP a1 = bp->atoms[0], a2 = bp->atoms[1];
    if (ival(a1, td) < 1 || ival(a2, td) < 1) return 1;
    AtomP m = ival(a1, td) > ival(a2, td) ? a1 : a2;
    AtomP f = m == a1 ? a2 : a1;
    // The loop below picks its atoms by the scratch values tied to this search, so nothing in
    // between may overwrite scratch.
    const long reached = TSatomIsReachable(m, f, globcontrol.molbond, &bt);
    if (reached < 0) return 0;
    if (reached < 2) return 1;
    const float *pm = xyz_of(m, xyz), *pf = xyz_of(f, xyz);
    if (!pm || !pf) return 0;
    // The axis points are copied, so the axis stays fixed while the loop rewrites coordinates.
    const Vec3 v1 = vec_of(pm), v2 = vec_of(pf);
    Mat4 rot;
    if (!make_rotmat(&rot, &v1, &v2, angle)) return TScustomError(errf, ERRLEV_WARNING, "Rotation axis points coincide");
    bool failed = false;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        // m lies on the axis and would not move, so it is left out, which also spares it rounding
        // errors.
        if ((AtomP)o == m || o->scratch.l <= 0) continue;
        if (o->ok && xyz.slot >= 0 && !(o->ok[xyz.slot] & FILTER_STATUS_SCOPE)) continue;
        if (!xyz_of((AtomP)o, xyz)) continue;
        float *p = pvalue(o, xyz)->fv.elements;
        float out[3];
        if (m4xfv3(out, &rot, p)) {
            p[0] = out[0], p[1] = out[1], p[2] = out[2];
        } else {
            failed = true;
        }
    }
    TScheckEnsProps(ep, INVAL_3DOP | INVAL_3DGLOP);
    TStaintedProp(ep, (PropCode)A_XYZ, 0, errf);
    if (failed) return transform_failed(errf);
    return 1;
}

// Returns 1 when no two atoms overlap and 0 otherwise, also on failure. An atom as obj is tested
// against the other atoms of the ensemble, a molecule among its own atoms, and anything else means
// all pairs of the ensemble. With a null count the search stops at the first overlap.
int TScheckCollisions(EnsP ep, ChemobjP obj, ErrorFuncP errf, int *count) {
    if (!ep) return 0;
    if (count) *count = 0;
    PropAccess xyz, vdw, mol;
    if (!TSneed((PropCode)A_XYZ, ep, PCF_MAGICFILTER, errf, &xyz) ||
        !TSneed((PropCode)A_VDW_RADIUS, ep, PCF_MAGICFILTER, errf, &vdw))
        return 0;
    const int lt = obj ? ltype_of(obj) : -1;
    int molnum = 0;
    if (lt == LIST_MOLS) {
        if (!TSneed((PropCode)A_MOL_NUMBER, ep, 0, errf, &mol)) return 0;
        molnum = TSfindControlObject(obj->control, obj) + 1;
    }
    std::vector<std::pair<const float *, double>> pts;
    const float *single = nullptr;
    double singler = -1.0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        if (molnum && ival(o, mol) != molnum) continue;
        const float *p = xyz_of((AtomP)o, xyz);
        PropValueP r = pvalue(o, vdw);
        if (!p || !r || r->d == -1.0) continue;
        if (lt == LIST_ATOMS && o == obj) {
            single = p;
            singler = r->d;
            continue;
        }
        pts.push_back({p, r->d});
    }
    int n = 0;
    auto collide = [](const float *a, double ra, const float *b, double rb) {
        const double r = ra + rb;
        double d2 = 0;
        for (int k = 0; k < 3; ++k) {
            const double d = (double)a[k] - b[k];
            // A gap above r on one axis already rules out contact: radii 1.7 and 1.2 give r = 2.9,
            // so an x difference of 3.0 ends the test early. Spheres that just touch do not count,
            // as the last comparison is strict.
            if (std::fabs(d) > r) return false;
            d2 += d * d;
        }
        return std::sqrt(d2) < r;
    };
    if (lt == LIST_ATOMS) {
        if (single)
            for (auto &q : pts)
                if (collide(single, singler, q.first, q.second)) {
                    ++n;
                    if (!count) return 0;
                }
    } else {
        for (size_t i = 0; i < pts.size(); ++i)
            for (size_t j = i + 1; j < pts.size(); ++j)
                if (collide(pts[i].first, pts[i].second, pts[j].first, pts[j].second)) {
                    ++n;
                    if (!count) return 0;
                }
    }
    if (count) *count = n;
    return n == 0;
}

}  // extern "C"
