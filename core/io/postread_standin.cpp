/* Stand-in for the post-read processing of records until it lands: only the position of the next
 * record is registered. Weak, so the full sequence replaces it. */
#include "io/tsfile.h"

extern "C" __attribute__((weak)) int TSpostReadProcessing(FileInfo *fi, ErrorFuncP errf, ReadHint *, ControlP,
                                                          EnsP *, ReactionP, unsigned, long) {
    TSregisterFile(fi, errf);
    return 1;
}
