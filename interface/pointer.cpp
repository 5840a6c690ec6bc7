// Pointer and event helpers of the display build: buttonstate (pointer position, modifiers and
// buttons without waiting for an event), and for host programs a pointer warp and event ages.
#ifdef KVOR_WITH_TK

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "tkdraw_internal.h"
#include "tsattach.h"

namespace {

// baseStamp is an event time in milliseconds and reference is the wall clock read when it was
// stored. Tcl_EventTimeCmd sets the two together, since its sum holds only while they describe the
// same moment.
unsigned long baseStamp = 0;
struct timeval reference = {0, 0};

}  // namespace

extern "C" {

int Tcl_ButtonStateCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    Tcl_ResetResult(interp);
    if (argc > 2) {
        Tcl_AppendResult(interp, "wrong # arguments: should be ", argv[0], " ?field?", nullptr);
        return TCL_ERROR;
    }
    Tk_Window main = Tk_MainWindow(interp);
    if (!main) {
        Tcl_AppendResult(interp, "no main window", nullptr);
        return TCL_ERROR;
    }
    // The pointer query needs a window id, and Tk creates the X window lazily, so it is forced
    // into being first.
    Tk_MakeWindowExist(main);
    Window root, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // One round trip fills everything the command can report. If the pointer is on another screen,
    // wx and wy come back as 0.
    XQueryPointer(Tk_Display(main), Tk_WindowId(main), &root, &child, &rx, &ry, &wx, &wy, &mask);
    char buf[128];
    auto bit = [&](unsigned m) { return (mask & m) ? 1 : 0; };
    if (argc == 1) {
        std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d {%d %d} {%d %d}", bit(ShiftMask), bit(ControlMask),
                      bit(Mod1Mask), bit(Mod2Mask), bit(Button1Mask), bit(Button2Mask), bit(Button3Mask), wx, wy, rx,
                      ry);
        // buf lives on the stack, so Tcl has to take a copy; the literals "0" and "1" further down
        // can be passed as static.
        Tcl_SetResult(interp, buf, TCL_VOLATILE);
        return TCL_OK;
    }
    const char *f = argv[1];
    struct {
        const char *a, *b;
        unsigned m;
    } fields[] = {{"shift", nullptr, ShiftMask},   {"control", "ctrl", ControlMask}, {"meta", "mod1", Mod1Mask},
                  {"alt", "mod2", Mod2Mask},       {"button1", "1", Button1Mask},    {"button2", "2", Button2Mask},
                  {"button3", "3", Button3Mask},   {"numlock", "lock", LockMask}};
    for (const auto &fl : fields)
        if (!std::strcmp(f, fl.a) || (fl.b && !std::strcmp(f, fl.b))) {
            Tcl_SetResult(interp, (char *)(bit(fl.m) ? "1" : "0"), TCL_STATIC);
            return TCL_OK;
        }
    // This prefix test must come after the table: "lock" also begins with "loc" and would
    // otherwise return a position instead of the lock state.
    if (!std::strncmp(f, "loc", 3) || !std::strncmp(f, "root", 4)) {
        const bool atroot = f[0] == 'r';
        std::snprintf(buf, sizeof buf, "%d %d", atroot ? rx : wx, atroot ? ry : wy);
        Tcl_SetResult(interp, buf, TCL_VOLATILE);
        return TCL_OK;
    }
    Tcl_AppendResult(interp, "illegal modifier \"", f,
                     "\" should be one of shift,meta,control,alt,lock,button[123],location,rootlocation", nullptr);
    return TCL_ERROR;
}

int Tcl_WarpCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3 && objc != 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "x y ?window?");
        return TCL_ERROR;
    }
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[1], &x) != TCL_OK || Tcl_GetIntFromObj(interp, objv[2], &y) != TCL_OK)
        return TCL_ERROR;
    Tk_Window main = Tk_MainWindow(interp);
    if (!main) return TCL_ERROR;
    Display *d = Tk_Display(main);
    if (objc == 4) {
        Tk_Window w = Tk_NameToWindow(interp, Tcl_GetString(objv[3]), main);
        if (!w) return TCL_ERROR;
        Tk_MakeWindowExist(w);
        XWarpPointer(d, None, Tk_WindowId(w), 0, 0, 0, 0, x, y);
    } else {
        // With no destination window X moves the pointer relative to where it is, so x=10 y=-5
        // shifts it right by 10 and up by 5. With a window, x and y count from its origin.
        XWarpPointer(d, None, None, 0, 0, 0, 0, x, y);
    }
    // Xlib only queues the request; the flush sends it now rather than at the next event read.
    XFlush(d);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int Tcl_EventTimeCmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    Tcl_ResetResult(interp);
    if (argc != 2 && argc != 3) {
        Tcl_AppendResult(interp, "wrong # arguments: should be ", argv[0], " eventtime ?basetime?", nullptr);
        return TCL_ERROR;
    }
    unsigned long stamp;
    if (argc == 3) {
        if (!Tcl_GetUnsignedLong(interp, argv[2], 1, &stamp)) return TCL_ERROR;
        // The new base stays in force for later calls that give only an event time.
        baseStamp = stamp;
        gettimeofday(&reference, nullptr);
    }
    if (!Tcl_GetUnsignedLong(interp, argv[1], 1, &stamp)) return TCL_ERROR;
    struct timeval now;
    gettimeofday(&now, nullptr);
    long sec = now.tv_sec - reference.tv_sec, usec = now.tv_usec - reference.tv_usec;
    // Borrows a second when the microseconds run backwards: from 10.9 s to 12.1 s gives sec=2,
    // usec=-800000, then sec=1, usec=200000, so 1200 ms.
    if (usec < 0) {
        usec += 1000000;
        --sec;
    }
    const long elapsed = sec * 1000 + usec / 1000;
    char buf[64];
    // Age is the present on the event clock minus the event's stamp: base 5000, 250 ms elapsed and
    // stamp 5100 give 150. The signed casts let a stamp ahead of the clock come out negative.
    std::snprintf(buf, sizeof buf, "%ld", (long)(elapsed + (long)baseStamp - (long)stamp));
    Tcl_SetResult(interp, buf, TCL_VOLATILE);
    return TCL_OK;
}

}  // extern "C"

#endif  // KVOR_WITH_TK
