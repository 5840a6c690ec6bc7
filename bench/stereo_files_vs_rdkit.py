#!/usr/bin/python3
"""Stereo from drawings and 3D coordinates beside RDKit, on the stereo files of the shared peer data.

usage: stereo_files_vs_rdkit.py ENSGATE [PEER_DATA_DIR]

1. openbabel/stereo/*.mol: the label descriptors that ensgate computes from the wedges of a 2D
   drawing or from 3D coordinates (bench/stereo_labels.tcl, atom parities of the file removed) are
   compared with RDKit's chirality from bond directions (2D) or from 3D, restated as parities of the
   label order (atom numbers of the file, a missing hydrogen last); double bonds likewise. The
   inositol isomers are checked for distinct E_HASHS.
2. cip-validation-suite compounds_2d.sdf and compounds_3d.sdf: the R/S and E/Z labels (computed
   from the drawing and from 3D) counted against the suite's expected labels, beside RDKit's legacy
   AssignStereochemistry and its new rdCIPLabeler on the same files, per sequence rule the suite
   names, and 2D against 3D.
"""
import glob, os, subprocess, sys
from collections import Counter, defaultdict
from rdkit import Chem, RDLogger
from rdkit.Chem import rdCIPLabeler

RDLogger.DisableLog('rdApp.*')
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'tests', 'chem'))
from rdkit_stereo import label_parities  # noqa: E402
ensgate = sys.argv[1]
peers = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, '..', '..', 'shared', 'data', 'peers')
env = dict(os.environ, DATADIR=os.path.dirname(os.path.abspath(ensgate)))


def ours(paths):
    """Per record: (atoms {i: d}, bonds {(i, j): d}, R/S {i: 'R'}, E/Z {(i, j): 'E'}, E_HASHS)."""
    out = subprocess.run([ensgate, '-f', os.path.join(here, 'stereo_labels.tcl')] + paths, env=env,
                         capture_output=True, text=True, check=True).stdout
    recs = defaultdict(list)
    for line in out.splitlines():
        f = line.split('\t')
        atoms = {int(w.split(':')[0]): int(w.split(':')[1]) for w in f[1].split()}
        bonds = {tuple(map(int, w.split(':')[0].split('-'))): int(w.split(':')[1]) for w in f[2].split()}
        rs = {int(w.split(':')[0]): w.split(':')[1] for w in f[3].split()}
        ez = {tuple(map(int, w.split(':')[0].split('-'))): w.split(':')[1] for w in f[4].split()}
        recs[f[0]].append((atoms, bonds, rs, ez, f[5] if len(f) > 5 else ''))
    return recs


def openbabel_part():
    files = sorted(glob.glob(os.path.join(peers, 'openbabel', 'stereo', '*.mol')))
    recs = ours(files)
    kinds = Counter()
    agree = {'atom': 0, 'bond': 0}
    total = {'atom': 0, 'bond': 0}
    whole = 0
    examples = []
    for path in files:
        m = Chem.MolFromMolFile(path, removeHs=False)
        if m is None or not recs.get(path):
            kinds['not read by one side'] += 1
            continue
        ok = True
        parities = label_parities(m)
        for what, theirs, mine in zip(('atom', 'bond'), parities, recs[path][0][:2]):
            for key, d in theirs.items():
                total[what] += 1
                if mine.get(key) == d:
                    agree[what] += 1
                    continue
                ok = False
                kinds[f'{what}: ' + ('none here' if key not in mine else 'opposite')] += 1
                examples.append(f'{os.path.basename(path)} {what} {key}: RDKit {d} here {mine.get(key)}')
        extra = [i for i in recs[path][0][0] if i not in parities[0]]
        if extra:
            kinds['atoms with a descriptor here only (drawn centres that are not stereocentres)'] += len(extra)
        whole += ok
    agree_atoms, agree_bonds, total_atoms, total_bonds = agree['atom'], agree['bond'], total['atom'], total['bond']
    print(f'openbabel/stereo: {len(files)} files, {whole} agree on every RDKit centre and bond; '
          f'atoms {agree_atoms}/{total_atoms}, double bonds {agree_bonds}/{total_bonds}')
    for k, n in kinds.most_common():
        print(f'  {n:5d}  {k}')
    for e in examples[:20]:
        print('   ', e)
    ino = {os.path.basename(p): recs[p][0][4] for p in files if 'inositol' in p and recs.get(p)}
    print(f'inositol isomers: {len(ino)} files, {len(set(ino.values()))} distinct E_HASHS')
    for name, code in sorted(ino.items()):
        print(f'    {name:24s} {code}')


def cumulated_centre(m, end):
    """The central bond (sorted atom pair) of an even cumulated chain that ends at atom end."""
    chain, prev, cur = [end], None, end
    while True:
        nxt = [b.GetOtherAtomIdx(cur) for b in m.GetAtomWithIdx(cur).GetBonds()
               if b.GetBondType() == Chem.BondType.DOUBLE and b.GetOtherAtomIdx(cur) != prev]
        if not nxt or len(chain) > 24:
            break
        prev, cur = cur, nxt[0]
        chain.append(cur)
    if len(chain) < 4 or len(chain) % 2:
        return None
    mid = len(chain) // 2
    return tuple(sorted((chain[mid - 1], chain[mid])))


def expected_labels(block):
    labels = {}
    for w in block.split():
        num, lab = int(w[:-1]) - 1, w[-1]
        labels[num] = lab
    return labels


def cip_suite():
    for kind in ('2d', '3d'):
        path = os.path.join(peers, 'cip-validation-suite', f'compounds_{kind}.sdf')
        recs = ours([path])[path]
        suppl = Chem.SDMolSupplier(path, removeHs=False, sanitize=True)
        counts = Counter()
        per_rule = defaultdict(Counter)
        results = {}
        for k, m in enumerate(suppl):
            if m is None or k >= len(recs):
                counts['rdkit cannot read'] += 1
                continue
            if not m.HasProp('CIP_LABELS'):
                continue
            exp = expected_labels(m.GetProp('CIP_LABELS'))
            rules = m.GetProp('SEQUENCE_RULES').split() if m.HasProp('SEQUENCE_RULES') else []
            _, _, rs, ez, _ = recs[k]
            legacy = Chem.Mol(m)
            Chem.AssignStereochemistry(legacy, cleanIt=True, force=True)
            new = Chem.Mol(m)
            rdCIPLabeler.AssignCIPLabels(new)
            mine = {}
            for i, lab in exp.items():
                if lab in 'RSrs':
                    here = rs.get(i)
                    mine[i] = (lab, here)
                    counts['expected'] += 1
                    counts['here'] += here == lab
                    counts['here, case ignored'] += here is not None and here.upper() == lab.upper()
                    a, b = legacy.GetAtomWithIdx(i), new.GetAtomWithIdx(i)
                    counts['rdkit legacy'] += a.HasProp('_CIPCode') and a.GetProp('_CIPCode') == lab
                    counts['rdkit new'] += b.HasProp('_CIPCode') and b.GetProp('_CIPCode') == lab
                    for r in rules or ['?']:
                        per_rule[r]['expected'] += 1
                        per_rule[r]['here'] += here == lab
                        per_rule[r]['case'] += here is not None and here.upper() == lab.upper()
                elif lab in 'EZ':
                    # the double bond at i (or the central bond of a cumulated chain ending at i)
                    here = next((v for (x, y), v in ez.items() if i in (x, y)), None)
                    if here is None:
                        chain = cumulated_centre(m, i)
                        here = ez.get(chain) if chain else None
                    mine[i] = (lab, here)
                    counts['expected'] += 1
                    counts['here'] += here == lab
                    counts['here, case ignored'] += here == lab
                    ok_legacy = ok_new = False
                    for bd in new.GetAtomWithIdx(i).GetBonds():
                        if bd.HasProp('_CIPCode') and bd.GetProp('_CIPCode') == lab:
                            ok_new = True
                    for bd in legacy.GetAtomWithIdx(i).GetBonds():
                        st = bd.GetStereo()
                        if (st == Chem.BondStereo.STEREOE and lab == 'E') or (st == Chem.BondStereo.STEREOZ and lab == 'Z'):
                            ok_legacy = True
                    counts['rdkit legacy'] += ok_legacy
                    counts['rdkit new'] += ok_new
                    for r in rules or ['?']:
                        per_rule[r]['expected'] += 1
                        per_rule[r]['here'] += here == lab
                        per_rule[r]['case'] += here == lab
                else:
                    counts['expected'] += 1
                    counts['not labelled here (M/P axial and helical units)'] += 1
                    b = new.GetAtomWithIdx(i)
                    counts['rdkit new'] += b.HasProp('_CIPCode') and b.GetProp('_CIPCode') == lab
                    for r in rules or ['?']:
                        per_rule[r]['expected'] += 1
            results[m.GetProp('STRUCTURE_ID')] = mine
        print(f'cip-validation-suite compounds_{kind}.sdf: {counts["expected"]} expected labels; equal: '
              f'here {counts["here"]} ({counts["here, case ignored"]} with r/s read as R/S), '
              f'RDKit legacy {counts["rdkit legacy"]}, RDKit rdCIPLabeler {counts["rdkit new"]}; '
              f'{counts["not labelled here (M/P axial and helical units)"]} M/P labels not computed here')
        for rule in sorted(per_rule):
            c = per_rule[rule]
            print(f'    rule {rule:10s}: {c["here"]:4d} of {c["expected"]:4d} ({c["case"]} with r/s read as R/S)')
        yield kind, results


def main():
    openbabel_part()
    by_kind = dict(cip_suite())
    two, three = by_kind.get('2d', {}), by_kind.get('3d', {})
    # the files number their atoms differently: a structure's labels are compared as the
    # multiset of (expected label, label here) pairs
    same = differ = 0
    for sid, a in two.items():
        pa = Counter((exp, got) for exp, got in a.values())
        pb = Counter((exp, got) for exp, got in three.get(sid, {}).values())
        common = sum((pa & pb).values())
        same += common
        differ += sum(pa.values()) - common
    print(f'2D against 3D: {same} labels the same, {differ} differ')


main()
