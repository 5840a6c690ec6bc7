/* Stand-in for the 3D hydrogen placement helpers of structure editing until they land: each
 * hydrogen is put at the given distance from its heavy atom, away from the ligands that already
 * have coordinates (pairs spread on either side). Weak, so the real ones replace them. */
#include <cmath>

#include "kvor.h"

namespace {

// A stored triple with all three components equal to this value counts as "no coordinates yet" and
// is never used as a ligand position.
constexpr float kMagic = 123456.0f;

// Finds the atom's x, y, z inside its property value. With create false, a missing vector or an
// unset triple gives null; with create true, a missing or short vector is resized to 3 floats and
// an unset triple is returned too, because the caller is about to overwrite it.
float *coords(PropAccessP xyz, AtomP a, bool create) {
    if (!xyz || !a || xyz->slot < 0 || xyz->slot >= a->pvslot_alloc) return nullptr;
    PropValueP v = &a->pval[xyz->slot];
    if (v->fv.size < 3 || !v->fv.elements) {
        if (!create || !TSresizePropArray(v, 3, P_FVEC, nullptr)) return nullptr;
        return v->fv.elements;
    }
    float *f = v->fv.elements;
    if (!create && f[0] == kMagic && f[1] == kMagic && f[2] == kMagic) return nullptr;
    return f;
}

// Unit direction away from the heavy atom's placed ligands (+x when it has none).
Vec3 away(PropAccessP xyz, AtomP heavy, const float *c) {
    Vec3 sum{0, 0, 0};
    for (unsigned i = 0; i < heavy->nabonds; ++i) {
        AtomP x = TSfindOtherBondAtom(heavy->bonds[i], heavy);
        const float *p = x ? coords(xyz, x, false) : nullptr;
        if (!p) continue;
        Vec3 d{(double)p[0] - c[0], (double)p[1] - c[1], (double)p[2] - c[2]};
        // Each ligand contributes a unit vector, so a long bond pulls no harder than a short one.
        // A difference that cannot be normalised is left out.
        if (TSnormalizeVec3(&d)) TSaddVec3Vec3(&sum, &sum, &d);
    }
    Vec3 dir{-sum.x, -sum.y, -sum.z};
    // The sum can also vanish with ligands present: neighbours at +y and -y cancel, and the result
    // is again +x.
    if (!TSnormalizeVec3(&dir)) dir = Vec3{1, 0, 0};
    return dir;
}

// dir must have unit length, otherwise the distance written is not length. Returns 0 without
// writing when the heavy atom has no coordinates.
int put(PropAccessP xyz, AtomP heavy, AtomP h, const Vec3 &dir, double length) {
    const float *c = coords(xyz, heavy, false);
    float *p = coords(xyz, h, true);
    if (!c || !p) return 0;
    p[0] = (float)(c[0] + dir.x * length);
    p[1] = (float)(c[1] + dir.y * length);
    p[2] = (float)(c[2] + dir.z * length);
    return 1;
}

int one(PropAccessP xyz, AtomP heavy, AtomP h, double length) {
    const float *c = coords(xyz, heavy, false);
    if (!c || !h) return 0;
    // The direction is worked out before h is written, so an h that is already bonded but still
    // unset does not count as a ligand.
    return put(xyz, heavy, h, away(xyz, heavy, c), length);
}

int pair(PropAccessP xyz, AtomP heavy, AtomP h1, AtomP h2, double length) {
    const float *c = coords(xyz, heavy, false);
    if (!c || !h1) return 0;
    // Both hydrogens share this one direction, taken before either is placed; asking again after
    // the first put could count h1 as a ligand.
    Vec3 d = away(xyz, heavy, c);
    // The helper axis must not be parallel to d, or the product below would vanish. For d =
    // (1,0,0) the y axis is taken.
    Vec3 axis = std::fabs(d.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 perp;
    TSmultiplyVec3Vec3(&perp, &d, &axis);
    TSnormalizeVec3(&perp);
    // Leaning 0.8 sideways for each 1 forward tilts each hydrogen about 39 degrees from d, so the
    // two end up about 77 degrees apart.
    Vec3 d1{d.x + 0.8 * perp.x, d.y + 0.8 * perp.y, d.z + 0.8 * perp.z};
    Vec3 d2{d.x - 0.8 * perp.x, d.y - 0.8 * perp.y, d.z - 0.8 * perp.z};
    TSnormalizeVec3(&d1);
    TSnormalizeVec3(&d2);
    int ok = put(xyz, heavy, h1, d1, length);
    // h2 may be null, and then only h1 is placed. put stands left of && so that h2 is still tried
    // when h1 failed.
    if (h2) ok = put(xyz, heavy, h2, d2, length) && ok;
    return ok;
}

}  // namespace

extern "C" {

__attribute__((weak)) int TSaddArbitraryHydrogen3D(PropAccessP xyz, PropAccessP, AtomP heavy, AtomP h, double length) {
    return one(xyz, heavy, h, length);
}
__attribute__((weak)) int TSaddMethylHydrogen3D(PropAccessP xyz, PropAccessP, AtomP heavy, AtomP h, double length) {
    return one(xyz, heavy, h, length);
}
__attribute__((weak)) int TSaddSP2Hydrogen3D(PropAccessP xyz, PropAccessP, AtomP heavy, AtomP h, double length) {
    return one(xyz, heavy, h, length);
}
__attribute__((weak)) int TSaddSPHydrogen3D(PropAccessP xyz, PropAccessP, AtomP heavy, AtomP h, double length) {
    return one(xyz, heavy, h, length);
}
__attribute__((weak)) int TSaddTertiaryHydrogen3D(PropAccessP xyz, PropAccessP, AtomP heavy, AtomP h, double length) {
    return one(xyz, heavy, h, length);
}
__attribute__((weak)) int TSaddMethyleneHydrogens3D(PropAccessP xyz, PropAccessP, AtomP heavy, AtomP h1, AtomP h2,
                                                    double length) {
    return pair(xyz, heavy, h1, h2, length);
}
__attribute__((weak)) int TSaddVinylHydrogens3D(PropAccessP xyz, PropAccessP, AtomP heavy, AtomP h1, AtomP h2,
                                                double length) {
    return pair(xyz, heavy, h1, h2, length);
}

}
