"""Formulae by RDKit of the structures embedded in a JCAMP-DX file, for test_jcamp_files.cpp.

For each JCAMP-CS atom and bond list (with the hydrogen counts of the atom list) a line
"cs <formula>", and for each molfile behind a ##$MOLFILE label a line "molfile <formula>".
"""
import sys

from rdkit import Chem
from rdkit.Chem.rdMolDescriptors import CalcMolFormula


def lists(lines):
    """The atom and bond lists of each structure block, as lists of split lines."""
    blocks, current, section = [], None, None
    for line in lines:
        s = line.strip()
        if s.startswith("##"):
            label = s.split("=", 1)[0].replace(" ", "").upper()
            if label == "##ATOMLIST":
                current = {"atoms": [], "bonds": []}
                blocks.append(current)
                section = "atoms"
            elif label == "##BONDLIST" and current is not None:
                section = "bonds"
            else:
                section = None
            continue
        if section and s and not s.startswith("$$"):
            current[section].append(s.split())
    return blocks


def cs_formula(block):
    mol = Chem.RWMol()
    index = {}
    for fields in block["atoms"]:
        atom = Chem.Atom(fields[1])
        atom.SetNoImplicit(True)
        atom.SetNumExplicitHs(int(fields[2]) if len(fields) > 2 else 0)
        index[fields[0]] = mol.AddAtom(atom)
    orders = {"S": Chem.BondType.SINGLE, "D": Chem.BondType.DOUBLE, "T": Chem.BondType.TRIPLE,
              "A": Chem.BondType.AROMATIC}
    for a, b, t in block["bonds"]:
        mol.AddBond(index[a], index[b], orders[t.upper()])
    mol.UpdatePropertyCache(strict=False)
    return CalcMolFormula(mol)


def molfiles(text):
    out = []
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.replace(" ", "").upper().startswith("##$MOLFILE="):
            block = [line.split("=", 1)[1].split("$$")[0]]
            for rest in lines[i + 1:]:
                block.append(rest)
                if rest.startswith("M  END"):
                    break
            out.append(Chem.MolFromMolBlock("\n".join(block), removeHs=False))
    return out


def main(path):
    text = open(path, encoding="latin-1").read()
    for block in lists(text.splitlines()):
        print("cs", cs_formula(block))
    for mol in molfiles(text):
        print("molfile", CalcMolFormula(mol) if mol else "?")


if __name__ == "__main__":
    main(sys.argv[1])
