/* Network services of the database and computation-server layer: host names, and remote property
 * computation over TCP (a structure server in computation-server mode computes a property for
 * another process) and by e-mail. */
#ifndef KVOR_TSNET_H
#define KVOR_TSNET_H

#include <stddef.h>
#include <rpc/types.h>
#include <rpc/xdr.h>

#include "props/tsvalue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The official name of host in out (size bytes): an empty, blank or "localhost" name means the
 * local host; a name without a dot gets "." and the local domain appended when one is known.
 * Returns out, or null with out emptied when the host cannot be looked up. */
char *hostresolve(char *out, size_t size, const char *host);

struct PropAccess;
struct pstatic;
struct kvor_ens;
struct FileInfo;
struct ErrorFunc;

/* ---- The computation protocol ----
 * One TCP connection per request; both ends wrap the socket in an XDR record stream and every
 * message is one record. Synchronous: request, status, structure, status with the property slot.
 * Asynchronous: request, status, structure, status (the connection ends); the result comes on a
 * new connection to the client's reply port: status, the request echoed, the slot. */

#define SV_REQUEST_VERSION 1
#define SV_DEFAULT_PORT 16520      /* of a computation server */
#define SV_REPLY_PORT_FIRST 16530  /* reply ports of asynchronous requests, both ends included */
#define SV_REPLY_PORT_LAST 16719
#define SV_STREAM_BUFFER 20480     /* send and receive buffers of the record streams */
#define SV_HEADER_SECONDS 30       /* the server reads a request header within this time */
#define SV_MIN_WAIT_SECONDS 10     /* the client waits at least this long for each status */

typedef enum {
    SV_OK = 0,
    SV_BADHEADER = 1,     /* the request was not read completely in time (never sent) */
    SV_BADHOST = 2,       /* host missing or not resolvable */
    SV_BADPEER = 3,       /* the connection does not come from host's address */
    SV_BADFUNC = 4,       /* undefined property, or one the server does not compute itself */
    SV_NOTSERVING = 5,    /* the server does not serve the property */
    SV_BADPASSWD = 6,
    SV_BADACCESS = 7,     /* the access level refuses the user or host */
    SV_NOMEM = 8,         /* no ensemble for the structure (never sent) */
    SV_BADSTRUCTURE = 9,
    SV_BADAUTH = 10,      /* the verification procedure refused */
    SV_COMPFAILED = 11,
    SV_NOCONTACT = 12,    /* the reply port could not be reached (never sent) */
    SV_INCOMPLETE = 13,   /* a required input property was not sent */
    SV_OVERLOAD = 14,     /* reserved */
    SV_BADSIGNATURE = 15  /* reserved */
} ServerCompStatus;

/* The status names, for messages. */
#define SV_STATUS_KEYWORDS                                                                        \
    "SV_OK:SV_BADHEADER:SV_BADHOST:SV_BADPEER:SV_BADFUNC:SV_NOTSERVING:SV_BADPASSWD:SV_BADACCESS:" \
    "SV_NOMEM:SV_BADSTRUCTURE:SV_BADAUTH:SV_COMPFAILED:SV_NOCONTACT:SV_INCOMPLETE:SV_OVERLOAD:"    \
    "SV_BADSIGNATURE"

/* The request record, in wire order. Texts are nullable heap strings; numbers of type long and
 * unsigned long travel as 32 bits. */
typedef struct ServerCompRequest {
    int reqversion;      /* 1 */
    char *pname;         /* qualified name of the definition */
    char *parameters;    /* the definition's parameters, the server computes with them */
    char *user;          /* login name of the requesting user */
    char *email;
    char *host;          /* the requesting host's IPv4 address, dotted */
    char *passwd;        /* password of a protected definition; never logged or shown */
    char *account;       /* account to be charged */
    int replyport;       /* reply port of an asynchronous request, else -1 */
    char *handle;        /* the ensemble's handle on the client */
    char *sessionkey;    /* the client process's session key */
    char *signature;     /* not used */
    unsigned long t;     /* time of sending, set by every encoding */
    int async;
    Uint8 hash;          /* E_HASH of the ensemble at the time of an asynchronous request */
    long hostid;
    int priority;
    long tan;
    long pin;
} ServerCompRequest;

/* Gives a fresh record its initial values (reqversion 1, replyport -1, the rest 0 or none). */
void TSinitServerRequest(ServerCompRequest *req);
/* Frees the texts and resets the record as TSinitServerRequest does. */
void TSfreeServerRequest(ServerCompRequest *req);
/* The codec: encoding sets t to now first; decoding resets the record first; freeing frees the
 * texts and the record itself. */
bool_t xdr_ServerCompRequest(XDR *xdrs, ServerCompRequest *req);
/* The name of a status (SV_OK ...), "unknown" for any other value. */
const char *TSserverStatusName(int status);

/* ---- Sockets and record streams ---- */

/* Waits until fd is readable: 1; time-out: error 153 and 0; wait error: error 153 and -1. On
 * time-out and error the descriptor is closed. */
int TSwaitSocket(int fd, int seconds, struct ErrorFunc *errf);
/* The host-database entry of name (case-insensitive; a dotted name also matches an entry that
 * begins with its first label) that is not the loopback entry, or null. */
struct hostent *TSgethostbyname(const char *name);
/* Switches lingering off, closes *fd and sets it to -1; nothing when it holds -1. */
void TScloseSocket(int *fd);

/* A record stream over a connected socket, for encoding and decoding. The reads take at most
 * limit bytes from the socket in all (0: no limit); beyond that they fail. */
typedef struct ServerStream {
    XDR xdr;
    int fd;
    long limit;
    long used;
} ServerStream;
void TSopenServerStream(ServerStream *s, int fd, long limit);
void TScloseServerStream(ServerStream *s);
/* Turns the stream to reading and moves to the start of the next record; 0 when there is none. */
int TSserverStreamRead(ServerStream *s);
/* Turns the stream to writing. */
void TSserverStreamWrite(ServerStream *s);

/* ---- The client ---- */

/* Fills req for the definition and ensemble; own is this host's address (network order). */
void TSfillServerRequest(ServerCompRequest *req, unsigned long own, struct pstatic *ps, struct kvor_ens *ep);
/* Computes the record's property on the definition's computation server, synchronously (sync 1)
 * or asynchronously (0); 1 on success (asynchronous: the request was accepted and the slot is
 * pending), 0 on failure. */
int TSlaunchServerComputation(struct PropAccess *pac, int sync);
/* Opens the reply port of asynchronous requests (once); 1 when it is open, 0 when asynchronous
 * replies are switched off (asyncport -1) or no port of the range can be had. */
int TSinitAsyncPort(struct ErrorFunc *errf);
/* Takes one reply on the listening reply port; 1 when a result was stored. A reply is taken only
 * from the server a pending request of this process went to, for that request's ensemble and
 * property; anything else changes nothing. */
int TSprocessServerReply(int fd, struct ErrorFunc *errf);
/* Number of asynchronous requests of this process still waiting for their reply. */
int TSpendingServerRequests(void);

/* ---- The server ---- */

/* Serves one request on a connected socket and closes it; the final status (SV_BADHEADER,
 * SV_NOMEM and SV_NOCONTACT are never sent). */
int TSprocessServerRequest(int fd);
/* True when host is this server's host or a member of the netgroup "tavrixhosts". */
int TSisLocalHost(const char *host, const char *user, const char *domain);
/* The alarm handler of the header read: ends the process with status 1. */
void TSserverAbort(int sig);
/* 1 when the request's password equals the definition's; the comparison takes the same time
 * wherever the texts differ. */
int TScheckServerPassword(const char *given, const char *expected);

/* ---- E-mail requests ---- */

/* Mails the ensemble of the record, in the native ASCII format, to the definition's service
 * address and marks the slot pending; 1 when the message was handed to the mail program. */
int TSsendEmailComputationRequest(struct PropAccess *pac);

/* A reply to an e-mail request, opened with the file layer (its mail header read at opening):
 * taken when it comes from the address the request went to, carries this process's session key
 * and names the pending property in its subject, and its body (the ensemble in the native ASCII
 * format) has the structure the request was sent for and a value of the property. The value is
 * stored in the pending slot; 1 when it was, 0 otherwise (nothing is changed). */
int TSprocessEmailComputationReply(struct FileInfo *fi, struct ErrorFunc *errf);

/* Reads the replies to this process's pending e-mail requests from a mailbox file (mbox; none:
 * $MAIL, else the user's mailbox in /var/mail), leaving the mailbox as it is. The number of
 * values stored, -1 when the mailbox cannot be read. */
int TSreadEmailComputationReplies(const char *mailbox);

/* The number of e-mail requests of this process that still wait for their reply (those whose
 * ensemble is gone or whose slot waits no longer are forgotten). */
int TSpendingEmailRequests(void);

/* The mailbox that replies are read from: $MAIL, else the user's mailbox in /var/mail. */
const char *TSreplyMailbox(void);

/* ---- The workbench link ----
 * An interactive workbench drives the structure server over ONC RPC: the server's program takes
 * a Startup record in its startup procedure, and the workbench's callback program takes a
 * Kvorrequest in each of its procedures. Numbers of type unsigned long travel as 32 bits. */

#define WB_HOST_MAX 100 /* characters of Startup.host */

typedef struct Startup {
    unsigned long callback_id;      /* program number of the workbench's callback program */
    unsigned long callback_version;
    char *host;                     /* host of the callback program, at most WB_HOST_MAX characters */
    unsigned long shandle;          /* the workbench's handle, returned in every request */
    unsigned long ihandle;          /* its second handle, returned likewise */
    struct {
        unsigned int script_len;    /* with its terminating zero byte; 0 for none */
        char *script_val;
    } script;                       /* Tcl script run at start-up */
    char *iconbitmap;               /* X bitmap text of the server's icon, may be empty */
    char *iconlabel;                /* icon name and window title, may be empty */
} Startup;

typedef struct Enshash {
    unsigned long l; /* low word */
    unsigned long h; /* high word */
} Enshash;

typedef struct Kvorrequest {
    char *enshandle;       /* the workbench's handle of the ensemble concerned, or empty */
    Enshash enshash;       /* its structure hash, or 0, 0 */
    char *itemname;        /* a definition's or filter's name, or empty */
    unsigned long reqcode; /* action code or computation mode, else 0 */
    unsigned long shandle; /* of the connected workbench */
    unsigned long ihandle;
    unsigned long spare;   /* 0 */
} Kvorrequest;

/* The XDR filters of the two records: encode, decode and free by the stream's operation. Decoded
 * texts and the script are heap memory (freed by XDR_FREE); a text or script longer than the
 * setting server_maxrequest (bytes) fails to decode before anything is allocated. A null text is
 * encoded as the empty one. */
bool_t xdr_Startup(XDR *xdrs, Startup *objp);
bool_t xdr_Kvorrequest(XDR *xdrs, Kvorrequest *objp);

struct svc_req;
struct __rpc_svcxprt;
/* The dispatcher of the callback program, version 1 (procedures 1 to 7, each taking a
 * Kvorrequest and answering an int); the library carries it but never registers it. */
void wbserver_1(struct svc_req *rqstp, struct __rpc_svcxprt *transp);

/* The procedure numbers of the callback program. */
#define WB_REQUEST_PDATA 1
#define WB_REQUEST_PDEF 2
#define WB_REQUEST_ACTION 3
#define WB_REQUEST_ENSEXPORT 4
#define WB_REQUEST_FILTER 5
#define WB_REQUEST_PROPEXPORT 6
#define WB_REQUEST_PDEFEXPORT 7

/* The procedures behind wbserver_1; the library's versions answer 0. */
int *request_pdata_from_wb_1_svc(Kvorrequest *req, struct svc_req *rqstp);
int *request_pdef_from_wb_1_svc(Kvorrequest *req, struct svc_req *rqstp);
int *request_action_from_wb_1_svc(Kvorrequest *req, struct svc_req *rqstp);
int *request_ensexport_to_wb_1_svc(Kvorrequest *req, struct svc_req *rqstp);
int *request_filter_from_wb_1_svc(Kvorrequest *req, struct svc_req *rqstp);
int *request_propexport_to_wb_1_svc(Kvorrequest *req, struct svc_req *rqstp);
int *request_pdefexport_to_wb_1_svc(Kvorrequest *req, struct svc_req *rqstp);

#ifdef __cplusplus
}
#endif

#endif
