#!/usr/bin/python3
"""Sigma charges and connectivity sums of the same 10,000 molecules: this system's
bench_propmodules beside RDKit's ComputeGasteigerCharges and its Chi indices of orders 1 to 4
(CalcChi1n .. CalcChi4n), measured in one run; then the rank correlation of the sigma charges with
the Gasteiger charges, atom by atom.

usage: propmodules_vs_rdkit.py BENCH_BINARY [SMILES_FILE[.gz]] [COUNT]
The SMILES file defaults to the ZINC set of the shared peer data. Molecules are written with
explicit hydrogens in Kekule form (the way this system holds them); ours are timed from the
molecules as read (rings, hybridisation and the other inputs computed in the timed pass). RDKit
computes Gasteiger charges on the same explicit-hydrogen molecules and Chi indices on the
molecules as parsed (its parser has perceived rings and hybridisation already).

Both sides are timed the same way: one pass over all molecules at a time, our passes and RDKit's
taking turns for five rounds (so that both meet the same load of the machine), the best pass of
each side counted. Like is put beside like: our pass over molecules as read beside RDKit's first
pass over new copies of its molecules (made outside the timing), and our charges recomputed in
place beside RDKit's second pass over the same copies, whose charges it then stores again.
"""
import os, subprocess, sys, time
import numpy as np
from rdkit import Chem, RDLogger
from rdkit.Chem import AllChem, rdMolDescriptors as D
from peer_smiles import read_smiles, run_benchmark, write_mol_lines

RDLogger.DisableLog('rdApp.*')
here = os.path.dirname(os.path.abspath(__file__))
binary = sys.argv[1]
source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    here, '..', '..', 'shared', 'data', 'peers', 'rdkit', 'Regress', 'Data', 'znp.50k.smi.gz')
count = int(sys.argv[3]) if len(sys.argv) > 3 else 10000

_, mols = read_smiles(source, count)
withh = []
for m in mols:
    h = Chem.AddHs(m)
    withh.append(h)

path = write_mol_lines(withh)


ROUNDS = 5


def ours(name):
    """Molecules per second of one pass (the benchmark counts processor time)."""
    return run_benchmark(binary, name, dict(os.environ, KVOR_BENCH_MOLS=path), min_time=0)


def theirs(f, selection):
    """Molecules per second of processor time of one pass, as the benchmark counts its own."""
    t0 = time.process_time()
    for m in selection:
        f(m)
    return len(selection) / (time.process_time() - t0)


def side_by_side(our_names, f, selection, passes):
    """The best rate of each of our benchmarks and of each of RDKit's passes (1 or 2) over new
    copies of the molecules, over ROUNDS turns."""
    best = [0.0] * (len(our_names) + passes)
    for _ in range(ROUNDS):
        for i, name in enumerate(our_names):
            best[i] = max(best[i], ours(name))
        copies = [Chem.Mol(m) for m in selection]
        for k in range(passes):
            best[len(our_names) + k] = max(best[len(our_names) + k], theirs(f, copies))
        del copies
    return best


def chi(m):
    D.CalcChi1n(m); D.CalcChi2n(m); D.CalcChi3n(m); D.CalcChi4n(m)


print(f'molecules: {len(mols)} from {os.path.basename(source)}')
a, b, g, g2 = side_by_side(['SigmaCharges', 'SigmaChargesRecomputed'], AllChem.ComputeGasteigerCharges, withh, 2)
print(f'  sigma charges, molecules as read:   {a:10.0f} molecules/s  ({a / g:.2f} x RDKit)')
print(f'  RDKit ComputeGasteigerCharges:      {g:10.0f} molecules/s  (first pass over new copies)')
print(f'  sigma charges, recomputed in place: {b:10.0f} molecules/s  ({b / g2:.2f} x RDKit)')
print(f'  RDKit ComputeGasteigerCharges:      {g2:10.0f} molecules/s  (second pass over them)')
c, r = side_by_side(['ConnectivitySums'], chi, mols, 1)
print(f'  connectivity sums, 2 to 5 spheres:  {c:10.0f} molecules/s  ({c / r:.2f} x RDKit)')
print(f'  RDKit CalcChi1n .. CalcChi4n:       {r:10.0f} molecules/s')

res = subprocess.run([binary], env=dict(os.environ, KVOR_BENCH_MOLS=path, KVOR_BENCH_DUMP='1'),
                     capture_output=True, text=True, check=True)
os.unlink(path)
ranks = lambda v: np.argsort(np.argsort(v)).astype(float)
xs, ys = [], []
for h, line in zip(withh, res.stdout.splitlines()):
    if line == 'FAILED':
        continue
    AllChem.ComputeGasteigerCharges(h)
    gq = [at.GetDoubleProp('_GasteigerCharge') for at in h.GetAtoms()]
    if any(np.isnan(gq)):
        continue
    xs += [float(x) for x in line.split()]
    ys += gq
print(f'rank correlation of sigma and Gasteiger charges over {len(xs)} atoms: '
      f'{np.corrcoef(ranks(np.array(xs)), ranks(np.array(ys)))[0, 1]:.3f}')
