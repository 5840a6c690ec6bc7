/* Weak stand-in until the value-type extension registry lands: value-type names are decoded
 * against the table's biography names, official names and recognised names, without loading. */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvor.h"

namespace {
bool inList(const char *list, const char *name) {
    if (!list) return false;
    const char *p = list;
    while (*p) {
        const char *end = p + strcspn(p, ";,:");
        if (static_cast<size_t>(end - p) == strlen(name) && strncasecmp(p, name, end - p) == 0) return true;
        p = *end ? end + 1 : end;
    }
    return false;
}
}  // namespace

extern "C" __attribute__((weak)) int TSdecodeValueType(const char *spec, int) {
    if (!spec) return -1;
    while (isspace(static_cast<unsigned char>(*spec))) ++spec;
    std::string name(spec);
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    if (name.empty()) return -1;
    for (int i = 0; i < PVTAB_SIZE; ++i) {
        const DataType &dt = pvtab[i];
        if (!dt.bio.name) continue;
        if (strcasecmp(dt.bio.name, name.c_str()) == 0 || (dt.official && strcasecmp(dt.official, name.c_str()) == 0) ||
            inList(dt.recog, name.c_str()))
            return i;
    }
    return -1;
}
