#!/usr/bin/python3
"""Open Babel's side of the cube comparison.

  cube_peer.py make LOG OUT   writes OUT with Open Babel's cube writer: the atoms of the Gaussian
                              log LOG (gzip allowed) on a 3 x 4 x 5 grid of known values
  cube_peer.py dump CUBE      prints what Open Babel reads from CUBE: a line "origin x y z", lines
                              "axis i n dx dy dz", "atom Z x y z" (Angstrom) and "values v..." (x
                              slowest, z fastest)
"""
import gzip
import sys

from openbabel import openbabel as ob

BOHR = 0.529177249


def make(log, out):
    conv = ob.OBConversion()
    conv.SetInFormat("g09")
    mol = ob.OBMol()
    text = gzip.open(log, "rt").read() if log.endswith(".gz") else open(log).read()
    if not conv.ReadString(mol, text):
        sys.exit("cannot read " + log)
    # Open Babel cannot attach a grid from Python: the grid enters through a cube that it reads
    # and writes out again, so that OUT is its own writer's text.
    lines = ["from " + log, "grid"]
    lines.append("%5d%12.6f%12.6f%12.6f" % (-mol.NumAtoms(), -4.25, -3.5, -2.75))
    for n, step in zip((3, 4, 5), ((0.75, 0, 0), (0, 0.625, 0), (0, 0, 0.5))):
        lines.append("%5d%12.6f%12.6f%12.6f" % ((n,) + step))
    for a in ob.OBMolAtomIter(mol):
        lines.append("%5d%12.6f%12.6f%12.6f%12.6f" % (a.GetAtomicNum(), a.GetAtomicNum(),
                                                      a.GetX() / BOHR, a.GetY() / BOHR, a.GetZ() / BOHR))
    lines.append("%5d%5d" % (1, 3))
    values = ["%13.5E" % ((i - 29.5) * 1.25e-3 * (1 + i % 7)) for i in range(60)]
    lines += [" ".join(values[i:i + 6]) for i in range(0, 60, 6)]
    grid = ob.OBMol()
    conv.SetInAndOutFormats("cube", "cube")
    if not conv.ReadString(grid, "\n".join(lines) + "\n"):
        sys.exit("cannot read the grid")
    conv.WriteFile(grid, out)


def dump(path):
    conv = ob.OBConversion()
    conv.SetInFormat("cube")
    mol = ob.OBMol()
    if not conv.ReadFile(mol, path):
        sys.exit("cannot read " + path)
    grid = ob.toGridData(mol.GetData(ob.GridData))
    o = grid.GetOriginVector()
    # Open Babel keeps the grid in Angstrom; the file is in bohr
    print("origin %.10g %.10g %.10g" % (o.GetX() / BOHR, o.GetY() / BOHR, o.GetZ() / BOHR))
    axes = (ob.vector3(), ob.vector3(), ob.vector3())
    grid.GetAxes(*axes)
    m = grid.GetMaxVector()
    for i, (v, lo, hi) in enumerate(zip(axes, (o.GetX(), o.GetY(), o.GetZ()), (m.GetX(), m.GetY(), m.GetZ()))):
        step = (v.GetX(), v.GetY(), v.GetZ())[i]
        n = round((hi - lo) / step) + 1 if step else 1
        print("axis %d %d %.10g %.10g %.10g" % (i, n, v.GetX() / BOHR, v.GetY() / BOHR, v.GetZ() / BOHR))
    for a in ob.OBMolAtomIter(mol):
        print("atom %d %.10g %.10g %.10g" % (a.GetAtomicNum(), a.GetX(), a.GetY(), a.GetZ()))
    # GetValues is in the file's order: x slowest, z fastest
    print("values " + " ".join("%.10g" % v for v in grid.GetValues()))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "dump":
        dump(sys.argv[2])
    else:
        sys.exit(__doc__)
