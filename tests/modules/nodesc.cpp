// A format module without its description record nodesc_info.
#include "kvor.h"

KVOR_MODULE_EXPORT int TScheckNodescFile(FileInfo *) { return 0; }
