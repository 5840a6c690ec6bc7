/* Computation on demand: a property that is not valid is computed by its definition's function
 * when it is needed, under a recursion guard, signal traps, a time-out and an output log. */
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "kvor.h"
#include "props/propinternal.h"

// The settings record keeps its jump buffer as a jmp_buf; the traps jump with siglongjmp so that
// the signal mask is restored, which needs the two types to be one.
static_assert(std::is_same_v<jmp_buf, sigjmp_buf>, "jmp_buf must be usable as sigjmp_buf");

namespace {

// A computation started while more than this many are under way is taken as runaway recursion.
constexpr long kRecursionLimit = 100;

constexpr int kTrappedSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE};
constexpr int kNumTrapped = sizeof kTrappedSignals / sizeof kTrappedSignals[0];

const char *name_of(PropStaticP ps) { return ps && ps->bio.name ? ps->bio.name : "?"; }

int width_of(PropStaticP ps) { return ps && ps->pwidth > 0 ? ps->pwidth : 1; }

// The function type as stored; read as an integer, since a definition from a file or a peer may
// hold a number outside the enumeration.
int function_type(PropStaticP ps) {
    int type = 0;
    static_assert(sizeof type == sizeof ps->pftype, "function type is stored as an int");
    std::memcpy(&type, &ps->pftype, sizeof type);
    return type;
}

bool blank(const char *s) {
    if (!s) return true;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    return *s == '\0';
}

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool slots_present(PropAccessP pac) {
    return pac && pac->ctl && pac->ps && pac->ctl->propdesc && pac->slot >= 0 &&
           pac->slot + width_of(pac->ps) <= static_cast<int>(pac->ctl->status.pvslot_alloc);
}

// Run time and start time in the environment of the first slot, or of every slot.
void store_timing(PropAccessP pac, bool timing, double start, bool every) {
    if (!slots_present(pac)) return;
    const int n = every ? width_of(pac->ps) : 1;
    for (int k = 0; k < n; ++k) {
        PropEnvironment &env = pac->ctl->propdesc[pac->slot + k].env;
        env.runtime = timing ? now_seconds() - start : 0.0;
        env.starttime = timing ? static_cast<long>(start) : 0;
    }
}

// Minimum and maximum, scope bits when stale, and with magicfilter the non-default and non-magic
// bits, for a property that is valid. 0 when bits cannot be brought up to date.
int finish_valid(PropAccessP pac, unsigned int flags) {
    if (!slots_present(pac)) return 0;
    if (flags & PCF_MINMAX) TScomputeMinMax(pac);
    const uint32_t status = pac->ctl->propdesc[pac->slot].status;
    if (!(status & PD_SCOPEVALID) && !TSpacGetScopeBits(pac)) return 0;
    if (flags & PCF_MAGICFILTER) {
        const uint32_t both = PD_NONDEFVALID | PD_NONMAGICVALID;
        if ((pac->ctl->propdesc[pac->slot].status & both) != both && !TSpacGetMagicBits(pac)) return 0;
    }
    return 1;
}

// Removes every slot of the record's property from its list and resets the record.
void remove_property(PropAccessP pac) {
    if (slots_present(pac))
        for (int k = width_of(pac->ps) - 1; k >= 0; --k) TSfreePropSlot(pac->ctl, pac->slot + k);
    TSinitPac(pac, pac->errf);
}

// The descriptor a log mode sends output to: a stream of the settings record, or the null device.
int stream_descriptor(FILE *fp) {
    if (!fp) return -1;
    fflush(fp);
    return fileno(fp);
}

// Opens the log file of a definition: a new temporary file when no name is set (the name is kept
// in the definition), else the named regular file, created 0644 when missing. Symbolic links are
// not followed. -1 when it cannot be opened.
int open_log_file(PropStaticP ps, bool append) {
    if (blank(ps->plogfile)) {
        const char *dir = getenv("TMPDIR");
        std::string path = std::string(blank(dir) ? "/tmp" : dir) + "/kvorlogXXXXXX";
        const int fd = mkstemp(path.data());
        if (fd < 0) return -1;
        strrpl(&ps->plogfile, path.c_str());
        return fd;
    }
    const int fd = open(ps->plogfile, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : 0), 0644);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!append && ftruncate(fd, 0) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Logs set up and not yet restored, innermost last. A trap that ends a guarded computation
// restores the logs of the computations nested in it, whose own restoring never ran. Each names
// the stream whose descriptor it put on 1 and 2 (none for a log file or a null device opened for
// it alone); a shared log (below) saved no descriptors.
struct SavedLog {
    int out, err;
    FILE *stream;
    int fd;
    bool shared;
};
std::vector<SavedLog> &open_logs() {
    static std::vector<SavedLog> logs;
    return logs;
}
// Set when a log could not be remembered: the descriptors may then point elsewhere than the
// innermost log says, and no log is shared any more.
bool g_untracked_log = false;

// Where a definition's log sends descriptors 1 and 2: the descriptor of the stream of its mode
// (console, log window, terminal), else of the null device's stream, else of the null device
// opened for the log alone (*own set), or a log file (*own set). *stream names the stream used,
// none for a descriptor of the log's own. -1 when a log file cannot be opened.
int log_target(PropStaticP ps, FILE **stream, bool *own) {
    *stream = nullptr;
    *own = false;
    FILE *fp = nullptr;
    switch (ps->plogmode) {
    case PLOG_CONSOLE: fp = globcontrol.console_fp; break;
    case PLOG_LOGWIN: fp = globcontrol.window_fp; break;
    case PLOG_TTY: fp = globcontrol.tty_fp; break;
    case PLOG_FILEW:
    case PLOG_FILEA: {
        const int fd = open_log_file(ps, ps->plogmode == PLOG_FILEA);
        *own = fd >= 0;
        return fd;
    }
    default: break;
    }
    int target = stream_descriptor(fp);
    if (target >= 0) {
        *stream = fp;
        return target;
    }
    target = stream_descriptor(globcontrol.nulldev_fp);
    if (target >= 0) {
        *stream = globcontrol.nulldev_fp;
        return target;
    }
    target = open("/dev/null", O_WRONLY | O_CLOEXEC);
    *own = target >= 0;
    return target;
}

// Saves descriptors 1 and 2 in *savedout and *savederr, remembers the log and puts target on both
// (target -1: they stay). 0 when the descriptors cannot be saved. An own target is closed.
int redirect_output(int target, FILE *stream, bool own, int *savedout, int *savederr) {
    fflush(stdout);
    fflush(stderr);
    *savedout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    *savederr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // Without both copies the output could never be put back: no log then.
    if (*savedout < 0 || *savederr < 0) {
        if (*savedout >= 0) close(*savedout);
        if (*savederr >= 0) close(*savederr);
        *savedout = *savederr = -1;
        if (own) close(target);
        return 0;
    }
    try {
        open_logs().push_back({*savedout, *savederr, own ? nullptr : stream, target, false});
    } catch (...) {
        // Without room to remember it, only a trap in a nested computation loses the copies.
        g_untracked_log = true;
    }
    if (target >= 0) {
        dup2(target, STDOUT_FILENO);
        dup2(target, STDERR_FILENO);
    }
    if (own) close(target);
    return 1;
}

// The log of one computation. A computation asked for by another whose log sends the output to
// the same stream finds descriptors 1 and 2 there already: it shares that log, and only the
// streams are flushed at its start and end, as a log of its own would flush them. The system
// calls of saving, redirecting and restoring the descriptors are saved so.
struct ComputationLog {
    int out = -1, err = -1;
    bool shared = false;

    // What TSinitPropCompLog returns: 0 when no log could be set up.
    int open(PropStaticP ps) {
        FILE *stream = nullptr;
        bool own = false;
        const int target = log_target(ps, &stream, &own);
        if (target < 0 && (ps->plogmode == PLOG_FILEW || ps->plogmode == PLOG_FILEA)) return 0;
        std::vector<SavedLog> &logs = open_logs();
        if (!own && stream && !g_untracked_log && !logs.empty() && logs.back().stream == stream &&
            logs.back().fd == target) {
            try {
                const SavedLog inner = logs.back();
                logs.push_back({-1, -1, inner.stream, inner.fd, true});
                fflush(stdout);
                fflush(stderr);
                shared = true;
                return 1;
            } catch (...) {
            }
        }
        return redirect_output(target, stream, own, &out, &err);
    }
    void close_log(PropStaticP ps) {
        if (shared) {
            std::vector<SavedLog> &logs = open_logs();
            if (!logs.empty() && logs.back().shared) logs.pop_back();
            shared = false;
        }
        TSresetPropCompLog(ps, &out, &err);
    }
};

void unwind_logs(size_t depth) {
    std::vector<SavedLog> &logs = open_logs();
    while (logs.size() > depth) {
        SavedLog log = logs.back();
        logs.pop_back();
        TSresetPropCompLog(nullptr, &log.out, &log.err);
    }
}

// Runs the compiled function of an untrusted definition under the jump buffer, the time-out and
// the signal traps. *trapped is set when a trap jumped back.
int run_guarded(PropStaticP ps, PropAccessP pac, ErrorFuncP errf, bool *trapped);

// Puts back the SIGALRM handler a computation replaced and re-arms an alarm that was pending
// before it, less the time the computation took (at least one second).
void restore_alarm(TSsigHandler previous, const itimerval &outer, double started) {
    unsigned int left = 0;
    if (outer.it_value.tv_sec || outer.it_value.tv_usec) {
        const double remaining = static_cast<double>(outer.it_value.tv_sec) +
                                 static_cast<double>(outer.it_value.tv_usec) * 1e-6 - (now_seconds() - started);
        left = remaining > 1.0 ? static_cast<unsigned int>(std::ceil(remaining)) : 1u;
    }
    TSalarm(left, previous, previous);
}

void restore_traps(const struct sigaction *saved) {
    for (int i = 0; i < kNumTrapped; ++i) sigaction(kTrappedSignals[i], &saved[i], nullptr);
}

// Requests that started a computation from outside any other.
unsigned long g_request_serial = 0;

// Guarded computations under way that installed the emergency exit (for the traps or the alarm).
// Only through those can a signal jump back; while there are none, a computation that installs
// nothing arms its jump buffer without keeping the signal mask, which costs a system call and
// which only a jump out of a signal handler would need restored.
int g_armed = 0;

int run_guarded(PropStaticP ps, PropAccessP pac, ErrorFuncP errf, bool *trapped) {
    Globcontrol &g = globcontrol;
    sigjmp_buf outer;
    std::memcpy(outer, g.jmpbuf, sizeof outer);
    ErrorFuncP const outer_sink = g.curerrfp;
    const long depth = g.recursion;
    const bool use_alarm = ps->ptimeout > 0 && !(ps->pflags & PFLAG_NOTIMEOUT);
    const bool use_traps = !(ps->pflags & PFLAG_NOSIGHANDLER);

    // Everything the trap path reads is settled before the buffer is armed, or volatile.
    struct sigaction saved[kNumTrapped];
    if (use_traps)
        for (int i = 0; i < kNumTrapped; ++i) sigaction(kTrappedSignals[i], nullptr, &saved[i]);
    itimerval outer_timer{};
    if (use_alarm) getitimer(ITIMER_REAL, &outer_timer);
    const double started = now_seconds();
    TSsigHandler volatile previous_alarm = nullptr;
    volatile bool alarm_started = false;
    const size_t logs_at_entry = open_logs().size();
    const int armed_at_entry = g_armed;
    const bool arms = use_alarm || use_traps;

    g.curerrfp = errf;
    if (sigsetjmp(g.jmpbuf, arms || armed_at_entry > 0 ? 1 : 0) == 0) {
        if (arms) g_armed = armed_at_entry + 1;
        if (use_alarm) {
            previous_alarm = TSalarm(static_cast<unsigned int>(ps->ptimeout), TSpropCompEmergencyExit, nullptr);
            alarm_started = true;
        }
        if (use_traps) {
            struct sigaction exit_action {};
            exit_action.sa_handler = TSpropCompEmergencyExit;
            sigemptyset(&exit_action.sa_mask);
            for (int sig : kTrappedSignals) sigaction(sig, &exit_action, nullptr);
        }
        ComputationLog log;
        if (!log.open(ps)) TSerror(errf, 127, name_of(ps));

        const int ok = ps->pfunc(pac);

        // The alarm and the traps go before the jump buffer, so that a late signal never jumps
        // through the buffer of a computation that has already returned.
        if (alarm_started) restore_alarm(previous_alarm, outer_timer, started);
        if (use_traps) restore_traps(saved);
        g_armed = armed_at_entry;
        std::memcpy(g.jmpbuf, outer, sizeof outer);
        g.curerrfp = outer_sink;
        log.close_log(ps);
        if (!ok) {
            TStrace(TRACE_PCALC, "computation for property %s FAILED without panic", name_of(ps));
            TSerror(errf, 49, name_of(ps), static_cast<int>(ps->pid));
            return 0;
        }
        return 1;
    }

    // A trap jumped back here. The alarm is cancelled first: a second expiry during the clean-up
    // would come back here and restore the log twice.
    if (alarm_started) restore_alarm(previous_alarm, outer_timer, started);
    if (use_traps) restore_traps(saved);
    g_armed = armed_at_entry;
    TStrace(TRACE_PCALC, "SIGNAL failure for property %s", name_of(ps));
    unwind_logs(logs_at_entry);
    std::memcpy(g.jmpbuf, outer, sizeof outer);
    g.curerrfp = outer_sink;
    // Computations nested inside this one never got to count themselves down.
    g.recursion = depth;
    *trapped = true;
    return 0;
}

// Restores the settings record's current definition and the count of computations under way.
struct ComputationScope {
    PropStaticP saved = globcontrol.curprop;
    bool raised = false;
    ~ComputationScope() {
        if (raised) globcontrol.recursion--;
        globcontrol.curprop = saved;
    }
    // Counts a computation that starts; error 106 when too many are under way.
    bool enter(PropStaticP ps, ErrorFuncP errf) {
        if (raised) return true;
        if (globcontrol.recursion > kRecursionLimit) {
            TSerror(errf, 106, name_of(ps));
            return false;
        }
        globcontrol.recursion++;
        raised = true;
        return true;
    }
};

int run_compiled(PropStaticP ps, PropAccessP pac, ErrorFuncP errf, ComputationScope &scope, bool *trapped) {
    if (!scope.enter(ps, errf)) return 0;
    if (!ps->pfunc) return 0;
    if (ps->pflags & PFLAG_TRUSTED) {
        ComputationLog log;
        bool logged = false;
        if (!ps->pbuiltin) {
            logged = log.open(ps) != 0;
            if (!logged) TSerror(errf, 127, name_of(ps));
        }
        const int ok = ps->pfunc(pac);
        if (logged) log.close_log(ps);
        if (!ok) return TSerror(errf, 49, name_of(ps), static_cast<int>(ps->pid));
        return 1;
    }
    return run_guarded(ps, pac, errf, trapped);
}

int run_script(PropStaticP ps, EnsP ep, PropAccessP pac, unsigned int flags, ErrorFuncP errf,
               ComputationScope &scope) {
    if (!scope.enter(ps, errf)) return 0;
    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_DEFAULT, -1);
    ComputationLog log;
    if (!log.open(ps)) TSerror(errf, 127, name_of(ps));
    TSlockPropInPac(pac);
    int ok = 0;
    switch (function_type(ps)) {
    case PF_TCLSCRIPT: ok = TScomputePropWithTclScript(ep, nullptr, pac, flags); break;
    case PF_PYTHONSCRIPT: ok = TScomputePropWithPythonScript(ep, nullptr, pac, flags); break;
    default: ok = TScomputePropWithJaveCode(ep, nullptr, pac, flags); break;
    }
    if (!ok) {
        log.close_log(ps);
        TSerror(errf, 49, name_of(ps), static_cast<int>(ps->pid));
        TSpacSetPropStatus(pac, 0, PROP_ORIGIN_DEFAULT, -1);
    }
    TSunlockPropInPac(pac);
    if (ok) log.close_log(ps);
    return ok ? 1 : 0;
}

// The function type decides who computes the values.
int dispatch(PropStaticP ps, EnsP ep, PropAccessP pac, unsigned int flags, ErrorFuncP errf,
             ComputationScope &scope, bool *trapped) {
    switch (function_type(ps)) {
    case PF_NONE:
        return TSerror(errf, 49, name_of(ps), static_cast<int>(ps->pid));
    case PF_DYNC:
        if (blank(ps->pfuncname) || blank(ps->pfuncofile)) return 0;
        if ((flags & PCF_RELOAD) && ps->pfunc) TSunloadPropCompFunctions(ps);
        if (!TSloadDynamicFunction(ps, ps->pfuncname, &ps->pfunc, errf)) return 0;
        return run_compiled(ps, pac, errf, scope, trapped);
    case PF_C:
        return run_compiled(ps, pac, errf, scope, trapped);
    case PF_TCLSCRIPT:
    case PF_PYTHONSCRIPT:
    case PF_JAVASCRIPT:
        return run_script(ps, ep, pac, flags, errf, scope);
    case PF_SYNCSERVER:
        return TSlaunchServerComputation(pac, 1) ? 1 : 0;
    case PF_ASYNCSERVER:
        return TSlaunchServerComputation(pac, 0) ? 1 : 0;
    case PF_MAIL:
        return TSsendEmailComputationRequest(pac) ? 1 : 0;
    }
    // A function type outside the enumeration (it may come from a file or a peer): the request
    // fails; the sink, not this routine, decides whether the process goes on.
    return TScustomError(errf, ERRLEV_FATAL, "Internal error in routine `%s' step %d", "TSneed", 1);
}

// Readies the list of the property's class. 0 on failure; 2 when the ring types were
// just rebuilt and the request is complete.
int prepare_list(PropStaticP ps, EnsP ep, ControlP ctl, ErrorFuncP errf) {
    switch (ps->pattach) {
    case P_BOND:
        if (!ctl->status.setup && !TSgetConnectivity(ep, 0, errf)) return 0;
        return 1;
    case P_MOL:
        return TSbuildMolecules(ep, errf) ? 1 : 0;
    case P_RING:
        if (ps->pid == R_TYPE) {
            TSdestroyRings(ep, 0, errf);
            return TSbuildRings(ep, errf) ? 2 : 0;
        }
        if (!ctl->status.setup && !TSbuildRings(ep, errf)) return 0;
        return 1;
    default:
        if (ctl->status.setup) return 1;
        if (!ctl->typeinfo || !ctl->typeinfo->setupfunc) return 0;
        return ctl->typeinfo->setupfunc(ep, errf) ? 1 : 0;
    }
}

}  // namespace

extern "C" {

/* The handler of the traps around a computation: reports the signal through the sink stored
 * for the current definition and jumps back through the settings record's jump buffer. */
void TSpropCompEmergencyExit(int sig) {
    PropStaticP ps = globcontrol.curprop;
    const char *name = name_of(ps);
    ErrorFuncP sink = globcontrol.curerrfp;
    switch (sig) {
    case SIGILL:
        TSerror(sink, 123, name);
        fprintf(stderr, "Illegal instruction property %s\n", name);
        TStrace(TRACE_PCALC, "illegal instruction property %s", name);
        break;
    case SIGBUS:
        TSerror(sink, 122, name);
        fprintf(stderr, "Bus error property %s\n", name);
        TStrace(TRACE_PCALC, "bus error property %s", name);
        break;
    case SIGFPE:
        TSerror(sink, 124, name);
        fprintf(stderr, "FPE property %s\n", name);
        TStrace(TRACE_PCALC, "FPE property %s", name);
        break;
    case SIGSEGV:
        TSerror(sink, 121, name);
        fprintf(stderr, "Segmentation violation property %s\n", name);
        TStrace(TRACE_PCALC, "segmentation violation property %s", name);
        break;
    case SIGALRM: {
        const int secs = ps ? ps->ptimeout : 0;
        TSerror(sink, 120, secs, name);
        fprintf(stderr, "Timeout property %s time %d\n", name, secs);
        TStrace(TRACE_PCALC, "timeout property %s time %d", name, secs);
        break;
    }
    default:
        TSerror(sink, 125, name);
        TStrace(TRACE_PCALC, "unknown signal while computing property %s", name);
        break;
    }
    siglongjmp(globcontrol.jmpbuf, 1);
}

/* Sends descriptors 1 and 2 where the definition's log mode says; the previous ones are saved in
 * *savedout and *savederr for the reset. 0 (nothing changed, both -1) when a log file cannot be
 * opened or the descriptors cannot be saved, else 1. */
int TSinitPropCompLog(PropStaticP ps, int *savedout, int *savederr) {
    if (savedout) *savedout = -1;
    if (savederr) *savederr = -1;
    if (!ps || !savedout || !savederr) return 0;
    FILE *stream = nullptr;
    bool own = false;
    const int target = log_target(ps, &stream, &own);
    if (target < 0 && (ps->plogmode == PLOG_FILEW || ps->plogmode == PLOG_FILEA)) return 0;
    return redirect_output(target, stream, own, savedout, savederr);
}

/* Flushes both streams, puts the saved descriptors back on 1 and 2, closes the saved copies and
 * clears the error and end-of-file states of both streams. 1. */
int TSresetPropCompLog(PropStaticP, int *savedout, int *savederr) {
    if (savedout && savederr) {
        std::vector<SavedLog> &logs = open_logs();
        for (auto it = logs.rbegin(); it != logs.rend(); ++it)
            if (!it->shared && it->out == *savedout && it->err == *savederr) {
                logs.erase(std::next(it).base());
                break;
            }
    }
    fflush(stdout);
    fflush(stderr);
    // The copies a log saved are neighbours as a rule (the two lowest free descriptors): both go
    // back, then one call closes the pair.
    const int out = savedout ? *savedout : -1, err = savederr ? *savederr : -1;
    if (out > STDERR_FILENO && err > STDERR_FILENO && (err == out + 1 || out == err + 1)) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (close_range(static_cast<unsigned>(std::min(out, err)), static_cast<unsigned>(std::max(out, err)), 0) != 0) {
            close(out);
            close(err);
        }
        *savedout = *savederr = -1;
    }
    if (savedout && *savedout >= 0) {
        dup2(*savedout, STDOUT_FILENO);
        close(*savedout);
        *savedout = -1;
    }
    if (savederr && *savederr >= 0) {
        dup2(*savederr, STDERR_FILENO);
        close(*savederr);
        *savederr = -1;
    }
    clearerr(stdout);
    clearerr(stderr);
    return 1;
}

/* Ends a computation log; the same as the reset. */
int TSterminatePropCompLog(PropStaticP ps, int *savedout, int *savederr) {
    return TSresetPropCompLog(ps, savedout, savederr);
}

// The hottest request of the system: a property of one of an ensemble's five basic lists that is
// already valid, asked for without recalculation, local values, update marks, extremes, magic
// filtering or timing. The list comes straight from the ensemble and the slot from its look-up
// table or its descriptors, exactly as TSfindPropControl and TSfindControlPropSlot find them. Returns 1 (record
// filled) when the value is valid and in scope, 0 to take the general path.
static constexpr unsigned int kSlowFlags = PCF_RECALC | PCF_LOCAL | PCF_UPDATE | PCF_MINMAX | PCF_MAGICFILTER;

// What the fast path found out when it could not answer: the list and the slot of the exact
// instance on it (-1 when not attached), as TSfindPropControl and TSfindControlPropSlot (exact)
// find them. No list when it gave up before the look-up.
struct FastLookup {
    ControlP ctl = nullptr;
    int slot = kPropSlotUnknown;
};

static inline int need_valid_fast(PropStaticP ps, EnsP ep, unsigned int flags, ErrorFuncP errf, PropAccessP pac,
                                  FastLookup *seen) {
    const int attach = static_cast<int>(ps->pattach);
    if (attach > P_RING || attach < P_ENS || (flags & kSlowFlags) || (ps->pflags & PFLAG_TIMING) ||
        prop_list_type(ep->control) != LIST_ENS)
        return 0;
    ControlP ctl;
    switch (attach) {
    case P_ENS: ctl = &ep->e; break;
    case P_MOL: ctl = &ep->m; break;
    case P_ATOM: ctl = &ep->a; break;
    case P_BOND: ctl = &ep->b; break;
    default: ctl = &ep->r; break;
    }
    const int type = prop_list_type(ctl);
    if (!ctl->status.setup || !ctl->propdesc || type < LIST_ENS || type > LIST_RINGS || !ctl->father) return 0;
    const int slots = ctl->status.pvslot_alloc;
    int slot = -1;
    if (ps->pid < PLOOKUP_SIZE && ps->instance <= 1) {
        slot = static_cast<int>(reinterpret_cast<EnsP>(ctl->father)->plookup[ps->pid]) - 1;
    } else {
        // The first slot of the same id and instance; the definition itself is the usual match.
        for (int s = 0; s < slots; ++s) {
            const pstatic *ref = ctl->propdesc[s].ref;
            if (ref == ps || (ref && ref->pid == ps->pid && ref->instance == ps->instance)) {
                slot = s;
                break;
            }
        }
    }
    if (slot >= slots) slot = -1;
    seen->ctl = ctl;
    seen->slot = slot;
    if (slot < 0) return 0;
    const PropDesc &pd = ctl->propdesc[slot];
    if (!(pd.status & PD_VALID) || !(pd.status & PD_SCOPEVALID)) return 0;
    if (pac) {
        pac->slot = slot;
        pac->ctl = ctl;
        pac->ps = pd.ref;
        pac->errf = errf;
        pac->modcount = static_cast<uint32_t>(ctl->modcount);
        pac->globmodcount = static_cast<uint32_t>(reinterpret_cast<EnsP>(ctl->father)->globmodcount);
        pac->flags = flags;
        pac->localcp = nullptr;
    }
    return 1;
}

// Every request the fast path does not answer; seen is what it found out. Out of line, so that the
// fast path needs no frame of its size.
[[gnu::noinline]] static int need_general(PropStaticP ps, EnsP ep, ChemobjP localcp, unsigned int flags,
                                          ErrorFuncP errf, PropAccessP pac, const FastLookup &seen);

/* Computes the property when it is not valid (or on request); 1 when it is valid afterwards,
 * with the access record (when given) filled. */
int TSneedPS(PropStaticP ps, EnsP ep, ChemobjP localcp, unsigned int flags, ErrorFuncP errf, PropAccessP pac) {
    if (!ps) return 0;
    FastLookup seen;
    if (ep && need_valid_fast(ps, ep, flags, errf, pac, &seen)) return 1;
    return need_general(ps, ep, localcp, flags, errf, pac, seen);
}

static int need_general(PropStaticP ps, EnsP ep, ChemobjP localcp, unsigned int flags, ErrorFuncP errf,
                        PropAccessP pac, const FastLookup &seen) {
    const bool timing = (ps->pflags & PFLAG_TIMING) != 0;
    const double start = timing ? now_seconds() : 0.0;
    const bool callers_pac = pac != nullptr;
    PropAccess local;
    if (!pac) pac = &local;
    if (!ep) {
        TSinitPac(pac, errf);
        return 0;
    }

    if (ps->pattach == P_REACTION && !ep->R && !TSlinkEnsToReaction(ep, nullptr, errf)) {
        TSinitPac(pac, errf);
        return 0;
    }
    ControlP ctl = TSfindPropControl(ps, reinterpret_cast<ChemobjP>(ep), 1, errf);
    if (!ctl) {
        TSinitPac(pac, errf);
        return TSerror(errf, 44, name_of(ps));
    }

    const bool local_request = (flags & PCF_LOCAL) != 0;
    // The list is looked up once: the valid path touches the definition, the list and the
    // descriptor and nothing else.
    // The fast path's look-up holds for the list it found (one of the ensemble's own) until the
    // list is prepared below.
    int known = seen.ctl == ctl ? seen.slot : kPropSlotUnknown;
    const bool valid = prop_valid_on_list(ps, ctl, 1, errf, pac, known) != 0;
    if (valid && !(flags & (PCF_RECALC | PCF_LOCAL))) {
        if (flags & PCF_UPDATE) TSautoPropInPac(pac);
        if (!callers_pac) return 1;
        pac->flags = flags;
        return finish_valid(pac, flags);
    }
    if ((flags & PCF_IFCOMPUTABLE) && function_type(ps) == PF_NONE) {
        TSinitPac(pac, errf);
        return 0;
    }

    if (globcontrol.tracelevel > 0) fprintf(stderr, "Need to compute prop `%s' ID %ld\n", name_of(ps), static_cast<long>(ps->pid));
    if (ps->pflags & PFLAG_AUTOBACKUP) {
        TStrace(TRACE_PCALC, "backup of property `%s' for %s", name_of(ps), ep->handle);
        TSbackupProperty(reinterpret_cast<PropCode>(ps->bio.name), ep, errf, nullptr);
    }

    // A backup attaches another property; preparing the molecule and ring lists may rebuild them,
    // and setting up a list that was not set up (connectivity for the bonds) may attach to it.
    if ((ps->pflags & PFLAG_AUTOBACKUP) || ps->pattach == P_MOL || ps->pattach == P_RING || !ctl->status.setup)
        known = kPropSlotUnknown;
    const int prepared = prepare_list(ps, ep, ctl, errf);
    if (!prepared) {
        TSinitPac(pac, errf);
        return 0;
    }
    if (prepared == 2) {
        if (!TSfindPropOnCtl(ps, ctl, 1, errf, pac)) return 0;
        pac->flags = flags;
        if (flags & PCF_UPDATE) TSautoPropInPac(pac);
        if (!finish_valid(pac, flags)) return 0;
        store_timing(pac, timing, start, true);
        return 1;
    }

    // The default fill of a plain value type on a list with objects is one store per object: it
    // is left to the walk that sets the scope bits below (nothing in between reads the values),
    // with what else the fill does (extremes and filter bits cleared) done here in its place.
    bool fill_with_scope = false;
    bool fresh_slots = false;  // slots claimed anew: their filter bits and environments are clear
    if (valid && local_request) {
        if (localcp && localcp->control && localcp->control->typeinfo &&
            static_cast<int>(localcp->control->typeinfo->ltype) == static_cast<int>(ps->pattach)) {
            for (int k = 0; k < width_of(ps); ++k)
                if (pac->slot + k < localcp->pvslot_alloc)
                    TSsetPropValueToDefault(&localcp->pval[pac->slot + k], ps, errf);
            pac->localcp = localcp;
        }
    } else {
        fill_with_scope = prop_plain_value_type(ps->pvtype);
        int attached;
        if (known == kPropSlotUnknown) {
            attached = TSattachPropPS(ps, ep, fill_with_scope ? 0 : 1, errf, pac);
        } else {
            TSinitPac(pac, errf);
            attached = prop_attach_on_list(ps, ep, ctl, known, fill_with_scope ? 0 : 1, errf, pac);
        }
        if (!attached) return 0;
        fresh_slots = attached == 1;
    }
    if (!slots_present(pac)) return 0;
    ps = pac->ps;  // a multi definition may have been attached as a further instance
    PropValue fill_value = pv_null;
    const PropValue *fill = nullptr;
    if (fill_with_scope) {
        if (!prop_plain_value_type(ps->pvtype) ||
            (pac->ctl->n == 0 && pac->ctl->status.setup && ps->pattach != P_DATASET)) {
            if (!TSsetPropDefault(pac, 0)) return 0;
        } else if (!(pac->ctl->propdesc[pac->slot].status & PD_LOCKED)) {  // a locked slot keeps its values
            TSpropDefault(&fill_value, ps, errf);
            TSzapMinMax(pac);  // the filter bits are cleared with the scope bit below
            fill = &fill_value;
        }
    }

    PropDesc *first = &pac->ctl->propdesc[pac->slot];
    first->status &= ~PD_MARK;
    // A new attachment cleared the filter and scope bits of its slots and nothing has set them
    // since; its environments are empty (owning nothing, run data zero).
    if (!fresh_slots) {
        TSpacResetFilters(pac, 1);
        TSfreePropEnvironment(&first->env);
    }
    for (int k = 0; k < width_of(ps); ++k) {
        PropEnvironment &env = pac->ctl->propdesc[pac->slot + k].env;
        if (env.parameters) free(env.parameters);
        env.parameters = ps->parameters ? strdup(ps->parameters) : nullptr;
    }
    if (flags & PCF_UPDATE) TSautoPropInPac(pac);

    if (pac->ctl->n == 0 && pac->ctl->status.setup && ps->pattach != P_DATASET) {
        TSpacSetPropStatus(pac, 1, PROP_ORIGIN_EMPTY, 0);
        store_timing(pac, timing, start, false);
        return 1;
    }
    if (!prop_scope_bits(pac, fill)) return 0;

    const unsigned int mode = flags & 3u;
    const int ftype = function_type(ps);
    const bool no_function = !ps->pfunc && (ftype == PF_NONE || ftype == PF_C || ftype == PF_MAIL);
    if (mode == PCF_ALWAYSDEFAULT || (mode == PCF_NOFUNCDEFAULT && no_function)) {
        TSpacSetPropStatus(pac, 1, PROP_ORIGIN_DEFAULT, 1);
        pac->flags = flags;
        return finish_valid(pac, flags);
    }

    ComputationScope scope;
    if (globcontrol.recursion == 0) ++g_request_serial;  // a request from outside any computation
    TSrememberLastDatabaseHistory(ps->dbstore);
    globcontrol.curprop = ps;
    pac->flags = flags;
    TStrace(TRACE_PCALC, "new computation of prop `%s' for %s", name_of(ps), ep->handle);

    bool trapped = false;
    int ok = dispatch(ps, ep, pac, flags, errf, scope, &trapped);
    if (trapped) {
        if (ps->pid == A_XY) {
            ok = TStreeCoordinates(pac);
        } else {
            TSnullControlValues(pac);
            remove_property(pac);
            return 0;
        }
    }
    // The default fill stands in for the computation's result and counts as computed.
    if (!ok && !trapped && (flags & PCF_ERRORDEFAULT) && slots_present(pac)) ok = TSsetPropDefault(pac, 1);
    if (!ok || !slots_present(pac)) return 0;

    TSpacSetPropStatus(pac, 1, PROP_ORIGIN_COMPUTED, 0);
    if (!(flags & PCF_KEEPORDER) && TSgetControlSequenceProp(pac->ctl) == static_cast<PropCode>(ps->pid))
        TSzapControlOrderArrays(pac->ctl);
    ok = finish_valid(pac, flags);
    store_timing(pac, timing, start, true);
    return ok;
}

}  // extern "C"

unsigned long prop_request_serial() { return g_request_serial; }

// A request for an id or name without definition: the record reset, error 44 or 43.
[[gnu::noinline]] static int unknown_request(PropCode pid, ErrorFuncP errf, PropAccessP pac) {
    if (pac) TSinitPac(pac, errf);
    if (pid > globcontrol.prop_db.maxpid) return TSerror(errf, 44, reinterpret_cast<const char *>(pid));
    return TSerror(errf, 43, static_cast<long>(pid));
}

extern "C" {

/* Looks the definition up (with autoload) and computes it on demand; errors 43 and 44 for
 * unknown ids and names. */
int TSneed(PropCode pid, EnsP ep, unsigned int flags, ErrorFuncP errf, PropAccessP pac) {
    if (PropStaticP ps = TSgetPropDefinition(pid, 1)) return TSneedPS(ps, ep, nullptr, flags, errf, pac);
    return unknown_request(pid, errf, pac);
}

/* Needs each (id or name, flags, access record) triple in turn up to an id of 0. At the first
 * failure the records of the later triples are reset and the result is 0; else 1. */
int TSneedMulti(EnsP ep, ErrorFuncP errf, ...) {
    va_list args;
    va_start(args, errf);
    int result = 1;
    for (;;) {
        const PropCode pid = va_arg(args, PropCode);
        if (!pid) break;
        const unsigned int flags = va_arg(args, unsigned int);
        PropAccessP pac = va_arg(args, PropAccessP);
        if (!result) {
            if (pac) TSinitPac(pac, errf);
            continue;
        }
        if (TSneed(pid, ep, flags, errf, pac)) continue;
        result = 0;
        PropStaticP ps = TSgetPropDefinition(pid, 0);
        if (ps && ps->bio.name) {
            TStrace(TRACE_PCALC, "prop %s failed in TSneedMulti", ps->bio.name);
        } else if (pid <= 1000) {
            const std::string id = "#" + std::to_string(static_cast<unsigned long>(pid));
            TStrace(TRACE_PCALC, "prop %s failed in TSneedMulti", id.c_str());
        } else {
            TStrace(TRACE_PCALC, "prop %s failed in TSneedMulti", reinterpret_cast<const char *>(pid));
        }
    }
    va_end(args);
    return result;
}

}  // extern "C"
