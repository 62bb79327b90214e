#!/usr/bin/env bash
# The main job on a fresh Debian machine: installs what is missing, builds the bundles and the
# command-line host, and writes the QR Code PNG of a text through qrcomp10.
#   bash scripts/qr.sh TEXT OUT.png [VERSION [LEVEL [MODULE [DPI]]]]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: bash scripts/qr.sh TEXT OUT.png [VERSION [LEVEL [MODULE [DPI]]]]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "$2")
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target comphost >/dev/null
"$root/build/comphost" file "$1" "$out" "${@:3}"
echo "wrote $out"
