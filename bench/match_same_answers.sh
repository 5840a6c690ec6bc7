#!/bin/sh
# Whether the quick question "does this structure contain the pattern" (match in mode first with
# limit 1, which prepared SMARTS patterns answer by their query plan) agrees with the general
# search engine (mode all finds some match exactly when one exists), for the benzene
# ring, a drug-like pattern and Open Babel's smartstest.txt patterns over ZINC molecules held
# with their hydrogens. With a second build directory the answers of both builds are compared too.
#
# usage: bench/match_same_answers.sh BUILD_DIR [OTHER_BUILD_DIR] [COUNT]
set -e
a=$1
b=$2
n=${3:-2000}
[ -n "$a" ] || { echo "usage: $0 BUILD_DIR [OTHER_BUILD_DIR] [COUNT]" >&2; exit 2; }
shared=$(cd "$(dirname "$0")/../../shared" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
zcat "$shared/data/peers/rdkit/Regress/Data/znp.50k.smi.gz" | awk '{print $1}' | head -n "$n" > "$tmp/targets.smi"
{
    echo 'c1ccccc1'
    echo 'CNS(=O)(=O)c1ccc(NC(=O)c2ccccc2)cc1'
    grep -v '^#' "$shared/data/peers/openbabel/files/smartstest.txt" | awk 'NF {print $1}'
} > "$tmp/patterns.txt"
cat > "$tmp/run.tcl" <<'EOF'
set patterns [split [string trimright [read [set f [open [lindex $argv 0]]]] \n] \n]; close $f
set targets [split [string trimright [read [set f [open [lindex $argv 1]]]] \n] \n]; close $f
set ti 0
foreach t $targets {
    if {[catch {ens create $t} e]} {incr ti; continue}
    set pi 0
    foreach p $patterns {
        if {[catch {list [match ss -limit 1 $p $e] [expr {[match ss -mode all $p $e] > 0}]} r]} {set r error}
        puts "$pi $ti $r"
        incr pi
    }
    ens delete $e
    incr ti
}
EOF
run() {
    DATADIR="$1/WISH" "$1/WISH/ensgate" -f "$tmp/run.tcl" "$tmp/patterns.txt" "$tmp/targets.smi" > "$2"
}
status=0
run "$a" "$tmp/a.txt"
# columns: pattern, target, mode first, some match in mode all
awk '$3 != $4 {if (++bad <= 20) print "first and all differ (pattern, target, first, all): " $0}
     END {if (bad) print bad " differences"; exit bad > 0}' "$tmp/a.txt" || status=1
echo "$(wc -l < "$tmp/a.txt") searches, $(awk '$3 == 1' "$tmp/a.txt" | wc -l) found"
if [ -n "$b" ]; then
    run "$b" "$tmp/b.txt"
    if cmp -s "$tmp/a.txt" "$tmp/b.txt"; then
        echo "both builds give the same answers"
    else
        diff "$tmp/a.txt" "$tmp/b.txt" | head -n 20
        status=1
    fi
fi
exit $status
