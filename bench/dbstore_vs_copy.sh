#!/bin/bash
# Storing and retrieving ensembles (bench_dbstore) beside psql's COPY of the same rows as text, the
# server's own limit, in one run on one database of its own. Needs PGHOST, PGPORT and PGUSER.
# Usage: bench/dbstore_vs_copy.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: dbstore_vs_copy.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
db=kvtcopy$$
work=$(mktemp -d)
trap 'psql -X -q -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1; rm -rf "$work"' EXIT
psql -X -q -d postgres -c "CREATE DATABASE $db" >/dev/null
psql -X -q -v ON_ERROR_STOP=1 -d "$db" -f "$here/../core/db/schema.sql" >/dev/null

echo "== toolkit: TSwriteEnsToDatabase and TSretrieveEns (1,000 ensembles, five property columns)"
KVOR_BENCH_DB=$db "$build/bench/bench_dbstore" --benchmark_counters_tabular=true 2>&1 | grep -E "^BM_|^Bench|^---"

# The rows as the store left them, each with the bytes of its large object.
psql -X -q -d "$db" -c "\copy (SELECT m.*, CASE WHEN structure <> 0 THEN lo_get(structure) END AS body FROM \"Molecules\" m) TO '$work/rows.txt'"
rows=$(wc -l < "$work/rows.txt")
psql -X -q -d "$db" -c "CREATE TABLE copied AS SELECT m.*, NULL::bytea AS body FROM \"Molecules\" m WITH NO DATA"
now() { date +%s.%N; }
t0=$(now); psql -X -q -d "$db" -c "\copy copied FROM '$work/rows.txt'"; t1=$(now)
t2=$(now); psql -X -q -d "$db" -c "\copy (SELECT m.*, CASE WHEN structure <> 0 THEN lo_get(structure) END FROM \"Molecules\" m) TO '/dev/null'"; t3=$(now)
echo "== psql COPY of the same $rows rows (large-object bytes included)"
awk -v n="$rows" -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN {
    printf "COPY FROM (store):    %8.1f ms  %10.0f rows/s\n", (b - a) * 1000, n / (b - a);
    printf "COPY TO (retrieve):   %8.1f ms  %10.0f rows/s\n", (d - c) * 1000, n / (d - c) }'
