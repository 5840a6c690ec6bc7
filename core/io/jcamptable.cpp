/* JCAMP-DX data tables: ordinate tables in the plain and squeezed forms, (x, y) pair lists and
 * peak tables, read into the vectors of a spectrum value and written from them. */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/jcampcommon.h"
#include "objects/tsobjects.h"
#include "objects/tsstring.h"
#include "objects/tsvector.h"
#include "props/tsprops.h"

using namespace kvorjcamp;

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Stops at the terminating NUL only because classOf gives NUL no kClassSep bit. The callers rely
// on this and test *p right after the call to find the end of a line.
inline const char *skipSeparators(const char *p) {
    while (classOf(*p) & kClassSep) ++p;
    return p;
}
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v'; }

/* Behind an exponent ("e" or "E", an optional sign, digits) at s, else s. */
inline const char *pastExponent(const char *s) {
    if (*s != 'e' && *s != 'E') return s;
    const char *e = s + 1;
    if (*e == '+' || *e == '-') ++e;
    // A letter without digits behind it is not an exponent: for "12E" or "5e+" the result is s
    // itself, so the letter stays in the text for the caller.
    if (!isDigit(*e)) return s;
    while (isDigit(*e)) ++e;
    return e;
}

/* A decimal number at p: optional sign, digits with an optional point, an optional exponent.
 * False when p holds no digit; *end is behind the number otherwise. */
bool scanDecimal(const char *p, double *value, const char **end) {
    const char *s = p;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    const char *mantissa = s;
    bool digits = false;
    while (isDigit(*s)) ++s, digits = true;
    if (*s == '.') {
        ++s;
        while (isDigit(*s)) ++s, digits = true;
    }
    if (!digits) return false;
    s = pastExponent(s);
    // from_chars leaves v untouched when the number is outside the range of a double, so such a
    // number comes out as 0.
    double v = 0.0;
    std::from_chars(mantissa, s, v); /* the sign is taken here: from_chars reads no "+" */
    *value = negative ? -v : v;
    *end = s;
    return true;
}

/* The values of one table as they are stored: pairs, floats or doubles, into a vector that either
 * holds its count already or grows, against the record's budget, as values arrive. */
struct Sink {
    // Storage belongs to the caller; the sink writes into it and enlarges it only when a budget is
    // given.
    PropValueP vec;
    int vtype;
    uint32_t expected;
    uint32_t count = 0;
    Budget *budget;
    ErrorFuncP errf;
    bool refused = false; /* a growth the budget refused */

    // The size is read through fv for pairs and doubles too, so the vector kinds must keep their
    // size at the same place.
    uint32_t capacity() const { return vec->fv.size; }
    bool full() const { return count >= expected; }
    uint32_t left() const { return expected - count; }

    /* Room for k more values (k not beyond those still expected). */
    bool room(uint32_t k) {
        // The sum is taken in 64 bits so that count + k cannot wrap.
        const uint64_t need = static_cast<uint64_t>(count) + k;
        if (need <= capacity()) return true;
        if (!budget) return false;
        // Growth at least doubles the vector, starts at 1024 and stops at expected. With 1024
        // values held, k = 1 and expected = 3000, the size goes to 2048 and, when that is full, to
        // 3000 instead of 4096. The cap cannot fall below need as long as k is not beyond left().
        uint64_t grown = std::max<uint64_t>({need, 2ull * capacity(), 1024ull});
        grown = std::min<uint64_t>(grown, expected);
        // Only the added elements are charged: growing floats from 1024 to 2048 takes 1024 times
        // the size of a float from the budget.
        const size_t bytes = static_cast<size_t>(grown - capacity()) * elementSize(vtype);
        if (!budget->take(bytes)) {
            // Tells a refusal by the budget from a failed resize; the callers choose their error
            // by it.
            refused = true;
            return false;
        }
        return TSresizePropArray(vec, static_cast<int>(grown), vtype, errf) != 0;
    }

    /* Floats are stored rounded to single precision; pairs and doubles as they are. */
    void put(double x, double y) {
        // There is no bounds check here: room() must have succeeded for this value first. The
        // abscissa x is dropped unless pairs are stored.
        switch (vtype) {
            case P_XYVEC: vec->xy.elements[count] = CoXY{x, y}; break;
            case P_DVEC: vec->dv.elements[count] = y; break;
            default: vec->fv.elements[count] = static_cast<float>(y); break;
        }
        ++count;
    }
};

/* The retained lines of a table: one text holding every line with its terminating NUL. */
struct KeptLines {
    std::string text;
    // Offsets are kept instead of pointers because text may move when it grows. For the same
    // reason a pointer from line() holds only while nothing more is appended.
    std::vector<std::pair<uint32_t, uint32_t>> spans; /* offset, length */
    const char *line(size_t k) const { return text.data() + spans[k].first; }
    size_t size() const { return spans.size(); }
};

/* Reads the lines of a table up to the next label (pushed back) or the end of the input. */
bool collectLines(FileInfo *fi, ErrorFuncP errf, KeptLines &kept, Budget *budget) {
    try {
        kept.spans.reserve(100);
        int len = 0;
        while (char *l = TSgetFileLine(&len, fi)) {
            // Counts the raw length of each line read, comment lines and the closing label line
            // included.
            if (budget) budget->seen += static_cast<size_t>(len);
            const char *p = l;
            while (*p == ' ' || *p == '\t') ++p;
            if (p[0] == '#' && p[1] == '#') {
                // The line goes back whole, from l and not from p, so that the next reader of the
                // file sees the label as it was read.
                if (!TSpushFileLine(l, fi, errf, len)) return false;
                break;
            }
            if (p[0] == '$' && p[1] == '$') continue;
            size_t n = strlen(p);
            // Cuts a trailing comment at the first "$$": "1 2 $$ note" keeps "1 2 ". A single "$"
            // is stepped over and stays. The test of d[1] ends the search when the "$" is the last
            // character.
            for (const char *d = static_cast<const char *>(memchr(p, '$', n)); d && d[1];
                 d = static_cast<const char *>(memchr(d + 1, '$', n - static_cast<size_t>(d + 1 - p))))
                if (d[1] == '$') {
                    n = static_cast<size_t>(d - p);
                    break;
                }
            while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r')) --n;
            // Doubling by hand keeps the number of reallocations low for long tables.
            if (kept.spans.size() == kept.spans.capacity()) kept.spans.reserve(2 * kept.spans.capacity());
            kept.spans.emplace_back(static_cast<uint32_t>(kept.text.size()), static_cast<uint32_t>(n));
            kept.text.append(p, n);
            kept.text.push_back('\0');
        }
    } catch (const std::bad_alloc &) {
        // Running out of memory becomes error 1 and a false result here instead of an exception
        // passing on to the caller.
        TSerror(errf, 1);
        return false;
    }
    return true;
}

/* The data form of a table whose form is not given, or -1 when a line with repeat codes has
 * neither difference nor squeezed codes. */
int detectForm(const KeptLines &kept) {
    int form = JCAMP_FORM_UNKNOWN;
    bool dupSeen = false;
    for (size_t k = 0; k < kept.size(); ++k) {
        const char *p = kept.line(k);
        // Collects the class bits of all characters of the line, so one test tells whether a kind
        // of code occurs anywhere in it.
        uint8_t seen = 0;
        for (; *p; ++p) seen |= classOf(*p);
        // Lines without repeat codes have no say in this loop. Among those with repeat codes the
        // last one sets the form, and difference codes win over squeezed ones within a line.
        if (!(seen & kClassDup)) continue;
        dupSeen = true;
        if (seen & kClassDif)
            form = JCAMP_FORM_DIFDUP;
        else if (seen & kClassSqz)
            form = JCAMP_FORM_SQZDUP;
        else
            return -1;
    }
    // With repeat codes the form is settled. An empty table stays unknown, and this return also
    // keeps kept.line(0) from being called without a line.
    if (dupSeen || kept.size() == 0) return form;
    const char *first = kept.line(0);
    for (const char *p = first + (first[0] ? 1 : 0); *p; ++p)
        if (*p >= 'j' && *p <= 'r') return JCAMP_FORM_DIF;
    if (strpbrk(first, "abcdefghi%JKLMNOPQR")) return JCAMP_FORM_SQZ;
    return JCAMP_FORM_STD;
}

/* Parsing of the retained lines of an ordinate table. */
struct OrdinateParse {
    FileInfo *fi;
    ErrorFuncP errf;
    int form;
    Sink &sink;
    const KeptLines &kept;
    double firstx, delta, xfactor, yfactor;
    // Last ordinate decoded in the difference forms, in file units before yfactor. It outlives a
    // line because the next line's first value is checked against it.
    int64_t lastY = 0;

    // kComplete means that the expected count has been reached and the remaining lines need not be
    // read; kGoOn asks for the next line.
    enum Result { kGoOn, kComplete, kFailed };

    long lineNumber(size_t k) const { return fi->status.lc + 1 - static_cast<long>(kept.size() - k); }
    long record() const { return static_cast<long>(fi->status.rc); }
    // Computed from the index and not by repeated addition, so rounding errors do not pile up.
    // With firstx 400, delta 2 and xfactor 0.5, value 3 lies at (6 + 400) * 0.5 = 203.
    double gridX(uint32_t i) const { return (delta * i + firstx) * xfactor; }

    // Reports the text from the offending token to the end of the line, without blanks at either
    // end, and returns kFailed so that callers can return the call itself.
    Result tokenError(int code, size_t k, const char *at) {
        std::string_view rest(at);
        while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
        TSerror(errf, code, std::string(rest).c_str(), lineNumber(k), record());
        return kFailed;
    }
    /* A growth refused for a run of repeated values: the run is refused with the form's error. */
    Result runError(int code, size_t k, const char *at) {
        if (!sink.refused) TSerror(errf, 1);
        return sink.refused ? tokenError(code, k, at) : kFailed;
    }
    Result line(size_t k) {
        const char *p = skipSeparators(kept.line(k));
        /* the line's abscissa */
        const char *a = p;
        // The abscissa is stepped over character by character because the code letters of a
        // squeezed ordinate may follow its last digit directly.
        if (*p == '-' || *p == '+') ++p;
        while (isDigit(*p) || *p == '.') ++p;
        // Only the plain forms may take an exponent here. "1000E5" is one number in them, but in a
        // squeezed table it is the abscissa 1000 followed by the ordinate 55, as E stands for a
        // leading +5.
        if (form == JCAMP_FORM_STD || form == JCAMP_FORM_PAC || form == JCAMP_FORM_UNKNOWN) p = pastExponent(p);
        double X = 0.0;
        const char *unused;
        // X is used by plain() alone; the other forms place their values with gridX. It stays 0
        // when the line starts with no number.
        if (p > a) scanDecimal(a, &X, &unused);
        p = skipSeparators(p);
        switch (form) {
            case JCAMP_FORM_SQZ: return squeezed(k, p, false);
            case JCAMP_FORM_SQZDUP: return squeezed(k, p, true);
            case JCAMP_FORM_DIF: return differences(k, p, false);
            case JCAMP_FORM_DIFDUP: return differences(k, p, true);
            default: return plain(p, X);
        }
    }

    // Starts again from the abscissa written on each line and adds delta per value: with x = 100
    // and delta = 2, three values lie at 100, 102 and 104. Numbers may touch when signed, since
    // scanDecimal stops at the next sign: "+12-7+3" gives 12, -7 and 3.
    Result plain(const char *p, double x) {
        while (*p) {
            if (classOf(*p) & kClassSep) {
                ++p;
                continue;
            }
            double y;
            const char *end;
            if (!scanDecimal(p, &y, &end)) {
                ++p; /* neither a number nor a separator: passed over */
                continue;
            }
            p = end;
            if (!sink.room(1)) return sink.refused ? (TSerror(errf, 1), kFailed) : kFailed;
            sink.put(x * xfactor, y * yfactor);
            // Values beyond the expected count are ignored, on this line and on later ones.
            if (sink.full()) return kComplete;
            x += delta;
        }
        return kGoOn;
    }

    // Each ordinate is a complete squeezed number, so no state passes from one line to the next
    // except the sink's count.
    Result squeezed(size_t k, const char *p, bool dup) {
        for (;;) {
            p = skipSeparators(p);
            if (!*p) return kGoOn;
            const char *tok = p;
            int32_t y;
            if (!decodeToken(&p, &y, kClassSqz)) return tokenError(176, k, tok);
            // Must stay 1 when no repeat code follows. The code counts the value itself, so a
            // repeat of 3 stores three values in all.
            int32_t times = 1;
            if (dup) decodeToken(&p, &times, kClassDup);
            // A run longer than the table still needs is cut to the remainder, which also keeps
            // the condition room() sets for its argument.
            uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(times), sink.left());
            if (!sink.room(n)) return runError(176, k, tok);
            const double v = yfactor * y;
            for (uint32_t i = 0; i < n; ++i) sink.put(gridX(sink.count), v);
            if (sink.full()) return kComplete;
        }
    }

    Result differences(size_t k, const char *p, bool dup) {
        for (;;) {
            p = skipSeparators(p);
            if (!*p) return kGoOn;
            const char *tok = p;
            int32_t y;
            if (!decodeToken(&p, &y, kClassSqz)) return tokenError(176, k, tok);
            // Held in 64 bits so that the sum with a run of differences can be formed first and
            // checked against the 32-bit range afterwards.
            int64_t Y = y;
            /* the first value of the table is stored; a later line's first value repeats the last
               one stored (the check value) and is not stored again */
            uint32_t occurrences = sink.count == 0 ? 1 : 0;
            // A check value that differs from the running ordinate means that a difference was
            // lost or misread on the way, so the whole table fails with error 173.
            if (sink.count > 0 && !TScheckDoubleEquality(yfactor * Y, yfactor * lastY, 0.001)) {
                TSerror(errf, 173, lineNumber(k), record(), yfactor * Y, yfactor * lastY);
                return kFailed;
            }
            int32_t times = 1;
            // The repeat count includes the value itself. A count of 3 on the table's first value
            // stores 1 + 2 = 3 values; on a later check value it stores only the 2 repeats, as the
            // first was stored by the line before.
            if (dup && decodeToken(&p, &times, kClassDup)) occurrences += static_cast<uint32_t>(times) - 1;
            occurrences = std::min(occurrences, sink.left());
            if (occurrences > 0) {
                if (!sink.room(occurrences)) return runError(177, k, tok);
                for (uint32_t i = 0; i < occurrences; ++i) sink.put(gridX(sink.count), yfactor * static_cast<double>(Y));
                if (sink.full()) return kComplete;
            }
            lastY = Y;
            // Differences run up to the next separator. What follows it must again begin with a
            // squeezed value, which is checked like the one at the start of a line.
            while (*p && !(classOf(*p) & kClassSep)) {
                tok = p;
                int32_t d;
                if (!decodeToken(&p, &d, kClassDif)) return tokenError(177, k, tok);
                times = 1;
                // A repeat code here repeats the difference, not the ordinate: with Y = 10, a
                // difference of 2 and a count of 3, the values 12, 14 and 16 are stored.
                if (dup) decodeToken(&p, &times, kClassDup);
                const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(times), sink.left());
                // The run moves in one direction, so checking its last value covers the values
                // between. This is done before anything is stored or grown.
                const int64_t last = Y + static_cast<int64_t>(d) * n;
                if (last > INT32_MAX || last < INT32_MIN) return tokenError(177, k, tok);
                if (!sink.room(n)) return runError(177, k, tok);
                for (uint32_t i = 0; i < n; ++i) {
                    Y += d;
                    sink.put(gridX(sink.count), yfactor * static_cast<double>(Y));
                }
                // Set after every run, so that the next check value is compared with the last
                // ordinate stored.
                lastY = Y;
                if (sink.full()) return kComplete;
            }
        }
    }
};

/* The numbers of a peak table line, split at blanks, commas, colons and semicolons; false when
 * an item is no number. */
bool lineNumbers(const char *p, std::vector<double> &out) {
    out.clear();
    for (;;) {
        p = skipSeparators(p);
        if (!*p) return true;
        double v;
        const char *end;
        // Stricter than the plain ordinate form: a number must be followed by a separator or the
        // end of the line, so "12abc" rejects the line instead of being passed over in part.
        if (!scanDecimal(p, &v, &end) || (*end && !(classOf(*end) & kClassSep))) return false;
        out.push_back(v);
        p = end;
    }
}

void outputLine(FileInfo *fi, const char *format, double value) { TSoutputMultiLine(fi, 0, format, value); }

/* The first and last abscissa, each when it is not zero. */
void abscissaRange(FileInfo *fi, double first, double last) {
    // Magnitudes below 1e-7 count as zero, so a FIRSTX of 5e-8 is left out.
    if (std::fabs(first) >= 1e-7) outputLine(fi, "##FIRSTX= %.9g", first);
    if (std::fabs(last) >= 1e-7) outputLine(fi, "##LASTX= %.9g", last);
}

/* The factors and the range of the ordinates y(0) .. y(n-1) in file units. */
template <class Ordinate>
void factorsAndRange(FileInfo *fi, long n, double xfactor, double yfactor, Ordinate y) {
    outputLine(fi, "##XFACTOR= %.9g", xfactor);
    outputLine(fi, "##YFACTOR= %.9g", yfactor);
    // Needs at least one ordinate, because y(0) is read before the loop; both writers return
    // earlier when n is 0.
    double lo = y(0), hi = y(0);
    for (long i = 1; i < n; ++i) {
        lo = std::min(lo, y(i));
        hi = std::max(hi, y(i));
    }
    outputLine(fi, "##MINY= %.9g", lo / yfactor);
    outputLine(fi, "##MAXY= %.9g", hi / yfactor);
}

/* A factor from a spectrum value; one that is zero or not finite writes as 1. */
double usableFactor(double f) { return (std::isfinite(f) && f != 0.0) ? f : 1.0; }

/* Truncation toward zero of a value kept inside the range of the number codes. */
long truncated(double v) {
    if (!std::isfinite(v)) return 0;
    v = std::trunc(v);
    // Clamping comes before the cast because converting a double outside the range of the integer
    // type is undefined. Both limits are exact as doubles.
    return static_cast<long>(std::clamp(v, -2147483648.0, 2147483647.0));
}
// Rounds to the nearest integer where truncated() cuts: 2.7 gives 3 here and 2 there. The
// difference form uses it for its start value and its steps.
int32_t rounded(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

}  // namespace

namespace kvorjcamp {

// Gives 0 for a type that is not one of the three vector kinds; Sink::room uses the result to
// charge the budget.
size_t elementSize(int vtype) {
    switch (vtype) {
        case P_XYVEC: return sizeof(CoXY);
        case P_DVEC: return sizeof(double);
        case P_FVEC: return sizeof(float);
        default: return 0;
    }
}

int readOrdinateTable(FileInfo *fi, int vtype, PropValueP vector, uint32_t expected, double firstx, double lastx,
                      double yfactor, double xfactor, int form, PropAccessP pac, ErrorFuncP errf, Budget *budget) {
    if (!fi || !vector) return 0;
    if (vtype != P_XYVEC && vtype != P_DVEC) vtype = P_FVEC;
    KeptLines kept;
    // All lines are taken in before any is parsed, so the form can be judged from the whole table,
    // and the input stands at the next label even if parsing fails later.
    if (!collectLines(fi, errf, kept, budget)) return 0;
    if (form == JCAMP_FORM_UNKNOWN && kept.size() > 0) {
        form = detectForm(kept);
        if (form < 0) return 0;
    }
    // The form found is noted in the CODING field, but only where the record's structure has such
    // a field.
    if (pac && pac->ps && pac->ctl && pac->ctl->first && TSgetNamedFieldIndex(pac->ps, "CODING") >= 0) {
        PropValue v{};
        v.s = const_cast<char *>(formName(form));
        TSreplaceCompoundField(pac, pac->ctl->first, "CODING", &v, 0);
    }
    // An empty table succeeds only at this point, after its lines have been consumed and its form
    // noted.
    if (expected == 0) return 1;
    Sink sink{vector, vtype, expected, 0, budget, errf};
    // Without a budget the vector cannot grow, so it must hold the expected count from the start.
    if (!budget && sink.capacity() < expected) return 0;
    // The points divide the range into expected - 1 steps: 400 to 4000 with 1801 points gives 2. A
    // single point has no step, and the test avoids a division by zero.
    const double delta = expected > 1 ? (lastx - firstx) / (expected - 1) : 0.0;
    // The struct takes xfactor before yfactor, the reverse of this function's parameters. Both are
    // doubles, so a swap would compile without notice.
    OrdinateParse parse{fi, errf, form, sink, kept, firstx, delta, xfactor, yfactor};
    for (size_t k = 0; k < kept.size(); ++k) {
        const OrdinateParse::Result r = parse.line(k);
        if (r == OrdinateParse::kComplete) return 1;
        if (r == OrdinateParse::kFailed) return 0;
    }
    // Reached when the lines ran out first; a table that fills up returns from inside the loop.
    return sink.count == expected ? 1 : 0;
}

int readPeakTable(FileInfo *fi, PropValueP xvec, PropValueP yvec, int vtype, uint32_t expected, double xfactor,
                  double yfactor, ErrorFuncP errf, Budget *budget, int group) {
    if (!fi || !xvec) return 0;
    const bool pairs = vtype == P_XYVEC;
    if (!pairs && !yvec) return 0;
    // group is the number of items per peak. The first two are used and the rest are skipped, so
    // it cannot be less than 2.
    if (group < 2) group = 2;
    if (expected == 0) return 1;
    Sink xs{xvec, pairs ? P_XYVEC : P_FVEC, expected, 0, budget, errf};
    // Used only when x and y go into separate vectors. The two sinks then advance together, and
    // the count of xs stands for both.
    Sink ys{pairs ? xvec : yvec, P_FVEC, expected, 0, budget, errf};
    if (!budget && (xs.capacity() < expected || (!pairs && ys.capacity() < expected))) return 0;
    std::vector<double> items;
    int len = 0;
    while (char *l = TSgetFileLine(&len, fi)) {
        if (budget) budget->seen += static_cast<size_t>(len);
        const char *p = l;
        while (*p == ' ' || *p == '\t') ++p;
        if (p[0] == '$' && p[1] == '$') continue;
        if (p[0] == '#' && p[1] == '#') {
            if (!TSpushFileLine(l, fi, errf, len)) return 0;
            if (xs.count == expected) return 1;
            // A label before the table is full is an error that reports both the count read and
            // the count expected.
            return TSerror(errf, 172, static_cast<long>(xs.count), static_cast<long>(expected));
        }
        if (!lineNumbers(p, items)) return 0;
        for (size_t i = 0; i < items.size(); i += static_cast<size_t>(group)) {
            // A peak may not be split across lines. With group 3, six items give the peaks (0, 1)
            // and (3, 4), while a fourth item alone at the end of a line fails the table.
            if (i + 1 >= items.size()) return 0;
            // Both numbers pass through single precision even when they are stored as pairs of
            // doubles.
            const float x = static_cast<float>(items[i] * xfactor);
            const float y = static_cast<float>(items[i + 1] * yfactor);
            if (!xs.room(1) || (!pairs && !ys.room(1))) {
                if (xs.refused || ys.refused) TSerror(errf, 1);
                return 0;
            }
            if (pairs) {
                xs.put(x, y);
            } else {
                // A float sink stores the second argument of put, so the abscissa is handed over
                // in the place of y.
                xs.put(0.0, x);
                ys.put(0.0, y);
            }
            // Returns at once, without reading on to the next label as readOrdinateTable does.
            if (xs.full()) return 1;
        }
    }
    return xs.count == expected ? 1 : 0;
}

}  // namespace kvorjcamp

extern "C" {

int TSreadJcampVector(FileInfo *fi, int vtype, PropValueP vector, double firstx, double lastx, double yfactor,
                      double xfactor, int form, PropAccessP pac, ErrorFuncP errf) {
    if (!vector) return 0;
    // The size the caller gave the vector is the expected count. The null budget means that the
    // vector is filled as it is and not enlarged.
    return readOrdinateTable(fi, vtype, vector, vector->fv.size, firstx, lastx, yfactor, xfactor, form, pac, errf,
                             nullptr);
}

int TSreadJcampPeaktable(FileInfo *fi, PropValueP xvec, PropValueP yvec, int vtype, double xfactor, double yfactor,
                         ErrorFuncP errf) {
    if (!xvec) return 0;
    return readPeakTable(fi, xvec, yvec, vtype, xvec->fv.size, xfactor, yfactor, errf, nullptr, 2);
}

int TSxyvecIsRegular(const XYVec *v) {
    // Two points or fewer have at most one step and so count as regular, as does a missing vector.
    if (!v || v->size <= 2 || !v->elements) return 1;
    // Every later step is compared with this first one: abscissas 0, 1, 2, 3.5 fail because the
    // last step is 1.5.
    const double d0 = v->elements[1].x - v->elements[0].x;
    for (uint32_t i = 2; i < v->size; ++i)
        if (std::fabs(d0 - (v->elements[i].x - v->elements[i - 1].x)) >= 1e-7) return 0;
    return 1;
}

int TSwriteJcampVector(FileInfo *fi, int vtype, ErrorFuncP errf, WriteHint *wh, PropValueP vector, double first,
                       double last, double xfactor, double yfactor) {
    (void)errf;
    const bool xy = vtype == P_XYVEC;
    const bool dbl = vtype == P_DVEC;
    // A missing vector, one without elements or one of another type counts as empty, and only the
    // NPOINTS line is written for it.
    const long n = vector && (xy || dbl || vtype == P_FVEC) && vector->fv.elements ? vector->fv.size : 0;
    TSoutputMultiLine(fi, 0, "##NPOINTS= %5ld", n);
    if (n == 0) return 1;
    xfactor = usableFactor(xfactor);
    yfactor = usableFactor(yfactor);
    auto y = [&](long i) -> double {
        return xy ? vector->xy.elements[i].y : dbl ? vector->dv.elements[i] : vector->fv.elements[i];
    };
    bool pairsForm = false;
    double delta;
    if (xy) {
        // For pairs the range passed in is replaced by the abscissas of the data, so first and
        // last matter only for float and double vectors.
        first = vector->xy.elements[0].x;
        last = vector->xy.elements[n - 1].x;
        outputLine(fi, "##FIRSTX= %.9g", first);
        outputLine(fi, "##LASTX= %.9g", last);
        if (TSxyvecIsRegular(&vector->xy)) {
            delta = n > 1 ? vector->xy.elements[1].x - vector->xy.elements[0].x : 0.0;
            outputLine(fi, "##DELTAX= %.9g", delta);
        } else {
            // Unevenly spaced abscissas cannot be rebuilt from a first value and a step, so each
            // one is written out beside its ordinate.
            pairsForm = true;
            delta = 0.0;
        }
    } else {
        abscissaRange(fi, first, last);
        delta = n > 1 ? (last - first) / static_cast<double>(n - 1) : 0.0;
        outputLine(fi, "##DELTAX= %.9g", delta);
    }
    factorsAndRange(fi, n, xfactor, yfactor, y);
    char a[64], b[64];
    if (pairsForm) {
        TSoutputString(fi, 0, "##XYPAIRS= (XY..XY)");
        for (long i = 0; i < n; ++i) {
            strfloat(a, sizeof a, vector->xy.elements[i].x / xfactor, 6, 0);
            strfloat(b, sizeof b, y(i) / yfactor, 6, 0);
            TSoutputMultiLine(fi, 0, "%s,%s", a, b);
        }
        return 1;
    }
    const int compact = wh ? wh->compact : 0;
    /* the form is named: a squeezed table without negative values would be taken for plain numbers */
    if (compact != 0) TSoutputString(fi, 0, compact == 1 ? "##$ASDF FORM= SQZ" : "##$ASDF FORM= DIFDUP");
    TSoutputString(fi, 0, "##XYDATA= (X++(Y..Y))");
    auto abscissa = [&](long i) { return (delta * static_cast<double>(i) + first) / xfactor; };
    std::string line;
    if (compact == 0) {
        // Six ordinates a line, led by the abscissa of the first: 8 points give lines starting at
        // index 0 and index 6, the second with two values.
        for (long i = 0; i < n; i += 6) {
            line = strfloat(a, sizeof a, abscissa(i), 4, 0);
            for (long j = i; j < n && j < i + 6; ++j) {
                line += ' ';
                line += strfloat(b, sizeof b, y(j) / yfactor, 4, 0);
            }
            TSoutputString(fi, 0, line.c_str());
        }
    } else if (compact == 1) {
        for (long i = 0; i < n; i += 10) {
            // The abscissa loses its fraction here, which does not move the values on reading: the
            // squeezed forms are placed by index through gridX.
            line = std::to_string(truncated(abscissa(i)));
            for (long j = i; j < n && j < i + 10; ++j) appendSqz(line, static_cast<int32_t>(truncated(y(j) / yfactor)));
            TSoutputString(fi, 0, line.c_str());
        }
    } else {
        // Holds the integer ordinate a reader has reached by adding up the written codes, which
        // may differ from the rounded data value.
        int32_t running = rounded(y(0) / yfactor);
        line = std::to_string(truncated(abscissa(0)));
        appendSqz(line, running);
        long i = 1;
        while (i < n) {
            const double d = y(i) - y(i - 1);
            // k counts the points that go on with the same step. For 10, 12, 14, 16, 16 and i = 1,
            // d is 2 and k becomes 3, written as a difference of 2 repeated 3 times, which
            // OrdinateParse::differences turns back into 12, 14, 16.
            long k = 1;
            while (i + k < n && std::fabs(y(i) - (y(i + k) - static_cast<double>(k) * d)) < 1e-7) ++k;
            const int32_t step = rounded(d / yfactor);
            appendDif(line, step);
            // The count includes the difference just written, so a single one needs no repeat
            // code.
            if (k > 1) appendDup(line, k);
            // Follows the rounded step, not the data, because this sum becomes the next line's
            // check value and must match what the reader has added up.
            running = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(running) + int64_t(step) * k,
                                                               INT32_MIN, INT32_MAX));
            i += k;
            if (line.size() > 72 && i < n) {
                TSoutputString(fi, 0, line.c_str());
                // The new line opens with the last value already written, at index i - 1. The
                // reader compares it and does not store it again. The test for i < n avoids a line
                // holding nothing but a check value.
                line = std::to_string(truncated(abscissa(i - 1)));
                appendSqz(line, running);
            }
        }
        TSoutputString(fi, 0, line.c_str());
    }
    return 1;
}

int TSwriteJcampPeaktable(FileInfo *fi, ErrorFuncP errf, PropValueP mass, PropValueP signal, double first,
                          double last, double xfactor, double yfactor) {
    (void)errf;
    const long n = mass && mass->fv.elements ? mass->fv.size : 0;
    TSoutputMultiLine(fi, 0, "##NPOINTS= %5ld", n);
    if (n == 0) return 1;
    xfactor = usableFactor(xfactor);
    yfactor = usableFactor(yfactor);
    const long ns = signal && signal->fv.elements ? signal->fv.size : 0;
    // A signal vector that is shorter than mass, or missing, gives 0 for the peaks it does not
    // cover.
    auto s = [&](long i) -> double { return i < ns ? signal->fv.elements[i] : 0.0; };
    abscissaRange(fi, first, last);
    factorsAndRange(fi, n, xfactor, yfactor, s);
    TSoutputString(fi, 0, "##PEAK TABLE= (XY..XY)");
    std::string line;
    for (long i = 0; i < n; ++i) {
        // Tested before the peak is added, so a line that has passed 64 characters takes one more
        // peak and is then written. Peaks are thus kept whole on a line, as readPeakTable
        // requires.
        const bool full = line.size() > 64;
        line += std::to_string(truncated(mass->fv.elements[i] / xfactor));
        line += ',';
        line += std::to_string(truncated(s(i) / yfactor));
        if (full) {
            TSoutputString(fi, 0, line.c_str());
            line.clear();
        } else {
            line += ' ';
        }
    }
    // Writes the peaks left over; the text is empty when the last peak happened to complete a
    // line.
    if (!line.empty()) TSoutputString(fi, 0, line.c_str());
    return 1;
}

}  // extern "C"
