#!/usr/bin/python3
"""RDKit's stereo for the stereo tests and the peer scripts.

usage: rdkit_stereo.py parities MOLFILE...   per file: path<TAB>atoms<TAB>bonds, the label
           descriptors RDKit's chirality from wedges (2D) or from 3D amounts to, as parities of
           the label order (file atom numbers, 0-based, a missing hydrogen last): "i:d ...",
           "i-j:d ..." (+1 P, -1 M)
       rdkit_stereo.py cip SMILES_FILE [COUNT]   per line: rdCIPLabeler's labels by heavy-atom
           index in text order, "i:R ... ; i-j:E ...", as bench_stereo prints them
       rdkit_stereo.py molcip MOLFILE...   per file: path<TAB>labels of the atoms and double
           bonds after reading the file (rdCIPLabeler), as above
"""
import gzip, sys
from rdkit import Chem, RDLogger
from rdkit.Chem import rdCIPLabeler

RDLogger.DisableLog('rdApp.*')


def parity(seq):
    """+1 or -1: parity of the permutation that sorts seq ascending."""
    seq, p = list(seq), 1
    for i in range(len(seq)):
        for j in range(len(seq) - 1 - i):
            if seq[j] > seq[j + 1]:
                seq[j], seq[j + 1] = seq[j + 1], seq[j]
                p = -p
    return p


def label_parities(m):
    """Label descriptors of RDKit's chiral atoms and stereo double bonds. Hydrogens are made
    explicit after the file's atoms, so a missing hydrogen sorts last."""
    n = m.GetNumAtoms()
    h = Chem.AddHs(m)
    atoms = {}
    for a in h.GetAtoms():
        tag = a.GetChiralTag()
        if a.GetIdx() >= n or tag not in (Chem.ChiralType.CHI_TETRAHEDRAL_CW, Chem.ChiralType.CHI_TETRAHEDRAL_CCW):
            continue
        nbrs = [b.GetOtherAtomIdx(a.GetIdx()) for b in a.GetBonds()]
        if len(nbrs) == 3:
            nbrs.append(10**6)  # a lone pair: last
        if len(nbrs) != 4:
            continue
        # counterclockwise seen from the first neighbour is M for ascending labels
        d = 1 if tag == Chem.ChiralType.CHI_TETRAHEDRAL_CW else -1
        atoms[a.GetIdx()] = d * parity(nbrs)
    bonds = {}
    for b in m.GetBonds():
        st = b.GetStereo()
        if st not in (Chem.BondStereo.STEREOE, Chem.BondStereo.STEREOZ, Chem.BondStereo.STEREOCIS,
                      Chem.BondStereo.STEREOTRANS):
            continue
        s1, s2 = b.GetStereoAtoms()
        trans = st in (Chem.BondStereo.STEREOE, Chem.BondStereo.STEREOTRANS)
        i, j = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        for end, s in ((i, s1), (j, s2)):
            other = j if end == i else i
            low = min(x.GetIdx() for x in m.GetAtomWithIdx(end).GetNeighbors() if x.GetIdx() != other)
            if low != s:
                trans = not trans
        bonds[tuple(sorted((i, j)))] = 1 if trans else -1
    return atoms, bonds


def cip_text(m, heavy_only=True):
    rdCIPLabeler.AssignCIPLabels(m)
    index, k = {}, 0
    for a in m.GetAtoms():
        if heavy_only and a.GetAtomicNum() == 1:
            continue
        index[a.GetIdx()] = k
        k += 1
    atoms = [f'{index[a.GetIdx()]}:{a.GetProp("_CIPCode")}' for a in m.GetAtoms()
             if a.GetIdx() in index and a.HasProp('_CIPCode')]
    bonds = []
    for b in m.GetBonds():
        if b.HasProp('_CIPCode'):
            i, j = sorted((index[b.GetBeginAtomIdx()], index[b.GetEndAtomIdx()]))
            bonds.append(f'{i}-{j}:{b.GetProp("_CIPCode")}')
    return ' '.join(atoms) + ' ;' + ''.join(' ' + b for b in bonds)


def main():
    mode = sys.argv[1]
    if mode == 'parities':
        for path in sys.argv[2:]:
            m = Chem.MolFromMolFile(path, removeHs=False)
            if m is None:
                print(f'{path}\tfailed\t')
                continue
            atoms, bonds = label_parities(m)
            print(path + '\t' + ' '.join(f'{i}:{d}' for i, d in sorted(atoms.items())) + '\t' +
                  ' '.join(f'{i}-{j}:{d}' for (i, j), d in sorted(bonds.items())))
    elif mode == 'cip':
        path = sys.argv[2]
        count = int(sys.argv[3]) if len(sys.argv) > 3 else 10**9
        opener = gzip.open if path.endswith('.gz') else open
        with opener(path, 'rt') as f:
            for k, line in enumerate(f):
                if k >= count:
                    break
                m = Chem.MolFromSmiles(line.split()[0]) if line.split() else None
                print('failed' if m is None else cip_text(m))
    elif mode == 'molcip':
        for path in sys.argv[2:]:
            m = Chem.MolFromMolFile(path, removeHs=False)
            print(path + '\t' + ('failed' if m is None else cip_text(m, heavy_only=False)))


if __name__ == '__main__':
    main()
