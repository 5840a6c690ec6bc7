/* Radical and charge resolution: radical centres are paired along alternating single and double
 * bonds (the path's bonds flipped), anions with cations likewise, and odd-electron nitrogen and
 * its one-bonded oxygen turned into charged atoms after formats that carry no charges. */
#include <vector>

#include "kvor.h"

namespace {

// Removes radicals and opposite charges by shifting bond orders along paths between two atoms. The
// two resolvers choose pairs of end atoms and hand them to TSwalkPaths, which calls the matching
// path function; that one either rejects the path with 1 or rewrites electrons, charges and orders
// and ends the walk with 0. The access records that the path functions need travel in a WalkData
// behind auxdata1, so it must outlive the walk. TSchargeStrangeRadicals works without paths, from
// each atom and its neighbour alone.
inline int32_t &L(void *obj, const PropAccess *pac) { return reinterpret_cast<ChemobjP>(obj)->pval[pac->slot].l; }

bool tracing(unsigned bits) { return (globcontrol.trace & bits) != 0; }

// Reads the label from the key property of the atom's list and yields 0 if there is none; it is
// used for trace lines only.
long atom_label(AtomP ap) {
    ControlP ctl = ap->control;
    if (!ctl || !ctl->typeinfo || !ctl->typeinfo->keyprop) return 0;
    const int slot = TSfindControlPropSlot(TSgetPropDefinition(ctl->typeinfo->keyprop, 0), ctl, 0, 0);
    return slot >= 0 && slot < ap->pvslot_alloc ? ap->pval[slot].l : 0;
}

/* Walker state: the access records the path functions need besides those of the walker. */
struct WalkData {
    PropAccessP free;
    PropAccessP nomcharge;
    PropAccessP order;
};

WalkData *walk_data(PathControlP pc) { return static_cast<WalkData *>(pc->auxdata1); }

/* Flips the path: single becomes double, every other order loses one. With twoelectron, an
 * atom between two double bonds (Q uncharged, not at the end) gains two free electrons. */
void flip_path(PathControlP pc, int n, const WalkData &wd, bool twoelectron) {
    // The orders are copied before any bond changes, so the look at the next bond below sees the
    // old value. A path 1, 2, 1 becomes 2, 1, 2.
    std::vector<int32_t> orders(static_cast<size_t>(n) + 2, 0);
    for (int k = 1; k <= n; ++k) orders[k] = L(pc->bpath[k], wd.order);
    // The caller has already updated the end atom, so this is its charge after the change.
    const long qcharge = L(pc->apath[n], wd.nomcharge);
    for (int k = 1; k <= n; ++k) {
        BondP bp = pc->bpath[k];
        if (orders[k] == 1) {
            L(bp, wd.order) = 2;
            continue;
        }
        L(bp, wd.order) = orders[k] - 1;
        // Both double bonds beside this atom turn single, which returns two electrons to it.
        if (twoelectron && orders[k] == 2 && qcharge == 0 && k < n && orders[k + 1] == 2)
            L(pc->apath[k], wd.free) += 2;
    }
}

PropAccess scope_access(PropAccessP pac) {
    // Loads the scope bits into the caller's record before the copy is made, so both can be used
    // for scope tests.
    TSpacGetScopeBits(pac);
    return *pac;
}

// An atom without status flags counts as out of scope here.
bool in_scope(ChemobjP cp, PropAccessP pac) { return cp->ok && (cp->ok[pac->slot] & FILTER_STATUS_SCOPE); }

}  // namespace

extern "C" {

// Tests a path from radical r to end atom q and, if it fits, applies the shift. Nothing is written
// before the last rejection test, so a refused path leaves the structure unchanged.
int TSradicalResolverPathfunc(PathControlP pc, int n) {
    if (!pc || n < 1) return 1;
    const WalkData &wd = *walk_data(pc);
    AtomP r = pc->apath[0], q = pc->apath[n];
    const long first = L(pc->bpath[1], wd.order);
    // If the first bond is to gain an order, r must have no multiple normal bond already.
    if (first != 2) {
        for (int i = 0; i < r->nabonds; ++i) {
            BondP bp = r->bonds[i];
            if (bp && L(bp, pc->pac_btype) == BTYPE_NORMAL && L(bp, wd.order) > 1) return 1;
        }
    }
    for (int k = 1; k < n; ++k) {
        if (L(pc->bpath[k], wd.order) == 1 && L(pc->bpath[k + 1], wd.order) == 1) {
            if (tracing(TRACE_RADIC)) TStrace(TRACE_RADIC, "path unsuited, (two single bonds in row) but continue");
            return 1;
        }
    }
    // r gets an electron back when its double bond is lowered and spends one when the bond is
    // raised.
    L(r, wd.free) += first == 2 ? 1 : -1;
    const long lastorder = L(pc->bpath[n], wd.order);
    const long qcharge = L(q, wd.nomcharge);
    if (lastorder == 2) {
        if (qcharge >= 0) L(q, wd.free) += 1;
    } else if (lastorder == 1 && qcharge < 0) {
        // An anion at the end of a single bond gives a pair: an oxygen at -1 with 6 free electrons
        // ends neutral with 4, and its bond becomes double.
        L(q, wd.nomcharge) += 1;
        L(q, wd.free) -= 2;
    } else {
        L(q, wd.free) -= 1;
    }
    flip_path(pc, n, wd, true);
    if (tracing(TRACE_RADIC)) TStrace(TRACE_RADIC, "abort path walking - equilibration successful");
    return 0;
}

// Runs over the atoms twice, first pairing radicals with one-bonded anions, then with other
// radicals or with atoms that have several double bonds. It returns 1 whether or not anything was
// changed.
int TSresolveRadicals(PropAccessP freepac, PropAccessP typepac, PropAccessP elementpac, PropAccessP orderpac,
                      PropAccessP typebondpac) {
    if (!freepac || !freepac->ctl || !typepac || !elementpac || !orderpac || !typebondpac) return 1;
    ControlP atoms = freepac->ctl;
    auto ep = reinterpret_cast<EnsP>(atoms->father);
    PropAccess nomcharge;
    TSinitPac(&nomcharge, typebondpac->errf);
    if (!TSneed(A_NOM_CHARGE, ep, 0, typebondpac->errf, &nomcharge)) return 1;
    PathControl pc;
    WalkData wd{freepac, &nomcharge, orderpac};
    init_pathcontrol(&pc, typebondpac, elementpac, orderpac, TSradicalResolverPathfunc, 13);
    pc.mindepth = 1;
    // Larger ensembles get shorter paths, since the number of paths to try grows quickly with
    // their length.
    pc.maxdepth = ep->a.n <= 100 ? 10 : 6;
    // A path of n bonds uses atom entries 0 to n and bond entries 1 to n, so the arrays must be
    // longer than maxdepth.
    std::vector<AtomP> apath(static_cast<size_t>(pc.maxdepth) + 2);
    std::vector<BondP> bpath(static_cast<size_t>(pc.maxdepth) + 2);
    pc.apath = apath.data();
    pc.bpath = bpath.data();
    pc.auxdata1 = &wd;
    PropAccess scope = scope_access(freepac);
    auto normal = [&](ChemobjP cp) { return L(cp, typepac) == ATYPE_NORMAL; };
    /* Radical and one-bonded anion. */
    for (ChemobjP rc = atoms->first; rc; rc = rc->next) {
        // An odd number of free electrons is what makes an atom a radical here.
        if (!normal(rc) || !(L(rc, freepac) & 1)) continue;
        for (ChemobjP qc = atoms->first; qc; qc = qc->next) {
            if (!in_scope(qc, &scope)) continue;
            auto q = reinterpret_cast<AtomP>(qc);
            if (qc != rc && normal(qc) && L(qc, &nomcharge) < 0 && q->nabonds == 1) {
                if (tracing(TRACE_RADIC))
                    TStrace(TRACE_RADIC, "equlibrate radical/charge between %ld (radical) and %ld (charged)",
                            atom_label(reinterpret_cast<AtomP>(rc)), atom_label(q));
                TSwalkPaths(reinterpret_cast<AtomP>(rc), q, &pc, 0);
            }
            // Once the walk has made the count even, the atom needs no further partner.
            if (!(L(rc, freepac) & 1)) break;
        }
    }
    /* Radical pairs. */
    for (ChemobjP rc = atoms->first; rc; rc = rc->next) {
        auto r = reinterpret_cast<AtomP>(rc);
        if (!normal(rc) || !(L(rc, freepac) & 1) || r->nabonds > 3) continue;
        for (ChemobjP qc = atoms->first; qc; qc = qc->next) {
            if (qc == rc || !in_scope(qc, &scope) || !normal(qc)) continue;
            auto q = reinterpret_cast<AtomP>(qc);
            // A partner with two double bonds need not be a radical itself.
            if ((L(qc, freepac) & 1) || TSgetAtomDoublebondCount(q, typebondpac, orderpac) > 1) {
                if (tracing(TRACE_RADIC))
                    TStrace(TRACE_RADIC, "equlibrate radicals between %ld and %ld", atom_label(r), atom_label(q));
                TSwalkPaths(r, q, &pc, 0);
            }
            if (!(L(rc, freepac) & 1)) break;
        }
    }
    // Stored valences are dropped, because bond orders and electron counts may have changed.
    TSzapProp(ep, A_VALENCE, 0, 0, 0, typebondpac->errf);
    return 1;
}

// Accepts a path between anion and cation only if its first bond is below triple and no two
// neighbouring bonds have the same order.
int TSchargeResolverPathfunc(PathControlP pc, int n) {
    if (!pc || n < 1) return 1;
    const WalkData &wd = *walk_data(pc);
    if (L(pc->bpath[1], wd.order) >= 3) return 1;
    for (int k = 1; k < n; ++k)
        if (L(pc->bpath[k], wd.order) == L(pc->bpath[k + 1], wd.order)) return 1;
    AtomP a = pc->apath[0], q = pc->apath[n];
    // The anion turns a free pair into a bond. For O(-)-C(+) with 6 free electrons on oxygen,
    // oxygen drops to 4, both charges become 0 and the bond becomes double.
    L(a, wd.free) -= 2;
    L(a, wd.nomcharge) += 1;
    L(q, wd.nomcharge) -= 1;
    flip_path(pc, n, wd, false);
    if (tracing(TRACE_CHARGE))
        TStrace(TRACE_CHARGE, "equilibration %ld(-) and %ld(+) ok", atom_label(a), atom_label(q));
    return 0;
}

// Tries each negative atom against the positive ones over paths of at most three bonds, for which
// the fixed arrays of 8 are long enough.
int TSresolveCharges(PropAccessP atompac, PropAccessP typepac, PropAccessP elementpac, PropAccessP orderpac,
                     PropAccessP typebondpac) {
    if (!atompac || !atompac->ctl || !typepac || !elementpac || !orderpac || !typebondpac) return 1;
    if (tracing(TRACE_CHARGE)) TStrace(TRACE_CHARGE, "start resolving charges");
    ControlP atoms = atompac->ctl;
    auto ep = reinterpret_cast<EnsP>(atoms->father);
    ErrorFuncP errf = typebondpac->errf;
    PropAccess nomcharge, freel;
    TSinitPacs(errf, &nomcharge, &freel, nullptr);
    if (!TSneed(A_NOM_CHARGE, ep, 0, errf, &nomcharge) || !TSneed(A_FREE_ELECTRONS, ep, 0, errf, &freel)) return 1;
    PathControl pc;
    WalkData wd{&freel, &nomcharge, orderpac};
    init_pathcontrol(&pc, typebondpac, elementpac, orderpac, TSchargeResolverPathfunc, 13);
    pc.mindepth = 1;
    pc.maxdepth = 3;
    AtomP apath[8];
    BondP bpath[8];
    pc.apath = apath;
    pc.bpath = bpath;
    pc.auxdata1 = &wd;
    auto normal = [&](ChemobjP cp) { return L(cp, typepac) == ATYPE_NORMAL; };
    for (ChemobjP ac = atoms->first; ac; ac = ac->next) {
        if (!normal(ac) || L(ac, &nomcharge) >= 0) continue;
        const long before = L(ac, &nomcharge);
        for (ChemobjP qc = atoms->first; qc; qc = qc->next) {
            if (qc == ac || !normal(qc) || L(qc, &nomcharge) <= 0) continue;
            if (tracing(TRACE_CHARGE))
                TStrace(TRACE_CHARGE, "resolve path between %ld(-) and %ld(+)", atom_label((AtomP)ac),
                        atom_label((AtomP)qc));
            TSwalkPaths(reinterpret_cast<AtomP>(ac), reinterpret_cast<AtomP>(qc), &pc, 0);
            // A changed charge ends the search, so an atom at -2 is not matched with a second
            // cation in the same run.
            if (L(ac, &nomcharge) != before) break;
        }
    }
    TSzapProp(ep, A_VALENCE, 0, 0, 0, errf);
    if (tracing(TRACE_CHARGE)) TStrace(TRACE_CHARGE, "end resolving charges");
    return 1;
}

// Turns a nitrogen with one free electron into a cation, then a one-bonded oxygen radical next to
// it into an anion.
int TSchargeStrangeRadicals(EnsP ep) {
    if (!ep) return 0;
    PropAccess type, charge, freel, elem;
    TSinitPacs(nullptr, &type, &charge, &freel, &elem, nullptr);
    if (!TSneed(A_TYPE, ep, 0, nullptr, &type) || !TSneed(A_NOM_CHARGE, ep, 0, nullptr, &charge) ||
        !TSneed(A_FREE_ELECTRONS, ep, 0, nullptr, &freel) || !TSneed(A_ELEMENT, ep, 0, nullptr, &elem))
        return 0;
    /* Nitrogens first, then oxygens, so that an oxygen sees its nitrogen's charge wherever the
     * two stand in the atom list. */
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        if (L(cp, &type) != ATYPE_NORMAL || L(cp, &elem) != 7 || L(cp, &freel) != 1) continue;
        L(cp, &freel) = 0;
        L(cp, &charge) += 1;
    }
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        auto ap = reinterpret_cast<AtomP>(cp);
        if (L(cp, &type) != ATYPE_NORMAL || L(cp, &elem) != 8 || L(cp, &freel) != 5 || ap->nabonds != 1) continue;
        BondP bp = ap->bonds[0];
        if (!bp || bp->nbatoms != 2) continue;
        AtomP n = bp->atoms[0] == ap ? bp->atoms[1] : bp->atoms[0];
        // The nitrogen must stand at exactly +1, whether from the loop above or from before. The
        // oxygen then goes from 5 to 6 free electrons and takes the charge -1.
        if (!n || L(n, &elem) != 7 || L(n, &charge) != 1) continue;
        L(cp, &freel) += 1;
        L(cp, &charge) -= 1;
    }
    return 1;
}

}  // extern "C"
