"""Reads molfiles written by ensgate beside the SMILES they were made from and compares, with
RDKit, the stereo of each drawing with the stereo of its SMILES: E/Z of every double bond (RDKit
takes it from the 2D coordinates), and with --tetrahedral R/S of every centre (from the wedges).
Heavy atoms of the molfile are in SMILES order once its hydrogens are removed.

    rdkit_stereo_check.py [--tetrahedral] smiles1 file1.mol smiles2 file2.mol ...

Prints one line per structure: "ok", or "differs:" with the differing labels, each followed by
the kind of double bond in parentheses ("ring": in a ring, drawn as a regular polygon;
"lonepair": an end whose only substituent is the other's partner, such as the nitrogen of an
oxime; "other"), and "atom" for centres; "no coordinates" when the molfile holds none."""
import sys

from rdkit import Chem, RDLogger

RDLogger.DisableLog("rdApp.*")


def labels(mol, tetrahedral):
    Chem.AssignStereochemistry(mol, cleanIt=True, force=True)
    out = {}
    for b in mol.GetBonds():
        s = b.GetStereo()
        if s in (Chem.BondStereo.STEREOE, Chem.BondStereo.STEREOZ):
            key = tuple(sorted((b.GetBeginAtomIdx(), b.GetEndAtomIdx())))
            out["bond%d-%d" % key] = "E" if s == Chem.BondStereo.STEREOE else "Z"
    if tetrahedral:
        for a in mol.GetAtoms():
            if a.HasProp("_CIPCode"):
                out["atom%d" % a.GetIdx()] = a.GetProp("_CIPCode")
    return out


def kind(mol, key):
    if key.startswith("atom"):
        return "atom"
    i, j = (int(v) for v in key[4:].split("-"))
    bond = mol.GetBondBetweenAtoms(i, j)
    if bond.IsInRing():
        return "ring"
    if any(a.GetDegree() == 2 and a.GetTotalNumHs() == 0 for a in (bond.GetBeginAtom(), bond.GetEndAtom())):
        return "lonepair"
    return "other"


def main():
    args = sys.argv[1:]
    tetrahedral = False
    if args and args[0] == "--tetrahedral":
        tetrahedral = True
        args = args[1:]
    for smiles, path in zip(args[0::2], args[1::2]):
        ref = Chem.MolFromSmiles(smiles)
        with open(path) as f:
            block = f.read()
        ours = Chem.MolFromMolBlock(block, removeHs=False)
        if ref is None or ours is None:
            print("unread")
            continue
        ours = Chem.RemoveHs(ours)
        conf = ours.GetConformer()
        if all(abs(conf.GetAtomPosition(i).x) < 1e-6 and abs(conf.GetAtomPosition(i).y) < 1e-6
               for i in range(ours.GetNumAtoms())):
            print("no coordinates")
            continue
        a, b = labels(ref, tetrahedral), labels(ours, tetrahedral)
        if a == b:
            print("ok")
        else:
            diff = sorted(k for k in set(a) | set(b) if a.get(k) != b.get(k))
            print("differs: " + " ".join("%s %s/%s (%s)" % (k, a.get(k, "-"), b.get(k, "-"), kind(ref, k))
                                         for k in diff))


if __name__ == "__main__":
    main()
