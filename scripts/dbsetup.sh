#!/usr/bin/env bash
# Sets up a database for the toolkit's relational store: creates it when missing, then its column
# types, server functions, control tables and standard tables (core/db/schema.sql), owned by the
# role that runs this. Connection settings come from libpq's usual places (PGHOST, PGPORT, PGUSER,
# PGSERVICE and its service file, ~/.pgpass).
# Usage: scripts/dbsetup.sh DATABASE
set -euo pipefail
db=${1:?usage: dbsetup.sh DATABASE}
schema=$(cd "$(dirname "$0")/.." && pwd)/core/db/schema.sql
if ! psql -X -q -d "$db" -c 'SELECT 1' >/dev/null 2>&1; then
  createdb -- "$db"
fi
psql -X -q -v ON_ERROR_STOP=1 -d "$db" -f "$schema"
echo "dbsetup: database $db is ready"
