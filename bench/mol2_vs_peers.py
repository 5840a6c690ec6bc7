#!/usr/bin/python3
"""MOL2 reading: this system's bench_mol2 beside Open Babel and RDKit on one file, in one run.
The file is written by Open Babel from the first COUNT PDB ligands of the peer data (3D, with
hydrogens added), unless a MOL2 file is given.

usage: mol2_vs_peers.py BENCH_BINARY [COUNT | FILE.mol2]
"""
import json, os, subprocess, sys, tempfile, time
from openbabel import openbabel as ob
from openbabel import pybel
from rdkit import Chem, RDLogger

RDLogger.DisableLog('rdApp.*')
ob.obErrorLog.SetOutputLevel(0)
here = os.path.dirname(os.path.abspath(__file__))
binary = sys.argv[1]
arg = sys.argv[2] if len(sys.argv) > 2 else '2000'
tmp = None
if arg.endswith('.mol2'):
    path = arg
else:
    tmp = tempfile.NamedTemporaryFile(suffix='.mol2', delete=False)
    tmp.close()
    path = tmp.name
    source = os.path.join(here, '..', '..', 'shared', 'data', 'peers', 'openbabel', 'pdb_ligands_13997.sdf.gz')
    subprocess.run(['obabel', '-isdf', source, '-l', arg, '-h', '-omol2', '-O', path],
                   capture_output=True, check=True)
try:
    out = subprocess.run([binary, '--benchmark_filter=BM_ReadMol2', '--benchmark_format=json'],
                         capture_output=True, text=True, env=dict(os.environ, KVOR_BENCH_MOL2=path)).stdout
    bench = json.loads(out)['benchmarks'][0]
    ours_ms = bench['real_time']
    records = bench['records']

    def best(fn, repeat=3):
        times = []
        for _ in range(repeat):
            t = time.perf_counter()
            n = fn()
            times.append(time.perf_counter() - t)
        return min(times) * 1000.0, n

    def obabel_read():
        return sum(1 for _ in pybel.readfile('mol2', path))

    def rdkit_read():
        text = open(path).read()
        blocks = text.split('@<TRIPOS>MOLECULE')[1:]
        return sum(1 for b in blocks if Chem.MolFromMol2Block('@<TRIPOS>MOLECULE' + b, removeHs=False) is not None)

    ob_ms, ob_n = best(obabel_read)
    rd_ms, rd_n = best(rdkit_read)
    print(f'file {path}: {os.path.getsize(path)} bytes')
    print(f'ensgate (sybyl2 module) {ours_ms:9.1f} ms  {records:.0f} records')
    print(f'Open Babel             {ob_ms:9.1f} ms  {ob_n} records  ({ob_ms / ours_ms:.1f}x ours)')
    print(f'RDKit                  {rd_ms:9.1f} ms  {rd_n} records  ({rd_ms / ours_ms:.1f}x ours)')
finally:
    if tmp:
        os.unlink(path)
