// The value table has no release handlers for compound and embedded-structure values yet: the
// fuzz targets release such values through their codecs' free direction, so that destroying an
// ensemble that carries them leaks nothing and a leak report points at a real fault.
#ifndef KVOR_FUZZ_RELEASE_STANDIN_H
#define KVOR_FUZZ_RELEASE_STANDIN_H

#include "kvor.h"

namespace fuzz_release {

inline int compound(pval *vp, int fieldidx) {
    if (fieldidx >= 0) return 1;
    XDR x{};
    x.x_op = XDR_FREE;
    xdr_compound(&x, &vp->c);
    *vp = pv_null;
    return 1;
}

inline int structure(pval *vp, int fieldidx) {
    if (fieldidx >= 0) return 1;
    XDR x{};
    x.x_op = XDR_FREE;
    xdr_structure(&x, &vp->ep);
    return 1;
}

inline void install() {
    if (!pvtab[P_COMPOUND].fre) pvtab[P_COMPOUND].fre = compound;
    if (!pvtab[P_STRUCTURE].fre) pvtab[P_STRUCTURE].fre = structure;
}

} // namespace fuzz_release

#endif
