// Inside the substructure search: the extension record that a search carries beside the control
// record (the SMARTS expressions of a query, per-search caches of target values) and the hooks
// through which the engine and the matching criteria reach it.
#ifndef KVOR_CHEM_SSEARCHINT_H
#define KVOR_CHEM_SSEARCHINT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "chem/tssearch.h"

namespace kvor::ss {

struct SmartsQuery;

}  // namespace kvor::ss

struct SSExtension {
    void *engine = nullptr;                      // the engine's state of the search under way
    const kvor::ss::SmartsQuery *smarts = nullptr;
    // Per-search target values that SMARTS primitives read beyond the control record.
    EnsP target = nullptr;
    PropAccess t_nonh{}, t_hcount{}, t_hneeded{}, t_isotope{};
    bool have_isotope = false, have_hneeded = false;
    std::vector<AtomP> tatoms;                   // target atoms by index (scratch word 2 holds index + 1)
    bool tatoms_filled = false;                  // the engine's set-up pass filled tatoms already
    std::vector<int16_t> ringsize;               // smallest ring size per target atom, filled on demand
    bool ringsize_ready = false;
    std::vector<std::vector<int8_t>> recursive;  // results of recursive patterns per target atom
    bool interrupted = false;
    long steps = 0;                              // work done by recursive patterns, for the interrupt check
};

namespace kvor::ss {

// Called by the engine after its set-up and at its end.
bool ssBeginSearch(MatchControl *ctl);
// Whether the SMARTS evaluation numbers the target atoms (recursive patterns, ring sizes).
bool ssNeedsAtomIndex(const SSExtension *ext);
void ssEndSearch(SSExtension *ext);
void ssSetInterrupted(SSExtension *ext);
// SMARTS tests of a query atom or bond: 1 or 0, or -1 when the query object has no SMARTS
// expression (the criteria of the query properties decide).
int ssAtomMatch(MatchControl *ctl, AtomP tatom, AtomP qatom);
int ssBondMatch(MatchControl *ctl, BondP tbond, BondP qbond);
// The same tests by the position of the query atom or bond in its list.
int ssAtomMatchAt(MatchControl *ctl, AtomP tatom, int qindex);
int ssBondMatchAt(MatchControl *ctl, BondP tbond, int qindex);

// What every target atom that a query atom accepts has in common: its element (0: any) and its
// aromatic state (-1: either); whole when these two tests are the atom's entire expression.
struct AtomDemand {
    int element = 0;
    int aromatic = -1;
    bool whole = false;
};
AtomDemand ssAtomDemand(const SmartsQuery &q, int qindex);
// What a SMARTS bond expression reads of a target bond, in four bits: the order (1, 2 or 3; 0 any
// other), 4 aromatic, 8 in a ring.
constexpr unsigned ssBondKey(int order, bool aromatic, bool ring) {
    return (order >= 1 && order <= 3 ? (unsigned)order : 0u) | (aromatic ? 4u : 0u) | (ring ? 8u : 0u);
}
// The bond keys that the expression of a query bond (by its position in the list) accepts, one
// bit per key.
uint16_t ssBondAccept(const SmartsQuery &q, int qindex);
// Whether the query plan may walk the pattern (of natoms atoms and nbonds bonds in its ensemble):
// no recursive patterns, no ring sizes, no atoms or bonds beyond those written.
bool ssWalkable(const SmartsQuery &q, size_t natoms, size_t nbonds);
// The target properties the expressions read beyond element, type and aromatic ring counts.
enum : unsigned {
    TP_NONH = 0x1,
    TP_NEIGHBORS = 0x2,
    TP_HCOUNT = 0x4,
    TP_HNEEDED = 0x8,
    TP_RING = 0x10,
    TP_VALENCE = 0x20,
    TP_CHARGE = 0x40,
    TP_ISOTOPE = 0x80,
    TP_BRING = 0x100
};
unsigned ssTargetProps(const SmartsQuery &q);

// A compact view of a target ensemble for the query plan's walk: per atom in list order its
// element, states and the start of its neighbours; per atom bond (in the atom's bond order) the
// partner's and the bond's positions; per bond its key (ssBondKey) and type bits.
struct TargetView {
    static constexpr uint16_t kNone = 0xffff;
    enum : uint8_t { kAromatic = 1, kNormalAtom = 2, kHydrogen = 4 };
    // bond bits beside the key; kYlid: the charges of its atoms multiply to -1
    enum : uint8_t { kNormal = 16, kItem = 32, kCyclic = 64, kYlid = 128 };
    struct Atom {
        int16_t element;
        uint8_t flags;
        uint8_t nbonds;
        uint8_t rings;     // A_RING_COUNT
        uint8_t arorings;  // A_ARORING_COUNT
        uint16_t adj;      // first entry in adj
    };
    struct Adj {
        uint16_t other;  // kNone: the bond has no partner of this atom
        uint16_t bond;
    };
    uint32_t natoms, nbonds;
    const Atom *atoms;
    const Adj *adj;
    const uint8_t *bonds;
    const uint8_t *bondrings;  // B_RING_COUNT in the low four bits, B_ARORING_COUNT in the high four
    bool allNormal;            // every atom is of the normal type
    const AtomP *atomp;  // the objects, read once a match is found
    const BondP *bondp;
};
// The view of an ensemble, made with the target properties of ctl when there is none or it is
// stale; null when none can be made (too many atoms or bonds, swapped out). The view stays valid
// until the ensemble is edited or destroyed.
const TargetView *targetView(EnsP ep, const MatchControl *ctl);
// The view when one is kept and current, else null.
const TargetView *currentTargetView(EnsP ep);

// A query plan: the prepared order in which a pattern's atoms are matched, with the pre-checks
// that rule a target out before any walk.
struct QueryPlan;
QueryPlan *buildPlan(EnsP qens, const SmartsQuery *q);
void freePlan(QueryPlan *plan);
constexpr int kPlanDeclined = -2;  // the plan does not cover this search: run the general one
// Whether the target ensemble contains the pattern (mode first): 1 or 0; 0 with ext->interrupted
// set when the interrupt flag stopped the walk; kPlanDeclined.
int runPlan(QueryPlan *plan, EnsP target, SSExtension *ext, int flags, ErrorFuncP errf);
// A plan of a SMILES pattern (its ensemble), whose atoms and bonds are tested by the matching
// criteria; null where the walk cannot make those tests (hydrogen atoms, search properties,
// atoms or bonds other than normal ones).
QueryPlan *buildSmilesPlan(EnsP qens);
// Whether the target contains the SMILES pattern, as runPlan; the mapping found is left in the
// query's scratch fields.
int runSmilesPlan(QueryPlan *plan, EnsP target, SSExtension *ext, int flags, ErrorFuncP errf);

int runSearch(ChemobjP target, ChemobjP query, SSExtension *ext, AtomP anchor, int exclbit, int flags, int mode,
              long limit, int fuzz, ErrorFuncP errf, const char *command, SSMatchCallback callback, void *cbdata);
int runLinear(EnsP target, EnsP query, SSExtension *ext, int flags, ErrorFuncP errf);

// Drops the view kept for an ensemble: its properties were updated, or it goes.
void forgetTargetView(const void *ens);

}  // namespace kvor::ss

#endif
