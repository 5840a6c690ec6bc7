#!/usr/bin/python3
"""Formula and weight of the same 10,000 molecules: this system's bench_chemprops beside RDKit's
CalcMolFormula plus MolWt, measured in one run.

usage: chemprops_vs_rdkit.py BENCH_BINARY [SMILES_FILE[.gz]] [COUNT]
The SMILES file defaults to the ZINC set of the shared peer data. Molecules are written with
explicit hydrogens in Kekule form (the way this system holds them) to a temporary file that the
benchmark reads through KVOR_BENCH_MOLS; RDKit works on its own molecules, built once, as parsed.
"""
import gzip, json, os, subprocess, sys, tempfile, time
from rdkit import Chem, RDLogger
from rdkit.Chem.Descriptors import MolWt
from rdkit.Chem.rdMolDescriptors import CalcMolFormula

RDLogger.DisableLog('rdApp.*')
here = os.path.dirname(os.path.abspath(__file__))
binary = sys.argv[1]
source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    here, '..', '..', 'shared', 'data', 'peers', 'rdkit', 'Regress', 'Data', 'znp.50k.smi.gz')
count = int(sys.argv[3]) if len(sys.argv) > 3 else 10000

opener = gzip.open if source.endswith('.gz') else open
mols = []
with opener(source, 'rt') as f:
    for line in f:
        words = line.split()
        if not words:
            continue
        m = Chem.MolFromSmiles(words[0])
        if m is None:
            continue
        mols.append(m)
        if len(mols) == count:
            break

with tempfile.NamedTemporaryFile('w', suffix='.mols', delete=False) as out:
    for m in mols:
        h = Chem.AddHs(m)
        Chem.Kekulize(h, clearAromaticFlags=True)
        atoms = ' '.join(f'{a.GetAtomicNum()}/{a.GetFormalCharge()}' for a in h.GetAtoms())
        bonds = ' '.join(f'{b.GetBeginAtomIdx()}-{b.GetEndAtomIdx()}/{int(b.GetBondTypeAsDouble())}'
                         for b in h.GetBonds())
        out.write(f'{atoms} ; {bonds}\n')
    path = out.name

env = dict(os.environ, KVOR_BENCH_MOLS=path)
res = subprocess.run([binary, '--benchmark_filter=FormulaAndWeight', '--benchmark_format=json',
                      '--benchmark_min_time=2'], env=env, capture_output=True, text=True, check=True)
os.unlink(path)
ours = json.loads(res.stdout)['benchmarks'][0]['items_per_second']

best = 0.0
for _ in range(5):
    t0 = time.perf_counter()
    for m in mols:
        CalcMolFormula(m)
        MolWt(m)
    best = max(best, len(mols) / (time.perf_counter() - t0))

print(f'molecules: {len(mols)} from {os.path.basename(source)}')
print(f'this system  E_FORMULA + E_WEIGHT from scratch: {ours:12.0f} molecules/s')
print(f'RDKit        CalcMolFormula + MolWt:           {best:12.0f} molecules/s')
print(f'ratio: {ours / best:.2f}')
