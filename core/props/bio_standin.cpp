/* Weak stand-in until the biography code lands: qualified names of definitions. */
#include <cctype>
#include <cstdio>
#include <cstring>

#include "props/tsbio.h"

/* The name (cut to 32 characters) and "#regid" when the registry number is not 0; buf needs 45
 * bytes. Null (buf empty) without a name. */
extern "C" __attribute__((weak)) char *TSgetQualifiedName(char *buf, const Biography *bio) {
    if (!buf) return nullptr;
    buf[0] = '\0';
    if (!bio || !bio->name) return nullptr;
    bool blank = true;
    for (const char *p = bio->name; *p; ++p)
        if (!isspace(static_cast<unsigned char>(*p))) blank = false;
    if (blank) return nullptr;
    if (bio->regid) snprintf(buf, 45, "%.32s#%ld", bio->name, static_cast<long>(bio->regid));
    else snprintf(buf, 45, "%.32s", bio->name);
    return buf;
}
