#!/bin/bash
# Reading the 1,000 PubChem records as SD, native ASCII and RVL (bench_textformats: every record
# read into an ensemble with its post-read processing), with RDKit's SD reader and Open Babel (SD
# to SMILES written to /dev/null) on the same SD file in the same run for scale. Each figure is the best of several repetitions, since other work on
# the machine only ever makes a run slower.
# Usage: bench/textformats_vs_sd.sh BUILD_DIR   (a Release or RelWithDebInfo build)
set -euo pipefail
build=${1:-build-rel}
here=$(cd "$(dirname "$0")/.." && pwd)
gz="$here/../shared/data/peers/rdkit/Regress/Data/mols.1000.sdf.gz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
zcat "$gz" > "$tmp/m.sdf"

"$build/bench/bench_textformats" --benchmark_repetitions=${REPS:-10} --benchmark_min_time=0.5 \
    --benchmark_report_aggregates_only=false 2>/dev/null |
  awk '/^BM_/ && !/_(mean|median|stddev|cv)/ {
         split($1, p, "/"); t = $2 + 0; c = $4 + 0
         if (!(p[1] in best) || t < best[p[1]]) best[p[1]] = t
         if (!(p[1] in cpu) || c < cpu[p[1]]) cpu[p[1]] = c
       }
       END { for (k in best) printf "%-22s %8.1f ms per 1,000 records (CPU %.1f ms)\n", k, best[k], cpu[k] }' | sort

py=/usr/bin/python3
if $py -c 'import rdkit' 2>/dev/null; then
  $py - "$tmp/m.sdf" <<'EOF'
import sys, time
from rdkit import Chem
best = None
for _ in range(5):
    t0 = time.perf_counter()
    n = sum(1 for m in Chem.ForwardSDMolSupplier(open(sys.argv[1], 'rb')) if m is not None)
    t = time.perf_counter() - t0
    best = t if best is None else min(best, t)
print(f"RDKit ForwardSDMolSupplier {best * 1000:8.1f} ms per {n:,} records (sanitised)")
EOF
fi
if command -v obabel > /dev/null; then
  best=
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    obabel -isdf "$tmp/m.sdf" -osmi -O /dev/null 2>/dev/null
    t=$(echo "$(date +%s.%N) - $t0" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  printf "Open Babel sdf -> smi    %8.1f ms per 1,000 records (reading and writing SMILES)\n" "$(echo "$best * 1000" | bc)"
fi
