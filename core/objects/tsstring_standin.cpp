// Least stand-ins for four text helpers until the text helpers' own implementation lands. They are
// weak definitions, so the real ones take over at link time without any change here; the owner
// removes this file.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objects/tsstring.h"

#define KVOR_STANDIN __attribute__((weak))

extern "C" {

KVOR_STANDIN int strnonempty(const char *s) {
    if (!s) return 0;
    for (; *s; ++s)
        if (!std::strchr(" \t\n\r\v", *s)) return 1;
    return 0;
}

KVOR_STANDIN int xstrcmp(const char *a, const char *b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return std::strcmp(a, b);
}

KVOR_STANDIN char *strrpl(char **slot, const char *text) {
    char *copy = text ? strdup(text) : nullptr;
    if (!slot) return copy;
    std::free(*slot);
    *slot = copy;
    return copy;
}

KVOR_STANDIN char *strpathcat(char *out, size_t size, const char *dir, const char *name) {
    if (!out) {
        out = static_cast<char *>(std::malloc(1025));
        if (!out) return nullptr;
        size = 1025;
    }
    if (size == 0) return out;
    out[0] = '\0';
    if (!strnonempty(name)) return out;
    std::string joined = name;
    if (name[0] != '/') {
        std::string base = dir && *dir ? dir : "";
        if (!base.empty() && base.back() != '/') base += '/';
        joined = base + name;
    }
    char real[PATH_MAX];
    std::string result;
    if (realpath(joined.c_str(), real)) {
        result = real;
    } else if (name[0] == '/') {
        result = name;
    } else {
        char cwd[PATH_MAX];
        result = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + name;
    }
    std::strncpy(out, result.c_str(), size - 1);
    out[size - 1] = '\0';
    return out;
}

}  // extern "C"
