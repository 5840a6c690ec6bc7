#!/bin/bash
# Reads the 13,997-record PDB ligand SD file with the peer toolkits and with the file layer, in one
# run, and prints MB/s for each. The peers parse every molecule (RDKit without sanitising, Open
# Babel writing SMILES to /dev/null); the file layer only passes over the records (no SD reader
# is linked in yet), so its figure is the layer's own cost per record.
# Usage: bench/compare_sdread.sh BUILD_DIR   (a Release or RelWithDebInfo build)
set -euo pipefail
build=${1:-build-rel}
. "$(dirname "$0")/peer_timing.sh"

if $py -c 'import rdkit' 2>/dev/null; then
  t=$(secs $py -c "
from rdkit import Chem
n=sum(1 for m in Chem.ForwardSDMolSupplier(open('$tmp/l.sdf','rb'), sanitize=False))
")
  echo "RDKit ForwardSDMolSupplier (no sanitising): $(rate "$t")"
fi
if command -v obabel > /dev/null; then
  t=$(secs obabel -isdf "$tmp/l.sdf" -osmi -O /dev/null)
  echo "Open Babel sdf -> smi:                      $(rate "$t")"
fi
t=$(secs grep -c '^\$\$\$\$' "$tmp/l.sdf")
echo "grep -c '^\$\$\$\$':                            $(rate "$t")"
"$build/bench/bench_filelayer" --benchmark_filter='BM_SdSkip' --benchmark_min_time=2 2>/dev/null |
  awk '/BM_SdSkip/ {print "file layer " $1 ": " $0}'
