#!/usr/bin/python3
"""E_HASHY of the same molecules beside RDKit's CanonicalRankAtoms plus MolToSmiles, measured in
one run, and the codes checked against RDKit: distinct E_HASHY against distinct canonical SMILES
without stereo, and atom classes of equal A_HASH against CanonicalRankAtoms(breakTies=False).

usage: hashcode_vs_rdkit.py BENCH_BINARY [SMILES_FILE[.gz]] [COUNT]
The SMILES file defaults to the ZINC set of the shared peer data (all of it). Molecules are
written with explicit hydrogens in Kekule form to a temporary file that bench_hashcode reads
through KVOR_BENCH_MOLS; RDKit works on its own molecules, built once, as parsed.
"""
import json, os, subprocess, sys, tempfile, time
from collections import defaultdict
from rdkit import Chem, RDLogger
from peer_smiles import read_smiles, run_benchmark

RDLogger.DisableLog('rdApp.*')
here = os.path.dirname(os.path.abspath(__file__))
binary = sys.argv[1]
source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    here, '..', '..', 'shared', 'data', 'peers', 'rdkit', 'Regress', 'Data', 'znp.50k.smi.gz')
count = int(sys.argv[3]) if len(sys.argv) > 3 else 10**9

_, mols = read_smiles(source, count)

hmols = []
with tempfile.NamedTemporaryFile('w', suffix='.mols', delete=False) as out:
    for m in mols:
        h = Chem.AddHs(m)
        Chem.Kekulize(h, clearAromaticFlags=True)
        hmols.append(h)
        atoms = ' '.join(f'{a.GetAtomicNum()}/{a.GetFormalCharge()}' for a in h.GetAtoms())
        bonds = ' '.join(f'{b.GetBeginAtomIdx()}-{b.GetEndAtomIdx()}/{int(b.GetBondTypeAsDouble())}'
                         for b in h.GetBonds())
        out.write(f'{atoms} ; {bonds}\n')
    path = out.name

env = dict(os.environ, KVOR_BENCH_MOLS=path)


def bench(name):
    return run_benchmark(binary, name, env)


ours = bench('BM_EHashY')
again = bench('BM_EHashYRecomputed')

best = 0.0
for _ in range(3):
    t0 = time.perf_counter()
    for m in mols:
        list(Chem.CanonicalRankAtoms(m))
        Chem.MolToSmiles(m)
    best = max(best, len(mols) / (time.perf_counter() - t0))
print(f'molecules: {len(mols)} from {os.path.basename(source)}')
print(f'  this system  E_HASHY, chain slots removed first:   {ours:10.0f} molecules/s  ({ours / best:.2f} x RDKit)')
print(f'  this system  E_HASHY, chain recomputed in place:   {again:10.0f} molecules/s  ({again / best:.2f} x RDKit)')
print(f'  RDKit        CanonicalRankAtoms + MolToSmiles:     {best:10.0f} molecules/s')

res = subprocess.run([binary], env=dict(env, KVOR_BENCH_DUMP='1'), capture_output=True, text=True, check=True)
os.unlink(path)
lines = res.stdout.splitlines()
by_code, by_smiles = defaultdict(set), defaultdict(set)
class_differ = []
failed = 0
for i, (m, h, line) in enumerate(zip(mols, hmols, lines)):
    if line == 'failed':
        failed += 1
        continue
    code, atoms = line.split()
    smi = Chem.MolToSmiles(m, isomericSmiles=False)
    by_code[code].add(smi)
    by_smiles[smi].add(code)
    ours_cls = defaultdict(set)
    for k, a in enumerate(atoms.split(',')):
        ours_cls[a].add(k)
    theirs_cls = defaultdict(set)
    # ranked on the aromatic form: in a Kekule form the ortho atoms of a phenyl differ by bond order
    for k, r in enumerate(Chem.CanonicalRankAtoms(Chem.AddHs(m), breakTies=False)):
        theirs_cls[r].add(k)
    if set(map(frozenset, ours_cls.values())) != set(map(frozenset, theirs_cls.values())):
        class_differ.append(Chem.MolToSmiles(m))
print(f'distinct E_HASHY: {len(by_code)}; distinct canonical SMILES without stereo: {len(by_smiles)}; '
      f'failed: {failed}')
collide = [sorted(s) for s in by_code.values() if len(s) > 1]
split = [s for s, c in by_smiles.items() if len(c) > 1]
print(f'codes shared by different SMILES: {len(collide)}', collide[:5])
print(f'SMILES with more than one code: {len(split)}', split[:5])
print(f'molecules whose A_HASH classes differ from CanonicalRankAtoms(breakTies=False): '
      f'{len(class_differ)}', class_differ[:10])
if os.environ.get('SHOW_DIFFER'):
    print('\n'.join(class_differ))
