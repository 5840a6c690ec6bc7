/* Object lookup: positions, free property slots, the lists of an ensemble, neighbours of atoms
 * and bonds, labels, molecules, and the per-list scratch bits and fields of graph algorithms. */
#include "kvor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

/* ---- List walking ---- */

int listType(ControlP ctl) { return (ctl && ctl->typeinfo) ? (int)ctl->typeinfo->ltype : -1; }

/* A list of the ensemble class holds its owner only: a walk stops after the first object. */
bool singleObjectList(ControlP ctl) { return listType(ctl) == LIST_ENS; }

template <class F>
void forEachObject(ControlP ctl, F &&f) {
    if (!ctl) return;
    const bool single = singleObjectList(ctl);
    long pos = 0;
    for (ChemobjP o = ctl->first; o; o = o->next, ++pos) {
        if (!f(o, pos)) return;
        if (single) return;
    }
}

unsigned descriptorCount(ControlP ctl) { return ctl->propdesc ? (unsigned)ctl->status.pvslot_alloc : 0u; }

bool slotFree(ControlP ctl, unsigned i) { return ctl->propdesc[i].ref == nullptr; }

/* The value of an object in a slot, or none when the object has no such slot. */
PropValueP slotValue(ChemobjP o, int slot) {
    if (!o || slot < 0 || (unsigned)slot >= o->pvslot_alloc || !o->pval) return nullptr;
    return &o->pval[slot];
}

unsigned char filterByte(ChemobjP o, int slot) {
    if (!o || slot < 0 || (unsigned)slot >= o->pvslot_alloc || !o->ok) return 0;
    return (unsigned char)o->ok[slot];
}

/* ---- Bond types ---- */

/* B_TYPE of the ensemble's bond list, taken as it stands (never computed). */
bool takeBondTypes(EnsP ens, ErrorFuncP errf, PropAccess *pac) {
    TSinitPac(pac, errf);
    if (!ens) return false;
    return TSgetPropertyAccess((PropCode)B_TYPE, &ens->b, errf, pac) != 0 && pac->slot >= 0;
}

EnsP ensembleOf(ChemobjP o) {
    if (!o || !o->control) return nullptr;
    return (EnsP)o->control->father;
}

/* Whether a bond passes a type mask. A mask of 0, or no type access, lets every bond pass. */
bool bondPasses(BondP b, const PropAccess *tpac, unsigned mask) {
    if (!mask || !tpac || tpac->slot < 0) return true;
    PropValueP v = slotValue((ChemobjP)b, tpac->slot);
    return v && ((unsigned)v->l & mask) != 0;
}

bool holdsAtom(BondP b, AtomP a) {
    for (unsigned i = 0; i < b->nbatoms; ++i)
        if (b->atoms[i] == a) return true;
    return false;
}

BondP findBond(AtomP a1, AtomP a2, const PropAccess *tpac, unsigned mask) {
    if (!a1 || !a2) return nullptr;
    for (unsigned i = 0; i < a1->nabonds; ++i) {
        BondP b = a1->bonds[i];
        if (b && bondPasses(b, tpac, mask) && holdsAtom(b, a2)) return b;
    }
    return nullptr;
}

/* ---- Scratch bits ---- */

void setBitOnObjects(ControlP ctl, int bit, bool set) {
    const uint32_t m = 1u << bit;
    forEachObject(ctl, [&](ChemobjP o, long) {
        if (set) o->bits |= m; else o->bits &= ~m;
        return true;
    });
}

bool marked(ChemobjP o, int bit) { return (o->bits >> bit) & 1u; }

/* Labels of the class: the name of the property, optionally the backed-up copy. */
std::string labelName(const char *prefix, bool backup) {
    std::string s = prefix ? prefix : "";
    s += "_LABEL";
    if (backup) s += '%';
    return s;
}

int32_t intValue(ChemobjP o, int slot) {
    PropValueP v = slotValue(o, slot);
    return v ? v->l : 0;
}

}  // namespace

extern "C" {

/* ---- Positions and slots ---- */

/* Position of obj in ctl from 0; -1 when it is not there. */
int TSfindControlObject(ControlP ctl, ChemobjP obj) {
    int found = -1;
    if (!obj) return -1;
    forEachObject(ctl, [&](ChemobjP o, long pos) {
        if (o != obj) return true;
        found = (int)pos;
        return false;
    });
    return found;
}

/* The object at pos (from 0); none outside the list. */
ChemobjP TSfindListObject(ControlP ctl, long pos) {
    if (!ctl || pos < 0) return nullptr;
    if (ctl->array) {
        /* The item array may outlive the removal of the last object: never read past n. */
        if ((unsigned long)pos >= ctl->array_alloc || (unsigned long)pos >= ctl->n) return nullptr;
        return ctl->array[pos];
    }
    ChemobjP hit = nullptr;
    forEachObject(ctl, [&](ChemobjP o, long p) {
        if (p != pos) return true;
        hit = o;
        return false;
    });
    return hit;
}

/* First position at or after start of n consecutive free descriptors inside the vector; -1. */
int TSfindFreePropSlot(ControlP ctl, int n, int start) {
    if (!ctl || !ctl->propdesc || n < 1) return -1;
    const long size = descriptorCount(ctl);
    long pos = start < 0 ? 0 : start;
    if (n == 1) {
        for (const PropDesc *pd = ctl->propdesc; pos < size; ++pos)
            if (!pd[pos].ref) return (int)pos;
        return -1;
    }
    while (pos + n <= size) {
        long k = 0;
        while (k < n && slotFree(ctl, (unsigned)(pos + k))) ++k;
        if (k == n) return (int)pos;
        pos += k + 1;
    }
    return -1;
}

/* First position of n descriptors free in both lists, inside both vectors; -1. */
int TSfindParallelFreePropSlot(ControlP c1, ControlP c2, int n) {
    if (!c1 || !c1->propdesc || !c2 || !c2->propdesc || n < 1) return -1;
    const long size = std::min(descriptorCount(c1), descriptorCount(c2));
    long pos = 0;
    while (pos + n <= size) {
        long k = 0;
        while (k < n && slotFree(c1, (unsigned)(pos + k)) && slotFree(c2, (unsigned)(pos + k))) ++k;
        if (k == n) return (int)pos;
        pos += k + 1;
    }
    return -1;
}

/* First object (other than the one at skip, before position limit unless -1) whose value equals v. */
ChemobjP TSfindObjectWithPropValue(PropAccess *pac, PropValueP v, int skip, int limit) {
    if (!pac || !pac->ctl || !pac->ps || pac->slot < 0 || !v) return nullptr;
    ChemobjP hit = nullptr;
    forEachObject(pac->ctl, [&](ChemobjP o, long pos) {
        if (limit != -1 && pos >= limit) return false;
        if (pos == skip) return true;
        PropValueP ov = slotValue(o, pac->slot);
        if (ov && TScomparePropValues(ov, v, pac->ps->pvtype, 0, pac->errf) == 0) {
            hit = o;
            return false;
        }
        return true;
    });
    return hit;
}

/* ---- Lists inside an ensemble ---- */

/* Adds an auxiliary list of the class to the ensemble. Each auxiliary list is a record of its
 * own, so growing the array of pointers never moves a list that objects refer to. */
ControlP TSattachControl(EnsP ens, const char *classname, ErrorFuncP errf) {
    if (!ens || !classname) return nullptr;
    if (ens->nauxctl >= INT16_MAX) {
        TSerror(errf, 1);
        return nullptr;
    }
    ControlP ctl = (ControlP)calloc(1, sizeof(Control));
    if (!ctl) {
        TSerror(errf, 1);
        return nullptr;
    }
    ControlPP grown = (ControlPP)realloc(ens->auxctl, sizeof(ControlP) * (size_t)(ens->nauxctl + 1));
    if (!grown) {
        free(ctl);
        TSerror(errf, 1);  /* the existing auxiliary lists stay as they are */
        return nullptr;
    }
    ens->auxctl = grown;
    if (!TSinitControl(ctl, classname, (ChemobjP)ens, errf)) {
        TSfreeControlFields(ctl);
        free(ctl);
        return nullptr;
    }
    ens->auxctl[ens->nauxctl++] = ctl;
    return ctl;
}

/* The ensemble's list of the named class; a new auxiliary list when create is set. */
ControlP TSfindTypedControl(const char *classname, EnsP ens, int create, ErrorFuncP errf) {
    if (!ens || !classname) return nullptr;
    const int row = TSdecodeAttachment(classname, 1);
    if (row < 0) return nullptr;
    const AttachmentDescP want = &attachtab[row];
    ControlP basic[] = {&ens->r, &ens->m, &ens->a, &ens->b, &ens->e, ens->R};
    for (ControlP c : basic)
        if (c && c->typeinfo == want) return c;
    for (int i = 0; i < ens->nauxctl; ++i)
        if (ens->auxctl[i] && ens->auxctl[i]->typeinfo == want) return ens->auxctl[i];
    return create ? TSattachControl(ens, classname, errf) : nullptr;
}

}  // extern "C"

/* The auxiliary list of the definition's class in the ensemble, made when create is set: apart
 * from the hot look-up of the basic lists, whose callers need no frame for a name. */
[[gnu::noinline]] static ControlP auxPropControl(PropStaticP ps, EnsP ens, int create, ErrorFuncP errf) {
    for (int i = 0; i < ens->nauxctl; ++i)
        if (listType(ens->auxctl[i]) == (int)ps->pattach) return ens->auxctl[i];
    if (!create) return nullptr;
    const std::string name = "#" + std::to_string((int)ps->pattach);
    return TSattachControl(ens, name.c_str(), errf);
}

extern "C" {

/* The list that holds the values of ps for obj (an ensemble, or a dataset or file record). */
ControlP TSfindPropControl(PropStaticP ps, ChemobjP obj, int create, ErrorFuncP errf) {
    if (!ps || !obj) return nullptr;
    const int own = listType(obj->control);
    if ((int)ps->pattach == P_DATASET || (int)ps->pattach == P_FILEDATA) {
        if (own == LIST_DATASET || own == LIST_FILE) return obj->control;
    }
    if (own != LIST_ENS) return nullptr;  /* every other list is found through an ensemble */
    EnsP ens = (EnsP)obj;
    switch ((int)ps->pattach) {
    case P_ENS: return &ens->e;
    case P_MOL: return &ens->m;
    case P_ATOM: return &ens->a;
    case P_BOND: return &ens->b;
    case P_RING: return &ens->r;
    case P_REACTION: return ens->R;
    case P_DATASET:
    case P_FILEDATA: return ens->q;
    default: break;
    }
    return auxPropControl(ps, ens, create, errf);
}

/* ---- Bonds and neighbours ---- */

/* First bond of a1 that holds a2 (only bonds whose type meets mask when both are given). */
BondP TSfindBond(AtomP a1, AtomP a2, PropAccess *tpac, unsigned int mask) {
    return findBond(a1, a2, tpac, mask);
}

/* For a bond of two or more atoms, the other of its first two atoms; none otherwise. */
AtomP TSfindOtherBondAtom(BondP b, AtomP a) {
    if (!b || !a || b->nbatoms < 2) return nullptr;
    if (b->atoms[0] == a) return b->atoms[1];
    if (b->atoms[1] == a) return b->atoms[0];
    return nullptr;
}

/* First neighbour of a (not exclude) that is bonded to other under the type filter. */
AtomP TSfindBridgeAtom(AtomP a, AtomP other, AtomP exclude, PropAccess *tpac, unsigned int mask) {
    if (!a || !other) return nullptr;
    for (unsigned i = 0; i < a->nabonds; ++i) {
        BondP b = a->bonds[i];
        if (!b || !bondPasses(b, tpac, mask)) continue;
        for (unsigned j = 0; j < b->nbatoms; ++j) {
            AtomP x = b->atoms[j];
            /* other is no bridge to itself */
            if (!x || x == a || x == exclude || x == other) continue;
            if (findBond(x, other, tpac, mask)) return x;
        }
    }
    return nullptr;
}

/* First neighbour of a through a bond of the mask that is none of the excluded atoms and,
 * with a filter access, has filter bit 4 in that slot. */
AtomP TSfindLigand(AtomP a, AtomP ex1, AtomP ex2, AtomP ex3, PropAccess *tpac, unsigned int mask,
                   PropAccess *fpac) {
    if (!a) return nullptr;
    PropAccess local;
    if (!tpac) {
        TSinitPac(&local, nullptr);
        if (!TSneed((PropCode)B_TYPE, ensembleOf((ChemobjP)a), 0, nullptr, &local)) return nullptr;
        tpac = &local;
    }
    for (unsigned i = 0; i < a->nabonds; ++i) {
        BondP b = a->bonds[i];
        if (!b || !bondPasses(b, tpac, mask)) continue;
        for (unsigned j = 0; j < b->nbatoms; ++j) {
            AtomP x = b->atoms[j];
            if (!x || x == a || x == ex1 || x == ex2 || x == ex3) continue;
            if (fpac && !(filterByte((ChemobjP)x, fpac->slot) & 4)) continue;
            return x;
        }
    }
    return nullptr;
}

/* Atoms other than a in the bonds of a (bonds of the mask), not in the exclusion array; at most
 * max of them (stored in out when given). An atom reached through two bonds counts twice. */
int TSgetAtomLigands(AtomP a, unsigned int mask, int nexcl, AtomP *excl, int max, AtomP *out) {
    if (!a || max < 1) return 0;
    PropAccess tpac;
    const bool typed = mask && takeBondTypes(ensembleOf((ChemobjP)a), nullptr, &tpac);
    int count = 0;
    for (unsigned i = 0; i < a->nabonds; ++i) {
        BondP b = a->bonds[i];
        if (!b || (mask && !(typed && bondPasses(b, &tpac, mask)))) continue;
        for (unsigned j = 0; j < b->nbatoms; ++j) {
            AtomP x = b->atoms[j];
            if (!x || x == a) continue;
            bool excluded = false;
            for (int k = 0; k < nexcl && excl && !excluded; ++k) excluded = excl[k] == x;
            if (excluded) continue;
            if (out) out[count] = x;
            if (++count >= max) return count;
        }
    }
    return count;
}

/* Atoms in growing bond spheres around a, breadth first, with their sphere numbers (levels).
 * Flags: 1 and 2 (with levels) list atoms found before again, 1 unless the current sphere
 * already holds them, 2 unless an earlier sphere does; 4 only normal atoms, 8 also no hydrogen. */
int TSgetExtendedAtomLigands(AtomP a, int spheres, int flags, unsigned int mask, ErrorFuncP errf, int max,
                             AtomP *out, int *levels) {
    if (!a || spheres <= 0 || max < 1) return 0;
    if (spheres == 1) {
        if (levels)
            for (int i = 0; i < max; ++i) levels[i] = 1;
        return TSgetAtomLigands(a, mask, 0, nullptr, max, out);
    }
    ControlP atoms = a->control;
    const int bit = TSreserveBitSlot(atoms, 0);
    if (bit < 0) return 0;
    a->bits |= 1u << bit;
    EnsP ens = ensembleOf((ChemobjP)a);
    PropAccess tpac, epac, apac;
    const bool typed = mask && takeBondTypes(ens, errf, &tpac);
    const bool typeFilter = flags & 12;
    if (typeFilter) {
        TSinitPac(&epac, errf);
        TSinitPac(&apac, errf);
        if (!TSneed((PropCode)A_ELEMENT, ens, 0, errf, &epac) || !TSneed((PropCode)A_TYPE, ens, 0, errf, &apac)) {
            TSreleaseBitSlot(atoms, bit);
            return 0;
        }
    }
    const bool again = levels && (flags & 3);
    std::vector<AtomP> found;   /* in order of discovery */
    std::vector<int> level;     /* sphere of each entry of found */
    auto foundIn = [&](AtomP x, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            if (found[i] == x) return true;
        return false;
    };
    /* One candidate x reached from centre c in sphere lv whose entries start at curStart. */
    auto accept = [&](AtomP x, size_t curStart) {
        if (marked((ChemobjP)x, bit)) {
            if (!again) return false;
            /* The start atom counts as found in sphere 0. */
            const bool inCurrent = foundIn(x, curStart, found.size());
            const bool inEarlier = x == a || foundIn(x, 0, curStart);
            if (!(((flags & 1) && !inCurrent) || ((flags & 2) && !inEarlier))) return false;
        }
        if (typeFilter) {
            if (intValue((ChemobjP)x, apac.slot) != ATYPE_NORMAL) return false;
            if ((flags & 8) && intValue((ChemobjP)x, epac.slot) == 1) return false;
        }
        return true;
    };
    size_t prevStart = 0, prevEnd = 0;  /* the previous sphere's entries in found */
    bool full = false;
    for (int lv = 1; lv <= spheres && !full; ++lv) {
        const size_t curStart = found.size();
        const size_t ncentres = lv == 1 ? 1 : prevEnd - prevStart;
        for (size_t e = 0; e < ncentres && !full; ++e) {
            AtomP c = lv == 1 ? a : found[prevStart + e];
            for (unsigned i = 0; i < c->nabonds && !full; ++i) {
                BondP b = c->bonds[i];
                if (!b || (mask && !(typed && bondPasses(b, &tpac, mask)))) continue;
                for (unsigned j = 0; j < b->nbatoms && !full; ++j) {
                    AtomP x = b->atoms[j];
                    if (!x || x == c || !accept(x, curStart)) continue;
                    x->bits |= 1u << bit;
                    found.push_back(x);
                    level.push_back(lv);
                    full = (int)found.size() >= max;
                }
            }
        }
        prevStart = curStart;
        prevEnd = found.size();
        if (prevEnd == curStart) break;
    }
    TSreleaseBitSlot(atoms, bit);
    for (size_t i = 0; i < found.size(); ++i) {
        if (out) out[i] = found[i];
        if (levels) levels[i] = level[i];
    }
    return (int)found.size();
}

/* For each atom of the bond, the atoms reached through its other bonds of the mask (bonded to
 * partner under the same filter when partner is given); entry i of counts is the number found
 * through bond atom i; at most max; returns the total. */
int TSadjacentAtoms(BondP b, unsigned int mask, AtomP partner, ErrorFuncP errf, int max, AtomP *out, int *counts) {
    if (!b) return 0;
    for (unsigned i = 0; counts && i < b->nbatoms; ++i) counts[i] = 0;
    if (max < 1) return 0;
    PropAccess tpac;
    const bool typed = mask && takeBondTypes(ensembleOf((ChemobjP)b), errf, &tpac);
    int total = 0;
    for (unsigned i = 0; i < b->nbatoms; ++i) {
        AtomP c = b->atoms[i];
        if (!c) continue;
        for (unsigned k = 0; k < c->nabonds; ++k) {
            BondP b2 = c->bonds[k];
            if (!b2 || b2 == b || (mask && !(typed && bondPasses(b2, &tpac, mask)))) continue;
            for (unsigned j = 0; j < b2->nbatoms; ++j) {
                AtomP x = b2->atoms[j];
                if (!x || x == c) continue;
                if (partner && !findBond(x, partner, typed ? &tpac : nullptr, mask)) continue;
                if (out) out[total] = x;
                if (counts) counts[i]++;
                if (++total >= max) return total;
            }
        }
    }
    return total;
}

/* The other bonds of the bond's atoms whose type is in the mask, in atom order; at most max. */
int adjbonds(BondP b, unsigned int mask, ErrorFuncP errf, int max, BondP *out) {
    if (!b || max < 1) return 0;
    PropAccess tpac;
    const bool typed = mask && takeBondTypes(ensembleOf((ChemobjP)b), errf, &tpac);
    int count = 0;
    for (unsigned i = 0; i < b->nbatoms; ++i) {
        AtomP c = b->atoms[i];
        if (!c) continue;
        for (unsigned k = 0; k < c->nabonds; ++k) {
            BondP b2 = c->bonds[k];
            if (!b2 || b2 == b || (mask && !(typed && bondPasses(b2, &tpac, mask)))) continue;
            if (out) out[count] = b2;
            if (++count >= max) return count;
        }
    }
    return count;
}

/* Sum over the atom's bonds of their atom count less one. */
int TSestimateNumberOfLigands(AtomP a) {
    if (!a) return 0;
    int n = 0;
    for (unsigned i = 0; i < a->nabonds; ++i)
        if (a->bonds[i] && a->bonds[i]->nbatoms > 0) n += a->bonds[i]->nbatoms - 1;
    return n;
}

/* Upper bound for the atoms within two bonds: each neighbour and its own ligand estimate. */
int TSestimateNumberOfLigandsSphere2(AtomP a) {
    if (!a) return 0;
    int n = 0;
    for (unsigned i = 0; i < a->nabonds; ++i) {
        BondP b = a->bonds[i];
        if (!b) continue;
        for (unsigned j = 0; j < b->nbatoms; ++j)
            if (b->atoms[j] && b->atoms[j] != a) n += 1 + TSestimateNumberOfLigands(b->atoms[j]);
    }
    return n;
}

/* The first bond whose B_ATOMS holds (lower, higher) in either slot; needs B_ATOMS valid. */
BondP TSfindIndexBond(EnsP ens, int i1, int i2, ErrorFuncP errf) {
    if (!ens) return nullptr;
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSneedValid((PropCode)B_ATOMS, ens, errf, &pac) || pac.slot < 0) return nullptr;
    const int lo = std::min(i1, i2), hi = std::max(i1, i2);
    BondP hit = nullptr;
    forEachObject(&ens->b, [&](ChemobjP o, long) {
        for (int k = 0; k < 2; ++k) {
            PropValueP v = slotValue(o, pac.slot + k);
            if (v && v->ip.ip_x == lo && v->ip.ip_y == hi) {
                hit = (BondP)o;
                return false;
            }
        }
        return true;
    });
    return hit;
}

/* The bond-type number of a keyword of the B_TYPE enumeration; -1. */
int TSdecodeBondTypeSpec(const char *text) {
    if (!text) return -1;
    PropStaticP ps = TSgetPropDefinition((PropCode)B_TYPE, 0);
    if (!ps || !ps->penum) return -1;
    return decode_enum(text, ps->penum);
}

/* Number of bonds whose B_TYPE meets the mask (-1 when B_TYPE fails); the first in *first;
 * with chain, each counted bond's scratch field points to the next one. */
int count_btypes(EnsP ens, unsigned int mask, int chain, BondP *first) {
    if (first) *first = nullptr;
    if (!ens) return -1;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneed((PropCode)B_TYPE, ens, 0, nullptr, &pac) || pac.slot < 0) return -1;
    if (chain) TSclearScratchFields(&ens->b);
    int count = 0;
    BondP last = nullptr;
    forEachObject(&ens->b, [&](ChemobjP o, long) {
        BondP b = (BondP)o;
        if (!(((unsigned)intValue(o, pac.slot)) & mask)) return true;
        if (!count && first) *first = b;
        if (chain && last) last->scratch.bp = b;
        last = b;
        ++count;
        return true;
    });
    return count;
}

/* Objects whose integer value equals value (only those with filter bit 2 in fpac's slot when
 * fpac is given); the unfiltered count in *total. */
int TScountPacIntValues(PropAccess *pac, int value, PropAccess *fpac, int *total) {
    if (total) *total = 0;
    if (!pac || !pac->ctl || pac->slot < 0) return 0;
    int count = 0, all = 0;
    forEachObject(pac->ctl, [&](ChemobjP o, long) {
        PropValueP v = slotValue(o, pac->slot);
        if (!v || v->l != value) return true;
        ++all;
        if (!fpac || (filterByte(o, fpac->slot) & 2)) ++count;
        return true;
    });
    if (total) *total = all;
    return count;
}

/* ---- Labels ---- */

/* Makes the property valid on the list's owner; the first object whose value equals label. */
ChemobjP TSwalkToLabel(PropCode prop, ControlP ctl, int label, ErrorFuncP errf) {
    if (!ctl || !ctl->father) return nullptr;
    PropAccess pac;
    TSinitPac(&pac, errf);
    if (!TSneed(prop, (EnsP)ctl->father, 0, errf, &pac) || pac.ctl != ctl || pac.slot < 0) return nullptr;
    ChemobjP hit = nullptr;
    forEachObject(ctl, [&](ChemobjP o, long) {
        PropValueP v = slotValue(o, pac.slot);
        if (!v || v->l != label) return true;
        hit = o;
        return false;
    });
    return hit;
}

static ChemobjP walkLabelByName(const char *name, ControlP ctl, int label, ErrorFuncP errf) {
    return TSwalkToLabel((PropCode)(uintptr_t)name, ctl, label, errf);
}

AtomP TSfindLabelAtom(EnsP ens, int label, int backup, ErrorFuncP errf) {
    if (!ens) return nullptr;
    return (AtomP)(backup ? walkLabelByName("A_LABEL%", &ens->a, label, errf)
                          : TSwalkToLabel((PropCode)A_LABEL, &ens->a, label, errf));
}

MolP TSfindLabelMol(EnsP ens, int label, int backup, ErrorFuncP errf) {
    if (!ens) return nullptr;
    return (MolP)(backup ? walkLabelByName("M_LABEL%", &ens->m, label, errf)
                         : TSwalkToLabel((PropCode)M_LABEL, &ens->m, label, errf));
}

RingP TSfindLabelRing(EnsP ens, int label, int backup, ErrorFuncP errf) {
    if (!ens) return nullptr;
    return (RingP)(backup ? walkLabelByName("R_LABEL%", &ens->r, label, errf)
                          : TSwalkToLabel((PropCode)R_LABEL, &ens->r, label, errf));
}

static ChemobjP findAuxByLabel(EnsP ens, const char *classname, const char *prefix, int label, int backup,
                               ErrorFuncP errf) {
    if (!ens) return nullptr;
    ControlP ctl = TSfindTypedControl(classname, ens, 1, errf);
    if (!ctl) return nullptr;
    return walkLabelByName(labelName(prefix, backup).c_str(), ctl, label, errf);
}

SigmaP find_sigma_by_label(EnsP ens, int label, int backup, ErrorFuncP errf) {
    return (SigmaP)findAuxByLabel(ens, "sigmasys", "S", label, backup, errf);
}

PiP find_pi_by_label(EnsP ens, int label, int backup, ErrorFuncP errf) {
    return (PiP)findAuxByLabel(ens, "pisys", "P", label, backup, errf);
}

GroupP find_group_by_label(EnsP ens, int label, int backup, ErrorFuncP errf) {
    return (GroupP)findAuxByLabel(ens, "group", "G", label, backup, errf);
}

/* A bond by its label (n 1) or by the labels of its n atoms; index flags turn positions of the
 * atom list into labels first (the caller's arrays are updated). */
BondP TSfindLabelBond(EnsP ens, int n, int *labels, int *backup, int *index, ErrorFuncP errf) {
    if (!ens || n < 1 || !labels) return nullptr;
    auto flag = [](int *v, int i) { return v && v[i]; };
    if (n == 1) {
        if (flag(index, 0)) return (BondP)TSfindListObject(&ens->b, labels[0]);
        return (BondP)(flag(backup, 0) ? walkLabelByName("B_LABEL%", &ens->b, labels[0], errf)
                                       : TSwalkToLabel((PropCode)B_LABEL, &ens->b, labels[0], errf));
    }
    PropAccess lpac, bpac;
    TSinitPac(&lpac, errf);
    TSinitPac(&bpac, errf);
    if (!TSneed((PropCode)A_LABEL, ens, 0, errf, &lpac) || lpac.slot < 0) return nullptr;
    const bool haveBackup = TSneedValid((PropCode)(uintptr_t) "A_LABEL%", ens, nullptr, &bpac) && bpac.slot >= 0;
    for (int i = 0; i < n; ++i)
        if (flag(backup, i) && !haveBackup) return nullptr;
    auto labelOf = [&](AtomP x, bool old) { return intValue((ChemobjP)x, old ? bpac.slot : lpac.slot); };
    for (int i = 0; i < n; ++i) {
        if (!flag(index, i)) continue;
        AtomP x = (AtomP)TSfindListObject(&ens->a, labels[i]);
        if (!x) return nullptr;
        labels[i] = labelOf(x, flag(backup, i));
        index[i] = 0;
    }
    int wantXor = 0;
    for (int i = 0; i < n; ++i) wantXor ^= labels[i];
    BondP hit = nullptr;
    forEachObject(&ens->b, [&](ChemobjP o, long) {
        BondP b = (BondP)o;
        if ((int)b->nbatoms != n) return true;
        bool match;
        if (n == 2) {
            match = (labelOf(b->atoms[0], flag(backup, 0)) == labels[0] && labelOf(b->atoms[1], flag(backup, 1)) == labels[1]) ||
                    (labelOf(b->atoms[0], flag(backup, 1)) == labels[1] && labelOf(b->atoms[1], flag(backup, 0)) == labels[0]);
        } else {
            int x = 0;
            int pairs = 0;
            for (int j = 0; j < n; ++j) {
                x ^= labelOf(b->atoms[j], flag(backup, j));
                for (int i = 0; i < n; ++i)
                    if (labelOf(b->atoms[j], flag(backup, i)) == labels[i]) ++pairs;
            }
            match = x == wantXor && pairs == n;
        }
        if (!match) return true;
        hit = b;
        return false;
    });
    return hit;
}

/* ---- Molecules ---- */

/* The molecule that holds obj: itself, an ensemble's first molecule, else the molecule numbered
 * by the object's <prefix>_MOL_NUMBER (from 1; 0 gives none). */
MolP TSfindMolecule(ChemobjP obj) {
    if (!obj || !obj->control) return nullptr;
    ControlP ctl = obj->control;
    const int lt = listType(ctl);
    if (lt == LIST_MOLS) return (MolP)obj;
    if (lt == LIST_ENS) {
        EnsP ens = (EnsP)obj;
        if (!TSneed((PropCode)M_NATOMS, ens, 0, nullptr, nullptr)) return nullptr;
        return (MolP)ens->m.first;
    }
    if (!ctl->typeinfo || !ctl->typeinfo->prefix || !ctl->father) return nullptr;
    EnsP ens = (EnsP)ctl->father;
    const std::string name = std::string(ctl->typeinfo->prefix) + "_MOL_NUMBER";
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneed((PropCode)(uintptr_t)name.c_str(), ens, 0, nullptr, &pac) || pac.ctl != ctl || pac.slot < 0)
        return nullptr;
    if (!TSneed((PropCode)M_NATOMS, ens, 0, nullptr, nullptr)) return nullptr;
    const int number = intValue(obj, pac.slot);
    if (number <= 0) return nullptr;
    return (MolP)TSfindListObject(&ens->m, number - 1);
}

/* Every atom's scratch field receives its molecule (none for molecule number 0). */
int TSmarkAtomMolMembership(EnsP ens) {
    if (!ens) return 0;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    if (!TSneed((PropCode)A_MOL_NUMBER, ens, 0, nullptr, &pac) || pac.slot < 0) return 0;
    if (!TScreateControlItemArray(&ens->m, nullptr)) return 0;
    forEachObject(&ens->a, [&](ChemobjP o, long) {
        const int number = intValue(o, pac.slot);
        o->scratch = pv_null;
        if (number > 0) o->scratch.mp = (MolP)TSfindListObject(&ens->m, number - 1);
        return true;
    });
    return 1;
}

/* ---- Scratch ---- */

/* Reserves the lowest free scratch bit of the list and sets or clears it on every object. */
int TSreserveBitSlot(ControlP ctl, int set) {
    if (!ctl) return -1;
    for (int bit = 0; bit < 32; ++bit) {
        const unsigned long m = 1ul << bit;
        if (ctl->bitsused & m) continue;
        ctl->bitsused |= m;
        setBitOnObjects(ctl, bit, set != 0);
        return bit;
    }
    return -1;
}

/* Frees a reserved bit; the objects keep their bits. */
int TSreleaseBitSlot(ControlP ctl, int bit) {
    if (!ctl || bit < 0 || bit > 31) return 0;
    ctl->bitsused &= ~(1ul << bit);
    return 1;
}

/* Sets or clears a reserved bit on every object; the list's n, or -1. */
long TSinitBitSlot(ControlP ctl, int bit, int set) {
    if (!ctl || bit < 0 || bit > 31 || !(ctl->bitsused & (1ul << bit))) return -1;
    setBitOnObjects(ctl, bit, set != 0);
    return (long)ctl->n;
}

/* Number of objects with the bit set. */
long TScountSetBitsInSlot(ControlP ctl, int bit) {
    if (!ctl || bit < 0 || bit > 31) return 0;
    long count = 0;
    forEachObject(ctl, [&](ChemobjP o, long) {
        if (marked(o, bit)) ++count;
        return true;
    });
    return count;
}

int TSclearScratchFields(ControlP ctl) {
    forEachObject(ctl, [&](ChemobjP o, long) {
        o->scratch = pv_null;
        return true;
    });
    return ctl ? 1 : 0;
}

int TSnumberScratchFields(ControlP ctl) {
    forEachObject(ctl, [&](ChemobjP o, long pos) {
        o->scratch = pv_null;
        o->scratch.l = (int32_t)pos;
        return true;
    });
    return ctl ? 1 : 0;
}

}  // extern "C"

/* ---- Array export ---- */

namespace {

/* The integer that one value contributes to an integer array; element counts from 1. */
int intOfValue(const PropValue &v, int vtype, int element) {
    switch (vtype) {
    case P_BOOL: case P_BYTE: case P_SHORT: case P_INT: return v.l;
    case P_BIT: return (int)v.u;
    case P_IPAIR: return element == 1 ? v.ip.ip_x : v.ip.ip_y;
    case P_IQUAD:
        switch (element) {
        case 1: return v.iq.iq_x;
        case 2: return v.iq.iq_y;
        case 3: return v.iq.iq_w;
        case 4: return v.iq.iq_h;
        default: return 0;
        }
    case P_BVEC: {
        if (element < 1 || (uint32_t)element > v.bv.size || !v.bv.elements) return 0;
        const uint32_t i = (uint32_t)element - 1;
        return (int)((v.bv.elements[i / 32] >> (31 - i % 32)) & 1u);
    }
    case P_CVEC:
        return element >= 1 && (uint32_t)element <= v.cv.size && v.cv.elements ? v.cv.elements[element - 1] : 0;
    case P_SVEC:
        return element >= 1 && (uint32_t)element <= v.sv.size && v.sv.elements ? v.sv.elements[element - 1] : 0;
    case P_IVEC:
        return element >= 1 && (uint32_t)element <= v.iv.size && v.iv.elements ? v.iv.elements[element - 1] : 0;
    default: return 0;  /* no integer form: the entry stays 0 */
    }
}

}  // namespace

extern "C" {

/* A new integer array (the caller frees it) of the property's values for the objects that pass
 * the named filter, in the list's output order; nxfilter entries (twice that for bonds). */
int *TSgetIntPropArray(PropAccess *pac, int element, const char *filternames) {
    if (!pac || !pac->ctl || !pac->ps || pac->slot < 0 || (unsigned)pac->slot >= descriptorCount(pac->ctl))
        return nullptr;
    ControlP ctl = pac->ctl;
    PropStaticP ps = pac->ps;
    const int slot = pac->slot;
    if (!(ctl->propdesc[slot].status & PD_SCOPEVALID) && !TSpacGetScopeBits(pac)) return nullptr;
    TScountFilledFilteredPropSlots((PropCode)ps->pid, (EnsP)ctl->father, pac, filternames, 16);
    const bool bond = ps->pattach == P_BOND;
    const size_t size = (size_t)ctl->propdesc[slot].nxfilter * (bond ? 2 : 1);
    int *out = (int *)calloc(size ? size : 1, sizeof(int));
    if (!out) {
        TSerror(pac->errf, 1);
        return nullptr;
    }
    if (!TSgetObjectOrderArray(pac) || !TScreateControlItemArray(ctl, pac->errf)) {
        free(out);
        return nullptr;
    }
    const int *order = ps->pwidth < 2 ? ctl->order_sym : ctl->order_asym;
    const size_t len = (size_t)ctl->n * (bond ? 2 : 1);
    size_t pos = 0;
    for (size_t i = 0; order && i < len && pos < size; ++i) {
        const int e = order[i];
        if (!e) continue;
        ChemobjP o = TSfindListObject(ctl, std::abs(e) - 1);
        if (!o || (filterByte(o, slot) & 17) != 17) continue;
        /* the reverse direction of a two-slot bond value is its second slot */
        PropValueP v = slotValue(o, slot + (e < 0 && ps->pwidth >= 2 ? 1 : 0));
        out[pos++] = v ? intOfValue(*v, ps->pvtype, element) : 0;
    }
    return out;
}

}  // extern "C"
