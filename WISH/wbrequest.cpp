// Requests of the structure server to a connected workbench, through the workbench's callback
// program: property data and definitions it does not have, window actions, and ensembles,
// property values and definitions sent over. Also the command "remote" and the network
// subcommands of "ens" and "dataset".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tsscript.h"
#include "wblink.h"

namespace {

// Sends requests to the workbench over callback_cl and reports the outcome to C callers as 1, 0 or
// a pointer, and to scripts as Tcl results. A request function clears server_error, lets
// fill_request build the record, adds an item name or code and passes a Call to call(), which can
// send more data behind the record and read more behind the reply int. The name and code must be
// set after fill_request, which resets both. When no answer comes or the workbench refuses, the
// reason goes into the global Tcl variable server_error. The Tcl commands at the end decode
// handles and property lists, then use these same functions.
constexpr const char *kActionNames[] = {"noop",    "delete",  "ejectdown", "ejectleft", "ejectright",
                                        "dupown",  "dupleft", "dupright",  "owner",     "detach",
                                        "destroy", "reset",   "flush",     "nomorequestions"};

// Null counts as blank, and so does a string of two spaces: strspn skips 2 characters and lands on
// the terminating null.
bool blank(const char *s) { return !s || s[std::strspn(s, " \t\r\n\v\f")] == '\0'; }

// Called early in a request, so that a text found in server_error afterwards does not stem from an
// earlier one. Without an interpreter no error text is kept.
void unsetError() {
    if (globcontrol.tclip) Tcl_UnsetVar(globcontrol.tclip, "server_error", TCL_GLOBAL_ONLY);
}

void setError(const char *text) {
    if (globcontrol.tclip) Tcl_SetVar(globcontrol.tclip, "server_error", text, TCL_GLOBAL_ONLY);
}

// A refusal leaves the reply number itself as the text, so a reply of 0 reads "0".
void setError(int reply) { setError(std::to_string(reply).c_str()); }

// Falls back to the plain name when no qualified one can be built, and to an empty string when
// that is null too.
std::string qualifiedName(PropStaticP ps) {
    char buf[256] = "";
    return TSgetQualifiedName(buf, &ps->bio) ? buf : (ps->bio.name ? ps->bio.name : "");
}

// One call of the callback program: the request record and what follows it in the call, then
// the reply int and, when it is 1, what follows it in the reply. The data after the int are the
// receiver's business; whether they decoded is kept apart, so that a reply with bad data is not
// taken for no reply.
struct Call {
    // Borrowed from the Request of the calling function, which must live until the call returns.
    Kvorrequest *req;
    std::function<bool(XDR *)> send = nullptr;
    std::function<bool(XDR *)> receive = nullptr;
    int reply = 0;
    // Starts true and changes only when receive runs, so it says something only together with a
    // reply of 1.
    bool received = true;
};

// The argument encoder for clnt_call: the record goes first, and send runs only once the record is
// encoded.
bool_t encodeCall(XDR *xdrs, Call *c) { return xdr_Kvorrequest(xdrs, c->req) && (!c->send || c->send(xdrs)); }

bool_t decodeReply(XDR *xdrs, Call *c) {
    if (!xdr_int(xdrs, &c->reply)) return FALSE;
    // After any other reply number, reading stops at the int and receive is not run.
    if (c->reply == 1 && c->receive) c->received = c->receive(xdrs);
    // TRUE even when receive failed, because FALSE would make clnt_call report an error and call()
    // would then look like a timeout.
    return TRUE;
}

// False when the call failed or timed out.
bool call(unsigned long proc, Call &c) {
    if (!callback_cl) return false;
    timeval wait{WB_CALL_SECONDS, 0};
    // The same Call serves as argument and as result, so both coders see one state. Its reply and
    // received may be trusted only on RPC_SUCCESS.
    return clnt_call(callback_cl, proc, reinterpret_cast<xdrproc_t>(encodeCall), reinterpret_cast<char *>(&c),
                     reinterpret_cast<xdrproc_t>(decodeReply), reinterpret_cast<char *>(&c), wait) == RPC_SUCCESS;
}

// Both strings come from strdup in setText. The pointers are nulled so that a second call frees
// nothing twice.
void freeRequest(Kvorrequest &req) {
    std::free(req.enshandle);
    std::free(req.itemname);
    req.enshandle = req.itemname = nullptr;
}

void setText(char **field, const char *text) {
    // The old string is freed before the copy is made, so text must not point into it.
    std::free(*field);
    *field = strdup(text ? text : "");
}

// A request record filled for the handle, freed at the end of its scope.
struct Request {
    // Zeroed at the start, so the destructor has null pointers to free if fill_request gives up
    // early. Do not copy a Request: both copies would free the same strings.
    Kvorrequest req{};
    ~Request() { freeRequest(req); }
};

}  // namespace

extern "C" {

// Builds the common part of a request; returns 0 without a link, for a blank handle, or when the
// handle or hash cannot be had. A null enshandle is allowed and means a request about no
// checked-in ensemble: the handle is then sent empty and the hash as 0,0.
int fill_request(Kvorrequest *req, const char *enshandle) {
    if (!callback_cl) return 0;
    Uint8 hash{0, 0};
    const char *wbh = "";
    if (enshandle) {
        if (blank(enshandle)) return 0;
        EnsP ep = TSdecodeEnsHandle(nullptr, enshandle);
        // The workbench knows the ensemble by its own handle, so the local one is translated
        // through the checkin inventory. An ensemble that was not checked in, or no longer counts
        // as existing, ends here as stale.
        wbh = ep ? wbhandle(ep) : nullptr;
        if (!wbh) {
            setError("stale ensemble handle");
            return 0;
        }
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        // TSneed supplies the hash and reports through pac where it is stored; the value is then
        // read from slot pac.slot of the first object under pac.ctl.
        if (!TSneed(E_HASH, ep, 0, nullptr, &pac) || !pac.ctl || !pac.ctl->first) {
            setError("failed to compute structure hash");
            return 0;
        }
        hash = pac.ctl->first->pval[pac.slot].h;
    }
    setText(&req->enshandle, wbh);
    req->enshash.l = hash.l;
    req->enshash.h = hash.h;
    // Name and code are reset here, so callers fill them in afterwards.
    setText(&req->itemname, "");
    req->reqcode = 0;
    // Both handles are taken from the last accepted startup record and tie the request to the
    // current link.
    req->shandle = scurrent.shandle;
    req->ihandle = scurrent.ihandle;
    req->spare = 0;
    return 1;
}

int TSrequestRemoteAction(const char *enshandle, unsigned long code) {
    TStrace(TRACE_RPC, "server request action code %lu [%s] for %s on workbench", code,
            code < sizeof kActionNames / sizeof kActionNames[0] ? kActionNames[code] : "???",
            enshandle ? enshandle : "[]");
    // Detach (9) and destroy (10) end the link.
    const bool ends = code == 9 || code == 10;
    // With no workbench to ask, ending the link ends this process at once. _Exit runs no exit
    // handlers and need not flush stdio, hence the fflush before it.
    if (ends && !callback_cl) {
        TSterminateWorkbenchLink();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    unsetError();
    Request r;
    if (!fill_request(&r.req, enshandle)) return 0;
    r.req.reqcode = code;
    Call c{&r.req};
    if (!call(WB_REQUEST_ACTION, c)) {
        TStrace(TRACE_RPC, "server action %lu no response from workbench", code);
        setError("no response");
        return 0;
    }
    if (c.reply != 1) {
        TStrace(TRACE_RPC, "server action %lu failed on workbench", code);
        setError(c.reply);
        return 0;
    }
    // Done only after the workbench agreed; a refused or unanswered detach leaves the link as it
    // was.
    if (ends) TSterminateWorkbenchLink();
    TStrace(TRACE_RPC, "server action %lu performed on workbench", code);
    return 1;
}

int TSrequestEnsExport(const char *enshandle) {
    TStrace(TRACE_RPC, "server request ensemble export of %s", enshandle ? enshandle : "");
    unsetError();
    Request r;
    // Null is passed because the ensemble need not be checked in; with its handle, fill_request
    // would refuse an ensemble the workbench does not know yet. The server's own handle is put
    // into the record instead.
    if (!fill_request(&r.req, nullptr)) return 0;
    setText(&r.req.enshandle, enshandle);
    EnsP ep = TSdecodeEnsHandle(nullptr, enshandle);
    if (!ep) return 0;
    // The whole ensemble follows the record in the same call. xdr_fullens takes the address of the
    // pointer, so ep must stay in scope until call() returns.
    Call c{&r.req, [&](XDR *x) { return xdr_fullens(x, &ep) != 0; }};
    if (!call(WB_REQUEST_ENSEXPORT, c)) {
        setError("no response");
        TStrace(TRACE_RPC, "ensemble export TIMEOUT");
        return 0;
    }
    if (c.reply != 1) {
        TStrace(TRACE_RPC, "ensemble export FAILED");
        setError(c.reply);
        return 0;
    }
    TStrace(TRACE_RPC, "ensemble exported");
    return 1;
}

// Sends the values of one property of a checked-in ensemble. The values must be obtainable through
// TSneedValid; Tcl_ExportCmd runs TSneedPS for them beforehand.
int TSrequestPropertyDataExport(EnsP ep, PropStaticP ps) {
    if (!ep || !ps) return 0;
    TStrace(TRACE_RPC, "server request property data export `%s' for %s", ps->bio.name, ep->handle);
    unsetError();
    Request r;
    if (!fill_request(&r.req, ep->handle)) return 0;
    const std::string name = qualifiedName(ps);
    setText(&r.req.itemname, name.c_str());
    // The record now holds the workbench's handle, and this maps it back through the inventory to
    // the local ensemble whose values are sent.
    const char *lh = localhandle(r.req.enshandle);
    EnsP local = lh ? TSdecodeEnsHandle(nullptr, lh) : nullptr;
    PropAccess pac;
    TSinitPac(&pac, nullptr);
    // The property is named by its qualified name, passed in place of a property code. Failing
    // here returns 0 without a text in server_error.
    if (!local || !TSneedValid(reinterpret_cast<PropCode>(name.c_str()), local, nullptr, &pac) || !pac.ctl) return 0;
    Call c{&r.req, [&](XDR *x) { return TSwriteBinControlSlot(x, pac.ctl, pac.slot, 1, nullptr) != 0; }};
    if (!call(WB_REQUEST_PROPEXPORT, c)) {
        TStrace(TRACE_RPC, "property data export TIMEOUT");
        setError("no response");
        return 0;
    }
    if (c.reply != 1) {
        TStrace(TRACE_RPC, "property data export FAILED");
        setError(c.reply);
        return 0;
    }
    TStrace(TRACE_RPC, "property data exported");
    return 1;
}

// Asks for the values of one property and stores them in ep as the reply is decoded; mode travels
// in the request code field.
int TSrequestEnsPropertyData(EnsP ep, PropStaticP ps, unsigned int mode) {
    if (!ep || !ps) return 0;
    TStrace(TRACE_RPC, "request property data `%s' for %s", ps->bio.name, ep->handle);
    unsetError();
    Request r;
    if (!fill_request(&r.req, ep->handle)) return 0;
    const std::string name = qualifiedName(ps);
    setText(&r.req.itemname, name.c_str());
    r.req.reqcode = mode;
    // The decoder below reads this global when the reply arrives, so it must be set before the
    // call.
    globcontrol.rpc_ep = ep;
    Call c{&r.req, nullptr, [&](XDR *x) { return TSreadBinPropSlot(x, globcontrol.rpc_ep, nullptr) == 1; }};
    if (!call(WB_REQUEST_PDATA, c)) {
        TStrace(TRACE_RPC, "property data import TIMEOUT");
        setError("no response");
        return 0;
    }
    // Tested first, because a reply of 1 with undecodable data would pass the check for replies of
    // 0 or less.
    if (c.reply == 1 && !c.received) {
        TStrace(TRACE_RPC, "property data import FAILED");
        setError("failed to receive property data");
        return 0;
    }
    // Only 0 and negative numbers are refusals here, whereas the exports take anything but 1 as
    // one.
    if (c.reply <= 0) {
        TStrace(TRACE_RPC, "property data import FAILED");
        setError(c.reply);
        return 0;
    }
    TStrace(TRACE_RPC, "property data received");
    return 1;
}

}  // extern "C"

namespace {

// The texts of one kind of definition request.
struct DefinitionRequest {
    unsigned long proc;
    // asking is a printf format with one %s for the name; timeout, received and failed are plain
    // trace texts, and undecoded goes into server_error.
    const char *asking, *timeout, *received, *failed, *undecoded;
};
const DefinitionRequest kPropertyDefinition{WB_REQUEST_PDEF,
                                            "request property definition `%s'",
                                            "server property definition import TIMEOUT",
                                            "server property definition received",
                                            "server property definition import FAILED",
                                            "failed to receive property definition"};
const DefinitionRequest kFilterDefinition{WB_REQUEST_FILTER,
                                          "request filter definition `%s'",
                                          "filter definition import TIMEOUT",
                                          "filter definition received",
                                          "filter definition import FAILED",
                                          "failed to receive filter definition"};

// Asks the workbench for the definition of name, which decode reads from the reply; true when
// the workbench sent it.
bool askDefinition(const DefinitionRequest &k, const char *name, const std::function<bool(XDR *)> &decode) {
    TStrace(TRACE_RPC, k.asking, name ? name : "");
    unsetError();
    if (blank(name)) return false;
    Request r;
    if (!fill_request(&r.req, nullptr)) return false;
    setText(&r.req.itemname, name);
    // decode runs inside call(), and only for a reply of 1, so what it captures by reference is
    // still alive.
    Call c{&r.req, nullptr, decode};
    if (!call(k.proc, c)) {
        TStrace(TRACE_RPC, "%s", k.timeout);
        setError("no response");
        return false;
    }
    if (c.reply == 1 && !c.received) {
        TStrace(TRACE_RPC, "%s", k.failed);
        setError(k.undecoded);
        return false;
    }
    if (c.reply <= 0) {
        TStrace(TRACE_RPC, "%s", k.failed);
        setError(c.reply);
        return false;
    }
    TStrace(TRACE_RPC, "%s", k.received);
    return true;
}

}  // namespace

extern "C" {

// Returns null when the request fails or the name cannot be found afterwards. The result comes
// from a lookup by name, not from the pointer that xdr_ps filled.
PropStaticP TSrequestPropertyDefinition(const char *name) {
    PropStaticP got = nullptr;
    if (!askDefinition(kPropertyDefinition, name, [&](XDR *x) { return xdr_ps(x, &got, 0) != 0; })) return nullptr;
    PropStaticP ps = TSgetPropDefinition(reinterpret_cast<PropCode>(name), 0);
    // Records where the definition came from.
    if (ps) ps->pstatus |= PSTAT_FROM_WORKBENCH;
    return ps;
}

// Works like the property request: decode the reply, then look the filter up by name.
PropFilterP TSrequestFilterDefinition(const char *name) {
    PropFilterP got = nullptr;
    if (!askDefinition(kFilterDefinition, name, [&](XDR *x) { return xdr_filter(x, &got) != 0; })) return nullptr;
    return TSdecodeFilter(name, 0);
}

namespace {
// Sends one property definition to the workbench. Returns 1 also when there is nothing to send,
// that is for built-in, private and already reported properties, and 0 for an invalid one.
int reportOne(PropStaticP ps) {
    if (!ps->pvalid) return 0;
    if (ps->pbuiltin || (ps->pstatus & PSTAT_REPORTED) || (ps->pflags & PFLAG_PRIVATE)) return 1;
    unsetError();
    Request r;
    if (!fill_request(&r.req, nullptr)) return 0;
    const std::string name = qualifiedName(ps);
    setText(&r.req.itemname, name.c_str());
    TStrace(TRACE_RPC, "server report property definition `%s'", name.c_str());
    // The definition sent is the one found under the qualified name, while the reported mark below
    // is set on ps.
    PropStaticP def = TSgetPropDefinition(reinterpret_cast<PropCode>(name.c_str()), 0);
    if (!def) return 0;
    Call c{&r.req, [&](XDR *x) { return xdr_ps(x, &def, 0) != 0; }};
    if (!call(WB_REQUEST_PDEFEXPORT, c)) {
        TStrace(TRACE_RPC, "server property definition report TIMEOUT");
        setError("no response");
        return 0;
    }
    if (c.reply != 1) {
        TStrace(TRACE_RPC, "property definition report FAILED");
        setError(c.reply);
        return 0;
    }
    // Set only after a reply of 1, so a failed report is tried again by the next call.
    ps->pstatus |= PSTAT_REPORTED;
    TStrace(TRACE_RPC, "server propery definition report finished");
    return 1;
}
}  // namespace

// Reports one property, or with null the whole database. It stops at the first failure; those
// already reported keep their mark, so a later call skips them.
int TSreportPropertyChangesToClients(PropStaticP ps) {
    if (globcontrol.nopdefexport) return 1;
    if (ps) return reportOne(ps);
    for (PropStaticP p = globcontrol.prop_db.pdatafirst; p; p = p->next) {
        // Invalid properties must be skipped here, since reportOne returns 0 for them and that
        // would end the loop.
        if (!p->pvalid || p->pbuiltin || (p->pstatus & PSTAT_REPORTED)) continue;
        if (!reportOne(p)) return 0;
    }
    return 1;
}

// ---- The command remote ----

namespace {

// A failed request is a result of "0" and not a Tcl error, so scripts have to test the result and
// read server_error.
int resultBool(Tcl_Interp *interp, int ok) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(ok ? "1" : "0", -1));
    return TCL_OK;
}

int Tcl_RemoteCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 2 || argc > 3)
        return Tcl_ErrorResult(interp, "wrong # arguments: should be \"", argv[0], "subcmd ?enshandle?\"", nullptr);
    // Words map to the codes of kActionNames: "remote left" with a handle sends 3, ejectleft. The
    // words in plain need no ensemble, and a handle given with them is ignored.
    static const struct {
        const char *word;
        unsigned long code;
    } plain[] = {{"owner", 8}, {"detach", 9}, {"destroy", 10}, {"reset", 11}, {"flush", 12}},
      withEns[] = {{"delete", 1}, {"left", 3}, {"right", 4}, {"down", 2}, {"dupleft", 6}, {"dupright", 7}, {"dupdown", 5}};
    for (const auto &p : plain)
        if (!std::strcmp(argv[1], p.word)) return resultBool(interp, TSrequestRemoteAction(nullptr, p.code));
    if (argc != 3)
        return Tcl_ErrorResult(interp, "wrong # arguments: should be \"", argv[0], "subcmd enshandle\"", nullptr);
    // The handle is checked before the word, so a bad handle is reported even when the subcommand
    // is unknown too.
    if (!TSdecodeEnsHandle(interp, argv[2])) return TCL_ERROR;
    for (const auto &p : withEns)
        if (!std::strcmp(argv[1], p.word)) return resultBool(interp, TSrequestRemoteAction(argv[2], p.code));
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", argv[1],
                           "\" is not one of delete,left,right,down,dupleft,dupright,dupdown", nullptr);
}

// ens request / dataset request: words are the property list, reload and the mode list.
int Tcl_RequestCmd(Tcl_Interp *interp, EnsP ep, int nwords, const char **words) {
    // Callers pass argc - 3, which is negative for a short command, for example -1 for two words;
    // this test must come before words is read.
    if (nwords < 1 || nwords > 3)
        return Tcl_ErrorResult(interp,
                               "wrong # args: should be \"dataset request {queue enslist} {proplist} ?reload? "
                               "?modelist?\" or \"ens request enshandle {proplist} ?reload? ?modelist?\"",
                               nullptr);
    int n = 0;
    PropStaticP *defs = nullptr;
    if (!Tcl_PropListDecode(interp, words[0], &n, &defs, 1)) return TCL_ERROR;
    // Copied so that the decoded array can be freed at once and the returns below need no cleanup.
    std::vector<PropStaticP> list(defs, defs + n);
    std::free(defs);
    int reload = 0;
    if (nwords > 1 && Tcl_GetBoolean(interp, words[1], &reload) != TCL_OK) return TCL_ERROR;
    unsigned int mode = 2;
    if (nwords > 2 && TSdecodeComputationMode(interp, words[2], &mode) != TCL_OK) return TCL_ERROR;
    for (PropStaticP ps : list) {
        PropAccess pac;
        TSinitPac(&pac, nullptr);
        // Without reload, values that are already valid are kept and not asked for.
        if (!reload && ep && TSneedValidPS(ps, ep, nullptr, &pac)) continue;
        // A null ep ends here with the result "0". The first failure stops the list, and values
        // received before it stay.
        if (!TSrequestEnsPropertyData(ep, ps, mode)) return resultBool(interp, 0);
    }
    return resultBool(interp, 1);
}

// Gives the workbench's handle of a local ensemble; one that is not checked in has none, which is
// an error.
int Tcl_XhandleCmd(Tcl_Interp *interp, int argc, const char **argv) {
    if (argc != 3) return Tcl_ErrorResult(interp, "wrong # args: should be \"ens xhandle enshandle", nullptr);
    EnsP ep = TSdecodeEnsHandle(interp, argv[2]);
    if (!ep) return TCL_ERROR;
    const char *wbh = wbhandle(ep);
    if (!wbh) return Tcl_ErrorResult(interp, "unexported ensemble handle \"", argv[2], "\"", nullptr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(wbh, -1));
    return TCL_OK;
}

// Without a property list the whole ensemble is sent under its local handle; with one, only those
// values go over, and the ensemble must be checked in. Failures are Tcl errors here, unlike in the
// request commands.
int Tcl_ExportCmd(Tcl_Interp *interp, int argc, const char **argv) {
    if (argc < 3 || argc > 4)
        return Tcl_ErrorResult(interp, "wrong # arguments: should be \"ens export enshandle ?props?\"", nullptr);
    EnsP ep = TSdecodeEnsHandle(interp, argv[2]);
    if (!ep) return TCL_ERROR;
    if (argc == 3) {
        if (!TSrequestEnsExport(argv[2])) return Tcl_ErrorResult(interp, "export failed", nullptr);
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    int n = 0;
    PropStaticP *defs = nullptr;
    if (!Tcl_PropListDecode(interp, argv[3], &n, &defs, 1)) return TCL_ERROR;
    std::vector<PropStaticP> list(defs, defs + n);
    std::free(defs);
    for (PropStaticP ps : list) {
        // Computes the values first, as the export only picks up what TSneedValid yields.
        if (!TSneedPS(ps, ep, nullptr, 2, nullptr, nullptr))
            return Tcl_ErrorResult(interp, "computation of property", ps->bio.name, "failed", nullptr);
        if (!TSrequestPropertyDataExport(ep, ps))
            return Tcl_ErrorResult(interp, "export of property", ps->bio.name, "failed", nullptr);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace

int ServerCmd_Init(Tcl_Interp *interp) {
    Tcl_CreateCommand(interp, "remote", Tcl_RemoteCmd, nullptr, nullptr);
    return 0;
}

// Needs at least two words, as argv[1] is read unchecked. For "request", argv[2] is the handle and
// the words from argv[3] on go to Tcl_RequestCmd.
int TSnetworkEnsCommands(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    const char *sub = argv[1];
    if (!std::strcmp(sub, "xhandle")) return Tcl_XhandleCmd(interp, argc, argv);
    if (!std::strcmp(sub, "export")) return Tcl_ExportCmd(interp, argc, argv);
    if (!std::strcmp(sub, "request"))
        return Tcl_RequestCmd(interp, argc > 2 ? TSdecodeEnsHandle(nullptr, argv[2]) : nullptr, argc - 3, argv + 3);
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", sub, "\":", argv[0], sub, nullptr);
}

// The ensemble arrives already decoded in ep, so argv[2] is skipped and the property list is
// expected in argv[3].
int TSnetworkDatasetCommands(ClientData, Tcl_Interp *interp, EnsP ep, int argc, const char **argv) {
    if (!std::strcmp(argv[1], "request")) return Tcl_RequestCmd(interp, ep, argc - 3, argv + 3);
    return Tcl_ErrorResult(interp, "unrecognized subcommand \"", argv[1], "\":", argv[0], argv[1], nullptr);
}

}  // extern "C"
