/* The basic computed properties of atoms, bonds, molecules and ensembles: counts and neighbour
 * statistics, element and symbol decoding, valences, free electrons, charges, radicals, hydrogen
 * demand, molecule and sequence numbers, weights and formulas, extents, display flags, bond
 * classes, distances, annotation strings, and the computation-parameter readers. */
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chem/chemutil.h"
#include "chem/percutil.h"
#include "chem/tschemprops.h"
#include "chem/tselement.h"
#include "objects/tsglobal.h"
#include "objects/tsstring.h"

using namespace kvor_chem;

namespace {

/* Obtains each property in turn (flags as given); false at the first failure. */
struct Need {
    EnsP ep;
    ErrorFuncP errf;
    // After a true result pac carries the slot that I() and val() index with, so a pac may be read
    // only once its call has succeeded. Callers chain the calls with || and leave at the first
    // false.
    bool operator()(PropCode pid, PropAccess &pac, unsigned flags = 0) const {
        return TSneed(pid, ep, flags, errf, &pac) != 0;
    }
};

// Reads the integer member at the slot without looking at scope or validity. The object must be of
// the kind the pac was obtained for, since a slot number has meaning only within one kind of
// object.
inline int I(ChemobjP cp, const PropAccess &pac) { return cp->pval[pac.slot].l; }
inline ChemobjP C(void *p) { return (ChemobjP)p; }

// Replaces an owned heap string. The copy is taken before the old text is freed, so text may be
// the value's own string, and when memory runs out the old value stays. A null text is stored as
// an empty string.
void set_string(PropValue &v, const char *text) {
    char *copy = strdup(text ? text : "");
    if (!copy) return;
    std::free(v.s);
    v.s = copy;
}

// The field is cleared first, so a short text is padded with zeros and text must not point into
// the same field. A text that fills the field leaves no terminator, which is why readers go
// through short_string.
void set_short_string(PropValue &v, const char *text) {
    std::memset(v.ss, 0, sizeof v.ss);
    if (text) std::memcpy(v.ss, text, strnlen(text, sizeof v.ss));  /* at most 8 characters, kept in place */
}

/* A short-string value as a terminated text. */
std::string short_string(const PropValue &v) { return std::string(v.ss, strnlen(v.ss, sizeof v.ss)); }

// aprop_element asks this of A_TYPE, to learn whether it may replace the atom types while it
// decodes symbols.
bool locked(const PropAccess &pac) { return pac.ctl && (pac.ctl->propdesc[pac.slot].status & PD_LOCKED); }

/* The molecules of the ensemble in list order (molecule number k is entry k-1). */
std::vector<ChemobjP> molecules(EnsP ep) {
    // The position in this vector is the molecule number less one, the same numbering that
    // get_mprops gives M_MOL_NUMBER by walking the list. The vector holds plain pointers and must
    // not outlive a change of the molecule list.
    std::vector<ChemobjP> v;
    v.reserve(ep->m.n);
    for (ChemobjP cp = ep->m.first; cp; cp = cp->next) v.push_back(cp);
    return v;
}

/* The molecule of number m, or null. */
inline ChemobjP mol_of(const std::vector<ChemobjP> &mols, int m) {
    // Number 0 is a normal input here, since mol_numbers leaves it on atoms that belong to no
    // molecule. With three molecules, 3 gives entry 2, while 0 and 4 give null and the caller
    // skips the atom.
    return m >= 1 && (size_t)m <= mols.size() ? mols[(size_t)m - 1] : nullptr;
}

/* The element symbol, "?" without a table row. */
const char *symbol_of(int z) {
    const ElementData *el = TSelementRecord(z);
    return el ? el->symbol : "?";
}

int internal_error(PropAccess *pac, const char *fname) { return TSerror(pac->errf, 30, fname, 1); }

/* ---- get_aprops ---- */

int aprop_termdist(PropAccess *pac, const PropAccess &btpac) {
    // Works in rounds. A round seeds the unassigned atoms that have the fewest bonds and then
    // spreads outwards level by level. In a chain of three the ends get 0 and the middle 1; in a
    // plain ring no atom has one bond, so t reaches 2 and its atoms get 1.
    const unsigned molbond = globcontrol.molbond;
    std::vector<AtomP> atoms;
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        atoms.push_back((AtomP)cp);
        // A negative value means not yet assigned, both for choosing seeds and for spreading, so
        // it has to be set on the whole list before the first round.
        val(cp, pac).l = -1;
    }
    size_t left = atoms.size();
    while (left) {
        int level = -1;
        // t restarts at 1 in each round, so a part of the ensemble that the last spread could not
        // reach gets its own seeds. Since t grows until an unassigned atom fits, a round assigns
        // at least one atom and the outer loop ends.
        for (int t = 1; level < 0; ++t) {
            for (AtomP a : atoms)
                if (val(C(a), pac).l < 0 && a->nabonds <= t) {
                    // The atoms that fit the same t are seeded together in this pass, because
                    // level only stops the outer loop over t. Seeding one at a time would let the
                    // first seed's spread give its fellow seeds larger distances.
                    val(C(a), pac).l = t - 1;
                    --left;
                    level = t - 1;
                }
        }
        // One pass handles the atoms of exactly one level and gives their unassigned neighbours
        // the next. A pass that reaches nobody ends the spread, even when atoms elsewhere are
        // still left.
        for (bool grown = true; grown && left; ++level) {
            grown = false;
            for (AtomP a : atoms) {
                if (val(C(a), pac).l != level || !in_scope(C(a), pac)) continue;
                for (int k = 0; k < a->nabonds; ++k) {
                    BondP b = a->bonds[k];
                    if (!(val(C(b), btpac).u & molbond)) continue;
                    for (int j = 0; j < b->nbatoms; ++j) {
                        AtomP x = b->atoms[j];
                        if (x != a && val(C(x), pac).l < 0) {
                            val(C(x), pac).l = level + 1;
                            --left;
                            grown = true;
                        }
                    }
                }
            }
        }
    }
    return 1;
}

// The peripheral atoms of a list whose atoms are all in scope and whose molecule-type bonds each
// join two different atoms of the list, by counts: each atom's bonds to atoms not (yet) found
// peripheral, taken once (in the atom's scratch value, given back after) and lowered as its
// neighbours are found, instead of counted again at every look. The atoms found are those of the
// general walk below (the result does not depend on the order). False (values untouched beyond the
// zeros) when the list is not of that kind.
bool peripheral_by_counts(PropAccess *pac, const PropAccess &btpac, unsigned molbond) {
    ControlP ctl = pac->ctl;
    // The guard has to exist before the first scratch value is written, and its lifetime also
    // covers the early returns below, which leave after some counts have been stored.
    kvor::chem::ScratchGuard keep(ctl);
    std::vector<AtomP> found;
    for (ChemobjP cp = ctl->first; cp; cp = cp->next) {
        if (!in_scope(cp, pac)) return false;
        auto a = (AtomP)cp;
        int32_t n = 0;
        for (int k = 0; k < a->nabonds; ++k) {
            BondP b = a->bonds[k];
            if (!(val(C(b), btpac).u & molbond)) continue;
            AtomP *ends = b->atoms;
            const bool first = ends[0] == a;
            AtomP y = first ? ends[1] : ends[0];
            // Turns down bonds that do not join exactly two different atoms of this list. The
            // second loop picks the other end by comparing atoms[0] alone and lowers that atom's
            // count, which works only for bonds that passed here.
            if (b->nbatoms != 2 || !y || y == a || (!first && ends[1] != a) || y->control != ctl) return false;
            ++n;
        }
        cp->scratch.l = n;
        // Atoms with no or one such bond are peripheral from the start and become the seeds of the
        // loop below.
        if (n < 2) found.push_back(a);
    }
    // The seeds are marked only after the whole list has passed the checks. Were they marked while
    // counting, a late return of false would hand the general walk a half-filled result instead of
    // zeros.
    for (AtomP a : found) val(C(a), pac).l = 1;
    while (!found.empty()) {
        AtomP a = found.back();
        found.pop_back();
        for (int k = 0; k < a->nabonds; ++k) {
            BondP b = a->bonds[k];
            if (!(val(C(b), btpac).u & molbond)) continue;
            AtomP y = b->atoms[0] == a ? b->atoms[1] : b->atoms[0];
            // A found atom no longer counts as an inner neighbour, so the count at the other end
            // drops by one. In a chain of three the counts are 1, 2, 1, and the middle falls to 1
            // and is found too. A ring atom with a tail goes from 3 to 2 and stays.
            if (--C(y)->scratch.l < 2 && val(C(y), pac).l == 0) {
                val(C(y), pac).l = 1;
                found.push_back(y);
            }
        }
    }
    return true;
}

int aprop_peripheral(PropAccess *pac, const PropAccess &btpac) {
    const unsigned molbond = globcontrol.molbond;
    // Both ways of computing read 0 as not found peripheral, so the zeros must be in place before
    // either starts.
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next)
        if (in_scope(cp, pac)) val(cp, pac).l = 0;
    if (peripheral_by_counts(pac, btpac, molbond)) return 1;
    // An atom is peripheral when it has fewer than two bonds that lead to atoms not (yet) found
    // peripheral. Finding one atom peripheral can only make its neighbours so, and the result
    // does not depend on the order: one pass over the atoms, then the neighbours of each atom
    // found, until none is left.
    auto peripheral = [&](AtomP a) {
        // The general test copes with bonds of more than two atoms. Such a bond counts as inner
        // once, as soon as one of its other atoms is not yet found, hence the break after the
        // first hit.
        int molbonds = 0, inner = 0;
        for (int k = 0; k < a->nabonds; ++k) {
            BondP b = a->bonds[k];
            if (!(val(C(b), btpac).u & molbond)) continue;
            ++molbonds;
            for (int j = 0; j < b->nbatoms; ++j)
                if (b->atoms[j] != a && val(C(b->atoms[j]), pac).l == 0) {
                    ++inner;
                    break;
                }
        }
        // A ring atom keeps two inner bonds and so stays 0, and so does an atom on a chain that
        // links two rings, because neither of its sides can be worn away from an end.
        return a->nabonds == 0 || molbonds < 2 || inner < 2;
    };
    std::vector<AtomP> found;
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        if (!in_scope(cp, pac) || !peripheral((AtomP)cp)) continue;
        // The mark is stored at once, so atoms later in this same pass already see it. Atoms
        // tested too early are looked at again through the stack.
        val(cp, pac).l = 1;
        found.push_back((AtomP)cp);
    }
    while (!found.empty()) {
        AtomP a = found.back();
        found.pop_back();
        for (int k = 0; k < a->nabonds; ++k) {
            BondP b = a->bonds[k];
            if (!(val(C(b), btpac).u & molbond)) continue;
            for (int j = 0; j < b->nbatoms; ++j) {
                AtomP y = b->atoms[j];
                // A neighbour is tested again each time one of its own neighbours is found, and is
                // pushed only when it turns peripheral, so it enters the stack at most once.
                if (y == a || !in_scope(C(y), pac) || val(C(y), pac).l || !peripheral(y)) continue;
                val(C(y), pac).l = 1;
                found.push_back(y);
            }
        }
    }
    return 1;
}

int aprop_symbol(PropAccess *pac, const Need &need) {
    PropAccess epac, tpac, ipac, spac;
    if (!need(A_ELEMENT, epac) || !need(A_TYPE, tpac)) return 0;
    // Isotopes and search data are used only when they are already valid. Without them a hydrogen
    // reads as H whatever its mass, and a search atom reads as a question mark.
    const bool iso = have_valid(A_ISOTOPE, pac->ctl, &ipac);
    const bool search = have_valid(A_SEARCHINFO, pac->ctl, &spac);
    const int typeidx = search ? TSgetNamedFieldIndex(spac.ps, "type") : -1;
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        const char *text;
        switch (I(cp, tpac)) {
            case ATYPE_UNDEF: text = "UNDEF"; break;
            case ATYPE_EPAIR: text = "Epair"; break;
            case ATYPE_3DPOINT: text = "3DPoint"; break;
            case ATYPE_SUPER: text = "Super"; break;
            case ATYPE_DELOCANCHOR: text = "@"; break;
            case ATYPE_POLYMER: text = "Polymer"; break;
            case ATYPE_OPEN: text = "*"; break;
            case ATYPE_SEARCH: {
                text = "?";
                const Compound &c = val(cp, spac).c;
                if (search && typeidx >= 0 && c.fields) {
                    // The index is the class number stored in the "type" field, so the order of
                    // the texts is tied to the numbering of the search classes: 2 gives L and 10
                    // gives Z. Entries 0 and 1 and numbers past the end give two question marks.
                    static const char *const kClass[] = {"??", "??", "L", "XX", "X", "A", "!C", "Q", "M", "Y", "Z"};
                    const int t = c.fields[typeidx].l;
                    text = t >= 2 && t <= 10 ? kClass[t] : "??";
                }
                break;
            }
            default: {
                const int z = I(cp, epac);
                const int isotope = iso ? I(cp, ipac) : 0;
                // Only these two isotopes have symbols of their own. The decoder turns them back
                // into element 1 with isotope 2 or 3, so the mass survives a round trip through
                // the symbol; for other elements the isotope does not show here.
                if (z == 1 && isotope == 2) text = "D";
                else if (z == 1 && isotope == 3) text = "T";
                else text = symbol_of(z);
            }
        }
        set_short_string(val(cp, pac), text);
    }
    return 1;
}

/* A_ELEMENT and A_SEARCHINFO from the atoms' symbols. */
int aprop_element(PropAccess *pac, const Need &need) {
    const int pid = pid_of(pac);
    PropAccess sympac, tpac, epac, spac, ipac;
    if (!need(A_SYMBOL, sympac) || !need(A_TYPE, tpac)) return 0;
    // One loop serves both properties. The requested one is written through a copy of its own pac,
    // and A_ELEMENT is fetched as well when search data was asked for, because decoding yields
    // both.
    if (pid == A_ELEMENT) epac = *pac;
    else if (!need(A_ELEMENT, epac, PCF_ALWAYSDEFAULT)) return 0;
    bool have_search = pid == A_SEARCHINFO, have_iso = false;
    if (have_search) spac = *pac;
    // A locked A_TYPE keeps its values. Symbols are still decoded, but a query symbol is then
    // taken over only for atoms whose locked type already is ATYPE_SEARCH.
    const bool type_locked = locked(tpac);
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        const std::string sym = short_string(val(cp, sympac));
        int type = 0, value = 1, isotope = 0;
        // The second argument admits query symbols, so texts such as X or Q decode to a search
        // class instead of failing.
        if (!TSdecodeAtomSymbol(sym.c_str(), 1, &type, &value, &isotope, pac->errf)) {
            if (!type_locked) val(cp, tpac).l = ATYPE_UNDEF;
            val(cp, epac).l = 0; /* the element; a search-information compound keeps its value */
            // A symbol that cannot be decoded does not stop the run. The atom gets element 0, the
            // descriptor of the requested property is flagged, and the loop goes on with the next
            // atom.
            pac->ctl->propdesc[pac->slot].env.flags |= 0x1;
            continue;
        }
        if (type == ATYPE_NORMAL) {
            val(cp, epac).l = value;
            if (have_search) {
                Compound &c = val(cp, spac).c;
                if (c.fields && c.info && c.info->cpdinfo.nfields > 0) c.fields[0].l = 0;
            }
        } else if (type == ATYPE_SEARCH && (!type_locked || I(cp, tpac) == ATYPE_SEARCH)) {
            if (!have_search) {
                // Fetched at the first query symbol, so an ensemble of plain elements does not get
                // the property as a by-product. The field index is looked up afterwards, since it
                // needs spac to be filled.
                if (!need(A_SEARCHINFO, spac, PCF_ALWAYSDEFAULT)) return 0;
                have_search = true;
            }
            const int typeidx = TSgetNamedFieldIndex(spac.ps, "type");
            Compound &c = val(cp, spac).c;
            if (typeidx >= 0 && c.fields) c.fields[typeidx].l = value;
            val(cp, epac).l = 0;
        }
        if (!type_locked) val(cp, tpac).l = type;
        // Of the symbols the decoder knows, D and T alone carry a mass. D gives element 1 and
        // isotope 2, and the isotope property is fetched when the first of them turns up.
        if (isotope) {
            if (!have_iso) {
                if (!need(A_ISOTOPE, ipac, PCF_ALWAYSDEFAULT)) return 0;
                have_iso = true;
            }
            val(cp, ipac).l = isotope;
        }
    }
    // A_ISOTOPE was filled here as a by-product and not by its own request, so its status has to
    // be set by hand once the values are in.
    if (have_iso) TSpacSetPropStatus(&ipac, 1, PROP_ORIGIN_COMPUTED, 0);
    return 1;
}

int aprop_xsymbol(PropAccess *pac, const Need &need) {
    PropAccess sympac, epac, spac, superpac, labelpac;
    if (!need(A_SYMBOL, sympac) || !need(A_ELEMENT, epac)) return 0;
    const bool search = have_valid(A_SEARCHINFO, pac->ctl, &spac);
    const bool super = have_valid(A_SUPERSTR, pac->ctl, &superpac);
    const bool textlabel = have_valid(A_TEXTLABEL, pac->ctl, &labelpac);
    const int typeidx = search ? TSgetNamedFieldIndex(spac.ps, "type") : -1;
    const int listidx = search ? TSgetNamedFieldIndex(spac.ps, "list") : -1;
    const int labelidx = textlabel ? TSgetNamedFieldIndex(labelpac.ps, "label") : -1;
    std::string text;
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        const Compound *sc = search ? &val(cp, spac).c : nullptr;
        // The sources are tried in a fixed order: an element list, then a superatom text, then a
        // text label, then the plain symbol. The first one with content wins, so a list hides a
        // label on the same atom.
        if (sc && sc->fields && typeidx >= 0 && listidx >= 0 && sc->fields[typeidx].l == A_LIST) {
            const IVec &list = sc->fields[listidx].iv;
            text = "[";
            for (uint32_t k = 0; k < list.size && list.elements; ++k) {
                if (k) text += ',';
                // Excluded elements are stored as negative numbers, as TSdecodeSearchList writes
                // them. A list of 6 and 7 gives [C,N], and one of -6 and -7 gives [!C,!N].
                const int z = list.elements[k];
                if (z < 0) text += '!';
                text += symbol_of(z < 0 ? -z : z);
            }
            text += ']';
        } else if (super && strnonempty(val(cp, superpac).s)) {
            text = val(cp, superpac).s;
        } else if (labelidx >= 0 && val(cp, labelpac).c.fields &&
                   strnonempty(val(cp, labelpac).c.fields[labelidx].s)) {
            text = val(cp, labelpac).c.fields[labelidx].s;
        } else {
            text = short_string(val(cp, sympac));
        }
        set_string(val(cp, pac), text.c_str());
    }
    return 1;
}

/* ---- get_mprops helpers ---- */

int mol_numbers(PropAccess *pac, const Need &need) {
    EnsP ep = ens_of(pac);
    PropAccess tpac, btpac;
    if (!need(A_TYPE, tpac)) return 0;
    // Without bonds btpac stays unfilled. That does no harm, because the walk reads it only
    // through an atom's bonds.
    const bool bonds = ep->b.n > 0;
    if (bonds && !need(B_TYPE, btpac)) return 0;
    const unsigned molbond = globcontrol.molbond;
    // Zero doubles as the mark for unvisited, so old numbers have to be cleared before the walk,
    // or atoms would be passed over as done.
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) val(cp, pac).l = 0;
    int number = 0;
    std::vector<AtomP> stack;
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        const int type = I(cp, tpac);
        // Undefined atoms and 3D points do not start a molecule. They keep 0 unless a bond of a
        // molecule-forming type leads to them from another atom.
        if (type == ATYPE_UNDEF || type == ATYPE_3DPOINT || val(cp, pac).l) continue;
        // Molecules are numbered by their first atom in the list, without gaps. With four atoms
        // and bonds 1-3 and 2-4 the atoms get 1, 2, 1, 2.
        val(cp, pac).l = ++number;
        stack.assign(1, (AtomP)cp);
        while (!stack.empty()) {
            AtomP a = stack.back();
            stack.pop_back();
            for (int k = 0; k < a->nabonds; ++k) {
                BondP b = a->bonds[k];
                if (!(val(C(b), btpac).u & molbond)) continue;
                for (int j = 0; j < b->nbatoms; ++j) {
                    AtomP x = b->atoms[j];
                    if (!val(C(x), pac).l) {
                        // The number is written when the atom is pushed, not when it is popped, so
                        // an atom reached over two paths of a ring is stacked once.
                        val(C(x), pac).l = number;
                        stack.push_back(x);
                    }
                }
            }
        }
    }
    return 1;
}

/* ---- get_molw helpers ---- */

/* Largest element number that sizes the element-count vectors: numbers outside 1..255 (no
 * element a BYTE property holds) do not size them and count in entry 0. */
constexpr int kMaxCountedElement = 255;

// Makes m + 1 entries, so that an element number is its own index and entry 0 takes what has no
// place of its own. They are cleared because the counting adds to what is there.
void count_elements(PropValue &v, int m, ErrorFuncP errf) {
    TSresizePropArray(&v, m + 1, P_SVEC, errf);
    if (v.sv.elements) std::memset(v.sv.elements, 0, sizeof(int16_t) * (size_t)(m + 1));
}

inline void bump(SVec &sv, int z, bool normal) {
    // Atoms of another type and numbers beyond the vector go to entry 0, so the sum over the
    // entries is still the number of atoms. A full entry stays at its largest value instead of
    // wrapping to a negative one.
    const int e = normal && z >= 1 && (uint32_t)z < sv.size ? z : 0;
    if (sv.elements && sv.size && sv.elements[e] < INT16_MAX) ++sv.elements[e];
}

/* The formula text from element counts and the numbers of D and T among the hydrogens. */
std::string formula_text(const SVec &sv, int nd, int nt) {
    // The output order is built on first use; a zero in the first place means it has not been set
    // up yet.
    if (esymbol_sequence[0] == 0) TSinitElementSymbolSequence();
    std::string f;
    char num[16];
    // A count of 1 is written as the bare symbol, and a count of 0 or less writes nothing.
    auto put = [&](const char *sym, int n) {
        if (n <= 0) return;
        f += sym;
        if (n > 1) f.append(num, std::to_chars(num, num + sizeof num, n).ptr);
    };
    for (int pos = 0; pos < 103; ++pos) {
        const int z = esymbol_sequence[pos];
        if (z < 1 || (uint32_t)z >= sv.size || !sv.elements || sv.elements[z] <= 0) continue;
        const int n = sv.elements[z];
        // The element count holds the heavy hydrogens too, so they are taken off before H is
        // written. A count of 4 with nd = 1 and nt = 0 gives H3D, and with nd = 4 gives D4 and no
        // H.
        if (z == 1) {
            put("H", n - nd - nt);
            put("D", nd);
            put("T", nt);
        } else {
            // The row is taken by position, so the element table has to run in order of atomic
            // number starting with 1.
            put(eldata[z - 1].symbol, n);
        }
    }
    return f;
}

/* ---- get_geo helpers ---- */

void extent_init(FVec &fv, int dims) {
    // The layout is a pair of minimum and maximum for each axis: x in entries 0 and 1, y in 2 and
    // 3, z in 4 and 5. The merge functions read it in this order. A box that receives no atom
    // stays at zero.
    for (int k = 0; k < dims; ++k) {
        fv.elements[2 * k] = 0.0f;
        fv.elements[2 * k + 1] = 0.0f;
    }
}

void extent_add(FVec &fv, const float *c, int dims, bool first) {
    for (int k = 0; k < dims; ++k) {
        // The first point replaces the zeros from extent_init. Without that flag the box would
        // stretch to the origin: x values of 5 and 7 would give 0 to 7 instead of 5 to 7.
        if (first || c[k] < fv.elements[2 * k]) fv.elements[2 * k] = c[k];
        if (first || c[k] > fv.elements[2 * k + 1]) fv.elements[2 * k + 1] = c[k];
    }
}

/* Coordinates of an atom: 2 from A_XY, 3 from A_XYZ. */
bool coords(ChemobjP cp, const PropAccess &pac, int dims, float *out) {
    // An atom without this status bit counts as having no coordinates. On false nothing is written
    // to out, so callers must test the result before they use it.
    if (!(cp->ok[pac.slot] & FILTER_STATUS_NONMAGIC)) return false;
    const PropValue &v = cp->pval[pac.slot];
    if (dims == 2) {
        out[0] = v.fp.fp_x;
        out[1] = v.fp.fp_y;
        return true;
    }
    if (v.fv.size < 3 || !v.fv.elements) return false;
    for (int k = 0; k < 3; ++k) out[k] = v.fv.elements[k];
    return true;
}

/* ---- Parameter readers ---- */

/* The value word of the first pair whose name matches, or null; *found set accordingly. */
struct ParamWords {
    char **array = nullptr;
    int count = 0;
    // Releases the word array on each way out of a reader. The word that find_param returns is
    // reached through this array, so it has to be converted or copied while the struct still
    // lives.
    ~ParamWords() { std::free(array); }
};

const char *find_param(const char *text, const char *name, ParamWords &words, int *found) {
    // Cleared before the early returns, so an empty text or a failed split also reports that the
    // name was not found.
    if (found) *found = 0;
    if (!text || !name || !strnonempty(text)) return nullptr;
    if (!strsplit(text, nullptr, &words.count, &words.array) || !words.array) return nullptr;
    // The words are read as pairs of name and value. In "a 1 b" the last name has no value, i + 1
    // reaches the count of 3, and b is reported as not found. When a name is repeated its first
    // pair counts.
    for (int i = 0; i + 1 < words.count; i += 2)
        if (strcasecmp(words.array[i], name) == 0) {
            if (found) *found = 1;
            return words.array[i + 1];
        }
    return nullptr;
}

}  // namespace

extern "C" {

// Orders by first and then by second number. It compares rather than subtracts, so no difference
// can overflow, and it returns 0 for two bonds between the same pair of numbers.
int bondnum_cmp(const void *a, const void *b) {
    const auto *x = (const BondNumEntry *)a, *y = (const BondNumEntry *)b;
    if (x->first != y->first) return x->first < y->first ? -1 : 1;
    if (x->second != y->second) return x->second < y->second ? -1 : 1;
    return 0;
}

int get_aprops(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    const Need need{ep, pac->errf};
    const int pid = pid_of(pac);
    PropAccess btpac, bopac, epac, qpac, vpac;
    // The bond types are fetched ahead of the switch, so a failure here fails the simple numbering
    // cases as well, although they do not use them.
    if (!need(B_TYPE, btpac)) return 0;
    auto normal = [&](BondP b) { return val(C(b), btpac).l == BTYPE_NORMAL; };
    switch (pid) {
        case A_NEIGHBORS: {
            // The slots in locals: the stores into the values could alias the access records.
            const int slot = pac->slot, slot_bt = btpac.slot;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                if (!(cp->ok[slot] & FILTER_STATUS_SCOPE)) continue;
                auto a = (AtomP)cp;
                BondP const *bonds = a->bonds;
                int n = 0;
                // Counts bonds and not atoms: a normal bond adds 1 however many atoms it joins,
                // unlike the two hydrogen counts below, which look at the atoms at the other end.
                for (int k = 0, nab = a->nabonds; k < nab; ++k) n += C(bonds[k])->pval[slot_bt].l == BTYPE_NORMAL;
                cp->pval[slot].l = n;
            }
            return 1;
        }
        case A_HCOUNT: case A_NON_HCOUNT: {
            if (!need(A_ELEMENT, epac)) return 0;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                if (!in_scope(cp, pac)) continue;
                auto a = (AtomP)cp;
                int n = 0;
                for (int k = 0; k < a->nabonds; ++k) {
                    BondP b = a->bonds[k];
                    if (!normal(b)) continue;
                    for (int j = 0; j < b->nbatoms; ++j) {
                        AtomP x = b->atoms[j];
                        if (x == a) continue;
                        const bool h = I(C(x), epac) == 1;
                        // One comparison serves both counts, since an atom is added when being
                        // hydrogen agrees with what was asked. The carbon of methane gets 4 for
                        // A_HCOUNT and 0 for A_NON_HCOUNT.
                        n += (pid == A_HCOUNT) == h;
                    }
                }
                val(cp, pac).l = n;
            }
            return 1;
        }
        case A_ALL_NEIGHBORS:
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                if (!in_scope(cp, pac)) continue;
                auto a = (AtomP)cp;
                int n = 0;
                // Bonds of every type count here, and a bond over three atoms adds 2. An atom
                // reached through two bonds is counted twice.
                for (int k = 0; k < a->nabonds; ++k) n += a->bonds[k]->nbatoms - 1;
                val(cp, pac).l = n;
            }
            return 1;
        case A_ALL_BONDS:
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) val(cp, pac).l = ((AtomP)cp)->nabonds;
            return 1;
        case A_VALENCE: {
            if (!need(B_ORDER, bopac)) return 0;
            const int slot = pac->slot, slot_bt = btpac.slot, slot_bo = bopac.slot;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                if (!(cp->ok[slot] & FILTER_STATUS_SCOPE)) continue;
                auto a = (AtomP)cp;
                BondP const *bonds = a->bonds;
                int v = 0;
                for (int k = 0, nab = a->nabonds; k < nab; ++k) {
                    const PropValue *bv = C(bonds[k])->pval;
                    // Adds up the orders of normal bonds only. The carbon of formaldehyde has two
                    // single bonds and one double bond and gets 4; links and complex bonds add
                    // nothing.
                    if (bv[slot_bt].l == BTYPE_NORMAL) v += bv[slot_bo].l;
                }
                cp->pval[slot].l = v;
            }
            return 1;
        }
        case A_BONDORDER_COUNT:
            if (!need(B_ORDER, bopac)) return 0;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                PropValue &v = val(cp, pac);
                if (!TSresizePropArray(&v, 5, P_CVEC, pac->errf)) return 0;
                std::memset(v.cv.elements, 0, 5);
                auto a = (AtomP)cp;
                for (int k = 0; k < a->nabonds; ++k) {
                    BondP b = a->bonds[k];
                    const int o = I(C(b), bopac);
                    // Entries 1 to 4 count normal bonds of that order, and entry 0 takes the other
                    // bonds. Two single bonds and one double bond give 0, 2, 1, 0, 0.
                    const int e = normal(b) && o >= 1 && o <= 4 ? o : 0;
                    if (v.cv.elements[e] < 255) ++v.cv.elements[e];
                }
            }
            return 1;
        case A_LABEL: {
            int n = 0;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) val(cp, pac).l = ++n;
            return 1;
        }
        case A_TERMDIST:
            return aprop_termdist(pac, btpac);
        case A_PERIPHERAL:
            return aprop_peripheral(pac, btpac);
        case A_FREE_VALENCE:
            if (!need(A_ELEMENT, epac) || !need(A_NOM_CHARGE, qpac) || !need(A_VALENCE, vpac)) return 0;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                if (!in_scope(cp, pac)) continue;
                const ElementData *el = TSelementRecord(I(cp, epac));
                const int v = I(cp, vpac), q = I(cp, qpac);
                // The value -1 says that no rule applies, either because the element has no record
                // or because its group is 5 to 10. The rules below stop at 0, so the two outcomes
                // stay apart.
                int fv = -1;
                if (el) {
                    const int s = el->shelle, g = el->group;
                    // With shelle 4 and valence 3, group 14 gives 1 without charge and 0 with
                    // either sign of charge. With shelle 5 and valence 3, group 15 gives 8 - 3 - 5
                    // = 0, and a charge of +1 raises it to 1.
                    if ((g >= 1 && g <= 4) || (g >= 11 && g <= 13)) fv = std::max(s - v - q, 0);
                    else if (g == 14) fv = std::max(s - v - std::abs(q), 0);
                    else if (g >= 15 && g <= 18) fv = std::max(8 - v - s + q, 0);
                }
                val(cp, pac).l = fv;
            }
            return 1;
        case A_SYMBOL:
            return aprop_symbol(pac, need);
        case A_ELEMENT: case A_SEARCHINFO:
            return aprop_element(pac, need);
        case A_XSYMBOL:
            return aprop_xsymbol(pac, need);
        default:
            return internal_error(pac, "get_aprops");
    }
}

int get_bprops(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    const Need need{ep, pac->errf};
    const int pid = pid_of(pac);
    // Without bonds there is nothing to fill and the request succeeds. A_BOND_RANGE is the
    // exception, because it belongs to the atoms and still has to write an empty range to them.
    if (ep->b.n == 0 && pid != A_BOND_RANGE) return 1;
    PropAccess spac, mpac, tpac, bspac, ppac;
    switch (pid) {
        case B_ATOMS:
            if (!need(A_SEQ_NUMBER, spac)) return 0;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                auto b = (BondP)cp;
                if (!in_scope(cp, pac) || b->nbatoms < 2) continue;
                const int s0 = I(C(b->atoms[0]), spac), s1 = I(C(b->atoms[1]), spac);
                // Bond properties with a direction use two neighbouring slots: the first reads
                // from atom 0 to atom 1, the second the other way. Sequence numbers 3 and 7 give
                // (3,7) and (7,3).
                cp->pval[pac->slot].ip = IPair{(int16_t)s0, (int16_t)s1};
                cp->pval[pac->slot + 1].ip = IPair{(int16_t)s1, (int16_t)s0};
            }
            return 1;
        case B_SEQ_NUMBER: {
            if (!need(A_SEQ_NUMBER, spac) || !need(B_MOL_NUMBER, mpac) || !need(A_TYPE, tpac)) return 0;
            /* Each bond end once: the entry's direction says which end it numbers. */
            struct End {
                BondNumEntry e;
                int slot;
            };
            std::vector<End> ends;
            // Bonds with an end of another type are left out of the numbering. A_BOND_RANGE takes
            // the number 0 as not numbered and passes over it.
            auto listed = [&](AtomP a) {
                const int t = I(C(a), tpac);
                return t == ATYPE_NORMAL || t == ATYPE_SEARCH;
            };
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                auto b = (BondP)cp;
                if (!in_scope(cp, pac) || b->nbatoms < 2 || !listed(b->atoms[0]) || !listed(b->atoms[1])) continue;
                const int s0 = I(C(b->atoms[0]), spac), s1 = I(C(b->atoms[1]), spac);
                ends.push_back({{s0, s1, b}, 0});
                ends.push_back({{s1, s0, b}, 1});
            }
            // Sorting by the number of the starting atom puts the bonds that leave one atom side
            // by side. Bonds 1-2 and 2-3 sort to (1,2), (2,1), (2,3), (3,2) and are numbered 1 to
            // 4. Equal entries keep the order of the bond list.
            std::stable_sort(ends.begin(), ends.end(),
                             [](const End &x, const End &y) { return bondnum_cmp(&x.e, &y.e) < 0; });
            for (size_t k = 0; k < ends.size(); ++k) C(ends[k].e.bp)->pval[pac->slot + ends[k].slot].l = (int)k + 1;
            return 1;
        }
        case A_BOND_RANGE:
            if (ep->b.n && !need(B_SEQ_NUMBER, bspac)) return 0;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                if (!in_scope(cp, pac)) continue;
                auto a = (AtomP)cp;
                int lo = 0, hi = 0;
                for (int k = 0; k < a->nabonds; ++k) {
                    BondP b = a->bonds[k];
                    // Takes the number of the direction that starts at this atom. In the chain
                    // 1-2-3, atom 2 finds 2 and 3, which gives the range (2,3).
                    const int n = C(b)->pval[bspac.slot + (b->atoms[0] == a ? 0 : 1)].l;
                    if (!n) continue;
                    // Bond numbers start at 1, so a lower bound of 0 means none found yet. An atom
                    // without numbered bonds ends up with (0,0).
                    if (!lo || n < lo) lo = n;
                    if (n > hi) hi = n;
                }
                val(cp, pac).ip = IPair{(int16_t)lo, (int16_t)hi};
            }
            return 1;
        case B_LABEL: {
            int n = 0;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) val(cp, pac).l = ++n;
            return 1;
        }
        case B_PERIPHERAL:
            if (!need(A_PERIPHERAL, ppac)) return 0;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                if (!in_scope(cp, pac)) continue;
                auto b = (BondP)cp;
                int p = 0;
                // One peripheral atom is enough, so the bond that joins a substituent to a ring
                // counts as peripheral, while the ring bonds do not.
                for (int j = 0; j < b->nbatoms; ++j) p |= I(C(b->atoms[j]), ppac) != 0;
                val(cp, pac).l = p;
            }
            return 1;
        default:
            return internal_error(pac, "get_bprops");
    }
}

// The numberings build on one another: A_MOL_NUMBER feeds M_NORM_NATOMS, that feeds M_ATOM_RANGE,
// and that feeds A_SEQ_NUMBER, from which get_bprops numbers the bonds. A change in which atoms
// one step admits must be carried through the later ones.
int get_mprops(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    const Need need{ep, pac->errf};
    const int pid = pid_of(pac);
    PropAccess mpac, tpac, lpac, bmpac, rpac, npac;
    switch (pid) {
        case A_MOL_NUMBER:
            return mol_numbers(pac, need);
        case M_MOL_NUMBER: case M_LABEL: {
            int n = 0;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) val(cp, pac).l = ++n;
            return 1;
        }
        case M_NATOMS: case M_NORM_NATOMS: {
            if (!need(A_MOL_NUMBER, mpac) || (pid == M_NORM_NATOMS && !need(A_TYPE, tpac))) return 0;
            const auto mols = molecules(ep);
            for (ChemobjP m : mols) val(m, pac).l = 0;
            for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
                if (pid == M_NORM_NATOMS && I(cp, tpac) != ATYPE_NORMAL) continue;
                // The counts start from the zeros set above, and atoms with molecule number 0 find
                // no molecule and are left out.
                if (ChemobjP m = mol_of(mols, I(cp, mpac))) ++val(m, pac).l;
            }
            return 1;
        }
        case M_NBONDS: {
            if (!need(B_MOL_NUMBER, bmpac)) return 0;
            const auto mols = molecules(ep);
            for (ChemobjP m : mols) val(m, pac).l = 0;
            for (ChemobjP cp = ep->b.first; cp; cp = cp->next)
                if (in_scope(cp, &bmpac))
                    if (ChemobjP m = mol_of(mols, I(cp, bmpac))) ++val(m, pac).l;
            return 1;
        }
        case B_MOL_NUMBER: case B_MOL_LABEL: {
            if (!need(pid == B_MOL_NUMBER ? A_MOL_NUMBER : A_MOL_LABEL, mpac)) return 0;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                auto b = (BondP)cp;
                // The first atom decides for the whole bond. This matters for bond types that do
                // not form molecules, whose two ends may lie in different ones.
                if (in_scope(cp, pac) && b->nbatoms) val(cp, pac).l = I(C(b->atoms[0]), mpac);
            }
            return 1;
        }
        case A_MOL_LABEL: {
            if (!need(A_MOL_NUMBER, mpac) || !need(M_LABEL, lpac)) return 0;
            const auto mols = molecules(ep);
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                ChemobjP m = mol_of(mols, I(cp, mpac));
                val(cp, pac).l = m ? I(m, lpac) : 0;
            }
            return 1;
        }
        case E_NMOLECULES: {
            if (!need(A_MOL_NUMBER, mpac)) return 0;
            int n = 0;
            // mol_numbers leaves no gaps, so the largest number is also the count of molecules.
            // Without atoms the result is 0.
            for (ChemobjP cp = ep->a.first; cp; cp = cp->next) n = std::max(n, I(cp, mpac));
            val(C(ep), pac).l = n;
            return 1;
        }
        case M_ATOM_RANGE: {
            if (!need(M_NORM_NATOMS, npac)) return 0;
            int offset = 0;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                const int n = I(cp, npac);
                // The ranges follow each other without gaps, and a molecule without normal atoms
                // gets (0,0) and uses up no number. Counts of 3, 0 and 2 give (1,3), (0,0) and
                // (4,5).
                val(cp, pac).ip = n ? IPair{(int16_t)(offset + 1), (int16_t)(offset + n)} : IPair{0, 0};
                offset += n;
            }
            return 1;
        }
        case A_SEQ_NUMBER: {
            if (!need(A_MOL_NUMBER, mpac) || !need(M_ATOM_RANGE, rpac) || !need(A_TYPE, tpac)) return 0;
            const auto mols = molecules(ep);
            std::vector<int> used(mols.size(), 0);
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                if (!in_scope(cp, pac)) continue;
                const int m = I(cp, mpac);
                ChemobjP mp = mol_of(mols, m);
                // This test must admit the same atoms that M_NORM_NATOMS counts, otherwise the
                // numbers would run out of the molecule's range into the next one.
                if (!mp || I(cp, tpac) != ATYPE_NORMAL) {
                    val(cp, pac).l = 0;
                    continue;
                }
                // Numbers run molecule by molecule, and in list order within a molecule. Atoms in
                // molecules 1, 2, 1 have the ranges (1,2) and (3,3) and get 1, 3, 2.
                val(cp, pac).l = val(mp, rpac).ip.ip_x + used[(size_t)m - 1]++;
            }
            return 1;
        }
        default:
            return internal_error(pac, "get_mprops");
    }
}

int get_counts(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    const Need need{ep, pac->errf};
    PropAccess tpac, btpac;
    PropValue &v = val(C(ep), pac);
    switch (pid_of(pac)) {
        case E_NATOMS: v.l = (int)ep->a.n; return 1;
        case E_NBONDS: v.l = (int)ep->b.n; return 1;
        case E_NORM_ATOMS: {
            if (!need(A_TYPE, tpac)) return 0;
            int n = 0;
            for (ChemobjP cp = ep->a.first; cp; cp = cp->next) n += I(cp, tpac) == ATYPE_NORMAL;
            v.l = n;
            return 1;
        }
        case E_NORM_BONDS: {
            if (!need(A_TYPE, tpac) || (ep->b.n && !need(B_TYPE, btpac))) return 0;
            int n = 0;
            for (ChemobjP cp = ep->b.first; cp; cp = cp->next) {
                auto b = (BondP)cp;
                // Links, complex bonds and bonds over more than two atoms are passed over before
                // the atom types are looked at.
                if (I(cp, btpac) != BTYPE_NORMAL || b->nbatoms != 2) continue;
                n += I(C(b->atoms[0]), tpac) == ATYPE_NORMAL && I(C(b->atoms[1]), tpac) == ATYPE_NORMAL;
            }
            v.l = n;
            return 1;
        }
        default:
            return internal_error(pac, "get_counts");
    }
}

int get_molw(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    const Need need{ep, pac->errf};
    const int pid = pid_of(pac);
    // Turns down other properties before anything is requested, and does so without raising an
    // error.
    switch (pid) {
        case E_WEIGHT: case M_WEIGHT: case E_ELEMENT_COUNT: case M_ELEMENT_COUNT: case E_FORMULA: case M_FORMULA:
            break;
        default:
            return 0;
    }
    PropAccess epac, tpac, wpac, mpac, cpac, ipac;
    if (!need(A_ELEMENT, epac) || !need(A_TYPE, tpac)) return 0;
    const bool per_mol = pid == M_WEIGHT || pid == M_ELEMENT_COUNT || pid == M_FORMULA;
    std::vector<ChemobjP> mols;
    if (per_mol) {
        if (!need(A_MOL_NUMBER, mpac)) return 0;
        mols = molecules(ep);
    }
    if (pid == E_WEIGHT || pid == M_WEIGHT) {
        if (!need(A_WEIGHT, wpac)) return 0;
        if (!per_mol) {
            double w = 0.0;
            for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
                if (in_scope(cp, &wpac)) w += val(cp, wpac).d;
            val(C(ep), pac).d = w;
            return 1;
        }
        for (ChemobjP m : mols) val(m, pac).d = 0.0;
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
            if (in_scope(cp, &wpac))
                if (ChemobjP m = mol_of(mols, I(cp, mpac))) val(m, pac).d += val(cp, wpac).d;
        return 1;
    }
    if (pid == E_ELEMENT_COUNT || pid == M_ELEMENT_COUNT) {
        int m = 0;
        if (!per_mol) {
            /* One pass: counts by element, the vector sized afterwards. */
            int counts[kMaxCountedElement + 1];
            // The highest entry of counts that has been cleared so far. Entries are cleared only
            // as far as an element needs them, and nothing above hi may be read. For water, the
            // oxygen clears 1 to 8 and the hydrogens then clear nothing more.
            int hi = 0;
            counts[0] = 0;
            for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
                const int z = I(cp, epac);
                const bool counted = z >= 1 && z <= kMaxCountedElement;
                // The vector is sized by the atoms in scope, whatever their type, while the count
                // below depends on the type. For water m is 8 and the vector gets nine entries,
                // with 2 at index 1 and 1 at index 8.
                if (counted && in_scope(cp, &epac)) m = std::max(m, z);
                const int e = counted && I(cp, tpac) == ATYPE_NORMAL ? z : 0;
                while (hi < e) counts[++hi] = 0;
                ++counts[e];
            }
            PropValue &v = val(C(ep), pac);
            count_elements(v, m, pac->errf);
            if (!v.sv.elements) return 0;
            for (int z = 0; z <= hi; ++z) {
                if (!counts[z]) continue;
                // An element above m came from atoms outside the scope and has no entry, so its
                // count is added to entry 0.
                const int e = z <= m ? z : 0;
                v.sv.elements[e] = (int16_t)std::min<int>(v.sv.elements[e] + counts[z], INT16_MAX);
            }
            return 1;
        }
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
            const int z = I(cp, epac);
            // One size is found for the whole ensemble, so the vectors of the molecules have equal
            // length and one index means the same element in each of them.
            if (in_scope(cp, &epac) && z <= kMaxCountedElement) m = std::max(m, z);
        }
        for (ChemobjP mp : mols) {
            count_elements(val(mp, pac), m, pac->errf);
            if (!val(mp, pac).sv.elements) return 0;
        }
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
            if (ChemobjP mp = mol_of(mols, I(cp, mpac))) bump(val(mp, pac).sv, I(cp, epac), I(cp, tpac) == ATYPE_NORMAL);
        return 1;
    }
    /* Formulas. */
    if (!need(per_mol ? M_ELEMENT_COUNT : E_ELEMENT_COUNT, cpac)) return 0;
    const bool iso = have_valid(A_ISOTOPE, &ep->a, &ipac);
    const size_t nslots = per_mol ? mols.size() : 1;
    // Numbers of D and T, one entry for each formula to be written; they stay at zero when no
    // isotope data is valid.
    std::vector<int> nd(nslots, 0), nt(nslots, 0);
    if (iso) {
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
            // Admits only hydrogens of normal type, which the element count puts in entry 1. The
            // numbers of D and T can then be subtracted there without going below what was
            // counted.
            if (!in_scope(cp, &epac) || I(cp, epac) != 1 || I(cp, tpac) != ATYPE_NORMAL) continue;
            const int isotope = I(cp, ipac);
            if (isotope != 2 && isotope != 3) continue;
            size_t k = 0;
            if (per_mol) {
                const int m = I(cp, mpac);
                if (m < 1 || (size_t)m > mols.size()) continue;
                k = (size_t)m - 1;
            }
            (isotope == 2 ? nd : nt)[k]++;
        }
    }
    if (!per_mol) {
        set_string(val(C(ep), pac), formula_text(val(C(ep), cpac).sv, nd[0], nt[0]).c_str());
        return 1;
    }
    for (size_t k = 0; k < mols.size(); ++k)
        set_string(val(mols[k], pac), formula_text(val(mols[k], cpac).sv, nd[k], nt[k]).c_str());
    return 1;
}

int get_geo(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    const Need need{ep, pac->errf};
    const int pid = pid_of(pac);
    PropAccess cpac, mpac, btpac, epac, tpac;
    switch (pid) {
        case E_XYEXTENT: case M_XYEXTENT: case E_XYZEXTENT: case M_XYZEXTENT: {
            const int dims = pid == E_XYEXTENT || pid == M_XYEXTENT ? 2 : 3;
            if (!need(dims == 2 ? A_XY : A_XYZ, cpac, PCF_MAGICFILTER)) return 0;
            const bool per_mol = pid == M_XYEXTENT || pid == M_XYZEXTENT;
            std::vector<ChemobjP> mols;
            if (per_mol) {
                if (!need(A_MOL_NUMBER, mpac)) return 0;
                mols = molecules(ep);
            } else {
                mols.push_back(C(ep));
            }
            // Remembers which boxes have received their first atom. The zeros in a box cannot tell
            // this, since zero is also a possible coordinate.
            std::vector<char> seen(mols.size(), 0);
            for (ChemobjP m : mols) {
                // The boxes are sized and cleared before any atom is read, so a molecule whose
                // atoms lack coordinates still ends with a box of zeros.
                if (!TSresizePropArray(&val(m, pac), 2 * dims, P_FVEC, pac->errf)) return 0;
                extent_init(val(m, pac).fv, dims);
            }
            float c[3];
            for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
                if (!coords(cp, cpac, dims, c)) continue;
                size_t k = 0;
                if (per_mol) {
                    const int m = I(cp, mpac);
                    if (m < 1 || (size_t)m > mols.size()) continue;
                    k = (size_t)m - 1;
                }
                extent_add(val(mols[k], pac).fv, c, dims, !seen[k]);
                seen[k] = 1;
            }
            return 1;
        }
        case E_STDBLE: {
            if (!need(A_XY, cpac, PCF_MAGICFILTER) || !need(B_TYPE, btpac) || !need(A_ELEMENT, epac) ||
                !need(A_TYPE, tpac))
                return 0;
            // Bonds to hydrogen are left out of the mean because they would pull it away from the
            // spacing of the skeleton. In an ensemble of hydrogens alone nothing else could be
            // measured, so there they count.
            const bool only_h = TShydrogenOnlyEns(&tpac, &epac) != 0;
            double sum = 0.0;
            long n = 0;
            for (ChemobjP cp = ep->b.first; cp; cp = cp->next) {
                auto b = (BondP)cp;
                if (I(cp, btpac) != BTYPE_NORMAL || b->nbatoms != 2) continue;
                ChemobjP a0 = C(b->atoms[0]), a1 = C(b->atoms[1]);
                if (I(a0, tpac) != ATYPE_NORMAL || I(a1, tpac) != ATYPE_NORMAL) continue;
                if (!only_h && (I(a0, epac) == 1 || I(a1, epac) == 1)) continue;
                float p0[3], p1[3];
                if (!coords(a0, cpac, 2, p0) || !coords(a1, cpac, 2, p1)) continue;
                sum += std::hypot((double)p0[0] - p1[0], (double)p0[1] - p1[1]);
                ++n;
            }
            // With nothing to measure, as for a single atom, the length is 1.0. merge_2dcoord uses
            // this value both for the scale and for the gap between two drawings.
            val(C(ep), pac).d = n ? sum / (double)n : 1.0;
            return 1;
        }
        default:
            return internal_error(pac, "get_geo");
    }
}

int get_chrg(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    const Need need{ep, pac->errf};
    const int pid = pid_of(pac);
    PropAccess vpac, fpac, spac, qpac, mpac;
    switch (pid) {
        case A_NOM_CHARGE:
            // The charge is what is left of the shell electrons after bonds and free electrons.
            // With 5 shell electrons, valence 4 and no free electrons it is +1. get_freel solves
            // the same equation for the free electrons.
            if (!need(A_VALENCE, vpac) || !need(A_FREE_ELECTRONS, fpac) || !need(A_SHELLELECTRONS, spac)) return 0;
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next)
                val(cp, pac).l = I(cp, spac) - I(cp, vpac) - I(cp, fpac);
            return 1;
        case E_CHARGE: {
            if (!need(A_NOM_CHARGE, qpac)) return 0;
            // Summed wide and held to the value range: charges set by scripts may be anything.
            long long q = 0;
            for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
                if (in_scope(cp, &qpac)) q += I(cp, qpac);
            val(C(ep), pac).l = static_cast<int32_t>(std::clamp<long long>(q, INT32_MIN, INT32_MAX));
            return 1;
        }
        case M_CHARGE: {
            if (!need(A_NOM_CHARGE, qpac) || !need(A_MOL_NUMBER, mpac)) return 0;
            const auto mols = molecules(ep);
            for (ChemobjP m : mols) val(m, pac).l = 0;
            // The running total lives in the molecule's 32-bit value and is therefore held to the
            // range at each atom, while the ensemble charge is clamped once at the end.
            for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
                if (in_scope(cp, &qpac))
                    if (ChemobjP m = mol_of(mols, I(cp, mpac)))
                        val(m, pac).l = static_cast<int32_t>(
                            std::clamp<long long>(static_cast<long long>(val(m, pac).l) + I(cp, qpac), INT32_MIN, INT32_MAX));
            return 1;
        }
        default:
            return internal_error(pac, "get_chrg");
    }
}

int get_freel(PropAccess *pac) {
    const Need need{ens_of(pac), pac->errf};
    PropAccess vpac, qpac, spac;
    // get_chrg in turn derives the charge from the free electrons, so the two depend on each
    // other. The charge is therefore requested here with PCF_ALWAYSDEFAULT and not with plain
    // flags.
    if (!need(A_VALENCE, vpac) || !need(A_NOM_CHARGE, qpac, PCF_ALWAYSDEFAULT) || !need(A_SHELLELECTRONS, spac))
        return 0;
    // The slots in locals: the stores into the values could alias the access records.
    const int slot = pac->slot, slot_s = spac.slot, slot_v = vpac.slot, slot_q = qpac.slot;
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        if (!(cp->ok[slot] & FILTER_STATUS_SCOPE)) continue;
        PropValue *v = cp->pval;
        // With 5 shell electrons, valence 3 and no charge, 2 free electrons remain; a charge of +1
        // leaves 1. The result is not held at zero, so a valence above the shell count gives a
        // negative number.
        v[slot].l = v[slot_s].l - v[slot_v].l - v[slot_q].l;
    }
    return 1;
}

int get_aradical(PropAccess *pac) {
    const Need need{ens_of(pac), pac->errf};
    PropAccess fpac;
    if (!need(A_FREE_ELECTRONS, fpac)) return 0;
    // Looks only at whether the number is odd: 1 or 3 free electrons give 2, while 0 or 2 give 0.
    // get_hnorm tests for this value 2.
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next)
        if (in_scope(cp, pac)) val(cp, pac).l = (I(cp, fpac) & 1) ? 2 : 0;
    return 1;
}

int get_hnorm(PropAccess *pac) {
    const Need need{ens_of(pac), pac->errf};
    PropAccess gpac, qpac, fpac, vpac, btpac, rpac;
    if (!need(A_IUPAC_GROUP, gpac) || !need(A_NOM_CHARGE, qpac) || !need(A_FREE_ELECTRONS, fpac) ||
        !need(A_VALENCE, vpac) || !need(B_TYPE, btpac))
        return 0;
    // Radical data is used when already valid and is not requested, so without it the demand is
    // worked out as if no atom were a radical.
    const bool radicals = have_valid(A_RADICAL, pac->ctl, &rpac);
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        if (!in_scope(cp, pac)) continue;
        auto a = (AtomP)cp;
        bool odd_bond = false;
        for (int k = 0; k < a->nabonds && !odd_bond; ++k) {
            const int t = I(C(a->bonds[k]), btpac);
            // One bond of a type outside these three makes the demand 0, since the formulas below
            // rely on a valence that counts normal bonds only.
            odd_bond = t != BTYPE_JUST_LINK && t != BTYPE_NORMAL && t != BTYPE_COMPLEX;
        }
        if (odd_bond) {
            val(cp, pac).l = 0;
            continue;
        }
        const int g = I(cp, gpac), q = I(cp, qpac), fe = I(cp, fpac), v = I(cp, vpac);
        int n = 0;
        if (g == 1 || g == 2 || g == 13 || g == 14) {
            n = fe;
            // A negative charge has raised the free electrons by one for each unit, and those
            // electrons sit in pairs. A carbon with valence 3 and charge -1 has 2 free electrons
            // and needs 2 - 2 = 0 hydrogens. Group 13 is left out: boron with valence 3 and charge
            // -1 has 1 and takes one hydrogen.
            if (q < 0 && g != 13) n = fe + 2 * q;
            n = std::max(n, 0);
        } else if (g >= 15 && g <= 17) {
            // Counts up to a full octet. Neutral nitrogen without bonds gives 18 - 0 - 15 = 3,
            // oxygen with one bond gives 1, and nitrogen with valence 3 and charge +1 gives 1.
            n = 18 - v - g + q;
            // Group 15 with valence 4 and no charge gives -1, which an odd free electron lifts to
            // 0. A result of 0 with an odd number of free electrons becomes 1.
            if ((g == 15 || g == 16) && (n == -1 || n == 0) && (fe & 1)) ++n;
            n = std::max(n, 0);
        }
        // A marked radical keeps one electron unpaired, so one hydrogen fewer is wanted. Carbon
        // with valence 3 would ask for 1 and, marked as radical, asks for 0.
        if (radicals && I(cp, rpac) == 2 && n > 0) --n;
        val(cp, pac).l = n;
    }
    return 1;
}

int get_adisp(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    const Need need{ep, pac->errf};
    // The three properties build on each other: A_HSPECIAL reads A_CSPECIAL, and A_SYMVISIBLE
    // reads both, so a changed rule for carbons also changes which hydrogens and symbols are
    // shown.
    const int pid = pid_of(pac);
    PropAccess epac, qpac, bopac, dpac, btpac, ipac, cspac, sipac, bsipac, ringpac, bfpac, afpac, blspac, hspac, tpac;
    switch (pid) {
        case A_CSPECIAL: {
            if (!need(A_ELEMENT, epac) || !need(A_NOM_CHARGE, qpac) || !need(B_ORDER, bopac) ||
                !need(A_TERMDIST, dpac) || !need(B_TYPE, btpac))
                return 0;
            const bool iso = have_valid(A_ISOTOPE, pac->ctl, &ipac);
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                // Atoms other than carbon are passed over and keep the value they had.
                if (!in_scope(cp, pac) || I(cp, epac) != 6) continue;
                auto a = (AtomP)cp;
                int special = I(cp, qpac) != 0 || (iso && I(cp, ipac) != 0) || a->nabonds == 0;
                int doubles = 0, hydrogens = 0, others = 0, terminal_hetero = 0;
                for (int k = 0; k < a->nabonds && !special; ++k) {
                    BondP b = a->bonds[k];
                    const int o = I(C(b), bopac);
                    if (I(C(b), btpac) != BTYPE_NORMAL || o > 2) {
                        special = 1;
                        break;
                    }
                    doubles += o == 2;
                    AtomP x = TSfindOtherBondAtom(b, a);
                    if (!x) continue;
                    const int z = I(C(x), epac);
                    if (z == 1) ++hydrogens;
                    else {
                        ++others;
                        // Counts neighbours that are neither carbon nor hydrogen and sit at the
                        // end of a chain, which A_TERMDIST marks with 0.
                        if (z != 6 && I(C(x), dpac) <= 0) ++terminal_hetero;
                    }
                }
                // Three shapes make a carbon special: two double bonds as in the middle of allene,
                // hydrogens as sole neighbours as in methane, and terminal hetero atoms as sole
                // neighbours as in tetrachloromethane. The carbon of acetone has one terminal
                // oxygen among three heavy neighbours and stays 0.
                if (!special)
                    special = doubles >= 2 || (hydrogens && !others) ||
                              (others && terminal_hetero == others && !hydrogens);
                val(cp, pac).l = special;
            }
            return 1;
        }
        case A_HSPECIAL: {
            if (!need(A_ELEMENT, epac) || !need(B_ORDER, bopac) || !need(A_CSPECIAL, cspac) ||
                !need(A_STEREOINFO, sipac) || !need(B_STEREOINFO, bsipac) || !need(A_RING_COUNT, ringpac))
                return 0;
            const bool bflags = have_valid(B_FLAGS, &ep->b, &bfpac), aflags = have_valid(A_FLAGS, pac->ctl, &afpac);
            const bool iso = have_valid(A_ISOTOPE, pac->ctl, &ipac), lab = have_valid(B_LABSTEREO, &ep->b, &blspac);
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                if (!in_scope(cp, pac) || I(cp, epac) != 1) continue;
                auto h = (AtomP)cp;
                int special = (iso && I(cp, ipac) != 0) || h->nabonds == 0;
                for (int k = 0; k < h->nabonds && !special; ++k) {
                    BondP hb = h->bonds[k];
                    AtomP x = TSfindOtherBondAtom(hb, h);
                    if (!x) continue;
                    // A hydrogen is special when its partner is not carbon, is itself special or
                    // carries stereo information, or when certain flags are set on the bond or the
                    // partner. The mask leaves one bond flag out of the test.
                    if (I(C(x), epac) != 6 || I(C(x), cspac) || I(C(x), sipac) ||
                        (bflags && (val(C(hb), bfpac).u & ~0x40000000u)) || (aflags && (val(C(x), afpac).u & 0x400u))) {
                        special = 1;
                        break;
                    }
                    for (int j = 0; j < x->nabonds && !special; ++j) {
                        BondP xb = x->bonds[j];
                        if (I(C(xb), bopac) != 2) continue;
                        if (I(C(hb), bsipac)) special = 1;
                        AtomP y = TSfindOtherBondAtom(xb, x);
                        // The hydrogen of an aldehyde ends here: its carbon has a double bond to
                        // an oxygen outside any ring, so it is marked.
                        if (y && I(C(y), ringpac) == 0 && I(C(y), epac) != 6 && I(C(y), epac) != 1) special = 1;
                    }
                }
                val(cp, pac).l = special;
            }
            // Runs after the main loop, because it replaces results of that loop. Hydrogens on
            // both ends of a labelled stereo bond get 2, which readers that test for nonzero treat
            // like 1.
            if (lab) {
                for (ChemobjP bcp = ep->b.first; bcp; bcp = bcp->next) {
                    if (!in_scope(bcp, &blspac) || !I(bcp, blspac)) continue;
                    auto b = (BondP)bcp;
                    for (int j = 0; j < b->nbatoms; ++j) {
                        AtomP x = b->atoms[j];
                        for (int k = 0; k < x->nabonds; ++k) {
                            AtomP h = TSfindOtherBondAtom(x->bonds[k], x);
                            if (h && I(C(h), epac) == 1) val(C(h), pac).l = 2;
                        }
                    }
                }
            }
            return 1;
        }
        case A_SYMVISIBLE: {
            if (!need(A_ELEMENT, epac) || !need(A_CSPECIAL, cspac) || !need(A_HSPECIAL, hspac) || !need(A_TYPE, tpac))
                return 0;
            const bool aflags = have_valid(A_FLAGS, pac->ctl, &afpac);
            for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
                if (!in_scope(cp, pac) || I(cp, tpac) == ATYPE_UNDEF) continue;
                int visible = 1;
                if (I(cp, tpac) == ATYPE_NORMAL) {
                    const int z = I(cp, epac);
                    // Carbon and hydrogen are drawn only when marked special; other elements are
                    // drawn by default. The flags below can hide a normal atom, while atoms of
                    // other types stay visible.
                    visible = (z != 6 && z != 1) || I(cp, cspac) || I(cp, hspac);
                    if (visible && aflags && (val(cp, afpac).u & (0x800u | 0x20u))) visible = 0;
                }
                val(cp, pac).l = visible;
            }
            return 1;
        }
        default:
            return internal_error(pac, "get_adisp");
    }
}

int get_bclass(PropAccess *pac) {
    const Need need{ens_of(pac), pac->errf};
    PropAccess tpac, epac, btpac, bopac, gpac;
    if (!need(A_TYPE, tpac) || !need(A_ELEMENT, epac) || !need(B_TYPE, btpac) || !need(B_ORDER, bopac) ||
        !need(A_IUPAC_GROUP, gpac))
        return 0;
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        auto b = (BondP)cp;
        uint32_t bits = 0;
        const bool normal = I(cp, btpac) == BTYPE_NORMAL;
        // Counts of carbon (c), hydrogen (h) and other atoms (x), and of atoms in groups 15 (p),
        // 16 (o) and 17 (g). An oxygen adds to both x and o, so one bond can set a general and a
        // more specific bit.
        int c = 0, h = 0, x = 0, p = 0, o = 0, g = 0;
        bool all_normal = true;
        for (int j = 0; j < b->nbatoms; ++j) {
            ChemobjP a = C(b->atoms[j]);
            if (I(a, tpac) != ATYPE_NORMAL) {
                all_normal = false;
                continue;
            }
            const int z = I(a, epac);
            const ElementData *el = TSelementRecord(z);
            if (el && el->ismetal) bits |= 0x4000;
            if (z == 6) ++c;
            else if (z == 1) ++h;
            else ++x;
            const int grp = I(a, gpac);
            p += grp == 15;
            o += grp == 16;
            g += grp == 17;
        }
        // An atom of another type is left out of the counts, and this bit records that the bond is
        // not an ordinary one between ordinary atoms.
        if (!normal || !all_normal) bits |= 0x1000;
        if (normal && I(cp, bopac) > 1) bits |= 0x2000;
        // A C-C single bond gives 0x1, and a C-O single bond gives 0x4 and 0x80, so 0x84. A double
        // bond between C and O adds 0x2000 and gives 0x2084. N-H takes the next block and gives
        // 0x210.
        if (c) {
            if (c >= 2) bits |= 0x1;
            if (h) bits |= 0x2;
            if (x) bits |= 0x4;
            if (p) bits |= 0x40;
            if (o) bits |= 0x80;
            if (g) bits |= 0x100;
        }
        if (h) {
            if (h >= 2) bits |= 0x8;
            if (x) bits |= 0x10;
            if (p) bits |= 0x200;
            if (o) bits |= 0x400;
            if (g) bits |= 0x800;
        }
        if (x >= 2) bits |= 0x20;
        val(cp, pac).u = bits;
    }
    return 1;
}

/* A_DISTANCE: every atom's vector holds its distances to all atoms by list position (-1.0 when
 * one of the two has no coordinates, 0 on the diagonal). A request for one atom (local) computes
 * only that atom's row. */
int get_adist(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    const Need need{ep, pac->errf};
    PropAccess cpac;
    if (!need(A_XYZ, cpac, PCF_MAGICFILTER)) return 0;
    const size_t n = ep->a.n;
    std::vector<float> xyz(3 * n);
    std::vector<char> has(n);
    std::vector<ChemobjP> atoms;
    atoms.reserve(n);
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
        const size_t i = atoms.size();
        // When an atom has no coordinates its three floats stay 0 and has[i] keeps them from being
        // used as a point at the origin.
        has[i] = coords(cp, cpac, 3, &xyz[3 * i]);
        atoms.push_back(cp);
    }
    auto row = [&](size_t i) -> bool {
        // In a local request the row goes to the one requested object, so i must be that atom's
        // own position; the search below makes sure of this.
        PropValue &v = (pac->localcp ? pac->localcp : atoms[i])->pval[pac->slot];
        if (!TSresizePropArray(&v, (int)n, P_FVEC, pac->errf)) return false;
        for (size_t j = 0; j < n; ++j) {
            // The diagonal is tested first, so an atom without coordinates still has distance 0 to
            // itself and -1.0 to the others.
            if (i == j) v.fv.elements[j] = 0.0f;
            else if (!has[i] || !has[j]) v.fv.elements[j] = -1.0f;
            else
                v.fv.elements[j] = (float)std::sqrt(std::pow((double)xyz[3 * i] - xyz[3 * j], 2) +
                                                    std::pow((double)xyz[3 * i + 1] - xyz[3 * j + 1], 2) +
                                                    std::pow((double)xyz[3 * i + 2] - xyz[3 * j + 2], 2));
        }
        return true;
    };
    if (pac->localcp) {
        for (size_t i = 0; i < n; ++i)
            if (atoms[i] == pac->localcp) return row(i) ? 1 : 0;
        // The requested atom is not in the ensemble's atom list, so there is no position to
        // compute a row for.
        return 0;
    }
    for (size_t i = 0; i < n; ++i)
        if (!row(i)) return 0;
    return 1;
}

int get_chrgstr(PropAccess *pac) {
    char buf[512];
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        if (!in_scope(cp, pac)) continue;
        // Stops at the first failure; the atoms before it have then already received their new
        // texts.
        if (!TSatomAnnotation(buf, sizeof buf, (AtomP)cp, 1, 7, 1, 1, 1, 1)) return 0;
        set_string(val(cp, pac), buf);
    }
    return 1;
}

int get_bondstr(PropAccess *pac) {
    char buf[128];
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        if (!in_scope(cp, pac)) continue;
        if (!TSbondAnnotation(buf, sizeof buf, (BondP)cp, 7)) return 0;
        // The text goes into the short field and is cut to its size, unlike the atom annotation
        // above, which is kept in full on the heap.
        set_short_string(val(cp, pac), buf);
    }
    return 1;
}

int get_name(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    PropAccess fpac;
    if (!TSneed(E_FORMULA, ep, 0, pac->errf, &fpac)) return 0;
    // The formula serves as the name. The text is copied, so each property owns its string and can
    // be freed or changed alone.
    set_string(val(C(ep), pac), val(C(ep), fpac).s);
    return 1;
}

int get_econ(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    val(C(ep), pac).l = ep->b.status.setup ? 1 : 0;
    return 1;
}

char *TSgetStringPropCompParameter(const char *text, const char *name, const char *defvalue, int *found) {
    ParamWords words;
    int f = 0;
    const char *v = find_param(text, name, words, &f);
    if (found) *found = f;
    // Three outcomes are possible: a missing name gives a copy of the default, or null without
    // one; a null word gives null with found set to 1; anything else gives a copy. The caller owns
    // the result and frees it.
    if (!f) return defvalue ? strdup(defvalue) : nullptr;
    if (strisnull(v)) return nullptr;
    return strdup(v);
}

int TSgetBooleanPropCompParameter(const char *text, const char *name, int defvalue, int *found) {
    ParamWords words;
    int f = 0;
    const char *v = find_param(text, name, words, &f);
    if (found) *found = f;
    return f ? atob(v) : defvalue;
}

long TSgetLongPropCompParameter(const char *text, const char *name, int *found) {
    ParamWords words;
    const char *v = find_param(text, name, words, found);
    // There is no default here, so found is what tells a missing name from a stored 0. Conversion
    // stops at the first character that does not fit: "12x" gives 12 and "x" gives 0.
    return v ? std::strtol(v, nullptr, 10) : 0;
}

double TSgetDoublePropCompParameter(const char *text, const char *name, int *found) {
    ParamWords words;
    const char *v = find_param(text, name, words, found);
    return v ? std::strtod(v, nullptr) : 0.0;
}

}  // extern "C"
