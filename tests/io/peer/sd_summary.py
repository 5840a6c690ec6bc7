#!/usr/bin/python3
"""Per-record summary of an SD file as RDKit reads it (SDMolSupplier, sanitize off, hydrogens kept):
one line per record, or "FAIL" for a record RDKit rejects. The MDL reader tests compare their own
summary with these lines."""
import gzip
import sys

from rdkit import Chem, RDLogger

RDLogger.DisableLog("rdApp.*")


def summary(mol):
    atoms = mol.GetAtoms()
    charges = ",".join("%d:%d" % (a.GetIdx() + 1, a.GetFormalCharge()) for a in atoms if a.GetFormalCharge())
    isotopes = ",".join("%d:%d" % (a.GetIdx() + 1, a.GetIsotope()) for a in atoms if a.GetIsotope())
    radicals = ",".join("%d:%d" % (a.GetIdx() + 1, a.GetNumRadicalElectrons())
                        for a in atoms if a.GetNumRadicalElectrons())
    names = sorted(k for k in mol.GetPropNames(includePrivate=False, includeComputed=False) if not k.startswith("_"))
    items = ";".join("%s=%s" % (k, mol.GetProp(k).replace("\n", "\t")) for k in names)
    return "%d %d|%s|%s|%s|%s" % (mol.GetNumAtoms(), mol.GetNumBonds(), charges, isotopes, radicals, items)


def main():
    path = sys.argv[1]
    data = gzip.open(path, "rb").read() if path.endswith(".gz") else open(path, "rb").read()
    supplier = Chem.SDMolSupplier()
    supplier.SetData(data.decode("utf-8", "surrogateescape"), sanitize=False, removeHs=False, strictParsing=False)
    out = []
    for mol in supplier:
        out.append("FAIL" if mol is None else summary(mol))
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8", "surrogateescape"))


if __name__ == "__main__":
    main()
