// The value type "Interval": a closed range of real numbers, such as a melting range or a
// confidence interval, written "low..high". Values are two doubles on the heap; the empty value is
// the null value. The comparison orders by lower, then upper bound; with the overlap flag two
// intervals that share a point are equal. Code that does not know the type reads and fills the
// bounds through the query handler (element 0 the lower, 1 the upper bound).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "kvor.h"

namespace {

// Bounds enter through text, XDR or the query handler, and each route allocates them here as one
// block that TSintervalFree releases. Text, default and database input share one parser, which
// refuses reversed bounds, while the query setter swaps them, so both keep the lower bound first.
// String and file output share one formatter, with a separate full-precision form for SQL. The
// table at the end connects the handlers to the host.
bool makeInterval(pval *out, double low, double high) {
    auto *e = static_cast<double *>(malloc(2 * sizeof(double)));
    if (!e) return false;
    e[0] = low;
    e[1] = high;
    out->dv.size = 2;
    out->dv.elements = e;
    return true;
}

// The test for a usable value; the handlers call it before they read bounds, so a null pointer, a
// wrong size and missing elements all count as empty.
bool isSet(const pval *vp) { return vp && vp->dv.size == 2 && vp->dv.elements; }

// One number of the text at *p, blanks before it skipped.
bool number(const char *&p, double *d) {
    while (*p == ' ' || *p == '\t') ++p;
    char *end = nullptr;
    // strtod sets errno only on a range error and never clears it, so an old value would make a
    // good number fail.
    errno = 0;
    *d = strtod(p, &end);
    // Refuses text without a number, values out of range, and "inf" or "nan", which strtod would
    // accept. Without NaN the later comparison of the bounds is reliable.
    if (end == p || errno == ERANGE || !std::isfinite(*d)) return false;
    p = end;
    return true;
}

// "low..high", "low high", "[low,high]", "{low,high}" or a single number; false for anything else.
bool parse(const char *s, double *low, double *high) {
    const char *p = s;
    while (*p == ' ' || *p == '\t') ++p;
    char close = 0;
    if (*p == '[') close = ']';
    if (*p == '{') close = '}';
    if (close) ++p;
    if (!number(p, low)) return false;
    while (*p == ' ' || *p == '\t') ++p;
    if (p[0] == '.' && p[1] == '.') p += 2;
    else if (*p == ',') ++p;
    const char *rest = p;
    while (*rest == ' ' || *rest == '\t') ++rest;
    // With nothing after the first number the interval is a single point: "[4]" gives 4 and 4.
    // Without an opening bracket close is 0, so only the end of the text matches.
    if (!*rest || *rest == close) {
        *high = *low;
        p = rest;
    } else if (!number(p, high)) {
        return false;
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (close) {
        if (*p != close) return false;
        ++p;
    }
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    // Text left over makes the input invalid, and so do reversed bounds: "5 3" is refused, not
    // swapped.
    return !*p && *low <= *high;
}

// Without a positive precision 6 significant digits are used, so 1234567 appears as 1.23457e+06.
std::string text(const pval *vp, int prec) {
    if (!isSet(vp)) return "";
    int digits = prec > 0 ? prec : 6;
    char buf[128];
    snprintf(buf, sizeof buf, "%.*g..%.*g", digits, vp->dv.elements[0], digits, vp->dv.elements[1]);
    return buf;
}

int put(char *buf, int buflen, const std::string &s) {
    if (!buf || buflen <= 0) return 0;
    // Text is never cut, since a shortened number would read as a different one. Ten characters
    // need a buflen of 11 for the terminator; otherwise the buffer is emptied and 0 returned.
    if (s.size() >= static_cast<size_t>(buflen)) {
        *buf = 0;
        return 0;
    }
    memcpy(buf, s.c_str(), s.size() + 1);
    return 1;
}

}  // namespace

// An empty value sorts before any interval, and two empty ones are equal.
KVOR_MODULE_EXPORT int32_t TSintervalComparison(pval *a, pval *b, uint32_t flags) {
    bool sa = isSet(a), sb = isSet(b);
    if (!sa || !sb) return sa == sb ? 0 : (sa ? 1 : -1);
    const double *x = a->dv.elements, *y = b->dv.elements;
    // Closed ranges overlap when each starts no later than the other ends: 1 to 3 and 3 to 5 share
    // the point 3 and are equal here, though the first is lower without the flag. This equality
    // does not carry over from pair to pair, so it gives no sorting order.
    if ((flags & CMP_OVERLAP) && x[0] <= y[1] && y[0] <= x[1]) return 0;
    for (int k = 0; k < 2; ++k)
        if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
    return 0;
}

// Duplicating an empty value gives the null value without an error; only a failed allocation is
// reported.
KVOR_MODULE_EXPORT pval TSintervalDuplication(pval *vp, ErrorFuncP errf) {
    pval out = pv_null;
    if (isSet(vp) && !makeInterval(&out, vp->dv.elements[0], vp->dv.elements[1])) TSerror(errf, 1);
    return out;
}

KVOR_MODULE_EXPORT int TSintervalFree(pval *vp, int) {
    if (!vp) return 0;
    free(vp->dv.elements);
    *vp = pv_null;
    return 1;
}

// Blank text is a valid empty value with status 1. Bad text and a failed allocation also return
// the null value, so status alone tells them apart; only bad text raises an error message.
KVOR_MODULE_EXPORT pval TSintervalStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP errf,
                                              int *status) {
    pval out = pv_null;
    double low = 0, high = 0;
    if (!s || !strnonempty(s)) {
        if (status) *status = 1;
        return out;
    }
    if (!parse(s, &low, &high)) {
        TSerror(errf, 112, s);
        if (status) *status = 0;
        return out;
    }
    bool made = makeInterval(&out, low, high);
    if (status) *status = made ? 1 : 0;
    return out;
}

KVOR_MODULE_EXPORT pval TSintervalDefault(const char *s, struct pstatic *ps, ErrorFuncP errf, int *status) {
    return TSintervalStringInput(s, nullptr, ps, -1, errf, status);
}

KVOR_MODULE_EXPORT int TSintervalStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *,
                                              int prec, int) {
    if (format & FORMAT_SQL) {
        if (!isSet(vp)) return put(buf, buflen, "NULL");
        char sql[128];
        // 17 significant digits are enough to restore a double exactly. Two such numbers take at
        // most 24 characters each, well within the buffer.
        snprintf(sql, sizeof sql, "'{%.17g,%.17g}'", vp->dv.elements[0], vp->dv.elements[1]);
        return put(buf, buflen, sql);
    }
    return put(buf, buflen, text(vp, prec));
}

KVOR_MODULE_EXPORT int TSintervalFileOutput(FILE *fp, pval *vp, uint32_t, const char *, int prec, int *, int, int,
                                            const char *) {
    std::string t = text(vp, prec);
    return fputs(t.c_str(), fp) == EOF ? -1 : static_cast<int>(t.size());
}

// The value is null from the start and stays so if parsing fails. The word NULL must match
// exactly, without surrounding blanks.
KVOR_MODULE_EXPORT int TSintervalDatabaseInput(pval *vp, const char *s, pval *) {
    *vp = pv_null;
    if (!s || !strnonempty(s) || strcmp(s, "NULL") == 0) return 1;
    double low = 0, high = 0;
    if (!parse(s, &low, &high)) return 0;
    return makeInterval(vp, low, high) ? 1 : 0;
}

// The stream holds a count of 0 or 2, then that many doubles; another count is refused before
// memory is touched. Freeing is handled first because it needs no stream data.
KVOR_MODULE_EXPORT bool_t TSintervalXdr(XDR *xdrs, pval *vp) {
    if (xdrs->x_op == XDR_FREE) return TSintervalFree(vp, -1);
    u_int n = isSet(vp) ? 2 : 0;
    if (!xdr_u_int(xdrs, &n) || (n != 0 && n != 2)) return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        *vp = pv_null;
        if (n == 0) return TRUE;
        // The loop below decodes straight into the elements, so they must exist first.
        if (!makeInterval(vp, 0, 0)) return FALSE;
    }
    for (u_int k = 0; k < n; ++k)
        if (!xdr_double(xdrs, &vp->dv.elements[k])) return FALSE;
    return TRUE;
}

// Returns 1 when the request was answered and 0 when it was not. Without arg the index is 0, the
// lower bound.
KVOR_MODULE_EXPORT int TSintervalQuery(pval *vp, struct pstatic *, int pq, void *arg, pval *data) {
    int index = arg ? *static_cast<int *>(arg) : 0;
    switch (pq) {
    case PQ_GETNDIMS:
        data->l = 1;
        return 1;
    case PQ_GETDIMSIZE:
    case PQ_GETNELEMENTS:
        data->l = isSet(vp) ? 2 : 0;
        return 1;
    case PQ_GETDOUBLEELEMENT:
        if (!isSet(vp) || index < 0 || index > 1) return 0;
        data->d = vp->dv.elements[index];
        return 1;
    case PQ_SETDOUBLEELEMENT: {
        if (index < 0 || index > 1) return 0;
        // An empty value gets both bounds from the first number set, so it is a valid interval
        // before the second arrives.
        if (!isSet(vp) && !makeInterval(vp, data->d, data->d)) return 0;
        vp->dv.elements[index] = data->d;
        // Keeps the bounds ordered: setting 5 on an empty value gives 5 and 5, then setting
        // element 1 to 3 gives 5 and 3, stored as 3 and 5. An element may therefore read back
        // differently from what was set.
        if (vp->dv.elements[0] > vp->dv.elements[1]) std::swap(vp->dv.elements[0], vp->dv.elements[1]);
        return 1;
    }
    default:
        return 0;
    }
}

// The cmpops entry announces the overlap flag that the comparison handles; a further comparison
// mode needs a change in both places.
KVOR_MODULE_EXPORT DataType interval_info = {
    .bio = KVOR_MODULE_BIOGRAPHY("Interval", "1.0", 1767225600, 0, "closed range of real numbers"),
    .official = const_cast<char *>("P_INTERVAL"),
    .recog = const_cast<char *>("interval,range"),
    .cmp = TSintervalComparison,
    .dup = TSintervalDuplication,
    .def = TSintervalDefault,
    .fre = TSintervalFree,
    .strout = TSintervalStringOutput,
    .strin = TSintervalStringInput,
    .filout = TSintervalFileOutput,
    .sqlinput = TSintervalDatabaseInput,
    .xdr = TSintervalXdr,
    .query = TSintervalQuery,
    .pgsingle = const_cast<char *>("float8A"),
    .pgarray = const_cast<char *>("float8AA"),
    .elsize = sizeof(double),
    .flags = 0,
    .cmpops = CMP_OVERLAP,
};
