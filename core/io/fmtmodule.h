/* Helpers shared by the loadable format modules on top of the coordinate-format helpers: the
 * syntax error of a record, a text field of a compound value, and a skip over the rest of a file
 * that holds one record. Not part of the public interface. */
#ifndef KVOR_FMTMODULE_H
#define KVOR_FMTMODULE_H

#include "io/coordfmt.h"

namespace kvorcoord {

/* Error 42 with the current line and the record number plus one; 0. */
inline int syntaxError(FileInfo *fi, ErrorFuncP errf) {
    TSerror(errf, 42, fi->status.lc, static_cast<long>(fi->status.rc) + 1);
    return 0;
}

/* The text of a named string field of the object's compound value; null when there is none. */
inline const char *compoundText(const PropAccess &pac, ChemobjP cp, const char *field) {
    const int idx = TSgetNamedFieldIndex(pac.ps, field);
    const PropValue &v = V(cp, pac);
    if (idx < 0 || !v.c.fields) return nullptr;
    return v.c.fields[idx].s;
}

/* Passes over every line up to the end of the file, copying them to the skip's copy handle. */
inline int skipToEnd(FileInfo *fi, ErrorFuncP errf, int errlev, FileInfo *fcopy) {
    if (!fi) return 0;
    int len = 0;
    bool lines = false, copying = true;
    while (char *l = TSgetFileLine(&len, fi)) {
        lines = true;
        if (copying) copying = copyLine(fcopy, l);
    }
    return skipAtEnd(fi, errf, errlev, lines, 1);
}

}  // namespace kvorcoord

#endif
