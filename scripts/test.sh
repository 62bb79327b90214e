#!/usr/bin/env bash
# Runs every test on a fresh Debian machine: installs what is missing, then builds and runs the
# whole suite twice, a normal build in build/ and one with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/. Before them it builds the fuzz targets with clang in
# build-fuzz/ and runs each for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

# The options that choose what a folder builds are given on every configure, so that a value left
# in a folder's cache (BUILD_TESTING=OFF, QR_FUZZ=ON, QR_SANITIZE in the wrong folder) cannot make
# a suite vanish; ctest fails when it finds no test at all.
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DQR_FUZZ=OFF "$@" \
    >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
  print_skipped "$dir"
}

# ctest counts a test program that skipped some of its tests as passed and shows none of its
# output: this lists every skipped test of the folder's last run with the reason it gave.
print_skipped() {
  awk '/^[0-9]+\/[0-9]+ Test: / { program = $3 }
       /: Skipped$/ { getline reason; next }
       /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { print "skipped: " program " " $4 ": " reason }' \
    "$1/Testing/Temporary/LastTest.log"
}

# The fuzz targets run side by side for 10 seconds, so that a change that breaks them (or an
# invariant they check) shows here; long runs are fuzz/run.sh's (fuzz/README.md).
bash fuzz/run.sh 10

run_suite build -DQR_SANITIZE=OFF -DQR_BENCH=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DQR_SANITIZE=ON -DQR_BENCH=OFF

