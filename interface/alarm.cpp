// The SIGALRM installer shared by every time-out of the system.
#include "tsattach.h"

#include <signal.h>
#include <unistd.h>

// Installs nonzero (seconds > 0) or zero (seconds 0) as the SIGALRM handler, arms an alarm of
// that many seconds (0 cancels a pending one) and returns the handler it replaced.
extern "C" TSsigHandler TSalarm(unsigned int seconds, TSsigHandler nonzero, TSsigHandler zero) {
    struct sigaction sa {}, old {};
    sa.sa_handler = seconds ? nonzero : zero;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGALRM, &sa, &old) != 0) old.sa_handler = SIG_DFL;
    alarm(seconds);
    return old.sa_handler;
}
