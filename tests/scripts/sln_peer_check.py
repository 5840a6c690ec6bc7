"""Compares SLN reading and writing of ensgate with RDKit's SLN parser. Reads lines from standard
input, each "input SMILES<TAB>ensgate's SLN of it<TAB>ensgate's SMILES after reading that SLN
back", and prints one line per input: "ok", or "differs:" followed by what differs:

  written=<RDKit on the input>|<RDKit's MolFromSLN on ensgate's SLN>
  read=<RDKit on the input>|<RDKit on ensgate's SMILES of its own reading>

Structures are compared as RDKit's canonical SMILES without stereo (formula, charges and
connectivity); a string RDKit cannot read is "none"."""
import sys

from rdkit import Chem, RDLogger
from rdkit.Chem import rdSLNParse

RDLogger.DisableLog("rdApp.*")


def canonical(mol):
    if mol is None:
        return "none"
    try:
        mol = Chem.RemoveHs(mol)
        return Chem.MolToSmiles(mol, isomericSmiles=False)
    except Exception:
        return "none"


def from_smiles(s):
    try:
        return canonical(Chem.MolFromSmiles(s))
    except Exception:
        return "none"


def from_sln(s):
    try:
        return canonical(rdSLNParse.MolFromSLN(s))
    except Exception:
        return "none"


for line in sys.stdin:
    parts = line.rstrip("\n").split("\t")
    if len(parts) != 3:
        continue
    smiles, sln, back = parts
    want = from_smiles(smiles)
    written = from_sln(sln.replace("\\\n", ""))
    read = from_smiles(back)
    diffs = []
    if written != want:
        diffs.append(f"written={want}|{written}")
    if read != want:
        diffs.append(f"read={want}|{read}")
    print("ok" if not diffs else "differs: " + " ".join(diffs), flush=True)
