// A format whose check function is exported under a name of no standard form (badcheck_sniff):
// loading it must fail with the undefined-symbol error and leave no slot taken.
#include "kvor.h"

KVOR_MODULE_EXPORT int badcheck_sniff(FileInfo *) { return 0; }

KVOR_MODULE_EXPORT FileTab badcheck_info = {
    .bio = {.name = const_cast<char *>("Badcheck"), .version = const_cast<char *>("1.0")},
    .official = const_cast<char *>("F_BADCHECK"),
    .recog = const_cast<char *>("badcheck"),
    .check_function = badcheck_sniff,
};
