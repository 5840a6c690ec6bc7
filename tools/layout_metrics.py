"""Quality measures of a 2D drawing (RDKit molecule with a 2D conformer), over its heavy atoms:

- "bonds": a bond whose length differs from the median bond length by more than 5 %;
- "close": two atoms without a bond between them closer than 0.4 median bond lengths;
- "cross": two bonds without a common atom that cross each other.

A drawing without any of these is clean."""
import math

from rdkit import Chem

LENGTH_TOLERANCE = 0.05
CLOSE = 0.4


def heavy(mol):
    """The molecule without its hydrogens, coordinates kept, ready for drawing."""
    try:
        mol = Chem.RemoveHs(mol, implicitOnly=False, updateExplicitCount=False, sanitize=False)
    except Exception:
        pass
    mol.UpdatePropertyCache(strict=False)
    Chem.FastFindRings(mol)
    return mol


def _points(mol):
    if mol.GetNumConformers() == 0:
        return None
    conf = mol.GetConformer()
    return [(conf.GetAtomPosition(i).x, conf.GetAtomPosition(i).y) for i in range(mol.GetNumAtoms())]


def _cross(p, q, r, s):
    """Proper crossing of segments pq and rs."""
    def orient(a, b, c):
        v = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
        return 0 if abs(v) < 1e-9 else (1 if v > 0 else -1)
    return orient(p, q, r) * orient(p, q, s) < 0 and orient(r, s, p) * orient(r, s, q) < 0


def measure(mol):
    """(bad bond lengths, close pairs, crossings) of the drawing."""
    pts = _points(mol)
    if pts is None:
        return None
    bonds = [(b.GetBeginAtomIdx(), b.GetEndAtomIdx()) for b in mol.GetBonds()]
    lengths = [math.dist(pts[i], pts[j]) for i, j in bonds]
    bad = close = cross = 0
    median = 1.0
    if lengths:
        s = sorted(lengths)
        median = s[len(s) // 2] if len(s) % 2 else (s[len(s) // 2 - 1] + s[len(s) // 2]) / 2.0
        if median <= 1e-6:
            return (len(lengths), 0, 0)
        bad = sum(1 for x in lengths if abs(x - median) > LENGTH_TOLERANCE * median)
    bonded = set()
    for i, j in bonds:
        bonded.add((i, j))
        bonded.add((j, i))
    n = len(pts)
    limit = (CLOSE * median) ** 2
    for i in range(n):
        for j in range(i + 1, n):
            if (i, j) in bonded:
                continue
            dx, dy = pts[i][0] - pts[j][0], pts[i][1] - pts[j][1]
            if dx * dx + dy * dy < limit:
                close += 1
    for a in range(len(bonds)):
        i, j = bonds[a]
        for b in range(a + 1, len(bonds)):
            k, m = bonds[b]
            if len({i, j, k, m}) < 4:
                continue
            if _cross(pts[i], pts[j], pts[k], pts[m]):
                cross += 1
    return (bad, close, cross)


def faults(mol):
    """The kinds of fault of a drawing: a subset of ["bonds", "close", "cross"]; ["none"] without
    coordinates."""
    m = measure(mol)
    if m is None:
        return ["nocoords"]
    return [name for name, count in zip(("bonds", "close", "cross"), m) if count]
