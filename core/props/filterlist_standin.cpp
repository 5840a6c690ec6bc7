/* Weak stand-ins until the filter table lands: the table itself (empty until filters are
 * registered), the lookup of a filter by name or recognised name, and the filter list of a
 * property definition. No autoload. */
#include <cctype>
#include <cstring>
#include <string>

#include "kvor.h"

extern "C" {

__attribute__((weak)) PropFilter filtertab[FILTERTAB_SIZE];

__attribute__((weak)) PropFilterP TSdecodeFilter(const char *name, int autoload) {
    (void)autoload;
    if (!name) return nullptr;
    std::string key(name);
    size_t b = key.find_first_not_of(" \t\n\r\v");
    if (b == std::string::npos) return nullptr;
    key = key.substr(b, key.find_last_not_of(" \t\n\r\v") - b + 1);
    if (strcasecmp(key.c_str(), "none") == 0) return nullptr;
    for (int i = 0; i < FILTERTAB_SIZE; i++) {
        PropFilter &f = filtertab[i];
        if (!f.recog && !f.bio.name) continue;
        if ((f.bio.name && strlazycmp(f.bio.name, key.c_str()) == 0) ||
            (f.recog && decode_enum(key.c_str(), f.recog) >= 0))
            return &f;
    }
    return nullptr;
}

__attribute__((weak)) int TSdecodePropertyFilterList(const char *text, PropStaticP ps) {
    if (!ps) return 0;
    for (auto &f : ps->pfilter) f = nullptr;
    if (!text || !*text) return 1;
    int n = 0;
    const char *seps = " \t\n\r\v";
    for (const char *p = text; *p && n < PROP_FILTERS;) {
        p += strspn(p, seps);
        size_t len = strcspn(p, seps);
        if (!len) break;
        std::string word(p, len);
        p += len;
        if (strcasecmp(word.c_str(), "none") == 0) continue;
        PropFilterP f = TSdecodeFilter(word.c_str(), 1);
        if (!f) return 0;
        ps->pfilter[n++] = f;
    }
    return 1;
}

}
