// Helpers shared by the phases of the layout engine: table access under the calling convention,
// capacities, the bounded path search and the pieces of ring-system drawing that live in their
// own files.
#ifndef KVOR_DEPICT_INTERNAL_H
#define KVOR_DEPICT_INTERNAL_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "depict.h"

namespace depict {

constexpr int kLead = LAYOUT_MAXATOMS;      // leading dimension of the neighbour tables
constexpr int kMaxAtoms = LAYOUT_MAXATOMS;  // atoms of one fragment
constexpr int kMaxNbr = LAYOUT_MAXNBR;      // neighbours of one atom
constexpr int kStore = LAYOUT_RINGSTORE;    // ring store entries
constexpr int kStarts = LAYOUT_RINGSTARTS;  // candidate and kept rings
constexpr int kTable = kLead * kMaxNbr;
constexpr float kUnplaced = LAYOUT_UNPLACED;
constexpr float kBond = 1.0f;  // the bond length of the drawing

// Angles as the engine stores them.
constexpr float k18 = 0.31416f, k36 = 0.62832f, k54 = 0.94247997f, k60 = 1.0471976f, k90 = 1.5707964f,
                k108 = 1.8849599f, k120 = 2.0943952f;
constexpr float kPi = 3.1415927f;

// Entry (k, i) of a column-major neighbour table, both indices from 1.
inline int nb(const int *t, int k, int i) { return t[(i - 1) + kLead * (k - 1)]; }
inline int &nb(int *t, int k, int i) { return t[(i - 1) + kLead * (k - 1)]; }

// An atom counts as placed once its x lies above the unplaced marker.
inline bool placed(float x) { return x > -99999.0f; }

// Wrapping 32-bit sums, as the ranks and codes are defined.
inline int32_t wrap_add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

// Elements of a counted list: l(store, start, k) is element k (1-based) of the list at start.
inline int size_of(const int *store, int start) { return store[start - 1]; }
inline int elem(const int *store, int start, int k) { return store[start + k - 1]; }

// How a path search ended: every path tried; a path did not fit (counted, not stored); the
// candidate table filled up (early_stop); more than the budget of steps needed.
enum class PathSearch { Complete, Overflow, Filled, GaveUp };

// Enumerates the simple paths from one end of a bond to the other (the search of findph_), storing
// them as counted lists; with early_stop it ends as soon as the candidate table is full.
PathSearch find_paths(const int *table, const int *counts, int a, int b, int pathlim, int candlim, int storelim,
                      int &next, int &ncand, int *starts, int *store, long budget, bool early_stop);

// The first simple path between two atoms of a neighbour table (as findph_ with limits 300, 1, 300
// finds it), atoms from the search's start to its target; empty when there is none.
std::vector<int> first_path(const int *table, const int *counts, int a, int b);

// The state of ring-system drawing that the cage methods share with drsm_.
struct RingDrawing {
    int n;
    int nring;
    int *excess;
    int *ringsys;
    int *rstore;
    const int *rstarts;
    const int *rrank;
    const int *grank;
    const int *rdeg;
    const int *rbnbr;
    float *x, *y, *dir;
    std::vector<int> deferred;  // rings set aside, in the order of the reductions
};

// Recognises system s as one of the built-in cages and draws it from its template; false when no
// template fits (the coordinates are then as before).
bool draw_cage_template(RingDrawing &d, int s);
// Sets aside the rings through one atom of system s; false when no atom qualifies.
bool reduce_cage(RingDrawing &d, int s);
// Closes the gaps left by the rings set aside, the last one first.
void draw_deferred_rings(RingDrawing &d);

// The preferred orientation of a ring system with the given code: true with the mirror flag and
// the rotation in degrees, false when the code has no entry.
bool preferred_orientation(int32_t code, int &mirror, int &rotation);

}  // namespace depict

#endif
