// Property reading and assignment from scripts: the cost of ens get, sqlget and set through the
// command layer, for a value that is already valid and for one computed anew each time.
#include <benchmark/benchmark.h>

#include <string>

#include "tsinterface.h"

namespace {

Tcl_Interp *interp() {
    static Tcl_Interp *ip = [] {
        static char name[] = "bench_scriptprops";
        char *argv[] = {name, nullptr};
        Tcl_FindExecutable(name);
        TSinit(name, 1, argv, 0);
        TSinitTcl(nullptr, 0, 0);
        return globcontrol.tclip;
    }();
    return ip;
}

void run(benchmark::State &state, const std::string &setup, const std::string &cmd) {
    Tcl_Interp *ip = interp();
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

const char *kAspirin = "set e [ens create {CC(=O)Oc1ccccc1C(=O)O}]";

void BM_GetValidFormula(benchmark::State &s) { run(s, kAspirin, "ens get $e E_FORMULA"); }
void BM_GetAtomSymbols(benchmark::State &s) { run(s, kAspirin, "ens get $e A_SYMBOL"); }
void BM_SqlGetAtomSymbols(benchmark::State &s) { run(s, kAspirin, "ens sqlget $e A_SYMBOL"); }
void BM_NewFormula(benchmark::State &s) { run(s, kAspirin, "ens new $e E_FORMULA"); }
void BM_SetName(benchmark::State &s) { run(s, kAspirin, "ens set $e E_NAME aspirin"); }
void BM_CreateFromSmiles(benchmark::State &s) {
    run(s, kAspirin, "ens delete [ens create none {CC(=O)Oc1ccccc1C(=O)O}]");
}

BENCHMARK(BM_GetValidFormula);
BENCHMARK(BM_GetAtomSymbols);
BENCHMARK(BM_SqlGetAtomSymbols);
BENCHMARK(BM_NewFormula);
BENCHMARK(BM_SetName);
BENCHMARK(BM_CreateFromSmiles);

}  // namespace
