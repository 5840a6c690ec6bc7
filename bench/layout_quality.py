#!/usr/bin/python3
"""Quality of our 2D layouts beside RDKit's Compute2DCoords on the same molecules.

    bench/layout_quality.py ENSGATE [--chembl N] [--nci N] [--list]

For every molecule of the sets (the first N lines of the ChEMBL SMILES benchmark and of the NCI
set under ../shared), ensgate lays it out (tools/layout_sdf.tcl) and RDKit lays out the molecule it
reads from the same SMILES. Both drawings are measured over their heavy atoms
(tools/layout_metrics.py): bond lengths within 5 % of the median, no two atoms without a bond
closer than 0.4 median bond lengths, no crossing bonds. A drawing that passes all three is clean.
Prints, per set, the share of clean drawings of each side, also over the molecules without bridged
ring systems (which the engine draws in perspective, with crossing bonds of unequal length), and
the failures listed by kind; with --list the line numbers of our failures, by kind."""
import argparse
import gzip
import os
import subprocess
import sys
import tempfile
import time

from rdkit import Chem, RDLogger
from rdkit.Chem import rdDepictor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import layout_metrics  # noqa: E402

RDLogger.DisableLog("rdApp.*")
SHARED = os.environ.get("KVOR_SHARED_DIR", os.path.join(HERE, "..", "..", "shared"))
SETS = {
    "chembl": os.path.join(SHARED, "data/peers/smilesreading/1-benchmarks/chembl.smi.gz"),
    "nci": os.path.join(SHARED, "data/peers/debian/rdkit-data/first_5K.smi"),
}


def first_lines(path, count, out):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f, open(out, "w") as o:
        for i, line in enumerate(f):
            if i >= count:
                break
            o.write(line)


def ours(ensgate, smi, tmp):
    sdf = os.path.join(tmp, "ours.sdf")
    r = subprocess.run([ensgate, "-f", os.path.join(HERE, "..", "tools", "layout_sdf.tcl"), smi, sdf],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, cwd=tmp)
    if r.returncode != 0:
        sys.exit("ensgate failed: " + r.stderr)
    timing = r.stderr.strip().splitlines()[-1]
    mols = {}
    for m in Chem.SDMolSupplier(sdf, sanitize=False, removeHs=False):
        if m is not None:
            mols[int(m.GetProp("_Name"))] = m
    return mols, timing


def bridged(mol):
    """Whether two smallest rings of the molecule share more than two atoms (a bridged or cage
    system, which the engine draws in perspective from a fixed core or template)."""
    rings = [set(r) for r in mol.GetRingInfo().AtomRings()]
    return any(len(rings[i] & rings[j]) > 2 for i in range(len(rings)) for j in range(i + 1, len(rings)))


class Tally:
    def __init__(self):
        self.total = self.clean = 0
        self.plain_total = self.plain_clean = 0
        self.kinds = {}
        self.lines = {}

    def add(self, line, faults, is_bridged):
        self.total += 1
        if not is_bridged:
            self.plain_total += 1
            self.plain_clean += not faults
        if not faults:
            self.clean += 1
            return
        key = "+".join(faults) + (" (bridged)" if is_bridged else "")
        self.kinds[key] = self.kinds.get(key, 0) + 1
        self.lines.setdefault(key, []).append(line)

    def share(self):
        return 100.0 * self.clean / self.total if self.total else 0.0

    def plain_share(self):
        return 100.0 * self.plain_clean / self.plain_total if self.plain_total else 0.0


def run_set(name, path, count, ensgate, show):
    with tempfile.TemporaryDirectory() as tmp:
        smi = os.path.join(tmp, "in.smi")
        first_lines(path, count, smi)
        mine, timing = ours(ensgate, smi, tmp)
        with open(smi) as f:
            lines = [l.split()[0] if l.split() else "" for l in f]
    us, them = Tally(), Tally()
    skipped = 0
    peer_time = 0.0
    for line, smiles in enumerate(lines, 1):
        peer = Chem.MolFromSmiles(smiles) if smiles else None
        mol = mine.get(line)
        if peer is None or mol is None:
            skipped += 1
            continue
        mol = layout_metrics.heavy(mol)
        if mol.GetNumAtoms() != peer.GetNumAtoms():
            skipped += 1
            continue
        t = time.perf_counter()
        rdDepictor.Compute2DCoords(peer)
        peer_time += time.perf_counter() - t
        b = bridged(peer)
        us.add(line, layout_metrics.faults(mol), b)
        them.add(line, layout_metrics.faults(peer), b)
    print("== %s: %d molecules (%d skipped: unread by either side or different atom counts)" %
          (name, us.total, skipped))
    print("   clean drawings: ours %.1f %%, RDKit %.1f %%" % (us.share(), them.share()))
    print("   without bridged ring systems (%d molecules): ours %.1f %%, RDKit %.1f %%" %
          (us.plain_total, us.plain_share(), them.plain_share()))
    print("   ensgate: %s; RDKit Compute2DCoords %.3f s" % (timing, peer_time))
    for label, t in (("ours", us), ("RDKit", them)):
        kinds = ", ".join("%s %d" % (k, v) for k, v in sorted(t.kinds.items(), key=lambda kv: -kv[1]))
        print("   failures %s: %s" % (label, kinds or "none"))
    if show:
        for kind, ls in sorted(us.lines.items()):
            print("   our %s: %s" % (kind, " ".join(map(str, ls))))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("ensgate")
    ap.add_argument("--chembl", type=int, default=10000)
    ap.add_argument("--nci", type=int, default=5000)
    ap.add_argument("--list", action="store_true")
    args = ap.parse_args()
    ensgate = os.path.abspath(args.ensgate)
    if args.chembl:
        run_set("ChEMBL", SETS["chembl"], args.chembl, ensgate, args.list)
    if args.nci:
        run_set("NCI", SETS["nci"], args.nci, ensgate, args.list)


if __name__ == "__main__":
    main()
