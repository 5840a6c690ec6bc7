#!/usr/bin/python3
"""2D coordinates for the 4,999 NCI structures: this system's bench_layout (BM_Layout, the
computation of A_XY through the property system; BM_Get2DCoord, its computation function alone;
BM_Engine, the layout engine alone) beside RDKit's Compute2DCoords on the
molecules read from the same SMILES (reading untimed), in one run.

usage: layout_vs_rdkit.py BENCH_BINARY [SMILES]"""
import json
import os
import subprocess
import sys
import time

from rdkit import Chem, RDLogger
from rdkit.Chem import rdDepictor

RDLogger.DisableLog("rdApp.*")
here = os.path.dirname(os.path.abspath(__file__))
binary = sys.argv[1]
source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    here, "..", "..", "shared", "data", "peers", "debian", "rdkit-data", "first_5K.smi")

out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_min_time=2"], capture_output=True, text=True,
                     env=dict(os.environ, KVOR_BENCH_SMILES=source)).stdout
bench = {b["name"]: b for b in json.loads(out)["benchmarks"]}

mols = []
with open(source) as f:
    for line in f:
        words = line.split()
        m = Chem.MolFromSmiles(words[0]) if words else None
        if m is not None:
            mols.append(m)
best = None
for _ in range(3):
    t = time.perf_counter()
    for m in mols:
        rdDepictor.Compute2DCoords(m)
    elapsed = time.perf_counter() - t
    best = elapsed if best is None else min(best, elapsed)
rdkit_rate = len(mols) / best

ours = bench["BM_Layout"]["items_per_second"]
engine = bench["BM_Engine"]["items_per_second"]
function = bench["BM_Get2DCoord"]["items_per_second"]
print("2D coordinates, %d NCI structures (per second, best of the runs):" % len(mols))
print("  ensgate A_XY     %10.0f   (%.2f x RDKit)" % (ours, ours / rdkit_rate))
print("  get_2dcoord      %10.0f   (%.2f x RDKit)" % (function, function / rdkit_rate))
print("  engine alone     %10.0f   (%.2f x RDKit)" % (engine, engine / rdkit_rate))
print("  RDKit Compute2DCoords %5.0f" % rdkit_rate)
