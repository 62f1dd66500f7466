#!/usr/bin/env bash
# Builds the program and its Debian packages, quorlinstayra-doorlock and
# quorlinstayra-doorlock-simulator, into build/packages/. Prints the two .deb files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/deps.sh" package
dir=$("$root/scripts/build.sh" | tail -n 1)
rm -f "$dir"/packages/*.deb
cpack --config "$dir/CPackConfig.cmake" -B "$dir/packages" >&2
ls "$dir"/packages/*.deb
