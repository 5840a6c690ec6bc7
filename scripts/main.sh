#!/usr/bin/env bash
# Installs what is needed, builds the toolkit and runs its main program on an example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DKVOR_TESTS=OFF -DKVOR_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)"
./build/examples/kvor-info
