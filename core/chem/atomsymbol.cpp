/* The one atom-symbol grammar of the system (element symbols, atomic numbers, query symbols),
 * search lists, the merge functions of labels and coordinates, the tolerant double comparison,
 * and the distribution of a stored ensemble charge over radical atoms. */
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "chem/chemutil.h"
#include "chem/tselement.h"
#include "objects/tsstring.h"

using namespace kvor_chem;

namespace {

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

bool istarts(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ieq(s.substr(0, prefix.size()), prefix);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

struct QueryRow {
    const char *symbol;
    bool prefix;   /* any text beginning with symbol */
    int type;
    int value;
    int isotope;
};

/* Tried in this order after the element table and atomic numbers. */
constexpr QueryRow kQueryRows[] = {
    {"D", false, ATYPE_NORMAL, 1, 2},
    {"T", false, ATYPE_NORMAL, 1, 3},
    {"L", false, ATYPE_SEARCH, A_LIST, 0},
    {"[", true, ATYPE_SEARCH, A_LIST, 0},
    {"{", true, ATYPE_SEARCH, A_LIST, 0},
    {"(", true, ATYPE_SEARCH, A_LIST, 0},
    {"X", false, ATYPE_SEARCH, A_HALOGEN, 0},
    {"XX", false, ATYPE_SEARCH, A_HETERO, 0},
    {"~", false, ATYPE_SUPER, A_IGNORE, 0},
    {"A", false, ATYPE_SEARCH, A_NOTH, 0},
    {"!C", false, ATYPE_SEARCH, A_NOTC, 0},
    {"Q", false, ATYPE_SEARCH, A_NOTCH, 0},
    {"M", false, ATYPE_SEARCH, A_METAL, 0},
    {"Z", false, ATYPE_SEARCH, A_PULL2, 0},
    {"*", true, ATYPE_OPEN, 1, 0},
    {"?", true, ATYPE_SEARCH, A_ANY, 0},
    {"UNDEF", false, ATYPE_UNDEF, 1, 0},
    {"EPAIR", false, ATYPE_EPAIR, 1, 0},
    {"LP", false, ATYPE_EPAIR, 1, 0},
    {":", false, ATYPE_EPAIR, 1, 0},
    {"@", false, ATYPE_DELOCANCHOR, 1, 0},
    {"POLY", true, ATYPE_POLYMER, 1, 0},
    {"3DPOINT", false, ATYPE_3DPOINT, 1, 0},
    {"BQ", false, ATYPE_3DPOINT, 1, 0},
    {"DU", false, ATYPE_3DPOINT, 1, 0},
};

/* A decimal integer of digits only (as isinteger accepts it), saturated to the int range. */
int digits_value(const std::string &s) {
    errno = 0;
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (errno == ERANGE || v > INT_MAX) return INT_MAX;
    return (int)v;
}

}  // namespace

extern "C" {

/* Decodes an atom symbol into atom type, element number (or query class) and isotope mass.
 * Outputs start at 0, 1 and 0 and keep those values on failure. The text is trimmed on a copy
 * (the caller's text is left as it is). Warning 50 for a symbol that matches nothing. */
int TSdecodeAtomSymbol(const char *text, int query, int *type, int *elclass, int *isotope, ErrorFuncP errf) {
    if (type) *type = ATYPE_UNDEF;
    if (elclass) *elclass = 1;
    if (isotope) *isotope = 0;
    std::string_view sv = text ? std::string_view(text) : std::string_view();
    while (!sv.empty() && is_blank(sv.front())) sv.remove_prefix(1);
    while (!sv.empty() && is_blank(sv.back())) sv.remove_suffix(1);
    const std::string sym(sv);
    auto done = [&](int t, int v, int iso) {
        if (type) *type = t;
        if (elclass) *elclass = v;
        if (isotope) *isotope = iso;
        return 1;
    };
    if (!sym.empty()) {
        for (const ElementData *el = eldata; el->symbol; ++el)
            if (ieq(sym, el->symbol)) return done(ATYPE_NORMAL, el->oz, 0);
        if (std::isdigit((unsigned char)sym[0]) && isinteger(sym.c_str(), 0))
            return done(ATYPE_NORMAL, digits_value(sym), 0);
        if (query) {
            if (ieq(sym, "Me")) {
                TSerror(errf, 51, sym.c_str());
                return done(ATYPE_NORMAL, 6, 0);
            }
            for (const QueryRow &row : kQueryRows)
                if (row.prefix ? istarts(sym, row.symbol) : ieq(sym, row.symbol))
                    return done(row.type, row.value, row.isotope);
        }
    }
    TSerror(errf, 50, sym.c_str());
    return 0;
}

/* Fills A_SEARCHINFO of the atom from a list of element symbols: "list" gets the element numbers
 * (negative after a "!"), "type" becomes A_LIST. 0 when a token is no element or number. */
int TSdecodeSearchList(const char *text, AtomP ap, PropAccess *searchpac, ErrorFuncP errf) {
    if (!text || !ap || !searchpac || !searchpac->ps || searchpac->slot < 0 || searchpac->slot >= ap->pvslot_alloc)
        return 0;
    PropValue &v = ap->pval[searchpac->slot];
    const int n = strcntw(text, " \t\n{[()]},!");
    if (!TSresizePropArray(&v, n, P_COMPOUND, errf)) return 0;
    const int listidx = TSgetNamedFieldIndex(searchpac->ps, "list");
    const int typeidx = TSgetNamedFieldIndex(searchpac->ps, "type");
    if (listidx < 0 || typeidx < 0 || !v.c.fields) return TSerror(errf, 80);
    IVec &list = v.c.fields[listidx].iv;
    char *state = nullptr;
    bool negate = false;
    int k = 0;
    static const char kSeps[] = " \t\n{[()]},";
    for (char *tok = xstrtok(text, kSeps, &state); tok; tok = xstrtok(nullptr, kSeps, &state)) {
        if (*tok == '!') {
            negate = true;
            ++tok;
        }
        int z = 0;
        if (!TSdecodeAtomSymbol(tok, 0, nullptr, &z, nullptr, errf)) {
            while (xstrtok(nullptr, kSeps, &state)) {}
            return 0;
        }
        if (k < (int)list.size && list.elements) list.elements[k] = negate ? -z : z;
        ++k;
    }
    v.c.fields[typeidx].l = A_LIST;
    return 1;
}

/* Label merge: B's labels continue above A's largest; the backup property of each ensemble keeps
 * the labels from before, negated for B's objects. */
int merge_label(PropAccess *dst, PropAccess *src) {
    if (!dst || !src || !dst->ps || !src->ps || !dst->ctl || !src->ctl) return 0;
    const char *name = src->ps->bio.name ? src->ps->bio.name : "";
    const size_t len = std::strlen(name);
    if (len && name[len - 1] == '%') return 1;
    const bool a_has_objects = dst->ctl->n > 0;
    if (a_has_objects && !(dst->ctl->propdesc[dst->slot].status & PD_MAXVALID)) TScomputeMinMax(dst);
    const int amax = a_has_objects && (dst->ctl->propdesc[dst->slot].status & PD_MAXVALID)
                         ? dst->ctl->propdesc[dst->slot].maxv.l : 0;
    const PropCode pid = src->ps->pid;
    PropAccess bk;
    if (!TSbackupProperty(pid, ens_of(dst), dst->errf, nullptr)) return 0;
    if (!TSbackupProperty(pid, ens_of(src), src->errf, &bk)) return 0;
    for (ChemobjP cp = src->ctl->first; cp; cp = cp->next) {
        if (bk.slot < cp->pvslot_alloc) cp->pval[bk.slot].l = -cp->pval[bk.slot].l;
        if (a_has_objects) cp->pval[src->slot].l += amax;
    }
    return 1;
}

/* 2D merge: B's drawing takes A's scale and lies right of A's, one standard bond length away,
 * centred on A's vertical extent. */
int merge_2dcoord(PropAccess *dst, PropAccess *src) {
    if (!dst || !src || !src->ctl || !src->ps) return 0;
    EnsP ea = ens_of(dst), eb = ens_of(src);
    PropAccess sa, sb, xa, xb;
    if (!TSneed(E_STDBLE, ea, 0, dst->errf, &sa) || !TSneed(E_XYEXTENT, ea, 0, dst->errf, &xa) ||
        !TSneed(E_STDBLE, eb, 0, src->errf, &sb) || !TSneed(E_XYEXTENT, eb, 0, src->errf, &xb))
        return 0;
    const double bla = val((ChemobjP)ea, sa).d, blb = val((ChemobjP)eb, sb).d;
    const FVec &ba = val((ChemobjP)ea, xa).fv, &bb = val((ChemobjP)eb, xb).fv;
    if (ba.size < 4 || bb.size < 4 || !ba.elements || !bb.elements) return 0;
    const double s = blb != 0.0 ? bla / blb : 1.0;
    const double dx = ba.elements[1] - s * bb.elements[0] + bla;
    const double dy = (ba.elements[3] - ba.elements[2] - s * (bb.elements[3] - bb.elements[2])) / 2.0 +
                      ba.elements[2] - s * bb.elements[2];
    if (!(src->ctl->propdesc[src->slot].status & PD_NONDEFVALID) && !TSpacGetMagicBits(src)) return 0;
    for (ChemobjP cp = src->ctl->first; cp; cp = cp->next) {
        if (!(cp->ok[src->slot] & FILTER_STATUS_NONDEF)) continue;
        FPair &p = cp->pval[src->slot].fp;
        p.fp_x = (float)(s * p.fp_x + dx);
        p.fp_y = (float)(s * p.fp_y + dy);
    }
    val((ChemobjP)eb, sb).d = bla;
    return 1;
}

/* 3D merge: B's atoms with coordinates move so that B lies beside A along x, 5 units beyond A's
 * box, centred on A's box in y and z. */
int TSmerge3Dcoords(PropAccess *dst, PropAccess *src) {
    if (!dst || !src || !dst->ctl || !src->ctl) return 0;
    EnsP ea = ens_of(dst), eb = ens_of(src);
    PropAccess va, vb;
    if (!have_valid(A_XYZ, &ea->a, &va) || !have_valid(A_XYZ, &eb->a, &vb)) return 1;
    PropAccess xa, xb;
    if (!TSneed(E_XYZEXTENT, ea, 0, dst->errf, &xa) || !TSneed(E_XYZEXTENT, eb, 0, src->errf, &xb)) return 0;
    const FVec &ba = val((ChemobjP)ea, xa).fv, &bb = val((ChemobjP)eb, xb).fv;
    if (ba.size < 6 || bb.size < 6 || !ba.elements || !bb.elements) return 0;
    const double t[3] = {ba.elements[1] - bb.elements[0] + 5.0,
                         (ba.elements[2] + ba.elements[3]) / 2.0 - (bb.elements[2] + bb.elements[3]) / 2.0,
                         (ba.elements[4] + ba.elements[5]) / 2.0 - (bb.elements[4] + bb.elements[5]) / 2.0};
    vb.errf = src->errf;
    if (!(vb.ctl->propdesc[vb.slot].status & PD_NONDEFVALID) && !TSpacGetMagicBits(&vb)) return 0;
    for (ChemobjP cp = vb.ctl->first; cp; cp = cp->next) {
        if (!(cp->ok[vb.slot] & FILTER_STATUS_NONDEF)) continue;
        FVec &p = cp->pval[vb.slot].fv;
        for (uint32_t k = 0; k < 3 && k < p.size && p.elements; ++k) p.elements[k] = (float)(p.elements[k] + t[k]);
    }
    return 1;
}

/* -1, 0 or 1 with a tolerance of 1e-7; NaN compares equal to NaN and after every number. */
int TSqsortCompareDouble(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    const bool nx = std::isnan(x), ny = std::isnan(y);
    if (nx || ny) return nx && ny ? 0 : (nx ? 1 : -1);
    if (x == y) return 0;
    const double d = x - y;
    if (std::fabs(d) < 1e-7) return 0;
    return d > 0 ? 1 : -1;
}

/* Moves free electrons of radical atoms until the atoms' charges add up to the stored E_CHARGE. */
int TSdistributeEnsCharge(EnsP ep, ErrorFuncP errf, int restore) {
    if (!ep) return 0;
    PropAccess cpac;
    if (!have_valid(E_CHARGE, &ep->e, &cpac)) return 1;
    const int q = val((ChemobjP)ep, cpac).l;
    if (!TSneed(E_CHARGE, ep, PCF_RECALC, errf, &cpac)) return 0;
    int total = val((ChemobjP)ep, cpac).l;
    if (total == q) return 1;
    PropAccess fpac;
    if (!TSneed(A_FREE_ELECTRONS, ep, 0, errf, &fpac)) return 0;
    for (ChemobjP cp = ep->a.first; cp && total != q; cp = cp->next) {
        if (!in_scope(cp, &fpac)) continue;
        int32_t &fe = val(cp, fpac).l;
        if (!(fe & 1)) continue;
        if (q < total) {
            ++fe;
            --total;
        } else {
            --fe;
            ++total;
        }
    }
    TSlockPropInPac(&cpac);
    TStaintedProp(ep, A_FREE_ELECTRONS, 0, errf);
    const int result = total == q ? 1 : 0;
    if (TSfindPropOnCtl(cpac.ps, &ep->e, 0, errf, &cpac)) val((ChemobjP)ep, cpac).l = restore ? q : total;
    TSunlockPropInPac(&cpac);
    return result;
}

}  // extern "C"
