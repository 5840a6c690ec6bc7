// Benchmarks of commands in an interpreter set up by TSinitTcl: one interpreter per program, and a
// loop that evaluates one command over an ensemble made by a setup script (deleted afterwards as
// the variable e).
#ifndef KVOR_BENCH_TCL_H
#define KVOR_BENCH_TCL_H

#include <benchmark/benchmark.h>

#include <string>

#include "tsinterface.h"

// The main interpreter, set up on first use under the program name.
inline Tcl_Interp *benchInterp(const char *program) {
    static Tcl_Interp *ip = [program] {
        static std::string name = program;
        char *argv[] = {name.data(), nullptr};
        Tcl_FindExecutable(name.c_str());
        TSinit(name.data(), 1, argv, 0);
        TSinitTcl(nullptr, 0, 0);
        return globcontrol.tclip;
    }();
    return ip;
}

// Evaluates cmd once per iteration after setup (which sets e); items are the evaluations.
inline void benchEval(benchmark::State &state, Tcl_Interp *ip, const std::string &setup, const std::string &cmd) {
    if (Tcl_Eval(ip, setup.c_str()) != TCL_OK) {
        state.SkipWithError(Tcl_GetStringResult(ip));
        return;
    }
    Tcl_Obj *script = Tcl_NewStringObj(cmd.c_str(), -1);
    Tcl_IncrRefCount(script);
    for (auto _ : state) {
        if (Tcl_EvalObjEx(ip, script, 0) != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(ip));
            break;
        }
    }
    Tcl_DecrRefCount(script);
    Tcl_Eval(ip, "ens delete $e");
    state.SetItemsProcessed(state.iterations());
}

#endif
