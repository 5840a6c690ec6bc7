/* Stand-in for reading a database URL until retrieval from the store lands: nothing is found.
 * Weak, so the real one replaces it. */
#include <cstdio>

extern "C" __attribute__((weak)) FILE *TSfetchDbUrl(const char *, int, const char *, const char *, long) {
    return nullptr;
}
