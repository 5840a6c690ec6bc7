// Stand-in for the date-text parser until the scripting-interface services land: understands the
// layouts "Mon DD HH:MM:SS YYYY", "MM/DD/YYYY HH:MM:SS" and "MM/DD/YYYY" in local time, not the
// Tcl date syntax. Replace with the real one.
#include "kvor.h"

#include <cstring>
#include <ctime>

extern "C" int TSdecodeTime(const char *text, long *result) {
    if (result) *result = 0;
    if (!text || !*text) return 0;
    static const char *const layouts[] = {"%b %d %H:%M:%S %Y", "%m/%d/%Y %H:%M:%S", "%m/%d/%Y"};
    for (const char *layout : layouts) {
        struct tm tm;
        std::memset(&tm, 0, sizeof tm);
        const char *end = strptime(text, layout, &tm);
        if (!end) continue;
        while (*end == ' ' || *end == '\t') end++;
        if (*end) continue;
        tm.tm_isdst = -1;
        time_t t = mktime(&tm);
        if (t == static_cast<time_t>(-1)) continue;
        if (result) *result = static_cast<long>(t);
        return 1;
    }
    return 0;
}
