# Sourced by the bench/compare_*.sh scripts that time the peers on the PDB ligand SD file: sets
# $tmp (removed at exit), $tmp/l.sdf (the decompressed file), $bytes, $py and the helpers
# "secs command..." (wall time) and "rate seconds" (MB/s of the file).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
gz="$here/../shared/data/peers/openbabel/pdb_ligands_13997.sdf.gz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
zcat "$gz" > "$tmp/l.sdf"
bytes=$(stat -c %s "$tmp/l.sdf")
rate() { python3 -c "print(f'{$bytes/1e6/$1:8.1f} MB/s  ({$1:.2f} s)')"; }
secs() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null 2>&1; t1=$(date +%s.%N); python3 -c "print($t1-$t0)"; }
py=/usr/bin/python3
$py -c 'import rdkit' 2>/dev/null || py=python3
