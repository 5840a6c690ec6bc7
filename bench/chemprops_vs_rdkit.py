#!/usr/bin/python3
"""Formula and weight of the same 10,000 molecules: this system's bench_chemprops beside RDKit's
CalcMolFormula plus MolWt, measured in one run.

usage: chemprops_vs_rdkit.py BENCH_BINARY [SMILES_FILE[.gz]] [COUNT]
The SMILES file defaults to the ZINC set of the shared peer data. Molecules are written with
explicit hydrogens in Kekule form (the way this system holds them) to a temporary file that the
benchmark reads through KVOR_BENCH_MOLS; RDKit works on its own molecules, built once, as parsed.
"""
import json, os, re, subprocess, sys, tempfile, time
from rdkit import Chem, RDLogger
from peer_smiles import read_smiles, write_mol_lines
from rdkit.Chem.Descriptors import MolWt
from rdkit.Chem.rdMolDescriptors import CalcMolFormula

RDLogger.DisableLog('rdApp.*')
here = os.path.dirname(os.path.abspath(__file__))
binary = sys.argv[1]
source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    here, '..', '..', 'shared', 'data', 'peers', 'rdkit', 'Regress', 'Data', 'znp.50k.smi.gz')
count = int(sys.argv[3]) if len(sys.argv) > 3 else 10000

_, mols = read_smiles(source, count)

write_mols = write_mol_lines


def ours(selection, name):
    path = write_mols(selection)
    env = dict(os.environ, KVOR_BENCH_MOLS=path)
    res = subprocess.run([binary, f'--benchmark_filter={name}', '--benchmark_format=json',
                          '--benchmark_min_time=2'], env=env, capture_output=True, text=True, check=True)
    os.unlink(path)
    return json.loads(res.stdout)['benchmarks'][0]['items_per_second']


def rdkit(selection, repeat):
    best = 0.0
    for _ in range(5):
        t0 = time.perf_counter()
        for _ in range(repeat):
            for m in selection:
                CalcMolFormula(m)
                MolWt(m)
        best = max(best, repeat * len(selection) / (time.perf_counter() - t0))
    return best


print(f'molecules: {len(mols)} from {os.path.basename(source)}')
for label, selection, repeat in (('all molecules', mols, 1), ('first 20, in cache', mols[:20], 500)):
    a = ours(selection, 'FormulaAndWeightFromScratch')
    b = ours(selection, 'FormulaAndWeightRecomputed')
    r = rdkit(selection, repeat)
    print(f'{label}:')
    print(f'  this system  E_FORMULA + E_WEIGHT, slots removed first: {a:10.0f} molecules/s  ({a / r:.2f} x RDKit)')
    print(f'  this system  E_FORMULA + E_WEIGHT, recomputed in place: {b:10.0f} molecules/s  ({b / r:.2f} x RDKit)')
    print(f'  RDKit        CalcMolFormula + MolWt:                     {r:10.0f} molecules/s')

# The values themselves, molecule by molecule, beside RDKit's: formula (without RDKit's charge
# suffix), weight (table differences allowed), total charge, fragments, and per atom of the
# explicit-hydrogen structure GetTotalNumHs(includeNeighbors=True), GetDegree, GetExplicitValence.
path = write_mols(mols)
res = subprocess.run([binary], env=dict(os.environ, KVOR_BENCH_MOLS=path, KVOR_BENCH_DUMP='1'),
                     capture_output=True, text=True, check=True)
os.unlink(path)
lines = res.stdout.splitlines()
bad = {'formula': 0, 'weight': 0, 'charge': 0, 'fragments': 0, 'hydrogens': 0, 'degree': 0, 'valence': 0}
worst = 0.0
for m, line in zip(mols, lines):
    h = Chem.AddHs(m)
    Chem.Kekulize(h, clearAromaticFlags=True)
    f, w, q, n, hc, dg, vl = line.split()
    rf = re.sub(r'[+-][0-9]*$', '', CalcMolFormula(m))
    bad['formula'] += f != rf
    worst = max(worst, abs(float(w) - MolWt(m)))
    bad['weight'] += abs(float(w) - MolWt(m)) > 0.05
    bad['charge'] += int(q) != Chem.GetFormalCharge(m)
    bad['fragments'] += int(n) != len(Chem.GetMolFrags(h))
    ints = lambda s: [int(x) for x in s.split(',')]
    bad['hydrogens'] += ints(hc) != [a.GetTotalNumHs(includeNeighbors=True) for a in h.GetAtoms()]
    bad['degree'] += ints(dg) != [a.GetDegree() for a in h.GetAtoms()]
    bad['valence'] += ints(vl) != [a.GetExplicitValence() for a in h.GetAtoms()]
print(f'values of {len(lines)} molecules beside RDKit: molecules that differ {bad}; '
      f'largest weight difference {worst:.4f} g/mol')

# Hydrogens needed by the heavy atoms (charges and radical electrons as read) beside RDKit's
# GetTotalNumHs of the molecule as parsed.
with tempfile.NamedTemporaryFile('w', suffix='.mols', delete=False) as out:
    for m in mols:
        k = Chem.Mol(m)
        Chem.Kekulize(k, clearAromaticFlags=True)
        atoms = ' '.join(f'{a.GetAtomicNum()}/{a.GetFormalCharge()}/{a.GetNumRadicalElectrons()}'
                         for a in k.GetAtoms())
        bonds = ' '.join(f'{b.GetBeginAtomIdx()}-{b.GetEndAtomIdx()}/{int(b.GetBondTypeAsDouble())}'
                         for b in k.GetBonds())
        out.write(f'{atoms} ; {bonds}\n')
    path = out.name
res = subprocess.run([binary], env=dict(os.environ, KVOR_BENCH_MOLS=path, KVOR_BENCH_DUMP='hnorm'),
                     capture_output=True, text=True, check=True)
os.unlink(path)
differ = [Chem.MolToSmiles(m) for m, line in zip(mols, res.stdout.splitlines())
          if line != ','.join(str(a.GetTotalNumHs()) for a in m.GetAtoms())]
print(f'hydrogens needed of {len(mols)} molecules without hydrogens: {len(differ)} differ from RDKit',
      ('(first: ' + ', '.join(differ[:5]) + ')') if differ else '')
if os.environ.get('SHOW_DIFFER'):
    print('\n'.join(differ))
