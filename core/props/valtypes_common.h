// Shared pieces of the built-in value-type handlers: character sets, output into a caller's
// buffer or a stream, checked printf formats, number reading and the definition fields they use.
#ifndef KVOR_VALTYPES_COMMON_H
#define KVOR_VALTYPES_COMMON_H

#include "kvor.h"
#include "objects/tsstring.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace kvor::values {

inline constexpr const char *kBlankSet = " \t\n\r\v";
inline constexpr const char *kFieldSepSet = " \t\n\r\v,:;";

// s advanced past the characters of set.
inline const char *skip(const char *s, const char *set) {
    while (*s && std::char_traits<char>::find(set, std::char_traits<char>::length(set), *s)) s++;
    return s;
}

// The definition's enumeration list and default text (null without a definition).
const char *definition_enum(const struct pstatic *ps);
const char *definition_default(const struct pstatic *ps);

// Reports code with the input text, its trailing blanks cut, as the message argument.
void report_input_error(ErrorFuncP errf, int code, const char *s);

// Copies text into buf (buflen bytes); 1 when it fits, else 0 and buf holds the empty text.
int put(char *buf, int buflen, std::string_view text);

// Writes text to fp; its length, or -1 when writing failed.
int write_text(FILE *fp, std::string_view text);

// printf-style formatting into a std::string.
std::string strf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* The decimal text of v, as "%lld" gives it. */
std::string decimal(long long v);

// Writes a caller's printf format with the handler's arguments. kinds holds one letter per
// argument, 'i' (int), 'u' (unsigned), 'd' (double) or 's' (text); each conversion must suit its
// argument, length modifiers are dropped so that every argument is passed with its own type, and
// a format with "*", "%n", an unknown conversion or the wrong number of conversions writes
// nothing and gives -1.
int write_formatted_ints(FILE *fp, const char *fmt, std::string_view kinds, const long long *args);
int write_formatted_double(FILE *fp, const char *fmt, double a);
int write_formatted_doubles(FILE *fp, const char *fmt, double a, double b);
int write_formatted_string(FILE *fp, const char *fmt, const char *s);

// Reads a number like strtol/strtoul but limited to the 32-bit range (saturating, as on hosts
// whose long is 32 bits). *end is s when no digits were read.
int32_t read_int32(const char *s, const char **end, int base);
uint32_t read_uint32(const char *s, const char **end, int base);

// A double narrowed to single precision without undefined behaviour for values beyond its range.
float to_float(double v);

// The literal of a number for SQL: the fixed form with 6 decimals, trailing zeros cut, when that
// reads back as the same value (single precision compared for floats), else the shortest form
// that does; non-finite values as "Infinity", "-Infinity", "NaN" (the caller quotes them).
std::string sql_number(double v, bool single);

// The SQL literal of a text. Quotes are doubled; a text with backslashes or control characters
// becomes an escape-string literal (E'...') that every server setting reads the same way.
std::string sql_literal(std::string_view s);

} // namespace kvor::values

#endif
