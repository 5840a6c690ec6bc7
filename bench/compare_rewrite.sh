#!/bin/bash
# Removes record 5 from the 13,997-record PDB ligand SD file with the peer toolkits and with the
# file layer's rewrite, in one run, and prints MB/s for each. RDKit reads every molecule without
# sanitising and writes all but one; Open Babel converts SD to SD, leaving the record out; the
# Python line copies records as text, a lower bound for any tool.
# Usage: bench/compare_rewrite.sh BUILD_DIR   (a Release or RelWithDebInfo build)
set -euo pipefail
build=${1:-build-rel}
. "$(dirname "$0")/peer_timing.sh"

if $py -c 'import rdkit' 2>/dev/null; then
  t=$(secs $py -c "
from rdkit import Chem
w = Chem.SDWriter('$tmp/rdkit.sdf')
for i, m in enumerate(Chem.ForwardSDMolSupplier(open('$tmp/l.sdf','rb'), sanitize=False)):
    if i != 4 and m is not None: w.write(m)
w.close()
")
  echo "RDKit read and write, record 5 left out:   $(rate "$t")"
fi
if command -v obabel > /dev/null; then
  t=$(secs sh -c "obabel -isdf '$tmp/l.sdf' -l 4 -osdf -O '$tmp/ob1.sdf'; obabel -isdf '$tmp/l.sdf' -f 6 -osdf -O '$tmp/ob2.sdf'")
  echo "Open Babel sdf -> sdf, records 1-4 and 6-: $(rate "$t")"
fi
t=$(secs $py -c "
r = open('$tmp/l.sdf').read().split('\$\$\$\$\n')
open('$tmp/py.sdf', 'w').write('\$\$\$\$\n'.join(r[:4] + r[5:]))
")
echo "Python text split and join:                $(rate "$t")"
"$build/bench/bench_rewrite" --benchmark_min_time=2 2>/dev/null | awk '/BM_DeleteOneRecord/ {print "file layer: " $0}'
