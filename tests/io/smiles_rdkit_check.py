#!/usr/bin/python3
"""Compares the SMILES reader and writer with RDKit.

Input (argument 1): lines "input<TAB>heavy atoms as Z:charge:isotope,...<TAB>hydrogens<TAB>H isotopes<TAB>written",
one per molecule the toolkit decoded ("FAIL" in the second column when it did not). For every
molecule RDKit can read, compares the heavy atoms (element, formal charge, isotope as a multiset),
the hydrogen count after AddHs, and RDKit's canonical SMILES of the input with that of the written
text (without stereo unless argument 2 is "stereo"). Prints one summary line
"checked N decodefail A atoms B hydrogens C roundtrip D rdkitfail E" and then the differing
molecules, one per line.
"""
import sys

from rdkit import Chem, RDLogger

RDLogger.DisableLog("rdApp.*")


def canon(smiles, stereo):
    m = Chem.MolFromSmiles(smiles)
    if m is None:
        return None
    return Chem.MolToSmiles(m, isomericSmiles=stereo)


def main():
    stereo = len(sys.argv) > 2 and sys.argv[2] == "stereo"
    counts = dict(checked=0, decodefail=0, atoms=0, hydrogens=0, roundtrip=0, rdkitfail=0)
    diffs = []
    for line in open(sys.argv[1]):
        f = line.rstrip("\n").split("\t")
        if len(f) < 2:
            continue
        m = Chem.MolFromSmiles(f[0])
        if m is None:
            counts["rdkitfail"] += 1
            continue
        counts["checked"] += 1
        if f[1] == "FAIL":
            counts["decodefail"] += 1
            diffs.append("decode\t" + f[0])
            continue
        heavy, hyd, hiso, written = f[1], int(f[2]), f[3], f[4] if len(f) > 4 else ""
        mh = Chem.AddHs(m)
        ref_heavy = sorted("%d:%d:%d" % (a.GetAtomicNum(), a.GetFormalCharge(), a.GetIsotope())
                           for a in mh.GetAtoms() if a.GetAtomicNum() != 1)
        ref_h = sum(1 for a in mh.GetAtoms() if a.GetAtomicNum() == 1)
        ref_hiso = sorted(str(a.GetIsotope()) for a in mh.GetAtoms() if a.GetAtomicNum() == 1 and a.GetIsotope())
        mine = sorted(x for x in heavy.split(",") if x)
        if mine != ref_heavy:
            counts["atoms"] += 1
            diffs.append("atoms\t%s\t%s\t%s" % (f[0], ",".join(mine), ",".join(ref_heavy)))
        if hyd != ref_h or sorted(x for x in hiso.split(",") if x) != ref_hiso:
            counts["hydrogens"] += 1
            diffs.append("hydrogens\t%s\t%d\t%d" % (f[0], hyd, ref_h))
        a, b = canon(f[0], stereo), canon(written, stereo)
        if a != b:
            counts["roundtrip"] += 1
            diffs.append("roundtrip\t%s\t%s\t%s\t%s" % (f[0], written, a, b))
    print(" ".join("%s %d" % (k, v) for k, v in counts.items()))
    for d in diffs:
        print(d)


main()
