#!/usr/bin/env bash
# Start-up time of the structure server against a plain Tcl shell that loads TclX, side by side:
# the mean wall time of N starts each (default 20). Usage: compare_startup.sh <build-dir> [N]
set -euo pipefail
build=${1:?usage: compare_startup.sh <build-dir> [N]}
n=${2:-20}
ensgate="$build/WISH/ensgate"
export DATADIR="$build/WISH"
mean() {
    local start end
    start=$(date +%s.%N)
    for ((i = 0; i < n; i++)); do "$@" >/dev/null 2>&1 </dev/null; done
    end=$(date +%s.%N)
    echo "scale=4; ($end - $start) * 1000 / $n" | bc
}
t_tcl=$(mean sh -c 'echo "package require Tclx; exit" | tclsh8.6')
t_ens=$(mean "$ensgate" -c exit)
echo "tclsh8.6 + TclX:  ${t_tcl} ms per start"
echo "ensgate -c exit:  ${t_ens} ms per start"
echo "ratio:            $(echo "scale=2; $t_ens / $t_tcl" | bc)"
# Reading records and getting E_FORMULA (needs the SD reader): records per second.
ligands="${KVOR_SHARED_DIR:-$(dirname "$0")/../../shared}/data/peers/openbabel/pdb_ligands_13997.sdf.gz"
if [ -r "$ligands" ]; then
    cat > /tmp/ensgate_formula_bench.tcl <<'TCL'
set t0 [clock milliseconds]
if {[catch {molfile open [lindex $argv 0]} fh]} { puts "ligands: $fh"; exit }
set n 0
while {![catch {molfile read $fh} e] && $e ne ""} { ens get $e E_FORMULA; ens delete $e; incr n }
set dt [expr {max(1, [clock milliseconds] - $t0)}]
puts "ligands: $n records in $dt ms, [expr {$n * 1000 / $dt}] records per second"
TCL
    "$ensgate" -f /tmp/ensgate_formula_bench.tcl "$ligands"
    rm -f /tmp/ensgate_formula_bench.tcl
fi
