/* Stand-in for the search-path scanner and the definition-file readers until the loader and the
 * definition files land: the scanner looks for name.suffix (or the bare name without suffixes)
 * in each local directory of the list and hands each file found to the caller's function until
 * one accepts it; the readers read nothing. Weak, so the real ones replace them. */
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "kvor.h"

namespace {

std::vector<std::string> directories(const char *list) {
    std::vector<std::string> out;
    if (!list) return out;
    std::string cur;
    auto flush = [&]() {
        if (!cur.empty()) out.push_back(cur);
        cur.clear();
    };
    for (const char *p = list; *p; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ':')
            flush();
        else
            cur += *p;
    }
    flush();
    return out;
}

}  // namespace

extern "C" {

__attribute__((weak)) int TSscanAutoPath(const char *list, const char *name, const char *suffix1, const char *suffix2,
                                         const char *suffix3, AutoPathDbFunc, AutoPathFileFunc filefunc, char *result,
                                         void *a1, void *a2, void *a3, void *a4) {
    if (!name || !*name || !filefunc || std::strchr(name, '/')) return 0;
    const char *suffixes[3] = {suffix1, suffix2, suffix3};
    for (const std::string &dir : directories(list)) {
        std::vector<std::string> candidates;
        if (!suffix1) candidates.push_back(dir + "/" + name);
        for (const char *s : suffixes)
            if (s && *s) candidates.push_back(dir + "/" + name + "." + s);
        for (const std::string &path : candidates) {
            struct stat st {};
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (filefunc(dir.c_str(), path.c_str(), result, a1, a2, a3, a4)) return 1;
        }
    }
    return 0;
}

__attribute__((weak)) char *return_filename(const char *, const char *path, char *buf) {
    if (!path || !buf) return nullptr;
    std::snprintf(buf, PATH_MAX, "%s", path);
    return buf;
}

__attribute__((weak)) PropStaticP TSautoReadPropDescFile(const char *, const char *, const char *) { return nullptr; }

__attribute__((weak)) PropFilterP TSautoReadFilterDescFile(const char *, const char *, const char *) { return nullptr; }

}
