// The records of the workbench link and the dispatcher of the workbench's callback program.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <rpc/rpc.h>

#include "db/tsnet.h"
#include "objects/tsglobal.h"

namespace {

// No argument or result (xdr_void with a prototype).
bool_t xdrNothing(XDR *, void *) { return TRUE; }

// What a text or the script may hold when decoded: the bound of what a server reads of one
// request, so that a peer's length word never makes the allocation.
u_int textBound() {
    const long limit = globcontrol.server_maxrequest;
    return limit > 0 && limit < static_cast<long>(~0u) ? static_cast<u_int>(limit) : ~0u;
}

// A text; a null one goes out as the empty text.
bool_t text(XDR *xdrs, char **sp, u_int bound) {
    if (xdrs->x_op == XDR_ENCODE && !*sp) {
        char empty[] = "";
        char *e = empty;
        return xdr_string(xdrs, &e, bound);
    }
    return xdr_string(xdrs, sp, bound);
}

bool_t word(XDR *xdrs, unsigned long *v) { return xdr_u_long(xdrs, reinterpret_cast<u_long *>(v)); }

// The four trailing words of a request, as one 16-byte block when the stream offers it.
bool_t trailer(XDR *xdrs, Kvorrequest *r) {
    unsigned long *words[] = {&r->reqcode, &r->shandle, &r->ihandle, &r->spare};
    if (xdrs->x_op != XDR_FREE) {
        if (int32_t *buf = XDR_INLINE(xdrs, 4 * BYTES_PER_XDR_UNIT)) {
            for (unsigned long *w : words) {
                if (xdrs->x_op == XDR_ENCODE)
                    IXDR_PUT_U_INT32(buf, static_cast<uint32_t>(*w));
                else
                    *w = IXDR_GET_U_INT32(buf);
            }
            return TRUE;
        }
    }
    for (unsigned long *w : words)
        if (!word(xdrs, w)) return FALSE;
    return TRUE;
}

}  // namespace

extern "C" {

bool_t xdr_Startup(XDR *xdrs, Startup *objp) {
    const u_int bound = textBound();
    return word(xdrs, &objp->callback_id) && word(xdrs, &objp->callback_version) &&
           text(xdrs, &objp->host, WB_HOST_MAX) && word(xdrs, &objp->shandle) && word(xdrs, &objp->ihandle) &&
           xdr_bytes(xdrs, &objp->script.script_val, &objp->script.script_len, bound) &&
           text(xdrs, &objp->iconbitmap, bound) && text(xdrs, &objp->iconlabel, bound);
}

bool_t xdr_Kvorrequest(XDR *xdrs, Kvorrequest *objp) {
    const u_int bound = textBound();
    return text(xdrs, &objp->enshandle, bound) && word(xdrs, &objp->enshash.l) && word(xdrs, &objp->enshash.h) &&
           text(xdrs, &objp->itemname, bound) && trailer(xdrs, objp);
}

void wbserver_1(struct svc_req *rqstp, SVCXPRT *transp) {
    using Procedure = int *(*)(Kvorrequest *, struct svc_req *);
    static const Procedure procedures[] = {
        nullptr,
        request_pdata_from_wb_1_svc,
        request_pdef_from_wb_1_svc,
        request_action_from_wb_1_svc,
        request_ensexport_to_wb_1_svc,
        request_filter_from_wb_1_svc,
        request_propexport_to_wb_1_svc,
        request_pdefexport_to_wb_1_svc,
    };
    const unsigned long proc = rqstp->rq_proc;
    if (proc == 0) {
        svc_sendreply(transp, reinterpret_cast<xdrproc_t>(xdrNothing), nullptr);
        return;
    }
    if (proc >= sizeof procedures / sizeof procedures[0]) {
        svcerr_noproc(transp);
        return;
    }
    Kvorrequest argument;
    std::memset(&argument, 0, sizeof argument);
    const auto filter = reinterpret_cast<xdrproc_t>(xdr_Kvorrequest);
    if (!svc_getargs(transp, filter, reinterpret_cast<char *>(&argument))) {
        svcerr_decode(transp);
        svc_freeargs(transp, filter, reinterpret_cast<char *>(&argument));  // what was read so far
        return;
    }
    int *result = procedures[proc](&argument, rqstp);
    if (result && !svc_sendreply(transp, reinterpret_cast<xdrproc_t>(xdr_int), reinterpret_cast<char *>(result)))
        svcerr_systemerr(transp);
    if (!svc_freeargs(transp, filter, reinterpret_cast<char *>(&argument))) {
        std::fprintf(stderr, "unable to free arguments");
        std::exit(1);
    }
}

}  // extern "C"
