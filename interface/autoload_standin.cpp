/* Stand-ins for the file autoload searches of the scripting interface until they land: a name
 * that is itself a readable file is found, nothing else. Weak, so the real searches replace them. */
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kvor.h"

namespace {
char *found(const char *name, char *buf) {
    if (!name || !*name || access(name, R_OK) != 0) return nullptr;
    if (!buf) buf = static_cast<char *>(malloc(1024));
    if (!buf) return nullptr;
    strnzcpy(buf, name, 1024);
    return buf;
}
}  // namespace

extern "C" {
__attribute__((weak)) char *obj_autoload(const char *name, char *buf) { return found(name, buf); }
__attribute__((weak)) char *source_autoload(const char *name, const char *, char *buf) { return found(name, buf); }
__attribute__((weak)) char *auxdata_autoload(const char *name, char *buf) { return found(name, buf); }
__attribute__((weak)) char *testdata_autoload(const char *name, char *buf) { return found(name, buf); }
__attribute__((weak)) char *script_autoload(const char *name, char *buf) { return found(name, buf); }
}
