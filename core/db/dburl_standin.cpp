// Stand-in for fetching a stored ensemble named by a database URL, until the database layer lands:
// there is no database to ask, so nothing is found. Weak, so the real definition takes over.
#include <cstdio>

extern "C" __attribute__((weak)) FILE *TSfetchDbUrl(const char *host, int port, const char *database,
                                                    const char *table, long record) {
    return nullptr;
}
