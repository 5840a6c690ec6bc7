#!/usr/bin/python3
"""SMILES round trip with stereo: each SMILES is read, written as E_SMILES and read back by
ensgate; the R/S and E/Z labels of the two readings must be the same (compared per element and
label, since the written text numbers the atoms anew), and RDKit must read the written text as the
same isomeric structure as the input.

usage: smiles_stereo_roundtrip.py ENSGATE [SMILES_FILE[.gz]] [COUNT]
The SMILES file defaults to the 10,000 chiral ChEMBL molecules of the shared peer data.
"""
import os, sys
from rdkit import Chem, RDLogger
from peer_smiles import read_smiles, run_ensgate

RDLogger.DisableLog('rdApp.*')
here = os.path.dirname(os.path.abspath(__file__))
ensgate = sys.argv[1]
source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    here, '..', '..', 'shared', 'data', 'peers', 'rdkit', 'Regress', 'Data', 'chembl_20_chiral.smi.gz')
count = int(sys.argv[3]) if len(sys.argv) > 3 else 10**9
show = int(os.environ.get('SHOW', '10'))

texts, _ = read_smiles(source, count)

script = r'''
proc labels {e} {
    set out {}
    foreach el [ens get $e A_ELEMENT] v [ens get $e A_CIPSTEREO] {
        if {$v ne "undef"} {lappend out "$el$v"}
    }
    foreach v [ens get $e B_CIPSTEREO] {
        if {$v ne "undef"} {lappend out "=$v"}
    }
    return [lsort $out]
}
set f [open [lindex $argv 0]]
while {[gets $f line] >= 0} {
    if {[catch {ens create $line} e]} {puts "failed\t\t\t"; continue}
    if {[catch {labels $e} first] || [catch {ens get $e E_SMILES} text] || [catch {ens create $text} e2] ||
        [catch {labels $e2} second]} {
        puts "failed\t\t\t"
        continue
    }
    puts "ok\t$text\t$first\t$second"
    ens delete $e
    ens delete $e2
}
'''
lines = run_ensgate(ensgate, script, texts)

failed = kept = rdkit_same = labelled = 0
lost, changed = [], []
for src, line in zip(texts, lines):
    status, written, first, second = (line.split('\t') + ['', '', ''])[:4]
    if status != 'ok':
        failed += 1
        continue
    labelled += first.strip() != ''
    if first == second:
        kept += 1
    else:
        lost.append(f'{src} -> {written}: {first} / {second}')
    a, b = Chem.MolFromSmiles(src), Chem.MolFromSmiles(written)
    if a is not None and b is not None and Chem.MolToSmiles(a) == Chem.MolToSmiles(b):
        rdkit_same += 1
    else:
        changed.append(f'{src} -> {written}')
n = len(texts)
print(f'molecules: {n} from {os.path.basename(source)}; failed {failed}; with labels {labelled}')
print(f'  every R/S and E/Z label kept after write and read back: {kept} of {n - failed}')
print(f'  RDKit reads the written text as the input structure:   {rdkit_same} of {n - failed}')
for e in lost[:show]:
    print('    labels:', e)
for e in changed[:show]:
    print('    rdkit: ', e)
