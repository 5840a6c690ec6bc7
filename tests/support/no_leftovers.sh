#!/usr/bin/env bash
# Runs a command with a temporary directory of its own (TMPDIR) and fails when the command fails or
# leaves anything behind in it. Usage: no_leftovers.sh COMMAND [ARG]...
set -uo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/kvor_leftovers.XXXXXX")
trap 'rm -rf "$dir"' EXIT
TMPDIR=$dir "$@"
status=$?
left=$(ls -A "$dir")
if [ -n "$left" ]; then
  echo "left behind in the temporary directory:" $left >&2
  exit 1
fi
exit $status
