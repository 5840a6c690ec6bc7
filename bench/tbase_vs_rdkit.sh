#!/bin/sh
# A field query over 100,000 records: ours from a structure-database file (bench_tbase, records per
# second as items_per_second), beside RDKit reading the name of the same 100,000 molecules from the
# SD file (1,000 molecules 100 times) without sanitising. Run from the build directory.
set -e
SHARED=${KVOR_SHARED_DIR:-$(dirname "$0")/../../shared}
./bench/bench_tbase --benchmark_format=console
/usr/bin/python3 - "$SHARED/data/peers/rdkit/Regress/Data/mols.1000.sdf.gz" <<'PY'
import gzip, sys, time
from rdkit import Chem, RDLogger
RDLogger.DisableLog("rdApp.*")
data = gzip.open(sys.argv[1]).read()
start = time.perf_counter()
hits = n = 0
for _ in range(100):
    for m in Chem.ForwardSDMolSupplier(__import__("io").BytesIO(data), sanitize=False, removeHs=False):
        n += 1
        if m is not None and m.GetProp("_Name") == "BENZENE":
            hits += 1
t = time.perf_counter() - start
print("RDKit name query over %d SD records: %.3f s, %.0f records/s" % (n, t, n / t))
PY
