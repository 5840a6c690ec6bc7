/* MDL molfile blocks: header, counts line, atom and bond blocks, old-style atom lists, property
 * lines up to "M  END", skip blocks, and the clean-up after a record. */
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "chem/tselement.h"
#include "io/mdlcommon.h"
#include "io/tsmdl.h"
#include "objects/objmodel.h"
#include "objects/pool.h"
#include "objects/tserror.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "props/propinternal.h"
#include "props/tsprops.h"

using namespace kvormdl;

namespace {

constexpr unsigned kTypePolymer = 64, kType3dpoint = 8, kTypeEpair = 4, kTypeSuper = 16, kTypeSearch = 2,
                   kTypeNormal = 1;
constexpr unsigned kTouchIsotope = 1, kTouchLabstereo = 2, kTouchBflags = 4, kTouchRadical = 8, kTouchHsearch = 16,
                   kTouchSuper = 32, kTouchMapping = 64, kTouchRsearch = 128, kTouchTextlabel = 256, kTouchSearch = 512;
constexpr int kSearchAny = 1, kSearchList = 2, kSearchNoth = 5, kSearchNotch = 7, kSearchMetal = 8;

bool pedantic(FileInfo *fi) { return (fi->readhint.rflags & READFLAG_PEDANTIC) != 0; }

long rec(FileInfo *fi) { return static_cast<long>(fi->status.rc) - 1; }

int synErr(FileInfo *fi, ErrorFuncP errf, long record) { return TSerror(errf, 42, fi->status.lc, record); }

void setVersion(FileInfo *fi, std::string_view v) {
    free(fi->version);
    fi->version = strndup(v.data(), v.size());
}

/* isalnum, with the ASCII characters answered without the call. */
inline bool alnumByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 ? ((u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z')) : isalnum(u) != 0;
}

/* Reads "%Nf" the way formatted input does: leading blanks skipped, then at most width
 * characters of a number. Advances pos; false when no number was read. */
bool scanFloat(std::string_view s, size_t &pos, int width, float &out) {
    while (pos < s.size() && spaceByte(s[pos])) ++pos;
    if (pos >= s.size()) return false;
    {
        /* the usual form: sign, digits, point, digits, ended by a blank or the field width */
        size_t end = std::min(s.size(), pos + static_cast<size_t>(width));
        size_t i = pos;
        bool neg = false;
        if (i < end && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
        static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        int64_t mant = 0;
        int digits = 0, frac = 0;
        const size_t intFrom = i;
        while (i < end && s[i] >= '0' && s[i] <= '9') mant = mant * 10 + (s[i++] - '0');
        digits = static_cast<int>(i - intFrom);
        if (i < end && s[i] == '.') {
            ++i;
            /* at most 15 digits in all: the fraction stops where they are reached */
            const size_t fracFrom = i;
            const size_t fracEnd = digits < 15 ? std::min(end, i + static_cast<size_t>(15 - digits)) : i;
            while (i < fracEnd && s[i] >= '0' && s[i] <= '9') mant = mant * 10 + (s[i++] - '0');
            frac = static_cast<int>(i - fracFrom);
            digits += frac;
        }
        if (digits > 0 && digits < 15 && (i == end || !(alnumByte(s[i]) || s[i] == '.'))) {
            double v = static_cast<double>(mant) / kPow10[frac];
            out = static_cast<float>(neg ? -v : v);
            pos = i;
            return true;
        }
    }
    char buf[32];
    size_t n = std::min<size_t>(static_cast<size_t>(width), s.size() - pos);
    memcpy(buf, s.data() + pos, n);
    buf[n] = '\0';
    char *end = nullptr;
    errno = 0;
    double v = strtod(buf, &end);
    if (end == buf) return false;
    /* hexadecimal, infinities and NaN are no coordinates */
    for (char *p = buf; p < end; ++p)
        if (*p == 'x' || *p == 'X' || *p == 'n' || *p == 'N' || *p == 'i' || *p == 'I') return false;
    if (!std::isfinite(v) || std::fabs(v) > 1e30) v = 0;
    out = static_cast<float>(v);
    pos += static_cast<size_t>(end - buf);
    return true;
}

/* A coordinate written as "%10.4f" fills its ten columns: blanks, an optional '-', one to five
 * digits, the point in the sixth column and four digits. Read from columns [at, at + 10) when
 * the line holds it so and scanFloat would stop where it ends (a field that starts with a blank
 * lets scanFloat read on into the next column, which must then hold no digit, letter or point);
 * the value is the one scanFloat makes of the same digits. False for any other field. */
inline __attribute__((always_inline)) bool fixedCoordinate(std::string_view s, size_t at, float &out) {
    if constexpr (std::endian::native != std::endian::little) return false;
    if (at + 10 > s.size()) return false;
    const char *f = s.data() + at;
    uint32_t w;
    memcpy(&w, f + 6, 4);
    /* the four fraction digits at once: every byte from '0' to '?', and still below '@' with 6 added */
    if (f[5] != '.' || (w & 0xf0f0f0f0u) != 0x30303030u || ((w + 0x06060606u) & 0xf0f0f0f0u) != 0x30303030u)
        return false;
    const uint32_t d = w - 0x30303030u;
    unsigned digit = static_cast<unsigned char>(f[4]) - '0';
    if (digit > 9) return false;
    int64_t whole = digit, scale = 10;
    int i = 3;
    for (; i >= 0 && (digit = static_cast<unsigned char>(f[i]) - '0') <= 9; --i) {
        whole += digit * scale;
        scale *= 10;
    }
    const bool neg = i >= 0 && f[i] == '-';
    if (neg) --i;
    for (; i >= 0; --i)
        if (f[i] != ' ') return false;
    if (f[0] == ' ' && at + 10 < s.size() && (alnumByte(f[10]) || f[10] == '.')) return false;
    /* the digits one after another, as scanFloat takes them */
    const uint32_t pairs = (d * 10 + (d >> 8)) & 0x00ff00ffu;
    const int64_t mant = whole * 10000 + static_cast<int64_t>((pairs & 0xff) * 100 + (pairs >> 16));
    const double v = static_cast<double>(mant) / 1e4;
    out = static_cast<float>(neg ? -v : v);
    return true;
}

/* The atom line's coordinates and symbol text ("%10f%10f%10f%4[^0-9-]"); the number of items. */
int scanAtomLine(std::string_view s, float xyz[3], std::string_view &sym) {
    size_t pos = 0;
    int items = 0;
    if (fixedCoordinate(s, 0, xyz[0]) && fixedCoordinate(s, 10, xyz[1]) && fixedCoordinate(s, 20, xyz[2])) {
        pos = 30;
        items = 3;
    } else {
        xyz[0] = xyz[1] = xyz[2] = 0;
        for (int i = 0; i < 3; ++i) {
            if (!scanFloat(s, pos, 10, xyz[i])) return items;
            ++items;
        }
    }
    size_t start = pos;
    /* isdigit knows the ten decimal digits in every locale */
    while (pos < s.size() && pos - start < 4 && !(s[pos] >= '0' && s[pos] <= '9') && s[pos] != '-') ++pos;
    if (pos == start) return items;
    sym = s.substr(start, pos - start);
    return items + 1;
}

inline bool spaceChar(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* The blank-separated words of s numbered first and second (from 0); a word s lacks is empty. */
void twoWords(std::string_view s, int first, std::string_view &a, int second, std::string_view &b) {
    size_t pos = 0;
    a = b = std::string_view();
    for (int k = 0; k <= second; ++k) {
        while (pos < s.size() && spaceChar(s[pos])) ++pos;
        size_t end = pos;
        while (end < s.size() && !spaceChar(s[end])) ++end;
        if (k == first) a = s.substr(pos, end - pos);
        if (k == second) b = s.substr(pos, end - pos);
        pos = end;
    }
}

/* -1 no word, 0 false, 1 true. */
int flagWord(std::string_view w) {
    if (w.empty()) return -1;
    char c = w[0];
    if (c == 't' || c == 'T' || c == 'y' || c == 'Y') return 1;
    if (c == 'f' || c == 'F' || c == 'n' || c == 'N') return 0;
    if (w.size() == 2 && (c == 'o' || c == 'O') && (w[1] == 'n' || w[1] == 'N')) return 1;
    if (c == 'o' || c == 'O') return 0;
    if (isdigit(static_cast<unsigned char>(c)) && w.size() <= 9) {
        /* a short run of digits: its value is not zero exactly when a digit is not */
        bool digits = true, nonzero = false;
        for (char d : w) {
            if (d < '0' || d > '9') digits = false;
            else if (d != '0') nonzero = true;
        }
        if (digits) return nonzero ? 1 : 0;
    }
    if (isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+') return atoi(std::string(w).c_str()) != 0;
    return -1;
}

bool setSearchField(MdlInfo *mi, AtomP ap, const char *name, int value) {
    if (!fillSearchDefaults(mi)) return false;
    state(mi)->touched |= kTouchSearch;
    PropValue v{};
    v.l = value;
    TSreplaceCompoundField(&mi->searchpac, reinterpret_cast<ChemobjP>(ap), name, &v, 1);
    return true;
}

/* Sets or clears a bit of the atom's search flags. Only a change marks the search information as
 * given a value: a record whose flag columns leave every value as it was made loses the property
 * without its values being counted. */
bool setSearchFlag(MdlInfo *mi, AtomP ap, int bit, bool on) {
    BlockState *st = state(mi);
    if (st->searchDefaults) {
        /* the atom holds the default still to come: clearing a bit it lacks changes nothing */
        if (!on && !(st->searchDefaultFlags & bit)) return true;
        if (!fillSearchDefaults(mi)) return false;
    }
    auto cp = reinterpret_cast<ChemobjP>(ap);
    PropAccess &pac = mi->searchpac;
    PropValue *f = nullptr;
    /* the field's place is looked up by name once per definition */
    if (pac.ps && pac.ps == st->flagsps && pac.slot >= 0 && pac.slot < cp->pvslot_alloc && cp->pval[pac.slot].c.fields)
        f = &cp->pval[pac.slot].c.fields[st->flagsidx];
    if (!f) {
        /* making the fields changes the value */
        const bool made = !(pac.ps && pac.slot >= 0 && pac.slot < cp->pvslot_alloc && cp->pval[pac.slot].c.fields);
        f = compoundField(&pac, cp, "flags");
        if (made || !f) st->touched |= kTouchSearch;
        if (!f) return true;
        st->flagsps = pac.ps;
        st->flagsidx = static_cast<int>(f - cp->pval[pac.slot].c.fields);
    }
    const int32_t was = f->l;
    if (on)
        f->l |= bit;
    else
        f->l &= ~bit;
    if (f->l != was) st->touched |= kTouchSearch;
    return true;
}

/* Both flag words "0": bits 1 and 2 cleared (nothing to do while the atom holds a default still to
 * come that lacks both). */
bool clearSearchFlags(MdlInfo *mi, AtomP ap) {
    const BlockState *st = state(mi);
    if (st->searchDefaults && !(st->searchDefaultFlags & 3)) return true;
    return setSearchFlag(mi, ap, 1, false) && setSearchFlag(mi, ap, 2, false);
}

inline PropValue &val(PropAccess &pac, void *obj) { return reinterpret_cast<ChemobjP>(obj)->pval[pac.slot]; }

void setShort(PropValue &v, std::string_view text) {
    memset(v.ss, 0, sizeof v.ss);
    memcpy(v.ss, text.data(), std::min<size_t>(text.size(), sizeof v.ss - 1));
}

void setString(PropValue &v, std::string_view text) {
    free(v.s);
    v.s = strndup(text.data(), text.size());
}

/* Whether the default values of A_SEARCHINFO can wait (see BlockState): the atoms that get them
 * are all there and have the slot, the slot is not locked, and the default has fields with "flags"
 * among them. */
bool searchDefaultsCanWait(EnsP ep, MdlInfo *mi, ErrorFuncP errf) {
    const PropAccess &pac = mi->searchpac;
    if (!state(mi)->recordReader || !pac.ps || pac.ps->pvtype != P_COMPOUND || pac.slot < 0 || pac.ctl != &ep->a ||
        pac.slot >= static_cast<int>(pac.ctl->status.pvslot_alloc) || (pac.ctl->propdesc[pac.slot].status & PD_LOCKED))
        return false;
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
        if (pac.slot >= cp->pvslot_alloc) return false;
    PropValue def;
    TSpropDefault(&def, pac.ps, errf);
    const int idx = TSgetNamedFieldIndex(pac.ps, "flags");
    if (!def.c.fields || idx < 0) return false;
    state(mi)->searchDefaultFlags = def.c.fields[idx].l;
    return true;
}

/* Attaches the atom and bond properties of a record (first block); see attachOptionalBondProps
 * for the bond properties only some bond lines set. */
bool attachRecordProps(EnsP ep, ErrorFuncP errf, MdlInfo *mi) {
    if (!TSattachMultiProp(ep, errf, (PropCode)A_SYMBOL, 0, &mi->symbolpac, (PropCode)A_ISOTOPE, 0, &mi->isotopepac,
                           (PropCode)A_TYPE, 0, &mi->typepac, (PropCode)B_TYPE, 0, &mi->btypepac, (PropCode)B_ORDER, 0,
                           &mi->orderpac, (PropCode)A_NOM_CHARGE, 0, &mi->chargepac, (PropCode)A_RADICAL, 0,
                           &mi->radicalpac, (PropCode)A_SEARCHINFO, 2, &mi->searchpac, (PropCode)A_HSEARCH, 1,
                           &mi->hsearchpac, (PropCode)A_SUPERSTR, 1, &mi->superpac, (PropCode)A_MAPPING, 0,
                           &mi->mappingpac, (PropCode)A_LABSTEREO, 0, &mi->labstereopac, (PropCode)A_TEXTLABEL, 1,
                           &mi->textlabelpac, (PropCode)0))
        return false;
    /* the search information gets its defaults as the attachment would have given them: now, or
       when it is first used */
    state(mi)->searchDefaults = true;
    if (searchDefaultsCanWait(ep, mi, errf)) return true;
    return fillSearchDefaults(mi);
}

/* B_RSEARCH, B_FLAGS and B_ISAROMATIC, which only some bond lines set (query bond types and
 * topology, stereo codes, aromatic bonds), are attached together when the first line needs one,
 * before any other bond property the record gets and, for the aromaticity resolver, at the end of
 * a record with atoms: they take the slots they would have had attached with the atom
 * properties, every bond made before gets their defaults, and the properties left without a value
 * are removed at the end as before. A record whose bonds need none of them makes its bonds
 * without slots for them. */
bool attachOptionalBondProps(EnsP ep, ErrorFuncP errf, MdlInfo *mi) {
    if (mi->rsearchpac.slot >= 0 && mi->bflagspac.slot >= 0 && mi->aromaticpac.slot >= 0) return true;
    return TSattachMultiProp(ep, errf, (PropCode)B_RSEARCH, 1, &mi->rsearchpac, (PropCode)B_FLAGS, 1, &mi->bflagspac,
                             (PropCode)B_ISAROMATIC, 1, &mi->aromaticpac, (PropCode)0) != 0;
}

/* Zeroes the slot values of the objects a later block added (attach mode 0 leaves them as the
 * object was created: empty). */
void zeroNew(PropAccess &pac, ChemobjP from) {
    if (pac.slot < 0) return;
    for (ChemobjP cp = from; cp; cp = cp->next)
        if (pac.slot < cp->pvslot_alloc) {
            PropValue &v = cp->pval[pac.slot];
            if (pac.ps && (pac.ps->pvtype == P_STRING)) continue;
            if (pac.ps && pac.ps->pvtype == P_COMPOUND) continue;
            v.l = 0;
        }
}

/* A_XYZ attached for the n atoms of a block that are all the ensemble's atoms, none of which keeps
 * the default the attachment would give it first: each gets a vector of the default's three
 * elements (overwritten by storeCoordinates) without the default's copy, and the extremes and
 * filter counts are stale as after the default fill. 1 when attached so, 0 on failure, -1 where
 * the attachment with defaults is needed (the property attached already, a default of another
 * size, other atoms). */
int attachCoordinates(EnsP ep, ErrorFuncP errf, MdlInfo *mi, size_t n) {
    BlockState *st = state(mi);
    PropStaticP ps = TSgetPropDefinition((PropCode)A_XYZ, 1);
    if (!ps || ps->pvtype != P_FVEC || ps->pwidth != 1 || (ps->pflags & PFLAG_MULTI) || mi->offset != 0 ||
        n != st->atoms.size() || n != static_cast<size_t>(ep->a.n) || TSfindControlPropSlot(ps, &ep->a, 1, 0) >= 0)
        return -1;
    PropValue def;
    TSpropDefault(&def, ps, errf);
    if (def.fv.size != 3 || !def.fv.elements) return -1;
    PropAccess &pac = mi->coordpac;
    if (!TSattachPropPS(ps, ep, 0, errf, &pac)) return 0;
    /* a locked slot keeps its values (the default fill leaves it alone) */
    if (pac.ctl->propdesc[pac.slot].status & PD_LOCKED) return 1;
    bool ok = true;
    const int slot = pac.slot;
    kvor::forEachValueHolder(pac.ctl, [&](ChemobjP cp) {
        if (slot >= cp->pvslot_alloc) return;
        PropValue &v = cp->pval[slot];
        v = pv_null;
        auto *e = static_cast<float *>(malloc(3 * sizeof(float)));
        if (!e) {
            ok = false;
            return;
        }
        memcpy(e, def.fv.elements, 3 * sizeof(float));
        v.fv.size = 3;
        v.fv.elements = e;
    });
    if (!ok) return TSerror(errf, 1), 0;
    TSzapMinMax(&pac);
    TSpacResetFilters(&pac, 0);
    return 1;
}

/* The coordinates of the atom lines of the block go into A_XYZ or A_XY, chosen by the dimension
 * code or, without one, by whether any atom line had a non-zero third coordinate. */
bool storeCoordinates(FileInfo *fi, EnsP ep, ErrorFuncP errf, MdlInfo *mi) {
    BlockState *st = state(mi);
    size_t n = st->coords.size() / 3;
    if (n == 0 && mi->natoms == 0) return true;
    bool three = false;
    if (mi->dimcode == 3) {
        three = true;
    } else if (mi->dimcode == 2) {
        three = false;
    } else {
        for (size_t i = 0; i < n; ++i)
            if (std::fabs(st->coords[3 * i + 2]) >= 1e-7f) three = true;
    }
    if (mi->firstblock || !mi->coordpac.ps) {
        fi->fsubtype = three ? FILE_MOLECULE_3D : FILE_MOLECULE;
        const int done = three ? attachCoordinates(ep, errf, mi, n) : -1;
        if (done == 0 || (done < 0 && !TSattachProp(three ? A_XYZ : A_XY, ep, 1, errf, &mi->coordpac))) return false;
    } else {
        /* a later block: the bonds of the block may have removed the property meanwhile */
        PropStaticP ps = mi->coordpac.ps;
        TSinitPac(&mi->coordpac, errf);
        if (!TSfindPropOnCtl(ps, &ep->a, 1, errf, &mi->coordpac) && !TSattachPropPS(ps, ep, 1, errf, &mi->coordpac))
            return false;
    }
    three = mi->coordpac.ps && mi->coordpac.ps->pid == A_XYZ;
    size_t first = static_cast<size_t>(mi->offset);
    for (size_t i = 0; i < n && first + i < st->atoms.size(); ++i) {
        ChemobjP cp = reinterpret_cast<ChemobjP>(st->atoms[first + i]);
        if (mi->coordpac.slot >= cp->pvslot_alloc) continue;
        PropValue &v = cp->pval[mi->coordpac.slot];
        const float *c = &st->coords[3 * i];
        if (std::fabs(c[0]) >= 1e-7f || std::fabs(c[1]) >= 1e-7f || (three && std::fabs(c[2]) >= 1e-7f)) mi->nonzero = 1;
        if (three) {
            if (v.fv.size < 3) TSresizePropArray(&v, 3, P_FVEC, errf);
            if (v.fv.size >= 3 && v.fv.elements) {
                v.fv.elements[0] = c[0];
                v.fv.elements[1] = c[1];
                v.fv.elements[2] = c[2];
            }
        } else {
            v.fp.fp_x = c[0];
            v.fp.fp_y = c[1];
        }
    }
    TSpacSetPropStatus(&mi->coordpac, 1, PROP_ORIGIN_FILE, -1);
    if (st->elementpac.ps) TSpacSetPropStatus(&st->elementpac, 1, PROP_ORIGIN_FILE, -1);
    st->coords.clear();
    return true;
}

/* The first atom line: atoms appended, properties attached. */
bool startAtoms(FileInfo *fi, EnsP ep, ErrorFuncP errf, MdlInfo *mi, std::string_view line) {
    BlockState *st = state(mi);
    ChemobjP lastbefore = ep->a.last;
    /* the atoms and the bonds side by side in the ensemble's storage (the properties attached
       below take free slots of the atoms; the bonds get theirs when a bond line needs them) */
    kvor::reservePool(ep, (size_t)mi->natoms * kvor::recordBlockBytes(kvor::trailingSize<kvor_atom, BondP>(ATOM_DEFAULT_BONDS), &ep->a) +
                              (size_t)mi->nbonds * kvor::recordBlockBytes(kvor::trailingSize<kvor_bond, AtomP>(BOND_MIN_ATOMS), &ep->b));
    if (!TSaddAtomChain(mi->natoms, ep, errf)) return false;
    st->atoms.clear();
    for (ChemobjP cp = ep->a.first; cp; cp = cp->next) st->atoms.push_back(reinterpret_cast<AtomP>(cp));
    if (mi->firstblock || !mi->attached) {
        if (!attachRecordProps(ep, errf, mi)) return false;
        /* the elements come with the symbols, so that no later computation from the symbols
           overrides the atom types read here */
        TSinitPac(&st->elementpac, errf);
        if (!TSattachProp(A_ELEMENT, ep, 0, errf, &st->elementpac)) return false;
        if (!mi->firstblock) mi->laterblock = 1;
    } else {
        mi->laterblock = 1;
        ChemobjP from = lastbefore ? lastbefore->next : ep->a.first;
        /* later blocks: the new atoms start from the defaults */
        for (PropAccess *pac : {&mi->isotopepac, &mi->chargepac, &mi->radicalpac, &mi->mappingpac, &mi->labstereopac,
                                &mi->hsearchpac})
            zeroNew(*pac, from);
    }
    if (line.size() > 71 && (line[71] == 'r' || line[71] == 'c')) {
        mi->jst = 1;
        if (mi->firstblock &&
            (!attachOptionalBondProps(ep, errf, mi) ||
             !TSattachMultiProp(ep, errf, (PropCode)A_JSTDATA, 0, &mi->ajstpac, (PropCode)E_JSTDATA, 1, &mi->ejstpac,
                                (PropCode)A_CIPSTEREO, 1, &mi->acippac, (PropCode)B_CIPSTEREO, 1, &mi->bcippac,
                                (PropCode)0)))
            return false;
    }
    mi->attached = 1;
    st->coords.clear();
    st->have3.clear();
    size_t first = static_cast<size_t>(mi->offset);
    mi->curatom = first < st->atoms.size() ? st->atoms[first] : nullptr;
    (void)fi;
    return true;
}

AtomP atomByNumber(MdlInfo *mi, long number) {
    BlockState *st = state(mi);
    long idx = number + mi->offset - 1;
    if (number < 1 || idx < 0 || idx >= static_cast<long>(st->atoms.size())) return nullptr;
    return st->atoms[static_cast<size_t>(idx)];
}

int isotopeFor(std::string_view sym, int d) {
    struct Ref {
        const char *s;
        int mass;
    };
    static const Ref table[] = {{"C", 12}, {"H", 1}, {"He", 4}, {"Li", 7}, {"N", 14}, {"I", 127},
                                {"Cl", 35}, {"Br", 79}, {"F", 19}, {"O", 16}};
    if (lazyEq(sym, "D")) return 2;
    if (lazyEq(sym, "T")) return 3;
    for (const Ref &r : table)
        if (lazyEq(sym, r.s)) return r.mass + d;
    return 0;
}

/* What the symbol text of an atom line makes of the atom. The text decides it alone (the element
 * and superatom tables are fixed), so it is worked out once per distinct text. */
struct SymbolMeaning {
    enum Kind : uint8_t { Search, Unset, Typed, Super, Element, Bad };
    Kind kind = Bad;
    uint8_t symlen = 0;    /* A_SYMBOL */
    char symbol[8] = {};
    unsigned type = 0;     /* A_TYPE */
    int search = 0;        /* A_SEARCHINFO "type" of a query atom */
    int el = 0, isotope = 0;

    void setSymbol(std::string_view t) {
        symlen = static_cast<uint8_t>(std::min<size_t>(t.size(), sizeof symbol - 1));
        if (symlen) memcpy(symbol, t.data(), symlen);
    }
};

SymbolMeaning classifySymbol(std::string_view sym) {
    SymbolMeaning m;
    std::string_view symtrim = trim(sym);
    std::string up(symtrim);
    auto search = [&](int type, const char *symbol) {
        m.kind = SymbolMeaning::Search;
        m.type = kTypeSearch;
        m.search = type;
        m.setSymbol(symbol);
    };
    auto typed = [&](unsigned type, std::string_view symbol) {
        m.kind = SymbolMeaning::Typed;
        m.type = type;
        m.setSymbol(symbol);
    };
    if (lazyEq(symtrim, "L") && !symtrim.empty()) {
        search(kSearchList, "L");
    } else if (!symtrim.empty() && lazyEq(symtrim, "R#")) {
        m.kind = SymbolMeaning::Unset;
    } else if (symtrim.empty()) {
        typed(kTypePolymer, "POLY");
    } else if (lazyEq(symtrim, "LP")) {
        typed(kTypeEpair, "EPAIR");
    } else if (lazyEq(symtrim, "XX") || lazyEq(symtrim, "DU")) {
        typed(kType3dpoint, sym);
    } else if (TSidentifySuperatom(up.c_str()) != -1) {
        m.kind = SymbolMeaning::Super;
        m.type = kTypeSuper;
        m.setSymbol("~");
    } else if (lazyEq(symtrim, "Q")) {
        search(kSearchNotch, "Q");
    } else if (lazyEq(symtrim, "A")) {
        search(kSearchNoth, "A");
    } else if (lazyEq(symtrim, "M")) {
        search(kSearchMetal, "M");
    } else if (symtrim.find_first_of("*?") != std::string_view::npos) {
        search(kSearchAny, "??");
    } else {
        int el = 0, isotope = 0;
        if (lazyEq(symtrim, "D") || lazyEq(symtrim, "T")) {
            el = 1;
            isotope = lazyEq(symtrim, "D") ? 2 : 3;
        } else if (!TSdecodeAtomSymbol(up.c_str(), 0, nullptr, &el, &isotope, nullptr)) {
            return m; /* Bad */
        }
        m.kind = SymbolMeaning::Element;
        m.el = el;
        m.isotope = isotope;
        m.type = kTypeNormal;
        std::string s(symtrim);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char>(i ? tolower(static_cast<unsigned char>(s[i])) : toupper(static_cast<unsigned char>(s[i])));
        m.setSymbol(s);
    }
    return m;
}

/* The meanings of the symbol texts seen, by their text (at most four bytes) and length. */
struct SymbolTable {
    uint64_t keys[256];
    SymbolMeaning meanings[256];
    SymbolTable() {
        for (uint64_t &k : keys) k = ~0ull;
    }
};

SymbolTable *symbolTable() {
    static thread_local SymbolTable table;
    return &table;
}

const SymbolMeaning &symbolMeaning(SymbolTable *table, std::string_view sym) {
    uint64_t key = sym.size();
    if (sym.size() <= 4) {
        uint64_t bytes = 0;
        if (sym.size() == 4) {
            uint32_t word;
            memcpy(&word, sym.data(), 4);
            bytes = word;
        } else {
            for (size_t i = 0; i < sym.size(); ++i) bytes |= static_cast<uint64_t>(static_cast<unsigned char>(sym[i])) << (8 * i);
        }
        key |= bytes << 8;
    } else {
        /* longer texts (not from an atom line's four columns) are classified each time */
        static thread_local SymbolMeaning other;
        return other = classifySymbol(sym);
    }
    const unsigned at = static_cast<unsigned>((key * 0x9e3779b97f4a7c15ull) >> 56);
    if (table->keys[at] != key) {
        table->meanings[at] = classifySymbol(sym);
        table->keys[at] = key;
    }
    return table->meanings[at];
}

/* The symbol of an atom line: A_ELEMENT, A_TYPE, A_SYMBOL and what the symbol text implies
 * (isotopes of D and T unless the line gave a mass difference, query atoms, superatoms). */
bool atomSymbol(FileInfo *fi, ErrorFuncP errf, MdlInfo *mi, AtomP ap, std::string_view sym, int massdiff) {
    BlockState *st = state(mi);
    std::string_view symtrim = trim(sym);
    if (st->elementpac.ps) val(st->elementpac, ap).l = 0;
    if (!st->symbols) st->symbols = symbolTable();
    const SymbolMeaning &m = symbolMeaning(static_cast<SymbolTable *>(st->symbols), sym);
    switch (m.kind) {
        case SymbolMeaning::Search:
            val(mi->typepac, ap).u = m.type;
            if (!setSearchField(mi, ap, "type", m.search)) return false;
            setShort(val(mi->symbolpac, ap), std::string_view(m.symbol, m.symlen));
            break;
        case SymbolMeaning::Unset: break;
        case SymbolMeaning::Typed:
            val(mi->typepac, ap).u = m.type;
            setShort(val(mi->symbolpac, ap), std::string_view(m.symbol, m.symlen));
            break;
        case SymbolMeaning::Super:
            val(mi->typepac, ap).u = m.type;
            setShort(val(mi->symbolpac, ap), std::string_view(m.symbol, m.symlen));
            setString(val(mi->superpac, ap), symtrim);
            st->touched |= kTouchSuper;
            break;
        case SymbolMeaning::Element:
            if (st->elementpac.ps) val(st->elementpac, ap).l = m.el;
            if (m.isotope && massdiff == 0) {
                val(mi->isotopepac, ap).l = m.isotope;
                st->touched |= kTouchIsotope;
            }
            val(mi->typepac, ap).u = m.type;
            setShort(val(mi->symbolpac, ap), std::string_view(m.symbol, m.symlen));
            break;
        case SymbolMeaning::Bad: return synErr(fi, errf, rec(fi)), false;
    }
    return true;
}

/* An atom line whose columns from 34 on are the usual zeros (see atomLine): what the general
 * reading does for them, without reading them. */
bool usualAtomLine(FileInfo *fi, ErrorFuncP errf, MdlInfo *mi, AtomP ap, std::string_view sym) {
    val(mi->hsearchpac, ap).u = 0;
    val(mi->mappingpac, ap).l = 0;
    if (!clearSearchFlags(mi, ap)) return false;  // both flag words "0"
    if (!atomSymbol(fi, errf, mi, ap, sym, 0)) return false;
    mi->curatom = reinterpret_cast<AtomP>(reinterpret_cast<ChemobjP>(ap)->next);
    return true;
}

bool atomLine(FileInfo *fi, EnsP ep, ErrorFuncP errf, MdlInfo *mi, std::string_view line) {
    BlockState *st = state(mi);
    if (mi->blockline == 5 && !startAtoms(fi, ep, errf, mi, line)) return false;
    AtomP ap = mi->curatom;
    float xyz[3] = {0, 0, 0};
    std::string_view sym;
    int items = scanAtomLine(line, xyz, sym);
    if (mi->dimcode == 3 && items < 4) return synErr(fi, errf, rec(fi)), false;
    st->coords.insert(st->coords.end(), {xyz[0], xyz[1], mi->dimcode == 2 ? 0.0f : xyz[2]});
    if (!ap) return synErr(fi, errf, rec(fi)), false;
    /* the columns from 34 on as most lines have them: mass difference, charge, parity, hydrogen
       count, mapping and the flag words all 0, the line ending after the last */
    static constexpr std::string_view kUsualTail = " 0  0  0  0  0  0  0  0  0  0  0  0";
    if (line.size() == 34 + kUsualTail.size() && line.compare(34, kUsualTail.size(), kUsualTail) == 0)
        return usualAtomLine(fi, errf, mi, ap, sym);
    int massdiff = 0, charge = 0;
    unsigned parity = 0;
    bool chargeok;
    if (pedantic(fi)) {
        unsigned u = 0;
        chargeok = TScolumnUint(line, 36, 3, &u);
        charge = static_cast<int>(u);
    } else {
        chargeok = TScolumnSint(line, 36, 3, &charge);
    }
    if (!TScolumnSint(line, 34, 2, &massdiff) || !chargeok || !TScolumnUint(line, 39, 3, &parity))
        return synErr(fi, errf, rec(fi)), false;
    if (charge != 0) {
        if (pedantic(fi) && (charge < 1 || charge > 7))
            return TSerror(errf, 191, charge, fi->status.lc, rec(fi)), false;
        val(mi->chargepac, ap).l = 4 - charge;
        if (charge == 4) {
            val(mi->radicalpac, ap).l = 2;
            st->touched |= kTouchRadical;
        }
    }
    if (parity == 1 || parity == 2) {
        val(mi->labstereopac, ap).l = parity == 1 ? 1 : -1;
        st->touched |= kTouchLabstereo;
    }
    std::string_view symtrim = trim(sym);
    if (massdiff != 0) {
        val(mi->isotopepac, ap).l = isotopeFor(symtrim, massdiff);
        st->touched |= kTouchIsotope;
    }
    val(mi->hsearchpac, ap).u = 0;
    unsigned h = 0;
    if (TScolumnUint(line, 42, 3, &h)) {
        if (h >= 1) st->touched |= kTouchHsearch;
        if (h == 1) {
            val(mi->hsearchpac, ap).u = 1;
        } else if (h >= 2) {
            uint32_t bits = 0;
            for (unsigned k = h - 1; k < 32; ++k) bits |= 1u << k;
            val(mi->hsearchpac, ap).u = bits;
        }
    }
    if (line.size() > 60) {
        unsigned m = 0;
        if (!TScolumnUint(line, 60, 3, &m)) return false;
        val(mi->mappingpac, ap).l = static_cast<int>(m);
        if (m) st->touched |= kTouchMapping;
    }
    if (mi->jst && line.size() > 77 && mi->ajstpac.ps) {
        PropValue &v = val(mi->ajstpac, ap);
        if (v.sv.size < 4) TSresizePropArray(&v, 4, P_SVEC, errf);
        if (v.sv.size >= 4 && v.sv.elements) {
            short a = 0, b = 0;
            std::string rest(line.substr(72));
            sscanf(rest.c_str(), "%hd%hd", &a, &b);
            v.sv.elements[0] = static_cast<int16_t>(static_cast<unsigned char>(line[71]));
            v.sv.elements[1] = a;
            v.sv.elements[2] = b;
        }
    }
    if (line.size() > 36) {
        /* the usual flag columns, all zero, give the words at once */
        static constexpr std::string_view kZeros = "  0  0  0  0  0  0  0  0  0  0  0";
        if (line.size() >= 36 + kZeros.size() && line.compare(36, kZeros.size(), kZeros) == 0 &&
            (line.size() == 36 + kZeros.size() || spaceChar(line[36 + kZeros.size()]))) {
            if (!clearSearchFlags(mi, ap)) return false;  // both words "0"
        } else {
            std::string_view care, exact;
            twoWords(line.substr(36), 3, care, 10, exact);
            int c = flagWord(care);
            if (c >= 0 && !setSearchFlag(mi, ap, 1, c == 1)) return false;
            int e = flagWord(exact);
            if (e >= 0 && !setSearchFlag(mi, ap, 2, e == 1)) return false;
        }
    }
    if (!atomSymbol(fi, errf, mi, ap, sym, massdiff)) return false;
    mi->curatom = reinterpret_cast<AtomP>(reinterpret_cast<ChemobjP>(ap)->next);
    return true;
}

bool bondLine(FileInfo *fi, ErrorFuncP errf, MdlInfo *mi, std::string_view line) {
    unsigned n1 = 0, n2 = 0, type = 0, stereo = 0, topo = 0, rc = 0;
    if (!TScolumnUint(line, 0, 3, &n1) || !TScolumnUint(line, 3, 3, &n2) || !TScolumnUint(line, 6, 3, &type) ||
        !TScolumnUint(line, 9, 3, &stereo) || !TScolumnUint(line, 15, 3, &topo) || !TScolumnUint(line, 18, 3, &rc))
        return false;
    AtomP a1 = atomByNumber(mi, n1);
    if (!a1) return TSerror(errf, 45, static_cast<long>(n1), fi->status.lc, rec(fi) + 1), false;
    AtomP a2 = atomByNumber(mi, n2);
    if (!a2) return TSerror(errf, 45, static_cast<long>(n2), fi->status.lc, rec(fi) + 1), false;
    if (a1 == a2) return synErr(fi, errf, rec(fi)), false;
    int order;
    if (type <= 3)
        order = static_cast<int>(type);
    else if (type <= 8)
        order = 1;
    else
        return TSerror(errf, 65, static_cast<long>(n1), static_cast<long>(n2), fi->status.lc, rec(fi)), false;
    int btype = (val(mi->typepac, a1).u == kTypeEpair || val(mi->typepac, a2).u == kTypeEpair || order == 0)
                    ? BTYPE_JUST_LINK
                    : BTYPE_NORMAL;
    BlockState *st = state(mi);
    long i1 = n1 + mi->offset - 1, i2 = n2 + mi->offset - 1;
    AtomP *p1 = &st->atoms[static_cast<size_t>(i1)], *p2 = &st->atoms[static_cast<size_t>(i2)];
    BondP bp = TSfindBond(*p1, *p2, &mi->btypepac, static_cast<unsigned>(btype));
    if (!bp) {
        /* a new bond: linked directly, the ensemble's dependent values are invalidated once after
           the bond block */
        EnsP ep = reinterpret_cast<EnsP>((*p1)->control->father);
        if (!st->labelpac.ps) {
            PropCode label = ep->b.typeinfo && ep->b.typeinfo->keyprop ? ep->b.typeinfo->keyprop : (PropCode)B_LABEL;
            TSinitPac(&st->labelpac, errf);
            if (!TSneed(label, ep, 0, errf, &st->labelpac)) return false;
        }
        AtomP before[2] = {*p1, *p2};
        AtomP pair[2] = {*p1, *p2};
        bp = kvor::appendBond(ep, errf, &st->labelpac, 2, pair, st->bondrow.current(&ep->b));
        *p1 = pair[0];
        *p2 = pair[1];
        if (pair[0] != before[0] || pair[1] != before[1]) TSglobalAtomPointerExchange(ep, 2, before, pair);
        if (!bp) return false;
        val(mi->btypepac, bp).l = btype;
        st->newbonds = true;
    }
    /* a link bond keeps its order field as read */
    val(mi->orderpac, bp).l = order;
    unsigned flags = 0;
    if (order == 1) {
        if (stereo == 1) flags = n1 < n2 ? 64 : 32;
        if (stereo == 6) flags = n1 < n2 ? 70 : 38;
        if (stereo == 4) flags = 16384;
    } else if (order == 2 && stereo == 3) {
        flags = 16384;
    }
    if ((type >= 4 && type <= 7) || topo == 1 || topo == 2 || flags) {
        EnsP ep = reinterpret_cast<EnsP>(bp->control->father);
        if (!attachOptionalBondProps(ep, errf, mi)) return false;
    }
    if (type == 4) val(mi->aromaticpac, bp).l = 1;
    if ((type >= 5 && type <= 7) || topo == 1 || topo == 2) st->touched |= kTouchRsearch;
    if (type == 5) val(mi->rsearchpac, bp).l = 8;
    if (type == 6) val(mi->rsearchpac, bp).l = 9;
    if (type == 7) val(mi->rsearchpac, bp).l = 10;
    if (flags) {
        val(mi->bflagspac, bp).u = flags;
        st->touched |= kTouchBflags;
    }
    if (topo == 1) val(mi->rsearchpac, bp).l = 3;
    if (topo == 2) val(mi->rsearchpac, bp).l = 1;
    if (rc != 0) {
        if (!mi->rcenter) {
            PropStaticP ps = extraDefinition("B_REACTION_CENTER");
            if (!ps) return false;
            EnsP ep = reinterpret_cast<EnsP>(bp->control->father);
            if (!attachOptionalBondProps(ep, errf, mi) || !TSattachPropPS(ps, ep, 1, errf, &mi->rcenterpac)) return false;
            TSpacSetPropStatus(&mi->rcenterpac, 1, PROP_ORIGIN_FILE, -1);
            mi->rcenter = 1;
        }
        val(mi->rcenterpac, bp).l = static_cast<int>(rc);
    }
    return true;
}

bool listLine(FileInfo *fi, ErrorFuncP errf, MdlInfo *mi, std::string_view line) {
    if (!fillSearchDefaults(mi)) return false;
    std::string lz(line);
    int num = 0, n = 0, z[5] = {0, 0, 0, 0, 0};
    char excl = 0;
    int items = sscanf(lz.c_str(), "%3d %c%d%d%d%d%d%d", &num, &excl, &n, &z[0], &z[1], &z[2], &z[3], &z[4]);
    if (items < 4) return synErr(fi, errf, rec(fi)), false;
    AtomP ap = atomByNumber(mi, num);
    if (!ap) return TSerror(errf, 45, static_cast<long>(num), fi->status.lc, rec(fi) + 1), false;
    if (val(mi->typepac, ap).u != kTypeSearch) return synErr(fi, errf, rec(fi)), false;
    if (n < 0 || n > 1000) return synErr(fi, errf, rec(fi)), false;
    if (!TSresizeNamedCompoundField(&mi->searchpac, reinterpret_cast<ChemobjP>(ap), "list", n)) return false;
    PropValue *f = compoundField(&mi->searchpac, reinterpret_cast<ChemobjP>(ap), "list");
    if (f && n >= 1 && n <= 5 && f->iv.elements)
        for (int i = 0; i < n && i < items - 3; ++i) f->iv.elements[i] = excl == 'T' ? -z[i] : z[i];
    return true;
}

void resetDefault(PropAccess &pac) {
    if (pac.ps) TSsetPropDefault(&pac, 1);
}

/* "M  CHG", "M  RAD", "M  ISO", "M  UNS". */
bool countedLine(FileInfo *fi, ErrorFuncP errf, MdlInfo *mi, std::string_view line, char kind) {
    std::string lz(line);
    unsigned cnt = 0;
    if (lz.size() < 7 || !struint(lz.c_str(), 6, 3, &cnt) || cnt < 1 || cnt > 8) return synErr(fi, errf, rec(fi)), false;
    if ((kind == 'C' || kind == 'R') && !mi->chargereset) {
        resetDefault(mi->chargepac);
        resetDefault(mi->radicalpac);
        mi->chargereset = 1;
    }
    if (kind == 'I' && !mi->isotopereset) {
        resetDefault(mi->isotopepac);
        mi->isotopereset = 1;
    }
    for (unsigned i = 0; i < cnt; ++i) {
        size_t at = 10 + 8 * i;
        int num = 0, value = 0;
        if (at >= lz.size() || sscanf(lz.c_str() + at, "%d%d", &num, &value) < 2) return synErr(fi, errf, rec(fi)), false;
        AtomP ap = atomByNumber(mi, num);
        if (!ap) return TSerror(errf, 45, static_cast<long>(num), fi->status.lc, rec(fi) + 1), false;
        switch (kind) {
            case 'C': val(mi->chargepac, ap).l = value; break;
            case 'R': val(mi->radicalpac, ap).l = value; state(mi)->touched |= kTouchRadical; break;
            case 'I': val(mi->isotopepac, ap).l = value; state(mi)->touched |= kTouchIsotope; break;
            case 'U':
                if (!setSearchFlag(mi, ap, 4, value != 0)) return false;
                break;
        }
    }
    return true;
}

bool alsLine(FileInfo *fi, ErrorFuncP errf, MdlInfo *mi, std::string_view line) {
    if (!fillSearchDefaults(mi)) return false;
    std::string lz(line);
    unsigned cnt = 0, num = 0;
    if (!struint(lz.c_str(), 11, 3, &cnt) || cnt < 1 || cnt > 5) return synErr(fi, errf, rec(fi)), false;
    BlockState *st = state(mi);
    if (!mi->listsreset) {
        for (AtomP ap : st->atoms)
            if (val(mi->typepac, ap).u == kTypeSearch)
                TSfreeNamedCompoundField(&mi->searchpac, reinterpret_cast<ChemobjP>(ap), "list");
        mi->listsreset = 1;
    }
    if (!struint(lz.c_str(), 6, 4, &num)) return synErr(fi, errf, rec(fi)), false;
    AtomP ap = atomByNumber(mi, num);
    if (!ap) return TSerror(errf, 45, static_cast<long>(num), fi->status.lc, rec(fi) + 1), false;
    if (val(mi->typepac, ap).u != kTypeSearch) return synErr(fi, errf, rec(fi)), false;
    ChemobjP cp = reinterpret_cast<ChemobjP>(ap);
    if (!TSresizeNamedCompoundField(&mi->searchpac, cp, "list", static_cast<int>(cnt))) return false;
    PropValue *f = compoundField(&mi->searchpac, cp, "list");
    bool excl = lz.size() > 14 && lz[14] == 'T';
    for (unsigned i = 0; i < cnt; ++i) {
        std::string_view s = trim(cols(line, 17 + 4 * i, 4));
        int el = 0;
        std::string sym(s);
        if (sym.empty() || !TSdecodeAtomSymbol(sym.c_str(), 0, nullptr, &el, nullptr, nullptr)) return false;
        if (f && f->iv.elements && i < f->iv.size) f->iv.elements[i] = excl ? -el : el;
    }
    return setSearchField(mi, ap, "type", kSearchList);
}

/* Header line 2. */
/* The time of the program line's fields month, day, two-digit year, hour and minute in local
 * time. The records of a file mostly share their time: the last one is kept with the time zone
 * setting it was worked out for (mktime reads no other). */
time_t localTime(const int v[5]) {
    struct Kept {
        int v[5] = {-1, -1, -1, -1, -1};
        std::string tz;
        bool tzset = false;
        time_t t = 0;
    };
    static thread_local Kept kept;
    const char *tz = getenv("TZ");
    if (memcmp(kept.v, v, sizeof kept.v) == 0 && kept.tzset == (tz != nullptr) && (!tz || kept.tz == tz)) return kept.t;
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    tmv.tm_mon = v[0] - 1;
    tmv.tm_mday = v[1];
    /* two-digit years: 70 to 99 are 19xx, 00 to 69 are 20xx */
    tmv.tm_year = v[2] >= 70 ? v[2] : v[2] + 100;
    tmv.tm_hour = v[3];
    tmv.tm_min = v[4];
    tmv.tm_sec = 0;
    tmv.tm_isdst = -1;
    time_t t = mktime(&tmv);
    memcpy(kept.v, v, sizeof kept.v);
    kept.tzset = tz != nullptr;
    kept.tz = tz ? tz : "";
    kept.t = t;
    return t;
}

bool programLine(FileInfo *fi, EnsP ep, ErrorFuncP errf, MdlInfo *mi, std::string_view line) {
    if (blank(line)) return true;
    if (!mi->history_made) {
        if (!TSenlargeHistory(ep, &mi->historypac, errf)) return false;
        mi->history_made = 1;
    }
    ChemobjP holder = reinterpret_cast<ChemobjP>(ep);
    auto setText = [&](const char *field, std::string_view text) {
        PropValue *f = compoundField(&mi->historypac, holder, field);
        if (f && f->zv.size >= 1 && f->zv.elements) {
            free(f->zv.elements[0]);
            /* an empty field may come without storage */
            f->zv.elements[0] = strdup(std::string(text).c_str());
        }
    };
    setText("USER", cols(line, 1, 2));
    setText("PROGRAM", cols(line, 3, 8));
    if (line.size() >= 20) {
        int v[5];
        bool ok = true;
        for (int i = 0; i < 5 && ok; ++i) {
            std::string_view f = cols(line, 11 + 2 * i, 2);
            if (f.size() != 2 || !isdigit(static_cast<unsigned char>(f[0])) || !isdigit(static_cast<unsigned char>(f[1])))
                ok = false;
            else
                v[i] = (f[0] - '0') * 10 + (f[1] - '0');
        }
        if (ok && v[0] >= 1 && v[0] <= 12) {
            time_t t = localTime(v);
            PropValue *f = compoundField(&mi->historypac, holder, "DATE");
            if (t != static_cast<time_t>(-1) && f && f->iv.size >= 1 && f->iv.elements)
                f->iv.elements[0] = static_cast<int32_t>(t);
        }
    }
    if (line.size() > 20) {
        std::string_view d = cols(line, 21, 2);
        if (d.size() == 2 && tolower(d[0]) == '2' && tolower(d[1]) == 'd') {
            mi->dimcode = 2;
            fi->fsubtype = FILE_MOLECULE;
        } else if (d.size() == 2 && d[0] == '3' && tolower(d[1]) == 'd') {
            mi->dimcode = 3;
            fi->fsubtype = FILE_MOLECULE_3D;
        }
    }
    if (line.size() > 34) {
        std::string e(trim(cols(line, 35, 12)));
        if (!e.empty()) {
            char *end = nullptr;
            double d = strtod(e.c_str(), &end);
            if (end != e.c_str() && d != 0 && std::isfinite(d)) {
                PropValue v{};
                v.d = d;
                PropAccess pac;
                TSinitPac(&pac, errf);
                if (!TSensProp(E_ENERGY, ep, &v, errf, &pac)) return false;
                TSlockPropInPac(&pac);
            }
        }
    }
    if (line.size() > 46) {
        std::string_view id = trim(cols(line, 47, 6));
        if (!id.empty()) {
            std::string s(id);
            PropValue v{};
            v.s = s.data();
            if (!TSensProp(E_IDENT, ep, &v, errf, nullptr)) return false;
        }
    }
    return true;
}

bool countsLine(FileInfo *fi, EnsP ep, ErrorFuncP errf, MdlInfo *mi, std::string_view line) {
    std::string lz(line);
    unsigned a = 0, b = 0, l = 0, chiral = 0, s = 0, x = 0, p = 0;
    if (!struint(lz.c_str(), 0, 3, &a) || !struint(lz.c_str(), 3, 3, &b) || !struint(lz.c_str(), 6, 3, &l) ||
        !struint(lz.c_str(), 12, 3, &chiral))
        return synErr(fi, errf, rec(fi)), false;
    /* E_CHIRAL is stored once the atoms exist (TSpostprocessMdlRead): made valid here, it would be
       invalidated by the atoms and bonds that follow. */
    if (mi->firstblock) mi->chiral = chiral ? 1 : 0;
    if (!struint(lz.c_str(), 15, 3, &s) || !struint(lz.c_str(), 18, 3, &x) || !struint(lz.c_str(), 21, 3, &x) ||
        !struint(lz.c_str(), 24, 3, &x) || !struint(lz.c_str(), 27, 3, &x) || !struint(lz.c_str(), 30, 3, &p))
        return false;
    mi->natoms = static_cast<int>(a);
    mi->nbonds = static_cast<int>(b);
    mi->nlists = static_cast<int>(l);
    mi->ntext = 2 * static_cast<int>(s);
    mi->nprops = static_cast<int>(p);
    if (line.size() > 33) setVersion(fi, trim(line.substr(33)));
    return true;
}

}  // namespace

namespace kvormdl {

bool fillSearchDefaults(MdlInfo *mi) {
    BlockState *st = state(mi);
    if (!st->searchDefaults) return true;
    st->searchDefaults = false;
    PropAccess &pac = mi->searchpac;
    /* the slot may have gone meanwhile: it holds nothing to fill then */
    if (!pac.ps || !pac.ctl || pac.slot < 0 || pac.slot >= static_cast<int>(pac.ctl->status.pvslot_alloc) ||
        !pac.ctl->propdesc || pac.ctl->propdesc[pac.slot].ref != pac.ps)
        return true;
    if (!TSsetPropDefault(&pac, 0)) return false;
    TSzapMinMax(&pac);
    return true;
}

PropStaticP extraDefinition(const char *name) {
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    if (ps) return ps;
    struct Extra {
        const char *name;
        PropValueType type;
        const char *desc;
    };
    static const Extra extras[] = {
        {"B_REACTION_CENTER", P_INT, "reacting-centre status of the bond"},
        {"X_IDENT", P_STRING, "registry number of the reaction"},
        {"E_MIREG", P_STRING, "internal molecule registry number"},
        {"E_MEREG", P_STRING, "external molecule registry number"},
        {"E_REACTION_ROLE", P_INT, "role of the ensemble in its reaction"},
        {"E_AUTHOR", P_STRING, "author of the record"},
        {"E_URL", P_STRING, "location the record came from"},
        {"A_SHIFT", P_DOUBLE, "chemical shift assigned to the atom"},
    };
    for (const Extra &e : extras) {
        if (strcmp(e.name, name) != 0) continue;
        ps = TScreatePropDefinition(reinterpret_cast<PropCode>(name), 1, nullptr);
        if (!ps) return nullptr;
        ps->pvtype = e.type;
        free(ps->pdesc);
        ps->pdesc = strdup(e.desc);
        return ps;
    }
    return nullptr;
}

}  // namespace kvormdl

extern "C" {

void TSinitMdlInfo(MdlInfo *mi) {
    if (!mi) return;
    if (mi->priv) fillSearchDefaults(mi);
    void *priv = mi->priv;
    memset(mi, 0, sizeof *mi);
    mi->priv = priv;
    if (priv) {
        BlockState *st = static_cast<BlockState *>(priv);
        st->atoms.clear();
        st->coords.clear();
        st->have3.clear();
        st->touched = 0;
        st->itemno = 0;
    }
    mi->firstblock = 1;
    PropAccess *pacs[] = {&mi->historypac, &mi->coordpac,    &mi->ejstpac,      &mi->ajstpac,   &mi->hsearchpac,
                          &mi->chargepac,  &mi->isotopepac,  &mi->symbolpac,    &mi->mappingpac, &mi->superpac,
                          &mi->typepac,    &mi->btypepac,    &mi->orderpac,     &mi->radicalpac, &mi->labstereopac,
                          &mi->bflagspac,  &mi->searchpac,   &mi->textlabelpac, &mi->aromaticpac, &mi->bcippac,
                          &mi->acippac,    &mi->rsearchpac,  &mi->rcenterpac};
    for (PropAccess *p : pacs) {
        TSinitPac(p, nullptr);
        p->slot = -1;
    }
}

void TSclearMdlInfo(MdlInfo *mi) {
    if (!mi) return;
    releaseState(mi);
}

int TSreadBasicMdlBlock(const char *first, FileInfo *fi, ErrorFuncP errf, EnsP ep, MdlInfo *mi) {
    if (!first) return 1;
    if (!fi || !mi) return 0;
    if (!ep) {
        ep = TScreateEns(errf, 1);
        if (!ep) return 0;
        mi->created = ep;
    }
    fi->jst_reversal = 0;
    mi->blockline = 0;
    mi->mend = 0;
    mi->mseen = 0;
    mi->natoms = mi->nbonds = mi->nlists = mi->ntext = mi->nprops = 0;
    mi->dimcode = 0;
    BlockState *st = state(mi);
    /* the atoms of a later block take the defaults the list has: the earlier ones get theirs first */
    if (!mi->firstblock && !fillSearchDefaults(mi)) return 0;
    /* a block read on its own leaves nothing to fill in */
    struct Finish {
        MdlInfo *mi;
        ~Finish() {
            if (!state(mi)->recordReader) fillSearchDefaults(mi);
        }
    } finish{mi};
    st->coords.clear();
    TSinitPac(&st->labelpac, errf);
    st->labelpac.ps = nullptr;
    st->newbonds = false;
    /* rows and field places are kept within a block only: a script may change definitions between records */
    st->bondrow = kvor::DefaultRow();
    st->flagsps = nullptr;
    st->textlabelps = nullptr;
    if (!mi->firstblock) {
        st->atoms.clear();
        for (ChemobjP cp = ep->a.first; cp; cp = cp->next) st->atoms.push_back(reinterpret_cast<AtomP>(cp));
    }
    bool coordsDone = true;
    std::string owned;
    const char *l = first;
    int len = static_cast<int>(strlen(first));
    auto finishCoords = [&]() -> bool {
        if (st->newbonds) {
            st->newbonds = false;
            TSclearFilters(&ep->b);
            TScheckEnsProps(ep, INVAL_BCHNGE);
            if (!TSdestroyMoleculesAndRings(ep, errf)) return false;
        }
        if (coordsDone) return true;
        coordsDone = true;
        return storeCoordinates(fi, ep, errf, mi);
    };
    for (;;) {
        std::string_view line = body(l);
        mi->blockline++;
        if (mi->blockline <= 3 && line.find(" V2000") != std::string_view::npos) mi->blockline = 4;
        if (mi->blockline <= 2 && startsWithNoCase(line, "written by")) mi->blockline = 3;
        if (mi->blockline == 1 && startsWith(line, "$$$$") && !pedantic(fi)) mi->blockline = 0;
        const int A = mi->natoms, B = mi->nbonds, L = mi->nlists, S = mi->ntext;
        const int bl = mi->blockline;
        bool endblock = false;
        bool checkEnd = false;
        if (bl == 0) {
            /* a separator left by the record before */
        } else if (bl == 1) {
            std::string_view name = trim(line);
            if (!name.empty()) {
                std::string s(name);
                PropValue v{};
                v.s = s.data();
                if (!TSensProp(E_NAME, ep, &v, errf, nullptr)) return 0;
            }
        } else if (bl == 2) {
            if (!programLine(fi, ep, errf, mi, line)) return 0;
        } else if (bl == 3) {
            std::string_view c = trim(line);
            if (!c.empty()) {
                std::string comment(c);
                PropValue v = TSmakeStringArray(comment.c_str()); /* shared: copied by TSensProp */
                if (!TSensProp(E_COMMENT, ep, &v, errf, nullptr)) return 0;
            }
        } else if (bl == 4) {
            if (!countsLine(fi, ep, errf, mi, line)) return 0;
            if (mi->natoms > 0) coordsDone = false;
        } else if (bl <= A + 4) {
            if (!atomLine(fi, ep, errf, mi, line)) return 0;
        } else if (bl <= A + B + 4) {
            /* coordinates are stored after the bonds: new bonds invalidate 3D coordinates */
            if (!bondLine(fi, errf, mi, line)) {
                if (st->newbonds) TSclearFilters(&ep->b);
                return 0;
            }
        } else if (bl <= A + B + L + 4) {
            if (!finishCoords()) return 0;
            if (!listLine(fi, errf, mi, line)) return 0;
            checkEnd = true;
        } else if (bl <= A + B + L + S + 4) {
            /* structure text: ignored */
        } else {
            if (!finishCoords()) return 0;
            if (!line.empty() && line[0] == 'S') {
                if (mi->mseen) fi->jst_reversal = 1;
                if (!TSreadSkipMdlBlock(l, fi, errf, ep, mi)) return 0;
            } else if (!line.empty() && line[0] == 'A') {
                long num = atolAt(line, 3);
                AtomP ap = atomByNumber(mi, num);
                if (!ap) return TSerror(errf, 45, num, fi->status.lc, rec(fi) + 1);
                int tl = 0;
                char *t = TSgetFileLine(&tl, fi);
                if (!t) return TSerror(errf, 42, fi->status.lc, rec(fi) + 1);
                mi->blockline++;
                if (PropStaticP lps = mi->textlabelpac.ps) {
                    std::string_view label = trim(body(t));
                    PropValue v{};
                    if (lps != st->textlabelps) {
                        st->textlabelps = lps;
                        st->textlabelidx = TSgetNamedFieldIndex(lps, "label");
                    }
                    const int idx = st->textlabelidx;
                    if (idx >= 0 && lps->cpdinfo.field_types[idx] == P_STRING) {
                        /* the field takes the copy made here (a text field would copy it) */
                        v.s = strndup(label.data(), label.size());
                        if (!v.s) return TSerror(errf, 1);
                        if (!kvor::replaceCompoundField(&mi->textlabelpac, reinterpret_cast<ChemobjP>(ap), idx, &v, 1))
                            free(v.s);
                    } else {
                        std::string s(label);
                        v.s = s.data();
                        kvor::replaceCompoundField(&mi->textlabelpac, reinterpret_cast<ChemobjP>(ap), idx, &v, 0);
                    }
                    st->touched |= kTouchTextlabel;
                }
            } else if (line.empty() || line[0] != 'M') {
                if (!TSpushFileLine(l, fi, errf, len)) return 0;
                return finishCoords() ? 1 : 0;
            } else if (lazyEq(line, "M  END")) {
                mi->mend = 1;
                return finishCoords() ? 1 : 0;
            } else {
                mi->mseen = 1;
                if (startsWith(line, "M  CHG")) {
                    if (!countedLine(fi, errf, mi, line, 'C')) return 0;
                    checkEnd = true;
                } else if (startsWith(line, "M  RAD")) {
                    if (!countedLine(fi, errf, mi, line, 'R')) return 0;
                    checkEnd = true;
                } else if (startsWith(line, "M  ISO")) {
                    if (!countedLine(fi, errf, mi, line, 'I')) return 0;
                    checkEnd = true;
                } else if (startsWith(line, "M  UNS")) {
                    if (!countedLine(fi, errf, mi, line, 'U')) return 0;
                    checkEnd = true;
                } else if (startsWith(line, "M  ALS")) {
                    if (!alsLine(fi, errf, mi, line)) return 0;
                    checkEnd = true;
                }
            }
        }
        if (checkEnd && mi->blockline == A + B + L + S + mi->nprops + 4) {
            if (mi->mend) return finishCoords() ? 1 : 0;
            int nl = 0;
            char *n = TSgetFileLine(&nl, fi);
            if (!n) return finishCoords() ? 1 : 0;
            if (lazyEq(body(n), "M  END"))
                mi->mend = 1;
            else if (!TSpushFileLine(n, fi, errf, nl))
                return 0;
            endblock = true;
        }
        if (endblock) return finishCoords() ? 1 : 0;
        l = TSgetFileLine(&len, fi);
        if (!l) return finishCoords() ? 1 : 0;
    }
}

int TSreadSkipMdlBlock(const char *line, FileInfo *fi, ErrorFuncP errf, EnsP ep, MdlInfo *mi) {
    if (!line || !fi) return 0;
    long n = atolAt(body(line), 6);
    for (long i = 0; i < n; ++i) {
        int len = 0;
        char *l = TSgetFileLine(&len, fi);
        if (!l) return 0;
        if (mi) mi->blockline++;
        if (mi && mi->jst && ep) {
            if (!mi->ejstpac.ps) TSattachProp(E_JSTDATA, ep, 1, errf, &mi->ejstpac);
            std::string t(trim(body(l)));
            if (mi->ejstpac.ps) TSappendStringVector(reinterpret_cast<ChemobjP>(ep), &mi->ejstpac, t.c_str(), errf);
        }
    }
    return 1;
}

int TSpostprocessMdlRead(EnsP ep, MdlInfo *mi, int aroresolver, ErrorFuncP errf) {
    if (!ep || !mi) return 0;
    /* the resolver keeps B_ISAROMATIC on a record with atoms, aromatic bonds or not */
    if (aroresolver && ep->a.n > 0 && mi->attached && !attachOptionalBondProps(ep, errf, mi)) return 0;
    {
        PropValue v{};
        v.ip.ip_x = v.ip.ip_y = mi->chiral ? 2 : 0;
        if (!TSensProp(E_CHIRAL, ep, &v, errf, nullptr)) return 0;
    }
    TSsetEnsPropsValid(ep);
    /* Aromatic bonds read from the file keep their mark, so that the processing after the read gives
       them a Kekule structure: they are never left as plain single bonds. */
    bool aromatic = false;
    if (ep->a.n > 0 && mi->aromaticpac.ps && mi->aromaticpac.slot >= 0)
        for (ChemobjP cp = ep->b.first; cp && !aromatic; cp = cp->next)
            aromatic = cp->pvslot_alloc > mi->aromaticpac.slot && cp->pval[mi->aromaticpac.slot].l != 0;
    if (!aromatic && !(aroresolver && ep->a.n > 0)) TSzapProp(ep, B_ISAROMATIC, 0, 0, 0, errf);
    /* a property the record never gave a value is removed without counting its values */
    const unsigned touched = mi->priv ? state(mi)->touched : ~0u;
    auto zapEmpty = [&](PropCode p, unsigned bit) { TSzapProp(ep, p, (touched & bit) ? 1 : 0, 0, 0, errf); };
    /* search information whose defaults were never filled in got no value: it goes unfilled */
    if ((touched & kTouchSearch) && mi->priv && !fillSearchDefaults(mi)) return 0;
    zapEmpty(A_SEARCHINFO, kTouchSearch);
    if (mi->priv) state(mi)->searchDefaults = false;
    if (ep->a.n == 0) {
        if (mi->jst) {
            TSzapProp(ep, A_CIPSTEREO, 0, 0, 0, errf);
            TSzapProp(ep, B_CIPSTEREO, 0, 0, 0, errf);
        }
    } else {
        PropAccess hs, hc;
        TSinitPac(&hs, errf);
        TSinitPac(&hc, errf);
        bool anyh = false;
        if (TSneedValid(A_HSEARCH, ep, nullptr, &hs))
            for (ChemobjP cp = ep->a.first; cp; cp = cp->next)
                if (cp->pval[hs.slot].u) anyh = true;
        if (anyh && TSneed(A_HCOUNT, ep, 0, errf, &hc)) {
            for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
                int n = cp->pval[hc.slot].l;
                uint32_t &u = cp->pval[hs.slot].u;
                u = (n >= 0 && n < 32) ? (u << n) : 0;
            }
            TSzapProp(ep, A_HCOUNT, 0, 0, 0, errf);
        }
        if (mi->jst && mi->ajstpac.ps && mi->acippac.ps) {
            PropAccess ajst, acip, bcip, btype, border;
            TSinitPacs(errf, &ajst, &acip, &bcip, &btype, &border, nullptr);
            if (TSneedValid(A_JSTDATA, ep, nullptr, &ajst) && TSneedValid(A_CIPSTEREO, ep, nullptr, &acip)) {
                bool bonds = TSneedValid(B_CIPSTEREO, ep, nullptr, &bcip) && TSneedValid(B_TYPE, ep, nullptr, &btype) &&
                             TSneedValid(B_ORDER, ep, nullptr, &border);
                auto second = [&](ChemobjP cp) {
                    const PropValue &v = cp->pval[ajst.slot];
                    return v.sv.size >= 2 && v.sv.elements ? v.sv.elements[1] : 0;
                };
                for (ChemobjP cp = ep->a.first; cp; cp = cp->next) {
                    int s = second(cp);
                    if (s == 1 || s == 3) cp->pval[acip.slot].l = 1;
                    if (s == 2 || s == 4) cp->pval[acip.slot].l = -1;
                    if ((s == 5 || s == 6) && bonds) {
                        AtomP ap = reinterpret_cast<AtomP>(cp);
                        for (int k = 0; k < ap->nabonds; ++k) {
                            BondP bp = ap->bonds[k];
                            ChemobjP bc = reinterpret_cast<ChemobjP>(bp);
                            if (!(bc->pval[btype.slot].u & BTYPE_NORMAL) || bc->pval[border.slot].l != 2) continue;
                            AtomP other = TSfindOtherBondAtom(bp, ap);
                            if (other && second(reinterpret_cast<ChemobjP>(other)) == s)
                                bc->pval[bcip.slot].l = s == 5 ? -1 : 1;
                        }
                    }
                }
            }
        }
        if (!mi->nonzero && ep->a.n > 1) {
            TSzapProp(ep, A_XY, 0, 0, 0, errf);
            TSzapProp(ep, A_XYZ, 0, 0, 0, errf);
        }
    }
    zapEmpty(A_LABSTEREO, kTouchLabstereo);
    zapEmpty(A_ISOTOPE, kTouchIsotope);
    zapEmpty(B_FLAGS, kTouchBflags);
    zapEmpty(A_RADICAL, kTouchRadical);
    zapEmpty(A_HSEARCH, kTouchHsearch);
    zapEmpty(A_SUPERSTR, kTouchSuper);
    zapEmpty(A_MAPPING, kTouchMapping);
    zapEmpty(B_RSEARCH, kTouchRsearch);
    zapEmpty(A_TEXTLABEL, kTouchTextlabel);
    if (mi->rcenter) TSzapProp(ep, reinterpret_cast<PropCode>("B_REACTION_CENTER"), 1, 0, 0, errf);
    if (mi->laterblock) TSzapProp(ep, A_XY, 0, 1, 0, errf);
    return 1;
}

}  // extern "C"
