/* Label stereo descriptors (A_LABSTEREO, B_LABSTEREO) from named descriptors, 3D coordinates
 * and 2D drawings with wedge, hashed, wavy and Fischer marks, and the wedge bits of B_FLAGS that
 * render the atom descriptors in a drawing. */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "chem/stereoint.h"
#include "chem/tshashcode.h"
#include "chem/tsrings.h"
#include "objects/tserror.h"
#include "objects/tsvector.h"

using namespace kvor_chem;
using namespace kvor_stereo;

namespace {

// Marks a missing coordinate. A float holds this whole number exactly, so position() can compare
// with ==.
constexpr float kNoCoord = 123456.0f;

/* Marks the atoms whose 2D coordinates are neither the default nor the magic value. */
bool mark_real_2d(PropAccess &xy) {
    // When the status says that both kinds of bits are valid there is nothing to do; otherwise
    // they are derived here. real_2d() reads these bits, so this has to run before it.
    const uint32_t st = xy.ctl->propdesc[xy.slot].status;
    if ((st & PD_NONDEFVALID) && (st & PD_NONMAGICVALID)) return true;
    return TSpacGetMagicBits(&xy) != 0;
}

inline bool real_2d(AtomP a, const PropAccess &xy) {
    constexpr FilterStatus both = FILTER_STATUS_NONDEF | FILTER_STATUS_NONMAGIC;
    return (C(a)->ok[xy.slot] & both) == both;
}

// The property id decides whether position() reads the float vector or the float pair of a value.
inline bool is_3d(const PropAccess *pac) { return pac && pac->ps && pac->ps->pid == A_XYZ; }

/* The atom's position by the coordinate property (z 0 in a drawing); false without one. */
bool position(AtomP a, const PropAccess &pac, Vec3 &p) {
    const PropValue &v = C(a)->pval[pac.slot];
    if (is_3d(&pac)) {
        // A 3D position counts as missing by its x alone, a drawing position when x and y both
        // hold the magic value. On failure p stays as the caller set it.
        if (v.fv.size < 3 || !v.fv.elements || v.fv.elements[0] == kNoCoord) return false;
        p = Vec3{v.fv.elements[0], v.fv.elements[1], v.fv.elements[2]};
        return true;
    }
    if (v.fp.fp_x == kNoCoord && v.fp.fp_y == kNoCoord) return false;
    p = Vec3{v.fp.fp_x, v.fp.fp_y, 0.0};
    return true;
}

inline Vec3 sub(const Vec3 &a, const Vec3 &b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 add(const Vec3 &a, const Vec3 &b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
// The squares are compared with one another, so no root is needed.
inline double dist2(const StereoLigand &a, const StereoLigand &b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

/* a and d on the same side of the line through b and c in a drawing: the segment a-d does not
 * cross the bond line extended by one bond length beyond b and by two beyond c. */
bool same_side(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
    // With b at (0,0) and c at (1,0) the line runs from (-1,0) to (3,0). For a at (-0.5,1), a d at
    // (1.5,1) does not cross it and the result is true; a d at (1.5,-1) crosses it at x = 0.5 and
    // the result is false.
    const double ux = cx - bx, uy = cy - by;
    return !TSlineSegmentIntersection(ax, ay, dx, dy, bx - ux, by - uy, cx + 2 * ux, cy + 2 * uy);
}

/* Everything the label descriptors read, gathered once per computation. */
struct LabInputs {
    // The records fl, afl, xy and xyz are usable when flags, aflags, has2d and has3d are set, so
    // the flag has to be tested before its record is read.
    PropAccess lab, poss, bt, bo, el, al, fl, afl, xy, xyz;
    bool flags = false, aflags = false, has2d = false, has3d = false;
};

/* The ligands of an atom centre in the order they are registered: the neighbours through normal
 * bonds, or, for the central atom of an odd cumulated chain, the substituents of the chain's
 * terminal atoms other than their chain neighbours. Each comes with its bond. */
struct LigandRef {
    AtomP atom;
    BondP bond;
};

int centre_ligands(AtomP a, LabInputs &in, LigandRef *out, int max, bool *allene) {
    int n = 0;
    *allene = false;
    // An atom marked as ALLENE_ODD whose chain cannot be resolved around it falls through to its
    // plain neighbours, with *allene still false.
    if (I(a, in.al) == ALLENE_ODD) {
        ChemobjP centre = nullptr;
        AtomP e[2] = {}, nx[2] = {};
        if (TSgetAlleneAtoms(a, &in.al, &in.bt, &in.bo, &centre, &e[0], &nx[0], &e[1], &nx[1]) && centre == C(a) &&
            e[0] && e[1]) {
            *allene = true;
            // The substituents of the first terminal atom come before those of the second. The
            // caller's max bounds both loops.
            for (int t = 0; t < 2; ++t)
                for (int k = 0; k < (int)e[t]->nabonds && n < max; ++k) {
                    BondP b = e[t]->bonds[k];
                    if (!b || !normal_bond(b, in.bt)) continue;
                    AtomP x = TSfindOtherBondAtom(b, e[t]);
                    if (x && x != nx[t]) out[n++] = LigandRef{x, b};
                }
            return n;
        }
    }
    for (int k = 0; k < (int)a->nabonds && n < max; ++k) {
        BondP b = a->bonds[k];
        if (!b || !normal_bond(b, in.bt)) continue;
        AtomP x = TSfindOtherBondAtom(b, a);
        if (x) out[n++] = LigandRef{x, b};
    }
    return n;
}

inline bool wavy(BondP b, const LabInputs &in) { return in.flags && (C(b)->pval[in.fl.slot].u & BFLAG_WAVY); }

/* The label descriptor of an atom from its coordinates (0 when undefined). */
int atom_from_coordinates(AtomP a, LabInputs &in, bool use3d) {
    // Needs usable positions for the centre and its ligands, three or four ligands, and a source
    // of depth: 3D coordinates, a wedge with its wide end at a ligand, or a Fischer layout.
    // TSregisterLigand() collects the points and TStetraederHandedness() turns them into 1 or -1
    // by label order.
    PropAccess &coord = use3d ? in.xyz : in.xy;
    Vec3 c;
    if (!position(a, coord, c) || (!use3d && !real_2d(a, in.xy))) return 0;
    LigandRef refs[STEREO_MAXLIG];
    bool allene = false;
    const int n = centre_ligands(a, in, refs, STEREO_MAXLIG, &allene);
    const bool fischer = !use3d && !allene && in.aflags && (C(a)->pval[in.afl.slot].u & AFLAG_FISCHER);
    // A Fischer drawing fixes the configuration by its layout, so it needs no wedge to count as
    // defined.
    int defined = fischer ? 1 : 0, count = 0;
    StereoLigand lig[STEREO_MAXLIG];
    for (int k = 0; k < n; ++k) {
        // One wavy bond leaves the whole centre undefined, with 3D coordinates too.
        if (wavy(refs[k].bond, in)) return 0;
        if (!use3d && !real_2d(refs[k].atom, in.xy)) return 0;
        if (use3d) {
            Vec3 p;
            // TSregisterLigand() does not report a missing position and would store the origin, so
            // the test has to be made here.
            if (!position(refs[k].atom, coord, p)) return 0;
        }
        TSregisterLigand(lig, &count, a, refs[k].atom, refs[k].bond, &coord, &in.lab, in.flags && !use3d ? &in.fl : nullptr,
                         fischer, &defined);
    }
    if (!defined || (count != 3 && count != 4)) return 0;
    // The handedness needs four points, so a centre with three ligands gets a calculated fourth.
    if (count == 3) TSregisterElectronPair(lig, &count, a, &coord, &in.bt);
    return TStetraederHandedness(lig, count);
}

/* The label descriptor of a double bond from its coordinates; keep (the current value) when
 * the information is incomplete. */
int bond_from_coordinates(BondP b, LabInputs &in, bool use3d, int keep) {
    // Brings each end of the double bond to two ligands and compares the one with the lower label
    // at either end: the same side gives -1, opposite sides give 1.
    PropAccess &coord = use3d ? in.xyz : in.xy;
    AtomP e[2], x[2];
    if (!bond_ends(b, in.al, in.bt, in.bo, e[0], x[0], e[1], x[1])) return keep;
    StereoLigand lig[2][STEREO_MAXLIG];
    int count[2] = {0, 0};
    for (int t = 0; t < 2; ++t) {
        for (int k = 0; k < (int)e[t]->nabonds; ++k) {
            BondP nb = e[t]->bonds[k];
            if (!nb || !normal_bond(nb, in.bt)) continue;
            if (wavy(nb, in)) return keep;
            AtomP y = TSfindOtherBondAtom(nb, e[t]);
            if (!y || y == x[t]) continue;
            Vec3 p;
            if ((!use3d && !real_2d(y, in.xy)) || !position(y, coord, p)) return keep;
            int defined = 0;
            TSregisterLigand(lig[t], &count[t], e[t], y, nb, &coord, &in.lab, nullptr, 0, &defined);
        }
        Vec3 p;
        if (!position(e[t], coord, p) || (!use3d && !real_2d(e[t], in.xy))) return keep;
        // An end with one substituent gets a calculated point opposite to it. An end with none is
        // left alone and fails the count test below.
        if (count[t] == 1) TSregisterDoubleBondElectronPair(lig[t], &count[t], e[t], &coord, &in.bt);
    }
    if (count[0] != 2 || count[1] != 2) return keep;
    // Sorting by label makes the result independent of the order in which the atoms list their
    // bonds.
    for (int t = 0; t < 2; ++t) std::sort(lig[t], lig[t] + 2, [](const StereoLigand &p, const StereoLigand &q) {
        return p.label < q.label;
    });
    if (!use3d) {
        Vec3 p0, p1;
        position(e[0], coord, p0);
        position(e[1], coord, p1);
        return same_side(lig[0][0].x, lig[0][0].y, p0.x, p0.y, p1.x, p1.y, lig[1][0].x, lig[1][0].y) ? -1 : 1;
    }
    // The first ligand of end 0 is nearer to the ligand on its own side. With squared distances of
    // 5.29 to the first and 8.53 to the second ligand of end 1, the lower labels share a side and
    // the result is -1. Nearly equal distances, as with ends twisted by a right angle, decide
    // nothing and give 0.
    const double d1 = dist2(lig[0][0], lig[1][0]), d2 = dist2(lig[0][0], lig[1][1]);
    if (std::fabs(d1 - d2) < 1e-7) return 0;
    return d1 < d2 ? -1 : 1;
}

bool gather(LabInputs &in, EnsP ep, ErrorFuncP errf, bool atoms) {
    if (!TSgetLabelPacOfControl(&ep->a, errf, &in.lab)) return false;
    const bool ok = atoms ? TSneedMulti(ep, errf, (PropCode)A_POSS_STEREO, 0u, &in.poss, (PropCode)B_TYPE, 0u, &in.bt,
                                        (PropCode)B_ORDER, 0u, &in.bo, (PropCode)A_ELEMENT, 0u, &in.el,
                                        (PropCode)A_ALLENE, 0u, &in.al, (PropCode)0)
                          : TSneedMulti(ep, errf, (PropCode)B_POSS_STEREO, 0u, &in.poss, (PropCode)B_TYPE, 0u, &in.bt,
                                        (PropCode)B_ORDER, 0u, &in.bo, (PropCode)A_ALLENE, 0u, &in.al, (PropCode)0);
    if (!ok) return false;
    /* the marks of the drawing as they stand: computing them would need these descriptors */
    in.flags = have_valid(B_FLAGS, &ep->b, &in.fl);
    // Missing coordinates are no failure here; has2d and has3d let the callers choose among the
    // sources that exist.
    in.has2d = have_valid(A_XY, &ep->a, &in.xy);
    in.has3d = have_valid(A_XYZ, &ep->a, &in.xyz);
    return true;
}

/* Without any source of stereo information every object in scope gets 0; that fails when one of
 * them is a definite stereo centre. */
int no_source(PropAccess *pac, const PropAccess &poss) {
    bool definite = false;
    for (ChemobjP o = pac->ctl->first; o; o = o->next) {
        if (!in_scope(o, pac)) continue;
        o->pval[pac->slot].l = 0;
        definite = definite || I(o, poss) == STEREO_CHECKYES;
    }
    return definite ? 0 : 1;
}

// Picks one source per atom. A definite centre takes a nonzero CIP descriptor, then a nonzero D/L
// descriptor, then 3D coordinates, then the drawing. An atom that none of them settles gets 0.
int atom_descriptors(PropAccess *pac, EnsP ep, ErrorFuncP errf) {
    LabInputs in;
    if (!gather(in, ep, errf, true)) return 0;
    STRACE("calc stereo property A_LABSTEREO");
    PropAccess cip, dl;
    const bool hascip = have_valid(A_CIPSTEREO, &ep->a, &cip), hasdl = have_valid(A_DLSTEREO, &ep->a, &dl);
    if (!scope_ready(*pac)) return 0;
    if (!in.has2d && !in.has3d && !hascip && !hasdl) return no_source(pac, in.poss);
    in.aflags = have_valid(A_FLAGS, &ep->a, &in.afl);
    if (in.has2d && !mark_real_2d(in.xy)) return 0;
    Conv cv;
    bool cvready = false;
    // The conversion data are set up on first use, so a run on coordinates alone does without
    // them. If the setup fails, the atom at hand gets 0 and the next one tries again.
    auto conv = [&]() -> Conv * {
        if (!cvready) cvready = cv.init(ep, errf);
        return cvready ? &cv : nullptr;
    };
    // With localcp set the loop handles that one object, whether it is in scope or not.
    for (ChemobjP o = pac->localcp ? pac->localcp : ep->a.first; o; o = pac->localcp ? nullptr : o->next) {
        if (!in_scope(o, pac) && !pac->localcp) continue;
        AtomP a = (AtomP)o;
        int v = 0;
        const bool yes = I(a, in.poss) == STEREO_CHECKYES;
        bool done = false;
        if (yes && hascip && I(a, cip)) {
            Conv *c = conv();
            v = c ? I(a, cip) * rank_parity(*c, a, 1) : 0;
            STRACE("get PM atom descriptor for atom %ld from CIP %d result %d", (long)label_of(a, in.lab), I(a, cip), v);
            // Set even when v came out as 0, so a named descriptor that could not be converted is
            // not replaced by one from coordinates.
            done = true;
        } else if (yes && hasdl && I(a, dl)) {
            Conv *c = conv();
            v = c ? I(a, dl) * dl_factor(*c, a) : 0;
            STRACE("get PM atom descriptor for atom %ld from D/L %d result %d", (long)label_of(a, in.lab), I(a, dl), v);
            done = true;
        }
        if (!done && (in.has2d || yes)) {
            // A definite centre prefers 3D coordinates to the drawing. Any other atom gets here
            // just when there is a drawing and is read from that alone, so a wedge can give it a
            // descriptor but 3D coordinates cannot.
            const bool use3d = in.has3d && (yes || !in.has2d);
            if (use3d || in.has2d) v = atom_from_coordinates(a, in, use3d);
        }
        o->pval[pac->slot].l = v;
    }
    return 1;
}

// Follows the same order of sources as atom_descriptors(), with B_CTSTEREO in the place of D/L.
int bond_descriptors(PropAccess *pac, EnsP ep, ErrorFuncP errf) {
    LabInputs in;
    if (!gather(in, ep, errf, false)) {
        STRACE("B_LABSTEREO input data computation failed");
        return 0;
    }
    STRACE("calc stereo property A_LABSTEREO");
    if (in.has2d && !mark_real_2d(in.xy)) return 0;
    PropAccess cip, ct;
    const bool hascip = have_valid(B_CIPSTEREO, &ep->b, &cip), hasct = have_valid(B_CTSTEREO, &ep->b, &ct);
    if (!scope_ready(*pac)) return 0;
    if (!in.has2d && !in.has3d && !hascip && !hasct) return no_source(pac, in.poss);
    Conv cv;
    bool cvready = false;
    auto conv = [&]() -> Conv * {
        if (!cvready) cvready = cv.init(ep, errf);
        return cvready ? &cv : nullptr;
    };
    for (ChemobjP o = pac->localcp ? pac->localcp : ep->b.first; o; o = pac->localcp ? nullptr : o->next) {
        // A bond that is not a definite centre is skipped and keeps its stored value, whereas
        // atom_descriptors() writes a value for each atom it visits.
        if ((!in_scope(o, pac) && !pac->localcp) || I(o, in.poss) != STEREO_CHECKYES) continue;
        BondP b = (BondP)o;
        // A reference to the stored value: passed on as keep, it leaves the bond unchanged when
        // the coordinates are incomplete.
        int32_t &v = o->pval[pac->slot].l;
        if (hascip && I(b, cip)) {
            Conv *c = conv();
            v = c ? I(b, cip) * bond_cip_factor(*c, b, 1) : 0;
        } else if (hasct && I(b, ct)) {
            Conv *c = conv();
            v = c ? I(b, ct) * bond_ct_factor(*c, b) : 0;
        } else if (in.has3d || in.has2d) {
            v = bond_from_coordinates(b, in, in.has3d, v);
        }
    }
    STRACE("B_LABSTEREO computation completed");
    return 1;
}

}  // namespace

extern "C" {

// Appends a ligand whose z carries the depth: the real one in 3D, and in a drawing 0 for the
// plane, 1 for in front and -1 for behind. *defined is set to 1 when this ligand gives depth
// information and is not reset otherwise, so the caller has to initialise it.
int TSregisterLigand(StereoLigand *ligands, int *count, AtomP centre, AtomP ligand, BondP bond, PropAccess *coordpac,
                     PropAccess *labelpac, PropAccess *flagspac, int fischer, int *defined) {
    // A full array or a missing argument returns 0 and leaves the count as it was.
    if (!ligands || !count || !ligand || !coordpac || *count >= STEREO_MAXLIG) return 0;
    StereoLigand &l = ligands[*count];
    Vec3 p{0, 0, 0};
    position(ligand, *coordpac, p);
    l.x = p.x;
    l.y = p.y;
    l.z = p.z;
    if (is_3d(coordpac)) {
        if (defined) *defined = 1;
    } else {
        l.z = 0;
        Vec3 c{0, 0, 0};
        if (centre) position(centre, *coordpac, c);
        if (fischer) {
            // Horizontal ligands of a Fischer projection point to the viewer and vertical ones
            // away. Around a centre at (0,0) a ligand at (1,0) gets 1 and one at (0,1) gets -1; an
            // exact diagonal counts as vertical.
            l.z = std::fabs(c.y - p.y) < std::fabs(c.x - p.x) ? 1 : -1;
        } else if (flagspac && bond && labelpac) {
            const unsigned f = C(bond)->pval[flagspac->slot].u & 0xffu;
            const bool hashed = f & (BFLAG_DOTTED | BFLAG_DASHED);
            bool low = f & BFLAG_LOWWEDGE, high = f & BFLAG_HIGHWEDGE;
            // The other end is taken from the bond and not from centre, because the ligands of an
            // allene hang on the terminal atoms.
            AtomP other = TSfindOtherBondAtom(bond, ligand);
            const bool higher = other && label_of(ligand, *labelpac) > label_of(other, *labelpac);
            if (hashed && !low && !high) {
                /* a hashed bond without a wedge bit has its wide end away from the centre */
                high = higher;
                low = !higher;
            }
            // The low and high bits tell by label which atom has the wide end, and the mark counts
            // when that is the ligand. With ligand label 7 and other label 3, a solid
            // BFLAG_HIGHWEDGE gives z 1 and a hashed one -1, while BFLAG_LOWWEDGE has its wide end
            // at the other atom and leaves z at 0.
            if ((high && higher) || (low && !higher)) {
                if (defined) *defined = 1;
                l.z = hashed ? -1 : 1;
            }
        }
    }
    l.label = labelpac ? label_of(ligand, *labelpac) : 0;
    l.atom = ligand;
    ++*count;
    return 1;
}

int TSregisterElectronPair(StereoLigand *ligands, int *count, AtomP centre, PropAccess *coordpac,
                           PropAccess *btypepac) {
    if (!ligands || !count || !centre || !coordpac || *count >= 4) return 0;
    Vec3 c{0, 0, 0};
    position(centre, *coordpac, c);
    int b = 0;
    for (int k = 0; k < (int)centre->nabonds; ++k)
        if (centre->bonds[k] && (!btypepac || normal_bond(centre->bonds[k], *btypepac))) ++b;
    const int n = *count;
    // Starts the sum that puts the point opposite to the ligands: the centre plus the vectors from
    // the ligands to the centre. For a centre at the origin with ligands at (1,0,0), (0,1,0) and
    // (0,0,1) it ends at (-1,-1,-1).
    Vec3 p{(n + 1) * c.x, (n + 1) * c.y, (n + 1) * c.z};
    for (int k = 0; k < std::min(b, n); ++k) p = sub(p, Vec3{ligands[k].x, ligands[k].y, ligands[k].z});
    // The point has no atom, so code that reads the ligands back must expect a null pointer here.
    ligands[n] = StereoLigand{p.x, p.y, p.z, STEREO_NOLABEL, nullptr};
    ++*count;
    return 1;
}

// Places the missing substituent of a double bond end. It sums over the neighbours of the end
// itself and not over the ligands, so the double bond partner takes part. An end at (0,0) with its
// partner at (1,0) and a substituent at (-0.5,1) gives (-0.5,-1), on the other side of the bond.
int TSregisterDoubleBondElectronPair(StereoLigand *ligands, int *count, AtomP end, PropAccess *coordpac,
                                     PropAccess *btypepac) {
    if (!ligands || !count || !end || !coordpac || *count > 1) return 0;
    Vec3 e{0, 0, 0};
    position(end, *coordpac, e);
    Vec3 s{0, 0, 0};
    for (int k = 0; k < (int)end->nabonds; ++k) {
        BondP b = end->bonds[k];
        if (!b || (btypepac && !normal_bond(b, *btypepac))) continue;
        AtomP x = TSfindOtherBondAtom(b, end);
        Vec3 p;
        if (!x || !position(x, *coordpac, p)) continue;
        s = add(s, sub(e, p));
    }
    Vec3 p = add(e, s);
    if (!is_3d(coordpac)) p.z = 0;
    ligands[*count] = StereoLigand{p.x, p.y, p.z, STEREO_NOLABEL, nullptr};
    ++*count;
    return 1;
}

// Compares instead of subtracting, so labels far apart cannot overflow the result.
int TScompareLigands(const void *a, const void *b) {
    const int la = static_cast<const StereoLigand *>(a)->label, lb = static_cast<const StereoLigand *>(b)->label;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// Gives the sign of the volume spanned by the four points in label order. Points at (0,0,0),
// (1,0,0), (0,1,0) and (0,0,1) with rising labels give 1; exchanging two labels gives -1.
int TStetraederHandedness(StereoLigand *ligands, int count) {
    if (!ligands || count != 4) return 0;
    StereoLigand s[4];
    // Sorts a copy, so the caller's array keeps its order.
    std::copy(ligands, ligands + 4, s);
    qsort(s, 4, sizeof(StereoLigand), TScompareLigands);
    const Vec3 p0{s[0].x, s[0].y, s[0].z};
    Vec3 w1 = sub(Vec3{s[1].x, s[1].y, s[1].z}, p0), w2 = sub(Vec3{s[2].x, s[2].y, s[2].z}, p0),
         w3 = sub(Vec3{s[3].x, s[3].y, s[3].z}, p0), n;
    TSmultiplyVec3Vec3(&n, &w1, &w2);
    // Three points on one line have no normal, and a fourth that coincides with the first has no
    // direction; neither case has a handedness.
    if (TSlenVec3(&n) < TS_VEC_EPSILON || TSlenVec3(&w3) < TS_VEC_EPSILON) return 0;
    const double cosine = TScosAngleVec3(&n, &w3, 0);
    // The fourth point lies in the plane of the others, as in a flat drawing where each z is 0.
    if (std::fabs(cosine) < 1e-7) return 0;
    return cosine > 0 ? 1 : -1;
}

// Returns 1 when atom has the higher label of the two. A 0 means either the lower label or missing
// input, so the pointers have to be valid where the difference matters.
int TSisLowHighView(PropAccess *labelpac, AtomP atom, BondP bond) {
    if (!labelpac || !atom || !bond) return 0;
    AtomP other = TSfindOtherBondAtom(bond, atom);
    return other && label_of(atom, *labelpac) > label_of(other, *labelpac);
}

// a and d are the substituents, b and c the atoms of the bond between them; the order of the
// arguments matters.
int TSatomsOnSameSideOfBondSketch(AtomP a, AtomP b, AtomP c, AtomP d, PropAccess *xypac) {
    if (!a || !b || !c || !d || !xypac) return 0;
    Vec3 pa, pb, pc, pd;
    position(a, *xypac, pa);
    position(b, *xypac, pb);
    position(c, *xypac, pc);
    position(d, *xypac, pd);
    return same_side(pa.x, pa.y, pb.x, pb.y, pc.x, pc.y, pd.x, pd.y);
}

// Rates how well a bond suits a wedge; the highest rating wins. An ATYPE_NORMAL carbon without a
// descriptor, outside rings, with terminal distance 1 and one neighbour at distance 2, gets 500 +
// 50 + 20 - 1 - 2 = 567. One ring on the atom and on the bond would lower that to 547.
int TSwedgeRating(AtomP atom, BondP bond, PropAccess *atypepac, PropAccess *elementpac, PropAccess *labstereopac,
                  PropAccess *aringpac, PropAccess *bringpac, PropAccess *btypepac, PropAccess *termdistpac,
                  PropAccess *ringsizepac) {
    if (!atom || !bond) return 0;
    int16_t r = 0;
    if (I(atom, *labstereopac) == 0) r = (int16_t)(r + 50);
    if (I(atom, *atypepac) == ATYPE_NORMAL) r = (int16_t)(r + 500);
    // These steps stay below the 50 and 500 above, so the element decides between ligands that are
    // otherwise alike.
    switch (I(atom, *elementpac)) {
        case 1: r = (int16_t)(r + 5); break;
        case 6: r = (int16_t)(r + 20); break;
        case 7: r = (int16_t)(r + 25); break;
        case 8: r = (int16_t)(r + 26); break;
        case 17: r = (int16_t)(r + 21); break;
        case 35: r = (int16_t)(r + 22); break;
        case 53: r = (int16_t)(r + 23); break;
        default: break;
    }
    r = (int16_t)(r - 10 * I(atom, *aringpac) - 10 * I(bond, *bringpac) - I(atom, *termdistpac));
    for (int k = 0; k < (int)atom->nabonds; ++k) {
        BondP b = atom->bonds[k];
        if (!b || !normal_bond(b, *btypepac)) continue;
        AtomP x = TSfindOtherBondAtom(b, atom);
        if (x) r = (int16_t)(r - I(x, *termdistpac));
    }
    // The two bits do not add up: 4 is tested first and gives 2 points, and 8 gives 1 just when 4
    // is not set.
    const uint32_t size = C(bond)->pval[ringsizepac->slot].u;
    if (size & 4u) r = (int16_t)(r + 2);
    else if (size & 8u) r = (int16_t)(r + 1);
    return r;
}

int get_labstereo(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    const int pid = pid_of(pac);
    int ok;
    if (pid == A_LABSTEREO) ok = atom_descriptors(pac, ep, pac->errf);
    else if (pid == B_LABSTEREO) ok = bond_descriptors(pac, ep, pac->errf);
    else return TSerror(pac->errf, 30, "get_labstereo", 1), 0;
    if (ok) TStaintedProp(ep, (PropCode)B_LABSTEREO, 0, pac->errf);
    return ok;
}

// Reverses the reading of a drawing. For each atom with a descriptor it picks the best rated bond,
// assumes that ligand behind the plane, computes the handedness this would give and draws the bond
// dashed or solid so that the stored descriptor results.
int TSgetWedgeBondFlags(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep || !pac->ctl || pac->slot < 0) return 0;
    ErrorFuncP errf = pac->errf;
    LabInputs in;
    PropAccess atype, td, rsize, bring, aring, labst;
    if (!TSneedMulti(ep, errf, (PropCode)B_TYPE, 0u, &in.bt, (PropCode)A_TYPE, 0u, &atype, (PropCode)B_ORDER, 0u,
                     &in.bo, (PropCode)A_XY, 0u, &in.xy, (PropCode)A_ELEMENT, 0u, &in.el, (PropCode)A_TERMDIST, 0u,
                     &td, (PropCode)0) ||
        !TSgetLabelPacOfControl(&ep->a, errf, &in.lab) ||
        !TSneedMulti(ep, errf, (PropCode)B_RINGSIZE, 0u, &rsize, (PropCode)B_RING_COUNT, 0u, &bring,
                     (PropCode)A_RING_COUNT, 0u, &aring, (PropCode)A_LABSTEREO, 0u, &labst, (PropCode)A_ALLENE, 0u,
                     &in.al, (PropCode)0))
        return 0;
    // The flags being written also serve as the input for wavy(), so the marks are read from the
    // property under computation.
    in.fl = *pac;
    in.flags = true;
    in.has2d = true;
    ChemobjP local = pac->localcp;
    const bool localatom = local && local->control == &ep->a;
    // Removes the bits of the wedge mask and leaves the rest of the flag word alone.
    auto clear = [&](BondP b) { C(b)->pval[pac->slot].u &= ~BFLAG_WEDGEMASK; };
    if (!local) {
        for (ChemobjP o = ep->b.first; o; o = o->next) clear((BondP)o);
    } else if (localatom) {
        AtomP a = (AtomP)local;
        for (int k = 0; k < (int)a->nabonds; ++k)
            if (a->bonds[k]) clear(a->bonds[k]);
    }
    if (!mark_real_2d(in.xy)) return 0;
    for (ChemobjP o = localatom ? local : ep->a.first; o; o = localatom ? nullptr : o->next) {
        AtomP a = (AtomP)o;
        const int desc = I(a, labst);
        if (!real_2d(a, in.xy) || !desc) continue;
        LigandRef refs[STEREO_MAXLIG];
        bool allene = false;
        const int n = centre_ligands(a, in, refs, STEREO_MAXLIG, &allene);
        bool skip = false;
        // The ligands are all checked before the first is registered, so an atom with a wavy bond
        // or an unplaced ligand gets no wedge at all.
        for (int k = 0; k < n && !skip; ++k) skip = wavy(refs[k].bond, in) || !real_2d(refs[k].atom, in.xy);
        if (skip) continue;
        StereoLigand lig[STEREO_MAXLIG];
        int count = 0, chosen = -1, best = 0;
        for (int k = 0; k < n; ++k) {
            int defined = 0;
            // Registering comes before the tests that may skip the bond. Thus ligand k stays at
            // index k in both refs and lig, and chosen can index either. Without a flags record
            // the ligand starts in the plane, with z 0.
            TSregisterLigand(lig, &count, a, refs[k].atom, refs[k].bond, &in.xy, &in.lab, nullptr, 0, &defined);
            // A bond that already has a wedge, drawn for an atom handled earlier, and a multiple
            // bond still count as ligands but cannot be chosen.
            if ((C(refs[k].bond)->pval[pac->slot].u & BFLAG_WEDGEMASK) || I(refs[k].bond, in.bo) >= 2) continue;
            const int r = TSwedgeRating(refs[k].atom, refs[k].bond, &atype, &in.el, &labst, &aring, &bring, &in.bt,
                                        &td, &rsize);
            // On equal ratings the first bond stays chosen, and a rating of 0 or less rules a bond
            // out.
            if (r > 0 && (chosen < 0 || r > best)) {
                chosen = k;
                best = r;
            }
        }
        if (chosen < 0) continue;
        /* the chosen ligand goes behind the plane before a missing fourth ligand is placed, as
         * reading the drawing back places it */
        lig[chosen].z = -1;
        if (count == 3) TSregisterElectronPair(lig, &count, a, &in.xy, &in.bt);
        // With fewer than four points there is no handedness to compare, and the atom stays
        // without a wedge.
        if (count != 4) continue;
        const int h = TStetraederHandedness(lig, count);
        if (!h) continue;
        auto set_wedge = [&](AtomP wide, BondP b, bool dashed) {
            uint32_t &f = C(b)->pval[pac->slot].u;
            // The wide end is recorded by label, as TSregisterLigand() reads it: with label 7 at
            // the wide end and 3 at the other, the high bit is set.
            f |= TSisLowHighView(&in.lab, wide, b) ? BFLAG_HIGHWEDGE : BFLAG_LOWWEDGE;
            if (dashed) f |= BFLAG_DASHED;
        };
        // h holds for the ligand behind the plane. If it equals the descriptor the wedge is
        // dashed; otherwise the ligand has to come forward, which inverts the handedness, and the
        // wedge is solid. With desc 1 and h -1 the bond becomes solid.
        set_wedge(refs[chosen].atom, refs[chosen].bond, h == desc);
        if (allene) {
            /* the terminal atom that carries the chosen ligand shows the opposite wedge on another
             * substituent */
            AtomP t = TSfindOtherBondAtom(refs[chosen].bond, refs[chosen].atom);
            for (int k = 0; t && k < (int)t->nabonds; ++k) {
                BondP b = t->bonds[k];
                if (!b || !normal_bond(b, in.bt)) continue;
                AtomP x = TSfindOtherBondAtom(b, t);
                // Passes over the chosen ligand and the chain centre, so the mark lands on the
                // other substituent of this terminal atom.
                if (!x || x == refs[chosen].atom || I(x, in.al) == ALLENE_ODD) continue;
                set_wedge(x, b, h != desc);
                break;
            }
        }
    }
    return 1;
}

// Computes the wedges first, then marks the property as computed, and after that lets
// TSputDoubleBondsInside() work on the ensemble. A run for a single object leaves out this last
// step, which takes the whole ensemble.
int get_bflags(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    if (pid_of(pac) != B_FLAGS) return TSerror(pac->errf, 30, "get_bflags", 1), 0;
    if (!TSgetWedgeBondFlags(pac)) return 0;
    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_COMPUTED, 0);
    if (!pac->localcp) TSputDoubleBondsInside(ep, 0, pac->errf);
    return 1;
}

}  // extern "C"
