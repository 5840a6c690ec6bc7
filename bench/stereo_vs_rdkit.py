#!/usr/bin/python3
"""R/S and E/Z labels of chiral molecules beside RDKit, checked and timed in one run.

usage: stereo_vs_rdkit.py BENCH_BINARY [SMILES_FILE[.gz]] [COUNT]
The SMILES file defaults to the 10,000 chiral ChEMBL molecules of the shared peer data. The labels
that bench_stereo prints (KVOR_BENCH_DUMP) are compared with RDKit's rdCIPLabeler (the new CIP
labeller) and with its legacy AssignStereochemistry; the speed of bench_stereo is set beside
RDKit's legacy AssignStereochemistry(force) on the same molecules. Differences are listed by
kind: a centre or bond only one side labels, or opposite labels.
"""
import gzip, json, os, subprocess, sys, tempfile, time
from collections import Counter
from rdkit import Chem, RDLogger
from rdkit.Chem import rdCIPLabeler

RDLogger.DisableLog('rdApp.*')
here = os.path.dirname(os.path.abspath(__file__))
binary = sys.argv[1]
source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    here, '..', '..', 'shared', 'data', 'peers', 'rdkit', 'Regress', 'Data', 'chembl_20_chiral.smi.gz')
count = int(sys.argv[3]) if len(sys.argv) > 3 else 10**9
show = int(os.environ.get('SHOW', '15'))

opener = gzip.open if source.endswith('.gz') else open
texts, mols = [], []
with opener(source, 'rt') as f:
    for line in f:
        words = line.split()
        if not words:
            continue
        m = Chem.MolFromSmiles(words[0])
        if m is None:
            continue
        texts.append(words[0])
        mols.append(m)
        if len(mols) == count:
            break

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


def compare(label, new):
    whole = 0
    kinds = Counter()
    examples = []
    centres = agree = 0
    for k, (m, line) in enumerate(zip(mols, ours)):
        ra, rb = rdkit_labels(Chem.Mol(m), new)
        if line == 'failed':
            kinds['failed'] += 1
            continue
        oa, ob = parse(line)
        ok = True
        for key in set(ra) | set(oa):
            centres += 1
            r, o = ra.get(key), oa.get(key)
            if r == o:
                agree += 1
                continue
            ok = False
            kind = 'atom: only RDKit' if o is None else 'atom: only here' if r is None else 'atom: opposite'
            if r in ('r', 's'):
                kind = 'atom: pseudo-asymmetric (RDKit r/s)' + (' here none' if o is None else '')
            kinds[kind] += 1
            if len(examples) < show:
                examples.append(f'{texts[k]}  atom {key}: RDKit {r} here {o}')
        for key in set(rb) | set(ob):
            centres += 1
            r, o = rb.get(key), ob.get(key)
            if r == o:
                agree += 1
                continue
            ok = False
            kind = 'bond: only RDKit' if o is None else 'bond: only here' if r is None else 'bond: opposite'
            kinds[kind] += 1
            if len(examples) < show:
                examples.append(f'{texts[k]}  bond {key}: RDKit {r} here {o}')
        whole += ok
    print(f'{label}: {whole} of {len(mols)} molecules agree entirely ({100.0 * whole / len(mols):.2f} %), '
          f'{agree} of {centres} labels')
    for kind, n in kinds.most_common():
        print(f'  {n:6d}  {kind}')
    for e in examples:
        print('   ', e)


compare("RDKit rdCIPLabeler", True)
compare("RDKit legacy AssignStereochemistry", False)


def bench(name):
    r = subprocess.run([binary, f'--benchmark_filter={name}$', '--benchmark_format=json',
                        '--benchmark_min_time=2'], env=env, capture_output=True, text=True, check=True)
    return json.loads(r.stdout)['benchmarks'][0]['items_per_second']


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
