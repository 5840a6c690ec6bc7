#!/usr/bin/python3
"""molfile scan beside RDKit on the 1,000 molecules of mols.1000.sdf.gz: a substructure search for
benzene, plain and behind a pre-filter on the atom count with hydrogens (<= 40), as hit counts and
the best of three wall-clock times each. RDKit reads the same decompressed file with
ForwardSDMolSupplier and tests HasSubstructMatch (the pre-filter on AddHs' atom count).

usage: scan_vs_rdkit.py ENSGATE
"""
import gzip, os, subprocess, sys, tempfile, time
from rdkit import Chem, RDLogger

RDLogger.DisableLog('rdApp.*')
here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, '..', '..', 'shared', 'data', 'peers', 'rdkit', 'Regress', 'Data', 'mols.1000.sdf.gz')
ensgate = sys.argv[1]

TCL = r'''
set path [lindex $argv 0]
foreach q {{structure >= c1ccccc1} {and {E_NATOMS <= 40} {structure >= c1ccccc1}}} {
    set best {}
    for {set i 0} {$i < 3} {incr i} {
        set t0 [clock microseconds]
        set n [molfile scan $path $q count]
        set ms [expr {([clock microseconds] - $t0) / 1000.0}]
        if {$best eq {} || $ms < $best} {set best $ms}
    }
    puts "$n $best"
}
'''

with tempfile.TemporaryDirectory() as tmp:
    sdf = os.path.join(tmp, 'mols.sdf')
    with gzip.open(data, 'rb') as src, open(sdf, 'wb') as dst:
        dst.write(src.read())
    script = os.path.join(tmp, 'scan.tcl')
    with open(script, 'w') as f:
        f.write(TCL)
    out = subprocess.run([ensgate, '-f', script, sdf], capture_output=True, text=True, check=True).stdout.split('\n')
    mine = [line.split() for line in out if line.strip()]

    query = Chem.MolFromSmiles('c1ccccc1')

    def rdkit(prefilter):
        best, hits = None, 0
        for _ in range(3):
            t0 = time.time()
            hits = 0
            for m in Chem.ForwardSDMolSupplier(sdf):
                if m is None:
                    continue
                if prefilter and Chem.AddHs(m).GetNumAtoms() > 40:
                    continue
                if m.HasSubstructMatch(query):
                    hits += 1
            ms = (time.time() - t0) * 1000
            best = ms if best is None or ms < best else best
        return hits, best

    for (label, prefilter), (n, ms) in zip([('substructure', False), ('pre-filtered substructure', True)], mine):
        rh, rms = rdkit(prefilter)
        print(f'{label:28s} scan {n:>4s} hits {float(ms):8.1f} ms   RDKit {rh:4d} hits {rms:8.1f} ms   '
              f'ratio {rms / float(ms):.2f}')
