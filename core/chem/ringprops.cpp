// Ring and aromaticity properties: ring labels, sizes, counts and memberships, ring systems,
// spiro atoms, the aromaticity model (electron counting over the ring list), the flatness test of
// rings by their bond angles, and the pi-centre and amide atom flags these rest on.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "chem/percutil.h"
#include "chem/tsgeometry.h"
#include "kvor.h"

using namespace kvor::chem;

namespace {

// Computes ring, atom and bond properties from the ring list of an ensemble. get_rprops has
// TSbuildRings make the list, then picks the computation by property id, requests the properties
// that one rests on and writes into the slot it was given. The results build on each other:
// TSfindAromaticRings reads the pi-centre flags and gives the ring verdicts, the aromatic counts
// and flags of atoms and bonds read those verdicts, and B_ISALPHAARO reads the counts. Scratch
// values and a bit slot of the atoms serve as working memory, so property requests come before
// their use. Functions that fill a property return 1 when done and 0 when a precondition or a
// request fails.
inline int rtype(ChemobjP r, const PropAccess &rt) { return ival(r, rt); }
// One of the two bits is enough. A ring with neither these bits nor RING_ENVELOPE fails here but
// passes nonenvelope, so the two tests are not interchangeable.
inline bool simple_ring(ChemobjP r, const PropAccess &rt) { return (rtype(r, rt) & (RING_SSSR | RING_TRIPLE)) != 0; }
inline bool nonenvelope(ChemobjP r, const PropAccess &rt) { return (rtype(r, rt) & RING_ENVELOPE) == 0; }

// The bond between ring positions i and i+1, restricted to the ring bond types; none when absent.
inline BondP edge(RingP r, int i, PropAccess *btype) {
    // The modulus closes the ring: with six atoms, position 5 gives the bond between atoms 5 and
    // 0. The mask is a global setting, so callers that need a normal bond test the type
    // themselves.
    const int n = r->natoms;
    return TSfindBond(r->atoms[i], r->atoms[(i + 1) % n], btype, globcontrol.ringbond);
}

bool need(EnsP ep, ErrorFuncP errf, PropCode pid, PropAccess *pac, unsigned flags = 0) {
    return TSneed(pid, ep, flags, errf, pac) != 0;
}

// The table starts at element 1, so 6 reads eldata[5]. Numbers outside 1 to 103 give null, which
// the caller must test for.
const ElementData *element(int z) {
    if (z < 1 || z > 103) return nullptr;
    return &eldata[z - 1];
}

// Union-find over ring list positions, comparing every pair of rings. The numbers start at 1 and
// follow the first ring of each system: of four rings where 0 and 2 are fused and 1 and 3 are
// fused, the values are 1, 2, 1, 2. The comparison relies on the RCMP_ codes for closer contact
// being greater than RCMP_SPIRO.
int ring_systems(EnsP ep, const PropAccess &out) {
    std::vector<RingP> rings;
    for (ChemobjP o = ep->r.first; o; o = o->next) rings.push_back((RingP)o);
    const size_t n = rings.size();
    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](size_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    // Rings sharing two or more atoms belong to one system; a ring that joins two systems
    // merges them, so a fused system carries one number.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
            if (TScompareRings(rings[i]->natoms, rings[i]->atoms, rings[j]->natoms, rings[j]->atoms, 1) > RCMP_SPIRO) {
                const size_t a = find(i), b = find(j);
                // The smaller index becomes the root, so a root is the earliest ring of its system
                // in the list.
                if (a != b) parent[std::max(a, b)] = std::min(a, b);
            }
    std::vector<int> number(n, 0);
    int next = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t root = find(i);
        // Zero means that the system has no number yet.
        if (!number[root]) number[root] = ++next;
        setival(rings[i], out, number[root]);
    }
    return 1;
}

// The work arrays of the aromaticity test, kept from one call to the next; taken through one call
// (each use of a thread-local object in a shared library would ask for its address again).
struct AromaticWork {
    // Holds 2n entries for each ring of n atoms that passed the exclusions: n bonds to the next
    // atom, then n to the previous one.
    std::vector<BondP> edges;
    // Has an entry for every ring, also for an excluded one, so that the index stays in step with
    // the ring list.
    std::vector<size_t> start;
    std::vector<std::pair<AtomP, PropValue>> saved;
};

// There is one set per thread. TSfindAromaticRings takes it only after its property requests have
// returned.
[[gnu::noinline]] AromaticWork &aromatic_work() {
    static thread_local AromaticWork work;
    return work;
}

}  // namespace

extern "C" {

// Rings that can never qualify are excluded first. The others are then counted in repeated passes,
// because an atom of a ring already found aromatic gives its electrons to neighbouring rings too.
// The ring list must exist already; get_rprops sees to that.
int TSfindAromaticRings(EnsP ep, ErrorFuncP errf, PropAccessP aropac) {
    if (!ep || !aropac) return 0;
    PropAccess pic, fel, chg, bt, bo, el;
    if (!TSneedMulti(ep, errf, (PropCode)A_PICENTER, 0u, &pic, (PropCode)A_FREE_ELECTRONS, 0u, &fel,
                     (PropCode)A_NOM_CHARGE, 0u, &chg, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo,
                     (PropCode)A_ELEMENT, 0u, &el, (PropCode)0))
        return 0;
    // Marks the atoms that gave two electrons, so that a later ring counts two for them as well.
    const int twomark = TSreserveBitSlot(&ep->a, 0);
    if (twomark < 0) return 0;
    AromaticWork &work = aromatic_work();
    // Only the ring atoms' scratch values are read and written here: theirs are saved, cleared, and
    // given back at the end (in reverse, so that an atom of several rings gets its own value back).
    struct KeepRingAtoms {
        std::vector<std::pair<AtomP, PropValue>> &saved;
        ~KeepRingAtoms() {
            for (size_t k = saved.size(); k-- > 0;) saved[k].first->scratch = saved[k].second;
            saved.clear();
        }
    } keepatoms{work.saved};
    work.saved.clear();
    for (ChemobjP o = ep->r.first; o; o = o->next) {
        RingP r = (RingP)o;
        for (int i = 0; i < r->natoms; ++i) {
            // An atom of two rings is saved twice, first with its own value and then with pv_null.
            // Undoing this in reverse writes pv_null first and its own value last.
            work.saved.push_back({r->atoms[i], r->atoms[i]->scratch});
            r->atoms[i]->scratch = pv_null;
        }
    }
    // From here on a ring's scratch value is its exclusion mask: 1 for an atom that is no pi
    // centre, 2 for a missing normal bond, 4 for an unsuitable element. Any bit keeps the ring out
    // of all passes.
    TSclearScratchFields(&ep->r);
    // The normal bonds of each ring's edges, found once: from atom i to atom i+1 and (when first
    // needed) from atom i to atom i-1 (the first such bond of atom i, as TSfindBond gives it), in
    // edges from start[k] for the k-th ring; the passes over the rings count them again and again.
    BondP const unknown = (BondP)&work;  // an edge not looked for yet
    std::vector<BondP> &edge = work.edges;
    std::vector<size_t> &first = work.start;
    edge.clear();
    first.clear();
    // exclusions
    for (ChemobjP o = ep->r.first; o; o = o->next) {
        RingP r = (RingP)o;
        const int n = r->natoms;
        first.push_back(edge.size());
        for (int i = 0; i < n; ++i)
            if (!ival(r->atoms[i], pic)) {
                r->scratch.l |= 1;
                break;
            }
        if (r->scratch.l) continue;
        for (int i = 0; i < n; ++i) {
            BondP b = TSfindBond(r->atoms[i], r->atoms[i + 1 < n ? i + 1 : 0], &bt, BTYPE_NORMAL);
            if (!b) {
                r->scratch.l |= 2;
                break;
            }
            edge.push_back(b);
        }
        if (r->scratch.l) {
            // Drops the bonds of the unfinished ring, so that the array holds only whole blocks of
            // 2n entries.
            edge.resize(first.back());
            continue;
        }
        edge.resize(edge.size() + (size_t)n, unknown);  // towards the previous atom: found when first needed
    }
    // Each aromatic ring found restarts the scan from the first ring. Take naphthalene drawn with
    // three double bonds in ring A and two in ring B: B fails at its fusion atoms until A is
    // aromatic, then counts 4 + 1 + 1 = 6. The loop ends because a ring with a verdict is skipped.
    for (bool found = true; found;) {
        found = false;
        size_t k = 0;
        for (ChemobjP o = ep->r.first; o && !found; o = o->next, ++k) {
            RingP r = (RingP)o;
            if (r->scratch.l || ival(r, *aropac) != 0) continue;
            const int n = r->natoms;
            // The array no longer grows in this phase, so pointers into it stay valid.
            const BondP *next = edge.data() + first[k];
            BondP *prev = edge.data() + first[k] + n;
            int count = 0;
            bool leave = false;
            for (int i = 0; i < n && !leave; ++i) {
                AtomP a = r->atoms[i];
                const ElementData *ed = element(ival(a, el));
                // The exclusion is permanent, unlike the leave cases below. An atom without a
                // table entry passes this test.
                if (ed && (ed->group > 16 || ed->ismetal)) {
                    r->scratch.l |= 4;
                    leave = true;
                    break;
                }
                // The atom belongs to a ring already found aromatic and gives one electron, or two
                // when it is marked, whatever its bonds in this ring are.
                if (a->scratch.l == 1) {
                    count += 1 + (has_bit(a, twomark) ? 1 : 0);
                    continue;
                }
                // The bond back is looked up only when the bond forward does not settle the case.
                // A null result is stored too, so a failed search is not repeated.
                if (!(next[i] && ival(next[i], bo) > 1) && prev[i] == unknown)
                    prev[i] = TSfindBond(a, r->atoms[i ? i - 1 : n - 1], &bt, BTYPE_NORMAL);
                // A multiple bond within the ring gives one electron per atom: the six atoms of
                // benzene count 6.
                if ((next[i] && ival(next[i], bo) > 1) || (prev[i] && ival(prev[i], bo) > 1)) {
                    count += 1;
                    continue;
                }
                const int fe = ival(a, fel);
                if (ival(a, chg) == 0) {
                    // A neutral atom with no free electrons, or any neutral carbon, ends the count
                    // for this pass only. The ring is tried again after a restart, when the atom
                    // may have been marked by a neighbouring ring.
                    if (fe == 0 || ival(a, el) == 6) {
                        leave = true;
                        break;
                    }
                }
                // At most one pair counts: the nitrogen of pyrrole adds 2 to the 4 of its carbons.
                // A charged atom without free electrons adds 0, so the tropylium ring counts 6
                // over seven atoms.
                const int take = std::min(fe, 2);
                count += take;
                if (take == 2) set_bit(a, twomark);
            }
            if (leave) continue;
            // Counts of 2, 6 or 10 pass in rings of up to ten atoms. Cyclobutadiene, with 4
            // electrons in four atoms, takes the other branch; a flat count of 8 in an
            // eight-membered ring gets no verdict, as that branch stops at six atoms.
            if (count % 4 == 2 && n <= 10) {
                setival(r, *aropac, RING_AROMATIC);
                for (int i = 0; i < n; ++i) r->atoms[i]->scratch.l = 1;
                found = true;
            } else if (count % 4 == 0 && n <= 6) {
                // No atom is marked here, so the verdict changes no other ring and needs no
                // restart.
                setival(r, *aropac, RING_ANTIAROMATIC);
            }
        }
    }
    // The bits are cleared before the slot is handed back.
    TSinitBitSlot(&ep->a, twomark, 0);
    TSreleaseBitSlot(&ep->a, twomark);
    return 1;
}

// Every case runs on a finished ring list; TSbuildRings returns at once when the rings are already
// there. Several cases add to or test the output value itself and do not reset it, so they need a
// slot that starts at zero.
int get_rprops(PropAccess *pac) {
    if (!pac || !pac->ctl || !pac->ps) return 0;
    EnsP ep = (EnsP)pac->ctl->father;
    ErrorFuncP errf = pac->errf;
    if (!ep || !TSbuildRings(ep, errf)) return 0;
    const PropAccess &out = *pac;
    PropAccess rt, bt, bo, lab, el, at, cnt, aro, acnt, bcnt, mol;
    switch (pac->ps->pid) {
    // Labels are list positions from 1. number_rings in rings.cpp does the same numbering directly
    // when this function is registered for R_LABEL, so the two must stay in step.
    case R_LABEL: {
        int k = 0;
        for (ChemobjP o = ep->r.first; o; o = o->next) setival(o, out, ++k);
        return 1;
    }
    case E_NRINGS:
        // Warns when a ring over the size limit is missing; the count of the perceived rings is
        // still stored.
        TSreportIncompleteRings(ep, errf);
        setival(ep, out, (int)ep->r.n);
        return 1;
    case R_SIZE:
        for (ChemobjP o = ep->r.first; o; o = o->next) setival(o, out, ((RingP)o)->natoms);
        return 1;
    case E_NSSSR:
    case E_NESSR:
    case E_NENVELOPE: {
        if (!need(ep, errf, (PropCode)R_TYPE, &rt)) return 0;
        TSreportIncompleteRings(ep, errf);
        // Except under RINGSET_K, TSbuildRings gives the smallest-set rings both RING_SSSR and
        // RING_TRIPLE. Two of them and one added RING_TRIPLE ring thus make E_NSSSR 2 and E_NESSR
        // 3.
        const int bit = pac->ps->pid == E_NSSSR ? RING_SSSR : pac->ps->pid == E_NESSR ? RING_TRIPLE : RING_ENVELOPE;
        int n = 0;
        for (ChemobjP o = ep->r.first; o; o = o->next)
            if (rtype(o, rt) & bit) ++n;
        setival(ep, out, n);
        return 1;
    }
    case A_RING_COUNT:
        if (!need(ep, errf, (PropCode)R_TYPE, &rt)) return 0;
        for (ChemobjP o = ep->r.first; o; o = o->next) {
            if (!simple_ring(o, rt)) continue;
            RingP r = (RingP)o;
            // The output value is the running count, raised once for each ring that holds the
            // atom.
            for (int i = 0; i < r->natoms; ++i) setival(r->atoms[i], out, ival(r->atoms[i], out) + 1);
        }
        return 1;
    case B_RING_COUNT:
        if (!TSneedMulti(ep, errf, (PropCode)B_TYPE, 0u, &bt, (PropCode)R_TYPE, 0u, &rt, (PropCode)0)) return 0;
        for (ChemobjP o = ep->r.first; o; o = o->next) {
            if (!simple_ring(o, rt)) continue;
            RingP r = (RingP)o;
            for (int i = 0; i < r->natoms; ++i)
                if (BondP b = edge(r, i, &bt)) setival(b, out, ival(b, out) + 1);
        }
        return 1;
    case R_INSATURATED:
        if (!TSneedMulti(ep, errf, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo, (PropCode)0)) return 0;
        for (ChemobjP o = ep->r.first; o; o = o->next) {
            RingP r = (RingP)o;
            int n = 0;
            for (int i = 0; i < r->natoms; ++i) {
                BondP b = edge(r, i, &bt);
                // The ring mask may admit other bond types, so the order is read for normal bonds
                // only.
                if (b && ival(b, bt) == BTYPE_NORMAL && ival(b, bo) > 1) ++n;
            }
            setival(r, out, n);
        }
        return 1;
    case R_HETERO:
        if (!TSneedMulti(ep, errf, (PropCode)A_ELEMENT, 0u, &el, (PropCode)A_TYPE, (unsigned)PCF_NOFUNCDEFAULT, &at,
                         (PropCode)0))
            return 0;
        for (ChemobjP o = ep->r.first; o; o = o->next) {
            RingP r = (RingP)o;
            int n = 0;
            for (int i = 0; i < r->natoms; ++i) {
                const int z = ival(r->atoms[i], el);
                if (z != 6 && z != 1 && ival(r->atoms[i], at) == ATYPE_NORMAL) ++n;
            }
            setival(r, out, n);
        }
        return 1;
    case R_ATOMS:
    case R_BONDS: {
        const bool atoms = pac->ps->pid == R_ATOMS;
        if (atoms ? !need(ep, errf, (PropCode)A_LABEL, &lab)
                  : !TSneedMulti(ep, errf, (PropCode)B_LABEL, 0u, &lab, (PropCode)B_TYPE, 0u, &bt, (PropCode)0))
            return 0;
        for (ChemobjP o = ep->r.first; o; o = o->next) {
            RingP r = (RingP)o;
            PropValueP v = pvalue(r, out);
            // Entry i of R_BONDS joins the atoms of entries i and i+1 of R_ATOMS, the last one
            // closing the ring. A missing atom or bond leaves 0 in its place, so positions never
            // shift.
            if (!v || !TSresizePropArray(v, r->natoms, P_IVEC, errf)) return 0;
            for (int i = 0; i < r->natoms; ++i) {
                if (atoms) {
                    v->iv.elements[i] = r->atoms[i] ? ival(r->atoms[i], lab) : 0;
                } else {
                    BondP b = edge(r, i, &bt);
                    v->iv.elements[i] = b ? ival(b, lab) : 0;
                }
            }
        }
        return 1;
    }
    // TSbuildRings above attaches and fills this property itself, so nothing is left to do.
    case R_TYPE:
        return 1;
    // Works in two passes: each vector is sized from the matching ring count, then the rings are
    // walked and their labels appended. The counts use the same simple_ring filter, which is what
    // makes the sizes fit; a change to one filter must be made in the other.
    case A_RINGS:
    case B_RINGS: {
        const bool atoms = pac->ps->pid == A_RINGS;
        if (!need(ep, errf, (PropCode)R_LABEL, &lab) ||
            !need(ep, errf, (PropCode)(atoms ? A_RING_COUNT : B_RING_COUNT), &cnt) ||
            !need(ep, errf, (PropCode)R_TYPE, &rt) || (!atoms && !need(ep, errf, (PropCode)B_TYPE, &bt)))
            return 0;
        ControlP ctl = atoms ? &ep->a : &ep->b;
        // Taken after the requests above, since the scratch values now become write positions.
        ScratchGuard keep(ctl);
        for (ChemobjP o = ctl->first; o; o = o->next) {
            PropValueP v = pvalue(o, out);
            if (!v || !TSresizePropArray(v, ival(o, cnt), P_IVEC, errf)) return 0;
        }
        TSclearScratchFields(ctl);
        for (ChemobjP o = ep->r.first; o; o = o->next) {
            if (!simple_ring(o, rt)) continue;
            RingP r = (RingP)o;
            for (int i = 0; i < r->natoms; ++i) {
                ChemobjP x = atoms ? (ChemobjP)r->atoms[i] : (ChemobjP)edge(r, i, &bt);
                if (!x) continue;
                PropValueP v = pvalue(x, out);
                // The scratch value is the next free entry: an atom in rings 2 and 5 gets 2 at
                // position 0 and 5 at position 1. The size test keeps the write inside the vector
                // should count and rings disagree.
                if (v && (uint32_t)x->scratch.l < v->iv.size) v->iv.elements[x->scratch.l++] = ival(r, lab);
            }
        }
        return 1;
    }
    case R_AROMATIC:
        return TSfindAromaticRings(ep, errf, pac);
    case A_ARORING_COUNT:
    case A_ISAROMATIC:
    case B_ARORING_COUNT:
    case B_ISAROMATIC: {
        const PropCode id = pac->ps->pid;
        const bool atoms = id == A_ARORING_COUNT || id == A_ISAROMATIC;
        const bool count = id == A_ARORING_COUNT || id == B_ARORING_COUNT;
        if (!TSneedMulti(ep, errf, (PropCode)R_AROMATIC, 0u, &aro, (PropCode)R_TYPE, 0u, &rt, (PropCode)0)) return 0;
        if (!atoms && !need(ep, errf, (PropCode)B_TYPE, &bt)) return 0;
        for (ChemobjP o = ep->r.first; o; o = o->next) {
            // Envelope rings are left out, as they would count the atoms and bonds of the rings
            // they enclose again.
            if (!nonenvelope(o, rt) || ival(o, aro) != RING_AROMATIC) continue;
            RingP r = (RingP)o;
            for (int i = 0; i < r->natoms; ++i) {
                ChemobjP x;
                if (atoms) {
                    x = (ChemobjP)r->atoms[i];
                } else {
                    BondP b = edge(r, i, &bt);
                    x = (b && ival(b, bt) == BTYPE_NORMAL) ? (ChemobjP)b : nullptr;
                }
                // A fusion atom of naphthalene gets the count 2, but the flag stays 1.
                if (x) setival(x, out, count ? ival(x, out) + 1 : 1);
            }
        }
        return 1;
    }
    case B_RINGSIZE:
        if (!TSneedMulti(ep, errf, (PropCode)R_TYPE, 0u, &rt, (PropCode)B_TYPE, 0u, &bt, (PropCode)0)) return 0;
        for (ChemobjP o = ep->r.first; o; o = o->next) {
            if (!nonenvelope(o, rt)) continue;
            RingP r = (RingP)o;
            // Ring size n sets bit n - 1: a bond shared by a five- and a six-membered ring gets 16
            // + 32 = 48. Sizes wrap after 32, so a ring of 38 atoms sets the same bit as one of
            // six.
            const unsigned bit = 1u << ((r->natoms - 1) % 32);
            for (int i = 0; i < r->natoms; ++i) {
                BondP b = edge(r, i, &bt);
                if (b && ival(b, bt) == BTYPE_NORMAL) setival(b, out, (int32_t)((unsigned)ival(b, out) | bit));
            }
        }
        return 1;
    // Flags a normal bond that is in no aromatic ring itself but touches an atom of one, such as
    // the bond from the methyl group to the ring in toluene or the bond joining the rings of
    // biphenyl.
    case B_ISALPHAARO:
        if (!TSneedMulti(ep, errf, (PropCode)B_TYPE, 0u, &bt, (PropCode)A_ARORING_COUNT, 0u, &acnt,
                         (PropCode)B_ARORING_COUNT, 0u, &bcnt, (PropCode)0))
            return 0;
        for (ChemobjP o = ep->b.first; o; o = o->next) {
            BondP b = (BondP)o;
            if (ival(b, bt) != BTYPE_NORMAL || ival(b, bcnt) != 0) continue;
            for (unsigned j = 0; j < b->nbatoms; ++j)
                if (b->atoms[j] && ival(b->atoms[j], acnt) != 0) {
                    setival(b, out, 1);
                    break;
                }
        }
        return 1;
    case R_MOL_NUMBER:
        if (!need(ep, errf, (PropCode)A_MOL_NUMBER, &mol)) return 0;
        for (ChemobjP o = ep->r.first; o; o = o->next) {
            RingP r = (RingP)o;
            if (!r->natoms) continue;
            const int m = ival(r->atoms[0], mol);
            bool all = true;
            for (int i = 1; i < r->natoms && all; ++i) all = ival(r->atoms[i], mol) == m;
            // A ring whose atoms disagree, like one without atoms, keeps the value it had.
            if (all) setival(r, out, m);
        }
        return 1;
    case R_SYSTEM:
        return ring_systems(ep, out);
    case A_SPIRO:
        if (!TSneedMulti(ep, errf, (PropCode)A_RING_COUNT, 0u, &cnt, (PropCode)R_TYPE, 0u, &rt, (PropCode)0)) return 0;
        for (ChemobjP o = ep->a.first; o; o = o->next) {
            AtomP a = (AtomP)o;
            // A cheap filter before the search over ring pairs: a spiro atom needs two rings.
            if (ival(a, cnt) < 2) continue;
            bool spiro = false;
            for (ChemobjP r1 = ep->r.first; r1 && !spiro; r1 = r1->next) {
                RingP p1 = (RingP)r1;
                if (!nonenvelope(r1, rt) || !std::count(p1->atoms, p1->atoms + p1->natoms, a)) continue;
                for (ChemobjP r2 = r1->next; r2 && !spiro; r2 = r2->next) {
                    RingP p2 = (RingP)r2;
                    if (!nonenvelope(r2, rt) || !std::count(p2->atoms, p2->atoms + p2->natoms, a)) continue;
                    // Both rings hold this atom, so a single common atom must be this one. In
                    // spiro[4.5]decane the five- and the six-membered ring share just the centre.
                    if (TScompareRings(p1->natoms, p1->atoms, p2->natoms, p2->atoms, 1) == RCMP_SPIRO) spiro = true;
                }
            }
            if (spiro) setival(a, out, 1);
        }
        return 1;
    default:
        TSerror(errf, 30, "get_rprops", 1);
        return 0;
    }
}

// Compares each inner angle with that of a regular polygon: 108 degrees for five atoms, 120 for
// six, 135 for eight. tol5 applies to five-membered rings, tol6 to those of six to eight atoms. A
// chair cyclohexane, with angles near 111, fails for any tol6 below about 9.
int TSringIsFlatLikeAromat(RingP rp, PropAccessP xyzpac, double tol5, double tol6) {
    if (!rp || !xyzpac) return 0;
    const int n = rp->natoms;
    if (n < 5 || n > 8) return 0;
    const double ideal = 180.0 - 360.0 / n;
    const double t = n == 5 ? tol5 : tol6;
    for (int i = 0; i < n; ++i) {
        // The middle one of the three consecutive atoms is passed first, then its two ring
        // neighbours. An angle that is not finite makes the ring not flat.
        const double angle =
            TSgetDihedralAngle(xyzpac, rp->atoms[(i + 1) % n], rp->atoms[i], rp->atoms[(i + 2) % n]);
        if (!std::isfinite(angle) || angle < ideal - t || angle > ideal + t) return 0;
    }
    return 1;
}

// Sets 1 on atoms that can take part in a pi system: those with free electrons, a negative charge
// or a multiple normal bond, and cations with room left in their shell. Other atoms are not
// written and keep the value they had.
int get_picenter(PropAccess *pac) {
    if (!pac || !pac->ctl) return 0;
    EnsP ep = (EnsP)pac->ctl->father;
    PropAccess fel, chg, bt, bo, row;
    if (!TSneedMulti(ep, pac->errf, (PropCode)A_FREE_ELECTRONS, 0u, &fel, (PropCode)A_NOM_CHARGE, 0u, &chg,
                     (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u, &bo, (PropCode)A_PSE_ROW, 0u, &row,
                     (PropCode)0))
        return 0;
    // The request set the scope bits before the call; they are worked out here only when stale.
    if (!(pac->ctl->propdesc[pac->slot].status & PD_SCOPEVALID) && !TSpacGetScopeBits(pac)) return 0;
    for (ChemobjP o = pac->ctl->first; o; o = o->next) {
        if (o->ok && !(o->ok[pac->slot] & FILTER_STATUS_SCOPE)) continue;
        AtomP a = (AtomP)o;
        const int charge = ival(a, chg);
        bool pi = ival(a, fel) > 0 || charge < 0;
        int sum = 0;
        if (!pi) {
            for (unsigned i = 0; i < a->nabonds && !pi; ++i) {
                BondP b = a->bonds[i];
                if (!b || ival(b, bt) != BTYPE_NORMAL) continue;
                const int order = ival(b, bo);
                sum += order;
                if (order > 1) pi = true;
            }
        }
        // The bond loop ran to its end here, so sum is the full order of the normal bonds. A
        // carbon cation with three single bonds has 6 <= 7 and passes; an ammonium nitrogen with
        // four has 8 and does not. From the third row on, the limit 13 allows a sum of up to 6.
        if (!pi && charge > 0 && sum != 0) pi = 2 * sum <= (ival(a, row) <= 2 ? 7 : 13);
        if (pi) setival(a, *pac, 1);
    }
    return 1;
}

// Works from the carbon: it needs a single bond to nitrogen and a double bond to oxygen or sulfur,
// and then all three atoms are flagged. Hydrogens and other substituents are not flagged.
int get_inamide(PropAccess *pac) {
    if (!pac || !pac->ctl) return 0;
    EnsP ep = (EnsP)pac->ctl->father;
    PropAccess el, bt, bo;
    if (!TSneedMulti(ep, pac->errf, (PropCode)A_ELEMENT, 0u, &el, (PropCode)B_TYPE, 0u, &bt, (PropCode)B_ORDER, 0u,
                     &bo, (PropCode)0))
        return 0;
    if (!TSpacGetScopeBits(pac)) return 0;
    for (ChemobjP o = pac->ctl->first; o; o = o->next) {
        if (o->ok && !(o->ok[pac->slot] & FILTER_STATUS_SCOPE)) continue;
        AtomP a = (AtomP)o;
        if (ival(a, el) != 6) continue;
        AtomP n = nullptr, x = nullptr;
        for (unsigned i = 0; i < a->nabonds; ++i) {
            BondP b = a->bonds[i];
            if (!b || !btype_in(b, bt, BTYPE_NORMAL)) continue;
            AtomP other = TSfindOtherBondAtom(b, a);
            if (!other) continue;
            const int z = ival(other, el), order = ival(b, bo);
            if (z == 7 && order == 1) n = other;
            if ((z == 8 || z == 16) && order == 2) x = other;
        }
        // Both partners must hang on the same carbon, so an amine or a ketone alone flags nothing.
        if (n && x) {
            setival(a, *pac, 1);
            setival(n, *pac, 1);
            setival(x, *pac, 1);
        }
    }
    return 1;
}

}  // extern "C"
