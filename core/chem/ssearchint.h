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

int runSearch(ChemobjP target, ChemobjP query, SSExtension *ext, AtomP anchor, int exclbit, int flags, int mode,
              long limit, int fuzz, ErrorFuncP errf, const char *command, SSMatchCallback callback, void *cbdata);
int runLinear(EnsP target, EnsP query, SSExtension *ext, int flags, ErrorFuncP errf);

}  // namespace kvor::ss

#endif
