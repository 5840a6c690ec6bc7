#!/usr/bin/python3
"""SMILES reading and writing side by side: RDKit (MolFromSmiles, MolToSmiles), Open Babel
(ReadString, WriteString "smi" and "can") and this toolkit (bench_smiles) on the same ZINC 50k lines.
Usage: bench_smiles_peers.py BUILD_DIR [SMILES_FILE]. Prints molecules per second for each.

Like with like: E_SMILES (BM_WriteZinc) is a depth-first walk in the stored atom order, not a
canonical form, as are Open Babel's "smi" output and RDKit's canonical=False; Open Babel's "can"
and RDKit's default are canonical (ranking first). BM_WriteZinc computes E_SMILES three times per
structure, the first time with the ring and aromaticity perception it needs."""
import gzip
import json
import subprocess
import sys
import time

build = sys.argv[1]
path = sys.argv[2] if len(sys.argv) > 2 else "/work/shared/data/peers/rdkit/Regress/Data/znp.50k.smi.gz"
opener = gzip.open if path.endswith(".gz") else open
lines = [l.split()[0] for l in opener(path, "rt") if l.strip()]
rows = []


def rate(n, t):
    return n / t if t > 0 else float("inf")


from rdkit import Chem, RDLogger  # noqa: E402

RDLogger.DisableLog("rdApp.*")
t = time.perf_counter()
mols = [Chem.MolFromSmiles(s) for s in lines]
rows.append(("RDKit MolFromSmiles", rate(len(lines), time.perf_counter() - t)))
mols = [m for m in mols if m is not None][:10000]
t = time.perf_counter()
for m in mols:
    Chem.MolToSmiles(m)
rows.append(("RDKit MolToSmiles (canonical)", rate(len(mols), time.perf_counter() - t)))
t = time.perf_counter()
for m in mols:
    Chem.MolToSmiles(m, canonical=False)
rows.append(("RDKit MolToSmiles (not canonical)", rate(len(mols), time.perf_counter() - t)))

try:
    from openbabel import pybel, openbabel as ob

    ob.obErrorLog.SetOutputLevel(0)
    conv = ob.OBConversion()
    conv.SetInFormat("smi")
    t = time.perf_counter()
    obmols = []
    for s in lines:
        m = ob.OBMol()
        conv.ReadString(m, s)
        if len(obmols) < 10000:
            obmols.append(m)
    rows.append(("Open Babel ReadString smi", rate(len(lines), time.perf_counter() - t)))
    out = ob.OBConversion()
    out.SetOutFormat("smi")
    t = time.perf_counter()
    for m in obmols:
        out.WriteString(m)
    rows.append(("Open Babel WriteString smi (not canonical)", rate(len(obmols), time.perf_counter() - t)))
    out.SetOutFormat("can")
    t = time.perf_counter()
    for m in obmols:
        out.WriteString(m)
    rows.append(("Open Babel WriteString can (canonical)", rate(len(obmols), time.perf_counter() - t)))
except ImportError:
    rows.append(("Open Babel (python3-openbabel missing)", 0.0))

res = subprocess.run([build + "/bench/bench_smiles", "--benchmark_format=json"], capture_output=True, text=True,
                     env={"KVOR_SMILES_BENCH_FILE": path})
for b in json.loads(res.stdout)["benchmarks"]:
    rows.append(("this toolkit " + b["name"], b["items_per_second"]))
for name, r in rows:
    print("%-45s %12.0f molecules/s" % (name, r))
