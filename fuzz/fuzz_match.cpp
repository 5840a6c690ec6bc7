// Fuzz target for the substructure search: a query text (SMILES or SMARTS) and a target SMILES,
// separated by the first newline. The first byte picks the search: bits 0-2 the mode (modulo 5),
// bit 3 overlap, bit 4 stereo, bit 5 charge, bit 6 the chain search where the query allows it,
// bit 7 highlighting. A search that runs longer than a second is stopped through the process's
// interrupt flag, as a script's time-out stops it. Mode first, and whether the target holds the
// pattern, are checked against mode all.
#include <signal.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvor.h"

namespace {

timer_t stopwatch;
bool have_timer = false;

void onTimer(int) { globcontrol.interrupted = 1; }

bool hasHydrogen(EnsP ep) {
    PropAccess el;
    if (!ep || !TSneed((PropCode)A_ELEMENT, ep, 0, nullptr, &el)) return true;
    for (ChemobjP o = ep->a.first; o; o = o->next)
        if (o->pval[el.slot].l == 1) return true;
    return false;
}

void arm(long ms) {
    if (!have_timer) return;
    itimerspec its{};
    its.it_value.tv_sec = ms / 1000;
    its.it_value.tv_nsec = (ms % 1000) * 1000000L;
    timer_settime(stopwatch, 0, &its, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    TSinitPropDatabase(&globcontrol.prop_db, propdata);
    TSinitPropAliasList(&globcontrol.alias);
    // a real-time signal: libFuzzer keeps SIGALRM and SIGUSR1/2 for itself
    struct sigaction sa {};
    sa.sa_handler = onTimer;
    sigaction(SIGRTMIN, &sa, nullptr);
    sigevent sev{};
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = SIGRTMIN;
    have_timer = timer_create(CLOCK_MONOTONIC, &sev, &stopwatch) == 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 1024) return 0;
    const int sel = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (text.find('\0') != std::string::npos) return 0;
    const size_t nl = text.find('\n');
    if (nl == std::string::npos) return 0;
    const std::string qtext = text.substr(0, nl), ttext = text.substr(nl + 1);
    SSPattern *pattern = TSprepareSSPattern(qtext.c_str(), SS_TEXT_AUTO, 0, nullptr);
    if (!pattern) return 0;
    EnsP target = TSdecodeSmiles(nullptr, ttext.c_str(), nullptr, 0, 0, 0);
    if (target) {
        int flags = SS_BONDORDER | SS_ISOTOPE;
        if (sel & 8) flags |= SS_OVERLAP;
        if (sel & 16) flags |= SS_STEREO;
        if (sel & 32) flags |= SS_CHARGE;
        if (sel & 128) flags |= SS_ATOMHIGHLIGHT | SS_BONDHIGHLIGHT | SS_CLEARATOMHIGHLIGHT;
        globcontrol.interrupted = 0;
        arm(1000);
        if ((sel & 64) && !strpbrk(qtext.c_str(), "()123456789"))
            TSmatchPatternLinearSS(target, pattern, flags, nullptr);
        else {
            const int mode = (sel & 7) % 5;
            const int n = TSmatchPatternSS((ChemobjP)target, pattern, nullptr, -1, flags, mode, 1000, nullptr,
                                           nullptr, nullptr, nullptr);
            // mode first of a SMARTS pattern without hydrogen atoms may take the query plan: it
            // must find a match exactly when the general engine (mode all) finds one
            if (mode == MATCH_FIRST && !(sel & (8 | 16 | 128)) && TSisSmartsPattern(pattern) &&
                !globcontrol.interrupted && !hasHydrogen(TSgetSSPatternEns(pattern))) {
                const int all = TSmatchPatternSS((ChemobjP)target, pattern, nullptr, -1, flags, MATCH_ALL, 1, nullptr,
                                                 nullptr, nullptr, nullptr);
                if (!globcontrol.interrupted && (n > 0) != (all > 0)) abort();
            }
            // the question whether the target holds the pattern, asked twice (the second time of a
            // target seen before), walks compact views for SMILES and SMARTS patterns alike
            if (mode == MATCH_FIRST && !(sel & (8 | 16 | 128)) && !globcontrol.interrupted &&
                !hasHydrogen(TSgetSSPatternEns(pattern))) {
                const int f = flags & SS_CHARGE;
                const int all = TSmatchPatternSS((ChemobjP)target, pattern, nullptr, -1, f | SS_BONDORDER, MATCH_ALL,
                                                 1, nullptr, nullptr, nullptr, nullptr);
                for (int k = 0; k < 2; ++k) {
                    const int has = TSensHasSSPattern(target, pattern, f, nullptr);
                    if (!globcontrol.interrupted && has >= 0 && (has > 0) != (all > 0)) abort();
                }
            }
        }
        arm(0);
        globcontrol.interrupted = 0;
        TSdestroyEns(target, nullptr);
    }
    TSfreeSSPattern(pattern);
    return 0;
}
