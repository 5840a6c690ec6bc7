/* Weak stand-in until the superatom table lands: no text names a superatom. */
#include "kvor.h"

extern "C" __attribute__((weak)) int TSidentifySuperatom(const char *) { return -1; }
