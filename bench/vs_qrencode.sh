#!/usr/bin/env bash
# Times the command-line host against Debian's qrencode program making the same PNG: the same
# text in 8-bit mode, minimum version, level, module size, margin 4 and dpi. The two programs run
# alternately (each goes first in every other round), each run measured by measure_run (wall
# time, the child's CPU time and peak resident set from getrusage). Prints the medians, their
# ratios (comphost / qrencode) and both peak memory figures, for a short text (version 2, module
# size 3) and for a 2953-byte text (version 40, module size 20), after checking that both programs
# write byte-identical files.
#
#   bash bench/vs_qrencode.sh [BUILD_DIR [ROUNDS]]        default: build 300
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
rounds=${2:-300}

if ! command -v qrencode >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq qrencode
fi
qrencode=$(command -v qrencode)
cmake --build "$build" --target comphost measure_run >/dev/null
comphost=$build/comphost
measure=$build/bench/measure_run

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Printable bytes that vary, as the benchmarks use them: byte i is 33 + (7 i mod 94).
text_of() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%c", 33 + (i * 7) % 94 }'; }

median() {
  sort -n | awk '{ v[NR] = $1 }
    END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
maximum() { sort -n | tail -n 1; }

levels=(L M Q H)
printf '%-34s %11s %11s %6s %11s %11s %6s %10s %10s\n' "case" "comphost" "qrencode" "ratio" \
  "comphost" "qrencode" "ratio" "comphost" "qrencode"
printf '%-34s %11s %11s %6s %11s %11s %6s %10s %10s\n' "" "wall (us)" "wall (us)" "" \
  "CPU (us)" "CPU (us)" "" "peak (kB)" "peak (kB)"

run_case() {
  local name=$1 bytes=$2 version=$3 level=$4 module=$5 dpi=$6
  local text
  text=$(text_of "$bytes")
  local ours=("$comphost" file "$text" "$work/comphost.png" "$version" "$level" "$module" "$dpi")
  local theirs=("$qrencode" -o "$work/qrencode.png" -v "$version" -l "${levels[$level]}"
                -s "$module" -m 4 -d "$dpi" -8 "$text")
  "${ours[@]}"
  "${theirs[@]}"
  if ! cmp -s "$work/comphost.png" "$work/qrencode.png"; then
    echo "$name: the two programs wrote different files" >&2
    exit 1
  fi

  : >"$work/ours" && : >"$work/theirs"
  for ((i = 0; i < rounds; i++)); do
    if ((i % 2 == 0)); then
      "$measure" "${ours[@]}" >>"$work/ours"
      "$measure" "${theirs[@]}" >>"$work/theirs"
    else
      "$measure" "${theirs[@]}" >>"$work/theirs"
      "$measure" "${ours[@]}" >>"$work/ours"
    fi
  done
  for who in ours theirs; do
    if awk '$5 != 0 { bad = 1 } END { exit !bad }' "$work/$who"; then
      echo "$name: a run of $who failed" >&2
      exit 1
    fi
  done

  local ow tw oc tc om tm
  ow=$(awk '{ print $1 }' "$work/ours" | median)
  tw=$(awk '{ print $1 }' "$work/theirs" | median)
  oc=$(awk '{ print $2 + $3 }' "$work/ours" | median)
  tc=$(awk '{ print $2 + $3 }' "$work/theirs" | median)
  om=$(awk '{ print $4 }' "$work/ours" | maximum)
  tm=$(awk '{ print $4 }' "$work/theirs" | maximum)
  printf '%-34s %11s %11s %6.3f %11s %11s %6.3f %10s %10s\n' "$name" "$ow" "$tw" \
    "$(awk -v a="$ow" -v b="$tw" 'BEGIN { print a / b }')" "$oc" "$tc" \
    "$(awk -v a="$oc" -v b="$tc" 'BEGIN { print a / b }')" "$om" "$tm"
}

run_case "24 bytes, version 2, module 3" 24 2 0 3 72
run_case "2953 bytes, version 40, module 20" 2953 40 0 20 72
echo "medians of $rounds alternating runs each; peak = the largest max RSS of any run"
