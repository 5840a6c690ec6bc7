#!/usr/bin/python3
"""Ring membership and fragments of molecules as RDKit sees them, for the label-list tests.

Usage: rdkit_labels.py FILE LINE... (0-based line numbers of a SMILES file, SMILES first on a line)
Writes one line per given line of the file:
  rings TAB fragments TAB heteroatoms
  rings: each ring of RDKit's ring set as its 0-based atom indices in ring order (',' between
         indices, ';' between rings)
  fragments: the atom indices of each fragment (heavy atoms; same separators)
  heteroatoms: indices of the atoms that are neither carbon nor hydrogen
A SMILES RDKit cannot read gives an empty line.
"""
import sys

from rdkit import Chem, RDLogger

RDLogger.DisableLog("rdApp.*")

with open(sys.argv[1]) as f:
    lines = f.read().split("\n")
for n in sys.argv[2:]:
    words = lines[int(n)].split()
    mol = Chem.MolFromSmiles(words[0]) if words else None
    if mol is None:
        print()
        continue
    rings = ";".join(",".join(map(str, r)) for r in mol.GetRingInfo().AtomRings())
    frags = ";".join(",".join(map(str, f)) for f in Chem.GetMolFrags(mol))
    hetero = ",".join(str(a.GetIdx()) for a in mol.GetAtoms() if a.GetAtomicNum() not in (1, 6))
    print("%s\t%s\t%s" % (rings, frags, hetero))
