#!/usr/bin/env bash
# Installs what is needed, builds everything with the address and undefined-behaviour
# sanitizers, starts the services the tests need and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${KVOR_TEST_BUILD:-build-test}
cmake -S . -B "$build" -DKVOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"$(nproc)"
. scripts/services.sh
kvor_services_start
trap kvor_services_stop EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
