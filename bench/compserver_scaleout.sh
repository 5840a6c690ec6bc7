#!/bin/bash
# Throughput of remote computation spread over computation servers on loopback: 10,000 ZINC
# molecules, each sent by a client to a computation server (ensgate -s) that computes a
# Tcl-script property (formula, ring count and a hash code of the structure) and sends it back.
# Eight client processes share the molecules; with N servers, client j talks to server j mod N.
# Prints one row per server count: servers, seconds, molecules per second, speed-up over 1.
#
# usage: bench/compserver_scaleout.sh BUILD_DIR [MOLECULES] [SERVER COUNTS...]
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
count=${2:-10000}
shift $(( $# >= 2 ? 2 : $# ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8)
ensgate=$build/WISH/ensgate
shared=$(cd "$(dirname "$0")/../../shared" && pwd)
clients=8

work=$(mktemp -d /tmp/kvor_scaleout_XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

{ zcat "$shared/data/peers/rdkit/Regress/Data/znp.50k.smi.gz" || true; } | head -n "$count" | cut -d" " -f1 > "$work/all.smi"
split -n l/$clients -d -a 1 "$work/all.smi" "$work/part"

# The servers' definition and procedure.
mkdir -p "$work/server/lib"
printf '# bench Property Definition\nNAME E_REMOTE\nVALTYPE string\nATTACHMENT ens\nFUNCTYPE tcl\nFUNCNAME remote_props\nACCESS free\n' \
    > "$work/server/E_REMOTE.prp"
cat > "$work/server/lib/remote.tcl" <<'TCL'
proc remote_props {eh} {
    ens set $eh E_REMOTE "[ens get $eh E_FORMULA] [ens get $eh E_NRINGS] [ens get $eh E_HASHSY]"
}
TCL
printf '# Tcl autoload index file, version 2.0\nset auto_index(remote_props) [list source [file join $dir remote.tcl]]\n' \
    > "$work/server/lib/tclIndex"

cat > "$work/client.tcl" <<'TCL'
set fp [open [lindex $argv 0]]
set n 0
set bad 0
while {[gets $fp smi] >= 0} {
    if {[catch {ens create $smi} e]} continue
    if {[catch {ens get $e E_REMOTE} v] || [llength $v] != 3} { incr bad }
    ens delete $e
    incr n
}
close $fp
puts "$n $bad"
TCL

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

printf '%-8s %-9s %-12s %s\n' servers seconds "mol/s" speed-up
base=""
for n in "${counts[@]}"; do
    ports=()
    for ((k = 0; k < n; k++)); do
        port=$(free_port)
        ( cd "$work/server" && TAVRIX_PROPERTYDIR="$work/server" TCLLIBPATH="$work/server/lib" \
            exec "$ensgate" -s E_REMOTE -p "$port" ) 2>/dev/null &
        pids+=($!)
        ports+=("$port")
        mkdir -p "$work/client$k"
        printf '# bench Property Definition\nNAME E_REMOTE\nVALTYPE string\nATTACHMENT ens\nFUNCTYPE sync\nHOST localhost\nPORT %s\nACCESS free\nTIMEOUT 30\n' \
            "$port" > "$work/client$k/E_REMOTE.prp"
    done
    for port in "${ports[@]}"; do
        until python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null; do sleep 0.1; done
    done
    start=$(date +%s.%N)
    cpids=()
    for ((j = 0; j < clients; j++)); do
        k=$((j % n))
        ( cd "$work/client$k" && TAVRIX_PROPERTYDIR="$work/client$k" "$ensgate" -f "$work/client.tcl" "$work/part$j" \
            > "$work/out$j" 2>/dev/null ) &
        cpids+=($!)
    done
    for p in "${cpids[@]}"; do wait "$p"; done
    end=$(date +%s.%N)
    done_n=$(awk '{s+=$1} END {print s}' "$work"/out*)
    bad=$(awk '{s+=$2} END {print s}' "$work"/out*)
    secs=$(echo "$end - $start" | bc -l)
    rate=$(echo "$done_n / $secs" | bc -l)
    [ -n "$base" ] || base=$rate
    printf '%-8d %-9.2f %-12.0f %.2f   (%d molecules, %d failed)\n' "$n" "$secs" "$rate" "$(echo "$rate / $base" | bc -l)" \
        "$done_n" "$bad"
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
    rm -f "$work"/out*
done
