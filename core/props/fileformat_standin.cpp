/* Weak stand-in until the file-format registry lands: no format name is known yet. */
#include "props/tsfiletab.h"

extern "C" __attribute__((weak)) int TSdecodeFileFormatSpec(const char *spec, int autoload) {
    (void)spec, (void)autoload;
    return -1;
}
