// Partial sigma charges by iterative partial equalisation of orbital electronegativity along the
// bonds, with electronegativity coefficients that follow the s character of the bond orbitals.
// One call fills the atom charges A_QSIG, the atom electronegativities A_ENSIG and the charge moved
// across each bond B_SQIT, whichever of them was asked for. get_qsig_hybrid fills the hybridisation
// flags A_SP and A_SP2 that the charge calculation reads, from the bond orders of each atom.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "kvor.h"

namespace {

struct BaseRow {
    int element;
    double a, b, c;
};

// Electronegativity polynomial a + b q + c q^2 of atoms whose orbitals are not set by hybridisation.
constexpr BaseRow kBase[] = {
    {1, 7.17, 6.24, -0.56},   {3, 3.1, 4.44, 1.75},    {4, 3.84, 6.75, 3.17},  {5, 5.98, 6.82, 1.6},
    {6, 7.98, 9.18, 1.88},    {7, 11.54, 10.82, 1.36}, {8, 14.18, 12.92, 1.39}, {9, 14.66, 13.85, 2.31},
    {11, 2.8, 12.99, 10.42},  {12, 3.3, 5.58, 2.44},   {13, 5.38, 4.95, 0.87}, {14, 7.3, 6.57, 0.66},
    {15, 8.91, 8.24, 1.76},   {16, 10.14, 9.13, 1.38}, {17, 11.0, 9.69, 1.35}, {22, 2.48, 5.1, 2.16},
    {35, 10.08, 8.47, 1.16},  {53, 9.9, 7.96, 0.96},
};

struct HybRow {
    const char *label;  // descriptive only
    long code;          // element, neighbours, |charge|, free electrons, own ring sum, partner ring sum
    double s;           // s character of the bond orbital in percent
};

constexpr HybRow kHyb[] = {
    {"C SP3   ", 64000000, 75.0},  {"C SP3   ", 64000603, 75.0},  {"C SP3   ", 63000303, 75.0},
    {"C-SP3   ", 63120000, 75.0},  {"C SP2   ", 63000000, 66.67}, {"C SP2   ", 64000300, 66.67},
    {"C.SP2   ", 63010000, 66.67}, {"C:SP2   ", 62020000, 66.67}, {"C SP2   ", 61020000, 66.67},
    {"C SP2   ", 63020000, 66.67}, {"C-SP2   ", 62120000, 66.67}, {"C+SP2   ", 63100000, 66.67},
    {"C SP    ", 62000000, 50.0},  {"C SP    ", 63000300, 50.0},  {"C+SP    ", 62100000, 50.0},
    {"C SP1.1 ", 64000800, 52.38}, {"C SP1.2 ", 64000900, 54.55}, {"C SP1.5 ", 64000600, 60.0},
    {"C SP1.6 ", 63000400, 61.54}, {"C SP1.7 ", 64000700, 62.96}, {"C SP2.25", 63000404, 69.23},
    {"C SP2.5 ", 64000704, 71.43}, {"C SP2.84", 64000400, 73.96}, {"C SP3.35", 64000407, 77.01},
    {"C SP3.35", 64000404, 77.01}, {"C SP3.9 ", 64001212, 79.59}, {"C SP4.45", 64000408, 81.65},
    {"C SP4.5 ", 64000909, 81.8},  {"C SP4.72", 64000804, 82.52}, {"C SP5   ", 64000306, 83.33},
    {"C SP5   ", 64000303, 83.33}, {"C SP4.6 ", 64000703, 82.14}, {"C SP5   ", 64000307, 83.33},
    {"C SP5.25", 64000707, 84.0},  {"C SP9   ", 64000606, 90.0},  {"N SP3   ", 73020000, 75.0},
    {"N SP3   ", 73020603, 75.0},  {"N SP3   ", 72020303, 75.0},  {"N+SP3   ", 74100000, 75.0},
    {"N+SP2   ", 73100000, 66.67}, {"N-SP3   ", 72140000, 75.0},  {"N SP2   ", 72020000, 66.67},
    {"N::SP2  ", 71040000, 66.67}, {"N SP2   ", 73020300, 66.67}, {"N+SP2   ", 73120000, 66.67},
    {"N-SP2   ", 71140000, 66.67}, {"N SP    ", 71020000, 40.0},  {"N+SP    ", 71120000, 50.0},
    {"N+SP    ", 72100000, 50.0},  {"N SP2.6 ", 73020400, 72.22}, {"N SP3.5 ", 73020404, 77.78},
    {"N SP5   ", 73020303, 83.33}, {"N SP24.3", 73020606, 96.05}, {"O SP3   ", 82040000, 75.0},
    {"O+SP3   ", 83120000, 75.0},  {"O-SP3   ", 81160000, 75.0},  {"O SP3   ", 81060000, 75.0},
    {"O SP2   ", 81040000, 66.67}, {"O+SP2   ", 81140000, 66.67}, {"O+SP    ", 81120000, 50.0},
    {"O SP2.6 ", 82040400, 72.22}, {"O SP3.5 ", 82040404, 77.78}, {"O SP5   ", 82040303, 83.33},
    {"F  13%S ", 91060000, 87.0},  {"CL 30%S ", 171060000, 70.0}, {"BR 30%S ", 351060000, 70.0},
    {"I  23%S ", 531060000, 77.0}, {"S SP3   ", 162040000, 75.0}, {"S-SP3   ", 161160000, 75.0},
    {"S SP2   ", 161040000, 66.67}, {"S+SP2   ", 161140000, 66.67}, {"S SP5   ", 162040303, 83.33},
};

// a, b and c as cubic polynomials {k3, k2, k1, k0} of the s percentage, by element row.
constexpr double kA[8][4] = {
    {6.14627e-06, -0.00138672, 0.00380897, 12.8972}, {-1.49044e-06, 0.000743484, -0.240079, 26.0118},
    {0.000120457, -0.022238, 0.989116, 14.2755},     {0.0, 0.0, -0.19077, 31.2569},
    {-1.71991e-05, 0.00350952, -0.326836, 22.1675},  {0.0, 0.0, -0.0953, 18.9094},
    {0.0, 0.0, -0.09882, 18.2824},                   {0.0, 0.0, -0.07848, 15.9428},
};
constexpr double kB[8][4] = {
    {7.20042e-06, -0.00175456, 0.122828, 6.8002},    {6.25497e-07, -0.000313101, -0.00304763, 12.5571},
    {7.59859e-05, -0.0157378, 0.980693, -4.15754},   {0.0, 0.0, -0.0215, 15.7238},
    {5.88306e-06, -0.0020947, 0.181327, 4.83122},    {0.0, 0.0, -0.03706, 12.7659},
    {0.0, 0.0, -0.04235, 11.9853},                   {0.0, 0.0, -0.0387, 10.9396},
};
constexpr double kC[8][4] = {
    {5.49191e-06, -0.00109242, 0.117168, -3.07904},  {1.65122e-07, -0.000301024, 0.100729, -4.57479},
    {-6.61112e-05, 0.013655, -0.827793, 14.5555},    {0.0, 0.0, 0.0638, -3.2446},
    {1.22435e-05, -0.00325919, 0.300028, -7.95435},  {0.0, 0.0, 0.01118, 0.42235},
    {0.0, 0.0, 0.00235, 0.96471},                    {0.0, 0.0, -0.00978, 1.7133},
};

constexpr double kDamping = 2.0;   // base of the damping factor
constexpr int kRounds = 6;         // equalisation rounds
constexpr double kHydrogenCation = 20.02;

// Row of the coefficient tables of the elements whose bond orbitals follow hybridisation, or -1.
int hybrid_row(int element) {
    switch (element) {
    case 6: return 0;
    case 7: return 1;
    case 8: return 2;
    case 9: return 3;
    case 16: return 4;
    case 17: return 5;
    case 35: return 6;
    case 53: return 7;
    default: return -1;
    }
}

double cubic(const double k[4], double p) { return ((k[0] * p + k[1]) * p + k[2]) * p + k[3]; }

// The electronegativity polynomial a + b q + c q^2 of a bond end, with the divisor d of the charge
// it takes or gives.
struct End {
    double a = 0, b = 0, c = 0, d = 0;
    double at(double q) const { return a + b * q + c * q * q; }
};

End with_divisor(double a, double b, double c, int element) {
    return {a, b, c, element == 1 ? kHydrogenCation : a + b + c};
}

// The coefficients of every row of the tables, worked out once: by element for the base table,
// by coefficient row for sp and sp2 orbitals, and for the environments of kHyb sorted by code
// (equal codes in table order, the first one found).
struct Coefficients {
    static constexpr int kElements = 128;
    signed char base_of[kElements];  // row of kBase, or -1
    End base[std::size(kBase)];
    End sp[8], sp2[8];
    long codes[std::size(kHyb)];
    End hyb[std::size(kHyb)];

    Coefficients() {
        std::fill(std::begin(base_of), std::end(base_of), static_cast<signed char>(-1));
        for (size_t i = 0; i < std::size(kBase); ++i) {
            const BaseRow &r = kBase[i];
            base_of[r.element] = static_cast<signed char>(i);
            base[i] = with_divisor(r.a, r.b, r.c, r.element);
        }
        for (int row = 0; row < 8; ++row) {
            sp[row] = from_s(row, 50.0);
            sp2[row] = from_s(row, 200.0 / 3.0);
        }
        const HybRow *sorted[std::size(kHyb)];
        for (size_t i = 0; i < std::size(kHyb); ++i) sorted[i] = &kHyb[i];
        std::stable_sort(std::begin(sorted), std::end(sorted),
                         [](const HybRow *x, const HybRow *y) { return x->code < y->code; });
        for (size_t i = 0; i < std::size(kHyb); ++i) {
            codes[i] = sorted[i]->code;
            hyb[i] = from_s(hybrid_row(static_cast<int>(sorted[i]->code / 10000000L)), sorted[i]->s);
        }
    }
    static End from_s(int row, double p) {
        return with_divisor(cubic(kA[row], p), cubic(kB[row], p), cubic(kC[row], p), 0);
    }
    // Index of the environment code, or -1.
    int find(long code) const {
        const long *it = std::lower_bound(std::begin(codes), std::end(codes), code);
        return it != std::end(codes) && *it == code ? static_cast<int>(it - std::begin(codes)) : -1;
    }
    const End *base_row(int element) const {
        const int i = element >= 0 && element < kElements ? base_of[element] : -1;
        return i < 0 ? nullptr : &base[i];
    }
};

const Coefficients &coefficients() {
    static const Coefficients table;
    return table;
}

struct BondRec {
    int atom[2];
    bool normal = false;
    End end[2];
};

struct AtomIn {
    int element, neighbors, charge, free, sp, sp2;
};

// 1 / fsig^(k+1) of the rounds.
constexpr double kDampingPowersInverse[kRounds] = {1.0 / 2.0, 1.0 / 4.0, 1.0 / 8.0, 1.0 / 16.0, 1.0 / 32.0,
                                                   1.0 / 64.0};
static_assert(kDamping == 2.0, "the inverse powers are those of 2");

struct Work {
    std::vector<ChemobjP> atoms, bondobj;
    std::vector<AtomIn> in;
    std::vector<int> ringsum, mark, via;
    std::vector<double> q, q0, qpi, delta, sqit;
    std::vector<char> donor, inq;
    std::vector<BondRec> bonds;
    void size(int na, int nb) {
        atoms.assign(na, nullptr);
        in.assign(na, AtomIn{});
        ringsum.assign(na, 0);
        q.assign(na, 0.0);
        q0.assign(na, 0.0);
        qpi.assign(na, 0.0);
        delta.assign(na, 0.0);
        donor.assign(na, 0);
        inq.assign(na, 0);
        bonds.assign(nb, BondRec{});
        bondobj.assign(nb, nullptr);
        sqit.assign(nb, 0.0);
    }
};

// Coefficients of one bond end: atom x with ring sum rx, bonded to an atom of ring sum ry.
bool end_parameters(const AtomIn &x, int rx, int ry, End &e) {
    const Coefficients &t = coefficients();
    const int row = hybrid_row(x.element);
    if (row >= 0) {
        if (x.sp) {
            e = t.sp[row];
            return true;
        }
        if (x.sp2) {
            e = t.sp2[row];
            return true;
        }
        const int yterm = rx == 0 ? 0 : ry;
        const long head = static_cast<long>(x.element) * 10000000L + x.neighbors * 1000000L +
                          std::abs(x.charge) * 100000L + x.free * 10000L;
        int h = t.find(head + rx * 100L + yterm);
        if (h < 0 && (rx != 0 || yterm != 0)) h = t.find(head);
        if (h >= 0) {
            e = t.hyb[h];
            return true;
        }
    }
    const End *base = t.base_row(x.element);
    if (!base) return false;
    e = *base;
    return true;
}

// Whether a cycle of three or four atoms runs over the bonds of the ensemble (atoms indexed in
// their scratch values). Only rings of three or four atoms enter the coefficients, and every ring
// perception finds is a cycle of the bond graph: without such a cycle the rings need not be
// perceived. A bond of more than two atoms, or two bonds between one pair of atoms, counts as
// one (the rings are perceived then).
bool has_small_cycle(EnsP ep, std::vector<int> &mark, std::vector<int> &via) {
    const int na = static_cast<int>(ep->a.n);
    mark.assign(na, -1);  // atom i: neighbour of the current atom
    via.assign(na, -1);   // atom i: two bonds away from the current atom
    auto other = [](BondP b, AtomP a) -> AtomP {
        if (b->nbatoms != 2 || !b->atoms[0] || !b->atoms[1]) return nullptr;
        return b->atoms[0] == a ? b->atoms[1] : b->atoms[0];
    };
    auto index = [](AtomP a) { return reinterpret_cast<ChemobjP>(a)->scratch.l; };
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        AtomP a = reinterpret_cast<AtomP>(cp);
        if (a->nabonds < 2) {  // on no cycle (hydrogens, terminal atoms)
            if (a->nabonds == 1 && a->bonds[0] && !other(a->bonds[0], a)) return true;
            continue;
        }
        const int ia = cp->scratch.l;
        for (int i = 0; i < a->nabonds; ++i) {
            if (!a->bonds[i]) continue;
            AtomP b = other(a->bonds[i], a);
            if (!b || b == a || mark[index(b)] == ia) return true;
            mark[index(b)] = ia;
        }
        for (int i = 0; i < a->nabonds; ++i) {
            if (!a->bonds[i]) continue;
            AtomP b = other(a->bonds[i], a);
            if (b->nabonds < 2) continue;  // its one bond leads back to a
            for (int j = 0; j < b->nabonds; ++j) {
                BondP bc = b->bonds[j];
                if (!bc || bc == a->bonds[i]) continue;
                AtomP c = other(bc, b);
                if (!c) return true;
                const int ic = index(c);
                if (c == a) return true;  // a second bond between a and b
                if (mark[ic] == ia) return true;  // a - b - c - a
                if (via[ic] == ia) return true;   // a - b - c - b' - a
                via[ic] = ia;
            }
        }
    }
    return false;
}

inline bool scoped(ChemobjP cp, const PropAccess &pac) { return cp->ok[pac.slot] & FILTER_STATUS_SCOPE; }

bool scope_ready(PropAccess &pac) {
    if (!(pac.ctl->propdesc[pac.slot].status & PD_SCOPEVALID)) return TSpacGetScopeBits(&pac) != 0;
    return true;
}

}  // namespace

KVOR_MODULE_EXPORT int get_qsig(PropAccess *request) {
    if (!request || !request->ctl || !request->ctl->father) return 0;
    EnsP ep = reinterpret_cast<EnsP>(request->ctl->father);
    ErrorFuncP errf = request->errf;
    PropAccess eq, rsize, btype, elem, nbs, fre, chg, sp, sp2, qsig, ensig, sqit;
    TSinitPacs(errf, &eq, &rsize, &btype, &elem, &nbs, &fre, &chg, &sp, &sp2, &qsig, &ensig, &sqit, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)A_EQUIL_CHARGE, 0u, &eq, (PropCode)B_TYPE, 0u, &btype, (PropCode)A_ELEMENT,
                     0u, &elem, (PropCode)A_NEIGHBORS, 0u, &nbs, (PropCode)A_FREE_ELECTRONS, 0u, &fre,
                     (PropCode)A_NOM_CHARGE, 0u, &chg, (PropCode) "A_SP", 0u, &sp, (PropCode) "A_SP2", 0u, &sp2,
                     (PropCode)0))
        return 0;
    // Working arrays of one call, kept between calls so that their storage is reused (the
    // property system computes on one thread).
    static Work w;
    // Rings count only through those of three or four atoms: perceived rings when the list is
    // there already or such a cycle exists, else none.
    TSsetScratchIndex(&ep->a);
    const bool rings = ep->r.status.setup || has_small_cycle(ep, w.mark, w.via);
    if (rings && !TSneed((PropCode)R_SIZE, ep, 0, errf, &rsize)) return 0;
    if (!TSattachMultiProp(ep, errf, (PropCode) "A_QSIG", 1, &qsig, (PropCode) "A_ENSIG", 1, &ensig,
                           (PropCode) "B_SQIT", 1, &sqit, (PropCode)0))
        return 0;
    if (!scope_ready(qsig) || !scope_ready(ensig)) return 0;
    TSsetScratchIndex(&ep->a);
    TSsetScratchIndex(&ep->b);

    const int na = static_cast<int>(ep->a.n), nb = static_cast<int>(ep->b.n);
    w.size(na, nb);
    auto &atoms = w.atoms;
    auto &in = w.in;
    auto &ringsum = w.ringsum;
    auto &q0 = w.q0;
    auto &qpi = w.qpi;
    auto &donor = w.donor;
    auto &inq = w.inq;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        const int i = cp->scratch.l;
        atoms[i] = cp;
        in[i] = {cp->pval[elem.slot].l, cp->pval[nbs.slot].l, cp->pval[chg.slot].l,
                 cp->pval[fre.slot].l,  cp->pval[sp.slot].l,  cp->pval[sp2.slot].l};
        inq[i] = scoped(cp, qsig);
        if (inq[i]) {
            q0[i] = cp->pval[eq.slot].d / 2.0;
            cp->pval[qsig.slot].d = q0[i];
            donor[i] = q0[i] <= 0.0;
        }
    }
    for (ChemobjP cp = rings ? ep->r.first : nullptr; cp; cp = cp->next) {
        const int size = cp->pval[rsize.slot].l;
        if (size != 3 && size != 4) continue;
        RingP rp = reinterpret_cast<RingP>(cp);
        for (int k = 0; k < rp->natoms; ++k)
            if (rp->atoms[k]) ringsum[reinterpret_cast<ChemobjP>(rp->atoms[k])->scratch.l] += size;
    }

    auto &bonds = w.bonds;
    auto &bondobj = w.bondobj;
    for (ChemobjP cp = ep->b.first; cp; cp = cp->next) {
        BondP bp = reinterpret_cast<BondP>(cp);
        BondRec &br = bonds[cp->scratch.l];
        bondobj[cp->scratch.l] = cp;
        br.normal = (cp->pval[btype.slot].l & BTYPE_NORMAL) && bp->nbatoms >= 2 && bp->atoms[0] && bp->atoms[1];
        if (!br.normal) continue;
        for (int e = 0; e < 2; ++e) br.atom[e] = reinterpret_cast<ChemobjP>(bp->atoms[e])->scratch.l;
        for (int e = 0; e < 2; ++e) {
            const int x = br.atom[e], y = br.atom[1 - e];
            if (!end_parameters(in[x], ringsum[x], ringsum[y], br.end[e])) {
                TScustomError(errf, ERRLEV_WARNING, "get_qsig: no electronegativity parameters for element %d",
                              in[x].element);
                return 0;
            }
        }
    }

    bool complete = true;
    for (int i = 0; i < na; ++i) {
        ChemobjP cp = atoms[i];
        if (!scoped(cp, ensig) || in[i].neighbors != 0) continue;
        const End *r = coefficients().base_row(in[i].element);
        if (!r) {
            cp->pval[ensig.slot].d = 0.0;
            complete = false;
            continue;
        }
        cp->pval[ensig.slot].d = r->at(cp->pval[qsig.slot].d);
    }

    // Per-atom charge changes of a round are summed over the bonds, so every bond is visited once:
    // the change of end 1 is the negative of that of end 2. The charges of the atoms in scope are
    // kept in q during the rounds and written to their slots after them.
    auto &q = w.q;
    auto &delta = w.delta;    // zero at the start of every round
    auto &sqit_sum = w.sqit;  // B_SQIT's change, added to the bond values at the end
    bool all_in_scope = true;
    for (int i = 0; i < na; ++i) {
        if (inq[i]) {
            q[i] = q0[i];
            qpi[i] = donor[i] ? q[i] + q0[i] / 2.0 : q[i] / 2.0;
        } else {
            all_in_scope = false;
        }
    }
    for (int k = 0; k < kRounds; ++k) {
        const double damp = kDampingPowersInverse[k];  // 1 / fsig^(k+1), exact for powers of 2
        for (int j = 0; j < nb; ++j) {
            const BondRec &br = bonds[j];
            if (!br.normal) continue;
            const int a1 = br.atom[0], a2 = br.atom[1];
            const double x1 = br.end[0].at(qpi[a1]), x2 = br.end[1].at(qpi[a2]);
            const double divisor = x1 < x2 ? br.end[0].d : br.end[1].d;
            const double moved = (x2 - x1) / divisor * damp;  // gained by end 1
            if (all_in_scope) {
                delta[a1] += moved;
                sqit_sum[j] -= moved;
                delta[a2] -= moved;
                continue;
            }
            if (inq[a1]) {
                delta[a1] += moved;
                sqit_sum[j] -= moved;
            }
            if (inq[a2]) delta[a2] -= moved;
        }
        // The round's changes, and the charges the next round's electronegativities take.
        for (int i = 0; i < na; ++i)
            if (inq[i]) {
                q[i] += delta[i];
                delta[i] = 0.0;
                qpi[i] = donor[i] ? q[i] + q0[i] / 2.0 : q[i] / 2.0;
            }
    }
    for (int i = 0; i < na; ++i)
        if (inq[i]) atoms[i]->pval[qsig.slot].d = q[i];

    for (int j = 0; j < nb; ++j) {
        BondRec &br = bonds[j];
        if (!br.normal) continue;
        bondobj[j]->pval[sqit.slot].d += sqit_sum[j];
        for (int e = 0; e < 2; ++e) {
            ChemobjP x = atoms[br.atom[e]];
            if (scoped(x, ensig) && in[br.atom[e]].neighbors != 0)
                x->pval[ensig.slot].d += br.end[e].at(x->pval[qsig.slot].d);
        }
    }
    for (int i = 0; i < na; ++i)
        if (scoped(atoms[i], ensig) && in[i].neighbors != 0) atoms[i]->pval[ensig.slot].d /= in[i].neighbors;

    TSpacSetPropStatus(&qsig, 1, PROP_ORIGIN_COMPUTED, -1);
    if (complete)
        TSpacSetPropStatus(&ensig, 1, PROP_ORIGIN_COMPUTED, -1);
    else
        TSzapPropInPac(&ensig);
    TSpacSetPropStatus(&sqit, 1, PROP_ORIGIN_COMPUTED, -1);
    if (!complete && request->ps && request->ps->bio.name && std::strcmp(request->ps->bio.name, "A_ENSIG") == 0)
        return 0;
    return 1;
}

// A_SP: a triple bond or two double bonds; A_SP2: one double bond. Both are filled in one call.
KVOR_MODULE_EXPORT int get_qsig_hybrid(PropAccess *request) {
    if (!request || !request->ctl || !request->ctl->father) return 0;
    EnsP ep = reinterpret_cast<EnsP>(request->ctl->father);
    ErrorFuncP errf = request->errf;
    PropAccess btype, order, sp, sp2;
    TSinitPacs(errf, &btype, &order, &sp, &sp2, nullptr);
    if (!TSneedMulti(ep, errf, (PropCode)B_TYPE, 0u, &btype, (PropCode)B_ORDER, 0u, &order, (PropCode)0)) return 0;
    if (!TSattachMultiProp(ep, errf, (PropCode) "A_SP", 1, &sp, (PropCode) "A_SP2", 1, &sp2, (PropCode)0)) return 0;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        AtomP ap = reinterpret_cast<AtomP>(cp);
        int doubles = 0, triples = 0;
        for (int i = 0; i < ap->nabonds; ++i) {
            ChemobjP b = reinterpret_cast<ChemobjP>(ap->bonds[i]);
            if (!b || !(b->pval[btype.slot].l & BTYPE_NORMAL)) continue;
            const int o = b->pval[order.slot].l;
            doubles += o == 2;
            triples += o == 3;
        }
        const bool linear = triples > 0 || doubles > 1;
        cp->pval[sp.slot].l = linear;
        cp->pval[sp2.slot].l = !linear && doubles == 1;
    }
    TSpacSetPropStatus(&sp, 1, PROP_ORIGIN_COMPUTED, -1);
    TSpacSetPropStatus(&sp2, 1, PROP_ORIGIN_COMPUTED, -1);
    return 1;
}
