/* Bonds from 3D coordinates: single bonds between atoms closer than the scaled sum of their
 * covalent radii (link bonds beyond an atom's electron supply), Kekule orders for flat aromatic
 * rings, multiple bonds from a table of distance limits, then radical resolution.
 *
 * Above 300 atoms the partners of an atom are taken from a uniform cell grid whose cells are as
 * wide as the longest possible bond, scanned in atom-table order, so the grid only speeds the
 * search: the same structure gets the same bonds with or without it. */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kvor.h"
#include "chem/chemutil.h"

extern "C" {
/* Ring and aromaticity services (weak until their owner is linked). */
int TSringIsFlatLikeAromat(RingP rp, PropAccessP xyzpac, double tol5, double tol6);
int TSresolveArobonds(PropAccessP flagpac, int zap, int maxlevel);
}

namespace {

// Multiplies the sum of two covalent radii: radii of 0.77 each bond up to 1.54 * 1.18, about 1.82.
constexpr double kTolerance = 1.18;
// Applied on top of the tolerance when the atom that starts the search is hydrogen, which makes
// the factor 1.18 * 1.15 = 1.357.
constexpr double kHydrogenFactor = 1.15;
// Rejects a pair on x or y alone before the square root is taken. It has to stay above the longest
// distance that could still bond.
constexpr double kEarlyReject = 10.0;
// Spreads the total charge over the atoms when limits are widened: charge 2 on 4 atoms gives 1 + 2
// / (2.5 * 4) = 1.2.
constexpr double kChargeDivisor = 2.5;
constexpr double kAmideCO = 1.35;
constexpr double kRing5Tolerance = 4.0;
constexpr double kRingTolerance = 6.7;
// Distances closer than this count as equal, so rounding noise does not decide which partner is
// bonded first.
constexpr double kTie = 1e-7;
// Both the size of the candidate array and the point at which the partner loops stop; the two must
// agree.
constexpr int kMaxCandidates = 20;
constexpr int kGridThreshold = 300;

// A row applies to the pair e1, e2 with the heavier element first. The allowances are electrons an
// atom may lack: allow1 belongs to e1 and allow2 to e2.
struct MultiBondLimit {
    int e1, e2;
    double lower, upper;
    int order, allow2, allow1;
};

// The search tests only the upper limit and takes the first fit, so the rows of one pair must
// stand with the shorter limit first. N-N at 1.25 fails the triple row (1.12) and takes the double
// row (1.27).
constexpr MultiBondLimit mb_limits[] = {
    {6, 6, 0, 1.24, 3, 0, 0},     {6, 6, 1.24, 1.41, 2, 0, 0},  {7, 6, 0, 1.22, 3, 0, 0},
    {7, 6, 1.22, 1.31, 2, 0, 0},  {7, 7, 0, 1.12, 3, 0, 0},     {7, 7, 1.12, 1.27, 2, 0, 0},
    {8, 6, 0, 1.146, 3, 1, 0},    {8, 6, 1.146, 1.34, 2, 1, 0}, {8, 7, 0, 1.4, 2, 1, 0},
    {8, 8, 0, 1.28, 2, 0, 0},     {15, 6, 0, 1.6, 3, 0, 0},     {15, 6, 1.6, 1.75, 2, 0, 0},
    {15, 8, 0, 1.55, 2, 0, 1},    {15, 15, 0, 2.115, 2, 0, 0},  {16, 8, 0, 1.46, 2, 0, 1},
};

// Works for atoms, bonds and the ensemble alike, since each is read as a Chemobj. The slot is not
// checked, so the access must have been obtained successfully.
inline int32_t &L(void *obj, const PropAccess &pac) { return reinterpret_cast<ChemobjP>(obj)->pval[pac.slot].l; }
inline int32_t L(void *obj, const PropAccess *pac) { return reinterpret_cast<ChemobjP>(obj)->pval[pac->slot].l; }

bool tracing(unsigned bits) { return (globcontrol.trace & bits) != 0; }

/* Bond type access used by the closeness order (set for the duration of one sort). */
thread_local PropAccessP sort_typepac = nullptr;

int normal_bond_count(AtomP ap, PropAccessP typepac) {
    int n = 0;
    for (int i = 0; i < ap->nabonds; ++i)
        if (ap->bonds[i] && typepac && L(ap->bonds[i], typepac) == BTYPE_NORMAL) ++n;
    return n;
}

bool is_locked(const PropAccess &pac) { return pac.ctl && (pac.ctl->propdesc[pac.slot].status & PD_LOCKED); }

// Fails for atoms whose coordinates are marked as placeholders, have fewer than three components
// or are not finite. NaN or infinity would otherwise reach the conversion to integer cells in the
// grid.
bool coords_of(AtomP ap, const PropAccess &xyz, double *c) {
    auto cp = reinterpret_cast<ChemobjP>(ap);
    if (!(cp->ok[xyz.slot] & FILTER_STATUS_NONMAGIC)) return false;
    const FVec &v = cp->pval[xyz.slot].fv;
    if (v.size < 3 || !v.elements) return false;
    for (int k = 0; k < 3; ++k) c[k] = v.elements[k];
    return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
}

AtomP partner(BondP bp, AtomP ap) {
    if (bp->nbatoms != 2) return nullptr;
    return bp->atoms[0] == ap ? bp->atoms[1] : bp->atoms[0];
}

/* Uniform cell grid over the atom table: the atoms of the 27 cells around a point. */
class CellGrid {
public:
    // Sorts the atoms into cells by counting, so each cell is one contiguous run of members_. The
    // table must not be empty, because the bounds start at infinity, and the edge must be at least
    // the longest bond for 27 cells to suffice.
    CellGrid(const std::vector<ConnAtom> &tab, double edge) : edge_(edge) {
        lo_[0] = lo_[1] = lo_[2] = HUGE_VAL;
        double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (const ConnAtom &a : tab) {
            const double c[3] = {a.x, a.y, a.z};
            for (int k = 0; k < 3; ++k) {
                lo_[k] = std::min(lo_[k], c[k]);
                hi[k] = std::max(hi[k], c[k]);
            }
        }
        /* Never more cells than a few per atom, whatever the spread of the coordinates. */
        for (;;) {
            size_t total = 1;
            for (int k = 0; k < 3; ++k) {
                const double span = (hi[k] - lo_[k]) / edge_;
                // The span is capped before the conversion because a far outlier could exceed the
                // range of int.
                dim_[k] = span < 1e6 ? static_cast<int>(span) + 1 : 1000001;
                total *= static_cast<size_t>(dim_[k]);
                // Leaving as soon as the limit is passed keeps the product from overflowing. With
                // 1000 atoms the limit is 8064 cells.
                if (total > 8 * tab.size() + 64) break;
            }
            if (total <= 8 * tab.size() + 64) break;
            // Wider cells only add atoms to a neighbourhood, so doubling the edge costs time but
            // loses no partner.
            edge_ *= 2.0;
        }
        const size_t ncells = static_cast<size_t>(dim_[0]) * dim_[1] * dim_[2];
        start_.assign(ncells + 1, 0);
        cell_.resize(tab.size());
        for (size_t i = 0; i < tab.size(); ++i) {
            cell_[i] = cellIndex(tab[i]);
            // Counts go one place up so that the running sum below turns them into starts: cells
            // with 2, 0 and 3 atoms give 0, 2, 2, 5, and cell c spans start_[c] to start_[c + 1].
            ++start_[cell_[i] + 1];
        }
        for (size_t c = 0; c < ncells; ++c) start_[c + 1] += start_[c];
        members_.resize(tab.size());
        // A copy serves as the write position because start_ itself is still needed. Filling in
        // table order keeps the indices within a cell ascending.
        std::vector<size_t> fill(start_.begin(), start_.end() - 1);
        for (size_t i = 0; i < tab.size(); ++i) members_[fill[cell_[i]]++] = static_cast<int>(i);
    }

    /* Indices of the atoms in the cells around atom i, ascending. */
    void neighbours(const ConnAtom &a, std::vector<int> &out) const {
        // The result includes atom i itself, which the caller has to skip.
        out.clear();
        int c[3];
        coords(a, c);
        for (int dx = -1; dx <= 1; ++dx) {
            const int x = c[0] + dx;
            if (x < 0 || x >= dim_[0]) continue;
            for (int dy = -1; dy <= 1; ++dy) {
                const int y = c[1] + dy;
                if (y < 0 || y >= dim_[1]) continue;
                for (int dz = -1; dz <= 1; ++dz) {
                    const int z = c[2] + dz;
                    if (z < 0 || z >= dim_[2]) continue;
                    const size_t cell = (static_cast<size_t>(x) * dim_[1] + y) * dim_[2] + z;
                    out.insert(out.end(), members_.begin() + static_cast<long>(start_[cell]),
                               members_.begin() + static_cast<long>(start_[cell + 1]));
                }
            }
        }
        // The cells come in spatial order. The caller stops at 20 candidates, so without sorting
        // it could keep other atoms than the plain scan does.
        std::sort(out.begin(), out.end());
    }

private:
    void coords(const ConnAtom &a, int *c) const {
        const double v[3] = {a.x, a.y, a.z};
        for (int k = 0; k < 3; ++k) {
            int i = static_cast<int>((v[k] - lo_[k]) / edge_);
            // Keeps an atom on the border inside the grid if rounding puts it one cell too far.
            c[k] = std::clamp(i, 0, dim_[k] - 1);
        }
    }
    // The order x, y, z of this index must match the one computed in neighbours.
    size_t cellIndex(const ConnAtom &a) const {
        int c[3];
        coords(a, c);
        return (static_cast<size_t>(c[0]) * dim_[1] + c[1]) * dim_[2] + c[2];
    }

    double edge_;
    double lo_[3];
    int dim_[3];
    std::vector<size_t> start_;
    std::vector<size_t> cell_;
    std::vector<int> members_;
};

/* The amide rule: the carbon has a normal bond to an oxygen closer than 1.35. */
bool amide_carbon(AtomP c, const double *cc, const PropAccess &btype, const PropAccess &atype,
                  const PropAccess &elem, const PropAccess &xyz) {
    // Only the distance decides, not the order of the bond, since orders are still being assigned
    // when multiple_bonds asks. It uses the answer to leave a short N-C bond single.
    for (int i = 0; i < c->nabonds; ++i) {
        BondP bp = c->bonds[i];
        if (!bp || !(L(bp, btype) & BTYPE_NORMAL)) continue;
        AtomP o = partner(bp, c);
        if (!o || L(o, atype) != ATYPE_NORMAL || L(o, elem) != 8) continue;
        double oc[3];
        if (!coords_of(o, xyz, oc)) continue;
        const double d = std::sqrt((oc[0] - cc[0]) * (oc[0] - cc[0]) + (oc[1] - cc[1]) * (oc[1] - cc[1]) +
                                   (oc[2] - cc[2]) * (oc[2] - cc[2]));
        if (d < kAmideCO) return true;
    }
    return false;
}

/* The access to a bond property, attached with its defaults when the list does not have it yet
 * (attaching again would reset the values of existing bonds). */
bool bondProperty(EnsP ep, PropCode pid, ErrorFuncP errf, PropAccess &pac) {
    if (TSgetPropertyAccess(pid, &ep->b, nullptr, &pac) && pac.slot >= 0) return true;
    if (!TSattachProp(pid, ep, 1, errf, &pac)) return false;
    // Gives the freshly attached values a valid status, marked as computed.
    TSpacSetPropStatus(&pac, 1, PROP_ORIGIN_COMPUTED, 0);
    return true;
}

/* Flags the bonds of flat rings as aromatic and resolves them into Kekule orders. */
int aromatic_stage(EnsP ep, ErrorFuncP errf, const PropAccess &xyz, PropAccess &btype, PropAccess &aro) {
    if (tracing(TRACE_CONNEC)) TStrace(TRACE_CONNEC, "start aromatic ring identification");
    // The ring sizes requested next are derived from the bonds, so the bond list has to count as
    // complete by now.
    ep->b.status.setup = 1;
    PropAccess rsize;
    TSinitPac(&rsize, errf);
    TSinitPac(&aro, errf);
    if (!TSneed(R_SIZE, ep, 0, errf, &rsize) || !TSattachProp(B_ISAROMATIC, ep, 1, errf, &aro)) return 0;
    if (tracing(TRACE_CONNEC)) TStrace(TRACE_CONNEC, "basic input info computed");
    // The ring test takes a non-const access, so it gets a copy.
    PropAccess xyzcopy = xyz;
    int rings = 0;
    for (ChemobjP cp = ep->r.first; cp; cp = cp->next) {
        auto rp = reinterpret_cast<RingP>(cp);
        if (!TSringIsFlatLikeAromat(rp, &xyzcopy, kRing5Tolerance, kRingTolerance)) continue;
        ++rings;
        for (int k = 0; k < rp->natoms; ++k) {
            // The remainder closes the ring: in a six-membered ring, k = 5 pairs the last atom
            // with the first.
            BondP bp = TSfindBond(rp->atoms[k], rp->atoms[(k + 1) % rp->natoms], &btype, globcontrol.ringbond);
            if (bp) L(bp, aro) = 1;
        }
        if (tracing(TRACE_CONNEC)) TStrace(TRACE_CONNEC, "found ring size %d", rp->natoms);
    }
    if (tracing(TRACE_ARESOL)) TStrace(TRACE_ARESOL, "%d aromatic rings found.", rings);
    if (rings > 0 && !TSresolveArobonds(&aro, 0, 1)) {
        if (tracing(TRACE_CONNEC)) TStrace(TRACE_CONNEC, "resolution of aromatic systems FAILED");
        // Clearing the marks hands these bonds to multiple_bonds, which skips every marked one. A
        // failed resolution therefore does not fail the stage.
        for (ChemobjP cp = ep->b.first; cp; cp = cp->next) L(cp, aro) = 0;
    }
    // Charge and valence may have been computed from the orders before they were raised, so the
    // stored values are dropped.
    TSzapProp(ep, A_NOM_CHARGE, 0, 0, 0, errf);
    TSzapProp(ep, A_VALENCE, 0, 0, 0, errf);
    if (tracing(TRACE_CONNEC)) TStrace(TRACE_CONNEC, "aromatic ring identification finished");
    return 1;
}

/* Raises orders of short normal bonds between C, N, O, P and S. */
void multiple_bonds(EnsP ep, const PropAccess &btype, const PropAccess &border, const PropAccess &aro,
                    const PropAccess &fe, const PropAccess &atype, const PropAccess &elem, const PropAccess &xyz) {
    // TSgetAtomValence wants non-const accesses. The copies refer to the same slots, so it sees
    // orders raised earlier in this loop.
    PropAccess bt = btype, bo = border;
    for (ChemobjP cp = ep->b.first; cp; cp = cp->next) {
        auto bp = reinterpret_cast<BondP>(cp);
        if (L(bp, btype) != BTYPE_NORMAL || L(bp, aro) != 0 || bp->nbatoms != 2) continue;
        AtomP a1 = bp->atoms[0], a2 = bp->atoms[1];
        // Puts the heavier element first, as the table expects.
        if (L(a1, elem) < L(a2, elem)) std::swap(a1, a2);
        const int e1 = static_cast<int>(L(a1, elem)), e2 = static_cast<int>(L(a2, elem));
        if (e1 == 1 || e2 == 1) continue;
        double c1[3], c2[3];
        if (!coords_of(a1, xyz, c1) || !coords_of(a2, xyz, c2)) continue;
        const long f1 = L(a1, fe), f2 = L(a2, fe);
        const double d = std::sqrt((c1[0] - c2[0]) * (c1[0] - c2[0]) + (c1[1] - c2[1]) * (c1[1] - c2[1]) +
                                   (c1[2] - c2[2]) * (c1[2] - c2[2]));
        if (e1 == 7 && e2 == 6 && amide_carbon(a2, c2, btype, atype, elem, xyz)) continue;
        const MultiBondLimit *row = nullptr;
        for (const MultiBondLimit &r : mb_limits) {
            // An order needs order - 1 free electrons on each side, less the allowance. A triple
            // N-C bond needs 2 on both, while a double O-C bond accepts a carbon with none.
            if (r.e1 == e1 && r.e2 == e2 && r.order <= r.allow1 + 1 + f1 && r.order <= r.allow2 + 1 + f2 &&
                d <= r.upper) {
                row = &r;
                break;
            }
        }
        if (!row) continue;
        // An oxygen that already has a second bond, as in an ether, keeps its single bond however
        // short it is.
        if (e1 == 8 && e2 != 8 && TSgetAtomValence(a1, &bt, &bo) > 1) continue;
        if (e2 == 8 && e1 != 8 && TSgetAtomValence(a2, &bt, &bo) > 1) continue;
        // With no electron left on one side, the order stays as it is and the other atom gains a
        // free electron.
        if (f2 == 0) {
            L(a1, fe) += 1;
            continue;
        }
        if (f1 == 0) {
            L(a2, fe) += 1;
            continue;
        }
        // Each added order costs one electron on both sides. A nitrile nitrogen with 4 and its
        // carbon with 2 end at 4 + 1 - 3 = 2 and 0, and the order goes from 1 to 3.
        L(a1, fe) = f1 + 1 - row->order;
        L(a2, fe) = f2 + 1 - row->order;
        L(bp, border) += row->order - 1;
        // Carbon monoxide: after the triple bond oxygen has 3 free electrons and carbon 1. Moving
        // one across leaves a pair on each.
        if (row->order == 3 && e1 == 8 && e2 == 6) {
            L(a1, fe) -= 1;
            L(a2, fe) += 1;
        }
    }
}

}  // namespace

extern "C" {

// Orders candidates by distance, then by fewer bonds, fewer normal bonds and lower table index.
// The index settles remaining ties, which matters because qsort does not keep the order of equal
// elements.
int TScompareAtomCloseness(const void *a, const void *b) {
    auto x = static_cast<const ConnCandidate *>(a), y = static_cast<const ConnCandidate *>(b);
    if (std::fabs(x->distance - y->distance) >= kTie) return x->distance < y->distance ? -1 : 1;
    if (x->ap->nabonds != y->ap->nabonds) return x->ap->nabonds < y->ap->nabonds ? -1 : 1;
    if (sort_typepac) {
        const int nx = normal_bond_count(x->ap, sort_typepac), ny = normal_bond_count(y->ap, sort_typepac);
        if (nx != ny) return nx < ny ? -1 : 1;
    }
    return x->index < y->index ? -1 : (x->index > y->index ? 1 : 0);
}

// Bonds atom index to its candidates, nearest first, while electrons last; later ones become links
// of order 0. A negative charge is a store of extra electrons that moves up to 0 as they are used.
// Returns 0 only when a bond cannot be added.
int TSmakeCloseBonds(EnsP ep, ConnCandidate *cand, int count, int index, int *charge, ConnAtom *tab,
                     PropAccessP freepac, PropAccessP typepac, PropAccessP orderpac) {
    if (!ep || !cand || !tab || !freepac || !typepac || !orderpac || count <= 0) return 1;
    int budget = 0;
    if (!charge) charge = &budget;
    for (int k = 0; k < count; ++k) cand[k].ap = tab[cand[k].index].ap;
    if (count > 1) {
        // qsort passes no context to its comparison function, so the type access travels through
        // the thread-local variable and is reset right after.
        sort_typepac = typepac;
        qsort(cand, static_cast<size_t>(count), sizeof *cand, TScompareAtomCloseness);
        sort_typepac = nullptr;
    }
    int kind = BTYPE_NORMAL;
    for (int k = 0; k < count; ++k) {
        AtomP a = tab[index].ap;
        AtomP b = tab[cand[k].index].ap;
        /* A pair already joined is not spent on again. */
        if (TSfindBond(a, b, typepac, BTYPE_JUST_LINK | BTYPE_NORMAL)) continue;
        // A spent atom first draws on the charge: at -1 it gets one electron and the charge
        // becomes 0. After that kind turns to link and stays so for all remaining candidates.
        if (L(a, freepac) == 0) {
            if (*charge < 0) {
                ++*charge;
                reinterpret_cast<ChemobjP>(a)->pval[freepac->slot].l += 1;
            } else {
                kind = BTYPE_JUST_LINK;
            }
        }
        // A shortage on the partner's side affects this one bond only, so it is kept apart from
        // kind.
        int bondkind = kind;
        if (L(b, freepac) == 0 && kind == BTYPE_NORMAL) {
            if (*charge < 0) {
                ++*charge;
                reinterpret_cast<ChemobjP>(b)->pval[freepac->slot].l += 1;
            } else if (tab[index].element == 1 && tab[cand[k].index].element == 1) {
                // Two hydrogens without an electron for the bond are just close in space and get
                // no link either.
                continue;
            } else {
                bondkind = BTYPE_JUST_LINK;
            }
        }
        AtomP a1 = a, a2 = b;
        BondP bp = TSaddBond(&a1, &a2, bondkind, 1, 0, nullptr, typepac, orderpac);
        // TSaddBond receives the addresses of both atom pointers and may change them, so the table
        // and the candidates are brought up to date even before the result is tested.
        tab[index].ap = a1;
        tab[cand[k].index].ap = a2;
        for (int j = 0; j < count; ++j) cand[j].ap = tab[cand[j].index].ap;
        if (!bp) return 0;
        // A normal bond uses one electron of each atom. A carbon starting with 4 is spent after
        // four hydrogens, and a fifth neighbour is only linked.
        if (bondkind == BTYPE_NORMAL) {
            reinterpret_cast<ChemobjP>(a1)->pval[freepac->slot].l -= 1;
            reinterpret_cast<ChemobjP>(a2)->pval[freepac->slot].l -= 1;
        } else {
            reinterpret_cast<ChemobjP>(bp)->pval[orderpac->slot].l = 0;
        }
    }
    return 1;
}

// Sums the orders of normal bonds only, so links add nothing. Returns 0 when an access is missing.
int TSgetAtomValence(AtomP ap, PropAccessP typepac, PropAccessP orderpac) {
    if (!ap || !typepac || !orderpac) return 0;
    int v = 0;
    for (int i = 0; i < ap->nabonds; ++i)
        if (ap->bonds[i] && L(ap->bonds[i], typepac) == BTYPE_NORMAL) v += static_cast<int>(L(ap->bonds[i], orderpac));
    return v;
}

// Counts every normal bond of order above 1, so triple bonds are included.
int TSgetAtomDoublebondCount(AtomP ap, PropAccessP typepac, PropAccessP orderpac) {
    if (!ap || !typepac || !orderpac) return 0;
    int n = 0;
    for (int i = 0; i < ap->nabonds; ++i)
        if (ap->bonds[i] && L(ap->bonds[i], typepac) == BTYPE_NORMAL && L(ap->bonds[i], orderpac) > 1) ++n;
    return n;
}

// Runs the stages in a fixed order: single bonds by distance, hydrogen bridges, flat rings, short
// multiple bonds, radicals. Each stage uses the free electrons its predecessors left. With
// keepbonds the distance stage is skipped and the later ones work on the bonds already there.
int TSgetConnectivity(EnsP ep, int keepbonds, ErrorFuncP errf) {
    if (!ep) return 0;
    if (tracing(TRACE_CONNEC))
        TStrace(TRACE_CONNEC, "basic connectivity generation started, VdW factor is %.2f", kTolerance);
    PropAccess btype, border, elem, xyz, fe, atype, extent, charge;
    TSinitPacs(errf, &btype, &border, &elem, &xyz, &fe, &atype, &extent, &charge, nullptr);
    if (!bondProperty(ep, B_TYPE, errf, btype) || !bondProperty(ep, B_ORDER, errf, border)) return 0;
    if (!TSneed(A_ELEMENT, ep, 0, errf, &elem) || !TSneed(A_XYZ, ep, PCF_MAGICFILTER, errf, &xyz) ||
        !TSneed(A_FREE_ELECTRONS, ep, 0, errf, &fe) || !TSneed(A_TYPE, ep, 0, errf, &atype) ||
        !TSneed(E_XYZEXTENT, ep, 0, errf, &extent)) {
        if (tracing(TRACE_CONNEC)) TStrace(TRACE_CONNEC, "FAILED: required information missing");
        return 0;
    }
    /* Pointers into the lists stay valid: attaching B_ISAROMATIC later may grow the bond
     * descriptors, so the type and order accesses are taken again where needed. */
    int q = 0;
    bool qknown = false, qlocked = false;
    // Only a charge that is already valid is used; it is not computed here. Without one, limits
    // are not widened and there are no extra electrons.
    if (kvor_chem::have_valid(E_CHARGE, &ep->e, &charge)) {
        qknown = true;
        q = static_cast<int>(L(ep, charge));
        // The lock is taken only if nobody holds it, and qlocked remembers that, so finish does
        // not release a lock set by someone else.
        if (!is_locked(charge)) {
            TSlockPropInPac(&charge);
            qlocked = true;
        }
    }
    bool xyzlocked = false;
    // From here on every exit has to go through finish, or the locks taken by this call would
    // remain.
    auto finish = [&](int result) {
        if (xyzlocked) TSunlockPropInPac(&xyz);
        if (qlocked) TSunlockPropInPac(&charge);
        return result;
    };

    int n = 0, nh = 0;
    if (keepbonds) {
        // The counts are needed even without a search, because the decision on radicals at the end
        // depends on them.
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
            if (L(cp, atype) != ATYPE_NORMAL) continue;
            ++n;
            if (L(cp, elem) == 1) ++nh;
        }
    } else {
        if (!is_locked(xyz)) {
            TSlockPropInPac(&xyz);
            xyzlocked = true;
        }
        std::vector<ConnAtom> tab;
        tab.reserve(ep->a.n);
        int special = 0;
        double maxrad = 0.0;
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
            auto ap = reinterpret_cast<AtomP>(cp);
            if (L(cp, atype) != ATYPE_NORMAL) continue;
            const int e = static_cast<int>(L(cp, elem));
            const ElementData *ed = TSelementRecord(e);
            // Atoms without a covalent radius cannot be judged by distance, so they stay out of
            // the table and out of n.
            if (!ed || std::fabs(ed->covrad) < 1e-7) continue;
            double c[3];
            if (!coords_of(ap, xyz, c)) continue;
            tab.push_back({c[0], c[1], c[2], ed->covrad, e, ap});
            maxrad = std::max(maxrad, std::fabs(ed->covrad));
            if (e == 1) ++nh;
            switch (e) {
                case 1: case 6: case 7: case 8: case 9: case 15: case 16: case 17: case 35: case 53: break;
                default: ++special;
            }
        }
        n = static_cast<int>(tab.size());
        if (tracing(TRACE_CONNEC)) TStrace(TRACE_CONNEC, "special atoms %d, h atoms %d, real atoms %d", special, nh, n);
        const bool widen = qknown && n > 0;
        // Evaluated anew for every pair, so the limits shrink back as TSmakeCloseBonds uses up the
        // charge.
        auto factor = [&](int charge_now) {
            return widen ? 1.0 + std::fabs(static_cast<double>(charge_now)) / (kChargeDivisor * n) : 1.0;
        };
        std::unique_ptr<CellGrid> grid;
        if (n > kGridThreshold) {
            if (tracing(TRACE_CONNEC)) TStrace(TRACE_CONNEC, "using octree algorithm");
            /* The budget only moves towards 0, so the first factor is the largest. */
            const double reach = 2.0 * maxrad * kTolerance * kHydrogenFactor * factor(q) + 1e-6;
            // The lower bound keeps the edge from becoming tiny when all radii are small.
            grid = std::make_unique<CellGrid>(tab, std::max(reach, 0.5));
        }
        // With special atoms present, a first pass lets only hydrogens search, so they find their
        // nearest partner before the other atoms use up electrons. From 1000 atoms on a single
        // pass has to do.
        const int passes = special > 0 && n <= 999 ? 2 : 1;
        if (tracing(TRACE_CONNEC)) TStrace(TRACE_CONNEC, "use %d passes", passes);
        std::vector<ConnCandidate> cand(kMaxCandidates);
        std::vector<int> partners;
        for (int pass = 1; pass <= passes; ++pass) {
            if (tracing(TRACE_CONNEC)) TStrace(TRACE_CONNEC, "entering pass %d", pass);
            const bool last = pass == passes;
            for (int i = 0; i < n; ++i) {
                const ConnAtom &A = tab[i];
                // A spent atom starts no search, but it can still be chosen as partner by another
                // atom.
                if (L(A.ap, fe) == 0) continue;
                if (!last && A.element != 1) continue;
                if (tracing(TRACE_CONNEC)) TStrace(TRACE_CONNEC, "start with atom %d", i + 1);
                const bool ah = A.element == 1;
                int count = 0;
                auto consider = [&](int j) {
                    if (j == i) return;
                    const ConnAtom &B = tab[j];
                    // A hydrogen that has a bond is not offered again, which keeps it from being
                    // shared between neighbours.
                    if (B.element == 1 && B.ap->nabonds > 0) return;
                    const double dx = A.x - B.x, dy = A.y - B.y;
                    if (std::fabs(dx) > kEarlyReject || std::fabs(dy) > kEarlyReject) return;
                    const double dz = A.z - B.z;
                    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
                    double limit = (A.radius + B.radius) * kTolerance;
                    if (ah) limit *= kHydrogenFactor;
                    limit *= factor(q);
                    if (d < limit) cand[count++] = {d, j, B.ap};
                };
                if (grid) {
                    grid->neighbours(A, partners);
                    for (int j : partners) {
                        // In the last pass a pair is tested only from its lower index. In the
                        // first pass hydrogens look at all atoms, since the others do not search.
                        if (last && j <= i) continue;
                        consider(j);
                        if (count >= kMaxCandidates) break;
                    }
                } else {
                    for (int j = last ? i + 1 : 0; j < n && count < kMaxCandidates; ++j) consider(j);
                }
                if (count == 0) continue;
                if (tracing(TRACE_CONNEC)) TStrace(TRACE_CONNEC, "%d close bonds found for atom %d", count, i + 1);
                // q is passed by address, so all atoms draw on the same charge.
                if (!TSmakeCloseBonds(ep, cand.data(), count, i, &q, tab.data(), &fe, &btype, &border))
                    return finish(0);
            }
        }
    }

    /* Hydrogen bridges, with the bond list taken as set up meanwhile. */
    const unsigned was_setup = ep->b.status.setup;
    ep->b.status.setup = 1;
    TSresolveMultibondedHydrogen(ep, errf);
    ep->b.status.setup = was_setup;

    PropAccess aro;
    if (!aromatic_stage(ep, errf, xyz, btype, aro)) return finish(0);
    /* The aromatic stage may have attached and recomputed: take the accesses again. */
    if (!bondProperty(ep, B_TYPE, errf, btype) || !bondProperty(ep, B_ORDER, errf, border) ||
        !TSneed(A_FREE_ELECTRONS, ep, 0, errf, &fe))
        return finish(0);
    multiple_bonds(ep, btype, border, aro, fe, atype, elem, xyz);
    // Larger structures with few hydrogens are skipped, as their open valences mostly mean absent
    // hydrogens. With 200 atoms, 15 hydrogens are not more than 200 / 10 = 20, so nothing is
    // resolved.
    if (n <= 59 || (nh > 0 && nh > n / 10)) TSresolveRadicals(&fe, &atype, &elem, &border, &btype);
    // The aromatic flags only steered the stages above and are not left behind as a result.
    TSzapPropInPac(&aro);
    TSpacSetPropStatus(&btype, 1, PROP_ORIGIN_COMPUTED, 0);
    TSpacSetPropStatus(&border, 1, PROP_ORIGIN_COMPUTED, 0);
    ep->b.status.setup = 1;
    return finish(1);
}

}  // extern "C"
