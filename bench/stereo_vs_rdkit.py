#!/usr/bin/python3
"""R/S and E/Z labels of chiral molecules beside RDKit, checked and timed in one run.

usage: stereo_vs_rdkit.py BENCH_BINARY [SMILES_FILE[.gz]] [COUNT]
The SMILES file defaults to the 10,000 chiral ChEMBL molecules of the shared peer data. The labels
that bench_stereo prints (KVOR_BENCH_DUMP) are compared with RDKit's rdCIPLabeler (the new CIP
labeller) and with its legacy AssignStereochemistry; the speed of bench_stereo is set beside
RDKit's legacy AssignStereochemistry(force) on the same molecules. Differences are listed by
kind: a centre or bond only one side labels, or opposite labels.
"""
import json, os, subprocess, sys, tempfile, time
from collections import Counter
from rdkit import Chem, RDLogger
from rdkit.Chem import rdCIPLabeler
from peer_smiles import read_smiles, run_benchmark

RDLogger.DisableLog('rdApp.*')
here = os.path.dirname(os.path.abspath(__file__))
binary = sys.argv[1]
source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    here, '..', '..', 'shared', 'data', 'peers', 'rdkit', 'Regress', 'Data', 'chembl_20_chiral.smi.gz')
count = int(sys.argv[3]) if len(sys.argv) > 3 else 10**9
show = int(os.environ.get('SHOW', '15'))

texts, mols = read_smiles(source, count)

with tempfile.NamedTemporaryFile('w', suffix='.smi', delete=False) as out:
    out.write('\n'.join(texts) + '\n')
    path = out.name
env = dict(os.environ, KVOR_BENCH_SMILES=path)
res = subprocess.run([binary], env=dict(env, KVOR_BENCH_DUMP='1'), capture_output=True, text=True, check=True)
ours = res.stdout.splitlines()


def parse(line):
    atoms, bonds = {}, {}
    a, _, b = line.partition(';')
    for w in a.split():
        i, v = w.split(':')
        atoms[int(i)] = v
    for w in b.split():
        ij, v = w.split(':')
        i, j = ij.split('-')
        bonds[(int(i), int(j))] = v
    return atoms, bonds


def rdkit_labels(m, new):
    atoms, bonds = {}, {}
    if new:
        rdCIPLabeler.AssignCIPLabels(m)
        for a in m.GetAtoms():
            if a.HasProp('_CIPCode'):
                atoms[a.GetIdx()] = a.GetProp('_CIPCode')
        for b in m.GetBonds():
            if b.HasProp('_CIPCode'):
                i, j = sorted((b.GetBeginAtomIdx(), b.GetEndAtomIdx()))
                bonds[(i, j)] = b.GetProp('_CIPCode')
    else:
        Chem.AssignStereochemistry(m, cleanIt=True, force=True)
        for a in m.GetAtoms():
            if a.HasProp('_CIPCode'):
                atoms[a.GetIdx()] = a.GetProp('_CIPCode')
        for b in m.GetBonds():
            s = b.GetStereo()
            if s in (Chem.BondStereo.STEREOE, Chem.BondStereo.STEREOZ):
                i, j = sorted((b.GetBeginAtomIdx(), b.GetEndAtomIdx()))
                bonds[(i, j)] = 'E' if s == Chem.BondStereo.STEREOE else 'Z'
    return atoms, bonds


def cause(m, atoms):
    """The likely cause of a difference at a centre (atom indices), by what lies within three
    bonds of it: the ranking of this system treats multiple bonds, aromatic bonds and ring
    closures otherwise than the CIP rules."""
    seen, front, feats = set(atoms), list(atoms), set()
    for _ in range(3):
        nxt = []
        for i in front:
            for b in m.GetAtomWithIdx(i).GetBonds():
                o = b.GetOtherAtomIdx(i)
                if b.GetIsAromatic():
                    feats.add('aromatic')
                elif b.GetBondTypeAsDouble() > 1:
                    feats.add('multiple')
                if o in seen:
                    feats.add('ring')
                    continue
                seen.add(o)
                nxt.append(o)
        front = nxt
    if 'multiple' in feats:
        return 'a multiple bond near (duplicate atoms rank below real ones, none behind them)'
    if 'aromatic' in feats:
        return 'an aromatic bond near (one branch per aromatic bond)'
    if 'ring' in feats:
        return 'a ring near (rings walked, not closed by duplicates)'
    return 'other'


def compare(label, new):
    whole = 0
    kinds, causes = Counter(), Counter()
    examples = []
    centres = agree = 0
    for k, (m, line) in enumerate(zip(mols, ours)):
        theirs = rdkit_labels(Chem.Mol(m), new)
        if line == 'failed':
            kinds['failed'] += 1
            continue
        ok = True
        for what, r_side, o_side in zip(('atom', 'bond'), theirs, parse(line)):
            for key in set(r_side) | set(o_side):
                centres += 1
                r, o = r_side.get(key), o_side.get(key)
                if r == o:
                    agree += 1
                    continue
                ok = False
                kind = f'{what}: ' + ('only RDKit' if o is None else 'only here' if r is None else 'opposite')
                if r in ('r', 's'):
                    kind = 'atom: pseudo-asymmetric (RDKit r/s)' + (' here none' if o is None else '')
                elif kind == 'atom: opposite' or kind == 'bond: opposite':
                    causes[cause(m, [key] if what == 'atom' else list(key))] += 1
                kinds[kind] += 1
                if len(examples) < show:
                    examples.append(f'{texts[k]}  {what} {key}: RDKit {r} here {o}')
        whole += ok
    print(f'{label}: {whole} of {len(mols)} molecules agree entirely ({100.0 * whole / len(mols):.2f} %), '
          f'{agree} of {centres} labels')
    for kind, n in kinds.most_common():
        print(f'  {n:6d}  {kind}')
    print('  opposite labels by what lies near the centre:')
    for c, n in causes.most_common():
        print(f'  {n:6d}  {c}')
    for e in examples:
        print('   ', e)


compare("RDKit rdCIPLabeler", True)
compare("RDKit legacy AssignStereochemistry", False)


def bench(name):
    return run_benchmark(binary, name, env)


rate = bench('BM_StereoLabels')
hot = bench('BM_StereoLabelsHot')
scratch = bench('BM_StereoLabelsFromScratch')
best = hotbest = 0.0
for _ in range(3):
    t0 = time.perf_counter()
    for m in mols:
        Chem.AssignStereochemistry(m, cleanIt=True, force=True)
    best = max(best, len(mols) / (time.perf_counter() - t0))
    t0 = time.perf_counter()
    for m in mols:
        for _ in range(4):
            Chem.AssignStereochemistry(m, cleanIt=True, force=True)
    hotbest = max(hotbest, 4 * len(mols) / (time.perf_counter() - t0))
os.unlink(path)
print(f'molecules: {len(mols)} from {os.path.basename(source)}')
print(f'  this system  R/S and E/Z labels (stereo properties):  {rate:10.0f} molecules/s  ({rate / best:.2f} x RDKit)')
print(f'  this system  the same with rings and other inputs:     {scratch:10.0f} molecules/s  ({scratch / best:.2f} x RDKit)')
print(f'  RDKit        legacy AssignStereochemistry(force):      {best:10.0f} molecules/s')
print(f'  four times on each molecule in turn (records in the cache):')
print(f'  this system  R/S and E/Z labels:                        {hot:10.0f} molecules/s  ({hot / hotbest:.2f} x RDKit)')
print(f'  RDKit        legacy AssignStereochemistry(force):      {hotbest:10.0f} molecules/s')
