#!/usr/bin/env bash
# Installs what is needed, builds the toolkit and runs the structure server on an example: it
# reads examples/molecules.sdf, prints each record's name, formula and weight, and writes the
# molecules as SMILES.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DKVOR_TESTS=OFF -DKVOR_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"
./build/WISH/ensgate -f examples/molecules.tcl "${TMPDIR:-/tmp}/molecules-out.smi"
