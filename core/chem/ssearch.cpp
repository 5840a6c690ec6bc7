// Substructure search: a query item is mapped onto a target item by a backtracking search that
// grows the mapping sphere by sphere around mapped atoms; matches are filtered, counted and reported.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "chem/percutil.h"
#include "chem/tssearch.h"
#include "chem/ssearchint.h"
#include "objects/objmodel.h"

using kvor::chem::tracing;

namespace kvor::ss {

// ---- Per-search storage outside the public search records ----

// The sphere records of every recursion level (current and previous), the stored match lists
// with a hash index, and the flags the engine adds to the control record.
struct SearchState {
    std::deque<SphereMapping> levels;  // two per level; a deque keeps references stable
    // Keys are the raw bytes of a match's target label list; a failed insertion is how
    // TSprocessFullMatch recognises a duplicate.
    std::unordered_set<std::string> seen;
    std::vector<long> labels;          // scratch list of the full-match filter
    // Backs ctl->queue. It is sized before the search starts and must not grow during it, since
    // the control record holds a plain pointer into it.
    std::vector<AtomP> queue;
};

// Valid only while an Attachment exists for this control record: its constructor sets the engine
// pointer and its destructor clears it.
SearchState &state(MatchControl *ctl) { return *static_cast<SearchState *>(ctl->ext->engine); }

// Search states are reused: a search allocates nothing once its sizes have been seen. A script
// run for a match may start another search, so each search takes a state of its own.
class StatePool {
  public:
    std::unique_ptr<SearchState> take() {
        if (free_.empty()) return std::make_unique<SearchState>();
        std::unique_ptr<SearchState> s = std::move(free_.back());
        free_.pop_back();
        // Only the duplicate index needs clearing. The sphere records, label list and queue keep
        // their memory and are overwritten before they are read.
        s->seen.clear();
        return s;
    }
    void give(std::unique_ptr<SearchState> s) {
        // At most eight idle states are kept per thread; a further one is freed when the pointer
        // goes out of scope.
        if (free_.size() < 8) free_.push_back(std::move(s));
    }

  private:
    std::vector<std::unique_ptr<SearchState>> free_;
};
// One pool per thread, so taking and giving back need no lock.
thread_local StatePool pool;

struct PooledState {
    std::unique_ptr<SearchState> s = pool.take();
    ~PooledState() { pool.give(std::move(s)); }
};

// The search state and the extension record of one search (the caller's, or one of its own),
// attached to the control record while the search runs.
struct Attachment {
    PooledState pooled;
    SSExtension local{};
    SSExtension *ext;
    // Uses the caller's extension record if there is one, otherwise the local one. The matching
    // code reaches the state through ctl->ext, so this must be built before the first atom is
    // matched.
    Attachment(MatchControl *ctl, SSExtension *given) : ext(given ? given : &local) {
        ext->engine = pooled.s.get();
        ctl->ext = ext;
    }
    // A copy would hand the same engine to two owners, and ext may point to the local member of
    // the object copied from.
    Attachment(const Attachment &) = delete;
    ~Attachment() {
        // The search is ended while the engine pointer is still set. The pooled state goes back
        // after this body, when the members are destroyed.
        ssEndSearch(ext);
        ext->engine = nullptr;
    }
    SearchState &state() { return *pooled.s; }
};

// A scratch bit of the list, reserved without touching the objects (the caller sets it up).
int takeBit(ControlP ctl) {
    // Takes the lowest free bit and returns -1 when all 32 are in use. Objects may still carry an
    // old value in that bit, and the caller has to release the slot.
    for (int b = 0; b < 32; ++b) {
        const unsigned long m = 1ul << b;
        if (ctl->bitsused & m) continue;
        ctl->bitsused |= m;
        return b;
    }
    return -1;
}

// Returns the current record (which = 0) or the last registered one (which = 1) of a depth. Depth
// 3 uses entries 6 and 7, so at least 8 must exist. Callers further up hold references while
// deeper levels are added.
SphereMapping &level(MatchControl *ctl, int depth, int which) {
    std::deque<SphereMapping> &lv = state(ctl).levels;
    const size_t need = static_cast<size_t>(depth) * 2 + 2;
    while (lv.size() < need) lv.emplace_back();
    return lv[static_cast<size_t>(depth) * 2 + which];
}

// Returns a reference, unlike the reader in the criteria code, because highlighting writes flag
// bits through it.
inline int32_t &I(const void *o, const PropAccess &pac) { return ((ChemobjP)o)->pval[pac.slot].l; }
inline bool bit(const void *o, int b) { return (((ChemobjP)o)->bits >> b) & 1u; }
inline void setTag(void *o, int b) { ((ChemobjP)o)->bits |= 1u << b; }
inline void clearTag(void *o, int b) { ((ChemobjP)o)->bits &= ~(1u << b); }
// Meaningful only for a mapped query atom; TSunregisterAtomMatch sets the field back to null.
inline AtomP partner(AtomP q) { return q->scratch.ap; }

// The scratch field of a target atom or bond: the fragment bits, and the mark of the search that
// last set them (twice, in words no other use of this search writes). A field without the
// current mark is taken as cleared, so a search touches only the objects it reaches.
struct TargetScratch {
    uint32_t frag;
    uint32_t mark;
    int32_t level;   // the SMARTS evaluation's atom numbers
    uint32_t mark2;
};
static_assert(sizeof(TargetScratch) <= sizeof(PropValue), "scratch field too small");

// Gives the fragment bits of a target atom or bond, zeroing them on first contact in this search.
// Go through this function and not the raw field, or bits left by an earlier search would count as
// mapped.
inline uint32_t &fragbits(const MatchControl *ctl, void *o) {
    TargetScratch &s = *reinterpret_cast<TargetScratch *>(&((ChemobjP)o)->scratch);
    // The second word holds the complement of the mark, so leftover data must agree in two
    // different words before it is taken for current bits.
    if (s.mark != ctl->stamp || s.mark2 != ~ctl->stamp) {
        s.frag = 0;
        s.mark = ctl->stamp;
        s.mark2 = ~ctl->stamp;
    }
    return s.frag;
}

// A mark no pointer, small integer or -1 left in a scratch field can equal.
uint32_t nextStamp() {
    static thread_local uint32_t serial = 0;
    // The serial has 30 bits, so marks run from 0x80000000 to 0xbfffffff. The top bit sets them
    // apart from small integers, and the clear bit 30 from -1, which is 0xffffffff.
    serial = (serial + 1) & 0x3fffffffu;
    return 0x80000000u | serial;
}
// Fragments count from 1: fragment 1 has mask 0x1 and fragment 3 has 0x4. The & 31 keeps the shift
// within the word.
inline uint32_t fragmask(int fragment) { return 1u << ((unsigned)(fragment - 1) & 31u); }

long label(const MatchControl *ctl, AtomP a, bool query) {
    const PropAccess &pac = query ? ctl->q_label : ctl->t_label;
    return pac.slot >= 0 ? I(a, pac) : 0;
}

bool allMapped(const MatchControl *ctl) { return ctl->nmapped >= ctl->nitems; }

// The first query atom in list order that belongs to the item and is not mapped.
AtomP firstUnmapped(MatchControl *ctl) {
    // Used when the bonds around the mapped atoms are exhausted: an atom found here begins the
    // next, unconnected fragment of the query.
    for (ChemobjP o = ctl->qens->a.first; o; o = o->next)
        if (bit(o, ctl->q_itembit) && !bit(o, ctl->q_mappedbit)) return (AtomP)o;
    return nullptr;
}

bool normalBond(const MatchControl *ctl, BondP b, bool query) {
    return I(b, query ? ctl->q_btype : ctl->t_btype) == BTYPE_NORMAL;
}

}  // namespace kvor::ss

using namespace kvor::ss;

extern "C" {

// Starts with the lowest assignment, query position i on candidate i. This needs n <= m, which
// TSmatchSphere checks before calling.
void TSinitMapping(SphereMapping *mp) {
    for (int i = 0; i < SS_SPHERE_MAX; ++i) mp->used[i] = 0;
    for (int i = 0; i < mp->n; ++i) {
        mp->assign[i] = i;
        mp->used[i] = 1;
    }
    mp->generated = 0;
    mp->registered = 0;
}

// Steps to the next one-to-one assignment in ascending order and returns 0 after the last. For n =
// 2 and m = 3 the sequence is 01, 02, 10, 12, 20, 21.
int TSgenerateNextMapping(SphereMapping *mp) {
    const int n = mp->n, m = mp->m;
    for (int i = n - 1; i >= 0; --i) {
        // The candidate is freed before a successor is sought. If there is none it stays free, so
        // positions further left can take it: from 02, position 1 gives up 2, position 0 moves to
        // 1, and position 1 restarts at 0.
        mp->used[mp->assign[i]] = 0;
        int next = mp->assign[i] + 1;
        while (next < m && mp->used[next]) ++next;
        if (next >= m) continue;
        mp->assign[i] = next;
        mp->used[next] = 1;
        // every later position takes the lowest free candidates
        int c = 0;
        // c is not reset between positions, since the candidates below it are in use. A free one
        // exists because n does not exceed m.
        for (int k = i + 1; k < n; ++k) {
            while (mp->used[c]) ++c;
            mp->assign[k] = c;
            mp->used[c] = 1;
        }
        ++mp->generated;
        return 1;
    }
    return 0;
}

// Returns 1 if the assignment can be skipped: it differs from the last registered one only at
// query hydrogens. For three hydrogens on three candidates, the first of six assignments is
// registered and the other five are skipped.
int TSaccelerateHydrogenMappings(SphereMapping *mp, SphereMapping *prev, MatchControl *ctl) {
    // MATCH_ALL is left out because there each permutation of hydrogens counts as a match of its
    // own.
    if (ctl->mode != MATCH_FIRST && ctl->mode != MATCH_HDISTINCT && ctl->mode != MATCH_TDISTINCT) return 0;
    // prev holds data of this sphere only after an assignment has been registered; before that it
    // may be left from another sphere or an earlier search.
    if (mp->generated < 1 || !mp->registered) return 0;
    for (int i = 0; i < mp->n; ++i) {
        if (mp->assign[i] == prev->assign[i]) continue;
        if (I(mp->qatoms[i], ctl->q_element) != 1) return 0;
    }
    return 1;
}

// Records a pair on both sides: the query atom points to its partner, and the target atom carries
// the fragment's bit. It must be undone by TSunregisterAtomMatch with the same fragment, or
// nmapped and the bits drift apart.
void TSregisterAtomMatch(AtomP tatom, AtomP qatom, MatchControl *ctl, int fragment) {
    setTag(tatom, ctl->t_mappedbit);
    setTag(qatom, ctl->q_mappedbit);
    qatom->scratch.ap = tatom;
    fragbits(ctl, tatom) |= fragmask(fragment);
    ++ctl->nmapped;
}

void TSunregisterAtomMatch(AtomP tatom, AtomP qatom, MatchControl *ctl, int fragment) {
    fragbits(ctl, tatom) &= ~fragmask(fragment);
    // the target atom stays mapped while another fragment holds it (overlap)
    if (!fragbits(ctl, tatom)) clearTag(tatom, ctl->t_mappedbit);
    clearTag(qatom, ctl->q_mappedbit);
    qatom->scratch.ap = nullptr;
    --ctl->nmapped;
}

// Bonds do not count towards nmapped. The bit on the target bond keeps it from being offered again
// as a candidate within the same fragment.
void TSregisterBondMatch(BondP tbond, BondP qbond, MatchControl *ctl, int fragment) {
    setTag(qbond, ctl->q_mappedbondbit);
    qbond->scratch.bp = tbond;
    fragbits(ctl, tbond) |= fragmask(fragment);
}

void TSunregisterBondMatch(BondP tbond, BondP qbond, MatchControl *ctl, int fragment) {
    clearTag(qbond, ctl->q_mappedbondbit);
    qbond->scratch.bp = nullptr;
    fragbits(ctl, tbond) &= ~fragmask(fragment);
}

int TScheckBondAbsence(MatchControl *ctl) {
    // The list of forbidden bonds is linked through scratch.bp, the field that holds the partner
    // of a mapped bond. The two uses do not collide because the sphere search maps only query
    // bonds of normal type.
    for (BondP b = ctl->searchnot; b; b = b->scratch.bp) {
        if (!bit(b, ctl->q_itembondbit) || b->nbatoms < 2) continue;
        AtomP a1 = b->atoms[0], a2 = b->atoms[1];
        // The bond can be judged only when both ends have partners. One with an unmapped end is
        // passed over, and a later call sees it once that atom is mapped.
        if (!bit(a1, ctl->q_mappedbit) || !bit(a2, ctl->q_mappedbit)) continue;
        if (TSfindBond(partner(a1), partner(a2), &ctl->t_btype, BTYPE_NORMAL)) return 0;
    }
    return 1;
}

void TSprintMatch(MatchControl *ctl, int readpos, int writepos) {
    printf("Match is SS->ST:\n");
    for (ChemobjP o = ctl->qens->a.first; o; o = o->next)
        if (bit(o, ctl->q_mappedbit))
            printf("%3d -> %3d\n", (int)label(ctl, (AtomP)o, true), (int)label(ctl, partner((AtomP)o), false));
    printf("read ptr %d, write ptr %d\n", readpos, writepos);
    for (int i = 0; i < writepos; ++i)
        printf("%d%s ", (int)label(ctl, ctl->queue[i], true), i == readpos ? "R" : "");
    printf("\n%d atoms of %d matched ------\n", ctl->nmapped, ctl->nitems);
}

// Compares instead of subtracting, since a difference of two longs can overflow and would not fit
// the int result.
int TSqsortCompareLong(const void *a, const void *b) {
    const long x = *(const long *)a, y = *(const long *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Molecule numbers start at 1 and list positions at 0, hence the - 1. An atom whose molecule is
// not found gives 0.
long TSatomMolSize(MatchControl *ctl, AtomP qatom) {
    const long mol = I(qatom, ctl->q_molnumber);
    ChemobjP m = TSfindListObject(&ctl->qens->m, mol - 1);
    return m ? I(m, ctl->q_natoms) : 0;
}

// Decides whether a complete mapping counts: allene stereo, then the script command, then the
// duplicate filter. Returns 1 if it was counted and 0 if not, in which case the search backtracks
// and goes on.
int TSprocessFullMatch(MatchControl *ctl) {
    if (tracing(TRACE_SS)) TStrace(TRACE_SS, "full match, return flag is %d", 0);
    if (!TScheckAllenicSystems(ctl)) return 0;
    if (ctl->command) {
        // The argument lists pairs of query and target labels. With atoms 1 and 2 mapped to 5 and
        // 6 it is the target's handle followed by {{1 5} {2 6}}.
        std::string text = std::string(ctl->tens->handle) + " {";
        bool first = true;
        for (ChemobjP o = ctl->qens->a.first; o; o = o->next) {
            if (!bit(o, ctl->q_mappedbit)) continue;
            if (!first) text += ' ';
            first = false;
            text += '{' + std::to_string(label(ctl, (AtomP)o, true)) + ' ' +
                    std::to_string(label(ctl, partner((AtomP)o), false)) + '}';
        }
        text += '}';
        // A false result drops the match before it is counted or stored. The command runs ahead of
        // the duplicate filter, so it can see the same set of target atoms more than once.
        if (!TScallTclCallback(ctl->qens->handle, ctl->command, text.c_str(), 0, 1)) return 0;
    }
    SearchState &st = state(ctl);
    if (ctl->mode != MATCH_FIRST) {
        std::vector<long> &list = st.labels;
        list.clear();
        for (ChemobjP o = ctl->qens->a.first; o; o = o->next) {
            if (!bit(o, ctl->q_mappedbit)) continue;
            AtomP t = partner((AtomP)o);
            // Atoms left out here do not take part in the comparison, so matches that differ only
            // in hydrogens, or in atoms of terminal distance 0, fall together as one.
            if (ctl->mode == MATCH_HDISTINCT && I(t, ctl->t_element) == 1) continue;
            if (ctl->mode == MATCH_TDISTINCT && I(t, ctl->t_termdist) == 0) continue;
            list.push_back(label(ctl, t, false));
        }
        // Sorting makes the key independent of which query atom took which target atom. Mappings
        // onto 5, 6 and onto 6, 5 are one match in the distinct modes and two under MATCH_ALL,
        // which keeps the query order.
        if (ctl->mode != MATCH_ALL && list.size() > 1)
            qsort(list.data(), list.size(), sizeof(long), TSqsortCompareLong);
        std::string key(reinterpret_cast<const char *>(list.data()), list.size() * sizeof(long));
        if (!st.seen.insert(key).second) return 0;
    }
    ++ctl->count;
    if (ctl->count == 1) {
        // highlighting marks the first counted match
        if (ctl->flags & SS_BONDHIGHLIGHT) {
            PropAccess fl;
            if (TSneed((PropCode)B_FLAGS, ctl->tens, PCF_NOFUNCDEFAULT, ctl->errf, &fl)) {
                if (ctl->flags & SS_CLEARBONDHIGHLIGHT)
                    for (ChemobjP o = ctl->tens->b.first; o; o = o->next) I(o, fl) &= ~(int32_t)SS_BFLAG_HIGHLIGHT;
                for (ChemobjP o = ctl->qens->b.first; o; o = o->next)
                    if (bit(o, ctl->q_mappedbondbit) && o->scratch.bp) I(o->scratch.bp, fl) |= (int32_t)SS_BFLAG_HIGHLIGHT;
            }
        }
        if (ctl->flags & SS_ATOMHIGHLIGHT) {
            PropAccess fl;
            if (TSneed((PropCode)A_FLAGS, ctl->tens, PCF_NOFUNCDEFAULT, ctl->errf, &fl)) {
                if (ctl->flags & SS_CLEARATOMHIGHLIGHT)
                    for (ChemobjP o = ctl->tens->a.first; o; o = o->next) I(o, fl) &= ~(int32_t)SS_AFLAG_HIGHLIGHT;
                for (ChemobjP o = ctl->qens->a.first; o; o = o->next)
                    if (bit(o, ctl->q_mappedbit)) I(partner((AtomP)o), fl) |= (int32_t)SS_AFLAG_HIGHLIGHT;
            }
        }
    }
    if (ctl->mode != MATCH_FIRST) {
        // the stored copy in the control record (count first, then the labels)
        if (ctl->nstored >= ctl->stored_alloc) {
            // Capacity goes 10, 20, 40 and so on. If memory runs out the old array stays valid,
            // and the match is still counted but not stored.
            const long cap = ctl->stored_alloc ? ctl->stored_alloc * 2 : 10;
            long **grown = (long **)realloc(ctl->stored, (size_t)cap * sizeof(long *));
            if (grown) {
                ctl->stored = grown;
                ctl->stored_alloc = cap;
            }
        }
        if (ctl->nstored < ctl->stored_alloc) {
            // The copy belongs to the control record and is freed by Bits when the search ends.
            long *copy = (long *)malloc((st.labels.size() + 1) * sizeof(long));
            if (copy) {
                copy[0] = (long)st.labels.size();
                std::copy(st.labels.begin(), st.labels.end(), copy + 1);
                ctl->stored[ctl->nstored++] = copy;
            }
        }
    }
    // Called after counting and storing, so the callback sees the new match in the control record.
    if (ctl->callback) ctl->callback(ctl->cbdata);
    return 1;
}

// Maps either a start atom (tatom null) or the neighbours of a mapped pair, then recurses. The
// queue between readpos and writepos holds mapped atoms still to be expanded. A positive result
// means a match, 0 none, and -1 that nothing is left to expand or that the search was interrupted;
// the caller tells these two apart by ctl->interrupted.
int TSmatchSphere(AtomP tatom, AtomP qatom, MatchControl *ctl, int fragment, int remaining, int readpos,
                  int writepos) {
    if (ctl->count >= ctl->limit) return 0;
    if (tracing(TRACE_SS)) TSprintMatch(ctl, readpos, writepos);
    if (globcontrol.interrupted) {
        ctl->interrupted = 1;
        return -1;
    }
    const bool overlap = ctl->flags & SS_OVERLAP;
    const bool first = ctl->mode == MATCH_FIRST;

    if (!tatom) {
        // start branch: every target atom is tried as the partner of qatom
        for (ChemobjP o = ctl->tens->a.first; o; o = o->next) {
            AtomP t = (AtomP)o;
            // The anchor binds only the first atom mapped in the whole search; later fragments may
            // start anywhere.
            if (ctl->nmapped == 0 && ctl->anchor && t != ctl->anchor) continue;
            // Without overlap a target atom used by an earlier fragment is not available as a
            // start.
            if (!overlap && fragbits(ctl, t)) continue;
            if ((!ctl->t_allitems && !bit(t, ctl->t_itembit)) || !TSatomMatch(t, qatom, ctl)) continue;
            TSregisterAtomMatch(t, qatom, ctl, fragment);
            if (tracing(TRACE_SS))
                TStrace(TRACE_SS, "Successful start atom match SS %ld -> ST %ld", label(ctl, qatom, true),
                        label(ctl, t, false));
            // Stays -1 for a start atom without bonds, which sends it straight to the test for a
            // complete fragment below.
            int res = -1;
            if (qatom->nabonds > 0) {
                if (tracing(TRACE_SS))
                    TStrace(TRACE_SS, "recursing around start pair with SS %ld ST %ld", label(ctl, qatom, true),
                            label(ctl, t, false));
                res = TSmatchSphere(t, qatom, ctl, fragment, (int)TSatomMolSize(ctl, qatom) - 1, readpos, writepos);
            }
            if (ctl->interrupted) {
                TSunregisterAtomMatch(t, qatom, ctl, fragment);
                return -1;
            }
            // nothing to expand around the start atom: its fragment is complete
            if (res == -1) {
                if (allMapped(ctl)) {
                    // fragments of single atoms reach the full match here: absent bonds are checked too
                    res = TScheckBondAbsence(ctl) ? TSprocessFullMatch(ctl) : 0;
                } else if (AtomP next = firstUnmapped(ctl)) {
                    if (tracing(TRACE_SS))
                        TStrace(TRACE_SS, "new start atom next fragment is %ld", label(ctl, next, true));
                    // Each fragment gets its own number, so its bits can be removed on
                    // backtracking without disturbing those of the fragments before it.
                    res = TSmatchSphere(nullptr, next, ctl, fragment + 1, 0, readpos, writepos);
                    if (ctl->interrupted) {
                        TSunregisterAtomMatch(t, qatom, ctl, fragment);
                        return -1;
                    }
                    // Returns without unregistering: in mode first the mapping has to survive in
                    // the query's scratch fields for the caller to read.
                    if (res > 0 && first && ctl->count > 0) return 1;
                }
            }
            if (res > 0 && allMapped(ctl) && first && ctl->count > 0) return 1;
            TSunregisterAtomMatch(t, qatom, ctl, fragment);
        }
        return (int)std::min<long>(ctl->count, 0x7fffffff);
    }

    // sphere branch around the pair (tatom, qatom)
    const int depth = ++ctl->depth;
    struct Depth {
        MatchControl *c;
        ~Depth() { --c->depth; }
    } depthguard{ctl};
    SphereMapping &mp = level(ctl, depth, 0);
    SphereMapping &prev = level(ctl, depth, 1);
    mp.n = 0;
    for (int k = 0; k < qatom->nabonds && mp.n < SS_SPHERE_MAX; ++k) {
        BondP b = qatom->bonds[k];
        // Takes the query bonds still to be mapped. Bonds that must be absent are not normal ones
        // and are left to TScheckBondAbsence.
        if (!bit(b, ctl->q_itembondbit) || bit(b, ctl->q_mappedbondbit) || !normalBond(ctl, b, true)) continue;
        AtomP other = TSfindOtherBondAtom(b, qatom);
        if (!other) continue;
        mp.qbonds[mp.n] = b;
        mp.qatoms[mp.n] = other;
        // A neighbour that is already mapped closes a ring: its bond still needs a partner, but
        // the atom must keep the one it has.
        mp.closure[mp.n] = bit(other, ctl->q_mappedbit);
        ++mp.n;
    }
    if (mp.n == 0) {
        // Nothing new surrounds this atom, so the next queued one is expanded in its place. An
        // empty queue gives -1, which tells the caller that the fragment is complete.
        if (readpos >= writepos) return -1;
        AtomP next = ctl->queue[readpos];
        if (tracing(TRACE_SS))
            TStrace(TRACE_SS, "Continue with expansion around SS atom %ld ST atom %ld pos %d", label(ctl, next, true),
                    label(ctl, partner(next), false), readpos);
        return TSmatchSphere(partner(next), next, ctl, fragment, remaining, readpos + 1, writepos);
    }
    const uint32_t fm = fragmask(fragment);
    mp.m = 0;
    for (int k = 0; k < tatom->nabonds && mp.m < SS_SPHERE_MAX; ++k) {
        BondP b = tatom->bonds[k];
        AtomP other = TSfindOtherBondAtom(b, tatom);
        if (!other) continue;
        const uint32_t of = fragbits(ctl, other);
        // Atoms held by other fragments are barred unless overlap is allowed; atoms of this
        // fragment stay in, because a ring closure needs them as candidates.
        if (!overlap && (of & ~fm)) continue;
        // a bond mapped in this fragment joins two atoms mapped in it: only then is it looked at
        if ((of & fm) && (fragbits(ctl, b) & fm)) continue;
        // For a whole target ensemble the item bits are not set on the bonds, so membership is
        // worked out from the bond type with the same mask that TScountItemBonds is given.
        const bool item = ctl->t_allitems ? ((unsigned)I(b, ctl->t_btype) & (BTYPE_NORMAL | BTYPE_SEARCHNOT)) != 0
                                          : bit(b, ctl->t_itembondbit);
        if (!item) continue;
        if (ctl->exclbit >= 0 && bit(other, ctl->exclbit)) continue;
        mp.tbonds[mp.m] = b;
        mp.tatoms[mp.m] = other;
        ++mp.m;
    }
    // With fewer candidates than query neighbours no one-to-one assignment exists: three query
    // neighbours cannot be placed on two target atoms.
    if (mp.m < mp.n) return 0;

    const bool stereo = ctl->flags & SS_STEREO;
    const bool accel = first || ctl->mode == MATCH_HDISTINCT || ctl->mode == MATCH_TDISTINCT;
    int result = 0;
    TSinitMapping(&mp);
    for (bool more = true; more; ) {
        const bool skip = TSaccelerateHydrogenMappings(&mp, &prev, ctl);
        bool ok = !skip;
        for (int i = 0; ok && i < mp.n; ++i) {
            const int j = mp.assign[i];
            AtomP ta = mp.tatoms[j];
            AtomP qa = mp.qatoms[i];
            // A new query atom needs a target atom free in this fragment, and without overlap free
            // in the others too. Closures are exempt, as their partner is mapped by definition.
            if (!mp.closure[i] && fragbits(ctl, ta) && (!overlap || (fragbits(ctl, ta) & fm))) ok = false;
            else if (!TSbondMatch(mp.tbonds[j], mp.qbonds[i], ctl)) ok = false;
            else if (mp.closure[i]) ok = partner(qa) == ta;
            else ok = TSatomMatch(ta, qa, ctl);
        }
        if (ok) {
            if (tracing(TRACE_SS))
                TStrace(TRACE_SS, "sphere match around ss atom %ld sphere size %d tentatively ok", label(ctl, qatom, true),
                        mp.n);
            // The stereo checks run before the sphere is registered. They read the new ligands
            // from mp and the earlier ones from the mapped bits, so registering first would enter
            // the new atoms twice.
            if (stereo && ctl->q_has_blabstereo) {
                for (int k = 0; ok && k < qatom->nabonds; ++k) {
                    BondP b = qatom->bonds[k];
                    if (I(b, ctl->q_blabstereo) == 0) continue;
                    AtomP p = TSfindOtherBondAtom(b, qatom);
                    if (p && bit(p, ctl->q_mappedbit) && !TSmatchStereoBond(ctl, &mp, qatom, p, tatom, partner(p)))
                        ok = false;
                }
                if (ok && tracing(TRACE_SS)) TStrace(TRACE_SS, "bond stereo match for sphere ok");
            }
            if (ok && stereo && ctl->q_has_labstereo && !TSmatchStereoAtom(ctl, &mp, tatom, qatom)) ok = false;
        }
        if (ok) {
            // The counters are copies, so the next assignment starts again from the values this
            // call was given, and no queue entry has to be taken back.
            int newremaining = remaining, newwrite = writepos;
            for (int i = 0; i < mp.n; ++i) {
                const int j = mp.assign[i];
                TSregisterBondMatch(mp.tbonds[j], mp.qbonds[i], ctl, fragment);
                if (!mp.closure[i]) {
                    TSregisterAtomMatch(mp.tatoms[j], mp.qatoms[i], ctl, fragment);
                    --newremaining;
                }
            }
            if (tracing(TRACE_SS)) {
                TStrace(TRACE_SS, "register sphere match, sphere item count %d", mp.n);
                for (int i = 0; i < mp.n; ++i)
                    printf("New match SS %ld -> ST %ld (closure %d)\n", label(ctl, mp.qatoms[i], true),
                           label(ctl, mp.tatoms[mp.assign[i]], false), mp.closure[i]);
            }
            // Stays set for the rest of this sphere, which allows later assignments to be skipped
            // as mere hydrogen permutations.
            mp.registered = 1;
            // hydrogen permutations are judged against the last assignment that was registered
            if (accel) {
                prev.n = mp.n;
                std::copy(mp.assign, mp.assign + mp.n, prev.assign);
            }
            for (int i = 0; i < mp.n; ++i) {
                // Closures are already queued or expanded, and an atom with a single bond has
                // nothing beyond the one just mapped. The last test keeps the writes within the
                // queue.
                if (mp.closure[i] || mp.qatoms[i]->nabonds < 2 || newwrite >= ctl->nitems) continue;
                ctl->queue[newwrite] = mp.qatoms[i];
                if (tracing(TRACE_SS))
                    TStrace(TRACE_SS, "register sphere pair SS %ld ST %ld for expansion pos %d",
                            label(ctl, mp.qatoms[i], true), label(ctl, mp.tatoms[mp.assign[i]], false), newwrite);
                ++newwrite;
            }
            int r = 1;
            const bool expanded = readpos < newwrite;
            if (expanded) {
                // The oldest entry is expanded first, so the mapping grows breadth first around
                // the start atom.
                AtomP next = ctl->queue[readpos];
                if (tracing(TRACE_SS))
                    TStrace(TRACE_SS, "Continue with expansion around SS atom %ld ST atom %ld pos %d",
                            label(ctl, next, true), label(ctl, partner(next), false), readpos);
                r = TSmatchSphere(partner(next), next, ctl, fragment, newremaining, readpos + 1, newwrite);
            }
            // Reached when the fragment is complete: nothing was queued, or the deeper call found
            // nothing more to expand. Forbidden bonds are tested before the match is reported or
            // another fragment is begun.
            if (!ctl->interrupted && (!expanded || r == -1) && TScheckBondAbsence(ctl)) {
                if (tracing(TRACE_SS))
                    TStrace(TRACE_SS, "recursive sphere match around SS %ld ST %ld for all sphere atoms ok",
                            label(ctl, qatom, true), label(ctl, tatom, false));
                r = 1;
                if (allMapped(ctl)) {
                    if (tracing(TRACE_SS)) TStrace(TRACE_SS, "full match achieved");
                    r = TSprocessFullMatch(ctl);
                } else if (AtomP next = firstUnmapped(ctl)) {
                    // the queue is exhausted: the fragment is complete
                    if (tracing(TRACE_SS)) TStrace(TRACE_SS, "continuing with next fragment %d", fragment + 1);
                    // The next fragment tries its start atoms inside this call, so the present
                    // mapping stays registered while they run. Their matches add up in ctl->count,
                    // which is why the result itself is not used.
                    TSmatchSphere(nullptr, next, ctl, fragment + 1, 0, readpos, writepos);
                    if (first && ctl->count > 0) return 1;
                    r = 0;
                }
            }
            result = r;
            if (ctl->interrupted) result = -1;
            if ((first && ctl->count > 0) || ctl->interrupted) {
                // After an interruption the sphere is unregistered. After a first match it is left
                // in place, as the mapping is the answer.
                if (ctl->interrupted) {
                    for (int i = 0; i < mp.n; ++i) {
                        const int j = mp.assign[i];
                        TSunregisterBondMatch(mp.tbonds[j], mp.qbonds[i], ctl, fragment);
                        if (!mp.closure[i]) TSunregisterAtomMatch(mp.tatoms[j], mp.qatoms[i], ctl, fragment);
                    }
                }
                break;
            }
            if (tracing(TRACE_SS)) TStrace(TRACE_SS, "unregistering");
            // Undoes what was registered for this assignment. Closure atoms are passed over
            // because an earlier sphere registered them and still needs them.
            for (int i = 0; i < mp.n; ++i) {
                const int j = mp.assign[i];
                TSunregisterBondMatch(mp.tbonds[j], mp.qbonds[i], ctl, fragment);
                if (!mp.closure[i]) TSunregisterAtomMatch(mp.tatoms[j], mp.qatoms[i], ctl, fragment);
            }
        }
        more = TSgenerateNextMapping(&mp);
        // a sphere of many equal candidates has a great many assignments
        if ((mp.generated & 1023) == 0 && globcontrol.interrupted) {
            ctl->interrupted = 1;
            return -1;
        }
    }
    if (tracing(TRACE_SS)) TStrace(TRACE_SS, "returning, mappings exhausted around SS atom %ld", label(ctl, qatom, true));
    return result;
}

// Gives the number of atoms an item covers, or -1 for an item that does not stand for a set of
// atoms. runSearch compares these counts before it reserves anything.
long TSitemAtomCount(ChemobjP item) {
    if (!item || !item->control || !item->control->typeinfo) return -1;
    switch (item->control->typeinfo->ltype) {
        case LIST_ENS: return (long)((EnsP)item)->a.n;
        case LIST_MOLS: {
            EnsP ep = kvor::chem::owner_ens(item);
            PropAccess pac;
            if (!ep || !TSneed((PropCode)M_NATOMS, ep, 0, nullptr, &pac)) return -1;
            return I(item, pac);
        }
        case LIST_ATOMS: return 1;
        case LIST_BONDS: return ((BondP)item)->nbatoms;
        default:
            if (item->control->typeinfo->stores_atoms && item->control->typeinfo->ltype != LIST_SPHERE)
                return ((AtomSetP)item)->natoms;
            return -1;
    }
}

// Reserves an atom bit, sets it on the item's atoms and returns its number, or -1 with a count of
// 0. The caller owns the bit and has to release it.
int TSmarkItemAtoms(ChemobjP item, long *count) {
    if (count) *count = 0;
    if (!item || !item->control || !item->control->typeinfo) return -1;
    EnsP ep = kvor::chem::owner_ens(item);
    if (!ep) return -1;
    const int ltype = item->control->typeinfo->ltype;
    if (ltype == LIST_ENS) {
        const int b = TSreserveBitSlot(&ep->a, 1);
        if (b >= 0 && count) *count = (long)ep->a.n;
        return b;
    }
    PropAccess mpac;
    // The property is obtained before the bit is reserved, so a failure here leaves no bit behind.
    if (ltype == LIST_MOLS && !TSneed((PropCode)A_MOL_NUMBER, ep, 0, nullptr, &mpac)) return -1;
    const int b = TSreserveBitSlot(&ep->a, 0);
    if (b < 0) return -1;
    long n = 0;
    auto mark = [&](AtomP a) {
        // Testing the bit first counts an atom once even if the item lists it twice, and null
        // entries are passed over.
        if (a && !bit(a, b)) {
            setTag(a, b);
            ++n;
        }
    };
    switch (ltype) {
        case LIST_MOLS: {
            // List positions start at 0 and molecule numbers at 1, so the position is raised by
            // one for the comparison.
            const long pos = TSfindControlObject(&ep->m, item) + 1;
            for (ChemobjP o = ep->a.first; o; o = o->next)
                if (I(o, mpac) == pos) mark((AtomP)o);
            break;
        }
        case LIST_ATOMS: mark((AtomP)item); break;
        case LIST_BONDS:
            for (int k = 0; k < ((BondP)item)->nbatoms; ++k) mark(((BondP)item)->atoms[k]);
            break;
        default:
            if (item->control->typeinfo->stores_atoms && ltype != LIST_SPHERE) {
                AtomSetP as = (AtomSetP)item;
                for (int k = 0; k < as->natoms; ++k) mark(as->atoms[k]);
            }
            break;
    }
    if (count) *count = n;
    return b;
}

int TScountItemBonds(PropAccess *btypeacc, int atombit, unsigned int typemask, int bondbit) {
    if (!btypeacc || !btypeacc->ctl) return 0;
    int n = 0;
    for (ChemobjP o = btypeacc->ctl->first; o; o = o->next) {
        BondP b = (BondP)o;
        // A bond belongs to the item if its type shares a bit with the mask and its atoms all
        // carry atombit; a bond that leads out of the item fails on its outer atom.
        bool all = ((unsigned)I(b, *btypeacc) & typemask) != 0;
        for (int k = 0; all && k < b->nbatoms; ++k) all = bit(b->atoms[k], atombit);
        if (all) {
            setTag(b, bondbit);
            ++n;
        } else {
            // Clearing the bit on the other bonds means the result does not depend on what the bit
            // held before.
            clearTag(b, bondbit);
        }
    }
    return n;
}

// Picks the query atom least likely to be common, so that few target atoms qualify as a start.
// Atoms lacking inbit or carrying outbit are ignored; a negative bit number turns that test off.
AtomP TSfindStrangeAtom(EnsP ep, int inbit, int outbit) {
    PropAccess hc, ty, el, nb;
    if (!TSneedMulti(ep, nullptr, (PropCode)A_HCOUNT, 0, &hc, (PropCode)A_TYPE, 0, &ty, (PropCode)A_ELEMENT, 0, &el,
                     (PropCode)A_NEIGHBORS, 0, &nb, (PropCode)0))
        return nullptr;
    AtomP best = nullptr;
    long bestscore = 0;
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        if ((inbit >= 0 && !bit(o, inbit)) || (outbit >= 0 && bit(o, outbit))) continue;
        long score;
        const int e = I(o, el);
        // Sulfur scores 1600, chlorine 8, a nitrogen with one hydrogen 7 and an oxygen with one
        // hydrogen 4. Hydrogens and atoms that are not of normal type get -1, since they fit too
        // much or say too little.
        if (I(o, ty) != ATYPE_NORMAL || e == 1) score = -1;
        else if (e == 6) score = (long)I(o, hc) * I(o, nb);
        else if (e == 7) score = I(o, hc) + 6;
        else if (e == 8) score = I(o, hc) + 3;
        else if (e == 17) score = 8;
        else score = 100L * e;
        // The test for no best atom yet lets a query made up of atoms scoring -1 still yield a
        // start. On a tie the earlier atom in the list is kept.
        if (!best || score > bestscore) {
            best = (AtomP)o;
            bestscore = score;
        }
    }
    return best;
}

// Walks the query in list order, so each atom must be bonded to the one after it; otherwise the
// match fails. It tries the target neighbours depth first and keeps no record of the pairs.
int TSextendLinearSSMatch(AtomP tatom, AtomP qatom, AtomP tprev, MatchControl *ctl) {
    if (allMapped(ctl)) return 1;
    AtomP qnext = qatom->next ? (AtomP)qatom->next : nullptr;
    if (!qnext) return 0;
    BondP qb = TSfindBond(qatom, qnext, nullptr, 0);
    if (!qb) return 0;
    for (int k = 0; k < tatom->nabonds; ++k) {
        BondP tb = tatom->bonds[k];
        AtomP other = TSfindOtherBondAtom(tb, tatom);
        // Leaving out tprev keeps the walk from stepping straight back along the bond it came by.
        if (!other || other == tprev) continue;
        if (!TSbondMatch(tb, qb, ctl) || !TSatomMatch(other, qnext, ctl)) continue;
        // nmapped is the length of the chain matched so far. It is raised before the recursion,
        // which tests it for completeness, and lowered again if that branch fails.
        ++ctl->nmapped;
        if (TSextendLinearSSMatch(other, qnext, tatom, ctl)) return 1;
        --ctl->nmapped;
        if (globcontrol.interrupted) return 0;
    }
    return 0;
}

}  // extern "C"

namespace kvor::ss {

// ---- Set-up shared by the searches ----

bool needTarget(MatchControl *ctl, bool linear) {
    EnsP ep = ctl->tens;
    ErrorFuncP errf = ctl->errf;
    // These properties are required: if one cannot be had, the search ends without a match. The
    // optional ones further down only set a flag that the criteria test before reading.
    if (!TSneed((PropCode)A_TYPE, ep, 0, errf, &ctl->t_type) || !TSgetLabelPacOfControl(&ep->a, errf, &ctl->t_label) ||
        !TSneedMulti(ep, errf, (PropCode)A_ELEMENT, 0, &ctl->t_element, (PropCode)B_TYPE, 0, &ctl->t_btype,
                     (PropCode)B_ORDER, 0, &ctl->t_border, (PropCode)A_ARORING_COUNT, 0, &ctl->t_aroring,
                     (PropCode)B_ARORING_COUNT, 0, &ctl->t_baroring, (PropCode)A_RING_COUNT, 0, &ctl->t_ring,
                     (PropCode)B_RING_COUNT, 0, &ctl->t_bring, (PropCode)A_NOM_CHARGE, 0, &ctl->t_charge,
                     (PropCode)A_VALENCE, 0, &ctl->t_valence, (PropCode)A_NEIGHBORS, 0, &ctl->t_neighbors, (PropCode)0))
        return false;
    if (ctl->flags & SS_STEREO) {
        // a target without stereo information has descriptors 0
        if (!TSneedMulti(ep, errf, (PropCode)A_LABSTEREO, PCF_ERRORDEFAULT, &ctl->t_labstereo, (PropCode)B_LABSTEREO,
                         PCF_ERRORDEFAULT, &ctl->t_blabstereo, (PropCode)A_ALLENE, 0, &ctl->t_allene, (PropCode)0))
            return false;
    }
    // The terminal distance is read only by the duplicate filter of this one mode, so other
    // searches are spared computing it.
    if (!linear && ctl->mode == MATCH_TDISTINCT && !TSneed((PropCode)A_TERMDIST, ep, 0, errf, &ctl->t_termdist))
        return false;
    ctl->t_has_searchinfo = TSneedValid((PropCode)A_SEARCHINFO, ep, nullptr, &ctl->t_searchinfo);
    if (ctl->flags & SS_ISOTOPE) ctl->t_has_isotope = TSneedValid((PropCode)A_ISOTOPE, ep, nullptr, &ctl->t_isotope);
    return true;
}

bool needQuery(MatchControl *ctl, bool linear) {
    EnsP ep = ctl->qens;
    ErrorFuncP errf = ctl->errf;
    if (!TSneed((PropCode)A_TYPE, ep, 0, errf, &ctl->q_type) || !TSgetLabelPacOfControl(&ep->a, errf, &ctl->q_label) ||
        !TSneedMulti(ep, errf, (PropCode)A_ELEMENT, 0, &ctl->q_element, (PropCode)B_TYPE, 0, &ctl->q_btype,
                     (PropCode)B_ORDER, 0, &ctl->q_border, (PropCode)A_ARORING_COUNT, 0, &ctl->q_aroring,
                     (PropCode)B_ARORING_COUNT, 0, &ctl->q_baroring, (PropCode)A_RING_COUNT, 0, &ctl->q_ring,
                     (PropCode)B_RING_COUNT, 0, &ctl->q_bring, (PropCode)A_NOM_CHARGE, 0, &ctl->q_charge, (PropCode)0))
        return false;
    // Molecule numbers and sizes serve the fragment handling of the sphere search; the linear
    // search has no use for them.
    if (!linear && !TSneedMulti(ep, errf, (PropCode)A_MOL_NUMBER, 0, &ctl->q_molnumber, (PropCode)M_NATOMS, 0,
                                &ctl->q_natoms, (PropCode)0))
        return false;
    if ((ctl->flags & SS_STEREO) && !TSneed((PropCode)A_ALLENE, ep, 0, errf, &ctl->q_allene)) return false;
    return true;
}

// The query's search properties are tested, never computed.
bool testQuerySearchProps(MatchControl *ctl) {
    EnsP ep = ctl->qens;
    ctl->q_has_searchinfo = TSneedValid((PropCode)A_SEARCHINFO, ep, nullptr, &ctl->q_searchinfo);
    ctl->q_has_rsearch = TSneedValid((PropCode)A_RSEARCH, ep, nullptr, &ctl->q_rsearch);
    ctl->q_has_brsearch = TSneedValid((PropCode)B_RSEARCH, ep, nullptr, &ctl->q_brsearch);
    ctl->q_has_bsearch = TSneedValid((PropCode)B_BSEARCH, ep, nullptr, &ctl->q_bsearch);
    ctl->q_has_hsearch = TSneedValid((PropCode)A_HSEARCH, ep, nullptr, &ctl->q_hsearch);
    ctl->q_has_vsearch = TSneedValid((PropCode)A_VSEARCH, ep, nullptr, &ctl->q_vsearch);
    ctl->q_has_lsearch = TSneedValid((PropCode)A_LSEARCH, ep, nullptr, &ctl->q_lsearch);
    if (ctl->flags & SS_STEREO) {
        ctl->q_has_labstereo = TSneedValid((PropCode)A_LABSTEREO, ep, nullptr, &ctl->q_labstereo);
        ctl->q_has_blabstereo = TSneedValid((PropCode)B_LABSTEREO, ep, nullptr, &ctl->q_blabstereo);
    }
    if (ctl->flags & SS_ISOTOPE) ctl->q_has_isotope = TSneedValid((PropCode)A_ISOTOPE, ep, nullptr, &ctl->q_isotope);
    // The target's hydrogen count is fetched only here because TSextendedAtomCheck reads it under
    // the same flag.
    if (ctl->q_has_hsearch && !TSneed((PropCode)A_HCOUNT, ctl->tens, 0, ctl->errf, &ctl->t_hcount)) return false;
    return true;
}

void initControl(MatchControl *ctl, EnsP tens, EnsP qens, int flags, int mode, long limit, ErrorFuncP errf) {
    memset(ctl, 0, sizeof *ctl);
    PropAccess *pacs[] = {&ctl->t_type, &ctl->t_element, &ctl->t_charge, &ctl->t_btype, &ctl->t_border,
                          &ctl->t_aroring, &ctl->t_baroring, &ctl->t_ring, &ctl->t_bring, &ctl->t_searchinfo,
                          &ctl->t_hcount, &ctl->t_valence, &ctl->t_neighbors, &ctl->t_labstereo, &ctl->t_blabstereo,
                          &ctl->t_label, &ctl->t_allene, &ctl->t_termdist, &ctl->t_isotope, &ctl->q_type,
                          &ctl->q_element, &ctl->q_charge, &ctl->q_btype, &ctl->q_border, &ctl->q_aroring,
                          &ctl->q_baroring, &ctl->q_ring, &ctl->q_bring, &ctl->q_rsearch, &ctl->q_brsearch,
                          &ctl->q_bsearch, &ctl->q_searchinfo, &ctl->q_hsearch, &ctl->q_lsearch, &ctl->q_vsearch,
                          &ctl->q_labstereo, &ctl->q_blabstereo, &ctl->q_label, &ctl->q_allene, &ctl->q_molnumber,
                          &ctl->q_natoms, &ctl->q_isotope};
    for (PropAccess *p : pacs) {
        TSinitPac(p, errf);
        // The memset leaves 0, which is a valid slot. Setting -1 marks the property as unresolved
        // for the tests in the label readers and the allene check.
        p->slot = -1;
    }
    ctl->tens = tens;
    ctl->qens = qens;
    ctl->flags = flags;
    ctl->mode = mode;
    ctl->limit = limit;
    ctl->errf = errf;
    // -1 stands for no bit, since 0 is a usable bit number; the same goes for the item and mapped
    // bits below, which Bits releases only if they were reserved.
    ctl->exclbit = -1;
    ctl->stamp = nextStamp();
    ctl->t_itembit = ctl->t_itembondbit = ctl->t_mappedbit = -1;
    ctl->q_itembit = ctl->q_itembondbit = ctl->q_mappedbit = ctl->q_mappedbondbit = -1;
}

// Releases what a search holds, whatever the outcome.
struct Bits {
    MatchControl *ctl;
    ~Bits() {
        if (ctl->t_itembit >= 0) TSreleaseBitSlot(&ctl->tens->a, ctl->t_itembit);
        if (ctl->t_mappedbit >= 0) TSreleaseBitSlot(&ctl->tens->a, ctl->t_mappedbit);
        if (ctl->t_itembondbit >= 0) TSreleaseBitSlot(&ctl->tens->b, ctl->t_itembondbit);
        if (ctl->q_itembit >= 0) TSreleaseBitSlot(&ctl->qens->a, ctl->q_itembit);
        if (ctl->q_mappedbit >= 0) TSreleaseBitSlot(&ctl->qens->a, ctl->q_mappedbit);
        if (ctl->q_itembondbit >= 0) TSreleaseBitSlot(&ctl->qens->b, ctl->q_itembondbit);
        if (ctl->q_mappedbondbit >= 0) TSreleaseBitSlot(&ctl->qens->b, ctl->q_mappedbondbit);
        for (long i = 0; i < ctl->nstored; ++i) free(ctl->stored[i]);
        free(ctl->stored);
        ctl->stored = nullptr;
        ctl->nstored = ctl->stored_alloc = 0;
    }
};

// Checks sizes, reserves bits, fetches properties, prepares the scratch fields and then starts the
// recursion. The order matters: each step relies on the one before, and an early return leaves the
// clean-up to the destructors.
int runSearch(ChemobjP target, ChemobjP query, SSExtension *ext, AtomP anchor, int exclbit, int flags, int mode,
              long limit, int fuzz, ErrorFuncP errf, const char *command, SSMatchCallback callback, void *cbdata) {
    EnsP tens = kvor::chem::owner_ens(target), qens = kvor::chem::owner_ens(query);
    // The two must be different ensembles: the scratch field of an object holds fragment bits on
    // the target side and a partner pointer on the query side, and cannot serve as both.
    if (!tens || !qens || tens == qens) return 0;
    if (mode < MATCH_FIRST || mode > MATCH_TDISTINCT) mode = MATCH_FIRST;
    MatchControl c;
    MatchControl *ctl = &c;
    initControl(ctl, tens, qens, flags, mode, limit, errf);
    ctl->anchor = anchor;
    ctl->exclbit = exclbit;
    ctl->fuzz = fuzz;
    ctl->command = command;
    ctl->callback = callback;
    ctl->cbdata = cbdata;
    if (globcontrol.interrupted) return -1;

    const long tn = TSitemAtomCount(target), qn = TSitemAtomCount(query);
    // An empty query matches at once, before the target's size or the limit is looked at.
    if (qn == 0) return 1;
    if (tn <= 0 || qn < 0) return 0;
    // Without overlap each query atom needs a target atom of its own, so a larger query cannot
    // fit.
    if (qn > tn && !(flags & SS_OVERLAP)) return 0;
    if (qn > SS_MAX_QUERY) return 0;
    if (limit <= 0) return 0;

    if (ext) ext->tatoms_filled = false;
    // Declared ahead of the first reservation, so the early returns below release what has been
    // taken up to then. It also outlives the Attachment, which is destroyed first.
    Bits bits{ctl};
    // A whole target ensemble (the common case) has its bits and scratch fields set up in one
    // pass over its atoms and one over its bonds, below.
    const bool wholeTarget = target->control && target->control->typeinfo &&
                             target->control->typeinfo->ltype == LIST_ENS;
    if (wholeTarget) {
        if ((ctl->t_itembit = takeBit(&tens->a)) < 0) return 0;
    } else if ((ctl->t_itembit = TSmarkItemAtoms(target, nullptr)) < 0) {
        return 0;
    }
    if ((ctl->q_itembit = TSmarkItemAtoms(query, nullptr)) < 0) return 0;
    if ((ctl->t_itembondbit = wholeTarget ? takeBit(&tens->b) : TSreserveBitSlot(&tens->b, 0)) < 0 ||
        (ctl->q_itembondbit = TSreserveBitSlot(&qens->b, 0)) < 0 ||
        (ctl->t_mappedbit = wholeTarget ? takeBit(&tens->a) : TSreserveBitSlot(&tens->a, 0)) < 0 ||
        (ctl->q_mappedbit = TSreserveBitSlot(&qens->a, 0)) < 0 ||
        (ctl->q_mappedbondbit = TSreserveBitSlot(&qens->b, 0)) < 0)
        return 0;
    if (!needTarget(ctl, false) || !needQuery(ctl, false)) return 0;
    // Reached only with overlap. Two query molecules of 3 atoms may share a target of 4, but one
    // molecule of 5 atoms cannot be placed.
    if (qn > tn) {
        for (ChemobjP m = qens->m.first; m; m = m->next)
            if (I(m, ctl->q_natoms) > tn) return 0;
    }
    // The target's atoms and bonds are set up as the search reaches them (see TargetScratch);
    // only a target that is part of its ensemble has its item bits marked on every object.
    ctl->t_allitems = wholeTarget;
    if (!wholeTarget) {
        TSclearScratchFields(&tens->a);
        TSclearScratchFields(&tens->b);
    }
    // The query's scratch fields must be cleared before count_btypes is called, because the list
    // of forbidden bonds is linked through them.
    TSclearScratchFields(&qens->a);
    TSclearScratchFields(&qens->b);
    if (!testQuerySearchProps(ctl)) return 0;
    if (!wholeTarget)
        TScountItemBonds(&ctl->t_btype, ctl->t_itembit, BTYPE_NORMAL | BTYPE_SEARCHNOT, ctl->t_itembondbit);
    TScountItemBonds(&ctl->q_btype, ctl->q_itembit, BTYPE_NORMAL | BTYPE_SEARCHNOT, ctl->q_itembondbit);
    count_btypes(qens, BTYPE_SEARCHNOT, 1, &ctl->searchnot);

    long items = 0;
    for (ChemobjP o = qens->a.first; o; o = o->next) items += bit(o, ctl->q_itembit);
    ctl->nitems = (int)items;
    Attachment att(ctl, ext);
    ext = att.ext;
    SearchState &st = att.state();
    // Sized for the whole query in advance: the pointer taken next would dangle if the vector grew
    // during the search.
    st.queue.assign((size_t)items + 1, nullptr);
    ctl->queue = st.queue.data();
    if (!ssBeginSearch(ctl)) return 0;

    // With an anchor the search starts from the first query atom in the list, as the anchor is the
    // target partner meant for it. Otherwise the rarest atom is chosen to cut down the number of
    // starts.
    AtomP start = anchor ? (AtomP)qens->a.first : TSfindStrangeAtom(qens, ctl->q_itembit, ctl->q_mappedbit);
    if (!start) return 0;
    if (tracing(TRACE_SS)) TStrace(TRACE_SS, "Start SS match with SS atom %ld", label(ctl, start, true));
    int res = TSmatchSphere(nullptr, start, ctl, 1, 0, 0, 0);
    // An interrupted search still reports the matches counted so far, and the extension record is
    // told that the result is incomplete.
    if (ctl->interrupted) {
        ssSetInterrupted(ext);
        return (int)std::min<long>(ctl->count, 0x7fffffff);
    }
    // mode first leaves the mapping in the query's scratch fields, the other modes clear them
    if (mode != MATCH_FIRST || ctl->count == 0) {
        TSclearScratchFields(&qens->a);
        TSclearScratchFields(&qens->b);
    }
    return res < 0 ? (int)std::min<long>(ctl->count, 0x7fffffff) : res;
}

// Matches a query that is one unbranched chain in list order. It reserves no bits and stores no
// mapping, so the answer is just 1 or 0.
int runLinear(EnsP target, EnsP query, SSExtension *ext, int flags, ErrorFuncP errf) {
    if (!target || !query) return 0;
    if (query->a.n == 0) return 1;
    if (query->a.n > target->a.n) return 0;
    MatchControl c;
    MatchControl *ctl = &c;
    initControl(ctl, target, query, flags, MATCH_FIRST, 1, errf);
    if (!needTarget(ctl, true) || !needQuery(ctl, true) || !testQuerySearchProps(ctl)) return 0;
    ctl->nitems = (int)query->a.n;
    Attachment att(ctl, ext);
    if (!ssBeginSearch(ctl)) return 0;
    AtomP q0 = (AtomP)query->a.first;
    for (ChemobjP o = target->a.first; o; o = o->next) {
        if (globcontrol.interrupted) return 0;
        if (!TSatomMatch((AtomP)o, q0, ctl)) continue;
        // Set afresh for each start atom, because the extension compares it with the number of
        // query atoms to see whether the chain is complete.
        ctl->nmapped = 1;
        if (TSextendLinearSSMatch((AtomP)o, q0, nullptr, ctl)) return 1;
    }
    return 0;
}

}  // namespace kvor::ss

extern "C" {

// Passes no extension record, so the Attachment supplies one that lives as long as the search.
int TSmatchSS(ChemobjP target, ChemobjP query, AtomP anchor, int exclbit, int flags, int mode, long limit, int fuzz,
              ErrorFuncP errf, const char *command, SSMatchCallback callback, void *cbdata) {
    return runSearch(target, query, nullptr, anchor, exclbit, flags, mode, limit, fuzz, errf, command, callback,
                     cbdata);
}

int TSmatchLinearSS(EnsP target, EnsP query, int flags, ErrorFuncP errf) {
    return runLinear(target, query, nullptr, flags, errf);
}

}  // extern "C"
