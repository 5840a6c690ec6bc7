// Remote control of a running web browser through its protocol over X window properties:
// send-netscape sends one command to a browser window and returns the response, info-netscape
// lists browser windows and reads their version and URL. The command text goes to the browser
// as the value of a window property, never through a shell.
#ifdef KVOR_WITH_TK

#include <X11/Xatom.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tkdraw_internal.h"
#include "tsattach.h"

namespace {

// Interned by Netscape_remote_Init for the main window's display; the commands are registered only
// after that.
Atom XA_MOZILLA_VERSION, XA_MOZILLA_LOCK, XA_MOZILLA_COMMAND, XA_MOZILLA_RESPONSE, XA_MOZILLA_URL;
// The browser window found by the last search. It may have been closed since, so it is tested with
// isBrowser before each use.
Window CachedWindow = 0;

// kWaiting has to stay 0: the wait loop and the handlers test the outcome as a truth value.
enum WaitState { kWaiting = 0, kDone = 1, kTimedOut = 2, kDestroyed = 3 };
// One wait for a property change. It lives on the stack of waitFor, and the event handlers and the
// timer write the outcome into it.
struct RemoteWait {
    int state;  // PropertyNewValue or PropertyDelete
    Window window;
    Atom atom;
    int outcome;
};
// The innermost wait in progress, or null. genericHandler finds its wait here because it is
// registered without client data.
RemoteWait *current = nullptr;

// Pads to eight hex digits: window 42 becomes "0x0000002a", which getId reads back.
std::string hexId(Window w) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08x", (unsigned)w);
    return buf;
}

// Returning 0 tells Tk that the X error has been dealt with. Windows of other programs can vanish
// at any moment, and an error not handled would end the process through Xlib's default handler.
int ignoreError(ClientData, XErrorEvent *) { return 0; }

// A window id as Tcl reads integers (so 0x... is accepted).
bool getId(Tcl_Interp *interp, const char *word, long &id) {
    Tcl_Obj *o = Tcl_NewStringObj(word, -1);
    Tcl_IncrRefCount(o);
    Tcl_WideInt v = 0;
    // With a null interp the conversion fails without leaving a message, so the caller can word
    // its own.
    const bool ok = Tcl_GetWideIntFromObj(interp, o, &v) == TCL_OK;
    Tcl_DecrRefCount(o);
    id = (long)v;
    return ok;
}

// Reads a STRING property; false when it cannot be read. del removes it in the same request.
bool readProperty(Display *d, Window w, Atom atom, bool del, std::string &out, bool &present) {
    Atom type;
    int format;
    unsigned long nitems, after;
    unsigned char *data = nullptr;
    present = false;
    out.clear();
    // The length is counted in 32-bit units, so up to 65536 bytes are returned. A missing property
    // also counts as Success here, which is why present is reported apart from the return value.
    if (XGetWindowProperty(d, w, atom, 0, 16384, del ? True : False, XA_STRING, &type, &format, &nitems, &after,
                           &data) != Success)
        return false;
    if (data) {
        if (type == XA_STRING && format == 8) {
            // Copied by length, so a zero byte inside the value does not cut it short.
            out.assign((const char *)data, nitems);
            present = true;
        }
        XFree(data);
    }
    return true;
}

// A window counts as a browser when it has a non-empty version property. A window that no longer
// exists gives false, since its BadWindow error is swallowed.
bool isBrowser(Display *d, Window w) {
    Tk_ErrorHandler h = Tk_CreateErrorHandler(d, BadWindow, -1, -1, ignoreError, nullptr);
    std::string v;
    bool present;
    const bool ok = readProperty(d, w, XA_MOZILLA_VERSION, false, v, present) && present && !v.empty();
    // Makes the server finish the requests above, so that their errors have come in before the
    // handler is removed.
    XSync(d, False);
    Tk_DeleteErrorHandler(h);
    return ok;
}

// The client window of a child of the root: itself when it carries WM_STATE, else the first
// descendant that does (breadth first), else itself.
Window clientWindow(Display *d, Window w) {
    // Asks for the atom without creating it. If it does not exist on this server, no window can
    // carry the property and the search is pointless.
    Atom wmstate = XInternAtom(d, "WM_STATE", True);
    if (wmstate == None) return w;
    auto has = [&](Window x) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char *data = nullptr;
        // A length of zero fetches no data; the type alone tells whether the property exists, None
        // meaning that it does not.
        if (XGetWindowProperty(d, x, wmstate, 0, 0, False, AnyPropertyType, &type, &format, &n, &after, &data) !=
            Success)
            return false;
        if (data) XFree(data);
        return type != None;
    };
    Tk_ErrorHandler h = Tk_CreateErrorHandler(d, BadWindow, -1, -1, ignoreError, nullptr);
    Window found = w;
    if (!has(w)) {
        std::deque<Window> queue{w};
        bool done = false;
        while (!queue.empty() && !done) {
            Window x = queue.front();
            queue.pop_front();
            Window root, parent, *kids = nullptr;
            unsigned n = 0;
            // A window that disappeared during the search is passed over, and the rest of the
            // queue is still searched.
            if (!XQueryTree(d, x, &root, &parent, &kids, &n)) continue;
            for (unsigned i = 0; i < n && !done; ++i)
                if (has(kids[i])) found = kids[i], done = true;
            // Children are queued behind all windows of the levels above, so the match nearest to
            // the top is found first.
            for (unsigned i = 0; i < n; ++i) queue.push_back(kids[i]);
            if (kids) XFree(kids);
        }
    }
    XSync(d, False);
    Tk_DeleteErrorHandler(h);
    return found;
}

// The client windows of the root's children, in order; false with the error set.
bool clientWindows(Tcl_Interp *interp, Display *d, Window rootw, std::vector<Window> &out) {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, rootw, &root, &parent, &kids, &n)) {
        Tcl_AppendResult(interp, "XQueryTree failed", nullptr);
        return false;
    }
    // The first failing test supplies the message. Getting past all three means there is at least
    // one child, so kids can be freed below without a test.
    const char *err = root != rootw ? "root windows didn't match!"
                      : parent      ? "we got a valid parent window, but we shouldn't have!"
                      : !n          ? "no children found!"
                                    : nullptr;
    if (err) {
        if (kids) XFree(kids);
        Tcl_AppendResult(interp, err, nullptr);
        return false;
    }
    for (unsigned i = 0; i < n; ++i) out.push_back(clientWindow(d, kids[i]));
    XFree(kids);
    return true;
}

// Records the first event that settles the current wait; later ones do not change the outcome. It
// returns 0 so that Tk goes on to process the event as usual.
int genericHandler(ClientData, XEvent *ev) {
    RemoteWait *w = current;
    if (!w || w->outcome) return 0;
    if (ev->type == PropertyNotify && ev->xproperty.window == w->window && ev->xproperty.atom == w->atom &&
        ev->xproperty.state == w->state)
        w->outcome = kDone;
    else if (ev->type == DestroyNotify && ev->xdestroywindow.window == w->window)
        w->outcome = kDestroyed;
    return 0;
}

// Lets through only the events the wait is about and leaves the others queued. The test on the
// atom matters: a response that arrives while the acknowledgement is still awaited stays in the
// queue, and the next wait finds it there.
Tk_RestrictAction restrictProc(ClientData arg, XEvent *ev) {
    RemoteWait *w = (RemoteWait *)arg;
    if (ev->type == PropertyNotify && ev->xproperty.window == w->window && ev->xproperty.atom == w->atom)
        return TK_PROCESS_EVENT;
    if (ev->type == DestroyNotify && ev->xdestroywindow.window == w->window) return TK_PROCESS_EVENT;
    return TK_DEFER_EVENT;
}

void timeoutProc(ClientData arg) {
    RemoteWait *w = (RemoteWait *)arg;
    // An outcome already reached is not overwritten when the timer fires late.
    if (!w->outcome) w->outcome = kTimedOut;
}

// Runs the event loop until the property of the window changes as asked, the window is destroyed
// or timeout milliseconds pass. Timers and other Tcl events still run meanwhile, so a script may
// start another wait inside this one; the outer wait and the old restriction are therefore saved
// and put back.
int waitFor(Window window, Atom atom, int state, int timeout) {
    RemoteWait w{state, window, atom, kWaiting};
    RemoteWait *outer = current;
    current = &w;
    ClientData oldArg;
    Tk_RestrictProc *old = Tk_RestrictEvents(restrictProc, &w, &oldArg);
    Tcl_TimerToken t = Tcl_CreateTimerHandler(timeout, timeoutProc, &w);
    while (!w.outcome) Tcl_DoOneEvent(0);
    // The timer and current both point to w on this stack frame, so they must be withdrawn before
    // the return.
    Tcl_DeleteTimerHandler(t);
    Tk_RestrictEvents(old, oldArg, &oldArg);
    current = outer;
    return w.outcome;
}

// Reading with del set removes the property and the old value is dropped. Other clients waiting
// for the lock see this as a PropertyDelete event.
void releaseLock(Display *d, Window w) {
    std::string v;
    bool present;
    readProperty(d, w, XA_MOZILLA_LOCK, true, v, present);
}

// Carries out the exchange: take the lock, write the command, wait until the browser deletes it,
// wait for the response, read it and release the lock. Each wait has the full timeout to itself,
// so with 10000 the acknowledgement and the response may take ten seconds each. Every return after
// the handler is installed has to go through finish.
int sendCommand(Tcl_Interp *interp, Display *d, Window w, const char *command, int timeout) {
    // Selected before the lock is first looked at, so a release between that look and the wait is
    // queued as an event and not missed.
    XSelectInput(d, w, PropertyChangeMask | StructureNotifyMask);
    Tk_CreateGenericHandler(genericHandler, nullptr);
    bool destroyed = false;
    // Undoes the event selection and the handler, and passes rc through. It reads destroyed by
    // reference, so the flag must be set before the call; a destroyed window gets no more
    // requests.
    auto finish = [&](int rc) {
        Tk_DeleteGenericHandler(genericHandler, nullptr);
        if (!destroyed) {
            Tk_ErrorHandler h = Tk_CreateErrorHandler(d, -1, -1, -1, ignoreError, nullptr);
            XSelectInput(d, w, 0);
            XSync(d, False);
            Tk_DeleteErrorHandler(h);
        }
        return rc;
    };
    char host[256] = "";
    const char *hn = mdata.hostname;
    if (!hn || !*hn) {
        // One byte less than the zeroed buffer is offered, so the name stays terminated even if it
        // is cut.
        gethostname(host, sizeof host - 1);
        hn = host;
    }
    char lockText[512];
    // The lock names its holder, for example "TkApp-pid1234@lab", which other clients can show
    // when they time out.
    std::snprintf(lockText, sizeof lockText, "TkApp-pid%d@%s", (int)getpid(), hn);
    // Take the lock: under a server grab, write ours when none is there, else wait for its release.
    for (;;) {
        // While the server is grabbed no other client can write its lock between our test and our
        // write.
        XGrabServer(d);
        std::string owner;
        bool present = false;
        const bool readable = readProperty(d, w, XA_MOZILLA_LOCK, false, owner, present);
        bool locked = false;
        // A lock that is missing, empty or not readable as a string counts as free.
        if (!readable || !present || owner.empty()) {
            XChangeProperty(d, w, XA_MOZILLA_LOCK, XA_STRING, 8, PropModeReplace, (unsigned char *)lockText,
                            (int)std::strlen(lockText));
            locked = true;
        }
        XUngrabServer(d);
        // Sends the ungrab out before waiting; the holder could not remove its lock while the
        // server is still grabbed.
        XSync(d, False);
        if (locked) break;
        // A release does not hand us the lock. The loop goes round and tests again, since another
        // client may have taken it first.
        const int r = waitFor(w, XA_MOZILLA_LOCK, PropertyDelete, timeout);
        if (r == kTimedOut) {
            Tcl_AppendResult(interp, "timeout waiting for lock to be released", nullptr);
            if (present && !owner.empty()) Tcl_AppendResult(interp, " by ", owner.c_str(), nullptr);
            return finish(TCL_ERROR);
        }
        if (r == kDestroyed) {
            destroyed = true;
            Tcl_AppendResult(interp, "window was destoyed while trying to get lock", nullptr);
            return finish(TCL_ERROR);
        }
    }
    XChangeProperty(d, w, XA_MOZILLA_COMMAND, XA_STRING, 8, PropModeReplace, (const unsigned char *)command,
                    (int)std::strlen(command));
    XSync(d, False);
    // The browser deletes the command property when it has taken the command, and that deletion is
    // the acknowledgement.
    int r = waitFor(w, XA_MOZILLA_COMMAND, PropertyDelete, timeout);
    if (r != kDone) {
        destroyed = r == kDestroyed;
        Tcl_AppendResult(interp,
                         destroyed ? "window was destroyed while waiting for acknowledgement"
                                   : "timeout waiting for Netscape to acknowledge command",
                         nullptr);
        // The lock is given back on a time-out too, or other clients would be kept waiting. It
        // goes away by itself with a destroyed window.
        if (!destroyed) releaseLock(d, w);
        return finish(TCL_ERROR);
    }
    r = waitFor(w, XA_MOZILLA_RESPONSE, PropertyNewValue, timeout);
    if (r != kDone) {
        destroyed = r == kDestroyed;
        Tcl_AppendResult(interp,
                         destroyed ? "window was destroyed while waiting for a response"
                                   : "timeout waiting for a response from Netscape",
                         nullptr);
        if (!destroyed) releaseLock(d, w);
        return finish(TCL_ERROR);
    }
    std::string response;
    bool present;
    const bool ok = readProperty(d, w, XA_MOZILLA_RESPONSE, true, response, present);
    // Released only after the response has been read and removed, so the next holder's exchange
    // cannot overwrite it.
    releaseLock(d, w);
    XSync(d, False);
    if (!ok) {
        Tcl_AppendResult(interp, "failed to read response from Netscape", nullptr);
        return finish(TCL_ERROR);
    }
    // The read worked, but the property was gone or was not an 8-bit string.
    if (!present) {
        Tcl_AppendResult(interp, "no data returned from Netscape", nullptr);
        return finish(TCL_ERROR);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(response.data(), (int)response.size()));
    return finish(TCL_OK);
}

// Reads the options, settles on a window and passes the command to sendCommand. The window is the
// one given by -id, else the cached one if it is still a browser, else the first browser among the
// clients of the root's children.
int Netscape_Remote_Cmd(ClientData cd, Tcl_Interp *interp, int argc, const char **argv) {
    Tk_Window main = (Tk_Window)cd;
    Tcl_ResetResult(interp);
    auto usage = [&] {
        Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0],
                         " ?-id id? ?-idvar idvar? ?-timeout timeout netscapeCommand\"", nullptr);
        return TCL_ERROR;
    };
    // At most eight words: the command name, three options with their values, and the browser
    // command.
    if (argc < 2 || argc > 8) return usage();
    const char *idword = nullptr, *idvar = nullptr;
    // In milliseconds, as the timer in waitFor takes it.
    int timeout = 10000;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i += 2) {
        const char *opt = argv[i];
        if (!std::strcmp(opt, "-id")) {
            if (i + 1 >= argc) {
                Tcl_AppendResult(interp, "\"-id\" must be followed by a window id", nullptr);
                return TCL_ERROR;
            }
            idword = argv[i + 1];
        } else if (!std::strcmp(opt, "-idvar")) {
            if (i + 1 >= argc) {
                Tcl_AppendResult(interp, "\"-idvar\" must be followed by a variable name", nullptr);
                return TCL_ERROR;
            }
            idvar = argv[i + 1];
        } else if (!std::strcmp(opt, "-timeout")) {
            if (i + 1 >= argc || Tcl_GetInt(nullptr, argv[i + 1], &timeout) != TCL_OK) {
                Tcl_AppendResult(interp, "\"-timeout\" must be followed by an integer", nullptr);
                return TCL_ERROR;
            }
            if (timeout <= 0) {
                Tcl_AppendResult(interp, "\"timeout\" must be a positive integer.", nullptr);
                return TCL_ERROR;
            }
        } else {
            // An unknown word with a dash ends the options. It is taken as the browser command if
            // it is the last word, otherwise the count below gives the usage error.
            break;
        }
    }
    if (argc - i != 1) return usage();
    const char *command = argv[i];
    Display *d = Tk_Display(main);
    Window w = 0;
    if (idword) {
        long id;
        if (!getId(nullptr, idword, id) || !isBrowser(d, (Window)id)) {
            Tcl_AppendResult(interp, "invalid window Id, or window is not a Netscape window", nullptr);
            return TCL_ERROR;
        }
        // A window named by -id is used for this call only and does not replace the cached one.
        w = (Window)id;
    } else if (CachedWindow && isBrowser(d, CachedWindow)) {
        w = CachedWindow;
    } else {
        // Forgotten before the search, so a failed search does not leave a dead window behind.
        CachedWindow = 0;
        std::vector<Window> clients;
        if (!clientWindows(interp, d, RootWindow(d, Tk_ScreenNumber(main)), clients)) return TCL_ERROR;
        for (Window c : clients)
            if (isBrowser(d, c)) {
                w = CachedWindow = c;
                break;
            }
        if (!w) {
            Tcl_AppendResult(interp, "couldn't find a netscape window", nullptr);
            return TCL_ERROR;
        }
    }
    // Set before the command is sent, so the script knows the window even when sending fails.
    if (idvar && !Tcl_SetVar(interp, idvar, hexId(w).c_str(), TCL_LEAVE_ERR_MSG)) return TCL_ERROR;
    return sendCommand(interp, d, w, command, timeout);
}

// Answers from window properties alone: it takes no lock and waits for no browser reply. "list"
// returns the ids of the browser windows, and "version" and "url" read one property of the given
// window.
int Netscape_Info_Cmd(ClientData cd, Tcl_Interp *interp, int argc, const char **argv) {
    Tk_Window main = (Tk_Window)cd;
    Display *d = Tk_Display(main);
    Tcl_ResetResult(interp);
    if (argc < 2) {
        Tcl_AppendResult(interp, "wrong # args, should be \"", argv[0], " option ?arg arg ...?\"", nullptr);
        return TCL_ERROR;
    }
    const char *opt = argv[1];
    if (!std::strcmp(opt, "list")) {
        std::vector<Window> clients;
        if (!clientWindows(interp, d, DefaultRootWindow(d), clients)) return TCL_ERROR;
        for (Window c : clients)
            if (isBrowser(d, c)) Tcl_AppendElement(interp, hexId(c).c_str());
        return TCL_OK;
    }
    if (!std::strcmp(opt, "version") || !std::strcmp(opt, "url")) {
        long id;
        if (argc != 3) {
            Tcl_AppendResult(interp, "wrong # args, must be: \"", argv[0], " ", opt, " windowId\"", nullptr);
            return TCL_ERROR;
        }
        // Passing interp here leaves Tcl's own message about a malformed number as the error.
        if (!getId(interp, argv[2], id)) return TCL_ERROR;
        if (!isBrowser(d, (Window)id)) {
            Tcl_AppendResult(interp, "window is either nonexistant or is not a valid Netscape window", nullptr);
            return TCL_ERROR;
        }
        std::string v;
        bool present;
        Tk_ErrorHandler h = Tk_CreateErrorHandler(d, BadWindow, -1, -1, ignoreError, nullptr);
        // opt is known to be "version" or "url" here, so its first letter is enough to choose. A
        // property that is missing gives an empty result and not an error, because only ok is
        // tested.
        const bool ok = readProperty(d, (Window)id, opt[0] == 'v' ? XA_MOZILLA_VERSION : XA_MOZILLA_URL, false, v, present);
        XSync(d, False);
        Tk_DeleteErrorHandler(h);
        if (!ok) {
            Tcl_AppendResult(interp, "error while reading  Netscape ", opt, nullptr);
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(v.data(), (int)v.size()));
        return TCL_OK;
    }
    Tcl_AppendResult(interp, "invalid option: \"", opt, "\"; must be one of: list version url", nullptr);
    return TCL_ERROR;
}

}  // namespace

// Needs a main window, whose display supplies the atoms and which both commands receive as client
// data.
extern "C" int Netscape_remote_Init(Tcl_Interp *interp) {
    Tk_Window main = Tk_MainWindow(interp);
    if (!main) {
        Tcl_SetResult(interp, (char *)"No main window associated with this interpreter!", TCL_STATIC);
        return TCL_ERROR;
    }
    Display *d = Tk_Display(main);
    // False creates the atoms if they do not exist yet, so the commands also work with a browser
    // started later.
    XA_MOZILLA_VERSION = XInternAtom(d, "_MOZILLA_VERSION", False);
    XA_MOZILLA_LOCK = XInternAtom(d, "_MOZILLA_LOCK", False);
    XA_MOZILLA_COMMAND = XInternAtom(d, "_MOZILLA_COMMAND", False);
    XA_MOZILLA_RESPONSE = XInternAtom(d, "_MOZILLA_RESPONSE", False);
    XA_MOZILLA_URL = XInternAtom(d, "_MOZILLA_URL", False);
    Tcl_CreateCommand(interp, "send-netscape", Netscape_Remote_Cmd, main, nullptr);
    Tcl_CreateCommand(interp, "info-netscape", Netscape_Info_Cmd, main, nullptr);
    return TCL_OK;
}

#endif  // KVOR_WITH_TK
