"""Compares MOL2 reading and writing of ensgate with RDKit's and Open Babel's. Reads lines from
standard input, each "MOL2 file<TAB>ensgate's reading as an MDL molfile<TAB>ensgate's MOL2 output",
and prints one line per input: the file's name and, for each peer, "ok" or the difference:

  rdkit:read=<peer on the input>|<peer on ensgate's molfile>  (what ensgate read)
  rdkit:write=<peer on the input>|<peer on ensgate's MOL2>     (what ensgate wrote)

and the same for obabel. Structures are compared as canonical SMILES without hydrogen atoms; a
structure a peer cannot read is "none". Open Babel's SMILES are put into RDKit's canonical form."""
import sys

from openbabel import openbabel as ob
from openbabel import pybel
from rdkit import Chem, RDLogger

RDLogger.DisableLog("rdApp.*")
ob.obErrorLog.SetOutputLevel(0)


def rdkit_smiles(path, fmt):
    try:
        if fmt == "mol2":
            mol = Chem.MolFromMol2File(path, removeHs=True)
        else:
            mol = Chem.MolFromMolFile(path, removeHs=True)
    except Exception:
        mol = None
    return Chem.MolToSmiles(mol) if mol is not None else "none"


def obabel_smiles(path, fmt):
    try:
        mol = next(pybel.readfile(fmt, path), None)
    except Exception:
        mol = None
    if mol is None:
        return "none"
    mol.OBMol.DeleteHydrogens()
    smiles = mol.write("can").split("\t")[0].strip()
    # in RDKit's canonical form, so that notation (Kekule or aromatic) makes no difference
    again = Chem.MolFromSmiles(smiles)
    return Chem.MolToSmiles(again) if again is not None else smiles


def main():
    for line in sys.stdin:
        parts = line.rstrip("\n").split("\t")
        if len(parts) != 3:
            continue
        source, molfile, mol2 = parts
        out = [source.rsplit("/", 1)[-1]]
        for peer, smiles in (("rdkit", rdkit_smiles), ("obabel", obabel_smiles)):
            original = smiles(source, "mol2")
            read = smiles(molfile, "mol") if molfile else "none"
            written = smiles(mol2, "mol2") if mol2 else "none"
            out.append(f"{peer}:read=" + ("ok" if read == original else f"{original}|{read}"))
            out.append(f"{peer}:write=" + ("ok" if written == original else f"{original}|{written}"))
        print(" ".join(out), flush=True)


main()
