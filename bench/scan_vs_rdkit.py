#!/usr/bin/python3
"""molfile scan beside RDKit on the 1,000 molecules of mols.1000.sdf.gz: a substructure search for
benzene, plain and behind a pre-filter on the atom count with hydrogens (<= 40), as hit counts and
the best of three wall-clock times each. The scans run over the decompressed SD file and over a
structure-database (tbase) file of the same molecules whose fields hold the atom count (a cluster)
and the screens; the file is written once, before the timing. RDKit reads the same SD file with
ForwardSDMolSupplier and tests HasSubstructMatch (the pre-filter on AddHs' atom count); its search
over molecules already parsed in memory is shown as well.

usage: scan_vs_rdkit.py ENSGATE
"""
import gzip, os, subprocess, sys, tempfile, time
from rdkit import Chem, RDLogger

RDLogger.DisableLog('rdApp.*')
here = os.path.dirname(os.path.abspath(__file__))
data = os.path.join(here, '..', '..', 'shared', 'data', 'peers', 'rdkit', 'Regress', 'Data', 'mols.1000.sdf.gz')
ensgate = sys.argv[1]

TCL = r'''
lassign $argv sdf db
set in [molfile open $sdf]
set out [molfile open $db w]
molfile set $out fieldnames {E_HASHY {E_NATOMS cluster} E_SCREEN structure}
while {![catch {molfile read $in} e]} {
    molfile write $out $e
    ens delete $e
}
molfile close $in $out
foreach path [list $sdf $db] {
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
}
'''

with tempfile.TemporaryDirectory() as tmp:
    sdf = os.path.join(tmp, 'mols.sdf')
    db = os.path.join(tmp, 'mols.tvd')
    with gzip.open(data, 'rb') as src, open(sdf, 'wb') as dst:
        dst.write(src.read())
    script = os.path.join(tmp, 'scan.tcl')
    with open(script, 'w') as f:
        f.write(TCL)
    out = subprocess.run([ensgate, '-f', script, sdf, db], capture_output=True, text=True, check=True).stdout.split('\n')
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

    parsed = [m for m in Chem.ForwardSDMolSupplier(sdf) if m is not None]
    counts = [Chem.AddHs(m).GetNumAtoms() for m in parsed]

    def in_memory(prefilter):
        best, hits = None, 0
        for _ in range(3):
            t0 = time.time()
            hits = sum(1 for m, n in zip(parsed, counts) if (not prefilter or n <= 40) and m.HasSubstructMatch(query))
            ms = (time.time() - t0) * 1000
            best = ms if best is None or ms < best else best
        return hits, best

    peers = {False: (rdkit(False), in_memory(False)), True: (rdkit(True), in_memory(True))}
    labels = [('SD file, substructure', False), ('SD file, pre-filtered', True),
              ('tbase file, substructure', False), ('tbase file, pre-filtered', True)]
    for (label, prefilter), (n, ms) in zip(labels, mine):
        (rh, rms), (mh, mms) = peers[prefilter]
        print(f'{label:26s} scan {n:>4s} hits {float(ms):8.1f} ms   RDKit from SD {rh:4d} hits {rms:8.1f} ms '
              f'(ratio {rms / float(ms):.2f})   RDKit in memory {mh:4d} hits {mms:6.1f} ms')
