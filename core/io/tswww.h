/* The URL state of a file handle or of a single fetch.
 * Only the record lives here so far; the URL client that fills it comes with the network code. */
#ifndef KVOR_TSWWW_H
#define KVOR_TSWWW_H

#include <stdio.h>
#include <netinet/in.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of WWWData.flags: the record owns its strings; */
#define WWWDATA_DYNAMIC 0x1
/* the URL's host part holds a user part, a "#" or "?", a backslash, or a port that is empty or no
 * number (the URL syntax has none of these, and readers disagree on the host they name): such a
 * URL is never fetched nor opened; */
#define WWWDATA_BADURL 0x2
/* every URL fetched through the record, each redirect target included, must be on the trusted
 * list (kept across the splits of the fetch); */
#define WWWDATA_TRUSTEDONLY 0x4
/* a channel stands behind the status line of an HTTP reply, before its header lines. */
#define WWWDATA_INHEADER 0x8

struct wwwdata;

/* A growing text buffer of the socket readers; text is malloc'ed (free it), size its capacity. */
typedef struct ServerLineBuffer {
    char *text;
    size_t size;
} ServerLineBuffer;

/* Makes the record own its strings; nothing when it already does. */
void TSdynamizeWWWData(struct wwwdata *w);
/* Completes a record without a scheme from base (host, port, scheme); 1. */
int TSmergeUrl(struct wwwdata *rel, struct wwwdata *base);
/* Fills w->addr from w->host through the host cache; 1, or 0 when the name cannot be resolved. */
int TSresolveAddr(struct wwwdata *w);
/* One line from a socket (or from gz when given, a gzFile), the line feed kept; lines of an FTP
 * reply (ftpmode) are consumed to the last one. Null at time-out or end of input. */
char *TSgetServerLine(ServerLineBuffer *lb, int fd, int timeout, int ftpmode, long *count, void *gz);
/* One word from a socket (quotes and <...> group; a terminator ends the word and is kept). */
char *TSgetServerWord(ServerLineBuffer *lb, int fd, const char *separators, const char *terminators,
                      int timeout, long *count, long *lines, void *gz);
/* The MIME type of a file suffix, the viewer action of a MIME type (tables read on first use). */
const char *TSgetMimeType(const char *suffix);
const char *TSgetMimeAction(const char *mimetype);
/* The time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") in buf of size bytes; returns buf. */
char *TShttpDate(char *buf, size_t size, long time);
/* Fetch results. */
#define URL_OK 0
#define URL_NOHOST 1
#define URL_SELECTFAIL 2
#define URL_TIMEOUT 3
#define URL_NOMETHOD 4
#define URL_CONNECTFAIL 5
#define URL_LOGINFAIL 6
#define URL_NOTFOUND 7
#define URL_NOPASV 8
#define URL_NOSOCKET 9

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
