/* The URL state of a file handle or of a single fetch.
 * Only the record lives here so far; the URL client that fills it comes with the network code. */
#ifndef KVOR_TSWWW_H
#define KVOR_TSWWW_H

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

#ifdef __cplusplus
}
#endif

#endif
