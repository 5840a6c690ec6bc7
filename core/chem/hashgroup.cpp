/* Hash groups (classes of equal hash codes, numbered across the ensemble and per molecule),
 * their populations and counts, the equilibrated charges of charged pi systems, and the atom
 * classification that has no computation. */
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <initializer_list>

#include "chem/chemutil.h"
#include "chem/tshashcode.h"
#include "objects/tsglobal.h"

using namespace kvor_chem;

namespace {

inline int I(ChemobjP cp, const PropAccess &pac) { return cp->pval[pac.slot].l; }
// Puts h into the upper 32 bits and l into the lower ones, so different codes give different keys
// and the tables can compare a code as one integer.
inline uint64_t key(Uint8 v) { return ((uint64_t)v.h << 32) | v.l; }

/* The first of the records kept under each code (open addressing, linear probing); a record
 * links to the next one of its code. Sized once for the objects of one computation. */
class CodeHeads {
  public:
    // The capacity is a power of two, at least 16 and at least 2 * n. With no more than n codes
    // half of the slots stay free, so the probing in head() ends. For n = 10 the capacity doubles
    // from 16 to 32 and mask_ becomes 31.
    explicit CodeHeads(size_t n) {
        size_t cap = 16;
        while (cap < 2 * n) cap <<= 1;
        keys_.resize(cap);
        // A slot is free while its head is negative. The keys need no such mark, because they are
        // compared just where a head is set.
        heads_.assign(cap, -1);
        mask_ = cap - 1;
    }
    /* The head of the code's records, -1 until one is set. */
    int &head(uint64_t k) {
        size_t h = (size_t)((k * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
        while (heads_[h] >= 0 && keys_[h] != k) h = (h + 1) & mask_;
        // The key is stored on every lookup, but a free slot is taken when the caller writes an
        // index of 0 or more through the returned reference. The vectors do not grow after
        // construction, so the reference stays valid while the caller appends its records.
        keys_[h] = k;
        return heads_[h];
    }

  private:
    std::vector<uint64_t> keys_;
    std::vector<int> heads_;
    size_t mask_;
};

/* The hash property under a group property, and whether it is of atoms, bonds or molecules. */
int group_base(int pid) {
    // An id outside this list gives 0, which get_hgroup() reports as an error.
    switch (pid) {
    case A_HGROUP: return A_HASH;
    case A_HGROUPS: return A_HASHS;
    case A_HGROUPX: return A_HASHX;
    case A_HGROUPSX: return A_HASHSX;
    case A_HGROUPZ: return A_HASHZ;
    case B_HGROUP: return B_HASH;
    case B_HGROUPS: return B_HASHS;
    case M_HGROUP: return M_HASH;
    case M_HGROUPS: return M_HASHS;
    case M_HGROUPX: return M_HASHX;
    case M_HGROUPSX: return M_HASHSX;
    case M_HGROUPY: return M_HASHY;
    case M_HGROUPSY: return M_HASHSY;
    case M_HGROUPZ: return M_HASHZ;
    case M_HGROUPS2Y: return M_HASHS2Y;
    default: return 0;
    }
}

// Maps a population property to the hash property whose codes are tallied, or to 0 for an id it
// does not know. permol becomes true for the two M_ properties, which get a vector per molecule
// instead of one for the ensemble.
int pop_base(int pid, bool *permol) {
    *permol = false;
    switch (pid) {
    case E_HGRPOP_A: return A_HASH;
    case E_HGRPOP_AX: return A_HASHX;
    case E_HGRPOP_AS: return A_HASHS;
    case E_HGRPOP_ASX: return A_HASHSX;
    case E_HGRPOP_AZ: return A_HASHZ;
    case E_HGRPOP_B: return B_HASH;
    case E_HGRPOP_BS: return B_HASHS;
    case E_HGRPOP_M: return M_HASH;
    case E_HGRPOP_MX: return M_HASHX;
    case E_HGRPOP_MS: return M_HASHS;
    case E_HGRPOP_MSX: return M_HASHSX;
    case M_HGRPOP_A: *permol = true; return A_HASH;
    case M_HGRPOP_AS: *permol = true; return A_HASHS;
    default: return 0;
    }
}

// Maps a count to a population property and not to a hash property, since get_hcount() reads the
// number of groups from the length of the population vector.
int count_base(int pid) {
    switch (pid) {
    case E_NAHASH: return E_HGRPOP_A;
    case E_NAHASHS: return E_HGRPOP_AS;
    case E_NAHASHX: return E_HGRPOP_AX;
    case E_NAHASHSX: return E_HGRPOP_ASX;
    case E_NBHASH: return E_HGRPOP_B;
    case E_NBHASHS: return E_HGRPOP_BS;
    case E_NMHASH: return E_HGRPOP_M;
    case E_NMHASHS: return E_HGRPOP_MS;
    case E_NMHASHX: return E_HGRPOP_MX;
    case E_NMHASHSX: return E_HGRPOP_MSX;
    default: return 0;
    }
}

}  // namespace

extern "C" {

// Numbers the groups in one pass. e_idx and e_nth are the group and the position in it across the
// ensemble, m_idx and m_nth the same within the molecule, all counted from 1. Atoms with codes X,
// Y, X in molecule 1 and X in molecule 2 get (1,1,1,1), (2,1,2,1), (1,2,1,2) and (1,3,1,1). The
// numbers therefore depend on the order of the object list.
int get_hgroup(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    ErrorFuncP errf = pac->errf;
    const int pid = pid_of(pac);
    const int base = group_base(pid);
    if (!base) return TSerror(errf, 30, "get_hgroup", 1), 0;
    const bool atoms = pid == A_HGROUP || pid == A_HGROUPS || pid == A_HGROUPX || pid == A_HGROUPSX || pid == A_HGROUPZ;
    const bool bonds = pid == B_HGROUP || pid == B_HGROUPS;
    PropAccess hp, mp;
    TSinitPac(&hp, errf);
    TSinitPac(&mp, errf);
    if (!TSneed((PropCode)base, ep, 0, errf, &hp)) return 0;
    if ((atoms || bonds) && !TSneed((PropCode)(atoms ? A_MOL_NUMBER : B_MOL_NUMBER), ep, 0, errf, &mp)) return 0;
    if (!scope_ready(*pac)) return 0;
    TSclearScratchFields(&ep->m);
    // A bond has two codes in adjacent slots and gets a result for each. Both use the same table,
    // so two equal codes on one bond take two positions in the same group.
    const int width = bonds ? 2 : 1;
    struct Rec {
        int mol;
        uint16_t m_idx;
        uint32_t e_count, m_count;
        uint16_t e_idx;
        int next; /* the next record of the same code, -1 at the end */
    };
    // There is one record per distinct pair of code and molecule, so this bounds the records as
    // well as the codes in the table.
    const size_t cap = pac->ctl->n * (size_t)width;
    std::vector<Rec> recs;
    recs.reserve(cap);
    CodeHeads table(cap);
    /* group counters per molecule number (0 for objects without a molecule, and for the
     * molecules themselves, which form one numbering) */
    std::vector<uint32_t> molgroups((size_t)ep->m.n + 2, 0);
    uint32_t egroups = 0;
    for (ChemobjP o = pac->ctl->first; o; o = o->next) {
        if (!in_scope(o, pac)) continue;
        int mol = (atoms || bonds) ? I(o, mp) : 0;
        // A number out of range falls back to 0, which keeps the index into molgroups valid.
        if (mol < 0 || (size_t)mol > ep->m.n) mol = 0;
        for (int w = 0; w < width; ++w) {
            Idx ix{};
            int &head = table.head(key(o->pval[hp.slot + w].h));
            int own = -1, last = -1;
            if (head >= 0) {
                // The head record carries the ensemble index and tally of its code. Records
                // chained behind it for further molecules leave both at 0.
                Rec &first = recs[(size_t)head];
                ix.e_idx = first.e_idx;
                ix.e_nth = (uint16_t)++first.e_count;
                // The results are 16 bits wide; the test comes before ix is stored, so a wrapped
                // position does not reach an object.
                if (first.e_count > 65535) return TSerror(errf, 30, "get_hgroup", 2), 0;
                if (!(atoms || bonds)) own = head;
                else
                    for (int r = head; r >= 0; r = recs[(size_t)r].next) {
                        // After a failed search last is the tail of the chain, where the new
                        // record is linked so that the head remains the first one.
                        last = r;
                        if (recs[(size_t)r].mol == mol) {
                            own = r;
                            break;
                        }
                    }
            }
            if (own >= 0) {
                Rec &r = recs[(size_t)own];
                ix.m_idx = r.m_idx;
                // No overflow test is needed here: the tally within a molecule cannot exceed the
                // ensemble tally of the same code, which has just been checked.
                ix.m_nth = (uint16_t)++r.m_count;
            } else {
                Rec r{mol, 0, 0, 1, 0, -1};
                const uint32_t g = ++molgroups[(size_t)mol];
                if (g > 65535) return TSerror(errf, 30, "get_hgroup", 2), 0;
                r.m_idx = (uint16_t)g;
                ix.m_idx = r.m_idx;
                ix.m_nth = 1;
                if (head < 0) {
                    if (++egroups > 65535) return TSerror(errf, 30, "get_hgroup", 2), 0;
                    r.e_idx = (uint16_t)egroups;
                    r.e_count = 1;
                    ix.e_idx = r.e_idx;
                    ix.e_nth = 1;
                }
                const int id = (int)recs.size();
                recs.push_back(r);
                if (head < 0) head = id;
                else recs[(size_t)last].next = id;
            }
            o->pval[pac->slot + w].ix = ix;
        }
    }
    return 1;
}

// Tallies the objects per code and stores the tallies as integer vectors, in the order in which
// the codes first appear. The objects walked are those of the hash property hp; the vectors go to
// the ensemble or molecule objects of pac.
int get_hgpop(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    ErrorFuncP errf = pac->errf;
    bool permol = false;
    const int base = pop_base(pid_of(pac), &permol);
    if (!base) return TSerror(errf, 30, "get_hgpop", 1), 0;
    PropAccess hp, mp;
    TSinitPac(&hp, errf);
    TSinitPac(&mp, errf);
    if (!TSneed((PropCode)base, ep, 0, errf, &hp)) return 0;
    if (permol && !TSneed(A_MOL_NUMBER, ep, 0, errf, &mp)) return 0;
    // The scope is that of hp, because the loop visits the hashed objects and not the ones that
    // receive the vectors.
    if (!scope_ready(hp)) return 0;
    const int width = hp.ps && hp.ps->pwidth > 1 ? 2 : 1;
    struct Entry {
        Uint8 v;
        int count, mol;
        int next; /* the next entry of the same code, -1 at the end */
    };
    /* entries by (code, molecule); the order of the entries is that of first appearance */
    const size_t cap = hp.ctl->n * (size_t)width;
    std::vector<Entry> entries;
    entries.reserve(cap);
    CodeHeads where(cap);
    const size_t nm = ep->m.n;
    std::vector<int> molcount(nm + 1, 0);
    for (ChemobjP o = hp.ctl->first; o; o = o->next) {
        if (!in_scope(o, &hp)) continue;
        const int mol = permol ? I(o, mp) : 0;
        for (int w = 0; w < width; ++w) {
            const Uint8 v = o->pval[hp.slot + w].h;
            int &head = where.head(key(v));
            int found = -1, last = -1;
            for (int id = head; id >= 0; id = entries[(size_t)id].next) {
                last = id;
                if (entries[(size_t)id].mol == mol) {
                    found = id;
                    break;
                }
            }
            if (found >= 0) {
                ++entries[(size_t)found].count;
                continue;
            }
            const int id = (int)entries.size();
            entries.push_back({v, 1, mol, -1});
            if (head < 0) head = id;
            else entries[(size_t)last].next = id;
            // Counts distinct codes, not objects, to fix the length of the molecule's vector. The
            // fill loop below repeats the range test, so both passes leave out the same entries.
            if (permol && mol >= 1 && (size_t)mol <= nm) ++molcount[(size_t)mol];
        }
    }
    if (!permol) {
        PropValue &pv = pac->ctl->first->pval[pac->slot];
        if (!TSresizePropArray(&pv, (int)entries.size(), P_IVEC, errf)) return 0;
        for (size_t k = 0; k < entries.size(); ++k) pv.iv.elements[k] = entries[k].count;
        return 1;
    }
    // Position k in this list is taken as molecule number k + 1, so the numbers have to follow the
    // list order.
    std::vector<ChemobjP> mols;
    for (ChemobjP m = ep->m.first; m; m = m->next) mols.push_back(m);
    for (size_t k = 0; k < mols.size(); ++k)
        if (!TSresizePropArray(&mols[k]->pval[pac->slot], molcount[k + 1], P_IVEC, errf)) return 0;
    // Holds the next free element per molecule. Entries (X, molecule 1) with count 2, (Y, 1) with
    // 1 and (X, 2) with 1 give the vectors {2, 1} and {1}.
    std::vector<int> fill(mols.size() + 1, 0);
    for (const Entry &e : entries) {
        if (e.mol < 1 || (size_t)e.mol > mols.size()) continue;
        mols[(size_t)e.mol - 1]->pval[pac->slot].iv.elements[fill[(size_t)e.mol]++] = e.count;
    }
    return 1;
}

int get_hcount(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    const int base = count_base(pid_of(pac));
    if (!base) return TSerror(pac->errf, 30, "get_hcount", 1), 0;
    PropAccess vp;
    TSinitPac(&vp, pac->errf);
    if (!TSneed((PropCode)base, ep, 0, pac->errf, &vp)) return 0;
    pac->ctl->first->pval[pac->slot].l = (int32_t)vp.ctl->first->pval[vp.slot].iv.size;
    return 1;
}

// Spreads the nominal charge of a pi system evenly over its atoms. The first pass copies the
// charge of atoms outside pi systems and labels the charged systems from 1 in scratch, the second
// sums charges and atoms per label, the third stores the mean. Three atoms with charges -1, 0 and
// 0 get -1/3 each.
int get_equchrg(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    ErrorFuncP errf = pac->errf;
    PropAccess qp, pp;
    TSinitPac(&qp, errf);
    TSinitPac(&pp, errf);
    if (!TSneedMulti(ep, errf, (PropCode)A_NOM_CHARGE, 0u, &qp, (PropCode)A_PICENTER, 0u, &pp, (PropCode)0)) return 0;
    TSclearScratchFields(&ep->a);
    TreeControl tc{};
    if (!TSsetupTreeControl(&tc, &ep->a, errf, tf_scratch, &pp, nullptr, 0)) return 0;
    int k = 0;
    // The slots in locals: the stores into the values could alias the access records.
    const int slot = pac->slot, slot_q = qp.slot, slot_p = pp.slot;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        if (!(a->ok[slot] & FILTER_STATUS_SCOPE)) continue;
        const PropValue *v = a->pval;
        if (v[slot_p].l == 0) {
            a->pval[slot].d = (double)v[slot_q].l;
        } else if (v[slot_q].l != 0 && a->scratch.l == 0) {
            // A walk starts at a charged atom that has no label yet, so a second charge in a
            // system already walked does not open another number.
            ++k;
            tc.pass_value = pv_null;
            tc.pass_value.l = k;
            tc.level = 0;
            if (!atomtree((AtomP)a, &tc)) {
                // Once the setup has succeeded, each way out releases the tree control, this
                // failing one included.
                TScleanupTreeControl(&tc);
                return 0;
            }
        }
    }
    if (k == 0) {  // no charged pi system: every charge is the atom's own
        TScleanupTreeControl(&tc);
        return 1;
    }
    // Index 0 collects the atoms without a label and is not read back.
    std::vector<long> sums((size_t)k + 1, 0), counts((size_t)k + 1, 0);
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        if (!in_scope(a, pac)) continue;
        const int s = a->scratch.l;
        if (s < 0 || s > k) continue;
        sums[(size_t)s] += I(a, qp);
        counts[(size_t)s] += 1;
    }
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        if (!in_scope(a, pac)) continue;
        const int s = a->scratch.l;
        if (s > 0 && s <= k && counts[(size_t)s]) a->pval[pac->slot].d = (double)sums[(size_t)s] / (double)counts[(size_t)s];
    }
    TScleanupTreeControl(&tc);
    return 1;
}

int get_babel(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    if (!ep) return 0;
    PropAccess a, b, c, d;
    for (PropAccess *p : {&a, &b, &c, &d}) TSinitPac(p, pac->errf);
    // The outcome of this request is not tested, as the function returns 0 either way.
    TSneedMulti(ep, pac->errf, (PropCode)A_ELEMENT, 0u, &a, (PropCode)B_TYPE, 0u, &b, (PropCode)B_ORDER, 0u, &c,
                (PropCode)A_TYPE, 0u, &d, (PropCode)0);
    /* This atom classification is defined but never computed. */
    TSerror(pac->errf, 49, "A_BABEL_TYPE", (int)A_BABEL_TYPE);
    return 0;
}

}  // extern "C"
