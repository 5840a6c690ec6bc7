#!/usr/bin/python3
"""Memory of a file's molecules held at once: this system (bench_mdl BM_HoldSdFile), RDKit's
ForwardSDMolSupplier and Open Babel's OBConversion each read every record of the same SD file (by
default the 13,997 PDB ligands) and keep them all; each reports the growth of its resident size from
before the first record to after the last, in MB and bytes per atom. Each peer runs in its own
process, so no measurement sees another's heap.

usage: bench/memory_vs_peers.py BUILD_DIR [SD_FILE[.gz]]   (BUILD_DIR holds bench/bench_mdl)
"""
import gzip
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = os.path.join(HERE, "..", "..", "shared", "data", "peers", "openbabel", "pdb_ligands_13997.sdf.gz")

PEER = r"""
import sys
def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
path, which = sys.argv[1], sys.argv[2]
held, atoms = [], 0
if which == "RDKit":
    from rdkit import Chem, RDLogger
    RDLogger.DisableLog("rdApp.*")
    before = rss_kb()
    with open(path, "rb") as fh:
        for m in Chem.ForwardSDMolSupplier(fh):
            if m is not None:
                held.append(m)
                atoms += m.GetNumAtoms()
else:
    from openbabel import openbabel as ob
    ob.obErrorLog.SetOutputLevel(0)
    conv = ob.OBConversion()
    conv.SetInFormat("sdf")
    before = rss_kb()
    m = ob.OBMol()
    ok = conv.ReadFile(m, path)
    while ok:
        held.append(m)
        atoms += m.NumAtoms()
        m = ob.OBMol()
        ok = conv.Read(m)
print(len(held), atoms, rss_kb() - before)
"""


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    src = sys.argv[2] if len(sys.argv) > 2 else DEFAULT
    tmp = tempfile.NamedTemporaryFile(suffix=".sdf", delete=False)
    tmp.write((gzip.open if src.endswith(".gz") else open)(src, "rb").read())
    tmp.close()
    rows = []
    try:
        out = subprocess.run([os.path.join(build, "bench", "bench_mdl"), "--benchmark_format=json",
                              "--benchmark_filter=BM_HoldSdFile"], env=dict(os.environ, KVOR_SD_FILE=tmp.name),
                             capture_output=True, text=True, check=True).stdout
        b = json.loads(out)["benchmarks"][0]
        rows.append(("this system", int(b["records"]), int(b["atoms"]), b["resident_mb"] * 1024))
        for peer in ("RDKit", "Open Babel"):
            try:
                res = subprocess.run([sys.executable, "-c", PEER, tmp.name, peer], capture_output=True, text=True,
                                     check=True).stdout.split()
                rows.append((peer, int(res[0]), int(res[1]), float(res[2])))
            except Exception as e:  # a missing peer is reported, not fatal
                print("%-12s not run: %s" % (peer, e))
    finally:
        os.unlink(tmp.name)
    for name, n, atoms, kb in rows:
        print("%-12s %8d records %9d atoms %9.1f MB resident %8.0f bytes/atom" % (name, n, atoms, kb / 1024,
                                                                               kb * 1024 / atoms if atoms else 0))
    mine = [r for r in rows if r[0] == "this system"]
    rd = [r for r in rows if r[0] == "RDKit"]
    if mine and rd:
        print("this system / RDKit resident: %.2f (goal: 0.5 or less)" % (mine[0][3] / rd[0][3]))


if __name__ == "__main__":
    main()
