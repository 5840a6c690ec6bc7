// 2D drawing coordinates (A_XY): the atoms to draw become layout records, cut into connected
// fragments and laid out by the engine drct_; around it the tree layout that stands in when the
// engine cannot be used, the placement of atoms still without coordinates, zig-zag chains,
// orientation hints from atom flags, wedges moved onto hydrogens, and shorter hydrogen bonds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "chem/percutil.h"
#include "chem/tschemprops.h"
#include "chem/tslayout.h"
#include "kvor.h"

using namespace kvor::chem;

namespace {

// A float holds 123456 exactly, so comparing a stored coordinate with this marker by == is
// reliable. An atom counts as unplaced only when both of its coordinates equal it.
constexpr float kMagic = 123456.0f;
constexpr double kTwoPi = 2.0 * M_PI;
constexpr unsigned kWedges = 0x20 | 0x40;  // B_FLAGS lowwedge, highwedge
// Step 15 of get_2dcoord clears these bits before it has the flags worked out again; the other
// bits of B_FLAGS stay as they are.
constexpr unsigned kBondDrawing = 0x2 | 0x4 | 0x20 | 0x40 | 0x800 | 0x1000;  // dotted ... left
// Orientation hints in A_FLAGS, read by TSapplyPlotHints.
constexpr unsigned kFlagTop = 0x20000, kFlagBottom = 0x40000, kFlagLeft = 0x80000, kFlagRight = 0x100000;
constexpr int kHiddenHydrogen = 0;  // A_HSPECIAL of a hydrogen that is not drawn

inline ChemobjP C(const void *o) { return (ChemobjP)o; }

// A_XY of an atom, or null when it has no slot.
FPair *xy_of(const void *atom, const PropAccess &xy) {
    PropValueP v = pvalue(atom, xy);
    return v ? &v->fp : nullptr;
}

// An atom without a slot counts as not placed, so callers may dereference xy_of without a further
// test once this returns true.
bool is_placed(const void *atom, const PropAccess &xy) {
    const FPair *p = xy_of(atom, xy);
    return p && !(p->fp_x == kMagic && p->fp_y == kMagic);
}

// Stores coordinates and marks the value as neither default nor magic.
void set_xy(void *atom, const PropAccess &xy, double x, double y) {
    FPair *p = xy_of(atom, xy);
    if (!p) return;
    p->fp_x = (float)x, p->fp_y = (float)y;
    ChemobjP o = C(atom);
    PropDesc &pd = xy.ctl->propdesc[xy.slot];
    // The old status is read before the bits are set, so moving an atom a second time does not
    // count it twice in nnondef and nnonmagic.
    const FilterStatus had = o->ok[xy.slot];
    o->ok[xy.slot] |= FILTER_STATUS_NONDEF | FILTER_STATUS_NONMAGIC;
    if (!(had & FILTER_STATUS_NONDEF)) ++pd.nnondef;
    if (!(had & FILTER_STATUS_NONMAGIC)) ++pd.nnonmagic;
}

// Both coordinates have to get the marker, because is_placed still takes an atom with only one
// marked coordinate as placed.
void set_magic(void *atom, const PropAccess &xy) {
    FPair *p = xy_of(atom, xy);
    if (p) p->fp_x = p->fp_y = kMagic;
}

bool valid_on(PropCode pid, EnsP ep, PropAccess *pac) { return TSneedValid(pid, ep, nullptr, pac) != 0; }

bool need_hspecial(EnsP ep, unsigned flags, ErrorFuncP errf, PropAccess *pac) {
    return TSneed((PropCode)A_HSPECIAL, ep, flags, errf, pac) != 0;
}
// Without property data a hydrogen is taken as hidden, so ival is not called on an empty accessor.
int hspecial(const void *atom, const PropAccess &pac) { return pac.ps ? ival(atom, pac) : kHiddenHydrogen; }

bool need_bflags(EnsP ep, ErrorFuncP errf) {
    PropAccess pac;
    return TSneed((PropCode)B_FLAGS, ep, 0, errf, &pac) != 0;
}

// Direction of a vector in the range from 0 up to 2 pi. atan2 gives negative angles for the lower
// half plane, for example -pi/2 for (0, -1), which becomes 3 pi/2. The gap search in
// TSaddMissing2DCoordinates sorts these angles and needs them on one turn.
double angle_of(double dx, double dy) {
    double a = std::atan2(dy, dx);
    if (a < 0.0) a += kTwoPi;
    return a;
}

// The property by which wedge directions compare the two atoms of a bond. A_LABEL is used when the
// type information names no key.
PropCode key_property(EnsP ep) {
    return ep->a.typeinfo && ep->a.typeinfo->keyprop ? ep->a.typeinfo->keyprop : (PropCode)A_LABEL;
}

// The engine's tables of one fragment, indexed from 1 through the accessors.
struct Fragment {
    int nnbr[LAYOUT_MAXATOMS];
    int nbr[LAYOUT_MAXATOMS * LAYOUT_MAXNBR];
    int border[LAYOUT_MAXATOMS * LAYOUT_MAXNBR];
    int bstereo[LAYOUT_MAXATOMS * LAYOUT_MAXNBR];
    int fixed[LAYOUT_MAXATOMS];
    float x[LAYOUT_MAXATOMS], y[LAYOUT_MAXATOMS], z[LAYOUT_MAXATOMS];
    int rstore[LAYOUT_RINGSTORE];
    int rstarts[LAYOUT_RINGSTARTS];
    // Tables are stored column by column, so the neighbours of one atom lie LAYOUT_MAXATOMS
    // entries apart. Atom 3, neighbour 2 is element 2 + LAYOUT_MAXATOMS. Both i and k start at 1.
    int &at(int *t, int i, int k) { return t[(i - 1) + LAYOUT_MAXATOMS * (k - 1)]; }
};

}  // namespace

extern "C" {

// Lays out n records and writes fragment, x, y and angle back into them. Neighbours are named by
// record numbers from 1, and a link has to be listed by both of its atoms: a one-sided link can
// leave the two in different fragments, and local would then give a number from another fragment.
// Returns 1 on success, 0 when there is nothing to do, and the result of TScustomError when the
// input is refused or the engine fails.
int TScoord(int n, PropAccess *elpac, PropAccess *labelpac, LayoutRecord *rec) {
    (void)labelpac;
    ErrorFuncP errf = elpac ? elpac->errf : nullptr;
    if (n <= 0 || !rec) return 0;
    if (n > LAYOUT_MAXATOMS)
        return TScustomError(errf, ERRLEV_WARNING, "2D layout: %d atoms, more than the %d the layout engine holds", n,
                             LAYOUT_MAXATOMS);
    for (int i = 0; i < n; ++i) {
        // get_2dcoord counts neighbours beyond LAYOUT_MAXNBR without storing them, so count can
        // exceed the array. This test must come before the loop that reads nbr.
        if (rec[i].count < 0 || rec[i].count > LAYOUT_MAXNBR)
            return TScustomError(errf, ERRLEV_WARNING,
                                 "2D layout: atom %d has %d neighbours, more than the %d the layout engine holds", i + 1,
                                 rec[i].count, LAYOUT_MAXNBR);
        // The record numbers index rec and local further down, so each one is checked before its
        // first use.
        for (int k = 0; k < rec[i].count; ++k)
            if (rec[i].nbr[k].record < 1 || rec[i].nbr[k].record > n)
                return TScustomError(errf, ERRLEV_WARNING, "2D layout: atom %d names neighbour record %d of %d", i + 1,
                                     rec[i].nbr[k].record, n);
    }
    // fragments, numbered in the order of their first record
    int fragments = 0;
    std::vector<int> queue;
    // Zero means not yet reached, which is why fragment numbers start at 1.
    for (int i = 0; i < n; ++i) rec[i].fragment = 0;
    for (int i = 0; i < n; ++i) {
        if (rec[i].fragment) continue;
        rec[i].fragment = ++fragments;
        queue.assign(1, i);
        // Breadth-first walk by index, since the queue grows while it is read. The reference r
        // points into rec, not into the queue, so push_back does not invalidate it.
        for (size_t h = 0; h < queue.size(); ++h) {
            const LayoutRecord &r = rec[queue[h]];
            for (int k = 0; k < r.count; ++k) {
                const int j = r.nbr[k].record - 1;
                // The number is set when the atom is queued, not when it is taken out, so an atom
                // in a ring enters the queue once.
                if (!rec[j].fragment) rec[j].fragment = fragments, queue.push_back(j);
            }
        }
    }
    Fragment frame;
    Fragment *f = &frame;
    // local turns a record number into the number within the current fragment. Entries left from
    // earlier fragments do no harm, because neighbours share a fragment.
    std::vector<int> local(n + 1), members;
    // Right border of what has been laid out so far; fragments are lined up from left to right.
    double edge = 0.0;
    for (int frag = 1; frag <= fragments; ++frag) {
        members.clear();
        for (int i = 0; i < n; ++i)
            if (rec[i].fragment == frag) local[i + 1] = (int)members.size() + 1, members.push_back(i);
        const int m = (int)members.size();
        if (m == 0) return 0;
        // One or two atoms need no engine. A single atom as the first fragment gets x = 2; a pair
        // after it gets 4 and 5, with angles 0 and pi, and edge becomes 5.
        if (m <= 2) {
            LayoutRecord &a = rec[members[0]];
            a.x = edge + 2.0, a.y = 0.0, a.angle = 0.0;
            edge = a.x;
            if (m == 2) {
                LayoutRecord &b = rec[members[1]];
                b.x = a.x + 1.0, b.y = 0.0, b.angle = M_PI;
                edge = b.x;
            }
            continue;
        }
        // only the entries of the fragment's atoms and their neighbours are read
        for (int li = 1; li <= m; ++li) {
            const LayoutRecord &r = rec[members[li - 1]];
            f->nnbr[li - 1] = r.count;
            int fixedneighbours = 0;
            for (int k = 1; k <= r.count; ++k) {
                const LayoutNeighbour &e = r.nbr[k - 1];
                f->at(f->nbr, li, k) = local[e.record];
                f->at(f->border, li, k) = e.order;
                f->at(f->bstereo, li, k) = e.stereo;
                // Fixed neighbours are counted to recognise the end of a preset chain below.
                if (rec[e.record - 1].fixed) ++fixedneighbours;
            }
            f->fixed[li - 1] = r.fixed;
            if (r.fixed) {
                // A fixed atom with one fixed neighbour is an end of the chain. If it has three or
                // more neighbours in all, it is passed to the engine with code 3 in place of its
                // own.
                if (r.count >= 3 && fixedneighbours == 1) f->fixed[li - 1] = 3;
                // The z table carries the angle of the atom in both directions, not a third
                // coordinate.
                f->x[li - 1] = (float)r.x, f->y[li - 1] = (float)r.y, f->z[li - 1] = (float)r.angle;
            } else {
                // Free atoms are marked on every round, since the tables still hold the results of
                // the previous fragment.
                f->x[li - 1] = f->y[li - 1] = LAYOUT_UNPLACED;
                f->z[li - 1] = 0.0f;
            }
        }
        int anchor = 0, fail = 0;
        // Every argument goes by address. The engine takes the start positions from x, y and z and
        // leaves its results in the same tables.
        drct_(&m, f->nnbr, f->nbr, f->border, f->bstereo, f->fixed, f->x, f->y, f->z, &anchor, &fail, f->rstore,
              f->rstarts);
        // Records of earlier fragments have been written by now, so after a failure the caller
        // must not use any of the coordinates.
        if (fail) return TScustomError(errf, ERRLEV_INFO, "2D layout: the layout engine failed on fragment %d", frag);
        float xmin = f->x[0], xmax = f->x[0], ymin = f->y[0], ymax = f->y[0];
        for (int li = 1; li < m; ++li) {
            xmin = std::min(xmin, f->x[li]), xmax = std::max(xmax, f->x[li]);
            ymin = std::min(ymin, f->y[li]), ymax = std::max(ymax, f->y[li]);
        }
        // Puts the left border 2.0 to the right of the previous fragment and centres the height on
        // y = 0. With edge 5, xmin -1, ymin -1 and ymax 3, sx is 8 and sy is -1, so the fragment
        // starts at x = 7.
        const double sx = edge - xmin + 2.0, sy = -((double)ymin + ymax) / 2.0;
        for (int li = 1; li <= m; ++li) {
            LayoutRecord &r = rec[members[li - 1]];
            r.x = f->x[li - 1] + sx, r.y = f->y[li - 1] + sy, r.angle = f->z[li - 1];
        }
        edge = xmax + sx;
    }
    return 1;
}


// Turns the placed atoms clockwise by angle around (cx, cy), with y pointing up: for pi/2 the
// offset (1, 0) becomes (0, -1). Unplaced atoms are passed over, because a turned marker value
// would look like a real position.
void TSrotateEnsPlot(PropAccess *pacXY, double cx, double cy, double angle) {
    if (!pacXY || !pacXY->ctl) return;
    const double c = std::cos(angle), sn = std::sin(angle);
    for (ChemobjP o = pacXY->ctl->first; o; o = o->next) {
        if (!is_placed(o, *pacXY)) continue;
        FPair *p = xy_of(o, *pacXY);
        const double dx = p->fp_x - cx, dy = p->fp_y - cy;
        p->fp_x = (float)(cx + dx * c + dy * sn);
        p->fp_y = (float)(cy + dy * c - dx * sn);
    }
}

// Mirrors at the vertical line x = cx. Atoms on that line keep their place, which TSapplyPlotHints
// relies on after it has set top and bottom upright.
void TSflipEnsLeftRight(PropAccess *pacXY, double cx) {
    if (!pacXY || !pacXY->ctl) return;
    for (ChemobjP o = pacXY->ctl->first; o; o = o->next)
        if (is_placed(o, *pacXY)) xy_of(o, *pacXY)->fp_x = (float)(2.0 * cx - xy_of(o, *pacXY)->fp_x);
}

// Mirrors at the horizontal line y = cy; atoms at that height do not move.
void TSflipEnsTopDown(PropAccess *pacXY, double cy) {
    if (!pacXY || !pacXY->ctl) return;
    for (ChemobjP o = pacXY->ctl->first; o; o = o->next)
        if (is_placed(o, *pacXY)) xy_of(o, *pacXY)->fp_y = (float)(2.0 * cy - xy_of(o, *pacXY)->fp_y);
}

// Turns and, if needed, mirrors the drawing to follow the orientation flags. A left and right pair
// decides first; top and bottom set the direction only when that pair is incomplete. Returns 1
// when a pair was applied, and 0 without valid A_FLAGS or without a pair.
int TSapplyPlotHints(PropAccess *pacXY) {
    if (!pacXY || !pacXY->ctl) return 0;
    EnsP ep = (EnsP)pacXY->ctl->father;
    PropAccess flags;
    if (!valid_on((PropCode)A_FLAGS, ep, &flags)) return 0;
    ChemobjP top = nullptr, bottom = nullptr, left = nullptr, right = nullptr;
    for (ChemobjP o = pacXY->ctl->first; o; o = o->next) {
        if (!is_placed(o, *pacXY)) continue;
        const unsigned f = (unsigned)ival(o, flags);
        // An atom with several hints counts for the first one in this order, and of several atoms
        // with the same hint the last in the list is used.
        if (f & kFlagTop) top = o;
        else if (f & kFlagBottom) bottom = o;
        else if (f & kFlagLeft) left = o;
        else if (f & kFlagRight) right = o;
    }
    // Returns a copy of the current position, so it has to be called again after a rotation; l, r,
    // t and b keep the old values.
    auto pos = [&](ChemobjP o) { return *xy_of(o, *pacXY); };
    if (left && right) {
        const FPair l = pos(left), r = pos(right);
        const double cx = (l.fp_x + r.fp_x) / 2.0, cy = (l.fp_y + r.fp_y) / 2.0;
        // The turn brings the direction from right to left to pi, so left ends up level with right
        // on its left side. If left was straight above right, atan2 gives pi/2, the angle is
        // -pi/2, and the clockwise turn by it is a quarter turn counterclockwise.
        TSrotateEnsPlot(pacXY, cx, cy, std::atan2((double)l.fp_y - r.fp_y, (double)l.fp_x - r.fp_x) - M_PI);
        const float ly = pos(left).fp_y;
        // Both atoms now lie at height cy, so the flip leaves them in place and only exchanges
        // above and below. The bottom atom is consulted only when there is no top atom.
        if ((top && pos(top).fp_y < ly) || (!top && bottom && pos(bottom).fp_y > ly)) TSflipEnsTopDown(pacXY, cy);
        return 1;
    }
    if (!top || !bottom) return 0;
    const FPair t = pos(top), b = pos(bottom);
    const double cx = (t.fp_x + b.fp_x) / 2.0, cy = (t.fp_y + b.fp_y) / 2.0;
    // The same turn for the vertical pair: the direction from bottom to top is brought to pi/2.
    TSrotateEnsPlot(pacXY, cx, cy, std::atan2((double)t.fp_y - b.fp_y, (double)t.fp_x - b.fp_x) - M_PI / 2.0);
    const float tx = pos(top).fp_x;
    // Top and bottom lie on x = cx after the turn, so mirroring there keeps them. At most one of
    // left and right is set here, since a full pair has returned above.
    if ((left && pos(left).fp_x > tx) || (!left && right && pos(right).fp_x < tx)) TSflipEnsLeftRight(pacXY, cx);
    return 1;
}

// Walks flagged atoms over normal bonds, depth first, and gives them zig-zag positions. Called
// with a null atom it puts the first flagged atom at the origin and starts there, so flagged atoms
// not connected to that one stay unplaced. It also leaves an angle in scratch.d of each atom it
// places, which get_2dcoord copies into the layout records.
void TSgenerateZigZagCoordinates(AtomP prev, AtomP atom, PropAccess *pacXY, PropAccess *pacBtype,
                                 PropAccess *pacFlags, unsigned mask) {
    // Chosen by 2 * up + rightward: index 0 is a step down to the left, 1 down to the right, 2 up
    // to the left and 3 up to the right.
    static const double avals[4] = {5.0 * M_PI / 6.0, 13.0 * M_PI / 6.0, 7.0 * M_PI / 6.0, -M_PI / 6.0};
    if (!pacXY || !pacXY->ctl || !pacBtype || !pacFlags) return;
    auto meets = [&](AtomP a) { return ((unsigned)ival(a, *pacFlags) & mask) != 0; };
    if (!atom) {
        for (ChemobjP o = pacXY->ctl->first; o; o = o->next)
            if (meets((AtomP)o)) {
                set_xy(o, *pacXY, 0.0, 0.0);
                TSgenerateZigZagCoordinates(nullptr, (AtomP)o, pacXY, pacBtype, pacFlags, mask);
                return;
            }
        return;
    }
    bool first = true;
    for (int k = 0; k < atom->nabonds; ++k) {
        BondP b = atom->bonds[k];
        if (!btype_in(b, *pacBtype, BTYPE_NORMAL)) continue;
        AtomP nbr = TSfindOtherBondAtom(b, atom);
        // each atom is visited once, so flagged atoms that close a ring end the walk
        if (!nbr || nbr == prev || !meets(nbr) || is_placed(nbr, *pacXY)) continue;
        const FPair a = *xy_of(atom, *pacXY);
        // The start atom has no predecessor to continue from. Its first branch goes up to the
        // right, a later one up to the left, each about one unit long, so the start atom becomes a
        // low point of the chain.
        if (!prev) {
            if (first) {
                set_xy(nbr, *pacXY, 0.8669, 0.5);
                C(nbr)->scratch.d = 11.0 * M_PI / 6.0;
                C(atom)->scratch.d = 5.0 * M_PI / 6.0;
            } else {
                set_xy(nbr, *pacXY, -0.8669, 0.5);
                C(nbr)->scratch.d = 7.0 * M_PI / 6.0;
                C(atom)->scratch.d = 3.0 * M_PI / 2.0;
            }
            first = false;
        } else {
            const FPair p = *xy_of(prev, *pacXY);
            // The step in x is repeated and y returns to the height of the atom before. From (0,
            // 0) and (0.8669, 0.5) the next atom gets (1.7338, 0).
            set_xy(nbr, *pacXY, 2.0 * a.fp_x - p.fp_x, p.fp_y);
            const FPair q = *xy_of(nbr, *pacXY);
            const bool up = a.fp_y < q.fp_y, rightward = a.fp_x < q.fp_x;
            C(nbr)->scratch.d = avals[2 * up + rightward];
            // Now that both chain neighbours are known, the angle is replaced by the free side:
            // straight down for a low point, straight up for a high one.
            C(atom)->scratch.d = up ? 3.0 * M_PI / 2.0 : M_PI / 2.0;
        }
        TSgenerateZigZagCoordinates(atom, nbr, pacXY, pacBtype, pacFlags, mask);
    }
}

// Puts each unplaced anchor atom at the mean position of its placed neighbours; with neighbours at
// (0, 0) and (1, 0) it gets (0.5, 0).
int TSplaceDelocMarkers(EnsP ep, ErrorFuncP errf) {
    PropAccess xy, type;
    if (!TSneed((PropCode)A_XY, ep, PCF_MAGICFILTER, errf, &xy) || !TSneed((PropCode)A_TYPE, ep, 0, errf, &type))
        return 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        if (ival(a, type) != ATYPE_DELOCANCHOR || is_placed(a, xy)) continue;
        double sx = 0.0, sy = 0.0;
        int placed = 0;
        for (int k = 0; k < a->nabonds; ++k) {
            AtomP x = TSfindOtherBondAtom(a->bonds[k], a);
            if (!x || !is_placed(x, xy)) continue;
            sx += xy_of(x, xy)->fp_x, sy += xy_of(x, xy)->fp_y;
            ++placed;
        }
        // One placed neighbour is not enough, as the marker would land right on top of it.
        if (placed > 1) set_xy(a, xy, sx / placed, sy / placed);
    }
    return 1;
}

// Gives unplaced neighbours of placed atoms a position in the free space around them. The atoms
// are taken in one pass in list order, and an atom placed here serves as a centre itself when it
// comes later in the list. Atoms without a placed neighbour keep the marker, and the function
// still returns 1.
int TSaddMissing2DCoordinates(EnsP ep, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess xy, el, bl, bf;
    if (!TSneed((PropCode)A_XY, ep, PCF_MAGICFILTER, errf, &xy) || !TSneed((PropCode)A_ELEMENT, ep, 0, errf, &el) ||
        !TSneed((PropCode)E_STDBLE, ep, 0, errf, &bl))
        return 0;
    const bool flags = valid_on((PropCode)B_FLAGS, ep, &bf);
    const double stdbl = pvalue(ep, bl) ? pvalue(ep, bl)->d : 1.0;
    // Anchor atoms go first, so that they get the middle of their neighbours and not a place in an
    // angular gap.
    if (!TSplaceDelocMarkers(ep, errf)) return 0;
    bool any = false;
    struct Placed {
        double angle;
        bool wedge;
    };
    std::vector<Placed> placed;
    std::vector<AtomP> missing;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        if (!a->nabonds || !is_placed(a, xy)) continue;
        const FPair c = *xy_of(a, xy);
        placed.clear();
        missing.clear();
        for (int k = 0; k < a->nabonds; ++k) {
            BondP b = a->bonds[k];
            AtomP x = TSfindOtherBondAtom(b, a);
            if (!x) continue;
            if (!is_placed(x, xy)) {
                missing.push_back(x);
                continue;
            }
            const FPair p = *xy_of(x, xy);
            placed.push_back({angle_of((double)p.fp_x - c.fp_x, (double)p.fp_y - c.fp_y),
                              flags && ((unsigned)ival(b, bf) & kWedges) != 0});
        }
        if (missing.empty()) continue;
        std::stable_sort(placed.begin(), placed.end(), [](const Placed &l, const Placed &r) { return l.angle < r.angle; });
        // the largest and the second largest free angular gap
        double largest = kTwoPi, lstart = 0.0, second = 0.0, sstart = 0.0;
        if (!placed.empty()) {
            int nwedged = 0;
            for (const Placed &p : placed) nwedged += p.wedge;
            // With exactly one wedge among the placed bonds, new atoms are to go beside it, so
            // gaps between two plain bonds are left out.
            const bool one_wedge = nwedged == 1;
            bool placeholder = false;
            largest = -1.0;
            auto offer = [&](double size, double start, bool inner, bool plain) {
                if (one_wedge && plain) {
                    if (inner) return;
                    // a wrap-around gap between plain bonds only holds the place
                    if (largest < 0.0) largest = size, lstart = start, placeholder = true;
                    return;
                }
                // A real gap replaces the placeholder whatever its size, and the placeholder is
                // not handed down to second place.
                if (size > largest || placeholder) {
                    if (!placeholder) second = largest, sstart = lstart;
                    largest = size, lstart = start, placeholder = false;
                } else if (size > second) {
                    second = size, sstart = start;
                }
            };
            // The gap across angle 0 is offered first, because only it can become the placeholder.
            // A single neighbour gives a gap of the full 2 pi here.
            const Placed &f = placed.front(), &l = placed.back();
            offer(f.angle - l.angle + kTwoPi, l.angle, false, !f.wedge && !l.wedge);
            for (size_t i = 0; i + 1 < placed.size(); ++i)
                offer(placed[i + 1].angle - placed[i].angle, placed[i].angle, true,
                      !placed[i].wedge && !placed[i + 1].wedge);
            // The start value -1 moves into second when the first gap is accepted, and stays there
            // if no other follows.
            if (second < 0.0) second = 0.0;
        }
        const int u = (int)missing.size();
        // Both gaps are used when they are of similar size. Neighbours at 0 and pi leave two gaps
        // of pi, and pi/3 < pi/2 splits the new atoms; neighbours at 0 and 2 pi/3 leave 4 pi/3 and
        // 2 pi/3, and all go into the larger one.
        const bool split = largest / 3.0 < second / 2.0;
        for (int j = 0; j < u; ++j) {
            AtomP x = missing[j];
            const double len = stdbl * (ival(x, el) == 1 ? 0.62 : 1.0);
            double angle;
            if (split) {
                // Atoms with even j go into the largest gap, those with odd j into the second. A
                // single atom gets the middle of the largest gap, as 1 / (0 + 2) is one half.
                angle = j % 2 == 0 ? lstart + (j / 2 + 1) * largest / (u / 2 + 2)
                                   : sstart + (j / 2 + 1) * second / (u / 2 + 1);
            } else if (placed.empty()) {
                angle = (j + 1) * kTwoPi / u;
            } else {
                // Equal steps inside the gap: with one neighbour at angle 0, one new atom goes to
                // pi, and two go to 2 pi/3 and 4 pi/3.
                angle = lstart + (j + 1) * largest / (u + 1);
            }
            set_xy(x, xy, c.fp_x + len * std::cos(angle), c.fp_y + len * std::sin(angle));
            any = true;
        }
    }
    if (any) TStaintedProp(ep, (PropCode)A_XY, 0, errf);
    return 1;
}

// Draws the atoms in rows by their bond distance from a root, walking breadth first from each atom
// not yet reached. The rows are then stretched to a common width, and atoms left out are placed by
// TSaddMissing2DCoordinates, whose result is returned.
int TStreeCoordinates(PropAccess *pac) {
    if (!pac || !pac->ctl) return 0;
    EnsP ep = (EnsP)pac->ctl->father;
    ErrorFuncP errf = pac->errf;
    PropAccess bt, el, hs, ty;
    if (!TSneed((PropCode)B_TYPE, ep, 0, errf, &bt) || !TSneed((PropCode)A_ELEMENT, ep, 0, errf, &el) ||
        !need_hspecial(ep, 0, errf, &hs) || !TSneed((PropCode)A_TYPE, ep, 0, errf, &ty))
        return 0;
    ScratchGuard guard(&ep->a);
    TSclearScratchFields(&ep->a);
    TSsetPropDefault(pac, 1);
    // The deepest row is 50. Atoms beyond it stay unvisited and later become roots in row 1, so
    // long chains are continued from the top.
    constexpr int kLevels = 50;
    int count[kLevels + 2] = {};
    // scratch: ip_x the level (0 without a position), ip_y 1 once visited
    auto visited = [](ChemobjP o) { return (o->scratch.ip.ip_y & 1) != 0; };
    auto visit = [](ChemobjP o) { o->scratch.ip.ip_y |= 1; };
    auto level = [](ChemobjP o) { return (int)o->scratch.ip.ip_x; };
    int widest = 0;
    auto note = [&](int lv) { widest = std::max(widest, count[lv]); };
    std::vector<ChemobjP> current, next;
    for (ChemobjP root = ep->a.first; root; root = root->next) {
        if (visited(root)) continue;
        visit(root);
        const int t = ival(root, ty);
        if (t != ATYPE_NORMAL && t != ATYPE_SEARCH && t != ATYPE_OPEN && t != ATYPE_SUPER) continue;
        root->scratch.ip.ip_x = 1;
        set_xy(root, *pac, count[1]++, 0.0);
        note(1);
        current.assign(1, root);
        for (int L = 1; !current.empty() && L < kLevels; ++L) {
            next.clear();
            for (ChemobjP o : current) {
                AtomP a = (AtomP)o;
                for (int k = 0; k < a->nabonds; ++k) {
                    BondP b = a->bonds[k];
                    if (!btype_in(b, bt, BTYPE_JUST_LINK | BTYPE_NORMAL)) continue;
                    AtomP w = TSfindOtherBondAtom(b, a);
                    if (!w || visited(C(w))) continue;
                    // Marked before the test for hidden hydrogens, so that a skipped hydrogen is
                    // not picked up as a root later; its position comes from
                    // TSaddMissing2DCoordinates.
                    visit(C(w));
                    if (ival(w, el) == 1 && hspecial(w, hs) == kHiddenHydrogen) continue;
                    C(w)->scratch.ip.ip_x = (int16_t)(L + 1);
                    const int j = ++count[L + 1];
                    static const double offset[4] = {0.0, -0.35, -0.15, 0.2};
                    // Rows are 2.0 apart and staggered by the position in the row. The third atom
                    // of row 2 has L = 1 and j = 3, which gives x = 2 and y = -1.8.
                    set_xy(w, *pac, j - 1, -2.0 * L + offset[j % 4]);
                    note(L + 1);
                    // An atom with a single bond has only the neighbour it was reached from, so it
                    // need not be expanded.
                    if (w->nabonds > 1) next.push_back(C(w));
                }
            }
            current.swap(next);
        }
    }
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        const int lv = level(o);
        if (lv < 1 || !is_placed(o, *pac)) continue;
        // Stretches each row to the widest one and centres it. With a widest row of 4, a row of 2
        // has s = 2 and its x values 0 and 1 become 1 and 3. count is at least 1 for any row that
        // holds an atom.
        const double s = (double)widest / count[lv];
        FPair *p = xy_of(o, *pac);
        p->fp_x = (float)(s * p->fp_x + s / 2.0);
    }
    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_COMPUTED, 0);
    const int ok = TSaddMissing2DCoordinates(ep, errf);
    pac->ctl->propdesc[pac->slot].env.flags |= 1;
    return ok;
}


// Collects the ligands of atom other than the one across bond, ordered counterclockwise starting
// from that bond, and returns their number. Callers use the index in this order to decide whether
// a wedge is inverted. Both ends of bond must be placed, otherwise the result is 0. If there are
// more than max ligands, the first ones in bond order are kept.
int TScollectLigands(AtomP atom, BondP bond, PropAccess *pacBtype, PropAccess *pacAtype, PropAccess *pacFlags,
                     PropAccess *pacXY, PropAccess *pacElement, int max, LayoutLigand *out) {
    if (!atom || !bond || !pacXY || !out || max <= 0) return 0;
    AtomP other = TSfindOtherBondAtom(bond, atom);
    if (!other || !is_placed(atom, *pacXY) || !is_placed(other, *pacXY)) return 0;
    const FPair a = *xy_of(atom, *pacXY), o = *xy_of(other, *pacXY);
    const double ref = std::atan2((double)a.fp_y - o.fp_y, (double)a.fp_x - o.fp_x);
    int n = 0;
    for (int k = 0; k < atom->nabonds && n < max; ++k) {
        BondP b = atom->bonds[k];
        if (b == bond || !btype_in(b, *pacBtype, BTYPE_NORMAL)) continue;
        AtomP x = TSfindOtherBondAtom(b, atom);
        if (!x || ival(x, *pacAtype) != ATYPE_NORMAL || !is_placed(x, *pacXY)) continue;
        const FPair p = *xy_of(x, *pacXY);
        // Both directions are taken towards atom; the half turn this adds cancels in the
        // difference.
        double angle = std::atan2((double)a.fp_y - p.fp_y, (double)a.fp_x - p.fp_x) - ref;
        angle = std::fmod(angle, kTwoPi);
        if (angle < 0.0) angle += kTwoPi;
        out[n++] = {angle, x, b, ((unsigned)ival(x, *pacFlags) & AFLAG_CORE) != 0, ival(x, *pacElement) == 1};
    }
    std::stable_sort(out, out + n, [](const LayoutLigand &l, const LayoutLigand &r) { return l.angle < r.angle; });
    return n;
}

// Writes the wedge of from onto to, replacing any drawing style already there. With invert, solid
// and dotted or dashed are exchanged; with clearFrom, the source loses its wedge. A source without
// the high bit is treated as low, so callers test first that from has a wedge.
void TStransferWedge(BondP from, BondP to, int invert, int clearFrom, PropAccess *pacLabel, PropAccess *pacBflags) {
    if (!from || !to || !pacLabel || !pacBflags || from->nbatoms < 2 || to->nbatoms < 2) return;
    constexpr unsigned kDotted = 0x2, kDashed = 0x4, kLow = 0x20, kHigh = 0x40;
    const unsigned src = (unsigned)ival(from, *pacBflags);
    unsigned dst = (unsigned)ival(to, *pacBflags) & ~(kDotted | kDashed | kLow | kHigh);
    // The flags of from are already held in src, so clearing the bond here does not lose the style
    // used below.
    if (clearFrom) setival(from, *pacBflags, (int32_t)(src & ~(kDotted | kDashed | kLow | kHigh)));
    auto lower_first = [&](BondP b) { return ival(b->atoms[0], *pacLabel) < ival(b->atoms[1], *pacLabel); };
    // The low and high bits depend on the label order of the atoms, so they may have to change on
    // the new bond. From labels 1-2 to 1-3, flip is false and same is true, and high stays high;
    // from 1-2 to 2-3 both are false, and high becomes low.
    const bool flip = lower_first(from) != lower_first(to);
    const bool same = from->atoms[0] == to->atoms[0];
    if (src & kHigh) dst |= flip != same ? kHigh : kLow;
    else dst |= flip == same ? kHigh : kLow;
    if (!invert) dst |= src & (kDotted | kDashed);
    else if (!(src & (kDotted | kDashed))) dst |= kDotted | kDashed;
    setival(to, *pacBflags, (int32_t)dst);
}

// Needs valid B_FLAGS and atom coordinates, because the choice of a solid or broken wedge depends
// on the order of the ligands around the atom. The first pass moves wedges away from chain bonds,
// the second adds a matching one while the source keeps its own.
int TSaddComplementaryHydrogenWedges(EnsP ep, int hydrogensOnly, ErrorFuncP errf) {
    if (!ep) return 0;
    PropAccess bf, at, el, af, bt, xy, rc, lab;
    if (!valid_on((PropCode)B_FLAGS, ep, &bf)) return 0;
    if (!TSneedMulti(ep, errf, (PropCode)A_TYPE, 0u, &at, (PropCode)A_ELEMENT, 0u, &el, (PropCode)A_FLAGS, 0u, &af,
                     (PropCode)B_TYPE, 0u, &bt, (PropCode)A_XY, 0u, &xy, (PropCode)A_RING_COUNT, 0u, &rc,
                     key_property(ep), 0u, &lab, (PropCode)0))
        return 0;
    constexpr unsigned kLow = 0x20, kHigh = 0x40;
    auto core = [&](AtomP a) { return ((unsigned)ival(a, af) & AFLAG_CORE) != 0; };
    auto label = [&](AtomP a) { return ival(a, lab); };
    LayoutLigand lig[20];
    // 1. wedges between chain atoms move to a ligand of their end atom
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        BondP b = (BondP)o;
        const unsigned f = (unsigned)ival(b, bf);
        if (b->nbatoms != 2 || ival(b, bt) != BTYPE_NORMAL || !(f & kWedges)) continue;
        if (!core(b->atoms[0]) || !core(b->atoms[1])) continue;
        const bool lower_second = label(b->atoms[1]) <= label(b->atoms[0]);
        // For labels 3 and 7 a low wedge selects atom 7 and a high one atom 3. The second pass
        // makes the same choice with u.
        AtomP end = (f & kLow) ? (lower_second ? b->atoms[0] : b->atoms[1]) : (lower_second ? b->atoms[1] : b->atoms[0]);
        const int n = TScollectLigands(end, b, &bt, &at, &af, &xy, &el, 20, lig);
        int pick = -1;
        for (int i = 0; i < n && pick < 0; ++i)
            if (!lig[i].core && !lig[i].hydrogen) pick = i;
        for (int i = 0; i < n && pick < 0; ++i)
            if (!lig[i].core) pick = i;
        // Ligands at even positions counted from the bond get the inverted style, those at odd
        // positions keep it. Without a ligand outside the chain the wedge stays where it is.
        if (pick >= 0) TStransferWedge(b, lig[pick].bond, pick % 2 == 0, 1, &lab, &bf);
    }
    // 2. a second wedge on a hydrogen (or any acyclic ligand) of the wedged atom
    ScratchGuard guard(&ep->b);
    // scratch.l marks bonds that received a wedge in this pass, so that they do not act as a
    // source themselves when the loop reaches them.
    TSclearScratchFields(&ep->b);
    for (ChemobjP o = ep->b.first; o; o = o->next) {
        BondP b = (BondP)o;
        const unsigned f = (unsigned)ival(b, bf);
        if (o->scratch.l || b->nbatoms != 2 || ival(b, bt) != BTYPE_NORMAL || !(f & kWedges)) continue;
        int u = label(b->atoms[0]) < label(b->atoms[1]) ? 1 : 0;
        if (f & kHigh) u = 1 - u;
        AtomP atom = b->atoms[u];
        for (int k = 0; k < atom->nabonds; ++k) {
            BondP c = atom->bonds[k];
            if (c == b || !btype_in(c, bt, BTYPE_NORMAL)) continue;
            AtomP x = TSfindOtherBondAtom(c, atom);
            if (!x || (hydrogensOnly && ival(x, el) != 1) || core(x) || ival(x, rc) != 0 ||
                ival(x, at) != ATYPE_NORMAL)
                continue;
            const int n = TScollectLigands(atom, b, &bt, &at, &af, &xy, &el, 20, lig);
            for (int i = 0; i < n; ++i)
                if (lig[i].bond == c) {
                    TStransferWedge(b, c, i % 2 == 0, 0, &lab, &bf);
                    C(c)->scratch.l = 1;
                    break;
                }
            // Only the first suitable ligand of the atom gets a wedge.
            break;
        }
    }
    return 1;
}

// Computes A_XY for a whole structure. Too many atoms, no free bit slot, a failed layout or an
// implausible result lead to TStreeCoordinates; a missing input property returns 0. The steps
// depend on their order: positions first, then the missing atoms, then orientation, and only then
// the wedges, which belong to the finished drawing.
int get_2dcoord(PropAccess *pac) {
    if (!pac || !pac->ctl || !pac->ctl->father) return 0;
    EnsP ep = (EnsP)pac->ctl->father;
    ErrorFuncP errf = pac->errf;
    // 1. completion of a valid drawing only
    if ((pac->flags & PCF_FILL) && TSpacIsValid(pac))
        return TSaddMissing2DCoordinates(ep, errf) && need_bflags(ep, errf) ? 1 : 0;
    // 2.
    if (ep->a.n == 0) return 1;
    // 3.
    PropAccess bo, bt, el, ty, na, hs, chg, lab, bls, bf, af, cip;
    if (!TSneedMulti(ep, errf, (PropCode)B_ORDER, 0u, &bo, (PropCode)B_TYPE, 0u, &bt, (PropCode)A_ELEMENT, 0u, &el,
                     (PropCode)A_TYPE, 0u, &ty, (PropCode)E_NORM_ATOMS, 0u, &na, (PropCode)0) ||
        !need_hspecial(ep, 0, errf, &hs) ||
        !TSneedMulti(ep, errf, (PropCode)A_NOM_CHARGE, 0u, &chg, key_property(ep), 0u, &lab, (PropCode)0))
        return 0;
    // 4. double-bond descriptors, when the structure has any
    bool stereo = false;
    if (valid_on((PropCode)B_CIPSTEREO, ep, &cip) || valid_on((PropCode)B_CTSTEREO, ep, &cip)) {
        stereo = TSneed((PropCode)B_LABSTEREO, ep, 0, errf, &bls) != 0;
        // The steps below read A_HSPECIAL through hs to decide which hydrogens are drawn, so they
        // have to see the recalculated values.
        if (stereo) need_hspecial(ep, PCF_RECALC, errf, &hs);
    } else {
        stereo = valid_on((PropCode)B_LABSTEREO, ep, &bls);
    }
    const bool had_bflags = valid_on((PropCode)B_FLAGS, ep, &bf);
    // 5.
    if (pvalue(ep, na) && pvalue(ep, na)->l > LAYOUT_MAXATOMS) return TStreeCoordinates(pac);
    // 6.
    const int bit = TSreserveBitSlot(&ep->a, 0);
    if (bit < 0) return TStreeCoordinates(pac);
    ScratchGuard guard(&ep->a);
    // From here on each way out has to call this, or the bit slot stays reserved.
    auto release = [&] {
        TSinitBitSlot(&ep->a, bit, 0);
        TSreleaseBitSlot(&ep->a, bit);
    };
    // 7. the atoms to draw
    auto drawn = [&](AtomP a) {
        const int t = ival(a, ty);
        if (t == ATYPE_SUPER || t == ATYPE_POLYMER || t == ATYPE_OPEN || t == ATYPE_SEARCH) return true;
        // An anchor with more than three bonds gets no record; TSplaceDelocMarkers puts it between
        // its neighbours afterwards.
        if (t == ATYPE_DELOCANCHOR) return a->nabonds <= 3;
        if (t == ATYPE_NORMAL) return ival(a, el) != 1 || hspecial(a, hs) != kHiddenHydrogen;
        return false;
    };
    // the reserved bit marks the drawn atoms, which get the records in list order
    int nrec = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next)
        if (drawn((AtomP)o)) set_bit(o, bit), ++nrec;
    // The number is tested before the records are filled, since the array below has room for
    // LAYOUT_MAXATOMS.
    if (nrec > LAYOUT_MAXATOMS) {
        release();
        return TStreeCoordinates(pac);
    }
    LayoutRecord records[LAYOUT_MAXATOMS];
    nrec = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        if (!has_bit(o, bit)) continue;
        AtomP a = (AtomP)o;
        LayoutRecord &r = records[nrec];
        r = LayoutRecord{};
        r.atom = a;
        for (int k = 0; k < a->nabonds; ++k) {
            BondP b = a->bonds[k];
            if (!btype_in(b, bt, BTYPE_JUST_LINK | BTYPE_NORMAL | BTYPE_DELOC | BTYPE_COMPLEX)) continue;
            AtomP x = TSfindOtherBondAtom(b, a);
            if (!x || !has_bit(x, bit)) continue;
            // further neighbours are counted, so that the layout can refuse the atom
            if (r.count < LAYOUT_MAXNBR) r.nbr[r.count] = {x, 0, ival(b, bo), stereo ? ival(b, bls) : 0};
            ++r.count;
        }
        // Record numbers start at 1, as TScoord expects. They are kept on the atom until the
        // neighbour entries can be resolved.
        o->scratch.l = ++nrec;
    }
    // 8. ion pairs: a lone charged atom is joined to a lone atom of the opposite charge
    for (int i = 0, from = 0; i < nrec; ++i) {
        LayoutRecord &r = records[i];
        AtomP a = r.atom;
        const int q = ival(a, chg);
        if (ival(a, ty) != ATYPE_NORMAL || a->nabonds || q == 0 || r.count) continue;
        int partner = nrec;
        for (int j = from; j < nrec; ++j) {
            const LayoutRecord &p = records[j];
            const int pq = ival(p.atom, chg);
            // The partner may have up to five neighbours of its own, so the added entry is at most
            // the sixth, and LAYOUT_MAXNBR must not be less than that.
            if (j == i || ival(p.atom, ty) != ATYPE_NORMAL || p.count > 5 || (q > 0 ? pq >= 0 : pq <= 0)) continue;
            partner = j;
            break;
        }
        // The search ends for good at the first ion without a partner.
        if (partner == nrec) break;
        LayoutRecord &p = records[partner];
        r.nbr[r.count++] = {p.atom, 0, 1, 0};
        p.nbr[p.count++] = {a, 0, 1, 0};
        // Starting behind the last partner keeps one atom from being paired twice by this search.
        from = partner + 1;
    }
    // 9. record numbers of the neighbours
    for (int i = 0; i < nrec; ++i)
        for (int k = 0; k < std::min(records[i].count, LAYOUT_MAXNBR); ++k)
            records[i].nbr[k].record = C(records[i].nbr[k].atom)->scratch.l;
    // 10. zig-zag chains, on request
    const char *params = pac->ctl->propdesc[pac->slot].env.parameters;
    const bool chain = params && TSgetBooleanPropCompParameter(params, "jstchain", 0, nullptr) && TShasChain(ep, errf);
    if (chain) {
        if (!valid_on((PropCode)A_FLAGS, ep, &af)) {
            release();
            return 0;
        }
        // This writes scratch.d of the chain atoms, so the record numbers in scratch.l have to be
        // read out before it, as step 9 does.
        TSgenerateZigZagCoordinates(nullptr, nullptr, pac, &bt, &af, AFLAG_CORE);
        for (int i = 0; i < nrec; ++i) {
            LayoutRecord &r = records[i];
            // Flagged atoms the walk did not reach stay free and are placed by the engine.
            if (!((unsigned)ival(r.atom, af) & AFLAG_CORE) || !is_placed(r.atom, *pac)) continue;
            r.x = xy_of(r.atom, *pac)->fp_x, r.y = xy_of(r.atom, *pac)->fp_y;
            r.angle = C(r.atom)->scratch.d;
            r.fixed = 6;
        }
    }
    // 11. the layout
    const int laid = TScoord(nrec, &el, &lab, records);
    if (laid) {
        int k = 0;
        // The records were filled in the same list order from the same bit, so counting along is
        // enough to match atom and record.
        for (ChemobjP o = ep->a.first; o && k < nrec; o = o->next) {
            if (!has_bit(o, bit)) continue;
            const LayoutRecord &r = records[k++];
            // Such a hydrogen took up room in the layout but loses its position again, and
            // TSaddMissing2DCoordinates gives it a new one in step 14.
            if (hs.ps && ival(o, hs) == 2) {
                setival(o, hs, 0);
                set_magic(o, *pac);
            } else {
                set_xy(o, *pac, r.x, r.y);
            }
        }
    }
    // 12.
    release();
    // The range test is written in negated form so that a NaN, which fails both comparisons, is
    // rejected too.
    if (!laid || nrec == 0 || !(records[0].x >= -100.0 && records[0].x <= 100.0)) return TStreeCoordinates(pac);
    // 13.
    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_COMPUTED, 0);
    TStaintedProp(ep, (PropCode)A_XY, 0, errf);
    PropAccess bl;
    // The layout works with bonds of length 1. The value has to be stored before step 14, where
    // TSaddMissing2DCoordinates reads it as the length for new bonds.
    if (TSattachProp((PropCode)E_STDBLE, ep, 1, errf, &bl)) {
        if (pvalue(ep, bl)) pvalue(ep, bl)->d = 1.0;
        TSpacSetPropStatus(&bl, 1, PROP_ORIGIN_COMPUTED, 0);
    }
    // 14.
    if (!TSaddMissing2DCoordinates(ep, errf)) return 0;
    // Runs after the last atoms are placed, so that they turn along, and before the wedges,
    // because mirroring a drawing with finished wedges would show the opposite configuration.
    TSapplyPlotHints(pac);
    // 15. wedges for the new drawing
    if (had_bflags && valid_on((PropCode)B_FLAGS, ep, &bf)) {
        for (ChemobjP o = ep->b.first; o; o = o->next) setival(o, bf, ival(o, bf) & ~(int32_t)kBondDrawing);
        get_bflags(&bf);
    } else {
        need_bflags(ep, errf);
    }
    // 16.
    if (chain && !TSaddComplementaryHydrogenWedges(ep, 0, errf)) return 0;
    // 17. bonds to hydrogens drawn shorter
    const bool wedges = valid_on((PropCode)B_FLAGS, ep, &bf);
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP h = (AtomP)o;
        if (ival(h, el) != 1 || h->nabonds != 1 || !is_placed(h, *pac)) continue;
        AtomP x = TSfindOtherBondAtom(h->bonds[0], h);
        if (!x || !is_placed(x, *pac)) continue;
        const FPair p = *xy_of(x, *pac), q = *xy_of(h, *pac);
        const double dx = (double)q.fp_x - p.fp_x, dy = (double)q.fp_y - p.fp_y, d2 = dx * dx + dy * dy;
        // Only bonds of about unit length are shortened. Hydrogens that TSaddMissing2DCoordinates
        // put at 0.62 have a squared length near 0.38 and are left alone.
        if (d2 < 0.99 || d2 > 1.01) continue;
        // A wedged bond keeps more of its length, 0.8 against 0.62. The hydrogen moves along the
        // bond, so directions and the wedges derived from them do not change.
        const double f = wedges && ((unsigned)ival(h->bonds[0], bf) & kWedges) ? 0.8 : 0.62;
        set_xy(h, *pac, p.fp_x + f * dx, p.fp_y + f * dy);
    }
    return 1;
}

}  // extern "C"
