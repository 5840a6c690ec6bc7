#!/usr/bin/python3
"""SD reading side by side: this system (bench_mdl), RDKit's ForwardSDMolSupplier and Open Babel's
OBConversion read the same decompressed SD file (by default the 13,997 PDB ligands) in one run;
records per second for each, and this system's rate against RDKit's.

usage: bench/sd_vs_peers.py BUILD_DIR [SD_FILE]   (BUILD_DIR holds bench/bench_mdl, a Release build)
"""
import gzip
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = os.path.join(HERE, "..", "..", "shared", "data", "peers", "openbabel", "pdb_ligands_13997.sdf.gz")


def ours(build, path):
    out = subprocess.run([os.path.join(build, "bench", "bench_mdl"), "--benchmark_format=json",
                          "--benchmark_filter=BM_ReadSdFile"],
                         env=dict(os.environ, KVOR_SD_FILE=path), capture_output=True, text=True, check=True).stdout
    bench = json.loads(out)["benchmarks"][0]
    return bench["records_per_s"], int(bench["records"])


def rdkit(path):
    from rdkit import Chem, RDLogger
    RDLogger.DisableLog("rdApp.*")
    start = time.perf_counter()
    n = 0
    with open(path, "rb") as fh:
        for _ in Chem.ForwardSDMolSupplier(fh):
            n += 1
    return n / (time.perf_counter() - start), n


def openbabel(path):
    from openbabel import openbabel as ob
    ob.obErrorLog.SetOutputLevel(0)
    conv = ob.OBConversion()
    conv.SetInFormat("sdf")
    mol = ob.OBMol()
    start = time.perf_counter()
    n = 0
    ok = conv.ReadFile(mol, path)
    while ok:
        n += 1
        mol = ob.OBMol()
        ok = conv.Read(mol)
    return n / (time.perf_counter() - start), n


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    src = sys.argv[2] if len(sys.argv) > 2 else DEFAULT
    tmp = None
    path = src
    if src.endswith(".gz"):
        tmp = tempfile.NamedTemporaryFile(suffix=".sdf", delete=False)
        tmp.write(gzip.open(src).read())
        tmp.close()
        path = tmp.name
    try:
        rates = {}
        for name, fn in (("this system", lambda: ours(build, path)), ("RDKit", lambda: rdkit(path)),
                         ("Open Babel", lambda: openbabel(path))):
            try:
                rates[name] = fn()
            except Exception as e:  # a missing peer is reported, not fatal
                print("%-12s not run: %s" % (name, e))
        for name, (rate, n) in rates.items():
            print("%-12s %8d records  %10.0f records/s" % (name, n, rate))
        if "this system" in rates and "RDKit" in rates:
            print("this system / RDKit: %.2fx (goal: 20,000 records/s and 3x)" % (rates["this system"][0] / rates["RDKit"][0]))
    finally:
        if tmp:
            os.unlink(tmp.name)


if __name__ == "__main__":
    main()
