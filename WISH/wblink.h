/* The workbench link of the structure server: the server's RPC program (wblink.cpp) and the
 * requests it sends to the workbench's callback program (wbrequest.cpp). */
#ifndef KVOR_WISH_WBLINK_H
#define KVOR_WISH_WBLINK_H

#include <rpc/rpc.h>

#include "tsinterface.h"

#define WB_CALL_SECONDS 25 /* the server waits this long for each answer of the workbench */
#define WB_NOMOREQUESTIONS 13

/* A checked-in ensemble: the local ensemble and its handle at checkin. The ensemble counts as
 * existing only while the handle still decodes to it. */
typedef struct Transfer {
    int flags;
    EnsP ens;
    char handle[12];
} Transfer;

#ifdef __cplusplus
extern "C" {
#endif

extern unsigned long SERVERID;
extern unsigned long SERVERVERS;

/* The current link (a copy of the last accepted startup record) and the callback client. */
extern Startup scurrent;
extern CLIENT *callback_cl;

/* The dispatcher of the server's program and the host's RPC start. */
void ensview_1(struct svc_req *rqstp, SVCXPRT *transp);
void *rpcstart(void);

/* The inventory of checked-in ensembles, keyed by the workbench's handles. */
Transfer *find_transfer(const char *wbh);
const char *localhandle(const char *wbh);
const char *wbhandle(EnsP ep);
int local_checkin(const char *wbh, EnsP ep);
int local_checkout(const char *wbh);
void qsize_changed(long change);
/* The procedure terminate: hook, callback client closed, base dataset cleared, exit in 1 s. */
void TSterminateWorkbenchLink(void);

/* Requests to the workbench. */
int fill_request(Kvorrequest *req, const char *enshandle);
int TSrequestRemoteAction(const char *enshandle, unsigned long code);
int TSrequestEnsExport(const char *enshandle);
int TSrequestPropertyDataExport(EnsP ep, PropStaticP ps);
int TSrequestEnsPropertyData(EnsP ep, PropStaticP ps, unsigned int mode);
PropStaticP TSrequestPropertyDefinition(const char *name);
PropFilterP TSrequestFilterDefinition(const char *name);
int ServerCmd_Init(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif
