/* Stand-in for the data-table service of the scripting interface that the core calls when an
 * ensemble is destroyed: there are no tables yet. Weak, so the real service replaces it. */
#include "kvor.h"

extern "C" {

__attribute__((weak)) int TSremoveEnsAssocFromAllTables(EnsP) { return 1; }

}
