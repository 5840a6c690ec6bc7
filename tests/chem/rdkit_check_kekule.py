#!/usr/bin/python3
"""Checks Kekule structures made by the toolkit: reads lines in the layout of rdkit_graphs.py
(bond orders now resolved, hydrogens explicit), builds each molecule in RDKit with exactly these
atoms, charges and bond orders, and sanitises it. Prints the name of every molecule RDKit rejects
or whose aromatic atoms then differ from the reference column; the last line is "checked N"."""
import sys

from rdkit import Chem, RDLogger

RDLogger.DisableLog("rdApp.*")
ORDERS = {1: Chem.BondType.SINGLE, 2: Chem.BondType.DOUBLE, 3: Chem.BondType.TRIPLE}

n = 0
for line in open(sys.argv[1]):
    f = line.rstrip("\n").split("\t")
    if len(f) < 5:
        continue
    n += 1
    name = f[0]
    m = Chem.RWMol()
    for a in f[1].split(";"):
        z, q, _ = (int(x) for x in a.split("/"))
        at = Chem.Atom(z)
        at.SetFormalCharge(q)
        at.SetNoImplicit(True)
        m.AddAtom(at)
    ok = True
    for b in f[2].split(";") if f[2] else []:
        i, j, o, _ = (int(x) for x in b.split("/"))
        if o not in ORDERS:
            ok = False
            break
        m.AddBond(i, j, ORDERS[o])
    if ok:
        try:
            mol = m.GetMol()
            Chem.SanitizeMol(mol)
            arom = ",".join(str(a.GetIdx()) for a in mol.GetAtoms() if a.GetIsAromatic())
            ok = arom == f[4].split("/")[0]
        except Exception:
            ok = False
    if not ok:
        print(name)
print("checked %d" % n)
