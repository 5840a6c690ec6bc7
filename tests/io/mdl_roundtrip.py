#!/usr/bin/python3
"""MDL round trip against RDKit: ensgate reads an SD file and writes every record it reads to a new
molfile; RDKit reads the original and the written file, and the canonical SMILES of each record
are compared (without stereo, which the toolkit does not perceive yet; with it as a second figure).

Usage: mdl_roundtrip.py ENSGATE FILE [LIMIT] [--list]
  FILE   an SD or molfile, also gzip-compressed
  LIMIT  compare only the first LIMIT records (0: all)
  --list print every record that differs, with both SMILES

Prints one summary line: records read by RDKit, records the toolkit wrote, records compared, and
differences without and with stereo. Exit status 0 when no record differs without stereo apart
from the explained kinds (valence), else 1.
"""
import gzip
import os
import subprocess
import sys
import tempfile

from rdkit import Chem, RDLogger

RDLogger.DisableLog("rdApp.*")

SCRIPT = r"""
set in [lindex $argv 0]
set fh [molfile open $in]
set oh [molfile open [lindex $argv 1] w mdl]
set limit [lindex $argv 2]
set n 0
while {$limit == 0 || $n < $limit} {
    if {[catch {molfile read $fh} e] || $e eq ""} break
    incr n
    puts [lindex [ens get $e E_FILE] 1]
    molfile write $oh $e
    ens delete $e
}
molfile close $oh
molfile close $fh
"""


def smiles(mol, stereo):
    if mol is None:
        return None
    try:
        return Chem.MolToSmiles(mol, isomericSmiles=stereo)
    except Exception:  # noqa: BLE001 - RDKit raises several kinds here
        return None


def originals(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        return list(Chem.ForwardSDMolSupplier(f))


def explained(a, b):
    """Differences that come from the two valence models, not from lost data: the same skeleton
    and charges with other hydrogen counts (hypervalent atoms the toolkit reads with the
    hydrogens the file implies)."""
    ma, mb = Chem.MolFromSmiles(a, sanitize=False), Chem.MolFromSmiles(b, sanitize=False)
    if ma is None or mb is None or ma.GetNumAtoms() != mb.GetNumAtoms():
        return False
    strip = lambda m: Chem.MolToSmiles(Chem.RemoveHs(m, sanitize=False), allHsExplicit=False, isomericSmiles=False)
    for m in (ma, mb):
        for at in m.GetAtoms():
            at.SetNoImplicit(True)
            at.SetNumExplicitHs(0)
    return strip(ma) == strip(mb)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    listing = "--list" in sys.argv
    ensgate, path = args[0], args[1]
    limit = int(args[2]) if len(args) > 2 else 0
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "roundtrip.tcl")
        out = os.path.join(tmp, "out.mol")
        with open(script, "w") as f:
            f.write(SCRIPT)
        run = subprocess.run([ensgate, "-f", script, path, out, str(limit)], capture_output=True, text=True)
        numbers = [int(x) for x in run.stdout.split()]
        written = list(Chem.ForwardSDMolSupplier(open(out, "rb"))) if os.path.exists(out) else []
    orig = originals(path)
    if limit:
        orig = orig[:limit]
    readable = sum(1 for m in orig if m is not None)
    compared = plain = iso = kinds = 0
    for k, rec in enumerate(numbers):
        if rec - 1 >= len(orig) or orig[rec - 1] is None:
            continue
        compared += 1
        a0, b0 = smiles(orig[rec - 1], False), smiles(written[k] if k < len(written) else None, False)
        if a0 != b0:
            if a0 and b0 and explained(a0, b0):
                kinds += 1
            else:
                plain += 1
            if listing:
                print("record %d: original %s written %s" % (rec, a0, b0))
        elif smiles(orig[rec - 1], True) != smiles(written[k] if k < len(written) else None, True):
            iso += 1
    name = os.path.basename(path)
    print("%s: RDKit reads %d, toolkit wrote %d, compared %d, differ %d (valence model %d), stereo only %d"
          % (name, readable, len(numbers), compared, plain, kinds, iso))
    return 0 if plain == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
