/* Stand-ins for the chemistry properties and services that the SMILES reader and writer and the
 * structure editing call, until the element, property and ring code lands: valence-shell facts by
 * periodic group, valences, symbols, free electrons, hydrogen needs, ring membership of bonds, a
 * Kekulé assignment of marked bonds, and the computation-parameter reader. Weak, so the real ones
 * replace them. */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvor.h"
#include "chem/chem_standin.h"

namespace {

/* Periodic group 1..18 (19 lanthanides, 20 actinides), 0 outside 1..103. */
int groupOf(int z) {
    // Zero marks an element number outside the table. shellOf passes it on as zero electrons, and
    // get_hnorm gives such an atom no hydrogens.
    if (z < 1 || z > 103) return 0;
    if (z == 1) return 1;
    if (z == 2) return 18;
    // Offsets 0 and 1 give groups 1 and 2; offsets 2 to 7 jump over the ten groups these short
    // periods lack and give 13 to 18. Carbon (z 6) has offset 3 and lands in 14, chlorine (z 17)
    // has offset 6 and lands in 17.
    auto block = [](int off) { return off < 2 ? off + 1 : off + 11; };  // 8-element periods
    if (z <= 10) return block(z - 3);
    if (z <= 18) return block(z - 11);
    if (z <= 36) return z - 18;
    if (z <= 54) return z - 36;
    if (z <= 56) return z - 54;
    // The range 57 to 71 has to be taken out before the linear rule below, which then starts at
    // hafnium: 72 - 68 = 4, and ends at radon with 18.
    if (z <= 71) return 19;
    if (z <= 86) return z - 68;
    if (z <= 88) return z - 86;
    return 20;
}

/* Valence-shell electrons. */
int shellOf(int z) {
    int g = groupOf(z);
    // Helium sits in group 18, which the next line would turn into 8 electrons, so it is answered
    // first.
    if (z == 2) return 2;
    // The ten d-block groups are subtracted, so oxygen in group 16 has 6 electrons. Groups 1 to 12
    // fall through to the last line and return their own number.
    if (g >= 13 && g <= 18) return g - 10;
    if (g == 19 || g == 20) return 3;
    return g;
}

// The getters fetch their inputs through this before they loop over the list, and give up with 0
// when one cannot be had. On success pac carries the slot the loop reads.
bool need(PropCode pid, EnsP ep, ErrorFuncP errf, PropAccess *pac) { return TSneed(pid, ep, 0, errf, pac) != 0; }

// An access without a slot reads as 0, so an optional property may be missing: get_freel then
// takes an atom without a nominal charge as neutral.
int val(ChemobjP o, const PropAccess &pac) { return pac.slot >= 0 ? o->pval[pac.slot].l : 0; }

// Null when the access has no list behind it; the callers test for that before they touch the
// ensemble.
EnsP ensOf(PropAccess *pac) { return pac && pac->ctl ? (EnsP)pac->ctl->father : nullptr; }

/* Bonds that lie on a cycle: every normal bond that is no bridge of the bond graph. */
std::vector<char> ringBondFlags(EnsP ep, const PropAccess &tpac) {
    // A depth-first search numbers the atoms in the order it meets them (disc) and records the
    // earliest atom reachable from each subtree (low). The scratch fields of all atoms and bonds
    // serve as indices into the two vectors, so a caller must not hold data of its own there.
    std::vector<BondP> bonds;
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        b->scratch.l = (int32_t)bonds.size();
        bonds.push_back((BondP)b);
    }
    std::vector<AtomP> atoms;
    for (ChemobjP a = ep->a.first; a; a = a->next) {
        a->scratch.l = (int32_t)atoms.size();
        atoms.push_back((AtomP)a);
    }
    std::vector<char> ring(bonds.size(), 0);
    std::vector<int> disc(atoms.size(), -1), low(atoms.size(), 0);
    int timer = 0;
    struct Frame {
        int atom, viaBond;
        unsigned next;
    };
    // Bonds with other than two atoms are no edges of the graph. Without a type slot every
    // two-atom bond counts; otherwise the normal bit decides.
    auto usable = [&](BondP b) { return b->nbatoms == 2 && (tpac.slot < 0 || (b->pval[tpac.slot].l & BTYPE_NORMAL)); };
    // One search is started per unconnected part, so ensembles of several molecules are covered
    // and every atom gets a disc value before the final loop reads it.
    for (size_t s = 0; s < atoms.size(); ++s) {
        if (disc[s] >= 0) continue;
        // An explicit stack replaces recursion, so a long chain costs heap memory and not call
        // depth.
        std::vector<Frame> st{{(int)s, -1, 0}};
        disc[s] = low[s] = timer++;
        while (!st.empty()) {
            // This reference dies when push_back below grows the vector, so nothing may use f
            // after the push in the same round.
            Frame &f = st.back();
            AtomP a = atoms[f.atom];
            if (f.next < a->nabonds) {
                BondP b = a->bonds[f.next++];
                // The way back is excluded by bond and not by atom, so a second bond between the
                // same two atoms would still count as closing a cycle.
                if (!b || !usable(b) || b->scratch.l == f.viaBond) continue;
                AtomP o = TSfindOtherBondAtom(b, a);
                if (!o) continue;
                int oi = o->scratch.l;
                if (disc[oi] < 0) {
                    disc[oi] = low[oi] = timer++;
                    st.push_back({oi, b->scratch.l, 0});
                } else if (disc[oi] < low[f.atom]) {
                    // An atom already numbered was reached by another way, so the bond closes a
                    // cycle and the current atom inherits the earlier number.
                    low[f.atom] = disc[oi];
                }
            } else {
                // The frame is copied before the pop because f refers to the element being
                // removed; its low value then moves up to the parent.
                Frame done = f;
                st.pop_back();
                if (!st.empty()) {
                    int p = st.back().atom;
                    if (low[done.atom] < low[p]) low[p] = low[done.atom];
                }
            }
        }
    }
    for (size_t i = 0; i < bonds.size(); ++i) {
        BondP b = bonds[i];
        if (!usable(b)) continue;
        int u = b->atoms[0]->scratch.l, v = b->atoms[1]->scratch.l;
        /* a tree edge parent->child is a bridge when low[child] > disc[parent] */
        int child = disc[u] > disc[v] ? u : v, parent = child == u ? v : u;
        // In a triangle numbered 0, 1, 2 all low values become 0, so for bond 0-1 the test 0 > 0
        // fails and the bond is in a ring. In an open chain low[1] stays 1, 1 > 0 holds, and the
        // bond is a bridge.
        ring[i] = !(low[child] > disc[parent]);
    }
    // The indices are wiped again because other functions start from empty scratch fields;
    // TSresolveArobonds, for one, takes a nonzero value as already seen.
    for (ChemobjP b = ep->b.first; b; b = b->next) b->scratch = pv_null;
    for (ChemobjP a = ep->a.first; a; a = a->next) a->scratch = pv_null;
    return ring;
}

}  // namespace

extern "C" {

// Derives group or shell electrons from the element number alone. Both properties share the loop
// and are told apart by the property id of the access; an id it does not know is reported as an
// error.
__attribute__((weak)) int TSgetTableProp(PropAccess *pac) {
    EnsP ep = ensOf(pac);
    if (!ep || !pac->ps) return 0;
    PropAccess epac;
    if (!need(A_ELEMENT, ep, pac->errf, &epac)) return 0;
    for (ChemobjP a = pac->ctl->first; a; a = a->next) {
        int z = val(a, epac);
        switch (pac->ps->pid) {
            case A_IUPAC_GROUP: a->pval[pac->slot].l = groupOf(z); break;
            case A_SHELLELECTRONS: a->pval[pac->slot].l = shellOf(z); break;
            default: return TSerror(pac->errf, 30, "TSgetTableProp", 1);
        }
    }
    return 1;
}

// One entry point serves several atom properties, selected by the property id. Bond type is
// fetched for all of them in advance, while element, order and atom type are fetched only in the
// cases that read them.
__attribute__((weak)) int get_aprops(PropAccess *pac) {
    EnsP ep = ensOf(pac);
    if (!ep || !pac->ps) return 0;
    PropAccess tpac, opac, epac, typac;
    if (!need(B_TYPE, ep, pac->errf, &tpac)) return 0;
    const uint32_t pid = pac->ps->pid;
    // The type must equal the normal value here, whereas ringBondFlags tests a bit. Link and
    // complex bonds therefore add nothing to valence or neighbour counts.
    auto normal = [&](BondP b) { return b && tpac.slot >= 0 && b->pval[tpac.slot].l == BTYPE_NORMAL; };
    switch (pid) {
        case A_VALENCE:
            if (!need(B_ORDER, ep, pac->errf, &opac)) return 0;
            for (ChemobjP o = pac->ctl->first; o; o = o->next) {
                AtomP a = (AtomP)o;
                int v = 0;
                // Sums the orders of the normal bonds: a carbonyl carbon with one double and two
                // single bonds gets 4. Hydrogens count only when they are atoms of their own.
                for (int i = 0; i < a->nabonds; ++i)
                    if (normal(a->bonds[i])) v += a->bonds[i]->pval[opac.slot].l;
                o->pval[pac->slot].l = v;
            }
            return 1;
        // The three counts share one pass: n counts the normal bonds and h those leading to
        // hydrogen. A methyl carbon with explicit hydrogens has n 4 and h 3, so its non-hydrogen
        // count is 1.
        case A_HCOUNT: case A_NON_HCOUNT: case A_NEIGHBORS:
            if (!need(A_ELEMENT, ep, pac->errf, &epac)) return 0;
            for (ChemobjP o = pac->ctl->first; o; o = o->next) {
                AtomP a = (AtomP)o;
                int h = 0, n = 0;
                for (int i = 0; i < a->nabonds; ++i) {
                    if (!normal(a->bonds[i])) continue;
                    AtomP x = TSfindOtherBondAtom(a->bonds[i], a);
                    ++n;
                    if (x && val((ChemobjP)x, epac) == 1) ++h;
                }
                o->pval[pac->slot].l = pid == A_HCOUNT ? h : pid == A_NON_HCOUNT ? n - h : n;
            }
            return 1;
        case A_ALL_BONDS:
            // Takes the length of the bond array, so unlike the neighbour count it includes links
            // and other bond types.
            for (ChemobjP o = pac->ctl->first; o; o = o->next) o->pval[pac->slot].l = ((AtomP)o)->nabonds;
            return 1;
        case A_LABEL: {
            int n = 0;
            for (ChemobjP o = pac->ctl->first; o; o = o->next) o->pval[pac->slot].l = ++n;
            return 1;
        }
        case A_SYMBOL: case A_XSYMBOL: {
            if (!need(A_ELEMENT, ep, pac->errf, &epac) || !need(A_TYPE, ep, pac->errf, &typac)) return 0;
            PropAccess ipac, spac;
            // Isotope and search information are optional. They are looked up without need(), and
            // a slot below 0 afterwards means that the symbol is built without them.
            TSinitPac(&ipac, pac->errf);
            TSinitPac(&spac, pac->errf);
            TSgetPropertyAccess((PropCode)A_ISOTOPE, &ep->a, nullptr, &ipac);
            TSgetPropertyAccess((PropCode)A_SEARCHINFO, &ep->a, nullptr, &spac);
            int listfield = spac.slot >= 0 ? TSgetNamedFieldIndex(spac.ps, "list") : -1;
            int typefield = spac.slot >= 0 ? TSgetNamedFieldIndex(spac.ps, "type") : -1;
            for (ChemobjP o = pac->ctl->first; o; o = o->next) {
                char buf[1024];
                int type = val(o, typac), z = val(o, epac);
                const PropValue *si = spac.slot >= 0 ? &o->pval[spac.slot] : nullptr;
                // -1 stands for no usable search type, which leads to the plain question mark
                // below. The fields pointer is tested first because it can be null on an atom
                // without search data.
                int stype = (si && si->c.fields && typefield >= 0) ? si->c.fields[typefield].l : -1;
                if (type == ATYPE_OPEN) strcpy(buf, "*");
                else if (type == ATYPE_SEARCH) {
                    // Only the extended symbol spells out the element list; a stored list of -7
                    // and -8 becomes [!N,!O]. The plain symbol uses the one-letter code from the
                    // table below for the same atom.
                    if (pid == A_XSYMBOL && stype == 2 && listfield >= 0) {
                        const IVec &l = si->c.fields[listfield].iv;
                        std::string s = "[";
                        for (uint32_t i = 0; i < l.size; ++i) {
                            int e = l.elements[i];
                            if (i) s += ",";
                            if (e < 0) s += "!";
                            int ae = std::abs(e);
                            s += (ae >= 1 && ae <= 103) ? eldata[ae - 1].symbol : "?";
                        }
                        s += "]";
                        // A long list is cut to fit the buffer, terminator included.
                        snprintf(buf, sizeof buf, "%s", s.c_str());
                    } else {
                        // The search type is the index into this table, so the order of the
                        // entries is fixed and the bound of 10 in the next line must follow its
                        // length.
                        static const char *names[] = {"??", "?", "L", "XX", "X", "A", "!C", "Q", "M", "Y", "Z"};
                        strcpy(buf, stype >= 0 && stype <= 10 ? names[stype] : "?");
                        if (stype < 0) strcpy(buf, "?");
                    }
                } else if (z == 1 && ipac.slot >= 0 && val(o, ipac) == 2) strcpy(buf, "D");
                else if (z == 1 && ipac.slot >= 0 && val(o, ipac) == 3) strcpy(buf, "T");
                else strcpy(buf, (z >= 1 && z <= 103) ? eldata[z - 1].symbol : "?");
                PropValue v = pv_null;
                if (pac->ps->pvtype == P_SHORTSTRING) {
                    // Copies at most one byte less than the field holds, so the last byte keeps
                    // its value from pv_null and ends the string.
                    strncpy(v.ss, buf, sizeof v.ss - 1);
                    TSreplaceValue(pac, o, &v, 1);
                } else {
                    // The pointer leads into buf, which is refilled for the next atom, so the
                    // address must not be kept beyond the call.
                    v.s = buf;
                    TSreplaceValue(pac, o, &v, 0);
                }
            }
            return 1;
        }
        default:
            return TSerror(pac->errf, 30, "get_aprops", 1);
    }
}

// Free electrons are shell electrons minus valence minus charge: an ammonium nitrogen with four
// bonds has 5 - 4 - 1 = 0, a carbon with three single bonds 4 - 3 = 1. The result is not clamped,
// so a neutral carbon with five bonds gets -1.
__attribute__((weak)) int get_freel(PropAccess *pac) {
    EnsP ep = ensOf(pac);
    if (!ep) return 0;
    PropAccess vpac, epac, cpac;
    if (!need(A_VALENCE, ep, pac->errf, &vpac) || !need(A_ELEMENT, ep, pac->errf, &epac)) return 0;
    TSinitPac(&cpac, pac->errf);
    TSgetPropertyAccess((PropCode)A_NOM_CHARGE, &ep->a, nullptr, &cpac);
    for (ChemobjP o = pac->ctl->first; o; o = o->next)
        o->pval[pac->slot].l = shellOf(val(o, epac)) - val(o, vpac) - val(o, cpac);
    return 1;
}

// Only the parity of the free electrons counts: an odd number leaves one unpaired and gives 2, an
// even number gives 0.
__attribute__((weak)) int get_aradical(PropAccess *pac) {
    EnsP ep = ensOf(pac);
    PropAccess fpac;
    if (!ep || !need(A_FREE_ELECTRONS, ep, pac->errf, &fpac)) return 0;
    for (ChemobjP o = pac->ctl->first; o; o = o->next) o->pval[pac->slot].l = (val(o, fpac) & 1) ? 2 : 0;
    return 1;
}

// Computes how many hydrogens an atom still needs from its group, charge, valence and free
// electrons. An atom with a bond type outside the three accepted ones, or in a group without a
// rule, gets 0.
__attribute__((weak)) int get_hnorm(PropAccess *pac) {
    EnsP ep = ensOf(pac);
    if (!ep) return 0;
    PropAccess gpac, cpac, fpac, vpac, tpac, rpac;
    if (!need(A_IUPAC_GROUP, ep, pac->errf, &gpac) || !need(A_NOM_CHARGE, ep, pac->errf, &cpac) ||
        !need(A_FREE_ELECTRONS, ep, pac->errf, &fpac) || !need(A_VALENCE, ep, pac->errf, &vpac) ||
        !need(B_TYPE, ep, pac->errf, &tpac))
        return 0;
    TSinitPac(&rpac, pac->errf);
    // Radical data is used only when it is already attached and valid. It is not requested here,
    // so hydrogen needs do not depend on it being computable.
    bool radical = TSgetPropertyAccess((PropCode)A_RADICAL, &ep->a, nullptr, &rpac) && rpac.slot >= 0 &&
                   (ep->a.propdesc[rpac.slot].status & PD_VALID);
    for (ChemobjP o = pac->ctl->first; o; o = o->next) {
        AtomP a = (AtomP)o;
        int n = 0;
        bool plain = true;
        for (int i = 0; i < a->nabonds; ++i) {
            int t = a->bonds[i]->pval[tpac.slot].l;
            if (t != BTYPE_JUST_LINK && t != BTYPE_NORMAL && t != BTYPE_COMPLEX) plain = false;
        }
        if (plain) {
            int g = val(o, gpac), q = val(o, cpac), f = val(o, fpac), v = val(o, vpac);
            if (g == 1 || g == 2 || g == 13 || g == 14) {
                // Here each free electron takes one hydrogen, so a bare carbon needs 4. A negative
                // charge adds its electrons as a pair that binds nothing: a carbanion with three
                // bonds has f = 4 - 3 + 1 = 2, and 2 - 2 = 0. Group 13 is exempt, so a bare B-
                // gets 4.
                n = f;
                if (q < 0 && g != 13) n = f + 2 * q;
                if (n < 0) n = 0;
            } else if (g >= 15 && g <= 17) {
                // Fills the octet: neutral nitrogen without bonds needs 18 - 0 - 15 = 3, with
                // charge +1 it needs 4, and an oxygen anion with one bond needs 18 - 1 - 16 - 1 =
                // 0. Sulfur with valence 6 yields -4, which is cut to 0 below.
                n = 18 - v - g + q;
                if (g <= 16 && (n == -1 || n == 0) && (f & 1)) n++;
                if (n < 0) n = 0;
            }
            // The unpaired electron of a doublet occupies one place, so a bare carbon marked as
            // radical needs 3 hydrogens and not 4.
            if (radical && n && val(o, rpac) == 2) n--;
        }
        o->pval[pac->slot].l = n;
    }
    return 1;
}

__attribute__((weak)) int get_rprops(PropAccess *pac) {
    EnsP ep = ensOf(pac);
    if (!ep || !pac->ps) return 0;
    PropAccess tpac;
    if (!need(B_TYPE, ep, pac->errf, &tpac)) return 0;
    switch (pac->ps->pid) {
        // The value is a 0 or 1 membership flag and not a number of rings. The flags come in list
        // order, which is why i advances together with b.
        case B_RING_COUNT: {
            std::vector<char> ring = ringBondFlags(ep, tpac);
            size_t i = 0;
            for (ChemobjP b = ep->b.first; b; b = b->next, ++i) b->pval[pac->slot].l = ring[i];
            return 1;
        }
        // All atoms are cleared first, then both ends of each ring bond are set to 1. An atom
        // shared by several rings therefore still reads 1.
        case A_RING_COUNT: {
            std::vector<char> ring = ringBondFlags(ep, tpac);
            for (ChemobjP a = ep->a.first; a; a = a->next) a->pval[pac->slot].l = 0;
            size_t i = 0;
            for (ChemobjP b = ep->b.first; b; b = b->next, ++i)
                if (ring[i])
                    for (int k = 0; k < ((BondP)b)->nbatoms; ++k) ((BondP)b)->atoms[k]->pval[pac->slot].l = 1;
            return 1;
        }
        // Nothing is perceived for these four: every item gets 0 and the call succeeds, so readers
        // see no aromatic atoms or bonds.
        case A_ISAROMATIC: case B_ISAROMATIC: case A_ARORING_COUNT: case B_ARORING_COUNT:
            for (ChemobjP o = pac->ctl->first; o; o = o->next) o->pval[pac->slot].l = 0;
            return 1;
        default:
            return TSerror(pac->errf, 30, "get_rprops", 1);
    }
}

/* Pairs the unpaired electrons of atoms joined by marked bonds into double bonds by a bounded
 * backtracking search over the atoms that need a partner. */
__attribute__((weak)) int TSresolveArobonds(PropAccess *pac, int, int) {
    EnsP ep = ensOf(pac);
    if (!ep || pac->slot < 0) return 0;
    PropAccess opac, fpac;
    if (!need(B_ORDER, ep, pac->errf, &opac) || !need(A_FREE_ELECTRONS, ep, pac->errf, &fpac)) return 0;
    std::vector<AtomP> atoms;
    for (ChemobjP b = ep->b.first; b; b = b->next) {
        if (!b->pval[pac->slot].l) continue;
        for (int k = 0; k < ((BondP)b)->nbatoms; ++k) {
            AtomP a = ((BondP)b)->atoms[k];
            // An atom is met once for each marked bond it has; the scratch mark keeps it from
            // entering the list twice.
            if (!a->scratch.l && (val((ChemobjP)a, fpac) & 1)) {
                a->scratch.l = 1;
                atoms.push_back(a);
            }
        }
    }
    // Caps the number of search steps, since backtracking over large fused systems could grow
    // exponentially. Running out counts as unresolved.
    long budget = 200000;
    std::vector<BondP> chosen;
    /* scratch.l: 1 needs a partner, 2 matched */
    auto solve = [&](auto &&self, size_t i) -> bool {
        while (i < atoms.size() && atoms[i]->scratch.l != 1) ++i;
        if (i == atoms.size()) return true;
        if (--budget < 0) return false;
        AtomP a = atoms[i];
        for (int k = 0; k < a->nabonds; ++k) {
            BondP b = a->bonds[k];
            if (!b->pval[pac->slot].l) continue;
            AtomP o = TSfindOtherBondAtom(b, a);
            if (!o || o->scratch.l != 1) continue;
            // Both atoms are taken for the trial and put back below when the rest cannot be
            // solved, so each new trial starts from the state its caller left.
            a->scratch.l = o->scratch.l = 2;
            chosen.push_back(b);
            if (self(self, i + 1)) return true;
            chosen.pop_back();
            a->scratch.l = o->scratch.l = 1;
        }
        return false;
    };
    bool ok = solve(solve, 0);
    // Orders and electrons are written only after a complete match, so a failed search leaves them
    // as they were.
    if (ok)
        for (BondP b : chosen) {
            b->pval[opac.slot].l += 1;
            // The value 2 sets the new double bonds apart from marked bonds that stay single, and
            // it still reads as marked.
            b->pval[pac->slot].l = 2;
            for (int k = 0; k < b->nbatoms; ++k) b->atoms[k]->pval[fpac.slot].l -= 1;
        }
    // The marks are removed on failure too, because they would make a later call skip these atoms.
    for (AtomP a : atoms) a->scratch = pv_null;
    TScheckEnsProps(ep, INVAL_BCHNGE);
    return ok ? 1 : 0;
}

/* Joins the unpaired electrons of adjacent marked atoms outside rings into double bonds. */
__attribute__((weak)) int TSresolveChainSP2Atoms(PropAccess *apac, PropAccess *) {
    EnsP ep = ensOf(apac);
    if (!ep || apac->slot < 0) return 0;
    PropAccess opac, rpac, fpac, tpac;
    if (!need(B_ORDER, ep, apac->errf, &opac) || !need(A_RING_COUNT, ep, apac->errf, &rpac) ||
        !need(A_FREE_ELECTRONS, ep, apac->errf, &fpac) || !need(B_TYPE, ep, apac->errf, &tpac))
        return 0;
    // An atom is open while it is marked, outside rings and holds an odd number of free electrons.
    // Forming a bond makes that number even, so no atom gets a second double bond here.
    auto open = [&](AtomP a) {
        return a->pval[apac->slot].l && !a->pval[rpac.slot].l && (a->pval[fpac.slot].l & 1);
    };
    for (ChemobjP o = ep->a.first; o; o = o->next) {
        AtomP a = (AtomP)o;
        if (!open(a)) continue;
        for (int k = 0; k < a->nabonds; ++k) {
            BondP b = a->bonds[k];
            if (b->pval[tpac.slot].l != BTYPE_NORMAL) continue;
            AtomP x = TSfindOtherBondAtom(b, a);
            if (!x || !open(x)) continue;
            b->pval[opac.slot].l += 1;
            a->pval[fpac.slot].l -= 1;
            x->pval[fpac.slot].l -= 1;
            break;
        }
    }
    TScheckEnsProps(ep, INVAL_BCHNGE);
    return 1;
}

// Accepts a single hydrogen atom or one whose ligands are all hydrogen. Only direct ligands are
// looked at, and up to 10 are requested to match the array.
__attribute__((weak)) int TShydrogenOnlyMol(AtomP ap, PropAccess *typepac, PropAccess *elpac) {
    auto isH = [&](AtomP a) {
        return val((ChemobjP)a, *typepac) == ATYPE_NORMAL && val((ChemobjP)a, *elpac) == 1;
    };
    if (!ap || !isH(ap)) return 0;
    AtomP lig[10];
    int n = TSgetAtomLigands(ap, 0, 0, nullptr, 10, lig);
    for (int i = 0; i < n; ++i)
        if (!isH(lig[i])) return 0;
    return 1;
}

// Reads the text as alternating names and values split at white space. With "a 1 b no", asking for
// b returns 0 and sets found, while asking for c returns def and leaves found at 0.
__attribute__((weak)) int TSgetBooleanPropCompParameter(const char *text, const char *name, int def, int *found) {
    if (found) *found = 0;
    if (!text || !name) return def;
    std::vector<std::string> words;
    std::string w;
    for (const char *p = text;; ++p) {
        if (!*p || isspace((unsigned char)*p)) {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (!*p) break;
        } else {
            w += *p;
        }
    }
    // Stepping by two keeps a value from being taken for a name, and a last name without a value
    // is ignored. The first match wins.
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        if (strcasecmp(words[i].c_str(), name) != 0) continue;
        if (found) *found = 1;
        const char *v = words[i + 1].c_str();
        // Any value that is not one of these words counts as false; def applies only when the name
        // is absent.
        return strcasecmp(v, "1") == 0 || strcasecmp(v, "true") == 0 || strcasecmp(v, "yes") == 0 ||
               strcasecmp(v, "on") == 0 || strcasecmp(v, "t") == 0;
    }
    return def;
}

// Turns a text such as [N,O] into the element list and search type that get_aprops prints as an
// extended symbol. Any symbol that cannot be decoded fails the call before the atom is changed.
__attribute__((weak)) int TSdecodeSearchList(const char *text, AtomP ap, PropAccess *pac, ErrorFuncP errf) {
    if (!text || !ap || !pac || pac->slot < 0) return 0;
    std::vector<int> list;
    bool neg = false;
    std::string tok;
    auto flush = [&]() -> bool {
        if (tok.empty()) return true;
        if (tok[0] == '!') {
            // The flag stays set for the symbols that follow, so !N,O gives -7 and -8.
            neg = true;
            tok.erase(0, 1);
        }
        // The first letter is raised so that lower-case input such as cl is looked up as Cl.
        if (!tok.empty()) tok[0] = (char)toupper((unsigned char)tok[0]);
        int type = 0, z = 0;
        if (tok.empty() || !TSdecodeAtomSymbol(tok.c_str(), 0, &type, &z, nullptr, errf)) return false;
        list.push_back(neg ? -z : z);
        tok.clear();
        return true;
    };
    for (const char *p = text;; ++p) {
        // Brackets, commas and white space all just end a symbol. Several in a row do no harm
        // because flush accepts an empty token.
        if (!*p || strchr(" \t\n{[()]},", *p)) {
            if (!flush()) return 0;
            if (!*p) break;
        } else {
            tok += *p;
        }
    }
    PropValue v = pv_null;
    v.iv.size = (uint32_t)list.size();
    // The elements need heap memory of their own because the vector ends with this function. They
    // are released here only when storing them fails.
    v.iv.elements = list.empty() ? nullptr : (int32_t *)malloc(list.size() * sizeof(int32_t));
    if (!list.empty() && !v.iv.elements) return TSerror(errf, 1);
    if (!list.empty()) memcpy(v.iv.elements, list.data(), list.size() * sizeof(int32_t));
    if (!TSreplaceCompoundField(pac, (ChemobjP)ap, "list", &v, 1)) {
        free(v.iv.elements);
        return 0;
    }
    PropValue t = pv_null;
    // Type 2 is the value that get_aprops tests before it writes out the list.
    t.l = 2;
    return TSreplaceCompoundField(pac, (ChemobjP)ap, "type", &t, 1);
}

}  // extern "C"
