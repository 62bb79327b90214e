#!/usr/bin/env bash
# Instructions of one iteration of each call benchmark (bench/call_bench.cpp), counted with
# valgrind's callgrind, which repeats exactly where timings on a shared machine do not. Counts only
# what runs in the process (the library and system calls' own work in the kernel is not seen).
#
# Each benchmark runs twice under callgrind, with 2 and with 12 one-iteration repetitions, and
# the difference of the two counts divided by 10 is one iteration without the first call's
# warm-up (lazy binding, libqrencode's tables). Prints the counts and each method's ratio to its
# floor.
#
#   bash bench/instructions.sh [BUILD_DIR]        default: build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
cmake --build "$build" --target qr_bench >/dev/null
bench=$build/bench/qr_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The instructions of the timed function `$2` over `$3` repetitions of benchmark `$1`.
count() {
  local out=$work/callgrind.out
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="*$2*" \
    "$bench" --benchmark_filter="^$1\$" --benchmark_min_time=0 --benchmark_repetitions="$3" \
    >/dev/null 2>&1
  sed -n 's/^summary: *//p' "$out"
}

per_iteration() {
  local few many
  few=$(count "$1" "$2" 2)
  many=$(count "$1" "$2" 12)
  echo $(((many - few) / 10))
}

# Method 0 against the floor that writes over one file, as it does; method 1 against the floor that
# writes a new file and removes it, as it does with its temporary file.
printf '%-44s %14s %8s\n' "benchmark" "instructions" "/ floor"
for bytes in 24 2953; do
  for method in 0 1; do
    floor=$(per_iteration "BM_Floor/text_bytes:$bytes/fresh_file:$method" floorOnce)
    printf '%-44s %14s %8s\n' "BM_Floor/text_bytes:$bytes/fresh_file:$method" "$floor" ""
    for bundle in 0 1; do
      name="BM_Method$method/bundle:$bundle/text_bytes:$bytes"
      n=$(per_iteration "$name" "method${method}Once")
      ratio=$(awk -v a="$n" -v b="$floor" 'BEGIN { print a / b }')
      printf '%-44s %14s %8.3f\n' "$name" "$n" "$ratio"
    done
  done
done
