#!/usr/bin/env bash
# Peak heap of one writer call on a version 40 symbol, per module size, measured with valgrind
# massif (exact peak). Prints the whole peak and the part of it that zlib's deflate state takes.
#
# usage: bench/heap_peak.sh BUILD_DIR [MODULE_SIZE...]     (module sizes default to 1 2 3 20)
# BUILD_DIR holds the writer_heap_peak driver (bench/heap/writer_heap_peak.cpp).
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [MODULE_SIZE...]}
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 2 3 20)
driver=$(find "$build" -name writer_heap_peak -type f -perm -u+x | head -n 1)
[ -n "$driver" ] || { echo "writer_heap_peak not found under $build" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-12s %14s %16s %14s\n' "module size" "peak heap (B)" "zlib deflate (B)" "the rest (B)"
for size in "${sizes[@]}"; do
  out="$work/massif.$size"
  valgrind --tool=massif --peak-inaccuracy=0 --massif-out-file="$out" \
    "$driver" "$size" "$work/symbol.png" 2>/dev/null
  # The snapshot marked as the peak: its useful heap, and the allocations made in deflateInit2_.
  awk -v size="$size" '
    /^mem_heap_B=/ { heap = substr($0, 12) }
    /^heap_tree=peak/ { peak = heap; inPeak = 1; next }
    /^snapshot=/ { inPeak = 0 }
    inPeak && /deflateInit2_/ { zlib += $2 }
    END { printf "%-12s %14d %16d %14d\n", size, peak, zlib, peak - zlib }
  ' "$out"
done
