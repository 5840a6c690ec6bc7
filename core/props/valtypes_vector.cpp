// Handlers of the array value types: bit vectors, byte, short, integer, float and double vectors,
// the 3 by 3 tensor, XY point vectors and opaque blobs. Each value owns one heap array.
#include "valtypes_common.h"
#include "props/tsvaltypes.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

using namespace kvor::values;

namespace {

// Separators of list texts and of the SQL array texts the database returns.
constexpr const char *kListSep = " \t\r\n,:;()[]{}";
// Braces, commas and single quotes all separate, so a text such as '{1,2,3}', the form
// string_output writes for SQL, splits back into 1, 2 and 3.
constexpr const char *kArraySep = " \t\n,{}'";
// XY points come back from the database as "(x,y)" in double quotes.
constexpr const char *kPointArraySep = " \t\n,{}'\"()";

// Vectors are limited to this many elements (bits for bit vectors) when a count is taken from
// a text rather than from the elements present, so that a stray count cannot exhaust memory.
constexpr uint64_t kMaxCountedElements = uint64_t(1) << 26;
// Bit counts given as a number must stay below this, which makes 2147483647 the largest accepted
// count and lets it fit the 32-bit size.
constexpr uint64_t kMaxBits = uint64_t(1) << 31;

// The status pointer is optional. The returned value owns no array, so a caller has nothing to
// release after a failure.
pval fail(int *status) {
    if (status) *status = 0;
    return pv_null;
}

// An empty vector is a success that also returns pv_null, so only the status tells it apart from a
// failure.
pval succeed(pval v, int *status) {
    if (status) *status = 1;
    return v;
}

// Comparing instead of subtracting keeps wide integers correct: the smallest int32_t minus 1 would
// overflow, while this gives -1.
template <typename T> int32_t sign(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The test of c comes first because strchr also finds the terminating zero, which would make the
// end of a text a member of every set.
bool in(char c, const char *set) { return c && std::strchr(set, c); }

/* ---- Typed access to the vector members (all are a 32-bit count and an array) ---- */

template <typename T> struct Member;
// The specialisations let the generic handlers name a member by its element type alone. A new
// element type needs one here before count_of, elements_of or make_vector compile for it.
template <> struct Member<uint8_t> {
    static CVec &of(pval &v) { return v.cv; }
};
template <> struct Member<int16_t> {
    static SVec &of(pval &v) { return v.sv; }
};
template <> struct Member<int32_t> {
    static IVec &of(pval &v) { return v.iv; }
};
template <> struct Member<float> {
    static FVec &of(pval &v) { return v.fv; }
};
template <> struct Member<double> {
    static DVec &of(pval &v) { return v.dv; }
};
template <> struct Member<CoXY> {
    static XYVec &of(pval &v) { return v.xy; }
};

// The elements a value really has: none when its array is missing.
template <typename T> uint32_t count_of(pval *vp) {
    // Handlers pass null values on to this function, so it must answer 0 for them rather than
    // touch the value.
    if (!vp) return 0;
    auto &m = Member<T>::of(*vp);
    // A count without an array is taken as 0, so a loop bounded by this result never reads a
    // missing array.
    return m.elements ? m.size : 0;
}

// There is no null test here. Call it only after count_of has returned more than 0 for the same
// value.
template <typename T> T *elements_of(pval *vp) { return Member<T>::of(*vp).elements; }

// A vector value owning a heap copy of the elements; false after error 1 when memory is short.
template <typename T> bool make_vector(const std::vector<T> &items, pval *out, ErrorFuncP errf) {
    *out = pv_null;
    // An empty vector is represented by pv_null and needs no memory, so it counts as success.
    if (items.empty()) return true;
    // The array must come from malloc because TSfreeVector releases it with free.
    T *array = static_cast<T *>(std::malloc(items.size() * sizeof(T)));
    if (!array) {
        TSerror(errf, 1);
        return false;
    }
    std::memcpy(array, items.data(), items.size() * sizeof(T));
    // The size counts elements, not bytes. Only a successful allocation gets this far, so after a
    // failure the value is still pv_null.
    Member<T>::of(*out).size = static_cast<uint32_t>(items.size());
    Member<T>::of(*out).elements = array;
    return true;
}

// Rounds up to whole words: 32 bits need 1 word and 33 need 2. Zero is handled apart because bits
// - 1 would wrap around.
constexpr uint32_t words_for_bits(uint64_t bits) { return bits ? uint32_t((bits - 1) / 32 + 1) : 0; }

// The size of a bit vector counts bits while its array holds 32-bit words. Loops over the array
// must use this count and loops over bits must use bvec_bits.
uint32_t bvec_words(pval *vp) { return vp && vp->bv.elements ? words_for_bits(vp->bv.size) : 0; }
uint32_t bvec_bits(pval *vp) { return vp && vp->bv.elements ? vp->bv.size : 0; }

// Bit i is bit 31 - (i mod 32) of word i / 32.
bool bit_at(const uint32_t *w, uint32_t i) { return (w[i / 32] >> (31 - i % 32)) & 1u; }
// Bit 0 is 0x80000000 of word 0 and bit 33 is 0x40000000 of word 1. The function can only set, so
// it relies on an array that starts cleared, and the caller must keep i below the size.
void set_bit(uint32_t *w, uint32_t i) { w[i / 32] |= 1u << (31 - i % 32); }
// The bits of word k that lie below bit count m.
uint32_t word_mask(uint32_t k, uint32_t m) {
    // Computed in 64 bits because for the last possible word first + 32 is 2 to the power of 32,
    // which would wrap to 0 in 32 bits.
    uint64_t first = uint64_t(k) * 32;
    // Whole words leave here, since the shift below would otherwise reach 32, which is undefined
    // for a 32-bit value.
    if (m >= first + 32) return 0xffffffffu;
    if (m <= first) return 0;
    // The difference is now between 1 and 31. For k = 1 and m = 40 it is 8, so the result is
    // 0xff000000, the first 8 bits of the second word.
    return ~(0xffffffffu >> (m - first));
}

// Each round clears the lowest set bit, so the loop runs once per set bit: binary 1011 takes 3
// rounds.
int popcount(uint32_t w) {
    int n = 0;
    for (; w; w &= w - 1) n++;
    return n;
}

/* ---- Element texts ---- */

template <typename T> constexpr bool is_real = std::is_floating_point_v<T>;
// Decimals used when no precision is asked for: 6 for float, 12 for anything else.
template <typename T> constexpr int decimals_of = std::is_same_v<T, float> ? 6 : 12;

// The buffer has room for the 309 digits that the largest double has before its point, and
// strfloat is given its size.
std::string trimmed_float(double v, int decimals) {
    char buf[400];
    strfloat(buf, sizeof buf, v, decimals, 0);
    return buf;
}

// Bytes are widened to unsigned so that they print as numbers: 200 becomes "200", not a character
// or a negative value.
template <typename T> std::string int_text(T v) {
    if constexpr (std::is_same_v<T, uint8_t>) return decimal(unsigned(v));
    else return decimal(int(v));
}

// A float or double element of string or file output. Elements beyond +-1e9 never take the
// trimmed form.
std::string real_text(double v, uint32_t format, int prec, int decimals) {
    // Precision wins over trimming, and trimming over "%g". A large value skips the first two: the
    // float 2.5e9 with FORMAT_PRECISION gives "2500000000.000000", or "2.5e+09" if FORMAT_G is set
    // too.
    bool big = v > 1e9 || v < -1e9;
    if (!big && (format & FORMAT_PRECISION)) return trimmed_float(v, prec);
    if (!big && (format & FORMAT_TRIM)) return trimmed_float(v, decimals);
    if (format & FORMAT_G) return strf("%g", v);
    return strf("%.*f", decimals, v);
}

// The double of an SQL point member: "%.12f" with trailing zeros and point cut.
std::string sql_point_member(double v) {
    // Infinities and not-a-number have no decimal digits to trim, so sql_number writes them.
    if (!std::isfinite(v)) return sql_number(v, false);
    std::string t = strf("%.12f", v);
    while (!t.empty() && t.back() == '0') t.pop_back();
    // The point goes only after the zeros behind it: 2 becomes "2.000000000000", then "2.", then
    // "2". The point also stops the zero loop, so 100 keeps its own zeros.
    if (!t.empty() && t.back() == '.') t.pop_back();
    // A tiny negative value such as -1e-13 rounds to "-0.000000000000" and would be left as "-0"
    // after the cuts.
    if (t == "-0") t = "0";
    return t;
}

// A point is put in double quotes because the comma between its coordinates would otherwise read
// as the one between array elements. Two points give {"(1,2)","(3,4)"} inside the outer quotes,
// which database_input splits again with kPointArraySep.
template <typename T> std::string sql_element(T v) {
    if constexpr (std::is_same_v<T, CoXY>)
        return "\"(" + sql_point_member(v.x) + "," + sql_point_member(v.y) + ")\"";
    else if constexpr (is_real<T>)
        return sql_number(v, std::is_same_v<T, float>);
    else
        return int_text(v);
}

// Text of one element for string output. File output uses it too, except for points, which
// file_output writes itself with more decimals.
template <typename T> std::string out_element(T v, uint32_t format, int prec) {
    if constexpr (std::is_same_v<T, CoXY>) {
        auto member = [&](double m) {
            if (format & FORMAT_PRECISION) return trimmed_float(m, prec);
            if (format & FORMAT_TRIM) return trimmed_float(m, 12);
            return strf("%.6f", m);
        };
        // Braces and blanks are both in kListSep, so xy_input can read this form back.
        return "{" + member(v.x) + " " + member(v.y) + "}";
    } else if constexpr (is_real<T>) {
        return real_text(v, format, prec, decimals_of<T>);
    } else {
        return int_text(v);
    }
}

// FORMAT_COUNT wins when both flags are set. Its form "3: 1 2 3" is understood by string_input as
// a count, whereas "3 1 2 3" from FORMAT_SIZE would be read as four elements.
std::string count_prefix(uint32_t format, uint32_t n) {
    if (format & FORMAT_COUNT) return strf("%u: ", n);
    if (format & FORMAT_SIZE) return strf("%u ", n);
    return {};
}

/* ---- Number reading ---- */

// The words of s separated by characters of seps.
std::vector<std::string> split_words(const char *s, const char *seps) {
    std::vector<std::string> words;
    char *state = nullptr;
    // Only the first call passes the text; later calls pass null and continue from the position
    // kept in state.
    for (char *w = xstrtok(s, seps, &state); w; w = xstrtok(nullptr, seps, &state)) words.emplace_back(w);
    return words;
}

// One element after list separators; false when no number follows.
template <typename T> bool read_element(const char *&p, T *out) {
    // Separators are skipped before the number, not after it, so p stands directly behind the last
    // number between calls.
    p = skip(p, kListSep);
    const char *end = p;
    if constexpr (is_real<T>) {
        char *e = nullptr;
        double d = std::strtod(p, &e);
        end = e;
        if (std::is_same_v<T, float>) *out = static_cast<T>(to_float(d));
        else *out = static_cast<T>(d);
    } else {
        // The value goes through uint32_t before it is narrowed, so negative input keeps its low
        // bits: -1 is stored as 255 in a byte.
        int32_t v = read_int32(p, &end, 0);
        *out = static_cast<T>(static_cast<uint32_t>(v)); // stored in 8, 16 or 32 bits
    }
    // An unmoved end means that no number was read. In that case p stays at the offending text,
    // already past the separators, and *out has been overwritten, so callers must not use it.
    if (end == p) return false;
    p = end;
    return true;
}

// The count before ":" in a list text: the unsigned number after leading blanks; *after points
// behind the first ":" that follows it. False when there is no number.
bool read_count(const char *s, uint64_t *count, const char **after) {
    const char *q = skip(s, kBlankSet);
    // A minus sign is refused here because strtoull would accept it and turn "-1" into a huge
    // count.
    if (!(*q >= '0' && *q <= '9') && *q != '+') return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would make a good
    // count look too large.
    errno = 0;
    // Base 0 honours prefixes: "0x10" is 16 and "010" is 8. The counts in default texts are read
    // as plain decimal instead.
    unsigned long long n = std::strtoull(q, &end, 0);
    // Catches a lone "+", which passes the test above but holds no digits.
    if (end == q) return false;
    *count = errno == ERANGE ? UINT64_MAX : n;
    // Whatever stands between the number and the colon is passed over: "3 items: 1 2 3" gives the
    // count 3 and continues at " 1 2 3".
    const char *colon = std::strchr(end, ':');
    *after = colon ? colon + 1 : end;
    return true;
}

/* ---- Generic handlers of the numeric vectors ---- */

template <typename T> int32_t compare_numeric(pval *a, pval *b) {
    uint32_t na = count_of<T>(a), nb = count_of<T>(b);
    // The shorter vector sorts first whatever it holds, so {9} comes before {1,2}.
    if (na != nb) return sign(na, nb);
    const T *x = na ? elements_of<T>(a) : nullptr, *y = nb ? elements_of<T>(b) : nullptr;
    for (uint32_t i = 0; i < na; i++) {
        if constexpr (is_real<T>) {
            // The tolerance is absolute, not relative to the size of the elements.
            constexpr double tol = std::is_same_v<T, float> ? 1e-6 : 1e-12;
            double u = x[i], v = y[i];
            // The test for equality is needed besides the tolerance: two equal infinities differ
            // by not-a-number, which is below no tolerance.
            if (u == v || std::fabs(u - v) < tol) continue;
            // Not-a-number elements equal each other and sort after every number.
            if (std::isnan(u) || std::isnan(v)) {
                if (std::isnan(u) && std::isnan(v)) continue;
                return std::isnan(u) ? 1 : -1;
            }
            return u > v ? 1 : -1;
        } else if constexpr (std::is_same_v<T, uint8_t>) {
            // Bytes return their difference, for example 150 for 200 against 50, where the other
            // types return 1 or -1. Callers should look only at the sign.
            if (x[i] != y[i]) return int32_t(x[i]) - int32_t(y[i]);
        } else {
            if (x[i] != y[i]) return sign(x[i], y[i]);
        }
    }
    return 0;
}

// A missing or empty vector gives 0 bytes, for which TSduplicateVector returns pv_null without
// allocating.
template <typename T> pval duplicate(pval *vp, ErrorFuncP errf) {
    return TSduplicateVector(vp, size_t(count_of<T>(vp)) * sizeof(T), errf);
}

// "count :value": count elements holding the value (0 when none was given).
template <typename T> pval default_value(const char *s, ErrorFuncP errf, int *status) {
    if (!strnonempty(s)) return succeed(pv_null, status);
    const char *p = skip(s, kBlankSet);
    char *end = nullptr;
    long long count = std::strtoll(p, &end, 10);
    // A text without a number, or with a count below 1, is not an error but gives an empty vector:
    // "abc", "0:5" and "-3:5" all end here with status 1.
    if (end == p || count < 1) return succeed(pv_null, status);
    // Tested before any memory is taken. A count too long for the type also ends here, since
    // strtoll then returns its largest value.
    if (uint64_t(count) > kMaxCountedElements) {
        report_input_error(errf, 112, s);
        return fail(status);
    }
    T value{};
    const char *q = skip(end, kBlankSet);
    // The colon must follow the count directly or after blanks. In "3 x:5" it does not, so the
    // result is three zeros.
    if (*q == ':') {
        // The value is a plain decimal number after blanks, unlike the elements of list texts.
        const char *r = skip(q + 1, kBlankSet);
        if constexpr (std::is_same_v<T, CoXY> || is_real<T>) {
            char *e = nullptr;
            double d = std::strtod(r, &e);
            if constexpr (std::is_same_v<T, CoXY>) {
                // One number fills both coordinates: "2:1.5" gives the point (1.5, 1.5) twice. If
                // no number can be read, the value stays 0.
                if (e != r) value = CoXY{d, d};
            } else if (e != r) {
                value = std::is_same_v<T, float> ? static_cast<T>(to_float(d)) : static_cast<T>(d);
            }
        } else {
            const char *e = r;
            int32_t n = read_int32(r, &e, 10);
            if (e != r) value = static_cast<T>(static_cast<uint32_t>(n)); // stored in 8, 16 or 32 bits
        }
    }
    pval out = pv_null;
    // The parentheses matter: they build count copies of the value, where braces could build a
    // list of the two numbers.
    if (!make_vector(std::vector<T>(size_t(count), value), &out, errf)) return fail(status);
    return succeed(out, status);
}

// Accepts "1 2 3" or "3: 1 2 3". With a count, further elements in the text are ignored, and too
// few of them make the whole input fail.
template <typename T> pval string_input(const char *s, ErrorFuncP errf, int *status) {
    if (!s) return fail(status);
    // Error number for an element that cannot be read; an unreadable count is reported as 112 for
    // all types.
    const int code = is_real<T> ? 180 : 112;
    uint64_t count = 0;
    const char *p = s;
    // Any colon selects the counted form although a colon is also a list separator, so "1:2:3" is
    // the count 1 followed by the single element 2.
    if (std::strchr(s, ':')) {
        if (!read_count(s, &count, &p)) {
            report_input_error(errf, 112, s);
            return fail(status);
        }
    } else {
        // The words are counted with the same separators that read_element skips, so both agree on
        // where elements begin.
        count = uint64_t(strcntw(s, kListSep));
    }
    if (count == 0) return succeed(pv_null, status);
    // Every element needs a character of the text, so the text bounds what is read.
    std::vector<T> items;
    for (uint64_t i = 0; i < count; i++) {
        T v{};
        // No memory is reserved from the count: "1000000000: 1 2" stores two elements and fails at
        // the third.
        if (!read_element<T>(p, &v)) {
            report_input_error(errf, code, s);
            return fail(status);
        }
        items.push_back(v);
    }
    pval out;
    if (!make_vector(items, &out, errf)) return fail(status);
    return succeed(out, status);
}

template <typename T>
int string_output(char *buf, int buflen, pval *vp, uint32_t format, int prec, int fieldidx) {
    uint32_t n = count_of<T>(vp);
    if (format & FORMAT_SQL) {
        // An empty vector becomes the bare word NULL, without quotes, rather than an empty array.
        if (!n) return put(buf, buflen, "NULL");
        std::string out = "'{";
        for (uint32_t i = 0; i < n; i++) {
            if (i) out += ',';
            out += sql_element(elements_of<T>(vp)[i]);
        }
        return put(buf, buflen, out + "}'");
    }
    // Tested before the braces are added, so an empty vector gives an empty text even with
    // FORMAT_BRACES.
    if (!n) return put(buf, buflen, "");
    std::string out = (format & FORMAT_BRACES) ? "{ " : "";
    out += count_prefix(format, n);
    const T *e = elements_of<T>(vp);
    // Index -1 stands for the whole vector. The prefix added above is the full count even for one
    // field: index 1 of {5,6,7} with FORMAT_COUNT gives "3: 6".
    if (fieldidx != -1) {
        // The sign is tested first because the cast would turn a negative index into a large
        // positive one.
        if (fieldidx < 0 || uint32_t(fieldidx) >= n) {
            put(buf, buflen, "");
            return 0;
        }
        out += out_element(e[fieldidx], format, prec);
    } else {
        for (uint32_t i = 0; i < n; i++) {
            if (i) out += ' ';
            out += out_element(e[i], format, prec);
        }
    }
    if (format & FORMAT_BRACES) out += " }";
    return put(buf, buflen, out);
}

// File output collects the text and writes it at once.
struct FileText {
    std::string text;
    // The caller's line counter; it may be null. Only breaks passed as counted raise it, which
    // excludes those next to the braces.
    int *nlcnt;
    void newline(int tabs, bool counted) {
        text += '\n';
        if (counted && nlcnt) (*nlcnt)++;
        // A negative number of tabs must not reach append, where the cast would make it enormous.
        // file_output passes indent - 1, which is -1 for an indent of 0.
        if (tabs > 0) text.append(size_t(tabs), '\t');
    }
};

template <typename T>
int file_output(FILE *fp, pval *vp, uint32_t format, int prec, int *nlcnt, int indent, int fieldidx,
                const char *formatstring) {
    uint32_t n = count_of<T>(vp);
    // An empty vector or an index out of range writes nothing and returns 0; only failures give a
    // negative result.
    if (!vp || !n) return 0;
    if (fieldidx != -1 && (fieldidx < 0 || uint32_t(fieldidx) >= n)) return 0;
    const T *e = elements_of<T>(vp);
    // A format string is expected to bring its own layout, so it switches off both the braces and
    // the blanks between elements.
    bool braces = (format & FORMAT_BRACES) && !formatstring;
    bool multiline = format & FORMAT_MULTILINE;
    FileText out{{}, nlcnt};
    if (braces) {
        out.text += '{';
        if (multiline) out.newline(indent, false);
        else out.text += ' ';
    }
    out.text += count_prefix(format, n);
    // A single field is handled as a range of one element, so the loop below serves both cases.
    uint32_t first = fieldidx == -1 ? 0 : uint32_t(fieldidx);
    uint32_t last = fieldidx == -1 ? n : first + 1;
    for (uint32_t i = first; i < last; i++) {
        if (i > first && !formatstring) {
            // Only points go on a line each. The other types stay on one line even with
            // FORMAT_MULTILINE, which then affects only their braces.
            if (std::is_same_v<T, CoXY> && multiline) out.newline(indent, true);
            else out.text += ' ';
        }
        if (formatstring) {
            std::string piece;
            char *data = nullptr;
            size_t size = 0;
            // The formatting helpers write to a FILE, so each element goes through a memory stream
            // first. A failing format therefore returns -1 before anything has reached fp.
            FILE *mem = open_memstream(&data, &size);
            if (!mem) return -1;
            int r;
            if constexpr (std::is_same_v<T, CoXY>) r = write_formatted_doubles(mem, formatstring, e[i].x, e[i].y);
            else if constexpr (is_real<T>) {
                // With a precision or trim flag the flag decides the text of a real element and
                // the format string is not applied to it.
                if (format & (FORMAT_PRECISION | FORMAT_TRIM)) r = write_text(mem, out_element(e[i], format, prec));
                else r = write_formatted_double(mem, formatstring, e[i]);
            } else {
                // The helper takes its arguments as long long, and the letter passed with them
                // tells bytes ("u") from the signed types ("i").
                long long arg = std::is_same_v<T, uint8_t> ? (long long)(unsigned)e[i] : (long long)e[i];
                r = write_formatted_ints(mem, formatstring, std::is_same_v<T, uint8_t> ? "u" : "i", &arg);
            }
            // The stream must be closed before data and size are read, since they are only brought
            // up to date by a flush or close. The buffer then belongs to this function and is
            // freed before r is tested, so a failure does not leak it.
            std::fclose(mem);
            piece.assign(data ? data : "", size);
            std::free(data);
            if (r < 0) return -1;
            out.text += piece;
        } else if constexpr (std::is_same_v<T, CoXY>) {
            auto member = [&](double m) {
                if (format & FORMAT_PRECISION) return trimmed_float(m, prec);
                if (format & FORMAT_TRIM) return trimmed_float(m, 12);
                // File output gives points 12 decimals where string output gives 6.
                return strf("%.12f", m);
            };
            out.text += "{" + member(e[i].x) + " " + member(e[i].y) + "}";
        } else {
            out.text += out_element(e[i], format, prec);
        }
    }
    if (braces) {
        // The closing brace stands one tab left of the contents: with indent 2 the points have two
        // tabs and the brace has one.
        if (multiline) out.newline(indent - 1, false);
        out.text += '}';
    }
    return write_text(fp, out.text);
}

// Database input: the words of an SQL array text.
template <typename T> int database_input(pval *vp, const char *s) {
    *vp = pv_null;
    // A null or empty text is a valid empty vector, so the result is success.
    if (!strnonempty(s)) return 1;
    std::vector<T> items;
    std::vector<std::string> words = split_words(s, std::is_same_v<T, CoXY> ? kPointArraySep : kArraySep);
    if constexpr (std::is_same_v<T, CoXY>) {
        // Words are taken in pairs, x then y: {"(1,2)","(3,4)"} splits into four words and gives
        // two points. The bound i + 1 keeps a last word without a partner from being read.
        for (size_t i = 0; i + 1 < words.size(); i += 2)
            items.push_back(CoXY{std::strtod(words[i].c_str(), nullptr), std::strtod(words[i + 1].c_str(), nullptr)});
    } else {
        for (const std::string &w : words) {
            if constexpr (is_real<T>) {
                double d = std::strtod(w.c_str(), nullptr);
                items.push_back(std::is_same_v<T, float> ? static_cast<T>(to_float(d)) : static_cast<T>(d));
            } else {
                const char *end;
                items.push_back(static_cast<T>(static_cast<uint32_t>(read_int32(w.c_str(), &end, 10))));
            }
        }
    }
    // Database input has no error function, so a lack of memory shows only as the return value 0.
    return make_vector(items, vp, nullptr) ? 1 : 0;
}

/* ---- XY vector input ---- */

pval xy_input(const char *s, ErrorFuncP errf, int *status) {
    if (!s) return fail(status);
    uint64_t count = 0;
    const char *p = s;
    if (std::strchr(s, ':')) {
        // The count is the number of points, not of coordinates: "2: 1 2 3 4" holds two points.
        if (!read_count(s, &count, &p) || count >= 2147483648ull) {
            report_input_error(errf, 112, s);
            return fail(status);
        }
    } else {
        int words = strcntw(s, kListSep);
        // Without a count every point needs two numbers, so an odd number of words such as "1 2 3"
        // is refused.
        if (words % 2) {
            report_input_error(errf, 112, s);
            return fail(status);
        }
        count = uint64_t(words / 2);
    }
    std::vector<CoXY> items;
    for (uint64_t i = 0; i < count; i++) {
        CoXY point{};
        // The order of the two calls matters, as each moves p on: x is read first, then y, and y
        // is not tried when x fails.
        if (!read_element<double>(p, &point.x) || !read_element<double>(p, &point.y)) {
            // Reports the rest of the text from the unreadable place, where string_input reports
            // the whole text.
            report_input_error(errf, 112, p);
            return fail(status);
        }
        items.push_back(point);
    }
    pval out;
    if (!make_vector(items, &out, errf)) return fail(status);
    return succeed(out, status);
}

/* ---- Bit vectors ---- */

// A bit vector of size bits, all clear; false after error 1.
bool make_bits(uint64_t size, pval *out, ErrorFuncP errf) {
    *out = pv_null;
    // No bits need no array; as in make_vector, that is a success with pv_null.
    if (!size) return true;
    // calloc is needed because set_bit never clears a bit. It also leaves the unused bits of the
    // last word clear.
    uint32_t *w = static_cast<uint32_t *>(std::calloc(words_for_bits(size), sizeof(uint32_t)));
    if (!w) {
        TSerror(errf, 1);
        return false;
    }
    out->bv.size = static_cast<uint32_t>(size);
    out->bv.elements = w;
    return true;
}

// The index is not checked here. Callers must first make sure that the vector has bits and that an
// index other than -1 lies within it.
std::string bit_digits(pval *vp, int fieldidx) {
    uint32_t n = bvec_bits(vp);
    std::string out;
    if (fieldidx != -1) return bit_at(vp->bv.elements, uint32_t(fieldidx)) ? "1" : "0";
    out.reserve(n);
    for (uint32_t i = 0; i < n; i++) out += bit_at(vp->bv.elements, i) ? '1' : '0';
    return out;
}

} // namespace

/* ---------------------------------------------------------------- copy and free */

extern "C" pval TSduplicateVector(pval *vp, size_t bytes, ErrorFuncP errfunc) {
    pval out = pv_null;
    // The caller supplies the byte count because the size counts elements and says nothing of
    // their width: three doubles have size 3 but 24 bytes.
    if (!vp || !vp->cv.size || !vp->cv.elements || !bytes) return out;
    void *copy = std::malloc(bytes);
    if (!copy) {
        TSerror(errfunc, 1);
        return out;
    }
    std::memcpy(copy, vp->cv.elements, bytes);
    // The count and array are copied through cv whatever the element type, which works only as
    // long as all vector members share the same layout.
    out.cv.size = vp->cv.size;
    out.cv.elements = static_cast<uint8_t *>(copy);
    return out;
}

// Releases only for index -1, because a single field has no memory of its own. Resetting the value
// keeps the freed pointer from being used again.
extern "C" int TSfreeVector(pval *vp, int fieldidx) {
    if (vp && fieldidx == -1) {
        std::free(vp->cv.elements);
        *vp = pv_null;
    }
    return 1;
}

// The size counts bits, so the bytes follow from the words: 40 bits take 2 words, hence 8 bytes.
extern "C" pval TSbvecDuplication(pval *vp, ErrorFuncP errfunc) {
    return TSduplicateVector(vp, size_t(bvec_words(vp)) * 4, errfunc);
}
// The element type chosen in these wrappers fixes how many bytes are copied per element, so it
// must match the member the value was filled through.
extern "C" pval TScvecDuplication(pval *vp, ErrorFuncP errfunc) { return duplicate<uint8_t>(vp, errfunc); }
extern "C" pval TSsvecDuplication(pval *vp, ErrorFuncP errfunc) { return duplicate<int16_t>(vp, errfunc); }
extern "C" pval TSivecDuplication(pval *vp, ErrorFuncP errfunc) { return duplicate<int32_t>(vp, errfunc); }
extern "C" pval TSfvecDuplication(pval *vp, ErrorFuncP errfunc) { return duplicate<float>(vp, errfunc); }
extern "C" pval TSdvecDuplication(pval *vp, ErrorFuncP errfunc) { return duplicate<double>(vp, errfunc); }
extern "C" pval TSxyvecDuplication(pval *vp, ErrorFuncP errfunc) { return duplicate<CoXY>(vp, errfunc); }

/* ---------------------------------------------------------------- comparison */

extern "C" int32_t TScvecComparison(pval *a, pval *b, uint32_t) { return compare_numeric<uint8_t>(a, b); }
extern "C" int32_t TSsvecComparison(pval *a, pval *b, uint32_t) { return compare_numeric<int16_t>(a, b); }
extern "C" int32_t TSivecComparison(pval *a, pval *b, uint32_t) { return compare_numeric<int32_t>(a, b); }
extern "C" int32_t TSfvecComparison(pval *a, pval *b, uint32_t) { return compare_numeric<float>(a, b); }
extern "C" int32_t TSdvecComparison(pval *a, pval *b, uint32_t) { return compare_numeric<double>(a, b); }

// Orders by number of points first, then by the first differing coordinate, x before y.
// Coordinates closer than 1e-7 count as equal, and not-a-number is treated as in compare_numeric.
extern "C" int32_t TSxyvecComparison(pval *a, pval *b, uint32_t) {
    uint32_t na = count_of<CoXY>(a), nb = count_of<CoXY>(b);
    if (na != nb) return sign(na, nb);
    for (uint32_t i = 0; i < na; i++) {
        // The values can be used without a null test because the loop only runs when both counts
        // are equal and above 0.
        const CoXY &p = a->xy.elements[i], &q = b->xy.elements[i];
        for (auto [u, v] : {std::pair{p.x, q.x}, std::pair{p.y, q.y}}) {
            if (u == v || std::fabs(u - v) < 1e-7) continue;
            if (std::isnan(u) || std::isnan(v)) {
                if (std::isnan(u) && std::isnan(v)) continue;
                return std::isnan(u) ? 1 : -1;
            }
            return u > v ? 1 : -1;
        }
    }
    return 0;
}

// Bit vectors: subset test (bitset), Tanimoto percentage (tanimoto) or bit order. The first two
// look at the first m bits, m the smaller size; two vectors without a set bit there are 100 %
// similar.
extern "C" int32_t TSbvecComparison(pval *a, pval *b, uint32_t flags) {
    uint32_t na = bvec_bits(a), nb = bvec_bits(b);
    uint32_t m = na < nb ? na : nb;
    const uint32_t *x = na ? a->bv.elements : nullptr, *y = nb ? b->bv.elements : nullptr;
    // Taken from the smaller size, so neither array is read past its end, and when one vector is
    // empty the loops do not run at all.
    uint32_t words = words_for_bits(m);
    if (flags & CMP_BITSET) {
        int32_t result = 0;
        for (uint32_t k = 0; k < words; k++) {
            uint32_t mask = word_mask(k, m);
            // A bit that only b has decides at once. The result is 0 for equal bits, 1 if a has
            // all bits of b and more, and -1 otherwise: a = 1100 and b = 1000 give 1, and swapping
            // them gives -1.
            if (y[k] & ~x[k] & mask) return -1;
            // This finding is only noted, since a later word may still hold a bit that b has and a
            // lacks.
            if (x[k] & ~y[k] & mask) result = 1;
        }
        return result;
    }
    if (flags & CMP_BITUNSET) return 0;
    if (flags & CMP_TANIMOTO) {
        long long ca = 0, cb = 0, cc = 0;
        for (uint32_t k = 0; k < words; k++) {
            uint32_t mask = word_mask(k, m);
            ca += popcount(x[k] & mask);
            cb += popcount(y[k] & mask);
            cc += popcount(x[k] & y[k] & mask);
        }
        // Bits set in either vector, with the common ones counted once. For 1110 and 0111 that is
        // 3 + 3 - 2 = 4, and the result is 100 * 2 / 4 = 50.
        long long denominator = ca + cb - cc;
        if (denominator == 0) return 100;
        // The division cuts the fraction, so 1 common bit of 3 gives 33. This result is a
        // percentage from 0 to 100, not a sort order.
        return static_cast<int32_t>(100 * cc / denominator);
    }
    // Only the plain order looks at the sizes, the shorter vector coming first; the modes above
    // compare just the common part.
    if (na != nb) return sign(na, nb);
    for (uint32_t k = 0; k < words; k++) {
        uint32_t diff = (x[k] ^ y[k]) & word_mask(k, m);
        if (!diff) continue;
        // Bit 0 is the highest of its word, so the number of leading zeros is the position of the
        // first difference. diff must not be 0, for which the builtin is undefined.
        uint32_t i = k * 32 + uint32_t(__builtin_clz(diff));
        // The vector that has the first differing bit set is the greater: 1010 and 1001 first
        // differ at bit 2, so the result is 1.
        return bit_at(x, i) ? 1 : -1;
    }
    return 0;
}

extern "C" int32_t TSblobComparison(pval *a, pval *b, uint32_t) {
    const unsigned char *x = a ? a->b.blob : nullptr, *y = b ? b->b.blob : nullptr;
    // Presence is judged by the array pointer, not by the size, and a missing blob sorts before
    // any existing one.
    if (!x && !y) return 0;
    if (!x) return -1;
    if (!y) return 1;
    // Sizes decide before contents, which also makes one loop bound valid for both arrays below.
    if (a->b.size != b->b.size) return sign(a->b.size, b->b.size);
    for (uint32_t i = 0; i < a->b.size; i++)
        if (x[i] != y[i]) return sign(x[i], y[i]);
    return 0;
}

/* ---------------------------------------------------------------- defaults */

extern "C" pval TScvecDefault(const char *s, struct pstatic *, ErrorFuncP errf, int *status) {
    // A number too wide for a byte keeps its low 8 bits, so "2:300" gives two elements of 44.
    return default_value<uint8_t>(s, errf, status);
}
extern "C" pval TSsvecDefault(const char *s, struct pstatic *, ErrorFuncP errf, int *status) {
    return default_value<int16_t>(s, errf, status);
}
extern "C" pval TSivecDefault(const char *s, struct pstatic *, ErrorFuncP errf, int *status) {
    return default_value<int32_t>(s, errf, status);
}
extern "C" pval TSfvecDefault(const char *s, struct pstatic *, ErrorFuncP errf, int *status) {
    return default_value<float>(s, errf, status);
}
extern "C" pval TSdvecDefault(const char *s, struct pstatic *, ErrorFuncP errf, int *status) {
    return default_value<double>(s, errf, status);
}
extern "C" pval TSxyvecDefault(const char *s, struct pstatic *, ErrorFuncP errf, int *status) {
    return default_value<CoXY>(s, errf, status);
}

// "count :value": count bits, all set when a value other than 0 is given. Bits beyond the count
// stay clear, so that whole-word operations see only the vector's own bits.
extern "C" pval TSbvecDefault(const char *s, struct pstatic *, ErrorFuncP errf, int *status) {
    if (!strnonempty(s)) return succeed(pv_null, status);
    const char *p = skip(s, kBlankSet);
    char *end = nullptr;
    long long count = std::strtoll(p, &end, 10);
    if (end == p || count < 1) return succeed(pv_null, status);
    // As for the other defaults, strtoll returns its largest value for an overlong count, which is
    // then refused here.
    if (uint64_t(count) > kMaxBits - 1) {
        report_input_error(errf, 112, s);
        return fail(status);
    }
    long value = 0;
    const char *q = skip(end, kBlankSet);
    // Without a readable number after the colon strtol gives 0, and the bits stay clear.
    if (*q == ':') value = std::strtol(q + 1, nullptr, 10);
    pval out;
    if (!make_bits(uint64_t(count), &out, errf)) return fail(status);
    if (value) {
        uint32_t words = words_for_bits(uint64_t(count));
        // The mask limits the last word: 40 set bits are stored as 0xffffffff and 0xff000000.
        for (uint32_t k = 0; k < words; k++) out.bv.elements[k] = word_mask(k, uint32_t(count));
    }
    return succeed(out, status);
}

// The text holds one number and no count; it fills all nine elements. An empty text gives nine
// zeros rather than an empty value.
extern "C" pval TStensorDefault(const char *s, struct pstatic *, ErrorFuncP errf, int *status) {
    double value = 0;
    if (strnonempty(s)) {
        const char *p = skip(s, kBlankSet);
        char *end = nullptr;
        value = std::strtod(p, &end);
        // A text that is not a number is an error here, while the vector defaults answer it with
        // an empty vector.
        if (end == p) {
            report_input_error(errf, 112, s);
            return fail(status);
        }
    }
    pval out;
    if (!make_vector(std::vector<double>(9, value), &out, errf)) return fail(status);
    return succeed(out, status);
}

// Blobs have no default contents: the text is ignored and the result is an empty value with status
// 1.
extern "C" pval TSblobDefault(const char *, struct pstatic *, ErrorFuncP, int *status) {
    return succeed(pv_null, status);
}

/* ---------------------------------------------------------------- string input */

extern "C" pval TScvecStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP errf,
                                  int *status) {
    return string_input<uint8_t>(s, errf, status);
}
extern "C" pval TSsvecStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP errf,
                                  int *status) {
    return string_input<int16_t>(s, errf, status);
}
extern "C" pval TSivecStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP errf,
                                  int *status) {
    return string_input<int32_t>(s, errf, status);
}
extern "C" pval TSfvecStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP errf,
                                  int *status) {
    return string_input<float>(s, errf, status);
}
extern "C" pval TSdvecStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP errf,
                                  int *status) {
    return string_input<double>(s, errf, status);
}
// Points have their own reader because each element takes two numbers, which string_input does not
// handle.
extern "C" pval TSxyvecStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP errf,
                                   int *status) {
    return xy_input(s, errf, status);
}

// Bit digits 0/F/N/f/n and 1/T/Y/t/y; blanks, tabs, ",", "-" and ":" between them are skipped.
// With "count:" before the digits the vector has count bits and digits beyond it are ignored.
extern "C" pval TSbvecStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP errf,
                                  int *status) {
    if (!s) return fail(status);
    const char *p = skip(s, kListSep);
    uint64_t size = 0;
    const char *digits = p;
    const char *colon = std::strchr(p, ':');
    if (!colon) {
        // Only digits are counted here, with the same letters the second pass accepts. Other
        // characters are left for that pass to skip or refuse.
        for (const char *c = p; *c; c++)
            if (in(*c, "01tfTFynYN")) size++;
    } else {
        const char *q = skip(p, kBlankSet);
        char *end = nullptr;
        long long n = std::strtoll(q, &end, 10);
        // Refuses a missing, negative or too large count before make_bits takes any memory.
        if (end == q || n < 0 || uint64_t(n) >= kMaxBits) {
            report_input_error(errf, 107, s);
            return fail(status);
        }
        size = uint64_t(n);
        digits = skip(colon + 1, kFieldSepSet);
    }
    // One "B" and then one "%" may stand before the digits; neither yields a bit, so "B0101" has 4
    // bits.
    if (*digits == 'B') digits++;
    if (*digits == '%') digits++;
    pval out;
    // All bits start clear, so a 0 digit below only moves the position, and "8:0101" leaves the
    // last four bits clear.
    if (!make_bits(size, &out, errf)) return fail(status);
    uint64_t i = 0;
    for (const char *c = digits; *c; c++) {
        if (in(*c, "\t ,-:")) continue;
        if (in(*c, "0FNfn")) {
            i++;
        } else if (in(*c, "1TYty")) {
            // The test drops digits beyond the count, as in "2:111", which sets two bits. It also
            // protects an empty vector, which has no array to write to.
            if (i < size) set_bit(out.bv.elements, uint32_t(i));
            i++;
        } else {
            // The array is released here because the caller receives pv_null and could not free
            // it. A wrong character fails the input even when it stands beyond the count.
            std::free(out.bv.elements);
            report_input_error(errf, 203, s);
            return fail(status);
        }
    }
    return succeed(out, status);
}

/* ---------------------------------------------------------------- string output */

extern "C" int TScvecStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int prec,
                                  int fieldidx) {
    return string_output<uint8_t>(buf, buflen, vp, format, prec, fieldidx);
}
extern "C" int TSsvecStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int prec,
                                  int fieldidx) {
    return string_output<int16_t>(buf, buflen, vp, format, prec, fieldidx);
}
extern "C" int TSivecStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int prec,
                                  int fieldidx) {
    return string_output<int32_t>(buf, buflen, vp, format, prec, fieldidx);
}
extern "C" int TSfvecStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int prec,
                                  int fieldidx) {
    return string_output<float>(buf, buflen, vp, format, prec, fieldidx);
}
extern "C" int TSdvecStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int prec,
                                  int fieldidx) {
    return string_output<double>(buf, buflen, vp, format, prec, fieldidx);
}
extern "C" int TSxyvecStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int prec,
                                   int fieldidx) {
    return string_output<CoXY>(buf, buflen, vp, format, prec, fieldidx);
}

extern "C" int TSbvecStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int,
                                  int fieldidx) {
    uint32_t n = bvec_bits(vp);
    if (format & FORMAT_SQL) {
        if (!n) return put(buf, buflen, "NULL");
        std::string out = "'{";
        // SQL output carries whole words as unsigned decimals, not digits: the four bits 1000 are
        // the word 0x80000000 and give '{2147483648}'. The bit count itself is not written.
        for (uint32_t k = 0; k < words_for_bits(n); k++) out += strf(k ? ",%u" : "%u", vp->bv.elements[k]);
        return put(buf, buflen, out + "}'");
    }
    if (!n) return put(buf, buflen, "");
    if (fieldidx != -1 && (fieldidx < 0 || uint32_t(fieldidx) >= n)) {
        put(buf, buflen, "");
        return 0;
    }
    // One digit a bit: a text that cannot fit the buffer is not built at all.
    uint64_t length = (fieldidx == -1 ? uint64_t(n) : 1) + ((format & FORMAT_BRACES) ? 4 : 0);
    // The length leaves out the terminating zero, hence the "or equal": 8 digits need a buffer of
    // at least 9 characters, or 13 with braces.
    if (buflen <= 0 || length >= uint64_t(buflen)) {
        if (buf && buflen > 0) *buf = 0;
        return 0;
    }
    std::string out = (format & FORMAT_BRACES) ? "{ " : "";
    out += bit_digits(vp, fieldidx);
    if (format & FORMAT_BRACES) out += " }";
    return put(buf, buflen, out);
}

extern "C" int TSblobStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int, int) {
    if (format & FORMAT_SQL) return put(buf, buflen, "");
    uint32_t n = vp && vp->b.blob ? vp->b.size : 0;
    std::string out;
    if (format & FORMAT_CODES) {
        // Unlike the vector types, an empty blob still gets its braces and count here.
        if (format & FORMAT_BRACES) out += "{ ";
        out += count_prefix(format, n);
        for (uint32_t i = 0; i < n; i++) out += strf(i ? " %u" : "%u", unsigned(vp->b.blob[i]));
        if (format & FORMAT_BRACES) out += " }";
        return put(buf, buflen, out);
    }
    static const char hex[] = "0123456789ABCDEF";
    // Quotes belong to the hexadecimal form only; the decimal form above ignores FORMAT_QUOTE.
    if (format & FORMAT_QUOTE) out += '\'';
    for (uint32_t i = 0; i < n; i++) {
        // The high half of the byte comes first: the bytes 10 and 255 give "0AFF", and "10 255"
        // with FORMAT_CODES.
        out += hex[vp->b.blob[i] >> 4];
        out += hex[vp->b.blob[i] & 15];
    }
    if (format & FORMAT_QUOTE) out += '\'';
    return put(buf, buflen, out);
}

/* ---------------------------------------------------------------- file output */

#define TS_VECTOR_FILE_OUTPUT(name, T)                                                                    \
    extern "C" int TS##name##FileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int prec,      \
                                        int *nlcnt, int indent, int fieldidx, const char *formatstring) { \
        return file_output<T>(fp, vp, format, prec, nlcnt, indent, fieldidx, formatstring);               \
    }
// The first argument becomes part of the exported name, so this line defines TScvecFileOutput.
TS_VECTOR_FILE_OUTPUT(cvec, uint8_t)
TS_VECTOR_FILE_OUTPUT(svec, int16_t)
TS_VECTOR_FILE_OUTPUT(ivec, int32_t)
TS_VECTOR_FILE_OUTPUT(fvec, float)
TS_VECTOR_FILE_OUTPUT(dvec, double)
TS_VECTOR_FILE_OUTPUT(xyvec, CoXY)
#undef TS_VECTOR_FILE_OUTPUT

extern "C" int TSbvecFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int, int *, int indent,
                                int fieldidx, const char *formatstring) {
    uint32_t n = bvec_bits(vp);
    if (!n) return 0;
    // This check must come before the calls of bit_at and bit_digits, which trust the index.
    if (fieldidx != -1 && (fieldidx < 0 || uint32_t(fieldidx) >= n)) return 0;
    bool braces = (format & FORMAT_BRACES) && !formatstring;
    bool multiline = format & FORMAT_MULTILINE;
    std::string out;
    if (braces) {
        out += '{';
        // The indent is limited to 0 or more because a negative one would become a huge length
        // when cast to size_t.
        if (multiline) out += '\n' + std::string(size_t(indent > 0 ? indent : 0), '\t');
        else out += ' ';
    }
    if (formatstring) {
        uint32_t first = fieldidx == -1 ? 0 : uint32_t(fieldidx), last = fieldidx == -1 ? n : first + 1;
        // A format string has switched the braces off, so out is still empty at this point.
        int written = write_text(fp, out);
        if (written < 0) return -1;
        for (uint32_t i = first; i < last; i++) {
            long long bit = bit_at(vp->bv.elements, i);
            // Each bit goes straight to the file, so a failure leaves the earlier bits written,
            // unlike file_output, which writes only once all elements are formatted.
            int r = write_formatted_ints(fp, formatstring, "i", &bit);
            if (r < 0) return -1;
            written += r;
        }
        return written;
    }
    out += bit_digits(vp, fieldidx);
    if (braces) {
        if (multiline) out += '\n' + std::string(size_t(indent > 1 ? indent - 1 : 0), '\t');
        out += '}';
    }
    return write_text(fp, out);
}

/* ---------------------------------------------------------------- database input */

extern "C" int TScvecDatabaseInput(pval *vp, const char *s, pval *) { return database_input<uint8_t>(vp, s); }
extern "C" int TSsvecDatabaseInput(pval *vp, const char *s, pval *) { return database_input<int16_t>(vp, s); }
extern "C" int TSivecDatabaseInput(pval *vp, const char *s, pval *) { return database_input<int32_t>(vp, s); }
extern "C" int TSfvecDatabaseInput(pval *vp, const char *s, pval *) { return database_input<float>(vp, s); }
extern "C" int TSdvecDatabaseInput(pval *vp, const char *s, pval *) { return database_input<double>(vp, s); }
extern "C" int TSxyvecDatabaseInput(pval *vp, const char *s, pval *) { return database_input<CoXY>(vp, s); }

// The 32-bit words of the vector; 32 bits each.
extern "C" int TSbvecDatabaseInput(pval *vp, const char *s, pval *) {
    *vp = pv_null;
    if (!strnonempty(s)) return 1;
    std::vector<uint32_t> words;
    for (const std::string &w : split_words(s, kArraySep)) {
        const char *end;
        // The words must be read as unsigned: any word whose first bit is set is above 2147483647
        // and would not fit a signed 32-bit number.
        words.push_back(read_uint32(w.c_str(), &end, 0));
    }
    if (words.empty()) return 1;
    // The product is formed in 64 bits so that it cannot wrap before the test. On this and the
    // next failure the value is still pv_null.
    if (uint64_t(words.size()) * 32 >= kMaxBits) return 0;
    uint32_t *array = static_cast<uint32_t *>(std::malloc(words.size() * 4));
    if (!array) return 0;
    std::memcpy(array, words.data(), words.size() * 4);
    // The text tells only the words, so the size is always a multiple of 32: two words give 64
    // bits.
    vp->bv.size = uint32_t(words.size() * 32);
    vp->bv.elements = array;
    return 1;
}

/* ---------------------------------------------------------------- blobs */

extern "C" pval TSblobDuplication(pval *vp, ErrorFuncP errfunc) {
    pval out = pv_null;
    // A blob of size 0 is copied as pv_null even when it has an array, so its copy compares as
    // missing in TSblobComparison.
    if (!vp || !vp->b.size || !vp->b.blob) return out;
    void *copy = std::malloc(vp->b.size);
    if (!copy) {
        TSerror(errfunc, 1);
        return out;
    }
    std::memcpy(copy, vp->b.blob, vp->b.size);
    out.b.size = vp->b.size;
    out.b.blob = static_cast<unsigned char *>(copy);
    return out;
}

// Does for blobs what TSfreeVector does for vectors; a call for a single field leaves the blob as
// it is.
extern "C" int TSblobFree(pval *vp, int fieldidx) {
    if (vp && fieldidx == -1) {
        std::free(vp->b.blob);
        *vp = pv_null;
    }
    return 1;
}
