/* Stand-in for the property column names of stored ensembles until the ensemble writer lands.
 * Weak, so the real one replaces it. */
#include <cstdio>

#include "db/tsdb.h"

/* The name cut to 32 characters with "/" as "_", "*" as "X" and "%" as "O"; buf holds 33. */
extern "C" __attribute__((weak)) char *TSpostgresPropName(char *buf, const char *name) {
    std::snprintf(buf, 33, "%s", name ? name : "");
    for (char *p = buf; *p; ++p) {
        if (*p == '/') *p = '_';
        else if (*p == '*') *p = 'X';
        else if (*p == '%') *p = 'O';
    }
    return buf;
}
