#!/bin/sh
# Whether two builds give the same answers: every property value of structures made from SMILES
# (a sample of ZINC 50k) and read from SD (the first PDB ligands), before and after a set of
# computations (rings, hash codes, aromaticity, molecules), written by each build's ensgate and
# compared line by line. Meant for changes that must not change behaviour (speed work).
#
# usage: bench/same_answers.sh BUILD_DIR OTHER_BUILD_DIR [SMILES_COUNT] [SD_COUNT]
set -e
a=$1
b=$2
nsmi=${3:-5000}
nsd=${4:-1500}
[ -n "$a" ] && [ -n "$b" ] || { echo "usage: $0 BUILD_DIR OTHER_BUILD_DIR [SMILES_COUNT] [SD_COUNT]" >&2; exit 2; }
shared=$(cd "$(dirname "$0")/../../shared" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
zcat "$shared/data/peers/rdkit/Regress/Data/znp.50k.smi.gz" | awk 'NR % 10 == 1 {print $1}' | head -n "$nsmi" > "$tmp/smiles.txt"
zcat "$shared/data/peers/openbabel/pdb_ligands_13997.sdf.gz" |
    awk -v n="$nsd" '{print} /^\$\$\$\$/ {if (++k == n) exit}' > "$tmp/ligands.sdf"
cat > "$tmp/dump.tcl" <<'EOF'
proc dump {e} {
    foreach p [ens props $e] {
        if {[catch {ens get $e $p} v]} {set v "ERR $v"}
        puts "$p=$v"
    }
}
proc ask {e props} {
    foreach p $props {
        if {[catch {ens get $e $p} v]} {set v "ERR $v"}
        puts "$p=$v"
    }
}
set f [open [lindex $argv 0]]
foreach s [split [string trim [read $f]] \n] {
    if {[catch {ens create $s} e]} {puts "FAIL $s"; continue}
    puts "== $s"
    dump $e
    ask $e {E_NSSSR E_HASHY E_SMILES A_ISAROMATIC R_TYPE E_NMOLECULES M_NATOMS}
    dump $e
    ens delete $e
}
close $f
set fh [molfile open [lindex $argv 1] r]
molfile loop $fh e {
    puts "== record"
    dump $e
    ask $e {E_NSSSR E_HASHY A_ISAROMATIC}
    dump $e
}
EOF
for build in "$a" "$b"; do
    out=$tmp/$(echo "$build" | tr '/' '_').out
    # the start-up notice names the build directory: not an answer
    DATADIR="$build/WISH" "$build/WISH/ensgate" -f "$tmp/dump.tcl" "$tmp/smiles.txt" "$tmp/ligands.sdf" 2>&1 |
        grep -v '^wb: Tcl auxiliary startup file' > "$out" || true
done
one=$tmp/$(echo "$a" | tr '/' '_').out
two=$tmp/$(echo "$b" | tr '/' '_').out
if cmp -s "$one" "$two"; then
    echo "same answers: $(wc -l < "$one") lines ($nsmi SMILES, $nsd SD records)"
else
    echo "answers differ:"
    diff "$one" "$two" | head -40
    exit 1
fi
