#!/bin/bash
# Storing and retrieving ensembles (bench_dbstore) beside psql's COPY of the same rows as text, the
# server's own limit, in one run on one database of its own. Needs PGHOST, PGPORT and PGUSER.
# Usage: bench/dbstore_vs_copy.sh BUILD_DIR [BASE_LIB_DIR]
# With BASE_LIB_DIR (a directory holding another build's libkvor.so) the toolkit's benchmark runs
# with that library as well, before and after its own run, for a comparison in the same minute.
set -euo pipefail
build=${1:?usage: dbstore_vs_copy.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
db=kvtcopy$$
work=$(mktemp -d)
trap 'psql -X -q -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1; rm -rf "$work"' EXIT
psql -X -q -d postgres -c "CREATE DATABASE $db" >/dev/null
psql -X -q -v ON_ERROR_STOP=1 -d "$db" -f "$here/../core/db/schema.sql" >/dev/null

base=${2:-}
toolkit() { KVOR_BENCH_DB=$db "$build/bench/bench_dbstore" --benchmark_counters_tabular=true 2>&1 | grep -E "$1"; }
echo "== toolkit: TSwriteEnsToDatabase and TSretrieveEns (1,000 ensembles, five property columns)"
if [ -n "$base" ]; then
    echo "-- with the library of $base"
    LD_LIBRARY_PATH=$base toolkit "^BM_|^Bench|^---"
    echo "-- with this build's"
fi
toolkit "^BM_|^Bench|^---"
if [ -n "$base" ]; then
    echo "-- with the library of $base again"
    LD_LIBRARY_PATH=$base toolkit "^BM_"
fi

# The rows as the store left them, each with the bytes of its large object.
psql -X -q -d "$db" -c "\copy (SELECT m.*, CASE WHEN structure <> 0 THEN lo_get(structure) END AS body FROM \"Molecules\" m) TO '$work/rows.txt'"
rows=$(wc -l < "$work/rows.txt")
psql -X -q -d "$db" -c "CREATE TABLE copied AS SELECT m.*, NULL::bytea AS body FROM \"Molecules\" m WITH NO DATA"
# Times as psql reports them for each statement (the start of psql and its connection left out).
timed() { psql -X -q -d "$db" -c '\timing on' "$@" | awk '/^Time:/ { t = $2 } END { print t }'; }
copyin=$(timed -c "\copy copied FROM '$work/rows.txt'")
copyout=$(timed -c "\copy (SELECT m.*, CASE WHEN structure <> 0 THEN lo_get(structure) END FROM \"Molecules\" m) TO '/dev/null'")
# The server's own work for the same rows: every large object made again from its bytes (as the
# store makes it, with registration and grants) in one statement, and every one read back.
# The server compresses every full page of a large object: with its default method (pglz), and
# with LZ4 as the store asks for it in its own transactions.
made=$(timed -c "CREATE TABLE remade AS SELECT c.oid, CASE WHEN c.body IS NOT NULL THEN tvx_lo_new(c.body, 'copied', 5, ARRAY[current_user::text]) END AS lo FROM copied c")
read=$(timed -c "SELECT sum(length(lo_get(lo))) FROM remade WHERE lo IS NOT NULL")
psql -X -q -d "$db" -c "SELECT lo_unlink(lo) FROM remade WHERE lo IS NOT NULL" >/dev/null
made4=$(timed -c "SET default_toast_compression = lz4" -c "CREATE TABLE remade4 AS SELECT c.oid, CASE WHEN c.body IS NOT NULL THEN tvx_lo_new(c.body, 'copied', 5, ARRAY[current_user::text]) END AS lo FROM copied c")
read4=$(timed -c "SELECT sum(length(lo_get(lo))) FROM remade4 WHERE lo IS NOT NULL")
psql -X -q -d "$db" -c "SELECT lo_unlink(lo) FROM remade4 WHERE lo IS NOT NULL" >/dev/null
# And as the store sends them: one row with its large object per statement and transaction, and
# one row with its large object's bytes per read (pgbench, prepared statements, one client).
psql -X -q -d "$db" -c "CREATE TABLE numbered AS SELECT row_number() OVER () AS n, c.* FROM copied c" \
    -c "CREATE INDEX ON numbered (n)" -c "CREATE TABLE perrow (LIKE copied)"
cat > "$work/store.sql" <<EOS
\\set n random(1, $rows)
INSERT INTO perrow (oid, oidcopy, "E_NAME", "E_HASHY", structure, hacl, bacl) SELECT oid, oidcopy, "E_NAME", "E_HASHY", CASE WHEN body IS NOT NULL THEN tvx_lo_new(body, 'perrow', 5, ARRAY[current_user::text]) ELSE 0 END, hacl, bacl FROM numbered WHERE n = :n;
EOS
cat > "$work/read.sql" <<EOS
\\set n random(1, $rows)
SELECT structure <> 0, direct, readok(bacl), CASE WHEN structure <> 0 AND readok(bacl) THEN lo_get(structure) END FROM "Molecules" WHERE oidcopy = (SELECT oidcopy FROM numbered WHERE n = :n);
EOS
# As the store sends them now: BEGIN, LZ4 for this transaction, the row, COMMIT in one pipeline;
# the read judging the access list once.
cat > "$work/store4.sql" <<EOS
\\set n random(1, $rows)
\\startpipeline
BEGIN;
SET LOCAL default_toast_compression = lz4;
INSERT INTO perrow (oid, oidcopy, "E_NAME", "E_HASHY", structure, hacl, bacl) SELECT oid, oidcopy, "E_NAME", "E_HASHY", CASE WHEN body IS NOT NULL THEN tvx_lo_new(body, 'perrow', 5, ARRAY[current_user::text]) ELSE 0 END, hacl, bacl FROM numbered WHERE n = :n;
COMMIT;
\\endpipeline
EOS
cat > "$work/read1.sql" <<EOS
\\set n random(1, $rows)
SELECT structure <> 0, direct, r, CASE WHEN structure <> 0 AND r THEN lo_get(structure) END FROM (SELECT structure, direct, readok(bacl) AS r FROM "Molecules" WHERE oidcopy = (SELECT oidcopy FROM numbered WHERE n = :n) OFFSET 0) s;
EOS
tps() { pgbench -n -M prepared -t "$rows" -f "$1" "$db" 2>/dev/null | awk '/^tps/ { print $3 }'; }
pstore=$(tps "$work/store.sql")
pstore4=$(tps "$work/store4.sql")
pread=$(tps "$work/read.sql")
pread1=$(tps "$work/read1.sql")
echo "== psql, the same $rows rows (large-object bytes included), timed by psql without its start"
awk -v n="$rows" -v a="$copyin" -v b="$copyout" -v c="$made" -v d="$read" -v e="$made4" -v f="$read4" 'BEGIN {
    printf "COPY FROM (store, rows as text):        %8.1f ms  %10.0f rows/s\n", a, n * 1000 / a;
    printf "COPY TO (retrieve, rows as text):       %8.1f ms  %10.0f rows/s\n", b, n * 1000 / b;
    printf "server makes the large objects alone:   %8.1f ms  %10.0f rows/s\n", c, n * 1000 / c;
    printf "server reads the large objects alone:   %8.1f ms  %10.0f rows/s\n", d, n * 1000 / d;
    printf "  the same with LZ4 pages, making:      %8.1f ms  %10.0f rows/s\n", e, n * 1000 / e;
    printf "  the same with LZ4 pages, reading:     %8.1f ms  %10.0f rows/s\n", f, n * 1000 / f }'
echo "== pgbench, one row per statement as the store sends them (the server's own limit per call)"
printf "store (row and large object, committed): %10.0f rows/s\n" "$pstore"
printf "  in one pipeline with LZ4 (as now):     %10.0f rows/s\n" "$pstore4"
printf "read (row and large object by oidcopy):  %10.0f rows/s\n" "$pread"
printf "  access list judged once (as now):      %10.0f rows/s\n" "$pread1"
