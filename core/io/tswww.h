/* The URL state of a file handle or of a single fetch.
 * Only the record lives here so far; the URL client that fills it comes with the network code. */
#ifndef KVOR_TSWWW_H
#define KVOR_TSWWW_H

#include <stdio.h>
#include <netinet/in.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bit of WWWData.flags: the record owns its strings. */
#define WWWDATA_DYNAMIC 0x1

typedef struct wwwdata {
    char *url;           /* the URL as given */
    char *fullurl;       /* the complete URL */
    char *host;          /* host name */
    char *dir;           /* directory part, "/" by default */
    char *proto;         /* scheme name */
    char *file;          /* file part, "index.html" by default */
    char *location;      /* the fragment after "#" */
    char *user;          /* user name for authorization */
    char *passwd;        /* password for authorization */
    int filespecified;   /* 1 when the URL named a file */
    int port;            /* port number, 80 by default */
    int timeout;         /* seconds to wait for each network read, 30 by default */
    struct in_addr addr; /* resolved address, 0 when not resolved */
    unsigned long flags; /* WWWDATA_DYNAMIC */
    char *mimetype;      /* MIME type of the fetched resource */
    long lastmodified;   /* modification time, seconds since 1970 */
    long size;           /* size in bytes */
} WWWData, *WWWDataP;


/* ---- The URL client (the file layer opens URL names through it) ---- */

void TSinitWWWData(WWWData *w);
void TSfreeWWWData(WWWData *w);
void TScopyWWWData(WWWData *target, const WWWData *source);
/* Splits url into the record; 1. */
int TSsplitUrl(WWWData *w, const char *url);
/* Fetches url into a temporary stream (*fpp) rewound to its start; 0 or a result code 1-9. */
int TSfetchUrl(const char *url, int headeronly, int redirects, long ifmodsince, WWWData *w, FILE **fpp,
               int timeout, int *status, char *namebuf);
/* A live data stream to an HTTP or FTP URL already split into w, or null. */
FILE *TSopenInternetChannel(WWWData *w, const char *mode, int *controlfd);

#ifdef __cplusplus
}
#endif

#endif
