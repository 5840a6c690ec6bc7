/* Weak stand-in until the compound-value code lands: compound field tables are not built yet. */
#include "props/tsprops.h"

__attribute__((weak)) int TSscanPropDefinitionCompoundStructure(PropStaticP ps, ErrorFuncP errf) { return ps ? 1 : 0; }
