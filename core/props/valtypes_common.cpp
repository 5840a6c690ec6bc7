// Shared pieces of the built-in value-type handlers.
#include "valtypes_common.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>


namespace kvor::values {

const char *definition_enum(const struct pstatic *ps) { return ps ? ps->penum : nullptr; }
const char *definition_default(const struct pstatic *ps) { return ps ? ps->pdefault : nullptr; }

void report_input_error(ErrorFuncP errf, int code, const char *s) {
    // The text is copied because the caller's input is const and the trailing blanks are cut in
    // place: "12x" followed by a newline is reported as "12x". A null input is reported as empty
    // text.
    std::string text(s ? s : "");
    text.resize(strtraillen(text.c_str(), kBlankSet));
    TSerror(errf, code, text.c_str());
}

int put(char *buf, int buflen, std::string_view text) {
    if (!buf || buflen <= 0) return 0;
    // Equality already fails, as the terminator needs a byte too: "NULL" needs a buflen of 5. A
    // text that is too long is dropped whole, never cut short.
    if (text.size() >= static_cast<size_t>(buflen)) {
        *buf = 0;
        return 0;
    }
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = 0;
    return 1;
}

int write_text(FILE *fp, std::string_view text) {
    if (text.empty()) return 0;
    // A short write counts as failure, although part of the text may already have reached the
    // stream.
    if (std::fwrite(text.data(), 1, text.size(), fp) != text.size()) return -1;
    return static_cast<int>(text.size());
}

std::string strf(const char *fmt, ...) {
    // Most texts are short: formatted once into a stack buffer, a second time only when longer.
    char small[128];
    va_list ap, ap2;
    va_start(ap, fmt);
    // The first vsnprintf uses up ap, so the second pass for long texts needs its own copy, taken
    // before that call.
    va_copy(ap2, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    // n leaves out the terminator, so 127 characters still fit the stack buffer and 128 take the
    // second pass. A negative n, a formatting error, gives an empty string.
    if (n > 0 && static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n > 0) {
        // One extra byte makes room for the terminator that vsnprintf writes; it is cut off again
        // afterwards.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    va_end(ap);
    return out;
}

std::string decimal(long long v) {
    // The longest result, -9223372036854775808, has 20 characters, so the conversion can't run out
    // of room. to_chars writes no terminator, hence the end pointer below.
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    return std::string(digits, r.ptr);
}

namespace {

// One piece of a caller's format: literal text and at most one conversion at its end.
struct Piece {
    std::string fmt; // printf format of this piece, length modifiers removed
    char conv = 0;   // conversion letter, 0 for literal text only
};

// Cuts a format into pieces that can each be printed with one argument. For example, "a%5ldb%%"
// becomes "a%5d" with conversion d, and then "b%%" as literal text.
bool split_format(const char *fmt, std::vector<Piece> &pieces) {
    Piece cur;
    for (const char *p = fmt; *p;) {
        if (*p != '%') {
            cur.fmt += *p++;
            continue;
        }
        if (p[1] == '%') {
            // Both signs are kept because the piece still passes through snprintf, which turns
            // them into one.
            cur.fmt += "%%";
            p += 2;
            continue;
        }
        std::string spec = "%";
        p++;
        while (*p && std::strchr("-+ #0'", *p)) spec += *p++;
        while (*p >= '0' && *p <= '9') spec += *p++;
        if (*p == '.') {
            spec += *p++;
            while (*p >= '0' && *p <= '9') spec += *p++;
        }
        while (*p && std::strchr("hlLqjzt", *p)) p++;
        // The end of the text is tested first, since strchr would also find the terminating zero
        // in the set. A "*" or "%n" ends up here as well and rejects the whole format.
        if (!*p || !std::strchr("diouxXcfFeEgGaAs", *p)) return false;
        spec += *p;
        cur.fmt += spec;
        cur.conv = *p++;
        pieces.push_back(std::move(cur));
        cur = Piece{};
    }
    if (!cur.fmt.empty()) pieces.push_back(std::move(cur));
    return true;
}

// snprintf with a format checked by split_format and its one argument.
template <typename T> std::string fmt1(const std::string &f, T arg) {
    // The first call only measures, the second writes. A result of no characters, such as "%s"
    // with an empty text, returns early.
    int n = std::snprintf(nullptr, 0, f.c_str(), arg);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), f.c_str(), arg);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Expects a letter that split_format accepted; after the three tests only s is left.
char kind_of(char conv) {
    if (std::strchr("dic", conv)) return 'i';
    if (std::strchr("ouxX", conv)) return 'u';
    if (std::strchr("fFeEgGaA", conv)) return 'd';
    return 's';
}

// The formatted text of the pieces with one argument for each conversion, or false.
bool render(const char *fmt, std::string_view kinds, const long long *ints, const double *dbls,
            const char *str, std::string &out) {
    std::vector<Piece> pieces;
    if (!fmt || !split_format(fmt, pieces)) return false;
    size_t arg = 0;
    for (const Piece &pc : pieces) {
        if (!pc.conv) {
            // Literal text is formatted too, so that "%%" shrinks to one sign; the 0 is a surplus
            // argument that printf ignores.
            out += fmt1(pc.fmt, 0);
            continue;
        }
        if (arg >= kinds.size()) return false;
        char want = kinds[arg], have = kind_of(pc.conv);
        bool integral = want == 'i' || want == 'u';
        if (integral && (have == 'i' || have == 'u')) {
            // The argument is cast to the exact type the conversion reads, as passing a long long
            // to a plain %d would be undefined. Signed and unsigned arguments accept each other's
            // conversions.
            if (have == 'i')
                out += fmt1(pc.fmt, static_cast<int>(ints[arg]));
            else
                out += fmt1(pc.fmt, static_cast<unsigned>(ints[arg]));
        } else if (want == 'd' && have == 'd') {
            out += fmt1(pc.fmt, dbls[arg]);
        } else if (want == 's' && have == 's') {
            out += fmt1(pc.fmt, str);
        } else {
            return false;
        }
        arg++;
    }
    // Arguments left over mean too few conversions, which is refused just like too many. On false,
    // out may hold part of the text, so callers drop it.
    return arg == kinds.size();
}

} // namespace

int write_formatted_ints(FILE *fp, const char *fmt, std::string_view kinds, const long long *args) {
    std::string out;
    if (!render(fmt, kinds, args, nullptr, nullptr, out)) return -1;
    return write_text(fp, out);
}

int write_formatted_double(FILE *fp, const char *fmt, double a) {
    std::string out;
    if (!render(fmt, "d", nullptr, &a, nullptr, out)) return -1;
    return write_text(fp, out);
}

int write_formatted_doubles(FILE *fp, const char *fmt, double a, double b) {
    std::string out;
    double args[2] = {a, b};
    if (!render(fmt, "dd", nullptr, args, nullptr, out)) return -1;
    return write_text(fp, out);
}

int write_formatted_string(FILE *fp, const char *fmt, const char *s) {
    std::string out;
    if (!render(fmt, "s", nullptr, nullptr, s ? s : "", out)) return -1;
    return write_text(fp, out);
}

int32_t read_int32(const char *s, const char **end, int base) {
    char *e = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &e, base);
    *end = e;
    // The 64-bit result is clamped: "3000000000" gives 2147483647. *end still points past all the
    // digits, so the caller can't see from it that the value was limited.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t read_uint32(const char *s, const char **end, int base) {
    char *e = nullptr;
    const char *p = skip(s, kBlankSet);
    // The sign is looked up separately because strtoull folds it into a 64-bit result, where the
    // 32-bit limit could no longer be tested.
    bool negative = *p == '-';
    unsigned long long v = std::strtoull(s, &e, base);
    *end = e;
    if (negative) {
        // A negative number wraps as an unsigned 32-bit number would.
        unsigned long long m = std::strtoull(p + 1, nullptr, base);
        if (m > 0xffffffffULL) return 0xffffffffu; // saturated magnitude
        // The magnitude is negated modulo 2^32, so "-2" gives 4294967294.
        return static_cast<uint32_t>(0u - static_cast<uint32_t>(m));
    }
    return v > 0xffffffffULL ? 0xffffffffu : static_cast<uint32_t>(v);
}

float to_float(double v) {
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    // Round to nearest as the hardware does: up to half a step above the largest float still
    // rounds down to it; the half-way point itself rounds to even, which is infinity.
    const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    if (v >= overflow) return std::numeric_limits<float>::infinity();
    if (v <= -overflow) return -std::numeric_limits<float>::infinity();
    // Values between FLT_MAX and the overflow threshold are set to FLT_MAX by hand, since casting
    // a double outside the float range is undefined.
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(v);
}

std::string sql_number(double v, bool single) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    // Zeros are stripped only down to the decimal point, which always stands in the "%.6f" text:
    // 2.5 goes from "2.500000" to "2.5", and 100 from "100.000000" over "100." to "100".
    std::string fixed = strf("%.6f", v);
    while (!fixed.empty() && fixed.back() == '0') fixed.pop_back();
    if (!fixed.empty() && fixed.back() == '.') fixed.pop_back();
    // Reading the text back shows whether six decimals were enough. For 1e-9 the fixed form
    // shrinks to "0", which differs, so the shortest form "1e-09" is used. A float 0.1 widened to
    // double still gives "0.1", as it is compared in single precision.
    double back = std::strtod(fixed.c_str(), nullptr);
    bool same = single ? to_float(back) == to_float(v) : back == v;
    if (same) return fixed;
    char buf[64];
    std::to_chars_result r = (single && std::fabs(v) <= FLT_MAX)
                                 ? std::to_chars(buf, buf + sizeof buf, to_float(v))
                                 : std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The SQL literal of a text. Quotes are doubled; a text with backslashes or control characters
// becomes an escape-string literal (E'...') so that the server reads it the same way whatever
// its standard_conforming_strings setting.
std::string sql_literal(std::string_view s) {
    bool plain = true;
    // Bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, don't look like
    // control characters.
    for (unsigned char c : s)
        if (c == '\\' || c < 0x20 || c == 0x7f) plain = false;
    std::string out = plain ? "'" : "E'";
    for (unsigned char c : s) {
        if (c == '\'') {
            // Quotes are doubled in both literal forms: it's becomes 'it''s'.
            out += "''";
        } else if (plain || (c != '\\' && c >= 0x20 && c != 0x7f)) {
            out += static_cast<char>(c);
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            // The octal escape has a fixed width of three digits, so a digit following in the text
            // can't be read as part of it.
            default: out += strf("\\%03o", c); break;
            }
        }
    }
    return out + "'";
}

} // namespace kvor::values
