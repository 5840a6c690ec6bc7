#!/usr/bin/python3
"""What a script user sees: the same work through ensgate scripts, RDKit's Python and Open Babel's
Python, measured in one run.

  1. the 13,997 PDB ligands read record by record (ensgate: molfile loop) and the atom count of each
  2. 20,000 ZINC SMILES each made into a structure with hydrogens, asked for its atom count, dropped
  3. the smallest set of smallest rings of each of those 20,000 (made once beforehand)
  4. a canonical identity of each: E_HASHY here, canonical SMILES in the peers

Each task is timed inside its own program (the start of the interpreters is not counted); the table
gives items per second and this system's rate against the faster peer.

usage: bench/ensgate_vs_peers.py BUILD_DIR [SD_FILE[.gz]] [SMILES_FILE[.gz]] [COUNT]
BUILD_DIR holds WISH/ensgate (a Release build).
"""
import gzip
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "..", "shared", "data", "peers")
SD_DEFAULT = os.path.join(PEERS, "openbabel", "pdb_ligands_13997.sdf.gz")
SMI_DEFAULT = os.path.join(PEERS, "rdkit", "Regress", "Data", "znp.50k.smi.gz")

TCL = r"""
proc rate {n t0} { return [expr {$n * 1e6 / max(1, [clock microseconds] - $t0)}] }
set f [open [lindex $argv 1]]
set smiles [split [string trim [read $f]] \n]
close $f

set fh [molfile open [lindex $argv 0] r]
set n 0
set atoms 0
set t0 [clock microseconds]
molfile loop $fh e {
    incr atoms [ens get $e E_NATOMS]
    incr n
}
puts "sd $n $atoms [rate $n $t0]"
molfile close $fh

set n 0
set atoms 0
set t0 [clock microseconds]
foreach s $smiles {
    set e [ens create $s]
    incr atoms [ens get $e E_NATOMS]
    ens delete $e
    incr n
}
puts "create $n $atoms [rate $n $t0]"

set all {}
foreach s $smiles { lappend all [ens create $s] }
set rings 0
set t0 [clock microseconds]
foreach e $all { incr rings [ens get $e E_NSSSR] }
puts "sssr [llength $all] $rings [rate [llength $all] $t0]"
set t0 [clock microseconds]
foreach e $all { ens get $e E_HASHY }
puts "canon [llength $all] 0 [rate [llength $all] $t0]"
"""


def lines_of(path, count):
    opener = gzip.open if path.endswith(".gz") else open
    out = []
    with opener(path, "rt") as f:
        for line in f:
            if line.strip():
                out.append(line.split()[0])
                if len(out) == count:
                    break
    return out


def ours(build, sd, smiles_file):
    with tempfile.NamedTemporaryFile("w", suffix=".tcl", delete=False) as script:
        script.write(TCL)
    try:
        env = dict(os.environ, DATADIR=os.path.join(build, "WISH"))
        out = subprocess.run([os.path.join(build, "WISH", "ensgate"), "-f", script.name, sd, smiles_file],
                             env=env, capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(script.name)
    res = {}
    for line in out.splitlines():
        w = line.split()
        if len(w) == 4:
            res[w[0]] = (float(w[3]), int(w[2]))
    return res


def rdkit(sd, smiles):
    from rdkit import Chem, RDLogger
    RDLogger.DisableLog("rdApp.*")
    res = {}
    t = time.perf_counter()
    n = atoms = 0
    with open(sd, "rb") as fh:
        for m in Chem.ForwardSDMolSupplier(fh):
            n += 1
            if m is not None:
                atoms += m.GetNumAtoms()
    res["sd"] = (n / (time.perf_counter() - t), atoms)
    t = time.perf_counter()
    atoms = 0
    for s in smiles:
        m = Chem.MolFromSmiles(s)
        if m is not None:
            atoms += Chem.AddHs(m).GetNumAtoms()
    res["create"] = (len(smiles) / (time.perf_counter() - t), atoms)
    mols = [Chem.AddHs(m) for m in (Chem.MolFromSmiles(s) for s in smiles) if m is not None]
    # The parser has found the rings of these molecules already, and GetSSSR hands back what it
    # keeps (the symmetrised set) once they are known: time it on copies of the same graphs (the
    # hydrogens as atoms) whose rings are not yet known.
    params = Chem.SmilesParserParams()
    params.sanitize = False
    params.removeHs = False
    fresh = []
    for m in mols:
        f = Chem.MolFromSmiles(Chem.MolToSmiles(m), params)
        f.UpdatePropertyCache(False)
        fresh.append(f)
    t = time.perf_counter()
    rings = sum(len(Chem.GetSSSR(m)) for m in fresh)
    res["sssr"] = (len(fresh) / (time.perf_counter() - t), rings)
    fresh = None
    t = time.perf_counter()
    for m in mols:
        Chem.MolToSmiles(m)
    res["canon"] = (len(mols) / (time.perf_counter() - t), 0)
    return res


def openbabel(sd, smiles):
    from openbabel import openbabel as ob
    ob.obErrorLog.SetOutputLevel(0)
    res = {}
    conv = ob.OBConversion()
    conv.SetInFormat("sdf")
    t = time.perf_counter()
    n = atoms = 0
    mol = ob.OBMol()
    ok = conv.ReadFile(mol, sd)
    while ok:
        n += 1
        atoms += mol.NumAtoms()
        mol = ob.OBMol()
        ok = conv.Read(mol)
    res["sd"] = (n / (time.perf_counter() - t), atoms)
    conv.SetInFormat("smi")
    t = time.perf_counter()
    atoms = 0
    for s in smiles:
        m = ob.OBMol()
        conv.ReadString(m, s)
        m.AddHydrogens()
        atoms += m.NumAtoms()
    res["create"] = (len(smiles) / (time.perf_counter() - t), atoms)
    mols = []
    for s in smiles:
        m = ob.OBMol()
        conv.ReadString(m, s)
        m.AddHydrogens()
        mols.append(m)
    t = time.perf_counter()
    rings = sum(len(m.GetSSSR()) for m in mols)
    res["sssr"] = (len(mols) / (time.perf_counter() - t), rings)
    out = ob.OBConversion()
    out.SetOutFormat("can")
    t = time.perf_counter()
    for m in mols:
        out.WriteString(m)
    res["canon"] = (len(mols) / (time.perf_counter() - t), 0)
    return res


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    sd_src = sys.argv[2] if len(sys.argv) > 2 else SD_DEFAULT
    smi_src = sys.argv[3] if len(sys.argv) > 3 else SMI_DEFAULT
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 20000
    smiles = lines_of(smi_src, count)
    tmp = tempfile.mkdtemp()
    try:
        sd = os.path.join(tmp, "ligands.sdf")
        with open(sd, "wb") as out:
            out.write((gzip.open if sd_src.endswith(".gz") else open)(sd_src, "rb").read())
        smi = os.path.join(tmp, "smiles.txt")
        with open(smi, "w") as out:
            out.write("\n".join(smiles) + "\n")
        results = {}
        for name, fn in (("this system", lambda: ours(build, sd, smi)), ("RDKit", lambda: rdkit(sd, smiles)),
                         ("Open Babel", lambda: openbabel(sd, smiles))):
            try:
                results[name] = fn()
            except Exception as e:  # a missing peer is reported, not fatal
                print("%-12s not run: %s" % (name, e))
    finally:
        for f in os.listdir(tmp):
            os.unlink(os.path.join(tmp, f))
        os.rmdir(tmp)
    tasks = (("sd", "SD records read, E_NATOMS of each", 2.5),
             ("create", "SMILES made (with H), E_NATOMS, deleted", 1.5),
             ("sssr", "smallest set of smallest rings", 1.5),
             ("canon", "E_HASHY / canonical SMILES", 2.0))
    print("%-42s %12s %12s %12s %8s %6s" % ("items/s", "this system", "RDKit", "Open Babel", "ratio", "goal"))
    for key, label, goal in tasks:
        row = [results.get(p, {}).get(key, (0.0, 0))[0] for p in ("this system", "RDKit", "Open Babel")]
        peer = max(row[1], row[2])
        print("%-42s %12.0f %12.0f %12.0f %8.2f %6.1f" % (label, row[0], row[1], row[2], row[0] / peer if peer else 0,
                                                         goal))
    counts = {p: {k: v[1] for k, v in r.items()} for p, r in results.items()}
    print("counts (atoms, rings):", counts)


if __name__ == "__main__":
    main()
