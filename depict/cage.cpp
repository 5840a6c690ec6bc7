// Cage ring systems: eight known cages drawn from built-in templates, recognised by a signature of
// ring ranks; other cages reduced by setting aside all rings through one atom, the gaps closed at
// the end with the smallest set-aside ring placed where it repels the drawing least.
#include <algorithm>
#include <cstring>

#include "internal.h"

using namespace depict;

namespace {

// A position with a direction in radians. The template tables use it, and draw_deferred_rings uses
// it for the trial points of a ring being placed.
struct Point {
    float x, y, dir;
};

// Template coordinates: x, y and direction per position.
const Point kTetra[] = {{0, 0, 3.1415f}, {1, 0, 0}, {0.5f, 0.866f, 1.5708f}, {0.5f, -0.866f, 4.7124f}};
const Point kCunea[] = {{5.6f, 4.1395f, 1.047f},     {6.4667f, 3.6667f, 0},        {6.1f, 2.6f, 4.712f},
                        {5.1f, 2.6f, 4.712f},        {4.7333f, 3.6f, 1.833f},      {3.9111f, 3.6f, 3.14156f},
                        {5.4889f, 3.6667f, 0.7854f}, {4.68889f, 4.0889f, 2.3562f}, {5.1556f, 4.7111f, 1.571f}};
const Point kBull[] = {{1.1018f, -1.3237f, 3.18793f}, {1.6822f, -1.0689f, 0.903869f}, {1.508f, -0.1866f, 2.35118f},
                       {1.9274f, -2.0691f, 4.35606f}, {2.2552f, -1.4267f, 3.74981f},  {2.304f, 0.0886f, 1.63665f},
                       {3.4116f, -0.1374f, 0.975636f}, {3.1458f, -1.4267f, 5.54086f}, {3.1503f, -2.0425f, 5.13751f},
                       {4.032f, -1.0811f, 6.23507f}};
const Point kCage1[] = {{5.3384f, -1.3241f, 3.33696f}, {5.8858f, -1.088f, 1.11285f},  {5.71f, -0.183f, 2.0497f},
                        {6.6608f, -1.686f, 4.84296f},  {6.6608f, -1.2298f, 0.984578f}, {6.6608f, -0.0555f, 1.56226f},
                        {7.4741f, -0.96f, 6.22833f}};
const Point kCage2[] = {{-3.8607f, -5.4019f, 3.08093f}, {-3.2589f, -5.1423f, 0.999272f}, {-3.4522f, -4.1476f, 2.33452f},
                        {-2.3896f, -5.7213f, 5.22491f}, {-2.4071f, -5.2983f, 1.18434f},  {-1.5131f, -5.0018f, 0.000407997f},
                        {-2.6513f, -3.9246f, 1.56063f}, {-1.8359f, -4.1863f, 0.7545f}};
const Point kTwist[] = {{-2.9146f, -1.3589f, 3.93211f}, {-2.073f, -0.645f, 0.775675f}, {-1.036f, -1.0267f, 6.28142f},
                        {-2.0563f, -1.4136f, 5.4738f},  {-3.9561f, -0.9781f, 3.14897f}, {-2.9413f, -0.5874f, 2.36451f},
                        {-2.7791f, 0.4367f, 2.3525f},   {-2.2675f, 0.4405f, 0.803515f}, {-2.7338f, -2.4461f, 3.93186f},
                        {-2.2238f, -2.4294f, 5.5013f}};
const Point kCuban[] = {{0, 0, 3.927f},       {0, 1, 2.3562f},      {1, 1, 0},          {1, 0, 5.4978f},
                        {0.4f, 0.4f, 3.14159f}, {0.4f, 1.4f, 2.3562f}, {1.4f, 1.4f, 0.7854f}, {1.4f, 0.4f, 0}};
const Point kAdama[] = {{4.173f, 3.31266f, 4.712f},    {5.00918f, 3.61543f, 5.4978f}, {5.00918f, 4.58097f, 0.7854f},
                        {4.173f, 5.06375f, 1.5708f},   {3.33679f, 4.58097f, 2.3562f}, {3.33679f, 3.61543f, 2.3562f},
                        {2.5f, 3.13266f, 3.927f},      {3.48193f, 4.22563f, 2.3562f}, {4.38757f, 2.70353f, 5.236f},
                        {3.48193f, 3.18033f, 4.7123f}};

enum class Cage { Tetra, Cuban, Adama, Cunea, Bull, Cage1, Cage2, Twist };

// What a ring system must show to be taken for one of the cages: na atoms, a smallest ring of the
// given size, and nv distinct ring ranks.
struct Signature {
    Cage cage;
    int na, smallest, nv;
    // Kept in ascending order, because draw_cage_template compares them with a sorted list.
    int ranks[4];  // the smallest ring ranks compared (all of them, or the four smallest)
    int compared;
};

// Rank alone does not separate the first two entries, which both have the single value 5038848;
// their atom counts (4 and 8) and smallest rings (3 and 4) do.
const Signature kSignatures[] = {
    {Cage::Tetra, 4, 3, 1, {5038848}, 1},
    {Cage::Cuban, 8, 4, 1, {5038848}, 1},
    {Cage::Adama, 10, 6, 2, {1730322, 2119203}, 2},
    {Cage::Cunea, 9, 3, 4, {2866866, 4172293, 4658999, 4815298}, 4},
    {Cage::Bull, 10, 3, 4, {1455905, 1755259, 1809324, 2998078}, 4},
    {Cage::Cage1, 7, 3, 3, {2163242, 2463315, 3260283}, 3},
    {Cage::Cage2, 8, 3, 6, {1586347, 1810663, 2086240, 2241016}, 4},
    {Cage::Twist, 10, 6, 3, {1596462, 1898242, 2358023}, 3},
};

// Puts template positions on the atoms of one system; undone as a whole when the structure does
// not fit the template after all.
class Placement {
public:
    // Positions count from 1, so pos_ has one entry more than the template and entry 0 stays 0.
    Placement(RingDrawing &d, const Point *tpl, int size) : d_(d), tpl_(tpl), pos_(size + 1, 0) {}

    // Atom for position k (0 when not yet given).
    int operator[](int k) const { return pos_[k]; }
    bool free(int k) const { return pos_[k] == 0; }

    // Gives position k to atom; false when there is no atom or the position is taken.
    bool put(int k, int atom) {
        // A refused put writes nothing, but it clears ok_ for good. A caller can therefore chain
        // many puts and test ok() once at the end.
        if (atom <= 0 || !free(k)) return ok_ = false;
        pos_[k] = atom;
        // Setting x also marks the atom as placed for findrn_. That is why repeated calls of
        // next() from the same position yield different neighbours, and why the puts cannot be
        // reordered freely.
        d_.x[atom - 1] = tpl_[k - 1].x, d_.y[atom - 1] = tpl_[k - 1].y, d_.dir[atom - 1] = tpl_[k - 1].dir;
        return true;
    }
    // The first unplaced ring-bond neighbour of the atom at position p (and of the one at q).
    int next(int p, int q = 0) const {
        // A missing anchor gives 0, which put() refuses, so one failed step carries through the
        // steps that depend on it. With q = 0 the second condition is dropped.
        const int ap = pos_[p], aq = q ? pos_[q] : 0;
        if (!ap || (q && !aq)) return 0;
        return findrn_(d_.rdeg, d_.rbnbr, &ap, &aq, d_.x);
    }
    bool ok() const { return ok_; }
    // Resets just the atoms this object placed, so the caller can fall back on another way of
    // drawing the system.
    void undo() {
        for (int atom : pos_)
            if (atom) d_.x[atom - 1] = d_.y[atom - 1] = kUnplaced, d_.dir[atom - 1] = 0.0f;
    }

private:
    RingDrawing &d_;
    const Point *tpl_;
    std::vector<int> pos_;
    bool ok_ = true;
};

// The distinct atoms of the system's rings in order of first appearance.
std::vector<int> atom_list(const RingDrawing &d, int s, int *smallest) {
    // The order matters to assign, which takes its starting atom as the first suitable one in this
    // list. If the system has no rings, the list is empty and *smallest stays at 1 << 30.
    std::vector<int> atoms;
    std::vector<char> seen(kMaxAtoms + 1, 0);
    *smallest = 1 << 30;
    for (int r = 0; r < d.nring; ++r) {
        if (d.ringsys[r] != s) continue;
        const int st = d.rstarts[r];
        *smallest = std::min(*smallest, size_of(d.rstore, st));
        for (int k = 1; k <= size_of(d.rstore, st); ++k) {
            const int a = elem(d.rstore, st, k);
            if (!seen[a]) seen[a] = 1, atoms.push_back(a);
        }
    }
    return atoms;
}

// Fits the atoms to one template: a starting atom is chosen by rank or ring degree, and the others
// follow along ring bonds from positions already filled. Returns true with all positions filled,
// or false with every placement undone.
bool assign(RingDrawing &d, Cage cage, const std::vector<int> &atoms) {
    // Returns 0 when no atom qualifies, which put() then refuses. Atom numbers start at 1, so the
    // default skip of 0 excludes nobody.
    auto first_with = [&](auto ok, int skip = 0) {
        for (int a : atoms)
            if (a != skip && ok(a)) return a;
        return 0;
    };
    auto rrank = [&](int a) { return d.rrank[a - 1]; };
    switch (cage) {
        // With four atoms all bonded to each other, any order of the atoms fits, so no neighbour
        // search is needed.
        case Cage::Tetra: {
            Placement p(d, kTetra, 4);
            for (int k = 1; k <= 4; ++k) p.put(k, k <= (int)atoms.size() ? atoms[k - 1] : 0);
            if (!p.ok()) p.undo();
            return p.ok();
        }
        case Cage::Cuban: {
            Placement p(d, kCuban, 8);
            // All atoms share one rank in this signature, so any of them may start.
            p.put(1, atoms.empty() ? 0 : atoms[0]);
            p.put(2, p.next(1)), p.put(4, p.next(1)), p.put(5, p.next(1));
            // Each corner here is found as the common neighbour of two filled ones. Position 3 is
            // bonded to 2 and 4; position 1 is too, but it is already placed and so is passed
            // over.
            p.put(3, p.next(2, 4)), p.put(6, p.next(2, 5)), p.put(8, p.next(4, 5)), p.put(7, p.next(3, 6));
            if (!p.ok()) p.undo();
            return p.ok();
        }
        case Cage::Adama: {
            Placement p(d, kAdama, 10);
            // The start must have three ring bonds, since positions 3, 5 and 8 are all taken from
            // its neighbours. Each of those then leads on to one further atom, and the last three
            // positions bridge pairs of these.
            p.put(4, first_with([&](int a) { return d.rdeg[a - 1] == 3; }));
            p.put(3, p.next(4)), p.put(5, p.next(4)), p.put(8, p.next(4));
            p.put(2, p.next(3)), p.put(6, p.next(5)), p.put(10, p.next(8));
            p.put(7, p.next(6, 10)), p.put(9, p.next(2, 10)), p.put(1, p.next(2, 6));
            if (!p.ok()) p.undo();
            return p.ok();
        }
        case Cage::Cunea: {
            Placement p(d, kCunea, 9);
            p.put(3, first_with([&](int a) { return rrank(a) == 4815298; }));
            // Sorts the three neighbours of position 3 by rank: the one that shares its rank goes
            // to 4, the other two to 2 and 7 in table order. A second neighbour of that rank finds
            // position 4 taken, which fails the fit and ends the loop.
            for (int t = 0; t < 3 && p.ok(); ++t) {
                const int c = p.next(3);
                if (c && rrank(c) == 4815298) p.put(4, c);
                else if (p.free(2)) p.put(2, c);
                else p.put(7, c);
            }
            p.put(8, p.next(7)), p.put(1, p.next(2)), p.put(6, p.next(4, 8)), p.put(5, p.next(4, 1));
            p.put(9, p.next(1, 8));
            if (!p.ok()) p.undo();
            return p.ok();
        }
        case Cage::Bull: {
            Placement p(d, kBull, 10);
            // From position 10 three arms run outwards, 7-6-3, 8-5-2 and 9-4-1. They are filled
            // one step at a time, so each arm continues from its own last atom.
            p.put(10, first_with([&](int a) { return rrank(a) == 1809324; }));
            p.put(7, p.next(10)), p.put(8, p.next(10)), p.put(9, p.next(10));
            p.put(6, p.next(7)), p.put(5, p.next(8)), p.put(4, p.next(9));
            p.put(3, p.next(6)), p.put(2, p.next(5)), p.put(1, p.next(4));
            if (!p.ok()) p.undo();
            return p.ok();
        }
        case Cage::Cage1: {
            Placement p(d, kCage1, 7);
            // The three neighbours of position 7 become 6, 5 and 4, and each leads to its own atom
            // of the remaining three.
            p.put(7, first_with([&](int a) { return rrank(a) == 2463315; }));
            p.put(6, p.next(7)), p.put(5, p.next(7)), p.put(4, p.next(7));
            p.put(3, p.next(6)), p.put(2, p.next(5)), p.put(1, p.next(4));
            if (!p.ok()) p.undo();
            return p.ok();
        }
        case Cage::Cage2: {
            Placement p(d, kCage2, 8);
            p.put(6, first_with([&](int a) { return rrank(a) == 2241016; }));
            // The arms from position 6 differ in length: 8-7-3 has three atoms, 5-2 and 4-1 have
            // two. The neighbour's rank tells which one starts the long arm, so it must be tested
            // before the free positions are handed out.
            for (int t = 0; t < 3 && p.ok(); ++t) {
                const int c = p.next(6);
                if (c && rrank(c) == 1586347) p.put(8, c);
                else if (p.free(5)) p.put(5, c);
                else p.put(4, c);
            }
            p.put(7, p.next(8)), p.put(3, p.next(7)), p.put(2, p.next(5)), p.put(1, p.next(4));
            if (!p.ok()) p.undo();
            return p.ok();
        }
        case Cage::Twist: {
            Placement p(d, kTwist, 10);
            const int first = first_with([&](int a) { return rrank(a) == 1898242; });
            p.put(5, first);
            // Two atoms of the same rank anchor the drawing, and skipping the first keeps one atom
            // from filling both positions. The ring between them is then closed with two-anchor
            // searches, before the outer atoms are added.
            p.put(3, first_with([&](int a) { return rrank(a) == 1898242; }, first));
            p.put(6, p.next(5)), p.put(1, p.next(5)), p.put(2, p.next(3, 1)), p.put(4, p.next(3, 6));
            p.put(10, p.next(4)), p.put(9, p.next(1)), p.put(8, p.next(2)), p.put(7, p.next(6));
            if (!p.ok()) p.undo();
            return p.ok();
        }
    }
    return false;
}

// Ring bonds of the rings of system s (optionally without those through one atom), as a
// neighbour table over all atoms.
void ring_bond_table(const RingDrawing &d, int s, int without, int *table, int *counts) {
    // Only the counts are cleared. Table entries beyond an atom's count are undefined and must not
    // be read.
    std::fill(counts, counts + d.n, 0);
    for (int r = 0; r < d.nring; ++r) {
        if (d.ringsys[r] != s) continue;
        const int st = d.rstarts[r], size = size_of(d.rstore, st);
        // Leaves out whole rings, not just the bonds of that atom, which matches what reduce_cage
        // does when it sets rings aside.
        if (without && atincy_(d.rstore, &st, &without)) continue;
        for (int k = 1; k <= size; ++k) {
            const int p = elem(d.rstore, st, k), q = elem(d.rstore, st, k == size ? 1 : k + 1);
            // A bond shared by two rings comes up once for each of them but is entered only once,
            // so the counts are true ring degrees.
            if (bdonct_(counts, table, &p, &q)) continue;
            // If either row is full the bond is left out on both sides, which keeps the table
            // symmetric and within its bounds.
            if (counts[p - 1] >= kMaxNbr || counts[q - 1] >= kMaxNbr) continue;
            nb(table, ++counts[p - 1], p) = q;
            nb(table, ++counts[q - 1], q) = p;
        }
    }
}

}  // namespace

namespace depict {

// Returns true when the system was recognised and fully placed. On false no position is left
// behind, so the system can still be reduced.
bool draw_cage_template(RingDrawing &d, int s) {
    int smallest = 0;
    const std::vector<int> atoms = atom_list(d, s, &smallest);
    std::vector<int> ranks;
    for (int a : atoms) {
        // Stopping at 50 distinct ranks cannot produce a false match, because no signature has
        // more than six.
        if (ranks.size() >= 50) break;
        if (std::find(ranks.begin(), ranks.end(), d.rrank[a - 1]) == ranks.end()) ranks.push_back(d.rrank[a - 1]);
    }
    std::sort(ranks.begin(), ranks.end());
    for (const Signature &sig : kSignatures) {
        // The count test comes first because it also guarantees that ranks holds at least
        // sig.compared entries for the comparison below. Cage2 has six ranks, for example, of
        // which the four smallest are compared.
        if ((int)atoms.size() != sig.na || smallest != sig.smallest || (int)ranks.size() != sig.nv) continue;
        if (!std::equal(sig.ranks, sig.ranks + sig.compared, ranks.begin())) continue;
        // the first matching signature decides
        return assign(d, sig.cage, atoms);
    }
    return false;
}

// Sets aside all rings through the atom that stat_ picks, and queues the smallest of them for
// draw_deferred_rings. Returns false, with nothing changed, when no atom can be taken out.
bool reduce_cage(RingDrawing &d, int s) {
    int atom = 0, count = 0;
    stat_(&d.nring, d.rstarts, d.rstore, d.ringsys, &s, &d.n, d.rrank, &atom, &count);
    if (!atom) return false;
    int &e = d.excess[s - 1];
    if (e == 1000) e = 1;
    // An atom in three rings lowers the excess by 2. Starting from 1000, which is first replaced
    // by 1, an atom in two rings leaves 0.
    e -= count - 1;
    int smallest = -1;
    for (int r = 0; r < d.nring; ++r) {
        if (d.ringsys[r] != s) continue;
        const int st = d.rstarts[r];
        if (!atincy_(d.rstore, &st, &atom)) continue;
        // The shift takes the ring out of every test for system s but keeps its origin
        // recoverable: system 3 becomes -997, and adding 1000 gives 3 again.
        d.ringsys[r] -= 1000;
        if (smallest < 0 || size_of(d.rstore, st) < size_of(d.rstore, d.rstarts[smallest])) smallest = r;
    }
    if (smallest >= 0) d.deferred.push_back(smallest);
    return true;
}

// Works through the queue backwards, because a ring set aside early may be bounded by atoms that
// only get their positions when a later one is closed.
void draw_deferred_rings(RingDrawing &d) {
    const int n = d.n;
    std::vector<float> tx(n + 1), ty(n + 1), ones(n + 1, 1.0f);
    std::vector<int> mask(n + 1);
    float xo[kMaxAtoms], yo[kMaxAtoms], ao[kMaxAtoms];
    for (auto it = d.deferred.rbegin(); it != d.deferred.rend(); ++it) {
        const int r = *it, st = d.rstarts[r], k = size_of(d.rstore, st), s = d.ringsys[r] + 1000;
        auto atom_at = [&](int p) { return elem(d.rstore, st, p); };
        auto is_placed = [&](int a) { return placed(d.x[a - 1]); };
        int nplaced = 0;
        for (int p = 1; p <= k; ++p) nplaced += is_placed(atom_at(p));
        // With no placed atom there is nothing to attach the ring to, and with all placed there is
        // nothing to draw, so only its system number is restored.
        if (nplaced == 0 || nplaced == k) {
            d.ringsys[r] = s;
            continue;
        }
        // the atoms of the rings of the system that are not set aside
        std::fill(mask.begin(), mask.end(), 0);
        for (int q = 0; q < d.nring; ++q) {
            if (d.ringsys[q] != s) continue;
            for (int p = 1; p <= size_of(d.rstore, d.rstarts[q]); ++p) mask[elem(d.rstore, d.rstarts[q], p) - 1] = 1;
        }
        double best = 1.7e38;
        std::vector<int> trial_atoms, best_atoms;
        std::vector<Point> best_points;
        int gap_first = 0, gap_last = 0;
        // Tries four placements: the ring in both directions, each with the new corners on either
        // side of the bond between its first two atoms. The inversion and rotations change rstore
        // itself, and atom_at reads the changed order.
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                int start = st;
                invert_(d.rstore, &start);
            }
            // the first atom placed, the last one not
            int start = st;
            // The first loop leaves the placed run before the second looks for its start. Without
            // it, a ring starting in the middle of a placed run would stop at once with its last
            // atom placed too.
            for (int t = 0; t < k && is_placed(atom_at(1)); ++t) rotate_(d.rstore, &start);
            for (int t = 0; t < k && !is_placed(atom_at(1)); ++t) rotate_(d.rstore, &start);
            const int a1 = atom_at(1), a2 = atom_at(2);
            for (int trial = 0; trial < 2; ++trial) {
                if (trial == 0) fuse_(&d.x[a1 - 1], &d.y[a1 - 1], &d.x[a2 - 1], &d.y[a2 - 1], &k, xo, yo, ao);
                else fuse_(&d.x[a2 - 1], &d.y[a2 - 1], &d.x[a1 - 1], &d.y[a1 - 1], &k, xo, yo, ao);
                std::copy(d.x, d.x + n, tx.begin());
                std::copy(d.y, d.y + n, ty.begin());
                std::vector<int> tmask(mask);
                trial_atoms.clear();
                std::vector<Point> points;
                // The corner numbering depends on the order in which the two atoms went to fuse_.
                // For k = 6 with three atoms missing, ring positions 6, 5, 4 take corners 5, 4, 3
                // in the first trial and 2, 3, 4 in the second.
                int p = k, vertex = trial == 0 ? k - 1 : 2;
                for (; p >= 1 && !is_placed(atom_at(p)); --p) {
                    const int a = atom_at(p), v = vertex - 1;
                    tx[a - 1] = xo[v], ty[a - 1] = yo[v];
                    tmask[a - 1] = 1;
                    trial_atoms.push_back(a);
                    points.push_back({xo[v], yo[v], ao[v]});
                    vertex += trial == 0 ? -1 : 1;
                }
                // The walk stopped at the placed atom on the far side of the gap, and a1 lies on
                // the near side, since the ring closes from its last atom to its first.
                if (round == 1) gap_first = a1, gap_last = p >= 1 ? atom_at(p) : a1;
                const double e = smen_(tx.data(), ty.data(), &n, tmask.data(), ones.data());
                // On a tie the later trial wins. The drawing itself is untouched until all four
                // have been compared.
                if (e <= best) {
                    best = e;
                    best_atoms = trial_atoms;
                    best_points = points;
                }
            }
        }
        for (size_t i = 0; i < best_atoms.size(); ++i) {
            const int a = best_atoms[i] - 1;
            d.x[a] = best_points[i].x, d.y[a] = best_points[i].y, d.dir[a] = best_points[i].dir;
        }
        // directions at the two atoms that bound the gap, away from the crowd
        for (int p = 1; p <= k; ++p) mask[atom_at(p) - 1] = 1;
        // As a zero-based index, n is the entry after the last atom: with 20 atoms the probe sits
        // at index 20 and smen_ is given m = 21.
        const int probe = n;  // a slot of the work arrays beyond the atoms
        for (int g : {gap_first, gap_last}) {
            if (!g || d.rdeg[g - 1] != 3) continue;
            std::copy(d.x, d.x + n, tx.begin());
            std::copy(d.y, d.y + n, ty.begin());
            mask[probe] = 1;
            const int m = n + 1;
            double lowest = 1.7e38;
            for (int j = 1; j <= d.rdeg[g - 1]; ++j) {
                const int c = nb(d.rbnbr, j, g);
                if (!is_placed(c)) break;
                // Points from the neighbour through g and beyond. With c at (0, 0) and g at (1, 0)
                // the angle is 0 and the probe lands at (2, 0). The direction whose probe has the
                // lowest energy is kept.
                const double angle = std::atan2((double)d.y[g - 1] - d.y[c - 1], (double)d.x[g - 1] - d.x[c - 1]);
                tx[probe] = (float)(d.x[g - 1] + std::cos(angle));
                ty[probe] = (float)(d.y[g - 1] + std::sin(angle));
                const double e = smen_(tx.data(), ty.data(), &m, mask.data(), ones.data());
                if (e < lowest) lowest = e, d.dir[g - 1] = (float)angle;
            }
            mask[probe] = 0;
        }
        // From here on the ring counts as part of the system, so its atoms enter the mask for the
        // rings still waiting.
        d.ringsys[r] = s;
    }
}

}  // namespace depict

extern "C" {

// The first neighbour of *p in table order that has no position yet and, when *q is not 0, is also
// bonded to *q. Only x is checked for the unplaced mark. Returns 0 when there is none.
int findrn_(const int *rdeg, const int *rbnbr, const int *p, const int *q, const float *x) {
    for (int k = 1; k <= rdeg[*p - 1]; ++k) {
        const int c = nb(rbnbr, k, *p);
        if (x[c - 1] != kUnplaced) continue;
        if (*q && !bdonct_(rdeg, rbnbr, q, &c)) continue;
        return c;
    }
    return 0;
}

// Labels the connected pieces 1 to *count by a breadth-first search from each unlabelled atom. An
// atom without neighbours forms a piece of its own, so a caller interested in bonds must skip such
// atoms.
void cnml_(const int *n, const int *nnbr, const int *nbr, int *count, int *label) {
    std::fill(label, label + *n, 0);
    *count = 0;
    std::vector<int> queue;
    for (int i = 1; i <= *n; ++i) {
        if (label[i - 1]) continue;
        label[i - 1] = ++*count;
        queue.assign(1, i);
        for (size_t h = 0; h < queue.size(); ++h)
            for (int k = 1; k <= nnbr[queue[h] - 1]; ++k) {
                const int c = nb(nbr, k, queue[h]);
                // Labelling on entry to the queue, not on removal, keeps an atom from being queued
                // twice.
                if (!label[c - 1]) label[c - 1] = *count, queue.push_back(c);
            }
    }
}

// Picks the atom whose rings reduce_cage sets aside: it has exactly two ring bonds, and the rings
// left without it hang together. *atom and *count stay 0 when no atom qualifies.
void stat_(const int *nring, const int *rstarts, const int *rstore, const int *ringsys, const int *s, const int *n,
           const int *rrank, int *atom, int *count) {
    *atom = 0, *count = 0;
    // Only the members that ring_bond_table reads are filled. The casts are needed to fit the
    // struct, and nothing is written through them.
    RingDrawing d{*n, *nring, nullptr, const_cast<int *>(ringsys), const_cast<int *>(rstore), rstarts, rrank,
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}};
    int table[kTable], counts[kMaxAtoms];
    ring_bond_table(d, *s, 0, table, counts);
    std::vector<int> rings_through(*n + 1, 0);
    for (int r = 0; r < *nring; ++r) {
        if (ringsys[r] != *s) continue;
        std::vector<char> seen(*n + 1, 0);
        for (int k = 1; k <= size_of(rstore, rstarts[r]); ++k) {
            const int a = elem(rstore, rstarts[r], k);
            if (!seen[a]) seen[a] = 1, ++rings_through[a];
        }
    }
    std::vector<char> excluded(*n + 1, 0);
    int sub[kTable], subcounts[kMaxAtoms], label[kMaxAtoms];
    for (;;) {
        int best = 0;
        for (int i = 1; i <= *n; ++i) {
            if (excluded[i] || counts[i - 1] != 2) continue;
            // The most rings win, then the lower rank, then the lower atom number, because the
            // loop runs upwards and replaces only on a strict improvement.
            if (!best || rings_through[i] > rings_through[best] ||
                (rings_through[i] == rings_through[best] && rrank[i - 1] < rrank[best - 1]))
                best = i;
        }
        if (!best) return;
        // the rest must stay in one piece
        ring_bond_table(d, *s, best, sub, subcounts);
        int components = 0;
        cnml_(n, subcounts, sub, &components, label);
        // Each pass rules out one atom, so the search ends after at most *n candidates.
        excluded[best] = 1;
        int piece = 0;
        bool connected = true;
        for (int i = 1; i <= *n && connected; ++i) {
            // Atoms in none of the remaining rings have no bonds here and carry labels of their
            // own, so comparing them would make the rest look broken. This is also why components
            // is not used as the test.
            if (!subcounts[i - 1]) continue;
            if (!piece) piece = label[i - 1];
            else if (label[i - 1] != piece) connected = false;
        }
        if (connected) {
            *atom = best;
            *count = rings_through[best];
            return;
        }
    }
}

}  // extern "C"
