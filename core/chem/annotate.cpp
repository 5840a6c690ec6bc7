/* Drawing annotations of atoms and bonds (charge, radical, isotope, stereo descriptors, display
 * flags, search constraints) and the atom and bond colour properties. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chem/chemutil.h"
#include "chem/tschemprops.h"
#include "chem/tselement.h"
#include "objects/tsstring.h"

using namespace kvor_chem;

namespace {

/* Appends to a caller's buffer of fixed size; remembers when something did not fit. */
struct Out {
    char *buf;
    size_t size;
    size_t len = 0;
    // Once set, this stays set: add refuses later text even if it would fit, so a caller gets the
    // whole annotation or none of it.
    bool overflow = false;
    Out(char *b, size_t s) : buf(b), size(s) {
        if (buf && size) buf[0] = '\0';
        // A null or zero-sized buffer starts out as overflowed, so add does not write through it
        // and result gives nullptr.
        overflow = !buf || !size;
    }
    void add(const char *text) {
        const size_t n = std::strlen(text);
        // The extra 1 reserves room for the terminator. With size 4 and "R" already stored, "(V2)"
        // needs 1 + 4 + 1 = 6 bytes and sets overflow.
        if (overflow || len + n + 1 > size) {
            overflow = true;
            return;
        }
        std::memcpy(buf + len, text, n + 1);
        len += n;
    }
    template <class... A> void addf(const char *fmt, A... args) {
        // A formatted piece has to stay below 64 characters, since snprintf cuts a longer one
        // without overflow being set.
        char tmp[64];
        std::snprintf(tmp, sizeof tmp, fmt, args...);
        add(tmp);
    }
    char *result() {
        if (overflow) {
            // Wipes the partial text, so a caller that ignores the nullptr finds an empty string
            // instead of a truncated annotation.
            if (buf && size) buf[0] = '\0';
            return nullptr;
        }
        return buf;
    }
};

/* The value of pid for the object when it is attached and valid on its list. */
bool valid_value(PropCode pid, ChemobjP cp, PropValue *out) {
    PropAccess pac;
    // The order matters: pac is filled by have_valid, and the slot is then checked against this
    // object's own value array, which may be shorter than the slot number. On false, *out is left
    // untouched.
    if (!cp || !have_valid(pid, cp->control, &pac) || pac.slot >= cp->pvslot_alloc) return false;
    *out = cp->pval[pac.slot];
    return true;
}

// Codes 8 to 10 have a text for bonds only. Unknown codes give an empty string, which the callers
// can append without effect.
const char *ring_search_text(int v, bool bond) {
    switch (v) {
        case 1: return "(!R)";
        case 2: return "(!A)";
        case 3: return "(R)";
        case 4: return "(A)";
        case 5: return "(R!A)";
        case 6: return "(^)";
        case 7: return "(@)";
        case 8: return bond ? "(SD)" : "";
        case 9: return bond ? "(SA)" : "";
        case 10: return bond ? "(DA)" : "";
        default: return "";
    }
}

void search_range(Out &out, int letter, PropCode pid, ChemobjP cp) {
    PropAccess pac;
    if (!have_valid(pid, cp->control, &pac)) return;
    // The range goes through a local buffer because TSprintSearchBitRange starts writing at the
    // beginning of what it is given and would erase the text already collected in out.
    char tmp[32];
    if (TSprintSearchBitRange(tmp, sizeof tmp, letter, &pac, cp)) out.add(tmp);
}

void replace_string(char *&slot, const char *text) {
    // Copying before freeing keeps the old string when memory runs out, and lets text point into
    // the string being replaced. The slot must hold null or a malloc'ed string.
    char *copy = strdup(text ? text : "");
    if (!copy) return;
    std::free(slot);
    slot = copy;
}

}  // namespace

extern "C" {

char *TSprintSearchBitRange(char *buffer, size_t size, int letter, PropAccess *pac, void *object) {
    Out out(buffer, size);
    auto *cp = (ChemobjP)object;
    // An unusable slot or object gives an empty string; nullptr is reserved for a buffer that is
    // missing or too small.
    if (!pac || !cp || pac->slot < 0 || pac->slot >= cp->pvslot_alloc) return out.result();
    const uint32_t bits = cp->pval[pac->slot].u;
    // An empty mask prints nothing, and it must not reach the two builtins below, whose result is
    // undefined for 0.
    if (bits) {
        // Bit n stands for the value n, and just the lowest and highest set bits are used, so gaps
        // are not shown: 0x14 has bits 2 and 4 and prints as 2-4.
        const int lo = __builtin_ctz(bits), hi = 31 - __builtin_clz(bits);
        // With letter H, 0x4 gives (H2), 0xF gives (H-3), 0xFFFFFFFC gives (H2-) and 0x1C gives
        // (H2-4). The test for lo == 0 comes before the one for bit 31, so a full mask prints as
        // (H-31).
        if (lo == hi) out.addf("(%c%d)", letter, lo);
        else if (lo == 0) out.addf("(%c-%d)", letter, hi);
        else if (hi == 31) out.addf("(%c%d-)", letter, lo);
        else out.addf("(%c%d-%d)", letter, lo, hi);
    }
    return out.result();
}

char *TSatomAnnotation(char *buffer, size_t size, AtomP ap, int charge, int stereo, int radical, int search,
                       int isotope, int flags) {
    Out out(buffer, size);
    if (!ap || !ap->control) return nullptr;
    auto ep = (EnsP)ap->control->father;
    PropAccess qpac, epac, tpac, lpac;
    // The key property supplies the number printed after "#" for flag 0x10000; A_LABEL serves when
    // the type names none. It is requested even when flags is 0, so failing to get it fails the
    // whole call.
    PropCode key = ap->control->typeinfo && ap->control->typeinfo->keyprop ? ap->control->typeinfo->keyprop
                                                                           : (PropCode)A_LABEL;
    if (!TSneed(A_NOM_CHARGE, ep, 0, nullptr, &qpac) || !TSneed(A_ELEMENT, ep, 0, nullptr, &epac) ||
        !TSneed(A_TYPE, ep, 0, nullptr, &tpac) || !TSneed(key, ep, 0, nullptr, &lpac)) {
        out.result();
        return nullptr;
    }
    auto cp = (ChemobjP)ap;
    PropValue v;
    // Charge, radical and isotope are limited to normal atoms; the stereo, flag and search parts
    // below apply to other atom types too.
    if (val(cp, tpac).l == ATYPE_NORMAL) {
        if (charge) {
            const int q = val(cp, qpac).l;
            switch (q) {
                case -2: out.add("--"); break;
                case -1: out.add("-"); break;
                case 0: break;
                case 1: out.add("+"); break;
                case 2: out.add("++"); break;
                // Larger charges put the magnitude before the sign: -3 becomes "3-" and 4 becomes
                // "4+".
                default: out.addf("%d%c", q < 0 ? -q : q, q < 0 ? '-' : '+');
            }
        }
        if (radical && valid_value(A_RADICAL, cp, &v)) {
            if (v.l == 1) out.add(":");
            else if (v.l == 2) out.add("^");
            else if (v.l == 3) out.add("^^");
        }
        // Element 1 gets no isotope label here. valid_value has to come before the test of v.l
        // because it fills v.
        if (isotope && val(cp, epac).l != 1 && valid_value(A_ISOTOPE, cp, &v) && v.l != 0) out.addf("[%ld]", (long)v.l);
    }
    // The stereo argument is a bit mask: 1 for R/S, 2 for D/L, 4 for P/M. A value of 0 prints
    // nothing, and nonzero values other than 1 take the second letter.
    if ((stereo & 1) && valid_value(A_CIPSTEREO, cp, &v) && v.l) out.add(v.l == 1 ? "R" : "S");
    if ((stereo & 2) && valid_value(A_DLSTEREO, cp, &v) && v.l) out.add(v.l == 1 ? "D" : "L");
    if ((stereo & 4) && valid_value(A_LABSTEREO, cp, &v) && v.l) out.add(v.l == 1 ? "P" : "M");
    if (flags && valid_value(A_FLAGS, cp, &v)) {
        const uint32_t f = v.u;
        if (f & 0x1) out.add("*");
        if (f & 0x400) out.add("<F>");
        if (f & 0x2000) out.add("/a");
        if (f & 0x4000) out.add("/b");
        if (f & 0x8000) out.add("/g");
        if (f & 0x10000) out.addf("#%ld", (long)val(cp, lpac).l);
        if (f & 0x20000) out.add("|^|");
        if (f & 0x40000) out.add("|_|");
        if (f & 0x80000) out.add("|<|");
        if (f & 0x100000) out.add("|>|");
    }
    if (search) {
        search_range(out, 'L', A_LSEARCH, cp);
        search_range(out, 'V', A_VSEARCH, cp);
        search_range(out, 'H', A_HSEARCH, cp);
        if (valid_value(A_RSEARCH, cp, &v)) out.add(ring_search_text(v.l, false));
    }
    return out.result();
}

char *TSbondAnnotation(char *buffer, size_t size, BondP bp, int stereo) {
    Out out(buffer, size);
    if (!bp || !bp->control) return nullptr;
    auto ep = (EnsP)bp->control->father;
    PropAccess tpac;
    if (!TSneed(B_TYPE, ep, 0, nullptr, &tpac)) {
        out.result();
        return nullptr;
    }
    auto cp = (ChemobjP)bp;
    PropValue v;
    // Stereo descriptors need a normal bond, while the ring and order constraints further down are
    // printed for other bond types as well.
    if (val(cp, tpac).l == BTYPE_NORMAL && stereo) {
        // Bonds use -1 for the first descriptor, unlike atoms, which use 1. Parts are joined by a
        // colon only when text precedes them, so -1 here and 1 in B_CTSTEREO give "E:trans".
        if ((stereo & 1) && valid_value(B_CIPSTEREO, cp, &v) && v.l) out.add(v.l == -1 ? "E" : "Z");
        if ((stereo & 2) && valid_value(B_CTSTEREO, cp, &v) && v.l) {
            if (out.len) out.add(":");
            out.add(v.l == -1 ? "cis" : "trans");
        }
        if ((stereo & 4) && valid_value(B_LABSTEREO, cp, &v) && v.l) {
            if (out.len) out.add(":");
            out.add(v.l == -1 ? "M" : "P");
        }
    }
    if (valid_value(B_RSEARCH, cp, &v)) out.add(ring_search_text(v.l, true));
    // An ip_x of -1 means no order constraint. The pair (1, 1) prints (O1) and (1, 2) prints
    // (O1-2).
    if (valid_value(B_BSEARCH, cp, &v) && v.ip.ip_x != -1) {
        if (v.ip.ip_x == v.ip.ip_y) out.addf("(O%d)", (int)v.ip.ip_x);
        else out.addf("(O%d-%d)", (int)v.ip.ip_x, (int)v.ip.ip_y);
    }
    return out.result();
}

/* A_COLOR: a normal atom takes its element's colour ("ultraviolet" without a table row), a search
 * atom "red", any other atom "green". */
int get_acolor(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    PropAccess tpac, epac;
    // Both inputs are obtained before the loop, so a failure here leaves the existing colours
    // unchanged.
    if (!TSneed(A_TYPE, ep, 0, pac->errf, &tpac) || !TSneed(A_ELEMENT, ep, 0, pac->errf, &epac)) return 0;
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        const int type = val(cp, tpac).l;
        const char *colour = "green";
        if (type == ATYPE_NORMAL) {
            const ElementData *el = TSelementRecord(val(cp, epac).l);
            colour = el ? el->defcolor : "ultraviolet";
        } else if (type == ATYPE_SEARCH) {
            colour = "red";
        }
        replace_string(val(cp, pac).s, colour);
    }
    return 1;
}

/* B_COLOR: one colour per bond atom; the atoms' colours with the option "-s" in the slot's
 * parameters or the bond flag colorsplit, else "White". */
int get_bcolor(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    PropAccess cpac, fpac;
    if (!TSneed(A_COLOR, ep, 0, pac->errf, &cpac)) return 0;
    // The bond flags are optional: fpac may be read only when this is true, which the test of
    // split below respects.
    const bool flags = have_valid(B_FLAGS, pac->ctl, &fpac);
    const char *params = pac->ctl->propdesc[pac->slot].env.parameters;
    const bool split_all = params && stropt(params, 's', 0, nullptr);
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        auto bp = (BondP)cp;
        ZVec &z = val(cp, pac).zv;
        // The old strings are freed and their pointers cleared before the resize, so that neither
        // the resized array nor an early return leaves dangling pointers behind.
        for (uint32_t k = 0; k < z.size && z.elements; ++k) {
            std::free(z.elements[k]);
            z.elements[k] = nullptr;
        }
        if (!TSresizePropArray(&val(cp, pac), bp->nbatoms, P_ZVEC, pac->errf)) return 0;
        const bool split = split_all || (flags && (val(cp, fpac).u & 0x1000000u));
        for (int k = 0; k < bp->nbatoms; ++k) {
            const char *colour = "White";
            if (split) {
                // Entry k belongs to bp->atoms[k], so the colours must stay in the order of the
                // bond's atoms.
                const char *ac = val((ChemobjP)bp->atoms[k], cpac).s;
                colour = ac ? ac : "";
            }
            z.elements[k] = strdup(colour);
            if (!z.elements[k]) return TSerror(pac->errf, 1);
        }
    }
    return 1;
}

/* A_COLIDX: the atom's running number among the atoms of its colour, and the colour's index by
 * first appearance (colours compared without regard to case); (0, 0) for a blank colour. */
int get_acolidx(PropAccess *pac) {
    EnsP ep = ens_of(pac);
    PropAccess cpac;
    if (!TSneed(A_COLOR, ep, 0, pac->errf, &cpac)) return 0;
    TSclearScratchFields(pac->ctl);
    // The colour pointer is borrowed from the A_COLOR value of the first atom that had it; those
    // strings must not be replaced while the list is in use.
    struct Seen {
        const char *colour;
        int count;
    };
    std::vector<Seen> seen;
    for (ChemobjP cp = pac->ctl->first; cp; cp = cp->next) {
        // Atoms outside the scope of A_COLOR keep their previous index pair and do not advance the
        // counters.
        if (!in_scope(cp, &cpac)) continue;
        Idx &ix = val(cp, pac).ix;
        const char *colour = val(cp, cpac).s;
        if (!strnonempty(colour)) {
            ix.e_nth = ix.e_idx = 0;
            continue;
        }
        size_t k = 0;
        while (k < seen.size() && strcasecmp(seen[k].colour, colour) != 0) ++k;
        if (k == seen.size()) seen.push_back({colour, 0});
        ix.e_nth = (uint16_t)++seen[k].count;
        // The colour index starts at 1, leaving 0 for blank colours. Atoms coloured red, green,
        // RED get (1, 1), (1, 2), (2, 1).
        ix.e_idx = (uint16_t)(k + 1);
    }
    return 1;
}

}  // extern "C"
