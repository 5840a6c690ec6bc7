/* Lines of the text files the tests read from the shared data (plain or gzip-compressed). */
#ifndef KVOR_TESTS_TEXT_LINES_H
#define KVOR_TESTS_TEXT_LINES_H

#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

/* The first word of every line of a plain or gzip file (lines without one are passed over), at
 * most limit of them when limit is not 0; none when the file cannot be opened. */
inline std::vector<std::string> firstWords(const std::string &path, size_t limit = 0) {
    std::vector<std::string> out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    char line[8192];
    while (gzgets(f, line, sizeof line)) {
        std::istringstream in(line);
        std::string w;
        if (in >> w) out.push_back(w);
        if (limit && out.size() >= limit) break;
    }
    gzclose(f);
    return out;
}

#endif
