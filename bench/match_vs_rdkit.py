#!/usr/bin/python3
"""Substructure match counts of the match command beside RDKit, in the modes first, all and
distinct (HasSubstructMatch, GetSubstructMatches with uniquify False and True).

usage: match_vs_rdkit.py ENSGATE smartstest|queries|filters [COUNT]

smartstest  the 120 patterns of Open Babel's smartstest.txt over attype.00.smi, as SMARTS in RDKit;
            also the distinct counts beside Open Babel's own smartsresults.txt
queries     the 823 SMILES queries of RDKit's queries.txt.gz over the first COUNT (1,000) ZINC
            molecules; RDKit reads the queries keeping their hydrogens and adds hydrogens to the
            targets, as the structures here are; the match options -nosingleonaro and
            -nodoubleonaro make a query chain bond stay off aromatic bonds, as RDKit's bond types do
filters     the PAINS (wehi_pains.csv) and NIBR (SubstructureFilter_HitTriaging_wPubChemExamples.csv)
            SMARTS: every example hit must match its pattern; counts beside RDKit on the examples

Differences are listed per pattern with the molecules they concern (SHOW=n lists more).
"""
import csv, gzip, os, re, subprocess, sys, tempfile
from collections import defaultdict
from rdkit import Chem, RDLogger

RDLogger.DisableLog('rdApp.*')
here = os.path.dirname(os.path.abspath(__file__))
shared = os.path.join(here, '..', '..', 'shared', 'data', 'peers')
ensgate, what = sys.argv[1], sys.argv[2]
count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
show = int(os.environ.get('SHOW', '5'))
LIMIT = 100000

TCL = r'''
set patterns [split [string trimright [read [set f [open [lindex $argv 0]]]] \n] \n]; close $f
set targets [split [string trimright [read [set f [open [lindex $argv 1]]]] \n] \n]; close $f
set opts [lindex $argv 2]
set readers [split [string trimright [read [set f [open [lindex $argv 3]]]] \n] \n]; close $f
set ens {}
# per target: heavy-atom aromaticity, charges, ring and hydrogen counts as this system perceives them
proc heavy {e prop} {
    set out {}
    foreach el [ens get $e A_ELEMENT] v [ens get $e $prop] {if {$el != 1} {lappend out $v}}
    return [join $out ,]
}
set ti 0
foreach t $targets {
    if {[catch {ens create $t} e]} {lappend ens {}} else {
        lappend ens $e
        puts "T $ti [heavy $e A_ARORING_COUNT] [heavy $e A_NOM_CHARGE] [heavy $e A_RING_COUNT] [heavy $e A_HCOUNT]"
    }
    incr ti
}
set pi 0
foreach p $patterns {
    set reader [lindex $readers $pi]
    if {$reader eq "smiles"} {
        if {![catch {ens create $p} q]} {
            puts "Q $pi [heavy $q A_ARORING_COUNT]"
            ens delete $q
        }
    }
    set ti 0
    foreach e $ens {
        if {$e eq {}} {puts "$pi $ti target"; incr ti; continue}
        if {[catch {
            set r [list [match ss {*}$opts -limit 1 $p $e] [match ss {*}$opts -mode all -limit %d $p $e] \
                       [match ss {*}$opts -mode distinct -limit %d $p $e]]
        } msg]} {set r "error"}
        puts "$pi $ti $reader $r"
        incr ti
    }
    incr pi
}
''' % (LIMIT, LIMIT)


ELEMENTS = {Chem.GetPeriodicTable().GetElementSymbol(z) for z in range(1, 119)} - {'D', 'T'}
BRACKET = re.compile(r'\[(\d*)([A-Z][a-z]?|se|as|te|[bcnops])(@(?:@|[A-Z]{2}\d+)?)?(H\d*)?([+]+\d*|-+\d*)?(:\d+)?\]')


def plain_smiles(text):
    """The rule by which match reads a pattern text: SMILES notation only (no "*", no query
    primitives or operators) goes to the SMILES reader, anything else is SMARTS."""
    rest = text.strip()
    for m in BRACKET.finditer(rest):
        sym = m.group(2)
        if sym[0].isupper() and sym not in ELEMENTS:
            return False
    rest = BRACKET.sub('', rest).replace('Cl', '').replace('Br', '')
    return bool(text.strip()) and all(c in 'BCNOPSFIbcnops-=#:/\\().%0123456789' for c in rest)


def run_ours(patterns, targets, opts=''):
    """{(pattern index, target index): (reader, (first, all, distinct)) or a failure word}"""
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        readers = ['smiles' if plain_smiles(p) else 'smarts' for p in patterns]
        for name, lines in (('p.txt', patterns), ('t.smi', targets), ('r.txt', readers)):
            paths.append(os.path.join(tmp, name))
            with open(paths[-1], 'w') as out:
                out.write('\n'.join(lines) + '\n')
        tcl = os.path.join(tmp, 'run.tcl')
        with open(tcl, 'w') as out:
            out.write(TCL)
        env = dict(os.environ, DATADIR=os.path.dirname(os.path.abspath(ensgate)))
        res = subprocess.run([ensgate, '-f', tcl, paths[0], paths[1], opts, paths[2]], env=env, capture_output=True,
                             text=True, check=True)
    out = {'T': {}, 'Q': {}}
    for line in res.stdout.splitlines():
        w = line.split()
        if len(w) >= 3 and w[0] in ('T', 'Q'):
            out[w[0]][int(w[1])] = [[int(x) for x in f.split(',')] if f else [] for f in w[2:]]
            continue
        if len(w) < 3 or not w[0].isdigit():
            continue
        key = (int(w[0]), int(w[1]))
        if w[2] in ('target', 'error') or w[3:] == ['error']:
            out[key] = ('?', w[2] if w[2] in ('target', 'error') else 'error')
        else:
            out[key] = (w[2], tuple(int(x) for x in w[3:6]))
    return out


def rdkit_counts(q, m):
    if q is None or m is None:
        return None
    return (int(m.HasSubstructMatch(q)), len(m.GetSubstructMatches(q, uniquify=False, maxMatches=LIMIT)),
            len(m.GetSubstructMatches(q, uniquify=True, maxMatches=LIMIT)))


def cause(ours, pi, ti, q, m, reader, smarts):
    """The first perception difference that explains a count difference."""
    if smarts and reader == 'smiles':
        return 'pattern read by the SMILES reader (its query semantics)'
    mine = ours['T'].get(ti)
    heavy = [a for a in m.GetAtoms() if a.GetAtomicNum() != 1]
    if mine and len(mine[0]) == len(heavy):
        if [x > 0 for x in mine[0]] != [a.GetIsAromatic() for a in heavy]:
            return 'target aromaticity model'
        if mine[1] != [a.GetFormalCharge() for a in heavy]:
            return 'target charge normalisation (nitro, N-oxide)'
        if mine[3] != [a.GetTotalNumHs(includeNeighbors=True) for a in heavy]:
            return 'target hydrogen counts'
        ri = m.GetRingInfo()
        if mine[2] != [ri.NumAtomRings(a.GetIdx()) for a in heavy]:
            return 'ring set (ring counts per atom)'
    if not smarts and q is not None:
        if any(a.GetFormalCharge() for a in q.GetAtoms()):
            return 'query charges (compared here only with -charge)'
        if any(a.GetNumExplicitHs() for a in q.GetAtoms()):
            return 'bracket hydrogens of the query are atoms here ([nH] needs an H atom on the target)'
    qa = ours['Q'].get(pi)
    if qa and q is not None:
        qheavy = [a for a in q.GetAtoms() if a.GetAtomicNum() != 1]
        if len(qa[0]) == len(qheavy) and [x > 0 for x in qa[0]] != [a.GetIsAromatic() for a in qheavy]:
            return 'query aromaticity model'
    return 'unexplained'


def compare(label, patterns, targets, queries, mols, opts='', notes=None, smarts=True):
    ours = run_ours(patterns, targets, opts)
    agree = [0, 0, 0]
    total = 0
    per_pattern = defaultdict(list)
    readers = {}
    for pi, q in enumerate(queries):
        for ti, m in enumerate(mols):
            theirs = rdkit_counts(q, m)
            o = ours.get((pi, ti))
            if theirs is None or o is None or not isinstance(o[1], tuple):
                if o is not None and not isinstance(o[1], tuple) and theirs is not None:
                    per_pattern[pi].append((ti, o[1], theirs))
                continue
            readers[pi] = o[0]
            total += 1
            for k in range(3):
                agree[k] += o[1][k] == theirs[k]
            if o[1] != theirs:
                per_pattern[pi].append((ti, o[1], theirs))
    print(f'{label}: {len(patterns)} patterns x {len(targets)} molecules, {total} pairs compared')
    for k, mode in enumerate(('first', 'all', 'distinct')):
        print(f'  mode {mode:8s}: {agree[k]} of {total} equal ({100.0 * agree[k] / max(total, 1):.2f} %)')
    same = sum(1 for pi in range(len(patterns)) if pi not in per_pattern)
    causes = defaultdict(int)
    for pi, rows in per_pattern.items():
        for ti, o, t in rows:
            causes[cause(ours, pi, ti, queries[pi], mols[ti], readers.get(pi, '?'), smarts)] += 1
    print('  differing (pattern, molecule) pairs by cause:')
    for c, n in sorted(causes.items(), key=lambda x: -x[1]):
        print(f'    {n:6d}  {c}')
    print(f'  patterns equal on every molecule in every mode: {same} of {len(patterns)}')
    by_reader = defaultdict(int)
    for pi in per_pattern:
        by_reader[readers.get(pi, '?')] += 1
    print('  differing patterns by reader: ' + ', '.join(f'{k} {v}' for k, v in sorted(by_reader.items())))
    for pi, rows in sorted(per_pattern.items()):
        note = f'  [{notes[pi]}]' if notes and pi in notes else ''
        print(f'  {patterns[pi]!s:40.40s} ({readers.get(pi, "?")}) differs on {len(rows)} molecules{note}')
        for ti, o, t in rows[:show]:
            c = cause(ours, pi, ti, queries[pi], mols[ti], readers.get(pi, '?'), smarts)
            print(f'      {targets[ti]:60.60s} ours {o} rdkit {t}  {c}')
    return ours


def smartstest():
    files = os.path.join(shared, 'openbabel', 'files')
    patterns = [l.strip() for l in open(os.path.join(files, 'smartstest.txt'))
                if l.strip() and not l.startswith('#')]
    targets = [l.split()[0] for l in open(os.path.join(files, 'attype.00.smi')) if l.split()]
    queries = [Chem.MolFromSmarts(p) for p in patterns]
    mols = [Chem.MolFromSmiles(t) for t in targets]
    ours = compare('smartstest (RDKit MolFromSmarts)', patterns, targets, queries, mols)
    # Open Babel's unique matches: a line of first atoms per molecule and pattern
    lines = open(os.path.join(files, 'smartsresults.txt')).read().split('\n')[1:]
    same = total = 0
    for ti in range(len(targets)):
        for pi in range(len(patterns)):
            idx = ti * len(patterns) + pi
            if idx >= len(lines):
                continue
            n = len(lines[idx].split())
            o = ours.get((pi, ti))
            if o is None or not isinstance(o[1], tuple):
                continue
            total += 1
            same += o[1][2] == n
    print(f'  beside smartsresults.txt (Open Babel unique matches): distinct equal on {same} of {total}')


def queries():
    with gzip.open(os.path.join(shared, 'rdkit', 'Regress', 'Data', 'queries.txt.gz'), 'rt') as f:
        patterns = [l.split()[0] for l in f if l.split()]
    targets = []
    with gzip.open(os.path.join(shared, 'rdkit', 'Regress', 'Data', 'znp.50k.smi.gz'), 'rt') as f:
        for l in f:
            if l.split() and Chem.MolFromSmiles(l.split()[0]) is not None:
                targets.append(l.split()[0])
            if len(targets) == count:
                break
    params = Chem.SmilesParserParams()
    params.removeHs = False
    queries = [Chem.MolFromSmiles(p, params) for p in patterns]
    mols = [Chem.AddHs(Chem.MolFromSmiles(t)) for t in targets]
    compare('queries.txt (RDKit SMILES queries with their hydrogens, targets with hydrogens added)',
            patterns, targets, queries, mols, '-nosingleonaro 1 -nodoubleonaro 1', smarts=False)


def filters():
    data = os.path.join(shared, 'debian', 'rdkit-data')
    rows = []
    with open(os.path.join(data, 'wehi_pains.csv')) as f:
        for r in csv.reader(f):
            rows.append(('PAINS ' + r[1], r[0], []))
    with open(os.path.join(data, 'SubstructureFilter_HitTriaging_wPubChemExamples.csv')) as f:
        for r in csv.DictReader(f):
            ex = [r[f'EX{k}'] for k in range(1, 6) if r.get(f'EX{k}')]
            rows.append(('NIBR ' + r['PATTERN_NAME'], r['SMARTS'], ex))
    # PAINS rows carry no examples: the example hits are the NIBR examples and, for PAINS, the
    # molecules of first_5K.smi that RDKit finds
    nci = [l.split()[0] for l in open(os.path.join(data, 'first_5K.smi')) if l.split()][:count]
    nci_mols = [Chem.MolFromSmiles(s) for s in nci]
    patterns, targets, pairs = [], [], []
    index = {}
    for name, smarts, ex in rows:
        q = Chem.MolFromSmarts(smarts)
        if q is None:
            continue
        hits = ex if ex else [s for s, m in zip(nci, nci_mols) if m is not None and m.HasSubstructMatch(q)]
        hits = [h for h in hits if Chem.MolFromSmiles(h) is not None]
        if not hits:
            continue
        pi = len(patterns)
        patterns.append(smarts)
        for h in hits:
            if h not in index:
                index[h] = len(targets)
                targets.append(h)
            pairs.append((pi, index[h], name))
    ours = run_ours(patterns, targets)
    missed = defaultdict(list)
    rd_missed = 0
    for pi, ti, name in pairs:
        o = ours.get((pi, ti))
        if o is None or not isinstance(o[1], tuple) or o[1][0] != 1:
            missed[name].append((targets[ti], o))
        if not Chem.MolFromSmiles(targets[ti]).HasSubstructMatch(Chem.MolFromSmarts(patterns[pi])):
            rd_missed += 1
    print(f'filters: {len(patterns)} patterns with example hits, {len(pairs)} (pattern, example) pairs')
    print(f'  examples matched here: {len(pairs) - sum(len(v) for v in missed.values())} of {len(pairs)}; '
          f'RDKit misses {rd_missed}')
    for name, rows in sorted(missed.items()):
        print(f'  {name}: {len(rows)} examples not matched')
        for t, o in rows[:show]:
            print(f'      {t:70.70s} {o}')
    queries = [Chem.MolFromSmarts(p) for p in patterns]
    mols = [Chem.MolFromSmiles(t) for t in targets]
    agree = [0, 0, 0]
    total = 0
    for pi, ti, name in pairs:
        o = ours.get((pi, ti))
        t = rdkit_counts(queries[pi], mols[ti])
        if o is None or not isinstance(o[1], tuple) or t is None:
            continue
        total += 1
        for k in range(3):
            agree[k] += o[1][k] == t[k]
    print('  counts beside RDKit on the examples: ' +
          ', '.join(f'{m} {a} of {total}' for m, a in zip(('first', 'all', 'distinct'), agree)))


{'smartstest': smartstest, 'queries': queries, 'filters': filters}[what]()
