"""Compares structure edits made by ensgate with RDKit's. Reads lines from standard input, each
"operation<TAB>input SMILES<TAB>ensgate's result" (the result is a SMILES string, or for hadd and
hstrip the atom count), and prints one line per input: "ok", or "differs:" with ensgate's and
RDKit's canonical results.

Operations: hadd (AddHs, atom count), hstrip (RemoveHs after AddHs, atom count), uncharge (the
uncharger), nitro (the normaliser, which writes nitro groups in the ionic form), ketonize (the
canonical tautomer), formula (CalcMolFormula of the input against ensgate's formula)."""
import sys

from rdkit import Chem, RDLogger
from rdkit.Chem.MolStandardize import rdMolStandardize
from rdkit.Chem.rdMolDescriptors import CalcMolFormula

RDLogger.DisableLog("rdApp.*")


def canonical(smiles):
    mol = Chem.MolFromSmiles(smiles)
    return Chem.MolToSmiles(mol) if mol is not None else "unreadable:" + smiles


def expected(op, mol):
    if op == "hadd":
        return str(Chem.AddHs(mol).GetNumAtoms())
    if op == "hstrip":
        return str(Chem.RemoveHs(Chem.AddHs(mol)).GetNumAtoms())
    if op == "uncharge":
        return Chem.MolToSmiles(rdMolStandardize.Uncharger().uncharge(mol))
    if op == "nitro":
        return Chem.MolToSmiles(rdMolStandardize.Normalizer().normalize(mol))
    if op == "ketonize":
        return Chem.MolToSmiles(rdMolStandardize.TautomerEnumerator().Canonicalize(mol))
    if op == "formula":
        return CalcMolFormula(mol)
    raise SystemExit("unknown operation " + op)


for line in sys.stdin:
    line = line.rstrip("\n")
    if not line:
        continue
    op, source, ours = line.split("\t")
    theirs = expected(op, Chem.MolFromSmiles(source))
    if op in ("uncharge", "nitro", "ketonize"):
        ours = canonical(ours)
    print("ok" if ours == theirs else "differs: %s %s" % (ours, theirs))
