#!/usr/bin/python3
"""The formula of aspirin computed anew: this system's Tcl procedure (E_TCLFORMULA) and compiled
E_FORMULA from bench_tclscript, beside RDKit's CalcMolFormula on a parsed molecule, in one run.

usage: tclscript_vs_rdkit.py BENCH_BINARY
"""
import json, subprocess, sys, time
from rdkit import Chem
from rdkit.Chem.rdMolDescriptors import CalcMolFormula

binary = sys.argv[1]
res = subprocess.run([binary, '--benchmark_format=json', '--benchmark_min_time=2'],
                     capture_output=True, text=True, check=True)
ours = {b['name']: b['items_per_second'] for b in json.loads(res.stdout)['benchmarks']}

mol = Chem.MolFromSmiles('CC(=O)Oc1ccccc1C(=O)O')
best = 0.0
for _ in range(5):
    n = 20000
    t0 = time.perf_counter()
    for _ in range(n):
        CalcMolFormula(mol)
    best = max(best, n / (time.perf_counter() - t0))

print(f"{'formula of aspirin, computed anew':40s} {'per second':>12s}")
print(f"{'this system, Tcl procedure':40s} {ours['BM_TclFormula']:12.0f}")
print(f"{'this system, compiled':40s} {ours['BM_CompiledFormula']:12.0f}")
print(f"{'RDKit CalcMolFormula':40s} {best:12.0f}")
