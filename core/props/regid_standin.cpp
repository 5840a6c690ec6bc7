/* Weak stand-in until the biography and registry-number code lands: the decoding of registry
 * numbers, instance numbers and bare names from decorated definition names. */
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "props/tsbio.h"

namespace {
bool blank(const char *s) {
    if (!s) return true;
    for (; *s; s++)
        if (!isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

// The number directly after the first mark in name, or -1 when the mark is missing or no digit
// follows it; later marks are not tried.
long number_after(const char *name, char mark) {
    const char *p = strchr(name, mark);
    if (!p || !isdigit(static_cast<unsigned char>(p[1]))) return -1;
    return strtol(p + 1, nullptr, 10);
}
}  // namespace

// Digits alone, with trailing blanks allowed, are the number itself: "12 " gives 12, but "12ab"
// goes on to the "#" search and gives -1.
__attribute__((weak)) long TSextractRegid(const char *name) {
    if (blank(name)) return -1;
    if (isdigit(static_cast<unsigned char>(name[0]))) {
        char *end = nullptr;
        long value = strtol(name, &end, 10);
        if (blank(end)) return value;
    }
    return number_after(name, '#');
}

__attribute__((weak)) long TSextractInstance(const char *name) {
    if (blank(name)) return -1;
    return number_after(name, ':');
}

// Drops a leading "?" and the "#n" and ":n" parts and stops at "(", so "?AB_C:2(x)" gives "AB_C";
// "%" and "/n" stay for split_name to parse. A blank name, or one starting with a digit or "#",
// gives null with buf empty.
__attribute__((weak)) char *TSextractPropname(char *buf, const char *name, int bufsize) {
    if (!buf || bufsize <= 0) return nullptr;
    buf[0] = '\0';
    if (blank(name)) return nullptr;
    const char *p = name;
    if (*p == '?') p++;
    if (*p == '#' || isdigit(static_cast<unsigned char>(*p))) return nullptr;
    int n = 0;
    while (*p && *p != '(' && n < bufsize - 1) {
        if (*p == '#' || *p == ':') {
            p++;
            while (isdigit(static_cast<unsigned char>(*p))) p++;
            continue;
        }
        buf[n++] = *p++;
    }
    buf[n] = '\0';
    return buf;
}
