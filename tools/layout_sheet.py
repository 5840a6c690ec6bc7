#!/usr/bin/python3
"""Contact sheet of our 2D layouts: lays out structures from a SMILES file with ensgate
(tools/layout_sdf.tcl) and draws our coordinates, as computed, in a grid PNG for a reviewer.

    tools/layout_sheet.py ENSGATE in.smi out.png [--count 100] [--first 1] [--columns 10]
        [--hydrogens] [--peer]

The drawing library is RDKit's Cairo renderer (python3-rdkit); it is given our coordinates and
draws them without laying anything out itself. With --peer every panel is followed by RDKit's own
Compute2DCoords layout of the same structure, for comparison. Each legend holds the line number
and, when the drawing is not clean, what is wrong with it (see layout_metrics.py)."""
import argparse
import os
import subprocess
import sys
import tempfile

from rdkit import Chem, RDLogger
from rdkit.Chem import rdDepictor
from rdkit.Chem.Draw import rdMolDraw2D

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layout_metrics  # noqa: E402

RDLogger.DisableLog("rdApp.*")
HERE = os.path.dirname(os.path.abspath(__file__))


def our_layouts(ensgate, smi, count, first):
    """Our coordinates: molecules from the SD file that ensgate writes, keyed by line number."""
    with tempfile.TemporaryDirectory() as tmp:
        sdf = os.path.join(tmp, "layouts.sdf")
        subprocess.run([ensgate, "-f", os.path.join(HERE, "layout_sdf.tcl"), smi, sdf, str(count), str(first)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=tmp)
        out = {}
        for mol in Chem.SDMolSupplier(sdf, sanitize=False, removeHs=False):
            if mol is None:
                continue
            out[int(mol.GetProp("_Name"))] = mol
        return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("ensgate")
    ap.add_argument("smiles")
    ap.add_argument("png")
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--columns", type=int, default=10)
    ap.add_argument("--panel", type=int, default=260)
    ap.add_argument("--hydrogens", action="store_true", help="draw the hydrogens too")
    ap.add_argument("--peer", action="store_true", help="put RDKit's layout beside each of ours")
    args = ap.parse_args()

    ours = our_layouts(os.path.abspath(args.ensgate), os.path.abspath(args.smiles), args.count, args.first)
    mols, legends = [], []
    for line in sorted(ours):
        mol = ours[line]
        if not args.hydrogens:
            mol = layout_metrics.heavy(mol)
        faults = layout_metrics.faults(mol)
        mols.append(mol)
        legends.append("%d %s" % (line, " ".join(faults) if faults else ""))
        if args.peer:
            peer = Chem.Mol(mol)
            rdDepictor.Compute2DCoords(peer)
            pf = layout_metrics.faults(peer)
            mols.append(peer)
            legends.append("RDKit %s" % " ".join(pf))
    if not mols:
        sys.exit("no structures laid out")
    cols = args.columns
    rows = (len(mols) + cols - 1) // cols
    drawer = rdMolDraw2D.MolDraw2DCairo(cols * args.panel, rows * args.panel, args.panel, args.panel)
    opts = drawer.drawOptions()
    opts.legendFontSize = 14
    opts.addAtomIndices = False
    opts.prepareMolsBeforeDrawing = False
    opts.drawMolsSameScale = False
    drawer.DrawMolecules(mols, legends=legends)
    drawer.FinishDrawing()
    with open(args.png, "wb") as f:
        f.write(drawer.GetDrawingText())
    print("%s: %d drawings" % (args.png, len(mols)))


if __name__ == "__main__":
    main()
