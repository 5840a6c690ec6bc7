/* Stand-in for the atom symbol decoder until the chemistry code lands: element symbols of the
 * element table (exact case) and atomic numbers; no query symbols. Weak, so the real one replaces it. */
#include <cstdlib>
#include <cstring>

#include "chem/tselement.h"
#include "objects/tsstring.h"

extern "C" __attribute__((weak)) int TSdecodeAtomSymbol(const char *text, int, int *type, int *elclass,
                                                         int *isotope, ErrorFuncP) {
    if (elclass) *elclass = 1;
    if (!text || !*text) return 0;
    int z = 0;
    if (isinteger(text, 0)) {
        z = atoi(text);
        if (z < 1 || z > 103) return 0;
    } else {
        for (int i = 0; eldata[i].symbol; i++)
            if (strcmp(eldata[i].symbol, text) == 0) z = eldata[i].oz;
        if (!z) return 0;
    }
    if (type) *type = 1;
    if (elclass) *elclass = z;
    if (isotope) *isotope = 0;
    return 1;
}
