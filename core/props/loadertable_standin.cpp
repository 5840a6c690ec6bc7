/* Weak stand-ins until the dynamic loader lands: releasing and copying a loader table. Without
 * the loader no file is ever loaded, so a copy starts empty. */
#include <cstdlib>
#include <cstring>

#include "props/tsprops.h"

extern "C" {

__attribute__((weak)) int TSfreeDynamicLoaderTable(Dload *dl) {
    if (!dl) return 0;
    for (int i = 0; i < dl->nfiles && dl->file; i++) free(dl->file[i]);
    free(dl->file);
    free(dl->type);
    free(dl->origin);
    free(dl->handle);
    free(dl->tstamp);
    free(dl->startsym);
    memset(dl, 0, sizeof *dl);
    return 1;
}

__attribute__((weak)) int TScopyDynamicLoaderTable(Dload *dst, Dload *src) {
    if (!dst) return 0;
    (void)src;
    memset(dst, 0, sizeof *dst);
    return 1;
}

}
