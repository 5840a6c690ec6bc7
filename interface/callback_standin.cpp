/* Stand-in for the script callback of the scripting interface: there is no interpreter yet, so
 * nothing is called (0). The handle and the value arrive as separate arguments; the interpreter
 * version must pass each to the command as one word and never evaluate them as script text.
 * Weak, so the interpreter version replaces it. */
#include "tsattach.h"

extern "C" __attribute__((weak)) int TScallTclCallback(const char *handle, const char *cmd, const char *value,
                                                       int keepresult, int bgerror) {
    (void)handle, (void)cmd, (void)value, (void)keepresult, (void)bgerror;
    return 0;
}
