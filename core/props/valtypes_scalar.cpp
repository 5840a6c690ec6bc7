// Handlers of the scalar value types: booleans, integers, bit sets, hash values, floating-point
// numbers, dates, molecule indexes, integer pairs and quads, and float pairs.
#include "valtypes_common.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace kvor::values;

namespace {

constexpr const char *kDbSkipSet = " \t\n\r\v,:;"; // separators before a database number
constexpr const char *kDbPairSkip = " \t\n(\"";    // before pairs, quads and indexes

// The status pointer is optional. The value handed back is pv_null, which succeed also returns for
// empty defaults, so only the status tells a failure from an empty value.
pval fail(int *status) {
    if (status) *status = 0;
    return pv_null;
}

pval succeed(pval v, int *status) {
    if (status) *status = 1;
    return v;
}

// The value of a database NULL: a copy of the magic value.
int magic(pval *vp, pval *vpmagic) {
    *vp = vpmagic ? *vpmagic : pv_null;
    // A NULL column is no failure: the result is 1 whether the magic value or pv_null was stored.
    return 1;
}

// Separators and at most one double quote before a database number.
const char *db_start(const char *s) {
    // The quote is looked for only after the separators, so ` ,"12"` leaves the pointer at the 1.
    // The closing quote stays in the text, and the number readers stop in front of it.
    const char *p = skip(s, kDbSkipSet);
    if (*p == '"') p++;
    return p;
}

// Reads up to n 16-bit numbers separated by white space into out; the count read.
int read_shorts(const char *p, int n, int base, int32_t *out) {
    // Entries of out past the returned count are not written, so a caller must use the count and
    // not assume n numbers. The numbers stay 32 bits wide here; narrowing to 16 bits is done by
    // the callers.
    int i = 0;
    for (; i < n; i++) {
        const char *e;
        int32_t v = read_int32(p, &e, base);
        // An end that did not move means there was no number at p, which ends the reading without
        // an error.
        if (e == p) break;
        out[i] = v;
        p = e;
    }
    return i;
}

// The output of a missing value: "NULL" in SQL, else the empty text.
int missing(char *buf, int buflen, uint32_t format) {
    return put(buf, buflen, (format & FORMAT_SQL) ? "NULL" : "");
}

// The spaces belong to the braced form: "1 2" becomes "{ 1 2 }". The string inputs of indexes,
// pairs and quads step over an opening brace, so they accept this form.
std::string braced(std::string body, uint32_t format) {
    return (format & FORMAT_BRACES) ? "{ " + body + " }" : body;
}

// A floating-point number read as the handlers read it: an optional sign, digits with an
// optional point and exponent; also the infinite and not-a-number words the outputs write.
bool read_double(const char *p, double *out, const char **end) {
    // q scans ahead while p stays on the sign, because the sign is needed again when the value is
    // made.
    const char *q = p;
    if (*q == '+' || *q == '-') q++;
    // The sign is already stepped over, so "-inf" is recognized too; strtod then starts at p and
    // applies the sign itself. It may take more than three letters, as in "infinity", and the
    // reported end follows it.
    if ((*q == 'i' || *q == 'I' || *q == 'n' || *q == 'N') && (!strncasecmp(q, "inf", 3) || !strncasecmp(q, "nan", 3))) {
        char *e;
        *out = std::strtod(p, &e);
        *end = e;
        return e != p;
    }
    const char *digits = q;
    while (*q >= '0' && *q <= '9') q++;
    // One digit on either side of the point is enough: "5." and ".5" are numbers, "." and "-" are
    // not.
    bool any = q != digits;
    if (*q == '.') {
        q++;
        const char *frac = q;
        while (*q >= '0' && *q <= '9') q++;
        any = any || q != frac;
    }
    // On this failure neither *out nor *end is written, so callers must supply their own fallback,
    // as leading_double does with 0.
    if (!any) return false;
    // The 17 characters leave room for a sign, a point and 15 digits. The limit also keeps mant
    // far below the int64_t range, since it can gather at most 17 digits before the digit count is
    // checked. Anything followed by an exponent letter takes the strtod way below.
    if (*q != 'e' && *q != 'E' && q - p <= 17) {
        /* plain decimals of up to 15 digits: the digits as an integer and the power of ten are
         * both exact, so one division gives the correctly rounded value, as strtod would */
        static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        // For "-12.50" the loop ends with mant 1250, ndig 4 and frac 2, so the value is 1250 / 100
        // = 12.5, negated afterwards.
        int64_t mant = 0;
        int ndig = 0, frac = 0;
        bool after = false;
        for (const char *r = digits; r < q; ++r) {
            if (*r == '.') {
                after = true;
                continue;
            }
            mant = mant * 10 + (*r - '0');
            ++ndig;
            if (after) ++frac;
        }
        // Leading zeros count as digits as well. As frac is never above ndig, this test also keeps
        // the index within the 16 entries of kPow10; a text with 16 or 17 digits falls through to
        // strtod.
        if (ndig <= 15) {
            // The sign is applied to the double and not to the integer, so "-0" gives negative
            // zero.
            const double v = static_cast<double>(mant) / kPow10[frac];
            *out = *p == '-' ? -v : v;
            *end = q;
            return true;
        }
    }
    // The exponent is taken only when a digit follows the letter and its optional sign. In "5e" or
    // "5e+x" the number is 5 and the end stays on the "e".
    if (*q == 'e' || *q == 'E') {
        const char *r = q + 1;
        if (*r == '+' || *r == '-') r++;
        if (*r >= '0' && *r <= '9') {
            while (*r >= '0' && *r <= '9') r++;
            q = r;
        }
    }
    // The conversion works on a copy that stops at q, so the value and the reported end cover the
    // same characters.
    std::string number(p, q);
    *out = std::strtod(number.c_str(), nullptr);
    *end = q;
    return true;
}

// A floating-point member by strfloat (decimals > 0) into a string.
std::string float_text(double v, int decimals) {
    // The largest double has 309 digits before the point, so 320 characters hold those, the sign
    // and the point, with the decimals added on top. Without a positive count, room for 6 decimals
    // is kept, while strfloat still gets the count as it was passed.
    std::string buf(static_cast<size_t>(decimals > 0 ? decimals : 6) + 320, '\0');
    strfloat(buf.data(), buf.size(), v, decimals, 0);
    // The buffer was made longer than any expected text and filled with zero bytes; the string is
    // cut to what was written.
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

} // namespace

/* ---------------------------------------------------------------- booleans */

extern "C" pval TSboolDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status) {
    // A definition without a default is valid and gives the empty value. Passed on to
    // TSboolStringInput, an empty text would be reported as error 79.
    if (!strnonempty(s)) return succeed(pv_null, status);
    return TSboolStringInput(s, definition_enum(ps), ps, -1, errfunc, status);
}

// Only the start of the word decides: "true", "T" and "1" give 1, "false" and "0" give 0. Words
// with "o" need the second letter, where "on" gives 1 and all others, such as "off", give 0.
extern "C" pval TSboolStringInput(const char *s, const char *, struct pstatic *, int,
                                  ErrorFuncP errfunc, int *status) {
    if (!s) return fail(status);
    const char *p = skip(s, kFieldSepSet);
    pval v = pv_null;
    // The test of *p must come first: strchr also finds the terminating zero of its set, so an
    // empty text would otherwise read as true.
    if (*p && std::strchr("tT1", *p))
        v.l = 1;
    else if (*p && std::strchr("fF0", *p))
        v.l = 0;
    else if (*p == 'o' || *p == 'O')
        v.l = (p[1] == 'n' || p[1] == 'N') ? 1 : 0;
    else {
        report_input_error(errfunc, 79, s);
        return fail(status);
    }
    return succeed(v, status);
}

static std::string bool_text(const pval *vp, uint32_t format) {
    if (format & FORMAT_TF) return vp->l ? "T" : "F";
    return vp->l ? "1" : "0";
}

extern "C" int TSboolStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int,
                                  int) {
    if (!vp) return missing(buf, buflen, format);
    // The SQL form is chosen before the other flags are looked at, so FORMAT_TF does not change
    // it.
    if (format & FORMAT_SQL) return put(buf, buflen, vp->l ? "'t'::bool" : "'f'::bool");
    return put(buf, buflen, bool_text(vp, format));
}

extern "C" int TSboolFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int, int *, int, int,
                                const char *formatstring) {
    // A missing value writes nothing to a file and returns 0, while the string output puts "NULL"
    // or an empty text. The other file outputs of scalars do the same.
    if (!vp) return 0;
    if (formatstring) {
        // The formatted writers take an array of long long and a string with one letter for each
        // element, so the member is widened into a local first.
        long long a = vp->l;
        return write_formatted_ints(fp, formatstring, "i", &a);
    }
    return write_text(fp, bool_text(vp, format));
}

extern "C" int TSboolDatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    if (!s) return magic(vp, vpmagic);
    *vp = pv_null;
    vp->l = atob(db_start(s)) ? 1 : 0;
    return 1;
}

/* ---------------------------------------------------------------- integers */

extern "C" pval TSintDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status) {
    if (!strnonempty(s)) return succeed(pv_null, status);
    return TSintStringInput(s, definition_enum(ps), ps, -1, errfunc, status);
}

extern "C" pval TSintStringInput(const char *s, const char *elist, struct pstatic *ps, int,
                                 ErrorFuncP errfunc, int *status) {
    if (!s) return fail(status);
    const char *p = skip(s, kFieldSepSet);
    pval v = pv_null;
    // Names are tried before numbers, and only when there is both a definition and a list. A word
    // that is not in the list is no error yet, since it may still be a number.
    if (ps && elist) {
        std::string word(p, strtraillen(p, kBlankSet));
        int k = decode_enum(word.c_str(), elist);
        if (k != -1) {
            v.l = k;
            return succeed(v, status);
        }
        // A list that starts with "@" accepts unknown words: they give -1 with success. A text
        // that starts with a digit or a minus sign is left to the number reader, while an empty
        // text also ends here as -1.
        if (elist[0] == '@' && !(*p && std::strchr("0123456789-", *p))) {
            v.l = -1;
            return succeed(v, status);
        }
    }
    const char *end;
    v.l = read_int32(p, &end, 0);
    // Only a text without any number at its start fails; characters after the number are not
    // looked at.
    if (end == p) {
        report_input_error(errfunc, 82, s);
        return fail(status);
    }
    return succeed(v, status);
}

static std::string int_text(const pval *vp, uint32_t format, const char *elist) {
    if ((format & FORMAT_ENUM) && strnonempty(elist)) {
        // With no buffer given, encode_enum returns heap text that must be freed here. Null means
        // that the value has no name in the list, and the decimal number is written instead.
        char *k = encode_enum(nullptr, 0, vp->l, elist, nullptr);
        if (k) {
            std::string out(k);
            std::free(k);
            return out;
        }
    }
    return decimal(vp->l);
}

extern "C" int TSintStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *elist,
                                 int, int) {
    if (!vp) return missing(buf, buflen, format);
    // The database gets the number even when FORMAT_ENUM is set, which fits TSintDatabaseInput, as
    // that reads only numbers.
    if (format & FORMAT_SQL) return put(buf, buflen, decimal(vp->l));
    return put(buf, buflen, int_text(vp, format, elist));
}

extern "C" int TSintFileOutput(FILE *fp, pval *vp, uint32_t format, const char *elist, int, int *, int,
                               int, const char *formatstring) {
    if (!vp) return 0;
    if (formatstring) {
        long long a = vp->l;
        return write_formatted_ints(fp, formatstring, "i", &a);
    }
    return write_text(fp, int_text(vp, format, elist));
}

extern "C" int TSintDatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    if (!s) return magic(vp, vpmagic);
    const char *end;
    *vp = pv_null;
    // Database text is read in base 10, while the string input passes base 0. The end is not
    // checked, so a text without a number is not reported as a failure.
    vp->l = read_int32(db_start(s), &end, 10);
    return 1;
}

/* ---------------------------------------------------------------- bit sets */

extern "C" pval TSbitDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status) {
    if (!strnonempty(s)) return succeed(pv_null, status);
    return TSbitStringInput(s, definition_enum(ps), ps, -1, errfunc, status);
}

// The notations are tried in a fixed order: binary digits after "%" or "B", two numbers as a range
// of bit positions, names from the list, and last a single number. One number alone fails the
// range test and goes on to the names and then to read_uint32, where it is the value of the whole
// set and not a position.
extern "C" pval TSbitStringInput(const char *s, const char *elist, struct pstatic *, int,
                                 ErrorFuncP errfunc, int *status) {
    if (!s) return fail(status);
    const char *p = skip(s, kFieldSepSet);
    pval v = pv_null;
    if (*p == '%' || *p == 'B') {
        // Up to 32 digits; the bars between groups are not counted, so that the full binary
        // form (32 digits and 7 bars) reads back whole.
        int used = 0, digits = 0;
        for (const char *q = p + 1; digits < 32 && *q && std::strchr("01|", *q); q++, used++) {
            if (*q == '|') continue;
            // Each digit moves the earlier ones up, so the first digit is the highest bit:
            // "%0101|0011" gives 0x53, which is 83.
            v.u = (v.u << 1) | static_cast<uint32_t>(*q - '0');
            digits++;
        }
        if (used == 0) {
            report_input_error(errfunc, 83, s);
            return fail(status);
        }
        return succeed(v, status);
    }
    if ((*p >= '0' && *p <= '9') || *p == '-') {
        char *e1, *e2;
        long a = std::strtol(p, &e1, 10);
        long b = e1 != p ? std::strtol(e1, &e2, 10) : 0;
        // e2 is set only when a first number was read, so the test of e1 has to stand before the
        // one of e2.
        if (e1 != p && e2 != e1) {
            // "-1 -1" is the empty set and must be caught before the next two lines, which would
            // turn it into the full range 0 to 31. Otherwise a negative first number means bit 0
            // and a negative second one bit 31: "-1 4" sets bits 0 to 4, and "28 -1" sets bits 28
            // to 31.
            if (a == -1 && b == -1) return succeed(v, status);
            if (a < 0) a = 0;
            if (b < 0) b = 31;
            // The two positions may come in either order: "3 5" and "5 3" both set bits 3, 4 and
            // 5, which is 56.
            long lo = a < b ? a : b, hi = a < b ? b : a;
            // The upper limit keeps the shift below the width of the 32-bit value. When both
            // positions are above 31 the loop does not run and the set stays empty.
            if (hi > 31) hi = 31;
            for (long i = lo; i <= hi; i++) v.u |= 1u << i;
            return succeed(v, status);
        }
    }
    if (elist) {
        uint32_t bits = decode_or_enum(p, elist);
        // All ones is the mark of decode_or_enum for a text it could not decode; such a text is
        // then tried as a number.
        if (bits != 0xffffffffu) {
            v.u = bits;
            return succeed(v, status);
        }
    }
    const char *end;
    v.u = read_uint32(p, &end, 0);
    if (end == p) {
        report_input_error(errfunc, 83, s);
        return fail(status);
    }
    return succeed(v, status);
}

// "%" and binary digits from the highest bit down, a "|" between groups of four.
static std::string bit_binary(uint32_t u, uint32_t format, int prec) {
    int n = 32;
    if (format & FORMAT_PRECISION) {
        // The width is rounded up to whole groups of four: a precision of 5 gives (5 + 3) / 4 * 4
        // = 8 digits. Zero or a negative precision gives all 32, and bits above the chosen width
        // are not written.
        n = prec > 0 ? (prec + 3) / 4 * 4 : 32;
        if (n > 32) n = 32;
    }
    std::string out = "%";
    bool leading = (format & FORMAT_TRIM) != 0;
    for (int g = n - 4; g >= 0; g -= 4) {
        unsigned nibble = (u >> g) & 0xf;
        // Zero groups are dropped only until the first group is written, and the last group is
        // kept in any case. With trimming, 0 becomes "%0000" and 0x53 becomes "%0101|0011".
        if (leading && nibble == 0 && g > 0) continue;
        leading = false;
        // The text starts with "%", so a length above 1 means that a group is already there and
        // needs a bar after it.
        if (out.size() > 1) out += '|';
        for (int b = 3; b >= 0; b--) out += ((nibble >> b) & 1) ? '1' : '0';
    }
    return out;
}

extern "C" int TSbitStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *elist,
                                 int prec, int) {
    if (!vp) return missing(buf, buflen, format);
    if (format & FORMAT_SQL) return put(buf, buflen, decimal(vp->u));
    // Names go before the binary form when both flags are set. If encode_or_enum returns null, the
    // value is written as binary or decimal by the lines below; otherwise its heap text is freed
    // here.
    if ((format & FORMAT_ENUM) && strnonempty(elist)) {
        char *k = encode_or_enum(nullptr, 0, vp->u, elist);
        if (k) {
            int r = put(buf, buflen, k);
            std::free(k);
            return r;
        }
    }
    if (!(format & FORMAT_BINARY)) return put(buf, buflen, decimal(vp->u));
    return put(buf, buflen, bit_binary(vp->u, format, prec));
}

extern "C" int TSbitFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int prec, int *, int,
                               int, const char *formatstring) {
    if (!vp) return 0;
    if (formatstring) {
        // A long long holds the whole unsigned range, so a set with bit 31 stays a positive
        // number.
        long long a = vp->u;
        return write_formatted_ints(fp, formatstring, "u", &a);
    }
    // The file form does not use the enum list, so FORMAT_ENUM has no effect here.
    if (format & FORMAT_BINARY) return write_text(fp, bit_binary(vp->u, format, prec));
    return write_text(fp, decimal(vp->u));
}

extern "C" int TSbitDatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    if (!s) return magic(vp, vpmagic);
    const char *end;
    *vp = pv_null;
    vp->u = read_uint32(db_start(s), &end, 10);
    return 1;
}

/* ---------------------------------------------------------------- hash values */

extern "C" int32_t TSuint8Comparison(pval *vp1, pval *vp2, uint32_t) {
    // The two halves are ordered like one 64-bit number, so the high half decides and the low half
    // counts only when the high halves are equal.
    if (vp1->h.h != vp2->h.h) return vp1->h.h < vp2->h.h ? -1 : 1;
    if (vp1->h.l != vp2->h.l) return vp1->h.l < vp2->h.l ? -1 : 1;
    return 0;
}

extern "C" pval TSuint8Default(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status) {
    if (!strnonempty(s)) return succeed(pv_null, status);
    return TSuint8StringInput(s, definition_enum(ps), ps, -1, errfunc, status);
}

// Optional "$" and "0x", then up to 16 hexadecimal digits; *seen tells whether any of them
// was there.
static uint64_t read_hash(const char *p, bool *seen) {
    // The flag is only raised here and never cleared, so the caller must set it before the call,
    // and a true value passed in survives.
    if (*p == '$') p++, *seen = true;
    if (p[0] == '0' && p[1] == 'x') p += 2, *seen = true;
    uint64_t v = 0;
    // Sixteen digits of four bits fill the 64-bit result. Reading stops there or at the first
    // other character, and what follows is ignored.
    for (int i = 0; i < 16 && std::isxdigit(static_cast<unsigned char>(*p)); i++, p++) {
        v = (v << 4) | static_cast<uint64_t>(TSdecodeHexValue(static_cast<unsigned char>(*p)));
        *seen = true;
    }
    return v;
}

static pval hash_value(uint64_t v) {
    pval out = pv_null;
    out.h.h = static_cast<uint32_t>(v >> 32);
    out.h.l = static_cast<uint32_t>(v);
    return out;
}

extern "C" pval TSuint8StringInput(const char *s, const char *, struct pstatic *, int,
                                   ErrorFuncP errfunc, int *status) {
    if (!s) return fail(status);
    const char *p = skip(s, kFieldSepSet);
    // Skipped separators already count as something seen, so a text of separators alone gives 0.
    // Error 114 is left for a text that is empty or starts with something other than a separator,
    // a prefix or a digit.
    bool seen = p != s;
    uint64_t v = read_hash(p, &seen);
    if (!seen) {
        report_input_error(errfunc, 114, s);
        return fail(status);
    }
    return succeed(hash_value(v), status);
}

extern "C" int TSuint8StringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int,
                                   int) {
    if (!vp) return missing(buf, buflen, format);
    // Both halves are padded to 8 digits, because read_hash takes one run of digits: the halves 1
    // and 2 give "0000000100000002". Without the padding the digits of the low half would move the
    // high half to a wrong place.
    std::string hex = strf("%08X%08X", vp->h.h, vp->h.l);
    return put(buf, buflen, (format & FORMAT_SQL) ? "'" + hex + "'" : hex);
}

extern "C" int TSuint8FileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int, int *, int, int,
                                 const char *formatstring) {
    if (!vp) return 0;
    if (formatstring) {
        long long a[2] = {vp->h.h, vp->h.l};
        return write_formatted_ints(fp, formatstring, "uu", a);
    }
    return write_text(fp, braced(strf("%08x%08x", vp->h.h, vp->h.l), format));
}

extern "C" int TSuint8DatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    if (!s) return magic(vp, vpmagic);
    const char *p = skip(s, kDbSkipSet);
    if (*p == '"') p++;
    // read_hash needs the flag, but its result is not used: a column without digits stores 0 and
    // still returns 1.
    bool seen = false;
    *vp = hash_value(read_hash(p, &seen));
    return 1;
}

/* ---------------------------------------------------------------- floating point */

extern "C" int32_t TSdoubleComparison(pval *vp1, pval *vp2, uint32_t flags) {
    double a = vp1->d, b = vp2->d;
    // The signs are removed before any rounding, so the two flags combine: with both set, -2.6 and
    // 3.1 become 3 and 3 and compare equal.
    if (flags & CMP_ABS) a = std::fabs(a), b = std::fabs(b);
    if (flags & CMP_LAZY) {
        // Rounded to integers; compared as numbers so that values beyond 32 bits stay ordered.
        a = std::nearbyint(a), b = std::nearbyint(b);
        if (a < b) return -1;
        if (a == b) return 0;
        return 1;
    }
    // The tolerance is absolute and does not grow with the size of the numbers. Finite values less
    // than 1e-12 apart count as equal.
    double d = a - b;
    if (std::fabs(d) < 1e-12) return 0;
    return d < 0 ? -1 : 1;
}

extern "C" pval TSdoubleDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status) {
    if (!strnonempty(s)) {
        pval v = pv_null;
        // A missing default is infinity here and not pv_null as for integers; it is the same value
        // that the text "inf" gives.
        v.d = HUGE_VAL;
        return succeed(v, status);
    }
    return TSdoubleStringInput(s, definition_enum(ps), ps, -1, errfunc, status);
}

extern "C" pval TSdoubleStringInput(const char *s, const char *, struct pstatic *, int,
                                    ErrorFuncP errfunc, int *status) {
    if (!s) return fail(status);
    const char *p = skip(s, kFieldSepSet);
    pval v = pv_null;
    // Only an unsigned word is caught here, whatever follows its first three letters. "-inf" and
    // "nan" go on to read_double.
    if (!strncasecmp(p, "inf", 3)) {
        v.d = HUGE_VAL;
        return succeed(v, status);
    }
    const char *end;
    if (!read_double(p, &v.d, &end)) {
        report_input_error(errfunc, 81, s);
        return fail(status);
    }
    return succeed(v, status);
}

// The flags are tried in order of rank: an explicit precision wins over trimming, and trimming
// over the "%g" form. Without any of them the number has a fixed count of decimals, so 1.5 is
// "1.500000" with 6.
static std::string real_text(double v, uint32_t format, int prec, int decimals) {
    if (format & FORMAT_PRECISION) return float_text(v, prec);
    if (format & FORMAT_TRIM) return float_text(v, decimals);
    if (format & FORMAT_G) return strf("%g", v);
    return strf("%.*f", decimals, v);
}

// Shared by the double and float handlers, which both keep their number in the double member. The
// single flag selects only the number of decimals (6 or 12) and the precision of the SQL number.
static int real_output(char *buf, int buflen, pval *vp, uint32_t format, int prec, bool single) {
    if (!vp) return missing(buf, buflen, format);
    if (format & FORMAT_SQL) {
        std::string n = sql_number(vp->d, single);
        // Infinity and not-a-number have no bare numeric literal in SQL, so they are written as
        // quoted text.
        return put(buf, buflen, std::isfinite(vp->d) ? n : "'" + n + "'");
    }
    return put(buf, buflen, real_text(vp->d, format, prec, single ? 6 : 12));
}

static int real_file_output(FILE *fp, pval *vp, uint32_t format, int prec, const char *formatstring,
                            bool single) {
    if (!vp) return 0;
    // A format string takes over completely: the flags, the precision and the leading space below
    // are not applied to it.
    if (formatstring) return write_formatted_double(fp, formatstring, vp->d);
    std::string text;
    // The space stands where a negative number has its minus sign, so columns line up. The negated
    // test also gives the space to not-a-number, for which every ordered comparison is false.
    if ((format & FORMAT_PRECISION) && !(vp->d < 0)) text = " ";
    text += real_text(vp->d, format, prec, single ? 6 : 12);
    return write_text(fp, text);
}

extern "C" int TSdoubleStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *,
                                    int prec, int) {
    return real_output(buf, buflen, vp, format, prec, false);
}

extern "C" int TSfloatStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *,
                                   int prec, int) {
    return real_output(buf, buflen, vp, format, prec, true);
}

extern "C" int TSdoubleFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int prec, int *,
                                  int, int, const char *formatstring) {
    return real_file_output(fp, vp, format, prec, formatstring, false);
}

extern "C" int TSfloatFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int prec, int *,
                                 int, int, const char *formatstring) {
    return real_file_output(fp, vp, format, prec, formatstring, true);
}

extern "C" int TSdoubleDatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    if (!s) return magic(vp, vpmagic);
    *vp = pv_null;
    // The number form of the string input: no hexadecimal ("0x10" reads 0) and no other base.
    double d = 0.0;
    const char *end;
    if (!read_double(db_start(s), &d, &end)) d = 0.0;
    vp->d = d;
    return 1;
}

/* ---------------------------------------------------------------- dates */

extern "C" int32_t TSdateComparison(pval *vp1, pval *vp2, uint32_t) {
    // The result is the distance in seconds and not only a sign. It is computed in 64 bits and
    // then clamped, because two 32-bit times can be further apart than 32 bits can hold:
    // 2000000000 against -2000000000 differs by 4000000000, which would turn negative if it were
    // simply cut to 32 bits.
    int64_t d = static_cast<int64_t>(vp1->ti) - vp2->ti;
    if (d > INT32_MAX) return INT32_MAX;
    if (d < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(d);
}

extern "C" pval TSdateDefault(const char *s, struct pstatic *ps, ErrorFuncP errfunc, int *status) {
    if (!strnonempty(s)) return succeed(pv_null, status);
    return TSdateStringInput(s, definition_enum(ps), ps, -1, errfunc, status);
}

extern "C" pval TSdateStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP,
                                  int *status) {
    if (!s) return fail(status);
    const char *p = skip(s, kFieldSepSet);
    const char *end = nullptr;
    if (*p == '"' || *p == '\'') {
        char q = *p++;
        end = std::strchr(p, q);
    }
    // True only when the closing quote was found. After an unclosed quote the text runs to a "}"
    // or to the end, like an unquoted one.
    bool quoted = end != nullptr;
    if (*p == '{') p++;
    if (!quoted) end = std::strchr(p, '}');
    size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
    // At most 79 characters are handed to the decoder; the rest of a longer text is dropped.
    if (n > 79) n = 79;
    std::string text(p, n);
    long t = 0;
    // A text that cannot be decoded fails through the status alone; unlike the number inputs, this
    // handler sends no message to the error function.
    if (!TSdecodeTime(text.c_str(), &t)) return fail(status);
    pval v = pv_null;
    v.ti = static_cast<int32_t>(t);
    return succeed(v, status);
}

// strftime in local time, at most 30 characters.
static std::string date_text(int32_t ti, const char *fmt) {
    time_t t = ti;
    struct tm tm;
    char buf[31];
    if (!localtime_r(&t, &tm)) return {};
    // strftime returns 0 when the result does not fit, and the buffer is then undefined. Building
    // the string from the count gives an empty text in that case, not a shortened one. The usual
    // form, such as "Jan  1 00:00:00 1970", takes 20 characters.
    size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

static std::string date_plain(const pval *vp, uint32_t format) {
    std::string body = (format & FORMAT_CODES) ? strf("%u", static_cast<uint32_t>(vp->ti))
                                               : date_text(vp->ti, "%b %e %T %Y");
    // The braces are added before the quotes, so with both flags the quotes enclose the braces.
    body = braced(body, format);
    return (format & FORMAT_QUOTE) ? "\"" + body + "\"" : body;
}

extern "C" int TSdateStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int,
                                  int) {
    if (!vp) return missing(buf, buflen, format);
    // The single quotes are ordinary characters to strftime and come out around the date, so they
    // count toward its length limit.
    if (format & FORMAT_SQL) return put(buf, buflen, date_text(vp->ti, "'%b %e %T %Y'"));
    return put(buf, buflen, date_plain(vp, format));
}

extern "C" int TSdateFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int, int *, int, int,
                                const char *formatstring) {
    if (!vp) return 0;
    // Here the format string is one for strftime, not a number format as in the integer and
    // floating-point handlers.
    if (formatstring) return write_text(fp, date_text(vp->ti, formatstring));
    return write_text(fp, date_plain(vp, format));
}

extern "C" int TSdateDatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    if (!s) return magic(vp, vpmagic);
    // strptime sets only the fields that its format names, so the structure is first filled from
    // the current time to leave none of them undefined.
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    const char *end = strptime(s, "%a %b %d %T %Y", &tm);
    // A text that does not match returns 0 and leaves *vp as it was.
    if (!end) return 0;
    // The structure still carries the daylight-saving flag of today. With -1, mktime finds out the
    // right one for the date itself; otherwise a winter date read in summer could be off by an
    // hour.
    tm.tm_isdst = -1;
    *vp = pv_null;
    vp->ti = static_cast<int32_t>(mktime(&tm));
    return 1;
}

/* ---------------------------------------------------------------- indexes */

extern "C" int32_t TSidxComparison(pval *vp1, pval *vp2, uint32_t) {
    // Only e_idx takes part in the order, so two indexes that differ in the other members compare
    // equal.
    if (vp1->ix.e_idx == vp2->ix.e_idx) return 0;
    return vp1->ix.e_idx < vp2->ix.e_idx ? -1 : 1;
}

// The decimal number at the start of a default text, 0 without one.
static int32_t leading_number(const char *s) {
    if (!s) return 0;
    const char *end;
    return read_int32(s, &end, 10);
}

extern "C" pval TSidxDefault(const char *s, struct pstatic *, ErrorFuncP, int *status) {
    pval v = pv_null;
    // The one number goes to both index members, while the two nth members keep what pv_null
    // holds. A text without a number gives 0 and also succeeds.
    int32_t n = leading_number(s);
    v.ix.e_idx = static_cast<uint16_t>(n);
    v.ix.m_idx = static_cast<uint16_t>(n);
    return succeed(v, status);
}

extern "C" pval TSidxStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP errfunc,
                                 int *status) {
    if (!s) return fail(status);
    const char *p = skip(s, kFieldSepSet);
    if (*p == '{') p = skip(p + 1, kFieldSepSet);
    int32_t n[4];
    // All four numbers are required, in the order e_idx, e_nth, m_idx, m_nth. A closing brace
    // needs no check, as reading ends after the fourth number.
    if (read_shorts(p, 4, 10, n) < 4) {
        report_input_error(errfunc, 115, s);
        return fail(status);
    }
    pval v = pv_null;
    v.ix.e_idx = static_cast<uint16_t>(n[0]);
    v.ix.e_nth = static_cast<uint16_t>(n[1]);
    v.ix.m_idx = static_cast<uint16_t>(n[2]);
    v.ix.m_nth = static_cast<uint16_t>(n[3]);
    return succeed(v, status);
}

extern "C" int TSidxStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int,
                                 int) {
    if (!vp) return missing(buf, buflen, format);
    const Idx &x = vp->ix;
    // The SQL form puts each nth member before its idx member, the reverse of the text form: an
    // index entered as "1 2 3 4" is written as '(2 1 4 3)'. TSidxDatabaseInput relies on this
    // order, so the two must change together.
    if (format & FORMAT_SQL)
        return put(buf, buflen, strf("'(%u %u %u %u)'", x.e_nth, x.e_idx, x.m_nth, x.m_idx));
    return put(buf, buflen, braced(strf("%u %d %u %u", x.e_idx, x.e_nth, x.m_idx, x.m_nth), format));
}

extern "C" int TSidxFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int, int *, int, int,
                               const char *formatstring) {
    if (!vp) return 0;
    const Idx &x = vp->ix;
    if (formatstring) {
        long long a[4] = {x.e_idx, x.e_nth, x.m_idx, x.m_nth};
        return write_formatted_ints(fp, formatstring, "uuuu", a);
    }
    return write_text(fp, braced(strf("%u %u %u %u", x.e_idx, x.e_nth, x.m_idx, x.m_nth), format));
}

extern "C" int TSidxDatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    if (!s) return magic(vp, vpmagic);
    int32_t n[4];
    int k = read_shorts(skip(s, kDbPairSkip), 4, 10, n);
    // The targets follow the order of the SQL form. Only the numbers found are stored; *vp is not
    // cleared first, so after a short text the remaining members keep their earlier values.
    uint16_t *dst[4] = {&vp->ix.e_nth, &vp->ix.e_idx, &vp->ix.m_nth, &vp->ix.m_idx};
    for (int i = 0; i < k; i++) *dst[i] = static_cast<uint16_t>(n[i]);
    return 1;
}

/* ---------------------------------------------------------------- integer pairs and quads */

static int32_t compare_members(const int16_t *a, const int16_t *b, int n) {
    // The first member that differs decides, so the order in which callers fill the arrays is the
    // order of importance: for quads x, then y, w and h.
    for (int i = 0; i < n; i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

extern "C" int32_t TSipairComparison(pval *vp1, pval *vp2, uint32_t) {
    int16_t a[2] = {vp1->ip.ip_x, vp1->ip.ip_y}, b[2] = {vp2->ip.ip_x, vp2->ip.ip_y};
    return compare_members(a, b, 2);
}

extern "C" int32_t TSiquadComparison(pval *vp1, pval *vp2, uint32_t) {
    const IQuad &p = vp1->iq, &q = vp2->iq;
    int16_t a[4] = {p.iq_x, p.iq_y, p.iq_w, p.iq_h}, b[4] = {q.iq_x, q.iq_y, q.iq_w, q.iq_h};
    return compare_members(a, b, 4);
}

extern "C" pval TSipairDefault(const char *s, struct pstatic *, ErrorFuncP, int *status) {
    pval v = pv_null;
    // One number serves both members: the default "7" gives the pair 7 7.
    v.ip.ip_x = v.ip.ip_y = static_cast<int16_t>(leading_number(s));
    return succeed(v, status);
}

extern "C" pval TSiquadDefault(const char *s, struct pstatic *, ErrorFuncP, int *status) {
    pval v = pv_null;
    // The number goes to x and y only; the width and height members stay as in pv_null.
    v.iq.iq_x = v.iq.iq_y = static_cast<int16_t>(leading_number(s));
    return succeed(v, status);
}

// n base-0 integers after an optional opening bracket, each after field separators.
static bool read_members(const char *s, int n, int16_t *out) {
    const char *p = skip(s, kFieldSepSet);
    // The bracket is optional and its kind does not matter. The closing one is never looked at,
    // because reading ends after the n-th number.
    if (*p && std::strchr("([{", *p)) p = skip(p + 1, kFieldSepSet);
    for (int i = 0; i < n; i++) {
        p = skip(p, kFieldSepSet);
        const char *end;
        int32_t v = read_int32(p, &end, 0);
        // On failure out may be partly filled, so callers must not use it after a false result.
        if (end == p) return false;
        out[i] = static_cast<int16_t>(v);
        p = end;
    }
    return true;
}

extern "C" pval TSipairStringInput(const char *s, const char *, struct pstatic *, int,
                                   ErrorFuncP errfunc, int *status) {
    if (!s) return fail(status);
    int16_t m[2];
    if (!read_members(s, 2, m)) {
        report_input_error(errfunc, 129, s);
        return fail(status);
    }
    pval v = pv_null;
    v.ip.ip_x = m[0];
    v.ip.ip_y = m[1];
    return succeed(v, status);
}

extern "C" pval TSiquadStringInput(const char *s, const char *, struct pstatic *, int,
                                   ErrorFuncP errfunc, int *status) {
    if (!s) return fail(status);
    int16_t m[4];
    if (!read_members(s, 4, m)) {
        report_input_error(errfunc, 128, s);
        return fail(status);
    }
    pval v = pv_null;
    v.iq = IQuad{m[0], m[1], m[2], m[3]};
    return succeed(v, status);
}

extern "C" int TSipairStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int,
                                   int) {
    if (!vp) return missing(buf, buflen, format);
    if (format & FORMAT_SQL)
        return put(buf, buflen, strf("'(%d %d)'::ipoint", vp->ip.ip_x, vp->ip.ip_y));
    return put(buf, buflen, braced(strf("%d %d", vp->ip.ip_x, vp->ip.ip_y), format));
}

extern "C" int TSiquadStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int,
                                   int) {
    if (!vp) return missing(buf, buflen, format);
    const IQuad &q = vp->iq;
    if (format & FORMAT_SQL)
        return put(buf, buflen, strf("'(%d %d %d %d)'", q.iq_x, q.iq_y, q.iq_w, q.iq_h));
    return put(buf, buflen, braced(strf("%d %d %d %d", q.iq_x, q.iq_y, q.iq_w, q.iq_h), format));
}

extern "C" int TSipairFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int, int *, int,
                                 int, const char *formatstring) {
    if (!vp) return 0;
    if (formatstring) {
        long long a[2] = {vp->ip.ip_x, vp->ip.ip_y};
        return write_formatted_ints(fp, formatstring, "ii", a);
    }
    return write_text(fp, braced(strf("%d %d", vp->ip.ip_x, vp->ip.ip_y), format));
}

extern "C" int TSiquadFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int, int *, int,
                                 int, const char *formatstring) {
    if (!vp) return 0;
    const IQuad &q = vp->iq;
    if (formatstring) {
        long long a[4] = {q.iq_x, q.iq_y, q.iq_w, q.iq_h};
        return write_formatted_ints(fp, formatstring, "iiii", a);
    }
    return write_text(fp, braced(strf("%d %d %d %d", q.iq_x, q.iq_y, q.iq_w, q.iq_h), format));
}

extern "C" int TSipairDatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    if (!s) return magic(vp, vpmagic);
    int32_t n[2];
    // A text with a single number changes only x; y keeps what *vp held before, since nothing is
    // cleared here. The quad version below works the same way.
    int k = read_shorts(skip(s, kDbPairSkip), 2, 10, n);
    int16_t *dst[2] = {&vp->ip.ip_x, &vp->ip.ip_y};
    for (int i = 0; i < k; i++) *dst[i] = static_cast<int16_t>(n[i]);
    return 1;
}

extern "C" int TSiquadDatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    if (!s) return magic(vp, vpmagic);
    int32_t n[4];
    int k = read_shorts(skip(s, kDbPairSkip), 4, 10, n);
    int16_t *dst[4] = {&vp->iq.iq_x, &vp->iq.iq_y, &vp->iq.iq_w, &vp->iq.iq_h};
    for (int i = 0; i < k; i++) *dst[i] = static_cast<int16_t>(n[i]);
    return 1;
}

/* ---------------------------------------------------------------- float pairs */

extern "C" int32_t TSfpairComparison(pval *vp1, pval *vp2, uint32_t) {
    float a[2] = {vp1->fp.fp_x, vp1->fp.fp_y}, b[2] = {vp2->fp.fp_x, vp2->fp.fp_y};
    for (int i = 0; i < 2; i++) {
        // Members closer than 1e-6 count as equal, and the next member decides. The difference is
        // taken in double, so the subtraction itself adds no float rounding.
        if (std::fabs(static_cast<double>(a[i]) - b[i]) < 1e-6) continue;
        return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// The floating-point number at the start of a text, 0 without one.
static double leading_double(const char *s) {
    if (!s) return 0.0;
    const char *end;
    double d = 0.0;
    // Blanks are skipped here because read_double does not skip them itself before a digit or a
    // sign.
    return read_double(skip(s, kBlankSet), &d, &end) ? d : 0.0;
}

extern "C" pval TSfpairDefault(const char *s, struct pstatic *, ErrorFuncP, int *status) {
    pval v = pv_null;
    // One number serves both members, as in the integer pair: "0.5" gives 0.5 0.5.
    v.fp.fp_x = v.fp.fp_y = to_float(leading_double(s));
    return succeed(v, status);
}

extern "C" pval TSfpairStringInput(const char *s, const char *, struct pstatic *ps, int,
                                   ErrorFuncP errfunc, int *status) {
    if (!s) return fail(status);
    const char *p = skip(s, kFieldSepSet);
    if (*p && std::strchr("([{", *p)) p = skip(p + 1, kFieldSepSet);
    double x, y;
    const char *end;
    if (!read_double(p, &x, &end)) {
        report_input_error(errfunc, 88, s);
        return fail(status);
    }
    p = skip(end, kFieldSepSet);
    // Only the first number is required. A missing second one comes from the default of the
    // definition: "2.5" with the default "1" gives 2.5 and 1, and without a default the second
    // member is 0.
    if (!read_double(p, &y, &end)) y = leading_double(definition_default(ps));
    pval v = pv_null;
    v.fp.fp_x = to_float(x);
    v.fp.fp_y = to_float(y);
    return succeed(v, status);
}

// Follows the same order of flags as real_text, but has no "%g" form and always uses 6 decimals
// without an explicit precision.
static std::string fpair_member(double v, uint32_t format, int prec) {
    if (format & FORMAT_PRECISION) return float_text(v, prec);
    if (format & FORMAT_TRIM) return float_text(v, 6);
    return strf("%.6f", v);
}

extern "C" int TSfpairStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *,
                                   int prec, int fieldidx) {
    // The field index is -1 for the whole pair, 0 for x and 1 for y. Any other index gives an
    // empty text and 0, and this is tested before a missing value is.
    if (fieldidx > 1 || fieldidx < -1) {
        put(buf, buflen, "");
        return 0;
    }
    if (!vp) return missing(buf, buflen, format);
    double m[2] = {vp->fp.fp_x, vp->fp.fp_y};
    if (format & FORMAT_SQL) {
        if (fieldidx >= 0) {
            std::string n = sql_number(m[fieldidx], true);
            return put(buf, buflen, std::isfinite(m[fieldidx]) ? n : "'" + n + "'");
        }
        // One pair of quotes encloses both members, so infinite ones need no quotes of their own
        // here. The comma is what TSfpairDatabaseInput looks for between the numbers.
        return put(buf, buflen, "'(" + sql_number(m[0], true) + "," + sql_number(m[1], true) + ")'::point");
    }
    if (fieldidx >= 0) return put(buf, buflen, fpair_member(m[fieldidx], format, prec));
    return put(buf, buflen,
               braced(fpair_member(m[0], format, prec) + " " + fpair_member(m[1], format, prec), format));
}

extern "C" int TSfpairFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int prec, int *,
                                 int, int fieldidx, const char *formatstring) {
    if (!vp || fieldidx > 1 || fieldidx < -1) return 0;
    double m[2] = {vp->fp.fp_x, vp->fp.fp_y};
    if (formatstring) {
        // With a field index the format string gets one number, for the whole pair it gets two, so
        // it has to suit the index in use.
        if (fieldidx >= 0) return write_formatted_double(fp, formatstring, m[fieldidx]);
        return write_formatted_doubles(fp, formatstring, m[0], m[1]);
    }
    // The space in place of a minus sign is added to each member separately, so both columns of a
    // list of pairs line up.
    auto member = [&](double v) {
        std::string t = ((format & FORMAT_PRECISION) && !(v < 0)) ? " " : "";
        return t + fpair_member(v, format, prec);
    };
    if (fieldidx >= 0) return write_text(fp, member(m[fieldidx]));
    return write_text(fp, braced(member(m[0]) + " " + member(m[1]), format));
}

extern "C" int TSfpairDatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    if (!s) return magic(vp, vpmagic);
    const char *p = skip(s, kDbPairSkip);
    char *end;
    double x = std::strtod(p, &end);
    // A text without a number leaves *vp unchanged and still returns 1.
    if (end == p) return 1;
    vp->fp.fp_x = to_float(x);
    p = end;
    // The comma must directly follow the first number: "(1.5,2.5)" sets both members, while "(1.5
    // 2.5)" sets only x and leaves y as it was.
    if (*p != ',') return 1;
    p++;
    double y = std::strtod(p, &end);
    if (end != p) vp->fp.fp_y = to_float(y);
    return 1;
}
