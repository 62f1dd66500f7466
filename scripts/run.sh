#!/usr/bin/env bash
# Builds the program and starts it from build/bin (its installation folder). Without a display
# it runs without a window, as with --service, and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/deps.sh"
dir=$("$root/scripts/build.sh" --program | tail -n 1)
bin="$dir/bin"

cd "$bin"
exec ./VeltraKandorDoorlock
