#!/bin/sh
# The process allocator measured on the object-heavy benchmarks: glibc's malloc, mimalloc and
# jemalloc (Debian's libmimalloc-dev and libjemalloc-dev, put in front with LD_PRELOAD), each
# benchmark run under the three in turn, so that a loaded machine shifts them alike.
#
# usage: bench/allocators.sh BUILD_DIR [ROUNDS]      (BUILD_DIR holds bench/bench_*, configured with
#        -DKVOR_ALLOCATOR=system, so that the programs start on glibc's malloc)
set -e
build=$1
rounds=${2:-3}
[ -n "$build" ] || { echo "usage: $0 BUILD_DIR [ROUNDS]" >&2; exit 2; }
if ldd "$build/bench/bench_mdl" | grep -q mimalloc; then
    echo "$0: $build links mimalloc; compare in a build configured with -DKVOR_ALLOCATOR=system" >&2
    exit 2
fi
lib=/usr/lib/x86_64-linux-gnu
mi=$lib/libmimalloc.so.2
je=$lib/libjemalloc.so.2
shared=$(cd "$(dirname "$0")/../../shared" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
zcat "$shared/data/peers/openbabel/pdb_ligands_13997.sdf.gz" > "$tmp/ligands.sdf"

# name, program, filter, counter to report (a JSON field of the benchmark)
run() {
    name=$1 prog=$2 filter=$3 field=$4
    for r in $(seq "$rounds"); do
        for alloc in glibc mimalloc jemalloc; do
            case $alloc in
                glibc) pre= ;;
                mimalloc) pre=$mi ;;
                jemalloc) pre=$je ;;
            esac
            v=$(env ${pre:+LD_PRELOAD=$pre} KVOR_SD_FILE="$tmp/ligands.sdf" "$build/bench/$prog" \
                    --benchmark_filter="$filter" --benchmark_format=json 2>/dev/null |
                python3 -c "import json,sys; b=json.load(sys.stdin)['benchmarks'][0]; print('%.0f' % b['$field'])")
            echo "$name $alloc $v"
        done
    done
}

{
    run "SD-read(records/s)" bench_mdl BM_ReadSdFile records_per_s
    run "SD-held(bytes/atom)" bench_mdl BM_HoldSdFile bytes_per_atom
    run "SMILES-read(mol/s)" bench_smiles BM_DecodeZinc items_per_second
    run "SMILES-write(mol/s)" bench_smiles BM_WriteZinc items_per_second
    run "binary-read-50(B/s)" bench_binrec 'BM_ReadRecord/50$' bytes_per_second
    run "binary-read-5000(B/s)" bench_binrec 'BM_ReadRecord/5000$' bytes_per_second
} > "$tmp/out"
python3 - "$tmp/out" <<'EOF'
import sys
from collections import defaultdict
rows = defaultdict(lambda: defaultdict(list))
order = []
for line in open(sys.argv[1]):
    name, alloc, v = line.split()
    if name not in order:
        order.append(name)
    rows[name][alloc].append(float(v))
print("%-24s %14s %14s %14s   (best of the rounds; bytes/atom: lowest)" % ("", "glibc", "mimalloc", "jemalloc"))
for name in order:
    pick = min if "bytes/atom" in name else max
    print("%-24s %14.0f %14.0f %14.0f" % (name, *(pick(rows[name][a]) for a in ("glibc", "mimalloc", "jemalloc"))))
EOF
