#!/usr/bin/python3
"""Bond perception from coordinates on the 13,997 PDB ligands (3D, no hydrogens): this system's
bench_coords beside Open Babel (ConnectTheDots, then PerceiveBondOrders) and RDKit's proximity
bonding, in one run, with each toolkit's agreement with the bonds the SD file lists.

usage: coords_vs_peers.py BENCH_BINARY [SDF.gz] [COUNT]

RDKit's DetermineConnectivity is not in Debian's RDKit (2022.09); its PDB reader's proximity
bonding (the same distance rule over covalent radii) stands in: the time of MolFromPDBBlock with
proximity bonding minus the time without it, over the same HETATM blocks.
"""
import gzip, json, os, subprocess, sys, time
from rdkit import Chem, RDLogger
from openbabel import openbabel as ob

RDLogger.DisableLog('rdApp.*')
ob.obErrorLog.SetOutputLevel(0)
here = os.path.dirname(os.path.abspath(__file__))
binary = sys.argv[1]
source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    here, '..', '..', 'shared', 'data', 'peers', 'openbabel', 'pdb_ligands_13997.sdf.gz')
count = int(sys.argv[3]) if len(sys.argv) > 3 else 14000

mols = []
with gzip.open(source, 'rt') as f:
    block = []
    for line in f:
        if line.startswith('$$$$'):
            m = Chem.MolFromMolBlock(''.join(block), sanitize=False, removeHs=False)
            block = []
            if m is not None and m.GetNumAtoms() > 0:
                mols.append(m)
            if len(mols) == count:
                break
        else:
            block.append(line)

def bondset(pairs):
    return {(min(a, b), max(a, b)) for a, b in pairs}

reference = [bondset((b.GetBeginAtomIdx(), b.GetEndAtomIdx()) for b in m.GetBonds()) for m in mols]

# This system (the benchmark parses the same SD file itself).
out = subprocess.run([binary, '--benchmark_filter=BM_PerceiveLigands', '--benchmark_format=json'],
                     capture_output=True, text=True, env=dict(os.environ, KVOR_BENCH_LIGANDS=source)).stdout
bench = json.loads(out)['benchmarks'][0]
ours = bench['items_per_second']
ours_same = bench['same_bonds_pct']

# Open Babel: molecules of atoms and coordinates only, built untimed.
obmols = []
for m in mols:
    om = ob.OBMol()
    conf = m.GetConformer()
    for a in m.GetAtoms():
        oa = om.NewAtom()
        oa.SetAtomicNum(a.GetAtomicNum())
        p = conf.GetAtomPosition(a.GetIdx())
        oa.SetVector(p.x, p.y, p.z)
    obmols.append(om)
t = time.perf_counter()
for om in obmols:
    om.ConnectTheDots()
    om.PerceiveBondOrders()
ob_time = time.perf_counter() - t
ob_same = 0
for om, ref in zip(obmols, reference):
    got = bondset((b.GetBeginAtomIdx() - 1, b.GetEndAtomIdx() - 1) for b in ob.OBMolBondIter(om))
    ob_same += got == ref

# RDKit: HETATM blocks without CONECT, read with and without proximity bonding.
blocks = []
for m in mols:
    conf = m.GetConformer()
    lines = []
    for a in m.GetAtoms():
        p = conf.GetAtomPosition(a.GetIdx())
        sym = a.GetSymbol()
        lines.append('HETATM%5d %-4s LIG A   1    %8.3f%8.3f%8.3f  1.00  0.00          %2s' %
                     (a.GetIdx() + 1, sym, p.x, p.y, p.z, sym.upper() if len(sym) == 1 else sym))
    blocks.append('\n'.join(lines) + '\nEND\n')
def rdkit_pass(proximity):
    t = time.perf_counter()
    res = [Chem.MolFromPDBBlock(b, sanitize=False, removeHs=False, proximityBonding=proximity) for b in blocks]
    return time.perf_counter() - t, res
base_time, _ = rdkit_pass(False)
prox_time, rdmols = rdkit_pass(True)
rd_same = 0
for rm, ref in zip(rdmols, reference):
    if rm is None:
        continue
    rd_same += bondset((b.GetBeginAtomIdx(), b.GetEndAtomIdx()) for b in rm.GetBonds()) == ref

n = len(mols)
rd_rate = n / max(prox_time - base_time, 1e-9)
print(f'{n} ligands (3D, no hydrogens)')
print(f'{"toolkit":42s} {"molecules/s":>12s} {"same bonds as the file":>24s}')
print(f'{"this system (TSgetConnectivity, full)":42s} {ours:12.0f} {ours_same:23.1f}%')
print(f'{"Open Babel (ConnectTheDots+BondOrders)":42s} {n / ob_time:12.0f} {100.0 * ob_same / n:23.1f}%')
print(f'{"RDKit (proximity bonding of PDB reader)":42s} {rd_rate:12.0f} {100.0 * rd_same / n:23.1f}%')
print(f'ratio to RDKit: {ours / rd_rate:.2f}, to Open Babel: {ours * ob_time / n:.2f}')
