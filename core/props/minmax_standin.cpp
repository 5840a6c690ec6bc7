/* Weak stand-in for resizing the arrays of compound values, until the compound-value code lands. */
#include "kvor.h"
#include "props/tsprops.h"

extern "C" {

__attribute__((weak)) int TSresizeCompoundArrays(PropValueP, int, ErrorFuncP errf) { return TSerror(errf, 80); }

}  // extern "C"
