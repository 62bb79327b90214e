#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs them side by side for a bounded time.
#
#   bash fuzz/run.sh [SECONDS [TARGET...]]     default 60 seconds; targets: readers_fuzzer,
#                                              call_fuzzer (earlier complib generation),
#                                              call_fuzzer10 (generation 10)
#
# Each target keeps its corpus in build-fuzz/corpus/TARGET (reused by the next run), its log in
# build-fuzz/logs/TARGET.log and what it finds in build-fuzz/findings/TARGET/. Prints one line
# per target (executions, coverage) and fails when any target found a crash or a broken
# invariant. A finding is replayed with: build-fuzz/fuzz/TARGET FILE
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(readers_fuzzer call_fuzzer call_fuzzer10)

# The options that choose what the folder builds are given on every configure, so that a value
# left in its cache cannot change it.
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQR_FUZZ=ON -DQR_SANITIZE=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$build/findings/$target" "$build/logs"
  # -close_fd_mask=3 hides the component's own messages (a failing writer's lines); libFuzzer's
  # and the sanitizers' reports, and the targets' invariant reports, still reach the log.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target/" \
    "$build/corpus/$target" >"$build/logs/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log=$build/logs/$target.log
  if ! wait "${pids[$i]}"; then
    status=1
    echo "$target: FOUND A PROBLEM, see $log and $build/findings/$target/; the report:"
    grep -v -E '^#[0-9]+ ' "$log" | tail -n 60
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  line=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$line")
  echo "$target: $runs executions in ${seconds} s, coverage $cov edges, $ft features, corpus $corp"
done
exit $status
