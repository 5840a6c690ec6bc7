#!/bin/bash
# Compares the SPC module with the npm package spc-parser on the same files: little- and big-endian
# mass spectra with float and scaled-integer intensities, three subfiles each. The package is
# installed into a temporary directory (the npm registry must be reachable). Usage:
#   bench/spc_peer.sh BUILD_DIR
# Prints one line per file and exits non-zero when a value differs.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm install --silent --no-audit --no-fund spc-parser >/dev/null)
cp "$src/bench/spc_peer.mjs" "$work/peer.mjs"
KVOR_SPC_WORK=$work KVOR_SOURCE_DIR=$src "$build/WISH/ensgate" -f "$src/bench/spc_peer.tcl" >/dev/null
status=0
while read -r name ours; do
    peer=$(cd "$work" && node peer.mjs "$work/$name.spc")
    if [ "$ours" = "$peer" ]; then echo "$name: same values"; else echo "$name: ours $ours peer $peer"; status=1; fi
done < "$work/files"
exit $status
