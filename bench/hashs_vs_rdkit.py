#!/usr/bin/python3
"""E_HASHS (stereospecific ensemble hash code) over a SMILES set beside RDKit's isomeric canonical
SMILES: the number of distinct codes against the number of distinct canonical SMILES, with the
differences listed by cause.

usage: hashs_vs_rdkit.py ENSGATE [SMILES_FILE[.gz]] [COUNT]
The SMILES file defaults to the ZINC 50k set of the shared peer data. ensgate reads every line
with the system's SMILES reader (hydrogens added) and prints E_HASHS.
"""
import os, sys
from collections import defaultdict
from rdkit import Chem, RDLogger
from peer_smiles import read_smiles, run_ensgate

RDLogger.DisableLog('rdApp.*')
here = os.path.dirname(os.path.abspath(__file__))
ensgate = sys.argv[1]
source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    here, '..', '..', 'shared', 'data', 'peers', 'rdkit', 'Regress', 'Data', 'znp.50k.smi.gz')
count = int(sys.argv[3]) if len(sys.argv) > 3 else 10**9
show = int(os.environ.get('SHOW', '10'))

texts, mols = read_smiles(source, count)
canon = [Chem.MolToSmiles(m) for m in mols]

script = r'''
set f [open [lindex $argv 0]]
while {[gets $f line] >= 0} {
    if {[catch {ens create $line} e]} {puts failed; continue}
    if {[catch {ens get $e E_HASHS} h]} {set h failed}
    puts $h
    ens delete $e
}
'''
codes = [line.strip() for line in run_ensgate(ensgate, script, texts)]

failed = sum(c == 'failed' for c in codes)
by_code, by_smiles = defaultdict(set), defaultdict(set)
for k, (c, s) in enumerate(zip(codes, canon)):
    if c == 'failed':
        continue
    by_code[c].add(s)
    by_smiles[s].add(c)
merged = {c: s for c, s in by_code.items() if len(s) > 1}
split = {s: c for s, c in by_smiles.items() if len(c) > 1}


def differ_only_in_stereo(smiles):
    flat = {Chem.MolToSmiles(Chem.MolFromSmiles(s), isomericSmiles=False) for s in smiles}
    return len(flat) == 1


print(f'molecules: {len(texts)} from {os.path.basename(source)}; E_HASHS failed on {failed}')
print(f'  distinct E_HASHS: {len(by_code)}   distinct RDKit isomeric canonical SMILES: {len(set(canon))}')
kinds = defaultdict(int)
for c, smiles in merged.items():
    kinds['one code for structures that differ only in stereo' if differ_only_in_stereo(smiles)
          else 'one code for constitutionally different structures'] += 1
for s, cs in split.items():
    kinds['two codes for one RDKit SMILES'] += 1
for k, n in sorted(kinds.items()):
    print(f'  {n:6d}  {k}')
for c, smiles in list(merged.items())[:show]:
    print('    merged:', ' | '.join(sorted(smiles)))
for s, cs in list(split.items())[:show]:
    print('    split: ', s)
