// Error reporting: the error table, sinks and trace output.
#include "kvor.h"

extern "C" int TSerror(ErrorFuncP, int, ...) { return 0; }
