// The small routines that the 2D layout engine calls back by name: counted ring lists, neighbour
// tables, connectivity ranks, regular ring polygons, moves of atom groups and the two overlap
// energies. Arguments by reference, arrays indexed from 1 through the helpers below.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "chem/tslayout.h"
#include "objects/tsglobal.h"
#include "objects/tserror.h"

namespace {

// Row stride of the neighbour tables. It is the full LAYOUT_MAXATOMS, not the current atom count,
// so the second neighbour of atom 3 sits at table[2 + kLead] however small the molecule is.
constexpr int kLead = LAYOUT_MAXATOMS;
constexpr float kThirtyDegrees = 0.523598f;  // the bend step as the engine stores it

// Entry (k, i) of a column-major neighbour table: the k-th neighbour of atom i.
inline int nb(const int *table, int k, int i) { return table[(i - 1) + kLead * (k - 1)]; }
inline int &nb(int *table, int k, int i) { return table[(i - 1) + kLead * (k - 1)]; }

// Wrapping 32-bit arithmetic, as the ranks and codes are defined.
inline int32_t wrap_add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
// The detour through uint32_t matters because overflow of signed integers is undefined in C++,
// while unsigned arithmetic wraps modulo 2^32.
inline int32_t wrap_mul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

float angle_of(double dx, double dy) { return (float)std::atan2(dy, dx); }

// Whether the engine's trace lines are written (their arguments are cheap, the call is not).
inline bool layout_tracing() { return (globcontrol.trace & TRACE_LAYOUT) != 0; }

}  // namespace

extern "C" {

// Sums 1/d² over the unordered atom pairs. The floor of 0.0001 on d² avoids a division by zero and
// limits one pair of coinciding atoms to 10000.
double energ_(const float *x, const float *y, const int *n) {
    double sum = 0.0;
    for (int i = 0; i < *n; ++i)
        for (int j = i + 1; j < *n; ++j) {
            const double dx = x[i] - x[j], dy = y[i] - y[j];
            sum += 1.0 / std::max(dx * dx + dy * dy, 0.0001);
        }
    return sum;
}

// Weighted form of energ_, restricted to pairs with both atoms in the mask.
double smen_(const float *x, const float *y, const int *n, const int *mask, const float *w) {
    double sum = 0.0;
    for (int i = 0; i < *n; ++i) {
        if (!mask[i]) continue;
        for (int j = i + 1; j < *n; ++j) {
            if (!mask[j]) continue;
            double dx = std::fabs((double)x[i] - x[j]), dy = std::fabs((double)y[i] - y[j]);
            // Each axis is capped separately, so d² never exceeds 20000 and far pairs keep a small
            // contribution instead of fading to nothing.
            if (dx > 100.0) dx = 100.0;
            if (dy > 100.0) dy = 100.0;
            sum += (double)w[i] * w[j] / std::max(dx * dx + dy * dy, 0.0001);
        }
    }
    return sum;
}

// Complements the mask in place. Any nonzero entry counts as set, so the result holds just 0 and
// 1.
void cmbm_(int *mask, const int *n) {
    for (int i = 0; i < *n; ++i) mask[i] = mask[i] == 0 ? 1 : 0;
}

// Moves the first element to the end and the others one place forward, so 1 2 3 becomes 2 3 1.
// *start is the 1-based position of the count, which stays unchanged.
void rotate_(int *list, const int *start) {
    int *l = list + *start - 1;  // l[0] the count, l[1..m] the elements
    const int m = l[0];
    if (m < 2) return;
    const int first = l[1];
    for (int k = 1; k < m; ++k) l[k] = l[k + 1];
    l[m] = first;
}

// Reverses the elements by swapping inwards from both ends. The first element moves too, so a
// caller that needs a fixed start atom has to rotate afterwards, as slrgor_ does.
void invert_(int *list, const int *start) {
    int *l = list + *start - 1;
    for (int a = 1, b = l[0]; a < b; ++a, --b) std::swap(l[a], l[b]);
}

// Insertion sort, ascending by a and then b, with c and d carried along. It is not stable: the >=
// in the test below reverses the input order of entries whose keys are equal.
void dbinso_(int *a, int *b, const int *n, int *c, int *d) {
    for (int i = 1; i < *n; ++i) {
        const int ka = a[i], kb = b[i], vc = c[i], vd = d[i];
        int j = i - 1;
        // an entry goes before the earlier entries with equal keys
        while (j >= 0 && (a[j] > ka || (a[j] == ka && b[j] >= kb))) {
            a[j + 1] = a[j], b[j + 1] = b[j], c[j + 1] = c[j], d[j + 1] = d[j];
            --j;
        }
        a[j + 1] = ka, b[j + 1] = kb, c[j + 1] = vc, d[j + 1] = vd;
    }
}

// Returns the position in the whole list array, not within the ring: with *start 5, the ring's
// second element gives 7. Zero means the atom is absent.
int atincy_(const int *list, const int *start, const int *atom) {
    const int *l = list + *start - 1;
    for (int k = 1; k <= l[0]; ++k)
        if (l[k] == *atom) return *start + k;
    return 0;
}

// Searches just the active neighbours of atom i, so entries that trim_ has moved past the count no
// longer register as bonds.
int bdonct_(const int *nnbr, const int *nbr, const int *i, const int *j) {
    for (int k = 1; k <= nnbr[*i - 1]; ++k)
        if (nb(nbr, k, *i) == *j) return 1;
    return 0;
}

// Shifts the atom's whole group so that the atom lands on the new position. The shift is computed
// before the loop because the loop moves the atom itself.
void smtran_(float *x, float *y, const int *n, const int *group, const int *atom, const float *xnew,
             const float *ynew) {
    const int g = group[*atom - 1];
    const float sx = *xnew - x[*atom - 1], sy = *ynew - y[*atom - 1];
    for (int k = 0; k < *n; ++k)
        if (group[k] == g) x[k] += sx, y[k] += sy;
}

int bmat_(const int *list, const int *value) {
    int k = 0;
    while (list[k] != *value) ++k;  // the caller guarantees that the value is there
    return k + 1;
}

// Turns the atom's group about the atom by delta radians. Each other member's direction a[k] is
// carried as a second point one unit away, turned likewise and converted back to an angle.
void turn_(float *x, float *y, float *a, const int *group, const int *n, const int *atom, const float *delta) {
    const int c = *atom - 1;
    a[c] += *delta;
    // Turning a point about the atom keeps its distance and adds delta to its angle: done as one
    // rotation, which also leaves a point on the atom where it is.
    const double cx = x[c], cy = y[c], cd = std::cos(*delta), sd = std::sin(*delta);
    auto turned = [&](double px, double py, double &ox, double &oy) {
        const double dx = px - cx, dy = py - cy;
        ox = cx + dx * cd - dy * sd;
        oy = cy + dx * sd + dy * cd;
    };
    for (int k = 0; k < *n; ++k) {
        if (k == c || group[k] != group[c]) continue;
        double tx, ty, px, py;
        // The direction point needs the old coordinates and the old angle, so it has to be turned
        // before x[k] and y[k] are overwritten.
        turned(x[k] + std::cos(a[k]), y[k] + std::sin(a[k]), tx, ty);
        turned(x[k], y[k], px, py);
        x[k] = (float)px, y[k] = (float)py;
        a[k] = angle_of(tx - x[k], ty - y[k]);
    }
    if (layout_tracing()) TStrace(TRACE_LAYOUT, "turn around %ld", (long)*atom);
}

// Returns 0 if q directly follows p in the cyclic list, otherwise 1.
int cw_(const int *list, const int *start, const int *p, const int *q) {
    const int *l = list + *start - 1;
    const int m = l[0];
    for (int k = 1; k < m; ++k)
        if (l[k] == *p) return l[k + 1] == *q ? 0 : 1;
    // Reached if p is the last element, whose successor is the first one, but also if p is not in
    // the list. An empty list gives 1.
    return m >= 1 && l[1] == *q ? 0 : 1;
}

// A plain sum, so the code does not depend on the ring's start atom or direction; different rings
// can still share a code.
void codecy_(const int *list, const int *start, int *code, const int *weight) {
    const int *l = list + *start - 1;
    int32_t sum = 0;
    for (int k = 1; k <= l[0]; ++k) sum = wrap_add(sum, weight[l[k] - 1]);
    *code = sum;
}

// Moves the masked atoms by 1.18 along the direction from i to j and copies the rest. The bond
// grows by that amount if the mask holds j but not i, as a mask from branch_ does.
void stret_(const int *, const int *, const int *n, const int *i, const int *j, const float *x, const float *y,
            const int *mask, float *xo, float *yo) {
    const double phi = std::atan2((double)y[*j - 1] - y[*i - 1], (double)x[*j - 1] - x[*i - 1]);
    const float sx = (float)(1.18 * std::cos(phi)), sy = (float)(1.18 * std::sin(phi));
    for (int k = 0; k < *n; ++k) {
        xo[k] = x[k] + (mask[k] ? sx : 0.0f);
        yo[k] = y[k] + (mask[k] ? sy : 0.0f);
    }
    if (layout_tracing()) TStrace(TRACE_LAYOUT, "stretch bond %ld - %ld", (long)*i, (long)*j);
}

// Mirrors group g in the x axis, which turns each direction a into -a.
void flip_(float *x, float *y, float *a, const int *group, const int *g, const int *n) {
    for (int k = 0; k < *n; ++k) {
        if (group[k] != *g) continue;
        // Taken before y[k] changes sign, since the mirrored direction point is built from the old
        // y.
        const double tx = x[k] + std::cos(a[k]), ty = -(y[k] + std::sin(a[k]));
        y[k] = -y[k];
        a[k] = angle_of(tx - x[k], ty - y[k]);
    }
    if (layout_tracing()) TStrace(TRACE_LAYOUT, "flip ring %ld", (long)*g);
}

void bend_(const int *, const int *, const int *n, const int *atom, const int *mask, const float *x, const float *y,
           float *xo, float *yo, const float *factor) {
    const double cx = x[*atom - 1], cy = y[*atom - 1];
    // Positive factors turn counterclockwise with y pointing up; a factor of -2 turns the masked
    // atoms by 60 degrees clockwise.
    const double turn = (double)*factor * kThirtyDegrees;
    for (int k = 0; k < *n; ++k) {
        if (!mask[k]) {
            xo[k] = x[k], yo[k] = y[k];
            continue;
        }
        double dx = x[k] - cx, dy = y[k] - cy;
        const double r = std::sqrt(dx * dx + dy * dy);
        if (dx < 0.0001 && dy < 0.0001) dx += 0.0001, dy += 0.0001;
        const double phi = std::atan2(dy, dx) + turn;
        xo[k] = (float)(cx + r * std::cos(phi));
        yo[k] = (float)(cy + r * std::sin(phi));
    }
    if (layout_tracing()) TStrace(TRACE_LAYOUT, "bend atom %ld", (long)*atom);
}

// Places a regular n-gon of edge d with its first corner at (x0, y0) and its centre in direction
// a0 from there. Each ao is the outward direction from the centre.
void spiro_(const float *a0, const float *x0, const float *y0, const float *d, const int *n, float *xo, float *yo,
            float *ao) {
    const int k = *n;
    if (k < 1) return;
    const double step = 2.0 * M_PI / k;
    // Circumradius for edge d: a hexagon with d = 1 has step/2 = 30 degrees, hence r = 1.
    const double r = *d / (2.0 * std::sin(step / 2.0));
    const double cx = *x0 + r * std::cos(*a0), cy = *y0 + r * std::sin(*a0);
    double phi = M_PI + *a0;
    xo[0] = *x0, yo[0] = *y0, ao[0] = (float)phi;
    for (int j = 1; j < k; ++j) {
        phi -= step;
        xo[j] = (float)(cx + r * std::cos(phi));
        yo[j] = (float)(cy + r * std::sin(phi));
        ao[j] = (float)phi;
    }
}

// Builds a regular n-gon on an existing edge, to the right of the direction from point 1 to point
// 2. Output starts at point 2 and ends at point 1.
void fuse_(const float *x1, const float *y1, const float *x2, const float *y2, const int *n, float *xo, float *yo,
           float *ao) {
    const int k = *n;
    if (k < 1) return;
    const double step = 2.0 * M_PI / k;
    const double dx = (double)*x2 - *x1, dy = (double)*y2 - *y1;
    const double len = std::sqrt(dx * dx + dy * dy);
    const double r = len / (2.0 * std::sin(step / 2.0));
    const double theta = std::atan2(dy, dx);
    // For a hexagon on (0,0)-(1,0), alpha is -60 degrees, which puts the centre at (0.5, -0.866);
    // phi then starts at 60 degrees, pointing from there to point 2.
    const double alpha = theta + (step - M_PI) / 2.0;
    const double cx = *x1 + r * std::cos(alpha), cy = *y1 + r * std::sin(alpha);
    double phi = theta + (M_PI - step) / 2.0;
    xo[0] = *x2, yo[0] = *y2, ao[0] = (float)phi;
    for (int j = 1; j < k; ++j) {
        phi -= step;
        xo[j] = (float)(cx + r * std::cos(phi));
        yo[j] = (float)(cy + r * std::sin(phi));
        ao[j] = (float)phi;
    }
}

// Strips atoms with a single neighbour until none is left, so that rings and the chains between
// them remain. Passes repeat because a removal can leave an already visited atom with one
// neighbour.
void trim_(const int *n, int *nbr, int *nnbr) {
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 1; i <= *n; ++i) {
            if (nnbr[i - 1] != 1) continue;
            const int j = nb(nbr, 1, i);
            nnbr[i - 1] = 0;
            changed = true;
            if (j < 1 || j > *n) continue;
            const int cnt = nnbr[j - 1];
            for (int k = 1; k <= cnt; ++k) {
                if (nb(nbr, k, j) != i) continue;
                // the removed neighbour stays stored just past the active ones
                std::swap(nb(nbr, k, j), nb(nbr, cnt, j));
                nnbr[j - 1] = cnt - 1;
                break;
            }
        }
    }
}

// Puts the ring list into a standard order: the given atom first, and of its two ring neighbours
// the one ranking higher by rankA, then rankB, second.
void slrgor_(int *list, const int *start, const int *atom, const int *rankA, const int *rankB) {
    int *l = list + *start - 1;
    const int m = l[0];
    if (m < 1) return;
    auto bring_first = [&] {
        // The limit of m rotations ends the loop even if the atom is not in the ring.
        for (int t = 0; t < m && l[1] != *atom; ++t) rotate_(list, start);
    };
    auto accepted = [&] {
        if (m < 2) return true;
        const int s = l[2] - 1, last = l[m] - 1;
        return rankA[last] < rankA[s] || (rankA[last] == rankA[s] && rankB[last] <= rankB[s]);
    };
    bring_first();
    if (accepted()) return;
    // With atom 7 first, 7 9 4 becomes 4 9 7 here and 7 4 9 after the second rotation, which swaps
    // the two neighbours' places.
    invert_(list, start);
    bring_first();
}

// Starts from the neighbour counts and replaces each rank eight times by three times itself plus
// its neighbours' ranks. A chain of three goes from 1 2 1 to 5 8 5. Above LAYOUT_MAXATOMS atoms,
// rank is left untouched.
void rank_(const int *nbr, const int *nnbr, const int *n, int *rank) {
    int32_t next[LAYOUT_MAXATOMS];
    if (*n > LAYOUT_MAXATOMS) return;
    for (int i = 0; i < *n; ++i) rank[i] = nnbr[i];
    for (int round = 0; round < 8; ++round) {
        for (int i = 1; i <= *n; ++i) {
            int32_t v = wrap_mul(3, rank[i - 1]);
            for (int k = 1; k <= nnbr[i - 1]; ++k) v = wrap_add(v, rank[nb(nbr, k, i) - 1]);
            // Collected separately so that each round reads just the previous round's ranks and
            // the result does not depend on atom numbering.
            next[i - 1] = v;
        }
        for (int i = 0; i < *n; ++i) rank[i] = next[i];
    }
}

// Marks the atoms reachable from j without passing through i, breadth first. If the bond lies in a
// ring, the walk comes round to i's other side as well.
void branch_(const int *nbr, const int *nnbr, const int *n, const int *i, const int *j, int *mark) {
    for (int k = 0; k < *n; ++k) mark[k] = 0;
    // every atom enters the queue once
    int queue[LAYOUT_MAXATOMS], tail = 0;
    mark[*j - 1] = 1;
    queue[tail++] = *j;
    for (int h = 0; h < tail; ++h) {
        const int a = queue[h];
        for (int k = 1; k <= nnbr[a - 1]; ++k) {
            const int b = nb(nbr, k, a);
            if (b == *i || mark[b - 1] || tail >= LAYOUT_MAXATOMS) continue;
            mark[b - 1] = 1;
            queue[tail++] = b;
        }
    }
    mark[*i - 1] = 0;
}

// Mirrors the masked atoms in the line through i and j: reflect them in the x axis, turn them
// about j until the bond direction is restored, then shift j back. The mask must contain j, since
// turn_ and smtran_ take the group from j's entry.
void rotat_(const int *, const int *, const int *n, const int *i, const int *j, const float *x, const float *y,
            const int *mask, float *xo, float *yo) {
    if (*n > LAYOUT_MAXATOMS) return;
    float a[LAYOUT_MAXATOMS] = {};
    const int ii = *i - 1, jj = *j - 1;
    a[jj] = angle_of((double)x[ii] - x[jj], (double)y[ii] - y[jj]);
    a[ii] = angle_of((double)x[jj] - x[ii], (double)y[jj] - y[ii]);
    const float sx = x[jj], sy = y[jj];
    for (int k = 0; k < *n; ++k) {
        xo[k] = x[k];
        yo[k] = mask[k] ? -y[k] : y[k];
    }
    a[jj] = angle_of((double)x[jj] + std::cos(a[jj]) - xo[jj], (double)-y[jj] - std::sin(a[jj]) - yo[jj]);
    // With i at (0,0) and j at (0,1), a[ii] is 90 degrees and the mirrored a[jj] is 90, so delta
    // is 180. A masked atom at (1,2) ends at (-1,2).
    const float delta = (float)(M_PI + a[ii] - a[jj]);
    std::fill(a, a + *n, 0.0f);
    turn_(xo, yo, a, mask, n, j, &delta);
    smtran_(xo, yo, n, mask, j, &sx, &sy);
}

}  // extern "C"
