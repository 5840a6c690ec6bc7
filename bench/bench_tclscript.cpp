// Scripted property computation: the formula of aspirin computed anew by a Tcl procedure in its
// definition's interpreter (E_TCLFORMULA, the definition of the scripted-property test) beside the
// compiled E_FORMULA, through the command layer. tclscript_vs_rdkit.py runs it with RDKit's
// formula beside.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_tcl.h"

namespace {

const char kDefinition[] = R"(# bench Property Definition
NAME E_TCLFORMULA
VALTYPE P_STRING
ATTACHMENT ens
DEPENDS A_SYMBOL A_TYPE
FUNCTYPE tcl
FUNCNAME "tcl_formula tcl_formula_order" 2
proc tcl_formula { e } {
	set counts [dict create]
	foreach s [ens get $e A_SYMBOL] t [ens get $e A_TYPE] {
		if {$t eq "normal"} { dict incr counts $s }
	}
	set f ""
	foreach s [tcl_formula_order [dict keys $counts]] {
		set n [dict get $counts $s]
		append f $s [expr {$n > 1 ? $n : ""}]
	}
	ens set $e E_TCLFORMULA $f
}
proc tcl_formula_order { symbols } {
	set order {}
	foreach s {C H} { if {$s in $symbols} { lappend order $s } }
	foreach s [lsort $symbols] { if {$s ni {C H}} { lappend order $s } }
	return $order
}
-----
NAME E_TCLCONST
VALTYPE P_INT
ATTACHMENT ens
FUNCTYPE tcl
FUNCNAME tcl_const 1
proc tcl_const { e } {
	ens set $e E_TCLCONST 1
}
)";

Tcl_Interp *interp() {
    static Tcl_Interp *ip = [] {
        Tcl_Interp *main = benchInterp("bench_tclscript");
        char dir[] = "/tmp/kvor_benchtclXXXXXX";
        if (mkdtemp(dir)) {
            std::string path = std::string(dir) + "/E_TCLFORMULA.prp";
            if (FILE *fp = std::fopen(path.c_str(), "w")) {
                std::fputs(kDefinition, fp);
                std::fclose(fp);
            }
            TSreadPropDefinitionFile(nullptr, path.c_str(), 0, nullptr);
            std::remove(path.c_str());
            rmdir(dir);
        }
        return main;
    }();
    return ip;
}

void run(benchmark::State &state, const char *cmd) {
    benchEval(state, interp(), "set e [ens create {CC(=O)Oc1ccccc1C(=O)O}]", cmd);
}

void BM_TclFormula(benchmark::State &s) { run(s, "ens new $e E_TCLFORMULA"); }
void BM_CompiledFormula(benchmark::State &s) { run(s, "ens new $e E_FORMULA"); }
// The frame alone: a procedure that only stores a constant.
void BM_TclConstant(benchmark::State &s) { run(s, "ens new $e E_TCLCONST"); }

BENCHMARK(BM_TclFormula);
BENCHMARK(BM_CompiledFormula);
BENCHMARK(BM_TclConstant);

}  // namespace
