#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: under the address and
# undefined-behaviour sanitizers, and in the optimised build that users run (RelWithDebInfo).
# KVOR_TEST_BUILDS=san or =rel runs only one of the two.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

configure_and_build() { # <dir> <cmake options...>
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

builds=${KVOR_TEST_BUILDS:-san rel}
for b in $builds; do
  case $b in
    san) configure_and_build "${KVOR_TEST_BUILD:-build-test}" -DKVOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug ;;
    rel) configure_and_build "${KVOR_TEST_BUILD_REL:-build-test-rel}" -DKVOR_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    *) echo "test.sh: unknown build '$b' (san or rel)" >&2; exit 2 ;;
  esac
done

. scripts/services.sh
kvor_services_start
trap kvor_services_stop EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for b in $builds; do
  case $b in
    san) dir=${KVOR_TEST_BUILD:-build-test} ;;
    rel) dir=${KVOR_TEST_BUILD_REL:-build-test-rel} ;;
  esac
  echo "== tests of the $b build ($dir)"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600) || status=1
done
exit $status
