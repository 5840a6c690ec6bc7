/* Stand-in for the format-spec decoder of the format registry until it lands: a slot number, or a
 * display, official or recognised name of a used slot (any case); no module is loaded. Weak, so
 * the registry replaces it. */
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "props/tsfiletab.h"

extern "C" __attribute__((weak)) int TSdecodeFileFormatSpec(const char *spec, int) {
    if (!spec || !*spec) return -1;
    char *end = nullptr;
    long n = strtol(spec, &end, 10);
    if (end != spec && !*end) return n >= 0 && n < FILETAB_SIZE && filetab[n].bio.name ? static_cast<int>(n) : -1;
    for (int i = 0; i < FILETAB_SIZE; ++i) {
        const FileTab &t = filetab[i];
        if (!t.bio.name) continue;
        if (strcasecmp(t.bio.name, spec) == 0 || (t.official && strcasecmp(t.official, spec) == 0)) return i;
        std::string recog = t.recog ? t.recog : "";
        size_t start = 0;
        while (start <= recog.size()) {
            size_t comma = recog.find(',', start);
            std::string word = recog.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!word.empty() && strcasecmp(word.c_str(), spec) == 0) return i;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return -1;
}
