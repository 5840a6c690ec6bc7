#!/usr/bin/python3
"""Substructure search speed side by side: RDKit (HasSubstructMatch), Open Babel
(OBSmartsPattern.Match, single match) and this toolkit (bench_match) on the same ZINC molecules,
held in memory and perceived, with the benzene ring and a 20-atom drug-like pattern as SMARTS.
Usage: match_peers.py BUILD_DIR [COUNT]. Prints molecules per second for each."""
import os
import sys
import time

from peer_smiles import read_smiles, run_benchmark

build = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
path = '/work/shared/data/peers/rdkit/Regress/Data/znp.50k.smi.gz'
patterns = {'Benzene': 'c1ccccc1', 'Drug': 'CNS(=O)(=O)c1ccc(NC(=O)c2ccccc2)cc1'}
texts, mols = read_smiles(path, count)
rows = []

from rdkit import Chem  # noqa: E402

molsH = [Chem.AddHs(m) for m in mols]
for name, p in patterns.items():
    q = Chem.MolFromSmarts(p)
    for label, ms in (('', mols), (' (hydrogens added)', molsH)):
        t = time.perf_counter()
        hits = sum(1 for m in ms if m.HasSubstructMatch(q))
        rows.append((f'RDKit {name}{label}', len(ms) / (time.perf_counter() - t), hits))
del molsH

try:
    from openbabel import openbabel as ob

    ob.obErrorLog.SetOutputLevel(0)
    conv = ob.OBConversion()
    conv.SetInFormat('smi')
    obmols = []
    for s in texts:
        m = ob.OBMol()
        conv.ReadString(m, s)
        obmols.append(m)
    for name, p in patterns.items():
        sp = ob.OBSmartsPattern()
        sp.Init(p)
        for m in obmols:  # perception, once
            sp.Match(m, True)
        t = time.perf_counter()
        hits = sum(1 for m in obmols if sp.Match(m, True))
        rows.append((f'Open Babel {name}', len(obmols) / (time.perf_counter() - t), hits))
    del obmols
except ImportError:
    rows.append(('Open Babel (python3-openbabel missing)', 0.0, 0))

env = dict(os.environ, KVOR_MATCH_BENCH_COUNT=str(count))
for name in patterns:
    for how in ('Smarts', 'Smiles'):
        rows.append((f'this toolkit {name} ({how})', run_benchmark(build + '/bench/bench_match', f'BM_{name}{how}', env),
                     ''))
for name, r, hits in rows:
    print('%-45s %12.0f molecules/s  %s' % (name, r, f'hits {hits}' if hits != '' else ''))
