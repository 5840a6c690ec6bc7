// Partial sigma charges by iterative partial equalisation of orbital electronegativity along the
// bonds, with electronegativity coefficients that follow the s character of the bond orbitals.
// One call fills the atom charges A_QSIG, the atom electronegativities A_ENSIG and the charge moved
// across each bond B_SQIT, whichever of them was asked for. get_qsig_hybrid fills the hybridisation
// flags A_SP and A_SP2 that the charge calculation reads, from the bond orders of each atom.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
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

// A bond between two atoms of normal type: its ends (atom indices), the coefficient sets of its
// ends (indices into Work::ends), the divisors of the charge each end takes, and its index in the
// bond list.
struct BondRec {
    int atom[2];
    int end[2];
    double d[2];
    int index;
};

// The coefficients of the ends of an atom's bonds are one set unless the atom is in a ring of
// three or four atoms (they then follow the partner). Each distinct set of an atom is one entry,
// so that a round evaluates the electronegativity once per entry rather than once per bond end:
// entry i is atom i's first set, further sets follow the atoms.
struct EndSet {
    End end;
    int atom;
};

struct AtomIn {
    int element, neighbors, charge, free, sp, sp2;
};

// 1 / fsig^(k+1) of the rounds.
constexpr double kDampingPowersInverse[kRounds] = {1.0 / 2.0, 1.0 / 4.0, 1.0 / 8.0, 1.0 / 16.0, 1.0 / 32.0,
                                                   1.0 / 64.0};
static_assert(kDamping == 2.0, "the inverse powers are those of 2");

// Neighbours an atom's list holds in the short-cycle test made from the bond walk (read_bonds).
constexpr int kListWidth = 8;

// Storage of one call, kept between calls so that it is reused (the property system computes on
// one thread). room() gives n elements without clearing them; every pass writes what it reads.
struct Work {
    std::vector<ChemobjP> atoms, bondobj;
    std::vector<AtomIn> in;
    std::vector<int> ringsum, mark, via;
    std::vector<int> first, other;    // neighbour entries of atom i: first[i] .. first[i + 1]
    std::vector<int> degree, listed;  // the lists of the bond walk: listed[kListWidth i ..], degree[i] of them
    std::vector<double> q, qpi, factor, offset, delta, sqit, ensig, x, ca, cb, cc, cd;
    std::vector<EndSet> ends;
    std::vector<signed char> settled;
    std::vector<char> inq, inensig;
    std::vector<BondRec> bonds;
    template <typename T> static T *room(std::vector<T> &v, size_t n) {
        if (v.size() < n) v.resize(n);
        return v.data();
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

// end_parameters of an atom in no ring of three or four atoms, which depends on the atom's
// inputs alone. Those of an element without hybridisation rows (hydrogen) and of sp and sp2 atoms
// are one table row each, read directly; for the others (the look-up in kHyb) the few kinds of
// atom of a molecule are looked up once and kept.
bool settled_parameters(const AtomIn &x, End &e) {
    const Coefficients &t = coefficients();
    const int row = hybrid_row(x.element);
    if (row < 0) {
        const End *base = t.base_row(x.element);
        if (base) e = *base;
        return base != nullptr;
    }
    if (x.sp || x.sp2) {
        e = x.sp ? t.sp[row] : t.sp2[row];
        return true;
    }
    struct Kept {
        AtomIn in;
        bool known = false, found = false;
        End end;
    };
    static Kept kept[64];
    const unsigned h = (static_cast<unsigned>(x.element) ^ static_cast<unsigned>(x.neighbors) << 3 ^
                        static_cast<unsigned>(x.charge) << 4 ^ static_cast<unsigned>(x.free) << 1 ^
                        static_cast<unsigned>(x.sp) << 5 ^ static_cast<unsigned>(x.sp2) << 2) & 63u;
    Kept &k = kept[h];
    if (!k.known || std::memcmp(&k.in, &x, sizeof x) != 0) {
        k.in = x;
        k.known = true;
        k.found = end_parameters(x, 0, 0, k.end);
    }
    e = k.end;
    return k.found;
}

// The atoms of the list in order, each numbered in its scratch value (as TSsetScratchIndex does);
// the number of atoms.
// The storage is sized from the list's count, and held in a local: the stores into the scratch
// values could alias the vector's own fields otherwise.
int number_atoms(EnsP ep, Work &w) {
    ChemobjP *atoms = Work::room(w.atoms, ep->a.n);
    size_t room = w.atoms.size();
    int i = 0;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next, ++i) {
        if (static_cast<size_t>(i) >= room) {
            w.atoms.resize(2 * i + 64);
            atoms = w.atoms.data();
            room = w.atoms.size();
        }
        cp->scratch = pv_null;
        cp->scratch.l = i;
        atoms[i] = cp;
    }
    return i;
}

// Whether a cycle of three or four atoms runs over the bonds of the ensemble's na atoms (numbered
// in their scratch values). Only rings of three or four atoms enter the coefficients, and every
// ring perception finds is a cycle of the bond graph: without such a cycle the rings need not be
// perceived. A bond of more than two atoms, or two bonds between one pair of atoms, counts as one
// (the rings are perceived then), as does a bond to an atom of no index here.
// An atom of fewer than two bonds (hydrogens, terminal atoms) is on no cycle: the bonds are read
// once into neighbour lists of atom indices without them, and the search for a neighbour of a
// neighbour that closes a cycle runs over the small lists that remain.
//
// The neighbour entries of has_small_cycle (other from first[i] on for atom i); -1 when a bond
// makes the rings to be perceived. The list's records are read into locals once each: the stores
// into the entries could alias them otherwise.
int neighbour_entries(ChemobjP const *__restrict atoms, int na, int *__restrict first, int *__restrict other) {
    int n = 0;
    for (int i = 0; i < na; ++i) {
        first[i] = n;
        const AtomP a = reinterpret_cast<AtomP>(atoms[i]);
        const int nab = a->nabonds;
        BondP const *bonds = a->bonds;
        for (int k = 0; k < nab; ++k) {
            const BondP b = bonds[k];
            if (!b) continue;
            if (b->nbatoms != 2) return -1;
            const AtomP b0 = b->atoms[0], b1 = b->atoms[1];
            if (!b0 || !b1) return -1;
            if (nab < 2) continue;
            const AtomP x = b0 == a ? b1 : b0;
            const int ix = reinterpret_cast<ChemobjP>(x)->scratch.l;
            if (x == a || ix < 0 || ix >= na || atoms[ix] != reinterpret_cast<ChemobjP>(x)) return -1;
            if (x->nabonds < 2) continue;
            other[n++] = ix;
        }
    }
    return n;
}

// Each cycle is looked for from its atom of the lowest index i only: through neighbours b and
// atoms c of higher indices than i. Two bonds between one pair of atoms put the one atom twice
// into the other's entries (which are then two or more), and are found where those entries are
// marked. Without such pairs, c = i only over the bond that led to b, so the entries need not
// name their bonds, and every cycle of three or four atoms is found from its lowest atom: as
// i - b - c with c marked (a neighbour of i), or as c reached a second time, over another b.
// The search over the neighbour entries of the atoms: atom i's from begin[i] on, count[i] of them.
bool small_cycle_search(Work &w, int na, const int *__restrict other, const int *__restrict begin,
                        const int *__restrict count) {
    int *mark = Work::room(w.mark, na);  // atom j: neighbour of the current atom
    int *via = Work::room(w.via, na);    // atom j: two bonds away from the current atom
    std::fill(mark, mark + na, -1);
    std::fill(via, via + na, -1);
    for (int i = 0; i < na; ++i) {
        const int from = begin[i], to = from + count[i];
        if (to - from < 2) continue;  // one neighbour of two bonds or more: no cycle through i
        for (int e = from; e < to; ++e) {
            if (mark[other[e]] == i) return true;  // two bonds between i and one atom
            mark[other[e]] = i;
        }
        for (int e = from; e < to; ++e) {
            const int b = other[e];
            if (b < i) continue;
            for (int f = begin[b], end = f + count[b]; f < end; ++f) {
                const int c = other[f];
                if (c <= i) continue;
                if (mark[c] == i) return true;  // i - b - c - i
                if (via[c] == i) return true;   // i - b - c - b' - i
                via[c] = i;
            }
        }
    }
    return false;
}

// The test over neighbour entries read from the atoms' bond vectors.
bool has_small_cycle(Work &w, int na) {
    ChemobjP *atoms = w.atoms.data();
    int *first = Work::room(w.first, na + 1);
    int total = 0;
    for (int i = 0; i < na; ++i) total += reinterpret_cast<AtomP>(atoms[i])->nabonds;
    int *other = Work::room(w.other, total);
    const int n = neighbour_entries(atoms, na, first, other);
    if (n < 0) return true;
    first[na] = n;
    int *count = Work::room(w.degree, na);
    for (int i = 0; i < na; ++i) count[i] = first[i + 1] - first[i];
    return small_cycle_search(w, na, other, first, count);
}

// The bonds in list order, each numbered in its scratch value (as TSsetScratchIndex does) and kept
// in w.bondobj; the bonds of normal type between two atoms (numbered as the atoms are) in w.bonds,
// their number in nnormal, each with a zero B_SQIT change. With test set, the short-cycle test is
// made from the bonds read: the entries of atoms of two bonds or more go into lists of
// kListWidth an atom, with the conditions of neighbour_entries (a bond of other than two atoms, or
// to an atom of no index here, makes the rings to be perceived). cycle is then 1 when the rings are
// to be perceived, 0 when not, and -1 when an atom has more entries than a list holds (the test
// over the bond vectors decides). Returns the number of bonds.
int read_bonds(EnsP ep, Work &w, int na, int slot_btype, bool test, int &nnormal, int &cycle) {
    ChemobjP const *atoms = w.atoms.data();
    int *degree = nullptr, *listed = nullptr;
    if (test) {
        degree = Work::room(w.degree, na);
        listed = Work::room(w.listed, static_cast<size_t>(na) * kListWidth);
        std::fill(degree, degree + na, 0);
    }
    bool perceive = false, overflow = false;
    // The storage in locals, as in number_atoms.
    ChemobjP *bondobj = Work::room(w.bondobj, ep->b.n);
    BondRec *records = Work::room(w.bonds, ep->b.n);
    double *sqit = Work::room(w.sqit, ep->b.n);
    size_t room = std::min({w.bondobj.size(), w.bonds.size(), w.sqit.size()});
    int j = 0, n = 0;
    for (ChemobjP cp = ep->b.first; cp; cp = cp->next, ++j) {
        if (static_cast<size_t>(j) >= room) {
            w.bondobj.resize(2 * j + 64);
            w.bonds.resize(2 * j + 64);
            w.sqit.resize(2 * j + 64);
            bondobj = w.bondobj.data();
            records = w.bonds.data();
            sqit = w.sqit.data();
            room = 2 * j + 64;
        }
        cp->scratch = pv_null;
        cp->scratch.l = j;
        bondobj[j] = cp;
        const BondP bp = reinterpret_cast<BondP>(cp);
        const int nba = bp->nbatoms;
        const AtomP u = nba >= 2 ? bp->atoms[0] : nullptr, v = nba >= 2 ? bp->atoms[1] : nullptr;
        const bool ends = u && v;
        const int iu = ends ? reinterpret_cast<ChemobjP>(u)->scratch.l : -1;
        const int iv = ends ? reinterpret_cast<ChemobjP>(v)->scratch.l : -1;
        if (ends && (cp->pval[slot_btype].l & BTYPE_NORMAL)) {
            sqit[n] = 0.0;
            BondRec &br = records[n++];
            br.index = j;
            br.atom[0] = iu;
            br.atom[1] = iv;
        }
        if (!test || perceive) continue;
        if (nba != 2 || !ends) {  // held by any atom it names
            for (int k = 0; k < nba && !perceive; ++k) perceive = bp->atoms[k] != nullptr;
            continue;
        }
        // Seen from an atom of the list of two bonds or more, as neighbour_entries sees it.
        const bool known_u = iu >= 0 && iu < na && atoms[iu] == reinterpret_cast<ChemobjP>(u);
        const bool known_v = iv >= 0 && iv < na && atoms[iv] == reinterpret_cast<ChemobjP>(v);
        const bool from_u = known_u && u->nabonds >= 2, from_v = known_v && v->nabonds >= 2;
        if (u == v || (from_u && !known_v) || (from_v && !known_u)) {
            perceive = from_u || from_v;
            continue;
        }
        if (!from_u || !from_v) continue;
        const int du = degree[iu]++, dv = degree[iv]++;
        if (du >= kListWidth || dv >= kListWidth) {
            overflow = true;
            continue;
        }
        listed[iu * kListWidth + du] = iv;
        listed[iv * kListWidth + dv] = iu;
    }
    nnormal = n;
    if (test) {
        if (perceive)
            cycle = 1;
        else if (overflow)
            cycle = -1;
        else {
            int *begin = Work::room(w.first, na + 1);
            for (int i = 0; i < na; ++i) begin[i] = i * kListWidth;
            cycle = small_cycle_search(w, na, listed, begin, degree) ? 1 : 0;
        }
    }
    return j;
}

// The electronegativities of the coefficient entries at the charges qpi: entry i < na is atom
// i's first set (a, b, c in columns), further entries name their atom. The sum is that of
// End::at, term by term.
void electronegativities(const double *__restrict a, const double *__restrict b, const double *__restrict c,
                         const EndSet *__restrict ends, int na, int nends, const double *__restrict qpi,
                         double *__restrict x) {
    for (int i = 0; i < na; ++i) x[i] = a[i] + b[i] * qpi[i] + c[i] * qpi[i] * qpi[i];
    for (int e = na; e < nends; ++e) x[e] = ends[e].end.at(qpi[ends[e].atom]);
}

// The equalisation rounds over the nb normal bonds and the na atoms. Per-atom charge changes of a
// round are summed over the bonds, in bond order, so every bond is visited once: the change of
// end 1 is the negative of that of end 2. The charges of the atoms in scope (inq) are kept in q
// during the rounds, and the charge each atom's electronegativity takes is q * factor + offset
// (q + q0 / 2 for a donor, q / 2 else; 0 out of scope); sqit gets each bond's change where its
// first atom is in scope. delta is zero on entry and on return, and stays zero out of scope.
void equalise(const BondRec *__restrict bonds, int nb, const double *__restrict a, const double *__restrict b,
              const double *__restrict c, const EndSet *__restrict ends, int nends, int na,
              const double *__restrict factor, const double *__restrict offset, const char *__restrict inq,
              bool all_in_scope, double *__restrict x, double *__restrict delta, double *__restrict q,
              double *__restrict qpi, double *__restrict sqit) {
    electronegativities(a, b, c, ends, na, nends, qpi, x);
    for (int k = 0; k < kRounds; ++k) {
        const double damp = kDampingPowersInverse[k];  // 1 / fsig^(k+1), exact for powers of 2
        if (all_in_scope && nends == na) {  // every bond end takes its atom's one set (entry = atom)
#pragma GCC unroll 4
            for (int j = 0; j < nb; ++j) {
                const BondRec &br = bonds[j];
                const int a1 = br.atom[0], a2 = br.atom[1];
                const double x1 = x[a1], x2 = x[a2];
                const double divisor = br.d[x1 < x2 ? 0 : 1];  // an index, not a branch: the test goes either way
                const double moved = (x2 - x1) / divisor * damp;  // gained by end 1
                delta[a1] += moved;
                sqit[j] -= moved;
                delta[a2] -= moved;
            }
        } else if (all_in_scope) {
            for (int j = 0; j < nb; ++j) {
                const BondRec &br = bonds[j];
                const double x1 = x[br.end[0]], x2 = x[br.end[1]];
                const double divisor = br.d[x1 < x2 ? 0 : 1];  // an index, not a branch: the test goes either way
                const double moved = (x2 - x1) / divisor * damp;  // gained by end 1
                delta[br.atom[0]] += moved;
                sqit[j] -= moved;
                delta[br.atom[1]] -= moved;
            }
        } else {
            for (int j = 0; j < nb; ++j) {
                const BondRec &br = bonds[j];
                const int a1 = br.atom[0], a2 = br.atom[1];
                const double x1 = x[br.end[0]], x2 = x[br.end[1]];
                const double divisor = br.d[x1 < x2 ? 0 : 1];  // an index, not a branch: the test goes either way
                const double moved = (x2 - x1) / divisor * damp;
                if (inq[a1]) {
                    delta[a1] += moved;
                    sqit[j] -= moved;
                }
                if (inq[a2]) delta[a2] -= moved;
            }
        }
        // The round's changes, the charges the next round's electronegativities take and those of
        // the atoms' first sets (as electronegativities works them out), further sets after.
        if (k + 1 < kRounds) {
            for (int i = 0; i < na; ++i) {
                q[i] += delta[i];
                delta[i] = 0.0;
                const double p = q[i] * factor[i] + offset[i];
                qpi[i] = p;
                x[i] = a[i] + b[i] * p + c[i] * p * p;
            }
            for (int e = na; e < nends; ++e) x[e] = ends[e].end.at(qpi[ends[e].atom]);
        } else {
            for (int i = 0; i < na; ++i) {
                q[i] += delta[i];
                delta[i] = 0.0;
                qpi[i] = q[i] * factor[i] + offset[i];
            }
        }
    }
}

// TSattachMultiProp with option 1 (defaults filled, extremes cleared) for each property, except
// that the values of a property whose every value the caller writes anyway, or which the request
// has just filled (its own, asked for from scratch or again), are not stored once more: only what
// a fill does besides (extremes and filter bits cleared, a locked slot left alone) is done. A
// property of one double a slot whose fill the caller can make in its own first walk over the
// list (and before anything reads the values) gets the same treatment, with *store set when the
// caller is to store the default (an unlocked slot not filled by the request).
struct Filled {
    const char *name;
    PropAccess *pac;
    bool written;          // every value of every object is written by the caller
    bool *store = nullptr;  // the default fill is left to the caller when it can be
};
bool attach_filled(EnsP ep, ErrorFuncP errf, const PropAccess &request, std::initializer_list<Filled> props) {
    for (const Filled &p : props) {
        PropAccess &pac = *p.pac;
        const int code = static_cast<int>(reinterpret_cast<PropCode>(p.name));
        if (!TSattachProp(reinterpret_cast<PropCode>(p.name), ep, 0, errf, &pac)) {
            TStrace(TRACE_PCALC, "failed to attach property %d", code);
            return false;
        }
        const bool fresh = !request.localcp && pac.ctl == request.ctl && pac.slot == request.slot;
        const bool later = p.store && !p.written && !fresh && pac.ps && pac.ps->pvtype == P_DOUBLE && pac.ps->pwidth == 1;
        if (p.store) *p.store = later && !(pac.ctl->propdesc[pac.slot].status & PD_LOCKED);
        if (!p.written && !fresh && !later) {
            if (!TSsetPropDefault(&pac, 0)) {
                TStrace(TRACE_PCALC, "failed to init property %d", code);
                return false;
            }
        } else if (!(pac.ctl->propdesc[pac.slot].status & PD_LOCKED)) {
            TSpacResetFilters(&pac, 0);
        }
        TSzapMinMax(&pac);  // the extremes, cleared as the fill clears them (locked or not, as before)
    }
    TStrace(TRACE_PCALC, "all properties attached");
    return true;
}

// The default fill attach_filled left to the caller: the value stored in the slot of cp and of the
// members after it (those of them that hold the slot), as TSsetPropDefault stores it.
void store_default(ChemobjP cp, int slot, PropValue value) {
    for (; cp; cp = cp->next)
        if (slot < cp->pvslot_alloc) cp->pval[slot] = value;
}

bool scope_ready(PropAccess &pac) {
    if (!(pac.ctl->propdesc[pac.slot].status & PD_SCOPEVALID)) return TSpacGetScopeBits(&pac) != 0;
    return true;
}

// Whether the scope bits of the slot are stale and, were they worked out, would put every object
// in scope: a property of one slot without scope filters, whose walk (TSpacGetScopeBits) sets the
// filter byte of each object that holds the slot to FILTER_STATUS_SCOPE and counts every object.
// The caller can then set them in a walk of its own (set_scope_counted after it).
bool scope_unfiltered_stale(const PropAccess &pac) {
    if (!pac.ctl || !pac.ctl->propdesc || !pac.ps || pac.slot < 0 ||
        pac.slot + 1 > static_cast<int>(pac.ctl->status.pvslot_alloc))
        return false;
    if ((pac.ps->pwidth > 0 ? pac.ps->pwidth : 1) != 1) return false;
    if (pac.ctl->propdesc[pac.slot].status & PD_SCOPEVALID) return false;
    for (PropFilterP f : pac.ps->pfilter)
        if (f && f->fcode) return false;
    return true;
}

// The descriptor's part of the scope walk, after the caller has set the bytes of its n objects.
void set_scope_counted(PropAccess &pac, unsigned long n) {
    PropDesc &pd = pac.ctl->propdesc[pac.slot];
    pd.nok = static_cast<uint32_t>(n);
    pd.status |= PD_SCOPEVALID;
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
    static Work w;
    // Rings count only through those of three or four atoms: perceived rings when the list is
    // there already or such a cycle exists, else none.
    // The bonds are read once, with the test when the rings are not there.
    int na = number_atoms(ep, w);
    const unsigned long atoms_changed = ep->a.modcount, bonds_changed = ep->b.modcount;
    int nnormal = 0, cycle = 1;
    const bool setup = ep->r.status.setup;
    int nbonds = read_bonds(ep, w, na, btype.slot, !setup, nnormal, cycle);
    const bool rings = setup || cycle > 0 || (cycle < 0 && has_small_cycle(w, na));
    if (rings && !TSneed((PropCode)R_SIZE, ep, 0, errf, &rsize)) return 0;
    // The default fills of A_ENSIG and B_SQIT are made in the first walk over the atoms and the
    // last one over the bonds below (nothing reads those values before).
    bool fill_ensig = false, fill_sqit = false;
    if (!attach_filled(ep, errf, *request,
                       {{"A_QSIG", &qsig, false}, {"A_ENSIG", &ensig, false, &fill_ensig}, {"B_SQIT", &sqit, false, &fill_sqit}}))
        return 0;
    PropValue ensig_default = pv_null, sqit_default = pv_null;
    if (fill_ensig) TSpropDefault(&ensig_default, ensig.ps, errf);
    if (fill_sqit) TSpropDefault(&sqit_default, sqit.ps, errf);
    // A_ENSIG attached here (not asked for) has its scope bits set in the first walk below.
    const bool scope_ensig = scope_unfiltered_stale(ensig);
    if (!scope_ready(qsig) || (!scope_ensig && !scope_ready(ensig))) {
        if (fill_ensig) store_default(ep->a.first, ensig.slot, ensig_default);
        if (fill_sqit) store_default(ep->b.first, sqit.slot, sqit_default);
        return 0;
    }
    // The computations above may have used the scratch values (ring perception does), or, in
    // principle, changed the list: the atoms are numbered again, from the list when it changed.
    if (ep->a.modcount != atoms_changed || ep->b.modcount != bonds_changed) {
        na = number_atoms(ep, w);
        nbonds = read_bonds(ep, w, na, btype.slot, false, nnormal, cycle);
    } else if (rings) {
        for (int j = 0; j < nbonds; ++j) {
            w.bondobj[j]->scratch = pv_null;
            w.bondobj[j]->scratch.l = j;
        }
    }
    // The slots in locals: the stores into the values could alias the access records otherwise.
    const int slot_elem = elem.slot, slot_nbs = nbs.slot, slot_chg = chg.slot, slot_fre = fre.slot, slot_sp = sp.slot,
              slot_sp2 = sp2.slot, slot_eq = eq.slot, slot_qsig = qsig.slot, slot_ensig = ensig.slot,
              slot_sqit = sqit.slot, slot_rsize = rsize.slot;
    ChemobjP *atoms = w.atoms.data();
    AtomIn *in = Work::room(w.in, na);
    int *ringsum = Work::room(w.ringsum, na);
    double *q = Work::room(w.q, na), *qpi = Work::room(w.qpi, na);
    double *factor = Work::room(w.factor, na), *offset = Work::room(w.offset, na);
    double *delta = Work::room(w.delta, na), *ens = Work::room(w.ensig, na);
    char *inq = Work::room(w.inq, na), *inens = Work::room(w.inensig, na);
    // The ring sums of the atoms in rings of three or four atoms. Ring perception uses the scratch
    // values: the atoms are numbered again first. Without rings the numbering above stands
    // (nothing since has used the scratch values) and every sum is 0.
    if (rings) {
        for (int i = 0; i < na; ++i) {
            atoms[i]->scratch = pv_null;
            atoms[i]->scratch.l = i;
            ringsum[i] = 0;
        }
        for (ChemobjP cp = ep->r.first; cp; cp = cp->next) {
            const int size = cp->pval[slot_rsize].l;
            if (size != 3 && size != 4) continue;
            RingP rp = reinterpret_cast<RingP>(cp);
            for (int k = 0; k < rp->natoms; ++k)
                if (rp->atoms[k]) ringsum[reinterpret_cast<ChemobjP>(rp->atoms[k])->scratch.l] += size;
        }
    }
    // The coefficients of an atom in no ring of three or four atoms are one set, whatever its
    // partner: entry i, worked out once (settled 1, or -1 when the atom has none). An atom in such
    // a ring (settled 0) gets entry i from its first bond below, further sets from others
    // (settled 2). The coefficients of entry i in columns (again below for atoms of settled 2).
    EndSet *ends = Work::room(w.ends, na);
    signed char *settled = Work::room(w.settled, na);
    double *ca = Work::room(w.ca, na), *cb = Work::room(w.cb, na), *cc = Work::room(w.cc, na);
    double *cd = Work::room(w.cd, na);
    // Three walks, each with few arrays: the atoms' inputs, scope bytes and starting charges (those
    // of the atoms in scope stored in their slots); the charges the electronegativities take; the
    // coefficients.
    bool all_in_scope = true;
    for (int i = 0; i < na; ++i) {
        ChemobjP cp = atoms[i];
        if (slot_ensig < cp->pvslot_alloc) {
            if (fill_ensig) cp->pval[slot_ensig] = ensig_default;
            if (scope_ensig) cp->ok[slot_ensig] = FILTER_STATUS_SCOPE;
        }
        PropValue *v = cp->pval;
        const FilterStatus *ok = cp->ok;
        in[i] = {v[slot_elem].l, v[slot_nbs].l, v[slot_chg].l, v[slot_fre].l, v[slot_sp].l, v[slot_sp2].l};
        inens[i] = (ok[slot_ensig] & FILTER_STATUS_SCOPE);
        const char scoped = (ok[slot_qsig] & FILTER_STATUS_SCOPE);
        inq[i] = scoped;
        double q0 = 0.0;
        if (scoped) {
            q0 = v[slot_eq].d / 2.0;
            v[slot_qsig].d = q0;
        } else {
            all_in_scope = false;
        }
        q[i] = q0;
    }
    for (int i = 0; i < na; ++i) {
        const double q0 = q[i];
        const bool donor = inq[i] && q0 <= 0.0;
        factor[i] = donor ? 1.0 : 0.5;
        offset[i] = donor ? q0 / 2.0 : 0.0;
        qpi[i] = q0 * factor[i] + offset[i];
        delta[i] = 0.0;
    }
    bool all_settled = true;  // every atom of settled 1
    for (int i = 0; i < na; ++i) {
        ends[i].atom = i;
        End &end = ends[i].end;
        if (rings && ringsum[i] != 0) {
            settled[i] = 0;
            end = End{};
            all_settled = false;
        } else if (settled_parameters(in[i], end)) {
            settled[i] = 1;
        } else {
            settled[i] = -1;
            end = End{};
            all_settled = false;
        }
        ca[i] = end.a;
        cb[i] = end.b;
        cc[i] = end.c;
        cd[i] = end.d;
    }
    if (scope_ensig) set_scope_counted(ensig, static_cast<unsigned long>(na));

    // The coefficient entries and divisors of the ends of the normal bonds read above.
    // With every atom settled, each end takes its atom's one set.
    int nends = na;
    BondRec *records = w.bonds.data();
    if (all_settled) {
        for (int r = 0; r < nnormal; ++r) {
            BondRec &br = records[r];
            const int a1 = br.atom[0], a2 = br.atom[1];
            br.end[0] = a1;
            br.end[1] = a2;
            br.d[0] = cd[a1];
            br.d[1] = cd[a2];
        }
    }
    for (int r = 0; !all_settled && r < nnormal; ++r) {
        BondRec &br = records[r];
        for (int e = 0; e < 2; ++e) {
            const int x = br.atom[e], y = br.atom[1 - e];
            if (settled[x] == 1) {
                br.d[e] = cd[x];
                br.end[e] = x;
                continue;
            }
            End end;
            if (settled[x] < 0 || !end_parameters(in[x], ringsum[x], ringsum[y], end)) {
                TScustomError(errf, ERRLEV_WARNING, "get_qsig: no electronegativity parameters for element %d",
                              in[x].element);
                if (fill_sqit) store_default(ep->b.first, slot_sqit, sqit_default);
                return 0;
            }
            br.d[e] = end.d;
            if (settled[x] == 0) {
                settled[x] = 2;
                ends[x].end = end;
                br.end[e] = x;
                continue;
            }
            int k = x;  // the atom's entries: x, then those after na that name it
            while (k >= 0 && std::memcmp(&ends[k].end, &end, sizeof end) != 0) {
                int next = -1;
                for (int m = k < na ? na : k + 1; m < nends; ++m)
                    if (ends[m].atom == x) {
                        next = m;
                        break;
                    }
                k = next;
            }
            if (k < 0) {
                if (static_cast<size_t>(nends) >= w.ends.size()) {
                    w.ends.resize(2 * nends + 8);
                    ends = w.ends.data();
                }
                ends[nends] = {end, x};
                k = nends++;
            }
            br.end[e] = k;
        }
    }
    ChemobjP *bondobj = w.bondobj.data();
    const BondRec *bonds = w.bonds.data();
    double *sqit_sum = w.sqit.data();  // B_SQIT's change of each normal bond, added at the end
    double *x = Work::room(w.x, nends);  // the electronegativity of each entry
    for (int i = 0; rings && i < na; ++i) {
        if (settled[i] != 2) continue;
        ca[i] = ends[i].end.a;
        cb[i] = ends[i].end.b;
        cc[i] = ends[i].end.c;
    }

    equalise(bonds, nnormal, ca, cb, cc, ends, nends, na, factor, offset, inq, all_in_scope, x, delta, q, qpi, sqit_sum);
    // Final charges, and the electronegativity sums of the bonded atoms from the values in the
    // slots (the default where an atom is out of scope of A_QSIG or A_ENSIG). An atom without
    // bonded neighbours takes the electronegativity of its base row at the charge its slot held
    // before (the one it starts the rounds with where it is in scope).
    bool complete = true;
    for (int i = 0; i < na; ++i) {
        PropValue *v = atoms[i]->pval;
        const double before = v[slot_qsig].d;
        if (inq[i]) v[slot_qsig].d = q[i];
        q[i] = v[slot_qsig].d;
        ens[i] = 0.0;
        if (!inens[i]) continue;
        if (in[i].neighbors != 0) {
            ens[i] = v[slot_ensig].d;  // summed for the first ones only
            continue;
        }
        const End *r = coefficients().base_row(in[i].element);
        if (!r) complete = false;
        v[slot_ensig].d = r ? r->at(before) : 0.0;
    }
    electronegativities(ca, cb, cc, ends, na, nends, q, x);
    if (fill_sqit)
        for (int j = 0; j < nbonds; ++j)
            if (slot_sqit < bondobj[j]->pvslot_alloc) bondobj[j]->pval[slot_sqit] = sqit_default;
    for (int b = 0; b < nnormal; ++b) {
        const BondRec &br = bonds[b];
        bondobj[br.index]->pval[slot_sqit].d += sqit_sum[b];
        for (int e = 0; e < 2; ++e) ens[br.atom[e]] += x[br.end[e]];
    }
    for (int i = 0; i < na; ++i)
        if (inens[i] && in[i].neighbors != 0) atoms[i]->pval[slot_ensig].d = ens[i] / in[i].neighbors;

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
    if (!attach_filled(ep, errf, *request, {{"A_SP", &sp, true}, {"A_SP2", &sp2, true}})) return 0;
    // The flag of the two that was not asked for (attached here, its scope bits stale) has its
    // scope bits set in the walk below, as the walk the request for it would make sets them.
    const bool scope_sp = scope_unfiltered_stale(sp), scope_sp2 = scope_unfiltered_stale(sp2);
    const int slot_btype = btype.slot, slot_order = order.slot, slot_sp = sp.slot, slot_sp2 = sp2.slot;
    // The double and triple bonds of each atom are counted in its A_SP and A_SP2 values, from the
    // bond list (each bond names its atoms as often as they hold it), and become the flags after.
    unsigned long n = 0;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next, ++n) {
        if (scope_sp && slot_sp < cp->pvslot_alloc) cp->ok[slot_sp] = FILTER_STATUS_SCOPE;
        if (scope_sp2 && slot_sp2 < cp->pvslot_alloc) cp->ok[slot_sp2] = FILTER_STATUS_SCOPE;
        cp->pval[slot_sp].l = 0;
        cp->pval[slot_sp2].l = 0;
    }
    for (ChemobjP cp = ep->b.first; cp; cp = cp->next) {
        const PropValue *v = cp->pval;
        const int o = v[slot_order].l;
        if ((o != 2 && o != 3) || !(v[slot_btype].l & BTYPE_NORMAL)) continue;
        const int slot = o == 2 ? slot_sp : slot_sp2;
        const BondP bp = reinterpret_cast<BondP>(cp);
        for (int k = 0, nba = bp->nbatoms; k < nba; ++k)
            if (const AtomP a = bp->atoms[k]) ++reinterpret_cast<ChemobjP>(a)->pval[slot].l;
    }
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        PropValue *v = cp->pval;
        const int doubles = v[slot_sp].l, triples = v[slot_sp2].l;
        const bool linear = triples > 0 || doubles > 1;
        v[slot_sp].l = linear;
        v[slot_sp2].l = !linear && doubles == 1;
    }
    if (scope_sp) set_scope_counted(sp, n);
    if (scope_sp2) set_scope_counted(sp2, n);
    TSpacSetPropStatus(&sp, 1, PROP_ORIGIN_COMPUTED, -1);
    TSpacSetPropStatus(&sp2, 1, PROP_ORIGIN_COMPUTED, -1);
    return 1;
}
