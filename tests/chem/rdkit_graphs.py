#!/usr/bin/python3
"""Turns SMILES into the atom and bond lists the perception tests and benchmarks build ensembles
from, one molecule a line, with RDKit as the reference reader.

Line: name TAB atoms TAB bonds TAB reference TAB aromatic
  atoms: Z/charge/free separated by ';' (hydrogens explicit, free = non-bonding valence
         electrons with aromatic bonds counted as single bonds)
  bonds: i/j/order/aromatic separated by ';' (0-based atom indices)
  reference: nsssr/ring sizes joined by ','
  aromatic: RDKit's aromatic atom indices/aromatic bond indices, each joined by ','

Usage: rdkit_graphs.py MODE INPUT [LIMIT]
  MODE kekule  : Kekule bond orders, hydrogens explicit
       aromatic: RDKit's aromatic bonds given as flagged single bonds, hydrogens explicit
       heavy   : heavy atoms only, Kekule orders (ring tests and benchmarks)
  INPUT: a .smi or .smi.gz file (SMILES first on a line) or NCI_aromat_regress.txt (second column)
"""
import gzip
import sys

from rdkit import Chem, RDLogger

RDLogger.DisableLog("rdApp.*")
PT = Chem.GetPeriodicTable()


def lines(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        for n, line in enumerate(f):
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.split()
            if "NCI_aromat" in path:
                yield parts[1], "nci%d" % n
            else:
                yield parts[0], parts[1] if len(parts) > 1 else "m%d" % n


def encode(mol, mode):
    if mode in ("kekule", "heavy"):
        Chem.Kekulize(mol, clearAromaticFlags=True)
    atoms = []
    for a in mol.GetAtoms():
        z = a.GetAtomicNum()
        order = 0
        for b in a.GetBonds():
            order += 1 if b.GetIsAromatic() else int(b.GetBondTypeAsDouble())
        if mode == "heavy":
            free = 0
        else:
            free = PT.GetNOuterElecs(z) - order - a.GetFormalCharge() if z else 0
            if free < 0:
                free = 0
        atoms.append("%d/%d/%d" % (z, a.GetFormalCharge(), free))
    bonds = []
    for b in mol.GetBonds():
        arom = 1 if b.GetIsAromatic() else 0
        order = 1 if arom else int(b.GetBondTypeAsDouble())
        bonds.append("%d/%d/%d/%d" % (b.GetBeginAtomIdx(), b.GetEndAtomIdx(), order, arom))
    return ";".join(atoms), ";".join(bonds)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    count = 0
    out = sys.stdout
    for smi, name in lines(path):
        mol = Chem.MolFromSmiles(smi)
        if mol is None:
            continue
        # the smallest set itself: a sanitised molecule holds the symmetrised set
        raw = Chem.MolFromSmiles(smi, sanitize=False)
        raw.UpdatePropertyCache(False)
        sssr = Chem.GetSSSR(raw)
        ref = "%d/%s" % (len(sssr), ",".join(str(len(r)) for r in sssr))
        arom = "%s/%s" % (",".join(str(a.GetIdx()) for a in mol.GetAtoms() if a.GetIsAromatic()),
                          ",".join(str(b.GetIdx()) for b in mol.GetBonds() if b.GetIsAromatic()))
        if mode != "heavy":
            mol = Chem.AddHs(mol)
        try:
            atoms, bonds = encode(mol, mode)
        except Exception:
            continue
        out.write("%s\t%s\t%s\t%s\t%s\n" % (name, atoms, bonds, ref, arom))
        count += 1
        if limit and count >= limit:
            break


if __name__ == "__main__":
    main()
