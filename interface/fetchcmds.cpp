// Web services for scripts: fetch (a URL through the URL client: its text, a channel on the local
// copy, or its header facts), mimetype (the MIME type of a file suffix) and mailcap (the viewer
// action of a MIME type).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tsinterface.h"

namespace {

constexpr const char *kFetchUsage = "wrong #args: should be \"fetch ?options? url ?statusvar?\"";
constexpr const char *kFetchOptions = "illegal fetch option: should be one of -file,-header,-modified,-timeout,--";

int fail(Tcl_Interp *ip, const std::string &msg) {
    Tcl_SetObjResult(ip, Tcl_NewStringObj(msg.c_str(), -1));
    return TCL_ERROR;
}

// Turns a result code of TSfetchUrl into the error text of the command. The timeout is the number
// of seconds the caller asked for, so the default gives "timeout (30 secs)"; a code without its
// own case keeps its number in the text.
std::string fetchFailure(int code, int timeout, int status) {
    switch (code) {
    case URL_NOHOST: return "illegal address";
    case URL_SELECTFAIL: return "select error";
    case URL_TIMEOUT: return "timeout (" + std::to_string(timeout) + " secs)";
    case URL_NOMETHOD: return "url get method not implemented";
    case URL_CONNECTFAIL: return "connect failed";
    case URL_LOGINFAIL: return "login failed";
    case URL_NOTFOUND: return "file not found: " + std::to_string(status);
    case URL_NOPASV: return "passive mode ftp not supported";
    case URL_NOSOCKET: return "socket creation failed";
    default: return "fetch failed (" + std::to_string(code) + ")";
    }
}

}  // namespace

extern "C" {

int Tcl_FetchCmd(ClientData, Tcl_Interp *ip, int argc, const char **argv) {
    int asfile = 0, header = 0, timeout = 30;
    unsigned long modified = 0;
    int i = 1;
    // The test for a following word keeps argv[i + 1] inside the array, so the value can be read
    // without a further check. For "fetch -file 1 url", i goes from 1 to 3 and stops at the url.
    while (i < argc && argv[i][0] == '-' && i + 1 < argc) {
        const std::string opt = argv[i];
        // This must come before the value is taken, because "--" has none. It ends the options, so
        // a url that begins with "-" can follow.
        if (opt == "--") {
            ++i;
            break;
        }
        const char *value = argv[i + 1];
        if (opt == "-file") {
            if (Tcl_GetBoolean(ip, value, &asfile) != TCL_OK) return TCL_ERROR;
        } else if (opt == "-header") {
            if (Tcl_GetBoolean(ip, value, &header) != TCL_OK) return TCL_ERROR;
        } else if (opt == "-modified") {
            if (!Tcl_GetUnsignedLong(ip, value, 1, &modified)) return TCL_ERROR;
        } else if (opt == "-timeout") {
            if (Tcl_GetInt(ip, value, &timeout) != TCL_OK) return TCL_ERROR;
        } else {
            return fail(ip, kFetchOptions);
        }
        i += 2;
    }
    // An option word left without its value is no URL.
    if (i < argc && argv[i][0] == '-' && i + 1 == argc && (i == 1 || std::strcmp(argv[i - 1], "--") != 0))
        return fail(ip, kFetchOptions);
    if (argc - i < 1 || argc - i > 2) return fail(ip, kFetchUsage);
    const char *url = argv[i];
    const char *statusvar = argc - i == 2 ? argv[i + 1] : nullptr;

    WWWData w;
    // The record is set up before the fetch and released once on either outcome: in the failure
    // branch, or after its fields have been copied into the list.
    TSinitWWWData(&w);
    FILE *fp = nullptr;
    int status = 0;
    const int code = TSfetchUrl(url, header, 5, static_cast<long>(modified), &w, &fp, timeout, &status, nullptr);
    if (code != URL_OK) {
        // A stream may have been handed out even though the fetch failed, so it is closed here
        // before the error is reported.
        if (fp) fclose(fp);
        TSfreeWWWData(&w);
        return fail(ip, fetchFailure(code, timeout, status));
    }
    // The facts go out in a fixed order that scripts index by position: size, modification time,
    // MIME type, status. Tcl copies the MIME text, so the record can be released right after.
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(ip, list, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(static_cast<unsigned long>(w.size))));
    Tcl_ListObjAppendElement(ip, list,
                             Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(static_cast<unsigned long>(w.lastmodified))));
    Tcl_ListObjAppendElement(ip, list, Tcl_NewStringObj(w.mimetype ? w.mimetype : "", -1));
    Tcl_ListObjAppendElement(ip, list, Tcl_NewIntObj(status));
    TSfreeWWWData(&w);
    // The command keeps a reference of its own while the variable is set. Without it, a failed
    // assignment could free the list, and the header branch would then use a dead object.
    Tcl_IncrRefCount(list);
    if (statusvar && !Tcl_SetVar2Ex(ip, statusvar, nullptr, list, TCL_LEAVE_ERR_MSG)) {
        Tcl_DecrRefCount(list);
        if (fp) fclose(fp);
        return TCL_ERROR;
    }
    if (header) {
        // The interpreter takes its reference to the list first; only then is the command's own
        // one dropped.
        Tcl_SetObjResult(ip, list);
        Tcl_DecrRefCount(list);
        if (fp) fclose(fp);
        return TCL_OK;
    }
    Tcl_DecrRefCount(list);
    if (!fp) return fail(ip, "connect failed");
    if (asfile) {
        // The channel gets its own descriptor, since fclose closes the one inside the stream. From
        // here on the stream is closed whether or not the duplicate was made.
        const int fd = dup(fileno(fp));
        fclose(fp);
        if (fd < 0) return fail(ip, "cannot open a channel on the fetched document");
        Tcl_Channel ch = Tcl_MakeFileChannel(reinterpret_cast<ClientData>(static_cast<intptr_t>(fd)),
                                             TCL_READABLE | TCL_WRITABLE);
        // Registration makes the interpreter hold the channel, so the script can use it, and close
        // it, by the name returned below.
        Tcl_RegisterChannel(ip, ch);
        Tcl_SetObjResult(ip, Tcl_NewStringObj(Tcl_GetChannelName(ch), -1));
        return TCL_OK;
    }
    // Without -file the document itself is the result, gathered block by block: 10000 bytes arrive
    // as 4096, 4096 and 1808.
    std::string text;
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, fp)) > 0) text.append(block, n);
    fclose(fp);
    Tcl_SetObjResult(ip, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
    return TCL_OK;
}

int Tcl_MimeTypeCmd(ClientData, Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 2) return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " .suffix\"");
    // The last dot decides: "a.tar.gz" and ".gz" both look up "gz", and a word without a dot is
    // taken as the suffix itself.
    const char *dot = std::strrchr(argv[1], '.');
    const char *type = TSgetMimeType(dot ? dot + 1 : argv[1]);
    // An unknown suffix gives an empty result, not an error, so scripts have to test for the empty
    // string.
    Tcl_SetObjResult(ip, Tcl_NewStringObj(type ? type : "", -1));
    return TCL_OK;
}

int Tcl_MailcapCmd(ClientData, Tcl_Interp *ip, int argc, const char **argv) {
    if (argc != 2) return fail(ip, std::string("wrong #args: should be \"") + argv[0] + " mimetype\"");
    const char *action = TSgetMimeAction(argv[1]);
    Tcl_SetObjResult(ip, Tcl_NewStringObj(action ? action : "", -1));
    return TCL_OK;
}

}  // extern "C"
