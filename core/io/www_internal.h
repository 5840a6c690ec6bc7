/* Inside the URL client, for the fuzz targets: the HTTP reply reader on its own, and reloading the
 * MIME tables. */
#ifndef KVOR_WWW_INTERNAL_H
#define KVOR_WWW_INTERNAL_H

#include "io/tswww.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the reply to a request already sent on fd (closed here): header, redirects (fetched anew
 * while redirects are left), body into a new temporary output. A result of TSfetchUrl. */
int TSreadHttpReply(WWWData *w, int fd, int headeronly, int redirects, long ifmodsince, FILE **out, int *status,
                    char *namebuf);

/* Forgets the MIME-type and mailcap tables, so the next look-up reads the files again. */
void TSreloadMimeTables(void);

#ifdef __cplusplus
}
#endif

#endif
