#!/usr/bin/env bash
# Source coverage that the fuzz corpora reach: builds the fuzz targets once more with clang's
# source-based coverage in build-fuzz-coverage/, replays each target's corpus from
# build-fuzz/corpus/ (left by fuzz/run.sh) without fuzzing, and prints llvm-cov's report of the
# component, complib and the platform pieces (qr/, complib/, platform/), per target and for all
# targets together.
#
#   bash fuzz/coverage.sh [TARGET...]       default: readers_fuzzer call_fuzzer call_fuzzer10
set -euo pipefail
cd "$(dirname "$0")/.."

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(readers_fuzzer call_fuzzer call_fuzzer10)
build=build-fuzz-coverage
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQR_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

sources=("$PWD/qr" "$PWD/complib" "$PWD/platform")
profiles=()
objects=()
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  [ -d "$corpus" ] || { echo "no corpus for $target: run fuzz/run.sh first" >&2; exit 1; }
  rm -f "$build/$target".*.profraw
  LLVM_PROFILE_FILE="$build/$target.%p.profraw" "$build/fuzz/$target" -runs=0 \
    -close_fd_mask=3 "$corpus" >/dev/null 2>&1
  llvm-profdata merge -sparse "$build/$target".*.profraw -o "$build/$target.profdata"
  echo "== $target ($(find "$corpus" -type f | wc -l) inputs)"
  llvm-cov report "$build/fuzz/$target" -instr-profile="$build/$target.profdata" "${sources[@]}" |
    sed 's|'"$PWD"'/||'
  profiles+=("$build/$target.profdata")
  objects+=(-object "$build/fuzz/$target")
done

llvm-profdata merge -sparse "${profiles[@]}" -o "$build/all.profdata"
echo "== all targets"
llvm-cov report "${objects[@]:1}" -instr-profile="$build/all.profdata" "${sources[@]}" |
  sed 's|'"$PWD"'/||'
