"""Shared by the peer scripts: reading a SMILES set with RDKit, running an ensgate script over it,
and timing a benchmark program."""
import gzip, json, os, subprocess, tempfile
from rdkit import Chem


def read_smiles(source, count=10**9):
    """The first count SMILES of a file (.gz read compressed) that RDKit reads, with RDKit's
    molecules: (texts, mols)."""
    opener = gzip.open if source.endswith('.gz') else open
    texts, mols = [], []
    with opener(source, 'rt') as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            m = Chem.MolFromSmiles(words[0])
            if m is None:
                continue
            texts.append(words[0])
            mols.append(m)
            if len(texts) == count:
                break
    return texts, mols


def run_ensgate(ensgate, script, texts):
    """Output lines of a Tcl script run by ensgate with a file of the texts (one a line) as its
    argument."""
    with tempfile.TemporaryDirectory() as tmp:
        smi = os.path.join(tmp, 'in.smi')
        tcl = os.path.join(tmp, 'script.tcl')
        with open(smi, 'w') as out:
            out.write('\n'.join(texts) + '\n')
        with open(tcl, 'w') as out:
            out.write(script)
        env = dict(os.environ, DATADIR=os.path.dirname(os.path.abspath(ensgate)))
        return subprocess.run([ensgate, '-f', tcl, smi], env=env, capture_output=True, text=True,
                              check=True).stdout.splitlines()


def run_benchmark(binary, name, env, min_time=2):
    """items_per_second of one Google Benchmark of a program, run for min_time seconds at least
    (0: one iteration)."""
    res = subprocess.run([binary, f'--benchmark_filter={name}$', '--benchmark_format=json',
                          f'--benchmark_min_time={min_time}'], env=env, capture_output=True, text=True, check=True)
    return json.loads(res.stdout)['benchmarks'][0]['items_per_second']


def write_mol_lines(selection):
    """A temporary file (its path; the caller removes it) with one line per molecule in the form
    the benchmark programs read through KVOR_BENCH_MOLS: explicit hydrogens, Kekule bond orders,
    "z/charge ... ; i-j/order ...". The molecules are taken as given when they hold hydrogens."""
    with tempfile.NamedTemporaryFile('w', suffix='.mols', delete=False) as out:
        for m in selection:
            h = Chem.AddHs(m)
            Chem.Kekulize(h, clearAromaticFlags=True)
            atoms = ' '.join(f'{a.GetAtomicNum()}/{a.GetFormalCharge()}' for a in h.GetAtoms())
            bonds = ' '.join(f'{b.GetBeginAtomIdx()}-{b.GetEndAtomIdx()}/{int(b.GetBondTypeAsDouble())}'
                             for b in h.GetBonds())
            out.write(f'{atoms} ; {bonds}\n')
        return out.name
