#!/usr/bin/python3
"""Ring perception, aromaticity and Kekule resolution side by side with RDKit, in one run.

Makes the atom and bond lists of a SMILES file (ZINC 50k by default) with
tests/chem/rdkit_graphs.py, times RDKit on the same molecules (GetSSSR on unsanitised molecules,
SetAromaticity on Kekule molecules, Kekulize on aromatic ones), then runs bench_perception on
the same lists and prints molecules per second for both.

Usage: perception_vs_rdkit.py BUILD_DIR [SMILES_FILE]
"""
import gzip
import os
import re
import subprocess
import sys
import tempfile
import time

from rdkit import Chem, RDLogger

RDLogger.DisableLog("rdApp.*")
HERE = os.path.dirname(os.path.abspath(__file__))
GRAPHS = os.path.join(HERE, "..", "tests", "chem", "rdkit_graphs.py")
DEFAULT = os.path.join(HERE, "..", "..", "shared", "data", "peers", "rdkit", "Regress", "Data", "znp.50k.smi.gz")


def smiles(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        for line in f:
            if line.strip():
                yield line.split()[0]


def rate(n, seconds):
    return n / seconds if seconds > 0 else float("inf")


def best(fn, repeats=3):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    build = sys.argv[1]
    path = sys.argv[2] if len(sys.argv) > 2 else DEFAULT
    tmp = tempfile.mkdtemp()
    files = {}
    for mode in ("heavy", "kekule", "aromatic"):
        files[mode] = os.path.join(tmp, mode + ".txt")
        with open(files[mode], "w") as out:
            subprocess.run([sys.executable, GRAPHS, mode, path], stdout=out, check=True)

    # One list of molecules at a time (50,000 molecules with hydrogens take some 1.5 GB in RDKit).
    def load(kind):
        mols = []
        for smi in smiles(path):
            m = Chem.MolFromSmiles(smi)
            if m is None:
                continue
            if kind == "raw":
                m = Chem.MolFromSmiles(smi, sanitize=False)
                m.UpdatePropertyCache(False)
            elif kind == "kekule":
                m = Chem.AddHs(m)
                Chem.Kekulize(m, clearAromaticFlags=True)
            else:
                m = Chem.AddHs(m)
            mols.append(m)
        return mols

    # GetSSSR hands back what it keeps once a molecule's rings are known: every timed pass gets
    # molecules whose rings are not yet known.
    t_sssr = None
    for _ in range(3):
        mols = load("raw")
        n = len(mols)
        t = time.perf_counter()
        for m in mols:
            Chem.GetSSSR(m)
        t = time.perf_counter() - t
        t_sssr = t if t_sssr is None else min(t_sssr, t)
    mols = load("kekule")
    t_arom = best(lambda: [Chem.SetAromaticity(m) for m in mols], 1)
    mols = load("aromatic")
    t_kek = best(lambda: [Chem.Kekulize(m) for m in mols], 1)
    mols = None

    ours = {}
    for key, env_name, mode in (("BM_RingsSmallestSet", "KVOR_BENCH_HEAVY", "heavy"),
                                ("BM_RingsDefaultSet", "KVOR_BENCH_HEAVY", "heavy"),
                                ("BM_Aromaticity", "KVOR_BENCH_KEKULE", "kekule"),
                                ("BM_Kekule", "KVOR_BENCH_AROMATIC", "aromatic")):
        env = dict(os.environ)
        env[env_name] = files[mode]
        out = subprocess.run([os.path.join(build, "bench", "bench_perception"), "--benchmark_filter=" + key],
                             env=env, check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            m = re.match(r"(BM_\w+)\S*\s.*items_per_second=([\d.]+)([kMG]?)/s", line)
            if m:
                scale = {"": 1, "k": 1e3, "M": 1e6, "G": 1e9}[m.group(3)]
                ours[m.group(1)] = float(m.group(2)) * scale
    for f in files.values():
        os.unlink(f)
    os.rmdir(tmp)

    print("molecules: %d" % n)
    print("%-32s %14s %14s %8s" % ("", "toolkit mol/s", "RDKit mol/s", "ratio"))
    rows = [("rings (smallest set)", "BM_RingsSmallestSet", rate(n, t_sssr)),
            ("rings (default: + extended)", "BM_RingsDefaultSet", rate(n, t_sssr)),
            ("aromaticity", "BM_Aromaticity", rate(n, t_arom)),
            ("Kekule resolution", "BM_Kekule", rate(n, t_kek))]
    for label, key, theirs in rows:
        mine = ours.get(key, 0.0)
        print("%-32s %14.0f %14.0f %8.2f" % (label, mine, theirs, mine / theirs if theirs else 0))


if __name__ == "__main__":
    main()
