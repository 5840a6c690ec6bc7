#!/bin/bash
# Decodes BRUKSQZ.DX (a 16,384-point 13C spectrum in SQZ form, 129 kB of text) with the npm
# package jcampconverter and with the format's read function, in one run, and prints MB/s of text
# for each. jcampconverter is installed with npm into BUILD_DIR/bench/npm-jcamp on first use.
# Usage: bench/compare_jcamp.sh BUILD_DIR   (a Release or RelWithDebInfo build)
set -euo pipefail
build=$(cd "${1:-build-rel}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
file="$here/../shared/data/peers/jcamp-dx/kekule-iupac/BRUKSQZ.DX"
bytes=$(stat -c %s "$file")

peer="$build/bench/npm-jcamp"
if [ ! -f "$peer/node_modules/jcampconverter/dist/jcampconverter.js" ]; then
  mkdir -p "$peer"
  (cd "$peer" && npm install --no-audit --no-fund --no-save --prefix . jcampconverter@12.5.3 > npm.log 2>&1) ||
    echo "jcampconverter could not be installed (see $peer/npm.log)"
fi
if [ -f "$peer/node_modules/jcampconverter/dist/jcampconverter.js" ]; then
  node --input-type=module -e "
import { readFileSync } from 'node:fs';
const { convert } = await import('$peer/node_modules/jcampconverter/dist/jcampconverter.js');
const text = readFileSync('$file', 'latin1');
for (let i = 0; i < 50; i++) convert(text);            // warm-up
const n = 500, t0 = process.hrtime.bigint();
for (let i = 0; i < n; i++) convert(text);
const s = Number(process.hrtime.bigint() - t0) / 1e9 / n;
console.log('jcampconverter convert():     ' + ($bytes / 1e6 / s).toFixed(1) + ' MB/s  (' + (s * 1e6).toFixed(0) + ' us per file)');
"
fi
"$build/bench/bench_jcamp" --benchmark_filter='BM_Read(Record|Table)/sqz' --benchmark_min_time=1 2>/dev/null |
  awk '/^BM_/ {rate=$0; sub(/.*bytes_per_second=/, "", rate); printf "%-30s %s  (%s us per file, CPU)\n", $1 ":", rate, $4}'
