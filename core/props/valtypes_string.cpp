// Handlers of the text types P_STRING (a heap string owned by the value) and P_SHORTSTRING (up to
// 8 characters inside the value), and the string matching that their comparisons carry.
#include "valtypes_common.h"

#include <fnmatch.h>
#include <regex.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

using namespace kvor::values;

namespace {

constexpr const char *kWhite = " \t\n\v\f\r";
// The operand of sizeof is never evaluated, so nothing is dereferenced here; only the size of the
// ss member is taken.
constexpr size_t kShort = sizeof(((pval *)nullptr)->ss);

// Common failure exit: sets the optional status to 0 and gives back the null value, so callers can
// write "return fail(status)".
pval fail(int *status) {
    if (status) *status = 0;
    return pv_null;
}

// Reduces any comparison result to -1, 0 or 1, because strcmp and its relatives promise only the
// sign.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The test of c itself is needed: strchr also finds the terminating zero of kWhite, so without it
// the skipping loops would run past the end of a string.
bool is_white(char c) { return c && std::strchr(kWhite, c); }

// The characters of a short string (at most 8, not necessarily terminated).
std::string short_text(const pval *vp) { return std::string(vp->ss, strnlen(vp->ss, kShort)); }

// Text of 8 characters or more fills ss completely and leaves no terminator, so readers must bound
// the length as short_text does. Longer text is cut without an error.
pval short_value(std::string_view text) {
    pval v = pv_null;
    std::memcpy(v.ss, text.data(), text.size() < kShort ? text.size() : kShort);
    return v;
}

// A heap copy as a string value; null on allocation failure (after error 1).
bool heap_value(std::string_view text, pval *out, ErrorFuncP errf) {
    // Uses malloc because TSstringFree releases the text with free; the value written to out
    // becomes the owner. On failure out is left untouched.
    char *s = static_cast<char *>(std::malloc(text.size() + 1));
    if (!s) {
        TSerror(errf, 1);
        return false;
    }
    std::memcpy(s, text.data(), text.size());
    s[text.size()] = 0;
    *out = pv_null;
    out->s = s;
    return true;
}

// The text of a string input: a double-quoted text with its escapes resolved up to the closing
// quote, or the text up to its last non-blank character. At most limit characters.
std::string input_text(const char *p, size_t limit) {
    std::string out;
    if (*p == '"') {
        // Also ends at the terminator, so a missing closing quote is accepted. Whatever follows
        // the closing quote is ignored.
        for (p++; *p && *p != '"' && out.size() < limit;) {
            if (*p == '\\') {
                int len = 1;
                out += static_cast<char>(strsinglebs(p, &len));
                // Moves on by the length strsinglebs reports, but by at least one character, so
                // the loop always makes progress.
                p += len > 0 ? len : 1;
            } else {
                out += *p++;
            }
        }
        return out;
    }
    size_t n = strtraillen(p, kBlankSet);
    if (limit != SIZE_MAX) n = std::strlen(p) < limit ? std::strlen(p) : limit;
    return std::string(p, n);
}

// Backslash escapes of stresc's default set, for double-quoted output.
std::string escaped(std::string_view s) {
    std::string text(s);
    // Leaves room for four output characters per input character, plus three spare.
    size_t size = 4 * text.size() + 3;
    std::unique_ptr<char[]> buf(new char[size]);
    stresc(buf.get(), size, text.c_str(), SIZE_MAX, nullptr, '\\', 0);
    return buf.get();
}

// The character codes of a text as signed 8-bit numbers.
std::string codes(std::string_view s, bool present, uint32_t format) {
    // With FORMAT_BRACES and FORMAT_COUNT the text "AB" becomes "{ 2: 65 66 }". If both the count
    // and size flags are set, the count form wins.
    std::string out = (format & FORMAT_BRACES) ? "{ " : "";
    size_t n = present ? s.size() : 0;
    if (format & FORMAT_COUNT)
        out += strf("%d: ", static_cast<int>(n));
    else if (format & FORMAT_SIZE)
        out += strf("%d ", static_cast<int>(n));
    for (size_t i = 0; i < n; i++) {
        if (i) out += ' ';
        // The cast through signed char makes bytes above 127 negative on every platform: 0xE9
        // prints as -23.
        out += strf("%d", static_cast<int>(static_cast<signed char>(s[i])));
    }
    if (format & FORMAT_BRACES) out += " }";
    return out;
}

// A text in double quotes with a backslash before each tab, newline, double quote and backslash.
std::string file_quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // The character itself is kept after the backslash, so a tab is written as a backslash and
        // a real tab, not as the letter t.
        if (c == '\t' || c == '\n' || c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Element fieldidx of the string read as a list; false when it has none.
bool list_element(const char *s, int fieldidx, std::string &out) {
    // Indexes count from 0. Callers handle -1, which means the whole string, before they get here.
    if (!s || fieldidx < 0) return false;
    int count = 0;
    char **array = nullptr;
    if (!strsplit(s, kBlankSet, &count, &array)) return false;
    bool ok = fieldidx < count && array;
    // The element is copied out before the array is released, so the result does not depend on the
    // split's memory.
    if (ok) out = array[fieldidx];
    std::free(array);
    return ok;
}

// The comparison state: the last regular expression and the pattern it was compiled from.
struct KeptRegex {
    // True only while re holds a successfully compiled expression; it decides whether regfree may
    // be called.
    bool valid = false;
    std::string pattern;
    regex_t re{};
    ~KeptRegex() { release(); }
    void release() {
        if (valid) regfree(&re);
        valid = false;
        pattern.clear();
    }
};

// One instance serves all comparisons and keeps a single pattern. Repeating a pattern costs one
// compilation, while alternating between two recompiles each time. The destructor frees the last
// expression at program exit.
KeptRegex &kept_regex() {
    static KeptRegex kept;
    return kept;
}

// Walks both strings skipping white space (and "-" with minus); the first difference decides.
int compare_skipping(const char *a, const char *b, bool minus) {
    auto skipped = [minus](char c) { return is_white(c) || (minus && c == '-'); };
    for (;;) {
        while (skipped(*a)) a++;
        while (skipped(*b)) b++;
        // Bytes are compared unsigned, as strcmp does. With white space skipped, "a b" and "ab "
        // reach their terminators together and compare equal.
        if (*a != *b) return sign(static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b));
        if (!*a) return 0;
        a++, b++;
    }
}

// Substring search by the flags: tolerant, case-insensitive or exact; 0 found, 1 not.
int substring_search(const char *hay, const char *needle, uint32_t flags) {
    const char *found;
    if (flags & CMP_LAZY)
        found = strlazystr(hay, needle, (flags & CMP_USENUMBERS) ? 1 : 0);
    else if (flags & CMP_NOCASE)
        found = xstrcasestr(hay, needle);
    else
        found = std::strstr(hay, needle);
    // The result follows the comparison convention, where 0 means a match; 1 says nothing about
    // order.
    return found ? 0 : 1;
}

// The comparison of two strings as prepared with CMP_CHOP and possibly CMP_NOCASE, in place.
int compare_chopped(const char *a, const char *b, bool nocase) {
    auto span = [](const char *s) {
        while (is_white(*s)) ++s;
        size_t n = std::strlen(s);
        while (n && is_white(s[n - 1])) --n;
        return std::string_view(s, n);
    };
    // Folds to upper case, ASCII letters only, as TSprepareComparisonString does, so the order
    // matches that of prepared copies.
    auto upper = [nocase](char c) {
        return static_cast<unsigned char>(nocase && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    };
    const std::string_view x = span(a), y = span(b);
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char cx = upper(x[i]), cy = upper(y[i]);
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    // When one text is a prefix of the other the shorter sorts first, as with strcmp: "ab" comes
    // before "abc".
    return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
}

// Returns a transformed copy. The buffer has maxlen + 1 bytes because preparation only drops or
// replaces characters, and it is then shrunk to the length actually written.
std::string prepared(const char *s, uint32_t flags, size_t maxlen) {
    std::string out(maxlen + 1, '\0');
    TSprepareComparisonString(out.data(), s, flags, maxlen);
    out.resize(std::strlen(out.c_str()));
    return out;
}

} // namespace

/* ---------------------------------------------------------------- matching */

extern "C" char *TSprepareComparisonString(char *target, const char *source, uint32_t flags,
                                           size_t maxlen) {
    // The target needs room for maxlen + 1 characters. maxlen limits the source characters read,
    // not those kept, and a null source gives an empty string.
    char *t = target;
    for (size_t i = 0; source && i < maxlen && source[i]; i++) {
        char c = source[i];
        // With CMP_CHOP white space is dropped only while nothing has been written yet, which
        // trims the start and keeps inner blanks.
        if (is_white(c) && ((flags & CMP_NOSPACE) || ((flags & CMP_CHOP) && t == target))) continue;
        if (c == '-' && (flags & CMP_NOMINUS)) continue;
        if ((flags & CMP_NOCASE) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        *t++ = c;
    }
    // Trims the end; with CMP_NOSPACE no white space is left to trim. For example, " a-b " with
    // CMP_CHOP, CMP_NOMINUS and CMP_NOCASE becomes "AB".
    if ((flags & CMP_CHOP) && !(flags & CMP_NOSPACE))
        while (t > target && is_white(t[-1])) t--;
    *t = 0;
    return target;
}

// For patterns p is the pattern and s the text, and the result is 0 for a match and 1 for none.
// Only the plain strcmp path gives an ordering.
extern "C" int TScomplexStringComparison(const char *s, const char *p, uint32_t flags) {
    if (!s || !p) return sign(xstrcmp(s, p));
    if (flags & CMP_REGEXP) {
        KeptRegex &kept = kept_regex();
        // Compares the pattern's text, not its address, since callers may pass a temporary
        // prepared copy.
        if (!kept.valid || kept.pattern != p) {
            kept.release();
            // REG_NOSUB suffices because only match or no match is wanted. Without REG_EXTENDED
            // the pattern is a basic regular expression. If it does not compile the result is -1
            // and nothing is kept, so the next call tries again.
            if (regcomp(&kept.re, p, REG_NOSUB) != 0) return -1;
            kept.valid = true;
            kept.pattern = p;
        }
        return regexec(&kept.re, s, 0, nullptr, 0) == 0 ? 0 : 1;
    }
    // fnmatch must match the whole string, whereas the regular expression above may match anywhere
    // unless anchored.
    if (flags & CMP_SHELL) return fnmatch(p, s, 0) == 0 ? 0 : 1;
    return sign(std::strcmp(s, p));
}

// Tries the cases that need no copies first and builds prepared strings only for the remaining
// flag combinations. The order of the tests matters: substring search comes before all other
// flags.
extern "C" int32_t TSstringComparison(pval *vp1, pval *vp2, uint32_t flags) {
    const char *a = vp1->s, *b = vp2->s;
    if (flags == 0 || !a || !b) return sign(xstrcmp(a, b));
    if (flags & CMP_SUBSTRING) return substring_search(a, b, flags);
    if (flags == CMP_NOCASE) return sign(strcasecmp(a, b));
    // CMP_CHOP adds nothing once all white space is skipped, so it is masked out before looking
    // for the CMP_NOSPACE cases.
    uint32_t unchopped = flags & ~static_cast<uint32_t>(CMP_CHOP);
    if (unchopped == CMP_NOSPACE) return compare_skipping(a, b, false);
    if (unchopped == (CMP_NOSPACE | CMP_NOMINUS)) return compare_skipping(a, b, true);
    if (flags & CMP_LAZY) return sign(strverylazycmp(a, b));
    if (flags == CMP_SHELL || flags == CMP_REGEXP) return TScomplexStringComparison(a, b, flags);
    // Only CMP_CHOP, alone or with CMP_NOCASE, gets here, as zero flags and CMP_NOCASE alone have
    // already returned.
    if (!(flags & ~static_cast<uint32_t>(CMP_CHOP | CMP_NOCASE))) return compare_chopped(a, b, flags & CMP_NOCASE);
    std::string na = prepared(a, flags, std::strlen(a)), nb = prepared(b, flags, std::strlen(b));
    // Both sides are prepared, so a pattern in vp2 goes through the same case folding and removals
    // as the text.
    return TScomplexStringComparison(na.c_str(), nb.c_str(), flags);
}

extern "C" int32_t TSshortStringComparison(pval *vp1, pval *vp2, uint32_t flags) {
    // The copies supply the terminator that an 8-character value lacks and the C functions below
    // need.
    std::string a = short_text(vp1), b = short_text(vp2);
    if (flags == 0) return sign(std::strncmp(a.c_str(), b.c_str(), kShort));
    if (flags == CMP_NOCASE) return sign(strncasecmp(a.c_str(), b.c_str(), kShort));
    std::string na = prepared(a.c_str(), flags, kShort), nb = prepared(b.c_str(), flags, kShort);
    if (flags & CMP_SUBSTRING) return substring_search(na.c_str(), nb.c_str(), flags);
    if (flags & CMP_LAZY) return sign(strverylazycmp(na.c_str(), nb.c_str()));
    return TScomplexStringComparison(na.c_str(), nb.c_str(), flags);
}

/* ---------------------------------------------------------------- heap strings */

extern "C" pval TSstringDuplication(pval *vp, ErrorFuncP errfunc) {
    pval out = pv_null;
    // A null value duplicates to null without an error. An allocation failure also returns null,
    // so only errfunc tells the two apart.
    if (vp && vp->s && !heap_value(vp->s, &out, errfunc)) return pv_null;
    return out;
}

extern "C" int TSstringFree(pval *vp, int fieldidx) {
    // Only the whole value (-1) owns memory; for a single element there is nothing to release.
    // Resetting to null makes a repeated call harmless.
    if (fieldidx == -1) {
        std::free(vp->s);
        *vp = pv_null;
    }
    return 1;
}

extern "C" pval TSstringDefault(const char *s, struct pstatic *, ErrorFuncP errfunc, int *status) {
    pval v = pv_null;
    // No text, empty text and the word NULL all succeed with a null value.
    if (!strnonempty(s) || !std::strcmp(s, "NULL")) {
        if (status) *status = 1;
        return v;
    }
    // These two spellings ask for an empty string, which is a real one-byte allocation and
    // distinct from null.
    std::string_view text = (!std::strcmp(s, "\"\"") || !std::strcmp(s, "{}")) ? "" : s;
    if (!heap_value(text, &v, errfunc)) return fail(status);
    if (status) *status = 1;
    return v;
}

extern "C" pval TSstringStringInput(const char *s, const char *, struct pstatic *, int,
                                    ErrorFuncP errfunc, int *status) {
    if (!s) return fail(status);
    pval v;
    // The temporary string lives until the end of the full expression, long enough for heap_value
    // to copy it. Unlike in TSstringDefault, the word NULL is ordinary text here.
    if (!heap_value(input_text(skip(s, kBlankSet), SIZE_MAX), &v, errfunc)) return fail(status);
    if (status) *status = 1;
    return v;
}

extern "C" int TSstringStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *,
                                    int, int fieldidx) {
    // Declared at function level because s may point into it until the final output.
    std::string element;
    const char *s = vp ? vp->s : nullptr;
    if (fieldidx != -1) {
        if (!list_element(s, fieldidx, element)) {
            put(buf, buflen, "");
            return 0;
        }
        s = element.c_str();
    }
    if (!vp) return put(buf, buflen, (format & FORMAT_SQL) ? "NULL" : "");
    if (format & FORMAT_SQL) return put(buf, buflen, s ? sql_literal(s) : "''");
    // Tested before the null case, so a null string prints as zero codes rather than as NULL.
    if (format & FORMAT_CODES) return put(buf, buflen, codes(s ? s : "", s != nullptr, format));
    if (!s) {
        if (!(format & FORMAT_NONULL)) return put(buf, buflen, "NULL");
        return put(buf, buflen, (format & FORMAT_QUOTE) ? "\"\"" : "");
    }
    if (format & FORMAT_QUOTE) return put(buf, buflen, "\"" + escaped(s) + "\"");
    return put(buf, buflen, s);
}

extern "C" int TSstringFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int, int *nlcnt,
                                  int indent, int fieldidx, const char *formatstring) {
    if (!vp) return 0;
    std::string element;
    const char *s = vp->s;
    if (fieldidx != -1) {
        if (!list_element(s, fieldidx, element)) return 0;
        s = element.c_str();
    }
    // A format string takes precedence over all format flags; a null string is passed to it as
    // empty.
    if (formatstring) return write_formatted_string(fp, formatstring, s ? s : "");
    if (format & FORMAT_CODES) return write_text(fp, codes(s ? s : "", s != nullptr, format));
    if (!s) return (format & FORMAT_NONULL) ? 0 : write_text(fp, "NULL");
    if (format & FORMAT_QUOTE) return write_text(fp, file_quoted(s));
    if (!(format & FORMAT_G)) return write_text(fp, s);
    int written = 0;
    std::string_view text(s);
    // With FORMAT_G each tab starts a new line indented by indent - 1 tabs. For indent 3, "a",
    // tab, "b" is written as "a", a newline, two tabs and "b", and nlcnt grows by 1. Adjacent tabs
    // give lines with an empty piece.
    for (size_t start = 0, part = 0;; part++) {
        size_t tab = text.find('\t', start);
        std::string_view piece = text.substr(start, tab == std::string_view::npos ? tab : tab - start);
        if (part > 0) {
            if (std::fputc('\n', fp) == EOF) return -1;
            if (nlcnt) (*nlcnt)++;
            written++;
            for (int i = 1; i < indent; i++, written++)
                if (std::fputc('\t', fp) == EOF) return -1;
        }
        int n = write_text(fp, piece);
        if (n < 0) return -1;
        written += n;
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return written;
}

extern "C" int TSstringDatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    // The server returns the stored text itself: the SQL literals written above carry no
    // escapes into the database, so the column text is copied unchanged.
    const char *src = s ? s : (vpmagic ? vpmagic->s : nullptr);
    *vp = pv_null;
    // With neither column text nor a magic string the value stays null, and that counts as
    // success.
    if (!src) return 1;
    // The magic value's text is copied too, so vp always owns its own memory. No error function is
    // passed; failure shows only in the return value.
    return heap_value(src, vp, nullptr) ? 1 : 0;
}

/* ---------------------------------------------------------------- short strings */

extern "C" pval TSsstringDefault(const char *s, struct pstatic *, ErrorFuncP, int *status) {
    if (status) *status = 1;
    // Unlike for heap strings, the spellings of an empty text also give the null value here.
    if (!strnonempty(s) || !std::strcmp(s, "NULL") || !std::strcmp(s, "\"\"") || !std::strcmp(s, "{}"))
        return pv_null;
    // strnlen stops after 8 characters, so longer defaults are cut.
    return short_value(std::string_view(s, strnlen(s, kShort)));
}

extern "C" pval TSsstringStringInput(const char *s, const char *, struct pstatic *, int, ErrorFuncP,
                                     int *status) {
    if (!s) return fail(status);
    if (status) *status = 1;
    return short_value(input_text(skip(s, kBlankSet), kShort));
}

extern "C" int TSsstringStringOutput(char *buf, int buflen, pval *vp, uint32_t format, const char *, int,
                                     int) {
    if (!vp) return put(buf, buflen, (format & FORMAT_SQL) ? "NULL" : "");
    // There is no null test as for heap strings: any value passed in is printed as its text, even
    // if empty.
    std::string s = short_text(vp);
    if (format & FORMAT_SQL) return put(buf, buflen, sql_literal(s));
    if (format & FORMAT_CODES) return put(buf, buflen, codes(s, true, format));
    if (format & FORMAT_QUOTE) return put(buf, buflen, "\"" + escaped(s) + "\"");
    return put(buf, buflen, s);
}

extern "C" int TSsstringFileOutput(FILE *fp, pval *vp, uint32_t format, const char *, int, int *, int,
                                   int, const char *formatstring) {
    if (!vp) return 0;
    std::string s = short_text(vp);
    if (formatstring) return write_formatted_string(fp, formatstring, s.c_str());
    if (format & FORMAT_CODES) return write_text(fp, codes(s, true, format));
    if (format & FORMAT_QUOTE) return write_text(fp, file_quoted(s));
    return write_text(fp, s);
}

extern "C" int TSsstringDatabaseInput(pval *vp, const char *s, pval *vpmagic) {
    // The magic value can be assigned whole because its characters lie inside it and no ownership
    // is involved.
    if (!s) {
        *vp = vpmagic ? *vpmagic : pv_null;
        return 1;
    }
    *vp = short_value(std::string_view(s, strnlen(s, kShort)));
    return 1;
}
