#!/usr/bin/env bash
# Runs every test on a fresh Debian machine: installs what is missing, then builds and runs the
# whole suite twice, a normal build in build/ and one with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/. Before them it builds the fuzz targets with clang in
# build-fuzz/ and runs each for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# The fuzz targets run side by side for 10 seconds, so that a change that breaks them (or an
# invariant they check) shows here; long runs are fuzz/run.sh's (fuzz/README.md).
bash fuzz/run.sh 10

run_suite build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DQR_SANITIZE=ON -DQR_BENCH=OFF

