/* Helpers of the extension registries (value types, formats): record texts, and the reading of a
 * name or number that picks a table row. */
#ifndef KVOR_EXTCOMMON_H
#define KVOR_EXTCOMMON_H

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objects/tsstring.h"
#include "props/tsbio.h"
#include "tsattach.h"

namespace kvorext {

inline char *copyText(const char *s) { return s ? strdup(s) : nullptr; }

/* The slot's text becomes a copy of text (none for none). */
inline void takeText(char **slot, const char *text) {
    char *fresh = copyText(text);
    free(*slot);
    *slot = fresh;
}

inline void releaseText(char **slot) {
    free(*slot);
    *slot = nullptr;
}

/* A row name as the decoders read it: leading white space and one "#" skipped, trailing
 * white space cut. */
inline std::string specText(const char *spec) {
    while (isspace(static_cast<unsigned char>(*spec))) ++spec;
    if (*spec == '#') ++spec;
    std::string text(spec);
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

/* A decimal number and nothing else. */
inline bool decimalText(const std::string &s, long *value) {
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i >= s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (!isdigit(static_cast<unsigned char>(s[k]))) return false;
    *value = strtol(s.c_str(), nullptr, 10);
    return true;
}

/* Whether the text is a name of the keyword list (case-insensitive, whole words). */
inline bool namedIn(const std::string &spec, const char *list) { return list && decode_enum(spec.c_str(), list) >= 0; }

/* The first row of a table, from row 0 up to the first row without a biography name, that match
 * accepts; -1 when none. */
template <class Row, class Match> int scanRows(Row *table, int size, Match match) {
    for (int i = 0; i < size && table[i].bio.name; ++i)
        if (match(table[i])) return i;
    return -1;
}

/* Decodes a name or number against a table: a number is a registry number (of a row, else of the
 * registry files, whose name is then decoded), anything else a name the row's lists accept. */
template <class Row, class Names>
int decodeRow(Row *table, int size, std::string spec, bool numbers, RegidType kind, Names names) {
    long number = 0;
    if (numbers && decimalText(spec, &number)) {
        int row = scanRows(table, size, [&](const Row &r) { return r.bio.regid == number; });
        if (row >= 0) return row;
        const char *registered = TSlookupRegid(number, kind);
        if (!registered) return -1;
        spec = registered;
    }
    return scanRows(table, size, [&](const Row &r) { return names(spec, r); });
}

/* A name or number decoded with decode; when that finds nothing and autoload is set, the load
 * subcommand of command runs quietly with the same text, and decode is tried once more. */
template <class Decode> int decodeSpec(const char *spec, int autoload, const char *command, Decode decode) {
    if (!spec) return -1;
    const std::string text = specText(spec);
    if (text.empty()) return -1;
    int row = decode(text);
    if (row >= 0 || !autoload) return row;
    if (!TStryAutoload(text.c_str(), command)) return -1;
    return decode(text);
}

}  // namespace kvorext

#endif
